// Line, column and grid layouts: the distribution of space by policy weights, shortages,
// centring, grids of buttons, and random trees that must end inside their owner.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/fake_console.h"
#include "ui/groupe.h"

namespace {

ObjetEcran* box(u32 w, u32 h, u8 policy = 128, u8 margin = 0) {
  ObjetEcran* o = new ObjetEcran(kAutoSizeRect, nullptr);
  o->hPolicy = o->vPolicy = policy;
  o->setPreferredWidth(w);
  o->setPreferredHeight(h);
  o->setMargins(margin, margin, margin, margin);
  return o;
}

std::vector<u32> widths(Groupe& g) {
  std::vector<u32> v;
  for (size_t i = 0; i < g.getChildCount(); i++) v.push_back(g.getChild(i)->width());
  return v;
}

std::vector<u32> lefts(Groupe& g) {
  std::vector<u32> v;
  for (size_t i = 0; i < g.getChildCount(); i++) v.push_back(g.getChild(i)->rect.left);
  return v;
}

TEST(Layout, LineGrowsChildrenByWeight) {
  qvtest::FakeConsole screen(132, 40);
  struct Case {
    std::vector<u8> policies;
    u32 preferred, margin, space;
    std::vector<u32> expected;
  } cases[] = {
      {{128, 128, 0}, 10, 1, 40, {14, 14, 10}},
      // 64 grows every second pass, 1 every 128th: 128 passes share 65 columns 64 to 1.
      {{64, 1}, 10, 0, 85, {74, 11}},
      {{254, 255}, 10, 0, 30, {20, 10}},
      {{0, 0}, 10, 0, 30, {10, 10}},
  };
  for (const Case& c : cases) {
    Groupe g(new LineLayout(), kAutoSizeRect, nullptr);
    for (u8 p : c.policies) g.add(box(c.preferred, 1, p, u8(c.margin)));
    g.setHorizontalPlace(1, c.space);
    EXPECT_EQ(widths(g), c.expected);
  }
}

TEST(Layout, LineShrinksByWeightThenGapsThenEveryWidth) {
  qvtest::FakeConsole screen(132, 40);
  {
    // 254 never shrinks by weight, 255 does.
    Groupe g(new LineLayout(), kAutoSizeRect, nullptr);
    g.add(box(10, 1, 254));
    g.add(box(10, 1, 255));
    for (size_t i = 0; i < 2; i++) g.getChild(i)->setMinWidth(2);
    g.setHorizontalPlace(1, 15);
    EXPECT_EQ(widths(g), (std::vector<u32>{10, 5}));
  }
  {
    // Minimum widths above the space: gaps go first, then the widths, down to 1 each.
    Groupe g(new LineLayout(), kAutoSizeRect, nullptr);
    for (int i = 0; i < 3; i++) {
      ObjetEcran* o = box(6, 1, 0, 2);
      g.add(o);
    }
    g.setHorizontalPlace(1, 3);
    EXPECT_EQ(widths(g), (std::vector<u32>{1, 1, 1}));
    g.setHorizontalPlace(1, 16);
    // 22 columns asked for: the two gaps of 2 go, then the first two widths lose one.
    EXPECT_EQ(widths(g), (std::vector<u32>{5, 5, 6}));
    EXPECT_EQ(lefts(g), (std::vector<u32>{1, 6, 11}));
  }
}

TEST(Layout, CentredRunAndRightAlignedChildShiftTheLine) {
  qvtest::FakeConsole screen(132, 40);
  Groupe g(new LineLayout(), kAutoSizeRect, nullptr);
  g.add(box(4, 1, 0));
  ObjetEcran* mid = box(6, 1, 0);
  mid->setAlignment(OBJ_CENTRE_H);
  g.add(mid);
  ObjetEcran* right = box(3, 1, 0);
  right->setAlignment(OBJ_RIGHT);
  g.add(right);
  g.setHorizontalPlace(1, 30);
  // The run sits centred ((30 - 6) / 2 = 12 columns before it), the right child at the end.
  EXPECT_EQ(lefts(g), (std::vector<u32>{1, 13, 28}));
}

TEST(Layout, ButtonRowsInAGrid) {
  qvtest::FakeConsole screen(80, 25);
  {
    Groupe row(new GridLayout(0, 0, false, false, 1, 1), kAutoSizeRect, nullptr);
    row.setAlignment(OBJ_CENTRE_H);
    row.hPolicy = 128;
    for (u32 w : {4u, 8u, 6u}) row.add(box(w, 1, 0));
    EXPECT_EQ(row.getPreferredWidth(), 8u * 3 + 2);
    row.setHorizontalPlace(1, 40);
    row.setVerticalPlace(1, 1);
    // One row of equal cells, centred: 14 spare columns, 3 more per gap, 3 + 2 / 2 before.
    EXPECT_EQ(lefts(row), (std::vector<u32>{5, 17, 29}));
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(row.getChild(i)->rect.top, 1u);
  }
  {
    Groupe row(new GridLayout(0, 0, false, false, 1, 1), kAutoSizeRect, nullptr);
    row.setAlignment(OBJ_CENTRE_H);
    row.hPolicy = 128;
    row.vPolicy = 128;
    for (int i = 0; i < 3; i++) row.add(box(8, 1, 0));
    row.setHorizontalPlace(1, 20);  // two cells fit: the third wraps
    row.setVerticalPlace(1, 10);
    std::vector<u32> tops;
    for (size_t i = 0; i < 3; i++) tops.push_back(row.getChild(i)->rect.top);
    EXPECT_EQ(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]);
    // The last row holds one cell, centred on its own.
    EXPECT_EQ(row.getChild(2)->rect.left, 7u);
  }
}

TEST(Layout, FiveChildrenInTwoCentredColumns) {
  qvtest::FakeConsole screen(80, 25);
  Groupe g(new GridLayout(2, 2, false, false, 1, 0), kAutoSizeRect, nullptr);
  g.setAlignment(OBJ_CENTRE_H);
  for (int i = 0; i < 5; i++) g.add(box(5, 1, 0));
  g.setHorizontalPlace(1, 23);
  g.setVerticalPlace(1, 3);
  // Rows of two: (23 - 11) / 3 = 4 columns before, between and after; the fifth alone in the
  // middle: (23 - 5) / 2.
  EXPECT_EQ(lefts(g), (std::vector<u32>{5, 15, 5, 15, 10}));
  std::vector<u32> tops;
  for (size_t i = 0; i < 5; i++) tops.push_back(g.getChild(i)->rect.top);
  EXPECT_EQ(tops, (std::vector<u32>{1, 1, 2, 2, 3}));
}

TEST(Layout, GridOfEmptyCellsHasOneColumn) {
  qvtest::FakeConsole screen(80, 25);
  Groupe g(new GridLayout(0, 0, false, false, 0, 0), kAutoSizeRect, nullptr);
  for (int i = 0; i < 3; i++) g.add(box(0, 0, 0));
  g.setHorizontalPlace(1, 10);
  g.setVerticalPlace(1, 10);
  for (size_t i = 0; i < 3; i++) EXPECT_GE(g.getChild(i)->width(), 1u);
}

// Random trees: every policy, minimum above maximum, widths of 0. Each placing ends, and the
// children of a line or column lie inside the owner without overlapping.
TEST(Layout, RandomTreesEndInsideTheirOwner) {
  qvtest::FakeConsole screen(100, 40);
  std::mt19937 rng(12345);
  const u8 policies[] = {0, 1, 64, 128, 200, 253, 254, 255};
  for (int round = 0; round < 300; round++) {
    bool line = rng() % 2;
    Groupe g(line ? static_cast<Layout*>(new LineLayout()) : new ColumnLayout(), kAutoSizeRect,
             nullptr);
    int n = 1 + rng() % 6;
    for (int i = 0; i < n; i++) {
      ObjetEcran* o = box(rng() % 30, rng() % 12, policies[rng() % 8], u8(rng() % 3));
      if (rng() % 4 == 0) {
        o->maxWidth = rng() % 5;
        o->minWidth = 5 + rng() % 20;
        o->maxHeight = rng() % 3;
        o->minHeight = 3 + rng() % 10;
      }
      if (rng() % 5 == 0) o->setAlignment(u8((rng() % 4) << 3));
      g.add(o);
    }
    u32 space = rng() % 90;
    if (line) {
      g.setHorizontalPlace(1, space);
      g.setVerticalPlace(1, 5);
    } else {
      g.setVerticalPlace(1, space);
      g.setHorizontalPlace(1, 5);
    }
    u32 ownerSize = line ? g.width() : g.height();
    u32 end = 0;
    for (size_t i = 0; i < g.getChildCount(); i++) {
      Rectangle r = g.getChild(i)->rect;
      u32 first = line ? r.left : r.top, last = line ? r.right : r.bottom;
      ASSERT_GE(last, first) << "round " << round;
      if (ownerSize >= u32(n)) {  // room for one cell a child
        EXPECT_GT(first, end) << "round " << round << " child " << i;
        EXPECT_LE(last, ownerSize) << "round " << round << " child " << i;
      }
      end = last;
    }
  }
}

}  // namespace
