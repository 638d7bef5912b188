// The checks of the support tests and the lists that gather them.
#include "structviews/expected_values.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"

namespace {

// Longest printed u64 or i64 ("-9223372036854775808") with room to spare.
const u64 NUMBER_WIDTH = 24;

// A line buffer large enough for the name, the fixed text and `numbers` numbers.
char* lineBuffer(const char* name, u64 fixed, u64 numbers, u64* size) {
  *size = (name ? strlen(name) : 0) + fixed + numbers * NUMBER_WIDTH + 1;
  // Name "abc" with 8 fixed characters and 2 numbers gives 3 + 8 + 48 + 1 = 60 bytes, the last for
  // the terminator. The format methods return this buffer, so their caller owns it.
  return (char*)allocateMemory(*size);
}

// Appends formatted text at the end of what the buffer holds.
void appendText(char* buffer, u64 size, u64* used, const char* format, u64 number) {
  // number is passed even when the format is plain text such as ", ", which simply ignores it.
  i32 n = formatText(buffer + *used, size - *used, format, number);
  if (n > 0) *used += (u64)n;
  // If the text was cut, the formatter may report more than was stored. Holding used at size - 1
  // keeps it on the terminator and keeps size - *used from wrapping around in the next call.
  if (*used >= size) *used = size - 1;
}

}  // namespace

ExpectedValue::ExpectedValue(const char* name, u64 value, u32 code)
    : name(checkedStrdup(name)), value(value), resultCode(code) {}

ExpectedValue::~ExpectedValue() { free(name); }

SimpleExpectedValue::SimpleExpectedValue(const char* name, u64 value, u64 expected, u32 code)
    : ExpectedValue(name, value, code), expected(expected) {}

// As in the other checks, 0 means passed and anything else is the code the test was created with.
u32 SimpleExpectedValue::check() { return value == expected ? 0 : resultCode; }

char* SimpleExpectedValue::format() {
  u64 size;
  char* line = lineBuffer(name, 8, 2, &size);
  formatText(line, size, "%s: %I64u (%I64u)", label(), value, expected);
  return line;
}

NotExpectedValue::NotExpectedValue(const char* name, u64 value, u64 forbidden, u32 code)
    : ExpectedValue(name, value, code), forbidden(forbidden) {}

u32 NotExpectedValue::check() { return value != forbidden ? 0 : resultCode; }

char* NotExpectedValue::format() {
  u64 size;
  char* line = lineBuffer(name, 12, 2, &size);
  formatText(line, size, "%s: %I64u (not %I64u)", label(), value, forbidden);
  return line;
}

RangeExpectedValue::RangeExpectedValue(const char* name, u64 value, u64 min, u64 max, u32 code)
    : ExpectedValue(name, value, code), min(min), max(max) {}

// Both bounds belong to the range, so min equal to max allows exactly one value.
u32 RangeExpectedValue::check() { return min <= value && value <= max ? 0 : resultCode; }

char* RangeExpectedValue::format() {
  u64 size;
  char* line = lineBuffer(name, 8, 3, &size);
  formatText(line, size, "%s: %I64u (%I64u-%I64u)", label(), value, min, max);
  return line;
}

MultiRangeExpectedValue::MultiRangeExpectedValue(const char* name, u64 value,
                                                 const BasicArray<u64>& lower,
                                                 const BasicArray<u64>& upper, u8 signedFlag,
                                                 u32 code)
    : ExpectedValue(name, value, code), lower(lower), upper(upper), signedFlag(signedFlag) {}

u32 MultiRangeExpectedValue::check() {
  // A failure would return 0 as well, so there is no need to search the ranges.
  if (resultCode == 0) return 0;
  size_t n = lower.getCount();
  for (size_t i = 0; i < n; i++) {
    // A range without its upper bound is empty.
    if (i >= upper.getCount()) break;
    // The same bits can fall inside or outside depending on signedFlag: all ones is -1 and lies
    // within -5 to 5 when signed, but is the largest number when unsigned.
    bool inside = signedFlag ? (i64)lower[i] <= (i64)value && (i64)value <= (i64)upper[i]
                             : lower[i] <= value && value <= upper[i];
    if (inside) return 0;
  }
  return resultCode;
}

char* MultiRangeExpectedValue::format() {
  size_t n = lower.getCount();
  u64 size;
  // Reserves three characters per range for ", " and "-", and two numbers per range besides the
  // value itself.
  char* line = lineBuffer(name, 8 + (u64)n * 3, 1 + (u64)n * 2, &size);
  const char* number = signedFlag ? "%I64d" : "%I64u";
  u64 used = 0;
  formatText(line, size, signedFlag ? "%s: %I64d (" : "%s: %I64u (", label(), value);
  used = strlen(line);
  for (size_t i = 0; i < n; i++) {
    if (i > 0) appendText(line, size, &used, ", ", 0);
    u64 low = lower[i];
    u64 high = i < upper.getCount() ? upper[i] : low;
    appendText(line, size, &used, number, low);
    // A range whose bounds are equal prints as a single number: 1-3 and 7-7 give "1-3, 7".
    if (high != low) {
      appendText(line, size, &used, "-", 0);
      appendText(line, size, &used, number, high);
    }
  }
  appendText(line, size, &used, ")", 0);
  return line;
}

SetExpectedValue::SetExpectedValue(const char* name, u64 value, const BasicArray<u64>& allowed,
                                   u32 code)
    : ExpectedValue(name, value, code), allowed(allowed) {}

// The order of the allowed values doesn't matter here, but format merges only neighbours, so an
// unsorted set prints longer.
u32 SetExpectedValue::check() {
  if (resultCode == 0) return 0;
  size_t n = allowed.getCount();
  for (size_t i = 0; i < n; i++)
    if (allowed[i] == value) return 0;
  return resultCode;
}

char* SetExpectedValue::format() {
  size_t n = allowed.getCount();
  u64 size;
  char* line = lineBuffer(name, 8 + (u64)n * 2, 1 + (u64)n, &size);
  formatText(line, size, "%s: %I64u (", label(), value);
  u64 used = strlen(line);
  // Runs of values each one more than the one before print as first-last.
  bool inRun = false;
  // For 1, 2, 3, 7 it prints 1, lets 2 and 3 pass while inRun is set, then at 7 closes the run
  // with "-3" and adds ", 7", giving "1-3, 7".
  for (size_t i = 0; i < n; i++) {
    u64 v = allowed[i];
    if (i == 0) {
      appendText(line, size, &used, "%I64u", v);
      continue;
    }
    u64 previous = allowed[i - 1];
    // The second test stops the largest u64 followed by 0 from counting as a run, since adding one
    // to it wraps to 0.
    if (v == previous + 1 && previous != ~(u64)0) {
      inRun = true;
      // A run that reaches the last value has no later value to close it, so its end is printed
      // here.
      if (i + 1 == n) {
        appendText(line, size, &used, "-", 0);
        appendText(line, size, &used, "%I64u", v);
      }
      continue;
    }
    if (inRun) {
      appendText(line, size, &used, "-", 0);
      appendText(line, size, &used, "%I64u", previous);
      inRun = false;
    }
    appendText(line, size, &used, ", ", 0);
    appendText(line, size, &used, "%I64u", v);
  }
  appendText(line, size, &used, ")", 0);
  return line;
}

MaskExpectedValue::MaskExpectedValue(const char* name, u64 value, u64 mask, u32 code)
    : ExpectedValue(name, value, code), mask(mask) {}

// Passes when no bit outside the mask is set: with mask 0x0F, 0x05 passes and 0x15 fails because
// 0x10 remains.
u32 MaskExpectedValue::check() { return (value & ~mask) == 0 ? 0 : resultCode; }

char* MaskExpectedValue::format() {
  u64 size;
  char* line = lineBuffer(name, 24, 3, &size);
  formatText(line, size, "%s: 0x%I64x & ~0x%I64x = 0x%I64x (0)", label(), value, mask,
             value & ~mask);
  return line;
}

MessageExpectedValue::MessageExpectedValue(const char* text, u32 code)
    : ExpectedValue(text, 0, code) {}

// There is nothing to compare: the message carries its result, so a nonzero code counts towards
// the list's worst result.
u32 MessageExpectedValue::check() { return resultCode; }

char* MessageExpectedValue::format() { return checkedStrdup(label()); }

// Keeps the data pointer itself and frees it in the destructor, so the caller gives the buffer up.
// The title is copied.
ExpectedValuesList::ExpectedValuesList(const char* title, u64 firstSector, u8* data,
                                       u64 dataSize, ViewAsBuilder viewBuilder,
                                       u64 viewParameter, u8 firstSectorKnown)
    : titleText(checkedStrdup(title)),
      firstSector(firstSector),
      data(data),
      dataSize(dataSize),
      viewBuilder(viewBuilder),
      viewParameter(viewParameter),
      firstSectorKnown(firstSectorKnown) {}

ExpectedValuesList::~ExpectedValuesList() {
  free(titleText);
  free(data);
  clear();
}

void ExpectedValuesList::setPosition(u64 sector, u8* newData, u64 size, u8 known) {
  // Takes over the new buffer and frees the old one, unless both are the same, in which case
  // freeing would leave data pointing at released memory.
  if (data != newData) free(data);
  firstSector = sector;
  data = newData;
  dataSize = size;
  firstSectorKnown = known;
}

// Runs every check and keeps the highest code, so larger codes must mean worse results. An empty
// list gives 0.
u32 ExpectedValuesList::getWorstResult() {
  u32 worst = 0;
  size_t n = getCount();
  for (size_t i = 0; i < n; i++) {
    u32 r = (*this)[i]->check();
    if (r > worst) worst = r;
  }
  return worst;
}

char* ExpectedValuesList::getTitle() const { return checkedStrdup(titleText); }

// Only a worst result equal to EXPECTED_INVALID fails; a list whose worst result is another
// nonzero code still passes.
bool allChecksPassed(ExpectedValuesLists& lists) {
  size_t n = lists.getCount();
  for (size_t i = 0; i < n; i++)
    if (lists[i]->getWorstResult() == EXPECTED_INVALID) return false;
  return true;
}

// Formats the text, pads it with spaces to width and returns the final length: "ab" with width 8
// gives six spaces and 8. Longer text is not cut to width, only to the buffer.
u32 formatPaddedLabel(u32 width, char* buffer, u32 bufferSize, const char* format, ...) {
  if (!buffer || bufferSize == 0) return 0;
  va_list args;
  va_start(args, format);
  i64 n = formatTextV(buffer, bufferSize, format, args);
  va_end(args);
  // Turns the formatter's result into the length actually stored: 0 after an error, and at most
  // bufferSize - 1 when the text was cut.
  u32 length = n < 0 ? 0 : (n >= (i64)bufferSize ? bufferSize - 1 : (u32)n);
  // Padding needs room for the terminator at index width, so a width of 8 in an 8-byte buffer
  // leaves the text unpadded.
  if (length < width && width < bufferSize) {
    memset(buffer + length, ' ', width - length);
    length = width;
    buffer[length] = 0;
  }
  return length;
}
