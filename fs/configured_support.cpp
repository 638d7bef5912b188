// Configured supports: boot sectors and superblocks synthesised from the configured
// geometry, served by a configuration overlay in front of the support.
#include "fs/configured_support.h"

#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/checksums.h"
#include "fs/fat/fat_bootsector.h"
#include "support/support_bloc.h"
#include "support/support_overlay.h"

// Builds the first sectors of a volume from a configured geometry and lays them over a support, so
// that a reader finds a boot sector or superblock matching the configuration. A request goes from
// createFor through createConfiguredSupport to the builder of its kind, and the finished area is
// handed to the overlay. This variable carries the builders' warning: it is cleared at the start
// of a creation and points to a constant text afterwards if the geometry had to be limited or
// looks unsuitable. It is shared by all creations, so read it before the next one.
const char* configuredSupportWarning = nullptr;

const char* const fatClustersOverFatSectorsWarning =
    "The number of clusters was limited to not overflow number of clusters\n"
    "that could be represented by FAT sectors.\n"
    "That means you shall either increase the number of sectors per FAT or\n"
    "increase the cluster size or reduce support size.";

// Indexed, like the other three-entry tables, by FAT type: 0 for FAT12, 1 for FAT16, 2 for FAT32.
const char* const fatClustersLimitedWarning[3] = {
    "The number of clusters was limited to not overflow maximum number of\n"
    "clusters in a FAT12.\n"
    "That means you shall either increase the cluster size or reduce support\n"
    "size or use a FAT16.",
    "The number of clusters was limited to not overflow maximum number of\n"
    "clusters in a FAT16.\n"
    "That means you shall either increase the cluster size or reduce support\n"
    "size or use another kind of FAT.",
    "The number of clusters was limited to not overflow maximum number of\n"
    "clusters in a FAT32.\n"
    "That means you shall either increase the cluster size or reduce support\n"
    "size."};

const char* const fatClustersLowerWarning[3] = {
    "The number of clusters is lower than minimum number of clusters in a\n"
    "FAT12.\n"
    "That means you shall either reduce the cluster size or increase support\n"
    "size or reduce number of sectors per FAT or reduce number of sectors\n"
    "in root directory.",
    "The number of clusters is lower than minimum number of clusters in a\n"
    "FAT16.\n"
    "That means you shall either reduce the cluster size or increase support\n"
    "size or reduce number of sectors per FAT or reduce number of sectors\n"
    "in root directory or use a FAT12.",
    "The number of clusters is lower than minimum number of clusters in a\n"
    "FAT32.\n"
    "That means you shall either reduce the cluster size or increase support\n"
    "size or reduce number of sectors per FAT or use a FAT16."};

const char* const ntfsMftOutsideWarning =
    "Number of clusters is too small to be able to store the MFT.\n"
    "You shall either increase support size or reduce cluster size or\n"
    "reduce MFT cluster number.";

namespace {

// A FAT's type follows from its cluster count, so the ranges adjoin: 4084 clusters still make a
// FAT12, 4085 a FAT16, and 65525 a FAT32.
const u32 kFatMinClusters[3] = {0, 4085, 65525};
const u32 kFatMaxClusters[3] = {4084, 65524, 0x0FFFFFF4};
// Bits per FAT entry.
const u32 kFatEntryWidth[3] = {12, 16, 32};

// Fields never take a wrapped value: what does not fit is 0.
u8 fit8(u64 v) { return v <= 0xFF ? (u8)v : 0; }
u16 fit16(u64 v) { return v <= 0xFFFF ? (u16)v : 0; }
// Clips instead of giving 0, because a sector total of 0 would describe no volume at all.
u32 saturate32(u64 v) { return v <= 0xFFFFFFFFu ? (u32)v : 0xFFFFFFFFu; }

// Little-endian, low half first.
void put64(u8* p, u64 v) {
  fatPutLe32(p, (u32)v);
  fatPutLe32(p + 4, (u32)(v >> 32));
}

// Zero needs its own test, as it would pass the bit test.
bool isPowerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

// Sectors per cluster as the boot sector stores it: a power of two up to 128 that divides
// into whole sectors, else 0.
u8 sectorsPerClusterByte(u32 clusterSize, u32 sectorSize) {
  // The sector size is tested first because the remainder divides by it.
  if (sectorSize == 0 || clusterSize % sectorSize != 0) return 0;
  u32 n = clusterSize / sectorSize;
  // With 512-byte sectors, 4096 gives 8 and 65536 gives 128, while 131072 would need 256 and gives
  // 0. A cluster size of 0 also ends as 0.
  return isPowerOfTwo(n) && n <= 128 ? (u8)n : 0;
}

// The support's media byte when the FAT and NTFS cores would take it (0xF0, 0xF8 to 0xFF),
// else the one of its kind of medium.
u8 mediaByteOf(const Support_Bloc* support) {
  u8 m = support->getMediaDescriptor();
  if (m == 0xF0 || m >= 0xF8) return m;
  return support->getKind() == SUPPORT_KIND_FLOPPY ? 0xF0 : 0xF8;
}

// The size byte of an MFT or index record: a record smaller than a cluster is given as a
// negative power of two, a larger one as a count of clusters.
u8 recordSizeByte(u64 recordBytes, u32 clusterBytes) {
  // For 4096-byte clusters a 1024-byte record is 2^10 and gives -10, stored as 0xF6; an 8192-byte
  // record gives 2. A size that neither form can express gives 0.
  if (!isPowerOfTwo(recordBytes) || clusterBytes == 0) return 0;
  if (recordBytes < clusterBytes) {
    i32 log = 0;
    while (((u64)1 << log) < recordBytes) log++;
    return (u8)(i8)(-log);
  }
  if (recordBytes % clusterBytes != 0) return 0;
  u64 clusters = recordBytes / clusterBytes;
  // The stored byte is signed, so counts above 127 would read as powers of two.
  return clusters <= 127 ? (u8)clusters : 0;
}

// The boot sector's cluster count brought within what the FAT sectors can represent and
// what the type allows, the totals rewritten when it changed.
void limitFatClusters(u8* bs, u32 type, u32 sectorSize, u32 sectorsPerFat) {
  // Derived from the fields already in the boot sector, so the caller must have written the whole
  // geometry before this call.
  const u32 c0 = fatClusterCount(bs);
  u64 c = c0;
  const char* warning = nullptr;
  const u64 available = (u64)sectorSize * sectorsPerFat;
  if (fatTableBytesNeeded(kFatEntryWidth[type], c0) > available) {
    warning = fatClustersOverFatSectorsWarning;
    // How many entries fit in one FAT: nine sectors of 512 bytes are 4608 bytes, which hold 3072
    // entries of 12 bits.
    u64 entries = type == 0 ? available * 8 / 12 : type == 1 ? available / 2 : available / 4;
    // The first two entries stand for no cluster, so 3072 entries serve 3070 clusters.
    c = entries >= 2 ? entries - 2 : entries;
  }
  if (warning == nullptr || c >= 2) {
    if (c > kFatMaxClusters[type]) {
      c = kFatMaxClusters[type];
      // The warning about the FAT sectors, found first, is kept even if the type's maximum then
      // lowers the count further.
      if (warning == nullptr) warning = fatClustersLimitedWarning[type];
    } else if (c < kFatMinClusters[type] && warning == nullptr) {
      warning = fatClustersLowerWarning[type];
    }
  }
  if (c != c0) {
    // The count itself is not stored in a boot sector; it follows from the total, so the total is
    // shrunk to the data clusters plus everything before them.
    u64 total = c * bs[FAT_BS_SECTORS_PER_CLUSTER] + fatFirstDataSector(bs);
    // One of the two total fields holds the value and the other is 0: a total of 65535 still goes
    // into the 16-bit field, 65536 into the 32-bit one.
    if (total < 0x10000) {
      fatPutLe16(bs + FAT_BS_TOTAL16, (u16)total);
      fatPutLe32(bs + FAT_BS_TOTAL32, 0);
    } else {
      fatPutLe16(bs + FAT_BS_TOTAL16, 0);
      fatPutLe32(bs + FAT_BS_TOTAL32, saturate32(total));
    }
  }
  // Assigned only when there is something to say, so a warning set earlier is not wiped here.
  if (warning != nullptr) configuredSupportWarning = warning;
}

// Returns a zeroed block of whole sectors, so fields a builder leaves out read as 0. Null means a
// sector size of 0. The caller takes over the block.
u8* newArea(u32 kind, u16 sectorSize) {
  u32 sectors = 0;
  u32 bytes = configuredAreaBytes(kind, sectorSize, &sectors);
  if (bytes == 0) return nullptr;
  u8* area = static_cast<u8*>(allocateMemory(bytes));
  memset(area, 0, bytes);
  return area;
}

// Completes the common boot sector with the fields of its FAT type. The two layouts place drive
// number, signature, label and type text at different offsets, hence the two branches.
u8* buildFat(u32 kind, const Support_Bloc* support, const T_ConfiguredGeometry& g) {
  u8* bs = buildFatBootSectorFrom(support, g);
  if (bs == nullptr) return nullptr;
  const u32 sectorSize = support->getSectorSize();
  // Turns the kind into a table index, which needs the three FAT kinds to have consecutive values
  // in this order.
  const u32 type = kind - CONFIGURED_FAT12;
  if (kind == CONFIGURED_FAT32) {
    fatPutLe32(bs + FAT_BS_SECTORS_PER_FAT32, g.sectorsPerFat);
    // Bit 7 says that a single FAT is active and the low four bits name it; 0 means all are kept
    // alike. Using one FAT of two, with number 1 first, gives 0x81.
    u16 flags = g.usedFatCount < g.fatCount ? (u16)(0x80 | (g.firstUsedFat & 15)) : 0;
    fatPutLe16(bs + FAT_BS_EXT_FLAGS, flags);
    fatPutLe32(bs + FAT_BS_ROOT_CLUSTER, g.rootDirCluster);
    fatPutLe16(bs + FAT_BS_FSINFO_SECTOR, 1);
    fatPutLe16(bs + FAT_BS_BACKUP_BOOT, 6);
    bs[FAT32_BS_DRIVE_NUMBER] = support->getBiosDriveNumber();
    // This value announces that the serial number, label and type text after it are present.
    bs[FAT32_BS_EXT_SIGNATURE] = 0x29;
    memset(bs + FAT32_BS_LABEL, ' ', 11);
    memcpy(bs + 82, "FAT32   ", 8);
  } else {
    // A directory entry takes 32 bytes, so 32 root sectors of 512 bytes hold 512 entries.
    fatPutLe16(bs + FAT_BS_ROOT_ENTRIES, fit16((u64)sectorSize * g.rootDirSectors / 32));
    fatPutLe16(bs + FAT_BS_SECTORS_PER_FAT16, fit16(g.sectorsPerFat));
    bs[FAT16_BS_DRIVE_NUMBER] = support->getBiosDriveNumber();
    bs[FAT16_BS_EXT_SIGNATURE] = 0x29;
    memset(bs + FAT16_BS_LABEL, ' ', 11);
    memcpy(bs + 54, kind == CONFIGURED_FAT12 ? "FAT12   " : "FAT16   ", 8);
  }
  // Must stay last: the cluster count depends on the root directory and FAT sizes written just
  // above.
  limitFatClusters(bs, type, sectorSize, g.sectorsPerFat);
  return bs;
}

u8* buildNtfs(const Support_Bloc* support, const T_ConfiguredGeometry& g) {
  const u16 sectorSize = support->getSectorSize();
  u8* bs = newArea(CONFIGURED_NTFS, sectorSize);
  if (bs == nullptr) return nullptr;
  memset(bs + 3, ' ', 8);
  fatPutLe16(bs + 11, sectorSize);
  const u8 spc = sectorsPerClusterByte(g.clusterSize, sectorSize);
  bs[13] = spc;
  bs[21] = mediaByteOf(support);
  fatPutLe16(bs + 24, fit16(support->getSectorsPerTrack()));
  fatPutLe16(bs + 26, fit16(support->getHeads()));
  fatPutLe32(bs + 28, (u32)support->getFirstSector());
  bs[36] = support->getBiosDriveNumber();
  put64(bs + 40, support->getSectorCount());
  put64(bs + 48, g.mftCluster);
  // One MFT position is configured: the mirror field names it too. A driver on synthesised
  // bytes is read-only, so the mirror is never written.
  put64(bs + 56, g.mftCluster);
  // Records are configured in sectors. The product is formed in 64 bits so that it cannot wrap.
  bs[64] = recordSizeByte((u64)g.sectorsPerMftRecord * sectorSize, g.clusterSize);
  bs[68] = recordSizeByte((u64)g.sectorsPerIndexRecord * sectorSize, g.clusterSize);
  // The signature sits at byte 510 even when the sector is larger than 512 bytes.
  fatPutLe16(bs + 510, 0xAA55);
  // spc is 0 when the cluster size cannot be expressed; the test also keeps the division valid.
  // The warning does not stop the synthesis, and the area is returned as built.
  if (spc != 0 && support->getSectorCount() / spc < g.mftCluster) {
    configuredSupportWarning = ntfsMftOutsideWarning;
  }
  return bs;
}

u8* buildExt2(const Support_Bloc* support, const T_ConfiguredGeometry& g) {
  u8* area = newArea(CONFIGURED_EXT2, support->getSectorSize());
  if (area == nullptr) return nullptr;
  // The superblock starts 1024 bytes into the volume whatever the block size; the bytes before it
  // stay zero.
  u8* sb = area + 1024;
  const u64 blocks = g.blockCount;
  // Split so that a huge block count cannot overflow in the multiplication. For 1050 blocks it is
  // 10 * 5 + 50 * 5 / 100 = 50 + 2 = 52.
  const u64 reserved = blocks / 100 * 5 + blocks % 100 * 5 / 100;  // blocks x 5 / 100
  // The block size is stored as a shift of 1024: 4096 gives 2. The bound of 31 ends the loop for
  // any configured size.
  u32 logBlock = 0;
  while (logBlock < 31 && ((u64)1024 << logBlock) < g.clusterSize) logBlock++;
  fatPutLe32(sb + 0, (u32)g.inodeCount);
  // The low half; the high half follows at offset 336 for versions other than 0.
  fatPutLe32(sb + 4, (u32)blocks);
  fatPutLe32(sb + 8, (u32)reserved);
  fatPutLe32(sb + 20, g.ext2FirstDataBlock);
  fatPutLe32(sb + 24, logBlock);
  // Fragments are given the size of blocks, which is why the per-group count is written twice as
  // well.
  fatPutLe32(sb + 28, logBlock);
  fatPutLe32(sb + 32, g.blocksPerGroup);
  fatPutLe32(sb + 36, g.blocksPerGroup);
  fatPutLe32(sb + 40, g.inodesPerGroup);
  fatPutLe16(sb + 56, 0xEF53);
  fatPutLe16(sb + 58, 1);
  fatPutLe32(sb + 76, g.ext2Version);
  // Version 0 has no extended fields, so inode size, feature bits and what follows stay zero for
  // it.
  if (g.ext2Version != 0) {
    const bool metadata = g.checksumKind == 2;
    // The starting incompatible bit says that directory entries carry a file type.
    u32 compat = 0, incompat = 0x2, roCompat = 0;
    if (g.sparseSuperblock == 2) compat |= 0x200;
    if (g.indexedDirectories) compat |= 0x20;
    // This is 0x10 together with the starting 0x2; as a plain assignment it has to come before the
    // lines that add bits.
    if (g.metaBlockGroups) incompat = 0x12;
    // Two features at once: 64-bit block numbers (0x80) and extents (0x40).
    if (g.has64BitDescriptors) incompat |= 0xC0;
    if (metadata && g.hasChecksumSeed) incompat |= 0x2000;
    if (g.sparseSuperblock == 1) roCompat |= 0x1;
    if (g.has64BitDescriptors) roCompat |= 0xA;
    if (metadata) roCompat |= 0x400;
    // checksumKind selects either this bit or 0x400, not both.
    if (g.checksumKind == 1) roCompat |= 0x10;
    fatPutLe32(sb + 84, 11);
    fatPutLe16(sb + 88, fit16(g.inodeSize));
    fatPutLe32(sb + 92, compat);
    fatPutLe32(sb + 96, incompat);
    fatPutLe32(sb + 100, roCompat);
    memcpy(sb + 104, g.volumeIdentifier, 16);
    if (g.indexedDirectories) sb[252] = 1;
    fatPutLe16(sb + 254, g.groupDescriptorSize);
    fatPutLe32(sb + 260, g.firstMetaBlockGroup);
    fatPutLe32(sb + 336, (u32)(blocks >> 32));
    fatPutLe32(sb + 340, (u32)(reserved >> 32));
    if (g.indexedDirectories) fatPutLe32(sb + 352, 1);
    if (metadata) {
      sb[373] = 1;
      if (g.hasChecksumSeed) fatPutLe32(sb + 624, g.checksumSeed);
      // The checksum covers the 1020 bytes before it, so any field added to the superblock must be
      // written above this line.
      fatPutLe32(sb + 1020, crc32c(0xFFFFFFFFu, sb, 1020));
    }
  }
  return area;
}

}  // namespace

// Rounds the structure up to whole sectors: 2048 bytes are four sectors of 512, while 512 bytes on
// 4096-byte sectors make one sector and 4096 bytes. A sector size of 0 gives 0 for both results.
u32 configuredAreaBytes(u32 kind, u16 sectorSize, u32* sectors) {
  u32 bytes = kind == CONFIGURED_EXT2 ? 2048 : 512;
  u32 count = sectorSize == 0 ? 0 : (bytes + sectorSize - 1) / sectorSize;
  if (sectors != nullptr) *sectors = count;
  return count * sectorSize;
}

u8* buildFatBootSectorFrom(const Support_Bloc* support, const T_ConfiguredGeometry& g) {
  const u16 sectorSize = support->getSectorSize();
  // FAT16 stands for all three FAT types here, as their areas have the same size.
  u8* bs = newArea(CONFIGURED_FAT16, sectorSize);
  if (bs == nullptr) return nullptr;
  memset(bs + 3, ' ', 8);
  fatPutLe16(bs + FAT_BS_BYTES_PER_SECTOR, sectorSize);
  bs[FAT_BS_SECTORS_PER_CLUSTER] = sectorsPerClusterByte(g.clusterSize, sectorSize);
  // The FATs follow the reserved sectors directly, so the number of the first FAT sector is also
  // the count of reserved ones.
  fatPutLe16(bs + FAT_BS_RESERVED_SECTORS, fit16(g.firstFatSector));
  bs[FAT_BS_FAT_COUNT] = fit8(g.fatCount);
  const u64 total = support->getSectorCount();
  if (total <= 0xFFFF) {
    fatPutLe16(bs + FAT_BS_TOTAL16, (u16)total);
  } else {
    // A support beyond 32 bits of sectors holds a volume of the first 2^32 - 1.
    fatPutLe32(bs + FAT_BS_TOTAL32, saturate32(total));
  }
  bs[FAT_BS_MEDIA] = mediaByteOf(support);
  fatPutLe16(bs + FAT_BS_SECTORS_PER_TRACK, fit16(support->getSectorsPerTrack()));
  fatPutLe16(bs + FAT_BS_HEADS, fit16(support->getHeads()));
  fatPutLe32(bs + FAT_BS_HIDDEN_SECTORS, (u32)support->getFirstSector());
  fatPutLe16(bs + FAT_BS_SIGNATURE, 0xAA55);
  return bs;
}

// Picks the builder by kind. Null comes back for a missing support, a sector size of 0 or an
// unknown kind, and createConfiguredSupport then falls back to an overlay without an area.
u8* synthesiseConfiguredArea(u32 kind, const Support_Bloc* support,
                             const T_ConfiguredGeometry& geometry) {
  if (support == nullptr || support->getSectorSize() == 0) return nullptr;
  switch (kind) {
    case CONFIGURED_FAT12:
    case CONFIGURED_FAT16:
    case CONFIGURED_FAT32:
      return buildFat(kind, support, geometry);
    case CONFIGURED_NTFS:
      return buildNtfs(support, geometry);
    case CONFIGURED_EXT2:
      return buildExt2(support, geometry);
    default:
      return nullptr;
  }
}

SupportWithConfiguration* createConfiguredSupport(u32 kind, Support_Bloc* support,
                                                  const T_ConfiguredGeometry* geometry) {
  if (support == nullptr) return nullptr;
  // Cleared after the null test, so a call without a support leaves the previous warning standing.
  configuredSupportWarning = nullptr;
  // A geometry configured for another kind is ignored, so its values are not read as those of this
  // file system.
  if (geometry != nullptr && geometry->requestedMode == kind) {
    u8* area = synthesiseConfiguredArea(kind, support, *geometry);
    if (area != nullptr) {
      u32 sectors = 0;
      configuredAreaBytes(kind, support->getSectorSize(), &sectors);
      // The overlay starts at sector 0 and must span the same number of sectors the area was
      // allocated for.
      SupportWithConfiguration* overlay = new SupportWithConfiguration(support, 0, sectors, area);
      overlay->setConfigActive(true);
      return overlay;
    }
  }
  // An overlay of zero sectors: the caller gets the same type of object whether or not a
  // configuration applies.
  return new SupportWithConfiguration(support, 0, 0, nullptr);
}

namespace {

SupportWithConfiguration* createFor(u32 kind, Support_Bloc* support,
                                    const SupportConfiguration* configuration) {
  if (configuration == nullptr) return createConfiguredSupport(kind, support, nullptr);
  // A local is enough, since the geometry is read during the call and the overlay receives just
  // the finished area.
  T_ConfiguredGeometry geometry;
  getConfiguredGeometry(configuration, &geometry);
  return createConfiguredSupport(kind, support, &geometry);
}

}  // namespace

SupportWithConfiguration* createFat12ConfiguredSupport(Support_Bloc* support,
                                                       const SupportConfiguration* configuration) {
  return createFor(CONFIGURED_FAT12, support, configuration);
}

SupportWithConfiguration* createFat16ConfiguredSupport(Support_Bloc* support,
                                                       const SupportConfiguration* configuration) {
  return createFor(CONFIGURED_FAT16, support, configuration);
}

SupportWithConfiguration* createFat32ConfiguredSupport(Support_Bloc* support,
                                                       const SupportConfiguration* configuration) {
  return createFor(CONFIGURED_FAT32, support, configuration);
}

SupportWithConfiguration* createNtfsConfiguredSupport(Support_Bloc* support,
                                                      const SupportConfiguration* configuration) {
  return createFor(CONFIGURED_NTFS, support, configuration);
}

SupportWithConfiguration* createExt2ConfiguredSupport(Support_Bloc* support,
                                                      const SupportConfiguration* configuration) {
  return createFor(CONFIGURED_EXT2, support, configuration);
}

// Gives the part common to all FAT types: no root directory, sectors per FAT or type text, and no
// limiting of clusters. The requested mode is not checked. The caller owns the returned block.
u8* buildFatBootSector(const Support_Bloc* support, const SupportConfiguration* configuration) {
  if (support == nullptr) return nullptr;
  T_ConfiguredGeometry geometry;
  // Needed for a null configuration, where the fields taken from the geometry become 0 and those
  // taken from the support are still filled in.
  memset(&geometry, 0, sizeof(geometry));
  if (configuration != nullptr) getConfiguredGeometry(configuration, &geometry);
  return buildFatBootSectorFrom(support, geometry);
}
