// FAT_Driver: what the FAT12, FAT16 and FAT32 drivers share.  It keeps a copy of the boot
// sector, one 15-sector window of the allocation table that stands for every FAT copy in
// use, and a bitmap of free clusters; it turns clusters into sectors, follows, writes and
// frees cluster chains, allocates clusters, and opens directories and files by id.
// The variants (fat_variants.h) supply the entry width and everything that depends on it.
#ifndef QV_FS_FAT_FAT_DRIVER_H
#define QV_FS_FAT_FAT_DRIVER_H

#include "foundation/types.h"
#include "fs/fat/fat_bootsector.h"
#include "support/bitmap.h"
#include "support/blocklist.h"
#include "support/driver.h"

class AlignedBuffer;

class FAT_Repertoire;

// Error codes of the FAT family.
enum {
  FAT_ERROR_BOOT_SECTOR = 0x30000,
  FAT_ERROR_CHAIN = 0x30001,
  FAT_ERROR_CLUSTER = 0x30002,
  FAT_ERROR_BAD_CLUSTER = 0x30003,
  FAT_ERROR_LOOP = 0x30004,
  FAT_ERROR_FATS_DIFFER = 0x30005,
  FAT_ERROR_ALL_FATS_BAD = 0x30006,
  FAT_ERROR_FSINFO = 0x30007,
  // The boot sector counts more sectors than the support holds: the volume is read only.
  FAT_ERROR_BEYOND_SUPPORT = 0x30008
};

enum { FAT_WINDOW_SECTORS = 15 };

class FAT_Driver : public Driver {
 public:
  ~FAT_Driver() override;

  // --- operations the variants give, in slot order after setVolumeDirty ---
  virtual bool isValidBootSector(const u8* bootSector);
  virtual u32 rootDirCluster();
  virtual u32 minClusterCount() = 0;
  virtual u32 maxClusterCount() = 0;
  virtual u32 usedFatCount();
  virtual u32 firstUsedFat();
  virtual bool setRootDirChain(BlockList* chain);
  virtual Repertoire_Driver* createRootDir() = 0;
  virtual u32 endOfChainMark() = 0;
  virtual bool isBadClusterMark(u32 value) = 0;
  virtual bool isEndOfChainMark(u32 value) = 0;
  // 0xFFFFFFFF when the entry cannot be read.
  virtual u32 fatEntry(u32 cluster) = 0;
  virtual bool setFatEntry(u32 cluster, u32 value) = 0;

  // --- IO_Driver / Driver ---
  bool hasUnicodeNames() override { return true; }
  u32 getCapabilities() override;
  bool flush() override;
  // What a variant keeps besides the FAT (FAT32: boot and information sectors), written by
  // the flush before the clean mark; `fatChanged` tells whether the FAT changed since the
  // last flush, `ok` whether the flush went well so far. False with the error on failure.
  virtual bool writeVariantStructures(bool fatChanged, bool ok);
  u64 getFreeSpace(const char* path) override;
  char* getVolumeLabel(const char* path) override;
  const char* errorText() override;
  IO_File* createFileObject(u64 firstCluster, u64 size, u32 openMode, u64 entryId,
                            u32 fileType) override;
  Repertoire_Driver* openDirectoryById(u64 id) override;
  u64 rootDirectoryId() override { return 0; }
  bool readBlocks(u64 firstCluster, u32 count, void* buffer) override;
  bool writeBlocks(u64 firstCluster, u32 count, const void* buffer) override;
  u32 blockSize() override { return clusterBytes; }
  u64 blockCount() override { return clusterCount; }
  u32 allocateBlocks(u64& firstCluster, u32 count, u32 mode) override;
  bool freeBlocks(u64 firstCluster, u32 count) override;
  bool clearBadBlocks() override;
  void* readBootSector() override;
  bool writeBootSector(const void* buffer, bool alsoCopy) override;

  // --- the rest of the core ---
  bool readSectors(u64 sector, u32 count, void* buffer);
  bool writeSectors(u64 sector, u32 count, const void* buffer);
  // New chain of the clusters from `start`, or null.  A chain longer than maxClusters is
  // refused (0x30001): a file's size and a directory's 65536 slots bound what a chain may
  // hold, so a damaged FAT cannot make the list grow beyond what memory holds.  With
  // cutAtMax the list ends at maxClusters instead, without error.
  BlockList* clusterChain(u32 start, u64 maxClusters = ~0ull, bool cutAtMax = false);
  // Clusters a directory chain may have: 65536 slots of 32 bytes.
  u64 maxDirectoryClusters() const { return (0x200000ull + clusterBytes - 1) / clusterBytes; }
  // Clusters a file chain may have: what a 32-bit size needs.
  u64 maxFileClusters() const { return (0xFFFFFFFFull + clusterBytes - 1) / clusterBytes; }
  bool setFileChain(u64 directoryCluster, u64 entryIndex, u64 size, BlockList* chain);
  bool freeChain(BlockList* chain);
  // Writes the FAT entries changed so far to every FAT in use.
  bool commitFat() { return writeFatWindow(); }
  bool buildFreeClusterBitmap();
  // The cluster usage bitmap once built (bit i = cluster i + 2, set = in use), else null.
  const BitMap* usageBitmap() const { return freeBitmap; }
  // While the driver only reads: the FAT window is forgotten unless it holds entries not yet
  // written, and the usage bitmap is freed, so that both are read again from the disk.
  void dropUsageCaches();
  // The clean-shutdown bit of FAT entry 1 (FAT16 and FAT32): a clear bit marks the driver
  // dirty. False when the entry cannot be read (or the variant has no such bit: true).
  bool checkCleanShutdown();
  // First sector of a data cluster; 0 outside 2 .. cluster count + 1.
  u64 clusterToSector(u32 cluster) const;

  const u8* bootSectorCopy() const { return bootSector; }
  u32 getClusterCount() const { return clusterCount; }
  u32 getClusterBytes() const { return clusterBytes; }
  u32 getSectorsPerCluster() const { return sectorsPerCluster; }
  u16 getSectorSize() const { return sectorSize; }
  u32 getEntryWidth() const { return entryWidth; }
  // The driver's sector-aligned transfer buffer (max(15 sectors, one cluster) bytes) for
  // FAT copies, directory sectors and the FAT32 boot and information sectors.  Files use
  // the Driver's block buffer, so a file transfer never meets a FAT load in one buffer.
  u8* transferBuffer() const;
  u32 transferBufferBytes() const { return transferBytes; }
  void setErrorCode(u32 code) { setError(code); }
  u32 getErrorCode() const { return getError(); }

  // A volume found without its clean-shutdown bit: dirty and inconsistent from the start,
  // and the mark on disk is left as it is.
  void markDirtyAtMount() {
    dirty = 1;
    inconsistent = 1;
  }

  // Why a volume that mounted serves reading only (0 when it does not): the FAT copies
  // differ (FAT_ERROR_FATS_DIFFER) or the volume is larger than its support
  // (FAT_ERROR_BEYOND_SUPPORT).
  u32 getReadOnlyReason() const { return readOnlyReason; }

  // Another writer changed sectors of the support: what the window or the bitmap hold of
  // them is no longer the disk's.  Called by the support's write notification.
  void sectorsChanged(u64 first, u64 count) override;
  u32 writeRefusalReason() override;

  // Closed directories stay parsed, a few of them, for the next walk through them: they go
  // when any write touches their sectors, when another writer changes the FAT (their
  // chains), and when they are removed.
  bool closeDirectory(IO_Dir*& directory) override;
  size_t parsedDirectoryCount() const { return parsedDirs.getCount(); }
  void dropParsedDir(u64 id);
  // Directory slots parsed from the disk since the mount, the measure of the walks' work.
  void countParsedSlots(u64 slots) { slotsParsed += slots; }
  u64 parsedSlotCount() const { return slotsParsed; }

 protected:
  FAT_Driver(u32 filesystemType, Support_Bloc* support, u32 entryWidth, u8& failed,
             bool readOnly);

  // Loads the window holding `cluster` and gives the entry's index in it.
  bool windowIndex(u32 cluster, u32* index);
  bool loadFatWindow(u32 cluster);
  bool writeFatWindow();
  void writeAndResetFatWindow();
  // The window's sectors that hold bytes first to last (offsets in the window) changed.
  void markWindowDirty(u32 firstByte, u32 lastByte) {
    for (u32 s = firstByte / sectorSize; s <= lastByte / sectorSize && s < FAT_WINDOW_SECTORS; s++)
      windowDirty = (u16)(windowDirty | (1u << s));
  }
  // The entry value may be stored: 0, a data cluster, an end-of-chain or the bad mark.
  bool isStorableEntry(u32 value);
  bool isDataCluster(u64 cluster) const { return cluster >= 2 && cluster <= (u64)clusterCount + 1; }
  // setVolumeDirty of FAT16 and FAT32: the clean-shutdown bit of entry 1 (bit `mask` of the
  // window's byte `byteIndex`) cleared while the volume changes, set again when clean.
  // The mark is written when the first sector of a change is about to be written, not when
  // the change is announced: a change refused before it touches the disk (a name already
  // there, an invalid one) leaves the volume's mark as it was.
  bool writeCleanShutdownBit(bool dirty, u32 byteIndex, u8 mask);
  // Writes a dirty mark that was asked for and not yet written; false when it failed (the
  // driver is then inconsistent).
  bool writePendingMark();
  // Mode 0 of the allocation: the longest free run, kept between allocations.
  bool longestFreeRun(u64* position, u64* length);
  void runTaken(u64 position, u64 length);
  bool writeMarkBit(bool dirty);
  // A mount refused for this reason (the error is FAT_ERROR_BOOT_SECTOR).
  void refuseBootSector(const char* why);
  // From now on the driver reads only; `reason` says why.
  void becomeReadOnly(u32 reason);
  // Loads window 0 at mount.  FAT copies that differ there make the driver read-only,
  // reading through the first FAT in use; any other failure ends the mount.
  bool loadFirstWindowAtMount();
  // The end of an explore driver's construction: the FAT window read with the boot
  // sector's FATs is forgotten (the FATs in use may be configured otherwise), and with
  // checkClean the clean-shutdown bit is looked at; an entry 1 that cannot be read leaves
  // a driver that only reads.
  void finishExploreMount(bool checkClean);
  // The variant checks of the mount (rangeText: the refusal of a cluster count outside the
  // variant's range) and the end of every variant's mount.
  bool variantAccepts(const char* rangeText);
  // With tolerateUnreadableFat, a first FAT window that no copy can give makes the driver
  // read-only instead of failing the mount.
  bool finishMount(bool checkClean, bool tolerateUnreadableFat = false);
  // Links the chain's clusters in the FAT (each to the next, the last to the end mark) and
  // writes the entries to the disk.
  bool linkChain(BlockList* chain);
  // The variants' entry access, each with its own packing: the entry of a data cluster in
  // the window (0xFFFFFFFF when it cannot be read), and its change.
  u32 packedEntry(u32 cluster, u32 (*unpack)(const u8* window, u32 index));
  bool setPackedEntry(u32 cluster, u32 value, void (*pack)(u8* window, u32 index, u32 value));
  // The fixed root of FAT12 and FAT16: the sectors after the FATs; null when unreadable.
  Repertoire_Driver* createFixedRootDir();

  u8* window;             // 15 sectors
  BitMap* freeBitmap;     // bit i = cluster i + 2, set = in use
  u8 bootSector[FAT_BOOT_SECTOR_BYTES];
  u32 windowFirstCluster;
  u32 windowLastCluster;
  u64 windowFirstSector;  // in the first FAT in use
  u32 windowSectorCount;
  u16 windowDirty;        // one bit per window sector holding entries not yet written
  u8 changedSinceFlush;
  u8 bitmapAttempted;
  u32 entryWidth;

  // Geometry taken from the boot sector at mount.
  u16 sectorSize;
  u32 sectorsPerCluster;
  u32 clusterBytes;
  u32 clusterCount;
  u32 sectorsPerFat;
  u32 reservedSectors;
  u32 fatCount;
  u64 firstDataSector;
  u32 windowClusters;     // clusters one window covers
  u32 transferBytes;
  u8 ownWindowWrite;      // the window's own writes are not foreign changes
  u8 longestKnown;        // the three below describe the free-cluster map
  u64 longestStart;       // longest free run (bit index), first of equal ones
  u64 longestLength;
  u64 otherLength;        // at least the length of every other free run
  u8 markPending;         // the dirty mark was asked for and is not on disk yet
  u8 fatsDiffer;          // a read-only driver met FAT copies that differ
  u32 markByteIndex;      // clean-shutdown bit: byte of the window and mask (0: none)
  u8 markMask;
  u32 readOnlyReason;
  const char* bootProblem;  // text of a boot sector refusal
  BitMap* visited;        // scratch map of the loop search, all clear between chains
  AlignedBuffer* transfer;
  BasicArray<FAT_Repertoire*> parsedDirs;  // owned, most recently closed last
  u64 slotsParsed;
};

// The root's made-up "." and ".." and every other directory id is a first cluster.
inline u64 fatEntryId(u64 directoryId, u64 slotIndex) { return (directoryId << 32) | slotIndex; }

#endif
