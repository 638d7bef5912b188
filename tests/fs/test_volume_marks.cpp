// The mark that a volume is being changed, on every driver that writes one (ext2, ext4 with
// metadata checksums, NTFS, FAT16, FAT32): a change whose mark cannot be written fails and writes
// nothing; a flush that cannot write the clean mark, or that comes while a change is under
// way (the exit flush of a signal), fails, is reported at exit and leaves the volume marked.
// Every outcome is judged on the image by the real tools.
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
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/exit_flush.h"
#include "support/io_wrapper.h"

namespace {

using namespace fskinds;

const char* kindName(Kind k) {
  switch (k) {
    case EXT2: return "ext2";
    case EXT4: return "ext4";
    case NTFS: return "ntfs";
    case FAT16: return "fat16";
    default: return "fat32";
  }
}

bool makeImage(Kind kind, const qvtest::TempDir& dir, const std::string& image) {
  switch (kind) {
    case EXT2: return ext2fix::makeExt(dir, image, "4M", "-t ext2 -O none,filetype -b 1024").status == 0;
    case EXT4:
      return ext2fix::makeExt(dir, image, "8M", "-t ext4 -O none,filetype,dir_index,extents,metadata_csum -b 1024")
                 .status == 0;
    case NTFS: return ntfsfix::makeNtfs(image, 8);
    case FAT16: return fatfix::makeFat(image, 20000, "-F 16");
    default: return fatfix::makeFat(image, 40000, "-F 32 -s 1");
  }
}

// The sectors that hold the volume's being-changed mark: the primary superblock, the $Volume
// record, sector 0 of each FAT. One entry per place, each `span` sectors long.
struct MarkPlaces {
  std::vector<u64> first;
  u64 span = 1;
  // A write that carries a mark (NTFS writes the record's whole cluster).
  bool covers(u64 sector, u32 count) const {
    for (u64 f : first)
      if (sector < f + span && f < sector + count) return true;
    return false;
  }
};

MarkPlaces markPlaces(Kind kind, const std::string& image) {
  MarkPlaces m;
  if (kind == EXT2 || kind == EXT4) {
    m.first = {2};
    m.span = 2;
  } else if (kind == NTFS) {
    m.first = {ntfsfix::mftRecordOffset(image, 3) / 512};
    m.span = 2;
  } else {
    unsigned char bs[512];
    if (fatfix::readAt(image, 0, bs, sizeof bs)) {
      u64 reserved = fatfix::le16(bs + 14), perFat = fatfix::le16(bs + 22);
      if (perFat == 0) perFat = fatfix::le32(bs + 36);
      for (unsigned f = 0; f < bs[16]; f++) m.first.push_back(reserved + f * perFat);
    }
  }
  return m;
}

// What the disk says of the volume: marked clean (true) or being changed. FAT keeps the mark
// in entry 1 of every FAT copy; the active (first) one is what counts.
bool markedClean(Kind kind, const std::string& image) {
  if (kind == EXT2 || kind == EXT4) return ext2fix::dumpHeader(image)["Filesystem state"] == "clean";
  if (kind == NTFS) {
    std::string out = qvtest::run("ntfsinfo -f -m " + qvtest::quote(image) + " 2>&1").output;
    size_t at = out.find("Volume Flags: 0x");
    return at != std::string::npos && (strtoul(out.c_str() + at + 16, nullptr, 16) & 1) == 0;
  }
  MarkPlaces m = markPlaces(kind, image);
  unsigned char entries[8];
  if (m.first.empty() || !fatfix::readAt(image, m.first[0] * 512, entries, 8)) return false;
  return kind == FAT16 ? (entries[3] & 0x80) != 0 : (entries[7] & 0x08) != 0;
}

bool append(Driver* d, const std::string& path, const std::string& data) {
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (!f) return false;
  bool ok = f->seek(f->getSize()) && f->write(data.data(), data.size()) == data.size();
  return d->closeFile(f) && ok;
}

bool writeNew(Driver* d, const std::string& path, const std::string& data) {
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (!f) return false;
  bool ok = f->write(data.data(), data.size()) == data.size();
  return d->closeFile(f) && ok;
}

std::vector<std::string>& reports() {
  static std::vector<std::string> texts;
  return texts;
}
void collect(const char* text) { reports().push_back(text ? text : ""); }

// --- a change whose mark cannot be written ---------------------------------------------------

struct MarkCase {
  Kind kind;
  bool append;  // else a modify in place
};

class MarkFails : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkFails, TheChangeFailsAndWritesNothing) {
  const MarkCase c = GetParam();
  qvtest::TempDir dir;
  std::string image = dir.file("v.img");
  ASSERT_TRUE(makeImage(c.kind, dir, image));
  const std::string original = "0123456789abcdefghij";
  ASSERT_TRUE(seed(c.kind, dir, image, "a.txt", original));
  MarkPlaces marks = markPlaces(c.kind, image);
  ASSERT_FALSE(marks.first.empty());
  {
    qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image));
    ASSERT_TRUE(support.open());
    // A device that fails a request whole: a mark of two sectors is not torn.
    support->setRetrySectorBySector(false);
    Driver* d = mountOn(c.kind, support.get());
    ASSERT_NE(d, nullptr);

    // The first write of the mark fails once: on FAT the first copy's, and the mirror is
    // then left as it was.
    support->failWriteOnce(marks.first[0]);
    support->clearCalls();
    IO_File* f = d->openFile("/a.txt", c.append ? OPEN_MODE_APPEND : OPEN_MODE_MODIFY, FILE_TYPE_REGULAR,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    size_t n;
    if (c.append) {
      ASSERT_TRUE(f->seek(f->getSize()));
      n = f->write("YYYYYYYYYY", 10);
    } else {
      ASSERT_TRUE(f->seek(2));
      n = f->modify("XXXXX", 5);
    }
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(d->getError(), (u32)DRIVER_ERROR_WRITE);
    EXPECT_TRUE(d->isInconsistent());
    d->closeFile(f);
    // Whatever comes next answers the failure, and still writes nothing.
    EXPECT_FALSE(d->flush());
    EXPECT_EQ(d->getError(), (u32)DRIVER_ERROR_WRITE);
    EXPECT_FALSE(d->flush());
    EXPECT_EQ(d->getError(), (u32)DRIVER_ERROR_WRITE);
    for (const qvtest::RawCall& call : support->calls())
      if (call.write) EXPECT_TRUE(marks.covers(call.sector, call.count)) << "write at " << call.sector;
    // The driver still reads, the bytes the disk holds.
    f = d->openFile("/a.txt", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << std::hex << d->getError();
    char back[64] = {0};
    EXPECT_EQ(f->read(back, sizeof back), original.size());
    EXPECT_EQ(std::string(back), original);
    d->closeFile(f);
    DriverManager::release(d);
  }
  EXPECT_EQ(readBack(c.kind, image, "/a.txt", dir), original);
  EXPECT_TRUE(markedClean(c.kind, image));
  // No FAT copy took the mark the first one could not: the copies stay equal.
  qvtest::Verdict v = check(c.kind, image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

INSTANTIATE_TEST_SUITE_P(Drivers, MarkFails,
                         ::testing::Values(MarkCase{EXT2, false}, MarkCase{EXT4, false}, MarkCase{EXT4, true},
                                           MarkCase{NTFS, false}, MarkCase{NTFS, true}, MarkCase{FAT16, false},
                                           MarkCase{FAT16, true}, MarkCase{FAT32, true}),
                         [](const ::testing::TestParamInfo<MarkCase>& i) {
                           return std::string(kindName(i.param.kind)) + (i.param.append ? "_append" : "_modify");
                         });

// --- the clean mark at exit ---------------------------------------------------------------

class ExitFlush : public ::testing::TestWithParam<Kind> {};

TEST_P(ExitFlush, ACleanMarkThatCannotBeWrittenIsReported) {
  const Kind kind = GetParam();
  qvtest::TempDir dir;
  std::string image = dir.file("v.img");
  ASSERT_TRUE(makeImage(kind, dir, image));
  MarkPlaces marks = markPlaces(kind, image);
  ASSERT_FALSE(marks.first.empty());
  const std::string data(3000, 'q');
  ASSERT_TRUE(seed(kind, dir, image, "b.bin", "seed"));
  reports().clear();
  {
    qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image));
    ASSERT_TRUE(support.open());
    Driver* d = mountOn(kind, support.get());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(append(d, "/b.bin", data));
    IO_Wrapper::addInternal(d);
    // Every copy of the mark fails, each attempt.
    for (u64 f : marks.first)
      for (u64 s = 0; s < marks.span; s++) support->failWrite(f + s);
    EXPECT_FALSE(flushAllDrivers(collect));
    EXPECT_EQ(IO_Wrapper::getMountCount(), 0u);
    DriverManager::release(d);
  }
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], "An error occurred when updating filesystem:\nbad sector on write.");
  EXPECT_FALSE(markedClean(kind, image));
  EXPECT_EQ(readBack(kind, image, "/b.bin", dir), "seed" + data);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ExitFlush, ::testing::Values(EXT4, NTFS, FAT16, FAT32),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(kindName(i.param)); });

// --- the exit flush in the middle of a change ------------------------------------------------

// A support on which the exit flush runs just before its write number `exitAt`, as when a
// signal comes then: the flush's own writes go through; after it the process is gone and no
// write reaches the disk.
class ExitAtWrite : public qvtest::FakePartition {
 public:
  ExitAtWrite(Support_Bloc* below, u64 exitAtIn) : FakePartition(below, 0, below->getSectorCount()), exitAt(exitAtIn) {}
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override {
    if (inExit) return FakePartition::writeRawSectors(sector, count, buffer, reporter);
    if (gone) return false;
    if (writes++ == exitAt) {
      inExit = true;
      flushed = flushAllDrivers(collect);
      inExit = false;
      gone = true;
      return false;
    }
    return FakePartition::writeRawSectors(sector, count, buffer, reporter);
  }
  u64 exitAt;
  u64 writes = 0;
  bool inExit = false, gone = false, flushed = false;
};

// Copies in as the copy engine does: a file grown in several pieces, one rewritten, and where
// the driver can, a folder, a new file and a removal; then the final flush.
void copyIn(Driver* d) {
  IO_File* f = d->openFile("/big.bin", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (f) {
    std::string piece(12000, 'p');
    f->seek(f->getSize());
    for (int i = 0; i < 3; i++) f->write(piece.data(), piece.size());
    d->closeFile(f);
  }
  f = d->openFile("/old.txt", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (f) {
    f->write(std::string(5000, 'o').data(), 5000);
    d->closeFile(f);
  }
  if (d->getCapabilities() & IO_CAP_CREATE) {
    d->makeDirectory("/d", nullptr);
    writeNew(d, "/d/g.bin", std::string(7000, 'g'));
    d->removeFile("/gone.txt");
  }
  d->flush();
}

class ExitDuringChange : public ::testing::TestWithParam<Kind> {};

TEST_P(ExitDuringChange, AVolumeMarkedCleanIsWhole) {
  const Kind kind = GetParam();
  qvtest::TempDir dir;
  std::string base = dir.file("base.img"), image = dir.file("v.img");
  ASSERT_TRUE(makeImage(kind, dir, base));
  ASSERT_TRUE(seed(kind, dir, base, "big.bin", std::string(3000, 'b')));
  ASSERT_TRUE(seed(kind, dir, base, "old.txt", "old"));
  ASSERT_TRUE(seed(kind, dir, base, "gone.txt", "gone"));
  // How many writes the whole copy makes when nothing stops it.
  u64 total = 0;
  {
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(base) + " " + qvtest::quote(image)).status, 0);
    qvtest::ScopedSupport below(qvtest::FakeSupport::onFile(image));
    ASSERT_TRUE(below);
    ExitAtWrite* counting = new ExitAtWrite(below.get(), ~0ull);
    qvtest::ScopedSupport support(counting);
    ASSERT_TRUE(support.open());
    Driver* d = mountOn(kind, support.get());
    ASSERT_NE(d, nullptr);
    copyIn(d);
    total = counting->writes;
    DriverManager::release(d);
  }
  ASSERT_GT(total, 5u);
  int notClean = 0;
  for (u64 k = 0; k < total; k++) {
    SCOPED_TRACE("exit before write " + std::to_string(k) + " of " + std::to_string(total));
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(base) + " " + qvtest::quote(image)).status, 0);
    reports().clear();
    bool flushed;
    {
      qvtest::ScopedSupport below(qvtest::FakeSupport::onFile(image));
      ASSERT_TRUE(below);
      ExitAtWrite* exiting = new ExitAtWrite(below.get(), k);
      qvtest::ScopedSupport support(exiting);
      ASSERT_TRUE(support.open());
      Driver* d = mountOn(kind, support.get());
      ASSERT_NE(d, nullptr);
      IO_Wrapper::addInternal(d);
      copyIn(d);
      ASSERT_TRUE(exiting->gone);
      flushed = exiting->flushed;
      DriverManager::release(d);
    }
    bool clean = markedClean(kind, image);
    // A flush that said so left the volume clean; one that did not was reported.
    if (flushed) EXPECT_TRUE(clean);
    EXPECT_EQ(reports().size(), flushed ? 0u : 1u);
    if (!clean) {
      notClean++;
      continue;
    }
    // A clean mark on disk means the volume is whole.
    qvtest::Verdict v = check(kind, image);
    EXPECT_TRUE(v.ok) << v.result.output;
  }
  // Some exits came in the middle of a change.
  EXPECT_GT(notClean, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ExitDuringChange, ::testing::Values(EXT2, EXT4, NTFS, FAT16, FAT32),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(kindName(i.param)); });

}  // namespace
