// The one interface through which the program sees every filesystem: the host's own files
// and the FAT, NTFS and ext2 volumes it reads from supports. A driver (IO_Driver) opens
// files (IO_File) and directories (IO_Dir); directories hand out iterators
// (IO_DirIterator) that produce entries (IO_DirEntry). Failures leave a 32-bit code in the
// driver (files and directories report through theirs) and errorText turns it into words.
#ifndef QV_SUPPORT_IO_DRIVER_H
#define QV_SUPPORT_IO_DRIVER_H

#include <stddef.h>

#include "foundation/types.h"

class IO_File;
class IO_Dir;
class IO_DirIterator;
class IO_DirEntry;
class Support_Bloc;

// Filesystem types; the same numbers index the type table of DriverManager.
enum {
  FS_TYPE_HOST = 0,
  FS_TYPE_FAT12 = 1,
  FS_TYPE_FAT16 = 2,
  FS_TYPE_FAT32 = 3,
  FS_TYPE_NTFS = 4,
  FS_TYPE_EXT2 = 5,
  FS_TYPE_COUNT = 6
};

// Capability bits of IO_Driver::getCapabilities.
enum {
  IO_CAP_READ = 0x001,             // open mode 0
  IO_CAP_MODIFY = 0x002,           // open mode 1
  IO_CAP_WRITE = 0x004,            // open modes 2 and 3, attribute changes, write access
  IO_CAP_CREATE = 0x008,           // open mode 4
  IO_CAP_REMOVE = 0x010,           // files and directories can be removed
  IO_CAP_MAKE_DIRECTORY = 0x020,   // directories can be made
  IO_CAP_ALL_FEATURES = 0x040,     // every feature of the volume is understood
  IO_CAP_ON_DISK = 0x080,          // reads an on-disk filesystem (never the host driver)
  IO_CAP_CASE_INSENSITIVE = 0x100, // names compared without regard to case
  IO_CAP_SHORT_ALIASES = 0x200,    // 8.3 alias entries beside long-name entries
  IO_CAP_STREAMS = 0x400,          // named data streams
  IO_CAP_DISK_DRIVER = 0x800       // set by every on-disk driver
};

// Open modes of files. Modes 1 to 4 write.
enum {
  OPEN_MODE_READ = 0,      // read only
  OPEN_MODE_MODIFY = 1,    // read and change existing bytes in place
  OPEN_MODE_APPEND = 2,    // positioned at the end
  OPEN_MODE_TRUNCATE = 3,  // emptied when opened
  OPEN_MODE_CREATE = 4     // a new file (an existing one is emptied)
};

// Access bits of IO_Driver::checkAccess.
enum {
  ACCESS_EXECUTE = 1,
  ACCESS_WRITE = 2,
  ACCESS_READ = 4,
  ACCESS_DIRECTORY = 8  // the path must name a directory
};

// File types (IO_DirEntry::T_FileType).
enum {
  FILE_TYPE_REGULAR = 0,
  FILE_TYPE_DIRECTORY = 1,
  FILE_TYPE_SYMLINK = 2,
  FILE_TYPE_BLOCK_DEVICE = 3,
  FILE_TYPE_CHAR_DEVICE = 4,
  FILE_TYPE_FIFO = 5,
  FILE_TYPE_SOCKET = 6,
  FILE_TYPE_UNKNOWN = 7
};

// Error codes besides the C library's errno values. 0x20000 on-disk driver base
// (driver.h), 0x30000 FAT, 0x40000 NTFS, 0x50000 ext2/3/4.
enum : u32 {
  IO_ERROR_NONE = 0,
  IO_ERROR_UNKNOWN = 0xFFFFFFFFu,
  IO_ERROR_OPEN_MODE = 0x10000,
  IO_ERROR_SEEK_PAST_END = 0x10001,
  IO_ERROR_READ_PAST_END = 0x10002,
  IO_ERROR_WRITE_PAST_END = 0x10003,
  IO_ERROR_MODIFY_PAST_END = 0x10004,
  IO_ERROR_WRONG_TYPE = 0x10005,
  IO_ERROR_TYPE_NOT_SUPPORTED = 0x10006,
  IO_ERROR_NO_STREAM = 0x10007,
  IO_ERROR_INVALID_NAME = 0x10008,
  IO_ERROR_NO_SHORT_NAME = 0x10009,
  IO_ERROR_UNICODE_NAME = 0x1000A,
  IO_ERROR_NAME_LENGTH = 0x1000B,
  IO_ERROR_ALREADY_OPENED = 0x1000C
};

// The attribute record copied between drivers (24 bytes, copied by value). Without Unix
// attributes only the write bits 0o222 of the mode and the three DOS bytes carry meaning.
struct T_FileAttributes {
  u32 mode;  // Unix permission bits (0o7777); the ext2 driver may add high bits
  u8 hidden;
  u8 system;
  u8 archive;
  u8 hasUnixAttributes;
  u32 inodeFlags;  // ext2 inode flags
  u32 uid;
  u32 gid;
  u32 author;  // ext2 author field (volumes made by the Hurd)

  // All zero.
  T_FileAttributes();
  // With Unix attributes; the DOS bytes are 0.
  T_FileAttributes(u32 mode, u32 inodeFlags, u32 uid, u32 gid, u32 author);

  // Mode 0o444 (read-only) or 0o644; the DOS bytes stored; every Unix field 0.
  void setDos(bool readOnly, bool hidden, bool system, bool archive);
  void copy(const T_FileAttributes& other);
  // With Unix attributes all five are copied out. Without, only *mode loses 0o222 when
  // the record's owner-write bit is clear; the others are left as they are. Any pointer
  // may be null.
  void getUnix(u32* mode, u32* inodeFlags, u32* uid, u32* gid, u32* author) const;
  // Read-only means the owner-write bit 0o200 is clear. Any pointer may be null.
  void getDos(bool* readOnly, bool* hidden, bool* system, bool* archive) const;
  // Read-only clears 0o222, otherwise 0o200 is set; the DOS bytes are replaced; the Unix
  // flag and the ids stay.
  void updateDos(bool readOnly, bool hidden, bool system, bool archive);
  // The mode part of updateDos alone.
  void setReadOnly(bool readOnly);
};

// Optional creation parameters of a driver creator (DriverManager); drivers derive theirs.
class IO_DriverCreateParam {
 public:
  IO_DriverCreateParam() {}
  virtual ~IO_DriverCreateParam() {}
};

class IO_Driver {
 public:
  // Clears the error code and enters the driver in DriverManager's list with one
  // reference; from then on DriverManager::release deletes it.
  IO_Driver(u32 filesystemType, bool longNames);

  // --- virtual operations, in slot order ---
  virtual IO_Driver* acquire();
  // True when the driver was deleted.
  virtual bool release();
  virtual bool hasUnicodeNames();
  virtual void setLongNames(bool longNames);
  virtual u32 getCapabilities() = 0;
  virtual const char* lineEnd() = 0;
  virtual bool setAttributes(const char* path, const T_FileAttributes& attributes);
  // New record owned by the caller, or null.
  virtual T_FileAttributes* getAttributes(const char* path);
  // shortName: the 8.3 alias asked for a created file, or null.
  virtual IO_File* openRegularFile(const char* path, u32 openMode, const char* streamName,
                                   const char* shortName);
  virtual IO_File* openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                                    const char* shortName);
  virtual IO_File* openDeviceFile(const char* path, u32 openMode, u32 fileType,
                                  const char* streamName, const char* shortName);
  virtual IO_File* openSpecialFile(const char* path, u32 openMode, u32 fileType,
                                   const char* streamName, const char* shortName);
  // Every argument any caller passes: the attributes (or null) are for drivers that apply
  // them to a created file; the base dispatches on the type and ignores them.
  virtual IO_File* openFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                            const char* shortName, const T_FileAttributes* attributes);
  // Closes and deletes the file; the caller's pointer is null afterwards.
  virtual bool closeFile(IO_File*& file);
  virtual bool removeFile(const char* path);
  virtual bool removeDirectory(const char* path);
  virtual bool checkAccess(const char* path, u32 accessBits) = 0;
  virtual bool getFileType(const char* path, u32& fileType) = 0;
  virtual bool makeDirectory(const char* path, const char* shortName) = 0;
  virtual IO_Dir* openDirectory(const char* path) = 0;
  virtual bool closeDirectory(IO_Dir*& directory);
  virtual bool changeDirectory(const char* path) = 0;
  // New heap text.
  virtual char* getCurrentDirectory() = 0;
  virtual bool isAbsolutePath(const char* path) = 0;
  // Writes back every pending change.
  virtual bool flush();
  virtual u64 getFreeSpace(const char* path);
  virtual u64 getTotalSpace(const char* path) = 0;
  virtual u64 getClusterSize(const char* path) = 0;
  // New heap text or null.
  virtual char* getVolumeLabel(const char* path);
  // Static text of the current code.
  virtual const char* errorText();
  virtual void clearError();
  // Filesystem type of the volume that holds the path (the stored type here).
  virtual u32 getType(const char* path);
  virtual ~IO_Driver();

  // The support an on-disk driver works on; null for drivers that have none.
  virtual Support_Bloc* getSupport() const;

  // --- helpers ---
  // New text: the name when absolute, else joined to the current directory; null for a
  // null name; EINVAL and null when the current directory is null or empty.
  char* fullPath(const char* name);
  // The given code unless it is 0 or 0xFFFFFFFF; then the current code when not 0; else
  // the given code. Keeps the code of the first failing step of a multi-step operation.
  u32 effectiveError(u32 code) const;
  // New text: the format (one "%s") with errorText(); null when there is no error.
  char* formatError(const char* format);
  // formatErrorMessage with errorText(), or "unknown error code" without an error.
  char* errorMessage(const char* format, const char* fileName, bool newLine, u32 width);

  u32 getError() const { return errorCode; }
  void setError(u32 code) { errorCode = code; }
  u32 getStoredType() const { return filesystemType; }
  bool getLongNames() const { return longNames != 0; }

  IO_Driver(const IO_Driver&) = delete;
  IO_Driver& operator=(const IO_Driver&) = delete;

 protected:
  u32 errorCode;
  u32 filesystemType;
  u8 longNames;
};

class IO_File {
 public:
  IO_File(IO_Driver* driver, u32 openMode);

  // --- virtual operations, in slot order ---
  virtual size_t read(void* buffer, size_t size) = 0;
  // Changes existing bytes in place; never grows the file.
  virtual size_t modify(const void* buffer, size_t size) = 0;
  // Writes at the position, growing the file.
  virtual size_t write(const void* buffer, size_t size) = 0;
  virtual bool seek(u64 position) = 0;
  virtual bool flush() = 0;
  // Cuts the file to length 0.
  virtual bool truncate() = 0;
  virtual u64 getSize() = 0;
  virtual u64 getPosition() = 0;
  virtual u64 getStreamCount();
  // New heap text; null for the unnamed stream.
  virtual char* getStreamName(u64 index);
  virtual u64 getStreamSize(u64 index);
  // Run by the open operations right after the object is made: selects the stream and
  // positions or empties the file for its open mode.
  virtual bool openStream(const char* streamName);
  virtual ~IO_File();
  virtual bool close() = 0;
  // Locks the whole file exclusively against other programs while it stays open (a file
  // open for writing is written by this program alone). True when held, and for a file
  // that has nothing to lock (one inside a volume this program mounted).
  virtual bool lockForWriting();

  // Sum of every stream's size, saturating at 2^64 - 1.
  u64 getTotalStreamSize();

  IO_Driver* getDriver() const { return driver; }
  u32 getOpenMode() const { return openMode; }
  bool isClosed() const { return closed != 0; }

  IO_File(const IO_File&) = delete;
  IO_File& operator=(const IO_File&) = delete;

 protected:
  // Clears the driver's error before an operation; false with IO_ERROR_OPEN_MODE once the
  // object is closed.
  bool startOperation();

  IO_Driver* driver;  // not owned
  u32 openMode;
  u8 closed;
};

class IO_Dir {
 public:
  explicit IO_Dir(IO_Driver* driver);

  // --- virtual operations, in slot order ---
  virtual IO_DirIterator* createIterator() = 0;
  virtual bool flush() = 0;
  // New entry owned by the caller, or null.
  virtual IO_DirEntry* findEntry(const char* name) = 0;
  // New 8.3 alias text, or null.
  virtual char* getShortName(IO_DirEntry* entry);
  virtual u64 getId();
  virtual ~IO_Dir();
  virtual bool close() = 0;
  // Whether briefEntry answers: the directory knows its entries' identifiers and types
  // without reading the entries' files.
  virtual bool hasBriefEntries();
  // The entry at `position` by its identifier, type and name alone (the name stays the
  // directory's, valid until the directory changes); `position` then names the next one.
  // False past the last entry, or at once without brief entries (an iterator then lists
  // them).
  virtual bool briefEntry(u64& position, u64* id, u32* type, const char** name);
  // Whether the directory holds a directory besides "." and "..". The search stops at the
  // first one; this answer lists the entries (by their brief form when there is one).
  virtual bool holdsSubdirectory();

  IO_Driver* getDriver() const { return driver; }

  IO_Dir(const IO_Dir&) = delete;
  IO_Dir& operator=(const IO_Dir&) = delete;

 protected:
  IO_Driver* driver;  // not owned
};

class IO_DirIterator {
 public:
  IO_DirIterator() {}
  virtual ~IO_DirIterator();
  // New entry owned by the caller; null at the end.
  virtual IO_DirEntry* next() = 0;

  IO_DirIterator(const IO_DirIterator&) = delete;
  IO_DirIterator& operator=(const IO_DirIterator&) = delete;
};

class IO_DirEntry {
 public:
  typedef u32 T_FileType;

  // The name is duplicated when not null; the attributes are copied.
  IO_DirEntry(u64 id, u64 size, u64 modificationTime, T_FileType type,
              const T_FileAttributes& attributes, const char* name, bool longName);
  virtual ~IO_DirEntry();
  // New entry with every field copied and the name duplicated.
  virtual IO_DirEntry* clone() const;
  // The id drivers key their open-file tables by: the object id here; derived entries may
  // answer another (the FAT entry answers its place in its directory).
  virtual u64 getId() const;

  u64 id;    // what the driver opens the object by (first cluster, inode, MFT record)
  u64 size;  // bytes
  char* name;  // owned, may be null
  u64 modificationTime;  // seconds since 1970-01-01 UTC
  T_FileType type;
  T_FileAttributes attributes;
  u8 longName;  // the name is not a valid 8.3 short name

 protected:
  // For derived clones: every field copied, the name duplicated.
  IO_DirEntry(const IO_DirEntry& other);

 private:
  IO_DirEntry& operator=(const IO_DirEntry&) = delete;
};

// New text: the format (one "%s") printed with the text, or with "unknown error code" when
// the text is null.
char* formatMessageWithText(const char* format, const char* text);

// New text: the format's first "%s" receives the file name (after a blank or a line break,
// shortened around "..." to fit `width` when that is not 0), the second the error text
// (after a blank or a line break). Null or empty parts print as nothing.
char* formatErrorMessage(const char* format, const char* errorText, const char* fileName,
                         bool newLine, u32 width);

// The static text of a code of the errno and file-layer families, 0 and -1; null for any
// other code (IO_Driver::errorText then asks the C library).
const char* ioErrorText(u32 code);

#endif
