// The hex view: layout, windows, editing keys, marked block, clipboard and search.
#include "views/binview.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "platform/clipboard.h"
#include "platform/deviceio.h"
#include "ui/console_port.h"

namespace {

const u32 kCtrlC = 3, kCtrlV = 22;
const u64 kUnit = 0x10000;  // windows start on these boundaries
// A paged window's block holds this many windows' bytes, for the window to slide in.
const u64 kWindowSlides = 4;

// A NUL written into a line text at a column; the byte it hid goes back when it leaves.
class Cut {
 public:
  // The constructor overwrites one character and the destructor restores it, so the text must be
  // writable and must outlive this object. Index at may be the text's own terminator, which is
  // then simply rewritten.
  Cut(char* t, u32 at) : text(t), at(at), saved(t[at]) { text[at] = 0; }
  ~Cut() { text[at] = saved; }

 private:
  char* text;
  u32 at;
  char saved;
};

// Zero counts as one digit. 0xFF gives 2 and 0x100 gives 3, one for each division by 16 until the
// value drops below 16.
u32 hexDigitCount(u64 v) {
  u32 n = 1;
  while (v >= 16) {
    v >>= 4;
    n++;
  }
  return n;
}

// Returns -1 for anything that is not a hexadecimal digit, which the key handler uses to tell an
// edit from a key it should leave alone.
int hexValue(u32 c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

}  // namespace

BinView::BinView(u64 n, const u8* data, u8 isEditable, const Rectangle* r, ObjetEcran* parent)
    : ViewText(1, r, nullptr) {
  construct(n, n, data, isEditable, r, parent);
}

BinView::BinView(u64 n, const u8* data, u32 command, u8 isEditable, const Rectangle* r,
                 ObjetEcran* parent)
    : ViewText(1, r, nullptr) {
  construct(n, n, data, isEditable, r, parent);
  // Set after construct, which assigns binFlags afresh and would wipe a flag set earlier.
  binFlags |= BINVIEW_ENTER_COMMAND;
  enterCommand = command;
}

BinView::BinView(u64 viewBytes, u64 n, const u8* data, u8 isEditable, const Rectangle* r,
                 ObjetEcran* parent)
    : ViewText(1, r, nullptr) {
  construct(viewBytes, n, data, isEditable, r, parent);
}

void BinView::construct(u64 viewBytes, u64 contentSize, const u8* data, u8 isEditable,
                        const Rectangle*, ObjetEcran* parent) {
  // Every pointer has to be null before buildBinView runs, because that frees windowAllocation and
  // changeMap, and setOffsetDigits tests lineBuffer to decide whether to allocate.
  size = contentSize;
  windowStart = 0;
  lineBuffer = nullptr;
  windowLength = 0;
  window = nullptr;
  windowBlock = nullptr;
  windowAllocation = nullptr;
  windowCapacity = 0;
  enterCommand = 0;
  shadowLine = 0;
  shadowColumn = 0;
  savedCursorX = savedCursorY = 0;
  binFlags = BINVIEW_MIRROR;
  offsetWidth = 0;
  savedCursorShape = 0;
  shadowChar = 0;
  editable = isEditable;
  viewBytes_ = viewBytes;
  changeMap = nullptr;
  changeUnits = 0;
  allChanged = 0;
  swapBlocked = 0;
  deactivations = 0;
  if (parent) setParent(parent);
  buildBinView(viewBytes, data);
}

BinView::~BinView() {
  // The allocation is freed rather than window, which may have been aligned or slid forward inside
  // it. Edits still pending in a paged window are not written here, since a virtual call from this
  // destructor no longer reaches the subclass.
  free(windowAllocation);
  free(changeMap);
  free(lineBuffer);
}

// ---------------------------------------------------------------- building

void BinView::setOffsetDigits(u32 width) {
  // The width is the column where the hex bytes begin. A line is the width, 48 columns of hex (16
  // bytes of three), 16 characters and a NUL, hence width + 65 bytes. A content size of 0x12345
  // has 5 digits, so the width is 7 and the buffer 72 bytes.
  if (!lineBuffer || width > offsetWidth) {
    free(lineBuffer);
    lineBuffer = static_cast<char*>(allocateMemory(u64(width) + 65));
  }
  offsetWidth = u8(width);
  memset(lineBuffer, ' ', u64(width) + 64);
  lineBuffer[width + 64] = 0;
}

void BinView::layoutLines(u64 viewBytes) {
  viewBytes_ = viewBytes;
  u64 lines = linesFor(viewBytes);
  u32 w = offsetWidth;
  // Only a view created with the automatic rectangle chooses its own size; its height is capped at
  // the window's.
  if (!rectDiffers(rect, kAutoSizeRect)) {
    setPreferredWidth(w + 65);
    u64 h = lines + 1 < windowHeight() ? lines + 1 : windowHeight();
    setPreferredHeight(u32(h));
  }
  relayout(lines, w + 64, false);
  // The offset column may have changed width, so the old cursor column could now fall outside the
  // hex bytes.
  cursorColumn = w;
}

void BinView::allocateChangeMap() {
  free(changeMap);
  // One bit stands for 16 bytes, over the whole content in memory or over one full window
  // otherwise. The memory flag and windowCapacity must therefore be settled first. A content of
  // 100 bytes needs 7 units, and the extra byte keeps the request above zero when there are none.
  u64 bytes = isInMemory() ? size : windowCapacity;
  changeUnits = (bytes + 15) / 16;
  changeMap = static_cast<u8*>(calloc(size_t((changeUnits + 7) / 8 + 1), 1));
  // Without a map every byte of a modified window counts as changed.
  allChanged = changeMap == nullptr;
}

// Chooses between a private copy of the whole content and a window that is paged in on demand.
// Null data, content at or above the memory limit and a refused allocation all lead to paging,
// where the subclass supplies the bytes.
void BinView::buildBinView(u64 viewBytes, const u8* data) {
  binFlags &= u16(~BINVIEW_IN_MEMORY);
  free(windowAllocation);
  window = windowBlock = windowAllocation = nullptr;
  windowLength = 0;
  windowCapacity = 0;
  windowStart = 0;
  if (size == 0) {
    // Empty content counts as being in memory with a null window, so no read is ever attempted for
    // it.
    binFlags |= BINVIEW_IN_MEMORY;
  } else if (viewBytes >= kBinViewMaxViewBytes) {
    if (viewBytes != size) unexpectedCall("void BinView::buildBinView(uint64_t, const uint8_t*)");
    viewBytes = kBinViewMaxViewBytes;
    size = kBinViewMaxViewBytes - 1;
  } else if (data && viewBytes > 0 && size < kBinViewMemoryLimit) {
    // The view's copy may be refused: the content is then read window by window.
    window = windowBlock = windowAllocation = static_cast<u8*>(malloc(size_t(size)));
    if (window) {
      memcpy(window, data, size_t(size));
      windowCapacity = u32(size);
      windowLength = size;
      binFlags |= BINVIEW_IN_MEMORY;
    }
  }
  if (!isInMemory()) {
    u32 cells = windowWidth() * windowHeight() * 4;
    u32 rounded = ((cells + 15) / 16) * 16;
    // The capacity is a multiple of 0x20000, twice the unit on which windows start. Aligning an
    // offset down loses at most 0xFFFF bytes, so more than 0x10000 bytes from that offset onward
    // still fit. An 80 by 25 screen gives 8000 cells, which round up to one step of 0x20000.
    windowCapacity = ((rounded + 0xFFFF) / 0x10000) * 0x20000;
    if (windowCapacity < 0x20000) windowCapacity = 0x20000;
  }
  allocateChangeMap();
  // Comes before layoutLines, which reads offsetWidth. The width adds a colon and a space to the
  // digits; 3 is the length of the text shown for empty content.
  setOffsetDigits(size == 0 ? 3 : 2 + hexDigitCount(size));
  layoutLines(viewBytes);
}

bool BinView::setContent(u64 newSize, const u8* data, bool force) {
  // Null data is accepted only together with a size of zero.
  if (!data && newSize > 0) return false;
  if (newSize != size || isInMemory()) {
    if (!isInMemory()) {
      if (!force) return false;
      u64 n = windowLength < newSize ? windowLength : newSize;
      if (window && n) memcpy(window, data, size_t(n));
      return true;
    }
    if (newSize != size) {
      // The limit also keeps the cast of newSize to the 32-bit windowCapacity lossless.
      if (newSize > 0x7FFFFFBFull) return false;
      // At least one byte is requested, because malloc(0) may return null and would look like a
      // failure. The old content is untouched until this succeeds.
      u8* copy = static_cast<u8*>(malloc(size_t(newSize ? newSize : 1)));
      if (!copy) return false;
      bool shown = isDisplayed();
      if (shown) undisplay();
      // The bytes are copied before the old block is freed, so data may point into that block.
      if (newSize) memcpy(copy, data, size_t(newSize));
      free(windowAllocation);
      window = windowBlock = windowAllocation = copy;
      size = newSize;
      windowCapacity = u32(newSize);
      windowLength = newSize;
      windowStart = 0;
      allocateChangeMap();
      setOffsetDigits(newSize == 0 ? 3 : 2 + hexDigitCount(newSize));
      // The marked block is given up because its line and column positions belong to the old
      // content.
      marking = 0;
      layoutLines(newSize);
      cursorLine = 0;
      moveCursorTo(0);
      if (shown) display();
      return true;
    }
  } else if (!force) {
    return false;
  }
  u64 n = windowLength < newSize ? windowLength : newSize;
  if (window && n) memcpy(window, data, size_t(n));
  if (isDisplayed()) redisplay();
  return true;
}

u8* BinView::contentBuffer(u64* length, bool force) {
  // Hands out the live window, not a copy: the caller must not free it, and loading or replacing
  // content can invalidate it. With force, a paged view returns just its loaded window, whose
  // first byte is at windowStart and not at offset 0.
  if ((isInMemory() || force) && window && windowLength) {
    if (length) *length = windowLength;
    return window;
  }
  if (length) *length = 0;
  return nullptr;
}

// ---------------------------------------------------------------- windows

bool BinView::windowHolds(u64 o, u64 n) const {
  if (isInMemory()) return o + n <= size && o < size;
  return windowLength > 0 && o >= windowStart && o + n <= windowStart + windowLength;
}

void BinView::ensureWindowFor(u64 o) {
  // The offset must not exceed size, or the subtraction wraps. A full line is asked for, or what
  // is left of the content at its end.
  u64 n = size - o < 16 ? size - o : 16;
  if (isInMemory() || windowHolds(o, n)) return;
  // The unit holding the first visible line is preferred, so that the rows on screen share one
  // window instead of swapping back and forth while they are drawn. The load can be refused, so
  // callers check windowHolds afterwards.
  u64 first = positionToOffset(verticalBar.position, offsetWidth) & ~(kUnit - 1);
  if (o >= first && o + 16 <= first + windowCapacity)
    loadContentWindow(first);
  else
    loadContentWindow(o);
}

void BinView::showTransferError(char* text) {
  if (!text) return;
  // Callers still have BINVIEW_TRANSFER set here, so deactivate and activate take their short
  // paths, which save and restore the cursor without drawing lines. The text is owned by this
  // method and released with free.
  bool active = isActive();
  if (active) deactivate();
  printError(text);
  if (active) activate(ACTIVATE_RESTORE);
  free(text);
}

void BinView::loadContentWindow(u64 offset) {
  // Drawing or an error message during a transfer can lead back here; the flag stops a second load
  // from moving the window while the first one fills it.
  if (binFlags & (BINVIEW_TRANSFER | BINVIEW_IN_MEMORY)) return;
  u64 start = offset & ~(kUnit - 1);
  if (start > size) start = size;
  if (windowLength && windowStart == start) return;
  // After a failed write the window stays put without another attempt, otherwise each line drawn
  // would repeat the error. The next key or mouse event, or a successful write, lifts the block.
  if (swapBlocked) return;
  if (!writeBackContentWindow(REASON_SWAP_OUT)) {
    // The edits stay in their window until they are written or given up.
    swapBlocked = 1;
    return;
  }
  binFlags &= u16(~BINVIEW_MODIFIED);
  u64 oldStart = windowStart, oldLength = windowLength;
  // Bytes are reused only when the new window starts inside the old one and further on. After a
  // failed read the old bytes are not the real content, so none are kept.
  bool reuse = window && oldLength && !(binFlags & BINVIEW_LOAD_FAILED) && start > oldStart &&
               start < oldStart + oldLength;
  windowStart = start;
  if (!windowBlock) {
    // The block is over-allocated by one alignment so that its start can be moved up to an aligned
    // address; windowAllocation keeps the pointer that free needs.
    u64 alignment = sectorBufferAlignment() < 64 ? 64 : sectorBufferAlignment();
    windowAllocation = static_cast<u8*>(allocateMemory(u64(windowCapacity) * kWindowSlides + alignment));
    uintptr_t misaligned = reinterpret_cast<uintptr_t>(windowAllocation) % alignment;
    window = windowBlock = windowAllocation + (misaligned ? alignment - misaligned : 0);
    allocateChangeMap();
  }
  if (changeMap) memset(changeMap, 0, size_t((changeUnits + 7) / 8 + 1));
  allChanged = changeMap == nullptr;
  u64 length = size - start < windowCapacity ? size - start : windowCapacity;
  // While the subclass reads, the length is zero, so windowHolds refuses bytes that are not there
  // yet.
  windowLength = 0;
  if (length == 0) {
    binFlags &= u16(~BINVIEW_LOAD_FAILED);
    return;
  }
  // The part the old window already holds is kept and only the rest is read: the window
  // moves over it in its block, and the kept part moves back to the block's start only when
  // the window would pass the block's end.
  u64 kept = 0;
  u8* at = windowBlock;
  if (reuse) {
    // With a capacity of 0x20000, going from start 0 to 0x10000 keeps 0x10000 bytes and reads the
    // other 0x10000. The window can slide this way six times, to position 0x60000 in the
    // 0x80000-byte block; the seventh step would pass the end, so the kept part is moved to the
    // front.
    kept = oldStart + oldLength - start;
    if (kept > length) kept = length;
    u8* from = window + (start - oldStart);
    if (u64(from - windowBlock) + windowCapacity <= u64(windowCapacity) * kWindowSlides)
      at = from;
    else
      memmove(windowBlock, from, size_t(kept));
  }
  window = at;
  binFlags |= BINVIEW_TRANSFER;
  char* error = nullptr;
  if (kept < length) {
    // The unread part is cleared first, so a short or failed read shows zeros rather than
    // leftovers of an earlier window.
    memset(window + kept, 0, size_t(length - kept));
    error = internalUpdateContent(window + kept, start + kept, size_t(length - kept));
  }
  // The length is set even after a failed read. The lines can then be drawn, and the early return
  // for an unchanged start prevents the same window from being read again for each of them.
  windowLength = length;
  if (error) {
    binFlags |= BINVIEW_LOAD_FAILED;
    showTransferError(error);
  } else {
    binFlags &= u16(~BINVIEW_LOAD_FAILED);
  }
  binFlags &= u16(~BINVIEW_TRANSFER);
}

bool BinView::writeBackContentWindow(T_WriteContentReason reason) {
  // True means the window may be replaced, not that something was written: an unmodified window,
  // one that failed to load and a transfer already under way all return true here.
  if (!(binFlags & BINVIEW_MODIFIED) || (binFlags & (BINVIEW_TRANSFER | BINVIEW_LOAD_FAILED)) ||
      !window || !windowLength)
    return true;
  if (reason == REASON_SWAP_OUT && isInMemory()) return true;
  binFlags |= BINVIEW_TRANSFER;
  // The whole window is passed, while the change map still holds its bits, so isRangeChanged can
  // tell the subclass which parts differ. The bits and the modified flag are cleared only on
  // success, which leaves a failed write ready for another try.
  char* error = internalWriteContentBack(window, windowStart, size_t(windowLength), reason);
  bool ok = error == nullptr;
  if (ok) {
    binFlags &= u16(~BINVIEW_MODIFIED);
    if (changeMap) memset(changeMap, 0, size_t((changeUnits + 7) / 8 + 1));
    allChanged = changeMap == nullptr;
    swapBlocked = 0;
  } else {
    showTransferError(error);
  }
  binFlags &= u16(~BINVIEW_TRANSFER);
  return ok;
}

bool BinView::isRangeChanged(u64 offset, u64 length) const {
  if (!(binFlags & BINVIEW_MODIFIED) || length == 0) return false;
  // Doubtful cases answer true: without a map, or for an offset before the window, the range is
  // reported as changed.
  if (!changeMap || allChanged) return true;
  u64 base = isInMemory() ? 0 : windowStart;
  if (offset < base) return true;
  // Both ends are widened to whole units. Offset 0x20 with length 0x11 in a window starting at 0
  // covers units 2 and 3, so a change in a neighbouring byte of the same unit also counts.
  u64 first = (offset - base) / 16, last = (offset - base + length - 1) / 16;
  for (u64 u = first; u <= last && u < changeUnits; u++)
    if (changeMap[u / 8] & (1u << (u % 8))) return true;
  return false;
}

void BinView::forgetChanges(u64 offset, u64 length) {
  if (!changeMap || length == 0) return;
  u64 base = isInMemory() ? 0 : windowStart;
  if (offset < base) return;
  u64 rel = offset - base, end = rel + length;
  // Here the range is narrowed to units lying wholly inside it, since a partly covered unit may
  // hold other changes. Offset 8 with length 40 clears units 1 and 2 but leaves unit 0.
  for (u64 u = (rel + 15) / 16; u < changeUnits && (u + 1) * 16 <= end; u++)
    changeMap[u / 8] &= u8(~(1u << (u % 8)));
}

void BinView::putByte(u64 offset, u8 value) {
  // The offset must lie in the loaded window; callers check windowHolds first. Writing the value
  // already there leaves the change bit as it was, but the window is still reported as modified.
  u64 base = isInMemory() ? 0 : windowStart;
  u64 rel = offset - base;
  if (window[rel] != value) {
    window[rel] = value;
    u64 u = rel / 16;
    if (changeMap && u < changeUnits) changeMap[u / 8] |= u8(1u << (u % 8));
  }
  setWindowModified();
}

// ---------------------------------------------------------------- lines

char* BinView::blankLine() {
  // Used for the row after the last byte when the size is a multiple of 16, which gives the cursor
  // a place at the end.
  memset(lineBuffer, ' ', offsetWidth);
  lineBuffer[offsetWidth] = 0;
  return lineBuffer;
}

char* BinView::formatBytesLine(u64 o, u64 address, u64 limit) {
  // The load can be refused or the window can be busy, so null is a normal result and the row is
  // then drawn blank. The returned text is the shared lineBuffer and lasts until the next line is
  // formatted.
  ensureWindowFor(o);
  if (!windowHolds(o, 1)) return nullptr;
  u64 base = isInMemory() ? 0 : windowStart;
  // Takes the smallest of the bytes left in the window, the caller's limit and 16. Bytes are read
  // at o but labelled with address, which may differ.
  u64 available = base + windowLength - o;
  if (available > limit) available = limit;
  if (available > 16) available = 16;
  u32 w = offsetWidth;
  formatHexDumpLine(w - 2, ':', 0, address, window + (o - base), available, 16, lineBuffer);
  // No disk byte reaches the terminal as a control (nor as the soft hyphen, which some
  // terminals draw zero cells wide).
  for (u64 i = 0; i < available; i++) {
    u8 c = u8(lineBuffer[w + 48 + i]);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD) lineBuffer[w + 48 + i] = '.';
  }
  return lineBuffer;
}

char* BinView::getLine(u64 line) {
  u64 o = line * 16;
  if (o < size) return formatBytesLine(o, o, 16);
  if (o == size) {
    if (size == 0) {
      memcpy(lineBuffer, "0: ", 4);
      return lineBuffer;
    }
    return blankLine();
  }
  return nullptr;
}

bool BinView::isDataLine(u64 line) { return line * 16 < size; }

// ---------------------------------------------------------------- positions

u64 BinView::positionToOffset(u64 line, u32 column) {
  u64 o = line * 16;
  u32 w = offsetWidth;
  if (column >= w && column < w + 48) o += (column - w) / 3;
  return o > size ? size : o;
}

void BinView::offsetToPosition(u64 offset, u64* line, u32* column) {
  if (offset > size) offset = size;
  *line = offset / 16;
  *column = offsetWidth + u32(offset % 16) * 3;
}

u64 BinView::cursorOffset() { return positionToOffset(cursorLine, cursorColumn); }

void BinView::moveCursorTo(u64 offset) {
  u64 l = 0;
  u32 c = 0;
  offsetToPosition(offset, &l, &c);
  setCursor(l, c, c);
  makeVisible(cursorLine, cursorColumn);
}

void BinView::setCursor(u64 line, u32 column, u32) {
  // The stored column stays in the hex part even when the user works in the characters;
  // BINVIEW_CHAR_COLUMN alone says which side is active. With an offset width of 7, a click on
  // column 58 is character cell 3 and is stored as column 16. While a block is being marked the
  // active side does not change.
  u32 w = offsetWidth;
  bool mouse = (binFlags & BINVIEW_MOUSE_EVENT) != 0;
  bool inChars = false;
  if (column >= w + 48) {
    inChars = column < w + 64;
    u32 cell = inChars ? column - w - 48 : 15;
    if (!marking && inChars) binFlags |= BINVIEW_CHAR_COLUMN;
    column = w + 3 * cell;
  } else if (column >= w) {
    if (mouse && !marking) binFlags &= u16(~BINVIEW_CHAR_COLUMN);
    if (binFlags & BINVIEW_CHAR_COLUMN)
      column = w + 3 * ((column - w) / 3);
    else if ((column - w) % 3 == 2)
      column--;
  } else {
    column = w;
    if (mouse && !marking) binFlags &= u16(~BINVIEW_CHAR_COLUMN);
  }
  if (contentLines == 0)
    line = 0;
  else if (line >= contentLines)
    line = contentLines - 1;
  // Anything past the last byte becomes the single end position, where typing is refused.
  if (positionToOffset(line, column) >= size) {
    offsetToPosition(size, &line, &column);
    if (mouse && inChars && !marking) binFlags |= BINVIEW_CHAR_COLUMN;
  }
  cursorLine = line;
  cursorColumn = column;
}

// ---------------------------------------------------------------- drawing

bool BinView::markedRange(u64* start, u64* end) {
  if (!marking) return false;
  u64 sl = 0, el = 0;
  u32 sc = 0, ec = 0;
  GetMarkedBlock(&sl, &sc, &el, &ec);
  // The block's end position is the last byte included, hence the added one: marking bytes 4 to 6
  // gives start 4 and end 7. A block holding only the end position is empty after the limit to
  // size and returns false.
  u64 s = positionToOffset(sl, sc), e = positionToOffset(el, ec) + 1;
  if (e > size) e = size;
  if (s >= e) return false;
  *start = s;
  *end = e;
  return true;
}

void BinView::drawSegment(char* text, u32 from, u32 to, u32 fg, u32 bg) {
  (void)from;
  // The segment's start comes from drawX, left there by the previous segment, so segments must be
  // drawn from left to right after drawX has been set to zero.
  tkColours(fg, bg);
  Cut cut(text, to);
  drawX = drawTextLine(text, drawX);
}

void BinView::drawLine(u64 line) {
  u64 V = verticalBar.position;
  u32 VW = viewWidth();
  if (line < V || line >= V + viewHeight()) return;
  Rectangle r = getScreenRect();
  u32 fg = colour(CR_TEXTVIEW_TEXT), bg = colour(CR_TEXTVIEW_BACK);
  u32 row = u32(r.top + (line - V));
  tkGoto(r.left, row);
  tkColours(fg, bg);
  char* t = getLine(line);
  drawX = 0;
  if (t) {
    u32 len = u32(strlen(t));
    u32 w = offsetWidth;
    // The background of each column: marked bytes in both columns, the mirror of the
    // cursor's byte in the character column.
    u8 roles[512];
    u32 n = len < sizeof roles ? len : u32(sizeof roles);
    // Role 0 is plain, 1 the highlight of the active side and 2 the weaker match on the other
    // side. Equal neighbours are later drawn as one segment.
    memset(roles, 0, n);
    bool inChars = (binFlags & BINVIEW_CHAR_COLUMN) != 0;
    if (isDataLine(line)) {
      u64 lineStart = positionToOffset(line, w);
      u64 ms = 0, me = 0;
      if (markedRange(&ms, &me)) {
        for (u32 i = 0; i < 16; i++) {
          u64 o = lineStart + i;
          if (o < ms || o >= me || positionToOffset(line, w + 3 * i) != o) continue;
          // The gap after each byte is coloured too, so a marked run looks continuous.
          for (u32 k = 0; k < 3 && w + 3 * i + k < n; k++)
            roles[w + 3 * i + k] = inChars ? 2 : 1;
          if (w + 48 + i < n) roles[w + 48 + i] = inChars ? 1 : 2;
        }
      } else if (line == cursorLine && (binFlags & BINVIEW_MIRROR) && isActive() &&
                 cursorColumn >= w) {
        u32 i = (cursorColumn - w) / 3;
        if (i < 16 && w + 48 + i < n) roles[w + 48 + i] = inChars ? 1 : 2;
      }
    }
    u32 from = 0;
    while (from < n) {
      u32 to = from;
      while (to < n && roles[to] == roles[from]) to++;
      u32 b = roles[from] == 0   ? bg
              : roles[from] == 1 ? colour(CR_TEXTVIEW_HIGHLIGHT)
                                 : colour(CR_TEXTVIEW_HIGHLIGHT2);
      drawSegment(t, from, to, fg, b);
      from = to;
    }
  }
  // Clears the rest of the row, or all of it when getLine returned null and drawX is still zero.
  if (drawX < VW) tkFillSpaces(r.left + drawX, row, VW - drawX, fg, bg);
}

void BinView::updateCursor() {
  if (isDisplayed() && isActive() && !marking) {
    // shadowLine and shadowColumn record where the mirror was last drawn. The old line is redrawn
    // to remove it before the new one is shown. While marking, afterMove redraws the affected
    // lines instead.
    if (shadowLine != cursorLine) {
      u64 old = shadowLine;
      shadowLine = cursorLine;
      shadowColumn = cursorColumn;
      drawLine(old);
      drawLine(cursorLine);
    } else if (shadowColumn != cursorColumn) {
      shadowColumn = cursorColumn;
      drawLine(cursorLine);
    }
  }
  ViewText::updateCursor();
}

// ---------------------------------------------------------------- activation

void BinView::activate(ActivationMode mode) {
  if (binFlags & BINVIEW_TRANSFER) {
    ScrollObject::activate(mode);
    // Deactivations during a transfer can nest, so only the activation that matches the first one
    // restores the active side, cursor position and shape.
    if (deactivations && --deactivations == 0) {
      binFlags = u16((binFlags & ~BINVIEW_CHAR_COLUMN) |
                  ((binFlags & BINVIEW_SAVED_CHAR_COLUMN) ? BINVIEW_CHAR_COLUMN : 0));
      binFlags &= u16(~BINVIEW_SAVED_CHAR_COLUMN);
      tkGoto(savedCursorX, savedCursorY);
      toolkitConsole.setCursorShape(savedCursorShape);
    }
    return;
  }
  // Focus arriving from behind starts in the character column, so a further Shift+Tab goes to the
  // hex digits before leaving the view.
  if (mode == ACTIVATE_LAST)
    binFlags |= BINVIEW_CHAR_COLUMN;
  else
    binFlags &= u16(~BINVIEW_CHAR_COLUMN);
  ViewText::activate(mode);
  if (isDisplayed()) {
    shadowLine = cursorLine;
    shadowColumn = cursorColumn;
    drawLine(cursorLine);
    ViewText::updateCursor();
  }
}

void BinView::deactivate() {
  if (binFlags & BINVIEW_TRANSFER) {
    // Only the first of nested calls saves the state; a later one would record the cursor already
    // hidden here.
    if (deactivations++ == 0) {
      if (binFlags & BINVIEW_CHAR_COLUMN) binFlags |= BINVIEW_SAVED_CHAR_COLUMN;
      savedCursorShape = toolkitConsole.cursorShape();
      toolkitConsole.whereXY(&savedCursorX, &savedCursorY);
      toolkitConsole.setCursorShape(0);
    }
    ScrollObject::deactivate();
    return;
  }
  ViewText::deactivate();
  if (isDisplayed()) drawLine(cursorLine);
}

// ---------------------------------------------------------------- keys

void BinView::afterMove(InputEvent& event, u64 line, u32 column, bool typed) {
  u64 old = cursorLine;
  // Must run while the event still holds its key and the cursor is at its old position. Typed
  // characters skip it, because Shift held for a capital letter would otherwise count as marking.
  if (!typed) updateMarkOnShift(event);
  event.setNone();
  setCursor(line, column, column);
  makeVisible(cursorLine, cursorColumn);
  if (typed || marking) {
    redrawLineRange(old, cursorLine);
    updateCursor();
  }
}

void BinView::handleMouse(InputEvent& event) {
  // Tells setCursor that the move comes from the mouse, which lets a click choose between the hex
  // and character sides. It is cleared again so that keys keep the current side.
  binFlags |= BINVIEW_MOUSE_EVENT;
  if (!marking) binFlags &= u16(~BINVIEW_CHAR_COLUMN);
  ViewText::handleMouse(event);
  binFlags &= u16(~BINVIEW_MOUSE_EVENT);
  updateCursor();
}

void BinView::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  if (event.kind == EVENT_KEY || event.kind == EVENT_MOUSE) swapBlocked = 0;
  if (event.kind != EVENT_KEY) {
    ViewText::handleEvent(event);
    return;
  }
  u32 k = event.key;
  u32 w = offsetWidth;
  u64 o = cursorOffset();
  bool inChars = (binFlags & BINVIEW_CHAR_COLUMN) != 0;
  bool shift = marking || event.isShift();
  u32 digit = cursorColumn >= w ? (cursorColumn - w) % 3 : 0;
  u64 line = cursorLine;
  u32 column = cursorColumn;
  if (k == kCtrlC || k == KC_CTRL_INSERT) {
    copySelection();
    event.setNone();
    return;
  }
  if (k == kCtrlV || (k == KC_INSERT && event.isShift())) {
    paste();
    event.setNone();
    return;
  }
  if (k == KC_TAB) {
    // A second Tab is left unhandled, so the event can move the focus on; Shift+Tab does the same
    // from the hex side.
    if (inChars) return;
    binFlags |= BINVIEW_CHAR_COLUMN;
    cursorColumn = w + 3 * ((cursorColumn - w) / 3);
    event.setNone();
    drawLine(cursorLine);
    ViewText::updateCursor();
    return;
  }
  if (k == KC_SHIFT_TAB) {
    if (!inChars) return;
    binFlags &= u16(~BINVIEW_CHAR_COLUMN);
    event.setNone();
    drawLine(cursorLine);
    ViewText::updateCursor();
    return;
  }
  if (k == KC_ENTER) {
    if (binFlags & BINVIEW_ENTER_COMMAND) event.setCommand(enterCommand);
    return;
  }
  if (k == KC_HOME) {
    afterMove(event, line, w, false);
    return;
  }
  if (k == KC_END) {
    // Goes to the last byte of the row or of the content: with 20 bytes and the cursor at 18, the
    // target 31 is reduced to 19. For empty content offsetToPosition brings it back to 0.
    u64 target = (o & ~u64(15)) + 15;
    if (!(target < size - 1 || size == 0)) target = size ? size - 1 : 0;
    if (size && target > size - 1) target = size - 1;
    offsetToPosition(target, &line, &column);
    afterMove(event, line, column, false);
    return;
  }
  if (k == KC_LEFT) {
    // In hex the cursor moves by single digits, so from the first digit of byte 5 it goes to the
    // second digit of byte 4. In the character column or while marking it moves by whole bytes.
    if (o == 0) {
      if (!inChars && digit == 1) {
        column = w;
      } else {
        event.setNone();
        return;
      }
    } else if (inChars || shift) {
      offsetToPosition(o - 1, &line, &column);
    } else if (digit == 1) {
      column--;
    } else {
      offsetToPosition(o - 1, &line, &column);
      column++;
    }
    afterMove(event, line, column, false);
    return;
  }
  if (k == KC_RIGHT) {
    if (o >= size) {
      event.setNone();
      return;
    }
    if (!inChars && !shift && digit == 0) {
      column++;
    } else {
      offsetToPosition(o + 1, &line, &column);
    }
    afterMove(event, line, column, false);
    return;
  }
  if (k >= 32 && k <= 255) {
    if (!editable || o >= size) return;
    int v = inChars ? 0 : hexValue(k);
    // A key that is no hex digit is left to others, except while a block is marked, when it is
    // swallowed.
    if (!inChars && v < 0) {
      if (marking) event.setNone();
      return;
    }
    clearMark();
    event.setNone();
    // The cursor's byte may lie outside the loaded window after scrolling, so the window is
    // brought in before old is read.
    loadContentWindow(o);
    if (!windowHolds(o, 1) || (binFlags & BINVIEW_LOAD_FAILED)) {
      // A window that could not be read is never changed.
      toolkitConsole.beep();
      return;
    }
    u64 base = isInMemory() ? 0 : windowStart;
    u8 old = window[o - base];
    if (inChars) {
      putByte(o, u8(k));
      offsetToPosition(o + 1, &line, &column);
    } else if (digit == 0) {
      // A digit replaces half a byte. Typing A then 5 over 3C gives AC with the cursor on the
      // second digit, then A5 with the cursor on the next byte.
      putByte(o, u8((v << 4) | (old & 0x0F)));
      column++;
    } else {
      putByte(o, u8((old & 0xF0) | v));
      offsetToPosition(o + 1, &line, &column);
    }
    afterMove(event, line, column, true);
    return;
  }
  ViewText::handleEvent(event);
}

// ---------------------------------------------------------------- ranges and clipboard

void BinView::writeBytes(u64 offset, u64 count, const u8* bytes, bool moveCursor) {
  if (!editable) return;
  bool shown = isDisplayed();
  // With the displayed flag off, the steps below do not draw; a single redisplay follows once the
  // flag is back.
  if (shown) ObjetEcran::flags &= u8(~OBJ_DISPLAYED);
  clearMark();
  // Bytes are overwritten, not inserted, and the sum is checked for wrapping. Writing 20 bytes at
  // offset 90 of 100 stores the first ten.
  u64 end = offset + count < offset || offset + count > size ? size : offset + count;
  u64 p = offset;
  while (p < end) {
    loadContentWindow(p);
    // Bytes written before a failure stay written, and the cursor goes to the first one that was
    // not.
    if (!windowHolds(p, 1) || (binFlags & BINVIEW_LOAD_FAILED)) break;
    u64 base = isInMemory() ? 0 : windowStart;
    u64 stop = base + windowLength < end ? base + windowLength : end;
    for (; p < stop; p++) putByte(p, bytes[p - offset]);
  }
  if (shown) ObjetEcran::flags |= OBJ_DISPLAYED;
  if (moveCursor) moveCursorTo(p);
  if (shown) redisplay();
}

u8* BinView::readRange(u64 start, u64 end, u64* length) {
  if (length) *length = 0;
  if (start > size) start = size;
  if (end > size) end = size;
  // An empty range and one as large as the memory limit both give null. Otherwise the caller frees
  // the result and must use the returned length, as a window that cannot be loaded cuts it short.
  if (end <= start || end - start >= kBinViewMemoryLimit) return nullptr;
  u8* out = static_cast<u8*>(malloc(size_t(end - start)));
  if (!out) return nullptr;
  u64 p = start;
  while (p < end) {
    loadContentWindow(p);
    if (!windowHolds(p, 1)) break;
    u64 base = isInMemory() ? 0 : windowStart;
    u64 stop = base + windowLength < end ? base + windowLength : end;
    memcpy(out + (p - start), window + (p - base), size_t(stop - p));
    p = stop;
  }
  if (p == start) {
    free(out);
    return nullptr;
  }
  if (length) *length = p - start;
  return out;
}

u8* BinView::selectedBytes(u64* length) {
  u64 s = 0, e = 0;
  if (length) *length = 0;
  if (!markedRange(&s, &e)) return nullptr;
  return readRange(s, e, length);
}

void BinView::copySelection() {
  u64 n = 0;
  u8* bytes = selectedBytes(&n);
  if (!bytes) return;
  ClipboardSetData(bytes, size_t(n));
  free(bytes);
}

void BinView::paste() {
  if (!ClipboardHasText()) {
    toolkitConsole.beep();
    return;
  }
  if (!editable) return;
  writeBytes(cursorOffset(), clipboardState.size, clipboardState.buffer, true);
}

// ---------------------------------------------------------------- search

bool BinView::search(const u8* pattern, u64 length, bool ignoreCase, bool fromStart,
                     bool skipCurrent, bool* cancelled) {
  u64 here = cursorOffset();
  u64 p = fromStart ? 0 : skipCurrent ? here + 1 : here;
  if (cancelled) *cancelled = false;
  bool wasModified = isWindowModified();
  u64 windowBefore = windowStart;
  bool found = false, stopped = false;
  u64 at = 0;
  // After a load, p lies less than 0x10000 past the window's start and the window is at least
  // 0x20000 long, so a pattern of this length fits unless the content ends first.
  if (pattern && length >= 1 && length <= 0x10000) {
    u8 filter = ignoreCase ? u8(toupper(pattern[0])) : pattern[0];
    u8 other = ignoreCase ? u8(tolower(pattern[0])) : filter;
    while (p < size && !found) {
      loadContentWindow(p);
      if (!windowHolds(p, 1)) break;
      u64 base = isInMemory() ? 0 : windowStart;
      u64 end = base + windowLength;
      if (p + length > end) {
        if (end >= size) break;
        p = end;
        continue;
      }
      u64 last = end - length;
      const u8* data = window;
      u64 q = p;
      while (q <= last) {
        // memchr finds candidates by first byte. When case is ignored and the letter has two
        // forms, both are looked for and the nearer hit is compared in full, so matches are found
        // in order.
        const u8* hit = static_cast<const u8*>(memchr(data + (q - base), filter, size_t(last - q + 1)));
        if (other != filter) {
          const u8* alt = static_cast<const u8*>(memchr(data + (q - base), other, size_t(last - q + 1)));
          if (alt && (!hit || alt < hit)) hit = alt;
        }
        if (!hit) break;
        q = u64(hit - data) + base;
        bool equal = ignoreCase ? compareMemoryNoCase(hit, pattern, size_t(length)) == 0
                                : memcmp(hit, pattern, size_t(length)) == 0;
        if (equal) {
          found = true;
          at = q;
          break;
        }
        q++;
      }
      if (found) break;
      // Continues at the first start not yet tested. With the window ending at 0x20000 and a
      // length of 4 that is 0x1FFFD; the next window starts at 0x10000, so a match across the old
      // end is found.
      p = last + 1;
      if (cancelled) {
        // Escape is checked once per searched window, and other waiting events are consumed here.
        // Without a cancelled pointer the search cannot be interrupted.
        InputEvent e;
        e.reset();
        while (toolkitConsole.poll(e)) {
          if (e.kind == EVENT_KEY && e.key == KC_ESC) {
            *cancelled = true;
            break;
          }
          e.reset();
        }
        if (*cancelled) {
          stopped = true;
          break;
        }
      }
    }
  }
  if (found) {
    moveCursorTo(at);
  } else {
    toolkitConsole.beep();
    // After Escape the cursor shows how far the search came; after a plain miss it returns to
    // where it was.
    moveCursorTo(stopped ? (p < size ? p : size) : here);
  }
  // Moving through other windows can write pending edits back and so change the modified state,
  // even if the view ends on the window it started with.
  if (isDisplayed() && wasModified != isWindowModified() && windowBefore == windowStart)
    redisplay();
  return found;
}

// ---------------------------------------------------------------- the subclass's part

char* BinView::internalUpdateContent(uint8_t*, uint64_t, size_t) {
  // Reached only for paged content, whose subclass must override this, including small content
  // whose copy was refused. The override fills the buffer and returns null, or an error text
  // allocated with malloc that showTransferError frees.
  unexpectedCall("virtual char* BinView::internalUpdateContent(uint8_t*, uint64_t, size_t)");
}

char* BinView::internalWriteContentBack(const uint8_t*, uint64_t, size_t, T_WriteContentReason) {
  // A subclass that lets a paged view be edited must override this, as leaving a modified window
  // calls it. The result follows the same rule: null for success, otherwise a malloc-allocated
  // text.
  unexpectedCall(
      "virtual char* BinView::internalWriteContentBack(const uint8_t*, uint64_t, size_t, "
      "BinView::T_WriteContentReason)");
}
