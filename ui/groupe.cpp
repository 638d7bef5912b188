// Groups: children, focus, navigation and the group of windows.
#include "ui/groupe.h"

#include "foundation/mempool.h"
#include "ui/console_port.h"

// Holds child objects, passes focus and events to them and leaves size and place to a layout if
// there is one. activeIndex names the child with the focus and rememberedIndex the one to return
// to; either may be NO_INDEX, and both must follow when children are removed. Activation goes down
// the tree: activateObject finds the child that contains the object, takes the focus from the old
// child and hands the request on. Events go to the active child first, and what it leaves
// unhandled is used for mouse focus, keyboard navigation or hotkeys. The group of windows also
// keeps a history of activations, so closing a window returns to the one used before it.
Groupe::Groupe(Layout* l, const Rectangle& r, u32* table)
    : Container(r, table), activeIndex(NO_INDEX), rememberedIndex(NO_INDEX), layout(l) {
  setMargins(1, 1, 1, 1);
  if (layout) layout->setOwner(this);
  noteBlockKeptBy(this, layout);
}

// Undisplaying walks the children, so it comes before they are cleared. The layout pointer is
// zeroed so that nothing reached from clearing the children can find the deleted layout.
Groupe::~Groupe() {
  if (isDisplayed()) Groupe::undisplay();
  delete layout;
  layout = 0;
  children.clear();
}

size_t Groupe::indexOf(ObjetEcran* child) {
  // From the end: a group emptied from its last child (a structure window dropping a chunk
  // of many thousand lines) finds each one at once.
  for (size_t i = children.getCount(); i-- > 0;)
    if (children[i] == child) return i;
  return NO_INDEX;
}

// With a layout the place is handed to it; without one the group takes the place itself. The
// vertical method works the same way.
void Groupe::setHorizontalPlace(u32 x, u32 w) {
  if (layout)
    layout->setHorizontalPlace(x, w);
  else
    setOwnHorizontalPlace(x, w);
}

void Groupe::setVerticalPlace(u32 y, u32 h) {
  if (layout)
    layout->setVerticalPlace(y, h);
  else
    setOwnVerticalPlace(y, h);
}

// The layout's cached sizes were worked out from the old places, so they are invalidated before
// the children are reset in turn.
void Groupe::resetPlace() {
  ObjetEcran::resetPlace();
  if (layout) layout->invalidate();
  for (size_t i = 0; i < children.getCount(); i++) children[i]->resetPlace();
}

// A maximum of 0 means no limit. The maximum is applied last and wins over a larger minimum: with
// limits 10 and 8, a value of 5 becomes 10 and then 8.
u32 Groupe::clampWidth(u32 v) {
  u32 mn = getOwnMinWidth(), mx = getOwnMaxWidth();
  if (v < mn) v = mn;
  if (mx != 0 && v > mx) v = mx;
  return v;
}

u32 Groupe::clampHeight(u32 v) {
  u32 mn = getOwnMinHeight(), mx = getOwnMaxHeight();
  if (v < mn) v = mn;
  if (mx != 0 && v > mx) v = mx;
  return v;
}

u32 Groupe::getMinWidth() { return clampWidth(layout ? layout->cachedMinWidth() : getOwnMinWidth()); }
u32 Groupe::getMinHeight() {
  return clampHeight(layout ? layout->cachedMinHeight() : getOwnMinHeight());
}
u32 Groupe::getMaxWidth() { return clampWidth(layout ? layout->cachedMaxWidth() : getOwnMaxWidth()); }
u32 Groupe::getMaxHeight() {
  return clampHeight(layout ? layout->cachedMaxHeight() : getOwnMaxHeight());
}
// The group's own limits bound what the layout asks for: a layout preferring 50 in a group limited
// to 10 to 40 gives 40.
u32 Groupe::getPreferredWidth() {
  return clampWidth(layout ? layout->cachedPreferredWidth() : getOwnPreferredWidth());
}
u32 Groupe::getPreferredHeight() {
  return clampHeight(layout ? layout->cachedPreferredHeight() : getOwnPreferredHeight());
}

// The getOwn and setOwn methods go straight to the base class, past the layout, and so give the
// values of the group taken as a plain object.
u32 Groupe::getOwnMinWidth() { return ObjetEcran::getMinWidth(); }
u32 Groupe::getOwnMinHeight() { return ObjetEcran::getMinHeight(); }
u32 Groupe::getOwnMaxWidth() { return ObjetEcran::getMaxWidth(); }
u32 Groupe::getOwnMaxHeight() { return ObjetEcran::getMaxHeight(); }
u32 Groupe::getOwnPreferredWidth() { return ObjetEcran::getPreferredWidth(); }
u32 Groupe::getOwnPreferredHeight() { return ObjetEcran::getPreferredHeight(); }
void Groupe::setOwnHorizontalPlace(u32 x, u32 w) { ObjetEcran::setHorizontalPlace(x, w); }
void Groupe::setOwnVerticalPlace(u32 y, u32 h) { ObjetEcran::setVerticalPlace(y, h); }

void Groupe::activate(ActivationMode mode) {
  ObjetEcran::activate(mode);
  switch (mode) {
    case ACTIVATE_KEEP:
      // activateObject comes in with this mode and picks the child itself, so no child is chosen
      // here and rememberedIndex is left alone.
      return;
    case ACTIVATE_LAST:
      activatePrevious(true);
      break;
    case ACTIVATE_FIRST:
      activateNext(true);
      break;
    default: {
      // Restoring tries the active child, then the remembered one, and falls back to the first
      // enabled child if that one is gone or refuses.
      size_t i = activeIndex < children.getCount() ? activeIndex : rememberedIndex;
      ObjetEcran* child = i < children.getCount() ? children[i] : 0;
      if (!child || !activateObject(child, ACTIVATE_RESTORE)) activateNext(true);
      break;
    }
  }
  rememberedIndex = NO_INDEX;
}

// The child's index moves to rememberedIndex so that a later activation can restore it.
// activeIndex is cleared before the child is told, so a call back into the group finds no active
// child.
void Groupe::deactivate() {
  flags &= u8(~OBJ_ACTIVE);
  if (activeIndex < children.getCount()) {
    rememberedIndex = activeIndex;
    ObjetEcran* child = children[activeIndex];
    activeIndex = NO_INDEX;
    child->deactivate();
  }
  activeIndex = NO_INDEX;
}

// A group with no enabled child, an empty one included, counts as disabled, which makes navigation
// skip it.
bool Groupe::isEnabled() {
  if (!enabledBit()) return false;
  for (size_t i = 0; i < children.getCount(); i++)
    if (children[i]->isEnabled()) return true;
  return false;
}

// Searches the whole subtree; a disabled group on the way hides everything below it.
bool Groupe::isObjectEnabled(ObjetEcran* object) {
  if (object == this) return isEnabled();
  if (!object || !enabledBit()) return false;
  for (size_t i = 0; i < children.getCount(); i++)
    if (children[i]->isObjectEnabled(object)) return true;
  return false;
}

bool Groupe::activateObject(ObjetEcran* object, ActivationMode mode) {
  if (object == this || !object) return ObjetEcran::activateObject(object, mode);
  if (!enabledBit()) return false;
  size_t found = NO_INDEX;
  for (size_t i = 0; i < children.getCount(); i++)
    if (children[i]->isObjectEnabled(object)) {
      found = i;
      break;
    }
  if (found == NO_INDEX) return false;
  if (activeIndex < children.getCount() && activeIndex != found) {
    ObjetEcran* old = children[activeIndex];
    // The old child loses the focus before the new one gets it, and meanwhile the group names no
    // active child.
    activeIndex = NO_INDEX;
    old->deactivate();
  }
  activeIndex = found;
  rememberedIndex = NO_INDEX;
  // The index is already set and the mode is ACTIVATE_KEEP, so activating the group does not
  // choose a different child.
  if (!isActive()) activate(ACTIVATE_KEEP);
  children[found]->activateObject(object, mode);
  return true;
}

// With keepRemembered the group stays active without an active child. Without it the group gives
// up its own focus too, and so does each active group around it as the call returns. The child
// that had the focus is remembered in both cases.
bool Groupe::deactivateObject(ObjetEcran* object, bool keepRemembered) {
  if (object == this) return ObjetEcran::deactivateObject(object, keepRemembered);
  for (size_t i = 0; i < children.getCount(); i++) {
    if (!children[i]->deactivateObject(object, keepRemembered)) continue;
    if (i == activeIndex) {
      rememberedIndex = i;
      activeIndex = NO_INDEX;
    }
    if (!keepRemembered && isActive()) deactivate();
    return true;
  }
  return false;
}

ObjetEcran* Groupe::getActiveObject() {
  return activeIndex < children.getCount() ? children[activeIndex] : 0;
}

bool Groupe::enableObject(ObjetEcran* object) {
  if (object == this) return ObjetEcran::enableObject(object);
  if (!enabledBit()) return false;
  for (size_t i = 0; i < children.getCount(); i++)
    if (children[i]->enableObject(object)) return true;
  return false;
}

bool Groupe::disableObject(ObjetEcran* object) {
  if (object == this) return ObjetEcran::disableObject(object);
  for (size_t i = 0; i < children.getCount(); i++) {
    if (!children[i]->disableObject(object)) continue;
    if (i == activeIndex) activeIndex = NO_INDEX;
    if (i == rememberedIndex) rememberedIndex = NO_INDEX;
    return true;
  }
  return false;
}

// Children that were disabled one by one are enabled as well.
void Groupe::enable() {
  flags |= OBJ_ENABLED;
  for (size_t i = 0; i < children.getCount(); i++) children[i]->enable();
}

void Groupe::disable() {
  ObjetEcran::disable();
  if (activeIndex < children.getCount()) {
    // The focused child is remembered, so activating the group after it is enabled again can
    // return to it.
    rememberedIndex = activeIndex;
    ObjetEcran* child = children[activeIndex];
    activeIndex = NO_INDEX;
    child->deactivate();
  }
  for (size_t i = 0; i < children.getCount(); i++) children[i]->disable();
}

void Groupe::setDisplayed(bool on) {
  ObjetEcran::setDisplayed(on);
  for (size_t i = 0; i < children.getCount(); i++) children[i]->setDisplayed(on);
}

// The active child is drawn last, so siblings that overlap it do not cover it.
void Groupe::display() {
  flags |= OBJ_DISPLAYED;
  size_t n = children.getCount();
  for (size_t i = 0; i < n; i++)
    if (i != activeIndex) children[i]->display();
  if (activeIndex < n) children[activeIndex]->display();
}

void Groupe::undisplay() {
  for (size_t i = children.getCount(); i-- > 0;) children[i]->undisplay();
  flags &= u8(~OBJ_DISPLAYED);
}

// Keys go to the active child and no further. A mouse event it leaves unhandled enters the loop,
// which moves the focus to the enabled child under the pointer and offers the event there.
void Groupe::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  ObjetEcran* active = getActiveObject();
  if (active) {
    active->handleEvent(event);
    if (event.kind != EVENT_MOUSE) return;
  }
  if (event.kind != EVENT_MOUSE) return;
  for (;;) {
    if (!mouseHit(event, 0, true)) return;
    active = getActiveObject();
    if (active) {
      Rectangle r = active->getScreenRect();
      if (!rectContains(r, event.x, event.y)) {
        // The true keeps the group itself active; only the child outside the pointer loses the
        // focus.
        deactivateObject(active, true);
        active = 0;
      }
    }
    if (!getActiveObject()) {
      for (size_t i = 0; i < children.getCount(); i++) {
        ObjetEcran* child = children[i];
        if (!child->isEnabled()) continue;
        Rectangle r = child->getScreenRect();
        if (rectContains(r, event.x, event.y)) {
          activateObject(child, ACTIVATE_KEEP);
          break;
        }
      }
    }
    active = getActiveObject();
    if (active) {
      active->handleEvent(event);
      if (event.kind != EVENT_MOUSE) return;
    }
    // Still unhandled, so the next event is read into the caller's event and the loop judges it
    // afresh.
    if (!pollNextEvent(event)) return;
  }
}

void Groupe::add(ObjetEcran* child) {
  child->setParent(this);
  children.add(child);
  noteBlockKeptBy(this, child);
  if (layout) layout->invalidate();
}

void Groupe::remove(ObjetEcran* child) {
  size_t i = indexOf(child);
  if (i == NO_INDEX) {
    if (layout) layout->invalidate();
    return;
  }
  // Taken before the removal, because the indexes shift: with child 4 active, removing child 2
  // makes the active index 3.
  bool live = isActive() && enabledBit();
  bool wasActive = live && i == activeIndex;
  bool wasLast = i + 1 == children.getCount();
  if (live) {
    if (i == activeIndex)
      activeIndex = NO_INDEX;
    else if (activeIndex != NO_INDEX && i < activeIndex)
      activeIndex--;
  }
  children.remove(i);
  // If the last child held the focus, it goes to the last enabled one that remains, otherwise to
  // the first enabled one.
  if (wasActive) {
    if (wasLast)
      activatePrevious(true);
    else
      activateNext(true);
  }
  if (rememberedIndex == i)
    rememberedIndex = NO_INDEX;
  else if (rememberedIndex != NO_INDEX && rememberedIndex > i)
    rememberedIndex--;
  if (layout) layout->invalidate();
}

// The pointers are moved to a local array, so the list empties without its clear or remove being
// used on the children.
void Groupe::forgetChildren() {
  BasicArray<ObjetEcran*, ObjetEcran* const> gone;
  children.moveElements(0, gone, 0, children.getCount());
  activeIndex = rememberedIndex = NO_INDEX;
  if (layout) layout->invalidate();
}

ObjetEcran* Groupe::getChild(size_t index) {
  return index < children.getCount() ? children[index] : 0;
}

size_t Groupe::getChildCount() { return children.getCount(); }

size_t Groupe::getActiveChildIndex() {
  return activeIndex < children.getCount() ? activeIndex : NO_INDEX;
}

size_t Groupe::getDefaultChildIndex() {
  return rememberedIndex < children.getCount() ? rememberedIndex : NO_INDEX;
}

// Does not wrap round: past the last enabled child it returns false, which lets a containing group
// move on instead. ACTIVATE_FIRST enters a nested group at its first child.
bool Groupe::activateNext(bool fromStart) {
  size_t n = children.getCount();
  size_t i = (fromStart || activeIndex >= n) ? 0 : activeIndex + 1;
  for (; i < n; i++)
    if (children[i]->isEnabled()) return activateObject(children[i], ACTIVATE_FIRST);
  return false;
}

// The loop steps down before it looks, so with child 2 active it tries 1 and then 0. ACTIVATE_LAST
// enters a nested group at its end.
bool Groupe::activatePrevious(bool fromEnd) {
  size_t n = children.getCount();
  size_t i = (fromEnd || activeIndex >= n) ? n : activeIndex;
  while (i-- > 0)
    if (children[i]->isEnabled()) return activateObject(children[i], ACTIVATE_LAST);
  return false;
}

// ---------------------------------------------------------------- InFenetreGroupe

void InFenetreGroupe::handleEvent(InputEvent& event) {
  if (event.kind != EVENT_KEY) {
    Groupe::handleEvent(event);
    return;
  }
  // An inactive group goes on without an active child, because its children may still answer
  // hotkeys.
  ObjetEcran* active = isActive() ? getActiveObject() : 0;
  if (active) {
    active->handleEvent(event);
    if (event.kind != EVENT_KEY) return;
  }
  u32 key = event.key;
  if (key == KC_LEFT || key == KC_UP || key == KC_SHIFT_TAB) {
    // At the first child the key stays unhandled, so the group around this one can use it to move
    // its own focus.
    if (isActive() && activatePrevious(false)) event.setNone();
    return;
  }
  if (key == KC_RIGHT || key == KC_DOWN || key == KC_TAB) {
    if (isActive() && activateNext(false)) event.setNone();
    return;
  }
  // Other keys are offered to the remaining children in order until one takes it, so a hotkey
  // works without the focus. The active child has already had its turn.
  for (size_t i = 0; i < children.getCount(); i++) {
    ObjetEcran* child = children[i];
    if (isActive() && child == active) continue;
    child->handleEvent(event);
    if (event.kind != EVENT_KEY) return;
  }
}

// ---------------------------------------------------------------- InScreenGroupe

InScreenGroupe::InScreenGroupe(Layout* l, const Rectangle& r, u32* table) : Groupe(l, r, table) {
  // Replaces the margins of 1 that the base constructor has just set.
  setMargins(0, 0, 0, 0);
}

void InScreenGroupe::handleEvent(InputEvent& event) {
  if (event.kind != EVENT_KEY || !isActive()) {
    Groupe::handleEvent(event);
    return;
  }
  ObjetEcran* active = getActiveObject();
  if (active) {
    active->handleEvent(event);
    if (event.kind != EVENT_KEY) return;
  }
  // Window switching comes after the active window has declined the key. At either end of the list
  // nothing happens and the key stays unhandled.
  if (event.key == KC_CTRL_TAB) {
    if (activateNext(false)) event.setNone();
  } else if (event.key == KC_ALT_TAB) {
    if (activatePrevious(false)) event.setNone();
  }
}

void InScreenGroupe::add(ObjetEcran* window) {
  // The count before the window is added is the index it will get, so this must precede the base
  // call. The window enters at the old end of the history until it is activated.
  history.insert(children.getCount(), 0);
  Groupe::add(window);
}

bool InScreenGroupe::activateObject(ObjetEcran* object, ActivationMode mode) {
  if (!Groupe::activateObject(object, mode)) return false;
  if (activeIndex < children.getCount()) {
    // The index moves to the end, where the newest activation stands: 0, 2, 1 becomes 0, 1, 2 when
    // window 2 is activated.
    size_t at = findIndex(history, activeIndex);
    if (at < history.getCount()) history.remove(at);
    history.add(activeIndex);
  }
  return true;
}

void InScreenGroupe::remove(ObjetEcran* window) {
  size_t i = indexOf(window);
  if (i == NO_INDEX) {
    Groupe::remove(window);
    return;
  }
  // The history stores indexes, so the removed one goes and those above it drop by one: removing
  // window 1 turns 0, 2, 1 into 0, 1.
  size_t at = findIndex(history, i);
  if (at < history.getCount()) history.remove(at);
  for (size_t k = 0; k < history.getCount(); k++)
    if (history[k] > i) history[k]--;
  if (!(isActive() && enabledBit() && i == activeIndex)) {
    Groupe::remove(window);
    return;
  }
  // Left as it was, the index would name the window that slides into the gap, and activateObject
  // would deactivate that one.
  activeIndex = NO_INDEX;
  rememberedIndex = NO_INDEX;
  children.remove(i);
  // Goes from the newest entry back until a window accepts the focus. Success reorders the
  // history, so the loop must stop there.
  for (size_t k = history.getCount(); k-- > 0;) {
    size_t index = history[k];
    if (index < children.getCount() && activateObject(children[index], ACTIVATE_RESTORE)) break;
  }
  // A null child is not found in the list, so this call only invalidates the layout.
  Groupe::remove(0);
}
