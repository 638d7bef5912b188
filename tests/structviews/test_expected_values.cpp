// The checks of the support tests: verdicts and report lines, and the lists' worst results.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "structviews/expected_values.h"

namespace {

// Builds each kind of check with fixed numbers and compares its verdict and its report line with
// literal expectations. The two helpers serve the tables: one copies the line that format() hands
// over and frees it, the other fills the arrays that sets and ranges take. The last test gathers
// checks into lists, where the worst code decides whether all passes.
std::string lineOf(ExpectedValue& v) {
  char* text = v.format();
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

BasicArray<u64> values(std::initializer_list<u64> items) {
  BasicArray<u64> a;
  for (u64 v : items) a.add(v);
  return a;
}

// Sign-extended to 64 bits, -10 is 18446744073709551606 when read unsigned; the range test below
// reads the same bits both ways.
const u64 MINUS_10 = (u64)(i64)-10;

TEST(ExpectedValues, VerdictsAndLines) {
  struct Case {
    ExpectedValue* check;
    // A refused value gives the code passed last to the constructor, an accepted one gives 0. A
    // message has no value to test and gives its own code.
    u32 verdict;
    const char* line;
  } cases[] = {
      {new SimpleExpectedValue("Signature", 0xAA55, 0xAA55, 2), 0, "Signature: 43605 (43605)"},
      {new SimpleExpectedValue("Signature", 0, 0xAA55, 2), 2, "Signature: 0 (43605)"},
      {new NotExpectedValue("Sectors", 0, 0, 2), 2, "Sectors: 0 (not 0)"},
      {new NotExpectedValue("Sectors", 7, 0, 1), 0, "Sectors: 7 (not 0)"},
      {new RangeExpectedValue("Heads", 255, 1, 255, 2), 0, "Heads: 255 (1-255)"},
      {new RangeExpectedValue("Heads", 256, 1, 255, 2), 2, "Heads: 256 (1-255)"},
      // A minimum above the maximum accepts nothing.
      {new RangeExpectedValue("Empty", 5, 9, 1, 2), 2, "Empty: 5 (9-1)"},
      {new RangeExpectedValue("Empty", 9, 9, 1, 1), 1, "Empty: 9 (9-1)"},
      {new MaskExpectedValue("Flags", 0x4001, 0xBFFE, 2), 2,
       "Flags: 0x4001 & ~0xbffe = 0x4001 (0)"},
      {new MaskExpectedValue("Flags", 0x8002, 0xBFFE, 2), 0, "Flags: 0x8002 & ~0xbffe = 0x0 (0)"},
      {new MessageExpectedValue("Volume is dirty", 1), 1, "Volume is dirty"},
      {new MessageExpectedValue("Only information", 0), 0, "Only information"},
      {new SimpleExpectedValue(nullptr, 1, 2, 2), 2, ": 1 (2)"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.check->check(), c.verdict) << c.line;
    EXPECT_EQ(lineOf(*c.check), c.line);
    // Each table row owns its check. The expectations above don't stop the loop on a mismatch, so
    // this line is still reached.
    delete c.check;
  }
}

TEST(ExpectedValues, SetsCompressRuns) {
  struct Case {
    // Two neighbours already form a run: 1, 2, 4 prints as "1-2, 4". The largest u64 followed by 0
    // must stay two entries, although adding 1 wraps to 0.
    std::initializer_list<u64> allowed;
    u64 value;
    u32 verdict;
    const char* line;
  } cases[] = {
      {{1, 2, 4, 8, 16, 32, 64, 128}, 3, 2, "Size: 3 (1-2, 4, 8, 16, 32, 64, 128)"},
      {{240, 248, 249, 250, 251, 252, 253, 254, 255}, 248, 0, "Size: 248 (240, 248-255)"},
      {{1, 3, 4, 5, 7}, 7, 0, "Size: 7 (1, 3-5, 7)"},
      {{9}, 9, 0, "Size: 9 (9)"},
      {{}, 9, 2, "Size: 9 ()"},
      {{5, 6, 7}, 4, 2, "Size: 4 (5-7)"},
      // Stored order is kept: a step down is no run.
      {{3, 2, 1}, 1, 0, "Size: 1 (3, 2, 1)"},
      {{0xFFFFFFFFFFFFFFFFull, 0}, 0, 0, "Size: 0 (18446744073709551615, 0)"},
  };
  for (Case& c : cases) {
    SetExpectedValue v("Size", c.value, values(c.allowed), 2);
    EXPECT_EQ(v.check(), c.verdict) << c.line;
    EXPECT_EQ(lineOf(v), c.line);
  }
  // A set carrying code 0 accepts anything, an empty one included.
  SetExpectedValue info("Size", 3, values({}), 0);
  EXPECT_EQ(info.check(), 0u);
}

TEST(ExpectedValues, MultiRangesSignedAndUnsigned) {
  BasicArray<u64> lower = values({(u64)(i64)-31, 1});
  BasicArray<u64> upper = values({(u64)(i64)-1, 32767});
  // Bounds pair up by index, giving -31 to -1 and 1 to 32767. The 1 before the code selects signed
  // reading, so -10 falls in the first pair.
  MultiRangeExpectedValue sgn("Clusters per record", MINUS_10, lower, upper, 1, 2);
  EXPECT_EQ(sgn.check(), 0u);
  EXPECT_EQ(lineOf(sgn), "Clusters per record: -10 (-31--1, 1-32767)");
  // Unsigned, the sign-extended -10 lies in no range.
  MultiRangeExpectedValue uns("Count", MINUS_10, values({1}), values({32767}), 0, 2);
  EXPECT_EQ(uns.check(), 2u);
  EXPECT_EQ(lineOf(uns), "Count: 18446744073709551606 (1-32767)");
  // A pair with equal bounds prints as one number, so 64 to 64 shows as "64".
  MultiRangeExpectedValue single("Count", 64, values({64, 1}), values({64, 8}), 0, 1);
  EXPECT_EQ(single.check(), 0u);
  EXPECT_EQ(lineOf(single), "Count: 64 (64, 1-8)");
  MultiRangeExpectedValue none("Count", 0, values({}), values({}), 0, 2);
  EXPECT_EQ(none.check(), 2u);
  EXPECT_EQ(lineOf(none), "Count: 0 ()");
  // With no ranges nothing can match, yet code 0 makes even that verdict 0.
  MultiRangeExpectedValue noneInfo("Count", 0, values({}), values({}), 0, 0);
  EXPECT_EQ(noneInfo.check(), 0u);
}

TEST(ExpectedValues, ListsTakeTheirWorstCheck) {
  ExpectedValuesLists lists;
  EXPECT_TRUE(allChecksPassed(lists));

  u8* data = (u8*)malloc(512);
  ExpectedValuesList* mbr = new ExpectedValuesList("MBR", 0, data, 512, nullptr, 0, 1);
  EXPECT_EQ(mbr->getWorstResult(), 0u);
  mbr->add(new MessageExpectedValue("Information", 0));
  mbr->add(new SimpleExpectedValue("Dirty", 1, 0, 1));
  // The worst result is the highest code: 0 and 1 give 1.
  EXPECT_EQ(mbr->getWorstResult(), 1u);
  char* title = mbr->getTitle();
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "MBR");
  free(title);
  lists.add(mbr);
  EXPECT_TRUE(allChecksPassed(lists));  // read-only passes

  ExpectedValuesList* later = new ExpectedValuesList(nullptr, 0, nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(later->getTitle(), nullptr);
  // The list starts without data; its sector, buffer and size arrive together here.
  later->setPosition(63, (u8*)malloc(16), 16, 1);
  EXPECT_EQ(later->getFirstSector(), 63u);
  EXPECT_EQ(later->getDataSize(), 16u);
  later->add(new SimpleExpectedValue("Signature", 0, 0xAA55, 2));
  lists.add(later);
  // This empty list has worst result 0 and comes last, so a failure in an earlier list must not be
  // overwritten by it.
  lists.add(new ExpectedValuesList("After", 0, nullptr, 0, nullptr, 0, 1));
  EXPECT_FALSE(allChecksPassed(lists));
  EXPECT_EQ(later->getWorstResult(), 2u);
  // Evaluated again at each call: nothing is cached.
  EXPECT_EQ(lineOf(*(*later)[0]), "Signature: 0 (43605)");
}

}  // namespace
