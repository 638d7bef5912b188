// Mounting: which driver accepts which volume, the boot-sector and geometry checks, a
// volume found dirty, and the probe order of DriverManager.
#include <gtest/gtest.h>

#include <regex>

#include "fat_fixtures.h"
#include "fat_mount.h"
#include "support/driver_manager.h"

using namespace fatfix;

namespace {

// GoogleTest builds a new fixture object for each test, so dir belongs to one test and names such
// as p.img cannot clash between tests. A skip raised in SetUp keeps the test body from running.
class FatMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::haveTool("mkfs.fat")) GTEST_SKIP() << "dosfstools needed";
  }
  qvtest::TempDir dir;
};

// type is the FAT width in bits, options goes to mkfs.fat as it stands, and kib is the image size
// in KiB, so 1440 means 2880 sectors of 512 bytes.
struct Image {
  int type;
  const char* options;
  unsigned kib;
};
// The FAT32 image needs one sector per cluster: 40960 KiB is 81920 sectors, which leaves more than
// 65525 clusters, while two sectors per cluster would leave fewer than 40960.
const Image kImages[] = {
    {12, "-F 12", 1440}, {16, "-F 16", 16384}, {32, "-F 32 -s 1", 40960}};

TEST_F(FatMount, EachVolumeMountsWithItsOwnDriverOnly) {
  for (const Image& im : kImages) {
    std::string img = dir.file("m.img");
    ASSERT_TRUE(makeFat(img, im.kib, im.options));
    for (int type : {12, 16, 32}) {
      Mounted m(img, type);
      EXPECT_EQ(!m.failed, type == im.type) << im.options << " mounted as FAT" << type;
      if (type != im.type) {
        // A refused mount still leaves the driver object in place, and the error code and text are
        // read from it.
        ASSERT_NE(m.driver, nullptr);
        EXPECT_EQ(m->getError(), (u32)FAT_ERROR_BOOT_SECTOR);
        // The refusal names its reason.
        std::string why = m->errorText();
        // Position 0 demands that the text starts with this prefix; finding it further on would
        // fail.
        EXPECT_EQ(why.find("invalid boot sector: "), 0u) << why;
        // True only for the FAT12 and FAT16 pair, such as type 12 on a FAT16 image. The two share
        // one boot-sector layout, so the cluster count alone tells them apart. Between FAT32 and
        // the others an earlier check may refuse first, so no particular reason is demanded.
        if ((type == 32) == (im.type == 32)) {
          EXPECT_NE(why.find("cluster count"), std::string::npos) << im.options << ": " << why;
        }
      } else {
        EXPECT_EQ(m->getType(nullptr), (u32)(type == 12 ? FS_TYPE_FAT12 : type == 16 ? FS_TYPE_FAT16 : FS_TYPE_FAT32));
        EXPECT_EQ(m->getCapabilities(), 0xBFFu);
      }
    }
  }
}

TEST_F(FatMount, MediaByteOfTheBootSectorReachesTheSupport) {
  // The expected bytes all differ from 0xF8, the value the support starts with. A mount that
  // forgot to pass the byte on would therefore be noticed.
  const struct {
    Image image;
    u8 expected;
  } cases[] = {
      {{12, "-F 12 -M 0xF0", 1440}, 0xF0},
      {{16, "-F 16 -M 0xF9", 16384}, 0xF9},
      {{32, "-F 32 -s 1 -M 0xFA", 40960}, 0xFA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.options);
    std::string img = dir.file("md.img");
    ASSERT_TRUE(makeFat(img, c.image.kib, c.image.options));
    for (int type : {12, 16, 32}) {
      Mounted m(img, type);
      // The fake support starts with the disk value; only the mount that succeeds sets it.
      EXPECT_EQ(m.support->getMediaDescriptor(), type == c.image.type ? c.expected : 0xF8)
          << "mounted as FAT" << type;
    }
  }
}

// The total sector count, in whichever field the volume uses.
uint32_t totalOf(const unsigned char* b) { return le16(b + 19) ? le16(b + 19) : le32(b + 32); }
// Keeps the 16-bit field at offset 19 while it is in use and v fits. Otherwise that field is
// zeroed, which makes totalOf turn to the 32-bit field at offset 32. With v = 70000, offset 19
// becomes 0 and offset 32 holds 70000.
void setTotal(unsigned char* b, uint32_t v) {
  if (le16(b + 19) && v < 65536)
    put16(b + 19, (uint16_t)v);
  else {
    put16(b + 19, 0);
    put32(b + 32, v);
  }
}
// Adds the reserved sectors, the FAT copies and the root directory, in sectors of 512 bytes. The
// multiplication by 32 must come before the division: 512 root entries give 512 * 32 / 512 = 32
// sectors, whereas 32 / 512 taken first would be 0.
uint32_t firstDataOf16(const unsigned char* b) {
  return le16(b + 14) + b[16] * le16(b + 22) + le16(b + 17) * 32 / 512;
}

// Mounts a copy of the image with one boot-sector change.
bool mountPatched(const std::string& src, const std::string& img, int type,
                  void (*patch)(unsigned char*), u32* error, std::string* why = nullptr) {
  // Copying afresh on each call keeps patches from piling up, and src stays unpatched for the next
  // case.
  qvtest::run("cp " + qvtest::quote(src) + " " + qvtest::quote(img));
  unsigned char bs[512];
  readAt(img, 0, bs, 512);
  // patch is a plain function pointer, so the lambdas passed in cannot capture; they work out what
  // they need from the boot sector itself.
  patch(bs);
  writeAt(img, 0, bs, 512);
  Mounted m(img, type);
  *error = m.driver ? m->getError() : 0;
  // A null errorText becomes an empty string, because building a std::string from a null pointer
  // is undefined.
  if (why) *why = m.driver && m->errorText() ? m->errorText() : "";
  return !m.failed;
}

TEST_F(FatMount, BootSectorChecksOfFat16) {
  std::string src = dir.file("src.img"), img = dir.file("p.img");
  ASSERT_TRUE(makeFat(src, 16384, "-F 16"));
  // Each refusal has its own reason, after "invalid boot sector: ".
  const struct {
    const char* what;
    void (*patch)(unsigned char*);
    const char* refusal;  // part of the reason, null when the volume mounts
  } cases[] = {
      {"unchanged", [](unsigned char*) {}, nullptr},
      {"media 0xF0", [](unsigned char* b) { b[21] = 0xF0; }, nullptr},
      {"media 0xF7", [](unsigned char* b) { b[21] = 0xF7; }, "media byte"},
      {"media 0xE0", [](unsigned char* b) { b[21] = 0xE0; }, "media byte"},
      {"no signature", [](unsigned char* b) { put16(b + 510, 0); }, "0xAA55"},
      {"extended signature 0x28", [](unsigned char* b) { b[38] = 0x28; }, "extended boot signature"},
      {"1024-byte sectors on a 512-byte support", [](unsigned char* b) { put16(b + 11, 1024); },
       "bytes per sector"},
      {"3 sectors per cluster", [](unsigned char* b) { b[13] = 3; }, "sectors per cluster"},
      {"no reserved sector", [](unsigned char* b) { put16(b + 14, 0); }, "reserved sector"},
      {"no FAT", [](unsigned char* b) { b[16] = 0; }, "no FAT"},
      {"two totals that differ", [](unsigned char* b) { put32(b + 32, le16(b + 19) + 1u); }, "totals"},
      {"FAT too small for the clusters", [](unsigned char* b) { put16(b + 22, 8); }, "too small"},
      {"data area past the end", [](unsigned char* b) { put16(b + 14, 0xFFFF); }, "data area"},
      // Cluster counts of the other types.
      {"4084 clusters", [](unsigned char* b) { setTotal(b, firstDataOf16(b) + 4084u * b[13]); },
       "cluster count"},
      {"4085 clusters", [](unsigned char* b) { setTotal(b, firstDataOf16(b) + 4085u * b[13]); }, nullptr},
  };
  // The last two cases stand on either side of the FAT16 minimum. setTotal makes the data area
  // exactly 4084 or 4085 clusters long, with no partial cluster left over, so one cluster decides
  // between refusal and mounting.
  for (const auto& c : cases) {
    u32 error = 0;
    std::string why;
    EXPECT_EQ(mountPatched(src, img, 16, c.patch, &error, &why), c.refusal == nullptr) << c.what;
    if (c.refusal) {
      EXPECT_EQ(error, (u32)FAT_ERROR_BOOT_SECTOR) << c.what;
      EXPECT_EQ(why.find("invalid boot sector: "), 0u) << c.what << ": " << why;
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
  }
  // Two equal totals are accepted, two different ones refused (a volume below 65536 sectors).
  std::string small = dir.file("small.img");
  // 8192 KiB is 16384 sectors, which fits the 16-bit total, and one sector per cluster keeps the
  // count well above 4085.
  ASSERT_TRUE(makeFat(small, 8192, "-F 16 -s 1"));
  u32 error = 0;
  EXPECT_TRUE(mountPatched(small, img, 16, [](unsigned char* b) { put32(b + 32, le16(b + 19)); }, &error));
  // The 32-bit total is one too small here; the table above has it one too large.
  EXPECT_FALSE(mountPatched(small, img, 16, [](unsigned char* b) { put32(b + 32, le16(b + 19) - 1u); }, &error));
}

// A volume cut short (an image copied in part) is read as far as its support goes, never
// written, and says why.
TEST_F(FatMount, VolumeLargerThanItsSupportMountsReadOnly) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  for (const Image& im : kImages) {
    SCOPED_TRACE(im.options);
    std::string img = dir.file("cut.img");
    ASSERT_TRUE(makeFat(img, im.kib, im.options));
    ASSERT_TRUE(putFile(img, "/FIRST.BIN", pattern(3000, 1), dir.path()));
    ASSERT_TRUE(putFile(img, "/LAST.BIN", pattern(200000, 2), dir.path()));
    // LAST.BIN fills the end of the data written; the volume loses its last 64 KiB.
    u64 cut = im.kib * 1024ull - 65536;
    // The boot sector keeps the old size. For the 1440 KiB image the file shrinks to 1409024
    // bytes, 2752 sectors, while the volume still claims 2880.
    qvtest::run("truncate -s " + std::to_string(cut) + " " + qvtest::quote(img));
    // The probe (which decides how an image file is opened) still knows the volume.
    unsigned char bs[512];
    ASSERT_TRUE(readAt(img, 0, bs, 512));
    bool known = im.type == 12   ? fat12Probe(bs, 512, cut, 0, 0, 0, 0, 0, 0, 0)
                 : im.type == 16 ? fat16Probe(bs, 512, cut, 0, 0, 0, 0, 0, 0, 0)
                                 : fat32Probe(bs, 512, cut, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(known);
    Mounted m(img, im.type);
    ASSERT_FALSE(m.failed) << m->errorText();
    // An error code is set although the mount succeeded, so m.failed, not getError, tells whether
    // the volume is usable.
    EXPECT_EQ(m->getError(), (u32)FAT_ERROR_BEYOND_SUPPORT);
    EXPECT_NE(std::string(m->errorText()).find("larger than its support"), std::string::npos);
    // This is 0xBFF without the bits 0x3E.
    EXPECT_EQ(m->getCapabilities(), 0xBC1u) << "reading only";
    std::vector<unsigned char> got;
    ASSERT_TRUE(readWhole(m.driver, "/FIRST.BIN", &got)) << m->errorText();
    EXPECT_TRUE(got == pattern(3000, 1));
    std::vector<unsigned char> cluster(m->getClusterBytes());
    // Clusters are numbered from 2, so the last one is count + 1: a volume of 100 clusters has 2
    // to 101. It lies in the 64 KiB cut off, so its number is valid but its data cannot be read.
    EXPECT_FALSE(m->readBlocks(m->getClusterCount() + 1, 1, cluster.data())) << "past the support";
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_READ);
    IO_File* f = m->openFile("/NEW.BIN", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(m->makeDirectory("/D", nullptr));
    m->flush();
  }
}

TEST_F(FatMount, BootSectorChecksOfFat32) {
  std::string src = dir.file("src.img"), img = dir.file("p.img");
  ASSERT_TRUE(makeFat(src, 40960, "-F 32 -s 1"));
  const BootPatch cases[] = {
      {"unchanged", [](unsigned char*) {}, true},
      {"version 1", [](unsigned char* b) { put16(b + 42, 1); }, false},
      {"root cluster past the end", [](unsigned char* b) {
         // FAT32 has no fixed root area, so the data starts right after the FATs, whose size is
         // the 32-bit field at offset 36. Count + 2 is the first cluster number past the end: with
         // 100 clusters, 102.
         uint32_t first = le16(b + 14) + b[16] * le32(b + 36);
         put32(b + 44, (totalOf(b) - first) / b[13] + 2);
       }, false},
      {"mirroring off, FAT 1 active", [](unsigned char* b) { put16(b + 40, 0x81); }, true},
      {"mirroring off, FAT 2 active of 2", [](unsigned char* b) { put16(b + 40, 0x82); }, false},
      {"16-bit FAT size set", [](unsigned char* b) { put16(b + 22, 1); }, false},
  };
  // In the mirroring cases bit 0x80 at offset 40 turns mirroring off and the low bits number the
  // active FAT from 0. So 0x81 picks the second of two copies, and 0x82 a third that does not
  // exist.
  for (const BootPatch& c : cases) {
    u32 error = 0;
    EXPECT_EQ(mountPatched(src, img, 32, c.patch, &error), c.accepted) << c.what;
  }
  // The probe does not bound the root cluster; the mount does.
  unsigned char bs[512];
  // Read from src, since img still holds the last patch. The root cluster is then changed in
  // memory only.
  ASSERT_TRUE(readAt(src, 0, bs, 512));
  uint32_t first = le16(bs + 14) + bs[16] * le32(bs + 36);
  put32(bs + 44, (totalOf(bs) - first) / bs[13] + 2);
  EXPECT_TRUE(fat32Probe(bs, 512, 40960ull * 1024, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(FatMount, SectorSizeAndGeometryOfTheSupport) {
  std::string img = dir.file("g.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  {
    Mounted m(img, 12, 256);
    EXPECT_TRUE(m.failed);
    ASSERT_NE(m.driver, nullptr);
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_SECTOR_SIZE);
    EXPECT_TRUE(m.fake()->calls().empty() || m.fake()->calls().size() <= 1u) << "no boot sector read";
  }
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  u64 spt = le16(bs + 24), heads = le16(bs + 26);
  // Access type 1 makes a mismatch in either sectors per track or heads fatal. With types 0 and 2
  // the same mismatch is accepted.
  struct Case {
    u64 spt, heads;
    u32 accessType;
    bool accepted;
  } cases[] = {
      {spt, heads, 1, true}, {spt + 1, heads, 1, false}, {spt, heads + 1, 1, false},
      {spt + 1, heads + 1, 0, true}, {spt + 1, heads + 1, 2, true},
  };
  for (const Case& c : cases) {
    // Built without an image, so that the geometry is in place before mountOn lets the driver
    // compare it with the boot sector.
    Mounted m;
    m.support.reset(qvtest::FakeSupport::onFile(img, 512));
    m.fake()->setGeometry(c.spt, c.heads, c.accessType);
    ASSERT_TRUE(m.support.open());
    EXPECT_EQ(m.mountOn(12), c.accepted) << "access type " << c.accessType << " spt " << c.spt;
  }
}

TEST_F(FatMount, VolumeFoundDirtyServesReadingOnly) {
  std::string img = dir.file("dirty.img");
  ASSERT_TRUE(makeFat(img, 16384, "-F 16"));
  ASSERT_TRUE(putFile(img, "/KEEP.TXT", pattern(10, 1), dir.path()));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  uint64_t fat0 = 512ull * le16(bs + 14), fatBytes = 512ull * le16(bs + 22);
  for (int copy = 0; copy < 2; copy++) {
    // FAT16 entries take two bytes, so entry 1 starts at byte 2 of each FAT. The bytes FF 7F read
    // as 0x7FFF: bit 15, which marks a clean shutdown, is cleared. Both copies get it so that they
    // agree.
    unsigned char e1[2] = {0xFF, 0x7F};
    ASSERT_TRUE(writeAt(img, fat0 + copy * fatBytes + 2, e1, 2));
  }
  {
    Mounted m(img, 16);
    ASSERT_FALSE(m.failed);
    // This is 0xBFF without the bits 0x3C.
    EXPECT_EQ(m->getCapabilities(), 0xBC3u);
    std::vector<unsigned char> got;
    EXPECT_TRUE(readWhole(m.driver, "/KEEP.TXT", &got)) << m->errorText();
    EXPECT_TRUE(got == pattern(10, 1));
    IO_File* f = m->openFile("/NEW.TXT", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_OPEN_MODE);
    m->flush();
  }
  // Read after the mount above has gone out of scope, so a mark reset by the flush or by the
  // unmounting would show here.
  unsigned char e1[2];
  ASSERT_TRUE(readAt(img, fat0 + 2, e1, 2));
  EXPECT_EQ(e1[1], 0x7F) << "the dirty mark stays on disk";
}

// mkfs.fat -F 32 makes FAT32 volumes of fewer than 65525 clusters: the boot sector's FAT32
// layout decides, one driver takes them, and they are read and written as FAT32.
TEST_F(FatMount, Fat32LayoutWithFewClustersIsFat32) {
  QV_SKIP_UNLESS_TOOL("fls");
  QV_SKIP_UNLESS_TOOL("icat");
  std::string img = dir.file("s32.img");
  ASSERT_TRUE(makeFat(img, 8192, "-F 32"));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  // Guards the premise: were mkfs.fat to make a larger count, the test would prove nothing about
  // small FAT32 volumes.
  ASSERT_LT(fatClusterCount(bs), 65525u);
  for (int type : {12, 16}) {
    Mounted other(img, type);
    EXPECT_TRUE(other.failed) << "FAT" << type;
  }
  {
    Mounted m(img, 32);
    ASSERT_FALSE(m.failed) << m->errorText();
    EXPECT_EQ(m->getCapabilities(), 0xBFFu);
    ASSERT_TRUE(writeWhole(m.driver, "/new file.bin", pattern(9000, 2))) << m->errorText();
    ASSERT_TRUE(m->flush()) << m->errorText();
  }
  {
    // A second mount reads the file back from the image, not from anything the first driver still
    // held in memory.
    Mounted m(img, 32);
    std::vector<unsigned char> got;
    ASSERT_TRUE(readWhole(m.driver, "/new file.bin", &got)) << m->errorText();
    EXPECT_TRUE(got == pattern(9000, 2));
  }
  qvtest::CommandResult r = qvtest::run("fsck.fat -n " + qvtest::quote(img));
  EXPECT_EQ(r.status, 0) << r.output;
  // The Sleuth Kit reads it as FAT32 too: the listing and the contents agree.
  r = qvtest::run("fls -f fat32 " + qvtest::quote(img));
  std::smatch mt;
  // Captures the number fls prints before the name, which icat takes to pick the file: from "r/r
  // 5: new file.bin" it gets 5.
  ASSERT_TRUE(std::regex_search(r.output, mt, std::regex("r/r ([0-9]+):\\s+new file\\.bin"))) << r.output;
  std::string host = dir.file("icat.bin");
  ASSERT_EQ(qvtest::run("icat -f fat32 " + qvtest::quote(img) + " " + mt[1].str() + " > " + host).status, 0);
  std::vector<unsigned char> got;
  ASSERT_TRUE(qvtest::readFile(host, &got));
  EXPECT_TRUE(got == pattern(9000, 2));
  // Through the manager, which tries FAT32, NTFS, ext2, FAT16 and FAT12 in turn.
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  qvtest::ScopedSupport s(qvtest::FakeSupport::onFile(img, 512));
  IO_Driver* d = DriverManager::getDriver(s.get(), false, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getType(nullptr), (u32)FS_TYPE_FAT32);
  // The driver works on the support owned by s, so it is released before s goes out of scope.
  d->release();
}

TEST_F(FatMount, DriverManagerFindsTheType) {
  // Registered here as well, so that this test also passes when run alone or in another order.
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  for (const Image& im : kImages) {
    std::string img = dir.file("dm.img");
    ASSERT_TRUE(makeFat(img, im.kib, im.options));
    qvtest::ScopedSupport s(qvtest::FakeSupport::onFile(img, 512));
    IO_Driver* d = DriverManager::getDriver(s.get(), false, nullptr);
    ASSERT_NE(d, nullptr) << im.options;
    // Written as plain numbers, which pins the values of the type constants themselves.
    EXPECT_EQ(d->getType(nullptr), (u32)(im.type == 12 ? 1 : im.type == 16 ? 2 : 3));
    d->release();
  }
}

}  // namespace
