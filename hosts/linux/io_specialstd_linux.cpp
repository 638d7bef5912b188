// Symbolic links, device nodes, FIFOs and sockets seen as files. A link's content is its
// target, a device node's its device number; writing changes the object in memory only,
// and the host entry is re-created when the object is flushed or closed.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "hosts/linux/io_standard_linux.h"
#include "platform/linux/large_files_linux.h"

namespace {

// Longest link target the object grows to.
const u64 kLongestTarget = 0xFFFFFFFEull;

// symlink() refuses a name that exists with EEXIST, which makeInPlace() relies on to detect a
// taken temporary name.
bool makeLink(const char* tempPath, const void* context) {
  return symlink((const char*)context, tempPath) == 0;
}

// Carries both mknod() arguments through the single context pointer of makeInPlace().
struct T_NodeRequest {
  mode_t mode;
  dev_t dev;
};

bool makeNode(const char* tempPath, const void* context) {
  const T_NodeRequest* request = (const T_NodeRequest*)context;
  return mknod(tempPath, request->mode, request->dev) == 0;
}

}  // namespace

// --- IO_NodeStd --------------------------------------------------------------------------

IO_NodeStd::IO_NodeStd(IO_Driver* driverIn, const char* decodedPath, u32 mode, bool createdIn)
    : IO_File(driverIn, mode), position(0), path(checkedStrdup(decodedPath)), created(createdIn) {}

IO_NodeStd::~IO_NodeStd() { free(path); }

// Gate for every changing call: modes are compared as numbers, so one below lowestMode or above
// OPEN_MODE_CREATE is refused. modify() asks for OPEN_MODE_MODIFY, write() and truncate() for
// OPEN_MODE_APPEND.
bool IO_NodeStd::startChange(u32 lowestMode) {
  if (!startOperation()) return false;
  if (openMode < lowestMode || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  return true;
}

u64 IO_NodeStd::getPosition() {
  if (!startOperation()) return 0;
  return position;
}

bool IO_NodeStd::close() {
  if (!startOperation()) return false;
  // created means the host entry already matches the object, so an unchanged object closes without
  // touching the host. closed is set after the flush, because flush() itself begins with
  // startOperation(), and it is set even when the flush fails.
  bool ok = created || flush();
  closed = 1;
  return ok;
}

// created turns true only on success, so changed content whose flush failed is tried again by
// close(). The error comes from errno, which makeInPlace() must therefore leave intact.
bool IO_NodeStd::replaceEntry(bool (*make)(const char*, const void*), const void* context) {
  bool ok = makeInPlace(make, context);
  if (ok)
    created = true;
  else
    driver->setError((u32)errno);
  notifyHostChange();
  return ok;
}

// Makes the new entry under a temporary name beside the old one, then renames it over path. The
// old entry stays until the rename succeeds, and using the same directory keeps the rename within
// one filesystem.
bool IO_NodeStd::makeInPlace(bool (*make)(const char*, const void*), const void* context) {
  static u32 counter = 0;
  // The suffix needs at most 26 bytes: 5 fixed characters, two numbers of up to 10 digits and the
  // NUL.
  size_t size = strlen(path) + 48;
  char* temp = (char*)allocateMemory(size);
  bool made = false;
  // Only a taken name is worth another try: for path "/tmp/l" and process 812, "/tmp/l.qv812-0~"
  // is followed by "/tmp/l.qv812-1~". Any other error ends the loop at once.
  for (int attempt = 0; attempt < 100 && !made; attempt++) {
    formatText(temp, size, "%s.qv%u-%u~", path, (u32)getpid(), counter++);
    errno = 0;
    made = make(temp, context);
    if (!made && errno != EEXIST) break;
  }
  if (!made) {
    free(temp);
    return false;
  }
  if (rename(temp, path) != 0) {
    // unlink() may overwrite errno, and replaceEntry() reports the rename's error.
    int renameError = errno;
    unlink(temp);
    free(temp);
    errno = renameError;
    return false;
  }
  free(temp);
  return true;
}

// --- IO_DeviceStd ------------------------------------------------------------------------

IO_DeviceStd::IO_DeviceStd(IO_Driver* driverIn, const char* decodedPath, u32 mode, u32 type,
                           bool exists, dev_t dev)
    : IO_NodeStd(driverIn, decodedPath, mode, exists), fileType(type), contentSize(0) {
  memset(content, 0, sizeof content);
  if (!exists) return;
  // Two layouts, told apart by length in flush(). Device 8:1 becomes the 2 bytes 08 01; device
  // 259:0 does not fit in bytes, so it becomes four zero bytes and the 8-byte number in the
  // machine's byte order, 12 in all.
  if (major(dev) < 256 && minor(dev) < 256) {
    // The short form: the major number, then the minor number.
    content[0] = (u8)major(dev);
    content[1] = (u8)minor(dev);
    contentSize = 2;
  } else {
    u64 number = (u64)dev;
    memcpy(content + 4, &number, sizeof number);
    contentSize = 12;
  }
}

IO_DeviceStd::~IO_DeviceStd() {}

size_t IO_DeviceStd::read(void* buffer, size_t size) {
  if (!startOperation()) return 0;
  if (position >= contentSize) return 0;
  // The test above keeps the subtraction from wrapping. With 12 bytes of content, position 10 and
  // size 8, 2 bytes are returned.
  size_t n = contentSize - position < size ? (size_t)(contentSize - position) : size;
  memcpy(buffer, content + position, n);
  position += n;
  return n;
}

size_t IO_DeviceStd::modify(const void* buffer, size_t size) {
  if (!startChange(OPEN_MODE_MODIFY)) return 0;
  // All or nothing: a change that would pass the end is refused whole. Testing position first
  // keeps the unsigned subtraction from wrapping.
  if (position > contentSize || contentSize - position < size) {
    driver->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  memcpy(content + position, buffer, size);
  position += size;
  // Marks the host node as out of date, so that close() re-creates it.
  created = false;
  return size;
}

// Unlike modify(), this may lengthen the content and may succeed in part: what fits in the fixed
// buffer is stored, and a short count comes with EFBIG.
size_t IO_DeviceStd::write(const void* buffer, size_t size) {
  if (!startChange(OPEN_MODE_APPEND)) return 0;
  if (position >= sizeof content) {
    driver->setError(EFBIG);
    return 0;
  }
  size_t room = (size_t)(sizeof content - position);
  size_t n = size < room ? size : room;
  memcpy(content + position, buffer, n);
  position += n;
  if (position > contentSize) contentSize = position;
  if (n < size) driver->setError(EFBIG);
  created = false;
  return n;
}

bool IO_DeviceStd::seek(u64 target) {
  if (!startOperation()) return false;
  if (target > contentSize) {
    driver->setError(IO_ERROR_SEEK_PAST_END);
    return false;
  }
  position = target;
  return true;
}

// Reverses the constructor's two layouts. Content of another length, such as the empty content
// after truncate(), or 12 bytes not starting with four zeros gives EILSEQ, and the host node is
// left alone.
bool IO_DeviceStd::flush() {
  if (!startOperation()) return false;
  dev_t dev;
  u32 zero;
  memcpy(&zero, content, sizeof zero);
  if (contentSize == 12 && zero == 0) {
    u64 number;
    memcpy(&number, content + 4, sizeof number);
    dev = (dev_t)number;
  } else if (contentSize == 2) {
    dev = makedev(content[0], content[1]);
  } else {
    driver->setError(EILSEQ);
    return false;
  }
  T_NodeRequest request;
  // The node is made anew with mode 0600, less the umask; permissions of the node it replaces are
  // not carried over.
  request.mode = (fileType == FILE_TYPE_BLOCK_DEVICE ? S_IFBLK : S_IFCHR) | 0600;
  request.dev = dev;
  return replaceEntry(makeNode, &request);
}

// Empties only the object; a valid number must be written before flush() or close() can succeed.
bool IO_DeviceStd::truncate() {
  if (!startChange(OPEN_MODE_APPEND)) return false;
  memset(content, 0, sizeof content);
  contentSize = 0;
  position = 0;
  created = false;
  return true;
}

u64 IO_DeviceStd::getSize() {
  if (!startOperation()) return 0;
  return contentSize;
}


// --- IO_SymLinkStd -----------------------------------------------------------------------

IO_SymLinkStd::IO_SymLinkStd(IO_Driver* driverIn, const char* decodedPath, u32 mode,
                             const char* targetIn, bool createdIn)
    : IO_NodeStd(driverIn, decodedPath, mode, createdIn),
      target(checkedStrdup(targetIn ? targetIn : "")),
      length(strlen(target)) {}

IO_SymLinkStd::~IO_SymLinkStd() { free(target); }

size_t IO_SymLinkStd::read(void* buffer, size_t size) {
  if (!startOperation()) return 0;
  if (position >= length) return 0;
  size_t n = length - position < size ? (size_t)(length - position) : size;
  memcpy(buffer, target + position, n);
  position += n;
  return n;
}

// Copies up to a NUL byte of the data (a link target cannot hold one).
size_t IO_SymLinkStd::copyIn(const u8* data, size_t size) {
  // Data "ab", NUL, "cd" stores 2 bytes, returns 2 and sets EXDEV. The caller must have made room
  // for the data and a terminator.
  const void* nul = memchr(data, 0, size);
  size_t n = nul ? (size_t)((const u8*)nul - data) : size;
  memcpy(target + position, data, n);
  position += n;
  // The terminator moves only when the target grows; when bytes inside it are overwritten, the old
  // one still holds.
  if (position > length) {
    length = position;
    target[length] = 0;
  }
  created = false;
  if (nul) driver->setError(EXDEV);
  return n;
}

size_t IO_SymLinkStd::modify(const void* buffer, size_t size) {
  if (!startChange(OPEN_MODE_MODIFY)) return 0;
  // Staying within length means copyIn() needs no larger buffer here.
  if (position > length || length - position < size) {
    driver->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  return copyIn((const u8*)buffer, size);
}

size_t IO_SymLinkStd::write(const void* buffer, size_t size) {
  if (!startChange(OPEN_MODE_APPEND)) return 0;
  // Written as a subtraction so that position + size cannot overflow; the limit also leaves room
  // for the NUL added below.
  if (size > kLongestTarget - position) {
    driver->setError(EFBIG);
    return 0;
  }
  u64 end = position + size;
  if (end > length) target = (char*)reallocateMemory(target, end + 1);
  return copyIn((const u8*)buffer, size);
}

bool IO_SymLinkStd::seek(u64 to) {
  if (!startOperation()) return false;
  if (to > length) {
    driver->setError(IO_ERROR_SEEK_PAST_END);
    return false;
  }
  position = to;
  return true;
}

bool IO_SymLinkStd::flush() {
  if (!startOperation()) return false;
  // Linux has no links with an empty target. Refusing here keeps the old host entry, for example
  // when a link opened with OPEN_MODE_TRUNCATE is closed before anything is written.
  if (length == 0) {
    driver->setError(EXDEV);
    return false;
  }
  return replaceEntry(makeLink, target);
}

bool IO_SymLinkStd::truncate() {
  if (!startChange(OPEN_MODE_APPEND)) return false;
  target[0] = 0;
  length = 0;
  position = 0;
  created = false;
  return true;
}

u64 IO_SymLinkStd::getSize() {
  if (!startOperation()) return 0;
  return length;
}


// --- IO_IPCStd ---------------------------------------------------------------------------

IO_IPCStd::IO_IPCStd(IO_Driver* driverIn, u32 mode) : IO_File(driverIn, mode) {}

// A FIFO or socket is presented as an empty file: reading gives 0 bytes without an error, and as
// the host object is not opened here, it cannot block.
size_t IO_IPCStd::read(void*, size_t) {
  driver->clearError();
  if (closed) driver->setError(IO_ERROR_OPEN_MODE);
  return 0;
}

// Since the content is empty, a change of 0 bytes is accepted and a longer one passes the end.
size_t IO_IPCStd::modify(const void*, size_t size) {
  driver->clearError();
  if (closed || openMode < OPEN_MODE_MODIFY || openMode > OPEN_MODE_CREATE)
    driver->setError(IO_ERROR_OPEN_MODE);
  else if (size != 0)
    driver->setError(IO_ERROR_MODIFY_PAST_END);
  return 0;
}

size_t IO_IPCStd::write(const void*, size_t size) {
  driver->clearError();
  if (closed || openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE)
    driver->setError(IO_ERROR_OPEN_MODE);
  else if (size != 0)
    driver->setError(IO_ERROR_WRITE_PAST_END);
  return 0;
}

// Position 0 is both the start and the end, so it is the one valid target.
bool IO_IPCStd::seek(u64 position) {
  driver->clearError();
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  if (position != 0) {
    driver->setError(IO_ERROR_SEEK_PAST_END);
    return false;
  }
  return true;
}

// Nothing is ever pending: IO_Standard::openSpecialFile() makes the host entry before this object
// exists.
bool IO_IPCStd::flush() {
  driver->clearError();
  return true;
}

bool IO_IPCStd::truncate() {
  driver->clearError();
  return true;
}

u64 IO_IPCStd::getSize() {
  driver->clearError();
  return 0;
}

u64 IO_IPCStd::getPosition() {
  driver->clearError();
  return 0;
}

bool IO_IPCStd::close() {
  driver->clearError();
  closed = 1;
  return true;
}
