// Scroll bars (a track between two arrows, with a thumb) and the base of every object whose
// content is larger than its rectangle (ScrollObject), with its two embedded bars.
#ifndef QV_UI_SCROLLBAR_H
#define QV_UI_SCROLLBAR_H

#include "ui/screenobject.h"

// Bar policies of a scroll object.
enum : u32 { BAR_NEVER = 0, BAR_WHEN_NEEDED = 1, BAR_ALWAYS = 2 };

// The largest number of positions of a bar: the thumb arithmetic stays within 64 bits.
const u64 kScrollTotalCap = 0x3FF003FF003FF0ull;

class ScrollBar : public ObjetEcran {
 public:
  // A passive bar (with an owner) never takes the focus itself and counts as active while
  // its owner is.
  ScrollBar(ObjetEcran* owner, u64 total, u64 position, bool passive, const Rectangle& rect,
            u32* colours);

  bool isActive() override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  bool isEnabled() override;
  void enable() override;
  void disable() override;

  virtual void setLength(u32 cells) = 0;
  virtual u32 getLength() = 0;
  virtual void updateThumb() = 0;

  void setTotal(u64 count);
  void setPosition(u64 p, bool redraw);
  u32 thumbOffset(u64 p);
  // The position for a thumb offset, and the first and last positions that show it there.
  u64 positionForOffset(u32 t);
  u64 firstPositionForOffset(u32 t);
  u64 lastPositionForOffset(u32 t);
  u64 lineBack(u64 p);
  u64 lineOn(u64 p);
  u64 pageBack(u64 p);
  u64 pageOn(u64 p);
  // The new position for a click on track cell t (state s, see the mouse loop).
  u64 trackClick(u32 t, bool jump, u32* state);

  u64 total;
  u64 position;
  ObjetEcran* owner;
  u32 thumb;
  u32 thumbDrawn;
  u8 passive;
  u8 usableDrawn;

 protected:
  // The shared bodies of the two bars.
  void drawBar(bool vertical);
  void updateThumbCells(bool vertical);
  void handleBarEvent(InputEvent& event, bool vertical);
  void drawCell(bool vertical, u32 index, u32 glyph);
  bool usable() { return enabledBit() && total > 1; }
};

class VertScrollBar : public ScrollBar {
 public:
  VertScrollBar(ObjetEcran* owner, u64 total, u64 position, bool passive, const Rectangle& rect,
                u32* colours);
  void setLength(u32 cells) override;
  u32 getLength() override { return height(); }
  void updateThumb() override { updateThumbCells(true); }
  void setVerticalPlace(u32 y, u32 h) override;
  void display() override { drawBar(true); }
  void handleEvent(InputEvent& event) override { handleBarEvent(event, true); }
};

class HorizScrollBar : public ScrollBar {
 public:
  HorizScrollBar(ObjetEcran* owner, u64 total, u64 position, bool passive, const Rectangle& rect,
                 u32* colours);
  void setLength(u32 cells) override;
  u32 getLength() override { return width(); }
  void updateThumb() override { updateThumbCells(false); }
  void setHorizontalPlace(u32 x, u32 w) override;
  void display() override { drawBar(false); }
  void handleEvent(InputEvent& event) override { handleBarEvent(event, false); }
};

class ScrollObject : public ObjetEcran {
 public:
  ScrollObject(const Rectangle& rect, u32* colours);
  ~ScrollObject() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  void resetPlace() override;
  void setParent(ObjetEcran* newParent) override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;
  void setDisplayed(bool displayed) override;
  void display() override;
  void undisplay() override;
  void redisplay() override;
  void handleEvent(InputEvent& event) override;

  virtual void setVerticalPosition(u64 line, bool redraw);
  virtual void setHorizontalPosition(u64 column, bool redraw);
  // A mouse event inside the view.
  virtual void handleMouse(InputEvent& event);
  // The colour of the blank corner cell between the two bars.
  virtual u32 getBackgroundColour() = 0;

  // 0 nothing visible changed; 1 a bar was shown or hidden; 2 a position changed.
  u32 relayout(u64 lines, u64 columns, bool redraw);
  void setVerticalBarPolicy(u32 policy);
  void setHorizontalBarPolicy(u32 policy);
  bool isVerticalBarShown();
  bool isHorizontalBarShown();
  u32 viewWidth() { return horizontalBar.getLength(); }
  u32 viewHeight() { return verticalBar.getLength(); }
  // Prints a line at the cursor from view column x, clipped to the horizontal offset;
  // answers x plus the characters printed.
  u32 drawTextLine(const char* text, u32 x);
  u64 charIndexAtColumn(const char* text, bool stopAtLineEnd, u32 screenX);

  u64 contentLines;
  u64 contentColumns;
  VertScrollBar verticalBar;
  HorizScrollBar horizontalBar;
  u32 verticalBarPolicy;
  u32 horizontalBarPolicy;
};

#endif
