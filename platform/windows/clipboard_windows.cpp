// The program clipboard on Windows: text goes to and comes from the system clipboard;
// binary data (bytes copied in the hex view) stays inside the program.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/clipboard.h"

T_ClipboardState clipboardState = {nullptr, 0, false, false};

namespace {

void registerOnFirstUse() {
  if (clipboardState.exitHandlerRegistered) return;
  clipboardState.exitHandlerRegistered = true;
  registerExitHandler(ClipboardAtExit);
}

// The held content becomes a copy of the system's text when there is a non-empty one.
void reloadFromSystem() {
  registerOnFirstUse();
  if (!OpenClipboard(nullptr)) return;
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* text = data ? (const char*)GlobalLock(data) : nullptr;
  if (text) {
    size_t length = strlen(text);
    if (length > 0) {
      u8* copy = (u8*)malloc(length + 1);
      if (copy) {
        memcpy(copy, text, length + 1);
        ClipboardClear();
        clipboardState.buffer = copy;
        clipboardState.size = length;
        clipboardState.binary = false;
      }
    }
    GlobalUnlock(data);
  }
  CloseClipboard();
}

}  // namespace

void ClipboardClear() {
  if (clipboardState.buffer && !isCrashing()) free(clipboardState.buffer);
  clipboardState.buffer = nullptr;
  clipboardState.size = 0;
  clipboardState.binary = false;
}

void ClipboardAtExit() { ClipboardClear(); }

bool ClipboardHasText() {
  if (!clipboardState.binary) reloadFromSystem();
  return clipboardState.buffer != nullptr;
}

bool ClipboardLoadText() {
  reloadFromSystem();
  return clipboardState.buffer != nullptr && !clipboardState.binary;
}

void ClipboardSetData(const u8* bytes, size_t size) {
  registerOnFirstUse();
  if (bytes && bytes == clipboardState.buffer) return;
  if (!bytes || size == 0) {
    ClipboardClear();
    return;
  }
  u8* copy = (u8*)malloc(size);
  if (copy) memcpy(copy, bytes, size);
  ClipboardClear();
  if (!copy) return;
  clipboardState.buffer = copy;
  clipboardState.size = size;
  clipboardState.binary = true;
}

void ClipboardSetText(const char* text) {
  registerOnFirstUse();
  if (text && text == (const char*)clipboardState.buffer) return;
  // The text may lie inside the held buffer: the system copy is made before it goes.
  HGLOBAL memory = nullptr;
  if (text) {
    size_t length = strlen(text);
    memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, length + 1);
    char* target = memory ? (char*)GlobalLock(memory) : nullptr;
    if (target) {
      memcpy(target, text, length + 1);
      GlobalUnlock(memory);
    } else if (memory) {
      GlobalFree(memory);
      memory = nullptr;
    }
  }
  ClipboardClear();
  if (!text || !memory) return;
  if (!OpenClipboard(nullptr)) {
    GlobalFree(memory);
    return;
  }
  if (!EmptyClipboard() || !SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
  CloseClipboard();
}
