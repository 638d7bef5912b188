// Scrolling text and the hypertext help viewer.
#include "ui/scrolltexte.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "ui/console_port.h"

namespace {

// Draws read-only scrolling text and, on top of it, pages of text pieces and links with a back and
// forward history. The plain view keeps one string of its own, measures it for its size and scroll
// range, and draws it from the line at the vertical position. The help view flattens a page into
// such a string with buildPage, which also records where the links lie, so it must run for a page
// before that page is drawn. Its drawing reads the segments themselves to colour the links and
// leaves their screen areas for the mouse. Links and history steps both change page through
// showPageOf.
bool isAutoSize(const Rectangle* r) { return !r || !rectDiffers(*r, kAutoSizeRect); }

// Limits a preferred size to 1024 cells however long the text is: 5000 lines ask for 1024.
u32 capSize(u64 v) { return v > 1024 ? 1024 : u32(v); }

// A run of cells in one colour pair, written in one piece.
class RunWriter {
 public:
  // The colours start as ~0u, so the first put with any other pair sets them on the console.
  RunWriter() : used(0), fg(~0u), bg(~0u) {}
  ~RunWriter() { flush(); }
  void put(const char* bytes, u32 n, u32 foreground, u32 background) {
    // Waiting cells must go out before the colours change, as they belong to the old pair. The 1
    // is room for the closing zero: with 505 bytes waiting, 7 more would need 513 of the 512, so
    // they are flushed first.
    if (foreground != fg || background != bg || used + n + 1 > sizeof buffer) {
      flush();
      fg = foreground;
      bg = background;
      tkColours(fg, bg);
    }
    memcpy(buffer + used, bytes, n);
    used += n;
  }
  void flush() {
    if (used == 0) return;
    buffer[used] = 0;
    tkWrite(buffer);
    used = 0;
  }

 private:
  char buffer[512];
  u32 used;
  u32 fg, bg;
};

}  // namespace

// ---------------------------------------------------------------- ScrollTexte

ScrollTexte::ScrollTexte(const char* newText, const Rectangle* r, u32* table)
    : ScrollObject(r ? *r : kAutoSizeRect, table), text(nullptr) {
  init(newText, r, 0, 0);
}

ScrollTexte::~ScrollTexte() { free(text); }

// Can run again on the same view, as the help viewer does: text is null or a heap copy by then, so
// freeing it first is right both times.
void ScrollTexte::init(const char* newText, const Rectangle* r, u64 w, u64 h) {
  flags &= u8(~OBJ_ALIGN_MASK);
  setMargins(0, 0, 0, 0);
  free(text);
  text = checkedStrdup(newText);
  u64 widest = 0, lines = 0;
  TextExtent(text, &widest, &lines);
  u64 W = w ? w : widest, H = h ? h : lines;
  if (isAutoSize(r)) {
    setMinWidth(4);
    if (W) setPreferredWidth(capSize(W + 1));
    setMinHeight(4);
    if (H) setPreferredHeight(capSize(H + 1));
  }
  relayout(lines, widest, false);
}

void ScrollTexte::setText(const char* newText) {
  // The view's own string passed back in would be freed before it was copied.
  if (newText == text) return;
  free(text);
  text = checkedStrdup(newText);
  setVerticalPosition(0, false);
  setHorizontalPosition(0, false);
  u64 widest = 0, lines = 0;
  TextExtent(text, &widest, &lines);
  // The view is redrawn here only when relayout returns 0.
  if (relayout(lines, widest, true) == 0 && isDisplayed()) redisplay();
}

void ScrollTexte::enable() {
  ScrollObject::enable();
  if (isDisplayed()) displayKeepingCursor();
}

void ScrollTexte::disable() {
  ScrollObject::disable();
  if (isDisplayed()) displayKeepingCursor();
}

u32 ScrollTexte::getBackgroundColour() { return colour(CR_LABEL_BACK); }

// Opens a drawing: an inactive view notes where a visible cursor stands, because drawing moves it.
// Each call needs its endDraw, which puts the cursor back and turns the mouse on again.
void ScrollTexte::beginDraw(DrawFrame& frame) {
  frame.keepCursor = !isActive() && toolkitConsole.cursorShape() != 0;
  frame.cursorX = frame.cursorY = 0;
  if (frame.keepCursor) toolkitConsole.whereXY(&frame.cursorX, &frame.cursorY);
  flags |= OBJ_DISPLAYED;
  MouseDisable();
}

void ScrollTexte::endDraw(const DrawFrame& frame) {
  if (frame.keepCursor) tkGoto(frame.cursorX, frame.cursorY);
  MouseEnable();
}

void ScrollTexte::redisplay() {
  DrawFrame frame;
  beginDraw(frame);
  Rectangle r = getScreenRect();
  u32 VH = viewHeight(), VW = viewWidth();
  u32 fg = colour(isEnabled() ? CR_LABEL_TEXT : CR_LABEL_TEXT_DISABLED);
  u32 bg = colour(CR_LABEL_BACK);
  const char* p = text;
  // Counts newlines to reach the first visible line. If the text has fewer lines, p becomes null
  // and all rows come out blank.
  for (u64 skip = verticalBar.position; p && skip > 0; skip--) {
    p = strchr(p, '\n');
    if (p) p++;
  }
  for (u32 row = 0; row < VH; row++) {
    u32 x = 0;
    if (p && *p) {
      tkGoto(r.left, r.top + row);
      tkColours(fg, bg);
      x = drawTextLine(p, 0);
      p = strchr(p, '\n');
      if (p) p++;
    } else {
      // A null p keeps every later row blank. An empty line inside the text does not come here,
      // since p then points at its newline.
      p = nullptr;
    }
    if (x < VW) tkFillSpaces(r.left + x, r.top + row, VW - x, fg, bg);
  }
  endDraw(frame);
}

// ---------------------------------------------------------------- HyperTexte

HyperTexte::HyperTexte(u64 count, HyperSegment* segments, Bouton* back, Bouton* forward,
                       const Rectangle* r, u32* table)
    : ScrollTexte(nullptr, r, table), segmentCount(count), page(segments), currentLink(0),
      backButton(back), forwardButton(forward) {
  u64 W = 0, H = 0;
  if (isAutoSize(r)) {
    // Every page reachable from the start page, each once, breadth first.
    BasicArray<T_BackForwardRef> queue;
    T_BackForwardRef start = {count, segments, 0};
    if (segments) queue.add(start);
    // The queue is both the work still to do and the list of known pages. Nothing is taken out of
    // it, so pages that link back to each other are measured once and the search ends. Two pages
    // are the same when their segment pointers are equal.
    for (size_t at = 0; at < queue.getCount(); at++) {
      T_BackForwardRef ref = queue[at];
      char* t = buildPage(ref.segmentCount, ref.page);
      u64 w = 0, h = 0;
      TextExtent(t, &w, &h);
      free(t);
      if (w > W) W = w;
      if (h > H) H = h;
      for (u64 i = 0; i < ref.segmentCount; i++) {
        HyperSegment& s = ref.page[i];
        if (!s.targetPage || s.targetCount == 0) continue;
        bool known = false;
        for (size_t k = 0; k < queue.getCount() && !known; k++) known = queue[k].page == s.targetPage;
        if (!known) {
          T_BackForwardRef next = {s.targetCount, s.targetPage, 0};
          queue.add(next);
        }
      }
    }
  }
  // The start page is built last because each buildPage call replaces linkStarts and linkAreas,
  // which must describe the page shown. With a rectangle given, W and H are still 0 and init uses
  // this page's own extent.
  char* t = buildPage(segmentCount, page);
  init(t, r, W, H);
  free(t);
}

HyperTexte::~HyperTexte() {}

bool HyperTexte::segmentHasLink(u64 index) {
  return page && index < segmentCount && page[index].targetCount != 0 &&
         page[index].targetPage != nullptr;
}

// Measures first, then copies text and label of each segment in turn while counting the column and
// line reached. Null pieces count as empty, and null segments give an empty string. The caller
// frees the result.
char* HyperTexte::buildPage(u64 count, HyperSegment* segments) {
  linkStarts.clear();
  linkAreas.clear();
  u64 total = 0;
  for (u64 i = 0; segments && i < count; i++) {
    if (segments[i].text) total += strlen(segments[i].text);
    if (segments[i].linkLabel) total += strlen(segments[i].linkLabel);
  }
  char* out = static_cast<char*>(allocateMemory(total + 1));
  u64 n = 0;
  u32 c = 0, l = 0;
  for (u64 i = 0; segments && i < count; i++) {
    const HyperSegment& s = segments[i];
    for (const char* p = s.text; p && *p; p++) {
      out[n++] = *p;
      if (*p == '\n') {
        l++;
        c = 0;
      } else {
        c += charDisplayWidth(u8(*p));
      }
    }
    // One start per segment, so the current link indexes the starts directly.
    Coordonnees here = {c, l};
    linkStarts.add(here);
    if (!s.linkLabel) continue;
    bool linked = s.targetCount != 0 && s.targetPage != nullptr;
    Coordonnees pieceStart = here;
    for (const char* p = s.linkLabel; *p; p++) {
      out[n++] = *p;
      if (*p == '\n') {
        if (linked && c != pieceStart.x) {
          T_HyperLinkArea a = {i, pieceStart, {c - 1, l}};
          linkAreas.add(a);
        }
        l++;
        c = 0;
        pieceStart.x = 0;
        pieceStart.y = l;
      } else {
        c += charDisplayWidth(u8(*p));
      }
    }
    if (linked && c != pieceStart.x) {
      T_HyperLinkArea a = {i, pieceStart, {c - 1, l}};
      linkAreas.add(a);
    }
  }
  out[n] = 0;
  return out;
}

void HyperTexte::redisplay() {
  DrawFrame frame;
  beginDraw(frame);
  Rectangle r = getScreenRect();
  u32 VH = viewHeight(), VW = viewWidth();
  u64 V = verticalBar.position, X = horizontalBar.position;
  bool enabled = isEnabled();
  u32 plainFg = colour(enabled ? CR_LABEL_TEXT : CR_LABEL_TEXT_DISABLED);
  u32 plainBg = colour(CR_LABEL_BACK);
  // A page is read as a row of parts, two per segment: even numbers are its text, odd ones its
  // link label. Part 5 is the label of segment 2.
  u64 parts = page ? segmentCount * 2 : 0;
  u64 part = 0;
  const char* p = parts ? page[0].text : nullptr;
  auto partText = [&](u64 k) -> const char* {
    return (k & 1) ? page[k / 2].linkLabel : page[k / 2].text;
  };
  // Finds the next character, moving through the parts; false at the end of the page.
  auto settle = [&]() -> bool {
    while (part < parts && (!p || !*p)) {
      part++;
      p = part < parts ? partText(part) : nullptr;
    }
    return part < parts;
  };
  for (u64 skip = V; skip > 0 && settle();) {
    if (*p == '\n') skip--;
    p++;
  }
  for (u32 row = 0; row < VH; row++) {
    u32 used = 0;
    if (settle()) {
      tkGoto(r.left, r.top + row);
      // The run ends with this block, so its last cells are written before the rest of the row is
      // filled.
      RunWriter run;
      u64 col = 0;
      // Characters past the right edge are still walked over, so that p reaches the newline and
      // the next row starts on the right line.
      while (settle() && *p != '\n') {
        u32 fg = plainFg, bg = plainBg;
        u64 seg = part / 2;
        if ((part & 1) && segmentHasLink(seg)) {
          fg = colour(enabled ? CR_BUTTON_TEXT : CR_BUTTON_TEXT_DISABLED);
          bg = colour(seg == currentLink && enabled ? CR_BUTTON_FACE_FOCUSED : CR_BUTTON_FACE);
        }
        u32 w = charDisplayWidth(u8(*p));
        if (col + w > X && used < VW) {
          char form[8];
          copyLine(p, 7, true, form);
          // A character cut by the left edge shows only its tail: 4 columns wide at column 3 with
          // X at 5, it is written from its third cell on.
          u32 from = col < X ? u32(X - col) : 0;
          u32 n = 0;
          for (u32 i = from; i < w && form[i] && used + n < VW; i++) n++;
          if (col >= X && used + w > VW) n = 0;  // a wide character that does not fit whole
          if (n) run.put(form + from, n, fg, bg);
          used += n;
        }
        col += w;
        p++;
      }
      if (settle() && *p == '\n') p++;
    }
    if (used < VW) tkFillSpaces(r.left + used, r.top + row, VW - used, plainFg, plainBg);
  }
  // The mouse tests these screen areas, so they are rebuilt with every drawing and always match
  // the scroll position last drawn.
  visibleLinkAreas.clear();
  for (size_t i = 0; i < linkAreas.getCount(); i++) {
    const T_HyperLinkArea& a = linkAreas[i];
    if (a.start.y < V) continue;
    // buildPage adds the areas in line order, so none after this one can be visible.
    if (a.start.y >= V + VH) break;
    if (a.start.x >= X + VW || a.end.x < X) continue;
    T_HyperLinkArea s;
    s.segment = a.segment;
    // Cuts the area to the view and moves it to screen columns. With r.left 10, X 5 and VW 20,
    // columns 3 to 8 become 10 to 13.
    s.start.x = u32(r.left + (a.start.x > X ? a.start.x : X) - X);
    s.end.x = a.end.x < X + VW ? u32(r.left + a.end.x - X) : r.left + VW - 1;
    s.start.y = s.end.y = u32(r.top + a.start.y - V);
    visibleLinkAreas.add(s);
  }
  endDraw(frame);
}

void HyperTexte::handleEvent(InputEvent& event) {
  if (isActive() && event.kind == EVENT_KEY) {
    u32 k = event.key;
    if (k == '+' || k == '-') {
      // Moves by one segment, and only if that neighbour has a link; otherwise the current link
      // stays, though the key is still used up.
      if (k == '+' && segmentHasLink(currentLink + 1)) currentLink++;
      if (k == '-' && currentLink > 0 && segmentHasLink(currentLink - 1)) currentLink--;
      // showCurrentLink has already redrawn a displayed view when it scrolled; otherwise the
      // highlight still has to be drawn.
      if (!showCurrentLink() && isDisplayed()) redisplay();
      event.setNone();
      return;
    }
    if (k == KC_ENTER) {
      followLink();
      event.setNone();
      return;
    }
  }
  ScrollTexte::handleEvent(event);
}

void HyperTexte::handleMouse(InputEvent& event) {
  bool hit = false;
  // Each further left hit is tested afresh, so the highlight follows the pointer and hit tells
  // whether the last one lay on a link.
  for (;;) {
    if (!mouseHit(event, MOUSE_LEFT, true)) {
      if (event.kind == EVENT_MOUSE) hit = false;
      event.pushBack();
      break;
    }
    hit = false;
    for (size_t i = 0; i < visibleLinkAreas.getCount(); i++) {
      const T_HyperLinkArea& a = visibleLinkAreas[i];
      if (event.y == a.start.y && event.x >= a.start.x && event.x <= a.end.x) {
        hit = true;
        if (a.segment != currentLink) {
          currentLink = a.segment;
          // Redrawing rebuilds visibleLinkAreas, so a must not be read after this; the loop is
          // left at once.
          if (isDisplayed()) redisplay();
        }
        break;
      }
    }
    if (!pollNextEvent(event)) break;
  }
  // Another waiting event goes back to the queue and the link is not followed.
  if (toolkitConsole.poll(event)) {
    event.pushBack();
    return;
  }
  event.setNone();
  if (hit) followLink();
}

bool HyperTexte::followLink() {
  if (!segmentHasLink(currentLink)) return false;
  if (backButton && !backButton->isEnabled()) backButton->enable();
  // The page being left is stored with its current link, so that going back can highlight it
  // again. A newly followed link makes the old forward entries void.
  T_BackForwardRef here = {segmentCount, page, currentLink};
  backHistory.add(here);
  if (forwardButton && forwardButton->isEnabled()) forwardButton->disable();
  forwardHistory.clear();
  HyperSegment& s = page[currentLink];
  T_BackForwardRef target = {s.targetCount, s.targetPage, 0};
  showPageOf(target);
  return true;
}

// The members and the link tables must be those of the new page before setText, which may redraw
// at once and reads them through redisplay.
void HyperTexte::showPageOf(const T_BackForwardRef& ref) {
  segmentCount = ref.segmentCount;
  page = ref.page;
  currentLink = ref.currentLink;
  char* t = buildPage(segmentCount, page);
  setText(t);
  free(t);
}

// Moves one entry between the histories: the page shown goes onto one, the newest entry of the
// other is shown and removed. Going back from the last entry does change the page yet returns
// false.
bool HyperTexte::step(BasicArray<T_BackForwardRef>& from, BasicArray<T_BackForwardRef>& to,
                      Bouton* fromButton, Bouton* toButton) {
  if (from.getCount() == 0) return false;
  if (toButton && !toButton->isEnabled()) toButton->enable();
  T_BackForwardRef here = {segmentCount, page, currentLink};
  to.add(here);
  T_BackForwardRef last = from[from.getCount() - 1];
  showPageOf(last);
  from.remove(from.getCount() - 1);
  if (from.getCount() == 0 && fromButton && fromButton->isEnabled()) fromButton->disable();
  // setText went back to the top-left corner, so the remembered link may need scrolling into view.
  showCurrentLink();
  return from.getCount() != 0;
}

bool HyperTexte::goBack() { return step(backHistory, forwardHistory, backButton, forwardButton); }

bool HyperTexte::goForward() {
  return step(forwardHistory, backHistory, forwardButton, backButton);
}

bool HyperTexte::showCurrentLink() {
  if (!segmentHasLink(currentLink) || currentLink >= linkStarts.getCount()) return false;
  Coordonnees at = linkStarts[size_t(currentLink)];
  u64 V = verticalBar.position, X = horizontalBar.position;
  u32 VH = viewHeight(), VW = viewWidth();
  if (at.y < V)
    setVerticalPosition(at.y, false);
  else if (at.y - V >= VH)
    setVerticalPosition(u64(at.y) + 1 - VH, false);
  if (at.x < X || at.x - X >= VW) setHorizontalPosition(at.x, false);
  // Compares the positions really reached, so the result is true only if the view moved.
  bool changed = V != verticalBar.position || X != horizontalBar.position;
  if (changed && isDisplayed()) redisplay();
  return changed;
}
