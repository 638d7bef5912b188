// The tabbed group: the tab line and its underline, page switching by focus, Tab into a page.
#include <gtest/gtest.h>

#include <string>

#include "common/fake_console.h"
#include "ui/fenetre.h"
#include "ui/tabbedgroup.h"

namespace {

InFenetreGroupe* pageWith(const char* a, const char* b) {
  InFenetreGroupe* p = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  p->add(new Bouton(70, a, 0, 0, ~u64(0), nullptr, nullptr));
  p->add(new Bouton(71, b, 0, 0, ~u64(0), nullptr, nullptr));
  return p;
}

struct Notebook {
  Notebook() {
    BasicArray<InFenetreGroupe*> pages;
    pages.add(first = pageWith("one", "two"));
    pages.add(second = pageWith("three", "four"));
    pages.add(third = pageWith("five", "six"));
    StringArray titles;
    titles.add("A");
    titles.add("BB");
    titles.add("C");
    tabs = new TabbedGroup(pages, titles, kAutoSizeRect, nullptr);
    tabs->setMargins(1, 1, 1, 1);
    window = new Fenetre("Tabs", tabs, Rectangle{1, 1, 22, 12}, nullptr);
    window->activate(ACTIVATE_FIRST);
    window->display();
  }
  ~Notebook() { delete window; }
  void key(u32 k, u32* kindAfter = nullptr) {
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = k;
    window->handleEvent(e);
    if (kindAfter) *kindAfter = e.kind;
  }
  InFenetreGroupe *first, *second, *third;
  TabbedGroup* tabs;
  Fenetre* window;
};

TEST(TabbedGroup, TitlesAndUnderlines) {
  qvtest::FakeConsole screen(40, 14);
  Notebook n;
  ASSERT_EQ(n.tabs->width(), 20u);
  EXPECT_EQ(n.tabs->tabLine->getChildCount(), 7u);
  // "|", A in 3 cells, "|", BB in 4, "|", C in 3, "|".
  u32 widths[] = {1, 3, 1, 4, 1, 3, 1};
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(n.tabs->tabLine->getChild(i)->width(), widths[i]) << i;
  char line[32];
  n.tabs->buildUnderline(1, 20, line);
  EXPECT_STREQ(line, "----+    +----------");
  n.tabs->buildUnderline(0, 20, line);
  EXPECT_STREQ(line, "+   +---------------");
  n.tabs->buildUnderline(2, 12, line);
  EXPECT_STREQ(line, "---------+  ");  // cut at the width
  Rectangle r = n.tabs->getScreenRect();
  EXPECT_EQ(screen.text(r.left, r.top, 14), "|>A<| BB | C |");  // the first title has the focus
  EXPECT_EQ(screen.text(r.left, r.top + 1, 20), "+   +---------------");
  EXPECT_EQ(n.tabs->currentPage, 1u);
  EXPECT_TRUE(n.first->enabledBit());
  EXPECT_FALSE(n.second->enabledBit());
}

TEST(TabbedGroup, MovingAlongTheTitlesSwitchesThePage) {
  qvtest::FakeConsole screen(40, 14);
  Notebook n;
  // The focus starts on the first title.
  ASSERT_EQ(n.tabs->tabLine->activeIndex, 1u);
  n.key(KC_RIGHT);
  EXPECT_EQ(n.tabs->currentPage, 2u);
  EXPECT_FALSE(n.first->enabledBit());
  EXPECT_TRUE(n.second->enabledBit());
  Rectangle r = n.tabs->getScreenRect();
  EXPECT_EQ(screen.text(r.left, r.top + 1, 20), "----+    +----------");
  EXPECT_NE(screen.row(r.top + 2).find("three"), std::string::npos);
  EXPECT_EQ(screen.row(r.top + 2).find("one"), std::string::npos);
  // Tab goes into the page, to its first field.
  n.key(KC_TAB);
  EXPECT_TRUE(n.second->getChild(0)->isActive());
  // Back out of the page: the current title takes the focus, the page stays.
  n.key(KC_SHIFT_TAB);
  ASSERT_EQ(n.tabs->activeIndex, 0u);
  EXPECT_EQ(n.tabs->tabLine->activeIndex, 3u);
  EXPECT_EQ(n.tabs->currentPage, 2u);
  // Shift+Tab in the header is left to the parent.
  u32 kind = 0;
  InputEvent e;
  e.reset();
  e.kind = EVENT_KEY;
  e.key = KC_SHIFT_TAB;
  n.tabs->handleEvent(e);
  EXPECT_EQ(e.kind, u32(EVENT_KEY));
  // Enter on a title gives its command 0, which the group consumes.
  n.key(KC_ENTER, &kind);
  EXPECT_EQ(kind, u32(EVENT_NONE));
}

TEST(TabbedGroup, AnObjectAddedWithoutPagesGetsAnUntitledPage) {
  qvtest::FakeConsole screen(40, 14);
  BasicArray<InFenetreGroupe*> none;
  StringArray titles;
  TabbedGroup tabs(none, titles, kAutoSizeRect, nullptr);
  tabs.add(new Bouton(70, "x", 0, 0, ~u64(0), nullptr, nullptr));
  tabs.add(new Bouton(71, "y", 0, 0, ~u64(0), nullptr, nullptr));
  EXPECT_EQ(tabs.pageCount(), 1u);
  EXPECT_EQ(static_cast<Groupe*>(tabs.page(0))->getChildCount(), 2u);
  EXPECT_EQ(tabs.tabLine->getChildCount(), 1u);  // the first "|" only
}

}  // namespace
