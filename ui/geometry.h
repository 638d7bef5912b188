// Screen rectangles and colour tables of the text-mode toolkit.
//
// Every screen object is placed by a Rectangle (1-based, inclusive, relative to its parent;
// a root's rectangle is relative to the console text window) and draws with the colour
// numbers of a ColourTable, indexed by role.
#ifndef QV_UI_GEOMETRY_H
#define QV_UI_GEOMETRY_H

#include "foundation/types.h"

struct Rectangle {
  u32 left;
  u32 top;
  u32 right;
  u32 bottom;
};

// (1, 1, 0, 0): no fixed place; size and place are left to the parent or its layout.
const Rectangle kAutoSizeRect = {1, 1, 0, 0};

// Widths and heights are unsigned 32-bit arithmetic and are not clamped: a rectangle whose
// right is one less than its left has width 0.
inline u32 rectWidth(const Rectangle& r) { return r.right + 1 - r.left; }
inline u32 rectHeight(const Rectangle& r) { return r.bottom + 1 - r.top; }

// The rectangle moved so that its (1, 1) lands on (originX, originY).
void translateRect(Rectangle& out, u32 originX, u32 originY, const Rectangle& r);
void rectFromOriginSize(Rectangle& out, u32 x, u32 y, u32 width, u32 height);
// A rectangle of that size centred in the text window; the odd cell goes right and down.
// A size larger than the text window starts at (1, 1).
void centredRect(Rectangle& out, u32 width, u32 height);
bool rectEquals(const Rectangle& a, const Rectangle& b);
bool rectDiffers(const Rectangle& a, const Rectangle& b);
void rectSetWidth(Rectangle& r, u32 width);
void rectSetHeight(Rectangle& r, u32 height);
bool rectContains(const Rectangle& r, u32 x, u32 y);

// Colour numbers 0 to 15. Linux: curses colours (0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white), 8 to 15 the same shown bright (bold foreground).
// Windows: console attributes (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey, 8 dark grey ... 15 white).
enum {
  COLOUR_ROLE_COUNT = 45,
  COLOUR_TABLE_BYTES = COLOUR_ROLE_COUNT * 4
};

// The colour roles; the comment says which widget reads it.
enum ColourRole {
  CR_SCREEN_BACKGROUND = 0,        // area left bare when a window that saved nothing goes
  CR_WINDOW_FRAME = 1,             // frame; title text of the active and of a disabled window
  CR_TITLE_DISABLED_BACK = 2,
  CR_TITLE_INACTIVE_TEXT = 3,
  CR_WINDOW_BACK = 4,              // interior; scrolled groups; tall-button shadow in groups
  CR_TITLE_BACK = 5,
  CR_LABEL_TEXT = 6,               // labels, scrolling text, hypertext
  CR_LABEL_TEXT_DISABLED = 7,
  CR_LABEL_BACK = 8,
  CR_LABEL_BACK_DISABLED = 9,
  CR_BUTTON_TEXT = 10,             // also hypertext link text
  CR_BUTTON_TEXT_DISABLED = 11,
  CR_BUTTON_HOTKEY = 12,
  CR_BUTTON_FACE = 13,             // also hypertext link background
  CR_BUTTON_FACE_FOCUSED = 14,
  CR_BUTTON_SHADOW = 15,
  CR_FIELD_TEXT = 16,
  CR_FIELD_BACK = 17,
  CR_FIELD_MARK_TEXT = 18,
  CR_FIELD_MARK_BACK = 19,
  CR_FIELD_BACK_DISABLED = 20,
  CR_FIELD_SCROLL_MARK = 21,
  CR_LIST_TEXT = 22,
  CR_LIST_TEXT_DISABLED = 23,
  CR_LIST_SELECTED_TEXT = 24,
  CR_LIST_BACK = 25,
  CR_LIST_BAR = 26,                // current-item bar, list not focused
  CR_LIST_BAR_FOCUSED = 27,
  CR_LIST_SELECTED_BACK = 28,
  CR_SCROLLBAR_GLYPH = 29,
  CR_SCROLLBAR_GLYPH_FOCUSED = 30,
  CR_SCROLLBAR_BACK = 31,
  CR_PROGRESS_TODO = 32,
  CR_PROGRESS_QUARTER = 33,
  CR_PROGRESS_HALF = 34,
  CR_PROGRESS_THREE_QUARTERS = 35,
  CR_PROGRESS_DONE = 36,
  CR_CHECKBOX_BACK = 37,
  CR_CHECKBOX_TEXT_FOCUSED = 38,
  CR_CHECKBOX_TEXT = 39,
  CR_CHECKBOX_TEXT_DISABLED = 40,
  CR_TEXTVIEW_BACK = 41,
  CR_TEXTVIEW_TEXT = 42,
  CR_TEXTVIEW_HIGHLIGHT = 43,      // marked text; hex-view cursor cell; current difference
  CR_TEXTVIEW_HIGHLIGHT2 = 44      // mirrored cursor cell; the other differences
};

// 45 colour numbers by role. A screen object owns its table (allocated with the checked
// allocator as COLOUR_TABLE_BYTES); an object without one uses its nearest ancestor's.
typedef u32 ColourTable[COLOUR_ROLE_COUNT];

// Writes the build's 45 default colours into table.
void SetDefaultColors(u32* table);
void CopyColors(u32* destination, const u32* source);

#endif
