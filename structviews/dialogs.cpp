// Modal dialogs of the structure views and their number rows.
#include "structviews/dialogs.h"

#include <stdlib.h>

#include "app/textuserinterface.h"
#include "app/userinterface.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "ui/console_port.h"
#include "ui/geometry.h"
#include "ui/layout.h"
#include "ui/widgets.h"

namespace {

u32 defaultRunner(Fenetre* window) {
  TextUserInterface* tui = dynamic_cast<TextUserInterface*>(userInterface);
  if (tui) {
    tui->showDialog(window);
    u32 c = window->run();
    tui->removeDialog(window);
    return c;
  }
  if (!rectDiffers(window->rect, kAutoSizeRect)) {
    Rectangle r;
    u32 width = window->getPreferredWidth(), height = window->getPreferredHeight();
    if (width > windowWidth()) width = windowWidth();
    if (height > windowHeight()) height = windowHeight();
    centredRect(r, width, height);
    window->setPlace(r);
  }
  window->activate(ACTIVATE_RESTORE);
  window->display();
  u32 c = window->run();
  window->undisplay();
  delete window;
  return c;
}

}  // namespace

T_DialogRunner structureDialogRunner = defaultRunner;

u32 runStructureDialog(Fenetre* window) { return structureDialogRunner(window); }

InFenetreGroupe* buildNumberField(const char* label, u64 value, LigneNum** out) {
  InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  Texte* t = new Texte(label, nullptr, nullptr);
  t->setMargins(0, 0, 0, 1);
  row->add(t);
  LigneNum* line = new LigneNum(&kAutoSizeRect, nullptr);
  line->SetValue(value);
  line->setMinWidth(12);
  line->setPreferredWidth(12);
  row->add(line);
  *out = line;
  return row;
}

bool checkNumberField(LigneNum* line, u64* value, u64 min, u64 max, const char* name) {
  bool error = false;
  const char* text = line && line->buffer ? line->buffer : "";
  u64 v = *text ? parseUnsignedDecimal(text, &error) : 0;
  if (*text && !error && v >= min && v <= max) {
    *value = v;
    return true;
  }
  char* message = formatHeapText("Value of %s is not valid.\nIt shall be between " PRINT_U64
                                 " and " PRINT_U64 ".",
                                 name, min, max);
  printError(message);
  free(message);
  *value = max;
  return false;
}
