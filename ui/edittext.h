// The multi-line text editor: a text view over its own lines, with typing, line splitting
// and joining, insert and overwrite modes, a marked block, search and whole-text export.
#ifndef QV_UI_EDITTEXT_H
#define QV_UI_EDITTEXT_H

#include "foundation/stringarray.h"
#include "ui/viewtext.h"

class EditText : public ViewText {
 public:
  // lineEnd: what Enter inserts ("\n" when null). A non-editable editor neither marks nor
  // changes its text. tabMovesFocus 0: Tab types a tab character.
  EditText(const char* text, const char* lineEnd, u64 lineCountHint, u8 editable,
           u8 tabMovesFocus, const Rectangle* rect, u32* colours);
  ~EditText() override;

  void handleEvent(InputEvent& event) override;
  char* getLine(u64 line) override;

  virtual void setText(const char* text, u64 lineCountHint);
  // Removes from (line1, column1) up to, not including, (line2, column2).
  virtual void removeText(u32 line1, u32 column1, u32 line2, u32 column2);
  virtual void insertText(const char* text, u32 line, u32 column);

  // The whole text, each line with its own line end, in a new heap string; null when it does
  // not fit in 32 bits or the memory cannot be had.
  char* getText();
  char* getTextRange(u32 line1, u32 column1, u32 line2, u32 column2);
  // The marked text, or null when nothing is marked.
  char* getSelection();
  bool deleteSelection();
  bool find(const char* text, u8 ignoreCase, u8 fromStart, u8* cancelled);
  // Cuts a range to the lines and their contents, as removeText and getTextRange read it.
  void clampRange(u32& line1, u32& column1, u32& line2, u32& column2);

  bool editable() const { return markable != 0; }
  u32 lineCount() const { return u32(lines.getCount()); }

  StringArray lines;
  char* lineEnd;
  u8 tabMovesFocus;
  u64 widest;  // the display width of the widest line

 protected:
  void loadLines(const char* text, u64 lineCountHint);
  // Lines first .. last changed (or were joined); the cursor goes to (line, column).
  void refreshAfterEdit(bool widthChanged, bool countChanged, u64 first, u64 last, u64 line,
                        u32 column);
  // Replaces line i by a heap string the array takes over.
  void putLine(size_t i, char* own);
  void insertLine(size_t i, char* own);
  // Widest-line bookkeeping around an edit: note the lines about to change, then the lines
  // that resulted; answers whether the width changed.
  void noteOldWidth(u64 first, u64 last);
  bool settleWidth(u64 first, u64 last);

 private:
  bool lostWidest;
};

#endif
