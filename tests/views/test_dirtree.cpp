// The directory tree over the fake on-disk driver (identifier walk) and the progress line
// on the fake screen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_driver.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/ext2/driver.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "ui/geometry.h"
#include "views/dirtree.h"
#include "views/progressline.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeDriver;
using qvtest::ScriptedUi;

std::vector<std::string> lines(DirTree& t) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t.getItemCount(); i++) out.push_back(t.getItem(i));
  return out;
}

std::string selected(DirTree& t) {
  char* p = t.getSelectedPath();
  std::string s = p ? p : "(null)";
  free(p);
  return s;
}

struct TreeFixture : ::testing::Test {
  FakeConsole screen{80, 25};
  ScriptedUi ui;
  FakeDriver* d = FakeDriver::create();
  u64 b = 0, A = 0, a = 0, deep = 0;
  void SetUp() override {
    // b, A, a inserted in that order; A holds x and y, y holds z; a holds only a file.
    b = d->addDirectory(d->rootId(), "b");
    A = d->addDirectory(d->rootId(), "A");
    a = d->addDirectory(d->rootId(), "a");
    d->addFile(d->rootId(), "file.txt", "data");
    d->addDirectory(A, "x");
    u64 y = d->addDirectory(A, "y");
    deep = d->addDirectory(y, "z");
    d->addFile(a, "only-a-file", "1");
  }
  void TearDown() override { DriverManager::release(d); }
};

TEST_F(TreeFixture, RootLevelIsSortedWithMarkersAndPrefixes) {
  bool failed = true;
  DirTree t(3, d, &failed, nullptr, nullptr, Rectangle{1, 1, 30, 10}, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(lines(t), (std::vector<std::string>{"/", "+- A", "|- a", "`- b"}));
  EXPECT_TRUE(t.identifierMode());
  EXPECT_EQ(selected(t), "/");
  // A has a following sibling: its children carry '|' in their prefix.
  t.setCurrentItem(1);
  ASSERT_TRUE(t.buildLevel());
  EXPECT_EQ(lines(t), (std::vector<std::string>{"/", "-- A", "|  |- x", "|  +- y", "|- a", "`- b"}));
  t.setCurrentItem(3);
  ASSERT_TRUE(t.buildLevel());
  EXPECT_EQ(t.getItem(4), std::string("|     `- z"));
  EXPECT_EQ(selected(t), "/A/y");
  t.setCurrentItem(4);
  EXPECT_EQ(selected(t), "/A/y/z");
  t.selectParent();
  EXPECT_EQ(t.current, 3u);
  // Collapsing A removes every deeper line; expanding again reads the directory again.
  t.setCurrentItem(1);
  t.collapse();
  EXPECT_EQ(lines(t), (std::vector<std::string>{"/", "+- A", "|- a", "`- b"}));
  d->addDirectory(A, "w");
  ASSERT_TRUE(t.buildLevel());
  EXPECT_EQ(t.getItem(2), std::string("|  |- w"));
  EXPECT_EQ(t.getItemCount(), 7u);
}

TEST_F(TreeFixture, SetPathAndEnterChild) {
  DirTree t(3, d, nullptr, nullptr, nullptr, Rectangle{1, 1, 30, 10}, nullptr);
  struct Case {
    const char* path;
    bool result;
    const char* selected;
  };
  const std::vector<Case> cases = {
      {"/A/y/z", true, "/A/y/z"},
      {"/A//y", true, "/A/y"},    // an empty piece is skipped
      {"/", true, "/"},
      {"/A/nothere", false, "/A"},  // the walk stops where it failed
      {"/a/only-a-file", false, "/a"},  // a file is no directory
  };
  for (const Case& c : cases) {
    d->setError(0);
    EXPECT_EQ(t.setPath(c.path), c.result) << c.path;
    EXPECT_EQ(selected(t), c.selected) << c.path;
    if (!c.result) EXPECT_EQ(d->getError(), 20u) << c.path;
  }
  ASSERT_TRUE(t.setPath("/"));
  EXPECT_TRUE(t.enterChild(".."));  // on the root: stays
  EXPECT_EQ(selected(t), "/");
  // A directory shown without sub-directories is read again when a child is asked for.
  ASSERT_TRUE(t.setPath("/a"));
  EXPECT_EQ(t.getItem(t.current), std::string("|- a"));
  d->addDirectory(a, "late");
  EXPECT_TRUE(t.enterChild("late"));
  EXPECT_EQ(selected(t), "/a/late");
}

TEST_F(TreeFixture, KeysExpandAndCollapse) {
  DirTree t(3, d, nullptr, nullptr, nullptr, Rectangle{1, 1, 30, 10}, nullptr);
  t.activate(ACTIVATE_RESTORE);
  t.display();
  t.setCurrentItem(1);
  InputEvent plus = qvtest::keyEvent('+');
  t.handleEvent(plus);
  EXPECT_EQ(plus.kind, u32(EVENT_NONE));
  EXPECT_EQ(t.getItemCount(), 6u);
  EXPECT_EQ(screen.row(3).substr(0, 8), "|  |- x ");
  InputEvent minus = qvtest::keyEvent('-');
  t.handleEvent(minus);
  EXPECT_EQ(t.getItemCount(), 4u);
  // '+' on a directory without sub-directories does nothing.
  t.setCurrentItem(2);
  InputEvent again = qvtest::keyEvent('+');
  t.handleEvent(again);
  EXPECT_EQ(t.getItemCount(), 4u);
}

// The root of an ext4 volume holding a large directory without sub-directories, another with
// one, and a file: whether each directory has sub-directories is found without reading the
// large one's entries' inodes (its link count says it has none), so building the root level
// reads the large directory's blocks and nothing for each of its entries. Directories without the file-type
// records (ext2 without filetype) have their inodes read and give the same lines.
TEST(DirTreeOnExt2, SubDirectoriesAreFoundWithoutReadingEveryEntry) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  Ext2_Driver::registerType();
  struct Case {
    const char* options;
    u32 files;
  };
  const std::vector<Case> cases = {{"-t ext4", 20}, {"-t ext4", 4000}, {"-t ext2 -O ^filetype", 20},
                                   {"-t ext2 -O ^filetype", 4000}};
  std::vector<size_t> reads;
  for (const Case& c : cases) {
    qvtest::TempDir dir;
    std::string tree = dir.file("tree");
    std::string image = dir.file("v.img");
    std::string make = "mkdir -p " + qvtest::quote(tree + "/large") + " " + qvtest::quote(tree + "/sub/inner") +
                       " && cd " + qvtest::quote(tree + "/large") + " && for i in $(seq " +
                       std::to_string(c.files) + "); do : > f$i; done && : > " + qvtest::quote(tree + "/file");
    ASSERT_EQ(qvtest::run(make).status, 0);
    ASSERT_EQ(qvtest::run("mke2fs -q -F -b 1024 -N 8192 " + std::string(c.options) + " -d " + qvtest::quote(tree) + " " +
                          qvtest::quote(image) + " 16M").status, 0);
    qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image, 512, true));
    ASSERT_TRUE(support.open());
    IO_Driver* driver = DriverManager::getDriver(support.get(), false, nullptr);
    ASSERT_NE(driver, nullptr) << c.options;
    support->clearCalls();
    DirTree t(3, driver, nullptr, "/", nullptr, Rectangle{1, 1, 30, 10}, nullptr);
    EXPECT_EQ(lines(t), (std::vector<std::string>{"/", "|- large", "|- lost+found", "+- sub"})) << c.options;
    reads.push_back(support->calls().size());
    DriverManager::release(driver);
  }
  // 200 times the entries in the large directory: its own blocks are read (at least 16 bytes
  // an entry), never its entries' inodes (256 bytes each).
  for (size_t i = 0; i + 1 < cases.size(); i += 2)
    EXPECT_LE(reads[i + 1] - reads[i], cases[i + 1].files / 16) << cases[i].options << ": " << reads[i] << " then " << reads[i + 1];
}

TEST(DirTree, WithoutDriverIsEmptyAndRootNameLeadsTheRootLine) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  DirTree empty(3, nullptr, nullptr, nullptr, nullptr, Rectangle{1, 1, 30, 10}, nullptr);
  EXPECT_EQ(empty.getItemCount(), 0u);
  EXPECT_EQ(empty.getSelectedPath(), nullptr);
  FakeDriver* d = FakeDriver::create();
  d->addDirectory(d->rootId(), "sub");
  {
    DirTree named(3, d, nullptr, nullptr, "//3", Rectangle{1, 1, 30, 10}, nullptr);
    EXPECT_EQ(named.getItem(0), std::string("//3/"));
    EXPECT_TRUE(named.setPath("//3/sub"));
    EXPECT_EQ(selected(named), "//3/sub");
    EXPECT_TRUE(named.setPath("//3"));
    EXPECT_EQ(named.current, 0u);
  }
  DriverManager::release(d);
}

// ---------------------------------------------------------------- progress line

std::string barCells(const FakeConsole& s, u32 y, u32 x, u32 w) {
  std::string out;
  for (u32 i = 0; i < w; i++) out += char('A' + s.at(x + i, y).background);
  return out;
}

TEST(LigneAvancement, QuarterCellsNeverOverflow) {
  const u64 top = ~u64(0);
  struct Case {
    u64 position, maximum;
    u32 w;
    u64 q;
  };
  const std::vector<Case> cases = {
      {3, 400, 50, 1},      {400, 400, 50, 200}, {0, 0, 50, 0},
      {top, top, 50, 200},  {top - 1, top, 50, 199}, {top / 2, top, 50, 99},
      {top / 2 + 1, top, 50, 100}, {1ull << 63, top, 0xFFFFFFFFu, 0x1FFFFFFFEull + 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LigneAvancement::quarterCells(c.position, c.maximum, c.w), c.q)
        << c.position << "/" << c.maximum;
}

TEST(LigneAvancement, IncrementalRedrawEqualsFullRedraw) {
  for (u64 maximum : {u64(37), u64(400), ~u64(0)}) {
    FakeConsole screen(60, 5);
    FakeConsole* s = &screen;
    LigneAvancement bar(maximum, Rectangle{3, 2, 13, 2}, nullptr);
    bar.display();
    // Every position of the small bars; 97 steps across the largest maximum.
    u64 steps = maximum <= 400 ? maximum : 97;
    for (u64 i = 1; i <= steps; i++) {
      u64 pos = maximum <= 400 ? i : (i == steps ? maximum : maximum / steps * i);
      bar.setPosition(pos);
      std::string incremental = barCells(*s, 2, 3, 11);
      LigneAvancement fresh(maximum, Rectangle{3, 4, 13, 4}, nullptr);
      fresh.setPosition(pos);
      fresh.display();
      EXPECT_EQ(incremental, barCells(*s, 4, 3, 11)) << "max " << maximum << " pos " << pos;
    }
    // At the maximum every cell is full.
    EXPECT_EQ(bar.drawnCells, 11u);
    EXPECT_EQ(bar.drawnQuarter, 0u);
  }
}

TEST(LigneAvancement, PositionOnlyGrowsWithinTheMaximum) {
  FakeConsole screen(60, 5);
  LigneAvancement bar(400, kAutoSizeRect, nullptr);
  EXPECT_EQ(bar.getPreferredWidth(), 50u);
  EXPECT_FALSE(bar.isEnabled());
  bar.setPosition(10);
  for (u64 ignored : {u64(10), u64(5), u64(401)}) {
    bar.setPosition(ignored);
    EXPECT_EQ(bar.position, 10u);
  }
  bar.setMaximum(20);
  EXPECT_EQ(bar.position, 0u);
}

}  // namespace

namespace {

TEST_F(TreeFixture, ClickOnAMarkerExpandsAndCollapses) {
  DirTree t(3, d, nullptr, nullptr, nullptr, Rectangle{1, 1, 30, 10}, nullptr);
  t.activate(ACTIVATE_RESTORE);
  t.display();
  // Line 1 is "+- A" on screen row 2; its marker is in column 1. A click on the name
  // only selects the line.
  auto click = [&](u32 x, u32 y) {
    screen.input.release();
    InputEvent e;
    e.reset();
    e.kind = EVENT_MOUSE;
    e.buttons = MOUSE_LEFT;
    e.x = x;
    e.y = y;
    t.handleEvent(e);
  };
  click(5, 2);
  EXPECT_EQ(t.current, 1u);
  EXPECT_EQ(t.getItemCount(), 4u);
  click(1, 2);
  EXPECT_EQ(t.getItemCount(), 6u);
  click(1, 2);
  EXPECT_EQ(t.getItemCount(), 4u);
  // A marker of another line is a click that selects it first, then acts on it.
  click(1, 3);
  EXPECT_EQ(t.current, 2u);
  EXPECT_EQ(t.getItemCount(), 4u);  // '|': nothing to expand
}

}  // namespace
