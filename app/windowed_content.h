// The bytes of a view location too large to be held in memory, for a structure view that
// shows them through its byte fields: read from the support a piece at a time through the
// location's blocks (a range, a chain or a run list), with the edits kept page by page
// until the display writes them.
#ifndef QV_APP_WINDOWED_CONTENT_H
#define QV_APP_WINDOWED_CONTENT_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "views/content_source.h"

class BlockList;
class Support_Bloc;
class ViewLocation;

class WindowedContent final : public ContentSource {
 public:
  // The location's blocks are copied; its block size is a whole number of sectors.
  WindowedContent(Support_Bloc* support, const ViewLocation* location);
  ~WindowedContent();

  u64 contentSize() const override { return size; }
  bool readContent(u64 offset, u8* out, u64 n) override;
  bool editContent(u64 offset, const u8* in, u64 n) override;

  bool hasEdits() const { return pages.getCount() != 0; }
  u64 editedBytes() const { return u64(pages.getCount()) * pageSize; }
  // Writes the edited pages (only the sectors of them); the pages written are forgotten, the
  // others kept. False when one of them could not be written: a sector of a hole that is
  // not 0 stays unwritten.
  bool writeEdits();
  void dropEdits();

  // Bytes of one edited page: a whole number of sectors.
  u32 pageSize;

 private:
  struct Page {
    u64 index;
    u8* bytes;
    // Bit k: sector k of the page was edited (all of them when a page has more than 64).
    u64 changed;
  };
  // The piece of the blocks that holds relative sector r (see the sector hex view).
  bool pieceAt(u64 r, u64* sector, u64* count, bool* hole, bool* initialised);
  // n relative sectors from r, read into (or written from) buf; holes read as 0 and take
  // only zeros. False when a piece failed; a read goes on over the rest (zeros for it).
  bool transfer(u64 r, u64 n, u8* buf, bool write);
  // The edited sectors of a page, each run of them in one transfer.
  bool writePage(const Page& page);
  // The edited page `index`, or NO_INDEX; *insertAt: where it would go.
  size_t findPage(u64 index, size_t* insertAt) const;
  // The bytes of page `index` as read from the support, into out.
  bool readPage(u64 index, u8* out);
  u64 pageBytes(u64 index) const;

  Support_Bloc* support;
  u64 firstSectorOfArea, firstBlockOfArea, firstBlock, blockCount;
  BasicArray<u64>* chain;
  BlockList* runList;
  u32 blockSize, sectorSize;
  u64 size;
  // Sorted by index.
  BasicArray<Page> pages;

  WindowedContent(const WindowedContent&) = delete;
  WindowedContent& operator=(const WindowedContent&) = delete;
};

#endif
