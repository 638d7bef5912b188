// Where a view of a support lies and how to show it: the blocks that hold its bytes (a
// chain of block numbers, a file's block list, or a plain range), how block numbers map to
// sectors, the block size, the title, and the structure builder with its arguments. The
// explore drivers hand these out for their sectors, the displays build them for their views
// and keep them in their history, and the display content reads the sectors a location names
// and calls its builder. A location only describes: it never reads the support.
#ifndef QV_FS_VIEW_LOCATION_H
#define QV_FS_VIEW_LOCATION_H

#include "foundation/arrays.h"
#include "foundation/types.h"

class BlockList;
class FileSystemWindow;
class DisplayHost;

// Base of the per-view parameters a structure builder receives (the ext2 views take the
// inode number and generation through one). A location owns its parameter.
class UserParameter {
 public:
  virtual ~UserParameter() {}
};

// The inode a directory or extent view belongs to (its checksums are seeded with it).
class UserParameterExt2Inode : public UserParameter {
 public:
  UserParameterExt2Inode(u32 inode, u32 generation) : inodeNumber(inode), inodeGeneration(generation) {}
  ~UserParameterExt2Inode() override {}
  u32 inodeNumber;
  u32 inodeGeneration;
};

// A structure builder: opens the structure window of the content bytes. The caller keeps
// nothing of the window.
typedef FileSystemWindow* (*ViewAsBuilder)(u8* data, u64 size, DisplayHost* display,
                                           u8 updateLinkedValues, u64 firstElementNumber,
                                           u64 viewExtra, u64 elementToReach, const char* title,
                                           UserParameter* parameter);

// The view extra word of a builder that takes none.
#define VIEW_EXTRA_NONE (~(u64)0)

class ViewLocation {
 public:
  // A title and nothing else (the explorer view): it has no blocks and is never read.
  explicit ViewLocation(const char* title);
  // The strings are copied; the chain, the list and the parameter are taken over.
  ViewLocation(const char* title, u64 firstSectorOfArea, u64 firstBlockOfArea,
               BasicArray<u64>* chain, u32 blockSize, const char* unitName,
               ViewAsBuilder builder, u8 updateLinkedValues, u64 viewExtra,
               u64 firstElementNumber, u64 elementToReach, UserParameter* parameter);
  ViewLocation(const char* title, u64 firstSectorOfArea, u64 firstBlockOfArea,
               BlockList* list, u32 blockSize, const char* unitName, ViewAsBuilder builder,
               u8 updateLinkedValues, u64 viewExtra, u64 firstElementNumber,
               u64 elementToReach, UserParameter* parameter);
  ViewLocation(const char* title, u64 firstSectorOfArea, u64 firstBlockOfArea, u64 firstBlock,
               u64 blockCount, u32 blockSize, const char* unitName, ViewAsBuilder builder,
               u8 updateLinkedValues, u64 viewExtra, u64 firstElementNumber,
               u64 elementToReach, UserParameter* parameter);
  ~ViewLocation();

  // The first block: the chain's head, else the first block of the list's first run (0 when
  // that run is a hole), else the first block of the range.
  u64 firstBlock() const;
  // The queries below take the support's sector size in bytes; a sector size of 0 gives 0.
  // (firstBlock() - first block of area) x (block size / sector size) + first sector of area.
  u64 firstSector(u32 sectorSize) const;
  // block size x block count / sector size.
  u64 nbSectors(u32 sectorSize) const;
  // block size / sector size x (block - first block of area) + first sector of area.
  u64 sectorOfBlock(u64 block, u32 sectorSize) const;
  // New array (the caller's) of the location's sectors in content order, at most
  // min(maximum, nbSectors) of them; shorter when the blocks run out. It is empty when the
  // block size is not a whole number of sectors, and when the first block has no sectors
  // of its own (a list that starts with a hole or with blocks never written, a block that
  // lies before the area): those would name sectors of other structures. The walk stops at
  // the first such block further on.
  BasicArray<u64>* sectorList(u64 maximum, u32 sectorSize) const;

  const BasicArray<u64>* getChain() const { return chain; }
  const BlockList* getBlockList() const { return list; }
  u64 getFirstSectorOfArea() const { return firstSectorOfArea; }
  u64 getFirstBlockOfArea() const { return firstBlockOfArea; }
  u64 getBlockCount() const { return blockCount; }
  u32 getBlockSize() const { return blockSize; }
  // block size x block count, all ones when that does not fit 64 bits.
  u64 contentSize() const;
  u64 getFirstElementNumber() const { return firstElementNumber; }
  // The display content keeps here the byte offset it shows, so that the view comes back
  // at the same place.
  u64 getElementToReach() const { return elementToReach; }
  void setElementToReach(u64 offset) { elementToReach = offset; }
  u64 getViewExtra() const { return viewExtra; }
  const char* getTitle() const { return title; }
  const char* getUnitName() const { return unitName; }
  ViewAsBuilder getBuilder() const { return builder; }
  // The location becomes raw-only (its content is too big to be held for a builder).
  void dropBuilder() { builder = nullptr; }
  UserParameter* getParameter() const { return parameter; }
  u8 getUpdateLinkedValues() const { return updateLinkedValues; }
  bool isTitleOnly() const { return titleOnly != 0; }

  ViewLocation(const ViewLocation&) = delete;
  ViewLocation& operator=(const ViewLocation&) = delete;

 private:
  void initialise(const char* title, u64 firstSectorOfArea, u64 firstBlockOfArea,
                  u32 blockSize, const char* unitName, ViewAsBuilder builder,
                  u8 updateLinkedValues, u64 viewExtra, u64 firstElementNumber,
                  u64 elementToReach, UserParameter* parameter);
  // The sector of a block, false when the block lies before the area or the sum overflows.
  bool sectorOf(u64 block, u64 sectorsPerBlock, u64* sector) const;

  BasicArray<u64>* chain;
  BlockList* list;
  u64 firstSectorOfArea;
  u64 firstBlockOfArea;
  u64 firstBlockOfRange;
  u64 blockCount;
  u64 firstElementNumber;
  u64 elementToReach;
  u64 viewExtra;
  u32 blockSize;
  char* title;
  char* unitName;
  ViewAsBuilder builder;
  UserParameter* parameter;
  u8 updateLinkedValues;
  u8 titleOnly;
};

#endif
