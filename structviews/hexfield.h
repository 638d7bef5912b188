// The hex dump of a structure field: sixteen bytes a line as hexadecimal pairs and as
// characters, edited by typing hexadecimal digits over the pairs. It owns a copy of the
// field's bytes; the field reads them back when the window writes its content.
#ifndef QV_STRUCTVIEWS_HEXFIELD_H
#define QV_STRUCTVIEWS_HEXFIELD_H

#include "foundation/types.h"
#include "ui/editmark.h"
#include "ui/viewtext.h"

class MemPool;

class HexFieldView : public ViewText {
 public:
  // enterCommand 0: none. The copy of the bytes comes from the pool when one is given (and
  // has room); a resized copy from the heap.
  HexFieldView(const u8* bytes, u64 n, bool editable, u32 enterCommand, u32 minLines,
               MemPool* pool = nullptr);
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
  u8* bytes;
  u64 size;
  u32 enterCommand;
  bool editable;
  EditMark<bool> modified;  // an edit mark (see editmark.h)
  u32 minLines;
  static const u32 kBytesPerLine = 16;
  // Columns of one line: "XX " per byte, a blank, the characters.
  static const u32 kLineColumns = kBytesPerLine * 3 + 1 + kBytesPerLine;

 private:
  void relayoutLines();
  char lineBuffer[kLineColumns + 8];
};

#endif
