// The Win32 console screen on the Win32 table.
#include "platform/win32/console_output.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"

namespace win32 {

// Draws on the console through 1-based coordinates and keeps its own copy of the cursor, colours
// and size in consoleState. Formatted text goes through walk, which handles control characters and
// line ends itself, inside the text window, and leaves the console only plain runs to write.
// consoleInit must come before drawing, since it obtains the handles; it also registers
// consoleAtExit, which brings the screen back to 80 x 25. Size records reach consoleHandleResize
// through consolePollResize, and it holds the program while the screen is too small.
T_ConsoleState consoleState;

namespace {

// At 4 bytes a cell this is 65532 bytes, just under 64 KB for one transfer.
const u32 MAX_CELLS_PER_CALL = 16383;
char outputBuffer[4096];

const char* const CONSOLE_FAILURE = "Cannot initialize output console.";
const char* const SCREEN_TOO_SMALL =
    "Console does not support this screen size. You can try to increase\n"
    "screen resolution or reduce font size to be sure to have a console\n"
    "with at least 80*25 characters.";

W32Coord coord(u32 x, u32 y) {
  W32Coord c;
  c.X = (i16)x;
  c.Y = (i16)y;
  return c;
}

// A line of n blanks (n at most the largest forced width).
char blankLine[4096];
// The result points to one shared buffer, valid until the next call; a longer request is cut to
// 4095.
const char* blanks(u32 n) {
  if (n > sizeof blankLine - 1) n = sizeof blankLine - 1;
  memset(blankLine, ' ', n);
  blankLine[n] = 0;
  return blankLine;
}

u32 clampU32(u32 v, u32 low, u32 high) { return v < low ? low : (v > high ? high : v); }

// The foreground takes the low four bits and the background the next four: 7 on 1 gives 7 + 16 =
// 0x17. A foreground above 15 would spill into the background.
void applyAttribute() {
  win32Api.SetConsoleTextAttribute(consoleState.output,
                                   (u16)(consoleState.foreground + 16 * consoleState.background));
}

// Moves only the console's own cursor, converting to its 0-based cells; the remembered cursor is
// left to the caller.
void moveConsoleCursor(u32 x, u32 y) {
  win32Api.SetConsoleCursorPosition(consoleState.output, coord(x - 1, y - 1));
}

void writeRun(const char* run, u32 n) {
  if (n == 0) return;
  u32 written = 0;
  win32Api.WriteConsoleA(consoleState.output, run, n, &written);
}

// The program's own walk of the text from the remembered cursor.
void walk(const char* text, u32 length) {
  // Works on local copies, stored back at the end; run and runLength mark the plain characters
  // seen but not yet written.
  u32 x = consoleState.cursorX, y = consoleState.cursorY;
  const u32 left = textWindowLeft, right = textWindowRight, bottom = textWindowBottom;
  const char* run = text;
  u32 runLength = 0;
  for (u32 i = 0; i < length; i++) {
    unsigned char c = (unsigned char)text[i];
    switch (c) {
      case 7:
        // The pending text is written first, so it is on the screen before the sound.
        writeRun(run, runLength);
        consoleBeep();
        break;
      case 8:
        // Steps back without erasing, and stops at the left edge instead of going up a line.
        if (x != left) x--;
        writeRun(run, runLength);
        moveConsoleCursor(x, y);
        break;
      case 10:
        x = left;
        // On the bottom line y stays where it is: the text returns to the left edge and nothing
        // scrolls.
        if (y < bottom) y++;
        writeRun(run, runLength);
        moveConsoleCursor(x, y);
        break;
      case 13:
        x = left;
        writeRun(run, runLength);
        moveConsoleCursor(x, y);
        break;
      default:
        // The character for the last column is written with its run, hence the + 1, then the
        // position wraps. From column 1 of an 80-column window, 79 characters bring x to 80 and
        // the 80th goes out with them, leaving the cursor at column 1 of the next line.
        if (x >= right) {
          x = left;
          if (y < bottom) y++;
          writeRun(run, runLength + 1);
          moveConsoleCursor(x, y);
        } else {
          x++;
          runLength++;
          continue;
        }
        break;
    }
    // Each character that reaches this point has been dealt with, so the next run starts after it.
    run = text + i + 1;
    runLength = 0;
  }
  writeRun(run, runLength);
  if (runLength && x == right) moveConsoleCursor(x, y);
  consoleState.cursorX = x;
  consoleState.cursorY = y;
}

// Reads or writes a rectangle in chunks of whole lines that stay below the cell limit.
void transferRegion(u32 left, u32 top, u32 right, u32 bottom, W32CharInfo* cells, bool write) {
  if (right < left || bottom < top) return;
  u32 w = right - left + 1, h = bottom - top + 1;
  // 80 x 25 is 2000 cells and goes in one call. 200 x 100 is 20000, so 16383 / 200 gives 81 lines
  // a call: one chunk of 81 lines and one of 19.
  u32 linesPerCall = (u64)w * h > MAX_CELLS_PER_CALL ? MAX_CELLS_PER_CALL / w : h;
  // A line wider than the limit would give 0 and the loop would never advance.
  if (linesPerCall == 0) linesPerCall = 1;
  for (u32 line = 0; line < h; line += linesPerCall) {
    u32 n = h - line < linesPerCall ? h - line : linesPerCall;
    W32SmallRect region;
    // The region is 0-based with both ends included, so 1 to 80 becomes 0 to 79.
    region.Left = (i16)(left - 1);
    region.Top = (i16)(top - 1 + line);
    region.Right = (i16)(right - 1);
    region.Bottom = (i16)(top - 1 + line + n - 1);
    W32CharInfo* chunk = cells + (size_t)line * w;
    if (write)
      win32Api.WriteConsoleOutputA(consoleState.output, chunk, coord(w, n), coord(0, 0), &region);
    else
      win32Api.ReadConsoleOutputA(consoleState.output, chunk, coord(w, n), coord(0, 0), &region);
  }
}

}  // namespace

void resetConsoleState() {
  consoleState.output = W32_INVALID_HANDLE;
  consoleState.input = W32_INVALID_HANDLE;
  consoleState.columns = 80;
  consoleState.rows = 25;
  consoleState.cursorX = consoleState.cursorY = 1;
  consoleState.foreground = 15;
  consoleState.background = 0;
  consoleState.cursorShape = 9;
  consoleState.initialised = false;
  consoleState.extended = false;
  consoleState.outputProcessing = false;
  consoleState.resizeCallback = nullptr;
  textWindowLeft = textWindowTop = 1;
  textWindowRight = 80;
  textWindowBottom = 25;
}

void consoleInit(u32 mode) {
  // The handles and the exit handler are taken once; a later call only sets the mode again, as
  // consoleAtExit does.
  if (!consoleState.initialised) {
    consoleState.initialised = true;
    consoleState.output = win32Api.GetStdHandle(W32_STD_OUTPUT_HANDLE);
    consoleState.input = win32Api.GetStdHandle(W32_STD_INPUT_HANDLE);
    if (consoleState.output == W32_INVALID_HANDLE || consoleState.input == W32_INVALID_HANDLE ||
        !consoleState.output)
      fatalError(CONSOLE_FAILURE, 0, 1);
    registerExitHandler(consoleAtExit);
  }
  consoleState.cursorX = consoleState.cursorY = 1;
  W32Coord largest = win32Api.GetLargestConsoleWindowSize(consoleState.output);
  u32 largestColumns = largest.X > 0 ? (u32)largest.X : 0;
  u32 largestRows = largest.Y > 0 ? (u32)largest.Y : 0;
  // Mode 0 and modes above 6 keep the current size and the extended flag; mode 5 keeps the size
  // only.
  u32 columns = consoleState.columns, rows = consoleState.rows;
  switch (mode) {
    case 1:
    case 2:
      columns = 40, rows = 25, consoleState.extended = false;
      break;
    case 3:
    case 4:
      columns = 80, rows = 25, consoleState.extended = false;
      break;
    case 5:
      consoleState.extended = false;
      break;
    case 6:
      columns = 80;
      // Uses the largest window's height when it is 25 to 49, otherwise 50: 43 gives 43 and 60
      // gives 50. Below 25 it also gives 50, which the size check further down turns into the
      // fatal message.
      rows = (largestRows >= 25 && largestRows <= 49) ? largestRows : 50;
      consoleState.extended = true;
      break;
    default:
      break;
  }
  if (mode == 0 || mode >= 5) {
    if (columns > 1024) columns = 1024;
    if (rows > 1024) rows = 1024;
  }
  textWindowLeft = textWindowTop = 1;
  textWindowRight = columns;
  textWindowBottom = rows;
  // Checked before the resize, which would otherwise quietly cut the size to what fits.
  if (largestColumns < columns || largestRows < rows) fatalError(SCREEN_TOO_SMALL, 0, 1);
  // The unforced call raises small sizes to 80 x 25, so it can change the columns and the text
  // window set above.
  if (!consoleSetWindowSize(columns, rows, false)) fatalError(CONSOLE_FAILURE, 0, 1);
  applyAttribute();
  for (u32 line = 1; line <= consoleState.rows; line++) {
    consoleGotoXY(1, line);
    consolePrintf("%s", blanks(consoleState.columns));
  }
  consoleSetOutputProcessing(consoleState.outputProcessing);
  consoleGotoXY(1, 1);
}

bool consoleSetWindowSize(u32 columns, u32 rows, bool forced) {
  if (forced) {
    columns = clampU32(columns, 10, 4095);
    rows = clampU32(rows, 10, 4095);
  } else {
    columns = clampU32(columns, 80, 1024);
    rows = clampU32(rows, 25, 1024);
  }
  bool result = true;
  // Before consoleInit there is no handle to work on, so the size is only recorded.
  if (consoleState.initialised) {
    W32Coord largest = win32Api.GetLargestConsoleWindowSize(consoleState.output);
    if (largest.X <= 0 || largest.Y <= 0) {
      result = false;
    } else {
      u32 lc = (u32)largest.X < 80 ? 80 : (u32)largest.X;
      u32 lr = (u32)largest.Y < 25 ? 25 : (u32)largest.Y;
      if (columns > lc) columns = lc;
      if (rows > lr) rows = lr;
      u32 inputMode = 0;
      bool haveMode = win32Api.GetConsoleMode(consoleState.input, &inputMode) != 0;
      // Window input is switched off during the change, so that this resize does not queue a size
      // record of its own; the old mode returns afterwards.
      if (haveMode) win32Api.SetConsoleMode(consoleState.input, inputMode & ~W32_ENABLE_WINDOW_INPUT);
      W32ConsoleScreenBufferInfo info;
      memset(&info, 0, sizeof info);
      if (win32Api.GetConsoleScreenBufferInfo(consoleState.output, &info)) {
        u32 width = (u32)(info.srWindow.Right - info.srWindow.Left + 1);
        u32 height = (u32)(info.srWindow.Bottom - info.srWindow.Top + 1);
        // The console refuses a buffer smaller than its window, so the window shrinks first, then
        // the buffer is sized, then the window opens to its full size. From 120 x 30 to 80 x 50
        // the steps are window 80 x 30, buffer 80 x 50, window 80 x 50.
        if (width > columns || height > rows) {
          W32SmallRect shrunk;
          shrunk.Left = shrunk.Top = 0;
          shrunk.Right = (i16)((width < columns ? width : columns) - 1);
          shrunk.Bottom = (i16)((height < rows ? height : rows) - 1);
          if (!win32Api.SetConsoleWindowInfo(consoleState.output, 1, &shrunk)) result = false;
        }
      }
      if (result) {
        if (!win32Api.SetConsoleScreenBufferSize(consoleState.output, coord(columns, rows))) {
          result = false;
        } else {
          W32SmallRect window;
          window.Left = window.Top = 0;
          window.Right = (i16)(columns - 1);
          window.Bottom = (i16)(rows - 1);
          result = win32Api.SetConsoleWindowInfo(consoleState.output, 1, &window) != 0;
        }
      }
      if (haveMode) win32Api.SetConsoleMode(consoleState.input, inputMode);
    }
  }
  // The size and text window are recorded even when the console refused, so callers have to look
  // at the result.
  consoleState.columns = columns;
  consoleState.rows = rows;
  textWindowRight = columns;
  textWindowBottom = rows;
  return result;
}

void consoleSetForeground(u32 colour) {
  consoleState.foreground = colour;
  applyAttribute();
}

void consoleSetBackground(u32 colour) {
  consoleState.background = colour;
  applyAttribute();
}

void consoleSetColours(u32 foreground, u32 background) {
  consoleState.foreground = foreground;
  consoleState.background = background;
  applyAttribute();
}

void consoleGotoXY(u32 x, u32 y) {
  moveConsoleCursor(x, y);
  consoleState.cursorX = x;
  consoleState.cursorY = y;
}

void consoleSetCursorShape(u8 shape) {
  consoleState.cursorShape = shape;
  W32ConsoleCursorInfo info;
  info.bVisible = shape != 0;
  // The console accepts sizes 1 to 100 only, so a hidden cursor still passes a valid one.
  info.dwSize = shape == 0 ? 100 : shape;
  win32Api.SetConsoleCursorInfo(consoleState.output, &info);
}

void consoleSetOutputProcessing(bool on) {
  consoleState.outputProcessing = on;
  u32 mode = 0;
  win32Api.GetConsoleMode(consoleState.output, &mode);
  const u32 bits = W32_ENABLE_PROCESSED_OUTPUT | W32_ENABLE_WRAP_AT_EOL_OUTPUT;
  // With both bits off, the console neither acts on control characters nor wraps at the line end;
  // walk does that work for the text printed through it.
  win32Api.SetConsoleMode(consoleState.output, on ? mode | bits : mode & ~bits);
}

void consolePrintfV(const char* format, va_list args) {
  i64 n = formatTextV(outputBuffer, sizeof outputBuffer, format, args);
  if (n <= 0) return;
  // The length is measured in the buffer rather than taken from n, so it cannot pass 4095.
  u32 length = (u32)strnlen(outputBuffer, sizeof outputBuffer - 1);
  walk(outputBuffer, length);
}

void consolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consolePrintfV(format, args);
  va_end(args);
}

void consolePutChar(char c) { walk(&c, 1); }

// Writes directly, without walk: the remembered cursor does not follow and control characters are
// left to the console.
void consoleWriteString(const char* text) {
  if (text) writeRun(text, (u32)strlen(text));
}

void consoleClearWindow() {
  for (u32 line = textWindowTop; line <= textWindowBottom; line++) {
    consoleGotoXY(textWindowLeft, line);
    consolePrintf("%s", blanks(textWindowRight + 1 - textWindowLeft));
  }
}

void consoleReadRegion(u32 left, u32 top, u32 right, u32 bottom, void* cells) {
  transferRegion(left, top, right, bottom, (W32CharInfo*)cells, false);
}

void consoleWriteRegion(u32 left, u32 top, u32 right, u32 bottom, const void* cells) {
  transferRegion(left, top, right, bottom, (W32CharInfo*)cells, true);
}

bool consoleMoveRegion(u32 left, u32 top, u32 right, u32 bottom, i32 dx, i32 dy) {
  if (right < left || bottom < top) return false;
  // A move that would leave the text window is refused: with left 3, window left 1 and dx -3, only
  // 2 columns are free. The 64-bit sums keep the unsigned coordinates from wrapping.
  if (dx < 0 ? (i64)left - textWindowLeft < -(i64)dx : (i64)right + dx > textWindowRight)
    return false;
  if (dy < 0 ? (i64)top - textWindowTop < -(i64)dy : (i64)bottom + dy > textWindowBottom)
    return false;
  u64 cells = (u64)(right - left + 1) * (bottom - top + 1);
  W32CharInfo* buffer = (W32CharInfo*)malloc((size_t)(cells * sizeof(W32CharInfo)));
  if (!buffer) return false;
  // The whole source is read before anything is written, so the two rectangles may overlap. The
  // cells left behind keep their content.
  consoleReadRegion(left, top, right, bottom, buffer);
  consoleWriteRegion((u32)(left + dx), (u32)(top + dy), (u32)(right + dx), (u32)(bottom + dy),
                     buffer);
  free(buffer);
  return true;
}

void consoleBeep() { win32Api.Beep(400, 100); }

void consoleHandleResize(u32 c, u32 r) {
  bool withCallback = consoleState.extended && consoleState.resizeCallback;
  // With a callback the layout can adapt, so 80 x 25 is enough; without one the screen must hold
  // the current size.
  u32 needColumns = withCallback ? 80 : consoleState.columns;
  u32 needRows = withCallback ? 25 : consoleState.rows;
  // A size of zero is taken as just sufficient, so no warning appears.
  if (c == 0 || r == 0) {
    c = needColumns;
    r = needRows;
  }
  if (c < needColumns || r < needRows) {
    u32 line = r + textWindowTop - 1;
    if (line > textWindowBottom) line = textWindowBottom;
    u32 width = textWindowRight - textWindowLeft + 1;
    W32CharInfo* saved = (W32CharInfo*)allocateMemory((u64)width * sizeof(W32CharInfo));
    consoleReadRegion(textWindowLeft, line, textWindowRight, line, saved);
    u32 x = consoleState.cursorX, y = consoleState.cursorY;
    u32 f = consoleState.foreground, b = consoleState.background;
    consoleSetColours(15, 0);
    consoleGotoXY(textWindowLeft, line);
    consolePrintf("Terminal is too small (%u*%u). It must be at least %u*%u.", c, r, needColumns,
                  needRows);
    // Input records are read until a size record brings enough room; a failed read (the
    // console has gone) ends the wait too.
    for (;;) {
      W32InputRecord record;
      u32 read = 0;
      if (!win32Api.ReadConsoleInputA(consoleState.input, &record, 1, &read) || read == 0) break;
      // Keys and mouse records that arrive during the wait are read and dropped.
      if (record.EventType != W32_WINDOW_BUFFER_SIZE_EVENT) continue;
      i32 nc = record.Event.WindowBufferSizeEvent.dwSize.X;
      i32 nr = record.Event.WindowBufferSizeEvent.dwSize.Y;
      if (nc >= (i32)needColumns && nr >= (i32)needRows) {
        c = (u32)nc;
        r = (u32)nr;
        break;
      }
    }
    consoleWriteRegion(textWindowLeft, line, textWindowRight, line, saved);
    free(saved);
    consoleSetColours(f, b);
    consoleGotoXY(x, y);
  }
  // This is reached after a failed read as well, so the callback can receive a size below the
  // minimum.
  if (withCallback) consoleState.resizeCallback(c, r);
}

void consolePollResize() {
  W32InputRecord record;
  u32 read = 0;
  // Only the head of the queue is examined; a size record behind a key waits until that key has
  // been read.
  if (!win32Api.PeekConsoleInputA(consoleState.input, &record, 1, &read) || read == 0) return;
  if (record.EventType != W32_WINDOW_BUFFER_SIZE_EVENT) return;
  win32Api.ReadConsoleInputA(consoleState.input, &record, 1, &read);
  consoleHandleResize((u32)(u16)record.Event.WindowBufferSizeEvent.dwSize.X,
                      (u32)(u16)record.Event.WindowBufferSizeEvent.dwSize.Y);
}

void consoleAtExit() {
  consoleSetColours(7, 0);
  consoleSetCursorShape(9);
  // In a crash the screen is neither saved nor resized; only the colours, the cursor and the last
  // line are handled.
  if (!isCrashing()) {
    // The last lines of the screen, at most 80 x 25, go to the top of the 80 x 25 console.
    u32 width = textWindowRight - textWindowLeft + 1;
    u32 height = textWindowBottom - textWindowTop + 1;
    if (width > 80) width = 80;
    if (height > 25) height = 25;
    W32CharInfo* saved = (W32CharInfo*)allocateMemory(8000);
    u32 top = textWindowBottom - height + 1;
    consoleReadRegion(textWindowLeft, top, textWindowLeft + width - 1, textWindowBottom, saved);
    // This clears the screen, so the lines had to be read before it.
    consoleInit(4);
    consoleWriteRegion(1, 1, width, height, saved);
    free(saved);
    consoleSetColours(7, 0);
    consoleSetCursorShape(9);
  }
  // Processing is on for the line feed, so that the console itself scrolls a line up. It is off
  // for the blanks, since filling the last cell with wrapping on would scroll again, and on at the
  // end for whoever uses the console next.
  consoleSetOutputProcessing(true);
  consoleGotoXY(1, textWindowBottom);
  writeRun("\n", 1);
  consoleSetOutputProcessing(false);
  consoleGotoXY(1, textWindowBottom);
  consolePrintf("%s", blanks(textWindowRight - textWindowLeft + 1));
  consoleGotoXY(1, textWindowBottom);
  consoleSetOutputProcessing(true);
}

}  // namespace win32
