// The Windows 9x road on canned VWIN32 answers: the interrupt gateway, the three transfer
// forms of drive-letter volumes, the BIOS CHS transfers with their resets, the drive-letter
// map, and the NT road of the same functions through handles.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "canned_win32.h"
#include "platform/win32/dos_services.h"
#include "platform/win32/os_services.h"

using namespace win32;

namespace {

struct Call {
  u32 code;
  DIOC_REGISTERS in;
};

std::vector<Call>& interrupts() {
  static std::vector<Call> c;
  return c;
}
// Decides the answer to each call: sets carry and registers.
std::function<void(u32 code, DIOC_REGISTERS& r)>& answer() {
  static std::function<void(u32, DIOC_REGISTERS&)> f;
  return f;
}

class DosServices : public ::testing::Test {
 protected:
  CannedWin32 canned;
  void SetUp() override {
    resetVersionCaches();
    CannedVersion::install(1, 4, 10);  // Windows 98
    interrupts().clear();
    answer() = [](u32, DIOC_REGISTERS&) {};
    vwin32Handle = (W32Handle)(intptr_t)0x99;
    win32Api.Sleep = [](u32 ms) { slept() += ms; };
    slept() = 0;
    win32Api.DeviceIoControl = [](W32Handle h, u32 code, void* in, u32 inSize, void* out, u32 outSize,
                                  u32* returned) -> W32Bool {
      if (h != vwin32Handle || in != out || inSize != 28 || outSize != 28) return 0;
      DIOC_REGISTERS* r = (DIOC_REGISTERS*)in;
      interrupts().push_back({code, *r});
      answer()(code, *r);
      *returned = 28;
      return 1;
    };
    freeTransferBuffer();
    initTransferLimits();
  }
  void TearDown() override {
    freeTransferBuffer();
    vwin32Handle = W32_INVALID_HANDLE;
    resetVersionCaches();
  }
  static u32& slept() {
    static u32 s = 0;
    return s;
  }
};

// The 64-bit Windows program has no 9x road (its gateway is fatal there).
#ifdef _WIN64
#define SKIP_WITHOUT_9X_ROAD() GTEST_SKIP() << "no Windows 9x road in the 64-bit program"
#else
#define SKIP_WITHOUT_9X_ROAD() (void)0
#endif

void fail(DIOC_REGISTERS& r, u16 ax) {
  r.reg_Flags |= 1;
  r.reg_EAX = ax;
}

TEST_F(DosServices, ControlCodesByInterrupt) {
  struct Case {
    u32 interrupt, eax, code;
  } cases[] = {{0x13, 0x0200, 4}, {0x21, 0x4400, 1}, {0x21, 0x4411, 1}, {0x21, 0x4412, 0}, {0x21, 0x7305, 6},
               {0x21, 0x730F, 6}, {0x21, 0x7310, 0}, {0x21, 0x4500, 0}, {0x25, 0, 2},       {0x26, 0, 3},
               {0x10, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(interruptControlCode(c.interrupt, c.eax), c.code) << c.interrupt << " " << c.eax;
  DIOC_REGISTERS r = {};
  r.reg_EAX = 0x4500;
  EXPECT_EXIT(callInterrupt(0x21, &r), ::testing::ExitedWithCode(1), "");
}

TEST_F(DosServices, TheTransferFormStartsWhereTheSectorsNeedItAndClimbsOnError0207) {
  SKIP_WITHOUT_9X_ROAD();
  DriveAccess d = {'D', W32_INVALID_HANDLE};
  u8 buffer[6 * 512];
  u32 mode = 0;
  // Sectors 65530 to 65535: the first form cannot carry them.
  ASSERT_TRUE(readDriveSectors(&d, 65530, 6, 512, buffer, &mode));
  EXPECT_EQ(mode, 1u);
  ASSERT_EQ(interrupts().size(), 1u);
  EXPECT_EQ(interrupts()[0].code, 2u);
  EXPECT_EQ(interrupts()[0].in.reg_ECX, 0xFFFFu);
  EXPECT_EQ(interrupts()[0].in.reg_EAX, 3u) << "AL is the 0-based drive";

  // A FAT32 volume refuses both int 25h forms with 0207h: function 7305h, for good.
  interrupts().clear();
  mode = 0;
  answer() = [](u32 code, DIOC_REGISTERS& r) {
    if (code == 2) fail(r, 0x0207);
  };
  ASSERT_TRUE(readDriveSectors(&d, 100, 2, 512, buffer, &mode));
  EXPECT_EQ(mode, 2u);
  ASSERT_EQ(interrupts().size(), 3u);
  EXPECT_EQ(interrupts()[0].in.reg_ECX, 2u);
  EXPECT_EQ(interrupts()[0].in.reg_EDX, 100u);
  EXPECT_EQ(interrupts()[1].in.reg_ECX, 0xFFFFu);
  EXPECT_EQ(interrupts()[2].code, 6u);
  EXPECT_EQ(interrupts()[2].in.reg_EAX, 0x7305u);
  EXPECT_EQ(interrupts()[2].in.reg_EDX, 4u) << "DL is the 1-based drive";
  EXPECT_EQ(interrupts()[2].in.reg_ESI, 0u);
  interrupts().clear();
  ASSERT_TRUE(writeDriveSectors(&d, 100, 1, 512, buffer, &mode));
  ASSERT_EQ(interrupts().size(), 1u) << "later transfers start with the form found";
  EXPECT_EQ(interrupts()[0].in.reg_ESI, 1u);

  // Any other error fails at once, and a failed one-sector read leaves zeros.
  interrupts().clear();
  mode = 0;
  answer() = [](u32, DIOC_REGISTERS& r) { fail(r, 0x0002); };
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_FALSE(readDriveSectors(&d, 5, 1, 2048, buffer, &mode));
  EXPECT_EQ(interrupts().size(), 1u);
  EXPECT_EQ(mode, 0u);
  for (int i = 0; i < 2048; i++) ASSERT_EQ(buffer[i], 0) << i;
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_FALSE(readDriveSectors(&d, 5, 2, 512, buffer, &mode));
  EXPECT_EQ(buffer[0], 0xAA) << "a failed two-sector read leaves the buffer as it was";
  // More sectors than one transfer holds, or beyond 32-bit sectors: refused before a call.
  interrupts().clear();
  EXPECT_FALSE(readDriveSectors(&d, 0, 128, 512, buffer, &mode));
  EXPECT_FALSE(readDriveSectors(&d, 0xFFFFFFFFull, 1, 512, buffer, &mode));
  EXPECT_FALSE(readDriveSectors(&d, 0xFFFFFFF0ull, 0x10, 512, buffer, &mode));
  EXPECT_TRUE(interrupts().empty());
}

TEST_F(DosServices, ChsTransfersMakeThreeAttemptsWithResets) {
  SKIP_WITHOUT_9X_ROAD();
  DriveAccess floppy = {0, W32_INVALID_HANDLE};
  T_Chs chs = {1, 18, 79};
  u8 buffer[512];
  answer() = [](u32, DIOC_REGISTERS& r) {
    if ((r.reg_EAX >> 8) == 0x02) fail(r, 0x0400);
  };
  EXPECT_FALSE(readSectorsChs(&floppy, &chs, 1, 512, buffer));
  int reads = 0, resets = 0;
  for (const Call& c : interrupts()) {
    EXPECT_EQ(c.code, 4u);
    u32 ah = (c.in.reg_EAX >> 8) & 0xFF;
    if (ah == 0x02) {
      reads++;
      EXPECT_EQ(c.in.reg_ECX, (u32)(79 << 8 | 18)) << "cylinder in CH, sector in CL";
      EXPECT_EQ(c.in.reg_EDX, 0x100u) << "head in DH, drive in DL";
    }
    if (ah == 0x00) resets++;
  }
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(resets, 3);
  EXPECT_EQ(slept(), 1500u);
  // A write checked by the verify function: a failed check counts as a failed attempt.
  interrupts().clear();
  int* verifies = new int(0);
  static int* shared;
  shared = verifies;
  answer() = [](u32, DIOC_REGISTERS& r) {
    if ((r.reg_EAX >> 8) == 0x04 && (*shared)++ == 0) fail(r, 0x1000);
  };
  EXPECT_TRUE(writeSectorsChs(&floppy, &chs, 1, 512, buffer, true));
  EXPECT_EQ(*verifies, 2);
  delete verifies;
}

TEST_F(DosServices, TheDriveLetterMap) {
  SKIP_WITHOUT_9X_ROAD();
  // B: is an alias of A: (A: is the active letter of their drive).
  answer() = [](u32, DIOC_REGISTERS& r) {
    if (r.reg_EAX == 0x440E) r.reg_EAX = r.reg_EBX == 2 ? 1 : 0;
  };
  errno = 0;
  EXPECT_TRUE(isAliasDriveLetter('b'));
  EXPECT_EQ(errno, 0);
  EXPECT_FALSE(isAliasDriveLetter('C'));
  EXPECT_EQ(errno, ENODEV);
  // Making D: active: the map keeps answering a letter after D:, at most 32 rounds.
  interrupts().clear();
  answer() = [](u32, DIOC_REGISTERS& r) {
    if (r.reg_EAX == 0x440E) r.reg_EAX = 9;
  };
  selectActiveDriveLetter('d');
  size_t sets = 0;
  for (const Call& c : interrupts()) sets += c.in.reg_EAX == 0x440F;
  EXPECT_EQ(sets, 32u);
  EXPECT_EQ(interrupts().size(), 1u + 2 * 32);
}

TEST_F(DosServices, TheNtFamilyUsesTheHandle) {
  resetVersionCaches();
  CannedVersion::install(2, 6, 1);
  CannedDevice::install(8 * 512);
  freeTransferBuffer();
  initTransferLimits();
  DriveAccess d = {'D', CannedDevice::handle()};
  u32 mode = 0;
  alignas(4096) u8 buffer[1024];
  ASSERT_TRUE(readDriveSectors(&d, 2, 2, 512, buffer, &mode));
  EXPECT_EQ(memcmp(buffer, CannedDevice::bytes().data() + 1024, 1024), 0);
  EXPECT_TRUE(interrupts().empty());
  // The end of the device: the read comes short and the sector reads as zeros.
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_FALSE(readDiskSectors(&d, 8, 1, 512, buffer));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(isValidHandle(&d));
  d.handle = W32_INVALID_HANDLE;
  EXPECT_FALSE(isValidHandle(&d));
  EXPECT_FALSE(isAliasDriveLetter('B'));
}

}  // namespace
