// The input-event record's own operations and the mouse-reading switch of the toolkit.
#include "platform/inputevent.h"

#include "platform/input.h"

// Works on two shared pieces of data: the event record that travels down the screen tree, and
// mouseState. A record is wiped before it takes a command; the mouse functions only read
// mouseState or flip its enabled flag.
void InputEvent::reset() {
  kind = EVENT_NONE;
  key = NO_KEY;
  modifiers = 0;
  buttons = 0;
  x = 0;
  y = 0;
  doubleClick = 0;
  command = 0;
  pushedBack = 0;
  pushedKind = 0;
}

void InputEvent::getMousePosition(u32* outX, u32* outY) const {
  bool mouse = kind == EVENT_MOUSE;
  *outX = mouse ? x : 0;
  *outY = mouse ? y : 0;
}

void InputEvent::setCommand(u32 commandNumber) {
  reset();
  kind = EVENT_COMMAND;
  command = commandNumber;
}

// Only the kind is set aside: key, buttons and position stay in the record, so it reads as
// consumed while pushedKind keeps what it was.
void InputEvent::pushBack() {
  if (kind != EVENT_KEY && kind != EVENT_MOUSE) return;
  pushedKind = kind;
  pushedBack = 1;
  kind = EVENT_NONE;
}

void MouseEnable() {
  if (mouseState.initialised) mouseState.enabled = 1;
}

void MouseDisable() {
  if (mouseState.initialised) mouseState.enabled = 0;
}

bool MouseIsInitialised() { return mouseState.initialised != 0; }

bool MouseIsEnabled() { return mouseState.initialised != 0 && mouseState.enabled != 0; }

void MouseGetPosition(u32* x, u32* y) {
  if (!mouseState.initialised) {
    *x = 0;
    *y = 0;
    return;
  }
  *x = u32(mouseState.x) + 1;
  *y = u32(mouseState.y) + 1;
}
