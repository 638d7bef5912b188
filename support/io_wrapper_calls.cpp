// The driver operations as the rest of the program calls them: each resolves its path to a
// driver allowed for access (nothing is touched when access is refused), runs the driver's
// operation and records a change where it wrote.
#include <stdlib.h>

#include "support/io_wrapper.h"
#include "support/io_wrapper_state.h"

using namespace iowrap;

// Forwards file system calls to the driver that resolveDriver picks for the path, and returns 0,
// false or null when it gets no driver, so the return value alone does not separate a refusal from
// a driver's own failure. Resolution clears the last error and then names the driver whose error
// counts, so an error must be read before the next call. Where a call asks for the inside path,
// that pointer leads into the caller's string or to a constant root and is not freed. The closing
// calls start from the open object instead and skip resolution. A successful directory change also
// moves the current driver, which decides where later paths without a prefix go.
u32 IO_Wrapper::getCapabilities(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->getCapabilities() : 0;
}

bool IO_Wrapper::hasLongNames(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->getLongNames() : false;
}

bool IO_Wrapper::hasUnicodeNames(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->hasUnicodeNames() : false;
}

u32 IO_Wrapper::getType(const char* path) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  return driver ? driver->getType(inside) : 0;
}

char* IO_Wrapper::getVolumeLabel(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->getVolumeLabel(path) : nullptr;
}

u64 IO_Wrapper::getClusterSize(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->getClusterSize(path) : 0;
}

u64 IO_Wrapper::getFreeSpace(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->getFreeSpace(path) : 0;
}

u64 IO_Wrapper::getTotalSpace(const char* path) {
  IO_Driver* driver = resolveDriver(path, nullptr);
  return driver ? driver->getTotalSpace(path) : 0;
}

// Switches both the driver's own directory and the layer's current driver. A path without a prefix
// stays on the driver that is already current, while a prefixed one can move the program from the
// host to a mount or back.
bool IO_Wrapper::changeDirectory(const char* path) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return false;
  size_t prefix = 0;
  IO_Driver* named = nullptr;
  // Parses again because resolveDriver does not report the prefix length. With mount 3 listed,
  // "//3" has length 3 and path[3] is the terminator, so it is bare, while "//3/" is not and goes
  // to the driver as "/". The parse result is tested before path is indexed, which keeps a null
  // path from being read here.
  bool bare = driver != hostDriver && parseDrivePrefix(path, &named, &prefix) && path[prefix] == 0;
  // The second parse can set one of the layer's own codes, which leaves lastErrorDriver null.
  // Naming the driver again makes a failure of the directory change below count as the driver's
  // error.
  lastErrorDriver = driver;
  // A bare mount prefix only makes that mount current, in its own current directory.
  if (bare || driver->changeDirectory(inside)) {
    // Reached only after success, so a failed change leaves the current driver as resolution left
    // it.
    currentDriver = driver;
    return true;
  }
  return false;
}

IO_Dir* IO_Wrapper::openDirectory(const char* path) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  return driver ? driver->openDirectory(inside) : nullptr;
}

bool IO_Wrapper::checkAccess(const char* path, u32 accessBits) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  return driver ? driver->checkAccess(inside, accessBits) : false;
}

bool IO_Wrapper::getFileType(const char* path, u32* fileType) {
  u32 type = FILE_TYPE_UNKNOWN;
  // Written before resolution, so a caller that ignores the return value still finds
  // FILE_TYPE_UNKNOWN when no driver is available.
  if (fileType) *fileType = type;
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return false;
  bool ok = driver->getFileType(inside, type);
  // Copied whatever ok says: a failed query hands back what type holds after the call. The local
  // variable also lets callers pass null when they only want the result.
  if (fileType) *fileType = type;
  return ok;
}

T_FileAttributes* IO_Wrapper::getAttributes(const char* path) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  return driver ? driver->getAttributes(inside) : nullptr;
}

bool IO_Wrapper::setAttributes(const char* path, const T_FileAttributes& attributes) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  return driver ? driver->setAttributes(inside, attributes) : false;
}

bool IO_Wrapper::makeDirectory(const char* path, const char* shortName) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  // The order matters: the change is recorded only after the driver reports success, so a refused
  // or failed call leaves no modification mark.
  if (driver == nullptr || !driver->makeDirectory(inside, shortName)) return false;
  markModified(driver, path);
  return true;
}

bool IO_Wrapper::removeFile(const char* path) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr || !driver->removeFile(inside)) return false;
  // Takes the full path and not inside, since inside has lost the mount prefix.
  markModified(driver, path);
  return true;
}

bool IO_Wrapper::removeDirectory(const char* path) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr || !driver->removeDirectory(inside)) return false;
  markModified(driver, path);
  return true;
}

// Opens through the driver and counts the opening itself as the change: the mark is set here,
// before the caller has written anything, and closing the file adds none.
IO_File* IO_Wrapper::openFile(const char* path, u32 openMode, const char* streamName,
                              const char* shortName) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return nullptr;
  IO_File* file = driver->openRegularFile(inside, openMode, streamName, shortName);
  // Modes other than exactly OPEN_MODE_READ count as writing. A null file means that the opening
  // failed and nothing is recorded.
  if (file && openMode != OPEN_MODE_READ) markModified(driver, path);
  return file;
}

IO_File* IO_Wrapper::openFileEx(const char* path, u32 openMode, u32 fileType, const char* streamName,
                                const char* shortName, const T_FileAttributes* attributes) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return nullptr;
  IO_File* file = driver->openFile(inside, openMode, fileType, streamName, shortName, attributes);
  // Same rule as in openFile. A new way of opening files needs it too, or its writes would go
  // unrecorded.
  if (file && openMode != OPEN_MODE_READ) markModified(driver, path);
  return file;
}

IO_File* IO_Wrapper::openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                                      const char* shortName) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return nullptr;
  IO_File* file = driver->openSymbolicLink(inside, openMode, streamName, shortName);
  if (file && openMode != OPEN_MODE_READ) markModified(driver, path);
  return file;
}

IO_File* IO_Wrapper::openDeviceFile(const char* path, u32 openMode, u32 fileType,
                                    const char* streamName, const char* shortName) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return nullptr;
  IO_File* file = driver->openDeviceFile(inside, openMode, fileType, streamName, shortName);
  if (file && openMode != OPEN_MODE_READ) markModified(driver, path);
  return file;
}

IO_File* IO_Wrapper::openSpecialFile(const char* path, u32 openMode, u32 fileType,
                                     const char* streamName, const char* shortName) {
  const char* inside = nullptr;
  IO_Driver* driver = resolveDriver(path, &inside);
  if (driver == nullptr) return nullptr;
  IO_File* file = driver->openSpecialFile(inside, openMode, fileType, streamName, shortName);
  if (file && openMode != OPEN_MODE_READ) markModified(driver, path);
  return file;
}

// Needs no path and makes no access check, so a file can still be closed after the current driver
// has changed or its drive has become refused.
bool IO_Wrapper::close(IO_File*& file) {
  clearError();
  if (file == nullptr) {
    setOwnError(IOWRAP_INVALID_ARGUMENT);
    return false;
  }
  // Read before closeFile, which gets the caller's pointer by reference; the file must not be used
  // for this afterwards.
  IO_Driver* driver = file->getDriver();
  lastErrorDriver = driver;
  return driver->closeFile(file);
}

bool IO_Wrapper::closeDirectory(IO_Dir*& directory) {
  clearError();
  if (directory == nullptr) {
    setOwnError(IOWRAP_INVALID_ARGUMENT);
    return false;
  }
  IO_Driver* driver = directory->getDriver();
  // Set before the driver runs, so that a failing close is reported through the driver that owns
  // the directory and not through the one used last.
  lastErrorDriver = driver;
  return driver->closeDirectory(directory);
}
