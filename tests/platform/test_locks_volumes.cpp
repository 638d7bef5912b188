// The host paths of a support: locking every device path among them (all or nothing),
// and the device name shown in support lists.
#include <gtest/gtest.h>

#include <string>

#include "common/tools.h"
#include "loop_device.h"
#include "platform/devices.h"
#include "platform/locks.h"
#include "platform/mounts.h"
#include "support/support_bloc.h"

namespace {

// A support that only carries recorded host paths.
class PathSupport : public Support_Bloc {
 public:
  void record(const char* path, bool own) { addPath(path, own); }
};

bool isLocked(const std::string& path) {
  return LockManager::findLogicalLock(path.c_str()) < LockManager::logicalLockCount();
}

TEST(SupportVolumes, AllOrNothingOverTheDrivePaths) {
  QV_SKIP_UNLESS_ROOT();
  qvtest::TempDir dir;
  qvtest::makeZeroFile(dir.file("a.img"), 1 << 20);
  qvtest::makeZeroFile(dir.file("b.img"), 1 << 20);
  qvtest::LoopDevice a(dir.file("a.img")), b(dir.file("b.img"));
  ASSERT_TRUE(a.ok() && b.ok());
  PathSupport support;
  support.record("/dev/qv-own-disk", true);  // index 0: skipped when locking from 1
  support.record(a.path().c_str(), false);
  support.record("C:", false);
  support.record("//3/mounted", false);
  support.record(b.path().c_str(), false);

  ASSERT_EQ(nullptr, support.lockVolumes(1));
  EXPECT_TRUE(isLocked(a.path()));
  EXPECT_TRUE(isLocked(b.path()));
  EXPECT_FALSE(isLocked("/dev/qv-own-disk"));
  support.unlockVolumes(1);
  EXPECT_FALSE(isLocked(a.path()));
  EXPECT_FALSE(isLocked(b.path()));

  // The last device is mounted: the first lock is given back and the failure told.
  std::string table = b.path() + " /mnt ext4 rw 0 0\n";
  qvtest::writeFile(dir.file("mtab"), table.data(), table.size());
  std::string name = dir.file("mtab");
  mountTableOverride = name.c_str();
  EXPECT_STREQ(inUseByLinuxText, support.lockVolumes(1));
  mountTableOverride = nullptr;
  EXPECT_FALSE(isLocked(a.path()));
  EXPECT_FALSE(isLocked(b.path()));
}

TEST(SupportVolumes, DeviceBaseNameOfTheOwnDevicePath) {
  PathSupport disk;
  disk.record("/dev/sda1", true);
  disk.record("/dev/sda2", false);
  EXPECT_STREQ("sda1", deviceBaseName(&disk));
  PathSupport foreign;
  foreign.record("/dev/sdb", false);
  EXPECT_EQ(nullptr, deviceBaseName(&foreign));
  PathSupport letter;
  letter.record("C:", true);
  EXPECT_EQ(nullptr, deviceBaseName(&letter));
  PathSupport none;
  EXPECT_EQ(nullptr, deviceBaseName(&none));
  EXPECT_EQ(nullptr, deviceBaseName(nullptr));
}

}  // namespace
