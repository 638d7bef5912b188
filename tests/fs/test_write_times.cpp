// The times a change of a file's data gives it, alike on every driver and every way of
// writing: a change in place, an append and a truncation each leave the file with the
// modification (and change) time of the change, as the real tools read it back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/tools.h"
#include "fs/ext2/ext2_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "support/driver.h"
#include "support/driver_manager.h"

namespace {

enum Kind { EXT2, EXT4, NTFS, FAT16 };
enum Change { MODIFY, APPEND, TRUNCATE };

struct TimeCase {
  Kind kind;
  Change change;
};

const char* const kindNames[] = {"ext2", "ext4", "ntfs", "fat16"};
const char* const changeNames[] = {"modify", "append", "truncate"};

// 2001-01-01 12:00:00 UTC: the time the file is seeded with, where the tool lets us say.
const long long kOld = 978350400;

// The seconds of a date printed as `format` in UTC; -1 when it does not parse.
long long utcSeconds(const std::string& text, const char* format) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const char* end = strptime(text.c_str(), format, &tm);
  return end ? (long long)timegm(&tm) : -1;
}

// The text after `label` on its line.
std::string after(const std::string& out, const std::string& label) {
  size_t at = out.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  return out.substr(at, out.find('\n', at) - at);
}

// Makes the image with /a.txt holding "0123456789", dated kOld where the tool allows.
bool makeSeeded(Kind kind, const qvtest::TempDir& dir, const std::string& image) {
  std::string host = dir.file("a.txt");
  if (!qvtest::writeFile(host, "0123456789", 10)) return false;
  if (qvtest::run("touch -d @" + std::to_string(kOld) + " " + qvtest::quote(host)).status != 0) return false;
  if (kind == EXT2 || kind == EXT4) {
    std::string options = kind == EXT2 ? "-t ext2 -O none,filetype -b 1024"
                                       : "-t ext4 -O none,filetype,dir_index,extents,metadata_csum -b 1024";
    if (ext2fix::makeExt(dir, image, "4M", options).status != 0) return false;
    return qvtest::run("E2FSPROGS_FAKE_TIME=" + std::to_string(kOld) + " debugfs -w -R " +
                       qvtest::quote("write " + host + " a.txt") + " " + qvtest::quote(image))
               .status == 0 &&
           ext2fix::inodeOf(image, "/a.txt") != 0;
  }
  if (kind == FAT16) {
    return fatfix::makeFat(image, 20000, "-F 16") &&
           fatfix::mtools("mcopy", image, "-m " + qvtest::quote(host) + " ::/a.txt").status == 0;
  }
  // ntfscp dates the file now: the change must come at a later second.
  if (!ntfsfix::makeNtfs(image, 8)) return false;
  return ntfsfix::putFile(image, "/a.txt", std::vector<unsigned char>(10, '0'), dir.path());
}

// Modification and change times of /a.txt as the independent tools show them (FAT keeps
// only the first; its DOS time counts in two-second steps and mdir shows minutes).
void toolTimes(Kind kind, const std::string& image, long long* modified, long long* changed) {
  *modified = *changed = -1;
  if (kind == EXT2 || kind == EXT4) {
    std::string out = ext2fix::debugfs(image, "stat /a.txt").output;
    *modified = strtoll(after(out, "mtime: ").c_str(), nullptr, 16);
    *changed = strtoll(after(out, "ctime: ").c_str(), nullptr, 16);
  } else if (kind == NTFS) {
    std::string out = qvtest::run("ntfsinfo -f -F /a.txt " + qvtest::quote(image) + " 2>/dev/null").output;
    *modified = utcSeconds(after(out, "File Altered Time:\t "), "%a %b %d %H:%M:%S %Y");
    *changed = utcSeconds(after(out, "MFT Changed Time:\t "), "%a %b %d %H:%M:%S %Y");
  } else {
    std::string out = fatfix::mtools("mdir", image, "::/a.txt").output;
    std::smatch m;
    static const std::regex entry("\\btxt +[0-9]+ ([0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]{1,2}:[0-9]{2})");
    if (std::regex_search(out, m, entry)) *modified = utcSeconds(m[1].str(), "%Y-%m-%d %H:%M");
  }
}

Driver* mountOn(Kind kind, Support_Bloc* support) {
  u8 failed = 1;
  Driver* d = nullptr;
  if (kind == EXT2 || kind == EXT4) d = new Ext2_Driver(support, failed, nullptr, false);
  if (kind == NTFS) d = new NTFS_Driver(support, failed, false);
  if (kind == FAT16) d = createFat16Driver(support, failed);
  if (d && failed) {
    DriverManager::release(d);
    d = nullptr;
  }
  return d;
}

class WriteTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(WriteTimes, EveryChangeOfTheDataDatesTheFile) {
  const TimeCase c = GetParam();
  qvtest::TempDir dir;
  std::string image = dir.file("v.img");
  ASSERT_TRUE(makeSeeded(c.kind, dir, image));
  long long seededModified, seededChanged;
  toolTimes(c.kind, image, &seededModified, &seededChanged);
  long long start = (long long)time(nullptr);
  if (c.kind == NTFS) {
    // Seeded this very second: the change comes at the next one.
    while ((long long)time(nullptr) <= seededModified) usleep(50000);
    start = (long long)time(nullptr);
  } else {
    ASSERT_EQ(seededModified, kOld);
  }
  {
    qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image));
    ASSERT_TRUE(support.open());
    Driver* d = mountOn(c.kind, support.get());
    ASSERT_NE(d, nullptr);
    u32 mode = c.change == MODIFY ? OPEN_MODE_MODIFY : c.change == APPEND ? OPEN_MODE_APPEND : OPEN_MODE_TRUNCATE;
    IO_File* f = d->openFile("/a.txt", mode, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << std::hex << d->getError();
    if (c.change == MODIFY) {
      ASSERT_TRUE(f->seek(2));
      EXPECT_EQ(f->modify("XY", 2), 2u);
    } else if (c.change == APPEND) {
      ASSERT_TRUE(f->seek(f->getSize()));
      EXPECT_EQ(f->write("XY", 2), 2u);
    } else {
      EXPECT_EQ(f->write("XY", 2), 2u);
    }
    EXPECT_TRUE(d->closeFile(f));
    EXPECT_TRUE(d->flush()) << std::hex << d->getError();
    DriverManager::release(d);
  }
  long long end = (long long)time(nullptr);
  long long modified, changed;
  toolTimes(c.kind, image, &modified, &changed);
  if (c.kind == FAT16) {
    // Minutes as mdir shows them.
    EXPECT_GE(modified, start / 60 * 60);
    EXPECT_LE(modified, end);
  } else {
    EXPECT_GE(modified, start);
    EXPECT_LE(modified, end);
    EXPECT_GE(changed, start);
    EXPECT_LE(changed, end);
  }
  // The checkers find the volume whole after the change.
  qvtest::Verdict v = c.kind == FAT16 ? qvtest::checkFat(image)
                      : c.kind == NTFS ? qvtest::checkNtfs(image)
                                       : qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

std::vector<TimeCase> allCases() {
  std::vector<TimeCase> cases;
  for (Kind k : {EXT2, EXT4, NTFS, FAT16})
    for (Change c : {MODIFY, APPEND, TRUNCATE}) cases.push_back({k, c});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Drivers, WriteTimes, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<TimeCase>& i) {
                           return std::string(kindNames[i.param.kind]) + "_" + changeNames[i.param.change];
                         });

}  // namespace
