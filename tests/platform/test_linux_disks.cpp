// Linux disk and device supports: the rules on the kernel's answers, and disks, partition
// devices and the device list on loop devices (root).
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "interfaces/options_interfaces.h"
#include "platform/devices.h"
#include "hosts/disk_supports.h"
#include "platform/locks.h"
#include "support/partition.h"
#include "support/partition_table.h"
#include "support/support_hooks.h"
#include "tests/common/fake_support.h"
#include "tests/platform/loop_device.h"
#include "tests/support/disk_test_support.h"

using qvtest::ScopedSupport;

namespace {

// The first three tests run tables of literal answers through the decision functions and need no
// device. The LinuxDisks tests share loop devices that SetUpTestSuite builds once, and compare
// what the disk, partition and device objects report with blockdev, dd and the partition layouts
// written here. Because the devices are shared, a test that replaces a partition table has to put
// it back. Inner blocks matter: they decide when a mount, an object or a lock ends, and the checks
// after them depend on that.
TEST(DeviceSize, KernelAnswersSettleSectorSizeAndCount) {
  struct Case {
    const char* name;
    i64 ss;
    bool size64Ok;
    u64 size64;
    bool sizeOk;
    u64 size512;
    bool ok;
    u16 sectorSize;
    u64 count;
  } cases[] = {
      {"512-byte sectors", 512, true, 1 << 20, false, 0, true, 512, 2048},
      {"4096-byte sectors", 4096, true, 1 << 20, false, 0, true, 4096, 256},
      {"32768-byte sectors", 32768, true, 1 << 20, false, 0, true, 32768, 32},
      {"520-byte sectors", 520, true, 520 * 100, false, 0, false, 0, 0},
      {"65536-byte sectors", 65536, true, 1 << 20, false, 0, false, 0, 0},
      {"256-byte sectors", 256, true, 1 << 20, false, 0, false, 0, 0},
      {"no sector size answer", -1, true, 1 << 20, false, 0, true, 512, 2048},
      {"only the 512-byte count", 4096, false, 0, true, 2048, true, 4096, 256},
      {"no size at all", 512, false, 0, false, 0, false, 0, 0},
      {"size not a multiple of the sector", 4096, true, 4096 * 3 + 512, false, 0, false, 0, 0},
      {"empty device", 512, true, 0, false, 0, false, 0, 0},
      {"count that overflows bytes", 512, false, 0, true, ~0ull, false, 0, 0},
  };
  // The 512-byte count is converted to the device's sectors: 2048 units of 512 bytes make 1 MiB,
  // which is 256 sectors of 4096. With no sector size answer, 512 is assumed.
  for (const Case& c : cases) {
    u16 ss = 0;
    u64 count = 0;
    EXPECT_EQ(decideDeviceSize(c.ss, c.size64Ok, c.size64, c.sizeOk, c.size512, &ss, &count), c.ok) << c.name;
    // The outputs are compared for accepted devices only; a refused case says nothing about what
    // they hold.
    if (c.ok) {
      EXPECT_EQ(ss, c.sectorSize) << c.name;
      EXPECT_EQ(count, c.count) << c.name;
    }
  }
}

TEST(DiskGeometry, KernelGeometryIsClampedAndFitsTheDisk) {
  struct Case {
    u32 heads, spt, cylinders;
    u64 count;
    u64 maxHead, sectorsPerTrack, maxCylinder;
  } cases[] = {
      {255, 63, 1000, 255ull * 63 * 1000, 254, 63, 999},
      {0, 0, 0, 1ull << 30, 255, 63, 1023},          // no answer: the largest CHS geometry
      {16, 100, 5000, 1ull << 30, 15, 63, 1023},     // sectors per track above 63
      {255, 63, 1025, 255ull * 63 * 2000, 254, 63, 1023},
      {255, 63, 1024, 255ull * 63 * 1024, 254, 63, 1023},
      {0, 0, 0, 2048, 255, 63, 0},                   // a small disk needs one cylinder
      {4, 16, 900, 4 * 16 * 10 + 1, 3, 16, 10},      // lowered to what the sectors need
  };
  // maxHead and maxCylinder are highest numbers, not counts, so 255 heads give 254. In the last
  // case a cylinder has 4 * 16 = 64 sectors and the disk has 641: ten cylinders leave one sector
  // over, so eleven are needed and the highest is 10, although the kernel claimed 900. A disk of
  // 2048 sectors is smaller than one cylinder of 256 * 63, which gives 0.
  for (const Case& c : cases) {
    T_DiskGeometry g = diskGeometryFromKernel(c.heads, c.spt, c.cylinders, c.count, 512);
    SCOPED_TRACE(testing::Message() << c.heads << "/" << c.spt << "/" << c.cylinders << " " << c.count);
    EXPECT_EQ(g.maxHead, c.maxHead);
    EXPECT_EQ(g.sectorsPerTrack, c.sectorsPerTrack);
    EXPECT_EQ(g.maxCylinder, c.maxCylinder);
    // The sector count is kept whole even where the clamped CHS geometry cannot reach the last
    // sector.
    EXPECT_EQ(g.sectorCount, c.count);
    EXPECT_EQ(g.accessType, 0);
  }
}

TEST(FloppyFormat, DriveTypesAndMediaFormats) {
  struct Case {
    const char* name;
    const char* drive;
    u32 total, spt, heads, tracks;
    u8 rate;
    bool ok;
    u32 type;
    u16 sectorSize;
  } cases[] = {
      {"1.44 MB disk in a 1.44 MB drive", "H1440", 2880, 18, 2, 80, 0x00, true, 3, 512},
      {"720 KB disk in a 1.44 MB drive", "H1440", 1440, 9, 2, 80, 0x00, false, 3, 512},
      {"360 KB drive", "d360", 720, 9, 2, 40, 0x00, true, 0, 512},
      {"2.88 MB drive", "E2880", 5760, 36, 2, 80, 0x00, true, 4, 512},
      {"unnamed drive, consistent geometry", "x", 1600, 10, 2, 80, 0x00, true, 8, 512},
      {"no drive name", nullptr, 2880, 18, 2, 80, 0x04, true, 8, 512},
      {"unnamed drive, total disagrees", "x", 1601, 10, 2, 80, 0x00, false, 8, 512},
      {"unnamed drive, 64 sectors per track", "x", 64 * 2 * 80, 64, 2, 80, 0x00, false, 8, 512},
      {"unnamed drive, 1024-byte sectors", "x", 720, 9, 2, 40, 0x08, true, 8, 1024},
      {"unnamed drive, 256-byte sectors", "x", 720, 9, 2, 40, 0x38, false, 8, 256},
      {"no medium", "H1440", 0, 0, 0, 0, 0x00, false, 3, 512},
  };
  for (const Case& c : cases) {
    T_FloppyAnswer a = {c.drive != nullptr, c.drive, c.total, c.spt, c.heads, c.tracks, c.rate};
    // 99 is not an expected type in the table, so a call that leaves the type unset fails. Type
    // and sector size are checked for refused formats too: both must be filled in before the
    // refusal.
    u32 type = 99;
    u16 ss = 0;
    EXPECT_EQ(decideFloppyFormat(a, &type, &ss), c.ok) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(ss, c.sectorSize) << c.name;
  }
  struct Media { u64 count; u8 media; } media[] = {
      {320, 0xFE}, {360, 0xFC}, {640, 0xFF}, {720, 0xFD}, {1440, 0xF9}, {2400, 0xF9},
      {2880, 0xF0}, {5760, 0xF0}, {2881, 0x12}};
  // 0x12 is the caller's fallback and must come back unchanged for a sector count that matches no
  // known format, here 2881.
  for (const Media& m : media) EXPECT_EQ(floppyMediaDescriptor(m.count, 0x12), m.media) << m.count;
}

// --- loop devices ---

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// For commands that print a single number. std::stoull throws when the line does not begin with
// one, so a failed command ends the test instead of comparing against zero.
unsigned long long number(const std::string& command) {
  return std::stoull(firstLine(qvtest::run(command).output));
}

// A loop device with another logical sector size.
struct SectorLoop {
  std::string path;
  // On failure the path stays empty. The fixture tests for that, and the destructor then detaches
  // nothing.
  explicit SectorLoop(const std::string& image, unsigned sectorSize) {
    auto r = qvtest::run("losetup -f --show -b " + std::to_string(sectorSize) + " " + qvtest::quote(image));
    if (r.status == 0) path = firstLine(r.output);
  }
  ~SectorLoop() {
    if (!path.empty()) qvtest::run("losetup -d " + qvtest::quote(path));
  }
};

// The loop devices exist before the first look at the disk list, which is made once per run.
class LinuxDisks : public ::testing::Test {
 protected:
  // Returning early leaves the pointers null, which SetUp turns into a skip without root and into
  // a failed assertion otherwise. The devices have to be made here and not in a test, because a
  // disk list already built would not contain them.
  static void SetUpTestSuite() {
    if (!qvtest::isRoot() || !qvtest::haveTool("sfdisk") || !qvtest::haveTool("losetup")) return;
    dir = new qvtest::TempDir();
    std::string image = dir->file("disk.img");
    qvtest::makeZeroFile(image, 64ull << 20);
    // The first partition ends where the second begins: 2048 + 40960 = 43008. Several tests below
    // rely on these numbers, so change them together.
    qvtest::run("printf 'label: dos\\nstart=2048,size=40960,type=83\\nstart=43008,size=8192,type=7\\n' | sfdisk -q " +
                qvtest::quote(image));
    loop = new qvtest::LoopDevice(image, true);
    // A second disk of two ext4 partitions, for the mount checks made without options.
    if (qvtest::haveTool("mkfs.ext4")) {
      std::string two = dir->file("two.img");
      qvtest::makeZeroFile(two, 64ull << 20);
      // The two partitions meet at 2048 + 61440 = 63488 and end at sector 131072, the end of the
      // 64 MiB image.
      qvtest::run("printf 'label: dos\\nstart=2048,size=61440,type=83\\nstart=63488,size=67584,type=83\\n' | sfdisk -q " +
                  qvtest::quote(two));
      twoExt4 = new qvtest::LoopDevice(two, true);
      if (twoExt4->ok())
        for (const char* n : {"p1", "p2"}) qvtest::run("mkfs.ext4 -q -F " + qvtest::quote(twoExt4->path() + n));
    }
    std::string big = dir->file("big.img");
    qvtest::makeZeroFile(big, 32ull << 20);
    // This disk gets no partition table, so it also serves as the whole device without partitions
    // in DevicesKnowTheirPlaceOnTheDisk.
    wide = new SectorLoop(big, 4096);
    // 4096-byte sectors with a table: partx adds its partitions.
    std::string table = dir->file("table4k.img");
    qvtest::makeZeroFile(table, 32ull << 20);
    // fdisk counts in 4096-byte sectors here: 256 to 2303 inclusive is 2048 sectors, starting at 1
    // MiB.
    qvtest::run("printf 'o\\nn\\np\\n1\\n256\\n2303\\nw\\n' | fdisk -b 4096 " + qvtest::quote(table) +
                " >/dev/null 2>&1");
    wideTable = new SectorLoop(table, 4096);
    if (!wideTable->path.empty())
      qvtest::waitForPartitions(wideTable->path);
  }
  // The loop devices go before the directory, since their image files live in it. Deleting a null
  // pointer does nothing, so this also works after an early return from the setup.
  static void TearDownTestSuite() {
    delete twoExt4;
    twoExt4 = nullptr;
    delete wideTable;
    wideTable = nullptr;
    delete wide;
    delete loop;
    delete dir;
    wide = nullptr;
    loop = nullptr;
    dir = nullptr;
  }
  // The root check comes first, so an ordinary user gets a skip and not a failed assertion about
  // loop devices that were never made.
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    ASSERT_TRUE(loop && loop->ok()) << "no loop device";
    ASSERT_TRUE(wide && !wide->path.empty()) << "no loop device with 4096-byte sectors";
  }
  // The disk number of a device in the disk list, or -1.
  static int diskNumber(const std::string& path) {
    // Matches by device path, because a disk's number depends on what else the machine has.
    for (u32 i = 0; i < physicalDiskCount(); i++)
      if (path == diskDevicePath((u8)i)) return (int)i;
    return -1;
  }
  static std::string partitionPath(int n) { return loop->path() + "p" + std::to_string(n); }

  static qvtest::TempDir* dir;
  static qvtest::LoopDevice* loop;
  static SectorLoop* wide;
  static SectorLoop* wideTable;
  static qvtest::LoopDevice* twoExt4;
};
qvtest::TempDir* LinuxDisks::dir = nullptr;
qvtest::LoopDevice* LinuxDisks::loop = nullptr;
SectorLoop* LinuxDisks::wide = nullptr;
SectorLoop* LinuxDisks::wideTable = nullptr;
qvtest::LoopDevice* LinuxDisks::twoExt4 = nullptr;

// Another program holding the disk's lock (a second quilview writing it, here a child with
// a record lock on the device): the disk is still listed, but does not open while the other
// holds it; once the other let go, it opens writable.
TEST_F(LinuxDisks, AnotherHolderLeavesTheDiskListedButUnopened) {
  QV_SKIP_UNLESS_TOOL("python3");
  int n = diskNumber(loop->path());
  ASSERT_GE(n, 0);
  // The two files are the signals between the processes: the child creates the first once it has
  // the lock, and the test creates the second to ask for its release.
  std::string ready = dir->file("held"), release = dir->file("release");
  // A file left in place would be taken for a signal from this run.
  qvtest::run("rm -f " + qvtest::quote(ready) + " " + qvtest::quote(release));
  // The holder ends when the release file appears, whatever the test's outcome.
  struct Release {
    std::string path;
    ~Release() { qvtest::run("touch " + qvtest::quote(path) + "; sleep 0.3"); }
  } releaser{release};
  // The wait for the release file is bounded at 600 * 0.05 s, about 30 seconds, so the child
  // cannot outlive a crashed test for long. It removes its ready file after closing the device, so
  // once that file is gone the lock is gone too.
  std::string script =
      "import fcntl, os, sys, time\n"
      "f = open(sys.argv[1], 'rb+')\n"
      "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "open(sys.argv[2], 'w').close()\n"
      "for i in range(600):\n"
      "    if os.path.exists(sys.argv[3]): break\n"
      "    time.sleep(0.05)\n"
      "f.close()\n"
      "os.remove(sys.argv[2])\n";
  std::string py = dir->file("hold.py");
  qvtest::writeFile(py, script.data(), script.size());
  qvtest::run("python3 " + qvtest::quote(py) + " " + qvtest::quote(loop->path()) + " " +
              qvtest::quote(ready) + " " + qvtest::quote(release) + " >/dev/null 2>&1 &");
  // Waits up to about 5 seconds for the child to report its lock. The assertion that follows tells
  // a slow or failed child apart from a wrong answer by the disk.
  qvtest::run("for i in $(seq 100); do [ -e " + qvtest::quote(ready) + " ] && break; sleep 0.05; done");
  ASSERT_EQ(qvtest::run("test -e " + qvtest::quote(ready)).status, 0) << "the holder did not start";
  ScopedSupport disk(Disque::create((u8)n));
  ASSERT_TRUE(disk) << "a disk another program holds is still listed";
  EXPECT_STREQ(disk.get()->openOnce(), lockFailureText);
  // The second openOnce() below has to try the device again and not answer from the refusal just
  // seen.
  disk.get()->forgetOpenError();
  // The holder says it let go by removing its file (a loaded machine may take its time).
  qvtest::run("touch " + qvtest::quote(release) + "; for i in $(seq 400); do [ -e " + qvtest::quote(ready) +
              " ] || break; sleep 0.05; done");
  ASSERT_NE(qvtest::run("test -e " + qvtest::quote(ready)).status, 0) << "the holder did not let go";
  ASSERT_EQ(disk.get()->openOnce(), nullptr);
  EXPECT_TRUE(disk.get()->isWritable());
  // Gives back the access that the successful openOnce() took; the reference to the object itself
  // stays with ScopedSupport.
  disk.get()->release(SUPPORT_ACCESS_READ);
}

TEST_F(LinuxDisks, DiskTakesTheKernelSectorSizeAndSize) {
  // The same checks run with 512-byte and 4096-byte sectors, so a size computed with a fixed 512
  // would fail on the second disk.
  for (const std::string& path : {loop->path(), wide->path}) {
    SCOPED_TRACE(path);
    int n = diskNumber(path);
    ASSERT_GE(n, 0) << "loop device not in the disk list";
    ScopedSupport disk(Disque::create((u8)n));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk.get()->getSectorSize(), number("blockdev --getss " + qvtest::quote(path)));
    // Compared in bytes, as blockdev --getsize64 reports bytes while getSectorCount() counts the
    // device's own sectors.
    EXPECT_EQ(disk.get()->getSectorCount() * disk.get()->getSectorSize(),
              number("blockdev --getsize64 " + qvtest::quote(path)));
    EXPECT_EQ(disk.get()->getKind(), (u32)SUPPORT_KIND_DISK);
    EXPECT_TRUE(disk.get()->isWritable());
    // The same disk is found again, not opened twice.
    Disque* again = Disque::create((u8)n);
    EXPECT_EQ(again, disk.get());
    // The second create() returned the same object with one more reference, which has to be given
    // back separately.
    again->release(SUPPORT_ACCESS_NONE);
    char* line = disk.get()->getText(1);
    std::string base = path.substr(path.rfind('/') + 1);
    // Position 0 means the text starts this way; the rest of the line is not checked.
    EXPECT_EQ(std::string(line).find("Disk number " + std::to_string(n) + " (" + base + ") ("), 0u) << line;
    free(line);
  }
}

TEST_F(LinuxDisks, PartitionsGetTheirDevicesAndReadAsThem) {
  qvtest::TestOptions options;
  int n = diskNumber(loop->path());
  ASSERT_GE(n, 0);
  ScopedSupport disk(Disque::create((u8)n));
  ASSERT_TRUE(disk);
  // The disk records its own path, then its partition devices.
  ASSERT_GE(disk.get()->getPaths().getCount(), 3u);
  EXPECT_STREQ(disk.get()->getPaths()[0], loop->path().c_str());
  EXPECT_TRUE(disk.get()->containsPath(partitionPath(1).c_str()));
  EXPECT_TRUE(disk.get()->containsPath(partitionPath(2).c_str()));

  qvtest::TableRead t = qvtest::readTable(static_cast<Disque*>(disk.get()), false, true);
  ASSERT_EQ(t.objects.size(), 2u);
  for (int i = 0; i < 2; i++) {
    Partition* p = t.objects[i];
    std::string dev = partitionPath(i + 1);
    // substr(5) drops the "/dev/" prefix, leaving the bare name that deviceBaseName() gives.
    EXPECT_STREQ(deviceBaseName(p), dev.substr(5).c_str());
    EXPECT_EQ(p->getSectorCount() * 512, number("blockdev --getsize64 " + qvtest::quote(dev)));
    std::vector<u8> got(64 * 512), want(64 * 512);
    // Random data makes a read from the wrong offset show up, where the zeros of a fresh image
    // would match anywhere. conv=fsync gets the data out of the partition device's cache before dd
    // ends.
    qvtest::run("dd if=/dev/urandom of=" + qvtest::quote(dev) + " bs=512 seek=10 count=64 status=none conv=fsync");
    // Linux caches a partition device and its whole disk separately. Without this flush a read
    // through the disk could return old sectors from its own cache.
    qvtest::run("blockdev --flushbufs " + qvtest::quote(loop->path()));
    ASSERT_TRUE(p->readSectors(10, 64, got.data(), nullptr));
    want = qvtest::readBytes(dev, 10 * 512, 64 * 512);
    EXPECT_EQ(got, want) << dev;
  }
  char* line = t.objects[1]->getText(1);
  // The device name is padded or cut to 8 characters. The 25 compared characters are the 15 of the
  // heading, those 8, and the closing space and bar.
  EXPECT_EQ(std::string(line).substr(0, 25), "Main part.   | " + (partitionPath(2).substr(5) + "        ").substr(0, 8) + " |");
  free(line);
  // The partition objects read from the table are released here, while the disk they read through
  // is still held.
  qvtest::releaseAll(t);
}

TEST_F(LinuxDisks, MountedPartitionMakesTheDiskAndItsDeviceUnavailable) {
  QV_SKIP_UNLESS_TOOL("mkfs.ext4");
  qvtest::TestOptions options;
  int n = diskNumber(loop->path());
  ASSERT_GE(n, 0);
  std::string p1 = partitionPath(1);
  // The file system is made afresh, because other tests write random sectors into this partition.
  ASSERT_EQ(qvtest::run("mkfs.ext4 -q -F " + qvtest::quote(p1)).status, 0);
  {
    // Declared before the supports in this block, so they are destroyed first and the unmount
    // comes last.
    qvtest::KernelMount mount(p1, dir->file("mnt"));
    ASSERT_TRUE(mount.ok());
    ScopedSupport disk(Disque::create((u8)n));
    ASSERT_TRUE(disk);
    const char* message = disk.get()->openOnce();
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, inUseByLinuxText);
    // A refused open must also undo the locks it took on the way, or the other partition could not
    // be used until the program ends.
    EXPECT_EQ(LockManager::logicalLockCount(), 0u) << "every lock taken was released";
    EXPECT_EQ(Peripherique_Dos::create(p1.c_str()), nullptr);
    // The other partition stays usable.
    ScopedSupport other(Peripherique_Dos::create(partitionPath(2).c_str()));
    EXPECT_TRUE(other);
  }
  // Unmounted: a new disk object opens.
  ScopedSupport disk(Disque::create((u8)n));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk.get()->openOnce(), nullptr);
  EXPECT_EQ(LockManager::logicalLockCount(), 2u) << "both partition devices are held";
  // The same call that ends the access drops both partition locks, as the count of 0 below shows.
  disk.get()->release(SUPPORT_ACCESS_READ);
  EXPECT_EQ(LockManager::logicalLockCount(), 0u);
}

// The program runs without an options object: the partition devices are mapped and their
// mounts checked all the same.
TEST_F(LinuxDisks, MountedPartitionMakesTheDiskUnavailableWithoutOptions) {
  QV_SKIP_UNLESS_TOOL("mkfs.ext4");
  // A TestOptions object left alive by another test would make this one check the wrong case, so
  // the absence of options is asserted first.
  ASSERT_EQ(programOptions, nullptr);
  ASSERT_TRUE(twoExt4 && twoExt4->ok()) << "no loop device";
  int n = diskNumber(twoExt4->path());
  ASSERT_GE(n, 0) << "loop device not in the disk list";
  std::string p2 = twoExt4->path() + "p2";
  {
    // Partition 2 is mounted while partition 1 stays free, so finding the first partition usable
    // is not enough to let the disk open.
    qvtest::KernelMount mount(p2, dir->file("mnt2"));
    ASSERT_TRUE(mount.ok());
    ScopedSupport disk(Disque::create((u8)n));
    ASSERT_TRUE(disk);
    EXPECT_TRUE(disk.get()->containsPath((twoExt4->path() + "p1").c_str()));
    EXPECT_TRUE(disk.get()->containsPath(p2.c_str()));
    const char* message = disk.get()->openOnce();
    ASSERT_NE(message, nullptr) << "the disk opened for writing under a mounted partition";
    // The text is spelled out here, so a change to the message itself is noticed as well.
    EXPECT_STREQ(message, "Support is currently in use through Linux access, unmount it before.");
    EXPECT_EQ(LockManager::logicalLockCount(), 0u) << "every lock taken was released";
  }
  ScopedSupport disk(Disque::create((u8)n));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk.get()->openOnce(), nullptr);
  disk.get()->release(SUPPORT_ACCESS_READ);
}

TEST_F(LinuxDisks, WrittenTableIsReadAgainByTheKernel) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TestOptions options;
  int n = diskNumber(loop->path());
  ASSERT_GE(n, 0);
  // The same table with a third partition, made on a copy.
  std::string copy = dir->file("copy.img");
  qvtest::makeZeroFile(copy, 64ull << 20);
  // The third partition starts at 60000, past the end of the second at 43008 + 8192 = 51200, so
  // the first two keep their places.
  ASSERT_EQ(qvtest::run("printf 'label: dos\\nstart=2048,size=40960,type=83\\nstart=43008,size=8192,type=7\\n"
                        "start=60000,size=4000,type=c\\n' | sfdisk -q " + qvtest::quote(copy)).status, 0);
  // Only the first sector is carried over, since the MBR table with its primary partitions lies
  // entirely in it.
  std::vector<u8> mbr = qvtest::readBytes(copy, 0, 512);
  // Saved before the write; the restore below depends on it.
  std::vector<u8> old = qvtest::readBytes(loop->path(), 0, 512);
  {
    ScopedSupport disk(Disque::create((u8)n));
    ASSERT_TRUE(disk);
    ASSERT_TRUE(disk.open());
    ASSERT_TRUE(disk.get()->writeSectors(0, 1, mbr.data(), nullptr));
    EXPECT_TRUE(static_cast<Disque_Etendu*>(disk.get())->wasWritten());
  }  // the last release flushes, waits and asks the kernel to read the table again
  EXPECT_EQ(qvtest::readBytes(loop->path(), 0, 512), mbr);
  // The kernel rebuilt its partitions from the disk: with an MBR parser it shows partition
  // 3; a kernel without one drops the partitions that partx had added.
  auto exists = [](const std::string& path) { return qvtest::run("test -b " + qvtest::quote(path)).status == 0; };
  // Either outcome proves the table was read again: partition 3 has appeared, or partition 1 has
  // gone. If the kernel had done nothing, 1 would still exist without 3.
  EXPECT_TRUE(exists(partitionPath(3)) || !exists(partitionPath(1))) << "the kernel read the table again";
  // Put the old table back the same way.
  {
    // The new disk object writes the old sector back, and its release at the end of the block
    // makes the kernel read the table once more.
    ScopedSupport disk(Disque::create((u8)n));
    ASSERT_TRUE(disk);
    ASSERT_TRUE(disk.open());
    ASSERT_TRUE(disk.get()->writeSectors(0, 1, old.data(), nullptr));
  }
  EXPECT_FALSE(exists(partitionPath(3)));
  // The partitions again as the other tests expect them.
  qvtest::run("partx -a " + qvtest::quote(loop->path()) + " 2>/dev/null; for i in 1 2 3 4 5 6 7 8 9 10; do "
              "[ -b " + qvtest::quote(partitionPath(2)) + " ] && break; sleep 0.2; done");
  ASSERT_TRUE(exists(partitionPath(2)));
}

TEST_F(LinuxDisks, DevicesKnowTheirPlaceOnTheDisk) {
  std::string p2 = partitionPath(2);
  {
    ScopedSupport device(Peripherique_Dos::create(p2.c_str()));
    ASSERT_TRUE(device);
    Support_Bloc* d = device.get();
    EXPECT_EQ(d->getKind(), (u32)SUPPORT_KIND_DEVICE);
    // The start and size are those given to sfdisk for the second partition.
    EXPECT_EQ(d->getFirstSector(), 43008u);
    EXPECT_EQ(d->getSectorCount(), 8192u);
    EXPECT_EQ(d->getMediaDescriptor(), 0xF8);
    EXPECT_EQ(d->getBiosDriveNumber(), 0x80);
    // Listed, it holds nothing: the system may still mount the partition.
    int fd = ::open(p2.c_str(), O_RDONLY | O_EXCL);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    // Held exclusively from open to close: nobody else opens it so.
    ASSERT_EQ(d->openOnce(), nullptr);
    fd = ::open(p2.c_str(), O_RDONLY | O_EXCL);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EBUSY);
    if (fd >= 0) ::close(fd);
    std::vector<u8> got(512);
    ASSERT_TRUE(d->readSectors(7, 1, got.data(), nullptr));
    // Sector 7 of the device is byte 7 * 512 = 3584 of the partition, not of the disk.
    EXPECT_EQ(got, qvtest::readBytes(p2, 7 * 512, 512));
    char* name = d->getText(0);
    EXPECT_EQ(std::string(name), "Device " + p2.substr(5));
    free(name);
    d->release(SUPPORT_ACCESS_READ);
    // The object still exists here, so this shows that the claim ends with the access and not with
    // the object.
    fd = ::open(p2.c_str(), O_RDONLY | O_EXCL);
    EXPECT_GE(fd, 0) << "the lock outlived the close";
    if (fd >= 0) ::close(fd);
  }
  // A whole device without partitions is taken as one large floppy.
  ScopedSupport whole(Peripherique_Dos::create(wide->path.c_str()));
  ASSERT_TRUE(whole);
  // Starting at sector 0, it gets media descriptor 0xF0 and drive number 0, where the partition
  // above got 0xF8 and 0x80.
  EXPECT_EQ(whole.get()->getFirstSector(), 0u);
  EXPECT_EQ(whole.get()->getSectorSize(), 4096);
  EXPECT_EQ(whole.get()->getMediaDescriptor(), 0xF0);
  EXPECT_EQ(whole.get()->getBiosDriveNumber(), 0);
  EXPECT_EQ(Peripherique_Dos::create(dir->file("disk.img").c_str()), nullptr) << "not a block device";
}

typedef std::pair<u64, u64> Range;
std::vector<std::pair<const Support_Bloc*, Range>> heard;
// Stands in for the sectorsWritten hook. A single write can be reported for more than one support,
// so the reports are collected in a list with the support each belongs to.
void recordWrite(const Support_Bloc* support, u64 sector, u64 count) { heard.push_back({support, {sector, count}}); }

// A partition device lies on its disk: a write through either is told to the other in its
// own sectors.
TEST_F(LinuxDisks, WritesThroughTheDiskReachItsPartitionDevices) {
  int n = diskNumber(loop->path());
  ASSERT_GE(n, 0);
  // The device is created before the disk, so the link between them has to be found later, when
  // the disk object appears, and not just at creation.
  ScopedSupport device(Peripherique_Dos::create(partitionPath(2).c_str()));
  ASSERT_TRUE(device);
  EXPECT_EQ(device.get()->lowerSupport(), nullptr) << "no disk object yet";
  ScopedSupport disk(Disque::create((u8)n));
  ASSERT_TRUE(disk);
  ASSERT_EQ(device.get()->lowerSupport(), disk.get());
  ASSERT_TRUE(disk.open());
  ASSERT_EQ(device.get()->openOnce(), nullptr);
  // The hook table is global. The copy is put back at the end so that later tests do not report
  // into this list.
  T_SupportHooks saved = supportHooks;
  supportHooks.sectorsWritten = recordWrite;
  std::vector<u8> sectors(4 * 512);
  // The sectors are read first and written back unchanged, so the test exercises the write path
  // without altering the shared disk.
  ASSERT_TRUE(disk.get()->readSectors(43008 - 2, 4, sectors.data(), nullptr));
  heard.clear();
  // The write covers disk sectors 43006 to 43009 and crosses the partition's start at 43008. The
  // disk hears all four; the device hears the two that fall inside it, as its sectors 0 and 1.
  EXPECT_TRUE(disk.get()->writeSectors(43008 - 2, 4, sectors.data(), nullptr));
  // Returns the first report for a support, or a range of all ones when there was none, which
  // cannot equal an expected range.
  auto said = [](const Support_Bloc* s) {
    for (auto& h : heard) if (h.first == s) return h.second;
    return Range(~(u64)0, ~(u64)0);
  };
  EXPECT_EQ(said(disk.get()), Range(43006, 4));
  EXPECT_EQ(said(device.get()), Range(0, 2));
  heard.clear();
  // The offset of 1024 bytes skips the two sectors that lie before the partition, so its first two
  // sectors get their own contents back. Device sector 0 is then reported to the disk as 0 +
  // 43008.
  EXPECT_TRUE(device.get()->writeSectors(0, 2, sectors.data() + 1024, nullptr));
  EXPECT_EQ(said(disk.get()), Range(43008, 2));
  EXPECT_EQ(said(device.get()), Range(0, 2));
  supportHooks = saved;
  device.get()->release(SUPPORT_ACCESS_READ);
}

// The kernel gives a partition's start in 512-byte units; the device counts in its own.
TEST_F(LinuxDisks, LargeSectorPartitionsStartInTheirOwnSectors) {
  // SetUp does not check this device, so a loop device that could not be made is caught here.
  ASSERT_FALSE(wideTable->path.empty());
  std::string p1 = wideTable->path + "p1";
  ASSERT_EQ(qvtest::run("test -b " + qvtest::quote(p1)).status, 0) << "partx did not add the partition";
  {
    ScopedSupport device(Peripherique_Dos::create(p1.c_str()));
    ASSERT_TRUE(device);
    EXPECT_EQ(device.get()->getSectorSize(), 4096);
    // The partition starts at 1 MiB, which is 2048 units of 512 bytes; divided by 8 that is sector
    // 256 of 4096 bytes. An unconverted start would show 2048.
    EXPECT_EQ(device.get()->getFirstSector(), 256u);
    EXPECT_EQ(device.get()->getSectorCount(), 2048u);
  }
  qvtest::TestOptions options;
  int n = diskNumber(wideTable->path);
  ASSERT_GE(n, 0);
  ScopedSupport disk(Disque::create((u8)n));
  ASSERT_TRUE(disk);
  qvtest::TableRead t = qvtest::readTable(static_cast<Disque*>(disk.get()), false, true);
  ASSERT_EQ(t.objects.size(), 1u);
  // The table's own entry already counts in 4096-byte sectors, so it gives 256 without conversion
  // and must agree with the device.
  EXPECT_EQ(t.parts[0].start, 256u);
  EXPECT_STREQ(deviceBaseName(t.objects[0]), p1.substr(5).c_str());
  std::vector<u8> got(4096);
  // With bs=4096, seek=3 lands at byte 12288, the sector read back below through the disk.
  qvtest::run("dd if=/dev/urandom of=" + qvtest::quote(p1) + " bs=4096 seek=3 count=1 status=none conv=fsync");
  qvtest::run("blockdev --flushbufs " + qvtest::quote(wideTable->path));
  ASSERT_TRUE(t.objects[0]->readSectors(3, 1, got.data(), nullptr));
  EXPECT_EQ(got, qvtest::readBytes(p1, 3 * 4096, 4096));
  qvtest::releaseAll(t);
}

TEST_F(LinuxDisks, DeviceListOffersTheOptionsDevice) {
  qvtest::TestOptions options;
  options.device = partitionPath(2);
  // A write through the disk makes the kernel read its table again when it closes.
  qvtest::waitForPartitions(loop->path(), 2);
  Liste_Peripherique_Dos* list = Liste_Peripherique_Dos::instance();
  u8 selected = 0;
  BasicArray<Support_Bloc*> children = list->getChildren(&selected);
  // The index itself is not checked, only that it is nonzero after the call.
  EXPECT_TRUE(selected);
  // One child although the machine has several loop devices and partitions: the list holds just
  // the device named in the options.
  ASSERT_EQ(children.getCount(), 1u);
  EXPECT_STREQ(static_cast<Peripherique_Dos*>(children[0])->getDevicePath(), options.device.c_str());
  // getChildren() hands its caller a reference to the child, which has to be released apart from
  // the list.
  children[0]->release(SUPPORT_ACCESS_NONE);
  char* title = list->getText(1);
  EXPECT_STREQ(title, "Linux devices");
  free(title);
  list->release(SUPPORT_ACCESS_NONE);
}

}  // namespace
