// Default bodies of the filesystem interface: what a driver, file, directory or entry does
// when its concrete class does not say otherwise.
#include "support/io_driver.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "support/driver_manager.h"

namespace {

// Closes a file or directory object and deletes it; the caller's pointer is cleared first,
// so that it never names a deleted object.
template <typename T>
bool closeAndDelete(T*& object, u32& errorCode) {
  // A second close through the same pointer ends here with EINVAL, because the first one cleared
  // it.
  if (!object) {
    errorCode = EINVAL;
    return false;
  }
  T* closing = object;
  object = nullptr;
  bool ok = closing->close();
  // The object goes even when close failed, so a failed close cannot be tried again; the result
  // had to be saved before this.
  delete closing;
  return ok;
}

}  // namespace

// --- IO_Driver ---------------------------------------------------------------------------

IO_Driver::IO_Driver(u32 type, bool longNamesIn)
    : errorCode(IO_ERROR_NONE), filesystemType(type), longNames(longNamesIn ? 1 : 0) {
  // The derived part of the driver does not exist yet at this point, so its overrides cannot be
  // reached through the list until construction ends.
  DriverManager::addDriver(this);
}

IO_Driver::~IO_Driver() {
  // A driver deleted without release (a failed creation) must not stay listed.
  DriverManager::forgetDriver(this);
}

// The count is kept by DriverManager, not in the object. Each acquire needs its own release, and
// the returned pointer is this same driver.
IO_Driver* IO_Driver::acquire() {
  DriverManager::addReference(this);
  return this;
}

// After true the object is gone, and the caller must not touch it again, not even to read its
// error.
bool IO_Driver::release() { return DriverManager::release(this); }

bool IO_Driver::hasUnicodeNames() { return false; }

void IO_Driver::setLongNames(bool value) { longNames = value ? 1 : 0; }

bool IO_Driver::setAttributes(const char*, const T_FileAttributes&) {
  errorCode = ENOSYS;
  return false;
}

T_FileAttributes* IO_Driver::getAttributes(const char*) {
  errorCode = ENOSYS;
  return nullptr;
}

IO_File* IO_Driver::openRegularFile(const char*, u32, const char*, const char*) {
  errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
  return nullptr;
}

IO_File* IO_Driver::openSymbolicLink(const char*, u32, const char*, const char*) {
  errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
  return nullptr;
}

IO_File* IO_Driver::openDeviceFile(const char*, u32, u32, const char*, const char*) {
  errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
  return nullptr;
}

IO_File* IO_Driver::openSpecialFile(const char*, u32, u32, const char*, const char*) {
  errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
  return nullptr;
}

// Routes the open to one of the four type-specific functions, so a driver overrides just those it
// supports and the rest fail with IO_ERROR_TYPE_NOT_SUPPORTED. The error is cleared first, so a
// code from an earlier operation is not taken for the result of this one.
IO_File* IO_Driver::openFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                             const char* shortName, const T_FileAttributes*) {
  clearError();
  switch (fileType) {
    case FILE_TYPE_REGULAR:
      return openRegularFile(path, openMode, streamName, shortName);
    case FILE_TYPE_DIRECTORY:
      // Directories are opened with openDirectory.
      errorCode = EINVAL;
      return nullptr;
    case FILE_TYPE_SYMLINK:
      return openSymbolicLink(path, openMode, streamName, shortName);
    case FILE_TYPE_BLOCK_DEVICE:
    case FILE_TYPE_CHAR_DEVICE:
      // Block and character devices share one function, so the type is passed on to tell them
      // apart; FIFOs and sockets do the same below.
      return openDeviceFile(path, openMode, fileType, streamName, shortName);
    case FILE_TYPE_FIFO:
    case FILE_TYPE_SOCKET:
      return openSpecialFile(path, openMode, fileType, streamName, shortName);
    default:
      errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
      return nullptr;
  }
}

bool IO_Driver::closeFile(IO_File*& file) { return closeAndDelete(file, errorCode); }

bool IO_Driver::removeFile(const char*) {
  errorCode = ENOSYS;
  return false;
}

bool IO_Driver::removeDirectory(const char*) {
  errorCode = ENOSYS;
  return false;
}

bool IO_Driver::closeDirectory(IO_Dir*& directory) {
  return closeAndDelete(directory, errorCode);
}

// Succeeds without doing anything, so a driver that holds back writes must override it or they are
// not written here.
bool IO_Driver::flush() { return true; }

// Sets no error, so a caller cannot tell this 0 from a full volume.
u64 IO_Driver::getFreeSpace(const char*) { return 0; }

char* IO_Driver::getVolumeLabel(const char*) { return nullptr; }

// Tries the program's own texts first, then the C library, then a fixed phrase, so the result is
// never null and must not be freed.
const char* IO_Driver::errorText() {
  const char* text = ioErrorText(errorCode);
  if (text) return text;
  // Larger codes do not fit a positive int: 0xFFFFFFFF would reach strerror as -1.
  if (errorCode <= 0x7FFFFFFFu) {
    // The C library may free its text of an unknown number at its next call: keep a copy
    // that stays readable.
    static char systemText[128];
    const char* system = strerror((int)errorCode);
    if (system && *system) {
      // The buffer is shared by all drivers, so the text holds only until the next code that is
      // resolved this way.
      formatText(systemText, sizeof systemText, "%s", system);
      return systemText;
    }
  }
  return "unknown error code";
}

void IO_Driver::clearError() { errorCode = IO_ERROR_NONE; }

u32 IO_Driver::getType(const char*) { return filesystemType; }

Support_Bloc* IO_Driver::getSupport() const { return nullptr; }

// The caller frees the result. A null name returns null without setting an error, unlike a missing
// current directory.
char* IO_Driver::fullPath(const char* name) {
  if (!name) return nullptr;
  if (isAbsolutePath(name)) return checkedStrdup(name);
  char* current = getCurrentDirectory();
  if (!current || !*current) {
    // An empty directory text is still a heap block, and free accepts null, so one call covers
    // both cases.
    free(current);
    errorCode = EINVAL;
    return nullptr;
  }
  char* joined = joinPath(current, name, true);
  free(current);
  return joined;
}

// A specific code wins over the stored one. With IO_ERROR_UNKNOWN given and ENOSYS stored the
// result is ENOSYS; with nothing stored it stays IO_ERROR_UNKNOWN.
u32 IO_Driver::effectiveError(u32 code) const {
  if (code != IO_ERROR_NONE && code != IO_ERROR_UNKNOWN) return code;
  if (errorCode != IO_ERROR_NONE) return errorCode;
  return code;
}

// --- IO_File ----------------------------------------------------------------------------

IO_File::IO_File(IO_Driver* driverIn, u32 mode) : driver(driverIn), openMode(mode), closed(0) {}

IO_File::~IO_File() {}

bool IO_File::lockForWriting() { return true; }

bool IO_File::startOperation() {
  // Must come before the closed check, or it would wipe the code set there.
  driver->clearError();
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  return true;
}

u64 IO_File::getStreamCount() { return 1; }

// Null is the answer both for the unnamed stream and for a bad index; only the driver's error,
// cleared or EINVAL, tells them apart.
char* IO_File::getStreamName(u64 index) {
  if (index == 0) {
    driver->clearError();
    return nullptr;
  }
  driver->setError(EINVAL);
  return nullptr;
}

u64 IO_File::getStreamSize(u64 index) {
  if (index == 0) {
    driver->clearError();
    return getSize();
  }
  driver->setError(EINVAL);
  return 0;
}

// The open mode was stored by the constructor and takes effect here: modes 3 and 4 empty the file,
// 2 goes to its end, 0 and 1 to its start. Any other value is refused.
bool IO_File::openStream(const char* streamName) {
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  if (streamName) {
    // Only the unnamed stream exists here; drivers with named streams override this.
    driver->setError(IO_ERROR_NO_STREAM);
    return false;
  }
  switch (openMode) {
    case OPEN_MODE_TRUNCATE:
    case OPEN_MODE_CREATE:
      return truncate();
    case OPEN_MODE_APPEND:
      return seek(getSize());
    case OPEN_MODE_READ:
    case OPEN_MODE_MODIFY:
      return seek(0);
    default:
      driver->setError(IO_ERROR_OPEN_MODE);
      return false;
  }
}

u64 IO_File::getTotalStreamSize() {
  u64 count = getStreamCount();
  u64 total = 0;
  for (u64 i = 0; i < count; i++) {
    u64 size = getStreamSize(i);
    // Tests before adding, since the sum would wrap: with a total of 2^64 - 10 and a size of 20,
    // the limit is 2^64 - 21, so the result saturates.
    if (total > ~0ull - size) return ~0ull;
    total += size;
  }
  return total;
}

// --- IO_Dir, IO_DirIterator -------------------------------------------------------------

IO_Dir::IO_Dir(IO_Driver* driverIn) : driver(driverIn) {}

IO_Dir::~IO_Dir() {}

char* IO_Dir::getShortName(IO_DirEntry*) { return nullptr; }

u64 IO_Dir::getId() { return 0; }

bool IO_Dir::hasBriefEntries() { return false; }

bool IO_Dir::briefEntry(u64&, u64*, u32*, const char**) { return false; }

// Rejects the self and parent entries, which would otherwise make every directory that lists them
// seem to hold a subdirectory. A null name is rejected too.
static bool isDirectoryEntryName(const char* name) {
  return name != nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool IO_Dir::holdsSubdirectory() {
  if (hasBriefEntries()) {
    u64 position = 0, id = 0;
    u32 type = 0;
    const char* name = nullptr;
    // The position starts at 0 and is moved on by briefEntry itself; the name belongs to the
    // directory and is not freed.
    while (briefEntry(position, &id, &type, &name))
      if (type == FILE_TYPE_DIRECTORY && isDirectoryEntryName(name)) return true;
    return false;
  }
  bool found = false;
  IO_DirIterator* it = createIterator();
  // A null iterator skips the loop, so false can also mean that the entries could not be listed.
  while (it != nullptr && !found) {
    IO_DirEntry* e = it->next();
    if (e == nullptr) break;
    // Evaluated before the delete, because the entry owns the name.
    found = e->type == FILE_TYPE_DIRECTORY && isDirectoryEntryName(e->name);
    delete e;
  }
  delete it;
  return found;
}

IO_DirIterator::~IO_DirIterator() {}

// --- IO_DirEntry ------------------------------------------------------------------------

IO_DirEntry::IO_DirEntry(u64 idIn, u64 sizeIn, u64 time, T_FileType typeIn,
                         const T_FileAttributes& attributesIn, const char* nameIn, bool longNameIn)
    : id(idIn),
      size(sizeIn),
      name(checkedStrdup(nameIn)),
      modificationTime(time),
      type(typeIn),
      attributes(attributesIn),
      longName(longNameIn ? 1 : 0) {}

// The name needs its own copy, since both destructors free theirs.
IO_DirEntry::IO_DirEntry(const IO_DirEntry& other)
    : id(other.id),
      size(other.size),
      name(checkedStrdup(other.name)),
      modificationTime(other.modificationTime),
      type(other.type),
      attributes(other.attributes),
      longName(other.longName) {}

IO_DirEntry::~IO_DirEntry() {
  // In a crash the heap may be damaged, so the name is left allocated.
  if (!isCrashing()) free(name);
}

// A derived entry must override this, or its clone is a plain IO_DirEntry without the derived
// fields and getId.
IO_DirEntry* IO_DirEntry::clone() const { return new IO_DirEntry(*this); }

u64 IO_DirEntry::getId() const { return id; }

// --- T_FileAttributes -------------------------------------------------------------------

T_FileAttributes::T_FileAttributes()
    : mode(0), hidden(0), system(0), archive(0), hasUnixAttributes(0), inodeFlags(0), uid(0),
      gid(0), author(0) {}

T_FileAttributes::T_FileAttributes(u32 modeIn, u32 flags, u32 uidIn, u32 gidIn, u32 authorIn)
    : mode(modeIn), hidden(0), system(0), archive(0), hasUnixAttributes(1), inodeFlags(flags),
      uid(uidIn), gid(gidIn), author(authorIn) {}

// Replaces the whole record, dropping any Unix attributes; updateDos is the one that keeps them.
void T_FileAttributes::setDos(bool readOnly, bool hiddenIn, bool systemIn, bool archiveIn) {
  mode = readOnly ? 0444 : 0644;
  hidden = hiddenIn ? 1 : 0;
  system = systemIn ? 1 : 0;
  archive = archiveIn ? 1 : 0;
  hasUnixAttributes = 0;
  inodeFlags = 0;
  uid = 0;
  gid = 0;
  author = 0;
}

void T_FileAttributes::copy(const T_FileAttributes& other) { *this = other; }

// Without Unix attributes the caller's mode is an input as well and must be set beforehand: 0755
// becomes 0555 when the record is read-only and stays 0755 otherwise.
void T_FileAttributes::getUnix(u32* modeOut, u32* flagsOut, u32* uidOut, u32* gidOut,
                               u32* authorOut) const {
  if (hasUnixAttributes) {
    if (modeOut) *modeOut = mode;
    if (flagsOut) *flagsOut = inodeFlags;
    if (uidOut) *uidOut = uid;
    if (gidOut) *gidOut = gid;
    if (authorOut) *authorOut = author;
    return;
  }
  if (modeOut && !(mode & 0200)) *modeOut &= ~0222u;
}

void T_FileAttributes::getDos(bool* readOnly, bool* hiddenOut, bool* systemOut,
                              bool* archiveOut) const {
  // Only the owner's bit counts: mode 0464 is read-only although the group may write.
  if (readOnly) *readOnly = !(mode & 0200);
  if (hiddenOut) *hiddenOut = hidden != 0;
  if (systemOut) *systemOut = system != 0;
  if (archiveOut) *archiveOut = archive != 0;
}

void T_FileAttributes::updateDos(bool readOnly, bool hiddenIn, bool systemIn, bool archiveIn) {
  setReadOnly(readOnly);
  hidden = hiddenIn ? 1 : 0;
  system = systemIn ? 1 : 0;
  archive = archiveIn ? 1 : 0;
}

// Not symmetric: 0664 made read-only becomes 0444, and making it writable again gives 0644, so the
// group's write bit is lost.
void T_FileAttributes::setReadOnly(bool readOnly) {
  if (readOnly)
    mode &= ~0222u;
  else
    mode |= 0200;
}
