// Lists: rows, current row, keys, type-ahead, the mouse loop and the marks of a MultiListe.
#include "ui/liste.h"

#include <string.h>

#include "foundation/memory.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "ui/console_port.h"

// One prefix shared by the lists: typeAheadTake adds to it, and an active list empties it on an
// event that it handles without typing, so a movement key ends the word begun.
T_TypeAhead typeAheadBuffer = {{0}, 0, 0};

namespace {

// Folds the letters A to Z only ('A' 65 becomes 'a' 97); other bytes, accented letters among them,
// must match exactly.
char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// A null row never matches. A row shorter than the prefix fails at its own NUL, which is tested
// first so that nothing is read beyond it.
bool startsWithNoCase(const char* row, const char* prefix, u32 n) {
  if (!row) return false;
  for (u32 i = 0; i < n; i++) {
    if (row[i] == 0) return false;
    if (lowerChar(row[i]) != lowerChar(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Liste

Liste::Liste(u32 command, const StringArray* rows, const Rectangle& r, u32* table)
    : ScrollObject(r, table), current(0), enterCommand(command), enterEnabled(1), typeAhead(1),
      homeEndRows(0) {
  init(rows, r);
}

// Without a command, Enter leaves the event as it came and a double click only selects.
Liste::Liste(const StringArray* rows, const Rectangle& r, u32* table)
    : ScrollObject(r, table), current(0), enterCommand(0), enterEnabled(0), typeAhead(1),
      homeEndRows(0) {
  init(rows, r);
}

// Null rows leave the list empty. updateExtent(0) has to come before the preferred sizes, which
// are taken from the contentColumns it works out.
void Liste::init(const StringArray* rows, const Rectangle& r) {
  if (rows) items = *rows;
  setMargins(0, 0, 1, 1);
  updateExtent(0);
  if (rectEquals(r, kAutoSizeRect)) {
    setAlignment(0);
    hPolicy = 128;
    vPolicy = 128;
    setMinWidth(4);
    setMinHeight(4);
    // One column more than the widest row: 12 columns ask for 13, and a list without text asks for
    // 10. The cap is applied before the addition, so the sum stops at 0x7FFFFFFF.
    setPreferredWidth(contentColumns ? u32(contentColumns > 0x7FFFFFFE ? 0x7FFFFFFE : contentColumns) + 1 : 10);
    size_t n = items.getCount();
    setPreferredHeight(n ? u32(n > 0x7FFFFFFF ? 0x7FFFFFFF : n) : 20);
  }
}

Liste::~Liste() {}

// Command 0 turns Enter and the double click off, whereas the constructor taking a command leaves
// them on whatever its value.
void Liste::setEnterCommand(u32 command) {
  enterCommand = command;
  enterEnabled = command != 0;
}

// Null for an index past the last row.
const char* Liste::getItem(size_t index) {
  return index < items.getCount() ? items[index] : nullptr;
}

// start is read as the index to search from and receives the index found; it keeps its value when
// nothing matches. A null start searches from row 0.
bool Liste::findItemExact(const char* text, size_t* start) {
  size_t from = start ? *start : 0;
  size_t i = items.find(text, from);
  if (i >= items.getCount()) return false;
  if (start) *start = i;
  return true;
}

bool Liste::findItem(const char* text, bool ignoreCase, size_t* start) {
  if (!ignoreCase) return findItemExact(text, start);
  size_t i = items.findNoCase(text, start ? *start : 0);
  if (i >= items.getCount()) return false;
  if (start) *start = i;
  return true;
}

// Relies on the rows already being in the order findSortedPosition expects. Going through
// insertItem keeps the current row and the extent in step.
size_t Liste::addItem(const char* text) {
  size_t at = findSortedPosition(items.getCount(), items.getArray(), text);
  insertItem(at, text);
  return at;
}

size_t Liste::widestLength() {
  u64 widest = 0;
  for (size_t i = 0; i < items.getCount(); i++) {
    u64 n = displayLength(items[i]);
    if (n > widest) widest = n;
  }
  return size_t(widest);
}

// Whether a row other than index is as wide as width (the content width), none being wider.
// The nearest rows come first: rows rewritten one after the other (a column of cells cut
// to a new width) then find one at once instead of measuring every row for each.
bool Liste::otherRowAsWide(size_t index, u64 width) {
  // Distances grow on both sides until both ends are passed: from row 2 of 5, rows 3 and 1, then 4
  // and 0, then the loop stops. A row wider than width gives false, which makes setItem measure
  // everything again.
  size_t n = items.getCount();
  for (size_t d = 1; d < n; d++) {
    bool inside = false;
    if (index + d < n) {
      inside = true;
      u64 w = displayLength(items[index + d]);
      if (w >= width) return w == width;
    }
    if (d <= index) {
      inside = true;
      u64 w = displayLength(items[index - d]);
      if (w >= width) return w == width;
    }
    if (!inside) break;
  }
  return false;
}

// 0 measures every row and is the way to let the content get narrower. Another value is a width
// known to be present and can only widen: with 20 columns now, 12 keeps 20 and 25 gives 25.
// Callers redraw the list themselves only when the result is 0.
u32 Liste::updateExtent(u64 minimumWidth) {
  u64 width;
  if (minimumWidth)
    width = contentColumns > minimumWidth ? contentColumns : minimumWidth;
  else
    width = widestLength();
  return relayout(items.getCount(), width, true);
}

u32 Liste::getBackgroundColour() { return colour(CR_LIST_BACK); }

// standalone means that this row is drawn alone, so the mouse and the cursor are looked after
// here; redisplay passes false because it does both once around all its rows.
void Liste::drawItem(size_t index, bool standalone) {
  if (index >= items.getCount()) return;
  u64 first = verticalBar.position;
  u32 h = viewHeight(), w = viewWidth();
  // The comparison with first must precede the subtraction, which is unsigned and would wrap for a
  // row above the view.
  if (index < first || index - first >= h) return;
  // While the list is inactive, a visible cursor belongs to something else on the screen; drawing
  // moves it, so its place is noted and restored.
  bool keepCursor = standalone && !isActive() && toolkitConsole.cursorShape() != 0;
  u32 cx = 0, cy = 0;
  if (keepCursor) toolkitConsole.whereXY(&cx, &cy);
  if (standalone) MouseDisable();
  u32 fg, bg;
  if (!isEnabled()) {
    fg = colour(CR_LIST_TEXT_DISABLED);
    bg = colour(CR_LIST_BACK);
  } else {
    // The row's state picks the text colour and the background; the bar under the current row also
    // depends on the focus, which is why activate and deactivate redraw that row.
    u32 state = getItemState(index);
    u32 bar = colour(isActive() ? CR_LIST_BAR_FOCUSED : CR_LIST_BAR);
    switch (state) {
      case ROW_MARKED: fg = colour(CR_LIST_SELECTED_TEXT); bg = colour(CR_LIST_SELECTED_BACK); break;
      case ROW_CURRENT: fg = colour(CR_LIST_TEXT); bg = bar; break;
      case ROW_CURRENT_MARKED: fg = colour(CR_LIST_SELECTED_TEXT); bg = bar; break;
      default: fg = colour(CR_LIST_TEXT); bg = colour(CR_LIST_BACK); break;
    }
  }
  Rectangle r = getScreenRect();
  u32 y = r.top + u32(index - first);
  tkGoto(r.left, y);
  tkColours(fg, bg);
  u32 used = drawTextLine(items[index], 0);
  // Blanks the rest of the line, or the end of a longer text drawn there before would stay
  // visible.
  if (used < w) tkFillSpaces(r.left + used, y, w - used, fg, bg);
  if (standalone) MouseEnable();
  if (keepCursor) {
    MouseDisable();
    tkGoto(cx, cy);
    MouseEnable();
  }
}

void Liste::redisplay() {
  flags |= OBJ_DISPLAYED;
  bool keepCursor = !isActive() && toolkitConsole.cursorShape() != 0;
  u32 cx = 0, cy = 0;
  if (keepCursor) toolkitConsole.whereXY(&cx, &cy);
  MouseDisable();
  Rectangle r = getScreenRect();
  u32 h = viewHeight(), w = viewWidth();
  u64 first = verticalBar.position;
  u32 bg = colour(CR_LIST_BACK);
  // Goes through the lines of the view, not the rows, so that lines below the last row are cleared
  // to the background.
  for (u32 line = 0; line < h; line++) {
    u64 index = first + line;
    if (index < items.getCount())
      drawItem(size_t(index), false);
    else
      tkFillSpaces(r.left, r.top + line, w, bg, bg);
  }
  if (keepCursor) tkGoto(cx, cy);
  MouseEnable();
}

// Scrolls just far enough to show the current row. With first 10 and a page of 5, row 15 gives 11
// (rows 11 to 15 shown) and row 7 gives 7. True means the view has moved, and callers then skip
// drawing single rows.
bool Liste::ensureCurrentVisible() {
  u64 first = verticalBar.position, page = viewHeight();
  u64 target = first;
  if (current < first)
    target = current;
  else if (u64(current) + 1 - first > page)
    target = u64(current) + 1 - page;
  if (target == first) return false;
  setVerticalPosition(target, true);
  return true;
}

// An empty list counts as disabled (see isEnabled), so it must not keep the focus. The parent, if
// there is one, is asked to take it away; otherwise the list drops it itself.
void Liste::giveUpFocusWhenEmpty() {
  if (items.getCount() != 0 || !isActive()) return;
  if (parent)
    parent->deactivateObject(this, true);
  else
    deactivate();
}

// An index equal to the count appends; a greater one is ignored.
void Liste::insertItem(size_t index, const char* text) {
  if (index > items.getCount()) return;
  items.insert(text, index);
  // Keeps the same text current when a row comes in at or before it: current 3 becomes 4 for an
  // insertion at 1 or at 3. In a list that was empty, the new row is itself the current one and
  // the index stays 0.
  if (index <= current && items.getCount() > 1) current++;
  // A new row can only widen the content; an empty one keeps the width as it is rather than
  // measuring every row again.
  u64 length = displayLength(text);
  u32 changed = length ? updateExtent(length) : relayout(items.getCount(), contentColumns, true);
  if (changed == 0 && isDisplayed()) redisplay();
}

void Liste::removeItem(size_t index) {
  if (index >= items.getCount()) return;
  items.remove(index);
  size_t n = items.getCount();
  if (n) {
    // A row removed above the current one shifts it up by one. When the current row itself goes,
    // the next takes its place, or the new last one: with 5 rows and current 4, removing 4 leaves
    // current at 3.
    if (index < current) current--;
    if (current >= n) current = n - 1;
  } else {
    current = 0;
    giveUpFocusWhenEmpty();
  }
  // The removed row may have been the widest, so all of them are measured again.
  if (updateExtent(0) == 0 && isDisplayed()) redisplay();
}

// Measures all the rows only when the replaced one was the widest and no other is as wide. With
// widths 12, 9 and 12, cutting the first to 5 keeps 12 because of the third; with 12 and 9 alone,
// a full measure brings the width down to 9.
void Liste::setItem(size_t index, const char* text) {
  if (index >= items.getCount()) return;
  // Must be taken before the set below replaces the old text.
  u64 oldLength = displayLength(items[index]);
  u64 newLength = displayLength(text);
  items.set(text, index);
  u32 changed = 0;
  if (oldLength == contentColumns && newLength != oldLength) {
    if (newLength > oldLength)
      changed = updateExtent(newLength);
    else if (otherRowAsWide(index, oldLength))
      changed = updateExtent(contentColumns);  // the width stands: no need to measure all
    else
      changed = updateExtent(0);
  } else if (newLength > contentColumns) {
    changed = updateExtent(newLength);
  }
  // With the layout unchanged, redrawing this one row is enough.
  if (changed == 0 && isDisplayed()) drawItem(index, true);
}

// Makes the first row current and gives up the focus if the new content is empty.
void Liste::setItems(size_t count, const char* const* texts) {
  items.clear();
  for (size_t i = 0; i < count; i++) items.add(texts[i]);
  current = 0;
  giveUpFocusWhenEmpty();
  if (updateExtent(0) == 0 && isDisplayed()) redisplay();
}

// Hides the list while it is moved, so that the scrolling in between draws nothing, then brings
// the current row back into the view of the new height.
void Liste::setVerticalPlace(u32 y, u32 h) {
  bool was = isDisplayed();
  if (was) undisplay();
  ScrollObject::setVerticalPlace(y, h);
  if (current < items.getCount()) {
    size_t old = current;
    // setCurrentItem may ignore the row that is already current, as SimpleListe does. Pretending
    // that another one is current makes it run its visibility check.
    current = old + 1;
    setCurrentItem(old);
    current = old;  // a list whose subclass declined keeps its row
  }
  if (was) display();
}

void Liste::activate(ActivationMode mode) {
  ScrollObject::activate(mode);
  if (isDisplayed()) drawItem(current, true);
}

void Liste::deactivate() {
  ScrollObject::deactivate();
  if (isDisplayed()) drawItem(current, true);
}

// A list without rows is disabled whatever its own flag says.
bool Liste::isEnabled() { return items.getCount() != 0 && ScrollObject::isEnabled(); }

// The disabled colours apply to all the rows, so the whole list is redrawn and not just the
// current row.
void Liste::enable() {
  ScrollObject::enable();
  if (isDisplayed()) displayKeepingCursor();
}

void Liste::disable() {
  ScrollObject::disable();
  if (isDisplayed()) displayKeepingCursor();
}

T_TypeAhead& typeAheadTake(u32 key) {
  T_TypeAhead& t = typeAheadBuffer;
  u64 now = toolkitConsole.clockMs();
  // A pause longer than kTypeAheadGapMs starts a new word.
  if (t.length && now - t.lastTime > kTypeAheadGapMs) t.length = 0;
  // A full buffer drops the key and does not renew the time, so the pause then counts from the
  // last key accepted. The text needs room for kTypeAheadMax characters and the NUL.
  if (t.length < kTypeAheadMax) {
    t.text[t.length++] = char(key);
    t.text[t.length] = 0;
    t.lastTime = now;
  }
  return t;
}

bool Liste::typeAheadKey(u32 key) {
  T_TypeAhead& t = typeAheadTake(key);
  size_t n = items.getCount();
  if (n == 0) return true;
  // One character looks from the row after the current one; more stay on a row that still
  // matches.
  size_t start = t.length == 1 ? current + 1 : current;
  for (size_t k = 0; k < n; k++) {
    // Wraps past the last row to the first. With rows "ab", "ba", "bc" and current 1, typing b
    // goes to row 2; a c typed soon after makes "bc", which row 2 still matches, so it stays.
    size_t i = (start + k) % n;
    // A single character has come full circle: no other row matches, and the current one stays.
    if (t.length == 1 && i == current) break;
    if (startsWithNoCase(items[i], t.text, t.length)) {
      setCurrentItem(i);
      break;
    }
  }
  return true;
}

// A key dealt with here is set to none so that nobody handles it twice; Enter becomes the list's
// command or is left alone. Whatever is not a key for rows goes on to ScrollObject.
void Liste::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  bool hadTypeAhead = typeAheadBuffer.length != 0;
  bool typed = false;
  size_t n = items.getCount();
  u32 page = viewHeight();
  if (event.kind == EVENT_KEY) {
    u32 k = event.key;
    if (k == 3 || k == KC_CTRL_INSERT) {
      // Copies the current row's text alone, even in a MultiListe with several marks.
      if (n) ClipboardSetText(items[current]);
      event.setNone();
    } else if (k == KC_ENTER) {
      if (enterEnabled) event.setCommand(enterCommand);
    } else if (k == KC_UP || k == 21) {
      if (current > 0) setCurrentItem(current - 1);
      event.setNone();
    } else if (k == KC_DOWN || k == 22) {
      if (n && current + 1 < n) setCurrentItem(current + 1);
      event.setNone();
    } else if (k == KC_PGUP) {
      setCurrentItem(current > page ? current - page : 0);
      event.setNone();
    } else if (k == KC_PGDN) {
      // Testing n >= page first keeps n - page from wrapping. With 25 rows and a page of 10, row
      // 14 goes to 24; from row 15 on, the move stops at the last row.
      if (n >= page && current < n - page)
        setCurrentItem(current + page);
      else if (n)
        setCurrentItem(n - 1);
      event.setNone();
    } else if (homeEndRows && (k == KC_HOME || k == KC_END)) {
      if (n) setCurrentItem(k == KC_HOME ? 0 : n - 1);
      event.setNone();
    } else if (k >= 32 && k <= 255 && typeAhead && n) {
      typed = typeAheadKey(k);
      event.setNone();
    } else {
      ScrollObject::handleEvent(event);
    }
  } else {
    ScrollObject::handleEvent(event);
  }
  // A prefix survives only from one typed character to the next.
  if (hadTypeAhead && !typed) typeAheadBuffer.length = 0;
}

// Follows the left button until it is released, the polling ends or another kind of event arrives.
// The last direction of movement is remembered, so that a pointer held still on an edge goes on
// scrolling that way.
void Liste::handleMouse(InputEvent& event) {
  size_t lastRow = current;
  u64 lastColumn = 0;
  bool firstPass = true;
  int rowMove = 0, columnMove = 0;  // 1 down / right, -1 up / left
  while (mouseHit(event, MOUSE_LEFT, true)) {
    bool doubleClick = event.isDoubleClick();
    // Cleared at once, so the caller sees an event again only if a double click makes a command of
    // it or the polling brings another.
    event.setNone();
    size_t n = items.getCount();
    if (n) {
      Rectangle r = getScreenRect();
      u32 vw = viewWidth(), vh = viewHeight();
      if (vw == 0 || vh == 0) return;
      u32 lastX = r.left + vw - 1, lastY = r.top + vh - 1;
      // A pointer past the right or bottom edge counts as being on the last column or line.
      u32 px = event.x > lastX ? lastX : event.x, py = event.y > lastY ? lastY : event.y;
      u64 first = verticalBar.position, hpos = horizontalBar.position;
      u64 row = u64(py - r.top) + first;
      u64 column = u64(px - r.left) + hpos;
      if (firstPass) lastColumn = column;
      bool onLast = py == lastY, onFirst = py == r.top;
      if (row == lastRow) {
        if (onLast && rowMove > 0 && row + 1 < n)
          row++;
        else if (onFirst && rowMove < 0 && row > 0)
          row--;
      } else {
        rowMove = row > lastRow ? 1 : -1;
      }
      u64 newH = hpos;
      // The same for columns, except that the horizontal position moves along with the column, by
      // one each time.
      if (column == lastColumn) {
        if (px == lastX && columnMove > 0 && contentColumns && column + 1 < contentColumns) {
          column++;
          newH = hpos + 1;
        } else if (px == r.left && columnMove < 0 && column > 0) {
          column--;
          if (hpos) newH = hpos - 1;
        }
      } else {
        columnMove = column > lastColumn ? 1 : -1;
      }
      lastColumn = column;
      bool columnChanged = newH != hpos;
      // Below the last row there is nothing to select, but sideways scrolling still works.
      if (row >= n) {
        if (columnChanged) setHorizontalPosition(newH, true);
      } else {
        // The press itself always reaches setCurrentItem: a click on the current row of a
        // list with marks makes it the single selection, a Ctrl+click inverts it.
        bool rowChanged = row != current || firstPass;
        lastRow = size_t(row);
        // Both positions change while the list is hidden, so that it is drawn once and not twice.
        if (rowChanged && columnChanged) {
          undisplay();
          setHorizontalPosition(newH, false);
          setCurrentItem(size_t(row));
          display();
        } else if (rowChanged) {
          setCurrentItem(size_t(row));
        } else if (columnChanged) {
          setHorizontalPosition(newH, true);
        }
        // Slows down the repeated scrolling, which would otherwise run as fast as events are
        // polled.
        if (columnChanged || (rowChanged && (onFirst || onLast))) toolkitConsole.pause(kRepeatPauseMs);
      }
      if (doubleClick && enterEnabled) {
        event.setCommand(enterCommand);
        return;
      }
    }
    firstPass = false;
    if (!toolkitConsole.poll(event)) return;
    if (event.kind != EVENT_MOUSE) {
      // Left for the normal event handling, which must not lose a key typed during a drag.
      event.pushBack();
      return;
    }
  }
}

// ---------------------------------------------------------------- SimpleListe

void SimpleListe::setCurrentItem(size_t index) {
  // Choosing the current row again does nothing; setVerticalPlace has to work around that.
  if (index >= items.getCount() || index == current) return;
  size_t old = current;
  current = index;
  // If the view did not scroll, only the row losing the bar and the one getting it have changed.
  if (!ensureCurrentVisible() && isDisplayed()) {
    drawItem(old, true);
    drawItem(current, true);
  }
}

u32 SimpleListe::getItemState(size_t index) {
  return index == current ? ROW_CURRENT_MARKED : ROW_NORMAL;
}

// ---------------------------------------------------------------- MultiListe

MultiListe::MultiListe(u32 command, const StringArray* rows, const Rectangle& r, u32* table)
    : Liste(command, rows, r, table), selectionMode(0), lastSelectionMode(0) {
  resetMarks();
}

MultiListe::MultiListe(const StringArray* rows, const Rectangle& r, u32* table)
    : Liste(rows, r, table), selectionMode(0), lastSelectionMode(0) {
  resetMarks();
}

// Keeps one mark for each row, which the loops over marks and items depend on, and begins with the
// first row marked, as it is the current one.
void MultiListe::resetMarks() {
  marks.clear();
  size_t n = items.getCount();
  if (n) {
    marks.fill(false, n, 0);
    marks[0] = true;
  }
}

u32 MultiListe::getItemState(size_t index) {
  if (index >= marks.getCount()) return ROW_NORMAL;
  // The two bits together must make ROW_CURRENT_MARKED, the value that drawItem tests for.
  return (marks[index] ? u32(ROW_MARKED) : 0u) | (index == current ? u32(ROW_CURRENT) : 0u);
}

BasicArray<size_t> MultiListe::getSelectedIndices() {
  BasicArray<size_t> out;
  for (size_t i = 0; i < marks.getCount(); i++)
    if (marks[i]) out.add(i);
  return out;
}

size_t MultiListe::getSelectedCount() {
  size_t c = 0;
  for (size_t i = 0; i < marks.getCount(); i++) c += marks[i] ? 1 : 0;
  return c;
}

// Indexes beyond the rows are ignored. The last valid one in the order given becomes current, not
// the highest: {7, 2} leaves row 2 current. With none valid, nothing is marked and row 0 is
// current.
void MultiListe::setSelectedIndices(const BasicArray<size_t>& indexes) {
  size_t n = items.getCount();
  for (size_t i = 0; i < marks.getCount(); i++) marks[i] = false;
  size_t last = NO_INDEX;
  for (size_t k = 0; k < indexes.getCount(); k++) {
    size_t i = indexes[k];
    if (i < n) {
      marks[i] = true;
      last = i;
    }
  }
  current = last == NO_INDEX ? 0 : last;
  if (!ensureCurrentVisible() && isDisplayed()) displayKeepingCursor();
}

// Leaves the last row current and scrolls to it, since the range ends there.
void MultiListe::markAll() {
  size_t n = items.getCount();
  if (!n) return;
  // A plain move to the first row first, so that the range that follows starts afresh
  // whatever the previous mode was.
  u32 mode = selectionMode;
  selectionMode = SELECT_MOVE;
  setCurrentItem(0);
  selectionMode = SELECT_RANGE;
  setCurrentItem(n - 1);
  selectionMode = mode;
}

void MultiListe::redrawRows(size_t a, size_t b) {
  if (!isDisplayed()) return;
  drawItem(a, true);
  if (b != a) drawItem(b, true);
}

// What happens to the marks depends on selectionMode, which must be set before the call. Unlike in
// SimpleListe, the current row is not refused, because toggling it or making it the single mark is
// a real change.
void MultiListe::setCurrentItem(size_t index) {
  size_t n = items.getCount();
  if (index >= n) return;
  u32 mode = selectionMode;
  size_t old = current;
  switch (mode) {
    case SELECT_SINGLE: {
      size_t marked = getSelectedCount();
      // When the old row held the only mark, two rows change at most; otherwise marks may
      // disappear anywhere and the whole list is redrawn.
      bool onlyOld = marked == 1 && old < n && marks[old];
      if (onlyOld && index == old) break;
      for (size_t i = 0; i < n; i++) marks[i] = false;
      marks[index] = true;
      current = index;
      if (!ensureCurrentVisible() && isDisplayed()) {
        if (onlyOld)
          redrawRows(old, index);
        else
          displayKeepingCursor();
      }
      break;
    }
    // Inverts the mark without moving the current row.
    case SELECT_TOGGLE:
      marks[index] = !marks[index];
      if (!ensureCurrentVisible() && isDisplayed()) drawItem(index, true);
      break;
    case SELECT_TOGGLE_MOVE:
      marks[index] = !marks[index];
      // fall through
    case SELECT_MOVE:
      current = index;
      if (!ensureCurrentVisible()) {
        redrawRows(old, index);
      }
      break;
    case SELECT_RANGE: {
      current = index;
      size_t firstMarked = NO_INDEX, lastMarked = NO_INDEX;
      // Copied before the marks are cleared or inverted, so that the end of this case can redraw
      // only the rows that differ.
      BasicArray<bool> before(marks);
      // A range that does not follow another starts afresh from the old current row; one that does
      // extends or shrinks the marks already there.
      if (lastSelectionMode != SELECT_RANGE) {
        for (size_t i = 0; i < n; i++) marks[i] = false;
      } else {
        for (size_t i = 0; i < n; i++)
          if (marks[i]) {
            if (firstMarked == NO_INDEX) firstMarked = i;
            lastMarked = i;
          }
      }
      size_t lo = old < index ? old : index, hi = old < index ? index : old;
      if (hi >= n) hi = n - 1;
      // Inverting from the old row to the new one adds rows when moving away and drops them when
      // coming back. With 3 and 4 marked and 4 current, going to 5 unmarks 4 and marks 5; the
      // lines below mark 4 again, giving 3 to 5. Going back to 4 unmarks 4 and 5, then marks 4 as
      // the new current row.
      for (size_t i = lo; i <= hi; i++) marks[i] = !marks[i];
      // Jumping over the start of the range needs this too: with 3 to 6 marked and 6 current,
      // going to 1 inverts 1 to 6, and row 3 is marked again, giving 1 to 3.
      if (firstMarked != NO_INDEX && firstMarked > index)
        marks[firstMarked] = true;
      else if (lastMarked != NO_INDEX && lastMarked < index)
        marks[lastMarked] = true;
      marks[index] = true;
      if (!ensureCurrentVisible() && isDisplayed()) {
        for (size_t i = 0; i < n; i++)
          if (before[i] != marks[i] || i == old || i == index) drawItem(i, true);
      }
      break;
    }
    default:
      break;
  }
  // Tells the next range whether it continues this one.
  lastSelectionMode = mode;
}

// The base method calls setCurrentItem, which in another mode would change the marks. Restoring
// both modes lets a range under way continue after the move.
void MultiListe::setVerticalPlace(u32 y, u32 h) {
  u32 mode = selectionMode, last = lastSelectionMode;
  selectionMode = SELECT_MOVE;
  Liste::setVerticalPlace(y, h);
  selectionMode = mode;
  lastSelectionMode = last;
}

void MultiListe::handleEvent(InputEvent& event) {
  if (isActive() && event.kind == EVENT_KEY) {
    if (event.key == 1) {
      markAll();
      event.setNone();
      typeAheadBuffer.length = 0;
      return;
    }
    // Space toggles the current row here, so it never reaches the type-ahead of a list with rows.
    // The prefix is emptied by hand because Liste::handleEvent is skipped.
    if (event.key == ' ' && items.getCount()) {
      selectionMode = SELECT_TOGGLE;
      setCurrentItem(current);
      event.setNone();
      typeAheadBuffer.length = 0;
      return;
    }
  }
  // An empty event changes neither the mode nor the prefix.
  if (event.kind == EVENT_NONE) return;
  // Characters are tested before Shift, so that a typed capital searches instead of extending a
  // range. Ctrl with a movement key moves without marking, which lets Space then toggle separate
  // rows, while Ctrl with a click toggles and moves at once.
  if (event.kind == EVENT_KEY && event.key >= 32 && event.key <= 255)
    selectionMode = SELECT_SINGLE;
  else if (event.isShift())
    selectionMode = SELECT_RANGE;
  else if (event.kind == EVENT_KEY && event.isCtrl())
    selectionMode = SELECT_MOVE;
  else if (event.kind == EVENT_MOUSE && event.isCtrl())
    selectionMode = SELECT_TOGGLE_MOVE;
  else
    selectionMode = SELECT_SINGLE;
  Liste::handleEvent(event);
}

void MultiListe::insertItem(size_t index, const char* text) {
  if (index > items.getCount()) return;
  // The mark goes in before the row because the base method may redraw, and drawing reads the
  // marks by row index.
  marks.insert(false, index);
  Liste::insertItem(index, text);
}

void MultiListe::removeItem(size_t index) {
  if (index >= items.getCount()) return;
  // Removed first for the same reason: the rows after it must find their own marks when they are
  // redrawn.
  marks.remove(index);
  Liste::removeItem(index);
}

void MultiListe::setItems(size_t count, const char* const* texts) {
  // The marks are rebuilt before the base method draws the new rows; the first is marked because
  // that method makes it current.
  marks.clear();
  if (count) {
    marks.fill(false, count, 0);
    marks[0] = true;
  }
  Liste::setItems(count, texts);
}
