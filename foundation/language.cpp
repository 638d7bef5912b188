// Language and terminal-encoding settings, and the program's one date format.
#include "foundation/language.h"

#include "foundation/memory.h"
#include "foundation/print.h"

u32 currentLanguage = LANGUAGE_ENGLISH;
bool utf8Terminal = false;

void initLanguageFromSystem(T_DetectUserLocale detect) {
  // A query that leaves either flag unwritten yields English and no UTF-8.
  bool french = false;
  bool utf8 = false;
  detect(&french, &utf8);
  currentLanguage = french ? LANGUAGE_FRENCH : LANGUAGE_ENGLISH;
  utf8Terminal = utf8;
}

void setLanguage(u32 language) { currentLanguage = language; }
u32 getLanguage() { return currentLanguage; }
// Two codes mean French, so a test against one constant misses the other.
bool isFrench() { return currentLanguage == LANGUAGE_FRENCH || currentLanguage == LANGUAGE_FRENCH_2; }
void setUtf8(bool utf8) { utf8Terminal = utf8; }
bool getUtf8() { return utf8Terminal; }

char* formatDate(i32 day, i32 month, i32 year, bool fourDigitYear) {
  // Ten or eight characters plus the terminator.
  u64 size = fourDigitYear ? 11 : 9;
  char* text = (char*)allocateMemory(size);
  // The remainders hold non-negative fields to their widths: 2005 prints as 05 in the short form.
  // The caller owns the returned block.
  formatText(text, size, "%02d/%02d/%0*d", month % 100, day % 100, fourDigitYear ? 4 : 2,
             fourDigitYear ? year % 10000 : year % 100);
  return text;
}
