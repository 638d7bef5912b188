// The open host file of the Windows host driver: positioned transfers, seeks without calls.
#include "hosts/win32/positioned_file.h"

#include <errno.h>

#include "hosts/win32/host_files.h"
#include "platform/win32/os_services.h"
#include "support/io_wrapper.h"

namespace win32 {

PositionedFile::PositionedFile(IO_Driver* driverIn, u32 mode, W32Handle handleIn, u64 size,
                               u32 blockSizeIn)
    : IO_File(driverIn, mode),
      handle(handleIn),
      position(0),
      knownSize(size),
      blockSize(blockSizeIn ? blockSizeIn : 512),
      locked(false) {}

PositionedFile::~PositionedFile() {
  if (!closed) {
    win32Api.FlushFileBuffers(handle);
    win32Api.CloseHandle(handle);
  }
}

void PositionedFile::failWith(u32 fallback) {
  u32 error = win32Api.GetLastError();
  driver->setError(error != 0 ? win32ErrorToErrno(error, fallback) : fallback);
}

bool PositionedFile::setPointer(u64 to) {
  i32 high = (i32)(u32)(to >> 32);
  i32 asked = high;
  win32Api.SetLastError(0);
  u32 low = win32Api.SetFilePointer(handle, (i32)(u32)to, &high, W32_FILE_BEGIN);
  return win32Api.GetLastError() == 0 && low == (u32)to && high == asked;
}

bool PositionedFile::askSize() {
  u32 high = 0;
  win32Api.SetLastError(0);
  u32 low = win32Api.GetFileSize(handle, &high);
  if (low == W32_INVALID_FILE_SIZE && win32Api.GetLastError() != 0) {
    failWith(EBADF);
    return false;
  }
  knownSize = (u64)high << 32 | low;
  return true;
}

// First a part up to the next block boundary, then the rest; each part in calls of at most
// 1 GiB. Stops at the first failing or short part.
size_t PositionedFile::transfer(bool writing, u8* buffer, size_t size) {
  bool positioned = isWindowsNT();
  if (!positioned && size != 0 && !setPointer(position)) {
    failWith(EFBIG);
    return 0;
  }
  size_t done = 0;
  u64 inBlock = position % blockSize;
  size_t parts[2];
  parts[0] = inBlock != 0 && blockSize - inBlock < size ? (size_t)(blockSize - inBlock) : size;
  parts[1] = size - parts[0];
  for (size_t part : parts) {
    if (part == 0) continue;
    u64 moved = 0;
    bool ok;
    if (positioned)
      ok = writing ? writeFileFullyAt(handle, position, part, buffer + done, &moved)
                   : readFileFullyAt(handle, position, part, buffer + done, &moved);
    else
      ok = writing ? writeFileFully(handle, part, buffer + done, &moved)
                   : readFileFully(handle, part, buffer + done, &moved);
    done += (size_t)moved;
    position += moved;
    if (!ok) {
      failWith(EIO);
      break;
    }
    if (moved < part) break;
  }
  if (writing && position > knownSize) knownSize = position;
  return done;
}

size_t PositionedFile::read(void* buffer, size_t size) {
  if (!startOperation()) return 0;
  return transfer(false, (u8*)buffer, size);
}

size_t PositionedFile::modify(const void* buffer, size_t size) {
  if (!startOperation()) return 0;
  if (openMode < OPEN_MODE_MODIFY || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  u64 size64 = size;
  // A change in place never makes the file longer: inside the size known to this file the
  // range is good as it is; past it the system's size decides.
  if ((position >= knownSize || knownSize - position < size64) && !askSize()) return 0;
  if (position >= knownSize || knownSize - position < size64) {
    driver->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  size_t done = transfer(true, (u8*)buffer, size);
  IO_Wrapper::notifyChange();
  return done;
}

size_t PositionedFile::write(const void* buffer, size_t size) {
  if (!startOperation()) return 0;
  if (openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  size_t done = transfer(true, (u8*)buffer, size);
  if (done < size && driver->getError() == 0) driver->setError(ENOSPC);
  IO_Wrapper::notifyChange();
  return done;
}

bool PositionedFile::seek(u64 to) {
  if (!startOperation()) return false;
  // Inside the size this file knows, a seek is only the new position; past it the
  // system's size decides (another program may have made the file longer).
  if (to > knownSize) {
    if (!askSize()) return false;
    if (to > knownSize) {
      driver->setError(IO_ERROR_SEEK_PAST_END);
      return false;
    }
  }
  position = to;
  return true;
}

bool PositionedFile::flush() {
  if (!startOperation()) return false;
  // A file open for reading has nothing to write back, and Windows refuses to flush it.
  bool ok = openMode == OPEN_MODE_READ || win32Api.FlushFileBuffers(handle) != 0;
  if (!ok) failWith(EBADF);
  IO_Wrapper::notifyChange();
  return ok;
}

bool PositionedFile::truncate() {
  if (!startOperation()) return false;
  if (openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  // The end of the file is set at the file pointer.
  bool ok = setPointer(0) && win32Api.SetEndOfFile(handle) != 0;
  if (!ok) {
    failWith(EBADF);
  } else {
    knownSize = 0;
    position = 0;
  }
  IO_Wrapper::notifyChange();
  return ok;
}

u64 PositionedFile::getSize() {
  if (!startOperation()) return 0;
  return askSize() ? knownSize : 0;
}

u64 PositionedFile::getPosition() { return position; }

bool PositionedFile::close() {
  if (!startOperation()) return false;
  win32Api.FlushFileBuffers(handle);
  bool ok = win32Api.CloseHandle(handle) != 0;
  if (ok)
    closed = 1;
  else
    failWith(EBADF);
  IO_Wrapper::notifyChange();
  return ok;
}

bool PositionedFile::lockForWriting() {
  if (!startOperation()) return false;
  if (!locked) locked = lockForOneWriter(handle);
  if (!locked) failWith(EBUSY);
  return locked;
}

void PositionedFile::replaceHandle(W32Handle replacement) {
  win32Api.FlushFileBuffers(handle);
  win32Api.CloseHandle(handle);
  handle = replacement;
  // The lock went with the old handle: the new one takes it again, or holds none.
  if (locked) locked = lockForOneWriter(handle);
  if (!askSize()) knownSize = 0;
  position = openMode == OPEN_MODE_APPEND ? knownSize : 0;
}

}  // namespace win32
