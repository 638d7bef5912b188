// Labels, buttons and check boxes.
#include "ui/widgets.h"

#include <stdio.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/groupe.h"

namespace {

// The display width of a line of text (up to its line break).
u32 lineWidth(const char* s) {
  if (!s) return 0;
  const char* end = strchr(s, '\n');
  u64 w = end ? displayLengthCapped(s, u64(end - s)) : displayLength(s);
  return w > 0xFFFF ? 0xFFFF : u32(w);
}

// The printable form of a line cut to n columns, in a heap buffer.
char* printableLine(const char* s, u32 n) {
  char* out = static_cast<char*>(allocateMemory(u64(n) + 1));
  copyLine(s, n, true, out);
  return out;
}

void writeAt(u32 x, u32 y, const char* s, u32 fg, u32 bg) {
  tkColours(fg, bg);
  tkGoto(x, y);
  tkWrite(s);
}

}  // namespace

void TextExtent(const char* text, u64* widest, u64* lines) {
  u64 w = 0, n = 0, line = 0;
  if (text) {
    for (const char* p = text; *p; p++) {
      if (*p == '\n') {
        if (line > w) w = line;
        n++;
        line = 0;
      } else {
        // A printable ASCII byte takes one column in every mode; labels are made of them.
        u8 c = u8(*p);
        line += c >= 0x20 && c < 0x7F ? 1 : charDisplayWidth(c);
      }
    }
    if (line > 0) {
      if (line > w) w = line;
      n++;
    }
  }
  if (widest) *widest = w;
  if (lines) *lines = n;
}

// ---------------------------------------------------------------- Texte

Texte::Texte(const char* t, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), text(copyTextNear(this, t)) {
  fitToText(r);
}

Texte::Texte(MemPool* pool, const char* t, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), text(nullptr) {
  if (t) {
    size_t n = strlen(t) + 1;
    text = new (pool) char[n];
    memcpy(text, t, n);
    noteBlockKeptBy(this, text);
  }
  fitToText(r);
}

void Texte::fitToText(const Rectangle* r) {
  flags &= u8(~OBJ_ALIGN_MASK);
  setMargins(0, 0, 0, 0);
  if (!r || !rectDiffers(*r, kAutoSizeRect)) {
    u64 w = 0, h = 0;
    TextExtent(text, &w, &h);
    if (w) {
      minWidth = preferredWidth = u32(w > 1024 ? 1024 : w);
    }
    if (h) {
      minHeight = preferredHeight = u32(h > 1024 ? 1024 : h);
    }
  }
  hPolicy = vPolicy = 0;
  maxWidth = minWidth = preferredWidth;
  maxHeight = minHeight = preferredHeight;
}

// A text from a pool is left to it.
Texte::~Texte() { poolAwareDelete(text); }

void Texte::enable() {
  ObjetEcran::enable();
  if (isDisplayed()) displayKeepingCursor();
}

void Texte::disable() {
  ObjetEcran::disable();
  if (isDisplayed()) displayKeepingCursor();
}

void Texte::display() {
  ObjetEcran::display();
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r);
  bool on = enabledBit();
  u32 fg = colour(on ? CR_LABEL_TEXT : CR_LABEL_TEXT_DISABLED);
  u32 bg = colour(on ? CR_LABEL_BACK : CR_LABEL_BACK_DISABLED);
  MouseDisable();
  const char* at = text;
  char* blank = static_cast<char*>(allocateMemory(u64(w) + 1));
  for (u32 y = r.top; y <= r.bottom && y >= r.top; y++) {
    memset(blank, ' ', w);
    blank[w] = 0;
    if (at) {
      char* line = printableLine(at, w);
      memcpy(blank, line, strlen(line));
      free(line);
      const char* end = strchr(at, '\n');
      at = end ? end + 1 : 0;
    }
    writeAt(r.left, y, blank, fg, bg);
  }
  free(blank);
  MouseEnable();
}

void Texte::setText(const char* t) {
  if (t != text) {
    char* copy = checkedStrdup(t);
    poolAwareDelete(text);
    text = copy;
    noteBlockKeptBy(this, text);
  }
  if (isDisplayed()) displayKeepingCursor();
}

Texte* spinnerTexte = 0;

void advanceSpinner() {
  if (!spinnerTexte) return;
  static const char kSequence[] = "-\\|/-";
  char first = spinnerTexte->text ? spinnerTexte->text[0] : 0;
  const char* at = first ? strchr(kSequence, first) : 0;
  char next[2] = {at ? at[1] : '-', 0};
  spinnerTexte->setText(next);
}

// ---------------------------------------------------------------- Bouton

Bouton::Bouton(u32 cmd, const char* l, u8 active, u32 key, u64 letter, const Rectangle* r,
               u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), label(copyTextNear(this, l)),
      highlightedLetter(letter), command(cmd), hotKey(key), hotKeyActive(active), pressed(0) {
  setMargins(1, 1, 1, 1);
  if (!r || !rectDiffers(*r, kAutoSizeRect)) sizeToLabel();
}

Bouton::~Bouton() { poolAwareDelete(label); }

void Bouton::sizeToLabel() {
  flags &= u8(~OBJ_ALIGN_MASK);
  hPolicy = 128;
  vPolicy = 0;
  u32 w = lineWidth(label);
  if (w) setMinWidth(w);
  setPreferredWidth(w + 2);
  setPreferredHeight(1);
}

void Bouton::SetLabel(const char* l, u8 active, u32 key, u64 letter) {
  if (l != label) {
    char* copy = copyTextNear(this, l);
    poolAwareDelete(label);
    label = copy;
  }
  if (hPolicy != 0) sizeToLabel();
  hotKeyActive = active;
  hotKey = key;
  highlightedLetter = letter;
  if (isDisplayed()) displayKeepingCursor();
}

void Bouton::activate(ActivationMode mode) {
  ObjetEcran::activate(mode);
  if (isDisplayed()) display();
}

void Bouton::deactivate() {
  ObjetEcran::deactivate();
  if (isDisplayed()) display();
}

void Bouton::enable() {
  ObjetEcran::enable();
  if (isDisplayed()) drawLabel();
}

void Bouton::disable() {
  ObjetEcran::disable();
  if (isDisplayed()) drawLabel();
}

void Bouton::display() {
  ObjetEcran::display();
  Rectangle r = getScreenRect();
  u32 x = 0, y = 0;
  toolkitConsole.whereXY(&x, &y);
  u32 bg = colour(pressed ? CR_BUTTON_SHADOW : isActive() ? CR_BUTTON_FACE_FOCUSED : CR_BUTTON_FACE);
  MouseDisable();
  for (u32 row = r.top; row <= r.bottom && row >= r.top; row++)
    tkFillSpaces(r.left, row, rectWidth(r), colour(CR_BUTTON_TEXT), bg);
  MouseEnable();
  drawLabel();
  if (!isActive()) {
    MouseDisable();
    tkGoto(x, y);
    MouseEnable();
  }
}

void Bouton::drawLabel() {
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r), h = rectHeight(r);
  u32 row = r.top + (h - 1) / 2;
  u32 L = lineWidth(label);
  bool focused = isActive();
  u32 bg = colour(pressed ? CR_BUTTON_SHADOW : focused ? CR_BUTTON_FACE_FOCUSED : CR_BUTTON_FACE);
  u32 text = colour(CR_BUTTON_TEXT);
  u32 cx = 0, cy = 0;
  toolkitConsole.whereXY(&cx, &cy);
  MouseDisable();
  if (focused && u64(L) + 2 <= w) {
    writeAt(r.left, row, ">", text, bg);
    writeAt(r.right, row, "<", text, bg);
  }
  u32 start = L <= w ? r.left + (w - L) / 2 : r.left;
  u32 shown = L <= w ? L : w;
  char* line = printableLine(label, shown);
  size_t n = strlen(line);
  if (!enabledBit()) {
    writeAt(start, row, line, colour(CR_BUTTON_TEXT_DISABLED), bg);
  } else if (hotKeyActive && highlightedLetter < n) {
    size_t k = size_t(highlightedLetter);
    char keep = line[k];
    line[k] = 0;
    writeAt(start, row, line, text, bg);
    char letter[2] = {keep, 0};
    writeAt(start + u32(k), row, letter, colour(CR_BUTTON_HOTKEY), bg);
    writeAt(start + u32(k) + 1, row, line + k + 1, text, bg);
  } else {
    writeAt(start, row, line, text, bg);
  }
  free(line);
  if (!focused) tkGoto(cx, cy);
  MouseEnable();
}

void Bouton::handleEvent(InputEvent& event) {
  if (event.kind == EVENT_KEY) {
    if (hotKeyActive && enabledBit() && event.key == hotKey) {
      fire(event);
      return;
    }
    if (isActive() && (event.key == ' ' || event.key == KC_ENTER)) fire(event);
    return;
  }
  if (event.kind != EVENT_MOUSE || !isActive()) return;
  if (!rectContains(getScreenRect(), event.x, event.y)) return;
  if (event.doubleClick) {
    fire(event);
    return;
  }
  if (event.buttons != MOUSE_LEFT) {
    event.setNone();
    return;
  }
  pressed = 1;
  display();
  bool fires = false;
  for (;;) {
    if (!pollNextEvent(event)) {
      fires = true;  // released on the button
      break;
    }
    if (event.kind != EVENT_MOUSE) {
      fires = true;  // the key is dropped
      break;
    }
    bool inside = rectContains(getScreenRect(), event.x, event.y);
    if (!inside) {
      event.pushBack();
      break;
    }
    if (event.doubleClick) {
      fires = true;
      break;
    }
    if (event.buttons == 0) {
      event.setNone();
      break;
    }
    // Other buttons inside change nothing; the record stays for the repeat test of the poll.
  }
  pressed = 0;
  if (isDisplayed()) display();
  if (fires)
    fire(event);
  else if (event.kind == EVENT_MOUSE)
    event.setNone();
}

// ---------------------------------------------------------------- CaseACocher

CaseACocher::CaseACocher(const char* l, u8 c, CaseACocher* n, const Rectangle* r, u32* table)
    : ObjetEcran(r ? *r : kAutoSizeRect, table), label(copyTextNear(this, l)), checked(),
      next(n), groupHead(0), chainHead(0) {
  // The boxes' first states are how they are built, not edits: a chunk of many boxes then
  // needs no walk of its items to learn that nothing was edited.
  checked.setBuilt(c ? 1 : 0);
  if (!r || !rectDiffers(*r, kAutoSizeRect)) {
    flags &= u8(~OBJ_ALIGN_MASK);
    hPolicy = 128;
    vPolicy = 0;
    setPreferredHeight(1);
    u32 w = label ? lineWidth(label) + 4 : 3;
    setMinWidth(w);
    setPreferredWidth(w);
  }
  if (next) {
    for (CaseACocher* b = this; b; b = b->next) {
      b->groupHead = this;
      b->chainHead = this;
    }
    checked.setBuilt(1);
    for (CaseACocher* b = next; b; b = b->next) b->checked.setBuilt(0);
  }
}

CaseACocher::~CaseACocher() { poolAwareDelete(label); }

void CaseACocher::setParent(ObjetEcran* p) {
  if (!chainHead) {
    ObjetEcran::setParent(p);
    return;
  }
  for (CaseACocher* b = chainHead; b && b->chainHead == chainHead; b = b->next)
    b->ObjetEcran::setParent(p);
}

void CaseACocher::addGroupTo(Container* container) {
  if (!chainHead) {
    container->add(this);
    return;
  }
  CaseACocher* head = chainHead;
  for (CaseACocher* b = head; b && b->chainHead == head;) {
    CaseACocher* following = b->next;
    container->add(b);
    b = following;
  }
}

void CaseACocher::redraw() {
  if (isDisplayed()) displayKeepingCursor();
}

void CaseACocher::activate(ActivationMode mode) {
  ObjetEcran::activate(mode);
  if (isDisplayed()) display();
}

void CaseACocher::deactivate() {
  ObjetEcran::deactivate();
  if (isDisplayed()) display();
}

void CaseACocher::enable() {
  for (CaseACocher* b = firstOfGroup(); b; b = b->next) {
    if (!inGroup(b)) continue;
    b->ObjetEcran::enable();
    b->redraw();
    if (!groupHead) break;
  }
}

void CaseACocher::disable() {
  for (CaseACocher* b = firstOfGroup(); b; b = b->next) {
    if (!inGroup(b)) continue;
    b->ObjetEcran::disable();
    b->redraw();
    if (!groupHead) break;
  }
}

void CaseACocher::display() {
  ObjetEcran::display();
  Rectangle r = getScreenRect();
  u32 w = rectWidth(r);
  u32 fg = colour(!enabledBit() ? CR_CHECKBOX_TEXT_DISABLED
                                : isActive() ? CR_CHECKBOX_TEXT_FOCUSED : CR_CHECKBOX_TEXT);
  u32 bg = colour(CR_CHECKBOX_BACK);
  char mark[8] = {isRadio() ? '(' : '[', checked ? (isRadio() ? 'O' : 'X') : ' ',
                  isRadio() ? ')' : ']', 0};
  MouseDisable();
  for (u32 y = r.top; y <= r.bottom && y >= r.top; y++) tkFillSpaces(r.left, y, w, fg, bg);
  u64 room = w;
  char* line = static_cast<char*>(allocateMemory(room + 1));
  char* lab = label ? printableLine(label, w) : 0;
  // "%c%c%c %s", cut to the width.
  size_t n = 0;
  for (size_t i = 0; i < 3 && n < room; i++) line[n++] = mark[i];
  if (lab) {
    if (n < room) line[n++] = ' ';
    for (size_t i = 0; lab[i] && n < room; i++) line[n++] = lab[i];
  }
  line[n] = 0;
  writeAt(r.left, r.top, line, fg, bg);
  free(lab);
  free(line);
  MouseEnable();
}

void CaseACocher::Check() {
  checked = 1;
  if (groupHead)
    for (CaseACocher* b = groupHead; b; b = b->next)
      if (b != this && inGroup(b) && b->checked) {
        b->checked = 0;
        b->redraw();
        break;
      }
  redraw();
}

void CaseACocher::Uncheck() {
  if (groupHead) {
    bool other = false;
    for (CaseACocher* b = groupHead; b; b = b->next)
      if (b != this && inGroup(b) && b->checked) other = true;
    if (!other && checked) return;  // a radio group is never left empty
  }
  checked = 0;
  redraw();
}

void CaseACocher::CheckIndex(u64 n) {
  u64 i = 0;
  for (CaseACocher* b = firstOfGroup(); b; b = b->next) {
    if (!inGroup(b)) continue;
    if (i == n) {
      b->Check();
      return;
    }
    i++;
    if (!groupHead) return;
  }
}

u64 CaseACocher::CheckedIndex() {
  u64 i = 0;
  for (CaseACocher* b = firstOfGroup(); b; b = b->next) {
    if (!inGroup(b)) continue;
    if (b->checked) return i;
    i++;
    if (!groupHead) break;
  }
  return u64(-1);
}

void CaseACocher::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  bool hit = false;
  if (event.kind == EVENT_KEY && event.key == ' ') {
    hit = true;
  } else if (event.kind == EVENT_MOUSE) {
    if (!rectContains(getScreenRect(), event.x, event.y)) return;
    if (event.buttons != MOUSE_LEFT && !event.doubleClick) return;
    hit = true;
  }
  if (!hit) return;
  bool wasMouse = event.kind == EVENT_MOUSE;
  if (isRadio()) {
    if (!checked) Check();
  } else if (checked) {
    checked = 0;
    redraw();
  } else {
    checked = 1;
    redraw();
  }
  event.setNone();
  if (!wasMouse) return;
  // The rest of the press is read and dropped.
  event.kind = EVENT_MOUSE;
  while (pollNextEvent(event))
    if (!mouseHit(event, 0, true)) return;
}

CaseACocher* CaseACocher::createGroup(StringArray* labels, u64 checkedIndex, u8 hp, u8 vp,
                                      u8 top, u8 left, u8 bottom, u8 right,
                                      CaseACocher* extend, MemPool* pool) {
  size_t n = labels ? labels->getCount() : 0;
  if (n == 0 && !extend) return 0;
  CaseACocher* first = 0;
  for (size_t i = n; i-- > 0;) {
    CaseACocher* box = new (pool) CaseACocher((*labels)[i], 0, first, 0, 0);
    box->hPolicy = hp;
    box->vPolicy = vp;
    box->setPreferredWidth(box->preferredWidth);
    box->setPreferredHeight(box->preferredHeight);
    box->setMargins(top, left, bottom, right);
    first = box;
  }
  // A chain of one box is a chain of its own too.
  if (n == 1) first->chainHead = first;
  CaseACocher* head = first;
  if (extend) {
    head = extend->groupHead ? extend->groupHead : extend;
    if (!extend->chainHead) extend->chainHead = extend;
    bool hadChecked = false;
    for (CaseACocher* b = head; b; b = b->next)
      if ((b == head || b->groupHead == head) && b->checked) hadChecked = true;
    extend->groupHead = head;
    head->groupHead = head;
    if (first) {
      // After the group's last box, whichever of its chains is given: appending after the
      // given chain's own end would cut off the chains that were added behind it.
      CaseACocher* last = head;
      while (last->next && last->next->groupHead == head) last = last->next;
      last->next = first;
      for (CaseACocher* b = first; b; b = b->next) b->groupHead = head;
      // The group keeps the box it had checked until one is chosen below.
      if (hadChecked) first->checked = 0;
    }
  }
  head->CheckIndex(checkedIndex);
  return first;
}
