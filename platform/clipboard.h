// The program's one clipboard, shared by the text fields, the editor, the calculator and the
// hex view. Text is held with its terminating NUL, data (bytes copied in the hex view)
// without one. The Linux body keeps everything inside the program; the Windows body also
// exchanges text with the system clipboard. Callers read clipboardState directly.
#ifndef QV_PLATFORM_CLIPBOARD_H
#define QV_PLATFORM_CLIPBOARD_H

#include <stddef.h>

#include "foundation/types.h"

struct T_ClipboardState {
  u8* buffer;      // the content, or null
  size_t size;     // content bytes (text: without its terminator)
  bool binary;     // stored as data, not as text
  bool exitHandlerRegistered;
};
extern T_ClipboardState clipboardState;

// Drops the content (nothing is freed while the program is crashing).
void ClipboardClear();
// The exit handler the storing operations register on first use.
void ClipboardAtExit();
// Something is held, text or data (the hex view's paste asks this).
bool ClipboardHasText();
// Text is held (the line fields, the editor and the calculator ask this before pasting).
bool ClipboardLoadText();
// A copy of size bytes as data; null or a size of 0 empties the clipboard. The source may
// lie inside the clipboard's own buffer.
void ClipboardSetData(const u8* bytes, size_t size);
// A copy of the text; null empties the clipboard. The text may lie inside the clipboard's
// own buffer. A failed allocation leaves the clipboard empty, without a message.
void ClipboardSetText(const char* text);

#endif
