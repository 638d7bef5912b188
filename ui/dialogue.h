// The standard dialog: a window whose content is a column of the caller's objects followed by
// a centred row of standard and extra buttons.
#ifndef QV_UI_DIALOGUE_H
#define QV_UI_DIALOGUE_H

#include "ui/fenetre.h"
#include "ui/groupe.h"
#include "ui/widgets.h"

enum : u32 {
  DIALOG_OK = 1,
  DIALOG_YES = 2,
  DIALOG_NO = 4,
  DIALOG_ALL = 8,
  DIALOG_NONE = 16,
  DIALOG_CANCEL = 32,
  DIALOG_BACK = 64,
  DIALOG_HELP = 128
};

// The default button of the extra button at index i.
const size_t DIALOG_DEFAULT_EXTRA = 0x80000000u;

class Dialogue : public Fenetre {
 public:
  // The empty dialog, for subclasses that build their content and then call Build.
  Dialogue(const char* title, u32* colours);
  Dialogue(const char* title, size_t contentCount, ObjetEcran** contents, u32 buttonMask,
           size_t extraCount, ObjetEcran** extras, size_t defaultButton, u32* colours,
           const Rectangle& rect);
  ~Dialogue() override {}

  void Build(size_t contentCount, ObjetEcran** contents, u32 buttonMask, size_t extraCount,
             ObjetEcran** extras, size_t defaultButton, const Rectangle& rect);

  // The column of contents and buttons.
  InFenetreGroupe* column() { return static_cast<InFenetreGroupe*>(content); }
};

Bouton* MakeButtonOk();
Bouton* MakeButtonCancel();
Bouton* MakeButtonYes();
Bouton* MakeButtonNo();
Bouton* MakeButtonAll();
Bouton* MakeButtonNone();
Bouton* MakeButtonBack();
Bouton* MakeButtonHelp();

#endif
