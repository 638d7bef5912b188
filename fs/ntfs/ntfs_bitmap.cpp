// The cluster bitmap ($Bitmap, record 6), the MFT zone that allocation leaves for last,
// cluster allocation and freeing, the free-space count and the flush of the bitmap.
// Searches never pass the volume's cluster count: the bitmap's padding bits are no clusters.
#include <errno.h>
#include <stdlib.h>

#include "foundation/memory.h"
#include "fs/ntfs/ntfs_driver.h"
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
  clusterBitmap->clearRange(firstCluster, end - firstCluster);
  bitmapChanged = 1;
  if (end == mftZoneStart && mftZoneLength != 0) {
    releaseMftZone();
    mftZoneStart = firstCluster;
    reserveMftZone();
  }
  return true;
}

u64 NTFS_Driver::getFreeSpace(const char*) {
  if (!ensureClusterBitmap(true)) return 0;
  bool reserved = mftZoneLength != 0;
  releaseMftZone();
  u64 free = clusterBitmap->countFreeInRange(0, blockCount());
  if (reserved) reserveMftZone();
  return free * clusterBytes;
}

bool NTFS_Driver::flush() {
  bool ok = Driver::flush();
  if (clusterBitmap && bitmapChanged) {
    if (readOnly) {
      errorCode = DRIVER_ERROR_READ_ONLY;
      return false;
    }
    bool reserved = mftZoneLength != 0;
    releaseMftZone();
    u64 size = bitmapRecord->attributeDataSize(NTFS_AT_DATA, nullptr, 0);
    bool written = bitmapRecord->writeAttribute(NTFS_AT_DATA, nullptr, 0, 0, size,
                                                clusterBitmap->getBytes()) == size;
    if (reserved) reserveMftZone();
    if (!written) {
      markInconsistent();
      return false;
    }
    bitmapChanged = 0;
  }
  if (ok && dirty && !inconsistent) {
    // The clean mark is the last write of the flush: when it fails, so does the flush.
    clearDirty();
    if (dirty) {
      errorCode = dirtyMarkError ? dirtyMarkError : (u32)DRIVER_ERROR_WRITE;
      return false;
    }
  }
  return ok;
}

void NTFS_Driver::dropBitmapCache() {
  if (!clusterBitmap || bitmapChanged) return;
  delete clusterBitmap;
  clusterBitmap = nullptr;
  delete bitmapRecord;
  bitmapRecord = nullptr;
  mftZoneLength = 0;
}

void NTFS_Driver::sectorsChanged(u64 firstSector, u64 count) {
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
