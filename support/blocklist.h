// Where the data of a file (or of any chain of blocks) lies: an ordered list of runs of
// consecutive blocks, holes (ranges without blocks, read as zeros) and allocated runs never
// written (also read as zeros), with a cursor that walks the list by logical block and hands
// out the longest contiguous piece of each request. The list grows and shrinks a file by
// asking its owner driver for blocks.
#ifndef QV_SUPPORT_BLOCKLIST_H
#define QV_SUPPORT_BLOCKLIST_H

#include "foundation/arrays.h"
#include "foundation/types.h"

class Driver;

// Longest run of one entry, longest hole of one entry, and the mark of a run never written.
#define BLOCKLIST_MAX_RUN 0x7FFFFFFFu
#define BLOCKLIST_MAX_HOLE 0xFFFFFFFFull
#define BLOCKLIST_UNINITIALIZED 0x80000000u

class BlockList {
 public:
  // One entry. Length word 0: a hole of `first` blocks. Otherwise bits 0-30 are the run's
  // length and bit 31 marks a run whose blocks were never written.
  struct __attribute__((packed)) T_BlockList {
    u64 first;
    u32 length;
  };

  // owner may be null for a list that is only read; blocks above highestBlock are never
  // allocated into the list.
  BlockList(Driver* owner, u64 highestBlock);
  BlockList(Driver* owner, u64 firstBlock, u32 count, u64 highestBlock);
  BlockList(const BlockList& other);
  BlockList& operator=(const BlockList& other);
  ~BlockList();

  void addRun(u64 firstBlock, u32 count);
  void addUninitializedRun(u64 firstBlock, u32 count);
  void addHole(u64 count);
  // Appends the other list's entries as they stand; the total is left as it was.
  void appendList(const BlockList& other);

  bool hasHole() const;
  // Blocks of an entry; 0 beyond the end.
  u32 runLength(u64 index) const;

  // Places the cursor on a logical block (the request count becomes 0); false beyond the
  // end of the list (block 0 of an empty list is accepted).
  bool seek(u64 logicalBlock);
  // The next piece of the current request: its first disk block (0 for a hole), whether it
  // is a hole and whether its blocks hold data. 0 when the request or the list is done.
  u32 next(u64* firstBlock, bool* isHole, bool* isInitialized);
  u32 getNextRun(u32 maximum, u64* firstBlock, bool* isHole, bool* isInitialized);
  // seek then getNextRun; 0 with the outputs cleared beyond the end.
  u32 getRunAt(u64 logicalBlock, u32 maximum, u64* firstBlock, bool* isHole, bool* isInitialized);

  // The logical position of a disk block; false (with the list's length) when no run holds it.
  bool offsetOfBlock(u64 absoluteBlock, u64* logicalOffset) const;
  // The block after the end of the last run that is not a hole; 0 without runs.
  u64 lastBlock() const;

  // Blocks obtained from the owner, from the hint on, appended as runs.
  u32 allocate(u64 hintBlock, u32 count);
  u32 grow(u32 count) { return allocate(lastBlock(), count); }
  // Gives the last `count` blocks back to the owner; false when the list held fewer or a
  // release failed.
  bool freeLast(u32 count);
  // Clears the never-written mark of the uninitialised runs that make up exactly
  // [logicalBlock, logicalBlock + count); false (and nothing changed) otherwise.
  bool markInitialized(u64 logicalBlock, u32 count);

  u64 getTotalBlocks() const { return totalBlocks; }
  u64 getHighestBlock() const { return highestBlock; }
  void setHighestBlock(u64 block) { highestBlock = block; }
  size_t getEntryCount() const { return runs.getCount(); }
  const T_BlockList& getEntry(size_t index) const { return runs[index]; }
  Driver* getOwner() const { return owner; }
  void setOwner(Driver* driver) { owner = driver; }

 private:
  Driver* owner;
  BasicArray<T_BlockList> runs;
  u64 highestBlock;
  u64 totalBlocks;
  // Cursor.
  u64 entryIndex;
  u32 entryOffset;
  u32 requestLeft;
};

// A content laid out on a volume's blocks: a run of blockCount blocks from firstBlock, a
// chain of block numbers, or a run list; block numbers count from firstBlockOfArea, whose
// first sector is firstSectorOfArea.
struct BlockLayout {
  u64 firstSectorOfArea, firstBlockOfArea, firstBlock, blockCount;
  const BasicArray<u64>* chain;
  BlockList* runList;
  u32 blockSize, sectorSize;
};

// The support's sector that holds sector r of such a content, and how many sectors follow it
// in the same run (*count); a hole or a run never written says so (its *sector is 0). False
// past the content, and for a block before the area (sectors of other structures).
bool blockPieceAt(const BlockLayout& layout, u64 r, u64* sector, u64* count, bool* hole,
                  bool* initialised);

#endif
