// Small string and number helpers: rounded division, fixed-point and size texts, strict
// parsers, case-insensitive search, hex texts and the hex-dump line. Every text returned is a
// new heap string (allocateMemory) that the caller frees.
#ifndef QV_FOUNDATION_NUMBERS_H
#define QV_FOUNDATION_NUMBERS_H

#include "foundation/types.h"

u32 ceilDivU32(u32 a, u32 b);
u64 ceilDivU64(u64 a, u64 b);
u64 ceilDivU64b(u64 a, u64 b);

// value / divisor rounded to the last decimal, padded with blanks to max(width, decimals + 1);
// "+Inf" for a divisor of 0.
char* formatFixedPoint(u64 value, u64 divisor, u8 width, u8 decimals, bool alignRight);
// Below 10 MiB in kB, from 10 MiB on in MB, two decimals; the unit only when asked.
char* formatSizeKbMb(u64 bytes, bool unitKb, bool unitMb);

void upperCaseString(char* s);
// Appends s to the heap string *text (which may be null).
void appendString(char** text, const char* s);
const char* findSubstringNoCase(const char* text, const char* pattern);
i32 compareMemoryNoCase(const u8* a, const u8* b, u64 n);

// Strict parsers: no sign (unless signed), no blank, no prefix, nothing left over; overflow
// is an error. On error the result is 0 and *error is true.
u64 parseUnsignedUntil(const char* text, char stop, bool* error);
u64 parseUnsignedDecimal(const char* text, bool* error);
i64 parseSignedDecimal(const char* text, bool* error);
u64 parseHexNumber(const char* text, bool* error);
// Blank-separated hexadecimal bytes; null on any fault or when there is no byte.
u8* parseHexBytes(const char* text, u64* count);
// "0A FF" for {0x0A, 0xFF}; null when n is 0 or bytes is null.
char* bytesToHexText(const u8* bytes, u64 n);

// The display width of a byte in the console; the console driver installs its own.
// Until then every byte is one column wide.
typedef u32 (*T_CharDisplayWidth)(u8 byte);
extern T_CharDisplayWidth charDisplayWidthHook;

// Length of the line formatHexDumpLine writes (without its terminator).
u64 hexDumpLineLength(u64 addressDigits, char addressSep, char charSep, u64 bytesPerLine);
// One hex-dump line: address, the bytes in hexadecimal, the character column.
void formatHexDumpLine(u64 addressDigits, char addressSep, char charSep, u64 address, const u8* data,
                       u64 dataLen, u64 bytesPerLine, char* out);

#endif
