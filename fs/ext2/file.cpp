// Open files of the ext2/3/4 driver: fixed-size nodes (devices, FIFOs, sockets), regular
// files with inline data, extents or block maps, and symbolic links.
#include "fs/ext2/file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/driver.h"
#include "support/support_bloc.h"

// The checks every open file of this driver makes before an operation: the error cleared,
// and IO_ERROR_OPEN_MODE once closed or when the mode forbids it.
static bool usableFile(IO_File* file, u32 lowestMode) {
  IO_Driver* d = file->getDriver();
  // The old error goes first, so an error found after the operation belongs to it. The mode test
  // below relies on the open modes being ordered numbers.
  d->clearError();
  u32 mode = file->getOpenMode();
  if (file->isClosed() || mode < lowestMode || mode > OPEN_MODE_CREATE) {
    d->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  return true;
}

// Reads from content held in memory (the inode's block area or inline data) of `size`
// bytes, moving `position`.
static size_t readHeld(IO_Driver* d, const u8* content, u64 size, u64& position, void* buffer, size_t count) {
  // A position equal to the size gives 0 bytes without an error; only a position beyond it is
  // refused. With 60 bytes held, position 50 and count 20, 10 bytes are copied and the position
  // becomes 60.
  if (position > size) {
    d->setError(IO_ERROR_READ_PAST_END);
    return 0;
  }
  u64 n = size - position;
  if (n > count) n = count;
  if (n) memcpy(buffer, content + position, n);
  position += n;
  return n;
}

// Overwrites content held in memory without growing it; the bytes changed, 0 when the range
// passes the end.
static size_t modifyHeld(IO_Driver* d, u8* content, u64 size, u64& position, const void* buffer, size_t count) {
  if (count == 0) return 0;
  // All or nothing: with 12 bytes held, position 8 and count 5, nothing is copied and the position
  // stays. Testing the position first keeps the unsigned subtraction from wrapping.
  if (position > size || count > size - position) {
    d->setError(IO_ERROR_MODIFY_PAST_END);
    return 0;
  }
  memcpy(content + position, buffer, count);
  position += count;
  return count;
}

// --- fixed-size nodes ------------------------------------------------------------------------

Ext2_FixedSize::Ext2_FixedSize(Ext2_Driver* d, u32 mode, Ext2Inode* inode, u64 capacityIn)
    : Fichier_Driver(d, mode), inodeNumber(inode->getNumber()), capacity(capacityIn), fixedPosition(0),
      fixedSize(capacityIn) {
  // Reads and writes work on this private copy. The inode is not kept, and its block area gets the
  // bytes back in flush().
  memcpy(area, inode->blockArea(), EXT2_BLOCK_AREA_BYTES);
}

Ext2_Driver* Ext2_FixedSize::ext2() const { return static_cast<Ext2_Driver*>(driver); }

bool Ext2_FixedSize::usable(u32 lowestMode) { return usableFile(this, lowestMode); }

size_t Ext2_FixedSize::read(void* buffer, size_t count) {
  if (!usable(OPEN_MODE_READ)) return 0;
  return readHeld(driver, area, fixedSize, fixedPosition, buffer, count);
}

size_t Ext2_FixedSize::modify(const void* buffer, size_t count) {
  if (!usable(OPEN_MODE_MODIFY)) return 0;
  size_t n = modifyHeld(driver, area, fixedSize, fixedPosition, buffer, count);
  if (n) metadataPending = 1;
  return n;
}

size_t Ext2_FixedSize::write(const void* buffer, size_t count) {
  if (!usable(OPEN_MODE_APPEND)) return 0;
  if (count == 0) return 0;
  // A range inside the current size is a plain overwrite. The code below handles growth, up to the
  // capacity.
  if (fixedPosition <= fixedSize && count <= fixedSize - fixedPosition) return modify(buffer, count);
  if (fixedPosition >= capacity) {
    driver->setError(EFBIG);
    return 0;
  }
  u64 n = capacity - fixedPosition;
  // A write past the capacity is shortened, not refused: with capacity 12, position 8 and count 6,
  // 4 bytes are stored, 4 is returned and the error is EFBIG.
  bool cut = n < count;
  if (!cut) n = count;
  memcpy(area + fixedPosition, buffer, n);
  fixedPosition += n;
  fixedSize = fixedPosition;
  metadataPending = 1;
  if (cut) driver->setError(EFBIG);
  return n;
}

bool Ext2_FixedSize::seek(u64 to) {
  if (!usable(OPEN_MODE_READ)) return false;
  if (to > fixedSize) {
    driver->setError(IO_ERROR_SEEK_PAST_END);
    return false;
  }
  fixedPosition = to;
  return true;
}

bool Ext2_FixedSize::flush() {
  DriverUpdate update(owner());
  if (!Fichier_Driver::flush()) return false;
  if (!metadataPending) return true;
  // Cleared before the attempt, so the next flush does not repeat a failed one; the failure is
  // reported through the result and markInconsistent().
  metadataPending = 0;
  Ext2Inode* inode = ext2()->loadInode(inodeNumber);
  bool ok = false;
  if (inode) {
    memcpy(inode->blockArea(), area, EXT2_BLOCK_AREA_BYTES);
    inode->touch();
    ok = ext2()->writeInode(inode);
    delete inode;
  }
  if (!ok) ext2()->markInconsistent();
  return ok;
}

bool Ext2_FixedSize::truncate() {
  if (!usable(OPEN_MODE_APPEND)) return false;
  fixedSize = 0;
  fixedPosition = 0;
  memset(area, 0, sizeof area);
  metadataPending = 1;
  return true;
}

u64 Ext2_FixedSize::getSize() {
  driver->clearError();
  return fixedSize;
}

u64 Ext2_FixedSize::getPosition() {
  driver->clearError();
  return fixedPosition;
}

bool Ext2_FixedSize::close() {
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  // The flush has to come before the flag, while the file still counts as open. The flag is set
  // even when the flush fails, and a second close is refused.
  bool ok = flush();
  closed = 1;
  return ok;
}

// The size starts at 12, or at 2 when the first word is not zero. The capacity stays 12 either
// way, so a longer write can grow the content again.
Ext2_Device::Ext2_Device(Ext2_Driver* d, u32 mode, Ext2Inode* inode) : Ext2_FixedSize(d, mode, inode, 12) {
  // The old form keeps a 16-bit device number in the first word.
  if (ext2Get32(area) != 0) fixedSize = 2;
}

// With a capacity of 0, a permitted read returns no bytes and a permitted write of one byte or
// more ends with EFBIG.
Ext2_IPC::Ext2_IPC(Ext2_Driver* d, u32 mode, Ext2Inode* inode) : Ext2_FixedSize(d, mode, inode, 0) {}

// --- regular files ---------------------------------------------------------------------------

Ext2_File::Ext2_File(Ext2_Driver* d, u32 mode, u64 sizeIn, BlockList* list, Ext2Inode* inode,
                     BasicArray<u64>* metaBlocksIn, DeleteArray<Ext2ExtentBuffer>* nodesIn, u8* failed)
    : Fichier_Generique(d, mode, sizeIn, list),
      inodeNumber(inode->getNumber()),
      metaBlocks(metaBlocksIn),
      nodes(nodesIn),
      inlineBuffer(nullptr),
      inlineCapacity(inode->getInlineCapacity()),
      inodeFlags(inode->flags()),
      hasXattrBlock(inode->xattrBlock(d->superBlockBytes()) != 0),
      timesPending(0) {
  if (failed) *failed = 0;
  // Both the flag and the inline data itself must be present. Otherwise the block area holds the
  // mapping, or a short link target, and a null inlineBuffer sends the other methods down the
  // block path.
  if (!(inodeFlags & EXT2_INLINE_DATA_FL) || !inode->hasInlineData()) {
    memcpy(area, inode->blockArea(), EXT2_BLOCK_AREA_BYTES);
    inlineCapacity = 0;
    return;
  }
  memset(area, 0, sizeof area);
  inlineBuffer = static_cast<u8*>(allocateMemory(inlineCapacity ? inlineCapacity : 1));
  memset(inlineBuffer, 0, inlineCapacity ? inlineCapacity : 1);
  // The size is compared with the stored bytes and the capacity before it is narrowed to 32 bits,
  // so the cast cannot lose anything. A failure is reported through `failed`, since a constructor
  // returns nothing.
  if (size > inode->getInlineStored() || size > inlineCapacity || !inode->readInlineData(inlineBuffer, (u32)size)) {
    d->setError(DRIVER_ERROR_READ_INCOMPLETE);
    if (failed) *failed = 1;
    free(inlineBuffer);
    inlineBuffer = nullptr;
    inlineCapacity = 0;
  }
}

Ext2_File::~Ext2_File() {
  if (!isCrashing()) free(inlineBuffer);
  inlineBuffer = nullptr;
  // The mapping block list and the extent nodes belong to this object from construction on.
  delete metaBlocks;
  delete nodes;
}

Ext2_Driver* Ext2_File::ext2() const { return static_cast<Ext2_Driver*>(driver); }

bool Ext2_File::usable(u32 lowestMode) { return usableFile(this, lowestMode); }

size_t Ext2_File::read(void* buffer, size_t count) {
  if (!inlineBuffer) return Fichier_Generique::read(buffer, count);
  if (!usable(OPEN_MODE_READ)) return 0;
  return readHeld(driver, inlineBuffer, size, position, buffer, count);
}

size_t Ext2_File::modify(const void* buffer, size_t count) {
  if (!inlineBuffer) {
    size_t n = Fichier_Generique::modify(buffer, count);
    // An overwrite in place leaves size and mapping alone, so flush() need only update the times.
    // Inline bytes live in the inode itself and need the full metadata path.
    if (n) timesPending = 1;
    return n;
  }
  if (!usable(OPEN_MODE_MODIFY)) return 0;
  size_t n = modifyHeld(driver, inlineBuffer, size, position, buffer, count);
  if (n) metadataPending = 1;
  return n;
}

// Sets up an empty file in memory only. It frees no disk blocks, so a caller must have given them
// back already or, as with inline data and fast links, have had none.
void Ext2_File::resetContent() {
  size = 0;
  position = 0;
  metadataPending = 1;
  const u8* sb = ext2()->superBlockBytes();
  if (!inlineBuffer && ext2HasIncompat(sb, EXT2_INCOMPAT_EXTENTS)) {
    inodeFlags |= EXT2_EXTENTS_FL;
    if (blocks) {
      Driver* owner = blocks->getOwner();
      delete blocks;
      // The new list takes block numbers up to 48 bits, the width an extent entry can store.
      blocks = new BlockList(owner, 0xFFFFFFFFFFFFull);
    }
    if (!nodes) nodes = new DeleteArray<Ext2ExtentBuffer>();
    nodes->clear();
    if (metaBlocks) metaBlocks->clear();
    initExtentHeader(area);
  } else {
    inodeFlags &= ~EXT2_EXTENTS_FL;
    memset(area, 0, sizeof area);
    if (inlineBuffer) memset(inlineBuffer, 0, inlineCapacity);
  }
}

size_t Ext2_File::write(const void* buffer, size_t countIn) {
  DriverUpdate update(owner());
  if (!usable(OPEN_MODE_APPEND)) return 0;
  if (countIn == 0) return 0;
  Ext2_Driver* d = ext2();
  const u8* sb = d->superBlockBytes();
  u64 count = countIn;
  // Only a write that passes the end continues below; the rest is an overwrite and allocates
  // nothing.
  if (position <= size && count <= size - position) return modify(buffer, countIn);
  updateCounter++;
  u32 bs = d->blockSize();
  u64 n = bs / 4;
  // A block map reaches 12 direct blocks plus one, two and three levels of n pointers. With
  // 1024-byte blocks n is 256, which gives 12 + 256 + 65536 + 16777216 = 16843020 blocks.
  u64 maxBlocks = (inodeFlags & EXT2_EXTENTS_FL) ? 0xFFFFFFFFull : 12 + n + n * n + n * n * n;
  if (maxBlocks > 0xFFFFFFFFull) maxBlocks = 0xFFFFFFFFull;
  u64 units = ext2InodeUnitsPerBlock(sb);
  u64 maxCount = ext2HasRoCompat(sb, EXT2_RO_COMPAT_HUGE_FILE) ? units * 0xFFFFFFFFFFFFull : 0xFFFFFFFFull;
  // The inode's own block counter can be the tighter limit, and an attribute block uses part of
  // it. At 8 units a block without the huge-file feature, 4294967295 / 8 leaves 536870911 blocks,
  // or 536870910 with an attribute block.
  if (units * (maxBlocks + hasXattrBlock) > maxCount) maxBlocks = maxCount / units - hasXattrBlock;
  size_t result = 0;
  if (position >= 0xFFFFFFFFull && !d->largeFileFeature(true)) {
    driver->setError(EFBIG);
    updateCounter--;
    return 0;
  }
  u64 maxSize = (u64)bs * maxBlocks;
  if (position >= maxSize) {
    driver->setError(EFBIG);
    updateCounter--;
    return 0;
  }
  if (inlineBuffer) {
    // Growth inside the inode needs no blocks, only a later flush().
    if (position <= inlineCapacity && count <= inlineCapacity - position) {
      memcpy(inlineBuffer + position, buffer, count);
      position += count;
      if (position > size) size = position;
      metadataPending = 1;
      updateCounter--;
      return countIn;
    }
    // No longer fits the inode: everything moves to blocks.
    u8* old = inlineBuffer;
    u32 oldCapacity = inlineCapacity;
    // resetContent() sets size and position to 0, so both are saved first, along with the buffer,
    // its capacity and the pending flag. They are needed to finish the move or to undo it.
    u64 oldSize = size, target = position;
    u8 oldPending = metadataPending;
    inodeFlags &= ~EXT2_INLINE_DATA_FL;
    inlineBuffer = nullptr;
    inlineCapacity = 0;
    resetContent();
    u64 keep = target < oldSize ? target : oldSize;
    // This call enters write() again with inlineBuffer null and so takes the block path. It copies
    // only the bytes before the target position, as the new data covers the rest.
    size_t moved = keep ? write(old, keep) : 0;
    if (moved == keep && driver->getError() == IO_ERROR_NONE) {
      if (target > position) {
        // The gap between the old end and the write becomes part of the file.
        size = target;
      }
      position = target;
      free(old);
      metadataPending = 1;
      result = write(buffer, countIn);
      updateCounter--;
      return result;
    }
    u32 saved = driver->getError() ? driver->getError() : DRIVER_ERROR_WRITE;
    // Undoing the move means giving back the blocks first; only then can the old buffer, size and
    // flags return. If that fails, the inline copy is dropped and the file stays in block form.
    if (truncate()) {
      inlineBuffer = old;
      inlineCapacity = oldCapacity;
      position = target;
      size = oldSize;
      metadataPending = oldPending;
      inodeFlags = (inodeFlags & ~EXT2_EXTENTS_FL) | EXT2_INLINE_DATA_FL;
      memset(area, 0, sizeof area);
    } else {
      free(old);
      metadataPending = 1;
    }
    driver->setError(saved);
    updateCounter--;
    return 0;
  }
  result = writeBlocksData(buffer, count);
  updateCounter--;
  return result;
}

size_t Ext2_File::writeBlocksData(const void* buffer, size_t countIn) {
  Ext2_Driver* d = ext2();
  const u8* sb = d->superBlockBytes();
  u32 bs = d->blockSize();
  u64 count = countIn;
  bool cut = false;
  u64 n = bs / 4;
  u64 maxBlocks = (inodeFlags & EXT2_EXTENTS_FL) ? 0xFFFFFFFFull : 12 + n + n * n + n * n * n;
  if (maxBlocks > 0xFFFFFFFFull) maxBlocks = 0xFFFFFFFFull;
  u64 units = ext2InodeUnitsPerBlock(sb);
  u64 maxCount = ext2HasRoCompat(sb, EXT2_RO_COMPAT_HUGE_FILE) ? units * 0xFFFFFFFFFFFFull : 0xFFFFFFFFull;
  if (units * (maxBlocks + hasXattrBlock) > maxCount) maxBlocks = maxCount / units - hasXattrBlock;
  u64 maxSize = (u64)bs * maxBlocks;
  // Checkers expect the large-file feature on as soon as a file reaches 2 GiB; a volume
  // that cannot have it keeps its files within 32 bits.
  if (position + count > 0x7FFFFFFFull && !d->largeFileFeature(true) && position <= 0xFFFFFFFFull &&
      position + count > 0xFFFFFFFFull) {
    // At position 0xFFFFFFF0 a write of 32 bytes is cut to 15, so the file ends at 0xFFFFFFFF.
    count = 0xFFFFFFFFull - position;
    cut = true;
  }
  // write() has already refused a position at or past this limit, so the subtraction cannot wrap.
  if (count > maxSize - position) {
    count = maxSize - position;
    cut = true;
  }
  // New blocks are sought from the file's last block, or from the start of the inode's group when
  // there is none.
  u64 goal = blocks->lastBlock();
  if (goal == 0) goal = ext2GroupFirstBlock(sb, d->groupOfInode(inodeNumber));
  // A block map stores 32-bit block numbers, so a higher goal is of no use to it.
  if (!(inodeFlags & EXT2_EXTENTS_FL) && goal > 0xFFFFFFFFull) goal = 0;
  // Rounds up to whole blocks: position 1000 and count 100 with 1024-byte blocks need (1100 +
  // 1023) / 1024 = 2.
  u64 needed = (position + count + bs - 1) / bs;
  if (needed > blocks->getTotalBlocks()) {
    if (!metaBlocks) metaBlocks = new BasicArray<u64>();
    if ((inodeFlags & EXT2_EXTENTS_FL) && !nodes) nodes = new DeleteArray<Ext2ExtentBuffer>();
    u64 missing = needed - blocks->getTotalBlocks();
    u32 added = 0;
    while (missing > 0) {
      u32 ask = missing > 0x7FFFFFFFull ? 0x7FFFFFFFu : (u32)missing;
      u32 got = d->mapFileBlock(goal, ask, inodeFlags, area, blocks, metaBlocks, nodes);
      added += got;
      missing -= got;
      // A short answer ends the loop. The blocks obtained so far are kept, and the write is cut to
      // them below.
      if (got < ask) break;
      goal = blocks->lastBlock();
    }
    // Blocks given back are recorded in `released` and offered for reuse only after flush() has
    // written the inode. The previous log is put back afterwards, because calls can nest.
    BasicArray<u64>* outer = d->setReleaseLog(&released);
    u32 given = 0;
    // The earlier limit did not count mapping blocks, which are known only now. Blocks are
    // returned one at a time, with the total checked again each time, and never more than this
    // call added.
    while (given < added &&
           units * (blocks->getTotalBlocks() + metaBlocks->getCount() + hasXattrBlock) > maxCount) {
      d->truncateBlocks(1, inodeFlags, area, blocks, metaBlocks, nodes);
      given++;
      cut = true;
    }
    d->setReleaseLog(outer);
    if (blocks->getTotalBlocks() < needed) {
      // With 3 blocks of 1024 bytes and position 2500, 572 bytes can still be written.
      u64 available = (u64)bs * blocks->getTotalBlocks();
      count = available > position ? available - position : 0;
      cut = true;
    }
  }
  u32 firstError = driver->getError();
  u64 oldSize = size;
  // The size is raised before the write, so that the new range lies inside the file when the base
  // modify() runs.
  size = position + count;
  size_t written = count ? Fichier_Generique::modify(buffer, count) : 0;
  if (written < count) {
    // The old bytes past the place the write stopped are still the file's: only the
    // blocks beyond both are given back.
    size = position > oldSize ? position : oldSize;
    // If an old size of 1500 grows and the write stops at 2100, the size becomes 2100 and, with
    // 1024-byte blocks, 3 blocks are kept.
    u64 keep = (size + bs - 1) / bs;
    if (blocks->getTotalBlocks() > keep) {
      BasicArray<u64>* outer = d->setReleaseLog(&released);
      d->truncateBlocks((u32)(blocks->getTotalBlocks() - keep), inodeFlags, area, blocks, metaBlocks, nodes);
      d->setReleaseLog(outer);
    }
  }
  driver->setError(driver->effectiveError(firstError));
  if (cut && driver->getError() == IO_ERROR_NONE) driver->setError(EFBIG);
  metadataPending = 1;
  return written;
}

bool Ext2_File::checkZeroData(const void* data, u32 byteCount, u32 offsetInBlock, u64 logicalBlock, u64,
                              u32 blockCount, bool isHole) {
  u32 before = driver->getError();
  // What the base class accepts needs nothing more. Otherwise only data aimed at an allocated but
  // unwritten extent can go on, and the whole extent is turned into a written one.
  if (Fichier_Generique::checkZeroData(data, byteCount, offsetInBlock, logicalBlock, 0, blockCount, isHole)) return true;
  if (isHole || !(inodeFlags & EXT2_EXTENTS_FL)) return false;
  Ext2_Driver* d = ext2();
  u32 node, entry;
  u64 offset;
  bool hole;
  d->findExtent(logicalBlock, area, nodes, &node, &entry, &offset, &hole);
  Ext2ExtentBuffer root(area, EXT2_EXTENT_ROOT_BYTES);
  // Node 0 is the root in the inode's block area; node k is element k - 1 of the list.
  Ext2ExtentBuffer* buffer = node == 0 ? &root : (nodes && node <= nodes->getCount() ? (*nodes)[node - 1] : nullptr);
  if (hole || !buffer) {
    driver->setError(EINVAL);
    return false;
  }
  u8* e = extentEntryPointer(buffer, entry);
  u32 lengthField = ext2Get16(e + 4);
  u32 length = extentLength(e);
  // The extent must still be marked unwritten and must contain the whole range, because just this
  // one entry is converted.
  if (lengthField <= EXT2_EXTENT_INIT_MAX || offset + blockCount > length) {
    driver->setError(EINVAL);
    return false;
  }
  u32 bs = d->blockSize();
  u8* scratch = d->blockBufferBytes();
  u64 start = extentStart(e);
  const u8* bytes = static_cast<const u8*>(data);
  u64 dataStart = offset * bs + offsetInBlock, dataEnd = dataStart + byteCount;
  // Every block of the extent is written, with zeros around the data, since stale disk bytes would
  // show once the mark is gone. With 1024-byte blocks, offset 1, offsetInBlock 100 and 200 bytes,
  // the data spans 1124 to 1324 and lands at byte 100 of block 1.
  for (u64 b = 0; b < length; b++) {
    memset(scratch, 0, bs);
    u64 from = b * bs, to = from + bs;
    if (dataEnd > from && dataStart < to) {
      u64 lo = dataStart > from ? dataStart : from, hi = dataEnd < to ? dataEnd : to;
      memcpy(scratch + (lo - from), bytes + (lo - dataStart), hi - lo);
    }
    if (!d->writeBlocks(start + b, 1, scratch)) return false;
  }
  // Removes the unwritten mark, as 32773 + 32768 = 65541 leaves 5 in 16 bits. This comes after the
  // block writes, so a failed one leaves the extent reading as zeros.
  ext2Put16(e + 4, (lengthField + EXT2_EXTENT_INIT_MAX) & 0xFFFF);
  if (!blocks->markInitialized(ext2Get32(e), length)) {
    // The entry and the block list must agree, so the old length field returns when the list
    // refuses the change.
    ext2Put16(e + 4, lengthField);
    driver->setError(EINVAL);
    return false;
  }
  metadataPending = 1;
  // Drops an error the base check may have set, because the data was stored after all.
  driver->setError(before);
  return true;
}

bool Ext2_File::truncate() {
  DriverUpdate update(owner());
  if (!usable(OPEN_MODE_APPEND)) return false;
  if (inlineBuffer) {
    resetContent();
    return true;
  }
  updateCounter++;
  bool ok = true;
  if (size > 0 || blocks->getTotalBlocks() > 0) {
    BasicArray<u64>* outer = ext2()->setReleaseLog(&released);
    if (!metaBlocks) metaBlocks = new BasicArray<u64>();
    u64 total = blocks->getTotalBlocks();
    // truncateBlocks() takes a 32-bit count, so a larger total fails here instead of being cut by
    // the cast.
    ok = total <= 0xFFFFFFFFull &&
         ext2()->truncateBlocks((u32)total, inodeFlags, area, blocks, metaBlocks, nodes);
    // Mapping blocks that map nothing go too (placeholders of missing blocks are 0).
    for (size_t i = 0; ok && metaBlocks && i < metaBlocks->getCount(); i++)
      if ((*metaBlocks)[i] && !ext2()->freeBlocks((*metaBlocks)[i], 1)) ok = false;
    if (ok && metaBlocks) metaBlocks->clear();
    ext2()->setReleaseLog(outer);
  }
  // The in-memory state is emptied only after every block was given back; resetting it earlier
  // would lose track of those still held.
  if (ok) resetContent();
  updateCounter--;
  return ok;
}

bool Ext2_File::flush() {
  DriverUpdate update(owner());
  // File data goes out first, and the inode that describes it is written only if that succeeded.
  if (!Fichier_Generique::flush()) return false;
  if (!metadataPending && !timesPending) return true;
  Ext2_Driver* d = ext2();
  const u8* sb = d->superBlockBytes();
  updateCounter++;
  u32 firstError = 0;
  bool ok = false;
  Ext2Inode* inode = d->loadInode(inodeNumber);
  if (inode) {
    ok = true;
    if (!metadataPending) {
      // Only bytes changed in place: the times, and nothing of the mapping.
      inode->touch();
    } else if (!inlineBuffer) {
      // The file has moved from inline data to blocks since the inode was last written. The old
      // inline content is removed before the block area is filled with the mapping.
      if (inode->hasInlineData()) inode->removeInlineData(false);
      memcpy(inode->blockArea(), area, EXT2_BLOCK_AREA_BYTES);
      u32 flags = inode->flags() & ~(EXT2_EXTENTS_FL | EXT2_INLINE_DATA_FL);
      inode->setFlags(flags | (inodeFlags & EXT2_EXTENTS_FL));
      inode->setSize(sb, size);
      inode->touch();
      if (!d->storeInodeBlocks(inode, size, blocks, metaBlocks, nodes)) {
        ok = false;
        firstError = d->getError();
      }
    } else if (inode->writeInlineData(inlineBuffer, (u32)size)) {
      inode->setSize(sb, size);
      inode->touch();
      inode->setFlags((inode->flags() & ~EXT2_EXTENTS_FL) | EXT2_INLINE_DATA_FL);
    } else {
      ok = false;
      firstError = DRIVER_ERROR_WRITE;
    }
    // The inode is written even after a failed step above, but the first error is the one kept for
    // the report.
    if (!d->writeInode(inode) && ok) {
      ok = false;
      firstError = d->getError();
    }
    delete inode;
  } else {
    firstError = d->getError();
  }
  // Cleared on failure too, so a later flush does not try again; the failure goes to
  // markInconsistent() below.
  metadataPending = 0;
  timesPending = 0;
  updateCounter--;
  if (!ok) {
    d->setError(d->effectiveError(firstError));
    d->markInconsistent();
  } else {
    // The inode no longer refers to the blocks this file gave back.
    d->reuseReleased(released);
  }
  return ok;
}

// --- symbolic links --------------------------------------------------------------------------

Ext2_SymLink::Ext2_SymLink(Ext2_Driver* d, u32 mode, u64 sizeIn, BlockList* list, Ext2Inode* inode,
                           BasicArray<u64>* metaBlocksIn, DeleteArray<Ext2ExtentBuffer>* nodesIn, u8* failed)
    : Ext2_File(d, mode, sizeIn, list, inode, metaBlocksIn, nodesIn, failed), fastLink(0) {
  // A fast link keeps its target in the inode's block area. It must be under 60 bytes, which
  // leaves room for a NUL, and the inode must count no blocks, or the area would hold a mapping.
  if (!inlineBuffer && size < 60 && inode->blockCount(d->superBlockBytes(), d->getSupport()) == 0) fastLink = 1;
}

size_t Ext2_SymLink::read(void* buffer, size_t count) {
  if (!fastLink) return Ext2_File::read(buffer, count);
  if (!usable(OPEN_MODE_READ)) return 0;
  return readHeld(driver, area, size, position, buffer, count);
}

size_t Ext2_SymLink::modify(const void* buffer, size_t count) {
  if (!fastLink) return Ext2_File::modify(buffer, count);
  if (!usable(OPEN_MODE_MODIFY)) return 0;
  size_t n = modifyHeld(driver, area, size, position, buffer, count);
  if (n) metadataPending = 1;
  return n;
}

size_t Ext2_SymLink::write(const void* buffer, size_t countIn) {
  DriverUpdate update(owner());
  if (!usable(OPEN_MODE_APPEND)) return 0;
  if (countIn == 0) return 0;
  u64 count = countIn;
  if (position <= size && count <= size - position) return modify(buffer, countIn);
  u32 bs = ext2()->blockSize();
  // A target must fit in one block together with its NUL. With 1024-byte blocks, position 1000 and
  // count 100, 23 bytes are taken and EFBIG is set at the end.
  if (position >= bs - 1) {
    driver->setError(EFBIG);
    return 0;
  }
  bool cut = false;
  if (count > bs - 1 - position) {
    count = bs - 1 - position;
    cut = true;
  }
  size_t result = 0;
  if (fastLink) {
    if (position + count <= 59) {
      memcpy(area + position, buffer, count);
      area[position + count] = 0;
      position += count;
      size = position;
      metadataPending = 1;
      result = count;
    } else {
      // The target moves to a block: the old part, the new bytes and a NUL.
      u64 old = position;
      u8 pending = metadataPending;
      // The target is assembled in separate memory and the area is saved as well, since
      // resetContent() overwrites the area with an empty mapping.
      u8* whole = static_cast<u8*>(allocateMemory(old + count + 1));
      memcpy(whole, area, old);
      memcpy(whole + old, buffer, count);
      whole[old + count] = 0;
      u8 saved[EXT2_BLOCK_AREA_BYTES];
      memcpy(saved, area, sizeof saved);
      fastLink = 0;
      resetContent();
      size_t written = Ext2_File::write(whole, old + count + 1);
      free(whole);
      if (written >= old + count) {
        if (written == old + count + 1) {
          // The NUL is stored but is no part of the size: 50 old and 20 new bytes write 71, then
          // position and size drop to 70.
          position--;
          size--;
        }
        result = count;
      } else if (written < old) {
        u32 first = driver->getError();
        // Not even the old part was stored, so the blocks are given back and the link returns to
        // its fast form with the saved bytes.
        if (Ext2_File::truncate()) {
          fastLink = 1;
          memcpy(area, saved, sizeof area);
          inodeFlags &= ~EXT2_EXTENTS_FL;
          position = size = old;
          metadataPending = pending;
        } else {
          metadataPending = 1;
        }
        driver->setError(driver->effectiveError(first));
        return 0;
      } else {
        // The caller hears only about its own bytes, not the old part that was written again.
        result = written - old;
      }
    }
  } else if (!inlineBuffer) {
    // A link already in a block gets a fresh NUL after the new end, which then leaves the size and
    // position as above.
    u8* withNul = static_cast<u8*>(allocateMemory(count + 1));
    memcpy(withNul, buffer, count);
    withNul[count] = 0;
    size_t written = Ext2_File::write(withNul, count + 1);
    free(withNul);
    if (written >= count + 1) {
      position--;
      size--;
      result = count;
    } else {
      // The write stopped before the NUL, so all bytes counted here are the caller's.
      result = written;
    }
  } else {
    result = Ext2_File::write(buffer, count);
  }
  if (cut && driver->getError() == IO_ERROR_NONE) driver->setError(EFBIG);
  return result;
}

bool Ext2_SymLink::truncate() {
  DriverUpdate update(owner());
  if (!Ext2_File::truncate()) return false;
  // Without inline storage the empty link becomes a fast one. The base truncate may just have put
  // an extent header and flag in place, and both must go, because a fast link's area holds plain
  // target bytes.
  if (inlineCapacity == 0) fastLink = 1;
  memset(area, 0, sizeof area);
  inodeFlags &= ~EXT2_EXTENTS_FL;
  return true;
}
