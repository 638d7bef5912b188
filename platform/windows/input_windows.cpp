// The Windows body of console input: every operation forwards to the Win32 console input
// logic.
#include "platform/input.h"
#include "platform/win32/console_input.h"
#include "platform/win32/console_output.h"

// Passes console set-up, mouse reads and event polling to the win32 layer and fits the answers to
// the shared input interface. The win32 layer keeps its own input state; initConsoleInput copies
// two of its flags into consoleInputState once set-up has returned. Arguments that have no use
// here are left unnamed and ignored.
T_ConsoleInputState consoleInputState = {};
T_MouseState mouseState = {};

namespace {
struct StateReset {
  // The constructor of this static object resets the input state during static initialisation,
  // before main starts.
  StateReset() { win32::resetInputState(); }
} stateReset;
}  // namespace

void initConsoleInput(bool mouseWanted, bool, bool, bool, InputResizeHandler handler) {
  win32::initConsoleInput(mouseWanted, handler);
  // Read after win32::initConsoleInput has returned. These are copies, so a later change in
  // win32::inputState does not reach them by itself.
  consoleInputState.started = win32::inputState.initialised;
  consoleInputState.mouseActive = win32::inputState.mouseActive;
  consoleInputState.handler = handler;
}

void shutdownConsoleInput() { win32::shutdownConsoleInput(); }
// The console the program runs in, or the one it allocates, is always there.
bool consoleInputIsInteractive() { return true; }
void queueResizeEvent(u32 columns, u32 lines) { win32::queueResizeEvent(columns, lines); }
int filterKeyCode(int readResult, int) { return readResult; }

bool MouseInit(bool, bool) { return win32::mouseInit(); }
void MouseShutdown() {}

u32 MouseReadEvent(u32* modifiers, u32* keyRead, u32* key, u32* wideChar) {
  u16 virtualKey = 0;
  // The key arrives as 16 bits and is widened into *wideChar, which gets 0 when no virtual key was
  // stored.
  u32 buttons = win32::mouseReadEvent(modifiers, keyRead, key, &virtualKey);
  *wideChar = virtualKey;
  return buttons;
}

bool MouseReadDoubleClick(u32* modifiers, u32* keyRead, u32* key, u32* wideChar) {
  u16 virtualKey = 0;
  bool got = win32::mouseReadDoubleClick(modifiers, keyRead, key, &virtualKey);
  *wideChar = virtualKey;
  return got;
}

void MouseDrainEvents() {}

bool InputEvent::poll() { return win32::pollEvent(this); }
bool InputEvent::wait() { return win32::waitEvent(this); }
// The modifiers count for key and mouse events only; an event of another kind answers false
// whatever its modifiers field holds.
bool InputEvent::isShift() const { return (kind == EVENT_KEY || kind == EVENT_MOUSE) && (modifiers & MOD_SHIFT); }
bool InputEvent::isCtrl() const { return (kind == EVENT_KEY || kind == EVENT_MOUSE) && (modifiers & MOD_CTRL); }
bool InputEvent::isAlt() const { return (kind == EVENT_KEY || kind == EVENT_MOUSE) && (modifiers & MOD_ALT); }
