// The positioned full loop the device sector operations and the host's regular files share:
// one pread or pwrite per piece at its own offset, the descriptor's offset never used.
#ifndef QV_PLATFORM_LINUX_POSITIONED_IO_LINUX_H
#define QV_PLATFORM_LINUX_POSITIONED_IO_LINUX_H

#include <stddef.h>

#include "foundation/types.h"
#include "platform/linux/large_files_linux.h"

// Moves n bytes at offset, looping over short transfers and interruptions; *done counts
// the bytes moved. False with errno set on an error; true with *done < n (errno 0) when
// the end of the file came first.
bool transferFullyAt(int fd, bool writing, u8* buffer, size_t n, u64 offset, size_t* done);

#endif
