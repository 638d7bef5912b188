// Escaped names: escaping, decoding, comparison, joining and wildcard matching.
#include "foundation/names.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "foundation/print.h"

namespace {

// Converts names between the escaped 8-bit form and raw bytes, 16-bit units, UTF-8 and Latin-1,
// and compares, joins and matches them. Escaped text is read through decodeAt, one character a
// call, and most escapes are written through putCharacter and putEscape. Comparison and matching
// first decode to units, so two spellings of one character are equal. Functions with an out
// parameter rely on the caller for room; those returning char* hand over a heap string sized for
// the worst growth. Wildcard patterns are compiled into elements first, then walked with one point
// of return.
const char hexDigits[] = "0123456789abcdef";

// A working buffer for one call: on the stack for the usual short name, on the heap beyond.
template <class T, size_t N>
class Scratch {
 public:
  // n counts elements, not bytes. Neither the local array nor the heap block is initialised for
  // the plain types used here, so a reader must not look past what was written.
  explicit Scratch(u64 n) : data(n <= N ? local : (T*)allocateMemory(n * sizeof(T))) {}
  ~Scratch() {
    // Comparing data with local is the only record of where the buffer lives, so data must not be
    // pointed elsewhere.
    if (data != local && !isCrashing()) free(data);
  }
  // A copy would free the same heap block twice, or point into the local array of another object.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* data;

 private:
  T local[N];
};
typedef Scratch<u16, 256> UnitBuffer;

// How the character was spelled, not what it is: "/" and "<2f>" give the same value, but only the
// second is an escape. Callers need this to spot escaped separators and an escaped 0.
enum DecodedKind { DECODED_BYTE, DECODED_PAIR, DECODED_QUAD };

// One character of an escaped name at s (not at its end): its value and the bytes it spans.
// The terminator is never read past: each byte is tested before the next one is looked at.
u32 decodeAt(const char* s, u16* value, DecodedKind* kind) {
  // "<2a>" gives 0x2a and spans 4 bytes; "<012a>" gives 0x012a and spans 6.
  if (s[0] == '<' && s[1] && s[2]) {
    u8 b;
    if (s[3] == '>' && decodeHexPair(s[1], s[2], &b)) {
      *value = b;
      *kind = DECODED_PAIR;
      return 4;
    }
    u16 w;
    if (s[3] && s[4] && s[5] == '>' && decodeHexQuad(s + 1, &w)) {
      *value = w;
      *kind = DECODED_QUAD;
      return 6;
    }
  }
  *value = (u8)s[0];
  *kind = DECODED_BYTE;
  // A malformed escape yields its "<" alone, and the next calls read the rest as plain characters.
  // The span is at least 1 in every case, so loops that advance by it come to an end.
  return 1;
}

bool isDecodedSeparator(u16 c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

// The per-character steps of every name conversion: kept out of the call trace.
QV_NO_TRACE bool mustEscape(u32 c, bool keepSeparators, bool escapeBlank) {
  // All three are escaped on every platform, unlike the test in isDecodedSeparator, so a name gets
  // the same spelling in each build.
  if (!keepSeparators && (c == '\\' || c == '/' || c == ':')) return true;
  if (escapeBlank && c == ' ') return true;
  // "<" has to be here: a raw name holding the text "<41>" would otherwise decode as "A". Codes
  // above 255 answer false and are left to putCharacter.
  return c < 32 || c == '<' || c == '>' || c == '[' || c == ']' || c == '?' || c == '*' || (c >= 127 && c <= 255);
}

// Writes 4 or 6 bytes without a terminator and returns the position after them. 0x20ac becomes
// "<20ac>", 0x2f becomes "<2f>".
QV_NO_TRACE char* putEscape(char* o, u32 c) {
  *o++ = '<';
  if (c > 255) {
    *o++ = hexDigits[(c >> 12) & 15];
    *o++ = hexDigits[(c >> 8) & 15];
  }
  *o++ = hexDigits[(c >> 4) & 15];
  *o++ = hexDigits[c & 15];
  *o++ = '>';
  return o;
}

QV_NO_TRACE char* putCharacter(char* o, u32 c, bool keepSeparators, bool escapeBlank) {
  if (c > 255 || mustEscape(c, keepSeparators, escapeBlank)) return putEscape(o, c);
  *o++ = (char)c;
  return o;
}

// Upper-case digits are refused, so "<2F>" is four plain characters and not an escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bounds come before toupper, which is defined only for values of an unsigned char and EOF.
// Units above 255 are equal only when identical.
bool unitsEqual(u16 a, u16 b, bool ignoreCase) {
  if (a == b) return true;
  return ignoreCase && a <= 255 && b <= 255 && toupper(a) == toupper(b);
}

// Units enough for nameToUtf16: each one comes from at least one byte of the text. An empty name
// still gets one slot.
u64 decodedCapacity(const char* s) {
  u64 n = strlen(s);
  return n ? n : 1;
}

}  // namespace

bool decodeHexPair(char high, char low, u8* value) {
  int h = hexValue(high), l = hexValue(low);
  if (h < 0 || l < 0) {
    *value = 0;
    return false;
  }
  *value = (u8)(h * 16 + l);
  return true;
}

// Reads exactly four characters, so the caller must know that they exist; decodeAt tests for them
// first. "20ac" gives 0x20 << 8 | 0xac = 0x20ac.
bool decodeHexQuad(const char* digits, u16* value) {
  u8 high, low;
  if (!decodeHexPair(digits[0], digits[1], &high) || !decodeHexPair(digits[2], digits[3], &low)) {
    *value = 0;
    return false;
  }
  *value = (u16)(high << 8 | low);
  return true;
}

// The count rules, not a terminator: a unit of 0 is written as "<00>", which nameToUtf16 later
// takes as the end of the name.
void escapeNameUtf16(const u16* units, u64 count, bool keepSeparators, bool escapeBlank, char* out) {
  char* o = out;
  for (u64 i = 0; i < count; i++) o = putCharacter(o, units[i], keepSeparators, escapeBlank);
  *o = 0;
}

// A null input gives an empty string. The cast to u8 matters where char is signed: a byte such as
// 0xe9 would otherwise turn into a huge code and get a four-digit escape.
void escapeName(const char* bytes, bool keepSeparators, bool escapeBlank, char* out) {
  char* o = out;
  if (bytes)
    for (const char* p = bytes; *p; p++) o = putCharacter(o, (u8)*p, keepSeparators, escapeBlank);
  *o = 0;
}

// A null name gives 0 units. The flag, when asked for, is cleared first, so it is valid for an
// empty name too, and it covers only what stands before an escaped 0.
u64 nameToUtf16(const char* escaped, u16* out, u64* count, bool* separatorSeen) {
  if (separatorSeen) *separatorSeen = false;
  u64 n = 0;
  const char* p = escaped;
  while (p && *p) {
    u16 v;
    DecodedKind kind;
    u32 used = decodeAt(p, &v, &kind);
    if (kind != DECODED_BYTE && v == 0) {
      // An escaped 0 ends the name; it spans at least four bytes, so the slot exists.
      out[n] = 0;
      break;
    }
    // Only the two-digit form counts: a literal "/" is a real separator of the path, while "<2f>"
    // is a character inside a name.
    if (kind == DECODED_PAIR && separatorSeen && isDecodedSeparator(v)) *separatorSeen = true;
    out[n++] = v;
    p += used;
  }
  if (count) *count = n;
  return n;
}

// Decoding goes on after a unit above 255, so out holds a complete string even when the answer is
// false. A null name gives an empty string and true.
bool unescapeName(const char* escaped, char* out, bool* separatorSeen) {
  if (separatorSeen) *separatorSeen = false;
  bool fits = true;
  char* o = out;
  const char* p = escaped;
  while (p && *p) {
    u16 v;
    DecodedKind kind;
    u32 used = decodeAt(p, &v, &kind);
    if (kind != DECODED_BYTE && v == 0) break;
    if (kind == DECODED_PAIR && separatorSeen && isDecodedSeparator(v)) *separatorSeen = true;
    if (v > 255) {
      *o++ = '_';
      fits = false;
    } else {
      *o++ = (char)v;
    }
    p += used;
  }
  *o = 0;
  return fits;
}

namespace {

// Returns the number of bytes written, without a terminator. 0xE9 takes the second branch: 0xC0 |
// 3 = 0xC3, then 0x80 | 0x29 = 0xA9. A lone surrogate is not refused but gets three bytes;
// unicodeNameHasUtf8Form finds such names.
u32 putUtf8(u32 code, char* out) {
  if (code < 0x80) {
    out[0] = char(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = char(0xC0 | code >> 6);
    out[1] = char(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = char(0xE0 | code >> 12);
    out[1] = char(0x80 | (code >> 6 & 0x3F));
    out[2] = char(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | code >> 18);
  out[1] = char(0x80 | (code >> 12 & 0x3F));
  out[2] = char(0x80 | (code >> 6 & 0x3F));
  out[3] = char(0x80 | (code & 0x3F));
  return 4;
}

}  // namespace

char* unicodeNameAsUtf8(const char* escaped) {
  if (!escaped) return nullptr;
  u64 length = strlen(escaped);
  Scratch<u16, 256> units(length + 1);
  u64 count = nameToUtf16(escaped, units.data, nullptr, nullptr);
  bool wide = false;
  for (u64 i = 0; i < count; i++)
    if (units.data[i] > 127) wide = true;
  // Null here means that no conversion is needed, not that something failed; callers have to tell
  // it from a null argument themselves.
  if (!wide) return nullptr;
  // At most three bytes a unit (a surrogate pair gives four for two units).
  Scratch<char, 256> bytes(3 * count + 1);
  u64 n = 0;
  for (u64 i = 0; i < count; i++) {
    u32 code = units.data[i];
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The extra i++ skips the second half.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && units.data[i + 1] >= 0xDC00 &&
        units.data[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units.data[i + 1] - 0xDC00);
      i++;
    }
    n += putUtf8(code, bytes.data + n);
  }
  bytes.data[n] = 0;
  // Each UTF-8 byte may grow into a four-character escape. Separators are not kept, so a literal
  // "/" comes back as "<2f>": pass a single name, not a path.
  char* out = static_cast<char*>(allocateMemory(4 * n + 1));
  escapeName(bytes.data, false, false, out);
  return out;
}

char* utf8NameAsLatin1(const char* escaped) {
  if (!escaped) return nullptr;
  u64 length = strlen(escaped);
  Scratch<char, 256> bytes(length + 1);
  if (!unescapeName(escaped, bytes.data, nullptr)) return nullptr;
  const u8* p = reinterpret_cast<const u8*>(bytes.data);
  char* out = static_cast<char*>(allocateMemory(length + 1));
  u64 n = 0;
  bool wide = false;
  while (*p) {
    u32 code;
    if (*p < 0x80) {
      // Leaving the loop here keeps *p non-zero, which the test after the loop takes as failure
      // and answers with null.
      if (*p < 32 || *p == 127) break;
      code = *p++;
    } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
      code = u32(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
      p += 2;
      // Overlong forms and C1 controls are no text to show.
      if (code < 0xA0) break;
      wide = true;
    } else {
      break;
    }
    out[n++] = char(code);
  }
  if (*p || !wide) {
    free(out);
    return nullptr;
  }
  out[n] = 0;
  return out;
}

// The input is raw text, not an escaped name, so its "<" becomes "<3c>". One byte gives at most
// two UTF-8 bytes: 0xE9 ends as "<c3><a9>". Plain ASCII also gets a new string, not null.
char* latin1NameAsUtf8(const char* latin1) {
  if (!latin1) return nullptr;
  u64 length = strlen(latin1);
  Scratch<char, 256> bytes(2 * length + 1);
  u64 n = 0;
  for (const u8* p = reinterpret_cast<const u8*>(latin1); *p; p++) n += putUtf8(*p, bytes.data + n);
  bytes.data[n] = 0;
  char* out = static_cast<char*>(allocateMemory(4 * n + 1));
  escapeName(bytes.data, false, false, out);
  return out;
}

char* utf8NameAsUnicode(const char* escaped) {
  if (!escaped) return nullptr;
  u64 length = strlen(escaped);
  Scratch<char, 256> bytes(length + 1);
  if (!unescapeName(escaped, bytes.data, nullptr)) return nullptr;
  Scratch<u16, 256> units(2 * length + 1);
  u64 count = 0;
  bool wide = false;
  const u8* p = reinterpret_cast<const u8*>(bytes.data);
  while (*p) {
    // extra is the number of continuation bytes the lead byte announces, least the smallest code
    // that needs that length. C0 80 decodes to 0, below 0x80, and is refused as overlong.
    u32 code = *p, extra = 0, least = 0;
    if (code < 0x80) {
      extra = 0;
    } else if ((code & 0xE0) == 0xC0) {
      code &= 0x1F, extra = 1, least = 0x80;
    } else if ((code & 0xF0) == 0xE0) {
      code &= 0x0F, extra = 2, least = 0x800;
    } else if ((code & 0xF8) == 0xF0) {
      code &= 0x07, extra = 3, least = 0x10000;
    } else {
      return nullptr;
    }
    p++;
    // A sequence cut short stops at the terminator, whose top bits are not 10, so p does not run
    // past the buffer.
    for (u32 k = 0; k < extra; k++, p++) {
      if ((*p & 0xC0) != 0x80) return nullptr;
      code = code << 6 | (*p & 0x3F);
    }
    if (extra) {
      // Overlong forms, surrogates and codes past Unicode are no UTF-8 text.
      if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return nullptr;
      wide = true;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      // 0x1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
      // 0x200, give DE00.
      units.data[count++] = u16(0xD800 | code >> 10);
      units.data[count++] = u16(0xDC00 | (code & 0x3FF));
    } else {
      units.data[count++] = u16(code);
    }
  }
  if (!wide) return nullptr;
  // Allocated only after the last check, so the early returns have nothing but the scratch buffers
  // to release. A unit takes at most six characters.
  char* out = static_cast<char*>(allocateMemory(6 * count + 1));
  escapeNameUtf16(units.data, count, false, false, out);
  return out;
}

bool nameIsAscii(const char* escaped) {
  if (!escaped) return true;
  Scratch<u16, 256> units(decodedCapacity(escaped));
  u64 count = nameToUtf16(escaped, units.data, nullptr, nullptr);
  for (u64 i = 0; i < count; i++)
    if (units.data[i] > 127) return false;
  return true;
}

bool unicodeNameHasUtf8Form(const char* escaped) {
  if (!escaped) return true;
  Scratch<u16, 256> units(decodedCapacity(escaped));
  u64 count = nameToUtf16(escaped, units.data, nullptr, nullptr);
  for (u64 i = 0; i < count; i++) {
    u16 u = units.data[i];
    // A pair is consumed whole below, so a low surrogate met here has no high one before it.
    if (u >= 0xDC00 && u < 0xE000) return false;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 >= count || units.data[i + 1] < 0xDC00 || units.data[i + 1] >= 0xE000) return false;
      i++;
    }
  }
  return true;
}

// The result cannot be longer than the input: an escape either shrinks to one byte or is copied
// with its own spelling.
char* nameAsCharacters(const char* escaped, bool unicodeNames) {
  if (!escaped) return nullptr;
  u64 length = strlen(escaped);
  char* out = static_cast<char*>(allocateMemory(length + 1));
  u64 n = 0;
  const char* p = escaped;
  while (*p) {
    u16 v;
    DecodedKind kind;
    u32 used = decodeAt(p, &v, &kind);
    if (kind == DECODED_PAIR) {
      if (unicodeNames && v >= 0xA0) {
        out[n++] = char(v);
        p += used;
        continue;
      }
      // Two escapes that are the UTF-8 sequence of a character from 0xA0 to 0xFF (lead
      // bytes 0xC2 and 0xC3 only: no overlong form, no C1 control).
      if (!unicodeNames && (v == 0xC2 || v == 0xC3)) {
        u16 w;
        DecodedKind next;
        // At the end of the text this reads only the terminator, and the p[used] test below then
        // rejects the result.
        decodeAt(p + used, &w, &next);
        u32 code = u32(v & 0x1F) << 6 | (w & 0x3F);
        // "<c3><a9>" gives 3 << 6 | 0x29 = 0xE9 and becomes one byte. "<c2><85>" gives 0x85, below
        // 0xA0, and keeps its escapes.
        if (p[used] && next == DECODED_PAIR && (w & 0xC0) == 0x80 && code >= 0xA0) {
          out[n++] = char(code);
          p += used + 4;
          continue;
        }
      }
    }
    // Copying the source bytes, not the decoded value, preserves four-digit escapes and even
    // "<00>", which does not end the name here.
    memcpy(out + n, p, used);
    n += used;
    p += used;
  }
  out[n] = 0;
  return out;
}

// ASCII is copied untouched, "<" included, so escapes already in the text stay escapes. A byte
// from 0x80 up takes at most two escapes, hence 8 characters for each.
char* charactersAsName(const char* text, bool unicodeNames) {
  if (!text) return nullptr;
  u64 length = strlen(text);
  char* out = static_cast<char*>(allocateMemory(8 * length + 1));
  u64 n = 0;
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; p++) {
    u32 c = *p;
    if (c < 0x80) {
      out[n++] = char(c);
      continue;
    }
    u32 bytes[2] = {c, 0};
    u32 count = 1;
    if (!unicodeNames) {
      // The two-byte UTF-8 form of a code from 0x80 to 0xFF: 0xE9 gives 0xC3 and 0xA9.
      bytes[0] = 0xC0 | c >> 6;
      bytes[1] = 0x80 | (c & 0x3F);
      count = 2;
    }
    for (u32 k = 0; k < count; k++) {
      out[n++] = '<';
      out[n++] = hexDigits[bytes[k] >> 4];
      out[n++] = hexDigits[bytes[k] & 15];
      out[n++] = '>';
    }
  }
  out[n] = 0;
  return out;
}

// Decoding and escaping again removes needless escapes and adds the required ones: "<41>b/"
// becomes "Ab<2f>". A null name gives an empty string.
void normaliseName(const char* in, char* out) {
  if (!in) {
    *out = 0;
    return;
  }
  u64 length = strlen(in);
  Scratch<char, 256> bytes(length + 1);
  if (unescapeName(in, bytes.data, nullptr))
    escapeName(bytes.data, false, false, out);
  else
    memcpy(out, in, length + 1);
}

// Works on decoded units, so "a<20>b" equals "a b". Whatever follows an escaped 0 takes no part.
bool compareNames(const char* a, const char* b, bool ignoreCase) {
  if (a == b) return true;
  if (!a || !b) return false;
  UnitBuffer ua(decodedCapacity(a)), ub(decodedCapacity(b));
  u64 na = nameToUtf16(a, ua.data, nullptr, nullptr);
  u64 nb = nameToUtf16(b, ub.data, nullptr, nullptr);
  if (na != nb) return false;
  for (u64 i = 0; i < na; i++)
    if (!unitsEqual(ua.data[i], ub.data[i], ignoreCase)) return false;
  return true;
}

// The name is decoded once and each entry in its own turn. Since "not found" is count, the result
// must be checked against count before it is used as an index.
u64 findNameInList(const char* name, const char* const* list, u64 count, bool ignoreCase) {
  if (!name || !list || count == 0) return count;
  UnitBuffer un(decodedCapacity(name));
  u64 n = nameToUtf16(name, un.data, nullptr, nullptr);
  for (u64 i = 0; i < count; i++) {
    const char* entry = list[i];
    if (!entry) continue;
    if (entry == name) return i;
    UnitBuffer ue(decodedCapacity(entry));
    u64 ne = nameToUtf16(entry, ue.data, nullptr, nullptr);
    if (ne != n) continue;
    u64 k = 0;
    while (k < n && unitsEqual(un.data[k], ue.data[k], ignoreCase)) k++;
    if (k == n) return i;
  }
  return count;
}

char* upperCaseName(const char* name) {
  if (!name) return nullptr;
  UnitBuffer units(decodedCapacity(name));
  u64 n = nameToUtf16(name, units.data, nullptr, nullptr);
  for (u64 i = 0; i < n; i++)
    if (units.data[i] <= 255) units.data[i] = (u16)toupper(units.data[i]);
  char* out = (char*)allocateMemory(6 * n + 1);
  escapeNameUtf16(units.data, n, true, false, out);
  return out;
}

// The size covers both texts, one separator and the terminator.
char* joinPath(const char* directory, const char* name, bool separatorWhenDirectoryEmpty) {
  if (!directory && !name) return nullptr;
  if (!directory) return checkedStrdup(name);
  if (!name) return checkedStrdup(directory);
  u64 dirLength = strlen(directory);
  u64 size = dirLength + strlen(name) + 2;
  char* out = (char*)allocateMemory(size);
  bool dirEmpty = dirLength == 0;
  bool dirEnds = !dirEmpty && directory[dirLength - 1] == pathSeparator;
  bool nameStarts = name[0] == pathSeparator;
  // One separator of the two is dropped: with "/" as separator, "a/" and "/b" give "a/b". Further
  // repeats within either text stay as they are.
  if (dirEnds && nameStarts)
    formatText(out, size, "%s%s", directory, name + 1);
  else if (!nameStarts && (dirEmpty ? separatorWhenDirectoryEmpty : !dirEnds))
    formatText(out, size, "%s%c%s", directory, pathSeparator, name);
  else
    formatText(out, size, "%s%s", directory, name);
  return out;
}

bool hasWildcard(const char* text) {
  if (!text) return false;
  if (strchr(text, '*') || strchr(text, '?')) return true;
  // Looking at the first "[" is enough: a "]" after any later one also stands after the first.
  const char* open = strchr(text, '[');
  return open && strchr(open + 1, ']');
}

namespace {

enum ElementKind : u8 { ELEMENT_PLAIN, ELEMENT_ANY, ELEMENT_STAR, ELEMENT_CLASS };

// Classes refer to their members by index and count in the shared member array of the pattern; the
// other kinds leave both at 0.
struct PatternElement {
  ElementKind kind;
  bool negated;
  u16 unit;     // plain character
  u64 first;    // class: index of its first member
  u64 members;  // class: member count
};

struct ClassMember {
  u16 unit;
  bool escaped;  // an escaped "-" is a member, never a range mark
};

// The escape at p, when it is one and stands for exactly one non-zero unit.
bool patternEscape(const char* p, u16* unit, u32* used) {
  DecodedKind kind;
  u32 n = decodeAt(p, unit, &kind);
  // An escape of 0 is refused, so the compiler reads "<00>" in a pattern as four plain characters.
  // unit may have been written even then; only a true answer makes it valid.
  if (kind == DECODED_BYTE || *unit == 0) return false;
  *used = n;
  return true;
}

// A compiled pattern: elements in order, class members in one shared array.
struct CompiledPattern {
  // Sized by the pattern length: each element and each class member uses up at least one pattern
  // byte, so push and compileClass need no bounds checks.
  Scratch<PatternElement, 64> elements;
  Scratch<ClassMember, 64> members;
  u64 elementCount = 0;
  u64 memberCount = 0;

  explicit CompiledPattern(u64 length) : elements(length), members(length) {}

  // Every field is set because the scratch memory starts out uninitialised.
  void push(ElementKind kind, u16 unit) {
    PatternElement& e = elements.data[elementCount++];
    e.kind = kind;
    e.negated = false;
    e.unit = unit;
    e.first = 0;
    e.members = 0;
  }

  void compile(const char* pattern, u64 length) {
    u64 i = 0;
    while (i < length) {
      char c = pattern[i];
      u16 unit;
      u32 used;
      if (c == '*') {
        // A run of stars matches the same as one, so "a**b" compiles to three elements.
        if (elementCount == 0 || elements.data[elementCount - 1].kind != ELEMENT_STAR) push(ELEMENT_STAR, 0);
        i++;
      } else if (c == '?') {
        push(ELEMENT_ANY, 0);
        i++;
      } else if (c == '<' && patternEscape(pattern + i, &unit, &used)) {
        push(ELEMENT_PLAIN, unit);
        i += used;
      } else if (c == '[' && compileClass(pattern, length, &i)) {
        // i is past the closing bracket
      } else {
        // Also taken by a "[" that is never closed and by a "<" that starts no valid escape.
        push(ELEMENT_PLAIN, (u8)c);
        i++;
      }
    }
  }

  // The class opening at *at, when a closing bracket follows; *at moves past it.
  bool compileClass(const char* pattern, u64 length, u64* at) {
    u64 j = *at + 1;
    bool negated = false;
    if (j < length && pattern[j] == '!') {
      negated = true;
      j++;
    }
    // A "]" right after "[" or "[!" is a member, not the end of the class.
    u64 k = (j < length && pattern[j] == ']') ? j + 1 : j;
    while (k < length && pattern[k] != ']') k++;
    // Nothing has been pushed yet and *at is unchanged, so the caller can store the "[" as a plain
    // character.
    if (k >= length) return false;
    push(ELEMENT_CLASS, 0);
    // The reference stays valid while the members are filled in, because the element array has a
    // fixed size.
    PatternElement& e = elements.data[elementCount - 1];
    e.negated = negated;
    e.first = memberCount;
    u64 m = j;
    while (m < k) {
      ClassMember& member = members.data[memberCount++];
      u16 unit;
      u32 used;
      // No escape reaches past the closing bracket: an escape holds no "]".
      if (pattern[m] == '<' && patternEscape(pattern + m, &unit, &used)) {
        member.unit = unit;
        member.escaped = true;
        m += used;
      } else {
        member.unit = (u8)pattern[m];
        member.escaped = false;
        m++;
      }
    }
    e.members = memberCount - e.first;
    *at = k + 1;
    return true;
  }

  bool classHolds(const PatternElement& e, u16 c, bool ignoreCase) const {
    const ClassMember* m = members.data + e.first;
    u64 n = e.members;
    bool found = false;
    for (u64 i = 0; i < n && !found;) {
      // A "-" marks a range only between two members: "[a-]" holds "a" and "-". Both bounds are
      // included.
      if (i + 2 < n && m[i + 1].unit == '-' && !m[i + 1].escaped) {
        u16 low = m[i].unit, high = m[i + 2].unit;
        found = low <= c && c <= high;
        // With case ignored, "[a-f]" holds "C" because "C" lies between "A" and "F"; "[A-F]" does
        // not hold "c".
        if (!found && ignoreCase && c <= 255 && low <= 255 && high <= 255) {
          // Only a range whose bounds both fold (written in lower case) is folded.
          int ul = toupper(low), uh = toupper(high), uc = toupper(c);
          found = ul != low && uh != high && ul <= uc && uc <= uh;
        }
        i += 3;
      } else {
        found = unitsEqual(c, m[i].unit, ignoreCase);
        i++;
      }
    }
    // Inverts the result for a negated class and leaves it alone otherwise.
    return found != e.negated;
  }

  bool elementMatches(const PatternElement& e, u16 c, bool ignoreCase) const {
    switch (e.kind) {
      case ELEMENT_PLAIN:
        return unitsEqual(c, e.unit, ignoreCase);
      case ELEMENT_ANY:
        return true;
      case ELEMENT_CLASS:
        return classHolds(e, c, ignoreCase);
      // A star has no single unit to test; matchWildcard deals with it before calling here.
      default:
        return false;
    }
  }
};

}  // namespace

// An empty name or pattern matches nothing, not even "*" against an empty name.
bool matchWildcard(const char* name, const char* pattern, bool ignoreCase, bool dosStarDot) {
  if (!name || !pattern || !*name || !*pattern) return false;
  u64 nameLength = strlen(name);
  u64 patternLength = strlen(pattern);
  // Room for the dot of the DOS rule and a terminator.
  UnitBuffer units(nameLength + 2);
  u64 n = nameToUtf16(name, units.data, nullptr, nullptr);
  // With "*.*", the name "readme" is matched as "readme.". The length test leaves the bare pattern
  // ".*" out of this rule.
  if (dosStarDot && patternLength >= 3 && pattern[patternLength - 2] == '.' && pattern[patternLength - 1] == '*') {
    u64 k = 0;
    while (k < n && units.data[k] != '.') k++;
    if (k == n) units.data[n++] = '.';
  }
  units.data[n] = 0;

  CompiledPattern compiled(patternLength);
  compiled.compile(pattern, patternLength);
  const PatternElement* e = compiled.elements.data;
  u64 count = compiled.elementCount;

  // Every element but "*" takes exactly one unit, so on a mismatch only the latest "*" needs
  // to take one more unit: whatever an earlier "*" could absorb, the latest one can.
  u64 ni = 0, pi = 0;
  bool star = false;
  // Where to resume after a mismatch: the element after the latest star, and the first unit that
  // star has not taken.
  u64 starPattern = 0, starName = 0;
  for (;;) {
    if (pi < count) {
      if (e[pi].kind == ELEMENT_STAR) {
        star = true;
        starPattern = ++pi;
        starName = ni;
        if (pi == count) return true;  // a final "*" takes the rest of the name
        continue;
      }
      if (ni < n && compiled.elementMatches(e[pi], units.data[ni], ignoreCase)) {
        pi++;
        ni++;
        continue;
      }
    } else if (ni == n) {
      // Both sides are used up together. If units remain, control falls through to let the star
      // take more.
      return true;
    }
    // Without a star, or when it has already taken the whole name, there is nothing left to try.
    if (!star || starName >= n) return false;
    // For "*ab" against "aab" the first try fails at the second "a"; the star then takes one unit
    // and "ab" matches. starName grows on each retry, so the loop ends.
    ni = ++starName;
    pi = starPattern;
  }
}
