// The sector engine of Support_Bloc: chunking, bounds, retries, protection, the volume-name
// cache, host paths, CHS conversion and redirection, driven through the fake support.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/deviceio.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"
#include "tests/common/fake_support.h"
#include "tests/common/tools.h"

using qvtest::FakePartition;
using qvtest::FakeSupport;
using qvtest::RawCall;
using qvtest::ReporterLog;
using qvtest::ScopedSupport;

namespace {

// Expected call lists, written compactly: "R0+128 R128+1".
std::string singles(char kind, u64 first, u64 last) {
  // Both ends are included: singles('R', 128, 130) gives "R128+1 R129+1 R130+1". There is no space
  // at either end, so callers add their own when they join the list to chunk calls. The loop needs
  // last below 2^64 - 1, or s <= last would hold for ever.
  std::string out;
  for (u64 s = first; s <= last; s++) {
    if (!out.empty()) out += " ";
    out += kind + std::to_string(s) + "+1";
  }
  return out;
}

// Fills every sector of a fake with its own number (in each byte: number mod 251 + 1).
void numberSectors(FakeSupport* fake) {
  // The values run from 1 to 251 and are never 0, so a zero-filled sector cannot pass for a
  // numbered one. As 251 does not divide the 128-sector limit, data that lands one chunk off shows
  // a different value. Sectors 0 and 251 do share the value 1.
  for (u64 s = 0; s < fake->getSectorCount(); s++) fake->fillSector(s, (u8)(s % 251 + 1));
}

// The value numberSectors gives a sector; both formulas must change together, since the tests
// compare buffers filled by one with the other.
u8 mark(u64 sector) { return (u8)(sector % 251 + 1); }

// The hooks are global to the process, so each test starts and ends with empty ones. A test that
// sets a hook leaves nothing behind for the next, whatever the order they run in.
class SectorEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    initTransferLimits();  // 128 sectors of 512 bytes, 65536 bytes per request
    supportHooks = T_SupportHooks();
  }
  void TearDown() override { supportHooks = T_SupportHooks(); }
};

// ---------------------------------------------------------------------------------------
// Chunks: the platform's limit and track ends.

struct ChunkCase {
  const char* name;
  u16 sectorSize;
  u64 sectors;
  // Zero in both means that the case sets no geometry, unless accessType asks for one.
  u64 sectorsPerTrack, heads;
  // In these cases 1 makes the engine cut at track ends, and 0 leaves the tracks without effect
  // even when a geometry is set.
  u32 accessType;
  u64 start;
  u32 count;
  // The expected raw reads in the notation of singles; the write half of the test derives its own
  // list from it.
  std::string calls;
};

TEST_F(SectorEngine, SplitsAtTheLimitAndAtTrackEnds) {
  // The limit is in bytes, so the chunk length is 65536 / sectorSize rounded down: 128 sectors of
  // 512, 16 of 4096, 2 of 32768 and 1 of 65535. With 63 sectors per track, a read of 10 from
  // sector 59 takes the 4 left on the first track, then 6 from sector 63. When both rules apply
  // the shorter chunk wins: 63 sectors of 4096 go as 16 + 16 + 16 + 15, the last one ending with
  // the track.
  const ChunkCase cases[] = {
      {"512-byte sectors", 512, 1000, 0, 0, 0, 0, 300, "R0+128 R128+128 R256+44"},
      {"exactly one limit", 512, 1000, 0, 0, 0, 5, 128, "R5+128"},
      {"4096-byte sectors", 4096, 100, 0, 0, 0, 0, 40, "R0+16 R16+16 R32+8"},
      {"32768-byte sectors", 32768, 8, 0, 0, 0, 1, 5, "R1+2 R3+2 R5+1"},
      {"65535-byte sectors", 65535, 4, 0, 0, 0, 0, 3, "R0+1 R1+1 R2+1"},
      {"cut at the track end", 512, 2000, 63, 16, 1, 59, 10, "R59+4 R63+6"},
      {"whole tracks", 512, 2000, 63, 16, 1, 0, 200, "R0+63 R63+63 R126+63 R189+11"},
      {"track and limit", 4096, 200, 63, 4, 1, 0, 63, "R0+16 R16+16 R32+16 R48+15"},
      {"other access types ignore tracks", 512, 2000, 63, 16, 0, 59, 10, "R59+10"},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSupport fake(FakeSupport::inMemory(c.sectors, c.sectorSize));
    // The last case has access type 0 but 63 sectors per track, so testing the access type alone
    // would leave its geometry unset and the case would prove nothing.
    if (c.accessType != 0 || c.sectorsPerTrack != 0) {
      fake->setGeometry(c.sectorsPerTrack, c.heads, c.accessType);
    }
    std::vector<u8> buffer((size_t)c.count * c.sectorSize);
    // This read runs before the support is opened; the writes below need the open.
    EXPECT_TRUE(fake->readSectors(c.start, c.count, buffer.data(), nullptr));
    EXPECT_EQ(qvtest::toString(fake->calls()), c.calls);
    // Writes are cut the same way.
    ASSERT_TRUE(fake.open());
    // Forgets the reads, so that the next comparison sees the writes alone.
    fake->clearCalls();
    EXPECT_TRUE(fake->writeSectors(c.start, c.count, buffer.data(), nullptr));
    std::string writes = c.calls;
    for (char& ch : writes) if (ch == 'R') ch = 'W';
    EXPECT_EQ(qvtest::toString(fake->calls()), writes);
  }
}

TEST_F(SectorEngine, ChunksLandInTheirPlaceOfTheBuffer) {
  ScopedSupport fake(FakeSupport::inMemory(400));
  numberSectors(fake.as());
  std::vector<u8> buffer(300 * 512);
  // The read is cut into 128 + 128 + 44 sectors, so the second chunk must start at byte 128 * 512
  // of the buffer and the third at 256 * 512. Checking the first and last byte of each sector
  // catches a chunk that is shifted or cut short.
  ASSERT_TRUE(fake->readSectors(50, 300, buffer.data(), nullptr));
  for (u64 i = 0; i < 300; i++) {
    ASSERT_EQ(buffer[i * 512], mark(50 + i)) << "sector " << 50 + i;
    ASSERT_EQ(buffer[i * 512 + 511], mark(50 + i)) << "sector " << 50 + i;
  }
}

// ---------------------------------------------------------------------------------------
// Bounds: no raw transfer outside the support, whatever the numbers.

struct BoundsCase {
  const char* name;
  bool write;
  u64 sector;
  u32 count;
  bool ok;
  // The raw transfers that may reach the medium; empty when nothing of the request lies inside the
  // support.
  std::string calls;
  // At most one message per request, naming the part that lies outside and not the whole request.
  std::vector<std::string> messages;
};

TEST_F(SectorEngine, RefusesWhatLiesOutsideTheSupport) {
  const u64 top = ~(u64)0;
  // A request that starts inside is cut at the end: 10 sectors from 96 transfer 4, and the message
  // speaks of the other 6 from sector 100. The result is false all the same. An empty request
  // passes at sector 10 but fails at 100, as its start must lie inside. For top - 4 and a count of
  // 10 the sum wraps to 5, so a plain sector + count <= 100 would let it through.
  const BoundsCase cases[] = {
      {"nothing inside", false, 10, 0, true, "", {}},
      {"nothing at the end", false, 100, 0, false, "",
       {"Trying to read 0 sectors from sector 100 when support has 100 sectors only."}},
      {"last sector", false, 99, 1, true, "R99+1", {}},
      {"overrun: the inside part is read", false, 96, 10, false, "R96+4",
       {"Trying to read 6 sectors from sector 100 when support has 100 sectors only."}},
      {"past the end", false, 150, 1, false, "",
       {"Trying to read 1 sectors from sector 150 when support has 100 sectors only."}},
      {"sector 2^64 - 1", false, top, 1, false, "",
       {"Trying to read 1 sectors from sector 18446744073709551615 when support has 100 "
        "sectors only."}},
      {"sector + count wraps", false, top - 4, 10, false, "",
       {"Trying to read 10 sectors from sector 18446744073709551611 when support has 100 "
        "sectors only."}},
      {"largest count", false, 0, 0xFFFFFFFFu, false, "R0+100",
       {"Trying to read 4294967195 sectors from sector 100 when support has 100 sectors "
        "only."}},
      {"write overrun", true, 98, 3, false, "W98+2",
       {"Trying to write 1 sectors from sector 100 when support has 100 sectors only."}},
      {"write wraps", true, top, 2, false, "",
       {"Trying to write 2 sectors from sector 18446744073709551615 when support has 100 "
        "sectors only."}},
      {"write of nothing at the end", true, 100, 0, false, "",
       {"Trying to write 0 sectors from sector 100 when support has 100 sectors only."}},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSupport fake(FakeSupport::inMemory(100));
    ASSERT_TRUE(fake.open());
    // Holds the whole support and no more. The largest count asks for 4294967295 sectors but may
    // transfer 100 of them, which just fit.
    std::vector<u8> buffer(100 * 512);
    ReporterLog reports;
    bool ok = c.write ? fake->writeSectors(c.sector, c.count, buffer.data(), ReporterLog::report)
                      : fake->readSectors(c.sector, c.count, buffer.data(), ReporterLog::report);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(qvtest::toString(fake->calls()), c.calls);
    EXPECT_EQ(reports.messages(), c.messages);
  }
}

// A support of 2^64 - 1 sectors, with nothing behind it: the overrun split must not wrap.
class EndlessSupport : public Support_Bloc {
 public:
  // With 2^64 - 1 sectors the last valid one is 2^64 - 2, so sector 2^64 - 1 can be named but lies
  // outside.
  EndlessSupport() : Support_Bloc(512, 0, ~(u64)0, 0, 0, 0, 0, 0xF8, 0x80) {}
  // Answers without any medium behind it and logs the request, so the test can see what the engine
  // let through.
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    log.push_back({false, sector, count});
    memset(buffer, 0x11, (size_t)count * 512);
    return true;
  }
  std::vector<RawCall> log;
};

TEST_F(SectorEngine, OverrunAtTheTopOfTheSectorRange) {
  ScopedSupport endless(new EndlessSupport);
  std::vector<u8> buffer(5 * 512);
  ReporterLog reports;
  // The start is 2^64 - 4, and adding 5 wraps to 1. Three sectors are inside, up to 2^64 - 2, and
  // the other two are reported from 2^64 - 1. An end computed as start + count would come out
  // below the start.
  EXPECT_FALSE(endless.get()->readSectors(~(u64)0 - 3, 5, buffer.data(), ReporterLog::report));
  EXPECT_EQ(qvtest::toString(endless.as<EndlessSupport>()->log), "R18446744073709551612+3");
  EXPECT_EQ(reports.messages(),
            std::vector<std::string>{"Trying to read 2 sectors from sector 18446744073709551615 "
                                     "when support has 18446744073709551615 sectors only."});
}

// ---------------------------------------------------------------------------------------
// Failing sectors: retries, messages, zero-filling.

TEST_F(SectorEngine, ReadRetriesAFailingChunkSectorBySector) {
  ScopedSupport fake(FakeSupport::inMemory(400));
  numberSectors(fake.as());
  // Both bad sectors lie in the second chunk, 128 to 255, so this chunk alone is repeated one
  // sector at a time; the first and third stay single calls.
  fake->failRead(130);
  fake->failRead(140);
  // The fill makes the zeros of the bad sectors visible: they must have been written by the
  // engine, not left over from a fresh buffer.
  std::vector<u8> buffer(300 * 512, 0x55);
  ReporterLog reports;
  // With a reporter the read goes on after each bad sector, yet the result is still false, so a
  // caller learns of the loss even though the other sectors are there.
  EXPECT_FALSE(fake->readSectors(0, 300, buffer.data(), ReporterLog::report));
  EXPECT_EQ(qvtest::toString(fake->calls()),
            "R0+128 R128+128 " + singles('R', 128, 255) + " R256+44");
  EXPECT_EQ(reports.messages(), (std::vector<std::string>{"Error when reading sector 130.",
                                                          "Error when reading sector 140."}));
  // The rest is still read; the bad sectors read as zeros.
  for (u64 s = 0; s < 300; s++) {
    u8 expected = (s == 130 || s == 140) ? 0 : mark(s);
    ASSERT_EQ(buffer[s * 512], expected) << "sector " << s;
    ASSERT_EQ(buffer[s * 512 + 511], expected) << "sector " << s;
  }
}

TEST_F(SectorEngine, SilentReadZeroFillsTheRestOfTheChunkAndStops) {
  ScopedSupport fake(FakeSupport::inMemory(400));
  numberSectors(fake.as());
  fake->failRead(130);
  std::vector<u8> buffer(300 * 512, 0x55);
  // Without a reporter the retry stops at the first bad sector. Sectors 128 and 129 are recovered
  // one by one, 130 fails, and 130 to 255 are zeroed without another call. The third chunk is not
  // tried, so its part of the buffer keeps the old 0x55.
  EXPECT_FALSE(fake->readSectors(0, 300, buffer.data(), nullptr));
  EXPECT_EQ(qvtest::toString(fake->calls()), "R0+128 R128+128 " + singles('R', 128, 130));
  for (u64 s = 0; s < 300; s++) {
    u8 expected = s < 130 ? mark(s) : s < 256 ? 0 : 0x55;  // later chunks are left alone
    ASSERT_EQ(buffer[s * 512], expected) << "sector " << s;
    ASSERT_EQ(buffer[s * 512 + 511], expected) << "sector " << s;
  }
}

TEST_F(SectorEngine, WriteNeverStopsAtABadSector) {
  // Reads stop early when no reporter is given, writes do not: both rounds expect the same calls
  // and the same medium, and differ in the messages alone.
  for (bool withReporter : {true, false}) {
    SCOPED_TRACE(withReporter ? "reporter" : "silent");
    ScopedSupport fake(FakeSupport::inMemory(400));
    ASSERT_TRUE(fake.open());
    fake->failWrite(130);
    // Sector 255 is the last of its chunk, so the retry must run right to the end and then still
    // go on with the chunk at 256.
    fake->failWrite(255);
    std::vector<u8> buffer(300 * 512);
    for (u64 s = 0; s < 300; s++) memset(&buffer[s * 512], mark(s), 512);
    ReporterLog reports;
    EXPECT_FALSE(fake->writeSectors(0, 300, buffer.data(),
                                    withReporter ? ReporterLog::report : nullptr));
    EXPECT_EQ(qvtest::toString(fake->calls()),
              "W0+128 W128+128 " + singles('W', 128, 255) + " W256+44");
    std::vector<std::string> expected;
    if (withReporter) expected = {"Error when writing sector 130.", "Error when writing sector 255."};
    EXPECT_EQ(reports.messages(), expected);
    for (u64 s = 0; s < 300; s++) {
      // A failed write leaves the medium as it was, and the fake's sectors start as zeros. No mark
      // is 0, so the two cannot be confused.
      u8 want = (s == 130 || s == 255) ? 0 : mark(s);
      ASSERT_EQ(fake->sector(s)[0], want) << "sector " << s;
    }
  }
}

// Whatever the distance in a page between the buffer and the bytes on the medium (some
// are read through a buffer of the engine's own), every sector lands in its place, nothing around the buffer is touched, and
// a bad sector is still retried alone, on the disk and through a partition.
TEST_F(SectorEngine, ReadsLandInPlaceAtAnyPlaceOfAPage) {
  // Offsets within a 4096-byte page: aligned, off by a byte, just below and at 64, half a page,
  // and one byte short of a full page.
  const u64 distances[] = {0, 1, 16, 31, 63, 64, 2048, 4095};
  const u64 count = 300, start = 7, guard = 64;
  for (bool throughPartition : {false, true}) {
    for (u64 distance : distances) {
      SCOPED_TRACE(std::string(throughPartition ? "partition, " : "disk, ") + std::to_string(distance));
      ScopedSupport disk(FakeSupport::inMemory(1000));
      numberSectors(disk.as());
      // The partition starts at disk sector 3, so partition sector 7 and disk sector 10 are the
      // same place. Both routes therefore meet the bad sector 150 at index 140 of the buffer.
      disk->failRead(start + 3 + 140);
      FakePartition partition(disk.get(), 3, 900);
      Support_Bloc* reader = throughPartition ? static_cast<Support_Bloc*>(&partition) : disk.get();
      u64 first = throughPartition ? start : start + 3;
      // Room for the data, a guard on each side and a shift of up to 4095 bytes, so at least 64
      // guard bytes remain after the data at the largest shift.
      std::vector<u8> area(count * 512 + 4096 + 2 * guard, 0x55);
      u8* base = area.data() + guard;
      // Moves forward from base by 0 to 4095 bytes until the address, modulo 4096, equals that of
      // the first byte on the medium plus distance. That byte is 10 * 512 = 5120, or 1024 within
      // its page, so distance 0 puts the buffer 1024 bytes into a page. The mask keeps the step
      // positive even when the subtraction wraps.
      u8* buffer = base + (((start + 3) * 512 + distance - (uintptr_t)base) & 4095);
      ReporterLog reports;
      EXPECT_FALSE(reader->readSectors(first, (u32)count, buffer, ReporterLog::report));
      // The number is the disk's, also when the read goes through the partition, where the same
      // sector is 147.
      EXPECT_EQ(reports.messages(), (std::vector<std::string>{"Error when reading sector 150."}));
      EXPECT_EQ(qvtest::toString(disk->calls()),
                "R10+128 R138+128 " + singles('R', 138, 265) + " R266+44");
      for (u64 i = 0; i < count; i++) {
        u8 expected = i == 140 ? 0 : mark(start + 3 + i);
        ASSERT_EQ(buffer[i * 512], expected) << "sector " << i;
        ASSERT_EQ(buffer[i * 512 + 511], expected) << "sector " << i;
      }
      // Checks every byte outside the data, not just the guards, so a copy that runs over on
      // either side is caught.
      for (u8* p = area.data(); p < buffer; p++) ASSERT_EQ(*p, 0x55) << "before, " << buffer - p;
      for (u8* p = buffer + count * 512; p < area.data() + area.size(); p++)
        ASSERT_EQ(*p, 0x55) << "after, " << p - buffer;
    }
  }
}

TEST_F(SectorEngine, NoRetryWhereTheSupportForbidsIt) {
  ScopedSupport fake(FakeSupport::inMemory(400));
  // Turning this off switches off the splitting too: the request goes down in one call beyond the
  // 128-sector limit, and the failure comes back as false with no message from this level.
  fake->setRetrySectorBySector(false);
  fake->failRead(130);
  std::vector<u8> buffer(300 * 512);
  ReporterLog reports;
  EXPECT_FALSE(fake->readSectors(0, 300, buffer.data(), ReporterLog::report));
  EXPECT_EQ(qvtest::toString(fake->calls()), "R0+300");  // handed down whole, not split
  EXPECT_TRUE(reports.messages().empty());
}

TEST_F(SectorEngine, APartitionLeavesSplitAndRetryToItsDisk) {
  ScopedSupport disk(FakeSupport::inMemory(1000));
  numberSectors(disk.as());
  disk->failRead(10 + 130);
  // The partition hands its request down whole, and the disk cuts and retries it. The chunks are
  // counted from the start of the request, disk sector 10, which gives 10, 138 and 266. Splitting
  // on both levels would repeat failing sectors twice and report them twice.
  ScopedSupport part(new FakePartition(disk.get(), 10, 500));
  std::vector<u8> buffer(300 * 512);
  ReporterLog reports;
  EXPECT_FALSE(part.get()->readSectors(0, 300, buffer.data(), ReporterLog::report));
  EXPECT_EQ(qvtest::toString(disk->calls()),
            "R10+128 R138+128 " + singles('R', 138, 265) + " R266+44");
  EXPECT_EQ(reports.messages(), std::vector<std::string>{"Error when reading sector 140."});
  EXPECT_EQ(buffer[0], mark(10));
  // Partition sector 131 is disk sector 141, right after the bad one, so this shows that the retry
  // went on past the failure.
  EXPECT_EQ(buffer[131 * 512], mark(141));
}

TEST_F(SectorEngine, PartitionWritesBypassTheDiskWindowOnlyWhenOpen) {
  ScopedSupport disk(FakeSupport::inMemory(1000));
  ScopedSupport part(new FakePartition(disk.get(), 10, 500));
  std::vector<u8> buffer(512, 0x42);
  ReporterLog reports;
  // Neither support is open yet, and the write must be refused before a raw call reaches the disk.
  EXPECT_FALSE(part.get()->writeSectors(0, 1, buffer.data(), ReporterLog::report));
  EXPECT_TRUE(disk->calls().empty());
  ASSERT_TRUE(part.open());
  EXPECT_TRUE(part.get()->writeSectors(0, 1, buffer.data(), ReporterLog::report));
  EXPECT_EQ(disk->sector(10)[0], 0x42);
  // The single message comes from the refused write; the one made after the open adds none.
  EXPECT_EQ(reports.messages(), std::vector<std::string>{"Support is protected to not be written."});
}

// ---------------------------------------------------------------------------------------
// Write protection and the write window.

TEST_F(SectorEngine, WritesNeedAnOpenSupportOrTheWindow) {
  struct Case {
    const char* name;
    bool open, writable;
    // Sectors that may be written while the support is closed; a count of 0 means there is no
    // window.
    u64 windowFirst, windowCount;
    u64 sector;
    u32 count;
    bool ok;
  };
  // The whole range must lie in the window; it is not trimmed as an overrun of the support is.
  // Window 10 + 10 covers 10 to 19, so 12 + 5 passes while 15 + 10 and 5 + 10 are refused
  // outright. The protected case has a window over the whole support and still fails, as
  // protection comes first. In the last case 3 - (2^64 - 6) wraps to 9, which is below 10, so
  // comparing that difference with the count would accept the sector.
  const Case cases[] = {
      {"never opened, no window", false, true, 0, 0, 0, 1, false},
      {"open", true, true, 0, 0, 0, 1, true},
      {"open but write-protected", true, false, 0, 100, 0, 1, false},
      {"inside the window", false, true, 10, 10, 12, 5, true},
      {"window end", false, true, 10, 10, 19, 1, true},
      {"past the window", false, true, 10, 10, 15, 10, false},
      {"before the window", false, true, 10, 10, 5, 10, false},
      {"huge window start", false, true, ~(u64)0 - 5, 10, 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSupport fake(FakeSupport::inMemory(100));
    if (c.open) {
      ASSERT_TRUE(fake.open());
    }
    fake->setWritableFlag(c.writable);
    fake->setWriteWindow(c.windowFirst, c.windowCount);
    std::vector<u8> buffer((size_t)c.count * 512);
    ReporterLog reports;
    EXPECT_EQ(fake->writeSectors(c.sector, c.count, buffer.data(), ReporterLog::report), c.ok);
    if (!c.ok) {
      // A refusal happens before any transfer, so no part of the range is written.
      EXPECT_TRUE(fake->calls().empty());
      EXPECT_EQ(reports.messages(),
                std::vector<std::string>{"Support is protected to not be written."});
    }
  }
  // writeSectorsChecked bypasses the window on request, not the protection.
  ScopedSupport fake(FakeSupport::inMemory(100));
  std::vector<u8> buffer(512);
  // This support was never opened and has no window; the last argument alone lets the write
  // through.
  EXPECT_TRUE(fake->writeSectorsChecked(3, 1, buffer.data(), nullptr, true));
  fake->setWritableFlag(false);
  EXPECT_FALSE(fake->writeSectorsChecked(3, 1, buffer.data(), nullptr, true));
}

// The hook takes no arguments, so the count has to live outside the test. Each test that uses it
// must set it to zero first.
int changeNotices = 0;
void countChange() { changeNotices++; }

TEST_F(SectorEngine, EveryWriteTellsThePathLayer) {
  supportHooks.notifyChange = countChange;
  changeNotices = 0;
  ScopedSupport fake(FakeSupport::inMemory(100));
  std::vector<u8> buffer(512);
  fake->writeSectors(0, 1, buffer.data(), nullptr);  // refused: still notified
  EXPECT_EQ(changeNotices, 1);
  ASSERT_TRUE(fake.open());
  fake->writeSectors(0, 1, buffer.data(), nullptr);
  EXPECT_EQ(changeNotices, 2);
  std::vector<u8> readBack(512);
  fake->readSectors(0, 1, readBack.data(), nullptr);
  // Reads leave the count alone.
  EXPECT_EQ(changeNotices, 2);
}

struct Written {
  const Support_Bloc* support;
  u64 sector;
  u64 count;
  // Compares the support by address: two supports with equal contents still count as different
  // ones.
  bool operator==(const Written& o) const {
    return support == o.support && sector == o.sector && count == o.count;
  }
};
// Lets the test framework print the entries of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& os, const Written& w) {
  return os << "{" << w.support << ", " << w.sector << ", " << w.count << "}";
}
std::vector<Written> written;
void recordWritten(const Support_Bloc* support, u64 sector, u64 count) {
  written.push_back({support, sector, count});
}

// Every support of the medium hears of a write once, in its own sectors, whichever of them
// it went through: the disk, a partition, a partition inside another one.
TEST_F(SectorEngine, CachesHearOfEveryWriteOnEveryLevel) {
  supportHooks.sectorsWritten = recordWritten;
  written.clear();
  // The first partition covers disk sectors 10 to 509 and the other one 600 to 699, which leaves
  // 510 to 599 free between them. The expected ranges below all follow from these numbers.
  ScopedSupport disk(FakeSupport::inMemory(1000));
  ScopedSupport part(new FakePartition(disk.get(), 10, 500, 1));
  ScopedSupport inner(new FakePartition(part.get(), 100, 50, 2));  // disk sectors 110..159
  ScopedSupport other(new FakePartition(disk.get(), 600, 100, 3));
  ScopedSupport elsewhere(FakeSupport::inMemory(1000));
  // Gives this one the identity of another disk. It stays registered during the whole test but
  // appears in no expected list, so a write must not be announced to supports of a different
  // medium.
  elsewhere->setFakeIdentity(SUPPORT_KIND_DISK, 7);
  std::vector<u8> buffer(200 * 512);
  part.get()->writeSectors(0, 1, buffer.data(), nullptr);  // refused: nothing reached a disk
  EXPECT_TRUE(written.empty());
  for (ScopedSupport* s : {&disk, &part, &inner, &other}) ASSERT_TRUE(s->open());
  Support_Bloc* d = disk.get();
  Support_Bloc* p = part.get();
  Support_Bloc* i = inner.get();
  Support_Bloc* o = other.get();

  struct Case {
    const char* name;
    Support_Bloc* through;
    u64 sector;
    u32 count;
    std::vector<Written> heard;  // in registry order
  };
  // Each support hears the overlap with its own range, counted from its own start. Disk sectors
  // 105 to 114 are 95 to 104 of the first partition, and the 5 from 110 on are 0 to 4 of the inner
  // one. A write that goes through a partition is also told upwards: inner 49 is 149 in its parent
  // and 159 on the disk. A write past the end is announced only up to sector 999.
  const Case cases[] = {
      {"through the partition, partly failing", p, 1, 3, {{d, 11, 3}, {p, 1, 3}}},
      {"through the disk, across the partition's start", d, 5, 10, {{d, 5, 10}, {p, 0, 5}}},
      {"through the disk, into the inner partition", d, 105, 10, {{d, 105, 10}, {p, 95, 10}, {i, 0, 5}}},
      {"through the inner partition", i, 49, 1, {{d, 159, 1}, {p, 149, 1}, {i, 49, 1}}},
      {"through the disk, over all of the second partition", d, 590, 200, {{d, 590, 200}, {o, 0, 100}}},
      {"through the disk, between the partitions", d, 520, 60, {{d, 520, 60}}},
      {"through the disk, past its end", d, 990, 20, {{d, 990, 10}}},
  };
  // Disk sector 12 lies in the ranges of the first two cases. They still expect the full range,
  // since a failed write may have changed the medium and a cache must not keep old data for it.
  disk->failWrite(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written.clear();
    c.through->writeSectors(c.sector, c.count, buffer.data(), nullptr);
    EXPECT_EQ(written, c.heard);
  }
}

// ---------------------------------------------------------------------------------------
// The volume name cache.

int probes = 0;
bool writableDuringProbe = true;
bool inUseAnswer = false;
// Counts the lookups and notes whether the support could be written meanwhile. The result is just
// some non-null pointer; probeLabel ignores it, so it must not be used as a real driver.
IO_Driver* probeDriver(Support_Bloc* support, u32, void*) {
  probes++;
  writableDuringProbe = support->isWritable();
  return reinterpret_cast<IO_Driver*>(&probes);
}
// The label carries the number of lookups so far, so a cached name and a fresh one can be told
// apart. It is allocated on the heap, as name() frees the text it gets.
char* probeLabel(IO_Driver*) {
  std::string label = "LABEL" + std::to_string(probes);
  return strdup(label.c_str());
}
bool probeInUse(const Support_Bloc*, bool) { return inUseAnswer; }

TEST_F(SectorEngine, VolumeNameIsLookedUpAgainAfterAnyWrite) {
  supportHooks.getDriver = probeDriver;
  supportHooks.getVolumeLabel = probeLabel;
  supportHooks.isSupportInUse = probeInUse;
  probes = 0;
  inUseAnswer = false;
  ScopedSupport fake(FakeSupport::inMemory(100));
  ASSERT_TRUE(fake.open());
  // getVolumeName hands over a heap text or null. The text is copied before it is freed, and free
  // accepts null.
  auto name = [&]() {
    char* text = fake->getVolumeName();
    std::string out = text ? text : "(null)";
    free(text);
    return out;
  };
  EXPECT_EQ(name(), "LABEL1");
  EXPECT_EQ(name(), "LABEL1");  // cached
  // The support is write-protected while the driver looks at it, and the line below checks that
  // the flag is set back afterwards.
  EXPECT_FALSE(writableDuringProbe);
  EXPECT_TRUE(fake->isWritable());
  std::vector<u8> buffer(512);
  // Sector 5 has no special role: a write anywhere drops the name, and the next call must probe
  // again.
  fake->writeSectors(5, 1, buffer.data(), nullptr);
  EXPECT_EQ(name(), "LABEL2");
  // Even a refused write drops the cache.
  fake->setWritableFlag(false);
  fake->writeSectors(5, 1, buffer.data(), nullptr);
  EXPECT_EQ(name(), "LABEL3");

  // Held for writing by someone else: the label stays unknown and is asked again.
  fake->forgetVolumeName();
  inUseAnswer = true;
  EXPECT_EQ(name(), "(null)");
  EXPECT_EQ(name(), "(null)");
  // The count stays at 3, so while the support is in use the driver is not even asked.
  EXPECT_EQ(probes, 3);
  inUseAnswer = false;
  // The earlier null was not cached: as soon as the support is free, the next call probes without
  // another forgetVolumeName.
  EXPECT_EQ(name(), "LABEL4");

  // A support whose partitions are host volumes has no label of its own.
  ScopedSupport disk(FakeSupport::inMemory(100));
  disk->addPath("/dev/sdz1", false);
  char* none = disk->getVolumeName();
  EXPECT_EQ(none, nullptr);
  // The count is still 4: the null comes from the path alone, with no lookup of a driver.
  EXPECT_EQ(probes, 4);
}

// ---------------------------------------------------------------------------------------
// Host paths and the checks built on them.

char* driveOfPath(const char* path) {
  // "/mnt/x/file" lies on the volume mounted at "/mnt/x".
  std::string p = path;
  // The search starts behind "/mnt/", which is 5 characters long: "/mnt/x/file" has its next slash
  // at 6 and gives "/mnt/x". With no further slash, find returns npos and the whole path is kept.
  size_t slash = p.find('/', 5);
  return strdup(p.substr(0, slash).c_str());
}

TEST_F(SectorEngine, HostPaths) {
  ScopedSupport fake(FakeSupport::inMemory(10));
  fake->addPath("/dev/sdz1", true);
  fake->addPath("/DEV/SDZ1", false);  // same path, other case: not added
  fake->addPath(nullptr, true);
  ASSERT_EQ(fake->getPaths().getCount(), 1u);
  // The flag of the first call survives: the second one named the same path with false and was
  // dropped whole, flag included.
  EXPECT_TRUE(fake->isPathOwn(0));
  EXPECT_TRUE(fake->containsPath("/Dev/Sdz1"));
  EXPECT_FALSE(fake->containsPath(nullptr));
  fake->removePath("/DEV/SDZ1");  // removal wants the same spelling
  EXPECT_EQ(fake->getPaths().getCount(), 1u);
  fake->removePath("/dev/sdz1");
  EXPECT_EQ(fake->getPaths().getCount(), 0u);

  fake->addMount(3);
  // A mount number is kept in the same list as the paths, written as "//" and the number.
  ASSERT_EQ(fake->getPaths().getCount(), 1u);
  EXPECT_STREQ(fake->getPaths()[0], "//3");
  fake->removeMount(3);
  EXPECT_EQ(fake->getPaths().getCount(), 0u);

  fake->addPath("/mnt/x", true);
  StringArray names;
  names.add("/elsewhere");
  // Null means that nothing speaks against the restore; otherwise the result is a message the
  // caller must free.
  EXPECT_EQ(fake->checkRestoreTarget(&names), nullptr);
  // The match is now the second name, so the check must go through the whole list, and it ignores
  // case as containsPath does.
  names.add("/MNT/X");
  char* refusal = fake->checkRestoreTarget(&names);
  ASSERT_NE(refusal, nullptr);
  EXPECT_STREQ(refusal,
               "You cannot restore this element because saved file is on it and\n"
               "this will generate an error with data into file and on element lost.");
  free(refusal);

  EXPECT_EQ(fake->checkCreateFile("/mnt/x/file"), nullptr);  // no path layer: no drive
  supportHooks.getDriveOfPath = driveOfPath;
  refusal = fake->checkCreateFile("/mnt/x/file");
  ASSERT_NE(refusal, nullptr);
  EXPECT_STREQ(refusal,
               "You cannot create a file/directory on this drive because it is on\n"
               "element to save.");
  free(refusal);
  // The drive of this file is "/mnt/y", which is not among the paths of the support, so creating
  // it is allowed.
  EXPECT_EQ(fake->checkCreateFile("/mnt/y/file"), nullptr);
}

// ---------------------------------------------------------------------------------------
// Opening and closing.

TEST_F(SectorEngine, AFailedOpenIsNotRetried) {
  ScopedSupport fake(FakeSupport::inMemory(10));
  fake->failOpen("no device");
  EXPECT_STREQ(fake->openOnce(), "no device");
  // The second call returns the remembered message; the count below stays at 1 because the device
  // is not tried again.
  EXPECT_STREQ(fake->openOnce(), "no device");
  EXPECT_EQ(fake->openCount(), 1);
  EXPECT_FALSE(fake->isOpened());
}

TEST_F(SectorEngine, BaseOpenAcceptsOnlyDeviceKindsWithASectorSize) {
  // Overrides nothing, so the open under test is that of the base class. A generic kind keeps the
  // identity the constructor gave it, and other kinds get one with a device number.
  class Plain : public Support_Bloc {
   public:
    Plain(u16 size, u32 kind) : Support_Bloc(size, 0, 10, 0, 0, 0, 0, 0, 0) {
      if (kind != SUPPORT_KIND_GENERIC) {
        T_SupportIdentity id = getIdentity();
        id.kind = kind;
        id.value.number = 200;
        setIdentity(id);
      }
    }
  };
  struct Case {
    u16 size;
    u32 kind;
    bool opens;
  } cases[] = {{512, SUPPORT_KIND_DISK, true},
               {0, SUPPORT_KIND_DISK, false},
               {512, SUPPORT_KIND_GENERIC, false}};
  for (const Case& c : cases) {
    ScopedSupport plain(new Plain(c.size, c.kind));
    const char* message = plain.get()->openOnce();
    if (c.opens) {
      // Null is success here; a text is the reason for the refusal.
      EXPECT_EQ(message, nullptr);
      // Only the open that succeeded is followed by a release.
      plain.get()->release(SUPPORT_ACCESS_READ);
    } else {
      EXPECT_STREQ(message, "Program cannot treat this type of element for this operation.");
    }
  }
}

TEST_F(SectorEngine, BaseRawReadOfOneSectorLeavesZeros) {
  ScopedSupport plain(new Support_Bloc(512, 0, 10, 0, 0, 0, 0, 0, 0));
  std::vector<u8> buffer(2 * 512, 0x77);
  ReporterLog reports;
  // The base class has no medium of its own, so the chunk of two fails, and then each sector fails
  // alone and is reported. The 0x77 fill shows that the zeros at both ends of the buffer were put
  // there by the read.
  EXPECT_FALSE(plain.get()->readSectors(0, 2, buffer.data(), ReporterLog::report));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1023], 0);
  EXPECT_EQ(reports.messages(), (std::vector<std::string>{"Error when reading sector 0.",
                                                          "Error when reading sector 1."}));
}

// The block runs in a child process, so the exit ends the child and the test program goes on.
// Reading from /dev/null makes any wait for input end at once, and dup2 sends standard output to
// standard error, the stream whose text is matched.
TEST_F(SectorEngine, ReadAcquireOfAClosedSupportIsFatal) {
  // The fatal exit prints on standard output: send it where the death test looks.
  EXPECT_EXIT(
      {
        freopen("/dev/null", "r", stdin);
        dup2(2, 1);
        FakeSupport* fake = FakeSupport::inMemory(10);
        fake->acquire(SUPPORT_ACCESS_READ);
      },
      ::testing::ExitedWithCode(1), "Support has not been initialized before accessing it.");
}

// ---------------------------------------------------------------------------------------
// CHS addresses.

TEST_F(SectorEngine, ChsConversion) {
  ScopedSupport fake(FakeSupport::inMemory(16 * 63 * 20));
  // 63 sectors per track and 16 heads make 1008 sectors per cylinder, and the support holds 20 of
  // these.
  fake->setGeometry(63, 16, 0);
  struct Case {
    u64 lba;
    u8 head;
    // Sectors count from 1, heads and cylinders from 0, so lba = (cylinder * 16 + head) * 63 +
    // sector - 1. For 1007 that is 15 * 63 + 62, the last sector of cylinder 0, and 1008 starts
    // cylinder 1. The last sector, 20159, is (19 * 16 + 15) * 63 + 62.
    u16 sector, cylinder;
  } cases[] = {{0, 0, 1, 0}, {62, 0, 63, 0}, {63, 1, 1, 0}, {1007, 15, 63, 0}, {1008, 0, 1, 1},
               {16 * 63 * 20 - 1, 15, 63, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    T_Chs chs;
    fake->lbaToChs(&chs, c.lba);
    EXPECT_EQ(chs.head, c.head);
    EXPECT_EQ(chs.sector, c.sector);
    EXPECT_EQ(chs.cylinder, c.cylinder);
    // Converting back must give the same number, so the two directions are checked against each
    // other as well as against the table.
    EXPECT_EQ(fake->chsToLba(&chs), c.lba);
    EXPECT_TRUE(fake->isValidChs(&chs));
  }
  // The values are head, sector, cylinder. Each address breaks one limit: heads end at 15, sectors
  // run from 1 to 63, and cylinders end at 19.
  T_Chs outside = {16, 1, 0};
  EXPECT_FALSE(fake->isValidChs(&outside));
  outside = {0, 0, 0};
  EXPECT_FALSE(fake->isValidChs(&outside));
  outside = {0, 64, 0};
  EXPECT_FALSE(fake->isValidChs(&outside));
  outside = {0, 1, 20};
  EXPECT_FALSE(fake->isValidChs(&outside));

  // Without a geometry every address is zero.
  ScopedSupport flat(FakeSupport::inMemory(10));
  // Starts with nines, so the zeros below must have been stored by the call.
  T_Chs chs = {9, 9, 9};
  flat->lbaToChs(&chs, 5);
  EXPECT_EQ(chs.head, 0);
  EXPECT_EQ(chs.sector, 0);
  EXPECT_EQ(chs.cylinder, 0);
}

// ---------------------------------------------------------------------------------------
// Redirection of a sector range.

TEST_F(SectorEngine, RedirectionKeepsOnlyRangesInsideTheSupport) {
  ScopedSupport fake(FakeSupport::inMemory(100));
  // The arguments are the first sector, the target and the count: 10 to 14 are taken from 50 to
  // 54. Both ranges must fit into the 100 sectors, so 98 + 5 fails on the source side and 97 + 5
  // on the target side. A count of 2^64 - 1 would wrap 10 + count to 9, and it must be refused as
  // well. Sector 100 is one past the end.
  EXPECT_TRUE(fake->setRedirection(10, 50, 5));
  EXPECT_FALSE(fake->setRedirection(98, 50, 5));
  EXPECT_FALSE(fake->setRedirection(10, 97, 5));
  EXPECT_FALSE(fake->setRedirection(10, 50, ~(u64)0));
  EXPECT_FALSE(fake->setRedirection(100, 0, 1));
}

TEST_F(SectorEngine, RedirectedSectorsComeFromTheTarget) {
  ScopedSupport fake(FakeSupport::inMemory(100));
  numberSectors(fake.as());
  ASSERT_TRUE(fake->setRedirection(10, 50, 5));
  std::vector<u8> buffer(20 * 512);
  // Sectors 5 to 24 are cut where the redirection starts and ends: 5 to 9 in place, 10 to 14 from
  // 50 to 54, then 15 to 24 in place. Each piece must still land at its own offset in the buffer.
  EXPECT_TRUE(fake->readSectors(5, 20, buffer.data(), nullptr));
  EXPECT_EQ(qvtest::toString(fake->calls()), "R5+5 R50+5 R15+10");
  for (u64 i = 0; i < 20; i++) {
    u64 s = 5 + i;
    u64 from = (s >= 10 && s < 15) ? 50 + (s - 10) : s;
    ASSERT_EQ(buffer[i * 512], mark(from)) << "sector " << s;
  }
  // Writes into the range go to the target.
  ASSERT_TRUE(fake.open());
  fake->clearCalls();
  std::vector<u8> one(512, 0xAB);
  EXPECT_TRUE(fake->writeSectors(12, 1, one.data(), nullptr));
  EXPECT_EQ(qvtest::toString(fake->calls()), "W52+1");
  EXPECT_EQ(fake->sector(52)[0], 0xAB);
  // The redirected sector keeps its own content. The fake is looked at directly here, as a read
  // through the engine would return sector 52.
  EXPECT_EQ(fake->sector(12)[0], mark(12));
}

// ---------------------------------------------------------------------------------------
// Texts of the base.

TEST_F(SectorEngine, BaseTexts) {
  // 2048 sectors of 512 bytes are 1048576 bytes, the "1024.00 kB" of the element line below.
  ScopedSupport fake(FakeSupport::inMemory(2048));
  // Maps a null text to "(null)" so that it can be compared like the others, and frees what
  // getText returned.
  auto text = [&](u32 index) {
    char* t = fake->getText(index);
    std::string out = t ? t : "(null)";
    free(t);
    return out;
  };
  EXPECT_EQ(text(0), "Supports");
  EXPECT_EQ(text(1), "(null)");
  EXPECT_EQ(text(7), "Support choice");
  EXPECT_EQ(text(12), "Dis | Support                | Device   | Id. | Size(MB)   | Name");
  // Compares the first 58 characters, up to the colon, and leaves the rest of the long text out.
  EXPECT_EQ(text(16).substr(0, 58), "This window requests you support where is element to save:");
  EXPECT_NE(text(16).find("* Linux devices: block devices defined into /etc/fstab file."),
            std::string::npos);
  // An element line: the empty columns padded to 39, a blank Id., the size, no name.
  EXPECT_EQ(text(3), std::string("    |                        |         ") + " |     | " +
                         "1024.00 kB" + " | ");
  // Index 1 has no text, as checked above. This call turns the null into an empty string, which
  // the caller must free like any other.
  char* empty = fake->getTextOrEmpty(1);
  EXPECT_STREQ(empty, "");
  free(empty);
  // The largest 64-bit number has 20 digits; a signed conversion would print -1.
  char* number = fake->sectorNumberText(18446744073709551615ull);
  EXPECT_STREQ(number, "18446744073709551615");
  free(number);
}

// ---------------------------------------------------------------------------------------
// The engine over real images (the way every driver test opens its fixtures).

TEST_F(SectorEngine, ReadsAndWritesMkfsImagesOfAnySectorSize) {
  // Without these tools the test is skipped, not failed.
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("fsck.fat");
  for (u16 sectorSize : {(u16)512, (u16)4096}) {
    SCOPED_TRACE(sectorSize);
    qvtest::TempDir dir;
    std::string image = dir.file("fat.img");
    ASSERT_TRUE(qvtest::makeZeroFile(image, 16ull << 20));
    // The file system gets the same sector size as the fake that opens it below, otherwise the
    // sector numbers of the two would not match.
    ASSERT_EQ(qvtest::run("mkfs.fat -S " + std::to_string(sectorSize) + " -n ENGINE " +
                          qvtest::quote(image)).status, 0);
    ScopedSupport fake(FakeSupport::onFile(image, sectorSize));
    ASSERT_TRUE(fake);
    // 16 MiB are 32768 sectors of 512 bytes or 4096 sectors of 4096.
    EXPECT_EQ(fake->getSectorCount(), (16ull << 20) / sectorSize);
    ASSERT_TRUE(fake.open());
    std::vector<u8> boot(sectorSize);
    ASSERT_TRUE(fake->readSectors(0, 1, boot.data(), nullptr));
    // The field is stored low byte first and the shift binds tighter than the or: 4096 is 0x00
    // then 0x10. The signature checked below stays at bytes 510 and 511 with larger sectors too.
    EXPECT_EQ(boot[11] | boot[12] << 8, sectorSize);  // bytes per sector of the boot sector
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    // The last sectors lie in the free data area: writing them leaves a clean volume.
    u64 last = fake->getSectorCount() - 3;
    std::vector<u8> pattern(3 * sectorSize);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = (u8)(i * 7 + 1);
    ASSERT_TRUE(fake->writeSectors(last, 3, pattern.data(), nullptr));
    // dd reads the sectors back from the file, cmp compares them with what was written.
    std::string expected = dir.file("pattern");
    ASSERT_TRUE(qvtest::writeFile(expected, pattern.data(), pattern.size()));
    // Checks the file without going through the engine, so a read and a write that are wrong in
    // the same way cannot hide each other. The status of the pipe is that of cmp, its last
    // command.
    qvtest::CommandResult same = qvtest::run(
        "dd if=" + qvtest::quote(image) + " bs=" + std::to_string(sectorSize) + " skip=" +
        std::to_string(last) + " count=3 status=none | cmp - " + qvtest::quote(expected));
    EXPECT_EQ(same.status, 0) << same.output;
    // Lets go of the support before the volume is checked, so the check sees the image when the
    // engine is done with it.
    fake.reset();
    qvtest::Verdict verdict = qvtest::checkFat(image);
    EXPECT_TRUE(verdict.ok) << verdict.result.output;
  }
}

}  // namespace
