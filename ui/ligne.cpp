// One-line fields.
#include "ui/ligne.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"

namespace {

// Control characters carry the position of their letter in the alphabet: A is 1, C 3, V 22 and X
// 24.
const u32 kCtrlA = 1, kCtrlC = 3, kCtrlV = 22, kCtrlX = 24;

}  // namespace

// The base gets the automatic rectangle when r is null, while initSizes gets r itself and can
// still tell whether a place was given.
Ligne::Ligne(u8 isEditable, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), textPool(nullptr) {
  initSizes(0, 0, 0, isEditable, r);
}

Ligne::Ligne(u32 command, u8 isEditable, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), textPool(nullptr) {
  initSizes(0, 0, command, isEditable, r);
}

// textPool is set before initSizes runs, because the first text buffer is allocated there.
Ligne::Ligne(MemPool* pool, u32 command, u8 isEditable, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), textPool(pool) {
  initSizes(0, 0, command, isEditable, r);
}

// The field edits directly in the caller's block of size bytes, terminator included, so the block
// must stay valid while the field uses it.
Ligne::Ligne(char* lent, u64 size, u32 command, u8 isEditable, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), textPool(nullptr) {
  initSizes(lent, size, command, isEditable, r);
}

Ligne::Ligne(char* lent, u64 size, u8 isEditable, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), textPool(nullptr) {
  initSizes(lent, size, 0, isEditable, r);
}

void Ligne::initSizes(char* lent, u64 lentSize, u32 command, u8 isEditable, const Rectangle* r) {
  cursor = firstShown = anchor = 0;
  enterCommand = command;
  fieldFlags = isEditable ? LIGNE_EDITABLE : 0;
  if (command) fieldFlags |= LIGNE_ENTER_COMMAND;
  // A lent block of no byte cannot even hold the terminator: the field takes its own.
  if (lent && lentSize > 0) {
    buffer = lent;
    bufferSize = lentSize;
    fieldFlags |= LIGNE_LENT_BUFFER;
  } else {
    // A line placed in a pool keeps its text there too.
    if (!textPool) textPool = livePoolHolding(this);
    // Room for 15 characters and the terminator; ensureRoom enlarges it on demand.
    bufferSize = 16;
    buffer = new (textPool) char[bufferSize];
    noteBlockKeptBy(this, buffer);
  }
  // Every method finds the end of the text by its terminator. A lent block is emptied here as
  // well, so its earlier content is lost and a starting text has to be set after construction.
  buffer[0] = 0;
  // Without a given place the field is one line high and flexible in width. The preferred 16 cells
  // include the two edge columns, leaving 14 for text.
  if (!r || !rectDiffers(*r, kAutoSizeRect)) {
    flags &= u8(~OBJ_ALIGN_MASK);
    hPolicy = 128;
    vPolicy = 0;
    setPreferredHeight(1);
    setMinWidth(4);
    setPreferredWidth(16);
  }
}

Ligne::~Ligne() {
  if (isDisplayed()) Ligne::undisplay();
  // A lent block belongs to the caller and is left alone.
  if (!(fieldFlags & LIGNE_LENT_BUFFER)) delete[] buffer;
}

u64 Ligne::length() const { return strlen(buffer); }

// The needed size includes the terminator. Typing asks for doubling, so that single characters
// seldom cause a copy (16 grows to 32 for the 17th byte), while SetText and paste take the exact
// size. A lent block that is too small is replaced by an own one; from then on the caller's block
// no longer follows the text.
void Ligne::ensureRoom(u64 needed, bool doubling) {
  if (needed <= bufferSize) return;
  u64 size = needed;
  if (doubling && !(fieldFlags & LIGNE_LENT_BUFFER)) {
    size = bufferSize * 2;
    if (size < needed) size = needed;
  }
  char* own = new (textPool) char[size];
  memcpy(own, buffer, size_t(length() + 1));
  // A smaller text left in the pool goes back with it.
  if (!(fieldFlags & LIGNE_LENT_BUFFER) && !(textPool && textPool->contains(buffer))) delete[] buffer;
  fieldFlags &= u8(~LIGNE_LENT_BUFFER);
  buffer = own;
  bufferSize = size;
  noteBlockKeptBy(this, buffer);
}

// One column at each edge is kept for the scroll arrows: a width of 16 leaves 14, and a width
// below 3 leaves none.
u32 Ligne::textColumns() {
  u32 w = width();
  return w >= 3 ? w - 2 : 0;
}

// Counts screen columns, not bytes, and stops at the terminator even if to lies beyond it.
u64 Ligne::widthBetween(u64 from, u64 to) {
  u64 w = 0;
  for (u64 i = from; i < to && buffer[i]; i++) w += charDisplayWidth(u8(buffer[i]));
  return w;
}

// The caller must have made room for length + n + 1 bytes. The extra byte in the move carries the
// terminator along.
void Ligne::insertAt(u64 at, const char* text, u64 n) {
  u64 len = length();
  memmove(buffer + at + n, buffer + at, size_t(len - at + 1));
  memcpy(buffer + at, text, size_t(n));
}

// Takes out the half-open range from..to, which must lie within the text: 1..3 turns "abcdef" into
// "adef".
void Ligne::removeRange(u64 from, u64 to) {
  u64 len = length();
  memmove(buffer + from, buffer + to, size_t(len - to + 1));
}

void Ligne::edited() { fieldFlags |= LIGNE_CHANGED; }

void Ligne::endMarking() { fieldFlags &= u8(~LIGNE_MARKING); }

// The block lies between anchor and cursor, in either order: cursor 2 and anchor 5 give 2..5, end
// excluded. Marking with both at the same place is no block, and then the outputs are left
// untouched.
bool Ligne::getSelection(u64* start, u64* end) {
  if (!(fieldFlags & LIGNE_MARKING) || cursor == anchor) return false;
  *start = cursor < anchor ? cursor : anchor;
  *end = cursor < anchor ? anchor : cursor;
  return true;
}

bool Ligne::allMarked() {
  u64 s = 0, e = 0;
  return getSelection(&s, &e) && s == 0 && e == length();
}

void Ligne::selectAll() {
  if (!editable() || length() == 0) return;
  anchor = 0;
  cursor = length();
  fieldFlags |= LIGNE_MARKING;
  if (isDisplayed()) {
    scrollToCursor();
    display();
  }
}

void Ligne::redraw() {
  if (isDisplayed()) display();
}

void Ligne::showCursor() {
  if (!isDisplayed()) return;
  MouseDisable();
  tkGoto(cursorScreenX(), getScreenRect().top);
  if (editable() && isActive())
    toolkitConsole.setCursorShape((fieldFlags & LIGNE_OVERWRITE) ? CURSOR_LARGE : CURSOR_NORMAL);
  MouseEnable();
}

void Ligne::SetText(const char* text) {
  if (!text) text = "";
  u64 n = strlen(text);
  // The field's own buffer may be passed in; then nothing is copied but cursor, marks and the
  // changed flag are still reset.
  if (text != buffer) {
    if (text > buffer && text < buffer + bufferSize) {
      // A text inside the buffer itself: the room it needs is there already.
      memmove(buffer, text, size_t(n + 1));
    } else {
      ensureRoom(n + 1, false);
      memcpy(buffer, text, size_t(n + 1));
    }
  }
  // The old indexes could lie beyond the end of a shorter text, so they are reset before anything
  // is drawn.
  cursor = firstShown = anchor = 0;
  fieldFlags &= u8(~(LIGNE_MARKING | LIGNE_CHANGED));
  // A value proposed to a dialog field that has the focus is marked as on taking it.
  if (isActive() && editable() && n > 0 && inDialog()) {
    if (isDisplayed()) {
      anchor = 0;
      cursor = n;
      fieldFlags |= LIGNE_MARKING;
      scrollToCursor();
    } else {
      // Without a place there is no width to scroll in, so display does the marking later.
      fieldFlags |= LIGNE_MARK_PENDING;
    }
  }
  if (isDisplayed()) displayKeepingCursor();
}

void Ligne::SetValue(u64 value) {
  // Every number of a structure chunk passes here: the digits without the print engine.
  char text[24];
  // The digits are written backwards from the end: 205 stores 5, 0, 2. The largest 64-bit number
  // has 20 digits, which fits in 24 bytes with the terminator.
  char* p = text + sizeof text - 1;
  *p = 0;
  // The body runs at least once, so that 0 gives "0" and not an empty text.
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value);
  SetText(p);
}

// Adds the two edge columns and one for the cursor behind the last character: 10 characters need
// 13. Without that column scrollToCursor would scroll a full field. Very large counts give the
// largest u32 instead of wrapping.
u32 Ligne::widthFor(u64 characters) {
  return characters > 0xFFFFFFF0u ? 0xFFFFFFFFu : u32(characters + 3);
}

u32 Ligne::widthForNumber(u64 largest) {
  u64 digits = 1;
  for (; largest >= 10; largest /= 10) digits++;
  return widthFor(digits);
}

// Returning false lets the mouse handler go on and mark the whole text. An override that returns
// true ends the handling at once, so it must leave the event in its final state.
bool Ligne::doubleClickCommand(InputEvent&) { return false; }

void Ligne::setEnterCommand(u32 command) {
  enterCommand = command;
  if (command)
    fieldFlags |= LIGNE_ENTER_COMMAND;
  else
    fieldFlags &= u8(~LIGNE_ENTER_COMMAND);
}

u32 Ligne::cursorScreenX() {
  u64 w = widthBetween(firstShown, cursor);
  Rectangle r = getScreenRect();
  u64 x = u64(r.left) + 1 + w;
  return x > r.right ? r.right : u32(x);
}

// A column inside a wide character gives that character, and one behind the text gives the length.
// With the left edge at 10, firstShown 3 and single-width characters, column 14 gives index 6.
u64 Ligne::charIndexAtColumn(u32 screenX) {
  Rectangle r = getScreenRect();
  u64 i = firstShown, len = length();
  if (screenX <= r.left) return i;
  u64 col = screenX - (r.left + 1), acc = 0;
  while (i < len) {
    u32 w = charDisplayWidth(u8(buffer[i]));
    if (acc + w > col) break;
    acc += w;
    i++;
  }
  return i;
}

// Returns whether firstShown moved, in which case the caller has to redraw. The cursor must stand
// inside the text columns: with 14 columns and the cursor at 20 in single-width text, firstShown
// moves from 0 to 7, leaving 13 characters and the cursor's own column.
bool Ligne::scrollToCursor() {
  u32 T = textColumns();
  if (cursor < firstShown) {
    firstShown = cursor;
    return true;
  }
  if (widthBetween(firstShown, cursor) < T) return false;
  // The cursor goes to the last text column.
  u64 fs = cursor;
  while (fs > 0 && widthBetween(fs - 1, cursor) + 1 <= T) fs--;
  bool moved = fs != firstShown;
  firstShown = fs;
  return moved;
}

void Ligne::setCursorPos(u64 index) {
  if (index > length()) return;
  cursor = index;
  u64 s = 0, e = 0;
  // scrollToCursor must stand first, since it has to run even when a block exists. A full redraw
  // is needed only when the text moved or the marked part changed; otherwise moving the cursor is
  // enough.
  if (scrollToCursor() || getSelection(&s, &e))
    redraw();
  else
    showCursor();
}

// Has to be called before the cursor moves: on the first step with Shift the anchor takes the old
// position. A step without Shift ends the marking, with a redraw only if a block was visible.
void Ligne::updateMarkOnShift(InputEvent& event) {
  if (!editable()) return;
  if (fieldFlags & LIGNE_MARKING) {
    if (!event.isShift()) {
      u64 s = 0, e = 0;
      bool block = getSelection(&s, &e);
      endMarking();
      if (block) redraw();
    }
  } else if (event.isShift()) {
    fieldFlags |= LIGNE_MARKING;
    anchor = cursor;
  }
}

void Ligne::copySelection() {
  u64 s = 0, e = 0;
  if (!getSelection(&s, &e)) return;
  char* text = static_cast<char*>(allocateMemory(e - s + 1));
  memcpy(text, buffer + s, size_t(e - s));
  text[e - s] = 0;
  ClipboardSetText(text);
  free(text);
}

// Returns true only if a block was removed. Backspace and Delete rely on this to decide whether a
// single character is to go instead.
bool Ligne::deleteSelection() {
  u64 s = 0, e = 0;
  if (!editable() || !getSelection(&s, &e)) return false;
  removeRange(s, e);
  cursor = s;
  endMarking();
  edited();
  scrollToCursor();
  redraw();
  return true;
}

void Ligne::filterInput(char* text) { text[strcspn(text, "\r\n")] = 0; }

void Ligne::paste() {
  if (!editable()) return;
  deleteSelection();
  if (!ClipboardLoadText() || !clipboardState.buffer) return;
  const char* held = reinterpret_cast<const char*>(clipboardState.buffer);
  // filterInput cuts the text in place, so it works on a copy and not on the clipboard's own
  // buffer.
  char* copy = checkedStrdup(held);
  bool hadText = copy[0] != 0;
  filterInput(copy);
  u64 n = strlen(copy);
  if (n == 0) {
    // The beep marks a text that the filter refused completely; an empty clipboard stays silent.
    if (hadText) toolkitConsole.beep();
    free(copy);
    return;
  }
  ensureRoom(length() + n + 1, false);
  insertAt(cursor, copy, n);
  free(copy);
  cursor += n;
  endMarking();
  edited();
  scrollToCursor();
  redraw();
}

bool Ligne::inDialog() {
  for (ObjetEcran* p = parent; p; p = p->parent)
    if (dynamic_cast<Dialogue*>(p)) return true;
  return false;
}

void Ligne::activate(ActivationMode mode) {
  ObjetEcran::activate(mode);
  fieldFlags &= u8(~(LIGNE_MARK_PENDING | LIGNE_MARKED_BY_CLICK));
  if (editable() && length() > 0 && inDialog()) {
    // Before the dialog is placed the field has no width to scroll the text in.
    if (isDisplayed())
      selectAll();
    else
      fieldFlags |= LIGNE_MARK_PENDING;
    // Lets the mouse event that follows keep the marked text instead of setting the cursor;
    // handleEvent uses the flag up.
    if (mode == ACTIVATE_KEEP) fieldFlags |= LIGNE_MARKED_BY_CLICK;
  }
  if (!isDisplayed()) return;
  // An editable field shows its focus by the cursor. A read-only one shows it by swapped colours
  // and has to be drawn again.
  if (editable())
    showCursor();
  else
    display();
}

void Ligne::deactivate() {
  ObjetEcran::deactivate();
  fieldFlags &= u8(~(LIGNE_MARK_PENDING | LIGNE_MARKED_BY_CLICK));
  if (editable() && isDisplayed()) toolkitConsole.setCursorShape(CURSOR_HIDDEN);
  endMarking();
  if (isDisplayed()) display();
}

void Ligne::enable() {
  ObjetEcran::enable();
  if (isDisplayed()) displayKeepingCursor();
}

void Ligne::disable() {
  ObjetEcran::disable();
  if (isDisplayed()) displayKeepingCursor();
}

void Ligne::undisplay() {
  if (editable() && isActive() && isDisplayed()) toolkitConsole.setCursorShape(CURSOR_HIDDEN);
  ObjetEcran::undisplay();
}

void Ligne::display() {
  ObjetEcran::display();
  // The mark put off by SetText or activate is made now that the width is known. It comes before
  // the drawing, because it can change firstShown.
  if (fieldFlags & LIGNE_MARK_PENDING) {
    fieldFlags &= u8(~LIGNE_MARK_PENDING);
    if (isActive() && editable() && length() > 0) {
      anchor = 0;
      cursor = length();
      fieldFlags |= LIGNE_MARKING;
      scrollToCursor();
    }
  }
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r), T = textColumns();
  u32 fg = colour(CR_FIELD_TEXT), bg = colour(CR_FIELD_BACK);
  if (!enabledBit()) {
    bg = colour(CR_FIELD_BACK_DISABLED);
  } else if (!editable() && isActive()) {
    fg = colour(CR_FIELD_BACK);
    bg = colour(CR_FIELD_TEXT);
  }
  MouseDisable();
  tkFillSpaces(r.left, r.top, w, fg, bg);
  if (firstShown > 0 && w >= 1) {
    tkColours(colour(CR_FIELD_SCROLL_MARK), bg);
    tkGoto(r.left, r.top);
    toolkitConsole.putChar(GLYPH_ARROW_LEFT);
  }
  // The characters that fit in the text columns.
  u64 len = length(), end = firstShown, used = 0;
  // A wide character that would cross the last text column is left out whole.
  while (end < len) {
    u32 cw = charDisplayWidth(u8(buffer[end]));
    if (used + cw > T) break;
    used += cw;
    end++;
  }
  u64 s = 0, e = 0;
  bool block = getSelection(&s, &e);
  u32 x = r.left + 1;
  // Three runs: before the block, the block, after it.
  u64 cuts[4] = {firstShown, firstShown, firstShown, end};
  // The block's ends are clamped to the visible part. Showing 0..10 with a block 3..5 gives cuts
  // 0, 3, 5, 10; with no block the first run takes everything and the other two are empty.
  if (block) {
    cuts[1] = s < firstShown ? firstShown : s > end ? end : s;
    cuts[2] = e < firstShown ? firstShown : e > end ? end : e;
  } else {
    cuts[1] = cuts[2] = end;
  }
  for (int part = 0; part < 3; part++) {
    u64 a = cuts[part], b = cuts[part + 1];
    if (b <= a) continue;
    char* run = static_cast<char*>(allocateMemory(b - a + 1));
    memcpy(run, buffer + a, size_t(b - a));
    run[b - a] = 0;
    if (part == 1)
      tkColours(colour(CR_FIELD_MARK_TEXT), colour(CR_FIELD_MARK_BACK));
    else
      tkColours(fg, bg);
    tkGoto(x, r.top);
    tkWrite(run);
    x += u32(widthBetween(a, b));
    free(run);
  }
  if (end < len && w >= 2) {
    tkColours(colour(CR_FIELD_SCROLL_MARK), bg);
    tkGoto(r.right, r.top);
    toolkitConsole.putChar(GLYPH_ARROW_RIGHT);
  }
  // Writing the text moved the console cursor, so it is put back last.
  tkGoto(cursorScreenX(), r.top);
  if (editable() && isActive())
    toolkitConsole.setCursorShape((fieldFlags & LIGNE_OVERWRITE) ? CURSOR_LARGE : CURSOR_NORMAL);
  MouseEnable();
}

void Ligne::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  // Read before it is cleared: the flag protects the mark for one key or mouse event only.
  bool byClick = (fieldFlags & LIGNE_MARKED_BY_CLICK) != 0;
  if (event.kind == EVENT_KEY || event.kind == EVENT_MOUSE)
    fieldFlags &= u8(~LIGNE_MARKED_BY_CLICK);
  if (event.kind == EVENT_MOUSE) {
    if (!mouseHit(event, MOUSE_LEFT, true)) return;
    if (byClick && !event.doubleClick && allMarked()) {
      // The click that gave the field the focus: the proposed value stays marked.
      event.setNone();
      return;
    }
    u64 s = 0, e = 0;
    if (getSelection(&s, &e)) {
      endMarking();
      redraw();
    }
    // Also needed when no block was found: marking may be on with anchor and cursor together, and
    // the old anchor would then serve the new drag.
    endMarking();
    // Follows the mouse while the left button stays on the field, fetching further events itself.
    // The event that ends the loop is left in event for the caller.
    for (;;) {
      Rectangle r = getScreenRect();
      if (event.doubleClick) {
        if (doubleClickCommand(event)) return;
        if (editable() && length() > 0 && !allMarked()) selectAll();
        event.setNone();
        return;
      }
      // Pressing on an edge column moves one step per pause for as long as the button is held. An
      // editable field moves the cursor, a read-only one its first shown character.
      if (event.x == r.left || event.x == r.right) {
        bool left = event.x == r.left;
        if (editable()) {
          if (left && cursor > 0) setCursorPos(cursor - 1);
          if (!left && cursor < length()) setCursorPos(cursor + 1);
        } else if (left && firstShown > 0) {
          firstShown--;
          redraw();
        } else if (!left && widthBetween(firstShown, length()) > textColumns()) {
          firstShown++;
          redraw();
        }
        toolkitConsole.pause(kRepeatPauseMs);
        if (!toolkitConsole.poll(event) || !mouseHit(event, MOUSE_LEFT, true)) return;
        continue;
      } else {
        u64 at = charIndexAtColumn(event.x);
        // The first position becomes the anchor; later rounds move only the cursor, so the block
        // grows with the drag.
        if (editable() && !(fieldFlags & LIGNE_MARKING)) {
          fieldFlags |= LIGNE_MARKING;
          anchor = at;
        }
        setCursorPos(at);
      }
      if (!pollNextEvent(event)) return;
      if (!mouseHit(event, MOUSE_LEFT, true)) return;
    }
  }
  if (event.kind != EVENT_KEY) return;
  u32 key = event.key;
  u64 len = length();
  u32 T = textColumns();
  if (key == KC_LEFT || key == KC_RIGHT || key == KC_HOME || key == KC_END) {
    updateMarkOnShift(event);
    if (editable()) {
      if (key == KC_LEFT && cursor > 0) setCursorPos(cursor - 1);
      if (key == KC_RIGHT && cursor < len) setCursorPos(cursor + 1);
      if (key == KC_HOME) setCursorPos(0);
      if (key == KC_END) setCursorPos(len);
    } else if (key == KC_LEFT) {
      if (firstShown > 0) {
        firstShown--;
        redraw();
      }
    } else if (key == KC_RIGHT) {
      if (widthBetween(firstShown, len) > T) {
        firstShown++;
        redraw();
      }
    } else if (key == KC_HOME) {
      cursor = 0;
      firstShown = 0;
      redraw();
    } else {
      // Goes back from the end while the tail still fits: 20 single-width characters in 14 columns
      // start at 6. No column is kept for a cursor here, unlike in scrollToCursor.
      u64 fs = len;
      while (fs > 0 && widthBetween(fs - 1, len) <= T) fs--;
      firstShown = fs;
      cursor = len;
      redraw();
    }
    event.setNone();
    return;
  }
  if (key == KC_BACKSPACE) {
    // deleteSelection is tried first; only if there was no block does the character before the
    // cursor go.
    if (editable() && !deleteSelection() && cursor > 0) {
      removeRange(cursor - 1, cursor);
      cursor--;
      endMarking();
      edited();
      scrollToCursor();
      redraw();
    }
    event.setNone();
    return;
  }
  if (key == KC_DELETE) {
    if (editable()) {
      // Shift with Delete cuts, so the copy has to be made while the block still exists.
      if (event.isShift()) copySelection();
      if (!deleteSelection() && cursor < len) {
        removeRange(cursor, cursor + 1);
        endMarking();
        edited();
        redraw();
      }
    }
    event.setNone();
    return;
  }
  if (key == KC_INSERT) {
    if (editable()) {
      if (event.isShift()) {
        paste();
      } else {
        fieldFlags ^= LIGNE_OVERWRITE;
        showCursor();
      }
    }
    event.setNone();
    return;
  }
  if (key == KC_CTRL_INSERT) {
    if (editable()) copySelection();
    event.setNone();
    return;
  }
  if (key == kCtrlC || key == kCtrlX || key == kCtrlV) {
    // A read-only field returns with the event unchanged, so it is not marked as used. Ctrl+A does
    // the same when there is nothing more to mark.
    if (!editable()) return;
    if (key == kCtrlC) copySelection();
    if (key == kCtrlX) {
      copySelection();
      deleteSelection();
    }
    if (key == kCtrlV) paste();
    event.setNone();
    return;
  }
  if (key == kCtrlA) {
    if (!editable() || len == 0 || allMarked()) return;
    selectAll();
    event.setNone();
    return;
  }
  if (key == KC_ENTER) {
    // Enter becomes the field's command; without one it remains a key event.
    if (fieldFlags & LIGNE_ENTER_COMMAND) event.setCommand(enterCommand);
    return;
  }
  if (key >= 32 && key <= 255 && editable()) {
    deleteSelection();
    endMarking();
    // The block just deleted may have shortened the text, so the length read earlier no longer
    // holds.
    len = length();
    char c = char(key);
    // At the end of the text overwriting must insert too, since only the terminator stands there.
    // The room asked for is the old text, the new character and the terminator.
    if (!(fieldFlags & LIGNE_OVERWRITE) || cursor >= len) {
      ensureRoom(len + 2, true);
      insertAt(cursor, &c, 1);
    } else {
      buffer[cursor] = c;
    }
    cursor++;
    edited();
    scrollToCursor();
    redraw();
    event.setNone();
  }
}

// Printable keys other than digits return with the event untouched; digits, control keys and
// cursor keys go to the base handler.
void LigneNum::handleEvent(InputEvent& event) {
  if (event.kind == EVENT_KEY && event.key >= 32 && event.key <= 255 &&
      !(event.key >= '0' && event.key <= '9'))
    return;
  Ligne::handleEvent(event);
}

// One wrong character before the first line break refuses the whole text: "12a" becomes empty,
// which makes paste beep, while "12" followed by a second line gives "12".
void LigneNum::filterInput(char* text) {
  size_t n = strcspn(text, "\r\n");
  for (size_t i = 0; i < n; i++)
    if (text[i] < '0' || text[i] > '9') {
      text[0] = 0;
      return;
    }
  text[n] = 0;
}
