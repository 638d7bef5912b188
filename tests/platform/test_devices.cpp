// Block-device discovery: the classification table, partition naming, scans of device
// trees made with mknod, and the live scan of a loop device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/tools.h"
#include "foundation/stringarray.h"
#include "loop_device.h"
#include "platform/devices.h"

using qvtest::run;
using qvtest::toVector;

namespace {

// One row of the table: the four inputs of classifyBlockDevice and the answer wanted. The rows
// show how directory is numbered: 0 is /dev itself, 1 rd, 2 cciss, 3 ataraid, 4 iseries, 5 sx8, 6
// mapper, 7 md. slot is compared when expected is DEVICE_AT_SLOT; in the other rows its 0 is a
// filler.
struct ClassCase {
  u32 mode;
  u32 directory;
  const char* path;
  u32 major;
  u32 minor;
  T_BlockDeviceClass expected;
  u32 slot;
};

// The slots follow from the device number, not from the name. An sd major holds 16 disks of 16
// minors, starting at slot 20: sdp is 8:240, so 20 + 240/16 = 35, and sdq on the next major gets
// 36. The rd family starts at 278 and moves 8 slots per major and one per 8 minors, so 48:64 gives
// 278 + 8 and 49:0 gives 278 + 8 as well: both land on 286. A change to a family's size shifts the
// slots of the families after it.
TEST(BlockDeviceClassification, FamiliesSlotsAndPartitionRules) {
  const u32 F = SCAN_FLOPPIES, D = SCAN_DISKS, P = SCAN_PARTITIONS;
  const ClassCase cases[] = {
      // floppies: bits 0, 1 and 7 only
      {F, 0, "/dev/fd0", 2, 0, DEVICE_AT_SLOT, 0},
      {F, 0, "/dev/fd1", 2, 1, DEVICE_AT_SLOT, 1},
      {F, 0, "/dev/fd4", 2, 128, DEVICE_AT_SLOT, 4},
      {F, 0, "/dev/fd0u1440", 2, 4, DEVICE_IGNORED, 0},
      {F, 1, "/dev/rd/fd0", 2, 0, DEVICE_IGNORED, 0},
      {D, 0, "/dev/fd0", 2, 0, DEVICE_IGNORED, 0},
      // IDE before SCSI whatever the directory order
      {D, 0, "/dev/hda", 3, 0, DEVICE_AT_SLOT, 0},
      {D, 0, "/dev/hdb", 3, 64, DEVICE_AT_SLOT, 1},
      {D, 0, "/dev/hdt", 91, 64, DEVICE_AT_SLOT, 19},
      {D, 0, "/dev/hda1", 3, 1, DEVICE_IGNORED, 0},
      {D, 0, "/dev/sda", 8, 0, DEVICE_AT_SLOT, 20},
      {D, 0, "/dev/sdp", 8, 240, DEVICE_AT_SLOT, 35},
      {D, 0, "/dev/sdq", 65, 0, DEVICE_AT_SLOT, 36},
      {D, 0, "/dev/sdx", 135, 240, DEVICE_AT_SLOT, 275},
      {D, 0, "/dev/sda1", 8, 1, DEVICE_IGNORED, 0},
      {D, 0, "/dev/xda", 13, 0, DEVICE_AT_SLOT, 276},
      {D, 0, "/dev/xdb", 13, 64, DEVICE_AT_SLOT, 277},
      // two rd nodes share slot 286
      {D, 1, "/dev/rd/c0d8", 48, 64, DEVICE_AT_SLOT, 286},
      {D, 1, "/dev/rd/c1d0", 49, 0, DEVICE_AT_SLOT, 286},
      {D, 1, "/dev/rd/c8d0", 136, 0, DEVICE_AT_SLOT, 342},
      {D, 0, "/dev/rd_like", 48, 0, DEVICE_IGNORED, 0},
      {D, 2, "/dev/cciss/c0d0", 104, 0, DEVICE_AT_SLOT, 790},
      {D, 3, "/dev/ataraid/d0", 114, 16, DEVICE_AT_SLOT, 919},
      {D, 4, "/dev/iseries/vda", 112, 8, DEVICE_AT_SLOT, 935},
      {D, 5, "/dev/sx8/0", 160, 0, DEVICE_AT_SLOT, 966},
      {D, 5, "/dev/sx8/8", 161, 32, DEVICE_AT_SLOT, 999},
      // md-style disks; plain md and mapper nodes are never disks
      {D, 7, "/dev/md/d0", 254, 64, DEVICE_AT_SLOT, 1031},
      {D, 0, "/dev/md_d0", 254, 0, DEVICE_AT_SLOT, 1030},
      {D, 0, "/dev/md0", 9, 0, DEVICE_IGNORED, 0},
      {D, 7, "/dev/md/0", 9, 0, DEVICE_IGNORED, 0},
      {D, 6, "/dev/mapper/vg-lv", 253, 0, DEVICE_IGNORED, 0},
      {D, 0, "/dev/nvme0n1", 259, 0, DEVICE_IGNORED, 0},
      // partition mode
      {P, 0, "/dev/hda", 3, 0, DEVICE_DISK_CANDIDATE, 0},
      {P, 0, "/dev/hdb", 3, 64, DEVICE_DISK_CANDIDATE, 0},
      {P, 0, "/dev/hda5", 3, 5, DEVICE_PARTITION, 0},
      {P, 0, "/dev/hda_odd", 3, 128, DEVICE_IGNORED, 0},
      {P, 0, "/dev/sdb", 8, 16, DEVICE_DISK_CANDIDATE, 0},
      {P, 0, "/dev/sdb1", 8, 17, DEVICE_PARTITION, 0},
      {P, 0, "/dev/xda1", 13, 1, DEVICE_PARTITION, 0},
      {P, 0, "/dev/xda", 13, 0, DEVICE_IGNORED, 0},
      {P, 0, "/dev/md0", 9, 0, DEVICE_PARTITION, 0},
      {P, 0, "/dev/md_d0p1", 254, 1, DEVICE_PARTITION, 0},
      {P, 0, "/dev/md_d0", 254, 0, DEVICE_IGNORED, 0},
      {P, 0, "/dev/loop0p1", 259, 0, DEVICE_PARTITION, 0},
      {P, 0, "/dev/loop0", 7, 0, DEVICE_IGNORED, 0},
      {P, 1, "/dev/rd/c0d0p1", 48, 1, DEVICE_PARTITION, 0},
      {P, 1, "/dev/rd/c0d0", 48, 0, DEVICE_IGNORED, 0},
      {P, 2, "/dev/cciss/c0d0p2", 104, 2, DEVICE_PARTITION, 0},
      {P, 3, "/dev/ataraid/d0p1", 114, 1, DEVICE_PARTITION, 0},
      {P, 4, "/dev/iseries/vda1", 112, 1, DEVICE_PARTITION, 0},
      {P, 5, "/dev/sx8/0p1", 160, 1, DEVICE_PARTITION, 0},
      {P, 6, "/dev/mapper/vg-lv1", 253, 3, DEVICE_PARTITION, 0},
      {P, 6, "/dev/mapper/control", 10, 236, DEVICE_PARTITION, 0},
      {P, 6, "/dev/mapper/loopish", 7, 0, DEVICE_IGNORED, 0},
      {P, 7, "/dev/md/0", 9, 0, DEVICE_PARTITION, 0},
      {P, 7, "/dev/md/d0p1", 254, 1, DEVICE_PARTITION, 0},
  };
  for (const ClassCase& c : cases) {
    // No row expects 12345, so a classification that answers DEVICE_AT_SLOT without writing the
    // slot fails below instead of passing on a leftover value.
    u32 slot = 12345;
    T_BlockDeviceClass got =
        classifyBlockDevice(c.mode, c.directory, c.path, makeDeviceNumber(c.major, c.minor), &slot);
    EXPECT_EQ(c.expected, got) << c.path << " mode " << c.mode;
    if (got == DEVICE_AT_SLOT) {
      EXPECT_EQ(c.slot, slot) << c.path;
    }
  }
}

TEST(BlockDeviceClassification, DeviceNumbersSplitLikeTheCLibrary) {
  // In turn: 8:1, 259:0 (a major too large for 8 bits), the highest major and minor that fit in 32
  // bits together (12 and 20 bits), and 65541:300, whose major needs the upper half of the 64-bit
  // number and whose minor is itself split in two fields. A split that handles just the low 32
  // bits fails on the last one.
  const u64 numbers[] = {0x801, 0x10300, makedev(4095, 1048575), makedev(65536 + 5, 300)};
  for (u64 n : numbers) {
    EXPECT_EQ(major(n), deviceMajor(n));
    EXPECT_EQ(minor(n), deviceMinor(n));
    EXPECT_EQ(n, makeDeviceNumber(deviceMajor(n), deviceMinor(n)));
  }
}

// A fixture /sys: the kernel says which names are whole disks and which are partitions.
struct SysfsFixture {
  qvtest::TempDir dir;
  // The root in place before the fixture, borrowed and not freed here; the destructor puts it back
  // so that later tests read the same /sys as before.
  const char* saved;
  // saved takes the old pointer in the initializer, before the body replaces it. The new root is a
  // strdup copy owned by the fixture, so sysfsRoot does not depend on the lifetime of the string
  // path() gives.
  SysfsFixture() : saved(sysfsRoot) { sysfsRoot = strdup(dir.path().c_str()); }
  ~SysfsFixture() {
    free((void*)sysfsRoot);
    sysfsRoot = saved;
  }
  void disk(const std::string& name) { run("mkdir -p " + dir.file("class/block/" + name)); }
  // A partition is an entry like a disk's plus a file named partition, empty here: its presence is
  // the mark. The directory has to be made first, or touch has nowhere to put the file.
  void partition(const std::string& name) {
    disk(name);
    run("touch " + dir.file("class/block/" + name + "/partition"));
  }
};

// Names alone do not settle these cases: mmcblk0 and sdp1 both end in a digit, yet the first is a
// whole disk and the second a partition. The fixture lists mmcblk0 without a partition mark, so it
// must come back uncut. Names the fixture does not hold, such as sdp1 or cciss/c0d0p1, must still
// be resolved.
TEST(PartitionNaming, PrefixAndDiskOfPartition) {
  SysfsFixture sys;
  sys.disk("nvme0n1");
  sys.disk("loop0");
  sys.disk("mmcblk0");
  sys.partition("sda12");
  struct {
    const char* disk;
    const char* prefix;
  } prefixes[] = {
      {"/dev/sda", "/dev/sda"},
      {"/dev/cciss/c0d0", "/dev/cciss/c0d0p"},
      {"/dev/md_d0", "/dev/md_d0p"},
      {"/dev/md/d0", "/dev/md/d0p"},
      {"/dev/mapper/vg-lv1", "/dev/mapper/vg-lv1"},
      {"/dev/iseries/vda", "/dev/iseries/vda"},
      {"/dev/nvme0n1", "/dev/nvme0n1p"},
      {"/dev/loop0", "/dev/loop0p"},
      {"relative/disk", "relative/disk"},
  };
  for (auto& c : prefixes) {
    char* prefix = partitionDevicePrefix(c.disk);
    ASSERT_NE(nullptr, prefix) << c.disk;
    EXPECT_STREQ(c.prefix, prefix) << c.disk;
    // The prefix is a heap string that belongs to the caller, also when it equals the disk's own
    // path.
    free(prefix);
  }
  EXPECT_EQ(nullptr, partitionDevicePrefix(nullptr));

  struct {
    const char* path;
    const char* disk;
    bool isPartition;
  } disks[] = {
      {"/dev/sda", "/dev/sda", false},
      {"/dev/sda12", "/dev/sda", true},
      {"/dev/md0", "/dev/md0", false},
      {"/dev/md0p1", "/dev/md0", true},
      {"/dev/md_d0p3", "/dev/md_d0", true},
      {"/dev/cciss/c0d0p1", "/dev/cciss/c0d0", true},
      {"/dev/cciss/c0d0", "/dev/cciss/c0d0", false},
      {"/dev/mapper/vg-lv1", "/dev/mapper/vg-lv", true},
      {"/dev/nvme0n1p1", "/dev/nvme0n1", true},
      {"/dev/nvme0n1", "/dev/nvme0n1", false},
      {"/dev/loop0p2", "/dev/loop0", true},
      {"/dev/loop0", "/dev/loop0", false},
      {"/dev/mmcblk0", "/dev/mmcblk0", false},
      {"/dev/sdp1", "/dev/sdp", true},
  };
  for (auto& c : disks) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails for whole disks and partitions alike.
    bool isPartition = !c.isPartition;
    char* disk = diskOfPartitionDevice(c.path, &isPartition);
    EXPECT_STREQ(c.disk, disk) << c.path;
    EXPECT_EQ(c.isPartition, isPartition) << c.path;
    free(disk);
  }
}

// Device nodes under a temporary root: the scan classifies them without opening them.
class DeviceTree : public ::testing::Test {
 protected:
  qvtest::TempDir root;
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    // mknod and the shell redirections do not create parent directories, so those the helpers
    // write into must exist before a test adds its first node.
    for (const char* d : {"dev/rd", "dev/mapper", "dev/md", "sys/block", "sys/dev/block"})
      ASSERT_EQ(0, run("mkdir -p " + root.file(d)).status);
  }
  void node(const std::string& name, u32 maj, u32 min) {
    // name is relative to dev/ and may carry a subdirectory made in SetUp, as in rd/c0d8. The
    // number can be that of hardware this machine lacks, since making a node does not require a
    // driver behind it.
    ASSERT_EQ(0, mknod(root.file("dev/" + name).c_str(), S_IFBLK | 0600, makedev(maj, min)))
        << "mknod not allowed here";
  }
  // A device the kernel lists under /sys/block (and, for a partition, under its disk).
  void sysDisk(const std::string& name, u32 maj, u32 min, bool loopBacked = false) {
    std::string dir = root.file("sys/block/" + name);
    run("mkdir -p " + qvtest::quote(dir));
    // The same major:minor text serves twice: as the content of the entry's dev file and as the
    // name of the link in sys/dev/block, which leads from a number to its entry.
    std::string number = std::to_string(maj) + ":" + std::to_string(min);
    run("echo " + number + " > " + qvtest::quote(dir + "/dev"));
    // The target is relative to the link's own directory: from sys/dev/block, ../../block/name
    // reaches sys/block/name inside the temporary root. An absolute /sys path would lead out to
    // the real machine.
    run("ln -s ../../block/" + name + " " + qvtest::quote(root.file("sys/dev/block/" + number)));
    // The backing_file entry is what marks a loop device as attached to an image. The disk test
    // relies on it: loop1 has one and is listed, loop0 has none and is left out.
    if (loopBacked) run("mkdir -p " + dir + "/loop && touch " + dir + "/loop/backing_file");
  }
  void sysPartition(const std::string& disk, const std::string& name, u32 maj, u32 min) {
    // The partition's directory lies inside its disk's directory, so the link made below leads to
    // the partition and, one level up, to the disk it belongs to.
    std::string dir = root.file("sys/block/" + disk + "/" + name);
    std::string number = std::to_string(maj) + ":" + std::to_string(min);
    run("mkdir -p " + qvtest::quote(dir) + " && touch " + qvtest::quote(dir + "/partition"));
    run("ln -s ../../block/" + disk + "/" + name + " " +
        qvtest::quote(root.file("sys/dev/block/" + number)));
  }
  std::vector<std::string> scan(u32 mode) {
    StringArray list;
    // The last argument turns probing off; with it on, these made-up nodes would be dropped, as
    // the probing test shows. The temporary root is then cut from the front of the results, so
    // tests compare plain /dev/... paths.
    scanBlockDevicesAt(mode, list, root.path().c_str(), false);
    std::vector<std::string> out;
    for (const std::string& s : toVector(list)) out.push_back(s.substr(root.path().size()));
    return out;
  }
};

// Five disks have slots: hda 0, hdb 1, sda 20, sdb 21 and one rd node at 286. Then loop1, nvme0n1
// and vdb follow by name from the kernel's list, which makes eight. Left out are the partition,
// md0, the mapper node, the floppy, the unattached loop0, zram0 and the symbolic link.
TEST_F(DeviceTree, DisksComeInSlotOrderThenTheKernelListInNameOrder) {
  node("sdb", 8, 16);
  node("sda", 8, 0);
  node("hdb", 3, 64);
  node("hda", 3, 0);
  node("sda1", 8, 1);
  node("rd/c0d8", 48, 64);
  node("rd/c1d0", 49, 0);
  node("md0", 9, 0);
  node("mapper/vg-lv", 253, 0);
  node("fd0", 2, 0);
  node("vdb", 252, 16);
  node("nvme0n1", 259, 0);
  node("loop0", 7, 0);
  node("loop1", 7, 1);
  node("zram0", 251, 0);
  ASSERT_EQ(0, symlink("sda", root.file("dev/disk-link").c_str()));
  sysDisk("vdb", 252, 16);
  sysDisk("nvme0n1", 259, 0);
  sysDisk("loop0", 7, 0);
  sysDisk("loop1", 7, 1, true);
  sysDisk("zram0", 251, 0);
  // sda has a slot and a kernel entry too; it must still appear once, at its slot, and not again
  // among the names added from the kernel's list.
  sysDisk("sda", 8, 0);
  std::vector<std::string> disks = scan(SCAN_DISKS);
  // Both rd nodes take slot 286: the one the directory gives last stays.
  ASSERT_EQ(8u, disks.size());
  EXPECT_TRUE(disks[4] == "/dev/rd/c1d0" || disks[4] == "/dev/rd/c0d8") << disks[4];
  // Which rd node survives depends on directory order, so a fixed word replaces it once checked,
  // and the whole list can then be compared in one go.
  disks[4] = "rd";
  std::vector<std::string> expected = {"/dev/hda", "/dev/hdb", "/dev/sda", "/dev/sdb",
                                       "rd", "/dev/loop1", "/dev/nvme0n1", "/dev/vdb"};
  EXPECT_EQ(expected, disks);
  EXPECT_EQ(std::vector<std::string>({"/dev/fd0"}), scan(SCAN_FLOPPIES));
}

// sda and nvme0n1 are absent because partitions of theirs are present: sda1 is known by its
// number, nvme0n1p1 by its sysfs entry. hdb, sdb, vda and loop3 have none and are offered whole,
// while md0 and the mapper node count as partitions themselves.
TEST_F(DeviceTree, PartitionModeOffersDisksWithoutPartitionsAfterThePartitions) {
  node("sda", 8, 0);
  node("sda1", 8, 1);
  node("sda2", 8, 2);
  node("sdb", 8, 16);
  node("hdb", 3, 64);
  node("md0", 9, 0);
  node("mapper/vg-lv", 253, 0);
  node("nvme0n1", 259, 0);
  node("nvme0n1p1", 259, 1);
  node("vda", 252, 0);
  node("loop3", 7, 3);
  sysDisk("nvme0n1", 259, 0);
  sysPartition("nvme0n1", "nvme0n1p1", 259, 1);
  sysDisk("vda", 252, 0);
  sysDisk("loop3", 7, 3, true);
  std::vector<std::string> found = scan(SCAN_PARTITIONS);
  // Sorted so that this check is about membership alone; the order is tested apart, on a fresh
  // scan.
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {"/dev/hdb",         "/dev/loop3", "/dev/mapper/vg-lv",
                                       "/dev/md0",         "/dev/nvme0n1p1", "/dev/sda1",
                                       "/dev/sda2",        "/dev/sdb",   "/dev/vda"};
  EXPECT_EQ(expected, found);
  // Disks without partitions come after every partition.
  std::vector<std::string> ordered = scan(SCAN_PARTITIONS);
  // Finds the highest index of a partition and the lowest of a whole disk. With five partitions
  // and four disks, a right order gives 4 and 5; a single disk placed among the partitions brings
  // firstDisk below lastPartition.
  size_t lastPartition = 0, firstDisk = ordered.size();
  for (size_t i = 0; i < ordered.size(); i++) {
    const std::string& s = ordered[i];
    bool disk = s == "/dev/sdb" || s == "/dev/hdb" || s == "/dev/vda" || s == "/dev/loop3";
    if (disk && i < firstDisk) firstDisk = i;
    if (!disk) lastPartition = i;
  }
  EXPECT_LT(lastPartition, firstDisk);
}

TEST_F(DeviceTree, ProbingDropsNodesWithoutADriverAndKeepsOtherEntries) {
  node("sda", 8, 0);  // nothing answers behind a made-up number in a test tree
  StringArray list;
  // The node and number are ones that scan() lists as a disk with probing off, so the empty result
  // here comes from the probe.
  scanBlockDevicesAt(SCAN_DISKS, list, root.path().c_str(), true);
  EXPECT_EQ(0u, list.getCount());
}

// A real loop device with a partition table.
TEST(LiveBlockDevices, LoopDiskAndItsPartitionAreFound) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TempDir dir;
  std::string image = dir.file("disk.img");
  ASSERT_TRUE(qvtest::makeZeroFile(image, 8 << 20));
  ASSERT_EQ(0, run("printf 'start=2048, size=8192, type=83\\n' | sfdisk -q " +
                   qvtest::quote(image)).status);
  qvtest::LoopDevice loop(image, true);
  ASSERT_TRUE(loop.ok());
  std::string partition = loop.path() + "p1";

  StringArray disks;
  scanBlockDevices(SCAN_DISKS, disks);
  // find returns the count when the text is absent, so "less than the count" means listed and
  // "equal to the count" means not listed.
  EXPECT_LT(disks.find(loop.path().c_str()), disks.getCount()) << "loop disk not listed";
  EXPECT_EQ(disks.getCount(), disks.find(partition.c_str()));

  StringArray partitions;
  scanBlockDevices(SCAN_PARTITIONS, partitions);
  EXPECT_LT(partitions.find(partition.c_str()), partitions.getCount());
  EXPECT_EQ(partitions.getCount(), partitions.find(loop.path().c_str()))
      << "a disk with partitions is not offered as a partition device";

  // The kernel has no geometry request for loop devices: the start comes from its own
  // records, in 512-byte units.
  int fd = open(partition.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  T_DeviceGeometry geometry;
  ASSERT_TRUE(queryDeviceGeometry(fd, &geometry));
  EXPECT_EQ(2048u, geometry.start512);
  // The start is converted from 512-byte units to the sector size asked for: 2048 * 512 bytes is 1
  // MiB, which is 256 sectors of 4096.
  EXPECT_EQ(256u, geometryStartSector(geometry, 4096));
  close(fd);
  bool isPartition = false;
  char* disk = diskOfPartitionDevice(partition.c_str(), &isPartition);
  EXPECT_EQ(loop.path(), disk);
  EXPECT_TRUE(isPartition);
  free(disk);
}

TEST(LiveBlockDevices, DiskListIsScannedOnceAndBounded) {
  QV_SKIP_UNLESS_ROOT();
  qvtest::TempDir dir;
  ASSERT_TRUE(qvtest::makeZeroFile(dir.file("a.img"), 1 << 20));
  qvtest::LoopDevice loop(dir.file("a.img"));
  ASSERT_TRUE(loop.ok());
  // The loop device must be attached before this call, because the list made here is the one that
  // the count and the paths below are answered from.
  initDeviceLists();
  u8 count = physicalDiskCount();
  bool listed = false;
  for (u8 i = 0; i < count; i++) listed = listed || loop.path() == diskDevicePath(i);
  EXPECT_TRUE(listed);
  // Valid indexes run from 0 to count - 1; the first one past the end gives null rather than a
  // path.
  EXPECT_EQ(nullptr, diskDevicePath(count));
  // A device attached later is not seen: the list is kept for the run.
  ASSERT_TRUE(qvtest::makeZeroFile(dir.file("b.img"), 1 << 20));
  qvtest::LoopDevice later(dir.file("b.img"));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(count, physicalDiskCount());
  freeDeviceLists();
}

}  // namespace
