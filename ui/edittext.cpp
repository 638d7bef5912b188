// Multi-line text editing.
#include "ui/edittext.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "ui/console_port.h"

namespace {

// A null rectangle counts as automatic size, just like one equal to kAutoSizeRect.
bool isAutoSize(const Rectangle* r) { return !r || !rectDiffers(*r, kAutoSizeRect); }

// The length of the line end at p (CR LF and LF CR count as one), 0 when p holds none.
u32 lineEndLength(const char* p) {
  if (*p != '\r' && *p != '\n') return 0;
  // Reading p[1] stays inside the string, because p[0] is not the NUL here. Two equal characters
  // such as "\n\n" fall through and count as two separate line ends.
  if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) return 2;
  return 1;
}

// Joins three pieces given by length, so none needs its own NUL. The result is a fresh heap
// string, which lets callers pass pointers into the very line they are about to replace.
char* joinPieces(const char* a, size_t na, const char* b, size_t nb, const char* c, size_t nc) {
  char* out = static_cast<char*>(allocateMemory(u64(na) + nb + nc + 1));
  memcpy(out, a, na);
  memcpy(out + na, b, nb);
  memcpy(out + na + nb, c, nc);
  out[na + nb + nc] = 0;
  return out;
}

}  // namespace

// Lines are loaded before the sizes are chosen, because the preferred size comes from the content.
// With 40 content columns the preferred width is 41; from 1024 columns up it stays at 1024, and up
// to 3 columns only the minimum of 4 is set.
EditText::EditText(const char* text, const char* end, u64 hint, u8 isEditable, u8 tabFocus,
                   const Rectangle* r, u32* table)
    : ViewText(isEditable, r, table), lineEnd(checkedStrdup(end ? end : "\n")),
      tabMovesFocus(tabFocus), widest(0), lostWidest(false) {
  setMargins(0, 0, 0, 0);
  verticalBarPolicy = BAR_ALWAYS;
  horizontalBarPolicy = BAR_ALWAYS;
  EditText::setText(text, hint);
  if (isAutoSize(r)) {
    setMinWidth(4);
    if (contentColumns > 3) setPreferredWidth(u32(contentColumns + 1 > 1024 ? 1024 : contentColumns + 1));
    setMinHeight(4);
    if (contentLines > 3) setPreferredHeight(u32(contentLines + 1 > 1024 ? 1024 : contentLines + 1));
  }
}

// The view is taken off the screen while lines and lineEnd still exist.
EditText::~EditText() {
  if (isDisplayed()) ViewText::undisplay();
  free(lineEnd);
}

char* EditText::getLine(u64 line) { return line < lines.getCount() ? lines[size_t(line)] : nullptr; }

// Frees own after handing it to the array, so the caller must not use that pointer again. Pointers
// taken from the replaced line must not be used afterwards either.
void EditText::putLine(size_t i, char* own) {
  lines.set(own, i);
  free(own);
}

void EditText::insertLine(size_t i, char* own) {
  lines.insert(own, i);
  free(own);
}

// Splits the text so that each stored line keeps its own line end: "a\r\nb" becomes "a\r\n" and
// "b". Empty text gives one empty line, and text ending in a line end gives a last empty line, so
// at least one line exists after loading. The hint only reserves room and is capped, so a wrong
// one does not change the result.
void EditText::loadLines(const char* text, u64 hint) {
  lines.clear();
  if (hint) lines.reserve(size_t(hint > 0x1000000 ? 0x1000000 : hint));
  widest = 0;
  const char* p = text;
  for (;;) {
    const char* q = p;
    u64 w = 0;
    while (*q && *q != '\r' && *q != '\n') w += charDisplayWidth(u8(*q++));
    if (w > widest) widest = w;
    u32 e = lineEndLength(q);
    size_t n = size_t(q - p) + e;
    char* line = static_cast<char*>(allocateMemory(u64(n) + 1));
    memcpy(line, p, n);
    line[n] = 0;
    insertLine(lines.getCount(), line);
    // The last piece is stored before the loop ends, even when it is empty.
    if (e == 0) break;
    p = q + e;
  }
}

// The mark and the scroll positions are reset before the layout, since they refer to the old
// lines. The layout gets one column more than the widest line, which leaves room for a cursor
// standing after its last character.
void EditText::setText(const char* text, u64 hint) {
  loadLines(text ? text : "", hint);
  u64 n = lines.getCount();
  marking = 0;
  setVerticalPosition(0, false);
  setHorizontalPosition(0, false);
  relayout(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n, widest + 1, false);
  setCursor(0, 0, 0);
  if (isDisplayed()) displayKeepingCursor();
}

// Must run before the lines change: it records whether one of them is as wide as widest, which
// can't be told once they are replaced.
void EditText::noteOldWidth(u64 first, u64 last) {
  lostWidest = false;
  for (u64 i = first; i <= last && i < lines.getCount(); i++)
    if (LineLength(lines[size_t(i)]) == widest) lostWidest = true;
}

// Avoids measuring all lines unless the widest one may have shrunk. With widths 10 and 7, cutting
// the first line to 5 gives most = 5 with lostWidest set, so the full scan finds 7 and the answer
// is true. Had another line also been 10 wide, the scan would find 10 again and the answer would
// be false.
bool EditText::settleWidth(u64 first, u64 last) {
  u64 old = widest, most = 0;
  for (u64 i = first; i <= last && i < lines.getCount(); i++) {
    u64 w = LineLength(lines[size_t(i)]);
    if (w > most) most = w;
  }
  if (most >= widest) {
    widest = most;
  } else if (lostWidest) {
    widest = 0;
    for (size_t i = 0; i < lines.getCount(); i++) {
      u64 w = LineLength(lines[i]);
      if (w > widest) widest = w;
    }
  }
  return widest != old;
}

// Redraws as little as the edit allows. The layout result decides: 1 calls for a full display, 2
// for a redisplay, and otherwise just the touched lines are drawn. The layout comes before the
// cursor is placed, so the visibility test uses the new sizes.
void EditText::refreshAfterEdit(bool widthChanged, bool countChanged, u64 first, u64 last,
                                u64 line, u32 column) {
  u32 change = 0;
  if (widthChanged || countChanged) change = relayout(lines.getCount(), widest + 1, false);
  setCursor(line, column, column);
  if (!isCellVisible(cursorLine, cursorColumn)) {
    if (change == 1 && isDisplayed()) {
      // The view is marked as not displayed while it scrolls to the cursor, and display() then
      // draws it whole at the new position.
      flags &= u8(~OBJ_DISPLAYED);
      makeVisible(cursorLine, cursorColumn);
      display();
    } else {
      makeVisible(cursorLine, cursorColumn);
    }
    return;
  }
  if (!isDisplayed()) return;
  if (change == 1) {
    display();
  } else if (change == 2) {
    redisplay();
  } else {
    // Splitting or joining lines shifts everything below, so drawing runs from first to the bottom
    // of the view: at position 10 with height 20, first = 15 redraws 15 lines. The comparison also
    // keeps bottom - first from wrapping.
    if (first != last) {
      u64 bottom = verticalBar.position + viewHeight();
      if (first < bottom) redrawLines(first, bottom - first);
    } else {
      redrawLines(first, 1);
    }
    updateCursor();
  }
}

// Needs at least one line, or lineCount() - 1 would wrap; the callers here check that first.
// Columns are cut to the content, so a range never starts or stops inside a line end. For the
// lines "ab\n" and "c", the range (0,5) to (9,9) becomes (0,2) to (1,1).
void EditText::clampRange(u32& l1, u32& c1, u32& l2, u32& c2) {
  u32 last = lineCount() - 1;
  if (l1 > last) {
    l1 = last;
    c1 = LineContentLength(lines[l1]);
  }
  if (l2 > last) {
    l2 = last;
    c2 = LineContentLength(lines[l2]);
  }
  u32 len1 = LineContentLength(lines[l1]), len2 = LineContentLength(lines[l2]);
  if (c1 > len1) c1 = len1;
  if (c2 > len2) c2 = len2;
  if (l1 == l2 && c2 < c1) c2 = c1;
}

// Joins the head of the first line to the tail of the last, which carries its line end along.
// Removing (0,1) to (1,1) from "ab\n" and "cd\n" leaves "ad\n".
void EditText::removeText(u32 l1, u32 c1, u32 l2, u32 c2) {
  if (lines.getCount() == 0 || l1 > l2) return;
  clampRange(l1, c1, l2, c2);
  noteOldWidth(l1, l2);
  const char* a = lines[l1];
  const char* b = lines[l2];
  size_t nb = strlen(b);
  putLine(l1, joinPieces(a, c1, b + c2, nb - c2, "", 0));
  // Removal goes from the highest index down, so the indexes still to be removed stay valid.
  for (u32 i = l2; i > l1; i--) lines.remove(i);
  bool width = settleWidth(l1, l1);
  refreshAfterEdit(width, l1 != l2, l1, l2, l1, c1);
}

// Works through the text one line at a time; whatever stood after the insertion point moves on to
// the next line. In insert mode, "x\ny" at column 1 of "ab\n" gives "ax\n" and "yb\n", with the
// cursor behind the y.
void EditText::insertText(const char* text, u32 line, u32 column) {
  if (!text || lines.getCount() == 0) return;
  if (line >= lineCount()) line = lineCount() - 1;
  u32 first = line, col = column;
  noteOldWidth(line, line);
  const char* p = text;
  for (;;) {
    const char* q = p;
    while (*q && *q != '\r' && *q != '\n') q++;
    size_t piece = size_t(q - p);
    u32 e = lineEndLength(q);
    const char* cur = lines[line];
    size_t all = strlen(cur);
    u32 content = LineContentLength(cur);
    if (col > content) col = content;
    size_t covered = 0;
    // Overwriting covers at most the rest of the content, never the line end: with content 3,
    // column 1 and a piece of 5, two characters are replaced.
    if (overwrite) covered = piece < size_t(content - col) ? piece : size_t(content - col);
    if (e == 0) {
      putLine(line, joinPieces(cur, col, p, piece, cur + col + covered, all - col - covered));
      col += u32(piece);
      break;
    }
    // Both halves are built before putLine runs, because cur points into the line it replaces.
    char* head = joinPieces(cur, col, p, piece, q, e);
    char* rest = joinPieces(cur + col + covered, all - col - covered, "", 0, "", 0);
    putLine(line, head);
    insertLine(line + 1, rest);
    line++;
    col = 0;
    p = q + e;
  }
  bool width = settleWidth(first, line);
  refreshAfterEdit(width, line != first, first, line, line, col);
}

// The result is a new heap string in every case, also for an empty or reversed range, and the
// caller frees it. Line ends between the lines are included: (0,1) to (1,1) of "ab\n" and "cd\n"
// gives "b\nc".
char* EditText::getTextRange(u32 l1, u32 c1, u32 l2, u32 c2) {
  if (l1 > l2 || lines.getCount() == 0) return checkedStrdup("");
  clampRange(l1, c1, l2, c2);
  if (l1 == l2) return joinPieces(lines[l1] + c1, c2 - c1, "", 0, "", 0);
  u64 total = strlen(lines[l1]) - c1 + u64(c2);
  for (u32 i = l1 + 1; i < l2; i++) total += strlen(lines[i]);
  char* out = static_cast<char*>(allocateMemory(total + 1));
  size_t n = strlen(lines[l1]) - c1;
  memcpy(out, lines[l1] + c1, n);
  for (u32 i = l1 + 1; i < l2; i++) {
    size_t m = strlen(lines[i]);
    memcpy(out + n, lines[i], m);
    n += m;
  }
  memcpy(out + n, lines[l2], c2);
  out[n + c2] = 0;
  return out;
}

char* EditText::getText() {
  u64 total = 0;
  for (size_t i = 0; i < lines.getCount(); i++) total += strlen(lines[i]);
  if (total >= 0xFFFFFFFFull) return nullptr;
  // Plain malloc lets a failed allocation be answered with null.
  char* out = static_cast<char*>(malloc(size_t(total) + 1));
  if (!out) return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < lines.getCount(); i++) {
    size_t m = strlen(lines[i]);
    memcpy(out + n, lines[i], m);
    n += m;
  }
  out[n] = 0;
  return out;
}

char* EditText::getSelection() {
  if (!marking) return nullptr;
  u64 sl = 0, el = 0;
  u32 sc = 0, ec = 0;
  GetMarkedBlock(&sl, &sc, &el, &ec);
  if (sl == el && sc == ec) return nullptr;
  return getTextRange(u32(sl), sc, u32(el), ec);
}

// Answers false for a mark of zero length, so that Backspace and Delete go on to remove a single
// character. The mark is cleared before the text goes, so the redraw no longer shows it.
bool EditText::deleteSelection() {
  if (!marking) return false;
  u64 sl = 0, el = 0;
  u32 sc = 0, ec = 0;
  GetMarkedBlock(&sl, &sc, &el, &ec);
  marking = 0;
  if (sl == el && sc == ec) return false;
  removeText(u32(sl), sc, u32(el), ec);
  return true;
}

// Searches from the start or the cursor to the end without wrapping round, one line at a time, so
// a match can't span two lines. The cursor ends up behind the match, so the next search from the
// cursor continues after it.
bool EditText::find(const char* text, u8 ignoreCase, u8 fromStart, u8* cancelled) {
  if (cancelled) *cancelled = 0;
  if (!text || !*text) {
    toolkitConsole.beep();
    return false;
  }
  clearMark();
  size_t n = strlen(text);
  char* needle = checkedStrdup(text);
  if (ignoreCase)
    for (char* p = needle; *p; p++) *p = char(toupper(u8(*p)));
  u64 l = fromStart ? 0 : cursorLine;
  u32 c = fromStart ? 0 : cursorColumn;
  bool found = false;
  u32 at = 0;
  for (; l < lines.getCount(); l++, c = 0) {
    const char* line = lines[size_t(l)];
    size_t len = strlen(line);
    if (c <= len) {
      const char* hit;
      if (ignoreCase) {
        char* copy = checkedStrdup(line + c);
        for (char* p = copy; *p; p++) *p = char(toupper(u8(*p)));
        hit = strstr(copy, needle);
        // The copy starts at column c, so c is added back: a hit at offset 2 with c = 3 is column
        // 5.
        if (hit) at = u32(c + (hit - copy));
        free(copy);
      } else {
        hit = strstr(line + c, needle);
        if (hit) at = u32(hit - line);
      }
      if (hit) {
        found = true;
        break;
      }
    }
    // Checked once after each line without a match, and only when the caller passed a flag.
    // Stopping still beeps and answers false; the flag tells it from a failed search.
    if (cancelled) {
      InputEvent e;
      e.reset();
      if (toolkitConsole.poll(e) && e.kind == EVENT_KEY && e.key == KC_ESC) {
        *cancelled = 1;
        break;
      }
    }
  }
  free(needle);
  if (!found) {
    toolkitConsole.beep();
    return false;
  }
  if (markable) {
    marking = 1;
    anchorLine = l;
    anchorColumn = at;
  }
  setCursor(l, u32(at + n), u32(at + n));
  if (isCellVisible(cursorLine, cursorColumn) && marking && isDisplayed()) {
    redrawLines(l, 1);
    updateCursor();
  } else {
    makeVisible(cursorLine, cursorColumn);
  }
  return true;
}

void EditText::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  if (event.kind != EVENT_KEY) {
    ViewText::handleEvent(event);
    return;
  }
  u32 k = event.key;
  bool ed = editable();
  if (k == KC_BACKSPACE || k == KC_DELETE || k == KC_INSERT) {
    // These three keys are used up even when the text can't be edited, while Enter is then left in
    // the event for others to handle.
    event.setNone();
    if (!ed) return;
    if (k == KC_INSERT) {
      overwrite = overwrite ? 0 : 1;
      updateCursor();
      return;
    }
    if (deleteSelection()) return;
    u32 l = u32(cursorLine), c = cursorColumn;
    u32 len = LineContentLength(getLine(l));
    // At column 0 Backspace removes the range from the end of the previous line's content to here,
    // which is just its line end, and so joins the lines. Delete does the same with the next line
    // at the end of the content.
    if (k == KC_BACKSPACE) {
      if (c > 0)
        removeText(l, c - 1, l, c);
      else if (l > 0)
        removeText(l - 1, LineContentLength(getLine(l - 1)), l, 0);
    } else {
      if (c < len)
        removeText(l, c, l, c + 1);
      else if (l + 1 < lineCount())
        removeText(l, len, l + 1, 0);
    }
    return;
  }
  if (k == KC_ENTER) {
    if (!ed) return;
    event.setNone();
    // The block goes first, because removing it moves the cursor to where the new text belongs.
    deleteSelection();
    insertText(lineEnd, u32(cursorLine), cursorColumn);
    return;
  }
  if (ed && ((k >= 32 && k <= 255) || (k == KC_TAB && !tabMovesFocus))) {
    event.setNone();
    deleteSelection();
    char s[2] = {char(k), 0};
    insertText(s, u32(cursorLine), cursorColumn);
    return;
  }
  ViewText::handleEvent(event);
}
