// The host-file driver's own logic on canned values: the error numbers of system errors,
// the conversion of escaped paths to system names, file times, find records as entries,
// and the filesystem type of a host volume.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hosts/win32/host_files.h"
#include "platform/win32/canned_win32.h"
#include "platform/win32/os_services.h"
#include "support/io_driver.h"

using namespace win32;

namespace {

// Any unit of 128 or above becomes '#', so a wrong character shows up in the comparison instead of
// being cut down to a plausible byte. The units must end in a zero.
std::string narrow(const u16* units) {
  std::string s;
  for (; *units; units++) s += *units < 128 ? (char)*units : '#';
  return s;
}

// The second argument, 77 here, is what comes back for a system error with no number of its own,
// as with 87 and 1234. Error 0 stays 0 and does not take that fallback.
TEST(HostFilesLogic, SystemErrorsMapToNamedErrorNumbers) {
  struct Case {
    u32 error;
    u32 number;
  } cases[] = {
      {0, 0},           {1, ENOSYS},   {50, ENOSYS},    {120, ENOSYS}, {2, ENOENT},   {3, ENOENT},
      {161, ENOENT},    {4, EMFILE},   {5, EACCES},     {6, EBADF},    {8, ENOMEM},   {15, ENODEV},
      {19, EROFS},      {21, EAGAIN},  {27, ESPIPE},    {31, EIO},     {32, EBUSY},   {170, EBUSY},
      {112, ENOSPC},    {183, EEXIST}, {109, EPIPE},    {145, ENOTEMPTY}, {153, E2BIG}, {160, EDOM},
      {193, ENOEXEC},   {206, ENAMETOOLONG}, {87, 77},  {1234, 77},
  };
  for (const Case& c : cases) EXPECT_EQ(win32ErrorToErrno(c.error, 77), c.number) << c.error;
}

TEST(HostFilesLogic, PathsBecomeSystemNames) {
  struct Case {
    const char* path;
    bool strip;
    // A row with a null name only has its error compared; its stripped value is not checked, since
    // there is no name to have been shortened.
    const char* name;  // null: refused
    u32 error;
    bool stripped;
  } cases[] = {
      {"C:\\dir\\file", false, "C:\\dir\\file", 0, false},
      {"C:\\dir\\\\", true, "C:\\dir", 0, true},
      {"C:\\", true, "C:\\", 0, false},       // a drive root keeps its backslash
      {"C:\\\\", true, "C:\\", 0, true},
      {"\\", true, "\\", 0, false},           // so does a lone backslash
      {"dir\\", false, "dir\\", 0, false},
      {"a<20>b", false, "a b", 0, false},
      {"a<5c>b", false, nullptr, IO_ERROR_INVALID_NAME, false},
      {"a<2f>b", false, nullptr, IO_ERROR_INVALID_NAME, false},
      {"a<3a>b", false, nullptr, IO_ERROR_INVALID_NAME, false},
      {"a<005c>b", false, nullptr, IO_ERROR_INVALID_NAME, false},
      {"a<3f>", false, nullptr, IO_ERROR_INVALID_NAME, false},
      {"*.txt", false, nullptr, IO_ERROR_INVALID_NAME, false},
      {"", false, nullptr, IO_ERROR_NAME_LENGTH, false},
      {"<00>abc", false, nullptr, IO_ERROR_NAME_LENGTH, false},  // an escape of 0 ends it
  };
  for (const Case& c : cases) {
    // Both results start at values the row does not expect, so a successful call that forgets to
    // set either one fails the test.
    u32 error = 99;
    bool stripped = !c.stripped;
    u16* name = hostPathToUtf16(c.path, c.strip, &stripped, &error);
    if (c.name) {
      ASSERT_NE(name, nullptr) << c.path;
      EXPECT_EQ(narrow(name), c.name) << c.path;
      EXPECT_EQ(stripped, c.stripped) << c.path;
      EXPECT_EQ(error, 0u);
    } else {
      EXPECT_EQ(name, nullptr) << c.path;
      EXPECT_EQ(error, c.error) << c.path;
    }
    // The caller owns the returned name and releases it with free; for a refused path this is free
    // of null, which does nothing.
    free(name);
  }
  // 260 decoded characters pass, 261 do not; an escape counts as one character.
  std::string limit(256, 'x');
  u32 error = 0;
  // Three characters of "C:\", 256 of x and the escape make 3 + 256 + 1 = 260, although the escape
  // takes four characters in the source text. The place for the stripped flag may be null.
  u16* name = hostPathToUtf16(("C:\\" + limit + "<e9>").c_str(), false, nullptr, &error);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(utf16Length(name), 260u);
  EXPECT_EQ(name[259], 0xE9);
  free(name);
  // Here 3 + 256 + 2 = 261, one over the limit, so no name is allocated and only the error is set.
  EXPECT_EQ(hostPathToUtf16(("C:\\" + limit + "xy").c_str(), false, nullptr, &error), nullptr);
  EXPECT_EQ(error, (u32)IO_ERROR_NAME_LENGTH);
  // Characters above 255 are kept as UTF-16.
  name = hostPathToUtf16("<03b1>", false, nullptr, &error);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name[0], 0x3B1);
  char* back = utf16ToEscaped(name, false);
  EXPECT_STREQ(back, "<03b1>");
  free(back);
  free(name);
}

// The low 32 bits go first, then the high ones: 0x100000005 ticks become {5, 1}.
W32FileTime fileTime(u64 ticks) { return W32FileTime{(u32)ticks, (u32)(ticks >> 32)}; }

TEST(HostFilesLogic, FileTimesInsideThe32BitRange) {
  const u64 epoch = 116444736000000000ull;  // 1970-01-01 in 100 ns units since 1601
  EXPECT_EQ(fileTimeToUnix(fileTime(epoch)), 0u);
  // One second is 10,000,000 ticks, so a day is that times 86400.
  EXPECT_EQ(fileTimeToUnix(fileTime(epoch + 10000000ull * 86400)), 86400u);
  EXPECT_EQ(fileTimeToUnix(fileTime(epoch - 1)), 0u);  // before 1970
  // The last second an unsigned 32-bit time can hold; the next one gives 0 instead of wrapping or
  // sticking at the maximum.
  EXPECT_EQ(fileTimeToUnix(fileTime(epoch + 10000000ull * 0xFFFFFFFFull)), 0xFFFFFFFFu);
  EXPECT_EQ(fileTimeToUnix(fileTime(epoch + 10000000ull * 0x100000000ull)), 0u);  // 2106-02-07 06:28:16
}

TEST(HostFilesLogic, FindRecordsBecomeEntries) {
  W32FindDataW record;
  memset(&record, 0, sizeof record);
  const char* name = "ReadMe.txt";
  // The loop does not copy the terminator: the memset above has already left a zero after the
  // name.
  for (size_t i = 0; name[i]; i++) record.cFileName[i] = (u16)name[i];
  record.dwFileAttributes = W32_FILE_ATTRIBUTE_READONLY | W32_FILE_ATTRIBUTE_ARCHIVE;
  record.nFileSizeHigh = 1;
  record.nFileSizeLow = 5;
  record.ftLastWriteTime = fileTime(116444736000000000ull + 10000000ull * 1000);
  IO_DirEntry* e = entryFromFindRecord(record);
  EXPECT_STREQ(e->name, "ReadMe.txt");
  // The high half counts units of 2^32, so 1 and 5 give 0x100000000 + 5.
  EXPECT_EQ(e->size, 0x100000005ull);
  EXPECT_EQ(e->modificationTime, 1000u);
  EXPECT_EQ(e->type, (u32)FILE_TYPE_REGULAR);
  EXPECT_EQ(e->id, 0u);
  EXPECT_TRUE(e->longName) << "lower case is no 8.3 name";
  // Each flag starts as the opposite of what the record says, so one that getDos leaves alone is
  // caught.
  bool readOnly = false, hidden = true, system = true, archive = false;
  e->attributes.getDos(&readOnly, &hidden, &system, &archive);
  EXPECT_TRUE(readOnly && archive && !hidden && !system);
  delete e;

  memset(&record, 0, sizeof record);
  const char* dir = "A:B\\C";  // separators in a name come escaped
  for (size_t i = 0; dir[i]; i++) record.cFileName[i] = (u16)dir[i];
  record.dwFileAttributes = W32_FILE_ATTRIBUTE_DIRECTORY | W32_FILE_ATTRIBUTE_HIDDEN;
  e = entryFromFindRecord(record);
  EXPECT_STREQ(e->name, "A<3a>B<5c>C");
  EXPECT_EQ(e->type, (u32)FILE_TYPE_DIRECTORY);
  delete e;

  // A junction (a directory that is a reparse point) is a link: never entered through.
  record.dwFileAttributes = W32_FILE_ATTRIBUTE_DIRECTORY | W32_FILE_ATTRIBUTE_REPARSE_POINT;
  e = entryFromFindRecord(record);
  EXPECT_EQ(e->type, (u32)FILE_TYPE_SYMLINK);
  delete e;
  // The reparse attribute decides before the others, on a plain file as on a directory.
  EXPECT_EQ(hostFileTypeOf(W32_FILE_ATTRIBUTE_REPARSE_POINT | W32_FILE_ATTRIBUTE_ARCHIVE), (u32)FILE_TYPE_SYMLINK);
  EXPECT_EQ(hostFileTypeOf(W32_FILE_ATTRIBUTE_ARCHIVE), (u32)FILE_TYPE_REGULAR);

  memset(&record, 0, sizeof record);
  // All 260 units are filled, so the name has to come out at exactly 260 characters, with none
  // given up for a terminator.
  for (size_t i = 0; i < 260; i++) record.cFileName[i] = 'N';  // no terminator in the record
  e = entryFromFindRecord(record);
  EXPECT_EQ(strlen(e->name), 260u);
  delete e;
}

// For the FAT names the cluster count picks the type: 4084 is the last FAT12 count and 4085 the
// first FAT16 one. NTFS is known by name alone, even with a count of 0. A result of 0 means no
// type.
TEST(HostFilesLogic, HostVolumeTypes) {
  struct Case {
    const char* name;
    u64 clusters;
    u32 type;
  } cases[] = {
      {"FAT", 1, FS_TYPE_FAT12},        {"FAT", 4084, FS_TYPE_FAT12},     {"FAT", 4085, FS_TYPE_FAT16},
      {"FAT", 65524, FS_TYPE_FAT16},    {"FAT32", 65525, FS_TYPE_FAT32},  {"FAT32", 268435444, FS_TYPE_FAT32},
      {"FAT32", 268435445, 0},          {"FAT", 0, 0},                    {"NTFS", 0, FS_TYPE_NTFS},
      {"exFAT", 100000, 0},             {"ReFS", 0, 0},                   {"UDF", 0, 0},
      {"CDFS", 0, 0},                   {"", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(hostFilesystemType(c.name, c.clusters), c.type) << c.name << " " << c.clusters;
  EXPECT_EQ(hostFilesystemType(nullptr, 0), 0u);
}

// The writer's lock: exclusive and never waiting, on one byte past the end of any file
// the system can hold (NT: below 2^63, where a lock offset stays positive; 9x: its files end
// below 4 GiB); a refusal is passed on.
struct LockCall {
  std::string call;
  u32 flags;
  u64 offset, length;
};
std::vector<LockCall> lockCalls;
W32Bool lockAnswer = 1;

TEST(HostFilesLogic, TheWriterLockIsExclusiveAndNeverWaits) {
  CannedWin32 canned;
  win32Api.LockFileEx = [](W32Handle, u32 flags, u64 offset, u64 length) -> W32Bool {
    lockCalls.push_back({"LockFileEx", flags, offset, length});
    return lockAnswer;
  };
  win32Api.LockFile = [](W32Handle, u64 offset, u64 length) -> W32Bool {
    // LockFile takes no flags, so 0 is recorded for them.
    lockCalls.push_back({"LockFile", 0, offset, length});
    return lockAnswer;
  };
  for (u32 platform : {2u, 1u}) {
    // The cached version must go before each new one is installed, or the second pass could still
    // take the first pass's branch. Platform 2 is the NT family, 1 is 9x.
    resetVersionCaches();
    CannedVersion::install(platform, platform == 2 ? 6 : 4, platform == 2 ? 1 : 10);
    for (W32Bool answer : {1, 0}) {
      lockCalls.clear();
      lockAnswer = answer;
      EXPECT_EQ(lockForOneWriter((W32Handle)8), answer != 0) << platform;
      // Exactly one call, also when the answer is no: a refused lock is not tried again.
      ASSERT_EQ(lockCalls.size(), 1u);
      const LockCall& c = lockCalls[0];
      EXPECT_EQ(c.length, 1u);
      if (platform == 2) {
        EXPECT_EQ(c.call, "LockFileEx");
        EXPECT_EQ(c.flags, (u32)(W32_LOCKFILE_EXCLUSIVE_LOCK | W32_LOCKFILE_FAIL_IMMEDIATELY));
        EXPECT_GE(c.offset, 1ull << 62);
        EXPECT_LT(c.offset, 1ull << 63);
      } else {
        EXPECT_EQ(c.call, "LockFile");
        // The offset lies in the last 64 KiB below 4 GiB, and offset plus length must still fit in
        // 32 bits.
        EXPECT_GT(c.offset, 0xFFFF0000ull);
        EXPECT_LE(c.offset + c.length, 0xFFFFFFFFull);
      }
    }
  }
  // Drops the canned version so that later tests do not inherit it.
  resetVersionCaches();
}

}  // namespace
