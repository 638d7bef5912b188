// The one-line progress bar.
#include "views/progressline.h"

#include "ui/console_port.h"
#include "ui/geometry.h"

namespace {

// a x b as a 128-bit number in two halves.
void multiply64(u64 a, u64 b, u64* high, u64* low) {
  // Schoolbook multiplication on 32-bit halves. The middle sum adds three values below 2^32, so it
  // cannot overflow, and its upper half carries into the high result.
  u64 a0 = a & 0xFFFFFFFFull, a1 = a >> 32, b0 = b & 0xFFFFFFFFull, b1 = b >> 32;
  u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  u64 middle = (p00 >> 32) + (p01 & 0xFFFFFFFFull) + (p10 & 0xFFFFFFFFull);
  *low = (middle << 32) | (p00 & 0xFFFFFFFFull);
  *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// (high:low) / divisor, for a quotient that fits 64 bits (high < divisor).
u64 divide128(u64 high, u64 low, u64 divisor) {
  // Binary long division, taking one bit of low per turn from the top.
  u64 quotient = 0, remainder = high;
  for (int bit = 63; bit >= 0; bit--) {
    bool carry = (remainder >> 63) != 0;
    remainder = (remainder << 1) | ((low >> bit) & 1);
    quotient <<= 1;
    // A bit shifted out means the true remainder exceeds the divisor, and the wrapping subtraction
    // still gives the right value.
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  return quotient;
}

}  // namespace

LigneAvancement::LigneAvancement(u64 max, const Rectangle& r, u32* table)
    : ObjetEcran(r, table), maximum(max), position(0), drawnCells(0), drawnQuarter(0) {
  disable();
  if (!rectDiffers(r, kAutoSizeRect)) {
    hPolicy = 0;
    vPolicy = 0;
    setAlignment(OBJ_CENTRE_V);
    setPreferredWidth(50);
    setPreferredHeight(1);
    setMinWidth(50);
    setMinHeight(1);
    setMaxWidth(50);
    setMaxHeight(1);
  }
}

// Scales the position to quarter cells: pos 333 of 1000 over 50 cells gives 333 x 200 / 1000 = 66,
// drawn as 16 full cells and two quarters.
u64 LigneAvancement::quarterCells(u64 pos, u64 max, u32 w) {
  // A zero maximum counts as an empty bar and never reaches the division.
  if (max == 0) return 0;
  if (pos > max) pos = max;
  u64 high = 0, low = 0;
  multiply64(pos, u64(w) * 4, &high, &low);
  // pos <= max keeps the quotient at most 4 x w, so it fits.
  return divide128(high, low, max);
}

void LigneAvancement::setMaximum(u64 value) {
  maximum = value;
  position = 0;
  drawnCells = 0;
  drawnQuarter = 0;
  if (isDisplayed()) redraw(true);
}

void LigneAvancement::setPosition(u64 value) {
  // Values past the maximum are dropped, not clamped. Refusing to go back is what lets
  // redraw(false) paint only the new cells.
  if (value <= position || value > maximum) return;
  position = value;
  if (isDisplayed()) redraw(false);
}

void LigneAvancement::display() {
  ObjetEcran::display();
  redraw(true);
}

void LigneAvancement::paintCells(u32 x, u32 y, u32 n, u32 role) {
  if (n == 0) return;
  u32 back = colour(role);
  tkFillSpaces(x, y, n, back, back);
}

void LigneAvancement::redraw(bool full) {
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r);
  if (w == 0 || rectHeight(r) == 0) return;
  u64 q = quarterCells(position, maximum, w);
  u32 cells = u32(q / 4), quarter = u32(q % 4);
  if (cells > w) cells = w;
  // Most small steps stay within the same quarter cell and need no painting.
  if (!full && cells == drawnCells && quarter == drawnQuarter) return;
  bool mouse = MouseIsEnabled();
  if (mouse) MouseDisable();
  if (full) {
    paintCells(r.left, r.top, cells, CR_PROGRESS_DONE);
    u32 used = cells;
    if (quarter != 0 && used < w) {
      // The roles for one to three quarters must directly follow CR_PROGRESS_TODO.
      paintCells(r.left + used, r.top, 1, CR_PROGRESS_TODO + quarter);
      used++;
    }
    paintCells(r.left + used, r.top, w - used, CR_PROGRESS_TODO);
  } else {
    // The position only grows: cells before drawnCells are already full, cells after the
    // partial one are still empty.
    if (cells > drawnCells) paintCells(r.left + drawnCells, r.top, cells - drawnCells,
                                       CR_PROGRESS_DONE);
    // Going from 16 cells and 2 quarters to 18 and 1 fills cells 16 and 17, then paints cell 18 as
    // one quarter.
    if (quarter != 0 && cells < w) paintCells(r.left + cells, r.top, 1, CR_PROGRESS_TODO + quarter);
  }
  drawnCells = cells;
  drawnQuarter = quarter;
  if (mouse) MouseEnable();
}
