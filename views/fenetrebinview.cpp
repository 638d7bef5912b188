// The hex window, its key bar and the search and offset dialogs.
#include "views/fenetrebinview.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "ui/dialog_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/widgets.h"
#include "views/filebinview.h"

namespace {

// Builds the window around a hex view and runs the small modal dialogs that feed it. Both
// constructors make an empty content column and pass it to buildKeyBar, which adds the title line,
// the view and the row of buttons in that order and leaves the window inactive. The buttons only
// produce commands: the caller interprets them and comes back through goToOffset or search. The
// ask functions change the caller's values only after a confirmed answer, so a cancelled dialog
// keeps the previous ones.
const u64 kNoLetter = 0xFFFFFFFFull;

struct KeyRow {
  const char* label;
  u32 key;
  u32 command;
};
// The index of a row is its bit in the key mask, so the order here and the mask constants must
// change together. Mask 0xFFFFFFBE, for example, has bits 0 and 6 clear: no help and no close
// button.
const KeyRow kKeyRows[7] = {
    {"1 help", 1, BINWIN_CMD_HELP},         {"2 save", 2, BINWIN_CMD_SAVE},
    {"3 position", 3, BINWIN_CMD_POSITION}, {"4 search", 4, BINWIN_CMD_SEARCH},
    {"5 next", 5, BINWIN_CMD_NEXT},         {"6 search (bin)", 6, BINWIN_CMD_SEARCH_HEX},
    {"10 close", 10, BINWIN_CMD_CLOSE},
};

// Shows a dialog through the user-interface object when it is the text one, else alone on
// the screen; takes it off and deletes it when it goes.
class ShownDialog {
 public:
  explicit ShownDialog(Dialogue* d) : dialog(d), text(nullptr) {
    // The cast gives null both for another kind of interface and for no interface at all; either
    // way the dialog is then placed and drawn directly.
    text = dynamic_cast<DialogHost*>(userInterface);
    if (text) {
      text->showDialog(dialog);
    } else {
      Rectangle r;
      centredRect(r, dialog->getPreferredWidth(), dialog->getPreferredHeight());
      dialog->setPlace(r);
      dialog->activate(ACTIVATE_RESTORE);
      dialog->display();
    }
  }
  // The screen group deletes the windows taken off it.
  ~ShownDialog() {
    if (text) {
      text->removeDialog(dialog);
    } else {
      dialog->undisplay();
      delete dialog;
    }
  }
  u32 run() { return dialog->run(); }

 private:
  Dialogue* dialog;
  DialogHost* text;
};

// The dialog together with the widgets placed in it. The ask functions read the widgets while
// ShownDialog still exists, because its destructor takes the dialog away.
struct SearchDialog {
  Dialogue* dialog;
  Ligne* field;
  CaseACocher* noCase;
  CaseACocher* fromStart;
};

SearchDialog buildSearchDialog(const char* title, const char* header, const char* initial,
                               u8 ignoreCase, u8 fromStart) {
  SearchDialog s;
  s.field = new Ligne(1, nullptr, nullptr);
  s.field->setPreferredWidth(50);
  s.field->SetText(initial ? initial : "");
  s.noCase = new CaseACocher("Do not take case into account", ignoreCase, nullptr, nullptr, nullptr);
  s.fromStart = new CaseACocher("Search from beginning", fromStart, nullptr, nullptr, nullptr);
  ObjetEcran* body[4] = {new Texte(header, nullptr, nullptr), s.field, s.noCase, s.fromStart};
  s.dialog = new Dialogue(title, 4, body, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, 0,
                          nullptr, kAutoSizeRect);
  s.dialog->setKeyBinding(CMD_OK, KC_ENTER);
  s.dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  return s;
}

}  // namespace

FenetreBinView::FenetreBinView(const char* title, BinView* v, u32 keyMask, const Rectangle& rect)
    : Fenetre(title, new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr),
              kAutoSizeRect, newColourTable()),
      titleLine(nullptr), view(v), statusText(nullptr) {
  buildKeyBar(rect, keyMask);
}

FenetreBinView::FenetreBinView(const char* name, IO_File* file, u64 size, const u8* data,
                               u8 editable, u32 keyMask, const Rectangle& rect)
    : Fenetre(nullptr, new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr),
              kAutoSizeRect, newColourTable()),
      titleLine(nullptr), view(nullptr), statusText(nullptr) {
  // The window itself gets no title here; a one-line field wearing the title colours takes that
  // role. Its disabled background is the disabled title's, which is why activate and deactivate
  // also switch the field.
  u32* colours = newColourTable();
  colours[CR_FIELD_TEXT] = colours[CR_WINDOW_FRAME];
  colours[CR_FIELD_BACK] = colours[CR_TITLE_BACK];
  colours[CR_FIELD_BACK_DISABLED] = colours[CR_TITLE_DISABLED_BACK];
  titleLine = new Ligne(0, nullptr, colours);
  titleLine->setMargins(0, 0, 0, 0);
  titleLine->SetText(name ? name : "");
  // The view must exist before buildKeyBar runs, which asks it whether a save button is wanted and
  // puts it in the column.
  view = new FileBinView(file, size, data, editable, nullptr, nullptr);
  buildKeyBar(rect, keyMask);
}

void FenetreBinView::buildKeyBar(const Rectangle& rect, u32 keyMask) {
  Groupe* col = static_cast<Groupe*>(content);
  col->setMargins(0, 0, 0, 0);
  InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  row->hPolicy = 128;
  row->vPolicy = 0;
  row->setMargins(0, 0, 0, 0);
  for (u32 bit = 0; bit < 7; bit++) {
    // Only bits 0 to 6 are looked at, so higher bits set in a mask have no effect.
    if (!(keyMask & (1u << bit))) continue;
    // A view that cannot be edited gets no save button even when the mask asks for one: mask 127
    // gives seven buttons on an editable view and six on a read-only one.
    if (bit == 1 && !(view && view->isEditable())) continue;
    const KeyRow& k = kKeyRows[bit];
    Bouton* b = new Bouton(k.command, k.label, 1, KC_F(k.key), kNoLetter, nullptr, nullptr);
    b->hPolicy = 0;
    b->setMargins(0, 1, 0, 1);
    row->add(b);
  }
  statusText = new Texte("", nullptr, nullptr);
  statusText->hPolicy = 128;
  statusText->vPolicy = 0;
  statusText->setPreferredWidth(windowWidth());
  row->add(statusText);
  if (titleLine) col->add(titleLine);
  if (view) col->add(view);
  col->add(row);
  // The view is made the column's active object first, and only then are the column and the window
  // put in the inactive state. The deactivate() called here is this class's own, even while a
  // derived object is being constructed.
  if (view) col->activateObject(view, ACTIVATE_RESTORE);
  col->deactivate();
  deactivate();
  if (rectDiffers(rect, kAutoSizeRect)) {
    setHorizontalPlace(rect.left, rectWidth(rect));
    setVerticalPlace(rect.top, rectHeight(rect));
  }
}

// The title line exists only in the file form, so these four overrides test it before keeping its
// enabled state in step with the window's.
void FenetreBinView::activate(ActivationMode mode) {
  if (titleLine) titleLine->enable();
  Fenetre::activate(mode);
}

void FenetreBinView::deactivate() {
  if (titleLine) titleLine->disable();
  Fenetre::deactivate();
}

void FenetreBinView::enable() {
  if (titleLine) titleLine->enable();
  Fenetre::enable();
}

void FenetreBinView::disable() {
  if (titleLine) titleLine->disable();
  Fenetre::disable();
}

void FenetreBinView::goToOffset(u64 offset) {
  view->moveCursorTo(offset);
  // The focus goes back to the view only in an active window; in an inactive one just the cursor
  // moves.
  if (isActive()) content->activateObject(view, ACTIVATE_RESTORE);
}

// The status text is set before the search and cleared whatever its result. The focus then returns
// to the view, as the search may have been started from a button.
bool FenetreBinView::search(const u8* pattern, u64 length, bool ignoreCase, bool fromStart,
                            bool skipCurrent, bool* cancelled) {
  statusText->setText("Searching ...");
  bool found = view->search(pattern, length, ignoreCase, fromStart, skipCurrent, cancelled);
  statusText->setText("");
  if (isActive()) content->activateObject(view, ACTIVATE_RESTORE);
  return found;
}

// ---------------------------------------------------------------- dialogs

bool askTextSearch(char*& text, u8& ignoreCase, u8& fromStart) {
  SearchDialog s = buildSearchDialog("Search", "Please give text to search for:", text,
                                     ignoreCase, fromStart);
  ShownDialog shown(s.dialog);
  u32 command = shown.run();
  // Ok on an empty field counts as a cancel, and the previous text and flags stay as they were.
  if (command != CMD_OK || !s.field->buffer || !s.field->buffer[0]) return false;
  free(text);
  text = checkedStrdup(s.field->buffer);
  ignoreCase = s.noCase->checked ? 1 : 0;
  fromStart = s.fromStart->checked ? 1 : 0;
  return true;
}

bool askHexSearch(u8*& bytes, u64& length, u8& ignoreCase, u8& fromStart) {
  char* previous = bytesToHexText(bytes, length);
  SearchDialog s = buildSearchDialog("Binary search",
                                     "Please give hexadecimal values to search for:", previous,
                                     ignoreCase, fromStart);
  // The old pattern's text only served to fill the field and is not needed while the dialog runs.
  free(previous);
  ShownDialog shown(s.dialog);
  // The same dialog is run again after an unusable entry, so what was typed is still there to
  // correct. Only a cancel or a valid pattern leaves the loop.
  for (;;) {
    u32 command = shown.run();
    if (command != CMD_OK) return false;
    const char* typed = s.field->buffer ? s.field->buffer : "";
    // Unlike the text search, an empty entry is not taken as a cancel: the dialog simply
    // continues.
    if (!typed[0]) continue;
    u64 count = 0;
    u8* parsed = parseHexBytes(skipBlanks(typed), &count);
    if (!parsed) {
      printError(
          "The given value is not a valid hexadecimal value.\nIt shall be given as hexadecimal "
          "characters separated by spaces\nas in \"48 45 4C 4c 4f 0A 0c\". The hexadecimal "
          "characters case\nis not taken into account (4c is same as 4C).");
      continue;
    }
    // The old pattern is released only now that its replacement has been parsed, so a later cancel
    // still finds it whole.
    free(bytes);
    bytes = parsed;
    length = count;
    ignoreCase = s.noCase->checked ? 1 : 0;
    fromStart = s.fromStart->checked ? 1 : 0;
    return true;
  }
}

bool askByteOffset(u64 previous, u64 maximum, u64* offset) {
  // Without a user interface there is nobody to ask, which the caller sees as a cancel.
  if (!userInterface) return false;
  // An entry opened empty is filled with the maximum, where Enter would jump to the end:
  // without a previous answer it starts at byte 0.
  userInterface->openNumberEntry("Go to byte number", "Please give byte number where you want to go.",
                                 0, maximum, &previous, nullptr, nullptr, nullptr);
  bool cancelled = false;
  u64 value = userInterface->runNumberEntry(&cancelled);
  userInterface->closeNumberEntry();
  if (cancelled) return false;
  *offset = value;
  return true;
}
