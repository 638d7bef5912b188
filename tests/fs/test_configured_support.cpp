// Configured supports: the boot sectors and superblocks synthesised from a forced
// configuration, checked against what mkfs.fat and mkfs.ext4 write for the same geometry
// and by fsck.fat and dumpe2fs; the cluster-count limits with their warnings; the NTFS
// record sizes; fields that must not take wrapped values; and a FAT volume whose boot
// sector was wiped, mounted through the overlay without a byte reaching the image.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/tools.h"
#include "foundation/memory.h"
#include "fs/configured_support.h"
#include "fs/ext2/checksums.h"
#include "fs/fat/fat_bootsector.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_mount.h"
#include "fs/fat/fat_variants.h"
#include "fs/ext2/driver.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/support_overlay.h"

using qvtest::FakeSupport;
using qvtest::ScopedSupport;

namespace {

// The sector number counts units of 512 bytes whatever the sector size of the volume, so sector 2
// is byte 1024, where an ext superblock starts. A failed read is reported with EXPECT, since the
// function must return a value, and the caller goes on with the buffer as it is.
std::vector<u8> sectorOf(const std::string& image, u64 sector, size_t bytes = 512) {
  std::vector<u8> out(bytes);
  EXPECT_TRUE(fatfix::readAt(image, sector * 512, out.data(), bytes));
  return out;
}

// The configuration a display would hold after its FAT geometry was taken from this boot
// sector and the mode forced.
SupportConfiguration fatConfigurationOf(const std::vector<u8>& bs, u32 mode) {
  SupportConfiguration c;
  c.setDefaults(false);
  c.requestedMode = mode;
  // Both modes are set alike to stand for a forced kind; OtherModesForwardEverything shows that
  // detectionMode alone does not force one.
  c.detectionMode = mode;
  c.clusterSize = fatClusterBytes(bs.data());
  c.fatCount = bs[FAT_BS_FAT_COUNT];
  c.firstUsedFat = 0;
  c.usedFatCount = c.fatCount;
  // The first FAT follows the reserved area directly, so the count of reserved sectors is also the
  // number of the first FAT sector.
  c.firstFatSector = fatfix::le16(&bs[FAT_BS_RESERVED_SECTORS]);
  c.sectorsPerFat = fatSectorsPerFat(bs.data());
  c.rootDirSectors = fatRootDirSectors(bs.data());
  // This field exists in FAT32 boot sectors. In FAT12 and FAT16 the same bytes belong to the
  // volume label, so the value means nothing there.
  c.rootDirCluster = fatfix::le32(&bs[FAT_BS_ROOT_CLUSTER]);
  return c;
}

// The creator's use; built on an open support, that use is also the overlay's read use.
void releaseOverlay(SupportWithConfiguration* o) {
  // Some tests open the fake support before building the overlay and others do not, so the overlay
  // itself is asked which use to give back. Callers do this while the support below still exists.
  EXPECT_TRUE(o->release(o->wasOpenedWithInner() ? SUPPORT_ACCESS_READ : SUPPORT_ACCESS_NONE));
}

// Unlike createConfiguredSupport, these creators take a whole SupportConfiguration and look at its
// requested mode. A mode without a case of its own ends in the ext2 creator.
SupportWithConfiguration* createFor(u32 mode, Support_Bloc* s, const SupportConfiguration* c) {
  switch (mode) {
    case DETECTION_FAT12: return createFat12ConfiguredSupport(s, c);
    case DETECTION_FAT16: return createFat16ConfiguredSupport(s, c);
    case DETECTION_FAT32: return createFat32ConfiguredSupport(s, c);
    case DETECTION_NTFS: return createNtfsConfiguredSupport(s, c);
    default: return createExt2ConfiguredSupport(s, c);
  }
}

// The range is half open and the blanks stand between bytes, so 510 to 512 gives "55 aa".
// Comparing text rather than vectors makes a mismatch readable in the failure output.
std::string hexRange(const std::vector<u8>& v, size_t from, size_t to) {
  std::string out;
  char b[4];
  for (size_t i = from; i < to; i++) {
    snprintf(b, sizeof b, "%02x", v[i]);
    out += b;
    if (i + 1 < to) out += ' ';
  }
  return out;
}

struct FatCase {
  u32 mode;
  const char* options;  // mkfs.fat
  unsigned kib;
  // Must agree with the -S option in the same row, or be 512 where there is none: it sets the
  // sector size of the fake support and the length of the sector compared.
  u16 sectorSize;
  // Byte ranges of the boot sector that must equal mkfs.fat's.
  std::vector<std::pair<size_t, size_t>> ranges;
};

TEST(ConfiguredSupport, FatBootSectorsMatchMkfsAndPassFsck) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("fsck.fat");
  // The warning is a global that outlives a test, so it is cleared here lest an older one fail the
  // nullptr check below.
  configuredSupportWarning = nullptr;
  // 11-36: the parameter block; then the extended block without volume id and label.
  const std::vector<std::pair<size_t, size_t>> k1216 = {{11, 37}, {38, 39}, {54, 62}};
  // The second number of a pair is exclusive. After the parameter block come the drive number at
  // 64, the extended signature at 66 and the type text at 82 to 89; the reserved bytes 52 to 63
  // and 65 are left out too.
  const std::vector<std::pair<size_t, size_t>> k32 = {{11, 52}, {64, 65}, {66, 67}, {82, 90}};
  const FatCase cases[] = {
      {DETECTION_FAT12, "-F 12 -s 2 -R 1 -f 2 -r 224 -g 2/18", 1440, 512, k1216},
      {DETECTION_FAT16, "-F 16 -s 4 -R 4 -f 2 -r 512 -g 16/63", 32768, 512, k1216},
      {DETECTION_FAT16, "-F 16 -s 1 -R 1 -f 1 -r 64 -g 255/63", 20000, 512, k1216},
      {DETECTION_FAT16, "-F 16 -S 4096 -s 1 -R 1 -f 2 -r 512 -g 64/32", 65536, 4096, k1216},
      {DETECTION_FAT32, "-F 32 -s 1 -R 32 -f 2 -g 64/32", 66000, 512, k32},
      {DETECTION_FAT32, "-F 32 -s 8 -R 38 -f 2 -g 255/63", 300000, 512, k32},
      {DETECTION_FAT32, "-F 32 -S 2048 -s 1 -R 16 -f 2 -g 64/32", 140000, 2048, k32},
  };
  qvtest::TempDir dir;
  for (const FatCase& c : cases) {
    SCOPED_TRACE(c.options);
    std::string image = dir.file("fat.img");
    // The drive number of a fake support is the first hard disk's.
    ASSERT_TRUE(fatfix::makeFat(image, c.kib, std::string(c.options) + " -M 0xF8 -D 0x80 -h 0"));
    const u16 sz = c.sectorSize;
    std::vector<u8> made = sectorOf(image, 0, sz);
    // The configuration is taken from the sector mkfs.fat wrote, so a difference found later comes
    // from the synthesis and not from another choice of geometry.
    SupportConfiguration config = fatConfigurationOf(made, c.mode);
    // mkfs.fat leaves the end of the file out of the volume: the support is the volume.
    ASSERT_EQ(truncate(image.c_str(), (off_t)fatTotalSectors(made.data()) * sz), 0);

    ScopedSupport fake(FakeSupport::onFile(image, sz));
    ASSERT_TRUE(fake.open());
    // Sectors per track and heads lie in the compared range but come from the support, not from
    // the configuration. They must be set before the overlay is created.
    fake->setGeometry(fatfix::le16(&made[FAT_BS_SECTORS_PER_TRACK]),
                      fatfix::le16(&made[FAT_BS_HEADS]), 0);
    SupportWithConfiguration* overlay = createFor(c.mode, fake.get(), &config);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isConfigActive());
    EXPECT_EQ(configuredSupportWarning, nullptr);
    std::vector<u8> synth(sz);
    ASSERT_TRUE(overlay->readSectors(0, 1, synth.data(), nullptr));
    for (auto r : c.ranges) {
      EXPECT_EQ(hexRange(synth, r.first, r.second), hexRange(made, r.first, r.second))
          << "bytes " << r.first << " to " << r.second - 1;
    }
    // The ranges end at byte 89 at the latest, so the signature is checked apart. It stays at byte
    // 510 in the sectors of 2048 and 4096 bytes as well.
    EXPECT_EQ(hexRange(synth, 510, 512), "55 aa");
    // Switched off, the overlay shows the real sector again.
    overlay->setConfigActive(false);
    std::vector<u8> real(sz);
    ASSERT_TRUE(overlay->readSectors(0, 1, real.data(), nullptr));
    EXPECT_EQ(real, made);
    releaseOverlay(overlay);
    // The overlay and the support are both given up before the image is rewritten by its path.
    fake.reset();

    // The checker takes the synthesised sector for the volume's own (and its copy's). It
    // calls a label of blanks invalid: the label is the one mkfs.fat writes.
    memcpy(&synth[c.mode == DETECTION_FAT32 ? FAT32_BS_LABEL : FAT16_BS_LABEL], "NO NAME    ", 11);
    ASSERT_TRUE(fatfix::writeAt(image, 0, synth.data(), sz));
    if (c.mode == DETECTION_FAT32) {
      // The FAT32 copy is at sector 6 counted in the volume's own sectors, byte 12288 for
      // 2048-byte ones. Writing it too keeps fsck.fat from finding the two sectors different.
      ASSERT_TRUE(fatfix::writeAt(image, 6ull * sz, synth.data(), sz));
    }
    qvtest::Verdict v = qvtest::checkFat(image);
    EXPECT_TRUE(v.ok) << v.result.output;
  }
}

// A support of `sectors` sectors and a FAT geometry: 1 reserved sector, 2 FATs, 32 root
// sectors (FAT12 and FAT16).
struct Limit {
  const char* name;
  u32 mode;
  u64 sectors;
  u32 sectorsPerCluster;
  u32 sectorsPerFat;
  u32 clusters;       // what the synthesised sector gives
  const char* warning;
  // The total goes in the 16-bit field when it fits and in the 32-bit one otherwise, with the
  // other left 0. A limited volume has its total cut to the area before the clusters plus the
  // clusters allowed.
  u32 total16, total32;
};

TEST(ConfiguredSupport, FatClusterCountsAreLimitedWithTheirWarnings) {
  // With 16 sectors per FAT the clusters start at 1 + 2 * 16 + 32 = 65, and 4084 is the FAT12
  // maximum, so the total is 4149. A FAT of 12 sectors holds 12 * 512 / 2 = 3072 entries, two of
  // them reserved, which leaves 3070 clusters. Volumes below the minimum of their kind keep their
  // size and get a warning. In the row of 70000 sectors the 3 left over after the last whole
  // cluster stay in the total.
  const Limit limits[] = {
      {"FAT12 room for 5000 clusters", DETECTION_FAT12, 65 + 5000, 1, 16, 4084,
       fatClustersLimitedWarning[0], 4084 + 65, 0},
      {"FAT16 whose FAT holds 3072 entries", DETECTION_FAT16, 57 + 10000, 1, 12, 3070,
       fatClustersOverFatSectorsWarning, 3070 + 57, 0},
      {"FAT16 too small", DETECTION_FAT16, 2000, 1, 16, 2000 - 65, fatClustersLowerWarning[1],
       2000, 0},
      {"FAT16 fitting", DETECTION_FAT16, 353 + 20000, 1, 160, 20000, nullptr, 353 + 20000, 0},
      {"FAT16 beyond 65535 sectors", DETECTION_FAT16, 70000, 4, 70, (70000 - 173) / 4, nullptr,
       0, 70000},
      {"FAT16 over its maximum", DETECTION_FAT16, 200000, 1, 1000, 65524,
       fatClustersLimitedWarning[1], 0, 65524 + 2033},
      {"FAT32 too small", DETECTION_FAT32, 40000, 1, 400, 40000 - 801,
       fatClustersLowerWarning[2], 40000, 0},
      {"FAT16 with one FAT sector", DETECTION_FAT16, 35 + 1000, 1, 1, 254,
       fatClustersOverFatSectorsWarning, 254 + 35, 0},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    ScopedSupport fake(FakeSupport::inMemory(l.sectors));
    T_ConfiguredGeometry g;
    // Fields not set below must be zero, as the structure has no defaults of its own here.
    memset(&g, 0, sizeof g);
    g.requestedMode = l.mode;
    g.clusterSize = l.sectorsPerCluster * 512;
    g.fatCount = 2;
    g.usedFatCount = 2;
    g.firstFatSector = 1;
    g.sectorsPerFat = l.sectorsPerFat;
    // A FAT32 root directory lives in clusters, starting at rootDirCluster, so no fixed sectors
    // are set aside for it.
    g.rootDirSectors = l.mode == DETECTION_FAT32 ? 0 : 32;
    g.rootDirCluster = 2;
    // A stale value proves that creation resets the warning: the rows that expect nullptr would
    // fail if it were left alone.
    configuredSupportWarning = "left over";
    SupportWithConfiguration* overlay = createConfiguredSupport(l.mode, fake.get(), &g);
    ASSERT_NE(overlay, nullptr);
    std::vector<u8> bs(512);
    ASSERT_TRUE(overlay->readSectors(0, 1, bs.data(), nullptr));
    EXPECT_EQ(fatClusterCount(bs.data()), l.clusters);
    EXPECT_EQ(fatfix::le16(&bs[FAT_BS_TOTAL16]), l.total16);
    EXPECT_EQ(fatfix::le32(&bs[FAT_BS_TOTAL32]), l.total32);
    // EXPECT_STREQ compares the texts and accepts a null pointer as equal to another null pointer,
    // which the rows without a warning need.
    EXPECT_STREQ(configuredSupportWarning, l.warning);
    releaseOverlay(overlay);
  }
  configuredSupportWarning = nullptr;
}

// A support of more than 2^32 sectors: the volume takes the first 2^32 - 1, never the
// count cut to 32 bits.
TEST(ConfiguredSupport, ATotalBeyond32BitsIsNotWrapped) {
  qvtest::TempDir dir;
  std::string image = dir.file("huge.img");
  // The file is 2 TiB and 51200 bytes long and takes hardly any room as long as it is sparse.
  // Where the file system refuses such a length the test is skipped, not failed.
  if (!qvtest::makeZeroFile(image, ((1ull << 32) + 100) * 512)) {
    GTEST_SKIP() << "no sparse file of 2 TiB here";
  }
  ScopedSupport fake(FakeSupport::onFile(image));
  ASSERT_TRUE(fake);
  // A precondition of the test: the support itself must report the full 64-bit count, or the limit
  // below would not be reached.
  ASSERT_EQ(fake->getSectorCount(), (1ull << 32) + 100);
  T_ConfiguredGeometry g;
  memset(&g, 0, sizeof g);
  g.clusterSize = 128 * 512;
  g.fatCount = 2;
  g.usedFatCount = 2;
  g.firstFatSector = 32;
  // Each FAT has room for 300000 * 128 = 38400000 entries, more than the 33549744 clusters
  // expected, so the 32-bit total is what limits the volume here and not the FAT.
  g.sectorsPerFat = 300000;
  g.rootDirCluster = 2;
  u8* bs = synthesiseConfiguredArea(DETECTION_FAT32, fake.get(), g);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(fatfix::le16(bs + FAT_BS_TOTAL16), 0);
  // A count cut to 32 bits would be 100, which would also have landed in the 16-bit field.
  EXPECT_EQ(fatfix::le32(bs + FAT_BS_TOTAL32), 0xFFFFFFFFu);
  EXPECT_EQ(fatClusterCount(bs), (0xFFFFFFFFu - 32 - 600000) / 128);
  // The synthesised area comes back as a malloc block that the caller owns.
  free(bs);
  configuredSupportWarning = nullptr;
}

// A wrapped value would look like a plausible geometry: 300 FATs would read as 44 and 70000
// sectors as 4464. Zero shows plainly that the field holds nothing usable.
TEST(ConfiguredSupport, ValuesThatDoNotFitTheirFieldAreZero) {
  ScopedSupport fake(FakeSupport::inMemory(100000));
  fake->setGeometry(70000, 255, 0);  // sectors per track beyond 16 bits
  T_ConfiguredGeometry g;
  memset(&g, 0, sizeof g);
  g.requestedMode = DETECTION_FAT16;
  g.fatCount = 300;
  g.firstFatSector = 70000;
  g.sectorsPerFat = 70000;
  g.rootDirSectors = 4096;  // 65536 root entries
  // Sectors per cluster must be a power of two that fits one byte. 65536 / 512 = 128 is the
  // largest; 1536 gives 3, 131072 gives 256, and 256 is less than a sector, so these become 0, as
  // does a size of 0.
  struct Case {
    u32 clusterSize;
    u8 sectorsPerCluster;
  } clusters[] = {{512, 1}, {65536, 128}, {1536, 0}, {131072, 0}, {256, 0}, {0, 0}};
  for (const Case& c : clusters) {
    SCOPED_TRACE(c.clusterSize);
    g.clusterSize = c.clusterSize;
    u8* bs = synthesiseConfiguredArea(DETECTION_FAT16, fake.get(), g);
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(bs[FAT_BS_SECTORS_PER_CLUSTER], c.sectorsPerCluster);
    EXPECT_EQ(bs[FAT_BS_FAT_COUNT], 0);
    EXPECT_EQ(fatfix::le16(bs + FAT_BS_RESERVED_SECTORS), 0);
    EXPECT_EQ(fatfix::le16(bs + FAT_BS_SECTORS_PER_FAT16), 0);
    EXPECT_EQ(fatfix::le16(bs + FAT_BS_ROOT_ENTRIES), 0);
    EXPECT_EQ(fatfix::le16(bs + FAT_BS_SECTORS_PER_TRACK), 0);
    // A good value beside a bad one is kept: only the sectors per track of the same geometry were
    // dropped.
    EXPECT_EQ(fatfix::le16(bs + FAT_BS_HEADS), 255);
    free(bs);
  }
}

TEST(ConfiguredSupport, TheMediaByteIsOneTheDriversTake) {
  // The descriptors 0xF0, 0xF9 and 0xFF are kept, even 0xF0 on a support that is no floppy. 0,
  // 0xF5 and 0x12 are replaced, by 0xF0 on a floppy and by 0xF8 otherwise.
  struct Case {
    u8 support;
    bool floppy;
    u8 written;
  } cases[] = {{0, false, 0xF8}, {0, true, 0xF0}, {0xF9, false, 0xF9}, {0xF0, false, 0xF0},
               {0xF5, false, 0xF8}, {0x12, true, 0xF0}, {0xFF, true, 0xFF}};
  for (const Case& c : cases) {
    // The unary plus turns the byte into an int, which prints as a number and not as a character.
    SCOPED_TRACE(testing::Message() << std::hex << +c.support << (c.floppy ? " floppy" : ""));
    ScopedSupport fake(FakeSupport::inMemory(2880));
    if (c.floppy) fake->setFakeIdentity(SUPPORT_KIND_FLOPPY, 7);
    fake->setMediaDescriptor(c.support);
    T_ConfiguredGeometry g;
    memset(&g, 0, sizeof g);
    g.clusterSize = 512;
    u8* fat = buildFatBootSectorFrom(fake.get(), g);
    // The NTFS boot sector keeps its media byte at the same offset, 21, and must follow the same
    // rule as the FAT one.
    u8* ntfs = synthesiseConfiguredArea(DETECTION_NTFS, fake.get(), g);
    EXPECT_EQ(fat[FAT_BS_MEDIA], c.written);
    EXPECT_EQ(ntfs[21], c.written);
    free(fat);
    free(ntfs);
  }
}

TEST(ConfiguredSupport, NtfsRecordSizesAndTheMftPosition) {
  // A record of one or more whole clusters is stored as their count, a smaller one as minus the
  // exponent of its size in bytes. Index records of 8 * 512 = 4096 bytes are thus 4 in clusters of
  // 1024, and 2^12 gives -12, or 0xF4, in clusters of 65536. A size that neither form can hold
  // gives 0.
  struct Case {
    u16 sectorSize;
    u32 clusterSize;
    u32 mftSectors, indexSectors;
    u8 mftByte, indexByte;
  } cases[] = {
      {512, 4096, 2, 8, 0xF6, 1},   // 1 KiB records in 4 KiB clusters: 2^-(-10)
      {512, 1024, 2, 8, 1, 4},
      {4096, 4096, 1, 1, 1, 1},
      {512, 65536, 2, 8, 0xF6, 0xF4},
      {512, 4096, 3, 0, 0, 0},      // not a power of two; no record
      {512, 512, 1, 256, 1, 0},     // 256 clusters do not fit the signed byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectorSize << " " << c.clusterSize << " "
                                    << c.mftSectors);
    ScopedSupport fake(FakeSupport::inMemory(1000, c.sectorSize));
    T_ConfiguredGeometry g;
    memset(&g, 0, sizeof g);
    g.clusterSize = c.clusterSize;
    g.sectorsPerMftRecord = c.mftSectors;
    g.sectorsPerIndexRecord = c.indexSectors;
    u8* bs = synthesiseConfiguredArea(DETECTION_NTFS, fake.get(), g);
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(bs[64], c.mftByte);
    EXPECT_EQ(bs[68], c.indexByte);
    free(bs);
  }

  // 1000 sectors of 4 KiB clusters: 125 clusters.
  struct Mft {
    u64 cluster;
    const char* warning;
  } mfts[] = {{4, nullptr}, {125, nullptr}, {126, ntfsMftOutsideWarning}};
  for (const Mft& m : mfts) {
    SCOPED_TRACE(m.cluster);
    ScopedSupport fake(FakeSupport::inMemory(1000));
    fake->setGeometry(63, 255, 0);
    T_ConfiguredGeometry g;
    memset(&g, 0, sizeof g);
    g.requestedMode = DETECTION_NTFS;
    g.clusterSize = 4096;
    g.mftCluster = m.cluster;
    g.sectorsPerMftRecord = 2;
    g.sectorsPerIndexRecord = 8;
    SupportWithConfiguration* overlay = createConfiguredSupport(DETECTION_NTFS, fake.get(), &g);
    std::vector<u8> bs(512);
    ASSERT_TRUE(overlay->readSectors(0, 1, bs.data(), nullptr));
    EXPECT_STREQ(configuredSupportWarning, m.warning);
    // The sector size 512 in little-endian order, then 8 sectors per cluster.
    EXPECT_EQ(hexRange(bs, 11, 14), "00 02 08");
    EXPECT_EQ(fatfix::le32(&bs[40]), 1000u);
    EXPECT_EQ(fatfix::le32(&bs[48]), (u32)m.cluster);
    // The position of the MFT mirror is filled with the cluster of the MFT itself.
    EXPECT_EQ(fatfix::le32(&bs[56]), (u32)m.cluster);
    // 63 sectors per track and 255 heads, each in 16 bits, as given to the fake support above.
    EXPECT_EQ(hexRange(bs, 24, 28), "3f 00 ff 00");
    EXPECT_EQ(hexRange(bs, 510, 512), "55 aa");
    releaseOverlay(overlay);
  }
  configuredSupportWarning = nullptr;
}

// mkfs.ext4's superblock values as the configuration holds them, the derived ones computed
// by the configuration itself for the support.
SupportConfiguration ext2ConfigurationOf(const std::vector<u8>& sb, Support_Bloc* support) {
  // The offsets are those of the on-disk superblock, counted from its own start and not from the
  // start of the volume.
  SupportConfiguration c;
  c.setDefaults(false);
  c.requestedMode = DETECTION_EXT2;
  // The superblock stores the block size as a shift of 1024: 0 stands for 1024 bytes and 2 for
  // 4096.
  c.clusterSize = 1024u << fatfix::le32(&sb[24]);
  c.ext2Version = fatfix::le32(&sb[76]);
  c.blocksPerGroup = fatfix::le32(&sb[32]);
  c.inodesPerGroup = fatfix::le32(&sb[40]);
  c.inodeSize = fatfix::le16(&sb[88]);
  // The three feature words are separate bit sets, so the same bit means different things in each:
  // 0x10 is meta block groups in the incompatible word and group descriptor checksums in the
  // read-only one.
  u32 compat = fatfix::le32(&sb[92]), incompat = fatfix::le32(&sb[96]),
      roCompat = fatfix::le32(&sb[100]);
  c.sparseSuperblock = (roCompat & 1) ? (u32)EXT2_SPARSE : (compat & 0x200) ? (u32)EXT2_SPARSE2 : 0;
  c.metaBlockGroups = (incompat & 0x10) != 0;
  c.firstMetaBlockGroup = fatfix::le32(&sb[260]);
  c.has64BitDescriptors = (incompat & 0x80) != 0;
  c.groupDescriptorSize = fatfix::le16(&sb[254]);
  // Metadata checksums are tested first and win when both bits are set, as the group descriptors
  // are then covered by the newer kind.
  c.checksumKind = (roCompat & 0x400) ? EXT2_CHECKSUM_METADATA
                   : (roCompat & 0x10) ? EXT2_CHECKSUM_GDT
                                       : EXT2_CHECKSUM_NONE;
  // The volume identifier has to be the real one: without a stored seed, metadata checksums are
  // seeded from it, and a different one would make them all mismatch.
  memcpy(c.volumeIdentifier, &sb[104], 16);
  c.hasChecksumSeed = (incompat & 0x2000) != 0;
  c.checksumSeed = fatfix::le32(&sb[624]);
  c.indexedDirectories = (compat & 0x20) != 0;
  // Comes last, after the fields read from the superblock are in place. The support is needed
  // because the derived values depend on its size.
  c.computeAutomatic(support, true);
  return c;
}

// "Name:   value" of dumpe2fs -h.
std::string field(const std::string& output, const std::string& name) {
  // Stays empty when no line matches, so a field that dumpe2fs prints neither before nor after
  // compares as equal. With several matches the last one wins.
  std::string value;
  qvtest::forEachMatchingLine(output, std::regex(name + ":\\s+(.*)"),
                              [&](const std::smatch& m) { value = m[1]; });
  return value;
}

TEST(ConfiguredSupport, Ext2SuperblocksPassDumpe2fs) {
  QV_SKIP_UNLESS_TOOL("mkfs.ext4");
  QV_SKIP_UNLESS_TOOL("dumpe2fs");
  struct Case {
    const char* options;
    unsigned mib;
    // Set where metadata_csum is on, so that the superblock must carry a checksum of its own.
    bool checksums;
  } cases[] = {
      {"-t ext4 -b 1024 -O metadata_csum,^metadata_csum_seed", 16, true},
      {"-t ext4 -b 4096 -O 64bit,metadata_csum,metadata_csum_seed", 64, true},
      {"-t ext4 -b 4096 -O ^metadata_csum,uninit_bg", 32, false},
      {"-t ext2 -b 2048 -O ^dir_index", 16, false},
  };
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string image = dir.file("ext.img");
    // The cases share one file name, so the old volume is removed first and nothing of it can be
    // taken for the new one's.
    qvtest::run("rm -f " + qvtest::quote(image));
    ASSERT_TRUE(qvtest::makeZeroFile(image, (unsigned long long)c.mib << 20));
    qvtest::CommandResult made = qvtest::run("mkfs.ext4 -q -F " + std::string(c.options) +
                                             " -U 01234567-89ab-cdef-0123-456789abcdef " +
                                             qvtest::quote(image));
    ASSERT_EQ(made.status, 0) << made.output;
    qvtest::CommandResult before = qvtest::run("dumpe2fs -h " + qvtest::quote(image));
    ASSERT_EQ(before.status, 0) << before.output;
    std::vector<u8> sb = sectorOf(image, 2, 1024);

    ScopedSupport fake(FakeSupport::onFile(image));
    ASSERT_TRUE(fake.open());
    SupportConfiguration config = ext2ConfigurationOf(sb, fake.get());
    SupportWithConfiguration* overlay = createExt2ConfiguredSupport(fake.get(), &config);
    ASSERT_NE(overlay, nullptr);
    // Four sectors of 512 bytes: the 1024 bytes of the boot area and the 1024 of the superblock
    // behind it.
    EXPECT_EQ(overlay->getConfigCount(), 4u);
    EXPECT_EQ(configuredSupportWarning, nullptr);
    std::vector<u8> area(2048);
    ASSERT_TRUE(overlay->readSectors(0, 4, area.data(), nullptr));
    releaseOverlay(overlay);
    fake.reset();
    EXPECT_EQ(std::vector<u8>(area.begin(), area.begin() + 1024), std::vector<u8>(1024, 0));

    // Just the superblock replaces the original. The group descriptors stay those of mkfs.ext4,
    // and dumpe2fs has to accept both together.
    ASSERT_TRUE(fatfix::writeAt(image, 1024, area.data() + 1024, 1024));
    qvtest::CommandResult after = qvtest::run("dumpe2fs -h " + qvtest::quote(image));
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output.find("checksum does not match"), std::string::npos) << after.output;
    for (const char* name : {"Inode count", "Block count", "Reserved block count",
                             "First block", "Block size", "Blocks per group",
                             "Inodes per group", "Inode size", "Filesystem UUID",
                             "Checksum type", "Checksum seed", "Filesystem revision #",
                             "Group descriptor size"}) {
      EXPECT_EQ(field(after.output, name), field(before.output, name)) << name;
    }
    if (c.checksums) {
      // The checksum only has to be there. It covers the whole superblock, so its value changes
      // with fields the configuration does not hold.
      EXPECT_NE(field(after.output, "Checksum"), "");
      EXPECT_NE(field(after.output, "Filesystem features").find("metadata_csum"),
                std::string::npos);
    }
  }
}

// The NTFS geometry of a boot sector as a configuration holds it.
SupportConfiguration ntfsConfigurationOf(const std::vector<u8>& bs, Support_Bloc* support) {
  // Needs an intact boot sector: the sector size read from it is a divisor below.
  SupportConfiguration c;
  c.setDefaults(false);
  c.requestedMode = DETECTION_NTFS;
  const u32 sectorSize = fatfix::le16(&bs[11]);
  c.clusterSize = sectorSize * bs[13];
  c.mftCluster = fatfix::le32(&bs[48]) | ((u64)fatfix::le32(&bs[52]) << 32);
  // The reverse of the encoding tested above: 0xF6 is -10 as a signed byte and gives 1 << 10 =
  // 1024 bytes, while a positive value counts clusters. Dividing by the sector size then turns
  // 1024 bytes into 2 sectors.
  auto recordBytes = [&](u8 b) -> u32 {
    i8 v = (i8)b;
    return v < 0 ? 1u << -v : (u32)v * c.clusterSize;
  };
  c.sectorsPerMftRecord = recordBytes(bs[64]) / sectorSize;
  c.sectorsPerIndexRecord = recordBytes(bs[68]) / sectorSize;
  c.computeAutomatic(support, true);
  return c;
}

struct Wiped {
  const char* name;
  u32 mode;
  // Makes the volume in `image` with DATA.BIN (the file's bytes given) in its root.
  bool (*make)(const qvtest::TempDir& dir, const std::string& image,
               const std::vector<unsigned char>& data);
  const char* path;
};

bool makeFat16(const qvtest::TempDir& dir, const std::string& image,
               const std::vector<unsigned char>& data) {
  // 32768 sectors at 4 per cluster make about 8000 clusters, well inside the FAT16 range.
  return fatfix::makeFat(image, 16384, "-F 16 -s 4 -M 0xF8") &&
         fatfix::putFile(image, "/DATA.BIN", data, dir.path());
}
bool makeFat32(const qvtest::TempDir& dir, const std::string& image,
               const std::vector<unsigned char>& data) {
  // 68000 sectors at one per cluster leave more than 65524 clusters after the FATs, as many as a
  // volume needs to count as FAT32.
  return fatfix::makeFat(image, 34000, "-F 32 -s 1 -M 0xF8") &&
         fatfix::putFile(image, "/DATA.BIN", data, dir.path());
}
bool makeNtfs(const qvtest::TempDir& dir, const std::string& image,
              const std::vector<unsigned char>& data) {
  if (!qvtest::makeZeroFile(image, 16ull << 20)) return false;
  if (qvtest::run("mkntfs -F -f -Q -q -c 4096 -s 512 " + qvtest::quote(image)).status != 0)
    return false;
  // ntfscp copies from a file of the host, so the bytes are written there first.
  std::string host = dir.file("put.bin");
  return qvtest::writeFile(host, data.data(), data.size()) &&
         qvtest::run("ntfscp -f " + qvtest::quote(image) + " " + qvtest::quote(host) +
                     " DATA.BIN").status == 0;
}
bool makeExt(const qvtest::TempDir& dir, const std::string& image,
             const std::vector<unsigned char>& data, const std::string& options) {
  if (!qvtest::makeZeroFile(image, 32ull << 20)) return false;
  if (qvtest::run("mkfs.ext4 -q -F " + options + " " + qvtest::quote(image)).status != 0)
    return false;
  std::string host = dir.file("put.bin");
  return qvtest::writeFile(host, data.data(), data.size()) &&
         qvtest::run("debugfs -w -R " + qvtest::quote("write " + host + " DATA.BIN") + " " +
                     qvtest::quote(image)).status == 0;
}
bool makeExt4(const qvtest::TempDir& dir, const std::string& image,
              const std::vector<unsigned char>& data) {
  return makeExt(dir, image, data, "-t ext4 -b 4096 -O 64bit,metadata_csum");
}
bool makeExt2(const qvtest::TempDir& dir, const std::string& image,
              const std::vector<unsigned char>& data) {
  // With 1024-byte blocks the superblock is block 1 on its own; in the 4096-byte blocks of the
  // ext4 volume it lies inside block 0. The two cases cover both layouts.
  return makeExt(dir, image, data, "-t ext2 -b 1024");
}

// Volumes whose boot sector or superblock was wiped: the driver mounted through the overlay
// of a configuration saved from them reads the file back, and nothing reaches the image.
TEST(ConfiguredSupport, WipedVolumesMountOnTheSynthesisedBytes) {
  const Wiped cases[] = {
      {"FAT16", DETECTION_FAT16, makeFat16, "/DATA.BIN"},
      {"FAT32", DETECTION_FAT32, makeFat32, "/DATA.BIN"},
      {"NTFS", DETECTION_NTFS, makeNtfs, "/DATA.BIN"},
      {"ext4 with 64-bit descriptors and metadata checksums", DETECTION_EXT2, makeExt4,
       "/DATA.BIN"},
      {"ext2", DETECTION_EXT2, makeExt2, "/DATA.BIN"},
  };
  for (const Wiped& w : cases) {
    SCOPED_TRACE(w.name);
    // One missing tool skips the whole test, including the volumes that do not need it.
    for (const char* tool : {"mkfs.fat", "mcopy", "mkntfs", "ntfscp", "mkfs.ext4", "debugfs"}) {
      if (!qvtest::haveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    qvtest::TempDir dir;
    std::string image = dir.file("volume.img");
    // 70000 bytes span many clusters on each volume, 35 of 2048 bytes on the FAT16 one, and 69
    // blocks on ext2, more than the 12 direct ones. Reading them back takes the FAT chain, run
    // list or block map and not just the directory entry.
    std::vector<unsigned char> data = fatfix::pattern(70000, 5);
    ASSERT_TRUE(w.make(dir, image, data));

    const bool ext = w.mode == DETECTION_EXT2;
    SupportConfiguration config;
    {
      // The configuration must be saved before the wipe below, as it is read from the very bytes
      // that are cleared. The inner scope ends this support before the image is written.
      ScopedSupport probe(FakeSupport::onFile(image));
      if (ext) {
        config = ext2ConfigurationOf(sectorOf(image, 2, 1024), probe.get());
      } else if (w.mode == DETECTION_NTFS) {
        config = ntfsConfigurationOf(sectorOf(image, 0), probe.get());
      } else {
        config = fatConfigurationOf(sectorOf(image, 0), w.mode);
      }
    }
    std::vector<u8> zero(1024, 0);
    // An ext volume loses the 1024 bytes of its superblock, the others their first 512 bytes.
    ASSERT_TRUE(fatfix::writeAt(image, ext ? 1024 : 0, zero.data(), ext ? 1024 : 512));
    std::string wiped = dir.file("wiped.img");
    // Copied after the wipe and before the mount, so cmp at the end shows any byte changed in
    // between.
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(wiped)).status, 0);

    {
      ScopedSupport fake(FakeSupport::onFile(image));
      ASSERT_TRUE(fake.open());
      SupportWithConfiguration* overlay = createFor(w.mode, fake.get(), &config);
      ASSERT_NE(overlay, nullptr);
      EXPECT_EQ(configuredSupportWarning, nullptr);
      // Starts as failed, so a constructor that did not report success could not pass for one that
      // did.
      u8 failed = 1;
      Driver* driver = nullptr;
      switch (w.mode) {
        case DETECTION_FAT16: driver = new FAT16_Driver(overlay, failed, true, false); break;
        case DETECTION_FAT32: driver = new FAT32_Driver(overlay, failed, true, false); break;
        case DETECTION_NTFS: driver = new NTFS_Driver(overlay, failed, true); break;
        default: driver = new Ext2_Driver(overlay, failed, nullptr, true); break;
      }
      // The synthesised bytes are needed while the driver mounts. The file is read with the
      // overlay switched off, from what the driver took in by then and from the real sectors.
      overlay->setConfigActive(false);
      EXPECT_FALSE(failed) << driver->errorText();
      std::vector<unsigned char> read;
      if (!failed) {
        EXPECT_TRUE(fatfix::readWhole(driver, w.path, &read)) << driver->errorText();
        // Compared with == inside EXPECT_TRUE so that a failure does not print 70000 bytes.
        EXPECT_TRUE(read == data);
      }
      // The driver goes before the overlay it reads through, and the support below both goes last,
      // at the end of the scope.
      driver->release();
      releaseOverlay(overlay);
    }
    qvtest::CommandResult same = qvtest::run("cmp " + qvtest::quote(image) + " " + qvtest::quote(wiped));
    EXPECT_EQ(same.status, 0) << "the image changed: " << same.output;
  }
}

TEST(ConfiguredSupport, OtherModesForwardEverything) {
  ScopedSupport fake(FakeSupport::inMemory(64));
  // A recognisable fill: any synthesised byte would stand out against 0x5A.
  fake->fillSector(0, 0x5A);
  SupportConfiguration config;
  config.setDefaults(false);
  // The list holds automatic and raw modes and two forced kinds other than FAT12, since a creator
  // must also stand aside when a different kind is forced.
  const u32 modes[] = {DETECTION_AUTOMATIC, DETECTION_RAW, DETECTION_FAT16, DETECTION_EXT2};
  for (u32 mode : modes) {
    config.requestedMode = mode;
    // After an automatic detection the mode in effect names a kind: it is not a forced one.
    config.detectionMode = DETECTION_FAT12;
    SCOPED_TRACE(mode);
    SupportWithConfiguration* overlay = createFat12ConfiguredSupport(fake.get(), &config);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getConfigCount(), 0u);
    std::vector<u8> s(512);
    ASSERT_TRUE(overlay->readSectors(0, 1, s.data(), nullptr));
    EXPECT_EQ(s, std::vector<u8>(512, 0x5A));
    releaseOverlay(overlay);
  }
  // A missing configuration is accepted and gives an overlay that replaces no sectors, not a null
  // pointer.
  SupportWithConfiguration* none = createNtfsConfiguredSupport(fake.get(), nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->getConfigCount(), 0u);
  releaseOverlay(none);
}

}  // namespace
