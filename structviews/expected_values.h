// The checks of the support tests: every field a test looks at becomes one object holding
// its label, the value read and what the value may be. Checks of one on-disk structure are
// gathered in an ExpectedValuesList together with a copy of the bytes that were checked, so
// that the result window, the details window and the report are built from the lists alone.
#ifndef QV_STRUCTVIEWS_EXPECTED_VALUES_H
#define QV_STRUCTVIEWS_EXPECTED_VALUES_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/view_location.h"

// Result codes shared by every check and list.
enum {
  EXPECTED_VALID = 0,
  EXPECTED_READ_ONLY = 1,  // accepted, but the program will not write to it
  EXPECTED_INVALID = 2
};

class ExpectedValue {
 public:
  // name is copied (may be null); value is the value read from the support (a signed field
  // sign-extended); code is what check() answers when the expectation is missed.
  ExpectedValue(const char* name, u64 value, u32 code);
  virtual ~ExpectedValue();
  ExpectedValue(const ExpectedValue&) = delete;
  ExpectedValue& operator=(const ExpectedValue&) = delete;

  virtual u32 check() = 0;
  // The report line, a new heap text that the caller frees.
  virtual char* format() = 0;

  const char* getName() const { return name; }
  u64 getValue() const { return value; }
  u32 getResultCode() const { return resultCode; }

 protected:
  // The name as printed: an empty text for a check without one.
  const char* label() const { return name ? name : ""; }

  char* name;
  u64 value;
  u32 resultCode;
};

class SimpleExpectedValue : public ExpectedValue {
 public:
  SimpleExpectedValue(const char* name, u64 value, u64 expected, u32 code);
  u32 check() override;
  char* format() override;

 private:
  u64 expected;
};

class NotExpectedValue : public ExpectedValue {
 public:
  NotExpectedValue(const char* name, u64 value, u64 forbidden, u32 code);
  u32 check() override;
  char* format() override;

 private:
  u64 forbidden;
};

class RangeExpectedValue : public ExpectedValue {
 public:
  RangeExpectedValue(const char* name, u64 value, u64 min, u64 max, u32 code);
  u32 check() override;
  char* format() override;

 private:
  u64 min;
  u64 max;
};

class MultiRangeExpectedValue : public ExpectedValue {
 public:
  // One range per lower bound; the arrays are copied. signedFlag compares and prints the
  // value and the bounds as signed numbers.
  MultiRangeExpectedValue(const char* name, u64 value, const BasicArray<u64>& lower,
                          const BasicArray<u64>& upper, u8 signedFlag, u32 code);
  u32 check() override;
  char* format() override;

 private:
  BasicArray<u64> lower;
  BasicArray<u64> upper;
  u8 signedFlag;
};

class SetExpectedValue : public ExpectedValue {
 public:
  SetExpectedValue(const char* name, u64 value, const BasicArray<u64>& allowed, u32 code);
  u32 check() override;
  char* format() override;

 private:
  BasicArray<u64> allowed;
};

class MaskExpectedValue : public ExpectedValue {
 public:
  MaskExpectedValue(const char* name, u64 value, u64 mask, u32 code);
  u32 check() override;
  char* format() override;

 private:
  u64 mask;
};

// A message: always answers its code (0 for information only).
class MessageExpectedValue : public ExpectedValue {
 public:
  MessageExpectedValue(const char* text, u32 code);
  u32 check() override;
  char* format() override;
};

class ExpectedValuesList : public DeleteArray<ExpectedValue> {
 public:
  // The title is copied; the list owns data (may be null) from now on.
  ExpectedValuesList(const char* title, u64 firstSector, u8* data, u64 dataSize,
                     ViewAsBuilder viewBuilder, u64 viewParameter, u8 firstSectorKnown);
  ~ExpectedValuesList() override;
  ExpectedValuesList(const ExpectedValuesList&) = delete;
  ExpectedValuesList& operator=(const ExpectedValuesList&) = delete;

  // Places data on a list created without any; the list owns data from now on (an earlier
  // buffer is freed).
  void setPosition(u64 firstSector, u8* data, u64 dataSize, u8 firstSectorKnown);
  // Appends a check, owned by the list from now on; checks keep their order of addition.
  void add(ExpectedValue* value) { DeleteArray<ExpectedValue>::add(value); }
  // The highest check() answer of the list, evaluated again at every call; 0 when empty.
  u32 getWorstResult();
  // A new copy of the title, or null; the caller frees it.
  char* getTitle() const;

  const char* title() const { return titleText; }
  u64 getFirstSector() const { return firstSector; }
  u8* getData() const { return data; }
  u64 getDataSize() const { return dataSize; }
  ViewAsBuilder getViewBuilder() const { return viewBuilder; }
  u64 getViewParameter() const { return viewParameter; }
  u8 isFirstSectorKnown() const { return firstSectorKnown; }
  void setViewBuilder(ViewAsBuilder builder, u64 parameter) {
    viewBuilder = builder;
    viewParameter = parameter;
  }

 private:
  char* titleText;
  u64 firstSector;
  u8* data;
  u64 dataSize;
  ViewAsBuilder viewBuilder;
  u64 viewParameter;
  u8 firstSectorKnown;
};

typedef DeleteArray<ExpectedValuesList> ExpectedValuesLists;

// A check's label: formats like formatText, then pads with blanks up to `width` columns when
// the text is shorter and the buffer holds the width. Returns the length stored.
u32 formatPaddedLabel(u32 width, char* buffer, u32 bufferSize, const char* format, ...);

// True when no list has a worst result of 2 (lists at read-only pass); an empty array passes.
bool allChecksPassed(ExpectedValuesLists& lists);

#endif
