// The FAT explore drivers: a FAT12, FAT16 or FAT32 driver built for a support display, with
// the explore interface that tells which file a cluster starts. They read the display's
// current support configuration at every call (the number and first of the FATs in use
// come from it), become read-only at their first flush, and FAT16 and FAT32 ones whose
// first FAT sector cannot be read are built read-only instead of being refused.
#ifndef QV_FS_FAT_FAT_EXPLORE_H
#define QV_FS_FAT_FAT_EXPLORE_H

#include "foundation/types.h"
#include "fs/explore.h"
#include "fs/fat/fat_variants.h"
#include "fs/view_builders.h"

struct SupportConfiguration;
struct T_ConfiguredGeometry;

class FAT_ExploreCommon : public DriverExploreInterface {
 public:
  FAT_ExploreCommon(FAT_Driver* driver, const SupportConfiguration* configuration);
  // What a sector (in cluster mode: the cluster it starts) holds: boot sector, reserved
  // sector, a FAT or one of its copies, the root directory, a free, bad or used cluster and
  // the file whose chain holds it, or the unused tail of the support.
  char* describeSector(u64 sector, u8 clusterMode, ViewLocation** location) override;
  // The file whose first cluster is `cluster`.
  char* describeInode(u64 cluster) override;
  void releaseUsageMap() override;
  const SupportConfiguration* getConfiguration() const { return configuration; }

 protected:
  // The FATs in use the configuration gives, when they lie among the volume's FATs; the
  // boot sector's otherwise (a FAT outside them would be read or written past the FATs).
  bool configuredFats(u32* first, u32* count) const;
  // The configuration's current values (all zeros without one).
  T_ConfiguredGeometry geometry() const;
  // Locations of the descriptions.
  ViewLocation* sectorRange(const char* title, u64 first, u64 count, T_ViewBuilder builder,
                            bool withBuilder, u64 elementToReach) const;
  ViewLocation* oneSector(u64 sector) const;
  ViewLocation* oneCluster(u64 cluster, u64 sector) const;
  ViewLocation* bootSectorLocation(u64 sector, const char* title, bool fat32) const;
  u64 areaSector() const;
  u64 areaCluster() const;
  u8 updateLinked() const;
  char* describeChainOf(u64 cluster, u64 sector, const char* lead, const char* joinFirst,
                        const char* joinSecond, ViewLocation** location);

  FAT_Driver* fat;  // the driver part of the same object
  const SupportConfiguration* configuration;  // the display's, never freed here
};

class FAT12_Explore : public FAT12_Driver, public FAT_ExploreCommon {
 public:
  // Built on the configured support of FAT12: with FAT12 forced by the configuration the
  // driver reads the synthesised boot sector and only reads.
  FAT12_Explore(Support_Bloc* support, const SupportConfiguration* configuration, bool readOnly,
                u8& failed);
  ~FAT12_Explore() override;
  bool flush() override;
  u32 usedFatCount() override;
  u32 firstUsedFat() override;
};

class FAT16_Explore : public FAT16_Driver, public FAT_ExploreCommon {
 public:
  // Built on the configured support of FAT16: with FAT16 forced by the configuration the
  // driver reads the synthesised boot sector and only reads.
  FAT16_Explore(Support_Bloc* support, const SupportConfiguration* configuration, bool readOnly,
                u8& failed);
  ~FAT16_Explore() override;
  bool flush() override;
  u32 usedFatCount() override;
  u32 firstUsedFat() override;
};

class FAT32_Explore : public FAT32_Driver, public FAT_ExploreCommon {
 public:
  // The boot sector copy, the information sector and its copy, else the common answer.
  char* describeSector(u64 sector, u8 clusterMode, ViewLocation** location) override;
  // Built on the configured support of FAT32: with FAT32 forced by the configuration the
  // driver reads the synthesised boot sector and only reads.
  FAT32_Explore(Support_Bloc* support, const SupportConfiguration* configuration, bool readOnly,
                u8& failed);
  ~FAT32_Explore() override;
  bool flush() override;
  u32 usedFatCount() override;
  u32 firstUsedFat() override;
};

// Sector of the FAT32 information sector's copy: 0 without a boot sector copy (field 50),
// the copy's sector when the information sector field (48) is 0, else the sum of the two.
u64 fat32FsInfoCopySector(FAT32_Driver* driver);

#endif
