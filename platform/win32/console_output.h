// The Win32 console screen: modes, sizes, colours, the remembered cursor, the program's own
// walk of control characters, saved rectangles and the too-small warning, on the Win32
// table. The Windows build's console functions (platform/console.h) forward here.
#ifndef QV_PLATFORM_WIN32_CONSOLE_OUTPUT_H
#define QV_PLATFORM_WIN32_CONSOLE_OUTPUT_H

#include <stdarg.h>

#include "platform/win32/win32_api.h"

namespace win32 {

typedef void (*ResizeCallback)(u32 columns, u32 rows);

struct T_ConsoleState {
  W32Handle output;
  W32Handle input;
  u32 columns;
  u32 rows;
  u32 cursorX;          // remembered, 1-based
  u32 cursorY;
  u32 foreground;
  u32 background;
  u8 cursorShape;       // 0 hidden, else percent of the cell
  bool initialised;
  bool extended;
  bool outputProcessing;
  ResizeCallback resizeCallback;
};
extern T_ConsoleState consoleState;
// The defaults of a program that has not drawn yet (tests start from them).
void resetConsoleState();

// The text window is the whole screen: 1, 1 to columns, rows.
void consoleInit(u32 mode);
bool consoleSetWindowSize(u32 columns, u32 rows, bool forced);
void consoleSetForeground(u32 colour);
void consoleSetBackground(u32 colour);
void consoleSetColours(u32 foreground, u32 background);
void consoleGotoXY(u32 x, u32 y);
void consoleSetCursorShape(u8 shape);
void consoleSetOutputProcessing(bool on);
void consolePrintfV(const char* format, va_list args);
void consolePrintf(const char* format, ...);
void consolePutChar(char c);
void consoleWriteString(const char* text);
void consoleClearWindow();
// cells: 4 bytes each (character, attribute), line after line.
void consoleReadRegion(u32 left, u32 top, u32 right, u32 bottom, void* cells);
void consoleWriteRegion(u32 left, u32 top, u32 right, u32 bottom, const void* cells);
bool consoleMoveRegion(u32 left, u32 top, u32 right, u32 bottom, i32 dx, i32 dy);
void consoleBeep();
void consoleHandleResize(u32 columns, u32 rows);
void consolePollResize();
// The exit handler registered by the first consoleInit.
void consoleAtExit();

}  // namespace win32

#endif
