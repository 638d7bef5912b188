// Mounting NTFS volumes made by mkntfs: geometry and label against ntfsinfo, patched boot
// sectors and $Volume records, the probe, raw record access before $MFT is loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/ntfs/ntfs_mft.h"
#include "ntfs_fixtures.h"
#include "support/driver_manager.h"

namespace {

using qvtest::TempDir;

// Returns what follows the first occurrence of key up to the end of its line, less leading blanks,
// or an empty string when key does not occur. Trailing characters stay, so a comparison with it is
// exact. On a last line without a newline, end is npos and substr stops at the end of the text.
std::string infoField(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = text.find('\n', at);
  std::string v = text.substr(at, end - at);
  while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.erase(0, 1);
  return v;
}

// Both sizes are in bytes. The sector size goes to mkntfs and to the support alike, since the boot
// sector has to agree with the support it is mounted from.
struct Geometry {
  unsigned cluster;
  unsigned sector;
};

TEST(NtfsMount, MatchesNtfsinfoAcrossClusterAndSectorSizes) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  const Geometry cases[] = {{512, 512}, {1024, 512}, {4096, 512}, {65536, 512},
                            {4096, 4096}, {16384, 4096}};
  for (const Geometry& g : cases) {
    SCOPED_TRACE("cluster " + std::to_string(g.cluster) + " sector " + std::to_string(g.sector));
    std::string image = tmp.file("m.img");
    // The label carries the cluster size, so the name check below compares a value that changes
    // with the geometry.
    ASSERT_TRUE(ntfsfix::makeNtfs(image, 24, g.cluster, g.sector, "Vol" + std::to_string(g.cluster)));
    std::string info = qvtest::run("ntfsinfo -m " + qvtest::quote(image)).output;
    ntfsfix::Mounted m(image, (u16)g.sector);
    ASSERT_TRUE(m.ok()) << std::hex << m.error();
    // Numbers are compared as decimal text with what ntfsinfo printed; a field missing from its
    // output gives an empty string and fails the comparison.
    EXPECT_EQ(std::to_string(m->getMftRecordBytes()), infoField(info, "MFT Record Size:"));
    EXPECT_EQ(std::to_string(m->blockSize()), infoField(info, "Cluster Size:"));
    EXPECT_EQ(std::to_string(m->blockCount()), infoField(info, "Volume Size in Clusters:"));
    EXPECT_EQ(std::to_string(m->getVersionMajor()) + "." + std::to_string(m->getVersionMinor()),
              infoField(info, "Volume Version:"));
    // The label comes back in a buffer the caller owns and releases with free().
    char* label = m->getVolumeLabel(nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label), infoField(info, "Volume Name:"));
    free(label);
    EXPECT_EQ(m->getCapabilities(), 0xFC1u);
    EXPECT_FALSE(m->isInconsistent());
    // The free space is what ntfscluster counts in $Bitmap.
    std::string counted =
        infoField(qvtest::run("ntfscluster -f -i " + qvtest::quote(image)).output,
                  "bytes of free space     :");
    u64 freeBytes = m->getFreeSpace(nullptr);
    // std::stoull throws on an empty string, so a missing count has to end the test here.
    ASSERT_FALSE(counted.empty());
    EXPECT_EQ(freeBytes, std::stoull(counted));
    EXPECT_GT(freeBytes, 0u);
    // The boot sector copy that mkntfs writes at the end of the support.
    EXPECT_EQ(m->backupBootSectorNumber(), m.support()->getSectorCount() - 1);
  }
}

TEST(NtfsMount, ProbeAndDriverManagerChooseNtfs) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  std::string image = tmp.file("p.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 8));
  std::vector<unsigned char> boot(512);
  ASSERT_TRUE(ntfsfix::readAt(image, 0, boot.data(), 512));
  u16 sectorSize = 0;
  u8 type = 0;
  // The third argument is the size of the support in bytes: 8ull << 20 matches the size 8 given to
  // makeNtfs. The results not asked for are passed as null.
  EXPECT_TRUE(ntfsProbe(boot.data(), 512, 8ull << 20, &sectorSize, nullptr, nullptr, nullptr,
                        nullptr, nullptr, &type));
  EXPECT_EQ(sectorSize, 512);
  EXPECT_EQ(type, 7);
  // One byte short of a 512-byte boot sector, the probe must refuse.
  EXPECT_FALSE(ntfsProbe(boot.data(), 511, 8ull << 20, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr));
  // The same boot sector on a support of half the size: the total it records no longer fits.
  EXPECT_FALSE(ntfsProbe(boot.data(), 512, 4ull << 20, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr));
  // Only the buffer in memory changes; the image stays as mkntfs made it and is mounted further
  // down.
  boot[19] = 1;  // a 16-bit total: a FAT boot sector, not NTFS
  EXPECT_FALSE(ntfsProbe(boot.data(), 512, 8ull << 20, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr));
  // The probe needs 512 bytes, which is one sector of 512 or two of 256.
  EXPECT_EQ(ntfsProbeSectorCount(512), 1u);
  EXPECT_EQ(ntfsProbeSectorCount(256), 2u);

  NTFS_Driver::registerType();
  qvtest::ScopedSupport s(qvtest::FakeSupport::onFile(image, 512, true));
  ASSERT_TRUE(s.open());
  IO_Driver* d = DriverManager::getDriverWithOptions(FS_TYPE_NTFS, s.get(), false, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getStoredType(), (u32)FS_TYPE_NTFS);
  // The driver is released while s still holds the support open beneath it.
  d->release();
}

TEST(NtfsMount, DamagedBootSectorsAreRefused) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  std::string pristine = tmp.file("b0.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(pristine, 8));
  struct Case {
    const char* what;
    size_t offset;
    // Written over the image from offset on; fields of several bytes are little-endian.
    std::vector<unsigned char> bytes;
    u32 error;  // 0: mounts
  };
  // The byte at offset 64 is signed, and a negative value -n means records of 2^n bytes: 0xE0 is
  // -32, so 2^32 bytes; 0xF8 is -8, so 256; 0xF6 is -10, so 1024. In the total at offset 40 the
  // fourth byte set to 1 gives 2^24 sectors, 8 GiB of 512-byte sectors on an 8 MiB image.
  const Case cases[] = {
      {"sector size other than the support's", 11, {0x00, 0x04}, NTFS_ERROR_BOOT_SECTOR},
      {"sectors per cluster not a power of two", 13, {3}, NTFS_ERROR_BOOT_SECTOR},
      {"reserved sectors", 14, {1, 0}, NTFS_ERROR_BOOT_SECTOR},
      {"16-bit total sectors", 19, {0x10, 0}, NTFS_ERROR_BOOT_SECTOR},
      {"media byte", 21, {0x12}, NTFS_ERROR_BOOT_SECTOR},
      {"media byte of a removable medium", 21, {0xF0}, 0},
      {"total beyond the support", 40, {0, 0, 0, 1, 0, 0, 0, 0}, NTFS_ERROR_BOOT_SECTOR},
      {"no signature", 510, {0x55, 0x00}, NTFS_ERROR_BOOT_SECTOR},
      {"records of 2^32 bytes", 64, {0xE0}, NTFS_ERROR_MFT_SIZE},
      {"records of 256 bytes", 64, {0xF8}, NTFS_ERROR_MFT_SIZE},
      {"records of 1024 bytes", 64, {0xF6}, 0},
      {"$MFT past the volume", 48, {0, 0, 0, 0, 1, 0, 0, 0}, NTFS_ERROR_MFT_CLUSTER},
      {"$MFTMirr at the last cluster", 56, {0xFF, 0x07, 0, 0, 0, 0, 0, 0}, NTFS_ERROR_MFT_CLUSTER},
      {"$MFT at a cluster that holds no MFT", 48, {0x01, 0, 0, 0, 0, 0, 0, 0}, NTFS_ERROR_MFT_HEADER},
  };
  // Each case patches a new copy of the pristine image, so damage from one case does not carry
  // over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = tmp.file("b.img");
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    ASSERT_TRUE(ntfsfix::writeAt(image, c.offset, c.bytes.data(), c.bytes.size()));
    // Read back after the patch, so the case that sets 0xF0 expects 0xF0 from the support and the
    // other mounting case expects the byte mkntfs wrote.
    unsigned char media = 0;
    ASSERT_TRUE(ntfsfix::readAt(image, 21, &media, 1));
    ntfsfix::Mounted m(image);
    // The support takes the volume's media byte only from a volume that mounted (the fake
    // support starts with the disk value 0xF8).
    if (c.error == 0) {
      EXPECT_TRUE(m.ok()) << std::hex << m.error();
      EXPECT_EQ(m.support()->getMediaDescriptor(), media);
    } else {
      EXPECT_FALSE(m.ok());
      EXPECT_EQ(m.error(), c.error) << std::hex << m.error();
      // The driver object remains usable after a failed mount, so its error text can still be
      // asked for.
      EXPECT_NE(m->errorText(), nullptr);
      EXPECT_EQ(m.support()->getMediaDescriptor(), 0xF8);
    }
  }
}

TEST(NtfsMount, VolumeVersionsAndDirtyFlag) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  std::string pristine = tmp.file("v0.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(pristine, 8));
  struct Case {
    unsigned char major, minor;
    u16 flags;
    u32 error;
  };
  // The versions that mount are 1.2, 2.7, 3.0 and 3.1; their neighbours 1.0, 3.2 and 4.0 are
  // refused. The last case sets flag bit 0, the dirty flag, which must be reported without
  // stopping the mount.
  const Case cases[] = {{3, 1, 0, 0},    {3, 0, 0, 0}, {2, 7, 0, 0},
                        {1, 2, 0, 0},    {3, 2, 0, NTFS_ERROR_VERSION},
                        {1, 0, 0, NTFS_ERROR_VERSION}, {4, 0, 0, NTFS_ERROR_VERSION},
                        {3, 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " flags " +
                 std::to_string(c.flags));
    std::string image = tmp.file("v.img");
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    // Record 3 is $Volume, and its attribute 0x70 is $VOLUME_INFORMATION.
    ASSERT_TRUE(ntfsfix::patchRecord(image, 3, 1024, [&](std::vector<unsigned char>& r) {
      size_t a = ntfsfix::attributeOffset(r, 0x70);
      ASSERT_NE(a, 0u);
      // In a resident attribute the 16-bit little-endian field at offset 20 tells where the value
      // starts, counted from the attribute.
      size_t value = a + (r[a + 20] | (r[a + 21] << 8));
      // The value opens with 8 reserved bytes, then major version, minor version and 16-bit flags.
      // Only the low byte of the flags is written, which is enough for the values in the table.
      r[value + 8] = c.major;
      r[value + 9] = c.minor;
      r[value + 10] = (unsigned char)c.flags;
    }));
    ntfsfix::Mounted m(image);
    if (c.error) {
      EXPECT_FALSE(m.ok());
      EXPECT_EQ(m.error(), c.error) << std::hex << m.error();
      continue;
    }
    ASSERT_TRUE(m.ok()) << std::hex << m.error();
    EXPECT_EQ(m->isInconsistent(), c.flags != 0);
    EXPECT_EQ(m->isDirty(), c.flags != 0);
  }
}

TEST(NtfsMount, SystemRecordsAreChecked) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  std::string pristine = tmp.file("s0.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(pristine, 8));
  struct Case {
    const char* what;
    uint64_t record;
    uint32_t attribute;
    size_t valueOffset;  // byte of the value to change
    unsigned char value;
    u32 error;
  };
  // In a $FILE_NAME value (0x30) the UTF-16 name starts at byte 66, so that byte is the low half
  // of its first character. Changing it turns $Volume into vVolume while the name keeps its
  // length.
  const Case cases[] = {
      {"$Volume renamed", 3, 0x30, 66, 'v', NTFS_ERROR_VOLUME_NAME},
      {"$MFT renamed", 0, 0x30, 66, 'm', NTFS_ERROR_MFT_NAME},
      {"$MFTMirr renamed", 1, 0x30, 66, 'm', NTFS_ERROR_MFTMIRR_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = tmp.file("s.img");
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    ASSERT_TRUE(ntfsfix::patchRecord(image, c.record, 1024, [&](std::vector<unsigned char>& r) {
      size_t a = ntfsfix::attributeOffset(r, c.attribute);
      ASSERT_NE(a, 0u);
      size_t value = a + (r[a + 20] | (r[a + 21] << 8));
      r[value + c.valueOffset] = c.value;
    }));
    ntfsfix::Mounted m(image);
    EXPECT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.error) << std::hex << m.error();
    if (c.record == 0) {
      // Without $MFT only the first 16 records can be reached, and nothing written.
      u32 size = 0;
      // Records count from 0, so 16 is the first one beyond the reach of a driver without $MFT.
      u8* r = m->readMftRecord(16, &size);
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_NOT_INITIALIZED_READ);
      u8 record[1024] = {0};
      // Record 5 lies among the first 16, so the refusal comes from the missing $MFT and not from
      // the record number.
      EXPECT_FALSE(m->writeMftRecord(5, record));
      EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_NOT_INITIALIZED_WRITE);
    }
  }
}

TEST(NtfsMount, AttributeDefinitionsAndTimes) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  std::string image = tmp.file("a.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 8));
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  // A marker value: the queries that follow must answer false without replacing it, which shows
  // that a plain "no" is not recorded as an error.
  m->setError(0x1234);  // left as it was by the load
  EXPECT_FALSE(m->canBeNonResident(0x30));
  EXPECT_EQ(m->getError(), 0x1234u);
  EXPECT_FALSE(m->canBeNonResident(0x10));  // $STANDARD_INFORMATION: resident only
  EXPECT_TRUE(m->canBeNonResident(0x80));
  EXPECT_TRUE(m->canBeNonResident(0xA0));
  // A type that $AttrDef does not define answers false.
  EXPECT_FALSE(m->canBeNonResident(0x12345));
  EXPECT_GT(m->getAttrDefCount(), 10u);

  // 116444736000000000 is 1 January 1970 as a count of 100-nanosecond units since 1601, so one
  // second is 10000000 units. Times outside the range of 32-bit Unix seconds give 0 instead of
  // wrapping: one unit before 1970, and 2^32 seconds after it.
  EXPECT_EQ(fileTimeToUnix(116444736000000000ull), 0u);
  EXPECT_EQ(fileTimeToUnix(116444736000000000ull + 10000000ull * 86400), 86400u);
  EXPECT_EQ(fileTimeToUnix(116444736000000000ull - 1), 0u);
  EXPECT_EQ(fileTimeToUnix(116444736000000000ull + 10000000ull * 0x100000000ull), 0u);
  EXPECT_EQ(unixToFileTime(1), 116444736010000000ull);
  EXPECT_EQ(fileTimeToUnix(unixToFileTime(1700000000)), 1700000000u);
}

// $Boot's $DATA (the last attribute of record 7) given other mapping pairs, its highest
// VCN following them; the record grows as far as the pairs need.
void setBootRuns(const std::string& image, const std::vector<unsigned char>& pairs,
                 uint64_t totalClusters) {
  ASSERT_TRUE(ntfsfix::patchRecord(image, 7, 1024, [&](std::vector<unsigned char>& r) {
    size_t a = ntfsfix::attributeOffset(r, 0x80);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(r[a + 8], 1);  // non-resident
    // Offset 32 of a non-resident attribute holds the 16-bit offset of its mapping pairs.
    size_t mp = r[a + 32] | (r[a + 33] << 8);
    // The pairs need one zero byte to end them, and attribute lengths are multiples of 8. With mp
    // at 64 and 12 bytes of pairs, 64 + 12 + 1 = 77 is rounded up to 80.
    uint32_t length = (uint32_t)((mp + pairs.size() + 1 + 7) & ~7ull);
    uint32_t oldLength = r[a + 4] | (r[a + 5] << 8);
    // The end marker must come straight after this attribute: it can then change length without
    // any other attribute having to move.
    ASSERT_EQ(r[a + oldLength] | (r[a + oldLength + 1] << 8), 0xFFFF);  // the last attribute
    // Leaves room for the 8 bytes of end marker and padding written after the attribute.
    ASSERT_LT(a + length + 8, r.size());
    // Clearing first supplies both the zero that ends the pairs and the padding up to the new
    // length.
    std::fill(r.begin() + a + mp, r.begin() + a + length, 0);
    std::copy(pairs.begin(), pairs.end(), r.begin() + a + mp);
    r[a + 4] = (unsigned char)length;
    r[a + 5] = (unsigned char)(length >> 8);
    // The highest VCN, at offset 24, counts from 0 and so is one less than the clusters of all
    // runs.
    for (int i = 0; i < 8; i++) r[a + 24 + i] = (unsigned char)((totalClusters - 1) >> (8 * i));
    // The end marker, four 0xFF bytes and four zeros, goes to the new end of the attribute.
    for (int i = 0; i < 8; i++) r[a + length + i] = i < 4 ? 0xFF : 0;
    // The bytes in use, kept at offset 24 of the record header, must cover the moved end marker.
    uint32_t used = (uint32_t)(a + length + 8);
    for (int i = 0; i < 4; i++) r[24 + i] = (unsigned char)(used >> (8 * i));
  }));
}

// The copy of the boot sector is looked for in the clusters of $Boot's runs: runs that
// reach past the volume are looked at only inside it, so a crafted 2^40-cluster run
// answers at once (a walk of every cluster it claims would take hours).
TEST(NtfsMount, BootCopySearchStaysInsideTheVolume) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  TempDir tmp;
  std::string pristine = tmp.file("b0.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(pristine, 8));
  struct Case {
    const char* what;
    std::vector<unsigned char> pairs;  // after the first run: 2 clusters at cluster 0
    uint64_t clusters;                 // of all runs
  };
  // In the header byte of a pair the low digit is the size of the length and the high digit the
  // size of the cluster offset. 0x26 has 6 length bytes, whose last is 1 (2^40), then 2 offset
  // bytes, 0x05DC (1500). Offsets are relative to the start of the previous run, here cluster 0,
  // so they are also absolute.
  const Case cases[] = {
      // 2^40 clusters from cluster 1500 (past the middle of the support)
      {"a run of 2^40 clusters", {0x26, 0, 0, 0, 0, 0, 1, 0xDC, 0x05}, 2 + (1ull << 40)},
      // 2^61 clusters from cluster 2^62: nothing of it lies in the volume
      {"a run far past the volume",
       {0x88, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0x40}, 2 + (1ull << 61)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = tmp.file("b.img");
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    // One length byte and one offset byte: 2 clusters at cluster 0, where the boot sector itself
    // lies.
    std::vector<unsigned char> pairs = {0x11, 0x02, 0x00};
    pairs.insert(pairs.end(), c.pairs.begin(), c.pairs.end());
    setBootRuns(image, pairs, c.clusters);
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok()) << std::hex << m.error();
    // Forgets the reads made by mounting, so that the sum below counts the search alone.
    m.support()->clearCalls();
    // No sector in those runs matches: the copy is the support's last sector (past the
    // volume), as mkntfs put it.
    EXPECT_EQ(m->backupBootSectorNumber(), m.support()->getSectorCount() - 1);
    u64 sectorsRead = 0;
    for (const qvtest::RawCall& call : m.support()->calls()) sectorsRead += call.write ? 0 : call.count;
    // One pass over the whole volume is allowed, with 64 sectors to spare for reads outside it,
    // such as the support's last sector.
    EXPECT_LE(sectorsRead, m->getTotalSectors() + 64);
  }
}

}  // namespace
