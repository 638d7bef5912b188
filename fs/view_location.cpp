// View locations: the record, and the walk that turns its blocks into sectors.
#include "fs/view_location.h"

#include <stdlib.h>

#include "foundation/memory.h"
#include "support/blocklist.h"

namespace {

// The largest sector list handed out: its storage stays well below what the checked
// allocator accepts, whatever a damaged volume makes a location claim.
const u64 kMaxListedSectors = (MAX_ALLOCATION_SIZE / sizeof(u64)) - 1024;
// Room reserved at once; a longer list grows as it is filled.
const u64 kReservedSectors = 4096;

// A length of zero marks the hole, so this test has to come before the entry's first block is
// used.
bool isHole(const BlockList::T_BlockList& entry) { return entry.length == 0; }
bool isUninitialized(const BlockList::T_BlockList& entry) {
  // The flag shares the length word with the block count, so the raw length is no usable count;
  // runBlocks masks the flag off.
  return entry.length != 0 && (entry.length & BLOCKLIST_UNINITIALIZED) != 0;
}
u32 runBlocks(const BlockList::T_BlockList& entry) { return entry.length & BLOCKLIST_MAX_RUN; }

// a x b / c without overflow on the way; all ones when the result does not fit.
u64 mulDiv(u64 a, u64 b, u64 c) {
  // Dividing first keeps the product small: 10 blocks of 4096 bytes in 512-byte sectors give whole
  // 0, rest 10 and part 80. With c = 1, as contentSize passes, rest and part are 0 and just the
  // overflow test matters.
  u64 whole = a / c, rest = a % c;
  // rest < c < 2^32 and b < 2^32 here: their product fits.
  u64 part = rest * b / c;
  // Since rest < c, part is below b and the subtraction cannot wrap. The test on b avoids a
  // division by zero.
  if (b != 0 && whole > (~(u64)0 - part) / b) return ~(u64)0;
  return whole * b + part;
}

}  // namespace

void ViewLocation::initialise(const char* title_, u64 firstSectorOfArea_, u64 firstBlockOfArea_,
                              u32 blockSize_, const char* unitName_, ViewAsBuilder builder_,
                              u8 updateLinkedValues_, u64 viewExtra_, u64 firstElementNumber_,
                              u64 elementToReach_, UserParameter* parameter_) {
  // Each constructor runs this first and then sets its own block source, so a location without one
  // keeps a zero block count.
  chain = nullptr;
  list = nullptr;
  firstSectorOfArea = firstSectorOfArea_;
  firstBlockOfArea = firstBlockOfArea_;
  firstBlockOfRange = 0;
  blockCount = 0;
  firstElementNumber = firstElementNumber_;
  elementToReach = elementToReach_;
  viewExtra = viewExtra_;
  blockSize = blockSize_;
  title = checkedStrdup(title_);
  unitName = checkedStrdup(unitName_);
  builder = builder_;
  parameter = parameter_;
  updateLinkedValues = updateLinkedValues_;
  titleOnly = 0;
}

ViewLocation::ViewLocation(const char* title_) {
  initialise(title_, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, nullptr);
  // Set after initialise, which clears the flag.
  titleOnly = 1;
}

ViewLocation::ViewLocation(const char* title_, u64 firstSectorOfArea_, u64 firstBlockOfArea_,
                           BasicArray<u64>* chain_, u32 blockSize_, const char* unitName_,
                           ViewAsBuilder builder_, u8 updateLinkedValues_, u64 viewExtra_,
                           u64 firstElementNumber_, u64 elementToReach_,
                           UserParameter* parameter_) {
  initialise(title_, firstSectorOfArea_, firstBlockOfArea_, blockSize_, unitName_, builder_,
             updateLinkedValues_, viewExtra_, firstElementNumber_, elementToReach_, parameter_);
  chain = chain_;
  blockCount = chain != nullptr ? chain->getCount() : 0;
}

ViewLocation::ViewLocation(const char* title_, u64 firstSectorOfArea_, u64 firstBlockOfArea_,
                           BlockList* list_, u32 blockSize_, const char* unitName_,
                           ViewAsBuilder builder_, u8 updateLinkedValues_, u64 viewExtra_,
                           u64 firstElementNumber_, u64 elementToReach_,
                           UserParameter* parameter_) {
  initialise(title_, firstSectorOfArea_, firstBlockOfArea_, blockSize_, unitName_, builder_,
             updateLinkedValues_, viewExtra_, firstElementNumber_, elementToReach_, parameter_);
  list = list_;
  blockCount = list != nullptr ? list->getTotalBlocks() : 0;
}

ViewLocation::ViewLocation(const char* title_, u64 firstSectorOfArea_, u64 firstBlockOfArea_,
                           u64 firstBlock_, u64 blockCount_, u32 blockSize_,
                           const char* unitName_, ViewAsBuilder builder_,
                           u8 updateLinkedValues_, u64 viewExtra_, u64 firstElementNumber_,
                           u64 elementToReach_, UserParameter* parameter_) {
  initialise(title_, firstSectorOfArea_, firstBlockOfArea_, blockSize_, unitName_, builder_,
             updateLinkedValues_, viewExtra_, firstElementNumber_, elementToReach_, parameter_);
  firstBlockOfRange = firstBlock_;
  blockCount = blockCount_;
}

ViewLocation::~ViewLocation() {
  // The location owns its chain, list and parameter, so a caller must not delete them or share
  // them between locations. The strings are its own copies and go back through free.
  delete chain;
  delete list;
  delete parameter;
  free(title);
  free(unitName);
}

u64 ViewLocation::firstBlock() const {
  // An empty chain falls through to the list, and an empty list to the range start, which is 0
  // unless the range constructor set it.
  if (chain != nullptr && chain->getCount() != 0) return (*chain)[0];
  if (list != nullptr && list->getEntryCount() != 0) {
    const BlockList::T_BlockList& entry = list->getEntry(0);
    return isHole(entry) ? 0 : entry.first;
  }
  return firstBlockOfRange;
}

u64 ViewLocation::firstSector(u32 sectorSize) const {
  return sectorOfBlock(firstBlock(), sectorSize);
}

u64 ViewLocation::nbSectors(u32 sectorSize) const {
  if (sectorSize == 0) return 0;
  // Multiplying before dividing also handles blocks smaller than a sector: 8 blocks of 1024 bytes
  // on 4096-byte sectors give 2. A partial last sector is dropped.
  return mulDiv(blockCount, blockSize, sectorSize);
}

u64 ViewLocation::sectorOfBlock(u64 block, u32 sectorSize) const {
  if (sectorSize == 0) return 0;
  // With 4096-byte blocks, 512-byte sectors and an area whose block 2 starts at sector 100, block
  // 5 gives 8 x 3 + 100 = 124.
  return blockSize / sectorSize * (block - firstBlockOfArea) + firstSectorOfArea;
}

u64 ViewLocation::contentSize() const { return mulDiv(blockCount, blockSize, 1); }

bool ViewLocation::sectorOf(u64 block, u64 sectorsPerBlock, u64* sector) const {
  if (block < firstBlockOfArea) return false;
  u64 offset = block - firstBlockOfArea;
  // Bounding the offset by division proves that both the product and the sum fit. sectorsPerBlock
  // must not be zero, which sectorList ensures before it calls.
  if (offset > (~(u64)0 - firstSectorOfArea) / sectorsPerBlock) return false;
  *sector = offset * sectorsPerBlock + firstSectorOfArea;
  return true;
}

BasicArray<u64>* ViewLocation::sectorList(u64 maximum, u32 sectorSize) const {
  BasicArray<u64>* sectors = new BasicArray<u64>();
  // Past this test a block holds at least one whole sector, so perBlock is never zero.
  if (sectorSize == 0 || blockSize == 0 || blockSize % sectorSize != 0) return sectors;
  u64 n = nbSectors(sectorSize);
  if (maximum < n) n = maximum;
  if (n > kMaxListedSectors) n = kMaxListedSectors;
  if (n == 0) return sectors;
  const u64 perBlock = blockSize / sectorSize;

  // The walk: `block` is the current block, `listEntry` and `listOffset` where it lies in
  // the list, `index` its number in the chain or range.
  u64 block = firstBlock();
  size_t listEntry = 0;
  u32 listOffset = 0;
  u64 index = 0;
  // The source is chosen in the same order as in firstBlock, so the walk continues from the block
  // it started with.
  bool fromChain = chain != nullptr && chain->getCount() != 0;
  bool fromList = !fromChain && list != nullptr;
  if (fromList) {
    // A list that starts with a hole or with blocks never written has no first block: its
    // first block number would be block 0 (or a block below a FAT's area).
    if (list->getEntryCount() == 0) return sectors;
    const BlockList::T_BlockList& entry = list->getEntry(0);
    if (isHole(entry) || isUninitialized(entry) || runBlocks(entry) == 0) return sectors;
  }
  sectors->reserve((size_t)(n < kReservedSectors ? n : kReservedSectors));

  for (;;) {
    u64 sector;
    if (!sectorOf(block, perBlock, &sector)) break;
    // The limit can fall inside a block: with n = 10 and 8 sectors per block, the second block
    // adds just 2.
    for (u64 i = 0; i < perBlock && sectors->getCount() < n; i++) sectors->add(sector + i);
    if (sectors->getCount() >= n) break;

    // The next block.
    index++;
    if (fromChain) {
      if (index >= chain->getCount()) break;
      block = (*chain)[(size_t)index];
    } else if (fromList) {
      const BlockList::T_BlockList* entry = &list->getEntry(listEntry);
      // A run of 3 blocks is walked at offsets 0, 1 and 2; the next step moves to the following
      // entry and restarts at 0.
      if (++listOffset >= runBlocks(*entry)) {
        if (++listEntry >= list->getEntryCount()) break;
        entry = &list->getEntry(listEntry);
        listOffset = 0;
        // Stopping, rather than skipping the entry, keeps each array position equal to the
        // sector's position in the content.
        if (isHole(*entry) || isUninitialized(*entry) || runBlocks(*entry) == 0) break;
      }
      block = entry->first + listOffset;
      // A sum below the run's first block means the 64-bit block number wrapped.
      if (block < entry->first) break;
    } else {
      // The second test stops before the increment would wrap round to block 0.
      if (index >= blockCount || block == ~(u64)0) break;
      block++;
    }
  }
  return sectors;
}
