// Ready-made windows over a SimpleListe: the list-choice dialog (FenetreListe), the frameless
// pop-up list that closes on anything it does not use (ValuesWindow), and the group that
// counts error lines and keeps the last ones (ListErrors).
#ifndef QV_UI_LISTWINDOWS_H
#define QV_UI_LISTWINDOWS_H

#include "foundation/stringarray.h"
#include "ui/dialogue.h"
#include "ui/liste.h"
#include "ui/widgets.h"

class FenetreListe : public Dialogue {
 public:
  // Enter or a double click on a row sends enterCommand.
  FenetreListe(u32 enterCommand, const char* title, const char* text, const StringArray* rows,
               u32 buttonMask, size_t extraCount, ObjetEcran** extras, u32* colours,
               const Rectangle& rect);
  FenetreListe(const char* title, const char* text, const StringArray* rows, u32 buttonMask,
               size_t extraCount, ObjetEcran** extras, u32* colours, const Rectangle& rect);

  // The current row, all ones without a list or a row.
  size_t GetSelectedIndex();
  void SetSelectedIndex(size_t index);
  // The current row's text (owned by the list), or null.
  const char* GetSelectedText();
  void AddItem(const char* text);

  SimpleListe* list;

 private:
  void build(bool withCommand, u32 enterCommand, const char* text, const StringArray* rows,
             u32 buttonMask, size_t extraCount, ObjetEcran** extras, const Rectangle& rect);
};

class ValuesWindow : public FenetreListe {
 public:
  ValuesWindow(const StringArray* rows, const Rectangle& rect);
  void handleEvent(InputEvent& event) override;
};

class ListErrors : public InFenetreGroupe {
 public:
  explicit ListErrors(u32 maximumLines);
  void AddError(const char* text);

  Texte* counter;
  SimpleListe* list;
  u32 maxLines;
  u32 errorCount;
};

#endif
