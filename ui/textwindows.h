// Ready-made windows: the one-line entry dialog (FenetreLigne), the same with a list of
// default values (FenetreLigneAvecListe), a dialog around a multi-line editor (FenetreTexte),
// the full-screen editor window (FenetreEdit) with its editor that reports the cursor and
// the undo state (FullEditWithCursorSetting), and the yes/no and error boxes.
#ifndef QV_UI_TEXTWINDOWS_H
#define QV_UI_TEXTWINDOWS_H

#include "foundation/stringarray.h"
#include "ui/dialogue.h"
#include "ui/fulledit.h"
#include "ui/ligne.h"
#include "ui/liste.h"

class FenetreLigne : public Dialogue {
 public:
  FenetreLigne(const char* title, const char* header, u8 numeric, u32 buttons, size_t extraCount,
               ObjetEcran** extras, u32* colours, const Rectangle& rect, u32 fieldWidth);

  Ligne* field;

 protected:
  // The dialog without its body, for the form with a list.
  FenetreLigne(const char* title, u32* colours);
  Ligne* makeField(u8 numeric, u32 fieldWidth);
};

class FenetreLigneAvecListe : public FenetreLigne {
 public:
  // fieldValues: the texts the field takes for each list item (may be shorter, entries may
  // be empty: the item's own text then).
  FenetreLigneAvecListe(const char* title, const char* header, u8 numeric,
                        const StringArray* listItems, const StringArray* fieldValues, u32 buttons,
                        size_t extraCount, ObjetEcran** extras, u32* colours,
                        const Rectangle& rect);
  void handleEvent(InputEvent& event) override;

  SimpleListe* list;
  StringArray fieldValues;

 private:
  void copyCurrentIntoField();
};

class FenetreTexte : public Dialogue {
 public:
  FenetreTexte(const char* title, const char* header, const char* text, const char* checkLabel,
               u8 checked, u32 buttons, size_t extraCount, ObjetEcran** extras, u32* colours,
               const Rectangle& rect);
  bool isChecked();

  FullEdit* editor;
  CaseACocher* checkBox;
};

class FenetreEdit;

class FullEditWithCursorSetting : public FullEdit {
 public:
  FullEditWithCursorSetting(FenetreEdit* window, const char* text, const char* lineEnd,
                            u64 lineCountHint, u8 editable, const Rectangle* rect, u32* colours);
  void handleEvent(InputEvent& event) override;
  void setCursor(u64 line, u32 column, u32 pointerColumn) override;
  void removeText(u32 line1, u32 column1, u32 line2, u32 column2) override;
  void insertText(const char* text, u32 line, u32 column) override;
  // Tells the window the state the edit about to be made will leave.
  void updateFlags();

  u64 lastLine;
  u32 lastColumn;
  FenetreEdit* window;
};

// The commands of the editor window's buttons.
enum : u32 {
  EDIT_CMD_HELP = 10,
  EDIT_CMD_SAVE_AS = 11,
  EDIT_CMD_LINE = 12,
  EDIT_CMD_SEARCH = 13,
  EDIT_CMD_NEXT = 14,
  EDIT_CMD_CLOSE = 15
};

class FenetreEdit : public Fenetre {
 public:
  // buttons: one bit per button of the bar, from "1 help" (bit 0) to "10 close" (bit 5).
  FenetreEdit(const char* header, const char* text, const char* lineEnd, u64 lineCountHint,
              u8 editable, u32 buttons, const Rectangle& rect);

  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;

  void setHeaderText(const char* text);
  void setText(const char* text, u64 lineCountHint);
  void markSaved();
  void markModified();
  bool find(const char* text, u8 ignoreCase, u8 fromStart, u8* cancelled);
  void showPosition(u64 line, u32 column);
  void updateFlags(u8 modified, u8 canUndo, u8 canRedo);
  void showInsertMode(u8 insert);

  Ligne* headerLine;
  FullEditWithCursorSetting* editor;
  Texte* insertCell;
  Texte* modifiedCell;
  Texte* undoCell;
  Texte* redoCell;
  Texte* statusLine;
  u8 modifiedShown, undoShown, redoShown;

 private:
  void setCell(Texte* cell, u8& shown, u8 on, const char* letter);
};

// True only when the user answered Yes; with a help text, F1 and the Help button show it.
bool AskYesNo(const char* title, const char* text, const char* helpText, u8 defaultYes);
void ShowErrorBox(const char* text);

#endif
