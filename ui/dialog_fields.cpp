// The rows of the editing dialogs and the help window.
#include "ui/dialog_fields.h"

#include <stdlib.h>

#include "interfaces/options_interfaces.h"
#include "ui/dialog_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/liste.h"
#include "ui/scrolltexte.h"
#include "ui/widgets.h"

namespace {

// One blank column on each side.
void sideMargins(ObjetEcran* object) { object->setMargins(0, 1, 0, 1); }

// Neither grows nor shrinks: minimum and maximum are the preferred size.
void fixSize(ObjetEcran* object) {
  object->hPolicy = object->vPolicy = 0;
  u32 w = object->getPreferredWidth(), h = object->getPreferredHeight();
  object->setMinWidth(w);
  object->setMaxWidth(w);
  object->setMinHeight(h);
  object->setMaxHeight(h);
}

// The row with its label; the value is added by the caller.
InFenetreGroupe* newRow(const char* label) {
  InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  sideMargins(row);
  row->add(new Texte(label ? label : "", nullptr, nullptr));
  return row;
}

// The row with the value shown as text.
InFenetreGroupe* readOnlyRow(const char* label, const char* text) {
  InFenetreGroupe* row = newRow(label);
  Texte* value = new Texte(text ? text : "", nullptr, nullptr);
  sideMargins(value);
  fixSize(value);
  row->add(value);
  return row;
}

const char* valueAt(StringArray* values, u64 index) {
  if (values == nullptr || index >= values->getCount()) return "";
  return (*values)[size_t(index)];
}

}  // namespace

InFenetreGroupe* buildLabelledField(bool readOnly, const char* label, const char* text, u32 width,
                                    Ligne** field) {
  if (readOnly) {
    if (field) *field = nullptr;
    return readOnlyRow(label, text);
  }
  InFenetreGroupe* row = newRow(label);
  Ligne* line = new Ligne(1, nullptr, nullptr);
  line->SetText(text ? text : "");
  line->setPreferredWidth(width + 3);
  sideMargins(line);
  fixSize(line);
  row->add(line);
  if (field) *field = line;
  return row;
}

InFenetreGroupe* buildNumberField(bool readOnly, const char* label, u64 value, LigneNum** field) {
  if (readOnly) {
    if (field) *field = nullptr;
    char text[32];
    formatText(text, sizeof text, PRINT_U64, value);
    return readOnlyRow(label, text);
  }
  InFenetreGroupe* row = newRow(label);
  LigneNum* number = new LigneNum(nullptr, nullptr);
  number->SetValue(value);
  sideMargins(number);
  fixSize(number);
  row->add(number);
  if (field) *field = number;
  return row;
}

InFenetreGroupe* buildYesNoField(bool readOnly, const char* label, bool value, CaseACocher** box) {
  if (readOnly) {
    if (box) *box = nullptr;
    return readOnlyRow(label, value ? "yes" : "no");
  }
  InFenetreGroupe* row = newRow(label);
  CaseACocher* check = new CaseACocher(nullptr, value ? 1 : 0, nullptr, nullptr, nullptr);
  sideMargins(check);
  fixSize(check);
  row->add(check);
  if (box) *box = check;
  return row;
}

InFenetreGroupe* buildListField(bool readOnly, const char* label, StringArray* values, u64 selected,
                                CaseACocher** firstBox, u64 itemsPerLine) {
  if (readOnly) {
    if (firstBox) *firstBox = nullptr;
    return readOnlyRow(label, valueAt(values, selected));
  }
  InFenetreGroupe* row = newRow(label);
  u64 n = values ? values->getCount() : 0;
  CaseACocher* first = nullptr;
  if (itemsPerLine == 0 || itemsPerLine >= n) {
    first = CaseACocher::createGroup(values, 0, 0, 0, 0, 1, 0, 1, nullptr);
    if (first) first->addGroupTo(row);
  } else {
    InFenetreGroupe* column = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
    sideMargins(column);
    for (u64 start = 0; start < n; start += itemsPerLine) {
      StringArray run;
      for (u64 i = start; i < n && i < start + itemsPerLine; i++) run.add((*values)[size_t(i)]);
      InFenetreGroupe* line = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
      line->setMargins(0, 0, 0, 0);
      // Every run joins the radio group of the first one.
      CaseACocher* runFirst = CaseACocher::createGroup(&run, 0, 0, 0, 0, 1, 0, 1, first);
      runFirst->addGroupTo(line);
      column->add(line);
      if (first == nullptr) first = runFirst;
    }
    row->add(column);
  }
  if (first) first->CheckIndex(selected);
  if (firstBox) *firstBox = first;
  return row;
}

InFenetreGroupe* buildListFieldAlt(bool readOnly, const char* label, StringArray* values,
                                   u64 selected, SimpleListe** list) {
  if (readOnly) {
    if (list) *list = nullptr;
    return readOnlyRow(label, valueAt(values, selected));
  }
  InFenetreGroupe* row = newRow(label);
  SimpleListe* choices = new SimpleListe(values, kAutoSizeRect, nullptr);
  choices->hPolicy = 0;
  choices->vPolicy = 128;
  sideMargins(choices);
  if (values != nullptr && selected < values->getCount()) choices->setCurrentItem(size_t(selected));
  row->add(choices);
  if (list) *list = choices;
  return row;
}

bool checkNumberField(Ligne* field, u64* value, u64 min, u64 max, const char* name) {
  bool error = true;
  u64 number = 0;
  if (field != nullptr && field->buffer != nullptr)
    number = parseUnsignedDecimal(skipBlanks(field->buffer), &error);
  if (!error && number >= min && number <= max) {
    *value = number;
    return true;
  }
  char* message = formatHeapText(
      "Value of %s is not valid.\nIt shall be between " PRINT_U64 " and " PRINT_U64 ".", name,
      min, max);
  printError(message);
  free(message);
  *value = max;
  return false;
}

void buildHelpWindow(DialogHost* ui, u64 segmentCount, HyperSegment* page) {
  if (ui == nullptr || segmentCount == 0 || page == nullptr) return;
  Bouton* back = new Bouton(1, "Back", 1, KC_ALT('B'), 0, nullptr, nullptr);
  Bouton* forward = new Bouton(2, "Forward", 1, KC_ALT('F'), 0, nullptr, nullptr);
  HyperTexte* help = new HyperTexte(segmentCount, page, back, forward, nullptr, nullptr);
  ObjetEcran* contents[1] = {help};
  ObjetEcran* extras[3] = {back, MakeButtonOk(), forward};
  Dialogue* dialog =
      new Dialogue("Help", 1, contents, 0, 3, extras, 0, nullptr, kAutoSizeRect);
  dialog->setKeyBinding(CMD_OK, KC_ESC);
  back->disable();
  forward->disable();
  ui->showDialog(dialog);
  for (;;) {
    u32 command = dialog->run();
    if (command == CMD_OK || command == CMD_CLOSE_BOX) break;
    Bouton* pressed = nullptr;
    bool more = true;
    if (command == 1) {
      pressed = back;
      more = help->goBack();
    } else if (command == 2) {
      pressed = forward;
      more = help->goForward();
    }
    // A button just disabled at the end of its history gives up the focus, staying shown:
    // disabling cleared its own flag, but its row would still hand it the keys.
    if (pressed != nullptr && !more && dialog->isInActiveChain(pressed))
      dialog->deactivateObject(pressed, true);
  }
  ui->removeDialog(dialog);
}
