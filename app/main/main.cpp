// Entry point of quilview. Start-up grows here as the subsystems land.
#include <stdlib.h>

#include "foundation/memory.h"
#include "foundation/print.h"

int main(int, char**) {
  // Clean-up must find memory even after an out-of-memory condition, and every way out of
  // the program runs the exit handlers.
  takeEmergencyReserve();
  atexit(runExitHandlers);
  printConsole("Quillmap\n");
  fatalError(nullptr, 0, 0);
}
