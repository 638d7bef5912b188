// Menus run as a person uses them: a screen group with a bar, pull-downs and a cascade over
// a body window, driven by scripted keys and clicks on the fake screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/fake_console.h"
#include "ui/console_port.h"
#include "ui/menu.h"

namespace {

const MenuItem kViewAs[] = {{"Hex", 0, 60, 0, nullptr}, {"Text", 0, 61, 0, nullptr}};
const MenuItem kFile[] = {
    {"Open", 0, 50, 0, nullptr},
    {"---------", 0, 0, 0, nullptr},
    {"View as", 0, 0, 2, kViewAs},
    {"Exit", KC_ALT('X'), 51, 0, nullptr},
};
const MenuItem kEdit[] = {{"Copy", 0, 52, 0, nullptr}, {"Paste", KC_F(2), 53, 0, nullptr}};
const MenuItem kOne[] = {{"Alone", 0, 54, 0, nullptr}};
const MenuBarEntry kBar[] = {
    {"File", 1, KC_ALT('F'), 0, 0, 4, kFile},
    {"Edit", 1, KC_ALT('E'), 0, 0, 2, kEdit},
    {"One", 1, KC_ALT('O'), 0, 0, 1, kOne},
    {"ro", 0, 0, 0, 1, 0, nullptr},
};

// The screen: the menu group over a body window that holds a list.
struct MenuScreen {
  explicit MenuScreen(qvtest::FakeConsole& screen, size_t entries = 4, const MenuBarEntry* bar = kBar)
      : qvScript(&screen.input) {
    StringArray r;
    r.add("body row");
    bodyList = new SimpleListe(&r, kAutoSizeRect, nullptr);
    InFenetreGroupe* c = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
    c->add(bodyList);
    body = new Fenetre("Body", c, kAutoSizeRect, nullptr);
    group = new ScreenGroupWithMenu(entries, bar, body, kAutoSizeRect, nullptr);
    root = new ScreenGroupe(group, Rectangle{1, 1, windowWidth(), windowHeight()}, newColourTable());
    root->activate(ACTIVATE_RESTORE);
    root->activateObject(bodyList, ACTIVATE_RESTORE);
    root->display();
    menu = group->menu;
    top = menu->topMenu;
  }
  ~MenuScreen() { delete root; }
  // Every scripted event through the screen, as the modal loop hands them on, up to the
  // first command; kScriptEnd when the script ends without one.
  u32 run() {
    while (!qvScript->empty()) {
      InputEvent e;
      e.reset();
      if (!toolkitConsole.poll(e)) continue;
      root->handleEvent(e);
      if (e.kind == EVENT_COMMAND) return e.command;
    }
    return qvtest::kScriptEnd;
  }
  qvtest::ScriptedInput* qvScript;
  SubMenu* pull(size_t i) { return top->getSubMenu(i); }
  bool open(SubMenu* s) { return s && s->enabledBit(); }
  bool allClosed() {
    for (size_t i = 0; i < menu->getChildCount(); i++)
      if (menu->getChild(i) != top && menu->getChild(i)->enabledBit()) return false;
    return !menu->isActive();
  }
  SimpleListe* bodyList;
  Fenetre* body;
  ScreenGroupWithMenu* group;
  ScreenGroupe* root;
  Menu* menu;
  TopMenu* top;
};

TEST(Menu, KeysOpenChooseAndCloseThePullDowns) {
  qvtest::FakeConsole screen(60, 20);
  struct Case {
    const char* what;
    std::function<void(qvtest::ScriptedInput&)> script;
    u32 command;
    int openEntry;  // -1 all closed
    size_t row;     // current row of the open pull-down
  } cases[] = {
      {"Alt+F Enter", [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_ENTER); }, 50, -1, 0},
      {"Enter on a separator",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_DOWN); in.key(KC_ENTER); },
       qvtest::kScriptEnd, 0, 1},
      {"Esc sends nothing", [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_ESC); },
       qvtest::kScriptEnd, -1, 0},
      {"Right moves to the next pull-down",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_RIGHT); }, qvtest::kScriptEnd, 1, 0},
      {"Left from the first wraps to the last",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_LEFT); }, qvtest::kScriptEnd, 2, 0},
      {"Up on the first row goes to the last",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_UP); }, qvtest::kScriptEnd, 0, 3},
      {"Down on the last row goes to the first",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key(KC_UP); in.key(KC_DOWN); },
       qvtest::kScriptEnd, 0, 0},
      {"one row does not wrap",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('O')); in.key(KC_UP); in.key(KC_DOWN); },
       qvtest::kScriptEnd, 2, 0},
      {"item key of a closed pull-down", [](qvtest::ScriptedInput& in) { in.key(KC_ALT('X')); }, 51, -1, 0},
      {"function key of a closed pull-down", [](qvtest::ScriptedInput& in) { in.key(KC_F(2)); }, 53, -1, 0},
      {"item key while another pull-down is open",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('E')); in.key(KC_ALT('X')); }, 51, -1, 0},
      {"type-ahead then Enter",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('F')); in.key('e'); in.key(KC_ENTER); }, 51, -1, 0},
      {"Esc, then another hot key and Esc",
       [](qvtest::ScriptedInput& in) { in.key(KC_ALT('E')); in.key(KC_ESC); in.key(KC_ALT('F')); in.key(KC_ESC); },
       qvtest::kScriptEnd, -1, 0},
  };
  for (const Case& c : cases) {
    MenuScreen s(screen);
    c.script(screen.input);
    EXPECT_EQ(s.run(), c.command) << c.what;
    for (size_t i = 0; i < 3; i++)
      EXPECT_EQ(s.open(s.pull(i)), int(i) == c.openEntry) << c.what << " entry " << i;
    if (c.openEntry < 0) {
      EXPECT_TRUE(s.allClosed()) << c.what;
      EXPECT_TRUE(s.bodyList->isActive()) << c.what;
    } else {
      EXPECT_EQ(s.pull(size_t(c.openEntry))->itemList->current, c.row) << c.what;
    }
  }
}

TEST(Menu, ACascadeOpensBesideItsItemAndAChoiceClosesEverything) {
  qvtest::FakeConsole screen(60, 20);
  MenuScreen s(screen);
  screen.input.key(KC_ALT('F'));
  screen.input.key(KC_DOWN);
  screen.input.key(KC_DOWN);
  screen.input.key(KC_RIGHT);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  SubMenu* file = s.pull(0);
  SubMenu* cascade = file->getSubMenu(2);
  ASSERT_NE(cascade, nullptr);
  EXPECT_TRUE(s.open(cascade));
  EXPECT_TRUE(file->isDisplayed());  // the parent stays shown, inactive
  EXPECT_FALSE(file->isActive());
  Rectangle f = file->getScreenRect(), r = cascade->getScreenRect();
  EXPECT_EQ(r.left, f.right + 1);
  Rectangle item = file->itemList->getScreenRect();
  // The cascade's first row is on the screen row of "View as".
  EXPECT_EQ(cascade->itemList->getScreenRect().top, item.top + 2);
  EXPECT_EQ(screen.text(r.left + 1, item.top + 2, 3), "Hex");
  // Right on a plain item of a cascade does nothing; Left goes back to the parent.
  screen.input.key(KC_RIGHT);
  screen.input.key(KC_LEFT);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  EXPECT_FALSE(s.open(cascade));
  EXPECT_TRUE(file->isActive());
  screen.input.key(KC_RIGHT);
  screen.input.key(KC_DOWN);
  screen.input.key(KC_ENTER);
  EXPECT_EQ(s.run(), 61u);
  EXPECT_TRUE(s.allClosed());
  EXPECT_FALSE(file->isDisplayed());
  EXPECT_FALSE(cascade->isDisplayed());
}

TEST(Menu, ClicksOnTheBar) {
  qvtest::FakeConsole screen(60, 20);
  MenuScreen s(screen);
  Rectangle file = s.top->button(0)->getScreenRect(), edit = s.top->button(1)->getScreenRect(),
            status = s.top->button(3)->getScreenRect();
  EXPECT_EQ(status.right, 60u);  // the status field sits at the right end
  screen.input.click(file.left + 1, 1);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  EXPECT_TRUE(s.open(s.pull(0)));
  // Again on the same entry: it stays open.
  screen.input.click(file.left + 1, 1);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  EXPECT_TRUE(s.open(s.pull(0)));
  screen.input.click(edit.left + 1, 1);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  EXPECT_FALSE(s.open(s.pull(0)));
  EXPECT_TRUE(s.open(s.pull(1)));
  // A click on a row of the pull-down chooses it.
  Rectangle rows = s.pull(1)->itemList->getScreenRect();
  screen.input.click(rows.left + 1, rows.top + 1);
  EXPECT_EQ(s.run(), 53u);
  EXPECT_TRUE(s.allClosed());
  // The status field opens nothing and closes what was open.
  screen.input.click(file.left + 1, 1);
  screen.input.click(status.left + 1, 1);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  for (size_t i = 0; i < 3; i++) EXPECT_FALSE(s.open(s.pull(i))) << i;
  EXPECT_EQ(s.pull(3), nullptr);
  EXPECT_FALSE(s.top->button(3)->enabledBit());
  // Nor does its hot key... it has none; a click in the body closes an open pull-down.
  screen.input.click(file.left + 1, 1);
  screen.input.click(30, 10);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  EXPECT_TRUE(s.allClosed());
}

TEST(Menu, TheBarIsCyan) {
  qvtest::FakeConsole screen(60, 20);
  MenuScreen s(screen);
#ifdef _WIN32
  const u32 cyan = 3;
#else
  const u32 cyan = 6;
#endif
  EXPECT_EQ(screen.at(2, 1).background, cyan);
  EXPECT_EQ(screen.at(40, 1).background, cyan);
  EXPECT_EQ(screen.text(2, 1, 4), "File");
}

TEST(Menu, PullDownsStayOnTheScreen) {
  qvtest::FakeConsole screen(30, 10);
  static MenuItem tall[20];
  static std::string labels[20];
  for (int i = 0; i < 20; i++) {
    labels[i] = "item " + std::to_string(i);
    tall[i] = MenuItem{labels[i].c_str(), 0, u32(70 + i), 0, nullptr};
  }
  static const MenuItem wide[] = {{"a rather long item label", 0, 90, 0, nullptr}};
  static const MenuItem sub[] = {{"x", 0, 91, 0, nullptr}, {"y", 0, 92, 0, nullptr},
                                 {"z", 0, 93, 0, nullptr}};
  static MenuItem withCascade[8];
  for (int i = 0; i < 8; i++) withCascade[i] = MenuItem{"c", 0, 0, 3, sub};
  static const MenuBarEntry bar[] = {
      {"Tall", 1, KC_ALT('T'), 0, 0, 20, tall},
      {"Cas", 1, KC_ALT('C'), 0, 0, 8, withCascade},
      {"Wide", 1, KC_ALT('W'), 0, 1, 1, wide},
  };
  MenuScreen s(screen, 3, bar);
  Rectangle t = s.pull(0)->getScreenRect();
  EXPECT_EQ(t.top, 2u);
  EXPECT_EQ(t.bottom, 10u);  // cut at the last text row
  EXPECT_TRUE(s.pull(0)->itemList->isVerticalBarShown());
  Rectangle w = s.pull(2)->getScreenRect();
  EXPECT_EQ(w.right, 30u);  // moved left to end at the right edge
  EXPECT_LT(w.left, s.top->button(2)->getScreenRect().left);
  // A cascade that would run off the bottom moves up to end on the last row.
  screen.input.key(KC_ALT('C'));
  for (int i = 0; i < 6; i++) screen.input.key(KC_DOWN);
  screen.input.key(KC_RIGHT);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  SubMenu* cascade = s.pull(1)->getSubMenu(6);
  ASSERT_TRUE(s.open(cascade));
  Rectangle c = cascade->getScreenRect();
  EXPECT_EQ(c.bottom, 10u);
  EXPECT_EQ(c.top, 6u);
  // Scrolling the tall pull-down to its last row.
  screen.input.key(KC_ESC);
  screen.input.key(KC_ALT('T'));
  screen.input.key(KC_UP);
  screen.input.key(KC_ENTER);
  EXPECT_EQ(s.run(), 89u);
}

TEST(Menu, ReplacingItemsAndEntries) {
  qvtest::FakeConsole screen(60, 20);
  MenuScreen s(screen);
  // The File pull-down is replaced while it is open.
  screen.input.key(KC_ALT('F'));
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  ASSERT_TRUE(s.open(s.pull(0)));
  static const MenuItem other[] = {{"New", 0, 55, 0, nullptr}};
  s.menu->setEntry(0, MenuItem{nullptr, 0, 0, 1, other});
  EXPECT_FALSE(s.open(s.pull(0)));
  screen.input.key(KC_ESC);
  screen.input.key(KC_ALT('F'));
  screen.input.key(KC_ENTER);
  EXPECT_EQ(s.run(), 55u);
  // A cascade item of an open pull-down replaced while its cascade is open.
  SubMenu* file = s.pull(0);
  static const MenuItem newer[] = {{"Inner", 0, 0, 2, kViewAs}};
  s.menu->setEntry(0, MenuItem{nullptr, 0, 0, 1, newer});
  screen.input.key(KC_ALT('F'));
  screen.input.key(KC_RIGHT);
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  file = s.pull(0);
  ASSERT_TRUE(s.open(file->getSubMenu(0)));
  file->setItem(0, MenuItem{nullptr, 0, 56, 0, nullptr});
  EXPECT_EQ(file->getSubMenu(0), nullptr);
  screen.input.key(KC_ESC);
  screen.input.key(KC_ALT('F'));
  screen.input.key(KC_ENTER);
  EXPECT_EQ(s.run(), 56u);
  // An entry emptied becomes a disabled button that its hot key does not open.
  s.menu->setEntry(1, MenuItem{nullptr, 0, 0, 0, nullptr});
  EXPECT_EQ(s.pull(1), nullptr);
  screen.input.key(KC_ALT('E'));
  EXPECT_EQ(s.run(), qvtest::kScriptEnd);
  EXPECT_TRUE(s.allClosed());
  // A status field with a longer label stays at the right end.
  s.top->setEntry(3, MenuBarEntry{"modified", 0, 0, 0, 1, 0, nullptr});
  Rectangle st = s.top->button(3)->getScreenRect();
  EXPECT_EQ(st.right, 60u);
  EXPECT_EQ(rectWidth(st), 10u);
  EXPECT_EQ(screen.text(st.left + 1, 1, 8), "modified");
}

}  // namespace
