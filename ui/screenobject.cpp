// Screen objects, the single-content container, the screen root and the modal loop.
#include "ui/screenobject.h"

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "ui/console_port.h"

namespace {

// The table is filled on the first call and then shared by the objects that fall back on it
// through colour. It belongs to none of them, so it must not be given to setColours: the object
// would later delete it.
u32* defaultColours() {
  static u32 table[COLOUR_ROLE_COUNT];
  static bool filled = false;
  if (!filled) {
    SetDefaultColors(table);
    filled = true;
  }
  return table;
}

}  // namespace

bool isArrowKey(u32 key) {
  return key == KC_LEFT || key == KC_RIGHT || key == KC_UP || key == KC_DOWN;
}

// ---------------------------------------------------------------- ObjetEcran

ObjetEcran::ObjetEcran(const Rectangle& r, u32* table)
    : parent(0), colours(table), rect(r), minWidth(1), minHeight(1),
      preferredWidth(rectWidth(r)), preferredHeight(rectHeight(r)),
      maxWidth(SIZE_UNLIMITED), maxHeight(SIZE_UNLIMITED), marginTop(0), marginLeft(0),
      marginBottom(0), marginRight(0), hPolicy(128), vPolicy(128), flags(OBJ_ENABLED) {
  liveObjects++;
  noteScreenObjectPlaced(this);
  noteBlockKeptBy(this, table);
  u32 ww = windowWidth(), wh = windowHeight();
  // Rectangles include both edges, hence the - 1. In a window 80 wide, a width of 100 starting at
  // column 5 is cut to 80 and ends at column 84.
  if (preferredWidth > ww) {
    preferredWidth = ww;
    rect.right = rect.left + ww - 1;
  }
  if (preferredHeight > wh) {
    preferredHeight = wh;
    rect.bottom = rect.top + wh - 1;
  }
  // A real rectangle pins the size: minimum and maximum become the preferred size, and policy 0
  // makes later placing keep it. The auto-size rectangle skips this and stays at policy 128 with
  // no upper limit.
  if (rectDiffers(r, kAutoSizeRect)) {
    if (preferredWidth == 0) preferredWidth = 1;
    if (preferredHeight == 0) preferredHeight = 1;
    minWidth = maxWidth = preferredWidth;
    minHeight = maxHeight = preferredHeight;
    hPolicy = vPolicy = 0;
  }
}

u64 ObjetEcran::liveObjects = 0;

// The colour table is owned, so it goes with the object. An object that inherits its colours holds
// null, which operator delete accepts.
ObjetEcran::~ObjetEcran() {
  liveObjects--;
  ::operator delete(colours);
}

u32* newColourTable() {
  // Raw operator new, to match the operator delete that the destructor and setColours apply to the
  // table.
  u32* table = static_cast<u32*>(::operator new(COLOUR_TABLE_BYTES));
  SetDefaultColors(table);
  return table;
}

// Only the policies 0 and 255 keep the preferred size: the others do not ask for it (for a
// window of thousands of lines, asking is a pass over every one of them).
static bool keepsPreferred(u32 policy) { return policy == 0 || policy == 255; }

// Placing along one direction; shared by both directions.
static void placeAlong(u32 policy, u8 flags, u8 centreBit, u8 endBit, u32 preferred,
                       u32 window, u32& x, u32& size, u32& first, u32& last) {
  // A slot larger than the preferred size leaves spare cells, which the alignment bits share out;
  // centring wins if both bits are set. With x 5, size 20 and preferred 10, a centred object
  // starts at 10, an end-aligned one at 15 and a plain one stays at 5.
  if (keepsPreferred(policy) && size > preferred) {
    if (flags & centreBit)
      x += (size - preferred) / 2;
    else if (flags & endBit)
      x += size - preferred;
    size = preferred;
  }
  // Cuts the size at the window's last cell; the sum is taken in 64 bits so that it cannot wrap.
  // In a window of 80, x 75 with size 10 would end at 84, so the size becomes 6. A start beyond
  // the window keeps its x and gets one cell.
  if (u64(x) + size - 1 > window) size = x > window ? 1 : window + 1 - x;
  first = x;
  // A size of zero is raised to one, so that last does not fall before first.
  if (size == 0) size = 1;
  last = first + size - 1;
}

void ObjetEcran::setHorizontalPlace(u32 x, u32 w) {
  // The getter is virtual and may be costly, so it is called just for the policies that use it.
  // The 0 passed otherwise is not read, because placeAlong makes the same policy test.
  u32 preferred = keepsPreferred(hPolicy) ? getPreferredWidth() : 0;
  placeAlong(hPolicy, flags, OBJ_CENTRE_H, OBJ_RIGHT, preferred, windowWidth(), x, w,
             rect.left, rect.right);
}

void ObjetEcran::setVerticalPlace(u32 y, u32 h) {
  u32 preferred = keepsPreferred(vPolicy) ? getPreferredHeight() : 0;
  placeAlong(vPolicy, flags, OBJ_CENTRE_V, OBJ_BOTTOM, preferred, windowHeight(), y, h,
             rect.top, rect.bottom);
}

void ObjetEcran::resetPlace() {
  rect = kAutoSizeRect;
  flags &= u8(~OBJ_DISPLAYED);
}

u32 ObjetEcran::getMinWidth() { return minWidth; }
u32 ObjetEcran::getMinHeight() { return minHeight; }
u32 ObjetEcran::getMaxWidth() { return maxWidth == SIZE_UNLIMITED ? windowWidth() : maxWidth; }
u32 ObjetEcran::getMaxHeight() { return maxHeight == SIZE_UNLIMITED ? windowHeight() : maxHeight; }
u32 ObjetEcran::getPreferredWidth() { return preferredWidth; }
u32 ObjetEcran::getPreferredHeight() { return preferredHeight; }
void ObjetEcran::setParent(ObjetEcran* p) { parent = p; }
bool ObjetEcran::isActive() { return (flags & OBJ_ACTIVE) != 0; }

// Takes the focus and settles it up the tree. The own bit is set first because activating an
// inactive parent can call back into this method; on that second pass the parent is already active
// and names this object, so the recursion ends.
void ObjetEcran::activate(ActivationMode) {
  flags |= OBJ_ACTIVE;
  if (!parent) return;
  ObjetEcran* holder = parent->getActiveObject();
  // The focus moves between children here, so the parent must stay active: with false,
  // GroupeContainer would deactivate itself as well.
  if (holder && holder != this) parent->deactivateObject(holder, true);
  if (!parent->isActive()) parent->activate(ACTIVATE_KEEP);
  if (parent->getActiveObject() != this) parent->activateObject(this, ACTIVATE_KEEP);
}

void ObjetEcran::deactivate() { flags &= u8(~OBJ_ACTIVE); }
bool ObjetEcran::isEnabled() { return (flags & OBJ_ENABLED) != 0; }
bool ObjetEcran::isObjectEnabled(ObjetEcran* object) { return object == this && isEnabled(); }

// A plain object answers for itself alone. A false result tells the calling container that the
// object was not found here or is disabled.
bool ObjetEcran::activateObject(ObjetEcran* object, ActivationMode mode) {
  if (object != this || !isEnabled()) return false;
  activate(mode);
  return true;
}

bool ObjetEcran::deactivateObject(ObjetEcran* object, bool) {
  if (object != this) return false;
  deactivate();
  return true;
}

ObjetEcran* ObjetEcran::getActiveObject() { return isActive() ? this : 0; }

bool ObjetEcran::enableObject(ObjetEcran* object) {
  if (object != this) return false;
  enable();
  return true;
}

bool ObjetEcran::disableObject(ObjetEcran* object) {
  if (object != this) return false;
  disable();
  return true;
}

void ObjetEcran::enable() { flags = u8((flags | OBJ_ENABLED) & ~OBJ_OUT_OF_WINDOW); }

void ObjetEcran::disable() {
  // The focus is dropped before the enabled bit goes, so that a disabled object does not go on
  // holding it.
  if (isActive()) deactivate();
  flags &= u8(~(OBJ_ENABLED | OBJ_OUT_OF_WINDOW));
}

void ObjetEcran::setDisplayed(bool on) {
  if (on)
    flags |= OBJ_DISPLAYED;
  else
    flags &= u8(~OBJ_DISPLAYED);
}

void ObjetEcran::display() { flags |= OBJ_DISPLAYED; }
void ObjetEcran::undisplay() { flags &= u8(~OBJ_DISPLAYED); }
void ObjetEcran::redisplay() { display(); }
void ObjetEcran::handleEvent(InputEvent&) {}

// Hides the object while it still has its old rectangle, then places it afresh. The displayed
// state has to be remembered beforehand, since resetPlace clears the bit.
void ObjetEcran::setPlace(const Rectangle& r) {
  bool wasDisplayed = isDisplayed();
  if (wasDisplayed) undisplay();
  resetPlace();
  setHorizontalPlace(r.left, rectWidth(r));
  setVerticalPlace(r.top, rectHeight(r));
  if (wasDisplayed) display();
}

// The own rectangle is relative to the parent, so the offsets add up along the chain of parents;
// an object without one is measured from the text window's corner.
Rectangle ObjetEcran::getScreenRect() {
  Rectangle out;
  if (parent) {
    Rectangle p = parent->getScreenRect();
    translateRect(out, p.left, p.top, rect);
  } else {
    translateRect(out, textWindowLeft, textWindowTop, rect);
  }
  return out;
}

// Keeps minimum <= preferred <= maximum by pushing the other two up. In a window of 80, asking for
// 100 gives 80, and a preferred width of 20 and a maximum of 30 both rise to 80.
void ObjetEcran::setMinWidth(u32 v) {
  if (v > windowWidth()) v = windowWidth();
  minWidth = v;
  if (preferredWidth < v) preferredWidth = v;
  if (maxWidth != SIZE_UNLIMITED && maxWidth < v) maxWidth = v;
}

void ObjetEcran::setMinHeight(u32 v) {
  if (v > windowHeight()) v = windowHeight();
  minHeight = v;
  if (preferredHeight < v) preferredHeight = v;
  if (maxHeight != SIZE_UNLIMITED && maxHeight < v) maxHeight = v;
}

// The mirror of setMinWidth: a lower maximum pulls the preferred and minimum widths down.
// SIZE_UNLIMITED is stored as it is, without clipping, and binds neither of them.
void ObjetEcran::setMaxWidth(u32 v) {
  if (v != SIZE_UNLIMITED && v > windowWidth()) v = windowWidth();
  maxWidth = v;
  if (v == SIZE_UNLIMITED) return;
  if (preferredWidth > v) preferredWidth = v;
  if (minWidth > v) minWidth = v;
}

void ObjetEcran::setMaxHeight(u32 v) {
  if (v != SIZE_UNLIMITED && v > windowHeight()) v = windowHeight();
  maxHeight = v;
  if (v == SIZE_UNLIMITED) return;
  if (preferredHeight > v) preferredHeight = v;
  if (minHeight > v) minHeight = v;
}

static void setPreferredAlong(u32 v, u32 window, u8 policy, u32& preferred, u32& mn, u32& mx) {
  // An unlimited maximum lets the preferred size exceed the window, but 1024 is a hard ceiling: in
  // a window of 80, a value of 2000 gives 1024 when unlimited and 80 otherwise.
  if (v > window && mx != SIZE_UNLIMITED) v = window;
  if (v > 1024) v = 1024;
  preferred = v;
  // Policies 0 and 255 pin the maximum to the new size, 0 and 254 the minimum. Under other
  // policies a limit moves just when the size crosses it: with limits 5 and 50, a size of 60
  // raises the maximum to 60 and a size of 3 lowers the minimum to 3.
  if (policy == 0 || policy == 255)
    mx = v;
  else if (mx != SIZE_UNLIMITED && mx < v)
    mx = v;
  if (policy == 0 || policy == 254)
    mn = v;
  else if (mn > v)
    mn = v;
}

void ObjetEcran::setPreferredWidth(u32 v) {
  setPreferredAlong(v, windowWidth(), hPolicy, preferredWidth, minWidth, maxWidth);
}

void ObjetEcran::setPreferredHeight(u32 v) {
  setPreferredAlong(v, windowHeight(), vPolicy, preferredHeight, minHeight, maxHeight);
}

void ObjetEcran::setColours(u32* table) {
  // Without this test, setting the same table again would delete it and then keep the dead
  // pointer.
  if (table == colours) return;
  ::operator delete(colours);
  colours = table;
  noteBlockKeptBy(this, table);
}

u32* ObjetEcran::getColours() {
  if (colours) return colours;
  return parent ? parent->getColours() : 0;
}

u32 ObjetEcran::colour(u32 role) {
  u32* table = getColours();
  if (!table) table = defaultColours();
  return role < COLOUR_ROLE_COUNT ? table[role] : 0;
}

// Walks down from this object through the active objects. An active leaf names itself as its
// active object, so the walk must stop when next equals at, or it would loop for good.
bool ObjetEcran::isInActiveChain(ObjetEcran* object) {
  ObjetEcran* at = this;
  while (at && at != object) {
    ObjetEcran* next = at->getActiveObject();
    if (next == at) break;
    at = next;
  }
  return at == object;
}

// An active object may leave the cursor where its drawing puts it. For an inactive one the cursor
// belongs to something else, so its position is saved and put back, unless the cursor shape is 0.
void ObjetEcran::displayKeepingCursor() {
  if (isActive() || toolkitConsole.cursorShape() == 0) {
    display();
    return;
  }
  u32 x = 0, y = 0;
  toolkitConsole.whereXY(&x, &y);
  display();
  MouseDisable();
  tkGoto(x, y);
  MouseEnable();
}

// Tells whether a mouse event is for this object; button 0 accepts whatever button it carries. An
// event outside the rectangle is left untouched for others, while one inside with the wrong button
// is consumed. Other kinds of event are pushed back to be read again.
bool ObjetEcran::mouseHit(InputEvent& event, u32 button, bool acceptDoubleClick) {
  if (event.kind != EVENT_MOUSE) {
    event.pushBack();
    return false;
  }
  Rectangle r = getScreenRect();
  if (!rectContains(r, event.x, event.y)) return false;
  if (button == 0) return true;
  if (event.buttons == button) return true;
  if (acceptDoubleClick && event.doubleClick) return true;
  event.setNone();
  return false;
}

// ---------------------------------------------------------------- GroupeContainer

GroupeContainer::GroupeContainer(ObjetEcran* c, const Rectangle& r, u32* table)
    : Container(r, table), content(c) {
  if (content) content->setParent(this);
  // An auto-size group has no size to share out yet; its content is fitted when the group is
  // placed.
  if (rectDiffers(r, kAutoSizeRect)) {
    fitContentWidth();
    fitContentHeight();
  }
}

// The content is owned: it is hidden while it still exists, then deleted. The call is qualified
// because a destructor runs this class's version in any case.
GroupeContainer::~GroupeContainer() {
  if (isDisplayed()) GroupeContainer::undisplay();
  delete content;
}

void GroupeContainer::setHorizontalPlace(u32 x, u32 w) {
  // The group is placed first, since fitContentWidth works from the width that results after
  // clipping.
  ObjetEcran::setHorizontalPlace(x, w);
  fitContentWidth();
}

void GroupeContainer::setVerticalPlace(u32 y, u32 h) {
  ObjetEcran::setVerticalPlace(y, h);
  fitContentHeight();
}

void GroupeContainer::resetPlace() {
  ObjetEcran::resetPlace();
  if (content) content->resetPlace();
}

void GroupeContainer::activate(ActivationMode mode) {
  ObjetEcran::activate(mode);
  // ACTIVATE_FIRST and ACTIVATE_LAST are turned into ACTIVATE_RESTORE on the way down, so the
  // content gives the focus back to the child that had it.
  if (content) content->activate(mode == ACTIVATE_KEEP ? ACTIVATE_KEEP : ACTIVATE_RESTORE);
}

void GroupeContainer::deactivate() {
  flags &= u8(~OBJ_ACTIVE);
  if (content) content->deactivate();
}

bool GroupeContainer::isEnabled() { return content && enabledBit() && content->isEnabled(); }

// An object inside counts as enabled just when this group's own bit is set too, so disabling a
// group shuts off what it holds.
bool GroupeContainer::isObjectEnabled(ObjetEcran* object) {
  if (object == this) return isEnabled();
  return content && enabledBit() && content->isObjectEnabled(object);
}

bool GroupeContainer::activateObject(ObjetEcran* object, ActivationMode mode) {
  if (object == this) return ObjetEcran::activateObject(object, mode);
  // Refusing before anything changes leaves the present focus alone when the target is unknown or
  // disabled.
  if (!object || !content || !enabledBit() || !content->isObjectEnabled(object)) return false;
  if (!isActive()) activate(ACTIVATE_KEEP);
  content->activateObject(object, mode == ACTIVATE_KEEP ? ACTIVATE_KEEP : ACTIVATE_RESTORE);
  return true;
}

bool GroupeContainer::deactivateObject(ObjetEcran* object, bool keepRemembered) {
  if (object == this) return ObjetEcran::deactivateObject(object, keepRemembered);
  if (!content || !content->deactivateObject(object, keepRemembered)) return false;
  // Without keepRemembered the group gives up its own focus along with the object's.
  if (!keepRemembered && isActive()) deactivate();
  return true;
}

ObjetEcran* GroupeContainer::getActiveObject() {
  return content && content->isActive() ? content : 0;
}

bool GroupeContainer::enableObject(ObjetEcran* object) {
  if (object == this) return ObjetEcran::enableObject(object);
  return enabledBit() && content && content->enableObject(object);
}

bool GroupeContainer::disableObject(ObjetEcran* object) {
  if (object == this) return ObjetEcran::disableObject(object);
  return content && content->disableObject(object);
}

void GroupeContainer::disable() {
  ObjetEcran::disable();
  if (content) content->disable();
}

void GroupeContainer::setDisplayed(bool on) {
  ObjetEcran::setDisplayed(on);
  if (content) content->setDisplayed(on);
}

void GroupeContainer::display() {
  flags |= OBJ_DISPLAYED;
  if (content) content->display();
}

void GroupeContainer::undisplay() {
  if (content) content->undisplay();
  flags &= u8(~OBJ_DISPLAYED);
}

void GroupeContainer::handleEvent(InputEvent& event) {
  if (!isActive() || !content) return;
  if (event.kind == EVENT_KEY || event.kind == EVENT_COMMAND) {
    content->handleEvent(event);
    return;
  }
  if (event.kind != EVENT_MOUSE) return;
  // Stays with the mouse while the events keep falling inside the group. A press on the content
  // gives it the focus and the event; one beside it takes the focus away. The loop ends when the
  // pointer leaves, the content turns the event into another kind, or polling yields nothing.
  for (;;) {
    if (!mouseHit(event, 0, true)) return;
    Rectangle inner = content->getScreenRect();
    if (rectContains(inner, event.x, event.y)) {
      if (!content->isActive()) content->activate(ACTIVATE_KEEP);
      content->handleEvent(event);
      if (event.kind != EVENT_MOUSE) return;
    } else if (content->isActive()) {
      content->deactivate();
    }
    if (!pollNextEvent(event)) return;
  }
}

void GroupeContainer::add(ObjetEcran* child) {
  // The group has room for a single content, so children are passed on to it when it is itself a
  // Container. The test on child keeps the content from being added to itself.
  if (content && content != child) {
    Container* c = dynamic_cast<Container*>(content);
    if (c) c->add(child);
  }
}

void GroupeContainer::remove(ObjetEcran* child) {
  Container* c = dynamic_cast<Container*>(content);
  if (c) c->remove(child);
}

ObjetEcran* GroupeContainer::getChild(size_t index) {
  Container* c = dynamic_cast<Container*>(content);
  return c ? c->getChild(index) : 0;
}

size_t GroupeContainer::getChildCount() {
  Container* c = dynamic_cast<Container*>(content);
  return c ? c->getChildCount() : 0;
}

ObjetEcran* GroupeContainer::getContent() { return content; }

// Margins count just when the content's minimum still fits beside them. With width 20 and margins
// 2 and 3, a minimum of 10 needs 15, so the content starts at 3 with width 15. A minimum of 16
// needs 21, so the margins are dropped and it gets 1 and 20.
void GroupeContainer::fitContentWidth() {
  if (!content) return;
  u32 w = width(), x = 1;
  u64 need = u64(content->getMinWidth()) + content->marginLeft + content->marginRight;
  if (need <= w) {
    x = content->marginLeft + 1u;
    w -= content->marginLeft + content->marginRight;
  }
  content->setHorizontalPlace(x, w);
}

void GroupeContainer::fitContentHeight() {
  if (!content) return;
  u32 h = height(), y = 1;
  u64 need = u64(content->getMinHeight()) + content->marginTop + content->marginBottom;
  if (need <= h) {
    y = content->marginTop + 1u;
    h -= content->marginTop + content->marginBottom;
  }
  content->setVerticalPlace(y, h);
}

// ---------------------------------------------------------------- ScreenGroupe

ScreenGroupe::ScreenGroupe(ObjetEcran* c, const Rectangle& r, u32* table)
    : GroupeContainer(c, r, table) {
  // A real rectangle made the base constructor choose policy 0, which would hold the root at its
  // first size; 128 lets it fill whatever place it is given.
  hPolicy = vPolicy = 128;
}

void ScreenGroupe::handleEvent(InputEvent& event) {
  // The windows see the key first; what follows acts just on a key they did not consume.
  GroupeContainer::handleEvent(event);
  if (!isActive() || !content || event.kind != EVENT_KEY) return;
  if (event.key == KC_CTRL_TAB) {
    // Sent straight to the content, because the group's own activate would turn ACTIVATE_FIRST
    // into ACTIVATE_RESTORE.
    content->activate(ACTIVATE_FIRST);
    event.setNone();
  } else if (event.key == KC_ALT_TAB) {
    content->activate(ACTIVATE_LAST);
    event.setNone();
  }
}

// ---------------------------------------------------------------- runModal

u32 runModal(ObjetEcran* object) {
  InputEvent event;
  event.reset();
  for (;;) {
    // Checked on each round, since handling the last event may have taken the focus away. With a
    // parent the request goes through it, so that the rest of the chain agrees.
    if (!object->isActive()) {
      if (object->parent)
        object->parent->activateObject(object, ACTIVATE_KEEP);
      else
        object->activate(ACTIVATE_KEEP);
      // Nothing inside can hold the focus: no key could ever reach the object.
      if (!object->isActive() || !object->isEnabled()) return CMD_CANCEL;
    }
    toolkitConsole.wait(event);
    object->handleEvent(event);
    if (event.kind == EVENT_COMMAND) return event.command;
  }
}
