// Damaged volumes and failing sectors: FAT copies that cannot be read or differ, chains
// that loop, stop short or leave the data area, long-name slots that cannot be written,
// and FAT sectors changed by another writer.
#include <gtest/gtest.h>

#include <set>

#include "fat_dying_support.h"
#include "fat_fixtures.h"
#include "fat_mount.h"
#include "common/write_refusals.h"

using namespace fatfix;

namespace {

struct Geometry {
  uint64_t fat0;     // first sector of FAT 1
  uint64_t spf;      // sectors per FAT
  uint64_t root;     // first sector of the fixed root
  uint64_t data;     // first data sector
  unsigned spc;
};

Geometry geometryOf(const std::string& img) {
  unsigned char b[512];
  readAt(img, 0, b, 512);
  Geometry g;
  g.fat0 = le16(b + 14);
  g.spf = le16(b + 22) ? le16(b + 22) : le32(b + 36);
  g.root = g.fat0 + b[16] * g.spf;
  g.data = g.root + le16(b + 17) * 32 / 512;
  g.spc = b[13];
  return g;
}

// Sets a FAT16 entry in both copies of the image.
void setEntry16(const std::string& img, const Geometry& g, uint32_t cluster, uint16_t value) {
  unsigned char v[2];
  put16(v, value);
  for (int copy = 0; copy < 2; copy++) writeAt(img, 512 * (g.fat0 + copy * g.spf) + 2ull * cluster, v, 2);
}

class FatFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::haveTool("mkfs.fat") || !qvtest::haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools needed";
  }
  qvtest::TempDir dir;
};

TEST_F(FatFaults, UnreadableFirstCopyIsServedFromTheSecond) {
  std::string img = dir.file("c.img");
  ASSERT_TRUE(makeFat(img, 16384, "-F 16 -s 4"));
  ASSERT_TRUE(putFile(img, "/FILE.BIN", pattern(9000, 1), dir.path()));
  Geometry g = geometryOf(img);
  {
    Mounted m;
    m.support.reset(qvtest::FakeSupport::onFile(img));
    m.fake()->failReadRange(g.fat0, g.spf);
    ASSERT_TRUE(m.support.open());
    ASSERT_TRUE(m.mountOn(16)) << m->errorText();
    std::vector<unsigned char> got;
    ASSERT_TRUE(readWhole(m.driver, "/FILE.BIN", &got)) << m->errorText();
    EXPECT_TRUE(got == pattern(9000, 1));
  }
  {
    Mounted m;
    m.support.reset(qvtest::FakeSupport::onFile(img));
    m.fake()->failReadRange(g.fat0, 1);
    m.fake()->failReadRange(g.fat0 + g.spf, 1);
    ASSERT_TRUE(m.support.open());
    EXPECT_FALSE(m.mountOn(16)) << "the window of entry 1 is in no FAT";
    EXPECT_EQ(m->getError(), (u32)FAT_ERROR_ALL_FATS_BAD);
    EXPECT_STREQ(m->errorText(), "bad sector in all FATs");
  }
}

TEST_F(FatFaults, CopiesThatDifferFailOnlyInTheirWindow) {
  std::string img = dir.file("d.img");
  ASSERT_TRUE(makeFat(img, 16384, "-F 16 -s 4"));  // 8 000 clusters: windows of 3 840
  Geometry g = geometryOf(img);
  unsigned char v[2] = {0x34, 0x12};
  ASSERT_TRUE(writeAt(img, 512 * (g.fat0 + g.spf) + 2ull * 4000, v, 2));  // window 1, copy 2
  Mounted m(img, 16);
  ASSERT_FALSE(m.failed) << "a window never loaded does not stop the mount";
  EXPECT_EQ(m->fatEntry(100), 0u);
  EXPECT_EQ(m->fatEntry(4001), 0xFFFFFFFFu);
  EXPECT_EQ(m->getError(), (u32)FAT_ERROR_FATS_DIFFER);
  EXPECT_STREQ(m->errorText(), "not equal FATs");
  EXPECT_EQ(m->fatEntry(7800), 0u) << "the next window is fine";
  EXPECT_EQ(m->getFreeSpace(nullptr), 0u) << "no free-cluster map over an unreadable FAT";
}

// One torn write (the device died after one sector: the dirty mark reached the first FAT
// only) leaves FAT copies that differ in window 0.  The volume is still read, through the
// first FAT, by a driver that only reads and says why; once the copies agree it is
// writable again.
TEST_F(FatFaults, CopiesTornInTheFirstWindowAreReadThroughTheFirst) {
  std::string img = dir.file("torn.img");
  ASSERT_TRUE(makeFat(img, 40960, "-F 32 -s 1"));
  ASSERT_TRUE(putFile(img, "/KEEP.TXT", pattern(3000, 1), dir.path()));
  ASSERT_TRUE(putFile(img, "/A long name.bin", pattern(700, 2), dir.path()));
  {
    Mounted m;
    m.support.reset(DyingSupport::onFile(img, 1));
    ASSERT_TRUE(m.support.open());
    ASSERT_TRUE(m.mountOn(32)) << m->errorText();
    IO_File* f = m->openFile("/new.txt", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (f) {
      f->write("data", 4);
      m->closeFile(f);
    }
    m->flush();
    ASSERT_TRUE(m.support.as<DyingSupport>()->died());
  }
  Geometry g = geometryOf(img);
  unsigned char first[512], second[512];
  ASSERT_TRUE(readAt(img, 512 * g.fat0, first, 512));
  ASSERT_TRUE(readAt(img, 512 * (g.fat0 + g.spf), second, 512));
  ASSERT_NE(memcmp(first, second, 512), 0) << "the copies differ in window 0";

  std::set<std::string> expected;
  qvtest::CommandResult r = mtools("mdir", img, "-a -b ::/");
  ASSERT_EQ(r.status, 0) << r.output;
  for (size_t at = 0; at < r.output.size();) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(at, end - at);
    at = end + 1;
    if (line.rfind("::/", 0) == 0) expected.insert(line.substr(3));
  }
  ASSERT_GE(expected.size(), 2u) << r.output;
  {
    Mounted m(img, 32);
    ASSERT_FALSE(m.failed) << m->errorText();
    EXPECT_EQ(m->getError(), (u32)FAT_ERROR_FATS_DIFFER);
    EXPECT_NE(std::string(m->errorText()).find("read-only"), std::string::npos) << m->errorText();
    EXPECT_EQ(m->getReadOnlyReason(), (u32)FAT_ERROR_FATS_DIFFER);
    EXPECT_EQ(m->getCapabilities(), 0xBC1u);
    std::vector<Listed> got;
    ASSERT_TRUE(listDir(m.driver, "/", &got)) << m->errorText();
    std::set<std::string> names;
    for (const Listed& l : got) names.insert(l.name);
    EXPECT_EQ(names, expected);
    std::vector<unsigned char> data;
    ASSERT_TRUE(readWhole(m.driver, "/KEEP.TXT", &data)) << m->errorText();
    EXPECT_TRUE(data == pattern(3000, 1));
    EXPECT_FALSE(m->makeDirectory("/D", nullptr));
  }
  // The checker makes the copies agree: writable again.
  qvtest::run("fsck.fat -a -w " + qvtest::quote(img));
  Mounted m(img, 32);
  ASSERT_FALSE(m.failed) << m->errorText();
  EXPECT_EQ(m->getReadOnlyReason(), 0u);
  EXPECT_EQ(m->getCapabilities(), 0xBFFu);
}

// FAT copies that differ in the first window make the driver read-only: every change it
// refuses says why, and nothing reaches the image.
TEST_F(FatFaults, RefusedChangesOfCopiesThatDifferSayWhy) {
  std::string img = dir.file("differ.img");
  ASSERT_TRUE(makeFat(img, 40960, "-F 32 -s 1"));
  ASSERT_TRUE(putFile(img, "/KEEP.TXT", pattern(3000, 1), dir.path()));
  ASSERT_EQ(mtools("mmd", img, "::/DIR").status, 0);
  Geometry g = geometryOf(img);
  unsigned char sector[512];
  ASSERT_TRUE(readAt(img, 512 * g.fat0, sector, 512));
  sector[400] ^= 0x5A;  // an entry of a free cluster, in the first copy only
  ASSERT_TRUE(writeAt(img, 512 * g.fat0, sector, 512));
  std::vector<unsigned char> before;
  ASSERT_TRUE(qvtest::readFile(img, &before));

  Mounted m(img, 32);
  ASSERT_FALSE(m.failed) << m->errorText();
  for (const qvtest::WriteEntryPoint& e : qvtest::writeEntryPoints("/KEEP.TXT", "/DIR")) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.attempt(m.driver));
    EXPECT_EQ(m->getError(), (u32)FAT_ERROR_FATS_DIFFER);
    EXPECT_EQ(std::string(m->errorText()).rfind("not equal FATs: read-only", 0), 0u) << m->errorText();
  }
  m.unmount();
  std::vector<unsigned char> after;
  ASSERT_TRUE(qvtest::readFile(img, &after));
  EXPECT_TRUE(after == before) << "a refused change wrote to the image";
}

TEST_F(FatFaults, BrokenChainsGiveTheirErrors) {
  std::string src = dir.file("src.img"), img = dir.file("b.img");
  ASSERT_TRUE(makeFat(src, 16384, "-F 16 -s 8"));  // 4096-byte clusters
  ASSERT_TRUE(putFile(src, "/FILE.BIN", pattern(4097, 1), dir.path()));  // clusters 2 and 3
  ASSERT_EQ(mtools("mshowfat", src, "::/FILE.BIN").output.find("<2-3>") != std::string::npos, true);
  Geometry g = geometryOf(src);
  struct Case {
    const char* what;
    uint32_t cluster;
    uint16_t value;
    u32 error;
  } cases[] = {
      {"intact", 3, 0xFFFF, 0},
      {"one cluster for 4097 bytes", 2, 0xFFFF, FAT_ERROR_CHAIN},
      // A chain longer than the size needs reads the size's worth (as mtools does).
      {"three clusters for 4097 bytes", 3, 4, 0},
      {"a loop", 3, 2, FAT_ERROR_LOOP},
      {"a bad cluster", 3, 0xFFF7, FAT_ERROR_BAD_CLUSTER},
      {"outside the data area", 3, 0xFFF0, FAT_ERROR_CLUSTER},
      {"cut by a free entry", 2, 0, FAT_ERROR_CHAIN},
  };
  for (const Case& c : cases) {
    qvtest::run("cp " + src + " " + img);
    setEntry16(img, g, 4, 0xFFFF);
    setEntry16(img, g, c.cluster, c.value);
    Mounted m(img, 16);
    ASSERT_FALSE(m.failed);
    std::vector<unsigned char> got;
    bool ok = readWhole(m.driver, "/FILE.BIN", &got);
    EXPECT_EQ(ok, c.error == 0) << c.what;
    if (c.error) {
      EXPECT_EQ(m->getError(), c.error) << c.what << ": " << m->errorText();
    } else {
      EXPECT_TRUE(got == pattern(4097, 1)) << c.what;
    }
  }
  // Changing the file with the chain too long is still refused: its flush would link the
  // chain anew.
  qvtest::run("cp " + src + " " + img);
  setEntry16(img, g, 3, 4);
  setEntry16(img, g, 4, 0xFFFF);
  {
    Mounted m(img, 16);
    for (u32 mode : {(u32)OPEN_MODE_MODIFY, (u32)OPEN_MODE_APPEND}) {
      EXPECT_EQ(m->openFile("/FILE.BIN", mode, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr), nullptr);
      EXPECT_EQ(m->getError(), (u32)FAT_ERROR_CHAIN) << "mode " << mode;
    }
  }
  // A file of size 0 whose first cluster is set opens empty, without following the chain.
  qvtest::run("cp " + src + " " + img);
  unsigned char slot[32];
  ASSERT_TRUE(readAt(img, 512 * g.root, slot, 32));
  put32(slot + 28, 0);
  ASSERT_TRUE(writeAt(img, 512 * g.root, slot, 32));
  setEntry16(img, g, 3, 2);  // even a looping chain is not looked at
  Mounted m(img, 16);
  std::vector<unsigned char> got;
  EXPECT_TRUE(readWhole(m.driver, "/FILE.BIN", &got)) << m->errorText();
  EXPECT_TRUE(got.empty());
}

TEST_F(FatFaults, FailingFatWritesMakeTheDriverInconsistent) {
  std::string img = dir.file("w.img");
  ASSERT_TRUE(makeFat(img, 16384, "-F 16 -s 4"));
  Geometry g = geometryOf(img);
  Mounted m;
  m.support.reset(qvtest::FakeSupport::onFile(img));
  ASSERT_TRUE(m.support.open());
  ASSERT_TRUE(m.mountOn(16));
  IO_File* a = m->openFile("/A.BIN", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  std::vector<unsigned char> data = pattern(5000, 1);
  ASSERT_EQ(a->write(data.data(), data.size()), data.size());
  for (uint64_t s = 0; s < g.spf; s++) {
    m.fake()->failWrite(g.fat0 + s);
    m.fake()->failWrite(g.fat0 + g.spf + s);
  }
  EXPECT_FALSE(m->closeFile(a)) << "the chain cannot be linked";
  m->flush();
  EXPECT_EQ(m->getCapabilities(), 0xBC3u) << "reading only from now on";
  IO_File* f = m->openFile("/B.BIN", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  EXPECT_EQ(f, nullptr);
  m.fake()->clearFailures();
  unsigned char e1[2];
  ASSERT_TRUE(readAt(img, 512 * g.fat0 + 2, e1, 2));
  EXPECT_EQ(e1[1] & 0x80, 0) << "an inconsistent volume keeps its dirty mark";
}

TEST_F(FatFaults, LongNameSlotsThatCannotBeWrittenCreateNothing) {
  std::string img = dir.file("l.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  // 15 entries fill root slots 1-15; X1 and X2 take 16 and 17, LAST 18. Removing X1 and X2
  // leaves two free slots that straddle the first two root sectors.
  for (int i = 0; i < 15; i++) ASSERT_TRUE(putFile(img, "/F" + std::to_string(i) + ".BIN", pattern(1, i), dir.path()));
  ASSERT_TRUE(putFile(img, "/X1.BIN", pattern(1, 1), dir.path()));
  ASSERT_TRUE(putFile(img, "/X2.BIN", pattern(1, 1), dir.path()));
  ASSERT_TRUE(putFile(img, "/LAST.BIN", pattern(1, 1), dir.path()));
  ASSERT_EQ(mtools("mdel", img, "::/X1.BIN ::/X2.BIN").status, 0);
  Geometry g = geometryOf(img);
  {
    Mounted m;
    m.support.reset(qvtest::FakeSupport::onFile(img));
    m.fake()->failWrite(g.root);  // the long-name slot's sector
    ASSERT_TRUE(m.support.open());
    ASSERT_TRUE(m.mountOn(12));
    IO_File* f = m->openFile("/long name", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr) << "the alias alone is not left behind";
    if (f) m->closeFile(f);
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE);
    std::vector<Listed> got;
    ASSERT_TRUE(listDir(m.driver, "/", &got));
    EXPECT_EQ(got.size(), 16u);
    m.fake()->clearFailures();
    // The failed change is what every later flush answers.
    EXPECT_FALSE(m->flush());
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE);
  }
  unsigned char slot[32];
  ASSERT_TRUE(readAt(img, 512 * (g.root + 1), slot, 32));
  EXPECT_EQ(slot[0], 0xE5) << "the alias slot is free again";
  qvtest::Verdict v = qvtest::checkFat(img);
  EXPECT_TRUE(v.ok) << v.result.output;
}

TEST_F(FatFaults, Fat32BackupBootSectorThatCannotBeWrittenIsAFailure) {
  std::string img = dir.file("bb.img");
  ASSERT_TRUE(makeFat(img, 40960, "-F 32 -s 1"));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  uint32_t backup = le16(bs + 50);
  ASSERT_NE(backup, 0u);
  Mounted m;
  m.support.reset(qvtest::FakeSupport::onFile(img));
  m.fake()->failWrite(backup);
  ASSERT_TRUE(m.support.open());
  ASSERT_TRUE(m.mountOn(32));
  void* boot = m->readBootSector();
  ASSERT_NE(boot, nullptr);
  ((unsigned char*)boot)[3] = 'Q';
  EXPECT_FALSE(m->writeBootSector(boot, true));
  EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE);
  m.fake()->clearFailures();
  EXPECT_TRUE(m->writeBootSector(boot, true));
  free(boot);
  unsigned char copy[512];
  ASSERT_TRUE(readAt(img, 512ull * backup, copy, 512));
  EXPECT_EQ(copy[3], 'Q');
}

TEST_F(FatFaults, FatSectorsWrittenByAnotherWriterAreReadAgain) {
  std::string img = dir.file("x.img");
  ASSERT_TRUE(makeFat(img, 16384, "-F 16 -s 4"));
  ASSERT_TRUE(putFile(img, "/FILE.BIN", pattern(100, 1), dir.path()));
  Geometry g = geometryOf(img);
  Mounted m(img, 16);
  ASSERT_FALSE(m.failed);
  EXPECT_EQ(m->fatEntry(2), 0xFFFFu);
  EXPECT_EQ(m->fatEntry(50), 0u);
  // A hex editor marks cluster 50 bad in both FATs, through the same support.
  std::vector<u8> sector(512);
  ASSERT_TRUE(m.support->readSectors(g.fat0, 1, sector.data(), nullptr));
  put16(sector.data() + 100, 0xFFF7);
  ASSERT_TRUE(m.support->writeSectors(g.fat0, 1, sector.data(), nullptr));
  ASSERT_TRUE(m.support->writeSectors(g.fat0 + g.spf, 1, sector.data(), nullptr));
  EXPECT_EQ(m->fatEntry(50), 0xFFF7u) << "the window was dropped and read again";
  EXPECT_EQ(m->getCapabilities(), 0xBFFu) << "nothing of the driver's was pending";
  // With clusters handed out but not yet linked, a foreign change stops the writing.
  IO_File* f = m->openFile("/NEW.BIN", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->write("data", 4), 4u);
  ASSERT_TRUE(m.support->writeSectors(g.fat0, 1, sector.data(), nullptr));
  EXPECT_EQ(m->getCapabilities(), 0xBC3u);
  m->closeFile(f);
}

}  // namespace
