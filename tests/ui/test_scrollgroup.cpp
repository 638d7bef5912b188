// Scrolled groups: the window of children, focus moves that scroll it, the bar, PgDn, and the
// move-scroll that shifts screen cells instead of drawing again.
#include <gtest/gtest.h>

#include <string>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/fake_console.h"
#include "ui/console_port.h"
#include "ui/scrollgroup.h"
#include "ui/widgets.h"

namespace {

// The region writes of the console, so that a test can tell moved cells from drawn ones.
qvtest::FakeConsole* watched = nullptr;
void (*plainWriteRegion)(u32, u32, u32, u32, const void*) = nullptr;
std::vector<std::pair<size_t, size_t>> regionSpans;
void watchedWriteRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* cells) {
  size_t from = watched->log.size();
  plainWriteRegion(x1, y1, x2, y2, cells);
  regionSpans.push_back({from, watched->log.size()});
}
void watchRegions(qvtest::FakeConsole& screen) {
  watched = &screen;
  regionSpans.clear();
  plainWriteRegion = toolkitConsole.writeRegion;
  toolkitConsole.writeRegion = watchedWriteRegion;
}
bool movedCell(size_t logIndex) {
  for (auto& s : regionSpans)
    if (logIndex >= s.first && logIndex < s.second) return true;
  return false;
}

// A one-line button per label, b0, b1, ...
struct Column {
  Column(size_t n, u32 height = 6) {
    group = new ScrollGroup(Rectangle{2, 2, 21, 1 + height}, nullptr);
    for (size_t i = 0; i < n; i++) {
      std::string label = "b" + std::to_string(i);
      Bouton* b = new Bouton(u32(60 + i), label.c_str(), 0, 0, ~u64(0), nullptr, nullptr);
      b->setMargins(0, 0, 0, 0);
      group->add(b);
    }
    group->setPlace(Rectangle{2, 2, 21, 1 + height});
    group->activate(ACTIVATE_FIRST);
    group->display();
  }
  ~Column() { delete group; }
  void key(u32 k) {
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = k;
    group->handleEvent(e);
  }
  ScrolledGroup* inner() { return group->getScrolledGroup(); }
  ObjetEcran* child(size_t i) { return inner()->getChild(i); }
  ScrollGroup* group;
};

TEST(ScrollGroup, ChildrenThatFitShowAsAColumn) {
  qvtest::FakeConsole screen(40, 20);
  Column c(4);
  EXPECT_EQ(c.group->scrollBar->total, 1u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_TRUE(c.child(i)->enabledBit()) << i;
    EXPECT_EQ(c.child(i)->getScreenRect().top, 2 + i) << i;
  }
  EXPECT_NE(screen.row(3).find("b1"), std::string::npos) << screen.row(3);
}

TEST(ScrollGroup, TabPastTheWindowScrollsByMovingCells) {
  qvtest::FakeConsole screen(40, 20);
  Column c(10);
  EXPECT_EQ(c.group->scrollBar->total, 5u);  // first visible child 0 to 4
  EXPECT_TRUE(c.child(5)->enabledBit());
  EXPECT_FALSE(c.child(6)->enabledBit());
  for (int i = 0; i < 5; i++) c.key(KC_TAB);
  ASSERT_TRUE(c.child(5)->isActive());
  screen.clearLog();
  watchRegions(screen);
  c.key(KC_TAB);
  EXPECT_EQ(regionSpans.size(), 1u);
  ASSERT_TRUE(c.child(6)->isActive());
  EXPECT_EQ(c.inner()->scrollLayout()->firstVisible, 1u);
  EXPECT_FALSE(c.child(0)->enabledBit());  // it left the window at the top
  EXPECT_EQ(c.group->scrollBar->position, 1u);
  for (size_t i = 1; i <= 6; i++) EXPECT_EQ(c.child(i)->getScreenRect().top, 1 + i) << i;
  // Apart from the moved cells only the new child's line and the child that lost the focus
  // were drawn.
  for (size_t i = 0; i < screen.log.size(); i++) {
    const auto& w = screen.log[i];
    if (w.x >= 2 && w.x <= 19 && !movedCell(i)) EXPECT_TRUE(w.y == 7 || w.y == 6) << w.x << "," << w.y;
  }
  // What the move left is what a full drawing gives.
  std::vector<qvtest::FakeConsole::Cell> moved = screen.snapshot();
  c.inner()->setDisplayed(false);
  c.inner()->display();
  EXPECT_TRUE(screen.sameAs(moved));
  for (u32 y = 2; y <= 7; y++) {
    std::string want = "b" + std::to_string(y - 1);
    EXPECT_NE(screen.row(y).find(want), std::string::npos) << y << ": " << screen.row(y);
  }
  // Back up with Shift+Tab: the window follows the focus to the top again.
  for (int i = 0; i < 6; i++) c.key(KC_SHIFT_TAB);
  ASSERT_TRUE(c.child(0)->isActive());
  EXPECT_EQ(c.inner()->scrollLayout()->firstVisible, 0u);
  EXPECT_NE(screen.row(2).find("b0"), std::string::npos);
  EXPECT_FALSE(c.child(6)->enabledBit());
}

TEST(ScrollGroup, PgDnGoesToTheBarAndScrollsAPage) {
  qvtest::FakeConsole screen(40, 20);
  Column c(20);
  ASSERT_TRUE(c.child(0)->isActive());
  c.key(KC_PGDN);
  EXPECT_TRUE(c.group->scrollBar->isActive());
  EXPECT_GT(c.group->scrollBar->position, 0u);
  size_t first = c.inner()->scrollLayout()->firstVisible;
  EXPECT_EQ(first, size_t(c.group->scrollBar->position));
  EXPECT_NE(screen.row(2).find("b" + std::to_string(first) + " "), std::string::npos) << screen.row(2);
  EXPECT_TRUE(c.child(first)->enabledBit());
  EXPECT_FALSE(c.child(0)->enabledBit());
}

TEST(ScrollGroup, AddingToAPlacedGroupGrowsTheBar) {
  qvtest::FakeConsole screen(40, 20);
  Column c(7);
  EXPECT_EQ(c.group->scrollBar->total, 2u);
  Bouton* more = new Bouton(99, "more", 0, 0, ~u64(0), nullptr, nullptr);
  more->setMargins(0, 0, 0, 0);
  c.group->add(more);
  EXPECT_EQ(c.group->scrollBar->total, 3u);
  c.group->remove(c.child(0));
  EXPECT_EQ(c.group->scrollBar->total, 2u);
}

// A button that counts its placings across and its enablings.
struct CountingButton : Bouton {
  CountingButton(u32 cmd, const char* label) : Bouton(cmd, label, 0, 0, ~u64(0), nullptr, nullptr) {
    setMargins(0, 0, 0, 0);
  }
  void setHorizontalPlace(u32 x, u32 width) override {
    placedAcross++;
    Bouton::setHorizontalPlace(x, width);
  }
  void enable() override {
    enabled++;
    Bouton::enable();
  }
  static u64 placedAcross, enabled;
};
u64 CountingButton::placedAcross = 0, CountingButton::enabled = 0;

// The group placed at r, its first child focused, drawn.
ScrollGroup* shown(ScrollGroup* g, const Rectangle& r) {
  g->setPlace(r);
  g->activate(ACTIVATE_FIRST);
  g->display();
  return g;
}

// Children of different widths and alignments, so that a wrong or missing placing across
// shows in their columns.
ScrollGroup* varied(size_t n, u32 height) {
  ScrollGroup* g = new ScrollGroup(Rectangle{2, 2, 21, 1 + height}, nullptr);
  for (size_t i = 0; i < n; i++) {
    std::string label = "c" + std::string(i % 7, '-') + std::to_string(i);
    CountingButton* b = new CountingButton(u32(60 + i), label.c_str());
    b->hPolicy = i % 2 ? 0 : 128;
    b->setAlignment(i % 3 == 0 ? OBJ_CENTRE_H : i % 3 == 1 ? OBJ_RIGHT : 0);
    g->add(b);
  }
  return shown(g, Rectangle{2, 2, 21, 1 + height});
}

TEST(ScrollGroup, ABigColumnIsPlacedAndEnabledOnlyWhereItShows) {
  qvtest::FakeConsole screen(40, 20);
  CountingButton::placedAcross = CountingButton::enabled = 0;
  ScrollGroup* g = varied(2000, 6);
  ScrolledGroup* in = g->getScrolledGroup();
  EXPECT_LT(CountingButton::placedAcross, 20u);
  EXPECT_LT(CountingButton::enabled, 20u);
  EXPECT_TRUE(in->getChild(0)->isActive());
  // A page down by the bar: again only the lines it brings.
  CountingButton::placedAcross = CountingButton::enabled = 0;
  InputEvent e;
  e.reset();
  e.kind = EVENT_KEY;
  e.key = KC_PGDN;
  g->handleEvent(e);
  size_t first = in->scrollLayout()->firstVisible;
  EXPECT_GT(first, 0u);
  EXPECT_LT(CountingButton::placedAcross, 20u);
  EXPECT_LT(CountingButton::enabled, 20u);
  EXPECT_NE(screen.row(2).find("c" + std::string(first % 7, '-') + std::to_string(first)),
            std::string::npos)
      << screen.row(2);
  // The focus sent far outside the window takes the window there.
  CountingButton::enabled = 0;
  ASSERT_TRUE(in->activateObject(in->getChild(1500), ACTIVATE_KEEP));
  EXPECT_TRUE(in->getChild(1500)->isActive());
  EXPECT_LT(CountingButton::enabled, 20u);
  EXPECT_LE(in->scrollLayout()->firstVisible, 1500u);
  EXPECT_GT(in->scrollLayout()->firstVisible + in->scrollLayout()->visibleCount, 1500u);
  EXPECT_FALSE(in->getChild(first)->enabledBit());
  // An object that is not below the group is not its to activate.
  EXPECT_FALSE(in->isObjectEnabled(g->scrollBar));
  EXPECT_FALSE(in->activateObject(g->scrollBar, ACTIVATE_KEEP));
  delete g;
}

// A button inside a row group that counts what the rows' enabling, disabling and
// undisplaying do to it.
struct RowButton : Bouton {
  RowButton(u32 cmd, const char* label) : Bouton(cmd, label, 0, 0, ~u64(0), nullptr, nullptr) {
    setMargins(0, 0, 0, 0);
  }
  void enable() override {
    touched++;
    Bouton::enable();
  }
  void disable() override {
    touched++;
    Bouton::disable();
  }
  void undisplay() override {
    touched++;
    Bouton::undisplay();
  }
  void setDisplayed(bool on) override {
    touched++;
    Bouton::setDisplayed(on);
  }
  void resetPlace() override {
    resets++;
    Bouton::resetPlace();
  }
  static u64 touched, resets;
};
u64 RowButton::touched = 0, RowButton::resets = 0;

// Rows of two buttons each, r<i>a and r<i>b; the group placed, focused and drawn unless
// asked for as it is built.
ScrollGroup* rows(size_t n, u32 height, bool show = true) {
  ScrollGroup* g = new ScrollGroup(Rectangle{2, 2, 31, 1 + height}, nullptr);
  for (size_t i = 0; i < n; i++) {
    InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
    row->setMargins(0, 0, 0, 0);
    row->add(new RowButton(u32(60 + 2 * i), ("r" + std::to_string(i) + "a").c_str()));
    row->add(new RowButton(u32(61 + 2 * i), ("r" + std::to_string(i) + "b").c_str()));
    g->add(row);
  }
  return show ? shown(g, Rectangle{2, 2, 31, 1 + height}) : g;
}

// A group whose rows were all just built resets none of them on its first placing; any
// later placing resets every one, and both show the same screen.
TEST(ScrollGroup, RowsJustBuiltAreNotResetOnTheirFirstPlacing) {
  qvtest::FakeConsole screen(40, 20);
  ScrollGroup* g = rows(2000, 6, false);
  g->getScrolledGroup()->markChildrenNew();
  RowButton::resets = 0;
  shown(g, Rectangle{2, 2, 31, 7});
  EXPECT_EQ(RowButton::resets, 0u);
  std::vector<std::string> first;
  for (u32 y = 2; y <= 7; y++) first.push_back(screen.row(y));
  EXPECT_NE(first[0].find("r0a"), std::string::npos) << first[0];
  g->setPlace(Rectangle{2, 2, 31, 7});
  g->display();
  EXPECT_GE(RowButton::resets, 4000u);
  for (u32 y = 2; y <= 7; y++) EXPECT_EQ(screen.row(y), first[y - 2]);
  delete g;
}

TEST(ScrollGroup, RowsOutsideTheWindowAreLeftOutByTheirOwnStateAlone) {
  qvtest::FakeConsole screen(40, 20);
  RowButton::touched = 0;
  ScrollGroup* g = rows(2000, 6);
  ScrolledGroup* in = g->getScrolledGroup();
  auto button = [&](size_t row, size_t k) {
    return static_cast<Groupe*>(in->getChild(row))->getChild(k);
  };
  // Placed, activated and drawn: the buttons of the rows out of the window were left alone.
  EXPECT_LT(RowButton::touched, 60u);
  EXPECT_FALSE(in->getChild(1000)->enabledBit());
  EXPECT_TRUE(button(1000, 0)->enabledBit());
  // Out of the window, nothing in a row answers or takes the focus but through the group,
  // which takes the window to it.
  EXPECT_FALSE(in->getChild(1000)->isObjectEnabled(button(1000, 1)));
  EXPECT_TRUE(in->isObjectEnabled(button(1000, 1)));
  EXPECT_FALSE(in->getChild(1000)->enabledBit());
  // A button disabled on purpose stays so when its row leaves the window and comes back.
  button(3, 1)->disable();
  RowButton::touched = 0;
  ASSERT_TRUE(in->activateObject(button(1000, 1), ACTIVATE_KEEP));
  EXPECT_TRUE(button(1000, 1)->isActive());
  EXPECT_LT(RowButton::touched, 60u);
  EXPECT_FALSE(in->getChild(3)->enabledBit());
  std::string shown;
  for (u32 y = 2; y <= 7; y++) shown += screen.row(y) + "\n";
  EXPECT_NE(shown.find("r1000b"), std::string::npos) << shown;
  ASSERT_TRUE(in->activateObject(button(3, 0), ACTIVATE_KEEP));
  EXPECT_TRUE(in->getChild(3)->enabledBit());
  EXPECT_FALSE(button(3, 1)->enabledBit());
  EXPECT_FALSE(in->isObjectEnabled(button(3, 1)));
  EXPECT_FALSE(in->getChild(1000)->enabledBit());
  // A row disabled whole by its owner is enabled whole again when the group takes it back.
  in->getChild(1500)->disable();
  EXPECT_FALSE(button(1500, 0)->enabledBit());
  ASSERT_TRUE(in->activateObject(button(1500, 0), ACTIVATE_KEEP));
  EXPECT_TRUE(button(1500, 1)->enabledBit());
  // Taken off the screen, only the rows it shows have anything to undisplay.
  RowButton::touched = 0;
  g->undisplay();
  EXPECT_LT(RowButton::touched, 60u);
  EXPECT_FALSE(button(1500, 0)->isDisplayed());
  delete g;
}

// Whatever moved the window or asked about which child, afterwards exactly the rows in the
// window are enabled: the passes that visit only the rows entering and leaving it leave none
// behind.
TEST(ScrollGroup, OnlyTheRowsInTheWindowStayEnabledAfterAnyStep) {
  qvtest::FakeConsole screen(40, 20);
  ScrollGroup* g = rows(600, 6);
  ScrolledGroup* in = g->getScrolledGroup();
  auto button = [&](size_t row, size_t k) {
    return static_cast<Groupe*>(in->getChild(row))->getChild(k);
  };
  auto key = [&](u32 k) {
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = k;
    g->handleEvent(e);
  };
  std::mt19937 rng(11);
  for (int step = 0; step < 300; step++) {
    size_t row = rng() % 600;
    switch (rng() % 6) {
      case 0: key(KC_PGDN); break;
      case 1: key(KC_PGUP); break;
      case 2: key(KC_TAB); break;
      case 3: in->isObjectEnabled(button(row, rng() % 2)); break;
      case 4: in->activateObject(button(row, rng() % 2), ACTIVATE_KEEP); break;
      default: in->isEnabled(); break;
    }
    in->display();
    ScrollLayout* l = in->scrollLayout();
    size_t first = l->firstVisible, end = first + l->visibleCount;
    ASSERT_GT(l->visibleCount, 0u) << step;
    for (size_t i = 0; i < 600; i++)
      ASSERT_EQ(in->getChild(i)->enabledBit(), i >= first && i < end)
          << "step " << step << ", row " << i << ", window " << first << "-" << end;
  }
  delete g;
}

TEST(ScrollGroup, AChildScrolledIntoViewIsPlacedWhereAWholePlacingPutsIt) {
  qvtest::FakeConsole screen(40, 260);
  const size_t n = 200;
  ScrollGroup* small = varied(n, 6);
  ScrollGroup* whole = varied(n, 250);  // every child in its window
  ScrolledGroup* s = small->getScrolledGroup();
  ScrolledGroup* w = whole->getScrolledGroup();
  ASSERT_EQ(w->scrollLayout()->visibleCount, n);
  std::vector<size_t> targets = {150, 3, 199, 77};
  std::set<u32> lefts;
  for (size_t t : targets) {
    ASSERT_TRUE(s->activateObject(s->getChild(t), ACTIVATE_KEEP)) << t;
    ScrollLayout* l = s->scrollLayout();
    ASSERT_GT(l->visibleCount, 0u);
    u32 top = s->getScreenRect().top;
    for (size_t i = l->firstVisible; i < l->firstVisible + l->visibleCount; i++) {
      Rectangle a = s->getChild(i)->getScreenRect(), b = w->getChild(i)->getScreenRect();
      EXPECT_EQ(a.left, b.left) << i;
      EXPECT_EQ(a.right, b.right) << i;
      EXPECT_EQ(a.top, top + u32(i - l->firstVisible)) << i;
      lefts.insert(a.left);
    }
  }
  EXPECT_GT(lefts.size(), 2u);  // the alignments did place the children apart
  delete small;
  delete whole;
}

TEST(ScrollLayout, TallChildrenAreCutToHalfTheWindow) {
  qvtest::FakeConsole screen(40, 30);
  ScrollGroup g(Rectangle{1, 1, 20, 10}, nullptr);
  struct Case {
    u32 preferred, minimum;
  } kids[] = {{8, 1}, {8, 6}, {1, 1}, {7, 1}};
  for (const Case& k : kids) {
    Texte* t = new Texte("x", nullptr, nullptr);
    t->setMaxHeight(20);
    t->setPreferredHeight(k.preferred);
    t->setMinHeight(k.minimum);
    g.add(t);
  }
  g.setPlace(Rectangle{1, 1, 20, 10});
  ScrollLayout* l = g.getScrolledGroup()->scrollLayout();
  u32 gap = 0;
  EXPECT_EQ(l->childHeight(0, 10, 10, false, &gap), 5u);  // cut to half
  EXPECT_EQ(l->childHeight(1, 10, 10, false, &gap), 8u);  // its minimum is above half
  EXPECT_EQ(l->childHeight(2, 10, 10, false, &gap), 1u);
  // The last child on the last page takes what remains.
  l->firstVisible = l->lastFirst;
  EXPECT_EQ(l->childHeight(3, 10, 7, true, &gap), 7u);
  l->firstVisible = 0;
  EXPECT_EQ(l->childHeight(3, 10, 7, true, &gap), 5u);
}

}  // namespace

namespace {
TEST(ScrollGroup, TheBarIsDrawnBesideTheChildren) {
  qvtest::FakeConsole screen(40, 20);
  Column c(10);
  EXPECT_EQ(screen.text(21, 2, 1), "^");
  EXPECT_EQ(screen.text(21, 7, 1), "v");
}
}  // namespace
