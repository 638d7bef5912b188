#include "support/disk_text.h"

#include <stdarg.h>

#include "foundation/memory.h"
#include "foundation/print.h"

char* diskText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  i64 length = formatTextV(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) length = 0;
  char* text = (char*)allocateMemory((u64)length + 1);
  va_start(args, format);
  formatTextV(text, (u64)length + 1, format, args);
  va_end(args);
  return text;
}
