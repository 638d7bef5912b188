// The rows of the editing dialogs and the help window.
#include "ui/dialog_fields.h"

#include <stdlib.h>
#include <string.h>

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

namespace {

// Appends n bytes of text to the growing copy.
void appendBytes(char** out, u64* length, u64* capacity, const char* text, u64 n) {
  if (*length + n + 1 > *capacity) {
    u64 wanted = (*length + n + 1) * 2;
    char* bigger = (char*)allocateMemory(wanted);
    memcpy(bigger, *out, size_t(*length));
    free(*out);
    *out = bigger;
    *capacity = wanted;
  }
  memcpy(*out + *length, text, size_t(n));
  *length += n;
  (*out)[*length] = 0;
}


}  // namespace

namespace {

u64 leadingBlanks(const char* line, u64 n) {
  u64 i = 0;
  while (i < n && line[i] == ' ') i++;
  return i;
}

// A line of running text: no gap of two blanks after its indentation.
bool isProse(const char* line, u64 n) {
  u64 i = leadingBlanks(line, n);
  if (i >= n) return false;
  for (; i + 1 < n; i++)
    if (line[i] == ' ' && line[i + 1] == ' ') return false;
  return true;
}

}  // namespace

char* wrapLongLines(const char* text, u32 width) {
  if (text == nullptr) text = "";
  u64 capacity = strlen(text) + 64, length = 0;
  char* out = (char*)allocateMemory(capacity);
  out[0] = 0;
  if (width < 8) width = 8;
  // The line being broken: its own text, or what a broken line of running text left,
  // followed by the next line of the same paragraph.
  char* pending = nullptr;
  const char* line = text;
  bool more = true;
  while (more) {
    const char* end = strchr(line, '\n');
    u64 n = end ? u64(end - line) : strlen(line);
    more = end != nullptr;
    const char* l = line;
    if (pending) {
      u64 p = strlen(pending), skip = leadingBlanks(line, n);
      char* joined = (char*)allocateMemory(p + 1 + n - skip + 1);
      memcpy(joined, pending, size_t(p));
      joined[p] = ' ';
      memcpy(joined + p + 1, line + skip, size_t(n - skip));
      joined[p + 1 + n - skip] = 0;
      free(pending);
      pending = joined;
      l = pending;
      n = strlen(pending);
    }
    u64 indent = leadingBlanks(l, n);
    bool prose = isProse(l, n);
    u64 hang = indent;
    u64 at = 0;
    char* rest = nullptr;
    if (n > width) {
      // The gaps of two blanks or more, between the cells of a table row.
      const u64 kMostGaps = 16;
      u64 gapStart[kMostGaps], gapEnd[kMostGaps], gaps = 0;
      for (u64 i = indent; i + 1 < n && gaps < kMostGaps; i++)
        if (l[i] == ' ' && l[i + 1] == ' ') {
          u64 j = i;
          while (j < n && l[j] == ' ') j++;
          gapStart[gaps] = i;
          gapEnd[gaps++] = j;
          i = j;
        }
      // A row breaks before its last cells when they fit under the cell before them.
      u64 cut = 0;
      for (u64 g = gaps; g-- > 1;)
        if (gapStart[g] <= width && gapEnd[g] < n && n - gapEnd[g] + gapEnd[g - 1] <= width) {
          cut = gapStart[g];
          hang = gapEnd[g - 1];
          break;
        }
      if (cut == 0) {
        for (u64 i = width; i > indent; i--)
          if (l[i] == ' ') {
            cut = i;
            break;
          }
        if (cut == 0) {  // one word longer than the room: it stays whole
          u64 i = indent;
          while (i < n && l[i] != ' ') i++;
          cut = i < n ? i : 0;
        }
        // The rest goes under the cell it breaks.
        for (u64 g = 0; g < gaps; g++)
          if (gapEnd[g] <= cut && gapEnd[g] + 10 <= width) hang = gapEnd[g];
      }
      if (cut != 0) {
        u64 last = cut;
        while (last > 0 && l[last - 1] == ' ') last--;
        appendBytes(&out, &length, &capacity, l, last);
        at = cut;
        while (at < n && l[at] == ' ') at++;
        // The rest: under the hang, and joined to the next line when both are running text.
        u64 restLength = hang + (n - at);
        rest = (char*)allocateMemory(restLength + 1);
        memset(rest, ' ', size_t(hang));
        memcpy(rest + hang, l + at, size_t(n - at));
        rest[restLength] = 0;
      }
    }
    if (rest == nullptr) appendBytes(&out, &length, &capacity, l, n);
    // The next line continues the paragraph when it is running text at the same indentation.
    bool joinNext = false;
    if (rest && prose && more) {
      const char* next = end + 1;
      const char* nextEnd = strchr(next, '\n');
      u64 m = nextEnd ? u64(nextEnd - next) : strlen(next);
      joinNext = isProse(next, m) && leadingBlanks(next, m) == hang;
    }
    free(pending);
    pending = nullptr;
    if (rest) {
      appendBytes(&out, &length, &capacity, "\n", 1);
      if (joinNext) {
        pending = rest;
      } else {
        // Broken again on its own until it fits.
        char* again = wrapLongLines(rest, width);
        appendBytes(&out, &length, &capacity, again, strlen(again));
        free(again);
        free(rest);
        if (more) appendBytes(&out, &length, &capacity, "\n", 1);
      }
    } else if (more) {
      appendBytes(&out, &length, &capacity, "\n", 1);
    }
    if (more) line = end + 1;
    if (pending && !more) more = false;
  }
  if (pending) {
    char* again = wrapLongLines(pending, width);
    appendBytes(&out, &length, &capacity, again, strlen(again));
    free(again);
    free(pending);
  }
  return out;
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
