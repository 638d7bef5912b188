// The Win32 console input: the input mode, key records turned into the toolkit's key codes,
// the console mouse (buttons, double clicks, the wheel as Page Up and Page Down) and the
// size changes handed to the user interface, on the Win32 table. The Windows build's
// input functions (platform/input.h, InputEvent::poll and wait) forward here. The mouse
// position, buttons and switches are the toolkit's mouseState.
#ifndef QV_PLATFORM_WIN32_CONSOLE_INPUT_H
#define QV_PLATFORM_WIN32_CONSOLE_INPUT_H

#include "platform/win32/win32_api.h"
#include "platform/inputevent.h"

namespace win32 {

typedef void (*ResizeHandler)(u32 columns, u32 rows);

struct T_InputState {
  W32Handle input;
  u32 savedMode;
  bool initialised;
  bool mouseActive;
  ResizeHandler handler;
  bool resizePending;
  u32 resizeColumns;
  u32 resizeRows;
  u32 lastModifiers;     // of the mouse
};
extern T_InputState inputState;
void resetInputState();

void initConsoleInput(bool mouseWanted, ResizeHandler handler);
void shutdownConsoleInput();
void queueResizeEvent(u32 columns, u32 rows);

// One key record as an event: false when it gives none (key up, a modifier alone).
bool translateKey(const W32KeyEventRecord& key, InputEvent* e);
bool pollEvent(InputEvent* e);
bool waitEvent(InputEvent* e);

bool mouseInit();
u32 mouseReadEvent(u32* modifiers, u32* isKey, u32* keyChar, u16* virtualKey);
bool mouseReadDoubleClick(u32* modifiers, u32* isKey, u32* keyChar, u16* virtualKey);

}  // namespace win32

#endif
