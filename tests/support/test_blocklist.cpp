// Block lists: entry limits and merges, the cursor over runs, holes and never-written
// runs, and growth and shrinking through an owner driver.
#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/common/fake_driver.h"
#include "support/blocklist.h"
#include "support/driver_manager.h"

namespace {

// "first:length" per entry, 'h' for holes, 'u' for never-written runs.
std::string entries(const BlockList& l) {
  std::string s;
  for (size_t i = 0; i < l.getEntryCount(); i++) {
    const BlockList::T_BlockList& e = l.getEntry(i);
    if (!s.empty()) s += " ";
    if (e.length == 0)
      s += "h" + std::to_string(e.first);
    else
      s += std::string(e.length & BLOCKLIST_UNINITIALIZED ? "u" : "") + std::to_string(e.first) +
           ":" + std::to_string(e.length & BLOCKLIST_MAX_RUN);
  }
  return s;
}

struct Piece {
  u32 count;
  u64 first;
  bool hole;
  bool initialized;
};

Piece runAt(BlockList& l, u64 block, u32 maximum) {
  Piece p{};
  p.count = l.getRunAt(block, maximum, &p.first, &p.hole, &p.initialized);
  return p;
}

TEST(BlockList, EntriesAreSplitAtTheirLimitsAndMerged) {
  BlockList l(nullptr, ~0ull);
  l.addRun(1000, 0x80000000u);
  EXPECT_EQ("1000:2147483647 2147484647:1", entries(l));
  l.addRun(1000 + 0x80000000ull, 5);  // right after: the short entry grows
  EXPECT_EQ("1000:2147483647 2147484647:6", entries(l));
  l.addRun(5, 2);  // not contiguous
  l.addUninitializedRun(7, 3);  // never merged
  l.addRun(10, 1);              // after an uninitialised run: not merged either
  EXPECT_EQ("1000:2147483647 2147484647:6 5:2 u7:3 10:1", entries(l));
  EXPECT_EQ(0x80000000ull + 5 + 2 + 3 + 1, l.getTotalBlocks());
  EXPECT_FALSE(l.hasHole());
  EXPECT_EQ(0x7FFFFFFFu, l.runLength(0));
  EXPECT_EQ(3u, l.runLength(3));
  EXPECT_EQ(0u, l.runLength(5));

  BlockList holes(nullptr, ~0ull);
  holes.addHole(0xFFFFFFF0ull);
  holes.addHole(0xFFFFFFF0ull);
  EXPECT_EQ("h4294967295 h4294967265", entries(holes));
  EXPECT_EQ(2 * 0xFFFFFFF0ull, holes.getTotalBlocks());
  EXPECT_TRUE(holes.hasHole());
  BlockList bigHole(nullptr, ~0ull);
  bigHole.addHole(3 * 0xFFFFFFFFull + 1);
  EXPECT_EQ("h4294967295 h4294967295 h4294967295 h1", entries(bigHole));
  bigHole.addUninitializedRun(1, 0x80000001u);
  EXPECT_EQ("h4294967295 h4294967295 h4294967295 h1 u1:2147483647 u2147483648:2", entries(bigHole));
}

TEST(BlockList, SeekAndPieces) {
  BlockList empty(nullptr, 100);
  EXPECT_TRUE(empty.seek(0));
  EXPECT_FALSE(empty.seek(1));
  EXPECT_EQ(0u, runAt(empty, 0, 10).count);

  BlockList l(nullptr, ~0ull);
  l.addRun(50, 4);             // logical 0-3
  l.addHole(3);                // 4-6
  l.addUninitializedRun(90, 2);  // 7-8
  l.addRun(20, 5);             // 9-13

  EXPECT_FALSE(l.seek(14));  // the exact total is past the end
  EXPECT_FALSE(l.seek(1000));

  struct {
    u64 block;
    u32 maximum;
    Piece expected;
  } cases[] = {
      {0, 10, {4, 50, false, true}},
      {0, 3, {3, 50, false, true}},
      {2, 10, {2, 52, false, true}},
      {4, 10, {3, 0, true, false}},   // start of the second entry
      {5, 1, {1, 0, true, false}},
      {7, 10, {2, 90, false, false}},  // never written: real blocks, not initialised
      {8, 10, {1, 91, false, false}},
      {9, 2, {2, 20, false, true}},
      {13, 10, {1, 24, false, true}},
      {14, 10, {0, 0, false, false}},  // beyond the end: outputs cleared
  };
  for (auto& c : cases) {
    Piece p = runAt(l, c.block, c.maximum);
    EXPECT_EQ(c.expected.count, p.count) << "block " << c.block;
    EXPECT_EQ(c.expected.first, p.first) << "block " << c.block;
    EXPECT_EQ(c.expected.hole, p.hole) << "block " << c.block;
    EXPECT_EQ(c.expected.initialized, p.initialized) << "block " << c.block;
  }

  // One request walks across entries until it is served.
  ASSERT_TRUE(l.seek(2));
  u64 first;
  bool hole, init;
  EXPECT_EQ(2u, l.getNextRun(8, &first, &hole, &init));
  EXPECT_EQ(52u, first);
  EXPECT_EQ(3u, l.next(&first, &hole, &init));
  EXPECT_TRUE(hole);
  EXPECT_EQ(2u, l.next(&first, &hole, &init));
  EXPECT_EQ(90u, first);
  EXPECT_EQ(1u, l.next(&first, &hole, &init));  // the request of 8 ends inside the last run
  EXPECT_EQ(20u, first);
  EXPECT_EQ(0u, l.next(&first, &hole, &init));
  EXPECT_EQ(4u, l.getNextRun(8, &first, &hole, &init));  // the rest of that run
  EXPECT_EQ(21u, first);
  EXPECT_EQ(0u, l.next(&first, &hole, &init));  // the list is done
}

TEST(BlockList, PositionsOfBlocks) {
  BlockList l(nullptr, ~0ull);
  l.addRun(50, 4);
  l.addHole(3);
  l.addUninitializedRun(90, 2);
  l.addRun(20, 5);
  u64 offset = 0;
  EXPECT_TRUE(l.offsetOfBlock(52, &offset));
  EXPECT_EQ(2u, offset);
  EXPECT_TRUE(l.offsetOfBlock(91, &offset));
  EXPECT_EQ(8u, offset);
  EXPECT_TRUE(l.offsetOfBlock(24, &offset));
  EXPECT_EQ(13u, offset);
  EXPECT_FALSE(l.offsetOfBlock(0, &offset));  // a hole holds no disk block
  EXPECT_EQ(14u, offset);
  EXPECT_FALSE(l.offsetOfBlock(25, &offset));

  EXPECT_EQ(25u, l.lastBlock());
  l.addHole(10);
  EXPECT_EQ(25u, l.lastBlock());  // the run before the hole
  BlockList holes(nullptr, 10);
  holes.addHole(4);
  EXPECT_EQ(0u, holes.lastBlock());
  BlockList none(nullptr, 10);
  EXPECT_EQ(0u, none.lastBlock());
}

TEST(BlockList, MarkInitializedTakesWholeNeverWrittenRunsOnly) {
  BlockList l(nullptr, ~0ull);
  l.addRun(10, 2);               // 0-1
  l.addUninitializedRun(40, 4);  // 2-5
  l.addUninitializedRun(60, 2);  // 6-7
  l.addHole(1);                  // 8
  ASSERT_TRUE(l.seek(1));

  EXPECT_FALSE(l.markInitialized(2, 2));  // half a run
  EXPECT_FALSE(l.markInitialized(3, 3));  // not at an entry start
  EXPECT_FALSE(l.markInitialized(2, 6));  // two runs, the first not full
  EXPECT_FALSE(l.markInitialized(0, 2));  // an initialised run
  EXPECT_FALSE(l.markInitialized(8, 1));  // a hole
  EXPECT_FALSE(l.markInitialized(9, 1));  // past the end
  EXPECT_EQ("10:2 u40:4 u60:2 h1", entries(l));
  EXPECT_TRUE(l.markInitialized(6, 2));
  EXPECT_EQ("10:2 u40:4 60:2 h1", entries(l));
  // The cursor is where it was.
  u64 first;
  bool hole, init;
  EXPECT_EQ(1u, l.getNextRun(1, &first, &hole, &init));
  EXPECT_EQ(11u, first);

  // Full entries are taken on the way to the one that ends the range.
  BlockList big(nullptr, ~0ull);
  big.addUninitializedRun(100, 0x80000000u);
  big.addUninitializedRun(5, 1);
  EXPECT_FALSE(big.markInitialized(0, 0x80000002u));
  EXPECT_EQ("u100:2147483647 u2147483747:1 u5:1", entries(big));
  EXPECT_TRUE(big.markInitialized(0, 0x80000000u));
  EXPECT_EQ("100:2147483647 2147483747:1 u5:1", entries(big));
}

class BlockListGrowth : public ::testing::Test {
 protected:
  void SetUp() override { d = qvtest::FakeDriver::create(512, 64); }
  void TearDown() override { DriverManager::release(d); }
  void use(u64 first, u32 count) {
    u64 at = first;
    ASSERT_EQ(count, d->allocateBlocks(at, count, 0));
    ASSERT_EQ(first, at);
  }
  qvtest::FakeDriver* d;
};

TEST_F(BlockListGrowth, AllocatesFromTheHintAndMergesPieces) {
  BlockList none(nullptr, 100);
  EXPECT_EQ(0u, none.grow(3));  // no owner, no blocks

  use(0, 4);
  use(6, 2);  // free: 4-5, 8-63
  BlockList l(d, 63);
  d->setAllocationPiece(2);
  EXPECT_EQ(6u, l.allocate(4, 6));
  EXPECT_EQ("4:2 8:4", entries(l));  // pieces 4-5, 8-9, 10-11; the last two merged
  EXPECT_EQ(6u, l.getTotalBlocks());
  EXPECT_EQ(3u, l.grow(3));  // from the end of the last run
  EXPECT_EQ("4:2 8:7", entries(l));
}

TEST_F(BlockListGrowth, NeverKeepsBlocksAboveItsHighest) {
  use(0, 16);
  BlockList l(d, 20);
  EXPECT_EQ(5u, l.allocate(16, 10));
  EXPECT_EQ("16:5", entries(l));
  // The driver's piece 16-25 was cut at 20; what lies above was given back, and later
  // pieces from above the limit too, until the list gives up with "no space".
  for (u64 b = 16; b <= 20; b++) EXPECT_TRUE(d->isUsed(b)) << b;
  for (u64 b = 21; b < 64; b++) EXPECT_FALSE(d->isUsed(b)) << b;
  EXPECT_EQ((u32)ENOSPC, d->getError());
  EXPECT_FALSE(d->isInconsistent());
}

TEST_F(BlockListGrowth, FailedReleaseOfExcessMarksTheDriverInconsistent) {
  use(0, 16);
  BlockList l(d, 20);
  d->failFreeBlocks(true);
  EXPECT_EQ(0u, l.allocate(16, 10));
  EXPECT_EQ("", entries(l));
  EXPECT_TRUE(d->isInconsistent());
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE, d->getError());
}

TEST_F(BlockListGrowth, FreeLastGivesBlocksBackFromTheEnd) {
  use(0, 10);
  BlockList l(d, 63);
  l.addRun(0, 4);
  l.addHole(3);
  l.addUninitializedRun(4, 6);
  d->clearCalls();
  EXPECT_TRUE(l.freeLast(2));  // the uninitialised run shrinks and keeps its mark
  EXPECT_EQ("0:4 h3 u4:4", entries(l));
  ASSERT_EQ(1u, d->calls().size());
  EXPECT_EQ('f', d->calls()[0].kind);
  EXPECT_EQ(8u, d->calls()[0].first);
  EXPECT_EQ(2u, d->calls()[0].count);
  EXPECT_EQ(11u, l.getTotalBlocks());

  EXPECT_TRUE(l.freeLast(6));  // the run goes, the hole shrinks
  EXPECT_EQ("0:4 h1", entries(l));
  EXPECT_EQ(5u, l.getTotalBlocks());

  EXPECT_FALSE(l.freeLast(9));  // more than the list holds: everything goes
  EXPECT_EQ("", entries(l));
  EXPECT_EQ(0u, l.getTotalBlocks());
  for (u64 b = 0; b < 10; b++) EXPECT_FALSE(d->isUsed(b)) << b;

  BlockList failing(d, 63);
  failing.addRun(20, 3);
  d->failFreeBlocks(true);
  EXPECT_FALSE(failing.freeLast(1));
  EXPECT_EQ("20:3", entries(failing));
  EXPECT_EQ(3u, failing.getTotalBlocks());
  EXPECT_TRUE(d->isInconsistent());
}

TEST(BlockList, CopiesAreIndependent) {
  BlockList a(nullptr, 1000, 10, 5000);
  BlockList b(a);
  b.addRun(500, 1);
  EXPECT_EQ("1000:10", entries(a));
  EXPECT_EQ("1000:10 500:1", entries(b));
  EXPECT_EQ(5000u, b.getHighestBlock());
  a = b;
  EXPECT_EQ("1000:10 500:1", entries(a));
  BlockList c(nullptr, 1);
  c.appendList(b);
  EXPECT_EQ("1000:10 500:1", entries(c));
  EXPECT_EQ(0u, c.getTotalBlocks());  // appended entries leave the total alone
}

}  // namespace
