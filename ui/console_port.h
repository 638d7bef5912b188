// Everything the toolkit asks of the console, gathered in one table: the drawing calls, the
// saved cells, the input poll and the pauses of the mouse loops. The default entries are the
// console interface of the platform layer; the tests put a fake screen and scripted input in
// their place.
#ifndef QV_UI_CONSOLE_PORT_H
#define QV_UI_CONSOLE_PORT_H

#include "foundation/types.h"
#include "platform/inputevent.h"

struct T_ToolkitConsole {
  void (*gotoXY)(u32 x, u32 y);
  void (*whereXY)(u32* x, u32* y);
  void (*setColours)(u32 foreground, u32 background);
  // Prepared text at the cursor, which moves behind it.
  void (*writeText)(const char* text);
  void (*putChar)(u32 glyph);
  void (*setCursorShape)(u8 shape);
  // The last shape set, 0 when the cursor is hidden.
  u8 (*cursorShape)();
  u32 (*cellSize)();
  void (*readRegion)(u32 x1, u32 y1, u32 x2, u32 y2, void* cells);
  void (*writeRegion)(u32 x1, u32 y1, u32 x2, u32 y2, const void* cells);
  void (*beep)();
  // A non-blocking read of one event, and a blocking one.
  bool (*poll)(InputEvent& event);
  void (*wait)(InputEvent& event);
  // The pause of a mouse loop, in milliseconds.
  void (*pause)(u32 milliseconds);
  u64 (*clockMs)();
};
extern T_ToolkitConsole toolkitConsole;
// The platform's console, restored by tests that replaced entries.
extern const T_ToolkitConsole defaultToolkitConsole;

// The pause between the automatic steps of a held arrow or a held field edge.
#ifdef _WIN32
const u32 kRepeatPauseMs = 300;
#else
const u32 kRepeatPauseMs = 100;
#endif
// The pause between two polls of a loop that follows a held button.
const u32 kTrackingPauseMs = 50;

// The text window's size, read at the moment of use.
u32 windowWidth();
u32 windowHeight();

// The next event of a loop that follows the mouse: false when none is pending. A mouse event
// that only repeats the one before (a button held still) comes after a pause, so that a held
// button never keeps a processor busy.
bool pollNextEvent(InputEvent& event);

// Drawing shortcuts over the table.
void tkGoto(u32 x, u32 y);
void tkColours(u32 foreground, u32 background);
void tkWrite(const char* text);
// n spaces at (x, y) in the colours given.
void tkFillSpaces(u32 x, u32 y, u32 n, u32 foreground, u32 background);

// Saturating arithmetic of sizes.
inline u32 satSub(u32 a, u32 b) { return a > b ? a - b : 0; }

#endif
