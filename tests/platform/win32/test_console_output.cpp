// The Win32 console screen on a canned console: a grid of cells with a cursor that the
// canned calls write into, so that the program's own walk of control characters, the
// modes, the saved rectangles and the too-small wait are seen as a person would see them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "canned_win32.h"
#include "foundation/memory.h"
#include "platform/win32/console_output.h"

using namespace win32;

namespace {

// Runs the console code against an in-memory grid of character cells. install() points entries of
// win32Api at lambdas that capture nothing and so reach the one shared object through get(); the
// program writes through them and the tests read the cells back with line() and at(). That object
// outlives each test, so the fixture resets the grid and the size limits before it installs the
// calls. The grid counts from 0 while the program's console functions count from 1, so what is
// printed at consoleGotoXY(1, 25) is found in line(24).
struct FakeConsole {
  static FakeConsole& get() {
    static FakeConsole c;
    return c;
  }
  u32 width = 80, height = 25;           // the screen buffer
  i16 largestX = 80, largestY = 50;      // GetLargestConsoleWindowSize
  std::vector<W32CharInfo> cells;
  i32 x = 0, y = 0;
  u16 attribute = 7;
  u32 writes = 0;                        // WriteConsoleA calls
  std::vector<u32> regionLines;          // lines per ReadConsoleOutputA call
  std::vector<W32InputRecord> input;
  bool inputFails = false;

  // Fills the grid with dots, not blanks, so that a cell the program never touched can be told
  // from one it cleared.
  void reset(u32 w, u32 h) {
    width = w, height = h;
    cells.assign((size_t)w * h, W32CharInfo{'.', 0});
    x = y = 0;
    writes = 0;
    regionLines.clear();
    input.clear();
    inputFails = false;
  }
  std::string line(u32 row) const {
    std::string s;
    for (u32 c = 0; c < width; c++) s += (char)cells[(size_t)row * width + c].Char;
    return s;
  }
  W32CharInfo& at(u32 col, u32 row) { return cells[(size_t)row * width + col]; }

  static void install() {
    // The standard handle numbers are small negatives, so their low byte gives distinct handles
    // that are not null: -11 becomes 0xF5.
    win32Api.GetStdHandle = [](u32 which) -> W32Handle { return (W32Handle)(intptr_t)(which & 0xFF); };
    win32Api.GetLargestConsoleWindowSize = [](W32Handle) {
      return W32Coord{get().largestX, get().largestY};
    };
    win32Api.GetConsoleScreenBufferInfo = [](W32Handle, W32ConsoleScreenBufferInfo* i) -> W32Bool {
      // The rectangle is inclusive: 80 by 25 gives right 79 and bottom 24. The window reported is
      // the whole buffer.
      i->srWindow = W32SmallRect{0, 0, (i16)(get().width - 1), (i16)(get().height - 1)};
      return 1;
    };
    win32Api.SetConsoleScreenBufferSize = [](W32Handle, W32Coord size) -> W32Bool {
      FakeConsole& c = get();
      // The old cells are copied first because assign() below overwrites them, and they are read
      // with the old width as the row stride. Only the top left overlap survives: shrinking from
      // 50 rows to 25 loses rows 26 to 50, and rows gained by growing hold dots.
      std::vector<W32CharInfo> old = c.cells;
      u32 ow = c.width, oh = c.height;
      c.width = (u32)size.X, c.height = (u32)size.Y;
      c.cells.assign((size_t)c.width * c.height, W32CharInfo{'.', 0});
      for (u32 r = 0; r < oh && r < c.height; r++)
        for (u32 col = 0; col < ow && col < c.width; col++) c.at(col, r) = old[(size_t)r * ow + col];
      return 1;
    };
    win32Api.SetConsoleWindowInfo = [](W32Handle, W32Bool, const W32SmallRect*) -> W32Bool { return 1; };
    win32Api.SetConsoleCursorPosition = [](W32Handle, W32Coord p) -> W32Bool {
      get().x = p.X, get().y = p.Y;
      return 1;
    };
    win32Api.SetConsoleCursorInfo = [](W32Handle, const W32ConsoleCursorInfo*) -> W32Bool { return 1; };
    win32Api.SetConsoleTextAttribute = [](W32Handle, u16 a) -> W32Bool {
      get().attribute = a;
      return 1;
    };
    // Without output processing the console prints every byte and wraps at the edge
    // without scrolling past the last line.
    win32Api.WriteConsoleA = [](W32Handle, const char* t, u32 n, u32* written) -> W32Bool {
      FakeConsole& c = get();
      c.writes++;
      for (u32 i = 0; i < n; i++) {
        // The cast to u8 comes first because a plain char may be signed: 0xC4 would otherwise be
        // widened to 0xFFC4.
        c.at((u32)c.x, (u32)c.y) = W32CharInfo{(u16)(u8)t[i], c.attribute};
        if (++c.x == (i32)c.width) {
          c.x = 0;
          if (c.y + 1 < (i32)c.height) c.y++;
        }
      }
      *written = n;
      return 1;
    };
    win32Api.ReadConsoleOutputA = [](W32Handle, W32CharInfo* cells, W32Coord size, W32Coord,
                                     W32SmallRect* r) -> W32Bool {
      get().regionLines.push_back((u32)size.Y);
      // Both ends of the rectangle are inclusive. The caller's array has a stride of size.X, and
      // the region's top left cell goes to index 0, since the buffer origin argument is ignored.
      for (i32 row = r->Top; row <= r->Bottom; row++)
        for (i32 col = r->Left; col <= r->Right; col++)
          cells[(size_t)(row - r->Top) * size.X + (col - r->Left)] = get().at((u32)col, (u32)row);
      return 1;
    };
    win32Api.WriteConsoleOutputA = [](W32Handle, const W32CharInfo* cells, W32Coord size, W32Coord,
                                      W32SmallRect* r) -> W32Bool {
      for (i32 row = r->Top; row <= r->Bottom; row++)
        for (i32 col = r->Left; col <= r->Right; col++)
          get().at((u32)col, (u32)row) = cells[(size_t)(row - r->Top) * size.X + (col - r->Left)];
      return 1;
    };
    win32Api.GetConsoleMode = [](W32Handle, u32* m) -> W32Bool {
      *m = 0;
      return 1;
    };
    win32Api.SetConsoleMode = [](W32Handle, u32) -> W32Bool { return 1; };
    win32Api.Beep = [](u32, u32) -> W32Bool { return 1; };
    win32Api.PeekConsoleInputA = [](W32Handle, W32InputRecord* r, u32, u32* n) -> W32Bool {
      *n = get().input.empty() ? 0 : 1;
      // Peeking leaves the record in the queue; only ReadConsoleInputA below removes it.
      if (*n) *r = get().input.front();
      return 1;
    };
    win32Api.ReadConsoleInputA = [](W32Handle, W32InputRecord* r, u32, u32* n) -> W32Bool {
      // An empty queue makes the read fail where a real console would block, so a wait loop that
      // reads past the last record cannot hang the test.
      if (get().inputFails || get().input.empty()) {
        *n = 0;
        return 0;
      }
      *r = get().input.front();
      get().input.erase(get().input.begin());
      *n = 1;
      return 1;
    };
  }
};

W32InputRecord sizeRecord(i16 columns, i16 rows) {
  W32InputRecord r;
  memset(&r, 0, sizeof r);
  r.EventType = W32_WINDOW_BUFFER_SIZE_EVENT;
  r.Event.WindowBufferSizeEvent.dwSize = W32Coord{columns, rows};
  return r;
}

class ConsoleOutput : public ::testing::Test {
 protected:
  CannedWin32 canned;
  u64 handlers = 0;
  void SetUp() override {
    handlers = exitHandlerCount;
    resetConsoleState();
    FakeConsole::get().reset(80, 25);
    FakeConsole::get().largestX = 80;
    FakeConsole::get().largestY = 50;
    FakeConsole::install();
  }
  // Putting the count back drops the exit handlers that the code under test added, so that they do
  // not pile up from test to test.
  void TearDown() override { exitHandlerCount = handlers; }
  FakeConsole& screen() { return FakeConsole::get(); }
};

TEST_F(ConsoleOutput, ModesGiveTheirSizes) {
  // Mode 6 takes as many rows as the largest window allows, but at most 50: 43 stays 43 and 60
  // becomes 50. Modes 4 and 2 stay at 25 rows even where 60 would fit.
  struct Case {
    u32 mode;
    i16 largestRows;
    u32 columns, rows;
    bool extended;
  } cases[] = {{6, 43, 80, 43, true}, {6, 60, 80, 50, true}, {6, 25, 80, 25, true},
               {4, 60, 80, 25, false}, {2, 60, 80, 25, false}};  // 40 columns are raised to 80
  for (const Case& c : cases) {
    resetConsoleState();
    screen().largestY = c.largestRows;
    consoleInit(c.mode);
    EXPECT_EQ(consoleState.columns, c.columns) << "mode " << c.mode;
    EXPECT_EQ(consoleState.rows, c.rows) << "mode " << c.mode;
    EXPECT_EQ(screen().height, c.rows) << "mode " << c.mode;
    EXPECT_EQ(consoleState.extended, c.extended) << "mode " << c.mode;
    EXPECT_EQ(textWindowBottom, c.rows);
    // Growing the buffer from 25 to 43 rows in the first case adds rows of dots, so 80 blanks here
    // mean that the program cleared them.
    EXPECT_EQ(screen().line(c.rows - 1), std::string(80, ' ')) << "cleared";
    EXPECT_EQ(screen().x, 0);
    EXPECT_EQ(screen().y, 0);
  }
}

void initInSmallConsole() {
  // EXPECT_EXIT matches the child's stderr, so stdout is pointed there. The flush comes first, or
  // text already buffered would come out on stderr too.
  fflush(stdout);
  dup2(2, 1);
  FakeConsole::get().largestY = 20;
  consoleInit(6);
}

TEST_F(ConsoleOutput, AConsoleBelowTwentyFiveRowsEndsTheProgram) {
  EXPECT_EXIT(initInSmallConsole(), ::testing::ExitedWithCode(1),
              "Console does not support this screen size. You can try to increase\nscreen resolution");
}

TEST_F(ConsoleOutput, TheWalkWrapsAndNeverScrolls) {
  consoleInit(4);
  // Columns 78, 79 and 80 take a, b and c, so d lands in column 1 of row 2.
  consoleGotoXY(78, 1);
  consolePrintf("abcd");  // wraps after column 80
  EXPECT_EQ(screen().line(0).substr(77), "abc");
  EXPECT_EQ(screen().line(1).substr(0, 2), "d ");
  consoleGotoXY(1, 25);
  // The line feed also returns to column 1, so "second" overwrites "first" on row 25 and the
  // cursor ends at column 1 + 6 = 7.
  consolePrintf("first\nsecond");  // a line feed on the bottom line stays there
  EXPECT_EQ(screen().line(24).substr(0, 7), "second ");
  EXPECT_EQ(consoleState.cursorX, 7u);
  EXPECT_EQ(consoleState.cursorY, 25u);
  consoleGotoXY(79, 25);
  consolePrintf("XYZ");  // the bottom right corner continues on the same line
  EXPECT_EQ(screen().line(24).substr(0, 1), "Z");
  EXPECT_EQ(screen().line(24).substr(78), "XY");
  consoleGotoXY(1, 3);
  // The carriage return lets c replace a; the backspace only moves the cursor back, and d then
  // replaces c, which leaves "db".
  consolePrintf("ab\rc\bd");
  EXPECT_EQ(screen().line(2).substr(0, 2), "db");
}

TEST_F(ConsoleOutput, RunsAreWrittenWholeAndLongTextIsCut) {
  consoleInit(4);
  // Forgets the writes made by consoleInit. Text without control characters that fits on the line
  // has to arrive in a single call.
  screen().writes = 0;
  consoleGotoXY(1, 1);
  consolePrintf("%s", "plain text");
  EXPECT_EQ(screen().writes, 1u);
  std::string text(5000, 'x');
  consoleGotoXY(1, 1);
  win32Api.WriteConsoleA = [](W32Handle, const char*, u32 n, u32* w) -> W32Bool {
    FakeConsole::get().writes += n;  // count bytes this time
    *w = n;
    return 1;
  };
  screen().writes = 0;
  consolePrintf("%s", text.c_str());
  EXPECT_EQ(screen().writes, 4095u);
}

TEST_F(ConsoleOutput, RegionsGoInChunksBelowTheCellLimit) {
  // The limits are raised before the mode is set, to leave room for the 200 by 100 window.
  screen().largestX = 300;
  screen().largestY = 200;
  consoleInit(4);
  ASSERT_TRUE(consoleSetWindowSize(200, 100, false));
  std::vector<W32CharInfo> saved(200 * 100);
  screen().regionLines.clear();
  consoleReadRegion(1, 1, 200, 100, saved.data());
  // 81 lines of 200 cells are 16200 cells. One more would make 16400, or 65600 bytes at four bytes
  // a cell, past the 64 KB a console transfer can take; the other 19 lines go in a second call.
  EXPECT_EQ(screen().regionLines, (std::vector<u32>{81, 19}));
}

TEST_F(ConsoleOutput, MovesStayInsideTheWindow) {
  consoleInit(4);
  consoleGotoXY(1, 5);
  consolePrintf("hello");
  std::string before = screen().line(4);
  // Column 1 moved by -1 would be column 0, so the move is refused and nothing is drawn; below,
  // row 25 moved down by 1 is refused likewise.
  EXPECT_FALSE(consoleMoveRegion(1, 5, 5, 5, -1, 0));
  EXPECT_EQ(screen().line(4), before);
  EXPECT_FALSE(consoleMoveRegion(1, 25, 5, 25, 0, 1));
  // Columns 1 to 5 of row 5 go to columns 4 to 8 of row 6, hence the three blanks before the word.
  EXPECT_TRUE(consoleMoveRegion(1, 5, 5, 5, 3, 1));
  EXPECT_EQ(screen().line(5).substr(0, 8), "   hello");
}

TEST_F(ConsoleOutput, TooSmallWaitsForRoomThenRestores) {
  // Static because a lambda without captures cannot reach locals; the values are therefore zeroed
  // on every run.
  static u32 calledColumns, calledRows;
  calledColumns = calledRows = 0;
  consoleInit(6);
  consoleState.resizeCallback = [](u32 c, u32 r) { calledColumns = c, calledRows = r; };
  consoleGotoXY(1, 20);
  consolePrintf("last words");
  consoleGotoXY(4, 4);
  // Row 20 is the last one visible in a 70 by 20 window, so the warning covers this text and the
  // comparison below proves that it was put back.
  std::string line20 = screen().line(19);
  // 90 by 24 is wide enough but one row short, so the wait must go on to 100 by 30, the size the
  // callback receives.
  screen().input = {sizeRecord(70, 20), sizeRecord(90, 24), sizeRecord(100, 30)};
  // The warning goes on the last visible line; the records are read until one is large enough.
  consoleHandleResize(70, 20);
  EXPECT_TRUE(screen().input.empty());
  EXPECT_EQ(calledColumns, 100u);
  EXPECT_EQ(calledRows, 30u);
  EXPECT_EQ(screen().line(19), line20);
  EXPECT_EQ(consoleState.cursorX, 4u);
  EXPECT_EQ(consoleState.cursorY, 4u);
}

TEST_F(ConsoleOutput, TooSmallTextAndAFailedReadEndTheWait) {
  consoleInit(6);
  consoleState.resizeCallback = [](u32, u32) {};
  static std::string seen;
  seen.clear();
  // Samples the screen at the moment the program asks for input, then fails, which has to end the
  // wait instead of repeating it.
  win32Api.ReadConsoleInputA = [](W32Handle, W32InputRecord*, u32, u32* n) -> W32Bool {
    seen = FakeConsole::get().line(19);  // the screen while the program waits
    *n = 0;
    return 0;
  };
  consoleHandleResize(60, 20);
  EXPECT_EQ(seen.substr(0, 57), "Terminal is too small (60*20). It must be at least 80*25.");
}

TEST_F(ConsoleOutput, ExitLeavesEightyByTwentyFiveWithTheLastLines) {
  screen().largestY = 60;
  consoleInit(6);  // 80 x 50
  // Labels each row with its own number, so that its origin shows after the rows are moved.
  for (u32 line = 1; line <= 50; line++) {
    consoleGotoXY(1, line);
    consolePrintf("line %u", line);
  }
  // Called directly, not through the end of the process, so that the screen can still be examined.
  consoleAtExit();
  EXPECT_EQ(consoleState.rows, 25u);
  EXPECT_EQ(screen().height, 25u);
  // Lines 26 to 50 were copied to the top; the line feed at the bottom scrolled nothing in
  // this canned console, and the bottom line is blanked for the shell.
  EXPECT_EQ(screen().line(0).substr(0, 8), "line 26 ");
  EXPECT_EQ(screen().line(23).substr(0, 8), "line 49 ");
  EXPECT_EQ(screen().line(24), std::string(80, ' '));
  EXPECT_EQ(screen().attribute, 7u);
}

TEST_F(ConsoleOutput, CursorShapesAndColourAttributes) {
  static W32ConsoleCursorInfo last;
  win32Api.SetConsoleCursorInfo = [](W32Handle, const W32ConsoleCursorInfo* i) -> W32Bool {
    last = *i;
    return 1;
  };
  consoleInit(4);
  // Shape 0 hides the cursor but passes size 100, because Windows accepts only sizes from 1 to
  // 100.
  struct Case {
    u8 shape;
    u32 size;
    bool visible;
  } cases[] = {{0, 100, false}, {9, 9, true}, {99, 99, true}, {50, 50, true}};
  for (const Case& c : cases) {
    consoleSetCursorShape(c.shape);
    EXPECT_EQ(last.dwSize, c.size) << (int)c.shape;
    EXPECT_EQ(last.bVisible != 0, c.visible) << (int)c.shape;
  }
  // The attribute is foreground plus 16 times background: 14 and 1 give 30. The single setters
  // keep the other half, so background 4 gives 78 and then foreground 2 gives 66.
  consoleSetColours(14, 1);
  EXPECT_EQ(screen().attribute, 14 + 16 * 1);
  consoleSetBackground(4);
  EXPECT_EQ(screen().attribute, 14 + 16 * 4);
  consoleSetForeground(2);
  EXPECT_EQ(screen().attribute, 2 + 16 * 4);
}

}  // namespace
