// The configured values of a support configuration that the configured supports and the
// explore drivers read.
#include <string.h>

#include "support/support_config.h"
#include "fs/configured_support.h"

// The synthesis names the configuration's own values.
static_assert((u32)CONFIGURED_FAT12 == (u32)DETECTION_FAT12 &&
                  (u32)CONFIGURED_FAT16 == (u32)DETECTION_FAT16 &&
                  (u32)CONFIGURED_FAT32 == (u32)DETECTION_FAT32 &&
                  (u32)CONFIGURED_NTFS == (u32)DETECTION_NTFS &&
                  (u32)CONFIGURED_EXT2 == (u32)DETECTION_EXT2,
              "detection modes");
// buildExt2 compares these two fields with the plain numbers 1 and 2, so a change of the constants
// has to stop the build here.
static_assert(EXT2_SPARSE == 1 && EXT2_SPARSE2 == 2 && EXT2_CHECKSUM_GDT == 1 &&
                  EXT2_CHECKSUM_METADATA == 2,
              "ext2 geometry kinds");

// Flattens the configuration into the plain structure the synthesis works on. Values are copied
// without any range check; the builders deal with those that do not fit their fields. out must not
// be null.
void getConfiguredGeometry(const SupportConfiguration* c, T_ConfiguredGeometry* out) {
  // Cleared before the null test, so a missing configuration yields an all-zero geometry rather
  // than an undefined one.
  memset(out, 0, sizeof(*out));
  if (c == nullptr) return;
  // createConfiguredSupport compares this with the kind it was asked for, which works because the
  // two enumerations agree in value.
  out->requestedMode = c->requestedMode;
  out->clusterSize = c->clusterSize;
  out->firstDataSector = c->firstDataSector;
  out->firstClusterNumber = c->firstClusterNumber;
  out->updateLinkedValues = c->updateLinkedValues;
  out->fatCount = c->fatCount;
  out->firstUsedFat = c->firstUsedFat;
  out->usedFatCount = c->usedFatCount;
  out->firstFatSector = c->firstFatSector;
  out->sectorsPerFat = c->sectorsPerFat;
  out->rootDirSectors = c->rootDirSectors;
  out->rootDirCluster = c->rootDirCluster;
  out->mftCluster = c->mftCluster;
  out->sectorsPerMftRecord = c->sectorsPerMftRecord;
  out->sectorsPerIndexRecord = c->sectorsPerIndexRecord;
  out->ext2Version = c->ext2Version;
  out->blocksPerGroup = c->blocksPerGroup;
  out->inodesPerGroup = c->inodesPerGroup;
  out->inodeSize = c->inodeSize;
  // Copied as a number, not reduced to a flag, because 1 and 2 select different features.
  out->sparseSuperblock = c->sparseSuperblock;
  out->metaBlockGroups = c->metaBlockGroups != 0;
  out->firstMetaBlockGroup = c->firstMetaBlockGroup;
  out->has64BitDescriptors = c->has64BitDescriptors != 0;
  out->groupDescriptorSize = c->groupDescriptorSize;
  out->checksumKind = c->checksumKind;
  // The length is that of the destination, so the source array must be at least as long.
  memcpy(out->volumeIdentifier, c->volumeIdentifier, sizeof(out->volumeIdentifier));
  out->hasChecksumSeed = c->hasChecksumSeed != 0;
  out->checksumSeed = c->checksumSeed;
  out->indexedDirectories = c->indexedDirectories != 0;
  out->ext2FirstDataBlock = c->ext2FirstDataBlock;
  // For ext2 the configured clusters are the blocks, just as clusterSize serves as the block size.
  out->blockCount = c->clusterCount;
  out->inodeCount = c->inodeCount;
}
