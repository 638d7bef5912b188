// Keys as a person types them, with Shift held for a sign and with Num Lock, Caps Lock,
// Scroll Lock or the enhanced-key bit on (the usual state of a Windows console): they reach
// the calculator and the compare view's arrows, the two handlers that look at modifiers.
// In the Windows build each key is a console key record turned into an event by the
// console translation; elsewhere it is the event the terminal layer gives for that key
// (a terminal reports no lock state).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/scripted_ui.h"
#include "platform/inputevent.h"
#include "views/binarycmpview.h"
#include "views/calculator.h"
#ifdef _WIN32
#include "platform/win32/console_input.h"
#include "platform/win32/win32_api.h"
#endif

namespace {

using qvtest::FakeConsole;

// The console's control-key state bits.
const u32 RIGHT_ALT = 0x01, LEFT_CTRL = 0x08, SHIFT = 0x10, NUM_LOCK = 0x20,
          SCROLL_LOCK = 0x40, CAPS_LOCK = 0x80, ENHANCED = 0x100;
// Virtual keys of the arrows.
const u16 VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;

// A key as the console reports it: the character it types (0 for none), its virtual key and
// the control-key state.
struct Typed {
  char c;
  u16 virtualKey;
  u32 state;
};

InputEvent eventOf(const Typed& t) {
#ifdef _WIN32
  W32KeyEventRecord k;
  memset(&k, 0, sizeof k);
  k.bKeyDown = 1;
  k.uChar.AsciiChar = t.c;
  k.wVirtualKeyCode = t.virtualKey;
  k.dwControlKeyState = t.state;
  InputEvent e;
  e.reset();
  EXPECT_TRUE(win32::translateKey(k, &e));
  return e;
#else
  u32 key = u32(u8(t.c));
  if (t.c == 0) {
    switch (t.virtualKey) {
      case VK_LEFT: key = KC_LEFT; break;
      case VK_UP: key = KC_UP; break;
      case VK_RIGHT: key = KC_RIGHT; break;
      default: key = KC_DOWN; break;
    }
  }
  u32 modifiers = 0;
  if (t.state & SHIFT) modifiers |= MOD_SHIFT;
  if (t.state & LEFT_CTRL) modifiers |= MOD_CTRL;
  if (t.state & RIGHT_ALT) modifiers |= MOD_ALT;
  return qvtest::keyEvent(key, modifiers);
#endif
}

// The characters of an expression as a US keyboard types them: the signs above the digits
// and on the right of the main block with Shift.
std::vector<Typed> typing(const std::string& text, u32 locks) {
  std::vector<Typed> out;
  for (char c : text) {
    bool shifted = std::string("*()+^").find(c) != std::string::npos;
    out.push_back({c, u16(c >= 'a' && c <= 'z' ? c - 32 : c), locks | (shifted ? SHIFT : 0)});
  }
  return out;
}

std::string shown(Texte* line) {
  std::string t = line->text ? line->text : "";
  size_t i = t.find_first_not_of(' ');
  return i == std::string::npos ? "" : t.substr(i);
}

TEST(KeyModifiers, TheCalculatorTakesWhatShiftTypesWithAnyLockOn) {
  const struct {
    const char* what;
    u32 locks;
  } states[] = {
      {"no lock", 0},
      {"Num Lock", NUM_LOCK},
      {"Caps Lock", CAPS_LOCK},
      {"Scroll Lock", SCROLL_LOCK},
      {"every lock and the enhanced bit", NUM_LOCK | CAPS_LOCK | SCROLL_LOCK | ENHANCED},
  };
  const struct {
    const char* keys;
    const char* value;
  } sums[] = {{"7*(2+3)=", "35"}, {"2^5+1=", "33"}, {"12+(3*4)=", "24"}};
  for (const auto& s : states) {
    for (const auto& sum : sums) {
      SCOPED_TRACE(std::string(s.what) + ": " + sum.keys);
      FakeConsole screen(100, 40);
      qvtest::ScriptedUi ui;
      delete Calculator::memory;
      Calculator::memory = new BasicArray<u64>();
      Calculator calc(kAutoSizeRect, 3, true);
      for (const Typed& t : typing(sum.keys, s.locks)) {
        InputEvent e = eventOf(t);
        calc.handleEvent(e);
      }
      EXPECT_EQ(shown(calc.valueLine), sum.value);
    }
  }
}

TEST(KeyModifiers, ACalculatorKeyWithCtrlOrAltIsNotTyped) {
  FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  delete Calculator::memory;
  Calculator::memory = new BasicArray<u64>();
  Calculator calc(kAutoSizeRect, 3, true);
  for (const Typed& t : typing("12", NUM_LOCK)) {
    InputEvent e = eventOf(t);
    calc.handleEvent(e);
  }
  // Alt with a sign: not the sign (no letter or digit, so no menu key either).
  InputEvent e = eventOf({'+', '+', RIGHT_ALT | SHIFT | NUM_LOCK});
  calc.handleEvent(e);
  for (const Typed& t : typing("3", NUM_LOCK)) {
    InputEvent k = eventOf(t);
    calc.handleEvent(k);
  }
  EXPECT_EQ(shown(calc.valueLine), "123");
}

TEST(KeyModifiers, TheCompareViewArrowsMoveWithTheLocksOn) {
  FakeConsole screen(100, 30);
  qvtest::ScriptedUi ui;
  std::vector<u8> a = {1, 2, 3, 4, 5, 6, 7, 8}, b = {1, 0, 3, 0, 5, 0, 7, 0};
  FenetreCmpView w("Compare", "Top", "Bottom", a.size(), a.data(), b.size(), b.data(), true,
                   Rectangle{1, 1, 100, 30}, nullptr);
  BinaryCmpView* v = w.view;
  v->activate(ACTIVATE_RESTORE);
  ASSERT_TRUE(v->isActive());
  const struct {
    const char* what;
    Typed key;
    u64 selected;  // after the key
  } steps[] = {
      {"Right, enhanced", {0, VK_RIGHT, ENHANCED}, 1},
      {"Down, Num Lock and enhanced", {0, VK_DOWN, NUM_LOCK | ENHANCED}, 2},
      {"Right, Caps Lock and Scroll Lock", {0, VK_RIGHT, CAPS_LOCK | SCROLL_LOCK}, 3},
      {"Up, Num Lock", {0, VK_UP, NUM_LOCK}, 2},
      {"Left, every lock and enhanced", {0, VK_LEFT, NUM_LOCK | CAPS_LOCK | SCROLL_LOCK | ENHANCED}, 1},
      {"Shift+Right is not a plain arrow", {0, VK_RIGHT, SHIFT | ENHANCED}, 1},
      {"Ctrl+Left is not a plain arrow", {0, VK_LEFT, LEFT_CTRL | NUM_LOCK}, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    InputEvent e = eventOf(s.key);
    v->handleEvent(e);
    EXPECT_EQ(v->selected, s.selected);
  }
}

}  // namespace
