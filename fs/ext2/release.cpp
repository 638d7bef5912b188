// Inode release of Ext2_Driver: one link less, and with the last one the extended
// attribute block (shared ones lose a reference), the blocks and the inode itself; and the
// bad-blocks inode with its list and its clearing.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/extents.h"
#include "support/support_bloc.h"

namespace {
// Byte offsets in the header at the start of an extended attribute block; releaseInodeLogged
// checks the first and third before it relies on the reference count.
enum : u32 { XATTR_MAGIC_OFFSET = 0, XATTR_REFCOUNT = 4, XATTR_BLOCKS = 8, XATTR_CHECKSUM = 16 };

// The sum runs over the block number as 8 bytes, low half first, and then over the whole block
// with its checksum field counted as 0. The field is zeroed for that and put back before
// returning, so the data ends unchanged and a caller can compare the result with the stored value
// whichever of the two is evaluated first.
u32 xattrBlockChecksum(const u8* sb, u64 block, u8* data, u32 size) {
  u8 number[8];
  ext2Put32(number, (u32)block);
  ext2Put32(number + 4, (u32)(block >> 32));
  u32 saved = ext2Get32(data + XATTR_CHECKSUM);
  ext2Put32(data + XATTR_CHECKSUM, 0);
  u32 crc = crc32c(crc32c(ext2ChecksumSeed(sb), number, 8), data, size);
  ext2Put32(data + XATTR_CHECKSUM, saved);
  return crc;
}
}  // namespace

bool Ext2_Driver::releaseInode(u64 n, bool* isDirectory) {
  // What this deletion gives back is free for reuse as soon as the deleted inode is on disk
  // (its entry is gone already): nothing refers to it any more.
  BasicArray<u64> released;
  // The log points at a local array only during the call below. The former pointer is put back
  // before the array goes out of scope, so an outer log stays in force and no dangling pointer
  // remains.
  BasicArray<u64>* outer = releaseLog;
  releaseLog = &released;
  bool ok = releaseInodeLogged(n, isDirectory);
  releaseLog = outer;
  if (ok) reuseReleased(released);
  // Inode numbers start at 1 and bits at 0: inode 12 is bit 11. The call also succeeds when the
  // inode merely lost a link, so the bit is cleared only if freedInodes has it marked.
  if (ok && inodeBitmap && freedInodes && n >= 1 && n <= inodeBitmap->getBitCount() && freedInodes->test(n - 1)) {
    inodeBitmap->clearRange(n - 1, 1);
    freedInodes->clearRange(n - 1, 1);
  }
  return ok;
}

// The array holds pairs of first block and length: 100, 3 stands for blocks 100 to 102. Only
// blocks marked in freedBlocks are cleared, in both bitmaps, so others in a run keep their state.
// The array is emptied even when a bitmap is absent.
void Ext2_Driver::reuseReleased(BasicArray<u64>& runs) {
  for (size_t i = 0; blockBitmap && freedBlocks && i + 1 < runs.getCount(); i += 2)
    for (u64 bit = runs[i]; bit < runs[i] + runs[i + 1] && bit < freedBlocks->getBitCount(); bit++)
      if (freedBlocks->test(bit)) {
        blockBitmap->clearRange(bit, 1);
        freedBlocks->clearRange(bit, 1);
      }
  runs.clear();
}

bool Ext2_Driver::releaseInodeLogged(u64 n, bool* isDirectory) {
  Ext2Inode* inode = loadInode(n);
  if (!inode) return false;
  u32 type = inode->mode() & EXT2_S_IFMT;
  bool directory = type == EXT2_S_IFDIR;
  if (isDirectory) *isDirectory = directory;
  // From here on there is no early return: failures travel in ok, so that lowerUpdate and the
  // delete of the inode at the end are always reached.
  raiseUpdate();
  u32 links = inode->linkCount();
  bool ok = true;
  bool reserved = n < firstInode();
  bool remove = false;
  // A directory's own "." entry counts as a link, so a directory at 2 links is losing its last
  // name and goes on to removal, while a file at 2 links is written back with 1. A directory at 3
  // links drops to 2.
  if (links >= 3 || (links == 2 && !directory)) {
    if (!(links == 2 && n == 2)) {
      ext2Put16(inode->getBytes() + EXT2_INODE_LINKS, links - 1);
      inode->touch();
      ok = writeInode(inode);
    }
  } else if (links == 0 || reserved) {
    // Nothing to do: an inode without links, or one the volume reserves.
  } else {
    remove = true;
  }
  if (remove) {
    const u8* sb = superBlock;
    u64 xattr = inode->xattrBlock(sb);
    bool xattrReleased = false;
    if (ext2HasCompat(sb, EXT2_COMPAT_EXT_ATTR) && xattr) {
      u8* data = static_cast<u8*>(allocateMemory(blockSize()));
      ok = readBlocks(xattr, 1, data);
      // The reference count is used only after the magic number and a length of one block are
      // confirmed, and after the checksum where the volume has one; otherwise a damaged block
      // number could get a foreign block freed or altered.
      if (ok && (ext2Get32(data + XATTR_MAGIC_OFFSET) != EXT2_XATTR_MAGIC || ext2Get32(data + XATTR_BLOCKS) != 1)) {
        errorCode = EXT2_ERROR_XATTR;
        ok = false;
      }
      if (ok && ext2HasMetadataCsum(sb) && ext2Get32(data + XATTR_CHECKSUM) != xattrBlockChecksum(sb, xattr, data, blockSize())) {
        errorCode = EXT2_ERROR_XATTR_CHECKSUM;
        ok = false;
      }
      if (ok) {
        u32 references = ext2Get32(data + XATTR_REFCOUNT);
        // The last user frees the block. With 3 references the count becomes 2 and the block stays
        // for the other inodes; the checksum covers the count, so it is computed after the change.
        if (references <= 1) {
          ok = freeBlocks(xattr, 1);
        } else {
          ext2Put32(data + XATTR_REFCOUNT, references - 1);
          if (ext2HasMetadataCsum(sb)) ext2Put32(data + XATTR_CHECKSUM, xattrBlockChecksum(sb, xattr, data, blockSize()));
          ok = writeBlocks(xattr, 1, data);
        }
        if (ok) {
          inode->setXattrBlock(sb, 0);
          xattrReleased = true;
        }
      }
      free(data);
    }
    // Types other than these three skip the block list and go straight to deletion, provided
    // ext2ModeToFileType knows them. An unknown type fails before the inode is marked deleted.
    if (ok && (type == EXT2_S_IFREG || type == EXT2_S_IFDIR || type == EXT2_S_IFLNK)) {
      BasicArray<u64> indexBlocks;
      DeleteArray<Ext2ExtentBuffer> nodes;
      BlockList* list = inodeBlockList(inode, &indexBlocks, &nodes);
      if (!list) {
        ok = false;
      } else {
        u64 total = list->getTotalBlocks();
        // The total is passed on as 32 bits, so a longer list is refused here instead of being cut
        // short by the cast.
        ok = total <= 0xFFFFFFFFull &&
             truncateBlocks((u32)total, inode->flags(), inode->blockArea(), list, &indexBlocks, &nodes);
        // Whatever index blocks are left (a block map's placeholders are 0) go too.
        for (size_t i = 0; ok && i < indexBlocks.getCount(); i++)
          if (indexBlocks[i] && !freeBlocks(indexBlocks[i], 1)) ok = false;
        delete list;
      }
    } else if (ok && ext2ModeToFileType(type) == FILE_TYPE_UNKNOWN) {
      errorCode = EXT2_ERROR_FLAGS;
      ok = false;
    }
    if (ok) {
      inode->markDeleted();
      if (directory) decUsedDirs(groupOfInode(n));
      // The deleted inode is written first, and its number is given back only if that write
      // succeeded.
      ok = writeInode(inode) && freeInode(n);
    } else if (xattrReleased) {
      // The attribute block has already lost this inode's reference, so the inode is written
      // without it even though the deletion failed. The first error code is kept, because this
      // write may set another.
      u32 first = errorCode;
      writeInode(inode);
      errorCode = first;
    }
  }
  if (!ok) markInconsistent();
  lowerUpdate();
  delete inode;
  return ok;
}

// Inode 1 holds the bad blocks. A true result with a null list means there are none, so callers
// must test the list too. Objects handed out belong to the caller, those not asked for are deleted
// here, and on failure both outputs stay null.
bool Ext2_Driver::loadBadBlockList(Ext2Inode** inodeOut, BlockList** listOut, BasicArray<u64>* indexBlocks) {
  if (inodeOut) *inodeOut = nullptr;
  if (listOut) *listOut = nullptr;
  Ext2Inode* inode = loadInode(1);
  if (!inode) return false;
  if (inode->blockCount(superBlock, support) == 0) {
    delete inode;
    return true;
  }
  // Rounded up to whole blocks: with 1024-byte blocks, a size of 2049 gives 3.
  u64 blocks = (inode->size(superBlock) + blockSize() - 1) / blockSize();
  if (blocks > 0xFFFFFFFFull) {
    errorCode = EXT2_ERROR_SIZE;
    delete inode;
    return false;
  }
  // The count on disk leaves out the indirect blocks of this inode's map.
  if (!(inode->flags() & EXT2_EXTENTS_FL))
    inode->setBlockCount(superBlock, support,
                         inode->blockCount(superBlock, support) + indexBlocksFor(blocks) * ext2InodeUnitsPerBlock(superBlock));
  BasicArray<u64> local;
  BasicArray<u64>* index = indexBlocks ? indexBlocks : &local;
  BlockList* list = inodeBlockList(inode, index, nullptr);
  if (!list) {
    delete inode;
    return false;
  }
  if (listOut)
    *listOut = list;
  else
    delete list;
  if (inodeOut)
    *inodeOut = inode;
  else
    delete inode;
  return true;
}

bool Ext2_Driver::clearBadBlocks() {
  Ext2Inode* inode = nullptr;
  BlockList* list = nullptr;
  BasicArray<u64> indexBlocks;
  if (!loadBadBlockList(&inode, &list, &indexBlocks)) return false;
  // This comes before markDirty, so a volume without bad blocks is left untouched.
  if (!list) {
    delete inode;
    return true;
  }
  if (!markDirty()) {
    delete list;
    delete inode;
    return false;
  }
  raiseUpdate();
  bool ok = true;
  for (size_t i = 0; i < list->getEntryCount() && ok; i++) {
    const BlockList::T_BlockList& e = list->getEntry(i);
    // The mask keeps bits beyond the run length from being counted as blocks.
    u32 length = e.length & BLOCKLIST_MAX_RUN;
    if (length && !freeBlocks(e.first, length)) ok = false;
  }
  for (size_t i = 0; ok && i < indexBlocks.getCount(); i++)
    if (indexBlocks[i] && !freeBlocks(indexBlocks[i], 1)) ok = false;
  // The inode is emptied only once every block was freed. An extent inode needs a valid empty
  // header in its block area, while in a block map zeros alone mean that no block is assigned.
  if (ok) {
    if (inode->flags() & EXT2_EXTENTS_FL)
      initExtentHeader(inode->blockArea());
    else
      memset(inode->blockArea(), 0, EXT2_BLOCK_AREA_BYTES);
    inode->setSize(superBlock, 0);
    inode->setBlockCount(superBlock, support, 0);
    inode->touch();
    ok = writeInode(inode);
  }
  if (!ok) markInconsistent();
  lowerUpdate();
  delete list;
  delete inode;
  return ok;
}
