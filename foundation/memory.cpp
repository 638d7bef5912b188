// Checked allocation, exit handlers and the one routine that ends the program.
#include "foundation/memory.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef _WIN32
#include <malloc.h>
#endif

#include "foundation/calltrace.h"
#include "foundation/mempool.h"
#include "foundation/print.h"

#include <new>

T_ExitHandler exitHandlers[MAX_EXIT_HANDLERS];
u64 exitHandlerCount = 0;
volatile u8 crashFlag = 0;
volatile u8 supportsInUse = 0;
void* emergencyReserve = nullptr;

u32 textWindowLeft = 1;
u32 textWindowTop = 1;
u32 textWindowRight = 80;
u32 textWindowBottom = 24;

u32 textMessageWidth() {
  return textWindowRight > textWindowLeft + 1 ? textWindowRight - 1 - textWindowLeft : 0;
}

T_CallTreeHook callTreeCaptureHook = nullptr;
T_CallTreeHook callTreePrintHook = nullptr;

static const char* const notEnoughMemory = "Not enough memory to allocate " PRINT_U64 " bytes.";

// The allocator's entry points are leaves of nearly every call: kept out of the call trace
// (a failing allocation names its caller there).
QV_NO_TRACE bool isCrashing() { return crashFlag != 0; }

void setSupportsInUse(bool inUse) { supportsInUse = inUse ? 1 : 0; }

// During a crash the heap may be damaged: the process ends on the spot, without running the
// exit handlers again from inside the one that allocated.
QV_NO_TRACE static void exitIfCrashing() {
  if (isCrashing()) _exit(255);
}

[[noreturn]] static void outOfMemory(u64 size) {
  char message[128];
  formatText(message, sizeof message, notEnoughMemory, size);
  fatalError(message, 0, 1);
}

QV_NO_TRACE void* allocateMemory(u64 size) {
  exitIfCrashing();
  if (size == 0) size = 1;
  if (size > MAX_ALLOCATION_SIZE) outOfMemory(size);
  void* p = malloc((size_t)size);
  if (!p) outOfMemory(size);
  return p;
}

QV_NO_TRACE void* reallocateMemory(void* p, u64 size) {
  exitIfCrashing();
  if (size == 0) size = 1;
  if (size > MAX_ALLOCATION_SIZE) outOfMemory(size);
  void* q = realloc(p, (size_t)size);
  if (!q) outOfMemory(size);
  return q;
}

void* allocateAlignedMemory(u64 size, u64 alignment) {
  if (alignment <= alignof(max_align_t)) return allocateMemory(size);
  exitIfCrashing();
  if (size == 0) size = 1;
  if (size > MAX_ALLOCATION_SIZE) outOfMemory(size);
#ifdef _WIN32
  // The Windows C library has no aligned block that free() takes back: the aligned
  // operator delete forms below give these to _aligned_free.
  void* p = _aligned_malloc((size_t)size, (size_t)alignment);
  if (!p) outOfMemory(size);
#else
  void* p = nullptr;
  if (posix_memalign(&p, (size_t)alignment, (size_t)size) != 0 || !p) outOfMemory(size);
#endif
  return p;
}

// Gives back a block of the aligned operator new forms.
static void alignedDelete(void* p, std::align_val_t a) noexcept {
#ifdef _WIN32
  if (!p || (size_t)a <= alignof(max_align_t)) {
    poolAwareDelete(p);
    return;
  }
  // Pools never hand out over-aligned objects.
  if (!isCrashing()) _aligned_free(p);
#else
  (void)a;
  poolAwareDelete(p);
#endif
}

QV_NO_TRACE char* checkedStrdup(const char* s) {
  exitIfCrashing();
  if (!s) return nullptr;
  char* copy = strdup(s);
  if (!copy) outOfMemory(strlen(s));
  return copy;
}

void registerExitHandler(T_ExitHandler handler) {
  if (exitHandlerCount >= MAX_EXIT_HANDLERS) fatalError("operation not permitted", FATAL_CALL_TREE, 1);
  exitHandlers[exitHandlerCount++] = handler;
}

void runExitHandlers() {
  if (emergencyReserve) {
    void* reserve = emergencyReserve;
    emergencyReserve = nullptr;
    if (!crashFlag) free(reserve);
  }
  // The count drops before the call: a handler that ends the program re-enters here and
  // goes on with the next older handler, never running itself twice.
  while (exitHandlerCount > 0) {
    exitHandlerCount--;
    T_ExitHandler handler = exitHandlers[exitHandlerCount];
    if (handler) handler();
  }
  supportsInUse = 0;
}

void takeEmergencyReserve() {
  if (!emergencyReserve) emergencyReserve = malloc(EMERGENCY_RESERVE_SIZE);
}

void waitForReturn() {
  printConsole("-- Press Return to continue --");
  // Byte by byte from the descriptor: a signal (a terminal resize) does not end the wait,
  // end of input and a read error do.
  for (;;) {
    char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
}

void pauseIfScreenFull(u32 flags, u32* lineCount) {
  if (!(flags & FATAL_PAGED)) return;
  if (*lineCount >= textWindowBottom - textWindowTop) {
    waitForReturn();
    *lineCount = 0;
  }
}

namespace {
// The line and column bookkeeping of the fatal exit's output.
struct FatalOutput {
  u32 flags;
  u32 lines;
  u32 column;

  void countLine() {
    lines++;
    column = 0;
    pauseIfScreenFull(flags, &lines);
  }
};
}  // namespace

void fatalError(const char* message, u32 flags, u32 exitCode) {
  int savedErrno = errno;
  if (callTreeCaptureHook) callTreeCaptureHook();
  runExitHandlers();

  FatalOutput out = {flags, 0, 0};
  u32 width = textWindowRight;
  if (message && *message) {
    for (const char* p = message; *p; p++) {
      if (*p != '\n') {
        // The terminal has just wrapped a full line.
        if (out.column == width) out.countLine();
        printConsole("%c", *p);
        out.column++;
      } else {
        // A line exactly as wide as the window has wrapped already: no empty line.
        if (out.column != width) printConsole("\n");
        out.countLine();
      }
    }
    if (out.column != 0) {
      if (flags & FATAL_SYSTEM_ERROR)
        printConsole("%s\n", strerror(savedErrno));
      else
        printConsole("\n");
      out.countLine();
    } else if (flags & FATAL_SYSTEM_ERROR) {
      printConsole("%s\n", strerror(savedErrno));
      out.countLine();
    }
  } else if (flags & FATAL_SYSTEM_ERROR) {
    printConsole("%s\n", strerror(savedErrno));
    out.countLine();
  }
  if (out.lines > 0) waitForReturn();
  if ((flags & FATAL_CALL_TREE) && callTreePrintHook) callTreePrintHook();
  exit((int)exitCode);
}

void unexpectedCall(const char* signature) {
  if (!signature) signature = "";
  u64 size = (u64)strlen(signature) + 34;
  char* text = (char*)allocateMemory(size);
  formatText(text, size, "Unexpected call to\n\"%s\"\nfunction.", signature);
  fatalError(text, FATAL_CALL_TREE, 1);
}

extern "C" void __cxa_pure_virtual() {
  if (callTreeCaptureHook) callTreeCaptureHook();
  runExitHandlers();
#if defined(__LP64__)
  printConsole("@%s: " PRINT_CODE_ADDRESS ":\n", "__cxa_pure_virtual", (u64)(uintptr_t)&__cxa_pure_virtual);
#else
  printConsole("@%s: " PRINT_CODE_ADDRESS ":\n", "__cxa_pure_virtual", (u32)(uintptr_t)&__cxa_pure_virtual);
#endif
  if (callTreePrintHook) callTreePrintHook();
  exit(255);
}

// The program's global operator new and delete, every form: objects come from the checked
// allocator, and a delete leaves memory inside a live pool alone. They live beside the
// allocator so that every program that allocates links them in.
QV_NO_TRACE void* operator new(size_t n) { return allocateMemory(n); }
QV_NO_TRACE void* operator new[](size_t n) { return allocateMemory(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocateMemory(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocateMemory(n); }
void* operator new(size_t n, std::align_val_t a) { return allocateAlignedMemory(n, (u64)a); }
void* operator new[](size_t n, std::align_val_t a) { return allocateAlignedMemory(n, (u64)a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedMemory(n, (u64)a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedMemory(n, (u64)a); }

QV_NO_TRACE void operator delete(void* p) noexcept { poolAwareDelete(p); }
QV_NO_TRACE void operator delete[](void* p) noexcept { poolAwareDelete(p); }
QV_NO_TRACE void operator delete(void* p, size_t) noexcept { poolAwareDelete(p); }
QV_NO_TRACE void operator delete[](void* p, size_t) noexcept { poolAwareDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { poolAwareDelete(p); }
void operator delete(void* p, std::align_val_t a) noexcept { alignedDelete(p, a); }
void operator delete[](void* p, std::align_val_t a) noexcept { alignedDelete(p, a); }
void operator delete(void* p, size_t, std::align_val_t a) noexcept { alignedDelete(p, a); }
void operator delete[](void* p, size_t, std::align_val_t a) noexcept { alignedDelete(p, a); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { alignedDelete(p, a); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { alignedDelete(p, a); }

