// Drive letters on canned answers: the letters present, their kinds, sizes with the older
// call as fallback, and labels.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "canned_win32.h"
#include "platform/win32/drive_letters.h"
#include "platform/win32/os_services.h"

using namespace win32;

namespace {

// Checks the drive-letter functions against canned answers chosen by the first character of the
// root path. A, C and D are present in the drive mask, N is known only by its type, and Q is
// unknown to every call and so plays the missing drive. The version caches are cleared before the
// canned version is installed and again afterwards, so that it does not leak into other tests.
class DriveLetters : public ::testing::Test {
 protected:
  CannedWin32 canned;
  void SetUp() override {
    resetVersionCaches();
    CannedVersion::install(2, 6, 1);
    // A: floppy, C: fixed, D: CD-ROM; 0x40000000 is the 31st character after A.
    win32Api.GetLogicalDrives = []() -> u32 { return 0x1 | 0x4 | 0x8 | 0x40000000; };
    win32Api.GetDriveTypeA = [](const char* root) -> u32 {
      // Only capitals match, so the lower-case cases below pass only if the program raises the
      // letter before it asks.
      switch (root[0]) {
        case 'A': return W32_DRIVE_REMOVABLE;
        case 'C': return W32_DRIVE_FIXED;
        case 'D': return W32_DRIVE_CDROM;
        case 'N': return W32_DRIVE_REMOTE;
        default: return W32_DRIVE_NO_ROOT_DIR;
      }
    };
    win32Api.GetDiskFreeSpaceA = [](const char* root, u32* spc, u32* bps, u32* freeC, u32* total) -> W32Bool {
      if (root[0] != 'C') return 0;
      *spc = 8, *bps = 512, *freeC = 1000, *total = 5000;
      return 1;
    };
    win32Api.GetVolumeInformationA = [](const char* root, char* name, u32, char* fs, u32 fsSize) -> W32Bool {
      if (root[0] != 'C' && root[0] != 'D') return 0;
      // D succeeds with an empty label while Q fails outright; the label test expects null for
      // both.
      strcpy(name, root[0] == 'C' ? "SYSTEM" : "");
      snprintf(fs, fsSize, "%s", root[0] == 'C' ? "NTFS" : "CDFS");
      return 1;
    };
  }
  void TearDown() override { resetVersionCaches(); }
};

TEST_F(DriveLetters, LettersAndKinds) {
  StringArray letters = listDriveLetters();
  std::string all;
  for (size_t i = 0; i < letters.getCount(); i++) all += std::string(letters[i]) + " ";
  // Bit 30 of the mask gives 65 + 30 = 95, the underscore. Position 31 is the last and gives 96,
  // or 0x60; position 32 gives 0.
  EXPECT_EQ(all, "A: C: D: _: ");
  EXPECT_EQ(driveLetterAt(0), 'A');
  EXPECT_EQ(driveLetterAt(31), 0x60);
  EXPECT_EQ(driveLetterAt(32), 0);
  EXPECT_EQ(driveLetterCount(), 32u);

  // A CD-ROM counts as removable and a network drive does not. '@' and '{' are the neighbours of
  // 'A' and 'z', just outside the letters.
  struct Case {
    char letter;
    bool exists;
    bool removable;
    int error;
  } cases[] = {{'a', true, true, 0},   {'C', true, false, 0}, {'c', true, false, 0}, {'D', true, true, 0},
               {'N', true, false, 0},  {'Q', false, false, ENOENT}, {'{', false, false, ENOENT},
               {'@', false, false, ENOENT}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, and errno as an unrelated 77, so a function
    // that sets neither fails the test.
    bool removable = !c.removable;
    errno = 77;
    EXPECT_EQ(getDriveKind(c.letter, &removable), c.exists) << c.letter;
    if (c.exists) {
      EXPECT_EQ(removable, c.removable) << c.letter;
    } else {
      EXPECT_EQ(errno, c.error) << c.letter;
    }
    EXPECT_EQ(driveExists(c.letter), c.exists) << c.letter;
  }
  EXPECT_TRUE(isCdromDrive('d'));
  EXPECT_FALSE(isCdromDrive('C'));
  EXPECT_FALSE(isCdromDrive('~'));
}

TEST_F(DriveLetters, SizesTakeTheNewerCallWhenThereIsOne) {
  u64 bytes = 0;
  // Without the newer call: clusters times sectors times bytes.
  ASSERT_TRUE(driveFreeSize('C', &bytes));
  EXPECT_EQ(bytes, 1000ull * 8 * 512);
  ASSERT_TRUE(driveTotalSize('C', &bytes));
  EXPECT_EQ(bytes, 5000ull * 8 * 512);
  EXPECT_FALSE(driveFreeSize('Q', &bytes));
  EXPECT_EQ(driveClusterCount('C'), 5000u);
  EXPECT_EQ(driveClusterSize('C'), 4096u);
  EXPECT_EQ(driveClusterSize('Q'), 0u);
  // With it: the bytes free to the caller (beyond 32-bit clusters).
  win32Api.GetDiskFreeSpaceExA = [](const char*, u64* caller, u64* total, u64* all) -> W32Bool {
    *caller = 0x123456789ull, *total = 0x999999999ull, *all = 0x200000000ull;
    return 1;
  };
  ASSERT_TRUE(driveFreeSize('C', &bytes));
  // The caller's share is taken, not the larger count of all free bytes, and it needs more than 32
  // bits.
  EXPECT_EQ(bytes, 0x123456789ull);
  ASSERT_TRUE(driveTotalSize('C', &bytes));
  EXPECT_EQ(bytes, 0x999999999ull);
}

TEST_F(DriveLetters, LabelsAndFilesystemNames) {
  char* label = driveVolumeLabel('C');
  EXPECT_STREQ(label, "SYSTEM");
  // The label belongs to the caller, who releases it with free().
  free(label);
  EXPECT_EQ(driveVolumeLabel('D'), nullptr) << "an empty label is none";
  EXPECT_EQ(driveVolumeLabel('Q'), nullptr);
  char fs[64];
  driveFilesystemName('D', fs, sizeof fs);
  EXPECT_STREQ(fs, "CDFS");
  // The buffer still holds "CDFS", so the empty string shows that a failed query overwrites it.
  driveFilesystemName('Q', fs, sizeof fs);
  EXPECT_STREQ(fs, "");
}

}  // namespace
