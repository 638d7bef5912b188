// The group descriptor table of Ext2_Driver: read from the primary copy (after group 0's
// superblock, and with meta_bg one block in the first group of each meta group), checked,
// and written back to every group that holds a copy.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"
#include "support/support_bloc.h"

// The old table is dropped before anything is read, so a failed load leaves no descriptors at all,
// with groupsUsed at 0. The group count is the caller's and may differ from the superblock's.
bool Ext2_Driver::loadGroupDescriptors(u64 groups) {
  u32 kind = EXT2_DESC_CHECKSUM_NONE, seed = 0;
  if (ext2HasMetadataCsum(superBlock)) {
    kind = EXT2_DESC_CHECKSUM_CRC32C;
    seed = ext2ChecksumSeed(superBlock);
  } else if (ext2HasRoCompat(superBlock, EXT2_RO_COMPAT_GDT_CSUM)) {
    kind = EXT2_DESC_CHECKSUM_CRC16;
    // The UUID is the same for the whole volume, so its CRC is computed once and passed to each
    // descriptor as the starting value.
    seed = crc16(0xFFFF, superBlock + EXT2_SB_UUID, 16);
  }
  // The descriptors work directly on descriptorBuffer, so they go before the memory under them.
  descriptors.clear();
  if (!isCrashing()) free(descriptorBuffer);
  descriptorBuffer = nullptr;
  descriptorBufferBytes = 0;
  groupsUsed = 0;

  u32 bs = blockSize();
  u32 descSize = ext2DescriptorSize(superBlock);
  u32 dpb = ext2DescriptorsPerBlock(superBlock);
  u64 realGroups = ext2GroupCount(superBlock);
  if (dpb == 0 || groups == 0) {
    errorCode = EXT2_ERROR_DESCRIPTOR_BLOCKS;
    return false;
  }
  // Rounded up to whole blocks: 33 groups at 32 descriptors per block give (33 + 31) / 32 = 2.
  u64 tableBlocks = (groups + dpb - 1) / dpb;
  u64 bytes = tableBlocks * bs;
  u64 volumeBytes = ext2BlocksCount(superBlock) * bs;
  if (tableBlocks > 0xFFFFFFFFull / bs || bytes > EXT2_MAX_DESCRIPTOR_TABLE_BYTES || bytes > volumeBytes) {
    errorCode = EXT2_ERROR_DESCRIPTOR_BLOCKS;
    return false;
  }
  u8* buffer = static_cast<u8*>(allocateMemory(bytes));
  memset(buffer, 0, bytes);
  u64 filled = 0;  // blocks
  u64 group = 0;
  // Each pass reads the slice of the table that covers the current group, appends it to the buffer
  // and jumps to the first group after that slice's range.
  while (filled < tableBlocks) {
    u64 first, rangeFirst, rangeLast;
    u32 count, reserved;
    if (group >= realGroups ||
        !ext2GroupLayout(superBlock, group, &first, &count, &reserved, &rangeFirst, &rangeLast)) {
      errorCode = group >= realGroups ? EXT2_ERROR_DESCRIPTOR_BLOCKS : EXT2_ERROR_NO_DESCRIPTORS_HERE;
      free(buffer);
      return false;
    }
    // A slice longer than what is left of the table would run past the end of the buffer.
    if (count == 0 || count > tableBlocks || count > tableBlocks - filled) {
      errorCode = EXT2_ERROR_DESCRIPTOR_BLOCKS;
      free(buffer);
      return false;
    }
    if (!readBlocks(first, count, buffer + filled * bs)) {
      free(buffer);
      return false;
    }
    filled += count;
    group = rangeLast + 1;
  }
  if (filled != tableBlocks || group < groups) {
    errorCode = EXT2_ERROR_DESCRIPTOR_BLOCKS;
    free(buffer);
    return false;
  }
  descriptorBuffer = buffer;
  descriptorBufferBytes = bytes;
  u64 slots = tableBlocks * dpb;
  descriptors.reserve(slots);
  for (u64 i = 0; i < slots; i++) {
    // Slots past the last group are zeroed in the buffer, so a later write stores zeros there:
    // with 33 groups and 64 slots, slots 33 to 63.
    if (i >= groups) memset(buffer + i * descSize, 0, descSize);
    descriptors.add(new Ext2Desc(buffer + i * descSize, descSize, (u32)i, seed, kind));
  }
  groupsUsed = groups;
  // A requested count above the superblock's adds slots with no real group behind them; their
  // checksums are not verified.
  u64 checked = groups < realGroups ? groups : realGroups;
  for (u64 i = 0; i < checked; i++) {
    if (!descriptors[i]->verifyChecksum()) {
      errorCode = EXT2_ERROR_DESCRIPTOR_CHECKSUM;
      descriptors.clear();
      free(descriptorBuffer);
      descriptorBuffer = nullptr;
      descriptorBufferBytes = 0;
      groupsUsed = 0;
      return false;
    }
  }
  return true;
}

// Checksums go into the shared buffer first, so every copy written below carries them.
bool Ext2_Driver::writeGroupDescriptors(bool primaryOnly) {
  if (descriptors.getCount() == 0 || !descriptorBuffer) return false;
  raiseUpdate();
  u64 groups = ext2GroupCount(superBlock);
  for (u64 g = 0; g < groups && g < descriptors.getCount(); g++) {
    descriptors[g]->storeChecksum();
    descriptors[g]->refreshFlags();
  }
  u32 bs = blockSize();
  u32 dpb = ext2DescriptorsPerBlock(superBlock);
  u64 tableBlocks = descriptorBufferBytes / bs;
  bool ok = true;
  for (u64 g = 0; g < groups; g++) {
    u64 first, rangeFirst, rangeLast;
    u32 count, reserved;
    if (!ext2GroupLayout(superBlock, g, &first, &count, &reserved, &rangeFirst, &rangeLast)) continue;
    // The primary copy of a slice of the table lies in the slice's own first group.
    if (primaryOnly && g != rangeFirst) continue;
    // The slice's first group gives its block in the buffer: group 64 at 32 per block is block 2.
    u64 slice = rangeFirst / dpb;
    if (count <= ext2DescriptorBlockCount(superBlock) && slice < tableBlocks && count <= tableBlocks - slice) {
      // A failed copy makes the result false, but the remaining copies are still written.
      if (!writeBlocks(first, count, descriptorBuffer + slice * bs)) ok = false;
    } else {
      errorCode = EXT2_ERROR_DESCRIPTOR_BLOCKS;
      ok = false;
    }
  }
  lowerUpdate();
  return ok;
}
