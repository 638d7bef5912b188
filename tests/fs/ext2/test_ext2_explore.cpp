// The ext2 explore driver on an ext4 image made by mke2fs (4096-byte blocks, flex_bg, so
// group 1's bitmaps and table lie in group 0): the group positions against dumpe2fs, the
// files of inodes against debugfs ncheck, the locations of what an inode holds against
// debugfs blocks and the bytes of the image, read-only after the first flush, and the
// usage maps dropped after another writer changed the volume.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "ext2_fixtures.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/view_builders.h"
#include "fs/view_location.h"
#include "support/blocklist.h"
#include "support/driver_manager.h"

namespace {

// Starting from none switches the default features off, so the layout doesn't follow the host's
// mke2fs settings. On a 64 MiB image these options give 16384 blocks in 4 groups of 4096, and 4096
// inodes, 1024 per group; the tests below count with these numbers.
const char* const kOptions =
    "-t ext4 -I 256 -O none,has_journal,extent,flex_bg,64bit,metadata_csum,dir_index,filetype,"
    "sparse_super,inline_data -b 4096 -g 4096 -N 4096";

// Opens an image in the order the driver needs: support, configuration computed from the opened
// support, then driver. The destructor releases the driver in its body, before the members it was
// given pointers to are destroyed. Tests must check ok() before they use driver.
struct Explored {
  qvtest::ScopedSupport support;
  SupportConfiguration config;
  Ext2_Explore* driver = nullptr;
  u8 failed = 1;
  Explored(const std::string& image, bool readOnly = true) {
    support.reset(qvtest::FakeSupport::onFile(image, 512));
    // Leaving here keeps driver null and failed at 1, so ok() is false and the destructor has
    // nothing to release.
    if (!support || !support.open()) return;
    config.setDefaults(false);
    config.computeAutomatic(support.get(), readOnly);
    // ok() needs failed to become 0, so a constructor that doesn't get as far as clearing it
    // counts as a failure. The object exists even then and is still released.
    driver = new Ext2_Explore(support.get(), &config, readOnly, failed);
  }
  ~Explored() {
    if (driver) DriverManager::release(driver);
  }
  bool ok() const { return driver && !failed; }
  // The driver returns a heap string that the caller frees. A null answer becomes "(null)", which
  // fails a comparison with a readable message instead of building a std::string from a null
  // pointer.
  std::string inode(u64 n) {
    char* t = driver->describeInode(n);
    std::string s = t ? t : "(null)";
    free(t);
    return s;
  }
};

// Reads numbers up to the first token that isn't one, so an error text from debugfs gives an empty
// list, on which the callers' at() throws. The list holds the file's indirect blocks along with
// its data blocks.
std::vector<u64> debugfsBlocks(const std::string& image, const std::string& path) {
  std::vector<u64> blocks;
  std::istringstream in(ext2fix::debugfs(image, "blocks " + path).output);
  unsigned long long b;
  while (in >> b) blocks.push_back(b);
  return blocks;
}

// The 11 skips "Generation:" itself, and strtoull passes over the blanks after it. If the label is
// missing the result is all ones in 64 bits, which no 32-bit generation equals.
u64 generationOf(const std::string& image, const std::string& path) {
  std::string out = ext2fix::debugfs(image, "stat " + path).output;
  size_t at = out.find("Generation:");
  return at == std::string::npos ? ~0ull : strtoull(out.c_str() + at + 11, nullptr, 10);
}

// Returns exactly n bytes or an empty vector: a failed open, seek or short read clears it, so
// callers check the size before they index.
std::vector<unsigned char> readImage(const std::string& image, u64 offset, size_t n) {
  std::vector<unsigned char> bytes(n);
  FILE* f = fopen(image.c_str(), "rb");
  if (!f || fseeko(f, (off_t)offset, SEEK_SET) != 0 || fread(bytes.data(), 1, n, f) != n) bytes.clear();
  if (f) fclose(f);
  return bytes;
}

// Compared by address alone, to see which builder a location carries; it builds no window.
FileSystemWindow* dummyBuilder(u8*, u64, DisplayHost*, u8, u64, u64, u64, const char*, UserParameter*) {
  return nullptr;
}

class Ext2Explore : public ::testing::Test {
 protected:
  // Each file stands for one storage case: big.bin needs blocks of its own, while small and the
  // link fit in their inodes. The 120 long names take about 4.2 KB of directory entries, far more
  // than a 256-byte inode can hold, so /dir has real directory blocks while /dir/sub stays inline.
  void SetUp() override {
    image = tmp.file("ext4.img");
    std::string pop = tmp.file("pop");
    qvtest::run("mkdir -p " + pop + "/dir/sub && head -c 50000 /dev/urandom > " + pop +
                "/dir/sub/big.bin && echo hi > " + pop + "/small && ln -s small " + pop + "/link && for i in $(seq 1 120); do : > " + pop +
                "/dir/entry-with-a-long-name-$i; done");
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "64M", kOptions, pop).status, 0);
  }
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
  std::string image;
};

TEST_F(Ext2Explore, GroupPositionsAreWhereDumpe2fsPutsThem) {
  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(image);
  ASSERT_EQ(groups.size(), 4u);
  Explored e(image);
  ASSERT_TRUE(e.ok()) << std::hex << e.driver->getError();
  for (u32 g = 0; g < groups.size(); g++) {
    EXPECT_EQ((long long)e.driver->groupBlockBitmap(g), groups[g].blockBitmap) << g;
    EXPECT_EQ((long long)e.driver->groupInodeBitmap(g), groups[g].inodeBitmap) << g;
    EXPECT_EQ((long long)e.driver->groupInodeTable(g), groups[g].inodeTable) << g;
  }
  EXPECT_LT(groups[1].inodeTable, groups[1].firstBlock) << "flex_bg keeps group 1's table in group 0";
  // Groups run from 0 to 3, so 4 is the first number out of range; the three getters answer 0 for
  // it.
  EXPECT_EQ(e.driver->groupBlockBitmap(4), 0u);
  EXPECT_EQ(e.driver->groupInodeBitmap(4), 0u);
  EXPECT_EQ(e.driver->groupInodeTable(4), 0u);

  // Group 1's inode table as the inode go-to opens it, for an inode it holds.
  std::unique_ptr<ViewLocation> at(makeExt2InodeLocation(e.driver, 1027, FILE_TYPE_UNKNOWN));
  ASSERT_TRUE(at);
  EXPECT_STREQ(at->getTitle(), "Inode table of group 1");
  // A 4096-byte block is 8 sectors of 512 bytes, hence the factor 8 from block to sector.
  EXPECT_EQ(at->firstSector(512), (u64)groups[1].inodeTable * 8);
  EXPECT_EQ(at->nbSectors(512), 1024u * 256 / 512);
  // Inodes count from 1: 1027 is in group (1027 - 1) / 1024 = 1, whose first inode is 1025, at
  // index 2. Its offset in the table is therefore 2 * 256 = 512 bytes.
  EXPECT_EQ(at->getFirstElementNumber(), 1025u);
  EXPECT_EQ(at->getElementToReach(), 2u * 256);
  EXPECT_EQ(at->getViewExtra(), 1024u * 256);
}

TEST_F(Ext2Explore, InodesNameTheFilesDebugfsNames) {
  // Asks debugfs for the paths of five known inodes and holds the driver's text for each against
  // them, then tries the numbers that have no ordinary file behind them.
  Explored e(image);
  ASSERT_TRUE(e.ok());
  std::map<std::string, std::string> types = {{"/dir", "a directory"}, {"/dir/sub", "a directory"},
                                              {"/dir/sub/big.bin", "a file"},
                                              {"/small", "a file"}, {"/link", "a symbolic link"}};
  std::vector<u64> numbers;
  for (const auto& t : types) numbers.push_back(ext2fix::inodeOf(image, t.first));
  std::string request = "ncheck";
  for (u64 n : numbers) request += " " + std::to_string(n);
  std::istringstream out(ext2fix::debugfs(image, request).output);
  std::string line;
  int checked = 0;
  while (std::getline(out, line)) {
    unsigned long long n;
    char path[512];
    // The heading line of ncheck has no leading number, so it fails this scan and is skipped.
    if (sscanf(line.c_str(), "%llu %511s", &n, path) != 2) continue;
    std::string p = path;
    // A path may come with a doubled leading slash; one is dropped so that it matches the keys of
    // types and the driver's text.
    if (p.compare(0, 2, "//") == 0) p = p.substr(1);
    ASSERT_TRUE(types.count(p)) << p;
    EXPECT_EQ(e.inode(n), "It is " + types[p] + " named:\n" + p) << n;
    checked++;
  }
  // Without this count, a debugfs call that printed nothing would let the loop pass with no
  // comparison made.
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(e.inode(2), "It is a directory named:\n/");
  EXPECT_EQ(e.inode(8), "It is a reserved inode.");
  EXPECT_EQ(e.inode(3000), "It is an unused inode.");
  // Valid numbers are 1 to 4096 on this image, so 0 and 4097 are the nearest invalid ones on
  // either side.
  EXPECT_EQ(e.inode(0), "It is an invalid inode value.");
  EXPECT_EQ(e.inode(4097), "It is an invalid inode value.");
}

TEST_F(Ext2Explore, InodeLocationsShowWhatTheInodeHolds) {
  Explored e(image);
  ASSERT_TRUE(e.ok());
  // The table of builders is global, so the entry is set back to null at the end of the test.
  viewBuilders[VIEW_BUILDER_EXT2_DIRECTORY] = dummyBuilder;
  u64 big = ext2fix::inodeOf(image, "/dir/sub/big.bin");
  u64 dir = ext2fix::inodeOf(image, "/dir");
  u64 link = ext2fix::inodeOf(image, "/link");
  u64 small = ext2fix::inodeOf(image, "/small");

  std::unique_ptr<ViewLocation> file(makeExt2InodeLocation(e.driver, (u32)big, FILE_TYPE_REGULAR));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->getTitle(), "Blocks of inode " + std::to_string(big));
  EXPECT_EQ(file->getBuilder(), nullptr);
  std::vector<u64> blocks = debugfsBlocks(image, "/dir/sub/big.bin");
  // 50000 bytes / 4096 = 12.2, so 13 blocks. The exact count also shows that the list holds no
  // extent tree block, which would shift the comparison below.
  ASSERT_EQ(blocks.size(), 13u);
  BasicArray<u64>* sectors = file->sectorList(1000, 512);
  ASSERT_EQ(sectors->getCount(), blocks.size() * 8);
  // Sector i of the file is in its block i / 8, at sector i % 8. For i = 13 that is blocks[1] * 8
  // + 5, so both the order of the blocks and the order inside each one are checked.
  for (size_t i = 0; i < sectors->getCount(); i++) EXPECT_EQ((*sectors)[i], blocks[i / 8] * 8 + i % 8) << i;
  // The list from sectorList belongs to the caller.
  delete sectors;

  std::unique_ptr<ViewLocation> folder(makeExt2InodeLocation(e.driver, (u32)dir, FILE_TYPE_DIRECTORY));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->getTitle(), "Directory of inode " + std::to_string(dir));
  EXPECT_EQ(folder->getBuilder(), dummyBuilder);
  // The directory view gets its inode through this parameter. The generation goes with the number
  // because an inode number can be used again for another file.
  UserParameterExt2Inode* p = dynamic_cast<UserParameterExt2Inode*>(folder->getParameter());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->inodeNumber, dir);
  EXPECT_EQ(p->inodeGeneration, generationOf(image, "/dir"));
  EXPECT_EQ(folder->firstSector(512), debugfsBlocks(image, "/dir").at(0) * 8);
  // A directory small enough to lie inline in its inode is shown in its table.
  std::unique_ptr<ViewLocation> inlined(
      makeExt2InodeLocation(e.driver, (u32)ext2fix::inodeOf(image, "/dir/sub"), FILE_TYPE_DIRECTORY));
  ASSERT_TRUE(inlined);
  EXPECT_STREQ(inlined->getTitle(), "Inode table of group 0");

  // A fast symbolic link and an inline file have no blocks: their inode in its table.
  for (u64 n : {link, small}) {
    std::unique_ptr<ViewLocation> in(
        makeExt2InodeLocation(e.driver, (u32)n, n == link ? FILE_TYPE_SYMLINK : FILE_TYPE_REGULAR));
    ASSERT_TRUE(in);
    EXPECT_STREQ(in->getTitle(), "Inode table of group 0");
    // The offset counts from inode 1, which works without subtracting a group start because both
    // inodes are in group 0.
    EXPECT_EQ(in->getElementToReach(), (n - 1) * 256);
    // Reads the inode straight from the image at the place the location points to, so a wrong
    // table position or offset shows up even if the title is right. The first two bytes are the
    // little-endian mode, and the high four bits of the second give the file type: 0xA for a
    // symbolic link, 0x8 for a regular file.
    std::vector<unsigned char> inodeBytes = readImage(image, in->firstSector(512) * 512 + in->getElementToReach(), 2);
    ASSERT_EQ(inodeBytes.size(), 2u);
    EXPECT_EQ(inodeBytes[1] & 0xF0, n == link ? 0xA0 : 0x80) << "the mode of inode " << n;
  }
  u32 generation = 7, flags = 0;
  u8 isInline = 0;
  // The generation, inline mark and flags come back through the pointers; the block list is the
  // return value and is the caller's to delete.
  BlockList* list = e.driver->inodeInfo((u32)small, &generation, &isInline, &flags);
  EXPECT_EQ(isInline, 1);
  EXPECT_NE(flags & 0x10000000u, 0u);
  delete list;

  EXPECT_EQ(makeExt2InodeLocation(e.driver, 0, FILE_TYPE_REGULAR), nullptr);
  EXPECT_EQ(makeExt2InodeLocation(e.driver, 4097, FILE_TYPE_REGULAR), nullptr);
  // Compares the whole error list: one message for each of the two calls above, and none from the
  // earlier lookups in this test.
  EXPECT_EQ(ui.errors, std::vector<std::string>(2, "Invalid inode number to reach it."));
  viewBuilders[VIEW_BUILDER_EXT2_DIRECTORY] = nullptr;
}

// Creates a file, flushes, then writes again through the same open file. The second write must be
// refused and leave no trace on the volume.
TEST_F(Ext2Explore, AFlushMakesTheDriverReadOnly) {
  std::vector<unsigned char> data(20000, 0x5A);
  {
    // The inner scope ends the driver's life before debugfs and the checker read the image, so
    // they see its final state.
    Explored e(image, false);
    ASSERT_TRUE(e.ok());
    IO_File* f = e.driver->openFile("/new.bin", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->write(data.data(), data.size()), data.size());
    EXPECT_TRUE(e.driver->flush());
    EXPECT_TRUE(e.driver->isReadOnly());
    // The file was opened while writing was allowed, so the refusal has to come at the write
    // itself: it takes 0 bytes and leaves an error code in the driver.
    EXPECT_EQ(f->write(data.data(), data.size()), 0u);
    EXPECT_EQ(e.driver->getError(), 0x20009u);
    e.driver->closeFile(f);
  }
  std::string out = ext2fix::debugfs(image, "stat /new.bin").output;
  // Still 20000 and not 40000, so the refused write did not grow the file.
  EXPECT_NE(out.find("Size: 20000"), std::string::npos) << out;
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

// Loads the inode bitmaps, lets debugfs add a file, and expects the old answer until
// releaseUsageMap drops the maps; the next question then reads the volume again.
TEST_F(Ext2Explore, ReleasingTheUsageMapReadsWhatAnotherWriterChanged) {
  // Without metadata checksums: the bitmap written behind the driver's back carries no
  // checksum in the descriptors the driver keeps.
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", "-t ext2 -O none,filetype -b 1024").status, 0);
  Explored e(image);
  ASSERT_TRUE(e.ok());
  // Loading before debugfs writes is what makes the driver's copy out of date. If the first
  // question came after the write with no map loaded, there would be no stale answer to see.
  ASSERT_TRUE(e.driver->loadInodeBitmaps());
  std::string host = tmp.file("later.txt");
  qvtest::run("echo later > " + host);
  ext2fix::debugfs(image, "write " + host + " later.txt", true);
  u64 n = ext2fix::inodeOf(image, "/later.txt");
  ASSERT_NE(n, 0u);
  EXPECT_EQ(e.inode(n), "It is an unused inode.") << "the bitmap read before the write";
  e.driver->releaseUsageMap();
  EXPECT_EQ(e.inode(n), "It is a file named:\n/later.txt");
}

}  // namespace

namespace {

// What the driver says about one sector: its text, and the owned location that shows it.
struct Described {
  std::string text;
  std::unique_ptr<ViewLocation> location;
};

// The location comes back through a pointer. It starts null, so a sector for which the driver sets
// none gives an empty unique_ptr; callers that look into it rely on the text being the expected
// one.
Described describe(Ext2_Explore* e, u64 sector, bool clusterMode) {
  Described d;
  ViewLocation* l = nullptr;
  char* t = e->describeSector(sector, clusterMode ? 1 : 0, &l);
  d.text = t ? t : "(null)";
  free(t);
  d.location.reset(l);
  return d;
}

// field must hold the label with its colon, as in "File ACL: ". A missing field gives 0, which
// callers have to rule out before using it as a block number.
u64 statField(const std::string& image, const std::string& path, const std::string& field) {
  std::string out = ext2fix::debugfs(image, "stat " + path).output;
  size_t at = out.find(field);
  return at == std::string::npos ? 0 : strtoull(out.c_str() + at + field.size(), nullptr, 10);
}

class Ext2Describe : public ::testing::Test {
 protected:
  void SetUp() override {
    // ext3 on 1024-byte blocks in four groups: sparse superblocks, reserved GDT blocks, a
    // journal (inode 8), a block-map file with an indirect block and an attribute block.
    image = tmp.file("ext3.img");
    // 8192 blocks of 1024 bytes in groups of 2048 make four groups, with 512 / 4 = 128 inodes in
    // each.
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M",
                               "-t ext3 -O none,filetype,sparse_super,resize_inode,has_journal,ext_attr "
                               "-b 1024 -g 2048 -N 512 -J size=1")
                  .status,
              0);
    std::string data = tmp.file("data"), value = tmp.file("value");
    // 30000 bytes take 30 blocks, more than the 12 direct pointers of an inode, so an indirect
    // block is needed. The 450 random bytes become 600 characters of base64: too long for the
    // inode, short enough for one 1024-byte attribute block.
    qvtest::run("head -c 30000 /dev/urandom > " + data + " && head -c 450 /dev/urandom | base64 -w0 > " + value);
    ext2fix::debugfs(image, "write " + data + " big", true);
    // Has to follow the write above, which creates the file the attribute is set on.
    ext2fix::debugfs(image, "ea_set -f " + value + " big user.v", true);
    ext2fix::debugfs(image, "mkdir sub", true);
  }
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
  std::string image;
};

TEST_F(Ext2Describe, GroupStructuresAreWhereDumpe2fsPutsThem) {
  Explored e(image);
  ASSERT_TRUE(e.ok());
  // The superblock starts at byte 1024, so with 512-byte sectors it covers sectors 2 and 3. Sector
  // 1 is still before it, and sector 3 is 512 bytes into it.
  EXPECT_EQ(describe(e.driver, 1, false).text, "It is a sector before first super block.");
  Described d = describe(e.driver, 3, false);
  EXPECT_EQ(d.text, "It is a sector of first super block.");
  EXPECT_EQ(d.location->firstSector(512), 2u);
  EXPECT_EQ(d.location->nbSectors(512), 2u);
  EXPECT_EQ(d.location->getElementToReach(), 512u);

  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(image);
  ASSERT_EQ(groups.size(), 4u);
  for (u32 g = 0; g < groups.size(); g++) {
    const ext2fix::GroupInfo& info = groups[g];
    std::string n = std::to_string(g);
    if (g > 0) {
      // A 1024-byte block is two sectors, so block b starts at sector 2b and 2b + 1 is its second
      // half. With sparse superblocks, groups 1 and 3 have a copy in their first block and group 2
      // has none, so both branches below are taken.
      d = describe(e.driver, info.firstBlock * 2, false);
      if (info.superblock >= 0) {
        EXPECT_EQ(d.text, "It is a sector of super block of group " + n + ".");
        EXPECT_EQ(d.location->getTitle(), "Superblock of group " + n);
      } else {
        EXPECT_EQ(d.text.find("super block"), std::string::npos) << g << ": " << d.text;
      }
    }
    if (info.descFirst >= 0) {
      d = describe(e.driver, info.descFirst * 2 + 1, false);
      EXPECT_EQ(d.text, "It is a sector of group descriptors of group " + n + ".");
      EXPECT_EQ(d.location->getElementToReach(), 512u);
      // The block right after the last descriptor block is the first of those kept for growing the
      // table.
      EXPECT_EQ(describe(e.driver, (info.descLast + 1) * 2, false).text,
                "It is a sector of blocks reserved for increase of group descriptors\nof group " + n + ".");
    }
    d = describe(e.driver, info.blockBitmap * 2, false);
    EXPECT_EQ(d.text, "It is the blocks bitmap of group " + n + ".");
    // Block numbering starts at 1 when blocks are 1024 bytes, so group 2 begins at 2 * 2048 + 1 =
    // 4097. Inodes count from 1 as well, which gives 2 * 128 + 1 = 257 for the inode bitmap of
    // that group.
    EXPECT_EQ(d.location->getFirstElementNumber(), (u64)g * 2048 + 1);
    d = describe(e.driver, info.inodeBitmap * 2, false);
    EXPECT_EQ(d.text, "It is the inodes bitmap of group " + n + ".");
    EXPECT_EQ(d.location->getFirstElementNumber(), (u64)g * 128 + 1);
    // Second sector of the table's fourth block. The location still starts at the table's first
    // block, and the element to reach is 3 * 1024 + 512 = 3584 bytes into it.
    d = describe(e.driver, (info.inodeTable + 3) * 2 + 1, false);
    EXPECT_EQ(d.text, "It is a block of inodes table of group " + n + ".");
    EXPECT_EQ(d.location->firstSector(512), (u64)info.inodeTable * 2);
    EXPECT_EQ(d.location->getElementToReach(), 3u * 1024 + 512);
  }
}

// Takes blocks of several kinds (data, indirect, attribute, journal, directory) from debugfs and
// checks that the driver finds the owner, says how the block is used and opens the matching view.
TEST_F(Ext2Describe, BlocksNameTheInodeThatUsesThem) {
  Explored e(image);
  ASSERT_TRUE(e.ok());
  u64 big = ext2fix::inodeOf(image, "/big");
  std::string blocks = ext2fix::debugfs(image, "stat /big").output;
  u64 indirect = 0;
  size_t at = blocks.find("(IND):");
  ASSERT_NE(at, std::string::npos) << blocks;
  indirect = strtoull(blocks.c_str() + at + 6, nullptr, 10);
  std::vector<u64> data = debugfsBlocks(image, "/big");
  ASSERT_GT(data.size(), 13u);
  // The list mixes the indirect block with the data blocks. Stepping over it if it sits at index 4
  // keeps this the fifth data block, as the offset expected below requires.
  u64 fifth = data[4] == indirect ? data[5] : data[4];

  Described d = describe(e.driver, fifth * 2 + 1, false);
  EXPECT_EQ(d.text, "It is in block " + std::to_string(fifth) +
                        " that is used by a file named:\n/big\nthat uses it as a data block.");
  EXPECT_EQ(d.location->getTitle(), "Blocks of inode " + std::to_string(big));
  // The offset is within the file, not the block: four whole blocks and one sector, 4 * 1024 + 512
  // = 4608.
  EXPECT_EQ(d.location->getElementToReach(), 4u * 1024 + 512);
  // In cluster mode the text leaves out the block number that sector mode puts first.
  EXPECT_EQ(describe(e.driver, fifth * 2, true).text,
            "It is used by a file named:\n/big\nthat uses it as a data block.");

  d = describe(e.driver, indirect * 2, true);
  EXPECT_EQ(d.text, "It is used by a file named:\n/big\nthat uses it as an indirect block.");
  EXPECT_EQ(d.location->getTitle(), "Indirect block of inode " + std::to_string(big));

  u64 acl = statField(image, "/big", "File ACL: ");
  ASSERT_NE(acl, 0u);
  d = describe(e.driver, acl * 2, false);
  EXPECT_EQ(d.text, "It is in block " + std::to_string(acl) +
                        " that is used by a file named:\n/big\nthat uses it as an ACL block.");
  EXPECT_EQ(d.location->getTitle(), "Block " + std::to_string(acl));

  // Angle brackets make debugfs take an inode number instead of a path. The journal's inode has no
  // directory entry, so the driver gives its number where a file would have a name.
  u64 journal = debugfsBlocks(image, "<8>").at(3);
  EXPECT_EQ(describe(e.driver, journal * 2 + 1, false).text,
            "It is in block " + std::to_string(journal) + " that is used by inode 8 as a data block.");

  u64 rootBlock = debugfsBlocks(image, "/").at(0);
  d = describe(e.driver, rootBlock * 2, true);
  EXPECT_EQ(d.text, "It is used by a directory named:\n/\nthat uses it as a data block.");
  EXPECT_EQ(d.location->getTitle(), std::string("Directory of inode 2"));
  ASSERT_NE(dynamic_cast<UserParameterExt2Inode*>(d.location->getParameter()), nullptr);
}

TEST_F(Ext2Describe, FreeBlocksAndBlocksMarkedUsedThatNoInodeClaims) {
  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(image);
  // The image is nearly empty, so the last two blocks of group 2 are free. One stays so, and the
  // other is marked used in the bitmap without a file to own it.
  u64 free1 = groups[2].lastBlock, free2 = groups[2].lastBlock - 1;
  // The mark is set before the driver opens the image, so there can be no earlier bitmap in its
  // memory.
  ext2fix::debugfs(image, "setb " + std::to_string(free2), true);
  Explored e(image);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(describe(e.driver, free1 * 2, false).text, "It is in free block " + std::to_string(free1) + ".");
  Described d = describe(e.driver, free1 * 2, true);
  EXPECT_EQ(d.text, "It is a free block.");
  EXPECT_EQ(d.location->getTitle(), "Block " + std::to_string(free1));
  EXPECT_EQ(describe(e.driver, free2 * 2, false).text,
            "It is in block " + std::to_string(free2) + "\nbut no inode seems to use it despite it is marked used.");
  EXPECT_EQ(describe(e.driver, free2 * 2, true).text, "No inode seems to use it despite it is marked used.");
}

class Ext2DescribeLayouts : public ::testing::TestWithParam<const char*> {
 protected:
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
};

// Every group's superblock copy, descriptor blocks, bitmaps and inode table, as dumpe2fs
// lists them, whatever group their blocks lie in.
TEST_P(Ext2DescribeLayouts, EveryGroupClaimsWhatDumpe2fsLists) {
  std::string image = tmp.file("layout.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "16M", GetParam()).status, 0);
  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(image);
  // 16 MiB in groups of 1024 one-kilobyte blocks gives 16 groups. The check makes sure there are
  // enough for the placement rules of superblock copies and descriptors to differ between groups.
  ASSERT_GT(groups.size(), 8u);
  Explored e(image);
  ASSERT_TRUE(e.ok()) << std::hex << e.driver->getError();
  for (u32 g = 0; g < groups.size(); g++) {
    const ext2fix::GroupInfo& info = groups[g];
    std::string n = std::to_string(g);
    // Group 0 is left out because its superblock has another wording, "first super block".
    if (info.superblock >= 0 && g > 0) {
      EXPECT_EQ(describe(e.driver, info.superblock * 2, false).text, "It is a sector of super block of group " + n + ".");
    }
    if (info.superblock < 0) {
      EXPECT_EQ(describe(e.driver, info.firstBlock * 2, false).text.find("super block"), std::string::npos) << g;
    }
    if (info.descFirst >= 0) {
      // Uses the last descriptor block, where a wrong length of the descriptor area would show;
      // the first one would still match.
      EXPECT_EQ(describe(e.driver, info.descLast * 2, false).text, "It is a sector of group descriptors of group " + n + ".");
    }
    EXPECT_EQ(describe(e.driver, info.blockBitmap * 2, false).text, "It is the blocks bitmap of group " + n + ".");
    EXPECT_EQ(describe(e.driver, info.inodeBitmap * 2, false).text, "It is the inodes bitmap of group " + n + ".");
    EXPECT_EQ(describe(e.driver, info.inodeTable * 2, false).text, "It is a block of inodes table of group " + n + ".");
  }
}

// The three layouts place the group structures differently: descriptors spread over the volume
// with meta_bg, at most two superblock copies with sparse_super2, and the classic layout with
// reserved descriptor blocks.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Ext2DescribeLayouts,
    ::testing::Values("-t ext4 -O none,filetype,extent,flex_bg,meta_bg,sparse_super,64bit -b 1024 -g 1024 -N 256",
                      "-t ext4 -O none,filetype,extent,sparse_super2,uninit_bg -b 1024 -g 1024 -N 256",
                      "-t ext2 -O none,filetype,sparse_super,resize_inode -b 1024 -g 1024 -N 256"));

TEST_F(Ext2Describe, AnExtentTreeBlockNamesItsInode) {
  // Every other one-block file removed, then a large file: its extents no longer fit the
  // inode and go to an extent block.
  std::string ext4 = tmp.file("ext4.img"), one = tmp.file("one"), big = tmp.file("big"), script = tmp.file("script");
  ASSERT_EQ(ext2fix::makeExt(tmp, ext4, "4M", "-t ext4 -O none,filetype,extent,sparse_super -b 1024").status, 0);
  std::string writes, removes;
  // Forty files of one block each, then the odd ones removed, leave 20 separate one-block holes.
  // An inode has room for 4 extents, so a file that fills more holes than that needs an extent
  // block.
  for (int i = 1; i <= 40; i++) writes += "write " + one + " f" + std::to_string(i) + "\n";
  for (int i = 1; i <= 40; i += 2) removes += "rm f" + std::to_string(i) + "\n";
  qvtest::writeFile(script, (writes + removes).data(), writes.size() + removes.size());
  // The host files must exist before debugfs runs the script that reads them.
  qvtest::run("head -c 1024 /dev/urandom > " + one + " && head -c 300000 /dev/urandom > " + big);
  qvtest::run("debugfs -w -f " + script + " " + ext4 + " >/dev/null 2>&1");
  ext2fix::debugfs(ext4, "write " + big + " big", true);
  std::string stat = ext2fix::debugfs(ext4, "stat /big").output;
  size_t at = stat.find("(ETB0):");
  // Fails if the file's extents fitted in the inode after all, in which case there is no extent
  // block to describe.
  ASSERT_NE(at, std::string::npos) << stat;
  u64 node = strtoull(stat.c_str() + at + 7, nullptr, 10);
  u64 n = ext2fix::inodeOf(ext4, "/big");
  Explored e(ext4);
  ASSERT_TRUE(e.ok());
  Described d = describe(e.driver, node * 2 + 1, false);
  EXPECT_EQ(d.text, "It is in block " + std::to_string(node) +
                        " that is used by a file named:\n/big\nthat uses it as an extent block.");
  EXPECT_EQ(d.location->getTitle(), "Extent block of inode " + std::to_string(n));
  EXPECT_EQ(d.location->getElementToReach(), 512u);
  ASSERT_NE(dynamic_cast<UserParameterExt2Inode*>(d.location->getParameter()), nullptr);
  // A one-block file keeps its extent in the inode.
  u64 f2 = debugfsBlocks(ext4, "/f2").at(0);
  EXPECT_EQ(describe(e.driver, f2 * 2, true).text, "It is used by a file named:\n/f2\nthat uses it as a data block.");
  // The last block of the large file is found by going through the extent block, unlike that of
  // f2.
  u64 tail = debugfsBlocks(ext4, "/big").back();
  EXPECT_EQ(describe(e.driver, tail * 2, true).text, "It is used by a file named:\n/big\nthat uses it as a data block.");
}

TEST_F(Ext2Describe, TheFirstSectorOfALargeSectorSupport) {
  std::string big4k = tmp.file("ext4k.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, big4k, "8M", "-t ext2 -O none,filetype,sparse_super -b 4096").status, 0);
  // Explored fixes the sector size at 512, so this test sets up the support, configuration and
  // driver by hand.
  qvtest::ScopedSupport s(qvtest::FakeSupport::onFile(big4k, 4096));
  ASSERT_TRUE(s.open());
  SupportConfiguration config;
  config.setDefaults(false);
  config.computeAutomatic(s.get(), true);
  u8 failed = 1;
  Ext2_Explore* d = new Ext2_Explore(s.get(), &config, true, failed);
  ASSERT_FALSE(failed);
  Described first = describe(d, 0, false);
  // With 4096-byte sectors, sector 0 holds both the area before the superblock and the superblock
  // itself. The driver names the superblock, and the location covers the whole sector but numbers
  // its elements from byte 1024.
  EXPECT_EQ(first.text, "It is a sector of super block of group 0.");
  EXPECT_EQ(first.location->nbSectors(4096), 1u);
  EXPECT_EQ(first.location->getFirstElementNumber(), 1024u);
  // No Explored owns this driver, so it is released here, while the support and configuration are
  // still alive.
  DriverManager::release(d);
}

}  // namespace

namespace {

// The search of an inode's file reads the directories by their entries' identifiers and
// types alone when the records carry the types: the same entries the iterator lists, the
// same type for each kind of file, and the same answers without the file-type feature.
class Ext2BriefEntries : public ::testing::TestWithParam<const char*> {
 protected:
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
};

TEST_P(Ext2BriefEntries, TheSearchNamesEveryKindOfFileAsTheIteratorDoes) {
  std::string image = tmp.file("ext.img"), pop = tmp.file("pop");
  // The status is asserted because mknod for device nodes normally needs root; without those nodes
  // the cases below would have nothing to find.
  ASSERT_EQ(qvtest::run("mkdir -p " + pop + "/d/e && echo x > " + pop + "/d/e/file && ln -s file " + pop +
                        "/d/e/link && mkfifo " + pop + "/d/pipe && mknod " + pop + "/d/null c 1 3 && mknod " + pop +
                        "/d/disk b 7 0")
                .status,
            0);
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", GetParam(), pop).status, 0);
  Explored e(image);
  ASSERT_TRUE(e.ok()) << std::hex << e.driver->getError();
  const bool typed = std::string(GetParam()).find("filetype") != std::string::npos;
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/d/e/file", "a file"},          {"/d/e/link", "a symbolic link"}, {"/d/pipe", "a named pipe"},
               {"/d/null", "a character device"}, {"/d/disk", "a block device"},    {"/d/e", "a directory"}};
  // Runs for both layouts: where the directory records carry no type, the text must still give the
  // right one.
  for (const Case& c : cases) EXPECT_EQ(e.inode(ext2fix::inodeOf(image, c.path)), std::string("It is ") + c.type + " named:\n" + c.path);

  IO_Dir* d = e.driver->openDirectory("/d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->hasBriefEntries(), typed);
  std::vector<std::string> listed, brief;
  IO_DirIterator* it = d->createIterator();
  while (IO_DirEntry* entry = it->next()) {
    listed.push_back(std::to_string(entry->id) + " " + std::to_string(entry->type) + " " + entry->name);
    // Each entry from next() belongs to the caller.
    delete entry;
  }
  delete it;
  // The position starts at 0 and is carried from one briefEntry call to the next; the loop relies
  // on the call moving it forward and returning false at the end.
  u64 position = 0, id = 0;
  u32 type = 0;
  const char* name = nullptr;
  while (d->briefEntry(position, &id, &type, &name)) brief.push_back(std::to_string(id) + " " + std::to_string(type) + " " + name);
  e.driver->closeDirectory(d);
  // Four entries made above, e, pipe, null and disk, plus the two dot entries.
  EXPECT_EQ(listed.size(), 6u);  // with "." and ".."
  // Comparing the two lists whole checks identifiers, types, names and order together. Without
  // types in the records, the first briefEntry call must already return false.
  if (typed)
    EXPECT_EQ(brief, listed);
  else
    EXPECT_TRUE(brief.empty());
}

// The first set of options has the filetype feature and the second doesn't, so both values of
// typed are covered.
INSTANTIATE_TEST_SUITE_P(Features, Ext2BriefEntries,
                         ::testing::Values("-t ext4 -O none,extent,dir_index,filetype -b 1024",
                                           "-t ext2 -O none -b 1024"));

}  // namespace
