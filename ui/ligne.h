// One-line fields: an editable entry (or a read-only line that only scrolls) with a text
// cursor, horizontal scrolling, a marked block, insert and overwrite modes and the clipboard
// keys; LigneNum takes unsigned decimal numbers only.
#ifndef QV_UI_LIGNE_H
#define QV_UI_LIGNE_H

#include "ui/editmark.h"
#include "ui/screenobject.h"

class MemPool;

enum : u8 {
  LIGNE_EDITABLE = 1,
  LIGNE_CHANGED = 2,
  LIGNE_MARKING = 4,
  LIGNE_OVERWRITE = 8,
  LIGNE_ENTER_COMMAND = 16,
  LIGNE_LENT_BUFFER = 32,
  // A dialog field took the focus before it had a place: its text is marked once drawn.
  LIGNE_MARK_PENDING = 64,
  // The field took the focus from a click, which leaves the marked text as it is.
  LIGNE_MARKED_BY_CLICK = 128
};

class Ligne : public ObjetEcran {
 public:
  Ligne(u8 editable, const Rectangle* rect, u32* colours);
  Ligne(u32 enterCommand, u8 editable, const Rectangle* rect, u32* colours);
  // The caller's buffer, which the field never writes beyond; its content is cleared. A
  // buffer too small for a text is left with its last content and replaced by an own one.
  Ligne(char* buffer, u64 bufferSize, u32 enterCommand, u8 editable, const Rectangle* rect,
        u32* colours);
  Ligne(char* buffer, u64 bufferSize, u8 editable, const Rectangle* rect, u32* colours);
  // Texts taken from the pool while it has room (a pool outlives its fields).
  Ligne(MemPool* pool, u32 enterCommand, u8 editable, const Rectangle* rect, u32* colours);
  ~Ligne() override;

  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;
  void display() override;
  void undisplay() override;
  void handleEvent(InputEvent& event) override;
  // Cuts a text about to be pasted to what the field accepts, in place.
  virtual void filterInput(char* text);
  // A double click on the field: true when the field made a command of the event; else the
  // whole text is marked.
  virtual bool doubleClickCommand(InputEvent& event);

  void SetText(const char* text);
  void SetValue(u64 value);
  // The width a field needs to show that many characters whole, the cursor after the last
  // one included: the two marker columns and the cursor's own.
  static u32 widthFor(u64 characters);
  // The same for every decimal value up to largest.
  static u32 widthForNumber(u64 largest);
  void setEnterCommand(u32 command);
  // Marks the whole text of an editable field, so that what is typed next replaces it.
  void selectAll();
  // A field of a dialog: its text is marked whenever it takes the focus, so that a typed
  // value replaces the proposed one; a movement key drops the mark.
  bool inDialog();

  bool getSelection(u64* start, u64* end);
  void copySelection();
  bool deleteSelection();
  void paste();
  void setCursorPos(u64 index);
  bool scrollToCursor();
  u32 cursorScreenX();
  u64 charIndexAtColumn(u32 screenX);
  void updateMarkOnShift(InputEvent& event);

  bool editable() const { return (fieldFlags & LIGNE_EDITABLE) != 0; }
  u64 length() const;

  char* buffer;
  u64 bufferSize;
  u64 cursor;
  u64 firstShown;
  u64 anchor;
  u32 enterCommand;
  // LIGNE_CHANGED is an edit mark (see editmark.h).
  EditMarkFlags<LIGNE_CHANGED> fieldFlags;
  MemPool* textPool;

 private:
  void initSizes(char* lent, u64 lentSize, u32 command, u8 isEditable, const Rectangle* rect);
  // Room for a text of `needed` bytes with its NUL; doubling when typing.
  void ensureRoom(u64 needed, bool doubling);
  u32 textColumns();
  u64 widthBetween(u64 from, u64 to);
  void insertAt(u64 at, const char* text, u64 n);
  void removeRange(u64 from, u64 to);
  void endMarking();
  void showCursor();
  void redraw();
  void edited();
  bool allMarked();
};

class LigneNum : public Ligne {
 public:
  LigneNum(const Rectangle* rect, u32* colours) : Ligne(1, rect, colours) {}
  LigneNum(u32 enterCommand, const Rectangle* rect, u32* colours)
      : Ligne(enterCommand, 1, rect, colours) {}
  LigneNum(char* buffer, u64 bufferSize, const Rectangle* rect, u32* colours)
      : Ligne(buffer, bufferSize, 1, rect, colours) {}
  LigneNum(char* buffer, u64 bufferSize, u32 enterCommand, const Rectangle* rect, u32* colours)
      : Ligne(buffer, bufferSize, enterCommand, 1, rect, colours) {}
  void handleEvent(InputEvent& event) override;
  void filterInput(char* text) override;
};

#endif
