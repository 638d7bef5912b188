// The hex dump of a structure field: sixteen bytes a line as hexadecimal pairs and as
// characters, edited by typing hexadecimal digits over the pairs. It owns a copy of the
// field's bytes; the field reads them back when the window writes its content. A field over
// a content too large to be held in memory holds one window of it instead, read from the
// content's source as the lines are drawn, and hands every edit to the source.
#ifndef QV_STRUCTVIEWS_HEXFIELD_H
#define QV_STRUCTVIEWS_HEXFIELD_H

#include "foundation/types.h"
#include "ui/editmark.h"
#include "ui/viewtext.h"

class ContentSource;
class MemPool;

class HexFieldView : public ViewText {
 public:
  // enterCommand 0: none. The copy of the bytes comes from the pool when one is given (and
  // has room); a resized copy from the heap.
  HexFieldView(const u8* bytes, u64 n, bool editable, u32 enterCommand, u32 minLines,
               MemPool* pool = nullptr);
  // The n bytes from `base` of the source's content, a window at a time.
  HexFieldView(ContentSource* source, u64 base, u64 n, bool editable, u32 enterCommand,
               u32 minLines);
  ~HexFieldView() override;
  char* getLine(u64 line) override;
  u32 getBackgroundColour() override;
  void handleEvent(InputEvent& event) override;
  bool doubleClickCommand(InputEvent& event) override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  // Byte index under the cursor (0 when empty).
  u64 cursorOffset();
  void setCursorByte(u64 index);
  // New size: bytes kept, new ones 0; false (nothing changed) when memory is short.
  bool resize(u64 n);
  void writeBytes(u64 at, const u8* src, u64 n);
  // Byte `index` (below size) as shown.
  u8 byteAt(u64 index);
  bool isWindowed() const { return source != nullptr; }
  // Bytes of the field; null for a windowed field.
  u8* bytes;
  u64 size;
  u32 enterCommand;
  bool editable;
  EditMark<bool> modified;  // an edit mark (see editmark.h)
  u32 minLines;
  static const u32 kBytesPerLine = 16;
  // Columns of one line: "XX " per byte, a blank, the characters.
  static const u32 kLineColumns = kBytesPerLine * 3 + 1 + kBytesPerLine;
  // The window of a windowed field: a whole number of lines.
  static const u64 kWindowBytes = 0x10000;

  // Windowed field: its source, where the field starts in the source's content, and the
  // window held (field offsets).
  ContentSource* source;
  u64 sourceBase;
  u8* window;
  u64 windowStart;
  u64 windowLength;
  // The window's read failed: it shows no bytes and takes no edits.
  bool windowUnread;

 private:
  void relayoutLines();
  // The bytes of the field from `first` (at most one line of them) in memory, or null.
  const u8* bytesFrom(u64 first);
  // Sets byte `at`; false when the source refused the edit.
  bool setByte(u64 at, u8 value);
  char lineBuffer[kLineColumns + 8];
};

#endif
