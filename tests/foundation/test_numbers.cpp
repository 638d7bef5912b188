// Number texts, strict parsers (checked against the C library's own conversions), the
// hex-dump line and the case-insensitive helpers.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"

using qvtest::take;

namespace {

TEST(Numbers, RoundedDivision) {
  EXPECT_EQ(2u, ceilDivU32(10, 5));
  EXPECT_EQ(3u, ceilDivU32(11, 5));
  EXPECT_EQ(0u, ceilDivU32(0, 7));
  // Adding divisor minus one before dividing would wrap here: in 32 bits the sum is 0xFFFFFFFD and
  // the quotient 0, not 1. The 64-bit case below sets the same trap, its sum wrapping to 0.
  EXPECT_EQ(1u, ceilDivU32(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(0x8000000000000000ull, ceilDivU64(0xFFFFFFFFFFFFFFFFull, 2));
  EXPECT_EQ(ceilDivU64(1000001, 1000), ceilDivU64b(1000001, 1000));
}

// The arguments are value, divisor, minimum width, decimals and right-justify. The last decimal is
// rounded, so 2/3 gives 0.67 and 7/2 without decimals gives 4; a zero divisor gives "+Inf", which
// is padded like a number.
TEST(Numbers, FixedPointAndSizeTexts) {
  // The size text changes to MB at 0xA00000, exactly 10 * 1024 * 1024 bytes. One byte less is
  // still in kB and rounds up to 10240.00. The first flag governs the kB unit and the second the
  // MB unit, which is why 512 with (true, false) keeps its "kB".
  struct Case {
    std::string got, expected;
  } cases[] = {
      {take(formatFixedPoint(1536, 1024, 0, 2, false)), "1.50"},
      {take(formatFixedPoint(1, 3, 0, 2, false)), "0.33"},
      {take(formatFixedPoint(2, 3, 0, 2, false)), "0.67"},
      {take(formatFixedPoint(5, 0, 0, 2, false)), "+Inf"},
      {take(formatFixedPoint(1536, 1024, 8, 2, true)), "    1.50"},
      {take(formatFixedPoint(1536, 1024, 8, 2, false)), "1.50    "},
      {take(formatFixedPoint(7, 2, 0, 0, false)), "4"},
      {take(formatFixedPoint(1, 1000, 0, 3, false)), "0.001"},
      {take(formatFixedPoint(0, 1, 0, 3, true)), "0.000"},
      {take(formatFixedPoint(5, 0, 6, 0, true)), "  +Inf"},
      {take(formatSizeKbMb(0x9FFFFF, true, true)), "10240.00 kB"},
      {take(formatSizeKbMb(0xA00000, true, true)), "10.00 MB"},
      {take(formatSizeKbMb(0x9FFFFF, false, true)), "10240.00"},
      {take(formatSizeKbMb(0xA00000, true, false)), "10.00"},
      {take(formatSizeKbMb(512, true, false)), "0.50 kB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

TEST(Numbers, StringHelpers) {
  char text[] = "Mixed case 1a";
  upperCaseString(text);
  EXPECT_STREQ("MIXED CASE 1A", text);
  upperCaseString(nullptr);

  char* grown = nullptr;
  // Appending an empty text to a null string must leave it null rather than allocate an empty one.
  appendString(&grown, "");
  EXPECT_EQ(nullptr, grown);
  appendString(&grown, "ab");
  appendString(&grown, nullptr);
  appendString(&grown, "cd");
  EXPECT_EQ("abcd", take(grown));
  appendString(nullptr, "x");

  const char* hay = "Some Needle here";
  EXPECT_EQ(hay + 5, findSubstringNoCase(hay, "nEEDLE"));
  EXPECT_EQ(hay + 13, findSubstringNoCase(hay, "ERE"));
  EXPECT_EQ(nullptr, findSubstringNoCase(hay, "needles"));
  EXPECT_EQ(nullptr, findSubstringNoCase("ab", "abc"));
  // An empty needle matches at the terminator, not at the start as with strstr.
  EXPECT_EQ(hay + strlen(hay), findSubstringNoCase(hay, ""));
  EXPECT_EQ(nullptr, findSubstringNoCase(nullptr, "a"));
  EXPECT_EQ(nullptr, findSubstringNoCase(hay, nullptr));

  const u8 a[] = {'A', 'b', 0, 'x'};
  const u8 b[] = {'a', 'B', 0, 'y'};
  // The zero byte at index 2 does not end the comparison, so the fourth byte still decides the
  // next result.
  EXPECT_EQ(0, compareMemoryNoCase(a, b, 3));
  EXPECT_EQ('x' - 'y', compareMemoryNoCase(a, b, 4));
  const u8 c[] = {'a', 'c'};
  // The result is the difference of the bytes as stored, 66 - 99 = -33; folding both to one case
  // first would give -1.
  EXPECT_EQ('B' - 'c', compareMemoryNoCase(b + 1, c + 1, 1));
  EXPECT_EQ(0, compareMemoryNoCase(a, b, 0));
}

TEST(Numbers, StrictParsersRefuse) {
  // The long texts sit on both sides of each limit: 2^64 - 1 for unsigned, -2^63 to 2^63 - 1 for
  // signed, and 16 digits for hex. "10000000000000000" has 17 digits, so it is a valid decimal but
  // 2^64 in hex.
  struct Case {
    const char* text;
    bool unsignedOk, signedOk, hexOk;
  } cases[] = {
      {"12", true, true, true},
      {"12a", false, false, true},
      {"+5", false, false, false},
      {" 5", false, false, false},
      {"", false, false, false},
      {"-5", false, true, false},
      {"-", false, false, false},
      {"18446744073709551615", true, false, false},
      {"18446744073709551616", false, false, false},
      {"9223372036854775807", true, true, false},
      {"9223372036854775808", true, false, false},
      {"-9223372036854775808", false, true, false},
      {"-9223372036854775809", false, false, false},
      {"0x1F", false, false, false},
      {"1f", false, false, true},
      {"FFFFFFFFFFFFFFFF", false, false, true},
      {"10000000000000000", true, true, false},
      {"0", true, true, true},
      {"5 ", false, false, false},
  };
  for (const Case& c : cases) {
    bool error = false;
    u64 u = parseUnsignedDecimal(c.text, &error);
    EXPECT_EQ(!c.unsignedOk, error) << "unsigned " << c.text;
    // A refused text must also yield 0, so no partial value such as the 12 of "12a" gets out.
    if (error) {
      EXPECT_EQ(0u, u);
    }
    // The flag still holds the previous parser's verdict. "-5" is refused as unsigned and accepted
    // here, which passes only if each parser clears the flag on success.
    i64 s = parseSignedDecimal(c.text, &error);
    EXPECT_EQ(!c.signedOk, error) << "signed " << c.text;
    if (error) {
      EXPECT_EQ(0, s);
    }
    u64 h = parseHexNumber(c.text, &error);
    EXPECT_EQ(!c.hexOk, error) << "hex " << c.text;
    if (error) {
      EXPECT_EQ(0u, h);
    }
  }
  bool error = false;
  EXPECT_EQ(0u, parseUnsignedDecimal(nullptr, &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(0, parseSignedDecimal(nullptr, &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(0u, parseHexNumber(nullptr, &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(31u, parseHexNumber("1f", &error));
  EXPECT_EQ(-5, parseSignedDecimal("-5", &error));

  // The terminator is required: the end of the text does not replace it, and at least one digit
  // must come before it.
  EXPECT_EQ(12u, parseUnsignedUntil("12:", ':', &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(0u, parseUnsignedUntil("12", ':', &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(0u, parseUnsignedUntil(":", ':', &error));
  EXPECT_TRUE(error);
}

// Random texts that every parser accepts must give what the C library's conversion gives.
TEST(Numbers, ParsersAgreeWithTheCLibrary) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; i++) {
    // The random shift varies the length of the numbers; unshifted values would nearly all have 19
    // or 20 digits.
    u64 v = rng() >> (rng() % 64);
    std::string dec = std::to_string(v);
    // Starts as true so that the parser has to clear it.
    bool error = true;
    EXPECT_EQ((u64)strtoull(dec.c_str(), nullptr, 10), parseUnsignedDecimal(dec.c_str(), &error));
    EXPECT_FALSE(error) << dec;
    // Halving keeps the value at or below 2^63 - 1, so neither the cast nor the negation can
    // overflow.
    i64 sv = (i64)(v >> 1) * (rng() % 2 ? -1 : 1);
    std::string sdec = std::to_string(sv);
    EXPECT_EQ((i64)strtoll(sdec.c_str(), nullptr, 10), parseSignedDecimal(sdec.c_str(), &error));
    EXPECT_FALSE(error) << sdec;
    char hex[32];
    snprintf(hex, sizeof hex, rng() % 2 ? "%llx" : "%llX", (unsigned long long)v);
    EXPECT_EQ((u64)strtoull(hex, nullptr, 16), parseHexNumber(hex, &error));
    EXPECT_FALSE(error) << hex;
  }
}

TEST(Numbers, HexByteLists) {
  // Blanks separate the bytes, alone or in runs, and a value above 0xFF refuses the whole list.
  // Leading zeros are accepted only up to a limit: the long text for 1 passes, and the same text
  // with one more zero does not.
  struct Case {
    const char* text;
    std::vector<u8> bytes;  // empty: refused
  } cases[] = {
      {"1 2 ff", {1, 2, 0xFF}}, {"1  2", {1, 2}},   {" 0a ", {0x0A}}, {"100", {}}, {"1,2", {}},
      {"", {}},                 {"   ", {}},        {"0x1", {}},      {"g", {}},   {"000000000000000000000001", {1}},
      {"0000000000000000000000001", {}},
  };
  for (const Case& c : cases) {
    // A preset of 99 exposes a successful parse that fails to store its count.
    u64 count = 99;
    u8* bytes = parseHexBytes(c.text, &count);
    if (c.bytes.empty()) {
      EXPECT_EQ(nullptr, bytes) << c.text;
    } else {
      ASSERT_NE(nullptr, bytes) << c.text;
      EXPECT_EQ(c.bytes, std::vector<u8>(bytes, bytes + count)) << c.text;
    }
    // The caller owns the array; for refused texts this frees null, which does nothing.
    free(bytes);
  }
  u64 count = 0;
  EXPECT_EQ(nullptr, parseHexBytes(nullptr, &count));
  EXPECT_EQ(nullptr, parseHexBytes("1", nullptr));

  const u8 two[] = {0x0A, 0xFF};
  char* text = bytesToHexText(two, 2);
  // Six bytes include the terminator, which proves there is no blank after the last pair.
  EXPECT_EQ(0, memcmp(text, "0A FF", 6));
  free(text);
  EXPECT_EQ(nullptr, bytesToHexText(two, 0));
  EXPECT_EQ(nullptr, bytesToHexText(nullptr, 3));
}

// Stands in for a display where bytes from 0x80 up take two columns.
u32 wideForHighBytes(u8 b) { return b >= 0x80 ? 2 : 1; }

TEST(Numbers, HexDumpLine) {
  const u8 data[] = {0x41, 0x00, 0x42};
  char out[128];
  memset(out, 'Z', sizeof out);
  formatHexDumpLine(8, ':', '|', 0x1234, data, 3, 16, out);
  // Thirteen of the 16 places are empty: each takes three blanks in the hex part (39) and one in
  // the text part (13). The total is 10 for the address, 9 + 39 for hex, 1 for the bar and 16 for
  // text, 75.
  std::string expected = "00001234: 41 00 42 " + std::string(39, ' ') + "|A.B" + std::string(13, ' ');
  EXPECT_EQ(75u, expected.size());
  EXPECT_EQ(expected, std::string(out));
  EXPECT_EQ(75u, hexDumpLineLength(8, ':', '|', 16));

  // No address, no separators; control bytes 7 to 13 and wide characters show as dots.
  const u8 mixed[] = {0x07, 0x0D, 0x0E, 0x06, 'z', 0xE9};
  formatHexDumpLine(0, 0, 0, 0, mixed, 6, 6, out);
  EXPECT_EQ("07 0D 0E 06 7A E9 ..\x0e\x06z\xe9", std::string(out));
  // With the hook set, 0xE9 reports width 2 and turns into a dot. The hook is global, so it has to
  // be reset below or later dumps would change too.
  charDisplayWidthHook = wideForHighBytes;
  formatHexDumpLine(0, 0, 0, 0, mixed, 6, 6, out);
  EXPECT_EQ("07 0D 0E 06 7A E9 ..\x0e\x06z.", std::string(out));
  charDisplayWidthHook = nullptr;
  formatHexDumpLine(0, 0, 0, 0, mixed, 6, 6, out);
  EXPECT_EQ("07 0D 0E 06 7A E9 ..\x0e\x06z\xe9", std::string(out));

  // An address without a separator, and one wider than its column keeps its low digits
  // within the line.
  memset(out, 'Z', sizeof out);
  formatHexDumpLine(4, 0, '|', 0x123456, data, 1, 2, out);
  EXPECT_EQ("3456 41    |A ", std::string(out));
  // The line is 14 characters with its terminator at index 14, so index 15 must be untouched.
  EXPECT_EQ('Z', out[15]);
}

}  // namespace
