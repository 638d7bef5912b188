// NTFS under a device that stops writing: seeded sequences of changes (writes in place,
// appends, truncations with new contents, growth from inside a file, attribute changes)
// run over a support whose writes all fail once N sectors are written, for many N. Each
// time the tools must find nothing worse than lost space (ntfsresize recounts every
// cluster against $Bitmap; ntfsfix -n), and every file made durable by the flush before
// the faults reads back through ntfscat as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/fake_support.h"
#include "ntfs_read_fixture.h"

namespace {

// ntfsresize recounted every cluster and found at worst clusters marked in use that no
// record names (lost space); never one in use that $Bitmap calls free.
bool onlyLostSpace(const std::string& output) {
  if (output.find("Accounting clusters") == std::string::npos) return false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.find("ERROR(") != std::string::npos || line.find("missing") != std::string::npos)
      return false;
    if (line.find("Cluster accounting failed") != std::string::npos &&
        line.find("extra cluster in $Bitmap") == std::string::npos)
      return false;
  }
  return true;
}

const char* const paths[] = {"/a.txt", "/b.bin", "/c.bin", "/dir/d.bin", "/dir/e.txt", "/sparse.bin",
                             "/comp/f.txt"};
const size_t pathCount = sizeof(paths) / sizeof(paths[0]);

typedef std::map<std::string, std::vector<unsigned char>> Model;

// One step of a sequence; the model follows what succeeded. A step that fails stops the
// sequence (the device is gone).
bool step(NTFS_Driver* d, std::mt19937& rng, Model& model, std::set<std::string>& touched) {
  std::string path = paths[rng() % pathCount];
  std::vector<unsigned char>& content = model[path];
  u32 kind = rng() % 5;
  unsigned seed = rng();
  touched.insert(path);
  if (kind == 4) {
    // Attributes: hidden or not, through the parent directory.
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    IO_Dir* dir = d->openDirectory(parent.c_str());
    if (!dir) return false;
    T_FileAttributes attributes;
    attributes.setDos(false, seed % 2 == 0, false, true);
    bool ok = static_cast<Repertoire_Driver*>(dir)->setEntryAttributes(path.substr(slash + 1).c_str(),
                                                                      attributes);
    return d->closeDirectory(dir) && ok;
  }
  u32 mode = kind == 0 ? OPEN_MODE_MODIFY : kind == 2 ? OPEN_MODE_TRUNCATE : OPEN_MODE_APPEND;
  IO_File* f = d->openRegularFile(path.c_str(), mode, nullptr, nullptr);
  if (!f) return false;
  bool ok = true;
  std::vector<unsigned char> data = ntfsfix::pattern(1 + seed % 30000, seed);
  if (kind == 0) {
    // In place, inside the stream.
    if (!content.empty()) {
      u64 at = seed % content.size();
      if (data.size() > content.size() - at) data.resize(content.size() - at);
      ok = f->seek(at) && f->modify(data.data(), data.size()) == data.size();
      if (ok) std::copy(data.begin(), data.end(), content.begin() + at);
    }
  } else if (kind == 1) {
    ok = f->write(data.data(), data.size()) == data.size();
    if (ok) content.insert(content.end(), data.begin(), data.end());
  } else if (kind == 2) {
    content.clear();
    ok = f->write(data.data(), data.size()) == data.size();
    if (ok) content = data;
  } else {
    // A write from a place inside the stream: in place while it fits, else the stream
    // ends after it.
    u64 at = content.empty() ? 0 : seed % content.size();
    ok = f->seek(at) && f->write(data.data(), data.size()) == data.size();
    if (ok) {
      if (at + data.size() > content.size()) content.resize(at + data.size());
      std::copy(data.begin(), data.end(), content.begin() + at);
    }
  }
  return d->closeFile(f) && ok;
}

// The parameter is the seed of the sequence of changes.
class NtfsFaults : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_TOOL("mkntfs");
    QV_SKIP_UNLESS_ROOT();
    pristine = tmp.file("p.img");
    ASSERT_TRUE(ntfsfix::makeNtfs(pristine, 16));
    ntfsfix::FuseMount fm(pristine, tmp.path() + "/mnt");
    ASSERT_TRUE(fm.ok());
    ASSERT_EQ(mkdir(fm.path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(fm.path("comp").c_str(), 0755), 0);
    ASSERT_TRUE(fm.setAttributes("comp", 0x810));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("a.txt"), ntfsfix::pattern(300, 1)));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("b.bin"), ntfsfix::pattern(40000, 2)));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("c.bin"), ntfsfix::pattern(200000, 3)));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("dir/d.bin"), ntfsfix::pattern(100000, 4)));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("dir/e.txt"), ntfsfix::pattern(1000, 5)));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("sparse.bin"), {}));
    ASSERT_EQ(truncate(fm.path("sparse.bin").c_str(), 1 << 20), 0);
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("comp/f.txt"), ntfsfix::compressible(150000, 6)));
    ASSERT_TRUE(fm.unmount());
    for (size_t i = 0; i < pathCount; i++)
      ASSERT_TRUE(ntfsfix::catFile(pristine, paths[i], &start[paths[i]], tmp.path()));
  }

  // Copies the pristine image, runs `before` steps and a flush without faults, then
  // `after` steps and a flush with the writes failing past `budget` sectors. The model
  // holds the durable contents; `touched` the files changed after the durable flush.
  // Answers the sectors written after the durable flush.
  u64 run(unsigned seed, int before, int after, u64 budget, const std::string& image,
          Model* durable, std::set<std::string>* touched, Model* last = nullptr) {
    EXPECT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    qvtest::ScopedSupport disk(qvtest::FakeSupport::onFile(image, 512));
    EXPECT_TRUE(disk.open());
    qvtest::FailingWrites* failing = new qvtest::FailingWrites(disk.get());
    qvtest::ScopedSupport medium(failing);
    EXPECT_TRUE(medium.open());
    u8 failed = 1;
    NTFS_Driver* d = new NTFS_Driver(failing, failed, false);
    EXPECT_FALSE(failed);
    std::mt19937 rng(seed);
    Model model = start;
    std::set<std::string> changed;
    for (int i = 0; i < before; i++) EXPECT_TRUE(step(d, rng, model, changed)) << std::hex << d->getError();
    EXPECT_TRUE(d->flush()) << std::hex << d->getError();
    *durable = model;
    changed.clear();
    failing->budget = budget;
    u64 mark = failing->written;
    bool alive = true;
    for (int i = 0; i < after && alive; i++) alive = step(d, rng, model, changed);
    if (alive) alive = d->flush();
    if (budget == ~0ull) EXPECT_TRUE(alive) << std::hex << d->getError();
    u64 written = failing->written - mark;
    d->release();
    *touched = changed;
    if (last) *last = model;
    return written;
  }

  qvtest::TempDir tmp;
  std::string pristine;
  Model start;
};

TEST_P(NtfsFaults, AStoppedDeviceLeavesOnlyLostSpace) {
  std::string image = tmp.file("f.img");
  unsigned seed = GetParam();
  Model durable;
  std::set<std::string> touched;
  Model complete;
  u64 total = run(seed, 5, 8, ~0ull, image, &durable, &touched, &complete);
  ASSERT_GT(total, 0u);
  // Without faults the sequence ends clean, every stream as the model has it.
  qvtest::CommandResult clean = qvtest::run("ntfsresize --info --force --no-progress-bar " +
                                            qvtest::quote(image) + " 2>&1");
  EXPECT_TRUE(ntfsfix::clustersAccountedFor(clean.output)) << clean.output;
  EXPECT_TRUE(qvtest::checkNtfs(image).ok);
  for (auto& entry : complete) {
    std::vector<unsigned char> cat;
    EXPECT_TRUE(ntfsfix::catFile(image, entry.first, &cat, tmp.path())) << entry.first;
    EXPECT_TRUE(cat == entry.second) << entry.first;
  }
  // Fault points: each of the first sectors, then spread over the whole sequence.
  std::set<u64> points = {0, 1, 2, 3, 5, 8};
  for (u64 k = 1; k < 32; k++) points.insert(total * k / 32);
  for (u64 budget : points) {
    SCOPED_TRACE("writes fail after " + std::to_string(budget) + " of " + std::to_string(total) +
                 " sectors");
    run(seed, 5, 8, budget, image, &durable, &touched);
    qvtest::Verdict fix = qvtest::checkNtfs(image);
    if (!fix.ok && fix.result.output.find("$MFTMirr does not match $MFT (record 3).") !=
                       std::string::npos) {
      // The device stopped between the two copies of the volume flags: the copies
      // differ, which one repair pass settles.
      qvtest::CommandResult repair = qvtest::run("ntfsfix " + qvtest::quote(image) + " 2>&1");
      EXPECT_EQ(repair.status, 0) << repair.output;
      fix = qvtest::checkNtfs(image);
    }
    EXPECT_TRUE(fix.ok) << fix.result.output;
    qvtest::CommandResult resize = qvtest::run("ntfsresize --info --force --no-progress-bar " +
                                               qvtest::quote(image) + " 2>&1");
    EXPECT_TRUE(onlyLostSpace(resize.output)) << resize.output;
    for (auto& entry : durable) {
      if (touched.count(entry.first)) continue;
      std::vector<unsigned char> cat;
      EXPECT_TRUE(ntfsfix::catFile(image, entry.first, &cat, tmp.path())) << entry.first;
      EXPECT_TRUE(cat == entry.second) << entry.first;
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NtfsFaults, ::testing::Values(11u, 12u, 13u, 14u));

}  // namespace
