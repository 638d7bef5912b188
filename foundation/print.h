// The program's own formatted print: a bounded variant into a caller's buffer (returns the
// length of the complete output, like vsnprintf) and a console variant to standard output.
// No floating point; "I64", "I32", "I16" and "I8" size prefixes on every platform.
#ifndef QV_FOUNDATION_PRINT_H
#define QV_FOUNDATION_PRINT_H

#include <stdarg.h>

#include "foundation/types.h"

// The size prefix of a 64-bit conversion in this build and the conversions built on it, so
// that one format string serves every build: "%" PRINT_64 "X", PRINT_U64.
#if defined(_WIN32)
#define PRINT_64 "I64"
#elif defined(__LP64__)
#define PRINT_64 "l"
#else
#define PRINT_64 "ll"
#endif
#define PRINT_U64 "%" PRINT_64 "u"
#define PRINT_D64 "%" PRINT_64 "d"
#define PRINT_X64 "%" PRINT_64 "x"
// A code address as the crash reports print it: "0x" and 16 digits (8 in 32-bit builds).
#if defined(__LP64__) || defined(_WIN64)
#define PRINT_CODE_ADDRESS "%0#18" PRINT_64 "x"
#else
#define PRINT_CODE_ADDRESS "%0#10x"
#endif

// buffer may be null (measure only); at most size - 1 characters are stored and, when size
// is not 0, a NUL always ends what was stored. Returns the full length of the output.
i64 formatTextV(char* buffer, u64 size, const char* format, va_list args);
i32 formatText(char* buffer, u64 size, const char* format, ...);

// The whole output in a new heap string of its exact length, for the caller to free.
char* formatHeapTextV(const char* format, va_list args);
char* formatHeapText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the output with putchar, flushes standard output once, returns the count written.
i32 printConsoleV(const char* format, va_list args);
i32 printConsole(const char* format, ...);

#endif
