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
enum : u32 { DIRECT_BLOCKS = 12, SINGLE = 12, DOUBLE = 13, TRIPLE = 14 };

// Blocks one pointer of an indirect level covers: p, p^2, p^3 (saturated).
u64 levelSpan(u64 p, u32 level) {
  u64 span = 1;
  for (u32 i = 0; i < level; i++) span = span > (~0ull) / p ? ~0ull : span * p;
  return span;
}

bool contains(const BasicArray<u64>* array, u64 value) {
  for (size_t i = 0; i < array->getCount(); i++)
    if ((*array)[i] == value) return true;
  return false;
}

}  // namespace

u64 Ext2_Driver::roundUpToIndirect(u64 n) {
  if (n <= DIRECT_BLOCKS) return DIRECT_BLOCKS;
  u64 p = blockSize() / 4;
  u64 rounded = DIRECT_BLOCKS + p * ((n - DIRECT_BLOCKS + p - 1) / p);
  return rounded > 0xFFFFFFFFull ? 0xFFFFFFFFull : rounded;
}

// --- reading ---------------------------------------------------------------------------------

bool Ext2_Driver::addIndirectEntries(const u8* entries, u32 count, BlockList* list, u64* left, u64* counted) {
  u64 fdb = ext2FirstDataBlock(superBlock), blocks = ext2BlocksCount(superBlock);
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
      for (u64 i = 0; i < p && *left > 0 && ok; i++)
        ok = indirectBlockList(ext2Get32(entries + 4 * i), level - 1, list, left, counted, indexBlocks);
    }
  }
  free(entries);
  return ok;
}

BlockList* Ext2_Driver::blockMapBlockList(Ext2Inode* inode, u64 n, BasicArray<u64>* indexBlocks) {
  const u8* sb = superBlock;
  u64 units = ext2InodeUnitsPerBlock(sb);
  u64 stored = inode->blockCount(sb, support);
  if ((n + indexBlocksFor(n)) * units < stored) {
    errorCode = EXT2_ERROR_SECTOR_COUNT;
    return nullptr;
  }
  if ((inode->mode() & EXT2_S_IFMT) == EXT2_S_IFLNK && stored == 0 && inode->size(sb) < 60) n = 0;
  BlockList* list = new BlockList(this, 0xFFFFFFFFull);
  u64 left = n, counted = 0;
  const u8* area = inode->blockArea();
  bool ok = addIndirectEntries(area, DIRECT_BLOCKS, list, &left, &counted);
  for (u32 level = 1; ok && level <= 3 && left > 0; level++)
    ok = indirectBlockList(ext2Get32(area + 4 * (SINGLE + level - 1)), level, list, &left, &counted, indexBlocks);
  if (ok && left > 0) {
    errorCode = EXT2_ERROR_TOO_MANY_BLOCKS;
    ok = false;
  }
  return checkedBlockList(list, ok, counted, inode);
}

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
    if (size > inode->getInlineStored()) {
      errorCode = EXT2_ERROR_SIZE;
      return nullptr;
    }
    return new BlockList(this, extentsVolume ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull);
  }
  u64 blocks = (size + blockSize() - 1) / blockSize();
  if (blocks > 0xFFFFFFFFull) {
    errorCode = EXT2_ERROR_SIZE;
    return nullptr;
  }
  BlockList* list = (inode->flags() & EXT2_EXTENTS_FL) ? extentBlockList(inode, blocks, index, nodes)
                                                        : blockMapBlockList(inode, blocks, index);
  if (!list) {
    index->clear();
    if (nodes) nodes->clear();
  }
  return list;
}

// --- writing ---------------------------------------------------------------------------------

// Fills and writes one indirect block of `level` (taken from the array in depth-first
// order) from the list; *pointer receives its number (0 for a missing block).
bool Ext2_Driver::writeIndirectBlock(u32 level, BlockList* list, u64* left, BasicArray<u64>* indexBlocks,
                                     size_t* nextIndex, u64* written, u32* pointer) {
  if (*nextIndex >= indexBlocks->getCount()) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  u64 block = (*indexBlocks)[(*nextIndex)++];
  if (block > 0xFFFFFFFFull) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  u64 p = blockSize() / 4;
  u8* entries = static_cast<u8*>(allocateMemory(blockSize()));
  memset(entries, 0, blockSize());
  bool ok = true;
  bool anyData = false;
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
    if (value) anyData = true;
    ext2Put32(entries + 4 * i, value);
  }
  if (ok) {
    if (block == 0) {
      // A missing indirect block stands for zeros only.
      if (anyData) {
        errorCode = EXT2_ERROR_BLOCK_NUMBER;
        ok = false;
      }
    } else {
      ok = writeBlocks(block, 1, entries);
      if (ok) (*written)++;
    }
  }
  free(entries);
  *pointer = (u32)block;
  return ok;
}

bool Ext2_Driver::storeBlockMap(Ext2Inode* inode, u64 size, BlockList* list, BasicArray<u64>* indexBlocks) {
  u8* area = inode->blockArea();
  memset(area, 0, EXT2_BLOCK_AREA_BYTES);
  u64 n = (size + blockSize() - 1) / blockSize();
  u64 left = n, written = 0;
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
    if (hole) continue;
    if (!initialized || first > 0xFFFFFFFFull) {
      errorCode = !initialized ? (u32)EINVAL : (u32)EXT2_ERROR_BLOCK_NUMBER;
      ok = false;
      break;
    }
    ext2Put32(area + 4 * i, (u32)first);
    written++;
  }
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
  if ((inode->mode() & EXT2_S_IFMT) == EXT2_S_IFLNK && size <= 59 && emptyList) {
    inode->setBlockCount(superBlock, support, 0);
    inode->setFlags(inode->flags() & ~EXT2_EXTENTS_FL);
    return true;
  }
  if (inode->flags() & EXT2_EXTENTS_FL) {
    if (!writeExtentBlock(inode, indexBlocks, nodes)) return false;
    u64 dataBlocks = 0;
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

u32 Ext2_Driver::blockMapAllocate(u64 hint, u32 count, BlockList* list, BasicArray<u64>* indexBlocks) {
  u32 added = 0;
  u64 limit = roundUpToIndirect(list->getTotalBlocks());
  while (added < count) {
    u64 total = list->getTotalBlocks();
    if (total < limit) {
      u64 room = limit - total;
      u32 ask = (u32)(room < (u64)(count - added) ? room : count - added);
      u32 got = list->allocate(hint, ask);
      added += got;
      if (got < ask) break;
      hint = list->lastBlock();
      continue;
    }
    if (limit >= 0xFFFFFFFFull) {
      errorCode = EXT2_ERROR_TOO_MANY_BLOCKS;
      break;
    }
    // The next block needs new indirect blocks: the ones above it first, depth first.
    u64 extra = indexBlocksFor(limit + 1) - indexBlocksFor(limit);
    bool failed = false;
    u64 from = hint;
    for (u64 i = 0; i < extra && !failed; i++) {
      u64 at = from;
      u32 got = allocateBlocks(at, 1, 2);
      if (got == 1 && at > 0xFFFFFFFFull) {
        freeBlocks(at, 1);
        if (from == 0) {
          errorCode = ENOSPC;
          failed = true;
          break;
        }
        from = 0;
        i--;
        continue;
      }
      if (got != 1) {
        failed = true;
        break;
      }
      indexBlocks->add(at);
      from = at + 1;
      hint = at + 1;
    }
    if (failed) break;
    limit = roundUpToIndirect(limit + 1);
  }
  // Indirect blocks that ended up mapping nothing go back.
  while (indexBlocks->getCount() > indexBlocksFor(list->getTotalBlocks())) {
    size_t last = indexBlocks->getCount() - 1;
    u64 block = (*indexBlocks)[last];
    if (block && !freeBlocks(block, 1)) markInconsistent();
    indexBlocks->remove(last);
  }
  return added;
}

bool Ext2_Driver::blockMapTruncate(u32 count, BlockList* list, BasicArray<u64>* indexBlocks) {
  bool ok = list->freeLast(count);
  while (indexBlocks->getCount() > indexBlocksFor(list->getTotalBlocks())) {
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

u32 Ext2_Driver::mapFileBlock(u64 hint, u32 count, u32 inodeFlags, u8* blockArea, BlockList* list,
                              BasicArray<u64>* indexBlocks, DeleteArray<Ext2ExtentBuffer>* nodes) {
  if (!list || !indexBlocks) {
    errorCode = EINVAL;
    return 0;
  }
  if (inodeFlags & EXT2_EXTENTS_FL) return extentMap(hint, count, blockArea, list, indexBlocks, nodes);
  return blockMapAllocate(hint, count, list, indexBlocks);
}

bool Ext2_Driver::truncateBlocks(u32 count, u32 inodeFlags, u8* blockArea, BlockList* list,
                                 BasicArray<u64>* indexBlocks, DeleteArray<Ext2ExtentBuffer>* nodes) {
  if (!list || !indexBlocks) {
    errorCode = EINVAL;
    return false;
  }
  if (inodeFlags & EXT2_EXTENTS_FL) return extentTruncate(count, blockArea, list, indexBlocks, nodes);
  return blockMapTruncate(count, list, indexBlocks);
}
