// Entry, text and edit windows and the message boxes.
#include "ui/textwindows.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/layout.h"
#include "ui/scrolltexte.h"

namespace {

const u64 kNoLetter = 0xFFFFFFFFull;

// Runs a dialog alone on the screen, centred, with the console cursor hidden meanwhile.
class CursorKeeper {
 public:
  // The members are filled before the body runs, so the shape saved is the one in force before
  // hiding. In the message boxes the keeper is declared first and so destroyed last, after the
  // dialog has been undisplayed and deleted.
  CursorKeeper() : shape(toolkitConsole.cursorShape()), x(0), y(0) {
    toolkitConsole.whereXY(&x, &y);
    toolkitConsole.setCursorShape(CURSOR_HIDDEN);
  }
  // The position goes back before the shape, so the cursor does not reappear at the place where
  // the dialog left it.
  ~CursorKeeper() {
    tkGoto(x, y);
    toolkitConsole.setCursorShape(shape);
  }

 private:
  u8 shape;
  u32 x, y;
};

// Needs a dialog whose body is already built, since the rectangle comes from its preferred sizes,
// and has to run before the dialog is displayed.
void centre(Dialogue* d) {
  Rectangle r;
  centredRect(r, d->getPreferredWidth(), d->getPreferredHeight());
  d->setPlace(r);
}

// Leaves the dialog on the screen after it returns. The caller must undisplay and delete it, which
// lets AskYesNo run the same dialog again after showing the help.
u32 runAlone(Dialogue* d) {
  d->activate(ACTIVATE_RESTORE);
  d->display();
  u32 c = d->run();
  return c;
}

}  // namespace

// ---------------------------------------------------------------- FenetreLigne

FenetreLigne::FenetreLigne(const char* title, u32* table) : Dialogue(title, table), field(nullptr) {}

// A numeric field starts 16 wide and 1 high. A nonzero fieldWidth then sets both the minimum and
// the preferred width for either kind, so a numeric field with fieldWidth 30 ends up 30 wide,
// while 0 keeps the defaults.
Ligne* FenetreLigne::makeField(u8 numeric, u32 fieldWidth) {
  Ligne* f;
  if (numeric) {
    f = new LigneNum(nullptr, nullptr);
    f->hPolicy = 0;
    f->setPreferredWidth(16);
    f->setPreferredHeight(1);
  } else {
    f = new Ligne(1, nullptr, nullptr);
  }
  if (fieldWidth) {
    f->setMinWidth(fieldWidth);
    f->setPreferredWidth(fieldWidth);
  }
  return f;
}

FenetreLigne::FenetreLigne(const char* title, const char* header, u8 numeric, u32 buttons,
                           size_t extraCount, ObjetEcran** extras, u32* table,
                           const Rectangle& rect, u32 fieldWidth)
    : Dialogue(title, table) {
  // The array only carries the pointers to Build. Without a header the field moves to index 0 and
  // n is 1, so no null entry is passed on.
  ObjetEcran* body[2];
  size_t n = 0;
  if (header) body[n++] = new Texte(header, nullptr, nullptr);
  field = makeField(numeric, fieldWidth);
  body[n++] = field;
  Build(n, body, buttons, extraCount, extras, 0, rect);
}

// ---------------------------------------------------------------- FenetreLigneAvecListe

FenetreLigneAvecListe::FenetreLigneAvecListe(const char* title, const char* header, u8 numeric,
                                             const StringArray* listItems,
                                             const StringArray* values, u32 buttons,
                                             size_t extraCount, ObjetEcran** extras, u32* table,
                                             const Rectangle& rect)
    : FenetreLigne(title, table), list(nullptr) {
  // Copied before anything else because both the initial field text below and copyCurrentIntoField
  // read the member, not the parameter.
  if (values) fieldValues = *values;
  ObjetEcran* body[4];
  size_t n = 0;
  if (header) body[n++] = new Texte(header, nullptr, nullptr);
  field = makeField(numeric, 0);
  body[n++] = field;
  // With no items the list stays null, and handleEvent then acts as a plain window.
  // copyCurrentIntoField relies on that check and does not repeat it.
  if (listItems && listItems->getCount()) {
    body[n++] = new Texte("or choose some default value into below list:", nullptr, nullptr);
    list = new SimpleListe(CMD_LIST_CHOICE, listItems, kAutoSizeRect, nullptr);
    body[n++] = list;
  }
  // The field starts with the first value, or empty when there are no values. The first item's own
  // text is not used here, unlike in copyCurrentIntoField.
  const char* first = fieldValues.getCount() ? fieldValues[0] : nullptr;
  field->SetText(first ? first : "");
  Build(n, body, buttons, extraCount, extras, 0, rect);
}

// With items a, b, c and values x and an empty string, item 0 gives x, item 1 gives b because its
// value is empty, and item 2 gives c because the values have run out. An index past the last item
// leaves the field alone.
void FenetreLigneAvecListe::copyCurrentIntoField() {
  size_t i = list->current;
  if (i >= list->getItemCount()) return;
  const char* v = i < fieldValues.getCount() ? fieldValues[i] : nullptr;
  field->SetText(v && *v ? v : list->getItem(i));
}

void FenetreLigneAvecListe::handleEvent(InputEvent& event) {
  if (!isActive() || !list) {
    Fenetre::handleEvent(event);
    return;
  }
  // A space typed in the list is swallowed before dispatch. The event is then empty while the list
  // is active, so the test further down copies the current item into the field without closing the
  // dialog.
  if (list->isActive() && event.getKey() == ' ') event.setNone();
  bool pending = event.kind != EVENT_NONE;
  if (pending) Fenetre::handleEvent(event);
  bool chosen = event.getCommand() == CMD_LIST_CHOICE;
  // An event that comes back empty while the list is active was used up, for instance by a move in
  // the list, so the field follows the current item. A choice command copies too, whichever object
  // is active.
  if ((list->isActive() && event.kind == EVENT_NONE) || chosen) copyCurrentIntoField();
  if (chosen) {
    // The list's own command must not leave this window as a result. It is replaced by the command
    // bound to Enter, so choosing an item acts like pressing Enter; with no binding, or a binding
    // to 0, the event is dropped and the dialog stays open.
    u32 command = 0;
    if (commandForKey(KC_ENTER, &command) && command)
      event.setCommand(command);
    else
      event.setNone();
  }
}

// ---------------------------------------------------------------- FenetreTexte

FenetreTexte::FenetreTexte(const char* title, const char* header, const char* text,
                           const char* checkLabel, u8 checked, u32 buttons, size_t extraCount,
                           ObjetEcran** extras, u32* table, const Rectangle& rect)
    : Dialogue(title, table), checkBox(nullptr) {
  ObjetEcran* body[3];
  size_t n = 0;
  if (header) body[n++] = new Texte(header, nullptr, nullptr);
  editor = new FullEdit(text, "\n", 0, 1, 1, nullptr, nullptr);
  // Without a text there is nothing to take a size from, so the editor asks for the window width
  // less 2 and for 10 rows. With a window 80 wide that is 78 by 10.
  if (!text) {
    editor->setPreferredWidth(satSub(windowWidth(), 2));
    editor->setPreferredHeight(10);
  }
  body[n++] = editor;
  if (checkLabel) {
    checkBox = new CaseACocher(checkLabel, checked, nullptr, nullptr, nullptr);
    checkBox->setMargins(1, 1, 1, 1);
    body[n++] = checkBox;
  }
  Build(n, body, buttons, extraCount, extras, 0, rect);
}

// Gives false when the dialog was built without a check label, as there is no box then.
bool FenetreTexte::isChecked() { return checkBox && checkBox->checked; }

// ---------------------------------------------------------------- FullEditWithCursorSetting

FullEditWithCursorSetting::FullEditWithCursorSetting(FenetreEdit* w, const char* text,
                                                     const char* end, u64 hint, u8 isEditable,
                                                     const Rectangle* r, u32* table)
    : FullEdit(text, end, hint, isEditable, 0, r, table), lastLine(1), lastColumn(1), window(w) {}

// The comparison uses the position the base class stored, not the arguments, because a request may
// be clamped. The window hears of a change only when the line or column really differs from the
// last one reported.
void FullEditWithCursorSetting::setCursor(u64 line, u32 column, u32 pointerColumn) {
  FullEdit::setCursor(line, column, pointerColumn);
  if (cursorLine == lastLine && cursorColumn == lastColumn) return;
  lastLine = cursorLine;
  lastColumn = cursorColumn;
  if (window) window->showPosition(lastLine, lastColumn);
}

// Runs before the edit, so the undo count still includes the entry being undone. With savedDepth 3
// and 4 entries, an undo leads back to the saved depth, and the text then counts as modified only
// if savedStateLost is set. Undo stays possible if at least 2 entries exist now. Redo mirrors this
// with n + 1. An ordinary edit always shows modified, undo available and redo gone.
void FullEditWithCursorSetting::updateFlags() {
  if (!window) return;
  u64 n = undoList.getCount();
  u8 m = 1, u = 1, r = 1;
  if (undoing) {
    if (n == savedDepth + 1) m = savedStateLost;
    u = n >= 2;
    r = 1;
  } else if (redoing) {
    if (n + 1 == savedDepth) m = savedStateLost;
    u = 1;
    r = redoList.getCount() > 1;
  } else {
    r = 0;
  }
  window->updateFlags(m, u, r);
}

// The flags must be computed first: they are predictions from the list sizes before the change,
// and would be off by one if the base edit ran earlier. insertText keeps the same order.
void FullEditWithCursorSetting::removeText(u32 l1, u32 c1, u32 l2, u32 c2) {
  updateFlags();
  FullEdit::removeText(l1, c1, l2, c2);
}

void FullEditWithCursorSetting::insertText(const char* text, u32 line, u32 column) {
  updateFlags();
  FullEdit::insertText(text, line, column);
}

void FullEditWithCursorSetting::handleEvent(InputEvent& event) {
  // The mode is remembered so that the window's insert cell is rewritten only when the base class
  // actually switched it.
  u8 mode = overwrite;
  FullEdit::handleEvent(event);
  if (mode != overwrite && window) window->showInsertMode(overwrite ? 0 : 1);
}

// ---------------------------------------------------------------- FenetreEdit

namespace {

// Cells start disabled and showing "-", which matches the shown flags that the window sets to 0.
// setCell depends on that agreement, since it skips a state it believes is already displayed.
Texte* stateCell(const char* text, u8 left, u8 right) {
  u32* table = newColourTable();
  table[CR_LABEL_TEXT_DISABLED] = 8;
  Texte* t = new Texte(text, nullptr, table);
  t->setMargins(0, left, 0, right);
  t->disable();
  return t;
}

struct EditButton {
  const char* label;
  u32 key;
  u32 command;
};
// The index in this table is the bit number in the window's buttons mask, so the order is part of
// the interface. A mask of 0x21 selects entries 0 and 5, help and close; the key number is
// separate, as entry 5 uses F10.
const EditButton kEditButtons[6] = {
    {"1 help", 1, EDIT_CMD_HELP},   {"2 save as", 2, EDIT_CMD_SAVE_AS},
    {"3 line", 3, EDIT_CMD_LINE},   {"4 search", 4, EDIT_CMD_SEARCH},
    {"5 next", 5, EDIT_CMD_NEXT},   {"10 close", 10, EDIT_CMD_CLOSE},
};

}  // namespace

// Stacks three rows in a column: the header line, the editor, and a bottom line holding the button
// bar, the four state cells and the position text.
FenetreEdit::FenetreEdit(const char* header, const char* text, const char* end, u64 hint,
                         u8 isEditable, u32 buttons, const Rectangle& rect)
    : Fenetre(nullptr, new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr),
              kAutoSizeRect, newColourTable()),
      modifiedShown(0), undoShown(0), redoShown(0) {
  Groupe* col = static_cast<Groupe*>(content);
  col->setMargins(0, 0, 0, 0);
  // The header is an entry field made to look like a title bar: its field colours are overwritten
  // with the window's frame and title colours, both enabled and disabled.
  u32* titleColours = newColourTable();
  titleColours[CR_FIELD_TEXT] = titleColours[CR_WINDOW_FRAME];
  titleColours[CR_FIELD_BACK] = titleColours[CR_TITLE_BACK];
  titleColours[CR_FIELD_BACK_DISABLED] = titleColours[CR_TITLE_DISABLED_BACK];
  headerLine = new Ligne(0, nullptr, titleColours);
  headerLine->setMargins(0, 0, 0, 0);
  headerLine->SetText(header);
  col->add(headerLine);
  editor = new FullEditWithCursorSetting(this, text, end, hint, isEditable, nullptr, nullptr);
  col->add(editor);
  InFenetreGroupe* bottom = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  bottom->hPolicy = 128;
  bottom->vPolicy = 0;
  bottom->setMargins(0, 0, 0, 0);
  InFenetreGroupe* bar = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  bar->hPolicy = 0;
  bar->vPolicy = 0;
  bar->setMargins(0, 1, 0, 1);
  for (u32 bit = 0; bit < 6; bit++) {
    if (!(buttons & (1u << bit))) continue;
    // A text that cannot be edited gets no "save as" button, even when its bit is set.
    if (bit == 1 && !isEditable) continue;
    const EditButton& b = kEditButtons[bit];
    Bouton* button = new Bouton(b.command, b.label, 1, KC_F(b.key), kNoLetter, nullptr, nullptr);
    button->hPolicy = 0;
    button->setMargins(0, 1, 0, 1);
    bar->add(button);
  }
  // An empty bar is never handed to the bottom group, so it has to be deleted here.
  if (bar->getChildCount()) bottom->add(bar);
  else delete bar;
  insertCell = stateCell("I", 1, 0);
  modifiedCell = stateCell("-", 0, 0);
  undoCell = stateCell("-", 0, 0);
  redoCell = stateCell("-", 0, 1);
  statusLine = new Texte("L1:C1", nullptr, nullptr);
  statusLine->hPolicy = 128;
  statusLine->setPreferredWidth(windowWidth());
  bottom->add(insertCell);
  bottom->add(modifiedCell);
  bottom->add(undoCell);
  bottom->add(redoCell);
  bottom->add(statusLine);
  col->add(bottom);
  // The cells and the status line must exist by now, because a cursor move in the editor writes
  // into them. The editor is made the column's active object, then column and window are left
  // inactive until the caller activates the window.
  col->activateObject(editor, ACTIVATE_RESTORE);
  col->deactivate();
  deactivate();
  // An automatic rectangle means no place is set here.
  if (rectDiffers(rect, kAutoSizeRect)) {
    setHorizontalPlace(rect.left, rectWidth(rect));
    setVerticalPlace(rect.top, rectHeight(rect));
  }
}

// The header stands in for a title, so it is enabled and disabled along with the window to show in
// its colours whether the window is active.
void FenetreEdit::activate(ActivationMode mode) {
  headerLine->enable();
  Fenetre::activate(mode);
}

void FenetreEdit::deactivate() {
  if (headerLine) headerLine->disable();
  Fenetre::deactivate();
}

void FenetreEdit::enable() {
  headerLine->enable();
  Fenetre::enable();
}

void FenetreEdit::disable() {
  headerLine->disable();
  Fenetre::disable();
}

void FenetreEdit::setHeaderText(const char* text) { headerLine->SetText(text); }

void FenetreEdit::setCell(Texte* cell, u8& shown, u8 on, const char* letter) {
  // Reduced to 0 or 1 so the comparison with the stored flag works: a value of 4 against a shown 1
  // is no change and causes no redraw.
  on = on ? 1 : 0;
  if (on == shown) return;
  shown = on;
  cell->setText(on ? letter : "-");
  if (on)
    cell->enable();
  else
    cell->disable();
}

void FenetreEdit::updateFlags(u8 modified, u8 canUndo, u8 canRedo) {
  setCell(modifiedCell, modifiedShown, modified, "M");
  setCell(undoCell, undoShown, canUndo, "U");
  setCell(redoCell, redoShown, canRedo, "R");
}

void FenetreEdit::showInsertMode(u8 insert) { insertCell->setText(insert ? "I" : "O"); }

void FenetreEdit::showPosition(u64 line, u32 column) {
  char text[64];
  formatText(text, sizeof text, "L" PRINT_U64 ":C%u", line + 1, column + 1);
  statusLine->setText(text);
}

void FenetreEdit::setText(const char* text, u64 hint) {
  editor->setText(text, hint);
  updateFlags(0, 0, 0);
}

void FenetreEdit::markSaved() {
  updateFlags(0, editor->undoList.getCount() != 0, editor->redoList.getCount() != 0);
  editor->markSaved();
}

void FenetreEdit::markModified() {
  updateFlags(1, editor->undoList.getCount() != 0, editor->redoList.getCount() != 0);
  editor->setModified();
}

bool FenetreEdit::find(const char* text, u8 ignoreCase, u8 fromStart, u8* cancelled) {
  statusLine->setText("Searching ...");
  bool found = editor->find(text, ignoreCase, fromStart, cancelled);
  // Written directly because the search message has replaced the position, and the editor reports
  // nothing when a failed search leaves the cursor where it was.
  showPosition(editor->cursorLine, editor->cursorColumn);
  return found;
}

// ---------------------------------------------------------------- message boxes

bool AskYesNo(const char* title, const char* text, const char* helpText, u8 defaultYes) {
  CursorKeeper keeper;
  ObjetEcran* body[1] = {new Texte(text, nullptr, nullptr)};
  u32 mask = DIALOG_YES | DIALOG_NO | (helpText ? u32(DIALOG_HELP) : 0u);
  Dialogue* d = new Dialogue(title, 1, body, mask, 0, nullptr, defaultYes ? DIALOG_YES : DIALOG_NO,
                             newColourTable(), kAutoSizeRect);
  // Escape answers No.
  d->setKeyBinding(CMD_NO, KC_ESC);
  if (helpText) d->setKeyBinding(CMD_HELP, KC_F1);
  centre(d);
  u32 answer = runAlone(d);
  // The question stays on the screen, deactivated, while the help runs over it. Afterwards it is
  // activated again and run without a new display, and the loop allows the help to be opened
  // repeatedly.
  while (answer == CMD_HELP && helpText) {
    d->deactivate();
    ObjetEcran* helpBody[1] = {new ScrollTexte(helpText, nullptr, nullptr)};
    Dialogue* h = new Dialogue("Help", 1, helpBody, DIALOG_OK, 0, nullptr, DIALOG_OK,
                               newColourTable(), kAutoSizeRect);
    h->setKeyBinding(CMD_OK, KC_ENTER);
    centre(h);
    runAlone(h);
    h->undisplay();
    delete h;
    d->activate(ACTIVATE_KEEP);
    answer = d->run();
  }
  d->undisplay();
  delete d;
  // Any result other than Yes counts as a refusal.
  return answer == CMD_YES;
}

void ShowErrorBox(const char* text) {
  CursorKeeper keeper;
  ObjetEcran* body[1] = {new Texte(text, nullptr, nullptr)};
  Dialogue* d = new Dialogue("Error", 1, body, DIALOG_OK, 0, nullptr, DIALOG_OK, newColourTable(),
                             kAutoSizeRect);
  centre(d);
  runAlone(d);
  d->undisplay();
  delete d;
}
