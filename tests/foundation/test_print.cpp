// The print engine against the C library where the two agree, and a table of the places
// where this engine deliberately differs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "foundation/print.h"

namespace {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char buffer[512];
  i64 n = formatTextV(buffer, sizeof buffer, fmt, args);
  va_end(args);
  EXPECT_LT(n, (i64)sizeof buffer);
  return std::string(buffer, (size_t)n);
}

// Both engines on the same arguments, into buffers of every size around the output length,
// so that truncation and the returned length are compared too.
#define EXPECT_AS_C(fmt, ...)                                                      \
  do {                                                                             \
    char ours[256], theirs[256];                                                   \
    int full = snprintf(theirs, sizeof theirs, fmt, __VA_ARGS__);                  \
    ASSERT_GE(full, 0);                                                            \
    for (int size = 0; size <= full + 1 && size < 255; size++) {                     \
      memset(ours, 'Z', sizeof ours);                                              \
      memset(theirs, 'Z', sizeof theirs);                                          \
      i32 a = formatText(ours, (u64)size, fmt, __VA_ARGS__);                       \
      int b = snprintf(theirs, (size_t)size, fmt, __VA_ARGS__);                    \
      EXPECT_EQ(a, b) << fmt << " size " << size;                                  \
      EXPECT_EQ(0, memcmp(ours, theirs, (size_t)(size + 1))) << fmt << " size " << size \
          << ": ours \"" << std::string(ours, strnlen(ours, (size_t)size + 1)) << "\" C \"" \
          << std::string(theirs, strnlen(theirs, (size_t)size + 1)) << "\"";      \
    }                                                                              \
  } while (0)

TEST(PrintEngine, AgreesWithCOnTheCommonSubset) {
  EXPECT_AS_C("plain text%s", "");
  EXPECT_AS_C("%d|%i|%u", -12345, 42, 3000000000u);
  EXPECT_AS_C("[%5d][%-5d][%05d][%+d][% d][%-+6d]", 42, 42, -42, 7, 7, 7);
  EXPECT_AS_C("[%x][%X][%#x][%#X][%#x][%o][%#o]", 0xbeefu, 0xbeefu, 255u, 255u, 0u, 8u, 8u);
  EXPECT_AS_C("[%.5d][%8.3d][%-8.3x][%.0d][%.0x]", 42, -7, 0xau, 0, 0u);
  EXPECT_AS_C("[%hd][%hu][%hhd][%hhu]", (short)-1, (unsigned short)1, (signed char)-1, (unsigned char)0xFF);
  EXPECT_AS_C("[%ld][%lu][%lld][%llu][%zu][%lx]", -5L, ~0UL, (long long)INT64_MIN, ~0ULL, (size_t)12345, 0xdeadbeefUL);
  EXPECT_AS_C("[%s][%.3s][%10s][%-10s][%.*s]", "abc", "abcdef", "right", "left", 2, "xyz");
  EXPECT_AS_C("[%c][%5c][%-3c]", 'a', 'b', 'c');
  EXPECT_AS_C("[%*d][%-*d][%.*d]", 6, 1, 4, 2, 3, 3);
  EXPECT_AS_C("[%p][%p]", (void*)0x1234, (void*)nullptr);
  EXPECT_AS_C("[%10p][%-10p]", (void*)0xabc, (void*)0xabc);
  EXPECT_AS_C("%d%%%d", 1, 2);
}

// Random specifications from the grammar both engines read the same way: no "0" together
// with a precision, no "#" on octal with a precision or on zero with precision 0.
TEST(PrintEngine, AgreesWithCOnRandomSpecifications) {
  std::mt19937_64 rng(20241221);
  const char conversions[] = "diuoxX";
  const char* sizes[] = {"", "hh", "h", "l", "ll", "z"};
  for (int round = 0; round < 3000; round++) {
    std::string spec = "%";
    bool zero = rng() % 4 == 0, hasPrecision = rng() % 3 == 0;
    char conversion = conversions[rng() % 6];
    if (rng() % 3 == 0) spec += '-';
    if (rng() % 4 == 0) spec += '+';
    if (rng() % 4 == 0) spec += ' ';
    bool alternate = rng() % 3 == 0 && !(conversion == 'o' && hasPrecision);
    if (alternate) spec += '#';
    if (zero && !hasPrecision) spec += '0';
    if (rng() % 2) spec += std::to_string(1 + rng() % 25);
    if (hasPrecision) spec += "." + std::to_string(rng() % 22);
    const char* size = sizes[rng() % 6];
    spec += size;
    spec += conversion;
    u64 value = rng();
    switch (rng() % 4) {
      case 0: value = 0; break;
      case 1: value %= 1000; break;
      case 2: value = (u64)(-(i64)(value % 100000)); break;
      default: break;
    }
    if (conversion == 'o' && alternate && value == 0) value = 1;
    std::string fmt = "<" + spec + ">";
    const char* f = fmt.c_str();
    char ours[128], theirs[128];
    i32 a;
    int b;
    bool isSigned = conversion == 'd' || conversion == 'i';
    if (!strcmp(size, "ll") || !strcmp(size, "l") || !strcmp(size, "z")) {
      a = formatText(ours, sizeof ours, f, value);
      b = snprintf(theirs, sizeof theirs, f, value);
    } else if (isSigned) {
      a = formatText(ours, sizeof ours, f, (int)value);
      b = snprintf(theirs, sizeof theirs, f, (int)value);
    } else {
      a = formatText(ours, sizeof ours, f, (unsigned)value);
      b = snprintf(theirs, sizeof theirs, f, (unsigned)value);
    }
    ASSERT_EQ(a, b) << f << " value " << value;
    ASSERT_STREQ(ours, theirs) << f << " value " << value;
  }
}

TEST(PrintEngine, DeliberateDifferencesFromC) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      // Zero flag with a precision still pads with zeros.
      {format("%08.3d", 5), "00000005"},
      {format("%05.0d", 0), "00000"},
      {format("%012.10d", -42), "-00000000042"},
      {format("%#08x", 255), "0x0000ff"},
      // Octal alternate form always adds its zero; nothing at all for 0 with precision 0.
      {format("%#o", 8), "010"},
      {format("%#.3o", 8), "0010"},
      {format("%#5.3o", 1), " 0001"},
      {format("[%.0d][%#.0o]", 0, 0), "[][]"},
      {format("%#x", 0), "0"},
      {format("%+.0d", 0), "+"},
      {format("[% .0d]", 0), "[ ]"},
      // Pointers: zeros between 0x and the digits; (nil) padded with blanks.
      {format("%020p", (void*)0x1234), "0x000000000000001234"},
      {format("[%010p]", (void*)nullptr), "[     (nil)]"},
      // "%" ends any conversion text, without padding and without an argument.
      {format("[%-5%][%5%]%d", 9), "[%][%]9"},
      // Strings and characters ignore "0", "+", " " and "#".
      {format("[%05c]", 'x'), "[    x]"},
      {format("[%10s]", (const char*)nullptr), "[    (null)]"},
      {format("[%.3s]", (const char*)nullptr), "[(nu]"},
      {format("%p", (void*)nullptr), "(nil)"},
      // Star width: negative means left-justified.
      {format("[%*d]", -5, 42), "[42   ]"},
      // Unknown and cut specifications are copied as they stand, taking no argument.
      {format("%y%d", 2), "%y2"},
      {format("%5.2f%d", 7), "%5.2f7"},
      {format("%Lf%jd%td%n%d", 3), "%Lf%jd%td%n3"},
      {format("end %"), "end %"},
      {format("end %5"), "end %5"},
      {format("end %I64"), "end %I64"},
      {format("%*y%d", 4, 8), "%*y8"},
      // Size prefixes of every build.
      {format("%I64u", ~0ull), "18446744073709551615"},
      {format("%llu", ~0ull), "18446744073709551615"},
      {format(PRINT_U64, ~0ull), "18446744073709551615"},
      {format("%I64d", (long long)INT64_MIN), "-9223372036854775808"},
      {format("%I16u", 65537), "1"},
      {format("%I8u", 0x1FF), "255"},
#if defined(__LP64__)
      {format("%I7u|%d", 4294967297ull, 5), "1|5"},
#else
      // A 64-bit argument fills two argument slots here: an int conversion takes the low one.
      {format("%I7u|%d", 4294967297ull, 5), "1|1"},
#endif
      {format("%0#18I64x", 0x12345ull), "0x0000000000012345"},
      {format("%0#18I64x", 0ull), "000000000000000000"},
      {format("%0#10x", 0x12345), "0x00012345"},
      // Size precedence: z over h and l, h over l and I64.
      {format("%hlu", 0x10001u), "1"},
      {format("%hI64u|%d", 0x10001u, 3), "1|3"},
      {format("%hhd", 255), "-1"},
      {format("%hd", 65535), "-1"},
      {format("%hhu", 0xFFFFFFFFu), "255"},
      {format("%zhu", (size_t)0x10001), "65537"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

TEST(PrintEngine, I32ReadsThirtyTwoBits) {
  // An argument whose upper half is set: "%I32u" reads only the low 32 bits in every build
  // (one "l" would read 64 on a 64-bit build). A 32-bit build passes the halves in two
  // argument slots, low first.
#if defined(__LP64__)
  EXPECT_EQ("5|7", format("%I32u|%d", 0x100000005ull, 7));
#else
  EXPECT_EQ("5|1|7", format("%I32u|%I32u|%d", 0x100000005ull, 7));
  EXPECT_EQ("4294967301|7", format("%llu|%d", 0x100000005ull, 7));
#endif
  EXPECT_EQ("4294967301|7", format("%I64u|%d", 0x100000005ull, 7));
  EXPECT_EQ("-1", format("%I32d", -1));
}

TEST(PrintEngine, BoundedBufferContract) {
  char buffer[8];
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(6, formatText(buffer, 4, "abcdef"));
  EXPECT_STREQ("abc", buffer);
  EXPECT_EQ('Z', buffer[4]);

  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(6, formatText(buffer, 0, "abcdef"));
  EXPECT_EQ('Z', buffer[0]);
  EXPECT_EQ(6, formatText(nullptr, 100, "abcdef"));
  EXPECT_EQ(10, formatText(nullptr, 0, "%010d", 3));

  // The character argument is consumed although it does not fit.
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(3, formatText(buffer, 1, "a%c%d", 'X', 7));
  EXPECT_EQ(0, buffer[0]);
  EXPECT_EQ('Z', buffer[1]);
  EXPECT_EQ("a7", format("a%.0s%d", "long text", 7));

  // "%c" of 0 is stored and counted.
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(3, formatText(buffer, sizeof buffer, "a%cb", 0));
  EXPECT_EQ(0, memcmp(buffer, "a\0b\0", 4));
}

TEST(PrintEngine, ConsoleVariantWritesAndCounts) {
  fflush(stdout);
  FILE* capture = tmpfile();
  ASSERT_NE(nullptr, capture);
  int saved = dup(1);
  dup2(fileno(capture), 1);
  i32 n = printConsole("[%5s|%c|%I64x]", "ab", 0, 0xabcull);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(13, n);
  rewind(capture);
  char got[32] = {};
  size_t r = fread(got, 1, sizeof got, capture);
  fclose(capture);
  ASSERT_EQ(13u, r);
  EXPECT_EQ(0, memcmp(got, "[   ab|\0|abc]", 13));
}

}  // namespace
