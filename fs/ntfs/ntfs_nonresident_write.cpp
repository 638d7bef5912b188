// Writes through the runs of non-resident values. Bytes are written in place over the
// clusters that hold them; what would need clusters allocated, a compressed unit stored
// plain or an uninitialised tail zeroed (growth, holes, compression) is refused with
// "function not implemented" and nothing is changed.
#include <errno.h>
#include <string.h>

#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"

bool NTFS_AttributNonResident::isPlainRange(u64 offset, u64 length) {
  if (firstPiece) return firstPiece->isPlainRange(offset, length);
  if (length == 0) return true;
  if (flags() & NTFS_ATTR_COMPRESSED) return false;
  if (offset + length > initializedSize()) return false;
  u64 cluster = driver()->blockSize();
  u64 firstVcn = offset / cluster, lastVcn = (offset + length - 1) / cluster;
  u64 vcn = 0;
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    for (size_t i = 0; i < piece->runs->getCount(); i++) {
      const NTFS_DataRun* run = (*piece->runs)[i];
      u64 end = vcn + (u64)run->length;
      if (end > firstVcn && vcn <= lastVcn && run->kind != NTFS_RUN_NORMAL) return false;
      vcn = end;
      if (vcn > lastVcn) return true;
    }
  }
  return false;
}

u64 NTFS_AttributNonResident::writeThroughRuns(u64 offset, u64 length, const void* data) {
  NTFS_Driver* d = driver();
  const u8* in = (const u8*)data;
  u64 cluster = d->blockSize();
  u64 wanted = offset / cluster;
  T_RunPosition position = {firstPiece ? firstPiece : this, 0, 0};
  // The run that holds the first cluster.
  u64 vcn = 0;
  advanceRunPosition(position);
  while (position.piece) {
    u64 runLength = (u64)(*position.piece->runs)[position.run]->length;
    if (wanted < vcn + runLength) {
      position.offset = wanted - vcn;
      break;
    }
    vcn += runLength;
    position.run++;
    position.offset = 0;
    advanceRunPosition(position);
  }
  if (!position.piece) {
    if (length > 0) d->setError(DRIVER_ERROR_MODIFY_INCOMPLETE);
    return 0;
  }
  u64 written = 0;
  u64 r = offset % cluster;
  u8* buffer = d->clusterBuffer();
  while (written < length) {
    if (!position.piece) {
      d->setError(DRIVER_ERROR_MODIFY_INCOMPLETE);
      break;
    }
    const NTFS_DataRun* run = (*position.piece->runs)[position.run];
    bool hole = run->kind != NTFS_RUN_NORMAL;
    u64 lcn = (u64)run->lcn + position.offset;
    u64 left = length - written;
    if (r > 0 || left < cluster) {
      u64 n = cluster - r < left ? cluster - r : left;
      if (!hole) {
        if (!d->readBlocks(lcn, 1, buffer)) break;
        memcpy(buffer + r, in + written, n);
        if (!d->writeBlocks(lcn, 1, buffer)) break;
      }
      written += n;
      r = 0;
      position.offset++;
    } else {
      u64 k = left / cluster;
      u64 inRun = (u64)run->length - position.offset;
      if (k > inRun) k = inRun;
      if (k > 0xFFFFFFFFull) k = 0xFFFFFFFFull;
      if (!hole && !d->writeBlocks(lcn, (u32)k, in + written)) break;
      written += k * cluster;
      position.offset += k;
    }
    advanceRunPosition(position);
  }
  return written;
}

u64 NTFS_AttributNonResident::write(u64 offset, u64 length, const void* data) {
  if (firstPiece) return firstPiece->write(offset, length, data);
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return 0;
  }
  u64 size = dataSize();
  if (offset >= size || length > size - offset) {
    setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  if (length == 0) return 0;
  if (!isPlainRange(offset, length)) {
    setError(ENOSYS);
    return 0;
  }
  return writeThroughRuns(offset, length, data);
}

// Growth and truncation of non-resident values are not built yet.
u64 NTFS_AttributNonResident::writeGrow(u64, u64, const void*) {
  setError(ENOSYS);
  return 0;
}
