// The sector engine: every sector read and write of the program passes here. It checks the
// range against the support (without overflow near 2^64), splits the transfer at the
// platform's limit and at track ends, and retries a failing chunk one sector at a time.
// Chunks go straight into the caller's buffer, except a read the host would copy slowly
// (see readChunk).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/print.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"

namespace {

// The medium of the write in progress on this thread, or null: a partition's write passes
// through its disk's engine, and only the outermost write of a medium is told around.
const Support_Bloc* writingMedium = nullptr;

// A chain of windows longer than this is a damaged pointer, not a chain of supports.
const int kMaxWindowDepth = 16;

bool mulAdd(u64 a, u64 b, u64 c, u64* out) {
  if (b != 0 && a > (~(u64)0 - c) / b) return false;
  *out = a * b + c;
  return true;
}

// The medium a support lies on and the byte where the support starts on it. `exact` is
// false when the offset does not fit 64 bits (the range is then taken as the whole
// support).
const Support_Bloc* mediumOf(const Support_Bloc* support, u64* startByte, bool* exact) {
  u64 start = 0;
  *exact = true;
  const Support_Bloc* current = support;
  for (int depth = 0; depth < kMaxWindowDepth; depth++) {
    const Support_Bloc* lower = current->lowerSupport();
    if (lower == nullptr || lower == current) break;
    if (!mulAdd(current->sectorOnLowerSupport(), current->getSectorSize(), start, &start)) *exact = false;
    current = lower;
  }
  *startByte = start;
  return current;
}

// Tells every registered support of the written medium that the range touches, in its own
// sectors; the support written hears of its range as given.
void relayWrite(Support_Bloc* written, u64 sector, u64 count) {
  u64 base;
  bool exact;
  const Support_Bloc* medium = mediumOf(written, &base, &exact);
  u64 first = 0, end = 0;
  if (exact) exact = mulAdd(sector, written->getSectorSize(), base, &first) &&
                     mulAdd(count, written->getSectorSize(), first, &end);
  // Index by index: a support may come or go while drivers hear of the write.
  for (size_t i = 0; i < SupportBlocManager::getCount(); i++) {
    const SupportBlocManager::T_ListeSupport* entry = SupportBlocManager::getEntry(i);
    if (entry == nullptr) break;
    Support_Bloc* other = entry->support;
    if (other == written) {
      other->sectorsWrittenHere(sector, count);
      supportSectorsWritten(other, sector, count);
      continue;
    }
    u64 otherBase;
    bool otherExact;
    if (mediumOf(other, &otherBase, &otherExact) != medium) continue;
    u64 size = other->getSectorSize(), sectors = other->getSectorCount();
    if (size == 0 || sectors == 0) continue;
    u64 otherFirst = 0, otherCount = sectors, otherEnd;
    if (exact && otherExact && mulAdd(sectors, size, otherBase, &otherEnd)) {
      u64 from = first > otherBase ? first : otherBase;
      u64 to = end < otherEnd ? end : otherEnd;
      if (from >= to) continue;
      otherFirst = (from - otherBase) / size;
      otherCount = (to - otherBase + size - 1) / size - otherFirst;
    }
    other->sectorsWrittenHere(otherFirst, otherCount);
    supportSectorsWritten(other, otherFirst, otherCount);
  }
}

// The host copies cached data about three times slower into a buffer that lies a few bytes
// past the data's own place in a 4 KiB page (the string move of some processors stalls on
// that distance), and large allocations of the C library start 16 bytes into a page.
// Such a chunk is read into a buffer half a page away from the data and copied from there:
// both copies then run at full speed. One program thread transfers at a time.
const u64 kPageBytes = 4096;
const u64 kBounceBytes = 128 * 1024;
alignas(4096) u8 bounceArea[kBounceBytes + kPageBytes];
bool bounceInUse = false;

bool slowDistance(const u8* buffer, u64 byte) {
  u64 distance = ((u64)(uintptr_t)buffer - byte) & (kPageBytes - 1);
  return distance != 0 && distance < 64;
}

void reportRange(T_SectorReporter reporter, bool writing, u64 count, u64 sector, u64 total) {
  if (reporter == nullptr) return;
  char message[200];
  formatText(message, sizeof message,
             writing ? "Trying to write " PRINT_U64 " sectors from sector " PRINT_U64
                       " when support has " PRINT_U64 " sectors only."
                     : "Trying to read " PRINT_U64 " sectors from sector " PRINT_U64
                       " when support has " PRINT_U64 " sectors only.",
             count, sector, total);
  reporter(message);
}

}  // namespace

char* Support_Bloc::sectorNumberText(u64 sector) const {
  char text[32];
  formatText(text, sizeof text, PRINT_U64, sector);
  return checkedStrdup(text);
}

bool Support_Bloc::transferCancelled = false;

bool Support_Bloc::readSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) {
  transferCancelled = false;
  return transfer(false, sector, count, static_cast<u8*>(buffer), reporter);
}

bool Support_Bloc::writeSectors(u64 sector, u32 count, const void* buffer,
                                T_SectorReporter reporter) {
  transferCancelled = false;
  bool result = writeSectorsChecked(sector, count, buffer, reporter, isOpen);
  // Whatever the outcome: a partial write changed the medium too.
  supportNotifyChange();
  return result;
}

bool Support_Bloc::writeSectorsChecked(u64 sector, u32 count, const void* buffer,
                                       T_SectorReporter reporter, bool bypassWindow) {
  dropVolumeName();
  bool insideWindow = writeWindowFirst <= sector && count <= writeWindowCount &&
                      sector - writeWindowFirst < writeWindowCount &&
                      count <= writeWindowCount - (sector - writeWindowFirst);
  if (!isWritable() || (!bypassWindow && !insideWindow)) {
    if (reporter != nullptr) reporter("Support is protected to not be written.");
    return false;
  }
  u64 base;
  bool exact;
  const Support_Bloc* medium = mediumOf(this, &base, &exact);
  const Support_Bloc* enclosing = writingMedium;
  writingMedium = medium;
  // The engine never writes through the buffer; the cast only shares the code path.
  bool result = transfer(true, sector, count, const_cast<u8*>(static_cast<const u8*>(buffer)),
                         reporter);
  writingMedium = enclosing;
  // Whatever reached the medium, caches of these sectors are stale now, in every support
  // that shows them. A write forwarded by a window of the same medium is told by that
  // window's engine, once, when it returns.
  if (enclosing != medium && sector < sectorCount) {
    u64 inside = sectorCount - sector;
    relayWrite(this, sector, count < inside ? count : inside);
  }
  return result;
}

bool Support_Bloc::transfer(bool writing, u64 sector, u32 count, u8* buffer,
                            T_SectorReporter reporter) {
  if (sector >= sectorCount) {
    reportRange(reporter, writing, count, sector, sectorCount);
    return false;
  }
  if (count > sectorCount - sector) {
    // The part inside the support is still transferred; the rest is reported missing.
    u32 inside = (u32)(sectorCount - sector);
    transfer(writing, sector, inside, buffer, reporter);
    reportRange(reporter, writing, count - inside, sectorCount, sectorCount);
    return false;
  }
  if (redirectCount != 0 && sector < redirectSource + redirectCount &&
      redirectSource < sector + count) {
    return transferRedirected(writing, sector, count, buffer, reporter);
  }
  return transferChunks(writing, sector, count, buffer, reporter);
}

bool Support_Bloc::transferRedirected(bool writing, u64 sector, u32 count, u8* buffer,
                                      T_SectorReporter reporter) {
  // Both ranges lie inside the support (setRedirection keeps no other), and so does the
  // request: none of these sums can overflow.
  u64 saved = redirectCount;
  u64 end = sector + count;
  u64 redirectEnd = redirectSource + saved;
  redirectCount = 0;
  bool ok = true;
  if (sector < redirectSource) {
    ok = transfer(writing, sector, (u32)(redirectSource - sector), buffer, reporter) && ok;
  }
  u64 overlapStart = sector > redirectSource ? sector : redirectSource;
  u64 overlapEnd = end < redirectEnd ? end : redirectEnd;
  ok = transfer(writing, redirectTarget + (overlapStart - redirectSource),
                (u32)(overlapEnd - overlapStart), buffer + (overlapStart - sector) * sectorSize,
                reporter) &&
       ok;
  if (end > redirectEnd) {
    ok = transfer(writing, redirectEnd, (u32)(end - redirectEnd),
                  buffer + (redirectEnd - sector) * sectorSize, reporter) &&
         ok;
  }
  redirectCount = saved;
  return ok;
}

bool Support_Bloc::transferChunks(bool writing, u64 sector, u32 count, u8* buffer,
                                  T_SectorReporter reporter) {
  bool result = true;
  u64 offset = 0;
  u32 remaining = count;
  while (remaining != 0) {
    u32 chunk = maxTransferSectors(sector, remaining);
    remaining -= chunk;
    bool done = writing ? writeRawSectors(sector, chunk, buffer + offset, reporter)
                        : readChunk(sector, chunk, buffer + offset, reporter);
    if (done) {
      sector += chunk;
      offset += (u64)chunk * sectorSize;
      continue;
    }
    if (!canRetrySectorBySector()) {
      // The lower support that got the whole request has split and retried it already.
      return false;
    }
    for (u32 i = 0; i < chunk; i++) {
      bool good = writing ? writeRawSectors(sector, 1, buffer + offset, reporter)
                          : readRawSectors(sector, 1, buffer + offset, reporter);
      if (!good) {
        result = false;
        if (reporter != nullptr) {
          char* number = sectorNumberText(sector);
          char message[96];
          formatText(message, sizeof message,
                     writing ? "Error when writing sector %s." : "Error when reading sector %s.",
                     number);
          free(number);
          reporter(message);
        } else if (!writing) {
          // Silent read: what could not be read reads as zeros, and the request stops.
          memset(buffer + offset, 0, (u64)(chunk - i) * sectorSize);
          return false;
        }
      }
      sector += 1;
      offset += sectorSize;
    }
  }
  return result;
}

bool Support_Bloc::readChunk(u64 sector, u32 chunk, u8* buffer, T_SectorReporter reporter) {
  u64 bytes = (u64)chunk * sectorSize;
  // Only the medium itself reads at the byte its sector number says; a window's request is
  // placed by the medium's own engine.
  if (bounceInUse || bytes > kBounceBytes || !canRetrySectorBySector() ||
      !slowDistance(buffer, sector * sectorSize))
    return readRawSectors(sector, chunk, buffer, reporter);
  u8* bounce = bounceArea + ((sector * sectorSize + kPageBytes / 2) & (kPageBytes - 1));
  bounceInUse = true;
  bool done = readRawSectors(sector, chunk, bounce, reporter);
  bounceInUse = false;
  if (done) memcpy(buffer, bounce, bytes);
  return done;
}

u32 Support_Bloc::maxTransferSectors(u64 sector, u32 count) const {
  if (!canRetrySectorBySector()) return count;
  u32 limit = maxSectorsPerTransfer(sectorSize);
  if (limit == 0) limit = 1;
  if (accessType == 1) {
    // A CHS transfer may not cross the end of a track.
    T_Chs chs;
    lbaToChs(&chs, sector);
    if ((u64)count + chs.sector > sectorsPerTrack + 1) {
      u64 toTrackEnd = sectorsPerTrack + 1 - chs.sector;
      count = toTrackEnd == 0 ? 1 : (u32)toTrackEnd;
    }
  }
  return count < limit ? count : limit;
}

// ---------------------------------------------------------------------------------------
// CHS addresses

u64 Support_Bloc::chsToLba(const T_Chs* chs) const {
  return ((u64)chs->cylinder * heads + chs->head) * sectorsPerTrack + chs->sector - 1;
}

void Support_Bloc::lbaToChs(T_Chs* out, u64 sector) const {
  u64 perCylinder = sectorsPerTrack * heads;
  if (perCylinder == 0 || perCylinder / heads != sectorsPerTrack) {
    out->head = 0;
    out->sector = 0;
    out->cylinder = 0;
    return;
  }
  out->cylinder = (u16)(sector / perCylinder);
  out->head = (u8)((sector % perCylinder) / sectorsPerTrack);
  out->sector = (u16)(sector % sectorsPerTrack + 1);
}

bool Support_Bloc::isValidChs(const T_Chs* chs) const {
  return (u64)chs->head + 1 <= heads && chs->sector >= 1 && chs->sector <= sectorsPerTrack &&
         (u64)chs->cylinder + 1 <= cylinders;
}
