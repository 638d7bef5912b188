// Boot-sector geometry, the recognition probes, FAT entry packing and long-name slots:
// the pieces of the FAT driver that work on bytes alone.
#include <gtest/gtest.h>

#include "fat_fixtures.h"
#include "fs/fat/fat_bootsector.h"
#include "fs/fat/fat_entries.h"
#include "fs/fat/fat_longname.h"

using namespace fatfix;

namespace {

// Each value is the width of a FAT entry in bits, so a failed comparison, which prints the number,
// shows the type directly.
enum Kind { NONE = 0, K12 = 12, K16 = 16, K32 = 32 };

// The struct wraps the array so that a boot sector can be returned by value. The table-driven
// tests build a new one per case, so one case's patch never reaches the next.
struct Boot {
  unsigned char b[512];
};

// A FAT12/16-style boot sector (or FAT32-style when fat32 is set) with the given geometry.
Boot makeBoot(bool fat32, uint16_t bps, uint8_t spc, uint16_t reserved, uint8_t fats,
              uint16_t rootEntries, uint32_t spf, uint32_t total) {
  Boot x;
  // Fields not set below must read as zero. The FAT32 layout depends on it: a non-zero version at
  // 42, root entry count at 17 or 16-bit FAT size at 22 makes the probe refuse the sector, as
  // Fat32FieldRules shows.
  memset(x.b, 0, sizeof x.b);
  unsigned char* b = x.b;
  b[0] = 0xEB;
  put16(b + 11, bps);
  b[13] = spc;
  put16(b + 14, reserved);
  b[16] = fats;
  put16(b + 17, rootEntries);
  // One of the two total fields is filled and the other stays 0, because two totals that differ
  // are refused. 5073 sectors go into the 16-bit field at 19; 66069 sectors, the volume with 65524
  // clusters, need the 32-bit field at 32.
  if (total < 65536 && !fat32)
    put16(b + 19, (uint16_t)total);
  else
    put32(b + 32, total);
  b[21] = 0xF8;
  put16(b + 24, 63);
  put16(b + 26, 255);
  put32(b + 28, 2048);
  // FAT32 puts its own fields from byte 36 on, which moves the drive number from 36 to 64 and the
  // extended signature from 38 to 66. Writing both layouts would overwrite the FAT size at 36.
  if (fat32) {
    put32(b + 36, spf);
    put32(b + 44, 2);
    put16(b + 48, 1);
    put16(b + 50, 6);
    b[64] = 0x80;
    b[66] = 0x29;
  } else {
    put16(b + 22, (uint16_t)spf);
    b[36] = 0x80;
    b[38] = 0x29;
  }
  put16(b + 510, 0xAA55);
  return x;
}

// A boot sector whose cluster count is exactly `clusters`.
Boot bootWithClusters(bool fat32, uint32_t clusters) {
  uint16_t reserved = fat32 ? 32 : 1;
  uint16_t root = fat32 ? 0 : 512;
  // The FAT needs clusters + 2 entries, since entries 0 and 1 belong to no cluster, rounded up to
  // whole sectors. 5000 clusters at 2 bytes give (10000 + 4 + 511) / 512 = 20 sectors.
  uint32_t spf = fat32 ? (clusters * 4 + 8 + 511) / 512 : (clusters * 2 + 4 + 511) / 512;
  uint32_t first = reserved + 2 * spf + (root * 32) / 512;
  // With one sector per cluster, the sectors after the first data sector are exactly the clusters.
  // For 5000 clusters on the FAT12/16 layout, first is 1 + 2 * 20 + 32 = 73 and the total is 5073.
  return makeBoot(fat32, 512, 1, reserved, 2, root, spf, first + clusters);
}

// Runs all three probes instead of stopping at the first that accepts, so an overlap between types
// fails the test. The trailing zeros are the output pointers, which the probes accept as null.
Kind probeKind(const Boot& x, uint64_t supportBytes) {
  int hits = 0;
  Kind k = NONE;
  // The comma operator keeps both the count and the assignment under the if; a semicolon in its
  // place would set k unconditionally.
  if (fat12Probe(x.b, 512, supportBytes, 0, 0, 0, 0, 0, 0, 0)) hits++, k = K12;
  if (fat16Probe(x.b, 512, supportBytes, 0, 0, 0, 0, 0, 0, 0)) hits++, k = K16;
  if (fat32Probe(x.b, 512, supportBytes, 0, 0, 0, 0, 0, 0, 0)) hits++, k = K32;
  EXPECT_LE(hits, 1) << "a boot sector was recognised as more than one FAT type";
  return k;
}

// The factor 512 holds because the sectors passed here are built with 512-byte sectors; a sector
// with another size at byte 11 would need that size instead.
uint64_t supportOf(const Boot& x) { return fatTotalSectors(x.b) * 512; }

TEST(FatProbe, ClusterCountBoundariesSelectExactlyOneType) {
  struct Case {
    bool fat32;
    uint32_t clusters;
    Kind expected;
  } cases[] = {
      {false, 1, K12},      {false, 4084, K12},  {false, 4085, K16},
      {false, 65524, K16},  {false, 65525, NONE},
      // A FAT32 layout is FAT32 whatever its cluster count.
      {true, 1000, K32},    {true, 65524, K32},
      {true, 65525, K32},   {true, 200000, K32},
  };
  for (const Case& c : cases) {
    Boot x = bootWithClusters(c.fat32, c.clusters);
    // Checks that the constructed sector has the intended count before judging its type. At a
    // boundary such as 4084 against 4085, a count off by one would test the wrong side.
    ASSERT_EQ(fatClusterCount(x.b), c.clusters);
    EXPECT_EQ(probeKind(x, supportOf(x)), c.expected)
        << (c.fat32 ? "FAT32 fields, " : "FAT12/16 fields, ") << c.clusters << " clusters";
  }
}

TEST(FatProbe, ImagesMadeByMkfsAreRecognisedAsTheirType) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  qvtest::TempDir dir;
  struct Case {
    const char* options;
    unsigned kib;
    Kind expected;
    uint8_t partitionType;
  } cases[] = {
      {"-F 12", 1440, K12, 0x01},
      {"-F 16", 16384, K16, 0x0E},
      {"-F 32 -s 1", 40960, K32, 0x0C},
      {"-F 16 -S 4096 -s 1", 32768, K16, 0x0E},
  };
  for (const Case& c : cases) {
    std::string img = dir.file("p.img");
    ASSERT_TRUE(makeFat(img, c.kib, c.options)) << c.options;
    Boot x;
    // Reading 512 bytes is enough even for the image with 4096-byte sectors, as the fields used
    // here all lie in that first part.
    ASSERT_TRUE(readAt(img, 0, x.b, 512));
    uint64_t bytes = (uint64_t)c.kib * 1024;
    EXPECT_EQ(probeKind(x, bytes), c.expected) << c.options;
    uint16_t sectorSize = 0;
    uint8_t type = 0, media = 0;
    // Starts at 1 so that a probe that leaves the output untouched cannot pass for one that
    // reported 0 hidden sectors.
    uint32_t hidden = 1;
    bool ok = false;
    // Calls the expected type's probe again, now with output pointers. ok starts false, so a kind
    // without a matching line here would stop at the assertion below.
    if (c.expected == K12) ok = fat12Probe(x.b, 512, bytes, &sectorSize, 0, 0, &media, 0, &hidden, &type);
    if (c.expected == K16) ok = fat16Probe(x.b, 512, bytes, &sectorSize, 0, 0, &media, 0, &hidden, &type);
    if (c.expected == K32) ok = fat32Probe(x.b, 512, bytes, &sectorSize, 0, 0, &media, 0, &hidden, &type);
    ASSERT_TRUE(ok);
    // The size must come from the parameter block and not from the buffer length: for the
    // 4096-byte case the buffer is still 512 bytes.
    EXPECT_EQ(sectorSize, le16(x.b + 11));
    EXPECT_EQ(type, c.partitionType);
    EXPECT_EQ(media, x.b[21]);
    EXPECT_EQ(hidden, le32(x.b + 28));
  }
}

TEST(FatProbe, DamagedParameterBlocksAreRefused) {
  const BootPatch cases[] = {
      {"unchanged", [](unsigned char*) {}, true},
      {"both totals equal", [](unsigned char* b) { put32(b + 32, le16(b + 19)); }, true},
      {"both totals differ", [](unsigned char* b) { put32(b + 32, le16(b + 19) + 1u); }, false},
      {"no total", [](unsigned char* b) { put16(b + 19, 0); }, false},
      {"sector size 256", [](unsigned char* b) { put16(b + 11, 256); }, false},
      {"sector size 0", [](unsigned char* b) { put16(b + 11, 0); }, false},
      {"3 sectors per cluster", [](unsigned char* b) { b[13] = 3; }, false},
      {"0 sectors per cluster", [](unsigned char* b) { b[13] = 0; }, false},
      {"no reserved sector", [](unsigned char* b) { put16(b + 14, 0); }, false},
      {"no FAT", [](unsigned char* b) { b[16] = 0; }, false},
      // The probes leave the 0xAA55 signature to the mount checks.
      {"no signature", [](unsigned char* b) { put16(b + 510, 0); }, true},
      {"extended signature 0x28", [](unsigned char* b) { b[38] = 0x28; }, false},
      {"no root entries", [](unsigned char* b) { put16(b + 17, 0); }, false},
      {"data area past the end", [](unsigned char* b) { put16(b + 14, 0xFFF0); }, false},
      {"FATs past the end", [](unsigned char* b) { b[16] = 255; put16(b + 22, 0xFFFF); }, false},
  };
  for (const BootPatch& c : cases) {
    // 5000 clusters lie between 4085 and 65524, so the unpatched sector is FAT16. Its total of
    // 5073 is in the 16-bit field, from which the patches for both totals take their value.
    Boot x = bootWithClusters(false, 5000);
    c.patch(x.b);
    // The support is given as 10000 sectors, well above the volume's 5073, so a refusal comes from
    // the patched field and not from a support that is too short.
    bool any = fat12Probe(x.b, 512, 5000 * 512 * 2, 0, 0, 0, 0, 0, 0, 0) ||
               fat16Probe(x.b, 512, 5000 * 512 * 2, 0, 0, 0, 0, 0, 0, 0) ||
               fat32Probe(x.b, 512, 5000 * 512 * 2, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(any, c.accepted) << c.what;
  }
  Boot x = bootWithClusters(false, 5000);
  EXPECT_FALSE(fat16Probe(x.b, 511, supportOf(x), 0, 0, 0, 0, 0, 0, 0)) << "short buffer";
  EXPECT_FALSE(fat16Probe(nullptr, 512, supportOf(x), 0, 0, 0, 0, 0, 0, 0));
  // A support shorter than the volume is the volume cut short (mounted read-only), as long
  // as it holds the FATs and the root directory.
  EXPECT_TRUE(fat16Probe(x.b, 512, supportOf(x) - 512, 0, 0, 0, 0, 0, 0, 0)) << "support cut short";
  // The first data sector is 73, so this support has 72 sectors, numbered 0 to 71, and lacks
  // sector 72, the last one of the root directory.
  EXPECT_FALSE(fat16Probe(x.b, 512, (fatFirstDataSector(x.b) - 1) * 512, 0, 0, 0, 0, 0, 0, 0))
      << "support without the whole root directory";
  EXPECT_FALSE(fat16Probe(x.b, 512, supportOf(x) + 100, 0, 0, 0, 0, 0, 0, 0)) << "support not whole sectors";
}

TEST(FatProbe, Fat32FieldRules) {
  const BootPatch cases[] = {
      {"unchanged", [](unsigned char*) {}, true},
      {"version 1", [](unsigned char* b) { put16(b + 42, 1); }, false},
      {"root cluster 1", [](unsigned char* b) { put32(b + 44, 1); }, false},
      // The probe has no upper bound on the root cluster (the mount has).
      {"root cluster past the end", [](unsigned char* b) { put32(b + 44, 0x0FFFFFF0); }, true},
      {"root entries set", [](unsigned char* b) { put16(b + 17, 16); }, false},
      {"16-bit FAT size set", [](unsigned char* b) { put16(b + 22, 1); }, false},
      {"no FAT size", [](unsigned char* b) { put32(b + 36, 0); }, false},
      {"extended signature missing", [](unsigned char* b) { b[66] = 0; }, false},
  };
  for (const BootPatch& c : cases) {
    Boot x = bootWithClusters(true, 70000);
    c.patch(x.b);
    // The support size is worked out after the patch, but no case changes the totals, so it still
    // matches the volume.
    EXPECT_EQ(fat32Probe(x.b, 512, supportOf(x), 0, 0, 0, 0, 0, 0, 0), c.accepted) << c.what;
  }
}

TEST(FatGeometry, HelpersFollowTheParameterBlock) {
  Boot x = makeBoot(false, 512, 4, 4, 2, 512, 20, 20000);
  EXPECT_EQ(fatSectorsPerFat(x.b), 20u);
  EXPECT_EQ(fatRootDirSectors(x.b), 32u);
  EXPECT_EQ(fatFirstDataSector(x.b), 4u + 40u + 32u);
  // 4 reserved sectors, 2 FATs of 20 and 32 root sectors put the data at sector 76, which leaves
  // 19924 sectors, or 4981 clusters of 4.
  EXPECT_EQ(fatClusterCount(x.b), (20000u - 76u) / 4u);
  EXPECT_EQ(fatClusterBytes(x.b), 2048u);
  EXPECT_EQ(fatProbeSectorCount(512), 1u);
  // Enough sectors to hold the 512 bytes that the probes need: two of 256, but still one whole
  // sector when it is 4096 bytes long.
  EXPECT_EQ(fatProbeSectorCount(256), 2u);
  EXPECT_EQ(fatProbeSectorCount(4096), 1u);
  put16(x.b + 14, 0xFFFF);  // the reserved area alone is larger than the volume
  EXPECT_FALSE(fatDataAreaInside(x.b));
  // The data would start at 65535 + 40 + 32 = 65607, beyond the 20000 sectors. An unsigned
  // subtraction would wrap to a huge count, so the helper has to answer 0.
  EXPECT_EQ(fatClusterCount(x.b), 0u);

  Boot y = makeBoot(true, 512, 8, 32, 2, 0, 1000, 300000);
  EXPECT_EQ(fatUsedFatCount(y.b, 32), 2u);
  EXPECT_EQ(fatActiveFat(y.b, 32), 0u);
  // Bit 7 of the flags turns mirroring off and the low four bits number the active FAT, so 0x81
  // leaves one FAT in use, FAT 1. The zero flags before it mean both copies in use, with FAT 0
  // active.
  put16(y.b + 40, 0x81);  // mirroring off, FAT 1 active
  EXPECT_EQ(fatUsedFatCount(y.b, 32), 1u);
  EXPECT_EQ(fatActiveFat(y.b, 32), 1u);
  // Mirroring flags only mean something on FAT32.
  EXPECT_EQ(fatUsedFatCount(y.b, 16), 2u);
  EXPECT_EQ(fatActiveFat(y.b, 16), 0u);
  EXPECT_EQ(fatFirstDataSector(y.b), 32u + 2000u) << "every FAT counts, mirrored or not";
}

TEST(FatEntries, PackingOfTheThreeWidths) {
  unsigned char w[64];
  memset(w, 0, sizeof w);
  // FAT12: cluster 5 is odd and lives in bytes 7 and 8, value = word >> 4.
  w[7] = 0x30;
  w[8] = 0x12;
  // Bytes 0x30 and 0x12 form the little-endian word 0x1230, and shifting it right by 4 gives
  // 0x123.
  EXPECT_EQ(fat12GetEntry(w, 5), 0x123u);
  fat12SetEntry(w, 5, 0xABC);
  EXPECT_EQ(w[7], 0xC0);
  EXPECT_EQ(w[8], 0xAB);
  // Entry 4 takes byte 6 and the low nibble of byte 7, while entry 5 has the high nibble. Byte 7
  // therefore goes from 0xC0 to 0xCF, and a plain byte store would destroy entry 5.
  fat12SetEntry(w, 4, 0xFFF);  // even neighbour shares byte 7
  EXPECT_EQ(fat12GetEntry(w, 4), 0xFFFu);
  EXPECT_EQ(fat12GetEntry(w, 5), 0xABCu) << "writing an even entry kept the odd one";
  fat12SetEntry(w, 5, 0);
  EXPECT_EQ(fat12GetEntry(w, 4), 0xFFFu) << "writing an odd entry kept the even one";

  memset(w, 0, sizeof w);
  fat16SetEntry(w, 3, 0xFFF8);
  EXPECT_EQ(w[6], 0xF8);
  EXPECT_EQ(w[7], 0xFF);
  EXPECT_EQ(fat16GetEntry(w, 3), 0xFFF8u);

  memset(w, 0, sizeof w);
  // Entry 2 starts at byte 8. A FAT32 entry uses 28 bits, and the top four are set here to show
  // that reads ignore them and writes preserve them.
  put32(w + 8, 0xF0000005);
  EXPECT_EQ(fat32GetEntry(w, 2), 5u) << "the high nibble is masked off";
  fat32SetEntry(w, 2, 0x0FFFFFFF);
  EXPECT_EQ(le32(w + 8), 0xFFFFFFFFu) << "the high nibble on disk is kept";
  fat32SetEntry(w, 2, 0);
  EXPECT_EQ(le32(w + 8), 0xF0000000u);
}

TEST(FatEntries, Fat12PackingMatchesMkfsAndMtools) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mshowfat");
  qvtest::TempDir dir;
  std::string img = dir.file("f12.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  // Three files of 3, 1 and 2 clusters: the chains alternate odd and even entries.
  ASSERT_TRUE(putFile(img, "/A.BIN", pattern(1500, 1), dir.path()));
  ASSERT_TRUE(putFile(img, "/B.BIN", pattern(10, 2), dir.path()));
  ASSERT_TRUE(putFile(img, "/C.BIN", pattern(700, 3), dir.path()));
  Boot x;
  ASSERT_TRUE(readAt(img, 0, x.b, 512));
  // Two sectors hold 682 whole 12-bit entries, far more than the few clusters these files use.
  std::vector<unsigned char> fat(512 * 2);
  ASSERT_TRUE(readAt(img, 512ull * le16(x.b + 14), fat.data(), fat.size()));
  // mshowfat prints "<start-end>" runs per file; follow the chain of A.BIN through our packing.
  qvtest::CommandResult r = mtools("mshowfat", img, "::/A.BIN");
  ASSERT_EQ(r.status, 0) << r.output;
  uint32_t c = 2;  // the first file of a fresh image starts at cluster 2
  std::string runs;
  uint32_t start = c, prev = c;
  // The bound ends the walk if wrong unpacking yields a loop; the run comparison then fails
  // instead of the test hanging.
  for (int guard = 0; guard < 10; guard++) {
    uint32_t next = fat12GetEntry(fat.data(), c);
    if (next >= 0xFF8) break;
    // A jump closes the current run and opens another. A.BIN goes 2, 3, 4 and then meets an end
    // mark of 0xFF8 or more, so it leaves the loop with one open run, which the line after the
    // loop writes as "<2-4>".
    if (next != prev + 1) {
      runs += "<" + std::to_string(start) + "-" + std::to_string(prev) + ">";
      start = next;
    }
    prev = c = next;
  }
  runs += "<" + std::to_string(start) + "-" + std::to_string(prev) + ">";
  EXPECT_NE(r.output.find(runs), std::string::npos) << r.output << " vs " << runs;
  EXPECT_EQ(fat12GetEntry(fat.data(), 0), 0xFF0u) << "entry 0 holds the media byte";
}

TEST(FatLongName, SlotsAgreeWithThoseMtoolsWrites) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mcopy");
  qvtest::TempDir dir;
  std::string img = dir.file("ln.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  // A slot holds 13 units, so the lengths sit around that limit: 12 leaves room for a terminator,
  // 13 and 26 fill their slots with none, and 14 spills one unit into a second slot. ReadMe.txt
  // would fit a short name but for its mixed case.
  const char* names[] = {"abcdefghijkl", "abcdefghijklm", "abcdefghijklmn",
                         "abcdefghijklmnopqrstuvwxyz", "ReadMe.txt"};
  for (const char* n : names) ASSERT_TRUE(putFile(img, std::string("/") + n, pattern(5, 9), dir.path()));
  Boot x;
  ASSERT_TRUE(readAt(img, 0, x.b, 512));
  uint64_t rootSector = le16(x.b + 14) + (uint64_t)x.b[16] * le16(x.b + 22);
  std::vector<unsigned char> root(32 * 64);
  ASSERT_TRUE(readAt(img, rootSector * 512, root.data(), root.size()));

  FAT_LongNameState state;
  fatLongNameReset(&state);
  size_t found = 0;
  // Carries on from name to name, so the walk needs the root to hold the files in the order they
  // were written, with nothing before them.
  size_t slot = 0;
  for (const char* n : names) {
    // The on-disk slots of this name run up to its short entry.
    size_t first = slot;
    while (fatIsLongNameSlot(&root[32 * slot])) slot++;
    const unsigned char* shortSlot = &root[32 * slot];
    size_t len = strlen(n);
    // Widens each char to one UTF-16 unit, which is right only because the names are ASCII.
    std::vector<uint16_t> units(n, n + len);
    uint32_t count = fatLongNameSlotCount((uint32_t)len);
    // The slot count includes the short entry, hence the + 1: a name of 14 units gives two long
    // slots and a count of 3.
    ASSERT_EQ(slot - first + 1, count) << n;
    uint8_t sum = vfatShortNameChecksum(shortSlot);
    for (uint32_t j = 1; j < count; j++) {
      unsigned char built[32];
      // The parts are stored last first, and the first one on disk carries the 0x40 flag. With a
      // count of 3, slot 1 gets 0x42 and slot 2 gets 0x01.
      uint32_t ordinal = count - j;
      fatBuildLongNameSlot(built, (uint8_t)(ordinal | (j == 1 ? 0x40 : 0)), sum, units.data(),
                           (uint32_t)len, ordinal);
      EXPECT_EQ(memcmp(built, &root[32 * (first + j - 1)], 32), 0) << n << " slot " << j;
    }
    // And the assembly reads the name back from mtools's slots.
    for (size_t s = first; s < slot; s++) fatLongNameTakeSlot(&state, &root[32 * s], s + 1);
    ASSERT_TRUE(fatLongNameBelongsTo(&state, shortSlot)) << n;
    // The slot numbers were passed as s + 1, so the expected first slot is one-based as well.
    EXPECT_EQ(state.firstSlot, first + 1);
    ASSERT_EQ(state.length, len);
    EXPECT_TRUE(std::equal(units.begin(), units.end(), state.units)) << n;
    fatLongNameReset(&state);
    slot++;
    found++;
  }
  EXPECT_EQ(found, 5u);
}

TEST(FatLongName, BrokenSequencesAreDropped) {
  const uint16_t name[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'};
  unsigned char shortSlot[32];
  // Only the 11 name bytes are set, because the checksum covers just those; the rest of the entry
  // stays uninitialised and must not affect the result.
  memset(shortSlot, ' ', 11);
  memcpy(shortSlot, "ABCDEF~1", 8);
  uint8_t sum = vfatShortNameChecksum(shortSlot);
  unsigned char s2[32], s1[32];
  fatBuildLongNameSlot(s2, 0x42, sum, name, 14, 2);
  fatBuildLongNameSlot(s1, 0x01, sum, name, 14, 1);
  // 14 units: the second part holds one unit, 0x0000 and eleven 0xFFFF.
  EXPECT_EQ(le16(s2 + 1), 'n');
  EXPECT_EQ(le16(s2 + 3), 0x0000);
  // The 13 units are split into three groups within the slot, so their positions come from
  // fatLongNameUnitOffset and not from a fixed step of two bytes.
  for (uint32_t k = 2; k < 13; k++) EXPECT_EQ(le16(s2 + fatLongNameUnitOffset(k)), 0xFFFF);

  struct Case {
    const char* what;
    // The patches get the last part (0x42), the first part and the short entry, in that order.
    // Raising the checksum in both parts leaves them in agreement, so only the comparison with the
    // short entry can reject them; raising it in one tests the comparison between parts.
    void (*patch)(unsigned char* s2, unsigned char* s1, unsigned char* sh);
    bool belongs;
  } cases[] = {
      {"intact", [](unsigned char*, unsigned char*, unsigned char*) {}, true},
      {"bad checksum", [](unsigned char* a, unsigned char* b, unsigned char*) { a[13]++; b[13]++; }, false},
      {"short entry renamed", [](unsigned char*, unsigned char*, unsigned char* sh) { sh[0] = 'X'; }, false},
      {"orphan last slot", [](unsigned char* a, unsigned char*, unsigned char*) { a[0] = 0x02; }, false},
      {"checksum differs between slots", [](unsigned char*, unsigned char* b, unsigned char*) { b[13]++; }, false},
      {"0x0000 inside a middle slot", [](unsigned char*, unsigned char* b, unsigned char*) { put16(b + 3, 0); }, false},
      {"unit after the terminator", [](unsigned char* a, unsigned char*, unsigned char*) { put16(a + 5, 'x'); }, false},
      {"reserved byte 12 set", [](unsigned char* a, unsigned char*, unsigned char*) { a[12] = 1; }, false},
      {"ordinal 0x55", [](unsigned char* a, unsigned char*, unsigned char*) { a[0] = 0x55; }, false},
  };
  for (const Case& c : cases) {
    unsigned char a[32], b[32], sh[32];
    // Works on copies so that each case damages an intact sequence.
    memcpy(a, s2, 32);
    memcpy(b, s1, 32);
    memcpy(sh, shortSlot, 32);
    c.patch(a, b, sh);
    FAT_LongNameState st;
    fatLongNameReset(&st);
    // Fed in disk order, the last part before the first, as the assembly expects the 0x40 slot to
    // open a sequence.
    fatLongNameTakeSlot(&st, a, 1);
    fatLongNameTakeSlot(&st, b, 2);
    EXPECT_EQ(fatLongNameBelongsTo(&st, sh), c.belongs) << c.what;
    if (c.belongs) {
      EXPECT_EQ(st.length, 14u);
    }
  }
}

}  // namespace
