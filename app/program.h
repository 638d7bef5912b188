// The spine of the program: the start-up of every subsystem in its order, the definition
// block that tells the shared option layer what this program accepts, the shutdown, and the
// three exit services used everywhere.
#ifndef QV_APP_PROGRAM_H
#define QV_APP_PROGRAM_H

#include "app/options.h"
#include "foundation/types.h"

class UserInterface;

// The program's texts of the definition block.
extern const char* const programBanner;
extern const char* const programHint;
extern const char* const programUsage;

// This program's definition block.
void fillOptionsDefinition(T_OptionsDefinition* block);

// Start-up up to the command line: support kinds, filesystem types, crash handling, the
// options object, the platform, the path layer's host driver, then the half-second pause.
OptionsFull* startProgram();

// Shutdown: flushAllData (while the application object can still show the flushing
// window), the raw-file callbacks and userInterface cleared, the application object (may be
// null) and the options object deleted, then the exit handlers and the end of the process:
// code 0, or 1 when the flush failed or `failed` is set (an error while the application
// ended its displays and supports).
[[noreturn]] void shutdownProgram(UserInterface* application, bool failed = false);

// Writes back everything the mounted drivers hold, behind an information window while
// something is mounted; each failure is shown in the error window, or printed on the
// terminal while there is no user-interface object. True when every flush succeeded.
bool flushAllData();

// flushAllData, then the end of the program with the code, printing nothing.
[[noreturn]] void exitProgram(u32 code);

// The end of the program with code 1. Flags 0: the text goes to the error window (to the
// terminal without a user-interface object), then the data is flushed. Other flags: nothing
// is flushed and the text is printed on the terminal (FATAL_CALL_TREE adds the call tree).
[[noreturn]] void fatalExit(const char* text, u32 flags);

#endif
