// Checked allocation, the exit-handler list, the fatal exit and the process-wide crash flags.
// Allocation never returns null: running out of memory ends the program through fatalError.
#ifndef QV_FOUNDATION_MEMORY_H
#define QV_FOUNDATION_MEMORY_H

#include "foundation/types.h"

// Flags of fatalError; they may be combined.
enum {
  FATAL_SYSTEM_ERROR = 1,  // append the system text of the error number saved on entry
  FATAL_CALL_TREE = 2,     // print the call tree after the message
  FATAL_PAGED = 4          // stop after every screenful and wait for Return
};

// The largest request the allocator hands to the C library; anything above is refused.
#define MAX_ALLOCATION_SIZE 0x7FFFFFBFull
// Size of the block held back for clean-up after an out-of-memory condition.
#define EMERGENCY_RESERVE_SIZE 0x20000
#define MAX_EXIT_HANDLERS 64

// Allocation, reallocation and duplication: never null; a failure or a request above
// MAX_ALLOCATION_SIZE ends the program with "Not enough memory to allocate N bytes.".
// During a crash any of them ends the process at once with code 255.
void* allocateMemory(u64 size);
void* reallocateMemory(void* p, u64 size);
char* checkedStrdup(const char* s);  // null for null
// The same checks for a block aligned to a power of two (the aligned operator new forms).
void* allocateAlignedMemory(u64 size, u64 alignment);

typedef void (*T_ExitHandler)();
extern T_ExitHandler exitHandlers[MAX_EXIT_HANDLERS];
extern u64 exitHandlerCount;

// Appends a clean-up procedure; the 65th ends the program ("operation not permitted").
void registerExitHandler(T_ExitHandler handler);
// Frees the emergency reserve, runs the handlers newest first (each at most once) and
// clears supportsInUse. Safe to call again: a second run finds nothing left to do.
void runExitHandlers();

// Ends the program: exit handlers, the message wrapped and paged on the bare terminal, the
// Return prompt, the call tree when asked, then exit with exitCode. A normal run ends with
// fatalError(0, 0, 0).
[[noreturn]] void fatalError(const char* message, u32 flags, u32 exitCode);
// The paging step of fatalError: with FATAL_PAGED and a full page, prompt and wait.
void pauseIfScreenFull(u32 flags, u32* lineCount);
// Ends the program with "Unexpected call to\n\"signature\"\nfunction." and the call tree.
[[noreturn]] void unexpectedCall(const char* signature);
#define UNEXPECTED_CALL() unexpectedCall(__PRETTY_FUNCTION__)

// Prints "-- Press Return to continue --" and reads standard input up to a line feed, end
// of input or a read error (so nothing waits forever once standard input is closed).
void waitForReturn();

// Fills the slot of every pure virtual operation; never returns.
extern "C" void __cxa_pure_virtual();

// Process-wide crash state. crashFlag is set by the segmentation-fault handler: from then
// on nothing is freed and any allocation ends the process with 255. supportsInUse arms the
// crash report.
extern volatile u8 crashFlag;
extern volatile u8 supportsInUse;
void setSupportsInUse(bool inUse);
bool isCrashing();

// The block held back for clean-up; taken at start-up, given back first when the program
// ends. Null when not held.
extern void* emergencyReserve;
void takeEmergencyReserve();

// The console text window (1-based, inclusive). The console driver keeps it up to date; the
// fatal exit wraps at textWindowRight and pages textWindowBottom - textWindowTop lines.
// Before the console starts it is 80 columns by 24 lines.
extern u32 textWindowLeft;
extern u32 textWindowTop;
extern u32 textWindowRight;
extern u32 textWindowBottom;
// The width a message gets inside the text window (its frame taken off); 0 when too narrow.
u32 textMessageWidth();

// The call-tree machinery plugs in here, so that the fatal exit needs nothing of it when it
// is absent. captureHook captures the call tree unless it was captured already; printHook
// prints it (header, entries, prompt and wait).
typedef void (*T_CallTreeHook)();
extern T_CallTreeHook callTreeCaptureHook;
extern T_CallTreeHook callTreePrintHook;

#endif
