// The screen-object base: placing by policy and alignment, the size rules, activation up
// the chain and the mouse hit test.
#include <gtest/gtest.h>

#include "common/fake_console.h"
#include "ui/groupe.h"

namespace {

TEST(ObjetEcran, PlacingFollowsPolicyAlignmentAndTheWindow) {
  qvtest::FakeConsole screen(132, 40);
  struct Case {
    bool fixed;
    u8 align;
    u32 x, width;
    u32 left, right;
  } cases[] = {
      {false, 0, 10, 200, 10, 132},            // cut by the window: 133 - x wide
      {true, OBJ_CENTRE_H, 5, 40, 20, 29},     // 10 wide, 15 further right
      {true, OBJ_RIGHT, 5, 40, 35, 44},        // 30 further right
      {true, 0, 5, 40, 5, 14},
      {false, 0, 140, 10, 140, 140},           // past the window: one cell, no wrap
      {false, 0, 7, 0, 7, 7},                  // a width of 0 becomes 1
  };
  for (const Case& c : cases) {
    Rectangle fixedRect = {1, 1, 10, 3};
    ObjetEcran o(c.fixed ? fixedRect : kAutoSizeRect, nullptr);
    o.setAlignment(c.align);
    o.setHorizontalPlace(c.x, c.width);
    EXPECT_EQ(o.rect.left, c.left) << c.x << " " << c.width;
    EXPECT_EQ(o.rect.right, c.right) << c.x << " " << c.width;
  }
}

TEST(ObjetEcran, SizeRules) {
  qvtest::FakeConsole screen(132, 40);
  ObjetEcran unlimited(kAutoSizeRect, nullptr);
  unlimited.setPreferredWidth(2000);
  EXPECT_EQ(unlimited.getPreferredWidth(), 1024u);
  EXPECT_EQ(unlimited.getMaxWidth(), 132u);  // unlimited reads as the window width
  ObjetEcran limited(kAutoSizeRect, nullptr);
  limited.setMaxWidth(50);
  limited.setPreferredWidth(2000);
  EXPECT_EQ(limited.getPreferredWidth(), 132u);
  ObjetEcran o(kAutoSizeRect, nullptr);
  o.setPreferredWidth(10);
  o.setMinWidth(20);
  EXPECT_EQ(o.getPreferredWidth(), 20u);
  o.setMaxWidth(SIZE_UNLIMITED);
  EXPECT_EQ(o.maxWidth, SIZE_UNLIMITED);
  o.setMaxWidth(5);
  EXPECT_EQ(o.getPreferredWidth(), 5u);
  EXPECT_EQ(o.getMinWidth(), 5u);
  // Policies: 0 fixes the size at the preferred one, 254 only the minimum, 255 the maximum.
  struct {
    u8 policy;
    u32 min, max;
  } policies[] = {{0, 30, 30}, {254, 30, 132}, {255, 1, 30}, {128, 1, 132}};
  for (auto& p : policies) {
    ObjetEcran q(kAutoSizeRect, nullptr);
    q.hPolicy = p.policy;
    q.setPreferredWidth(30);
    EXPECT_EQ(q.getMinWidth(), p.min) << int(p.policy);
    EXPECT_EQ(q.getMaxWidth(), p.max) << int(p.policy);
  }
}

TEST(ObjetEcran, ActivatingAChildActivatesTheChainAndDropsTheSibling) {
  qvtest::FakeConsole screen(80, 25);
  Groupe outer(nullptr, Rectangle{1, 1, 40, 10}, nullptr);
  Groupe* inner = new Groupe(nullptr, Rectangle{1, 1, 20, 5}, nullptr);
  ObjetEcran* a = new ObjetEcran(Rectangle{1, 1, 5, 1}, nullptr);
  ObjetEcran* b = new ObjetEcran(Rectangle{1, 2, 5, 2}, nullptr);
  inner->add(a);
  inner->add(b);
  outer.add(inner);
  b->activate(ACTIVATE_RESTORE);
  EXPECT_TRUE(outer.isActive());
  EXPECT_EQ(outer.getActiveObject(), inner);
  EXPECT_EQ(inner->getActiveObject(), b);
  EXPECT_TRUE(outer.isInActiveChain(b));
  a->activate(ACTIVATE_RESTORE);
  EXPECT_FALSE(b->isActive());
  EXPECT_EQ(inner->getActiveObject(), a);
  // Disabling drops the focus first.
  a->disable();
  EXPECT_FALSE(a->isActive());
}

TEST(ObjetEcran, MouseHit) {
  qvtest::FakeConsole screen(80, 25);
  ObjetEcran o(Rectangle{10, 5, 19, 6}, nullptr);
  InputEvent e;
  e.reset();
  e.kind = EVENT_KEY;
  e.key = 'k';
  EXPECT_FALSE(o.mouseHit(e, MOUSE_LEFT, false));
  InputEvent next = e;
  ASSERT_TRUE(screen.input.poll(next));  // the key comes back at the next poll
  EXPECT_EQ(next.getKey(), u32('k'));
  struct Case {
    u32 x, y, buttons;
    u8 doubleClick;
    bool accept, hit, consumed;
  } cases[] = {
      {12, 5, MOUSE_LEFT, 0, false, true, false},  {30, 5, MOUSE_LEFT, 0, false, false, false},
      {12, 6, MOUSE_RIGHT, 0, false, false, true}, {12, 6, 0, 1, true, true, false},
      {12, 6, 0, 1, false, false, true},
  };
  for (const Case& c : cases) {
    e.reset();
    e.kind = EVENT_MOUSE;
    e.x = c.x;
    e.y = c.y;
    e.buttons = c.buttons;
    e.doubleClick = c.doubleClick;
    EXPECT_EQ(o.mouseHit(e, MOUSE_LEFT, c.accept), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(e.kind == EVENT_NONE, c.consumed) << c.x << "," << c.y;
  }
}

}  // namespace
