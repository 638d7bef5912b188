// What the structure views need to show their own dialogs: one place that runs a window
// modally on the screen (the text-mode user-interface object's screen in the program, a
// screen of the tests' choosing else), and the labelled number rows of the dialogs with
// their range check.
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

// A labelled number row ("%I64u"): the row, the number line in *out.
InFenetreGroupe* buildNumberField(const char* label, u64 value, LigneNum** out);
// true when the line holds a number within min..max; else the message naming the field,
// *value = max, false.
bool checkNumberField(LigneNum* line, u64* value, u64 min, u64 max, const char* name);

#endif
