// Menu bars, pull-downs and cascades, and the screen group that carries a menu.
#include "ui/menu.h"

#include "foundation/memory.h"
#include "ui/console_port.h"
#include "ui/layout.h"

namespace {

// Overrides only the list colours of a new table, since the menu items are rows of a list. The bar
// has the same colour with and without the focus.
u32* menuColours() {
  u32* t = newColourTable();
  t[CR_LIST_TEXT] = 0;
  t[CR_LIST_TEXT_DISABLED] = 15;
  t[CR_LIST_SELECTED_TEXT] = 0;
  t[CR_LIST_BACK] = 7;
  t[CR_LIST_BAR] = 2;
  t[CR_LIST_BAR_FOCUSED] = 2;
  t[CR_LIST_SELECTED_BACK] = 2;
  return t;
}

// A cyan bar: the button faces and the bar's background, the hot letters in red.
u32* barColours() {
  u32* t = newColourTable();
#ifdef _WIN32
  // The Windows console has blue in bit 0 and red in bit 2, ANSI terminals the reverse, so the
  // same two colours need different numbers.
  const u32 cyan = 3, red = 4;
#else
  const u32 cyan = 6, red = 1;
#endif
  t[CR_WINDOW_BACK] = cyan;
  t[CR_BUTTON_TEXT] = 15;
  t[CR_BUTTON_TEXT_DISABLED] = 7;
  t[CR_BUTTON_HOTKEY] = red;
  t[CR_BUTTON_FACE] = cyan;
  t[CR_BUTTON_FACE_FOCUSED] = 0;
  return t;
}

// Fixes both dimensions at the preferred size. The policies are cleared before the measuring, and
// setEntry has to loosen the limits again before it can measure a new label.
void freeze(ObjetEcran* o) {
  o->hPolicy = o->vPolicy = 0;
  u32 w = o->getPreferredWidth(), h = o->getPreferredHeight();
  o->setMinWidth(w);
  o->setMaxWidth(w);
  o->setMinHeight(h);
  o->setMaxHeight(h);
}

// Fixes only the height; unlike freeze it leaves the width limits alone.
void oneLine(ObjetEcran* o) {
  o->hPolicy = 128;
  o->vPolicy = 0;
  u32 h = o->getPreferredHeight();
  o->setMinHeight(h);
  o->setMaxHeight(h);
}

}  // namespace

// ---------------------------------------------------------------- AbstractMenu

AbstractMenu::AbstractMenu(Groupe* group, Layout* layout, const Rectangle& rect, u32* table)
    : Fenetre(nullptr, new InFenetreGroupe(layout, kAutoSizeRect, nullptr), rect, table) {
  setAlignment(0);
  setMargins(0, 0, 0, 0);
  // The bar, the pull-downs and the cascades all become direct children of the same Menu, however
  // deeply they are nested. parentMenu and subMenus alone record the nesting.
  if (group) group->add(this);
}

void AbstractMenu::resetPlace() {
  Fenetre::resetPlace();
  // Entries without a submenu hold null. The virtual call repeats this loop in each submenu, so
  // all levels of cascades are reached.
  for (size_t i = 0; i < subMenus.getCount(); i++)
    if (subMenus[i]) subMenus[i]->resetPlace();
}

SubMenu* AbstractMenu::getSubMenu(size_t index) {
  return index < subMenus.getCount() ? subMenus[index] : nullptr;
}

void AbstractMenu::handleShortcut(InputEvent& event) {
  if (event.kind != EVENT_KEY) return;
  u32 command = 0;
  if (commandForKey(event.key, &command)) {
    event.setCommand(command);
    return;
  }
  if (content) content->handleEvent(event);
}

// ---------------------------------------------------------------- ListForMenu

ListForMenu::ListForMenu(const StringArray* labels)
    : SimpleListe(labels, kAutoSizeRect, nullptr), mouseChoice(0) {}

void ListForMenu::handleEvent(InputEvent& event) {
  // Cleared before every event, so that a choice left from an earlier press cannot be taken
  // together with a later key.
  mouseChoice = 0;
  SimpleListe::handleEvent(event);
}

void ListForMenu::handleMouse(InputEvent& event) {
  // The flag is set before the base call because that call may consume the event, after which the
  // press could no longer be recognised.
  if (event.kind == EVENT_MOUSE && rectContains(getScreenRect(), event.x, event.y) &&
      (event.buttons == MOUSE_LEFT || event.doubleClick) && getItemCount() != 0)
    mouseChoice = 1;
  SimpleListe::handleMouse(event);
  // An event that is still pending was not used by the list, so it chose no row.
  if (event.kind != EVENT_NONE && event.kind != EVENT_COMMAND) mouseChoice = 0;
}

bool ListForMenu::takeMouseChoice() {
  bool was = mouseChoice != 0;
  mouseChoice = 0;
  return was;
}

// ---------------------------------------------------------------- SubMenu

SubMenu::SubMenu(size_t count, const MenuItem* items, Menu* m, SubMenu* parentWindow, u32 x,
                 u32 y)
    : AbstractMenu(m, new ColumnLayout(), kAutoSizeRect, nullptr), parentMenu(parentWindow),
      itemList(nullptr), menu(m) {
  framed = 1;
  // A submenu starts disabled and hidden; enable() is what opens it.
  disable();
  content->setMargins(1, 1, 1, 1);
  StringArray labels;
  for (size_t i = 0; i < count; i++) {
    const MenuItem& it = items[i];
    // commands, the labels and subMenus share the row index. An item with a cascade stores 0 and
    // gets no key binding, since choosing it opens a window instead of sending a command.
    commands.add(it.cascadeCount ? 0u : it.command);
    if (it.key && !it.cascadeCount) setKeyBinding(it.command, it.key);
    labels.add(it.label ? it.label : "");
  }
  itemList = new ListForMenu(&labels);
  itemList->setMargins(0, 0, 0, 0);
  // A width of 1 is left alone, as one less would be 0.
  if (itemList->getPreferredWidth() > 1) itemList->setPreferredWidth(itemList->getPreferredWidth() - 1);
  itemList->setVerticalBarPolicy(BAR_WHEN_NEEDED);
  itemList->setHorizontalBarPolicy(BAR_NEVER);
  inner()->add(itemList);
  // Needs menu, parentMenu and itemList already set, because placeAt reads all three.
  placeAt(x, y);
  for (size_t i = 0; i < count; i++) {
    const MenuItem& it = items[i];
    SubMenu* cascade = nullptr;
    // The constructor calls itself for each level and stops at items whose cascadeCount is 0. The
    // position 1, 1 is provisional: openCascade places the window each time it opens.
    if (it.cascadeCount) cascade = new SubMenu(size_t(it.cascadeCount), it.cascadeItems, m, this, 1, 1);
    subMenus.add(cascade);
  }
}

SubMenu::~SubMenu() {
  if (isDisplayed()) undisplay();
}

void SubMenu::enable() {
  // The enabled bit must be set first, because display() does nothing without it.
  Fenetre::enable();
  // Disabling reached the content and the list; showing the window brings them back.
  if (content) content->enable();
  display();
}

void SubMenu::disable() {
  Fenetre::disable();
  undisplay();
}

void SubMenu::display() {
  // A closed submenu ignores display calls, so redrawing the whole menu does not bring it up.
  if (enabledBit()) Fenetre::display();
}

void SubMenu::undisplay() {
  if (isDisplayed()) Fenetre::undisplay();
}

void SubMenu::placeAt(u32 x, u32 y) {
  // Restores the right margin that an earlier placement may have removed for the scroll bar.
  content->setMargins(1, 1, 1, 1);
  u32 L = textWindowLeft, R = textWindowRight, T = textWindowTop, B = textWindowBottom;
  u32 Wt = R + 1 - L, Ht = B + 1 - T;
  Rectangle P = menu->getScreenRect();
  if (y < T) y = T;
  if (x < L) x = L;
  u32 h = getPreferredHeight();
  // The sum is made in 64 bits so that it cannot wrap.
  if (u64(y - T) + h > Ht) {
    if (!parentMenu) {
      if (y == T && P.top == T) y++;
    } else if (h + T < Ht) {
      y = B + 1 - h;
      if (y == T && P.top == T) y++;
    } else {
      // The cascade is too tall to be moved up into place, so it starts at the top, one line lower
      // if the menu occupies that line.
      y = P.top == T ? T + 1 : T;
    }
    if (u64(y - T) + h > Ht) h = B + 1 > y ? B + 1 - y : 1;
  }
  // The height comes before the width: it decides whether the scroll bar shows, which changes the
  // right margin and with it the preferred width.
  setVerticalPlace(y + 1 - P.top, h);
  if (itemList->isVerticalBarShown()) content->marginRight = 0;
  u32 w = getPreferredWidth();
  if (u64(x - L) + w > Wt) {
    // With columns 1 to 80, x = 70 and w = 20, the window moves left to 61 and ends at 80. One
    // that is too wide starts at the left edge and is cut.
    x = w + L >= Wt ? L : R + 1 - w;
    if (u64(x - L) + w > Wt) w = R + 1 - x;
  }
  setHorizontalPlace(x + 1 - P.left, w);
}

void SubMenu::openCascade(size_t index) {
  SubMenu* cascade = getSubMenu(index);
  if (!cascade) return;
  Rectangle r = getScreenRect();
  u64 first = itemList->verticalBar.position;
  u32 y = index > first ? r.top + u32(index - first) : r.top;
  cascade->placeAt(r.right + 1, y);
  // This window is deactivated but not disabled, so it stays visible beside its cascade. closeAll
  // finds it later through parentMenu.
  menu->deactivateObject(this, true);
  cascade->enable();
  menu->activateObject(cascade, ACTIVATE_RESTORE);
}

void SubMenu::deleteCascades() {
  for (size_t i = 0; i < subMenus.getCount(); i++) {
    SubMenu* cascade = subMenus[i];
    if (!cascade) continue;
    // The deeper levels go first: they are children of the menu, not of this cascade, so removing
    // the cascade would leave them behind. The slot is cleared before the removal so that it never
    // points to a removed window.
    cascade->deleteCascades();
    subMenus[i] = nullptr;
    menu->remove(cascade);
  }
}

void SubMenu::setItem(size_t index, const MenuItem& item) {
  if (index >= commands.getCount()) return;
  // Stored even if the item has a cascade; it has no effect then, because choose looks at subMenus
  // first.
  commands[index] = item.command;
  SubMenu* old = subMenus[index];
  if (old) {
    old->deleteCascades();
    subMenus[index] = nullptr;
    menu->remove(old);
  }
  if (item.cascadeCount)
    subMenus[index] = new SubMenu(size_t(item.cascadeCount), item.cascadeItems, menu, this, 1, 1);
}

void SubMenu::close() {
  menu->deactivateObject(this, true);
  disable();
}

// A cascade takes precedence over a command. A row with neither leaves the event as it is.
void SubMenu::choose(InputEvent& event, size_t row) {
  if (row >= commands.getCount()) return;
  if (subMenus[row])
    openCascade(row);
  else if (commands[row])
    event.setCommand(commands[row]);
}

// Keys with a menu meaning are handled first, the rest goes to the window and its list, and last
// come presses and commands. Several branches close this window, so isActive() is asked again
// before each later stage.
void SubMenu::handleEvent(InputEvent& event) {
  size_t n = itemList->getItemCount();
  size_t c = itemList->current;
  TopMenu* bar = menu->topMenu;
  if (isActive() && event.kind == EVENT_KEY) {
    u32 k = event.key;
    if (k == KC_TAB || k == KC_RIGHT) {
      if (c < n && subMenus[c]) {
        openCascade(c);
      } else if (!parentMenu) {
        // A pull-down row without a cascade hands the key to the bar, which can move to the next
        // entry and open its pull-down. In a cascade such a key is swallowed.
        close();
        menu->activateObject(bar, ACTIVATE_RESTORE);
        bar->handleEvent(event);
      }
      event.setNone();
    } else if (k == KC_ENTER) {
      // Emptied before choose, which may put a command into the event; emptying it afterwards
      // would lose that command.
      event.setNone();
      if (c < n) choose(event, c);
    } else if (k == KC_ESC) {
      menu->closeAll(true);
      event.setNone();
    } else if (k == KC_SHIFT_TAB || k == KC_LEFT) {
      close();
      if (parentMenu) {
        menu->activateObject(parentMenu, ACTIVATE_RESTORE);
      } else {
        menu->activateObject(bar, ACTIVATE_RESTORE);
        bar->handleEvent(event);
      }
      event.setNone();
    } else if ((k == KC_HOME || k == KC_END) && n > 0) {
      // The first or the last entry, however long the list (a Support menu of many disks).
      itemList->setCurrentItem(k == KC_HOME ? 0 : n - 1);
      event.setNone();
    } else if (k == KC_UP && c == 0 && n > 1) {
      // Up on the first row wraps to the last, and Down on the last to the first. Other moves fall
      // through to the list.
      itemList->setCurrentItem(n - 1);
      event.setNone();
    } else if (k == KC_DOWN && c + 1 == n && n > 1) {
      itemList->setCurrentItem(0);
      event.setNone();
    } else if (k == KC_CTRL_TAB || k == KC_ALT_TAB) {
      // The key is not consumed, so the caller still sees it after the menu has closed.
      menu->closeAll(true);
    }
  }
  if (event.kind != EVENT_NONE && event.kind != EVENT_COMMAND && isActive())
    Fenetre::handleEvent(event);
  if (isActive() && event.kind == EVENT_MOUSE) {
    if (event.buttons == MOUSE_LEFT || event.doubleClick) {
      // A press outside the list: the window closes and the press goes on to what lies
      // beneath it in the menu.
      close();
      AbstractMenu* target = parentMenu ? static_cast<AbstractMenu*>(parentMenu) : bar;
      menu->activateObject(target, ACTIVATE_KEEP);
      target->handleEvent(event);
    } else {
      event.setNone();
    }
  } else if (itemList->takeMouseChoice() && itemList->isActive() && event.kind == EVENT_NONE) {
    // The list has consumed the press, so current is read only now, and choose can put a command
    // into the empty event or open a cascade.
    choose(event, itemList->current);
  }
  // closeAll does not touch the event, so the command travels on to the caller after the windows
  // are gone.
  if (event.kind == EVENT_COMMAND) menu->closeAll(true);
}

// ---------------------------------------------------------------- TopMenu

TopMenu::TopMenu(size_t count, const MenuBarEntry* entries, Menu* m)
    : AbstractMenu(m, new LineLayout(), Rectangle{1, 1, windowWidth(), 1}, barColours()), menu(m) {
  framed = 0;
  oneLine(this);
  oneLine(content);
  content->setMargins(0, 0, 0, 0);
  for (size_t i = 0; i < count; i++) {
    const MenuBarEntry& e = entries[i];
    // The button's command is its entry index, which handleEvent uses to find the pull-down.
    Bouton* b = new Bouton(u32(i), e.label, e.showHotKey, e.hotKey, e.highlightedLetterIndex,
                           nullptr, nullptr);
    b->setMargins(0, 0, 0, 0);
    freeze(b);
    b->setAlignment(e.rightAligned ? OBJ_RIGHT : 0);
    if (e.itemCount == 0) b->disable();
    inner()->add(b);
  }
  // The bar must be placed before the second loop, because anchorOf reads the buttons' screen
  // rectangles.
  Fenetre::setHorizontalPlace(1, windowWidth());
  Fenetre::setVerticalPlace(1, 1);
  for (size_t i = 0; i < count; i++) {
    const MenuBarEntry& e = entries[i];
    SubMenu* s = nullptr;
    if (e.itemCount) {
      u32 x, y;
      anchorOf(i, &x, &y);
      s = new SubMenu(size_t(e.itemCount), e.items, m, nullptr, x, y);
    }
    // A status field adds null, which keeps subMenus in step with the buttons; entryCount relies
    // on this.
    subMenus.add(s);
  }
}

Bouton* TopMenu::button(size_t index) {
  return index < inner()->getChildCount() ? static_cast<Bouton*>(inner()->getChild(index)) : nullptr;
}

void TopMenu::anchorOf(size_t index, u32* x, u32* y) {
  Rectangle r = button(index)->getScreenRect();
  *x = r.left;
  *y = r.bottom + 1;
}

size_t TopMenu::focusedEntry() {
  size_t i = inner()->activeIndex;
  return i < entryCount() ? i : NO_INDEX;
}

void TopMenu::placePullDowns() {
  for (size_t i = 0; i < subMenus.getCount(); i++) {
    if (!subMenus[i]) continue;
    u32 x, y;
    anchorOf(i, &x, &y);
    subMenus[i]->placeAt(x, y);
  }
}

void TopMenu::setHorizontalPlace(u32 x, u32 w) {
  Fenetre::setHorizontalPlace(x, w);
  // The buttons may have moved, so every pull-down gets a new anchor, open or not.
  placePullDowns();
}

void TopMenu::setVerticalPlace(u32 y, u32) {
  Fenetre::setVerticalPlace(y, 1);
  placePullDowns();
}

void TopMenu::openPullDown(size_t index) {
  SubMenu* s = getSubMenu(index);
  if (!s) return;
  menu->deactivateObject(this, true);
  s->enable();
  menu->activateObject(s, ACTIVATE_RESTORE);
}

// Compares the focused entry before and after the event. If the base call moves the focus from
// entry 0 to 1, the open pull-down is closed and that of entry 1 opens. This also serves the Left
// and Right keys that a pull-down passes on.
void TopMenu::handleEvent(InputEvent& event) {
  size_t n = entryCount();
  size_t e0 = focusedEntry();
  if (isActive() && event.getKey() == KC_DOWN && e0 < n && subMenus[e0] &&
      !subMenus[e0]->enabledBit()) {
    openPullDown(e0);
    event.setNone();
    return;
  }
  if (event.kind != EVENT_NONE) {
    Fenetre::handleEvent(event);
    if (event.kind == EVENT_KEY) handleShortcut(event);
  }
  size_t e;
  if (event.kind == EVENT_COMMAND) {
    u32 c = event.command;
    event.setNone();
    // A command below n is a button's index; any other falls back to the focused entry. The event
    // is emptied first, so an index never leaves the bar as a command.
    e = c < n ? c : focusedEntry();
  } else {
    e = focusedEntry();
  }
  if (event.kind != EVENT_NONE) return;
  SubMenu* s = e < n ? subMenus[e] : nullptr;
  if (e == e0 && (!s || s->enabledBit())) return;
  if (s && s->enabledBit()) return;
  // closeAll(false) also deactivates the bar, so it has to be activated again before a button can
  // take the focus.
  menu->closeAll(false);
  menu->activateObject(this, ACTIVATE_KEEP);
  if (e < n) {
    Bouton* b = button(e);
    if (b && b->enabledBit() && inner()->activeIndex != e) inner()->activateObject(b, ACTIVATE_RESTORE);
  }
  if (s && !s->enabledBit()) openPullDown(e);
}

void TopMenu::setItem(size_t index, const MenuItem& item) {
  if (index >= entryCount()) return;
  Bouton* b = button(index);
  bool was = b->enabledBit();
  // For a bar entry the cascade fields describe the pull-down: a count of 0 makes the entry a
  // disabled status field.
  if (item.cascadeCount)
    b->enable();
  else
    b->disable();
  if (was != b->enabledBit() && isDisplayed()) display();
  SubMenu* old = subMenus[index];
  if (old) {
    old->deleteCascades();
    subMenus[index] = nullptr;
    menu->remove(old);
  }
  if (item.cascadeCount) {
    u32 x, y;
    anchorOf(index, &x, &y);
    subMenus[index] = new SubMenu(size_t(item.cascadeCount), item.cascadeItems, menu, nullptr, x, y);
  }
}

void TopMenu::setEntry(size_t index, const MenuBarEntry& entry) {
  if (index >= entryCount()) return;
  bool was = isDisplayed();
  if (was) undisplay();
  Bouton* b = button(index);
  // freeze had set minimum and maximum to the old label's width. They are opened up here so that
  // the new label can be measured, then frozen again.
  b->hPolicy = 128;
  b->setMinWidth(0);
  b->setMaxWidth(SIZE_UNLIMITED);
  b->SetLabel(entry.label, entry.showHotKey, entry.hotKey, entry.highlightedLetterIndex);
  freeze(b);
  b->setAlignment(entry.rightAligned ? OBJ_RIGHT : 0);
  // The bar is laid out anew before setItem, which anchors the new pull-down to the button's
  // position.
  resetPlace();
  Fenetre::setHorizontalPlace(1, windowWidth());
  Fenetre::setVerticalPlace(1, 1);
  MenuItem item = {nullptr, 0, 0, entry.itemCount, entry.items};
  setItem(index, item);
  // A label of another width can shift the other buttons, so all pull-downs are anchored again.
  placePullDowns();
  if (was) display();
}

// ---------------------------------------------------------------- Menu

Menu::Menu(size_t count, const MenuBarEntry* entries)
    : Groupe(nullptr, Rectangle{1, 1, windowWidth(), 1}, menuColours()), topMenu(nullptr) {
  setMargins(0, 0, 0, 0);
  setAlignment(0);
  hPolicy = 128;
  vPolicy = 0;
  setPreferredHeight(1);
  setMinHeight(1);
  setMaxHeight(1);
  // topMenu is still null while this constructor runs, so code reached from the TopMenu and
  // SubMenu constructors must not use it.
  topMenu = new TopMenu(count, entries, this);
}

// Runs before the base destructor, while the children that closeAll uses still exist.
Menu::~Menu() { closeAll(false); }

void Menu::setEntry(size_t index, const MenuItem& item) { topMenu->setItem(index, item); }

void Menu::closeAll(bool leaveMenu) {
  ObjetEcran* a = getActiveObject();
  if (a && a != topMenu) {
    // The cast holds because the menu's children are the bar and SubMenus only. The walk starts at
    // the active window and follows parentMenu up to the pull-down, closing the whole open chain.
    SubMenu* s = static_cast<SubMenu*>(a);
    while (s) {
      deactivateObject(s, true);
      s->disable();
      s = s->parentMenu;
    }
  }
  deactivateObject(topMenu, true);
  if (leaveMenu) {
    // Leaving through the parent lets ScreenGroupWithMenu give the focus back to its body.
    if (parent)
      parent->deactivateObject(this, true);
    else
      deactivate();
  }
}

void Menu::deactivate() {
  // Must pass false: with true, closeAll could call deactivate again.
  closeAll(false);
  Groupe::deactivate();
}

void Menu::resetPlace() {
  Groupe::resetPlace();
  topMenu->resetPlace();
}

void Menu::setOwnHorizontalPlace(u32 x, u32 w) {
  ObjetEcran::setHorizontalPlace(x, w);
  topMenu->setHorizontalPlace(1, w);
}

void Menu::setOwnVerticalPlace(u32 y, u32) {
  ObjetEcran::setVerticalPlace(y, 1);
  topMenu->setVerticalPlace(1, 1);
}

void Menu::handleEvent(InputEvent& event) {
  Groupe::handleEvent(event);
  if (event.kind == EVENT_KEY) {
    // An unused key is offered to the bar even when the menu is not active.
    topMenu->handleEvent(event);
    if (event.kind == EVENT_COMMAND) event.setNone();
  }
  if (event.kind != EVENT_KEY) return;
  for (size_t i = 0; i < children.getCount(); i++) {
    if (children[i] == topMenu) continue;
    // Closed pull-downs and cascades are asked too, so an item's key works without opening the
    // menu. The first window to use the key ends the search.
    static_cast<AbstractMenu*>(children[i])->handleShortcut(event);
    if (event.kind != EVENT_KEY) {
      if (event.kind == EVENT_COMMAND) closeAll(true);
      return;
    }
  }
}

// ---------------------------------------------------------------- MenuLayout

void MenuLayout::placeVertically(u32 y, u32 height) {
  // The split below needs exactly a menu and a body; anything else is laid out as an ordinary
  // column.
  if (!owner || owner->children.getCount() != 2 || height == 0) {
    ColumnLayout::placeVertically(y, height);
    return;
  }
  owner->setOwnVerticalPlace(y, height);
  owner->children[0]->setVerticalPlace(1, 1);
  owner->children[1]->setVerticalPlace(2, height - 1);
}

// ---------------------------------------------------------------- ScreenGroupWithMenu

ScreenGroupWithMenu::ScreenGroupWithMenu(size_t count, const MenuBarEntry* entries,
                                         ObjetEcran* b, const Rectangle& rect, u32* table)
    : InScreenGroupe(new MenuLayout(), rect, table), menu(nullptr), body(b) {
  menu = new Menu(count, entries);
  // The base add is named explicitly because this class's own add forwards to the body. The menu
  // must come first, as MenuLayout gives children[0] the single line.
  InScreenGroupe::add(menu);
  InScreenGroupe::add(body);
  if (rectDiffers(rect, kAutoSizeRect)) {
    setHorizontalPlace(rect.left, rectWidth(rect));
    setVerticalPlace(rect.top, rectHeight(rect));
  }
}

void ScreenGroupWithMenu::handleEvent(InputEvent& event) {
  InScreenGroupe::handleEvent(event);
  // Keys left over by the focused child reach the menu, which makes the item keys work while the
  // body has the focus.
  if (event.kind == EVENT_KEY || (event.kind == EVENT_MOUSE && isActive())) menu->handleEvent(event);
}

bool ScreenGroupWithMenu::deactivateObject(ObjetEcran* object, bool keepRemembered) {
  // Asked before the base call, which changes the active object.
  bool wasMenu = object == menu && getActiveObject() == menu;
  if (!InScreenGroupe::deactivateObject(object, keepRemembered)) return false;
  // The body takes the focus only if this group is still active and no other child has become
  // active meanwhile.
  if (wasMenu && isActive() && !getActiveObject() && body && body->isEnabled())
    activateObject(body, ACTIVATE_RESTORE);
  return true;
}

void ScreenGroupWithMenu::add(ObjetEcran* object) {
  // A body that is null or no Container gives null here, and the object is then not added.
  Container* c = dynamic_cast<Container*>(body);
  if (c) c->add(object);
}

void ScreenGroupWithMenu::remove(ObjetEcran* object) {
  Container* c = dynamic_cast<Container*>(body);
  if (c) c->remove(object);
}
