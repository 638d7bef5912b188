// The Win32 console input on a canned input queue: key records become the toolkit's key
// codes and modifiers, mouse records become mouse events (the wheel as Page Up and Page
// Down), and a poll delivers a pushed-back event and a pending resize first.
#include <gtest/gtest.h>

#include <vector>

#include "canned_win32.h"
#include "foundation/memory.h"
#include "platform/input.h"
#include "platform/win32/console_input.h"
#include "platform/win32/console_output.h"

using namespace win32;

namespace {

// Checks the translation of console records and the polling around it by driving the input code
// against a queue held in memory. A test fills queue() with hand-made records, and pollEvent()
// takes them through the canned peek and read, while the key tests pass a record straight to
// translateKey(). Console modes that the code sets are logged in modes(). The Mouse fixture builds
// on ConsoleInput and switches the mouse on, so its tests start with mouse input already enabled.
std::vector<W32InputRecord>& queue() {
  static std::vector<W32InputRecord> q;
  return q;
}

W32InputRecord keyRecord(bool down, char c, u16 virtualKey, u32 state) {
  W32InputRecord r;
  memset(&r, 0, sizeof r);
  r.EventType = W32_KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.uChar.AsciiChar = c;
  r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

W32InputRecord mouseRecord(i16 x, i16 y, u32 buttons, u32 flags, u32 state = 0) {
  W32InputRecord r;
  memset(&r, 0, sizeof r);
  r.EventType = W32_MOUSE_EVENT;
  r.Event.MouseEvent.dwMousePosition = W32Coord{x, y};
  r.Event.MouseEvent.dwButtonState = buttons;
  r.Event.MouseEvent.dwEventFlags = flags;
  r.Event.MouseEvent.dwControlKeyState = state;
  return r;
}

// canned is a member, so the table in place is saved before SetUp() replaces entries and given
// back after TearDown() has run.
class ConsoleInput : public ::testing::Test {
 protected:
  CannedWin32 canned;
  u64 handlers = 0;
  void SetUp() override {
    // The count goes back to this value in TearDown(), so exit handlers registered during a test
    // don't pile up across tests.
    handlers = exitHandlerCount;
    resetInputState();
    resetConsoleState();
    memset(&mouseState, 0, sizeof mouseState);
    queue().clear();
    CannedVersion::install(2, 6, 1);
    win32Api.GetStdHandle = [](u32) -> W32Handle { return (W32Handle)(intptr_t)3; };
    win32Api.GetConsoleMode = [](W32Handle, u32* m) -> W32Bool {
      *m = 0x1F7;
      return 1;
    };
    win32Api.SetConsoleMode = [](W32Handle, u32 m) -> W32Bool {
      modes().push_back(m);
      return 1;
    };
    win32Api.PeekConsoleInputA = [](W32Handle, W32InputRecord* r, u32, u32* n) -> W32Bool {
      *n = queue().empty() ? 0 : 1;
      if (*n) *r = queue().front();
      return 1;
    };
    // Unlike the peek, this removes the record. On an empty queue it fails at once, where the real
    // call would wait for input and hang the test.
    win32Api.ReadConsoleInputA = [](W32Handle, W32InputRecord* r, u32, u32* n) -> W32Bool {
      *n = queue().empty() ? 0 : 1;
      if (!*n) return 0;
      *r = queue().front();
      queue().erase(queue().begin());
      return 1;
    };
    modes().clear();
  }
  void TearDown() override { exitHandlerCount = handlers; }
  static std::vector<u32>& modes() {
    static std::vector<u32> m;
    return m;
  }
  InputEvent event() {
    InputEvent e;
    e.reset();
    return e;
  }
};

TEST_F(ConsoleInput, KeysBecomeTheirCodes) {
  const u32 ALT = 0x02, CTRL = 0x08, SHIFT = 0x10;
  // In the expected codes 0x80000000 marks a key given by its virtual code, 0x40000000 adds Alt
  // and 0x20000000 adds Ctrl: Ctrl+Alt+Delete is 0xE0000000 with 46, or 0x2E, in the low bits.
  // Shift shows only in modifiers, as with Shift+Tab's 0x80000009. Some keys are remapped, such as
  // Ctrl+P to Page Up's code and Ctrl+T to the code that Alt with Tab would make.
  struct Case {
    const char* what;
    char c;
    u16 virtualKey;
    u32 state;
    u32 key;
    u32 modifiers;
  } cases[] = {
      {"Alt+a", 'a', 'A', ALT, 0xC0000041u, 0},
      {"Alt+F1", 0, 0x70, ALT, 0xC0000070u, ALT},
      {"F1", 0, 0x70, 0, 0x80000070u, 0},
      {"Ctrl+S", 0x13, 'S', CTRL, 0x13, 0x0C},
      {"Ctrl+P", 0x10, 'P', CTRL, 0x80000021u, 0},
      {"Ctrl+T", 0x14, 'T', CTRL, 0xC0000009u, 0},
      {"Enter", 13, 13, 0, 13, 0x0C},
      {"Tab", 9, 9, 0, 9, 0x0C},
      {"Shift+Tab", 9, 9, SHIFT, 0x80000009u, SHIFT},
      {"Ctrl+Tab", 0, 9, CTRL, 0xA0000009u, CTRL},
      {"Ctrl+Alt+Delete", 0, 46, CTRL | ALT, 0xE000002Eu, CTRL | ALT},
      {"Ctrl+Insert", 0, 45, CTRL, 0xA000002Du, CTRL},
      {"Page Up", 0, 33, 0, 0x80000021u, 0},
      {"e acute", (char)0xE9, 0, 0, 0xE9, 0},
      {"Esc", 27, 27, 0, 27, 0},
      // A console on a terminal (wine's) gives a lone Esc without its character.
      {"Esc without its character", 0, 27, 0, 27, 0},
      {"Alt+Esc without its character", 0, 27, ALT, 0xC000001Bu, ALT},
  };
  for (const Case& c : cases) {
    InputEvent e = event();
    ASSERT_TRUE(translateKey(keyRecord(true, c.c, c.virtualKey, c.state).Event.KeyEvent, &e)) << c.what;
    EXPECT_EQ(e.kind, (u32)EVENT_KEY) << c.what;
    EXPECT_EQ(e.key, c.key) << c.what;
    EXPECT_EQ(e.modifiers, c.modifiers) << c.what;
  }
}

// The lock keys and the enhanced-key bit are part of the console's state, not modifiers: the
// toolkit sees Shift, Ctrl and Alt alone, for keys and for the mouse.
TEST_F(ConsoleInput, LockAndEnhancedBitsAreNoModifiers) {
  const u32 RALT = 0x01, LCTRL = 0x08, SHIFT = 0x10, NUM = 0x20, SCROLL = 0x40, CAPS = 0x80,
            ENHANCED = 0x100;
  // This table uses the right Alt bit, 0x01, where the one above uses the left, 0x02; both give
  // 0xC0000041 for Alt+a. State 0x110, Shift with the enhanced bit, must come out as 0x10.
  struct Case {
    const char* what;
    char c;
    u16 virtualKey;
    u32 state;
    u32 key;
    u32 modifiers;
  } cases[] = {
      {"Shift+8 types *", '*', '8', SHIFT, '*', SHIFT},
      {"* with Shift and Num Lock", '*', '8', SHIFT | NUM, '*', SHIFT},
      {"( with Shift and Caps Lock", '(', '9', SHIFT | CAPS, '(', SHIFT},
      {"7 with Num Lock and Caps Lock", '7', '7', NUM | CAPS, '7', 0},
      {"x with Scroll Lock", 'x', 'X', SCROLL, 'x', 0},
      {"grey Left (enhanced) with Num Lock", 0, 0x25, ENHANCED | NUM, 0x80000025u, 0},
      {"Shift+Down, enhanced", 0, 0x28, SHIFT | ENHANCED, 0x80000028u, SHIFT},
      {"Ctrl+S with Caps Lock", 0x13, 'S', LCTRL | CAPS, 0x13, 0x0C},
      {"Ctrl+Insert, enhanced", 0, 45, LCTRL | ENHANCED, 0xA000002Du, LCTRL},
      {"Alt+a with Num Lock", 'a', 'A', RALT | NUM, 0xC0000041u, 0},
      {"Alt+F1 with every lock", 0, 0x70, RALT | NUM | CAPS | SCROLL, 0xC0000070u, RALT},
      {"Enter on the keypad (enhanced)", 13, 13, ENHANCED | NUM, 13, 0x0C},
  };
  for (const Case& c : cases) {
    InputEvent e = event();
    ASSERT_TRUE(translateKey(keyRecord(true, c.c, c.virtualKey, c.state).Event.KeyEvent, &e)) << c.what;
    EXPECT_EQ(e.key, c.key) << c.what;
    EXPECT_EQ(e.modifiers, c.modifiers) << c.what;
  }
  // Shift alone with Num Lock on still gives no event.
  InputEvent e = event();
  EXPECT_FALSE(translateKey(keyRecord(true, 0, 16, SHIFT | NUM).Event.KeyEvent, &e));
}

TEST_F(ConsoleInput, ModifiersAloneAndKeyUpsGiveNothing) {
  for (u16 v : {16, 17, 18}) {
    InputEvent e = event();
    EXPECT_FALSE(translateKey(keyRecord(true, 0, v, 0x10).Event.KeyEvent, &e)) << v;
  }
  InputEvent e = event();
  EXPECT_FALSE(translateKey(keyRecord(false, 'a', 'A', 0).Event.KeyEvent, &e));
}

TEST_F(ConsoleInput, SetUpClearsTheLowModeBitsAndAsksForSizeRecords) {
  initConsoleInput(false, [](u32, u32) {});
  ASSERT_EQ(modes().size(), 1u);
  // 0x1F7 without its low five bits is 0x1E0, and the window bit is then set on top. That bit is
  // absent from 0x1F7, so it can only come from the set-up.
  EXPECT_EQ(modes()[0], (0x1F7u & ~0x1Fu) | W32_ENABLE_WINDOW_INPUT);
  EXPECT_EQ(consoleState.resizeCallback, (ResizeCallback)win32::queueResizeEvent);
  win32Api.FlushConsoleInputBuffer = [](W32Handle) -> W32Bool { return 1; };
  win32::shutdownConsoleInput();
  EXPECT_EQ(modes().back(), 0x1F7u);
  EXPECT_EQ(consoleState.resizeCallback, nullptr);
}

TEST_F(ConsoleInput, PollTakesPushBackAndResizeFirst) {
  // Static because the callback captures nothing, and set to 0 by hand because a static keeps its
  // value when the test is repeated in one process.
  static u32 columns;
  columns = 0;
  initConsoleInput(false, [](u32 c, u32) { columns = c; });
  queue() = {keyRecord(true, 'x', 'X', 0)};
  win32::queueResizeEvent(120, 40);
  InputEvent e = event();
  e.kind = EVENT_KEY;
  e.key = 'p';
  e.pushBack();
  // One poll does both jobs: it reports the resize through the callback and returns the
  // pushed-back 'p', leaving the queued 'x' for the next poll.
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(columns, 120u);
  EXPECT_EQ(e.key, (u32)'p');
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.key, (u32)'x');
  EXPECT_FALSE(pollEvent(&e));
  // A size record stays queued for the screen's own poll.
  W32InputRecord size;
  memset(&size, 0, sizeof size);
  size.EventType = W32_WINDOW_BUFFER_SIZE_EVENT;
  size.Event.WindowBufferSizeEvent.dwSize = W32Coord{100, 30};
  queue() = {keyRecord(false, 'y', 'Y', 0), size};
  EXPECT_FALSE(pollEvent(&e));  // the key-up is consumed, no event
  EXPECT_EQ(queue().size(), 1u);
}

class Mouse : public ConsoleInput {
 protected:
  void SetUp() override {
    ConsoleInput::SetUp();
    // The base SetUp() has to come first: it puts the canned console in place and empties modes(),
    // so the last logged mode is the one set here.
    initConsoleInput(true, nullptr);
  }
};

TEST_F(Mouse, AHeldButtonKeepsBeingReported) {
  EXPECT_TRUE(inputState.mouseActive);
  EXPECT_TRUE(MouseIsEnabled());
  EXPECT_NE(modes().back() & W32_ENABLE_MOUSE_INPUT, 0u);
  queue() = {mouseRecord(9, 4, W32_FROM_LEFT_1ST_BUTTON_PRESSED, 0, 0x10)};
  // The first poll consumes the only record, so the later two events come from the remembered
  // button state. Cell 9, 4 is reported as 10, 5 because events count from 1.
  for (int poll = 0; poll < 3; poll++) {
    InputEvent e = event();
    ASSERT_TRUE(pollEvent(&e)) << poll;
    EXPECT_EQ(e.kind, (u32)EVENT_MOUSE);
    EXPECT_EQ(e.buttons, 0x1u);
    EXPECT_EQ(e.modifiers, 0x10u);
    EXPECT_EQ(e.x, 10u);
    EXPECT_EQ(e.y, 5u);
  }
  queue() = {mouseRecord(9, 4, 0, W32_MOUSE_MOVED)};  // released
  InputEvent e = event();
  EXPECT_FALSE(pollEvent(&e));
  EXPECT_FALSE(pollEvent(&e));
}

TEST_F(Mouse, ButtonBitsAndDoubleClicks) {
  queue() = {mouseRecord(0, 0, W32_RIGHTMOST_BUTTON_PRESSED | W32_FROM_LEFT_2ND_BUTTON_PRESSED, 0),
             mouseRecord(5, 6, W32_FROM_LEFT_1ST_BUTTON_PRESSED, W32_DOUBLE_CLICK, 0x08)};
  InputEvent e = event();
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.buttons, 0x6u);
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.kind, (u32)EVENT_MOUSE);
  EXPECT_EQ(e.doubleClick, 1);
  // A double click is reported with no buttons down and isn't repeated as a held button would be,
  // so the last poll finds nothing.
  EXPECT_EQ(e.buttons, 0u);
  EXPECT_EQ(e.modifiers, 0x08u);
  EXPECT_EQ(e.x, 6u);
  EXPECT_FALSE(pollEvent(&e));
}

TEST_F(Mouse, MouseEventsCarryNoLockBits) {
  queue() = {mouseRecord(2, 3, W32_FROM_LEFT_1ST_BUTTON_PRESSED, 0, 0x08 | 0x20 | 0x100),
             mouseRecord(2, 3, W32_FROM_LEFT_1ST_BUTTON_PRESSED, W32_DOUBLE_CLICK, 0x10 | 0x80),
             mouseRecord(1, 1, 120u << 16, W32_MOUSE_WHEELED, 0x20 | 0x40)};
  InputEvent e = event();
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.buttons, 0x1u);
  EXPECT_EQ(e.modifiers, 0x08u);
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.doubleClick, 1);
  EXPECT_EQ(e.modifiers, 0x10u);
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.key, 0x80000021u);
  // The same event object is filled three times, so this 0 also shows that the 0x10 of the
  // previous event doesn't linger.
  EXPECT_EQ(e.modifiers, 0u);
}

TEST_F(Mouse, TheWheelIsPageUpAndPageDown) {
  // The turn sits in the high half of the button word: 120 gives 0x00780000 and Page Up, -120
  // gives 0xFF880000 and Page Down.
  queue() = {mouseRecord(1, 1, 120u << 16, W32_MOUSE_WHEELED, 0x10),
             mouseRecord(1, 1, (u32)(u16)-120 << 16, W32_MOUSE_WHEELED, 0)};
  InputEvent e = event();
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.kind, (u32)EVENT_KEY);
  EXPECT_EQ(e.key, 0x80000021u);
  EXPECT_EQ(e.modifiers, 0x10u);
  ASSERT_TRUE(pollEvent(&e));
  EXPECT_EQ(e.key, 0x80000022u);
}

TEST_F(Mouse, RecordsWaitWhileTheMouseIsDisabled) {
  MouseDisable();
  queue() = {mouseRecord(1, 1, W32_FROM_LEFT_1ST_BUTTON_PRESSED, 0)};
  InputEvent e = event();
  EXPECT_FALSE(pollEvent(&e));
  // The record isn't dropped while the mouse is off, which is why the poll after MouseEnable() can
  // still deliver it.
  EXPECT_EQ(queue().size(), 1u);
  MouseEnable();
  EXPECT_TRUE(pollEvent(&e));
}

}  // namespace
