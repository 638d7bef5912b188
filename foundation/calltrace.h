// The call-trace ring: every function of the program records where it was called from in a
// ring of 64 slots on entry and steps back on return (the compiler's function
// instrumentation calls the two hooks below). After a crash or a fatal error the ring is
// captured once into a list of code addresses, newest first, and printed as the call tree.
#ifndef QV_FOUNDATION_CALLTRACE_H
#define QV_FOUNDATION_CALLTRACE_H

#include "foundation/types.h"

#define CALL_TRACE_SLOTS 64
// Entries of the printed tree per line.
#if defined(__LP64__) || defined(_WIN64)
#define CALL_TREE_ENTRIES_PER_LINE 4
#else
#define CALL_TREE_ENTRIES_PER_LINE 7
#endif
// The pc argument of writeCallTree when there is none to put in front.
#define CALL_TREE_NO_PC ((u64)-1)

#define QV_NO_TRACE __attribute__((no_instrument_function))

// 64 slots in one 256-byte block on a 256-byte boundary: the cursor's low byte alone moves,
// so it wraps inside the ring by itself.
// The cursor is written by the hooks alone, once each, and read only by the capture. It is
// not volatile: nothing in between reads it back, and a hook is never inlined. On Windows the
// console-control thread reads the main thread's cursor, so it is one for the process there.
extern u32 callTraceRing[CALL_TRACE_SLOTS];
#ifdef _WIN32
#define QV_CALL_TRACE_THREAD
#else
#define QV_CALL_TRACE_THREAD thread_local
#endif
extern QV_CALL_TRACE_THREAD u32* callTraceCursor;
// The ring's start and the value of slot 0 when initCallTree ran (null: capture impossible).
extern u32* callTraceBase;
extern u32 callTraceFirstEntry;

// The tree of the first event of the process; a count of 0 means not captured yet.
extern u64 capturedCallTree[CALL_TRACE_SLOTS];
extern u32 capturedCallTreeCount;

extern "C" {
void __cyg_profile_func_enter(void* function, void* callSite) QV_NO_TRACE;
void __cyg_profile_func_exit(void* function, void* callSite) QV_NO_TRACE;
}

// Records the ring's start; from then on the ring can be captured. It also plugs the capture
// and the printer into the fatal exit. Called first thing at start-up.
void initCallTree() QV_NO_TRACE;
// The ring as it is now, newest first, into list (64 entries at most); returns the count.
u32 captureCallTree(u64* list) QV_NO_TRACE;
// Captures into capturedCallTree unless a capture was made already; returns its count.
u32 captureCallTreeOnce() QV_NO_TRACE;
// The code address a slot value stands for: value - 1, with the upper half of a 64-bit
// address taken from the program's code range [codeStart, codeEnd], or 0xFFFFFFFF when the
// value lies outside it.
u64 codeAddressOfSlot(u32 value, u64 codeStart, u64 codeEnd) QV_NO_TRACE;
// The program's own code range, from the linker's symbols.
u64 programCodeStart() QV_NO_TRACE;
u64 programCodeEnd() QV_NO_TRACE;

// The captured tree, with pc (unless CALL_TREE_NO_PC) put in front (the oldest entry falls
// out of a full list). With a null buffer: to the console, with the header, "Call tree:",
// the entries and the Return prompt and wait. With a buffer: the entries alone, "\r\n"
// after every fourth, bounded to size bytes and always terminated.
void writeCallTree(u64 pc, char* buffer, u64 size) QV_NO_TRACE;

#endif
