// Names as the program carries them: one escaped 8-bit form for every file, directory,
// stream and volume name, whatever filesystem or host it came from. A character that the
// console could not show, or that would be read as wildcard, escape or path syntax, is
// written "<xx>" (its code in two lower-case hexadecimal digits) or, above 255, "<xxxx>".
// Every other byte stands for itself. On this form: escaping from bytes and from 16-bit
// units, decoding back, the canonical form of exact lookups, comparison with optional case
// folding, upper-casing, path joining and glob-style wildcard matching.
#ifndef QV_FOUNDATION_NAMES_H
#define QV_FOUNDATION_NAMES_H

#include "foundation/types.h"

// The one path separator of this build: every path the program builds or splits uses it.
#ifdef _WIN32
constexpr char pathSeparator = '\\';
#else
constexpr char pathSeparator = '/';
#endif

// Hexadecimal digits of an escape: only 0-9 and a-f count. The value is 0 on failure.
bool decodeHexPair(char high, char low, u8* value);
bool decodeHexQuad(const char* digits, u16* value);  // four digits, high byte first

// Escaping. Codes below 32, "<", ">", "[", "]", "?", "*" and 127-255 are always escaped;
// "\\", "/" and ":" unless keepSeparators; the space when escapeBlank. 16-bit units above 255
// are always escaped with four digits. out must hold 6 * count + 1 bytes (units) or
// 4 * strlen(bytes) + 1 bytes (bytes).
void escapeNameUtf16(const u16* units, u64 count, bool keepSeparators, bool escapeBlank, char* out);
void escapeName(const char* bytes, bool keepSeparators, bool escapeBlank, char* out);

// Decoding. A malformed escape stands for its own characters; an escape of 0 ends the name.
// separatorSeen (when given) tells whether a two-digit escape gave a path separator of this
// build. nameToUtf16 writes at most strlen(escaped) units, without terminator, and returns
// their number (also in *count). unescapeName writes NUL-terminated bytes (at most
// strlen + 1) and answers false when a unit above 255 was met (written as "_").
u64 nameToUtf16(const char* escaped, u16* out, u64* count, bool* separatorSeen);
bool unescapeName(const char* escaped, char* out, bool* separatorSeen);

// Names between encodings, each a new heap string. unicodeNameAsUtf8: the characters of an
// escaped name (its units) as UTF-8 bytes, given back escaped; null when the name holds no
// character above 127 (it reads the same in every encoding). utf8NameAsLatin1: an escaped
// name of bytes that are UTF-8 text, as the raw Latin-1 bytes of its characters; null unless
// some character is above 127 and every one is a printable character up to 255.
// latin1NameAsUtf8: the reverse, given back escaped.
char* unicodeNameAsUtf8(const char* escaped);
char* utf8NameAsLatin1(const char* escaped);
char* latin1NameAsUtf8(const char* latin1);
// utf8NameAsUnicode: an escaped name of bytes that are UTF-8 text, as the escaped name of its
// 16-bit units (a character above 0xFFFF as its surrogate pair); null unless some byte is
// above 127 and the bytes are valid UTF-8.
char* utf8NameAsUnicode(const char* escaped);
// nameIsAscii: every character of an escaped name is below 128, so that it reads the same
// as bytes and as 16-bit units. unicodeNameHasUtf8Form: every surrogate of an escaped name
// of 16-bit units stands in a pair, so that its characters have a UTF-8 form.
bool nameIsAscii(const char* escaped);
bool unicodeNameHasUtf8Form(const char* escaped);

// An escaped name or path as the characters a console of 8-bit cells draws, each a new heap
// string. nameAsCharacters: every escape of a character from 0xA0 to 0xFF (in a name of
// bytes, the two escapes of its UTF-8 sequence; in a name of 16-bit units, its unit) becomes
// that character's byte; everything else is copied as it stands, so a name the console
// cannot draw keeps its escapes. charactersAsName: the reverse, for a text shown that way or
// typed on such a console: every byte from 0x80 to 0xFF becomes its character's escapes
// (UTF-8 bytes in a name of bytes), the rest is copied. charactersAsName(nameAsCharacters(n))
// gives n back for every name the escaping functions write.
char* nameAsCharacters(const char* escaped, bool unicodeNames);
char* charactersAsName(const char* text, bool unicodeNames);

// The canonical escaped spelling of a name: two spellings of one name give one string.
// A name holding a unit above 255 is copied as it stands. out must hold 4 * strlen + 1.
void normaliseName(const char* in, char* out);

// Names compared as the characters they stand for; ignoreCase folds codes up to 255 only.
// The same pointer is equal; a null pointer on one side never is.
bool compareNames(const char* a, const char* b, bool ignoreCase);
// Index of the first entry equal to name (null entries skipped), or count.
u64 findNameInList(const char* name, const char* const* list, u64 count, bool ignoreCase);
// A new heap string: the name with codes up to 255 upper-cased, separators kept.
char* upperCaseName(const char* name);

// directory + separator + name, never doubling the separator; an empty directory gives a
// rooted name only when separatorWhenDirectoryEmpty. Both null: null; one null: a copy of
// the other. The result is a new heap string.
char* joinPath(const char* directory, const char* name, bool separatorWhenDirectoryEmpty);

// Glob matching of a name against a pattern: "*", "?", bracketed classes with "!" negation
// and ranges; an escape in the pattern is always a plain character. With dosStarDot, a
// pattern ending in ".*" also matches a name without a dot ("*.*" matches "readme").
bool matchWildcard(const char* name, const char* pattern, bool ignoreCase, bool dosStarDot);
// True when the text holds "*", "?" or a "[" closed later by "]" (escapes are not looked at).
bool hasWildcard(const char* text);

#endif
