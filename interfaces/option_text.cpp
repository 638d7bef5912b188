// The option readers' text services. They hand every refusal back as a message; what
// happens to it (kept as the first error, or the end of the program) is the caller's choice.
#include "interfaces/option_text.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// " " and the name when a name is given, else two empty texts: "for option" then stands
// alone.
const char* nameSeparator(const char* name) { return name && *name ? " " : ""; }
const char* shownName(const char* name) { return name && *name ? name : ""; }

}  // namespace

char* formatOptionMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatHeapTextV(format, args);
  va_end(args);
  return text;
}


// The comparison covers the key's own length only, so whatever follows the key in the line plays
// no part, and case and inner blanks must agree exactly. Table order matters: a key that is itself
// the beginning of a later key hides the later one.
i64 findKeywordPrefix(const char* const* keys, u64 keyCount, const char* line,
                      const u8* allowed) {
  if (line == nullptr) return -1;
  for (u64 i = 0; i < keyCount; i++) {
    if (strncmp(line, keys[i], strlen(keys[i])) != 0) continue;
    // The first key that matches decides, allowed or not.
    if (allowed != nullptr && allowed[i] == 0) return -1;
    return (i64)i;
  }
  return -1;
}

// The list is walked word by word while index counts along, so allowed must hold one flag per
// word. With the list "no|yes|auto" the value "yes" gives 1. Trailing blanks are not removed here,
// so "yes " would not equal "yes".
u32 parseEnumValue(const char* list, const char* optionName, const char* value, u32 notFound,
                   char** message, char suffix, const u8* allowed) {
  if (message) *message = nullptr;
  value = value ? skipBlanks(value) : "";
  size_t valueLength = strlen(value);
  u32 index = 0;
  const char* word = list;
  while (word != nullptr) {
    const char* bar = strchr(word, '|');
    size_t n = bar ? (size_t)(bar - word) : strlen(word);
    // Comparing the lengths first keeps memcmp inside the value and stops "ye" from matching
    // "yes".
    bool match = n == valueLength && memcmp(word, value, n) == 0;
    // With suffix ':' the word "file:" accepts "file:abc", since its 5 characters open the value;
    // the caller has to read the rest itself. A suffix of 0 switches this off.
    if (!match && n > 0 && suffix != 0 && word[n - 1] == suffix)
      match = strncmp(value, word, n) == 0;
    // When the suffix is a space, a tab may stand in its place: for "set " (n = 4) the value
    // "set\t5" agrees in 3 characters and has its tab at index 3. The length test keeps that index
    // within the value.
    if (!match && n > 0 && suffix == ' ' && word[n - 1] == ' ')
      match = valueLength >= n && strncmp(value, word, n - 1) == 0 && value[n - 1] == '\t';
    if (match) {
      if (allowed == nullptr || allowed[index] != 0) return index;
      // A refused word ends the search, so a later equal word is not tried.
      break;
    }
    word = bar ? bar + 1 : nullptr;
    index++;
  }
  if (message) {
    // The words the caller accepts, in list order.
    char* words = checkedStrdup("");
    u32 i = 0;
    for (const char* w = list; w != nullptr; i++) {
      const char* bar = strchr(w, '|');
      size_t n = bar ? (size_t)(bar - w) : strlen(w);
      if (allowed == nullptr || allowed[i] != 0) {
        size_t had = strlen(words);
        // Two extra bytes leave room for the separating bar and the terminator. The flags 1, 0, 1
        // over "a|b|c" build "a|c".
        words = (char*)reallocateMemory(words, had + n + 2);
        if (had != 0) words[had++] = '|';
        memcpy(words + had, w, n);
        words[had + n] = 0;
      }
      w = bar ? bar + 1 : nullptr;
    }
    *message = formatOptionMessage("Value \"%s\" is not allowed for option%s%s\n(%s).", value,
                                   nameSeparator(optionName), shownName(optionName), words);
    free(words);
  }
  return notFound;
}

// The minimum is returned both for a refused text and for a valid one that equals it; only the
// message tells them apart. In the range 1 to 10, "12" gives 1 and a message, "1" gives 1 and
// none.
u64 parseRangedNumber(u64 minimum, u64 maximum, const char* optionName, const char* text,
                      char** message) {
  if (message) *message = nullptr;
  if (text == nullptr) return minimum;
  text = skipBlanks(text);
  bool error = false;
  u64 value = parseUnsignedDecimal(text, &error);
  if (!error && value >= minimum && value <= maximum) return value;
  if (message) {
    *message = formatOptionMessage(
        "Value \"%s\" is not allowed for option%s%s\n(" PRINT_U64 ".." PRINT_U64 ").", text,
        nameSeparator(optionName), shownName(optionName), minimum, maximum);
  }
  return minimum;
}

// The text is rewritten from left to right, one pair of percent signs per round. With X set to
// "1", "a%%b%X%" first becomes "a%b%X%" with scan at 2, then "a%b1" with scan at 4.
char* expandEnvironment(const char* text, bool* failed) {
  *failed = false;
  char* copy = checkedStrdup(text ? text : "");
  size_t scan = 0;  // what lies before has been expanded already
  for (;;) {
    char* first = strchr(copy + scan, '%');
    if (first == nullptr) return copy;
    char* second = strchr(first + 1, '%');
    // A percent sign without a partner stays as it is, so "50%" comes back unchanged.
    if (second == nullptr) return copy;
    size_t at = (size_t)(first - copy);
    if (second == first + 1) {
      // The two ranges overlap, hence memmove; the added 1 brings the terminator along. Scanning
      // then resumes behind the kept sign, which would otherwise open a name.
      memmove(first + 1, second + 1, strlen(second + 1) + 1);
      scan = at + 1;
      continue;
    }
    size_t nameLength = (size_t)(second - first - 1);
    char* name = (char*)allocateMemory(nameLength + 1);
    memcpy(name, first + 1, nameLength);
    name[nameLength] = 0;
    const char* replacement = getenv(name);
    if (replacement == nullptr) {
      char* message = formatOptionMessage("Environment variable \"%s\" is unknown.", name);
      free(name);
      free(copy);
      *failed = true;
      return message;
    }
    free(name);
    size_t valueLength = strlen(replacement);
    const char* rest = second + 1;
    size_t restLength = strlen(rest);
    char* expanded = (char*)allocateMemory((u64)at + valueLength + restLength + 1);
    memcpy(expanded, copy, at);
    memcpy(expanded + at, replacement, valueLength);
    memcpy(expanded + at + valueLength, rest, restLength + 1);
    // The old copy can go only now, because rest pointed into it.
    free(copy);
    copy = expanded;
    // The inserted value is never scanned again.
    scan = at + valueLength;
  }
}

// The line number is only ever incremented, so a caller that starts it at 0 gets 1 for the first
// line. The cursor is stored before the line is judged, so it is already past a line that is
// refused.
i64 nextOptionLine(char** cursor, u32* lineNumber, char** value, const char* const* keys,
                   u64 keyCount, char** message, const u8* allowed) {
  *value = nullptr;
  *message = nullptr;
  for (;;) {
    char* p = *cursor;
    if (*p == 0) return -1;
    (*lineNumber)++;
    while (isBlank(*p)) p++;
    char* line = p;
    while (*p != 0 && *p != '\n' && *p != '\r') p++;
    if (*p != 0) {
      // LF, CR, CR LF and LF CR each end one line.
      char end = *p;
      *p++ = 0;
      // After CR an LF belongs to the same line end, but a second LF after LF is left in place and
      // counts as a blank line of its own.
      if ((*p == '\n' || *p == '\r') && *p != end) p++;
    }
    *cursor = p;
    if (*line == 0 || *line == ';') continue;
    i64 key = findKeywordPrefix(keys, keyCount, line, allowed);
    // A key whose flag is 0 also arrives here as -1 and is reported as unknown.
    if (key < 0) {
      *message = formatOptionMessage("Option \"%s\" is unknown (at line %u of options file).",
                                     line, (unsigned)*lineNumber);
      return -1;
    }
    bool failed = false;
    // Only the part behind the key is expanded. On failure the returned text is the message, and
    // it passes to the caller through *message.
    char* expanded = expandEnvironment(line + strlen(keys[key]), &failed);
    if (failed) {
      *message = expanded;
      return -1;
    }
    // Trimming after the expansion also removes blanks that came from the end of a variable's
    // value.
    trimRight(expanded);
    *value = expanded;
    return key;
  }
}
