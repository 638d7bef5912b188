// The device dies in the middle of a sequence of changes: seeded sequences of create,
// write, append, truncate, remove, mkdir and rmdir run on a support that fails every write
// after N sectors, for many N.  Whatever N is, the checker finds only harmless damage (lost
// clusters, a free count, copies of the FAT that differ, the dirty mark), one repair pass
// leaves the volume clean, and the files made durable by a flush before read back whole.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "fat_dying_support.h"
#include "fat_fixtures.h"
#include "fat_mount.h"

using namespace fatfix;

namespace {

const Volume kVolumes[] = {
    {12, "-F 12", 1440, 512},
    {16, "-F 16 -s 1", 8192, 512},
    {32, "-F 32 -s 1", 40960, 512},
};

// A small deterministic generator, so each seed gives the same sequence every run.
struct Random {
  uint32_t x;
  explicit Random(uint32_t seed) : x(seed * 2654435761u + 7) {}
  uint32_t next(uint32_t bound) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % bound;
  }
};

// One seeded sequence, run on whatever driver is given; failures are expected once the
// device has died and are ignored.
void runSequence(IO_Driver* d, uint32_t seed, unsigned clusterBytes) {
  Random r(seed);
  static const char* const names[] = {"/new one.txt", "/SHORT.BIN", "/seq/alpha", "/seq/Beta file.dat",
                                      "/seq/gamma.txt", "/seq/deep/leaf.bin", "/delta"};
  const size_t nameCount = sizeof names / sizeof names[0];
  d->makeDirectory("/seq", nullptr);
  for (int step = 0; step < 40; step++) {
    const char* name = names[r.next((uint32_t)nameCount)];
    uint32_t op = r.next(7);
    size_t size = r.next(4 * clusterBytes) + (r.next(3) == 0 ? 0 : 1);
    std::vector<unsigned char> data = pattern(size, seed * 100 + (unsigned)step);
    IO_File* f = nullptr;
    switch (op) {
      case 0:
      case 1:
        f = d->openFile(name, OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        break;
      case 2:
        f = d->openFile(name, OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        break;
      case 3:
        f = d->openFile(name, OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        break;
      case 4:
        d->removeFile(name);
        break;
      case 5:
        d->makeDirectory("/seq/deep", nullptr);
        break;
      default:
        d->removeFile("/seq/deep/leaf.bin");
        d->removeDirectory("/seq/deep");
        break;
    }
    if (f) {
      if (!data.empty()) f->write(data.data(), data.size());
      d->closeFile(f);
    }
    if (r.next(5) == 0) d->flush();
  }
  d->flush();
}

// The lines of fsck.fat -n that say something is wrong, except the harmless kinds.
std::vector<std::string> harmfulFindings(const std::string& output) {
  static const std::regex harmless(
      "^(fsck\\.fat .*|.*: [0-9]+ files, [0-9]+/[0-9]+ clusters|Leaving filesystem unchanged\\.|"
      "Checking we can access the last sector of the filesystem|"
      "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)( in [0-9]+ chains?)?\\.|"
      "Free cluster summary wrong \\([0-9]+ vs\\. really [0-9]+\\)|"
      "  Auto-correcting\\.|  Correcting\\.|"
      "FATs differ but appear to be intact\\.|  Using first FAT\\.|"
      "Dirty bit is set\\. Fs was not properly unmounted and some data may be corrupt\\.|"
      " Automatically removing dirty bit\\.|"
      "\\s*|"
      // An append torn between linking its new clusters and writing its size: the chain
      // is longer than the size, and the checker gives the clusters past it back.
      "/.*|  File size is [0-9]+ bytes, cluster chain length is > [0-9]+ bytes\\.|"
      "  Truncating file to [0-9]+ bytes\\.)$");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    if (!std::regex_match(line, harmless)) out.push_back(line);
  }
  return out;
}

class FatCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::haveTool("mkfs.fat") || !qvtest::haveTool("mcopy") || !qvtest::haveTool("fsck.fat"))
      GTEST_SKIP() << "dosfstools and mtools needed";
  }
  qvtest::TempDir dir;
};

TEST_F(FatCrash, AFailureAtAnyPointLeavesOnlyLostSpace) {
  for (const Volume& v : kVolumes) {
    SCOPED_TRACE(v.options);
    std::string base = dir.file("base.img");
    ASSERT_TRUE(makeFat(base, v.kib, v.options));
    // The durable files: written and flushed before the sequences run.
    std::map<std::string, std::vector<unsigned char>> durable = {
        {"/KEEP.TXT", pattern(3 * v.clusterBytes + 11, 1)},
        {"/a durable long name.bin", pattern(700, 2)},
        {"/seq/kept inside.dat", pattern(2 * v.clusterBytes, 3)},
    };
    {
      Mounted m(base, v.type);
      ASSERT_FALSE(m.failed) << m->errorText();
      ASSERT_TRUE(m->makeDirectory("/seq", nullptr));
      for (const auto& f : durable) ASSERT_TRUE(writeWhole(m.driver, f.first, f.second)) << f.first;
      ASSERT_TRUE(m->flush());
    }
    ASSERT_TRUE(qvtest::checkFat(base).ok);
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      std::string img = dir.file("crash.img");
      // The sectors the whole sequence writes, to spread the fault points over.
      qvtest::run("cp --sparse=always " + base + " " + img);
      unsigned long long total = 0;
      {
        Mounted m;
        DyingSupport* s = DyingSupport::onFile(img, ~0ull);
        m.support.reset(s);
        ASSERT_TRUE(m.support.open());
        ASSERT_TRUE(m.mountOn(v.type)) << m->errorText();
        runSequence(m.driver, seed, v.clusterBytes);
        total = s->writtenSectors();
      }
      ASSERT_GT(total, 20u);
      std::vector<unsigned long long> points = {0, 1, 2, 3, 5, 8};
      for (int k = 1; k <= 14; k++) points.push_back(total * k / 15);
      for (unsigned long long budget : points) {
        SCOPED_TRACE("writes fail after " + std::to_string(budget) + " of " + std::to_string(total) +
                     " sectors");
        qvtest::run("cp --sparse=always " + base + " " + img);
        {
          Mounted m;
          m.support.reset(DyingSupport::onFile(img, budget));
          ASSERT_TRUE(m.support.open());
          ASSERT_TRUE(m.mountOn(v.type)) << m->errorText();
          runSequence(m.driver, seed, v.clusterBytes);
        }
        qvtest::CommandResult check = qvtest::run("fsck.fat -n " + qvtest::quote(img));
        std::vector<std::string> harmful = harmfulFindings(check.output);
        EXPECT_TRUE(harmful.empty()) << check.output;
        qvtest::CommandResult repair = qvtest::run("fsck.fat -a " + qvtest::quote(img));
        qvtest::Verdict after = qvtest::checkFat(img);
        EXPECT_TRUE(after.ok) << "one repair pass is enough:\n" << repair.output << after.result.output;
        for (const auto& f : durable) {
          std::vector<unsigned char> got;
          EXPECT_TRUE(typeFile(img, f.first, &got, dir.path())) << f.first;
          EXPECT_TRUE(got == f.second) << f.first;
        }
        if (!harmful.empty() || !after.ok) return;  // one failing point tells enough
      }
    }
  }
}

}  // namespace
