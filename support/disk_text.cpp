/*
 * Passes its variable arguments as a va_list to formatHeapTextV and returns that heap text.
 */
#include "support/disk_text.h"

#include <stdarg.h>

#include "foundation/memory.h"
#include "foundation/print.h"

char* diskText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatHeapTextV(format, args);
  va_end(args);
  return text;
}
