// Ext2_Repertoire: an open ext2/3/4 directory. Opening reads every record of the directory
// (linear blocks, hashed blocks or the inline area of the inode) into an ordered list of
// entries; queries are answered from the list, changes are made in the list and recorded
// as dirty entries, changed blocks and changed inode fields, and flush writes exactly those
// pieces back. The hashed index is kept by the directory's Ext2_RepertoireIndexed.
#ifndef QV_FS_EXT2_DIR_H
#define QV_FS_EXT2_DIR_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/ext2/ext2_dir_record.h"
#include "support/driver.h"

class BlockList;
class Ext2_Driver;
class Ext2Inode;
class Ext2ExtentBuffer;
class Ext2_RepertoireIndexed;

// One entry of a directory in memory, its name in the same allocation.
class Ext2_DirEntry {
 public:
  // The escaped name and the name's bytes as they lie on disk are both kept (once, when
  // they are alike).
  static Ext2_DirEntry* make(u64 inode, const char* name, const u8* bytes, u32 nameLength, u32 fileType,
                             u32 block, u32 offset, bool dirty);
  static void operator delete(void* entry);

  // Escaped; it follows the entry in its allocation.
  const char* name() const { return (const char*)(this + 1); }
  // The name's bytes as read or created: a rewritten record gets exactly these, even for a
  // name the escaped form cannot carry whole (a zero byte inside it).
  const u8* bytes() const { return (const u8*)name() + bytesAt; }

  // Kept small: a directory of a million names holds a million entries.
  u32 inode;
  u32 where;  // its place in the list when last looked up (checked before use)
  u32 block;
  u32 offset;
  u16 bytesAt;  // offset of the bytes from the name: 0 when the escaped name is them
  u8 fileType;  // the record's file-type byte
  u8 dirty;
  u8 nameLength;  // bytes of the name on disk

 private:
  Ext2_DirEntry() {}
  static void* operator new(size_t size, size_t extra);
  Ext2_DirEntry(const Ext2_DirEntry&) = delete;
  Ext2_DirEntry& operator=(const Ext2_DirEntry&) = delete;
};

u32 ext2DirEntrySizeOfEntry(const Ext2_DirEntry* entry);

// The escaped form of a record's name (room for 4 * EXT2_NAME_MAX + 1 bytes).
void ext2EscapeRecordName(const u8* bytes, u32 length, char* escaped);
// The file type a record's type byte gives, else the inode's.
u32 ext2BriefType(Ext2_Driver* d, u32 fileTypeByte, u64 inodeNumber);
// The records in use of a directory kept in blocks, read with every check of opening it but
// without building it: packed as 4 bytes of inode number, the type byte, the name length
// and the name. False with the error set.
struct Ext2PackedRecords {
  Ext2PackedRecords() {}
  ~Ext2PackedRecords();
  u8* bytes = nullptr;
  size_t length = 0;
  size_t capacity = 0;

 private:
  Ext2PackedRecords(const Ext2PackedRecords&) = delete;
  Ext2PackedRecords& operator=(const Ext2PackedRecords&) = delete;
};
bool ext2ReadDirectoryRecords(Ext2_Driver* d, BlockList* list, u32 checksumSeed, Ext2PackedRecords& records);

// The entries of a directory by name (their escaped form): an open-addressing table of
// the entry objects, kept as entries come and go.
class Ext2_NameIndex {
 public:
  Ext2_NameIndex() {}
  ~Ext2_NameIndex();
  void add(Ext2_DirEntry* entry);
  void remove(const Ext2_DirEntry* entry);
  // Room for n entries without growing.
  void reserve(size_t n);
  // An entry of that name, or null.
  Ext2_DirEntry* find(const char* name) const;

 private:
  Ext2_NameIndex(const Ext2_NameIndex&) = delete;
  Ext2_NameIndex& operator=(const Ext2_NameIndex&) = delete;
  void grow();
  struct Slot {
    Ext2_DirEntry* entry;
    u32 hash;
  };
  Slot* slots = nullptr;
  size_t capacity = 0;  // a power of two, or 0
  size_t used = 0;
};

class Ext2_Repertoire : public Repertoire_Driver {
 public:
  Ext2_Repertoire(Ext2_Driver* driver, Ext2Inode* inode, BlockList* blockList, BasicArray<u64>* mapBlocks,
                  DeleteArray<Ext2ExtentBuffer>* extentNodes, bool& failed);
  ~Ext2_Repertoire() override;

  // --- IO_Dir and directory slots ---
  bool flush() override;
  IO_DirEntry* findEntry(const char* name) override;
  u64 entryCount() override { return entries.getCount(); }
  IO_DirEntry* entryAt(u64& position) override;
  // With the file-type feature the records give the types: no inode is read.
  bool hasBriefEntries() override;
  bool briefEntry(u64& position, u64* id, u32* type, const char** name) override;
  // A link count of 2 ("." and the parent's entry) says there is none; else the records'
  // types are taken, and a record that says directory (or does not say) is checked against
  // its inode.
  bool holdsSubdirectory() override;
  bool isEmpty() override;
  IO_File* createFile(const char* name, u32 fileType, u64& entryId, const char* shortName) override;
  bool createDir(const char* name, const char* shortName) override;
  bool removeEntry(u64 entryId) override;
  bool setEntryAttributes(const char* name, const T_FileAttributes& attributes) override;

  // --- helpers shared with the index ---
  // The first entry stored in the block and how many follow it there.
  u64 entriesOfBlock(u32 block, u64& count);
  void markBlockChanged(u32 block);
  void setRecLen(u8* record, u32 length);
  bool findRoom(const char* nameBytes, u64& index, u32& block, u32& offset);
  // The entry's position, or the entry count.
  u64 indexOfName(const char* name);
  IO_DirEntry* makeDirEntry(Ext2_DirEntry* entry);
  // A new inode of that type and its entry; the caller owns the inode copy handed back.
  bool createEntry(const char* name, u32 type, Ext2Inode*& created);

  Ext2_Driver* ext2Driver() const;
  bool isInline() const { return inlineDirectory != 0; }
  bool isChanged() const { return reserved != 0; }
  void setChanged() { reserved = 1; }

  // The state the index and the tests work on.
  BlockList* blockList;                        // owned
  BasicArray<u64>* mapBlocks;                  // owned
  DeleteArray<Ext2ExtentBuffer>* extentNodes;  // owned, may be null
  DeleteArray<Ext2_DirEntry> entries;
  Ext2_RepertoireIndexed* index;  // owned
  BasicArray<u32> changedBlocks;
  u32 linksCount;
  u32 inodeFlags;
  u8 blockMap[60];
  u32 inlineCapacity;
  u32 checksumSeed;
  u8 blockListChanged;
  u8 inodeChanged;
  u8 inlineDirectory;
  u32 inlineSize;  // inline data size as last read or laid out
  u64 lastFound;   // position of the entry findEntry answered last
  // Built at the first lookup by name: a listing needs none.
  Ext2_NameIndex names;
  u8 namesBuilt;
  BasicArray<u64> pendingReleases;  // inodes of removed entries, released after the next flush

  // The entry's position in the list, or the entry count.
  u64 positionOf(Ext2_DirEntry* entry);

 private:
  bool openInline(Ext2Inode* inode);
  bool openBlocks(Ext2Inode* inode);
  bool parseBlock(const u8* buffer, u32 length, u32 blockNumber, bool& tailSeen);
  bool addEntry(u64 inode, const u8* nameBytes, u32 nameLength, u32 fileType, u32 block, u32 offset);
  bool findRoomInline(u32 need, u64& index, u32& block, u32& offset);
  bool growBlockDirectory(const char* nameBytes, u64& index, u32& block, u32& offset);
  bool leaveInline(const char* nameBytes, u64& index, u32& block, u32& offset);
  bool newDirBlock(Ext2Inode* inode, u64& block);
  // Driver block number of a logical directory block; false with the error set.
  bool mapBlock(u32 logical, u64& diskBlock);
  bool flushBlocks();
  bool flushInline();
  bool flushInode();
  bool writeRaisedLinks();
};

#endif
