// Names as the console draws them and as the user types them.
#include "ui/shown_names.h"

#include "foundation/memory.h"
#include "foundation/names.h"
#include "platform/console.h"

char* shownName(const char* escaped, bool unicodeNames) {
  if (escaped == nullptr) return nullptr;
  if (!consoleGeometry.wideMode) return checkedStrdup(escaped);
  return nameAsCharacters(escaped, unicodeNames);
}

char* typedName(const char* text, bool unicodeNames) {
  if (text == nullptr) return nullptr;
  if (!consoleGeometry.wideMode) return checkedStrdup(text);
  return charactersAsName(text, unicodeNames);
}
