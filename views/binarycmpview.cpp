// The compare view and its dialog.
#include "views/binarycmpview.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/geometry.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/widgets.h"

namespace {

u32 hexDigits(u64 v) {
  u32 n = 1;
  while (v >>= 4) n++;
  return n;
}

u8* copyBuffer(const u8* bytes, u64 n) {
  u8* out = static_cast<u8*>(allocateMemory(n ? n : 1));
  if (n && bytes)
    memcpy(out, bytes, size_t(n));
  else
    out[0] = 0;
  return out;
}

char shownChar(u8 c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || charDisplayWidth(c) != 1) return '.';
  return char(c);
}

void beep() { toolkitConsole.beep(); }

}  // namespace

// ---------------------------------------------------------------- BinaryCmpView

BinaryCmpView::BinaryCmpView(u64 lSize, const u8* lBytes, u64 rSize, const u8* rBytes,
                             const Rectangle* rect, u32* colours)
    : ViewText(0, rect, colours),
      selected(0),
      leftSize(lBytes ? lSize : 0),
      leftBytes(nullptr),
      rightSize(rBytes ? rSize : 0),
      rightBytes(nullptr),
      largerSize(0),
      lineBuffer(nullptr),
      offsetWidth(2),
      leftModified(0),
      rightModified(0),
      undoLost(0) {
  leftBytes = copyBuffer(lBytes, leftSize);
  rightBytes = copyBuffer(rBytes, rightSize);
  largerSize = leftSize > rightSize ? leftSize : rightSize;
  offsetWidth = largerSize == 0 ? 2 : hexDigits(largerSize) + 1;
  lineBuffer = static_cast<char*>(allocateMemory(u64(offsetWidth) + 66));
  computeDifferences();
  u64 lines = (largerSize + 7) / 8;
  if (!rect || !rectDiffers(*rect, kAutoSizeRect)) {
    setPreferredWidth(offsetWidth + 66);
    u64 h = lines + 1 < windowHeight() ? lines + 1 : windowHeight();
    setPreferredHeight(u32(h));
  }
  setHorizontalBarPolicy(BAR_WHEN_NEEDED);
  relayout(lines, offsetWidth + 65, false);
  selected = differences.getCount();
  if (differences.getCount() > 0) selectDifference(0, true);
}

BinaryCmpView::~BinaryCmpView() {
  free(lineBuffer);
  free(leftBytes);
  free(rightBytes);
  dropUndo();
}

void BinaryCmpView::dropUndo() {
  for (size_t i = 0; i < undoRecords.getCount(); i++) free(undoRecords[i].saved);
  undoRecords.clear();
}

void BinaryCmpView::computeDifferences() {
  differences.clear();
  u64 common = leftSize < rightSize ? leftSize : rightSize;
  u64 i = 0;
  while (i < common) {
    if (leftBytes[i] == rightBytes[i]) {
      i++;
      continue;
    }
    u64 start = i;
    while (i < common && leftBytes[i] != rightBytes[i]) i++;
    differences.add(T_Difference{start, i - start});
  }
  if (leftSize != rightSize) differences.add(T_Difference{common, largerSize - common});
}

u64 BinaryCmpView::findDifference(u64 offset) {
  size_t lo = 0, hi = differences.getCount();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const T_Difference& d = differences[mid];
    if (d.offset + d.length <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void BinaryCmpView::resizeSide(bool left, u64 newSize) {
  u8*& bytes = left ? leftBytes : rightBytes;
  u64& size = left ? leftSize : rightSize;
  u8* grown = static_cast<u8*>(reallocateMemory(bytes, newSize ? newSize : 1));
  if (newSize > size) memset(grown + size, 0, size_t(newSize - size));
  if (newSize == 0) grown[0] = 0;
  bytes = grown;
  size = newSize;
}

// ---------------------------------------------------------------- selection

void BinaryCmpView::redrawDifference(u64 index) {
  if (index >= differences.getCount()) return;
  const T_Difference& d = differences[size_t(index)];
  u64 a = d.offset / 8, b = (d.offset + d.length - 1) / 8;
  u64 V = verticalBar.position, H = viewHeight();
  if (b < V || a >= V + H) return;
  if (a < V) a = V;
  if (b >= V + H) b = V + H - 1;
  for (u64 l = a; l <= b; l++) drawLine(l);
}

void BinaryCmpView::redrawCommandRows() {
  u64 V = verticalBar.position;
  for (u32 row = 0; row < viewHeight(); row++)
    if (commandAtRow(row)) drawLine(V + row);
}

void BinaryCmpView::selectDifference(u64 index, bool scroll) {
  u64 count = differences.getCount();
  u64 previous = selected;
  u64 a, b;
  if (index >= count) {
    index = count;
    a = b = count == 0 || largerSize == 0 ? 0 : (largerSize - 1) / 8;
  } else {
    const T_Difference& d = differences[size_t(index)];
    a = d.offset / 8;
    b = (d.offset + d.length - 1) / 8;
  }
  selected = index;
  cursorLine = a;
  if (scroll) {
    u64 f = verticalBar.position, h = viewHeight();
    u64 target = f;
    if (a < f)
      target = a;
    else if (a < f + h && b < f + h)
      target = f;
    else if (b - a < h)
      target = b + 1 > h ? b + 1 - h : 0;
    else if (a == f)
      target = f;
    else
      target = a;
    if (target != f) {
      setVerticalPosition(target, false);
      if (isDisplayed()) redisplay();
      return;
    }
  }
  if (isDisplayed()) {
    redrawDifference(previous);
    redrawDifference(selected);
    redrawCommandRows();
  }
}

// ---------------------------------------------------------------- copies and undo

void BinaryCmpView::copyDifference(bool leftToRight) {
  if (selected >= differences.getCount()) return;
  T_Difference d = differences[size_t(selected)];
  bool toLeft = !leftToRight;
  u8*& dest = toLeft ? leftBytes : rightBytes;
  u64 destSize = toLeft ? leftSize : rightSize;
  const u8* src = toLeft ? rightBytes : leftBytes;
  u64 srcSize = toLeft ? rightSize : leftSize;
  if (toLeft)
    leftModified = 1;
  else
    rightModified = 1;
  if (!undoLost) {
    T_UndoCopyDifference u = {nullptr, d.offset, d.length, toLeft ? UNDO_TO_LEFT : 0u};
    bool ok = true;
    if (destSize > d.offset) {
      u.saved = static_cast<u8*>(malloc(size_t(d.length)));
      if (u.saved)
        memcpy(u.saved, dest + d.offset, size_t(d.length));
      else
        ok = false;
    }
    if (ok) {
      undoRecords.add(u);
    } else {
      dropUndo();
      undoLost = 1;
    }
  }
  bool destHas = destSize > d.offset, srcHas = srcSize > d.offset;
  if (destHas && srcHas) {
    memcpy(dest + d.offset, src + d.offset, size_t(d.length));
  } else if (destHas) {
    resizeSide(toLeft, d.offset);
  } else if (srcHas) {
    resizeSide(toLeft, d.offset + d.length);
    u8* to = toLeft ? leftBytes : rightBytes;
    memcpy(to + d.offset, src + d.offset, size_t(d.length));
  }
  differences.remove(size_t(selected));
  u64 index = selected;
  selected = differences.getCount() + 1;  // nothing to redraw from the old selection
  selectDifference(index, true);
  if (isDisplayed()) redisplay();
}

void BinaryCmpView::copyWholeBuffer(bool leftToRight) {
  if (differences.getCount() == 0) return;
  bool toLeft = !leftToRight;
  u8* dest = toLeft ? leftBytes : rightBytes;
  u64 destSize = toLeft ? leftSize : rightSize;
  if (!undoLost) {
    T_UndoCopyDifference u = {nullptr, 0, destSize, UNDO_WHOLE | (toLeft ? UNDO_TO_LEFT : 0u)};
    bool ok = true;
    if (destSize > 0) {
      u.saved = static_cast<u8*>(malloc(size_t(destSize)));
      if (u.saved)
        memcpy(u.saved, dest, size_t(destSize));
      else
        ok = false;
    }
    if (ok) {
      undoRecords.add(u);
    } else {
      dropUndo();
      undoLost = 1;
    }
  }
  u64 srcSize = toLeft ? rightSize : leftSize;
  resizeSide(toLeft, srcSize);
  if (toLeft) {
    if (srcSize) memcpy(leftBytes, rightBytes, size_t(srcSize));
    leftModified = 1;
  } else {
    if (srcSize) memcpy(rightBytes, leftBytes, size_t(srcSize));
    rightModified = 1;
  }
  differences.clear();
  selected = 0;
  cursorLine = 0;
  if (isDisplayed()) redisplay();
}

void BinaryCmpView::undoCopy() {
  size_t n = undoRecords.getCount();
  if (n == 0) return;
  T_UndoCopyDifference u = undoRecords[n - 1];
  bool toLeft = (u.flags & UNDO_TO_LEFT) != 0;
  if (u.flags & UNDO_WHOLE) {
    resizeSide(toLeft, u.length);
    u8* dest = toLeft ? leftBytes : rightBytes;
    if (u.length && u.saved) memcpy(dest, u.saved, size_t(u.length));
    free(u.saved);
    undoRecords.remove(n - 1);
    computeDifferences();
    selected = differences.getCount();
    selectDifference(0, true);
  } else {
    u64 destSize = toLeft ? leftSize : rightSize;
    if (!u.saved) {
      resizeSide(toLeft, u.offset);
    } else {
      if (destSize < u.offset + u.length) resizeSide(toLeft, u.offset + u.length);
      u8* dest = toLeft ? leftBytes : rightBytes;
      memcpy(dest + u.offset, u.saved, size_t(u.length));
    }
    free(u.saved);
    undoRecords.remove(n - 1);
    u64 at = findDifference(u.offset);
    differences.insert(T_Difference{u.offset, u.length}, size_t(at));
    selected = differences.getCount();
    selectDifference(at, true);
  }
  if (isDisplayed()) redisplay();
}

bool BinaryCmpView::isLeftModified() {
  if (undoLost) return leftModified != 0;
  for (size_t i = 0; i < undoRecords.getCount(); i++)
    if (undoRecords[i].flags & UNDO_TO_LEFT) return true;
  return false;
}

bool BinaryCmpView::isRightModified() {
  if (undoLost) return rightModified != 0;
  for (size_t i = 0; i < undoRecords.getCount(); i++)
    if (!(undoRecords[i].flags & UNDO_TO_LEFT)) return true;
  return false;
}

// ---------------------------------------------------------------- lines

char* BinaryCmpView::getLine(u64 line) {
  u32 w = offsetWidth;
  u32 length = w + 65;
  memset(lineBuffer, ' ', length);
  lineBuffer[length] = 0;
  u64 o = line * 8;
  if (o >= largerSize) return lineBuffer;
  static const char digits[] = "0123456789ABCDEF";
  u64 v = o;
  for (u32 i = w - 1; i > 0; i--) {
    lineBuffer[i - 1] = digits[v & 15];
    v >>= 4;
  }
  for (int side = 0; side < 2; side++) {
    const u8* bytes = side == 0 ? leftBytes : rightBytes;
    u64 size = side == 0 ? leftSize : rightSize;
    u32 hex = side == 0 ? w : w + 33, chars = hex + 24;
    for (u32 i = 0; i < 8 && o + i < size; i++) {
      u8 b = bytes[o + i];
      lineBuffer[hex + 3 * i] = digits[b >> 4];
      lineBuffer[hex + 3 * i + 1] = digits[b & 15];
      lineBuffer[chars + i] = shownChar(b);
    }
  }
  lineBuffer[w + 32] = ' ';
  return lineBuffer;
}

char BinaryCmpView::commandAtRow(u32 row) {
  u32 h = viewHeight();
  if (h == 0 || row >= h) return 0;
  u32 m = h / 2;
  if (h == 1) return row == 0 ? 'U' : 0;
  if (h == 2) return row == 0 ? '>' : row == 1 ? '<' : 0;
  if (h <= 4) return row == m - 1 ? '>' : row == m ? 'U' : row == m + 1 ? '<' : 0;
  if (h <= 8)
    return row == m - 2   ? '>'
           : row == m - 1 ? 'L'
           : row == m     ? 'U'
           : row == m + 1 ? 'R'
           : row == m + 2 ? '<'
                          : 0;
  return row == m - 4   ? '>'
         : row == m - 2 ? 'L'
         : row == m     ? 'U'
         : row == m + 2 ? 'R'
         : row == m + 4 ? '<'
                        : 0;
}

void BinaryCmpView::drawLine(u64 line) {
  u64 V = verticalBar.position;
  u32 VW = viewWidth();
  if (line < V || line >= V + viewHeight()) return;
  Rectangle r = getScreenRect();
  u32 row = u32(r.top + (line - V));
  char* t = getLine(line);
  u32 w = offsetWidth, n = w + 65;
  // Foreground and background role of every column.
  u8 fgRole[160], bgRole[160];
  for (u32 i = 0; i < n; i++) {
    fgRole[i] = CR_TEXTVIEW_TEXT;
    bgRole[i] = CR_TEXTVIEW_BACK;
  }
  for (u32 i = 0; i < w; i++) {
    fgRole[i] = CR_LABEL_TEXT;
    bgRole[i] = CR_LABEL_BACK;
  }
  u64 o = line * 8;
  if (o < largerSize) {
    u64 d = findDifference(o);
    for (u32 i = 0; i < 8; i++) {
      u64 at = o + i;
      while (d < differences.getCount() &&
             differences[size_t(d)].offset + differences[size_t(d)].length <= at)
        d++;
      if (d >= differences.getCount()) break;
      const T_Difference& diff = differences[size_t(d)];
      if (at < diff.offset) continue;
      u8 bg = d == selected ? CR_TEXTVIEW_HIGHLIGHT : CR_TEXTVIEW_HIGHLIGHT2;
      bool nextSame = i < 7 && at + 1 < diff.offset + diff.length;
      for (int side = 0; side < 2; side++) {
        u64 size = side == 0 ? leftSize : rightSize;
        if (at >= size) continue;
        u32 hex = side == 0 ? w : w + 33, chars = hex + 24;
        bgRole[hex + 3 * i] = bgRole[hex + 3 * i + 1] = bg;
        if (nextSame && at + 1 < size) bgRole[hex + 3 * i + 2] = bg;
        bgRole[chars + i] = bg;
      }
    }
  }
  char c = commandAtRow(u32(line - V));
  if (c) {
    t[w + 32] = c;
    bool available = c == 'U'                 ? hasUndo()
                     : (c == '<' || c == '>') ? selected < differences.getCount()
                                              : differences.getCount() > 0;
    bgRole[w + 32] = CR_BUTTON_FACE;
    fgRole[w + 32] = available ? CR_BUTTON_HOTKEY : CR_BUTTON_TEXT_DISABLED;
  } else {
    bgRole[w + 32] = CR_LABEL_BACK;
    fgRole[w + 32] = CR_LABEL_TEXT;
  }
  tkGoto(r.left, row);
  u32 x = 0, from = 0;
  while (from < n) {
    u32 to = from;
    while (to < n && fgRole[to] == fgRole[from] && bgRole[to] == bgRole[from]) to++;
    tkColours(colour(fgRole[from]), colour(bgRole[from]));
    char saved = t[to];
    t[to] = 0;
    x = drawTextLine(t, x);
    t[to] = saved;
    from = to;
  }
  if (x < VW)
    tkFillSpaces(r.left + x, row, VW - x, colour(CR_TEXTVIEW_TEXT), colour(CR_TEXTVIEW_BACK));
}

// ---------------------------------------------------------------- events

void BinaryCmpView::handleEvent(InputEvent& event) {
  if (event.kind == EVENT_KEY && isEnabled()) {
    switch (event.key) {
      case '>':
        copyDifference(true);
        event.setNone();
        return;
      case '<':
        copyDifference(false);
        event.setNone();
        return;
      case 'L':
      case 'l':
        copyWholeBuffer(true);
        event.setNone();
        return;
      case 'R':
      case 'r':
        copyWholeBuffer(false);
        event.setNone();
        return;
      case 'U':
      case 'u':
        undoCopy();
        event.setNone();
        return;
      default:
        break;
    }
    if (isActive()) {
      u32 k = event.key;
      bool plain = (event.modifiers & (MOD_SHIFT | MOD_CTRL | MOD_ALT)) == 0;
      if ((k == KC_LEFT || k == KC_UP) && plain) {
        if (selected > 0) {
          selectDifference(selected - 1, true);
          event.setNone();
        }
        return;
      }
      if ((k == KC_RIGHT || k == KC_DOWN) && plain) {
        if (selected < differences.getCount()) {
          selectDifference(selected + 1, true);
          event.setNone();
        }
        return;
      }
    }
  }
  ViewText::handleEvent(event);
}

u64 BinaryCmpView::differenceAt(u64 line, u32 column, bool* onLeft) {
  u32 w = offsetWidth;
  u64 none = differences.getCount();
  u32 i;
  bool left;
  bool gap = false;
  if (column >= w && column < w + 24) {
    left = true;
    i = (column - w) / 3;
    gap = (column - w) % 3 == 2;
  } else if (column >= w + 24 && column < w + 32) {
    left = true;
    i = column - w - 24;
  } else if (column >= w + 33 && column < w + 57) {
    left = false;
    i = (column - w - 33) / 3;
    gap = (column - w - 33) % 3 == 2;
  } else if (column >= w + 57 && column < w + 65) {
    left = false;
    i = column - w - 57;
  } else {
    return none;
  }
  u64 at = line * 8 + i;
  if (at >= (left ? leftSize : rightSize)) return none;
  u64 d = findDifference(at);
  if (d >= none || differences[size_t(d)].offset > at) return none;
  const T_Difference& diff = differences[size_t(d)];
  if (gap && (i == 7 || at + 1 >= diff.offset + diff.length)) return none;
  *onLeft = left;
  return d;
}

void BinaryCmpView::handleMouse(InputEvent& event) {
  if (!(event.getMouseButtons() & MOUSE_LEFT)) {
    ViewText::handleMouse(event);
    return;
  }
  Rectangle r = getScreenRect();
  u32 mx = 0, my = 0;
  event.getMousePosition(&mx, &my);
  if (mx < r.left || my < r.top || my - r.top >= viewHeight() || mx - r.left >= viewWidth()) {
    ViewText::handleMouse(event);
    return;
  }
  u32 row = my - r.top;
  u64 line = verticalBar.position + row;
  u64 column = horizontalBar.position + (mx - r.left);
  event.setNone();
  if (column == offsetWidth + 32) {
    char c = commandAtRow(row);
    bool available = c == 'U' ? hasUndo() : c != 0 && differences.getCount() > 0;
    if (!available) return;
    if (c == '>') copyDifference(true);
    if (c == '<') copyDifference(false);
    if (c == 'L') copyWholeBuffer(true);
    if (c == 'R') copyWholeBuffer(false);
    if (c == 'U') undoCopy();
    return;
  }
  bool onLeft = true;
  u64 d =
      column < 0xFFFFFFFFull ? differenceAt(line, u32(column), &onLeft) : differences.getCount();
  if (d >= differences.getCount()) return;
  selectDifference(d, false);
  if (event.doubleClick) copyDifference(onLeft);
}

// ---------------------------------------------------------------- FenetreCmpView

namespace {

InFenetreGroupe* newRow() {
  InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  row->setMargins(0, 0, 0, 0);
  return row;
}

// The label centred in a text of the width (the label itself when wider).
char* centredText(const char* label, u32 width) {
  u32 n = u32(strlen(label));
  u32 total = n < width ? width : n;
  char* out = static_cast<char*>(allocateMemory(u64(total) + 1));
  memset(out, ' ', total);
  memcpy(out + (total - n) / 2, label, n);
  out[total] = 0;
  return out;
}

}  // namespace

FenetreCmpView::FenetreCmpView(const char* title, const char* leftLabel, const char* rightLabel,
                               u64 leftSize, const u8* leftBytes, u64 rightSize,
                               const u8* rightBytes, bool withHelp, const Rectangle& rect,
                               u32* colours)
    : Dialogue(title, colours),
      view(nullptr),
      previous(nullptr),
      number(nullptr),
      countText(nullptr),
      next(nullptr),
      shownCount(0),
      shownSelection(0) {
  view = new BinaryCmpView(leftSize, leftBytes, rightSize, rightBytes, nullptr, nullptr);
  view->hPolicy = view->vPolicy = 128;
  u32 half = (view->offsetWidth + 66) / 2;
  InFenetreGroupe* labels = newRow();
  labels->vPolicy = 0;
  char* lt = centredText(leftLabel, half);
  char* rt = centredText(rightLabel, half);
  Texte* l = new Texte(lt, nullptr, nullptr);
  Texte* rl = new Texte(rt, nullptr, nullptr);
  free(lt);
  free(rt);
  l->hPolicy = rl->hPolicy = 128;
  labels->add(l);
  labels->add(rl);

  char count[32];
  formatText(count, sizeof count, "/" PRINT_U64, view->differenceCount());
  countText = new Texte(count, nullptr, nullptr);
  previous = new Bouton(CMP_CMD_PREVIOUS, "Previous", 1, KC_ALT('P'), 0, nullptr, nullptr);
  next = new Bouton(CMP_CMD_NEXT, "Next", 1, KC_ALT('N'), 0, nullptr, nullptr);
  number = new LigneNum(CMP_CMD_NUMBER, nullptr, nullptr);
  number->setPreferredWidth(u32(strlen(count)) + 2);
  InFenetreGroupe* nav = newRow();
  nav->hPolicy = 0;
  nav->vPolicy = 0;
  previous->setMargins(0, 1, 0, 1);
  next->setMargins(0, 1, 0, 1);
  nav->add(previous);
  nav->add(number);
  nav->add(countText);
  nav->add(next);
  ObjetEcran* contents[3] = {labels, view, nav};
  Build(3, contents, DIALOG_OK | DIALOG_CANCEL | (withHelp ? DIALOG_HELP : 0u), 0, nullptr, 0,
        rect);
  column()->setMargins(0, 1, 1, 1);
  previous->disable();
  if (view->differenceCount() == 0) next->disable();
  shownCount = view->differenceCount();
  shownSelection = view->selected;
  showNumber();
  column()->activateObject(view, ACTIVATE_RESTORE);
}

void FenetreCmpView::showNumber() {
  if (view->selected >= view->differenceCount())
    number->SetText("_");
  else
    number->SetValue(view->selected + 1);
  if (number->isDisplayed()) number->display();
}

void FenetreCmpView::handleEvent(InputEvent& event) {
  Fenetre::handleEvent(event);
  bool navigation = false;
  switch (event.getCommand()) {
    case CMP_CMD_NUMBER: {
      navigation = true;
      const char* text = number->buffer ? number->buffer : "";
      while (*text == ' ') text++;
      bool error = false;
      u64 n = parseUnsignedDecimal(text, &error);
      if (error || n == 0 || n > view->differenceCount())
        beep();
      else
        view->selectDifference(n - 1, true);
      event.setNone();
      break;
    }
    case CMP_CMD_PREVIOUS:
      navigation = true;
      if (view->selected > 0)
        view->selectDifference(view->selected - 1, true);
      else
        beep();
      event.setNone();
      break;
    case CMP_CMD_NEXT:
      navigation = true;
      if (view->selected < view->differenceCount())
        view->selectDifference(view->selected + 1, true);
      else
        beep();
      event.setNone();
      break;
    default:
      break;
  }
  u64 count = view->differenceCount();
  if (view->selected > 0)
    previous->enable();
  else
    previous->disable();
  if (view->selected < count)
    next->enable();
  else
    next->disable();
  bool countChanged = count != shownCount;
  if (countChanged) {
    char text[32];
    formatText(text, sizeof text, "/" PRINT_U64, count);
    countText->setText(text);
    if (countText->isDisplayed()) countText->display();
  }
  bool selectionChanged =
      view->selected != shownSelection || (view->selected >= count && countChanged);
  if (selectionChanged) showNumber();
  if (navigation && !countChanged && !selectionChanged && number->isActive())
    number->activate(ACTIVATE_RESTORE);
  shownCount = count;
  shownSelection = view->selected;
}
