// Device locks on loop devices: counted logical and physical locks, the refusal of a
// device the kernel has mounted (a real ext4 mount and fixture mount tables), and what a
// second process sees.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/tools.h"
#include "loop_device.h"
#include "hosts/disk_supports.h"
#include "platform/locks.h"
#include "platform/mounts.h"

using qvtest::quote;
using qvtest::run;

namespace {

TEST(DrivePath, OnlyAbsoluteHostPathsAreLocked) {
  EXPECT_TRUE(isDrivePath("/dev/sda1"));
  EXPECT_TRUE(isDrivePath("/"));
  EXPECT_FALSE(isDrivePath("//3/a"));
  EXPECT_FALSE(isDrivePath("C:"));
  EXPECT_FALSE(isDrivePath("dev/sda"));
  EXPECT_FALSE(isDrivePath(""));
  EXPECT_FALSE(isDrivePath(nullptr));
}

// 0 when another process can take a record lock of this type on the device.
int otherProcessLocks(const std::string& device, short type) {
  pid_t child = fork();
  if (child == 0) {
    int fd = open(device.c_str(), O_RDWR);
    if (fd < 0) _exit(2);
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    _exit(fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// The errno another process gets when it opens the device exclusively (0: it could).
// The child does not go through the lock table: it holds a copy of ours.
int otherProcessOpenExclusive(const std::string& device) {
  pid_t child = fork();
  if (child == 0) {
    int fd = open(device.c_str(), O_RDWR | O_EXCL);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LoopLocks : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  void SetUp() override { QV_SKIP_UNLESS_ROOT(); }
  void TearDown() override { mountTableOverride = nullptr; }
  std::string image(const std::string& name, unsigned long long size = 4 << 20) {
    std::string path = dir.file(name);
    EXPECT_TRUE(qvtest::makeZeroFile(path, size));
    return path;
  }
};

TEST_F(LoopLocks, SamePathTwiceIsOneDescriptorReleasedTwice) {
  qvtest::LoopDevice loop(image("a.img"));
  ASSERT_TRUE(loop.ok());
  size_t before = LockManager::logicalLockCount();
  int fd1 = -1, fd2 = -1;
  bool second = true, readOnly = true;
  ASSERT_EQ(nullptr, LockManager::lockLogical(loop.path().c_str(), &fd1, &second, &readOnly));
  EXPECT_GE(fd1, 0);
  EXPECT_FALSE(second);
  EXPECT_FALSE(readOnly);
  ASSERT_EQ(nullptr, LockManager::lockLogical(loop.path().c_str(), &fd2, &second, &readOnly));
  EXPECT_EQ(fd1, fd2);
  EXPECT_EQ(before + 1, LockManager::logicalLockCount());
  EXPECT_EQ(2u, LockManager::logicalLockAt(LockManager::findLogicalLock(loop.path().c_str()))->count);

  LockManager::releaseLogicalLock(fd1);
  EXPECT_NE(-1, fcntl(fd1, F_GETFD)) << "closed after the first release";
  EXPECT_EQ(1, otherProcessLocks(loop.path(), F_RDLCK));
  LockManager::releaseLogicalLockOf(loop.path().c_str());
  EXPECT_EQ(before, LockManager::logicalLockCount());
  EXPECT_EQ(0, otherProcessLocks(loop.path(), F_WRLCK));
  // Releasing what is not locked changes nothing.
  LockManager::releaseLogicalLockOf(loop.path().c_str());
  LockManager::releaseLogicalLockAt(12345);
  EXPECT_EQ(before, LockManager::logicalLockCount());
}

TEST_F(LoopLocks, PathsThatAreNoDriveOrNoDeviceAreNotLocked) {
  int fd = 7;
  bool second, readOnly;
  EXPECT_EQ(nullptr, LockManager::lockLogical("//2/a", &fd, &second, &readOnly));
  EXPECT_EQ(-1, fd);
  EXPECT_STREQ(cannotReadDeviceText,
               LockManager::lockLogical(dir.file("none").c_str(), &fd, &second, &readOnly));
  EXPECT_EQ(-1, fd);
}

TEST_F(LoopLocks, MountedExt4IsRefusedUntilUnmounted) {
  QV_SKIP_UNLESS_TOOL("mkfs.ext4");
  std::string path = image("ext4.img", 8 << 20);
  ASSERT_EQ(0, run("mkfs.ext4 -q -F " + quote(path)).status);
  qvtest::LoopDevice loop(path);
  ASSERT_TRUE(loop.ok());
  size_t before = LockManager::logicalLockCount();
  int fd = 0;
  bool second, readOnly;
  {
    qvtest::KernelMount mount(loop.path(), dir.file("mnt"));
    ASSERT_TRUE(mount.ok());
    EXPECT_STREQ(inUseByLinuxText,
                 LockManager::lockLogical(loop.path().c_str(), &fd, &second, &readOnly));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(before, LockManager::logicalLockCount());
  }
  ASSERT_EQ(nullptr, LockManager::lockLogical(loop.path().c_str(), &fd, &second, &readOnly));
  ASSERT_GE(fd, 0);
  // Another descriptor of the same device opened and closed (as a geometry probe does)
  // leaves the lock in place.
  int probe = open(loop.path().c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  close(probe);
  EXPECT_EQ(EBUSY, otherProcessOpenExclusive(loop.path()));
  EXPECT_EQ(1, otherProcessLocks(loop.path(), F_RDLCK));
  // Nor can the system mount it while the program holds it.
  EXPECT_NE(0, run("mount " + quote(loop.path()) + " " + quote(dir.file("mnt")) + " 2>&1").status);
  LockManager::releaseLogicalLock(fd);
  EXPECT_EQ(0, otherProcessOpenExclusive(loop.path()));
  EXPECT_EQ(0, otherProcessLocks(loop.path(), F_WRLCK));
}

TEST_F(LoopLocks, DeviceHeldByAnotherProgramGivesTheLockFailureText) {
  qvtest::LoopDevice loop(image("held.img"));
  ASSERT_TRUE(loop.ok());
  int ready[2], done[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(done));
  pid_t child = fork();
  if (child == 0) {
    int fd = open(loop.path().c_str(), O_RDWR | O_EXCL);
    char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  int fd = 0;
  bool second, readOnly;
  EXPECT_STREQ(lockFailureText,
               LockManager::lockLogical(loop.path().c_str(), &fd, &second, &readOnly));
  EXPECT_EQ(-1, fd);
  EXPECT_EQ(LockManager::logicalLockCount(), LockManager::findLogicalLock(loop.path().c_str()));
  ASSERT_EQ(1, write(done[1], "x", 1));
  waitpid(child, nullptr, 0);
  for (int e : {ready[0], ready[1], done[0], done[1]}) close(e);
}

TEST_F(LoopLocks, MountTableRefusesDisksOfMountedPartitionsAndPartitionsOfMountedDisks) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  std::string disk = image("disk.img", 8 << 20);
  ASSERT_EQ(0, run("printf 'start=2048, size=4096\\nstart=6144, size=4096\\n' | sfdisk -q " +
                   quote(disk)).status);
  qvtest::LoopDevice loop(disk, true);
  qvtest::LoopDevice other(image("other.img"));
  ASSERT_TRUE(loop.ok() && other.ok());
  std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
  ASSERT_EQ(0, access(p1.c_str(), F_OK)) << "no partition nodes";
  ASSERT_EQ(0, symlink(p1.c_str(), dir.file("by-uuid").c_str()));

  struct {
    std::string mounted;  // the one line of the fixture table
    std::string locked;
    bool refused;
  } cases[] = {
      {p1, loop.path(), true},               // a partition of the disk is mounted
      {dir.file("by-uuid"), loop.path(), true},  // named through a link
      {loop.path(), p2, true},               // the whole disk is mounted
      {p1, p2, false},                       // a sibling partition is
      {p1, other.path(), false},
  };
  for (auto& c : cases) {
    std::string table = c.mounted + " /mnt ext4 rw 0 0\n";
    qvtest::writeFile(dir.file("mtab"), table.data(), table.size());
    std::string name = dir.file("mtab");
    mountTableOverride = name.c_str();
    int fd = 0;
    bool second, readOnly;
    const char* error = LockManager::lockLogical(c.locked.c_str(), &fd, &second, &readOnly);
    if (c.refused) {
      EXPECT_STREQ(inUseByLinuxText, error) << c.mounted << " / " << c.locked;
      EXPECT_EQ(-1, fd);
      EXPECT_EQ(LockManager::logicalLockCount(), LockManager::findLogicalLock(c.locked.c_str()));
    } else {
      EXPECT_EQ(nullptr, error) << c.mounted << " / " << c.locked;
      LockManager::releaseLogicalLock(fd);
    }
    mountTableOverride = nullptr;
  }
}

TEST_F(LoopLocks, PhysicalLocksCountSharedAndExclusiveHolders) {
  qvtest::LoopDevice loop(image("p.img"));
  ASSERT_TRUE(loop.ok());
  int fd = open(loop.path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  size_t before = LockManager::physicalLockCount();
  ASSERT_EQ(nullptr, LockManager::lockPhysical(fd, true));
  ASSERT_EQ(nullptr, LockManager::lockPhysical(fd, true));
  EXPECT_EQ(before + 1, LockManager::physicalLockCount());
  EXPECT_EQ(0, otherProcessLocks(loop.path(), F_RDLCK));
  EXPECT_EQ(1, otherProcessLocks(loop.path(), F_WRLCK));
  // Raising to exclusive adds a second entry for the same descriptor.
  ASSERT_EQ(nullptr, LockManager::lockPhysical(fd, false));
  EXPECT_EQ(before + 2, LockManager::physicalLockCount());
  EXPECT_EQ(1, otherProcessLocks(loop.path(), F_RDLCK));
  int probe = open(loop.path().c_str(), O_RDONLY);
  close(probe);
  EXPECT_EQ(1, otherProcessLocks(loop.path(), F_RDLCK)) << "closing a probe dropped the lock";

  LockManager::releasePhysicalLock(fd);
  LockManager::releasePhysicalLock(fd);
  // The shared holders are gone; the exclusive one still holds the device.
  EXPECT_EQ(before + 1, LockManager::physicalLockCount());
  EXPECT_EQ(1, otherProcessLocks(loop.path(), F_RDLCK));
  LockManager::releasePhysicalLock(fd);
  EXPECT_EQ(before, LockManager::physicalLockCount());
  EXPECT_EQ(0, otherProcessLocks(loop.path(), F_WRLCK));
  EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "the disk's descriptor is not the lock layer's to close";
  close(fd);
  EXPECT_EQ(nullptr, LockManager::lockPhysical(-1, false));
  EXPECT_EQ(before, LockManager::physicalLockCount());
}

}  // namespace

namespace {

// Sectors written to a disk reach the device when the disk closes, even while another
// descriptor of the device stays open (the kernel writes a device's cache back on its last
// close only): a program that reads the medium next sees them.
TEST_F(LoopLocks, WrittenSectorsReachTheDeviceWhenTheDiskCloses) {
  std::string path = image("w.img");
  qvtest::LoopDevice loop(path);
  ASSERT_TRUE(loop.ok());
  int holder = open(loop.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  int fd = open(loop.path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  T_DiskGeometry g = {254, 1023, 63, (4u << 20) / 512, 512, 0};
  // Number 255 is never one of the machine's disks, however many it holds.
  Disque_Etendu* disk = new Disque_Etendu(255, 0, fd, g);
  // Test trees running side by side list and open loop disks of their own: a moment's
  // hold by one of them is waited out; the text says what refused the open otherwise.
  const char* refused = disk->open();
  for (int i = 0; refused && i < 50; i++) {
    usleep(100000);
    refused = disk->open();
  }
  ASSERT_EQ(nullptr, refused) << refused;
  u8 sector[512];
  memset(sector, 0x5A, sizeof sector);
  ASSERT_TRUE(disk->writeRawSectors(7, 1, sector, nullptr));
  disk->close();
  u8 back[512] = {0};
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(512, pread(file, back, sizeof back, 7 * 512));
  EXPECT_EQ(0, memcmp(sector, back, sizeof back));
  close(file);
  disk->release(SUPPORT_ACCESS_NONE);
  close(holder);
}

// A disk listed over a read-only descriptor is opened for writing only from its open to
// its close (and while a partition on it is open), under the same descriptor number.
TEST_F(LoopLocks, DiskIsOpenForWritingOnlyWhileOpen) {
  std::string path = image("rw.img");
  qvtest::LoopDevice loop(path);
  ASSERT_TRUE(loop.ok());
  int fd = open(loop.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  T_DiskGeometry g = {254, 1023, 63, (4u << 20) / 512, 512, 0};
  Disque_Etendu* disk = new Disque_Etendu(255, 0, fd, g);
  auto mode = [fd]() { return fcntl(fd, F_GETFL) & O_ACCMODE; };
  EXPECT_EQ(O_RDONLY, mode());
  const char* refused = disk->open();
  for (int i = 0; refused && i < 50; i++) {
    usleep(100000);
    refused = disk->open();
  }
  ASSERT_EQ(nullptr, refused) << refused;
  EXPECT_EQ(O_RDWR, mode());
  EXPECT_EQ(fd, disk->getDevice());
  // A second use for writing (a partition) keeps it open for writing past the disk's close.
  ASSERT_EQ(nullptr, disk->takeWriteAccess());
  disk->close();
  EXPECT_EQ(O_RDWR, mode());
  u8 sector[512];
  memset(sector, 0x3C, sizeof sector);
  EXPECT_TRUE(disk->writeRawSectors(9, 1, sector, nullptr));
  disk->giveWriteAccess();
  EXPECT_EQ(O_RDONLY, mode());
  EXPECT_FALSE(disk->writeRawSectors(9, 1, sector, nullptr));
  u8 back[512] = {0};
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(512, pread(file, back, sizeof back, 9 * 512));
  EXPECT_EQ(0, memcmp(sector, back, sizeof back));
  close(file);
  disk->release(SUPPORT_ACCESS_NONE);
}

}  // namespace
