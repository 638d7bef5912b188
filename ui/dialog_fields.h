// The rows of the editing dialogs: a label followed by an editable value, or by the value as
// plain text when the dialog only shows it; the check of a number row; and the help window
// that shows one page of a hypertext help with Back and Forward buttons.
//
// Every row is a line group holding the label (the caller pads labels to align the values)
// and then the value. A builder returns the row and, through its out pointer, the editable
// object that the caller reads back when the dialog ends (null in the read-only form).
#ifndef QV_UI_DIALOG_FIELDS_H
#define QV_UI_DIALOG_FIELDS_H

#include "foundation/stringarray.h"
#include "foundation/types.h"

class CaseACocher;
class InFenetreGroupe;
class Ligne;
class LigneNum;
class SimpleListe;
class DialogHost;
struct HyperSegment;

// A one-line text field of its own buffer holding the text, wide enough for width
// characters.
InFenetreGroupe* buildLabelledField(bool readOnly, const char* label, const char* text, u32 width,
                                    Ligne** field);
// A digits-only field holding the value in decimal.
InFenetreGroupe* buildNumberField(bool readOnly, const char* label, u64 value, LigneNum** field);
// A check box without label, checked when value; "yes" or "no" when read-only.
InFenetreGroupe* buildYesNoField(bool readOnly, const char* label, bool value, CaseACocher** box);
// A radio group of one check box per value, the selected one checked. With itemsPerLine 0 or
// not below the number of values every box is on the row itself; otherwise the boxes go in
// lines of itemsPerLine under each other. *firstBox is the group's first box.
InFenetreGroupe* buildListField(bool readOnly, const char* label, StringArray* values, u64 selected,
                                CaseACocher** firstBox, u64 itemsPerLine);
// The values in a list, the selected one current.
InFenetreGroupe* buildListFieldAlt(bool readOnly, const char* label, StringArray* values,
                                   u64 selected, SimpleListe** list);

// The field's text after leading blanks must be a decimal number within min..max: then it
// is stored and the answer is true. Otherwise the range message names the field, max is
// stored and the answer is false.
bool checkNumberField(Ligne* field, u64* value, u64 min, u64 max, const char* name);

// A copy of the text whose lines wider than width are broken at blanks; the rest of a
// broken line starts under the column that follows its last gap of two blanks or more (the
// description column of a table row), or under its own indentation.
char* wrapLongLines(const char* text, u32 width);

// The "Help" window on the page (its segment count and table), run until Ok or Esc; nothing
// when the count is 0.
void buildHelpWindow(DialogHost* ui, u64 segmentCount, HyperSegment* page);

#endif
