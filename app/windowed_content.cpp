// The windowed content of a display: pieces of the location's blocks read on demand, and the
// edited pages written back sector by sector.
#include "app/windowed_content.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/view_location.h"
#include "support/blocklist.h"
#include "support/support_bloc.h"

namespace {

// Given to the sector calls as their report function: failures reach the caller of this class
// through the bool results alone.
void ignoreReport(const char*) {}

// At most this many sectors a call.
const u64 kSectorsPerCall = 0x10000;

}  // namespace

// Copies the chain or the block list, so the object owns its own and the destructor deletes it;
// with neither, the blocks run on from firstBlock.
WindowedContent::WindowedContent(Support_Bloc* from, const ViewLocation* location)
    : pageSize(0), support(from), firstSectorOfArea(location->getFirstSectorOfArea()),
      firstBlockOfArea(location->getFirstBlockOfArea()), firstBlock(0),
      blockCount(location->getBlockCount()), chain(nullptr), runList(nullptr),
      blockSize(location->getBlockSize()), sectorSize(from ? from->getSectorSize() : 0),
      size(0) {
  if (location->getChain())
    chain = new BasicArray<u64>(*location->getChain());
  else if (location->getBlockList())
    runList = new BlockList(*location->getBlockList());
  else
    firstBlock = location->firstBlock();
  // Blocks must be whole sectors: 4096 with 512 passes, 1000 with 512 does not. Otherwise, or
  // without a support, the size becomes 0, which keeps the divisions by sectorSize out of reach.
  if (sectorSize == 0 || blockSize < sectorSize || blockSize % sectorSize) blockCount = 0;
  size = blockCount * blockSize;
  // Pages of about 4 KiB, whole sectors.
  u32 s = sectorSize ? sectorSize : 1;
  // Sectors of 512 bytes give 8 to a page, 4096 bytes; 520 give 7, 3640 bytes; a sector of 8192 is
  // a page by itself.
  pageSize = s >= 4096 ? s : s * (4096 / s);
}

WindowedContent::~WindowedContent() {
  dropEdits();
  delete chain;
  delete runList;
}

void WindowedContent::dropEdits() {
  for (size_t i = 0; i < pages.getCount(); i++) free(pages[i].bytes);
  pages.clear();
}

bool WindowedContent::pieceAt(u64 r, u64* sector, u64* count, bool* hole, bool* initialised) {
  BlockLayout layout = {firstSectorOfArea, firstBlockOfArea, firstBlock, blockCount, chain, runList,
                        blockSize, sectorSize};
  return blockPieceAt(layout, r, sector, count, hole, initialised);
}

// Moves n sectors, counted from the start of the content, piece by piece. A failed call does not
// stop the rest, but the result is false; on reading, what could not be read is filled with 0.
bool WindowedContent::transfer(u64 r, u64 n, u8* buf, bool write) {
  bool ok = true;
  u64 done = 0;
  while (done < n) {
    u64 sector = 0, count = 0;
    bool hole = false, initialised = true;
    u8* at = buf + done * sectorSize;
    if (!pieceAt(r + done, &sector, &count, &hole, &initialised) || count == 0) {
      if (!write) memset(at, 0, size_t((n - done) * sectorSize));
      return false;
    }
    if (count > n - done) count = n - done;
    u64 bytes = count * sectorSize;
    // Uninitialised sectors read as 0 without touching the disk, but they do have a place there,
    // so writing goes on to the support.
    if (hole || (!write && !initialised)) {
      // A hole has no sectors to take what is not 0.
      if (!write)
        memset(at, 0, size_t(bytes));
      else
        for (u64 i = 0; i < bytes && ok; i++) ok = at[i] == 0;
    } else {
      // A piece of 0x18000 sectors takes two calls, 0x10000 and then 0x8000.
      for (u64 k = 0; k < count;) {
        u32 c = u32(count - k > kSectorsPerCall ? kSectorsPerCall : count - k);
        u8* p = at + k * sectorSize;
        bool done1 = write ? support->writeSectors(sector + k, c, p, ignoreReport)
                           : support->readSectors(sector + k, c, p, ignoreReport);
        if (!done1) {
          ok = false;
          if (!write) memset(p, 0, size_t(u64(c) * sectorSize));
        }
        k += c;
      }
    }
    done += count;
  }
  return ok;
}

// Binary search, so pages must stay sorted by index without duplicates. With pages 2, 5 and 9,
// index 5 gives 1; index 6 gives size_t(-1) and sets insertAt to 2.
size_t WindowedContent::findPage(u64 index, size_t* insertAt) const {
  size_t lo = 0, hi = pages.getCount();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (pages[mid].index < index)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (insertAt) *insertAt = lo;
  return lo < pages.getCount() && pages[lo].index == index ? lo : size_t(-1);
}

// The last page may be short: with a size of 10240 and pages of 4096, page 2 starts at 8192 and
// has 2048 bytes. Pages past the end have 0.
u64 WindowedContent::pageBytes(u64 index) const {
  u64 start = index * pageSize;
  return start >= size ? 0 : (size - start < pageSize ? size - start : pageSize);
}

bool WindowedContent::readPage(u64 index, u8* out) {
  u64 n = pageBytes(index);
  return support && n && transfer(index * pageSize / sectorSize, n / sectorSize, out, false);
}

bool WindowedContent::readContent(u64 offset, u8* out, u64 n) {
  if (offset >= size) {
    memset(out, 0, size_t(n));
    return n == 0;
  }
  bool ok = true;
  if (n > size - offset) {
    memset(out + (size - offset), 0, size_t(n - (size - offset)));
    n = size - offset;
    ok = false;
  }
  if (!support) {
    memset(out, 0, size_t(n));
    return false;
  }
  // Whole sectors straight into the caller's bytes, the partial ones at the ends through
  // one sector of their own.
  u64 first = offset / sectorSize, last = (offset + n - 1) / sectorSize;
  u8* one = nullptr;
  for (u64 r = first; r <= last;) {
    u64 from = r * sectorSize;
    bool partial = from < offset || from + sectorSize > offset + n;
    if (partial) {
      if (!one) one = static_cast<u8*>(allocateMemory(sectorSize));
      if (!transfer(r, 1, one, false)) ok = false;
      u64 lo = from < offset ? offset : from;
      u64 hi = from + sectorSize < offset + n ? from + sectorSize : offset + n;
      memcpy(out + (lo - offset), one + (lo - from), size_t(hi - lo));
      r++;
      continue;
    }
    u64 whole = r;
    while (whole <= last && (whole + 1) * sectorSize <= offset + n) whole++;
    if (!transfer(r, whole - r, out + (from - offset), false)) ok = false;
    r = whole;
  }
  free(one);
  // The edits over what was read.
  size_t i = 0;
  // The insert position is the first edited page at or after the one holding offset, even when
  // that page has no edits.
  findPage(offset / pageSize, &i);
  for (; i < pages.getCount(); i++) {
    u64 start = pages[i].index * pageSize;
    if (start >= offset + n) break;
    u64 lo = start > offset ? start : offset;
    u64 end = start + pageBytes(pages[i].index);
    u64 hi = end < offset + n ? end : offset + n;
    if (hi > lo) memcpy(out + (lo - offset), pages[i].bytes + (lo - start), size_t(hi - lo));
  }
  return ok;
}

bool WindowedContent::editContent(u64 offset, const u8* in, u64 n) {
  if (n == 0) return true;
  if (offset >= size || n > size - offset || !support) return false;
  u64 firstPage = offset / pageSize, lastPage = (offset + n - 1) / pageSize;
  // Every page the edit touches is read first: an edit is taken whole or not at all.
  BasicArray<Page> fresh;
  // New pages stay in fresh until all are read, so a failed read frees them and leaves the
  // existing edits untouched.
  for (u64 p = firstPage; p <= lastPage; p++) {
    if (findPage(p, nullptr) != size_t(-1)) continue;
    Page page = {p, static_cast<u8*>(allocateMemory(pageSize)), 0};
    fresh.add(page);
    if (!readPage(p, page.bytes)) {
      for (size_t i = 0; i < fresh.getCount(); i++) free(fresh[i].bytes);
      return false;
    }
  }
  for (size_t i = 0; i < fresh.getCount(); i++) {
    size_t at = 0;
    // Searched again for each page, as every insertion moves the places behind it.
    findPage(fresh[i].index, &at);
    pages.insert(fresh[i], at);
  }
  for (u64 p = firstPage; p <= lastPage; p++) {
    Page& page = pages[findPage(p, nullptr)];
    u64 start = p * pageSize;
    u64 lo = start > offset ? start : offset;
    u64 end = start + pageBytes(p);
    u64 hi = end < offset + n ? end : offset + n;
    memcpy(page.bytes + (lo - start), in + (lo - offset), size_t(hi - lo));
    u64 sectors = pageSize / sectorSize;
    // The mask has 64 bits, so a page with more sectors is marked as a whole. Otherwise bytes 700
    // to 1699 of page 0, with sectors of 512, set bits 1 to 3.
    if (sectors > 64) {
      page.changed = ~u64(0);
    } else {
      for (u64 k = (lo - start) / sectorSize; k <= (hi - 1 - start) / sectorSize; k++)
        page.changed |= u64(1) << k;
    }
  }
  return true;
}

// Writes runs of edited sectors only: with bits 0, 1 and 3 set, one transfer takes sectors 0 and
// 1, another sector 3. A failed run does not stop the next.
bool WindowedContent::writePage(const Page& page) {
  u64 sectors = pageBytes(page.index) / sectorSize, first = page.index * pageSize / sectorSize;
  if (!support) return false;
  bool ok = true;
  for (u64 k = 0; k < sectors;) {
    bool edited = sectors > 64 || (page.changed >> k & 1);
    if (!edited) {
      k++;
      continue;
    }
    u64 e = k + 1;
    while (e < sectors && (sectors > 64 || (page.changed >> e & 1))) e++;
    if (!transfer(first + k, e - k, page.bytes + k * sectorSize, true)) ok = false;
    k = e;
  }
  return ok;
}

bool WindowedContent::writeEdits() {
  bool ok = true;
  for (size_t i = 0; i < pages.getCount();) {
    Page& page = pages[i];
    // A written page is freed and removed, and i stays, since the next page moves into its place.
    // A page that failed keeps its bytes and marks, so a later call tries it again.
    if (writePage(page)) {
      free(page.bytes);
      pages.remove(i);
    } else {
      ok = false;
      i++;
    }
  }
  return ok;
}
