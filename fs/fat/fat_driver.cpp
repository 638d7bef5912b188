#include "fs/fat/fat_driver.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"
#include "fs/fat/fat_directory.h"
#include "fs/fat/fat_file.h"

FAT_Driver::FAT_Driver(u32 filesystemType, Support_Bloc* supportIn, u32 width, u8& failed,
                       bool readOnlyFlag)
    : Driver(filesystemType, supportIn, readOnlyFlag),
      window(nullptr),
      freeBitmap(nullptr),
      windowFirstCluster(1),
      windowLastCluster(0),
      windowFirstSector(0),
      windowSectorCount(0),
      windowDirty(0),
      changedSinceFlush(0),
      bitmapAttempted(0),
      entryWidth(width),
      sectorSize(0),
      sectorsPerCluster(0),
      clusterBytes(0),
      clusterCount(0),
      sectorsPerFat(0),
      reservedSectors(0),
      fatCount(0),
      firstDataSector(0),
      windowClusters(0),
      transferBytes(0),
      ownWindowWrite(0),
      longestKnown(0),
      longestStart(0),
      longestLength(0),
      otherLength(0),
      markPending(0),
      fatsDiffer(0),
      markByteIndex(0),
      markMask(0),
      readOnlyReason(0),
      bootProblem(nullptr),
      visited(nullptr),
      transfer(nullptr),
      slotsParsed(0) {
  failed = 1;
  memset(bootSector, 0, sizeof bootSector);
  sectorSize = support->getSectorSize();
  if (sectorSize < 512) {
    setErrorCode(DRIVER_ERROR_SECTOR_SIZE);
    return;
  }
  window = (u8*)allocateMemory((size_t)sectorSize * FAT_WINDOW_SECTORS);
  memset(window, 0, (size_t)sectorSize * FAT_WINDOW_SECTORS);
  if (!readSectors(0, 1, window)) {
    memset(bootSector, 0, sizeof bootSector);
    return;
  }
  memcpy(bootSector, window, FAT_BOOT_SECTOR_BYTES);
  memset(window, 0, (size_t)sectorSize * FAT_WINDOW_SECTORS);

  const u8* bs = bootSector;
  u8 media = bs[FAT_BS_MEDIA];
  bool geometryOk = support->getAccessType() != 1 ||
                    (fatLe16(bs + FAT_BS_SECTORS_PER_TRACK) == support->getSectorsPerTrack() &&
                     fatLe16(bs + FAT_BS_HEADS) == support->getHeads());
  const char* why = fatBaseBootSectorProblem(bs);
  if (!why && fatLe16(bs + FAT_BS_BYTES_PER_SECTOR) != sectorSize)
    why = "invalid boot sector: bytes per sector differ from the support's sector size";
  if (!why && !(media == 0xF0 || media >= 0xF8)) why = "invalid boot sector: unknown media byte";
  if (!why && !geometryOk)
    why = "invalid boot sector: sectors per track or heads differ from the support's geometry";
  // A data area that starts past the end, or an active FAT that is not there, would send
  // every later access outside the volume.
  if (!why && !fatDataAreaInside(bs))
    why = "invalid boot sector: the data area starts past the end of the volume";
  if (!why && fatActiveFat(bs, entryWidth) >= bs[FAT_BS_FAT_COUNT])
    why = "invalid boot sector: the active FAT is beyond the number of FATs";
  if (why) {
    refuseBootSector(why);
    return;
  }
  // A volume cut short (an image copied in part, a partition smaller than its
  // filesystem) is read as far as the support goes, and never written.
  if (fatTotalSectors(bs) > support->getSectorCount()) becomeReadOnly(FAT_ERROR_BEYOND_SUPPORT);
  sectorsPerCluster = bs[FAT_BS_SECTORS_PER_CLUSTER];
  clusterBytes = fatClusterBytes(bs);
  clusterCount = fatClusterCount(bs);
  sectorsPerFat = fatSectorsPerFat(bs);
  reservedSectors = fatLe16(bs + FAT_BS_RESERVED_SECTORS);
  fatCount = bs[FAT_BS_FAT_COUNT];
  firstDataSector = fatFirstDataSector(bs);
  windowClusters = (u32)sectorSize * 120 / entryWidth;
  u32 windowBytes = (u32)sectorSize * FAT_WINDOW_SECTORS;
  transferBytes = windowBytes > clusterBytes ? windowBytes : clusterBytes;
  blockBuffer = new AlignedBuffer(transferBytes, sectorBufferAlignment());
  transfer = new AlignedBuffer(transferBytes, sectorBufferAlignment());
  failed = 0;
}

void FAT_Driver::refuseBootSector(const char* why) {
  bootProblem = why;
  setErrorCode(FAT_ERROR_BOOT_SECTOR);
  memset(bootSector, 0, sizeof bootSector);
}

void FAT_Driver::becomeReadOnly(u32 reason) {
  // The driver keeps its read use of the support: only writing stops.
  readOnly = 1;
  markPending = 0;
  if (readOnlyReason == 0) readOnlyReason = reason;
}

bool FAT_Driver::loadFirstWindowAtMount() {
  if (loadFatWindow(0)) return true;
  if (getErrorCode() != FAT_ERROR_FATS_DIFFER) return false;
  // One torn write (of the clean-shutdown bit, or of a FAT sector being written back) is
  // enough to make the copies differ; the first copy is read as the checker reads it.
  becomeReadOnly(FAT_ERROR_FATS_DIFFER);
  fatsDiffer = 1;
  return loadFatWindow(0);
}

FAT_Driver::~FAT_Driver() {
  for (size_t i = 0; i < parsedDirs.getCount(); i++) delete parsedDirs[i];
  parsedDirs.clear();
  delete freeBitmap;
  delete visited;
  delete transfer;
  free(window);
}

u8* FAT_Driver::transferBuffer() const { return transfer ? transfer->aligned : nullptr; }

u64 FAT_Driver::clusterToSector(u32 cluster) const {
  if (!isDataCluster(cluster)) return 0;
  return firstDataSector + (u64)(cluster - 2) * sectorsPerCluster;
}

// --- sector access ---------------------------------------------------------------------

bool FAT_Driver::readSectors(u64 sector, u32 count, void* buffer) {
  if (!support->readSectors(sector, count, buffer, nullptr)) {
    setErrorCode(DRIVER_ERROR_READ);
    return false;
  }
  return true;
}

bool FAT_Driver::writeSectors(u64 sector, u32 count, const void* buffer) {
  if (readOnly) {
    setErrorCode(DRIVER_ERROR_READ_ONLY);
    return false;
  }
  if (!writesAllowed() || (markPending && !writePendingMark())) {
    setErrorCode(DRIVER_ERROR_WRITE);
    return false;
  }
  if (!support->writeSectors(sector, count, buffer, nullptr)) {
    setErrorCode(DRIVER_ERROR_WRITE);
    return false;
  }
  return true;
}

bool FAT_Driver::readBlocks(u64 first, u32 count, void* buffer) {
  if (!isDataCluster(first) || (count != 0 && !isDataCluster(first + count - 1))) {
    setErrorCode(FAT_ERROR_CLUSTER);
    return false;
  }
  return readSectors(clusterToSector((u32)first), count * sectorsPerCluster, buffer);
}

bool FAT_Driver::writeBlocks(u64 first, u32 count, const void* buffer) {
  if (!isDataCluster(first) || (count != 0 && !isDataCluster(first + count - 1))) {
    setErrorCode(FAT_ERROR_CLUSTER);
    return false;
  }
  if (!markDirty()) return false;
  return writeSectors(clusterToSector((u32)first), count * sectorsPerCluster, buffer);
}

void* FAT_Driver::readBootSector() {
  u8* buffer = (u8*)allocateMemory(sectorSize);
  if (!readSectors(0, 1, buffer)) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

bool FAT_Driver::writeBootSector(const void* buffer, bool) {
  memcpy(bootSector, buffer, FAT_BOOT_SECTOR_BYTES);
  return writeSectors(0, 1, buffer);
}

// --- the FAT window --------------------------------------------------------------------

u32 FAT_Driver::usedFatCount() { return fatUsedFatCount(bootSector, entryWidth); }
u32 FAT_Driver::firstUsedFat() { return fatActiveFat(bootSector, entryWidth); }
u32 FAT_Driver::rootDirCluster() { return 0; }

bool FAT_Driver::setRootDirChain(BlockList*) {
  setErrorCode(ENOSYS);
  return false;
}

bool FAT_Driver::isValidBootSector(const u8* bs) { return fatBaseBootSectorValid(bs); }

bool FAT_Driver::loadFatWindow(u32 cluster) {
  if ((u64)cluster >= (u64)clusterCount + 2) {
    setErrorCode(FAT_ERROR_CLUSTER);
    return false;
  }
  if (cluster >= windowFirstCluster && cluster <= windowLastCluster) return true;
  // A driver whose dirty mark failed still reads: its unwritten window is dropped.
  if (!writeFatWindow() && !dirtyMarkMissing()) return false;

  u32 k = cluster / windowClusters;
  u64 firstFatSector = (u64)k * FAT_WINDOW_SECTORS;
  if (firstFatSector >= sectorsPerFat) {  // the mount checked the FAT holds every entry
    setErrorCode(FAT_ERROR_CLUSTER);
    return false;
  }
  u32 count = FAT_WINDOW_SECTORS;
  if (sectorsPerFat - firstFatSector < count) count = (u32)(sectorsPerFat - firstFatSector);
  windowFirstCluster = k * windowClusters;
  windowLastCluster =
      (u32)(windowFirstCluster + (u64)sectorSize * 8 * count / entryWidth - 1);
  windowSectorCount = count;
  windowFirstSector = reservedSectors + firstFatSector + (u64)sectorsPerFat * firstUsedFat();

  bool held[FAT_WINDOW_SECTORS];
  memset(held, 0, sizeof held);
  u8* buffer = transferBuffer();
  u32 fats = usedFatCount();
  u32 error = 0;
  u64 sector = windowFirstSector;
  for (u32 f = 0; f < fats && error == 0; f++, sector += sectorsPerFat) {
    bool readOne[FAT_WINDOW_SECTORS];
    if (support->readSectors(sector, count, buffer, nullptr)) {
      for (u32 s = 0; s < count; s++) readOne[s] = true;
    } else {
      for (u32 s = 0; s < count; s++)
        readOne[s] = support->readSectors(sector + s, 1, buffer + (size_t)s * sectorSize, nullptr);
    }
    for (u32 s = 0; s < count; s++) {
      if (!readOne[s]) continue;
      u8* from = buffer + (size_t)s * sectorSize;
      u8* to = window + (size_t)s * sectorSize;
      if (held[s]) {
        if (memcmp(from, to, sectorSize) != 0) {
          // A driver that only reads keeps the first copy's sector and goes on; one that
          // writes could not write back a window that stands for copies that differ.
          if (readOnly) {
            fatsDiffer = 1;
            continue;
          }
          error = FAT_ERROR_FATS_DIFFER;
          break;
        }
      } else {
        memcpy(to, from, sectorSize);
        held[s] = true;
      }
    }
  }
  if (error == 0) {
    for (u32 s = 0; s < count; s++)
      if (!held[s]) error = FAT_ERROR_ALL_FATS_BAD;
  }
  if (error != 0) {
    windowDirty = 0;  // nothing of this window was changed yet
    writeAndResetFatWindow();
    setErrorCode(error);
    return false;
  }
  return true;
}

bool FAT_Driver::writeFatWindow() {
  if (!windowDirty) return true;
  if (readOnly) {
    setErrorCode(DRIVER_ERROR_READ_ONLY);
    return false;
  }
  // A FAT change is a change of the volume, whichever path led to it (an append does not
  // go through the open modes that mark the volume).
  if (!markDirty() || (markPending && !writePendingMark())) {
    // The volume never said it was being changed: its changes stay off the disk, and the
    // window reads the disk again.
    windowDirty = 0;
    windowFirstCluster = 1;
    windowLastCluster = 0;
    setErrorCode(DRIVER_ERROR_WRITE);
    return false;
  }
  raiseUpdate();
  bool written[FAT_WINDOW_SECTORS];
  memset(written, 0, sizeof written);
  u32 fats = usedFatCount();
  u64 sector = windowFirstSector;
  ownWindowWrite = 1;
  // Only the sectors that changed are written, each run of them in one transfer.
  u16 changed = windowDirty;
  for (u32 f = 0; f < fats; f++, sector += sectorsPerFat) {
    u32 s = 0;
    while (s < windowSectorCount) {
      if (!(changed & (1u << s))) {
        s++;
        continue;
      }
      u32 end = s;
      while (end < windowSectorCount && (changed & (1u << end))) end++;
      if (support->writeSectors(sector + s, end - s, window + (size_t)s * sectorSize, nullptr)) {
        for (u32 k = s; k < end; k++) written[k] = true;
      } else {
        for (u32 k = s; k < end; k++)
          if (support->writeSectors(sector + k, 1, window + (size_t)k * sectorSize, nullptr))
            written[k] = true;
      }
      s = end;
    }
  }
  ownWindowWrite = 0;
  windowDirty = 0;
  lowerUpdate();
  for (u32 s = 0; s < windowSectorCount; s++) {
    if ((changed & (1u << s)) && !written[s]) {
      markInconsistent();
      setErrorCode(FAT_ERROR_ALL_FATS_BAD);
      return false;
    }
  }
  return true;
}

void FAT_Driver::writeAndResetFatWindow() {
  writeFatWindow();
  windowFirstCluster = 1;
  windowLastCluster = 0;
}

bool FAT_Driver::windowIndex(u32 cluster, u32* index) {
  if (!loadFatWindow(cluster)) return false;
  *index = cluster - windowFirstCluster;
  return true;
}

bool FAT_Driver::writeCleanShutdownBit(bool dirtyFlag, u32 byteIndex, u8 mask) {
  if (readOnly) return false;
  markByteIndex = byteIndex;
  markMask = mask;
  if (dirtyFlag) {
    markPending = 1;
    return true;
  }
  if (markPending) {
    // Asked for and never needed: the disk still carries the clean mark.
    markPending = 0;
    return true;
  }
  return writeMarkBit(false);
}

bool FAT_Driver::writePendingMark() {
  markPending = 0;
  if (writeMarkBit(true)) return true;
  // The change must not start on a volume whose FATs still say clean.
  dirtyMarkNotWritten();
  return false;
}

// The bit is changed in sector 0 of every FAT in use, read and written through a buffer of
// its own: this runs in the middle of other writes whose data sits in the transfer buffer.
bool FAT_Driver::writeMarkBit(bool dirtyFlag) {
  if (readOnly || markMask == 0 || dirtyMarkBusy) return false;
  dirtyMarkBusy = 1;
  u32 savedError = getErrorCode();
  AlignedBuffer one(sectorSize, sectorBufferAlignment());
  u8* buffer = one.aligned;
  bool ok = true;
  u64 first = reservedSectors + (u64)sectorsPerFat * firstUsedFat();
  u32 fats = usedFatCount();
  ownWindowWrite = 1;
  // The active copy says dirty first and clean last: stopped half-way, the copy that counts
  // never claims a clean volume whose other copies are not. The first copy that cannot
  // take the mark ends the change, and the copies written before it are given their old
  // mark back, so that the copies stay equal and the next mount does not find them differ.
  u32 done = 0;
  for (; done < fats; done++) {
    u64 sector = first + (u64)sectorsPerFat * (dirtyFlag ? done : fats - 1 - done);
    if (!support->readSectors(sector, 1, buffer, nullptr)) {
      ok = false;
      break;
    }
    if (dirtyFlag)
      buffer[markByteIndex] &= (u8)~markMask;
    else
      buffer[markByteIndex] |= markMask;
    if (!support->writeSectors(sector, 1, buffer, nullptr)) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    while (done-- > 0) {
      u64 sector = first + (u64)sectorsPerFat * (dirtyFlag ? done : fats - 1 - done);
      if (!support->readSectors(sector, 1, buffer, nullptr)) continue;
      if (dirtyFlag)
        buffer[markByteIndex] |= markMask;
      else
        buffer[markByteIndex] &= (u8)~markMask;
      support->writeSectors(sector, 1, buffer, nullptr);
    }
  }
  ownWindowWrite = 0;
  if (ok && windowFirstCluster == 0 && windowLastCluster >= windowFirstCluster) {
    if (dirtyFlag)
      window[markByteIndex] &= (u8)~markMask;
    else
      window[markByteIndex] |= markMask;
  }
  setErrorCode(savedError);
  dirtyMarkBusy = 0;
  return ok;
}

bool FAT_Driver::isStorableEntry(u32 value) {
  return value == 0 || isDataCluster(value) || isEndOfChainMark(value) || isBadClusterMark(value);
}

void FAT_Driver::sectorsChanged(u64 first, u64 count) {
  // A kept directory whose sectors were written, by this driver or another writer, no
  // longer holds what the disk does.
  for (size_t i = parsedDirs.getCount(); count != 0 && i-- > 0;) {
    if (!parsedDirs[i]->holdsSectors(first, count)) continue;
    delete parsedDirs[i];
    parsedDirs.remove(i);
  }
  if (ownWindowWrite || count == 0 || clusterCount == 0) return;
  u64 fatStart = reservedSectors;
  u64 fatEnd = reservedSectors + (u64)sectorsPerFat * fatCount;
  if (first >= fatEnd || first + count <= fatStart) return;
  // Another writer changed the FAT: the chains of the kept directories may be others now.
  for (size_t i = 0; i < parsedDirs.getCount(); i++) delete parsedDirs[i];
  parsedDirs.clear();
  // The FAT changed under the driver.  Entries the driver has not written yet, or clusters
  // it handed out without linking them, can no longer be merged with the new contents
  // safely: stop writing.  Otherwise forget the copies so that the next access reads the disk.
  if (windowDirty || changedSinceFlush) {
    windowDirty = 0;
    markInconsistent();
  }
  windowFirstCluster = 1;
  windowLastCluster = 0;
  if (!changedSinceFlush && freeBitmap != nullptr) {
    delete freeBitmap;
    freeBitmap = nullptr;
    bitmapAttempted = 0;
    longestKnown = 0;
  }
}

// --- chains ----------------------------------------------------------------------------

BlockList* FAT_Driver::clusterChain(u32 start, u64 maxClusters, bool cutAtMax) {
  if (!isDataCluster(start)) {
    setErrorCode(FAT_ERROR_CLUSTER);
    return nullptr;
  }
  BlockList* list = new BlockList(this, start, 1, endOfChainMark());
  // Loops are found with a map of the clusters met; it is needed only once the chain
  // steps back below the highest cluster reached so far.
  u32 highest = start;
  bool mapUsed = false;
  u32 current = start;
  u32 error = 0;
  for (;;) {
    u32 next = fatEntry(current);
    if (next == 0xFFFFFFFF) {
      error = getErrorCode() ? getErrorCode() : (u32)FAT_ERROR_CHAIN;
      break;
    }
    if (isBadClusterMark(next)) {
      error = FAT_ERROR_BAD_CLUSTER;
      break;
    }
    if (isEndOfChainMark(next) || next == 0) break;
    if (!isDataCluster(next)) {
      error = FAT_ERROR_CLUSTER;
      break;
    }
    if (next <= highest) {
      if (!mapUsed) {
        if (visited == nullptr) {
          visited = new BitMap(clusterCount, 0);
          visited->clearRange(0, clusterCount);
        }
        mapUsed = true;
        // Mark every cluster of the list so far.
        list->seek(0);
        u64 first;
        bool hole, init;
        u32 n;
        while ((n = list->getNextRun(0xFFFFFFFF, &first, &hole, &init)) != 0)
          visited->setRange(first - 2, n);
      }
      if (visited->test(next - 2)) {
        error = FAT_ERROR_LOOP;
        break;
      }
    } else {
      highest = next;
    }
    if (list->getTotalBlocks() >= maxClusters) {
      if (!cutAtMax) error = FAT_ERROR_CHAIN;
      break;
    }
    if (mapUsed) visited->setRange(next - 2, 1);
    list->addRun(next, 1);
    current = next;
  }
  if (mapUsed) {
    list->seek(0);
    u64 first;
    bool hole, init;
    u32 n;
    while ((n = list->getNextRun(0xFFFFFFFF, &first, &hole, &init)) != 0)
      visited->clearRange(first - 2, n);
  }
  if (error != 0) {
    delete list;
    setErrorCode(error);
    return nullptr;
  }
  list->seek(0);
  return list;
}

// The chain reaches the disk in an order that a failure at any point leaves harmless: the
// entries of clusters that are free in the FAT (new ones) first, all of them on disk before
// any entry of the clusters already in use changes, so a chain on disk never runs into a
// free cluster; what a failure leaves is lost clusters at worst.
bool FAT_Driver::linkChain(BlockList* chain) {
  u32 eoc = endOfChainMark();
  for (int phase = 0; phase < 2; phase++) {
    bool havePrevious = false;
    u32 previous = 0;
    chain->seek(0);
    u64 first;
    bool hole, init;
    u32 n;
    bool more = true;
    while (more) {
      n = chain->getNextRun(0xFFFFFFFF, &first, &hole, &init);
      u32 count = n;
      if (n != 0 && (hole || !init || first + n - 1 >= eoc || !isDataCluster(first) ||
                     !isDataCluster(first + n - 1))) {
        setErrorCode(FAT_ERROR_CHAIN);
        return false;
      }
      if (n == 0) {
        more = false;
        count = 1;  // the last cluster gets the end mark
      }
      for (u32 i = 0; i < count; i++) {
        u32 cluster = more ? (u32)(first + i) : 0;
        if (havePrevious) {
          u32 wanted = more ? cluster : eoc;
          u32 current = fatEntry(previous);
          if (current == 0xFFFFFFFF) return false;
          bool now = phase == 0 ? current == 0 : current != wanted;
          if (now && current != wanted && !setFatEntry(previous, wanted)) return false;
        }
        previous = cluster;
        havePrevious = more;
      }
    }
    if (!writeFatWindow()) return false;
  }
  return true;
}

bool FAT_Driver::setFileChain(u64 directoryCluster, u64 entryIndex, u64 size, BlockList* chain) {
  if (entryIndex == 0) {
    setErrorCode(EINVAL);
    markInconsistent();
    return false;
  }
  Repertoire_Driver* opened = openDirectoryById(directoryCluster);
  if (opened == nullptr) {
    markInconsistent();
    return false;
  }
  FAT_Repertoire* dir = static_cast<FAT_Repertoire*>(opened);
  if (!markDirty()) {
    IO_Dir* asDir = dir;
    u32 error = getErrorCode();
    closeDirectory(asDir);
    setErrorCode(error);
    return false;
  }
  raiseUpdate();
  bool ok = true;
  u32 firstCluster = 0;
  u64 b;
  bool hole, init;
  chain->seek(0);
  u32 n = chain->getNextRun(1, &b, &hole, &init);
  if (n != 0) {
    if (!hole && init && b <= endOfChainMark() && isDataCluster(b)) {
      firstCluster = (u32)b;
    } else {
      setErrorCode(FAT_ERROR_CHAIN);
      ok = false;
    }
  }
  u32 firstError = ok ? 0 : FAT_ERROR_CHAIN;
  // The FAT first: an entry on disk never names clusters the FAT on disk calls free.
  bool linked = firstCluster == 0 || linkChain(chain);
  if (!linked) {
    ok = false;
    if (!firstError) firstError = getErrorCode();
  } else if (!dir->updateEntry(entryIndex, firstCluster, size)) {
    ok = false;
    if (!firstError) firstError = getErrorCode();
  }
  IO_Dir* asDir = dir;
  if (!closeDirectoryObject(asDir)) {
    ok = false;
    if (!firstError) firstError = getErrorCode();
  }
  changedSinceFlush = 1;
  lowerUpdate();
  if (!ok) {
    markInconsistent();
    setErrorCode(firstError ? firstError : (u32)FAT_ERROR_CHAIN);
  }
  return ok;
}

bool FAT_Driver::freeChain(BlockList* chain) {
  if (!buildFreeClusterBitmap()) return false;
  u64 b;
  bool hole, init;
  if (!chain->seek(0) || chain->getRunAt(0, 1, &b, &hole, &init) == 0) {
    markInconsistent();
    setErrorCode(EINVAL);
    return false;
  }
  raiseUpdate();
  bool ok = true;
  bool writeFailed = false, badPiece = false;
  u32 eoc = endOfChainMark();
  chain->seek(0);
  u32 n;
  while ((n = chain->getNextRun(0xFFFFFFFF, &b, &hole, &init)) != 0) {
    for (u32 i = 0; i < n; i++) {
      u64 cluster = b + i;
      // A hole or an uninitialised run is one bad piece; so is each cluster outside the FAT.
      if (hole || !init || cluster >= eoc || !isDataCluster(cluster)) {
        if (!badPiece) {
          markInconsistent();
          setErrorCode(FAT_ERROR_CHAIN);
        }
        badPiece = true;
        ok = false;
        if (hole || !init) break;
        continue;
      }
      if (!setFatEntry((u32)cluster, 0)) {
        if (!writeFailed) markInconsistent();
        writeFailed = true;
        ok = false;
      }
    }
  }
  changedSinceFlush = 1;
  lowerUpdate();
  return ok;
}

// --- free clusters ---------------------------------------------------------------------

bool FAT_Driver::buildFreeClusterBitmap() {
  if (bitmapAttempted) return freeBitmap != nullptr;
  bitmapAttempted = 1;
  longestKnown = 0;
  BitMap* map = new BitMap(clusterCount, sectorsPerCluster);
  map->clearRange(0, clusterCount);
  for (u32 c = 2; c < clusterCount + 2; c++) {
    u32 value = fatEntry(c);
    if (value == 0xFFFFFFFF) {
      delete map;
      return false;
    }
    if (value != 0) map->setRange(c - 2, 1);
  }
  freeBitmap = map;
  return true;
}

void FAT_Driver::dropUsageCaches() {
  if (!readOnly) return;
  if (windowDirty == 0) {
    windowFirstCluster = 1;
    windowLastCluster = 0;
  }
  delete freeBitmap;
  freeBitmap = nullptr;
  bitmapAttempted = 0;
  longestKnown = 0;
}

void FAT_Driver::finishExploreMount(bool checkClean) {
  if (windowDirty == 0) {
    windowFirstCluster = 1;
    windowLastCluster = 0;
  }
  if (checkClean && !checkCleanShutdown()) becomeReadOnly(getErrorCode());
}

bool FAT_Driver::checkCleanShutdown() {
  if (markMask == 0) return true;
  if (!loadFatWindow(0)) return false;
  if ((window[markByteIndex] & markMask) == 0) markDirtyAtMount();
  return true;
}

// The longest free run of the volume (the first of equal ones), and the longest length of
// every other run.  Allocations only shorten runs, so after the longest one lost clusters
// at its front it is still the longest while it stays longer than every other; a free
// makes the knowledge void.
bool FAT_Driver::longestFreeRun(u64* position, u64* length) {
  if (!longestKnown) {
    u64 at = 0, n = 0;
    longestStart = 0;
    longestLength = 0;
    otherLength = 0;
    while (freeBitmap->findFreeRun(&at, &n, ~0ull)) {
      if (n > longestLength) {
        otherLength = longestLength;
        longestStart = at;
        longestLength = n;
      } else if (n > otherLength) {
        otherLength = n;
      }
      at += n;
    }
    longestKnown = 1;
  }
  if (longestLength == 0) return false;
  *position = longestStart;
  *length = longestLength;
  return true;
}

// Clusters [position, position + length) were taken: what is known of the longest run
// stays true, or is forgotten.
void FAT_Driver::runTaken(u64 position, u64 length) {
  if (!longestKnown) return;
  u64 end = position + length;
  if (end <= longestStart || position >= longestStart + longestLength) return;
  if (position == longestStart && length <= longestLength &&
      longestLength - length > otherLength) {
    longestStart += length;
    longestLength -= length;
    return;
  }
  longestKnown = 0;
}

u32 FAT_Driver::allocateBlocks(u64& firstCluster, u32 count, u32 mode) {
  if (count == 0 || !buildFreeClusterBitmap()) return 0;
  u64 position = 0, length = 0;
  bool found = false;
  if (isDataCluster(firstCluster) && !freeBitmap->test(firstCluster - 2)) {
    position = firstCluster - 2;
    found = freeBitmap->findFreeRun(&position, &length, count);
  }
  if (!found) {
    position = 0;
    switch (mode) {
      case 0: found = longestFreeRun(&position, &length); break;
      case 1: found = freeBitmap->findFreeRunAtLeast(count, &position, &length); break;
      default: found = freeBitmap->findFreeRun(&position, &length, count); break;
    }
  }
  if (found && length > count) length = count;
  if (!found || length == 0) {
    setErrorCode(ENOSPC);
    return 0;
  }
  freeBitmap->setRange(position, length);
  runTaken(position, length);
  firstCluster = position + 2;
  changedSinceFlush = 1;
  return (u32)length;
}

bool FAT_Driver::freeBlocks(u64 firstCluster, u32 count) {
  if (count == 0) return true;
  if (!buildFreeClusterBitmap()) return false;
  if (isDataCluster(firstCluster)) {
    u64 end = firstCluster + count;
    if (end > (u64)clusterCount + 2) end = (u64)clusterCount + 2;
    freeBitmap->clearRange(firstCluster - 2, end - firstCluster);
    longestKnown = 0;
    changedSinceFlush = 1;
  }
  return true;
}

u64 FAT_Driver::getFreeSpace(const char*) {
  clearError();
  if (!buildFreeClusterBitmap()) return 0;
  return freeBitmap->countFree() * (u64)clusterBytes;
}

bool FAT_Driver::clearBadBlocks() {
  clearError();
  raiseUpdate();
  bool ownMap = false;
  if (freeBitmap == nullptr) {
    freeBitmap = new BitMap(clusterCount, sectorsPerCluster);
    freeBitmap->clearRange(0, clusterCount);
    ownMap = true;
    longestKnown = 0;
  }
  bool ok = true;
  bool dirtied = false;
  for (u32 c = 2; c < clusterCount + 2; c++) {
    u32 value = fatEntry(c);
    if (value == 0xFFFFFFFF) {
      ok = false;
      break;
    }
    if (isBadClusterMark(value)) {
      if (!dirtied && !markDirty()) {
        ok = false;
        break;
      }
      dirtied = true;
      changedSinceFlush = 1;
      if (!setFatEntry(c, 0)) {
        ok = false;
        break;
      }
      freeBitmap->clearRange(c - 2, 1);
      longestKnown = 0;
    } else if (ownMap && value != 0) {
      freeBitmap->setRange(c - 2, 1);
    }
  }
  if (!ok) {
    if (ownMap) {
      delete freeBitmap;
      freeBitmap = nullptr;
    }
    markInconsistent();
  } else if (ownMap) {
    bitmapAttempted = 1;
  }
  lowerUpdate();
  return ok;
}

// --- directories and files -------------------------------------------------------------

void FAT_Driver::dropParsedDir(u64 id) {
  for (size_t i = parsedDirs.getCount(); i-- > 0;) {
    if (parsedDirs[i]->getId() != id) continue;
    delete parsedDirs[i];
    parsedDirs.remove(i);
  }
}

bool FAT_Driver::closeDirectory(IO_Dir*& directory) { return closeKeepingParsed(directory, parsedDirs); }

Repertoire_Driver* FAT_Driver::openDirectoryById(u64 id) {
  clearError();
  Repertoire_Driver* dir = findOpenedDir(id, true);
  if (dir != nullptr) return dir;
  for (size_t i = 0; i < parsedDirs.getCount(); i++) {
    if (parsedDirs[i]->getId() != id) continue;
    FAT_Repertoire* kept = parsedDirs[i];
    parsedDirs.remove(i);
    addOpenedDir(id, kept);
    return kept;
  }
  if (id == 0) {
    dir = createRootDir();
  } else {
    if (!isDataCluster(id)) {
      setErrorCode(FAT_ERROR_CLUSTER);
      return nullptr;
    }
    BlockList* chain = clusterChain((u32)id, maxDirectoryClusters());
    if (chain == nullptr) return nullptr;
    u8 failed = 0;
    FAT_RepertoireBloc* bloc = new FAT_RepertoireBloc(this, id, chain, failed);
    if (failed) {
      delete bloc;
      return nullptr;
    }
    dir = bloc;
  }
  if (dir != nullptr) addOpenedDir(id, dir);
  return dir;
}

IO_File* FAT_Driver::createFileObject(u64 firstCluster, u64 size, u32 openMode, u64 entryId,
                                      u32 fileType) {
  clearError();
  if (findOpenedFile(entryId) != nullptr) {
    setErrorCode(IO_ERROR_ALREADY_OPENED);
    return nullptr;
  }
  if (fileType == 1) {
    setErrorCode(EINVAL);
    return nullptr;
  }
  if (fileType != 0) {
    setErrorCode(IO_ERROR_TYPE_NOT_SUPPORTED);
    return nullptr;
  }
  // A file of size 0 may still own a chain (a crash between two writes, another tool).
  // Opened to be emptied or appended to, it takes that chain along and empties it, so the
  // chain goes back; otherwise the first write would start a new chain and leave the old
  // one lost.
  bool leftover = size == 0 && firstCluster != 0 &&
                  (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE ||
                   openMode == OPEN_MODE_APPEND);
  BlockList* chain;
  if (size == 0 && !leftover) {
    chain = new BlockList(this, 0xFFFFFFFF);
  } else {
    if (leftover && firstCluster == rootDirCluster()) {
      setErrorCode(EINVAL);
      return nullptr;
    }
    if (firstCluster > 0xFFFFFFFF) {
      setErrorCode(FAT_ERROR_CLUSTER);
      return nullptr;
    }
    // A chain longer than the size needs is read for the size's worth, as other readers
    // do; a file opened to change keeps being refused, since its flush would link the
    // chain anew.
    u64 needed = (size + clusterBytes - 1) / clusterBytes;
    chain = clusterChain((u32)firstCluster, leftover ? maxFileClusters() : needed,
                         !leftover && openMode == OPEN_MODE_READ);
    if (chain == nullptr) return nullptr;
    u64 n = chain->getTotalBlocks();
    if (!leftover && !((n - 1) * clusterBytes < size && size <= n * clusterBytes)) {
      delete chain;
      setErrorCode(FAT_ERROR_CHAIN);
      return nullptr;
    }
  }
  FAT_File* file = new FAT_File(this, openMode, size, chain, entryId);
  if (leftover && openMode == OPEN_MODE_APPEND && !file->truncate()) {
    u32 error = getErrorCode();
    delete file;
    setErrorCode(error);
    return nullptr;
  }
  addOpenedFile(entryId, file);
  return file;
}

// --- volume ----------------------------------------------------------------------------

bool FAT_Driver::writeVariantStructures(bool, bool) { return true; }

bool FAT_Driver::flush() {
  bool fatChanged = changedSinceFlush != 0;
  bool ok = Driver::flush();
  u32 error = getErrorCode();
  bool windowOk = writeFatWindow();
  if (!windowOk && error == 0) error = getErrorCode();
  changedSinceFlush = 0;
  if (!writeVariantStructures(fatChanged, ok && windowOk)) {
    if (error == 0) error = getErrorCode();
    ok = false;
    markInconsistent(error);
  }
  // The clean mark is the flush's last write: when it fails, or the volume must stay marked,
  // so does the flush.
  bool marked = clearDirty();
  if (!marked && error == 0) error = getErrorCode();
  setErrorCode(error);
  return windowOk && marked ? ok : false;
}

u32 FAT_Driver::writeRefusalReason() { return readOnly ? readOnlyReason : 0; }

u32 FAT_Driver::getCapabilities() {
  if (!support->isWritable() || readOnly) return 0xBC1;
  if (inconsistent) return 0xBC3;
  return 0xBFF;
}

char* FAT_Driver::getVolumeLabel(const char*) {
  Repertoire_Driver* opened = openDirectoryById(0);
  clearError();
  if (opened == nullptr) return nullptr;
  FAT_Repertoire* root = static_cast<FAT_Repertoire*>(opened);
  char* label = root->volumeLabelText() ? checkedStrdup(root->volumeLabelText()) : nullptr;
  IO_Dir* asDir = root;
  closeDirectoryObject(asDir);
  return label;
}

const char* FAT_Driver::errorText() {
  switch (getErrorCode()) {
    case FAT_ERROR_BOOT_SECTOR: return bootProblem ? bootProblem : "invalid boot sector";
    case FAT_ERROR_CHAIN: return "invalid cluster chain";
    case FAT_ERROR_CLUSTER: return "invalid cluster number";
    case FAT_ERROR_BAD_CLUSTER: return "file/directory with bad cluster";
    case FAT_ERROR_LOOP: return "loop in clusters chain";
    case FAT_ERROR_FATS_DIFFER:
      return fatsDiffer ? "not equal FATs: read-only, reading through the first FAT in use "
                          "until the copies agree"
                        : "not equal FATs";
    case FAT_ERROR_ALL_FATS_BAD: return "bad sector in all FATs";
    case FAT_ERROR_FSINFO: return "invalid filesystem information sector";
    case FAT_ERROR_BEYOND_SUPPORT:
      return "volume larger than its support: read-only, sectors past the support's end "
             "cannot be read";
    case DRIVER_ERROR_READ_ONLY:
      if (readOnlyReason == FAT_ERROR_FATS_DIFFER)
        return "driver is in read-only mode: the FAT copies differ";
      if (readOnlyReason == FAT_ERROR_BEYOND_SUPPORT)
        return "driver is in read-only mode: the volume is larger than its support";
      return Driver::errorText();
    default: return Driver::errorText();
  }
}
