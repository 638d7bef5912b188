// The Win32 console input on the Win32 table.
#include "platform/win32/console_input.h"

#include <string.h>

#include "foundation/memory.h"
#include "platform/input.h"
#include "platform/win32/console_output.h"
#include "platform/win32/os_services.h"

namespace win32 {

// Turns the console's input records into events for the user interface. pollEvent is the centre:
// it serves size changes first, then a pushed-back event, then the mouse, then the keys, and
// waitEvent repeats it until it yields an event. Records are peeked before they are removed, so a
// step can leave one for the step it belongs to. initConsoleInput has to run first, because it
// obtains the handle that the other functions read from. The held buttons live in mouseState and
// their modifiers in inputState, between one call and the next.
T_InputState inputState;

namespace {

// Alt and Ctrl have two bits each, for the left and the right key, so a test against the mask
// accepts either one.
const u32 ALT_BITS = 0x03, CTRL_BITS = 0x0C, SHIFT_BIT = 0x10;
// The control-key state also carries Num Lock, Caps Lock, Scroll Lock and the enhanced-key
// bit, set on most consoles most of the time: the toolkit is given the three keys alone.
const u32 MODIFIER_BITS = ALT_BITS | CTRL_BITS | SHIFT_BIT;

// Ctrl+A to Ctrl+Z (and the keys that give those codes): several are navigation keys.
const u32 ctrlLetterKeys[26] = {
    0x01,        0x80000024u, 0x03,        0x80000028u, 0x80000023u, 0x09,        0x80000009u,
    0x08,        0x09,        0x8000002Eu, 0x80000027u, 0x80000025u, 0x0D,        0x80000022u,
    0x80000026u, 0x80000021u, 0x11,        0x12,        0x13,        0xC0000009u, 0x15,
    0x16,        0xA0000009u, 0x18,        0x8000002Du, 0x1A};

bool peek(W32InputRecord* record) {
  u32 n = 0;
  return win32Api.PeekConsoleInputA(inputState.input, record, 1, &n) && n == 1;
}

// The read blocks on an empty queue, so this is called only after peek has seen a record.
void consume(W32InputRecord* record) {
  u32 n = 0;
  win32Api.ReadConsoleInputA(inputState.input, record, 1, &n);
}

void clearMouseState() {
  mouseState.buttons = 0;
  inputState.lastModifiers = 0;
}

void rememberPosition(const W32MouseEventRecord& m) {
  mouseState.x = (u16)m.dwMousePosition.X;
  mouseState.y = (u16)m.dwMousePosition.Y;
}

void mouseShutdown() {}

}  // namespace

void resetInputState() {
  memset(&inputState, 0, sizeof inputState);
  inputState.input = W32_INVALID_HANDLE;
}

void initConsoleInput(bool mouseWanted, ResizeHandler handler) {
  if (inputState.initialised) return;
  inputState.input = win32Api.GetStdHandle(W32_STD_INPUT_HANDLE);
  u32 mode = 0;
  if (inputState.input == W32_INVALID_HANDLE || !win32Api.GetConsoleMode(inputState.input, &mode))
    fatalError("Cannot initialize input console.", 0, 1);
  // The mode is saved before any change, because shutdownConsoleInput puts this value back.
  inputState.savedMode = mode;
  // Clears processed input, line input, echo, window input and mouse input: Ctrl+C then arrives as
  // a key and nothing waits for Enter. The window and mouse bits are added again below only where
  // wanted.
  mode &= ~0x1Fu;
  if (handler && isWindowsNT()) mode |= W32_ENABLE_WINDOW_INPUT;
  win32Api.SetConsoleMode(inputState.input, mode);
  inputState.initialised = true;
  registerExitHandler(shutdownConsoleInput);
  // This comes after the mode is set, because mouseInit adds its bit to the mode then in force;
  // the other way round the bit would be lost.
  if (mouseWanted && mouseInit()) {
    inputState.mouseActive = true;
    MouseEnable();
  }
  inputState.handler = handler;
  // The console layer only queues the new size; the handler itself runs later, from pollEvent.
  if (handler) consoleState.resizeCallback = queueResizeEvent;
}

void shutdownConsoleInput() {
  if (!inputState.initialised) return;
  inputState.handler = nullptr;
  consoleState.resizeCallback = nullptr;
  win32Api.SetConsoleMode(inputState.input, inputState.savedMode);
  // Drops the records still queued, so that they do not reach the next reader of this console.
  win32Api.FlushConsoleInputBuffer(inputState.input);
}

// Only the latest size is kept: several changes before the next pollEvent give a single call of
// the handler.
void queueResizeEvent(u32 columns, u32 rows) {
  inputState.resizeColumns = columns;
  inputState.resizeRows = rows;
  inputState.resizePending = true;
}

bool translateKey(const W32KeyEventRecord& k, InputEvent* e) {
  if (!k.bKeyDown) return false;
  u32 c = (u8)k.uChar.AsciiChar;
  u32 s = k.dwControlKeyState & MODIFIER_BITS;
  u32 v = k.wVirtualKeyCode;
  u32 key, modifiers = s;
  bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if ((s & ALT_BITS) && letterOrDigit) {
    // Alt with a letter ignores case: 'a' (0x61) becomes 0x41 and gives 0xC0000041. Alt is part of
    // the code, so the modifiers are cleared.
    key = 0xC0000000u | (c >= 'a' && c <= 'z' ? c - 32 : c);
    modifiers = 0;
  } else if (c != 0) {
    key = (c == 9 && (s & SHIFT_BIT)) ? 0x80000009u : c;
  } else {
    // Virtual keys 16 to 18 are Shift, Ctrl and Alt pressed alone.
    if (v >= 16 && v <= 18) return false;
    bool alt = (s & ALT_BITS) != 0;
    // A console reading a terminal can deliver the Esc key without its character: it is
    // still Esc, which every dialog and menu closes on.
    if (v == 27 && !alt && !(s & CTRL_BITS))
      key = 27;
    else if ((s & CTRL_BITS) && (v == 9 || v == 45 || v == 46))
      key = v | (alt ? 0xE0000000u : 0xA0000000u);
    else
      key = v | (alt ? 0xC0000000u : 0x80000000u);
  }
  // Ctrl+D arrives as 4 and becomes 0x80000028, with Ctrl removed since the new code stands alone.
  // Ctrl+A stays 1 and keeps Ctrl. Enter (13) and Tab (9) fall in this range too, so they also
  // leave with the Ctrl bits set.
  if (key >= 1 && key <= 26) {
    key = ctrlLetterKeys[key - 1];
    if (key <= 26) modifiers |= CTRL_BITS;
    else modifiers &= ~CTRL_BITS;
  }
  e->kind = EVENT_KEY;
  e->key = key;
  e->modifiers = modifiers;
  return true;
}

bool pollEvent(InputEvent* e) {
  // Takes a size record off the head of the queue; the code below never removes one.
  consolePollResize();
  if (inputState.resizePending && inputState.handler) {
    inputState.resizePending = false;
    inputState.handler(inputState.resizeColumns, inputState.resizeRows);
  }
  // This is tested before reset(), and the other fields are delivered as they stand.
  if (e->pushedBack && (e->pushedKind == EVENT_KEY || e->pushedKind == EVENT_MOUSE)) {
    e->kind = e->pushedKind;
    e->pushedBack = 0;
    return true;
  }
  e->reset();
  if (inputState.mouseActive) {
    u32 modifiers, isKey, keyChar;
    u16 virtualKey;
    // Double clicks are asked for first, because mouseReadEvent leaves such a record in the queue
    // and only clears the button state.
    if (mouseReadDoubleClick(&modifiers, &isKey, &keyChar, &virtualKey)) {
      e->kind = EVENT_MOUSE;
      e->doubleClick = 1;
      e->modifiers = modifiers & MODIFIER_BITS;
      MouseGetPosition(&e->x, &e->y);
      return true;
    }
    u32 buttons = mouseReadEvent(&modifiers, &isKey, &keyChar, &virtualKey);
    // With an empty queue the held buttons are returned again, so a button kept down gives an
    // event at each poll.
    if (buttons) {
      e->kind = EVENT_MOUSE;
      e->buttons = buttons;
      e->modifiers = modifiers & MODIFIER_BITS;
      MouseGetPosition(&e->x, &e->y);
      return true;
    }
    if (isKey) {
      // A wheel step becomes a key record without character, so translateKey turns virtual key 33
      // into 0x80000021.
      W32KeyEventRecord k;
      memset(&k, 0, sizeof k);
      k.bKeyDown = 1;
      k.uChar.AsciiChar = (char)keyChar;
      k.wVirtualKeyCode = virtualKey;
      k.dwControlKeyState = modifiers;
      return translateKey(k, e);
    }
  }
  W32InputRecord record;
  if (!peek(&record)) return false;
  // These stay queued: the next poll takes them in its size step or, while the mouse is enabled,
  // its mouse step.
  if ((record.EventType == W32_MOUSE_EVENT && inputState.mouseActive) ||
      record.EventType == W32_WINDOW_BUFFER_SIZE_EVENT)
    return false;
  consume(&record);
  if (record.EventType != W32_KEY_EVENT) return false;
  return translateKey(record.Event.KeyEvent, e);
}

bool waitEvent(InputEvent* e) {
  while (!pollEvent(e)) {
    // A console that cannot be waited on any more ends the wait, it never spins.
    if (win32Api.WaitForSingleObject(inputState.input, W32_INFINITE) != 0) {
      W32InputRecord record;
      // A failed wait alone does not end the loop; it ends when no record can be peeked either.
      if (!peek(&record)) {
        e->reset();
        return false;
      }
    }
  }
  return true;
}

bool mouseInit() {
  if (!mouseState.initialised) {
    mouseState.enabled = 0;
    mouseState.x = mouseState.y = 0;
    u32 mode = 0;
    win32Api.GetConsoleMode(inputState.input, &mode);
    win32Api.SetConsoleMode(inputState.input, mode | W32_ENABLE_MOUSE_INPUT);
    clearMouseState();
    mouseState.initialised = 1;
    registerExitHandler(mouseShutdown);
  }
  return mouseState.initialised != 0;
}

u32 mouseReadEvent(u32* modifiers, u32* isKey, u32* keyChar, u16* virtualKey) {
  *modifiers = *isKey = *keyChar = 0;
  *virtualKey = 0;
  if (!MouseIsEnabled()) return 0;
  W32InputRecord record;
  if (!peek(&record)) {
    *modifiers = inputState.lastModifiers;
    return mouseState.buttons;
  }
  if (record.EventType != W32_MOUSE_EVENT ||
      (record.Event.MouseEvent.dwEventFlags & W32_DOUBLE_CLICK)) {
    // Another kind of record, such as a key, ends a held button but stays queued for its own
    // reader.
    clearMouseState();
    return 0;
  }
  consume(&record);
  const W32MouseEventRecord& m = record.Event.MouseEvent;
  rememberPosition(m);
  // Flags of 0 mean a press or a release. A release of the last button leaves no bits, so it falls
  // through to the clearing at the end.
  if (m.dwEventFlags == 0 || m.dwEventFlags == W32_MOUSE_MOVED) {
    u32 bits = 0;
    if (m.dwButtonState & W32_FROM_LEFT_1ST_BUTTON_PRESSED) bits |= 0x1;
    if (m.dwButtonState & W32_RIGHTMOST_BUTTON_PRESSED) bits |= 0x2;
    if (m.dwButtonState & W32_FROM_LEFT_2ND_BUTTON_PRESSED) bits |= 0x4;
    if (bits) {
      *modifiers = m.dwControlKeyState;
      mouseState.buttons = (u8)bits;
      inputState.lastModifiers = m.dwControlKeyState;
      return bits;
    }
  } else if (m.dwEventFlags == W32_MOUSE_WHEELED) {
    // The wheel movement is the signed high word: 0x0078 is +120 and gives Page Up (33), 0xFF88 is
    // -120 and gives Page Down (34).
    i16 movement = (i16)(m.dwButtonState >> 16);
    if (movement != 0) {
      *isKey = 1;
      *keyChar = 0;
      *virtualKey = movement > 0 ? 33 : 34;
      *modifiers = m.dwControlKeyState;
      mouseState.buttons = 0;
      return 0;
    }
  }
  clearMouseState();
  return 0;
}

bool mouseReadDoubleClick(u32* modifiers, u32* isKey, u32* keyChar, u16* virtualKey) {
  *modifiers = *isKey = *keyChar = 0;
  *virtualKey = 0;
  if (!MouseIsEnabled()) return false;
  W32InputRecord record;
  if (!peek(&record) || record.EventType != W32_MOUSE_EVENT ||
      !(record.Event.MouseEvent.dwEventFlags & W32_DOUBLE_CLICK))
    return false;
  consume(&record);
  clearMouseState();
  rememberPosition(record.Event.MouseEvent);
  *modifiers = record.Event.MouseEvent.dwControlKeyState;
  return true;
}

}  // namespace win32
