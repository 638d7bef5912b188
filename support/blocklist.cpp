// Block lists: runs, holes and never-written runs with a cursor by logical block.
#include "support/blocklist.h"

#include <errno.h>

#include "support/driver.h"

namespace {

// A zero length word can only be a hole, since the mark of a never-written run makes the word
// non-zero.
bool isHoleEntry(const BlockList::T_BlockList& e) { return e.length == 0; }

// Blocks an entry describes.
u64 entryBlocks(const BlockList::T_BlockList& e) {
  // A hole keeps its block count in first; for a run the never-written mark must be masked off the
  // length.
  return e.length == 0 ? e.first : (u64)(e.length & BLOCKLIST_MAX_RUN);
}

}  // namespace

BlockList::BlockList(Driver* ownerIn, u64 highest)
    : owner(ownerIn), highestBlock(highest), totalBlocks(0), entryIndex(0), entryOffset(0),
      requestLeft(0) {}

BlockList::BlockList(Driver* ownerIn, u64 firstBlock, u32 count, u64 highest)
    : owner(ownerIn), highestBlock(highest), totalBlocks(0), entryIndex(0), entryOffset(0),
      requestLeft(0) {
  addRun(firstBlock, count);
}

BlockList::BlockList(const BlockList& other)
    : owner(other.owner),
      runs(other.runs),
      highestBlock(other.highestBlock),
      totalBlocks(other.totalBlocks),
      entryIndex(other.entryIndex),
      entryOffset(other.entryOffset),
      requestLeft(other.requestLeft) {}

BlockList& BlockList::operator=(const BlockList& other) {
  if (&other == this) return *this;
  owner = other.owner;
  runs = other.runs;
  highestBlock = other.highestBlock;
  totalBlocks = other.totalBlocks;
  entryIndex = other.entryIndex;
  entryOffset = other.entryOffset;
  requestLeft = other.requestLeft;
  return *this;
}

BlockList::~BlockList() {}

void BlockList::addRun(u64 firstBlock, u32 count) {
  // The whole count is added at once, because all of it ends up in the list, either merged into
  // the last entry or in new ones.
  totalBlocks += count;
  size_t n = runs.getCount();
  if (n > 0 && count > 0) {
    T_BlockList& last = runs[n - 1];
    // Only a written run is extended. The mark is known to be clear here, so last.length can be
    // used without masking.
    if (!isHoleEntry(last) && !(last.length & BLOCKLIST_UNINITIALIZED) &&
        last.first + last.length == firstBlock) {
      // The merge stops at the longest run, because a larger length would set bit 31 and turn the
      // run into a never-written one. A last run of 0x7FFFFFF0 blocks takes 0xF of 0x20 new ones,
      // and the other 0x11 get their own entry.
      u32 room = BLOCKLIST_MAX_RUN - last.length;
      u32 merged = count < room ? count : room;
      last.length += merged;
      firstBlock += merged;
      count -= merged;
    }
  }
  // A count of 0xFFFFFFFF becomes three entries: two of 0x7FFFFFFF blocks and one of 1.
  while (count > 0) {
    u32 piece = count < BLOCKLIST_MAX_RUN ? count : BLOCKLIST_MAX_RUN;
    T_BlockList entry = {firstBlock, piece};
    runs.add(entry);
    firstBlock += piece;
    count -= piece;
  }
}

// Nothing is merged with the entry before, even when the blocks adjoin, so the run keeps its own
// boundaries. markInitialized depends on that, as it clears whole entries only.
void BlockList::addUninitializedRun(u64 firstBlock, u32 count) {
  totalBlocks += count;
  while (count > 0) {
    u32 piece = count < BLOCKLIST_MAX_RUN ? count : BLOCKLIST_MAX_RUN;
    T_BlockList entry = {firstBlock, piece | BLOCKLIST_UNINITIALIZED};
    runs.add(entry);
    firstBlock += piece;
    count -= piece;
  }
}

void BlockList::addHole(u64 count) {
  totalBlocks += count;
  size_t n = runs.getCount();
  // Adjoining holes become one entry up to BLOCKLIST_MAX_HOLE, the limit that lets next and
  // runLength return a hole's size in 32 bits.
  if (n > 0 && count > 0 && isHoleEntry(runs[n - 1])) {
    T_BlockList& last = runs[n - 1];
    u64 room = BLOCKLIST_MAX_HOLE - last.first;
    u64 merged = count < room ? count : room;
    last.first += merged;
    count -= merged;
  }
  while (count > 0) {
    u64 piece = count < BLOCKLIST_MAX_HOLE ? count : BLOCKLIST_MAX_HOLE;
    T_BlockList entry = {piece, 0};
    runs.add(entry);
    count -= piece;
  }
}

void BlockList::appendList(const BlockList& other) {
  for (size_t i = 0; i < other.runs.getCount(); i++) runs.add(other.runs[i]);
}

bool BlockList::hasHole() const {
  for (size_t i = 0; i < runs.getCount(); i++)
    if (isHoleEntry(runs[i])) return true;
  return false;
}

u32 BlockList::runLength(u64 index) const {
  if (index >= runs.getCount()) return 0;
  return (u32)entryBlocks(runs[index]);
}

bool BlockList::seek(u64 logicalBlock) {
  entryIndex = 0;
  entryOffset = 0;
  requestLeft = 0;
  // Block 0 is accepted without looking at the list; on an empty list next then finds no entry and
  // returns 0.
  if (logicalBlock == 0) return true;
  u64 left = logicalBlock;
  size_t n = runs.getCount();
  // With entries of 10 and 5 blocks, block 12 leaves 2 after the first entry and lands at entry 1,
  // offset 2. Block 10 lands at entry 1, offset 0, and block 15 is refused.
  for (size_t i = 0; i < n; i++) {
    u64 length = entryBlocks(runs[i]);
    if (length > left) {
      entryIndex = i;
      entryOffset = (u32)left;
      return true;
    }
    left -= length;
    if (left == 0) {
      // The block after the very end of the list is no block of it.
      if (i + 1 >= n) break;
      entryIndex = i + 1;
      return true;
    }
  }
  // A failed seek leaves the cursor at the start of the list, not where it was before.
  entryIndex = 0;
  entryOffset = 0;
  return false;
}

u32 BlockList::next(u64* firstBlock, bool* isHole, bool* isInitialized) {
  u64 first = 0;
  bool hole = false;
  bool initialized = false;
  u32 handed = 0;
  if (requestLeft > 0 && entryIndex < runs.getCount()) {
    const T_BlockList& e = runs[entryIndex];
    // The piece is limited to what is left of the current entry, so a request that spans several
    // entries takes several calls.
    u64 left = entryBlocks(e) - entryOffset;
    if (isHoleEntry(e)) {
      hole = true;
    } else {
      first = e.first + entryOffset;
      initialized = !(e.length & BLOCKLIST_UNINITIALIZED);
    }
    // A request that ends exactly with the entry takes the other branch and moves to the next
    // entry, so the offset does not come to rest at an entry's end.
    if (requestLeft < left) {
      handed = requestLeft;
      entryOffset += requestLeft;
      requestLeft = 0;
    } else {
      handed = (u32)left;
      entryIndex++;
      entryOffset = 0;
      requestLeft -= handed;
    }
  }
  if (firstBlock) *firstBlock = first;
  if (isHole) *isHole = hole;
  if (isInitialized) *isInitialized = initialized;
  return handed;
}

u32 BlockList::getNextRun(u32 maximum, u64* firstBlock, bool* isHole, bool* isInitialized) {
  // Starts a new request at the cursor. If less than maximum is returned, next continues with the
  // rest of it.
  requestLeft = maximum;
  return next(firstBlock, isHole, isInitialized);
}

u32 BlockList::getRunAt(u64 logicalBlock, u32 maximum, u64* firstBlock, bool* isHole,
                        bool* isInitialized) {
  if (!seek(logicalBlock)) {
    if (firstBlock) *firstBlock = 0;
    if (isHole) *isHole = false;
    if (isInitialized) *isInitialized = false;
    return 0;
  }
  return getNextRun(maximum, firstBlock, isHole, isInitialized);
}

bool BlockList::offsetOfBlock(u64 absoluteBlock, u64* logicalOffset) const {
  u64 logical = 0;
  for (size_t i = 0; i < runs.getCount(); i++) {
    const T_BlockList& e = runs[i];
    u64 length = entryBlocks(e);
    // Subtracting first avoids a sum that could wrap. Holes hold no disk block but still advance
    // the logical position; never-written runs are searched like written ones.
    if (!isHoleEntry(e) && absoluteBlock >= e.first && absoluteBlock - e.first < length) {
      if (logicalOffset) *logicalOffset = logical + (absoluteBlock - e.first);
      return true;
    }
    logical += length;
  }
  if (logicalOffset) *logicalOffset = logical;
  return false;
}

u64 BlockList::lastBlock() const {
  for (size_t i = runs.getCount(); i > 0; i--) {
    const T_BlockList& e = runs[i - 1];
    // Holes at the end are passed over. grow uses the result as its hint, so that new blocks can
    // join the last run.
    if (!isHoleEntry(e)) return e.first + entryBlocks(e);
  }
  return 0;
}

u32 BlockList::allocate(u64 hintBlock, u32 count) {
  if (!owner) return 0;
  u64 position = hintBlock;
  u32 mode = 0;
  u32 obtained = 0;
  u32 wanted = count;
  while (wanted > 0) {
    u32 got = owner->allocateBlocks(position, wanted, mode);
    if (got == 0) break;
    // After the call position is read as the first block obtained, so the driver updates it.
    u64 start = position;
    if (start > highestBlock) {
      // The driver's free space lies above what this list may hold: try again from the
      // start of the volume, then give up.
      if (!owner->freeBlocks(start, got)) {
        owner->markInconsistent();
        break;
      }
      // Each run above highestBlock is given back and raises mode before a retry from block 0; the
      // third such run ends the search with ENOSPC.
      if (mode == 2) {
        owner->setError(ENOSPC);
        break;
      }
      mode++;
      position = 0;
      continue;
    }
    // Only the part up to highestBlock is kept. With a highest block of 99, a run of 10 from 95
    // gives 9 > 4, so 5 blocks stay and the 5 from 100 on are released.
    if (got - 1 > highestBlock - start) {
      u64 keep = highestBlock - start + 1;
      u32 excess = got - (u32)keep;
      if (!owner->freeBlocks(start + keep, excess)) {
        // The first error is saved because the calls that follow may replace it. The kept part is
        // released too, as it has not been added to the list.
        u32 first = owner->getError();
        owner->markInconsistent();
        owner->freeBlocks(start, (u32)keep);
        owner->setError(first);
        break;
      }
      got = (u32)keep;
      mode = 1;
    }
    addRun(start, got);
    obtained += got;
    wanted -= got;
    if (wanted == 0) break;
    if (mode >= 1) position = 0;
  }
  // The result may be less than count; the blocks obtained until then stay in the list.
  return obtained;
}

bool BlockList::freeLast(u32 count) {
  if (!owner) return false;
  // The full count is taken off first and whatever was not freed is added back at the end. Freeing
  // 8 from a list of 5 wraps below zero for a while, then the remaining 3 bring the total to 0.
  totalBlocks -= count;
  u32 remaining = count;
  while (remaining > 0) {
    size_t n = runs.getCount();
    if (n == 0) break;
    T_BlockList& last = runs[n - 1];
    u64 length = entryBlocks(last);
    // An entry used up exactly must go to the other branch and be removed, because a run shortened
    // to length 0 would read as a hole.
    if (length > remaining) {
      if (isHoleEntry(last)) {
        last.first -= remaining;
      } else {
        // Blocks are released from the end of the run: 3 blocks of a run of 10 from block 100 are
        // 107 to 109.
        if (!owner->freeBlocks(last.first + length - remaining, remaining)) {
          owner->markInconsistent();
          break;
        }
        last.length = (last.length & BLOCKLIST_UNINITIALIZED) | (u32)(length - remaining);
      }
      remaining = 0;
    } else {
      // The release comes before the removal, so a run the driver refuses to free stays described.
      // Holes have nothing to release.
      if (!isHoleEntry(last) && !owner->freeBlocks(last.first, (u32)length)) {
        owner->markInconsistent();
        break;
      }
      runs.remove(n - 1);
      remaining -= (u32)length;
    }
  }
  // What could not be freed is still described.
  totalBlocks += remaining;
  // A cursor past the remaining entries is put at the end with no request left, so next returns 0.
  if (entryIndex >= runs.getCount()) {
    entryIndex = runs.getCount();
    entryOffset = 0;
    requestLeft = 0;
  }
  return remaining == 0;
}

bool BlockList::markInitialized(u64 logicalBlock, u32 count) {
  if (count == 0) return true;
  // seek is used below to find the entry, so the caller's cursor is saved here and restored on
  // each outcome.
  u64 savedIndex = entryIndex;
  u32 savedOffset = entryOffset;
  u32 savedRequest = requestLeft;
  bool ok = false;
  size_t cleared = 0;
  size_t firstIndex = 0;
  // The range must begin at the start of an entry. The index test covers block 0 of an empty list,
  // which seek accepts.
  if (seek(logicalBlock) && entryOffset == 0 && entryIndex < runs.getCount()) {
    firstIndex = entryIndex;
    u32 remaining = count;
    for (size_t i = firstIndex; i < runs.getCount(); i++) {
      T_BlockList& e = runs[i];
      if (isHoleEntry(e) || !(e.length & BLOCKLIST_UNINITIALIZED)) break;
      u32 length = e.length & BLOCKLIST_MAX_RUN;
      if (length == remaining) {
        e.length = length;
        cleared++;
        ok = true;
        break;
      }
      // Only a run of the longest size may be followed by another, since that is how
      // addUninitializedRun splits. A count of 0x80000000 passes here with 0x7FFFFFFF and then
      // matches an entry of 1 above.
      if (length == BLOCKLIST_MAX_RUN && remaining >= BLOCKLIST_MAX_RUN) {
        e.length = length;
        cleared++;
        remaining -= length;
        continue;
      }
      break;
    }
  }
  if (!ok) {
    // The marks cleared so far are put back, so a range that does not fit leaves the list as it
    // was.
    for (size_t i = 0; i < cleared; i++) runs[firstIndex + i].length |= BLOCKLIST_UNINITIALIZED;
  }
  entryIndex = savedIndex;
  entryOffset = savedOffset;
  requestLeft = savedRequest;
  return ok;
}

bool blockPieceAt(const BlockLayout& l, u64 r, u64* sector, u64* count, bool* hole,
                  bool* initialised) {
  u64 spb = l.blockSize / l.sectorSize;
  // With blocks of 4096 bytes and sectors of 512, spb is 8 and sector 19 is sector 3 of block 2.
  // The sector size must be non-zero and no larger than the block size.
  u64 rb = r / spb, within = r % spb;
  *hole = false;
  *initialised = true;
  *sector = 0;
  if (rb >= l.blockCount) return false;
  u64 block = 0;
  if (l.chain) {
    // The next block of a chain may lie anywhere, so a piece ends with its block: 5 sectors in the
    // case of sector 19.
    if (rb >= l.chain->getCount()) return false;
    block = (*l.chain)[size_t(rb)];
    *count = spb - within;
  } else if (l.runList) {
    u64 wanted = l.blockCount - rb;
    u32 maximum = wanted > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(wanted);
    // This moves the run list's own cursor, so a caller walking the same list must seek again.
    u32 got = l.runList->getRunAt(rb, maximum, &block, hole, initialised);
    if (got == 0) return false;
    *count = u64(got) * spb - within;
    // A hole returns before the area check, because its block number of 0 names no block and could
    // fail that check.
    if (*hole) return true;
  } else {
    // With firstBlock 10, an area starting at block 2 and sector 100, and the numbers above, the
    // block is 12 and the sector (12 - 2) * 8 + 100 + 3 = 183.
    block = l.firstBlock + rb;
    *count = (l.blockCount - rb) * spb - within;
  }
  // A block before the area names sectors of other structures.
  if (block < l.firstBlockOfArea) return false;
  *sector = (block - l.firstBlockOfArea) * spb + l.firstSectorOfArea + within;
  return true;
}
