// The Windows host file on canned answers, its system calls counted: on the NT family a
// seek inside the known size makes none and every transfer is one positioned call per
// piece, at offsets above 4 GiB too; the system's size is asked only for a seek or a change
// in place past the known size; Windows 9x sets the file pointer once per transfer instead.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/null_driver.h"
#include "hosts/win32/positioned_file.h"
#include "platform/win32/canned_win32.h"
#include "platform/win32/os_services.h"
#include "support/driver_manager.h"

using win32::PositionedFile;

namespace {

typedef std::vector<std::string> Calls;

const u64 GiB4 = 0x100000000ull;

class PositionedFiles : public ::testing::Test {
 protected:
  CannedWin32 canned;
  qvtest::NullDriver* driver = new qvtest::NullDriver(FS_TYPE_HOST);
  void SetUp() override { nt(true); }
  void TearDown() override {
    win32::resetVersionCaches();
    DriverManager::release(driver);
  }
  void nt(bool yes) {
    win32::resetVersionCaches();
    if (yes)
      CannedVersion::install(2, 6, 1);
    else
      CannedVersion::install(1, 4, 10);  // Windows 98
  }
  // The calls made since the last look.
  static Calls taken() {
    Calls c = CannedFile::calls();
    CannedFile::calls().clear();
    return c;
  }
  static std::string expected(u64 offset, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)CannedFile::pattern(offset + i);
    return s;
  }
  static std::string onFile(u64 offset, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)CannedFile::at(offset + i);
    return s;
  }
  static std::string readAt(PositionedFile& f, u64 offset, size_t n, size_t* got = nullptr) {
    std::string s(n, '\0');
    EXPECT_TRUE(f.seek(offset)) << offset;
    size_t moved = f.read(&s[0], n);
    if (got) *got = moved;
    s.resize(moved);
    return s;
  }
};

TEST_F(PositionedFiles, SeekReadAndModifyAreOnePositionedCallEach) {
  const u64 size = 5 * GiB4 / 4 + 8192;  // 5 GiB and two blocks
  CannedFile::install(size);
  PositionedFile f(driver, OPEN_MODE_MODIFY, CannedFile::handle(), size, 4096);
  EXPECT_TRUE(taken().empty()) << "opening asks nothing more";

  struct Step {
    u64 offset;
    size_t n;
    bool change;
    Calls calls;
  } steps[] = {
      {0, 512, false, {"read 512 at 0"}},
      {GiB4 - 512, 512, false, {"read 512 at 4294966784"}},
      {GiB4, 4096, false, {"read 4096 at 4294967296"}},
      {5 * GiB4 / 4, 8192, false, {"read 8192 at 5368709120"}},
      {100, 4, true, {"write 4 at 100"}},
      {GiB4 + 4096, 512, true, {"write 512 at 4294971392"}},
      {5 * GiB4 / 4 + 8192 - 16, 16, true, {"write 16 at 5368717296"}},  // up to the end
      // From inside a block: the piece to its boundary, then the rest from the boundary.
      {GiB4 - 100, 612, false, {"read 100 at 4294967196", "read 512 at 4294967296"}},
      {4000, 200, true, {"write 96 at 4000", "write 104 at 4096"}},
      {8192, 0, false, {}},
  };
  std::string changed;
  for (const Step& s : steps) {
    if (s.change) {
      std::string bytes(s.n, '\0');
      for (size_t i = 0; i < s.n; i++) bytes[i] = (char)(0xA0 + i % 37);
      ASSERT_TRUE(f.seek(s.offset));
      EXPECT_EQ(f.modify(bytes.data(), s.n), s.n) << s.offset;
      EXPECT_EQ(onFile(s.offset, s.n), bytes) << s.offset;
    } else {
      EXPECT_EQ(readAt(f, s.offset, s.n), onFile(s.offset, s.n)) << s.offset;
    }
    EXPECT_EQ(driver->getError(), 0u) << s.offset;
    EXPECT_EQ(f.getPosition(), s.offset + s.n);
    EXPECT_EQ(taken(), s.calls) << s.offset;
  }
  EXPECT_EQ(onFile(96, 4), expected(96, 4)) << "nothing beside the change";
  EXPECT_EQ(onFile(104, 4), expected(104, 4));
  EXPECT_EQ(CannedFile::pointer(), 0u) << "the file pointer is never set";
  EXPECT_EQ(CannedFile::size(), size);
}

TEST_F(PositionedFiles, TheSystemsSizeIsAskedOnlyPastTheKnownSize) {
  CannedFile::install(10000);
  PositionedFile f(driver, OPEN_MODE_MODIFY, CannedFile::handle(), 10000, 512);
  // The end itself is inside; a read there moves nothing and is no error.
  size_t got = 99;
  EXPECT_EQ(readAt(f, 10000, 10, &got), "");
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(driver->getError(), 0u);
  EXPECT_EQ(taken(), (Calls{"read 10 at 10000"}));
  // A read over the end gives what there is.
  EXPECT_EQ(readAt(f, 9996, 10), expected(9996, 4));
  EXPECT_EQ(taken(), (Calls{"read 10 at 9996"}));

  // Past the end: the system is asked, and the position stays.
  EXPECT_FALSE(f.seek(10001));
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_SEEK_PAST_END);
  EXPECT_EQ(f.getPosition(), 10000u);
  EXPECT_EQ(taken(), (Calls{"size"}));
  ASSERT_TRUE(f.seek(9990));
  EXPECT_EQ(f.modify("0123456789ab", 12), 0u) << "a change in place never grows the file";
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_MODIFY_PAST_END);
  EXPECT_EQ(taken(), (Calls{"size"}));
  EXPECT_EQ(onFile(9990, 10), expected(9990, 10));

  // Another program made the file longer: a seek or a change there asks once, and the
  // new size is known from then on.
  CannedFile::size() = 20000;
  ASSERT_TRUE(f.seek(9990));
  EXPECT_EQ(f.modify("0123456789ab", 12), 12u);
  EXPECT_EQ(onFile(9990, 12), "0123456789ab");
  EXPECT_EQ(taken(), (Calls{"size", "write 12 at 9990"}));
  EXPECT_TRUE(f.seek(20000));
  EXPECT_FALSE(f.seek(20001));
  EXPECT_EQ(taken(), (Calls{"size"}));
  CannedFile::size() = 30000;
  EXPECT_EQ(f.getSize(), 30000u) << "getSize asks the system";
  EXPECT_TRUE(f.seek(30000));
  EXPECT_EQ(taken(), (Calls{"size"}));

  // A file whose size the system cannot tell.
  win32Api.GetFileSize = [](W32Handle, u32*) -> u32 {
    CannedWin32::lastError() = 6;  // the handle is invalid
    return W32_INVALID_FILE_SIZE;
  };
  EXPECT_FALSE(f.seek(30001));
  EXPECT_EQ(driver->getError(), (u32)EBADF);
}

TEST_F(PositionedFiles, WritesGrowTheKnownSizeAndFailuresSayWhy) {
  CannedFile::install(0);
  PositionedFile f(driver, OPEN_MODE_CREATE, CannedFile::handle(), 0, 512);
  std::string block(1000, 'w');
  EXPECT_EQ(f.write(block.data(), 1000), 1000u);
  EXPECT_EQ(f.write(block.data(), 100), 100u);
  EXPECT_EQ(taken(), (Calls{"write 1000 at 0", "write 24 at 1000", "write 76 at 1024"}));
  // What this file wrote is known without asking.
  EXPECT_TRUE(f.seek(1100));
  EXPECT_TRUE(f.seek(600));
  EXPECT_EQ(f.modify("zz", 2), 2u);
  EXPECT_EQ(taken(), (Calls{"write 2 at 600"}));
  EXPECT_EQ(CannedFile::size(), 1100u);

  // A failing call: the system's error as an error number, the position after what moved.
  struct Case {
    u32 systemError;
    u32 number;
  } cases[] = {{5, EACCES}, {112, ENOSPC}, {23, EIO}};  // 23: data error, no number of its own
  for (const Case& c : cases) {
    ASSERT_TRUE(f.seek(0));
    CannedFile::failNext() = c.systemError;
    char buffer[16];
    EXPECT_EQ(f.read(buffer, 16), 0u);
    EXPECT_EQ(driver->getError(), c.number) << c.systemError;
    CannedFile::failNext() = c.systemError;
    EXPECT_EQ(f.write(buffer, 16), 0u);
    EXPECT_EQ(driver->getError(), c.number) << c.systemError;
    EXPECT_EQ(f.getPosition(), 0u);
  }
  // Emptied: the end is set at the file pointer, and nothing past 0 is known any more.
  taken();
  EXPECT_TRUE(f.truncate());
  EXPECT_EQ(taken(), (Calls{"pointer 0", "end"}));
  EXPECT_EQ(CannedFile::size(), 0u);
  EXPECT_FALSE(f.seek(1));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(taken(), (Calls{"size", "flush", "close"}));
  EXPECT_FALSE(f.seek(0)) << "closed";
}

TEST_F(PositionedFiles, Windows9xSetsThePointerOncePerTransfer) {
  nt(false);
  ASSERT_FALSE(win32::isWindowsNT());
  CannedFile::install(100000);
  PositionedFile f(driver, OPEN_MODE_MODIFY, CannedFile::handle(), 100000, 4096);
  EXPECT_EQ(readAt(f, 1000, 24), expected(1000, 24));
  EXPECT_EQ(taken(), (Calls{"pointer 1000", "read 24"}));
  EXPECT_EQ(readAt(f, 4000, 200), expected(4000, 200));
  EXPECT_EQ(taken(), (Calls{"pointer 4000", "read 96", "read 104"}));
  ASSERT_TRUE(f.seek(50000));
  EXPECT_EQ(f.modify("abcd", 4), 4u);
  EXPECT_EQ(taken(), (Calls{"pointer 50000", "write 4"}));
  EXPECT_EQ(onFile(50000, 4), "abcd");
  // The position is the file's own: a read after the change starts where it ended, by
  // the pointer set again.
  EXPECT_EQ(f.read(nullptr, 0), 0u);
  EXPECT_TRUE(taken().empty()) << "nothing to move, no call";
  char four[4];
  EXPECT_EQ(f.read(four, 4), 4u);
  EXPECT_EQ(std::string(four, 4), expected(50004, 4));
  EXPECT_EQ(taken(), (Calls{"pointer 50004", "read 4"}));
  EXPECT_TRUE(f.seek(100000));
  EXPECT_TRUE(taken().empty());
}

}  // namespace
