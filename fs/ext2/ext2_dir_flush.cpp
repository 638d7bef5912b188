// Ext2_Repertoire: writing back what changed (index blocks, records of dirty entries and
// changed blocks, the inline area, the directory inode).
#include <errno.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ext2/bytes.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/ext2_htree.h"
#include "fs/ext2/inode.h"
#include "fs/ext2/superblock.h"
#include "support/blocklist.h"

namespace {

// The one block of a flush held in the driver's block buffer.
struct HeldBlock {
  Ext2_Repertoire* dir;
  Ext2_Driver* driver;
  u8* buffer;
  u32 blockSize;
  bool holding;
  u32 block;
  u64 diskBlock;
  u32 lastOffset;
  bool failedValid;
  u32 failedBlock;
  bool result;

  bool release() {
    if (!holding) return true;
    holding = false;
    ext2SetDirBlockChecksum(driver->superBlockBytes(), dir->checksumSeed, lastOffset, buffer);
    if (!driver->writeBlocks(diskBlock, 1, buffer)) {
      result = false;
      return false;
    }
    return true;
  }

  // The block in the buffer, loaded when it is not there yet; false when it cannot be.
  bool load(u32 logical) {
    if (holding && block == logical) return true;
    if (failedValid && failedBlock == logical) return false;
    release();
    bool isHole = false, isInitialized = true;
    u64 first = 0;
    bool ok = dir->blockList->getRunAt(logical, 1, &first, &isHole, &isInitialized) != 0;
    if (ok && isHole) {
      driver->setError(DRIVER_ERROR_SPARSE_DIRECTORY);
      ok = false;
    } else if (ok && !isInitialized) {
      driver->setError(DRIVER_ERROR_UNINITIALIZED_DIRECTORY);
      ok = false;
    }
    if (ok) ok = driver->readBlocks(first, 1, buffer);
    if (!ok) {
      failedValid = true;
      failedBlock = logical;
      result = false;
      return false;
    }
    holding = true;
    block = logical;
    diskBlock = first;
    lastOffset = 0;
    return true;
  }

  void freeRecord(u32 from, u32 to) {
    memset(buffer + from, 0, to - from);
    ext2SetRecLen(buffer + from, blockSize, to - from);
  }
};

}  // namespace

bool Ext2_Repertoire::flushBlocks() {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  bool fileType = ext2HasIncompat(sb, EXT2_INCOMPAT_FILETYPE);
  HeldBlock held = {this, d, d->blockBufferBytes(), d->blockSize(), false, 0, 0, 0, false, 0, true};
  size_t ci = 0, nc = changedBlocks.getCount();
  u64 n = entries.getCount();
  u32 blockSize = held.blockSize;
  for (u64 i = 0; i <= n; i++) {
    Ext2_DirEntry* e = i < n ? entries[i] : nullptr;
    // Changed blocks before this entry's block, and this one's leading free record.
    while (ci < nc && (!e || changedBlocks[ci] <= e->block)) {
      u32 b = changedBlocks[ci++];
      if (index->isIndexBlock(b)) continue;
      bool firstOfBlock = e && e->block == b && (i == 0 || entries[i - 1]->block != b);
      if (e && e->block == b && !firstOfBlock) continue;
      if (e && e->block == b) {
        if (e->offset == 0) continue;
        if (!held.load(b)) continue;
        held.freeRecord(0, e->offset);
        held.lastOffset = 0;
      } else {
        if (!held.load(b)) continue;
        held.freeRecord(0, blockSize);
        held.lastOffset = 0;
      }
    }
    if (!e) break;
    if (index->isIndexBlock(e->block)) continue;
    Ext2_DirEntry* next = i + 1 < n && entries[i + 1]->block == e->block ? entries[i + 1] : nullptr;
    if (e->dirty) {
      if (!held.load(e->block)) continue;
      u32 end = next ? next->offset : blockSize;
      if (end > blockSize || end < e->offset + ext2DirEntrySizeOfEntry(e)) {
        // Entries whose places overlap would make a damaged block; better none written.
        d->setError(EINVAL);
        held.result = false;
        continue;
      }
      u8* record = held.buffer + e->offset;
      memset(record, 0, end - e->offset);
      ext2Put32(record + EXT2_DIRENT_INODE, (u32)e->inode);
      ext2SetRecLen(record, blockSize, end - e->offset);
      record[EXT2_DIRENT_NAME_LEN] = e->nameLength;
      record[EXT2_DIRENT_FILE_TYPE] = fileType ? (u8)e->fileType : 0;
      memcpy(record + EXT2_DIRENT_NAME, e->bytes(), e->nameLength);
    } else if (next && next->dirty) {
      if (!held.load(e->block)) continue;
      ext2SetRecLen(held.buffer + e->offset, blockSize, next->offset - e->offset);
    }
    if (held.holding && held.block == e->block) held.lastOffset = e->offset;
  }
  held.release();
  return held.result;
}

bool Ext2_Repertoire::flushInline() {
  // Laid out in the inode at the inode update; nothing to prepare here.
  inodeChanged = 1;
  return true;
}

bool Ext2_Repertoire::flushInode() {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  Ext2Inode* inode = d->loadInode(directoryId);
  if (!inode) return false;
  bool ok = true;
  u8* data = nullptr;
  u32 size = 0;
  if (inlineDirectory) {
    // The records at their minimal sizes, bytes 4-59 first, then the attribute part.
    u32 capacity = inlineCapacity < 60 ? 60 : inlineCapacity;
    data = (u8*)allocateMemory(capacity);
    memset(data, 0, capacity);
    ext2Put32(data, (u32)entries[1]->inode);
    bool fileType = ext2HasIncompat(sb, EXT2_INCOMPAT_FILETYPE);
    u32 pos = 4, lastInArea = 4;
    bool anyInArea = false;
    for (size_t i = 2; i < entries.getCount() && ok; i++) {
      Ext2_DirEntry* e = entries[i];
      u32 need = ext2DirEntrySizeOfEntry(e);
      if (pos < 60 && pos + need > 60) pos = 60;
      if (pos + need > capacity) {
        // Never cut the directory short: keep what the inode holds.
        d->setError(EXT2_ERROR_SIZE);
        ok = false;
        break;
      }
      u8* record = data + pos;
      ext2Put32(record, (u32)e->inode);
      ext2Put16(record + EXT2_DIRENT_REC_LEN, need);
      record[EXT2_DIRENT_NAME_LEN] = e->nameLength;
      record[EXT2_DIRENT_FILE_TYPE] = fileType ? (u8)e->fileType : 0;
      memcpy(record + EXT2_DIRENT_NAME, e->bytes(), e->nameLength);
      if (pos < 60) {
        lastInArea = pos;
        anyInArea = true;
      }
      pos += need;
    }
    if (anyInArea)
      ext2Put16(data + lastInArea + EXT2_DIRENT_REC_LEN, 60 - lastInArea);
    else
      ext2Put16(data + 4 + EXT2_DIRENT_REC_LEN, 56);
    size = pos < 60 ? 60 : pos;
  }
  if (ok) {
    ext2Put16(inode->getBytes() + EXT2_INODE_LINKS, linksCount);
    u32 flags = inode->flags();
    flags = (flags & ~(u32)(EXT2_INDEX_FL | EXT2_EXTENTS_FL)) | (inodeFlags & (EXT2_INDEX_FL | EXT2_EXTENTS_FL));
    if (!(inodeFlags & EXT2_INLINE_DATA_FL))
      flags &= ~(u32)EXT2_INLINE_DATA_FL;
    else if (inlineDirectory)
      flags |= EXT2_INLINE_DATA_FL;
    inode->setFlags(flags);
    // The times tell when an entry changed; a flag alone leaves them.
    if (isChanged()) inode->touch();
    if (inlineDirectory) {
      if (!inode->writeInlineData(data, size)) {
        if (d->getError() == 0) d->setError(EXT2_ERROR_SIZE);
        ok = false;
      } else {
        inode->setSize(sb, size);
        inlineSize = size;
      }
    } else if (blockListChanged) {
      if (inode->hasInlineData()) inode->removeInlineData(false);
      memcpy(inode->blockArea(), blockMap, sizeof blockMap);
      u64 bytes = blockList->getTotalBlocks() * (u64)d->blockSize();
      inode->setSize(sb, bytes);
      if (!d->storeInodeBlocks(inode, bytes, blockList, mapBlocks, extentNodes)) ok = false;
      // The mapping may have changed the root of the block area.
      memcpy(blockMap, inode->blockArea(), sizeof blockMap);
    }
    if (ok && !d->writeInode(inode)) ok = false;
  }
  free(data);
  delete inode;
  return ok;
}

// A new subdirectory's ".." is one more link of this directory: the raised count reaches
// the disk before the new name does, so that a fault in between leaves a count above the
// links (which only keeps the inode from being freed), never one below them.
bool Ext2_Repertoire::writeRaisedLinks() {
  if (!inodeChanged || inlineDirectory) return true;
  Ext2_Driver* d = ext2Driver();
  Ext2Inode* inode = d->loadInode(directoryId);
  if (!inode) return false;
  u32 onDisk = ext2Get16(inode->getBytes() + EXT2_INODE_LINKS);
  // A count of 1 on a directory stands for "too many to count".
  bool raised = onDisk != 1 && (linksCount == 1 || linksCount > onDisk);
  bool ok = true;
  if (raised) {
    ext2Put16(inode->getBytes() + EXT2_INODE_LINKS, linksCount);
    ok = d->writeInode(inode);
  }
  delete inode;
  return ok;
}

bool Ext2_Repertoire::flush() {
  if (!isChanged() && !inodeChanged) return true;
  Ext2_Driver* d = ext2Driver();
  bool result;
  if (!writeRaisedLinks()) {
    // Nothing of the new names goes out: the new inodes stay unattached (lost space).
    result = false;
  } else {
    result = index->writeIndexBlocks();
    if (inlineDirectory) {
      flushInline();
    } else if (!flushBlocks()) {
      result = false;
    }
    if ((blockListChanged || inodeChanged) && !flushInode()) result = false;
  }
  // The entries are gone from the disk: their inodes can go. After a failed write they
  // stay allocated (lost space, never a name without its inode).
  if (result) {
    for (size_t i = 0; i < pendingReleases.getCount(); i++) {
      bool isDirectory = false;
      if (!d->releaseInode(pendingReleases[i], &isDirectory)) result = false;
    }
    pendingReleases.clear();
  }
  reserved = 0;
  inodeChanged = 0;
  blockListChanged = 0;
  changedBlocks.clear();
  for (size_t i = 0; i < entries.getCount(); i++) entries[i]->dirty = 0;
  if (!result) d->markInconsistent();
  return result;
}
