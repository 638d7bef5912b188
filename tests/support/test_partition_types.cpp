// CHS words, MBR type names and type families.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/partition_types.h"
#include "tests/common/tools.h"

namespace {

// Checks the helpers for MBR partition entries: the packed CHS word, the names and families of
// type bytes, and the test for growth over a size limit. The CHS tests first show that packing and
// unpacking undo each other, then compare unpacking with bytes written by sfdisk, so a mistake
// made alike in both directions would still show. The other tests walk tables of expected answers.
// This helper owns the heap text it gets, so it copies the text before freeing it.
std::string typeName(u8 type) {
  char* text = partitionTypeName(type);
  std::string s = text;
  free(text);
  return s;
}

TEST(ChsWord, PackAndUnpackRoundTripOverTheWholeRange) {
  for (u16 cylinder = 0; cylinder < 1024; cylinder++) {
    for (u16 sector = 0; sector < 64; sector++) {
      u16 word = packChs(sector, cylinder);
      // A correct unpack yields at most 63 and 1023, so an output that was never written fails the
      // comparison.
      u16 s = 0xFFFF, c = 0xFFFF;
      unpackChs(word, &s, &c);
      ASSERT_EQ(s, sector) << "cylinder " << cylinder;
      ASSERT_EQ(c, cylinder) << "sector " << sector;
    }
  }
  EXPECT_EQ(packChs(63, 1023), 0xFFFF);
  u16 s, c;
  unpackChs(0xFFFF, &s, &c);
  EXPECT_EQ(s, 63);
  EXPECT_EQ(c, 1023);
  // Cylinder bits 8-9 go to bits 6-7 of the low byte.
  EXPECT_EQ(packChs(1, 0x300), 0xC1);
}

// sfdisk writes the CHS triples of a 255-head, 63-sector geometry (1023/254/63 past the
// CHS limit); unpacking what it wrote gives those numbers back.
TEST(ChsWord, AgreesWithTheBytesSfdiskWrites) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TempDir dir;
  std::string img = dir.file("chs.img");
  // CHS can address 1024 * 255 * 63 = 16450560 sectors, about 7.8 GiB. The third partition starts
  // at 16500000, beyond that, so the image must be larger.
  ASSERT_TRUE(qvtest::makeZeroFile(img, 9ull * 1024 * 1024 * 1024));
  auto r = qvtest::run("printf 'label: dos\\nstart=2048,size=10000\\nstart=1000000,size=300000\\n"
                       "start=16500000,size=100000\\n' | sfdisk -q " + qvtest::quote(img));
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> bytes(512);
  FILE* f = fopen(img.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fread(bytes.data(), 1, 512, f), 512u);
  fclose(f);
  struct Expect { unsigned long long start, count; } parts[] = {
      {2048, 10000}, {1000000, 300000}, {16500000, 100000}};
  // LBA 2048 gives 0/32/33: 2048 / 63 = 32 full tracks with 32 sectors over, and sectors count
  // from 1.
  auto chs = [](unsigned long long lba, unsigned* c, unsigned* h, unsigned* s) {
    *c = lba / (255 * 63);
    *h = (lba / 63) % 255;
    *s = lba % 63 + 1;
    // LBA 16500000 falls in cylinder 1027, which ten bits cannot hold. The whole triple is then
    // replaced, not the cylinder alone.
    if (*c > 1023) { *c = 1023; *h = 254; *s = 63; }
  };
  for (int i = 0; i < 3; i++) {
    const unsigned char* e = bytes.data() + 446 + 16 * i;
    u16 s, c;
    unsigned ec, eh, es;
    // The word is stored low byte first, so it is assembled by hand and does not depend on the
    // host's byte order.
    unpackChs((u16)(e[2] | (e[3] << 8)), &s, &c);
    chs(parts[i].start, &ec, &eh, &es);
    EXPECT_EQ(e[1], eh) << "start head of entry " << i + 1;
    EXPECT_EQ(s, es) << "start sector of entry " << i + 1;
    EXPECT_EQ(c, ec) << "start cylinder of entry " << i + 1;
    unpackChs((u16)(e[6] | (e[7] << 8)), &s, &c);
    // The end address is inclusive: the first entry ends at 2048 + 10000 - 1 = 12047, which is
    // 0/191/15.
    chs(parts[i].start + parts[i].count - 1, &ec, &eh, &es);
    EXPECT_EQ(e[5], eh) << "end head of entry " << i + 1;
    EXPECT_EQ(s, es) << "end sector of entry " << i + 1;
    EXPECT_EQ(c, ec) << "end cylinder of entry " << i + 1;
  }
}

// Named types may carry their number in hex, but unknown ones show it in decimal, padded to three
// places: 0x2A becomes "( 42)".
TEST(PartitionTypeName, NamesUnknownAndNumberedTypes) {
  struct Case { u8 type; const char* name; } cases[] = {
      {0x00, "empty"},
      {0x01, "DOS FAT-12"},
      {0x02, "XENIX (2)"},
      {0x05, "DOS extended part."},
      {0x0B, "Win95 FAT-32 (b)"},
      {0x0C, "Win95 FAT-32 (c)"},
      {0x1C, "W95 FAT32 hidden(1c)"},
      {0x2A, "Unknown ( 42)"},
      {0x4E, "QNX 4.x (4e)"},
      {0x51, "Novell (51)"},
      {0x66, "Unknown (102)"},
      {0x69, "Novell (69)"},
      {0x83, "Linux ext2fs"},
      {0x85, "Linux extended part."},
      {0xEE, "GUID part. table"},
      {0xFF, "Xenix,BBT"},
      {0xF0, "Unknown (240)"},
  };
  for (const Case& c : cases) EXPECT_EQ(typeName(c.type), c.name) << "type " << (int)c.type;
  // Twenty characters is the width limit for every type byte; "W95 FAT32 hidden(1c)" uses all of
  // it.
  for (int t = 0; t < 256; t++) EXPECT_LE(typeName((u8)t).size(), 20u) << "type " << t;
}

// The narrower families lie inside the wider ones: 0x1B is FAT but not visible FAT, and 0x85 is
// extended but not DOS extended.
TEST(PartitionTypeFamilies, AgreeWithTheirTypeLists) {
  struct Case { u8 type; bool fat, visibleFat, ntfs, linux_, extended, dosExtended; } cases[] = {
      {0x01, 1, 1, 0, 0, 0, 0}, {0x0C, 1, 1, 0, 0, 0, 0}, {0x1B, 1, 0, 0, 0, 0, 0},
      {0xC6, 1, 1, 0, 0, 0, 0}, {0x07, 0, 0, 1, 0, 0, 0}, {0x27, 0, 0, 1, 0, 0, 0},
      {0x83, 0, 0, 0, 1, 0, 0}, {0x05, 0, 0, 0, 0, 1, 1}, {0x0F, 0, 0, 0, 0, 1, 1},
      {0x85, 0, 0, 0, 0, 1, 0}, {0xEE, 0, 0, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << (int)c.type);
    EXPECT_EQ(isFatPartitionType(c.type), c.fat);
    EXPECT_EQ(isVisibleFatPartitionType(c.type), c.visibleFat);
    EXPECT_EQ(isNtfsPartitionType(c.type), c.ntfs);
    EXPECT_EQ(isLinuxPartitionType(c.type), c.linux_);
    EXPECT_EQ(isExtendedPartitionType(c.type), c.extended);
    EXPECT_EQ(isDosExtendedPartitionType(c.type), c.dosExtended);
  }
}

// A limit counts as crossed when the old size is below it and the new size reaches it: 0xFBFFFF to
// 0xFC0000 crosses, 0xFC0000 to 0xFC0001 does not. Shrinking or keeping the size never crosses in
// these rows.
TEST(SizeLimit, CrossingIsGrowingOverALimit) {
  struct Case { u64 from, to; bool crosses; } cases[] = {
      {0xFBFFFF, 0xFC0000, true},        {0xFC0000, 0xFC0001, false},
      {0x3F00000, 0x10000000, true},     {0x10000001, 0x20000000, false},
      {100, 0xFFFFFFFFFull, true},       {0x10000000, 0xFC0000, false},
      {0x3EFFFFF, 0x3F00000, true},      {5, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(crossesSizeLimit(c.from, c.to), c.crosses) << std::hex << c.from << " -> " << c.to;
}

}  // namespace
