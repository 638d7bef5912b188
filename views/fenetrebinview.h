// The window around a hex view: the view, a row of function-key buttons chosen by a key
// mask, and a status field that shows "Searching ..." while a search runs; with the three
// small dialogs that ask for a search text, a hexadecimal pattern or a byte offset.
#ifndef QV_VIEWS_FENETREBINVIEW_H
#define QV_VIEWS_FENETREBINVIEW_H

#include "ui/fenetre.h"
#include "views/binview.h"

class IO_File;
class Ligne;
class Texte;

// The commands of the key bar.
enum : u32 {
  BINWIN_CMD_HELP = 10,
  BINWIN_CMD_SAVE = 11,
  BINWIN_CMD_POSITION = 12,
  BINWIN_CMD_SEARCH = 13,
  BINWIN_CMD_NEXT = 14,
  BINWIN_CMD_SEARCH_HEX = 15,
  BINWIN_CMD_CLOSE = 16
};

// Key masks of the raw view of a display, writable and read-only.
const u32 kRawViewKeyMask = 0xFFFFFFBEu;
const u32 kRawViewReadOnlyKeyMask = 0xFFFFFFBCu;
// Key mask of the file viewer: every button.
const u32 kFileViewerKeyMask = 127;

class FenetreBinView : public Fenetre {
 public:
  // A window titled `title` around an existing view (which it then owns).
  FenetreBinView(const char* title, BinView* view, u32 keyMask, const Rectangle& rect);
  // The file form: an untitled window with the file's name in a one-line field above a
  // view of the open file (size bytes; data, when not null, is the whole file).
  FenetreBinView(const char* name, IO_File* file, u64 size, const u8* data, u8 editable,
                 u32 keyMask, const Rectangle& rect);
  ~FenetreBinView() override {}

  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;

  void buildKeyBar(const Rectangle& rect, u32 keyMask);
  void goToOffset(u64 offset);
  bool search(const u8* pattern, u64 length, bool ignoreCase, bool fromStart, bool skipCurrent,
              bool* cancelled);

  Ligne* titleLine;
  BinView* view;
  Texte* statusText;
};

// The "Search" dialog: true with the text (a new heap copy, the previous one freed) and the
// two flags when the user gave a text with Ok.
bool askTextSearch(char*& text, u8& ignoreCase, u8& fromStart);
// The "Binary search" dialog over a pattern of bytes (the previous one freed on success).
bool askHexSearch(u8*& bytes, u64& length, u8& ignoreCase, u8& fromStart);
// "Go to byte number": false when cancelled.
bool askByteOffset(u64 previous, u64 maximum, u64* offset);

#endif
