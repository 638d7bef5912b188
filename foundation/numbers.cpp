// String and number helpers shared across the program.
#include "foundation/numbers.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"

// Formats and parses numbers, grows and searches strings without regard to case, and lays out hex
// dumps. Text results are heap strings that pass to the caller, except for the dump line, which
// goes into a caller's buffer of hexDumpLineLength plus one bytes. The number parsers accept only
// a complete, in-range number and report failure through a flag, returning 0. The display width
// hook is the one piece of changeable shared state, read for each byte of a dump line.
static u32 oneColumn(u8) { return 1; }
// May be set to null: formatHexDumpLine then skips the width test.
T_CharDisplayWidth charDisplayWidthHook = oneColumn;

// Adding 1 for a remainder avoids the overflow that a + b - 1 could cause near the top of the
// range. 7 / 2 gives 4; b must not be 0.
u32 ceilDivU32(u32 a, u32 b) { return a / b + (a % b != 0 ? 1 : 0); }
u64 ceilDivU64(u64 a, u64 b) { return a / b + (a % b != 0 ? 1 : 0); }
u64 ceilDivU64b(u64 a, u64 b) { return a / b + (a % b != 0 ? 1 : 0); }

char* formatFixedPoint(u64 value, u64 divisor, u8 width, u8 decimals, bool alignRight) {
  u8 w = (u8)(decimals + 1);
  if (width > w) w = width;
  u64 size = (u64)w + 1 > 68 ? (u64)w + 1 : 68;
  char* text = (char*)allocateMemory(size);
  u64 scale = 1;
  for (u32 i = 0; i < decimals; i++) scale *= 10;
  if (divisor == 0) {
    formatText(text, size, "+Inf");
  } else {
    // Adding half the divisor rounds to nearest: 1536 over 1024 with two decimals is (153600 +
    // 512) / 1024 = 150, printed as "1.50". value * scale has to fit in 64 bits.
    u64 r = (value * scale + divisor / 2) / divisor;
    // From 64 decimals on, the power of ten wraps to 0, and the branch below would divide by it.
    if (decimals == 0 || scale == 0)
      formatText(text, size, PRINT_U64, r);
    else
      formatText(text, size, PRINT_U64 ".%0*" PRINT_64 "u", r / scale, (int)decimals, r % scale);
  }
  u64 length = strlen(text);
  if (length < w) {
    u64 pad = w - length;
    if (alignRight) {
      // The regions overlap, hence memmove; length + 1 carries the terminator along.
      memmove(text + pad, text, length + 1);
      memset(text, ' ', pad);
    } else {
      memset(text + length, ' ', pad);
      text[w] = 0;
    }
  }
  return text;
}

char* formatSizeKbMb(u64 bytes, bool unitKb, bool unitMb) {
  char* text;
  // The limit is 10 * 1024 * 1024: one byte less is still shown in kB, the limit itself as "10.00
  // MB".
  if (bytes < 0xA00000) {
    text = formatFixedPoint(bytes, 1024, 0, 2, false);
    if (unitKb) appendString(&text, " kB");
  } else {
    text = formatFixedPoint(bytes, 0x100000, 0, 2, false);
    if (unitMb) appendString(&text, " MB");
  }
  return text;
}

void upperCaseString(char* s) {
  if (!s) return;
  // toupper is undefined for negative values, which a plain char above 127 can have.
  for (; *s; s++) *s = (char)toupper((unsigned char)*s);
}

// *text may be null and then starts a new string. s must not point into *text, since the block may
// move before s is copied.
void appendString(char** text, const char* s) {
  if (!text || !s || !*s) return;
  u64 oldLength = *text ? strlen(*text) : 0;
  u64 addLength = strlen(s);
  char* grown = (char*)reallocateMemory(*text, oldLength + addLength + 1);
  memcpy(grown + oldLength, s, addLength + 1);
  *text = grown;
}

const char* findSubstringNoCase(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  size_t lt = strlen(text);
  size_t lp = strlen(pattern);
  if (lp > lt) return nullptr;
  // An empty pattern is found at the end of the text, not at its start.
  if (lp == 0) return text + lt;
  for (size_t start = 0; start <= lt - lp; start++) {
    size_t i = 0;
    while (i < lp && toupper((unsigned char)text[start + i]) == toupper((unsigned char)pattern[i])) i++;
    if (i == lp) return text + start;
  }
  return nullptr;
}

// Case decides only whether two bytes differ; the value returned is the difference of the bytes as
// stored.
i32 compareMemoryNoCase(const u8* a, const u8* b, u64 n) {
  for (u64 i = 0; i < n; i++)
    if (toupper(a[i]) != toupper(b[i])) return (i32)a[i] - (i32)b[i];
  return 0;
}

u64 parseUnsignedUntil(const char* text, char stop, bool* error) {
  errno = 0;
  // Demanding a digit first shuts out the leading blanks and signs that strtoull would accept;
  // "-1" would otherwise wrap to a huge value.
  if (text && text[0] >= '0' && text[0] <= '9') {
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    // The largest value is also what strtoull returns on overflow, so errno, cleared above, tells
    // the two apart.
    bool overflow = (v == 0 || v == ~0ull) && errno != 0;
    if (end != text && *end == stop && !overflow) {
      *error = false;
      return (u64)v;
    }
  }
  *error = true;
  return 0;
}

u64 parseUnsignedDecimal(const char* text, bool* error) { return parseUnsignedUntil(text, 0, error); }

i64 parseSignedDecimal(const char* text, bool* error) {
  errno = 0;
  if (text && ((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) {
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    bool overflow = (v == 0 || v == 0x7FFFFFFFFFFFFFFFll || v == (-0x7FFFFFFFFFFFFFFFll - 1)) && errno != 0;
    // A lone "-" converts nothing, leaves end at text and is refused here.
    if (end != text && *end == 0 && !overflow) {
      *error = false;
      return (i64)v;
    }
  }
  *error = true;
  return 0;
}

u64 parseHexNumber(const char* text, bool* error) {
  errno = 0;
  // strtoull in base 16 would take a "0x" prefix; the test on the second character refuses it.
  if (text && isxdigit((unsigned char)text[0]) && text[1] != 'x' && text[1] != 'X') {
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 16);
    bool overflow = (v == 0 || v == ~0ull) && errno != 0;
    if (end != text && *end == 0 && !overflow) {
      *error = false;
      return (u64)v;
    }
  }
  *error = true;
  return 0;
}

u8* parseHexBytes(const char* text, u64* count) {
  if (!text || !count) return nullptr;
  u64 length = strlen(text);
  u8* bytes = (u8*)allocateMemory(length + 1);
  *count = 0;
  char token[25];
  u32 tokenLength = 0;
  // Runs up to the terminator itself, so the last token is closed by the same branch as one
  // followed by a blank.
  for (u64 i = 0; i <= length; i++) {
    char c = text[i];
    if (c == ' ' || c == 0) {
      if (tokenLength > 0) {
        token[tokenLength] = 0;
        bool error;
        u64 v = parseHexNumber(token, &error);
        // Leading zeros are fine, "1ff" is not. On failure *count may hold the bytes read so far,
        // so only a non-null result makes it meaningful.
        if (error || v > 0xFF) break;
        bytes[(*count)++] = (u8)v;
        tokenLength = 0;
      }
      if (c == 0) return *count > 0 ? bytes : (free(bytes), nullptr);
    } else if (isxdigit((unsigned char)c) && tokenLength < 24) {
      token[tokenLength++] = c;
    } else {
      break;
    }
  }
  free(bytes);
  return nullptr;
}

static const char hexDigits[] = "0123456789ABCDEF";

char* bytesToHexText(const u8* bytes, u64 n) {
  if (!bytes || n == 0) return nullptr;
  char* text = (char*)allocateMemory(n * 3);
  for (u64 i = 0; i < n; i++) {
    text[3 * i] = hexDigits[bytes[i] >> 4];
    text[3 * i + 1] = hexDigits[bytes[i] & 15];
    text[3 * i + 2] = ' ';
  }
  // The blank after the last byte gives its place to the terminator, so n * 3 bytes suffice: "01
  // AB".
  text[3 * n - 1] = 0;
  return text;
}

static u64 addressColumns(u64 addressDigits, char addressSep) {
  // The separator and a blank, or just the blank.
  if (addressDigits == 0) return 0;
  return addressDigits + (addressSep ? 2 : 1);
}

// Three columns of hex and one character for each byte. Eight digits with both separators and 16
// bytes give 10 + 64 + 1 = 75, without the terminator.
u64 hexDumpLineLength(u64 addressDigits, char addressSep, char charSep, u64 bytesPerLine) {
  return addressColumns(addressDigits, addressSep) + 4 * bytesPerLine + (charSep ? 1 : 0);
}

void formatHexDumpLine(u64 addressDigits, char addressSep, char charSep, u64 address, const u8* data,
                       u64 dataLen, u64 bytesPerLine, char* out) {
  u64 a = addressColumns(addressDigits, addressSep);
  u64 length = hexDumpLineLength(addressDigits, addressSep, charSep, bytesPerLine);
  // Blanking the whole line first keeps the character column in place when data is short or null.
  memset(out, ' ', length);
  out[length] = 0;
  if (addressDigits > 0) {
    // Exactly addressDigits digits: an address wider than the column keeps its low digits
    // rather than running over the rest of the line.
    for (u64 k = 0; k < addressDigits; k++) {
      u64 shift = 4 * (addressDigits - 1 - k);
      // Shifting a 64-bit value by 64 or more is undefined, so columns beyond 16 digits get a
      // plain "0".
      out[k] = shift < 64 ? hexDigits[(address >> shift) & 15] : '0';
    }
    if (addressSep) out[addressDigits] = addressSep;
  }
  u64 charColumn = a + 3 * bytesPerLine + (charSep ? 1 : 0);
  if (charSep) out[a + 3 * bytesPerLine] = charSep;
  u64 n = data ? (dataLen < bytesPerLine ? dataLen : bytesPerLine) : 0;
  for (u64 i = 0; i < n; i++) {
    u8 b = data[i];
    out[a + 3 * i] = hexDigits[b >> 4];
    out[a + 3 * i + 1] = hexDigits[b & 15];
    // Bytes 0 and 7 to 13, and those the hook does not give exactly one column, appear as "." to
    // keep the line aligned.
    bool shown = b != 0 && !(b >= 7 && b <= 13) && (!charDisplayWidthHook || charDisplayWidthHook(b) == 1);
    out[charColumn + i] = shown ? (char)b : '.';
  }
}
