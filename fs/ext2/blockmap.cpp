// Block maps of Ext2_Driver: the 12 direct pointers and the single, double and triple
// indirect trees turned into a BlockList with the indirect blocks met (depth first), the
// map written back from a list, growth at the end of a file and release from its end.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/extents.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"

namespace {
// Places in the inode's array of block pointers: 0 to 11 are direct, and the tree of level 1, 2 or
// 3 hangs at SINGLE + level - 1.
enum : u32 { DIRECT_BLOCKS = 12, SINGLE = 12, DOUBLE = 13, TRIPLE = 14 };

// Blocks one pointer of an indirect level covers: p, p^2, p^3 (saturated).
u64 levelSpan(u64 p, u32 level) {
  u64 span = 1;
  // The division tests for overflow before multiplying. With p = 1024, level 2 covers 1048576
  // blocks, and level 0 is a single block.
  for (u32 i = 0; i < level; i++) span = span > (~0ull) / p ? ~0ull : span * p;
  return span;
}

bool contains(const BasicArray<u64>* array, u64 value) {
  for (size_t i = 0; i < array->getCount(); i++)
    if ((*array)[i] == value) return true;
  return false;
}

}  // namespace

// The number of blocks a file can reach before it needs another lowest-level indirect block. With
// p = 1024, 5 gives 12, 13 and 1036 give 1036, and 1037 gives 2060. blockMapAllocate sizes its
// requests with it.
u64 Ext2_Driver::roundUpToIndirect(u64 n) {
  if (n <= DIRECT_BLOCKS) return DIRECT_BLOCKS;
  u64 p = blockSize() / 4;
  u64 rounded = DIRECT_BLOCKS + p * ((n - DIRECT_BLOCKS + p - 1) / p);
  return rounded > 0xFFFFFFFFull ? 0xFFFFFFFFull : rounded;
}

// --- reading ---------------------------------------------------------------------------------

bool Ext2_Driver::addIndirectEntries(const u8* entries, u32 count, BlockList* list, u64* left, u64* counted) {
  u64 fdb = ext2FirstDataBlock(superBlock), blocks = ext2BlocksCount(superBlock);
  // Holes use up *left like real blocks, since both are places in the file, but only real blocks
  // are added to *counted, which is later compared with the inode's block count.
  for (u32 i = 0; i < count && *left > 0; i++, (*left)--) {
    u32 block = ext2Get32(entries + 4 * i);
    if (block == 0) {
      list->addHole(1);
      continue;
    }
    if (block < fdb || block >= blocks) {
      errorCode = EXT2_ERROR_BLOCK_NUMBER;
      return false;
    }
    list->addRun(block, 1);
    (*counted)++;
  }
  return true;
}

// Appends the blocks of one subtree to the list, stopping when *left reaches 0. Each indirect
// block enters indexBlocks before its children; writeIndirectBlock and tailOfTree rely on this
// order to find their way through the array without reading the disk.
bool Ext2_Driver::indirectBlockList(u64 block, u32 level, BlockList* list, u64* left, u64* counted,
                                    BasicArray<u64>* indexBlocks) {
  u64 p = blockSize() / 4;
  if (block == 0) {
    // A missing subtree: all holes, remembered by a 0 in the array.
    indexBlocks->add(0);
    u64 span = levelSpan(p, level);
    u64 n = *left < span ? *left : span;
    list->addHole(n);
    *left -= n;
    return true;
  }
  // An indirect block met twice means a damaged map, possibly a loop. Stopping here also keeps the
  // recursion from reading the same tree again and again.
  if (contains(indexBlocks, block)) {
    errorCode = EXT2_ERROR_INDIRECT_REUSED;
    return false;
  }
  u8* entries = static_cast<u8*>(allocateMemory(blockSize()));
  bool ok = readBlocks(block, 1, entries);
  if (ok) {
    indexBlocks->add(block);
    (*counted)++;
    if (level == 1) {
      ok = addIndirectEntries(entries, (u32)p, list, left, counted);
    } else {
      // Entries after the last block of the file are not looked at here; mapPastEnd deals with
      // them.
      for (u64 i = 0; i < p && *left > 0 && ok; i++)
        ok = indirectBlockList(ext2Get32(entries + 4 * i), level - 1, list, left, counted, indexBlocks);
    }
  }
  free(entries);
  return ok;
}

// Counts the indirect blocks that lie wholly behind file block `end`, for a subtree that begins at
// file block `start`. It fails if data hangs there, if a block is met twice, or if more turn up
// than `budget` allows.
bool Ext2_Driver::mapPastEnd(u64 block, u32 level, u64 start, u64 end, u64* extra, u64 budget,
                             BasicArray<u64>* seen) {
  if (block == 0) return true;
  u64 p = blockSize() / 4;
  u64 span = levelSpan(p, level);
  // The subtraction wraps when start lies past end, which is why start <= end is tested as well.
  if (end - start >= span && start <= end) return true;  // wholly inside the walked part
  // A block that begins before the end was already counted by indirectBlockList; only its children
  // further back are of interest. The budget also bounds how much of a damaged map gets read.
  if (start >= end) {
    if (*extra >= budget || contains(seen, block)) {
      errorCode = *extra >= budget ? (u32)EXT2_ERROR_SECTOR_COUNT : (u32)EXT2_ERROR_INDIRECT_REUSED;
      return false;
    }
    seen->add(block);
    (*extra)++;
  }
  u8* entries = static_cast<u8*>(allocateMemory(blockSize()));
  bool ok = readBlocks(block, 1, entries);
  u64 childSpan = levelSpan(p, level - 1);
  for (u64 i = 0; ok && i < p; i++) {
    u32 child = ext2Get32(entries + 4 * i);
    u64 childStart = start + i * childSpan;
    if (level == 1) {
      // Data past the end is a size that does not cover it.
      if (child && childStart >= end) {
        errorCode = EXT2_ERROR_SECTOR_COUNT;
        ok = false;
      }
    } else if (childStart + childSpan > end) {
      ok = mapPastEnd(child, level - 1, childStart, end, extra, budget, seen);
    }
  }
  free(entries);
  return ok;
}

// Builds the list of the file's first n blocks and checks the total of data and indirect blocks
// against the inode's own count. The result belongs to the caller; null means failure.
BlockList* Ext2_Driver::blockMapBlockList(Ext2Inode* inode, u64 n, BasicArray<u64>* indexBlocks) {
  const u8* sb = superBlock;
  u64 units = ext2InodeUnitsPerBlock(sb);
  u64 stored = inode->blockCount(sb, support);
  // A short symbolic link keeps its target text in the pointer area. With n = 0 the text is not
  // read as block numbers.
  if ((inode->mode() & EXT2_S_IFMT) == EXT2_S_IFLNK && stored == 0 && inode->size(sb) < 60) n = 0;
  BlockList* list = new BlockList(this, 0xFFFFFFFFull);
  u64 left = n, counted = 0;
  const u8* area = inode->blockArea();
  bool ok = addIndirectEntries(area, DIRECT_BLOCKS, list, &left, &counted);
  for (u32 level = 1; ok && level <= 3 && left > 0; level++)
    ok = indirectBlockList(ext2Get32(area + 4 * (SINGLE + level - 1)), level, list, &left, &counted, indexBlocks);
  // The file is longer than the direct pointers and all three trees can map.
  if (ok && left > 0) {
    errorCode = EXT2_ERROR_TOO_MANY_BLOCKS;
    ok = false;
  }
  if (ok && counted * units < stored) {
    // Empty indirect blocks left past the end (the checker accepts them) are part of the
    // count; the walk over them stops once the count is reached.
    u64 extra = 0, budget = stored / units - counted;
    BasicArray<u64> seen;
    // Starting from the blocks already met, the walk also notices a block used both before and
    // after the end.
    for (size_t i = 0; i < indexBlocks->getCount(); i++) seen.add((*indexBlocks)[i]);
    u64 p = blockSize() / 4, start = DIRECT_BLOCKS;
    bool walked = true;
    for (u32 level = 1; walked && level <= 3; level++) {
      walked = mapPastEnd(ext2Get32(area + 4 * (SINGLE + level - 1)), level, start, n, &extra, budget, &seen);
      // The first file block of each tree: with p = 1024 these are 12, 1036 and 1049612.
      start += levelSpan(p, level);
    }
    // Only an exact match is accepted. Otherwise counted stays too low and checkedBlockList
    // rejects the map. The extra blocks are not added to indexBlocks.
    if (walked && (counted + extra) * units == stored) counted += extra;
  }
  return checkedBlockList(list, ok, counted, inode);
}

// Takes over the list: it is either handed back or deleted, so callers must not use their own
// pointer after a null result. When ok is already false, the error set earlier stands.
BlockList* Ext2_Driver::checkedBlockList(BlockList* list, bool ok, u64 counted, Ext2Inode* inode) {
  if (ok && counted * ext2InodeUnitsPerBlock(superBlock) != inode->blockCount(superBlock, support)) {
    errorCode = EXT2_ERROR_SECTOR_COUNT;
    ok = false;
  }
  if (!ok) {
    delete list;
    return nullptr;
  }
  return list;
}

// Gives a new list owned by the caller, or null with errorCode set. indexBlocks and nodes are
// optional and emptied first, so nothing from an earlier inode stays in them.
BlockList* Ext2_Driver::inodeBlockList(Ext2Inode* inode, BasicArray<u64>* indexBlocks,
                                       DeleteArray<Ext2ExtentBuffer>* nodes) {
  BasicArray<u64> scratch;
  BasicArray<u64>* index = indexBlocks ? indexBlocks : &scratch;
  index->clear();
  if (nodes) nodes->clear();
  const u8* sb = superBlock;
  u64 size = inode->size(sb);
  bool extentsVolume = ext2HasIncompat(sb, EXT2_INCOMPAT_EXTENTS);
  if ((inode->flags() & EXT2_INLINE_DATA_FL) && inode->hasInlineData()) {
    // The contents lie in the inode itself, so the list is empty, and a size above the bytes
    // stored there cannot be right.
    if (size > inode->getInlineStored()) {
      errorCode = EXT2_ERROR_SIZE;
      return nullptr;
    }
    return new BlockList(this, extentsVolume ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull);
  }
  // Rounded up: with 4096-byte blocks, a size of 4097 takes 2 blocks.
  u64 blocks = (size + blockSize() - 1) / blockSize();
  if (blocks > 0xFFFFFFFFull) {
    errorCode = EXT2_ERROR_SIZE;
    return nullptr;
  }
  BlockList* list = (inode->flags() & EXT2_EXTENTS_FL) ? extentBlockList(inode, blocks, index, nodes)
                                                        : blockMapBlockList(inode, blocks, index);
  // After a failure the arrays may hold part of the map; they are emptied so that the caller does
  // not take it for a whole one.
  if (!list) {
    index->clear();
    if (nodes) nodes->clear();
  }
  return list;
}

// --- writing ---------------------------------------------------------------------------------

// Fills and writes one indirect block of `level` (taken from the array in depth-first
// order) from the list; *pointer receives its number (0 for a missing block). A missing
// block stands for its whole subtree: it takes no further array entries, and the list
// blocks it covers must all be holes.
bool Ext2_Driver::writeIndirectBlock(u32 level, BlockList* list, u64* left, BasicArray<u64>* indexBlocks,
                                     size_t* nextIndex, u64* written, u32* pointer) {
  *pointer = 0;
  if (*nextIndex >= indexBlocks->getCount()) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  // The number is taken before the children take theirs, which matches the order in which
  // indirectBlockList stored them.
  u64 block = (*indexBlocks)[(*nextIndex)++];
  if (block > 0xFFFFFFFFull) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  u64 p = blockSize() / 4;
  if (block == 0) {
    u64 span = levelSpan(p, level);
    u64 n = *left < span ? *left : span;
    while (n > 0) {
      u64 first;
      bool hole, initialized;
      u32 got = list->getNextRun(n > 0x7FFFFFFFull ? 0x7FFFFFFFu : (u32)n, &first, &hole, &initialized);
      // The list ended before the file did. Without this test the loop would not end, as n would
      // stop shrinking.
      if (got == 0) {
        errorCode = EINVAL;
        return false;
      }
      // Data under a missing indirect block would have no pointer to it, so this is an error and
      // not something to skip.
      if (!hole) {
        errorCode = EXT2_ERROR_BLOCK_NUMBER;
        return false;
      }
      n -= got;
      *left -= got;
    }
    return true;
  }
  u8* entries = static_cast<u8*>(allocateMemory(blockSize()));
  // Entries behind the last block of the file stay 0, so no old pointers reach the disk.
  memset(entries, 0, blockSize());
  bool ok = true;
  for (u64 i = 0; i < p && *left > 0 && ok; i++) {
    u32 value = 0;
    if (level == 1) {
      u64 first;
      bool hole, initialized;
      if (list->getNextRun(1, &first, &hole, &initialized) == 0) {
        errorCode = EINVAL;
        ok = false;
        break;
      }
      if (!hole) {
        // A block map has no way to mark a block as allocated but unwritten, and its entries are
        // 32 bits wide.
        if (!initialized || first > 0xFFFFFFFFull) {
          errorCode = !initialized ? (u32)EINVAL : (u32)EXT2_ERROR_BLOCK_NUMBER;
          ok = false;
          break;
        }
        value = (u32)first;
        (*written)++;
      }
      (*left)--;
    } else {
      ok = writeIndirectBlock(level - 1, list, left, indexBlocks, nextIndex, written, &value);
    }
    ext2Put32(entries + 4 * i, value);
  }
  // The children are on disk before the block that points to them. *written adds up data and
  // indirect blocks alike, as the inode's count includes both.
  if (ok) {
    ok = writeBlocks(block, 1, entries);
    if (ok) (*written)++;
  }
  free(entries);
  *pointer = (u32)block;
  return ok;
}

// Rebuilds the pointer area from the list and writes the indirect blocks. The inode is changed
// only in memory, and its block count is set last. Any failure marks the volume inconsistent,
// since the area has been cleared by then and some indirect blocks may already be written.
bool Ext2_Driver::storeBlockMap(Ext2Inode* inode, u64 size, BlockList* list, BasicArray<u64>* indexBlocks) {
  u8* area = inode->blockArea();
  memset(area, 0, EXT2_BLOCK_AREA_BYTES);
  u64 n = (size + blockSize() - 1) / blockSize();
  u64 left = n, written = 0;
  // The list may reach beyond the file's size but must not fall short of it.
  if (list->getTotalBlocks() < n) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    markInconsistent();
    return false;
  }
  // Blocks are taken from the list one at a time, from its start.
  list->seek(0);
  bool ok = true;
  for (u32 i = 0; i < DIRECT_BLOCKS && left > 0 && ok; i++, left--) {
    u64 first;
    bool hole, initialized;
    if (list->getNextRun(1, &first, &hole, &initialized) == 0) {
      errorCode = EXT2_ERROR_BLOCK_NUMBER;
      ok = false;
      break;
    }
    // The pointer of a hole is already 0 from the clearing above; the loop step still moves on to
    // the next file block.
    if (hole) continue;
    if (!initialized || first > 0xFFFFFFFFull) {
      errorCode = !initialized ? (u32)EINVAL : (u32)EXT2_ERROR_BLOCK_NUMBER;
      ok = false;
      break;
    }
    ext2Put32(area + 4 * i, (u32)first);
    written++;
  }
  // The place in indexBlocks is shared by the three trees, whose blocks follow one another in the
  // array.
  size_t nextIndex = 0;
  for (u32 level = 1; ok && level <= 3 && left > 0; level++) {
    u32 pointer = 0;
    ok = writeIndirectBlock(level, list, &left, indexBlocks, &nextIndex, &written, &pointer);
    ext2Put32(area + 4 * (SINGLE + level - 1), pointer);
  }
  if (ok && left > 0) {
    errorCode = EXT2_ERROR_TOO_MANY_BLOCKS;
    ok = false;
  }
  if (!ok) {
    markInconsistent();
    return false;
  }
  inode->setBlockCount(superBlock, support, written * ext2InodeUnitsPerBlock(superBlock));
  return true;
}

bool Ext2_Driver::storeInodeBlocks(Ext2Inode* inode, u64 size, BlockList* list, BasicArray<u64>* indexBlocks,
                                   DeleteArray<Ext2ExtentBuffer>* nodes) {
  if ((inode->flags() & EXT2_INLINE_DATA_FL) && inode->hasInlineData()) {
    inode->setBlockCount(superBlock, support, 0);
    return true;
  }
  bool emptyList = !list || list->getEntryCount() == 0;
  // The link's target sits in the pointer area, so there are no blocks to count, and the extents
  // flag must go or the text would be read as an extent tree.
  if ((inode->mode() & EXT2_S_IFMT) == EXT2_S_IFLNK && size <= 59 && emptyList) {
    inode->setBlockCount(superBlock, support, 0);
    inode->setFlags(inode->flags() & ~EXT2_EXTENTS_FL);
    return true;
  }
  if (inode->flags() & EXT2_EXTENTS_FL) {
    if (!writeExtentBlock(inode, indexBlocks, nodes)) return false;
    u64 dataBlocks = 0;
    // The mask keeps the run length and drops the bits above it.
    for (size_t i = 0; list && i < list->getEntryCount(); i++) dataBlocks += list->getEntry(i).length & BLOCKLIST_MAX_RUN;
    u64 nodeBlocks = indexBlocks ? indexBlocks->getCount() : 0;
    inode->setBlockCount(superBlock, support, (nodeBlocks + dataBlocks) * ext2InodeUnitsPerBlock(superBlock));
    return true;
  }
  if (!list || !indexBlocks) {
    errorCode = EINVAL;
    return false;
  }
  return storeBlockMap(inode, size, list, indexBlocks);
}

// --- growth and release ----------------------------------------------------------------------

namespace {

// The walk of one indirect tree of `level` over its first `blocks` blocks.
bool tailOfTree(const BasicArray<u64>* index, u32 level, u64 blocks, u64 p, Ext2MapTail* t) {
  // The array has fewer entries than this many blocks need, so the two do not belong together.
  if (t->used >= index->getCount()) return false;
  size_t here = t->used++;
  t->at[level] = here;
  // This block's children are not known yet. If it is missing, the lower levels stay without an
  // entry, which blockMapGrowPath uses to tell where the map ends.
  for (u32 l = 1; l < level; l++) t->at[l] = NO_MAP_ENTRY;
  // A missing block stands for its whole subtree.
  if ((*index)[here] == 0 || level == 1) return true;
  u64 span = levelSpan(p, level - 1);
  // Rounded up: 1500 blocks under a level 2 block with p = 1024 need 2 children.
  u64 children = (blocks + span - 1) / span;
  if (level == 2) {
    // Singles are leaves: one entry each.
    if (children > index->getCount() - t->used) return false;
    t->used += (size_t)children;
    t->at[1] = t->used - 1;
    return true;
  }
  // All children but the last are full; the last takes the remainder. As each child overwrites
  // t->at, the places left at the end are those of the last path.
  for (u64 c = 0; c < children; c++)
    if (!tailOfTree(index, level - 1, c + 1 < children ? span : blocks - c * span, p, t)) return false;
  return true;
}

// The tree holding file block b (12 or more) and, for each level l below the tree's top,
// the place of b's level-l indirect block among its parent's children.
void pathOf(u64 b, u64 p, u32* top, u64 child[4]) {
  // With p = 1024, block 3000 is 2988 after the direct blocks and 1964 after the single tree, so
  // it lies in the double tree under child 1.
  u64 rel = b - DIRECT_BLOCKS;
  child[1] = child[2] = child[3] = 0;
  if (rel < p) {
    *top = 1;
    return;
  }
  rel -= p;
  if (rel < p * p) {
    *top = 2;
    child[1] = rel / p;
    return;
  }
  rel -= p * p;
  *top = 3;
  child[2] = rel / (p * p);
  child[1] = rel % (p * p) / p;
}

}  // namespace

// Finds, from the array alone, how many entries the first n file blocks use and where the last
// indirect block of each level stands. With n up to 12, top and used stay 0. Growth needs the
// array to match exactly, while truncation releases what lies behind t->used.
bool Ext2_Driver::blockMapTail(const BasicArray<u64>* index, u64 n, Ext2MapTail* t) {
  u64 p = blockSize() / 4;
  t->used = 0;
  t->top = 0;
  for (size_t& at : t->at) at = NO_MAP_ENTRY;
  u64 start = DIRECT_BLOCKS;
  for (u32 level = 1; level <= 3 && n > start; level++) {
    u64 span = levelSpan(p, level);
    t->top = level;
    if (!tailOfTree(index, level, n - start < span ? n - start : span, p, t)) {
      errorCode = EXT2_ERROR_BLOCK_NUMBER;
      return false;
    }
    start += span;
  }
  return true;
}

// Allocates one block for the map and moves the hint just behind it, so that the data can follow.
// If the number does not fit in 32 bits, one more search from the start of the volume is made
// before giving up.
bool Ext2_Driver::newIndexBlock(u64* hint, u64* block) {
  u64 from = *hint;
  for (;;) {
    u64 at = from;
    u32 got = allocateBlocks(at, 1, 2);
    if (got != 1) return false;
    if (at <= 0xFFFFFFFFull) {
      *block = at;
      *hint = at + 1;
      return true;
    }
    // A block map holds 32-bit numbers only.
    freeBlocks(at, 1);
    if (from == 0) {
      errorCode = ENOSPC;
      return false;
    }
    from = 0;
  }
}

// Makes sure the indirect blocks leading to file block b exist, where b is the next block after
// the end of the map. On failure the array is put back as it was; on success `growth` holds what
// undoMapGrowth needs to do the same later.
bool Ext2_Driver::blockMapGrowPath(u64 b, BasicArray<u64>* index, u64* hint, Ext2MapGrowth* growth) {
  growth->count = index->getCount();
  growth->replaced = NO_MAP_ENTRY;
  growth->blocks.clear();
  if (b < DIRECT_BLOCKS) return true;
  u64 p = blockSize() / 4;
  Ext2MapTail t;
  if (!blockMapTail(index, b, &t)) return false;
  if (t.used != index->getCount()) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  u32 top;
  u64 child[4];
  pathOf(b, p, &top, child);
  // The level from which b needs new indirect blocks, and whether the first one fills a
  // missing entry instead of being appended.
  u32 from = top;
  size_t fill = NO_MAP_ENTRY;
  // Otherwise b is the first block of a new tree and the whole path from its top is missing. With
  // p = 1024 this is so for b = 12 and b = 1036.
  if (t.top == top) {
    u32 previousTop;
    u64 previous[4];
    pathOf(b - 1, p, &previousTop, previous);
    for (u32 level = top;; level--) {
      size_t at = t.at[level];
      if (at == NO_MAP_ENTRY) {
        errorCode = EXT2_ERROR_BLOCK_NUMBER;
        return false;
      }
      // The last blocks of the file are a hole with no indirect block of their own. The 0 standing
      // for it is replaced, since an appended entry would break the depth-first order.
      if ((*index)[at] == 0) {
        from = level;
        fill = at;
        break;
      }
      if (level == 1) return true;
      // b starts a new child here. With p = 1024, block 2060 lies under child 1 of the double tree
      // and block 2059 under child 0, so one new single indirect block is enough.
      if (child[level - 1] != previous[level - 1]) {
        from = level - 1;
        break;
      }
    }
  }
  // From the top down, so that parents come before children in the array. Only the first new block
  // can fill an existing entry; the rest are appended.
  for (u32 level = from; level >= 1; level--) {
    if (level != from || fill == NO_MAP_ENTRY) {
      // The children before b's map holes only: missing ones.
      for (u64 i = 0; level != from && i < child[level]; i++) index->add(0);
    }
    u64 block;
    if (!newIndexBlock(hint, &block)) {
      undoMapGrowth(index, growth);
      return false;
    }
    growth->blocks.add(block);
    if (level == from && fill != NO_MAP_ENTRY) {
      (*index)[fill] = block;
      growth->replaced = fill;
    } else {
      index->add(block);
    }
  }
  return true;
}

// Reverses one blockMapGrowPath: the new blocks are released, a filled entry becomes 0 again and
// the appended ones are cut off. Since the counts are cleared too, a second call does no harm.
void Ext2_Driver::undoMapGrowth(BasicArray<u64>* index, Ext2MapGrowth* growth) {
  for (size_t i = 0; i < growth->blocks.getCount(); i++)
    if (!freeBlocks(growth->blocks[i], 1)) markInconsistent();
  growth->blocks.clear();
  if (growth->replaced != NO_MAP_ENTRY) (*index)[growth->replaced] = 0;
  growth->replaced = NO_MAP_ENTRY;
  while (index->getCount() > growth->count) index->remove(index->getCount() - 1);
}

u32 Ext2_Driver::blockMapAllocate(u64 hint, u32 count, BlockList* list, BasicArray<u64>* indexBlocks) {
  u64 p = blockSize() / 4;
  // With 1024-byte blocks p is 256 and the limit is 16843020 blocks. With p = 2048 the sum exceeds
  // what 32 bits can number and is capped.
  u64 maxBlocks = DIRECT_BLOCKS + p + p * p + p * p * p;
  if (maxBlocks > 0xFFFFFFFFull) maxBlocks = 0xFFFFFFFFull;
  u32 added = 0;
  while (added < count) {
    u64 total = list->getTotalBlocks();
    if (total >= maxBlocks) {
      errorCode = EXT2_ERROR_TOO_MANY_BLOCKS;
      break;
    }
    // Every indirect block on the new block's path exists before the block is added, so
    // that the map can always be stored.
    Ext2MapGrowth growth;
    if (!blockMapGrowPath(total, indexBlocks, &hint, &growth)) break;
    // One request stays within the reach of the path just prepared: from 12 blocks with p = 1024
    // that is 1024 more, from 5 blocks it is 7. The next round then prepares the next path.
    u64 room = roundUpToIndirect(total + 1) - total;
    u32 ask = (u32)(room < (u64)(count - added) ? room : count - added);
    u32 got = list->allocate(hint, ask);
    // No data block came, so the indirect blocks made for it would hang behind the end of the
    // file.
    if (got == 0) {
      undoMapGrowth(indexBlocks, &growth);
      break;
    }
    added += got;
    hint = list->lastBlock();
    // A short answer ends the loop. The blocks already added stay, and the caller learns their
    // number from the result.
    if (got < ask) break;
  }
  return added;
}

// Shortens the list first, because the indirect blocks still needed follow from its new length.
// The surplus is then released from the end of the array, and each entry is removed only after its
// block was given back.
bool Ext2_Driver::blockMapTruncate(u32 count, BlockList* list, BasicArray<u64>* indexBlocks) {
  bool ok = list->freeLast(count);
  Ext2MapTail t;
  if (!blockMapTail(indexBlocks, list->getTotalBlocks(), &t)) {
    markInconsistent();
    return false;
  }
  while (indexBlocks->getCount() > t.used) {
    size_t last = indexBlocks->getCount() - 1;
    u64 block = (*indexBlocks)[last];
    // A 0 marks a missing indirect block: nothing to give back.
    if (block && !freeBlocks(block, 1)) {
      markInconsistent();
      ok = false;
      break;
    }
    indexBlocks->remove(last);
  }
  return ok;
}

// Adds up to count blocks at the end of the file and returns how many were added. blockArea and
// nodes are used by the extent branch alone; for a block map, the inode's pointers change only
// when storeInodeBlocks runs.
u32 Ext2_Driver::mapFileBlock(u64 hint, u32 count, u32 inodeFlags, u8* blockArea, BlockList* list,
                              BasicArray<u64>* indexBlocks, DeleteArray<Ext2ExtentBuffer>* nodes) {
  if (!list || !indexBlocks) {
    errorCode = EINVAL;
    return 0;
  }
  if (inodeFlags & EXT2_EXTENTS_FL) return extentMap(hint, count, blockArea, list, indexBlocks, nodes);
  return blockMapAllocate(hint, count, list, indexBlocks);
}

// The counterpart of mapFileBlock: takes count blocks off the end, choosing by the same flag. A
// changed block map likewise reaches the inode through storeInodeBlocks.
bool Ext2_Driver::truncateBlocks(u32 count, u32 inodeFlags, u8* blockArea, BlockList* list,
                                 BasicArray<u64>* indexBlocks, DeleteArray<Ext2ExtentBuffer>* nodes) {
  if (!list || !indexBlocks) {
    errorCode = EINVAL;
    return false;
  }
  if (inodeFlags & EXT2_EXTENTS_FL) return extentTruncate(count, blockArea, list, indexBlocks, nodes);
  return blockMapTruncate(count, list, indexBlocks);
}
