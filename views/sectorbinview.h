// The hex view of the raw view of a display: the blocks of a view location (sectors,
// clusters or filesystem blocks) one after the other, each behind a header line that names
// it, read and written through the support's sector engine. The blocks are a plain range,
// a chain of block numbers or a run list whose runs may be holes or never written.
#ifndef QV_VIEWS_SECTORBINVIEW_H
#define QV_VIEWS_SECTORBINVIEW_H

#include "foundation/arrays.h"
#include "views/binview.h"

class BlockList;
class Support_Bloc;

// The largest line-byte count of a sector view.
const u64 kSectorViewMaxBytes = 0x3FF003FF003FEFFull;

class SectorBinView : public BinView {
 public:
  // Contiguous form: blockCount blocks from firstBlock.
  SectorBinView(Support_Bloc* support, const u8* buffer, u64 firstSectorOfArea,
                u64 firstBlockOfArea, u64 firstBlock, u64 blockCount, u32 blockSize,
                const char* label, u8 editable, u8 readOnly, const Rectangle* rect,
                ObjetEcran* parent);
  // Run-list form (the list is copied).
  SectorBinView(Support_Bloc* support, const u8* buffer, u64 firstSectorOfArea,
                u64 firstBlockOfArea, const BlockList* runList, u32 blockSize,
                const char* label, u8 editable, u8 readOnly, const Rectangle* rect,
                ObjetEcran* parent);
  // Chain form (the chain is copied).
  SectorBinView(Support_Bloc* support, const u8* buffer, u64 firstSectorOfArea,
                u64 firstBlockOfArea, const BasicArray<u64>* chain, u32 blockSize,
                const char* label, u8 editable, u8 readOnly, const Rectangle* rect,
                ObjetEcran* parent);
  ~SectorBinView() override;

  void setCursor(u64 line, u32 column, u32 pointerColumn) override;
  char* getLine(u64 line) override;
  void offsetToPosition(u64 offset, u64* line, u32* column) override;
  u64 positionToOffset(u64 line, u32 column) override;
  char* internalUpdateContent(uint8_t* buffer, uint64_t offset, size_t length) override;
  char* internalWriteContentBack(const uint8_t* buffer, uint64_t offset, size_t length,
                                 T_WriteContentReason reason) override;

  void buildTitle(const char* label);
  u64 linesPerBlock() const { return (u64(blockSize) + 15) / 16 + 1; }
  u64 sectorOfLine(u64 line) const { return line / linesPerBlock(); }
  bool isHeaderLine(u64 line) const { return line % linesPerBlock() == 0; }
  // Blocks that the view shows, limited so that the view stays addressable.
  static u64 shownBlocks(u64 blockCount, u32 blockSize);
  static u64 contentSize(u64 blockCount, u32 blockSize);
  static u64 viewSize(u64 blockCount, u32 blockSize);

  u64 firstSectorOfArea;
  u64 firstBlockOfArea;
  u64 firstBlock;
  u64 blockCount;
  Support_Bloc* support;
  char* label;
  BasicArray<u64>* chain;
  BlockList* runList;
  u32 blockSize;
  u32 sectorSize;
  u8 showSectorNumbers;
  u8 readOnly;

 protected:
  bool isDataLine(u64 line) override;

 private:
  void init(Support_Bloc* support, u64 firstSectorOfArea, u64 firstBlockOfArea,
            u32 blockSize, const char* label, u8 readOnly);
  // The piece of the blocks that holds relative sector r: its first sector, its length in
  // sectors, and whether it is a hole or was never written; false when none is left.
  bool pieceAt(u64 r, u64* sector, u64* count, bool* hole, bool* initialised);
  char* transferError(const char* signature, uint64_t offset, size_t length);
};

#endif
