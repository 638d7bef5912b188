// The pieces the copy and the remove engines share.
#include "views/copyengine_shared.h"

#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "support/driver.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "ui/geometry.h"

namespace copyengine {

// The object owns its buffer, and free accepts the null of a text that was never filled.
PathText::~PathText() { free(text); }

// Capacity starts at 256 and doubles until it fits: a request for 600 bytes gives 1024. Growing
// may move the buffer, so a pointer taken from text earlier must not be used afterwards.
void PathText::reserve(size_t wanted) {
  if (wanted <= capacity) return;
  size_t grown = capacity < 256 ? 256 : capacity;
  while (grown < wanted) grown *= 2;
  text = (char*)reallocateMemory(text, grown);
  // The first allocation holds garbage, so it is terminated here; later growth keeps the old
  // content.
  if (capacity == 0) text[0] = 0;
  capacity = grown;
}

void PathText::reset(size_t initialCapacity) {
  reserve(initialCapacity < 1 ? 1 : initialCapacity);
  length = 0;
  text[0] = 0;
}

void PathText::set(const char* value) {
  size_t n = value ? strlen(value) : 0;
  reserve(n + 1);
  if (n) memcpy(text, value, n);
  length = n;
  text[n] = 0;
}

// Returns the length before the separator was added, so cut() with that mark drops both the name
// and its separator. Appending "b" to "a" returns 1, and cut(1) restores "a".
size_t PathText::append(const char* name) {
  size_t mark = length;
  size_t n = name ? strlen(name) : 0;
  // Two bytes beyond the name: one for a possible separator, one for the terminating zero.
  reserve(length + n + 2);
  if (length > 0 && text[length - 1] != pathSeparator) text[length++] = pathSeparator;
  if (n) memcpy(text + length, name, n);
  length += n;
  text[length] = 0;
  return mark;
}

void PathText::cut(size_t mark) {
  if (text == nullptr || mark > length) return;
  length = mark;
  text[length] = 0;
}

// Takes ownership of text, which is freed even when there is no user interface to show it.
void reportError(char* text) {
  if (text == nullptr) return;
  if (userInterface) userInterface->addTransferError(text);
  free(text);
}

u32 questionWidth() {
  if (userInterface == nullptr) return 78;
  Rectangle area = userInterface->getScreenArea();
  // Keeps the unsigned result from wrapping on an empty or inverted area; edges 0 and 80 give 79.
  if (area.right <= area.left + 1) return 0;
  return area.right - area.left - 1;
}

// True means go ahead with this entry. The four flags carry earlier "all" and "none" answers
// between calls, so the caller must keep them for the whole run.
bool stepCheck(const char* protectedQuestion, const char* ordinaryQuestion, const char* name,
               bool isProtected, bool* allOrdinary, bool* skipOrdinary, bool* allProtected,
               bool* skipProtected, bool* cancelled) {
  if (isProtected) {
    if (*allProtected) return true;
    if (*skipProtected) return false;
  } else {
    if (*allOrdinary) return true;
    if (*skipOrdinary) return false;
  }
  char* question = formatErrorMessage(isProtected ? protectedQuestion : ordinaryQuestion, nullptr,
                                      name, true, questionWidth());
  // Without a user interface nobody can agree, so the run is cancelled.
  u32 answer = userInterface ? userInterface->askConfirmation(question) : CONFIRM_CANCEL;
  free(question);
  switch (answer) {
    case CONFIRM_YES: return true;
    case CONFIRM_NO: return false;
    case CONFIRM_ALL:
      *allOrdinary = true;
      // "All" to an ordinary entry does not cover protected ones, which still get their own
      // question.
      if (isProtected) *allProtected = true;
      return true;
    case CONFIRM_NONE:
      *skipProtected = true;
      // "None" to a protected entry leaves ordinary ones to be asked about, while "none" to an
      // ordinary entry skips both kinds.
      if (!isProtected) *skipOrdinary = true;
      return false;
    default:
      *cancelled = true;
      return false;
  }
}

// The flag is only ever set here, so a confirmed cancel is not asked about again.
void confirmCancel(bool* cancelled) {
  if (*cancelled || userInterface == nullptr) return;
  if (!userInterface->pollCancelRequest()) return;
  if (userInterface->askQuestion("Confirmation",
                                 "If you cancel now, the backup/restore/copy will not be "
                                 "complete.\nDo you confirm cancel of execution?",
                                 nullptr, false))
    *cancelled = true;
}

void closeDriverDirectory(Driver* driver, IO_Dir*& directory, const char* path, bool* cancelled) {
  if (directory == nullptr) return;
  if (!driver->closeDirectoryObject(directory)) {
    reportError(driver->errorMessage("Error closing directory%s:%s.", path, false, 0));
    *cancelled = true;
  }
  // Cleared even after a failed close, so a repeated call does nothing.
  directory = nullptr;
}

void closeLayerDirectory(IO_Dir*& directory, const char* path, bool* cancelled) {
  if (directory == nullptr) return;
  if (!IO_Wrapper::closeDirectory(directory)) {
    reportError(IO_Wrapper::formatError("Error closing directory%s:%s.", path, false, 0));
    *cancelled = true;
  }
  directory = nullptr;
}

bool idOnStack(const BasicArray<u64>& stack, u64 id) {
  for (size_t i = 0; i < stack.getCount(); i++)
    if (stack[i] == id) return true;
  return false;
}

}  // namespace copyengine
