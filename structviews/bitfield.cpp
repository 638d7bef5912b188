// Field editor dialogs.
#include "structviews/bitfield.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "ui/dialog_fields.h"
#include "structviews/dialogs.h"
#include "structviews/fsitem.h"
#include "structviews/hexfield.h"
#include "ui/dialogue.h"
#include "ui/layout.h"
#include "ui/liste.h"
#include "ui/widgets.h"

namespace {

// Counts up from bit 0 to the first set bit, so 0x70 gives 4. A zero mask gives 64, which callers
// must rule out before shifting by the result.
u32 lowestBit(u64 mask) {
  u32 b = 0;
  while (b < 64 && !(mask & (u64(1) << b))) b++;
  return b;
}

// Counts the set bits that follow each other from bit `from` and stops at the first clear one: for
// mask 0x70 and from 4 it gives 3. The test on 64 comes first so that the shift stays within the
// word.
u32 runLength(u64 mask, u32 from) {
  u32 n = 0;
  while (from + n < 64 && (mask & (u64(1) << (from + n)))) n++;
  return n;
}

InFenetreGroupe* newColumn() {
  return new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
}

}  // namespace

// Walks the bits upwards, making one control per described field and one check box per bit left
// over, then lays the controls out from the highest field down. masks, controls and types grow
// together, so one index names the same field in all three; getValue relies on that.
BitFieldWindow::BitFieldWindow(const char* title, u32 nbBits, u64 nbRecords,
                               const T_BitFieldDesc* records, u64 value)
    : Fenetre(title, new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr),
              kAutoSizeRect, newColourTable()),
      okValue(nullptr), okGiven(nullptr) {
  // Rounds up to a multiple of four, so 5 bits show as 8. The two lines after it keep the result
  // between 4 and 64.
  nbBits = (nbBits + 3) & ~3u;
  if (nbBits > 64) nbBits = 64;
  if (nbBits == 0) nbBits = 4;
  // The fields in ascending bit order, each with its control.
  BasicArray<ObjetEcran*> groups;  // what stands in the columns for each field
  // rec only moves forward, so the records must be sorted by their lowest bit. One that starts
  // below the current bit is passed over: after mask 0x3 has taken bits 0 and 1, a record with
  // mask 0x6 is skipped and bit 2 shows as not defined.
  u64 rec = 0;
  u32 bit = 0;
  while (bit < nbBits) {
    while (rec < nbRecords && (records[rec].mask == 0 || lowestBit(records[rec].mask) < bit)) rec++;
    if (rec < nbRecords && lowestBit(records[rec].mask) == bit) {
      const T_BitFieldDesc& r = records[rec];
      // Only the unbroken run from the lowest bit belongs to the field. A mask of 0x5 gives a
      // width of 1, and bit 2 is left for a later record or a "not defined" box.
      u32 width = runLength(r.mask, bit);
      // A field that reaches past the shown width is cut at its top, which also keeps the loop
      // from running beyond nbBits.
      if (bit + width > nbBits) width = nbBits - bit;
      // Rebuilds the mask from the clipped width; a width of 64 is handled apart because shifting
      // a 64-bit value by 64 is undefined. With bit 4 and width 3 the mask is 0x70, so a value of
      // 0x5A gives v = 5 and largest = 7.
      u64 mask = (width >= 64 ? ~u64(0) : ((u64(1) << width) - 1)) << bit;
      u64 v = (value & mask) >> bit;
      u64 largest = mask >> bit;
      const char* name = r.name ? r.name : "";
      if (width == 1) {
        CaseACocher* box = new CaseACocher(name, u8(v != 0), nullptr, nullptr, nullptr);
        masks.add(mask);
        controls.add(box);
        types.add(CheckBox);
        groups.add(box);
      } else if (!r.valueNames || r.valueNames->getCount() == 0 || largest > 0xFFFF) {
        InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
        LigneNum* l = new LigneNum(&kAutoSizeRect, nullptr);
        l->SetValue(v);
        l->setMinWidth(Ligne::widthForNumber(largest));
        l->setPreferredWidth(Ligne::widthForNumber(largest));
        row->add(l);
        Texte* t = new Texte(name, nullptr, nullptr);
        t->setMargins(0, 1, 0, 0);
        row->add(t);
        masks.add(mask);
        // The control is the line itself, while groups receives the row around it: getValue reads
        // the former and the layout places the latter.
        controls.add(l);
        types.add(NumberLine);
        groups.add(row);
      } else {
        StringArray labels;
        u64 count = r.valueNames->getCount();
        // Makes a label for each value the bits can hold, so that a label's index equals the
        // field's value. A 2-bit field with three names gets "Invalid value (3)" as its fourth
        // label, and a stored 3 can still be shown and selected.
        for (u64 i = 0; i <= largest; i++) {
          if (i < count) {
            labels.add((*r.valueNames)[size_t(i)]);
          } else {
            char* t = formatHeapText("Invalid value (" PRINT_U64 ")", i);
            labels.add(t);
            free(t);
          }
        }
        InFenetreGroupe* column = newColumn();
        column->add(new Texte(name, nullptr, nullptr));
        // Since largest is a power of two less one, fields of 2 to 4 bits (up to 16 choices) get
        // radio buttons, and from 5 bits on (32 choices) a list.
        if (largest <= 16) {
          CaseACocher* head =
              CaseACocher::createGroup(&labels, v, 0, 0, 0, 0, 0, 0, nullptr);
          head->addGroupTo(column);
          // The head stands for the whole radio group: getValue asks it for the checked index.
          controls.add(head);
          types.add(RadioButtons);
        } else {
          SimpleListe* list = new SimpleListe(&labels, kAutoSizeRect, nullptr);
          list->setCurrentItem(size_t(v));
          column->add(list);
          controls.add(list);
          types.add(List);
        }
        masks.add(mask);
        groups.add(column);
      }
      bit += width;
      rec++;
    } else {
      // A bit no record covers still gets a box, so its state is visible and survives in the value
      // getValue puts together.
      char label[32];
      formatText(label, sizeof label, "not defined %u", bit);
      u64 mask = u64(1) << bit;
      CaseACocher* box = new CaseACocher(label, u8((value & mask) != 0), nullptr, nullptr, nullptr);
      masks.add(mask);
      controls.add(box);
      types.add(CheckBox);
      groups.add(box);
      bit++;
    }
  }
  // Columns from the highest field down: boxes and number lines sixteen to a column, a
  // choice a column of its own.
  InFenetreGroupe* columns = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  InFenetreGroupe* current = nullptr;
  u32 rows = 0;
  // The index is unsigned, so the loop counts from the number of groups down to 1 and uses i - 1;
  // this also copes with zero.
  for (size_t i = groups.getCount(); i > 0; i--) {
    u32 t = types[i - 1];
    if (t == RadioButtons || t == List) {
      groups[i - 1]->setMargins(0, 1, 0, 1);
      columns->add(groups[i - 1]);
      // Ends the running column, so boxes of lower fields start a new one to the right of the
      // choice instead of joining a column on its left.
      current = nullptr;
      continue;
    }
    // Twenty single-bit fields in a row thus give a column of 16 with the highest bits and a
    // second one of 4.
    if (!current || rows >= 16) {
      current = newColumn();
      current->setMargins(0, 1, 0, 1);
      columns->add(current);
      rows = 0;
    }
    current->add(groups[i - 1]);
    rows++;
  }
  // content is the column group handed to the Fenetre constructor above, which is why the cast
  // holds.
  InFenetreGroupe* body = static_cast<InFenetreGroupe*>(content);
  body->add(columns);
  InFenetreGroupe* buttons = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  buttons->setAlignment(OBJ_CENTRE_H);
  buttons->setMargins(1, 0, 0, 0);
  buttons->add(MakeButtonOk());
  buttons->add(MakeButtonCancel());
  body->add(buttons);
  setKeyBinding(CMD_OK, KC_ENTER);
  setKeyBinding(CMD_CANCEL, KC_ESC);
}

// Rebuilds the word from the controls alone: each value is shifted to its field's lowest bit and
// merged. Bits above the shown width have no control and come out as 0.
u64 BitFieldWindow::getValue() {
  u64 result = 0;
  for (size_t i = 0; i < masks.getCount(); i++) {
    u64 mask = masks[i];
    u32 shift = lowestBit(mask);
    u64 v = 0;
    bool any = true;
    switch (types[i]) {
      case CheckBox: v = static_cast<CaseACocher*>(controls[i])->checked ? 1 : 0; break;
      case NumberLine: {
        bool error = false;
        const char* t = static_cast<LigneNum*>(controls[i])->buffer;
        // An empty line counts as 0, and so does text that doesn't parse.
        v = t && *t ? parseUnsignedDecimal(t, &error) : 0;
        if (error) v = 0;
        break;
      }
      case RadioButtons: {
        u64 idx = static_cast<CaseACocher*>(controls[i])->CheckedIndex();
        // With no button checked the field adds nothing, so its bits stay 0. Both "no index"
        // values are tested because the index is held here in 64 bits.
        if (idx == ~u64(0) || idx == u64(NO_INDEX))
          any = false;
        else
          v = idx;
        break;
      }
      default: v = static_cast<SimpleListe*>(controls[i])->current; break;
    }
    if (!any) continue;
    // The mask keeps an oversized number out of the neighbouring fields: 9 typed into a 3-bit
    // field at bit 4 becomes 0x90 and leaves 0x10, a field value of 1.
    result |= (shift < 64 ? v << shift : 0) & mask;
  }
  return result;
}

// The base class handles the event first, then an Ok command copies the result out while the
// controls still exist. Either pointer may be null, and any other way of closing leaves both
// targets untouched.
void BitFieldWindow::handleEvent(InputEvent& event) {
  Fenetre::handleEvent(event);
  if (event.kind == EVENT_COMMAND && event.command == CMD_OK) {
    if (okValue) *okValue = getValue();
    if (okGiven) *okGiven = true;
  }
}

// Starts from the number shown in the item's line, not from the bytes beneath it, so an edit not
// yet written is carried into the dialog. It does nothing for an item of another kind, one without
// a line, or text that is empty or not a decimal number.
void editBitFieldValue(FileSystemItem* item, u64 nbRecords, const T_BitFieldDesc* records) {
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  if (!n || !n->line) return;
  u64 shown = 0;
  bool error = false;
  const char* t = static_cast<Ligne*>(n->line)->buffer;
  if (!t || !*t) return;
  shown = parseUnsignedDecimal(t, &error);
  if (error) return;
  char* title = FileSystemItem::findLabelTexte(item);
  u64 bits = 8 * n->getSize();
  if (bits > 64) bits = 64;
  BitFieldWindow* w = new BitFieldWindow(title ? title : "Bitfield", u32(bits), nbRecords, records, shown);
  free(title);
  u64 value = 0;
  bool ok = false;
  // The results land in locals of this function, which works because the dialog's loop has ended
  // before runStructureDialog returns. The window must not be used after that call.
  w->okValue = &value;
  w->okGiven = &ok;
  runStructureDialog(w);
  // Ok without a real change leaves the line unmarked, so the field doesn't count as edited.
  if (ok && value != shown) {
    static_cast<Ligne*>(n->line)->SetValue(value);
    static_cast<Ligne*>(n->line)->fieldFlags |= LIGNE_CHANGED;
  }
}

// Edits the byte under the hex view's cursor as eight named boxes, bit 0 standing for the lowest
// number. Nothing happens for an empty view.
void editBitmapValue(FileSystemItem* item, u64 firstNumber, u64 nbValid, const char* unitName) {
  FileSystemItemBinaryView* b = dynamic_cast<FileSystemItemBinaryView*>(item);
  if (!b || !b->line) return;
  HexFieldView* view = b->hexView();
  if (view->size == 0) return;
  u64 i = view->cursorOffset();
  u8 byte = view->byteAt(i);
  T_BitFieldDesc records[8];
  char* names[8];
  for (u32 k = 0; k < 8; k++) {
    // Each earlier byte accounts for eight numbers: with firstNumber 100, byte 3 and bit 2 this
    // gives 100 + 24 + 2 = 126. Numbers from nbValid on are labelled not valid, but their bits can
    // still be changed.
    u64 number = firstNumber + 8 * i + k;
    names[k] = number < nbValid ? formatHeapText("%s " PRINT_U64, unitName ? unitName : "", number)
                                : formatHeapText("not valid (" PRINT_U64 ")", number);
    records[k].mask = u64(1) << k;
    records[k].name = names[k];
    records[k].valueNames = nullptr;
  }
  BitFieldWindow* w = new BitFieldWindow("Bitmap", 8, 8, records, byte);
  for (u32 k = 0; k < 8; k++) free(names[k]);
  u64 value = 0;
  bool ok = false;
  w->okValue = &value;
  w->okGiven = &ok;
  runStructureDialog(w);
  if (ok) {
    u8 fresh = u8(value);
    view->writeBytes(i, &fresh, 1);
    // The view counts as modified only if it is editable and the byte differs; an Ok that changes
    // nothing must not mark it.
    if (view->editable && fresh != byte) view->modified = true;
  }
}

// The month is checked before it indexes the table. February gets 29 days in years divisible by 4,
// except centuries not divisible by 400: 2000 has the day, 1900 doesn't.
bool dayExists(u64 day, u64 month, u64 year) {
  if (day < 1 || month < 1 || month > 12) return false;
  static const u8 days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  u64 limit = days[month - 1];
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) limit = 29;
  return day <= limit;
}

namespace {

// Shared by editDateTimeValue, which owns it on its stack, and DateDialog, which fills value and
// checked. The numbers are copied here because the line pointers are of use only while the dialog
// exists.
struct DateRows {
  LigneNum* line[6];  // day, month, year, hour, minute, second
  u64 value[6];
  bool checked;
  bool dateOnly;
};

class DateDialog : public Dialogue {
 public:
  DateDialog(const char* title, DateRows* r) : Dialogue(title, nullptr), rows(r) {}
  void handleEvent(InputEvent& event) override {
    Dialogue::handleEvent(event);
    if (event.kind != EVENT_COMMAND || event.command != CMD_OK) return;
    // The checks run while the rows exist; the dialog closes whatever they find.
    rows->checked = false;
    u64 v[6];
    // A failed check returns with checked still false, which the caller treats like a cancel. The
    // time rows are skipped for a date-only dialog, where they were never built and their pointers
    // are null.
    if (!rows->dateOnly) {
      if (!checkNumberField(rows->line[5], &v[5], 0, 60, "second")) return;
      if (!checkNumberField(rows->line[4], &v[4], 0, 60, "minute")) return;
      if (!checkNumberField(rows->line[3], &v[3], 0, 24, "hour")) return;
    }
    if (!checkNumberField(rows->line[0], &v[0], 1, 31, "day")) return;
    if (!checkNumberField(rows->line[1], &v[1], 1, 12, "month")) return;
    if (!checkNumberField(rows->line[2], &v[2], 1970, 2106, "year")) return;
    // Copies only once every row has passed, so value never holds a partly checked date.
    for (int i = 0; i < (rows->dateOnly ? 3 : 6); i++) rows->value[i] = v[i];
    rows->checked = true;
  }
  DateRows* rows;
};

}  // namespace

// Shows the time as local fields, lets the user edit them and converts them back with mktime. It
// returns true only when *time has been given a new value; on each false return *time is
// untouched.
bool editDateTimeValue(const char* title, bool dateOnly, i64* time) {
  time_t t = time_t(*time);
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
#ifdef _WIN32
  // True here means the time was broken down into its fields. The two functions take their
  // arguments in opposite order and report success differently: 0 for localtime_s, a non-null
  // pointer for localtime_r.
  bool broken = localtime_s(&tmv, &t) == 0;
#else
  bool broken = localtime_r(&t, &tmv) != nullptr;
#endif
  // A time that can't be converted opens the dialog on 1 January 1970, 00:00:00; the month needs
  // no line because tm_mon counts from 0.
  if (!broken) {
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_mday = 1;
    tmv.tm_year = 70;
  }
  DateRows rows;
  memset(&rows, 0, sizeof rows);
  rows.dateOnly = dateOnly;
  // tm_mon counts from 0 and tm_year from 1900, so May 2024 is held as 4 and 124 and shown as 5
  // and 2024. The way back below subtracts the same amounts.
  u64 initial[6] = {u64(tmv.tm_mday), u64(tmv.tm_mon + 1), u64(tmv.tm_year + 1900),
                    u64(tmv.tm_hour), u64(tmv.tm_min), u64(tmv.tm_sec)};
  static const char* const labels[6] = {"Day   :", "Month :", "Year  :",
                                        "Hour  :", "Minute:", "Second:"};
  // Seven places are the most needed: three date rows, an empty text as a spacer and three time
  // rows.
  ObjetEcran* contents[7];
  size_t n = 0;
  for (int i = 0; i < 3; i++) contents[n++] = buildNumberField(false, labels[i], initial[i], &rows.line[i]);
  if (!dateOnly) {
    contents[n++] = new Texte("", nullptr, nullptr);
    for (int i = 3; i < 6; i++)
      contents[n++] = buildNumberField(false, labels[i], initial[i], &rows.line[i]);
  }
  DateDialog* d = new DateDialog(title, &rows);
  d->Build(n, contents, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, 0, kAutoSizeRect);
  d->setKeyBinding(CMD_OK, KC_ENTER);
  d->setKeyBinding(CMD_CANCEL, KC_ESC);
  u32 c = runStructureDialog(d);
  if (c != CMD_OK || !rows.checked) return false;
  if (dateOnly) rows.value[3] = rows.value[4] = rows.value[5] = 0;
  bool changed = false;
  for (int i = 0; i < 6; i++)
    if (rows.value[i] != (dateOnly && i >= 3 ? 0 : initial[i])) changed = true;
  // A date-only edit resets the time of day to midnight, so Ok on an untouched date still counts
  // as a change if the stored time was, say, 14:30.
  if (dateOnly && (initial[3] || initial[4] || initial[5])) changed = true;
  // The row check lets any day from 1 to 31 through; a date such as 31 April is caught only here,
  // once the month is known too.
  if (!dayExists(rows.value[0], rows.value[1], rows.value[2])) {
    printError("Time is not updated because of an invalid day value\nfor corresponding month.");
    return false;
  }
  // Ok with nothing changed keeps the stored time exactly as it was.
  if (!changed) return false;
  struct tm back;
  memset(&back, 0, sizeof back);
  back.tm_mday = int(rows.value[0]);
  back.tm_mon = int(rows.value[1]) - 1;
  back.tm_year = int(rows.value[2]) - 1900;
  back.tm_hour = int(rows.value[3]);
  back.tm_min = int(rows.value[4]);
  back.tm_sec = int(rows.value[5]);
  // A negative value makes mktime work out for itself whether daylight saving time applies on that
  // date.
  back.tm_isdst = -1;
  time_t result = mktime(&back);
  // mktime returns -1 on failure, but -1 is also the second before the epoch. In a zone one hour
  // ahead of UTC that is 1 January 1970, 00:59:59, so the result is accepted for the years 1969
  // and 1970 and taken as a failure for others.
  if (result == time_t(-1) && !(back.tm_year == 69 || back.tm_year == 70)) return false;
  *time = i64(result);
  return true;
}
