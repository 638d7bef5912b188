// Detection of a support's content, and the values a forced kind computes from the
// configured geometry. Everything read from the support is hostile: every count is bounded
// before it is multiplied, and what detection stores always lies in the configuration's
// range table, so that a written configuration loads back.
#include <stdlib.h>
#include <string.h>

#include "support/support_config.h"
#include "foundation/arrays.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "fs/ext2/superblock.h"
#include "fs/fat/fat_bootsector.h"
#include "support/disque.h"
#include "support/partition.h"
#include "support/support_bloc.h"

namespace {

const u64 U64_MAX_VALUE = ~(u64)0;
const u64 FAT12_MAX_CLUSTERS = 4084;
const u64 FAT16_MAX_CLUSTERS = 65524;
const u64 FAT32_MAX_CLUSTERS = 268435444;
const u64 EXT2_MAX_INODES = 4294967295u;
const u32 EXT2_SUPERBLOCK_AT = 1024;

bool isPowerOfTwo(u64 value) { return value != 0 && (value & (value - 1)) == 0; }

u64 saturatingAdd(u64 a, u64 b) { return a > U64_MAX_VALUE - b ? U64_MAX_VALUE : a + b; }

// floor(count × sectorSize ÷ unit) without overflow; saturates when the result itself does
// not fit. 0 for a unit of 0.
u64 scaledCount(u64 count, u32 sectorSize, u32 unit) {
  if (unit == 0) return 0;
  u64 whole = count / unit;
  u64 rest = count % unit;  // rest × sectorSize < 2^32 × 2^16
  u64 high = sectorSize != 0 && whole > U64_MAX_VALUE / sectorSize ? U64_MAX_VALUE
                                                                    : whole * sectorSize;
  return saturatingAdd(high, rest * sectorSize / unit);
}

u64 capAt(u64 value, u64 cap) { return value > cap ? cap : value; }

// Sectors of an MFT or index record from the signed byte of the boot sector: positive, a
// count of clusters; from -31 to -1, 2 to the power -c bytes; 0 when no whole number of
// sectors comes out.
u32 recordSectors(i8 c, u32 sectorsPerCluster, u32 bytesPerSector) {
  if (c > 0) return (u32)c * sectorsPerCluster;
  if (c < -31 || c == 0 || bytesPerSector == 0) return 0;
  u64 bytes = (u64)1 << (u32)(-c);
  return bytes % bytesPerSector == 0 ? (u32)(bytes / bytesPerSector) : 0;
}

enum T_Outcome { NOT_THIS_KIND, NOTHING, FOUND };

// The sectors of one detection.
struct Probe {
  Support_Bloc* support;
  u64 sector;
  u32 sectorSize;
  u64 sectorCount;
  u8* buffer;  // ceil(2048 ÷ sector size) sectors
};

T_Outcome fatTest(SupportConfiguration& c, const Probe& p) {
  const u8* b = p.buffer;
  u32 bytesPerSector = le16(b + 11);
  u32 sectorsPerCluster = b[13];
  u32 reserved = le16(b + 14);
  if (bytesPerSector != p.sectorSize || !isPowerOfTwo(sectorsPerCluster) || reserved == 0)
    return NOT_THIS_KIND;

  c.clusterSize = sectorsPerCluster * bytesPerSector;
  c.firstFatSector = reserved;
  c.firstClusterNumber = 2;
  c.fatCount = b[16];
  // A volume larger than its support (an image copied in part, a partition smaller than
  // its filesystem) is still this kind: its driver reads it as far as the support goes and
  // never writes it.
  u64 total = le16(b + 19);
  if (total == 0) total = le32(b + 32);

  u32 mode;
  u32 entryWidth;
  u64 firstData;
  u64 clusters;
  if (le16(b + 17) != 0) {
    u32 sectorsPerFat = le16(b + 22);
    if (sectorsPerFat == 0) return NOTHING;
    c.sectorsPerFat = sectorsPerFat;
    c.rootDirSectors = fatRootDirSectors(b);
    firstData = fatFirstDataSector(b);
    if (total <= firstData) return NOTHING;
    clusters = (total - firstData) / sectorsPerCluster;
    if (clusters >= 1 && clusters <= FAT12_MAX_CLUSTERS) {
      mode = DETECTION_FAT12;
      entryWidth = 12;
    } else if (clusters > FAT12_MAX_CLUSTERS && clusters <= FAT16_MAX_CLUSTERS) {
      mode = DETECTION_FAT16;
      entryWidth = 16;
    } else {
      return NOTHING;
    }
  } else {
    u32 sectorsPerFat = le32(b + 36);
    u32 rootCluster = le32(b + 44);
    if (le16(b + 22) != 0 || sectorsPerFat == 0 || le16(b + 42) != 0 || rootCluster < 2)
      return NOTHING;
    c.sectorsPerFat = sectorsPerFat;
    c.rootDirCluster = rootCluster;
    firstData = fatFirstDataSector(b);
    if (total <= firstData) return NOTHING;
    clusters = (total - firstData) / sectorsPerCluster;
    if (clusters <= FAT16_MAX_CLUSTERS || clusters > FAT32_MAX_CLUSTERS) return NOTHING;
    mode = DETECTION_FAT32;
    entryWidth = 32;
  }
  c.firstUsedFat = fatActiveFat(b, entryWidth);
  c.usedFatCount = fatUsedFatCount(b, entryWidth);
  c.firstDataSector = firstData;
  c.clusterCount = clusters;
  // An active FAT beyond the FATs the boot sector counts is not a FAT volume.
  char* problem = c.checkGeometry(mode);
  if (problem != nullptr) {
    free(problem);
    return NOTHING;
  }
  if (!c.fitsRanges(mode)) return NOTHING;
  c.detectionMode = mode;
  return FOUND;
}

T_Outcome ntfsTest(SupportConfiguration& c, const Probe& p) {
  const u8* b = p.buffer;
  u32 bytesPerSector = le16(b + 11);
  u32 sectorsPerCluster = b[13];
  u64 total = le64(b + 40);
  if (bytesPerSector != p.sectorSize || !isPowerOfTwo(sectorsPerCluster) ||
      le16(b + 14) != 0 || total > p.sectorCount || b[64] == 0 || b[68] == 0)
    return NOT_THIS_KIND;

  c.mftCluster = le64(b + 48);
  c.clusterSize = sectorsPerCluster * bytesPerSector;
  c.sectorsPerMftRecord = recordSectors((i8)b[64], sectorsPerCluster, bytesPerSector);
  c.sectorsPerIndexRecord = recordSectors((i8)b[68], sectorsPerCluster, bytesPerSector);
  c.clusterCount = total / sectorsPerCluster;
  if (c.sectorsPerMftRecord == 0 || c.sectorsPerIndexRecord == 0) return NOTHING;
  if (!c.fitsRanges(DETECTION_NTFS)) return NOTHING;
  c.detectionMode = DETECTION_NTFS;
  return FOUND;
}

bool ext2Test(SupportConfiguration& c, const Probe& p, u32 bufferSectors) {
  if (!p.support->readSectors(p.sector, bufferSectors, p.buffer, nullptr)) return false;
  u8 sb[1024];
  ext2CopySuperBlock(sb, p.buffer + EXT2_SUPERBLOCK_AT);

  u32 blocksPerGroup = le32(sb + 32);
  u32 inodesPerGroup = le32(sb + 40);
  u32 logBlockSize = le32(sb + 24);
  if (le16(sb + 56) != 0xEF53 || blocksPerGroup == 0 || blocksPerGroup % 8 != 0 ||
      inodesPerGroup == 0 || inodesPerGroup % 8 != 0 || logBlockSize > 6)
    return false;
  u32 blockSize = 1024u << logBlockSize;
  if (blockSize % p.sectorSize != 0) return false;
  // blocks × block size ≤ sectors × sector size, in sectors so that nothing overflows.
  u64 blocks = ext2BlocksCount(sb);
  if (blocks > p.sectorCount / (blockSize / p.sectorSize)) return false;

  u32 revision = le32(sb + 76);
  c.ext2Version = revision;
  c.clusterSize = blockSize;
  c.blocksPerGroup = blocksPerGroup;
  c.inodesPerGroup = inodesPerGroup;
  c.ext2FirstDataBlock = le32(sb + 20);
  c.clusterCount = blocks;
  c.inodeCount = le32(sb + 0);
  c.sparseSuperblock = EXT2_SPARSE_NONE;
  c.metaBlockGroups = 0;
  c.firstMetaBlockGroup = 0;
  c.has64BitDescriptors = 0;
  c.groupDescriptorSize = 32;
  c.checksumKind = EXT2_CHECKSUM_NONE;
  memset(c.volumeIdentifier, 0, sizeof c.volumeIdentifier);
  c.hasChecksumSeed = 0;
  c.checksumSeed = 0;
  c.indexedDirectories = 0;
  if (revision != 0) {
    u32 compat = le32(sb + 92);
    u32 incompat = le32(sb + 96);
    u32 roCompat = le32(sb + 100);
    if (compat & 0x200)
      c.sparseSuperblock = EXT2_SPARSE2;
    else if (roCompat & 0x1)
      c.sparseSuperblock = EXT2_SPARSE;
    u32 inodeSize = le16(sb + 88);
    c.inodeSize = inodeSize == 128 || inodeSize > 131 ? inodeSize : 128;
    if (incompat & 0x10) {
      c.metaBlockGroups = 1;
      c.firstMetaBlockGroup = le32(sb + 260);
    }
    if (incompat & 0x80) {
      c.has64BitDescriptors = 1;
      u32 size = le16(sb + 254);
      c.groupDescriptorSize = (u16)(size >= 64 ? size : 0);
    }
    if (roCompat & 0x400) {
      c.checksumKind = EXT2_CHECKSUM_METADATA;
      if (incompat & 0x2000) {
        c.hasChecksumSeed = 1;
        c.checksumSeed = le32(sb + 624);
      }
    } else if (roCompat & 0x10) {
      c.checksumKind = EXT2_CHECKSUM_GDT;
    }
    memcpy(c.volumeIdentifier, sb + 104, sizeof c.volumeIdentifier);
    if (compat & 0x20) c.indexedDirectories = 1;
  } else {
    c.inodeSize = 128;
  }

  u32 descriptorSize = c.groupDescriptorSize;
  if (c.inodeCount == 0 || descriptorSize == 0 || (blocksPerGroup + 7) / 8 > blockSize ||
      (inodesPerGroup + 7) / 8 > blockSize || descriptorSize > 1024 ||
      !isPowerOfTwo(descriptorSize) || blockSize % descriptorSize != 0)
    return false;
  // Inodes are laid out whole in the blocks of their table.
  if (!isPowerOfTwo(c.inodeSize) || c.inodeSize > blockSize) return false;
  if (!c.fitsRanges(DETECTION_EXT2)) return false;
  c.detectionMode = DETECTION_EXT2;
  return true;
}

// Steps 3 to 6 of detection: a boot sector or a superblock at the sector.
bool recognise(SupportConfiguration& c, Support_Bloc* support, u64 sector) {
  u32 sectorSize = support->getSectorSize();
  if (sectorSize == 0) return false;
  u32 bootSectors = (512 + sectorSize - 1) / sectorSize;
  u32 bufferSectors = (2048 + sectorSize - 1) / sectorSize;
  u64 bufferBytes = (u64)bufferSectors * sectorSize;
  u8* buffer = (u8*)allocateMemory(bufferBytes);
  memset(buffer, 0, (size_t)bufferBytes);
  Probe p = {support, sector, sectorSize, support->getSectorCount(), buffer};

  bool found = false;
  if (support->readSectors(sector, bootSectors, buffer, nullptr)) {
    T_Outcome outcome = NOT_THIS_KIND;
    if (le16(buffer + 510) == 0xAA55) outcome = buffer[16] != 0 ? fatTest(c, p) : ntfsTest(c, p);
    if (outcome == FOUND)
      found = true;
    else if (outcome == NOT_THIS_KIND)
      found = ext2Test(c, p, bufferSectors);
  }
  free(buffer);
  return found;
}

}  // namespace

void SupportConfiguration::detect(Support_Bloc* support, u64 sector) {
  SupportConfiguration saved = *this;
  clearComputed();
  if (support == nullptr) return;
  u32 kind = support->getKind();
  bool diskStart = sector == 0 && (kind == SUPPORT_KIND_DISK || kind == SUPPORT_KIND_DISK_RAW_FILE);

  if (diskStart) {
    if (Disque* disk = dynamic_cast<Disque*>(support)) {
      bool isGpt = false;
      BasicArray<Partition*> partitions =
          disk->readPartitionTable(nullptr, nullptr, &isGpt, nullptr, false);
      bool table = partitions.getCount() != 0 || isGpt;
      releasePartitions(partitions);
      if (table) {
        detectionMode = DETECTION_DISK;
        return;
      }
    }
  } else if (sector == 0 && kind == SUPPORT_KIND_MBR_PARTITION) {
    Partition* partition = dynamic_cast<Partition*>(support);
    if (partition != nullptr && partition->isExtended()) {
      detectionMode = DETECTION_DISK;
      return;
    }
  }

  if (recognise(*this, support, sector)) return;
  if (diskStart)
    detectionMode = DETECTION_DISK;
  else
    *this = saved;
}

void SupportConfiguration::computeAutomatic(Support_Bloc* support, bool readOnlyWanted) {
  clearComputed();
  readOnly = readOnlyWanted ? 1 : 0;
  if (requestedMode == DETECTION_AUTOMATIC) {
    // An earlier detection held in the mode in effect is done again, never taken for a
    // forced kind.
    detectionMode = DETECTION_AUTOMATIC;
    detect(support, 0);
    return;
  }
  detectionMode = requestedMode;
  if (support == nullptr) return;
  u64 sectors = support->getSectorCount();
  u32 sectorSize = support->getSectorSize();

  switch (detectionMode) {
    case DETECTION_FAT12:
    case DETECTION_FAT16:
    case DETECTION_FAT32: {
      // At most 2^64 - 1: each term is below 2^32 and the product below 2^64 - 2^33.
      u64 firstData = (u64)firstFatSector + (u64)fatCount * sectorsPerFat;
      if (detectionMode != DETECTION_FAT32) firstData += rootDirSectors;
      u64 cap = detectionMode == DETECTION_FAT12   ? FAT12_MAX_CLUSTERS
                : detectionMode == DETECTION_FAT16 ? FAT16_MAX_CLUSTERS
                                                   : FAT32_MAX_CLUSTERS;
      if (firstData < sectors) {
        clusterCount = capAt(scaledCount(sectors - firstData, sectorSize, clusterSize), cap);
      } else {
        firstData = sectors;
        clusterCount = 0;
      }
      firstDataSector = firstData;
      firstClusterNumber = 2;
      break;
    }
    case DETECTION_NTFS:
      clusterCount = scaledCount(sectors, sectorSize, clusterSize);
      break;
    case DETECTION_EXT2: {
      u32 blockSize = clusterSize;
      ext2FirstDataBlock = blockSize != 0 && blockSize <= 1024 ? 1024 / blockSize : 0;
      clusterCount = scaledCount(sectors, sectorSize, blockSize);
      u64 inodes = 0;
      if (clusterCount > ext2FirstDataBlock && blocksPerGroup != 0) {
        u64 span = clusterCount - ext2FirstDataBlock;
        u64 groups = span / blocksPerGroup + (span % blocksPerGroup != 0 ? 1 : 0);
        inodes = inodesPerGroup != 0 && groups > EXT2_MAX_INODES / inodesPerGroup
                     ? EXT2_MAX_INODES
                     : groups * inodesPerGroup;
      }
      inodeCount = capAt(inodes, EXT2_MAX_INODES);
      break;
    }
    default:
      break;
  }
}
