// The array of heap strings: fresh copies in, frees out, moves hand strings over unchanged.
#include "foundation/stringarray.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/memory.h"

// Keeps strings under one ownership rule, chosen by borrowed: owned strings are duplicated on
// entry and freed on exit, borrowed ones pass through as plain pointers. The element hooks apply
// that rule one string at a time, while clear applies it in bulk. Set borrowed before the first
// string enters, since the flag speaks for the whole array. Once isCrashing reports true, nothing
// is duplicated or freed. The sorted lookups share one binary search and rely on the order
// compareSorted defines.
StringArray::StringArray() : borrowed(0), removedElement(nullptr) {}

// The base starts empty and init runs in the body, where virtual calls already reach this class's
// copyElement. The copy owns its strings even when the other array borrows them.
StringArray::StringArray(const StringArray& other) : VirtualArray<char*, char const*>(), borrowed(0), removedElement(nullptr) {
  init(other.count, (char const* const*)other.storage);
}

StringArray::StringArray(size_t n, char** strings) : borrowed(0), removedElement(nullptr) {
  init(strings ? n : 0, (char const* const*)strings);
}

StringArray::~StringArray() { clear(); }

void StringArray::clear() {
  if (!isCrashing()) {
    if (!borrowed)
      for (size_t i = 0; i < count; i++) free(storage[i]);
    // The strings are gone, so the base clear must not find them as elements again.
    count = 0;
  }
  VirtualArray<char*, char const*>::clear();
}

// borrowed is not taken over: the target keeps its own rule.
StringArray& StringArray::operator=(const StringArray& other) {
  VirtualArray<char*, char const*>::operator=(other);
  return *this;
}

char* StringArray::copyElement(char const* const& e) {
  if (!e || isCrashing()) return nullptr;
  return borrowed ? const_cast<char*>(e) : checkedStrdup(e);
}

// Parks the pointer and empties the slot; afterRemove does the freeing. There is room for one
// pointer, so each call needs its afterRemove before the next.
void StringArray::beforeRemove(size_t index) {
  removedElement = storage[index];
  storage[index] = nullptr;
}

void StringArray::afterRemove() {
  if (removedElement) {
    if (!isCrashing() && !borrowed) free(removedElement);
    removedElement = nullptr;
  }
}

size_t StringArray::find(char const* s, size_t start) const {
  if (!s) return count;
  size_t i = start;
  for (; i < count; i++)
    if (storage[i] && strcmp(storage[i], s) == 0) break;
  return i < count ? i : count;
}

size_t StringArray::findNoCase(char const* s, size_t start) const {
  if (!s) return count;
  size_t i = start;
  for (; i < count; i++)
    if (storage[i] && strcasecmp(storage[i], s) == 0) break;
  return i < count ? i : count;
}

// Sorted order: case-insensitive first, exact where that finds two texts equal.
static int compareSorted(char const* a, char const* b) {
  int c = strcasecmp(a, b);
  return c != 0 ? c : strcmp(a, b);
}

// The binary search shared by the sorted lookups; *found tells whether it met an equal text.
static size_t searchSorted(size_t n, char* const* strings, char const* s, bool* found) {
  *found = false;
  if (n == 0) return 0;
  size_t low = 0;
  size_t high = n;
  for (;;) {
    // The answer lies between low and high, high included as an insertion point. Looking for "abc"
    // in "ABC", "abd": mid 1 is greater, so high becomes 1; mid 0 is smaller, so low becomes 1,
    // which is returned.
    size_t mid = low + (high - low) / 2;
    int c = compareSorted(s, strings[mid]);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c > 0)
      low = mid + 1;
    else
      high = mid;
    if (low >= high) return low;
  }
}

size_t findSortedPosition(size_t n, char* const* strings, char const* s) {
  bool found;
  return searchSorted(n, strings, s, &found);
}

// Neither s nor the elements compared may be null, as they go straight to strcasecmp.
size_t StringArray::findSorted(char const* s) const { return findSortedPosition(count, storage, s); }

size_t StringArray::findSortedExact(char const* s) const {
  if (!s || count == 0) return count;
  bool found;
  size_t i = searchSorted(count, storage, s, &found);
  return found ? i : count;
}
