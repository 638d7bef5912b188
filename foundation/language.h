// The language and terminal-encoding settings that the option parsers fill, and the date text.
#ifndef QV_FOUNDATION_LANGUAGE_H
#define QV_FOUNDATION_LANGUAGE_H

#include "foundation/types.h"

enum { LANGUAGE_ENGLISH = 0, LANGUAGE_FRENCH = 1, LANGUAGE_FRENCH_2 = 2 };

extern u32 currentLanguage;
extern bool utf8Terminal;

// The platform's locale query: is the user's language French, does the terminal take UTF-8?
typedef void (*T_DetectUserLocale)(bool* french, bool* utf8);

// Asks the platform's query given for the user's locale.
void initLanguageFromSystem(T_DetectUserLocale detect);
void setLanguage(u32 language);
u32 getLanguage();
bool isFrench();
void setUtf8(bool utf8);
bool getUtf8();

// "MM/DD/YYYY" or "MM/DD/YY", always month first.
char* formatDate(i32 day, i32 month, i32 year, bool fourDigitYear);

#endif
