// The hex-and-character view of a byte content: 16 bytes a line behind an offset column, a
// cursor on bytes, typing of hexadecimal digits or characters, a marked block, copy and
// paste, and search. A small content is held whole in memory; a large one is read on
// demand into a window of at least 128 KiB that starts on a 64 KiB boundary, through
// internalUpdateContent, and a changed window goes back through internalWriteContentBack
// before another one replaces it, when the view is left, or on an explicit save. The view
// remembers which bytes really changed, so that a subclass writes only what changed.
#ifndef QV_VIEWS_BINVIEW_H
#define QV_VIEWS_BINVIEW_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/types.h"
#include "ui/viewtext.h"

// Flags of a BinView.
enum : u16 {
  BINVIEW_ENTER_COMMAND = 0x0001,
  BINVIEW_MIRROR = 0x0002,
  BINVIEW_MIRROR_IN_CHARS = 0x0004,
  BINVIEW_CHAR_COLUMN = 0x0008,
  BINVIEW_TRANSFER = 0x0010,
  BINVIEW_MOUSE_EVENT = 0x0020,
  BINVIEW_MODIFIED = 0x0040,
  BINVIEW_LOAD_FAILED = 0x0080,
  BINVIEW_WRITTEN = 0x0100,
  BINVIEW_IN_MEMORY = 0x0200,
  BINVIEW_SAVED_CHAR_COLUMN = 0x0400,
  BINVIEW_DEACTIVATIONS = 0xF800
};

// A content of this many bytes or more is never held in memory.
const u64 kBinViewMemoryLimit = 0x7FFFFFC0ull;
// The most line bytes a view spans.
const u64 kBinViewMaxViewBytes = 0x3FF003FF003FF00ull;

class BinView : public ViewText {
 public:
  enum T_WriteContentReason { REASON_SWAP_OUT = 0, REASON_EXIT = 1, REASON_SAVE = 2 };

  BinView(u64 size, const u8* data, u8 editable, const Rectangle* rect, ObjetEcran* parent);
  BinView(u64 size, const u8* data, u32 enterCommand, u8 editable, const Rectangle* rect,
          ObjetEcran* parent);
  // The content has size bytes, the view spans viewBytes (a subclass adds lines of its own).
  BinView(u64 viewBytes, u64 size, const u8* data, u8 editable, const Rectangle* rect,
          ObjetEcran* parent);
  ~BinView() override;

  void activate(ActivationMode mode) override;
  void deactivate() override;
  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;
  void drawLine(u64 line) override;
  void setCursor(u64 line, u32 column, u32 pointerColumn) override;
  void updateCursor() override;
  char* getLine(u64 line) override;

  virtual void offsetToPosition(u64 offset, u64* line, u32* column);
  virtual u64 positionToOffset(u64 line, u32 column);
  virtual char* internalUpdateContent(uint8_t* buffer, uint64_t offset, size_t length);
  virtual char* internalWriteContentBack(const uint8_t* buffer, uint64_t offset, size_t length,
                                         T_WriteContentReason reason);

  void buildBinView(u64 viewBytes, const u8* data);
  bool setContent(u64 newSize, const u8* data, bool force);
  u8* contentBuffer(u64* length, bool force);
  u64 cursorOffset();
  void moveCursorTo(u64 offset);
  void loadContentWindow(u64 offset);
  // True when nothing was left to hand back or the hand-back succeeded.
  bool writeBackContentWindow(T_WriteContentReason reason);
  void writeBytes(u64 offset, u64 count, const u8* bytes, bool moveCursor);
  u8* readRange(u64 start, u64 end, u64* length);
  u8* selectedBytes(u64* length);
  void copySelection();
  void paste();
  bool search(const u8* pattern, u64 length, bool ignoreCase, bool fromStart, bool skipCurrent,
              bool* cancelled);
  void markWritten() { binFlags |= BINVIEW_WRITTEN; }
  void setOffsetDigits(u32 width);

  bool isWindowModified() const { return (binFlags & BINVIEW_MODIFIED) != 0; }
  void setWindowModified() {
    if (!(binFlags & BINVIEW_LOAD_FAILED)) binFlags |= BINVIEW_MODIFIED;
  }
  // Every byte of the window counts as changed (its content came from elsewhere).
  void markAllChanged() {
    setWindowModified();
    if (binFlags & BINVIEW_MODIFIED) allChanged = 1;
  }
  bool isInMemory() const { return (binFlags & BINVIEW_IN_MEMORY) != 0; }
  bool isEditable() const { return editable != 0; }
  // Whether a byte of [offset, offset + length) of the loaded window changed since it was
  // read; forgetChanges marks such a range as written.
  bool isRangeChanged(u64 offset, u64 length) const;
  void forgetChanges(u64 offset, u64 length);

  u64 size;
  u64 windowStart;
  char* lineBuffer;
  u64 windowLength;
  u8* window;
  // The allocation window points into: a paged window slides forward in it, so the half two
  // neighbouring windows share stays where it is (in memory: the content itself).
  u8* windowBlock;
  // What windowBlock was taken from: a paged block starts on the sector buffer alignment
  // (reads into a misaligned buffer copy several times slower).
  u8* windowAllocation;
  u32 windowCapacity;
  u32 enterCommand;
  u64 shadowLine;
  u32 shadowColumn;
  u32 savedCursorX, savedCursorY;
  u16 binFlags;
  u8 offsetWidth;
  u8 savedCursorShape;
  u8 shadowChar;
  u8 editable;

 protected:
  // The line text of the bytes from content offset o, with `address` in the offset column
  // and at most `limit` bytes; null when the window holding o cannot be had.
  char* formatBytesLine(u64 o, u64 address, u64 limit);
  // The blank line of the position after the last byte.
  char* blankLine();
  // The number of lines of viewBytes line bytes.
  static u64 linesFor(u64 viewBytes) { return viewBytes / 16 + 1; }
  void layoutLines(u64 viewBytes);
  // The window holding [o, o + n) is loaded (or the content is in memory).
  bool windowHolds(u64 o, u64 n) const;
  // Loads the window for the line at o as getLine does.
  void ensureWindowFor(u64 o);
  // Marked block as content offsets [start, end); false when nothing is marked.
  bool markedRange(u64* start, u64* end);
  // Changes one byte of the loaded window (its offset must lie in it).
  void putByte(u64 offset, u8 value);
  void showTransferError(char* text);
  // A line that shows content bytes (not a header, not the line after the last byte).
  virtual bool isDataLine(u64 line);
  void allocateChangeMap();

 private:
  void construct(u64 viewBytes, u64 contentSize, const u8* data, u8 isEditable,
                 const Rectangle* rect, ObjetEcran* parent);
  void drawSegment(char* text, u32 from, u32 to, u32 fg, u32 bg);
  void afterMove(InputEvent& event, u64 oldLine, u32 oldColumn, bool typed);

  u64 viewBytes_;
  // One bit per 16 bytes of the window: a byte of that unit changed since it was read.
  u8* changeMap;
  u64 changeUnits;
  u8 allChanged;
  // A swap-out hand-back failed during the current user action: no other window is tried
  // until the next action, so that the error shows once.
  u8 swapBlocked;
  u8 deactivations;
  u32 drawX;
};

#endif
