// The FAT detection tests over images mkfs.fat made: at the cluster counts where the FAT
// kind changes they agree with the kind mkfs.fat chose and with fsck.fat -n; clean volumes
// pass; one damaged field gives exactly its finding; the lists carry the bytes they checked,
// where they came from and how to show them; the display's own support and configuration
// are what the Test menu's entry points read.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "structviews/view_builders.h"
#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/tools.h"
#include "fs/fat/fat_bootsector.h"
#include "structviews/supporttest_fat.h"
#include "structviews/supporttests.h"
#include "support/support_registry.h"
#include "tests/support/disk_test_support.h"

using qvtest::FakeSupport;
using qvtest::ScopedSupport;
using qvtest::run;

namespace {

typedef std::vector<std::string> Lines;

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  size_t end = t.find_last_not_of(' ');
  return end == std::string::npos ? "" : t.substr(0, end + 1);
}

// What failed, one "title | label" per check that missed its expectation, with its code.
Lines findings(ExpectedValuesLists& lists) {
  Lines out;
  for (size_t i = 0; i < lists.getCount(); i++) {
    ExpectedValuesList* l = lists[i];
    for (size_t j = 0; j < l->getCount(); j++) {
      u32 r = (*l)[j]->check();
      if (r != 0)
        out.push_back(trimmed(l->title()) + " | " + trimmed((*l)[j]->getName()) + " | " +
                      std::to_string(r));
    }
  }
  return out;
}

Lines titles(ExpectedValuesLists& lists) {
  Lines out;
  for (size_t i = 0; i < lists.getCount(); i++) out.push_back(trimmed(lists[i]->title()));
  return out;
}

// Every report line of a list.
Lines reportLines(ExpectedValuesList* l) {
  Lines out;
  for (size_t j = 0; j < l->getCount(); j++) {
    char* t = (*l)[j]->format();
    out.push_back(t);
    free(t);
  }
  return out;
}

u64 le(const std::vector<u8>& b, size_t at, int n) {
  u64 v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + i];
  return v;
}

struct Image {
  qvtest::TempDir dir;
  std::string path = dir.file("fat.img");
  u32 sectorSize = 512;
  std::vector<u8> at(u64 offset, u64 n) { return qvtest::readBytes(path, offset, size_t(n)); }
  void put(u64 offset, const std::vector<u8>& b) {
    ASSERT_TRUE(qvtest::writeBytes(path, offset, b.data(), b.size()));
  }
  void putLe(u64 offset, u64 value, int n) {
    std::vector<u8> b(n);
    for (int i = 0; i < n; i++) b[i] = u8(value >> (8 * i));
    put(offset, b);
  }
  std::vector<u8> boot() { return at(0, sectorSize); }
  u64 reserved() { return le(boot(), FAT_BS_RESERVED_SECTORS, 2); }
  u64 sectorsPerFat() {
    std::vector<u8> b = boot();
    return fatSectorsPerFat(b.data());
  }
  // Byte offset of the first sector of FAT n (0-based).
  u64 fatOffset(u64 n) { return (reserved() + n * sectorsPerFat()) * sectorSize; }
  bool mkfs(const std::string& options, u64 sectors) {
    if (!qvtest::makeZeroFile(path, sectors * sectorSize)) return false;
    return run("mkfs.fat " + options + " -S " + std::to_string(sectorSize) + " " + path +
               " >/dev/null 2>&1")
               .status == 0;
  }
};

// What fsck.fat -n says of an image: its verdict, entry width and data clusters.
struct FsckView {
  bool ok = false;
  u64 bits = 0, clusters = 0;
  std::string output;
};
FsckView fsck(const std::string& path) {
  FsckView v;
  qvtest::CommandResult r = run("fsck.fat -n -v " + path + " 2>&1");
  v.ok = r.status == 0;
  v.output = r.output;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex("FATs, (\\d+) bit entries"))) v.bits = std::stoull(m[1]);
  if (std::regex_search(r.output, m, std::regex("(\\d+) data clusters"))) v.clusters = std::stoull(m[1]);
  // A volume it refuses for its FAT size: the count is in the refusal.
  else if (std::regex_search(r.output, m, std::regex("has (\\d+) clusters"))) v.clusters = std::stoull(m[1]);
  return v;
}

// A volume of one cluster a sector with exactly `clusters` clusters, as mkfs.fat lays it
// out (the sector count found by asking fsck.fat how many clusters it sees).
bool makeWithClusters(Image& img, int bits, u64 clusters) {
  std::string options = "-a -F " + std::to_string(bits) + " -s 1 -f 2 -R " +
                        (bits == 32 ? "32" : "1") + " -g 16/32";
  u64 sectors = clusters + (bits == 12 ? 40 : bits == 16 ? 34 + clusters / 128 : 40 + clusters / 64);
  for (int attempt = 0; attempt < 10; attempt++) {
    if (!img.mkfs(options, sectors)) {
      sectors++;
      continue;
    }
    u64 seen = fsck(img.path).clusters;
    if (seen == clusters) return true;
    sectors = sectors + clusters - seen;
  }
  return false;
}

// Moves the end of the volume by `delta` sectors: the totals and the file.
void resize(Image& img, i64 delta) {
  std::vector<u8> b = img.boot();
  u64 t16 = le(b, FAT_BS_TOTAL16, 2);
  if (t16 != 0)
    img.putLe(FAT_BS_TOTAL16, u64(i64(t16) + delta), 2);
  else
    img.putLe(FAT_BS_TOTAL32, u64(i64(le(b, FAT_BS_TOTAL32, 4)) + delta), 4);
  u64 total = t16 != 0 ? t16 : le(b, FAT_BS_TOTAL32, 4);
  ASSERT_EQ(truncate(img.path.c_str(), off_t((total + delta) * img.sectorSize)), 0);
}

// The three tests on one support, each checked for leaving the registry as it found it
// (the configured support released).
struct Tested {
  ExpectedValuesLists* lists = nullptr;
  Tested(int bits, Support_Bloc* support, const SupportConfiguration* configuration = nullptr) {
    size_t before = SupportBlocManager::getCount();
    lists = testFatDetectionOn(u32(bits), support, configuration);
    EXPECT_EQ(SupportBlocManager::getCount(), before) << "configured support kept";
  }
  ~Tested() { delete lists; }
  Tested(const Tested&) = delete;
  Tested& operator=(const Tested&) = delete;
  ExpectedValuesList* list(size_t i) { return i < lists->getCount() ? (*lists)[i] : nullptr; }
  bool passed() { return allChecksPassed(*lists); }
  Lines found() { return findings(*lists); }
};

struct OnFile {
  ScopedSupport fake;
  OnFile(Image& img, u32 sectorSize = 0, u64 sectorsPerTrack = 0, u64 heads = 0,
         u32 access = 0)
      : fake(FakeSupport::onFile(img.path, u16(sectorSize ? sectorSize : img.sectorSize))) {
    EXPECT_TRUE(fake.open());
    fake->setGeometry(sectorsPerTrack, heads, access);
  }
};

}  // namespace

// At the cluster counts where the FAT kind changes, each test is valid exactly when fsck.fat
// accepts the volume and sees entries of the test's width; a volume of one kind fails the
// other kinds' tests on its cluster count.
TEST(FatDetection, CountsWhereTheKindChangesAgreeWithMkfsAndFsck) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("fsck.fat");
  struct Case {
    int bits;        // what mkfs.fat was asked for
    u64 made;        // the clusters it laid out
    i64 moved;       // sectors the end of the volume is then moved by
    u64 clusters;    // what the volume then holds
  } cases[] = {
      {12, 4084, 0, 4084},
      // mkfs.fat keeps a margin above the FAT16 minimum; the end is moved down to it.
      {16, 4087, -2, 4085},
      {16, 65524, 0, 65524},
      {32, 65525, 0, 65525},
      // A FAT12 layout one cluster past the FAT12 limit: no test accepts it.
      {12, 4084, 1, 4085},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("FAT" + std::to_string(c.bits) + " " + std::to_string(c.clusters));
    Image img;
    ASSERT_TRUE(makeWithClusters(img, c.bits, c.made));
    if (c.moved != 0) resize(img, c.moved);
    FsckView oracle = fsck(img.path);
    ASSERT_EQ(oracle.clusters, c.clusters) << oracle.output;
    OnFile s(img);
    for (int bits : {12, 16, 32}) {
      SCOPED_TRACE("test FAT" + std::to_string(bits));
      Tested r(bits, s.fake.get());
      bool expected = oracle.ok && oracle.bits == u64(bits) && c.bits == bits;
      EXPECT_EQ(r.passed(), expected) << ::testing::PrintToString(r.found());
      if (c.bits == bits && !expected) {
        // The layout of the test's kind, with one cluster too many: that alone fails.
        EXPECT_EQ(r.found(), Lines({"Boot sector | Number of clusters | 2"}));
      }
      // The count check answers by the kind's range whatever the layout.
      bool inRange = bits == 12   ? c.clusters <= 4084
                     : bits == 16 ? c.clusters >= 4085 && c.clusters <= 65524
                                  : c.clusters >= 65525;
      bool countFails = false;
      for (const std::string& f : r.found()) countFails |= f == "Boot sector | Number of clusters | 2";
      EXPECT_EQ(countFails, !inRange) << ::testing::PrintToString(r.found());
    }
  }
}

// Clean volumes of each kind and sector size pass, their lists holding the sectors read,
// where they lie and their views; the report prints the sets as ranges.
TEST(FatDetection, CleanVolumesPassWithTheirSectorsAndViews) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  struct Case {
    int bits;
    u32 sectorSize;
    u64 megabytes;
  } cases[] = {{12, 512, 2}, {16, 512, 16}, {32, 512, 64}, {16, 4096, 64}, {32, 4096, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE("FAT" + std::to_string(c.bits) + " " + std::to_string(c.sectorSize));
    Image img;
    img.sectorSize = c.sectorSize;
    ASSERT_TRUE(img.mkfs("-F " + std::to_string(c.bits) + " -g 16/63",
                         c.megabytes * 1024 * 1024 / c.sectorSize));
    ASSERT_TRUE(qvtest::checkFat(img.path).ok);
    // Addressed by cylinder, head and sector with the geometry the boot sector names.
    OnFile s(img, 0, 63, 16, 1);
    Tested r(c.bits, s.fake.get());
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.found(), Lines());
    if (c.bits == 12)
      EXPECT_EQ(titles(*r.lists), Lines({"Boot sector"}));
    else
      EXPECT_EQ(titles(*r.lists), Lines({"Boot sector", "First sector of FAT 1", "First sector of FAT 2"}));
    ExpectedValuesList* boot = r.list(0);
    ASSERT_NE(boot, nullptr);
    ASSERT_EQ(boot->getDataSize(), c.sectorSize);
    EXPECT_EQ(std::vector<u8>(boot->getData(), boot->getData() + c.sectorSize), img.boot());
    EXPECT_EQ(boot->getFirstSector(), 0u);
    EXPECT_TRUE(boot->isFirstSectorKnown());
    EXPECT_EQ(boot->getViewBuilder(), c.bits == 32 ? createFat32BootSectorView : createFat1216BootSectorView);
    Lines lines = reportLines(boot);
    EXPECT_EQ(lines[0], (c.bits == 32 ? "Bytes per sector                : " : "Bytes per sector         : ") +
                            std::to_string(c.sectorSize) + " (" + std::to_string(c.sectorSize) + ")");
    bool sawSets = false, sawChs = false;
    for (const std::string& l : lines) {
      if (l.find("Sectors per cluster") == 0) {
        EXPECT_NE(l.find("(1-2, 4, 8, 16, 32, 64, 128)"), std::string::npos) << l;
        sawSets = true;
      }
      if (l.find("Media descriptor") == 0) {
        EXPECT_NE(l.find(": 248 (240, 248-255)"), std::string::npos) << l;
      }
      if (l.find("Heads per cylinder") == 0) sawChs = l.find(": 16 (16)") != std::string::npos;
    }
    EXPECT_TRUE(sawSets);
    EXPECT_TRUE(sawChs);
    for (size_t i = 1; i < r.lists->getCount(); i++) {
      ExpectedValuesList* l = r.list(i);
      u64 offset = img.fatOffset(i - 1);
      EXPECT_EQ(l->getFirstSector() * c.sectorSize, offset);
      ASSERT_EQ(l->getDataSize(), c.sectorSize);
      EXPECT_EQ(std::vector<u8>(l->getData(), l->getData() + c.sectorSize), img.at(offset, c.sectorSize));
      EXPECT_EQ(l->getViewBuilder(), c.bits == 16 ? createFat16FatView : createFat32FatView);
      EXPECT_EQ(reportLines(l), Lines({c.bits == 16 ? "Dirty flag value: 128 (128)" : "Dirty flag value: 8 (8)"}));
    }
  }
}

// One damaged field gives exactly its finding; fsck.fat -n sees the same damage.
TEST(FatDetection, OneDamagedFieldGivesExactlyItsFinding) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("fsck.fat");
  struct Case {
    const char* name;
    int bits;
    std::function<void(Image&)> damage;
    Lines expected;
    const char* fsckSays;  // null: fsck.fat is not asked
  } cases[] = {
      {"clean bit clear in both FATs", 16,
       [](Image& img) {
         for (int n = 0; n < 2; n++) img.put(img.fatOffset(n) + 3, {u8(img.at(img.fatOffset(n) + 3, 1)[0] & 0x7F)});
       },
       {"First sector of FAT 1 | Dirty flag value | 1", "First sector of FAT 2 | Dirty flag value | 1"},
       "Dirty bit is set"},
      {"clean bit clear in both FATs", 32,
       [](Image& img) {
         for (int n = 0; n < 2; n++) img.put(img.fatOffset(n) + 7, {u8(img.at(img.fatOffset(n) + 7, 1)[0] & ~8)});
       },
       {"First sector of FAT 1 | Dirty flag value | 1", "First sector of FAT 2 | Dirty flag value | 1"},
       "Dirty bit is set"},
      {"FAT copies differ", 16, [](Image& img) { img.put(img.fatOffset(1) + 100, {0x01}); },
       {"First sector of FAT 2 | FAT differs. | 2"}, "FATs differ"},
      {"FAT copies differ", 32, [](Image& img) { img.put(img.fatOffset(1) + 100, {0x01}); },
       {"First sector of FAT 2 | FAT differs. | 2"}, "FATs differ"},
      {"bytes per sector 0", 16, [](Image& img) { img.putLe(FAT_BS_BYTES_PER_SECTOR, 0, 2); },
       {"Boot sector | Bytes per sector | 2",
        "Boot sector | Number of clusters       : not checked (wrong bytes per sector). | 2",
        "Boot sector | Number of sectors per FAT: not checked (wrong bytes per sector). | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"},
       "Logical sector size is zero"},
      {"bytes per sector 0", 32, [](Image& img) { img.putLe(FAT_BS_BYTES_PER_SECTOR, 0, 2); },
       {"Boot sector | Bytes per sector | 2",
        "Boot sector | Number of clusters              : not checked (wrong bytes per sector). | 2",
        "Boot sector | Root first cluster              : not checked (wrong bytes per sector). | 2",
        "Boot sector | Number of sectors per FAT (long): not checked (wrong bytes per sector). | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"},
       "Logical sector size is zero"},
      {"three sectors per cluster", 12, [](Image& img) { img.put(FAT_BS_SECTORS_PER_CLUSTER, {3}); },
       {"Boot sector | Sectors per cluster | 2",
        "Boot sector | Number of clusters       : not checked (wrong sectors per cluster). | 2",
        "Boot sector | Number of sectors per FAT: not checked (wrong sectors per cluster). | 2"},
       nullptr},
      {"both sector counts 0", 12, [](Image& img) { img.putLe(FAT_BS_TOTAL16, 0, 2); },
       {"Boot sector | Number of sectors (long) | 2", "Boot sector | Number of clusters | 2"}, nullptr},
      {"long count beside the short one differs", 12, [](Image& img) {
         img.putLe(FAT_BS_TOTAL32, le(img.boot(), FAT_BS_TOTAL16, 2) + 1, 4);
       },
       {"Boot sector | Number of sectors (long) | 2"}, nullptr},
      {"short count past the support", 12, [](Image& img) {
         img.putLe(FAT_BS_TOTAL16, le(img.boot(), FAT_BS_TOTAL16, 2) + 1, 2);
       },
       {"Boot sector | Number of sectors (short) | 2"}, nullptr},
      // The data area starts past the end: no cluster, not a wrapped count.
      {"reserved sectors past the end", 12, [](Image& img) { img.putLe(FAT_BS_RESERVED_SECTORS, 65535, 2); },
       {"Boot sector | Number of clusters | 2"}, nullptr},
      // One sector less per FAT: too small for the clusters it now covers.
      {"a FAT sector too few", 16, [](Image& img) {
         img.putLe(FAT_BS_SECTORS_PER_FAT16, img.sectorsPerFat() - 1, 2);
       },
       {"Boot sector | Number of sectors per FAT | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"},
       nullptr},
      {"a FAT sector too few", 12, [](Image& img) {
         img.putLe(FAT_BS_SECTORS_PER_FAT16, img.sectorsPerFat() - 1, 2);
       },
       {"Boot sector | Number of sectors per FAT | 2"}, nullptr},
      {"a FAT sector too few", 32, [](Image& img) {
         img.putLe(FAT_BS_SECTORS_PER_FAT32, img.sectorsPerFat() - 1, 4);
       },
       {"Boot sector | Number of sectors per FAT (long) | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"},
       nullptr},
      {"no extended boot signature", 16, [](Image& img) { img.put(FAT16_BS_EXT_SIGNATURE, {0}); },
       {"Boot sector | Additional information | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"}, nullptr},
      {"FAT32 version 1", 32, [](Image& img) { img.putLe(FAT_BS_FS_VERSION, 1, 2); },
       {"Boot sector | FAT version | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"}, nullptr},
      {"root cluster past the last cluster", 32, [](Image& img) {
         std::vector<u8> b = img.boot();
         img.putLe(FAT_BS_ROOT_CLUSTER, fatClusterCount(b.data()) + 2, 4);
       },
       {"Boot sector | Root first cluster | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"}, nullptr},
      {"media 0x12", 12, [](Image& img) { img.put(FAT_BS_MEDIA, {0x12}); },
       {"Boot sector | Media descriptor | 2"}, nullptr},
      {"no boot signature", 12, [](Image& img) { img.putLe(FAT_BS_SIGNATURE, 0, 2); },
       {"Boot sector | Boot signature | 2"}, nullptr},
      // Without mirroring only the active FAT is used, and it must exist.
      {"active FAT 3 of 2", 32, [](Image& img) { img.putLe(FAT_BS_EXT_FLAGS, 0x82, 2); },
       {"Boot sector | Active FAT | 2",
        "First sector of FAT | Not checked as boot sector is not valid. | 2"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " FAT" + std::to_string(c.bits));
    Image img;
    u64 mb = c.bits == 12 ? 2 : c.bits == 16 ? 16 : 64;
    ASSERT_TRUE(img.mkfs("-F " + std::to_string(c.bits), mb * 2048));
    c.damage(img);
    if (c.fsckSays) {
      FsckView oracle = fsck(img.path);
      EXPECT_NE(oracle.output.find(c.fsckSays), std::string::npos) << oracle.output;
    }
    OnFile s(img);
    Tested r(c.bits, s.fake.get());
    EXPECT_EQ(r.found(), c.expected);
    bool readOnlyOnly = true;
    for (const std::string& f : c.expected) readOnlyOnly &= f.back() == '1';
    EXPECT_EQ(r.passed(), readOnlyOnly);
  }
}

// Without mirroring, only the active FAT is read, at its own place.
TEST(FatDetection, Fat32WithoutMirroringReadsOnlyTheActiveFat) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  ASSERT_TRUE(img.mkfs("-F 32", 64 * 2048));
  img.putLe(FAT_BS_EXT_FLAGS, 0x81, 2);
  OnFile s(img);
  Tested r(32, s.fake.get());
  EXPECT_EQ(r.found(), Lines());
  ASSERT_EQ(titles(*r.lists), Lines({"Boot sector", "First sector of FAT 2"}));
  EXPECT_EQ(r.list(1)->getFirstSector(), img.reserved() + img.sectorsPerFat());
}

// Sectors that cannot be read become messages; the test still answers.
TEST(FatDetection, UnreadableSectorsAndSmallSectors) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  ASSERT_TRUE(img.mkfs("-F 16", 16 * 2048));
  u64 fat1 = img.reserved(), fat2 = img.reserved() + img.sectorsPerFat();
  {
    OnFile s(img);
    s.fake->failRead(0);
    Tested r(16, s.fake.get());
    EXPECT_EQ(r.found(), Lines({"Boot sector | Unable to read boot sector. | 2",
                                "First sector of FAT | Not checked as boot sector is not valid. | 2"}));
    EXPECT_EQ(r.list(0)->getDataSize(), 512u);
  }
  {
    // The second FAT becomes the reference.
    OnFile s(img);
    s.fake->failRead(fat1);
    img.put(img.fatOffset(1) + 3, {0x7F});
    Tested r(16, s.fake.get());
    EXPECT_EQ(titles(*r.lists), Lines({"Boot sector", "First sector of FAT 2"}));
    EXPECT_EQ(r.found(), Lines({"First sector of FAT 2 | Dirty flag value | 1"}));
    img.put(img.fatOffset(1) + 3, {0xFF});
  }
  {
    OnFile s(img);
    s.fake->failRead(fat1);
    s.fake->failRead(fat2);
    Tested r(16, s.fake.get());
    EXPECT_EQ(r.found(), Lines({"First sector of FAT | Cannot read first sector of FAT for all FATs. | 2"}));
  }
  {
    // 256-byte sectors cannot hold a boot sector.
    OnFile s(img, 256);
    for (int bits : {12, 16, 32}) {
      Tested r(bits, s.fake.get());
      EXPECT_EQ(r.found(), Lines({"Boot sector | Too small sector size. | 2"}));
      EXPECT_EQ(r.list(0)->getData(), nullptr);
    }
  }
  {
    // A support whose geometry is not the one of the boot sector, addressed by CHS.
    OnFile s(img, 0, 63, 255, 1);
    std::vector<u8> b = img.boot();
    ASSERT_NE(le(b, FAT_BS_SECTORS_PER_TRACK, 2), 63u);
    ASSERT_NE(le(b, FAT_BS_HEADS, 2), 255u);
    Tested r(16, s.fake.get());
    EXPECT_EQ(r.found(), Lines({"Boot sector | Sectors per track | 2", "Boot sector | Heads per cylinder | 2",
                                "First sector of FAT | Not checked as boot sector is not valid. | 2"}));
  }
}

// A configuration that forces FAT16 is tested on the boot sector it describes, not on the
// wiped one of the medium; the FATs still come from the medium.
TEST(FatDetection, ForcedConfigurationIsTestedOnItsOwnBootSector) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  ASSERT_TRUE(img.mkfs("-F 16", 16 * 2048));
  std::vector<u8> bs = img.boot();
  img.put(0, std::vector<u8>(512, 0));
  SupportConfiguration c;
  c.setDefaults(false);
  c.requestedMode = c.detectionMode = DETECTION_FAT16;
  c.clusterSize = fatClusterBytes(bs.data());
  c.fatCount = bs[FAT_BS_FAT_COUNT];
  c.firstUsedFat = 0;
  c.usedFatCount = c.fatCount;
  c.firstFatSector = u32(le(bs, FAT_BS_RESERVED_SECTORS, 2));
  c.sectorsPerFat = fatSectorsPerFat(bs.data());
  c.rootDirSectors = fatRootDirSectors(bs.data());
  OnFile s(img);
  Tested r(16, s.fake.get(), &c);
  EXPECT_EQ(r.found(), Lines());
  EXPECT_EQ(titles(*r.lists), Lines({"Boot sector", "First sector of FAT 1", "First sector of FAT 2"}));
  EXPECT_EQ(le(std::vector<u8>(r.list(0)->getData(), r.list(0)->getData() + 512), FAT_BS_SIGNATURE, 2), 0xAA55u);
  // Unforced, the same support shows its wiped sector.
  Tested plain(16, s.fake.get());
  EXPECT_FALSE(plain.passed());
}

namespace {

class QuietTextUi : public TextUserInterface {
 public:
  QuietTextUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~QuietTextUi() override { userInterface = previous; }
  void runError() override {}
  UserInterface* previous;
};

}  // namespace

// The Test menu's entry points read the display's support with its configuration.
TEST(FatDetection, EntryPointsTestTheDisplaysSupport) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  ASSERT_TRUE(img.mkfs("-F 16", 16 * 2048));
  qvtest::FakeConsole screen{100, 40};
  QuietTextUi ui;
  OnFile s(img);
  SupportDisplay* display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(display);
  display->setSupport(s.fake.get(), true);
  display->currentConfiguration.detect(s.fake.get(), 0);
  struct Entry {
    ExpectedValuesLists* (*test)(DisplayHost*);
    bool passes;
  } entries[] = {{testFat12Detection, false}, {testFat16Detection, true}, {testFat32Detection, false}};
  for (const Entry& e : entries) {
    ExpectedValuesLists* lists = e.test(display);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(allChecksPassed(*lists), e.passes);
    EXPECT_EQ(trimmed((*lists)[0]->title()), "Boot sector");
    delete lists;
  }
  ui.windows->remove(display);
}
