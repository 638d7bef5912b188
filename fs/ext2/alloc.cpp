// Bitmaps and allocation of Ext2_Driver: the group bitmaps on disk (and the ones made up
// for groups never initialised), the two volume bitmaps built from them, block and inode
// allocation and release with their counters, and the zeroing of a table never used.
// Changes live in memory until the next flush writes bitmaps, descriptors and superblock.
#include <errno.h>
#include <string.h>

#include "foundation/mempool.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"

namespace {
// Bits run from the low end of each byte, as in the on-disk bitmaps: bit 10 is mask 0x04 of byte
// 1.
void setBit(u8* bytes, u64 bit) { bytes[bit / 8] |= (u8)(1u << (bit % 8)); }

// Keeps the list free of duplicates, so that commitAllocations writes a group's bitmap once
// however many allocations touched it.
void noteGroup(BasicArray<u64>& groups, u64 g) {
  for (size_t i = 0; i < groups.getCount(); i++)
    if (groups[i] == g) return;
  groups.add(g);
}

// A zeroed map with the same number of bits, so that one bit position means the same block or
// inode in both. The caller owns it.
BitMap* emptyLike(const BitMap* map) {
  BitMap* out = new BitMap(map->getBitCount(), 0);
  memset(out->getBytes(), 0, out->getByteCount());
  return out;
}

// The bits of `released` leave `map`.
void clearReleased(BitMap* map, const BitMap* released) {
  u8* bytes = map->getBytes();
  const u8* gone = released->getBytes();
  size_t n = map->getByteCount() < released->getByteCount() ? map->getByteCount() : released->getByteCount();
  for (size_t i = 0; i < n; i++) bytes[i] &= (u8)~gone[i];
}
}  // namespace

// Writes the bitmaps of the groups noted since the last successful commit, then the descriptors.
// Blocks and inodes released but not yet applied still have their bits set in what goes out here.
// A call made while one is already running returns true at once and leaves the work to the outer
// one.
bool Ext2_Driver::commitAllocations() {
  if (committing) return true;
  committing = 1;
  AlignedBuffer buffer(blockSize(), sectorBufferAlignment());
  u32 bs = blockSize();
  u32 bpg = ext2BlocksPerGroup(superBlock), ipg = ext2InodesPerGroup(superBlock);
  bool ok = true;
  u32 firstError = 0;
  for (size_t i = 0; blockBitmap && i < allocatedBlockGroups.getCount(); i++) {
    u64 g = allocatedBlockGroups[i];
    // Each group fills bpg / 8 bytes of the volume bitmap: with 32768 blocks per group, group 3
    // starts at byte 12288.
    u64 at = g * (bpg / 8);
    if (at >= blockBitmap->getByteCount()) continue;
    u64 n = bpg / 8;
    if (at + n > blockBitmap->getByteCount()) n = blockBitmap->getByteCount() - at;
    // The last group may be shorter than the others. The copy is trimmed to the bytes the map has,
    // and the 0xFF fill leaves the bits behind them marked as used.
    memset(buffer.aligned, 0xFF, bs);
    memcpy(buffer.aligned, blockBitmap->getBytes() + at, n);
    // A failed group does not stop the loop: the others are still written, and the first error is
    // the one reported at the end.
    if (!writeBlockBitmap(g, buffer.aligned) && ok) {
      ok = false;
      firstError = errorCode;
    }
  }
  for (size_t i = 0; inodeBitmap && i < allocatedInodeGroups.getCount(); i++) {
    u64 g = allocatedInodeGroups[i];
    if ((g + 1) * (ipg / 8) > inodeBitmap->getByteCount()) continue;
    memset(buffer.aligned, 0xFF, bs);
    memcpy(buffer.aligned, inodeBitmap->getBytes() + g * (ipg / 8), ipg / 8);
    if (!writeInodeBitmap(g, buffer.aligned) && ok) {
      ok = false;
      firstError = errorCode;
    }
  }
  // The counters (and the bitmap checksums) of the groups go with them.
  if (ok && !writeGroupDescriptors(true)) {
    ok = false;
    firstError = errorCode;
  }
  committing = 0;
  // On failure the group lists are kept, so the next commit writes the same groups again.
  if (!ok) {
    errorCode = firstError;
    markInconsistent();
    return false;
  }
  allocatedBlockGroups.clear();
  allocatedInodeGroups.clear();
  return true;
}

// Turns pending releases into free space: until this runs, the released bits are still set in the
// volume bitmaps and the allocators pass over them. The counters are not touched, since freeBlocks
// and freeInode already raised them.
void Ext2_Driver::applyReleases() {
  if (freedBlocks && blockBitmap) clearReleased(blockBitmap, freedBlocks);
  if (freedInodes && inodeBitmap) clearReleased(inodeBitmap, freedInodes);
  delete freedBlocks;
  freedBlocks = nullptr;
  delete freedInodes;
  freedInodes = nullptr;
}

void Ext2_Driver::releaseUsageMap() {
  delete freedBlocks;
  freedBlocks = nullptr;
  delete freedInodes;
  freedInodes = nullptr;
  allocatedBlockGroups.clear();
  allocatedInodeGroups.clear();
  delete blockBitmap;
  blockBitmap = nullptr;
  // The flag has to fall with the map: while it is set and there is no map, loadBlockBitmaps
  // refuses to try again.
  blockBitmapLoaded = 0;
  delete inodeBitmap;
  inodeBitmap = nullptr;
  inodeBitmapLoaded = 0;
}

// --- block bitmaps ---------------------------------------------------------------------------

bool Ext2_Driver::readBlockBitmap(u64 g, u8* buffer) {
  Ext2Desc* desc = descriptor(g);
  // The buffer must hold one whole block, as both ways below fill it completely: read from disk,
  // or made up from the layout.
  if (g >= groupsUsed || g >= ext2GroupCount(superBlock) || !desc) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  u32 bs = blockSize();
  u32 bpg = ext2BlocksPerGroup(superBlock);
  if (desc->blockBitmapInitialised) {
    if (!readBlocks(desc->blockBitmap(), 1, buffer)) return false;
    // The checksum covers the bpg / 8 bytes that stand for blocks, not the padding up to the end
    // of the block. writeBlockBitmap computes it over the same range.
    if (ext2HasMetadataCsum(superBlock) &&
        !desc->checkBlockBitmapChecksum(crc32c(ext2ChecksumSeed(superBlock), buffer, bpg / 8))) {
      errorCode = EXT2_ERROR_BLOCK_BITMAP_CHECKSUM;
      return false;
    }
    return true;
  }
  // Never initialised: what mke2fs would have written.
  memset(buffer, 0, bpg / 8);
  // Bits beyond the group's blocks count as used. With 4096-byte blocks and 8192 blocks per group,
  // 1024 bytes are cleared and the other 3072 are set.
  memset(buffer + bpg / 8, 0xFF, bs - bpg / 8);
  u64 first = ext2GroupFirstBlock(superBlock, g);
  u64 end = first + bpg;
  // The size of a short last group, or 0 when it is full. With 100000 blocks from block 0 and
  // 32768 per group, r is 1696, and bits 1696 to 32767 of the last group are set because no block
  // lies behind them.
  u64 r = (ext2BlocksCount(superBlock) - ext2FirstDataBlock(superBlock)) % bpg;
  if (g == ext2GroupCount(superBlock) - 1 && r != 0)
    for (u64 i = r; i < bpg; i++) setBit(buffer, i);
  if (ext2GroupHasSuperBlock(superBlock, g)) setBit(buffer, 0);
  u64 descFirst, rangeFirst, rangeLast;
  u32 count, reserved;
  if (ext2GroupLayout(superBlock, g, &descFirst, &count, &reserved, &rangeFirst, &rangeLast))
    for (u64 b = descFirst; b < descFirst + count + reserved; b++)
      if (b >= first && b < end) setBit(buffer, b - first);
  // With flexible groups a group's bitmaps and inode table may lie inside another group, so the
  // descriptors of the whole volume are searched for blocks that fall into this one. Without them
  // the group's own descriptor is enough.
  bool flex = ext2HasIncompat(superBlock, EXT2_INCOMPAT_FLEX_BG);
  u64 tableBlocks = ext2InodeTableBlocks(superBlock);
  u64 groups = ext2GroupCount(superBlock);
  for (u64 other = flex ? 0 : g; other < (flex ? groups : g + 1) && other < descriptors.getCount(); other++) {
    Ext2Desc* d = descriptors[other];
    u64 marks[2] = {d->blockBitmap(), d->inodeBitmap()};
    for (u64 b : marks)
      if (b && b >= first && b < end) setBit(buffer, b - first);
    u64 table = d->inodeTable();
    if (table)
      for (u64 b = table; b < table + tableBlocks; b++)
        if (b >= first && b < end) setBit(buffer, b - first);
  }
  return true;
}

// Builds the volume bitmap on first use and keeps it. The attempt is noted before any reading:
// after a failure later calls return false at once, until releaseUsageMap resets the flag. The map
// is published only when complete, so a half-filled one is never used.
bool Ext2_Driver::loadBlockBitmaps() {
  if (blockBitmap) return true;
  if (blockBitmapLoaded) return false;
  blockBitmapLoaded = 1;
  u8* buffer = blockBufferBytes();
  // Bit 0 stands for the first data block, not for block 0. On a volume whose first data block is
  // 1, with 8192 blocks per group, block 8193 is bit 8192, the first bit of group 1.
  u64 bits = ext2BlocksCount(superBlock) - ext2FirstDataBlock(superBlock);
  u32 bpg = ext2BlocksPerGroup(superBlock);
  u64 groups = ext2GroupCount(superBlock);
  BitMap* map = new BitMap(bits, 0);
  u8* bytes = map->getBytes();
  for (u64 g = 0; g < groups; g++) {
    if (!readBlockBitmap(g, buffer)) {
      delete map;
      return false;
    }
    u64 at = g * (bpg / 8);
    u64 n = bpg / 8;
    if (at + n > map->getByteCount()) n = map->getByteCount() - at;
    memcpy(bytes + at, buffer, n);
  }
  blockBitmap = map;
  return true;
}

bool Ext2_Driver::writeBlockBitmap(u64 g, u8* buffer) {
  Ext2Desc* desc = descriptor(g);
  if (!desc) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  // The checksum goes into the descriptor in memory only, so the descriptors have to be written
  // after the bitmaps or the two will not match on disk.
  if (ext2HasMetadataCsum(superBlock))
    desc->setBlockBitmapChecksum(crc32c(ext2ChecksumSeed(superBlock), buffer, ext2BlocksPerGroup(superBlock) / 8));
  return writeBlocks(desc->blockBitmap(), 1, buffer);
}

// Writes the bitmaps of the whole volume, not just of the groups noted as changed. Without a
// loaded map there is nothing to write, which counts as success.
bool Ext2_Driver::writeBlockBitmaps() {
  if (!blockBitmap) return true;
  raiseUpdate();
  u8* buffer = blockBufferBytes();
  u32 bs = blockSize();
  u32 bpg = ext2BlocksPerGroup(superBlock);
  bool ok = true;
  u32 firstError = 0;
  for (u64 g = 0; g < ext2GroupCount(superBlock); g++) {
    u64 at = g * (bpg / 8);
    u64 n = bpg / 8;
    if (at + n > blockBitmap->getByteCount()) n = blockBitmap->getByteCount() - at;
    memset(buffer, 0xFF, bs);
    memcpy(buffer, blockBitmap->getBytes() + at, n);
    // The loop goes on after an error, so that lowerUpdate is reached on each path that raised the
    // update and as many groups as possible are written.
    if (!writeBlockBitmap(g, buffer) && ok) {
      ok = false;
      firstError = errorCode;
    }
  }
  if (!ok) errorCode = firstError;
  lowerUpdate();
  return ok;
}

// --- inode bitmaps ---------------------------------------------------------------------------

bool Ext2_Driver::readInodeBitmap(u64 g, u8* buffer) {
  Ext2Desc* desc = descriptor(g);
  if (g >= groupsUsed || g >= ext2GroupCount(superBlock) || !desc) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  u32 ipg = ext2InodesPerGroup(superBlock);
  if (desc->inodeBitmapInitialised) {
    if (!readBlocks(desc->inodeBitmap(), 1, buffer)) return false;
    if (ext2HasMetadataCsum(superBlock) &&
        !desc->checkInodeBitmapChecksum(crc32c(ext2ChecksumSeed(superBlock), buffer, ipg / 8))) {
      errorCode = EXT2_ERROR_INODE_BITMAP_CHECKSUM;
      return false;
    }
    return true;
  }
  // In a group never initialised no inode is in use: its inode bits are all clear, and the padding
  // behind them is set as in the block bitmaps.
  memset(buffer, 0, ipg / 8);
  memset(buffer + ipg / 8, 0xFF, blockSize() - ipg / 8);
  return true;
}

// Works like loadBlockBitmaps: one attempt, remembered even when it fails, and a map published
// only once each group has been read.
bool Ext2_Driver::loadInodeBitmaps() {
  if (inodeBitmap) return true;
  if (inodeBitmapLoaded) return false;
  inodeBitmapLoaded = 1;
  u8* buffer = blockBufferBytes();
  u32 ipg = ext2InodesPerGroup(superBlock);
  BitMap* map = new BitMap(ext2InodesCount(superBlock), 0);
  memset(map->getBytes(), 0, map->getByteCount());
  for (u64 g = 0; g < ext2GroupCount(superBlock); g++) {
    if (!readInodeBitmap(g, buffer)) {
      delete map;
      return false;
    }
    // Not trimmed as for blocks: in ext2 the last group has as many inodes as the others, even
    // when it has fewer blocks.
    memcpy(map->getBytes() + g * (ipg / 8), buffer, ipg / 8);
  }
  inodeBitmap = map;
  return true;
}

bool Ext2_Driver::writeInodeBitmap(u64 g, u8* buffer) {
  Ext2Desc* desc = descriptor(g);
  if (!desc) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  if (ext2HasMetadataCsum(superBlock))
    desc->setInodeBitmapChecksum(crc32c(ext2ChecksumSeed(superBlock), buffer, ext2InodesPerGroup(superBlock) / 8));
  return writeBlocks(desc->inodeBitmap(), 1, buffer);
}

bool Ext2_Driver::writeInodeBitmaps() {
  if (!inodeBitmap) return true;
  raiseUpdate();
  u8* buffer = blockBufferBytes();
  u32 ipg = ext2InodesPerGroup(superBlock);
  // One fill is enough for the whole loop, since each group overwrites the same first ipg / 8
  // bytes and leaves the padding behind them set.
  memset(buffer, 0xFF, blockSize());
  bool ok = true;
  u32 firstError = 0;
  for (u64 g = 0; g < ext2GroupCount(superBlock); g++) {
    memcpy(buffer, inodeBitmap->getBytes() + g * (ipg / 8), ipg / 8);
    if (!writeInodeBitmap(g, buffer) && ok) {
      ok = false;
      firstError = errorCode;
    }
  }
  if (!ok) errorCode = firstError;
  lowerUpdate();
  return ok;
}

// --- blocks ----------------------------------------------------------------------------------

void Ext2_Driver::countBlocks(u64 firstBit, u64 count, bool freed) {
  // Splits the range at group borders and adjusts each group's own counter. With 32768 blocks per
  // group, 20 blocks from bit 32760 are 8 in group 0 and 12 in group 1. The superblock's total is
  // left to the caller.
  u32 bpg = ext2BlocksPerGroup(superBlock);
  while (count > 0) {
    u64 g = firstBit / bpg;
    u64 inGroup = bpg - firstBit % bpg;
    u64 n = count < inGroup ? count : inGroup;
    Ext2Desc* desc = descriptor(g);
    if (desc) {
      // Once blocks of the group change hands, a bitmap made up from the layout would no longer be
      // right, so the real one has to count from now on.
      desc->clearBlockUninit();
      if (freed)
        desc->incFreeBlocks((u32)n);
      else
        desc->decFreeBlocks((u32)n);
    }
    firstBit += n;
    count -= n;
  }
  superBlockModified = 1;
}

// On entry firstBlock is a hint, on return the first block of one contiguous run. The result may
// be shorter than count, so callers wanting more must ask again; 0 means nothing was taken. The
// hint's block is tried first, then its group, and only then does mode choose how the whole volume
// is searched.
u32 Ext2_Driver::allocateBlocks(u64& firstBlock, u32 count, u32 mode) {
  u64 freeCount = ext2FreeBlocksCount(superBlock), reserved = ext2ReservedBlocksCount(superBlock);
  if (freeCount <= reserved) {
    if (count) errorCode = ENOSPC;
    return 0;
  }
  u64 n = count;
  // The reserved blocks are not handed out: with 1000 free, 990 reserved and 50 asked for, n
  // becomes 10.
  if (n > freeCount - reserved) n = freeCount - reserved;
  if (n == 0) return 0;
  if (!loadBlockBitmaps()) return 0;
  u64 fdb = ext2FirstDataBlock(superBlock);
  u64 bits = blockBitmap->getBitCount();
  u32 bpg = ext2BlocksPerGroup(superBlock);
  u64 position = 0, length = 0;
  bool found = false, atHint = false;
  u64 hint = firstBlock;
  if (hint >= fdb && hint < ext2BlocksCount(superBlock)) {
    u64 p = hint - fdb;
    if (!blockBitmap->test(p)) {
      position = p;
      blockBitmap->findFreeRunLimited(&position, &length, bits, n);
      // Only a run starting exactly at the hint counts, since its purpose is to continue what lies
      // before it. Anything else falls through to the search of the whole volume.
      found = atHint = length > 0 && position == p;
    } else {
      u64 groupStart = p / bpg * bpg;
      u64 groupEnd = groupStart + bpg < bits ? groupStart + bpg : bits;
      u64 at = groupStart, run = 0;
      // The hint is taken, so the largest run of its group is considered. It is good enough with 8
      // blocks, or with an eighth of the request: for n = 40 a run of 5 is accepted and a run of 4
      // is not.
      if (blockBitmap->findLargestFreeRunBefore(&at, groupEnd, &run) && (run >= 8 || (run >= n / 8 && run > 0))) {
        position = at;
        length = run;
        found = true;
      }
    }
  }
  if (!found) {
    position = 0;
    if (mode == 2)
      found = blockBitmap->findFreeRun(&position, &length, n);
    else if (mode == 1)
      found = blockBitmap->findFreeRunAtLeast(n, &position, &length);
    else
      found = blockBitmap->findLargestFreeRun(&position, &length);
    if (found && length == 0) found = false;
    // This can happen although the counters promised space: blocks released since the last flush
    // are counted as free but keep their bits set.
    if (!found) {
      errorCode = ENOSPC;
      return 0;
    }
  }
  if (length > n) {
    // A run longer than needed is entered at a byte border if the request still fits: position 13,
    // length 20 and n = 8 move to 16, as 24 is within 33. A run found at the hint stays where it
    // is, or it would no longer follow the block before it.
    if (!atHint && position % 8 != 0) {
      u64 aligned = (position + 7) / 8 * 8;
      if (aligned + n <= position + length) position = aligned;
    }
    length = n;
  }
  blockBitmap->setRange(position, length);
  for (u64 g = position / bpg; g <= (position + length - 1) / bpg; g++) noteGroup(allocatedBlockGroups, g);
  ext2SetFreeBlocksCount(superBlock, freeCount - length);
  countBlocks(position, length, false);
  firstBlock = position + fdb;
  return (u32)length;
}

// Marks the range as released and raises the counters at once; the blocks can be allocated again
// after applyReleases. Releasing blocks that are already free succeeds without effect.
bool Ext2_Driver::freeBlocks(u64 firstBlock, u32 count) {
  if (count == 0) return true;
  u64 fdb = ext2FirstDataBlock(superBlock), blocks = ext2BlocksCount(superBlock);
  // Block 0 always belongs to the boot area or the superblock, whatever the block size.
  if (firstBlock < fdb || firstBlock == 0 || firstBlock >= blocks || count > blocks - firstBlock) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  if (!loadBlockBitmaps()) return false;
  // Only the bits that were set count as freed: a double release never inflates the counters.
  // They stay set in the map (so that nothing else gets the blocks) until the next flush
  // has written whatever still referred to them.
  if (!freedBlocks) freedBlocks = emptyLike(blockBitmap);
  u64 bit = firstBlock - fdb, end = bit + count;
  u64 freed = 0;
  while (bit < end) {
    if (!blockBitmap->test(bit) || freedBlocks->test(bit)) {
      bit++;
      continue;
    }
    u64 run = bit;
    while (run < end && blockBitmap->test(run) && !freedBlocks->test(run)) run++;
    freedBlocks->setRange(bit, run - bit);
    // The log takes pairs of first bit and length, in bitmap positions and not in block numbers.
    if (releaseLog) {
      releaseLog->add(bit);
      releaseLog->add(run - bit);
    }
    countBlocks(bit, run - bit, true);
    freed += run - bit;
    bit = run;
  }
  ext2SetFreeBlocksCount(superBlock, ext2FreeBlocksCount(superBlock) + freed);
  superBlockModified = 1;
  return true;
}

// --- inodes ----------------------------------------------------------------------------------

bool Ext2_Driver::allocateInode(u64 groupHint, u64* inodeNumber) {
  if (!loadInodeBitmaps()) return false;
  u64 groups = ext2GroupCount(superBlock);
  u32 ipg = ext2InodesPerGroup(superBlock);
  u64 g = groupHint;
  // A hint outside the volume asks for the group with the most free inodes; on a tie the lowest
  // group wins.
  if (g >= groups) {
    g = 0;
    for (u64 i = 1; i < groups; i++)
      if (descriptor(i) && descriptor(g) && descriptor(i)->freeInodes() > descriptor(g)->freeInodes()) g = i;
  }
  // Inode n is bit n - 1. With a first usable inode of 11 the search never starts below bit 10,
  // which keeps the reserved inodes out of reach.
  u64 first = firstInode() ? firstInode() - 1 : 0;
  u64 start = g * ipg > first ? g * ipg : first;
  u64 bits = inodeBitmap->getBitCount();
  u64 position = start, length = 0;
  bool found = start < bits && inodeBitmap->findFreeRun(&position, &length, 1) && length > 0;
  if (!found) {
    // The first search ran from the hinted group onwards; this one starts over to cover the groups
    // before it.
    position = first;
    found = first < bits && inodeBitmap->findFreeRun(&position, &length, 1) && length > 0;
  }
  if (!found) {
    errorCode = EXT2_ERROR_NO_FREE_INODE;
    return false;
  }
  inodeBitmap->setRange(position, 1);
  noteGroup(allocatedInodeGroups, position / ipg);
  Ext2Desc* desc = descriptor(position / ipg);
  if (desc) {
    desc->decFreeInodes(1);
    u32 k = (u32)(position % ipg);
    // The descriptor counts the inodes at the end of the table that were never used. With 8192
    // inodes per group, taking index 100 leaves 8091 behind it, so a larger count is lowered to
    // that and a smaller one stays.
    if (desc->getChecksumKind() != EXT2_DESC_CHECKSUM_NONE && ipg - 1 - k < desc->itableUnused())
      desc->setItableUnused(ipg - 1 - k);
  }
  ext2Put32(superBlock + EXT2_SB_FREE_INODES, ext2FreeInodesCount(superBlock) - 1);
  superBlockModified = 1;
  *inodeNumber = position + 1;
  return true;
}

// Like freeBlocks, counts the inode as free at once but leaves its bit set until applyReleases. An
// inode already free or already released is a success without a second count. The directory
// counter is not touched here; that is the work of decUsedDirs.
bool Ext2_Driver::freeInode(u64 n) {
  if (n < firstInode() || n > ext2InodesCount(superBlock) || !loadInodeBitmaps()) {
    errorCode = EXT2_ERROR_INODE_NUMBER;
    return false;
  }
  if (!inodeBitmap->test(n - 1)) return true;
  if (!freedInodes) freedInodes = emptyLike(inodeBitmap);
  if (freedInodes->test(n - 1)) return true;
  freedInodes->setRange(n - 1, 1);
  Ext2Desc* desc = descriptor((n - 1) / ext2InodesPerGroup(superBlock));
  if (desc) desc->incFreeInodes(1);
  ext2Put32(superBlock + EXT2_SB_FREE_INODES, ext2FreeInodesCount(superBlock) + 1);
  superBlockModified = 1;
  return true;
}

bool Ext2_Driver::incUsedDirs(u64 group) {
  if (group >= ext2GroupCount(superBlock) || !descriptor(group)) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  descriptor(group)->incUsedDirs(1);
  superBlockModified = 1;
  return true;
}

bool Ext2_Driver::decUsedDirs(u64 group) {
  if (group >= ext2GroupCount(superBlock) || !descriptor(group)) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  descriptor(group)->decUsedDirs(1);
  superBlockModified = 1;
  return true;
}

// Zeroes the group's inode table before its first use, so that stale disk contents are not taken
// for inodes. A group already initialised is left alone, as its table may hold live inodes.
bool Ext2_Driver::initInodeTable(u64 group) {
  if (group >= groupsUsed || group >= ext2GroupCount(superBlock) || !descriptor(group)) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  Ext2Desc* desc = descriptor(group);
  if (desc->isInodeBitmapInitialised()) return true;
  // The bitmap is loaded first: it must be built from the group's uninitialised state.
  if (!loadInodeBitmaps()) return false;
  // Taken after the load above, which fills this same block buffer with bitmaps.
  u8* zeros = blockBufferBytes();
  memset(zeros, 0, blockSize());
  u64 table = desc->inodeTable();
  for (u64 b = 0; b < ext2InodeTableBlocks(superBlock); b++)
    if (!writeBlocks(table + b, 1, zeros)) return false;
  // Cleared only after the whole table is zeroed: if a write fails, the group still counts as
  // uninitialised and the next call starts again.
  desc->clearInodeUninit();
  superBlockModified = 1;
  // A cached block of this table would still show the contents from before the zeroing.
  if (cachedTableBlock >= table && cachedTableBlock < table + ext2InodeTableBlocks(superBlock)) cachedTableBlock = 0;
  return true;
}
