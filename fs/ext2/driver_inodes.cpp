// Inode I/O of Ext2_Driver: locating an inode in its group's table, the one-block table
// cache, the check on every read, and the write of the on-disk image with its checksum.
#include <string.h>

#include "foundation/mempool.h"
#include "fs/ext2/driver.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"

size_t Ext2_Driver::cachedInodeIndex(u64 inodeNumber) {
  size_t count = inodeCache.getCount();
  for (size_t i = 0; i < count; i++)
    if (inodeCache[i]->getNumber() == inodeNumber) return i;
  return count;
}

bool Ext2_Driver::locateInode(u64 n, u64* block, u32* offset) {
  u32 ipg = ext2InodesPerGroup(superBlock);
  u64 group = (n - 1) / ipg;
  Ext2Desc* desc = descriptor(group);
  if (!desc || group >= groupsUsed) {
    errorCode = EXT2_ERROR_GROUP_NUMBER;
    return false;
  }
  u64 byteOffset = (u64)ext2InodeSize(superBlock) * ((n - 1) % ipg);
  *block = desc->inodeTable() + byteOffset / blockSize();
  *offset = (u32)(byteOffset % blockSize());
  return true;
}

bool Ext2_Driver::loadTableBlock(u64 block, const Ext2Desc* desc) {
  if (cachedTableBlock == block && block != 0) return true;
  cachedTableBlock = 0;
  if (desc->isInodeBitmapInitialised()) {
    if (!readBlocks(block, 1, inodeTableBuffer->aligned)) return false;
  } else {
    // A table never initialised reads as zeros, whatever the disk holds there.
    memset(inodeTableBuffer->aligned, 0, blockSize());
  }
  cachedTableBlock = block;
  return true;
}

Ext2Inode* Ext2_Driver::loadInode(u64 n) {
  if (n < 1 || n > ext2InodesCount(superBlock)) {
    if (errorCode == IO_ERROR_NONE) errorCode = EXT2_ERROR_INODE_NUMBER;
    return nullptr;
  }
  size_t cached = cachedInodeIndex(n);
  if (cached < inodeCache.getCount()) return new Ext2Inode(*inodeCache[cached]);
  u64 block;
  u32 offset;
  if (!locateInode(n, &block, &offset)) return nullptr;
  u32 inodeSize = ext2InodeSize(superBlock);
  Ext2Inode* inode = nullptr;
  const Ext2Desc* desc = descriptor(groupOfInode(n));
  if (offset + inodeSize > blockSize()) {
    // Straddles two table blocks: never on a checked volume, read apart from the cache.
    u32 blocks = (offset + inodeSize + blockSize() - 1) / blockSize();
    AlignedBuffer temporary((size_t)blocks * blockSize(), sectorBufferAlignment());
    cachedTableBlock = 0;
    if (desc->isInodeBitmapInitialised()) {
      if (!readBlocks(block, blocks, temporary.aligned)) return nullptr;
    } else {
      memset(temporary.aligned, 0, (size_t)blocks * blockSize());
    }
    inode = new Ext2Inode(n, temporary.aligned + offset, inodeSize);
  } else {
    if (!loadTableBlock(block, desc)) return nullptr;
    inode = new Ext2Inode(n, inodeTableBuffer->aligned + offset, inodeSize);
  }
  if (!inode->check(this)) {
    delete inode;
    return nullptr;
  }
  return inode;
}

bool Ext2_Driver::writeInode(Ext2Inode* inode) {
  u64 n = inode ? inode->getNumber() : 0;
  if (n < 1 || n > ext2InodesCount(superBlock)) {
    if (errorCode == IO_ERROR_NONE) errorCode = EXT2_ERROR_INODE_NUMBER;
    return false;
  }
  // A parsed directory kept since its close no longer holds what its inode says.
  if (parsedDirs.getCount()) dropParsedDir(n);
  if (deferredWrite) {
    size_t cached = cachedInodeIndex(n);
    inodeCache.set(new Ext2Inode(*inode), cached);
    return true;
  }
  raiseUpdate();
  bool ok = false;
  u64 block;
  u32 offset;
  u32 inodeSize = ext2InodeSize(superBlock);
  u64 group = groupOfInode(n);
  if (initInodeTable(group) && locateInode(n, &block, &offset)) {
    const Ext2Desc* desc = descriptor(group);
    if (offset + inodeSize > blockSize()) {
      u32 blocks = (offset + inodeSize + blockSize() - 1) / blockSize();
      AlignedBuffer temporary((size_t)blocks * blockSize(), sectorBufferAlignment());
      cachedTableBlock = 0;
      if (readBlocks(block, blocks, temporary.aligned)) {
        inode->countXattrBlock(this, temporary.aligned + offset);
        ok = writeBlocks(block, blocks, temporary.aligned);
      }
    } else if (loadTableBlock(block, desc)) {
      inode->countXattrBlock(this, inodeTableBuffer->aligned + offset);
      ok = writeBlocks(block, 1, inodeTableBuffer->aligned);
      // The buffer is what the disk now holds (the write notification dropped it).
      if (ok) cachedTableBlock = block;
    }
  }
  if (!ok) {
    cachedTableBlock = 0;
    markInconsistent();
  }
  lowerUpdate();
  return ok;
}
