// Every Linux body reads and writes offsets past 4 GiB and dates past 2038: off_t and time_t
// must be 64 bits in every build, the 32-bit one included, where only
// -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 make them so. A source compiled without them
// stops here instead of cutting offsets at 2 GiB.
#ifndef QV_PLATFORM_LINUX_LARGE_FILES_LINUX_H
#define QV_PLATFORM_LINUX_LARGE_FILES_LINUX_H

#include <sys/types.h>
#include <time.h>

static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits: build with -D_TIME_BITS=64");

#endif
