// The partition-table reader on images made by sfdisk and sgdisk, checked against what
// sfdisk --json and partx --show see, and on damaged and crafted tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/partition_table.h"
#include "tests/common/fake_support.h"
#include "tests/support/disk_test_support.h"

using qvtest::ImageDisk;
using qvtest::Part;
using qvtest::ScopedSupport;
using qvtest::TableRead;

namespace {

const u64 MiB = 1024 * 1024;

// The file lives in a temporary directory of its own, so two images never share a path even when
// they are given the same name. The directory has to be declared before the path, because members
// are initialised in declaration order and the path is built from it.
struct Image {
  qvtest::TempDir dir;
  std::string path;
  explicit Image(u64 bytes, const char* name = "disk.img") : path(dir.file(name)) {
    EXPECT_TRUE(qvtest::makeZeroFile(path, bytes));
  }
  // A copy of another image.
  Image(const Image& from, const char* name) : path(dir.file(name)) {
    auto r = qvtest::run("cp --sparse=always " + qvtest::quote(from.path) + " " + qvtest::quote(path));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  // The script goes through the shell inside single quotes and is used as a printf format, so it
  // must hold no single quote and no stray percent sign. Callers write a doubled backslash before
  // the n, and printf turns that into the line break. The ASSERT leaves only this helper when the
  // tool fails; the calling test goes on.
  void sfdisk(const std::string& script, const std::string& extra = "") {
    auto r = qvtest::run("printf '" + script + "' | sfdisk -q " + extra + " " + qvtest::quote(path));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  void sgdisk(const std::string& args) {
    auto r = qvtest::run("sgdisk " + args + " " + qvtest::quote(path));
    ASSERT_EQ(r.status, 0) << r.output;
  }
};

// Opens the image as a disk, reads its table and closes the disk again on return, so callers get
// plain values only. Tests that need the disk or the partition objects afterwards open it
// themselves. A failed open is recorded as a test failure and gives an empty result, since an
// ASSERT cannot be used in a function that returns a value.
TableRead readImage(const std::string& path, u8 number, bool allowResize = false, u64 claimed = 0,
                    u16 sectorSize = 512) {
  ScopedSupport disk(ImageDisk::open(path, number, claimed, sectorSize));
  EXPECT_TRUE(disk);
  if (!disk) return TableRead();
  return qvtest::readTable(disk.as<ImageDisk>(), allowResize);
}

// --- MBR ---

struct MbrCase {
  const char* name;
  const char* script;
  // Listed in order of first sector, which is the order the reader must give, and not in order of
  // partition number.
  std::vector<Part> expected;
};

TEST(MbrTable, AgreesWithSfdiskAndPartx) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  QV_SKIP_UNLESS_TOOL("partx");
  const MbrCase cases[] = {
      {"one extended with logicals",
       "label: dos\\nstart=2048,size=8192,type=83\\nstart=20480,size=8192,type=7\\n"
       "start=40960,size=40960,type=5\\nstart=43008,size=4096,type=83\\nstart=49152,size=4096,type=b\\n"
       "start=60000,size=2000,type=82\\n",
       {{1, 2048, 8192, 0x83}, {2, 20480, 8192, 0x07}, {3, 40960, 40960, 0x05},
        {5, 43008, 4096, 0x83}, {6, 49152, 4096, 0x0B}, {7, 60000, 2000, 0x82}}},
      {"empty second entry",
       "label: dos\\nstart=2048,size=4096,type=83\\nstart=6144,size=100,type=83\\n"
       "start=10000,size=4096,type=c\\n",
       {{1, 2048, 4096, 0x83}, {3, 10000, 4096, 0x0C}}},
      {"entries out of disk order",
       "label: dos\\nstart=60000,size=4096,type=83\\nstart=2048,size=4096,type=7\\n"
       "start=30000,size=4096,type=e\\n",
       {{2, 2048, 4096, 0x07}, {3, 30000, 4096, 0x0E}, {1, 60000, 4096, 0x83}}},
  };
  // Each image in the loop is opened under a number of its own, here 200, 201 and 202.
  u8 number = 200;
  for (const MbrCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(64 * MiB);
    img.sfdisk(c.script);
    // Two expected partitions mark the "empty second entry" case, as the other cases expect six
    // and three. The 100-sector partition at 6144 serves merely as a placeholder, so that the
    // third one lands in entry 3.
    if (c.expected.size() == 2) {
      // sfdisk writes no empty entry between used ones: clear entry 2 by hand.
      std::vector<u8> mbr = qvtest::readBytes(img.path, 0, 512);
      // The four MBR entries start at byte 446 and take 16 bytes each, so entry 2 covers bytes 462
      // to 477. Zeroing it gives type 0 and size 0, and the partition in entry 3 must still be
      // numbered 3, not 2.
      std::fill(mbr.begin() + 446 + 16, mbr.begin() + 446 + 32, 0);
      ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
    }
    TableRead t = readImage(img.path, number++);
    EXPECT_TRUE(t.hasMbr);
    EXPECT_TRUE(t.valid);
    EXPECT_FALSE(t.isGpt);
    EXPECT_EQ(t.parts, c.expected);  // sorted by first sector
    // The reader's own order is checked on the line above. For the tools a copy is put into the
    // order of Part's comparison, so that the original stays as it was read.
    std::vector<Part> sorted = t.parts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, qvtest::sfdiskParts(img.path, false));
    EXPECT_EQ(sorted, qvtest::partxParts(img.path, false));
  }
}

TEST(MbrTable, LogicalPartitionsRecordTheirExtendedPartition) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  Image img(64 * MiB);
  img.sfdisk("label: dos\\nstart=2048,size=4096,type=83\\nstart=10240,size=40960,type=f\\n"
             "start=12288,size=4096,type=83\\nstart=20480,size=4096,type=7\\n");
  ScopedSupport disk(ImageDisk::open(img.path, 210));
  // With true as the last argument the read also hands out the partition objects, in the same
  // order as the parts. They have to be given back with releaseAll before the disk goes out of
  // scope.
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(t.objects.size(), 4u);
  Partition* extended = t.objects[1];
  EXPECT_TRUE(extended->isExtended());
  EXPECT_TRUE(extended->isDosExtended());
  // By first sector the objects are the primary (2048), the extended partition (10240) and the
  // logical ones (12288 and 20480). Objects 2 and 3 are therefore partitions 5 and 6, with logical
  // numbers 1 and 2 inside main partition 2.
  for (int i : {2, 3}) {
    Partition* logical = t.objects[i];
    EXPECT_EQ(logical->getContainer(), extended);
    EXPECT_EQ(logical->getMainNumber(), 2u);
    EXPECT_EQ(logical->getLogicalNumber(), (u32)(i - 1));
    EXPECT_TRUE(logical->isOnSupport(extended));
    EXPECT_TRUE(logical->isOnSupport(disk.get()));
  }
  EXPECT_EQ(t.objects[0]->getLogicalNumber(), 0u);
  // The second record stands 2048 sectors before the partition it describes, just as the first, at
  // 10240, stands before 12288. That puts it at sector 18432.
  EXPECT_FALSE(t.objects[0]->isOnSupport(extended));
  // The table's sectors: the MBR and one record per logical partition.
  EXPECT_EQ(t.used, (std::vector<u64>{0, 10240, 20480 - 2048}));
  qvtest::releaseAll(t);
}

// Two extended partitions (the second of type 0x85, as some systems make it): one sequence
// of logical numbers across both chains, each with its own main number.
TEST(MbrTable, TwoExtendedPartitionsNumberTheirLogicalsInOneSequence) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  Image img(64 * MiB);
  img.sfdisk("label: dos\\nstart=2048,size=20000,type=5\\nstart=4096,size=2048,type=83\\n"
             "start=8192,size=2048,type=83\\n");
  // Entry 3: a second extended partition at 40000 with one logical partition, by hand.
  std::vector<u8> mbr = qvtest::readBytes(img.path, 0, 512);
  // putEntry counts entries from 0, so index 2 is the third entry and gives partition number 3.
  qvtest::putEntry(mbr, 2, 0x85, 40000, 10000);
  ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
  std::vector<u8> ebr(512, 0);
  // The start of a logical partition is relative to the record that holds it: 40000 + 100 gives
  // sector 40100.
  qvtest::putEntry(ebr, 0, 0x83, 100, 3000);
  ASSERT_TRUE(qvtest::writeBytes(img.path, 40000ull * 512, ebr.data(), 512));

  ScopedSupport disk(ImageDisk::open(img.path, 211));
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.parts, (std::vector<Part>{{1, 2048, 20000, 0x05}, {5, 4096, 2048, 0x83},
                                        {6, 8192, 2048, 0x83}, {3, 40000, 10000, 0x85},
                                        {7, 40100, 3000, 0x83}}));
  if (qvtest::haveTool("partx")) {
    std::vector<Part> sorted = t.parts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, qvtest::partxParts(img.path, false));  // sfdisk ignores a second extended
  }
  ASSERT_EQ(t.objects.size(), 5u);
  // The partition number and the logical number count differently. Partition 7 continues the
  // sequence after 5 and 6, but it is the first logical partition of main partition 3, so its
  // logical number is 1. Partition 6 is the second one in main partition 1.
  EXPECT_EQ(t.objects[4]->getMainNumber(), 3u);
  EXPECT_EQ(t.objects[4]->getLogicalNumber(), 1u);
  EXPECT_EQ(t.objects[2]->getMainNumber(), 1u);
  EXPECT_EQ(t.objects[2]->getLogicalNumber(), 2u);
  // Type 0x85 counts as extended for following the chain, yet isDosExtended is false for it,
  // unlike for the type 0x0F partition in the test before.
  EXPECT_FALSE(t.objects[3]->isDosExtended());
  qvtest::releaseAll(t);
}

// An EBR whose entry 0 is of an extended type is only a link.
TEST(MbrTable, RecordWhoseFirstEntryIsExtendedIsOnlyALink) {
  Image img(16 * MiB);
  std::vector<u8> mbr(512, 0), a(512, 0), b(512, 0);
  qvtest::putEntry(mbr, 0, 0x05, 2048, 20000);
  qvtest::putEntry(a, 0, 0x05, 1000, 5000);  // link only
  qvtest::putEntry(b, 0, 0x83, 50, 500);
  ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
  ASSERT_TRUE(qvtest::writeBytes(img.path, 2048ull * 512, a.data(), 512));
  ASSERT_TRUE(qvtest::writeBytes(img.path, 3048ull * 512, b.data(), 512));
  TableRead t = readImage(img.path, 212);
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.parts, (std::vector<Part>{{1, 2048, 20000, 0x05}, {5, 3098, 500, 0x83}}));
}

// Extended boot records whose data and link entries stand elsewhere than in the first two
// places, as some partitioning tools leave them: every logical partition is still found.
TEST(MbrTable, ExtendedRecordsWithTheirEntriesInOtherPlaces) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  QV_SKIP_UNLESS_TOOL("partx");
  QV_SKIP_UNLESS_TOOL("mmls");
  struct Case {
    const char* name;
    int record;  // which record of the chain is rearranged
    // Entry indexes from 0 to 3. A linkAt of -1 means the record ends the chain and has no link to
    // move.
    int dataAt, linkAt;
  };
  const Case cases[] = {
      {"first record: data in entry 1, link in entry 2", 0, 1, 2},
      {"first record: link in entry 1, data in entry 3", 0, 3, 1},
      {"second record: link in entry 0, data in entry 3", 1, 3, 0},
      {"last record: data in entry 2", 2, 2, -1},
  };
  // One list serves all the cases: moving entries about inside a record changes neither the
  // partitions nor their numbers.
  const std::vector<Part> expected = {{1, 2048, 8192, 0x83}, {2, 10240, 40960, 0x05}, {5, 12288, 4096, 0x83},
                                      {6, 18432, 4096, 0x07}, {7, 24576, 4096, 0x0C}};
  u8 number = 215;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(64 * MiB);
    img.sfdisk("label: dos\\nstart=2048,size=8192,type=83\\nstart=10240,size=40960,type=5\\n"
               "start=12288,size=4096,type=83\\nstart=18432,size=4096,type=7\\nstart=24576,size=4096,type=c\\n");
    // Walk the chain sfdisk wrote to the record to change, then move its two entries.
    u64 at = 10240;
    // Follows the links to the chosen record. sfdisk puts the link in entry 1, and its start field
    // is at byte 446 + 16 + 8 = 470. That start counts from the beginning of the extended
    // partition, so 10240 is added at each step and not the position of the current record.
    for (int i = 0; i < c.record; i++) at = 10240 + qvtest::get32(qvtest::readBytes(img.path, at * 512, 512), 446 + 16 + 8);
    std::vector<u8> ebr = qvtest::readBytes(img.path, at * 512, 512);
    ASSERT_EQ(ebr.size(), 512u);
    std::vector<u8> data(ebr.begin() + 446, ebr.begin() + 462), link(ebr.begin() + 462, ebr.begin() + 478);
    // Byte 4 of an entry is its type, and 0 there means the entry is unused.
    ASSERT_EQ(link[4] != 0, c.linkAt >= 0) << "the record has a link exactly when the case moves one";
    // Clears the four entries, bytes 446 to 509, and stops short of the signature in bytes 510 and
    // 511. Both entries were copied out beforehand, so either may go to a place the other one
    // held.
    std::fill(ebr.begin() + 446, ebr.begin() + 510, 0);
    std::copy(data.begin(), data.end(), ebr.begin() + 446 + 16 * c.dataAt);
    if (c.linkAt >= 0) std::copy(link.begin(), link.end(), ebr.begin() + 446 + 16 * c.linkAt);
    ASSERT_TRUE(qvtest::writeBytes(img.path, at * 512, ebr.data(), 512));

    TableRead t = readImage(img.path, number++);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.parts, expected);
    EXPECT_EQ(t.parts, qvtest::partxParts(img.path, false));
    // mmls is compared on the data partitions alone and without partition numbers, hence the 0 in
    // place of each number and the skipped extended partition.
    std::vector<Part> dataParts;
    for (const Part& p : t.parts)
      if (p.type != 0x05) dataParts.push_back({0, p.start, p.size, p.type});
    EXPECT_EQ(dataParts, qvtest::mmlsParts(img.path));
  }
}

// Extended boot records that hold more than one logical partition. Entries 0 and 1 always
// count; entries 2 and 3 only when they lie inside the range their record describes, since
// they often hold garbage.
TEST(MbrTable, ExtendedRecordsWithSeveralLogicalPartitions) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  QV_SKIP_UNLESS_TOOL("partx");
  QV_SKIP_UNLESS_TOOL("mmls");
  // What goes into each entry of the record rewritten: "L<i>" the logical partition of the
  // i-th record sfdisk wrote (placed relative to the rewritten record), "K<i>" the link to
  // the i-th record, "G<first>:<count>" a FAT16 entry with those values, "-" nothing.
  struct Case {
    const char* name;
    int record;
    const char* entries[4];
    bool mmlsAgrees;  // mmls takes any used entry, in range or not
    std::vector<Part> expected;
  };
  const std::vector<Part> asMade = {{1, 2048, 8192, 0x83},  {2, 10240, 40960, 0x05}, {5, 12288, 4096, 0x83},
                                    {6, 18432, 4096, 0x07}, {7, 24576, 4096, 0x0C},  {8, 30720, 4096, 0x83}};
  // Numbers are given to the data entries of one record before its link is followed. In the third
  // case the record at 16384 holds partition 6 in entry 0 and the extra one, at 16384 + 100 =
  // 16484, in entry 3. The extra one becomes 7 although it lies before 6 on the disk, and the
  // later partitions move up to 8 and 9.
  const Case cases[] = {
      {"first record: data in entries 0 and 1, link in entry 2", 0, {"L0", "L1", "K2", "-"}, true, asMade},
      {"first record: data in entries 0, 1 and 3, link in entry 2", 0, {"L0", "L1", "K3", "L2"}, true, asMade},
      {"second record: entry 3 inside its range",
       1,
       {"L1", "K2", "-", "G100:100"},
       true,
       {{1, 2048, 8192, 0x83},
        {2, 10240, 40960, 0x05},
        {5, 12288, 4096, 0x83},
        {7, 16484, 100, 0x06},
        {6, 18432, 4096, 0x07},
        {8, 24576, 4096, 0x0C},
        {9, 30720, 4096, 0x83}}},
      {"second record: entry 2 past its range, inside the extended partition", 1, {"L1", "K2", "G4096:4096", "-"},
       false, asMade},
      {"first record: entry 2 past the extended partition", 0, {"L0", "K1", "G100:50000", "-"}, false, asMade},
  };
  Image made(64 * MiB);
  made.sfdisk("label: dos\\nstart=2048,size=8192,type=83\\nstart=10240,size=40960,type=5\\n"
              "start=12288,size=4096,type=83\\nstart=18432,size=4096,type=7\\nstart=24576,size=4096,type=c\\n"
              "start=30720,size=4096,type=83\\n");
  // The patches below depend on this exact layout, so a different result from sfdisk ends the test
  // here.
  ASSERT_EQ(qvtest::partxParts(made.path, false), asMade);
  // The chain as sfdisk wrote it: each record holds its partition in entry 0, the link in 1.
  std::vector<u64> records;
  std::vector<std::vector<u8>> sectors;
  // Collects the records at 10240, 16384, 22528 and 28672. The count ends the loop, not the link:
  // the last record has an empty entry 1, which would lead back to 10240, but that value is no
  // longer used.
  for (u64 at = 10240; records.size() < 4;) {
    records.push_back(at);
    sectors.push_back(qvtest::readBytes(made.path, at * 512, 512));
    ASSERT_EQ(sectors.back().size(), 512u);
    at = 10240 + qvtest::get32(sectors.back(), 446 + 16 + 8);
  }
  u8 number = 225;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(made, "patched.img");
    // Starting from the record as sfdisk wrote it keeps the bytes outside the four entries, the
    // signature among them. The entries themselves are all rewritten below.
    std::vector<u8> ebr = sectors[c.record];
    for (int i = 0; i < 4; i++) {
      std::string e = c.entries[i];
      size_t at = 446 + 16 * i;
      if (e == "-") {
        std::fill(ebr.begin() + at, ebr.begin() + at + 16, 0);
      } else if (e[0] == 'L') {
        size_t from = std::stoul(e.substr(1));
        std::copy(sectors[from].begin() + 446, sectors[from].begin() + 462, ebr.begin() + at);
        // The start is turned into an absolute sector and then made relative to the record being
        // rewritten. For L1 placed in record 0 that is 16384 + 2048 - 10240 = 8192. The result is
        // unsigned, so a case may only name a partition that lies after the rewritten record.
        qvtest::put32(ebr, at + 8, (u32)(records[from] + qvtest::get32(sectors[from], 446 + 8) - records[c.record]));
      } else if (e[0] == 'K') {
        size_t to = std::stoul(e.substr(1));
        // The link to a record is found in entry 1 of the record before it, so there is no "K0".
        // It is copied unchanged, because link starts count from the extended partition and mean
        // the same in whichever record they stand.
        std::copy(sectors[to - 1].begin() + 462, sectors[to - 1].begin() + 478, ebr.begin() + at);
      } else {
        size_t colon = e.find(':');
        // The letter takes up one character, so the first number is colon - 1 characters long. For
        // "G100:50000" the colon is at 4 and the digits are "100".
        qvtest::putEntry(ebr, i, 0x06, (u32)std::stoul(e.substr(1, colon - 1)), (u32)std::stoul(e.substr(colon + 1)));
      }
    }
    ASSERT_TRUE(qvtest::writeBytes(img.path, records[c.record] * 512, ebr.data(), 512));

    TableRead t = readImage(img.path, number++);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.parts, c.expected);
    EXPECT_EQ(t.parts, qvtest::partxParts(img.path, false));
    std::vector<Part> dataParts;
    for (const Part& p : t.parts)
      if (p.type != 0x05) dataParts.push_back({0, p.start, p.size, p.type});
    if (c.mmlsAgrees) {
      EXPECT_EQ(dataParts, qvtest::mmlsParts(img.path));
    }
  }
}

// Chains that come back to a record already read, and other damaged tables.
struct HostileMbr {
  const char* name;
  // Pairs of a sector number and the contents of that sector; the rest of the image stays zero.
  std::vector<std::pair<u64, std::vector<u8>>> sectors;
};

// Each tuple gives the entry index from 0, the type, the start and the sector count, in the order
// putEntry takes them. Entries not named stay zero and so count as unused.
std::vector<u8> sectorWith(std::initializer_list<std::tuple<int, u8, u32, u32>> entries) {
  std::vector<u8> s(512, 0);
  for (auto& e : entries) qvtest::putEntry(s, std::get<0>(e), std::get<1>(e), std::get<2>(e), std::get<3>(e));
  return s;
}

TEST(MbrTable, ChainsThatLoopMakeTheTableInvalid) {
  // A link start of 0 points at the first sector of the extended partition, which is its first
  // record. In the second case 2048 + 1000 leads to 3048 and the 0 found there leads back to 2048.
  // In the last case no link goes backwards: sector 3048 is reached once through the first chain
  // and again as the start of partition 2.
  const HostileMbr cases[] = {
      {"record links to itself",
       {{0, sectorWith({{0, 0x05, 2048, 20000}})},
        {2048, sectorWith({{0, 0x83, 63, 100}, {1, 0x05, 0, 20000}})}}},
      {"two records link to each other",
       {{0, sectorWith({{0, 0x0F, 2048, 20000}})},
        {2048, sectorWith({{0, 0x83, 63, 100}, {1, 0x05, 1000, 5000}})},
        {3048, sectorWith({{0, 0x83, 63, 100}, {1, 0x05, 0, 5000}})}}},
      {"a link-only record to itself",
       {{0, sectorWith({{0, 0x05, 2048, 20000}})}, {2048, sectorWith({{0, 0x05, 0, 100}})}}},
      {"a second extended partition that starts at a record of the first chain",
       {{0, sectorWith({{0, 0x05, 2048, 8000}, {1, 0x85, 3048, 100}})},
        {2048, sectorWith({{0, 0x83, 63, 100}, {1, 0x05, 1000, 500}})},
        {3048, sectorWith({{0, 0x83, 63, 100}})}}},
  };
  u8 number = 213;
  for (const HostileMbr& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(16 * MiB);
    for (auto& s : c.sectors) ASSERT_TRUE(qvtest::writeBytes(img.path, s.first * 512, s.second.data(), 512));
    ScopedSupport disk(ImageDisk::open(img.path, number++));
    TableRead t = qvtest::readTable(disk.as<ImageDisk>());
    EXPECT_TRUE(t.hasMbr);
    EXPECT_FALSE(t.valid);
    // A bad chain discards the table as a whole: not even the extended partition from the MBR or
    // the used sectors found so far are reported.
    EXPECT_TRUE(t.parts.empty());
    EXPECT_TRUE(t.used.empty());
    // The result alone would not show how the loop was ended. The low read count proves that the
    // reader notices the repetition early instead of going round many times first.
    EXPECT_LT(disk.as<ImageDisk>()->rawReads, 20u);
  }
}

TEST(MbrTable, MissingSignatureOrUnreadableFirstSectorMeansNoTable) {
  Image img(1 * MiB);
  std::vector<u8> mbr = sectorWith({{0, 0x83, 2048, 100}});
  // Breaks the second byte of the 0x55 0xAA signature while the entry itself stays good, so the
  // signature alone decides.
  mbr[511] = 0;
  ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
  TableRead t = readImage(img.path, 220);
  EXPECT_FALSE(t.hasMbr);
  EXPECT_FALSE(t.valid);
  EXPECT_TRUE(t.parts.empty());

  // A disk that claims sectors but cannot read any.
  Image empty(0, "empty.img");
  t = readImage(empty.path, 221, false, 100);
  EXPECT_FALSE(t.hasMbr);
  EXPECT_FALSE(t.valid);
}

struct LayoutCase {
  const char* name;
  std::vector<std::tuple<int, u8, u32, u32>> entries;
  bool valid;
  bool validWithResize;
};

TEST(MbrTable, LayoutRules) {
  const u32 disk = 32768;  // sectors of the image
  // The ends are exclusive: 2048 + 1000 = 3048, so a partition starting at 3048 touches and one
  // starting at 3000 overlaps. With 32768 sectors, 2048 + 30720 just fits, and one sector more is
  // accepted only when the read may resize the disk. Resizing does not help a partition that
  // covers the table's own sector 0.
  const LayoutCase cases[] = {
      {"ends at the last sector", {{0, 0x83, 2048, disk - 2048}}, true, true},
      {"ends one sector past the end", {{0, 0x83, 2048, disk - 2047}}, false, true},
      {"starts at sector 0", {{0, 0x83, 0, 100}}, false, false},
      {"overlapping primaries", {{0, 0x83, 2048, 1000}, {1, 0x07, 3000, 100}}, false, false},
      {"touching primaries", {{0, 0x83, 2048, 1000}, {1, 0x07, 3048, 100}}, true, true},
  };
  u8 number = 222;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image img((u64)disk * 512);
    std::vector<u8> mbr(512, 0);
    for (auto& e : c.entries) qvtest::putEntry(mbr, std::get<0>(e), std::get<1>(e), std::get<2>(e), std::get<3>(e));
    ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
    TableRead t = readImage(img.path, number++);
    EXPECT_EQ(t.valid, c.valid);
    // A table found invalid reports no partitions, even if some of its entries were good.
    EXPECT_EQ(t.parts.empty(), !c.valid);
    // The second read opens the image anew under the next number, so nothing from the first read
    // carries over. Five cases of two reads use the numbers 222 to 231.
    TableRead r = readImage(img.path, number++, true);
    EXPECT_EQ(r.valid, c.validWithResize);
  }
}

TEST(MbrTable, LogicalPartitionsStayInsideTheirExtendedPartition) {
  // The extended partition covers sectors 2048 to 3047 and the logical one starts at 2048 + 63 =
  // 2111. With 900 sectors it ends before 3011 and fits; with 2000 it would reach 4111. The
  // primary at 2500 lies within the extended range, which only logical partitions may use.
  struct Case { const char* name; u32 logicalCount; u32 primaryStart; bool valid; } cases[] = {
      {"fits", 900, 20000, true},
      {"ends past the extended partition", 2000, 20000, false},
      {"a primary inside the extended partition", 500, 2500, false},
  };
  u8 number = 232;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(16 * MiB);
    auto mbr = sectorWith({{0, 0x05, 2048, 1000}, {1, 0x83, c.primaryStart, 100}});
    auto ebr = sectorWith({{0, 0x83, 63, c.logicalCount}});
    ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
    ASSERT_TRUE(qvtest::writeBytes(img.path, 2048ull * 512, ebr.data(), 512));
    TableRead t = readImage(img.path, number++);
    EXPECT_EQ(t.valid, c.valid);
    EXPECT_EQ(t.parts.size(), c.valid ? 3u : 0u);
  }
}

TEST(MbrTable, RereadGivesTheObjectInUseWithItsOldMapping) {
  Image img(16 * MiB);
  auto mbr = sectorWith({{0, 0x83, 2048, 1000}});
  ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
  ScopedSupport disk(ImageDisk::open(img.path, 240));
  TableRead held = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(held.objects.size(), 1u);
  mbr = sectorWith({{0, 0x83, 2048, 3000}});
  ASSERT_TRUE(qvtest::writeBytes(img.path, 0, mbr.data(), 512));
  TableRead again = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(again.objects.size(), 1u);
  // While an object is held, a new read returns that same object and its size stays at 1000,
  // although the sector on disk now says 3000. Whoever works with the partition does not see its
  // extent change underneath.
  EXPECT_EQ(again.objects[0], held.objects[0]);
  EXPECT_EQ(again.parts[0].size, 1000u);
  qvtest::releaseAll(again);
  qvtest::releaseAll(held);
  // Nobody holds it now: the next read makes a new object with the new mapping.
  TableRead fresh = readImage(img.path, 241);
  EXPECT_EQ(fresh.parts, (std::vector<Part>{{1, 2048, 3000, 0x83}}));
}

// --- GPT ---

TEST(GptTable, AgreesWithSgdiskAndSfdisk) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  QV_SKIP_UNLESS_TOOL("sfdisk");
  Image img(64 * MiB);
  // A start of 0 takes the next free place and an end of 0 takes the rest of the disk. Partition 5
  // is made before partition 3 and so lies in front of it, which makes number order and disk order
  // differ.
  img.sgdisk("-n 1:2048:+1M -t 1:ef00 -n 2:0:+8M -t 2:8300 -n 5:0:+4M -t 5:0700 -n 3:0:0 -t 3:8200");
  u64 sectors = 64 * MiB / 512;
  TableRead t = readImage(img.path, 242);
  EXPECT_TRUE(t.hasMbr);
  EXPECT_TRUE(t.valid);
  EXPECT_TRUE(t.isGpt);
  std::vector<Part> sorted = t.parts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, t.parts);
  EXPECT_EQ(t.parts, qvtest::sfdiskParts(img.path, true));
  ASSERT_EQ(t.parts.size(), 4u);
  EXPECT_EQ(t.parts[2].number, 5u);
  // The protective MBR, both headers and both arrays.
  std::vector<u64> used;
  // Sectors 0 to 33 are the protective MBR, the header and 32 sectors of array (128 entries of 128
  // bytes). The end of the disk holds 33 sectors, since the backup has an array and a header but
  // no MBR.
  for (u64 s = 0; s < 34; s++) used.push_back(s);
  for (u64 s = sectors - 33; s < sectors; s++) used.push_back(s);
  EXPECT_EQ(t.used, used);
  // sgdisk -i of partition 2 agrees on its first and last sector.
  auto info = qvtest::run("sgdisk -i 2 " + qvtest::quote(img.path));
  // The space after the number keeps a shorter number from matching the beginning of a longer one.
  // The last sector is inclusive, hence start + size - 1.
  EXPECT_NE(info.output.find("First sector: " + std::to_string(t.parts[1].start) + " "), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("Last sector: " + std::to_string(t.parts[1].start + t.parts[1].size - 1) + " "),
            std::string::npos) << info.output;
}

TEST(GptTable, TypeNamesAndAttributes) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  Image img(32 * MiB);
  img.sgdisk("-n 1:2048:+1M -t 1:ef00 -n 2:0:+1M -t 2:8200 -n 3:0:+1M -t 3:a503 -n 4:0:+1M "
             "-t 4:0700 -A 4:set:63 -n 5:0:+1M -t 5:1234");
  ScopedSupport disk(ImageDisk::open(img.path, 243));
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(t.objects.size(), 5u);
  const char* names[] = {"EFI file system", "Linux swap", "FreeBSD UFS", "Data", "Unknown"};
  for (int i = 0; i < 5; i++) {
    // The caller owns the returned text and must free it, and the same holds for guidText below.
    char* name = t.objects[i]->typeName();
    EXPECT_STREQ(name, names[i]) << "partition " << i + 1;
    free(name);
  }
  // The cast relies on the table having been read as GPT, as attributes and type GUID belong to
  // the GPT class.
  auto* gpt = static_cast<Partition_GPT*>(t.objects[3]);
  EXPECT_EQ(gpt->getAttributes(), 1ull << 63);
  EXPECT_FALSE(gpt->isExtended());
  char* text = guidText(gpt->getTypeGuid());
  EXPECT_STREQ(text, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  free(text);
  qvtest::releaseAll(t);
}

struct Damage {
  const char* name;
  int where;  // 0 primary header, 1 backup header, 2 backup array, 3 primary array
  // In bytes from the beginning of the structure that "where" selects.
  u64 offset;
};

// One corrupted byte anywhere in the GPT leaves only the protective partition.
TEST(GptTable, OneDamagedByteLeavesTheProtectivePartition) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  const Damage cases[] = {
      {"primary header CRC", 0, 16},   {"primary header first usable", 0, 40},
      {"backup header CRC", 1, 17},    {"backup header disk GUID", 1, 60},
      {"backup array first entry", 2, 33}, {"backup array last byte", 2, 32 * 512 - 1},
      {"primary array", 3, 40},
  };
  u64 sectors = 16 * MiB / 512;
  u8 number = 244;
  Image model(16 * MiB, "model.img");
  model.sgdisk("-n 1:2048:+1M -n 2:0:+1M");
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    Image img(model, "disk.img");
    // The entries follow the numbering of "where": sector 1, the last sector, the 32 array sectors
    // before the last one, and sector 2.
    u64 base[] = {512, (sectors - 1) * 512, (sectors - 33) * 512, 2 * 512};
    u64 at = base[d.where] + d.offset;
    std::vector<u8> b = qvtest::readBytes(img.path, at, 1);
    // XOR with a value other than zero changes the byte whatever it was, so the damage is real in
    // each case.
    b[0] ^= 0x5A;
    ASSERT_TRUE(qvtest::writeBytes(img.path, at, b.data(), 1));
    TableRead t = readImage(img.path, number++);
    EXPECT_TRUE(t.hasMbr);
    EXPECT_TRUE(t.valid);
    EXPECT_FALSE(t.isGpt);
    // What remains is the MBR's single entry of type 0xEE, covering the disk from sector 1. The
    // table still counts as valid, and only sector 0 is reported as used.
    EXPECT_EQ(t.parts, (std::vector<Part>{{1, 1, sectors - 1, 0xEE}}));
    EXPECT_EQ(t.used, (std::vector<u64>{0}));
  }
}

// Edits of a sgdisk GPT with every CRC made right again, so that only the edit counts.
class CraftedGpt {
 public:
  explicit CraftedGpt(u64 bytes) : img(bytes), sectors(bytes / 512) {
    img.sgdisk("-n 1:2048:+1M -n 2:0:+1M -n 3:0:+1M");
    load();
  }
  // Copies the image file and reads the vectors back from it, so edits of the model that were not
  // committed do not come along.
  CraftedGpt(const CraftedGpt& model) : img(model.img, "copy.img"), sectors(model.sectors) { load(); }
  void load() {
    primary = qvtest::readBytes(img.path, 512, 512);
    backup = qvtest::readBytes(img.path, (sectors - 1) * 512, 512);
    array = qvtest::readBytes(img.path, 1024, 32 * 512);
  }
  // Writes the array to both places and fixes both CRCs of both headers.
  void commit() {
    u32 crc = (u32)crc32(crc32(0, Z_NULL, 0), array.data(), (uInt)array.size());
    qvtest::put32(primary, 88, crc);
    qvtest::put32(backup, 88, crc);
    qvtest::writeBytes(img.path, 1024, array.data(), array.size());
    qvtest::writeBytes(img.path, (sectors - 33) * 512, array.data(), array.size());
    qvtest::writeBytes(img.path, 512, primary.data(), 512);
    qvtest::writeBytes(img.path, (sectors - 1) * 512, backup.data(), 512);
    qvtest::fixGptHeaderCrc(img.path, 1);
    qvtest::fixGptHeaderCrc(img.path, sectors - 1);
  }
  Image img;
  u64 sectors;
  std::vector<u8> primary, backup, array;
};

TEST(GptTable, EntriesOutsideTheUsableRangeOrWithoutIdAreNotListed) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  CraftedGpt g(16 * MiB);
  u64 lastUsable = qvtest::get64(g.primary, 48);
  // Entries are 128 bytes long, so entry 2 starts at byte 128, and its last sector is the field at
  // offset 40. One sector too many is enough to drop the entry, while the table stays a GPT.
  qvtest::put64(g.array, 128 + 40, lastUsable + 1);      // entry 2 ends past the usable range
  // Clears the unique id, bytes 16 to 31 of entry 3, and leaves its type and range alone. Only
  // partition 1 is then left to list.
  std::fill(g.array.begin() + 256 + 16, g.array.begin() + 256 + 32, 0);  // entry 3 without id
  g.commit();
  TableRead t = readImage(g.img.path, 251);
  EXPECT_TRUE(t.valid);
  EXPECT_TRUE(t.isGpt);
  EXPECT_EQ(t.parts, (std::vector<Part>{{1, 2048, 2048, 0}}));
}

TEST(GptTable, HostileHeadersAreRefusedWithoutAllocating) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  struct Case {
    const char* name;
    void (*edit)(CraftedGpt&);
  } cases[] = {
      {"entry count 0x7FFFFFFF", [](CraftedGpt& g) {
         qvtest::put32(g.primary, 80, 0x7FFFFFFF);
         qvtest::put32(g.backup, 80, 0x7FFFFFFF);
       }},
      {"entry count 0x7FFFFFFF with usable range moved out of its way", [](CraftedGpt& g) {
         // The first sector after an array of that many entries starting at sector 2: 2^31 - 1
         // entries of 128 bytes fill 536870912 sectors, which gives 536870914. With the usable
         // range moved there the array overlaps nothing, so a simple overlap check would not
         // refuse the header. The ull suffix keeps the product from overflowing 32 bits.
         u64 far = 2 + 0x7FFFFFFFull * 128 / 512 + 1;
         for (auto* h : {&g.primary, &g.backup}) {
           qvtest::put32(*h, 80, 0x7FFFFFFF);
           qvtest::put64(*h, 40, far);
           qvtest::put64(*h, 48, far + 10);
         }
         // The backup array is placed directly behind the last usable sector, far + 10, so that
         // the backup header is consistent in the same way.
         qvtest::put64(g.backup, 72, far + 11);
       }},
      {"entry size 256", [](CraftedGpt& g) { qvtest::put32(g.primary, 84, 256); }},
      {"header size above the sector", [](CraftedGpt& g) { qvtest::put32(g.primary, 12, 513); }},
      {"entry array at LBA 1", [](CraftedGpt& g) { qvtest::put64(g.primary, 72, 1); }},
      {"backup header past the end of the disk", [](CraftedGpt& g) {
         qvtest::put64(g.primary, 32, ~0ull);
       }},
      {"backup header beyond the disk", [](CraftedGpt& g) {
         qvtest::put64(g.primary, 32, g.sectors + 10);
       }},
      {"backup whose alternate is not the primary", [](CraftedGpt& g) { qvtest::put64(g.backup, 32, 2); }},
  };
  u8 number = 252;
  CraftedGpt model(16 * MiB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedGpt g(model);
    c.edit(g);
    g.commit();
    // The read that may resize matters most for the headers naming a backup beyond the disk: even
    // then the disk must end up with the size it had. One number serves for all reads, as each
    // disk is closed before the next is opened.
    for (bool resize : {false, true}) {
      ScopedSupport disk(ImageDisk::open(g.img.path, number));
      TableRead t = qvtest::readTable(disk.as<ImageDisk>(), resize);
      EXPECT_TRUE(t.valid);
      EXPECT_FALSE(t.isGpt);
      EXPECT_EQ(t.parts.size(), 1u);
      EXPECT_EQ(disk.get()->getSectorCount(), g.sectors) << "the disk keeps its size";
    }
  }
}

// A GPT whose headers are consistent but whose entry array would take 256 GiB: refused
// before anything is read or allocated for it.
TEST(GptTable, HugeEntryArrayOnALargeDiskIsRefused) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  // The disk has to be this large so that two arrays of 256 GiB, 512 GiB together, really fit on
  // it. The positions are then all possible, and the size of the array is the one thing left to
  // refuse.
  CraftedGpt g(600ull * 1024 * MiB);
  u64 firstUsable = 2 + 0x7FFFFFFFull * 128 / 512 + 1;
  for (auto* h : {&g.primary, &g.backup}) {
    qvtest::put32(*h, 80, 0x7FFFFFFF);
    qvtest::put64(*h, 40, firstUsable);
    qvtest::put64(*h, 48, firstUsable + 1000);
  }
  qvtest::put64(g.backup, 72, firstUsable + 1001);
  g.commit();
  ScopedSupport disk(ImageDisk::open(g.img.path, 200));
  // Opening the disk may read as well, so the reads are counted from here.
  u64 readsBefore = disk.as<ImageDisk>()->rawReads;
  TableRead t = qvtest::readTable(disk.as<ImageDisk>());
  EXPECT_TRUE(t.valid);
  EXPECT_FALSE(t.isGpt);
  EXPECT_EQ(t.parts.size(), 1u);
  EXPECT_LT(disk.as<ImageDisk>()->rawReads - readsBefore, 10u);
}

// A disk reported smaller than its GPT says grows to the backup header when the read may
// resize it, and gets its old size back when the backup proves unusable.
TEST(GptTable, ResizeToTheBackupHeader) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  Image img(16 * MiB);
  img.sgdisk("-n 1:2048:+1M -n 2:0:0");
  u64 sectors = 16 * MiB / 512;
  {
    // The disk claims 2048 sectors fewer than the image has, so the backup header in the image's
    // last sector lies outside it. The read without permission to resize comes first and must
    // leave the size alone; the second read on the same disk then grows it.
    ScopedSupport disk(ImageDisk::open(img.path, 253, sectors - 2048));
    TableRead without = qvtest::readTable(disk.as<ImageDisk>(), false);
    EXPECT_FALSE(without.isGpt);
    EXPECT_EQ(disk.get()->getSectorCount(), sectors - 2048);
    TableRead with = qvtest::readTable(disk.as<ImageDisk>(), true);
    EXPECT_TRUE(with.isGpt);
    EXPECT_EQ(with.parts.size(), 2u);
    EXPECT_EQ(disk.get()->getSectorCount(), sectors);
    EXPECT_EQ(disk.as<ImageDisk>()->getGeometry().sectorCount, sectors);
  }
  std::vector<u8> b = qvtest::readBytes(img.path, (sectors - 1) * 512 + 16, 1);
  // One flipped bit in the CRC of the backup header. The disk has to grow before this header can
  // be read, so the smaller size checked at the end shows that the growth was taken back.
  b[0] ^= 1;
  qvtest::writeBytes(img.path, (sectors - 1) * 512 + 16, b.data(), 1);
  ScopedSupport disk(ImageDisk::open(img.path, 254, sectors - 2048));
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), true);
  EXPECT_FALSE(t.isGpt);
  EXPECT_EQ(disk.get()->getSectorCount(), sectors - 2048);
}

TEST(TableIdentity, DiskSignatureAndGuidAgreeWithTheTools) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  QV_SKIP_UNLESS_TOOL("sgdisk");
  Image mbr(4 * MiB, "mbr.img");
  mbr.sfdisk("label: dos\\nlabel-id: 0x1234abcd\\nstart=2048,size=100\\n");
  Image gpt(4 * MiB, "gpt.img");
  gpt.sgdisk("-U 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 -n 1:2048:+100K");
  ScopedSupport a(ImageDisk::open(mbr.path, 200));
  ScopedSupport b(ImageDisk::open(gpt.path, 201));
  u32 signature = 0;
  ASSERT_TRUE(diskSignature(*a.as<ImageDisk>(), &signature));
  EXPECT_EQ(signature, 0x1234abcdu);
  u8 guid[16];
  EXPECT_FALSE(diskGuid(*a.as<ImageDisk>(), guid));
  // The array was not initialised, so the zeros come from diskGuid itself: on a disk without a GPT
  // it clears the result as well as returning false.
  EXPECT_EQ(std::vector<u8>(guid, guid + 16), std::vector<u8>(16, 0));
  ASSERT_TRUE(diskGuid(*b.as<ImageDisk>(), guid));
  char* text = guidText(guid);
  EXPECT_STREQ(text, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  free(text);
  auto p = qvtest::run("sgdisk -p " + qvtest::quote(gpt.path));
  EXPECT_NE(p.output.find("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), std::string::npos) << p.output;
}

// fdisk writes tables of 4096-byte sectors into images.
TEST(GptTable, LargeSectors) {
  QV_SKIP_UNLESS_TOOL("fdisk");
  // The sector numbers count units of 4096 bytes: 256 is 1 MiB into the image, and 4096 to 8191
  // inclusive makes 4096 sectors, or 16 MiB. Both tables use the same two ranges, so the checks
  // below fit either one.
  struct Case { const char* commands; bool gpt; } cases[] = {
      {"g\\nn\\n1\\n256\\n2303\\nn\\n2\\n4096\\n8191\\nw\\n", true},
      {"o\\nn\\np\\n1\\n256\\n2303\\nn\\np\\n2\\n4096\\n8191\\nw\\n", false}};
  // Counts down because 255 is the largest value a u8 can hold and one more would wrap to 0. The
  // second image gets 254.
  u8 number = 255;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gpt ? "gpt" : "dos");
    Image img(64 * MiB);
    auto r = qvtest::run(std::string("printf '") + c.commands + "' | fdisk -b 4096 " + qvtest::quote(img.path));
    ASSERT_EQ(r.status, 0) << r.output;
    TableRead t = readImage(img.path, number--, false, 0, 4096);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.isGpt, c.gpt);
    ASSERT_EQ(t.parts.size(), 2u);
    EXPECT_EQ(t.parts[0].start, 256u);
    EXPECT_EQ(t.parts[1].start, 4096u);
    EXPECT_EQ(t.parts[1].size, 4096u);
  }
}

}  // namespace
