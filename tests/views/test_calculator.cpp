// The calculator driven by its keys: the worked cases of its priorities, word sizes, signs,
// bases, parentheses, errors, paste and memory; then a table of expressions whose results a C
// program, built here and now, computes with uint64_t masks and int64_t division.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/scripted_ui.h"
#include "platform/clipboard.h"
#include "ui/widgets.h"
#include "views/calculator.h"

namespace {

using qvtest::FakeConsole;
using qvtest::ScriptedUi;

void press(Calculator& c, u32 key) {
  InputEvent e = qvtest::keyEvent(key);
  c.handleEvent(e);
}

void type(Calculator& c, const std::string& keys) {
  // The cast through u8 keeps a character above 0x7F from becoming a negative number and then a
  // wrong key code.
  for (char k : keys) press(c, u32(u8(k)));
}

// The value line without its alignment blanks.
std::string shown(Texte* line) {
  // A line without text counts as empty. Only the leading blanks are cut, so the blanks between
  // digit groups and after the minus sign stay part of the expected strings.
  std::string t = line->text ? line->text : "";
  size_t i = t.find_first_not_of(' ');
  return i == std::string::npos ? "" : t.substr(i);
}

// The calculator is the last member, so the fake screen and the scripted dialogs exist before it
// is built and are still there when it is destroyed.
struct Fixture {
  FakeConsole screen{100, 40};
  ScriptedUi ui;
  Calculator calc{kAutoSizeRect, 3, true};
  Fixture() {
    // The memory list is static and outlives each calculator. Replacing it here gives every test
    // an empty list; the new one stays in place until the next Fixture deletes it.
    delete Calculator::memory;
    Calculator::memory = new BasicArray<u64>();
  }
};

u32 beeps(FakeConsole& screen) { return screen.beeps; }

TEST(Calculator, WorkedCases) {
  struct Case {
    const char* name;
    int size;   // 64, 32, 16, 8
    bool isSigned;
    int base;   // 16, 10, 8, 2
    const char* keys;
    const char* value;
    // The second line, which holds the remainder of a division. An empty string here means that
    // the line is not checked, as in the error cases.
    const char* second;
  };
  // 100*3/2 in 8 bits gives 150 because 300 stays whole on the stack; cut to 8 bits it would be 44
  // and give 22. By contrast 200+100 ends as 300 - 256 = 44 on the display. The sign key comes
  // before the last digit of -128, since +128 does not fit in 8 signed bits. 1L2+1 is 1 shifted by
  // 3, hence 8.
  const Case cases[] = {
      {"* binds tighter than +", 64, false, 10, "2+3*4=", "14", "0"},
      {"2 * 3 + 4", 64, false, 10, "2*3+4=", "10", "0"},
      {"x^y goes left to right", 64, false, 10, "2^3^2=", "64", "0"},
      {"+ binds tighter than Lsh", 64, false, 10, "1L2+1=", "8", "0"},
      {"division keeps the remainder", 64, false, 10, "7/2=", "3", "1"},
      {"a following operator keeps the remainder shown", 64, false, 10, "7/2=+", "3", "1"},
      {"8-bit wrap on display", 8, false, 10, "200+100=", "44", "0"},
      {"the stack keeps all 64 bits", 8, false, 10, "100*3/2=", "150", "0"},
      {"8-bit signed minus 128 typed", 8, true, 10, "12\\8", "- 128", "0"},
      {"-128 / -1 wraps to -128", 8, true, 10, "12\\8/1\\=", "- 128", "0"},
      {"64-bit -2^63 / -1 wraps, remainder 0", 64, true, 16,
       "8\\000000000000000/1\\=", "- 8000 0000 0000 0000", "0"},
      {"-2^63 Rem -1 is 0", 64, true, 10, "922337203685477580\\8M1\\=", "0", "0"},
      {"signed division truncates toward zero", 64, true, 10, "7\\/2=", "- 3", "- 1"},
      {"hex groups of four", 64, false, 16, "123456789A", "12 3456 789A", "0"},
      {"decimal groups of three", 64, false, 10, "1234567", "1 234 567", "0"},
      {"octal groups of eight", 64, false, 8, "1234567012", "12 34567012", "0"},
      {"binary groups of eight", 16, false, 2, "1000000001", "10 00000001", "0"},
      {"= with an open parenthesis", 64, false, 10, "(2+3=", "Invalid", ""},
      {"parentheses first", 64, false, 10, "2*(3+4)=", "14", "0"},
      {"nested parentheses", 64, false, 10, "((1+2)*(3+4))*2=", "42", "0"},
      {"shift by 64 gives 0", 64, false, 10, "1L64=", "0", "0"},
      {"right shift by 64 gives 0", 64, false, 16, "FFFFR40=", "0", "0"},
      {"right shift never extends the sign", 64, true, 10, "1\\R63=", "1", "0"},
      {"power 65 refused", 64, false, 10, "2^65=", "Negative or too big power value (maximum: 64)", ""},
      {"power 0 is 1", 64, false, 10, "9^0=", "1", "0"},
      {"power of a negative exponent refused", 64, true, 10, "2^1\\=", "Negative or too big power value (maximum: 64)", ""},
      {"divide by zero", 64, false, 10, "5/0=", "Divide by zero", ""},
      {"remainder by zero", 64, false, 10, "5M0=", "Divide by zero", ""},
      {"Not in 8 bits", 8, false, 10, "5t", "250", "0"},
      {"Xor, And, Or", 64, false, 16, "F0xFF=", "F", "0"},
      {"And binds tighter than Or", 64, false, 10, "1o6n3=", "3", "0"},
      {"after = an operator continues with the result", 64, false, 10, "2+3=*2=", "10", "0"},
      {"after = a digit starts a new number", 64, false, 10, "2+3=7", "7", "0"},
      {"Backspace removes the last digit", 64, false, 10, "123\x08", "12", "0"},
      {"C clears the number being typed", 64, false, 10, "5+123 4=", "9", "0"},
      {"2^64-1 multiplied wraps", 64, false, 16, "FFFFFFFFFFFFFFFF*2=", "FFFF FFFF FFFF FFFE", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new calculator for each case, so that no pending operator, error or mode is carried over.
    Fixture f;
    Calculator& calc = f.calc;
    // There is no call for 64 bits, unsigned or decimal: the cases rely on the calculator starting
    // in these modes.
    if (c.size == 32) calc.set32Bits();
    if (c.size == 16) calc.set16Bits();
    if (c.size == 8) calc.set8Bits();
    if (c.isSigned) calc.setSigned();
    if (c.base == 16) calc.setHexadecimal();
    if (c.base == 8) calc.setOctal();
    if (c.base == 2) calc.setBinary();
    // \x08 in the table stands for the Backspace key and is translated to its key code; the other
    // characters are their own key codes.
    for (char k : std::string(c.keys)) press(calc, k == '\x08' ? u32(KC_BACKSPACE) : u32(u8(k)));
    std::string v = shown(calc.valueLine);
    // "Invalid" is a short form used in the table for the message about an unexpected operation,
    // which is what an unclosed parenthesis leads to.
    if (std::string(c.value) == "Invalid") {
      EXPECT_EQ(v, "Unexpected kind of operation");
    } else {
      EXPECT_EQ(v, c.value);
    }
    if (c.second[0]) EXPECT_EQ(shown(calc.secondLine), c.second);
  }
}

TEST(Calculator, RefusedKeysBeepAndChangeNothing) {
  struct Case {
    const char* name;
    int size;
    bool isSigned;
    const char* before;  // accepted keys
    // It must be one key, because the test expects exactly one more beep.
    const char* refused;  // one refused key
    const char* value;
  };
  // A digit is refused when the number would leave the range of the mode: 255 followed by 0 would
  // be 2550, and -128 followed by 1 would be -1281. The operators and parentheses are refused
  // where the expression has no place for them, for example an operator after AC, when no number
  // has been entered.
  const Case cases[] = {
      {"a digit past 8-bit 255", 8, false, "255", "0", "255"},
      {"a digit past signed -128", 8, true, "12\\8", "1", "- 128"},
      {"127 negated takes no more digit", 8, true, "127\\", "1", "- 127"},
      {"an operator right after AC", 64, false, "5\x7f", "+", "0"},
      {"an operator right after another", 64, false, "5+", "*", "5"},
      {") right after (", 64, false, "(", ")", "0"},
      {"( right after a typed number", 64, false, "5", "(", "5"},
      {"a digit after )", 64, false, "(5)", "1", "5"},
      {"a digit not of the base", 64, false, "1", "9", "1"},
      {"+\\- in unsigned mode", 64, false, "5", "\\", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.size == 8) f.calc.set8Bits();
    if (c.isSigned) f.calc.setSigned();
    // The table has no column for the base, so this case is recognised by its name. If the name is
    // changed in one place only, the calculator stays decimal and accepts the 9.
    if (std::string(c.name) == "a digit not of the base") f.calc.setOctal();
    // \x7f in the table stands for Delete, the AC key.
    for (char k : std::string(c.before)) press(f.calc, k == '\x7f' ? u32(KC_DELETE) : u32(u8(k)));
    // Counted after the accepted keys, so the difference below belongs to the refused key alone.
    u32 before = beeps(f.screen);
    type(f.calc, c.refused);
    EXPECT_EQ(beeps(f.screen), before + 1);
    EXPECT_EQ(shown(f.calc.valueLine), c.value);
  }
}

TEST(Calculator, ModeChangesReadTheOldModeAndShowTheNew) {
  Fixture f;
  f.calc.set16Bits();
  f.calc.setSigned();
  type(f.calc, "1\\");
  EXPECT_EQ(shown(f.calc.valueLine), "- 1");
  f.calc.setUnsigned();
  // The value is read as -1 under the old signed mode and then shown in the new one: its low 16
  // bits are 0xFFFF, or 65535.
  EXPECT_EQ(shown(f.calc.valueLine), "65 535");
  f.calc.set64Bits();
  // Widening reads the 16-bit unsigned number that is shown. If the sign extension of the earlier
  // -1 had survived, this would be 2^64 - 1.
  EXPECT_EQ(shown(f.calc.valueLine), "65 535");
  f.calc.setHexadecimal();
  EXPECT_EQ(shown(f.calc.valueLine), "FFFF");
  // An error stays through a mode change; AC clears it.
  type(f.calc, "/0=");
  f.calc.setDecimal();
  EXPECT_EQ(shown(f.calc.valueLine), "Divide by zero");
  // While an error is shown there is no number to read, and getValue gives 0.
  EXPECT_EQ(f.calc.getValue(), 0u);
  press(f.calc, KC_DELETE);
  EXPECT_EQ(shown(f.calc.valueLine), "0");
}

TEST(Calculator, EveryShownExtremeParsesBack) {
  Fixture f;
  struct Mode {
    void (Calculator::*size)();
    void (Calculator::*sign)();
    void (Calculator::*base)();
  };
  // The largest and smallest values of each size on both sides of the sign bit, with 0, 1 and all
  // bits set.
  const u64 values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                        0xFFFFFFFF, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull};
  // The order of the sizes must match masks and signBits below, since one index selects from all
  // three.
  void (Calculator::*sizes[])() = {&Calculator::set64Bits, &Calculator::set32Bits,
                                   &Calculator::set16Bits, &Calculator::set8Bits};
  void (Calculator::*signs[])() = {&Calculator::setUnsigned, &Calculator::setSigned};
  void (Calculator::*bases[])() = {&Calculator::setHexadecimal, &Calculator::setDecimal,
                                   &Calculator::setOctal, &Calculator::setBinary};
  const u64 masks[] = {~0ull, 0xFFFFFFFFull, 0xFFFF, 0xFF};
  const u64 signBits[] = {0x8000000000000000ull, 0x80000000ull, 0x8000, 0x80};
  for (int s = 0; s < 4; s++)
    for (int g = 0; g < 2; g++)
      for (int b = 0; b < 4; b++) {
        (f.calc.*sizes[s])();
        (f.calc.*signs[g])();
        (f.calc.*bases[b])();
        for (u64 v : values) {
          f.calc.showValues(v, 0);
          u64 m = v & masks[s];
          // In signed mode a set top bit is extended to 64 bits: 0x80 in 8 bits is expected as
          // 0xFFFFFFFFFFFFFF80. For 64 bits the inverted mask is 0 and the line changes nothing.
          if (g == 1 && (m & signBits[s])) m |= ~masks[s];
          SCOPED_TRACE(shown(f.calc.valueLine));
          // The value goes out through the display and comes back through getValue, so group
          // blanks, the minus sign and the base all have to be understood again.
          EXPECT_EQ(f.calc.getValue(), m);
          EXPECT_EQ(f.calc.errorText, nullptr);
        }
      }
}

TEST(Calculator, PasteTypesDigitsUntilTheFirstRefusal) {
  Fixture f;
  // The calculator is in decimal, so 1 is taken and f is refused. The paste stops there with one
  // beep and keeps what was already typed.
  ClipboardSetText("1f");
  u32 before = beeps(f.screen);
  press(f.calc, 22);
  EXPECT_EQ(shown(f.calc.valueLine), "1");
  EXPECT_EQ(beeps(f.screen), before + 1);
  press(f.calc, KC_DELETE);
  // A blank ends the paste like any other character that is not a digit. It does not act as the C
  // key, which would have cleared the 12.
  ClipboardSetText("12 3");
  before = beeps(f.screen);
  press(f.calc, 22);
  EXPECT_EQ(shown(f.calc.valueLine), "12");
  EXPECT_EQ(beeps(f.screen), before + 1);
  // Copy takes the value line without its blanks.
  type(f.calc, "3456");
  press(f.calc, 3);
  ASSERT_TRUE(ClipboardLoadText());
  // The string is built from the pointer and the size, so the test does not depend on a
  // terminating zero in the clipboard buffer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(clipboardState.buffer), clipboardState.size),
            "123456");
  ClipboardClear();
}

TEST(Calculator, MemoryKeepsTheNewestValuesWithinItsSize) {
  Fixture f;  // memory size 3
  type(f.calc, "5i");
  press(f.calc, KC_DELETE);
  // Storing a division puts in the quotient and the remainder, 3 and then 1, ahead of the older 5.
  // That fills the three places.
  type(f.calc, "7/2=i");
  ASSERT_EQ(Calculator::memory->getCount(), 3u);
  EXPECT_EQ((*Calculator::memory)[0], 3u);
  EXPECT_EQ((*Calculator::memory)[1], 1u);
  EXPECT_EQ((*Calculator::memory)[2], 5u);
  press(f.calc, KC_DELETE);
  type(f.calc, "9i");
  ASSERT_EQ(Calculator::memory->getCount(), 3u);
  EXPECT_EQ((*Calculator::memory)[0], 9u);
  // The 9 pushed out the 5, the oldest value, and nothing else. A second value of 0 is therefore
  // not stored, or the 1 would no longer be at index 2.
  EXPECT_EQ((*Calculator::memory)[2], 1u);
  // A calculator with a smaller memory cuts the shared list; with none the keys do nothing.
  Calculator none(kAutoSizeRect, 0, true);
  EXPECT_EQ(Calculator::memory->getCount(), 0u);
  EXPECT_FALSE(none.memoriseButton->isEnabled());
  EXPECT_FALSE(none.chooseButton->isEnabled());
  type(none, "5i");
  EXPECT_EQ(Calculator::memory->getCount(), 0u);
}

// ---------------------------------------------------------------- the C oracle

// Expressions "a op b =" and "a op1 b op2 c =" in every mode, evaluated by C with the
// calculator's priorities: values on the stack keep 64 bits, the display masks to the size
// and sign-extends in signed mode.
const char* const kOracle = R"C(
#include <stdint.h>
#include <stdio.h>
#include <string.h>
static uint64_t state = 88172645463325252ull;
static uint64_t rnd(void) { state ^= state << 13; state ^= state >> 7; state ^= state << 17; return state; }
static const uint64_t masks[4] = {~0ull, 0xFFFFFFFFull, 0xFFFFull, 0xFFull};
static const int radixes[4] = {16, 10, 8, 2};
static const char ops[] = "LRnox+-*/M^";
static int prio(char op) {
  switch (op) { case 'o': case 'x': return 2; case 'n': return 3; case 'L': case 'R': return 4;
    case '+': case '-': return 5; case '*': case '/': case 'M': return 6; case '^': return 7; }
  return -1;
}
static uint64_t shown(uint64_t v, int size, int sgn) {
  uint64_t m = v & masks[size];
  uint64_t bit = (masks[size] >> 1) + 1;
  if (sgn && (m & bit)) m |= ~masks[size];
  return m;
}
/* 0 ok, 1 divide by zero, 2 bad power */
static int apply(uint64_t a, char op, uint64_t b, int sgn, uint64_t *r) {
  switch (op) {
    case 'L': *r = b < 64 ? a << b : 0; return 0;
    case 'R': *r = b < 64 ? a >> b : 0; return 0;
    case 'n': *r = a & b; return 0;
    case 'o': *r = a | b; return 0;
    case 'x': *r = a ^ b; return 0;
    case '+': *r = a + b; return 0;
    case '-': *r = a - b; return 0;
    case '*': *r = a * b; return 0;
    case '/': case 'M':
      if (b == 0) return 1;
      if (sgn) {
        int64_t x = (int64_t)a, y = (int64_t)b;
        if (y == -1) *r = op == '/' ? 0 - a : 0;
        else *r = op == '/' ? (uint64_t)(x / y) : (uint64_t)(x % y);
      } else {
        *r = op == '/' ? a / b : a % b;
      }
      return 0;
    case '^': {
      if (b > 64) return 2;
      uint64_t p = 1;
      for (uint64_t i = 0; i < b; i++) p *= a;
      *r = p;
      return 0;
    }
  }
  return 3;
}
static const uint64_t specials[] = {0, 1, 2, 3, 7, 8, 63, 64, 65, 127, 128, 255, 256, 0x7FFF, 0x8000,
  0xFFFF, 0x7FFFFFFF, 0x80000000ull, 0xFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull};
/* A number of the mode: masked, sign-extended in signed mode. */
static uint64_t number(int size, int sgn) {
  uint64_t v = rnd() % 3 == 0 ? specials[rnd() % (sizeof specials / sizeof specials[0])] : rnd();
  switch (rnd() % 4) { case 0: v &= 0xF; break; case 1: v &= 0xFF; break; default: break; }
  if (rnd() % 5 == 0) v = 0 - (rnd() % 10);
  return shown(v, size, sgn);
}
/* The keys that type v: digits of the magnitude; the sign key after the first digit. */
static void keys(uint64_t v, int size, int base, int sgn, char *out) {
  int neg = sgn && (int64_t)v < 0;
  uint64_t m = neg ? 0 - v : v;
  char d[80]; int n = 0;
  do { d[n++] = "0123456789ABCDEF"[m % radixes[base]]; m /= radixes[base]; } while (m);
  int k = 0;
  for (int i = n - 1; i >= 0; i--) { out[k++] = d[i]; if (neg && i == n - 1) out[k++] = '\\'; }
  out[k] = 0;
}
int main(void) {
  for (int i = 0; i < 4000; i++) {
    int size = rnd() % 4, sgn = rnd() % 2, base = rnd() % 4, three = rnd() % 2;
    uint64_t a = number(size, sgn), b = number(size, sgn), c = number(size, sgn);
    char op1 = ops[rnd() % 11], op2 = ops[rnd() % 11];
    if ((op1 == 'L' || op1 == 'R' || op1 == '^') && rnd() % 2) b &= 0x3F;
    if ((op2 == 'L' || op2 == 'R' || op2 == '^') && rnd() % 2) c &= 0x3F;
    if (op1 == '^' && b > 64 && rnd() % 4) b = shown(b & 0x3F, size, sgn);
    if (op2 == '^' && c > 64 && rnd() % 4) c = shown(c & 0x3F, size, sgn);
    uint64_t result = 0; int err;
    if (!three) {
      err = apply(a, op1, b, sgn, &result);
    } else if (prio(op2) > prio(op1)) {
      uint64_t t; err = apply(b, op2, c, sgn, &t);
      if (!err) err = apply(a, op1, t, sgn, &result);
    } else {
      uint64_t t; err = apply(a, op1, b, sgn, &t);
      /* The display shows t before c is typed; the stack keeps t whole. */
      if (!err) err = apply(t, op2, c, sgn, &result);
    }
    char ka[80], kb[80], kc[80];
    keys(a, size, base, sgn, ka); keys(b, size, base, sgn, kb); keys(c, size, base, sgn, kc);
    if (three) printf("%d %d %d %s%c%s%c%s= %d %llu\n", size, sgn, base, ka, op1, kb, op2, kc, err,
                      (unsigned long long)shown(result, size, sgn));
    else printf("%d %d %d %s%c%s= %d %llu\n", size, sgn, base, ka, op1, kb, err,
                (unsigned long long)shown(result, size, sgn));
  }
  return 0;
}
)C";

TEST(Calculator, AgreesWithTheCOracle) {
  // The source, the program and its table are kept in the build directory, so a failing line can
  // be looked up after the run.
  std::string dir = std::string(QV_BINARY_DIR) + "/calculator_oracle";
  std::string mk = "mkdir -p '" + dir + "'";
  ASSERT_EQ(system(mk.c_str()), 0);
  {
    // The stream lives in its own block so that it is closed, and the source completely written,
    // before the compiler starts.
    std::ofstream src(dir + "/oracle.c");
    src << kOracle;
  }
  std::string build = "cc -O1 -o '" + dir + "/oracle' '" + dir + "/oracle.c' 2>&1";
  // The comparison needs a compiler at run time. If the build command fails, the test is skipped
  // instead of failed.
  if (system(build.c_str()) != 0) GTEST_SKIP() << "no C compiler";
  std::string run = "'" + dir + "/oracle' > '" + dir + "/table.txt'";
  // The generator starts from a fixed state, so each run produces the same table and a failure can
  // be repeated.
  ASSERT_EQ(system(run.c_str()), 0);
  std::ifstream table(dir + "/table.txt");
  std::string line;
  u64 checked = 0;
  // The oracle writes its size and base as indexes, so these two tables must keep the order of its
  // masks and radixes: 64, 32, 16, 8 bits, and 16, 10, 8, 2.
  void (Calculator::*sizes[])() = {&Calculator::set64Bits, &Calculator::set32Bits,
                                   &Calculator::set16Bits, &Calculator::set8Bits};
  void (Calculator::*bases[])() = {&Calculator::setHexadecimal, &Calculator::setDecimal,
                                   &Calculator::setOctal, &Calculator::setBinary};
  // One calculator serves the whole table, which also shows that nothing is carried over from one
  // expression to the next.
  Fixture f;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    int size, sgn, base, err;
    std::string keys;
    unsigned long long expected;
    in >> size >> sgn >> base >> keys >> err >> expected;
    SCOPED_TRACE(line);
    // AC comes first, because an error stays through a mode change and a value left over would be
    // converted to the new mode.
    press(f.calc, KC_DELETE);
    (f.calc.*sizes[size])();
    if (sgn)
      f.calc.setSigned();
    else
      f.calc.setUnsigned();
    (f.calc.*bases[base])();
    // The oracle puts the sign key after the first digit of a negative number, so the lowest value
    // of a size can be typed without passing through a positive number that does not fit.
    type(f.calc, keys);
    // The oracle reports 0 for a result, 1 for a division by zero and 2 for a power above 64. The
    // last includes negative exponents, which are huge when read as unsigned.
    if (err == 0) {
      ASSERT_EQ(f.calc.errorText, nullptr) << shown(f.calc.valueLine);
      // The expected number is already masked to the size and sign-extended, the same form in
      // which getValue returns it. ASSERT ends the test at the first difference instead of
      // reporting up to 4000.
      ASSERT_EQ(f.calc.getValue(), u64(expected));
    } else {
      ASSERT_NE(f.calc.errorText, nullptr);
      EXPECT_EQ(shown(f.calc.valueLine), err == 1 ? "Divide by zero"
                                                  : "Negative or too big power value (maximum: 64)");
    }
    checked++;
  }
  // The oracle prints 4000 lines. Without this check an empty or cut table would pass.
  EXPECT_EQ(checked, 4000u);
}

}  // namespace
