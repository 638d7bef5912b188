// The FAT explore drivers on images made by mkfs.fat and filled by mtools: which file a
// cluster starts (against mshowfat), the FAT32 information sector's copy (against dd), the
// configured FATs in use, read-only after the first flush, a first FAT sector no copy
// gives, and the usage caches dropped after another writer changed the volume.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fat_fixtures.h"
#include "fat_mount.h"
#include "fs/fat/fat_explore.h"
#include "support/driver_manager.h"

namespace {

using fatfix::mtools;

// The explore driver of the given FAT type on an image, with the configuration a display
// would hold for it.
struct Explored {
  // Declared before the driver pointers and released after them: the destructor's body frees the
  // driver first, then config and support go, since the driver was given pointers to both.
  qvtest::ScopedSupport support;
  SupportConfiguration config;
  FAT_Driver* driver = nullptr;
  // The same object as driver, seen through its explore base. It is not released on its own, and
  // it dangles once driver has been released.
  FAT_ExploreCommon* explore = nullptr;
  // Starts at 1 so that ok() stays false when the support does not open and build is not reached.
  u8 failed = 1;

  // Opens the image, fills the configuration from what is on it, then builds the driver. The order
  // matters: the driver gets the address of config, so the automatic values must be in place
  // before its constructor runs. If the image does not open, driver stays null and ok() tells it.
  Explored(const std::string& image, int type, bool readOnly = true, u16 sectorSize = 512) {
    support.reset(qvtest::FakeSupport::onFile(image, sectorSize));
    if (!support || !support.open()) return;
    config.setDefaults(false);
    config.computeAutomatic(support.get(), readOnly);
    build(type, readOnly);
  }
  // Also called by a test on its own, to make a second driver on the same support and
  // configuration. It overwrites driver and explore without releasing what they held, so the
  // caller must release the old driver first.
  void build(int type, bool readOnly) {
    if (type == 12) {
      FAT12_Explore* e = new FAT12_Explore(support.get(), &config, readOnly, failed);
      driver = e;
      explore = e;
    } else if (type == 16) {
      FAT16_Explore* e = new FAT16_Explore(support.get(), &config, readOnly, failed);
      driver = e;
      explore = e;
    } else {
      FAT32_Explore* e = new FAT32_Explore(support.get(), &config, readOnly, failed);
      driver = e;
      explore = e;
    }
  }
  ~Explored() {
    if (driver) DriverManager::release(driver);
  }
  bool ok() const { return driver && !failed; }
  qvtest::FakeSupport* fake() const { return support.as<qvtest::FakeSupport>(); }
  // Gives describeInode's answer as a std::string and frees the C string. A null answer becomes
  // "(null)", so a comparison fails with a readable message instead of crashing.
  std::string inode(u64 cluster) {
    char* t = explore->describeInode(cluster);
    std::string s = t ? t : "(null)";
    free(t);
    return s;
  }
};

// The clusters mshowfat gives for a path, in chain order.
std::vector<u64> showFat(const std::string& image, const std::string& path) {
  std::vector<u64> clusters;
  // Kept in a named variable because the regex iterator below walks inside this string and needs
  // it alive for the whole loop.
  std::string out = mtools("mshowfat", image, qvtest::quote("::" + path)).output;
  // Matches a run of clusters or a single one: "<5-8> <12>" gives 5, 6, 7, 8, 12. Output with no
  // such group, as when the path is not found, gives an empty vector.
  std::regex run("<(\\d+)(?:-(\\d+))?>");
  for (std::sregex_iterator it(out.begin(), out.end(), run), end; it != end; ++it) {
    u64 first = std::stoull((*it)[1]);
    u64 last = (*it)[2].matched ? std::stoull((*it)[2]) : first;
    for (u64 c = first; c <= last; c++) clusters.push_back(c);
  }
  return clusters;
}

// The image to make and the driver to open it with. The type picks the driver class in Explored,
// so it has to agree with the -F option.
struct Layout {
  int type;
  const char* options;
  unsigned kib;
};

class FatExplore : public ::testing::TestWithParam<Layout> {
 protected:
  qvtest::TempDir tmp;
  // A fixture member, so it exists before a test body builds its driver and outlives it. Tests
  // fill its transferCancelAnswers to cancel a running operation.
  qvtest::ScriptedUi ui;
};

// A tree filled by mtools with a fragmented file: copy A, B, C, delete B, grow A.
bool fillTree(const std::string& image, const std::string& tmpDir) {
  if (mtools("mmd", image, "::/docs ::/docs/deep").status != 0) return false;
  if (!fatfix::putFile(image, "/docs/deep/a.bin", fatfix::pattern(9000, 1), tmpDir)) return false;
  if (!fatfix::putFile(image, "/docs/b.bin", fatfix::pattern(7000, 2), tmpDir)) return false;
  if (!fatfix::putFile(image, "/top.txt", fatfix::pattern(3000, 3), tmpDir)) return false;
  if (mtools("mdel", image, "::/docs/b.bin").status != 0) return false;
  // FAT32: the information sector's next-free hint made unknown, so that the grown file
  // takes the freed clusters first rather than those after the last one allocated.
  unsigned char boot[512];
  if (!fatfix::readAt(image, 0, boot, sizeof boot)) return false;
  // A zero 16-bit FAT size at offset 22 marks FAT32. The word at 48 is then the information
  // sector's number, and the hint sits 492 bytes into that sector: for sector 1 with 512-byte
  // sectors, at byte 512 + 492 = 1004.
  if (fatfix::le16(boot + 22) == 0 && fatfix::le16(boot + 48) != 0) {
    const unsigned char unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!fatfix::writeAt(image, (uint64_t)fatfix::le16(boot + 48) * fatfix::le16(boot + 11) + 492, unknown, 4))
      return false;
  }
  // 30000 bytes do not fit in what the old a.bin and b.bin took (9000 + 7000), so a chain that
  // fills the freed clusters first must go on past top.txt. That jump is the fragmentation the
  // tests depend on.
  return fatfix::putFile(image, "/docs/deep/a.bin", fatfix::pattern(30000, 4), tmpDir);
}

// Takes the expected clusters from mshowfat and asks the driver about the first of each chain,
// then about clusters that must give the other answers: the middle of a chain, a free one, and
// numbers out of range.
TEST_P(FatExplore, TheFileACLusterStartsMatchesMshowfat) {
  const Layout& l = GetParam();
  std::string image = tmp.file("fat.img");
  ASSERT_TRUE(fatfix::makeFat(image, l.kib, l.options));
  ASSERT_TRUE(fillTree(image, tmp.path()));
  Explored e(image, l.type);
  ASSERT_TRUE(e.ok()) << std::hex << e.driver->getError();

  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/docs/deep/a.bin", "a file"}, {"/top.txt", "a file"},
               {"/docs", "a directory"}, {"/docs/deep", "a directory"}};
  for (const Case& c : cases) {
    std::vector<u64> chain = showFat(image, c.path);
    ASSERT_FALSE(chain.empty()) << c.path;
    EXPECT_EQ(e.inode(chain[0]), std::string("It is ") + c.type + " named:\n" + c.path) << c.path;
  }
  std::vector<u64> grown = showFat(image, "/docs/deep/a.bin");
  ASSERT_GT(grown.size(), 2u);
  // No file starts in the middle of a chain.
  EXPECT_EQ(e.inode(grown[grown.size() / 2]), "Corresponding file cannot be retrieved.");

  // Cluster numbers begin at 2, so a volume of N clusters has 2 to N + 1. N + 1 is therefore the
  // last valid number, and 0, 1 and N + 2 are the nearest invalid ones.
  u64 clusters = e.driver->blockCount();
  EXPECT_EQ(e.inode(clusters + 1), "It is not used.");  // the last cluster of a roomy volume
  for (u64 bad : {(u64)0, (u64)1, clusters + 2})
    EXPECT_EQ(e.inode(bad), "It is an invalid inode value.") << bad;
  // The FAT32 root is a cluster chain, so it can be searched by its own first cluster. The path
  // expected is an empty string, not null and not "/", and the caller frees it.
  if (l.type == 32) {
    u32 type = 0;
    bool incomplete = true;
    char* root = findFileById(e.driver, e.driver->rootDirCluster(), e.driver->rootDirCluster(),
                              clusters + 2, &type, &incomplete);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root, "");
    EXPECT_EQ(type, 1u);
    free(root);
  }
}

// Runs the same lookup twice on one driver. The first must succeed, so that the different answer
// of the second can be put down to the cancel poll and not to a file that cannot be found.
TEST_P(FatExplore, ACancelledSearchSaysSo) {
  const Layout& l = GetParam();
  std::string image = tmp.file("fat.img");
  ASSERT_TRUE(fatfix::makeFat(image, l.kib, l.options));
  ASSERT_TRUE(fillTree(image, tmp.path()));
  Explored e(image, l.type);
  ASSERT_TRUE(e.ok());
  u64 first = showFat(image, "/top.txt")[0];
  EXPECT_EQ(e.inode(first), "It is a file named:\n/top.txt");  // the FAT window is now held
  // The application's poll answers true until the operation is over (sector reads of the
  // configured support ask it too).
  ui.transferCancelAnswers.assign(1000, true);
  EXPECT_EQ(e.inode(first), "Searching for corresponding file was canceled.");
}

INSTANTIATE_TEST_SUITE_P(Types, FatExplore,
                         ::testing::Values(Layout{12, "-F 12", 2048}, Layout{16, "-F 16", 20000},
                                           Layout{32, "-F 32", 40000}));

class FatExploreDriver : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
};

TEST_F(FatExploreDriver, TheInformationSectorCopyIsWhereTheBootSectorSaysAndHoldsTheCopy) {
  std::string image = tmp.file("fat32.img");
  ASSERT_TRUE(fatfix::makeFat(image, 40000, "-F 32"));
  Explored e(image, 32);
  ASSERT_TRUE(e.ok());
  // The cast holds because Explored was built with type 32, which makes a FAT32_Explore.
  u64 copy = fat32FsInfoCopySector(static_cast<FAT32_Explore*>(e.driver));
  // The boot sector copy is at sector 6 and the information sector at 1, so the latter's copy is
  // at 6 + 1 = 7.
  EXPECT_EQ(copy, 7u);
  std::string primary = qvtest::run("dd if=" + image + " bs=512 skip=1 count=1 2>/dev/null | xxd").output;
  std::string copied =
      qvtest::run("dd if=" + image + " bs=512 skip=" + std::to_string(copy) + " count=1 2>/dev/null | xxd").output;
  // Checked before the comparison: two failed dd runs would both give empty text and compare
  // equal. "RRaA" is the signature that opens a FAT32 information sector.
  EXPECT_NE(primary.find("RRaA"), std::string::npos);
  EXPECT_EQ(copied, primary);

  // Without a boot sector copy there is no information sector copy either.
  u8 zero[2] = {0, 0};
  FILE* f = fopen(image.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, FAT_BS_BACKUP_BOOT, SEEK_SET);
  fwrite(zero, 1, 2, f);
  // Closing writes out the buffered bytes. It has to come before the next driver is built, or that
  // driver could still read the old field.
  fclose(f);
  Explored noBackup(image, 32);
  ASSERT_TRUE(noBackup.ok()) << std::hex << noBackup.driver->getError();
  EXPECT_EQ(fat32FsInfoCopySector(static_cast<FAT32_Explore*>(noBackup.driver)), 0u);
}

// Flushes while a created file is still open, then checks both sides: the driver refuses further
// writes, and mtools and the checker find a consistent volume holding what was there at the flush.
TEST_F(FatExploreDriver, AFlushMakesTheDriverReadOnly) {
  std::string image = tmp.file("fat16.img");
  ASSERT_TRUE(fatfix::makeFat(image, 20000, "-F 16"));
  std::vector<unsigned char> first = fatfix::pattern(5000, 7);
  std::vector<unsigned char> more = fatfix::pattern(3000, 8);
  {
    // Opened for writing, and inside its own block so that the driver is released and the image
    // closed before mtools reads it.
    Explored e(image, 16, false);
    ASSERT_TRUE(e.ok());
    ASSERT_FALSE(e.driver->isReadOnly());
    ASSERT_TRUE(fatfix::writeWhole(e.driver, "/one.bin", first));
    // Created but not written before the flush. Its directory entry reaches the image with no
    // data, which is why it reads back empty below instead of being absent.
    IO_File* open = e.driver->openFile("/two.bin", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr,
                                       nullptr, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(e.driver->flush());
    EXPECT_TRUE(e.driver->isReadOnly());
    // The file still open writes nothing more, and no file opens for writing.
    EXPECT_EQ(open->write(more.data(), more.size()), 0u);
    EXPECT_EQ(e.driver->getError(), 0x20009u);
    e.driver->closeFile(open);
    EXPECT_FALSE(fatfix::writeWhole(e.driver, "/three.bin", more));
  }
  std::vector<unsigned char> typed;
  ASSERT_TRUE(fatfix::typeFile(image, "/one.bin", &typed, tmp.path()));
  EXPECT_EQ(typed, first);
  ASSERT_TRUE(fatfix::typeFile(image, "/two.bin", &typed, tmp.path()));
  EXPECT_TRUE(typed.empty());
  EXPECT_TRUE(mtools("mdir", image, "-b ::/three.bin").status != 0);
  qvtest::Verdict v = qvtest::checkFat(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

// Makes the first sector of every FAT copy unreadable. The plain driver must refuse such a volume,
// while the explore driver must still open it, but read-only.
TEST_F(FatExploreDriver, AFirstFatSectorNoCopyGivesLeavesAReadOnlyDriver) {
  for (int type : {16, 32}) {
    std::string image = tmp.file("fat.img");
    ASSERT_TRUE(fatfix::makeFat(image, type == 16 ? 20000 : 40000, type == 16 ? "-F 16" : "-F 32"));
    ASSERT_TRUE(fatfix::putFile(image, "/keep.txt", fatfix::pattern(700, 9), tmp.path()));
    unsigned char bs[512];
    ASSERT_TRUE(fatfix::readAt(image, 0, bs, 512));
    u64 reserved = fatLe16(bs + FAT_BS_RESERVED_SECTORS);
    // The FATs follow the reserved sectors one after the other, so copy k starts at reserved + k *
    // perFat. With 4 reserved sectors and 100 per FAT, the failing reads would be 4 and 104.
    u64 perFat = fatSectorsPerFat(bs);

    qvtest::ScopedSupport plain(qvtest::FakeSupport::onFile(image, 512));
    ASSERT_TRUE(plain.open());
    for (u64 fat = 0; fat < bs[FAT_BS_FAT_COUNT]; fat++)
      plain.as<qvtest::FakeSupport>()->failRead(reserved + fat * perFat);
    // Starts at 0, the reverse of Explored, so that the check below shows the constructor itself
    // reported the failure.
    u8 failed = 0;
    FAT_Driver* core = type == 16 ? (FAT_Driver*)new FAT16_Driver(plain.get(), failed, false, false)
                                  : (FAT_Driver*)new FAT32_Driver(plain.get(), failed, false, false);
    EXPECT_TRUE(failed) << "the plain driver refuses the volume";
    // The object exists even though its mount failed, so it still has to be released, and before
    // the support it points to goes away.
    DriverManager::release(core);

    // Explored opens the support and builds a driver in one go, so the first driver is made while
    // the FAT can still be read. The read failures are then set on that support, and the driver is
    // released and built again with the configuration already computed.
    Explored e(image, type, false);
    for (u64 fat = 0; fat < bs[FAT_BS_FAT_COUNT]; fat++) e.fake()->failRead(reserved + fat * perFat);
    DriverManager::release(e.driver);
    // Keeps the destructor from releasing the old driver twice. explore still points to the
    // released object until build sets both again.
    e.driver = nullptr;
    e.build(type, false);
    ASSERT_TRUE(e.ok()) << type << std::hex << " " << e.driver->getError();
    // build was asked for a writable driver, so the read-only state must come from the driver's
    // own decision on finding no usable FAT sector.
    EXPECT_TRUE(e.driver->isReadOnly()) << type;
    std::vector<fatfix::Listed> listed;
    // The FAT16 root has a fixed place and can be listed without the FAT. The FAT32 root is a
    // cluster chain that needs the FAT to be followed, so it is not tried.
    if (type == 16) {
      EXPECT_TRUE(fatfix::listDir(e.driver, "/", &listed)) << "the fixed root is still read";
    }
  }
}

// Makes the two FATs disagree on one link, so that what the driver reads tells which FAT it used.
TEST_F(FatExploreDriver, TheConfiguredFatIsTheOneRead) {
  std::string image = tmp.file("fat16.img");
  ASSERT_TRUE(fatfix::makeFat(image, 20000, "-F 16"));
  std::vector<unsigned char> data = fatfix::pattern(20000, 5);
  ASSERT_TRUE(fatfix::putFile(image, "/f.bin", data, tmp.path()));
  std::vector<u64> chain = showFat(image, "/f.bin");
  ASSERT_GT(chain.size(), 2u);
  // The first FAT loses the chain's second link; the second FAT keeps it.
  unsigned char bs[512];
  ASSERT_TRUE(fatfix::readAt(image, 0, bs, 512));
  u64 reserved = fatLe16(bs + FAT_BS_RESERVED_SECTORS);
  FILE* f = fopen(image.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  u8 zero[2] = {0, 0};
  // A FAT16 entry takes two bytes, so cluster c is at byte 2 * c of the FAT: cluster 5 at byte 10.
  // Zero marks the cluster free, which breaks the chain after its second cluster.
  fseeko(f, (off_t)(reserved * 512 + chain[1] * 2), SEEK_SET);
  fwrite(zero, 1, 2, f);
  fclose(f);

  Explored e(image, 16);
  ASSERT_TRUE(e.ok());
  // FATs are counted from 0 here, so 1 is the second FAT, and a count of 1 leaves the damaged
  // first one out.
  e.config.firstUsedFat = 1;
  e.config.usedFatCount = 1;
  // config changed after the driver was built. This call is what makes the driver take the new FAT
  // choice and drop what it had read from the first FAT.
  e.explore->releaseUsageMap();
  // Just the second FAT still holds this link. The first would give 0.
  EXPECT_EQ(e.driver->fatEntry((u32)chain[1]), chain[2]);
  std::vector<unsigned char> read;
  EXPECT_TRUE(fatfix::readWhole(e.driver, "/f.bin", &read));
  EXPECT_EQ(read, data);

  // FATs in use outside the volume's FATs are not taken: the boot sector's are read.
  e.config.firstUsedFat = 2;
  e.explore->releaseUsageMap();
  // With two FATs numbered 0 and 1, a first FAT of 2 names none of them, so the driver falls back
  // to starting at 0 and using both.
  EXPECT_EQ(e.driver->firstUsedFat(), 0u);
  EXPECT_EQ(e.driver->usedFatCount(), 2u);
}

TEST_F(FatExploreDriver, ReleasingTheUsageMapReadsWhatAnotherWriterChanged) {
  std::string image = tmp.file("fat16.img");
  ASSERT_TRUE(fatfix::makeFat(image, 20000, "-F 16"));
  Explored e(image, 16);
  ASSERT_TRUE(e.ok());
  // The bitmap is built and checked here so that finding it null after releaseUsageMap proves that
  // the call dropped it.
  ASSERT_TRUE(e.driver->buildFreeClusterBitmap());
  ASSERT_NE(e.driver->usageBitmap(), nullptr);
  e.driver->fatEntry(2);  // the window of the first clusters
  // mtools writes behind the driver's back: its window still shows the old FAT.
  ASSERT_TRUE(fatfix::putFile(image, "/later.txt", fatfix::pattern(3000, 6), tmp.path()));
  u64 first = showFat(image, "/later.txt")[0];
  // The outdated answer is expected on purpose. It shows that the driver answers from its cached
  // window, so the correct answer after the release must come from a fresh read.
  EXPECT_EQ(e.inode(first), "It is not used.");
  e.explore->releaseUsageMap();
  EXPECT_EQ(e.driver->usageBitmap(), nullptr);
  EXPECT_EQ(e.inode(first), "It is a file named:\n/later.txt");
}

}  // namespace

namespace {

// One answer of describeSector. It owns the view, which may be null when the driver gives none.
struct Described {
  std::string text;
  std::unique_ptr<ViewLocation> location;
};

// The address is a sector number in both modes. Cluster mode changes the answer's wording: "It is
// a free cluster." in place of "It is in free cluster N.". The text is copied and freed here, and
// the view passes to the result.
Described describe(FAT_ExploreCommon* e, u64 sector, bool clusterMode) {
  Described d;
  ViewLocation* l = nullptr;
  char* t = e->describeSector(sector, clusterMode ? 1 : 0, &l);
  d.text = t ? t : "(null)";
  free(t);
  d.location.reset(l);
  return d;
}

class FatDescribe : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
};

// Goes through the volume in disk order: boot sector, FATs, root directory, then clusters. It
// checks the text, and for most areas also the view's title, extent and the byte offset it is
// positioned at.
TEST_F(FatDescribe, TheAreasOfAFat12Volume) {
  std::string image = tmp.file("fat12.img");
  ASSERT_TRUE(fatfix::makeFat(image, 2048, "-F 12 -f 2"));
  ASSERT_TRUE(fillTree(image, tmp.path()));
  Explored e(image, 12);
  ASSERT_TRUE(e.ok());
  unsigned char bs[512];
  ASSERT_TRUE(fatfix::readAt(image, 0, bs, 512));
  u64 reserved = fatLe16(bs + FAT_BS_RESERVED_SECTORS), perFat = fatSectorsPerFat(bs);
  // The fixed root directory follows both FATs. The 2 relies on the "-f 2" given to mkfs.fat.
  u64 root = reserved + 2 * perFat;

  Described d = describe(e.explore, 0, false);
  EXPECT_EQ(d.text, "It is the boot sector.");
  EXPECT_STREQ(d.location->getTitle(), "FAT12 boot sector");
  EXPECT_EQ(d.location->nbSectors(512), 1u);

  // The third sector of the second FAT. The view must span that whole FAT and be positioned two
  // sectors in, at byte 2 * 512 = 1024.
  d = describe(e.explore, reserved + perFat + 2, false);
  EXPECT_EQ(d.text, "It is a sector of FAT 2.");
  EXPECT_STREQ(d.location->getTitle(), "FAT12 copy");
  EXPECT_EQ(d.location->firstSector(512), reserved + perFat);
  EXPECT_EQ(d.location->nbSectors(512), perFat);
  EXPECT_EQ(d.location->getElementToReach(), 2u * 512);
  EXPECT_EQ(describe(e.explore, reserved, false).text, "It is a sector of FAT 1.");

  d = describe(e.explore, root + 1, false);
  EXPECT_EQ(d.text, "It is a sector of root directory.");
  EXPECT_EQ(d.location->firstSector(512), root);
  EXPECT_EQ(d.location->getElementToReach(), 512u);

  // A sector in the middle of the fragmented file: the whole file, positioned there.
  std::vector<u64> chain = showFat(image, "/docs/deep/a.bin");
  u64 spc = bs[FAT_BS_SECTORS_PER_CLUSTER];
  u64 dataStart = root + e.config.rootDirSectors;
  u64 middle = chain[chain.size() / 2];
  // The last sector of the cluster, so that an answer right just for a cluster's first sector
  // would fail. With 4 sectors per cluster, cluster 10 gives dataStart + 8 * 4 + 3.
  u64 sector = dataStart + (middle - 2) * spc + spc - 1;
  d = describe(e.explore, sector, false);
  EXPECT_EQ(d.text, "It is in cluster " + std::to_string(middle) +
                        " that is used by a file named:\n/docs/deep/a.bin");
  EXPECT_EQ(d.location->getTitle(), "File starting at cluster " + std::to_string(chain[0]));
  // The offset counts along the chain, not along the disk. For the sixth cluster of a chain with 4
  // sectors each, the last sector is at (5 * 4 + 3) * 512 = 11776.
  EXPECT_EQ(d.location->getElementToReach(), ((chain.size() / 2) * spc + spc - 1) * 512);
  BasicArray<u64>* sectors = d.location->sectorList(100000, 512);
  ASSERT_EQ(sectors->getCount(), chain.size() * spc);
  // Sector i of the view lies in the chain's cluster i / spc, at sector i % spc inside it. With
  // spc 4, i = 9 is the second sector of the third cluster. A view that took the clusters as
  // contiguous would fail where the chain jumps.
  for (size_t i = 0; i < sectors->getCount(); i++)
    EXPECT_EQ((*sectors)[i], dataStart + (chain[i / spc] - 2) * spc + i % spc) << i;
  delete sectors;
  d = describe(e.explore, dataStart + (middle - 2) * spc, true);
  EXPECT_EQ(d.text, "It is used by a file named:\n/docs/deep/a.bin");

  std::vector<u64> docs = showFat(image, "/docs");
  d = describe(e.explore, dataStart + (docs[0] - 2) * spc, true);
  EXPECT_EQ(d.text, "It is used by a directory named:\n/docs");
  EXPECT_EQ(d.location->getTitle(), "Directory starting at cluster " + std::to_string(docs[0]));

  // The highest cluster number, since numbering starts at 2. The few files of fillTree leave the
  // end of the volume free.
  u64 last = e.driver->blockCount() + 1;
  EXPECT_EQ(describe(e.explore, dataStart + (last - 2) * spc, false).text,
            "It is in free cluster " + std::to_string(last) + ".");
  d = describe(e.explore, dataStart + (last - 2) * spc, true);
  EXPECT_EQ(d.text, "It is a free cluster.");
  EXPECT_EQ(d.location->getTitle(), "Cluster " + std::to_string(last));
}

// Links the last cluster of a file back to its first. Going backwards from inside the ring then
// meets no cluster without a predecessor, so there is no start to find, and the driver must say so
// rather than walk on forever.
TEST_F(FatDescribe, AChainThatLoopsIsNamedSo) {
  std::string image = tmp.file("fat16.img");
  ASSERT_TRUE(fatfix::makeFat(image, 20000, "-F 16"));
  ASSERT_TRUE(fatfix::putFile(image, "/ring.bin", fatfix::pattern(9000, 2), tmp.path()));
  std::vector<u64> chain = showFat(image, "/ring.bin");
  ASSERT_GT(chain.size(), 2u);
  unsigned char bs[512];
  ASSERT_TRUE(fatfix::readAt(image, 0, bs, 512));
  u64 reserved = fatLe16(bs + FAT_BS_RESERVED_SECTORS), perFat = fatSectorsPerFat(bs);
  FILE* f = fopen(image.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // FAT16 entries are little-endian: cluster 300, 0x012C, is written as 2C 01.
  u8 link[2] = {(u8)chain[0], (u8)(chain[0] >> 8)};
  // Both copies get the same link, so the loop is there whichever FAT the driver reads.
  for (u64 fat = 0; fat < 2; fat++) {
    fseeko(f, (off_t)((reserved + fat * perFat) * 512 + chain.back() * 2), SEEK_SET);
    fwrite(link, 1, 2, f);
  }
  fclose(f);
  Explored e(image, 16);
  ASSERT_TRUE(e.ok());
  u64 sector = e.driver->clusterToSector((u32)chain[1]);
  EXPECT_EQ(describe(e.explore, sector, false).text,
            "It is in cluster " + std::to_string(chain[1]) + "\nbut that is part of a clusters chain that loops.");
  EXPECT_EQ(describe(e.explore, sector, true).text, "That is part of a clusters chain that loops.");
}

TEST_F(FatDescribe, ACancelledWalkSaysSo) {
  std::string image = tmp.file("fat16.img");
  ASSERT_TRUE(fatfix::makeFat(image, 20000, "-F 16"));
  ASSERT_TRUE(fatfix::putFile(image, "/f.bin", fatfix::pattern(9000, 2), tmp.path()));
  std::vector<u64> chain = showFat(image, "/f.bin");
  Explored e(image, 16);
  ASSERT_TRUE(e.ok());
  // The second cluster of the file, not the first, so that the driver has to search back for the
  // start of the chain, which is the step to be cancelled.
  u64 sector = e.driver->clusterToSector((u32)chain[1]);
  EXPECT_EQ(describe(e.explore, sector, true).text, "It is used by a file named:\n/f.bin");
  // The FAT window and the usage map are held now; the poll answers true from here on.
  ui.transferCancelAnswers.assign(1000, true);
  EXPECT_EQ(describe(e.explore, sector, false).text,
            "It is in cluster " + std::to_string(chain[1]) + "\nbut searching for start of chain was canceled.");
  EXPECT_EQ(describe(e.explore, sector, true).text, "Searching for start of chain was canceled.");
}

TEST_F(FatDescribe, TheSpecialSectorsOfFat32) {
  std::string image = tmp.file("fat32.img");
  ASSERT_TRUE(fatfix::makeFat(image, 40000, "-F 32"));
  Explored e(image, 32);
  ASSERT_TRUE(e.ok());
  struct Case {
    u64 sector;
    const char* text;
    const char* title;
  } cases[] = {{0, "It is the boot sector.", "FAT32 boot sector"},
               {6, "It is the boot sector copy.", "FAT32 boot sector copy"},
               {1, "It is the filesystem information sector.", "FAT32 information sector"},
               {7, "It is the filesystem information copy sector.", "FAT32 information sector copy"},
               {2, "It is a reserved sector before FAT table.", "Sector 2"}};
  for (const Case& c : cases) {
    Described d = describe(e.explore, c.sector, false);
    EXPECT_EQ(d.text, c.text) << c.sector;
    ASSERT_TRUE(d.location);
    EXPECT_STREQ(d.location->getTitle(), c.title);
    EXPECT_EQ(d.location->firstSector(512), c.sector);
  }
  // The root directory is a chain of its own.
  u64 root = e.driver->rootDirCluster();
  // The root is shown as "/" here, although findFileById gives an empty path for it.
  EXPECT_EQ(describe(e.explore, e.driver->clusterToSector((u32)root), true).text,
            "It is used by a directory named:\n/");
}

}  // namespace

namespace {

// The Sleuth Kit's view of a volume: its data area, cluster size and the path of every
// entry fls lists.
struct SleuthKit {
  // Both stay 0 when the fsstat output lacks the expected lines. The test checks for that before
  // using them.
  u64 dataStart = 0, sectorsPerCluster = 0;
  std::map<u64, std::string> paths;  // by metadata address, the root as "/"
};

// Builds the expected values with a tool independent of the driver: fsstat for the geometry, fls
// for the addresses and paths of the live entries.
SleuthKit sleuthKit(const std::string& image) {
  SleuthKit k;
  // Held in a variable because the match results point into it.
  std::string stat = qvtest::run("fsstat -f fat " + qvtest::quote(image)).output;
  std::smatch m;
  u64 sector = 0, cluster = 0;
  // FAT12 and FAT16: the clusters follow the root directory inside the data area.
  if (std::regex_search(stat, m, std::regex(R"(\*\* Cluster Area: (\d+) - )")) ||
      std::regex_search(stat, m, std::regex(R"(\* Data Area: (\d+) - )")))
    k.dataStart = std::stoull(m[1]);
  if (std::regex_search(stat, m, std::regex(R"(Sector Size: (\d+))"))) sector = std::stoull(m[1]);
  if (std::regex_search(stat, m, std::regex(R"(Cluster Size: (\d+))"))) cluster = std::stoull(m[1]);
  k.sectorsPerCluster = sector ? cluster / sector : 0;
  // Address 2 is the root on a FAT volume in The Sleuth Kit. fls lists what is inside the root and
  // not the root itself, so it is added by hand.
  k.paths[2] = "/";
  std::istringstream in(qvtest::run("fls -r -p -f fat " + qvtest::quote(image)).output);
  std::string line;
  static const std::regex entry(R"(^[rd]/[rd] (\d+):\t(.*)$)");  // deleted ones ("* ") left out
  while (std::getline(in, line))
    if (std::regex_match(line, m, entry)) k.paths[std::stoull(m[1])] = "/" + m[2].str();
  return k;
}

// As Layout, with the sector size the image is opened with. It must equal the -S option, or
// mkfs.fat's default of 512 where there is none.
struct OwnerLayout {
  int type;
  const char* options;
  unsigned kib;
  u16 sectorSize;
};

class FatOwners : public ::testing::TestWithParam<OwnerLayout> {
 protected:
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
};

// Every cluster of a fragmented volume: the used ones name the file that The Sleuth Kit's
// ifind and fls give for their first sector, with a view of that file's chain (as mshowfat
// gives it) positioned at the cluster; a cluster no chain holds is free.
TEST_P(FatOwners, EveryClusterNamesTheFileTheSleuthKitFinds) {
  const OwnerLayout& l = GetParam();
  std::string image = tmp.file("fat.img");
  ASSERT_TRUE(fatfix::makeFat(image, l.kib, l.options));
  ASSERT_TRUE(fillTree(image, tmp.path()));
  SleuthKit kit = sleuthKit(image);
  ASSERT_NE(kit.dataStart, 0u);
  ASSERT_NE(kit.sectorsPerCluster, 0u);
  // fillTree leaves five paths: the root, /docs, /docs/deep, a.bin and top.txt. Fewer means that
  // the fls output was not parsed in full.
  ASSERT_GT(kit.paths.size(), 4u);
  // The chains of every entry fls lists, as mshowfat gives them.
  std::map<u64, std::pair<std::string, size_t>> chainOf;  // cluster -> path, position
  std::map<std::string, u64> firstOf;
  size_t fragments = 0;
  for (const auto& p : kit.paths) {
    if (p.second == "/" && l.type != 32) continue;  // FAT12 and FAT16 roots have no chain
    std::vector<u64> chain = showFat(image, p.second);
    ASSERT_FALSE(chain.empty()) << p.second;
    firstOf[p.second] = chain[0];
    for (size_t i = 0; i < chain.size(); i++) chainOf[chain[i]] = {p.second, i};
    // Counts the places where a chain does not go on with the next cluster: 3, 4, 9, 10 has one.
    for (size_t i = 1; i < chain.size(); i++) fragments += chain[i] != chain[i - 1] + 1;
  }
  // Without a jump, a driver that took files as contiguous would pass the checks below as well.
  ASSERT_GT(fragments, 0u) << "a.bin's chain jumps";

  Explored e(image, l.type, true, l.sectorSize);
  ASSERT_TRUE(e.ok()) << std::hex << e.driver->getError();
  const u64 spc = kit.sectorsPerCluster, clusters = e.driver->blockCount();
  size_t used = 0;
  for (u64 c = 2; c < clusters + 2; c++) {
    // Computed from fsstat's numbers and not from the driver's clusterToSector, so an error in the
    // driver's own layout shows up as a wrong owner.
    const u64 sector = kit.dataStart + (c - 2) * spc;
    Described d = describe(e.explore, sector, true);
    auto it = chainOf.find(c);
    if (it == chainOf.end()) {
      EXPECT_EQ(d.text, "It is a free cluster.") << c;
      continue;
    }
    used++;
    // Every entry that names the cluster, less the deleted ones whose old start it is.
    std::istringstream owners(
        qvtest::run("ifind -a -f fat -d " + std::to_string(sector) + " " + qvtest::quote(image)).output);
    std::vector<u64> live;
    for (std::string a; std::getline(owners, a);)
      if (!a.empty() && kit.paths.count(strtoull(a.c_str(), nullptr, 10))) live.push_back(strtoull(a.c_str(), nullptr, 10));
    // Exactly one live owner is required: none would mean the tools disagree on the cluster being
    // used, and two that it is shared between files.
    ASSERT_EQ(live.size(), 1u) << "cluster " << c;
    u64 address = live[0];
    const std::string& path = kit.paths[address];
    EXPECT_EQ(path, it->second.first) << c << ": ifind and mshowfat agree";
    // The directories are listed by hand to match fillTree, so a directory added there must be
    // added here too.
    bool directory = path == "/" || path == "/docs" || path == "/docs/deep";
    const std::string named = std::string(directory ? "a directory" : "a file") + " named:\n" + path;
    EXPECT_EQ(d.text, "It is used by " + named) << "cluster " << c;
    ASSERT_TRUE(d.location);
    EXPECT_EQ(d.location->getTitle(), std::string(directory ? "Directory" : "File") + " starting at cluster " +
                                          std::to_string(firstOf[path]));
    // The cluster's place in the chain turned into bytes: position 3 with one 4096-byte sector per
    // cluster gives 12288.
    EXPECT_EQ(d.location->getElementToReach(), (u64)it->second.second * spc * l.sectorSize) << c;
    // The view begins at the file's first cluster, whichever of its clusters was asked about.
    EXPECT_EQ(d.location->firstSector(l.sectorSize), kit.dataStart + (firstOf[path] - 2) * spc);
    // The sector mode names the same file from the cluster's last sector.
    EXPECT_EQ(describe(e.explore, sector + spc - 1, false).text,
              "It is in cluster " + std::to_string(c) + " that is used by " + named);
  }
  // The loop counts a cluster once when a chain holds it, so a smaller count means some chain uses
  // a cluster beyond the range that blockCount gives.
  EXPECT_GE(used, chainOf.size());
}

// The sizes follow from the FAT type, which the number of clusters decides. With 4096-byte sectors
// and one per cluster, 4096 KiB gives about 1000 clusters, 20480 KiB about 5100, and 270000 KiB
// over 67000, past the 65525 that FAT32 starts at.
INSTANTIATE_TEST_SUITE_P(Types, FatOwners,
                         ::testing::Values(OwnerLayout{12, "-F 12", 2048, 512}, OwnerLayout{16, "-F 16", 20000, 512},
                                           OwnerLayout{32, "-F 32 -s 1", 40000, 512},
                                           OwnerLayout{12, "-F 12 -S 4096 -s 1", 4096, 4096},
                                           OwnerLayout{16, "-F 16 -S 4096 -s 1", 20480, 4096},
                                           OwnerLayout{32, "-F 32 -S 4096 -s 1", 270000, 4096}));

}  // namespace
