// The byte-wise compare of two contents: the side-by-side view (BinaryCmpView) with the list
// of differing runs, the copy of a run or of a whole side to the other with undo, and a
// column of command characters between the two sides; and the dialog around it
// (FenetreCmpView) with the side labels and the difference navigation.
#ifndef QV_VIEWS_BINARYCMPVIEW_H
#define QV_VIEWS_BINARYCMPVIEW_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "ui/dialogue.h"
#include "ui/viewtext.h"

class LigneNum;

class BinaryCmpView : public ViewText {
 public:
  struct T_Difference {
    u64 offset;
    u64 length;
  };
  struct T_UndoCopyDifference {
    u8* saved;
    u64 offset;
    u64 length;
    u32 flags;  // UNDO_TO_LEFT, UNDO_WHOLE
  };
  enum : u32 { UNDO_TO_LEFT = 1, UNDO_WHOLE = 2 };

  BinaryCmpView(u64 leftSize, const u8* leftBytes, u64 rightSize, const u8* rightBytes,
                const Rectangle* rect, u32* colours);
  ~BinaryCmpView() override;

  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;
  void drawLine(u64 line) override;
  void updateCursor() override {}
  char* getLine(u64 line) override;

  void computeDifferences();
  // The index of the difference holding the offset, else of the first one after it, else
  // the number of differences.
  u64 findDifference(u64 offset);
  void selectDifference(u64 index, bool scroll);
  void copyDifference(bool leftToRight);
  void copyWholeBuffer(bool leftToRight);
  void undoCopy();
  bool isLeftModified();
  bool isRightModified();

  u64 differenceCount() const { return differences.getCount(); }
  bool hasUndo() const { return undoRecords.getCount() > 0; }
  // The command character of a visible row (0 for none), rows counted from the first
  // visible line.
  char commandAtRow(u32 row);

  BasicArray<T_Difference> differences;
  BasicArray<T_UndoCopyDifference> undoRecords;
  u64 selected;
  u64 leftSize;
  u8* leftBytes;
  u64 rightSize;
  u8* rightBytes;
  u64 largerSize;
  char* lineBuffer;
  u32 offsetWidth;
  u8 leftModified, rightModified, undoLost;

  BinaryCmpView(const BinaryCmpView&) = delete;
  BinaryCmpView& operator=(const BinaryCmpView&) = delete;

 private:
  // Resizes one side (the new bytes past the old end are zero).
  void resizeSide(bool left, u64 newSize);
  void dropUndo();
  void redrawDifference(u64 index);
  void redrawCommandRows();
  // The difference of the byte under a view column of a line, or the count.
  u64 differenceAt(u64 line, u32 column, bool* onLeft);
};

class FenetreCmpView : public Dialogue {
 public:
  enum : u32 { CMP_CMD_NUMBER = 10, CMP_CMD_PREVIOUS = 11, CMP_CMD_NEXT = 12 };

  FenetreCmpView(const char* title, const char* leftLabel, const char* rightLabel, u64 leftSize,
                 const u8* leftBytes, u64 rightSize, const u8* rightBytes, bool withHelp,
                 const Rectangle& rect, u32* colours);
  ~FenetreCmpView() override {}

  void handleEvent(InputEvent& event) override;

  BinaryCmpView* view;
  Bouton* previous;
  LigneNum* number;
  Texte* countText;
  Bouton* next;

 private:
  void showNumber();
  u64 shownCount;
  u64 shownSelection;
};

#endif
