// The base of every line-oriented view with a text cursor: the cursor, the marked block, the
// keys and mouse moves that drive them, and line-by-line drawing. The subclass owns the
// lines and hands each out through getLine.
#ifndef QV_UI_VIEWTEXT_H
#define QV_UI_VIEWTEXT_H

#include "ui/scrollbar.h"

// The length of a line without its line end (one or two of CR and LF); 0 for null.
u32 LineContentLength(const char* text);
// The display width of a line up to its first CR, LF or NUL; 0 for null.
u32 LineLength(const char* text);

class ViewText : public ScrollObject {
 public:
  ViewText(u8 markable, const Rectangle* rect, u32* colours);
  ~ViewText() override;

  void activate(ActivationMode mode) override;
  void deactivate() override;
  void undisplay() override;
  void redisplay() override;
  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;
  u32 getBackgroundColour() override;

  // A double click in the text, after its first click placed the cursor: true when the view
  // made a command of the event; else it counts as one more click.
  virtual bool doubleClickCommand(InputEvent& event);
  // Draws one line if it is visible.
  virtual void drawLine(u64 line);
  // pointerColumn: the pointer's screen column for a mouse move, else the column.
  virtual void setCursor(u64 line, u32 column, u32 pointerColumn);
  virtual void updateCursor();
  // The line's writable text (which stays valid until the next call), or null.
  virtual char* getLine(u64 line) = 0;

  void redrawLines(u64 first, u64 count);
  void redrawLineRange(u64 a, u64 b);
  void clearMark();
  void updateMarkOnShift(InputEvent& event);
  void GetMarkedBlock(u64* startLine, u32* startColumn, u64* endLine, u32* endColumn);
  bool isCellVisible(u64 line, u32 column);
  void makeVisible(u64 line, u32 column);
  // The display width of the first `column` characters of the line's content.
  u64 contentColumn(const char* text, u32 column);

  u64 cursorLine;
  u64 anchorLine;
  u32 cursorColumn;
  u32 anchorColumn;
  u8 marking;
  u8 markable;
  u8 overwrite;
};

#endif
