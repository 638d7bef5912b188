// Writes through the runs of non-resident values, growth and truncation. Bytes inside the
// value are written in place over the clusters that hold them; holes that receive data
// get zeroed clusters first, and compressed units that a write touches are stored plain
// first (the program never compresses). Growth cuts the value at the write offset and
// grows it again, so nothing that lay past the offset is ever exposed. Bytes past the
// initialized size read as zeros and reach the disk as zeros before it covers them.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"

#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"

namespace {

// A piece's VCN range and record length after its list changed.
void followRuns(NTFS_AttributNonResident* piece) {
  u64 total = NTFS_DataRun::totalClusters(*piece->pieceRuns());
  ntfsPut64(piece->mutableBytes() + 24, piece->startVcn() + total - 1);
  piece->resizeHeader(piece->encodedSize());
}

}  // namespace

bool NTFS_AttributNonResident::isPlainRange(u64 offset, u64 length) {
  if (firstPiece) return firstPiece->isPlainRange(offset, length);
  if (length == 0) return true;
  if (flags() & NTFS_ATTR_COMPRESSED) return false;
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

bool NTFS_AttributNonResident::onlyZerosIntoHoles(u64 offset, u64 length, const void* data) {
  if (flags() & NTFS_ATTR_COMPRESSED) return false;
  // A hole that receives nothing but zeros already reads as them: it stays a hole.
  const u8* in = (const u8*)data;
  u64 z = driver()->blockSize();
  for (u64 at = offset; at < offset + length;) {
    u64 vcn = at / z;
    u64 end = (vcn + 1) * z < offset + length ? (vcn + 1) * z : offset + length;
    if (!clusterIsNormal(vcn))
      for (u64 i = at; i < end; i++)
        if (in[i - offset]) return false;
    at = end;
  }
  return true;
}

bool NTFS_AttributNonResident::clusterIsNormal(u64 vcn) {
  u64 at = 0;
  for (NTFS_AttributNonResident* piece = firstPiece ? firstPiece : this; piece;
       piece = piece->nextPiece) {
    for (size_t i = 0; i < piece->runs->getCount(); i++) {
      const NTFS_DataRun* run = (*piece->runs)[i];
      if (vcn < at + (u64)run->length) return run->kind == NTFS_RUN_NORMAL;
      at += (u64)run->length;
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

bool NTFS_AttributNonResident::zeroThroughRuns(u64 from, u64 to) {
  if (from >= to) return true;
  NTFS_Driver* d = driver();
  u64 z = d->blockSize();
  const u64 chunk = 16;
  u8* zeros = nullptr;
  bool ok = true;
  u64 vcn = 0;
  for (NTFS_AttributNonResident* piece = firstPiece ? firstPiece : this; piece && ok;
       piece = piece->nextPiece) {
    for (size_t i = 0; i < piece->runs->getCount() && ok; i++) {
      const NTFS_DataRun* run = (*piece->runs)[i];
      u64 length = (u64)run->length;
      if (vcn > ~0ull / z || length > ~0ull / z - vcn) {
        vcn = ~0ull / z;
        break;
      }
      u64 start = vcn * z, end = (vcn + length) * z;
      vcn += length;
      // Holes read as zeros already: only clusters on the disk are written.
      if (run->kind != NTFS_RUN_NORMAL || end <= from || start >= to) continue;
      u64 a = from > start ? from : start, b = to < end ? to : end;
      while (a < b && ok) {
        u64 lcn = (u64)run->lcn + (a - start) / z;
        u64 r = a % z;
        if (r || b - a < z) {
          u64 n = z - r < b - a ? z - r : b - a;
          u8* buffer = d->clusterBuffer();
          ok = d->readBlocks(lcn, 1, buffer);
          if (ok) {
            memset(buffer + r, 0, n);
            ok = d->writeBlocks(lcn, 1, buffer);
          }
          a += n;
        } else {
          u64 k = (b - a) / z < chunk ? (b - a) / z : chunk;
          if (!zeros) {
            zeros = (u8*)allocateMemory(chunk * z);
            memset(zeros, 0, chunk * z);
          }
          ok = d->writeBlocks(lcn, (u32)k, zeros);
          a += k * z;
        }
      }
    }
  }
  if (!isCrashing()) free(zeros);
  return ok;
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
  if (flags() & NTFS_ATTR_COMPRESSED) {
    if (!storeUnitsPlain(offset, length, offset)) return 0;
  } else if (!isPlainRange(offset, length) && !onlyZerosIntoHoles(offset, length, data) &&
             !fillHoles(offset, length, data)) {
    return 0;
  }
  u64 initialized = initializedSize();
  if (offset + length <= initialized) return writeThroughRuns(offset, length, data);
  // Past the initialized size: what lies between it and the write reaches the disk as
  // zeros first, then the initialized size covers the bytes written.
  if (!zeroThroughRuns(initialized, offset)) return 0;
  if (initialized < offset) setSizes(size, offset);
  u64 n = writeThroughRuns(offset, length, data);
  if (offset + n > initializedSize()) setSizes(size, offset + n);
  return n;
}

// --- holes that receive data --------------------------------------------------------------

bool NTFS_AttributNonResident::storeRunList(NTFS_RunList& list) {
  // Every piece's list is kept aside until the new one is known to fit.
  BasicArray<NTFS_RunList*> kept;
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    kept.add(piece->runs);
    piece->runs = new NTFS_RunList();
  }
  u64 vcn = startVcn();
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    u64 budget = piece->room();
    ntfsPut64(piece->mutableBytes() + 16, vcn);
    delete piece->runs;
    piece->runs = NTFS_DataRun::splitToFit(list, budget > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)budget);
    followRuns(piece);
    vcn += NTFS_DataRun::totalClusters(*piece->runs);
  }
  if (list.getCount() == 0) {
    for (size_t i = 0; i < kept.getCount(); i++) delete kept[i];
    return true;
  }
  size_t i = 0;
  vcn = startVcn();
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece, i++) {
    delete piece->runs;
    piece->runs = kept[i];
    ntfsPut64(piece->mutableBytes() + 16, vcn);
    followRuns(piece);
    vcn += NTFS_DataRun::totalClusters(*piece->runs);
  }
  setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
  return false;
}

bool NTFS_AttributNonResident::fillHoles(u64 offset, u64 length, const void* data) {
  if (firstPiece) return firstPiece->fillHoles(offset, length, data);
  NTFS_Driver* d = driver();
  if (!d->ensureClusterBitmap(true)) return false;
  const u8* in = (const u8*)data;
  u64 z = d->blockSize();
  u64 firstVcn = offset / z, lastVcn = (offset + length - 1) / z;
  // Whether the bytes of cluster v in the write hold anything but zeros.
  auto needsCluster = [&](u64 v) {
    u64 from = v * z > offset ? v * z : offset;
    u64 to = (v + 1) * z < offset + length ? (v + 1) * z : offset + length;
    for (u64 i = from; i < to; i++)
      if (in[i - offset]) return true;
    return false;
  };
  NTFS_RunList* old = dataRuns();
  if (!old) return false;
  NTFS_RunList list;
  NTFS_RunList added;
  // New clusters are written with zeros as they are allocated: one that cannot be written
  // is kept aside while others are taken.
  u64 zeroClusters = lastVcn - firstVcn + 1 < 16 ? lastVcn - firstVcn + 1 : 16;
  u8* zeros = (u8*)allocateMemory(zeroClusters * z);
  memset(zeros, 0, zeroClusters * z);
  bool ok = true;
  u64 vcn = 0;
  u32 unlimited = 0xFFFFFFFFu;
  for (size_t r = 0; r < old->getCount() && ok; r++) {
    const NTFS_DataRun* run = (*old)[r];
    u64 end = vcn + (u64)run->length;
    if (run->kind == NTFS_RUN_NORMAL || end <= firstVcn || vcn > lastVcn) {
      NTFS_DataRun::append(list, run->lcn, (u64)run->length, run->kind, &unlimited);
      vcn = end;
      continue;
    }
    for (u64 v = vcn; v < end && ok;) {
      // The parts of the hole outside the write stay holes, taken whole.
      u64 outside = v < firstVcn ? (end < firstVcn ? end : firstVcn) - v : v > lastVcn ? end - v : 0;
      if (outside == 0 && !needsCluster(v)) outside = 1;
      if (outside > 0) {
        NTFS_DataRun::append(list, run->lcn, outside, run->kind, &unlimited);
        v += outside;
        continue;
      }
      u64 k = 1;
      while (v + k < end && v + k <= lastVcn && needsCluster(v + k)) k++;
      while (k > 0 && ok) {
        u64 n = k < zeroClusters ? k : zeroClusters;
        if (NTFS_DataRun::extendWithData(list, n, zeros, d, &added) != 0) {
          ok = false;
          break;
        }
        v += n;
        k -= n;
      }
    }
    vcn = end;
  }
  delete old;
  if (!isCrashing()) free(zeros);
  if (ok) {
    NTFS_DataRun::normaliseSparse(list, d);
    ok = storeRunList(list);
  }
  if (ok) {
    getRecord()->markDataChanged(this, (i64)(NTFS_DataRun::allocatedClusters(added) * z));
    return true;
  }
  u32 first = d->getError();
  for (size_t i = 0; i < added.getCount(); i++)
    if (!d->freeBlocks((u64)added[i]->lcn, (u32)added[i]->length)) d->markInconsistent();
  d->setError(first);
  return false;
}

u64 NTFS_AttributNonResident::skippableUnits(u64 unitStart, u64 unitBytes, u64 unitClusters,
                                             u64 writeStart, u64 writeLength,
                                             const T_RunPosition& position) {
  if (!position.piece || position.run >= position.piece->runs->getCount()) return 0;
  const NTFS_DataRun* run = (*position.piece->runs)[position.run];
  if ((u64)run->length <= position.offset) return 0;
  u64 m = ((u64)run->length - position.offset) / unitClusters;
  u64 writeEnd = writeStart + writeLength;
  if (unitStart < writeStart) {
    u64 before = (writeStart - unitStart) / unitBytes;
    if (m > before) m = before;
  } else if (unitStart < writeEnd) {
    return 0;
  }
  return m;
}

bool NTFS_AttributNonResident::storeUnitsPlain(u64 offset, u64 length, u64 zeroedUpTo) {
  if (firstPiece) return firstPiece->storeUnitsPlain(offset, length, zeroedUpTo);
  NTFS_Driver* d = driver();
  if (!d->ensureClusterBitmap(true)) return false;
  u32 unit = 0, unitClusters = 0;
  u8* compressedData = nullptr;
  u8* unitBuffer = nullptr;
  if (!compressionUnit(&unit, &unitClusters, &compressedData, &unitBuffer)) return false;
  u64 z = d->blockSize();
  u64 initialized = initializedSize();
  u64 zeroedEnd = dataSize() < zeroedUpTo ? dataSize() : zeroedUpTo;
  NTFS_RunList list, added, toFree, work;
  T_RunPosition position = {this, 0, 0};
  advanceRunPosition(position);
  bool ok = true, changed = false;
  for (u64 u = 0; position.piece && ok;) {
    u64 skip = skippableUnits(u, unit, unitClusters, offset, length, position);
    if (skip > 0) {
      // Whole units inside one run are plain or holes, never compressed: only the write
      // can give them work. They are kept as they stand, taken at once.
      const NTFS_DataRun* run = (*position.piece->runs)[position.run];
      i64 lcn = run->kind == NTFS_RUN_NORMAL ? run->lcn + (i64)position.offset : run->lcn;
      if (!NTFS_DataRun::appendRun(list, NTFS_DataRun(lcn, (i64)(skip * unitClusters), run->kind))) {
        setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
        ok = false;
        break;
      }
      position.offset += skip * unitClusters;
      advanceRunPosition(position);
      u += skip * unit;
      continue;
    }
    u32 kind = unitRuns(unitClusters, position, &work);
    if (kind == NTFS_UNIT_FAILURE) {
      ok = false;
      break;
    }
    bool touched = offset < u + unit && offset + length > u;
    bool zeroed = kind == NTFS_UNIT_COMPRESSED && u + unit > initialized && u < zeroedEnd;
    if ((touched && kind != NTFS_UNIT_PLAIN) || zeroed) {
      if (u < initialized)
        ok = inflateUnit(unit, initialized - u, compressedData, unitBuffer, kind, work);
      else
        memset(unitBuffer, 0, unit);
      if (ok && NTFS_DataRun::extendWithData(list, unitClusters, unitBuffer, d, &added) != 0) ok = false;
      for (size_t i = 0; ok && i < work.getCount(); i++)
        if (work[i]->kind == NTFS_RUN_NORMAL && !NTFS_DataRun::appendRun(toFree, *work[i])) {
          setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
          ok = false;
        }
      changed = true;
    } else if (!NTFS_DataRun::appendAll(list, work)) {
      setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
      ok = false;
    }
    u += unit;
  }
  if (ok && changed) {
    NTFS_DataRun::normaliseSparse(list, d);
    ok = storeRunList(list);
    if (ok) {
      i64 delta = (i64)(NTFS_DataRun::allocatedClusters(added) * z) -
                  (i64)(NTFS_DataRun::allocatedClusters(toFree) * z);
      getRecord()->markDataChanged(this, delta);
      if (NTFS_DataRun::truncate(toFree, NTFS_DataRun::totalClusters(toFree), d) != 0) {
        d->markInconsistent();
        ok = false;
      }
    }
  }
  if (!ok && changed) {
    u32 first = d->getError();
    NTFS_DataRun::truncate(added, NTFS_DataRun::totalClusters(added), d);
    d->setError(first);
  }
  if (!isCrashing()) {
    free(compressedData);
    if (unitBuffer != d->clusterBuffer()) free(unitBuffer);
  }
  return ok;
}

// --- growth and truncation -------------------------------------------------------------------

u64 NTFS_AttributNonResident::room() {
  NTFS_MFT* r = getRecord();
  u64 total = (u64)recordLength() + r->allocatedBytes();
  u64 used = (u64)mappingPairsOffset() + r->bytesInUse(true);
  return total > used ? total - used : 0;
}

NTFS_AttributNonResident* NTFS_AttributNonResident::lastAllocatedPiece() {
  u64 left = allocatedSize() / driver()->blockSize();
  NTFS_AttributNonResident* piece = this;
  while (piece->nextPiece && NTFS_DataRun::totalClusters(*piece->runs) < left) {
    left -= NTFS_DataRun::totalClusters(*piece->runs);
    piece = piece->nextPiece;
  }
  return piece;
}



u64 NTFS_AttributNonResident::growRuns(NTFS_AttributNonResident* piece, u64 clusters, bool sparse) {
  bool full = false;
  u64 budget = piece->room();
  u64 left = NTFS_DataRun::extendWithin(*piece->runs, clusters, sparse,
                                        budget > 0xFFFFFFFEull ? 0xFFFFFFFEu : (u32)budget,
                                        driver(), &full);
  followRuns(piece);
  if (left > 0 && full && piece->nextPiece) {
    driver()->clearError();
    return growRuns(piece->nextPiece, left, sparse);
  }
  return left;
}

u64 NTFS_AttributNonResident::truncateRuns(NTFS_AttributNonResident* piece, u64 clusters,
                                           bool* failed) {
  bool laterFailed = false;
  u64 left = piece->nextPiece ? truncateRuns(piece->nextPiece, clusters, &laterFailed) : clusters;
  if (failed) *failed = laterFailed;
  if (left > 0 && !laterFailed) {
    u64 total = NTFS_DataRun::totalClusters(*piece->runs);
    u64 k = total < left ? total : left;
    u64 kept = NTFS_DataRun::truncate(*piece->runs, k, driver());
    left -= k;
    if (kept > 0) {
      driver()->markInconsistent();
      if (failed) *failed = true;
      left += kept;
    }
  }
  followRuns(piece);
  return left;
}

u64 NTFS_AttributNonResident::resize(u64 newSize, bool sparse) {
  if (firstPiece) return firstPiece->resize(newSize, sparse);
  u32 unit = 0, unitClusters = 0;
  if (!compressionUnit(&unit, &unitClusters, nullptr, nullptr)) return 0;
  u64 z = driver()->blockSize();
  u64 t = newSize % unit ? newSize + (unit - newSize % unit) : newSize;
  if (t < newSize) t = newSize - newSize % unit;  // the rounding wrapped
  u64 a = allocatedSize();
  u64 reached = newSize;
  if (t > a) {
    u64 r = growRuns(lastAllocatedPiece(), (t - a) / z, sparse);
    if (r > 0) {
      u64 g = t - r * z;
      t = g > a ? g - g % unit : a;
      if (t < a) t = a;
      if (t < g) {
        u32 kept = driver()->getError();
        u64 back = truncateRuns(this, (g - t) / z, nullptr);
        driver()->setError(kept);
        t += back * z;
      }
      reached = t < newSize ? t : newSize;
    }
  } else if (t < a) {
    u64 back = truncateRuns(this, (a - t) / z, nullptr);
    t += back * z;
  }
  u64 normal = 0;
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    NTFS_DataRun::normaliseSparse(*piece->runs, driver());
    normal += NTFS_DataRun::allocatedClusters(*piece->runs);
  }
  setStartVcn(0);
  ntfsPut64(header + 48, reached);
  ntfsPut64(header + 56, reached);
  ntfsPut64(header + 40, t);
  addCompressedSize((i64)(normal * z - compressedSize()));
  return reached;
}

// Writing with the value ending after the bytes written. The value is cut at the offset
// (its clusters from there on given back) and grown again with new clusters for the
// bytes: what lay past the offset is never exposed, and the bytes between the initialized
// size and the offset reach the disk as zeros first.
u64 NTFS_AttributNonResident::writeGrow(u64 offset, u64 length, const void* data) {
  if (firstPiece) return firstPiece->writeGrow(offset, length, data);
  NTFS_Driver* d = driver();
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return 0;
  }
  u64 size = dataSize();
  if (offset > size) {
    setError(IO_ERROR_WRITE_PAST_END);
    return 0;
  }
  u64 z = d->blockSize();
  // The unit that holds the offset keeps its first bytes: stored plain first.
  if ((flags() & NTFS_ATTR_COMPRESSED) && offset > 0) {
    if (!storeUnitsPlain(offset, offset < size ? 1 : 0, offset)) return 0;
  }
  // The bytes written into the cluster that holds the offset go through that cluster: a
  // hole there first gets a zeroed cluster of its own (it read as zeros before the offset).
  if (!(flags() & NTFS_ATTR_COMPRESSED) && offset % z && offset < allocatedSize() &&
      !clusterIsNormal(offset / z)) {
    static const u8 nonZero = 1;
    if (!fillHoles(offset, 1, &nonZero)) return 0;
  }
  u64 initialized = initializedSize();
  if (initialized < offset) {
    // Old disk contents between the initialized size and the offset become zeros.
    if (!zeroThroughRuns(initialized, offset)) return 0;
    setSizes(size, offset);
  }
  d->clearError();
  u64 cut = resize(offset, false);
  if (cut != offset) {
    if (d->getError() == 0) setError(NTFS_ERROR_ATTRIBUTE_SIZE);
    return 0;
  }
  if (length == 0) return 0;
  // The bytes that land in what is still allocated past the offset (the rest of its
  // cluster or unit) are written in place; the others go straight into new clusters as
  // they are allocated, so a cluster that cannot be written is replaced by another.
  u64 allocated = allocatedSize();
  u64 head = allocated - offset < length ? allocated - offset : length;
  u64 n = head ? writeThroughRuns(offset, head, data) : 0;
  if (n != head) {
    u32 first = d->getError();
    u64 back = resize(offset + n, false);
    if (back < offset + n) n = back > offset ? back - offset : 0;
    d->setError(first);
    return n;
  }
  if (head == length) {
    setSizes(offset + n, offset + n);
    return n;
  }
  n += growWithData(length - head, (const u8*)data + head);
  if (n < length && d->getError() == 0) setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
  return n;
}

u64 NTFS_AttributNonResident::growRunsWithData(NTFS_AttributNonResident* piece, u64 clusters,
                                               const u8* data) {
  bool full = false;
  u64 budget = piece->room();
  u64 left = NTFS_DataRun::extend(*piece->runs, clusters, false,
                                  budget > 0xFFFFFFFEull ? 0xFFFFFFFEu : (u32)budget, data,
                                  driver(), nullptr, &full);
  followRuns(piece);
  if (left > 0 && full && piece->nextPiece) {
    driver()->clearError();
    u64 done = clusters - left;
    return growRunsWithData(piece->nextPiece, left, data + done * driver()->blockSize());
  }
  return left;
}

u64 NTFS_AttributNonResident::growWithData(u64 length, const u8* data) {
  NTFS_Driver* d = driver();
  u32 unit = 0, unitClusters = 0;
  if (!compressionUnit(&unit, &unitClusters, nullptr, nullptr)) return 0;
  u64 z = d->blockSize();
  u64 a = allocatedSize();
  // Whole clusters straight from the data, then the last clusters of the unit from a
  // zero-padded copy of what remains.
  u64 whole = length / z;
  u64 wanted = whole + (length % z ? 1 : 0);
  if (wanted % unitClusters) wanted += unitClusters - wanted % unitClusters;
  u64 padClusters = wanted - whole;
  NTFS_AttributNonResident* piece = lastAllocatedPiece();
  u64 left = growRunsWithData(piece, whole, data);
  u64 added = whole - left;
  if (left == 0 && padClusters > 0) {
    u8* pad = (u8*)allocateMemory(padClusters * z);
    memset(pad, 0, padClusters * z);
    memcpy(pad, data + whole * z, length - whole * z);
    ntfsPut64(header + 40, a + added * z);
    u64 padLeft = growRunsWithData(lastAllocatedPiece(), padClusters, pad);
    added += padClusters - padLeft;
    if (!isCrashing()) free(pad);
  }
  // The allocation stays in whole units: a unit begun but not completed is given back.
  u64 t = a + added * z;
  if (t % unit) {
    u32 kept = d->getError();
    u64 back = truncateRuns(this, (t % unit) / z, nullptr);
    d->setError(kept);
    t -= t % unit;
    t += back * z;
  }
  u64 stored = t - a < length ? t - a : length;
  u64 normal = 0;
  for (NTFS_AttributNonResident* p = this; p; p = p->nextPiece)
    normal += NTFS_DataRun::allocatedClusters(*p->runs);
  setStartVcn(0);
  ntfsPut64(header + 48, a + stored);
  ntfsPut64(header + 56, a + stored);
  ntfsPut64(header + 40, t);
  addCompressedSize((i64)(normal * z - compressedSize()));
  return stored;
}
