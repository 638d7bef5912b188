// Text views: cursor, marked block, movement keys and mouse, line drawing.
#include "ui/viewtext.h"

#include <string.h>

#include "platform/console.h"
#include "ui/console_port.h"

namespace {

const u32 kCtrlA = 1;

// A NUL written into a line text at a column; the byte it hid goes back when it leaves.
class LineCut {
 public:
  // The text is changed in place, so it must be writable and valid at that index. A null text
  // makes the whole object do nothing.
  LineCut(char* text, u32 at) : text(text), at(at), saved(0) {
    if (text) {
      saved = text[at];
      text[at] = 0;
    }
  }
  ~LineCut() {
    if (text) text[at] = saved;
  }

 private:
  char* text;
  u32 at;
  char saved;
};

bool isAutoSize(const Rectangle* r) { return !r || !rectDiffers(*r, kAutoSizeRect); }

}  // namespace

// Counts bytes without the line end: "ab\r\n" has 4 bytes and gives 2, "ab\n" has 3 and also gives
// 2. A null line gives 0, which lets callers pass the result of getLine unchecked.
u32 LineContentLength(const char* text) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (n >= 2 && (text[n - 2] == '\r' || text[n - 2] == '\n')) return u32(n - 2);
  if (n >= 1 && (text[n - 1] == '\r' || text[n - 1] == '\n')) return u32(n - 1);
  return u32(n);
}

// Measures display columns, not bytes, and stops at the first line-end character. The cast to u8
// keeps bytes above 127 from becoming negative.
u32 LineLength(const char* text) {
  u32 w = 0;
  for (const char* p = text; p && *p && *p != '\r' && *p != '\n'; p++) w += charDisplayWidth(u8(*p));
  return w;
}

ViewText::ViewText(u8 isMarkable, const Rectangle* r, u32* table)
    : ScrollObject(r ? *r : kAutoSizeRect, table), cursorLine(0), anchorLine(0),
      cursorColumn(0), anchorColumn(0), marking(0), markable(isMarkable), overwrite(0) {
  flags &= u8(~OBJ_ALIGN_MASK);
  setMargins(0, 0, 0, 0);
  // A null rectangle counts as automatic too. Only then does the view take its preferred size from
  // the window and a minimum of 4 by 4.
  if (isAutoSize(r)) {
    hPolicy = vPolicy = 128;
    setMinWidth(4);
    setMinHeight(4);
    setPreferredWidth(windowWidth());
    setPreferredHeight(windowHeight());
  }
  verticalBarPolicy = BAR_ALWAYS;
  horizontalBarPolicy = BAR_ALWAYS;
}

ViewText::~ViewText() {
  // The subclass part is already gone when this runs, so the call names this class's own version.
  if (isDisplayed()) ViewText::undisplay();
}

u32 ViewText::getBackgroundColour() { return colour(CR_TEXTVIEW_BACK); }

// Turns a byte index into a display column from the start of the line, ignoring scrolling. An
// index past the content is clamped, and a null text gives 0 without being read.
u64 ViewText::contentColumn(const char* text, u32 column) {
  u32 len = LineContentLength(text);
  if (column > len) column = len;
  u64 w = 0;
  for (u32 i = 0; i < column; i++) w += charDisplayWidth(u8(text[i]));
  return w;
}

// Orders anchor and cursor so the start never follows the end, whichever way the mark was made.
// Without a mark both ends are the cursor. Each output pointer may be null, and the end column is
// exclusive.
void ViewText::GetMarkedBlock(u64* sl, u32* sc, u64* el, u32* ec) {
  u64 aL = cursorLine, bL = cursorLine;
  u32 aC = cursorColumn, bC = cursorColumn;
  if (marking) {
    bool anchorFirst =
        anchorLine < cursorLine || (anchorLine == cursorLine && anchorColumn < cursorColumn);
    if (anchorFirst) {
      aL = anchorLine;
      aC = anchorColumn;
    } else {
      bL = anchorLine;
      bC = anchorColumn;
    }
  }
  if (sl) *sl = aL;
  if (sc) *sc = aC;
  if (el) *el = bL;
  if (ec) *ec = bC;
}

bool ViewText::isCellVisible(u64 line, u32 column) {
  u64 V = verticalBar.position;
  if (line < V || line >= V + viewHeight()) return false;
  // A line that getLine cannot supply is never visible, so callers then take their hidden-cursor
  // or scrolling path.
  char* t = getLine(line);
  if (!t) return false;
  u64 c = contentColumn(t, column), X = horizontalBar.position;
  return c >= X && c < X + viewWidth();
}

void ViewText::drawLine(u64 line) {
  u64 V = verticalBar.position;
  u32 VW = viewWidth();
  if (line < V || line >= V + viewHeight()) return;
  Rectangle r = getScreenRect();
  u32 fg = colour(CR_TEXTVIEW_TEXT), bg = colour(CR_TEXTVIEW_BACK);
  u32 row = u32(r.top + (line - V));
  tkGoto(r.left, row);
  tkColours(fg, bg);
  char* t = getLine(line);
  u32 x = 0;
  if (t) {
    u32 len = LineContentLength(t);
    u64 sl = 0, el = 0;
    u32 sc = 0, ec = 0;
    GetMarkedBlock(&sl, &sc, &el, &ec);
    if (!marking || line < sl || line > el) {
      LineCut cut(t, len);
      x = drawTextLine(t, 0);
    } else {
      // Splits the line into plain, highlighted and plain parts. For a mark from column 3 to 7 on
      // a line of 10, a is 3 and b is 7; a line in the middle of a longer mark gets 0 and 10 and
      // is highlighted whole.
      u32 a = line == sl ? (sc < len ? sc : len) : 0;
      u32 b = line == el ? (ec < len ? ec : len) : len;
      if (b < a) b = a;
      {
        // Each part is drawn from the line's start with the previous x passed on, and only the cut
        // moves. The inner scopes matter: the byte hidden at a must be back before the text is
        // drawn up to b.
        LineCut cut(t, a);
        x = drawTextLine(t, 0);
      }
      tkColours(fg, colour(CR_TEXTVIEW_HIGHLIGHT));
      {
        LineCut cut(t, b);
        x = drawTextLine(t, x);
      }
      tkColours(fg, bg);
      LineCut cut(t, len);
      x = drawTextLine(t, x);
    }
  }
  // The rest of the row is blanked, otherwise a longer line drawn there earlier would show
  // through.
  if (x < VW) tkFillSpaces(r.left + x, row, VW - x, fg, bg);
}

void ViewText::redrawLines(u64 first, u64 count) {
  u64 V = verticalBar.position, end = V + viewHeight();
  if (count == 0 || first >= end || first + count <= V) return;
  // An inactive view does not own the console cursor. Drawing moves it, so its position is saved
  // and put back for whoever does.
  bool keep = !isActive() && toolkitConsole.cursorShape() != 0;
  u32 cx = 0, cy = 0;
  if (keep) toolkitConsole.whereXY(&cx, &cy);
  MouseDisable();
  u64 from = first < V ? V : first, to = first + count < end ? first + count : end;
  for (u64 l = from; l < to; l++) drawLine(l);
  if (keep) tkGoto(cx, cy);
  MouseEnable();
}

void ViewText::redrawLineRange(u64 a, u64 b) {
  if (a > b) {
    u64 t = a;
    a = b;
    b = t;
  }
  redrawLines(a, b - a + 1);
}

void ViewText::redisplay() {
  // Set first because updateCursor does nothing for a view not marked as displayed.
  flags |= OBJ_DISPLAYED;
  redrawLines(verticalBar.position, viewHeight());
  updateCursor();
}

void ViewText::updateCursor() {
  if (!isDisplayed() || !isActive()) return;
  MouseDisable();
  char* t = getLine(cursorLine);
  if (t && isCellVisible(cursorLine, cursorColumn)) {
    Rectangle r = getScreenRect();
    u64 c = contentColumn(t, cursorColumn);
    tkColours(colour(CR_TEXTVIEW_TEXT), colour(CR_TEXTVIEW_BACK));
    tkGoto(u32(r.left + c - horizontalBar.position), u32(r.top + cursorLine - verticalBar.position));
    toolkitConsole.setCursorShape(overwrite ? CURSOR_LARGE : CURSOR_NORMAL);
  } else {
    toolkitConsole.setCursorShape(CURSOR_HIDDEN);
  }
  MouseEnable();
}

// Clamps the line to the last one and the column to that line's content, but neither scrolls nor
// draws; callers follow it with makeVisible or a redraw. The third argument is unused here and
// serves overriding classes.
void ViewText::setCursor(u64 line, u32 column, u32) {
  u64 N = contentLines;
  if (N == 0)
    line = 0;
  else if (line >= N)
    line = N - 1;
  u32 len = LineContentLength(getLine(line));
  cursorLine = line;
  cursorColumn = column < len ? column : len;
}

void ViewText::makeVisible(u64 line, u32 column) {
  char* t = getLine(line);
  if (!t || isCellVisible(line, column)) {
    updateCursor();
    return;
  }
  u64 c = contentColumn(t, column);
  u64 V = verticalBar.position, X = horizontalBar.position;
  u32 VH = viewHeight(), VW = viewWidth();
  if (line < V)
    setVerticalPosition(line, false);
  else if (line >= V + VH)
    setVerticalPosition(line + 1 - (VH ? VH : 1), false);
  if (c < X)
    setHorizontalPosition(c, false);
  else if (c >= X + VW)
    setHorizontalPosition(c + 1 - (VW ? VW : 1), false);
  bool changed = V != verticalBar.position || X != horizontalBar.position;
  if (isDisplayed() && changed)
    redisplay();
  else
    updateCursor();
}

// Must run before the cursor moves: the anchor is taken from the old position, and clearMark
// redraws the range up to it.
void ViewText::updateMarkOnShift(InputEvent& event) {
  if (!markable) return;
  if (marking) {
    if (!event.isShift()) clearMark();
  } else if (event.isShift()) {
    marking = 1;
    anchorLine = cursorLine;
    anchorColumn = cursorColumn;
  }
}

void ViewText::clearMark() {
  if (!marking) return;
  // Cleared before the redraw, so drawLine paints the old block without highlight.
  marking = 0;
  if (isDisplayed() && (anchorLine != cursorLine || anchorColumn != cursorColumn)) {
    redrawLineRange(anchorLine, cursorLine);
    updateCursor();
  }
}

void ViewText::activate(ActivationMode mode) {
  ScrollObject::activate(mode);
  updateCursor();
}

void ViewText::deactivate() {
  ScrollObject::deactivate();
  if (isDisplayed()) toolkitConsole.setCursorShape(CURSOR_HIDDEN);
  clearMark();
}

void ViewText::undisplay() {
  // Tested before the base call, while the view still counts as displayed.
  if (isActive() && isDisplayed()) toolkitConsole.setCursorShape(CURSOR_HIDDEN);
  ScrollObject::undisplay();
}

void ViewText::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  if (event.kind != EVENT_KEY) {
    ScrollObject::handleEvent(event);
    return;
  }
  u32 k = event.key;
  u64 N = contentLines;
  if (k == kCtrlA) {
    event.setNone();
    if (!markable || N == 0) return;
    u32 lastLen = LineContentLength(getLine(N - 1));
    // Everything is already marked, so a second Ctrl+A skips the redraw.
    if (marking && anchorLine == 0 && anchorColumn == 0 && cursorLine == N - 1 &&
        cursorColumn == lastLen)
      return;
    marking = 1;
    cursorLine = anchorLine = 0;
    cursorColumn = anchorColumn = 0;
    setCursor(N - 1, lastLen, lastLen);
    if (isCellVisible(cursorLine, cursorColumn)) {
      redrawLineRange(anchorLine, cursorLine);
      updateCursor();
    } else {
      makeVisible(cursorLine, cursorColumn);
    }
    return;
  }
  bool movement = k == KC_LEFT || k == KC_RIGHT || k == KC_UP || k == KC_DOWN || k == KC_HOME ||
                  k == KC_END || k == KC_PGUP || k == KC_PGDN;
  // Other keys are left in the event, so a derived class or the caller can still use them.
  if (!movement) return;
  u64 tl = cursorLine;
  u32 tc = cursorColumn;
  u32 VH = viewHeight();
  if (N != 0) {
    u32 len = LineContentLength(getLine(tl));
    if (k == KC_LEFT) {
      if (tc > 0) {
        tc--;
      } else if (tl > 0) {
        tl--;
        tc = LineContentLength(getLine(tl));
      }
    } else if (k == KC_RIGHT) {
      if (tc < len) {
        tc++;
      } else if (tl + 1 < N) {
        tl++;
        tc = 0;
      }
    } else if (k == KC_UP) {
      if (tl > 0) tl--;
    } else if (k == KC_DOWN) {
      if (tl + 1 < N) tl++;
    } else if (k == KC_HOME) {
      tc = 0;
    } else if (k == KC_END) {
      tc = len;
    } else if (k == KC_PGUP) {
      tl = tl > VH ? tl - VH : 0;
    } else if (k == KC_PGDN) {
      tl = tl + VH < N ? tl + VH : N - 1;
    }
    // The new line may be shorter than the old one, so the column is pulled back to its end.
    u32 tlen = LineContentLength(getLine(tl));
    if (tc > tlen) tc = tlen;
  }
  bool dropped = false;
  // When the target lies outside the view, the view poses as not displayed. That keeps clearMark
  // and makeVisible from drawing states that scrolling replaces at once, and a single redisplay
  // follows.
  if (!isCellVisible(tl, tc) && isDisplayed()) {
    flags &= u8(~OBJ_DISPLAYED);
    dropped = true;
  }
  updateMarkOnShift(event);
  event.setNone();
  u64 old = cursorLine;
  setCursor(tl, tc, tc);
  makeVisible(cursorLine, cursorColumn);
  if (dropped) {
    flags |= OBJ_DISPLAYED;
    redisplay();
  } else if (marking) {
    redrawLineRange(old, cursorLine);
    updateCursor();
  }
}

bool ViewText::doubleClickCommand(InputEvent&) { return false; }

void ViewText::handleMouse(InputEvent& event) {
  u64 l0 = cursorLine;
  u32 c0 = cursorColumn;
  bool down = false, up = false, right = false, left = false;
  Rectangle r = getScreenRect();
  u32 VW = viewWidth(), VH = viewHeight();
  // Keeps the edge calculations below from wrapping around on an empty view.
  if (VW == 0 || VH == 0) return;
  u32 L = r.left, T = r.top, R = L + VW - 1, bottom = T + VH - 1;
  u64 lines = contentLines ? contentLines : 1;
  u64 columns = contentColumns ? contentColumns : 1;
  updateMarkOnShift(event);
  for (;;) {
    if (!mouseHit(event, MOUSE_LEFT, true)) break;
    if (event.doubleClick && doubleClickCommand(event)) return;
    u64 V = verticalBar.position;
    u64 tl = u64(event.y - T) + V;
    // Holding the button on the edge row gives the same line again, so the last direction of
    // movement decides: on the bottom row after moving down the target becomes the next line,
    // which scrolls the view. The top row works the same way upwards.
    if (tl == l0) {
      if (event.y == bottom && down)
        tl = l0 + 1;
      else if (event.y == T && up && l0 > 0)
        tl = l0 - 1;
    }
    if (tl != l0) {
      down = tl > l0;
      up = !down;
    }
    if (tl > lines - 1) tl = lines - 1;
    u32 x = event.x < R ? event.x : R;
    char* t = getLine(tl);
    u32 len = LineContentLength(t);
    u64 tc = 0;
    if (t) {
      // The line end is hidden during the lookup, so it cannot be hit as a character.
      LineCut cut(t, len);
      tc = charIndexAtColumn(t, true, x);
    }
    if (tc < len && tc != c0) {
      right = tc > c0;
      left = !right;
    } else if (x == R && right) {
      tc++;
    } else if (x == L && left && tc > 0) {
      tc--;
    } else if (tc >= len) {
      if (x == L)
        left = true;
      else
        right = true;
    }
    if (tc > columns - 1) tc = columns - 1;
    if (tl != l0 || tc != c0 || !isCellVisible(tl, u32(tc))) {
      u64 old = cursorLine;
      setCursor(tl, u32(tc), x);
      // The first position reached becomes the anchor, unless Shift already set one at the old
      // cursor, in which case the click extends from there.
      if (!marking) {
        anchorLine = cursorLine;
        anchorColumn = cursorColumn;
        if (markable) marking = 1;
      }
      l0 = tl;
      c0 = u32(tc);
      if (isCellVisible(cursorLine, cursorColumn)) {
        redrawLineRange(old, cursorLine);
        updateCursor();
      } else {
        makeVisible(cursorLine, cursorColumn);
        // Slows the repeat while dragging past an edge.
        toolkitConsole.pause(kRepeatPauseMs);
      }
    }
    if (!pollNextEvent(event)) break;
  }
  // A click without a drag ends where it began, so it leaves no empty mark behind.
  if (cursorLine == anchorLine && cursorColumn == anchorColumn) marking = 0;
}
