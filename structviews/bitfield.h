// Field editor dialogs: a flags word (a check box per bit, a choice or a number per
// multi-bit field), one byte of an allocation bitmap, and a time stamp in local time.
#ifndef QV_STRUCTVIEWS_BITFIELD_H
#define QV_STRUCTVIEWS_BITFIELD_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "ui/fenetre.h"

class FileSystemItem;
class ObjetEcran;

struct T_BitFieldDesc {
  u64 mask;
  const char* name;
  StringArray* valueNames;
};

class BitFieldWindow : public Fenetre {
 public:
  enum T_FieldType : u32 { CheckBox = 0, NumberLine = 1, RadioButtons = 2, List = 3 };
  BitFieldWindow(const char* title, u32 nbBits, u64 nbRecords, const T_BitFieldDesc* records,
                 u64 value);
  u64 getValue();
  void handleEvent(InputEvent& event) override;
  BasicArray<u64> masks;
  BasicArray<ObjetEcran*> controls;
  BasicArray<u32> types;
  // Receives getValue when the dialog ends with Ok (the dialog is gone after its run).
  u64* okValue;
  bool* okGiven;
};

void editBitFieldValue(FileSystemItem* item, u64 nbRecords, const T_BitFieldDesc* records);
void editBitmapValue(FileSystemItem* item, u64 firstNumber, u64 nbValid, const char* unitName);
bool editDateTimeValue(const char* title, bool dateOnly, i64* time);
// Whether the day exists in its month of the Gregorian calendar.
bool dayExists(u64 day, u64 month, u64 year);

#endif
