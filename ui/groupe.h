// Groups of screen objects: the plain group with its focus bookkeeping, the group inside a
// window (Tab, arrows, hot keys) and the group of windows that fills the screen.
#ifndef QV_UI_GROUPE_H
#define QV_UI_GROUPE_H

#include "foundation/arrays.h"
#include "ui/layout.h"
#include "ui/screenobject.h"

class Groupe : public Container {
 public:
  // Takes ownership of the layout (null allowed).
  Groupe(Layout* layout, const Rectangle& rect, u32* colours);
  ~Groupe() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  void resetPlace() override;
  u32 getMinWidth() override;
  u32 getMinHeight() override;
  u32 getMaxWidth() override;
  u32 getMaxHeight() override;
  u32 getPreferredWidth() override;
  u32 getPreferredHeight() override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  bool isEnabled() override;
  bool isObjectEnabled(ObjetEcran* object) override;
  bool activateObject(ObjetEcran* object, ActivationMode mode) override;
  bool deactivateObject(ObjetEcran* object, bool keepRemembered) override;
  ObjetEcran* getActiveObject() override;
  bool enableObject(ObjetEcran* object) override;
  bool disableObject(ObjetEcran* object) override;
  void enable() override;
  void disable() override;
  void setDisplayed(bool displayed) override;
  void display() override;
  void undisplay() override;
  void handleEvent(InputEvent& event) override;
  void add(ObjetEcran* child) override;
  void remove(ObjetEcran* child) override;
  // Lets go of every child without destroying any: for children whose memory goes back
  // whole with the pool that holds them.
  virtual void forgetChildren();
  ObjetEcran* getChild(size_t index) override;
  size_t getChildCount() override;

  virtual size_t getActiveChildIndex();
  virtual size_t getDefaultChildIndex();
  virtual bool activateNext(bool fromStart);
  virtual bool activatePrevious(bool fromEnd);
  virtual u32 getOwnMinWidth();
  virtual u32 getOwnMinHeight();
  virtual u32 getOwnMaxWidth();
  virtual u32 getOwnMaxHeight();
  virtual u32 getOwnPreferredWidth();
  virtual u32 getOwnPreferredHeight();
  virtual void setOwnHorizontalPlace(u32 x, u32 width);
  virtual void setOwnVerticalPlace(u32 y, u32 height);

  size_t indexOf(ObjetEcran* child);

  DeleteArray<ObjetEcran> children;
  size_t activeIndex;
  size_t rememberedIndex;
  Layout* layout;

 protected:
  u32 clampWidth(u32 value);
  u32 clampHeight(u32 value);
};

class InFenetreGroupe : public Groupe {
 public:
  InFenetreGroupe(Layout* layout, const Rectangle& rect, u32* colours)
      : Groupe(layout, rect, colours) {}
  void handleEvent(InputEvent& event) override;
};

class InScreenGroupe : public Groupe {
 public:
  InScreenGroupe(Layout* layout, const Rectangle& rect, u32* colours);
  void handleEvent(InputEvent& event) override;
  void add(ObjetEcran* window) override;
  void remove(ObjetEcran* window) override;
  bool activateObject(ObjetEcran* object, ActivationMode mode) override;

  // Child indexes, the most recently focused last.
  BasicArray<size_t> history;
};

class Texte;
// The label turned by advanceSpinner; set while a long search shows it.
extern Texte* spinnerTexte;
// Turns the spinner label one step: - \ | / -.
void advanceSpinner();

#endif
