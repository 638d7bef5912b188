// Allocation bitmaps: ranges, counts and the run searches, by table and against a plain
// bit-by-bit model over random maps.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bitmap.h"

namespace {

// A map from a picture: '1' used, '0' free, anything else ignored.
BitMap fromPicture(const std::string& picture) {
  std::vector<bool> bits;
  for (char c : picture)
    if (c == '0' || c == '1') bits.push_back(c == '1');
  BitMap m(bits.size(), 0);
  m.clearRange(0, bits.size());
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i]) m.setRange(i, 1);
  return m;
}

std::string picture(const BitMap& m) {
  std::string s;
  for (u64 i = 0; i < m.getBitCount(); i++) s += m.test(i) ? '1' : '0';
  return s;
}

TEST(BitMap, RangesAreClippedAndCountsUseWholeBytes) {
  BitMap m(20, 7);
  EXPECT_EQ(7u, m.getUserValue());
  m.clearRange(0, 100);
  m.setRange(3, 14);
  EXPECT_EQ("00011111111111111000", picture(m));
  EXPECT_EQ(0xF8, m.getBytes()[0]);
  EXPECT_EQ(0xFF, m.getBytes()[1]);
  m.clearRange(5, 1000);
  EXPECT_EQ("00011000000000000000", picture(m));
  m.setRange(25, 3);  // beyond the map: nothing
  EXPECT_FALSE(m.test(25));
  EXPECT_FALSE(m.test(20));
  EXPECT_EQ(18u, m.countFree());
  EXPECT_EQ(3u, m.countFreeInRange(0, 5));
  EXPECT_EQ(0u, m.countFreeInRange(10, 5));
  EXPECT_EQ(15u, m.countFreeInRange(5, 500));

  BitMap twelve(12, 0);
  twelve.clearRange(0, 12);
  twelve.setRange(0, 4);
  EXPECT_EQ(8u, twelve.countFree());

  BitMap copy(m);
  copy.setRange(0, 20);
  EXPECT_EQ(18u, m.countFree());
  EXPECT_EQ(0u, copy.countFree());

  m.resize(0);
  EXPECT_EQ(nullptr, m.getBytes());
  EXPECT_EQ(0u, m.countFree());
  m.resize(9);
  EXPECT_EQ(2u, m.getByteCount());
}

TEST(BitMap, RunSearches) {
  //                   0         1         2         3
  //                   0123456789012345678901234567890123
  BitMap m = fromPicture("1110001111111000000011000000011111");
  u64 pos = 0, len = 0;

  // The first free run, and the part of a run after a position inside it.
  EXPECT_TRUE(m.findFreeRun(&pos, &len, ~0ull));
  EXPECT_EQ(3u, pos);
  EXPECT_EQ(3u, len);
  pos = 15;
  EXPECT_TRUE(m.findFreeRun(&pos, &len, ~0ull));
  EXPECT_EQ(15u, pos);
  EXPECT_EQ(5u, len);
  pos = 13;
  EXPECT_TRUE(m.findFreeRun(&pos, &len, 5));
  EXPECT_EQ(13u, pos);
  EXPECT_EQ(5u, len);  // capped by the maximum although the run is 7 long
  pos = 13;
  EXPECT_TRUE(m.findFreeRun(&pos, &len, 0));
  EXPECT_EQ(0u, len);

  // Limited searches stop at their end.
  pos = 13;
  EXPECT_TRUE(m.findFreeRunLimited(&pos, &len, 16, ~0ull));
  EXPECT_EQ(3u, len);
  pos = 6;
  EXPECT_FALSE(m.findFreeRunLimited(&pos, &len, 13, ~0ull));
  EXPECT_EQ(13u, pos);
  EXPECT_EQ(0u, len);
  pos = 40;
  EXPECT_FALSE(m.findFreeRun(&pos, &len, ~0ull));
  EXPECT_EQ(34u, pos);

  // Used runs.
  pos = 3;
  EXPECT_TRUE(m.findUsedRun(&pos, &len, ~0ull));
  EXPECT_EQ(6u, pos);
  EXPECT_EQ(7u, len);
  pos = 29;
  EXPECT_TRUE(m.findUsedRun(&pos, &len, 2));
  EXPECT_EQ(29u, pos);
  EXPECT_EQ(2u, len);
  BitMap empty = fromPicture("0000000000000000000");
  pos = 0;
  EXPECT_FALSE(empty.findUsedRun(&pos, &len, ~0ull));
  EXPECT_EQ(19u, pos);

  // The largest free run: free runs of 3, 7 and 7 give the first 7.
  BitMap ties = fromPicture("1000110000000111000000011");
  pos = 0;
  EXPECT_TRUE(ties.findLargestFreeRun(&pos, &len));
  EXPECT_EQ(6u, pos);
  EXPECT_EQ(7u, len);
  pos = 0;
  EXPECT_TRUE(ties.findLargestFreeRunBefore(&pos, 10, &len));  // the 7 is cut to 4 by the end
  EXPECT_EQ(6u, pos);
  EXPECT_EQ(4u, len);
  pos = 0;
  EXPECT_TRUE(ties.findLargestFreeRunBefore(&pos, 5, &len));
  EXPECT_EQ(1u, pos);
  EXPECT_EQ(3u, len);
  BitMap full = fromPicture("11111111111");
  pos = 2;
  EXPECT_FALSE(full.findLargestFreeRun(&pos, &len));
  EXPECT_EQ(11u, pos);
  EXPECT_EQ(0u, len);

  // The first run of at least a length.
  pos = 0;
  EXPECT_TRUE(ties.findFreeRunAtLeast(4, &pos, &len));
  EXPECT_EQ(6u, pos);
  EXPECT_EQ(7u, len);
  pos = 7;
  EXPECT_TRUE(ties.findFreeRunAtLeast(7, &pos, &len));
  EXPECT_EQ(16u, pos);
  EXPECT_FALSE(ties.findFreeRunAtLeast(8, &pos, &len));
}

// The same searches written bit by bit.
struct Model {
  std::vector<bool> used;
  bool freeRun(u64 from, u64 end, u64 maximum, u64* at, u64* len) const {
    u64 limit = std::min<u64>(end, used.size());
    for (u64 i = from; i < limit; i++) {
      if (used[i]) continue;
      u64 n = 0;
      while (i + n < limit && !used[i + n] && n < maximum) n++;
      *at = i;
      *len = n;
      return true;
    }
    return false;
  }
};

TEST(BitMap, SearchesAgreeWithABitByBitModel) {
  std::mt19937 random(12345);
  for (int round = 0; round < 300; round++) {
    u64 bits = 1 + random() % 200;
    Model model;
    BitMap m(bits, 0);
    m.clearRange(0, bits);
    // Long runs of each kind so that whole-byte steps are taken.
    u64 i = 0;
    while (i < bits) {
      bool value = random() % 2;
      u64 n = 1 + random() % 24;
      for (u64 k = 0; k < n && i < bits; k++, i++) {
        model.used.push_back(value);
        if (value) m.setRange(i, 1);
      }
    }
    u64 from = random() % (bits + 3);
    u64 end = random() % (bits + 10);
    u64 maximum = random() % 3 == 0 ? random() % 20 : ~0ull;

    u64 freeCount = 0;
    for (u64 k = from; k < std::min<u64>(end, bits); k++) freeCount += !model.used[k];
    ASSERT_EQ(freeCount, m.countFreeInRange(from, end)) << "round " << round;

    u64 at = 0, len = 0, pos = from, got = 0;
    bool expected = model.freeRun(from, end, maximum, &at, &len);
    bool found = m.findFreeRunLimited(&pos, &got, end, maximum);
    ASSERT_EQ(expected, found) << "round " << round;
    if (expected) {
      ASSERT_EQ(at, pos) << "round " << round;
      ASSERT_EQ(len, got) << "round " << round;
    }

    // The largest run before the end, the first on ties.
    u64 bestAt = 0, bestLen = 0, scan = from;
    while (model.freeRun(scan, end, ~0ull, &at, &len)) {
      if (len > bestLen) bestAt = at, bestLen = len;
      scan = at + len;
    }
    pos = from;
    found = m.findLargestFreeRunBefore(&pos, end, &got);
    ASSERT_EQ(bestLen > 0, found) << "round " << round;
    if (found) {
      ASSERT_EQ(bestAt, pos) << "round " << round;
      ASSERT_EQ(bestLen, got) << "round " << round;
    }
  }
}

}  // namespace
