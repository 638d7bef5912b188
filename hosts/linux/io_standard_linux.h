// The Linux classes behind the host driver: an open regular file, the three kinds of file
// that only a Unix directory holds (symbolic links, device nodes, FIFOs and sockets, whose
// "content" is what describes them), a directory and its listing, and the helpers that
// turn escaped paths into host paths.
#ifndef QV_HOSTS_LINUX_IO_STANDARD_LINUX_H
#define QV_HOSTS_LINUX_IO_STANDARD_LINUX_H

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/types.h"
#include "hosts/hostfs.h"
#include "support/io_driver.h"

// Longest host path the driver accepts, in decoded bytes.
#define HOST_PATH_MAX 4096

// New heap text: the escaped path decoded to host bytes, or null with the driver's error
// set (0x1000A a character above 255, 0x10008 a separator inside a name, 0x1000B an empty
// or overlong path). driver may be null.
char* decodeHostPath(IO_Driver* driver, const char* escaped);
// Removes trailing '/' but keeps at least one character; true when any was removed.
bool stripTrailingSlashes(char* path);
// New heap text: host bytes in the escaped form, separators kept.
char* escapeHostPath(const char* path);
// File type of an lstat() mode (FILE_TYPE_*).
u32 hostFileType(mode_t mode);
// New entry for an lstat() result and the escaped name.
IO_DirEntry* makeHostEntry(const struct stat& st, const char* escapedName);
// Tells the path layer that the host filesystem changed.
void notifyHostChange();

class IO_FileStd : public IO_File {
 public:
  IO_FileStd(IO_Driver* driver, const char* escapedPath, u32 openMode, int descriptor, u64 size,
             u32 blockSize);
  ~IO_FileStd() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;
  u64 getPosition() override;
  bool close() override;
  // An open-file lock over the whole file: it goes with the descriptor's close.
  bool lockForWriting() override;

  const char* getPath() const { return path; }

  // st_blksize as transfers use it: 32768 for the "unknown" 0x7FFFFFFF, 512 for 0 or a
  // value that is not a multiple of 512.
  static u32 usableBlockSize(long reported);

 private:
  // The two-step transfer: up to the next block boundary, then the rest in one go.
  size_t transfer(bool writing, u8* buffer, size_t size);

  u64 position;
  // The largest size this file has seen (at the open, in a write, from the kernel): a seek
  // up to it needs no call.
  u64 knownSize;
  char* path;
  int descriptor;
  u32 blockSize;
};

// Shared by the link and device-node objects: a path and whether the host entry is
// already what the object describes.
class IO_NodeStd : public IO_File {
 public:
  IO_NodeStd(IO_Driver* driver, const char* decodedPath, u32 openMode, bool created);
  ~IO_NodeStd() override;

  u64 getPosition() override;
  // Re-creates the host entry unless it already is what the object describes.
  bool close() override;

 protected:
  // Makes the new entry under a temporary name beside the path and renames it over the
  // path, so that a failure leaves the old entry as it was (false, the driver's error set
  // from errno). Either way the path layer hears that the host changed.
  bool replaceEntry(bool (*make)(const char* tempPath, const void* context), const void* context);
  // startOperation, then false with IO_ERROR_OPEN_MODE unless the open mode is from
  // `lowestMode` to OPEN_MODE_CREATE.
  bool startChange(u32 lowestMode);

  u64 position;
  char* path;  // host bytes
  bool created;

 private:
  // The temporary entry and the rename; false with errno.
  bool makeInPlace(bool (*make)(const char* tempPath, const void* context), const void* context);
};

class IO_DeviceStd : public IO_NodeStd {
 public:
  // type FILE_TYPE_BLOCK_DEVICE or FILE_TYPE_CHAR_DEVICE; dev is used when `exists`.
  IO_DeviceStd(IO_Driver* driver, const char* decodedPath, u32 openMode, u32 type, bool exists,
               dev_t dev);
  ~IO_DeviceStd() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;

 private:
  u32 fileType;
  u64 contentSize;
  u8 content[12];
};

class IO_SymLinkStd : public IO_NodeStd {
 public:
  // target: the link's current target (copied), or null for an empty one.
  IO_SymLinkStd(IO_Driver* driver, const char* decodedPath, u32 openMode, const char* target,
                bool created);
  ~IO_SymLinkStd() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;

 private:
  size_t copyIn(const u8* data, size_t size);
  char* target;
  u64 length;
};

class IO_IPCStd : public IO_File {
 public:
  IO_IPCStd(IO_Driver* driver, u32 openMode);

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;
  u64 getPosition() override;
  bool close() override;
};

class IO_DirStd : public IO_Dir {
 public:
  IO_DirStd(IO_Driver* driver, const char* decodedPath);
  ~IO_DirStd() override;

  IO_DirIterator* createIterator() override;
  bool flush() override;
  IO_DirEntry* findEntry(const char* name) override;
  bool close() override;

  const char* getPath() const { return path; }

 private:
  char* path;  // host bytes
};

class IO_DirIteratorStd : public IO_DirIterator {
 public:
  IO_DirIteratorStd(IO_DirStd* directory);
  ~IO_DirIteratorStd() override;
  IO_DirEntry* next() override;

 private:
  IO_DirStd* directory;
  DIR* stream;
  int openError;
};

#endif
