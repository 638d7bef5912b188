// The lock layer on canned volumes: counted locks, the read-only fallback, the retry of a
// volume locked before, and the rule that only a release after writing dismounts.
#include <gtest/gtest.h>

#include "canned_volumes.h"
#include "platform/win32/os_services.h"
#include "platform/win32/volume_locks.h"

using namespace win32;

namespace {

class VolumeLocks : public ::testing::Test {
 protected:
  CannedWin32 canned;
  void SetUp() override {
    resetVersionCaches();
    CannedVersion::install(2, 6, 1);
    CannedVolumes::install();
    resetLocks();
    CannedVolumes::table()['C'].lockable = false;  // the system volume: busy
    CannedVolumes::table()['D'];
    CannedVolumes::table()['E'].writable = false;  // a CD-ROM
    CannedVolumes::table()['E'].driveType = 5;
  }
  void TearDown() override {
    resetLocks();
    resetVersionCaches();
  }
  static std::vector<std::string> calls() { return CannedVolumes::calls(); }
};

TEST_F(VolumeLocks, ALockIsCountedAndOnlyAWriteMakesTheLastReleaseDismount) {
  DriveAccess a, b;
  u8 fat32 = 9, readOnly = 9;
  ASSERT_EQ(lockLogical('D', &a, &fat32, &readOnly), nullptr);
  EXPECT_EQ(readOnly, 0);
  EXPECT_EQ(fat32, 0);
  ASSERT_EQ(lockLogical('D', &b, &fat32, &readOnly), nullptr);
  EXPECT_EQ(a.handle, b.handle) << "the same volume is locked once";
  EXPECT_EQ(CannedVolumes::count("lock D:"), 1);
  releaseLogicalLock(&a, false);
  EXPECT_EQ(CannedVolumes::count("unlock D:"), 0) << "a holder remains";
  releaseLogicalLock(&b, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"open D: rw", "lock D:", "unlock D:", "close D:"}))
      << "read-only use unlocks without a dismount";
  EXPECT_EQ(logicalLockCount(), 0u);

  CannedVolumes::calls().clear();
  ASSERT_EQ(lockLogical('D', &a, &fat32, &readOnly), nullptr);
  ASSERT_EQ(lockLogical('D', &b, &fat32, &readOnly), nullptr);
  releaseLogicalLock(&a, true);  // the first holder wrote
  releaseLogicalLock(&b, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"open D: rw", "lock D:", "dismount D:", "unlock D:", "close D:"}));
  EXPECT_EQ(CannedVolumes::openCount(), 0u);
}

TEST_F(VolumeLocks, ABusyVolumeFailsAndIsRetriedOnlyAfterASuccessfulLock) {
  DriveAccess a;
  u8 fat32, readOnly;
  CannedWin32::lastError() = 0;
  EXPECT_EQ(lockLogical('C', &a, &fat32, &readOnly), lockFailureText);
  EXPECT_EQ(CannedWin32::lastError(), 5u) << "the system's error is kept";
  EXPECT_EQ(CannedVolumes::sleeps(), 0u) << "never locked in this run: no retry";
  EXPECT_EQ(CannedVolumes::openCount(), 0u) << "no handle left open";
  EXPECT_EQ(logicalLockCount(), 0u);
  // Once locked and released, a later failure waits 3 s and tries once more.
  CannedVolumes::table()['C'].lockable = true;
  ASSERT_EQ(lockLogical('C', &a, &fat32, &readOnly), nullptr);
  releaseLogicalLock(&a, false);
  CannedVolumes::table()['C'].lockable = false;
  CannedVolumes::calls().clear();
  EXPECT_EQ(lockLogical('C', &a, &fat32, &readOnly), lockFailureText);
  EXPECT_EQ(CannedVolumes::sleeps(), 3000u);
  EXPECT_EQ(CannedVolumes::count("lock C:"), 2);
}

TEST_F(VolumeLocks, AReadOnlyVolumeIsLockedReadOnly) {
  DriveAccess a;
  u8 fat32, readOnly = 0;
  ASSERT_EQ(lockLogical('E', &a, &fat32, &readOnly), nullptr);
  EXPECT_EQ(readOnly, 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"open E: ro", "lock E:"}));
  releaseLogicalLock(&a, false);
  // No volume at all; a character outside the 32 letters locks nothing and succeeds.
  EXPECT_EQ(lockLogical('Q', &a, &fat32, &readOnly), cannotReadDeviceText);
  EXPECT_EQ(lockLogical('{', &a, &fat32, &readOnly), nullptr);
  EXPECT_EQ(a.handle, W32_INVALID_HANDLE);
  EXPECT_EQ(logicalLockCount(), 0u);
  // Releasing what is not locked does nothing.
  releaseLogicalLockAt(5, true);
  releaseVolumeLock("\\\\?\\Volume{none}", true);
  EXPECT_EQ(CannedVolumes::count("dismount E:"), 0);
}

TEST_F(VolumeLocks, VolumePathsAreLockedByTheirExactName) {
  // Volume paths reach the same canned device table through their letter form here.
  W32Handle h1, h2;
  u8 readOnly;
  ASSERT_EQ(lockVolume("\\\\.\\D:", &h1, &readOnly), nullptr);
  ASSERT_EQ(lockVolume("\\\\.\\D:", &h2, &readOnly), nullptr);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(getVolumeLockHandle("\\\\.\\D:"), h1);
  EXPECT_EQ(findVolumeLock(""), volumeLockCount());
  EXPECT_EQ(findVolumeLock(nullptr), volumeLockCount());
  releaseVolumeLock("\\\\.\\D:", false);
  releaseVolumeLock("\\\\.\\D:", true);
  EXPECT_EQ(CannedVolumes::count("dismount D:"), 1);
  EXPECT_EQ(volumeLockCount(), 0u);
  EXPECT_EQ(lockedVolumeNames().find("\\\\.\\D:"), 0u) << "remembered for the retry";
  EXPECT_EQ(lockVolume("\\\\.\\C:", &h1, &readOnly), lockFailureText);
  EXPECT_EQ(h1, W32_INVALID_HANDLE);
}

}  // namespace
