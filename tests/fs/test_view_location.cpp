// View locations: the sectors a chain, a block list or a range names, on a table of
// locations made by hand, then on real volumes: cluster chains that mshowfat gives for files
// mcopy'd into a FAT image, and extents that debugfs gives for ext4 files (plain, sparse,
// never written). Each real list must name exactly the sectors that hold the file's bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/tools.h"
#include "fs/view_location.h"
#include "support/blocklist.h"

namespace {

// --- Fixture tools -------------------------------------------------------------------

qvtest::CommandResult mtools(const std::string& tool, const std::string& image,
                             const std::string& args) {
  // The locale and time zone are pinned so that the text the tools print does not depend on the
  // host. args goes into the shell line as it stands, so callers quote host names and "::" paths
  // themselves.
  return qvtest::run("TZ=UTC LC_ALL=C MTOOLS_SKIP_CHECK=1 " + tool + " -i " +
                     qvtest::quote(image) + " " + args);
}

bool makeFat(const std::string& image, unsigned kib, const std::string& options) {
  // mkfs.fat -C creates the image itself and refuses one that exists, so the image of the previous
  // round has to go first. Its size argument counts blocks of 1024 bytes.
  qvtest::run("rm -f " + qvtest::quote(image));
  return qvtest::run("mkfs.fat -C " + options + " " + qvtest::quote(image) + " " +
                     std::to_string(kib))
             .status == 0;
}

// The bytes reach the volume through one host file, put.bin, which the next call overwrites. With
// -o mcopy replaces an existing target instead of asking, which would block a test that has no
// terminal.
bool putFile(const std::string& image, const std::string& path,
             const std::vector<unsigned char>& data, const qvtest::TempDir& dir) {
  std::string host = dir.file("put.bin");
  return qvtest::writeFile(host, data.data(), data.size()) &&
         mtools("mcopy", image, "-o " + qvtest::quote(host) + " " + qvtest::quote("::" + path))
                 .status == 0;
}

qvtest::CommandResult debugfs(const std::string& image, const std::string& request) {
  // debugfs prints its version banner on stderr; dropping that leaves just the answer to the
  // request for the parsers below.
  return qvtest::run("debugfs -R " + qvtest::quote(request) + " " + qvtest::quote(image) +
                     " 2>/dev/null");
}

// mke2fs with extents and the given block size, filled from a host folder; a
// configuration of its own keeps the host's defaults out.
qvtest::CommandResult makeExt4(const qvtest::TempDir& dir, const std::string& image,
                               const std::string& blockSize, const std::string& populate) {
  std::string conf = dir.file("mke2fs.conf");
  const char text[] = "[defaults]\n[fs_types]\n";
  if (!qvtest::writeFile(conf, text, sizeof text - 1)) return qvtest::CommandResult();
  qvtest::run("rm -f " + qvtest::quote(image));
  // The leading "none" clears the default features, so the volume has just the ones listed after
  // it. -d copies the host folder in while the volume is made, which needs no mount and no root.
  return qvtest::run("MKE2FS_CONFIG=" + qvtest::quote(conf) + " mke2fs -q -F -b " + blockSize +
                     " -O none,extent,filetype,sparse_super -d " + qvtest::quote(populate) +
                     " " + qvtest::quote(image) + " 8M");
}

// A linear congruential generator gives the same bytes for the same seed on each run, and
// different seeds keep the files apart, so sectors of the wrong file show up in a comparison. Bits
// 16 to 23 are taken because the low bits of such a generator repeat after short periods.
std::vector<unsigned char> pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = (unsigned char)(x >> 16);
  }
  return v;
}

bool accessAt(const std::string& image, u64 offset, void* buf, size_t n, bool write) {
  // "r+b" writes into the existing image in place; "wb" would cut it to nothing first. A read or
  // write shorter than n counts as a failure.
  FILE* f = fopen(image.c_str(), write ? "r+b" : "rb");
  if (!f) return false;
  bool ok = fseeko(f, (off_t)offset, SEEK_SET) == 0 &&
            (write ? fwrite(buf, 1, n, f) : fread(buf, 1, n, f)) == n;
  fclose(f);
  return ok;
}

// --- Locations -----------------------------------------------------------------------

typedef std::unique_ptr<ViewLocation> Location;

// Both ends are included: span(1012, 1015) gives four sectors. last must be below the largest u64,
// since s <= last could not become false there; the case at the end of the number range lists its
// sectors by hand for that reason.
std::vector<u64> span(u64 first, u64 last) {
  std::vector<u64> v;
  for (u64 s = first; s <= last; s++) v.push_back(s);
  return v;
}

std::vector<u64> cat(std::vector<u64> a, const std::vector<u64>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// sectorList hands over a list that the caller deletes. The pointer is used unchecked, so the
// cases that name nothing also require an empty list rather than a null one.
std::vector<u64> sectorsOf(const ViewLocation& location, u64 maximum, u32 sectorSize) {
  BasicArray<u64>* list = location.sectorList(maximum, sectorSize);
  std::vector<u64> v(list->getArray(), list->getArray() + list->getCount());
  delete list;
  return v;
}

// The array is allocated here and handed to the ViewLocation constructor; no helper or test
// deletes it afterwards.
BasicArray<u64>* chainOf(const std::vector<u64>& blocks) {
  BasicArray<u64>* chain = new BasicArray<u64>();
  for (u64 b : blocks) chain->add(b);
  return chain;
}

// areaBlock is the number of the block that sits at areaSector, so block b starts at areaSector +
// (b - areaBlock) * sectors per block. FAT numbers its clusters from 2: with the area at sector
// 1000 and 4 sectors per cluster, cluster 5 starts at 1000 + 3 * 4 = 1012.
Location onChain(u64 areaSector, u64 areaBlock, const std::vector<u64>& blocks, u32 blockSize) {
  return Location(new ViewLocation("Chain", areaSector, areaBlock, chainOf(blocks), blockSize,
                                   "Cluster", nullptr, 0, VIEW_EXTRA_NONE, 0, 0, nullptr));
}

Location onList(u64 areaSector, u64 areaBlock, BlockList* list, u32 blockSize) {
  return Location(new ViewLocation("List", areaSector, areaBlock, list, blockSize, "Block",
                                   nullptr, 0, VIEW_EXTRA_NONE, 0, 0, nullptr));
}

// Takes a first block and a count instead of a list. Blocks 3 and 4 of 1 KiB in an area at sector
// 100 are the sectors 100 + 3 * 2 = 106 to 109.
Location onRange(u64 areaSector, u64 areaBlock, u64 first, u64 count, u32 blockSize) {
  return Location(new ViewLocation("Range", areaSector, areaBlock, first, count, blockSize,
                                   "Sector", nullptr, 0, VIEW_EXTRA_NONE, 0, 0, nullptr));
}

// Runs of the lists below: {first, count}, a hole {count, 0} marked by `hole`, and runs
// never written marked by `uninit`.
struct Run {
  enum Kind { kData, kHole, kUninit } kind;
  u64 first;
  u32 count;
};

// The runs are added in file order, which is the order the sectors must come out in. Each run has
// one kind, so one of the three calls is made for it.
BlockList* listOf(const std::vector<Run>& runs) {
  BlockList* list = new BlockList(nullptr, ~(u64)0);
  for (const Run& r : runs) {
    if (r.kind == Run::kHole) list->addHole(r.count);
    if (r.kind == Run::kUninit) list->addUninitializedRun(r.first, r.count);
    if (r.kind == Run::kData) list->addRun(r.first, r.count);
  }
  return list;
}

const Run D(u64 first, u32 count) { return {Run::kData, first, count}; }
// A hole has no place on the disk; its first stays 0 and listOf does not pass it on.
const Run H(u32 count) { return {Run::kHole, 0, count}; }
const Run U(u64 first, u32 count) { return {Run::kUninit, first, count}; }

// make is a function rather than a ready location, so each location is built when its case runs
// and freed before the next. maximum caps the number of sectors asked for, and sectors is the
// exact list expected, order included.
struct Case {
  const char* name;
  std::function<Location()> make;
  u32 sectorSize;
  u64 maximum;
  std::vector<u64> sectors;
};

TEST(ViewLocationTest, SectorListsFollowChainsListsAndRanges) {
  // As a maximum this is no limit in practice: the list must end by itself, at its last block or
  // at the first one that cannot be shown.
  const u64 kAll = ~(u64)0;
  // With 2048-byte clusters on 512-byte sectors, clusters 9 and 10 start at 1028 and 1032 and so
  // form one span, 1028 to 1035. A maximum of 6 keeps the four sectors of cluster 5 and two of
  // cluster 9, cutting inside a cluster. In 1 KiB blocks, runs 5 and 6-7 give sectors 10 to 15. A
  // block number below areaBlock would wrap in u64 when subtracted, so the list has to end before
  // it. In the case at the top of the number range, blocks 1 and 2 land on the last two sector
  // numbers and block 3 would wrap to 0.
  const Case cases[] = {
      // 2048-byte clusters numbered from 2 at sector 1000.
      {"FAT chain 5, 9, 10", [] { return onChain(1000, 2, {5, 9, 10}, 2048); }, 512, 100,
       cat(span(1012, 1015), span(1028, 1035))},
      {"chain cut by the maximum", [] { return onChain(1000, 2, {5, 9, 10}, 2048); }, 512, 6,
       cat(span(1012, 1015), span(1028, 1029))},
      {"chain of sector numbers", [] { return onChain(0, 0, {7, 3, 3}, 512); }, 512, kAll,
       {7, 3, 3}},
      {"chain that reaches cluster 1 stops there", [] { return onChain(1000, 2, {5, 1, 9}, 2048); },
       512, kAll, span(1012, 1015)},
      {"chain that starts below the area names nothing",
       [] { return onChain(1000, 2, {0, 5}, 2048); }, 512, kAll, {}},
      {"runs split across entries read on",
       [] { return onList(0, 0, listOf({D(5, 1), D(6, 2), D(40, 1)}), 1024); }, 512, kAll,
       cat(span(10, 15), span(80, 81))},
      {"list whose second run is a hole stops before it",
       [] { return onList(0, 0, listOf({D(5, 2), H(3), D(20, 1)}), 1024); }, 512, kAll,
       span(10, 13)},
      {"list whose second run was never written stops before it",
       [] { return onList(0, 0, listOf({D(5, 2), U(20, 1), D(30, 1)}), 1024); }, 512, kAll,
       span(10, 13)},
      {"list that starts with a hole names nothing, not block 0",
       [] { return onList(0, 0, listOf({H(2), D(5, 2)}), 1024); }, 512, kAll, {}},
      {"list that starts never written names nothing",
       [] { return onList(0, 0, listOf({U(5, 2), D(9, 2)}), 1024); }, 512, kAll, {}},
      {"list in clusters from 2 that starts with a hole does not wrap below the area",
       [] { return onList(1000, 2, listOf({H(1), D(5, 1)}), 2048); }, 512, kAll, {}},
      {"empty list", [] { return onList(0, 0, listOf({}), 1024); }, 512, kAll, {}},
      {"range of 1 KiB blocks", [] { return onRange(100, 0, 3, 2, 1024); }, 512, kAll,
       span(106, 109)},
      {"range on 4096-byte sectors", [] { return onRange(0, 0, 2, 3, 8192); }, 4096, kAll,
       span(4, 9)},
      {"block smaller than a sector", [] { return onRange(0, 0, 0, 3, 512); }, 4096, kAll, {}},
      {"block not a whole number of sectors", [] { return onRange(0, 0, 1, 2, 6144); }, 4096,
       kAll, {}},
      {"block size 0", [] { return onRange(0, 0, 1, 2, 0); }, 512, kAll, {}},
      {"sector size 0", [] { return onChain(1000, 2, {5}, 2048); }, 0, kAll, {}},
      {"range that would pass the last sector number stops",
       [] { return onRange(~(u64)0 - 2, 0, 1, 4, 512); }, 512, kAll,
       {~(u64)0 - 1, ~(u64)0}},
      {"title only", [] { return Location(new ViewLocation("Explorer")); }, 512, kAll, {}},
  };
  for (const Case& c : cases) {
    Location location = c.make();
    EXPECT_EQ(sectorsOf(*location, c.maximum, c.sectorSize), c.sectors) << c.name;
  }
}

TEST(ViewLocationTest, QueriesOfTheRecord) {
  Location chain = onChain(1000, 2, {5, 9, 10}, 2048);
  EXPECT_EQ(chain->firstBlock(), 5u);
  EXPECT_EQ(chain->firstSector(512), 1012u);
  // Three clusters of four sectors each.
  EXPECT_EQ(chain->nbSectors(512), 12u);
  // Any block number can be asked for, not just the first: 1000 + (9 - 2) * 4.
  EXPECT_EQ(chain->sectorOfBlock(9, 512), 1028u);
  EXPECT_EQ(chain->getBlockCount(), 3u);
  EXPECT_EQ(chain->contentSize(), 6144u);
  // A sector size of 0 must give 0 and not reach a division.
  EXPECT_EQ(chain->firstSector(0), 0u);
  EXPECT_EQ(chain->nbSectors(0), 0u);

  // The block count of a list is its total, holes included; its first block is the first
  // run's, 0 for a hole.
  Location list = onList(0, 0, listOf({D(7, 2), H(3), D(20, 1)}), 4096);
  EXPECT_EQ(list->getBlockCount(), 6u);
  EXPECT_EQ(list->firstBlock(), 7u);
  // Six blocks of eight sectors, the hole counted too. This can exceed what sectorList returns:
  // for this list it would stop before the hole, after 2 * 8 = 16 sectors.
  EXPECT_EQ(list->nbSectors(512), 48u);
  Location holeFirst = onList(0, 0, listOf({H(3), D(20, 1)}), 4096);
  // 0 is also a valid block number, so firstBlock alone cannot tell a leading hole from block 0.
  EXPECT_EQ(holeFirst->firstBlock(), 0u);

  // A 512-byte block holds no whole 4096-byte sector, so the answer is 0 even though the three
  // blocks together have 1536 bytes.
  EXPECT_EQ(onRange(0, 0, 0, 3, 512)->nbSectors(4096), 0u);
  // A count that cannot be a size gives the largest one, not a wrapped small one.
  EXPECT_EQ(onRange(0, 0, 0, ~(u64)0 / 2, 4096)->nbSectors(512), ~(u64)0);
  // The count is 2^63 - 1 blocks; times 8 sectors or times 4096 bytes it passes 2^64, so both
  // answers stay at the largest u64.
  EXPECT_EQ(onRange(0, 0, 0, ~(u64)0 / 2, 4096)->contentSize(), ~(u64)0);

  // A location made from a title alone has no blocks and a null unit name, which a caller must
  // expect before printing it.
  Location explorer(new ViewLocation("Explorer"));
  EXPECT_TRUE(explorer->isTitleOnly());
  EXPECT_EQ(explorer->getBlockCount(), 0u);
  EXPECT_STREQ(explorer->getTitle(), "Explorer");
  EXPECT_EQ(explorer->getUnitName(), nullptr);
  EXPECT_FALSE(chain->isTitleOnly());
}

// A parameter that reports its deletion.
struct CountedParameter : UserParameter {
  explicit CountedParameter(int* deleted) : deleted(deleted) {}
  // Counts in the test's own variable, which therefore has to outlive the location that deletes
  // the parameter.
  ~CountedParameter() override { ++*deleted; }
  int* deleted;
};

// Only its address matters here: the test checks that the location gives back the same function,
// and does not call it.
FileSystemWindow* someBuilder(u8*, u64, DisplayHost*, u8, u64, u64, u64, const char*,
                              UserParameter*) {
  return nullptr;
}

TEST(ViewLocationTest, KeepsCopiesOfItsTextsAndOwnsWhatItIsGiven) {
  int deleted = 0;
  std::string title = "Blocks of inode 12", unit = "Block";
  {
    // The inner block ends the location's life before the last check. The area starts at sector 8
    // and the range at block 4 of two sectors each, hence the first sector 8 + 4 * 2 = 16 below.
    ViewLocation location(title.c_str(), 8, 0, 4, 2, 1024, unit.c_str(), someBuilder, 1, 77, 12,
                          300, new CountedParameter(&deleted));
    // Overwriting the strings with the same number of other characters would show through if the
    // location had kept the pointers instead of copies.
    title.assign(title.size(), 'x');
    unit.assign(unit.size(), 'x');
    EXPECT_STREQ(location.getTitle(), "Blocks of inode 12");
    EXPECT_STREQ(location.getUnitName(), "Block");
    EXPECT_EQ(location.getBuilder(), &someBuilder);
    EXPECT_EQ(location.getUpdateLinkedValues(), 1);
    EXPECT_EQ(location.getViewExtra(), 77u);
    EXPECT_EQ(location.getFirstElementNumber(), 12u);
    EXPECT_EQ(location.getElementToReach(), 300u);
    location.setElementToReach(512);
    EXPECT_EQ(location.getElementToReach(), 512u);
    EXPECT_EQ(location.firstSector(512), 16u);
    EXPECT_EQ(deleted, 0);
  }
  // Exactly 1: a count of 0 would mean that the parameter leaked, 2 that it was deleted twice.
  EXPECT_EQ(deleted, 1);
}

// --- Real volumes --------------------------------------------------------------------

u32 le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
u32 le32(const unsigned char* p) { return le16(p) | ((u32)le16(p + 2) << 16); }

// The bytes of the sectors, read from the image file.
std::vector<unsigned char> readSectors(const std::string& image, const std::vector<u64>& sectors,
                                       u32 sectorSize) {
  std::vector<unsigned char> out(sectors.size() * sectorSize);
  for (size_t i = 0; i < sectors.size(); i++) {
    // An ASSERT cannot be used in a function that returns a value. A sector that cannot be read is
    // reported here and its part of the result is not filled from the image.
    EXPECT_TRUE(accessAt(image, sectors[i] * sectorSize, &out[i * sectorSize], sectorSize, false));
  }
  return out;
}

// "::/c <2-4> <10-16>" -> 2, 3, 4, 10, ..., 16.
std::vector<u64> mshowfatChain(const std::string& image, const std::string& path) {
  std::string out = mtools("mshowfat", image, qvtest::quote("::" + path)).output;
  std::vector<u64> chain;
  // Each "<" opens one run of clusters. Output without one, as after a failed command, gives an
  // empty chain, which the callers check before they use front or back.
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    char* end;
    u64 first = strtoull(out.c_str() + at + 1, &end, 10);
    // A run of a single cluster has no "-", so it begins and ends at the same number.
    u64 last = *end == '-' ? strtoull(end + 1, nullptr, 10) : first;
    for (u64 c = first; c <= last; c++) chain.push_back(c);
  }
  return chain;
}

TEST(ViewLocationTest, FatClusterChainsOfCopiedFilesNameTheirBytes) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mshowfat");
  qvtest::TempDir dir;
  // The FAT type follows from the number of clusters, so size and cluster size are chosen
  // together: at most 512 clusters of 2 KiB for FAT12, 16384 of 1 KiB for FAT16, and nearly 81920
  // of 512 bytes for FAT32, which needs at least 65525.
  struct Volume {
    const char* options;
    unsigned kib;
  } volumes[] = {{"-F 12 -s 4", 1024}, {"-F 16 -s 2", 16384}, {"-F 32 -s 1", 40960}};
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.options);
    std::string image = dir.file("fat.img");
    ASSERT_TRUE(makeFat(image, v.kib, v.options));
    // A file removed between two others leaves a gap that the last one fills first: its
    // chain is broken in two.
    std::vector<unsigned char> a = pattern(5000, 1), b = pattern(9000, 2),
                               c = pattern(30000, 3);
    // In 2 KiB clusters A takes 3, B takes 5 and C needs 15, so the gap that A leaves is too small
    // for C, and the rest of C has to go behind B. The order of these calls makes the break.
    ASSERT_TRUE(putFile(image, "/A.BIN", a, dir));
    ASSERT_TRUE(putFile(image, "/B.BIN", b, dir));
    ASSERT_EQ(mtools("mdel", image, "::/A.BIN").status, 0);
    unsigned char boot[512];
    ASSERT_TRUE(accessAt(image, 0, boot, sizeof boot, false));
    // The 16-bit count of sectors per FAT at offset 22 is 0 on FAT32, which keeps a 32-bit count
    // at offset 36 instead; the same test picks the field for fatSectors below.
    if (le16(boot + 22) == 0) {
      // FAT32: without a next-free hint in the information sector the search starts at
      // cluster 2 again.
      unsigned char unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      // The boot sector gives the number of the information sector at offset 48 and the bytes per
      // sector at 11. The hint is at byte 492 of that sector, and all ones means unknown.
      ASSERT_TRUE(accessAt(image, (u64)le16(boot + 48) * le16(boot + 11) + 492, unknown, 4, true));
    }
    ASSERT_TRUE(putFile(image, "/C.BIN", c, dir));

    u32 sectorSize = le16(boot + 11), perCluster = boot[13], reserved = le16(boot + 14);
    u32 fats = boot[16], rootEntries = le16(boot + 17);
    u32 fatSectors = le16(boot + 22) != 0 ? le16(boot + 22) : le32(boot + 36);
    // The first sector of cluster 2: reserved sectors, then the FAT copies, then the fixed root
    // directory of 32-byte entries rounded up to whole sectors. FAT32 has 0 such entries, so that
    // last part vanishes.
    u64 dataStart = reserved + (u64)fats * fatSectors +
                    ((u64)rootEntries * 32 + sectorSize - 1) / sectorSize;

    struct File {
      const char* path;
      const std::vector<unsigned char>* bytes;
    } files[] = {{"/B.BIN", &b}, {"/C.BIN", &c}};
    for (const File& f : files) {
      std::vector<u64> chain = mshowfatChain(image, f.path);
      ASSERT_FALSE(chain.empty()) << f.path;
      Location location = onChain(dataStart, 2, chain, sectorSize * perCluster);
      std::vector<u64> sectors = sectorsOf(*location, ~(u64)0, sectorSize);
      // Every cluster must give all its sectors; a list that ended early would be caught here,
      // before the bytes are compared.
      ASSERT_EQ(sectors.size(), chain.size() * perCluster) << f.path;
      EXPECT_EQ(sectors.front(), location->firstSector(sectorSize));
      std::vector<unsigned char> bytes = readSectors(image, sectors, sectorSize);
      // The last cluster is rarely full: the 9000 bytes of B take five 2 KiB clusters, 10240
      // bytes, and the 1240 beyond its end are not part of the file.
      bytes.resize(f.bytes->size());
      EXPECT_TRUE(bytes == *f.bytes) << f.path << ": the sectors do not hold the file";
    }
    std::vector<u64> broken = mshowfatChain(image, "/C.BIN");
    ASSERT_FALSE(broken.empty());
    // An unbroken chain spans as many numbers as it has clusters. If C had 2 to 4 and 10 to 21, it
    // would span 20 numbers with 15 clusters. Without the break the test would pass on a plain
    // range and prove little.
    EXPECT_GT(broken.back() - broken.front() + 1, broken.size())
        << "the fixture was meant to break the chain of C.BIN";
  }
}

// One extent as debugfs "ex" shows it.
struct Extent {
  // All three count file system blocks: the place in the file, the place on the volume, and the
  // length.
  u64 logical, physical, length;
  bool uninit;
};

std::vector<Extent> debugfsExtents(const std::string& image, const std::string& path) {
  std::string out = debugfs(image, "ex " + path).output;
  std::vector<Extent> extents;
  // Starting at the first newline skips the heading line.
  size_t line = out.find('\n');
  while (line != std::string::npos) {
    size_t next = out.find('\n', line + 1);
    std::string text = out.substr(line + 1, next == std::string::npos ? std::string::npos
                                                                      : next - line - 1);
    unsigned level, levels, entry, entries;
    unsigned long long l1, l2, p1, p2, n;
    char flags[16] = "";
    int got = sscanf(text.c_str(), " %u/ %u %u/ %u %llu - %llu %llu - %llu %llu %15s", &level,
                     &levels, &entry, &entries, &l1, &l2, &p1, &p2, &n, flags);
    // Nine numbers are required and the flag is optional, since ordinary extents have none. Only
    // lines whose level equals the depth of the tree are extents; those of the levels above cover
    // the same blocks again.
    if (got >= 9 && level == levels) {
      extents.push_back({l1, p1, n, std::string(flags) == "Uninit"});
    }
    line = next;
  }
  return extents;
}

// The block list of a file as a driver builds it: holes between the extents.
BlockList* listOfExtents(const std::vector<Extent>& extents) {
  BlockList* list = new BlockList(nullptr, ~(u64)0);
  // The next file block not yet covered. Extents must come in ascending file order for the gaps to
  // be found: an extent at block 20 with nothing before it gives a hole of 20 and then its run. A
  // hole after the last extent is not added.
  u64 logical = 0;
  for (const Extent& e : extents) {
    if (e.logical > logical) list->addHole(e.logical - logical);
    if (e.uninit) {
      list->addUninitializedRun(e.physical, (u32)e.length);
    } else {
      list->addRun(e.physical, (u32)e.length);
    }
    logical = e.logical + e.length;
  }
  return list;
}

TEST(ViewLocationTest, Ext4BlockListsNameTheBlocksDebugfsGives) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string pop = dir.file("pop");
  ASSERT_EQ(qvtest::run("mkdir -p " + qvtest::quote(pop)).status, 0);
  std::vector<unsigned char> plain = pattern(30000, 4);
  ASSERT_TRUE(qvtest::writeFile(pop + "/plain", plain.data(), plain.size()));
  // A leading hole of 20 KiB before 10 KiB of data, and 5 KiB of data, a hole, 5 KiB more.
  std::vector<unsigned char> lead(30 * 1024, 0), mid(25 * 1024, 0);
  std::vector<unsigned char> data = pattern(10 * 1024, 5);
  // The data starts at 20 KiB, which is 20 blocks of 1 KiB or 5 of 4 KiB, so the hole ends on a
  // block boundary with both block sizes. The second half of "mid" starts there for the same
  // reason.
  std::copy(data.begin(), data.end(), lead.begin() + 20 * 1024);
  std::copy(data.begin(), data.begin() + 5 * 1024, mid.begin());
  std::copy(data.begin() + 5 * 1024, data.end(), mid.begin() + 20 * 1024);
  auto writeSparse = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
    // truncate gives the file its full size as one hole; the loop then writes just the 1 KiB
    // pieces that hold something, since writing zeros would allocate the blocks.
    std::string cmd = "truncate -s " + std::to_string(bytes.size()) + " " + qvtest::quote(pop + "/" + name);
    ASSERT_EQ(qvtest::run(cmd).status, 0);
    FILE* f = fopen((pop + "/" + name).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (size_t k = 0; k < bytes.size(); k += 1024) {
      bool zero = true;
      for (size_t j = k; j < k + 1024 && j < bytes.size(); j++) zero = zero && bytes[j] == 0;
      if (zero) continue;
      fseek(f, (long)k, SEEK_SET);
      fwrite(&bytes[k], 1, std::min<size_t>(1024, bytes.size() - k), f);
    }
    fclose(f);
  };
  writeSparse("lead", lead);
  writeSparse("mid", mid);

  struct Geometry {
    const char* blockSize;
    u32 bytes;
  } geometries[] = {{"1024", 1024}, {"4096", 4096}};
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(g.blockSize);
    std::string image = dir.file("ext4.img");
    ASSERT_EQ(makeExt4(dir, image, g.blockSize, pop).status, 0);
    // A file whose only blocks were allocated and never written.
    std::string cmds = dir.file("cmds");
    // 35 is the length of the two commands with their newlines, 18 + 17, and must follow any
    // change of the text. The first creates an empty file, the second allocates its blocks 0 to 7
    // without writing them.
    ASSERT_TRUE(qvtest::writeFile(cmds, "write /dev/null u\nfallocate /u 0 7\n", 35));
    ASSERT_EQ(qvtest::run("debugfs -w -f " + qvtest::quote(cmds) + " " + qvtest::quote(image) +
                          " >/dev/null 2>&1")
                  .status,
              0);
    const u32 sectorSize = 512, perBlock = g.bytes / sectorSize;

    // The plain file: its sectors are debugfs's blocks times the sectors per block, and
    // they hold the file.
    std::vector<u64> expected;
    {
      // The expected sectors come from another debugfs request than the extents, so a mistake in
      // parsing the extents cannot hide in both.
      std::string out = debugfs(image, "blocks /plain").output;
      char* p = &out[0];
      for (;;) {
        char* end;
        u64 block = strtoull(p, &end, 10);
        // strtoull leaves end at p when no number follows, which ends the loop at the end of the
        // text.
        if (end == p) break;
        for (u32 k = 0; k < perBlock; k++) expected.push_back(block * perBlock + k);
        p = end;
      }
    }
    ASSERT_FALSE(expected.empty());
    Location plainLocation = onList(0, 0, listOfExtents(debugfsExtents(image, "/plain")), g.bytes);
    std::vector<u64> sectors = sectorsOf(*plainLocation, ~(u64)0, sectorSize);
    EXPECT_EQ(sectors, expected);
    std::vector<unsigned char> bytes = readSectors(image, sectors, sectorSize);
    // Cuts the padding of the last block: 30000 bytes take 30 blocks of 1 KiB, 30720 bytes, or 8
    // of 4 KiB, 32768 bytes.
    bytes.resize(plain.size());
    EXPECT_TRUE(bytes == plain) << "the sectors of /plain do not hold the file";

    // A leading hole: no sectors at all (block 0 would be the boot block and superblock).
    std::vector<Extent> leadExtents = debugfsExtents(image, "/lead");
    ASSERT_FALSE(leadExtents.empty());
    ASSERT_GT(leadExtents[0].logical, 0u) << "the fixture was meant to start with a hole";
    Location leadLocation = onList(0, 0, listOfExtents(leadExtents), g.bytes);
    EXPECT_EQ(leadLocation->firstBlock(), 0u);
    EXPECT_TRUE(sectorsOf(*leadLocation, ~(u64)0, sectorSize).empty());

    // A hole in the middle: the sectors of the data before it, and nothing after.
    std::vector<Extent> midExtents = debugfsExtents(image, "/mid");
    ASSERT_GE(midExtents.size(), 1u);
    ASSERT_EQ(midExtents[0].logical, 0u);
    Location midLocation = onList(0, 0, listOfExtents(midExtents), g.bytes);
    sectors = sectorsOf(*midLocation, ~(u64)0, sectorSize);
    // The length is taken from the first extent because it depends on the block size: 5 KiB are 5
    // blocks of 1 KiB, 10 sectors, but 2 blocks of 4 KiB, 16 sectors.
    ASSERT_EQ(sectors.size(), midExtents[0].length * perBlock);
    EXPECT_EQ(sectors.front(), midExtents[0].physical * perBlock);
    bytes = readSectors(image, sectors, sectorSize);
    // std::equal below reads 5 KiB from bytes without checking its length.
    ASSERT_GE(bytes.size(), 5u * 1024);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5 * 1024, bytes.begin()));

    // Blocks allocated and never written hold old disk contents: no sectors.
    std::vector<Extent> uninit = debugfsExtents(image, "/u");
    ASSERT_EQ(uninit.size(), 1u);
    ASSERT_TRUE(uninit[0].uninit);
    Location uninitLocation = onList(0, 0, listOfExtents(uninit), g.bytes);
    // Unlike a hole, a run that was never written has a real place on the volume, so firstBlock
    // still names it while the sector list stays empty.
    EXPECT_NE(uninitLocation->firstBlock(), 0u);
    EXPECT_TRUE(sectorsOf(*uninitLocation, ~(u64)0, sectorSize).empty());
  }
}

}  // namespace
