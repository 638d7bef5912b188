// Ext2_Driver: the on-disk driver of ext2, ext3 and ext4 volumes (filesystem type 5). It
// keeps the superblock, the group descriptor table and one inode-table block in memory,
// reads and writes whole blocks through the support's sector engine, checks every
// superblock, descriptor and inode checksum it reads and stores them when it writes, and
// writes descriptors and superblock back to every copy when it flushes. It never replays
// or writes a journal.
#ifndef QV_FS_EXT2_DRIVER_H
#define QV_FS_EXT2_DRIVER_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/ext2/descriptors.h"
#include "fs/ext2/inode.h"
#include "fs/ext2/superblock.h"
#include "support/bitmap.h"
#include "support/driver.h"

class AlignedBuffer;
class Ext2ExtentBuffer;
class Ext2_Repertoire;

// Error codes of the ext2/3/4 family.
enum : u32 {
  EXT2_ERROR_SUPERBLOCK = 0x50000,
  EXT2_ERROR_SUPERBLOCK_CHECKSUM = 0x50001,
  EXT2_ERROR_FEATURE = 0x50002,
  EXT2_ERROR_BLOCK_NUMBER = 0x50003,
  EXT2_ERROR_ENTRY_TWO_BLOCKS = 0x50004,
  EXT2_ERROR_INODE_NUMBER = 0x50005,
  EXT2_ERROR_EMPTY_INODE = 0x50006,
  EXT2_ERROR_FRAGMENTS = 0x50007,
  EXT2_ERROR_SIZE = 0x50008,
  EXT2_ERROR_TOO_MANY_BLOCKS = 0x50009,
  EXT2_ERROR_SECTOR_COUNT = 0x5000A,
  EXT2_ERROR_NO_FREE_INODE = 0x5000B,
  EXT2_ERROR_INDIRECT_REUSED = 0x5000C,
  EXT2_ERROR_EXTENT_REUSED = 0x5000D,
  EXT2_ERROR_ACL = 0x5000E,
  EXT2_ERROR_FLAGS = 0x5000F,
  EXT2_ERROR_HURD = 0x50010,
  EXT2_ERROR_GROUP_NUMBER = 0x50011,
  EXT2_ERROR_DESCRIPTOR_BLOCKS = 0x50012,
  EXT2_ERROR_NO_DESCRIPTORS_HERE = 0x50013,
  EXT2_ERROR_DESCRIPTOR_CHECKSUM = 0x50014,
  EXT2_ERROR_EXTENT_HEADER = 0x50015,
  EXT2_ERROR_EXTENT_INDEX = 0x50016,
  EXT2_ERROR_EXTENT_LEAF = 0x50017,
  EXT2_ERROR_INODE_BITMAP_CHECKSUM = 0x50018,
  EXT2_ERROR_BLOCK_BITMAP_CHECKSUM = 0x50019,
  EXT2_ERROR_INODE_CHECKSUM = 0x5001A,
  EXT2_ERROR_XATTR = 0x5001B,
  EXT2_ERROR_XATTR_CHECKSUM = 0x5001C,
  EXT2_ERROR_EXTENT_CHECKSUM = 0x5001D,
  EXT2_ERROR_DIRECTORY_CHECKSUM = 0x5001E,
  EXT2_ERROR_NOT_CLEAN = 0x5001F
};

// Creation parameter: the number of groups to use instead of the superblock's; the
// superblock checksum is then not verified.
class Ext2_DriverCreateParam : public IO_DriverCreateParam {
 public:
  explicit Ext2_DriverCreateParam(u32 groups) : groupCount(groups) {}
  u32 groupCount;
};

IO_Driver* createExt2Driver(Support_Bloc* support, u8* notThisFilesystem, IO_DriverCreateParam* parameters);

// Where the depth-first walk of a block map over its first n blocks stands in the
// index-block array: the entries it takes, the highest tree it reached (1 single, 2 double,
// 3 triple) and, for its last block, the array place of the indirect block of each level
// on the way down (NO_MAP_ENTRY where none).
struct Ext2MapTail {
  size_t used;
  u32 top;
  size_t at[4];
};
const size_t NO_MAP_ENTRY = (size_t)-1;

// What giving file block b its indirect blocks changed, so that it can be taken back.
struct Ext2MapGrowth {
  size_t count;     // array entries before
  size_t replaced;  // the missing (0) entry that received a block, or NO_MAP_ENTRY
  BasicArray<u64> blocks;
};

class Ext2_Driver : public Driver {
 public:
  Ext2_Driver(Support_Bloc* support, u8& failed, Ext2_DriverCreateParam* parameter, bool readOnly);
  ~Ext2_Driver() override;

  static void registerType();

  // --- IO_Driver / Driver slots ---
  IO_Driver* acquire() override;
  u32 getCapabilities() override;
  const char* lineEnd() override { return "\n"; }
  bool flush() override;
  u64 getFreeSpace(const char* path) override;
  char* getVolumeLabel(const char* path) override;
  const char* errorText() override;
  IO_File* createFileObject(u64 inodeNumber, u64 size, u32 openMode, u64 entryId, u32 fileType) override;
  Repertoire_Driver* openDirectoryById(u64 id) override;
  // A directory not held in memory is read record by record, without building it.
  bool visitDirectoryById(u64 id, DirectoryVisitor* visitor) override;
  // A directory whose last user closes it stays parsed, in a bounded cache of recent ones,
  // until a write touches its blocks or its inode.
  bool closeDirectory(IO_Dir*& directory) override;
  size_t parsedDirectoryCount() const { return parsedDirs.getCount(); }
  u64 rootDirectoryId() override { return 2; }
  bool readBlocks(u64 firstBlock, u32 count, void* buffer) override;
  bool writeBlocks(u64 firstBlock, u32 count, const void* buffer) override;
  u32 blockSize() override { return ext2BlockSize(superBlock); }
  u64 blockCount() override { return ext2BlocksCount(superBlock); }
  u32 allocateBlocks(u64& firstBlock, u32 count, u32 mode) override;
  bool freeBlocks(u64 firstBlock, u32 count) override;
  bool clearBadBlocks() override;
  bool setVolumeDirty(bool dirty) override;
  void sectorsChanged(u64 firstSector, u64 count) override;
  u32 writeRefusalReason() override;

  // --- superblock ---
  bool readSuperBlock();
  bool writeSuperBlock(bool allCopies);
  bool hasExt4Features();
  bool largeFileFeature(bool set);
  u8* superBlockBytes() { return superBlock; }
  void setSuperBlockModified() { superBlockModified = 1; }
  bool isSuperBlockModified() const { return superBlockModified != 0; }
  u32 firstInode() { return ext2FirstInode(superBlock); }
  u32 groupOfInode(u64 inodeNumber);

  // --- descriptors ---
  bool loadGroupDescriptors(u64 groupCount);
  // Every copy, or only the primary one of each slice of the table.
  bool writeGroupDescriptors(bool primaryOnly = false);
  size_t descriptorCount() const { return descriptors.getCount(); }
  Ext2Desc* descriptor(size_t group) const { return group < descriptors.getCount() ? descriptors[group] : nullptr; }
  u64 groupCount() const { return groupsUsed; }

  // --- inodes ---
  Ext2Inode* loadInode(u64 inodeNumber);
  // The inode of a directory that can be read: null with the error set otherwise.
  Ext2Inode* loadDirectoryInode(u64 id);
  bool writeInode(Ext2Inode* inode);
  size_t cachedInodeIndex(u64 inodeNumber);
  // Zeroes the inode table of a group whose table was never initialised.
  bool initInodeTable(u64 group);

  // --- bitmaps and allocation ---
  bool readBlockBitmap(u64 group, u8* buffer);
  bool loadBlockBitmaps();
  bool writeBlockBitmap(u64 group, u8* buffer);
  bool writeBlockBitmaps();
  bool readInodeBitmap(u64 group, u8* buffer);
  bool loadInodeBitmaps();
  bool writeInodeBitmap(u64 group, u8* buffer);
  bool writeInodeBitmaps();
  bool allocateInode(u64 groupHint, u64* inodeNumber);
  bool freeInode(u64 inodeNumber);
  bool incUsedDirs(u64 group);
  bool decUsedDirs(u64 group);
  // Drops one link; the last one deletes the inode with its attribute block and blocks.
  bool releaseInode(u64 inodeNumber, bool* isDirectory);
  bool releaseInodeLogged(u64 inodeNumber, bool* isDirectory);
  bool loadBadBlockList(Ext2Inode** inode, BlockList** list, BasicArray<u64>* indexBlocks);
  // The usage maps are built again from the disk on next use.
  void releaseUsageMap();
  // Write order: the bitmaps (and descriptor counts) of groups that gained blocks or
  // inodes reach the disk before any block that may refer to them. Released blocks and
  // inodes stay marked in the bitmaps (and are not handed out again) until a flush has
  // written everything that referred to them.
  bool commitAllocations();
  void applyReleases();
  // Blocks freed while a log is set are noted there as (first bit, count) pairs; once what
  // referred to them is on disk, reuseReleased makes them free for allocation at once.
  BasicArray<u64>* setReleaseLog(BasicArray<u64>* log) {
    BasicArray<u64>* previous = releaseLog;
    releaseLog = log;
    return previous;
  }
  void reuseReleased(BasicArray<u64>& runs);
  BitMap* getBlockBitmap() const { return blockBitmap; }
  BitMap* getInodeBitmap() const { return inodeBitmap; }

  // --- block maps and extent trees ---
  BlockList* inodeBlockList(Ext2Inode* inode, BasicArray<u64>* indexBlocks, DeleteArray<Ext2ExtentBuffer>* nodes);
  bool storeInodeBlocks(Ext2Inode* inode, u64 size, BlockList* list, BasicArray<u64>* indexBlocks,
                        DeleteArray<Ext2ExtentBuffer>* nodes);
  u32 mapFileBlock(u64 hint, u32 count, u32 inodeFlags, u8* blockArea, BlockList* list, BasicArray<u64>* indexBlocks,
                   DeleteArray<Ext2ExtentBuffer>* nodes);
  bool truncateBlocks(u32 count, u32 inodeFlags, u8* blockArea, BlockList* list, BasicArray<u64>* indexBlocks,
                      DeleteArray<Ext2ExtentBuffer>* nodes);
  // The leaf entry that maps file block k: node index (0 the root, else 1 + index in the
  // node array), entry index and offset inside the extent; the hole flag when none does.
  bool findExtent(u64 block, u8* blockArea, DeleteArray<Ext2ExtentBuffer>* nodes, u32* node, u32* entry,
                  u64* offset, bool* hole);
  // Indirect blocks a block map of n blocks needs.
  u64 indexBlocksFor(u64 n);
  u64 roundUpToIndirect(u64 n);

  // What the last mount or flush wrote of the free counts.
  u64 getFreeBlocksWritten() const { return freeBlocksWritten; }
  u32 getFreeInodesWritten() const { return freeInodesWritten; }
  u64 getCachedTableBlock() const { return cachedTableBlock; }

 protected:
  // Block maps.
  BlockList* blockMapBlockList(Ext2Inode* inode, u64 blocks, BasicArray<u64>* indexBlocks);
  bool addIndirectEntries(const u8* entries, u32 count, BlockList* list, u64* left, u64* counted);
  bool indirectBlockList(u64 block, u32 level, BlockList* list, u64* left, u64* counted,
                         BasicArray<u64>* indexBlocks);
  BlockList* extentBlockList(Ext2Inode* inode, u64 blocks, BasicArray<u64>* indexBlocks,
                             DeleteArray<Ext2ExtentBuffer>* nodes);
  bool storeBlockMap(Ext2Inode* inode, u64 size, BlockList* list, BasicArray<u64>* indexBlocks);
  bool writeIndirectBlock(u32 level, BlockList* list, u64* left, BasicArray<u64>* indexBlocks, size_t* nextIndex,
                          u64* written, u32* pointer);
  bool writeExtentBlock(Ext2Inode* inode, BasicArray<u64>* indexBlocks, DeleteArray<Ext2ExtentBuffer>* nodes);
  // The end of reading a mapping: the list when it was read (`ok`) and the `counted` data
  // and mapping blocks make the inode's stored count, else null (the list deleted) with
  // EXT2_ERROR_SECTOR_COUNT for a count that disagrees.
  BlockList* checkedBlockList(BlockList* list, bool ok, u64 counted, Ext2Inode* inode);
  u32 blockMapAllocate(u64 hint, u32 count, BlockList* list, BasicArray<u64>* indexBlocks);
  bool blockMapTail(const BasicArray<u64>* indexBlocks, u64 n, Ext2MapTail* tail);
  // Gives file block b (the next one of a list of b blocks) every indirect block its path
  // lacks: new ones appended, a missing (0) one on the way filled in.
  bool blockMapGrowPath(u64 b, BasicArray<u64>* indexBlocks, u64* hint, Ext2MapGrowth* growth);
  void undoMapGrowth(BasicArray<u64>* indexBlocks, Ext2MapGrowth* growth);
  bool newIndexBlock(u64* hint, u64* block);
  // Empty indirect blocks the map still holds past its first `end` blocks, counted into
  // *extra up to `budget`; false (error set) for data past the end or a block met twice.
  bool mapPastEnd(u64 block, u32 level, u64 start, u64 end, u64* extra, u64 budget, BasicArray<u64>* seen);
  u32 extentMap(u64 hint, u32 count, u8* blockArea, BlockList* list, BasicArray<u64>* indexBlocks,
                DeleteArray<Ext2ExtentBuffer>* nodes);
  bool blockMapTruncate(u32 count, BlockList* list, BasicArray<u64>* indexBlocks);
  bool extentTruncate(u32 count, u8* blockArea, BlockList* list, BasicArray<u64>* indexBlocks,
                      DeleteArray<Ext2ExtentBuffer>* nodes);
  // Adjusts the group counters of a run of bits of the volume block bitmap.
  void countBlocks(u64 firstBit, u64 count, bool freed);

  // Where inode n lies: its first table block and its offset in that block; false for an
  // inode whose group or table lies outside the volume (error set).
  bool locateInode(u64 inodeNumber, u64* block, u32* offset);
  // The table block into the inode-table buffer (or zeros for an uninitialised table).
  bool loadTableBlock(u64 block, const Ext2Desc* desc);

  u8 superBlock[EXT2_SUPERBLOCK_BYTES];
  u8* descriptorBuffer;        // owned
  u64 descriptorBufferBytes;
  DeleteArray<Ext2Desc> descriptors;
  u64 groupsUsed;              // group count the descriptors were loaded for
  BitMap* blockBitmap;         // owned, null until loaded
  u8 blockBitmapLoaded;
  BitMap* inodeBitmap;         // owned, null until loaded
  u8 inodeBitmapLoaded;
  u8 superBlockModified;
  BitMap* freedBlocks;  // owned, may be null: released since the last flush, still set in blockBitmap
  BitMap* freedInodes;  // owned, may be null: the same for inodes
  BasicArray<u64> allocatedBlockGroups;  // groups whose block bitmap gained bits not on disk yet
  BasicArray<u64> allocatedInodeGroups;
  u8 committing;
  BasicArray<u64>* releaseLog;  // not owned, may be null: (first bit, count) of the blocks freed meanwhile
  BasicArray<Ext2_Repertoire*> parsedDirs;  // owned, most recently closed last
  void dropParsedDirs(u64 firstBlock, u64 endBlock);
  void dropParsedDir(u64 inodeNumber);
  u64 freeBlocksWritten;
  u32 freeInodesWritten;
  DeleteArray<Ext2Inode> inodeCache;
  u64 cachedTableBlock;        // 0 for none
  AlignedBuffer* inodeTableBuffer;
  u8 checkSuperBlockChecksum;
  u8 notCleanAtMount;  // the state said not clean: the volume is not changed beyond its files' bytes
  u32 extentSeed;  // inode seed of the extent nodes being read or written
};

#endif
