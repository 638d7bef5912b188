// The parts of the screen driver that need no terminal: the window-size rule, printable
// forms of bytes and the region-move bounds. What reaches the screen is tested under tmux
// (tests/ui/console_*.test.sh).
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace {

struct SizeCase {
  u32 columns, lines;
  bool forced;
  u32 wantColumns, wantLines;
};

TEST(ConsoleWindowSize, BoundsDependOnForced) {
  const SizeCase cases[] = {
      {300, 5, false, 223, 24}, {300, 5, true, 223, 10}, {50, 30, false, 80, 30},
      {50, 30, true, 50, 30},   {5, 2000, true, 10, 223}, {132, 43, false, 132, 43},
  };
  for (const SizeCase& c : cases) {
    EXPECT_TRUE(consoleSetWindowSize(c.columns, c.lines, c.forced));
    EXPECT_EQ(textWindowRight, c.wantColumns) << c.columns << "x" << c.lines;
    EXPECT_EQ(textWindowBottom, c.wantLines) << c.columns << "x" << c.lines;
    EXPECT_EQ(textWindowLeft, 1u);
    EXPECT_EQ(textWindowTop, 1u);
    EXPECT_EQ(consoleGeometry.screenColumns, c.wantColumns);
  }
  consoleSetWindowSize(80, 24, false);
}

std::string copied(const char* text, u64 max) {
  char out[64];
  memset(out, 'Q', sizeof out);
  copyLine(text, max, true, out);
  return out;
}

TEST(ConsolePrintableForms, ControlBytesShowInCaretForm) {
  consoleSetWideMode(false);
  EXPECT_EQ(charDisplayWidth('a'), 1u);
  EXPECT_EQ(charDisplayWidth(1), 2u);
  EXPECT_EQ(charDisplayWidth(27), 2u);
  EXPECT_EQ(displayLength("a\x01" "b"), 4u);
  EXPECT_EQ(displayLength(nullptr), 0u);
  EXPECT_EQ(displayLengthCapped("\x01\x01\x01", 2), 4u);
  EXPECT_EQ(displayLengthCapped("ab", 10), 2u);

  EXPECT_EQ(copied("a\x01" "b", 10), "a^Ab");
  EXPECT_EQ(copied("\x1b[31m", 10), "^[[31m");
  EXPECT_EQ(copied("ab\x01", 3), "ab^");       // a form that does not fit is cut
  EXPECT_EQ(copied("one\ntwo", 10), "one");    // a line feed ends the copy
  EXPECT_EQ(copied(nullptr, 10), "");
  char out[4] = {'x', 'y', 'z', 0};
  copyLine("ab", 10, false, out);
  EXPECT_STREQ(out, "abz");  // without terminate nothing follows the copy
}

// Every byte's width is the length of the form it is shown in, in the mode in force: the
// widths follow a switch of mode, back and forth.
TEST(ConsolePrintableForms, WidthOfEveryByteIsItsFormInTheModeInForce) {
  for (bool wide : {false, true, false, true}) {
    consoleSetWideMode(wide);
    for (u32 b = 1; b < 256; b++) {
      if (b == '\n') continue;
      char one[2] = {char(b), 0};
      u64 form = copied(one, 16).size();
      EXPECT_EQ(charDisplayWidth(b), form ? form : 1) << "byte " << b << (wide ? " wide" : " narrow");
    }
  }
  consoleSetWideMode(false);
  EXPECT_EQ(charDisplayWidth(0x101), charDisplayWidth(1));  // the low byte counts
}

TEST(ConsoleRegions, CellSizeAndMovesThatLeaveTheWindow) {
  consoleSetWideMode(false);
  // A 10 x 3 rectangle in narrow cells.
  EXPECT_EQ(10u * 3u * screenCellSize(), 120u);
  consoleSetWideMode(true);
  EXPECT_GT(screenCellSize(), 4u);
  consoleSetWideMode(false);

  consoleSetWindowSize(80, 24, false);
  struct MoveCase {
    u32 x1, y1, x2, y2;
    i32 dx, dy;
    bool allowed;
  };
  const MoveCase cases[] = {
      {1, 2, 10, 3, 0, -5, false},  {1, 2, 10, 3, 0, -1, true},  {5, 1, 10, 1, -5, 0, false},
      {5, 1, 10, 1, -4, 0, true},   {70, 1, 80, 1, 1, 0, false}, {70, 1, 79, 1, 1, 0, true},
      {1, 20, 5, 23, 0, 2, false},  {1, 20, 5, 23, 0, 1, true},
  };
  for (const MoveCase& c : cases)
    EXPECT_EQ(consoleMoveRegion(c.x1, c.y1, c.x2, c.y2, c.dx, c.dy), c.allowed)
        << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2 << " by " << c.dx << "," << c.dy;
}

}  // namespace
