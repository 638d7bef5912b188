// The sector engine: every sector read and write of the program passes here. It checks the
// range against the support (without overflow near 2^64), splits the transfer at the
// platform's limit and at track ends, and retries a failing chunk one sector at a time.
// Chunks go straight into the caller's buffer: the engine copies nothing.
#include <stdlib.h>
#include <string.h>

#include "foundation/print.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"

namespace {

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

bool Support_Bloc::readSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) {
  return transfer(false, sector, count, static_cast<u8*>(buffer), reporter);
}

bool Support_Bloc::writeSectors(u64 sector, u32 count, const void* buffer,
                                T_SectorReporter reporter) {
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
  // The engine never writes through the buffer; the cast only shares the code path.
  bool result = transfer(true, sector, count, const_cast<u8*>(static_cast<const u8*>(buffer)),
                         reporter);
  // Whatever reached the medium, caches of these sectors are stale now.
  supportSectorsWritten(this, sector, count);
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
                        : readRawSectors(sector, chunk, buffer + offset, reporter);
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
