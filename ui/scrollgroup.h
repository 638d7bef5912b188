// A column of screen objects taller than its space: the objects live in an inner group that
// shows a window of consecutive children, and a scroll bar beside it chooses which. Focus
// moves scroll the window to the focused child; scrolling by a few children moves the screen
// cells of the children that stay instead of drawing them again.
#ifndef QV_UI_SCROLLGROUP_H
#define QV_UI_SCROLLGROUP_H

#include "foundation/arrays.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/scrollbar.h"

// The children outside the window are placed across only when they come into it: a chunk
// of thousands of lines is not laid out whole for the page it shows. A child placed late
// gets the place a full placing gives it.
class ScrollLayout : public ColumnLayout {
 public:
  ScrollLayout()
      : firstVisible(0), visibleCount(0), lastFirst(NO_INDEX), acrossWidth(0),
        acrossPending(false) {}
  u32 computeMinHeight() override;
  void placeHorizontally(u32 x, u32 width) override;
  void placeVertically(u32 y, u32 height) override;

  // Places child i across when its placing is still owed.
  void placeAcross(size_t i);
  // The owed placings forgotten (the children lost their places).
  void forgetAcross();

  // The height child i takes in the window; gap: the space after it.
  u32 childHeight(size_t i, u32 available, u32 remaining, bool noGap, u32* gap);
  bool setFirstVisible(size_t index);
  void ensureVisible(size_t index, u32 height);
  void computeLastFirst(u32 height);
  bool ensureVisibleInOwner(size_t index);

  size_t firstVisible;
  size_t visibleCount;
  size_t lastFirst;
  // The inner width of the last placing across; one mark a child, set once it is placed.
  u32 acrossWidth;
  bool acrossPending;
  BasicArray<u8> placedAcross;
};

class ScrolledGroup : public InFenetreGroupe {
 public:
  ScrolledGroup(const Rectangle& rect, u32* colours);

  void resetPlace() override;
  void add(ObjetEcran* object) override;
  void remove(ObjetEcran* object) override;
  void forgetChildren() override;
  bool isEnabled() override;
  bool isObjectEnabled(ObjetEcran* object) override;
  void enable() override;
  bool activateNext(bool fromStart) override;
  bool activatePrevious(bool fromEnd) override;
  bool activateObject(ObjetEcran* object, ActivationMode mode) override;
  void redisplay() override;
  void display() override;
  void undisplay() override;
  void setDisplayed(bool displayed) override;

  // The children were all built just now and nothing has been done with them yet: the next
  // resetPlace has no place, shown mark or size of theirs to forget, and leaves them alone.
  void markChildrenNew() { childrenNew = true; }

  void beginUpdate();
  void endUpdate();
  void ensureVisible(size_t index);
  bool scrollByMoving();
  void syncVisibility();
  ScrollLayout* scrollLayout() { return static_cast<ScrollLayout*>(layout); }

  BasicArray<u32> shownTops;
  BasicArray<u32> shownHeights;
  size_t shownFirst;
  size_t shownCount;
  u32 updateDepth;

 private:
  // The window and child count the children's states were last brought in line with, and
  // whether anything since may have enabled a child outside it (an update, children added
  // or removed; a question or an activation about one leaves it out again itself): without
  // either, syncVisibility has only the children entering or leaving the window to visit.
  size_t syncedFirst, syncedEnd, syncedCount;
  bool syncOwed;
  bool childrenNew;
  bool inWindow(size_t i);
  size_t holderIndex(ObjetEcran* object);
  void barFollows();
  void placeAgain();
  void scrollTo();
};

class ScrollGroup : public InFenetreGroupe {
 public:
  ScrollGroup(const Rectangle& rect, u32* colours);

  void add(ObjetEcran* object) override;
  void remove(ObjetEcran* object) override;
  void setVerticalPlace(u32 y, u32 height) override;
  void handleEvent(InputEvent& event) override;

  ScrolledGroup* getScrolledGroup() { return scrolledGroup; }
  bool setScrollPosition(size_t index);

  VertScrollBar* scrollBar;
  ScrolledGroup* scrolledGroup;

 private:
  bool placed();
};

#endif
