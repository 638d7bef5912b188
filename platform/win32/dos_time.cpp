// DOS date and time words through the system's file-time conversions.
#include "platform/win32/dos_time.h"

#include "platform/win32/os_services.h"
#include "platform/win32/win32_api.h"

namespace win32 {

namespace {
const u64 TICKS_PER_SECOND = 10000000ull;
const u64 EPOCH_SECONDS_SINCE_1601 = 11644473600ull;
const i64 FIRST_DOS_SECOND = 315532800;   // 1980-01-01 00:00:00
const i64 LAST_DOS_SECOND = 4354819199;   // 2107-12-31 23:59:59
}  // namespace

i64 dosDateTimeToUnixTime(u16 time, u16 date) {
  u64 fileTime = 0;
  if (!win32Api.DosDateTimeToFileTime(date, time, &fileTime)) return 0;
  u64 seconds = fileTime / TICKS_PER_SECOND;
  if (seconds < EPOCH_SECONDS_SINCE_1601) return 0;
  seconds -= EPOCH_SECONDS_SINCE_1601;
  if (seconds > 0xFFFFFFFFull) return 0;
  return (i64)localToUtc(seconds);
}

bool unixTimeToDosDateTime(i64 t, u16* time, u16* date) {
  *time = 0;
  *date = 0;
  // DOS words hold 1980 to 2107; some systems' conversions wrap the year beyond that
  // instead of refusing, so the range is checked here.
  if (t < FIRST_DOS_SECOND || t > LAST_DOS_SECOND) return false;
  u64 fileTime = (u64)(t + (i64)EPOCH_SECONDS_SINCE_1601) * TICKS_PER_SECOND;
  u16 d = 0, w = 0;
  if (!win32Api.FileTimeToDosDateTime(&fileTime, &d, &w)) return false;
  *time = w;
  *date = d;
  return true;
}

}  // namespace win32
