// Read-only multi-line text in a scrollable view (ScrollTexte) and the help viewer built on
// it (HyperTexte): pages of text pieces and link words, with a back and forward history.
#ifndef QV_UI_SCROLLTEXTE_H
#define QV_UI_SCROLLTEXTE_H

#include "foundation/arrays.h"
#include "ui/scrollbar.h"
#include "ui/widgets.h"

class ScrollTexte : public ScrollObject {
 public:
  // rect null or (1, 1, 0, 0): sized to the text.
  ScrollTexte(const char* text, const Rectangle* rect, u32* colours);
  ~ScrollTexte() override;

  void enable() override;
  void disable() override;
  void redisplay() override;
  u32 getBackgroundColour() override;
  // A copy of the text (null allowed) replaces the one shown, from its top-left corner.
  virtual void setText(const char* text);

  // Takes a copy of the text and sizes the view; a non-zero width or height stands for the
  // text's own in the preferred size.
  void init(const char* newText, const Rectangle* rect, u64 width, u64 height);

  char* text;

 protected:
  // The drawing frame shared with the help viewer: the saved cursor and the mouse switch.
  struct DrawFrame {
    bool keepCursor;
    u32 cursorX, cursorY;
  };
  void beginDraw(DrawFrame& frame);
  void endDraw(const DrawFrame& frame);
};

struct Coordonnees {
  u32 x;
  u32 y;
};

// One piece of a help page: plain text, then the word of a link to another page.
struct HyperSegment {
  const char* text;
  const char* linkLabel;
  u64 targetCount;  // 0: no link
  HyperSegment* targetPage;
};

class HyperTexte : public ScrollTexte {
 public:
  struct T_BackForwardRef {
    u64 segmentCount;
    HyperSegment* page;
    u64 currentLink;
  };
  struct T_HyperLinkArea {
    u64 segment;
    Coordonnees start;  // first column, line
    Coordonnees end;    // last column, line
  };

  // The buttons stay with their owner and either may be null.
  HyperTexte(u64 segmentCount, HyperSegment* page, Bouton* back, Bouton* forward,
             const Rectangle* rect, u32* colours);
  ~HyperTexte() override;

  void redisplay() override;
  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;

  // One step through the history; true while that history still holds entries.
  bool goBack();
  bool goForward();
  bool followLink();
  bool showCurrentLink();
  // The text of a page (a new heap string) with its link starts and areas.
  char* buildPage(u64 count, HyperSegment* segments);

  u64 segmentCount;
  HyperSegment* page;
  u64 currentLink;
  Bouton* backButton;
  Bouton* forwardButton;
  BasicArray<T_BackForwardRef> backHistory;
  BasicArray<T_BackForwardRef> forwardHistory;
  BasicArray<Coordonnees> linkStarts;
  BasicArray<T_HyperLinkArea> linkAreas;
  BasicArray<T_HyperLinkArea> visibleLinkAreas;

 private:
  bool segmentHasLink(u64 index);
  void showPageOf(const T_BackForwardRef& ref);
  bool step(BasicArray<T_BackForwardRef>& from, BasicArray<T_BackForwardRef>& to,
            Bouton* fromButton, Bouton* toButton);
};

#endif
