// The mouse layer's button state over scripted curses reports and gpm events, seen through
// the input poll the way the toolkit sees it, and its start-up and shutdown requests.
#include <gtest/gtest.h>

#include "platform/input.h"
#include "test_keyboard_fake_input.h"

using namespace fakeinput;

namespace {

const u32 B1_RELEASED = 0x1, B1_PRESSED = 0x2, B1_CLICKED = 0x4, B1_DOUBLE = 0x8;
const u32 B2_PRESSED = 0x40, B3_CLICKED = 0x1000, B4_PRESSED = 0x10000, B5_PRESSED = 0x200000;
const u32 M_CTRL = 0x2000000, M_SHIFT = 0x4000000, M_ALT = 0x8000000;

class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install();
    mouseState.initialised = 1;
    mouseState.enabled = 1;
    consoleInputState.mouseActive = true;
  }
  void TearDown() override {
    terminalInput = defaultTerminalInput;
    memset(&mouseState, 0, sizeof mouseState);
    consoleInputState.mouseActive = false;
  }
  // One curses report announced by the curses mouse code, as curses delivers it.
  void report(u32 bstate, int x, int y) {
    reports.push_back({0, x, y, 0, bstate});
    type({0x199});
  }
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

TEST_F(MouseTest, HeldButtonRepeatsUntilReleased) {
  report(B1_PRESSED, 9, 4);
  std::vector<Seen> held = polls(3);
  EXPECT_EQ(held, std::vector<Seen>(3, mouse(MOUSE_LEFT, 10, 5)));
  report(B1_RELEASED, 9, 4);
  EXPECT_EQ(polls(3), std::vector<Seen>{});
}

TEST_F(MouseTest, ClicksReportOnceAndTheWheelIsAKey) {
  report(B3_CLICKED, 2, 3);
  EXPECT_EQ(polls(3), std::vector<Seen>{mouse(MOUSE_RIGHT, 3, 4)});
  report(B4_PRESSED, 0, 0);
  report(B5_PRESSED | M_CTRL, 0, 0);
  EXPECT_EQ(polls(3), (std::vector<Seen>{key(KC_PGUP), key(KC_PGDN, MOD_CTRL)}));
}

TEST_F(MouseTest, WideReadsHandTheWheelOverAsAFunctionKey) {
  consoleInputState.wide = true;
  mouseState.wide = 1;
  reports.push_back({0, 0, 0, 0, B4_PRESSED});
  keys.push_back({0x100, 0x199});
  EXPECT_EQ(polls(2), std::vector<Seen>{key(KC_PGUP)});
}

TEST_F(MouseTest, DoubleClickArrivesWithTheFlagAndNoButtons) {
  report(B1_CLICKED | B1_DOUBLE, 6, 1);
  EXPECT_EQ(polls(3), std::vector<Seen>{mouse(0, 7, 2, 0, 1)});
}

TEST_F(MouseTest, ReportsAreTakenInTheOrderTheyCame) {
  reports.push_back({0, 1, 1, 0, B1_CLICKED});
  reports.push_back({0, 5, 5, 0, B3_CLICKED});
  type({0x199});
  EXPECT_EQ(polls(3), (std::vector<Seen>{mouse(MOUSE_LEFT, 2, 2), mouse(MOUSE_RIGHT, 6, 6)}));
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
  EXPECT_EQ(MouseReadEvent(&m, &kr, &k, &w), 0u);
  EXPECT_FALSE(MouseReadDoubleClick(&m, &kr, &k, &w));
  EXPECT_EQ(reports.size(), 1u);
  MouseEnable();
  EXPECT_TRUE(MouseIsEnabled());
}

TEST_F(MouseTest, GpmHoldDoubleClickAndPositions) {
  mouseState.gpmConnected = 1;
  const u32 DOWN = 4, UP = 8, DOUBLE = 32;
  gpmEvents.push_back({MOUSE_LEFT, 0x04, 3, 4, DOWN});
  // The repeats of a hold carry no modifiers of their own.
  EXPECT_EQ(polls(3), (std::vector<Seen>{mouse(MOUSE_LEFT, 4, 5, MOD_CTRL),
                                         mouse(MOUSE_LEFT, 4, 5), mouse(MOUSE_LEFT, 4, 5)}));
  gpmEvents.push_back({MOUSE_LEFT, 0, 3, 4, UP});
  EXPECT_EQ(polls(2), std::vector<Seen>{});
  gpmEvents.push_back({MOUSE_LEFT, 0, 3, 4, DOWN});
  gpmEvents.push_back({MOUSE_LEFT, 0, 3, 4, UP | DOUBLE});
  std::vector<Seen> seen = polls(3);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), mouse(0, 4, 5, 0, 1));
  // A server that counts from 1 is brought to the program's 0-based positions.
  zeroBased = false;
  gpmEvents.push_back({MOUSE_RIGHT, 0, 1, 1, DOWN});
  EXPECT_EQ(polls(1), std::vector<Seen>{mouse(MOUSE_RIGHT, 1, 1)});
}

TEST_F(MouseTest, PositionIsZeroBeforeStart) {
  memset(&mouseState, 0, sizeof mouseState);
  u32 x = 9, y = 9;
  MouseGetPosition(&x, &y);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  MouseEnable();
  EXPECT_FALSE(MouseIsEnabled());
}

TEST_F(MouseTest, StartAndShutdownRequests) {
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
    calls.clear();
    MouseShutdown();
    EXPECT_EQ(calls, c.stopCalls) << c.name;
    EXPECT_FALSE(MouseIsInitialised()) << c.name;
  }
}

}  // namespace
