// Rectangle helpers against the text window, and the input-event record's own operations.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "ui/geometry.h"
#include "platform/inputevent.h"

namespace {

// Checks rectangle arithmetic, the default colour table and the input event record by direct
// calls, without any window. Rectangles count cells from 1 and include both corners, so a width is
// right - left + 1. The text window's size is global state that centring depends on, so that test
// sets it first and sets 80 by 24 at its end.
bool same(const Rectangle& r, u32 l, u32 t, u32 rt, u32 b) {
  return r.left == l && r.top == t && r.right == rt && r.bottom == b;
}

TEST(Rectangles, CentredInTheTextWindow) {
  consoleSetWindowSize(80, 25, false);
  Rectangle r;
  centredRect(r, 20, 5);
  EXPECT_TRUE(same(r, 31, 11, 50, 15));
  // 80 - 21 leaves 59 columns, 29 before the rectangle and 30 after it.
  centredRect(r, 21, 5);  // the odd cell goes right
  EXPECT_TRUE(same(r, 30, 11, 50, 15));
  centredRect(r, 80, 25);
  EXPECT_TRUE(same(r, 1, 1, 80, 25));
  centredRect(r, 90, 30);  // too big: it starts at the first cell
  EXPECT_TRUE(same(r, 1, 1, 90, 30));
  consoleSetWindowSize(80, 24, false);
}

TEST(Rectangles, HelpersAndTheAutoSizeForm) {
  Rectangle auto1 = kAutoSizeRect, one = {1, 1, 1, 1}, r = {3, 4, 10, 6}, out;
  EXPECT_FALSE(rectDiffers(auto1, kAutoSizeRect));
  EXPECT_TRUE(rectDiffers(one, kAutoSizeRect));
  EXPECT_TRUE(rectEquals(r, r));
  EXPECT_EQ(rectWidth(auto1), 0u);

  translateRect(out, 1, 1, r);
  EXPECT_TRUE(rectEquals(out, r));
  // Origins start at 1, so (1, 1) moves nothing and (5, 2) adds 4 columns and 1 row: left 3
  // becomes 7, top 4 becomes 5.
  translateRect(out, 5, 2, r);
  EXPECT_TRUE(same(out, 7, 5, 14, 7));
  rectFromOriginSize(out, 4, 2, 3, 1);
  EXPECT_TRUE(same(out, 4, 2, 6, 2));
  rectSetWidth(out, 10);
  rectSetHeight(out, 4);
  EXPECT_TRUE(same(out, 4, 2, 13, 5));

  EXPECT_TRUE(rectContains(r, 3, 4));
  EXPECT_TRUE(rectContains(r, 10, 6));
  EXPECT_FALSE(rectContains(r, 11, 6));
  EXPECT_FALSE(rectContains(r, 3, 3));
}

TEST(ColourTables, DefaultsKeepLinuxBackgroundsDark) {
  ColourTable t, copy;
  // A role that SetDefaultColors left out would keep all its bits set and fail the check below 16.
  memset(t, 0xFF, sizeof t);
  SetDefaultColors(t);
  for (u32 i = 0; i < COLOUR_ROLE_COUNT; i++) EXPECT_LT(t[i], 16u) << "role " << i;
  // Backgrounds are shown without brightness on Linux, so none of them may be bright.
  const u32 backgrounds[] = {0,  2,  4,  5,  8,  9,  13, 14, 15, 17, 19, 20,
                             25, 26, 27, 28, 31, 32, 37, 41, 43, 44};
  for (u32 role : backgrounds) EXPECT_LT(t[role], 8u) << "role " << role;
  CopyColors(copy, t);
  EXPECT_EQ(memcmp(copy, t, sizeof t), 0);
}

TEST(InputEventRecord, AccessorsAnswerOnlyForTheirKind) {
  InputEvent ev;
  // The garbage fill shows that reset writes the fields itself.
  memset(&ev, 0x5A, sizeof ev);
  ev.reset();
  EXPECT_EQ(ev.kind, u32(EVENT_NONE));
  EXPECT_EQ(ev.key, NO_KEY);
  EXPECT_EQ(ev.modifiers | ev.buttons | ev.x | ev.y | ev.command | ev.pushedKind, 0u);
  EXPECT_EQ(ev.doubleClick | ev.pushedBack, 0);

  ev.kind = EVENT_MOUSE;
  ev.buttons = MOUSE_LEFT;
  ev.x = 7;
  ev.y = 3;
  // The key is set although the event is a mouse event: getKey must go by kind, not by what the
  // field holds.
  ev.key = 'a';
  EXPECT_EQ(ev.getKey(), NO_KEY);
  EXPECT_EQ(ev.getMouseButtons(), u32(MOUSE_LEFT));
  u32 x, y;
  ev.getMousePosition(&x, &y);
  EXPECT_EQ(x, 7u);
  EXPECT_EQ(y, 3u);

  ev.kind = EVENT_KEY;
  EXPECT_EQ(ev.getKey(), u32('a'));
  EXPECT_EQ(ev.getCommand(), 0u);
  EXPECT_EQ(ev.getMouseButtons(), 0u);
  // For another kind the position is written as zeros, so x and y don't keep the earlier 7 and 3.
  ev.getMousePosition(&x, &y);
  EXPECT_EQ(x + y, 0u);

  ev.setCommand(CMD_CANCEL);
  EXPECT_EQ(ev.getCommand(), u32(CMD_CANCEL));
  EXPECT_EQ(ev.key, NO_KEY);
  EXPECT_EQ(ev.x + ev.buttons, 0u);
  ev.setNone();
  EXPECT_EQ(ev.getCommand(), 0u);
  EXPECT_EQ(ev.command, u32(CMD_CANCEL));  // consuming keeps the fields

  ev.reset();
  ev.pushBack();  // nothing to push back
  EXPECT_EQ(ev.pushedBack, 0);
}

}  // namespace
