// Dialogs and the standard buttons.
#include "ui/dialogue.h"

namespace {

// The letter gives the Alt shortcut and index is that letter's place in the label, counted from 0.
Bouton* standard(u32 command, const char* label, u32 letter, u64 index) {
  return new Bouton(command, label, 1, KC_ALT(letter), index, 0, 0);
}

InFenetreGroupe* newColumn() {
  return new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, 0);
}

}  // namespace

Bouton* MakeButtonOk() { return standard(CMD_OK, "Ok", 'O', 0); }
Bouton* MakeButtonCancel() { return standard(CMD_CANCEL, "Cancel", 'C', 0); }
Bouton* MakeButtonYes() { return standard(CMD_YES, "Yes", 'Y', 0); }
Bouton* MakeButtonNo() { return standard(CMD_NO, "No", 'N', 0); }
Bouton* MakeButtonAll() { return standard(CMD_ALL, "All", 'A', 0); }
// No already uses Alt+N, so None answers to the "o" at index 1.
Bouton* MakeButtonNone() { return standard(CMD_NONE, "None", 'O', 1); }
Bouton* MakeButtonBack() { return standard(CMD_BACK, "Back", 'B', 0); }
Bouton* MakeButtonHelp() { return standard(CMD_HELP, "Help", 'H', 0); }

// Minimum, maximum and preferred size are all set to the size measured here, while the column is
// still empty.
Dialogue::Dialogue(const char* title, u32* table) : Fenetre(title, newColumn(), kAutoSizeRect, table) {
  hPolicy = vPolicy = 0;
  setAlignment(OBJ_CENTRE_H | OBJ_CENTRE_V);
  u32 w = getPreferredWidth(), h = getPreferredHeight();
  minWidth = maxWidth = preferredWidth = w;
  minHeight = maxHeight = preferredHeight = h;
}

Dialogue::Dialogue(const char* title, size_t contentCount, ObjetEcran** contents, u32 mask,
                   size_t extraCount, ObjetEcran** extras, size_t defaultButton, u32* table,
                   const Rectangle& rect)
    : Dialogue(title, table) {
  Build(contentCount, contents, mask, extraCount, extras, defaultButton, rect);
}

// Adds the contents first, then one row of buttons: the standard ones in bit order, the extras,
// and Help last. The row is left out when the low byte of mask is 0 and there are no extras.
void Dialogue::Build(size_t contentCount, ObjetEcran** contents, u32 mask, size_t extraCount,
                     ObjetEcran** extras, size_t defaultButton, const Rectangle& rect) {
  InFenetreGroupe* col = column();
  for (size_t i = 0; i < contentCount; i++) col->add(contents[i]);
  if ((mask & 0xFF) != 0 || extraCount != 0) {
    InFenetreGroupe* row =
        new InFenetreGroupe(new GridLayout(0, 0, false, false, 1, 1), kAutoSizeRect, 0);
    row->hPolicy = 128;
    row->vPolicy = 0;
    row->setAlignment(OBJ_CENTRE_H | OBJ_CENTRE_V);
    // Stays NO_INDEX when defaultButton matches no button that was added.
    size_t defaultIndex = NO_INDEX;
    // A maker's position is its bit number in mask, so reordering the table changes what callers
    // get. Mask 0x21 has bits 0 and 5 and gives Ok, then Cancel.
    static Bouton* (*const makers[7])() = {MakeButtonOk,  MakeButtonYes,    MakeButtonNo,
                                           MakeButtonAll, MakeButtonNone,   MakeButtonCancel,
                                           MakeButtonBack};
    for (u32 bit = 0; bit < 7; bit++) {
      if (!(mask & (1u << bit))) continue;
      row->add(makers[bit]());
      if (defaultButton == (size_t(1) << bit)) defaultIndex = row->getChildCount() - 1;
    }
    // The rest of defaultButton is an index into extras. This must run before the extras are
    // added, while the child count is still the place of the first one: after two standard
    // buttons, extra 1 becomes child 3.
    if ((defaultButton & DIALOG_DEFAULT_EXTRA) && (defaultButton & ~DIALOG_DEFAULT_EXTRA) < extraCount)
      defaultIndex = row->getChildCount() + (defaultButton & ~DIALOG_DEFAULT_EXTRA);
    for (size_t i = 0; i < extraCount; i++) row->add(extras[i]);
    if (mask & DIALOG_HELP) {
      row->add(MakeButtonHelp());
      if (defaultButton == DIALOG_HELP) defaultIndex = row->getChildCount() - 1;
    }
    col->add(row);
    ObjetEcran* button = row->getChild(defaultIndex);
    if (button) {
      // Read before activateObject, which can change the answer.
      bool wasActive = isActive();
      col->activateObject(button, ACTIVATE_RESTORE);
      col->deactivate();
      // Focusing the button activated the chain above the column; only the remembered
      // places stay.
      if (!wasActive) deactivate();
    }
  }
  // Placing comes last, once all the contents are in; with kAutoSizeRect no place is set here.
  if (rectDiffers(rect, kAutoSizeRect)) {
    setHorizontalPlace(rect.left, rectWidth(rect));
    setVerticalPlace(rect.top, rectHeight(rect));
  }
}
