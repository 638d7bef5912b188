// Modal dialogs of the structure views and their number rows.
#include "structviews/dialogs.h"

#include <stdlib.h>

#include "ui/dialog_host.h"
#include "interfaces/userinterface.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "ui/console_port.h"
#include "ui/geometry.h"
#include "ui/layout.h"
#include "ui/widgets.h"

namespace {

// Hands the window to the interface's dialog host if there is one; otherwise it places, shows,
// runs and deletes the window itself. The command is kept in a local because the window is gone by
// the return.
u32 defaultRunner(Fenetre* window) {
  DialogHost* tui = dynamic_cast<DialogHost*>(userInterface);
  if (tui) {
    tui->showDialog(window);
    u32 c = window->run();
    tui->removeDialog(window);
    return c;
  }
  // Only a window still set to automatic size is placed here: its preferred size is cut to the
  // screen, so a width of 100 on an 80-column screen becomes 80, and then centred.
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
