// Disks: geometry from the partition entries, growing to what the partitions need, the
// children offered and the partition the options select.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/partition_table.h"
#include "support/support_registry.h"
#include "tests/common/fake_support.h"
#include "tests/support/disk_test_support.h"

using qvtest::ImageDisk;
using qvtest::ScopedSupport;

namespace {

const u64 MiB = 1024 * 1024;

// A zero-filled image in a directory of its own. dir is declared before path because members are
// initialised in that order and path is built from dir.
struct ImageFile {
  qvtest::TempDir dir;
  std::string path = dir.file("disk.img");
  explicit ImageFile(u64 bytes) { EXPECT_TRUE(qvtest::makeZeroFile(path, bytes)); }
  // The script passes through the shell's printf between single quotes: a \\n in the C++ text
  // becomes a new line there, and the script may hold no single quote. ASSERT_EQ in a helper
  // leaves only the helper; the calling test goes on with a recorded failure.
  void sfdisk(const std::string& script) {
    auto r = qvtest::run("printf '" + script + "' | sfdisk -q " + qvtest::quote(path));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // Each tuple is slot, type, first sector and sector count. The sector is built from zeros and
  // written whole, so entries not listed are empty.
  void entries(std::initializer_list<std::tuple<int, u8, u32, u32>> list) {
    std::vector<u8> mbr(512, 0);
    for (auto& e : list) qvtest::putEntry(mbr, std::get<0>(e), std::get<1>(e), std::get<2>(e), std::get<3>(e));
    ASSERT_TRUE(qvtest::writeBytes(path, 0, mbr.data(), 512));
  }
};

// Takes over the string returned by getText() and frees it; a null result becomes "(null)" so that
// it can be compared like any text.
std::string text(Support_Bloc* s, u32 index) {
  char* t = s->getText(index);
  std::string r = t ? t : "(null)";
  free(t);
  return r;
}

// Growing from 0xFBFFFF to 0xFC0000 crosses a limit and is refused, while one more sector from
// 0xFC0000 stays on the same side and is accepted. Shrinking from 0x10000001 to 4000 is accepted
// although it passes the limits.
TEST(DisqueResize, RefusesEqualSizesAndLimitCrossings) {
  // The image is larger than every size asked, so only the rules decide.
  ImageFile img(0x10000002ull * 512);
  struct Case { u64 from, to; bool ok; } cases[] = {
      {0xFBFFFF, 0xFC0000, false}, {0xFC0000, 0xFC0001, true}, {5000, 5000, false},
      {0x3F00000, 0x10000000, false}, {0x10000000, 0x10000001, true}, {0x10000001, 4000, true},
  };
  for (const Case& c : cases) {
    // Each case opens the disk afresh with its own starting size and releases it at the end of the
    // turn, so number 203 is free for the next.
    ScopedSupport disk(ImageDisk::open(img.path, 203, c.from));
    EXPECT_EQ(disk.as<ImageDisk>()->resize(c.to), c.ok) << std::hex << c.from << " -> " << c.to;
    EXPECT_EQ(disk.get()->getSectorCount(), c.ok ? c.to : c.from);
  }
  // Growing over what the medium holds: the new last sector cannot be read.
  ScopedSupport disk(ImageDisk::open(img.path, 203, 1000));
  EXPECT_FALSE(disk.as<ImageDisk>()->resize(0x10000003ull));
  EXPECT_EQ(disk.get()->getSectorCount(), 1000u);
  // A refused resize must leave both places that hold the count as they were.
  EXPECT_EQ(disk.as<ImageDisk>()->getGeometry().sectorCount, 1000u);
}

TEST(DisqueGeometry, PartitionEntriesThatAgreeGiveTheGeometry) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  // sfdisk aligns to 255 heads and 63 sectors: every entry ends at head 254, sector 63 when
  // it ends on a cylinder boundary.
  ImageFile img(200 * MiB);
  // The first partition ends at 63 + 16002 = 16065 sectors, one cylinder of 255 x 63; the second
  // at 16065 + 32130 = 48195, three cylinders.
  img.sfdisk("label: dos\\nstart=63,size=16002,type=83\\nstart=16065,size=32130,type=83\\n");
  ScopedSupport disk(ImageDisk::open(img.path, 204));
  ImageDisk* d = disk.as<ImageDisk>();
  // Values unlike those of the entries, so that the change made by adjustGeometry() can be seen.
  d->setHeads(16);
  d->setSectorsPerTrack(17);
  auto list = d->getHeadsSectorsList();
  ASSERT_EQ(list.getCount(), 2u);
  // The first item is the disk's present geometry, the second what the partition entries agree on;
  // source tells them apart.
  EXPECT_EQ(list[0].source, 0u);
  EXPECT_EQ(list[0].heads, 16u);
  EXPECT_EQ(list[1].source, 3u);
  EXPECT_EQ(list[1].sectorsPerTrack, 63u);
  EXPECT_EQ(list[1].heads, 255u);
  d->adjustGeometry();
  EXPECT_EQ(d->getHeads(), 255u);
  EXPECT_EQ(d->getSectorsPerTrack(), 63u);
  // 409600 sectors over 16065 give 25.5, rounded up to 26 cylinders, so maxCylinder is 25.
  EXPECT_EQ(d->getCylinders(), (200 * MiB / 512 + 255 * 63 - 1) / (255 * 63));
  EXPECT_EQ(d->getGeometry().maxHead, 254u);
  EXPECT_EQ(d->getGeometry().maxCylinder, d->getCylinders() - 1);
}

TEST(DisqueGeometry, EntriesThatDisagreeOrAGptLeaveItToTheOptions) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  ImageFile img(32 * MiB);
  auto r = qvtest::run("sgdisk -n 1:2048:+1M -n 2:0:+3M " + qvtest::quote(img.path));
  ASSERT_EQ(r.status, 0) << r.output;
  {
    ScopedSupport disk(ImageDisk::open(img.path, 205));
    ImageDisk* d = disk.as<ImageDisk>();
    // Only the present geometry is listed: the entries of a GPT disk suggest none.
    EXPECT_EQ(d->getHeadsSectorsList().getCount(), 1u);
    d->adjustGeometry();
    EXPECT_EQ(d->getHeads(), 255u) << "unchanged";
    EXPECT_EQ(d->getSectorsPerTrack(), 63u);
  }
  // Created after the first block, whose disk had to be adjusted without options.
  qvtest::TestOptions options;
  options.heads = 16;
  options.sectors = 32;
  ScopedSupport disk(ImageDisk::open(img.path, 205));
  ImageDisk* d = disk.as<ImageDisk>();
  d->adjustGeometry();
  EXPECT_EQ(d->getHeads(), 16u);
  EXPECT_EQ(d->getSectorsPerTrack(), 32u);
  // 32 MiB are 65536 sectors; 65536 / (16 x 32) = 128.
  EXPECT_EQ(d->getCylinders(), 128u);
  options.heads = 300;  // out of range: kept as it is
  d->adjustGeometry();
  EXPECT_EQ(d->getHeads(), 16u);
}

TEST(DisqueSize, TestedDiskSizeGrowsToTheLastPartition) {
  ImageFile img(64 * MiB);
  // The second partition ends at 50000 + 30000 = 80000, beyond the 60000 sectors reported below
  // but within the 131072 of the image, so the disk can grow to it.
  img.entries({{0, 0x83, 2048, 40000}, {1, 0x83, 50000, 30000}});
  {
    // Without the option nothing grows, and the table is invalid for the reported size.
    ScopedSupport disk(ImageDisk::open(img.path, 206, 60000));
    disk.as<ImageDisk>()->applyTestDiskSize();
    EXPECT_EQ(disk.get()->getSectorCount(), 60000u);
  }
  qvtest::TestOptions options;
  options.testDiskSize = true;
  ScopedSupport disk(ImageDisk::open(img.path, 206, 60000));
  disk.as<ImageDisk>()->applyTestDiskSize();
  EXPECT_EQ(disk.get()->getSectorCount(), 80000u);
  bool valid = false;
  BasicArray<Partition*> list = disk.as<ImageDisk>()->readPartitionTable(nullptr, &valid, nullptr, nullptr, false);
  EXPECT_TRUE(valid);
  EXPECT_EQ(list.getCount(), 2u);
  releasePartitions(list);
}

TEST(DisqueChildren, ConflictsAndTheOptionsSelection) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  ImageFile img(32 * MiB);
  // Partition 2 is the extended one, sectors 10240 to 30239; those at 12288 and 16384 lie inside
  // it and get the numbers 5 and 6.
  img.sfdisk("label: dos\\nstart=2048,size=4096,type=83\\nstart=10240,size=20000,type=5\\n"
             "start=12288,size=2048,type=7\\nstart=16384,size=2048,type=c\\n");
  ScopedSupport disk(ImageDisk::open(img.path, 207));
  ImageDisk* d = disk.as<ImageDisk>();
  auto numbers = [](const BasicArray<Support_Bloc*>& list) {
    std::vector<unsigned> n;
    for (size_t i = 0; i < list.getCount(); i++) n.push_back(static_cast<Partition*>(list[i])->getNumber());
    return n;
  };
  auto release = [](BasicArray<Support_Bloc*>& list) {
    for (size_t i = 0; i < list.getCount(); i++) list[i]->release(SUPPORT_ACCESS_NONE);
  };
  // These references are kept until the end of the test, so partition 5 stays alive while its
  // access changes.
  BasicArray<Support_Bloc*> all = d->getChildren(nullptr);
  EXPECT_EQ(numbers(all), (std::vector<unsigned>{1, 2, 5, 6}));
  // Partition 5 held for writing: neither it nor its extended partition is offered.
  Partition* five = static_cast<Partition*>(all[2]);
  five->acquire(SUPPORT_ACCESS_WRITE);
  BasicArray<Support_Bloc*> free1 = d->getChildren(nullptr);
  EXPECT_EQ(numbers(free1), (std::vector<unsigned>{1, 6}));
  release(free1);
  five->release(SUPPORT_ACCESS_WRITE);

  {
    qvtest::TestOptions options;
    // extPart counts the partitions inside the extended one from 1: 1 would be number 5, and 2 is
    // number 6.
    options.mainPart = 2;
    options.extPart = 2;
    u8 selected = 0;
    BasicArray<Support_Bloc*> chosen = d->getChildren(&selected);
    EXPECT_TRUE(selected);
    EXPECT_EQ(numbers(chosen), (std::vector<unsigned>{6}));
    release(chosen);
    // A choice that matches nothing still counts as a selection: selected is true and the list is
    // empty, rather than falling back to all the children. Only mainPart -1 means that nothing was
    // chosen.
    options.extPart = 7;
    chosen = d->getChildren(&selected);
    EXPECT_TRUE(selected);
    EXPECT_TRUE(chosen.getCount() == 0);
    options.mainPart = -1;
    chosen = d->getChildren(&selected);
    EXPECT_FALSE(selected);
    EXPECT_EQ(chosen.getCount(), 4u);
    release(chosen);
  }
  Partition* found = d->findPartition(1, 0, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getNumber(), 1u);
  found->release(SUPPORT_ACCESS_NONE);
  // Slot 4 of the table is empty, so nothing is found and there is no reference to give back.
  EXPECT_EQ(d->findPartition(4, 0, nullptr), nullptr);
  release(all);
}

TEST(DisqueTexts, ShortNameLinesAndDescription) {
  ImageFile img(1 * MiB);
  ScopedSupport disk(ImageDisk::open(img.path, 208));
  EXPECT_EQ(text(disk.get(), 0), "Disk 208");
  EXPECT_EQ(text(disk.get(), 2), "disk");
  EXPECT_EQ(text(disk.get(), 5), "Disk number: 208.");
  EXPECT_EQ(text(disk.get(), 9), "Support      | Device   | Element type         | Size (MB)  | Name");
  EXPECT_EQ(text(disk.get(), 14), "Options file for a whole disk.\n");
  EXPECT_EQ(text(disk.get(), 15), "(null)");
  EXPECT_NE(text(disk.get(), 16).find("\"Device\": gives you device name (without /dev prefix)."),
            std::string::npos);
  T_SupportDescription description;
  memset(&description, 0, sizeof description);
  disk.get()->fillDescription(&description);
  EXPECT_EQ(description.kind, SUPPORT_KIND_DISK);
  // Image size 1 MiB / 512 gives the 2048 sectors expected below; the number is the one given to
  // open().
  EXPECT_EQ(description.diskNumber, 208);
  EXPECT_EQ(description.geometry.sectorCount, 2048u);
  EXPECT_EQ(description.geometry.maxHead, 254u);
  qvtest::TestOptions options;
  disk.get()->selectInOptions();
  EXPECT_EQ(options.selectedDisk, 208);
}

// Image supports of partitioned disks share one disk number; each has its own identity from
// the start, so two of them live side by side.
class ImageIdentityDisk : public Disque {
 public:
  // The helpers are static because they run to build the arguments of the base class, before this
  // object exists.
  ImageIdentityDisk(u8 number, const char* path) : Disque(number, geometryOf(), identityOf(path)) {}
  static T_DiskGeometry geometryOf() { return T_DiskGeometry{254, 0, 63, 100, 512, 0}; }
  // The structure is cleared first so that the fields not set here are zero. It holds the caller's
  // pointer, not a copy of the text; the literals used below last as long as the program.
  static T_SupportIdentity identityOf(const char* path) {
    T_SupportIdentity id;
    memset(&id, 0, sizeof id);
    id.kind = SUPPORT_KIND_DISK_RAW_FILE;
    id.value.path = path;
    return id;
  }
};

TEST(DisqueIdentity, ImagesOfOneNumberLiveSideBySide) {
  ScopedSupport a(new ImageIdentityDisk(230, "/images/a.img"));
  ScopedSupport b(new ImageIdentityDisk(230, "/images/b.img"));
  EXPECT_EQ(a.get()->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
  EXPECT_EQ(b.get()->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
  // Both disks have number 230 and the same kind, so only the path in the identity keeps them
  // apart.
  EXPECT_FALSE(identitiesEqual(a.get()->getIdentity(), b.get()->getIdentity()));
  EXPECT_EQ(static_cast<Disque*>(a.get())->getDiskNumber(), 230);
  EXPECT_TRUE(a.get()->getPaths().getCount() == 0);
}

}  // namespace
