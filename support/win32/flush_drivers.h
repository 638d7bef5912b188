// The flush at exit of the Windows build: every mounted driver and every support in use is
// flushed and released, the least used first, the host-file driver last.
#ifndef QV_SUPPORT_WIN32_FLUSH_DRIVERS_H
#define QV_SUPPORT_WIN32_FLUSH_DRIVERS_H

#include "foundation/types.h"

namespace win32 {

// Empties the driver list and the list of supports in use, one entry (or one reference)
// per pass; false when any flush failed. report, when given, receives each message (the
// caller's function does not free it).
bool flushAllDrivers(void (*report)(char* text));
// The exit handler: nothing after a crash; asks to run once more while more than one
// driver and support remain, as long as the exit-handler list has room.
void flushAtExit();
void registerFlushAtExit();

}  // namespace win32

#endif
