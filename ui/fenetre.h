// Framed windows: title line, frame, saved screen cells, key bindings, focus wrap-around,
// close box and dragging by the title.
#ifndef QV_UI_FENETRE_H
#define QV_UI_FENETRE_H

#include "foundation/arrays.h"
#include "ui/screenobject.h"

// Style switches read by every window constructor and run.
extern bool windowFramesOn;
extern bool windowCloseBoxOn;
extern bool movableWindowsOn;

class Fenetre : public GroupeContainer {
 public:
  struct T_CommandeAssocieeATouche {
    u32 command;
    u32 key;
  };

  Fenetre(const char* title, ObjetEcran* content, const Rectangle& rect, u32* colours);
  ~Fenetre() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  u32 getMinWidth() override;
  u32 getMinHeight() override;
  u32 getMaxWidth() override;
  u32 getMaxHeight() override;
  u32 getPreferredWidth() override;
  u32 getPreferredHeight() override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  bool isEnabled() override;
  void enable() override;
  void disable() override;
  void display() override;
  void undisplay() override;
  void handleEvent(InputEvent& event) override;
  void fitContentHeight() override;

  // A binding for the key gets the command (0 removes it); otherwise one is appended.
  void setKeyBinding(u32 command, u32 key);
  bool commandForKey(u32 key, u32* command);
  void drawTitle(bool active, bool enabled);
  void drawOutline(void* top, void* left, void* right, void* bottom, const Rectangle* oldRect,
                   const Rectangle* newRect, bool draw);
  u32 run();

  char* title;
  void* savedCells;
  BasicArray<T_CommandeAssocieeATouche> keyBindings;
  u8 framed;
  u8 closeBox;
  u8 fixedRect;
  u8 movable;

 private:
  u32 titleLength;
  void dropSavedCells();
  void trackCloseBox(InputEvent& event, const Rectangle& r);
  void dragTitle(InputEvent& event, const Rectangle& r);
};

#endif
