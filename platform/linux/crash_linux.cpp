// Crash signals on Linux: whatever the signal, the exit handlers restore the terminal and
// release what the program holds, a short report follows when supports were in use, and
// the process ends with 255.
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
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
// its signal was held would otherwise kill the process outright.
QV_NO_TRACE void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigaction(signal, &action, nullptr);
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

void exitAfterSignal(int) { _exit(255); }

void traitementSignal(int signal) {
  // Read first: the exit handlers clear it.
  bool inUse = supportsInUse != 0;
  if (reportRunning) _exit(255);
  reportRunning = 1;
  setHandler(signal, exitAfterSignal);
  // After a segmentation fault the heap may be damaged: nothing is freed from here on, any
  // allocation ends the process, and the driver flush writes nothing.
  if (signal == SIGSEGV) crashFlag = 1;
  captureCallTreeOnce();
  runExitHandlers();
  if (inUse) {
    printConsole("@traitementSignal: " PRINT_CODE_ADDRESS ": signal %d\n", (T_PrintedAddress)(uintptr_t)&traitementSignal,
                 signal);
    // An interrupt is the user's request, not a fault: no tree.
    if (signal != SIGINT) afficherArbreAppel();
  }
  exit(255);
}

void afficherArbreAppel() { writeCallTree(CALL_TREE_NO_PC, nullptr, 0); }
