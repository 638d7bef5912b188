// The hex view of an open file: a file loaded whole is held in memory, a larger one is read
// window by window, and a changed window goes back into the file in place, so that the
// file's size never changes.
#ifndef QV_VIEWS_FILEBINVIEW_H
#define QV_VIEWS_FILEBINVIEW_H

#include "views/binview.h"

class IO_File;

class FileBinView : public BinView {
 public:
  // size bytes of the file; data (or null) is the whole file already read.
  FileBinView(IO_File* file, u64 size, const u8* data, u8 editable, const Rectangle* rect,
              ObjetEcran* parent);
  ~FileBinView() override {}

  char* internalUpdateContent(uint8_t* buffer, uint64_t offset, size_t length) override;
  char* internalWriteContentBack(const uint8_t* buffer, uint64_t offset, size_t length,
                                 T_WriteContentReason reason) override;

  IO_File* file;  // not owned

 private:
  // Writes [offset, offset + length) of the window in place: false with a heap error text.
  bool writeRange(const uint8_t* buffer, uint64_t offset, size_t length, char** error);
};

#endif
