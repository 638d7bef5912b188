// Configured supports: when a display's support configuration forces a filesystem kind, the
// explore driver is built on a boot sector or superblock synthesised from the configured
// geometry and the support's own, never on what lies on the medium (which may be damaged).
// Each factory wraps the support in a configuration overlay that serves the synthesised
// bytes from memory while it is active; the explore constructors switch it off once the
// driver has read them. Configured values that do not fit the support are adjusted in the
// synthesised structure and leave a warning for the display to show.
//
// Nothing synthesised ever holds a wrapped value: a configured value too wide for its field
// (or, for sectors per cluster and record sizes, not a power of two) is stored as 0, so that
// the driver refuses the structure with its own error.
#ifndef QV_FS_CONFIGURED_SUPPORT_H
#define QV_FS_CONFIGURED_SUPPORT_H

#include "foundation/types.h"

class Support_Bloc;
class SupportWithConfiguration;
struct SupportConfiguration;

// The warning left by the last factory that adjusted a value (a static text, never freed),
// or null. Its reader shows it and clears it.
extern const char* configuredSupportWarning;

// Each returns a new overlay of `support`, owned by the caller, who releases it like any
// support. When the configuration's requested mode forces the factory's filesystem the
// overlay is active and serves the synthesised boot sector (one sector) or ext2 area (the
// first 2048 bytes) at sector 0; otherwise (automatic or another mode, or no
// configuration) it has no configured range and forwards everything.
SupportWithConfiguration* createFat12ConfiguredSupport(Support_Bloc* support,
                                                       const SupportConfiguration* configuration);
SupportWithConfiguration* createFat16ConfiguredSupport(Support_Bloc* support,
                                                       const SupportConfiguration* configuration);
SupportWithConfiguration* createFat32ConfiguredSupport(Support_Bloc* support,
                                                       const SupportConfiguration* configuration);
SupportWithConfiguration* createNtfsConfiguredSupport(Support_Bloc* support,
                                                      const SupportConfiguration* configuration);
SupportWithConfiguration* createExt2ConfiguredSupport(Support_Bloc* support,
                                                      const SupportConfiguration* configuration);

// A new heap sector (the support's sector size, at least 512 bytes) holding the fields
// every FAT type shares: sector size, cluster size, reserved sectors, FAT count, totals,
// media byte, CHS geometry, hidden sectors and the signature.
u8* buildFatBootSector(const Support_Bloc* support, const SupportConfiguration* configuration);

// The configured values the synthesis and the explore drivers read, taken from the
// configuration record by its keys (the record itself belongs to the application layer,
// which fills this; a null record gives all zeros).
struct T_ConfiguredGeometry {
  u32 requestedMode;  // the configuration's detection modes: 3 fat12 ... 7 ext2
  u32 clusterSize;    // bytes; the block size for ext2
  // Where cluster (block) firstClusterNumber starts, and whether views update the values
  // linked to a sector or cluster number.
  u64 firstDataSector;
  u64 firstClusterNumber;
  u8 updateLinkedValues;
  // FAT
  u32 fatCount;
  u32 firstUsedFat;
  u32 usedFatCount;
  u32 firstFatSector;
  u32 sectorsPerFat;
  u32 rootDirSectors;
  u32 rootDirCluster;
  // NTFS
  u64 mftCluster;
  u32 sectorsPerMftRecord;
  u32 sectorsPerIndexRecord;
  // ext2
  u32 ext2Version;
  u32 blocksPerGroup;
  u32 inodesPerGroup;
  u32 inodeSize;
  u32 sparseSuperblock;  // 0 none, 1 sparse, 2 sparse2
  bool metaBlockGroups;
  u32 firstMetaBlockGroup;
  bool has64BitDescriptors;
  u16 groupDescriptorSize;
  u32 checksumKind;  // 0 none, 1 gdt, 2 metadata
  u8 volumeIdentifier[16];
  bool hasChecksumSeed;
  u32 checksumSeed;
  bool indexedDirectories;
  // What the configuration derives for ext2 from the support's size.
  u32 ext2FirstDataBlock;
  u64 blockCount;  // the cluster count for FAT
  u64 inodeCount;
};

// Fills `out` from the record (defined by the configuration's owner).
void getConfiguredGeometry(const SupportConfiguration* configuration, T_ConfiguredGeometry* out);

// The synthesis itself, on the values alone.
enum : u32 { CONFIGURED_FAT12 = 3, CONFIGURED_FAT16 = 4, CONFIGURED_FAT32 = 5,
             CONFIGURED_NTFS = 6, CONFIGURED_EXT2 = 7 };
// Bytes of the synthesised range at sector 0 for a support of that sector size: one
// sector (at least 512 bytes' worth of sectors) for a boot sector, 2048 bytes' worth for
// the ext2 area; *sectors receives their count. 0 for a sector size of 0.
u32 configuredAreaBytes(u32 kind, u16 sectorSize, u32* sectors);
// A new heap area of configuredAreaBytes bytes for the kind, or null for a kind it does not
// know or a support without a sector size. Sets configuredSupportWarning when a value had
// to be adjusted (FAT cluster count, NTFS MFT position).
u8* synthesiseConfiguredArea(u32 kind, const Support_Bloc* support,
                             const T_ConfiguredGeometry& geometry);
// The common FAT fields on the values alone (see buildFatBootSector).
u8* buildFatBootSectorFrom(const Support_Bloc* support, const T_ConfiguredGeometry& geometry);
// The overlay for a kind: active with the synthesised area when the geometry's requested
// mode is that kind, else forwarding everything.
SupportWithConfiguration* createConfiguredSupport(u32 kind, Support_Bloc* support,
                                                  const T_ConfiguredGeometry* geometry);

// The warning texts.
extern const char* const fatClustersOverFatSectorsWarning;
extern const char* const fatClustersLimitedWarning[3];  // FAT12, FAT16, FAT32
extern const char* const fatClustersLowerWarning[3];
extern const char* const ntfsMftOutsideWarning;

#endif
