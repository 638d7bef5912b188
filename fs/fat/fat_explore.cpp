#include "fs/fat/fat_explore.h"

#include <stdlib.h>

#include "app/support_config.h"
#include "foundation/memory.h"
#include "fs/configured_support.h"
#include "fs/fat/fat_bootsector.h"
#include "support/support_overlay.h"

FAT_ExploreCommon::FAT_ExploreCommon(FAT_Driver* driver, const SupportConfiguration* config)
    : fat(driver), configuration(config) {}

bool FAT_ExploreCommon::configuredFats(u32* first, u32* count) const {
  if (configuration == nullptr) return false;
  u32 fats = fat->bootSectorCopy()[FAT_BS_FAT_COUNT];
  u64 end = (u64)configuration->firstUsedFat + configuration->usedFatCount;
  if (configuration->usedFatCount == 0 || end > fats) return false;
  *first = configuration->firstUsedFat;
  *count = configuration->usedFatCount;
  return true;
}

char* FAT_ExploreCommon::describeSector(u64, u8, ViewLocation**) { UNEXPECTED_CALL(); }

char* FAT_ExploreCommon::describeInode(u64 cluster) {
  if (cluster < 2 || cluster - 2 >= fat->blockCount())
    return checkedStrdup("It is an invalid inode value.");
  u32 entry = fat->fatEntry((u32)cluster);
  if (entry == 0) return checkedStrdup("It is not used.");
  if (entry == 0xFFFFFFFF) return checkedStrdup("It is an invalid inode value.");
  if (fat->isBadClusterMark(entry)) return checkedStrdup("It is a bad cluster.");
  u32 type = 0;
  bool incomplete = false;
  char* path = findFileById(fat, fat->rootDirCluster(), cluster, fat->blockCount() + 2, &type,
                            &incomplete);
  char* text = searchedFileText(path, type, incomplete);
  free(path);
  return text;
}

void FAT_ExploreCommon::releaseUsageMap() { fat->dropUsageCaches(); }

// --- the three drivers -------------------------------------------------------------------


u64 fat32FsInfoCopySector(FAT32_Driver* driver) {
  const u8* bs = driver->bootSectorCopy();
  u16 backup = fatLe16(bs + FAT_BS_BACKUP_BOOT);
  u16 info = fatLe16(bs + FAT_BS_FSINFO_SECTOR);
  if (backup == 0) return 0;
  if (info == 0) return backup;
  return (u64)backup + info;
}

#define QV_FAT_EXPLORE_BODY(Class, Base)                                                  \
  bool Class::flush() {                                                                   \
    bool ok = Base::flush();                                                              \
    readOnly = 1;                                                                         \
    return ok;                                                                            \
  }                                                                                       \
  u32 Class::usedFatCount() {                                                             \
    u32 first, count;                                                                     \
    return configuredFats(&first, &count) ? count : Base::usedFatCount();                 \
  }                                                                                       \
  u32 Class::firstUsedFat() {                                                             \
    u32 first, count;                                                                     \
    return configuredFats(&first, &count) ? first : Base::firstUsedFat();                 \
  }

QV_FAT_EXPLORE_BODY(FAT12_Explore, FAT12_Driver)
QV_FAT_EXPLORE_BODY(FAT16_Explore, FAT16_Driver)
QV_FAT_EXPLORE_BODY(FAT32_Explore, FAT32_Driver)

FAT12_Explore::FAT12_Explore(Support_Bloc* s, const SupportConfiguration* config,
                             bool readOnlyFlag, u8& failed)
    : FAT12_Driver(createFat12ConfiguredSupport(s, config), failed,
                   readOnlyFlag || exploreConfigurationForces(config, DETECTION_FAT12)),
      FAT_ExploreCommon(this, config) {
  exploreOverlayBuilt(support);
  if (!failed) finishExploreMount(false);
}

FAT12_Explore::~FAT12_Explore() { exploreOverlayRelease(support); }

FAT16_Explore::FAT16_Explore(Support_Bloc* s, const SupportConfiguration* config,
                             bool readOnlyFlag, u8& failed)
    : FAT16_Driver(createFat16ConfiguredSupport(s, config), failed,
                   readOnlyFlag || exploreConfigurationForces(config, DETECTION_FAT16), false, true),
      FAT_ExploreCommon(this, config) {
  exploreOverlayBuilt(support);
  if (!failed) finishExploreMount(true);
}

FAT16_Explore::~FAT16_Explore() { exploreOverlayRelease(support); }

FAT32_Explore::FAT32_Explore(Support_Bloc* s, const SupportConfiguration* config,
                             bool readOnlyFlag, u8& failed)
    : FAT32_Driver(createFat32ConfiguredSupport(s, config), failed,
                   readOnlyFlag || exploreConfigurationForces(config, DETECTION_FAT32), false, true),
      FAT_ExploreCommon(this, config) {
  exploreOverlayBuilt(support);
  if (!failed) finishExploreMount(true);
}

FAT32_Explore::~FAT32_Explore() { exploreOverlayRelease(support); }
