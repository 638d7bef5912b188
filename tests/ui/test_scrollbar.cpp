// Scroll bars: the thumb arithmetic, drawing, keys and held mouse presses; scroll objects:
// the bars they show, the text helpers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/scrollbar.h"

namespace {

VertScrollBar* vbar(u32 length, u64 total) {
  Rectangle r = {5, 2, 5, 1 + length};
  VertScrollBar* b = new VertScrollBar(nullptr, total, 0, false, r, nullptr);
  return b;
}

TEST(ScrollBar, ThumbOffsets) {
  qvtest::FakeConsole screen(20, 30);
  VertScrollBar* b = vbar(10, 101);
  struct {
    // The values agree with position * 7 / 100 rounded to nearest: 50 gives 3.5 and so 4, while 14
    // (0.98) and 15 (1.05) both give 1.
    u64 position;
    u32 offset;
  } cases[] = {{0, 0}, {50, 4}, {100, 7}, {14, 1}, {15, 1}};
  for (auto& c : cases) EXPECT_EQ(b->thumbOffset(c.position), c.offset) << c.position;
  delete b;
}

TEST(ScrollBar, ThumbArithmeticHoldsOverLengthsAndTotals) {
  qvtest::FakeConsole screen(20, 1030);
  // A fixed seed makes a failing total or probe come back on the next run.
  std::mt19937_64 rng(99);
  std::vector<u64> totals = {2, 3, 4, 7, 100, 1000, 65537, kScrollTotalCap};
  for (int i = 0; i < 20; i++) totals.push_back(2 + rng() % kScrollTotalCap);
  // Length 4 is the shortest bar whose thumb can move: two track cells, offsets 0 and 1.
  for (u32 L : {4u, 5u, 10u, 57u, 1024u}) {
    for (u64 N : totals) {
      VertScrollBar* b = vbar(L, N);
      ASSERT_EQ(b->total, N);
      EXPECT_EQ(b->thumbOffset(N - 1), L - 3) << L << " " << N;
      EXPECT_EQ(b->thumbOffset(0), 0u);
      std::vector<u64> probes = {0, 1, N / 3, N / 2, N - 2, N - 1};
      for (int k = 0; k < 8; k++) probes.push_back(rng() % N);
      u32 last = 0;
      // The monotonic check compares each offset with the one before, so the probes must be in
      // ascending order.
      std::sort(probes.begin(), probes.end());
      for (u64 p : probes) {
        u32 t = b->thumbOffset(p);
        EXPECT_GE(t, last) << "monotonic " << L << " " << N << " " << p;
        last = t;
        u64 first = b->firstPositionForOffset(t), lastP = b->lastPositionForOffset(t);
        EXPECT_LE(first, p);
        EXPECT_GE(lastP, p);
        EXPECT_EQ(b->thumbOffset(first), t);
        EXPECT_EQ(b->thumbOffset(lastP), t);
        // The positions bracket the thumb cell: one step further leaves it.
        if (first > 0) {
          EXPECT_LT(b->thumbOffset(first - 1), t);
        }
        // The last position has no successor to test, just as position 0 above has no predecessor
        // and would wrap as unsigned.
        if (lastP < N - 1) {
          EXPECT_GT(b->thumbOffset(lastP + 1), t);
        }
        // With fewer positions than track cells some offsets are unreachable, but t came from a
        // real position, so the round trip must hold.
        EXPECT_EQ(b->thumbOffset(b->positionForOffset(t)), t) << L << " " << N << " " << t;
      }
      delete b;
    }
  }
}

TEST(ScrollBar, TotalsAreCappedAndPositionsClamped) {
  qvtest::FakeConsole screen(20, 30);
  VertScrollBar* b = vbar(10, 50);
  b->setPosition(49, false);
  b->setTotal(~0ull);
  EXPECT_EQ(b->total, kScrollTotalCap);
  b->setPosition(~0ull, false);
  EXPECT_EQ(b->position, kScrollTotalCap - 1);
  // A total of 1 leaves 0 as the sole valid position, so shrinking must pull the position back as
  // well.
  b->setTotal(1);
  EXPECT_EQ(b->position, 0u);
  delete b;
}

TEST(ScrollBar, ShortBarsDraw) {
  qvtest::FakeConsole screen(20, 30);
  // Two cells leave room for the arrows alone; the thumb appears from three cells on.
  struct {
    u32 length;
    const char* cells;
  } cases[] = {{1, " "}, {2, "^v"}, {3, "^#v"}, {5, "^#  v"}};
  for (auto& c : cases) {
    VertScrollBar* b = vbar(c.length, 40);
    b->display();
    std::string drawn;
    for (u32 i = 0; i < c.length; i++) drawn += screen.text(5, 2 + i, 1);
    EXPECT_EQ(drawn, c.cells);
    delete b;
  }
}

TEST(ScrollBar, KeysStepAndPage) {
  qvtest::FakeConsole screen(20, 30);
  VertScrollBar* b = vbar(10, 101);
  b->activate(ACTIVATE_RESTORE);
  // A page is 10 positions here, the length of the bar. The second PgUp starts at 0 and must stay
  // there instead of wrapping, yet the key is still consumed.
  struct {
    u32 key;
    u64 position;
  } steps[] = {{KC_DOWN, 1}, {KC_PGDN, 11}, {KC_UP, 10}, {KC_PGUP, 0}, {KC_PGUP, 0},
               {KC_PGDN, 10}, {KC_PGDN, 20}};
  for (auto& s : steps) {
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = s.key;
    b->handleEvent(e);
    EXPECT_EQ(e.kind, u32(EVENT_NONE));
    EXPECT_EQ(b->position, s.position);
  }
  delete b;
}

TEST(ScrollBar, AThumbMoveWritesAtMostFourCells) {
  qvtest::FakeConsole screen(20, 30);
  VertScrollBar* b = vbar(12, 1000);
  b->display();
  for (u64 p : {1ull, 500ull, 999ull, 0ull}) {
    screen.clearLog();
    b->setPosition(p, false);
    EXPECT_LE(screen.log.size(), 4u) << p;
    EXPECT_EQ(screen.text(5, 3 + b->thumbOffset(p), 1), "#");
  }
  delete b;
}

TEST(ScrollBar, AHeldTrackPressPagesToThePointerThenDrags) {
  qvtest::FakeConsole screen(20, 30);
  VertScrollBar* b = vbar(12, 100);  // track cells on lines 3 to 12, pages of 12
  b->activate(ACTIVATE_RESTORE);
  b->display();
  InputEvent e;
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.x = 5;
  e.y = 10;  // track cell 7
  screen.input.mouse(5, 10);
  screen.input.hold(12);
  b->handleEvent(e);
  // Paged on to the pointer and no further.
  EXPECT_EQ(b->thumbOffset(b->position), 7u);
  u64 reached = b->position;
  // Pages of 12 pass 60, which still gives offset 5, and 72 is the first to give 7 (72 * 9 / 99 is
  // about 6.5).
  EXPECT_GT(reached, 12u * 5);
  // Still held, the pointer moves up: the thumb follows it.
  screen.input.mouse(5, 10);
  screen.input.mouse(5, 6);
  screen.input.release();
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.x = 5;
  e.y = 10;
  b->handleEvent(e);
  EXPECT_EQ(b->thumbOffset(b->position), 3u);
  // A held arrow steps once a poll, with the repeat pause between.
  screen.input.pauses.clear();
  u64 before = b->position;
  screen.input.mouse(5, 13);
  screen.input.hold(3);
  screen.input.release();
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.x = 5;
  e.y = 13;
  b->handleEvent(e);
  // Five steps: the press passed in, the scripted mouse event and three held polls.
  EXPECT_EQ(b->position, before + 5);
  EXPECT_EQ(std::count(screen.input.pauses.begin(), screen.input.pauses.end(), kRepeatPauseMs), 5);
  delete b;
}

class Lines : public ScrollObject {
 public:
  explicit Lines(Rectangle r) : ScrollObject(r, nullptr) {}
  u32 getBackgroundColour() override { return 3; }
  void redisplay() override {
    ScrollObject::redisplay();
    Rectangle r = getScreenRect();
    for (u32 i = 0; i < viewHeight(); i++) {
      u64 line = verticalBar.position + i;
      // Blanking the row first removes longer old text and leaves rows past the end empty. The
      // cursor must be set afterwards, since drawTextLine() prints from it.
      tkFillSpaces(r.left, r.top + i, viewWidth(), 7, 0);
      tkGoto(r.left, r.top + i);
      if (line < text.size()) drawTextLine(text[line].c_str(), 0);
    }
  }
  std::vector<std::string> text;
};

TEST(ScrollObject, BarsAppearWhenNeeded) {
  qvtest::FakeConsole screen(40, 20);
  struct Case {
    u64 lines, columns;
    bool vertical, horizontal;
    u32 viewW, viewH;
  } cases[] = {
      {5, 10, false, false, 10, 5},
      {6, 9, true, false, 9, 5},    // one line more: the bar takes the last column
      {6, 10, true, true, 9, 4},    // ...where the tenth column no longer fits
      {4, 11, false, true, 10, 4},  // wider: the horizontal bar takes a line...
      {5, 11, true, true, 9, 4},    // ...which can make the vertical bar needed too
      {5, 10, false, false, 10, 5},
  };
  // The view is 10 columns by 5 lines. It is reused for all cases, so the last one also checks
  // that both bars go away again.
  Lines view(Rectangle{2, 2, 11, 6});
  for (const Case& c : cases) {
    view.relayout(c.lines, c.columns, false);
    EXPECT_EQ(view.isVerticalBarShown(), c.vertical) << c.lines << "x" << c.columns;
    EXPECT_EQ(view.isHorizontalBarShown(), c.horizontal) << c.lines << "x" << c.columns;
    EXPECT_EQ(view.viewWidth(), c.viewW);
    EXPECT_EQ(view.viewHeight(), c.viewH);
  }
  view.relayout(6, 9, false);
  // Six lines in a view of five leave two scroll positions, 0 and 1.
  EXPECT_EQ(view.verticalBar.total, 2u);
}

TEST(ScrollObject, RelayoutReportsWhatChanged) {
  qvtest::FakeConsole screen(40, 20);
  Lines view(Rectangle{2, 2, 11, 6});
  view.relayout(30, 5, true);
  view.display();
  view.setVerticalPosition(20, true);
  EXPECT_EQ(view.relayout(30, 5, true), 0u);
  // Ten lines in a view of five allow positions 0 to 5, so 20 falls back to 5.
  EXPECT_EQ(view.relayout(10, 5, true), 2u);  // the position is clamped
  EXPECT_EQ(view.verticalBar.position, 5u);
  EXPECT_EQ(view.relayout(3, 5, true), 1u);  // the bar goes
}

TEST(ScrollObject, TextLinesFollowTheHorizontalOffset) {
  qvtest::FakeConsole screen(40, 20);
  Lines view(Rectangle{2, 2, 5, 6});
  view.relayout(1, 12, false);
  view.setHorizontalBarPolicy(BAR_NEVER);
  view.setVerticalBarPolicy(BAR_NEVER);
  view.setHorizontalPosition(3, false);
  ASSERT_EQ(view.viewWidth(), 4u);
  // The result is the view column reached, at most the width of 4. With offset 3, x = 2 starts at
  // character 5, "f".
  struct {
    u32 x;
    const char* printed;
    u32 result;
  } cases[] = {{0, "defg", 4}, {2, "fg", 4}, {4, "", 4}};
  for (auto& c : cases) {
    // Clear the screen so that text from the previous case cannot satisfy this one.
    screen.fill(' ', 7, 0);
    screen.gotoXY(2 + c.x, 2);
    EXPECT_EQ(view.drawTextLine("abcdefgh", c.x), c.result);
    EXPECT_EQ(screen.text(2 + c.x, 2, u32(strlen(c.printed))), c.printed);
  }
  EXPECT_EQ(view.drawTextLine(nullptr, 1), 1u);
  // A control byte is two columns: only its part right of the offset is shown.
  screen.fill(' ', 7, 0);
  screen.gotoXY(2, 2);
  view.setHorizontalPosition(2, false);
  // The control byte takes the columns of "^A", so offset 2 skips "a" and "^" and the line starts
  // at "A".
  EXPECT_EQ(view.drawTextLine("a\x01xyz", 0), 4u);
  EXPECT_EQ(screen.text(2, 2, 4), "Axyz");
  view.setHorizontalPosition(3, false);
  EXPECT_EQ(view.charIndexAtColumn("abcdefgh", true, 1), 0u);   // left of the object
  EXPECT_EQ(view.charIndexAtColumn("abcdefgh", true, 3), 4u);   // column 1 + offset 3
  EXPECT_EQ(view.charIndexAtColumn("abcdefgh", true, 6), 8u);   // the view's right end
  EXPECT_EQ(view.charIndexAtColumn("ab\ncd", true, 5), 2u);
  EXPECT_EQ(view.charIndexAtColumn(nullptr, true, 3), 0u);
}

TEST(ScrollObject, HomeAndEndPageTheHorizontalView) {
  qvtest::FakeConsole screen(40, 20);
  Lines view(Rectangle{2, 2, 11, 6});
  view.relayout(3, 50, false);
  view.activate(ACTIVATE_RESTORE);
  InputEvent e;
  e.reset();
  e.kind = EVENT_KEY;
  e.key = KC_END;
  view.handleEvent(e);
  // End moves one view width of 10 columns, not to the end of the 50.
  EXPECT_EQ(view.horizontalBar.position, 10u);
  e.reset();
  e.kind = EVENT_KEY;
  e.key = KC_HOME;
  view.handleEvent(e);
  EXPECT_EQ(view.horizontalBar.position, 0u);
}

}  // namespace
