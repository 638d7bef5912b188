// Superblock geometry, the probe, the check before mounting, placement of the superblock
// and descriptor copies, and the superblock checksum.
#include "fs/ext2/superblock.h"

#include <string.h>

#include "fs/ext2/checksums.h"
#include "support/support_bloc.h"

namespace {

// Subtracting 1 flips the lowest set bit and those below it, so only a single-bit number gives 0:
// 64 & 63 is 0, but 96 & 95 is 64. Zero is excluded separately.
bool isPowerOfTwo(u64 n) { return n != 0 && (n & (n - 1)) == 0; }

// a * b <= limit, without overflow.
bool productAtMost(u64 a, u64 b, u64 limit) { return b == 0 || a <= limit / b; }

// The rules the probe and the check share, in the check's order from its rule 3 on, for
// the geometry of the groups (the block size field was checked already).
bool groupGeometryValid(const u8* sb) {
  u32 blockSize = ext2BlockSize(sb);
  u32 bpg = ext2BlocksPerGroup(sb);
  if (ext2Get32(sb + EXT2_SB_LOG_FRAGMENT_SIZE) != ext2LogBlockSize(sb)) return false;
  // Fragments must equal blocks, and a group must fill whole bytes of its bitmap.
  if (bpg != ext2Get32(sb + EXT2_SB_FRAGMENTS_PER_GROUP) || bpg == 0 || bpg % 8 != 0) return false;
  // A group's block bitmap has to fit in one block: with 1024-byte blocks, at most 8192 blocks per
  // group. The inode bitmap follows the same rule below.
  if ((bpg + 7) / 8 > blockSize) return false;
  u32 ipg = ext2InodesPerGroup(sb);
  if (ipg == 0 || ipg % 8 != 0 || (ipg + 7) / 8 > blockSize) return false;
  if ((u64)ext2FirstDataBlock(sb) >= ext2BlocksCount(sb)) return false;
  u64 groups = ext2GroupCount(sb);
  // Keeping the group count within 32 bits makes the product below fit in 64. The inode count must
  // match exactly: 3 groups of 2048 inodes require 6144.
  if (groups > 0xFFFFFFFFull) return false;
  if (groups * (u64)ipg != (u64)ext2InodesCount(sb)) return false;
  return true;
}

}  // namespace

// --- geometry ----------------------------------------------------------------------------

u32 ext2BlockSize(const u8* sb) {
  u32 log = ext2LogBlockSize(sb);
  // 6 gives 65536, the largest size accepted. Anything above returns 0, which also avoids a shift
  // wider than the type.
  return log > 6 ? 0 : 1024u << log;
}

u32 ext2SectorsPerBlock(const u8* sb, const Support_Bloc* support) {
  // Without a support, 512-byte sectors are assumed. A block smaller than a sector gives 0 through
  // the integer division.
  u32 sectorSize = support ? support->getSectorSize() : 512;
  if (sectorSize == 0) return 0;
  return ext2BlockSize(sb) / sectorSize;
}

// Version 0 has neither an inode size nor a first inode field, so its fixed values 128 and 11 are
// used here and in ext2FirstInode.
u32 ext2InodeSize(const u8* sb) { return ext2IsV1(sb) ? ext2Get16(sb + EXT2_SB_INODE_SIZE) : 128; }

u32 ext2FirstInode(const u8* sb) { return ext2IsV1(sb) ? ext2Get32(sb + EXT2_SB_FIRST_INODE) : 11; }

u64 ext2InodeTableBlocks(const u8* sb) {
  u32 blockSize = ext2BlockSize(sb);
  if (blockSize == 0) return 0;
  // Rounded up, since a partly filled last block is still taken: 2008 inodes of 128 bytes are
  // 257024 bytes, or 63 blocks of 4096.
  return ((u64)ext2InodesPerGroup(sb) * ext2InodeSize(sb) + blockSize - 1) / blockSize;
}

u64 ext2GroupCount(const u8* sb) {
  u64 blocks = ext2BlocksCount(sb);
  u64 first = ext2FirstDataBlock(sb);
  u32 bpg = ext2BlocksPerGroup(sb);
  if (bpg == 0 || blocks <= first) return 0;
  // Groups are counted from the first data block, and a short last group counts as one: 20001
  // blocks, first block 1 and 8192 per group give 3. The test above keeps the subtraction from
  // wrapping.
  return (blocks - first + bpg - 1) / bpg;
}

u64 ext2GroupFirstBlock(const u8* sb, u64 group) {
  return ext2FirstDataBlock(sb) + group * (u64)ext2BlocksPerGroup(sb);
}

// The field is returned unchecked in 64-bit volumes and can be 0; ext2DescriptorsPerBlock turns
// that into 0 instead of dividing by it.
u32 ext2DescriptorSize(const u8* sb) {
  return ext2Is64Bit(sb) ? ext2Get16(sb + EXT2_SB_DESCRIPTOR_SIZE) : 32;
}

u32 ext2DescriptorsPerBlock(const u8* sb) {
  u32 size = ext2DescriptorSize(sb);
  return size ? ext2BlockSize(sb) / size : 0;
}

u64 ext2DescriptorBlockCount(const u8* sb) {
  u32 dpb = ext2DescriptorsPerBlock(sb);
  if (dpb == 0) return 0;
  // For example, 4096-byte blocks hold 128 descriptors of 32 bytes, so 300 groups need 3 blocks.
  return (ext2GroupCount(sb) + dpb - 1) / dpb;
}

// The number of descriptor blocks kept together behind a superblock copy. With META_BG, those from
// the first meta group on live inside their own groups (see ext2GroupLayout), so the count stops
// there.
u64 ext2BackupDescriptorBlockCount(const u8* sb) {
  u64 count = ext2DescriptorBlockCount(sb);
  if (ext2HasIncompat(sb, EXT2_INCOMPAT_META_BG)) {
    u64 firstMeta = ext2Get32(sb + EXT2_SB_FIRST_META_BG);
    if (firstMeta < count) count = firstMeta;
  }
  return count;
}

u64 ext2BlocksCount(const u8* sb) {
  u64 value = ext2Get32(sb + EXT2_SB_BLOCKS_COUNT);
  // The upper half counts only in 64-bit volumes; elsewhere it is ignored, whatever the field
  // holds.
  if (ext2Is64Bit(sb)) value |= (u64)ext2Get32(sb + EXT2_SB_BLOCKS_COUNT_HI) << 32;
  return value;
}

u64 ext2FreeBlocksCount(const u8* sb) {
  u64 value = ext2Get32(sb + EXT2_SB_FREE_BLOCKS);
  if (ext2Is64Bit(sb)) value |= (u64)ext2Get32(sb + EXT2_SB_FREE_BLOCKS_HI) << 32;
  return value;
}

u64 ext2ReservedBlocksCount(const u8* sb) {
  u64 value = ext2Get32(sb + EXT2_SB_RESERVED_BLOCKS);
  if (ext2Is64Bit(sb)) value |= (u64)ext2Get32(sb + EXT2_SB_RESERVED_BLOCKS_HI) << 32;
  return value;
}

namespace {
// The counterpart of the split readers above. Without the 64-bit feature the upper half of the
// value is dropped and the high field stays as it was, so the value must then be below 2^32.
void setSplit(u8* sb, u32 low, u32 high, u64 value) {
  ext2Put32(sb + low, (u32)value);
  if (ext2Is64Bit(sb)) ext2Put32(sb + high, (u32)(value >> 32));
}
}  // namespace

void ext2SetBlocksCount(u8* sb, u64 value) { setSplit(sb, EXT2_SB_BLOCKS_COUNT, EXT2_SB_BLOCKS_COUNT_HI, value); }
void ext2SetFreeBlocksCount(u8* sb, u64 value) { setSplit(sb, EXT2_SB_FREE_BLOCKS, EXT2_SB_FREE_BLOCKS_HI, value); }
void ext2SetReservedBlocksCount(u8* sb, u64 value) {
  setSplit(sb, EXT2_SB_RESERVED_BLOCKS, EXT2_SB_RESERVED_BLOCKS_HI, value);
}

void ext2ClearSuperBlock(u8* sb) { memset(sb, 0, EXT2_SUPERBLOCK_BYTES); }

void ext2CopySuperBlock(u8* destination, const u8* source) {
  // memmove allows the two buffers to overlap.
  memmove(destination, source, EXT2_SUPERBLOCK_BYTES);
}

// --- probe and check ---------------------------------------------------------------------

u32 ext2ProbeSectorCount(u32 sectorSize) {
  if (sectorSize == 0) return 0;
  // The superblock ends at byte 2048, so this many sectors must be read for the probe: 4 of 512
  // bytes, or 1 of 4096.
  return (2048 + sectorSize - 1) / sectorSize;
}

// Recognises a volume from its first 2048 bytes, without the feature and revision rules of
// ext2CheckSuperBlock. The unnamed outputs are never written, so a caller must not expect values
// in them; only the partition type, 0x83 for Linux, is given.
bool ext2Probe(const u8* buffer, u32 bufferBytes, u64 supportBytes, u16*, u32*, u32*, u8*, u8*,
               u32*, u8* partitionType) {
  if (!buffer || bufferBytes < 2048) return false;
  u8 sb[EXT2_SUPERBLOCK_BYTES];
  ext2CopySuperBlock(sb, buffer + EXT2_SUPERBLOCK_OFFSET);
  if (ext2Get16(sb + EXT2_SB_SIGNATURE) != EXT2_SIGNATURE) return false;
  // This must be tested on its own: for a larger value ext2BlockSize returns 0, which would pass
  // the modulo test below.
  if (ext2LogBlockSize(sb) > 6) return false;
  u32 blockSize = ext2BlockSize(sb);
  if (blockSize % 512 != 0) return false;
  if (!groupGeometryValid(sb)) return false;
  u32 descriptorSize = ext2DescriptorSize(sb);
  if (descriptorSize == 0 || blockSize % descriptorSize != 0) return false;
  if (!productAtMost(ext2BlocksCount(sb), blockSize, supportBytes)) return false;
  if (partitionType) *partitionType = 0x83;
  return true;
}

bool ext2CheckSuperBlock(const u8* sb, const Support_Bloc* support) {
  if (ext2Get16(sb + EXT2_SB_SIGNATURE) != EXT2_SIGNATURE || ext2LogBlockSize(sb) > 6) return false;
  u32 blockSize = ext2BlockSize(sb);
  // A missing support counts as sector size 0 and is refused on the next line, so the later use of
  // the pointer needs no test.
  u32 sectorSize = support ? support->getSectorSize() : 0;
  if (sectorSize == 0 || blockSize % sectorSize != 0) return false;
  if (!groupGeometryValid(sb)) return false;
  u32 revision = ext2Revision(sb);
  if (revision == 0) {
    // Revision 0 defines no feature words, so any bit in them rules the volume out.
    if (ext2Compat(sb) || ext2Incompat(sb) || ext2RoCompat(sb)) return false;
    if (blockSize % 128 != 0) return false;
  } else if (revision != 1) {
    return false;
  } else {
    u32 inodeSize = ext2InodeSize(sb);
    // Apart from 128, this leaves the powers of two from 256 up, and the next line limits them to
    // divisors of the block size.
    if (inodeSize != 128 && (inodeSize < 132 || !isPowerOfTwo(inodeSize))) return false;
    if (blockSize % inodeSize != 0) return false;
    u32 compat = ext2Compat(sb), incompat = ext2Incompat(sb), roCompat = ext2RoCompat(sb);
    // The resize inode holds blocks reserved for growing the contiguous descriptor table. It is
    // accepted only with sparse superblocks and a block count below 2^32, and not with META_BG,
    // which spreads the table over the groups.
    if (compat & EXT2_COMPAT_RESIZE_INODE) {
      if (!(roCompat & EXT2_RO_COMPAT_SPARSE_SUPER)) return false;
      if ((incompat & EXT2_INCOMPAT_64BIT) && (ext2BlocksCount(sb) >> 32) != 0) return false;
      if (incompat & EXT2_INCOMPAT_META_BG) return false;
    }
    if (incompat & EXT2_INCOMPAT_64BIT) {
      u32 size = ext2Get16(sb + EXT2_SB_DESCRIPTOR_SIZE);
      // Leaves 64, 128, 256, 512 and 1024.
      if (size < 64 || size > 1024 || !isPowerOfTwo(size)) return false;
    }
    bool metadataCsum = (roCompat & EXT2_RO_COMPAT_METADATA_CSUM) != 0;
    // The two features are rival ways to checksum group descriptors and exclude each other; a
    // stored seed makes sense only with the metadata checksums it feeds.
    if (metadataCsum && (roCompat & EXT2_RO_COMPAT_GDT_CSUM)) return false;
    if ((incompat & EXT2_INCOMPAT_CSUM_SEED) && !metadataCsum) return false;
    u32 os = ext2CreatorOs(sb);
    // Metadata checksums are accepted only on volumes created by Linux, and there only with type
    // 1, crc32c. A Hurd volume may have none of the three features tested here.
    if (os != EXT2_OS_LINUX) {
      if (metadataCsum) return false;
      if (os == EXT2_OS_HURD &&
          ((incompat & (EXT2_INCOMPAT_FILETYPE | EXT2_INCOMPAT_64BIT)) || (roCompat & EXT2_RO_COMPAT_HUGE_FILE)))
        return false;
    } else if (metadataCsum && sb[EXT2_SB_CHECKSUM_TYPE] != 1) {
      return false;
    }
  }
  u32 descriptorSize = ext2DescriptorSize(sb);
  if (descriptorSize == 0 || blockSize % descriptorSize != 0) return false;
  if (!productAtMost(ext2DescriptorBlockCount(sb), blockSize, 0xFFFFFFFFull)) return false;
  u64 supportBytes = support->getSectorCount();
  // If the byte size would overflow 64 bits it is set to the maximum, so a huge support passes the
  // comparison below instead of wrapping to a small number.
  if (!productAtMost(supportBytes, sectorSize, ~0ull)) supportBytes = ~0ull;
  else supportBytes *= sectorSize;
  return productAtMost(ext2BlocksCount(sb), blockSize, supportBytes);
}

// --- placement -----------------------------------------------------------------------------

bool isPowerOf(u64 n, u64 base) {
  // These cases must leave before the loop: with n 0 or base 1 it would never end, and base 0
  // would divide by zero. Beyond them, 81 with base 3 ends at 1 and is a power, while 45 ends at 5
  // and is not.
  if (base <= 1 || n <= 1) return true;
  while (n % base == 0) n /= base;
  return n == 1;
}

bool ext2IsSparseSuper2Group(u64 group, u32 backup1, u32 backup2) {
  // A backup field of 0 names no group, so it must not match group 0; the caller accepts that one
  // itself.
  return group != 0 && (group == backup1 || group == backup2);
}

// SPARSE_SUPER2 is tested first and so wins over SPARSE_SUPER. With the latter, groups 0 and 1 and
// powers of 3, 5 and 7 hold a copy: 9, 25 and 49 do, 15 does not. With neither feature, every
// group does.
bool ext2GroupHasSuperBlock(const u8* sb, u64 group) {
  if (!ext2IsV1(sb)) return true;
  if (ext2Compat(sb) & EXT2_COMPAT_SPARSE_SUPER2)
    return group == 0 || ext2IsSparseSuper2Group(group, ext2Get32(sb + EXT2_SB_BACKUP_GROUP_1),
                                                 ext2Get32(sb + EXT2_SB_BACKUP_GROUP_2));
  if (ext2RoCompat(sb) & EXT2_RO_COMPAT_SPARSE_SUPER) {
    if (group <= 1) return true;
    // isPowerOf answers true for 0 and 1; larger groups must be real powers.
    return (group % 3 == 0 && isPowerOf(group, 3)) || (group % 5 == 0 && isPowerOf(group, 5)) ||
           (group % 7 == 0 && isPowerOf(group, 7));
  }
  return true;
}

// The outputs are optional and are filled even when the result is false, so they say where
// descriptors would lie; only the result tells whether the group holds them.
bool ext2GroupLayout(const u8* sb, u64 group, u64* firstDescriptorBlock, u32* descriptorBlocks,
                     u32* reservedBlocks, u64* firstGroup, u64* lastGroup) {
  u64 dpb = ext2DescriptorsPerBlock(sb);
  bool hasSuper = ext2GroupHasSuperBlock(sb, group);
  bool holds;
  u64 blocks, first, last;
  if (dpb != 0 && ext2HasIncompat(sb, EXT2_INCOMPAT_META_BG) &&
      group / dpb >= ext2Get32(sb + EXT2_SB_FIRST_META_BG)) {
    // A meta group is as many groups as one block has descriptors for, and that block is stored in
    // its first, second and last group. With 64 per block, group 130 is in meta group 2, which
    // spans 128 to 191, with copies in 128, 129 and 191.
    u64 meta = group / dpb;
    first = meta * dpb;
    last = first + dpb - 1;
    holds = group == first || group == first + 1 || group == last;
    blocks = 1;
  } else {
    holds = hasSuper;
    blocks = ext2BackupDescriptorBlockCount(sb);
    first = 0;
    // The range is what the blocks have room for and can pass the last real group: 3 blocks of 128
    // descriptors give 0 to 383. The next line keeps an empty table from wrapping below 0.
    last = blocks * dpb;
    last = last ? last - 1 : 0;
  }
  u32 reserved = 0;
  if (ext2HasCompat(sb, EXT2_COMPAT_RESIZE_INODE)) reserved = ext2Get16(sb + EXT2_SB_RESERVED_GDT_BLOCKS);
  // Descriptors follow the superblock copy, or start at the group's first block if it has none.
  if (firstDescriptorBlock) *firstDescriptorBlock = ext2GroupFirstBlock(sb, group) + (hasSuper ? 1 : 0);
  if (descriptorBlocks) *descriptorBlocks = blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)blocks;
  if (reservedBlocks) *reservedBlocks = reserved;
  if (firstGroup) *firstGroup = first;
  if (lastGroup) *lastGroup = last;
  return holds;
}

// --- checksums ---------------------------------------------------------------------------

u32 ext2ChecksumSeed(const u8* sb) {
  // A stored seed keeps checksums valid when the UUID changes; otherwise the seed is derived from
  // the UUID.
  if (ext2HasIncompat(sb, EXT2_INCOMPAT_CSUM_SEED)) return ext2Get32(sb + EXT2_SB_CHECKSUM_SEED);
  return crc32c(0xFFFFFFFFu, sb + EXT2_SB_UUID, 16);
}

// Covers the bytes before the checksum field, which is the last one, so nothing has to be zeroed
// first. Every other change to the superblock must come before the checksum is stored.
u32 ext2SuperBlockChecksum(const u8* sb) { return crc32c(0xFFFFFFFFu, sb, EXT2_SB_CHECKSUM); }

void ext2StoreSuperBlockChecksum(u8* sb) {
  if (ext2HasMetadataCsum(sb)) ext2Put32(sb + EXT2_SB_CHECKSUM, ext2SuperBlockChecksum(sb));
}

bool ext2VerifySuperBlockChecksum(const u8* sb) {
  // Without the feature there is nothing to compare, so true does not mean that the contents were
  // verified.
  if (!ext2HasMetadataCsum(sb)) return true;
  return ext2Get32(sb + EXT2_SB_CHECKSUM) == ext2SuperBlockChecksum(sb);
}
