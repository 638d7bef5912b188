// DOS date and time words through the system's file-time conversions.
#include "platform/win32/dos_time.h"

#include "platform/win32/os_services.h"
#include "platform/win32/win32_api.h"

namespace win32 {

namespace {
const u64 TICKS_PER_SECOND = 10000000ull;
const u64 EPOCH_SECONDS_SINCE_1601 = 11644473600ull;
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
  // Before 1601 or too far for a file time: no DOS form either.
  if (t < -(i64)EPOCH_SECONDS_SINCE_1601 || t > (i64)0x7FFFFFFFFFull) return false;
  u64 fileTime = (u64)(t + (i64)EPOCH_SECONDS_SINCE_1601) * TICKS_PER_SECOND;
  u16 d = 0, w = 0;
  if (!win32Api.FileTimeToDosDateTime(&fileTime, &d, &w)) return false;
  *time = w;
  *date = d;
  return true;
}

}  // namespace win32
