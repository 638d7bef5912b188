// The call-trace ring, its two instrumentation hooks, its capture and its printing.
// Nothing here is instrumented itself: the hooks would recurse, and the capture must not
// disturb the ring it reads.
#include "foundation/calltrace.h"

#include <stdint.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"

static_assert(sizeof(u32) * CALL_TRACE_SLOTS == 256, "the ring is one 256-byte block");

alignas(256) u32 callTraceRing[CALL_TRACE_SLOTS];
// A constant initialiser: the cursor is valid before any constructor of the program runs,
// since those constructors are instrumented too.
QV_CALL_TRACE_THREAD u32* callTraceCursor = callTraceRing;
u32* callTraceBase = nullptr;
u32 callTraceFirstEntry = 0;

u64 capturedCallTree[CALL_TRACE_SLOTS];
u32 capturedCallTreeCount = 0;

// Start and end of the program's code, from the linker (the PE linker names the start
// after the image base).
#ifdef _WIN32
// The linker's own name, without the underscore the 32-bit compiler puts before C names.
extern "C" char imageBase[] __asm__("__image_base__");
#define QV_CODE_START imageBase
#else
extern "C" char __executable_start[];
#define QV_CODE_START __executable_start
#endif
extern "C" char etext[];

namespace {

// Only the low byte of the cursor moves: the ring is 256-byte aligned, so the cursor wraps
// inside it without a bounds check.
QV_NO_TRACE inline u32* moveCursor(u32* cursor, int delta) {
  uintptr_t c = (uintptr_t)cursor;
  return (u32*)((c & ~(uintptr_t)0xFF) | ((c + (uintptr_t)delta) & 0xFF));
}

QV_NO_TRACE void captureHook() { captureCallTreeOnce(); }

}  // namespace

extern "C" void __cyg_profile_func_enter(void*, void* callSite) {
  u32* cursor = callTraceCursor;
  *cursor = (u32)(uintptr_t)callSite;
  callTraceCursor = moveCursor(cursor, 4);
}

extern "C" void __cyg_profile_func_exit(void*, void*) { callTraceCursor = moveCursor(callTraceCursor, -4); }

void initCallTree() {
  callTraceBase = callTraceRing;
  callTraceFirstEntry = callTraceRing[0];
  callTreeCaptureHook = captureHook;
}

u64 programCodeStart() { return (u64)(uintptr_t)QV_CODE_START; }
u64 programCodeEnd() { return (u64)(uintptr_t)etext; }

u64 codeAddressOfSlot(u32 value, u64 codeStart, u64 codeEnd) {
  u64 low = (u64)(u32)(value - 1);
  if (sizeof(void*) < 8) return low;
  u64 startHigh = codeStart >> 32, endHigh = codeEnd >> 32;
  u64 startLow = codeStart & 0xFFFFFFFFu, endLow = codeEnd & 0xFFFFFFFFu;
  u64 high;
  if (startHigh == endHigh)
    high = (low >= startLow && low <= endLow) ? startHigh : 0xFFFFFFFFu;
  else if (low >= startLow)
    high = startHigh;
  else if (low <= endLow)
    high = endHigh;
  else
    high = 0xFFFFFFFFu;
  return high << 32 | low;
}

u32 captureCallTree(u64* list) {
  u32* base = callTraceBase;
  if (!base) return 0;
  u64 codeStart = programCodeStart(), codeEnd = programCodeEnd();
  u32 slot = (u32)(((uintptr_t)callTraceCursor & 0xFF) / 4);
  u32 count = 0;
  for (u32 i = slot; i > 0; i--) list[count++] = codeAddressOfSlot(base[i - 1], codeStart, codeEnd);
  // Slot 0 changed since start-up: the chain went deeper than the ring, whose older slots
  // hold the rest of the newest 64 entries.
  if (base[0] != callTraceFirstEntry)
    for (u32 i = CALL_TRACE_SLOTS; i > slot && count < CALL_TRACE_SLOTS; i--)
      list[count++] = codeAddressOfSlot(base[i - 1], codeStart, codeEnd);
  return count;
}

u32 captureCallTreeOnce() {
  if (capturedCallTreeCount == 0) capturedCallTreeCount = captureCallTree(capturedCallTree);
  return capturedCallTreeCount;
}

static QV_NO_TRACE void putPcInFront(u64 pc) {
  if (pc == CALL_TREE_NO_PC) return;
  u32 n = capturedCallTreeCount < CALL_TRACE_SLOTS ? capturedCallTreeCount : CALL_TRACE_SLOTS - 1;
  memmove(capturedCallTree + 1, capturedCallTree, n * sizeof capturedCallTree[0]);
  capturedCallTree[0] = pc;
  capturedCallTreeCount = n + 1;
}

#if defined(__LP64__) || defined(_WIN64)
typedef u64 T_PrintedAddress;
#else
typedef u32 T_PrintedAddress;
#endif

void writeCallTree(u64 pc, char* buffer, u64 size) {
  putPcInFront(pc);
  if (!buffer) {
    printConsole("@afficherArbreAppel: " PRINT_CODE_ADDRESS "\n", (T_PrintedAddress)(uintptr_t)callTreePrintHook);
    printConsole("Call tree:\n");
    u32 i = 0;
    for (; i < capturedCallTreeCount; i++) {
      printConsole(" " PRINT_CODE_ADDRESS, (T_PrintedAddress)capturedCallTree[i]);
      if (i % CALL_TREE_ENTRIES_PER_LINE == CALL_TREE_ENTRIES_PER_LINE - 1) printConsole("\n");
    }
    if (i % CALL_TREE_ENTRIES_PER_LINE != 0) printConsole("\n");
    waitForReturn();
    return;
  }
  if (size == 0) return;
  buffer[0] = 0;
  u64 used = 0;
  for (u32 i = 0; i < capturedCallTreeCount && used + 1 < size; i++) {
    char entry[20];
    formatText(entry, sizeof entry, " " PRINT_CODE_ADDRESS, (T_PrintedAddress)capturedCallTree[i]);
    used += (u64)formatText(buffer + used, size - used, "%s%s", entry, i % 4 == 3 ? "\r\n" : "");
    if (used >= size) used = size - 1;
  }
}
