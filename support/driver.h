// The common base of the on-disk drivers (FAT, NTFS, ext2): an IO_Driver on one support
// that holds everything that does not depend on the on-disk format. It walks paths by
// asking directories for entries, opens and creates files through two format steps (open a
// directory by id, make a file object for an entry), keeps each file and directory open at
// most once, marks the volume dirty before the first change and clean after a complete
// flush, and turns an interrupted update into an inconsistent driver that only reads.
//
// Companions: Fichier_Driver and Fichier_Generique (a file whose data is a BlockList, with
// the generic read and in-place change), Repertoire_Driver (a directory with its open
// iterators) and DirIteratorDriver (an iterator that stays correct while entries are
// inserted, removed or moved under it).
#ifndef QV_SUPPORT_DRIVER_H
#define QV_SUPPORT_DRIVER_H

#include "foundation/arrays.h"
#include "foundation/names.h"
#include "foundation/types.h"
#include "support/blocklist.h"
#include "support/io_driver.h"

class AlignedBuffer;
class Support_Bloc;

// Paths inside a driver use the build's path separator: absolute paths start with it.
constexpr char driverPathSeparator = pathSeparator;
class Repertoire_Driver;
class DirIteratorDriver;

// Error codes of the on-disk driver base.
enum : u32 {
  DRIVER_ERROR_READ = 0x20000,                   // "bad sector on read"
  DRIVER_ERROR_WRITE = 0x20001,                  // "bad sector on write"
  DRIVER_ERROR_READ_INCOMPLETE = 0x20002,        // "file read does not complete"
  DRIVER_ERROR_MODIFY_INCOMPLETE = 0x20003,      // "file modification does not complete"
  DRIVER_ERROR_WRITE_INCOMPLETE = 0x20004,       // "file write does not complete"
  DRIVER_ERROR_SPARSE_NOT_ZERO = 0x20005,        // data other than zeros aimed at a hole
  DRIVER_ERROR_SPARSE_DIRECTORY = 0x20006,       // "directory with sparse content"
  DRIVER_ERROR_UNINITIALIZED_DIRECTORY = 0x20007,
  DRIVER_ERROR_SECTOR_SIZE = 0x20008,            // "invalid sector size"
  DRIVER_ERROR_READ_ONLY = 0x20009               // "driver is in read-only mode"
};

// Takes the entries of a directory one by one, in the directory's order: its identifier,
// type and (escaped) name; false stops the walk.
class DirectoryVisitor {
 public:
  virtual ~DirectoryVisitor() {}
  virtual bool visitEntry(u64 id, u32 type, const char* name) = 0;
};

class Driver : public IO_Driver {
 public:
  struct T_OpenedFile {
    u64 entryId;
    IO_File* file;
  };
  struct T_OpenedDir {
    u64 directoryId;
    u32 referenceCount;
    Repertoire_Driver* directory;
  };

  // Acquires the support: for reading unless read-only, else only to keep it alive.
  Driver(u32 filesystemType, Support_Bloc* support, bool readOnly);
  // Deletes files and directories never closed (without flushing them) and gives the
  // support back.
  ~Driver() override;

  // --- IO_Driver slots ---
  IO_Driver* acquire() override;
  bool release() override;
  const char* lineEnd() override;
  bool setAttributes(const char* path, const T_FileAttributes& attributes) override;
  T_FileAttributes* getAttributes(const char* path) override;
  IO_File* openRegularFile(const char* path, u32 openMode, const char* streamName,
                           const char* shortName) override;
  IO_File* openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                            const char* shortName) override;
  IO_File* openDeviceFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                          const char* shortName) override;
  IO_File* openSpecialFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                           const char* shortName) override;
  IO_File* openFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                    const char* shortName, const T_FileAttributes* attributes) override;
  bool closeFile(IO_File*& file) override;
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool checkAccess(const char* path, u32 accessBits) override;
  bool getFileType(const char* path, u32& fileType) override;
  bool makeDirectory(const char* path, const char* shortName) override;
  IO_Dir* openDirectory(const char* path) override;
  bool closeDirectory(IO_Dir*& directory) override;
  bool changeDirectory(const char* path) override;
  char* getCurrentDirectory() override;
  bool isAbsolutePath(const char* path) override;
  bool flush() override;
  u64 getTotalSpace(const char* path) override;
  u64 getClusterSize(const char* path) override;
  const char* errorText() override;
  Support_Bloc* getSupport() const override { return support; }

  // --- slots of the on-disk drivers ---
  virtual bool closeFileObject(IO_File*& file);
  // A file or a directory is open.
  virtual bool hasOpenObjects();
  virtual bool closeDirectoryObject(IO_Dir*& directory);
  // A new file object for an entry, registered in the open-file table; an entry id
  // already there gives IO_ERROR_ALREADY_OPENED.
  virtual IO_File* createFileObject(u64 objectId, u64 size, u32 openMode, u64 entryId,
                                    u32 fileType) = 0;
  // The open directory of that id with one more reference, or a new one registered with
  // count 1.
  virtual Repertoire_Driver* openDirectoryById(u64 id) = 0;
  // Hands every entry of the directory to the visitor, without keeping the directory open;
  // false (the error set, nothing handed) when it cannot be read. The base opens it; a
  // driver may read its records straight, as a search through every directory wants.
  virtual bool visitDirectoryById(u64 id, DirectoryVisitor* visitor);
  virtual u64 rootDirectoryId() = 0;
  virtual bool readBlocks(u64 firstBlock, u32 count, void* buffer) = 0;
  virtual bool writeBlocks(u64 firstBlock, u32 count, const void* buffer) = 0;
  virtual u32 blockSize() = 0;
  virtual u64 blockCount() = 0;
  // Blocks obtained from *firstBlock on (the driver may move it to where they start).
  virtual u32 allocateBlocks(u64& firstBlock, u32 count, u32 mode) = 0;
  virtual bool freeBlocks(u64 firstBlock, u32 count) = 0;
  virtual bool clearBadBlocks() = 0;
  // New buffer with the boot record, or null.
  virtual void* readBootSector();
  virtual bool writeBootSector(const void* buffer, bool alsoBackup);
  // Writes the on-disk mark that the volume is being modified (or clears it).
  virtual bool setVolumeDirty(bool dirty) = 0;
  // Sectors of the support were written (by anyone, this driver included): what the
  // driver caches of them is no longer the disk's. Nothing to drop here.
  virtual void sectorsChanged(u64 firstSector, u64 count);
  // Why the volume is not written, as an error code whose text says so, or 0 when the
  // driver knows no such reason. Refused changes carry it in place of their own code.
  virtual u32 writeRefusalReason();

  // --- dirty and inconsistent marks ---
  // Writes the mark that the volume is being changed before its first change. False (error
  // DRIVER_ERROR_WRITE) when the mark is not on disk: the change must then write nothing.
  bool markDirty();
  // Writes the clean mark after a whole flush. False, with the error that made it so, when
  // the volume must stay marked as being changed because an update failed, was interrupted
  // or is still in progress; true when it is clean, or was found dirty at mount.
  bool clearDirty();
  // An update failed or was interrupted; `reason` (or the current error, or
  // DRIVER_ERROR_WRITE) is what every later flush answers.
  void markInconsistent(u32 reason = 0);
  // The mark that the volume is being changed could not be written: every write is refused.
  void dirtyMarkNotWritten();
  // False (error kept from the failed mark) once the dirty mark could not be written.
  bool writesAllowed();
  u32 getFailureCode() const { return failureCode; }
  bool dirtyMarkMissing() const { return dirtyMarkFailed != 0; }
  bool isDirty() const { return dirty != 0; }
  bool isInconsistent() const { return inconsistent != 0; }
  bool isReadOnly() const { return readOnly != 0; }
  void raiseUpdate() { updateCounter++; }
  void lowerUpdate() {
    if (updateCounter > 0) updateCounter--;
  }
  u32 getUpdateCounter() const { return updateCounter; }

  // --- open-object tables ---
  IO_File* findOpenedFile(u64 entryId) const;
  void addOpenedFile(u64 entryId, IO_File* file);
  Repertoire_Driver* findOpenedDir(u64 directoryId, bool addReference);
  void addOpenedDir(u64 directoryId, Repertoire_Driver* directory);
  size_t openedFileCount() const { return openedFiles.getCount(); }
  size_t openedDirCount() const { return openedDirs.getCount(); }

  // --- paths ---
  // The directory that holds the path's last component, open (the caller closes it), or
  // null. Any output pointer may be null; the parent text and the last component are new
  // heap texts owned by the caller, left null when the call fails.
  Repertoire_Driver* openParentDirectory(const char* path, char** parentPath, char** last,
                                         bool* trailingSeparator);
  // The subdirectory `name` of an open directory, open, or null.
  Repertoire_Driver* openSubDirectory(Repertoire_Driver* directory, const char* name);
  u64 getCurrentDirectoryId() const { return currentDirectoryId; }
  void setCurrentDirectoryId(u64 id) {
    currentDirectoryId = id;
    pathIdsKnown = 0;
  }
  AlignedBuffer* getBlockBuffer() const { return blockBuffer; }
  // The first usable byte of the block buffer, or null before the driver made one.
  u8* blockBufferBytes();

 protected:
  // The last close of a directory of type Dir keeps it parsed among the most recently
  // closed ones (parsed: owned, oldest first), at most 16 of them and 300,000 entries in
  // all, so that a walk by path does not parse it again; any other close is the common one.
  template <class Dir>
  bool closeKeepingParsed(IO_Dir*& directory, BasicArray<Dir*>& parsed);
  // Starts an operation on a name: the error cleared, the operation refused with `refusal`
  // when the driver lacks `capability` (0: none needed), then the parent of the path opened
  // as openParentDirectory does.
  Repertoire_Driver* openNamedParent(const char* path, u32 capability, u32 refusal, char** last,
                                     bool* trailing);
  // Looks the last component up in the parent, then opens the entry's object or creates it.
  IO_File* openOrCreateFile(Repertoire_Driver* parent, const char* name, u32 openMode,
                            u32 fileType, const char* shortName);
  // Closes a parent opened by an operation on names; a failed close turns `result` false,
  // keeping the code of the first failure.
  bool closeParent(Repertoire_Driver* parent, bool result);
  // The code a refused change leaves: the driver's reason for not writing, else `code`.
  u32 writeRefusal(u32 code);
  // The entry named by a parent and its last component; "." stands for the parent itself.
  IO_DirEntry* findEntryIn(Repertoire_Driver* parent, const char* last);
  // Changes the current directory along the ids of the current path: an absolute path goes
  // up to the deepest directory it shares with the current path and walks on from there, a
  // relative one walks on from the current directory. `handled` false: the path cannot go
  // this way (a "." or ".." component, or the ids of the path are not known) and nothing
  // was done.
  bool changeAlongKnownPath(const char* path, bool& handled);
  // True when pathIds describe the current directory path.
  bool knownPathUsable();

  Support_Bloc* support;
  AlignedBuffer* blockBuffer;  // one block, made by the concrete driver, freed here
  u8 dirty;
  u8 inconsistent;
  u8 dirtyMarkBusy;  // set while setVolumeDirty runs; a nested call answers false
  u8 dirtyMarkFailed;  // the being-changed mark never reached the disk: nothing more is written
  u32 failureCode;     // the error that made the driver inconsistent (0: none, or dirty at mount)
  u64 currentDirectoryId;
  u32 updateCounter;
  char* currentDirectoryPath;  // absolute, without a trailing separator except the root
  // Ids of the directories on the current directory path, the root first and the current
  // directory last, as the walk by their names found them; used only while pathIdsKnown.
  // They let a change of directory go back up without walking down from the root again.
  BasicArray<u64> pathIds;
  u8 pathIdsKnown;
  BasicArray<T_OpenedFile> openedFiles;
  BasicArray<T_OpenedDir> openedDirs;
  u8 readOnly;
  u32 supportUseMode;
  u8 deferredWrite;  // writes kept in memory until flush (ext2 inode cache); off by default
};

// A change of the volume under way for the life of the object: a flush that comes meanwhile
// (the exit flush of a signal) leaves the volume marked as being changed.
class DriverUpdate {
 public:
  explicit DriverUpdate(Driver* d) : driver(d) { driver->raiseUpdate(); }
  ~DriverUpdate() { driver->lowerUpdate(); }
  DriverUpdate(const DriverUpdate&) = delete;
  DriverUpdate& operator=(const DriverUpdate&) = delete;

 private:
  Driver* driver;
};

template <class Dir>
bool Driver::closeKeepingParsed(IO_Dir*& directory, BasicArray<Dir*>& parsed) {
  enum : u64 { PARSED_DIRS_MAX = 16, PARSED_ENTRIES_MAX = 300000 };
  Dir* dir = dynamic_cast<Dir*>(directory);
  size_t at = openedDirs.getCount();
  for (size_t i = 0; dir && i < openedDirs.getCount(); i++)
    if (openedDirs[i].directory == dir) at = i;
  if (at == openedDirs.getCount() || openedDirs[at].referenceCount > 1) return Driver::closeDirectory(directory);
  clearError();
  // Out of the table its last writes are out of sight of a flush: a change in progress.
  DriverUpdate update(this);
  directory = nullptr;
  openedDirs.remove(at);
  bool ok = dir->close();
  if (!ok || inconsistent) {
    delete dir;
    return ok;
  }
  parsed.add(dir);
  u64 held = 0;
  for (size_t i = 0; i < parsed.getCount(); i++) held += parsed[i]->entryCount();
  while (parsed.getCount() > 1 && (parsed.getCount() > PARSED_DIRS_MAX || held > PARSED_ENTRIES_MAX)) {
    held -= parsed[0]->entryCount();
    delete parsed[0];
    parsed.remove(0);
  }
  return true;
}

// An open file of an on-disk driver.
class Fichier_Driver : public IO_File {
 public:
  Fichier_Driver(Driver* driver, u32 openMode);
  ~Fichier_Driver() override;

  bool flush() override;
  bool truncate() override;
  bool close() override;

  Driver* owner() const { return static_cast<Driver*>(driver); }

 protected:
  u32 updateCounter;    // raised by a concrete file around an update of its own metadata
  u8 metadataPending;   // a change of the file's metadata still to be written
};

// A file whose data is a list of blocks.
class Fichier_Generique : public Fichier_Driver {
 public:
  // Takes ownership of the list.
  Fichier_Generique(Driver* driver, u32 openMode, u64 size, BlockList* blocks);
  ~Fichier_Generique() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  u64 getSize() override;
  u64 getPosition() override;
  // Receives data aimed at a hole or at an allocated run never written: true when there is
  // nothing but zeros (which the range already reads as). Files that can fill holes
  // override it.
  virtual bool checkZeroData(const void* data, u32 byteCount, u32 offsetInBlock,
                             u64 logicalBlock, u64 diskBlock, u32 blockCount, bool isHole);

  BlockList* getBlockList() const { return blocks; }

 protected:
  u64 size;
  u64 position;
  BlockList* blocks;  // owned
};

// An open directory of an on-disk driver. Entries sit at positions counted from 0; the
// concrete directories tell the open iterators of every change of that order.
class Repertoire_Driver : public IO_Dir {
 public:
  Repertoire_Driver(Driver* driver, u64 directoryId);
  // Iterators still open lose their directory (their next answers null).
  ~Repertoire_Driver() override;

  // --- IO_Dir slots ---
  IO_DirIterator* createIterator() override;
  bool flush() override;
  u64 getId() override;
  bool close() override;

  // --- slots of the on-disk directories ---
  // Entries, aliases included.
  virtual u64 entryCount() = 0;
  // The entry at *position, or at the first position after it that holds one (*position
  // moves there); null past the end.
  virtual IO_DirEntry* entryAt(u64& position) = 0;
  virtual u64 visibleEntryCount();
  virtual bool isEmpty() = 0;
  virtual IO_File* createFile(const char* name, u32 fileType, u64& entryId, const char* shortName);
  virtual bool createDir(const char* name, const char* shortName);
  virtual bool removeEntry(u64 entryId);
  virtual bool isShortAliasEntry(u64 position);
  virtual bool setEntryAttributes(const char* name, const T_FileAttributes& attributes);

  // Changes of the order, passed to every open iterator.
  void notifyEntryInserted(u64 position);
  void notifyEntryRemoved(u64 position);
  void notifyEntryMoved(u64 from, u64 to);
  void removeIterator(DirIteratorDriver* iterator);
  // Iteration hides it (the filtering of drivers with 8.3 aliases).
  bool isHiddenEntry(u64 position, const IO_DirEntry* entry);

  Driver* owner() const { return static_cast<Driver*>(driver); }
  u64 getDirectoryId() const { return directoryId; }
  size_t iteratorCount() const { return iterators.getCount(); }

 protected:
  friend class DirIteratorDriver;
  u64 directoryId;
  u8 reserved;  // for the concrete directories
  BasicArray<DirIteratorDriver*> iterators;  // not owned
};

class DirIteratorDriver : public IO_DirIterator {
 public:
  explicit DirIteratorDriver(Repertoire_Driver* directory);
  // Leaves the directory's list.
  ~DirIteratorDriver() override;
  IO_DirEntry* next() override;

  void entryInserted(u64 position);
  void entryRemoved(u64 position);
  void entryMoved(u64 from, u64 to);
  // The directory goes away before the iterator.
  void detach() { directory = nullptr; }

  u64 getCursor() const { return cursor; }

 private:
  Repertoire_Driver* directory;
  u64 cursor;                  // next position to read
  BasicArray<u64> skipList;    // positions at or beyond the cursor not to return
  BasicArray<u64> revisitList; // positions behind the cursor still to return (a stack)
};

#endif
