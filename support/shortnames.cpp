// 8.3 names: valid characters and names, reserved device names, and free aliases.
#include "support/shortnames.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "support/io_driver.h"

namespace {

const char shortNameSpecials[] = "$%'-_@~!(){}^#&`";
const char longNameExtras[] = "+ ;,[]=.";

// Tried in this order; CLOCK$ before the shorter names that could begin it.
const char* const reservedDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "CLOCK$", "NUL",  "COM1", "COM2", "COM3",
    "COM4", "COM5", "COM6", "COM7",   "COM8", "COM9", "LPT1", "LPT2",
    "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7", "LPT8", "LPT9"};

// The character as a short name holds it: upper-cased when valid, '_' otherwise.
char shortNameForm(char c) {
  if (!isValidShortNameChar(c, true)) return '_';
  if (c >= 'a' && c <= 'z') return (char)(c - 'a' + 'A');
  return c;
}

// Asks the directory for the candidate; true when no entry has it (the driver's error is
// cleared then).
bool isFree(IO_Dir* directory, const char* candidate) {
  IO_DirEntry* entry = directory->findEntry(candidate);
  if (!entry) {
    directory->getDriver()->clearError();
    return true;
  }
  delete entry;
  return false;
}

}  // namespace

bool isValidShortNameChar(char c, bool allowLowerCase) {
  unsigned char u = (unsigned char)c;
  if (u >= 0x80) return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') return allowLowerCase;
  return c != 0 && strchr(shortNameSpecials, c) != nullptr;
}

bool isValidLongNameChar(char c) {
  if (isValidShortNameChar(c, true)) return true;
  return c != 0 && strchr(longNameExtras, c) != nullptr;
}

bool isReservedDeviceName(const char* name) {
  if (!name) return false;
  for (size_t i = 0; i < sizeof(reservedDeviceNames) / sizeof(reservedDeviceNames[0]); i++) {
    size_t n = strlen(reservedDeviceNames[i]);
    if (strncasecmp(name, reservedDeviceNames[i], n) == 0 && (name[n] == 0 || name[n] == '.'))
      return true;
  }
  return false;
}

bool isValidShortName(const char* name, bool allowLowerCase) {
  if (!name) return false;
  size_t length = strlen(name);
  if (length == 0 || length > 12) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return true;
  size_t i = 0;
  while (i < length && name[i] != '.') {
    if (!isValidShortNameChar(name[i], allowLowerCase)) return false;
    i++;
  }
  if (i == 0 || i > 8) return false;
  if (i == length) return true;
  size_t extension = length - i - 1;  // after the dot
  if (extension > 3) return false;
  for (size_t k = i + 1; k < length; k++)
    if (!isValidShortNameChar(name[k], allowLowerCase)) return false;
  return true;
}

bool generateShortName(const char* longName, char* shortName, IO_Dir* directory) {
  memset(shortName, 0, 13);
  IO_Driver* driver = directory->getDriver();
  if (!longName) longName = "";

  // The 8-bit form of the name: characters above 255 became '_'.
  size_t length = strlen(longName);
  char* normalised = (char*)allocateMemory(4 * length + 1);
  normaliseName(longName, normalised);
  char* bytes = (char*)allocateMemory(strlen(normalised) + 1);
  bool allBytes = unescapeName(normalised, bytes, nullptr);
  free(normalised);
  const bool tryAsIs = allBytes && isValidShortName(bytes, true);

  const char* name = bytes;
  while (*name == ' ' || *name == '.') name++;

  char base[9] = {0};
  size_t baseLength = 0;
  const char* at = name;
  while (*at && *at != '.' && baseLength < 8) {
    if (*at != ' ') base[baseLength++] = shortNameForm(*at);
    at++;
  }
  char extension[5] = {0};  // the dot and up to 3 characters
  const char* dot = strrchr(at, '.');
  if (dot && dot[1]) {
    size_t n = 0;
    for (const char* c = dot + 1; *c && n < 3; c++)
      if (*c != ' ') extension[1 + n++] = shortNameForm(*c);
    if (n > 0) extension[0] = '.';
  }
  free(bytes);

  char candidate[13];
  if (tryAsIs) {
    formatText(candidate, sizeof candidate, "%s%s", base, extension);
    if (isFree(directory, candidate)) {
      memcpy(shortName, candidate, strlen(candidate) + 1);
      return true;
    }
  }
  for (u32 n = 1; n <= 999999; n++) {
    char tail[8];
    i32 tailLength = formatText(tail, sizeof tail, "~%u", n);
    // The base gives way to the tail, and never grows back.
    if (baseLength + (size_t)tailLength > 8) baseLength = 8 - (size_t)tailLength;
    base[baseLength] = 0;
    formatText(candidate, sizeof candidate, "%s%s%s", base, tail, extension);
    if (isFree(directory, candidate)) {
      memcpy(shortName, candidate, strlen(candidate) + 1);
      return true;
    }
  }
  driver->setError(EEXIST);
  return false;
}
