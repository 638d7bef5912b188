// The configuration overlay in front of a fake support: which reads the buffer serves,
// where writes go, the cancel poll, the uses it holds of the support behind, and that writes
// through either support reach the drivers of both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "foundation/memory.h"
#include "platform/deviceio.h"
#include "support/support_hooks.h"
#include "support/support_overlay.h"
#include "support/support_registry.h"

using qvtest::FakePartition;
using qvtest::FakeSupport;
using qvtest::RawCall;
using qvtest::ReporterLog;
using qvtest::ScopedSupport;

namespace {

const u64 kFirst = 10;
const u32 kCount = 2;
const u8 kBufferMark = 0xB0;  // buffer sector i holds kBufferMark + i in every byte

u8 innerMark(u64 sector) { return (u8)(sector + 1); }

// An overlay of sectors 10-11 over 64 numbered sectors; the creator's uses are the test's.
SupportWithConfiguration* makeOverlay(Support_Bloc* inner) {
  u8* buffer = static_cast<u8*>(allocateMemory((u64)kCount * 512));
  for (u32 i = 0; i < kCount; i++) memset(buffer + i * 512, kBufferMark + i, 512);
  return new SupportWithConfiguration(inner, kFirst, kCount, buffer);
}

struct Counts {
  u32 use, read, write;
  bool operator==(const Counts& o) const { return use == o.use && read == o.read && write == o.write; }
};
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{use " << c.use << ", read " << c.read << ", write " << c.write << "}";
}

// The registry's counts of a support; all zero when it is not registered.
Counts countsOf(const Support_Bloc* support) {
  for (size_t i = 0; i < SupportBlocManager::getCount(); i++) {
    const SupportBlocManager::T_ListeSupport* e = SupportBlocManager::getEntry(i);
    if (e->support == support) return {e->useCount, e->readCount, e->writeCount};
  }
  return {0, 0, 0};
}

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    initTransferLimits();
    supportHooks = T_SupportHooks();
    inner.reset(FakeSupport::inMemory(64));
    for (u64 s = 0; s < 64; s++) inner->fillSector(s, innerMark(s));
    ASSERT_TRUE(inner.open());
  }
  void TearDown() override { supportHooks = T_SupportHooks(); }

  // What each sector read through the overlay came from: 'B' buffer sector, 'I' the inner
  // sector of that number, '?' anything else.
  std::string sources(Support_Bloc* overlay, u64 sector, u32 count, bool* ok) {
    std::vector<u8> data((size_t)count * 512, 0xEE);
    *ok = overlay->readSectors(sector, count, data.data(), nullptr);
    std::string out;
    for (u32 i = 0; i < count; i++) {
      u8 b = data[(size_t)i * 512];
      u64 s = sector + i;
      if (s >= kFirst && s - kFirst < kCount && b == (u8)(kBufferMark + (s - kFirst)))
        out += 'B';
      else if (b == innerMark(s))
        out += 'I';
      else
        out += '?';
    }
    return out;
  }

  qvtest::ScriptedUi ui;
  ScopedSupport inner;
};

TEST_F(Overlay, ServesExactlyTheConfiguredRangeFromTheBuffer) {
  ScopedSupport overlay(makeOverlay(inner.get()));
  auto* o = overlay.as<SupportWithConfiguration>();
  EXPECT_FALSE(o->isConfigActive()) << "an overlay starts inactive";
  o->setConfigActive(true);
  struct Case {
    u64 sector;
    u32 count;
    const char* sources;
    std::vector<RawCall> innerCalls;
  } cases[] = {
      {10, 2, "BB", {}},
      {10, 1, "B", {}},
      {11, 1, "B", {}},
      {10, 3, "III", {{false, 10, 3}}},  // one sector more: the whole request from behind
      {9, 2, "II", {{false, 9, 2}}},     // overlapping only
      {11, 2, "II", {{false, 11, 2}}},
      {0, 1, "I", {{false, 0, 1}}},
  };
  for (const Case& c : cases) {
    inner->clearCalls();
    bool ok = false;
    EXPECT_EQ(sources(o, c.sector, c.count, &ok), c.sources) << c.sector << "+" << c.count;
    EXPECT_TRUE(ok);
    EXPECT_EQ(inner->calls(), c.innerCalls) << c.sector << "+" << c.count;
  }
  o->setConfigActive(false);
  bool ok = false;
  EXPECT_EQ(sources(o, 10, 2, &ok), "II") << "an inactive overlay forwards everything";

  // The form a factory builds when nothing is forced: no range, no buffer.
  ScopedSupport empty(new SupportWithConfiguration(inner.get(), 0, 0, nullptr));
  auto* e = empty.as<SupportWithConfiguration>();
  e->setConfigActive(true);
  EXPECT_EQ(sources(e, 0, 1, &ok), "I");
  EXPECT_TRUE(ok);
}

TEST_F(Overlay, WritesGoToTheSupportBehindAndNeverToTheBuffer) {
  ScopedSupport overlay(makeOverlay(inner.get()));
  auto* o = overlay.as<SupportWithConfiguration>();
  o->setConfigActive(true);
  std::vector<u8> data(3 * 512, 0x5A);
  inner->clearCalls();
  ASSERT_TRUE(o->writeSectors(9, 3, data.data(), nullptr));
  EXPECT_EQ(inner->calls(), (std::vector<RawCall>{{true, 9, 3}}));
  for (u64 s = 9; s < 12; s++) EXPECT_EQ(inner->sector(s), std::vector<u8>(512, 0x5A)) << s;

  // While active the range still reads as the buffer; afterwards as the medium.
  std::vector<u8> back(512);
  ASSERT_TRUE(o->readSectors(10, 1, back.data(), nullptr));
  EXPECT_EQ(back[0], kBufferMark);
  o->setConfigActive(false);
  ASSERT_TRUE(o->readSectors(10, 1, back.data(), nullptr));
  EXPECT_EQ(back, std::vector<u8>(512, 0x5A));
}

TEST_F(Overlay, ACancelAnswerFailsTheTransfer) {
  ScopedSupport overlay(makeOverlay(inner.get()));
  auto* o = overlay.as<SupportWithConfiguration>();
  o->setConfigActive(true);
  std::vector<u8> data(2 * 512, 0x77);
  struct Case {
    const char* name;
    bool write;
    u64 sector;
  } cases[] = {{"read from the buffer", false, 10},
               {"read from behind", false, 20},
               {"write", true, 10}};
  for (const Case& c : cases) {
    inner->clearCalls();
    ui.transferPolls = 0;
    ui.transferCancelAnswers = {true};
    bool ok = c.write ? o->writeSectors(c.sector, 2, data.data(), nullptr)
                      : o->readSectors(c.sector, 2, data.data(), nullptr);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(inner->calls().empty()) << c.name << ": " << qvtest::toString(inner->calls());
    EXPECT_EQ(ui.transferPolls, 1) << c.name;
  }
  EXPECT_EQ(inner->sector(10), std::vector<u8>(512, innerMark(10))) << "the cancelled write wrote";
  // Without a cancel the poll is still asked, and the transfer goes on.
  ui.transferPolls = 0;
  EXPECT_TRUE(o->readSectors(20, 2, data.data(), nullptr));
  EXPECT_EQ(ui.transferPolls, 1);
}

TEST_F(Overlay, ABadSectorBehindIsReportedOnce) {
  ScopedSupport overlay(makeOverlay(inner.get()));
  inner->failRead(12);
  ReporterLog log;
  std::vector<u8> data(4 * 512);
  EXPECT_FALSE(overlay.get()->readSectors(10, 4, data.data(), ReporterLog::report));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Error when reading sector 12."});
}

TEST_F(Overlay, HoldsTheSupportBehindForItsWholeLife) {
  const Counts before = countsOf(inner.get());  // the creator's use and one read use
  ASSERT_EQ(before, (Counts{2, 1, 0}));

  // Built on an open support: opened too, the creator holding its use and one read use.
  SupportWithConfiguration* o = makeOverlay(inner.get());
  EXPECT_TRUE(o->wasOpenedWithInner());
  EXPECT_TRUE(o->isOpened());
  EXPECT_EQ(countsOf(o), (Counts{1, 1, 0}));
  EXPECT_EQ(countsOf(inner.get()), (Counts{4, 2, 0})) << "its hold and the read use of its open";

  // Every use of the overlay holds the support behind; giving it back lets go.
  o->acquire(SUPPORT_ACCESS_READ_WRITE);
  EXPECT_EQ(countsOf(inner.get()), (Counts{5, 2, 0}));
  EXPECT_TRUE(SupportBlocManager::findConflict(inner.get(), false))
      << "an overlay held for writing stands for the support behind";
  EXPECT_FALSE(o->release(SUPPORT_ACCESS_READ_WRITE));
  EXPECT_EQ(countsOf(inner.get()), (Counts{4, 2, 0}));

  // The last release closes and deletes it: the support behind is as before.
  EXPECT_TRUE(o->release(SUPPORT_ACCESS_READ));
  EXPECT_EQ(countsOf(inner.get()), before);

  // Released with the creator's use only, it still gives back the read use it held.
  o = makeOverlay(inner.get());
  EXPECT_TRUE(o->release(SUPPORT_ACCESS_NONE));
  EXPECT_EQ(countsOf(inner.get()), before);
  EXPECT_EQ(inner->closeCount(), 0) << "the test's own read use keeps the fake open";
}

TEST_F(Overlay, OverAClosedSupportItOpensWithItAndClosesIt) {
  ScopedSupport closed(FakeSupport::inMemory(16));
  SupportWithConfiguration* o = makeOverlay(closed.get());
  EXPECT_FALSE(o->wasOpenedWithInner());
  EXPECT_FALSE(o->isOpened());
  EXPECT_EQ(countsOf(closed.get()), (Counts{2, 0, 0}));
  // Opening takes a read use of the overlay, which holds the fake and a read use of it.
  ASSERT_EQ(o->openOnce(), nullptr);
  EXPECT_EQ(closed->openCount(), 1);
  EXPECT_EQ(countsOf(o), (Counts{2, 1, 0}));
  EXPECT_EQ(countsOf(closed.get()), (Counts{4, 1, 0}));
  EXPECT_FALSE(o->release(SUPPORT_ACCESS_READ));
  EXPECT_EQ(closed->closeCount(), 1) << "the last reader of the overlay was the last of the fake";
  EXPECT_EQ(countsOf(closed.get()), (Counts{2, 0, 0}));
  EXPECT_TRUE(o->release(SUPPORT_ACCESS_NONE));
  EXPECT_EQ(countsOf(closed.get()), (Counts{1, 0, 0}));
}

TEST_F(Overlay, ForwardsIdentityChecksPathsAndGeometry) {
  ScopedSupport overlay(makeOverlay(inner.get()));
  auto* o = overlay.as<SupportWithConfiguration>();
  EXPECT_EQ(o->getKind(), (u32)SUPPORT_KIND_GENERIC);
  EXPECT_NE(o->getSerialNumber(), inner->getSerialNumber());
  EXPECT_EQ(o->getSectorCount(), 64u);
  EXPECT_EQ(o->getSectorSize(), 512);
  EXPECT_TRUE(o->isOnSupport(o));
  EXPECT_TRUE(o->isOnSupport(inner.get()));
  ScopedSupport other(FakeSupport::inMemory(4));
  EXPECT_FALSE(o->isOnSupport(other.get()));

  o->addPath("/mnt/x", true);
  EXPECT_TRUE(o->containsPath("/mnt/x"));
  EXPECT_TRUE(inner->containsPath("/mnt/x"));
  o->removePath("/mnt/x");
  EXPECT_FALSE(o->containsPath("/mnt/x"));
  EXPECT_FALSE(inner->containsPath("/mnt/x"));

  o->setSectorCount(40);
  EXPECT_EQ(o->getSectorCount(), 40u);
  EXPECT_EQ(inner->getSectorCount(), 40u);

  EXPECT_TRUE(o->isWritable());
  inner->setWritableFlag(false);
  EXPECT_FALSE(o->isWritable());
  ReporterLog log;
  std::vector<u8> data(512);
  EXPECT_FALSE(o->writeSectors(0, 1, data.data(), ReporterLog::report));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Support is protected to not be written."});
}

// Writes through the overlay or through the supports of its medium reach the drivers of
// all of them, each with the range in its own sectors.
std::vector<std::string>* heard = nullptr;
const Support_Bloc* names[4];
void recordWrite(const Support_Bloc* support, u64 sector, u64 count) {
  const char* name = "?";
  const char* labels[4] = {"disk", "partition", "overlay", "other"};
  for (int i = 0; i < 4; i++)
    if (names[i] == support) name = labels[i];
  heard->push_back(std::string(name) + " " + std::to_string(sector) + "+" + std::to_string(count));
}

TEST_F(Overlay, WritesOfItsMediumReachTheDriversOfEverySupportOnIt) {
  ScopedSupport disk(FakeSupport::inMemory(400));
  ASSERT_TRUE(disk.open());
  ScopedSupport partition(new FakePartition(disk.get(), 100, 200));
  ASSERT_TRUE(partition.open());
  ScopedSupport overlay(makeOverlay(partition.get()));
  ScopedSupport other(FakeSupport::inMemory(400));
  std::vector<std::string> log;
  heard = &log;
  names[0] = disk.get();
  names[1] = partition.get();
  names[2] = overlay.get();
  names[3] = other.get();
  supportHooks.sectorsWritten = recordWrite;
  std::vector<u8> data(2 * 512, 1);

  ASSERT_TRUE(disk->writeSectors(105, 2, data.data(), nullptr));
  EXPECT_EQ(log, (std::vector<std::string>{"disk 105+2", "partition 5+2", "overlay 5+2"}));
  log.clear();
  ASSERT_TRUE(overlay.get()->writeSectors(7, 2, data.data(), nullptr));
  EXPECT_EQ(log, (std::vector<std::string>{"disk 107+2", "partition 7+2", "overlay 7+2"}))
      << "told once to each, after the write";
  log.clear();
  ASSERT_TRUE(disk->writeSectors(10, 2, data.data(), nullptr));
  EXPECT_EQ(log, (std::vector<std::string>{"disk 10+2"})) << "outside the partition";
  heard = nullptr;
}

}  // namespace
