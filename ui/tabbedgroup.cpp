// The tabbed group.
#include "ui/tabbedgroup.h"

#include <string.h>

#include "foundation/memory.h"
#include "ui/console_port.h"
#include "ui/layout.h"

namespace {

// Shows one page at a time under a line of titles, with an underline that opens below the current
// one. Child 0 is the header and the pages follow from child 1; in the tab line, bars and buttons
// alternate, so page p has its button at index 2p - 1. currentPage is the page wanted and
// displayedPage the one last brought up; display works from their difference. Focus moving to
// another title leads through focusedTitlePage to showPage. Hidden pages are kept disabled so that
// focus passes them by.
void freezeBoth(ObjetEcran* o) {
  o->hPolicy = o->vPolicy = 0;
  u32 w = o->getPreferredWidth(), h = o->getPreferredHeight();
  o->setMinWidth(w);
  o->setMaxWidth(w);
  o->setMinHeight(h);
  o->setMaxHeight(h);
}

// Equal minimum and maximum leave a layout no room to stretch or shrink the height.
void freezeHeight(ObjetEcran* o) {
  u32 h = o->getPreferredHeight();
  o->setMinHeight(h);
  o->setMaxHeight(h);
}

// Compares before adding, so a sum that would wrap gives SIZE_UNLIMITED instead.
u32 addSat(u32 a, u32 b) { return a > SIZE_UNLIMITED - b ? SIZE_UNLIMITED : a + b; }

}  // namespace

TabbedGroup::TabbedGroup(const BasicArray<InFenetreGroupe*>& pages, const StringArray& titles,
                         const Rectangle& rect, u32* table)
    : InFenetreGroupe(new Layout(false), kAutoSizeRect, table), tabLine(nullptr),
      underline(nullptr), currentPage(0), displayedPage(NO_INDEX) {
  setMargins(0, 0, 0, 0);
  hPolicy = vPolicy = 128;
  tabLine = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  tabLine->setMargins(0, 0, 0, 0);
  Texte* bar = new Texte("|", nullptr, nullptr);
  freezeBoth(bar);
  tabLine->add(bar);
  underline = new Texte("", nullptr, nullptr);
  underline->setPreferredHeight(1);
  underline->hPolicy = 128;
  underline->vPolicy = 0;
  underline->setMaxWidth(SIZE_UNLIMITED);
  underline->setMinWidth(0);
  freezeHeight(underline);
  InFenetreGroupe* head = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  head->setMargins(0, 0, 0, 0);
  head->add(tabLine);
  head->add(underline);
  head->hPolicy = 128;
  head->vPolicy = 0;
  freezeHeight(head);
  // The group's own add would put the header inside a page; the base one makes it child 0, which
  // the page numbering relies on.
  Groupe::add(head);
  for (size_t i = 0; i < pages.getCount(); i++)
    addPage(pages[i], i < titles.getCount() ? titles[i] : "");
  // The place is set after the pages are in, because the underlines are built from the title
  // buttons.
  if (rectDiffers(rect, kAutoSizeRect)) setPlace(rect);
}

TabbedGroup::~TabbedGroup() {}

void TabbedGroup::addPage(InFenetreGroupe* p, const char* title) {
  u32* buttonColours = newColourTable();
  buttonColours[CR_BUTTON_FACE] = 7;
  buttonColours[CR_BUTTON_SHADOW] = 7;
  Bouton* b = new Bouton(0, title, 0, 0, ~u64(0), nullptr, buttonColours);
  b->setMargins(0, 0, 0, 0);
  freezeBoth(b);
  // One entry per title keeps the numbering in step; the real line is drawn up once the width is
  // known.
  underlines.add("");
  tabLine->add(b);
  Texte* bar = new Texte("|", nullptr, nullptr);
  freezeBoth(bar);
  tabLine->add(bar);
  Groupe::add(p);
  p->disable();
}

// Writes w characters and a closing zero, so out needs w + 1 bytes. With buttons 5 and 4 wide, w
// 14 and k 1, it gives six dashes, a plus, four spaces, a plus and two dashes. Whatever passes w
// is dropped.
void TabbedGroup::buildUnderline(size_t k, u32 w, char* out) {
  u32 at = 0;
  auto put = [&](char c) {
    if (at < w) out[at++] = c;
  };
  put(k == 0 ? '+' : '-');
  // One bar leads and each title adds a button and a bar: 5 children make 2 titles.
  size_t titles = (tabLine->getChildCount() - 1) / 2;
  for (size_t j = 0; j < titles; j++) {
    u32 bw = tabLine->getChild(2 * j + 1)->getPreferredWidth();
    for (u32 i = 0; i < bw; i++) put(j == k ? ' ' : '-');
    put(j == k || j + 1 == k ? '+' : '-');
  }
  while (at < w) out[at++] = '-';
  out[at] = 0;
}

// All pages are asked, not just the current one, so the size does not change with the page shown.
u32 TabbedGroup::widest(u32 (ObjetEcran::*measure)()) {
  u32 v = (tabLine->*measure)();
  for (size_t i = 1; i < children.getCount(); i++) {
    u32 m = (children[i]->*measure)();
    if (m > v) v = m;
  }
  return v;
}

u32 TabbedGroup::tallest(u32 (ObjetEcran::*measure)()) {
  u32 v = 0;
  for (size_t i = 1; i < children.getCount(); i++) {
    u32 m = (children[i]->*measure)();
    if (m > v) v = m;
  }
  return addSat((header()->*measure)(), v);
}

u32 TabbedGroup::getMinWidth() { return widest(&ObjetEcran::getMinWidth); }
u32 TabbedGroup::getMaxWidth() { return widest(&ObjetEcran::getMaxWidth); }
u32 TabbedGroup::getPreferredWidth() { return widest(&ObjetEcran::getPreferredWidth); }
u32 TabbedGroup::getMinHeight() { return tallest(&ObjetEcran::getMinHeight); }
u32 TabbedGroup::getMaxHeight() { return tallest(&ObjetEcran::getMaxHeight); }
u32 TabbedGroup::getPreferredHeight() { return tallest(&ObjetEcran::getPreferredHeight); }

void TabbedGroup::setVerticalPlace(u32 y, u32 h) {
  u32 hh = header()->getPreferredHeight();
  // A header that does not fit falls to its minimum, and to h at the least, so h - hh cannot wrap.
  // With h 1 and a header of 2, the header gets 1 row and the pages 0.
  if (hh > h) {
    u32 m = header()->getMinHeight();
    hh = m < h ? m : h;
  }
  setOwnVerticalPlace(y, h);
  header()->setVerticalPlace(1, hh);
  for (size_t i = 1; i < children.getCount(); i++) children[i]->setVerticalPlace(hh + 1, h - hh);
}

void TabbedGroup::setHorizontalPlace(u32 x, u32 w) {
  setOwnHorizontalPlace(x, w);
  // The old line was cut for the former width, so it is emptied before the children are placed.
  underline->setText("");
  for (size_t i = 0; i < children.getCount(); i++) children[i]->setHorizontalPlace(1, w);
  u32 width = w > 4096 ? 4096 : w;
  char* line = static_cast<char*>(allocateMemory(u64(width) + 1));
  for (size_t k = 0; k < underlines.getCount(); k++) {
    buildUnderline(k, width, line);
    underlines.set(line, k);
  }
  free(line);
  if (pageCount()) {
    // Page 0 means none chosen yet; the first placing with a page present picks page 1.
    if (currentPage == 0) currentPage = 1;
    // A page made by add has no title and no underline, hence the test.
    if (currentPage - 1 < underlines.getCount()) underline->setText(underlines[currentPage - 1]);
  }
}

// Turns the focused index in the tab line into a page number: button 3 is page 2. Bars sit at even
// indices and give 0, as does no focus.
size_t TabbedGroup::focusedTitlePage() {
  size_t i = tabLine->activeIndex;
  if (i >= tabLine->getChildCount() || i == 0 || (i & 1) == 0) return 0;
  return (i - 1) / 2 + 1;
}

void TabbedGroup::showPage(size_t child) {
  if (child == 0 || child >= children.getCount()) return;
  currentPage = child;
  // On screen, display does the whole switch, from displayedPage to the new currentPage.
  if (isDisplayed()) {
    display();
    return;
  }
  // Not on screen: only the enabled states follow, so that focus moves skip the others.
  for (size_t i = 1; i < children.getCount(); i++)
    if (i != child && children[i]->enabledBit()) children[i]->disable();
  if (!children[child]->enabledBit()) children[child]->enable();
  displayedPage = child;
}

bool TabbedGroup::activateObject(ObjetEcran* object, ActivationMode mode) {
  size_t before = tabLine->activeIndex;
  bool done = false;
  // Focus entering the header goes to the current page's title. Landing on another title would
  // change the page below.
  if (object == header() && currentPage && currentPage - 1 < pageCount())
    done = Groupe::activateObject(tabLine->getChild(2 * (currentPage - 1) + 1), mode);
  if (!done) done = Groupe::activateObject(object, mode);
  if (tabLine->activeIndex != before) {
    size_t p = focusedTitlePage();
    if (p && p != currentPage) showPage(p);
  }
  return done;
}

bool TabbedGroup::activatePrevious(bool fromEnd) {
  // Stepping back out of a page leads to its own title through activateObject.
  if (!fromEnd && activeIndex != 0 && activeIndex < children.getCount() && currentPage)
    return activateObject(header(), ACTIVATE_LAST);
  return Groupe::activatePrevious(fromEnd);
}

void TabbedGroup::enable() {
  Groupe::enable();
  for (size_t i = 1; i < children.getCount(); i++) {
    // Before anything was displayed, the current page is the one left enabled.
    if (i == displayedPage || (displayedPage == NO_INDEX && i == currentPage)) continue;
    children[i]->undisplay();
    children[i]->disable();
  }
}

void TabbedGroup::display() {
  bool was = isDisplayed();
  flags |= OBJ_DISPLAYED;
  // Only a group already on screen with the right page can stop here; one being shown again must
  // be drawn whole.
  if (was && displayedPage == currentPage) return;
  if (currentPage && currentPage - 1 < underlines.getCount())
    underline->setText(underlines[currentPage - 1]);
  if (displayedPage < children.getCount() && displayedPage != 0) {
    children[displayedPage]->undisplay();
    // The same page drawn again stays enabled.
    if (displayedPage != currentPage) children[displayedPage]->disable();
  }
  displayedPage = currentPage;
  ObjetEcran* current = currentPage && currentPage < children.getCount() ? children[currentPage] : nullptr;
  if (current && !current->enabledBit()) current->enable();
  Rectangle r = getScreenRect();
  MouseDisable();
  u32 back = colour(CR_WINDOW_BACK);
  // The second test ends the loop if y wraps past the largest value.
  for (u32 y = r.top; y <= r.bottom && y >= r.top; y++) tkFillSpaces(r.left, y, width(), back, back);
  MouseEnable();
  // The part with the focus is drawn last, so drawing the other cannot move a cursor it has
  // placed.
  bool headerFocused = activeIndex == 0;
  if (headerFocused) {
    if (current) current->display();
    header()->display();
  } else {
    header()->display();
    if (current) current->display();
  }
}

void TabbedGroup::handleEvent(InputEvent& event) {
  size_t t0 = tabLine->activeIndex;
  if (event.kind == EVENT_KEY && isActive() && activeIndex == 0) {
    u32 k = event.key;
    // If the page takes no focus, the event is left as it is for the caller. Shift-Tab and Up are
    // left too, without going to the base class.
    if (k == KC_TAB || k == KC_DOWN) {
      if (currentPage && currentPage < children.getCount() &&
          Groupe::activateObject(children[currentPage], ACTIVATE_FIRST))
        event.setNone();
    } else if (k != KC_SHIFT_TAB && k != KC_UP) {
      InFenetreGroupe::handleEvent(event);
    }
  } else {
    InFenetreGroupe::handleEvent(event);
  }
  if (tabLine->activeIndex != t0) {
    size_t p = focusedTitlePage();
    // activateObject may have switched the page already; the comparison avoids doing it twice.
    if (p && p != currentPage) showPage(p);
  }
  if (event.kind == EVENT_COMMAND && event.command == 0) event.setNone();
}

void TabbedGroup::add(ObjetEcran* object) {
  // Without pages, one is made first, since objects always go into the last page.
  if (pageCount() == 0) Groupe::add(new InFenetreGroupe(new Layout(true), kAutoSizeRect, nullptr));
  static_cast<InFenetreGroupe*>(children[children.getCount() - 1])->add(object);
}

void TabbedGroup::remove(ObjetEcran* object) {
  // Looks only inside the pages, so the header is out of reach, and an object found in none
  // changes nothing.
  for (size_t i = 1; i < children.getCount(); i++) {
    Groupe* p = static_cast<Groupe*>(children[i]);
    if (p->indexOf(object) != NO_INDEX) {
      p->remove(object);
      return;
    }
  }
}
