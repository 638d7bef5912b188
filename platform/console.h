// The screen half of the console interface: one set of declarations, one body per system
// (curses on Linux, the Win32 console on Windows). Everything the toolkit draws goes
// through these operations. Coordinates are 1-based columns (x) and lines (y); rectangles
// are inclusive.
#ifndef QV_PLATFORM_CONSOLE_H
#define QV_PLATFORM_CONSOLE_H

#include <stddef.h>

#include "foundation/memory.h"
#include "foundation/types.h"

// The console text window (textWindowLeft, textWindowTop, textWindowRight,
// textWindowBottom) is declared with the fatal exit, which wraps and pages with it; this
// driver keeps it up to date. Left and top are always 1.

// Modes of consoleInit: 1 and 2 are 40 x 25, 3 and 4 are 80 x 25 (the even ones in
// colour), 5 keeps the size, 6 follows the terminal's size (extended mode).
enum {
  CONSOLE_MODE_40_MONO = 1,
  CONSOLE_MODE_40 = 2,
  CONSOLE_MODE_80_MONO = 3,
  CONSOLE_MODE_80 = 4,
  CONSOLE_MODE_KEEP = 5,
  CONSOLE_MODE_EXTENDED = 6
};

// Cursor shapes and the four scroll-bar arrows in the numbering of the build.
#ifdef _WIN32
enum { CURSOR_HIDDEN = 0, CURSOR_NORMAL = 9, CURSOR_LARGE = 99 };
enum { GLYPH_ARROW_RIGHT = 16, GLYPH_ARROW_LEFT = 17, GLYPH_ARROW_UP = 30, GLYPH_ARROW_DOWN = 31 };
#else
enum { CURSOR_HIDDEN = 0, CURSOR_NORMAL = 1, CURSOR_LARGE = 2 };
// The curses alternate-character-set arrows: the attribute bit of the alternate set with
// the character that names the arrow in the terminal's line-drawing table.
enum {
  GLYPH_ALTCHARSET = 0x00400000,
  GLYPH_ARROW_RIGHT = GLYPH_ALTCHARSET | '+',
  GLYPH_ARROW_LEFT = GLYPH_ALTCHARSET | ',',
  GLYPH_ARROW_UP = GLYPH_ALTCHARSET | '-',
  GLYPH_ARROW_DOWN = GLYPH_ALTCHARSET | '.'
};
#endif

// Procedure told about terminal size changes (columns, lines).
typedef void (*ConsoleResizeProc)(u32 columns, u32 lines);

// The driver's own idea of the screen; one instance.
struct T_ConsoleGeometry {
  u32 screenColumns;
  u32 screenRows;
  u32 cursorX;               // remembered cursor, 1-based
  u32 cursorY;
  u32 foreground;            // 0 to 15
  u32 background;            // 0 to 15
  u8 cursorShape;
  bool wrap;
  bool wideMode;             // the terminal takes UTF-8; set before consoleInit
  bool initialised;
  bool extended;             // mode 6: the screen follows the terminal's size
  bool coloursUsed;
  volatile bool resizePending;
  volatile bool resizeInProgress;
  ConsoleResizeProc resizeCallback;
  bool terminalNotWider;     // the window's right edge is the terminal's last column
};
extern T_ConsoleGeometry consoleGeometry;

// The last cursor shape set (0 = hidden); the toolkit tests it before showing the cursor
// again after drawing.
extern u8 consoleCursorShape;

// Wide mode decides how bytes are written and the size of a saved cell.
void consoleSetWideMode(bool wide);

void consoleInit(u32 mode);
void consoleShutdown();
bool consoleSetWindowSize(u32 columns, u32 lines, bool forced);
void consoleSetForeground(u32 colour);
void consoleSetBackground(u32 colour);
void consoleSetColours(u32 foreground, u32 background);
void consoleSetBiosOutput(bool bios);
void consoleGotoXY(u32 x, u32 y);
void consoleWhereXY(u32* x, u32* y);
void consoleSetCursorShape(u8 shape);
// cells holds (x2 - x1 + 1) * (y2 - y1 + 1) cells of screenCellSize() bytes, row by row.
void consoleReadRegion(u32 x1, u32 y1, u32 x2, u32 y2, void* cells);
void consoleWriteRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* cells);
bool consoleMoveRegion(u32 x1, u32 y1, u32 x2, u32 y2, i32 dx, i32 dy);
void consoleSetWrap(bool wrap);
void consoleWriteString(const char* text);
// The program's own print grammar (formatTextV), not the C library's.
void consolePrintf(const char* format, ...);
void consolePutChar(u32 glyph);
void consoleClearWindow();
void consoleBeep();
#ifdef _WIN32
// The console window's title; a failure is ignored. Only the Windows console has one.
void consoleSetTitle(const char* title);
#endif

// Display columns of a byte's printable form (a control byte shows as "^A" and the like).
u32 charDisplayWidth(u32 character);
u64 displayLength(const char* text);
u64 displayLengthCapped(const char* text, u64 n);
// Copies up to the end, a line feed or max output bytes, each byte as its printable form;
// with terminate a NUL follows (out must then hold max + 1 bytes).
void copyLine(const char* text, u64 max, bool terminate, char* out);
u32 screenCellSize();

void consoleSetResizeCallback(ConsoleResizeProc callback);
void consoleResizeCheck();
void consoleApplyResize();
// The size-change signal handler and the wait it runs while the terminal is too small.
void consolePollResize(int signalNumber);
void consoleHandleResize(u32 columns, u32 lines);
// The window's size, replaced by the terminal's when the terminal can be asked.
void terminalSize(u32* columns, u32* lines);

#endif
