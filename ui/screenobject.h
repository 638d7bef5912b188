// The screen-object tree of the toolkit: the base of everything drawn (ObjetEcran), the
// abstract container, the container of one content (GroupeContainer), the screen root
// (ScreenGroupe) and the one modal event loop (runModal).
#ifndef QV_UI_SCREENOBJECT_H
#define QV_UI_SCREENOBJECT_H

#include <stddef.h>

#include "foundation/types.h"
#include "ui/geometry.h"
#include "platform/inputevent.h"

// 0 give the focus back to the child that had it, else the first enabled one; 1 keep it
// where it is; 2 the last enabled child; 3 the first enabled child.
typedef u32 ActivationMode;
enum : u32 {
  ACTIVATE_RESTORE = 0,
  ACTIVATE_KEEP = 1,
  ACTIVATE_LAST = 2,
  ACTIVATE_FIRST = 3
};

// Index or count of children and rows; all bits set for none.
const size_t NO_INDEX = size_t(-1);

// A maximum size that reads as the text window's size.
const u32 SIZE_UNLIMITED = 0x80000000u;

enum : u8 {
  OBJ_ACTIVE = 0x01,
  OBJ_DISPLAYED = 0x02,
  OBJ_ENABLED = 0x04,
  OBJ_CENTRE_H = 0x08,
  OBJ_CENTRE_V = 0x10,
  OBJ_RIGHT = 0x20,
  OBJ_BOTTOM = 0x40,
  OBJ_ALIGN_MASK = 0x78,
  // Disabled by its scrolled group for lying outside the group's window, its own objects
  // left as they were: the group enables it again by this bit alone (see scrollgroup.h).
  // Any enable or disable of the object itself clears it.
  OBJ_OUT_OF_WINDOW = 0x80
};

class ObjetEcran {
 public:
  // colours: an own table (taken over) or null to inherit. (1, 1, 0, 0) builds an auto-size
  // object; any other rectangle is a fixed place and size.
  ObjetEcran(const Rectangle& rect, u32* colours);
  virtual ~ObjetEcran();
  // Screen objects alive in the process: what a view builds must all go when it goes.
  static u64 liveObjects;

  virtual void setHorizontalPlace(u32 x, u32 width);
  virtual void setVerticalPlace(u32 y, u32 height);
  virtual void resetPlace();
  virtual u32 getMinWidth();
  virtual u32 getMinHeight();
  virtual u32 getMaxWidth();
  virtual u32 getMaxHeight();
  virtual u32 getPreferredWidth();
  virtual u32 getPreferredHeight();
  virtual void setParent(ObjetEcran* newParent);
  virtual bool isActive();
  virtual void activate(ActivationMode mode);
  virtual void deactivate();
  virtual bool isEnabled();
  virtual bool isObjectEnabled(ObjetEcran* object);
  virtual bool activateObject(ObjetEcran* object, ActivationMode mode);
  virtual bool deactivateObject(ObjetEcran* object, bool keepRemembered);
  virtual ObjetEcran* getActiveObject();
  virtual bool enableObject(ObjetEcran* object);
  virtual bool disableObject(ObjetEcran* object);
  virtual void enable();
  virtual void disable();
  virtual void setDisplayed(bool displayed);
  virtual void display();
  virtual void undisplay();
  virtual void redisplay();
  virtual void handleEvent(InputEvent& event);

  void setPlace(const Rectangle& r);
  Rectangle getScreenRect();
  void setMinWidth(u32 value);
  void setMinHeight(u32 value);
  void setMaxWidth(u32 value);
  void setMaxHeight(u32 value);
  void setPreferredWidth(u32 value);
  void setPreferredHeight(u32 value);
  void setColours(u32* table);
  // The own table, else the nearest ancestor's, else null.
  u32* getColours();
  // The colour of a role: from getColours, or the build's defaults when no table is up the
  // chain.
  u32 colour(u32 role);
  bool isInActiveChain(ObjetEcran* object);
  void displayKeepingCursor();
  bool mouseHit(InputEvent& event, u32 button, bool acceptDoubleClick);

  bool isDisplayed() const { return (flags & OBJ_DISPLAYED) != 0; }
  bool enabledBit() const { return (flags & OBJ_ENABLED) != 0; }
  u32 width() const { return rectWidth(rect); }
  u32 height() const { return rectHeight(rect); }
  void setAlignment(u8 bits) { flags = u8((flags & 0x87) | (bits & OBJ_ALIGN_MASK)); }
  void setMargins(u8 top, u8 left, u8 bottom, u8 right) {
    marginTop = top;
    marginLeft = left;
    marginBottom = bottom;
    marginRight = right;
  }

  ObjetEcran* parent;
  u32* colours;
  Rectangle rect;
  u32 minWidth, minHeight;
  u32 preferredWidth, preferredHeight;
  u32 maxWidth, maxHeight;
  u8 marginTop, marginLeft, marginBottom, marginRight;
  u8 hPolicy, vPolicy;
  u8 flags;

 private:
  ObjetEcran(const ObjetEcran&) = delete;
  ObjetEcran& operator=(const ObjetEcran&) = delete;
};

class Container : public ObjetEcran {
 public:
  Container(const Rectangle& rect, u32* colours) : ObjetEcran(rect, colours) {}
  // Takes ownership of the child.
  virtual void add(ObjetEcran* child) = 0;
  // Removes the child and deletes it.
  virtual void remove(ObjetEcran* child) = 0;
  virtual ObjetEcran* getChild(size_t index) = 0;
  virtual size_t getChildCount() = 0;
};

class GroupeContainer : public Container {
 public:
  GroupeContainer(ObjetEcran* content, const Rectangle& rect, u32* colours);
  ~GroupeContainer() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  void resetPlace() override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  bool isEnabled() override;
  bool isObjectEnabled(ObjetEcran* object) override;
  bool activateObject(ObjetEcran* object, ActivationMode mode) override;
  bool deactivateObject(ObjetEcran* object, bool keepRemembered) override;
  ObjetEcran* getActiveObject() override;
  bool enableObject(ObjetEcran* object) override;
  bool disableObject(ObjetEcran* object) override;
  void disable() override;
  void setDisplayed(bool displayed) override;
  void display() override;
  void undisplay() override;
  void handleEvent(InputEvent& event) override;
  void add(ObjetEcran* child) override;
  void remove(ObjetEcran* child) override;
  ObjetEcran* getChild(size_t index) override;
  size_t getChildCount() override;

  virtual ObjetEcran* getContent();
  virtual void fitContentWidth();
  virtual void fitContentHeight();

  ObjetEcran* content;
};

// The root of the whole screen; Ctrl+Tab and Alt+Tab that its windows left cycle the focus
// round to the other end.
class ScreenGroupe : public GroupeContainer {
 public:
  ScreenGroupe(ObjetEcran* content, const Rectangle& rect, u32* colours);
  void handleEvent(InputEvent& event) override;
};

// The one event loop: hands every event to the object until one becomes a command, whose
// number it returns. An object that cannot take the focus gives Cancel at once.
u32 runModal(ObjetEcran* object);

// A new colour table of the checked allocator, filled with the build's defaults; the object
// it is handed to owns it.
u32* newColourTable();

// A key is one of the four arrows of the build.
bool isArrowKey(u32 key);

#endif
