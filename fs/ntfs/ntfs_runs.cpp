// Mapping pairs and run lists. Every sum of on-disk values is checked (or wraps in u64 on
// purpose in the relative form, where the encoder only ever sees lists it made itself).
#include "fs/ntfs/ntfs_runs.h"

#include <string.h>

#include "fs/ntfs/ntfs_driver.h"
#include "support/blocklist.h"

namespace {

const i64 maxI64 = 0x7FFFFFFFFFFFFFFFll;

// The sum goes through u64 because signed overflow is undefined in C++, while unsigned wraps. With
// wrapSub it keeps toRelative and toAbsolute exact inverses even where a difference does not fit
// in i64.
inline i64 wrapAdd(i64 a, i64 b) { return (i64)((u64)a + (u64)b); }
inline i64 wrapSub(i64 a, i64 b) { return (i64)((u64)a - (u64)b); }

// The lcn of the last run, 0 for an empty list.
i64 lastLcn(const NTFS_RunList& list) {
  size_t n = list.getCount();
  return n ? list[n - 1]->lcn : 0;
}

// freeBlocks takes a 32-bit count, so a longer range is given back in pieces. A failed piece marks
// the volume inconsistent and ends the loop; the pieces before it stay freed.
bool freeClusters(NTFS_Driver* driver, u64 first, u64 count) {
  while (count > 0) {
    u32 piece = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)count;
    if (!driver->freeBlocks(first, piece)) {
      driver->markInconsistent();
      return false;
    }
    first += piece;
    count -= piece;
  }
  return true;
}

}  // namespace

// Largest length that n bytes hold when the top bit is the sign: 127 for 1 byte, 32767 for 2. Zero
// bytes hold nothing, and from 8 bytes on the limit is that of i64. append and splitToFit use it
// to turn spare bytes into clusters.
i64 ntfsMaxSignedValue(u32 n) {
  if (n == 0) return 0;
  if (n >= 8) return maxI64;
  return (i64)((1ull << (8 * n - 1)) - 1);
}

// Finds the smallest width whose signed range holds the value. 127 takes 1 byte, but 128 takes 2,
// since a single byte 0x80 would read back as -128.
u32 NTFS_DataRun::signedByteCount(i64 value) {
  for (u32 n = 1; n < 8; n++) {
    i64 high = (i64)((1ull << (8 * n - 1)) - 1);
    i64 low = -high - 1;
    if (value >= low && value <= high) return n;
  }
  return 8;
}

// Little-endian with sign extension. The caller keeps n at 8 or less, as the decoder does by
// checking both sizes first.
i64 NTFS_DataRun::readSigned(const u8* bytes, u32 n) {
  if (n == 0) return 0;
  u64 v = 0;
  for (u32 i = 0; i < n; i++) v |= (u64)bytes[i] << (8 * i);
  // With n = 8 there is nothing to extend, and a shift by 64 would be undefined.
  if (n < 8 && (bytes[n - 1] & 0x80)) v |= ~0ull << (8 * n);
  return (i64)v;
}

// Decodes one mapping pair. previousLcn serves to check the absolute position; the lcn stored is
// still the relative one, which decodeList converts once the whole list is read. The fields mean
// something only when both *end and *error are unset.
NTFS_DataRun::NTFS_DataRun(const u8* bytes, u64 bytesLeft, i64 previousLcn, bool* end,
                           u32* error, u32* pairBytes)
    : lcn(0), length(0), kind(NTFS_RUN_NORMAL) {
  *end = false;
  *error = 0;
  *pairBytes = 0;
  if (bytesLeft == 0) {
    *error = NTFS_ERROR_RUN_EMPTY;
    return;
  }
  // The low half of the first byte is the width of the length, the high half the width of the
  // offset. The bytes 21 18 34 56 give one length byte and two offset bytes: 0x18 = 24 clusters at
  // relative lcn 0x5634.
  u32 lengthSize = bytes[0] & 0x0F;
  u32 offsetSize = bytes[0] >> 4;
  if (lengthSize > 8 || offsetSize > 8 || bytesLeft < 1ull + lengthSize + offsetSize) {
    *error = NTFS_ERROR_RUN_SIZE;
    return;
  }
  if (bytes[0] == 0) {
    *end = true;
    *pairBytes = 1;
    return;
  }
  *pairBytes = 1 + lengthSize + offsetSize;
  length = readSigned(bytes + 1, lengthSize);
  i64 relative = readSigned(bytes + 1 + lengthSize, offsetSize);
  // This also rejects a length width of 0, which reads as a length of 0.
  if (length < 1) {
    *error = NTFS_ERROR_RUN_CLUSTERS;
    return;
  }
  // A pair without offset bytes is a sparse run. Its relative lcn of 0 leaves the running position
  // alone, so the next pair counts from the last run that had an offset.
  if (offsetSize == 0) {
    kind = NTFS_RUN_SPARSE;
    lcn = 0;
    return;
  }
  i64 absolute;
  // Both operands come from the disk, so the sum is checked rather than allowed to wrap.
  if (__builtin_add_overflow(previousLcn, relative, &absolute)) {
    *error = NTFS_ERROR_RUN_CLUSTERS;
    return;
  }
  if (absolute == -1) {
    kind = NTFS_RUN_HOLE;
  } else if (absolute < 0) {
    *error = NTFS_ERROR_RUN_CLUSTERS;
    return;
  } else if (relative < 0 && relative > -length) {
    // The run would reach the first cluster of the run before it.
    *error = NTFS_ERROR_RUN_CLUSTERS;
    return;
  } else if (relative == 0 && previousLcn != 0) {
    *error = NTFS_ERROR_RUN_CLUSTERS;
    return;
  } else {
    // An offset of 0 gets here only when the previous lcn is 0, which lets a first run start at
    // cluster 0.
    kind = NTFS_RUN_NORMAL;
  }
  lcn = relative;
}

// Expects the relative form. There a sparse run that carries the lcn of the run before it has the
// difference 0 and takes no offset bytes.
u32 NTFS_DataRun::encodedOffsetSize(const NTFS_DataRun& run) {
  if (run.kind == NTFS_RUN_SPARSE && run.lcn == 0) return 0;
  return signedByteCount(run.lcn);
}

u32 NTFS_DataRun::encodedSize(const NTFS_DataRun& run) {
  return 1 + signedByteCount(run.length) + encodedOffsetSize(run);
}

// Writes encodedSize(run) bytes from a run in relative form: the header byte, the length, then the
// offset, low bytes first.
void NTFS_DataRun::encode(const NTFS_DataRun& run, u8* out) {
  u32 l = signedByteCount(run.length);
  u32 o = encodedOffsetSize(run);
  out[0] = (u8)((o << 4) | l);
  for (u32 i = 0; i < l; i++) out[1 + i] = (u8)((u64)run.length >> (8 * i));
  for (u32 i = 0; i < o; i++) out[1 + l + i] = (u8)((u64)run.lcn >> (8 * i));
}

// Replaces each lcn with its distance from the one before, counting from 0: 100, 150, 120 become
// 100, 50, -30. After each step sum equals the absolute lcn just replaced.
void NTFS_DataRun::toRelative(NTFS_RunList& list) {
  i64 sum = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    i64 relative = wrapSub(list[i]->lcn, sum);
    sum = wrapAdd(sum, relative);
    list[i]->lcn = relative;
  }
}

void NTFS_DataRun::toAbsolute(NTFS_RunList& list) {
  i64 sum = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    sum = wrapAdd(sum, list[i]->lcn);
    list[i]->lcn = sum;
  }
}

// Reads pairs until the end marker. The list becomes absolute only on success; after an error it
// keeps the runs decoded so far in relative form, so the error must be checked before the list is
// used.
void NTFS_DataRun::decodeList(NTFS_RunList& list, const u8* bytes, u64 byteCount, u32* error) {
  list.clear();
  *error = 0;
  i64 previous = 0;
  u64 at = 0;
  for (;;) {
    bool end = false;
    u32 pairBytes = 0;
    // The decoder rejects a pair longer than the bytes left, so at cannot pass byteCount and the
    // subtraction cannot wrap. Bytes that run out before an end marker are an error.
    NTFS_DataRun decoded(bytes + at, byteCount - at, previous, &end, error, &pairBytes);
    if (end || *error) break;
    NTFS_DataRun* run = new NTFS_DataRun(decoded.lcn, decoded.length, decoded.kind);
    list.add(run);
    // previous must follow the same sums as toAbsolute: a hole moves it to -1, while a sparse run
    // leaves it where it was.
    if (run->kind == NTFS_RUN_HOLE)
      previous = -1;
    else if (run->kind == NTFS_RUN_NORMAL)
      previous += run->lcn;  // checked by the decoder
    at += pairBytes;
  }
  if (*error == 0) toAbsolute(list);
}

// The size counts the end marker, so an empty list takes 1 byte. The list is switched to relative
// form and back, which is why it cannot be const. A size beyond u32 is reported as 0xFFFFFFFF.
u32 NTFS_DataRun::encodedListSize(NTFS_RunList& list) {
  toRelative(list);
  u64 size = 1;
  for (size_t i = 0; i < list.getCount(); i++) size += encodedSize(*list[i]);
  toAbsolute(list);
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size;
}

// out must have room for encodedListSize(list) bytes, end marker included.
void NTFS_DataRun::encodeList(NTFS_RunList& list, u8* out) {
  toRelative(list);
  u64 at = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    encode(*list[i], out + at);
    at += encodedSize(*list[i]);
  }
  out[at] = 0;
  toAbsolute(list);
}

// Counts holes as well. A sum that would wrap is reported as the largest u64 instead of a small,
// plausible number.
u64 NTFS_DataRun::totalClusters(const NTFS_RunList& list) {
  u64 sum = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    u64 n = (u64)list[i]->length;
    if (sum + n < sum) return ~0ull;
    sum += n;
  }
  return sum;
}

// Counts only clusters that occupy the disk, which is what the compressed size and the change in
// used space are computed from.
u64 NTFS_DataRun::allocatedClusters(const NTFS_RunList& list) {
  u64 sum = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i]->kind != NTFS_RUN_NORMAL) continue;
    u64 n = (u64)list[i]->length;
    if (sum + n < sum) return ~0ull;
    sum += n;
  }
  return sum;
}

bool NTFS_DataRun::hasSparse(const NTFS_RunList& list) {
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i]->kind != NTFS_RUN_NORMAL) return true;
  return false;
}

// From major version 3 on, holes marked by lcn -1 become sparse runs, which need no offset bytes.
// Without a driver the list is left alone.
void NTFS_DataRun::normaliseSparse(NTFS_RunList& list, NTFS_Driver* driver) {
  if (!driver || driver->getVersionMajor() < 3) return;
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i]->kind != NTFS_RUN_HOLE) continue;
    list[i]->kind = NTFS_RUN_SPARSE;
    // Taking the lcn of the run before makes the relative offset 0. Going from front to back lets
    // several holes in a row all inherit the same lcn: 100, -1, -1 becomes 100, 100, 100.
    list[i]->lcn = i ? list[i - 1]->lcn : 0;
  }
}

// The runs are new objects, so the lists can change independently. The target is cleared first, so
// it must not be the source itself.
void NTFS_DataRun::copyList(NTFS_RunList& to, const NTFS_RunList& from) {
  to.clear();
  for (size_t i = 0; i < from.getCount(); i++) {
    NTFS_DataRun* run = new NTFS_DataRun(from[i]->lcn, from[i]->length, from[i]->kind);
    to.add(run);
  }
}

// Moves runs from the front of the list into a new one whose encoding, end marker included, fits
// in budget bytes. What does not fit stays in list, in absolute form, ready for the next call;
// storeRunList calls this once per piece. The caller owns the result.
NTFS_RunList* NTFS_DataRun::splitToFit(NTFS_RunList& list, u32 budget) {
  NTFS_RunList* moved = new NTFS_RunList();
  toRelative(list);
  i64 sum = 0;
  u64 left = budget;
  // The extra byte keeps room for the end marker.
  while (list.getCount() > 0 && (u64)encodedSize(*list[0]) + 1 <= left) {
    NTFS_DataRun* run = new NTFS_DataRun(list[0]->lcn, list[0]->length, list[0]->kind);
    moved->add(run);
    left -= encodedSize(*list[0]);
    sum = wrapAdd(sum, list[0]->lcn);
    list.remove(0);
  }
  i64 k = 0;
  if (list.getCount() > 0) {
    NTFS_DataRun* first = list[0];
    u32 o = encodedOffsetSize(*first);
    // A cut run needs a header, its offset, at least one length byte and the end marker, hence o +
    // 3. With left = 6 and o = 2, two length bytes remain: a run of 40000 clusters gives 32767 to
    // this list and keeps 7233.
    if ((u64)o + 3 <= left) {
      i64 m = ntfsMaxSignedValue((u32)(left - o - 2));
      if (first->length > m) {
        NTFS_DataRun* part = new NTFS_DataRun(first->lcn, m, first->kind);
        moved->add(part);
        first->length -= m;
        k = m;
      } else {
        NTFS_DataRun* whole = new NTFS_DataRun(first->lcn, first->length, first->kind);
        moved->add(whole);
        sum = wrapAdd(sum, first->lcn);
        list.remove(0);
      }
    }
  }
  if (list.getCount() > 0) {
    // Back to absolute form; the first kept run starts k clusters later when it was cut.
    i64 a = wrapAdd(sum, list[0]->lcn);
    // a follows the uncut positions, because the later offsets were computed against them; k is
    // added only to the stored lcn of a normal first run. A sparse run at the front gets 0, since
    // the next piece counts from 0 again.
    for (size_t i = 0; i < list.getCount(); i++) {
      NTFS_DataRun* run = list[i];
      if (i > 0) a = wrapAdd(a, run->lcn);
      if (run->kind == NTFS_RUN_HOLE)
        run->lcn = -1;
      else if (run->kind == NTFS_RUN_SPARSE)
        run->lcn = i ? list[i - 1]->lcn : 0;
      else
        run->lcn = i ? a : wrapAdd(a, k);
    }
  }
  toAbsolute(*moved);
  return moved;
}

// Takes clusters off the end and returns how many could not be taken, 0 on success. Runs of 10 and
// 5 cut by 8 lose the last run and leave 7 in the first. With a null driver only the list changes
// and nothing is freed, which extend uses to undo an append.
u64 NTFS_DataRun::truncate(NTFS_RunList& list, u64 clusters, NTFS_Driver* driver) {
  while (clusters > 0) {
    size_t n = list.getCount();
    if (n == 0) {
      if (driver) driver->setError(NTFS_ERROR_RUNS_SHORT);
      break;
    }
    NTFS_DataRun* last = list[n - 1];
    if ((u64)last->length <= clusters) {
      if (driver && last->kind == NTFS_RUN_NORMAL) {
        if (!freeClusters(driver, (u64)last->lcn, (u64)last->length)) break;
      }
      clusters -= (u64)last->length;
      list.remove(n - 1);
    } else {
      // The clusters given back are the tail of the run. They are freed before the length shrinks,
      // so a failure leaves the run in the list at its full length.
      if (driver && last->kind == NTFS_RUN_NORMAL) {
        if (!freeClusters(driver, (u64)last->lcn + (u64)last->length - clusters, clusters))
          break;
      }
      last->length -= (i64)clusters;
      clusters = 0;
    }
  }
  return clusters;
}

// Adds clusters at the end of an absolute list and returns how many fitted. budget is the number
// of encoded bytes still free, end marker already counted, and is lowered by what is used;
// 0xFFFFFFFF means no limit and stays as it is.
u64 NTFS_DataRun::append(NTFS_RunList& list, i64 lcn, u64 count, u32 kind, u32* budget) {
  if (count == 0) return 0;
  if (count > (u64)maxI64) count = (u64)maxI64;
  bool unlimited = *budget == 0xFFFFFFFFu;
  u64 r = *budget;
  size_t n = list.getCount();
  // Merging costs at most a wider length field. Normal runs merge only when the new clusters
  // follow directly on the disk; holes of either kind merge and keep the kind of the last run. A
  // merged length beyond i64 makes a separate run instead.
  if (n > 0) {
    NTFS_DataRun* last = list[n - 1];
    bool noOverflow = (u64)last->length + count <= (u64)maxI64;
    bool sameKind = last->kind == kind &&
                    (kind != NTFS_RUN_NORMAL || wrapAdd(last->lcn, last->length) == lcn);
    bool isHole = kind == NTFS_RUN_HOLE || kind == NTFS_RUN_SPARSE;
    bool bothHoles = isHole && last->kind != NTFS_RUN_NORMAL && last->kind != kind;
    if (noOverflow && (sameKind || bothHoles)) {
      u32 b = signedByteCount(last->length);
      // The length field may widen into the spare bytes. A run of 100 clusters with 1 byte spare
      // can reach 32767; adding 50 makes 150, which takes 2 bytes and uses up that spare one.
      i64 m = unlimited || b + r > 8 ? maxI64 : ntfsMaxSignedValue((u32)(b + r));
      if (last->length >= m) return 0;
      u64 grow = (u64)(m - last->length);
      u64 added = count < grow ? count : grow;
      last->length += (i64)added;
      if (!unlimited) *budget -= signedByteCount(last->length) - b;
      return added;
    }
  }
  i64 previous = lastLcn(list);
  i64 newLcn;
  u32 o;
  if (kind == NTFS_RUN_HOLE) {
    newLcn = -1;
    o = signedByteCount(wrapSub(-1, previous));
  } else if (kind == NTFS_RUN_SPARSE) {
    newLcn = previous;
    o = 0;
  } else if (kind == NTFS_RUN_NORMAL) {
    newLcn = lcn;
    o = signedByteCount(wrapSub(lcn, previous));
  } else {
    return 0;
  }
  u64 added;
  if (unlimited) {
    added = count;
  } else {
    // After the header and offset at least one length byte must remain. With r = 5 and o = 2 there
    // are two, so up to 32767 clusters are added and the caller sees the shortfall in the result.
    if (r <= 1ull + o) return 0;
    i64 m = ntfsMaxSignedValue((u32)(r - o - 1));
    added = count < (u64)m ? count : (u64)m;
    *budget -= 1 + o + signedByteCount((i64)added);
  }
  NTFS_DataRun* run = new NTFS_DataRun(newLcn, (i64)added, kind);
  list.add(run);
  return added;
}

// Goes through append without a byte limit, so neighbouring runs merge. On false, the runs before
// the failing one have already been added.
bool NTFS_DataRun::appendAll(NTFS_RunList& list, const NTFS_RunList& other) {
  for (size_t i = 0; i < other.getCount(); i++) {
    u32 budget = 0xFFFFFFFFu;
    const NTFS_DataRun* run = other[i];
    if (append(list, run->lcn, (u64)run->length, run->kind, &budget) != (u64)run->length)
      return false;
  }
  return true;
}

bool NTFS_DataRun::appendRun(NTFS_RunList& list, const NTFS_DataRun& run) {
  NTFS_RunList one;
  one.add(new NTFS_DataRun(run.lcn, run.length, run.kind));
  return appendAll(list, one);
}

// Grows the list and returns the clusters still missing. What was added stays in the list on
// failure, so the caller must keep it or truncate it. second, if given, collects just the new runs
// for such an undo. *full says that the encoding ran out of room, which lets growRuns go on in the
// next piece.
u64 NTFS_DataRun::extend(NTFS_RunList& list, u64 clusters, bool sparse, u32 budget,
                         const u8* data, NTFS_Driver* driver, NTFS_RunList* second, bool* full) {
  if (full) *full = false;
  if (clusters == 0) return 0;
  u32 size = encodedListSize(list);
  if (size > budget) {
    driver->setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
    if (full) *full = true;
    return clusters;
  }
  u32 r = budget == 0xFFFFFFFFu ? 0xFFFFFFFFu : budget - size;
  if (sparse) {
    bool old = driver->getVersionMajor() < 3;
    u32 kind = old ? NTFS_RUN_HOLE : NTFS_RUN_SPARSE;
    i64 lcn = old ? -1 : lastLcn(list);
    u64 n = append(list, lcn, clusters, kind, &r);
    if (n > 0 && second && !appendRun(*second, NTFS_DataRun(lcn, (i64)n, kind))) {
      driver->setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
      if (full) *full = true;
      return clusters - n;
    }
    if (n == clusters) return 0;
    driver->setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
    if (full) *full = true;
    return clusters - n;
  }
  // Allocation is first tried right behind the last run, where new clusters merge into it and may
  // cost no extra encoded bytes.
  u64 hint = 0;
  size_t count = list.getCount();
  if (count > 0 && list[count - 1]->kind == NTFS_RUN_NORMAL)
    hint = (u64)list[count - 1]->lcn + (u64)list[count - 1]->length;
  u32 firstError = 0;
  u64 dataOffset = 0;
  u64 clusterBytes = driver->blockSize();
  NTFS_RunList putAside;
  // Clusters whose write fails are set aside and the data goes elsewhere, once: a second
  // failure is a device that does not write, and trying every free cluster of the volume
  // would only end in calling it full.
  u32 failedWrites = 0;
  while (clusters > 0 && firstError == 0) {
    u64 start = hint;
    // The driver may hand out fewer clusters than wanted; start then holds where they begin, and
    // the loop asks again for the rest.
    u32 want = clusters > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)clusters;
    u32 got = driver->allocateBlocks(start, want, 0);
    if (got == 0) {
      firstError = driver->getError() ? driver->getError() : 28;
      break;
    }
    u64 n = append(list, (i64)start, got, NTFS_RUN_NORMAL, &r);
    // Only n clusters could be encoded, so the surplus goes back at once. The error ends the loop
    // after this pass, but the n clusters kept are still written and counted below.
    if (n < got) {
      freeClusters(driver, start + n, got - n);
      if (full) *full = true;
      firstError = NTFS_ERROR_ATTRIBUTE_TOO_BIG;
    }
    if (n > 0 && data) {
      if (driver->writeBlocks(start, (u32)n, data + dataOffset * clusterBytes)) {
        dataOffset += n;
      } else {
        // The null driver takes the clusters off the list without freeing them. They stay
        // allocated until the loop is over, so the next allocation cannot return the same ones.
        truncate(list, n, nullptr);
        putAside.add(new NTFS_DataRun((i64)start, (i64)n, NTFS_RUN_NORMAL));
        if (++failedWrites > 1) {
          firstError = driver->getError() ? driver->getError() : (u32)DRIVER_ERROR_WRITE;
          break;
        }
        hint = 0;
        continue;
      }
    }
    if (n > 0 && second && !appendRun(*second, NTFS_DataRun((i64)start, (i64)n, NTFS_RUN_NORMAL))) {
      truncate(list, n, nullptr);
      freeClusters(driver, start, n);
      if (full) *full = true;
      firstError = NTFS_ERROR_ATTRIBUTE_TOO_BIG;
      break;
    }
    clusters -= n;
    hint = 0;
  }
  for (size_t i = putAside.getCount(); i > 0; i--)
    freeClusters(driver, (u64)putAside[i - 1]->lcn, (u64)putAside[i - 1]->length);
  // Set last, so the error that stopped the growth is the one reported, whatever the freeing above
  // left behind.
  if (firstError) driver->setError(firstError);
  return clusters;
}

// Adds clusters without writing them: their old disk contents stay until the caller writes or
// zeroes them.
u64 NTFS_DataRun::extendWithin(NTFS_RunList& list, u64 clusters, bool sparse, u32 budget,
                               NTFS_Driver* driver, bool* full) {
  return extend(list, clusters, sparse, budget, nullptr, driver, nullptr, full);
}

// No byte limit applies here, so the list may outgrow its record; storeRunList finds out
// afterwards whether it fits.
u64 NTFS_DataRun::extendWithData(NTFS_RunList& list, u64 clusters, const u8* data,
                                 NTFS_Driver* driver, NTFS_RunList* second) {
  return extend(list, clusters, false, 0xFFFFFFFFu, data, driver, second, nullptr);
}

// The buffer must hold all clusters of the list, holes included, which are filled with zeros. On
// failure it may be partly filled.
bool NTFS_DataRun::readAll(const NTFS_RunList& list, u8* buffer, NTFS_Driver* driver) {
  u64 z = driver->blockSize();
  u64 offset = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    const NTFS_DataRun* run = list[i];
    u64 length = (u64)run->length;
    // Dividing first keeps length * z from overflowing and also makes the cast of length to u32
    // lossless.
    if (z == 0 || length > 0xFFFFFFFFull / z || offset + length * z > 0xFFFFFFFFull) {
      driver->setError(27);
      return false;
    }
    if (run->kind == NTFS_RUN_NORMAL) {
      if (!driver->readBlocks((u64)run->lcn, (u32)length, buffer + offset)) return false;
    } else {
      memset(buffer + offset, 0, length * z);
    }
    offset += length * z;
  }
  return true;
}

bool NTFS_DataRun::writeAll(const NTFS_RunList& list, const u8* buffer, NTFS_Driver* driver) {
  u64 z = driver->blockSize();
  u64 offset = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    const NTFS_DataRun* run = list[i];
    u64 length = (u64)run->length;
    if (z == 0 || length > 0xFFFFFFFFull / z || offset + length * z > 0xFFFFFFFFull) {
      driver->setError(27);
      return false;
    }
    // Holes have no clusters to write to; their part of the buffer is skipped, but the offset
    // still moves past it.
    if (run->kind == NTFS_RUN_NORMAL &&
        !driver->writeBlocks((u64)run->lcn, (u32)length, buffer + offset))
      return false;
    offset += length * z;
  }
  return true;
}

// Returns a new block list, or null with the error set when a run does not fit the volume. Without
// a driver the runs are taken unchecked.
BlockList* NTFS_DataRun::toBlockList(const NTFS_RunList& list, NTFS_Driver* driver) {
  if (driver) {
    // Clusters lie inside the volume; holes need no cluster but cannot pass the largest
    // offset a value has (2^64 bytes), which also bounds the entries a hole takes.
    u64 clusters = driver->blockCount();
    u64 z = driver->blockSize();
    u64 vcnLimit = z ? ~0ull / z : 0;
    u64 vcn = 0;
    for (size_t i = 0; i < list.getCount(); i++) {
      const NTFS_DataRun* run = list[i];
      u64 length = (u64)run->length;
      // vcn never exceeds vcnLimit, so the subtraction cannot wrap, and passing this test keeps it
      // so for the next run.
      bool outside = run->length < 0 || length > vcnLimit - vcn;
      if (!outside && run->kind == NTFS_RUN_NORMAL)
        outside = run->lcn < 0 || (u64)run->lcn >= clusters || length > clusters - (u64)run->lcn;
      if (outside) {
        driver->setError(NTFS_ERROR_RUN_CLUSTERS);
        return nullptr;
      }
      vcn += length;
    }
  }
  BlockList* blocks = new BlockList(driver, ~0ull);
  for (size_t i = 0; i < list.getCount(); i++) {
    const NTFS_DataRun* run = list[i];
    u64 length = (u64)run->length;
    if (run->kind != NTFS_RUN_NORMAL) {
      blocks->addHole(length);
      continue;
    }
    u64 first = (u64)run->lcn;
    while (length > 0) {
      u32 piece = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)length;
      blocks->addRun(first, piece);
      first += piece;
      length -= piece;
    }
  }
  return blocks;
}

// Finds the position in the value of a disk cluster; the list must be absolute. With 10 clusters
// at 100, a hole of 5 and a run at 200, lcn 203 gives 10 + 5 + 3 = 18. When nothing matches, *vcn
// is the total length of the list.
bool NTFS_DataRun::vcnOfLcn(const NTFS_RunList& list, u64 lcn, u64* vcn) {
  u64 running = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    const NTFS_DataRun* run = list[i];
    if (run->kind == NTFS_RUN_NORMAL && (u64)run->lcn <= lcn &&
        lcn - (u64)run->lcn < (u64)run->length) {
      *vcn = running + (lcn - (u64)run->lcn);
      return true;
    }
    running += (u64)run->length;
  }
  *vcn = running;
  return false;
}
