// The three concrete FAT drivers, filesystem types 1, 2 and 3: the entry format, the
// cluster-count limits, the special entry values, the boot sector checks, the clean-shutdown
// bit and where the root directory lives.  FAT32 also keeps its root as a cluster chain,
// rewrites the boot sector with its backup and maintains the FS information sector.
#ifndef QV_FS_FAT_FAT_VARIANTS_H
#define QV_FS_FAT_FAT_VARIANTS_H

#include "fs/fat/fat_driver.h"

class FAT12_Driver : public FAT_Driver {
 public:
  FAT12_Driver(Support_Bloc* support, u8& failed, bool readOnly);
  IO_Driver* acquire() override;
  bool isValidBootSector(const u8* bootSector) override;
  u32 minClusterCount() override { return 1; }
  u32 maxClusterCount() override { return 4084; }
  Repertoire_Driver* createRootDir() override;
  u32 endOfChainMark() override { return 0xFFF; }
  bool isBadClusterMark(u32 value) override { return value == 0xFF7; }
  bool isEndOfChainMark(u32 value) override { return value >= 0xFF8 && value <= 0xFFF; }
  u32 fatEntry(u32 cluster) override;
  bool setFatEntry(u32 cluster, u32 value) override;
  bool setVolumeDirty(bool dirty) override;
  char* getVolumeLabel(const char* path) override;
  static void registerType();
};

class FAT16_Driver : public FAT_Driver {
 public:
  // tolerateUnreadableFat: a first FAT sector no copy gives makes the driver read-only
  // instead of failing (the explore driver's mount).
  FAT16_Driver(Support_Bloc* support, u8& failed, bool readOnly, bool checkClean,
               bool tolerateUnreadableFat = false);
  IO_Driver* acquire() override;
  bool isValidBootSector(const u8* bootSector) override;
  u32 minClusterCount() override { return 4085; }
  u32 maxClusterCount() override { return 65524; }
  Repertoire_Driver* createRootDir() override;
  u32 endOfChainMark() override { return 0xFFFF; }
  bool isBadClusterMark(u32 value) override { return value == 0xFFF7; }
  bool isEndOfChainMark(u32 value) override { return value >= 0xFFF8 && value <= 0xFFFF; }
  u32 fatEntry(u32 cluster) override;
  bool setFatEntry(u32 cluster, u32 value) override;
  bool setVolumeDirty(bool dirty) override;
  char* getVolumeLabel(const char* path) override;
  static void registerType();
};

class FAT32_Driver : public FAT_Driver {
 public:
  FAT32_Driver(Support_Bloc* support, u8& failed, bool readOnly, bool checkClean,
               bool tolerateUnreadableFat = false);
  IO_Driver* acquire() override;
  bool isValidBootSector(const u8* bootSector) override;
  u32 rootDirCluster() override;
  // A FAT32 layout is read as FAT32 whatever its cluster count: mkfs.fat makes volumes of
  // fewer than 65525 clusters, and the FAT12/16 drivers never take a FAT32 layout.
  u32 minClusterCount() override { return 1; }
  u32 maxClusterCount() override { return 0x0FFFFFF4; }
  bool setRootDirChain(BlockList* chain) override;
  Repertoire_Driver* createRootDir() override;
  u32 endOfChainMark() override { return 0x0FFFFFFF; }
  bool isBadClusterMark(u32 value) override { return value == 0x0FFFFFF7; }
  bool isEndOfChainMark(u32 value) override { return value >= 0x0FFFFFF8 && value <= 0x0FFFFFFF; }
  u32 fatEntry(u32 cluster) override;
  bool setFatEntry(u32 cluster, u32 value) override;
  bool setVolumeDirty(bool dirty) override;
  Repertoire_Driver* openDirectoryById(u64 id) override;
  bool writeBootSector(const void* buffer, bool alsoCopy) override;
  bool writeVariantStructures(bool fatChanged, bool ok) override;
  char* getVolumeLabel(const char* path) override;
  static void registerType();

 private:
  u8 bootSectorChanged;
};

// Creators of DriverManager: a null support fails; the caller deletes a driver that
// reports failure.
FAT_Driver* createFat12Driver(Support_Bloc* support, u8& failed);
FAT_Driver* createFat16Driver(Support_Bloc* support, u8& failed);
FAT_Driver* createFat32Driver(Support_Bloc* support, u8& failed);

#endif
