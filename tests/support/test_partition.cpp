// Partitions as supports: their sectors are those of their disk, their bounds are their own,
// their uses keep the disk alive, their paths and mounts reach the disk and the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fat/fat_variants.h"
#include "support/driver_manager.h"
#include "support/partition_table.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"
#include "tests/common/fake_support.h"
#include "tests/support/disk_test_support.h"

using qvtest::ImageDisk;
using qvtest::ScopedSupport;
using qvtest::TableRead;

namespace {

const u64 MiB = 1024 * 1024;

// An image with a primary partition at 2048 (4096 sectors) and an extended one holding one
// logical partition at 12288 (2048 sectors); the partition contents are random bytes.
struct PartitionedImage {
  // Declared before path, because path is computed from it and members are initialised in order of
  // declaration.
  qvtest::TempDir dir;
  std::string path = dir.file("disk.img");
  // The contents are random so that a read from a wrong sector does not match by chance.
  // conv=notrunc makes dd overwrite in place and leaves the rest of the image, including the
  // partition table, as it was. The checks are EXPECT because an ASSERT cannot be used in a
  // constructor.
  PartitionedImage() {
    EXPECT_TRUE(qvtest::makeZeroFile(path, 16 * MiB));
    auto r = qvtest::run("printf 'label: dos\\nstart=2048,size=4096,type=83\\nstart=10240,size=20000,type=5\\n"
                         "start=12288,size=2048,type=7\\n' | sfdisk -q " + qvtest::quote(path) +
                         " && dd if=/dev/urandom of=" + qvtest::quote(path) +
                         " bs=512 seek=2048 count=4096 conv=notrunc status=none"
                         " && dd if=/dev/urandom of=" + qvtest::quote(path) +
                         " bs=512 seek=12288 count=2048 conv=notrunc status=none");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  // Reads sectors of the image file with an outside tool, so the expected bytes do not come from
  // the code under test. skip and count are in 512-byte sectors from the start of the disk.
  std::vector<u8> dd(u64 skip, u64 count) {
    std::string out = dir.file("dd.out");
    auto r = qvtest::run("dd if=" + qvtest::quote(path) + " of=" + qvtest::quote(out) + " bs=512 skip=" +
                         std::to_string(skip) + " count=" + std::to_string(count) + " status=none");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<unsigned char> b;
    qvtest::readFile(out, &b);
    return std::vector<u8>(b.begin(), b.end());
  }
};

class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::haveTool("sfdisk")) GTEST_SKIP() << "tool not installed: sfdisk";
    // Number 255 is never one of the machine's disks (the list stops at 255), however many
    // disks and loop devices the machine holds.
    disk.reset(ImageDisk::open(image.path, 255));
    ASSERT_TRUE(disk);
    table = qvtest::readTable(disk.as<ImageDisk>(), false, true);
    // Three objects for two partitions with data, because the extended one is an object too. The
    // count has to be right before the table is indexed.
    ASSERT_EQ(table.objects.size(), 3u);
    primary = table.objects[0];
    extended = table.objects[1];
    logical = table.objects[2];
  }
  // Runs before the fixture's members are destroyed, so the partitions are released while the disk
  // they lie on still exists.
  void TearDown() override { qvtest::releaseAll(table); }

  PartitionedImage image;
  ScopedSupport disk;
  TableRead table;
  // These three only point into table.objects and must not be used after releaseAll.
  Partition* primary = nullptr;
  Partition* extended = nullptr;
  Partition* logical = nullptr;
};

TEST_F(PartitionTest, ReadsEqualTheImageAtThePartitionStart) {
  for (Partition* p : {primary, logical}) {
    std::vector<u8> got(p->getSectorCount() * 512);
    ASSERT_TRUE(p->readSectors(0, (u32)p->getSectorCount(), got.data(), nullptr));
    EXPECT_EQ(got, image.dd(p->getFirstSector(), p->getSectorCount())) << "partition " << p->getNumber();
    std::vector<u8> one(512);
    // Sector numbers count from the partition's own start: 100 is disk sector 2148 in the primary
    // partition and 12388 in the logical one.
    ASSERT_TRUE(p->readSectors(100, 1, one.data(), nullptr));
    EXPECT_EQ(one, image.dd(p->getFirstSector() + 100, 1));
  }
}

TEST_F(PartitionTest, TransfersPastTheEndAreRefusedByThePartition) {
  qvtest::ReporterLog log;
  // The 0xEE filler makes bytes that were not read recognisable afterwards.
  std::vector<u8> buffer(10 * 512, 0xEE);
  // The valid sectors are 0 to 2047, so 2048 is the first one outside, even though the disk goes
  // on behind it.
  EXPECT_FALSE(logical->readSectors(2048, 1, buffer.data(), qvtest::ReporterLog::report));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Trying to read 1 sectors from sector 2048 when support has 2048 sectors only.");
  log.clear();
  // The part inside is read, the rest reported missing.
  EXPECT_FALSE(logical->readSectors(2044, 10, buffer.data(), qvtest::ReporterLog::report));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Trying to read 6 sectors from sector 2048 when support has 2048 sectors only.");
  std::vector<u8> inside(buffer.begin(), buffer.begin() + 4 * 512);
  EXPECT_EQ(inside, image.dd(12288 + 2044, 4));
  EXPECT_EQ(buffer[4 * 512], 0xEE) << "nothing past the partition reaches the buffer";
}

TEST_F(PartitionTest, WritesLandInThePartitionAndOnlyWhenOpen) {
  std::vector<u8> data(3 * 512);
  for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 7 + 3);
  qvtest::ReporterLog log;
  // Not opened: the empty write window protects it.
  EXPECT_FALSE(logical->writeSectors(5, 3, data.data(), qvtest::ReporterLog::report));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Support is protected to not be written.");
  // A null result means that the open succeeded. Only now does the partition accept writes.
  ASSERT_EQ(logical->openOnce(), nullptr);
  EXPECT_TRUE(logical->writeSectors(5, 3, data.data(), nullptr));
  // Past the end: the sector inside is written, the two after it are refused.
  EXPECT_FALSE(logical->writeSectors(2047, 3, data.data(), nullptr));
  logical->closeIfUnused();
  EXPECT_EQ(image.dd(12288 + 5, 3), data);
  EXPECT_EQ(image.dd(12288 + 2047, 1), std::vector<u8>(data.begin(), data.begin() + 512));
  // Disk sectors 14336 and 14337. The random fill ended just before them, so they are still zero
  // from the creation of the image.
  EXPECT_EQ(image.dd(12288 + 2048, 2), std::vector<u8>(1024, 0)) << "the sectors after the partition";
  // A read-only disk makes its partitions read-only.
  EXPECT_TRUE(logical->isWritable());
}

TEST_F(PartitionTest, UsesKeepTheDiskAliveAndReleaseDeletesInOrder) {
  Disque* d = disk.as<ImageDisk>();
  // The entry is looked up by the disk's identity, and an index at or beyond the count means that
  // it is not listed, hence the check on the next line.
  size_t diskEntry = SupportBlocManager::indexOf(d->getIdentity());
  ASSERT_LT(diskEntry, SupportBlocManager::getCount());
  // Reading the table may already have added uses, so the tests compare with this count instead of
  // a fixed number.
  u32 before = SupportBlocManager::getEntry(diskEntry)->useCount;
  logical->acquire(SUPPORT_ACCESS_NONE);
  // Once for the logical partition, once more through its extended partition.
  EXPECT_EQ(SupportBlocManager::getEntry(diskEntry)->useCount, before + 2);
  // False here goes with a partition that lives on: it is opened again a few lines further down.
  EXPECT_FALSE(logical->release(SUPPORT_ACCESS_NONE));
  EXPECT_EQ(SupportBlocManager::getEntry(diskEntry)->useCount, before);
  // The logical partition holds its extended one too.
  size_t extendedEntry = SupportBlocManager::indexOf(extended->getIdentity());
  u32 extendedUses = SupportBlocManager::getEntry(extendedEntry)->useCount;
  ASSERT_EQ(logical->openOnce(), nullptr);
  EXPECT_EQ(SupportBlocManager::getEntry(extendedEntry)->useCount, extendedUses + 1);
  // Opening the partition adds a use to its containers but no read to the disk, so the two counts
  // must be kept apart.
  EXPECT_EQ(SupportBlocManager::getEntry(SupportBlocManager::indexOf(d->getIdentity()))->readCount, 0u)
      << "reading a partition is not reading its disk";
  // Gives back what openOnce took. The partition closes with its last read, and its extended
  // partition loses the extra use.
  logical->release(SUPPORT_ACCESS_READ);
  EXPECT_FALSE(logical->isOpened());
  EXPECT_EQ(SupportBlocManager::getEntry(extendedEntry)->useCount, extendedUses);
}

TEST_F(PartitionTest, PathsReachTheContainerAndTheDisk) {
  // The path is added to the logical partition alone; the loop checks that it travels up to both
  // containers.
  logical->addPath("/dev/fake9", true);
  EXPECT_TRUE(logical->containsPath("/dev/fake9"));
  EXPECT_TRUE(logical->isPathOwn(0));
  // The cast gives both list elements one type, which the braced list needs.
  for (Support_Bloc* s : {(Support_Bloc*)extended, disk.get()}) {
    EXPECT_TRUE(s->containsPath("/dev/fake9"));
    size_t i = s->getPaths().find("/dev/fake9");
    ASSERT_LT(i, s->getPaths().getCount());
    // Containers know the path but do not own it, which tells an inherited path from one that was
    // added to them directly.
    EXPECT_FALSE(s->isPathOwn(i));
  }
  // The path goes up to the containers only, never sideways to another partition of the same disk.
  EXPECT_FALSE(primary->containsPath("/dev/fake9"));
  // Removing it from its owner has to clear the inherited records as well.
  logical->removePath("/dev/fake9");
  EXPECT_FALSE(disk.get()->containsPath("/dev/fake9"));
  EXPECT_FALSE(extended->containsPath("/dev/fake9"));
}

TEST_F(PartitionTest, NumbersTextsAndOptions) {
  qvtest::TestOptions options;
  // The choice is written to the options as three numbers. Partition 5 becomes main number 2, the
  // extended partition, and number 1 inside it, while 255 is the disk number from SetUp.
  logical->selectInOptions();
  EXPECT_EQ(options.selectedDisk, 255);
  EXPECT_EQ(options.selectedMain, 2);
  EXPECT_EQ(options.selectedExt, 1);
  // getText hands over a heap string, so the lambda copies it and frees it; a null result becomes
  // "(null)" for the comparison.
  auto text = [](Partition* p, u32 i) {
    char* t = p->getText(i);
    std::string s = t ? t : "(null)";
    free(t);
    return s;
  };
  EXPECT_EQ(text(primary, 0), "Partition 1");
  EXPECT_EQ(text(logical, 0), "Partition 5");
  // The sizes follow from 512-byte sectors: 4096 of them are 2048 kB here, and the logical
  // partition's 2048 are 1024 kB below.
  EXPECT_EQ(text(primary, 1), "Main part.   | 1        | Linux ext2fs         | 2048.00 kB | ");
  EXPECT_EQ(text(logical, 1), "Extended n 2 | 5        | NTFS,OS/2            | 1024.00 kB | ");
  EXPECT_EQ(text(logical, 5), "Disk number: 255.\nPartition number: number 1 of extended partition number 2.");
  EXPECT_EQ(text(primary, 6), "Disk number: 255.\nPartition number: main number 1.");
  EXPECT_EQ(text(logical, 4), "255 | n   1 of extended n 2  |         ");
  EXPECT_EQ(text(primary, 14), "Options file for a partition of type Linux ext2fs\nand of size 2048.00 kB.\n");
  EXPECT_EQ(text(primary, 7), "Part to save");
  // Mounts of a partition of an image are not remembered in the options.
  primary->addMount(3);
  EXPECT_TRUE(options.mounts.empty());
  primary->removeMount(3);
}

TEST(PartitionGpt, FilesystemNamesTheBasicDataType) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  qvtest::TempDir dir;
  std::string img = dir.file("gpt.img");
  ASSERT_TRUE(qvtest::makeZeroFile(img, 8 * MiB));
  // The contents stay zero, and the type code 0700 only says basic data. The name therefore has to
  // come from somewhere other than a filesystem.
  auto r = qvtest::run("sgdisk -n 1:2048:+2M -t 1:0700 -A 1:set:63 -n 2:0:+1M -t 2:ef00 " + qvtest::quote(img));
  ASSERT_EQ(r.status, 0) << r.output;
  ScopedSupport disk(ImageDisk::open(img, 202));
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(t.objects.size(), 2u);
  // No driver recognises the partition: it holds data of no known kind.
  char* name = t.objects[0]->typeName();
  EXPECT_STREQ(name, "Data");
  free(name);
  // Basic data may hold FAT or NTFS, but the type code alone must not make any of these answers
  // true.
  EXPECT_FALSE(t.objects[0]->isFatType());
  EXPECT_FALSE(t.objects[0]->isVisibleFatType());
  EXPECT_FALSE(t.objects[0]->isNtfsType());
  qvtest::releaseAll(t);
}

void registerFatDrivers() {
  // Fills the program-wide supportHooks, through which a partition reaches the drivers. Tests that
  // call this function set the hooks back to their default at the end.
  DriverManager::installSupportHooks();
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
}

// A GPT image of three basic-data partitions: 1 (2 MiB) holds FAT12, 2 (16 MiB, attribute
// bit 62) FAT16, 3 (1 MiB) nothing.
bool makeGptWithFat(qvtest::TempDir& dir, const std::string& img) {
  if (!qvtest::makeZeroFile(img, 24 * MiB)) return false;
  // A start of 0 takes the next free place. The first partition covers 2048 + 4096 sectors, so the
  // second begins at 6144, which is the offset computed again in the loop below.
  auto r = qvtest::run("sgdisk -n 1:2048:+2M -t 1:0700 -n 2:0:+16M -t 2:0700 -A 2:set:62 -n 3:0:+1M -t 3:0700 " +
                       qvtest::quote(img));
  // The failure is recorded and then also returned, since an ASSERT cannot be used in a function
  // that returns a value. The caller stops the test on false.
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status != 0) return false;
  for (auto fs : {std::make_pair(2048, "-F 12 -C " + qvtest::quote(dir.file("p1")) + " 2048"),
                  std::make_pair(2048 + 4096, "-F 16 -C " + qvtest::quote(dir.file("p2")) + " 16384")}) {
    // Picks the volume file by its target sector. The sizes given to mkfs.fat are in kB, so 2048
    // and 16384 fill the 2 MiB and 16 MiB partitions exactly.
    std::string file = fs.first == 2048 ? dir.file("p1") : dir.file("p2");
    r = qvtest::run("mkfs.fat " + fs.second + " >/dev/null && dd if=" + qvtest::quote(file) + " of=" +
                    qvtest::quote(img) + " bs=512 seek=" + std::to_string(fs.first) + " conv=notrunc status=none");
    EXPECT_EQ(r.status, 0) << r.output;
    if (r.status != 0) return false;
  }
  return true;
}

std::string typeNameOf(Partition* p) {
  char* name = p->typeName();
  std::string s = name ? name : "(null)";
  free(name);
  return s;
}

// The basic-data type says nothing of the filesystem: the FAT driver that mounts the
// partition names it.
TEST(PartitionGpt, FatFilesystemNamesABasicDataPartition) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  registerFatDrivers();
  qvtest::TempDir dir;
  std::string img = dir.file("gpt.img");
  ASSERT_TRUE(makeGptWithFat(dir, img));
  ScopedSupport disk(ImageDisk::open(img, 209));
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(t.objects.size(), 3u);
  // Attribute bit 62 is set on the second partition only: it is still FAT, but not visible FAT.
  // The third has no filesystem and keeps the general name.
  struct Expect { const char* name; bool fat, visible; } expect[] = {
      {"DOS FAT-12", true, true}, {"Win95 VFAT-16", true, false}, {"Data", false, false}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(typeNameOf(t.objects[i]), expect[i].name) << "partition " << i + 1;
    EXPECT_EQ(t.objects[i]->isFatType(), expect[i].fat) << "partition " << i + 1;
    EXPECT_EQ(t.objects[i]->isVisibleFatType(), expect[i].visible) << "partition " << i + 1;
    EXPECT_FALSE(t.objects[i]->isNtfsType());
  }
  qvtest::releaseAll(t);
  // The hooks are shared by the whole program, so the default is restored once the partitions that
  // used them are released.
  supportHooks = T_SupportHooks();
}

// A filesystem written over a partition's first sectors (a format through the program, or
// a write through the disk) is found again.
TEST(PartitionGpt, AWriteOverTheFirstSectorsMakesTheTypeUnknownAgain) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  registerFatDrivers();
  qvtest::TempDir dir;
  std::string img = dir.file("gpt.img");
  ASSERT_TRUE(makeGptWithFat(dir, img));
  std::string fat = dir.file("p3");
  // 1024 kB is the size of the third partition, so the volume written below covers it exactly.
  ASSERT_EQ(qvtest::run("mkfs.fat -F 12 -C " + qvtest::quote(fat) + " 1024 >/dev/null").status, 0);
  std::vector<unsigned char> volume;
  ASSERT_TRUE(qvtest::readFile(fat, &volume));
  ScopedSupport disk(ImageDisk::open(img, 208));
  ASSERT_TRUE(disk.open());
  TableRead t = qvtest::readTable(disk.as<ImageDisk>(), false, true);
  ASSERT_EQ(t.objects.size(), 3u);
  Partition* first = t.objects[0];
  Partition* third = t.objects[2];
  // These two questions also matter as preparation: they make both types known, so the writes
  // below have to make the partitions forget an answer already given.
  ASSERT_EQ(typeNameOf(first), "DOS FAT-12");
  ASSERT_EQ(typeNameOf(third), "Data");

  // Formatted through the partition.
  ASSERT_EQ(third->openOnce(), nullptr);
  // The volume has 1024 kB, so this writes 2048 sectors, from the partition's first to its last.
  ASSERT_TRUE(third->writeSectors(0, (u32)(volume.size() / 512), volume.data(), nullptr));
  EXPECT_EQ(typeNameOf(third), "DOS FAT-12");
  EXPECT_TRUE(third->isFatType());
  // Its boot sector cleared through the disk.
  std::vector<u8> zeros(4 * 512, 0);
  // The disk counts from its own start, so the partition's first sector is added. The partition
  // object is not involved in this write and still has to notice it.
  ASSERT_TRUE(disk.get()->writeSectors(third->getFirstSector(), 4, zeros.data(), nullptr));
  EXPECT_EQ(typeNameOf(third), "Data");
  EXPECT_FALSE(third->isFatType());
  // Matches the openOnce above and has to come before releaseAll gives up the partition.
  third->release(SUPPORT_ACCESS_READ);
  // The same through the disk on the first partition, whose type was known.
  ASSERT_TRUE(disk.get()->writeSectors(first->getFirstSector(), 1, zeros.data(), nullptr));
  EXPECT_EQ(typeNameOf(first), "Data");
  EXPECT_FALSE(first->isVisibleFatType());
  qvtest::releaseAll(t);
  supportHooks = T_SupportHooks();
}

}  // namespace
