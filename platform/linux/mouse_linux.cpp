// The Linux mouse: gpm on a virtual console, curses mouse reports elsewhere. Whatever the
// source, one button state and one pointer position; while a button is held every poll
// reports it again, which gives the toolkit its auto-repeat on scroll arrows.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "platform/input.h"
#include "platform/linux/large_files_linux.h"
#include "platform/osenv.h"

T_MouseState mouseState;
u64 defaultMouseClock() { return tickCount(); }
u64 (*mouseClock)() = defaultMouseClock;

namespace {

// The curses mouse of interface version 2: press, release and click of buttons 1 to 5,
// double click of button 1, Shift, Ctrl, Alt and position reports.
const u32 kCursesMouseMask = 0x1E739CEF;
// Without press, release, click and double click of button 1 and press, release and click
// of button 3 the curses mouse is of no use.
const u32 kCursesMouseNeeded = 0x1C0F;

const u32 B1_RELEASED = 0x1, B1_PRESSED = 0x2, B1_CLICKED = 0x4, B1_DOUBLE = 0x8;
const u32 B2_RELEASED = 0x20, B2_PRESSED = 0x40, B2_CLICKED = 0x80;
const u32 B3_RELEASED = 0x400, B3_PRESSED = 0x800, B3_CLICKED = 0x1000;
const u32 B4_PRESSED = 0x10000, B5_PRESSED = 0x200000;
const u32 MASK_CTRL = 0x2000000, MASK_SHIFT = 0x4000000, MASK_ALT = 0x8000000;

const u32 GPM_EV_DOWN = 4, GPM_EV_UP = 8, GPM_EV_DOUBLE = 32, GPM_EV_MFLAG = 128;

const int kCursesMouseCode = 0x199;
const int kFunctionKeyResult = 0x100;

// Button-event tracking for terminals of the xterm kind: ESC [?1002h for the parameter 1,
// ESC [?1002l for 0.
const char kTrackingString[] = "\x1b[?1002%?%p1%{1}%=%th%el%;";

u32 modifiersFromMask(u32 bstate) {
  u32 m = 0;
  if (bstate & MASK_SHIFT) m |= MOD_SHIFT;
  if (bstate & MASK_CTRL) m |= MOD_CTRL;
  if (bstate & MASK_ALT) m |= MOD_ALT;
  return m;
}

u32 modifiersFromShiftState(u8 state) {
  u32 m = 0;
  if (state & 0x31) m |= MOD_SHIFT;
  if (state & 0xC4) m |= MOD_CTRL;
  if (state & 0x0A) m |= MOD_ALT;
  return m;
}

u16 clampPosition(i32 v) {
  if (v < 0) return 0;
  if (v > 0xFFFF) return 0xFFFF;
  return u16(v);
}

// The queue is first in, first out: reports are handled in the order the user made them.
bool queueTake(T_CursesMouseEvent* event) {
  if (mouseState.queueCount == 0) return false;
  *event = mouseState.queue[0];
  mouseState.queueCount--;
  memmove(&mouseState.queue[0], &mouseState.queue[1],
          mouseState.queueCount * sizeof(T_CursesMouseEvent));
  return true;
}

// Puts an event back in front, to be taken next.
void queuePutBack(const T_CursesMouseEvent& event) {
  if (mouseState.queueCount >= MOUSE_QUEUE_SIZE) return;
  memmove(&mouseState.queue[1], &mouseState.queue[0],
          mouseState.queueCount * sizeof(T_CursesMouseEvent));
  mouseState.queue[0] = event;
  mouseState.queueCount++;
}

// Curses reports each press and release of the left button on its own; a second press on
// the cell of a click, soon enough after it, makes its release a double click. Any other
// button, or a release away from the press, forgets the click.
void resolveDoubleClick(T_CursesMouseEvent* ev, u64 now) {
  T_MouseState& m = mouseState;
  u32 b = ev->bstate;
  if (b & B1_PRESSED) {
    m.secondPress = m.clickKept && ev->x == m.clickX && ev->y == m.clickY &&
                    now - m.clickTime <= u64(DOUBLE_CLICK_MS);
    m.clickKept = false;
    m.leftHeld = true;
    m.pressX = ev->x;
    m.pressY = ev->y;
  } else if (b & B1_RELEASED) {
    bool onPressCell = m.leftHeld && ev->x == m.pressX && ev->y == m.pressY;
    if (onPressCell && m.secondPress) {
      ev->bstate = (b & ~B1_RELEASED) | B1_DOUBLE;
      m.clickKept = false;
    } else if (onPressCell) {
      m.clickKept = true;
      m.clickX = ev->x;
      m.clickY = ev->y;
      m.clickTime = now;
    } else {
      m.clickKept = false;
    }
    m.leftHeld = false;
    m.secondPress = false;
  } else if (b & (B2_PRESSED | B3_PRESSED | B2_CLICKED | B3_CLICKED)) {
    m.clickKept = false;
  }
}

void queueFill() {
  u64 now = mouseClock();
  while (mouseState.queueCount < MOUSE_QUEUE_SIZE &&
         terminalInput.getMouse(&mouseState.queue[mouseState.queueCount])) {
    resolveDoubleClick(&mouseState.queue[mouseState.queueCount], now);
    mouseState.queueCount++;
  }
}

int virtualConsoleNumber() {
  const char* name = ttyname(0);
  int vc = 0;
  if (!name) return 0;
  if (strncmp(name, "/dev/tty", 8) == 0) {
    if (sscanf(name, "/dev/tty%d", &vc) != 1) vc = 0;
  } else if (strncmp(name, "/dev/vc/", 8) == 0) {
    if (sscanf(name, "/dev/vc/%d", &vc) != 1) vc = 0;
  }
  return vc;
}

void clearOutputs(u32* modifiers, u32* keyRead, u32* key, u32* wideChar) {
  *modifiers = 0;
  *keyRead = 0;
  *key = 0;
  *wideChar = 0;
}

bool reading() { return mouseState.initialised && mouseState.enabled; }

}  // namespace

bool decodeMouseReport(bool sgr, const u8* bytes, u32 count, T_CursesMouseEvent* event) {
  u32 code, x, y;
  bool release;
  if (sgr) {
    if (count < 6 || (bytes[count - 1] != 'M' && bytes[count - 1] != 'm')) return false;
    u32 values[3] = {0, 0, 0};
    u32 field = 0, digits = 0;
    for (u32 i = 0; i + 1 < count; i++) {
      u8 c = bytes[i];
      if (c == ';') {
        if (digits == 0 || ++field > 2) return false;
        digits = 0;
      } else if (c >= '0' && c <= '9') {
        if (++digits > 5) return false;
        values[field] = values[field] * 10 + u32(c - '0');
      } else {
        return false;
      }
    }
    if (field != 2 || digits == 0) return false;
    code = values[0];
    x = values[1];
    y = values[2];
    release = bytes[count - 1] == 'm';
  } else {
    if (count != 3 || bytes[0] < 32 || bytes[1] < 33 || bytes[2] < 33) return false;
    code = bytes[0] - 32u;
    x = bytes[1] - 32u;
    y = bytes[2] - 32u;
    release = (code & 3) == 3 && !(code & 64);
  }
  if (x == 0 || y == 0) return false;
  u32 b = 0;
  if (code & 4) b |= MASK_SHIFT;
  if (code & 8) b |= MASK_ALT;
  if (code & 16) b |= MASK_CTRL;
  u32 button = code & 3;
  if (code & 64) {
    // The wheel: 64 away from the user, 65 towards; no release follows.
    if (button == 0) b |= B4_PRESSED;
    else if (button == 1) b |= B5_PRESSED;
  } else if (code & 32) {
    // Motion with a button held: only the position changes.
  } else if (release) {
    static const u32 released[3] = {B1_RELEASED, B2_RELEASED, B3_RELEASED};
    // X10 does not tell which button went up.
    b |= sgr ? (button < 3 ? released[button] : 0) : (B1_RELEASED | B2_RELEASED | B3_RELEASED);
  } else {
    static const u32 pressed[3] = {B1_PRESSED, B2_PRESSED, B3_PRESSED};
    if (button < 3) b |= pressed[button];
  }
  event->id = 0;
  event->x = i32(x - 1);
  event->y = i32(y - 1);
  event->z = 0;
  event->bstate = b;
  return true;
}

bool MouseInit(bool tryGpm, bool wide) {
  if (mouseState.initialised) return true;
  memset(&mouseState, 0, sizeof mouseState);
  mouseState.wide = wide;
  mouseState.gpmDescriptor = -1;

  if (tryGpm) {
    mouseState.gpmDescriptor = terminalInput.gpmOpen(virtualConsoleNumber());
    if (mouseState.gpmDescriptor >= 0) {
      mouseState.initialised = 1;
      mouseState.gpmConnected = 1;
    }
  }
  if (!mouseState.initialised) {
    bool emulator = mouseState.gpmDescriptor == -2;
    if (emulator) terminalInput.gpmClose();
    u32 granted = terminalInput.mouseMask(kCursesMouseMask);
    if ((granted & kCursesMouseNeeded) == kCursesMouseNeeded) {
      mouseState.initialised = 1;
      if (emulator && !terminalInput.hasMouseModeString()) {
        terminalInput.sendParamString(kTrackingString, 1);
        mouseState.trackingSent = true;
      }
    } else {
      terminalInput.mouseMask(0);
    }
  }
  if (mouseState.initialised) registerExitHandler(MouseShutdown);
  return mouseState.initialised != 0;
}

void MouseShutdown() {
  if (mouseState.gpmConnected) {
    mouseState.gpmConnected = 0;
    if (!isCrashing()) terminalInput.gpmClose();
  } else if (mouseState.initialised) {
    // Whatever reporting was switched on at start goes off again, so that the shell is
    // not flooded with mouse reports after the program.
    if (mouseState.trackingSent) {
      terminalInput.sendParamString(kTrackingString, 0);
      mouseState.trackingSent = false;
    }
    terminalInput.mouseMask(0);
  }
  mouseState.initialised = 0;
  mouseState.enabled = 0;
}

bool gpmPollEvent() {
  if (mouseState.gpmPending) return true;
  T_GpmMouseEvent ev;
  if (terminalInput.gpmRead(&ev)) {
    i32 x = ev.x, y = ev.y;
    if (!terminalInput.gpmZeroBased()) {
      x--;
      y--;
    }
    mouseState.x = clampPosition(x);
    mouseState.y = clampPosition(y);
    u8 pressed = ev.buttons & (MOUSE_LEFT | MOUSE_MIDDLE | MOUSE_RIGHT);
    if (ev.type & GPM_EV_UP) mouseState.buttons &= u8(~pressed);
    else if (ev.type & GPM_EV_DOWN) mouseState.buttons |= pressed;
    if ((ev.type & GPM_EV_UP) && (ev.type & GPM_EV_DOUBLE) && !(ev.type & GPM_EV_MFLAG) &&
        (ev.buttons & MOUSE_LEFT)) {
      mouseState.buttons = 0;
      mouseState.doubleClick = true;
    } else {
      mouseState.doubleClick = false;
    }
    mouseState.gpmModifiers = ev.modifiers;
    mouseState.gpmPending = true;
    return true;
  }
  if (mouseState.buttons) {
    // Nothing new while a button is held: the hold is reported again.
    mouseState.gpmModifiers = 0;
    mouseState.gpmPending = true;
    return true;
  }
  return false;
}

bool cursesMouseNextEvent(T_CursesMouseEvent* event, u32* keyRead, u32* key, u32* wideChar) {
  if (queueTake(event)) return true;
  u32 code = 0;
  int result = terminalInput.readKey(mouseState.wide, &code);
  bool isMouse = mouseState.wide ? (result == kFunctionKeyResult && code == u32(kCursesMouseCode))
                                 : result == kCursesMouseCode;
  if (isMouse) {
    queueFill();
    return queueTake(event);
  }
  if (result != -1) {
    *keyRead = 1;
    *key = u32(result);
    *wideChar = mouseState.wide ? code : 0;
  }
  return false;
}

u32 MouseReadEvent(u32* modifiers, u32* keyRead, u32* key, u32* wideChar) {
  clearOutputs(modifiers, keyRead, key, wideChar);
  if (!reading()) return 0;

  if (!mouseState.gpmConnected) {
    T_CursesMouseEvent ev;
    if (!cursesMouseNextEvent(&ev, keyRead, key, wideChar)) {
      if (*keyRead) {
        mouseState.buttons = 0;
        return 0;
      }
      return mouseState.buttons;
    }
    mouseState.x = clampPosition(ev.x);
    mouseState.y = clampPosition(ev.y);
    u32 b = ev.bstate;
    if (b & (B4_PRESSED | B5_PRESSED)) {
      // The wheel is a key: Page Up away from the user, Page Down towards.
      u32 pageKey = (b & B4_PRESSED) ? KC_PGUP : KC_PGDN;
      mouseState.buttons = 0;
      *keyRead = 1;
      if (mouseState.wide) {
        *key = kFunctionKeyResult;
        *wideChar = pageKey;
      } else {
        *key = pageKey;
      }
      *modifiers = modifiersFromMask(b);
      return 0;
    }
    if (b & (B1_RELEASED | B1_CLICKED)) mouseState.buttons &= u8(~MOUSE_LEFT);
    if (b & (B2_RELEASED | B2_CLICKED)) mouseState.buttons &= u8(~MOUSE_MIDDLE);
    if (b & (B3_RELEASED | B3_CLICKED)) mouseState.buttons &= u8(~MOUSE_RIGHT);
    u32 clicked = 0;
    if (b & B1_DOUBLE) {
      queuePutBack(ev);
      mouseState.buttons = 0;
      return 0;
    }
    if (b & B1_PRESSED) mouseState.buttons |= MOUSE_LEFT;
    if (b & B2_PRESSED) mouseState.buttons |= MOUSE_MIDDLE;
    if (b & B3_PRESSED) mouseState.buttons |= MOUSE_RIGHT;
    if (b & B1_CLICKED) clicked |= MOUSE_LEFT;
    if (b & B2_CLICKED) clicked |= MOUSE_MIDDLE;
    if (b & B3_CLICKED) clicked |= MOUSE_RIGHT;
    if (clicked) mouseState.buttons = 0;
    u32 result = mouseState.buttons | clicked;
    if (result) *modifiers = modifiersFromMask(b);
    return result;
  }

  if (gpmPollEvent()) {
    mouseState.gpmPending = false;
    *modifiers = modifiersFromShiftState(mouseState.gpmModifiers);
    return mouseState.buttons;
  }
  return 0;
}

bool MouseReadDoubleClick(u32* modifiers, u32* keyRead, u32* key, u32* wideChar) {
  clearOutputs(modifiers, keyRead, key, wideChar);
  if (!reading()) return false;

  if (!mouseState.gpmConnected) {
    T_CursesMouseEvent ev;
    if (!cursesMouseNextEvent(&ev, keyRead, key, wideChar)) return false;
    if (!(ev.bstate & B1_DOUBLE)) {
      queuePutBack(ev);
      return false;
    }
    mouseState.x = clampPosition(ev.x);
    mouseState.y = clampPosition(ev.y);
    mouseState.buttons = 0;
    *modifiers = modifiersFromMask(ev.bstate);
    return true;
  }

  if (!gpmPollEvent()) return false;
  bool flag = mouseState.doubleClick;
  mouseState.doubleClick = false;
  if (flag) {
    mouseState.gpmPending = false;
    *modifiers = modifiersFromShiftState(mouseState.gpmModifiers);
  }
  return flag;
}

void MouseDrainEvents() {
  if (reading() && !mouseState.gpmConnected) queueFill();
}
