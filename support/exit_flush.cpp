// The flush of the program's mounts at shutdown and at exit.
#include "support/exit_flush.h"

#include <stdlib.h>

#include "foundation/memory.h"
#include "support/io_wrapper.h"
#include "support/io_wrapper_state.h"

#ifdef _WIN32
#include "support/win32/flush_drivers.h"

namespace {

T_FlushErrorReporter windowsReporter = nullptr;
void reportTo(char* text) { windowsReporter(text); }

}  // namespace

// Windows: every mounted driver and every support in use, least used first.
bool flushAllDrivers(T_FlushErrorReporter reporter) {
  windowsReporter = reporter;
  return win32::flushAllDrivers(reporter ? reportTo : nullptr);
}

void registerFlushAtExit() { win32::registerFlushAtExit(); }
#else

bool flushAllDrivers(T_FlushErrorReporter reporter) {
  iowrap::changeCallback = nullptr;
  BasicArray<IO_Wrapper::T_MountList>& list = iowrap::mountList();
  bool allFlushed = true;
  while (list.getCount() > 0) {
    IO_Wrapper::T_MountList entry = list[list.getCount() - 1];
    if (isCrashing()) {
      // The drivers' memory may be what crashed: nothing of it reaches a disk.
      list.remove(list.getCount() - 1);
      continue;
    }
    // Our own use keeps the driver and its error alive past the unmount.
    IO_Driver* driver = entry.driver->acquire();
    bool flushed;
    if (entry.mountNumber == IOWRAP_INTERNAL_MOUNT) {
      flushed = driver->flush();
      IO_Wrapper::removeInternal(driver);
    } else {
      flushed = IO_Wrapper::unmount(driver, nullptr);
    }
    if (!flushed) {
      allFlushed = false;
      if (reporter != nullptr) {
        const char* format = "An error occurred when updating filesystem:\n%s.";
        char* message = driver->formatError(format);
        if (message == nullptr) message = formatMessageWithText(format, nullptr);
        reporter(message);
        free(message);
      }
    }
    IO_Wrapper::clearError();
    driver->release();
  }
  return allFlushed;
}

void registerFlushAtExit() { registerExitHandler(IO_Wrapper::shutdown); }
#endif
