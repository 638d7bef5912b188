// Crash signals on Linux: whatever the signal, the exit handlers restore the terminal and
// release what the program holds, a short report follows when supports were in use, and
// the process ends with 255.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/crash.h"
#include "platform/linux/large_files_linux.h"

const int crashSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM, SIGQUIT, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2};
const u32 crashSignalCount = sizeof crashSignals / sizeof crashSignals[0];

namespace {

// Set while a report runs: any crash signal arriving then ends the process at once.
volatile sig_atomic_t reportRunning = 0;

// The handlers run on a stack of their own, so that a fault caused by an exhausted stack
// still reaches them.
alignas(16) char signalStack[256 * 1024];

#if defined(__LP64__)
typedef u64 T_PrintedAddress;
#else
typedef u32 T_PrintedAddress;
#endif

// SA_NODEFER: a signal arriving again while its own report runs is delivered at once (to
// exitAfterSignal) instead of waiting for a return that never comes; a fault repeated while
// its signal was held would otherwise kill the process outright. The other signals sent
// from outside wait while a handler runs: one arriving in the middle of the exit handlers
// would cut the terminal's restoration or a flush short. Faults are never held (the kernel
// kills a process whose fault signal is blocked).
QV_NO_TRACE bool isFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGILL || signal == SIGFPE || signal == SIGABRT;
}
QV_NO_TRACE void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (u32 i = 0; i < crashSignalCount; i++)
    if (crashSignals[i] != signal && !isFaultSignal(crashSignals[i]))
      sigaddset(&action.sa_mask, crashSignals[i]);
  action.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigaction(signal, &action, nullptr);
}

// The process ends by the system call alone: no exit function of the C library nor of a
// sanitizer runtime runs a second time, inside a handler, behind whatever the interrupted
// code held.
QV_NO_TRACE void rawExit(int code) {
  for (;;) syscall(SYS_exit_group, code);
}

}  // namespace

void installCrashHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  initCallTree();
  callTreePrintHook = afficherArbreAppel;
  stack_t stack = {};
  stack.ss_sp = signalStack;
  stack.ss_size = sizeof signalStack;
  sigaltstack(&stack, nullptr);
  for (u32 i = 0; i < crashSignalCount; i++) {
    // A signal the program was started with ignored (SIGHUP under a detaching launcher)
    // stays ignored.
    struct sigaction previous;
    if (sigaction(crashSignals[i], nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
        previous.sa_handler == SIG_IGN)
      continue;
    setHandler(crashSignals[i], traitementSignal);
  }
  atexit(runExitHandlers);
  takeEmergencyReserve();
}

void exitAfterSignal(int) { rawExit(255); }

void traitementSignal(int signal) {
  // Read first: the exit handlers clear it.
  bool inUse = supportsInUse != 0;
  if (reportRunning) rawExit(255);
  reportRunning = 1;
  // From here on any crash signal ends the process at once; the others are held until the
  // exit handlers are done.
  for (u32 i = 0; i < crashSignalCount; i++) setHandler(crashSignals[i], exitAfterSignal);
  // After a segmentation fault the heap may be damaged: nothing is freed from here on, any
  // allocation ends the process, and the driver flush writes nothing.
  if (signal == SIGSEGV) crashFlag = 1;
  captureCallTreeOnce();
  runExitHandlers();
  // The terminal is restored and the supports are released: a signal held meanwhile, or one
  // that comes while the report waits for Return (the terminal closed), ends it now.
  sigset_t held;
  sigemptyset(&held);
  for (u32 i = 0; i < crashSignalCount; i++) sigaddset(&held, crashSignals[i]);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  if (inUse) {
    printConsole("@traitementSignal: " PRINT_CODE_ADDRESS ": signal %d\n", (T_PrintedAddress)(uintptr_t)&traitementSignal,
                 signal);
    // An interrupt is the user's request, not a fault: no tree.
    if (signal != SIGINT) afficherArbreAppel();
  }
  fflush(stdout);
  fflush(stderr);
  rawExit(255);
}

void afficherArbreAppel() { writeCallTree(CALL_TREE_NO_PC, nullptr, 0); }
