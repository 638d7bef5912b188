// The leaf objects of every window: labels (Texte), push buttons (Bouton) and check boxes
// with their radio groups (CaseACocher), and the measure of multi-line texts.
#ifndef QV_UI_WIDGETS_H
#define QV_UI_WIDGETS_H

#include "foundation/stringarray.h"
#include "ui/editmark.h"
#include "ui/screenobject.h"

class MemPool;

// The widest line and the number of lines of a text (lines end at "\n"; a last line that is
// empty does not count). Either pointer may be null.
void TextExtent(const char* text, u64* widest, u64* lines);

class Texte : public ObjetEcran {
 public:
  // rect null: sized to the text.
  Texte(const char* text, const Rectangle* rect, u32* colours);
  // The text's copy taken from the pool (the heap when it has no room).
  Texte(MemPool* pool, const char* text, const Rectangle* rect, u32* colours);
  ~Texte() override;
  bool isEnabled() override { return false; }
  void enable() override;
  void disable() override;
  void display() override;
  virtual void setText(const char* text);

  char* text;

 private:
  void fitToText(const Rectangle* rect);
};

class Bouton : public ObjetEcran {
 public:
  // highlightedLetter: index of the hot-key letter in the label; past the end for none.
  Bouton(u32 command, const char* label, u8 hotKeyActive, u32 hotKey, u64 highlightedLetter,
         const Rectangle* rect, u32* colours);
  ~Bouton() override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;
  void display() override;
  void handleEvent(InputEvent& event) override;

  void SetLabel(const char* label, u8 hotKeyActive, u32 hotKey, u64 highlightedLetter);
  void drawLabel();

  char* label;
  u64 highlightedLetter;
  u32 command;
  u32 hotKey;
  u8 hotKeyActive;
  u8 pressed;

 private:
  void sizeToLabel();
  void fire(InputEvent& event) { event.setCommand(command); }
};

class CaseACocher : public ObjetEcran {
 public:
  // With a next box, this box heads a radio group of itself and the chain behind it.
  CaseACocher(const char* label, u8 checked, CaseACocher* next, const Rectangle* rect,
              u32* colours);
  ~CaseACocher() override;
  void setParent(ObjetEcran* newParent) override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;
  void display() override;
  void handleEvent(InputEvent& event) override;

  // One box per label, in order; the first is returned (null without labels and group).
  // The boxes are placed in pool when one is given.
  static CaseACocher* createGroup(StringArray* labels, u64 checkedIndex, u8 horizontalPolicy,
                                  u8 verticalPolicy, u8 marginTop, u8 marginLeft,
                                  u8 marginBottom, u8 marginRight, CaseACocher* groupToExtend,
                                  MemPool* pool = nullptr);
  void Check();
  void Uncheck();
  void CheckIndex(u64 n);
  u64 CheckedIndex();
  void addGroupTo(Container* container);
  bool isRadio() const { return groupHead != 0; }

  char* label;
  EditMark<u8> checked;  // an edit mark (see editmark.h)
  CaseACocher* next;
  CaseACocher* groupHead;
  CaseACocher* chainHead;

 private:
  CaseACocher* firstOfGroup() { return groupHead ? groupHead : this; }
  bool inGroup(CaseACocher* box) { return groupHead ? box->groupHead == groupHead : box == this; }
  void redraw();
};

#endif
