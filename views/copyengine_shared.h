// What the copy and the remove engines share: the per-entry confirmation, the cancel poll,
// the growing path texts and the closing of directories with an error report.
#ifndef QV_VIEWS_COPYENGINE_SHARED_H
#define QV_VIEWS_COPYENGINE_SHARED_H

#include <stddef.h>

#include "foundation/arrays.h"
#include "foundation/types.h"

class Driver;
class IO_Dir;

namespace copyengine {

// A path that grows as a walk descends and is cut back as it climbs; names are joined by
// the build's separator.
class PathText {
 public:
  PathText() : text(nullptr), length(0), capacity(0) {}
  ~PathText();
  void reset(size_t initialCapacity);
  void set(const char* value);
  // Appends the name (a separator first when needed); the mark to cut back to.
  size_t append(const char* name);
  void cut(size_t mark);
  const char* get() const { return text ? text : ""; }

  PathText(const PathText&) = delete;
  PathText& operator=(const PathText&) = delete;

 private:
  void reserve(size_t wanted);
  char* text;
  size_t length;
  size_t capacity;
};

// Adds the text to the progress window's error list and frees it; null adds nothing.
void reportError(char* text);

// The question for an entry when no flag decides; true means go on with the entry.
bool stepCheck(const char* protectedQuestion, const char* ordinaryQuestion, const char* name,
               bool isProtected, bool* allOrdinary, bool* skipOrdinary, bool* allProtected,
               bool* skipProtected, bool* cancelled);

// When the user asked to cancel and confirms it, the flag is set.
void confirmCancel(bool* cancelled);

// Closes a directory of an on-disk driver, or one of the path layer; a failure is reported
// with the path and sets the flag. Null is ignored.
void closeDriverDirectory(Driver* driver, IO_Dir*& directory, const char* path, bool* cancelled);
void closeLayerDirectory(IO_Dir*& directory, const char* path, bool* cancelled);

bool idOnStack(const BasicArray<u64>& stack, u64 id);
inline void popId(BasicArray<u64>& stack) {
  if (stack.getCount() > 0) stack.remove(stack.getCount() - 1);
}

// Width the names of the questions are shortened to.
u32 questionWidth();

}  // namespace copyengine

#endif
