// The cluster bitmap ($Bitmap, record 6), the MFT zone that allocation leaves for last,
// cluster allocation and freeing, the free-space count and the flush of the bitmap.
// Searches never pass the volume's cluster count: the bitmap's padding bits are no clusters.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_mft.h"

namespace {

// A $Bitmap may be a little longer than the volume needs (it grows in whole clusters);
// far longer is a damaged record, and loading it would only waste memory.
const u64 bitmapSlackBytes = 0x100000;

}  // namespace

NTFS_MFT* NTFS_Driver::loadClusterBitmap(bool strict, BitMap** bitmap) {
  *bitmap = nullptr;
  bool failed = false;
  NTFS_MFT* record = new NTFS_MFT(6, this, &failed, false);
  if (failed) {
    delete record;
    return nullptr;
  }
  u32 code = 0;
  NTFS_Attribut* data = nullptr;
  if (!record->hasFileNameAscii("$Bitmap")) {
    code = NTFS_ERROR_BITMAP_NAME;
  } else if (!(data = record->findAttribute(NTFS_AT_DATA, nullptr, 0))) {
    code = NTFS_ERROR_ATTRIBUTE_NOT_FOUND;
  } else {
    NTFS_RunList* runs = data->dataRuns();
    if (!runs || runs->getCount() == 0)
      code = NTFS_ERROR_BITMAP_RESIDENT;
    else if (NTFS_DataRun::hasSparse(*runs))
      code = NTFS_ERROR_BITMAP_SPARSE;
    else if (data->flags() & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_ENCRYPTED))
      code = NTFS_ERROR_ENCRYPTED_OR_COMPRESSED;
    else if (data->dataSize() != data->initializedSize())
      code = NTFS_ERROR_SIZES_DIFFER;
    delete runs;
  }
  u64 size = data ? data->dataSize() : 0;
  if (code == 0) {
    u64 needed = ((blockCount() + 7) / 8 + 7) & ~7ull;
    if ((strict && size < needed) || size > 0xFFFFFFFFull || size > needed + bitmapSlackBytes)
      code = NTFS_ERROR_BITMAP_SIZE;
  }
  if (code) {
    errorCode = code;
    delete record;
    return nullptr;
  }
  BitMap* map = new BitMap(size * 8, sectorsPerCluster);
  if (record->readAttribute(NTFS_AT_DATA, nullptr, 0, 0, size, map->getBytes()) != size) {
    if (errorCode == 0) errorCode = DRIVER_ERROR_READ_INCOMPLETE;
    delete map;
    delete record;
    return nullptr;
  }
  *bitmap = map;
  return record;
}

bool NTFS_Driver::ensureClusterBitmap(bool strict) {
  if (clusterBitmap) return true;
  BitMap* map = nullptr;
  NTFS_MFT* record = loadClusterBitmap(strict, &map);
  if (!record) return false;
  bitmapRecord = record;
  clusterBitmap = map;
  bitmapChanged = 0;
  allocationsAhead = 0;
  mftZoneLength = 0;
  if (strict) reserveMftZone();
  return true;
}

void NTFS_Driver::reserveMftZone() {
  if (!clusterBitmap || mftZoneLength != 0) return;
  u64 clusters = blockCount();
  if (mftZoneStart >= clusters || clusterBitmap->test(mftZoneStart)) return;
  u64 position = mftZoneStart;
  u64 length = 0;
  if (!clusterBitmap->findFreeRunLimited(&position, &length, clusters, clusters / 8)) return;
  if (position != mftZoneStart || length == 0) return;
  mftZoneLength = length;
  clusterBitmap->setRange(mftZoneStart, length);
}

void NTFS_Driver::releaseMftZone() {
  if (!clusterBitmap || mftZoneLength == 0) return;
  clusterBitmap->clearRange(mftZoneStart, mftZoneLength);
  mftZoneLength = 0;
}

u32 NTFS_Driver::allocateBlocks(u64& firstCluster, u32 count, u32 mode) {
  if (count == 0 || !ensureClusterBitmap(true)) return 0;
  u64 hint = firstCluster;
  u32 got = allocateFromBitmap(firstCluster, count, mode);
  if (got == 0 && pendingFrees.getCount() > 0) {
    // Full but for clusters given up since the last flush: they are taken after all.
    releasePendingFrees(true);
    firstCluster = hint;
    got = allocateFromBitmap(firstCluster, count, mode);
  }
  if (got > 0) {
    u64 low = firstCluster / 8, high = (firstCluster + got + 7) / 8;
    if (!allocationsAhead || low < aheadLow) aheadLow = low;
    if (!allocationsAhead || high > aheadHigh) aheadHigh = high;
    allocationsAhead = 1;
  }
  return got;
}

u32 NTFS_Driver::allocateFromBitmap(u64& firstCluster, u32 count, u32 mode) {
  raiseUpdate();
  u64 clusters = blockCount();
  u64 hint = firstCluster;
  bool hintReleasedZone = false;
  u64 oldZoneStart = mftZoneStart;
  u64 start = 0, length = 0;
  bool found = false;
  if (hint != 0) {
    if (hint == mftZoneStart && mftZoneLength != 0) {
      // The MFT grows into its own zone.
      releaseMftZone();
      hintReleasedZone = true;
    }
    if (hint < clusters && !clusterBitmap->test(hint)) {
      start = hint;
      found = clusterBitmap->findFreeRunLimited(&start, &length, clusters, count) && start == hint;
    }
  }
  for (int attempt = 0; !found && attempt < 2; attempt++) {
    u32 searchMode = attempt == 0 ? mode : 0;
    start = 0;
    length = 0;
    if (searchMode == 1) {
      u64 at = 0;
      while (at < clusters && clusterBitmap->findFreeRunLimited(&at, &length, clusters, ~0ull)) {
        if (length >= count) {
          start = at;
          found = true;
          break;
        }
        at += length;
      }
    } else if (searchMode == 2) {
      u64 at = 0;
      found = clusterBitmap->findFreeRunLimited(&at, &length, clusters, ~0ull);
      start = at;
    } else {
      u64 at = 0;
      found = clusterBitmap->findLargestFreeRunBefore(&at, clusters, &length) && length > 0;
      start = at;
    }
    if (found && length > count) length = count;
    if (found && mftZoneLength != 0 && length < count / 8) {
      // Too fragmented outside the zone: the zone is given up before tiny runs.
      found = false;
    }
    if (!found) {
      if (mftZoneLength == 0) break;
      releaseMftZone();
    }
  }
  if (!found || length == 0) {
    errorCode = 28;
    lowerUpdate();
    return 0;
  }
  clusterBitmap->setRange(start, length);
  bitmapChanged = 1;
  if (hintReleasedZone && start == oldZoneStart) {
    mftZoneStart = start + length;
    reserveMftZone();
  }
  firstCluster = start;
  lowerUpdate();
  return (u32)length;
}

bool NTFS_Driver::freeBlocks(u64 firstCluster, u32 count) {
  if (count == 0) return true;
  if (!ensureClusterBitmap(true)) return false;
  u64 clusters = blockCount();
  if (firstCluster >= clusters) {
    errorCode = EINVAL;
    return false;
  }
  u64 end = firstCluster + count;
  if (end > clusters) end = clusters;
  // The clusters stay in use until the flush: the record that still names them on disk
  // may be written later than anything that would take them.
  T_ClusterRange range = {firstCluster, end - firstCluster};
  pendingFrees.add(range);
  bitmapChanged = 1;
  return true;
}

void NTFS_Driver::releasePendingFrees(bool early) {
  for (size_t i = 0; i < pendingFrees.getCount(); i++) {
    const T_ClusterRange& r = pendingFrees[i];
    clusterBitmap->clearRange(r.first, r.count);
    if (early) releasedFrees.add(r);
    if (r.first + r.count == mftZoneStart && mftZoneLength != 0) {
      // The zone grows down over the clusters freed just before it.
      releaseMftZone();
      mftZoneStart = r.first;
      reserveMftZone();
    }
  }
  pendingFrees.clear();
}

u64 NTFS_Driver::pendingFreeClusters() const {
  u64 n = 0;
  for (size_t i = 0; i < pendingFrees.getCount(); i++) n += pendingFrees[i].count;
  return n;
}

u64 NTFS_Driver::getFreeSpace(const char*) {
  if (!ensureClusterBitmap(true)) return 0;
  bool reserved = mftZoneLength != 0;
  releaseMftZone();
  // Clusters freed since the last flush count as free: allocation takes them when nothing
  // else is left.
  for (size_t i = 0; i < pendingFrees.getCount(); i++)
    clusterBitmap->clearRange(pendingFrees[i].first, pendingFrees[i].count);
  u64 free = clusterBitmap->countFreeInRange(0, blockCount());
  for (size_t i = 0; i < pendingFrees.getCount(); i++)
    clusterBitmap->setRange(pendingFrees[i].first, pendingFrees[i].count);
  if (reserved) reserveMftZone();
  return free * clusterBytes;
}

bool NTFS_Driver::writeBitmapAhead() {
  if (!clusterBitmap || !allocationsAhead || writingBitmap) return true;
  if (readOnly) {
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  u64 size = bitmapRecord->attributeDataSize(NTFS_AT_DATA, nullptr, 0);
  u64 low = aheadLow, high = aheadHigh < size ? aheadHigh : size;
  if (low >= high) {
    allocationsAhead = 0;
    return true;
  }
  // What the disk must hold: the bits in use, the zone free, and the clusters given back
  // early still in use.
  u64 bytes = high - low;
  u8* image = (u8*)allocateMemory(bytes);
  memcpy(image, clusterBitmap->getBytes() + low, bytes);
  auto setBits = [&](u64 first, u64 count, bool value) {
    u64 from = first > low * 8 ? first : low * 8;
    u64 to = first + count < high * 8 ? first + count : high * 8;
    for (u64 c = from; c < to;) {
      if (c % 8 == 0 && to - c >= 8) {
        u64 whole = (to - c) / 8;
        memset(image + c / 8 - low, value ? 0xFF : 0, whole);
        c += whole * 8;
        continue;
      }
      u8 bit = (u8)(1u << (c % 8));
      if (value)
        image[c / 8 - low] |= bit;
      else
        image[c / 8 - low] &= (u8)~bit;
      c++;
    }
  };
  if (mftZoneLength) setBits(mftZoneStart, mftZoneLength, false);
  for (size_t i = 0; i < releasedFrees.getCount(); i++)
    setBits(releasedFrees[i].first, releasedFrees[i].count, true);
  writingBitmap = 1;
  bool written = bitmapRecord->writeAttribute(NTFS_AT_DATA, nullptr, 0, low, bytes, image) == bytes;
  writingBitmap = 0;
  free(image);
  if (!written) {
    if (errorCode == 0) errorCode = DRIVER_ERROR_WRITE;
    markInconsistent();
    return false;
  }
  allocationsAhead = 0;
  return true;
}

bool NTFS_Driver::flush() {
  // Every record reaches the disk first (each after the bitmap bits it may need).
  bool ok = Driver::flush();
  if (clusterBitmap && bitmapChanged) {
    if (readOnly) {
      errorCode = DRIVER_ERROR_READ_ONLY;
      return false;
    }
    u64 size = bitmapRecord->attributeDataSize(NTFS_AT_DATA, nullptr, 0);
    bool written;
    if (ok && updateCounter == 0) {
      // Only now may the clusters those records gave up be free on disk, and be taken.
      releasePendingFrees(false);
      releasedFrees.clear();
      bool reserved = mftZoneLength != 0;
      releaseMftZone();
      writingBitmap = 1;
      written = bitmapRecord->writeAttribute(NTFS_AT_DATA, nullptr, 0, 0, size,
                                             clusterBitmap->getBytes()) == size;
      writingBitmap = 0;
      if (reserved) reserveMftZone();
      if (written) {
        allocationsAhead = 0;
        bitmapChanged = 0;
      }
    } else {
      // Some record may still name clusters given up: the whole bitmap as the disk must
      // hold it meanwhile.
      aheadLow = 0;
      aheadHigh = size;
      allocationsAhead = 1;
      written = writeBitmapAhead();
    }
    if (!written) {
      if (errorCode == 0) errorCode = DRIVER_ERROR_WRITE;
      markInconsistent();
      return false;
    }
  }
  if (!ok) {
    // A driver that was whole is made inconsistent here, so the clean mark stays off.
    if (!inconsistent) markInconsistent();
    return false;
  }
  // The clean mark is the last write of the flush: when it fails, or the volume must stay
  // marked, so does the flush.
  bool marking = dirty && !inconsistent;
  if (!clearDirty()) {
    if (marking && dirtyMarkError) errorCode = dirtyMarkError;
    return false;
  }
  return true;
}

void NTFS_Driver::dropBitmapCache() {
  if (!clusterBitmap || bitmapChanged) return;
  delete clusterBitmap;
  clusterBitmap = nullptr;
  delete bitmapRecord;
  bitmapRecord = nullptr;
  mftZoneLength = 0;
}

void NTFS_Driver::releaseUsageCaches() {
  dropBitmapCache();
  free(attrDefs);
  attrDefs = nullptr;
  attrDefCount = 0;
  attrDefLoaded = 0;
}

void NTFS_Driver::sectorsChanged(u64 firstSector, u64 count) {
  // Another writer may have changed any record or index: no kept directory can be trusted.
  if (!ownWrite) {
    for (size_t i = 0; i < parsedDirs.getCount(); i++) delete parsedDirs[i];
    parsedDirs.clear();
  }
  // What another writer put on the volume may be a new $Bitmap: an unchanged copy is
  // reloaded at the next use. A copy with changes of ours is kept, since it is the truth.
  dropBitmapCache();
  // Records 0 and 1 ($MFT and $MFTMirr, which this driver keeps) lie at the start of the
  // first run of $MFT: when their sectors change, they are read again.
  if (!mftRecord || count == 0 || writingRecord) return;
  u64 start = mftCluster * sectorsPerCluster;
  u64 end = start + 2ull * mftRecordSectors;
  if (firstSector >= end || firstSector + count <= start) return;
  u32 kept = errorCode;
  bool failed = false;
  NTFS_MFT* mft = new NTFS_MFT(0, this, &failed, false);
  if (failed) {
    // The new record is damaged: the old view is kept, and nothing more is changed.
    delete mft;
    markInconsistent();
    errorCode = kept;
    return;
  }
  delete mftRecord;
  mftRecord = mft;
  NTFS_MFT* mirror = new NTFS_MFT(1, this, &failed, false);
  if (failed) {
    delete mirror;
    markInconsistent();
  } else {
    delete mftMirrRecord;
    mftMirrRecord = mirror;
  }
  errorCode = kept;
}
