// What the structure views need to show their own dialogs: one place that runs a window
// modally on the screen (the text-mode user-interface object's screen in the program, a
// screen of the tests' choosing else). Their labelled number rows and range checks are the
// application's dialog field rows (app/dialog_fields.h).
#ifndef QV_STRUCTVIEWS_DIALOGS_H
#define QV_STRUCTVIEWS_DIALOGS_H

#include "foundation/types.h"
#include "ui/fenetre.h"
#include "ui/groupe.h"
#include "ui/ligne.h"

// Shows the window, runs its modal loop and removes and deletes it; the command that ended
// the loop.
typedef u32 (*T_DialogRunner)(Fenetre* window);
extern T_DialogRunner structureDialogRunner;
u32 runStructureDialog(Fenetre* window);

#endif
