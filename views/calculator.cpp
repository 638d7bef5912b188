// The calculator window and its evaluation.
#include "views/calculator.h"

#include <stdlib.h>
#include <string.h>

#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "foundation/stringarray.h"
#include "platform/clipboard.h"
#include "ui/console_port.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/liste.h"
#include "ui/listwindows.h"
#include "ui/widgets.h"

// Evaluates whole-number expressions entered key by key and shows them on two text lines, the
// value and the remainder of a division. Those lines are also the storage: an operation parses the
// text back, computes and formats the result again. Keys and buttons become commands for
// doCommand; digits edit the value line, while operators push their left operand on a stack that
// later operators reduce by priority. The flags newNumber, closedValue and finished decide which
// input is accepted next, and errorText refuses further computing until everything is cleared. The
// list of memorised values is shared by the calculators and outlives each of them.
BasicArray<u64>* Calculator::memory = nullptr;

namespace {

const u64 kNoLetter = 0xFFFFFFFFull;
// Wide enough for the longest number, a negative 64-bit one in binary: 64 digits, 7 group spaces
// and "- " make 73 characters, and formatNumber fills 74.
const u32 kValueWidth = 75;

// The sign bit decides whether formatNumber shows a minus, the mask cuts a 64-bit value to the
// word size, and the two limits bound what enterDigit accepts in signed mode.
struct T_SizeDesc {
  u64 signBit, mask;
  i64 minimum, maximum;
};
// Indexed by size, in the order of the rows of the size list; the two orders must stay the same.
const T_SizeDesc kSizes[4] = {{0x8000000000000000ull, ~0ull, INT64_MIN, INT64_MAX},
                              {0x80000000ull, 0xFFFFFFFFull, -2147483648ll, 2147483647ll},
                              {0x8000ull, 0xFFFFull, -32768, 32767},
                              {0x80ull, 0xFFull, -128, 127}};
// kRadix and kGroup are both indexed by base, in the order of the rows of the base list. kGroup is
// the number of digits between two spaces.
const u32 kRadix[4] = {16, 10, 8, 2};
const u32 kGroup[4] = {4, 3, 8, 8};

// errorText keeps only the pointer to one of these texts, so they must live as long as the
// program; they are never freed.
const char* const kDivideByZero = " Divide by zero";
const char* const kBadPower = " Negative or too big power value (maximum: 64)";
const char* const kUnexpected = " Unexpected kind of operation";
const char* const kInvalid = " Invalid number";

const char* const kHelp =
    "The calculator computes on whole numbers of 8, 16, 32 or 64 bits.\n"
    "\n"
    "Lists: the size list chooses the word size (key Z), the sign list chooses\n"
    "unsigned numbers or signed numbers in two's complement (key G), and the\n"
    "base list chooses hexadecimal, decimal, octal or binary (key S). Changing\n"
    "one of them shows the current number and the remainder in the new mode.\n"
    "Every computation keeps 64 bits; only the display is cut to the size.\n"
    "\n"
    "Parentheses: \"(\" opens a parenthesis at the start of a number, \")\" closes\n"
    "it after a number; the count between them tells how many are open.\n"
    "\n"
    "Memory: \"Memorise\" (key I) keeps the current number, and the remainder of\n"
    "a division when it is not 0, in a list kept for the whole run; \"V\" (key V)\n"
    "drops that list down and puts the chosen value in the value line.\n"
    "\n"
    "Operations: Lsh and Rsh shift left and right (keys L and R; a count of 64\n"
    "or more gives 0), Not (key T) complements every bit, And (N), Or (O) and\n"
    "Xor (X) work bit by bit, + - * add, subtract and multiply, / divides and\n"
    "shows the remainder on the second line, Rem (M) gives the remainder only,\n"
    "+\\- (key \\) changes the sign in signed mode and x^y (key ^) raises to a\n"
    "power of at most 64. Priorities, from the tightest: x^y; * / Rem; + -;\n"
    "Lsh Rsh; And; Or Xor. Operators of the same priority go left to right.\n"
    "\n"
    "Keys: the digits 0 to 9 and A to F type a digit of the base, Ctrl+C copies\n"
    "the current number, Ctrl+V pastes digits, Backspace removes the last digit,\n"
    "Space clears the number being typed, Delete clears everything, Return or =\n"
    "computes, and Escape closes the calculator.\n";

void beep() { toolkitConsole.beep(); }

// Priority of an operator command; -1 for the other commands.
int priorityOf(u32 op) {
  // applyOperator reduces stacked operators of equal or higher priority first, so these numbers
  // alone fix the order of evaluation. The opening parenthesis ranks just under the closing one,
  // which is why a closing one stops there and leaves the operators outside the pair alone.
  switch (op) {
    case CALC_OPEN:
    case CALC_EQUALS:
      return 0;
    case CALC_CLOSE:
      return 1;
    case CALC_OR:
    case CALC_XOR:
      return 2;
    case CALC_AND:
      return 3;
    case CALC_LSH:
    case CALC_RSH:
      return 4;
    case CALC_ADD:
    case CALC_SUB:
      return 5;
    case CALC_MUL:
    case CALC_DIV:
    case CALC_REM:
      return 6;
    case CALC_POW:
      return 7;
    default:
      return -1;
  }
}

// Signed quotient and remainder without the one division the processor traps on.
void signedDivide(u64 left, u64 right, u64* quotient, u64* remainder) {
  // The divisor must not be 0; reduce checks that first. Division truncates toward zero and the
  // remainder takes the sign of the dividend: -7 / 2 gives -3 and -1.
  i64 a = i64(left), b = i64(right);
  if (b == -1) {
    *quotient = 0 - left;  // wraps: -2^63 / -1 stays -2^63
    *remainder = 0;
    return;
  }
  *quotient = u64(a / b);
  *remainder = u64(a % b);
}

// left (op) v; r gets the remainder of a division, else 0; the error text on failure.
u64 reduce(u64 left, u32 op, u64 v, bool isSigned, u64* r, const char** error) {
  *r = 0;
  switch (op) {
    case CALC_LSH:
      // C++ leaves a shift by 64 or more undefined, hence the test. A negative count in signed
      // mode is a huge unsigned number and gives 0 as well.
      return v < 64 ? left << v : 0;
    case CALC_RSH:
      // The operand is unsigned, so zeros enter from the top in signed mode too.
      return v < 64 ? left >> v : 0;
    case CALC_AND:
      return left & v;
    case CALC_OR:
      return left | v;
    case CALC_XOR:
      return left ^ v;
    case CALC_ADD:
      return left + v;
    case CALC_SUB:
      return left - v;
    case CALC_MUL:
      return left * v;
    case CALC_DIV:
    case CALC_REM: {
      if (v == 0) {
        *error = kDivideByZero;
        return 0;
      }
      u64 q, m;
      if (isSigned) {
        signedDivide(left, v, &q, &m);
      } else {
        q = left / v;
        m = left % v;
      }
      // A division returns the quotient and hands the remainder over for the second line. Rem
      // returns the remainder as the value itself and leaves *r at 0.
      if (op == CALC_DIV) {
        *r = m;
        return q;
      }
      return m;
    }
    case CALC_POW: {
      // One comparison covers both cases of the message, because a negative power is a huge number
      // once unsigned.
      if (v > 64) {
        *error = kBadPower;
        return 0;
      }
      // The product wraps modulo 2^64, and a power of 0 gives 1 whatever the base.
      u64 result = 1;
      for (u64 i = 0; i < v; i++) result *= left;
      return result;
    }
    // Reached when equals meets a parenthesis still open: both have priority 0, so applyOperator
    // tries to reduce the CALC_OPEN entry, which has no case here.
    default:
      *error = kUnexpected;
      return 0;
  }
}

InFenetreGroupe* newGroup(bool row) {
  InFenetreGroupe* g = new InFenetreGroupe(
      row ? static_cast<Layout*>(new LineLayout()) : static_cast<Layout*>(new ColumnLayout()),
      kAutoSizeRect, nullptr);
  g->setMargins(0, 0, 0, 0);
  g->hPolicy = 0;
  g->vPolicy = 0;
  return g;
}

Bouton* newButton(u32 command, const char* label) {
  Bouton* b = new Bouton(command, label, 0, 0, kNoLetter, nullptr, nullptr);
  b->setMargins(0, 0, 0, 1);
  b->hPolicy = 0;
  b->vPolicy = 0;
  return b;
}

// Builds a list just high enough for its rows and two columns wider than the longest. Row 0 starts
// as the current one, so a mode whose default is another row must set it afterwards.
SimpleListe* newList(const char* const* items, size_t n) {
  StringArray rows;
  for (size_t i = 0; i < n; i++) rows.add(items[i]);
  SimpleListe* list = new SimpleListe(&rows, kAutoSizeRect, nullptr);
  u32 w = 0;
  for (size_t i = 0; i < n; i++)
    if (strlen(items[i]) > w) w = u32(strlen(items[i]));
  list->setPreferredWidth(w + 2);
  list->setPreferredHeight(u32(n));
  list->setMargins(0, 0, 0, 1);
  list->hPolicy = 0;
  list->vPolicy = 0;
  list->setCurrentItem(0);
  return list;
}

}  // namespace

// ---------------------------------------------------------------- construction

Calculator::Calculator(const Rectangle& rect, u32 memSize, bool asWindow)
    : Fenetre("Calculator", newGroup(false), kAutoSizeRect, nullptr),
      valueLine(nullptr),
      secondLine(nullptr),
      parenthesisText(nullptr),
      negateButton(nullptr),
      closeButton(nullptr),
      memoriseButton(nullptr),
      chooseButton(nullptr),
      sizeList(nullptr),
      baseList(nullptr),
      signList(nullptr),
      base(1),
      isSigned(0),
      size(0),
      openParentheses(0),
      memorySize(memSize),
      newNumber(1),
      finished(1),
      closedValue(0),
      errorText(nullptr),
      valueWidth(kValueWidth) {
  // The first calculator creates the shared list. Later ones find it filled, possibly beyond their
  // own memorySize, so the surplus is dropped from the end, where the oldest values are.
  if (!memory) memory = new BasicArray<u64>();
  while (memory->getCount() > memorySize) memory->remove(memory->getCount() - 1);
  InFenetreGroupe* column = static_cast<InFenetreGroupe*>(content);
  // A calculator that is not a window of its own has no frame, no close box and no outer margins,
  // and takes its place from placeAt.
  if (asWindow) {
    closeBox = 1;
    column->setMargins(0, 1, 1, 1);
  } else {
    framed = 0;
    column->setMargins(0, 0, 0, 0);
  }
  Rectangle line = {1, 1, kValueWidth, 1};
  InFenetreGroupe* first = newGroup(true);
  valueLine = new Texte("", &line, nullptr);
  chooseButton = newButton(CALC_CHOOSE, "V");
  first->add(valueLine);
  first->add(chooseButton);
  InFenetreGroupe* second = newGroup(true);
  secondLine = new Texte("", &line, nullptr);
  second->add(secondLine);
  second->add(new Texte(" ", nullptr, nullptr));
  column->add(first);
  column->add(second);

  InFenetreGroupe* pad = newGroup(true);
  // Sizes over signs; bases over the parentheses and Memorise.
  InFenetreGroupe* lists1 = newGroup(false);
  static const char* const sizes[] = {"64 bits", "32 bits", "16 bits", " 8 bits"};
  static const char* const bases[] = {"Hexadecimal", "Decimal", "Octal", "Binary"};
  static const char* const signs[] = {"Unsigned", "Signed"};
  sizeList = newList(sizes, 4);
  signList = newList(signs, 2);
  lists1->add(sizeList);
  lists1->add(signList);
  InFenetreGroupe* lists2 = newGroup(false);
  baseList = newList(bases, 4);
  lists2->add(baseList);
  InFenetreGroupe* parens = newGroup(true);
  parens->add(newButton(CALC_OPEN, "("));
  parenthesisText = new Texte("  0", nullptr, nullptr);
  parenthesisText->setMargins(0, 0, 0, 1);
  parens->add(parenthesisText);
  closeButton = newButton(CALC_CLOSE, ")");
  parens->add(closeButton);
  lists2->add(parens);
  memoriseButton = newButton(CALC_MEMORISE, "Memorise");
  lists2->add(memoriseButton);
  pad->add(lists1);
  pad->add(lists2);

  static const u32 digitRows[4][4] = {{12, 13, 14, 15}, {8, 9, 10, 11}, {4, 5, 6, 7}, {0, 1, 2, 3}};
  static const char* const digitLabels[16] = {" 0 ", " 1 ", " 2 ", " 3 ", " 4 ", " 5 ",
                                              " 6 ", " 7 ", " 8 ", " 9 ", " A ", " B ",
                                              " C ", " D ", " E ", " F "};
  InFenetreGroupe* digits = newGroup(false);
  for (u32 r = 0; r < 4; r++) {
    InFenetreGroupe* row = newGroup(true);
    for (u32 c = 0; c < 4; c++) {
      // The buttons are laid out with the highest digits on top but stored by digit value, so that
      // setBase can enable them by comparing the index with the radix.
      u32 d = digitRows[r][c];
      digitButtons[d] = newButton(CALC_DIGIT_0 + d, digitLabels[d]);
      row->add(digitButtons[d]);
    }
    digits->add(row);
  }
  pad->add(digits);
  struct OpButton {
    u32 command;
    const char* label;
  };
  static const OpButton ops[4][4] = {
      {{CALC_LSH, "Lsh"}, {CALC_RSH, "Rsh"}, {CALC_CLEAR, " C "}, {CALC_ALL_CLEAR, "AC "}},
      {{CALC_NOT, "Not"}, {CALC_AND, "And"}, {CALC_OR, "Or "}, {CALC_XOR, "Xor"}},
      {{CALC_MUL, " * "}, {CALC_DIV, " / "}, {CALC_REM, "Rem"}, {CALC_POW, "x^y"}},
      {{CALC_ADD, " + "}, {CALC_SUB, " - "}, {CALC_NEG, "+\\-"}, {CALC_EQUALS, " = "}}};
  InFenetreGroupe* operators = newGroup(false);
  for (u32 r = 0; r < 4; r++) {
    InFenetreGroupe* row = newGroup(true);
    for (u32 c = 0; c < 4; c++) {
      Bouton* b = newButton(ops[r][c].command, ops[r][c].label);
      // Kept apart because setSign enables this button only in signed mode.
      if (ops[r][c].command == CALC_NEG) negateButton = b;
      row->add(b);
    }
    operators->add(row);
  }
  pad->add(operators);
  column->add(pad);

  closeButton->disable();
  if (memorySize == 0) {
    memoriseButton->disable();
    chooseButton->disable();
  }
  size = 0;
  isSigned = 0;
  base = 1;
  // newList left row 0 current. Without this, syncLists would take that for a choice of
  // Hexadecimal and change the base at the first event.
  baseList->setCurrentItem(1);
  negateButton->disable();
  // The digits A to F do not exist in the decimal base the calculator starts with; setBase updates
  // these buttons later.
  for (u32 d = 10; d < 16; d++) digitButtons[d]->disable();
  showValues(0, 0);
  showParentheses();
  if (asWindow) {
    // Fixed size: the preferred one.
    u32 w = getPreferredWidth(), h = getPreferredHeight();
    setMinWidth(w);
    setMaxWidth(w);
    setMinHeight(h);
    setMaxHeight(h);
  }
  if (rectDiffers(rect, kAutoSizeRect)) placeAt(rect);
}

// The memorised values stay, since the next calculator uses the same list; freeCalculatorMemory
// releases them.
Calculator::~Calculator() {
  errorText = nullptr;
  stack.clear();
}

// The place is set first, because the width of the value line is read from its rectangle
// afterwards. The numbers are then formatted again to be right-aligned in the new width; parsing
// ignores the old padding. A width of 0 falls back to kValueWidth.
void Calculator::placeAt(const Rectangle& rect) {
  setHorizontalPlace(rect.left, rectWidth(rect));
  setVerticalPlace(rect.top, rectHeight(rect));
  u32 w = rectWidth(valueLine->rect);
  valueWidth = w ? w : kValueWidth;
  u64 v = getValue(), r = getRemainder();
  showValues(v, r);
}

// ---------------------------------------------------------------- numbers

char* Calculator::formatNumber(u64 value) {
  const T_SizeDesc& s = kSizes[size];
  // The sign is the top bit of the chosen size, not of the 64-bit value. With 8 bits signed, 0xFF
  // has bit 0x80 set, and its negation masked with 0xFF is 1, so "- 1" is shown.
  bool negative = isSigned && (value & s.signBit);
  u64 n = (negative ? 0 - value : value) & s.mask;
  char digits[80];
  u32 count = 0, typed = 0;
  u32 radix = kRadix[base], group = kGroup[base];
  // Digits come out lowest first and are reversed when copied. A space goes in only when another
  // digit follows a full group, so 1234567 becomes "1 234 567" and 123 gets none. The do loop
  // gives 0 its single digit.
  do {
    if (typed && typed % group == 0) digits[count++] = ' ';
    typed++;
    digits[count++] = "0123456789ABCDEF"[n % radix];
    n /= radix;
  } while (n);
  u32 length = count + (negative ? 2 : 0);
  // One column less than the line stays filled. A number longer than that is not cut; the text
  // simply grows. The caller frees the returned text.
  u32 width = valueWidth > 0 ? valueWidth - 1 : 0;
  u32 total = length < width ? width : length;
  char* out = static_cast<char*>(allocateMemory(u64(total) + 1));
  memset(out, ' ', total);
  char* p = out + (total - length);
  if (negative) {
    *p++ = '-';
    *p++ = ' ';
  }
  for (u32 i = 0; i < count; i++) *p++ = digits[count - 1 - i];
  out[total] = 0;
  return out;
}

// Reads a displayed number back in the current base and sign mode, ignoring the spaces
// formatNumber put in. Bits cut by the display are therefore gone: 300 shown with 8 bits reads
// back as 44.
u64 Calculator::parseNumber(const char* text) {
  char stripped[160];
  u32 n = 0;
  for (const char* p = text ? text : ""; *p && n + 1 < sizeof stripped; p++)
    if (*p != ' ') stripped[n++] = *p;
  stripped[n] = 0;
  const char* p = stripped;
  bool negative = false;
  if (isSigned && *p == '-') {
    negative = true;
    p++;
  }
  u32 radix = kRadix[base];
  // An empty text, or a lone minus, is invalid rather than 0.
  bool bad = *p == 0;
  u64 value = 0;
  for (; *p && !bad; p++) {
    u32 d;
    char c = *p;
    if (c >= '0' && c <= '9')
      d = u32(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = u32(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = u32(c - 'a' + 10);
    else
      d = 99;
    // Tests for overflow before multiplying: value * radix + d fits in 64 bits exactly when value
    // is at most (2^64 - 1 - d) / radix, rounded down.
    if (d >= radix || value > (~0ull - d) / radix) {
      bad = true;
      break;
    }
    value = value * radix + d;
  }
  if (!bad && isSigned) {
    // A signed 64-bit number: at most 2^63 below zero, 2^63 - 1 above.
    if (negative ? value > 0x8000000000000000ull : value > 0x7FFFFFFFFFFFFFFFull) bad = true;
  }
  // A failure puts the calculator in the error state and rewrites both lines itself, so callers
  // need no check of their own and go on with 0.
  if (bad) {
    errorText = kInvalid;
    valueLine->setText(kInvalid);
    char* zero = formatNumber(0);
    secondLine->setText(zero);
    free(zero);
    return 0;
  }
  return negative ? 0 - value : value;
}

// In the error state the line holds the message, which must not be parsed as a number.
u64 Calculator::getValue() {
  if (errorText) return 0;
  return parseNumber(valueLine->text);
}

u64 Calculator::getRemainder() {
  if (errorText) return 0;
  return parseNumber(secondLine->text);
}

// An error takes precedence over the value and forces the second line to 0. Numbers are cut to the
// current size here, whereas operands on the stack keep their 64 bits.
void Calculator::showValues(u64 value, u64 second) {
  if (errorText) {
    valueLine->setText(errorText);
    second = 0;
  } else {
    char* t = formatNumber(value);
    valueLine->setText(t);
    free(t);
  }
  char* t = formatNumber(second);
  secondLine->setText(t);
  free(t);
  // The constructor calls this before anything is on screen, so only lines already displayed are
  // redrawn.
  if (valueLine->isDisplayed()) valueLine->display();
  if (secondLine->isDisplayed()) secondLine->display();
}

// ---------------------------------------------------------------- modes

void Calculator::setSize(u32 index) {
  // As in setSign and setBase, both numbers are read before the mode changes, because the text
  // only makes sense in the mode that wrote it.
  u64 v = getValue(), r = getRemainder();
  size = index;
  if (sizeList->current != index) sizeList->setCurrentItem(index);
  showValues(v, r);
}

void Calculator::setSign(u32 index) {
  // Read while the old sign mode holds: "- 1" would be an invalid number once unsigned. With 8
  // bits, 255 turns into "- 1" and back into 255.
  u64 v = getValue(), r = getRemainder();
  isSigned = index;
  if (signList->current != index) signList->setCurrentItem(index);
  showValues(v, r);
  if (isSigned)
    negateButton->enable();
  else
    negateButton->disable();
}

void Calculator::setBase(u32 index) {
  // The text must be parsed in the old base: "10" in decimal becomes "A" in hexadecimal, but would
  // be read as 16 if base were changed first.
  u64 v = getValue(), r = getRemainder();
  base = index;
  if (baseList->current != index) baseList->setCurrentItem(index);
  showValues(v, r);
  for (u32 d = 0; d < 16; d++) {
    if (d < kRadix[base])
      digitButtons[d]->enable();
    else
      digitButtons[d]->disable();
  }
}

void Calculator::syncLists() {
  static const u32 baseOfItem[4] = {0, 1, 2, 3};
  // The lists change their current row by themselves, so the modes are brought in line after
  // events. The setters move the row only when it differs, and a row outside the list is ignored.
  if (sizeList->current < 4 && sizeList->current != size) setSize(u32(sizeList->current));
  if (signList->current < 2 && signList->current != isSigned) setSign(u32(signList->current));
  if (baseList->current < 4 && baseOfItem[baseList->current] != base)
    setBase(baseOfItem[baseList->current]);
}

void Calculator::showParentheses() {
  char text[16];
  u32 n = openParentheses;
  // Keeps the count right-aligned in three characters, as "  7" or " 12", so the neighbouring
  // button keeps its place; from 1000 on the full number is written.
  text[0] = n >= 100 ? char('0' + (n / 100) % 10) : ' ';
  text[1] = n >= 10 ? char('0' + (n / 10) % 10) : ' ';
  text[2] = char('0' + n % 10);
  text[3] = 0;
  if (n >= 1000) formatText(text, sizeof text, "%u", n);
  parenthesisText->setText(text);
  if (parenthesisText->isDisplayed()) parenthesisText->display();
  if (n > 0)
    closeButton->enable();
  else
    closeButton->disable();
}

// ---------------------------------------------------------------- evaluation

bool Calculator::enterDigit(u32 d) {
  u32 radix = kRadix[base];
  // Digits are refused after a closing parenthesis, where an operator must follow. After equals
  // newNumber is set as well, so a digit starts a new calculation.
  if (d >= radix || errorText || (closedValue && !newNumber)) {
    beep();
    return false;
  }
  finished = 0;
  closedValue = 0;
  u64 result;
  if (!isSigned) {
    u64 current = getValue();
    u64 mask = kSizes[size].mask;
    if (newNumber) {
      result = d;
    } else if ((mask - d) / radix < current) {
      beep();
      return false;
    } else {
      result = current * radix + d;
    }
  } else {
    i64 current = i64(getValue());
    const T_SizeDesc& s = kSizes[size];
    if (newNumber) {
      result = d;
    } else if (current > (s.maximum - i64(d)) / i64(radix) ||
               current < (s.minimum + i64(d)) / i64(radix)) {
      beep();
      return false;
    } else {
      // A digit moves the number away from zero, so it is subtracted from a negative one: -12
      // followed by 8 gives -128.
      result =
          current < 0 ? u64(current * i64(radix) - i64(d)) : u64(current * i64(radix) + i64(d));
    }
  }
  showValues(result, 0);
  newNumber = 0;
  return true;
}

// Works only on a number being typed; a result or a closed parenthesis is refused with a beep.
void Calculator::removeDigit() {
  if (errorText || newNumber || closedValue) {
    beep();
    return;
  }
  finished = 0;
  u64 v = getValue();
  u64 result = isSigned ? u64(i64(v) / i64(kRadix[base])) : v / kRadix[base];
  // Once nothing is left the line counts as empty again, so an operator is refused until a digit
  // is typed.
  if (result == 0) newNumber = 1;
  showValues(result, 0);
}

void Calculator::applyOperator(u32 op) {
  // An operator needs a left operand: a typed number, or a result marked by closedValue. A second
  // operator in a row, as in "5 + *", is refused.
  if (errorText || (newNumber && !closedValue)) {
    beep();
    return;
  }
  u64 v = getValue(), r = getRemainder();
  closedValue = 0;
  finished = 0;
  int priority = priorityOf(op);
  // Reduces from the top while the stacked operator binds at least as tightly, which makes equal
  // priorities go left to right. In 2 + 3 * 4 =, the * is pushed over the +; equals then computes
  // 3 * 4 = 12 and 2 + 12 = 14.
  while (stack.getCount() > 0) {
    const T_OpDesc top = stack[stack.getCount() - 1];
    if (priority > priorityOf(top.op)) break;
    const char* error = nullptr;
    v = reduce(top.left, top.op, v, isSigned != 0, &r, &error);
    stack.remove(stack.getCount() - 1);
    // The failing entry is already removed and nothing is pushed, which closeParenthesis relies
    // on. The entries below it remain until equals or a full clear empties the stack.
    if (error) {
      errorText = error;
      newNumber = 1;
      showValues(v, r);
      return;
    }
  }
  // The full 64-bit value is stored. With 8 bits unsigned, 200 + 100 + shows 44 but keeps 300 as
  // the left operand.
  stack.add(T_OpDesc{v, op});
  newNumber = 1;
  showValues(v, r);
}

void Calculator::openParenthesis() {
  // A parenthesis may stand only where an operand is expected. A closed value blocks it, except
  // after equals, where finished tells that a new calculation can begin.
  if (errorText || !newNumber || (closedValue && !finished)) {
    beep();
    return;
  }
  // The left operand of this entry means nothing; the entry only marks where the reduction of the
  // closing parenthesis stops.
  stack.add(T_OpDesc{0, CALC_OPEN});
  openParentheses++;
  showParentheses();
  closedValue = 0;
  finished = 0;
}

void Calculator::closeParenthesis() {
  // Besides a missing opening one, this refuses an empty pair and an operator without its right
  // operand.
  if (errorText || openParentheses == 0 || (newNumber && !closedValue)) {
    beep();
    return;
  }
  openParentheses--;
  showParentheses();
  // Reduces down to the matching opening entry and pushes a closing one over it; the pair is then
  // removed. In (2 + 3) * 4 this leaves 5 on the line and an empty stack, and * takes the 5 as its
  // left operand.
  applyOperator(CALC_CLOSE);
  size_t n = stack.getCount();
  // Only the pair this parenthesis closed goes: after an error nothing was pushed.
  if (n >= 2 && stack[n - 1].op == CALC_CLOSE && stack[n - 2].op == CALC_OPEN) {
    stack.remove(n - 1);
    stack.remove(n - 2);
  }
  // Marks the value as complete: an operator may follow, but digits and Backspace may not alter
  // it.
  closedValue = 1;
  newNumber = 0;
}

void Calculator::equals() {
  // Equals is the operator of lowest priority, so it reduces all that is pending; the entry it
  // pushes for itself goes with the clear.
  applyOperator(CALC_EQUALS);
  stack.clear();
  openParentheses = 0;
  showParentheses();
  // closedValue lets an operator continue with the result, and finished lets a parenthesis start
  // afresh.
  closedValue = 1;
  finished = 1;
}

void Calculator::paste() {
  // Refused in an error state and right after a closing parenthesis, the same place where typed
  // digits are refused.
  if (!ClipboardLoadText() || errorText || !(!closedValue || newNumber || finished)) {
    beep();
    return;
  }
  const u8* text = clipboardState.buffer;
  size_t n = clipboardState.size;
  for (size_t i = 0; i < n && text && text[i]; i++) {
    u8 c = text[i];
    u32 d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      beep();
      return;
    }
    // Pasting is the same as typing: the digits obey the base and the size. The first unusable
    // character or refused digit ends it, and the digits before it stay.
    if (!enterDigit(d)) return;
  }
}

void Calculator::remember(u64 value) {
  if (memorySize == 0) return;
  while (memory->getCount() >= memorySize) memory->remove(memory->getCount() - 1);
  // New values go to the front, so making room by removing from the end drops the oldest. Equal
  // values are kept twice.
  memory->insert(value, 0);
}

void Calculator::memorise() {
  if (errorText || memorySize == 0) {
    beep();
    return;
  }
  u64 v = getValue(), r = getRemainder();
  while (memory->getCount() > memorySize) memory->remove(memory->getCount() - 1);
  // The remainder goes in first so that the value ends up in front of it. With room for one value
  // only, the remainder is dropped again.
  if (r != 0) remember(r);
  remember(v);
}

void Calculator::chooseValue() {
  if (memory->getCount() == 0 || errorText || !(!closedValue || newNumber || finished)) {
    beep();
    return;
  }
  StringArray rows;
  for (size_t i = 0; i < memory->getCount(); i++) {
    char* t = formatNumber((*memory)[i]);
    const char* p = t;
    while (*p == ' ') p++;
    rows.add(p);
    free(t);
  }
  // Below the value line, as wide as it, down to the bottom of the screen, inside the
  // calculator's parent (whose coordinates the place is given in).
  Rectangle r = valueLine->getScreenRect();
  // Without a parent the origin is 1, 1, which makes the conversion below leave screen coordinates
  // unchanged: left + 1 - 1.
  Rectangle origin = parent ? parent->getScreenRect() : Rectangle{1, 1, 0, 0};
  u32 bottom = windowHeight();
  u32 top = r.top + 1;
  if (top > bottom) top = bottom;
  u32 width = rectWidth(r);
  Rectangle place = {r.left + 1 - origin.left, top + 1 - origin.top, r.right + 1 - origin.left,
                     bottom + 1 - origin.top};
  ValuesWindow* list = new ValuesWindow(&rows, kAutoSizeRect);
  list->setMinWidth(width);
  list->setMaxWidth(width);
  list->setPreferredWidth(width);
  u32 height = bottom + 1 - top;
  list->setMinHeight(1);
  list->setMaxHeight(height);
  list->setPreferredHeight(height);
  list->setPlace(place);
  Container* owner = parent ? static_cast<Container*>(parent) : nullptr;
  if (owner) {
    owner->add(list);
    owner->activateObject(list, ACTIVATE_RESTORE);
  }
  list->display();
  u32 command = list->run();
  // The index must be read before the list is removed from its owner or deleted.
  size_t chosen = list->GetSelectedIndex();
  list->undisplay();
  if (owner)
    owner->remove(list);
  else
    delete list;
  if (command == CMD_OK && chosen < memory->getCount()) {
    char* t = formatNumber((*memory)[chosen]);
    valueLine->setText(t);
    free(t);
    char* z = formatNumber(0);
    secondLine->setText(z);
    free(z);
    if (valueLine->isDisplayed()) valueLine->display();
    if (secondLine->isDisplayed()) secondLine->display();
    // The chosen value then counts as a typed number: an operator accepts it, more digits extend
    // it and Backspace shortens it.
    newNumber = finished = closedValue = 0;
  }
  if (isDisplayed()) display();
}

// Returns whether the command belongs to the calculator, even when it was refused with a beep;
// handleEvent uses the answer to consume the event.
bool Calculator::doCommand(u32 command) {
  if (command >= CALC_DIGIT_0 && command < CALC_DIGIT_0 + 16) {
    enterDigit(command - CALC_DIGIT_0);
    return true;
  }
  switch (command) {
    case CALC_HELP:
      if (userInterface) userInterface->showHelp(kHelp);
      return true;
    case CALC_OPEN:
      openParenthesis();
      return true;
    case CALC_CLOSE:
      closeParenthesis();
      return true;
    case CALC_LSH:
    case CALC_RSH:
    case CALC_AND:
    case CALC_OR:
    case CALC_XOR:
    case CALC_ADD:
    case CALC_SUB:
    case CALC_MUL:
    case CALC_DIV:
    case CALC_REM:
    case CALC_POW:
      applyOperator(command);
      return true;
    case CALC_EQUALS:
      equals();
      return true;
    case CALC_NOT:
      if (errorText) {
        beep();
      } else {
        showValues(~getValue(), 0);
        // After equals, this turns the shown result into an operand in use: an operator still
        // takes it, but an opening parenthesis is refused.
        finished = 0;
      }
      return true;
    case CALC_NEG:
      // The key gets here even while the button is disabled, so the mode is checked again. The
      // lowest number has no positive counterpart: -128 with 8 bits stays "- 128".
      if (!isSigned || errorText) {
        beep();
      } else {
        showValues(0 - getValue(), 0);
        finished = 0;
      }
      return true;
    case CALC_CLEAR:
      // Clears just the number being typed; pending operators and open parentheses stay on the
      // stack.
      if (errorText || newNumber || closedValue) {
        beep();
      } else {
        showValues(0, 0);
        newNumber = 1;
      }
      return true;
    case CALC_ALL_CLEAR:
      // The error must go first, since showValues would otherwise show its text again. No other
      // command lifts an error.
      errorText = nullptr;
      showValues(0, 0);
      openParentheses = 0;
      showParentheses();
      stack.clear();
      newNumber = finished = 1;
      closedValue = 0;
      return true;
    case CALC_BACKSPACE:
      removeDigit();
      return true;
    case CALC_COPY: {
      const char* t = valueLine->text ? valueLine->text : "";
      char* copy = static_cast<char*>(allocateMemory(u64(strlen(t)) + 1));
      size_t n = 0;
      // Group spaces and padding are left out, because paste stops at a space.
      for (const char* p = t; *p; p++)
        if (*p != ' ') copy[n++] = *p;
      copy[n] = 0;
      ClipboardSetText(copy);
      free(copy);
      return true;
    }
    case CALC_PASTE:
      paste();
      return true;
    case CALC_MEMORISE:
      memorise();
      return true;
    case CALC_CHOOSE:
      chooseValue();
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- events

u32 Calculator::commandOfKey(u32 key) {
  // A to F count as digits in every base, so no operator can use these letters; in decimal,
  // enterDigit refuses them with a beep.
  if (key >= '0' && key <= '9') return CALC_DIGIT_0 + (key - '0');
  if (key >= 'A' && key <= 'F') return CALC_DIGIT_0 + 10 + (key - 'A');
  if (key >= 'a' && key <= 'f') return CALC_DIGIT_0 + 10 + (key - 'a');
  switch (key) {
    case '(':
      return CALC_OPEN;
    case ')':
      return CALC_CLOSE;
    case 'L':
    case 'l':
      return CALC_LSH;
    case 'R':
    case 'r':
      return CALC_RSH;
    case 't':
    case 'T':
      return CALC_NOT;
    case 'n':
    case 'N':
      return CALC_AND;
    case 'O':
    case 'o':
      return CALC_OR;
    case 'X':
    case 'x':
      return CALC_XOR;
    case '+':
      return CALC_ADD;
    case '-':
      return CALC_SUB;
    case '*':
      return CALC_MUL;
    case '/':
      return CALC_DIV;
    case 'm':
    case 'M':
      return CALC_REM;
    case '\\':
      return CALC_NEG;
    case '^':
      return CALC_POW;
    case '=':
    case KC_ENTER:
      return CALC_EQUALS;
    case ' ':
      return CALC_CLEAR;
    case KC_DELETE:
      return CALC_ALL_CLEAR;
    case KC_BACKSPACE:
      return CALC_BACKSPACE;
    // The control characters that Ctrl+C and Ctrl+V produce.
    case 3:
      return CALC_COPY;
    case 22:
      return CALC_PASTE;
    case 'i':
    case 'I':
      // Without a memory the key is not taken and goes on to the window's own handling.
      return memorySize ? u32(CALC_MEMORISE) : 0u;
    case 'V':
    case 'v':
      return memorySize ? u32(CALC_CHOOSE) : 0u;
    case KC_F1:
      return CALC_HELP;
    default:
      return 0;
  }
}

void Calculator::handleEvent(InputEvent& event) {
  // Shift is how many of the signs are typed: only Ctrl and Alt make a key something else.
  if (event.kind == EVENT_KEY && (event.modifiers & (MOD_CTRL | MOD_ALT)) == 0) {
    u32 key = event.key;
    if (key == 'G' || key == 'g' || key == 'S' || key == 's' || key == 'Z' || key == 'z') {
      SimpleListe* list = (key == 'G' || key == 'g')   ? signList
                          : (key == 'S' || key == 's') ? baseList
                                                       : sizeList;
      // Walks from the list up to the content, activating each object in its parent, so that the
      // whole chain of groups leads to the list. The mode itself changes only when another row is
      // chosen.
      for (ObjetEcran* o = list; o->parent && o != content; o = o->parent)
        static_cast<Container*>(o->parent)->activateObject(o, ACTIVATE_RESTORE);
      event.setNone();
      return;
    }
    u32 command = commandOfKey(key);
    if (command) {
      doCommand(command);
      event.setNone();
      syncLists();
      return;
    }
  } else if (event.kind == EVENT_KEY) {
    // With Ctrl or Alt held, only copy and paste are taken; other combinations go to the window.
    u32 command = event.key == 3 ? u32(CALC_COPY) : event.key == 22 ? u32(CALC_PASTE) : 0u;
    if (command) {
      doCommand(command);
      event.setNone();
      return;
    }
  }
  // The window handles what is left, and a pressed button may turn the event into a command, which
  // is why the kind is tested again afterwards.
  Fenetre::handleEvent(event);
  if (event.kind == EVENT_COMMAND && doCommand(event.command)) event.setNone();
  // Comes last, because the handling above may have moved the current row of a list.
  syncLists();
}

// ---------------------------------------------------------------- the display's hooks

namespace {

Fenetre* createCalculator(const Rectangle& rect, u32 memorySize, bool asWindow) {
  return new Calculator(rect, memorySize, asWindow);
}

void placeCalculator(Fenetre* calculator, const Rectangle& rect) {
  // The cast holds only for a window that createCalculator made.
  static_cast<Calculator*>(calculator)->placeAt(rect);
}

// To be called when no calculator is left, since they use the list without testing the pointer.
// Resetting it lets the next constructor create a new list.
void freeCalculatorMemory() {
  delete Calculator::memory;
  Calculator::memory = nullptr;
}

}  // namespace

// Must run before the hooks are used; through them a calculator is created, placed and its memory
// freed without knowing the class.
void installCalculator() {
  calculatorHooks.create = createCalculator;
  calculatorHooks.placeAt = placeCalculator;
  calculatorHooks.freeMemory = freeCalculatorMemory;
}
