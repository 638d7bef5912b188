// DOS date and time words through the system's file-time conversions. Under wine the real
// conversions answer; natively canned ones stand in, and the table is also checked against
// the Linux body, so that both builds read FAT timestamps alike.
#include <gtest/gtest.h>
#include <time.h>

#include "canned_win32.h"
#include "platform/osenv.h"
#include "platform/win32/dos_time.h"
#include "platform/win32/os_services.h"

namespace {

struct Row {
  u16 time, date;
  i64 seconds;  // UTC, with no time-zone offset
} const table[] = {
    {0x0000, 0x0021, 315532800},   // 1980-01-01 00:00:00, the first DOS instant
    {0x6000, 0x0021, 315576000},   // 1980-01-01 12:00:00
    {0x3387, 0xFC47, 4294967294},  // 2106-02-07 06:28:14, the last 32-bit even second
    {0x7A5B, 0x5A8F, 1744730334},  // 2025-04-15 15:18:54
    {0x0001, 0x2C41, 1012521602},  // 2002-02-01 00:00:02
    {0xA000, 0x3B5D, 1256846400},  // 2009-10-29 20:00:00
};

#ifndef _WIN32
// Stand-ins for the system conversions, on the C library's UTC calendar.
void installCannedConversions() {
  win32Api.DosDateTimeToFileTime = [](u16 date, u16 time, u64* fileTime) -> W32Bool {
    struct tm f = {};
    f.tm_sec = (time & 0x1F) * 2;
    f.tm_min = (time >> 5) & 0x3F;
    f.tm_hour = time >> 11;
    f.tm_mday = date & 0x1F;
    f.tm_mon = ((date >> 5) & 0xF) - 1;
    f.tm_year = 80 + (date >> 9);
    if (f.tm_mday == 0 || f.tm_mon < 0 || f.tm_mon > 11 || f.tm_hour > 23 || f.tm_min > 59) return 0;
    *fileTime = ((u64)timegm(&f) + 11644473600ull) * 10000000ull;
    return 1;
  };
  win32Api.FileTimeToDosDateTime = [](const u64* fileTime, u16* date, u16* time) -> W32Bool {
    time_t t = (time_t)(i64)(*fileTime / 10000000ull - 11644473600ull);
    struct tm f;
    if (!gmtime_r(&t, &f) || f.tm_year < 80 || f.tm_year > 207) return 0;
    *time = (u16)(f.tm_hour << 11 | f.tm_min << 5 | f.tm_sec / 2);
    *date = (u16)((f.tm_year - 80) << 9 | (f.tm_mon + 1) << 5 | f.tm_mday);
    return 1;
  };
}
#endif

class DosTime : public ::testing::Test {
 protected:
#ifndef _WIN32
  CannedWin32 canned;
  void SetUp() override { installCannedConversions(); }
#endif
  void TearDown() override { win32::setTimeZoneOffset(0); }
};

TEST_F(DosTime, WordsAndSecondsBothWays) {
  win32::setTimeZoneOffset(0);
  for (const Row& r : table) {
    EXPECT_EQ(win32::dosDateTimeToUnixTime(r.time, r.date), r.seconds) << std::hex << r.date << " " << r.time;
    u16 t = 1, d = 1;
    EXPECT_TRUE(win32::unixTimeToDosDateTime(r.seconds, &t, &d)) << r.seconds;
    EXPECT_EQ(t, r.time) << r.seconds;
    EXPECT_EQ(d, r.date) << r.seconds;
#ifndef _WIN32
    // The Linux body reads the same words the same way (the tests run with TZ=UTC).
    setTimeZoneOffset(0);
    EXPECT_EQ(::dosDateTimeToUnixTime(r.time, r.date), r.seconds) << std::hex << r.date;
#endif
  }
}

TEST_F(DosTime, TheOffsetIsTakenOffAndOutOfRangeIsRefused) {
  win32::setTimeZoneOffset(3600);  // the words are local time, one hour ahead
  EXPECT_EQ(win32::dosDateTimeToUnixTime(0x6000, 0x0021), 315576000 - 3600);
  win32::setTimeZoneOffset(0);
  u16 t = 1, d = 1;
  EXPECT_FALSE(win32::unixTimeToDosDateTime(315532799, &t, &d));  // 1979-12-31 23:59:59
  EXPECT_EQ(t, 0);
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(win32::unixTimeToDosDateTime(4354819200, &t, &d));  // 2108-01-01
  EXPECT_FALSE(win32::unixTimeToDosDateTime(-20000000000ll, &t, &d));
  EXPECT_EQ(win32::dosDateTimeToUnixTime(0, 0), 0);  // day 0 of month 0: refused
  // The last DOS instant, 2107-12-31 23:59:58, lies past the 32-bit seconds.
  EXPECT_EQ(win32::dosDateTimeToUnixTime(0xBF7D, 0xFF9F), 0);
}

}  // namespace
