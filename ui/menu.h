// Menus: a bar on the first line of a screen group, a pull-down under each bar entry,
// cascades beside pull-down items, item keys that work from anywhere in the screen group and
// right-aligned status fields. The contents are static tables of MenuBarEntry and MenuItem.
#ifndef QV_UI_MENU_H
#define QV_UI_MENU_H

#include "foundation/arrays.h"
#include "ui/fenetre.h"
#include "ui/groupe.h"
#include "ui/liste.h"
#include "ui/widgets.h"

struct MenuItem {
  const char* label;
  u32 key;              // chooses the item from anywhere in the screen group; 0 none
  u32 command;          // 0: the item sends nothing
  u64 cascadeCount;     // not 0: the item opens a cascade
  const MenuItem* cascadeItems;
};

struct MenuBarEntry {
  const char* label;
  u8 showHotKey;
  u32 hotKey;
  u64 highlightedLetterIndex;
  u8 rightAligned;
  u64 itemCount;        // 0: a status field (a disabled button, no pull-down)
  const MenuItem* items;
};

class Menu;
class SubMenu;
class TopMenu;

class AbstractMenu : public Fenetre {
 public:
  AbstractMenu(Groupe* group, Layout* layout, const Rectangle& rect, u32* colours);
  ~AbstractMenu() override {}
  void resetPlace() override;
  virtual void setItem(size_t index, const MenuItem& item) = 0;

  SubMenu* getSubMenu(size_t index);
  // A key bound in the window's table becomes its command; anything else goes to the content.
  void handleShortcut(InputEvent& event);
  InFenetreGroupe* inner() { return static_cast<InFenetreGroupe*>(content); }

  BasicArray<SubMenu*> subMenus;
};

class ListForMenu : public SimpleListe {
 public:
  explicit ListForMenu(const StringArray* labels);
  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;
  bool takeMouseChoice();
  u8 mouseChoice;
};

class SubMenu : public AbstractMenu {
 public:
  SubMenu(size_t count, const MenuItem* items, Menu* menu, SubMenu* parentMenu, u32 x, u32 y);
  ~SubMenu() override;
  void enable() override;
  void disable() override;
  void display() override;
  void undisplay() override;
  void handleEvent(InputEvent& event) override;
  void setItem(size_t index, const MenuItem& item) override;

  void placeAt(u32 x, u32 y);
  void openCascade(size_t index);
  void deleteCascades();

  BasicArray<u32> commands;
  SubMenu* parentMenu;
  ListForMenu* itemList;
  Menu* menu;

 private:
  // Deactivated in the menu group (which stays active) and hidden.
  void close();
  void choose(InputEvent& event, size_t row);
};

class TopMenu : public AbstractMenu {
 public:
  TopMenu(size_t count, const MenuBarEntry* entries, Menu* menu);
  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  void handleEvent(InputEvent& event) override;
  void setItem(size_t index, const MenuItem& item) override;
  virtual void setEntry(size_t index, const MenuBarEntry& entry);

  Bouton* button(size_t index);
  size_t entryCount() { return subMenus.getCount(); }
  // The entry whose button has the focus, all ones for none.
  size_t focusedEntry();
  void openPullDown(size_t index);

  Menu* menu;

 private:
  void anchorOf(size_t index, u32* x, u32* y);
  void placePullDowns();
};

class Menu : public Groupe {
 public:
  Menu(size_t count, const MenuBarEntry* entries);
  ~Menu() override;
  void resetPlace() override;
  void deactivate() override;
  void handleEvent(InputEvent& event) override;
  void setOwnHorizontalPlace(u32 x, u32 width) override;
  void setOwnVerticalPlace(u32 y, u32 height) override;

  void setEntry(size_t index, const MenuItem& item);
  void closeAll(bool leaveMenu);

  TopMenu* topMenu;
};

class MenuLayout : public ColumnLayout {
 public:
  void placeVertically(u32 y, u32 height) override;
};

class ScreenGroupWithMenu : public InScreenGroupe {
 public:
  ScreenGroupWithMenu(size_t count, const MenuBarEntry* entries, ObjetEcran* body,
                      const Rectangle& rect, u32* colours);
  void handleEvent(InputEvent& event) override;
  // The menu that leaves gives the focus back to the body.
  bool deactivateObject(ObjetEcran* object, bool keepRemembered) override;
  // To the body: the menu stays the first child.
  void add(ObjetEcran* object) override;
  void remove(ObjetEcran* object) override;

  Menu* menu;
  ObjetEcran* body;
};

#endif
