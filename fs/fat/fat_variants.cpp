/*
 * Turns the common FAT driver into FAT12, FAT16 and FAT32 drivers and registers them with
 * DriverManager. Each constructor lets the base class read the boot sector, then applies its own
 * limits in variantAccepts and loads the first FAT window in finishMount; a failure at any stage
 * sets failed. Table access goes through packedEntry and setPackedEntry, which share the window
 * and differ by the pack or unpack function passed in. FAT32 also keeps its root directory in a
 * cluster chain, so it has a boot sector field and a free-space sector to write back.
 */
#include "fs/fat/fat_variants.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/fat/fat_bootsector.h"
#include "fs/fat/fat_directory.h"
#include "fs/fat/fat_entries.h"
#include "support/driver_manager.h"
#include "support/support_bloc.h"

// --- what the variants share -----------------------------------------------------------

// The variant's own mount checks after the core accepted the boot sector.  A volume the
// variant takes gives its media byte to the support; one it refuses fails the mount.
bool FAT_Driver::variantAccepts(const char* rangeText) {
  u32 count = getClusterCount();
  // Each later check runs only while why is null, so the first problem found is the one reported.
  // The media byte reaches the support only after all of them pass.
  const char* why = fatVariantBootSectorProblem(bootSector, entryWidth);
  if (!why && !isValidBootSector(bootSector))
    why = "invalid boot sector: root directory cluster past the last cluster";
  if (!why && (count < minClusterCount() || count > maxClusterCount())) why = rangeText;
  if (!why && fatTableBytesNeeded(entryWidth, count) > (u64)fatSectorsPerFat(bootSector) * sectorSize)
    why = "invalid boot sector: the FAT is too small for the cluster count";
  if (why) {
    refuseBootSector(why);
    return false;
  }
  support->setMediaDescriptor(bootSector[FAT_BS_MEDIA]);
  return true;
}

// The rest of every variant's mount: window 0 read (FAT copies that differ there make the
// driver read-only), the clean-shutdown bit looked at, and why the driver only reads, when
// it does, left as its error.
bool FAT_Driver::finishMount(bool checkClean, bool tolerateUnreadableFat) {
  if (!loadFirstWindowAtMount()) {
    // The one failure that can be tolerated is that no FAT copy is readable, and only if the
    // caller asked for it. The driver then becomes read-only, and the clean bit is not examined
    // because the window holds no usable table.
    if (!tolerateUnreadableFat || getErrorCode() != FAT_ERROR_ALL_FATS_BAD) return false;
    becomeReadOnly(FAT_ERROR_ALL_FATS_BAD);
    checkClean = false;
  }
  // The bit is set on a volume that was shut down cleanly, so a clear bit means dirty. A zero
  // markMask means there is no such bit to test.
  if (checkClean && markMask != 0 && (window[markByteIndex] & markMask) == 0) markDirtyAtMount();
  setErrorCode(readOnlyReason);
  return true;
}

// Returns 0xFFFFFFFF on failure, with the error code giving the reason. The index i is relative to
// the loaded window, not to the whole FAT.
u32 FAT_Driver::packedEntry(u32 cluster, u32 (*unpack)(const u8*, u32)) {
  u32 i;
  if (!isDataCluster(cluster)) {
    setErrorCode(FAT_ERROR_CLUSTER);
    return 0xFFFFFFFF;
  }
  if (!windowIndex(cluster, &i)) return 0xFFFFFFFF;
  return unpack(window, i);
}

bool FAT_Driver::setPackedEntry(u32 cluster, u32 value, void (*pack)(u8*, u32, u32)) {
  u32 i;
  // Both the cluster and the value are checked before the window is touched, so a refused call
  // changes nothing.
  if (!isDataCluster(cluster) || !isStorableEntry(value)) {
    setErrorCode(FAT_ERROR_CLUSTER);
    return false;
  }
  if (!windowIndex(cluster, &i)) return false;
  pack(window, i, value);
  // Marks the first and last byte of the entry. For i = 3 that is bytes 4 to 5 in FAT12, 6 to 7 in
  // FAT16 and 12 to 15 in FAT32. FAT12 entries take a byte and a half, so neighbours share a byte.
  u32 first = entryWidth == 12 ? i + i / 2 : i * (entryWidth / 8);
  markWindowDirty(first, first + (entryWidth == 32 ? 3 : 1));
  return true;
}

Repertoire_Driver* FAT_Driver::createFixedRootDir() {
  clearError();
  u8 failed = 0;
  // The fixed root area follows the last FAT copy: with 1 reserved sector and 2 FATs of 9 sectors
  // it starts at sector 19. The cast makes the product 64-bit.
  FAT_RepertoireSecteur* root = new FAT_RepertoireSecteur(
      this, reservedSectors + (u64)fatCount * sectorsPerFat, fatRootDirSectors(bootSector), failed);
  if (failed) {
    delete root;
    return nullptr;
  }
  return root;
}

// The label of the root directory, or else that of the boot sector at `offset`.
static char* rootOrBootSectorLabel(char* rootLabel, const u8* bootSector, u32 offset) {
  // A label found in the root directory is handed on as it is. Otherwise the result is a new
  // 12-byte string that the caller takes over, or null when the field is empty or holds the "NO
  // NAME" filler.
  if (rootLabel != nullptr) return rootLabel;
  const u8* label = bootSector + offset;
  if (label[0] == 0 || memcmp(label, "NO NAME    ", 11) == 0) return nullptr;
  char* text = (char*)allocateMemory(12);
  // The field has 11 bytes and no terminator; padding spaces are kept.
  memcpy(text, label, 11);
  text[11] = 0;
  return text;
}

// --- FAT12 -----------------------------------------------------------------------------

FAT12_Driver::FAT12_Driver(Support_Bloc* s, u8& failed, bool readOnlyFlag)
    : FAT_Driver(FS_TYPE_FAT12, s, 12, failed, readOnlyFlag) {
  if (failed) return;
  if (!variantAccepts("invalid boot sector: cluster count outside FAT12's 1 to 4084") ||
      !finishMount(false))
    failed = 1;
}

IO_Driver* FAT12_Driver::acquire() {
  Driver::acquire();
  return this;
}

bool FAT12_Driver::isValidBootSector(const u8* bs) {
  return FAT_Driver::isValidBootSector(bs) && fat1216FieldsValid(bs);
}

Repertoire_Driver* FAT12_Driver::createRootDir() { return createFixedRootDir(); }

u32 FAT12_Driver::fatEntry(u32 cluster) { return packedEntry(cluster, fat12GetEntry); }

bool FAT12_Driver::setFatEntry(u32 cluster, u32 value) {
  return setPackedEntry(cluster, value, fat12SetEntry);
}

// FAT12 has no clean-shutdown bit, so there is nothing to write and the call succeeds.
bool FAT12_Driver::setVolumeDirty(bool) { return true; }

char* FAT12_Driver::getVolumeLabel(const char* path) {
  return rootOrBootSectorLabel(FAT_Driver::getVolumeLabel(path), bootSector, FAT16_BS_LABEL);
}

// --- FAT16 -----------------------------------------------------------------------------

FAT16_Driver::FAT16_Driver(Support_Bloc* s, u8& failed, bool readOnlyFlag, bool checkClean,
                           bool tolerateUnreadableFat)
    : FAT_Driver(FS_TYPE_FAT16, s, 16, failed, readOnlyFlag) {
  if (failed) return;
  // Set before finishMount, which tests them. Entry 1 occupies bytes 2 and 3, low byte first, so
  // mask 0x80 in byte 3 is its bit 15.
  markByteIndex = 3;
  markMask = 0x80;
  if (!variantAccepts("invalid boot sector: cluster count outside FAT16's 4085 to 65524") ||
      !finishMount(checkClean, tolerateUnreadableFat))
    failed = 1;
}

IO_Driver* FAT16_Driver::acquire() {
  Driver::acquire();
  return this;
}

bool FAT16_Driver::isValidBootSector(const u8* bs) {
  return FAT_Driver::isValidBootSector(bs) && fat1216FieldsValid(bs);
}

Repertoire_Driver* FAT16_Driver::createRootDir() { return createFixedRootDir(); }

u32 FAT16_Driver::fatEntry(u32 cluster) { return packedEntry(cluster, fat16GetEntry); }

bool FAT16_Driver::setFatEntry(u32 cluster, u32 value) {
  return setPackedEntry(cluster, value, fat16SetEntry);
}

bool FAT16_Driver::setVolumeDirty(bool dirtyFlag) {
  // The same byte and mask as in the constructor; the two must stay in step.
  return writeCleanShutdownBit(dirtyFlag, 3, 0x80);
}

char* FAT16_Driver::getVolumeLabel(const char* path) {
  return rootOrBootSectorLabel(FAT_Driver::getVolumeLabel(path), bootSector, FAT16_BS_LABEL);
}

// --- FAT32 -----------------------------------------------------------------------------

FAT32_Driver::FAT32_Driver(Support_Bloc* s, u8& failed, bool readOnlyFlag, bool checkClean,
                           bool tolerateUnreadableFat)
    : FAT_Driver(FS_TYPE_FAT32, s, 32, failed, readOnlyFlag), bootSectorChanged(0) {
  if (failed) return;
  // Entry 1 occupies bytes 4 to 7, so mask 0x08 in byte 7 is bit 27 of the entry. setVolumeDirty
  // uses the same pair.
  markByteIndex = 7;
  markMask = 0x08;
  if (!variantAccepts("invalid boot sector: cluster count above FAT32's 268435444") ||
      !finishMount(checkClean, tolerateUnreadableFat))
    failed = 1;
}

IO_Driver* FAT32_Driver::acquire() {
  Driver::acquire();
  return this;
}

bool FAT32_Driver::isValidBootSector(const u8* bs) {
  if (!FAT_Driver::isValidBootSector(bs) || !fat32FieldsValid(bs)) return false;
  u32 root = fatLe32(bs + FAT_BS_ROOT_CLUSTER);
  // Clusters are numbered from 2: with 100 clusters the last is 101, so the root must be below
  // 102. The sum is 64-bit so that it cannot wrap.
  return (u64)root < (u64)fatClusterCount(bs) + 2;
}

u32 FAT32_Driver::rootDirCluster() { return fatLe32(bootSector + FAT_BS_ROOT_CLUSTER); }

Repertoire_Driver* FAT32_Driver::createRootDir() {
  clearError();
  // The length limit keeps a damaged chain from being followed without end.
  BlockList* chain = clusterChain(rootDirCluster(), maxDirectoryClusters());
  if (chain == nullptr) return nullptr;
  u8 failed = 0;
  FAT_RepertoireBloc* root = new FAT_RepertoireBloc(this, 0, chain, failed);
  if (failed) {
    delete root;
    return nullptr;
  }
  return root;
}

Repertoire_Driver* FAT32_Driver::openDirectoryById(u64 id) {
  // The root is opened under id 0, as in createRootDir, even when the caller names it by its first
  // cluster.
  if (id != 0 && id == rootDirCluster()) id = 0;
  return FAT_Driver::openDirectoryById(id);
}

u32 FAT32_Driver::fatEntry(u32 cluster) { return packedEntry(cluster, fat32GetEntry); }

bool FAT32_Driver::setFatEntry(u32 cluster, u32 value) {
  return setPackedEntry(cluster, value, fat32SetEntry);
}

bool FAT32_Driver::setVolumeDirty(bool dirtyFlag) {
  return writeCleanShutdownBit(dirtyFlag, 7, 0x08);
}

bool FAT32_Driver::setRootDirChain(BlockList* chain) {
  u64 b;
  bool hole, init;
  // An empty chain is refused: the boot sector must always name a first cluster for the root.
  if (chain == nullptr || chain->getRunAt(0, 1, &b, &hole, &init) == 0) {
    setErrorCode(EINVAL);
    return false;
  }
  // The first run must be a real, initialised data cluster, since its number goes into the boot
  // sector.
  if (hole || !init || b >= endOfChainMark() || !isDataCluster(b)) {
    setErrorCode(FAT_ERROR_CHAIN);
    return false;
  }
  // Only the boot sector in memory changes here; writeVariantStructures copies it to disk when
  // this flag is set.
  bootSectorChanged = 1;
  fatPutLe32(bootSector + FAT_BS_ROOT_CLUSTER, (u32)b);
  bool ok = linkChain(chain);
  // Set even if linking failed, because the root cluster field has already changed.
  changedSinceFlush = 1;
  return ok;
}

bool FAT32_Driver::writeBootSector(const void* buffer, bool alsoCopy) {
  u32 backup = fatLe16(bootSector + FAT_BS_BACKUP_BOOT);
  // A backup sector number of 0 means the volume keeps no backup.
  if (alsoCopy && backup != 0) {
    if (!writeSectors(backup, 1, buffer)) {
      // The caller asked for both copies: a backup that could not be written is a failure
      // even when the main copy goes through.
      u32 error = getErrorCode();
      // The main copy is still attempted, but its outcome must not replace the error saved from
      // the backup.
      FAT_Driver::writeBootSector(buffer, false);
      setErrorCode(error);
      return false;
    }
  }
  return FAT_Driver::writeBootSector(buffer, false);
}

// Writes back what FAT32 keeps outside the FAT: the boot sector if its root field changed, then
// the free-space sector if the FAT changed. A failure in the first part does not stop the second,
// and error keeps the first failure. There is no early return, so raiseUpdate and lowerUpdate stay
// paired.
bool FAT32_Driver::writeVariantStructures(bool fatChanged, bool flushOk) {
  bool ok = true;
  u32 error = 0;
  raiseUpdate();
  u8* buffer = transferBuffer();
  u32 backup = fatLe16(bootSector + FAT_BS_BACKUP_BOOT);
  if (bootSectorChanged) {
    if (readOnly) {
      if (ok) error = DRIVER_ERROR_READ_ONLY;
      ok = false;
    } else {
      // The sector is read first so that bytes beyond the boot structure survive the write.
      bool step = readSectors(0, 1, buffer);
      if (step) {
        memcpy(buffer, bootSector, FAT_BOOT_SECTOR_BYTES);
        step = writeSectors(0, 1, buffer);
        if (step && backup != 0) step = writeSectors(backup, 1, buffer);
      }
      if (!step) {
        if (ok) error = getErrorCode();
        ok = false;
      }
      bootSectorChanged = 0;
    }
  }
  u32 infoSector = fatLe16(bootSector + FAT_BS_FSINFO_SECTOR);
  if (fatChanged && bitmapAttempted && infoSector != 0) {
    if (readOnly) {
      if (ok) error = DRIVER_ERROR_READ_ONLY;
      ok = false;
    } else {
      // 0xFFFFFFFF means unknown. It stays when an earlier step or the flush failed, or when the
      // bitmap is missing or inconsistent, so a doubtful count is not recorded.
      u32 freeCount = 0xFFFFFFFF, nextFree = 0xFFFFFFFF;
      if (ok && flushOk && freeBitmap != nullptr && !inconsistent) {
        u64 position = 0, length = 0;
        if (freeBitmap->findFreeRun(&position, &length, 1)) {
          // Bit 0 of the bitmap stands for cluster 2, so a free run at position 5 gives cluster 7.
          nextFree = (u32)(position + 2);
          freeCount = (u32)freeBitmap->countFree();
        } else {
          // No free run means the volume is full, a known state recorded as 0 and not as unknown.
          nextFree = 0;
          freeCount = 0;
        }
      }
      bool step = readSectors(infoSector, 1, buffer);
      // A sector lacking one of the three signatures is not an information sector and is left
      // unwritten.
      if (step && (fatLe32(buffer + FAT_FSINFO_LEAD_SIG_OFFSET) != FAT_FSINFO_LEAD_SIG ||
                   fatLe32(buffer + FAT_FSINFO_STRUCT_SIG_OFFSET) != FAT_FSINFO_STRUCT_SIG ||
                   fatLe32(buffer + FAT_FSINFO_TRAIL_SIG_OFFSET) != FAT_FSINFO_TRAIL_SIG)) {
        if (ok) error = FAT_ERROR_FSINFO;
        ok = false;
      } else if (step) {
        fatPutLe32(buffer + FAT_FSINFO_FREE_COUNT, freeCount);
        fatPutLe32(buffer + FAT_FSINFO_NEXT_FREE, nextFree);
        step = writeSectors(infoSector, 1, buffer);
        // The backup copy lies as far behind the backup boot sector as the original lies behind
        // sector 0: information sector 1 and backup 6 give sector 7.
        if (step && backup != 0) step = writeSectors((u64)infoSector + backup, 1, buffer);
      }
      if (!step) {
        if (ok) error = getErrorCode();
        ok = false;
      }
    }
  }
  lowerUpdate();
  // Set last, so the caller sees the first failure and not a code left by a later step.
  if (!ok) setErrorCode(error);
  return ok;
}

char* FAT32_Driver::getVolumeLabel(const char* path) {
  return rootOrBootSectorLabel(FAT_Driver::getVolumeLabel(path), bootSector, FAT32_BS_LABEL);
}

// --- creators and registration ---------------------------------------------------------

FAT_Driver* createFat12Driver(Support_Bloc* support, u8& failed) {
  if (support == nullptr) {
    failed = 1;
    return nullptr;
  }
  // A failed mount still returns the object, with failed set, so the caller must check failed and
  // not just the pointer.
  return new FAT12_Driver(support, failed, false);
}

FAT_Driver* createFat16Driver(Support_Bloc* support, u8& failed) {
  if (support == nullptr) {
    failed = 1;
    return nullptr;
  }
  return new FAT16_Driver(support, failed, false, true);
}

FAT_Driver* createFat32Driver(Support_Bloc* support, u8& failed) {
  if (support == nullptr) {
    failed = 1;
    return nullptr;
  }
  return new FAT32_Driver(support, failed, false, true);
}

// DriverManager's forms of a creator and of a probe.
template <FAT_Driver* (*create)(Support_Bloc*, u8&)>
static IO_Driver* createAs(Support_Bloc* s, u8* notThis, IO_DriverCreateParam*) {
  // Starts as failed, so success is reported only when the constructor chain clears it.
  u8 failed = 1;
  IO_Driver* d = create(s, failed);
  if (notThis) *notThis = failed;
  return d;
}

template <bool (*probe)(const void*, u32, u64, u16*, u32*, u32*, u8*, u8*, u32*, u8*)>
static bool probeAs(const u8* b, u32 n, u64 bytes, u16* ss, u32* spt, u32* h, u8* m, u8* dn,
                    u32* hid, u8* pt) {
  // The probes take const void* and the manager's table takes const u8*. Function pointers do not
  // convert between the two, so this wrapper adapts the call.
  return probe(b, n, bytes, ss, spt, h, m, dn, hid, pt);
}

void FAT12_Driver::registerType() {
  // The values are positional and must follow the field order of T_DriverType: creator, probe
  // sector count, probe.
  T_DriverType t = {createAs<createFat12Driver>, fatProbeSectorCount, probeAs<fat12Probe>};
  DriverManager::registerType(FS_TYPE_FAT12, t);
}
void FAT16_Driver::registerType() {
  T_DriverType t = {createAs<createFat16Driver>, fatProbeSectorCount, probeAs<fat16Probe>};
  DriverManager::registerType(FS_TYPE_FAT16, t);
}
void FAT32_Driver::registerType() {
  T_DriverType t = {createAs<createFat32Driver>, fatProbeSectorCount, probeAs<fat32Probe>};
  DriverManager::registerType(FS_TYPE_FAT32, t);
}
