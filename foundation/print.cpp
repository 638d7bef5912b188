// The formatting engine behind every text of the program. Both variants share one
// interpreter of the conversion grammar; only the sink differs.
#include "foundation/print.h"

#include <stdio.h>
#include <string.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"

// The formatting engine's own steps stay out of the call trace: they call nothing of the
// program, and the entry points below name the caller.
namespace {

// Where the characters go: a bounded buffer (counting past its end) or standard output.
struct Sink {
  // May be null for a run that just measures: put then stores nothing and still counts.
  char* buffer;
  // Capacity in bytes including the terminator, for which put keeps the last byte free.
  u64 size;
  // Characters produced so far, stored or not. It doubles as the index of the next store, so it
  // must start at 0.
  u64 length;
  bool console;

  QV_NO_TRACE void put(char c) {
    if (console)
      putchar((unsigned char)c);
    else if (buffer && length + 1 < size)
      buffer[length] = c;
    // Counted even when the character was dropped, so the final length is that of the complete
    // output and a caller can detect truncation or size a second pass.
    length++;
  }
  QV_NO_TRACE void repeat(char c, u64 n) {
    for (u64 i = 0; i < n; i++) put(c);
  }
  QV_NO_TRACE void text(const char* s, u64 n) {
    for (u64 i = 0; i < n; i++) put(s[i]);
  }
};

enum Size { SIZE_DEFAULT, SIZE_8, SIZE_16, SIZE_32, SIZE_LONG, SIZE_64, SIZE_Z };

// What one conversion has collected between its percent sign and its letter. run creates a fresh
// one per conversion, so nothing carries over to the next.
struct Spec {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool alternate = false;
  bool zero = false;
  u64 width = 0;
  bool hasPrecision = false;
  // Kept apart from the value because a precision of 0 differs from none: "%.0d" prints no digit
  // for 0, while "%d" prints "0".
  u64 precision = 0;
  // Counters rather than flags, since "hh" and "ll" arrive as two separate letters.
  u32 hCount = 0;
  u32 lCount = 0;
  bool i64 = false;
  bool i32 = false;
  bool z = false;

  // Several prefixes may have been collected; the order of the tests settles which one counts. "z"
  // wins over the "h" forms, and those win over the "l" and "I64" forms.
  QV_NO_TRACE Size size() const {
    if (z) return SIZE_Z;
    if (hCount >= 2) return SIZE_8;
    if (hCount == 1) return SIZE_16;
    if (lCount >= 2 || i64) return SIZE_64;
    if (lCount == 1) return SIZE_LONG;
    if (i32) return SIZE_32;
    return SIZE_DEFAULT;
  }
};

// Fetches one argument with the type the caller passed. Types narrower than int are promoted in a
// variable argument list, so the 8 and 16 bit cases read an unsigned int and cut it: 0x1FF read as
// SIZE_8 gives 0xFF. Reading a wrong width would shift the arguments that follow.
QV_NO_TRACE u64 readUnsigned(Size size, va_list* args) {
  switch (size) {
    case SIZE_8:
      return (u8)va_arg(*args, unsigned int);
    case SIZE_16:
      return (u16)va_arg(*args, unsigned int);
    case SIZE_LONG:
      return va_arg(*args, unsigned long);
    case SIZE_64:
      return va_arg(*args, unsigned long long);
    case SIZE_Z:
      return va_arg(*args, size_t);
    default:
      return va_arg(*args, unsigned int);
  }
}

// The signed counterpart of readUnsigned. The narrowing cast brings the sign back: 0xFF read as
// SIZE_8 becomes -1.
QV_NO_TRACE i64 readSigned(Size size, va_list* args) {
  switch (size) {
    case SIZE_8:
      return (i8)va_arg(*args, int);
    case SIZE_16:
      return (i16)va_arg(*args, int);
    case SIZE_LONG:
      return va_arg(*args, long);
    case SIZE_64:
      return va_arg(*args, long long);
    case SIZE_Z:
      return (i64)va_arg(*args, ptrdiff_t);
    default:
      return va_arg(*args, int);
  }
}

// Integer conversions: digits, precision zeros, sign or prefix, then the width. With "0"
// (and without "-") the zeros go between the sign or prefix and the digits, also when a
// precision is given.
QV_NO_TRACE void putInteger(Sink& out, const Spec& spec, char conversion, u64 magnitude, bool negative) {
  // Digits are produced lowest first and written out backwards. The longest case, a 64-bit value
  // in octal, takes 22 digits; precision zeros are not kept here, so a large precision cannot
  // overrun the array.
  char digits[24];
  u32 count = 0;
  u32 base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // A value of 0 with precision 0 has no digits, but its sign and its padding are still written.
  bool noDigits = magnitude == 0 && spec.hasPrecision && spec.precision == 0;
  if (!noDigits) {
    u64 v = magnitude;
    do {
      digits[count++] = set[v % base];
      v /= base;
    } while (v);
  }
  u64 precisionZeros = spec.hasPrecision && spec.precision > count ? spec.precision - count : 0;

  char prefix[2];
  u32 prefixLength = 0;
  // Sign characters belong to the signed conversions alone, and plus takes precedence over blank.
  if (conversion == 'd' || conversion == 'i') {
    if (negative)
      prefix[prefixLength++] = '-';
    else if (spec.plus)
      prefix[prefixLength++] = '+';
    else if (spec.blank)
      prefix[prefixLength++] = ' ';
  } else if (spec.alternate && magnitude != 0) {
    if (conversion == 'o') {
      prefix[prefixLength++] = '0';
    } else if (base == 16) {
      prefix[prefixLength++] = '0';
      // The conversion letter itself is the second character, which gives "0x" or "0X".
      prefix[prefixLength++] = conversion;
    }
  }

  // With "%08d" and -42 there are two digits and one sign, so body is 3 and pad is 5: the result
  // is "-0000042". With "%8d" the same five places are blanks in front of the sign.
  u64 body = prefixLength + precisionZeros + count;
  u64 pad = spec.width > body ? spec.width - body : 0;
  if (!spec.left && !spec.zero) out.repeat(' ', pad);
  out.text(prefix, prefixLength);
  if (!spec.left && spec.zero) out.repeat('0', pad);
  out.repeat('0', precisionZeros);
  while (count) out.put(digits[--count]);
  if (spec.left) out.repeat(' ', pad);
}

// Null prints as "(nil)" padded with blanks, even with the zero flag. Other addresses print in
// lower-case hexadecimal with "0x" in front, whether or not "#" was given.
QV_NO_TRACE void putPointer(Sink& out, const Spec& spec, const void* p) {
  if (!p) {
    u64 pad = spec.width > 5 ? spec.width - 5 : 0;
    if (!spec.left) out.repeat(' ', pad);
    out.text("(nil)", 5);
    if (spec.left) out.repeat(' ', pad);
    return;
  }
  char digits[24];
  u32 count = 0;
  u64 v = (u64)(uintptr_t)p;
  do {
    digits[count++] = "0123456789abcdef"[v % 16];
    v /= 16;
  } while (v);
  u64 precisionZeros = spec.hasPrecision && spec.precision > count ? spec.precision - count : 0;
  u64 body = 2 + precisionZeros + count;
  u64 pad = spec.width > body ? spec.width - body : 0;
  if (!spec.left && !spec.zero) out.repeat(' ', pad);
  out.text("0x", 2);
  if (!spec.left && spec.zero) out.repeat('0', pad);
  out.repeat('0', precisionZeros);
  while (count) out.put(digits[--count]);
  if (spec.left) out.repeat(' ', pad);
}

// Pads with blanks only; the zero flag has no effect on texts and characters. The length comes
// from the caller, so a NUL passed to "%c" is written like any other character.
QV_NO_TRACE void putText(Sink& out, const Spec& spec, const char* s, u64 n) {
  u64 pad = spec.width > n ? spec.width - n : 0;
  if (!spec.left) out.repeat(' ', pad);
  out.text(s, n);
  if (spec.left) out.repeat(' ', pad);
}

// The limit is tested before the byte is read, so with "%.3s" at most three bytes are looked at
// and the text needs no terminator within them.
QV_NO_TRACE u64 boundedLength(const char* s, bool bounded, u64 limit) {
  u64 n = 0;
  while ((!bounded || n < limit) && s[n]) n++;
  return n;
}

// Copies plain characters and interprets conversions, taking arguments through the pointer so that
// every helper advances the same list. Flags, width, precision and size prefixes are accepted in
// any order until a character that is none of them ends the conversion.
QV_NO_TRACE void run(Sink& out, const char* format, va_list* args) {
  const char* f = format;
  while (*f) {
    if (*f != '%') {
      out.put(*f++);
      continue;
    }
    // Remembered so that an incomplete or unknown conversion can be copied out unchanged.
    // Arguments a "*" took before that stay consumed.
    const char* start = f++;
    Spec spec;
    bool done = false;
    while (!done) {
      char c = *f;
      if (c == 0) {
        // Cut off by the end of the format: copied as it stands.
        out.text(start, (u64)(f - start));
        return;
      }
      f++;
      switch (c) {
        case '-':
          spec.left = true;
          break;
        case '+':
          spec.plus = true;
          break;
        case ' ':
          spec.blank = true;
          break;
        case '#':
          spec.alternate = true;
          break;
        // Reached only for a zero that does not continue a number: in "%10d" the loop of the width
        // case takes the 0.
        case '0':
          spec.zero = true;
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
          u64 w = (u64)(c - '0');
          while (*f >= '0' && *f <= '9') w = w * 10 + (u64)(*f++ - '0');
          spec.width = w;
          break;
        }
        case '*': {
          i32 w = va_arg(*args, int);
          if (w < 0) {
            spec.left = true;
            // Widened before the negation, because the smallest int has no positive counterpart in
            // 32 bits.
            spec.width = (u64)(-(i64)w);
          } else {
            spec.width = (u64)w;
          }
          break;
        }
        case '.':
          spec.hasPrecision = true;
          // A dot without digits means precision 0.
          spec.precision = 0;
          if (*f == '*') {
            f++;
            i32 p = va_arg(*args, int);
            // A negative precision counts as none, as in C: taken as unsigned it would ask
            // for billions of zeros.
            if (p < 0)
              spec.hasPrecision = false;
            else
              spec.precision = (u64)p;
          } else {
            while (*f >= '0' && *f <= '9') spec.precision = spec.precision * 10 + (u64)(*f++ - '0');
          }
          break;
        case 'h':
          spec.hCount++;
          break;
        case 'l':
          spec.lCount++;
          break;
        case 'z':
          spec.z = true;
          break;
        case 'I': {
          u64 n = 0;
          bool any = false;
          while (*f >= '0' && *f <= '9') {
            // The value stops growing once it reaches 1000, so a long run of digits cannot
            // overflow; the digits are still skipped.
            if (n < 1000) n = n * 10 + (u64)(*f - '0');
            f++;
            any = true;
          }
          if (any) {
            // Numbers other than 64, 32, 16 and 8 are swallowed without changing the size.
            if (n == 64)
              spec.i64 = true;
            else if (n == 32)
              spec.i32 = true;
            else if (n == 16)
              spec.hCount++;
            else if (n == 8)
              spec.hCount += 2;
          }
          break;
        }
        default:
          done = true;
          switch (c) {
            case 'd':
            case 'i': {
              i64 v = readSigned(spec.size(), args);
              // Negating in unsigned arithmetic also works for the smallest i64, whose magnitude
              // 2^63 does not fit in a signed value.
              u64 magnitude = v < 0 ? (u64)0 - (u64)v : (u64)v;
              putInteger(out, spec, c, magnitude, v < 0);
              break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X':
              putInteger(out, spec, c, readUnsigned(spec.size(), args), false);
              break;
            case 'c': {
              char ch = (char)(u8)va_arg(*args, int);
              putText(out, spec, &ch, 1);
              break;
            }
            case 's': {
              const char* s = va_arg(*args, const char*);
              if (!s) s = "(null)";
              putText(out, spec, s, boundedLength(s, spec.hasPrecision, spec.precision));
              break;
            }
            case 'p':
              putPointer(out, spec, va_arg(*args, const void*));
              break;
            case '%':
              out.put('%');
              break;
            default:
              // Not a conversion of this engine: the conversion text shows itself as it stands.
              out.text(start, (u64)(f - start));
              break;
          }
      }
    }
  }
}

}  // namespace

// Runs the interpreter over a bounded sink and then terminates what was stored. A null format
// yields an empty text.
i64 formatTextV(char* buffer, u64 size, const char* format, va_list args) {
  Sink out = {buffer, size, 0, false};
  // run needs a pointer to the list. Where va_list is an array type, the address of the parameter
  // would have another type; a local copy avoids that and leaves the caller's list where it was.
  va_list copy;
  va_copy(copy, args);
  if (format) run(out, format, &copy);
  va_end(copy);
  // With size 5 and an output of 8 characters, four are stored and the terminator goes to index 4;
  // an output of 3 is terminated at index 3.
  if (buffer && size > 0) buffer[out.length < size ? out.length : size - 1] = 0;
  return (i64)out.length;
}

i32 formatText(char* buffer, u64 size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  i64 n = formatTextV(buffer, size, format, args);
  va_end(args);
  return (i32)n;
}

i32 printConsoleV(const char* format, va_list args) {
  Sink out = {nullptr, 0, 0, true};
  va_list copy;
  va_copy(copy, args);
  if (format) run(out, format, &copy);
  va_end(copy);
  fflush(stdout);
  return (i32)out.length;
}

i32 printConsole(const char* format, ...) {
  va_list args;
  va_start(args, format);
  i32 n = printConsoleV(format, args);
  va_end(args);
  return n;
}

// Formats twice: first without a buffer to learn the length, then into a block of that length plus
// the terminator. Both passes must see the same arguments, and texts they point to must not change
// in between.
char* formatHeapTextV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  i64 length = formatTextV(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) length = 0;
  char* text = (char*)allocateMemory((u64)length + 1);
  formatTextV(text, (u64)length + 1, format, args);
  return text;
}

char* formatHeapText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatHeapTextV(format, args);
  va_end(args);
  return text;
}
