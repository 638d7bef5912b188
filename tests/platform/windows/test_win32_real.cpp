// The Windows bodies on the real Win32 (run under wine): sector I/O on a handle to an image
// made by dd on D:, the time zone of the TZ the run was given, the system clipboard round
// trip, the report of a console-control event and the report of an access violation.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/clipboard.h"
#include "platform/crash.h"
#include "platform/deviceio.h"
#include "platform/osenv.h"
#include "platform/win32/os_services.h"

BOOL WINAPI consoleControlHandler(DWORD event);

namespace {

std::vector<u8> readWhole(const char* path) {
  std::vector<u8> bytes;
  FILE* f = fopen(path, "rb");
  if (!f) return bytes;
  u8 block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  fclose(f);
  return bytes;
}

class SectorsOnAnImage : public ::testing::Test {
 protected:
  HANDLE handle = INVALID_HANDLE_VALUE;
  void SetUp() override {
    win32::resetVersionCaches();
    win32::initTransferLimits();
    // d:\dd.img: 64 sectors of random bytes; d:\dd_10_4.bin: sectors 10 to 13 cut out by dd.
    handle = CreateFileA("d:\\dd.img", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "the dd fixture is made by the test script";
  }
  void TearDown() override {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    win32::freeTransferBuffer();
  }
};

TEST_F(SectorsOnAnImage, ReadsMatchDdThroughTheBounceBuffer) {
  std::vector<u8> expected = readWhole("d:\\dd_10_4.bin");
  ASSERT_EQ(expected.size(), 2048u);
  std::vector<u8> buffer(2048 + 8192);
  u8* aligned = (u8*)(((uintptr_t)buffer.data() + 4095) & ~(uintptr_t)4095);
  for (u8* target : {aligned, aligned + 3}) {
    memset(target, 0, 2048);
    ASSERT_TRUE(readSectorsFromHandle(handle, 10, 4, 512, target));
    EXPECT_EQ(memcmp(target, expected.data(), 2048), 0);
  }
  // The end of the image: fewer bytes than asked is a failure.
  EXPECT_FALSE(readSectorsFromHandle(handle, 62, 4, 512, aligned));
  EXPECT_TRUE(readSectorsFromHandle(handle, 60, 4, 512, aligned));
}

TEST_F(SectorsOnAnImage, WritesLandWhereAsked) {
  std::vector<u8> buffer(512 + 4096 + 1);
  u8* odd = (u8*)(((uintptr_t)buffer.data() + 4095) & ~(uintptr_t)4095) + 1;
  for (int i = 0; i < 512; i++) odd[i] = (u8)(0x5A ^ i);
  ASSERT_TRUE(writeSectorsToHandle(handle, 20, 1, 512, odd));
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  std::vector<u8> image = readWhole("d:\\dd.img");
  ASSERT_EQ(image.size(), 64u * 512);
  EXPECT_EQ(memcmp(image.data() + 20 * 512, odd, 512), 0);
}

TEST_F(SectorsOnAnImage, BadRequestsAreErrorEightySeven) {
  std::vector<u8> buffer(512 * 200);
  u8* odd = (u8*)(((uintptr_t)buffer.data() + 4095) & ~(uintptr_t)4095) + 1;
  struct Case {
    HANDLE h;
    u64 first;
    u32 count;
    u16 size;
  } cases[] = {{handle, 0, 129, 512},
               {INVALID_HANDLE_VALUE, 0, 1, 512},
               {handle, 0, 1, 0},
               {handle, 0xFFFFFFFFFFFFFFFFull / 512, 1, 512}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(readSectorsFromHandle(c.h, c.first, c.count, c.size, odd));
    EXPECT_EQ(GetLastError(), 87u);
  }
}

TEST(TimeZone, FollowsTheZoneOfTheRun) {
  const char* expected = getenv("QV_EXPECTED_OFFSET");
  ASSERT_NE(expected, nullptr) << "the run names the offset its TZ has now";
  win32::initTimeZoneOffset();
  EXPECT_EQ(win32::timeZoneOffset(), atoi(expected)) << getenv("TZ");
}

TEST(SystemClipboard, TextGoesThereAndComesBack) {
  ClipboardSetText("round trip through the system");
  EXPECT_EQ(clipboardState.buffer, nullptr);  // nothing stays inside the program
  ASSERT_TRUE(ClipboardLoadText());
  EXPECT_STREQ((const char*)clipboardState.buffer, "round trip through the system");
  ClipboardSetData((const u8*)"\x01\x02", 2);
  EXPECT_FALSE(ClipboardLoadText() && clipboardState.binary);
}

TEST(CrashReports, AConsoleEventWithSupportsInUseLeavesItsReport) {
  installCrashHandlers();
  setSupportsInUse(false);
  EXPECT_FALSE(consoleControlHandler(CTRL_CLOSE_EVENT));
  setSupportsInUse(true);
  EXPECT_TRUE(consoleControlHandler(CTRL_C_EVENT));
  setSupportsInUse(false);
  // The report is on the system clipboard: its line, then the tree or the apology.
  ClipboardClear();
  ASSERT_TRUE(ClipboardLoadText());
  std::string report = (const char*)clipboardState.buffer;
  EXPECT_EQ(report.rfind("@consoleControlHandler: 0x", 0), 0u) << report;
  EXPECT_NE(report.find(": control event: 0\r\n"), std::string::npos) << report;
  EXPECT_GT(report.size(), report.find("\r\n") + 2) << report;
}

void accessViolation() {
  fflush(stdout);
  dup2(2, 1);
  installCrashHandlers();
  static volatile uintptr_t unmapped = 16;
  *(volatile int*)unmapped = 1;
}

TEST(CrashReports, AnAccessViolationIsReportedAndEndsWith255) {
  EXPECT_EXIT(accessViolation(), ::testing::ExitedWithCode(255),
              "@unhandledException: 0x\\w+: exception 0x\\w+ at 0x\\w+\n");
}

// The exit handlers run after an access violation with the crash flag set: they restore
// the console but flush nothing from the memory that failed.
void reportCrashFlag() { printConsole("[crashing=%d]", (int)isCrashing()); }
void accessViolationWithExitHandler() {
  fflush(stdout);
  dup2(2, 1);
  installCrashHandlers();
  registerExitHandler(reportCrashFlag);
  static volatile uintptr_t unmapped = 16;
  *(volatile int*)unmapped = 1;
}

TEST(CrashReports, AnAccessViolationSetsTheCrashFlagBeforeTheExitHandlers) {
  EXPECT_EXIT(accessViolationWithExitHandler(), ::testing::ExitedWithCode(255),
              "\\[crashing=1\\]@unhandledException: 0x\\w+: exception 0xc0000005 at 0x\\w+\n");
}

// The line in the width of the build: the addresses are printed in full.
TEST(CrashReports, TheExceptionLineHasTheWidthOfTheBuild) {
  char line[128];
#ifdef _WIN64
  formatText(line, sizeof line, "%0#18I64x", (u64)0x1234);
  EXPECT_STREQ(line, "0x0000000000001234");
#else
  formatText(line, sizeof line, "%0#10x", (u32)0x1234);
  EXPECT_STREQ(line, "0x00001234");
#endif
}

}  // namespace

void loadVolumeFunctions();
extern win32::T_VolumeFunctions volumeFunctions;

namespace {

TEST(OptionalEntryPoints, AreTakenByNameOnce) {
  loadVolumeFunctions();
  EXPECT_TRUE(volumeFunctions.loaded);
  EXPECT_NE(volumeFunctions.getDiskFreeSpaceExA, nullptr);
#ifndef _WIN64
  EXPECT_NE(volumeFunctions.findFirstVolumeA, nullptr);
  EXPECT_NE(volumeFunctions.findVolumeClose, nullptr);
  EXPECT_NE(volumeFunctions.getVolumePathNamesForVolumeNameA, nullptr);
#endif
  void* first = volumeFunctions.getDiskFreeSpaceExA;
  volumeFunctions.getDiskFreeSpaceExA = nullptr;
  loadVolumeFunctions();  // a later call does nothing
  EXPECT_EQ(volumeFunctions.getDiskFreeSpaceExA, nullptr);
  volumeFunctions.getDiskFreeSpaceExA = first;
}

}  // namespace
