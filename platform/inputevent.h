// The input-event record of the toolkit: every key, mouse event and command travels down
// the tree of screen objects in one of these, filled by the platform layer's poll.
#ifndef QV_PLATFORM_INPUTEVENT_H
#define QV_PLATFORM_INPUTEVENT_H

#include "foundation/types.h"

enum InputEventKind {
  EVENT_NONE = 0,     // nothing, or consumed
  EVENT_KEY = 1,
  EVENT_MOUSE = 2,
  EVENT_COMMAND = 3
};

const u32 NO_KEY = 0xFFFFFFFFu;

// Key codes, modifier bits and mouse buttons in the numbering of the build. Shared code
// names these; it never writes the numbers.
#ifdef _WIN32
enum : u32 {
  KC_TAB = 9, KC_SHIFT_TAB = 0x80000009u, KC_CTRL_TAB = 0xA0000009u, KC_ALT_TAB = 0xC0000009u,
  KC_ENTER = 13, KC_ESC = 27, KC_BACKSPACE = 8,
  KC_PGUP = 0x80000021u, KC_PGDN = 0x80000022u, KC_END = 0x80000023u, KC_HOME = 0x80000024u,
  KC_LEFT = 0x80000025u, KC_UP = 0x80000026u, KC_RIGHT = 0x80000027u, KC_DOWN = 0x80000028u,
  KC_INSERT = 0x8000002Du, KC_DELETE = 0x8000002Eu, KC_CTRL_INSERT = 0xA000002Du,
  KC_F1 = 0x80000070u,
  KC_ALT_BASE = 0xC0000000u
};
enum : u32 { MOD_SHIFT = 0x10, MOD_ALT = 0x03, MOD_CTRL = 0x0C };
enum : u32 { MOUSE_LEFT = 1, MOUSE_RIGHT = 2, MOUSE_MIDDLE = 4 };
#else
// Linux: the curses key codes; Alt combinations and Ctrl+Insert live in ranges
// (top four bits 0xD and 0xF) that the terminal is never allowed to produce.
enum : u32 {
  KC_TAB = 9, KC_SHIFT_TAB = 0x161, KC_CTRL_TAB = 23, KC_ALT_TAB = 0xD0000009u,
  KC_ENTER = 13, KC_ESC = 27, KC_BACKSPACE = 0x107,
  KC_PGUP = 0x153, KC_PGDN = 0x152, KC_END = 0x168, KC_HOME = 0x106,
  KC_LEFT = 0x104, KC_UP = 0x103, KC_RIGHT = 0x105, KC_DOWN = 0x102,
  KC_INSERT = 0x14B, KC_DELETE = 0x14A, KC_CTRL_INSERT = 0xF000014Bu,
  KC_F1 = 0x109,
  KC_ALT_BASE = 0xD0000000u
};
enum : u32 { MOD_SHIFT = 0x03, MOD_CTRL = 0x04, MOD_ALT = 0x08 };
enum : u32 { MOUSE_LEFT = 4, MOUSE_MIDDLE = 2, MOUSE_RIGHT = 1 };
#endif

// Function key n (1 to 12).
inline u32 KC_F(u32 n) { return KC_F1 + n - 1; }
// Alt with a letter or a digit; letters in upper case.
inline u32 KC_ALT(u32 c) { return KC_ALT_BASE + ((c >= 'a' && c <= 'z') ? c - 32 : c); }

// Command numbers of the toolkit; the application's own start at 49.
enum DialogCommand : u32 {
  CMD_YES = 1,
  CMD_NO = 2,
  CMD_OK = 3,
  CMD_CANCEL = 4,
  CMD_BACK = 5,
  CMD_ALL = 6,
  CMD_NONE = 7,
  CMD_HELP = 8,
  CMD_CLOSE_BOX = 9,     // the close box of a window title was clicked
  CMD_LIST_CHOICE = 10   // a value was chosen in the list of an entry window
};

struct InputEvent {
  u32 kind;
  u32 key;          // NO_KEY when there is none
  u32 modifiers;    // MOD_* bits of the build
  u32 buttons;      // MOUSE_* bits of the build
  u32 x;            // 1-based screen column and line of a mouse event
  u32 y;
  u8 doubleClick;
  u32 command;
  u8 pushedBack;    // delivered again by the next poll
  u32 pushedKind;

  // Kind 0, no key, every other field 0.
  void reset();
  // Consumes the event: kind 0, the other fields stay.
  void setNone() { kind = EVENT_NONE; }
  u32 getKey() const { return kind == EVENT_KEY ? key : NO_KEY; }
  u32 getMouseButtons() const { return kind == EVENT_MOUSE ? buttons : 0; }
  bool isDoubleClick() const { return kind == EVENT_MOUSE && doubleClick != 0; }
  void getMousePosition(u32* outX, u32* outY) const;
  u32 getCommand() const { return kind == EVENT_COMMAND ? command : 0; }
  void setCommand(u32 commandNumber);
  // A key or mouse event is kept for the next poll and consumed for this pass; a record
  // of kind 0 or 3 is left as it is.
  void pushBack();

  // Platform bodies: a non-blocking read of one event, a wait for one, and the modifier
  // tests (false for events that are neither key nor mouse events).
  bool poll();
  bool wait();
  bool isShift() const;
  bool isCtrl() const;
  bool isAlt() const;
};

static_assert(sizeof(InputEvent) == 40, "the input-event record is 40 bytes");

// Mouse reading around drawing: one flag, not a counter. All do nothing until the mouse
// layer has started.
void MouseEnable();
void MouseDisable();
bool MouseIsInitialised();
bool MouseIsEnabled();
// The pointer position, 1-based; 0, 0 before the mouse layer has started.
void MouseGetPosition(u32* x, u32* y);

#endif
