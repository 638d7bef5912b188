/*
 * Reads the geometry of a FAT volume out of its boot sector and decides whether the sector
 * describes a FAT12, FAT16 or FAT32 volume. The size helpers build on each other: FAT size and
 * root directory give the first data sector, and that with the total gives the cluster count. The
 * probes first run the common check, then test the fields that separate FAT32 from the older
 * layouts, and last the cluster count. Only after all three do they write their outputs. The
 * functions keep no state, and the helpers take a raw sector pointer that they do not test, so the
 * caller must supply a full boot sector.
 */
#include "fs/fat/fat_bootsector.h"

static bool isPowerOfTwoUpTo128(u32 v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

u32 fatSectorsPerFat(const u8* bs) {
  u32 v = fatLe16(bs + FAT_BS_SECTORS_PER_FAT16);
  // The 16-bit field is 0 in a FAT32 layout, and the 32-bit one then holds the size.
  return v != 0 ? v : fatLe32(bs + FAT_BS_SECTORS_PER_FAT32);
}

u32 fatActiveFat(const u8* bs, u32 entryWidth) {
  u16 flags = fatLe16(bs + FAT_BS_EXT_FLAGS);
  // In FAT32, bit 0x80 turns mirroring off and the low four bits name the one FAT in use: flags
  // 0x82 give FAT 2. Otherwise the copies are kept alike and the first is taken.
  if (entryWidth == 32 && (flags & 0x80) != 0) return flags & 0x0F;
  return 0;
}

// Uses the same test as fatActiveFat, and the two must stay in step: without mirroring only the
// active FAT counts, otherwise all copies do.
u32 fatUsedFatCount(const u8* bs, u32 entryWidth) {
  u16 flags = fatLe16(bs + FAT_BS_EXT_FLAGS);
  if (entryWidth == 32 && (flags & 0x80) != 0) return 1;
  return bs[FAT_BS_FAT_COUNT];
}

u32 fatRootDirSectors(const u8* bs) {
  u32 bps = fatLe16(bs + FAT_BS_BYTES_PER_SECTOR);
  if (bps == 0) return 0;
  u32 bytes = (u32)fatLe16(bs + FAT_BS_ROOT_ENTRIES) * 32;
  // An entry takes 32 bytes, and a partly filled sector counts whole: 224 entries in 512-byte
  // sectors give 14. A FAT32 layout has 0 entries here and so no fixed root area.
  return (bytes + bps - 1) / bps;
}

u64 fatFirstDataSector(const u8* bs) {
  // Widened before multiplying, because a 32-bit FAT size times the number of FATs can exceed 32
  // bits. A floppy with 1 reserved sector, 2 FATs of 9 sectors and 14 root sectors starts its data
  // at sector 33.
  return (u64)fatLe16(bs + FAT_BS_RESERVED_SECTORS) +
         (u64)bs[FAT_BS_FAT_COUNT] * fatSectorsPerFat(bs) + fatRootDirSectors(bs);
}

u64 fatTotalSectors(const u8* bs) {
  u32 t16 = fatLe16(bs + FAT_BS_TOTAL16);
  return t16 != 0 ? t16 : fatLe32(bs + FAT_BS_TOTAL32);
}

// Equality is allowed and means an empty data area with 0 clusters.
bool fatDataAreaInside(const u8* bs) { return fatFirstDataSector(bs) <= fatTotalSectors(bs); }

u32 fatClusterCount(const u8* bs) {
  u32 spc = bs[FAT_BS_SECTORS_PER_CLUSTER];
  u64 total = fatTotalSectors(bs);
  u64 first = fatFirstDataSector(bs);
  // This guards the division and keeps the subtraction from wrapping. With 2880 sectors in all,
  // data from sector 33 and 1 sector per cluster, the result is 2847; leftover sectors too few for
  // a cluster are not counted.
  if (spc == 0 || first > total) return 0;
  return (u32)((total - first) / spc);  // total < 2^32, so the quotient fits
}

u32 fatClusterBytes(const u8* bs) {
  return (u32)fatLe16(bs + FAT_BS_BYTES_PER_SECTOR) * bs[FAT_BS_SECTORS_PER_CLUSTER];
}

// The table has two entries more than there are clusters, since cluster numbers start at 2; that
// is the added 24 bits, 4 bytes or 8 bytes. For FAT12, 2847 clusters need 34188 bits, rounded up
// to 4274 bytes.
u64 fatTableBytesNeeded(u32 entryWidth, u32 clusterCount) {
  u64 n = clusterCount;
  switch (entryWidth) {
    case 12: return (n * 12 + 24 + 7) / 8;
    case 16: return n * 2 + 4;
    default: return n * 4 + 8;
  }
}

bool fatTotalsRule(const u8* bs) {
  u32 t16 = fatLe16(bs + FAT_BS_TOTAL16);
  u32 t32 = fatLe32(bs + FAT_BS_TOTAL32);
  if (t16 == 0 && t32 == 0) return false;
  // One total may be 0, but two that are set must agree, so it does not matter which one
  // fatTotalSectors picks.
  if (t16 != 0 && t32 != 0) return t16 == t32;
  return true;
}

// The same conditions as fatBaseBootSectorProblem, as a plain yes or no; a rule changed in one
// must be changed in the other.
bool fatBaseBootSectorValid(const u8* bs) {
  return isPowerOfTwoUpTo128(bs[FAT_BS_SECTORS_PER_CLUSTER]) &&
         fatLe16(bs + FAT_BS_RESERVED_SECTORS) != 0 && bs[FAT_BS_FAT_COUNT] != 0 &&
         fatTotalsRule(bs) && fatLe16(bs + FAT_BS_SIGNATURE) == 0xAA55;
}

// Returns the first broken rule as a constant string that must not be freed, or null if there is
// none.
const char* fatBaseBootSectorProblem(const u8* bs) {
  if (!isPowerOfTwoUpTo128(bs[FAT_BS_SECTORS_PER_CLUSTER]))
    return "invalid boot sector: sectors per cluster not a power of two from 1 to 128";
  if (fatLe16(bs + FAT_BS_RESERVED_SECTORS) == 0) return "invalid boot sector: no reserved sector";
  if (bs[FAT_BS_FAT_COUNT] == 0) return "invalid boot sector: no FAT";
  if (!fatTotalsRule(bs)) return "invalid boot sector: the two sector totals disagree or are both 0";
  if (fatLe16(bs + FAT_BS_SIGNATURE) != 0xAA55) return "invalid boot sector: no 0xAA55 signature";
  return nullptr;
}

const char* fatVariantBootSectorProblem(const u8* bs, u32 entryWidth) {
  const char* base = fatBaseBootSectorProblem(bs);
  if (base) return base;
  // FAT12 and FAT16 need root entries and a 16-bit FAT size, while FAT32 needs both to be 0, so no
  // sector passes for both kinds.
  if (entryWidth != 32) {
    if (bs[FAT16_BS_EXT_SIGNATURE] != 0x29)
      return "invalid boot sector: no extended boot signature (0x29) at byte 38";
    if (fatLe16(bs + FAT_BS_ROOT_ENTRIES) == 0)
      return "invalid boot sector: no root directory entries (a FAT32 layout)";
    if (fatLe16(bs + FAT_BS_SECTORS_PER_FAT16) == 0)
      return "invalid boot sector: no 16-bit FAT size (a FAT32 layout)";
    return nullptr;
  }
  if (fatLe16(bs + FAT_BS_ROOT_ENTRIES) != 0)
    return "invalid boot sector: root directory entries set (not a FAT32 layout)";
  if (fatLe16(bs + FAT_BS_SECTORS_PER_FAT16) != 0)
    return "invalid boot sector: 16-bit FAT size set (not a FAT32 layout)";
  if (fatLe32(bs + FAT_BS_SECTORS_PER_FAT32) == 0) return "invalid boot sector: no FAT size";
  if (fatLe16(bs + FAT_BS_FS_VERSION) != 0) return "invalid boot sector: unknown FAT32 version";
  // Clusters 0 and 1 do not exist, so a root directory cannot start there.
  if (fatLe32(bs + FAT_BS_ROOT_CLUSTER) < 2)
    return "invalid boot sector: root directory cluster below 2";
  if (bs[FAT32_BS_EXT_SIGNATURE] != 0x29)
    return "invalid boot sector: no extended boot signature (0x29) at byte 66";
  return nullptr;
}

// The variant rules for FAT12 and FAT16 without the texts; fat32FieldsValid asks the opposite of
// the two 16-bit fields, so at most one of them is true.
bool fat1216FieldsValid(const u8* bs) {
  return bs[FAT16_BS_EXT_SIGNATURE] == 0x29 && fatLe16(bs + FAT_BS_ROOT_ENTRIES) != 0 &&
         fatLe16(bs + FAT_BS_SECTORS_PER_FAT16) != 0;
}

bool fat32FieldsValid(const u8* bs) {
  return bs[FAT32_BS_EXT_SIGNATURE] == 0x29 && fatLe16(bs + FAT_BS_ROOT_ENTRIES) == 0 &&
         fatLe16(bs + FAT_BS_SECTORS_PER_FAT16) == 0 &&
         fatLe32(bs + FAT_BS_SECTORS_PER_FAT32) != 0 && fatLe16(bs + FAT_BS_FS_VERSION) == 0 &&
         fatLe32(bs + FAT_BS_ROOT_CLUSTER) >= 2;
}

// The part common to all three probes. Unlike fatBaseBootSectorValid it also looks at the sector
// size and the support's length, but not at the 0xAA55 signature.
bool fatCheckBpb(const void* buffer, u32 bufferBytes, u64 supportBytes) {
  if (buffer == nullptr || bufferBytes < FAT_BOOT_SECTOR_BYTES) return false;
  const u8* bs = (const u8*)buffer;
  u32 bps = fatLe16(bs + FAT_BS_BYTES_PER_SECTOR);
  // Zero must be ruled out before the sector size is used as a divisor here and on the next line,
  // which requires the support to be a whole number of sectors.
  if (bps == 0 || bps % 512 != 0) return false;
  if (supportBytes % bps != 0) return false;
  if (!isPowerOfTwoUpTo128(bs[FAT_BS_SECTORS_PER_CLUSTER])) return false;
  if (fatLe16(bs + FAT_BS_RESERVED_SECTORS) == 0 || bs[FAT_BS_FAT_COUNT] == 0) return false;
  if (!fatTotalsRule(bs)) return false;
  // A support shorter than the volume is still this volume (an image copied in part): it
  // is mounted read-only.  It must hold the FATs and the root directory at least.
  if (supportBytes < fatFirstDataSector(bs) * bps) return false;
  return true;
}

u32 fatProbeSectorCount(u32 sectorSize) {
  if (sectorSize == 0) return 0;
  // The boot sector's 512 bytes, rounded up to whole sectors: one sector for a size of 512 or
  // 4096.
  return (512 + sectorSize - 1) / sectorSize;
}

// Each output may be null and is then skipped. The drive number and type come from the caller,
// because the drive number's offset differs between the layouts.
static void probeOutputs(const u8* bs, u8 driveNumber, u8 type, u16* sectorSize,
                         u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveOut,
                         u32* hiddenSectors, u8* partitionType) {
  if (sectorSize) *sectorSize = fatLe16(bs + FAT_BS_BYTES_PER_SECTOR);
  if (sectorsPerTrack) *sectorsPerTrack = fatLe16(bs + FAT_BS_SECTORS_PER_TRACK);
  if (heads) *heads = fatLe16(bs + FAT_BS_HEADS);
  if (mediaByte) *mediaByte = bs[FAT_BS_MEDIA];
  if (driveOut) *driveOut = driveNumber;
  if (hiddenSectors) *hiddenSectors = fatLe32(bs + FAT_BS_HIDDEN_SECTORS);
  if (partitionType) *partitionType = type;
}

// The cluster count only means something when the data area starts inside the volume.
static bool clusterCountIn(const u8* bs, u32 low, u32 high) {
  if (!fatDataAreaInside(bs)) return false;
  u32 n = fatClusterCount(bs);
  return n >= low && n <= high;
}

bool fat12Probe(const void* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
                u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
                u32* hiddenSectors, u8* partitionType) {
  if (!fatCheckBpb(buffer, bufferBytes, supportBytes)) return false;
  const u8* bs = (const u8*)buffer;
  // FAT12 and FAT16 share their layout and differ only by cluster count: up to 4084 is FAT12, and
  // 4085 to 65524 is FAT16. An empty data area with 0 clusters still passes as FAT12.
  if (!fat1216FieldsValid(bs) || !clusterCountIn(bs, 0, 4084)) return false;
  probeOutputs(bs, bs[FAT16_BS_DRIVE_NUMBER], 0x01, sectorSize, sectorsPerTrack, heads,
               mediaByte, driveNumber, hiddenSectors, partitionType);
  return true;
}

bool fat16Probe(const void* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
                u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
                u32* hiddenSectors, u8* partitionType) {
  if (!fatCheckBpb(buffer, bufferBytes, supportBytes)) return false;
  const u8* bs = (const u8*)buffer;
  // The highest cluster number is the count plus 1, so 65524 clusters end at 0xFFF5, below the
  // values that FAT16 keeps for bad clusters and chain ends.
  if (!fat1216FieldsValid(bs) || !clusterCountIn(bs, 4085, 65524)) return false;
  probeOutputs(bs, bs[FAT16_BS_DRIVE_NUMBER], 0x0E, sectorSize, sectorsPerTrack, heads,
               mediaByte, driveNumber, hiddenSectors, partitionType);
  return true;
}

// At least one cluster is needed, since the root directory lives in the data area. The upper limit
// puts the highest cluster number at 0x0FFFFFF5, below the bad cluster mark 0x0FFFFFF7.
bool fat32Probe(const void* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
                u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
                u32* hiddenSectors, u8* partitionType) {
  if (!fatCheckBpb(buffer, bufferBytes, supportBytes)) return false;
  const u8* bs = (const u8*)buffer;
  // The fields decide: a FAT32 layout is FAT32 whatever its cluster count (mkfs.fat makes
  // small ones), and no FAT12/16 probe accepts it (both need the 16-bit fields set).
  if (!fat32FieldsValid(bs) || !clusterCountIn(bs, 1, 0x0FFFFFF4)) return false;
  probeOutputs(bs, bs[FAT32_BS_DRIVE_NUMBER], 0x0C, sectorSize, sectorsPerTrack, heads,
               mediaByte, driveNumber, hiddenSectors, partitionType);
  return true;
}
