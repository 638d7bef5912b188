// The program clipboard on Linux: there is no system clipboard to talk to, so the content
// stays inside the program.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/clipboard.h"
#include "platform/linux/large_files_linux.h"

T_ClipboardState clipboardState = {nullptr, 0, false, false};

namespace {

void registerOnFirstUse() {
  if (clipboardState.exitHandlerRegistered) return;
  clipboardState.exitHandlerRegistered = true;
  registerExitHandler(ClipboardAtExit);
}

// Puts a copy of length bytes in place of the content. The copy is made before the old
// content goes, so a source inside the clipboard's own buffer stays readable. Plain malloc:
// a clipboard that cannot hold the content stays empty rather than ending the program.
void replaceContent(const void* source, size_t length, size_t stored, bool binary) {
  u8* copy = (u8*)malloc(stored ? stored : 1);
  if (copy) memcpy(copy, source, length);
  if (copy && stored > length) copy[length] = 0;
  ClipboardClear();
  if (!copy) return;
  clipboardState.buffer = copy;
  clipboardState.size = length;
  clipboardState.binary = binary;
}

}  // namespace

void ClipboardClear() {
  if (clipboardState.buffer && !isCrashing()) free(clipboardState.buffer);
  clipboardState.buffer = nullptr;
  clipboardState.size = 0;
  clipboardState.binary = false;
}

void ClipboardAtExit() { ClipboardClear(); }

bool ClipboardHasText() { return clipboardState.buffer != nullptr; }

bool ClipboardLoadText() { return clipboardState.buffer != nullptr && !clipboardState.binary; }

void ClipboardSetData(const u8* bytes, size_t size) {
  registerOnFirstUse();
  // The content handed back as it stands changes nothing.
  if (bytes && bytes == clipboardState.buffer) return;
  if (!bytes || size == 0) {
    ClipboardClear();
    return;
  }
  replaceContent(bytes, size, size, true);
}

void ClipboardSetText(const char* text) {
  registerOnFirstUse();
  if (text && text == (const char*)clipboardState.buffer) return;
  if (!text) {
    ClipboardClear();
    return;
  }
  size_t length = strlen(text);
  replaceContent(text, length, length + 1, false);
}
