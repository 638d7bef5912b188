// The DOS date and time words of FAT entries, converted through the system's file-time
// conversions (the Windows body of the shared declarations in platform/osenv.h).
#ifndef QV_PLATFORM_WIN32_DOS_TIME_H
#define QV_PLATFORM_WIN32_DOS_TIME_H

#include "foundation/types.h"

namespace win32 {

// The words read as local time, as seconds since 1970 UTC; 0 when the system refuses them
// or the local seconds fall outside the 32-bit range.
i64 dosDateTimeToUnixTime(u16 time, u16 date);
// t is local time; false with both words 0 when the system refuses it (before 1980, after
// 2107).
bool unixTimeToDosDateTime(i64 t, u16* time, u16* date);

}  // namespace win32

#endif
