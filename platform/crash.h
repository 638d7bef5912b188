// Crash handling of the operating-system layer: one handler on the fatal and terminating
// signals that restores the terminal and releases what the program holds (the exit
// handlers), prints a short report with the call tree when supports were in use and ends
// the process with 255. One set of declarations; each system has its body.
#ifndef QV_PLATFORM_CRASH_H
#define QV_PLATFORM_CRASH_H

#include "foundation/calltrace.h"

// The signals handled, in the order they are installed.
extern const int crashSignals[];
extern const u32 crashSignalCount;

// Called once by the entry point before anything else: the call-trace base, the handlers
// (a signal the program was started with ignored stays ignored), runExitHandlers at exit
// and the emergency reserve.
// Prints the call tree on the console, headed by its own name and address; each platform
// has its body. The crash handlers make it the fatal exit's call-tree printer.
void afficherArbreAppel() QV_NO_TRACE;

void installCrashHandlers() QV_NO_TRACE;
// The handler of every crash signal; never returns.
void traitementSignal(int signal) QV_NO_TRACE;
// What a signal is switched to while its report runs: the process ends with 255 at once.
void exitAfterSignal(int signal) QV_NO_TRACE;

#endif
