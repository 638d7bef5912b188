// The input half of the console interface: keyboard, mouse and the terminal-size changes
// handed to the user-interface object. One set of declarations; the Linux bodies read
// curses (and gpm), the Windows bodies the console input buffer.
#ifndef QV_PLATFORM_INPUT_H
#define QV_PLATFORM_INPUT_H

#include "foundation/types.h"
#include "platform/inputevent.h"

typedef void (*InputResizeHandler)(u32 columns, u32 lines);

// Starts the input layer once: the mouse when wanted (gpm first when tryGpm), the X
// keyboard state when a display is there, and the size-change handler of the
// user-interface object. notBios is not looked at on Linux.
void initConsoleInput(bool mouseWanted, bool tryGpm, bool notBios, bool wide,
                      InputResizeHandler handler);
void shutdownConsoleInput();
// The program's input comes from a terminal or console a person can type on. Without one
// (standard input closed or a file) the interactive program has nothing to wait for.
bool consoleInputIsInteractive();
// The screen driver's resize callback; runs inside the size-change signal handler.
void queueResizeEvent(u32 columns, u32 lines);
// A key read from the terminal, or -1 for what must not reach the program.
int filterKeyCode(int readResult, int code);

// Module state of the keyboard.
struct T_ConsoleInputState {
  bool started;
  bool wide;                 // keys are read as wide characters
  bool mouseActive;
  InputResizeHandler handler;
  volatile bool resizeQueued;
  volatile u32 resizeColumns;
  volatile u32 resizeLines;
};
extern T_ConsoleInputState consoleInputState;

// One curses mouse report.
struct T_CursesMouseEvent {
  i16 id;
  i32 x;
  i32 y;
  i32 z;
  u32 bstate;
};

// One gpm event, as much of it as the mouse layer reads.
struct T_GpmMouseEvent {
  u8 buttons;        // gpm's left 4, middle 2, right 1
  u8 modifiers;      // the Linux console shift-state bits
  i16 x;
  i16 y;
  u32 type;          // gpm's event type bits
};

enum { MOUSE_QUEUE_SIZE = 16 };

// The mouse layer; one instance. The toolkit's MouseEnable and friends work on it.
struct T_MouseState {
  u32 initialised;
  u32 gpmConnected;
  u32 enabled;
  u32 wide;
  int gpmDescriptor;          // -2: gpm found a terminal emulator instead of a console
  u8 buttons;                 // left 4, middle 2, right 1
  u16 x;                      // pointer position, 0-based
  u16 y;
  bool gpmPending;
  u8 gpmModifiers;
  bool doubleClick;
  bool trackingSent;          // button-event tracking was switched on by us
  T_CursesMouseEvent queue[MOUSE_QUEUE_SIZE];
  u32 queueCount;
  // Double-click resolution over the reports as they arrive: the left button's press
  // cell, whether that press is the second of a pair, and the last left click (press and
  // release on one cell) with its arrival time in milliseconds.
  bool leftHeld;
  bool secondPress;
  bool clickKept;
  i32 pressX, pressY;
  i32 clickX, clickY;
  u64 clickTime;
};
extern T_MouseState mouseState;
// The clock of the double-click resolution (milliseconds); tickCount unless a test
// replaces it.
extern u64 (*mouseClock)();
// The bytes of a terminal's mouse report that follow its prefix (ESC [ < or ESC [ M), as a
// curses mouse report: SGR "B;X;YM" or "B;X;Ym" (count bytes, the last M or m), or X10's
// three bytes B+32, X+32, Y+32. False for bytes that are no report.
bool decodeMouseReport(bool sgr, const u8* bytes, u32 count, T_CursesMouseEvent* event);
u64 defaultMouseClock();
// Two left clicks on one cell whose presses arrive at most this far apart are a double
// click.
enum { DOUBLE_CLICK_MS = 166 };

bool MouseInit(bool tryGpm, bool wide);
void MouseShutdown();
// The button bits of a mouse event, or 0. When a key that was no mouse report was read on
// the way, it is handed over: *keyRead = 1, *key the read result (in wide mode the wide
// read's result, with the character in *wideChar).
u32 MouseReadEvent(u32* modifiers, u32* keyRead, u32* key, u32* wideChar);
bool MouseReadDoubleClick(u32* modifiers, u32* keyRead, u32* key, u32* wideChar);
void MouseDrainEvents();
bool gpmPollEvent();
bool cursesMouseNextEvent(T_CursesMouseEvent* event, u32* keyRead, u32* key, u32* wideChar);

// Everything the input layer asks of the terminal, gathered in one table so that the
// translation of keys and mouse reports can be driven without one. The Linux default
// reads curses, gpm, the console shift state and X.
struct T_TerminalInput {
  // Wide: the wide read's result (0 character, 0x100 function key, -1 nothing) with the
  // code in *code. Narrow: the read code, or -1.
  int (*readKey)(bool wide, u32* code);
  // Gives a code back so that the next read returns it; false when refused.
  bool (*ungetKey)(bool wide, u32 code);
  // One pending curses mouse report; false when none is left.
  bool (*getMouse)(T_CursesMouseEvent* event);
  // The live Shift/Ctrl/Alt state in MOD_* bits; false when nothing answers.
  bool (*liveModifiers)(u32* modifiers);
  // Switches the terminal's mouse reports on for the wanted events (0: off again);
  // answers the mask granted, 0 when the terminal has no reports the layer can read.
  u32 (*mouseMask)(u32 wanted);
  // The terminal database has a mouse-mode string of its own.
  bool (*hasMouseModeString)();
  // Writes a terminal-database parameter string with one parameter to the terminal.
  void (*sendParamString)(const char* capability, int parameter);
  // gpm: open (answers the descriptor, -2 for a terminal emulator, -1 refused), close,
  // and one event without waiting (true when one was read).
  int (*gpmOpen)(int virtualConsole);
  void (*gpmClose)();
  bool (*gpmRead)(T_GpmMouseEvent* event);
  // gpm counts positions from zero.
  bool (*gpmZeroBased)();
};
extern T_TerminalInput terminalInput;
// The curses-and-gpm table above, restored by tests that replaced entries.
extern const T_TerminalInput defaultTerminalInput;

#endif
