// Layouts: size negotiation and placing of a group's children.
#include "ui/layout.h"

#include <stdlib.h>
#include <string.h>

#include "ui/console_port.h"
#include "ui/groupe.h"

// ---------------------------------------------------------------- Layout

Layout::Layout(bool overlay)
    : owner(0), minWidth(0), minHeight(0), maxWidth(0), maxHeight(0), preferredWidth(0),
      preferredHeight(0), cacheFlags(overlay ? LAYOUT_OVERLAY : 0) {}

// Clears the six cache bits together and keeps the overlay bit, which is a setting of the layout
// and not a cached result. The stored sizes stay in their fields but count for nothing until their
// bit is set again.
void Layout::invalidate() { cacheFlags &= LAYOUT_OVERLAY; }

void Layout::setOwner(Groupe* group) {
  owner = group;
  invalidate();
}

// A null owner counts as having no children, so the loops below need no null test of their own.
static size_t childCount(Groupe* g) { return g ? g->children.getCount() : 0; }

// The overlay rule: children share one area, so the largest decides and nothing is added up. An
// own minimum of 10 with children of 4 and 25 gives 25; without the overlay bit the children are
// not asked and the result is 10.
u32 Layout::computeMinWidth() {
  u32 v = owner ? owner->getOwnMinWidth() : 0;
  if (cacheFlags & LAYOUT_OVERLAY)
    for (size_t i = 0; i < childCount(owner); i++) {
      u32 c = owner->children[i]->getMinWidth();
      if (c > v) v = c;
    }
  return v;
}

u32 Layout::computeMinHeight() {
  u32 v = owner ? owner->getOwnMinHeight() : 0;
  if (cacheFlags & LAYOUT_OVERLAY)
    for (size_t i = 0; i < childCount(owner); i++) {
      u32 c = owner->children[i]->getMinHeight();
      if (c > v) v = c;
    }
  return v;
}

u32 Layout::computePreferredWidth() {
  u32 v = owner ? owner->getOwnPreferredWidth() : 0;
  if (cacheFlags & LAYOUT_OVERLAY)
    for (size_t i = 0; i < childCount(owner); i++) {
      u32 c = owner->children[i]->getPreferredWidth();
      if (c > v) v = c;
    }
  return v;
}

u32 Layout::computePreferredHeight() {
  u32 v = owner ? owner->getOwnPreferredHeight() : 0;
  if (cacheFlags & LAYOUT_OVERLAY)
    for (size_t i = 0; i < childCount(owner); i++) {
      u32 c = owner->children[i]->getPreferredHeight();
      if (c > v) v = c;
    }
  return v;
}

void Layout::placeHorizontally(u32 x, u32 width) {
  if (!owner) return;
  // The group is placed first because the children are given the width it then reports, not the
  // width asked for. Child positions count from 1 inside the group.
  owner->setOwnHorizontalPlace(x, width);
  if (cacheFlags & LAYOUT_OVERLAY)
    for (size_t i = 0; i < childCount(owner); i++)
      owner->children[i]->setHorizontalPlace(1, owner->width());
}

void Layout::placeVertically(u32 y, u32 height) {
  if (!owner) return;
  owner->setOwnVerticalPlace(y, height);
  if (cacheFlags & LAYOUT_OVERLAY)
    for (size_t i = 0; i < childCount(owner); i++)
      owner->children[i]->setVerticalPlace(1, owner->height());
}

// Sets the overlay bit for one call and afterwards restores that bit alone. Cache bits set during
// the call survive: flags of 0x04 that become 0x64 end as 0x24, where writing back the saved byte
// would lose 0x20.
#define WITH_OVERLAY(call)                      \
  u8 saved = cacheFlags;                        \
  cacheFlags |= LAYOUT_OVERLAY;                 \
  auto result = call;                           \
  cacheFlags = u8((cacheFlags & ~LAYOUT_OVERLAY) | (saved & LAYOUT_OVERLAY)); \
  return result

// The qualified name calls the base rule directly. A virtual call would land in an override that
// itself calls this helper, and would never end.
u32 Layout::overlayMinWidth() { WITH_OVERLAY(Layout::computeMinWidth()); }
u32 Layout::overlayMinHeight() { WITH_OVERLAY(Layout::computeMinHeight()); }
u32 Layout::overlayPreferredWidth() { WITH_OVERLAY(Layout::computePreferredWidth()); }
u32 Layout::overlayPreferredHeight() { WITH_OVERLAY(Layout::computePreferredHeight()); }

void Layout::overlayPlaceHorizontally(u32 x, u32 width) {
  u8 saved = cacheFlags;
  cacheFlags |= LAYOUT_OVERLAY;
  // Qualified for the same reason as in the size helpers: ColumnLayout's override of this method
  // comes straight back here.
  Layout::placeHorizontally(x, width);
  cacheFlags = u8((cacheFlags & ~LAYOUT_OVERLAY) | (saved & LAYOUT_OVERLAY));
}

void Layout::overlayPlaceVertically(u32 y, u32 height) {
  u8 saved = cacheFlags;
  cacheFlags |= LAYOUT_OVERLAY;
  Layout::placeVertically(y, height);
  cacheFlags = u8((cacheFlags & ~LAYOUT_OVERLAY) | (saved & LAYOUT_OVERLAY));
}

// The bit, not the value, tells whether the size is known, since 0 is a valid size. The result
// holds until invalidate clears the bit.
u32 Layout::cachedPreferredWidth() {
  if (!(cacheFlags & LAYOUT_PREF_WIDTH)) {
    preferredWidth = computePreferredWidth();
    cacheFlags |= LAYOUT_PREF_WIDTH;
  }
  return preferredWidth;
}

u32 Layout::cachedPreferredHeight() {
  if (!(cacheFlags & LAYOUT_PREF_HEIGHT)) {
    preferredHeight = computePreferredHeight();
    cacheFlags |= LAYOUT_PREF_HEIGHT;
  }
  return preferredHeight;
}

u32 Layout::cachedMinWidth() {
  if (!(cacheFlags & LAYOUT_MIN_WIDTH)) {
    // Policy 0 fixes the group at its preferred width, so minimum and maximum both equal it: a
    // preferred width of 16 gives 16 for all three.
    minWidth = owner && owner->hPolicy == 0 ? cachedPreferredWidth() : computeMinWidth();
    cacheFlags |= LAYOUT_MIN_WIDTH;
  }
  return minWidth;
}

u32 Layout::cachedMinHeight() {
  if (!(cacheFlags & LAYOUT_MIN_HEIGHT)) {
    minHeight = owner && owner->vPolicy == 0 ? cachedPreferredHeight() : computeMinHeight();
    cacheFlags |= LAYOUT_MIN_HEIGHT;
  }
  return minHeight;
}

// The maximum comes from the group alone; unlike the other sizes, it takes no account of the
// children in any layout.
u32 Layout::cachedMaxWidth() {
  if (!(cacheFlags & LAYOUT_MAX_WIDTH)) {
    if (!owner)
      maxWidth = 0;
    else
      maxWidth = owner->hPolicy == 0 ? cachedPreferredWidth() : owner->getOwnMaxWidth();
    cacheFlags |= LAYOUT_MAX_WIDTH;
  }
  return maxWidth;
}

u32 Layout::cachedMaxHeight() {
  if (!(cacheFlags & LAYOUT_MAX_HEIGHT)) {
    if (!owner)
      maxHeight = 0;
    else
      maxHeight = owner->vPolicy == 0 ? cachedPreferredHeight() : owner->getOwnMaxHeight();
    cacheFlags |= LAYOUT_MAX_HEIGHT;
  }
  return maxHeight;
}

// A group of policy 0 never takes more than its preferred width, and the surplus is left beside
// it. With x 5, width 30 and a preferred width of 20, the group starts at 10 when centred, at 15
// when right-aligned and at 5 otherwise. An area narrower than preferred is passed on unchanged.
void Layout::setHorizontalPlace(u32 x, u32 width) {
  if (owner && owner->hPolicy == 0) {
    u32 p = cachedPreferredWidth();
    if (width > p) {
      if (owner->flags & OBJ_CENTRE_H)
        x += (width - p) / 2;
      else if (owner->flags & OBJ_RIGHT)
        x += width - p;
      width = p;
    }
  }
  placeHorizontally(x, width);
  // Sizes are asked for afresh after a placing. GridLayout absorbs this call through
  // keepAfterPlacing, so that its grid lasts into the vertical pass.
  invalidate();
}

void Layout::setVerticalPlace(u32 y, u32 height) {
  if (owner && owner->vPolicy == 0) {
    u32 p = cachedPreferredHeight();
    if (height > p) {
      if (owner->flags & OBJ_CENTRE_V)
        y += (height - p) / 2;
      else if (owner->flags & OBJ_BOTTOM)
        y += height - p;
      height = p;
    }
  }
  placeVertically(y, height);
  invalidate();
}

// ---------------------------------------------------------------- line and column

namespace {

// One direction of a line or column layout, read through these accessors.
struct Axis {
  bool across;  // true: widths (line), false: heights (column)
  u32 preferred(ObjetEcran* o) const { return across ? o->getPreferredWidth() : o->getPreferredHeight(); }
  u32 minimum(ObjetEcran* o) const { return across ? o->getMinWidth() : o->getMinHeight(); }
  u32 maximum(ObjetEcran* o) const { return across ? o->getMaxWidth() : o->getMaxHeight(); }
  u8 policy(ObjetEcran* o) const { return across ? o->hPolicy : o->vPolicy; }
  u8 centreBit() const { return across ? OBJ_CENTRE_H : OBJ_CENTRE_V; }
  u8 endBit() const { return across ? OBJ_RIGHT : OBJ_BOTTOM; }
  // The gap between a child and the next one.
  u32 gap(ObjetEcran* a, ObjetEcran* b) const {
    u32 x = across ? a->marginRight : a->marginBottom;
    u32 y = across ? b->marginLeft : b->marginTop;
    // Facing margins overlap instead of adding up: 2 and 1 leave a gap of 2, not 3.
    return x > y ? x : y;
  }
  void place(ObjetEcran* o, u32 at, u32 size) const {
    if (across)
      o->setHorizontalPlace(at, size);
    else
      o->setVerticalPlace(at, size);
  }
};

// Adds the children's sizes and the gaps between them; the outer margins of the first and last
// child do not count. Sizes 10 and 5 with a gap of 2 give 17. The group must not be null, which
// callers ensure by testing childCount first.
u32 sumAlong(Groupe* g, const Axis& axis, bool minimum) {
  size_t n = g->children.getCount();
  u32 s = 0;
  for (size_t i = 0; i < n; i++) {
    ObjetEcran* c = g->children[i];
    s += minimum ? axis.minimum(c) : axis.preferred(c);
    if (i + 1 < n) s += axis.gap(c, g->children[i + 1]);
  }
  return s;
}

// Policy 254 only grows and 255 only shrinks, both at weight 128. Other values serve as the weight
// in both directions, so 0 keeps the preferred size during the weighted passes.
u32 growWeight(u8 policy) { return policy == 254 ? 128 : policy == 255 ? 0 : policy; }
u32 shrinkWeight(u8 policy) { return policy == 254 ? 0 : policy == 255 ? 128 : policy; }

// The placing of a line (across) or a column (down) of children inside W cells.
void placeRow(Groupe* g, const Axis& axis, u32 S, u32 W) {
  size_t n = g->children.getCount();
  // One block holds three arrays of n entries: sizes, gaps and limits. Only w may be freed; gap
  // and limit point into the same block.
  u32* w = static_cast<u32*>(::operator new(n * sizeof(u32) * 3));
  u32* gap = w + n;
  u32* limit = gap + n;
  u8* acc = static_cast<u8*>(::operator new(n));
  // An object is never narrower than one cell: a preferred size of 0 counts as 1, so that
  // such a child takes its own cell and does not land on its neighbour.
  u64 sum = 0;
  for (size_t i = 0; i < n; i++) {
    w[i] = axis.preferred(g->children[i]);
    if (w[i] == 0) w[i] = 1;
    gap[i] = i + 1 < n ? axis.gap(g->children[i], g->children[i + 1]) : 0;
    sum += u64(w[i]) + gap[i];
  }
  // The caller's S may count a child of size 0 as 0. Preferred sizes 0 and 5 arrive as 5 but take
  // 6 cells here, and the comparisons with W below need the real sum.
  if (sum != S) S = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(sum);
  // The value n stands for none. The scan finds the first unbroken run of centred children and
  // stops at the first end-aligned child; a centred child after a break in the run is treated like
  // an ordinary one.
  size_t firstRight = n, runFirst = n, runLast = n;
  for (size_t i = 0; i < n; i++) {
    u8 f = g->children[i]->flags;
    if (f & axis.endBit()) {
      firstRight = i;
      break;
    }
    if (runFirst == n) {
      if (f & axis.centreBit()) runFirst = runLast = i;
    } else if (runLast + 1 == i && (f & axis.centreBit())) {
      runLast = i;
    }
  }
  u32 x0 = 1;
  if (S < W) {
    for (size_t i = 0; i < n; i++) {
      limit[i] = axis.maximum(g->children[i]);
      acc[i] = 0;
    }
    // Weight passes; a child at its limit or of weight 0 keeps no pass going, and a pass
    // that changes nothing ends them.
    bool changed = true;
    // Each pass adds a child's weight to its accumulator, and reaching 128 buys one cell while the
    // remainder is kept. Weights 128 and 64 sharing 3 spare cells end with 2 and 1 after two
    // passes. S is tested inside the inner loop too, so the last cell is not spent twice.
    while (changed && S < W) {
      changed = false;
      for (size_t i = 0; i < n && S < W; i++) {
        if (w[i] >= limit[i]) continue;
        u32 weight = growWeight(axis.policy(g->children[i]));
        if (weight == 0) continue;
        acc[i] = u8(acc[i] + weight);
        changed = true;
        if (acc[i] & 0x80) {
          acc[i] &= 0x7F;
          w[i]++;
          S++;
        }
      }
    }
    if (S < W && runFirst < n) {
      u64 before = 0, run = 0, after = 0;
      for (size_t i = 0; i < runFirst; i++) before += u64(w[i]) + gap[i];
      for (size_t i = runFirst; i < runLast; i++) run += u64(w[i]) + gap[i];
      run += w[runLast];
      after = gap[runLast];
      for (size_t i = runLast + 1; i < n; i++) after += u64(w[i]) + gap[i];
      // The offset at which the run would sit in the middle of W. With W 40, 10 cells before, a
      // run of 10 and 5 after, it is 15, so the run moves by 5. If the children before it already
      // reach past that point, the run does not move.
      u64 off = run < W ? (W - run) / 2 : 0;
      u32 shift = 0;
      if (off >= before) {
        shift = u32(off - before);
        // The centred run would push what follows beyond W, so it takes just the cells that are
        // free. With W 40, nothing before, a run of 10 and 25 after, the shift is 5 instead of 15.
        if (run + off > (W > after ? W - after : 0)) shift = W - S;
      }
      if (shift > W - S) shift = W - S;
      // The shift widens the gap in front of the run, or moves the start of the row when the run
      // comes first.
      if (runFirst > 0)
        gap[runFirst - 1] += shift;
      else
        x0 = 1 + shift;
      S += shift;
    }
    u32 rest = satSub(W, S);
    // Cells that no child could take. Without an end-aligned child the group's own flags move the
    // whole row; otherwise they go in front of the first end-aligned child, which pushes it and
    // everything after it to the end.
    if (firstRight == n) {
      if (g->flags & axis.centreBit())
        x0 += rest / 2;
      else if (g->flags & axis.endBit())
        x0 += rest;
    } else if (firstRight == 0) {
      x0 += rest;
    } else {
      gap[firstRight - 1] += rest;
    }
  } else if (S > W) {
    // Shrinking goes in stages, each used only while S still exceeds W: sizes by weight down to
    // their minimum, then the gaps, then sizes below the minimum down to 1.
    for (size_t i = 0; i < n; i++) {
      limit[i] = axis.minimum(g->children[i]);
      if (limit[i] == 0) limit[i] = 1;
      acc[i] = 0;
    }
    bool changed = true;
    while (changed && S > W) {
      changed = false;
      for (size_t i = 0; i < n && S > W; i++) {
        if (w[i] <= limit[i]) continue;
        u32 weight = shrinkWeight(axis.policy(g->children[i]));
        if (weight == 0) continue;
        acc[i] = u8(acc[i] + weight);
        changed = true;
        if (acc[i] & 0x80) {
          acc[i] &= 0x7F;
          w[i]--;
          S--;
        }
      }
    }
    changed = true;
    // One cell per gap and round, so the loss is spread: gaps 2 and 1 with 2 cells too many become
    // 1 and 0.
    while (changed && S > W) {
      changed = false;
      for (size_t i = 0; i < n && S > W; i++)
        if (gap[i] > 0) {
          gap[i]--;
          S--;
          changed = true;
        }
    }
    // Widths stop at 1: an object turns a width of 0 into 1, so going lower would only
    // lay a child over its neighbour.
    changed = true;
    while (changed && S > W) {
      changed = false;
      for (size_t i = 0; i < n && S > W; i++)
        if (w[i] > 1) {
          w[i]--;
          S--;
          changed = true;
        }
    }
  }
  // Positions start at 1 inside the group: sizes 5 and 3 with a gap of 1 are placed at 1 and 7.
  u32 x = x0;
  for (size_t i = 0; i < n; i++) {
    axis.place(g->children[i], x, w[i]);
    x += w[i] + gap[i];
  }
  ::operator delete(acc);
  ::operator delete(w);
}

}  // namespace

u32 LineLayout::computeMinWidth() {
  // Without children the base rule applies and gives the group's own minimum. With children only
  // their sum counts.
  if (childCount(owner) == 0) return Layout::computeMinWidth();
  return sumAlong(owner, Axis{true}, true);
}

u32 LineLayout::computePreferredWidth() {
  if (childCount(owner) == 0) return Layout::computePreferredWidth();
  return sumAlong(owner, Axis{true}, false);
}

void LineLayout::placeHorizontally(u32 x, u32 width) {
  if (!owner) return;
  // Must come before placeRow, which works with the width the group really received.
  owner->setOwnHorizontalPlace(x, width);
  if (childCount(owner) == 0) return;
  placeRow(owner, Axis{true}, cachedPreferredWidth(), owner->width());
}

u32 ColumnLayout::computeMinHeight() {
  if (childCount(owner) == 0) return Layout::computeMinHeight();
  return sumAlong(owner, Axis{false}, true);
}

u32 ColumnLayout::computePreferredHeight() {
  if (childCount(owner) == 0) return Layout::computePreferredHeight();
  return sumAlong(owner, Axis{false}, false);
}

void ColumnLayout::placeVertically(u32 y, u32 height) {
  if (!owner) return;
  owner->setOwnVerticalPlace(y, height);
  if (childCount(owner) == 0) return;
  placeRow(owner, Axis{false}, cachedPreferredHeight(), owner->height());
}

// ---------------------------------------------------------------- grid

GridLayout::GridLayout(u32 minCols, u32 maxCols, bool stretchW, bool stretchH, u32 colGap,
                       u32 rGap)
    : Layout(false), minColumns(minCols), maxColumns(maxCols), columnGap(colGap), rowGap(rGap),
      rows(1), columns(1), cellWidth(0), cellHeight(0), gridComputed(0),
      stretchWidth(stretchW), stretchHeight(stretchH), keepAfterPlacing(0) {}

// Placing sets keepAfterPlacing, and the invalidate that ends setHorizontalPlace uses it up. The
// column count chosen for the widths therefore still holds when the heights are placed; otherwise
// the vertical pass would compute a new grid that need not match the x positions.
void GridLayout::invalidate() {
  if (keepAfterPlacing) {
    keepAfterPlacing = 0;
    return;
  }
  Layout::invalidate();
  gridComputed = 0;
}

// The minimum is applied after the maximum, and only when there are enough children to fill it.
// With limits 3 and 5, 8 becomes 5, and 2 becomes 3 for ten children but stays 2 for two. The
// result is at least 1, because callers divide by it.
u32 GridLayout::chooseColumns(u64 c) {
  if (maxColumns && c > maxColumns) c = maxColumns;
  if (minColumns && c < minColumns && childCount(owner) >= minColumns) c = minColumns;
  if (c == 0) c = 1;
  return u32(c);
}

static u64 ceilDiv(u64 a, u64 b) { return b ? (a + b - 1) / b : 0; }

void GridLayout::computeGrid(u32 width, u32 height) {
  // This method only tests the flag; the placing methods set it. Until then each call works the
  // grid out again for the size it is given.
  if (gridComputed) return;
  size_t n = childCount(owner);
  cellWidth = cellHeight = 0;
  for (size_t i = 0; i < n; i++) {
    u32 pw = owner->children[i]->getPreferredWidth(), ph = owner->children[i]->getPreferredHeight();
    if (pw > cellWidth) cellWidth = pw;
    if (ph > cellHeight) cellHeight = ph;
  }
  columns = chooseColumns(n);
  u64 cw = u64(cellWidth) + columnGap, ch = u64(cellHeight) + rowGap;
  // A cell of size and gap 0 gives one column (row).
  if (u64(columns) * cw - columnGap > width) columns = cw ? chooseColumns((width + u64(columnGap)) / cw) : 1;
  rows = u32(ceilDiv(n, columns));
  if (rows == 0) rows = 1;
  if (u64(rows) * ch - rowGap > height) {
    // Too high: the rows are cut to what fits and the columns raised to hold all children. Ten
    // children in 2 rows need 5 columns. The rows are then counted again, because chooseColumns
    // may have applied a limit.
    rows = ch ? u32((height + u64(rowGap)) / ch) : 1;
    if (rows == 0) rows = 1;
    columns = chooseColumns(ceilDiv(n, rows));
    rows = u32(ceilDiv(n, columns));
    if (rows == 0) rows = 1;
  }
}

u32 GridLayout::computeMinHeight() {
  size_t n = childCount(owner);
  if (n == 0) return Layout::computeMinHeight();
  u32 m = 0;
  for (size_t i = 0; i < n; i++) {
    u32 h = owner->children[i]->getMinHeight();
    if (h > m) m = h;
  }
  // Assumes the widest grid allowed: all children in one row, or ten children with at most 4
  // columns in 3 rows. At a minimum height of 1 and a gap of 1, that makes 3 * 2 - 1 = 5.
  u64 r = maxColumns && maxColumns < n ? ceilDiv(n, maxColumns) : 1;
  return u32(r * (u64(m) + rowGap) - rowGap);
}

u32 GridLayout::computePreferredWidth() {
  if (childCount(owner) == 0) return Layout::computePreferredWidth();
  computeGrid(windowWidth(), windowHeight());
  return u32((u64(cellWidth) + columnGap) * columns - columnGap);
}

u32 GridLayout::computePreferredHeight() {
  if (childCount(owner) == 0) return Layout::computePreferredHeight();
  computeGrid(windowWidth(), windowHeight());
  return u32((u64(cellHeight) + rowGap) * rows - rowGap);
}

void GridLayout::placeHorizontally(u32 x, u32 width) {
  if (owner) owner->setOwnHorizontalPlace(x, width);
  size_t n = childCount(owner);
  if (!owner || n == 0) {
    gridComputed = 1;
    keepAfterPlacing = 1;
    return;
  }
  // P has to come first in this declaration: obtaining it may compute the grid, which fills the
  // cellWidth read for cw.
  u32 P = cachedPreferredWidth(), W = owner->width(), cw = cellWidth, g = columnGap;
  if (P > W) {
    if (!gridComputed) {
      computeGrid(W, windowHeight());
      P = u32((u64(cellWidth) + columnGap) * columns - columnGap);
      cw = cellWidth;
    }
    if (P > W) {
      // The share of one column, gap included. For W 30, 4 columns and a gap of 2 it is 8, so
      // cells get 6 and the row fills 30. If the share is no larger than the gap, the gap is
      // dropped: W 5 gives cells of 1.
      u32 q = u32((u64(W) + columnGap) / columns);
      if (columnGap < q) {
        cw = q - columnGap;
      } else {
        cw = W / columns;
        g = 0;
      }
      P = u32((u64(cw) + g) * columns - g);
    }
  }
  if (stretchWidth) {
    cw += satSub(W, P) / columns;
    P = u32((u64(cw) + g) * columns - g);
  }
  u32 spare = satSub(W, P), offset = 0;
  if (owner->flags & OBJ_CENTRE_H) {
    // Centring splits the spare cells over the gaps and both edges. A spare of 13 with 4 columns
    // adds 2 to each gap and starts at offset 3, half of the remainder 3 being rounded down.
    u32 d = spare / (columns + 1), r = spare % (columns + 1);
    g += d;
    offset = d + r / 2;
  } else if (owner->flags & OBJ_RIGHT) {
    offset = spare;
  } else if (columns > 1) {
    g += spare / (columns - 1);
  }
  u32 lastOffset = offset, lastGap = g;
  // An incomplete last row has its own spare room when centred or right-aligned. Otherwise it
  // keeps the offset and gap of the full rows, so that the columns stay in line.
  size_t k = n % columns;
  if (k != 0) {
    u32 rowWidth = u32((u64(cw) + columnGap) * k - columnGap);
    u32 lastSpare = satSub(W, rowWidth);
    if (owner->flags & OBJ_CENTRE_H) {
      u32 d = lastSpare / u32(k + 1);
      lastGap = columnGap + d;
      lastOffset = d + (lastSpare % u32(k + 1)) / 2;
    } else if (owner->flags & OBJ_RIGHT) {
      lastOffset = lastSpare;
      lastGap = columnGap;
    }
  }
  // For ten children in 4 columns this is 8. When the last row is full it is n, an index the loop
  // never reaches, so every row uses the common offset.
  size_t lastRowStart = k ? n - k : n;
  u32 px = offset + 1, gapNow = g;
  for (size_t i = 0; i < n; i++) {
    if (i % columns == 0) {
      if (i == lastRowStart) {
        px = lastOffset + 1;
        gapNow = lastGap;
      } else {
        px = offset + 1;
        gapNow = g;
      }
    }
    owner->children[i]->setHorizontalPlace(px, cw);
    px += cw + gapNow;
  }
  gridComputed = 1;
  keepAfterPlacing = 1;
}

void GridLayout::placeVertically(u32 y, u32 height) {
  if (owner) owner->setOwnVerticalPlace(y, height);
  size_t n = childCount(owner);
  if (!owner || n == 0) {
    gridComputed = 1;
    keepAfterPlacing = 1;
    return;
  }
  u32 P = cachedPreferredHeight(), H = owner->height(), ch = cellHeight, g = rowGap;
  if (P > H) {
    // After a horizontal placing the grid is fixed and this is skipped; a new column count here
    // would contradict the x positions already given. Too little height is then met by lower
    // cells.
    if (!gridComputed) {
      computeGrid(windowWidth(), H);
      P = u32((u64(cellHeight) + rowGap) * rows - rowGap);
      ch = cellHeight;
    }
    if (P > H) {
      u32 q = u32((u64(H) + rowGap) / rows);
      if (rowGap < q) {
        ch = q - rowGap;
      } else {
        ch = H / rows;
        g = 0;
      }
      P = u32((u64(ch) + g) * rows - g);
    }
  }
  if (stretchHeight) {
    ch += satSub(H, P) / rows;
    P = u32((u64(ch) + g) * rows - g);
  }
  u32 spare = satSub(H, P), first = 1;
  if (owner->flags & OBJ_CENTRE_V) {
    u32 d = spare / (rows + 1);
    g += d;
    first = d + (spare % (rows + 1)) / 2 + 1;
  } else if (owner->flags & OBJ_BOTTOM) {
    // The last row ends on the bottom line: H 20 and P 8 start at 13. The next line covers P
    // larger than H, where this unsigned result is unusable.
    first = H + 1 - P;
    if (P > H) first = 1;
  } else if (rows > 1) {
    g += spare / (rows - 1);
  }
  u32 py = first;
  for (size_t i = 0; i < n; i++) {
    owner->children[i]->setVerticalPlace(py, ch);
    // A new row starts after its last column: with 4 columns, after index 3.
    if ((i + 1) % columns == 0) py += ch + g;
  }
  gridComputed = 1;
  keepAfterPlacing = 1;
}
