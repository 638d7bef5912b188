// Scrolled groups and their layout.
#include "ui/scrollgroup.h"

#include "foundation/memory.h"
#include "ui/console_port.h"

// ---------------------------------------------------------------- ScrollLayout

namespace {
size_t childCount(Groupe* g) { return g ? g->children.getCount() : 0; }
}  // namespace

u32 ScrollLayout::computeMinHeight() {
  u32 v = 0;
  for (size_t i = 0; i < childCount(owner); i++) {
    u32 m = owner->children[i]->getMinHeight();
    if (m > v) v = m;
  }
  return v;
}

u32 ScrollLayout::childHeight(size_t i, u32 available, u32 remaining, bool noGap, u32* gap) {
  ObjetEcran* c = owner->children[i];
  size_t n = childCount(owner);
  u32 h = c->getPreferredHeight(), m = c->getMinHeight(), half = available / 2;
  if (i + 1 == n && firstVisible == lastFirst) {
    if (half <= remaining && m <= remaining && h > remaining) h = remaining;
  } else if (h > half && m <= half) {
    h = half;
  }
  u32 g = 0;
  if (!noGap && i + 1 < n) {
    ObjetEcran* next = owner->children[i + 1];
    g = c->marginBottom > next->marginTop ? c->marginBottom : next->marginTop;
  }
  if (gap) *gap = g;
  return h < available ? h : available;
}

bool ScrollLayout::setFirstVisible(size_t index) {
  if (index == firstVisible) return false;
  firstVisible = index;
  visibleCount = 0;
  return true;
}

void ScrollLayout::ensureVisible(size_t index, u32 height) {
  if (index < firstVisible) {
    firstVisible = index;
    return;
  }
  if (index < firstVisible + visibleCount) return;
  firstVisible = index + 1;
  u64 used = 0;
  while (firstVisible > 0 && used < height) {
    firstVisible--;
    u32 g = 0;
    u32 h = childHeight(firstVisible, height, u32(used < height ? height - used : 0),
                        firstVisible == index, &g);
    used += u64(h) + g;
  }
  // The last child taken did not fit.
  if (used > height) firstVisible++;
  if (firstVisible > index) firstVisible = index;
}

void ScrollLayout::computeLastFirst(u32 height) {
  size_t n = childCount(owner);
  if (n == 0) {
    lastFirst = 0;
    return;
  }
  size_t fv = firstVisible, vc = visibleCount;
  firstVisible = visibleCount = 0;
  ensureVisible(n - 1, height);
  lastFirst = firstVisible;
  firstVisible = fv < lastFirst ? fv : lastFirst;
  visibleCount = vc < n - firstVisible ? vc : n - firstVisible;
}

bool ScrollLayout::ensureVisibleInOwner(size_t index) {
  size_t before = firstVisible;
  ensureVisible(index, owner->height());
  if (firstVisible == before) return false;
  visibleCount = 0;
  return true;
}

void ScrollLayout::placeHorizontally(u32 x, u32 width) {
  if (!owner) return;
  owner->setOwnHorizontalPlace(x, width);
  acrossWidth = owner->width();
  acrossPending = true;
  size_t n = childCount(owner);
  placedAcross.clear();
  placedAcross.fill(0, n, 0);
  for (size_t i = firstVisible; i < firstVisible + visibleCount && i < n; i++) placeAcross(i);
  size_t active = owner->activeIndex;
  if (active < n) placeAcross(active);
}

void ScrollLayout::placeAcross(size_t i) {
  if (!acrossPending || i >= placedAcross.getCount() || placedAcross[i]) return;
  placedAcross[i] = 1;
  owner->children[i]->setHorizontalPlace(1, acrossWidth);
}

void ScrollLayout::forgetAcross() {
  acrossPending = false;
  placedAcross.clear();
}

void ScrollLayout::placeVertically(u32 y, u32 height) {
  if (!owner) return;
  computeLastFirst(height);
  size_t n = childCount(owner);
  if (lastFirst == 0) {
    ColumnLayout::placeVertically(y, height);
    visibleCount = n;
    for (size_t i = 0; i < n; i++) placeAcross(i);
    return;
  }
  owner->setOwnVerticalPlace(y, height);
  u32 H = owner->height();
  visibleCount = 0;
  u32 line = 1;
  // Only the children of the window are placed: the others are neither shown nor enabled,
  // and each one is placed again when it comes into the window.
  for (size_t i = firstVisible; i < n; i++) {
    u32 g = 0;
    u32 h = childHeight(i, H, H + 1 > line ? H + 1 - line : 0, i + 1 == n, &g);
    if (u64(line) + h - 1 > H) break;
    placeAcross(i);
    owner->children[i]->setVerticalPlace(line, h);
    visibleCount++;
    if (u64(line) + g + h - 1 > H) break;
    line += g + h;
  }
}

// ---------------------------------------------------------------- ScrolledGroup

ScrolledGroup::ScrolledGroup(const Rectangle& rect, u32* table)
    : InFenetreGroupe(new ScrollLayout(), rect, table), shownFirst(0), shownCount(0),
      updateDepth(0), syncedFirst(0), syncedEnd(0), syncedCount(0), syncOwed(true),
      childrenNew(false) {
  setMargins(0, 0, 0, 0);
}

void ScrolledGroup::resetPlace() {
  scrollLayout()->forgetAcross();
  if (childrenNew) {
    // A chunk of thousands of rows just built: visiting each of their objects to reset what
    // was never set was a tenth of showing it.
    childrenNew = false;
    ObjetEcran::resetPlace();
    layout->invalidate();
    return;
  }
  Groupe::resetPlace();
}

// A child added to a placed group is not placed across before the next placing, as with a
// placing done whole: it owes nothing. A removed child takes its mark with it.
void ScrolledGroup::add(ObjetEcran* object) {
  size_t before = children.getCount();
  Groupe::add(object);
  syncOwed = true;
  ScrollLayout* l = scrollLayout();
  if (l->acrossPending && children.getCount() > before) l->placedAcross.add(1);
}

void ScrolledGroup::remove(ObjetEcran* object) {
  ScrollLayout* l = scrollLayout();
  if (l->acrossPending) {
    size_t i = indexOf(object);
    if (i < l->placedAcross.getCount()) l->placedAcross.remove(i);
  }
  Groupe::remove(object);
  syncOwed = true;
}

void ScrolledGroup::forgetChildren() {
  scrollLayout()->forgetAcross();
  Groupe::forgetChildren();
  syncOwed = true;
}

bool ScrolledGroup::inWindow(size_t i) {
  ScrollLayout* l = scrollLayout();
  return i >= l->firstVisible && i < l->firstVisible + l->visibleCount;
}

// A child outside the window is disabled by its own bit alone, marked so: its objects keep
// their states, and taking it back in costs one store, where disabling and enabling every
// object of each of thousands of rows was a large part of showing a chunk. A child disabled
// by anything else (the mark is then gone) is enabled whole, as before.
namespace {
QV_NO_TRACE inline void takeIn(ObjetEcran* c) {
  if (c->enabledBit()) return;
  if (c->flags & OBJ_OUT_OF_WINDOW)
    c->flags = u8((c->flags | OBJ_ENABLED) & ~OBJ_OUT_OF_WINDOW);
  else
    c->enable();
}
QV_NO_TRACE inline void leaveOut(ObjetEcran* c) {
  if (!c->enabledBit()) return;
  if (c->isDisplayed()) c->undisplay();
  if (c->isActive()) c->deactivate();
  c->flags = u8((c->flags & ~OBJ_ENABLED) | OBJ_OUT_OF_WINDOW);
}
}  // namespace

void ScrolledGroup::beginUpdate() {
  if (updateDepth == 0)
    for (size_t i = 0; i < children.getCount(); i++) takeIn(children[i]);
  syncOwed = true;
  updateDepth++;
}

void ScrolledGroup::endUpdate() {
  if (updateDepth == 0) return;
  if (--updateDepth != 0) return;
  // The update enabled every child: each one outside the window is left out again.
  syncOwed = true;
  syncVisibility();
}

// The child of this group that holds the object (the object itself or one of its
// ancestors), NO_INDEX when the object is not below this group.
size_t ScrolledGroup::holderIndex(ObjetEcran* object) {
  ObjetEcran* holder = object;
  while (holder && holder->parent != this) holder = holder->parent;
  return holder ? indexOf(holder) : NO_INDEX;
}

// Outside an update the answers are the ones an update gives (it enables every child, asks,
// and leaves the children as syncVisibility does), without its passes over every object of
// the children outside the window: only the child that can answer is enabled for the
// question, and a child outside the window goes back disabled.
bool ScrolledGroup::isEnabled() {
  if (updateDepth != 0) return Groupe::isEnabled();
  syncVisibility();
  if (!enabledBit()) return false;
  size_t n = children.getCount();
  for (size_t i = scrollLayout()->firstVisible; i < n && inWindow(i); i++)
    if (children[i]->isEnabled()) return true;
  for (size_t i = 0; i < n; i++) {
    if (inWindow(i)) continue;
    ObjetEcran* c = children[i];
    takeIn(c);
    bool r = c->isEnabled();
    leaveOut(c);
    if (r) return true;
  }
  return false;
}

bool ScrolledGroup::isObjectEnabled(ObjetEcran* object) {
  if (updateDepth != 0) return Groupe::isObjectEnabled(object);
  if (object == this) return isEnabled();
  size_t i = object ? holderIndex(object) : NO_INDEX;
  bool r = false;
  if (i != NO_INDEX && enabledBit()) {
    ObjetEcran* holder = children[i];
    takeIn(holder);
    r = holder->isObjectEnabled(object);
    if (!inWindow(i)) leaveOut(holder);
  }
  syncVisibility();
  return r;
}

void ScrolledGroup::enable() {
  beginUpdate();
  Groupe::enable();
  endUpdate();
}

bool ScrolledGroup::activateNext(bool fromStart) {
  if (fromStart || activeIndex >= children.getCount()) {
    if (Groupe::activateNext(fromStart)) return true;
  }
  beginUpdate();
  bool r = Groupe::activateNext(fromStart);
  endUpdate();
  return r;
}

bool ScrolledGroup::activatePrevious(bool fromEnd) {
  if (fromEnd || activeIndex >= children.getCount()) {
    if (Groupe::activatePrevious(fromEnd)) return true;
  }
  beginUpdate();
  bool r = Groupe::activatePrevious(fromEnd);
  endUpdate();
  return r;
}

bool ScrolledGroup::activateObject(ObjetEcran* object, ActivationMode mode) {
  if (!object) return false;
  if (activeIndex >= children.getCount() && (mode == ACTIVATE_LAST || mode == ACTIVATE_FIRST)) {
    if (Groupe::activateObject(object, mode)) return true;
  }
  size_t holder = NO_INDEX;
  if (updateDepth == 0 && object != this) {
    // Only the child holding the object can take it: that child alone is enabled for the
    // activation, the others keep their state while an update is marked open, so that
    // the calls that come back here do not disable that child again before it has the focus.
    holder = holderIndex(object);
    if (holder == NO_INDEX) {
      syncVisibility();
      return false;
    }
    takeIn(children[holder]);
    updateDepth++;
  } else {
    beginUpdate();
  }
  size_t before = activeIndex;
  bool r = Groupe::activateObject(object, mode);
  if (activeIndex != before && activeIndex < children.getCount()) ensureVisible(activeIndex);
  if (holder != NO_INDEX) {
    updateDepth--;
    // A child that did not come into the window (the activation failed) goes out again.
    if (!inWindow(holder)) leaveOut(children[holder]);
    syncVisibility();
  } else {
    endUpdate();
  }
  return r;
}

void ScrolledGroup::barFollows() {
  ScrollGroup* g = dynamic_cast<ScrollGroup*>(parent);
  if (g) g->setScrollPosition(scrollLayout()->firstVisible);
}

void ScrolledGroup::placeAgain() {
  if (!rectDiffers(rect, kAutoSizeRect)) return;
  setVerticalPlace(rect.top, height());
}

void ScrolledGroup::syncVisibility() {
  ScrollLayout* l = scrollLayout();
  size_t n = children.getCount();
  size_t first = l->firstVisible < n ? l->firstVisible : n;
  size_t end = l->visibleCount < n - first ? first + l->visibleCount : n;
  ObjetEcran** c = children.getArray();
  if (syncOwed || syncedCount != n) {
    for (size_t i = 0; i < n; i++) {
      if (i >= first && i < end)
        takeIn(c[i]);
      else
        leaveOut(c[i]);
    }
  } else {
    // Only the window moved since the last pass: the children it left and the ones it now
    // holds.
    for (size_t i = syncedFirst; i < syncedEnd && i < n; i++)
      if (i < first || i >= end) leaveOut(c[i]);
    for (size_t i = first; i < end; i++) takeIn(c[i]);
  }
  syncedFirst = first;
  syncedEnd = end;
  syncedCount = n;
  syncOwed = false;
}

// The window moved: drawn by moving cells where it can, in full otherwise.
void ScrolledGroup::scrollTo() {
  if (isDisplayed()) {
    if (activeIndex >= shownFirst && activeIndex < shownFirst + shownCount &&
        activeIndex < children.getCount())
      children[activeIndex]->undisplay();
    setDisplayed(false);
    placeAgain();
    if (!scrollByMoving()) display();
  } else {
    placeAgain();
    barFollows();
  }
}

void ScrolledGroup::ensureVisible(size_t index) {
  if (index >= children.getCount() || !rectDiffers(rect, kAutoSizeRect)) return;
  if (!scrollLayout()->ensureVisibleInOwner(index)) return;
  scrollTo();
}

void ScrolledGroup::redisplay() {
  ScrollGroup* g = dynamic_cast<ScrollGroup*>(parent);
  if (!g) {
    display();
    return;
  }
  u64 pos = g->scrollBar->position;
  if (pos < children.getCount() && scrollLayout()->setFirstVisible(size_t(pos))) {
    scrollTo();
    return;
  }
  if (!isDisplayed()) {
    placeAgain();
    display();
  }
}

void ScrolledGroup::display() {
  ScrollLayout* l = scrollLayout();
  size_t n = children.getCount();
  if (isDisplayed()) {
    if (scrollByMoving()) return;
    if (l->firstVisible == shownFirst) {
      ScrollGroup* g = dynamic_cast<ScrollGroup*>(parent);
      bool moved = g && g->setScrollPosition(l->firstVisible);
      if (moved && activeIndex < n && inWindow(activeIndex)) children[activeIndex]->display();
      return;
    }
  }
  syncVisibility();
  flags |= OBJ_DISPLAYED;
  barFollows();
  Rectangle r = getScreenRect();
  MouseDisable();
  u32 back = colour(CR_WINDOW_BACK);
  for (u32 y = r.top; y <= r.bottom && y >= r.top; y++) tkFillSpaces(r.left, y, width(), back, back);
  MouseEnable();
  shownTops.clear();
  shownHeights.clear();
  for (size_t i = l->firstVisible; i < l->firstVisible + l->visibleCount && i < n; i++) {
    ObjetEcran* c = children[i];
    if (i != activeIndex) c->display();
    shownTops.add(c->getScreenRect().top);
    shownHeights.add(c->height());
  }
  shownFirst = l->firstVisible;
  shownCount = l->visibleCount;
  if (activeIndex < n && inWindow(activeIndex)) children[activeIndex]->display();
}

// Only the children of the window are shown (one taken out of it is undisplayed then): the
// thousands of others have nothing on the screen to take back.
void ScrolledGroup::undisplay() {
  for (size_t i = children.getCount(); i-- > 0;)
    if (children[i]->isDisplayed() || inWindow(i)) children[i]->undisplay();
  flags &= u8(~OBJ_DISPLAYED);
}

// The same for the marks alone: a child outside the window is never marked shown.
void ScrolledGroup::setDisplayed(bool on) {
  ObjetEcran::setDisplayed(on);
  for (size_t i = 0; i < children.getCount(); i++)
    if (inWindow(i) || children[i]->isDisplayed()) children[i]->setDisplayed(on && inWindow(i));
}

bool ScrolledGroup::scrollByMoving() {
  ScrollLayout* l = scrollLayout();
  size_t n = children.getCount();
  size_t oldFirst = shownFirst, oldCount = shownCount;
  size_t newFirst = l->firstVisible, newCount = l->visibleCount;
  if (oldCount == 0 || newCount == 0) return false;
  if (oldFirst + oldCount > n || newFirst + newCount > n) return false;
  if (oldFirst == newFirst) return false;
  size_t start, len;
  if (newFirst > oldFirst) {
    if (oldFirst + oldCount <= newFirst) return false;
    start = newFirst;
    len = oldFirst + oldCount - newFirst;
    if (len > newCount) len = newCount;
  } else {
    if (newFirst + newCount <= oldFirst) return false;
    start = oldFirst;
    len = newFirst + newCount - oldFirst;
    if (len > oldCount) len = oldCount;
  }
  u32 oldTop0 = shownTops[start - oldFirst];
  u32 newTop0 = children[start]->getScreenRect().top;
  for (size_t k = 0; k < len; k++) {
    size_t j = start + k;
    ObjetEcran* c = children[j];
    u32 oldTop = shownTops[j - oldFirst], oldH = shownHeights[j - oldFirst];
    u32 newTop = c->getScreenRect().top;
    if (c->height() != oldH || newTop - newTop0 != oldTop - oldTop0) return false;
  }
  size_t last = start + len - 1;
  u32 oldBottom = shownTops[last - oldFirst] + shownHeights[last - oldFirst] - 1;
  Rectangle r = getScreenRect();
  u32 lines = oldBottom + 1 - oldTop0;
  u32 w = width();
  if (lines == 0 || w == 0 || oldBottom > r.bottom || newTop0 + lines - 1 > r.bottom) return false;
  // The block of lines goes up or down by the difference of the first child's tops.
  MouseDisable();
  void* cells = allocateMemory(u64(lines) * w * toolkitConsole.cellSize());
  toolkitConsole.readRegion(r.left, oldTop0, r.right, oldBottom, cells);
  toolkitConsole.writeRegion(r.left, newTop0, r.right, newTop0 + lines - 1, cells);
  free(cells);
  MouseEnable();
  syncVisibility();
  u32 back = colour(CR_WINDOW_BACK);
  MouseDisable();
  for (u32 y = r.top; y < newTop0; y++) tkFillSpaces(r.left, y, w, back, back);
  for (u32 y = newTop0 + lines; y <= r.bottom; y++) tkFillSpaces(r.left, y, w, back, back);
  MouseEnable();
  flags |= OBJ_DISPLAYED;
  barFollows();
  shownTops.clear();
  shownHeights.clear();
  for (size_t i = newFirst; i < newFirst + newCount; i++) {
    ObjetEcran* c = children[i];
    bool moved = i >= start && i <= last;
    if (moved)
      c->setDisplayed(true);
    else if (i != activeIndex)
      c->display();
    shownTops.add(c->getScreenRect().top);
    shownHeights.add(c->height());
  }
  shownFirst = newFirst;
  shownCount = newCount;
  if (activeIndex < n && inWindow(activeIndex)) children[activeIndex]->display();
  return true;
}

// ---------------------------------------------------------------- ScrollGroup

ScrollGroup::ScrollGroup(const Rectangle& rect, u32* table)
    : InFenetreGroupe(new LineLayout(), rect, table), scrollBar(nullptr), scrolledGroup(nullptr) {
  setMargins(0, 0, 0, 0);
  Rectangle inner = kAutoSizeRect, bar = kAutoSizeRect;
  if (rectDiffers(rect, kAutoSizeRect)) {
    u32 W = width(), H = height();
    inner = Rectangle{1, 1, W < 3 ? W : W - 2, H};
    bar = Rectangle{W, 1, W, H};
  }
  scrolledGroup = new ScrolledGroup(inner, nullptr);
  Groupe::add(scrolledGroup);
  scrollBar = new VertScrollBar(scrolledGroup, 0, 0, false, bar, nullptr);
  scrollBar->setMargins(0, 1, 0, 0);
  scrollBar->setPreferredHeight(1);
  // As tall as the inner group, whatever its preferred height.
  scrollBar->vPolicy = 128;
  scrollBar->setMaxHeight(SIZE_UNLIMITED);
  Groupe::add(scrollBar);
}

bool ScrollGroup::placed() { return rectDiffers(rect, kAutoSizeRect) && height() != 0; }

void ScrollGroup::add(ObjetEcran* object) {
  scrolledGroup->add(object);
  if (placed()) setVerticalPlace(rect.top, height());
}

void ScrollGroup::remove(ObjetEcran* object) {
  size_t before = scrolledGroup->getChildCount();
  scrolledGroup->remove(object);
  if (scrolledGroup->getChildCount() != before && placed()) setVerticalPlace(rect.top, height());
}

void ScrollGroup::setVerticalPlace(u32 y, u32 h) {
  Groupe::setVerticalPlace(y, h);
  ScrollLayout* l = scrolledGroup->scrollLayout();
  scrollBar->setTotal(u64(l->lastFirst == NO_INDEX ? 0 : l->lastFirst) + 1);
  if (scrolledGroup->activeIndex < scrolledGroup->getChildCount())
    scrolledGroup->ensureVisible(scrolledGroup->activeIndex);
}

void ScrollGroup::handleEvent(InputEvent& event) {
  InFenetreGroupe::handleEvent(event);
  if (!isActive() || event.kind != EVENT_KEY) return;
  if (event.key != KC_PGUP && event.key != KC_PGDN) return;
  if (activateObject(scrollBar, ACTIVATE_RESTORE)) scrollBar->handleEvent(event);
}

bool ScrollGroup::setScrollPosition(size_t index) {
  if (index >= scrollBar->total || index == scrollBar->position) return false;
  scrollBar->setPosition(index, false);
  return true;
}
