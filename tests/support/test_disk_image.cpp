// Image files as supports: classification of images made by mkfs.fat, mke2fs and sfdisk,
// sector writes checked with cmp, one support per image whatever the path, read-only images,
// new images grown and completed, and the raw-file entry of the support tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "common/fake_options.h"
#include "common/string_list.h"
#include "common/tools.h"
#include "tests/support/disk_test_support.h"
#include "foundation/memory.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "platform/devices.h"
#include "hosts/hostfs.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/partition.h"
#include "support/support_registry.h"

using qvtest::quote;
using qvtest::run;
using qvtest::take;
using qvtest::trim;

namespace {

// GoogleTest runs SetUp() once before the first test and TearDown() once after the last, so the
// tests find the format drivers registered and IO_Wrapper ready. The global below only serves to
// register the object before the tests run; GoogleTest owns it and deletes it.
class ImageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    IO_Standard::registerType();
    FAT12_Driver::registerType();
    FAT16_Driver::registerType();
    FAT32_Driver::registerType();
    Ext2_Driver::registerType();
    // The reference returned here is held just long enough to hand the driver to
    // IO_Wrapper::init(), then given back.
    IO_Driver* host = DriverManager::defaultDriver();
    IO_Wrapper::init(host);
    DriverManager::release(host);
  }
  void TearDown() override { IO_Wrapper::shutdown(); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

// The creator's use of an opened image, given back at the end of the scope.
struct Image {
  // Failure is not reported by the constructor: support stays null and error holds the text that
  // openRawFile() left, so callers check support first. With allowReadOnly false, a file that can
  // only be read is refused instead of being opened as not writable.
  explicit Image(const std::string& path, bool allowReadOnly = true) {
    char* text = nullptr;
    support = RawFileList::openRawFile(path.c_str(), nullptr, allowReadOnly, &text);
    error = take(text);
  }
  // The read access goes back before the reference, since the object may not outlive its last
  // reference. Two Image objects on the same support each hold a reference of their own, so each
  // destructor gives back just what its constructor and open() took.
  ~Image() {
    if (opened) support->release(SUPPORT_ACCESS_READ);
    if (support) support->release(SUPPORT_ACCESS_NONE);
  }
  // openOnce() returns null on success. The result is kept in opened because the destructor may
  // only release a read access that was really obtained; a null support gives false without a
  // call.
  bool open() {
    opened = support && support->openOnce() == nullptr;
    return opened;
  }
  Support_Bloc* support = nullptr;
  std::string error;
  bool opened = false;
};

// Runs a shell command in which each IMG stands for the quoted image path. The search starts again
// from the beginning after each replacement, so it ends only if the path itself does not contain
// IMG. The status tested is that of the whole command line, so with && a failed first step fails
// the image.
bool makeImage(const std::string& path, const std::string& how) {
  std::string command = how;
  for (size_t at; (at = command.find("IMG")) != std::string::npos;) command.replace(at, 3, quote(path));
  return run(command).status == 0;
}

// Shows what decides between drive and disk. At 1474560 bytes (2880 sectors of 512) a signature
// 0x55 0xAA at offset 510, written in octal as \125\252, still gives a drive with floppy geometry:
// 80 cylinders x 2 heads x 18 sectors = 2880. The same signature on 2048 sectors, which is no
// floppy size, gives a disk. Without signature or file system the image is a drive with the 63 x
// 256 geometry and media byte 0.
TEST(DiskImage, ClassifiedByTheirFirstSectors) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mke2fs");
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TempDir dir;
  // One image and what its support must report. A sectorsPerTrack of 0 means that the geometry is
  // not checked, as for the disk cases, whose heads are 0 here too.
  struct Case {
    const char* name;
    const char* make;
    u32 kind;
    u64 sectors, sectorsPerTrack, heads;
    u8 media;
  } cases[] = {
      {"fat floppy", "mkfs.fat -C IMG 1440", SUPPORT_KIND_DRIVE_RAW_FILE, 2880, 18, 2, 0xF0},
      {"zeros", "truncate -s 1474560 IMG", SUPPORT_KIND_DRIVE_RAW_FILE, 2880, 63, 256, 0},
      {"zeros and signature", "truncate -s 1474560 IMG && printf '\\125\\252' | dd of=IMG bs=1 seek=510 conv=notrunc status=none",
       SUPPORT_KIND_DRIVE_RAW_FILE, 2880, 18, 2, 0xF0},
      {"signature, no floppy size", "truncate -s 1048576 IMG && printf '\\125\\252' | dd of=IMG bs=1 seek=510 conv=notrunc status=none",
       SUPPORT_KIND_DISK_RAW_FILE, 2048, 0, 0, 0xF8},
      {"ext2 floppy", "mke2fs -q -F IMG 1440", SUPPORT_KIND_DRIVE_RAW_FILE, 2880, 18, 2, 0xF0},
      {"ext2 4 MiB", "mke2fs -q -F IMG 4096", SUPPORT_KIND_DRIVE_RAW_FILE, 8192, 63, 256, 0xF8},
      {"partitioned disk",
       "truncate -s 10M IMG && printf 'label: dos\\n2048,4096,83\\n6144,,c\\n' | sfdisk -q IMG",
       SUPPORT_KIND_DISK_RAW_FILE, 20480, 0, 0, 0xF8},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(std::string(c.name) + ".img");
    ASSERT_TRUE(makeImage(path, c.make)) << c.name;
    // The image lives for one turn of the loop, so its support is given back before the next file
    // is made.
    Image image(path);
    ASSERT_NE(image.support, nullptr) << c.name << ": " << image.error;
    Support_Bloc* s = image.support;
    EXPECT_EQ(s->getKind(), c.kind) << c.name;
    EXPECT_EQ(s->getSectorCount(), c.sectors) << c.name;
    EXPECT_EQ(s->getSectorSize(), 512u) << c.name;
    if (c.sectorsPerTrack) {
      EXPECT_EQ(s->getSectorsPerTrack(), c.sectorsPerTrack) << c.name;
      EXPECT_EQ(s->getHeads(), c.heads) << c.name;
    }
    EXPECT_EQ(s->getMediaDescriptor(), c.media) << c.name;
    EXPECT_TRUE(s->isWritable()) << c.name;
    // The support names its file by the canonical path, so the expected text goes through
    // realpath: the temporary directory may itself be reached through a symbolic link.
    std::string canonical = trim(run("realpath " + quote(path)).output);
    EXPECT_EQ(take(s->getText(5)), "Raw file " + canonical);
    // rfind(prefix, 0) looks at position 0 only, so a result of 0 means "starts with".
    EXPECT_EQ(take(s->getText(0)).rfind(c.kind == SUPPORT_KIND_DISK_RAW_FILE ? "Disk raw file (" : "Drive raw file (", 0), 0u);
  }
}

// Compares the partition reader with an independent one. Both lists are brought to lines of
// "first,count", here "2048,4096" and "6144,8192", so that one string comparison checks the
// values, the number of partitions and their order.
TEST(DiskImage, APartitionedImageListsItsPartitionsAsSfdiskDoes) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TempDir dir;
  std::string path = dir.file("disk.img");
  ASSERT_TRUE(makeImage(path, "truncate -s 10M IMG && printf 'label: dos\\n2048,4096,83\\n6144,8192,c\\n' | sfdisk -q IMG"));
  Image image(path);
  ASSERT_NE(image.support, nullptr) << image.error;
  ASSERT_EQ(image.support->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
  ASSERT_TRUE(image.open());
  // The cast relies on the kind asserted above: an image classified as a drive would not be a
  // DiskRawFile.
  DiskRawFile* disk = static_cast<DiskRawFile*>(image.support);
  bool valid = false;
  BasicArray<Partition*> parts = disk->readPartitionTable(nullptr, &valid, nullptr, nullptr, false);
  EXPECT_TRUE(valid);
  std::string seen;
  for (size_t i = 0; i < parts.getCount(); i++)
    seen += std::to_string(parts[i]->getFirstSector()) + "," + std::to_string(parts[i]->getSectorCount()) + "\n";
  // sed -n prints only the lines on which the pattern matched, which drops the header lines of the
  // dump.
  std::string sfdisk = run("sfdisk -d " + quote(path) + " | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\).*/\\1,\\2/p'").output;
  EXPECT_EQ(seen, sfdisk);
  // The partitions are released while the image they were read from is still held; the Image
  // destructor runs after this.
  releasePartitions(parts);
}

// A disk object may still hold the number an image takes (the number past the disks listed
// now), when a disk went away after it was listed: the image must not take that disk's
// identity, not even for a moment.
TEST(DiskImage, APartitionedImageNeverTakesTheIdentityOfADiskThatHoldsItsNumber) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TempDir dir;
  std::string path = dir.file("disk.img"), held = dir.file("held.img");
  ASSERT_TRUE(makeImage(path, "truncate -s 4M IMG && printf 'label: dos\\n2048,,83\\n' | sfdisk -q IMG"));
  ASSERT_TRUE(makeImage(held, "truncate -s 1M IMG"));
  // Takes the number that the next partitioned image would get, with another file behind it, so
  // that the image opened below meets a disk already holding that number.
  qvtest::ImageDisk* gone = qvtest::ImageDisk::open(held, physicalDiskCount());
  ASSERT_NE(gone, nullptr);
  {
    Image image(path);
    ASSERT_NE(image.support, nullptr) << image.error;
    EXPECT_EQ(image.support->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
    EXPECT_NE(image.support, static_cast<Support_Bloc*>(gone));
    // Looking the old disk up by its identity must still give the old disk. The lookup hands out a
    // reference, given back by the next line; the release at the end of the test is for the one
    // obtained from open().
    EXPECT_EQ(SupportBlocManager::findSupport(gone->getIdentity()), static_cast<Support_Bloc*>(gone));
    gone->release(SUPPORT_ACCESS_NONE);
  }
  gone->release(SUPPORT_ACCESS_NONE);
}

TEST(DiskImage, BadSizesAreRefused) {
  qvtest::TempDir dir;
  // 1000 bytes is one sector and 488 bytes over, not a whole number of sectors; 0 bytes holds no
  // sector at all. Both files exist, so the refusal comes from the size, unlike the missing file
  // below, which fails at opening with another message.
  for (unsigned size : {1000u, 0u}) {
    std::string path = dir.file("bad" + std::to_string(size));
    ASSERT_TRUE(qvtest::makeZeroFile(path, size));
    Image image(path);
    EXPECT_EQ(image.support, nullptr);
    EXPECT_EQ(image.error.rfind("Error on reading file", 0), 0u) << image.error;
    EXPECT_NE(image.error.find("bad file size"), std::string::npos) << image.error;
  }
  Image missing(dir.file("none.img"));
  EXPECT_EQ(missing.support, nullptr);
  EXPECT_EQ(missing.error.rfind("Error opening/creating file", 0), 0u) << missing.error;
  EXPECT_NE(missing.error.find("no such file or directory"), std::string::npos);
}

// Makes the same change twice, once through the support and once with dd on a copy, then compares
// the whole files: a byte changed outside the three sectors would show as well as a wrong one
// inside them.
TEST(DiskImage, SectorWritesReachTheFileAndNothingElse) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  qvtest::TempDir dir;
  std::string path = dir.file("f.img");
  std::string expected = dir.file("expected.img");
  ASSERT_TRUE(makeImage(path, "mkfs.fat -C IMG 1440"));
  ASSERT_EQ(run("cp " + quote(path) + " " + quote(expected)).status, 0);
  {
    // The scope closes the image before cmp and stat look at the file.
    Image image(path);
    ASSERT_NE(image.support, nullptr) << image.error;
    ASSERT_TRUE(image.open());
    std::vector<u8> data(3 * 512);
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 13 + 1);
    // Sectors 2877 to 2879 are the last three of the 2880, so this write ends exactly at the end
    // of the image. The next one starts on the last sector and needs sector 2880, which does not
    // exist.
    EXPECT_TRUE(image.support->writeSectors(2877, 3, data.data(), nullptr));
    // Past the end: refused by the engine, the file keeps its size.
    EXPECT_FALSE(image.support->writeSectors(2879, 2, data.data(), nullptr));
    std::vector<u8> back(3 * 512);
    EXPECT_TRUE(image.support->readSectors(2877, 3, back.data(), nullptr));
    EXPECT_EQ(back, data);
    ASSERT_TRUE(qvtest::writeFile(dir.file("data"), data.data(), data.size()));
  }
  // seek counts blocks of bs bytes, so dd writes at 2877 x 512; conv=notrunc keeps the rest of the
  // copy.
  ASSERT_EQ(run("dd if=" + quote(dir.file("data")) + " of=" + quote(expected) +
                " bs=512 seek=2877 conv=notrunc status=none").status, 0);
  EXPECT_EQ(run("cmp " + quote(path) + " " + quote(expected)).status, 0);
  EXPECT_EQ(trim(run("stat -c %s " + quote(path)).output), "1474560");
}

// Scattered single-sector writes, each after a read, as the hex view makes them: every byte
// reaches its own offset. tests/support/host_file_calls.test.sh runs this case under strace
// and counts the calls made on the image between the two marks: one positioned transfer
// for each sector, nothing else.
TEST(DiskImage, ScatteredSectorsGoToTheirOffsets) {
  qvtest::TempDir dir;
  std::string path = dir.file("scatter.img");
  // 8192 sectors make a 4 MiB image. The steps stay below the sector count, which keeps the
  // visited sectors distinct (see the computation of at).
  const u32 sectors = 8192, steps = 200;
  ASSERT_EQ(run("truncate -s " + std::to_string(sectors * 512) + " " + quote(path)).status, 0);
  std::vector<u8> expected(sectors * 512, 0);
  {
    Image image(path);
    ASSERT_NE(image.support, nullptr) << image.error;
    ASSERT_TRUE(image.open());
    u8 sector[512];
    // No such file is needed and the result is ignored: the call itself is the mark that shows up
    // in the trace. Anything added between the two marks that touches the image changes the
    // counts.
    access("qv-calls-begin", F_OK);
    for (u32 i = 0; i < steps; i++) {
      // The product wraps modulo 2^32 and the remainder keeps its low 13 bits. The multiplier is
      // odd, so different steps below 8192 give different sectors: step 0 gives 0, step 1 gives
      // 6577, step 2 gives 4962.
      u64 at = (u64)(i * 2654435761u % sectors);
      ASSERT_TRUE(image.support->readSectors(at, 1, sector, nullptr)) << at;
      ASSERT_EQ(memcmp(sector, &expected[at * 512], 512), 0) << at;
      // i | 1 has its lowest bit set and keeps it in a u8, so the XOR changes the byte at each
      // step, step 0 included. The position moves with i, so the changed offset differs from step
      // to step.
      sector[i % 512] ^= (u8)(i | 1);
      ASSERT_TRUE(image.support->writeSectors(at, 1, sector, nullptr)) << at;
      memcpy(&expected[at * 512], sector, 512);
    }
    access("qv-calls-end", F_OK);
  }
  std::vector<unsigned char> back;
  // The file is read directly after the image is closed, so the comparison does not depend on the
  // support's own reads.
  ASSERT_TRUE(qvtest::readFile(path, &back));
  EXPECT_TRUE(back == expected);
}

TEST(DiskImage, OnePathOneSupport) {
  qvtest::TempDir dir;
  std::string path = dir.file("same.img");
  ASSERT_TRUE(qvtest::makeZeroFile(path, 1474560));
  // alias points to the directory that contains it, so alias/same.img is a second path to the same
  // file.
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("alias").c_str()), 0);
  Image first(path);
  ASSERT_NE(first.support, nullptr) << first.error;
  // With a null buffer getcwd() allocates the result, hence the free() below. The old directory is
  // restored before the comparisons, so a failed one leaves the process where it was.
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Image relative("same.img");
  Image linked("alias/same.img");
  ASSERT_EQ(chdir(before), 0);
  free(before);
  // The pointers themselves are compared: the three openings must share one object, each with its
  // own reference.
  EXPECT_EQ(relative.support, first.support);
  EXPECT_EQ(linked.support, first.support);

  // Held for writing by its user, the image is refused to anyone else.
  ASSERT_TRUE(first.open());
  // Simulates another user, such as a display, that holds the image for writing. The access is
  // given back at the end of the test, before the Image destructors drop their references.
  first.support->acquire(SUPPORT_ACCESS_WRITE);
  Image refused(path);
  EXPECT_EQ(refused.support, nullptr);
  // The reason is the image's own, not one about creating files on a drive.
  EXPECT_EQ(refused.error,
            "This image file is already open for writing (in another display or as\n"
            "element to save): it cannot be opened again before it is closed.");
  first.support->release(SUPPORT_ACCESS_WRITE);
}

TEST(DiskImage, AReadOnlyImageOpensButIsNotWritable) {
  qvtest::TempDir dir;
  std::string path = dir.file("ro.img");
  ASSERT_TRUE(qvtest::makeZeroFile(path, 1474560));
  bool immutable = false;
  if (qvtest::isRoot()) {
    // Root writes through permission bits: only an immutable file is read-only to it.
    immutable = run("chattr +i " + quote(path)).status == 0;
    if (!immutable) GTEST_SKIP() << "cannot make a read-only file for root here";
  } else {
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }
  {
    // The caller that insists on writing gets no support at all and a reason; the default used
    // below accepts the file and leaves isWritable() false.
    Image refused(path, false);
    EXPECT_EQ(refused.support, nullptr);
    EXPECT_NE(refused.error.find("read-only filesystem"), std::string::npos) << refused.error;
  }
  {
    Image image(path);
    ASSERT_NE(image.support, nullptr) << image.error;
    ASSERT_TRUE(image.open());
    EXPECT_FALSE(image.support->isWritable());
    u8 sector[512] = {0xAB};
    EXPECT_TRUE(image.support->readSectors(0, 1, sector, nullptr));
    EXPECT_FALSE(image.support->writeSectors(0, 1, sector, nullptr));
  }
  // The immutable flag also prevents deletion, so it has to go before TempDir removes its files.
  if (immutable) run("chattr -i " + quote(path));
  // The -n limit is needed because /dev/zero has no end.
  EXPECT_EQ(run("cmp -n 1474560 " + quote(path) + " /dev/zero").status, 0);
}

// Follows a new disk image from creation to close: the made-up first sector, the file growing with
// the writes, and the padding at the end. The last part asks for an image that cannot fit.
TEST(DiskImage, ANewImageGrowsWithZerosAndIsCompletedAtClose) {
  qvtest::TempDir dir;
  std::string path = dir.file("new.img");
  T_SupportDescription description;
  memset(&description, 0, sizeof description);
  description.kind = SUPPORT_KIND_DISK;
  // The numbers agree with each other: (15 + 1) x (1 + 1) x 2 = 64 sectors of 512 bytes.
  description.geometry = {15, 1, 2, 64, 512, 0};
  char* error = nullptr;
  Support_Bloc* made = RawFileList::createRawFile(path.c_str(), nullptr, description, &error);
  ASSERT_NE(made, nullptr) << take(error);
  ASSERT_EQ(made->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
  DiskRawFile* disk = static_cast<DiskRawFile*>(made);
  // Creating the same path again while the image is held returns the same object with one more
  // reference, which the release on the next line but one gives back.
  EXPECT_EQ(RawFileList::createRawFile(path.c_str(), nullptr, description, nullptr), made);
  made->release(SUPPORT_ACCESS_NONE);
  ASSERT_EQ(disk->openOnce(), nullptr);
  u8 sector[512];
  EXPECT_TRUE(disk->readSectors(0, 1, sector, nullptr));
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
  EXPECT_EQ(sector[0], 0);

  // A write past the end of what exists fills the gap with zeros first.
  memset(sector, 0x5A, sizeof sector);
  EXPECT_TRUE(disk->writeSectors(5, 1, sector, nullptr));
  // Sector 5 ends at 6 x 512 = 3072 bytes, and the five sectors before it are 2560 zero bytes.
  // Sector 0 is among them: the 0x55 0xAA read earlier came from the support, not from the file.
  EXPECT_EQ(trim(run("stat -c %s " + quote(path)).output), "3072");
  EXPECT_EQ(run("cmp -n 2560 " + quote(path) + " /dev/zero").status, 0);
  // Sector 0 reads as an empty table until it is written.
  EXPECT_TRUE(disk->writeSectors(0, 1, sector, nullptr));
  EXPECT_FALSE(disk->hasEmptyMbr());
  u8 back[512];
  EXPECT_TRUE(disk->readSectors(0, 1, back, nullptr));
  EXPECT_EQ(memcmp(back, sector, 512), 0);

  disk->release(SUPPORT_ACCESS_READ);
  disk->release(SUPPORT_ACCESS_NONE);
  // Closing pads the image to its full size.
  EXPECT_EQ(trim(run("stat -c %s " + quote(path)).output), std::to_string(64 * 512));
  // -i skips the 3072 bytes already checked; 32768 - 3072 = 29696 bytes of padding remain.
  EXPECT_EQ(run("cmp -s -i 3072 -n 29696 " + quote(path) + " /dev/zero").status, 0);

  // A drive image as large as the free space allows cannot be made; nothing is left.
  description.kind = SUPPORT_KIND_DRIVE_RAW_FILE;
  description.geometry.sectorSize = 4096;
  // 2^40 sectors of 4096 bytes are 2^52 bytes, 4 PiB, meant to exceed the free space of the host
  // running the test.
  description.sectorCount = 1ull << 40;
  std::string huge = dir.file("huge.img");
  EXPECT_EQ(RawFileList::createRawFile(huge.c_str(), nullptr, description, &error), nullptr);
  EXPECT_EQ(take(error), "There was not enough free space on chosen disk.");
  EXPECT_NE(access(huge.c_str(), F_OK), 0);
}

// A new image made after a description of `sectors` 512-byte sectors (a disk or a drive).
Support_Bloc* newImage(const std::string& path, u32 kind, u64 sectors) {
  T_SupportDescription description;
  memset(&description, 0, sizeof description);
  description.kind = (u8)kind;
  description.geometry = {15, 1, 2, sectors, 512, 0};
  description.sectorCount = sectors;
  char* error = nullptr;
  Support_Bloc* made = RawFileList::createRawFile(path.c_str(), nullptr, description, &error);
  EXPECT_NE(made, nullptr) << take(error);
  if (made) {
    EXPECT_EQ(made->openOnce(), nullptr);
  }
  return made;
}

// Undoes newImage(): the read access first, then the reference, which may be the last.
void closeImage(Support_Bloc* image) {
  image->release(SUPPORT_ACCESS_READ);
  image->release(SUPPORT_ACCESS_NONE);
}

// Only sector 0 of a new disk image is made up; what was written reads back, alone or in a
// read that starts at sector 0, and what was not written reads as zeros.
TEST(DiskImage, ANewDiskImageMakesUpOnlyItsFirstSector) {
  qvtest::TempDir dir;
  Support_Bloc* disk = newImage(dir.file("new.img"), SUPPORT_KIND_DISK, 64);
  ASSERT_NE(disk, nullptr);
  std::vector<u8> written(2 * 512);
  for (size_t i = 0; i < written.size(); i++) written[i] = (u8)(i * 3 + 1);
  ASSERT_TRUE(disk->writeSectors(1, 2, written.data(), nullptr));
  // The 0xEE filling makes bytes that the read leaves untouched differ from the zeros expected of
  // unwritten sectors.
  std::vector<u8> got(5 * 512, 0xEE);
  ASSERT_TRUE(disk->readSectors(0, 5, got.data(), nullptr));
  std::vector<u8> emptyTable(512, 0);
  emptyTable[510] = 0x55;
  emptyTable[511] = 0xAA;
  EXPECT_TRUE(std::equal(emptyTable.begin(), emptyTable.end(), got.begin())) << "sector 0";
  EXPECT_TRUE(std::equal(written.begin(), written.end(), got.begin() + 512)) << "sectors 1 and 2";
  EXPECT_TRUE(std::all_of(got.begin() + 3 * 512, got.end(), [](u8 b) { return b == 0; })) << "never written";
  // Sector 2 was the second one written, so it is compared with the second half of the data. This
  // read does not start at sector 0.
  ASSERT_TRUE(disk->readSectors(2, 1, got.data(), nullptr));
  EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), got.begin()));
  // Once sector 0 is written, it reads as written too.
  ASSERT_TRUE(disk->writeSectors(0, 1, written.data(), nullptr));
  ASSERT_TRUE(disk->readSectors(0, 3, got.data(), nullptr));
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 512, got.begin()));
  EXPECT_TRUE(std::equal(written.begin(), written.end(), got.begin() + 512));
  closeImage(disk);
}

// A new image whose padding cannot be written reports it to whoever dropped its volume
// name, without any error window; once the host lets it, the image is completed.
TEST(DiskImage, AnImageThatCannotBeCompletedSaysSo) {
  // The message must come from the return value; with a callback set, an error could be shown
  // elsewhere too. This is why the test that sets the callbacks clears them at its end.
  ASSERT_EQ(rawFileErrorCallback, nullptr);
  qvtest::TempDir dir;
  for (u32 kind : {(u32)SUPPORT_KIND_DISK, (u32)SUPPORT_KIND_DRIVE_RAW_FILE}) {
    SCOPED_TRACE(kind);
    std::string path = dir.file("cut" + std::to_string(kind) + ".img");
    Support_Bloc* image = newImage(path, kind, 64);
    ASSERT_NE(image, nullptr);
    std::vector<u8> sector(512, 0x42);
    // The file is now 4 x 512 = 2048 bytes long, under the limit set below, while the padding up
    // to 32768 bytes has to cross it.
    ASSERT_TRUE(image->writeSectors(3, 1, sector.data(), nullptr));
    // The host refuses files beyond 4 KiB for a moment.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error instead. Only the soft limit is lowered, so it can be raised again
    // without privileges. Both are restored before the checks.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message = take(image->forgetVolumeName());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(message.rfind("Raw file cannot be completed: ", 0), 0u) << message;
    EXPECT_NE(message, "Raw file cannot be completed: no error.");
    // The second call finds the limit gone and completes the file; "(null)" stands for no message.
    // The size is checked before closeImage(), so the padding was done here and not at close.
    EXPECT_EQ(take(image->forgetVolumeName()), "(null)");
    EXPECT_EQ(trim(run("stat -c %s " + quote(path)).output), std::to_string(64 * 512));
    closeImage(image);
  }
}

// The options that name an image file and shape its geometry.
class ImageOptions : public qvtest::NoSupportOptions {
 public:
  bool getRawFile(char** path, u8* isNew) override {
    if (rawFile.empty()) return false;
    // A copy is returned because the caller gets a char* of its own; the string inside rawFile
    // must not be given away. A 0 in isNew asks for an existing file to be opened, not created.
    if (path) *path = checkedStrdup(rawFile.c_str());
    if (isNew) *isNew = 0;
    return true;
  }
  bool setRawFile(const char* path, u8) override {
    selected = path;
    return true;
  }
  bool getHeadsSectors(u32* kind, u32* h, u32* s) override {
    *kind = 0;
    *h = heads;
    *s = sectors;
    return heads != 0;
  }
  bool getFixFirstSector(u32* kind, u32* value) override {
    *kind = 2;
    *value = hidden;
    return hidden != 0;
  }
  // Depends on hidden like the first sector, so the two values come together or not at all.
  bool getFixDiskNumber(u32* kind, u8* value) override {
    *kind = 2;
    *value = 0x81;
    return hidden != 0;
  }
  std::string rawFile, selected;
  u32 heads = 0, sectors = 0, hidden = 0;
};

TEST(DiskImage, TheOptionsNameTheImageAndShapeItsGeometry) {
  qvtest::TempDir dir;
  std::string path = dir.file("opt.img");
  ASSERT_TRUE(qvtest::makeZeroFile(path, 1000 * 512));
  registerRawFileSupport();
  ImageOptions options;
  options.heads = 16;
  options.sectors = 25;
  options.hidden = 63;
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The name is relative and the directory is changed back before selectInOptions(), so the
  // absolute path expected there shows that the name was resolved at opening.
  options.rawFile = "opt.img";
  u8 selected = 0;
  BasicArray<Support_Bloc*> out;
  Support_Bloc::getKindLister(SUPPORT_KIND_RAW_FILE_LIST)(out, &selected);
  ASSERT_EQ(chdir(before), 0);
  free(before);
  EXPECT_EQ(selected, 1);
  ASSERT_EQ(out.getCount(), 1u);
  Support_Bloc* s = out[0];
  EXPECT_EQ(s->getHeads(), 16u);
  EXPECT_EQ(s->getSectorsPerTrack(), 25u);
  EXPECT_EQ(s->getFirstSector(), 63u);
  EXPECT_EQ(s->getBiosDriveNumber(), 0x81);
  EXPECT_EQ(s->getCylinders(), 3u);  // (63 + 1000) / 400, rounded up
  s->selectInOptions();
  EXPECT_EQ(options.selected, trim(run("realpath " + quote(path)).output));
  s->release(SUPPORT_ACCESS_NONE);
  EXPECT_EQ(options.modified, 0);

  // An image the options name that cannot be opened marks the options as not honoured.
  options.rawFile = dir.file("gone.img");
  BasicArray<Support_Bloc*> none;
  Support_Bloc::getKindLister(SUPPORT_KIND_RAW_FILE_LIST)(none, &selected);
  EXPECT_EQ(none.getCount(), 0u);
  EXPECT_EQ(options.modified, 1);
}

std::string dialogPath;
std::vector<std::string> shownErrors;
// Stands in for the file dialog. An empty dialogPath acts as a cancelled dialog and returns null;
// otherwise the caller gets a copy of the path. No IO_File is supplied, so the path is all there
// is to open.
char* openDialog(IO_File** file) {
  *file = nullptr;
  return dialogPath.empty() ? nullptr : checkedStrdup(dialogPath.c_str());
}
char* createDialog(IO_File** file) {
  *file = nullptr;
  return nullptr;
}
void showError(const char* text) { shownErrors.push_back(text); }

// The entry exists only once the dialog hooks are set. Asking it for its children calls the open
// hook, and the chosen file becomes the only child; a file that cannot be opened gives no child
// and one call of the error hook.
TEST(DiskImage, TheRawFileEntryOfTheSupportTree) {
  qvtest::TempDir dir;
  EXPECT_EQ(RawFileList::getInstance(), nullptr);  // no dialog hooks yet
  rawFileOpenCallback = openDialog;
  rawFileCreateCallback = createDialog;
  rawFileErrorCallback = showError;
  Support_Bloc* list = RawFileList::getInstance();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->getKind(), (u32)SUPPORT_KIND_RAW_FILE_LIST);
  EXPECT_EQ(take(list->getText(0)), "Raw file");

  registerRawFileSupport();
  BasicArray<Support_Bloc*> top;
  Support_Bloc::getKindLister(SUPPORT_KIND_RAW_FILE_LIST)(top, nullptr);
  ASSERT_EQ(top.getCount(), 1u);
  EXPECT_EQ(top[0], list);
  top[0]->release(SUPPORT_ACCESS_NONE);

  std::string path = dir.file("chosen.img");
  ASSERT_TRUE(qvtest::makeZeroFile(path, 2048 * 512));
  // 2048 sectors of zeros carry no signature, so the chosen image is expected as a drive.
  dialogPath = path;
  BasicArray<Support_Bloc*> children = list->getChildren(nullptr);
  ASSERT_EQ(children.getCount(), 1u);
  EXPECT_EQ(children[0]->getKind(), (u32)SUPPORT_KIND_DRIVE_RAW_FILE);
  children[0]->release(SUPPORT_ACCESS_NONE);

  dialogPath = dir.file("missing.img");
  shownErrors.clear();
  children = list->getChildren(nullptr);
  EXPECT_EQ(children.getCount(), 0u);
  ASSERT_EQ(shownErrors.size(), 1u);
  EXPECT_EQ(shownErrors[0].rfind("Error opening/creating file", 0), 0u);

  list->release(SUPPORT_ACCESS_NONE);
  // The hooks are globals shared with the other tests, some of which need them null, so they are
  // cleared here.
  rawFileOpenCallback = nullptr;
  rawFileCreateCallback = nullptr;
  rawFileErrorCallback = nullptr;
}

TEST(DiskImage, AnImageLiesOnTheDeviceThatHoldsIt) {
  qvtest::TempDir dir;
  std::string path = dir.file("on.img");
  ASSERT_TRUE(qvtest::makeZeroFile(path, 2048 * 512));
  std::string device = take(IO_Standard::deviceOfPath(dir.path().c_str()));
  if (device == "(null)") GTEST_SKIP() << "the temporary directory is on no listed device";
  Image image(path);
  ASSERT_NE(image.support, nullptr);
  // A bare support with nothing but the device path plays the drive that contains the image.
  Support_Bloc* holder = new Support_Bloc();
  holder->addPath(device.c_str(), true);
  EXPECT_TRUE(image.support->isOnSupport(holder));
  StringArray names;
  names.add(device.c_str());
  // Restoring onto the device that holds the image would overwrite the image's own medium, so the
  // list of target names must be refused.
  EXPECT_EQ(take(image.support->checkRestoreTarget(&names)).rfind("You cannot restore this element", 0), 0u);
  holder->release(SUPPORT_ACCESS_NONE);
}

}  // namespace
