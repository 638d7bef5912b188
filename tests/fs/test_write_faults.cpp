// One transient write fault in the middle of a change, on every driver that writes: the
// fault hits the k-th write request of the change (the being-changed mark, the file's data,
// the metadata after it), and the next write goes through again. Whatever k:
//  - a write into an existing file that stops part-way keeps the file's old bytes past the
//    place it reached: the size is the larger of the old size and that place, the old
//    clusters or blocks stay the file's;
//  - the copies of the FAT never end up different (the next session can still write);
//  - the independent checker finds the volume whole.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/tools.h"
#include "fs/fs_kinds.h"
#include "fs/ext2/ext2_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ext2/driver.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/driver.h"
#include "support/driver_manager.h"

namespace {

using namespace fskinds;

const char* kindName(Kind k) {
  switch (k) {
    case FAT16: return "fat16";
    case FAT32: return "fat32";
    case EXT2: return "ext2_1k";
    case EXT4: return "ext4_4k";
    default: return "ntfs";
  }
}

bool makeImage(Kind kind, const qvtest::TempDir& dir, const std::string& image) {
  switch (kind) {
    case FAT16: return fatfix::makeFat(image, 20000, "-F 16");
    case FAT32: return fatfix::makeFat(image, 40000, "-F 32 -s 1");
    case EXT2: return ext2fix::makeExt(dir, image, "4M", "-t ext2 -O none,filetype -b 1024").status == 0;
    case EXT4:
      return ext2fix::makeExt(dir, image, "16M",
                              "-t ext4 -O none,filetype,extents,metadata_csum,flex_bg,64bit -b 4096")
                 .status == 0;
    default: return ntfsfix::makeNtfs(image, 8);
  }
}

std::string bytesOf(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// Every FAT copy, as the disk holds it.
std::vector<std::string> fatCopies(const std::string& image) {
  std::vector<std::string> copies;
  unsigned char bs[512];
  if (!fatfix::readAt(image, 0, bs, sizeof bs)) return copies;
  uint64_t reserved = fatfix::le16(bs + 14), perFat = fatfix::le16(bs + 22);
  if (perFat == 0) perFat = fatfix::le32(bs + 36);
  for (unsigned f = 0; f < bs[16]; f++) {
    std::string copy(perFat * 512, '\0');
    fatfix::readAt(image, (reserved + f * perFat) * 512, &copy[0], copy.size());
    copies.push_back(copy);
  }
  return copies;
}

bool cp(const std::string& from, const std::string& to) {
  return qvtest::run("cp " + qvtest::quote(from) + " " + qvtest::quote(to)).status == 0;
}

// --- a write into an existing file stopped part-way ---------------------------------------

const size_t kOldSize = 7992, kAt = 2569, kLength = 15030;

struct Outcome {
  size_t written = 0;
  bool flushed = false;
  u64 requests = 0;  // write requests of the write, its close and the flush
};

// Mounts the image, writes kLength bytes at kAt into /old.bin with the k-th write request
// of the write failing (k 0: none), closes the file and flushes.
Outcome writeWithFault(Kind kind, const std::string& image, const std::string& data, const char* first, u32 k) {
  Outcome out;
  qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image));
  EXPECT_TRUE(support.open());
  Driver* d = mountOn(kind, support.get());
  EXPECT_NE(d, nullptr);
  if (!d) return out;
  IO_File* f = d->openFile("/old.bin", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  EXPECT_NE(f, nullptr) << std::hex << d->getError();
  if (f) {
    // The volume is marked as being changed first (a byte rewritten as it is): the faults
    // fall on the write itself.
    EXPECT_TRUE(f->seek(0));
    EXPECT_EQ(f->modify(first, 1), 1u);
    EXPECT_TRUE(f->seek(kAt));
    u64 before = support->writeRequests();
    if (k) support->failNthWriteOnce(k);
    out.written = f->write(data.data(), data.size());
    d->closeFile(f);
    out.flushed = d->flush();
    out.requests = support->writeRequests() - before;
  }
  DriverManager::release(d);
  return out;
}

class FailedWrite : public ::testing::TestWithParam<Kind> {};

TEST_P(FailedWrite, KeepsTheOldBytesPastThePlaceItReached) {
  const Kind kind = GetParam();
  qvtest::TempDir dir;
  std::string base = dir.file("base.img"), image = dir.file("v.img");
  ASSERT_TRUE(makeImage(kind, dir, base));
  std::string old = bytesOf(fatfix::pattern(kOldSize, 3)), data = bytesOf(fatfix::pattern(kLength, 4));
  ASSERT_TRUE(seed(kind, dir, base, "old.bin", old));
  ASSERT_TRUE(check(kind, base).ok);

  // Without a fault: the whole write lands.
  ASSERT_TRUE(cp(base, image));
  Outcome whole = writeWithFault(kind, image, data, old.data(), 0);
  ASSERT_EQ(whole.written, kLength);
  EXPECT_TRUE(whole.flushed);
  ASSERT_TRUE(readBack(kind, image, "/old.bin", dir) == old.substr(0, kAt) + data);

  // The fault on each write request in turn, up to the first one that no longer stops the
  // write (the data is all out by then).
  int cutShort = 0;
  for (u32 k = 1; k <= whole.requests; k++) {
    SCOPED_TRACE("write request " + std::to_string(k) + " of " + std::to_string(whole.requests) + " fails");
    ASSERT_TRUE(cp(base, image));
    Outcome o = writeWithFault(kind, image, data, old.data(), k);
    if (o.written == kLength) break;
    cutShort++;
    size_t reached = kAt + o.written;
    std::string expected = old.substr(0, kAt) + data.substr(0, o.written);
    if (reached < kOldSize) expected += old.substr(reached);
    std::string got = readBack(kind, image, "/old.bin", dir);
    EXPECT_EQ(got.size(), expected.size()) << "written " << o.written;
    EXPECT_TRUE(got == expected) << "written " << o.written;
    qvtest::Verdict v = check(kind, image);
    EXPECT_TRUE(v.ok) << v.result.output;
    if (isFat(kind)) {
      std::vector<std::string> copies = fatCopies(image);
      ASSERT_EQ(copies.size(), 2u);
      EXPECT_TRUE(copies[0] == copies[1]) << "the FAT copies differ";
    }
    // The next session mounts it, writable.
    qvtest::ScopedSupport again(qvtest::FakeSupport::onFile(image));
    ASSERT_TRUE(again.open());
    Driver* d = mountOn(kind, again.get());
    ASSERT_NE(d, nullptr);
    if (o.flushed) EXPECT_TRUE(d->getCapabilities() & IO_CAP_WRITE);
    DriverManager::release(d);
  }
  // The data stopped in more than one place.
  EXPECT_GE(cutShort, 2);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FailedWrite, ::testing::Values(FAT16, FAT32, EXT2, EXT4, NTFS),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(kindName(i.param)); });

// --- the FAT mark under a fault -------------------------------------------------------------

// A small append and the flush, the fault on each of their write requests in turn: the
// being-changed mark of each copy, the data, the entry, the FAT, the clean mark of each copy.
class FatMarkFault : public ::testing::TestWithParam<Kind> {};

TEST_P(FatMarkFault, LeavesTheCopiesEqual) {
  const Kind kind = GetParam();
  qvtest::TempDir dir;
  std::string base = dir.file("base.img"), image = dir.file("v.img");
  ASSERT_TRUE(makeImage(kind, dir, base));
  ASSERT_TRUE(seed(kind, dir, base, "old.bin", "seed"));
  const std::string more(3000, 'm');
  u64 total = 0;
  for (u32 k = 0; k == 0 || k <= total; k++) {
    SCOPED_TRACE("write request " + std::to_string(k) + " of " + std::to_string(total) + " fails");
    ASSERT_TRUE(cp(base, image));
    bool flushed = false;
    {
      qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image));
      ASSERT_TRUE(support.open());
      Driver* d = mountOn(kind, support.get());
      ASSERT_NE(d, nullptr);
      if (k) support->failNthWriteOnce(k);
      u64 before = support->writeRequests();
      IO_File* f = d->openFile("/old.bin", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(f->seek(f->getSize()));
      f->write(more.data(), more.size());
      d->closeFile(f);
      flushed = d->flush();
      if (k == 0) total = support->writeRequests() - before;
      DriverManager::release(d);
    }
    if (k == 0) {
      ASSERT_TRUE(flushed);
      ASSERT_GE(total, 4u);
    }
    std::vector<std::string> copies = fatCopies(image);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[0] == copies[1]) << "the FAT copies differ";
    // Mounted again, it reads; a flush that said so leaves it writable.
    qvtest::ScopedSupport again(qvtest::FakeSupport::onFile(image));
    ASSERT_TRUE(again.open());
    Driver* d = mountOn(kind, again.get());
    ASSERT_NE(d, nullptr);
    if (flushed) {
      EXPECT_TRUE(d->getCapabilities() & IO_CAP_WRITE);
      qvtest::Verdict v = check(kind, image);
      EXPECT_TRUE(v.ok) << v.result.output;
    }
    DriverManager::release(d);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FatMarkFault, ::testing::Values(FAT16, FAT32),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(kindName(i.param)); });

}  // namespace
