// Rectangle helpers and the default colour table.
#include "ui/geometry.h"

#include <string.h>

#include "platform/console.h"

void translateRect(Rectangle& out, u32 originX, u32 originY, const Rectangle& r) {
  out.left = r.left + originX - 1;
  out.top = r.top + originY - 1;
  out.right = r.right + originX - 1;
  out.bottom = r.bottom + originY - 1;
}

void rectFromOriginSize(Rectangle& out, u32 x, u32 y, u32 width, u32 height) {
  out.left = x;
  out.top = y;
  out.right = x + width - 1;
  out.bottom = y + height - 1;
}

void centredRect(Rectangle& out, u32 width, u32 height) {
  u32 windowWidth = textWindowRight + 1 - textWindowLeft;
  u32 windowHeight = textWindowBottom + 1 - textWindowTop;
  // A size larger than the window starts at its first cell instead of wrapping round.
  u32 dx = windowWidth > width ? (windowWidth - width) >> 1 : 0;
  u32 dy = windowHeight > height ? (windowHeight - height) >> 1 : 0;
  out.left = dx + 1;
  out.right = dx + width;
  out.top = dy + 1;
  out.bottom = dy + height;
}

bool rectEquals(const Rectangle& a, const Rectangle& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool rectDiffers(const Rectangle& a, const Rectangle& b) { return !rectEquals(a, b); }

void rectSetWidth(Rectangle& r, u32 width) { r.right = r.left + width - 1; }

void rectSetHeight(Rectangle& r, u32 height) { r.bottom = r.top + height - 1; }

bool rectContains(const Rectangle& r, u32 x, u32 y) {
  return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

// The Windows console numbers its colours differently (blue 1, red 4, bright 8 to 15 as
// attributes of their own), so each build has its own defaults; the Linux table keeps every
// background below 8 because curses shows brightness through bold, on the foreground only.
static const u32 kDefaultColours[COLOUR_ROLE_COUNT] = {
#ifdef _WIN32
    0, 0, 7, 7, 7, 15, 0, 15, 7, 7, 15, 7, 4, 2, 0, 2, 14, 1, 1, 14, 9, 4, 14,
    7, 15, 1, 8, 0, 3, 7, 15, 9, 1, 14, 6, 12, 4, 3, 15, 0, 7, 1, 7, 2, 0,
#else
    0, 0, 7, 7, 7, 6, 0, 15, 7, 7, 15, 7, 1, 2, 0, 2, 13, 4, 15, 2, 6, 1, 11,
    7, 15, 4, 0, 2, 6, 7, 15, 6, 4, 6, 5, 3, 1, 6, 15, 0, 7, 4, 7, 2, 0,
#endif
};

void SetDefaultColors(u32* table) { memcpy(table, kDefaultColours, sizeof kDefaultColours); }

void CopyColors(u32* destination, const u32* source) {
  memmove(destination, source, COLOUR_TABLE_BYTES);
}
