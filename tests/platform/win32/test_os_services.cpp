// The Windows OS services on canned Win32 answers: transfer limits and the bounce buffer,
// sector I/O on handles, chunked transfers, the memory budget, version tests, time zone and
// the "-term" console re-creation.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "canned_win32.h"
#include "platform/win32/os_services.h"

using namespace win32;

namespace {

// Swaps entries of the win32Api table for lambdas that give fixed answers, then checks what the
// services compute from them. The base fixture puts the shared state (version caches, transfer
// limits, bounce buffer) back to a known start before a test. SectorIo adds a canned device and a
// target buffer to it, TerminalOption a registry map and a call log. The lambdas capture nothing,
// so what they share with a test sits in static storage, which outlives the test and has to be set
// again at its start.
class OsServices : public ::testing::Test {
 protected:
  CannedWin32 canned;
  void SetUp() override {
    // Version tests keep their first answer, so the caches are emptied before another version is
    // installed; otherwise an earlier test's answer would still count.
    resetVersionCaches();
    CannedVersion::install(2, 6, 1);
    // Refuses device queries by default, so only the alignment passed by the caller counts unless
    // a test installs its own answer.
    win32Api.DeviceIoControl = [](W32Handle, u32, void*, u32, void*, u32, u32*) -> W32Bool { return 0; };
    freeTransferBuffer();
    // The buffer is freed first because this assignment overwrites the pointer to it. 127 sectors
    // of 512 bytes make the 65024 bytes.
    transferLimits = T_TransferLimits{127, 65024, 4096, nullptr};
  }
  void TearDown() override {
    freeTransferBuffer();
    resetVersionCaches();
  }
};

TEST_F(OsServices, TransferLimitsFollowTheFamily) {
  struct Case {
    u32 platform;
    u32 size;
    u32 sectors;
  } cases[] = {
      {2, 512, 128}, {2, 0, 1}, {2, 65536, 1}, {2, 70000, 1}, {2, 4096, 16},
      {1, 512, 127}, {1, 2048, 31}, {1, 65024, 1},
  };
  for (const Case& c : cases) {
    resetVersionCaches();
    CannedVersion::install(c.platform, 4, 10);
    initTransferLimits();
    EXPECT_EQ(maxSectorsPerTransfer(c.size), c.sectors) << "platform " << c.platform << " size " << c.size;
    ASSERT_NE(transferLimits.buffer, nullptr);
    EXPECT_EQ((uintptr_t)transferLimits.buffer->aligned % 4096, 0u);
  }
}

TEST_F(OsServices, AlignmentGrowsAndNeverShrinks) {
  CannedVersion::install(2, 5, 1);  // before Vista: no alignment query
  initTransferLimits();
  // Kept to show by pointer comparison that a request already satisfied does not allocate again.
  AlignedBuffer* first = transferLimits.buffer;
  adjustTransferAlignment(CannedDevice::handle(), 3000);  // rounds to 4096, already in force
  EXPECT_EQ(transferLimits.buffer, first);
  EXPECT_EQ(transferLimits.alignment, 4096u);
  adjustTransferAlignment(CannedDevice::handle(), 512);
  EXPECT_EQ(transferLimits.buffer, first);
  // An alignment above the 65536-byte buffer enlarges the buffer too, so that it still holds at
  // least one aligned unit.
  adjustTransferAlignment(CannedDevice::handle(), 131072);
  EXPECT_EQ(transferLimits.bufferSize, 131072u);
  EXPECT_EQ(transferLimits.alignment, 131072u);
  EXPECT_EQ((uintptr_t)transferLimits.buffer->aligned % 131072, 0u);
  adjustTransferAlignment(CannedDevice::handle(), 0x7FFFFFFF);  // cannot be rounded: unchanged
  adjustTransferAlignment(CannedDevice::handle(), 0x40000000u);  // above the largest allocation
  EXPECT_EQ(transferLimits.bufferSize, 131072u);
}

// The caller asks for 512, but the larger physical sector of 8192 wins. The buffer keeps its size,
// since 65536 is already 8 * 8192.
TEST_F(OsServices, VistaAsksTheDeviceForItsPhysicalSector) {
  initTransferLimits();
  win32Api.DeviceIoControl = [](W32Handle, u32 code, void* in, u32 inSize, void* out, u32 outSize,
                                u32*) -> W32Bool {
    // These checks run only when the query is made. The 8192 expected below proves that it was, as
    // the alignment would otherwise stay at 4096.
    EXPECT_EQ(code, (u32)W32_IOCTL_STORAGE_QUERY_PROPERTY);
    EXPECT_EQ(inSize, 12u);
    EXPECT_EQ(outSize, 28u);
    EXPECT_EQ(((W32StoragePropertyQuery*)in)->PropertyId, 6u);
    W32StorageAccessAlignment* a = (W32StorageAccessAlignment*)out;
    a->BytesPerLogicalSector = 512;
    a->BytesPerPhysicalSector = 8192;
    return 1;
  };
  adjustTransferAlignment(CannedDevice::handle(), 512);
  EXPECT_EQ(transferLimits.alignment, 8192u);
  EXPECT_EQ(transferLimits.bufferSize, 65536u);
}

class SectorIo : public OsServices {
 protected:
  void SetUp() override {
    OsServices::SetUp();
    // Must follow the base SetUp, which frees the buffer and clears the pointer that this call
    // fills.
    initTransferLimits();
    CannedDevice::install(512 * 300);
    // Aligning skips at most 4095 bytes and the misaligned start one more, so 200 sectors fit
    // behind either start. The 0xEE filling makes a stray write visible.
    buffer.assign(512 * 200 + 4096 * 2, 0xEE);
  }
  // A buffer start that is, or is not, on the transfer alignment.
  u8* aligned() { return (u8*)(((uintptr_t)buffer.data() + 4095) & ~(uintptr_t)4095); }
  u8* misaligned() { return aligned() + 1; }
  std::vector<u8> buffer;
};

// Both targets must cause the same device calls, one seek and one read of 4 * 512 bytes: the
// bounce buffer changes where the data lands first, not what is asked of the device.
TEST_F(SectorIo, ReadsDirectOrThroughTheBounceBuffer) {
  for (u8* target : {aligned(), misaligned()}) {
    CannedDevice::calls().clear();
    ASSERT_TRUE(readSectorsFromHandle(CannedDevice::handle(), 3, 4, 512, target));
    EXPECT_EQ(memcmp(target, CannedDevice::bytes().data() + 3 * 512, 4 * 512), 0);
    EXPECT_EQ(CannedDevice::calls(), (std::vector<std::string>{"seek", "read 2048"}));
  }
}

TEST_F(SectorIo, WritesThroughTheBounceBuffer) {
  u8* source = misaligned();
  // The source is one byte off the alignment, so the pattern has to pass through the bounce buffer
  // before it reaches byte 5120 (10 * 512) of the device.
  for (u32 i = 0; i < 1024; i++) source[i] = (u8)(0xA0 ^ i);
  ASSERT_TRUE(writeSectorsToHandle(CannedDevice::handle(), 10, 2, 512, source));
  EXPECT_EQ(memcmp(CannedDevice::bytes().data() + 10 * 512, source, 1024), 0);
}

TEST_F(SectorIo, BadRequestsFailWithError87BeforeAnyIo) {
  // 129 sectors are 66048 bytes, more than the 65536-byte buffer, and are refused because the
  // misaligned target needs that buffer. The last two rows both end exactly at 2^64, one past the
  // largest 64-bit offset: (2^55 - 1 + 1) * 512 and (2^55 - 2 + 2) * 512.
  struct Case {
    const char* what;
    W32Handle handle;
    u64 first;
    u32 count;
    u16 size;
    bool misalign;
    bool nullBuffer;
  } cases[] = {
      {"more than the bounce buffer holds", CannedDevice::handle(), 0, 129, 512, true, false},
      {"invalid handle", W32_INVALID_HANDLE, 0, 1, 512, false, false},
      {"null buffer", CannedDevice::handle(), 0, 1, 512, false, true},
      {"sector size 0", CannedDevice::handle(), 0, 1, 0, false, false},
      {"first beyond 64-bit offsets", CannedDevice::handle(), 0xFFFFFFFFFFFFFFFFull / 512, 1, 512, false, false},
      {"end beyond 64-bit offsets", CannedDevice::handle(), 0xFFFFFFFFFFFFFFFFull / 512 - 1, 2, 512, false, false},
  };
  for (const Case& c : cases) {
    CannedDevice::calls().clear();
    // Cleared for each case, so that the 87 read below cannot be left over from the case before.
    CannedWin32::lastError() = 0;
    u8* target = c.nullBuffer ? nullptr : (c.misalign ? misaligned() : aligned());
    EXPECT_FALSE(readSectorsFromHandle(c.handle, c.first, c.count, c.size, target)) << c.what;
    EXPECT_EQ(CannedWin32::lastError(), 87u) << c.what;
    EXPECT_FALSE(writeSectorsToHandle(c.handle, c.first, c.count, c.size, target)) << c.what;
    EXPECT_TRUE(CannedDevice::calls().empty()) << c.what;
  }
  // The targets start at most 4096 bytes into the vector, so this byte lies at least 4095 bytes
  // inside them, where only the 129-sector read would reach.
  EXPECT_EQ(buffer[4096 * 2 - 1], 0xEE);
}

// The device has 300 sectors. Four from 298 would end at 302, so only part can be read; four from
// 296 end exactly at 300 and succeed.
TEST_F(SectorIo, ShortReadAtTheEndIsAFailure) {
  EXPECT_FALSE(readSectorsFromHandle(CannedDevice::handle(), 298, 4, 512, aligned()));
  EXPECT_TRUE(readSectorsFromHandle(CannedDevice::handle(), 296, 4, 512, aligned()));
}

TEST_F(SectorIo, AMisplacedFilePointerIsAFailure) {
  win32Api.SetFilePointer = [](W32Handle, i32, i32*, u32) -> u32 {
    // The returned marker can also be the low half of a valid offset, so a failure is told by the
    // error code set with it. That code must reach the caller unchanged.
    CannedWin32::lastError() = 131;
    return W32_INVALID_SET_FILE_POINTER;
  };
  EXPECT_FALSE(readSectorsFromHandle(CannedDevice::handle(), 1, 1, 512, aligned()));
  EXPECT_EQ(CannedWin32::lastError(), 131u);
}

TEST_F(OsServices, WholeBufferTransfersGoInChunksOfOneGiB) {
  static std::vector<u32> asked;
  static u32 shortAt;
  asked.clear();
  // The call number at which the canned read delivers half, counted from 1 because the request is
  // logged before the comparison. 0 therefore means no short read.
  shortAt = 0;
  win32Api.ReadFile = [](W32Handle, void*, u32 n, u32* done) -> W32Bool {
    asked.push_back(n);
    *done = asked.size() == shortAt ? n / 2 : n;
    return 1;
  };
  // The canned calls never touch the buffer: the chunk arithmetic alone is under test. The
  // sizes stay below 2 GiB, so that the buffer they stand for fits a 32-bit address space.
  u8* nowhere = (u8*)(uintptr_t)0x1000;
  u64 done = 0;
  EXPECT_TRUE(readFileFully(nullptr, 0x7FFFF005ull, nowhere, &done));
  // 0x7FFFF005 splits into one full chunk of 0x40000000 and the remaining 0x3FFFF005.
  EXPECT_EQ(asked, (std::vector<u32>{0x40000000u, 0x3FFFF005u}));
  EXPECT_EQ(done, 0x7FFFF005ull);
  asked.clear();
  // A short read means the end of the file: the transfer stops there and succeeds, with half of
  // the first chunk, 0x20000000, as its count.
  shortAt = 1;
  EXPECT_TRUE(readFileFully(nullptr, 0x7FFFF000ull, nowhere, &done));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(done, 0x20000000ull);
  win32Api.WriteFile = [](W32Handle, const void*, u32, u32* done) -> W32Bool {
    *done = 0;
    return 0;
  };
  // Unlike a short read, a write call that reports failure fails the whole transfer.
  EXPECT_FALSE(writeFileFully(nullptr, 10, nowhere, &done));
}

TEST_F(OsServices, PositionedTransfersGoInChunksAtTheirOwnOffsets) {
  static std::vector<std::pair<u32, u64>> asked;
  static u32 shortAt;
  asked.clear();
  shortAt = 0;
  win32Api.ReadFileAt = [](W32Handle, void*, u32 n, u64 offset, u32* done) -> W32Bool {
    asked.push_back({n, offset});
    *done = asked.size() == shortAt ? n / 2 : n;
    return 1;
  };
  win32Api.WriteFileAt = [](W32Handle, const void*, u32 n, u64 offset, u32* done) -> W32Bool {
    // The full count is reported even when the call fails, so the 0 expected at the end shows that
    // the count of a failed call is not added.
    asked.push_back({n, offset});
    *done = n;
    return offset < 0x200000000ull;
  };
  u8* nowhere = (u8*)(uintptr_t)0x1000;
  u64 done = 0;
  // From just below 4 GiB: the second chunk starts past it, the third's offset has 33 bits.
  EXPECT_TRUE(readFileFullyAt(nullptr, 0xFFFFF000ull, 0x7FFFF005ull, nowhere, &done));
  // The second offset is 0xFFFFF000 + 0x40000000 = 0x13FFFF000; kept in 32 bits it would wrap to
  // 0x3FFFF000.
  EXPECT_EQ(asked, (std::vector<std::pair<u32, u64>>{{0x40000000u, 0xFFFFF000ull}, {0x3FFFF005u, 0x13FFFF000ull}}));
  EXPECT_EQ(done, 0x7FFFF005ull);
  asked.clear();
  shortAt = 1;  // the end of the file in the first chunk
  EXPECT_TRUE(readFileFullyAt(nullptr, 5, 0x7FFFF000ull, nowhere, &done));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(done, 0x20000000ull);
  asked.clear();
  // This write ends at 0x200000000 but starts below it, so the canned call accepts it; the next
  // one starts on the limit and is refused.
  EXPECT_TRUE(writeFileFullyAt(nullptr, 0x1FFFFFF00ull, 0x100, nowhere, &done));
  EXPECT_FALSE(writeFileFullyAt(nullptr, 0x200000000ull, 0x100, nowhere, &done));
  EXPECT_EQ(done, 0u);
}

TEST_F(OsServices, MemoryBudgetAndCopyBuffers) {
  static u64 physical;
  win32Api.GlobalMemoryStatus = [](W32MemoryStatus* s) { s->dwAvailPhys = (uintptr_t)physical; };
  initTransferLimits();  // NT: 65536-byte buffer
  // Each item gets an equal share of the memory or of the limit, whichever is smaller; a limit of
  // -1 means none. In the last row the share of 8 MiB (64 / 8) stands, because a minimum of 5 MiB
  // lifts the 4 MiB cap.
  struct Case {
    u64 physical;
    i64 limit;
    u64 minimum;
    u32 items;
    u64 expected;
  } cases[] = {
      {64ull << 20, -1, 32768, 8, 0x400000},            // 8 MiB each, capped at 4 MiB
      {1ull << 20, -1, 32768, 8, 131072},               // 128 KiB each, a buffer multiple
      {100000, -1, 32768, 8, 65536},                     // 12500 each: rounded up to one buffer
      {64ull << 20, 1ull << 20, 32768, 8, 131072},      // the limit counts, not the memory
      {4096, -1, 200000, 8, 262144},                     // the minimum wins, rounded up
      {64ull << 20, -1, 0x500000, 8, 0x800000},          // minimum above the cap: no cap
  };
  for (const Case& c : cases) {
    physical = c.physical;
    setMemoryLimit(c.limit);
    EXPECT_EQ(copyBufferSize(c.minimum, c.items), c.expected) << c.physical << " " << c.minimum;
  }
  physical = 0xFFFFFFFFull;
  setMemoryLimit(-1);
  // No limit reads back as the largest signed 64-bit value, not as -1 turned unsigned.
  EXPECT_EQ(memoryLimit(), 0x7FFFFFFFFFFFFFFFull);
  // Nearly 4 GiB free for a single item must still give a size below 2 GiB.
  EXPECT_LE(availableMemoryPerItem(1), 0x7FFFFFBFull);
}

TEST_F(OsServices, VersionTests) {
  // The major number decides before the minor: 6.0 and 10.0 count as XP or later although their
  // minor is 0, while 5.0 does not. Platform 1 fails every test whatever its numbers, and so does
  // a system that gives no answer.
  struct Case {
    u32 platform, major, minor;
    bool fails;
    bool nt, w2000, xp, vista;
  } cases[] = {
      {2, 10, 0, false, true, true, true, true},  {2, 6, 0, false, true, true, true, true},
      {2, 5, 1, false, true, true, true, false},  {2, 5, 0, false, true, true, false, false},
      {2, 4, 0, false, true, false, false, false}, {1, 4, 90, false, false, false, false, false},
      {2, 6, 1, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    resetVersionCaches();
    CannedVersion::install(c.platform, c.major, c.minor, c.fails);
    EXPECT_EQ(isWindowsNT(), c.nt) << c.major << "." << c.minor;
    EXPECT_EQ(isWindows2000OrLater(), c.w2000) << c.major << "." << c.minor;
    EXPECT_EQ(isWindowsXPOrLater(), c.xp) << c.major << "." << c.minor;
    EXPECT_EQ(isWindowsVistaOrLater(), c.vista) << c.major << "." << c.minor;
  }
  // Cached: a changed system is not asked again.
  CannedVersion::install(2, 10, 0);
  // The last case above was the failing query, so this also shows that the "no" from a failure is
  // cached.
  EXPECT_FALSE(isWindowsNT());
}

TEST_F(OsServices, TimeZoneOffsetFromTheSystemAnswer) {
  static u32 id;
  static i32 bias, daylightBias;
  win32Api.GetTimeZoneInformation = [](W32TimeZoneInformation* i) {
    i->Bias = bias;
    i->DaylightBias = daylightBias;
    return id;
  };
  // The offset in seconds is the negated bias times 60, and the daylight bias joins in only when
  // daylight time is in force: -(300 - 60) * 60 = -14400. An invalid answer gives 0.
  struct Case {
    u32 id;
    i32 bias, daylightBias, offset;
  } cases[] = {
      {W32_TIME_ZONE_ID_UNKNOWN, -540, 0, 32400},  // a zone without daylight time
      {W32_TIME_ZONE_ID_STANDARD, -60, -60, 3600},
      {W32_TIME_ZONE_ID_DAYLIGHT, -60, -60, 7200},
      {W32_TIME_ZONE_ID_DAYLIGHT, 300, -60, -14400},
      {W32_TIME_ZONE_ID_INVALID, -60, -60, 0},
  };
  for (const Case& c : cases) {
    id = c.id, bias = c.bias, daylightBias = c.daylightBias;
    initTimeZoneOffset();
    EXPECT_EQ(timeZoneOffset(), c.offset) << c.id << " " << c.bias;
  }
}

// A conversion that would go below 0 or carry a 32-bit time past 0xFFFFFFFF leaves the value as it
// is. With +3600, 100 becomes 3700 in local time, but read as local time it stays 100. Near the
// bounds the two functions are therefore not inverses.
TEST_F(OsServices, LocalTimeStaysInsideThirtyTwoBits) {
  struct Case {
    i32 offset;
    u64 utc, local, back;  // utcToLocal(utc), localToUtc(utc)
  } cases[] = {
      {3600, 100, 3700, 100},
      {3600, 0xFFFFFFF0ull, 0xFFFFFFF0ull, 0xFFFFFFF0ull - 3600},
      {3600, 0x100000000ull, 0x100000000ull, 0x100000000ull - 3600},
      {-3600, 100, 100, 3700},
      {-3600, 7200, 3600, 10800},
      {-3600, 0xFFFFFFF0ull, 0xFFFFFFF0ull - 3600, 0xFFFFFFF0ull},
      {0, 0x1FFFFFFFFull, 0x1FFFFFFFFull, 0x1FFFFFFFFull},
  };
  for (const Case& c : cases) {
    setTimeZoneOffset(c.offset);
    EXPECT_EQ(utcToLocal(c.utc), c.local) << c.offset << " " << c.utc;
    EXPECT_EQ(localToUtc(c.utc), c.back) << c.offset << " " << c.utc;
  }
  // The offset is global and SetUp does not touch it, so it is put back for the tests that follow.
  setTimeZoneOffset(0);
}

TEST_F(OsServices, LocaleIsFrenchByEitherLanguage) {
  static u16 user, ui;
  win32Api.GetUserDefaultLangID = [] { return user; };
  win32Api.GetUserDefaultUILanguage = [] { return ui; };
  // The low 10 bits of an identifier name the language and the rest the regional variant: 0x040C,
  // 0x080C and 0x0C0C all reduce to 0x0C, French, and 0x0409 to 9. One French answer out of the
  // two is enough.
  struct Case {
    u16 user, ui;
    bool french;
  } cases[] = {{0x040C, 0x0409, true}, {0x0409, 0x080C, true}, {0x0409, 0x0409, false}, {0x0C0C, 0, true}};
  for (const Case& c : cases) {
    user = c.user, ui = c.ui;
    // Both start at the opposite of the expected result, so a variable left unwritten fails the
    // test.
    bool french = !c.french, utf8 = true;
    detectUserLocale(&french, &utf8);
    EXPECT_EQ(french, c.french);
    EXPECT_FALSE(utf8);
  }
}

// Serves by its address alone: the canned SetConsoleCtrlHandler compares it with what it receives.
W32Bool TerminalOptionHandler(u32) { return 1; }

// The "-term" console re-creation, with the registry as a map of values.
class TerminalOption : public OsServices {
 protected:
  // The type is kept with the raw bytes so that a test can check that a value of any type comes
  // back unchanged.
  struct Value {
    u32 type;
    std::vector<u8> data;
  };
  static std::map<std::string, Value>& registry() {
    static std::map<std::string, Value> r;
    return r;
  }
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static bool& keyOpens() {
    static bool b = true;
    return b;
  }
  static bool& allocWorks() {
    static bool b = true;
    return b;
  }
  void SetUp() override {
    OsServices::SetUp();
    registry().clear();
    calls().clear();
    keyOpens() = true;
    allocWorks() = true;
    win32Api.RegOpenCurrentUserKey = [](const char* subkey, u32 access, W32Handle* key) -> i32 {
      calls().push_back(std::string("open ") + subkey);
      EXPECT_EQ(access, (u32)(W32_KEY_READ | W32_KEY_WRITE));
      *key = (W32Handle)(intptr_t)7;
      return keyOpens() ? 0 : 2;
    };
    // Queries leave no entry in the log, so the expected lists pass from the open straight to the
    // first change.
    win32Api.RegQueryValueExA = [](W32Handle, const char* name, u32* type, u8* data, u32* size) -> i32 {
      auto it = registry().find(name);
      if (it == registry().end()) return 2;
      *type = it->second.type;
      *size = (u32)it->second.data.size();
      memcpy(data, it->second.data.data(), it->second.data.size());
      return 0;
    };
    win32Api.RegSetValueExA = [](W32Handle, const char* name, u32 type, const u8* data, u32 size) -> i32 {
      // The type number goes into the log, which tells the temporary number (4) from the restored
      // binary value (3).
      calls().push_back(std::string("set ") + name + " " + std::to_string(type));
      registry()[name] = Value{type, std::vector<u8>(data, data + size)};
      return 0;
    };
    win32Api.RegDeleteValueA = [](W32Handle, const char* name) -> i32 {
      calls().push_back(std::string("delete ") + name);
      registry().erase(name);
      return 0;
    };
    win32Api.RegCloseKey = [](W32Handle) -> i32 {
      calls().push_back("close");
      return 0;
    };
    win32Api.FreeConsole = []() -> W32Bool {
      calls().push_back("free");
      return 1;
    };
    win32Api.AllocConsole = []() -> W32Bool {
      calls().push_back("alloc");
      return allocWorks();
    };
    win32Api.GetStdHandle = [](u32 which) -> W32Handle {
      // Two different handles, so that the log can show which of them the console mode was asked
      // for.
      return (W32Handle)(intptr_t)(which == W32_STD_INPUT_HANDLE ? 11 : 12);
    };
    win32Api.GetConsoleMode = [](W32Handle h, u32* mode) -> W32Bool {
      calls().push_back(h == (W32Handle)(intptr_t)11 ? "ask input" : "ask other");
      *mode = 0;
      return 1;
    };
    win32Api.SetConsoleCtrlHandler = [](W32CtrlHandler h, W32Bool add) -> W32Bool {
      // Accepts the call only when both the handler and the request to add it are right; a removal
      // is logged as wrong too.
      calls().push_back(h == TerminalOptionHandler && add ? "handler" : "wrong handler");
      return 1;
    };
  }
};

// An empty log means that even the control handler is not installed.
TEST_F(TerminalOption, NoLeavesTheConsoleAlone) {
  char* argv[] = {(char*)"quilview", (char*)"-term", (char*)"no"};
  initTerminal("no", 3, argv, 1, TerminalOptionHandler);
  EXPECT_TRUE(calls().empty());
}

TEST_F(TerminalOption, QuickEditIsPutBackExactly) {
  registry()["QuickEdit"] = Value{3, {1, 2, 3}};  // a binary value, not a number
  initTerminal(nullptr, 1, nullptr, 0, TerminalOptionHandler);
  // The order matters: a console reads its settings when it is created, so the temporary value
  // must be written before "alloc" and put back only after it. The key stays open until then.
  EXPECT_EQ(calls(), (std::vector<std::string>{"open Console", "set QuickEdit 4", "free", "alloc",
                                               "ask input", "set QuickEdit 3", "close", "handler"}));
  EXPECT_EQ(registry()["QuickEdit"].type, 3u);
  EXPECT_EQ(registry()["QuickEdit"].data, (std::vector<u8>{1, 2, 3}));
}

// Restoring a value that did not exist means removing it; leaving the temporary one would change
// the user's settings for later consoles.
TEST_F(TerminalOption, AnAbsentQuickEditIsDeletedAgain) {
  initTerminal(nullptr, 1, nullptr, 0, TerminalOptionHandler);
  EXPECT_EQ(calls(), (std::vector<std::string>{"open Console", "set QuickEdit 4", "free", "alloc",
                                               "ask input", "delete QuickEdit", "close", "handler"}));
  EXPECT_TRUE(registry().empty());
}

// Without the key the old console is kept, and a key that was not opened is not closed. The
// control handler is still installed.
TEST_F(TerminalOption, AKeyThatCannotBeOpenedRecreatesNothing) {
  keyOpens() = false;
  initTerminal(nullptr, 1, nullptr, 0, TerminalOptionHandler);
  EXPECT_EQ(calls(), (std::vector<std::string>{"open Console", "handler"}));
}

TEST_F(TerminalOption, WindowsNineXRecreatesWithoutTheRegistry) {
  // Another version is installed after SetUp, so an answer cached in between must not survive.
  resetVersionCaches();
  CannedVersion::install(1, 4, 10);
  initTerminal(nullptr, 1, nullptr, 0, TerminalOptionHandler);
  EXPECT_EQ(calls(), (std::vector<std::string>{"free", "alloc", "handler"}));
}

// The fatal exit prints on standard output: the dying child sends it to the error stream
// the death test reads.
void fatalTerminal(const char* value, char** argv) {
  // Text still buffered from before would otherwise follow the redirection and mix with the
  // expected message.
  fflush(stdout);
  dup2(2, 1);
  initTerminal(value, 3, argv, 1, TerminalOptionHandler);
}

TEST_F(TerminalOption, FatalEnds) {
  char* argv[] = {(char*)"quilview", (char*)"-term", (char*)"xterm"};
  EXPECT_EXIT(fatalTerminal("xterm", argv), ::testing::ExitedWithCode(1),
              "Value \"xterm\" is not allowed for option -term\n\\(no\\)\\.");
  // Each exit happens in the death test's child process, so the test itself goes on to this second
  // case. No option value is given here, which lets the call get as far as the failing
  // AllocConsole.
  allocWorks() = false;
  EXPECT_EXIT(fatalTerminal(nullptr, argv), ::testing::ExitedWithCode(1),
              "Cannot initialize output console\\.");
}

}  // namespace
