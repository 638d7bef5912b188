// An open regular host file. Every transfer is one positioned read or write at the file's
// own position (the descriptor's offset is never used), split at the file's block size so
// that every piece after the first starts on a block boundary. A seek inside the size known
// to the file makes no call at all; the kernel's size is asked only for a seek past it. The
// data is forced to the disk only where durability is asked for: flush and close.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "hosts/linux/io_standard_linux.h"
#include "platform/linux/large_files_linux.h"
#include "platform/linux/positioned_io_linux.h"

u32 IO_FileStd::usableBlockSize(long reported) {
  if (reported == 0x7FFFFFFF) return 32768;
  if (reported <= 0 || reported % 512 != 0) return 512;
  return (u32)reported;
}

IO_FileStd::IO_FileStd(IO_Driver* driverIn, const char* escapedPath, u32 mode, int fd, u64 size,
                       u32 blockSizeIn)
    : IO_File(driverIn, mode),
      position(0),
      knownSize(size),
      path(checkedStrdup(escapedPath)),
      descriptor(fd),
      blockSize(blockSizeIn ? blockSizeIn : 512) {}

IO_FileStd::~IO_FileStd() {
  if (!closed && descriptor >= 0) ::close(descriptor);
  free(path);
}

size_t IO_FileStd::transfer(bool writing, u8* buffer, size_t size) {
  size_t total = 0;
  size_t first = size;
  u64 offset = position % blockSize;
  if (offset != 0 && blockSize - offset < first) first = (size_t)(blockSize - offset);
  size_t done = 0;
  errno = 0;
  bool ok = transferFullyAt(descriptor, writing, buffer, first, position, &done);
  total += done;
  if (ok && done == first && first < size) {
    ok = transferFullyAt(descriptor, writing, buffer + first, size - first, position + first,
                         &done);
    total += done;
  }
  position += total;
  if (writing && position > knownSize) knownSize = position;
  return total;
}

size_t IO_FileStd::read(void* buffer, size_t size) {
  if (!startOperation()) return 0;
  size_t got = transfer(false, (u8*)buffer, size);
  driver->setError((u32)errno);
  return got;
}

size_t IO_FileStd::modify(const void* buffer, size_t size) {
  if (!startOperation()) return 0;
  if (openMode < OPEN_MODE_MODIFY || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  u64 size64 = size;
  // A change in place never makes the file longer: inside the size known to this file the
  // range is good as it is; past it the kernel's size decides.
  if (position >= knownSize || knownSize - position < size64) {
    getSize();
    if (driver->getError() != IO_ERROR_NONE) return 0;
  }
  if (position >= knownSize || knownSize - position < size64) {
    driver->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  size_t done = transfer(true, (u8*)buffer, size);
  driver->setError((u32)errno);
  notifyHostChange();
  return done;
}

size_t IO_FileStd::write(const void* buffer, size_t size) {
  if (!startOperation()) return 0;
  if (openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  size_t done = transfer(true, (u8*)buffer, size);
  if (done < size)
    driver->setError(errno != 0 ? (u32)errno : (u32)ENOSPC);
  else
    driver->setError((u32)errno);
  notifyHostChange();
  return done;
}

bool IO_FileStd::seek(u64 target) {
  if (!startOperation()) return false;
  // Inside the size this file knows (what it was opened with, wrote or last asked), a seek
  // is only the new position. Past it, the kernel's size decides: it is exact without a
  // sync, and a seek must not force pending writes out, or every sector of an image would
  // wait for the disk.
  if (target > knownSize) {
    struct stat st;
    if (fstat(descriptor, &st) != 0) {
      driver->setError((u32)errno);
      return false;
    }
    knownSize = (u64)st.st_size;
    if (target > knownSize) {
      driver->setError(IO_ERROR_SEEK_PAST_END);
      return false;
    }
  }
  position = target;
  return true;
}

bool IO_FileStd::flush() {
  if (!startOperation()) return false;
  bool ok = fsync(descriptor) == 0;
  if (!ok) driver->setError((u32)errno);
  notifyHostChange();
  return ok;
}

bool IO_FileStd::truncate() {
  if (!startOperation()) return false;
  if (openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  bool ok = ftruncate(descriptor, 0) == 0;
  if (!ok) {
    driver->setError((u32)errno);
  } else {
    position = 0;
    knownSize = 0;
  }
  notifyHostChange();
  return ok;
}

u64 IO_FileStd::getSize() {
  if (!startOperation()) return 0;
  fflush(nullptr);
  errno = 0;
  struct stat st;
  if (fstat(descriptor, &st) != 0) {
    driver->setError((u32)errno);
    return 0;
  }
  knownSize = (u64)st.st_size;
  return knownSize;
}

u64 IO_FileStd::getPosition() {
  if (!startOperation()) return 0;
  return position;
}

bool IO_FileStd::lockForWriting() {
  if (descriptor < 0 || openMode == OPEN_MODE_READ) return false;
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

bool IO_FileStd::close() {
  if (!startOperation()) return false;
  // What was written must be on the disk when the file is given back; a file opened for
  // reading, or a descriptor that cannot be synced (special file), has nothing to force.
  bool ok = openMode == OPEN_MODE_READ || fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
  if (!ok) driver->setError((u32)errno);
  if (::close(descriptor) != 0 && ok) {
    ok = false;
    driver->setError((u32)errno);
  }
  closed = 1;
  descriptor = -1;
  notifyHostChange();
  return ok;
}
