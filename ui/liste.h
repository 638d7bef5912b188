// Scrolling lists of text rows with a current row: the base (Liste), the single-selection
// list (SimpleListe) and the list in which any set of rows can be marked (MultiListe). Keys,
// type-ahead search and mouse dragging move the current row; every row is drawn in the
// colours of its state.
#ifndef QV_UI_LISTE_H
#define QV_UI_LISTE_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "ui/scrollbar.h"

// Row states answered by getItemState.
enum : u32 { ROW_NORMAL = 0, ROW_MARKED = 1, ROW_CURRENT = 2, ROW_CURRENT_MARKED = 3 };

// How the next setCurrentItem of a MultiListe treats the marks.
enum : u32 {
  SELECT_SINGLE = 0,
  SELECT_MOVE = 1,
  SELECT_TOGGLE = 2,
  SELECT_TOGGLE_MOVE = 3,
  SELECT_RANGE = 4
};

// The type-ahead buffer every list shares.
struct T_TypeAhead {
  char text[128];
  u32 length;
  u64 lastTime;  // milliseconds
};
extern T_TypeAhead typeAheadBuffer;
// The longest type-ahead text kept.
const u32 kTypeAheadMax = 127;
// Characters further apart than this start a new search.
const u64 kTypeAheadGapMs = 999;
// Adds a typed character to the shared type-ahead text (a new search after the gap) and
// gives the text back.
T_TypeAhead& typeAheadTake(u32 key);

class Liste : public ScrollObject {
 public:
  // rows: copied (null for none).
  Liste(u32 enterCommand, const StringArray* rows, const Rectangle& rect, u32* colours);
  Liste(const StringArray* rows, const Rectangle& rect, u32* colours);
  ~Liste() override;

  void setVerticalPlace(u32 y, u32 height) override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  bool isEnabled() override;
  void enable() override;
  void disable() override;
  void redisplay() override;
  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;
  u32 getBackgroundColour() override;

  virtual void insertItem(size_t index, const char* text);
  virtual void removeItem(size_t index);
  virtual void setItem(size_t index, const char* text);
  virtual void setItems(size_t count, const char* const* texts);
  virtual void setCurrentItem(size_t index) = 0;
  virtual u32 getItemState(size_t index) = 0;
  virtual bool ensureCurrentVisible();

  void setEnterCommand(u32 command);
  const char* getItem(size_t index);
  bool findItemExact(const char* text, size_t* start);
  bool findItem(const char* text, bool ignoreCase, size_t* start);
  size_t addItem(const char* text);
  u32 updateExtent(u64 minimumWidth);
  void drawItem(size_t index, bool standalone);
  size_t getItemCount() const { return items.getCount(); }

  StringArray items;
  size_t current;
  u32 enterCommand;
  u8 enterEnabled;
  u8 typeAhead;
  // Home and End go to the first and the last row instead of scrolling sideways.
  u8 homeEndRows;

 protected:
  // The active list lets its parent take the focus back when it has no row left.
  void giveUpFocusWhenEmpty();

 private:
  void init(const StringArray* rows, const Rectangle& rect);
  bool typeAheadKey(u32 key);
  size_t widestLength();
  bool otherRowAsWide(size_t index, u64 width);
};

class SimpleListe : public Liste {
 public:
  SimpleListe(u32 enterCommand, const StringArray* rows, const Rectangle& rect, u32* colours)
      : Liste(enterCommand, rows, rect, colours) {}
  SimpleListe(const StringArray* rows, const Rectangle& rect, u32* colours)
      : Liste(rows, rect, colours) {}
  void setCurrentItem(size_t index) override;
  u32 getItemState(size_t index) override;
};

class MultiListe : public Liste {
 public:
  MultiListe(u32 enterCommand, const StringArray* rows, const Rectangle& rect, u32* colours);
  MultiListe(const StringArray* rows, const Rectangle& rect, u32* colours);

  // Placing and resizing move the current row into view without touching the marks.
  void setVerticalPlace(u32 y, u32 height) override;
  void handleEvent(InputEvent& event) override;
  void insertItem(size_t index, const char* text) override;
  void removeItem(size_t index) override;
  void setItems(size_t count, const char* const* texts) override;
  void setCurrentItem(size_t index) override;
  u32 getItemState(size_t index) override;

  BasicArray<size_t> getSelectedIndices();
  size_t getSelectedCount();
  void setSelectedIndices(const BasicArray<size_t>& indexes);
  // Every row marked, the last current.
  void markAll();

  BasicArray<bool> marks;
  u32 selectionMode;
  u32 lastSelectionMode;

 private:
  void resetMarks();
  void redrawRows(size_t a, size_t b);
};

#endif
