// The Windows body of the console screen: every operation forwards to the Win32 console
// logic; the shared geometry record follows its state.
#include <stdarg.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "platform/win32/console_output.h"
#include "platform/win32/win32_api.h"

// Keeps two copies of the console state: the working one in win32::consoleState and the record
// here that the rest of the program can read. Calls that change size, colours or cursor go to the
// win32 function first and then through follow(), which copies the result back. The values below
// stand until the first follow(). Text measuring at the end treats one byte as one column.
T_ConsoleGeometry consoleGeometry = {80, 25, 1, 1, 15, 0, 9, true, false, false, false, false,
                                     false, false, nullptr, true};
u8 consoleCursorShape = 9;

namespace {

// The constructor runs during static initialisation, so the win32 state is reset before main. It
// does not call follow().
struct StateReset {
  StateReset() { win32::resetConsoleState(); }
} stateReset;

// Copies one way only, so a value written straight into consoleGeometry is overwritten here. The
// wrap flag and the resize callback are not copied; their setters maintain them.
void follow() {
  const win32::T_ConsoleState& s = win32::consoleState;
  consoleGeometry.screenColumns = s.columns;
  consoleGeometry.screenRows = s.rows;
  consoleGeometry.cursorX = s.cursorX;
  consoleGeometry.cursorY = s.cursorY;
  consoleGeometry.foreground = s.foreground;
  consoleGeometry.background = s.background;
  consoleGeometry.cursorShape = s.cursorShape;
  consoleGeometry.initialised = s.initialised;
  consoleGeometry.extended = s.extended;
  consoleCursorShape = s.cursorShape;
}

}  // namespace

void consoleSetWideMode(bool) {}

void consoleInit(u32 mode) {
  win32::consoleInit(mode);
  follow();
}

void consoleShutdown() {}

bool consoleSetWindowSize(u32 columns, u32 lines, bool forced) {
  bool ok = win32::consoleSetWindowSize(columns, lines, forced);
  // Runs on failure too, so the record shows the size really in force.
  follow();
  return ok;
}

void consoleSetForeground(u32 colour) {
  win32::consoleSetForeground(colour);
  follow();
}

void consoleSetBackground(u32 colour) {
  win32::consoleSetBackground(colour);
  follow();
}

void consoleSetColours(u32 foreground, u32 background) {
  win32::consoleSetColours(foreground, background);
  follow();
}

void consoleSetBiosOutput(bool) {}

void consoleGotoXY(u32 x, u32 y) {
  win32::consoleGotoXY(x, y);
  follow();
}

// Reads the win32 state directly, so the answer does not depend on an earlier follow(). Both
// pointers must be valid.
void consoleWhereXY(u32* x, u32* y) {
  *x = win32::consoleState.cursorX;
  *y = win32::consoleState.cursorY;
}

void consoleSetCursorShape(u8 shape) {
  win32::consoleSetCursorShape(shape);
  follow();
}

void consoleReadRegion(u32 x1, u32 y1, u32 x2, u32 y2, void* cells) {
  win32::consoleReadRegion(x1, y1, x2, y2, cells);
}

void consoleWriteRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* cells) {
  win32::consoleWriteRegion(x1, y1, x2, y2, cells);
}

bool consoleMoveRegion(u32 x1, u32 y1, u32 x2, u32 y2, i32 dx, i32 dy) {
  return win32::consoleMoveRegion(x1, y1, x2, y2, dx, dy);
}

// Wrapping at the right edge is always on in this build.
void consoleSetWrap(bool) { consoleGeometry.wrap = true; }

void consoleWriteString(const char* text) { win32::consoleWriteString(text); }

void consolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  win32::consolePrintfV(format, args);
  va_end(args);
  follow();
}

void consolePutChar(u32 glyph) {
  // The cast keeps the low byte: 0x141 is written as 0x41.
  win32::consolePutChar((char)glyph);
  follow();
}

void consoleClearWindow() {
  win32::consoleClearWindow();
  follow();
}

void consoleBeep() { win32::consoleBeep(); }

// A failure leaves the old title: nothing depends on it.
void consoleSetTitle(const char* title) { win32Api.SetConsoleTitleA(title); }

// Every character takes one column of the console.
u32 charDisplayWidth(u32) { return 1; }
u64 displayLength(const char* text) { return text ? strlen(text) : 0; }
u64 displayLengthCapped(const char* text, u64 n) {
  if (!text) return 0;
  // Scans the whole text even for a small n, so it must be zero-terminated.
  u64 length = strlen(text);
  return length < n ? length : n;
}

// Stops at the terminator, a newline or max bytes: "ab\ncd" with max 10 gives "ab". With terminate
// set, out needs max + 1 bytes; null text gives an empty string.
void copyLine(const char* text, u64 max, bool terminate, char* out) {
  u64 o = 0;
  if (text)
    for (; text[o] && text[o] != '\n' && o < max; o++) out[o] = text[o];
  if (terminate) out[o] = 0;
}

u32 screenCellSize() { return 4; }

// Stored twice because follow() leaves the callback out.
void consoleSetResizeCallback(ConsoleResizeProc callback) {
  win32::consoleState.resizeCallback = callback;
  consoleGeometry.resizeCallback = callback;
}

void consoleResizeCheck() {}
void consoleApplyResize() {}
void consolePollResize(int) { win32::consolePollResize(); }
void consoleHandleResize(u32 columns, u32 lines) {
  win32::consoleHandleResize(columns, lines);
  follow();
}

void terminalSize(u32* columns, u32* lines) {
  *columns = win32::consoleState.columns;
  *lines = win32::consoleState.rows;
}
