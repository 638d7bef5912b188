// Crash handling on Windows: the signal handler of the C library, the last-chance
// exception filter and the console-control handler, whose report goes to the system
// clipboard before a warning box is shown.
#include <windows.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/clipboard.h"
#include "platform/crash.h"
#include "platform/win32/close_warning.h"

// No SIGSEGV: the C run time of the 64-bit build turns an access violation into that
// signal before the exception filter sees it, and the report of an access violation is the
// filter's, in both builds. The filter sets the crash flag as the handler of SIGSEGV does.
const int crashSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGINT};
const u32 crashSignalCount = sizeof crashSignals / sizeof crashSignals[0];

#ifdef _WIN64
typedef u64 T_PrintedAddress;
#define EXCEPTION_LINE "@unhandledException: %0#18I64x: exception 0x%08x at %0#18I64x\n"
#define CONSOLE_EVENT_LINE "@consoleControlHandler: %0#18I64x: control event: %u\r\n"
#else
typedef u32 T_PrintedAddress;
#define EXCEPTION_LINE "@unhandledException: %0#10x: exception 0x%08x at %0#10x\n"
#define CONSOLE_EVENT_LINE "@consoleControlHandler: %0#10x: control event: %u\r\n"
#endif

BOOL WINAPI consoleControlHandler(DWORD event) QV_NO_TRACE;
LONG WINAPI unhandledException(EXCEPTION_POINTERS* pointers) QV_NO_TRACE;
LONG WINAPI exitAfterException(EXCEPTION_POINTERS* pointers) QV_NO_TRACE;

namespace {

DWORD mainThreadId = 0;
HANDLE mainThreadHandle = INVALID_HANDLE_VALUE;
char* closeWarningText = nullptr;
char consoleEventReport[1681];


QV_NO_TRACE u64 instructionPointer(const CONTEXT& context) {
#ifdef _WIN64
  return context.Rip;
#else
  return context.Eip;
#endif
}

// The main thread's instruction pointer when asked from another thread, else none.
QV_NO_TRACE u64 mainThreadPc() {
  if (GetCurrentThreadId() == mainThreadId || mainThreadHandle == INVALID_HANDLE_VALUE)
    return CALL_TREE_NO_PC;
  u64 pc = CALL_TREE_NO_PC;
  if (SuspendThread(mainThreadHandle) != (DWORD)-1) {
    CONTEXT context;
    memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(mainThreadHandle, &context)) pc = instructionPointer(context);
    ResumeThread(mainThreadHandle);
  }
  return pc;
}

QV_NO_TRACE void showCloseWarning() { win32::showCloseWarning(closeWarningText); }

QV_NO_TRACE DWORD WINAPI closeWarningThread(void*) {
  showCloseWarning();
  return 0;
}

QV_NO_TRACE BOOL reportConsoleControlEvent(DWORD event) {
  formatText(consoleEventReport, sizeof consoleEventReport, CONSOLE_EVENT_LINE,
             (T_PrintedAddress)(uintptr_t)&consoleControlHandler, (u32)event);
  size_t used = strlen(consoleEventReport);
  writeCallTree(mainThreadPc(), consoleEventReport + used, sizeof consoleEventReport - used);
  if (consoleEventReport[used] == 0)
    formatText(consoleEventReport + used, sizeof consoleEventReport - used, "%s",
               "State of program cannot be retrieved.");
  ClipboardSetText(consoleEventReport);
  HANDLE thread = CreateThread(nullptr, 0, closeWarningThread, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
  else showCloseWarning();
  return TRUE;
}

}  // namespace

void installCrashHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  initCallTree();
  callTreePrintHook = afficherArbreAppel;
  mainThreadId = GetCurrentThreadId();
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThreadHandle,
                       0x4A, FALSE, 0))
    mainThreadHandle = INVALID_HANDLE_VALUE;
  SetUnhandledExceptionFilter(unhandledException);
  SetConsoleCtrlHandler(consoleControlHandler, TRUE);
  for (u32 i = 0; i < crashSignalCount; i++) {
    // A signal the program was started with ignored stays ignored.
    if (signal(crashSignals[i], traitementSignal) == SIG_IGN) signal(crashSignals[i], SIG_IGN);
  }
  atexit(runExitHandlers);
  takeEmergencyReserve();
}

void exitAfterSignal(int) { exit(255); }

void traitementSignal(int signalNumber) {
  bool inUse = supportsInUse != 0;
  signal(signalNumber, exitAfterSignal);
  if (signalNumber == SIGSEGV) crashFlag = 1;
  captureCallTreeOnce();
  runExitHandlers();
  if (inUse) {
    printConsole("@traitementSignal: " PRINT_CODE_ADDRESS ": signal %d\n",
                 (T_PrintedAddress)(uintptr_t)&traitementSignal, signalNumber);
    afficherArbreAppel();
  }
  exit(255);
}

// exit runs what is left of the exit handlers: the crash flag keeps the drivers' flush out
// of them.
LONG WINAPI exitAfterException(EXCEPTION_POINTERS*) {
  crashFlag = 1;
  exit(255);
}

LONG WINAPI unhandledException(EXCEPTION_POINTERS* pointers) {
  SetUnhandledExceptionFilter(exitAfterException);
  // An exception nobody handles is a fault of the program (an access violation, an illegal
  // instruction, an exhausted stack): its memory may be what failed, so nothing is freed
  // from here on, any allocation ends the process, and the exit handlers restore the
  // console but the drivers' flush writes nothing.
  crashFlag = 1;
  captureCallTreeOnce();
  runExitHandlers();
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  printConsole(EXCEPTION_LINE, (T_PrintedAddress)(uintptr_t)&unhandledException,
               record ? (u32)record->ExceptionCode : 0u,
               (T_PrintedAddress)(uintptr_t)(record ? record->ExceptionAddress : nullptr));
  u64 pc = CALL_TREE_NO_PC;
  if (pointers && pointers->ContextRecord &&
      (pointers->ContextRecord->ContextFlags & CONTEXT_CONTROL) == CONTEXT_CONTROL)
    pc = instructionPointer(*pointers->ContextRecord);
  writeCallTree(pc, nullptr, 0);
  // Letting the system end the process would give the exception code as exit code; a
  // crash report always ends with 255.
  fflush(stdout);
  _exit(255);
}

BOOL WINAPI consoleControlHandler(DWORD event) {
  captureCallTreeOnce();
  if (!closeWarningText) closeWarningText = checkedStrdup(win32::closeWarning);
  if (!supportsInUse) return FALSE;
  return reportConsoleControlEvent(event);
}

void afficherArbreAppel() { writeCallTree(mainThreadPc(), nullptr, 0); }
