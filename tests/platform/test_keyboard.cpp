// The keyboard translation over scripted input: escape sequences, Alt prefixes, the Ctrl
// table, the shifted keys, the live modifier state, wide reads, push-back and the resize
// hand-over.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/input.h"
#include "test_keyboard_fake_input.h"

using namespace fakeinput;

namespace {

// Feeds scripted key codes to the keyboard translation and compares the events that come out with
// the expected ones. The two table tests queue a row's codes in the shared `keys`, let pollAll()
// drain them and compare the whole list, so a surplus event fails as much as a missing one; the
// others drive an InputEvent by hand. The script, the live modifier answer and consoleInputState
// are globals, hence install() runs before each test and again before each table row.
struct KeyCase {
  const char* name;
  std::vector<int> codes;
  bool live;
  u32 liveState;
  std::vector<Seen> expected;
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { install(); }
  // Only terminalInput is put back here; a test that sets other global state, such as the resize
  // handler, has to clear it itself.
  void TearDown() override { terminalInput = defaultTerminalInput; }
};

TEST_F(KeyboardTest, NarrowCodesBecomeProgramKeys) {
  const u32 SH = MOD_SHIFT, CT = MOD_CTRL, AL = MOD_ALT;
  // Alt keys are 0xD0000000 plus the upper-case code: 27, 'x' gives 0xD0000058, where 0x58 is 'X'.
  // In escape sequences the digit after the semicolon picks the modifier: 2 Shift, 3 Alt, 5 Ctrl.
  // A sequence that is not recognised is swallowed whole: the eight-code row starts like
  // Ctrl+Right, yet yields neither that key nor a plain 'A' or 'B'.
  const std::vector<KeyCase> cases = {
      {"esc alone", {27}, false, 0, {key(KC_ESC)}},
      {"alt+x is upper case", {27, 'x'}, false, 0, {key(0xD0000058, AL)}},
      {"alt+X", {27, 'X'}, false, 0, {key(0xD0000058, AL)}},
      {"alt+7", {27, '7'}, false, 0, {key(0xD0000037, AL)}},
      {"alt+tab", {27, 9}, false, 0, {key(KC_ALT_TAB, AL)}},
      {"esc comma gives nothing", {27, ','}, false, 0, {}},
      {"ctrl+right", {27, '[', '1', ';', '5', 'C'}, false, 0, {key(KC_RIGHT, CT)}},
      {"shift+up", {27, '[', '1', ';', '2', 'A'}, false, 0, {key(KC_UP, SH)}},
      {"alt+page down", {27, '[', '6', ';', '3', '~'}, false, 0, {key(KC_PGDN, AL)}},
      {"ctrl+insert from its sequence", {27, '[', '2', ';', '5', '~'}, false, 0,
       {key(KC_CTRL_INSERT, CT)}},
      {"not in the table", {27, '[', '1', ';', '7', 'C'}, false, 0, {}},
      {"eight codes", {27, '[', '1', ';', '5', 'C', 'A', 'B'}, false, 0, {}},
      // Nothing answers the live state: Home stays plain.
      {"home, no live state", {27, '[', '1', '~'}, false, 0, {key(KC_HOME)}},
      {"home with live shift", {27, '[', '1', '~'}, true, SH, {key(KC_HOME, SH)}},
      {"end with live ctrl+alt", {27, '[', '4', '~'}, true, CT | AL, {key(KC_END, CT | AL)}},
      {"two escapes are two keys", {27, 27}, false, 0, {key(KC_ESC), key(KC_ESC)}},
      {"escape then alt+a", {27, 27, 'a'}, false, 0, {key(KC_ESC), key(0xD0000041, AL)}},
      {"enter carries ctrl", {13}, false, 0, {key(13, CT)}},
      {"line feed is delete", {10}, false, 0, {key(KC_DELETE)}},
      {"ctrl+b is home", {2}, false, 0, {key(KC_HOME)}},
      {"ctrl+t is alt+tab", {20}, false, 0, {key(KC_ALT_TAB)}},
      {"ctrl+c stays 3", {3}, false, 0, {key(3, CT)}},
      {"ctrl+w is ctrl+tab", {23}, false, 0, {key(KC_CTRL_TAB, CT)}},
      {"plain tab carries ctrl", {9}, false, 0, {key(9, CT)}},
      {"tab with live shift", {9}, true, SH, {key(KC_SHIFT_TAB, SH)}},
      {"tab with live ctrl", {9}, true, CT, {key(KC_CTRL_TAB, CT)}},
      {"tab with live alt", {9}, true, AL, {key(KC_ALT_TAB, AL)}},
      {"byte 127 is backspace", {127}, false, 0, {key(KC_BACKSPACE)}},
      {"curses shifted left", {0x189}, false, 0, {key(KC_LEFT, SH)}},
      {"scroll forward is shift+down", {0x150}, false, 0, {key(KC_DOWN, SH)}},
      {"ctrl+space", {0}, false, 0, {key(32, CT)}},
      {"insert with live ctrl", {0x14B}, true, CT, {key(KC_CTRL_INSERT, CT)}},
      {"f1", {0x109}, false, 0, {key(KC_F(1))}},
      {"program ranges are never read", {int(0xD0000041), int(0xF000014B)}, false, 0, {}},
      {"curses resize code is dropped", {0x19A}, false, 0, {}},
      {"printable", {'a', '~'}, false, 0, {key('a'), key('~')}},
  };
  for (const KeyCase& c : cases) {
    install();
    liveAnswers = c.live;
    liveState = c.liveState;
    // Both fields carry the code here; in the wide test they differ, the first being the result of
    // the read and the second the value.
    for (int code : c.codes) keys.push_back({code, unsigned(code)});
    EXPECT_EQ(pollAll(), c.expected) << c.name;
  }
}

// The read result decides what a value means: 0x105 with result 0x100 is the Right key, while with
// result 0 it is a character whose number collides with a key code, so it is dropped. The rows pin
// the upper edge: 0x1FF is dropped, 0x200 delivered.
TEST_F(KeyboardTest, WideReadsTellCharactersFromFunctionKeys) {
  struct WideCase {
    const char* name;
    std::vector<Key> input;
    std::vector<Seen> expected;
  };
  const std::vector<WideCase> cases = {
      {"a character is its code point", {{0, 0xE9}}, {key(0xE9)}},
      {"a function key is its curses code", {{0x100, 0x105}}, {key(KC_RIGHT)}},
      {"a character in the curses key range is dropped", {{0, 0x105}, {0, 0x1FF}}, {}},
      {"above that range it is delivered", {{0, 0x200}}, {key(0x200)}},
      {"a read error is dropped", {{7, 'a'}}, {}},
      {"alt+a from a wide escape", {{0, 27}, {0, 'a'}}, {key(0xD0000041, MOD_ALT)}},
      {"a function key after escape is no alt", {{0, 27}, {0x100, 0x105}}, {}},
  };
  for (const WideCase& c : cases) {
    install();
    // Set after install(), so that the fresh setup cannot undo it.
    consoleInputState.wide = true;
    for (const Key& k : c.input) keys.push_back(k);
    EXPECT_EQ(pollAll(), c.expected) << c.name;
  }
}

// Normally 27, 27 gives two Esc keys, because the second escape is given back and starts a key of
// its own. With the give-back refused it stays in the first sequence.
TEST_F(KeyboardTest, EscapeThatCannotBeGivenBackJoinsTheSequence) {
  ungetRefused = true;
  type({27, 27});
  // Two codes, the second not a letter, digit or Tab: nothing.
  EXPECT_EQ(pollAll(), std::vector<Seen>{});
}

// pushBack() empties the event and keeps the key for one more poll; the poll after that finds
// nothing.
TEST_F(KeyboardTest, PushedBackKeyComesAgainButACommandDoesNot) {
  type({'z'});
  InputEvent ev;
  ev.reset();
  ASSERT_TRUE(ev.poll());
  ev.pushBack();
  EXPECT_EQ(ev.kind, u32(EVENT_NONE));
  ASSERT_TRUE(ev.poll());
  EXPECT_EQ(ev.getKey(), u32('z'));
  EXPECT_FALSE(ev.poll());

  // For a command pushBack() changes nothing: the event still holds CMD_OK and nothing is queued,
  // so the next poll fails and clears the kind.
  ev.setCommand(CMD_OK);
  ev.pushBack();
  EXPECT_EQ(ev.getCommand(), u32(CMD_OK));
  EXPECT_FALSE(ev.poll());
  EXPECT_EQ(ev.kind, u32(EVENT_NONE));
}

u32 resizedColumns = 0, resizedLines = 0;
// Counts deliveries, since a repeated call with the same size would not show in the two values
// above.
int resizeCalls = 0;
void onResize(u32 c, u32 l) {
  resizedColumns = c;
  resizedLines = l;
  resizeCalls++;
}

// The handler runs inside poll(), which still returns false because a size change is not handed
// out as an event. The second poll proves that the request is used up after one delivery.
TEST_F(KeyboardTest, QueuedSizeChangeReachesTheHandlerAtTheNextPoll) {
  consoleInputState.handler = onResize;
  queueResizeEvent(100, 30);
  EXPECT_EQ(resizeCalls, 0);  // the signal side only records it
  InputEvent ev;
  ev.reset();
  EXPECT_FALSE(ev.poll());
  EXPECT_EQ(resizeCalls, 1);
  EXPECT_EQ(resizedColumns, 100u);
  EXPECT_EQ(resizedLines, 30u);
  ev.poll();
  EXPECT_EQ(resizeCalls, 1);
  consoleInputState.handler = 0;
}

TEST_F(KeyboardTest, ModifierAccessorsLookOnlyAtKeysAndMouse) {
  InputEvent ev;
  ev.reset();
  ev.kind = EVENT_KEY;
  ev.modifiers = MOD_CTRL | 0x02;
  EXPECT_TRUE(ev.isShift());  // either Shift bit
  EXPECT_TRUE(ev.isCtrl());
  EXPECT_FALSE(ev.isAlt());
  // The modifier bits stay set; only the kind changes, so the false answers come from the check of
  // the kind.
  ev.kind = EVENT_COMMAND;
  EXPECT_FALSE(ev.isShift());
  EXPECT_FALSE(ev.isCtrl());
}

}  // namespace
