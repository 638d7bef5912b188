/*
 * Turns a sector or cluster number into a sentence for the user and, for sectors, a location to
 * display. A sector is matched against the volume's regions in disk order: boot sector, reserved
 * sectors, FATs, fixed root directory, then clusters. For a used cluster the FAT is followed
 * backwards to the start of its chain, and the directory tree is searched for the file that begins
 * there. FAT_ExploreCommon holds this logic and reaches the volume through a driver pointer, which
 * in the three explore classes is the object itself. The texts are heap strings handed to the
 * caller.
 */
#include "fs/fat/fat_explore.h"

#include <stdlib.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "fs/view_location.h"
#include "fs/configured_support.h"
#include "fs/fat/fat_bootsector.h"
#include "support/support_overlay.h"

// Only stores the pointers. The explore classes list their driver base first, so the driver part
// already exists when they pass `this` here.
FAT_ExploreCommon::FAT_ExploreCommon(FAT_Driver* driver, const SupportConfiguration* config)
    : fat(driver), configuration(config) {}

T_ConfiguredGeometry FAT_ExploreCommon::geometry() const {
  T_ConfiguredGeometry g;
  getConfiguredGeometry(configuration, &g);
  return g;
}

// On false neither output is written, so callers must test the result before using them.
bool FAT_ExploreCommon::configuredFats(u32* first, u32* count) const {
  if (configuration == nullptr) return false;
  T_ConfiguredGeometry g = geometry();
  u32 fats = fat->bootSectorCopy()[FAT_BS_FAT_COUNT];
  // Added in 64 bits so that a large configured first FAT cannot wrap round and pass the test.
  // With 2 FATs on the volume, first 1 and count 1 end at 2 and are accepted; first 1 and count 2
  // end at 3 and are refused.
  u64 end = (u64)g.firstUsedFat + g.usedFatCount;
  if (g.usedFatCount == 0 || end > fats) return false;
  *first = g.firstUsedFat;
  *count = g.usedFatCount;
  return true;
}

// --- what a sector holds -----------------------------------------------------------------

namespace {

// The first character made upper case (the cluster-mode texts start with a joiner).
char* capitalised(char* text) {
  // Changes the text in place and lets null through. In cluster mode the lead is empty, so a text
  // can begin with "an error in FAT" and becomes "An error in FAT".
  if (text != nullptr && text[0] >= 'a' && text[0] <= 'z') text[0] = (char)(text[0] - 'a' + 'A');
  return text;
}

const char* typeTitle(u32 type, const char* fat12, const char* fat16, const char* fat32,
                      const char* other) {
  if (type == FS_TYPE_FAT12) return fat12;
  if (type == FS_TYPE_FAT16) return fat16;
  if (type == FS_TYPE_FAT32) return fat32;
  return other;
}

}  // namespace

// Both `first` and `count` are in sectors, but callers give elementToReach as a byte offset from
// the first sector. The builder is ignored when withBuilder is false, which is why oneSector can
// pass VIEW_BUILDER_COUNT.
ViewLocation* FAT_ExploreCommon::sectorRange(const char* title, u64 first, u64 count,
                                             T_ViewBuilder builder, bool withBuilder,
                                             u64 elementToReach) const {
  u32 ss = fat->getSectorSize();
  return new ViewLocation(title, 0, 0, first, count, ss, nullptr,
                          withBuilder ? viewBuilder(builder) : nullptr, updateLinked(),
                          VIEW_EXTRA_NONE, 0, elementToReach, nullptr);
}

ViewLocation* FAT_ExploreCommon::oneSector(u64 sector) const {
  char* title = formatHeapText("Sector " PRINT_U64, sector);
  ViewLocation* l = sectorRange(title, sector, 1, VIEW_BUILDER_COUNT, false, 0);
  free(title);
  return l;
}

ViewLocation* FAT_ExploreCommon::oneCluster(u64 cluster, u64 sector) const {
  char* title = formatHeapText("Cluster " PRINT_U64, cluster);
  u64 first = fat->clusterToSector((u32)cluster);
  // Byte offset of the sector inside the cluster: with 512-byte sectors, the cluster's third
  // sector gives 1024. A sector before the cluster gives 0, as the unsigned subtraction would
  // wrap.
  u64 reach = sector >= first ? (sector - first) * fat->getSectorSize() : 0;
  ViewLocation* l = new ViewLocation(title, areaSector(), areaCluster(), cluster, 1, fat->blockSize(),
                                     "Cluster", nullptr, updateLinked(), VIEW_EXTRA_NONE, 0, reach,
                                     nullptr);
  free(title);
  return l;
}

ViewLocation* FAT_ExploreCommon::bootSectorLocation(u64 sector, const char* title, bool fat32) const {
  u32 ss = fat->getSectorSize();
  u32 type = fat->getStoredType();
  bool known = type == FS_TYPE_FAT12 || type == FS_TYPE_FAT16 || type == FS_TYPE_FAT32;
  // The 512 bytes are rounded up to whole sectors: 128-byte sectors give 4, while 512 or 4096-byte
  // sectors give 1. When the stored type is not one of the three, no builder is attached, so the
  // one chosen here has no effect.
  return sectorRange(title, sector, (512 + ss - 1) / ss,
                     fat32 ? VIEW_BUILDER_FAT32_BOOT_SECTOR : VIEW_BUILDER_FAT1216_BOOT_SECTOR,
                     known, 0);
}

u64 FAT_ExploreCommon::areaSector() const { return configuration ? geometry().firstDataSector : 0; }
// Without a configuration, numbering starts at 2, the number FAT gives its first data cluster.
u64 FAT_ExploreCommon::areaCluster() const { return configuration ? geometry().firstClusterNumber : 2; }
u8 FAT_ExploreCommon::updateLinked() const { return configuration ? geometry().updateLinkedValues : 0; }

char* FAT_ExploreCommon::describeSector(u64 s, u8 clusterMode, ViewLocation** location) {
  *location = nullptr;
  // Without a configuration every configured value is 0.
  T_ConfiguredGeometry g = geometry();
  const T_ConfiguredGeometry* c = &g;
  u32 type = fat->getStoredType();
  u32 ss = fat->getSectorSize();
  // Tested before the configured layout, so sector 0 is the boot sector even when that layout is
  // all zeros.
  if (s == 0) {
    *location = bootSectorLocation(0, typeTitle(type, "FAT12 boot sector", "FAT16 boot sector",
                                                "FAT32 boot sector", "Boot sector"),
                                   type == FS_TYPE_FAT32);
    return checkedStrdup("It is the boot sector.");
  }
  if (s < c->firstFatSector) {
    *location = oneSector(s);
    return checkedStrdup("It is a reserved sector before FAT table.");
  }
  // From here r is the distance into the regions still to be tried; each region that does not hold
  // the sector subtracts its own size before the next test.
  u64 r = s - c->firstFatSector;
  u64 perFat = c->sectorsPerFat;
  if (c->fatCount != 0) {
    if (perFat != 0 && r < (u64)c->fatCount * perFat) {
      // FATs are counted from 1. With the first FAT at sector 1, 9 sectors per FAT and 2 FATs,
      // sector 12 gives r = 11 and k = 2: the copy starts at sector 10 and the view goes to its
      // third sector. The perFat test above also protects this division.
      u32 k = (u32)(r / perFat) + 1;
      bool known = type == FS_TYPE_FAT12 || type == FS_TYPE_FAT16 || type == FS_TYPE_FAT32;
      if (known) {
        const char* title = k == 1 ? typeTitle(type, "FAT12", "FAT16", "FAT32", "")
                                   : typeTitle(type, "FAT12 copy", "FAT16 copy", "FAT32 copy", "");
        T_ViewBuilder b = type == FS_TYPE_FAT12 ? VIEW_BUILDER_FAT12_FAT
                          : type == FS_TYPE_FAT16 ? VIEW_BUILDER_FAT16_FAT
                                                  : VIEW_BUILDER_FAT32_FAT;
        *location = sectorRange(title, c->firstFatSector + (u64)(k - 1) * perFat, perFat, b, true,
                                (u64)ss * (r % perFat));
      } else {
        *location = oneSector(s);
      }
      return formatHeapText("It is a sector of FAT %u.", k);
    }
    r -= (u64)c->fatCount * perFat;
  }
  // Only FAT12 and FAT16 have a root directory of fixed place and size; on FAT32 it is an ordinary
  // cluster chain, so the clusters follow the FATs directly.
  if (type == FS_TYPE_FAT12 || type == FS_TYPE_FAT16) {
    if (r < c->rootDirSectors) {
      *location = sectorRange("Root directory", c->firstFatSector + (u64)c->fatCount * perFat,
                              c->rootDirSectors, VIEW_BUILDER_FAT_DIRECTORY, true, (u64)ss * r);
      return checkedStrdup("It is a sector of root directory.");
    }
    r -= c->rootDirSectors;
  }
  u32 spc = fat->getSectorsPerCluster();
  // Zero sectors per cluster gives the largest value, which the next test rejects, instead of a
  // division by zero.
  u64 i = spc ? r / spc : ~0ull;
  // The second condition keeps the cluster number within the 32 bits that the casts below leave
  // it. Without a configuration blockCount is 0, so every sector but 0 ends here.
  if (i >= c->blockCount || i + 2 > 0xFFFFFFFFull) {
    *location = oneSector(s);
    return checkedStrdup("It is an unused sector after filesystem.");
  }
  u64 cluster = i + 2;

  // The lead and the joiners of the texts that follow.
  char* lead = clusterMode ? checkedStrdup("") : formatHeapText("It is in cluster " PRINT_U64, cluster);
  // The pieces form either "It is in cluster 5 that is used by ..." or, in cluster mode, "It is
  // used by ...". The second joiner introduces an obstacle: "It is in cluster 5\nbut an error in
  // FAT ...".
  const char* joinFirst = clusterMode ? "It" : " that";
  const char* joinSecond = clusterMode ? "" : "\nbut ";
  u32 entry = fat->fatEntry((u32)cluster);
  char* text = nullptr;
  // An entry of 0xFFFFFFFF is handled as a FAT error, so it is kept away from the bad cluster test
  // and reaches the next branch.
  if (entry == 0 || (entry != 0xFFFFFFFF && fat->isBadClusterMark(entry))) {
    bool bad = entry != 0;
    if (clusterMode)
      text = checkedStrdup(bad ? "It is a bad cluster." : "It is a free cluster.");
    else
      text = formatHeapText(bad ? "It is in bad cluster " PRINT_U64 "." : "It is in free cluster " PRINT_U64 ".",
                            cluster);
    *location = oneCluster(cluster, s);
  } else if (entry == 0xFFFFFFFF || !fat->buildFreeClusterBitmap() || fat->usageBitmap() == nullptr) {
    text = formatHeapText("%s%san error in FAT disallows searching file that uses it.", lead, joinSecond);
    *location = oneCluster(cluster, s);
  } else {
    // describeChainOf dereferences the usage map without a test, so it may be called only once the
    // map has been built and found non-null.
    text = describeChainOf(cluster, s, lead, joinFirst, joinSecond, location);
  }
  free(lead);
  return capitalised(text);
}

// The start of the chain that holds a used cluster, walked back on a copy of the usage map
// (the clusters not yet passed), then the file that starts there.
char* FAT_ExploreCommon::describeChainOf(u64 cluster, u64 s, const char* lead, const char* joinFirst,
                                         const char* joinSecond, ViewLocation** location) {
  const BitMap* used = fat->usageBitmap();
  // Bit n of the map stands for cluster n + 2. The copy is changed during the walk, while the
  // driver's own map stays whole for finding predecessors.
  BitMap left(*used);
  u64 x = cluster;
  bool loops = false, cancelled = false;
  for (;;) {
    if (pollTransferCancel()) {
      cancelled = true;
      break;
    }
    // A cleared bit means the walk has returned to a cluster it already passed. For 5 -> 6 -> 7 ->
    // 5 started at 6, it visits 6, 5 and 7, then meets 6 again. As each step clears one bit, the
    // walk must end.
    if (!left.test(x - 2)) {
      loops = true;
      break;
    }
    u64 previous = 0;
    // Tries the cluster just before x first, because files stored in one piece link each cluster
    // to the next and this avoids a scan of the table. The x > 2 test keeps x - 3 from wrapping.
    if (x > 2 && used->test(x - 3) && fat->fatEntry((u32)(x - 1)) == x) previous = x - 1;
    for (u64 position = 0, length = 0; previous == 0 && used->findUsedRun(&position, &length, 1);
         position++) {
      // Polled inside the scan too, since one step back may read the entry of every used cluster.
      if (pollTransferCancel()) {
        cancelled = true;
        break;
      }
      if (fat->fatEntry((u32)(position + 2)) == x) previous = position + 2;
    }
    // The break above leaves only the inner scan, so cancelling is tested again before a missing
    // predecessor is taken as the chain's start.
    if (cancelled) break;
    if (previous == 0) break;
    left.clearRange(x - 2, 1);
    x = previous;
  }
  if (loops || cancelled) {
    *location = oneCluster(x, s);
    return formatHeapText(loops ? "%s%sthat is part of a clusters chain that loops."
                                : "%s%ssearching for start of chain was canceled.",
                          lead, joinSecond);
  }
  u64 first = x;
  u32 type = FILE_TYPE_UNKNOWN;
  bool incomplete = false;
  // The limit is one past the highest cluster number: 100 clusters are numbered 2 to 101, giving
  // 102.
  char* path = findFileById(fat, fat->rootDirCluster(), first, fat->blockCount() + 2, &type, &incomplete);
  // Polled after the search to tell a cancelled search from a file that was not found. A path that
  // was found is still reported, but a cancel skips building the chain, and the location falls
  // back to the first cluster.
  bool stop = pollTransferCancel();
  char* text;
  if (path != nullptr && !incomplete)
    text = formatHeapText("%s%s is used by %s named:\n%c%s", lead, joinFirst, fileTypeName(type),
                          pathSeparator, path);
  else if (path != nullptr)
    text = formatHeapText("%s%s is part of clusters chain\nstarting with cluster " PRINT_U64
                          "\nbut searching for its file did not allow going up to root directory.\n"
                          "It is %s whose name ends with:\n%s.",
                          lead, joinFirst, first, fileTypeName(type), path);
  else if (stop)
    text = formatHeapText("%s%s is part of clusters chain\nstarting with cluster " PRINT_U64
                          "\nbut searching for corresponding file was canceled.",
                          lead, joinFirst, first);
  else
    text = formatHeapText("%s%s is part of clusters chain\nstarting with cluster " PRINT_U64
                          "\nbut corresponding file cannot be retrieved.",
                          lead, joinFirst, first);
  BlockList* chain = stop ? nullptr : fat->clusterChain((u32)first);
  if (chain != nullptr) {
    u64 position = 0;
    u64 index = 0;
    // Sectors from the start of the chain to s: in the chain's third cluster (position 2), with 4
    // sectors per cluster, the second sector gives 2 * 4 + 1 = 9. If the cluster is not in the
    // chain, the view stays at its start.
    if (chain->offsetOfBlock(cluster, &position))
      index = position * fat->getSectorsPerCluster() + s - fat->clusterToSector((u32)cluster);
    const char* format = path == nullptr ? "Cluster chain starting at cluster " PRINT_U64
                         : type == FILE_TYPE_DIRECTORY ? "Directory starting at cluster " PRINT_U64
                                                       : "File starting at cluster " PRINT_U64;
    char* title = formatHeapText(format, first);
    // A configured cluster size takes precedence; zero or no configuration falls back to the
    // driver's. The chain is then passed to the location and is not released here.
    u32 configuredBytes = configuration ? geometry().clusterSize : 0;
    u32 clusterBytes = configuredBytes ? configuredBytes : fat->blockSize();
    *location = new ViewLocation(title, areaSector(), areaCluster(), chain, clusterBytes, "Cluster",
                                 path != nullptr && type == FILE_TYPE_DIRECTORY
                                     ? viewBuilder(VIEW_BUILDER_FAT_DIRECTORY)
                                     : nullptr,
                                 updateLinked(), VIEW_EXTRA_NONE, 0, (u64)fat->getSectorSize() * index,
                                 nullptr);
    free(title);
  } else {
    *location = oneCluster(first, s);
  }
  free(path);
  return text;
}

// These sectors are tested first because the common version would call those before the first FAT
// plain reserved sectors. A field of 0 means the structure is absent, and the non-zero tests leave
// sector 0 to the common version.
char* FAT32_Explore::describeSector(u64 s, u8 clusterMode, ViewLocation** location) {
  u64 backup = fatLe16(bootSector + FAT_BS_BACKUP_BOOT);
  u64 info = fatLe16(bootSector + FAT_BS_FSINFO_SECTOR);
  u32 ss = getSectorSize();
  if (backup != 0 && s == backup) {
    *location = bootSectorLocation(s, "FAT32 boot sector copy", true);
    return checkedStrdup("It is the boot sector copy.");
  }
  if (info != 0 && s == info) {
    *location = sectorRange("FAT32 information sector", s, (512 + ss - 1) / ss,
                            VIEW_BUILDER_FAT32_INFO_SECTOR, true, 0);
    return checkedStrdup("It is the filesystem information sector.");
  }
  // The copy lies as far after the boot sector copy as the original lies after sector 0: fields 6
  // and 1 give sector 7.
  if (backup != 0 && info != 0 && s == backup + info) {
    *location = sectorRange("FAT32 information sector copy", s, (512 + ss - 1) / ss,
                            VIEW_BUILDER_FAT32_INFO_SECTOR, true, 0);
    return checkedStrdup("It is the filesystem information copy sector.");
  }
  return FAT_ExploreCommon::describeSector(s, clusterMode, location);
}

char* FAT_ExploreCommon::describeInode(u64 cluster) {
  // The lower bound comes first so that cluster - 2 cannot wrap. With 100 clusters, 2 to 101 are
  // accepted.
  if (cluster < 2 || cluster - 2 >= fat->blockCount())
    return checkedStrdup("It is an invalid inode value.");
  u32 entry = fat->fatEntry((u32)cluster);
  if (entry == 0) return checkedStrdup("It is not used.");
  if (entry == 0xFFFFFFFF) return checkedStrdup("It is an invalid inode value.");
  if (fat->isBadClusterMark(entry)) return checkedStrdup("It is a bad cluster.");
  u32 type = 0;
  bool incomplete = false;
  // The number is searched for as a file's first cluster, with no walk back as in describeChainOf,
  // so a cluster from the middle of a chain is not traced to its file.
  char* path = findFileById(fat, fat->rootDirCluster(), cluster, fat->blockCount() + 2, &type,
                            &incomplete);
  char* text = searchedFileText(path, type, incomplete);
  free(path);
  return text;
}

// A later describeSector asks the driver to build the map again when it needs it.
void FAT_ExploreCommon::releaseUsageMap() { fat->dropUsageCaches(); }

// --- the three drivers -------------------------------------------------------------------

u64 fat32FsInfoCopySector(FAT32_Driver* driver) {
  const u8* bs = driver->bootSectorCopy();
  u16 backup = fatLe16(bs + FAT_BS_BACKUP_BOOT);
  u16 info = fatLe16(bs + FAT_BS_FSINFO_SECTOR);
  if (backup == 0) return 0;
  // FAT32_Explore::describeSector differs here: it reports an information sector copy only when
  // both fields are non-zero.
  if (info == 0) return backup;
  return (u64)backup + info;
}

// One body for three classes that differ only in their driver base. The base flush runs before
// readOnly is set, and readOnly is set even if that flush fails. Both FAT accessors apply the same
// configuredFats test, so a refused configuration replaces first and count together.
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
                   readOnlyFlag || exploreConfigurationForces(config, CONFIGURED_FAT12)),
      FAT_ExploreCommon(this, config) {
  // Done whether or not the mount failed, to pair with the release in the destructor, which also
  // runs for an object whose `failed` is set.
  exploreOverlayBuilt(support);
  // Called from this body rather than the base constructor, so virtual calls made from it reach
  // the overrides above and see the configured FATs.
  if (!failed) finishExploreMount(false);
}

// Runs before the driver base is destroyed, while its `support` member still exists.
FAT12_Explore::~FAT12_Explore() { exploreOverlayRelease(support); }

FAT16_Explore::FAT16_Explore(Support_Bloc* s, const SupportConfiguration* config,
                             bool readOnlyFlag, u8& failed)
    : FAT16_Driver(createFat16ConfiguredSupport(s, config), failed,
                   readOnlyFlag || exploreConfigurationForces(config, CONFIGURED_FAT16), false, true),
      FAT_ExploreCommon(this, config) {
  exploreOverlayBuilt(support);
  // FAT16 and FAT32 pass true here, FAT12 false.
  if (!failed) finishExploreMount(true);
}

FAT16_Explore::~FAT16_Explore() { exploreOverlayRelease(support); }

FAT32_Explore::FAT32_Explore(Support_Bloc* s, const SupportConfiguration* config,
                             bool readOnlyFlag, u8& failed)
    : FAT32_Driver(createFat32ConfiguredSupport(s, config), failed,
                   readOnlyFlag || exploreConfigurationForces(config, CONFIGURED_FAT32), false, true),
      FAT_ExploreCommon(this, config) {
  exploreOverlayBuilt(support);
  if (!failed) finishExploreMount(true);
}

FAT32_Explore::~FAT32_Explore() { exploreOverlayRelease(support); }
