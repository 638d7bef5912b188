// A small program that drives the console driver, the keyboard and the mouse the way the
// toolkit does, for the shell tests that run it under tmux. Not part of the product.
//
//   termdemo [-mode N] [-wide] [-mouse] [-gpm] [-log FILE] SCENARIO
//
// SCENARIO: show (the size), draw (colours and the edges of the screen), region (s saves
// a rectangle, o overdraws it, r restores it), unsafe (text with control bytes and escape
// sequences), resize (follows size changes through the input layer), escape (the escape
// delay curses was given). Every event is
// appended to the log file; q ends the program.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include "platform/win32/win32_api.h"
#else
#include <curses.h>
#include <sys/select.h>
#endif

#include "foundation/memory.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/inputevent.h"

static FILE* logFile = 0;
static const char* scenario = "show";
static u8 savedCells[40 * 8 * 32];

static void logLine(const char* text) {
  if (!logFile) return;
  fputs(text, logFile);
  fflush(logFile);
}

static void drawShow() {
  consoleSetColours(7, 0);
  consoleGotoXY(1, 1);
  const char* term = getenv("TERM");
  consolePrintf("SIZE %ux%u TERM=%s", textWindowRight, textWindowBottom, term ? term : "");
}

static void drawColours() {
  for (u32 fg = 0; fg < 16; fg++) {
    consoleSetColours(fg, fg == 0 ? 7 : 0);
    consoleGotoXY(1, 3 + fg);
    consolePrintf("FG%02u", fg);
  }
  consoleSetColours(7, 0);
}

static void drawEdges() {
  u32 w = textWindowRight, h = textWindowBottom;
  consoleGotoXY(1, 1);
  consolePrintf("TOP");
  // A line feed on the bottom line goes back to its start instead of scrolling.
  consoleGotoXY(1, h);
  consolePrintf("BOTTOM\nNEXT");
  // The bottom-right cell.
  consoleGotoXY(w, h);
  consolePrintf("Z");
  // Text running over the right edge continues on the next line.
  consoleGotoXY(w - 2, 20);
  consolePrintf("abcd");
  // A control byte shows as its printable form; a backspace stops at the left edge.
  consoleGotoXY(1, 22);
  consolePrintf("\x01" "X\b\b\b\bY");
  consoleGotoXY(20, 22);
  u32 x, y;
  consolePrintf("%s", "\x01");
  consoleWhereXY(&x, &y);
  consolePrintf(" col=%u", x);
  consoleGotoXY(40, 1);
  consolePutChar(GLYPH_ARROW_UP);
  consolePutChar(GLYPH_ARROW_DOWN);
}

static void drawPattern() {
  for (u32 y = 1; y <= 10; y++) {
    consoleSetColours(y % 8 == 0 ? 7 : y % 8, y % 2 ? 0 : 4);
    consoleGotoXY(1, y);
    consolePrintf("row %02u: the quick brown fox jumps over the lazy dog %u", y, y * 7);
  }
  consoleSetColours(7, 0);
}

static void drawUnsafe() {
  consoleGotoXY(1, 2);
  consolePrintf("A%sB", "\x1b[31mRED\x1b[0m");
  consoleGotoXY(1, 3);
  consolePrintf("C%sD", "\x9b" "32mGREEN");
  consoleGotoXY(1, 4);
  consolePrintf("E%sF", "\x1b]2;TITLE\x07");
  consoleGotoXY(1, 6);
  consolePrintf("caf%s", "\xe9");
  char copy[64];
  copyLine("\x1b[1mX\ty", 63, true, copy);
  consoleGotoXY(1, 5);
  consolePrintf("copy=%s len=%u", copy, u32(displayLength("\x1b[1mX\ty")));
}

static void draw() {
  consoleClearWindow();
  drawShow();
  if (strcmp(scenario, "draw") == 0) {
    drawColours();
    drawEdges();
  } else if (strcmp(scenario, "region") == 0) {
    drawPattern();
  } else if (strcmp(scenario, "unsafe") == 0) {
    drawUnsafe();
  } else if (strcmp(scenario, "escape") == 0) {
#ifndef _WIN32
    consoleGotoXY(1, 2);
    consolePrintf("ESCDELAY %d", get_escdelay());
#endif
  }
}

static void onResize(u32 columns, u32 lines) {
  char text[64];
  snprintf(text, sizeof text, "R %u %u\n", columns, lines);
  logLine(text);
  consoleSetWindowSize(columns, lines, false);
  draw();
}

static void sleepMs(long ms) {
#ifdef _WIN32
  win32Api.Sleep((u32)ms);
#else
  struct timeval t = {0, ms * 1000};
  select(0, 0, 0, 0, &t);
#endif
}

int main(int argc, char** argv) {
  u32 mode = CONSOLE_MODE_EXTENDED;
  bool wide = false, mouse = false, gpm = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-mode") == 0 && i + 1 < argc) mode = u32(atoi(argv[++i]));
    else if (strcmp(argv[i], "-wide") == 0) wide = true;
    else if (strcmp(argv[i], "-mouse") == 0) mouse = true;
    else if (strcmp(argv[i], "-gpm") == 0) gpm = true;
    else if (strcmp(argv[i], "-log") == 0 && i + 1 < argc) logFile = fopen(argv[++i], "a");
    else scenario = argv[i];
  }
  setlocale(LC_ALL, "");
  atexit(runExitHandlers);
  consoleSetWideMode(wide);
  consoleInit(mode);
  consoleSetCursorShape(CURSOR_HIDDEN);
  initConsoleInput(mouse, gpm, true, wide, onResize);
  draw();
  logLine("READY\n");

  u32 events = 0;
  for (;;) {
    InputEvent ev;
    ev.reset();
    ev.wait();
    char text[96];
    if (ev.kind == EVENT_KEY) {
      snprintf(text, sizeof text, "K %x %u\n", ev.key, ev.modifiers);
    } else if (ev.kind == EVENT_MOUSE) {
      snprintf(text, sizeof text, "M %u %u %u %u %u\n", ev.buttons, ev.x, ev.y,
               u32(ev.doubleClick), ev.modifiers);
    } else {
      continue;
    }
    logLine(text);
    events++;
    consoleGotoXY(1, textWindowBottom - 1);
    consolePrintf("EVENTS %u", events);
    if (ev.kind == EVENT_MOUSE) {
      sleepMs(100);  // the pause of the toolkit's mouse loops
      continue;
    }
    if (ev.key == 'q') break;
    if (strcmp(scenario, "region") == 0) {
      if (ev.key == 's') consoleReadRegion(5, 3, 44, 8, savedCells);
      if (ev.key == 'o') {
        consoleSetColours(15, 1);
        for (u32 y = 3; y <= 8; y++) {
          consoleGotoXY(5, y);
          consolePrintf("########################################");
        }
        consoleSetColours(7, 0);
      }
      if (ev.key == 'r') consoleWriteRegion(5, 3, 44, 8, savedCells);
      if (ev.key == 'm') {
        bool up = consoleMoveRegion(1, 2, 10, 3, 0, -5);
        consoleGotoXY(1, 12);
        consolePrintf("move=%u", u32(up));
      }
    }
  }
  logLine("EXIT\n");
  fatalError(0, 0, 0);
}
