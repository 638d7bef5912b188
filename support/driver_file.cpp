// Files of the on-disk drivers: the common close and flush, and the generic reading and
// in-place change of a file whose data is a list of blocks.
#include <string.h>

#include "support/driver.h"

namespace {

// Whole blocks asked for at once: as many as the bytes left hold, kept to what a 32-bit
// byte count can describe.
u32 wholeBlockRequest(u64 remaining, u32 blockBytes) {
  u64 whole = remaining / blockBytes;
  // With 4096-byte blocks the limit is 1048575 blocks, or 4294963200 bytes, so the byte count of a
  // request still fits the u32 that modify hands to checkZeroData.
  u64 limit = 0xFFFFFFFFull / blockBytes;
  if (limit == 0) limit = 1;
  return (u32)(whole < limit ? whole : limit);
}

}  // namespace

// --- Fichier_Driver -------------------------------------------------------------------------

Fichier_Driver::Fichier_Driver(Driver* driverIn, u32 mode)
    : IO_File(driverIn, mode), updateCounter(0), metadataPending(0) {}

Fichier_Driver::~Fichier_Driver() {}

bool Fichier_Driver::flush() {
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  // Clearing first matters for the next step: markInconsistent called without a reason takes the
  // current error, and a stale one would become the answer of later flushes.
  driver->clearError();
  // A flush in the middle of the file's own update.
  if (updateCounter != 0) owner()->markInconsistent();
  // An interrupted update does not fail this call; it is recorded in the driver's state instead.
  return true;
}

bool Fichier_Driver::truncate() {
  driver->setError(IO_ERROR_OPEN_MODE);
  return false;
}

// The flush must come before the closed mark, because flush refuses a closed file. The mark is set
// even when the flush fails, so a second close reports IO_ERROR_OPEN_MODE and does not try again.
bool Fichier_Driver::close() {
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  bool ok = flush();
  closed = 1;
  return ok;
}

// --- Fichier_Generique ----------------------------------------------------------------------

Fichier_Generique::Fichier_Generique(Driver* driverIn, u32 mode, u64 sizeIn, BlockList* blocksIn)
    : Fichier_Driver(driverIn, mode), size(sizeIn), position(0), blocks(blocksIn) {}

Fichier_Generique::~Fichier_Generique() { delete blocks; }

bool Fichier_Generique::seek(u64 to) {
  if (!startOperation()) return false;
  // The end itself is a valid position: with size 100, 100 is accepted and 101 refused, leaving
  // the position as it was. The block list is not moved here; read and modify place it themselves.
  if (to > size) {
    driver->setError(IO_ERROR_SEEK_PAST_END);
    return false;
  }
  position = to;
  return true;
}

// 0 also comes back when the operation cannot start, so it does not by itself mean an empty file.
u64 Fichier_Generique::getSize() {
  if (!startOperation()) return 0;
  return size;
}

u64 Fichier_Generique::getPosition() {
  if (!startOperation()) return 0;
  return position;
}

size_t Fichier_Generique::write(const void*, size_t) {
  driver->setError(IO_ERROR_OPEN_MODE);
  return 0;
}

bool Fichier_Generique::checkZeroData(const void* data, u32 byteCount, u32, u64, u64, u32, bool) {
  const u8* bytes = (const u8*)data;
  for (u32 i = 0; i < byteCount; i++) {
    if (bytes[i] != 0) {
      driver->setError(DRIVER_ERROR_SPARSE_NOT_ZERO);
      return false;
    }
  }
  return true;
}

// Returns the bytes actually delivered. A failure midway gives a short count with the error left
// set, and the position moves past the good bytes only.
size_t Fichier_Generique::read(void* buffer, size_t wanted) {
  if (!startOperation()) return 0;
  if (wanted == 0 || position == size) return 0;
  if (position > size) {
    driver->setError(IO_ERROR_READ_PAST_END);
    return 0;
  }
  // Cut at the end of the file: size 10000, position 9000 and 4096 wanted give 1000.
  u64 toRead = size - position < wanted ? size - position : wanted;
  Driver* d = owner();
  const u32 b = d->blockSize();
  if (b == 0 || !blocks || !blocks->seek(position / b)) {
    driver->setError(IO_ERROR_READ_PAST_END);
    return 0;
  }
  u8* out = (u8*)buffer;
  // With 4096-byte blocks, position 5000 and 10000 bytes to read, the list starts at block 1 and
  // offset is 904: 3192 bytes go through the block buffer, then one whole block directly, then the
  // last 2712 through the buffer.
  u32 offset = (u32)(position % b);
  u64 done = 0;
  while (done < toRead) {
    u64 remaining = toRead - done;
    u64 first = 0;
    bool hole = false;
    bool initialized = false;
    if (offset == 0 && remaining >= b) {
      // Whole blocks go straight into the caller's buffer, piece by piece.
      u32 request = wholeBlockRequest(remaining, b);
      u32 handed = 0;
      u32 got = blocks->getNextRun(request, &first, &hole, &initialized);
      bool failed = false;
      // One request may come back as several runs, written, unwritten or hole; handed adds them up
      // until the request is met.
      while (got > 0) {
        u64 bytes = (u64)got * b;
        if (hole || !initialized) {
          memset(out + done, 0, bytes);
        } else if (!d->readBlocks(first, got, out + done)) {
          // Block by block again: every block before the unreadable one still counts.
          u32 good = 0;
          // A run of one block is not tried again, as that very read has just failed. In a run of
          // 8 whose fifth block is unreadable, good ends at 4 and four blocks are counted.
          while (got > 1 && good < got && d->readBlocks(first + good, 1, out + done + (u64)good * b))
            good++;
          done += (u64)good * b;
          failed = true;
          break;
        }
        done += bytes;
        handed += got;
        if (handed == request) break;
        got = blocks->next(&first, &hole, &initialized);
      }
      if (failed) break;
      // The list ended before the file's size did.
      if (handed < request) {
        driver->setError(DRIVER_ERROR_READ_INCOMPLETE);
        break;
      }
      continue;
    }
    // Inside a block, or less than one block left: through the block buffer.
    u8* scratch = d->blockBufferBytes();
    u32 got = blocks->getNextRun(1, &first, &hole, &initialized);
    if (got == 0 || !scratch) {
      driver->setError(DRIVER_ERROR_READ_INCOMPLETE);
      break;
    }
    u64 piece = b - offset;
    if (piece > remaining) piece = remaining;
    if (hole || !initialized) {
      memset(out + done, 0, piece);
    } else {
      if (!d->readBlocks(first, 1, scratch)) break;
      memcpy(out + done, scratch + offset, piece);
    }
    done += piece;
    offset = 0;
  }
  position += done;
  return (size_t)done;
}

size_t Fichier_Generique::modify(const void* buffer, size_t wanted) {
  driver->clearError();
  if (closed || openMode == OPEN_MODE_READ) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  if (wanted == 0) return 0;
  // Nothing is changed if the request would cross the end: at position 90 of 100, 10 bytes pass
  // and 11 are refused. Testing the position first keeps the subtraction from wrapping, and
  // subtracting avoids an overflow in position + wanted.
  if (position > size || wanted > size - position) {
    driver->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  Driver* d = owner();
  DriverUpdate update(d);
  const u32 b = d->blockSize();
  if (b == 0 || !blocks || !blocks->seek(position / b)) {
    driver->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  const u8* in = (const u8*)buffer;
  u32 offset = (u32)(position % b);
  u64 done = 0;
  bool failed = false;
  while (done < wanted && !failed) {
    u64 remaining = wanted - done;
    // The position stays put until the end of the call, so the block number comes from it plus
    // done; only checkZeroData uses it.
    u64 logical = (position + done) / b;
    u64 first = 0;
    bool hole = false;
    bool initialized = false;
    if (offset == 0 && remaining >= b) {
      u32 request = wholeBlockRequest(remaining, b);
      u32 handed = 0;
      u32 got = blocks->getNextRun(request, &first, &hole, &initialized);
      while (got > 0) {
        u64 bytes = (u64)got * b;
        bool ok;
        // Such a run is not written from here: checkZeroData decides, and the base version accepts
        // only zeros.
        if (hole || !initialized)
          ok = checkZeroData(in + done, (u32)bytes, 0, logical, first, got, hole);
        else
          ok = d->writeBlocks(first, got, in + done);
        // Unlike in read, no block of a failed run is counted, even if some of it reached the
        // disk.
        if (!ok) {
          failed = true;
          break;
        }
        done += bytes;
        logical += got;
        handed += got;
        if (handed == request) break;
        got = blocks->next(&first, &hole, &initialized);
      }
      if (!failed && handed < request) {
        driver->setError(DRIVER_ERROR_MODIFY_INCOMPLETE);
        failed = true;
      }
      continue;
    }
    u32 got = blocks->getNextRun(1, &first, &hole, &initialized);
    if (got == 0) {
      driver->setError(DRIVER_ERROR_MODIFY_INCOMPLETE);
      break;
    }
    u64 piece = b - offset;
    if (piece > remaining) piece = remaining;
    if (hole || !initialized) {
      if (!checkZeroData(in + done, (u32)piece, offset, logical, first, 1, hole)) break;
    } else {
      // A partial block: read it, change the bytes, write it back.
      u8* scratch = d->blockBufferBytes();
      if (!scratch) {
        driver->setError(DRIVER_ERROR_MODIFY_INCOMPLETE);
        break;
      }
      // The block buffer is shared through the driver, so nothing else may use it between this
      // read and the write back.
      if (!d->readBlocks(first, 1, scratch)) break;
      memcpy(scratch + offset, in + done, piece);
      if (!d->writeBlocks(first, 1, scratch)) break;
    }
    done += piece;
    offset = 0;
  }
  // After a failure the position stands just past the last counted byte, matching the short count
  // returned.
  position += done;
  return (size_t)done;
}
