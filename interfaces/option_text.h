// The text services of the option readers (command line, options file, configuration file):
// cutting key=value lines out of a loaded text, recognising keys by their prefix, turning a
// value into an index of a "|"-separated word list or into a number of a range, and
// replacing %NAME% by the environment variable NAME. A refused value comes back as a
// ready-made English message (a new heap text the receiver frees); these services never
// end the program themselves. Blanks are spaces and tabs.
#ifndef QV_INTERFACES_OPTION_TEXT_H
#define QV_INTERFACES_OPTION_TEXT_H

#include "interfaces/options_interfaces.h"
#include "foundation/types.h"

// A new heap text made by the program's print engine.
char* formatOptionMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Index of the first key of the table (in order, every key ending with "=") the line begins
// with; -1 when none does, and -1 too when that first key's flag is 0.
i64 findKeywordPrefix(const char* const* keys, u64 keyCount, const char* line,
                      const u8* allowed);

// The index of value (leading blanks skipped, null taken as "") in the "|"-separated list.
// A word ending with the suffix character also matches a value that begins with it. A word
// whose flag is 0, or no word at all, gives notFound and, when message is not null, the
// text "Value ... is not allowed for option ..." listing the allowed words.
u32 parseEnumValue(const char* list, const char* optionName, const char* value, u32 notFound,
                   char** message, char suffix, const u8* allowed);

// An unsigned decimal number (leading blanks skipped, nothing else around it) within
// [minimum, maximum]; otherwise the minimum and, when wanted, the range message. A null
// text gives the minimum without a message.
u64 parseRangedNumber(u64 minimum, u64 maximum, const char* optionName, const char* text,
                      char** message);

// A new copy of the text with "%%" made "%" and %NAME% replaced by the variable's value.
// An unknown variable sets *failed and gives the message naming it instead.
char* expandEnvironment(const char* text, bool* failed);

// The next key=value line of a loaded text, which it cuts in place. *cursor moves past the
// line and *lineNumber counts every line read (blank and ";" comment lines are skipped).
// Returns the key index with the expanded value (trailing blanks removed; a new heap text)
// in *value; -1 at the end of the text (no message) or with the message of an unknown key
// or an unknown environment variable in *message.
i64 nextOptionLine(char** cursor, u32* lineNumber, char** value, const char* const* keys,
                   u64 keyCount, char** message, const u8* allowed);

#endif
