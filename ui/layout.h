// Layouts: the placing strategies of a group. The base places the group alone or lays every
// child over the whole area (overlay); LineLayout puts the children side by side,
// ColumnLayout one below the other, GridLayout in a grid of equal cells.
#ifndef QV_UI_LAYOUT_H
#define QV_UI_LAYOUT_H

#include "foundation/types.h"

class Groupe;

enum : u8 {
  LAYOUT_MIN_WIDTH = 0x01,
  LAYOUT_MAX_WIDTH = 0x02,
  LAYOUT_PREF_WIDTH = 0x04,
  LAYOUT_MIN_HEIGHT = 0x08,
  LAYOUT_MAX_HEIGHT = 0x10,
  LAYOUT_PREF_HEIGHT = 0x20,
  LAYOUT_OVERLAY = 0x40
};

class Layout {
 public:
  explicit Layout(bool overlay);
  virtual ~Layout() {}

  virtual void invalidate();
  virtual u32 computeMinWidth();
  virtual u32 computeMinHeight();
  virtual u32 computePreferredWidth();
  virtual u32 computePreferredHeight();
  virtual void placeHorizontally(u32 x, u32 width);
  virtual void placeVertically(u32 y, u32 height);
  // Children side by side (a line) or one below the other (a column, and every layout made
  // from one): asked for each field a structure view builds, cheaper than a cast.
  virtual bool isLine() const { return false; }
  virtual bool isColumn() const { return false; }

  void setOwner(Groupe* group);
  u32 cachedPreferredWidth();
  u32 cachedPreferredHeight();
  u32 cachedMinWidth();
  u32 cachedMinHeight();
  u32 cachedMaxWidth();
  u32 cachedMaxHeight();
  void setHorizontalPlace(u32 x, u32 width);
  void setVerticalPlace(u32 y, u32 height);

  Groupe* owner;
  u32 minWidth, minHeight, maxWidth, maxHeight, preferredWidth, preferredHeight;
  u8 cacheFlags;

 protected:
  // The base rules with the overlay bit set for the call.
  u32 overlayMinWidth();
  u32 overlayMinHeight();
  u32 overlayPreferredWidth();
  u32 overlayPreferredHeight();
  void overlayPlaceHorizontally(u32 x, u32 width);
  void overlayPlaceVertically(u32 y, u32 height);
};

class LineLayout : public Layout {
 public:
  LineLayout() : Layout(false) {}
  bool isLine() const override { return true; }
  u32 computeMinWidth() override;
  u32 computeMinHeight() override { return overlayMinHeight(); }
  u32 computePreferredWidth() override;
  u32 computePreferredHeight() override { return overlayPreferredHeight(); }
  void placeHorizontally(u32 x, u32 width) override;
  void placeVertically(u32 y, u32 height) override { overlayPlaceVertically(y, height); }
};

class ColumnLayout : public Layout {
 public:
  ColumnLayout() : Layout(false) {}
  bool isColumn() const override { return true; }
  u32 computeMinWidth() override { return overlayMinWidth(); }
  u32 computeMinHeight() override;
  u32 computePreferredWidth() override { return overlayPreferredWidth(); }
  u32 computePreferredHeight() override;
  void placeHorizontally(u32 x, u32 width) override { overlayPlaceHorizontally(x, width); }
  void placeVertically(u32 y, u32 height) override;
};

class GridLayout : public Layout {
 public:
  // A column limit of 0 is no limit.
  GridLayout(u32 minColumns, u32 maxColumns, bool stretchWidth, bool stretchHeight,
             u32 columnGap, u32 rowGap);
  void invalidate() override;
  u32 computeMinWidth() override { return overlayMinWidth(); }
  u32 computeMinHeight() override;
  u32 computePreferredWidth() override;
  u32 computePreferredHeight() override;
  void placeHorizontally(u32 x, u32 width) override;
  void placeVertically(u32 y, u32 height) override;

  // The grid for an available width and height, unless already computed.
  void computeGrid(u32 width, u32 height);
  u32 chooseColumns(u64 wanted);

  u32 minColumns, maxColumns, columnGap, rowGap;
  u32 rows, columns;
  u32 cellWidth, cellHeight;
  u8 gridComputed;
  u8 stretchWidth, stretchHeight;
  u8 keepAfterPlacing;
};

#endif
