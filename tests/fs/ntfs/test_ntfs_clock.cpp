// NTFS times come from the platform clock: this program is linked with the clock wrapped
// (-Wl,--wrap), so the times a write leaves in $STANDARD_INFORMATION and in the parent's
// index entry are the ones the clock was set to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/ntfs/ntfs_mft.h"
#include "ntfs_fixtures.h"
#include "platform/osenv.h"

namespace {
T_TimeValue fakeNow = 0;
}  // namespace

// Every call of currentTime() in the program's libraries lands here.
extern "C" T_TimeValue __real__Z11currentTimev();
extern "C" T_TimeValue __wrap__Z11currentTimev() {
  return fakeNow ? fakeNow : __real__Z11currentTimev();
}

namespace {

TEST(NtfsClock, WrittenFilesTakeTheirTimesFromThePlatformClock) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("c.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 8));
  ASSERT_TRUE(ntfsfix::putFile(image, "/data.bin", ntfsfix::pattern(20000, 3), tmp.path()));
  const T_TimeValue when = 1000000000;  // 2001-09-09 01:46:40 UTC
  fakeNow = when;
  u64 number = 0;
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openRegularFile("/data.bin", OPEN_MODE_MODIFY, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    unsigned char byte = 7;
    EXPECT_EQ(f->modify(&byte, 1), 1u);
    EXPECT_TRUE(m->closeFile(f));
    EXPECT_TRUE(m->flush());
    IO_Dir* root = m->openDirectory("/");
    IO_DirEntry* e = root->findEntry("data.bin");
    ASSERT_NE(e, nullptr);
    number = e->id;
    delete e;
    m->closeDirectory(root);
  }
  fakeNow = 0;
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  bool failed = true;
  NTFS_MFT record(number, m.get(), &failed, false);
  ASSERT_FALSE(failed);
  u8* info = record.readAttributeValue(NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
  ASSERT_NE(info, nullptr);
  const u64 expected = unixToFileTime((u64)when);
  EXPECT_EQ(ntfsGet64(info + 8), expected);   // modification
  EXPECT_EQ(ntfsGet64(info + 16), expected);  // MFT change
  EXPECT_EQ(ntfsGet64(info + 24), expected);  // access
  free(info);
  // ntfsls shows the same instant from the index entry of the root.
  qvtest::CommandResult ls = qvtest::run("ntfsls -f -l " + qvtest::quote(image));
  EXPECT_NE(ls.output.find("Sep  9 01:46 2001 data.bin"), std::string::npos) << ls.output;
}

}  // namespace
