// Entry point of quilview. Start-up grows here as the subsystems land.
#include <stdlib.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/crash.h"

int main(int, char**) {
  // Before anything else: the call-trace base, the crash signals, the exit handlers on every
  // way out of the program and the memory reserve that clean-up may need.
  installCrashHandlers();
  printConsole("Quillmap\n");
  fatalError(nullptr, 0, 0);
}
