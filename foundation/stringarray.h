// The program's list of text: a growable array of heap strings that it owns. A string is
// duplicated when it enters and freed when it leaves; moves hand the strings over as they are.
#ifndef QV_FOUNDATION_STRINGARRAY_H
#define QV_FOUNDATION_STRINGARRAY_H

#include "foundation/arrays.h"
#include "foundation/types.h"

class StringArray : public VirtualArray<char*, char const*> {
 public:
  StringArray();
  StringArray(const StringArray& other);
  StringArray(size_t n, char** strings);
  ~StringArray() override;
  StringArray& operator=(const StringArray& other);

  // Frees every string at once (the hooks one string at a time cost more than the frees).
  void clear();

  char* copyElement(char const* const& e) override;
  void beforeRemove(size_t index) override;
  void afterRemove() override;

  // First non-null element at or after start equal to s (exact / case-insensitive); the
  // count when there is none, when start is past the end or when s is null.
  size_t find(char const* s, size_t start = 0) const;
  size_t findNoCase(char const* s, size_t start = 0) const;
  // In an array kept sorted: the index of an element equal to s, else where s belongs.
  size_t findSorted(char const* s) const;
  // In an array kept sorted: the index of an element equal to s, else the count.
  size_t findSortedExact(char const* s) const;

  // Set by an owner that keeps the texts itself (one block for several arrays): they enter
  // and leave as they are, neither copied nor freed.
  u8 borrowed;

 protected:
  char* removedElement;
};

// Binary search in n sorted strings: strings compare case-insensitively first, exactly where
// that finds them equal (so "ABC" < "abc" < "abd"). The index of an equal string, else the
// insertion point.
size_t findSortedPosition(size_t n, char* const* strings, char const* s);

#endif
