// Framed windows.
#include "ui/fenetre.h"

#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "ui/console_port.h"

// Draws, erases and drives a framed window around one content object. display() saves the screen
// cells beneath the window before drawing over them, and undisplay() puts them back, so the saved
// buffer has to match the window's current size. Keys go to the content first; those it leaves
// over wrap the focus round or become commands through the key bindings. Left clicks on the title
// row are taken before the content sees them, to close or drag the window. run() allows dragging
// only for the length of the modal run.
bool windowFramesOn = true;
bool windowCloseBoxOn = false;
bool movableWindowsOn = true;

namespace {

// A line of n blanks and its NUL, from the checked allocator.
char* blankLine(u32 n) {
  char* line = static_cast<char*>(allocateMemory(u64(n) + 1));
  memset(line, ' ', n);
  line[n] = 0;
  return line;
}

// A frame line: corners and a run of dashes.
void dashLine(char* line, u32 n) {
  // Needs n of at least 1 and room for n + 1 characters.
  memset(line, '-', n);
  line[0] = '+';
  line[n - 1] = '+';
  line[n] = 0;
}

}  // namespace

// The style switches are copied here, so changing them later does not alter a window that already
// exists. A window with a fixed rectangle places its content at once; one with automatic size is
// centred and asks for the title length plus 2 columns, 12 for a title of 10.
Fenetre::Fenetre(const char* t, ObjetEcran* c, const Rectangle& r, u32* table)
    : GroupeContainer(c, r, table), title(0), savedCells(0), framed(windowFramesOn),
      closeBox(windowCloseBoxOn), fixedRect(rectDiffers(r, kAutoSizeRect)), movable(0),
      titleLength(0) {
  setMargins(1, 1, 1, 1);
  if (t) {
    title = checkedStrdup(t);
    // The title line shows the title up to its first line break.
    const char* end = strchr(title, '\n');
    titleLength = u32(end ? displayLengthCapped(title, u64(end - title)) : displayLength(title));
  }
  if (!fixedRect) {
    hPolicy = vPolicy = 128;
    flags = u8((flags & 0x87) | OBJ_CENTRE_H | OBJ_CENTRE_V);
    if (title) setMinWidth(titleLength);
    setPreferredWidth(titleLength + 2);
  } else {
    fitContentHeight();
  }
}

Fenetre::~Fenetre() {
  // Must come before the saved cells are freed, since undisplay() restores the screen from them.
  if (isDisplayed()) Fenetre::undisplay();
  ::operator delete(savedCells);
  savedCells = 0;
  free(title);
  title = 0;
}

// display() allocates the buffer only when there is none, so a buffer kept across a size change
// would have the wrong size. If the window is on the screen when this runs, undisplay() blanks its
// area instead of restoring it.
void Fenetre::dropSavedCells() {
  ::operator delete(savedCells);
  savedCells = 0;
}

void Fenetre::setHorizontalPlace(u32 x, u32 w) {
  dropSavedCells();
  GroupeContainer::setHorizontalPlace(x, w);
}

void Fenetre::setVerticalPlace(u32 y, u32 h) {
  dropSavedCells();
  GroupeContainer::setVerticalPlace(y, h);
}

// The content with its margins and the title compete, and the larger wins. A close box adds 4
// columns to the title, three for the box and one spare: a title of 10 needs 14.
u32 Fenetre::getMinWidth() {
  if (fixedRect) return ObjetEcran::getMinWidth();
  u32 v = content ? content->getMinWidth() + content->marginLeft + content->marginRight : 0;
  u32 least = closeBox ? titleLength + 4 : titleLength;
  return v > least ? v : least;
}

u32 Fenetre::getMinHeight() {
  if (fixedRect) return ObjetEcran::getMinHeight();
  u32 v = content ? content->getMinHeight() + content->marginTop + content->marginBottom : 0;
  return v + (title ? 1 : 0);
}

u32 Fenetre::getMaxWidth() {
  if (fixedRect || !content) return ObjetEcran::getMaxWidth();
  return content->getMaxWidth() + content->marginLeft + content->marginRight;
}

u32 Fenetre::getMaxHeight() {
  if (fixedRect || !content) return ObjetEcran::getMaxHeight();
  return content->getMaxHeight() + content->marginTop + content->marginBottom + (title ? 1 : 0);
}

// The window's own preferred width acts as a lower limit; wider content raises it, narrower
// content does not reduce it.
u32 Fenetre::getPreferredWidth() {
  u32 v = preferredWidth;
  if (!fixedRect && content) {
    u32 c = content->getPreferredWidth() + content->marginLeft + content->marginRight;
    if (c > v) v = c;
  }
  return v;
}

u32 Fenetre::getPreferredHeight() {
  u32 v = preferredHeight;
  if (!fixedRect && content) {
    u32 c = content->getPreferredHeight() + content->marginTop + content->marginBottom +
            (title ? 1 : 0);
    if (c > v) v = c;
  }
  return v;
}

void Fenetre::activate(ActivationMode mode) {
  // The new state is passed outright, because the group itself is activated only afterwards.
  if (isDisplayed()) drawTitle(true, enabledBit());
  GroupeContainer::activate(mode);
}

void Fenetre::deactivate() {
  if (isDisplayed()) drawTitle(false, enabledBit());
  GroupeContainer::deactivate();
}

// A titled window whose own bit is set counts as enabled without asking the group.
bool Fenetre::isEnabled() {
  if (enabledBit() && title) return true;
  return GroupeContainer::isEnabled();
}

// Sets only the window's own bit. The title is drawn before that, so the new state is passed as
// true.
void Fenetre::enable() {
  if (isDisplayed()) drawTitle(isActive(), true);
  flags |= OBJ_ENABLED;
}

void Fenetre::disable() {
  // Disabling drops the focus, which redraws the title as enabled and inactive: the
  // disabled title is drawn after it.
  GroupeContainer::disable();
  if (isDisplayed()) drawTitle(isActive(), false);
}

// The content's margins are honoured only when its minimum height fits together with them;
// otherwise it gets the whole height. With a title, height() 10, margins of 1 and a minimum of 5,
// need is 7 and h is 9, so the content is placed at row 3 with height 7.
void Fenetre::fitContentHeight() {
  if (!content) return;
  u32 y = title ? 2 : 1, h = height();
  if (title) h = satSub(h, 1);
  u64 need = u64(content->getMinHeight()) + content->marginTop + content->marginBottom;
  if (need <= h) {
    y += content->marginTop;
    h -= content->marginTop + content->marginBottom;
  }
  content->setVerticalPlace(y, h);
}

void Fenetre::display() {
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r), h = rectHeight(r);
  // Below three cells either way there would be no room inside a frame, so it is left out.
  bool frame = framed && w >= 3 && h >= 3;
  char* line = blankLine(w);
  if (frame) line[0] = line[w - 1] = '|';
  MouseDisable();
  // Cells are saved only when the window is not on the screen yet; otherwise its own image would
  // be saved as the background.
  if (!isDisplayed()) {
    if (!savedCells) savedCells = ::operator new(size_t(w) * h * toolkitConsole.cellSize());
    toolkitConsole.readRegion(r.left, r.top, r.right, r.bottom, savedCells);
  }
  tkColours(colour(CR_WINDOW_FRAME), colour(CR_WINDOW_BACK));
  u32 first = r.top, last = r.bottom;
  if (title) {
    // The top row is left to drawTitle(), which runs after the body is drawn.
    first = r.top + 1;
  } else if (frame) {
    char* top = blankLine(w);
    dashLine(top, w);
    tkGoto(r.left, r.top);
    tkWrite(top);
    free(top);
    first = r.top + 1;
    last = r.bottom - 1;
  }
  // The second test ends the loop if y wraps past the largest u32.
  for (u32 y = first; y <= last && y >= first; y++) {
    tkGoto(r.left, y);
    tkWrite(line);
  }
  if (frame) {
    dashLine(line, w);
    tkGoto(r.left, r.bottom);
    tkWrite(line);
  }
  free(line);
  MouseEnable();
  drawTitle(isActive(), enabledBit());
  GroupeContainer::display();
}

// The background goes back after the group has been taken off. The buffer is kept for the next
// display(); without one the area is filled with blanks in the screen background colour.
void Fenetre::undisplay() {
  GroupeContainer::undisplay();
  Rectangle r = getScreenRect();
  MouseDisable();
  if (savedCells) {
    toolkitConsole.writeRegion(r.left, r.top, r.right, r.bottom, savedCells);
  } else {
    for (u32 y = r.top; y <= r.bottom && y >= r.top; y++)
      tkFillSpaces(r.left, y, rectWidth(r), colour(CR_WINDOW_FRAME), colour(CR_SCREEN_BACKGROUND));
  }
  MouseEnable();
}

// Builds the whole title row in memory and writes it in one go. The title is centred on the full
// width, and only if it would run into the close box is it centred in the space left of it. With w
// = 20, a framed box and L = 14, offset 3 would end at column 17, where the box starts, so it
// becomes 1.
void Fenetre::drawTitle(bool active, bool enabled) {
  if (!title) return;
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r), h = rectHeight(r);
  if (w == 0) return;
  u32 L = titleLength;
  u32 extra = closeBox ? (framed ? 3 : 4) : 0;
  u32 offset = 0;
  if (u64(L) + extra < w) {
    offset = (w - L) / 2;
    if (offset + L >= w - extra) offset = (w - L - extra) / 2;
  } else {
    // A title that doesn't fit gets the full width, and the close box then overwrites its last
    // three cells.
    L = w;
  }
  char* line = blankLine(w);
  char* text = static_cast<char*>(allocateMemory(u64(L) + 1));
  copyLine(title, L, true, text);
  memcpy(line + offset, text, strlen(text));
  free(text);
  if (framed && w > 2 && h > 2) {
    // Dashes stop one cell short of the title, because the loop also requires the following cell
    // to be blank. A title at offset 7 gets dashes in columns 1 to 5 and a blank in column 6.
    if (line[0] == ' ') {
      line[0] = '+';
      for (u32 i = 1; i + 1 < w && line[i] == ' ' && line[i + 1] == ' '; i++) line[i] = '-';
    }
    if (line[w - 1] == ' ') {
      line[w - 1] = '+';
      for (u32 j = w - 2; j >= 1 && line[j] == ' ' && line[j - 1] == ' '; j--) line[j] = '-';
    }
  }
  if (closeBox && w > 2) {
    // The last three columns must stay in step with the hit tests in handleEvent() and
    // trackCloseBox().
    memcpy(line + w - 3, "[X]", 3);
    if (!framed && w != 3) line[w - 4] = ' ';
  }
  MouseDisable();
  if (!enabled)
    tkColours(colour(CR_WINDOW_FRAME), colour(CR_TITLE_DISABLED_BACK));
  else
    tkColours(colour(active ? CR_WINDOW_FRAME : CR_TITLE_INACTIVE_TEXT), colour(CR_TITLE_BACK));
  tkGoto(r.left, r.top);
  tkWrite(line);
  MouseEnable();
  free(line);
}

// An existing entry is changed in place, so repeated calls for one key don't pile up. The return
// directly after remove() ends the walk before the shifted array is read again.
void Fenetre::setKeyBinding(u32 command, u32 key) {
  for (size_t i = 0; i < keyBindings.getCount(); i++) {
    if (keyBindings[i].key != key) continue;
    if (command != 0)
      keyBindings[i].command = command;
    else
      keyBindings.remove(i);
    return;
  }
  T_CommandeAssocieeATouche binding = {command, key};
  keyBindings.add(binding);
}

// Leaves *command untouched when the key has no binding.
bool Fenetre::commandForKey(u32 key, u32* command) {
  for (size_t i = 0; i < keyBindings.getCount(); i++)
    if (keyBindings[i].key == key) {
      *command = keyBindings[i].command;
      return true;
    }
  return false;
}

void Fenetre::handleEvent(InputEvent& event) {
  if (event.kind == EVENT_KEY) {
    if (!isActive()) return;
    GroupeContainer::handleEvent(event);
    // The group may have used the key up or turned it into another kind of event; then nothing is
    // left to do here.
    if (event.kind != EVENT_KEY) return;
    u32 key = event.key, command = 0;
    // A movement key the content did not use means the focus ran off one end, so it re-enters at
    // the other: backwards at the last object, forwards at the first. These keys are tested before
    // the bindings, so a binding for one of them has no effect here.
    if (key == KC_LEFT || key == KC_UP || key == KC_SHIFT_TAB) {
      if (content) content->activate(ACTIVATE_LAST);
      event.setNone();
    } else if (key == KC_RIGHT || key == KC_DOWN || key == KC_TAB) {
      if (content) content->activate(ACTIVATE_FIRST);
      event.setNone();
    } else if (commandForKey(key, &command)) {
      event.setCommand(command);
    }
    return;
  }
  if (event.kind == EVENT_MOUSE && title && (movable || closeBox)) {
    Rectangle r = getScreenRect();
    if (event.y == r.top && event.x >= r.left && event.x <= r.right) {
      // Covers the last three columns: with r.right = 39 these are 37, 38 and 39. Adding on the
      // left side avoids a subtraction that could wrap.
      bool onBox = closeBox && rectWidth(r) > 2 && event.x + 3 > r.right;
      if (event.buttons == MOUSE_LEFT || (event.doubleClick && closeBox)) {
        if (onBox)
          trackCloseBox(event, r);
        else
          dragTitle(event, r);
        return;
      }
    }
  }
  GroupeContainer::handleEvent(event);
}

// Follows the mouse while the button is held on the box. Another mouse button cancels without a
// command.
void Fenetre::trackCloseBox(InputEvent& event, const Rectangle& r) {
  if (!isActive()) activate(ACTIVATE_KEEP);
  if (content && content->isActive()) content->deactivate();
  if (event.doubleClick) {
    event.setCommand(CMD_CLOSE_BOX);
    return;
  }
  for (;;) {
    if (!pollNextEvent(event) || event.kind != EVENT_MOUSE) {
      // Released, or a key came: the box fires and the key is lost.
      event.setCommand(CMD_CLOSE_BOX);
      return;
    }
    bool inside = event.y == r.top && event.x + 3 > r.right && event.x <= r.right;
    if (!inside) {
      // The pointer left the box, so no command is given and the event goes back to be handled in
      // the ordinary way.
      event.pushBack();
      return;
    }
    if (event.doubleClick) {
      event.setCommand(CMD_CLOSE_BOX);
      return;
    }
    if (event.buttons != MOUSE_LEFT) {
      event.setNone();
      return;
    }
  }
}

// Moves only an outline while the button is down; the window itself is redrawn once at the end.
// Without a parent there are no bounds to keep to, so the click is just used up.
void Fenetre::dragTitle(InputEvent& event, const Rectangle& r) {
  if (!isActive()) activate(ACTIVATE_KEEP);
  if (content && content->isActive()) content->deactivate();
  if (event.doubleClick || !movable || !parent) {
    event.setNone();
    return;
  }
  Rectangle bounds = parent->getScreenRect();
  u32 w = rectWidth(r), h = rectHeight(r), cell = toolkitConsole.cellSize();
  // One buffer per edge: top and bottom hold w cells, left and right h cells.
  void* top = ::operator new(size_t(w) * cell);
  void* bottom = ::operator new(size_t(w) * cell);
  void* left = ::operator new(size_t(h) * cell);
  void* right = ::operator new(size_t(h) * cell);
  Rectangle outline = r;
  // Only saves the cells under the starting edges, so that the first move has something to put
  // back.
  drawOutline(top, left, right, bottom, 0, &outline, false);
  u32 lastX = event.x, lastY = event.y;
  for (;;) {
    if (event.kind != EVENT_MOUSE || event.buttons != MOUSE_LEFT) break;
    // Signed 64-bit steps let the pointer go left or up without wrapping the unsigned coordinates.
    i64 dx = i64(event.x) - lastX, dy = i64(event.y) - lastY;
    lastX = event.x;
    lastY = event.y;
    // Each step is cut so that the outline stays inside the parent: with bounds.right = 79 and
    // outline.right = 77, a step of 5 becomes 2.
    if (dx < 0 && i64(outline.left) + dx < i64(bounds.left)) dx = i64(bounds.left) - outline.left;
    if (dx > 0 && i64(outline.right) + dx > i64(bounds.right)) dx = i64(bounds.right) - outline.right;
    if (dy < 0 && i64(outline.top) + dy < i64(bounds.top)) dy = i64(bounds.top) - outline.top;
    if (dy > 0 && i64(outline.bottom) + dy > i64(bounds.bottom))
      dy = i64(bounds.bottom) - outline.bottom;
    if (dx != 0 || dy != 0) {
      Rectangle moved = {u32(outline.left + dx), u32(outline.top + dy), u32(outline.right + dx),
                         u32(outline.bottom + dy)};
      drawOutline(top, left, right, bottom, &outline, &moved, true);
      outline = moved;
    }
    if (!pollNextEvent(event)) break;
  }
  // The event that ended the drag, such as a key or a released button, is handed back before this
  // one is cleared.
  if (event.kind != EVENT_NONE && !(event.kind == EVENT_MOUSE && event.buttons == MOUSE_LEFT))
    event.pushBack();
  // Takes the outline off first, so that its dashes are not left on the screen or saved as
  // background by display().
  drawOutline(top, left, right, bottom, &outline, 0, false);
  ::operator delete(top);
  ::operator delete(bottom);
  ::operator delete(left);
  ::operator delete(right);
  if (rectDiffers(outline, r)) {
    // The window has to leave the screen while rect still names the old place, because the saved
    // cells belong there. Adding the same shift to opposite edges keeps the size, so the buffer
    // still fits when display() fills it again.
    undisplay();
    i64 dx = i64(outline.left) - r.left, dy = i64(outline.top) - r.top;
    rect.left = u32(rect.left + dx);
    rect.right = u32(rect.right + dx);
    rect.top = u32(rect.top + dy);
    rect.bottom = u32(rect.bottom + dy);
    display();
  }
  event.setNone();
}

// The old edges are restored before the new ones are read. Both outlines may overlap, and reading
// first would save the old dashes as background. All four strips are also read before anything is
// drawn, because they share the corner cells.
void Fenetre::drawOutline(void* top, void* left, void* right, void* bottom,
                          const Rectangle* oldRect, const Rectangle* newRect, bool draw) {
  MouseDisable();
  if (oldRect) {
    const Rectangle& o = *oldRect;
    toolkitConsole.writeRegion(o.left, o.bottom, o.right, o.bottom, bottom);
    toolkitConsole.writeRegion(o.right, o.top, o.right, o.bottom, right);
    toolkitConsole.writeRegion(o.left, o.top, o.left, o.bottom, left);
    toolkitConsole.writeRegion(o.left, o.top, o.right, o.top, top);
  }
  if (newRect) {
    const Rectangle& n = *newRect;
    toolkitConsole.readRegion(n.left, n.top, n.right, n.top, top);
    toolkitConsole.readRegion(n.left, n.top, n.left, n.bottom, left);
    toolkitConsole.readRegion(n.right, n.top, n.right, n.bottom, right);
    toolkitConsole.readRegion(n.left, n.bottom, n.right, n.bottom, bottom);
    u32 w = rectWidth(n), h = rectHeight(n);
    if (draw && w >= 2 && h >= 2) {
      char* line = blankLine(w);
      dashLine(line, w);
      tkColours(colour(CR_WINDOW_FRAME), colour(CR_WINDOW_BACK));
      tkGoto(n.left, n.top);
      tkWrite(line);
      tkGoto(n.left, n.bottom);
      tkWrite(line);
      // The corner rows are skipped, since the two dash lines already cover them.
      for (u32 y = n.top + 1; y < n.bottom; y++) {
        tkGoto(n.left, y);
        tkWrite("|");
        tkGoto(n.right, y);
        tkWrite("|");
      }
      free(line);
    }
  }
  MouseEnable();
}

u32 Fenetre::run() {
  if (movableWindowsOn && parent) {
    Rectangle mine = getScreenRect(), theirs = parent->getScreenRect();
    // A window that fills its parent exactly has nowhere to go, so it is not made movable.
    movable = rectDiffers(mine, theirs);
  }
  u32 command = runModal(this);
  movable = 0;
  return command;
}
