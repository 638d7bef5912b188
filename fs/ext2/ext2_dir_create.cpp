// Ext2_Repertoire: where a new record goes, new entries, files and subdirectories, removal.
#include <errno.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ext2/bytes.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/ext2_htree.h"
#include "fs/ext2/extents.h"
#include "fs/ext2/file.h"
#include "fs/ext2/inode.h"
#include "fs/ext2/superblock.h"
#include "support/blocklist.h"

// Hands back the place found for a new record: the position in the entry list it takes,
// and the block and offset it is written at.
static bool foundRoom(u64& place, u32& block, u32& offset, u64 atPlace, u32 atBlock, u32 atOffset) {
  place = atPlace;
  block = atBlock;
  offset = atOffset;
  return true;
}

// Room for records left in the 56 bytes of the inode's block area that follow the parent's
// number, once the records before lie up to `curBlock`/`curOffset`, and in `at` where it
// starts.
static u32 blockAreaRoom(u32 curBlock, u32 curOffset, u32& at) {
  at = curBlock == 1 ? curOffset : 0;
  return curBlock == 1 ? (curOffset < 56 ? 56 - curOffset : 0) : 56;
}

// First fit over the inline directory, where block 1 is the inode's block area and block 2 the
// attribute part. `curBlock`/`curOffset` hold the end of the record before, so each step measures
// the gap between two neighbours. This relies on the entries being in order of block and offset.
// False means neither part has a gap of `need` bytes, and the directory has to move to a real
// block.
bool Ext2_Repertoire::findRoomInline(u32 need, u64& index, u32& block, u32& offset) {
  u32 curBlock = 0, curOffset = 0;
  u64 n = entries.getCount();
  for (u64 i = 0; i < n; i++) {
    Ext2_DirEntry* e = entries[i];
    if (e->block == curBlock) {
      if (e->offset >= curOffset && e->offset - curOffset >= need) {
        return foundRoom(index, block, offset, i, curBlock, curOffset);
      }
    } else if (e->block == 2) {
      u32 at;
      // Crossing into block 2 leaves three places to try in order: the rest of the block area,
      // then the gap before this record. With the last area record ending at 32, 24 bytes are
      // left, enough for a record of 12 but not for one of 28.
      u32 room = blockAreaRoom(curBlock, curOffset, at);
      if (need <= room) return foundRoom(index, block, offset, i, 1, at);
      if (need <= e->offset) return foundRoom(index, block, offset, i, 2, 0);
    } else if (e->block == 1 && need <= e->offset) {
      return foundRoom(index, block, offset, i, 1, 0);
    }
    curBlock = e->block;
    curOffset = e->offset + ext2DirEntrySizeOfEntry(e);
  }
  if (curBlock != 2) {
    u32 at;
    u32 room = blockAreaRoom(curBlock, curOffset, at);
    if (need <= room) return foundRoom(index, block, offset, n, 1, at);
  }
  // `inlineCapacity` counts both parts, the first 60 bytes being the block area. The sum is
  // compared before subtracting because the values are unsigned and a small capacity would wrap
  // round to a huge room.
  u32 used = curBlock == 2 ? curOffset : 0;
  if (inlineCapacity >= 60 + used && inlineCapacity - 60 - used >= need) {
    return foundRoom(index, block, offset, n, 2, used);
  }
  return false;
}

// Turns an inline directory into a linear one of a single block and then searches that block. The
// mapping state is switched first because `mapFileBlock` works on it. The old flags and list are
// kept until the block is there, so a failure can put them back.
bool Ext2_Repertoire::leaveInline(const char* nameBytes, u64& place, u32& block, u32& offset) {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  bool extents = ext2HasIncompat(sb, EXT2_INCOMPAT_EXTENTS);
  u32 savedFlags = inodeFlags;
  inodeFlags &= ~(u32)EXT2_INLINE_DATA_FL;
  BlockList* savedList = nullptr;
  if (extents) {
    inodeFlags |= EXT2_EXTENTS_FL;
    savedList = blockList;
    blockList = new BlockList(d, 0xFFFFFFFFFFFFull);
    if (!extentNodes) extentNodes = new DeleteArray<Ext2ExtentBuffer>();
    initExtentHeader(blockMap);
  } else {
    memset(blockMap, 0, sizeof blockMap);
  }
  u64 goal = ext2GroupFirstBlock(sb, d->groupOfInode(directoryId));
  if (d->mapFileBlock(goal, 1, inodeFlags, blockMap, blockList, mapBlocks, extentNodes) != 1 ||
      blockList->getTotalBlocks() != 1) {
    // The directory stays inline and unchanged.
    if (blockList->getTotalBlocks() != 0)
      d->truncateBlocks((u32)blockList->getTotalBlocks(), inodeFlags, blockMap, blockList, mapBlocks, extentNodes);
    if (savedList) {
      delete blockList;
      blockList = savedList;
    }
    inodeFlags = savedFlags;
    memset(blockMap, 0, sizeof blockMap);
    if (d->getError() == 0) d->setError(ENOSPC);
    return false;
  }
  // Only now is there no way back to the old list. Without extents `savedList` is null, since the
  // existing list was reused, and deleting null does nothing.
  delete savedList;
  // The entries are packed from offset 0 of block 0 in list order, so sizes 12, 12 and 16 give
  // offsets 0, 12 and 24. All are dirty because no record of theirs is in the new block yet; the
  // flush stretches the last one to the block's end.
  u32 next = 0;
  for (size_t i = 0; i < entries.getCount(); i++) {
    entries[i]->block = 0;
    entries[i]->offset = next;
    entries[i]->dirty = 1;
    next += ext2DirEntrySizeOfEntry(entries[i]);
  }
  if (index->state != Ext2_RepertoireIndexed::STATE_DISABLED) inodeFlags &= ~(u32)EXT2_INDEX_FL;
  // The inline parts' numbers mean nothing in block form: every entry is rewritten anyway.
  changedBlocks.clear();
  inodeChanged = 1;
  blockListChanged = 1;
  setChanged();
  // Both fields must be cleared before the call below, or `findRoom` would take the inline branch
  // again and come back here.
  inlineCapacity = 0;
  inlineDirectory = 0;
  return findRoom(nameBytes, place, block, offset);
}

// Called when no existing block has room. An indexed layout is tried first, and a plain block is
// appended only if that conversion does not succeed.
bool Ext2_Repertoire::growBlockDirectory(const char* nameBytes, u64& place, u32& block, u32& offset) {
  Ext2_Driver* d = ext2Driver();
  u64 total = blockList->getTotalBlocks();
  // The size after growth must stay below 2 GiB. With 4096-byte blocks, 524286 blocks may grow to
  // 524287, but one more would reach the limit exactly and is refused.
  if ((u64)d->blockSize() * (total + 1) >= 0x80000000ull) {
    d->setError(EFBIG);
    return false;
  }
  if (index->convertToIndexed(nameBytes, place, block, offset)) return true;
  // A conversion that moved the entries to block 1 and then failed leaves a two-block linear
  // directory: the new name goes to a third block like in any linear directory.
  total = blockList->getTotalBlocks();
  // An error left by the failed conversion would otherwise hide the ENOSPC chosen below, which is
  // set only when no error is recorded.
  d->clearError();
  if (d->mapFileBlock(blockList->lastBlock(), 1, inodeFlags, blockMap, blockList, mapBlocks, extentNodes) != 1 ||
      blockList->getTotalBlocks() != total + 1) {
    if (d->getError() == 0) d->setError(ENOSPC);
    return false;
  }
  block = (u32)total;
  // The mark makes the flush write the block as one free record if no entry ends up in it, for
  // example when `createEntry` fails after this point. The growth itself is not undone then.
  markBlockChanged(block);
  setChanged();
  blockListChanged = 1;
  offset = 0;
  place = entries.getCount();
  return true;
}

// Chooses the place by the directory's form: the index decides for an indexed one, the inline
// parts come first for an inline one, and a linear one is scanned first fit. `place` is the list
// position that keeps the entries sorted by block and offset, which this scan and the flush depend
// on. The call can itself change the directory's form or size.
bool Ext2_Repertoire::findRoom(const char* nameBytes, u64& place, u32& block, u32& offset) {
  Ext2_Driver* d = ext2Driver();
  if (index->state == Ext2_RepertoireIndexed::STATE_INDEXED) return index->findRoom(nameBytes, place, block, offset);
  u32 need = ext2DirEntrySize(nameBytes);
  if (inlineDirectory) {
    if (findRoomInline(need, place, block, offset)) return true;
    return leaveInline(nameBytes, place, block, offset);
  }
  u32 blockSize = d->blockSize();
  // The checksum tail sits at the end of a block, so only a gap reaching that end must leave space
  // for it. With a 12-byte tail and 32 bytes left, a record of 20 fits and one of 24 does not.
  u32 reserve = ext2HasMetadataCsum(d->superBlockBytes()) ? (u32)EXT2_DIR_TAIL_BYTES : 0u;
  u64 total = blockList->getTotalBlocks();
  u32 curBlock = 0, curOffset = 0;
  u64 n = entries.getCount();
  for (u64 i = 0; i < n; i++) {
    Ext2_DirEntry* e = entries[i];
    if (e->block == curBlock) {
      if (e->offset >= curOffset && e->offset - curOffset >= need) {
        return foundRoom(place, block, offset, i, curBlock, curOffset);
      }
    } else {
      // The entry is in a later block, so the end of the block before is tried, then the blocks in
      // between that hold no entry, and last the free bytes ahead of this entry. Index blocks are
      // passed over because records written there would destroy the index.
      if (!index->isIndexBlock(curBlock) && blockSize >= curOffset && blockSize - curOffset >= need + reserve) {
        return foundRoom(place, block, offset, i, curBlock, curOffset);
      }
      for (u32 b = curBlock + 1; b < e->block; b++)
        if (!index->isIndexBlock(b)) return foundRoom(place, block, offset, i, b, 0);
      if (need <= e->offset) return foundRoom(place, block, offset, i, e->block, 0);
    }
    curBlock = e->block;
    curOffset = e->offset + ext2DirEntrySizeOfEntry(e);
  }
  if (!index->isIndexBlock(curBlock) && blockSize >= curOffset && blockSize - curOffset >= need + reserve) {
    return foundRoom(place, block, offset, n, curBlock, curOffset);
  }
  // Blocks behind the last entry can be empty after removals. Using them first keeps the directory
  // from growing.
  for (u64 b = (u64)curBlock + 1; b < total; b++)
    if (!index->isIndexBlock(b)) return foundRoom(place, block, offset, n, (u32)b, 0);
  return growBlockDirectory(nameBytes, place, block, offset);
}

// Allocates and writes the first block of a new directory, then enters it in `inode`, which the
// caller still has to write. When it fails, it gives back the block it took, so the caller has
// only the inode to release.
bool Ext2_Repertoire::newDirBlock(Ext2Inode* inode, u64& block) {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  u32 blockSize = d->blockSize();
  u64 goal = ext2GroupFirstBlock(sb, d->groupOfInode(inode->getNumber()));
  u64 first = goal;
  if (d->allocateBlocks(first, 1, 2) != 1) {
    if (d->getError() == 0) d->setError(ENOSPC);
    return false;
  }
  // Without extents the block area stores 32-bit block numbers. A block beyond that range is
  // returned and a second attempt starts from goal 0; if that one is too high as well, the result
  // is ENOSPC.
  if (!(inode->flags() & EXT2_EXTENTS_FL) && first > 0xFFFFFFFFull) {
    if (!d->freeBlocks(first, 1)) {
      d->markInconsistent();
      return false;
    }
    first = 0;
    if (d->allocateBlocks(first, 1, 2) != 1) {
      if (d->getError() == 0) d->setError(ENOSPC);
      return false;
    }
    if (first > 0xFFFFFFFFull) {
      if (!d->freeBlocks(first, 1)) d->markInconsistent();
      d->setError(ENOSPC);
      return false;
    }
  }
  bool fileType = ext2HasIncompat(sb, EXT2_INCOMPAT_FILETYPE);
  u8* buffer = d->blockBufferBytes();
  memset(buffer, 0, blockSize);
  ext2Put32(buffer, (u32)inode->getNumber());
  // "." takes 12 bytes and ".." the rest, so 4096-byte blocks give lengths 12 and 4084. With
  // metadata checksums, the call below shortens ".." to 4072 to make place for the tail.
  ext2SetRecLen(buffer, blockSize, 12);
  buffer[EXT2_DIRENT_NAME_LEN] = 1;
  buffer[EXT2_DIRENT_FILE_TYPE] = fileType ? 2 : 0;
  buffer[8] = '.';
  ext2Put32(buffer + 12, (u32)directoryId);
  ext2SetRecLen(buffer + 12, blockSize, blockSize - 12);
  buffer[12 + EXT2_DIRENT_NAME_LEN] = 2;
  buffer[12 + EXT2_DIRENT_FILE_TYPE] = fileType ? 2 : 0;
  buffer[20] = '.';
  buffer[21] = '.';
  // The seed comes from the new directory's inode, not from this one, because the block belongs to
  // the new directory.
  ext2SetDirBlockChecksum(sb, inode->checksum(sb), 12, buffer);
  if (!d->writeBlocks(first, 1, buffer)) {
    u32 error = d->getError();
    if (!d->freeBlocks(first, 1)) d->markInconsistent();
    d->setError(d->effectiveError(error));
    return false;
  }
  inode->setBlockCount(sb, d->getSupport(), ext2InodeUnitsPerBlock(sb));
  inode->setSize(sb, blockSize);
  u8* area = inode->blockArea();
  if (inode->flags() & EXT2_EXTENTS_FL) {
    initExtentHeader(area);
    // One extent follows the 12-byte header: logical block 0, length 1, starting at `first`.
    ext2Put16(area + 2, 1);
    u8* leaf = area + 12;
    ext2Put32(leaf, 0);
    ext2Put16(leaf + 4, 1);
    setExtentStart(leaf, first);
  } else {
    memset(area, 0, EXT2_BLOCK_AREA_BYTES);
    ext2Put32(area, (u32)first);
  }
  // `createEntry` starts the count at 1 for the name in the parent; the directory's own "." makes
  // it 2.
  ext2Put16(inode->getBytes() + EXT2_INODE_LINKS, inode->linkCount() + 1);
  block = first;
  return true;
}

// Checks the name, finds room, allocates and writes the inode, and only then adds the entry to the
// list. The name itself reaches the disk at the next flush. On success `created` belongs to the
// caller; on failure it stays null and the inode number is given back.
bool Ext2_Repertoire::createEntry(const char* name, u32 type, Ext2Inode*& created) {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  created = nullptr;
  size_t length = strlen(name);
  // `stored` is the escaped form used for lookups in memory, with space for four bytes per input
  // byte. `bytes` is the unescaped form, whose length decides the record size on disk.
  char* stored = (char*)allocateMemory(4 * length + 1);
  normaliseName(name, stored);
  char* bytes = (char*)allocateMemory(strlen(stored) + 1);
  bool narrow = unescapeName(stored, bytes, nullptr);
  bool ok = false;
  // Declared up here because C++ does not let a `goto` jump over an initialised variable; later
  // locals sit in their own braces for the same reason.
  u64 place = 0, newNumber = 0;
  u32 block = 0, offset = 0;
  Ext2Inode* parent = nullptr;
  Ext2Inode* inode = nullptr;
  u32 error = 0;
  d->clearError();
  if (!narrow) {
    d->setError(IO_ERROR_UNICODE_NAME);
    goto done;
  }
  if (!ext2IsValidName(bytes)) {
    d->setError(IO_ERROR_INVALID_NAME);
    goto done;
  }
  if (indexOfName(stored) < entries.getCount()) {
    d->setError(EEXIST);
    goto done;
  }
  if (type == FILE_TYPE_DIRECTORY) {
    // Without ext4 features the limit is 32000 links, indexed or not. With them, a directory that
    // is not indexed stops at 65000, while an indexed one goes on and switches to the count of 1
    // below.
    if ((!d->hasExt4Features() && linksCount > 31999) ||
        (index->state != Ext2_RepertoireIndexed::STATE_INDEXED && linksCount > 64999)) {
      d->setError(EMLINK);
      goto done;
    }
  }
  if (!findRoom(bytes, place, block, offset)) goto done;
  parent = d->loadInode(directoryId);
  if (!parent) goto done;
  {
    // A file is hinted to its parent's group. For a directory the hint is one past the last group,
    // so it points to no particular one.
    u64 groupHint = type == FILE_TYPE_DIRECTORY ? d->groupCount() : d->groupOfInode(directoryId);
    if (!d->allocateInode(groupHint, &newNumber)) goto done;
  }
  {
    u32 inodeSize = ext2InodeSize(sb);
    u8* raw = (u8*)allocateMemory(inodeSize);
    memset(raw, 0, inodeSize);
    const u8* p = parent->getBytes();
    // The permission bits come from the parent, and types other than directories and symlinks lose
    // the execute bits: a parent with 0755 gives a file 0644.
    u32 mode = ext2FileTypeToMode(type) | (parent->mode() & 07777);
    if (type != FILE_TYPE_DIRECTORY && type != FILE_TYPE_SYMLINK) mode &= ~0111u;
    ext2Put16(raw + EXT2_INODE_MODE, mode);
    ext2Put16(raw + EXT2_INODE_UID, ext2Get16(p + EXT2_INODE_UID));
    ext2Put16(raw + EXT2_INODE_GID, ext2Get16(p + EXT2_INODE_GID));
    u32 os = ext2CreatorOs(sb);
    if (os == EXT2_OS_LINUX || os == EXT2_OS_HURD) {
      ext2Put16(raw + EXT2_INODE_UID_HI, ext2Get16(p + EXT2_INODE_UID_HI));
      ext2Put16(raw + EXT2_INODE_GID_HI, ext2Get16(p + EXT2_INODE_GID_HI));
    }
    if (os == EXT2_OS_HURD) {
      ext2Put16(raw + EXT2_INODE_XATTR_HI, ext2Get16(p + EXT2_INODE_XATTR_HI));
      ext2Put32(raw + EXT2_INODE_CHECKSUM_LO, ext2Get32(p + EXT2_INODE_CHECKSUM_LO));
    }
    ext2Put16(raw + EXT2_INODE_LINKS, 1);
    // Only the parent flags in the mask are inherited, and the mask depends on the type. Extents
    // are decided separately from the file system's features, so a symlink or device starts
    // without that flag.
    u32 mask = type == FILE_TYPE_REGULAR ? 0x2000C4CFu : type == FILE_TYPE_DIRECTORY ? 0x2001C4CFu : 0xC0u;
    u32 flags = parent->flags() & mask;
    if ((type == FILE_TYPE_REGULAR || type == FILE_TYPE_DIRECTORY) && ext2HasIncompat(sb, EXT2_INCOMPAT_EXTENTS)) {
      flags |= EXT2_EXTENTS_FL;
      initExtentHeader(raw + EXT2_INODE_BLOCK_AREA);
    }
    ext2Put32(raw + EXT2_INODE_FLAGS, flags);
    u32 extra = 0;
    // The extra size starts at 4 or 28 and is raised to the superblock's values where they fit. In
    // a 256-byte inode 28 becomes 32 if 32 is wanted, as 128 + 32 is within 256. A 128-byte inode
    // keeps 0 and the field is not written, since it would lie past the buffer.
    if (inodeSize >= 132) extra = (inodeSize < 156 || !d->hasExt4Features()) ? 4 : 28;
    u32 wanted = ext2Get16(sb + 350), minimum = ext2Get16(sb + 348);
    if (wanted > extra && 128 + wanted <= inodeSize) extra = wanted;
    if (minimum > extra && 128 + minimum <= inodeSize) extra = minimum;
    if (extra > 3) ext2Put16(raw + EXT2_INODE_EXTRA_SIZE, extra);
    inode = new Ext2Inode(newNumber, raw, inodeSize);
    free(raw);
    inode->setCreationTimes();
  }
  if (type != FILE_TYPE_DIRECTORY) {
    if (!d->writeInode(inode)) goto undo;
  } else {
    u64 dirBlock = 0;
    if (!newDirBlock(inode, dirBlock)) goto undo;
    // From here the block is already allocated and `undo` frees only the inode, so the block is
    // released first. The original error is saved because the cleanup may set another.
    if (!d->writeInode(inode)) {
      error = d->getError();
      if (!d->freeBlocks(dirBlock, 1)) d->markInconsistent();
      d->setError(d->effectiveError(error));
      goto undo;
    }
    // A count of 1 means "too many to count" and is left alone. Otherwise the new directory's ".."
    // adds a link to this one.
    if (linksCount != 1) {
      linksCount++;
      // Past the link limit an indexed directory counts its subdirectories as "many".
      if (linksCount > 65000 && index->state == Ext2_RepertoireIndexed::STATE_INDEXED) linksCount = 1;
      inodeChanged = 1;
    }
    if (!d->incUsedDirs(d->groupOfInode(newNumber))) d->markInconsistent();
  }
  setChanged();
  {
    Ext2_DirEntry* entry = Ext2_DirEntry::make(
        newNumber, stored, (const u8*)bytes, (u32)strlen(bytes),
        ext2HasIncompat(sb, EXT2_INCOMPAT_FILETYPE) ? ext2FileTypeToDirType(type) : 0, block, offset, true);
    // Inserting at `place` keeps the list in disk order. The name index and the observers are told
    // after the insertion.
    entries.insert(entry, (size_t)place);
    if (namesBuilt) names.add(entry);
    notifyEntryInserted(place);
    // A dirty entry at offset 0 is written from the block's start, so there is no leading free
    // space left for the changed-block mark to describe.
    if (offset == 0) {
      for (size_t i = 0; i < changedBlocks.getCount(); i++)
        if (changedBlocks[i] == block) {
          changedBlocks.remove(i);
          break;
        }
    }
  }
  created = inode;
  // Ownership has passed to `created`; clearing the pointer keeps the shared cleanup from deleting
  // it.
  inode = nullptr;
  ok = true;
  goto done;
// Reached only before the entry is in the list, so the inode number is all that remains to be
// returned.
undo:
  error = d->getError();
  if (!d->freeInode(newNumber)) d->markInconsistent();
  d->setError(d->effectiveError(error));
done:
  delete inode;
  delete parent;
  free(bytes);
  free(stored);
  return ok;
}

// Creates the entry and inode through `createEntry`, then builds the object matching the type.
// Directories are refused because they go through `createDir`. If no usable object results, the
// steps are reversed and the call ends with EINVAL and null.
IO_File* Ext2_Repertoire::createFile(const char* name, u32 fileType, u64& entryId, const char*) {
  Ext2_Driver* d = ext2Driver();
  if (fileType == FILE_TYPE_DIRECTORY) {
    d->setError(EINVAL);
    return nullptr;
  }
  if (fileType >= FILE_TYPE_UNKNOWN) {
    d->setError(IO_ERROR_TYPE_NOT_SUPPORTED);
    return nullptr;
  }
  Ext2Inode* inode = nullptr;
  if (!createEntry(name, fileType, inode)) return nullptr;
  u64 number = inode->getNumber();
  entryId = number;
  // The new file's object, open for creation; the caller registers it as open.
  IO_File* file = nullptr;
  u8 failed = 0;
  if (d->findOpenedFile(number)) {
    // A new inode that is already open elsewhere means the open-file table and the bitmap
    // disagree: no second object for it.
    failed = 1;
  } else if (fileType == FILE_TYPE_REGULAR || fileType == FILE_TYPE_SYMLINK) {
    bool extents = (inode->flags() & EXT2_EXTENTS_FL) != 0;
    // The list's upper limit follows the mapping format: 48-bit block numbers with extents, 32-bit
    // ones without.
    BlockList* list = new BlockList(d, extents ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull);
    BasicArray<u64>* metaBlocks = new BasicArray<u64>();
    DeleteArray<Ext2ExtentBuffer>* nodes = extents ? new DeleteArray<Ext2ExtentBuffer>() : nullptr;
    if (fileType == FILE_TYPE_REGULAR)
      file = new Ext2_File(d, OPEN_MODE_CREATE, 0, list, inode, metaBlocks, nodes, &failed);
    else
      file = new Ext2_SymLink(d, OPEN_MODE_CREATE, 0, list, inode, metaBlocks, nodes, &failed);
  } else if (fileType == FILE_TYPE_BLOCK_DEVICE || fileType == FILE_TYPE_CHAR_DEVICE) {
    file = new Ext2_Device(d, OPEN_MODE_CREATE, inode);
  } else {
    file = new Ext2_IPC(d, OPEN_MODE_CREATE, inode);
  }
  delete inode;
  if (file && !failed) return file;
  if (file && !d->closeFile(file)) d->markInconsistent();
  // Without its file object the new name must not reach the disk: the entry leaves the list
  // and the inode is released again.
  u64 at = 2;
  while (at < entries.getCount() && entries[at]->inode != number) at++;
  if (at < entries.getCount()) {
    // In a block, the record before grows over the gap; with none before it, the mark turns the
    // gap into a free record. An inline directory is laid out afresh by the flush, so no neighbour
    // needs rewriting.
    if (entries[at - 1]->block == entries[at]->block && !inlineDirectory)
      entries[at - 1]->dirty = 1;
    else
      markBlockChanged(entries[at]->block);
    if (namesBuilt) names.remove(entries[at]);
    entries.remove((size_t)at);
    notifyEntryRemoved(at);
  }
  bool isDirectory = false;
  if (!d->releaseInode(number, &isDirectory)) d->markInconsistent();
  d->setError(EINVAL);
  return nullptr;
}

// A directory gets no open file object here, so the inode returned by `createEntry` is simply
// dropped.
bool Ext2_Repertoire::createDir(const char* name, const char*) {
  Ext2Inode* inode = nullptr;
  if (!createEntry(name, FILE_TYPE_DIRECTORY, inode)) return false;
  delete inode;
  return true;
}

// Takes the entry out of the list at once but leaves the inode allocated until a successful flush.
// The search starts at position 2, so "." and ".." cannot be removed, and `at == n` means not
// found.
bool Ext2_Repertoire::removeEntry(u64 entryId) {
  Ext2_Driver* d = ext2Driver();
  u64 n = entries.getCount();
  u64 at = n;
  // The name looked up last is the one a remove by path means, when two names share the inode.
  if (lastFound >= 2 && lastFound < n && entries[lastFound]->inode == entryId) at = lastFound;
  for (u64 i = 2; i < n && at == n; i++)
    if (entries[i]->inode == entryId) at = i;
  if (at == n) {
    d->setError(ENOENT);
    return false;
  }
  // The inode is released once the flush has written the block without the entry, so that
  // the disk never holds an entry naming a deleted inode.
  Ext2Inode* removed = d->loadInode(entryId);
  if (!removed) return false;
  bool isDirectory = (removed->mode() & EXT2_S_IFMT) == EXT2_S_IFDIR;
  delete removed;
  pendingReleases.add(entryId);
  // The removed directory's ".." no longer counts here. The test leaves a count of 1, "too many",
  // as it is and never goes below 2.
  if (isDirectory && linksCount > 2) {
    linksCount--;
    inodeChanged = 1;
  }
  setChanged();
  // With records at 24, 36 and 52, removing the middle one makes the flush give the first a length
  // of 28. The first record of a block has no such neighbour, so its block is marked instead.
  if (entries[at - 1]->block == entries[at]->block)
    entries[at - 1]->dirty = 1;
  else
    markBlockChanged(entries[at]->block);
  // The name index finds its slot by hashing the entry's name, so it is updated before the entry
  // leaves the list.
  if (namesBuilt) names.remove(entries[at]);
  entries.remove((size_t)at);
  notifyEntryRemoved(at);
  // Positions behind the removed entry have shifted, so the remembered one is replaced by a value
  // that fails the range check above.
  lastFound = ~0ull;
  return true;
}
