// The options object's base and the checked casts to its interfaces.
#include "interfaces/options_interfaces.h"

#include <string.h>

#include "foundation/memory.h"

Options* programOptions = nullptr;

Options::Options() : modified(0) {}

Options::~Options() {
  if (programOptions == this) programOptions = nullptr;
}

void Options::exitWithHint(char* message) { fatalError(message, 0, 1); }

bool OptionsIowrap::isSameMount(const T_DescriptionMount& a, const T_DescriptionMount& b) {
  if (a.mountNumber != b.mountNumber || a.kind != b.kind) return false;
  if (a.kind == 0) {
    return a.diskOrLetter == b.diskOrLetter && a.mainNumber == b.mainNumber &&
           a.logicalNumber == b.logicalNumber;
  }
  if (a.kind == 1) return a.diskOrLetter == b.diskOrLetter;
  return false;
}

// The object implements the interfaces beside its Options base: a cross-cast finds them,
// and a missing object or interface reads as "no option given".
OptionsSupportBloc* getOptionsSupportBloc() {
  return programOptions != nullptr ? dynamic_cast<OptionsSupportBloc*>(programOptions) : nullptr;
}

OptionsIowrap* getOptionsIowrap() {
  return programOptions != nullptr ? dynamic_cast<OptionsIowrap*>(programOptions) : nullptr;
}

OptionsCfgFile* getOptionsCfgFile() {
  return programOptions != nullptr ? dynamic_cast<OptionsCfgFile*>(programOptions) : nullptr;
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

const char* skipBlanks(const char* text) {
  if (text == nullptr) return nullptr;
  while (isBlank(*text)) text++;
  return text;
}

const char* skipLeadingBlanks(const char* text) { return skipBlanks(text); }

void trimRight(char* text) {
  if (text == nullptr) return;
  size_t length = strlen(text);
  while (length > 0 && isBlank(text[length - 1])) text[--length] = 0;
}
