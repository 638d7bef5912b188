// Scroll bars and scroll objects.
#include "ui/scrollbar.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "ui/console_port.h"

// ---------------------------------------------------------------- ScrollBar

ScrollBar::ScrollBar(ObjetEcran* o, u64 t, u64 p, bool isPassive, const Rectangle& r, u32* table)
    : ObjetEcran(r, table), total(t), position(p), owner(o), thumb(0), thumbDrawn(0),
      passive(o && isPassive), usableDrawn(0) {
  if (!rectDiffers(r, kAutoSizeRect)) flags &= u8(~OBJ_ALIGN_MASK);
  // Total is a number of positions, so valid ones run from 0 to total - 1: with total 5, a
  // position of 9 becomes 4. A total below 2 means nothing to scroll, and testing it first keeps
  // total - 1 from wrapping at 0.
  if (total > kScrollTotalCap) total = kScrollTotalCap;
  if (total < 2)
    position = 0;
  else if (position > total - 1)
    position = total - 1;
}

// A passive bar has no focus of its own and mirrors its owner's. The constructor makes a bar
// passive just when it has an owner, so the pointer can be followed here.
bool ScrollBar::isActive() { return passive ? owner->isActive() : ObjetEcran::isActive(); }

void ScrollBar::activate(ActivationMode mode) {
  if (!passive) ObjetEcran::activate(mode);
  // Redrawn even when passive, because drawCell picks the glyph colour by isActive, which follows
  // the owner.
  if (isDisplayed()) display();
}

void ScrollBar::deactivate() {
  if (!passive) ObjetEcran::deactivate();
  if (isDisplayed()) display();
}

bool ScrollBar::isEnabled() { return enabledBit() && total > 1; }

void ScrollBar::enable() {
  ObjetEcran::enable();
  // Drawing moves the cursor, which may belong to another object at this moment.
  if (isDisplayed()) displayKeepingCursor();
}

void ScrollBar::disable() {
  ObjetEcran::disable();
  if (isDisplayed()) displayKeepingCursor();
}

void ScrollBar::setTotal(u64 count) {
  total = count > kScrollTotalCap ? kScrollTotalCap : count;
  if (total < 2)
    position = 0;
  else if (position > total - 1)
    position = total - 1;
  updateThumb();
}

// The position is clamped and stored before the owner redraws, since the owner reads it while
// drawing. With total 10, asking for 15 gives 9.
void ScrollBar::setPosition(u64 p, bool redraw) {
  position = total < 2 ? 0 : p > total - 1 ? total - 1 : p;
  updateThumb();
  if (redraw && owner && owner->isDisplayed()) owner->redisplay();
}

// Two cells hold arrows and one the thumb, so offsets run from 0 to L - 3, rounded to the nearest.
// With L 13 and total 101, position 50 gives (500 + 50) / 100 = 5 and position 100 gives 10. Below
// four cells the thumb cannot move.
u32 ScrollBar::thumbOffset(u64 p) {
  u32 L = getLength();
  if (total < 2 || L < 4) return 0;
  return u32((u64(L - 3) * p + (total - 1) / 2) / (total - 1));
}

// The rounded inverse of thumbOffset. With L 13 and total 101, offset 5 gives (5 + 500) / 10 = 50.
// Several positions may share an offset, and this picks one near their middle; the cap keeps an
// offset past the end valid.
u64 ScrollBar::positionForOffset(u32 t) {
  u32 L = getLength();
  if (total < 2 || L < 4) return 0;
  u64 p = (u64((L - 3) / 2) + u64(t) * (total - 1)) / (L - 3);
  return p > total - 1 ? total - 1 : p;
}

// The smallest position whose thumb offset is at least t. Worked out rather than walked: one
// thumb cell can stand for billions of positions of a large support.
static u64 leastPositionReaching(u64 t, u64 total, u32 L) {
  // Solves thumbOffset(p) >= t for p, rounding the division up. With L 13, total 101 and t 1, need
  // is 100 and half is 50, so p is (50 + 9) / 10 = 5; position 4 still rounds to offset 0.
  u64 half = (total - 1) / 2, need = t * (total - 1);
  if (need <= half) return 0;
  u64 span = L - 3;
  return (need - half + span - 1) / span;
}

// The lowest position that keeps the thumb at offset t. With L 13 and total 101, offset 5 starts
// at position 45. If positions are so few that none lands on t, the nearby position is returned as
// it is.
u64 ScrollBar::firstPositionForOffset(u32 t) {
  u64 p = positionForOffset(t);
  u32 L = getLength();
  if (total < 2 || L < 4 || thumbOffset(p) < t) return p;
  u64 first = leastPositionReaching(t, total, L);
  return first < p ? first : p;
}

u64 ScrollBar::lastPositionForOffset(u32 t) {
  u64 p = positionForOffset(t);
  u32 L = getLength();
  if (total < 2 || L < 4 || thumbOffset(p) > t) return p;
  // The last offset has no successor to search for, so it runs to the final position. Elsewhere
  // the answer is one below the first position of the next offset: with L 13 and total 101, offset
  // 6 starts at 55, so offset 5 ends at 54.
  if (t >= L - 3) return total - 1;
  u64 next = leastPositionReaching(u64(t) + 1, total, L);
  u64 last = next > 0 ? next - 1 : 0;
  if (last > total - 1) last = total - 1;
  return last > p ? last : p;
}

u64 ScrollBar::lineBack(u64 p) { return p > 0 ? p - 1 : 0; }
// Testing total first keeps total - 1 from wrapping when there are no positions.
u64 ScrollBar::lineOn(u64 p) { return total >= 2 && p < total - 1 ? p + 1 : p; }
u64 ScrollBar::pageBack(u64 p) {
  u32 L = getLength();
  return p > L ? p - L : 0;
}
u64 ScrollBar::pageOn(u64 p) {
  u32 L = getLength();
  if (total < 2 || L == 0) return p;
  // A page is the bar's length. With length 10 and total 25, position 10 goes to 20 and 20 goes to
  // the last, 24. Comparing total with L first keeps the subtraction from wrapping.
  return total >= L && p < total - L ? p + L : total - 1;
}

// Finds the position for a press at track offset t. The state in s lasts through one press: 0
// fresh, 1 on the thumb, 2 and 3 following the pointer back or on, 4 and 5 paging back or on. A
// jump goes straight to the offset and clears the state.
u64 ScrollBar::trackClick(u32 t, bool jump, u32* s) {
  u64 p = position;
  u32 at = thumbOffset(position);
  if (jump) {
    *s = 0;
    return positionForOffset(t);
  }
  if (t < at) {
    // Once the press has met the thumb, the thumb follows the pointer directly instead of paging.
    if (*s >= 1 && *s <= 3) {
      *s = 2;
      return positionForOffset(t);
    }
    // Paging on has carried the thumb past the pointer; staying put prevents it from swinging back
    // and forth while the button is held.
    if (*s == 5) return p;
    p = pageBack(position);
    // A page that would overshoot the pointer stops at it instead. If rounding leaves the thumb
    // where it was, one step is forced: with L 13, total 3 and position 2, a press at offset 9
    // maps back to 2, so it goes to 1.
    if (thumbOffset(p) < t) {
      p = positionForOffset(t);
      if (thumbOffset(p) == at && p > 0) p--;
    }
    *s = 4;
    return p;
  }
  if (t > at) {
    if (*s >= 1 && *s <= 3) {
      *s = 3;
      return positionForOffset(t);
    }
    if (*s == 4) return p;
    p = pageOn(position);
    if (thumbOffset(p) > t) {
      p = positionForOffset(t);
      if (thumbOffset(p) == at && total >= 2 && p < total - 1) p++;
    }
    *s = 5;
    return p;
  }
  // The thumb has reached the pointer, yet more positions may share its cell, so paging goes on to
  // the last of them. With L 13 and total 101, holding at offset 5 from position 0 visits 13, 26,
  // 39, 52 and then 54.
  if (*s == 3 || *s == 5) {
    p = pageOn(position);
    if (thumbOffset(p) > at) p = lastPositionForOffset(at);
    *s = 3;
  } else if (*s == 2 || *s == 4) {
    p = pageBack(position);
    if (thumbOffset(p) < at) p = firstPositionForOffset(at);
    *s = 2;
  } else {
    p = positionForOffset(at);
    *s = 1;
  }
  return p;
}

void ScrollBar::drawCell(bool vertical, u32 index, u32 glyph) {
  // The cell index counts along the bar, so it is added to the row of a vertical bar and to the
  // column of a horizontal one.
  Rectangle r = getScreenRect();
  u32 x = vertical ? r.left : r.left + index, y = vertical ? r.top + index : r.top;
  tkColours(colour(isActive() ? CR_SCROLLBAR_GLYPH_FOCUSED : CR_SCROLLBAR_GLYPH),
            colour(CR_SCROLLBAR_BACK));
  tkGoto(x, y);
  if (glyph == ' ' || glyph == '#') {
    char text[2] = {char(glyph), 0};
    tkWrite(text);
  } else {
    toolkitConsole.putChar(glyph);
  }
}

void ScrollBar::drawBar(bool vertical) {
  ObjetEcran::display();
  u32 L = getLength();
  bool on = usable();
  // Records what the screen shows, so that updateThumbCells can later repaint just the cells that
  // differ.
  usableDrawn = on;
  thumb = thumbOffset(position);
  u32 x = 0, y = 0;
  toolkitConsole.whereXY(&x, &y);
  MouseDisable();
  // The whole length is blanked first; arrows and thumb then go on top, as far as the length has
  // room for them.
  for (u32 i = 0; i < L; i++) drawCell(vertical, i, ' ');
  if (L >= 2 && on) {
    drawCell(vertical, 0, vertical ? GLYPH_ARROW_UP : GLYPH_ARROW_LEFT);
    drawCell(vertical, L - 1, vertical ? GLYPH_ARROW_DOWN : GLYPH_ARROW_RIGHT);
  }
  if (L >= 3 && on) {
    // The thumb sits one cell further than its offset, because cell 0 holds the first arrow.
    drawCell(vertical, thumb + 1, '#');
    thumbDrawn = thumb;
  }
  tkGoto(x, y);
  MouseEnable();
}

void ScrollBar::updateThumbCells(bool vertical) {
  thumb = thumbOffset(position);
  bool on = usable();
  // Returns when nothing visible would change: the bar is as usable as before, and its thumb has
  // not moved or is not shown.
  if ((!on || thumb == thumbDrawn) && on == (usableDrawn != 0)) return;
  if (isDisplayed()) {
    u32 L = getLength();
    u32 x = 0, y = 0;
    toolkitConsole.whereXY(&x, &y);
    MouseDisable();
    // An unusable bar was drawn blank, so there is no old thumb to erase, but the arrows have to
    // be added.
    if (!usableDrawn) {
      if (L >= 2) {
        drawCell(vertical, 0, vertical ? GLYPH_ARROW_UP : GLYPH_ARROW_LEFT);
        drawCell(vertical, L - 1, vertical ? GLYPH_ARROW_DOWN : GLYPH_ARROW_RIGHT);
      }
      if (on && L > 2) drawCell(vertical, thumb + 1, '#');
    } else {
      // Erases the thumb at the offset where it was drawn, not at its new one. If the bar has
      // become unusable, the arrows go too.
      if (L >= 3) drawCell(vertical, thumbDrawn + 1, ' ');
      if (on) {
        if (L >= 3) drawCell(vertical, thumb + 1, '#');
      } else if (L >= 2) {
        drawCell(vertical, 0, ' ');
        drawCell(vertical, L - 1, ' ');
      }
    }
    tkGoto(x, y);
    MouseEnable();
  }
  thumbDrawn = thumb;
  usableDrawn = on;
}

void ScrollBar::handleBarEvent(InputEvent& event, bool vertical) {
  if (!isActive()) return;
  if (event.kind == EVENT_KEY) {
    if (total < 2) return;
    u32 k = event.key;
    u64 p = position;
    // The two bars share the keys between them: the vertical one takes Page Up, Page Down, Up and
    // Down; the horizontal one takes Home, End, Left and Right, where Home and End move by a page
    // and not to the ends. Other keys stay in the event for others.
    if (k == (vertical ? KC_PGUP : KC_HOME))
      p = pageBack(position);
    else if (k == (vertical ? KC_PGDN : KC_END))
      p = pageOn(position);
    else if (k == (vertical ? KC_UP : KC_LEFT))
      p = lineBack(position);
    else if (k == (vertical ? KC_DOWN : KC_RIGHT))
      p = lineOn(position);
    else
      return;
    // The key is consumed even at the end of the range, where the position does not change.
    event.setNone();
    if (p != position) setPosition(p, true);
    return;
  }
  if (event.kind != EVENT_MOUSE || !isDisplayed()) return;
  // Kept outside the loop, so that trackClick remembers its direction through repeated events of
  // one press; reaching an arrow or using another button resets it.
  u32 s = 0;
  while (mouseHit(event, 0, true)) {
    u32 L = getLength();
    if (total >= 2 && L >= 2) {
      Rectangle r = getScreenRect();
      u32 cell = vertical ? event.y - r.top : event.x - r.left;
      u64 p = position;
      bool arrow = false;
      if (cell == 0) {
        s = 0;
        arrow = event.buttons == MOUSE_LEFT;
        if (arrow) p = lineBack(position);
      } else if (cell == L - 1) {
        s = 0;
        arrow = event.buttons == MOUSE_LEFT;
        if (arrow) p = lineOn(position);
      } else if (L >= 3 && (event.buttons == MOUSE_LEFT || event.buttons == MOUSE_RIGHT)) {
        // The offset passed leaves out the first arrow's cell, so track cell 1 is offset 0. The
        // right button asks for a direct jump.
        p = trackClick(cell - 1, event.buttons == MOUSE_RIGHT, &s);
      } else {
        s = 0;
      }
      if (p != position) setPosition(p, true);
      if (arrow) {
        // The repeat pause is the wait between two polls of a held arrow.
        toolkitConsole.pause(kRepeatPauseMs);
        if (!toolkitConsole.poll(event)) return;
        // The held arrow has already polled its next event, so the poll at the end of the loop
        // must be skipped or that event would be lost.
        continue;
      }
    }
    if (!pollNextEvent(event)) return;
  }
}

// ---------------------------------------------------------------- the two bars

static u32 preferredLength(u64 total) {
  // Two cells more than the positions give the thumb one cell for each: total 5 asks for 7 cells,
  // hence offsets 0 to 4. An empty bar gets 10, and totals near the 32-bit limit skip the addition
  // so that it cannot wrap.
  if (total == 0) return 10;
  if (total >= 0xFFFFFFFDull) return u32(total > 0xFFFFFFFFull ? 0xFFFFFFFFu : total);
  return u32(total + 2);
}

VertScrollBar::VertScrollBar(ObjetEcran* o, u64 t, u64 p, bool isPassive, const Rectangle& r,
                             u32* table)
    : ScrollBar(o, t, p, isPassive, r, table) {
  // An auto-size bar is fixed at one column and free in height; 4 is the shortest length at which
  // the thumb can move.
  if (!rectDiffers(r, kAutoSizeRect)) {
    hPolicy = 0;
    vPolicy = 128;
    preferredWidth = minWidth = maxWidth = 1;
    minHeight = 4;
    setPreferredHeight(preferredLength(t));
    // An owner that already has a place gets the bar in its rightmost column, over its full
    // height.
    if (o && rectDiffers(o->rect, kAutoSizeRect))
      rectFromOriginSize(rect, o->rect.right, o->rect.top, 1, o->height());
  }
  updateThumb();
}

// The thumb's offset depends on the length, so it is worked out again after the change.
void VertScrollBar::setLength(u32 cells) {
  rectSetHeight(rect, cells > 1024 ? 1024 : cells);
  updateThumb();
}

void VertScrollBar::setVerticalPlace(u32 y, u32 h) {
  ObjetEcran::setVerticalPlace(y, h);
  setLength(height());
}

HorizScrollBar::HorizScrollBar(ObjetEcran* o, u64 t, u64 p, bool isPassive, const Rectangle& r,
                               u32* table)
    : ScrollBar(o, t, p, isPassive, r, table) {
  // The same as the vertical bar turned on its side: one row high, free in width, and in the
  // owner's bottom row when the owner has a place.
  if (!rectDiffers(r, kAutoSizeRect)) {
    hPolicy = 128;
    vPolicy = 0;
    preferredHeight = minHeight = maxHeight = 1;
    minWidth = 4;
    setPreferredWidth(preferredLength(t));
    if (o && rectDiffers(o->rect, kAutoSizeRect))
      rectFromOriginSize(rect, o->rect.left, o->rect.bottom, o->width(), 1);
  }
  updateThumb();
}

void HorizScrollBar::setLength(u32 cells) {
  rectSetWidth(rect, cells > 1024 ? 1024 : cells);
  updateThumb();
}

void HorizScrollBar::setHorizontalPlace(u32 x, u32 w) {
  ObjetEcran::setHorizontalPlace(x, w);
  setLength(width());
}

// ---------------------------------------------------------------- ScrollObject

ScrollObject::ScrollObject(const Rectangle& r, u32* table)
    : ObjetEcran(r, table), contentLines(0), contentColumns(0),
      verticalBar(this, 0, 0, true, kAutoSizeRect, 0), horizontalBar(this, 0, 0, true, kAutoSizeRect, 0),
      verticalBarPolicy(BAR_WHEN_NEEDED), horizontalBarPolicy(BAR_WHEN_NEEDED) {}

ScrollObject::~ScrollObject() {
  // Subclasses erase what they drew; the bars only lose their displayed state.
  if (isDisplayed()) ScrollObject::undisplay();
}

bool ScrollObject::isVerticalBarShown() {
  return verticalBarPolicy == BAR_ALWAYS ||
         (verticalBarPolicy == BAR_WHEN_NEEDED && verticalBar.total >= 2);
}

bool ScrollObject::isHorizontalBarShown() {
  return horizontalBarPolicy == BAR_ALWAYS ||
         (horizontalBarPolicy == BAR_WHEN_NEEDED && horizontalBar.total >= 2);
}

// The number of first lines or columns that can be shown: 100 lines in 20 rows give 81 positions,
// 0 to 80. Content that fits gives 0, which counts as nothing to scroll.
static u64 barTotal(u64 content, u32 length) { return content > length ? content + 1 - length : 0; }

// Fits both bars to a new content size. Returns 0 when neither position changed, 2 when a position
// was clamped, and 1 when either direction began or ceased to need scrolling, which calls for a
// full display and not just a redisplay.
u32 ScrollObject::relayout(u64 lines, u64 columns, bool redraw) {
  bool hadV = verticalBar.total >= 2, hadH = horizontalBar.total >= 2;
  u64 posV = verticalBar.position, posH = horizontalBar.position;
  // An inactive object must not move a cursor that another object is using, so its position is
  // saved for the end.
  bool keepCursor = !isActive() && toolkitConsole.cursorShape() != 0;
  u32 cx = 0, cy = 0;
  if (keepCursor) toolkitConsole.whereXY(&cx, &cy);
  if (isDisplayed()) {
    verticalBar.setDisplayed(false);
    horizontalBar.setDisplayed(false);
  }
  contentLines = lines;
  contentColumns = columns;
  u32 h = height(), w = width();
  verticalBar.setLength(h);
  verticalBar.setTotal(barTotal(lines, h));
  horizontalBar.setLength(w);
  horizontalBar.setTotal(barTotal(columns, w));
  // Each bar takes a cell from the other direction, so showing one can make the other necessary.
  // The test on w keeps w - 1 from wrapping, and an object not yet placed has no size to share.
  if (w != 0 && rectDiffers(rect, kAutoSizeRect)) {
    bool vBefore = isVerticalBarShown();
    if (vBefore) {
      horizontalBar.setLength(w - 1);
      horizontalBar.setTotal(barTotal(columns, w - 1));
    }
    if (isHorizontalBarShown()) {
      verticalBar.setLength(satSub(h, 1));
      verticalBar.setTotal(barTotal(lines, satSub(h, 1)));
      // Second round, for a vertical bar that became necessary through the horizontal one. With 20
      // by 10 cells, 21 columns and 10 lines, the horizontal bar leaves 9 rows, the vertical total
      // becomes 2, and the horizontal bar is redone for 19 columns with total 3.
      if (!vBefore && isVerticalBarShown()) {
        horizontalBar.setLength(w - 1);
        horizontalBar.setTotal(barTotal(columns, w - 1));
      }
    }
  }
  u32 result;
  if (hadV == (verticalBar.total >= 2) && hadH == (horizontalBar.total >= 2)) {
    if (isDisplayed()) {
      if (isVerticalBarShown()) {
        verticalBar.setDisplayed(true);
        verticalBar.updateThumb();
      }
      if (isHorizontalBarShown()) {
        horizontalBar.setDisplayed(true);
        horizontalBar.updateThumb();
      }
    }
    if (posV == verticalBar.position && posH == horizontalBar.position) {
      result = 0;
    } else {
      if (isDisplayed() && redraw) redisplay();
      result = 2;
    }
  } else {
    if (isDisplayed() && redraw) display();
    result = 1;
  }
  if (keepCursor && result != 0) {
    MouseDisable();
    tkGoto(cx, cy);
    MouseEnable();
  }
  return result;
}

void ScrollObject::setVerticalBarPolicy(u32 policy) {
  if (policy == verticalBarPolicy) return;
  verticalBarPolicy = policy;
  // The stored content size is laid out again, since the policy decides whether a bar takes a cell
  // from the view.
  relayout(contentLines, contentColumns, true);
}

void ScrollObject::setHorizontalBarPolicy(u32 policy) {
  if (policy == horizontalBarPolicy) return;
  horizontalBarPolicy = policy;
  relayout(contentLines, contentColumns, true);
}

void ScrollObject::setVerticalPosition(u64 line, bool redraw) {
  // An unchanged position is skipped, which saves the owner a redraw.
  if (line != verticalBar.position) verticalBar.setPosition(line, redraw);
}

void ScrollObject::setHorizontalPosition(u64 column, bool redraw) {
  if (column != horizontalBar.position) horizontalBar.setPosition(column, redraw);
}

void ScrollObject::handleMouse(InputEvent&) {}

void ScrollObject::setVerticalPlace(u32 y, u32 h) {
  bool was = isDisplayed();
  // Hidden before the move and displayed again at the end, so the steps between need no drawing
  // and relayout is told not to redraw.
  if (was) undisplay();
  ObjetEcran::setVerticalPlace(y, h > 1024 ? 1024 : h);
  // The horizontal bar lies in the object's last row. This direction is its thickness, not its
  // length, so the base placing is called directly.
  horizontalBar.ObjetEcran::setVerticalPlace(rect.bottom, 1);
  verticalBar.setVerticalPlace(rect.top, height());
  relayout(contentLines, contentColumns, false);
  // A preferred width that exactly matched the content loses a column to the vertical bar, so it
  // grows by one: 30 columns then ask for 31. A fixed width or one at its maximum is left alone.
  if (isVerticalBarShown() && hPolicy != 0 && preferredWidth == contentColumns &&
      preferredWidth < getMaxWidth())
    setPreferredWidth(preferredWidth + 1);
  if (was) display();
}

void ScrollObject::setHorizontalPlace(u32 x, u32 w) {
  bool was = isDisplayed();
  if (was) undisplay();
  ObjetEcran::setHorizontalPlace(x, w > 1024 ? 1024 : w);
  horizontalBar.setHorizontalPlace(rect.left, width());
  verticalBar.ObjetEcran::setHorizontalPlace(rect.right, 1);
  relayout(contentLines, contentColumns, false);
  if (isHorizontalBarShown() && vPolicy != 0 && preferredHeight == contentLines &&
      preferredHeight < getMaxHeight())
    setPreferredHeight(preferredHeight + 1);
  if (was) display();
}

void ScrollObject::resetPlace() {
  ObjetEcran::resetPlace();
  verticalBar.resetPlace();
  horizontalBar.resetPlace();
}

void ScrollObject::setParent(ObjetEcran* p) {
  ObjetEcran::setParent(p);
  // The bars take the object's own parent, not the object, because they are placed from its rect
  // and so use the same coordinates.
  verticalBar.setParent(p);
  horizontalBar.setParent(p);
}

void ScrollObject::activate(ActivationMode mode) {
  // The object goes first: its passive bars take their colour from its active state when they
  // redraw.
  ObjetEcran::activate(mode);
  verticalBar.activate(mode);
  horizontalBar.activate(mode);
}

void ScrollObject::deactivate() {
  ObjetEcran::deactivate();
  verticalBar.deactivate();
  horizontalBar.deactivate();
}

void ScrollObject::enable() {
  ObjetEcran::enable();
  verticalBar.enable();
  horizontalBar.enable();
}

void ScrollObject::disable() {
  ObjetEcran::disable();
  verticalBar.disable();
  horizontalBar.disable();
}

void ScrollObject::setDisplayed(bool on) {
  ObjetEcran::setDisplayed(on);
  // A bar is marked as displayed just when its policy shows it, so that a hidden bar neither draws
  // nor takes the mouse.
  verticalBar.setDisplayed(on && isVerticalBarShown());
  horizontalBar.setDisplayed(on && isHorizontalBarShown());
}

void ScrollObject::display() {
  ObjetEcran::display();
  if (isHorizontalBarShown())
    horizontalBar.display();
  else
    horizontalBar.setDisplayed(false);
  if (isVerticalBarShown())
    verticalBar.display();
  else
    verticalBar.setDisplayed(false);
  // With both bars shown, each stops one cell short, and the corner where they would meet belongs
  // to neither. It is filled with the background.
  if (isHorizontalBarShown() && isVerticalBarShown()) {
    Rectangle r = getScreenRect();
    MouseDisable();
    tkFillSpaces(r.right, r.bottom, 1, getBackgroundColour(), getBackgroundColour());
    MouseEnable();
  }
  // Virtual: this class's version just sets the displayed bit, and a subclass draws its content by
  // overriding it.
  redisplay();
}

void ScrollObject::undisplay() {
  verticalBar.setDisplayed(false);
  horizontalBar.setDisplayed(false);
  ObjetEcran::undisplay();
}

void ScrollObject::redisplay() { ObjetEcran::display(); }

void ScrollObject::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  if (event.kind == EVENT_KEY) {
    u32 k = event.key;
    if (k == KC_PGUP || k == KC_PGDN || k == KC_UP || k == KC_DOWN)
      verticalBar.handleEvent(event);
    else if (k == KC_HOME || k == KC_END || k == KC_LEFT || k == KC_RIGHT)
      horizontalBar.handleEvent(event);
    return;
  }
  if (event.kind != EVENT_MOUSE) return;
  // The bars see the mouse before the content, and what they consume goes no further.
  horizontalBar.handleEvent(event);
  if (event.kind == EVENT_MOUSE) verticalBar.handleEvent(event);
  if (event.kind != EVENT_MOUSE) return;
  Rectangle r = getScreenRect();
  if (!rectContains(r, event.x, event.y)) return;
  Rectangle view = r;
  rectSetWidth(view, viewWidth());
  rectSetHeight(view, viewHeight());
  // A press inside the object but outside the view, such as on the corner between the bars, is
  // swallowed here instead of reaching the content.
  if (rectContains(view, event.x, event.y))
    handleMouse(event);
  else
    event.setNone();
}

// Writes the part of a line that is visible from view column x on, at the current cursor. Returns
// the view column after the written text, or x unchanged when the line ends before the start
// column or x lies outside the view.
u32 ScrollObject::drawTextLine(const char* text, u32 x) {
  u32 vw = viewWidth();
  if (x >= vw || !text) return x;
  u64 start = horizontalBar.position + x, col = 0;
  const char* p = text;
  // Skip what ends at or before the start column.
  for (;;) {
    if (*p == 0 || *p == '\n') return x;
    u32 w = charDisplayWidth(u8(*p));
    // Stops at the character that covers the start column, which may begin to the left of it.
    if (col + w > start) break;
    col += w;
    p++;
  }
  u32 room = vw - x;
  char* out = static_cast<char*>(allocateMemory(u64(room) + 8));
  u32 used = 0;
  size_t n = 0;
  bool first = true;
  for (; *p && *p != '\n' && used < room; p++) {
    u32 w = charDisplayWidth(u8(*p));
    if (first && col < start) {
      // Only the columns of the first character right of the start are shown.
      char form[8];
      copyLine(p, 7, true, form);
      // A character of width 4 on columns 2 to 5 with start 4 has skip 2, so its last two cells
      // are shown.
      u32 skip = u32(start - col);
      for (u32 i = skip; i < w && form[i] && used < room; i++) {
        out[n++] = form[i];
        used++;
      }
    } else {
      // At the right edge a wide character is left out whole, unlike at the left edge, where it is
      // cut.
      if (used + w > room) break;
      if (w == 1) {
        out[n++] = *p;
      } else {
        char form[8];
        copyLine(p, w, true, form);
        for (u32 i = 0; form[i]; i++) out[n++] = form[i];
      }
      used += w;
    }
    first = false;
    col += w;
  }
  out[n] = 0;
  tkWrite(out);
  free(out);
  return x + u32(n);
}

// Turns a screen column into a character index, taking horizontal scrolling into account. Left of
// the object gives 0, and right of the view gives the text's length.
u64 ScrollObject::charIndexAtColumn(const char* text, bool stopAtLineEnd, u32 screenX) {
  if (!text) return 0;
  Rectangle r = getScreenRect();
  if (screenX < r.left) return 0;
  if (u64(screenX) >= u64(r.left) + viewWidth()) return strlen(text);
  u64 c = u64(screenX - r.left) + horizontalBar.position, i = 0;
  while (text[i]) {
    if (stopAtLineEnd && (text[i] == '\r' || text[i] == '\n')) break;
    u32 w = charDisplayWidth(u8(text[i]));
    // A column inside a wide character gives that character's index. With widths 1, 4, 1 and
    // column 3, the first character leaves 2, which is less than 4, so the result is 1.
    if (w > c) break;
    c -= w;
    i++;
  }
  return i;
}
