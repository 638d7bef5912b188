// Dates after 2038 in every driver's directory entries: FAT dates up to 2107, ext2/3/4
// times with the epoch bits of the extra time field, NTFS times. The entries must give the seconds the real tools wrote, the same in a 32-bit
// build as in a 64-bit one, and those seconds must be the date the tools were given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tools.h"
#include "fs/ext2/ext2_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_mount.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/osenv.h"

namespace {

using qvtest::quote;
using qvtest::run;

// A date as written in Paris, and its seconds since 1970 (winter dates: the program's own
// time-zone offset is one fixed offset, 3600 here).
struct Date {
  const char* paris;
  u64 seconds;
};

std::string parisDate(u64 seconds) {
  std::string out = run("TZ=Europe/Paris date -d @" + std::to_string(seconds) + " '+%Y-%m-%d %H:%M:%S'").output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The modification time of every entry of a directory, by name.
u64 entryTime(IO_Driver* d, const std::string& directory, const std::string& name, bool* found) {
  *found = false;
  u64 time = 0;
  IO_Dir* dir = d->openDirectory(directory.c_str());
  if (!dir) return 0;
  IO_DirIterator* it = dir->createIterator();
  while (IO_DirEntry* e = it->next()) {
    if (e->name && name == e->name) {
      *found = true;
      time = e->modificationTime;
    }
    delete e;
  }
  delete it;
  d->closeDirectory(dir);
  return time;
}

void expectDate(IO_Driver* d, const std::string& directory, const std::string& name, const Date& date) {
  bool found = false;
  u64 t = entryTime(d, directory, name, &found);
  ASSERT_TRUE(found) << name;
  EXPECT_EQ(date.seconds, t) << name;
  if (date.seconds != 0) {
    EXPECT_EQ(date.paris, parisDate(t)) << name;
  }
}

TEST(DatesAfter2038, FatDatesUpTo2107) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mcopy");
  // Entry times are 32-bit counts of seconds: the last DOS dates, past 2106-02-07, read as 0.
  const Date dates[] = {{"2100-01-02 03:04:06", 4102538646ull},
                        {"2106-01-31 23:59:58", 4294421998ull},
                        {"2107-12-31 23:59:58", 0}};
  qvtest::TempDir dir;
  std::string image = dir.file("fat.img");
  ASSERT_TRUE(fatfix::makeFat(image, 16384, "-F 16"));
  for (size_t i = 0; i < 3; i++) {
    std::string host = dir.file("d" + std::to_string(i));
    ASSERT_TRUE(qvtest::writeFile(host, "x", 1));
    ASSERT_EQ(run("TZ=Europe/Paris touch -d " + quote(dates[i].paris) + " " + quote(host)).status, 0);
    qvtest::CommandResult r = run("TZ=Europe/Paris MTOOLS_SKIP_CHECK=1 mcopy -m -i " + quote(image) + " " +
                                  quote(host) + " ::/D" + std::to_string(i));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  i32 savedOffset = getTimeZoneOffset();
  setTimeZoneOffset(3600);
  {
    fatfix::Mounted m(image, 16);
    ASSERT_TRUE(m.driver && !m.failed);
    for (size_t i = 0; i < 3; i++) expectDate(m.driver, "/", "D" + std::to_string(i), dates[i]);
  }
  setTimeZoneOffset(savedOffset);
}

TEST(DatesAfter2038, Ext4TimesWithEpochBits) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  QV_SKIP_UNLESS_TOOL("debugfs");
  struct Case {
    const char* options;
    Date date;
  } cases[] = {
      // Large inodes: the signed 32-bit field and the epoch bits above it.
      {"-t ext4 -I 256", {"2200-06-15 12:00:00", 7272410400ull}},
      {"-t ext4 -I 256", {"2050-03-04 05:06:07", 2529979567ull}},
      {"-t ext2 -I 256", {"2100-01-02 03:04:06", 4102538646ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.date.paris);
    qvtest::TempDir dir;
    std::string tree = dir.file("tree"), image = dir.file("ext.img");
    ASSERT_EQ(run("mkdir " + quote(tree) + " && echo hello > " + quote(tree + "/dated")).status, 0);
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", c.options, tree).status, 0);
    ext2fix::debugfs(image, "set_inode_field /dated mtime @" + std::to_string(c.date.seconds), true);
    std::string stat = ext2fix::debugfs(image, "stat /dated").output;
    ASSERT_NE(stat.find(std::string(c.date.paris).substr(0, 4)), std::string::npos) << stat;
    {
      ext2fix::Mounted m(image, 512, true);
      ASSERT_TRUE(m.ok());
      expectDate(m.driver, "/", "dated", c.date);
    }
    // A change made now stores now: the epoch bits of the old time do not stay behind.
    {
      ext2fix::Mounted m(image);
      ASSERT_TRUE(m.ok());
      IO_File* f = m->openFile("/dated", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << m->errorText();
      EXPECT_EQ(f->write("J", 1), 1u);
      EXPECT_TRUE(m->closeFile(f));
      EXPECT_TRUE(m->flush());
    }
    ext2fix::Mounted again(image, 512, true);
    ASSERT_TRUE(again.ok());
    bool found = false;
    u64 now = (u64)currentTime(), t = entryTime(again.driver, "/", "dated", &found);
    EXPECT_TRUE(found);
    EXPECT_LE(t, now);
    EXPECT_GE(t + 120, now);
    stat = ext2fix::debugfs(image, "stat /dated").output;
    EXPECT_EQ(stat.find(std::string(c.date.paris).substr(0, 4)), std::string::npos) << stat;
    EXPECT_TRUE(qvtest::checkExt(image).ok);
  }
}

TEST(DatesAfter2038, NtfsTimesSetThroughTheKernelMount) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_TOOL("mkntfs");
  QV_SKIP_UNLESS_TOOL("ntfs-3g");
  const Date dates[] = {{"2100-01-02 03:04:06", 4102538646ull}, {"2050-03-04 05:06:07", 2529979567ull}};
  qvtest::TempDir dir;
  std::string image = dir.file("ntfs.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 16));
  {
    ntfsfix::FuseMount mount(image, dir.file("mnt"));
    ASSERT_TRUE(mount.ok());
    for (size_t i = 0; i < 2; i++) {
      std::string file = mount.path("d" + std::to_string(i));
      ASSERT_EQ(run("echo x > " + quote(file) + " && touch -d @" + std::to_string(dates[i].seconds) + " " +
                    quote(file)).status,
                0);
    }
    ASSERT_TRUE(mount.unmount());
  }
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  for (size_t i = 0; i < 2; i++) expectDate(m.get(), "/", "d" + std::to_string(i), dates[i]);
}

}  // namespace
