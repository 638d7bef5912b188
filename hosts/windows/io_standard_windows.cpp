// The Windows host driver: filesystem type 0 over the host's files and directories, on the
// Win32 file API through the table of entry points. Names go through the UTF-16 calls.
// A failing operation leaves the C run time's error number (or an I/O code) in the driver.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "hosts/hostfs.h"
#include "platform/win32/drive_letters.h"
#include "hosts/win32/host_files.h"
#include "hosts/win32/positioned_file.h"
#include "platform/win32/os_services.h"
#include "platform/win32/win32_api.h"
#include "support/driver_manager.h"
#include "support/host_paths.h"
#include "support/io_wrapper.h"

namespace {

// The random-access flag is a caching hint to Windows. It fits files that are read and written at
// changing positions.
const u32 OPEN_FLAGS = W32_FILE_FLAG_RANDOM_ACCESS | W32_FILE_ATTRIBUTE_NORMAL;
// Delete sharing is left out, so Windows refuses to delete or rename a file while a handle opened
// with this mask is still open.
const u32 SHARE_ALL = W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE;

// Reads the thread's last Win32 error, so it belongs after the failing call and before any other
// system call that could replace the code.
u32 lastErrno(u32 fallback) { return win32::win32ErrorToErrno(win32Api.GetLastError(), fallback); }

void notifyHostChange() { IO_Wrapper::notifyChange(); }

// A null or an empty path counts as having no separator, so path[n - 1] is read only when n is at
// least 1.
bool endsWithSeparator(const char* path) {
  size_t n = path ? strlen(path) : 0;
  return n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/');
}

// The converted name, or null with the driver's error set.
u16* nativeName(IO_Driver* driver, const char* path, bool strip, bool* stripped) {
  // The conversion reports its failure through this local, and only a failed conversion passes it
  // on to the driver. The caller frees the returned name.
  u32 error = 0;
  u16* name = win32::hostPathToUtf16(path, strip, stripped, &error);
  if (name == nullptr) {
    driver->setError(error);
  } else if (!win32::isWindowsNT()) {
    // The 8-bit calls of Windows 9x take no character above 255.
    for (u32 i = 0; name[i]; i++)
      if (name[i] > 255) {
        // Refusing the name here is what lets narrow() cut units to bytes later without changing
        // them. A unit such as 0x0141 would otherwise become 0x41 and name another file.
        free(name);
        driver->setError(IO_ERROR_UNICODE_NAME);
        return nullptr;
      }
  }
  return name;
}

// Joins a, the ASCII text and b into a new block that the caller frees; b may be null and then
// adds nothing. The inputs are only read, so a caller still has to free its own pieces.
u16* concatUnits(const u16* a, const char* ascii, const u16* b) {
  u32 na = win32::utf16Length(a), nb = b ? win32::utf16Length(b) : 0;
  size_t nm = strlen(ascii);
  u16* out = (u16*)allocateMemory((na + nm + nb + 1) * sizeof(u16));
  memcpy(out, a, na * sizeof(u16));
  for (size_t i = 0; i < nm; i++) out[na + i] = (u8)ascii[i];
  if (b) memcpy(out + na + nm, b, nb * sizeof(u16));
  out[na + nm + nb] = 0;
  return out;
}

// --- the system's name calls, in the UTF-16 form on the NT family and in the 8-bit form on
// Windows 9x (the names are carried as UTF-16 either way; a 9x name has no unit above 255) ---

bool wideCalls() { return win32::isWindowsNT(); }

// New 8-bit copy of a name whose units are all below 256.
char* narrow(const u16* name) {
  // One unit becomes one byte, so n + 1 bytes hold the name and its terminator. This is a cut and
  // not a code page conversion: 0xE9 stays the byte 0xE9.
  u32 n = win32::utf16Length(name);
  char* out = (char*)allocateMemory(n + 1);
  for (u32 i = 0; i < n; i++) out[i] = (char)(u8)name[i];
  out[n] = 0;
  return out;
}

// The same arguments go to either form of the call. In the 8-bit branch the narrowed copy lives
// just as long as the call, because only the handle is needed afterwards.
W32Handle hCreateFile(const u16* name, u32 access, u32 share, u32 creation, u32 flags) {
  if (wideCalls()) return win32Api.CreateFileW(name, access, share, creation, flags);
  char* n = narrow(name);
  W32Handle h = win32Api.CreateFileA(n, access, share, creation, flags);
  free(n);
  return h;
}

// Serves as the whole body of a function whose parameter is called name; both branches return. The
// arguments are pasted as text, so only the call of the chosen branch runs, and narrowCall can use
// the local n that the macro declares. The result is kept in r so that n can be freed before
// returning.
#define NAME_CALL(result, wideCall, narrowCall)     \
  if (wideCalls()) return wideCall;                 \
  char* n = narrow(name);                           \
  result r = narrowCall;                            \
  free(n);                                          \
  return r;

u32 hGetFileAttributes(const u16* name) { NAME_CALL(u32, win32Api.GetFileAttributesW(name), win32Api.GetFileAttributesA(n)) }
W32Bool hSetFileAttributes(const u16* name, u32 a) {
  NAME_CALL(W32Bool, win32Api.SetFileAttributesW(name, a), win32Api.SetFileAttributesA(n, a))
}
W32Bool hCreateDirectory(const u16* name) { NAME_CALL(W32Bool, win32Api.CreateDirectoryW(name), win32Api.CreateDirectoryA(n)) }
W32Bool hRemoveDirectory(const u16* name) { NAME_CALL(W32Bool, win32Api.RemoveDirectoryW(name), win32Api.RemoveDirectoryA(n)) }
W32Bool hDeleteFile(const u16* name) { NAME_CALL(W32Bool, win32Api.DeleteFileW(name), win32Api.DeleteFileA(n)) }
W32Bool hSetCurrentDirectory(const u16* name) {
  NAME_CALL(W32Bool, win32Api.SetCurrentDirectoryW(name), win32Api.SetCurrentDirectoryA(n))
}

// The 8-bit record in the UTF-16 form (each byte one unit).
void widen(const W32FindDataA& a, W32FindDataW* w) {
  // Clearing the record first also supplies the terminator of cFileName, since the loop below
  // stops at the zero byte without copying it. Fields not assigned here stay zero.
  memset(w, 0, sizeof *w);
  w->dwFileAttributes = a.dwFileAttributes;
  w->ftCreationTime = a.ftCreationTime;
  w->ftLastAccessTime = a.ftLastAccessTime;
  w->ftLastWriteTime = a.ftLastWriteTime;
  w->nFileSizeHigh = a.nFileSizeHigh;
  w->nFileSizeLow = a.nFileSizeLow;
  // The cast through u8 keeps bytes from 128 up positive. With a signed char, 0xE9 would otherwise
  // widen to 0xFFE9.
  for (size_t i = 0; i < sizeof a.cFileName && a.cFileName[i]; i++) w->cFileName[i] = (u8)a.cFileName[i];
}

W32Handle hFindFirstFile(const u16* pattern, W32FindDataW* record) {
  if (wideCalls()) return win32Api.FindFirstFileW(pattern, record);
  char* n = narrow(pattern);
  W32FindDataA a;
  memset(&a, 0, sizeof a);
  W32Handle h = win32Api.FindFirstFileA(n, &a);
  free(n);
  // The record is filled only when something was found. After a failure it keeps what the caller
  // put there, which is why callers clear it beforehand.
  if (h != W32_INVALID_HANDLE) widen(a, record);
  return h;
}

W32Bool hFindNextFile(W32Handle find, W32FindDataW* record) {
  if (wideCalls()) return win32Api.FindNextFileW(find, record);
  W32FindDataA a;
  memset(&a, 0, sizeof a);
  W32Bool ok = win32Api.FindNextFileA(find, &a);
  if (ok) widen(a, record);
  return ok;
}

// The full path of the current directory into `full` (1024 units); false when it fails.
bool currentDirectoryUnits(u16* full) {
  if (wideCalls()) {
    u16 current[1024];
    u32 n = win32Api.GetCurrentDirectoryW(1024, current);
    // GetCurrentDirectory returns 0 on failure and the size it needs when the buffer is too small,
    // so 1024 or more means that nothing usable was written. The full-path call below follows the
    // same convention.
    if (n == 0 || n >= 1024) return false;
    u32 m = win32Api.GetFullPathNameW(current, 1024, full);
    return m != 0 && m < 1024;
  }
  char current[1024], path[1024];
  u32 n = win32Api.GetCurrentDirectoryA(1024, current);
  if (n == 0 || n >= 1024) return false;
  u32 m = win32Api.GetFullPathNameA(current, 1024, path);
  if (m == 0 || m >= 1024) return false;
  // The returned length m leaves out the terminator, so the loop runs up to and including m to
  // copy the zero as well.
  for (u32 i = 0; i <= m; i++) full[i] = (u8)path[i];
  return true;
}

IO_Driver* createHostDriver(Support_Bloc* support, u8* notThisFilesystem, IO_DriverCreateParam*) {
  // This driver works through the system's file calls and not on the blocks of a support. Given a
  // support, it declines through the flag and a null result; only a null support yields a driver.
  if (support != nullptr) {
    if (notThisFilesystem) *notThisFilesystem = 1;
    return nullptr;
  }
  if (notThisFilesystem) *notThisFilesystem = 0;
  return new IO_Standard(true);
}

// An open regular file: the positioned file with the path it was opened by and the
// switch to another of its streams.
class IO_FileStd : public win32::PositionedFile {
 public:
  // Keeps its own copy of the path, because it is needed long after the opening call: openStream()
  // opens the file again by it, and closeFile() uses it to find the entry in the list of open
  // files.
  IO_FileStd(IO_Driver* d, const char* pathIn, u32 mode, W32Handle h, u64 sizeIn, u32 block)
      : win32::PositionedFile(d, mode, h, sizeIn, block), path(checkedStrdup(pathIn)) {}
  ~IO_FileStd() override { free(path); }
  bool openStream(const char* streamName) override;
  const char* getPath() const { return path; }

 private:
  char* path;
};

// The native name of a file with its stream, the long-path prefix when it needs one.
u16* fileName(IO_Driver* driver, const char* path, const char* stream) {
  // Without a stream the converted name is returned as it is. With one, the result is name, colon,
  // stream in a new block, and the two converted parts are freed. In both cases the caller frees
  // the result.
  u16* name = nativeName(driver, path, false, nullptr);
  if (name == nullptr) return nullptr;
  if (stream == nullptr) return name;
  u32 error = 0;
  u16* streamUnits = win32::hostPathToUtf16(stream, false, nullptr, &error);
  if (streamUnits == nullptr) {
    free(name);
    driver->setError(EINVAL);
    return nullptr;
  }
  u32 n = win32::utf16Length(name);
  u16* full;
  // A one-character file name before a colon would read as a drive letter: file "a" with stream
  // "s" would give "a:s", on drive A. The prefix makes it ".\a:s", a file in the current
  // directory.
  if (n == 1) {
    u16* dotted = concatUnits((const u16*)u".\\", "", name);
    full = concatUnits(dotted, ":", streamUnits);
    free(dotted);
  } else {
    full = concatUnits(name, ":", streamUnits);
  }
  u32 total = win32::utf16Length(full);
  // The length is measured again with the stream added, since the name alone may have been short
  // enough. A 250-unit name, the colon and a 12-unit stream make 263 units; 264 exceeds 259, so
  // the prefix that lifts the Windows path limit is added. It is valid only before a full path,
  // hence the test for a drive letter and a backslash, and only in the UTF-16 calls.
  if (wideCalls() && total + 1 > 259 && n >= 2 && name[1] == ':' && (n == 2 || name[2] == '\\')) {
    u16* prefixed = concatUnits((const u16*)u"\\\\?\\", "", full);
    free(full);
    full = prefixed;
  }
  free(name);
  free(streamUnits);
  return full;
}

W32Handle openHandle(IO_Driver* driver, const char* path, u32 mode, const char* stream) {
  // These defaults are those of the modify and append modes: read and write on a file that must
  // exist. Append gets no special handle; openRegularFile() moves to the end afterwards.
  u32 access = W32_GENERIC_READ | W32_GENERIC_WRITE, creation = W32_OPEN_EXISTING;
  switch (mode) {
    case OPEN_MODE_READ: access = W32_GENERIC_READ; break;
    case OPEN_MODE_MODIFY:
    case OPEN_MODE_APPEND: break;
    // Truncating fails when the file is missing, while creating makes a missing file and empties
    // an existing one. Windows requires write access for truncation, which the default above
    // grants.
    case OPEN_MODE_TRUNCATE: creation = W32_TRUNCATE_EXISTING; break;
    case OPEN_MODE_CREATE: creation = W32_CREATE_ALWAYS; break;
    default:
      driver->setError(EINVAL);
      return W32_INVALID_HANDLE;
  }
  u16* name = fileName(driver, path, stream);
  if (name == nullptr) return W32_INVALID_HANDLE;
  W32Handle h = hCreateFile(name, access, SHARE_ALL, creation, OPEN_FLAGS);
  free(name);
  if (h == W32_INVALID_HANDLE) driver->setError(lastErrno(ENOENT));
  return h;
}

bool IO_FileStd::openStream(const char* streamName) {
  if (!startOperation()) return false;
  // The new handle is opened before the current one is replaced, so a missing stream or another
  // failure leaves the file on the stream it had. The mode is that of the first opening: in
  // truncate or create mode the newly chosen stream is emptied too.
  W32Handle h = openHandle(driver, path, openMode, streamName);
  if (h == W32_INVALID_HANDLE) return false;
  replaceHandle(h);
  if (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE) notifyHostChange();
  return true;
}

class IO_DirStd;

// Works one record ahead: the constructor fetches the first record into pending, and next() hands
// out pending and fetches its successor. An error met while fetching is kept in savedError and
// reported only by the following call, after the good entry has been delivered. A null result with
// error 0 is the normal end of the list.
class IO_DirIteratorStd : public IO_DirIterator {
 public:
  IO_DirIteratorStd(IO_Driver* d, const u16* directory) : driver(d), savedError(0), find(W32_INVALID_HANDLE), ended(true) {
    // An empty path would give the pattern "\*.*" and list the root of the current drive. Instead
    // the iterator starts out ended, and next() reports EINVAL.
    if (directory[0] == 0) {
      savedError = EINVAL;
      return;
    }
    u32 n = win32::utf16Length(directory);
    // A separator is added only where none is present: "C:\" gives "C:\*.*" and "C:\docs" gives
    // "C:\docs\*.*". To Windows "*.*" matches names without a dot as well.
    u16* pattern = concatUnits(directory, n > 0 && directory[n - 1] == '\\' ? "*.*" : "\\*.*", nullptr);
    memset(&pending, 0, sizeof pending);
    find = hFindFirstFile(pattern, &pending);
    free(pattern);
    if (find != W32_INVALID_HANDLE) {
      ended = false;
    } else {
      u32 e = win32Api.GetLastError();
      // Running out of files is the end of a list and not a failure, so it is stored as error 0.
      savedError = e == W32_ERROR_NO_MORE_FILES ? 0 : win32::win32ErrorToErrno(e, ENOENT);
    }
  }
  ~IO_DirIteratorStd() override {
    if (find != W32_INVALID_HANDLE) win32Api.FindClose(find);
  }
  IO_DirEntry* next() override {
    driver->clearError();
    if (ended) {
      driver->setError(savedError);
      return nullptr;
    }
    // The entry must be built before the record is cleared and refilled for the following call.
    IO_DirEntry* entry = win32::entryFromFindRecord(pending);
    memset(&pending, 0, sizeof pending);
    if (hFindNextFile(find, &pending)) {
      savedError = 0;
    } else {
      u32 e = win32Api.GetLastError();
      ended = true;
      savedError = e == W32_ERROR_NO_MORE_FILES ? 0 : win32::win32ErrorToErrno(e, EBADF);
    }
    return entry;
  }

 private:
  IO_Driver* driver;
  u32 savedError;
  W32Handle find;
  W32FindDataW pending;
  bool ended;
};

class IO_DirStd : public IO_Dir {
 public:
  // Takes over the native path and frees it in the destructor, so the caller must not free it.
  // Iterators use the path only while they are being constructed and keep no pointer to it.
  IO_DirStd(IO_Driver* d, u16* nativePath) : IO_Dir(d), path(nativePath) {}
  ~IO_DirStd() override { free(path); }
  IO_DirIterator* createIterator() override {
    driver->clearError();
    return new IO_DirIteratorStd(driver, path);
  }
  // A directory object holds no system handle and no unwritten data, so flushing and closing have
  // nothing to do but clear the error.
  bool flush() override {
    driver->clearError();
    return true;
  }
  bool close() override { return flush(); }
  IO_DirEntry* findEntry(const char* name) override {
    driver->clearError();
    if (name == nullptr) return nullptr;
    // Leaves room for each byte of the name to grow to four in its normalised form, plus the
    // terminator.
    char* normal = (char*)allocateMemory(4 * strlen(name) + 1);
    normaliseName(name, normal);
    u32 error = 0;
    u16* units = win32::hostPathToUtf16(normal, false, nullptr, &error);
    IO_DirEntry* entry = nullptr;
    if (units != nullptr) {
      u32 n = win32::utf16Length(path);
      // Here the name itself is the search pattern, so the system looks up one entry instead of
      // listing the directory. "C:\" gets no second separator.
      u16* pattern = concatUnits(path, n > 0 && path[n - 1] == '\\' ? "" : "\\", units);
      W32FindDataW record;
      memset(&record, 0, sizeof record);
      W32Handle h = hFindFirstFile(pattern, &record);
      free(pattern);
      free(units);
      if (h != W32_INVALID_HANDLE) {
        // Only the first match is of interest, so the search is closed before the record is
        // examined; the record is a local copy and stays valid. When nothing matches, the result
        // is null with the driver's error still clear.
        win32Api.FindClose(h);
        entry = win32::entryFromFindRecord(record);
        // The system may have matched the 8.3 alias: only the name itself counts.
        if (!compareNames(entry->name, normal, true)) {
          delete entry;
          entry = nullptr;
        }
      }
    }
    free(normal);
    return entry;
  }

 private:
  u16* path;
};

}  // namespace

// --- registration ------------------------------------------------------------------------

// The path layer reaches the host's paths through the driver it was given: the answers are
// those of the host-file driver from its first making on.
IO_Standard::IO_Standard(bool longNamesIn) : IO_Driver(FS_TYPE_HOST, longNamesIn) {
  // The five functions are matched to the fields of the structure by position, so their order here
  // must follow its declaration. They are handed over as plain functions and need no driver
  // object.
  installHostPaths({listRoots, canonicalHostPath, deviceOfPath, getHostDriveKind, currentDriveLetter});
}

IO_Standard::~IO_Standard() {}

void IO_Standard::registerType() {
  T_DriverType type;
  type.create = createHostDriver;
  // Both boot-sector hooks stay null: createHostDriver() accepts no support, so there is no sector
  // from which this type could be recognised.
  type.bootSectorsNeeded = nullptr;
  type.readBootGeometry = nullptr;
  DriverManager::registerType(FS_TYPE_HOST, type);
}

// --- driver operations -------------------------------------------------------------------

bool IO_Standard::hasUnicodeNames() { return win32::isWindowsNT(); }

// The request is ignored; the choice made at construction stays in force.
void IO_Standard::setLongNames(bool) {}

u32 IO_Standard::getCapabilities() {
  return IO_CAP_READ | IO_CAP_MODIFY | IO_CAP_WRITE | IO_CAP_CREATE | IO_CAP_REMOVE |
         IO_CAP_MAKE_DIRECTORY | IO_CAP_CASE_INSENSITIVE | IO_CAP_SHORT_ALIASES;
}

const char* IO_Standard::lineEnd() { return "\r\n"; }

bool IO_Standard::setAttributes(const char* path, const T_FileAttributes& attributes) {
  clearError();
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return false;
  bool readOnly = false, hidden = false, system = false, archive = false;
  attributes.getDos(&readOnly, &hidden, &system, &archive);
  u32 bits = (readOnly ? (u32)W32_FILE_ATTRIBUTE_READONLY : 0u) | (hidden ? (u32)W32_FILE_ATTRIBUTE_HIDDEN : 0u) |
             (system ? (u32)W32_FILE_ATTRIBUTE_SYSTEM : 0u) | (archive ? (u32)W32_FILE_ATTRIBUTE_ARCHIVE : 0u);
  // With none of the four attributes wanted, NORMAL is passed. Windows accepts that value only on
  // its own, and it clears the others.
  if (bits == 0) bits = W32_FILE_ATTRIBUTE_NORMAL;
  bool ok = hSetFileAttributes(name, bits) != 0;
  if (!ok) errorCode = lastErrno(ENOENT);
  free(name);
  // The notification is sent after a failure too. The error code has already been stored by then,
  // so the notified code cannot disturb what lastErrno() reads.
  notifyHostChange();
  return ok;
}

T_FileAttributes* IO_Standard::getAttributes(const char* path) {
  clearError();
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return nullptr;
  u32 a = hGetFileAttributes(name);
  free(name);
  if (a == W32_INVALID_FILE_ATTRIBUTES) {
    errorCode = lastErrno(ENOENT);
    return nullptr;
  }
  T_FileAttributes* result = new T_FileAttributes();
  result->setDos((a & W32_FILE_ATTRIBUTE_READONLY) != 0, (a & W32_FILE_ATTRIBUTE_HIDDEN) != 0,
                 (a & W32_FILE_ATTRIBUTE_SYSTEM) != 0, (a & W32_FILE_ATTRIBUTE_ARCHIVE) != 0);
  return result;
}

IO_File* IO_Standard::openRegularFile(const char* path, u32 openMode, const char* streamName,
                                      const char*) {
  clearError();
  if (path != nullptr) {
    // Refuses a second opening of a listed path. Only absolute paths enter the list, so a file
    // opened by a relative path does not block later openings.
    for (size_t i = 0; i < openFiles.getCount(); i++)
      if (compareNames(openFiles[i], path, true)) {
        errorCode = IO_ERROR_ALREADY_OPENED;
        return nullptr;
      }
  }
  if (openMode != OPEN_MODE_READ) {
    // Nothing is written through a link or a junction.
    u16* name = nativeName(this, path, false, nullptr);
    if (name == nullptr) return nullptr;
    // A path without attributes passes this test, because in create mode the file may not exist
    // yet. In the other modes openHandle() then reports the missing file.
    u32 a = hGetFileAttributes(name);
    free(name);
    if (a != W32_INVALID_FILE_ATTRIBUTES && (a & W32_FILE_ATTRIBUTE_REPARSE_POINT)) {
      errorCode = IO_ERROR_WRONG_TYPE;
      return nullptr;
    }
  }
  W32Handle h = openHandle(this, path, openMode, streamName);
  if (h == W32_INVALID_HANDLE) return nullptr;
  u64 size = 0;
  if (openMode != OPEN_MODE_TRUNCATE && openMode != OPEN_MODE_CREATE) {
    u32 high = 0;
    // A low half of 0xFFFFFFFF is both the failure value and a possible size: 0x1FFFFFFFF bytes
    // give high 1 and low 0xFFFFFFFF. Only the last error tells them apart, so it must be zero
    // before the call.
    win32Api.SetLastError(0);
    u32 low = win32Api.GetFileSize(h, &high);
    if (low == W32_INVALID_FILE_SIZE && win32Api.GetLastError() != 0) {
      errorCode = lastErrno(EBADF);
      win32Api.CloseHandle(h);
      return nullptr;
    }
    size = (u64)high << 32 | low;
  }
  u32 cluster = win32::driveClusterSize(driveLetterOfPath(path));
  // The block size follows the volume's cluster when that is a multiple of 512: 4096 stays 4096. A
  // failed query answers 0 and falls back to 512.
  u32 block = cluster != 0 && cluster % 512 == 0 ? cluster : 512;
  IO_FileStd* file = new IO_FileStd(this, path, openMode, h, size, block);
  if (isAbsolutePath(path)) openFiles.add(path);
  // The file is already in the list at this point, so a failed seek goes through closeFile() to
  // remove it again. The seek's error is saved around the closing, which may change the error
  // code. The extra pointer is needed because closeFile() takes a reference to an IO_File pointer,
  // to which an IO_FileStd pointer cannot bind.
  if (openMode == OPEN_MODE_APPEND && !file->seek(size)) {
    u32 seekError = errorCode;
    IO_File* closing = file;
    closeFile(closing);
    errorCode = seekError;
    return nullptr;
  }
  if (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE) notifyHostChange();
  return file;
}

// This and the two openings that follow pass their arguments to the base class unchanged; the host
// driver adds no handling of its own for these types.
IO_File* IO_Standard::openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                                       const char* shortName) {
  return IO_Driver::openSymbolicLink(path, openMode, streamName, shortName);
}

IO_File* IO_Standard::openDeviceFile(const char* path, u32 openMode, u32 fileType,
                                     const char* streamName, const char* shortName) {
  return IO_Driver::openDeviceFile(path, openMode, fileType, streamName, shortName);
}

IO_File* IO_Standard::openSpecialFile(const char* path, u32 openMode, u32 fileType,
                                      const char* streamName, const char* shortName) {
  return IO_Driver::openSpecialFile(path, openMode, fileType, streamName, shortName);
}

bool IO_Standard::closeFile(IO_File*& file) {
  // The list entry is removed before the base class closes the file, while the object and its path
  // can still be read. Files of another class are not in the list. The loop stops at the first
  // match, since removing an entry shifts the indexes after it.
  if (IO_FileStd* regular = dynamic_cast<IO_FileStd*>(file)) {
    for (size_t i = 0; i < openFiles.getCount(); i++)
      if (compareNames(openFiles[i], regular->getPath(), true)) {
        openFiles.remove(i);
        break;
      }
  }
  return IO_Driver::closeFile(file);
}

bool IO_Standard::removeFile(const char* path) {
  clearError();
  // Tested on the path as given, before the conversion is asked to strip it: "notes\" is refused
  // with EINVAL and does not delete the file "notes".
  if (endsWithSeparator(path)) {
    errorCode = EINVAL;
    return false;
  }
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return false;
  bool ok = hDeleteFile(name) != 0;
  if (!ok) errorCode = lastErrno(ENOENT);
  free(name);
  notifyHostChange();
  return ok;
}

bool IO_Standard::removeDirectory(const char* path) {
  clearError();
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return false;
  bool ok = hRemoveDirectory(name) != 0;
  if (!ok) errorCode = lastErrno(ENOENT);
  free(name);
  notifyHostChange();
  return ok;
}

bool IO_Standard::checkAccess(const char* path, u32 accessBits) {
  clearError();
  bool stripped = false;
  u16* name = nativeName(this, path, true, &stripped);
  if (name == nullptr) return false;
  u32 a = hGetFileAttributes(name);
  free(name);
  if (a == W32_INVALID_FILE_ATTRIBUTES) {
    errorCode = lastErrno(ENOENT);
    return false;
  }
  // Hidden and system files are refused for writing just like read-only ones. The answer comes
  // from the attributes alone; the file is not opened to try.
  if ((accessBits & ACCESS_WRITE) &&
      (a & (W32_FILE_ATTRIBUTE_READONLY | W32_FILE_ATTRIBUTE_HIDDEN | W32_FILE_ATTRIBUTE_SYSTEM))) {
    errorCode = EACCES;
    return false;
  }
  // A path from which the conversion stripped something must name a directory, even when the
  // caller did not ask for one.
  if (((accessBits & ACCESS_DIRECTORY) || stripped) && !(a & W32_FILE_ATTRIBUTE_DIRECTORY)) {
    errorCode = ENOTDIR;
    return false;
  }
  return true;
}

bool IO_Standard::getFileType(const char* path, u32& fileType) {
  clearError();
  bool stripped = false;
  u16* name = nativeName(this, path, true, &stripped);
  if (name == nullptr) return false;
  u32 a = hGetFileAttributes(name);
  free(name);
  if (a == W32_INVALID_FILE_ATTRIBUTES) {
    errorCode = lastErrno(ENOENT);
    return false;
  }
  // The caller's variable is written only on success, so after a false result it still holds its
  // old value.
  u32 type = win32::hostFileTypeOf(a);
  if (stripped && type != FILE_TYPE_DIRECTORY) {
    errorCode = ENOTDIR;
    return false;
  }
  fileType = type;
  return true;
}

bool IO_Standard::makeDirectory(const char* path, const char*) {
  clearError();
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return false;
  bool ok = hCreateDirectory(name) != 0;
  if (!ok) errorCode = lastErrno(ENOENT);
  free(name);
  notifyHostChange();
  return ok;
}

IO_Dir* IO_Standard::openDirectory(const char* path) {
  clearError();
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return nullptr;
  u32 a = hGetFileAttributes(name);
  if (a == W32_INVALID_FILE_ATTRIBUTES || !(a & W32_FILE_ATTRIBUTE_DIRECTORY)) {
    // On this path the error is read before the name is freed. On success the name is not freed
    // here, because the IO_DirStd made below takes it over.
    errorCode = a == W32_INVALID_FILE_ATTRIBUTES ? lastErrno(ENOENT) : ENOTDIR;
    free(name);
    return nullptr;
  }
  return new IO_DirStd(this, name);
}

bool IO_Standard::changeDirectory(const char* path) {
  clearError();
  u16* name = nativeName(this, path, true, nullptr);
  if (name == nullptr) return false;
  // The attributes are examined first so that a plain file gives ENOTDIR and not whatever the
  // system call would answer. A successful change applies to the whole process, so it also moves
  // the drive that driveLetterOfPath() assumes for paths without a letter.
  u32 a = hGetFileAttributes(name);
  bool ok = false;
  if (a == W32_INVALID_FILE_ATTRIBUTES)
    errorCode = lastErrno(ENOENT);
  else if (!(a & W32_FILE_ATTRIBUTE_DIRECTORY))
    errorCode = ENOTDIR;
  else if (!hSetCurrentDirectory(name))
    errorCode = lastErrno(ENOENT);
  else
    ok = true;
  free(name);
  return ok;
}

namespace {

char* currentDirectoryText() {
  u16 full[1024];
  // When the system gives no usable directory, the answer is a single backslash. It is duplicated
  // so that the caller can free the result in either case.
  if (!currentDirectoryUnits(full)) return checkedStrdup("\\");
  // currentDriveLetter() accepts upper-case letters only and relies on this conversion.
  if (full[0] >= 'a' && full[0] <= 'z' && full[1] == ':') full[0] = (u16)(full[0] - 'a' + 'A');
  return win32::utf16ToEscaped(full, true);
}

}  // namespace

char* IO_Standard::getCurrentDirectory() { return currentDirectoryText(); }

bool IO_Standard::isAbsolutePath(const char* path) {
  if (path == nullptr || path[0] == 0) return false;
  char c = path[0] >= 'a' && path[0] <= 'z' ? (char)(path[0] - 'a' + 'A') : path[0];
  // The cast to u8 makes one comparison check both ends: '0' minus 'A' is -17, which becomes 239
  // and is out of range. Only the letter and colon are tested, so "C:file" counts as absolute too.
  return (u8)(c - 'A') < win32::DRIVE_LETTER_COUNT && path[1] == ':';
}

bool IO_Standard::flush() {
  clearError();
  // With a null argument fflush writes out every open C output stream of the process. A failure is
  // reported through errno, which clearError() has set to zero.
  bool ok = fflush(nullptr) == 0;
  if (!ok) errorCode = (u32)errno;
  notifyHostChange();
  return ok;
}

namespace {

// One size of a drive through the drive query given; 0 with the driver's error set when the
// query fails.
u64 driveSize(IO_Driver* driver, char letter, bool (*query)(char letter, u64* bytes)) {
  u64 bytes = 0;
  if (!query(letter, &bytes)) {
    driver->setError(lastErrno(EINVAL));
    return 0;
  }
  return bytes;
}

}  // namespace

u64 IO_Standard::getFreeSpace(const char* path) {
  clearError();
  return driveSize(this, driveLetterOfPath(path), win32::driveFreeSize);
}

u64 IO_Standard::getTotalSpace(const char* path) {
  clearError();
  return driveSize(this, driveLetterOfPath(path), win32::driveTotalSize);
}

u64 IO_Standard::getClusterSize(const char* path) {
  clearError();
  u32 size = win32::driveClusterSize(driveLetterOfPath(path));
  if (size == 0) errorCode = lastErrno(EINVAL);
  return size;
}

char* IO_Standard::getVolumeLabel(const char* path) {
  clearError();
  return win32::driveVolumeLabel(driveLetterOfPath(path));
}

const char* IO_Standard::errorText() { return IO_Driver::errorText(); }

// Clears all three places an error may come from: the driver, the C run time and the thread's
// Win32 error. Without the last two, lastErrno() or flush() could pick up a code left by an
// earlier operation.
void IO_Standard::clearError() {
  IO_Driver::clearError();
  errno = 0;
  win32Api.SetLastError(0);
}

u32 IO_Standard::getType(const char* path) {
  clearError();
  u32 error = 0;
  // The converted name is not used; the conversion only checks that the path is valid before its
  // drive is queried.
  u16* name = win32::hostPathToUtf16(path, false, nullptr, &error);
  if (name == nullptr) return 0;
  free(name);
  char letter = driveLetterOfPath(path);
  // A network volume is no filesystem of the program, whatever its server calls it.
  char root[4] = {letter, ':', '\\', 0};
  if (win32Api.GetDriveTypeA(root) == W32_DRIVE_REMOTE) return 0;
  char fsName[64];
  win32::driveFilesystemName(letter, fsName, sizeof fsName);
  // Windows reports FAT12 and FAT16 volumes alike as "FAT", so the name alone cannot separate
  // them; the cluster count is passed along with it.
  return win32::hostFilesystemType(fsName, win32::driveClusterCount(letter));
}

// --- helpers of the path layer -----------------------------------------------------------

StringArray IO_Standard::listRoots() { return win32::listDriveLetters(); }

// A host path is returned unchanged, as a new copy that the caller owns; null stays null.
char* IO_Standard::canonicalHostPath(const char* path) { return path ? checkedStrdup(path) : nullptr; }

// No path is traced back to a device here, so the answer is null whatever the argument.
char* IO_Standard::deviceOfPath(const char*) { return nullptr; }

char IO_Standard::currentDriveLetter() {
  char* current = currentDirectoryText();
  char c = current[0];
  // Both the fallback "\" and a network path starting with two backslashes fail the colon test and
  // give 'A'.
  bool ok = (u8)(c - 'A') < win32::DRIVE_LETTER_COUNT && current[1] == ':';
  free(current);
  return ok ? c : 'A';
}

// The letter comes back in upper case. A null path or one without a drive prefix belongs to the
// current drive, so the answer can differ after changeDirectory().
char IO_Standard::driveLetterOfPath(const char* path) {
  if (path && path[0] >= 'A' && path[0] <= 'z' && path[1] == ':')
    return path[0] >= 'a' && path[0] <= 'z' ? (char)(path[0] - 'a' + 'A') : path[0];
  return currentDriveLetter();
}

bool IO_Standard::getHostDriveKind(const char* path, bool* removable) {
  // Set before anything can fail, so a caller that ignores the false result still reads a defined
  // value.
  if (removable) *removable = false;
  u32 error = 0;
  u16* name = win32::hostPathToUtf16(path, false, nullptr, &error);
  if (name == nullptr) return false;
  free(name);
  return win32::getDriveKind(driveLetterOfPath(path), removable);
}

// The win32 qualifier is essential: without it this function would call itself without end.
bool driveExists(char drive) { return win32::driveExists(drive); }
