// The fake on-disk driver of the tests: a Driver whose blocks live in memory (a RAM block
// device with a used-block map) and whose directories are arrays of slots, each slot empty
// or naming an object. Files are Fichier_Generique objects over BlockLists, so the base's
// reading, in-place change, path walk, open tables and iterators run unchanged on it.
// Every block transfer and dirty-mark write is logged and can be made to fail.
//
//   qvtest::FakeDriver* d = qvtest::FakeDriver::create();    // one reference, no support
//   u64 dir = d->addDirectory(d->rootId(), "docs");
//   u64 f = d->addFile(dir, "a.txt", "hello");               // data in fresh blocks
//   IO_File* file = d->openRegularFile("/docs/a.txt", OPEN_MODE_READ, nullptr, nullptr);
//   d->failReadBlock(7);  d->setDirtyMarkFails(true);
//   DriverManager::release(d);                               // deletes it
#ifndef QV_TESTS_COMMON_FAKE_DRIVER_H
#define QV_TESTS_COMMON_FAKE_DRIVER_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/types.h"
#include "support/driver.h"

namespace qvtest {

class FakeDir;

// One piece of a file's layout, in file order.
struct FakeRun {
  enum Kind { DATA, HOLE, UNINITIALIZED } kind;
  u64 first;  // disk block (DATA, UNINITIALIZED)
  u32 count;
};

struct FakeSlot {
  bool used = false;
  std::string name;
  u64 object = 0;    // object id the entry names
  bool alias = false;     // an 8.3 alias entry of a long name (isShortAliasEntry)
  bool longName = false;  // the entry's long-name flag
};

struct FakeObject {
  u32 type = FILE_TYPE_REGULAR;
  u64 size = 0;
  std::vector<FakeRun> runs;  // regular files
  T_FileAttributes attributes;
  std::vector<FakeSlot> slots;  // directories
};

struct BlockCall {
  char kind;  // 'r' read, 'w' write, 'a' allocate, 'f' free
  u64 first;
  u32 count;
};

class FakeDriver : public Driver {
 public:
  // Capabilities of a fully writable on-disk driver.
  static const u32 kAllCapabilities = 0xBFF & ~IO_CAP_SHORT_ALIASES & ~IO_CAP_CASE_INSENSITIVE;

  // A new driver with one reference in DriverManager; support may be null.
  static FakeDriver* create(u32 blockSize = 512, u64 blockCount = 256,
                            Support_Bloc* support = nullptr, u32 type = FS_TYPE_FAT16);

  // --- building the model ---
  u64 rootId() const { return 1; }
  // Root "." is always there; a ".." in the root only when asked.
  void addRootDotDot();
  u64 addDirectory(u64 parent, const std::string& name);
  // Data in newly allocated consecutive blocks (the last block padded with zeros).
  u64 addFile(u64 parent, const std::string& name, const std::string& content);
  // A file of `size` bytes laid out as the runs say (the blocks keep what they hold).
  u64 addFileWithRuns(u64 parent, const std::string& name, u64 size,
                      const std::vector<FakeRun>& runs);
  // A slot naming an existing object (aliases, second names).
  void addSlot(u64 directory, const FakeSlot& slot);
  FakeObject& object(u64 id) { return objects.at(id); }
  bool hasObject(u64 id) const { return objects.count(id) != 0; }
  // The object a path names ("/a/b"), or 0.
  u64 lookup(const std::string& path);

  // --- the RAM block device ---
  std::vector<u8> block(u64 n) const;
  void putBlock(u64 n, const std::string& bytes);  // padded with zeros
  void fillBlock(u64 n, u8 value);
  bool isUsed(u64 n) const { return used[n]; }
  u64 freeBlockCount() const;

  // --- failures and logs ---
  void failReadBlock(u64 n) { badReads.insert(n); }
  void failWriteBlock(u64 n) { badWrites.insert(n); }
  void failFreeBlocks(bool fail) { freeFails = fail; }
  void setDirtyMarkFails(bool fail) { dirtyMarkFails = fail; }
  void setCapabilities(u32 value) { capabilities = value; }
  // Pieces handed out by allocateBlocks are at most this long (0: no limit).
  void setAllocationPiece(u32 blocks) { allocationPiece = blocks; }
  const std::vector<BlockCall>& calls() const { return log; }
  void clearCalls() { log.clear(); }
  // Every setVolumeDirty call, in order (true: marked dirty).
  const std::vector<bool>& dirtyMarks() const { return marks; }
  // Open directory objects, for iterator tests.
  FakeDir* openFakeDir(u64 id);
  // Work of the path walks: every openDirectoryById and every findEntry of a directory.
  u64 directoryOpens = 0;
  u64 entryLookups = 0;

  // --- Driver ---
  u32 getCapabilities() override { return capabilities; }
  u64 getFreeSpace(const char*) override { return freeBlockCount() * blockBytes; }
  IO_File* createFileObject(u64 objectId, u64 size, u32 openMode, u64 entryId,
                            u32 fileType) override;
  Repertoire_Driver* openDirectoryById(u64 id) override;
  u64 rootDirectoryId() override { return rootId(); }
  bool readBlocks(u64 firstBlock, u32 count, void* buffer) override;
  bool writeBlocks(u64 firstBlock, u32 count, const void* buffer) override;
  u32 blockSize() override { return blockBytes; }
  u64 blockCount() override { return blocks; }
  u32 allocateBlocks(u64& firstBlock, u32 count, u32 mode) override;
  bool freeBlocks(u64 firstBlock, u32 count) override;
  bool clearBadBlocks() override { return true; }
  bool setVolumeDirty(bool dirty) override;
  void sectorsChanged(u64 firstSector, u64 count) override {
    changedSectors.push_back({firstSector, count});
  }
  // Every sectorsChanged call, in order.
  std::vector<std::pair<u64, u64>> changedSectors;

  // The object model keeps what files and directories wrote back.
  u64 newObject(const FakeObject& o);
  void eraseObject(u64 id);
  BlockList* blockListOf(u64 id);
  void storeFile(u64 id, u64 size, const BlockList& list);
  void raiseUpdateCounter() { raiseUpdate(); }
  void lowerUpdateCounter() { lowerUpdate(); }

 private:
  FakeDriver(u32 blockSize, u64 blockCount, Support_Bloc* support, u32 type);

  u32 blockBytes;
  u64 blocks;
  std::vector<u8> data;
  std::vector<bool> used;
  std::map<u64, FakeObject> objects;
  u64 nextId = 2;
  std::set<u64> badReads, badWrites;
  bool freeFails = false;
  bool dirtyMarkFails = false;
  u32 capabilities = kAllCapabilities;
  u32 allocationPiece = 0;
  std::vector<BlockCall> log;
  std::vector<bool> marks;
};

// A directory of the fake driver: the slots of its object.
class FakeDir : public Repertoire_Driver {
 public:
  FakeDir(FakeDriver* driver, u64 id);

  IO_DirEntry* findEntry(const char* name) override;
  u64 entryCount() override;
  IO_DirEntry* entryAt(u64& position) override;
  bool isEmpty() override;
  IO_File* createFile(const char* name, u32 fileType, u64& entryId, const char* shortName) override;
  bool createDir(const char* name, const char* shortName) override;
  bool removeEntry(u64 entryId) override;
  bool isShortAliasEntry(u64 position) override;
  bool setEntryAttributes(const char* name, const T_FileAttributes& attributes) override;

  // Changes of the slot order that tell the iterators, as a concrete directory does.
  void insertSlot(u64 position, const FakeSlot& slot);
  void removeSlot(u64 position);
  void moveSlot(u64 from, u64 to);  // removed at from, inserted before the old position to
  // Empties a slot in place (no position changes, no notification).
  void clearSlot(u64 position);
  std::vector<FakeSlot>& slots();

 private:
  FakeDriver* fake() const { return static_cast<FakeDriver*>(driver); }
  IO_DirEntry* entryOf(const FakeSlot& slot);
};

// A regular file of the fake driver. It can grow (write) and be emptied (truncate), and
// gives its size and blocks back to the model when flushed.
class FakeFile : public Fichier_Generique {
 public:
  FakeFile(FakeDriver* driver, u32 openMode, u64 objectId, u64 size, BlockList* blocks);
  size_t write(const void* buffer, size_t size) override;
  bool truncate() override;
  bool flush() override;
  u64 objectId() const { return id; }

 private:
  u64 id;
};

}  // namespace qvtest

#endif
