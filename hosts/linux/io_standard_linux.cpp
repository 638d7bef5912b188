// The Linux host driver: filesystem type 0 over the host's own files and directories.
// Host failures leave errno as the driver's error code.
#include "hosts/linux/io_standard_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "platform/linux/large_files_linux.h"
#include "platform/mounts.h"
#include "support/driver_manager.h"
#include "support/host_paths.h"
#include "support/io_wrapper.h"
#include "support/shortnames.h"

namespace {

// Values of f_type from statfs(). They decide which volumes may lack owners, what getType()
// answers and which drives hold a disc.
const long kMsdosMagic = 0x4D44;
const long kNtfsMagic = 0x5346544E;
const long kExt2Magic = 0xEF53;
const long kIso9660Magic = 0x9660;

// Accepts only a null support, which stands for the host itself; for a given support it reports
// "not this filesystem" and makes no driver.
IO_Driver* createHostDriver(Support_Bloc* support, u8* notThisFilesystem, IO_DriverCreateParam*) {
  if (support != nullptr) {
    // The host's files are not on a support of the program.
    if (notThisFilesystem) *notThisFilesystem = 1;
    return nullptr;
  }
  if (notThisFilesystem) *notThisFilesystem = 0;
  return new IO_Standard(true);
}

// Decodes and strips in one step; null with the error set.
char* decodeStripped(IO_Driver* driver, const char* path, bool* hadSlash) {
  char* host = decodeHostPath(driver, path);
  if (host == nullptr) return nullptr;
  bool stripped = stripTrailingSlashes(host);
  if (hadSlash) *hadSlash = stripped;
  return host;
}

// Must see the path before stripTrailingSlashes() removes the evidence. Null and empty paths
// answer false; "/" answers true.
bool endsWithSlash(const char* path) {
  size_t n = path ? strlen(path) : 0;
  return n > 0 && path[n - 1] == '/';
}

// Uses lstat(), so a link whose target is gone still counts as present. On true, errno holds the
// reason; on false, st is filled in.
bool isMissing(const char* host, struct stat* st) { return lstat(host, st) != 0; }

}  // namespace

// --- helpers -----------------------------------------------------------------------------

char* decodeHostPath(IO_Driver* driver, const char* escaped) {
  // Turns an escaped path of the program into the host's bytes. The caller frees the result; null
  // means failure, with the error set when a driver is given. The static path helpers pass no
  // driver.
  if (escaped == nullptr) {
    if (driver) driver->setError(IO_ERROR_NAME_LENGTH);
    return nullptr;
  }
  // The buffer has the size of the escaped text, so unescaping must never lengthen it.
  char* out = (char*)allocateMemory(strlen(escaped) + 1);
  bool separator = false;
  u32 code = 0;
  // The order matters: out is examined only after it has been unescaped without error. An escaped
  // character that decodes to a separator is refused, since it would change which directory the
  // name lies in.
  if (!unescapeName(escaped, out, &separator))
    code = IO_ERROR_UNICODE_NAME;
  else if (separator)
    code = IO_ERROR_INVALID_NAME;
  else if (out[0] == 0 || strlen(out) > HOST_PATH_MAX)
    code = IO_ERROR_NAME_LENGTH;
  if (code != 0) {
    if (driver) driver->setError(code);
    free(out);
    return nullptr;
  }
  return out;
}

bool stripTrailingSlashes(char* path) {
  size_t n = strlen(path);
  bool removed = false;
  // Stops at one character so that the root survives: "/a//" becomes "/a" and "//" becomes "/".
  while (n > 1 && path[n - 1] == '/') {
    path[--n] = 0;
    removed = true;
  }
  return removed;
}

char* escapeHostPath(const char* path) {
  // Room for the worst case of four output characters for each input byte, plus the NUL.
  char* out = (char*)allocateMemory(4 * strlen(path) + 1);
  escapeName(path, true, false, out);
  return out;
}

u32 hostFileType(mode_t mode) {
  if (S_ISDIR(mode)) return FILE_TYPE_DIRECTORY;
  if (S_ISBLK(mode)) return FILE_TYPE_BLOCK_DEVICE;
  if (S_ISCHR(mode)) return FILE_TYPE_CHAR_DEVICE;
  if (S_ISFIFO(mode)) return FILE_TYPE_FIFO;
  if (S_ISREG(mode)) return FILE_TYPE_REGULAR;
  if (S_ISLNK(mode)) return FILE_TYPE_SYMLINK;
  if (S_ISSOCK(mode)) return FILE_TYPE_SOCKET;
  return FILE_TYPE_UNKNOWN;
}

// Keeps only the permission, set-id and sticky bits for the attributes; the type goes separately
// through hostFileType(). A missing name, or one that is not a valid short name, marks the entry
// as long-named.
IO_DirEntry* makeHostEntry(const struct stat& st, const char* escapedName) {
  T_FileAttributes attributes(st.st_mode & 07777, 0, st.st_uid, st.st_gid, 0);
  bool longName = escapedName == nullptr || !isValidShortName(escapedName, false);
  return new IO_DirEntry((u64)st.st_ino, (u64)st.st_size, (u64)st.st_mtime,
                         hostFileType(st.st_mode), attributes, escapedName, longName);
}

void notifyHostChange() { IO_Wrapper::notifyChange(); }

// --- registration ------------------------------------------------------------------------

namespace {
// Linux has no drive letters, so the path layer gets a fixed answer.
char noDriveLetter() { return 'A'; }
}  // namespace

// The path layer reaches the host's paths through the driver it was given: the answers are
// those of the host-file driver from its first making on.
IO_Standard::IO_Standard(bool longNamesIn) : IO_Driver(FS_TYPE_HOST, longNamesIn) {
  installHostPaths({listRoots, canonicalHostPath, deviceOfPath, getHostDriveKind, noDriveLetter});
}

IO_Standard::~IO_Standard() {}

// Both boot-sector callbacks are null because this driver has no support to read them from.
void IO_Standard::registerType() {
  T_DriverType type;
  type.create = createHostDriver;
  type.bootSectorsNeeded = nullptr;
  type.readBootGeometry = nullptr;
  DriverManager::registerType(FS_TYPE_HOST, type);
}

// --- driver operations -------------------------------------------------------------------

u32 IO_Standard::getCapabilities() {
  return IO_CAP_READ | IO_CAP_MODIFY | IO_CAP_WRITE | IO_CAP_CREATE | IO_CAP_REMOVE |
         IO_CAP_MAKE_DIRECTORY;
}

const char* IO_Standard::lineEnd() { return "\n"; }

bool IO_Standard::setAttributes(const char* path, const T_FileAttributes& attributes) {
  clearError();
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return false;
  struct stat st;
  if (lstat(host, &st) != 0) {
    errorCode = (u32)errno;
    free(host);
    return false;
  }
  // The present values go in first, so that whatever getUnix() leaves unset is written back
  // unchanged.
  u32 mode = st.st_mode & 07777;
  u32 uid = st.st_uid;
  u32 gid = st.st_gid;
  attributes.getUnix(&mode, nullptr, &uid, &gid, nullptr);
  bool ok = true;
  // Owner first: the kernel clears the set-user and set-group bits when the owner changes,
  // so a mode set before would lose them.
  if (lchown(host, uid, gid) != 0) {
    // Saved at once, because the statfs() below may overwrite errno.
    u32 chownError = (u32)errno;
    struct statfs fs;
    // FAT and NTFS volumes mounted by the host have no owners to change: not a failure.
    bool ownerless = statfs(host, &fs) == 0 && (fs.f_type == kMsdosMagic || fs.f_type == kNtfsMagic);
    if (!ownerless) {
      errorCode = chownError;
      ok = false;
    }
  }
  // chmod() follows links and would change the target, so a link gets only its owner set, through
  // lchown(). When both steps fail, the owner's error is the one kept.
  if (!S_ISLNK(st.st_mode) && chmod(host, mode & 07777) != 0) {
    if (ok) errorCode = (u32)errno;
    ok = false;
  }
  free(host);
  // Called after a failure too, since the owner may have changed before chmod() failed.
  notifyHostChange();
  return ok;
}

T_FileAttributes* IO_Standard::getAttributes(const char* path) {
  clearError();
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return nullptr;
  struct stat st;
  T_FileAttributes* result = nullptr;
  if (lstat(host, &st) != 0)
    errorCode = (u32)errno;
  else
    result = new T_FileAttributes(st.st_mode & 07777, 0, st.st_uid, st.st_gid, 0);
  free(host);
  return result;
}

IO_File* IO_Standard::openRegularFile(const char* path, u32 openMode, const char* streamName,
                                      const char*) {
  clearError();
  // find() gives an index below the count only when the path is listed. The list holds escaped
  // paths, so the test comes before decoding, and the same file under another spelling is not
  // recognised.
  if (path != nullptr && openFiles.find(path) < openFiles.getCount()) {
    errorCode = IO_ERROR_ALREADY_OPENED;
    return nullptr;
  }
  if (streamName != nullptr) {
    errorCode = IO_ERROR_NO_STREAM;
    return nullptr;
  }
  char* host = decodeHostPath(this, path);
  if (host == nullptr) return nullptr;
  int flags;
  switch (openMode) {
    case OPEN_MODE_READ: flags = O_RDONLY; break;
    case OPEN_MODE_MODIFY:
    case OPEN_MODE_APPEND: flags = O_RDWR; break;
    case OPEN_MODE_TRUNCATE: flags = O_RDWR | O_TRUNC; break;
    case OPEN_MODE_CREATE: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    default:
      errorCode = EINVAL;
      free(host);
      return nullptr;
  }
  struct stat st;
  u64 size = 0;
  u32 blockSize = 512;
  // A missing file is acceptable only when creating. lstat() does not follow links, so a link is
  // refused below as the wrong type even if it leads to a regular file.
  if (lstat(host, &st) != 0) {
    if (openMode != OPEN_MODE_CREATE) {
      errorCode = (u32)errno;
      free(host);
      return nullptr;
    }
  } else {
    if (!S_ISREG(st.st_mode)) {
      errorCode = IO_ERROR_WRONG_TYPE;
      free(host);
      return nullptr;
    }
    // The truncating modes leave size at 0, because open() is about to empty the file.
    if (openMode <= OPEN_MODE_APPEND) size = (u64)st.st_size;
    blockSize = IO_FileStd::usableBlockSize((long)st.st_blksize);
  }
  // O_NOFOLLOW: a link put in place of the file after the check is not followed.
  int fd = open(host, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  free(host);
  if (fd < 0) {
    errorCode = (u32)errno;
    return nullptr;
  }
  IO_FileStd* file = new IO_FileStd(this, path, openMode, fd, size, blockSize);
  // Relative paths are not listed, because their meaning changes with the current directory.
  // closeFile() takes the entry out again.
  if (isAbsolutePath(path)) openFiles.add(path);
  if (openMode == OPEN_MODE_APPEND && !file->seek(size)) {
    // Closing may replace the error, so the seek's own error is saved and put back. Going through
    // closeFile() also removes the path added just above.
    u32 seekError = errorCode;
    IO_File* closing = file;
    closeFile(closing);
    errorCode = seekError;
    return nullptr;
  }
  if (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE) notifyHostChange();
  return file;
}

// Opens the link itself, not what it points to. Nothing on the host changes here: OPEN_MODE_CREATE
// and OPEN_MODE_TRUNCATE start from an empty target with created false, and the link is made by
// flush() or close().
IO_File* IO_Standard::openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                                       const char*) {
  clearError();
  if (streamName != nullptr) {
    errorCode = IO_ERROR_NO_STREAM;
    return nullptr;
  }
  if (openMode > OPEN_MODE_CREATE) {
    errorCode = EINVAL;
    return nullptr;
  }
  char* host = decodeHostPath(this, path);
  if (host == nullptr) return nullptr;
  struct stat st;
  IO_SymLinkStd* link = nullptr;
  if (isMissing(host, &st)) {
    if (openMode == OPEN_MODE_CREATE)
      link = new IO_SymLinkStd(this, host, openMode, nullptr, false);
    else
      errorCode = (u32)errno;
  } else if (!S_ISLNK(st.st_mode)) {
    errorCode = IO_ERROR_WRONG_TYPE;
  } else if (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE) {
    link = new IO_SymLinkStd(this, host, openMode, nullptr, false);
  } else {
    // The size lstat() reports is the target's length; anything else means it changed.
    size_t size = (size_t)st.st_size;
    // Bounds the allocation. A target longer than the bound fills the buffer and is then refused
    // with EIO, not cut.
    if (size > HOST_PATH_MAX * 16) size = HOST_PATH_MAX * 16;
    char* target = (char*)allocateMemory(size + 1);
    // The extra byte reveals a target that grew after lstat(): with a reported size of 5 and a
    // target now 8 long, the buffer takes 6 bytes, and 6 differs from 5. When they agree, that
    // byte holds the NUL.
    ssize_t got = readlink(host, target, size + 1);
    if (got < 0) {
      errorCode = (u32)errno;
    } else if ((size_t)got != size) {
      errorCode = EIO;
    } else {
      target[got] = 0;
      link = new IO_SymLinkStd(this, host, openMode, target, true);
      // Appending starts at the end. The link was just built from size bytes, so this position is
      // within range.
      if (openMode == OPEN_MODE_APPEND) link->seek(size);
    }
    free(target);
  }
  free(host);
  if (link && (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE)) notifyHostChange();
  return link;
}

// Edits the device number kept in the node and never opens the device. As with links, creating or
// truncating only prepares an empty object, and the node is made by flush() or close().
IO_File* IO_Standard::openDeviceFile(const char* path, u32 openMode, u32 fileType,
                                     const char* streamName, const char*) {
  clearError();
  if (streamName != nullptr) {
    errorCode = IO_ERROR_NO_STREAM;
    return nullptr;
  }
  if ((fileType != FILE_TYPE_BLOCK_DEVICE && fileType != FILE_TYPE_CHAR_DEVICE) ||
      openMode > OPEN_MODE_CREATE) {
    errorCode = EINVAL;
    return nullptr;
  }
  char* host = decodeHostPath(this, path);
  if (host == nullptr) return nullptr;
  struct stat st;
  IO_DeviceStd* device = nullptr;
  if (isMissing(host, &st)) {
    if (openMode == OPEN_MODE_CREATE)
      device = new IO_DeviceStd(this, host, openMode, fileType, false, 0);
    else
      errorCode = (u32)errno;
  } else if ((fileType == FILE_TYPE_BLOCK_DEVICE && !S_ISBLK(st.st_mode)) ||
             (fileType == FILE_TYPE_CHAR_DEVICE && !S_ISCHR(st.st_mode))) {
    errorCode = IO_ERROR_WRONG_TYPE;
  } else {
    // When keep is false, the constructor ignores st_rdev and leaves the content empty, with
    // created false so that close() will try to write it.
    bool keep = openMode != OPEN_MODE_TRUNCATE && openMode != OPEN_MODE_CREATE;
    device = new IO_DeviceStd(this, host, openMode, fileType, keep, st.st_rdev);
    if (openMode == OPEN_MODE_APPEND) device->seek(device->getSize());
  }
  free(host);
  if (device && (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE)) notifyHostChange();
  return device;
}

// Unlike links and device nodes, a FIFO or socket has no content to wait for, so it is made here
// at once. OPEN_MODE_CREATE on an existing entry of the same kind simply opens it.
IO_File* IO_Standard::openSpecialFile(const char* path, u32 openMode, u32 fileType,
                                      const char* streamName, const char*) {
  clearError();
  if (streamName != nullptr) {
    errorCode = IO_ERROR_NO_STREAM;
    return nullptr;
  }
  if ((fileType != FILE_TYPE_FIFO && fileType != FILE_TYPE_SOCKET) || openMode > OPEN_MODE_CREATE) {
    errorCode = EINVAL;
    return nullptr;
  }
  char* host = decodeHostPath(this, path);
  if (host == nullptr) return nullptr;
  struct stat st;
  IO_File* file = nullptr;
  if (!isMissing(host, &st)) {
    bool sameKind = fileType == FILE_TYPE_FIFO ? S_ISFIFO(st.st_mode) : S_ISSOCK(st.st_mode);
    if (sameKind)
      file = new IO_IPCStd(this, openMode);
    else
      errorCode = IO_ERROR_WRONG_TYPE;
  } else if (openMode != OPEN_MODE_CREATE) {
    errorCode = (u32)errno;
  } else if (fileType == FILE_TYPE_FIFO) {
    if (mkfifo(host, 0600) == 0) {
      file = new IO_IPCStd(this, openMode);
      notifyHostChange();
    } else {
      errorCode = (u32)errno;
    }
  } else {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    size_t length = strlen(host);
    // Equal length is refused too, to leave room for the NUL: sun_path has 108 bytes on Linux, so
    // the longest path is 107.
    if (length >= sizeof address.sun_path) {
      // A cut name would make a socket at another path.
      errorCode = ENAMETOOLONG;
    } else {
      address.sun_family = AF_UNIX;
      memcpy(address.sun_path, host, length);
      // Binding is what makes the entry in the directory. The entry remains after the descriptor
      // is closed, so the socket is needed only for a moment.
      int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        errorCode = (u32)errno;
      } else if (bind(fd, (struct sockaddr*)&address, (socklen_t)(2 + length + 1)) != 0) {
        // Read before close(), which may change errno.
        errorCode = (u32)errno;
        ::close(fd);
      } else {
        ::close(fd);
        file = new IO_IPCStd(this, openMode);
        notifyHostChange();
      }
    }
  }
  free(host);
  return file;
}

bool IO_Standard::closeFile(IO_File*& file) {
  // The path must be looked up while the file object still exists. Links, devices and files opened
  // by a relative path have no entry in openFiles and go straight to the base class.
  if (IO_FileStd* regular = dynamic_cast<IO_FileStd*>(file)) {
    size_t index = openFiles.find(regular->getPath());
    if (index < openFiles.getCount()) openFiles.remove(index);
  }
  return IO_Driver::closeFile(file);
}

bool IO_Standard::removeFile(const char* path) {
  clearError();
  // A trailing slash names a directory, which this call does not remove; decoding alone would keep
  // the slash and leave the answer to the kernel.
  if (endsWithSlash(path)) {
    errorCode = EINVAL;
    return false;
  }
  char* host = decodeHostPath(this, path);
  if (host == nullptr) return false;
  bool ok = unlink(host) == 0;
  if (!ok) errorCode = (u32)errno;
  free(host);
  notifyHostChange();
  return ok;
}

bool IO_Standard::removeDirectory(const char* path) {
  clearError();
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return false;
  bool ok = rmdir(host) == 0;
  if (!ok) errorCode = (u32)errno;
  free(host);
  notifyHostChange();
  return ok;
}

// A trailing slash asks for a directory as well as the given rights. access() follows links but
// lstat() does not, so a link to a directory passes the first test and fails the second with
// ENOTDIR.
bool IO_Standard::checkAccess(const char* path, u32 accessBits) {
  clearError();
  if (endsWithSlash(path)) accessBits |= ACCESS_DIRECTORY;
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return false;
  // The low three bits are handed to access() as they are, so they must match its R_OK 4, W_OK 2
  // and X_OK 1.
  bool ok = access(host, (int)(accessBits & 7)) == 0;
  if (!ok) {
    errorCode = (u32)errno;
  } else if (accessBits & ACCESS_DIRECTORY) {
    struct stat st;
    if (lstat(host, &st) != 0) {
      errorCode = (u32)errno;
      ok = false;
    } else if (!S_ISDIR(st.st_mode)) {
      errorCode = ENOTDIR;
      ok = false;
    }
  }
  free(host);
  return ok;
}

bool IO_Standard::getFileType(const char* path, u32& fileType) {
  clearError();
  bool hadSlash = false;
  char* host = decodeStripped(this, path, &hadSlash);
  if (host == nullptr) return false;
  struct stat st;
  bool ok = lstat(host, &st) == 0;
  if (!ok) {
    errorCode = (u32)errno;
  } else {
    fileType = hostFileType(st.st_mode);
    // "name/" is valid only for a directory. fileType is already set at this point, even though
    // the call returns false.
    if (hadSlash && fileType != FILE_TYPE_DIRECTORY) {
      errorCode = ENOTDIR;
      ok = false;
    }
  }
  free(host);
  return ok;
}

bool IO_Standard::makeDirectory(const char* path, const char*) {
  clearError();
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return false;
  // Only the owner gets rights, and the umask can reduce them further.
  bool ok = mkdir(host, 0700) == 0;
  if (!ok) errorCode = (u32)errno;
  free(host);
  notifyHostChange();
  return ok;
}

IO_Dir* IO_Standard::openDirectory(const char* path) {
  clearError();
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return nullptr;
  struct stat st;
  IO_Dir* directory = nullptr;
  // lstat() makes a link to a directory fail with ENOTDIR; changeDirectory() keeps to the same
  // rule.
  if (lstat(host, &st) != 0)
    errorCode = (u32)errno;
  else if (!S_ISDIR(st.st_mode))
    errorCode = ENOTDIR;
  else
    directory = new IO_DirStd(this, host);
  free(host);
  return directory;
}

bool IO_Standard::changeDirectory(const char* path) {
  clearError();
  char* host = decodeStripped(this, path, nullptr);
  if (host == nullptr) return false;
  struct stat st;
  bool ok = false;
  if (lstat(host, &st) != 0)
    errorCode = (u32)errno;
  else if (!S_ISDIR(st.st_mode))
    errorCode = ENOTDIR;
  else if (chdir(host) != 0)
    errorCode = (u32)errno;
  else
    ok = true;
  free(host);
  return ok;
}

char* IO_Standard::getCurrentDirectory() {
  size_t size = 4096;
  char* buffer = nullptr;
  // The buffer doubles from 4096 to 65536 bytes over five attempts. An error other than ERANGE, or
  // a fifth failure, gives "/" so that the caller still gets a string to free.
  for (int attempt = 0; attempt < 5; attempt++) {
    buffer = (char*)reallocateMemory(buffer, size);
    if (getcwd(buffer, size) != nullptr) break;
    if (errno != ERANGE || attempt == 4) {
      free(buffer);
      return checkedStrdup("/");
    }
    size *= 2;
  }
  char* canonical = canonicalPath(buffer);
  free(buffer);
  char* escaped = escapeHostPath(canonical);
  free(canonical);
  return escaped;
}

bool IO_Standard::isAbsolutePath(const char* path) { return path != nullptr && path[0] == '/'; }

bool IO_Standard::flush() {
  clearError();
  // A null stream flushes every open output stream of the process; sync() then asks the kernel to
  // write out its own buffers. sync() returns no result, so only fflush() decides the answer.
  bool ok = fflush(nullptr) == 0;
  if (!ok) errorCode = (u32)errno;
  sync();
  notifyHostChange();
  return ok;
}

namespace {

// Shared by the space and type queries. On failure the driver's error is set and fs must not be
// read; those callers then return 0, which only the error code tells apart from a real 0.
bool statfsOf(IO_Driver* driver, const char* path, struct statfs* fs) {
  char* host = decodeHostPath(driver, path);
  if (host == nullptr) return false;
  bool ok = statfs(host, fs) == 0;
  if (!ok) driver->setError((u32)errno);
  free(host);
  return ok;
}

}  // namespace

u64 IO_Standard::getFreeSpace(const char* path) {
  clearError();
  struct statfs fs;
  if (!statfsOf(this, path, &fs)) return 0;
  // f_bavail counts the blocks open to ordinary users, without those reserved for root. Both
  // factors are widened first so that the product is computed in 64 bits: 4096 * 1000 gives
  // 4096000.
  return (u64)fs.f_bsize * (u64)fs.f_bavail;
}

u64 IO_Standard::getTotalSpace(const char* path) {
  clearError();
  struct statfs fs;
  if (!statfsOf(this, path, &fs)) return 0;
  return (u64)fs.f_bsize * (u64)fs.f_blocks;
}

u64 IO_Standard::getClusterSize(const char* path) {
  clearError();
  struct statfs fs;
  if (!statfsOf(this, path, &fs)) return 0;
  return (u64)fs.f_bsize;
}

char* IO_Standard::getVolumeLabel(const char*) {
  clearError();
  errorCode = ENOSYS;
  return nullptr;
}

const char* IO_Standard::errorText() { return IO_Driver::errorText(); }

// Also resets errno, so that a value left by an earlier call is not taken for the error of the
// operation now starting.
void IO_Standard::clearError() {
  IO_Driver::clearError();
  errno = 0;
}

u32 IO_Standard::getType(const char* path) {
  clearError();
  struct statfs fs;
  if (!statfsOf(this, path, &fs)) return 0;
  // One magic number covers all FAT widths, so the cluster count decides, which Linux reports as
  // f_blocks: 4084 is still FAT12, 4085 is FAT16, and 65525 is the first FAT32. A count of 0 or
  // one above the FAT32 range gives 0.
  if (fs.f_type == kMsdosMagic) {
    u64 clusters = (u64)fs.f_blocks;
    if (clusters >= 1 && clusters <= 4084) return FS_TYPE_FAT12;
    if (clusters >= 4085 && clusters <= 65524) return FS_TYPE_FAT16;
    if (clusters >= 65525 && clusters < 65525 + 0x0FFF0000ull - 1) return FS_TYPE_FAT32;
    return 0;
  }
  if (fs.f_type == kNtfsMagic) return FS_TYPE_NTFS;
  // ext3 and ext4 use the same magic number, so they are reported as FS_TYPE_EXT2 too.
  if (fs.f_type == kExt2Magic) return FS_TYPE_EXT2;
  return 0;
}

// --- helpers of the path layer -----------------------------------------------------------

StringArray IO_Standard::listRoots() {
  StringArray points = mountPoints();
  StringArray roots;
  // Makes sure the root is offered even when the mount list lacks it; find() gives the count or
  // more for an absent entry.
  if (points.find("/") >= points.getCount()) roots.add("/");
  for (size_t i = 0; i < points.getCount(); i++) {
    char* escaped = escapeHostPath(points[i]);
    roots.add(escaped);
    free(escaped);
  }
  return roots;
}

// A path that cannot be decoded or resolved comes back as a plain copy, so null is returned only
// for null input. The caller frees the result in each case.
char* IO_Standard::canonicalHostPath(const char* path) {
  if (path == nullptr) return nullptr;
  char* host = decodeHostPath(nullptr, path);
  if (host == nullptr) return checkedStrdup(path);
  char* canonical = canonicalPath(host);
  free(host);
  if (canonical == nullptr) return checkedStrdup(path);
  char* escaped = escapeHostPath(canonical);
  free(canonical);
  return escaped;
}

// Gives the escaped name of the device mounted at the path, for the caller to free. Null covers
// both an undecodable path and one without a device; no driver is involved, so no driver error is
// set.
char* IO_Standard::deviceOfPath(const char* path) {
  char* host = decodeHostPath(nullptr, path);
  if (host == nullptr) return nullptr;
  char* device = mountedDeviceOf(host);
  free(host);
  if (device == nullptr) return nullptr;
  char* escaped = escapeHostPath(device);
  free(device);
  return escaped;
}

// True means the path lies on a block device; whether it is removable is a separate answer, false
// unless a test below proves it. Being static, it leaves failures in errno.
bool IO_Standard::getHostDriveKind(const char* path, bool* removable) {
  if (removable) *removable = false;
  char* host = decodeHostPath(nullptr, path);
  if (host == nullptr) return false;
  char* device = mountedDeviceOf(host);
  if (device == nullptr) {
    free(host);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (lstat(device, &st) != 0) {
    // errno from lstat
  } else if (!S_ISBLK(st.st_mode)) {
    errno = ENODEV;
  } else {
    bool isRemovable = false;
    struct statfs fs;
    // The cheap tests come first, and the device is opened only if neither the major number nor
    // the filesystem settles the matter.
    if (major(st.st_rdev) == 2) {
      isRemovable = true;
    } else if (statfs(host, &fs) == 0 && fs.f_type == kIso9660Magic) {
      isRemovable = true;
    } else {
      // O_NONBLOCK lets a CD-ROM drive be opened without a disc in it.
      int fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        // Only a CD-ROM driver answers this request with a capability mask; for other devices it
        // fails with a negative result.
        isRemovable = ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
        ::close(fd);
      }
    }
    if (removable) *removable = isRemovable;
    // A failed probe above may have left an error that says nothing about the result.
    errno = 0;
    ok = true;
  }
  free(device);
  free(host);
  return ok;
}
