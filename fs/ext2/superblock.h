// The ext2/3/4 superblock as the driver reads and writes it: field offsets, feature bits
// and masks, the geometry every other part of the driver derives from it, the probe and
// the validity check run before mounting, the placement of superblock and descriptor
// copies, and the checksum seed and superblock checksum. Every helper works on a
// 1024-byte superblock copy.
#ifndef QV_FS_EXT2_SUPERBLOCK_H
#define QV_FS_EXT2_SUPERBLOCK_H

#include "foundation/calltrace.h"
#include "foundation/types.h"
#include "fs/ext2/bytes.h"

class Support_Bloc;

enum : u32 {
  EXT2_SUPERBLOCK_BYTES = 1024,
  EXT2_SUPERBLOCK_OFFSET = 1024,
  EXT2_SIGNATURE = 0xEF53,

  // Field offsets.
  EXT2_SB_INODES_COUNT = 0,
  EXT2_SB_BLOCKS_COUNT = 4,
  EXT2_SB_RESERVED_BLOCKS = 8,
  EXT2_SB_FREE_BLOCKS = 12,
  EXT2_SB_FREE_INODES = 16,
  EXT2_SB_FIRST_DATA_BLOCK = 20,
  EXT2_SB_LOG_BLOCK_SIZE = 24,
  EXT2_SB_LOG_FRAGMENT_SIZE = 28,
  EXT2_SB_BLOCKS_PER_GROUP = 32,
  EXT2_SB_FRAGMENTS_PER_GROUP = 36,
  EXT2_SB_INODES_PER_GROUP = 40,
  EXT2_SB_SIGNATURE = 56,
  EXT2_SB_STATE = 58,
  EXT2_SB_CREATOR_OS = 72,
  EXT2_SB_REVISION = 76,
  EXT2_SB_FIRST_INODE = 84,
  EXT2_SB_INODE_SIZE = 88,
  EXT2_SB_GROUP_NUMBER = 90,
  EXT2_SB_COMPAT = 92,
  EXT2_SB_INCOMPAT = 96,
  EXT2_SB_RO_COMPAT = 100,
  EXT2_SB_UUID = 104,
  EXT2_SB_VOLUME_NAME = 120,
  EXT2_SB_RESERVED_GDT_BLOCKS = 206,
  EXT2_SB_HASH_SEED = 236,
  EXT2_SB_HASH_VERSION = 252,
  EXT2_SB_DESCRIPTOR_SIZE = 254,
  EXT2_SB_FIRST_META_BG = 260,
  EXT2_SB_BLOCKS_COUNT_HI = 336,
  EXT2_SB_RESERVED_BLOCKS_HI = 340,
  EXT2_SB_FREE_BLOCKS_HI = 344,
  EXT2_SB_FLAGS = 352,
  EXT2_SB_CHECKSUM_TYPE = 373,
  EXT2_SB_BACKUP_GROUP_1 = 588,
  EXT2_SB_BACKUP_GROUP_2 = 592,
  EXT2_SB_CHECKSUM_SEED = 624,
  EXT2_SB_CHECKSUM = 1020,

  EXT2_STATE_CLEAN = 0x1,
  EXT2_OS_LINUX = 0,
  EXT2_OS_HURD = 1,

  // compat
  EXT2_COMPAT_HAS_JOURNAL = 0x004,
  EXT2_COMPAT_EXT_ATTR = 0x008,
  EXT2_COMPAT_RESIZE_INODE = 0x010,
  EXT2_COMPAT_DIR_INDEX = 0x020,
  EXT2_COMPAT_SPARSE_SUPER2 = 0x200,
  // incompat
  EXT2_INCOMPAT_FILETYPE = 0x0002,
  EXT2_INCOMPAT_RECOVER = 0x0004,
  EXT2_INCOMPAT_META_BG = 0x0010,
  EXT2_INCOMPAT_EXTENTS = 0x0040,
  EXT2_INCOMPAT_64BIT = 0x0080,
  EXT2_INCOMPAT_FLEX_BG = 0x0200,
  EXT2_INCOMPAT_CSUM_SEED = 0x2000,
  EXT2_INCOMPAT_LARGEDIR = 0x4000,
  EXT2_INCOMPAT_INLINE_DATA = 0x8000,
  // ro_compat
  EXT2_RO_COMPAT_SPARSE_SUPER = 0x0001,
  EXT2_RO_COMPAT_LARGE_FILE = 0x0002,
  EXT2_RO_COMPAT_BTREE_DIR = 0x0004,
  EXT2_RO_COMPAT_HUGE_FILE = 0x0008,
  EXT2_RO_COMPAT_GDT_CSUM = 0x0010,
  EXT2_RO_COMPAT_METADATA_CSUM = 0x0400,

  // Feature masks.
  EXT2_INCOMPAT_READABLE = 0x183D6,
  EXT2_INCOMPAT_WRITABLE = 0x183D2,
  EXT2_COMPAT_WRITABLE = 0x23F,
  EXT2_RO_COMPAT_KNOWN = 0x357F,
  EXT2_RO_COMPAT_WRITABLE = 0x257F,
  EXT2_RO_COMPAT_FULLY_WRITABLE = 0x47F,
  EXT2_RO_COMPAT_ALL_OPERATIONS = 0x47B,
  EXT2_EXT4_INCOMPAT = 0x1F7C0,
  EXT2_EXT4_RO_COMPAT = 0x3778,
  EXT2_EXT4_COMPAT = 0x200
};

// The largest group descriptor table the driver reads: sized from on-disk fields, a larger
// one cannot be a real volume's and must not reach the allocator.
const u64 EXT2_MAX_DESCRIPTOR_TABLE_BYTES = 0x40000000ull;

// --- fields ---
// The accessors are leaves of every loop over groups and inodes: kept out of the call trace.
QV_NO_TRACE inline u32 ext2Revision(const u8* sb) { return ext2Get32(sb + EXT2_SB_REVISION); }
QV_NO_TRACE inline bool ext2IsV1(const u8* sb) { return ext2Revision(sb) != 0; }
QV_NO_TRACE inline u32 ext2Compat(const u8* sb) { return ext2Get32(sb + EXT2_SB_COMPAT); }
QV_NO_TRACE inline u32 ext2Incompat(const u8* sb) { return ext2Get32(sb + EXT2_SB_INCOMPAT); }
QV_NO_TRACE inline u32 ext2RoCompat(const u8* sb) { return ext2Get32(sb + EXT2_SB_RO_COMPAT); }
// Feature tests that hold only in version 1 (version 0 has no feature words).
QV_NO_TRACE inline bool ext2HasCompat(const u8* sb, u32 bit) { return ext2IsV1(sb) && (ext2Compat(sb) & bit); }
QV_NO_TRACE inline bool ext2HasIncompat(const u8* sb, u32 bit) { return ext2IsV1(sb) && (ext2Incompat(sb) & bit); }
QV_NO_TRACE inline bool ext2HasRoCompat(const u8* sb, u32 bit) { return ext2IsV1(sb) && (ext2RoCompat(sb) & bit); }
QV_NO_TRACE inline bool ext2Is64Bit(const u8* sb) { return ext2HasIncompat(sb, EXT2_INCOMPAT_64BIT); }
QV_NO_TRACE inline bool ext2HasMetadataCsum(const u8* sb) { return ext2HasRoCompat(sb, EXT2_RO_COMPAT_METADATA_CSUM); }
QV_NO_TRACE inline u32 ext2CreatorOs(const u8* sb) { return ext2Get32(sb + EXT2_SB_CREATOR_OS); }
QV_NO_TRACE inline u32 ext2InodesCount(const u8* sb) { return ext2Get32(sb + EXT2_SB_INODES_COUNT); }
QV_NO_TRACE inline u32 ext2FreeInodesCount(const u8* sb) { return ext2Get32(sb + EXT2_SB_FREE_INODES); }
QV_NO_TRACE inline u32 ext2FirstDataBlock(const u8* sb) { return ext2Get32(sb + EXT2_SB_FIRST_DATA_BLOCK); }
QV_NO_TRACE inline u32 ext2BlocksPerGroup(const u8* sb) { return ext2Get32(sb + EXT2_SB_BLOCKS_PER_GROUP); }
QV_NO_TRACE inline u32 ext2InodesPerGroup(const u8* sb) { return ext2Get32(sb + EXT2_SB_INODES_PER_GROUP); }
QV_NO_TRACE inline u32 ext2LogBlockSize(const u8* sb) { return ext2Get32(sb + EXT2_SB_LOG_BLOCK_SIZE); }
QV_NO_TRACE inline u16 ext2State(const u8* sb) { return ext2Get16(sb + EXT2_SB_STATE); }

// --- geometry ---
// 1024 << log; only meaningful once the log field was checked (at most 6).
QV_NO_TRACE u32 ext2BlockSize(const u8* sb);
u32 ext2SectorsPerBlock(const u8* sb, const Support_Bloc* support);
QV_NO_TRACE u32 ext2InodeSize(const u8* sb);
u32 ext2FirstInode(const u8* sb);
u64 ext2InodeTableBlocks(const u8* sb);
u64 ext2GroupCount(const u8* sb);
u64 ext2GroupFirstBlock(const u8* sb, u64 group);
u32 ext2DescriptorSize(const u8* sb);
u32 ext2DescriptorsPerBlock(const u8* sb);
u64 ext2DescriptorBlockCount(const u8* sb);
u64 ext2BackupDescriptorBlockCount(const u8* sb);
u64 ext2BlocksCount(const u8* sb);
u64 ext2FreeBlocksCount(const u8* sb);
u64 ext2ReservedBlocksCount(const u8* sb);
void ext2SetBlocksCount(u8* sb, u64 value);
void ext2SetFreeBlocksCount(u8* sb, u64 value);
void ext2SetReservedBlocksCount(u8* sb, u64 value);
void ext2ClearSuperBlock(u8* sb);
void ext2CopySuperBlock(u8* destination, const u8* source);

// --- probe and checks ---
u32 ext2ProbeSectorCount(u32 sectorSize);
bool ext2Probe(const u8* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
               u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
               u32* hiddenSectors, u8* partitionType);
bool ext2CheckSuperBlock(const u8* sb, const Support_Bloc* support);

// --- placement of copies ---
bool isPowerOf(u64 n, u64 base);
bool ext2IsSparseSuper2Group(u64 group, u32 backup1, u32 backup2);
bool ext2GroupHasSuperBlock(const u8* sb, u64 group);
// Whether the group holds descriptor blocks, where they start, how many, the reserved
// blocks after them, and the first and last group their descriptors describe.
bool ext2GroupLayout(const u8* sb, u64 group, u64* firstDescriptorBlock, u32* descriptorBlocks,
                     u32* reservedBlocks, u64* firstGroup, u64* lastGroup);

// --- checksums ---
u32 ext2ChecksumSeed(const u8* sb);
u32 ext2SuperBlockChecksum(const u8* sb);
void ext2StoreSuperBlockChecksum(u8* sb);
bool ext2VerifySuperBlockChecksum(const u8* sb);

#endif
