// Sentences made of a format, an error text and a file name, shortened to fit a line.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "support/io_driver.h"

static const char unknownErrorText[] = "unknown error code";

// A new text of exactly the needed length.
static char* printTwo(const char* format, const char* a, const char* b) {
  i32 length = formatText(nullptr, 0, format, a, b);
  if (length < 0) length = 0;
  char* out = (char*)allocateMemory((u64)length + 1);
  formatText(out, (u64)length + 1, format, a, b);
  return out;
}

char* formatMessageWithText(const char* format, const char* text) {
  return printTwo(format, text ? text : unknownErrorText, "");
}

// The room for the name: the width less the text that follows the name's "%s" on its line
// (up to the second "%s" or a line break, whichever comes first), and at least 3.
static size_t nameRoom(const char* format, u32 width) {
  size_t room = width;
  const char* first = strstr(format, "%s");
  if (first) {
    const char* after = first + 2;
    const char* second = strstr(after, "%s");
    const char* lineBreak = strchr(after, '\n');
    const char* end = second;
    if (lineBreak && (!end || lineBreak < end)) end = lineBreak;
    if (end) {
      size_t between = (size_t)(end - after);
      if (room > between) room -= between;
    }
  }
  if (room < 3) room = 3;
  return room;
}

char* formatErrorMessage(const char* format, const char* errorText, const char* fileName,
                         bool newLine, u32 width) {
  const char lead = newLine ? '\n' : ' ';
  char* errorPart;
  if (!errorText || !*errorText) {
    errorPart = checkedStrdup("");
  } else {
    size_t n = strlen(errorText);
    errorPart = (char*)allocateMemory(n + 2);
    errorPart[0] = lead;
    memcpy(errorPart + 1, errorText, n + 1);
  }

  char* namePart;
  if (!fileName || !*fileName) {
    namePart = checkedStrdup("");
  } else {
    size_t n = strlen(fileName);
    size_t room = width == 0 ? n : nameRoom(format, width);
    if (n <= room) {
      namePart = (char*)allocateMemory(n + 2);
      namePart[0] = lead;
      memcpy(namePart + 1, fileName, n + 1);
    } else {
      size_t head = (room - 3) / 2;
      size_t tail = room - 3 - head;
      namePart = (char*)allocateMemory(room + 2);
      namePart[0] = lead;
      memcpy(namePart + 1, fileName, head);
      memcpy(namePart + 1 + head, "...", 3);
      memcpy(namePart + 1 + head + 3, fileName + n - tail, tail);
      namePart[room + 1] = 0;
    }
  }

  char* result = printTwo(format, namePart, errorPart);
  free(namePart);
  free(errorPart);
  return result;
}

char* IO_Driver::formatError(const char* format) {
  if (errorCode == IO_ERROR_NONE) return nullptr;
  return formatMessageWithText(format, errorText());
}

char* IO_Driver::errorMessage(const char* format, const char* fileName, bool newLine, u32 width) {
  const char* text = errorCode != IO_ERROR_NONE ? errorText() : unknownErrorText;
  return formatErrorMessage(format, text, fileName, newLine, width);
}
