// The hex dump of a structure field.
#include "structviews/hexfield.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "views/content_source.h"

namespace {

// Gives the value of a hexadecimal digit key in either case, so 'c' and 'C' both give 12. Other
// keys give -1, because 0 is itself a digit's value.
int hexDigit(u32 key) {
  if (key >= '0' && key <= '9') return int(key - '0');
  if (key >= 'a' && key <= 'f') return int(key - 'a' + 10);
  if (key >= 'A' && key <= 'F') return int(key - 'A' + 10);
  return -1;
}

}  // namespace

// Copies the bytes, so later edits leave src alone. With n zero, bytes stays null and src is not
// read. relayoutLines comes last because it needs size and minLines.
HexFieldView::HexFieldView(const u8* src, u64 n, bool isEditable, u32 command, u32 lines,
                           MemPool* pool)
    : ViewText(0, &kAutoSizeRect, nullptr), bytes(nullptr), size(0), enterCommand(command),
      editable(isEditable), modified(false), minLines(lines), source(nullptr), sourceBase(0),
      window(nullptr), windowStart(0), windowLength(0), windowUnread(false) {
  if (n) {
    bytes = new (pool) u8[n];
    memcpy(bytes, src, size_t(n));
    size = n;
  }
  setMargins(0, 1, 0, 1);
  verticalBarPolicy = BAR_WHEN_NEEDED;
  horizontalBarPolicy = BAR_NEVER;
  hPolicy = 0;
  relayoutLines();
}

// Reads nothing from the source yet: the window is allocated and filled at the first call of
// bytesFrom.
HexFieldView::HexFieldView(ContentSource* from, u64 base, u64 n, bool isEditable, u32 command,
                           u32 lines)
    : ViewText(0, &kAutoSizeRect, nullptr), bytes(nullptr), size(n), enterCommand(command),
      editable(isEditable), modified(false), minLines(lines), source(from), sourceBase(base),
      window(nullptr), windowStart(0), windowLength(0), windowUnread(false) {
  setMargins(0, 1, 0, 1);
  verticalBarPolicy = BAR_WHEN_NEEDED;
  horizontalBarPolicy = BAR_NEVER;
  hPolicy = 0;
  relayoutLines();
}

// A field holds at most one of the two blocks, bytes without a source or window with one; the
// other is null, which both calls accept.
HexFieldView::~HexFieldView() {
  delete[] bytes;
  free(window);
}

const u8* HexFieldView::bytesFrom(u64 first) {
  if (first >= size) return nullptr;
  if (!source) return bytes + first;
  if (!window || first < windowStart || first - windowStart >= windowLength) {
    if (!window) {
      window = static_cast<u8*>(allocateMemory(kWindowBytes));
      noteBlockKeptBy(this, window);
    }
    // Windows start at multiples of kWindowBytes, itself a multiple of 16, so a line never
    // straddles two of them. With size 0x18000, first 0x12345 gives windowStart 0x10000 and
    // windowLength 0x8000, and the result points 0x2345 bytes into the window.
    windowStart = first - first % kWindowBytes;
    windowLength = size - windowStart < kWindowBytes ? size - windowStart : kWindowBytes;
    // A failed read is remembered with the window, so it is not tried again until another window
    // has been loaded.
    windowUnread = !source->readContent(sourceBase + windowStart, window, windowLength);
  }
  return window + (first - windowStart);
}

u8 HexFieldView::byteAt(u64 index) {
  const u8* p = bytesFrom(index);
  return p ? *p : 0;
}

bool HexFieldView::setByte(u64 at, u8 value) {
  if (!source) {
    bytes[at] = value;
    return true;
  }
  // bytesFrom has to run before windowUnread is tested, as it may load another window and change
  // the flag.
  u8* p = const_cast<u8*>(bytesFrom(at));
  // Bytes that could not be read are never edited: what is written back is what was read.
  if (!p || windowUnread || !source->editContent(sourceBase + at, &value, 1)) return false;
  *p = value;
  return true;
}

void HexFieldView::relayoutLines() {
  // Rounds up, so 20 bytes take 2 lines. The height stops at 8 lines unless minLines asks for
  // more, and an empty field still gets one.
  u64 lines = (size + kBytesPerLine - 1) / kBytesPerLine;
  u64 shown = lines < 8 ? lines : 8;
  if (shown < minLines) shown = minLines;
  if (shown == 0) shown = 1;
  setMinWidth(kLineColumns + 1);
  setPreferredWidth(kLineColumns + 1);
  setMaxWidth(kLineColumns + 1);
  setMinHeight(u32(shown));
  setPreferredHeight(u32(shown));
  setMaxHeight(u32(shown));
  relayout(lines, kLineColumns, isDisplayed());
}

// The result lies in lineBuffer and holds until the next call, which overwrites it.
char* HexFieldView::getLine(u64 lineIndex) {
  u64 first = lineIndex * kBytesPerLine;
  if (first >= size) return nullptr;
  u64 n = size - first < kBytesPerLine ? size - first : kBytesPerLine;
  const u8* from = bytesFrom(first);
  // A window that could not be read shows no bytes for it.
  bool unread = source && windowUnread;
  char* p = lineBuffer;
  for (u64 i = 0; i < kBytesPerLine; i++) {
    if (i < n && !unread)
      formatText(p, 4, "%02X ", from[i]);
    else
      memcpy(p, i < n ? "?? " : "   ", 4);
    // Each step above writes three characters and a zero; advancing by three lets the next one
    // cover that zero. Missing bytes are padded with blanks, so the characters of a short last
    // line still start at column 49.
    p += 3;
  }
  *p++ = ' ';
  for (u64 i = 0; i < n; i++) {
    u8 c = from[i];
    *p++ = unread ? '?' : (c >= 32 && c < 127) ? char(c) : '.';
  }
  *p = 0;
  return lineBuffer;
}

u32 HexFieldView::getBackgroundColour() { return colour(CR_TEXTVIEW_BACK); }

u64 HexFieldView::cursorOffset() {
  if (size == 0) return 0;
  u32 col = cursorColumn;
  u64 inLine;
  if (col < kBytesPerLine * 3)
    inLine = col / 3;
  else if (col > kBytesPerLine * 3)
    inLine = col - kBytesPerLine * 3 - 1;
  else
    inLine = kBytesPerLine - 1;
  if (inLine >= kBytesPerLine) inLine = kBytesPerLine - 1;
  u64 at = cursorLine * kBytesPerLine + inLine;
  return at < size ? at : size - 1;
}

void HexFieldView::setCursorByte(u64 index) {
  if (size == 0) return;
  if (index >= size) index = size - 1;
  setCursor(index / kBytesPerLine, u32((index % kBytesPerLine) * 3), 0);
  // Also before the first display: a window opened at a byte shows that byte's line.
  makeVisible(cursorLine, cursorColumn);
}

void HexFieldView::activate(ActivationMode mode) {
  ViewText::activate(mode);
  updateCursor();
}

void HexFieldView::deactivate() {
  ViewText::deactivate();
}

bool HexFieldView::resize(u64 n) {
  // An unchanged size succeeds even for a windowed field and leaves cursor and modified alone.
  if (n == size) return true;
  // A windowed field keeps the size of its content.
  if (source || n > 0x7FFFFFBFull) return false;
  u8* fresh = n ? (u8*)allocateMemory(n) : nullptr;
  u64 keep = n < size ? n : size;
  if (keep) memcpy(fresh, bytes, size_t(keep));
  if (n > keep) memset(fresh + keep, 0, size_t(n - keep));
  delete[] bytes;
  bytes = fresh;
  noteBlockKeptBy(this, bytes);
  size = n;
  if (editable) modified = true;
  // The old cursor line may no longer exist in a shorter field, so the cursor goes back to the
  // start before the new layout.
  cursorLine = 0;
  cursorColumn = 0;
  relayoutLines();
  if (isDisplayed()) redisplay();
  return true;
}

// Bytes past the end of the field are dropped, and modified is left as it was.
void HexFieldView::writeBytes(u64 at, const u8* src, u64 n) {
  if (at >= size) return;
  if (n > size - at) n = size - at;
  if (source) {
    // The source takes the edit first; if it refuses, the window keeps what it showed.
    if (!source->editContent(sourceBase + at, src, n)) return;
    // The window shows them too.
    if (window && at < windowStart + windowLength && at + n > windowStart) {
      // Only the overlap with the window is copied. For a window at 0x10000, 4 bytes written at
      // 0xFFFE give from 0x10000 and to 0x10002, so the last two bytes of src land at the window's
      // start.
      u64 from = at > windowStart ? at : windowStart;
      u64 to = at + n < windowStart + windowLength ? at + n : windowStart + windowLength;
      memcpy(window + (from - windowStart), src + (from - at), size_t(to - from));
    }
  } else {
    memcpy(bytes + at, src, size_t(n));
  }
  if (isDisplayed()) redrawLineRange(at / kBytesPerLine, (at + n) / kBytesPerLine);
}

// A double click does what Enter does, on the byte its first click put the cursor on.
bool HexFieldView::doubleClickCommand(InputEvent& event) {
  if (!enterCommand) return false;
  event.setCommand(enterCommand);
  return true;
}

void HexFieldView::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  if (event.kind == EVENT_KEY) {
    u32 k = event.key;
    if (k == KC_ENTER && enterCommand) {
      event.setCommand(enterCommand);
      return;
    }
    int d = hexDigit(k);
    // Digits edit only among the pairs; over the characters they go on to ViewText like other
    // keys.
    if (d >= 0 && editable && size && cursorColumn < kBytesPerLine * 3) {
      u64 at = cursorOffset();
      bool high = cursorColumn % 3 == 0;
      u8 b = byteAt(at);
      // Typing A then 5 on 3C gives AC, then A5. The blank after a pair counts as its low digit.
      b = high ? u8((b & 0x0F) | (d << 4)) : u8((b & 0xF0) | d);
      // The key is used up before the edit is tried, so a refused digit does not travel further.
      event.setNone();
      if (!setByte(at, b)) return;
      modified = true;
      redrawLineRange(cursorLine, cursorLine);
      // On to the next digit, over the blank between pairs.
      if (high) {
        setCursor(cursorLine, cursorColumn + 1, 0);
      } else if (at + 1 < size) {
        // After the last byte's low digit the cursor stays, and further typing replaces that
        // digit.
        setCursorByte(at + 1);
      }
      makeVisible(cursorLine, cursorColumn);
      return;
    }
    // Up from the first line and Down from the last leave the view to the next field; so
    // do Page Up and Page Down there, which then page the window.
    bool first = cursorLine == 0;
    // An empty field is on its first and last line at once, so all four keys leave it.
    bool last = size == 0 || cursorLine + 1 >= (size + kBytesPerLine - 1) / kBytesPerLine;
    if (((k == KC_UP || k == KC_PGUP) && first) || ((k == KC_DOWN || k == KC_PGDN) && last))
      return;
  }
  ViewText::handleEvent(event);
}
