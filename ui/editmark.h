// The count of edit-mark changes: every state that tells whether a field holds an edit (a
// line's changed flag, a hex field's modified flag, a text field's edited flag, the checked
// box of a group) is kept in one of the wrappers below, whose every change of that state
// counts once in editMarkChanges. A window that answers whether its fields hold edits walks
// them only when the count moved since its last answer: no mark anywhere changed, so the
// walk would answer the same.
#ifndef QV_UI_EDITMARK_H
#define QV_UI_EDITMARK_H

#include "foundation/types.h"

extern u64 editMarkChanges;
inline void noteEditMarkChange() { editMarkChanges++; }

// A flag byte whose `Mask` bits are edit marks; its other bits change freely.
template <u8 Mask>
class EditMarkFlags {
 public:
  EditMarkFlags() : bits(0) {}
  EditMarkFlags(u8 value) : bits(value) {  // NOLINT: used as the byte it replaces
    if (value & Mask) noteEditMarkChange();
  }
  operator u8() const { return bits; }
  EditMarkFlags& operator=(u8 value) {
    set(value);
    return *this;
  }
  EditMarkFlags& operator=(const EditMarkFlags& other) {
    set(other.bits);
    return *this;
  }
  EditMarkFlags& operator|=(u8 value) {
    set(u8(bits | value));
    return *this;
  }
  EditMarkFlags& operator&=(u8 value) {
    set(u8(bits & value));
    return *this;
  }
  EditMarkFlags& operator^=(u8 value) {
    set(u8(bits ^ value));
    return *this;
  }

 private:
  void set(u8 value) {
    if ((value ^ bits) & Mask) noteEditMarkChange();
    bits = value;
  }
  u8 bits;
};

// A value that is an edit mark as a whole (a flag, a chosen index).
template <class T>
class EditMark {
 public:
  EditMark() : value() {}
  EditMark(T v) : value(v) {  // NOLINT: used as the value it replaces
    if (v != T()) noteEditMarkChange();
  }
  operator T() const { return value; }
  EditMark& operator=(T v) {
    if (v != value) noteEditMarkChange();
    value = v;
    return *this;
  }
  EditMark& operator=(const EditMark& other) { return *this = other.value; }
  // The state an object is built with, before anything can compare it with a value it was
  // built from: no edit, not counted.
  void setBuilt(T v) { value = v; }

 private:
  T value;
};

#endif
