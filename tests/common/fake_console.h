// A fake screen and scripted input for the toolkit tests. While a FakeConsole exists the
// toolkit draws into its grid of cells (character, colours), its cursor and cursor shape,
// and reads its input from the script; every cell written is logged.
//
//   qvtest::FakeConsole screen(40, 12);
//   screen.input.key(KC_TAB);
//   screen.input.click(10, 3);          // left press at (10, 3), then the release
//   ... build widgets, runModal ...
//   EXPECT_EQ(screen.row(1), "+------ Info ------+...");
#ifndef QV_TESTS_COMMON_FAKE_CONSOLE_H
#define QV_TESTS_COMMON_FAKE_CONSOLE_H

#include <deque>
#include <string>
#include <vector>

#include "foundation/types.h"
#include "platform/inputevent.h"

namespace qvtest {

// The command the scripted wait hands out once the script is used up, so that a modal loop
// under test ends instead of waiting for ever.
const u32 kScriptEnd = 0x7FFFFF00u;

// A key press as the platform reports it.
InputEvent keyEvent(u32 key, u32 modifiers = 0);

class ScriptedInput {
 public:
  // One step of the script: an event, or a poll that finds nothing (a release).
  struct Step {
    bool nothing;
    InputEvent event;
  };
  std::deque<Step> steps;
  u64 clock = 0;
  std::vector<u32> pauses;
  u32 scriptEnds = 0;  // waits that found the script used up
  u32 polls = 0;

  void key(u32 code, u32 modifiers = 0);
  void keys(const char* text);  // one key per character
  // A mouse report with buttons held (the left button by default).
  void mouse(u32 x, u32 y, u32 buttons = MOUSE_LEFT, u32 modifiers = 0);
  // The held report again, n times, as the platform repeats it while the button stays down.
  void hold(u32 n);
  void release();
  void click(u32 x, u32 y, u32 buttons = MOUSE_LEFT) {
    mouse(x, y, buttons);
    release();
  }
  void doubleClick(u32 x, u32 y);
  bool empty() const { return steps.empty(); }

  bool poll(InputEvent& event);
  void wait(InputEvent& event);
};

class FakeConsole {
 public:
  struct Cell {
    u32 ch;
    u8 foreground;
    u8 background;
  };
  struct Write {
    u32 x, y;
    u32 ch;
    u8 foreground, background;
  };

  FakeConsole(u32 width = 80, u32 height = 25);
  ~FakeConsole();

  u32 width, height;
  std::vector<Cell> cells;
  u32 cursorX = 1, cursorY = 1;
  u8 shape = 1;
  u32 foreground = 7, background = 0;
  u32 beeps = 0;
  std::vector<Write> log;
  ScriptedInput input;

  const Cell& at(u32 x, u32 y) const { return cells[size_t(y - 1) * width + (x - 1)]; }
  // The characters of a line (1-based); the four arrow glyphs read as < > ^ v.
  std::string row(u32 y) const;
  // Part of a line: columns x to x + n - 1.
  std::string text(u32 x, u32 y, u32 n) const;
  // The whole grid, characters and colours, for comparing two states.
  std::vector<Cell> snapshot() const { return cells; }
  bool sameAs(const std::vector<Cell>& other) const;
  void fill(u32 ch, u8 fg, u8 bg);
  void clearLog() { log.clear(); }

  // The entry points the toolkit calls.
  void gotoXY(u32 x, u32 y);
  void setColours(u32 fg, u32 bg);
  void writeText(const char* s);
  void putChar(u32 glyph);
  void readRegion(u32 x1, u32 y1, u32 x2, u32 y2, void* out) const;
  void writeRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* in);

 private:
  void put(u32 ch);
  u32 savedLeft, savedTop, savedRight, savedBottom;
};

// The glyph codes the fake stores for the console's arrows.
inline bool sameCells(const FakeConsole::Cell& a, const FakeConsole::Cell& b) {
  return a.ch == b.ch && a.foreground == b.foreground && a.background == b.background;
}

}  // namespace qvtest

#endif
