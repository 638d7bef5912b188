// The one-line progress bar: spaces painted by background colour, with a quarter-cell
// resolution. The position only grows between two resets, so a redraw paints only the
// cells that changed.
#ifndef QV_VIEWS_PROGRESSLINE_H
#define QV_VIEWS_PROGRESSLINE_H

#include "foundation/types.h"
#include "ui/screenobject.h"

class LigneAvancement : public ObjetEcran {
 public:
  // With the automatic rectangle the bar is 50 columns by 1 line, fixed, centred vertically.
  LigneAvancement(u64 maximum, const Rectangle& rect, u32* colours);

  void display() override;

  void setMaximum(u64 value);
  // Taken only when it grows and stays within the maximum.
  void setPosition(u64 value);

  // Quarter cells filled at this position for a bar w cells wide: position x 4 x w /
  // maximum, without overflow for any 64-bit values; 0 when the maximum is 0.
  static u64 quarterCells(u64 position, u64 maximum, u32 w);

  u64 maximum;
  u64 position;
  u32 drawnCells;
  u32 drawnQuarter;

 private:
  void redraw(bool full);
  void paintCells(u32 x, u32 y, u32 n, u32 role);
};

#endif
