// List-choice dialogs, the value pop-up and the error-list group.
#include "ui/listwindows.h"

#include "foundation/print.h"
#include "ui/groupe.h"
#include "ui/layout.h"

// ---------------------------------------------------------------- FenetreListe

FenetreListe::FenetreListe(u32 enterCommand, const char* title, const char* text,
                           const StringArray* rows, u32 buttonMask, size_t extraCount,
                           ObjetEcran** extras, u32* colours, const Rectangle& rect)
    : Dialogue(title, colours), list(nullptr) {
  build(true, enterCommand, text, rows, buttonMask, extraCount, extras, rect);
}

FenetreListe::FenetreListe(const char* title, const char* text, const StringArray* rows,
                           u32 buttonMask, size_t extraCount, ObjetEcran** extras,
                           u32* colours, const Rectangle& rect)
    : Dialogue(title, colours), list(nullptr) {
  build(false, 0, text, rows, buttonMask, extraCount, extras, rect);
}

// The withCommand flag, not the command's value, picks the list constructor, so an enterCommand of
// 0 given by a caller still counts as a command.
void FenetreListe::build(bool withCommand, u32 enterCommand, const char* text,
                         const StringArray* rows, u32 buttonMask, size_t extraCount,
                         ObjetEcran** extras, const Rectangle& rect) {
  // Two slots are enough: a null text puts the list in slot 0 with n = 1, a text takes slot 0 and
  // moves the list to slot 1 with n = 2.
  ObjetEcran* contents[2];
  size_t n = 0;
  if (text) contents[n++] = new Texte(text, nullptr, nullptr);
  if (withCommand)
    list = new SimpleListe(enterCommand, rows, kAutoSizeRect, nullptr);
  else
    list = new SimpleListe(rows, kAutoSizeRect, nullptr);
  contents[n++] = list;
  Build(n, contents, buttonMask, extraCount, extras, NO_INDEX, rect);
}

size_t FenetreListe::GetSelectedIndex() {
  // The count is tested because current names no real row in an empty list.
  if (!list || list->getItemCount() == 0) return NO_INDEX;
  return list->current;
}

void FenetreListe::SetSelectedIndex(size_t index) {
  if (list) list->setCurrentItem(index);
}

const char* FenetreListe::GetSelectedText() {
  if (!list) return nullptr;
  return list->getItem(list->current);
}

void FenetreListe::AddItem(const char* text) {
  if (list) list->insertItem(list->getItemCount(), text);
}

// ---------------------------------------------------------------- ValuesWindow

ValuesWindow::ValuesWindow(const StringArray* rows, const Rectangle& rect)
    : FenetreListe(CMD_OK, nullptr, nullptr, rows, 0, 0, nullptr, nullptr, kAutoSizeRect) {
  setKeyBinding(CMD_CANCEL, KC_ESC);
  setAlignment(0);
  framed = 0;
  setMargins(0, 0, 0, 0);
  if (content) content->setMargins(0, 0, 0, 0);
  // The limits are zeroed before measuring, so the result does not start from earlier values. The
  // measured size then becomes minimum, maximum and preferred at once, which fixes the pop-up to
  // its rows.
  hPolicy = vPolicy = 0;
  minWidth = maxWidth = preferredWidth = 0;
  minHeight = maxHeight = preferredHeight = 0;
  u32 w = getPreferredWidth(), h = getPreferredHeight();
  minWidth = maxWidth = preferredWidth = w;
  minHeight = maxHeight = preferredHeight = h;
  // The base was built with kAutoSizeRect, so the caller's rectangle is applied only here, after
  // the measuring.
  if (rectDiffers(rect, kAutoSizeRect)) setPlace(rect);
}

void ValuesWindow::handleEvent(InputEvent& event) {
  FenetreListe::handleEvent(event);
  // A command made by the list, such as CMD_OK, passes unchanged; only a leftover event is
  // replaced.
  if (event.kind != EVENT_NONE && event.kind != EVENT_COMMAND) {
    // Anything the list did not use closes the pop-up, a click outside it included.
    event.setCommand(CMD_CANCEL);
  }
}

// ---------------------------------------------------------------- ListErrors

ListErrors::ListErrors(u32 maximumLines)
    : InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr), counter(nullptr),
      list(nullptr), maxLines(maximumLines), errorCount(0) {
  InFenetreGroupe* line = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  line->setMargins(0, 0, 0, 0);
  line->hPolicy = 128;
  line->vPolicy = 0;
  line->add(new Texte("Errors list:", nullptr, nullptr));
  counter = new Texte("0", nullptr, nullptr);
  // Without a limit on its width the counter can show numbers longer than the first "0".
  counter->setMaxWidth(SIZE_UNLIMITED);
  counter->hPolicy = 128;
  counter->vPolicy = 0;
  counter->setMargins(0, 1, 0, 0);
  line->add(counter);
  // Minimum, maximum and preferred height all take the measured value, so the heading line keeps
  // its height when the column is laid out.
  u32 h = line->getPreferredHeight();
  line->setMinHeight(h);
  line->setMaxHeight(h);
  line->setPreferredHeight(h);
  add(line);
  list = new SimpleListe(nullptr, kAutoSizeRect, nullptr);
  add(list);
}

// errorCount counts every error, while the list keeps only the last ones. With maxLines = 3 the
// fourth call shows 4, drops row 0 and appends, leaving three rows. With maxLines = 0 one row
// still remains, because the removal comes before the insertion.
void ListErrors::AddError(const char* text) {
  errorCount++;
  // The largest u32 has ten digits, so it fits in 16 bytes with its terminator.
  char number[16];
  formatText(number, sizeof number, "%u", errorCount);
  counter->setText(number);
  // The list is hidden during the changes so that the steps in between are not drawn, and shown
  // again only if it was visible before.
  bool shown = list->isDisplayed();
  if (shown) list->undisplay();
  if (errorCount > maxLines && list->getItemCount() > 0) list->removeItem(0);
  list->insertItem(list->getItemCount(), text);
  list->setCurrentItem(list->getItemCount() - 1);
  if (shown) list->display();
}
