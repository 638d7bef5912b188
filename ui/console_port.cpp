// The default console of the toolkit: the platform layer's own calls.
#include "ui/console_port.h"

#include <string.h>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "platform/console.h"

namespace {

// The fixed "%s" format keeps a percent sign in the text from being read as a conversion.
void portWriteText(const char* text) { consolePrintf("%s", text); }
u8 portCursorShape() { return consoleCursorShape; }
bool portPoll(InputEvent& event) { return event.poll(); }
void portWait(InputEvent& event) { event.wait(); }

void portPause(u32 milliseconds) { pauseMilliseconds(milliseconds); }
u64 portClock() { return clockMilliseconds(); }

void portReadRegion(u32 x1, u32 y1, u32 x2, u32 y2, void* cells) {
  consoleReadRegion(x1, y1, x2, y2, cells);
}
void portWriteRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* cells) {
  consoleWriteRegion(x1, y1, x2, y2, cells);
}

}  // namespace

// The entries are matched to the fields of T_ToolkitConsole by position alone, so both must keep
// the same order.
const T_ToolkitConsole defaultToolkitConsole = {
    consoleGotoXY,     consoleWhereXY, consoleSetColours, portWriteText, consolePutChar,
    consoleSetCursorShape, portCursorShape, screenCellSize, portReadRegion, portWriteRegion,
    consoleBeep,       portPoll,       portWait,          portPause,     portClock,
};

// A copy, so replacing an entry here leaves the default table intact for restoring.
T_ToolkitConsole toolkitConsole = defaultToolkitConsole;

// Both edges belong to the window, hence the + 1: left 1 and right 80 give a width of 80.
u32 windowWidth() { return textWindowRight + 1 - textWindowLeft; }
u32 windowHeight() { return textWindowBottom + 1 - textWindowTop; }

bool pollNextEvent(InputEvent& event) {
  // The poll overwrites the event, so the old values are kept first. Callers must pass the same
  // event object each time for the comparison to work.
  u32 kind = event.kind, buttons = event.buttons, x = event.x, y = event.y;
  if (!toolkitConsole.poll(event)) return false;
  // A double click is returned without the pause even when position and buttons are unchanged.
  if (event.kind == EVENT_MOUSE && kind == EVENT_MOUSE && event.buttons == buttons &&
      event.x == x && event.y == y && !event.doubleClick)
    toolkitConsole.pause(kTrackingPauseMs);
  return true;
}

void tkGoto(u32 x, u32 y) { toolkitConsole.gotoXY(x, y); }
void tkColours(u32 foreground, u32 background) { toolkitConsole.setColours(foreground, background); }
void tkWrite(const char* text) { toolkitConsole.writeText(text); }

void tkFillSpaces(u32 x, u32 y, u32 n, u32 foreground, u32 background) {
  // Returns before the colours or the cursor change.
  if (n == 0) return;
  char line[1025];
  // Leaves room for the closing zero; a request for 2000 spaces writes 1024.
  if (n > 1024) n = 1024;
  memset(line, ' ', n);
  line[n] = 0;
  tkColours(foreground, background);
  tkGoto(x, y);
  tkWrite(line);
}
