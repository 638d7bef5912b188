// Linux keyboard input: one poll turns what the terminal sends (curses key codes, bytes,
// escape sequences, mouse reports) into one input-event record. Terminals report Alt as an
// escape prefix, modified cursor keys as sequences curses does not know and Ctrl
// combinations as control bytes; all of them are brought to the program's key codes here.
#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/linux/large_files_linux.h"
#include "platform/linux/xkb_linux.h"

T_ConsoleInputState consoleInputState;

namespace {

const int kEsc = 27;
const int kCursesMouseCode = 0x199;
// Curses queues this code itself whenever the screen is resized; the program learns of size
// changes through its resize handler instead.
const int kCursesResizeCode = 0x19A;
const int kFunctionKeyResult = 0x100;
// In the escape-sequence table: take the live modifier state.
const u32 kLiveModifiers = 0x8000;

// Ctrl+A to Ctrl+Z. The Ctrl bit stays only on results below 27.
const u32 kCtrlTable[26] = {
    1,     KC_HOME, 3,     KC_DOWN,   KC_END, KC_TAB,      KC_SHIFT_TAB, KC_BACKSPACE, 9,
    KC_DELETE, KC_RIGHT, KC_LEFT, 13, KC_PGDN, KC_UP,      KC_PGUP,      17,           18,
    19,    KC_ALT_TAB, 21,  22,        23,     24,          KC_INSERT,    26};

struct ShiftedKey {
  u32 code;
  u32 key;
  u32 modifiers;
};
// Ctrl+Space arrives as 0; the curses shifted keys stand for the plain key with Shift.
const ShiftedKey kShiftedKeys[7] = {
    {0, 32, MOD_CTRL},          {0x187, KC_HOME, MOD_SHIFT},  {0x182, KC_END, MOD_SHIFT},
    {0x189, KC_LEFT, MOD_SHIFT}, {0x192, KC_RIGHT, MOD_SHIFT}, {0x150, KC_DOWN, MOD_SHIFT},
    {0x151, KC_UP, MOD_SHIFT}};

struct EscapeSequence {
  u8 length;
  u8 codes[6];
  u32 key;
  u32 modifiers;
};
// Modified cursor keys of terminals of the xterm kind that the terminal database lacks.
const EscapeSequence kSequences[18] = {
    {6, {27, '[', '1', ';', '2', 'A'}, KC_UP, MOD_SHIFT},
    {6, {27, '[', '1', ';', '2', 'B'}, KC_DOWN, MOD_SHIFT},
    {6, {27, '[', '1', ';', '3', 'A'}, KC_UP, MOD_ALT},
    {6, {27, '[', '1', ';', '3', 'B'}, KC_DOWN, MOD_ALT},
    {6, {27, '[', '1', ';', '3', 'D'}, KC_LEFT, MOD_ALT},
    {6, {27, '[', '1', ';', '3', 'C'}, KC_RIGHT, MOD_ALT},
    {6, {27, '[', '5', ';', '3', '~'}, KC_PGUP, MOD_ALT},
    {6, {27, '[', '6', ';', '3', '~'}, KC_PGDN, MOD_ALT},
    {4, {27, '[', '1', '~'}, KC_HOME, kLiveModifiers},
    {4, {27, '[', '4', '~'}, KC_END, kLiveModifiers},
    {6, {27, '[', '1', ';', '5', 'A'}, KC_UP, MOD_CTRL},
    {6, {27, '[', '1', ';', '5', 'B'}, KC_DOWN, MOD_CTRL},
    {6, {27, '[', '1', ';', '5', 'D'}, KC_LEFT, MOD_CTRL},
    {6, {27, '[', '1', ';', '5', 'C'}, KC_RIGHT, MOD_CTRL},
    {6, {27, '[', '5', ';', '5', '~'}, KC_PGUP, MOD_CTRL},
    {6, {27, '[', '6', ';', '5', '~'}, KC_PGDN, MOD_CTRL},
    {6, {27, '[', '2', ';', '5', '~'}, KC_INSERT, MOD_CTRL},
    {6, {27, '[', '2', ';', '3', '~'}, KC_INSERT, MOD_ALT}};

bool isLetterDigitOrTab(u32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == 9;
}

// One read, filtered: the key code, or -1 for nothing.
int readFilteredKey(int* readResult) {
  u32 code = 0;
  int result = terminalInput.readKey(consoleInputState.wide, &code);
  *readResult = result;
  return filterKeyCode(result, consoleInputState.wide ? int(code) : result);
}

// After ESC: the rest of the sequence, read without waiting. Answers the key (or NO_KEY)
// and its modifiers.
u32 collectEscapeSequence(u32* modifiers) {
  u32 codes[6];
  u32 count = 1;
  codes[0] = kEsc;
  bool wide = consoleInputState.wide;
  for (;;) {
    u32 code = 0;
    int result = terminalInput.readKey(wide, &code);
    if (result == -1) break;
    if (!wide) code = u32(result);
    bool functionKey = wide ? result == kFunctionKeyResult : result > 0xFF;
    if (functionKey && code == u32(kCursesMouseCode)) {
      MouseDrainEvents();
    } else if (!functionKey && code == u32(kEsc)) {
      // The next key starts here: give it back so that the next poll reads it.
      if (terminalInput.ungetKey(wide, code)) break;
    }
    if (count < 6) codes[count] = code;
    count++;
  }
  *modifiers = 0;
  if (count == 1) return KC_ESC;
  if (count == 2) {
    if (!isLetterDigitOrTab(codes[1])) return NO_KEY;
    *modifiers = MOD_ALT;
    return KC_ALT(codes[1]);
  }
  if (count > 6) return NO_KEY;
  for (const EscapeSequence& s : kSequences) {
    if (s.length != count) continue;
    u32 i = 1;
    while (i < count && s.codes[i] == codes[i]) i++;
    if (i == count) {
      *modifiers = s.modifiers;
      return s.key;
    }
  }
  return NO_KEY;
}

// Modifiers 0 or "live" are replaced by the live state when the console or X answers.
// When nothing answers, a key keeps only what its sequence encodes: over ssh, in tmux and
// in most terminals nothing does, and a plain Home must stay a plain Home.
u32 resolveModifiers(u32 modifiers) {
  if (modifiers != 0 && modifiers != kLiveModifiers) return modifiers;
  u32 live = 0;
  if (terminalInput.liveModifiers(&live)) return live;
  return 0;
}

void takeQueuedResize() {
  if (!consoleInputState.resizeQueued || !consoleInputState.handler) return;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGWINCH);
  sigprocmask(SIG_BLOCK, &block, &old);
  u32 columns = consoleInputState.resizeColumns;
  u32 lines = consoleInputState.resizeLines;
  consoleInputState.resizeQueued = false;
  sigprocmask(SIG_SETMASK, &old, 0);
  consoleInputState.handler(columns, lines);
}

// Step 13 of a key: Ctrl+Insert, Backspace, Tab with its modifiers, the Ctrl table and the
// curses shifted keys.
void mapKey(InputEvent& event) {
  u32 key = event.key;
  if (key == KC_INSERT && (event.modifiers & MOD_CTRL)) {
    event.key = KC_CTRL_INSERT;
    return;
  }
  if (key == 127) key = KC_BACKSPACE;
  if (key == KC_TAB) {
    if (event.modifiers & MOD_SHIFT) key = KC_SHIFT_TAB;
    else if (event.modifiers & MOD_CTRL) key = KC_CTRL_TAB;
    else if (event.modifiers & MOD_ALT) key = KC_ALT_TAB;
  }
  if (key >= 1 && key <= 26) {
    key = kCtrlTable[key - 1];
    if (key < 27) event.modifiers |= MOD_CTRL;
    else event.modifiers &= ~u32(MOD_CTRL);
    event.key = key;
    return;
  }
  for (const ShiftedKey& s : kShiftedKeys) {
    if (s.code == key) {
      key = s.key;
      event.modifiers |= s.modifiers;
      break;
    }
  }
  event.key = key;
}

void sleep50ms() {
  struct timeval t = {0, 50000};
  select(0, 0, 0, 0, &t);
}

}  // namespace

void initConsoleInput(bool mouseWanted, bool tryGpm, bool notBios, bool wide,
                      InputResizeHandler handler) {
  (void)notBios;
  if (consoleInputState.started) return;
  consoleInputState.started = true;
  consoleInputState.wide = wide;
  xkbOpen();
  registerExitHandler(shutdownConsoleInput);
  if (mouseWanted) {
    if (MouseInit(tryGpm, wide)) {
      consoleInputState.mouseActive = true;
      MouseEnable();
    }
    consoleResizeCheck();
  }
  consoleInputState.handler = handler;
  if (handler) consoleSetResizeCallback(queueResizeEvent);
}

void shutdownConsoleInput() {
  consoleInputState.handler = 0;
  consoleSetResizeCallback(0);
  if (!isCrashing()) xkbClose();
}

void queueResizeEvent(u32 columns, u32 lines) {
  consoleInputState.resizeColumns = columns;
  consoleInputState.resizeLines = lines;
  consoleInputState.resizeQueued = true;
}

int filterKeyCode(int readResult, int code) {
  if (consoleInputState.wide) {
    if (readResult != 0 && readResult != kFunctionKeyResult) return -1;
    if (readResult == 0 && ((code >= 0x101 && code <= 0x1FF) || code == -1)) return -1;
  } else {
    code = readResult;
  }
  if (code == -1 || code == kCursesResizeCode) return -1;
  u32 top = u32(code) >> 28;
  if (top == 0xD || top == 0xF) return -1;
  return code;
}

bool InputEvent::poll() {
  consoleApplyResize();
  takeQueuedResize();
  if (pushedBack && pushedKind != EVENT_NONE && pushedKind != EVENT_COMMAND) {
    kind = pushedKind;
    pushedBack = 0;
    return true;
  }
  reset();

  int code = -1;
  bool haveKey = false;
  if (consoleInputState.mouseActive) {
    u32 mods = 0, keyRead = 0, readKey = 0, wideChar = 0;
    if (MouseReadDoubleClick(&mods, &keyRead, &readKey, &wideChar)) {
      kind = EVENT_MOUSE;
      doubleClick = 1;
      modifiers = mods;
      MouseGetPosition(&x, &y);
    } else if (!keyRead) {
      u32 pressed = MouseReadEvent(&mods, &keyRead, &readKey, &wideChar);
      if (pressed) {
        kind = EVENT_MOUSE;
        buttons = pressed;
        modifiers = mods;
        MouseGetPosition(&x, &y);
      }
    }
    if (kind == EVENT_MOUSE) {
      modifiers = resolveModifiers(modifiers);
      return true;
    }
    if (keyRead) {
      haveKey = true;
      code = filterKeyCode(int(readKey), consoleInputState.wide ? int(wideChar) : int(readKey));
      // The wheel arrives here as Page Up or Page Down with the modifiers of its report.
      modifiers = mods;
    }
  }
  if (!haveKey) {
    int readResult = 0;
    code = readFilteredKey(&readResult);
  }
  if (code == -1) return false;
  if (code == kCursesMouseCode) {
    MouseDrainEvents();
    return false;
  }
  u32 keyCode = u32(code);
  if (code == kEsc) {
    keyCode = collectEscapeSequence(&modifiers);
    if (keyCode == NO_KEY) return false;
  }
  kind = EVENT_KEY;
  key = keyCode;
  modifiers = resolveModifiers(modifiers);
  mapKey(*this);
  return true;
}

bool consoleInputIsInteractive() { return isatty(STDIN_FILENO) != 0; }

bool InputEvent::wait() {
  while (!poll()) sleep50ms();
  return true;
}

bool InputEvent::isShift() const {
  return (kind == EVENT_KEY || kind == EVENT_MOUSE) && (modifiers & MOD_SHIFT) != 0;
}

bool InputEvent::isCtrl() const {
  return (kind == EVENT_KEY || kind == EVENT_MOUSE) && (modifiers & MOD_CTRL) != 0;
}

bool InputEvent::isAlt() const {
  return (kind == EVENT_KEY || kind == EVENT_MOUSE) && (modifiers & MOD_ALT) != 0;
}
