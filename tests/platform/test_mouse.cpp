// The mouse layer's button state over scripted curses reports and gpm events, seen through
// the input poll the way the toolkit sees it, and its start-up and shutdown requests.
#include <gtest/gtest.h>

#include "platform/input.h"
#include "test_keyboard_fake_input.h"

using namespace fakeinput;

namespace {

// Each button owns five bits of a curses report, in the order released, pressed, clicked, double.
// Button n starts at bit 5 * (n - 1), so a button 3 click is 4 << 10 = 0x1000 and a button 5 press
// is 2 << 20 = 0x200000. The modifier bits lie above the fifth group.
const u32 B1_RELEASED = 0x1, B1_PRESSED = 0x2, B1_CLICKED = 0x4, B1_DOUBLE = 0x8;
const u32 B2_PRESSED = 0x40, B3_CLICKED = 0x1000, B4_PRESSED = 0x10000, B5_PRESSED = 0x200000;
const u32 M_CTRL = 0x2000000, M_SHIFT = 0x4000000, M_ALT = 0x8000000;

// Fixture that sets the layer's state by hand instead of calling MouseInit, so no start-up request
// is made. Tests queue fake reports or gpm events and compare what InputEvent::poll returns.
// Curses positions are 0-based and polled ones 1-based, so a report at 9,4 is expected as 10,5.
class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install();
    mouseState.initialised = 1;
    mouseState.enabled = 1;
    consoleInputState.mouseActive = true;
  }
  void TearDown() override {
    // The input hooks and the mouse state are global to the process, so whatever is left set here
    // would reach the tests that run next.
    terminalInput = defaultTerminalInput;
    memset(&mouseState, 0, sizeof mouseState);
    consoleInputState.mouseActive = false;
  }
  // One curses report announced by the curses mouse code, as curses delivers it.
  void report(u32 bstate, int x, int y) {
    // The report must be queued as well as the key: 0x199 only says that a mouse report is
    // waiting, and its content is fetched separately.
    reports.push_back({0, x, y, 0, bstate});
    type({0x199});
  }
  // Polls that find nothing add no entry, so the result may be shorter than n. Asking for more
  // polls than events expected also shows that nothing further arrives.
  std::vector<Seen> polls(int n) {
    std::vector<Seen> out;
    for (int i = 0; i < n; i++) {
      InputEvent ev;
      ev.reset();
      if (ev.poll())
        out.push_back({ev.kind, ev.key, ev.modifiers, ev.buttons, ev.x, ev.y, ev.doubleClick});
    }
    return out;
  }
};

// One press report answers all three polls, because a held button is repeated on every poll until
// its release is read. The release ends the repeats and yields no event of its own.
TEST_F(MouseTest, HeldButtonRepeatsUntilReleased) {
  report(B1_PRESSED, 9, 4);
  std::vector<Seen> held = polls(3);
  EXPECT_EQ(held, std::vector<Seen>(3, mouse(MOUSE_LEFT, 10, 5)));
  report(B1_RELEASED, 9, 4);
  EXPECT_EQ(polls(3), std::vector<Seen>{});
}

// A clicked bit already includes the release, so three polls give one event and no repeats. Wheel
// presses on buttons 4 and 5 lose their position and become page keys, keeping the modifier of the
// report.
TEST_F(MouseTest, ClicksReportOnceAndTheWheelIsAKey) {
  report(B3_CLICKED, 2, 3);
  EXPECT_EQ(polls(3), std::vector<Seen>{mouse(MOUSE_RIGHT, 3, 4)});
  report(B4_PRESSED, 0, 0);
  report(B5_PRESSED | M_CTRL, 0, 0);
  EXPECT_EQ(polls(3), (std::vector<Seen>{key(KC_PGUP), key(KC_PGDN, MOD_CTRL)}));
}

TEST_F(MouseTest, WideReadsHandTheWheelOverAsAFunctionKey) {
  // In wide mode the key is queued as a pair, 0x100 (the curses mark for a function key) with the
  // code 0x199, so report() is not used here. Both the console and the mouse flag have to be set.
  consoleInputState.wide = true;
  mouseState.wide = 1;
  reports.push_back({0, 0, 0, 0, B4_PRESSED});
  keys.push_back({0x100, 0x199});
  EXPECT_EQ(polls(2), std::vector<Seen>{key(KC_PGUP)});
}

TEST_F(MouseTest, DoubleClickArrivesWithTheFlagAndNoButtons) {
  // One report carrying both bits gives a single event: the clicked bit adds no separate click,
  // and the double click has its flag set with buttons 0.
  report(B1_CLICKED | B1_DOUBLE, 6, 1);
  EXPECT_EQ(polls(3), std::vector<Seen>{mouse(0, 7, 2, 0, 1)});
}

TEST_F(MouseTest, ReportsAreTakenInTheOrderTheyCame) {
  reports.push_back({0, 1, 1, 0, B1_CLICKED});
  reports.push_back({0, 5, 5, 0, B3_CLICKED});
  // A single mouse code announces both waiting reports, so the layer has to go on to the second
  // without another key.
  type({0x199});
  EXPECT_EQ(polls(3), (std::vector<Seen>{mouse(MOUSE_LEFT, 2, 2), mouse(MOUSE_RIGHT, 6, 6)}));
}

// The SGR form is "button;column;row" ended by M for a press or m for a release; the older form is
// three bytes, each 32 above its value. Both count cells from 1, so SGR column 30 becomes x 29 and
// a position of 0 is refused.
TEST(MouseReports, TerminalBytesBecomeReports) {
  const u32 B1_RELEASED_ = 0x1, B2_RELEASED = 0x20, B3_RELEASED = 0x400, B3_PRESSED = 0x800;
  struct Case {
    bool sgr;
    std::string bytes;
    bool valid;
    u32 bstate;
    int x, y;
  };
  // Worked button codes: 81 is 64 (wheel) + 16 (control) + 1 (second direction), giving button 5
  // with control; 28 is 4 + 8 + 16, shift, alt and control on button 1; 32 is bare motion and sets
  // no bit. In "#*%" the first byte is 35 - 32 = 3, a release that names no button, so all three
  // released bits are set.
  const std::vector<Case> cases = {
      {true, "0;30;9M", true, B1_PRESSED, 29, 8},
      {true, "0;30;9m", true, B1_RELEASED_, 29, 8},
      {true, "2;1;1M", true, B3_PRESSED, 0, 0},
      {true, "2;1;1m", true, B3_RELEASED, 0, 0},
      {true, "64;5;5M", true, B4_PRESSED, 4, 4},
      {true, "81;5;5M", true, B5_PRESSED | M_CTRL, 4, 4},
      {true, "32;10;7M", true, 0, 9, 6},
      {true, "28;3;3M", true, B1_PRESSED | M_SHIFT | M_ALT | M_CTRL, 2, 2},
      {true, "0;300;200M", true, B1_PRESSED, 299, 199},
      {true, "0;30M", false, 0, 0, 0},
      {true, "0;1;1;1M", false, 0, 0, 0},
      {true, "a;1;1M", false, 0, 0, 0},
      {true, "0;;1M", false, 0, 0, 0},
      {true, "0;0;5M", false, 0, 0, 0},
      {true, "0;123456;1M", false, 0, 0, 0},
      {true, "0;1;1", false, 0, 0, 0},
      {false, " !!", true, B1_PRESSED, 0, 0},
      {false, "#*%", true, B1_RELEASED_ | B2_RELEASED | B3_RELEASED, 9, 4},
      {false, "\x60!!", true, B4_PRESSED, 0, 0},
      {false, "@+,", true, 0, 10, 11},
      {false, " !", false, 0, 0, 0},
      {false, "\x1f!!", false, 0, 0, 0},
      {false, "  !", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Prefilled with sevens, so a field that a successful decode fails to write differs from the
    // expected value.
    T_CursesMouseEvent ev = {7, 7, 7, 7, 7};
    bool valid = decodeMouseReport(c.sgr, reinterpret_cast<const u8*>(c.bytes.data()),
                                   u32(c.bytes.size()), &ev);
    EXPECT_EQ(valid, c.valid) << c.bytes;
    if (!valid || !c.valid) continue;
    EXPECT_EQ(ev.bstate, c.bstate) << c.bytes;
    EXPECT_EQ(ev.x, c.x) << c.bytes;
    EXPECT_EQ(ev.y, c.y) << c.bytes;
  }
}

// Stands in for the millisecond clock, so the gap between two clicks is exact and needs no
// sleeping.
u64 fakeNow = 0;
u64 fakeClock() { return fakeNow; }

// Curses hands over each press and release; the layer itself decides what is a double
// click, over the reports in the order they came, also when several wait together.
TEST_F(MouseTest, DoubleClicksNeedOneCellAndTwoPressesCloseInTime) {
  struct Report {
    u32 bstate;
    int x, y;
    u64 at;  // arrival time; reports of one time are read in one go (a click's press and
             // release come together, so no hold is repeated)
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<Seen> seen;
  };
  const u32 P = B1_PRESSED, R = B1_RELEASED;
  // A double click shows the second press as an ordinary one first, then an extra event with no
  // buttons and the flag set. The limit is inclusive: a press exactly DOUBLE_CLICK_MS after the
  // first still counts, one millisecond more does not.
  const std::vector<Case> cases = {
      {"two clicks on two rows, read together",
       {{P, 29, 8, 0}, {R, 29, 8, 0}, {P, 29, 11, 0}, {R, 29, 11, 0}},
       {mouse(MOUSE_LEFT, 30, 9), mouse(MOUSE_LEFT, 30, 12)}},
      {"two clicks on one cell, read together",
       {{P, 4, 4, 0}, {R, 4, 4, 0}, {P, 4, 4, 0}, {R, 4, 4, 0}},
       {mouse(MOUSE_LEFT, 5, 5), mouse(MOUSE_LEFT, 5, 5), mouse(0, 5, 5, 0, 1)}},
      {"two clicks on one cell, the second soon after",
       {{P, 4, 4, 1000}, {R, 4, 4, 1000}, {P, 4, 4, 1000 + DOUBLE_CLICK_MS}, {R, 4, 4, 1000 + DOUBLE_CLICK_MS}},
       {mouse(MOUSE_LEFT, 5, 5), mouse(MOUSE_LEFT, 5, 5), mouse(0, 5, 5, 0, 1)}},
      {"two clicks on one cell, the second too late",
       {{P, 4, 4, 1000}, {R, 4, 4, 1000}, {P, 4, 4, 1001 + DOUBLE_CLICK_MS}, {R, 4, 4, 1001 + DOUBLE_CLICK_MS}},
       {mouse(MOUSE_LEFT, 5, 5), mouse(MOUSE_LEFT, 5, 5)}},
      {"a press dragged away before its release is no click",
       {{P, 4, 4, 0}, {R, 9, 4, 0}, {P, 4, 4, 0}, {R, 4, 4, 0}},
       {mouse(MOUSE_LEFT, 5, 5), mouse(MOUSE_LEFT, 5, 5)}},
      {"a right click between forgets the left click",
       {{P, 4, 4, 0}, {R, 4, 4, 0}, {B3_CLICKED, 4, 4, 0}, {P, 4, 4, 0}, {R, 4, 4, 0}},
       {mouse(MOUSE_LEFT, 5, 5), mouse(MOUSE_RIGHT, 5, 5), mouse(MOUSE_LEFT, 5, 5)}},
  };
  for (const Case& c : cases) {
    // Every case starts from cleared state; otherwise the last click of one case could pair with
    // the first press of the next on the same cell.
    install();
    memset(&mouseState, 0, sizeof mouseState);
    mouseState.initialised = 1;
    mouseState.enabled = 1;
    consoleInputState.mouseActive = true;
    mouseClock = fakeClock;
    std::vector<Seen> seen;
    // The inner loop advances i over all reports of one arrival time, at least one per round, and
    // they share one mouse code. Polling then drains them before the clock moves on.
    for (size_t i = 0; i < c.reports.size();) {
      fakeNow = c.reports[i].at;
      for (; i < c.reports.size() && c.reports[i].at == fakeNow; i++)
        reports.push_back({0, c.reports[i].x, c.reports[i].y, 0, c.reports[i].bstate});
      type({0x199});
      for (const Seen& s : polls(8)) seen.push_back(s);
    }
    mouseClock = defaultMouseClock;
    EXPECT_EQ(seen, c.seen) << c.name;
  }
}

TEST_F(MouseTest, ModifiersComeFromTheReport) {
  report(B2_PRESSED | M_SHIFT | M_ALT, 0, 0);
  std::vector<Seen> seen = polls(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], mouse(MOUSE_MIDDLE, 1, 1, MOD_SHIFT | MOD_ALT));
}

TEST_F(MouseTest, KeyReadWhileLookingForTheMouseIsKept) {
  report(B1_PRESSED, 0, 0);
  polls(1);
  type({'k'});
  // The double-click question read the key: it is delivered, not lost, and the held
  // button goes on being reported after it.
  EXPECT_EQ(polls(2), (std::vector<Seen>{key('k'), mouse(MOUSE_LEFT, 1, 1)}));
}

TEST_F(MouseTest, DisabledReadingLeavesReportsWaiting) {
  MouseDisable();
  EXPECT_FALSE(MouseIsEnabled());
  reports.push_back({0, 0, 0, 0, B1_PRESSED});
  u32 m, kr, k, w;
  // Neither reader may take the report while reading is disabled; the queue size checked below
  // shows that it is still there.
  EXPECT_EQ(MouseReadEvent(&m, &kr, &k, &w), 0u);
  EXPECT_FALSE(MouseReadDoubleClick(&m, &kr, &k, &w));
  EXPECT_EQ(reports.size(), 1u);
  MouseEnable();
  EXPECT_TRUE(MouseIsEnabled());
}

TEST_F(MouseTest, GpmHoldDoubleClickAndPositions) {
  mouseState.gpmConnected = 1;
  // The event type bits of gpm. A release can carry the double bit too, as in UP | DOUBLE below.
  const u32 DOWN = 4, UP = 8, DOUBLE = 32;
  gpmEvents.push_back({MOUSE_LEFT, 0x04, 3, 4, DOWN});
  // The repeats of a hold carry no modifiers of their own.
  EXPECT_EQ(polls(3), (std::vector<Seen>{mouse(MOUSE_LEFT, 4, 5, MOD_CTRL),
                                         mouse(MOUSE_LEFT, 4, 5), mouse(MOUSE_LEFT, 4, 5)}));
  gpmEvents.push_back({MOUSE_LEFT, 0, 3, 4, UP});
  EXPECT_EQ(polls(2), std::vector<Seen>{});
  gpmEvents.push_back({MOUSE_LEFT, 0, 3, 4, DOWN});
  gpmEvents.push_back({MOUSE_LEFT, 0, 3, 4, UP | DOUBLE});
  // Only the last event is compared, since the press may be reported before the double click is
  // recognised.
  std::vector<Seen> seen = polls(3);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), mouse(0, 4, 5, 0, 1));
  // A server that counts from 1 is brought to the program's 0-based positions.
  zeroBased = false;
  gpmEvents.push_back({MOUSE_RIGHT, 0, 1, 1, DOWN});
  EXPECT_EQ(polls(1), std::vector<Seen>{mouse(MOUSE_RIGHT, 1, 1)});
}

TEST_F(MouseTest, PositionIsZeroBeforeStart) {
  // With the state cleared the layer counts as not started: the position reads 0,0 over the nines,
  // and MouseEnable has no effect.
  memset(&mouseState, 0, sizeof mouseState);
  u32 x = 9, y = 9;
  MouseGetPosition(&x, &y);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  MouseEnable();
  EXPECT_FALSE(MouseIsEnabled());
}

TEST_F(MouseTest, StartAndShutdownRequests) {
  // gpmAnswer is what the fake gpm open returns: 5 a usable connection, -2 a terminal emulator, -1
  // a failure. granted is the mask that the fake curses admits to, whatever was asked for.
  struct InitCase {
    const char* name;
    bool tryGpm;
    int gpmAnswer;
    u32 granted;
    bool modeString;
    bool available;
    std::vector<std::string> startCalls;
    std::vector<std::string> stopCalls;
  };
  // A terminfo string with one parameter: 1 makes it end in h and switches tracking on, any other
  // value ends it in l and switches it off. It is expected only when the terminal has no mode
  // string of its own.
  const std::string track = "send \x1b[?1002%?%p1%{1}%=%th%el%;";
  const std::vector<InitCase> cases = {
      {"gpm console", true, 5, 0, true, true, {"gpm open"}, {"gpm close"}},
      {"terminal emulator without a mouse-mode string", true, -2, 0x1E739CEF, false, true,
       {"gpm open", "gpm close", "mask 510893295", track + " 1"},
       {track + " 0", "mask 0"}},
      {"terminal emulator with its own string", true, -2, 0x1E739CEF, true, true,
       {"gpm open", "gpm close", "mask 510893295"}, {"mask 0"}},
      {"curses only", false, -1, 0x1E739CEF, false, true, {"mask 510893295"}, {"mask 0"}},
      {"short mask means no mouse", false, -1, 0x1C07, true, false,
       {"mask 510893295", "mask 0"}, {}},
  };
  for (const InitCase& c : cases) {
    install();
    gpmAnswer = c.gpmAnswer;
    maskGranted = c.granted;
    modeString = c.modeString;
    EXPECT_EQ(MouseInit(c.tryGpm, false), c.available) << c.name;
    EXPECT_EQ(calls, c.startCalls) << c.name;
    // Cleared so that the shutdown requests are compared alone; where the start failed, shutdown
    // must request nothing.
    calls.clear();
    MouseShutdown();
    EXPECT_EQ(calls, c.stopCalls) << c.name;
    EXPECT_FALSE(MouseIsInitialised()) << c.name;
  }
}

}  // namespace
