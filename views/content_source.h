// The bytes of a content too large to be held in memory, read and edited a piece at a time:
// what a structure field shows over such a content asks for them here. Edits are kept by
// the source until its owner writes them out.
#ifndef QV_VIEWS_CONTENT_SOURCE_H
#define QV_VIEWS_CONTENT_SOURCE_H

#include "foundation/types.h"

class ContentSource {
 public:
  // The content's byte count.
  virtual u64 contentSize() const = 0;
  // n bytes from offset, edits included, into out; false when some of them could not be
  // read (those read as 0).
  virtual bool readContent(u64 offset, u8* out, u64 n) = 0;
  // Replaces n bytes from offset; false (nothing changed) when the bytes around them could
  // not be read, so that nothing unread is ever written back.
  virtual bool editContent(u64 offset, const u8* in, u64 n) = 0;

 protected:
  ~ContentSource() = default;
};

#endif
