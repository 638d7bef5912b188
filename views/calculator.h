// The integer calculator: operator priorities and parentheses on 64-bit values shown in a
// word of 8, 16, 32 or 64 bits, unsigned or two's complement, in base 16, 10, 8 or 2, with
// a list of memorised values shared by every calculator of the run. The current number is
// the value line's text: every operation reads it back and writes its result there.
#ifndef QV_VIEWS_CALCULATOR_H
#define QV_VIEWS_CALCULATOR_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "ui/fenetre.h"

class Bouton;
class SimpleListe;
class Texte;

// The calculator's commands (its buttons and keys).
enum : u32 {
  CALC_HELP = 8,
  CALC_OPEN = 10,
  CALC_CLOSE = 11,
  CALC_LSH = 12,
  CALC_RSH = 13,
  CALC_NOT = 14,
  CALC_AND = 15,
  CALC_OR = 16,
  CALC_XOR = 17,
  CALC_ADD = 18,
  CALC_SUB = 19,
  CALC_MUL = 20,
  CALC_DIV = 21,
  CALC_REM = 22,
  CALC_NEG = 23,
  CALC_POW = 24,
  CALC_EQUALS = 25,
  CALC_CLEAR = 26,
  CALC_ALL_CLEAR = 27,
  CALC_BACKSPACE = 28,
  CALC_DIGIT_0 = 29,  // up to 44 for F
  CALC_COPY = 45,
  CALC_PASTE = 46,
  CALC_MEMORISE = 47,
  CALC_CHOOSE = 48
};

class Calculator : public Fenetre {
 public:
  struct T_OpDesc {
    u64 left;
    u32 op;
  };

  Calculator(const Rectangle& rect, u32 memorySize, bool asWindow);
  ~Calculator() override;

  void placeAt(const Rectangle& rect);
  void handleEvent(InputEvent& event) override;

  u64 getValue();
  u64 getRemainder();
  void showValues(u64 value, u64 second);
  char* formatNumber(u64 value);
  u64 parseNumber(const char* text);

  void set8Bits() { setSize(3); }
  void set16Bits() { setSize(2); }
  void set32Bits() { setSize(1); }
  void set64Bits() { setSize(0); }
  void setUnsigned() { setSign(0); }
  void setSigned() { setSign(1); }
  void setHexadecimal() { setBase(0); }
  void setDecimal() { setBase(1); }
  void setOctal() { setBase(2); }
  void setBinary() { setBase(3); }

  // One command as its button or key gives it; false when the calculator does not know it.
  bool doCommand(u32 command);
  bool enterDigit(u32 digit);
  void removeDigit();
  void applyOperator(u32 op);

  // The program-wide memorised values, newest first.
  static BasicArray<u64>* memory;

  Texte* valueLine;
  Texte* secondLine;
  Texte* parenthesisText;
  Bouton* digitButtons[16];
  Bouton* negateButton;
  Bouton* closeButton;
  Bouton* memoriseButton;
  Bouton* chooseButton;
  SimpleListe* sizeList;
  SimpleListe* baseList;
  SimpleListe* signList;
  u32 base;
  u32 isSigned;
  u32 size;
  u32 openParentheses;
  u32 memorySize;
  BasicArray<T_OpDesc> stack;
  u8 newNumber;
  u8 finished;
  u8 closedValue;
  const char* errorText;

  Calculator(const Calculator&) = delete;
  Calculator& operator=(const Calculator&) = delete;

 private:
  void setSize(u32 index);
  void setSign(u32 index);
  void setBase(u32 index);
  void syncLists();
  void showParentheses();
  void openParenthesis();
  void closeParenthesis();
  void equals();
  void paste();
  void memorise();
  void chooseValue();
  void remember(u64 value);
  // The command of a key, 0 for none.
  u32 commandOfKey(u32 key);
  u32 valueWidth;
};

// Plugs the calculator into the support displays.
void installCalculator();

#endif
