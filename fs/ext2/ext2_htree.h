// Ext2_RepertoireIndexed: the hashed index of one open ext2 directory. It decides whether
// the index can be used, loads and checks it (an inconsistent index is dropped and the
// directory is handled as a linear one), tells which blocks are index blocks, finds the
// leaf for a new name, makes room in a full leaf by compacting or splitting it (splitting
// index nodes and adding a level as the volume allows), turns a one-block directory into
// an indexed one and writes the changed index blocks back.
#ifndef QV_FS_EXT2_HTREE_H
#define QV_FS_EXT2_HTREE_H

#include "foundation/arrays.h"
#include "foundation/types.h"

class Ext2_Repertoire;

class Ext2_RepertoireIndexed {
 public:
  struct T_IndexedEntry {
    u32 hash;
    u32 block;
  };
  class BlockEntries {
   public:
    BlockEntries(u32 reserve, u16 limit);
    ~BlockEntries();
    u16 limit;
    u8 dirty;
    BasicArray<T_IndexedEntry> entries;
  };

  enum : u32 { STATE_DISABLED = 0, STATE_LINEAR = 1, STATE_INDEXED = 2 };

  Ext2_RepertoireIndexed(Ext2_Repertoire* owner, bool inlineDirectory);
  ~Ext2_RepertoireIndexed();

  bool isIndexBlock(u64 block) const;
  u32 hash(const char* nameBytes) const;
  u32 hashOfLength(const u8* bytes, u32 length) const;
  u32 lookupLevel(u32 hash, u32& depth, BlockEntries* path[3], u64 position[3]) const;
  bool findRoom(const char* nameBytes, u64& index, u32& block, u32& offset);
  bool convertToIndexed(const char* nameBytes, u64& index, u32& block, u32& offset);
  bool writeIndexBlocks();
  void clearBlocks();

  // The next leaf after the one reached through path and position (in hash order), with
  // the hash its index entry carries; false after the last leaf.
  bool nextLeaf(u32& depth, BlockEntries* path[3], u64 position[3], u32& leaf, u32& leafHash) const;

  Ext2_Repertoire* owner;
  u32 dotInode;
  u32 dotdotInode;
  u8 levels;
  u32 state;
  DeleteArray<BlockEntries> blocks;
  u32 hashVersion;
  u32 seed[4];

 private:
  bool load();
  void drop();
  void takeDefaultHash();
  bool readIndexBlock(u32 block, u32 level, BasicArray<u64>& queue, BasicArray<u8>& met, u32 blockCount);
  // Splits a full leaf (or makes room by growing the index first).
  bool splitLeaf(const char* nameBytes, u32 h, u32 need, u32 leaf, u32 depth, BlockEntries* path[3],
                 u64 position[3], u64& index, u32& block, u32& offset);
  bool growIndex(u32 h, u32 leaf, u32& depth, BlockEntries* path[3], u64 position[3], u32& appended);
  bool appendBlock(u32& newBlock);
  void setTableEntry(u32 block, BlockEntries* entries);
  u32 usableBytes() const;
  u32 nodeLimit() const;
  u32 rootLimit() const;
};

#endif
