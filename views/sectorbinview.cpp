// The sector hex view: block layout with header lines, and the transfers of its windows.
#include "views/sectorbinview.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "support/blocklist.h"
#include "support/support_bloc.h"

namespace {

// The engine describes every unreadable sector; the view only needs the overall result.
void ignoreReport(const char*) {}

// Digits needed to write v in hexadecimal, at least one: 0 and 15 give 1, 16 gives 2, 512 (200 in
// hexadecimal) gives 3.
u32 hexDigitCount(u64 v) {
  u32 n = 1;
  while (v >= 16) {
    v >>= 4;
    n++;
  }
  return n;
}

// A null chain or list counts as no block, which lets the constructors compute the sizes for
// BinView before their bodies run.
u64 chainCount(const BasicArray<u64>* chain) { return chain ? chain->getCount() : 0; }
u64 listCount(const BlockList* list) { return list ? list->getTotalBlocks() : 0; }

// Sector counts are 64-bit here but a transfer call takes 32 bits, so longer pieces are split.
const u32 kMaxSectorsPerCall = 0x80000000u;

}  // namespace

// L is the number of lines of a block: its bytes by 16, rounded up, plus the header. For 512 bytes
// that is 32 + 1 = 33 lines, or 528 line bytes, and the limit is divided by that. A block size of
// 0 still gives L = 1, so there is no division by zero.
u64 SectorBinView::shownBlocks(u64 count, u32 bs) {
  u64 L = (u64(bs) + 15) / 16 + 1;
  u64 limit = kSectorViewMaxBytes / (L * 16);
  return count < limit ? count : limit;
}

u64 SectorBinView::contentSize(u64 count, u32 bs) { return shownBlocks(count, bs) * bs; }

// Counts 16 bytes a line, headers included, where contentSize counts the data alone: 10 blocks of
// 512 bytes give 5280 here and 5120 there.
u64 SectorBinView::viewSize(u64 count, u32 bs) {
  return shownBlocks(count, bs) * ((u64(bs) + 15) / 16 + 1) * 16;
}

SectorBinView::SectorBinView(Support_Bloc* s, const u8* buffer, u64 fsa, u64 fba, u64 first,
                             u64 count, u32 bs, const char* name, u8 isEditable, u8 ro,
                             const Rectangle* r, ObjetEcran* parent)
    : BinView(viewSize(count, bs), contentSize(count, bs), buffer, isEditable, r, parent),
      firstBlock(first), blockCount(count), chain(nullptr), runList(nullptr) {
  init(s, fsa, fba, bs, name, ro);
}

SectorBinView::SectorBinView(Support_Bloc* s, const u8* buffer, u64 fsa, u64 fba,
                             const BlockList* list, u32 bs, const char* name, u8 isEditable,
                             u8 ro, const Rectangle* r, ObjetEcran* parent)
    : BinView(viewSize(listCount(list), bs), contentSize(listCount(list), bs), buffer,
              isEditable, r, parent),
      firstBlock(0), blockCount(listCount(list)), chain(nullptr),
      runList(list ? new BlockList(*list) : nullptr) {
  init(s, fsa, fba, bs, name, ro);
}

SectorBinView::SectorBinView(Support_Bloc* s, const u8* buffer, u64 fsa, u64 fba,
                             const BasicArray<u64>* c, u32 bs, const char* name, u8 isEditable,
                             u8 ro, const Rectangle* r, ObjetEcran* parent)
    : BinView(viewSize(chainCount(c), bs), contentSize(chainCount(c), bs), buffer, isEditable, r,
              parent),
      firstBlock(0), blockCount(chainCount(c)), chain(nullptr), runList(nullptr) {
  // Allocated even when c is null: a non-null chain is what marks the chain form in getLine, so an
  // empty chain is not taken for a contiguous range.
  chain = new BasicArray<u64>();
  for (size_t i = 0; c && i < c->getCount(); i++) chain->add((*c)[i]);
  init(s, fsa, fba, bs, name, ro);
}

// Common end of the constructors. The label must be null and the sizes set before buildTitle,
// which frees the former label and lays out the lines.
void SectorBinView::init(Support_Bloc* s, u64 fsa, u64 fba, u32 bs, const char* name, u8 ro) {
  firstSectorOfArea = fsa;
  firstBlockOfArea = fba;
  support = s;
  label = nullptr;
  blockSize = bs;
  sectorSize = s ? s->getSectorSize() : 0;
  showSectorNumbers = 0;
  readOnly = ro;
  // Clips the count in the same way as the sizes already given to BinView, so that lines, offsets
  // and transfers agree.
  blockCount = shownBlocks(blockCount, bs);
  buildTitle(name);
}

SectorBinView::~SectorBinView() {
  free(label);
  delete chain;
  delete runList;
}

void SectorBinView::buildTitle(const char* name) {
  // The window must hold at least two blocks. The capacity becomes 0x20000 for every started
  // 0x10000 bytes of block: a block of 0x18000 bytes starts two, giving 0x40000. The old window is
  // dropped and the change map allocated again for the new capacity.
  if (!isInMemory() && u64(windowCapacity) < 2 * u64(blockSize)) {
    u64 rounded = ((u64(blockSize) + 15) / 16) * 16;
    windowCapacity = u32(((rounded + 0xFFFF) / 0x10000) * 0x20000);
    free(windowAllocation);
    window = windowBlock = windowAllocation = nullptr;
    windowLength = 0;
    allocateChangeMap();
  }
  free(label);
  label = checkedStrdup(name ? name : "Sector");
  // With the name "Sector", or none, the block number is not followed by a separate sector number.
  showSectorNumbers = name && strcmp(name, "Sector") != 0;
  // Two columns more than the digits of the block size: 5 for 512 bytes.
  u32 w = blockSize == 0 ? 3 : 2 + hexDigitCount(blockSize);
  setOffsetDigits(w);
  size_t length = strlen(label);
  // A line has w + 64 characters, and the header needs room for its numbers beside the label. With
  // w = 5, a label over 45 characters is cut to 45, one of 15 to 45 loses the sector number, and
  // one up to 14 can have both numbers.
  if (u64(w) + 64 < length + 24) {
    label[w + 40] = 0;
    showSectorNumbers = 0;
  } else if (length + 55 > u64(w) + 64) {
    showSectorNumbers = 0;
  }
  layoutLines(viewSize(blockCount, blockSize));
  cursorLine = size ? 1 : 0;
  cursorColumn = w;
}

// ---------------------------------------------------------------- lines and positions

bool SectorBinView::isDataLine(u64 line) {
  return !isHeaderLine(line) && line < blockCount * linesPerBlock();
}

char* SectorBinView::getLine(u64 line) {
  u64 L = linesPerBlock(), b = line / L, k = line % L;
  u32 w = offsetWidth;
  if (b >= blockCount) return line == blockCount * L ? blankLine() : nullptr;
  if (k > 0) {
    u64 within = (k - 1) * 16;
    if (within >= blockSize) return blankLine();
    u64 o = b * blockSize + within;
    char* text = formatBytesLine(o, within, blockSize - within);
    // A sector that could not be read shows no bytes, unless the user typed some there.
    if (text && sectorSize && unreadSectors.getCount() && isUnreadSector(o / sectorSize) &&
        !isRangeChanged(o, 16)) {
      // The last line of a block may hold fewer than 16 bytes; just those are masked, in both the
      // hexadecimal columns and the text columns that start 48 further.
      u64 n = blockSize - within < 16 ? blockSize - within : 16;
      for (u64 i = 0; i < n; i++) {
        text[w + 3 * i] = text[w + 3 * i + 1] = '?';
        text[w + 48 + i] = '?';
      }
    }
    return text;
  }
  // The w + 64 characters of a line and the terminating zero.
  u32 room = w + 65;
  u64 n = 0;
  bool known = true;
  const char* special = nullptr;
  if (chain) {
    n = (*chain)[size_t(b)];
  } else if (runList) {
    bool hole = false, initialised = false;
    u32 got = runList->getRunAt(b, 1, &n, &hole, &initialised);
    if (got == 0)
      special = "out of range";
    else if (hole)
      special = "sparse";
  } else {
    n = firstBlock + b;
  }
  if (special) {
    formatText(lineBuffer, room, "%s %s", label, special);
  } else if (showSectorNumbers && n >= firstBlockOfArea && sectorSize && blockSize >= sectorSize) {
    // Counts from the start of the area: with first sector 2048, first block 2, blocks of 4096
    // bytes and sectors of 512, block 5 starts at sector 2048 + 3 x 8 = 2072.
    u64 sector = firstSectorOfArea + (n - firstBlockOfArea) * (blockSize / sectorSize);
    formatText(lineBuffer, room, "%s " PRINT_U64 "/Sector " PRINT_U64 ":", label, n, sector);
  } else {
    (void)known;
    formatText(lineBuffer, room, "%s " PRINT_U64 ":", label, n);
  }
  size_t len = strlen(lineBuffer);
  memset(lineBuffer + len, ' ', w + 64 - len);
  lineBuffer[w + 64] = 0;
  return lineBuffer;
}

u64 SectorBinView::positionToOffset(u64 line, u32 column) {
  u64 L = linesPerBlock(), b = line / L, k = line % L;
  u32 w = offsetWidth;
  u64 o = b * blockSize + (k ? (k - 1) * 16 : 0);
  if (column >= w && column < w + 48) o += (column - w) / 3;
  return o > size ? size : o;
}

void SectorBinView::offsetToPosition(u64 offset, u64* line, u32* column) {
  if (offset > size) offset = size;
  u64 L = linesPerBlock();
  // The end of the content is placed on the blank line after the last block. The test on blockSize
  // also protects the divisions below.
  if (offset == size || blockSize == 0) {
    *line = blockCount * L;
    *column = offsetWidth;
    return;
  }
  u64 b = offset / blockSize, within = offset % blockSize;
  *line = b * L + 1 + within / 16;
  *column = offsetWidth + u32(within % 16) * 3;
}

void SectorBinView::setCursor(u64 line, u32 column, u32 pointerColumn) {
  if (line != cursorLine && isHeaderLine(line)) {
    if (line < cursorLine && line != 0)
      line--;
    else if (line + 1 < contentLines)
      line++;
  }
  BinView::setCursor(line, column, pointerColumn);
}

// ---------------------------------------------------------------- transfers

bool SectorBinView::pieceAt(u64 r, u64* sector, u64* count, bool* hole, bool* initialised) {
  BlockLayout layout = {firstSectorOfArea, firstBlockOfArea, firstBlock, blockCount, chain, runList,
                        blockSize, sectorSize};
  return blockPieceAt(layout, r, sector, count, hole, initialised);
}

// Null when the transfer may go on, otherwise a heap text. The zero tests come first because the
// remainders divide by sectorSize.
char* SectorBinView::transferError(const char* signature, uint64_t offset, size_t length) {
  if (!support || sectorSize == 0 || blockSize < sectorSize || blockSize % sectorSize ||
      offset % sectorSize || length % sectorSize)
    return formatHeapText("Invalid call to\n\"%s\"\nfunction.", signature);
  return nullptr;
}

// sector is the number on the support, r the same sector counted from the start of the view;
// unreadSectors holds the latter. The result stays false once the grouped read failed, even if
// every single read then succeeds.
bool SectorBinView::readNoting(u64 sector, u32 c, u8* out, u64 r) {
  if (support->readSectors(sector, c, out, ignoreReport)) return true;
  if (c == 1) {
    unreadSectors.add(r);
    return false;
  }
  // The engine has zero-filled what it could not read without saying where: each sector
  // is asked again on its own.
  for (u32 i = 0; i < c; i++)
    if (!support->readSectors(sector + i, 1, out + u64(i) * sectorSize, ignoreReport))
      unreadSectors.add(r + i);
  return false;
}

void SectorBinView::forgetUnread(u64 r, u64 n) {
  // Runs backwards so that a removal does not shift the entries still to be checked. Comparing the
  // difference with n avoids an overflow of r + n.
  for (size_t i = unreadSectors.getCount(); i-- > 0;)
    if (unreadSectors[i] >= r && unreadSectors[i] - r < n) unreadSectors.remove(i);
}

bool SectorBinView::isUnreadSector(u64 r) const {
  for (size_t i = 0; i < unreadSectors.getCount(); i++)
    if (unreadSectors[i] == r) return true;
  return false;
}

char* SectorBinView::internalUpdateContent(uint8_t* buffer, uint64_t offset, size_t length) {
  char* invalid =
      transferError("virtual char* SectorBinView::internalUpdateContent(uint8_t*, uint64_t, size_t)",
                    offset, length);
  if (invalid) return invalid;
  u64 spb = blockSize / sectorSize;
  u64 r = offset / sectorSize, n = length / sectorSize, total = spb * blockCount;
  if (r >= total || n == 0) return nullptr;
  if (n > total - r) n = total - r;
  // The sectors are about to be read again, so their earlier failures no longer count; readNoting
  // records the new ones.
  forgetUnread(r, n);
  // The first error is kept and returned at the end, while the remaining pieces are still read, so
  // the window is filled as far as possible.
  char* firstError = nullptr;
  u64 done = 0;
  while (done < n) {
    u64 sector = 0, count = 0;
    bool hole = false, initialised = true;
    if (!pieceAt(r + done, &sector, &count, &hole, &initialised) || count == 0) {
      // No piece is left: the rest of the buffer is zeroed rather than left with old bytes.
      memset(buffer + done * sectorSize, 0, size_t((n - done) * sectorSize));
      if (firstError) return firstError;
      return formatHeapText("Out of range sector (relative sector " PRINT_U64 ").", r + done);
    }
    if (count > n - done) count = n - done;
    u8* out = buffer + done * sectorSize;
    // Holes and never-written runs are shown as zeros without asking the support.
    if (hole || !initialised) {
      memset(out, 0, size_t(count * sectorSize));
    } else {
      for (u64 k = 0; k < count;) {
        u32 c = count - k > kMaxSectorsPerCall ? kMaxSectorsPerCall : u32(count - k);
        if (!readNoting(sector + k, c, out + k * sectorSize, r + done + k) && !firstError)
          firstError = formatHeapText("Error reading sectors (%u sectors from " PRINT_U64 ").", c,
                                      sector + k);
        k += c;
      }
    }
    done += count;
  }
  return firstError;
}

char* SectorBinView::internalWriteContentBack(const uint8_t* buffer, uint64_t offset,
                                              size_t length, T_WriteContentReason reason) {
  // Null means that there is no error to show, not that something was written: a read-only view
  // and a refused question also end with it.
  if (readOnly) return nullptr;
  // An explicit save is not questioned. For the other reasons, a missing user interface counts as
  // a refusal.
  if (reason != REASON_SAVE &&
      !(userInterface &&
        userInterface->askQuestion("Information",
                                   "Content was modified and will be swapped out from memory.\n"
                                   "Do you want to write changes (they will be lost else)?",
                                   nullptr, true)))
    return nullptr;
  char* invalid = transferError(
      "virtual char* SectorBinView::internalWriteContentBack(const uint8_t*, uint64_t, size_t, "
      "BinView::T_WriteContentReason)",
      offset, length);
  if (invalid) return invalid;
  u64 spb = blockSize / sectorSize;
  u64 r = offset / sectorSize, n = length / sectorSize, total = spb * blockCount;
  if (r >= total || n == 0) return nullptr;
  if (n > total - r) n = total - r;
  char* firstError = nullptr;
  u64 done = 0;
  while (done < n) {
    u64 sector = 0, count = 0;
    bool hole = false, initialised = true;
    if (!pieceAt(r + done, &sector, &count, &hole, &initialised) || count == 0) {
      if (firstError) return firstError;
      return formatHeapText("Out of range sector (relative sector " PRINT_U64 ").", r + done);
    }
    if (count > n - done) count = n - done;
    const u8* in = buffer + done * sectorSize;
    u64 pieceOffset = offset + done * sectorSize;
    // A hole has no sector to write to, so zeros are accepted and anything else is an error,
    // though the following pieces are still written. A never-written run is not treated apart
    // here: its changed sectors are written.
    if (hole) {
      bool zero = true;
      for (u64 i = 0; i < count * sectorSize && zero; i++) zero = in[i] == 0;
      if (!zero && !firstError)
        firstError = formatHeapText("Not 0 content for sparse sectors (%u sectors from " PRINT_U64
                                    ").",
                                    u32(count), r + done);
      done += count;
      continue;
    }
    // Only the sectors whose bytes changed since they were read are written.
    for (u64 k = 0; k < count;) {
      if (!isRangeChanged(pieceOffset + k * sectorSize, sectorSize)) {
        k++;
        continue;
      }
      // Neighbouring changed sectors are grouped into one call: with 3, 4 and 6 changed, 3 and 4
      // go together and 6 follows alone.
      u64 e = k + 1;
      while (e < count && e - k < kMaxSectorsPerCall &&
             isRangeChanged(pieceOffset + e * sectorSize, sectorSize))
        e++;
      u32 c = u32(e - k);
      if (support->writeSectors(sector + k, c, in + k * sectorSize, ignoreReport)) {
        markWritten();
        // Forgotten only after a successful write, so sectors that failed remain marked as changed
        // for a later attempt.
        forgetChanges(pieceOffset + k * sectorSize, u64(c) * sectorSize);
      } else if (!firstError) {
        firstError = formatHeapText("Error writing sectors (%u sectors from " PRINT_U64 ").", c,
                                    sector + k);
      }
      k = e;
    }
    done += count;
  }
  return firstError;
}
