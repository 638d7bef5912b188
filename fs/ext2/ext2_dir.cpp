// Ext2_Repertoire: opening (linear, hashed and inline directories), the record parser,
// lookups and the entries handed out.
#include "fs/ext2/ext2_dir.h"

#include <errno.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ext2/bytes.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_htree.h"
#include "fs/ext2/extents.h"
#include "fs/ext2/inode.h"
#include "support/blocklist.h"
#include "support/shortnames.h"

namespace {

// Walks the records of one directory block (or of the inline area) with the checks of
// opening, handing each record in use to take(inode, name bytes, name length, file-type
// byte, offset). `tailSeen`: the block ends with an empty 12-byte record.
template <class Take>
bool walkRecords(Ext2_Driver* d, const u8* buffer, u32 length, bool& tailSeen, Take take) {
  u32 blockSize = d->blockSize();
  u32 offset = 0;
  tailSeen = false;
  while (offset < length) {
    u32 left = length - offset;
    // The walk has to land exactly on the end of the buffer. With 4 bytes left there is no room
    // for a record header, so the fixed fields below would be read past the end.
    if (left < EXT2_DIRENT_HEADER) {
      d->setError(EXT2_ERROR_ENTRY_TWO_BLOCKS);
      return false;
    }
    const u8* record = buffer + offset;
    // Decoding needs the block size because the length on disk has only 16 bits, too few for a
    // record that spans a whole 64 KiB block.
    u32 recLen = ext2RecLenFromDisk(record, blockSize);
    // A name is bounded by its own record: a longer one would be read from the next record
    // or past the buffer.
    u32 nameLength = record[EXT2_DIRENT_NAME_LEN];
    // The lower bound also makes the loop advance, since a length of 0 would leave offset where it
    // is for good. The upper bound keeps the next record inside the buffer.
    if (recLen < EXT2_DIRENT_HEADER || recLen > left) {
      d->setError(EXT2_ERROR_ENTRY_TWO_BLOCKS);
      return false;
    }
    u32 inodeNumber = ext2Get32(record + EXT2_DIRENT_INODE);
    // Inode 0 marks an unused record: its length still counts for the walk, but its name is
    // neither checked nor handed on.
    if (inodeNumber != 0) {
      if (nameLength == 0 || EXT2_DIRENT_HEADER + nameLength > recLen) {
        d->setError(EXT2_ERROR_ENTRY_TWO_BLOCKS);
        return false;
      }
      take(inodeNumber, record + EXT2_DIRENT_NAME, nameLength, (u32)record[EXT2_DIRENT_FILE_TYPE], offset);
      tailSeen = false;
    } else {
      // Each record sets the flag afresh, so only the last one decides. In a 4096-byte block that
      // is an empty 12-byte record at offset 4084.
      tailSeen = recLen == EXT2_DIR_TAIL_BYTES && offset + recLen == length;
    }
    offset += recLen;
  }
  return true;
}

// Translates one logical block and accepts only a written one; a hole or an uninitialized extent
// holds no records to parse. Each failure leaves an error set.
bool mapDirectoryBlock(Ext2_Driver* d, BlockList* list, u32 logical, u64& diskBlock) {
  bool isHole = false, isInitialized = true;
  u64 first = 0;
  if (list->getRunAt(logical, 1, &first, &isHole, &isInitialized) == 0) {
    // A more exact error that the block list may already have set is kept; the general one is only
    // for a failure without any.
    if (d->getError() == 0) d->setError(DRIVER_ERROR_READ_INCOMPLETE);
    return false;
  }
  if (isHole) {
    d->setError(DRIVER_ERROR_SPARSE_DIRECTORY);
    return false;
  }
  if (!isInitialized) {
    d->setError(DRIVER_ERROR_UNINITIALIZED_DIRECTORY);
    return false;
  }
  diskBlock = first;
  return true;
}

// Reads the blocks of a directory in order, except those skip(logical) names, and walks
// their records, take(logical block, inode, name bytes, name length, file-type byte,
// offset); a block with a tail is checked against its checksum.
template <class Skip, class Take>
bool readDirectoryBlocks(Ext2_Driver* d, BlockList* list, u32 checksumSeed, Skip skip, Take take) {
  const u8* sb = d->superBlockBytes();
  u32 blockSize = d->blockSize();
  u64 total = list->getTotalBlocks();
  // Entries and the block list take logical block numbers as u32, so a larger directory is refused
  // before the casts below could cut a number short.
  if (total > 0xFFFFFFFFull) {
    d->setError(EFBIG);
    return false;
  }
  if (total == 0) {
    d->setError(DRIVER_ERROR_READ_INCOMPLETE);
    return false;
  }
  // This is the driver's shared block buffer, refilled for each block. The name pointers given to
  // take point into it, so take has to copy what it keeps and must not cause another read into the
  // buffer.
  u8* buffer = d->blockBufferBytes();
  for (u64 logical = 0; logical < total; logical++) {
    if (skip(logical)) continue;
    u64 diskBlock;
    if (!mapDirectoryBlock(d, list, (u32)logical, diskBlock)) return false;
    if (!d->readBlocks(diskBlock, 1, buffer)) return false;
    bool tail = false;
    u32 block = (u32)logical;
    auto takeRecord = [&](u32 inode, const u8* name, u32 nameLength, u32 fileType, u32 offset) QV_NO_TRACE {
      take(block, inode, name, nameLength, fileType, offset);
    };
    if (!walkRecords(d, buffer, blockSize, tail, takeRecord)) return false;
    // This check comes after the block's records went to take. On false the caller therefore has
    // to discard what it gathered, as the records of the failing block are already among it.
    if (tail && ext2HasMetadataCsum(sb)) {
      const u8* t = buffer + blockSize - EXT2_DIR_TAIL_BYTES;
      // An empty 12-byte record at the end may also be an ordinary unused one. Only a zero name
      // length together with the tail type makes its last 4 bytes, after the 8-byte header, a
      // checksum.
      if (t[EXT2_DIRENT_NAME_LEN] == 0 && t[EXT2_DIRENT_FILE_TYPE] == EXT2_DIR_TAIL_TYPE &&
          ext2Get32(t + 8) != ext2DirBlockChecksum(checksumSeed, buffer, blockSize)) {
        d->setError(EXT2_ERROR_DIRECTORY_CHECKSUM);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The copy exists to add the terminator, which a name on disk lacks. Escaping can take up to four
// characters a byte, hence the room asked of the caller: 1021 bytes for a 255-byte name.
QV_NO_TRACE void ext2EscapeRecordName(const u8* bytes, u32 length, char* escaped) {
  char raw[EXT2_NAME_MAX + 1];
  if (length > EXT2_NAME_MAX) length = EXT2_NAME_MAX;
  memcpy(raw, bytes, length);
  raw[length] = 0;
  escapeName(raw, false, false, escaped);
}

QV_NO_TRACE u32 ext2BriefType(Ext2_Driver* d, u32 fileTypeByte, u64 inodeNumber) {
  // The record's file-type byte; an unknown one (0 or out of range) is the inode's to tell.
  static const u32 types[8] = {FILE_TYPE_UNKNOWN, FILE_TYPE_REGULAR,      FILE_TYPE_DIRECTORY, FILE_TYPE_CHAR_DEVICE,
                               FILE_TYPE_BLOCK_DEVICE, FILE_TYPE_FIFO, FILE_TYPE_SOCKET,    FILE_TYPE_SYMLINK};
  u32 t = fileTypeByte < 8 ? types[fileTypeByte] : (u32)FILE_TYPE_UNKNOWN;
  if (t == FILE_TYPE_UNKNOWN) {
    Ext2Inode* inode = d->loadInode(inodeNumber);
    if (inode != nullptr) t = ext2ModeToFileType(inode->mode());
    delete inode;
    // A failed load just leaves the type unknown, so its error is dropped. This clears any error
    // set before the call as well; a caller that needs one has to save it first.
    d->clearError();
  }
  return t;
}

Ext2PackedRecords::~Ext2PackedRecords() { free(bytes); }

// Appends to records, whose destructor frees the bytes. After a failure the records read before it
// are still in there, so the result is usable only when this returns true.
bool ext2ReadDirectoryRecords(Ext2_Driver* d, BlockList* list, u32 checksumSeed, Ext2PackedRecords& records) {
  u32 blockSize = d->blockSize();
  // No block is skipped, not even those of a hashed index: they are laid out as directory blocks
  // whose remaining space is covered by a record length, so the walk finds no false names in them.
  auto all = [](u64) QV_NO_TRACE { return false; };
  // The room grows by a block or by doubling, whichever is more.
  auto keep = [&](u32, u32 inode, const u8* name, u32 nameLength, u32 fileType, u32) QV_NO_TRACE {
    // One growth is enough: a packed record takes at most 6 + 255 = 261 bytes and a block has at
    // least 1024. With 4096-byte blocks the capacity goes 4096, 8192, 16384.
    if (records.capacity - records.length < 6 + nameLength) {
      size_t more = records.capacity < blockSize ? blockSize : records.capacity;
      records.bytes = (u8*)reallocateMemory(records.bytes, (u64)records.capacity + more);
      records.capacity += more;
    }
    u8* out = records.bytes + records.length;
    out[0] = (u8)inode;
    out[1] = (u8)(inode >> 8);
    out[2] = (u8)(inode >> 16);
    out[3] = (u8)(inode >> 24);
    out[4] = (u8)fileType;
    out[5] = (u8)nameLength;
    memcpy(out + 6, name, nameLength);
    records.length += 6 + nameLength;
  };
  return readDirectoryBlocks(d, list, checksumSeed, all, keep);
}

// The entries of every directory read are made and freed here: kept out of the call trace.
QV_NO_TRACE void* Ext2_DirEntry::operator new(size_t size, size_t extra) { return allocateMemory(size + extra); }

// Pairs with operator new above, which takes the entry and its names as one allocation; nothing
// inside is freed separately.
QV_NO_TRACE void Ext2_DirEntry::operator delete(void* entry) { free(entry); }

// Lays out the entry, then the escaped name with its terminator, then the raw bytes if they
// differ. A 5-byte name that escapes to 8 characters needs 9 + 5 = 14 extra bytes and gets bytesAt
// 9; one that escapes to itself needs 6 and gets bytesAt 0.
QV_NO_TRACE Ext2_DirEntry* Ext2_DirEntry::make(u64 inodeIn, const char* nameIn, const u8* bytesIn, u32 length,
                                               u32 type, u32 blockIn, u32 offsetIn, bool dirtyIn) {
  u32 n = length > EXT2_NAME_MAX ? EXT2_NAME_MAX : length;
  size_t escaped = strlen(nameIn) + 1;
  // The lengths are compared first, so memcmp runs only when both names have n bytes.
  bool alike = escaped == n + 1 && memcmp(nameIn, bytesIn, n) == 0;
  Ext2_DirEntry* e = new (escaped + (alike ? 0 : n)) Ext2_DirEntry();
  e->inode = (u32)inodeIn;
  // No place in the list is known yet, since the entry is made before it is added.
  e->where = ~0u;
  e->fileType = (u8)type;
  e->block = blockIn;
  e->offset = offsetIn;
  e->dirty = dirtyIn ? 1 : 0;
  e->nameLength = (u8)n;
  e->bytesAt = (u16)(alike ? 0 : escaped);
  char* name = (char*)(e + 1);
  memcpy(name, nameIn, escaped);
  if (!alike) memcpy(name + escaped, bytesIn, n);
  return e;
}

u32 ext2DirEntrySizeOfEntry(const Ext2_DirEntry* entry) { return ext2DirEntrySizeOfLength(entry->nameLength); }

Ext2_Driver* Ext2_Repertoire::ext2Driver() const { return static_cast<Ext2_Driver*>(driver); }

// Takes ownership of list, map and nodes, also when opening fails, and the destructor frees them.
// The inode is only read here and stays the caller's. The object exists even if failed comes back
// true, so the caller has to test that before using it.
Ext2_Repertoire::Ext2_Repertoire(Ext2_Driver* driverIn, Ext2Inode* inode, BlockList* list, BasicArray<u64>* map,
                                 DeleteArray<Ext2ExtentBuffer>* nodes, bool& failed)
    : Repertoire_Driver(driverIn, inode->getNumber()),
      blockList(list),
      mapBlocks(map),
      extentNodes(nodes),
      index(nullptr),
      linksCount(inode->linkCount()),
      inodeFlags(inode->flags()),
      inlineCapacity(0),
      checksumSeed(inode->checksum(driverIn->superBlockBytes())),
      blockListChanged(0),
      inodeChanged(0),
      inlineDirectory(0),
      inlineSize(0),
      lastFound(~0ull),
      namesBuilt(0) {
  reserved = 0;
  memset(blockMap, 0, sizeof blockMap);
  bool ok;
  // Both are required: the flag alone does not show that the inode really carries inline data.
  if ((inodeFlags & EXT2_INLINE_DATA_FL) && inode->hasInlineData()) {
    inlineDirectory = 1;
    index = new Ext2_RepertoireIndexed(this, true);
    ok = openInline(inode);
  } else {
    memcpy(blockMap, inode->blockArea(), sizeof blockMap);
    // The index has to exist before openBlocks, which asks it which blocks to leave out.
    index = new Ext2_RepertoireIndexed(this, false);
    ok = openBlocks(inode);
  }
  failed = !ok;
}

Ext2_Repertoire::~Ext2_Repertoire() {
  delete blockList;
  delete mapBlocks;
  delete extentNodes;
  if (index) {
    index->clearBlocks();
    delete index;
  }
}

// Entries are appended in the order they are read, which keeps the list ascending by block;
// entriesOfBlock searches on that. They start clean because they match the disk.
bool Ext2_Repertoire::addEntry(u64 inodeNumber, const u8* nameBytes, u32 nameLength, u32 fileType, u32 block,
                               u32 offset) {
  char escaped[4 * EXT2_NAME_MAX + 1];
  ext2EscapeRecordName(nameBytes, nameLength, escaped);
  entries.add(Ext2_DirEntry::make(inodeNumber, escaped, nameBytes, nameLength, fileType, block, offset, false));
  return true;
}

bool Ext2_Repertoire::parseBlock(const u8* buffer, u32 length, u32 blockNumber, bool& tailSeen) {
  auto take = [&](u32 inode, const u8* name, u32 nameLength, u32 fileType, u32 offset) QV_NO_TRACE {
    addEntry(inode, name, nameLength, fileType, blockNumber, offset);
  };
  return walkRecords(ext2Driver(), buffer, length, tailSeen, take);
}

bool Ext2_Repertoire::openInline(Ext2Inode* inode) {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  u64 size = inode->size(sb);
  // The first 60 bytes lie in the inode's block area and are always part of the data, so a smaller
  // size is invalid. One above what is stored would ask for bytes that are not there.
  if (size > inode->getInlineStored() || size < 60) {
    d->setError(EXT2_ERROR_SIZE);
    return false;
  }
  inlineSize = (u32)size;
  u8* data = (u8*)allocateMemory(size);
  bool ok = inode->readInlineData(data, (u32)size);
  if (!ok) {
    free(data);
    d->setError(EXT2_ERROR_SIZE);
    return false;
  }
  u32 parent = ext2Get32(data);
  // The data starts with the parent's inode number. It must be the root, inode 2, or an inode from
  // the first non-reserved one on.
  if (parent != 2 && parent < d->firstInode()) {
    free(data);
    d->setError(EINVAL);
    return false;
  }
  const u8 dot[1] = {'.'}, dotdot[2] = {'.', '.'};
  // Inline directories store no records for "." and "..", so both are made up here, with file type
  // 2 for a directory. Block 0 and offsets 0 and 12 are where a block directory would have them.
  addEntry(inode->getNumber(), dot, 1, 2, 0, 0);
  addEntry(parent, dotdot, 2, 2, 0, 12);
  bool tail;
  // The 4 + 56 bytes of the block area and the rest are walked separately, because no record
  // crosses from one to the other. Their entries get block numbers 1 and 2, with offsets counted
  // from the start of each area.
  ok = parseBlock(data + 4, 56, 1, tail);
  if (ok && size > 60) ok = parseBlock(data + 60, (u32)size - 60, 2, tail);
  free(data);
  inlineCapacity = inode->getInlineCapacity();
  return ok;
}

bool Ext2_Repertoire::mapBlock(u32 logical, u64& diskBlock) {
  return mapDirectoryBlock(ext2Driver(), blockList, logical, diskBlock);
}

bool Ext2_Repertoire::openBlocks(Ext2Inode*) {
  Ext2_Driver* d = ext2Driver();
  u64 total = blockList->getTotalBlocks();
  // Totals outside this range reserve nothing here; readDirectoryBlocks rejects them with an
  // error.
  if (total > 0 && total <= 0xFFFFFFFFull) {
    // Room for as many entries as the blocks commonly hold (16 bytes a record), at most a
    // million: the list does not grow entry by entry. The name index doubles as it fills,
    // so it stays sized to the names there are.
    u64 expected = total * d->blockSize() / 16;
    if (expected > (1u << 20)) expected = 1u << 20;
    entries.reserve((size_t)expected);
  }
  // The index's own blocks hold no entries.
  auto indexBlock = [&](u64 logical) QV_NO_TRACE { return logical != 0 && index->isIndexBlock(logical); };
  auto take = [&](u32 block, u32 inode, const u8* name, u32 nameLength, u32 fileType, u32 offset) QV_NO_TRACE {
    addEntry(inode, name, nameLength, fileType, block, offset);
  };
  // Block 0 is read even in a hashed directory, since it holds "." and "..".
  if (!readDirectoryBlocks(d, blockList, checksumSeed, indexBlock, take)) return false;
  // The directory stays parsed after it is closed: only the room it needs.
  entries.trim();
  // Other methods rely on these two being the first entries. The count is tested first so that
  // neither index runs past the list.
  if (entries.getCount() < 2 || strcmp(entries[0]->name(), ".") != 0 || strcmp(entries[1]->name(), "..") != 0) {
    d->setError(EINVAL);
    return false;
  }
  return true;
}

// --- lookups ------------------------------------------------------------------------------

u64 Ext2_Repertoire::indexOfName(const char* name) {
  size_t n = strlen(name);
  char* stored = (char*)allocateMemory(4 * n + 1);
  normaliseName(name, stored);
  // The table holds pointers to the entries, not copies. Once it is built, a change to the list
  // has to be made in it too, or a lookup could return a freed entry.
  if (!namesBuilt) {
    names.reserve(entries.getCount());
    for (size_t i = 0; i < entries.getCount(); i++) names.add(entries[i]);
    namesBuilt = 1;
  }
  Ext2_DirEntry* entry = names.find(stored);
  free(stored);
  // The entry count stands for "not found", so callers compare the result with it before indexing.
  return entry ? positionOf(entry) : entries.getCount();
}

// Builds the full answer from the inode, not from the record. Null means the inode could not be
// loaded; findEntry passes that on, while entryAt replaces it with a plain entry.
IO_DirEntry* Ext2_Repertoire::makeDirEntry(Ext2_DirEntry* entry) {
  Ext2_Driver* d = ext2Driver();
  const u8* sb = d->superBlockBytes();
  Ext2Inode* inode = d->loadInode(entry->inode);
  if (!inode) return nullptr;
  const u8* b = inode->getBytes();
  u32 os = ext2CreatorOs(sb);
  u32 mode = inode->mode() & 07777;
  u32 uid = ext2Get16(b + EXT2_INODE_UID), gid = ext2Get16(b + EXT2_INODE_GID), author = 0;
  // Only these two systems keep the upper halves of the ids at these offsets. Uid 70000 is stored
  // as low 4464 and high 1, and 1 << 16 | 4464 gives it back.
  if (os == EXT2_OS_LINUX || os == EXT2_OS_HURD) {
    uid |= (u32)ext2Get16(b + EXT2_INODE_UID_HI) << 16;
    gid |= (u32)ext2Get16(b + EXT2_INODE_GID_HI) << 16;
  }
  // Hurd uses these two inode fields differently from what their names say: the first holds the
  // upper 16 mode bits, the second the author's id.
  if (os == EXT2_OS_HURD) {
    mode |= (u32)ext2Get16(b + EXT2_INODE_XATTR_HI) << 16;
    author = ext2Get32(b + EXT2_INODE_CHECKSUM_LO);
  }
  T_FileAttributes attributes(mode, inode->flags(), uid, gid, author);
  IO_DirEntry* result = new IO_DirEntry(entry->inode, inode->size(sb), inode->modificationTime(),
                                        ext2ModeToFileType(inode->mode()), attributes, entry->name(),
                                        !isValidShortName(entry->name(), false));
  delete inode;
  return result;
}

IO_DirEntry* Ext2_Repertoire::findEntry(const char* name) {
  u64 i = indexOfName(name);
  if (i >= entries.getCount()) {
    driver->setError(ENOENT);
    return nullptr;
  }
  // Set before the inode is loaded, so it names the entry found even if makeDirEntry then returns
  // null.
  lastFound = i;
  return makeDirEntry(entries[i]);
}

IO_DirEntry* Ext2_Repertoire::entryAt(u64& position) {
  if (position >= entries.getCount()) return nullptr;
  u32 before = driver->getError();
  Ext2_DirEntry* entry = entries[position];
  IO_DirEntry* result = makeDirEntry(entry);
  if (result) return result;
  // An inode that cannot be read does not hide the rest of the listing: its entry is listed
  // with an unknown type, and opening it gives the inode's error.
  T_FileAttributes none;
  result = new IO_DirEntry(entry->inode, 0, 0, FILE_TYPE_UNKNOWN, none, entry->name(),
                           !isValidShortName(entry->name(), false));
  // The failed load has set an error, but the listing goes on, so the error from before the call
  // is put back.
  driver->setError(before);
  return result;
}

QV_NO_TRACE bool Ext2_Repertoire::hasBriefEntries() {
  // Without this feature the byte is the upper half of a 16-bit name length and tells nothing
  // about the type.
  return ext2HasIncompat(ext2Driver()->superBlockBytes(), EXT2_INCOMPAT_FILETYPE);
}

QV_NO_TRACE bool Ext2_Repertoire::briefEntry(u64& position, u64* id, u32* type, const char** name) {
  if (!hasBriefEntries() || position >= entries.getCount()) return false;
  // The position moves on here, so the caller can repeat the call until it returns false. The name
  // handed out points into the entry and lasts only as long as it does.
  const Ext2_DirEntry* entry = entries[position++];
  *id = entry->inode;
  *type = ext2BriefType(ext2Driver(), entry->fileType, entry->inode);
  *name = entry->name();
  return true;
}

bool Ext2_Repertoire::holdsSubdirectory() {
  // Each sub-directory's ".." links to this one; 1 stands for a count too large to keep.
  if (linksCount == 2) return false;
  Ext2_Driver* d = ext2Driver();
  size_t n = entries.getCount();
  for (size_t i = 0; i < n; i++) {
    const Ext2_DirEntry* entry = entries[i];
    const char* name = entry->name();
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    u32 recorded = ext2BriefType(d, entry->fileType, entry->inode);
    if (recorded != FILE_TYPE_DIRECTORY) continue;
    // The record may be wrong: the inode decides for a candidate.
    Ext2Inode* inode = d->loadInode(entry->inode);
    // An inode that cannot be loaded counts as no directory, and its error is cleared below so
    // that the scan goes on with the next entry.
    bool directory = inode != nullptr && ext2ModeToFileType(inode->mode()) == FILE_TYPE_DIRECTORY;
    delete inode;
    d->clearError();
    if (directory) return true;
  }
  return false;
}

bool Ext2_Repertoire::isEmpty() {
  // Unused records are not in the list, so a directory whose files were all removed has just these
  // two entries, however many blocks it occupies.
  return entries.getCount() == 2 && strcmp(entries[0]->name(), ".") == 0 && strcmp(entries[1]->name(), "..") == 0;
}

bool Ext2_Repertoire::setEntryAttributes(const char* name, const T_FileAttributes& attributes) {
  Ext2_Driver* d = ext2Driver();
  u64 i = indexOfName(name);
  if (i >= entries.getCount()) {
    d->setError(ENOENT);
    return false;
  }
  Ext2Inode* inode = d->loadInode(entries[i]->inode);
  if (!inode) return false;
  inode->setAttributes(d->superBlockBytes(), attributes);
  // The inode is written at once and not left to flush; the entry list does not change, since
  // attributes are not part of it.
  bool ok = d->writeInode(inode);
  delete inode;
  return ok;
}

// --- helpers of the index -------------------------------------------------------------------

u64 Ext2_Repertoire::entriesOfBlock(u32 block, u64& count) {
  u64 n = entries.getCount();
  count = 0;
  // Inline areas are not blocks the index works on: the answer is the end of the list with a count
  // of 0.
  if (inlineDirectory) return n;
  // First entry whose block is not below `block`.
  u64 low = 0, high = n;
  // Relies on the list being ascending by block.
  while (low < high) {
    u64 mid = low + (high - low) / 2;
    if (entries[mid]->block < block)
      low = mid + 1;
    else
      high = mid;
  }
  u64 end = low;
  while (end < n && entries[end]->block == block) end++;
  count = end - low;
  if (count > 0) return low;
  // A block without entries gives the position just before where they would be. With entries in
  // blocks 0, 0, 1, 3, block 1 gives position 2 and count 1, block 2 gives position 2 and count 0,
  // and block 4 gives 4, the end.
  return low == n ? n : (low > 0 ? low - 1 : 0);
}

void Ext2_Repertoire::markBlockChanged(u32 block) {
  size_t n = changedBlocks.getCount();
  size_t low = 0, high = n;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (changedBlocks[mid] < block)
      low = mid + 1;
    else
      high = mid;
  }
  // Keeps the list sorted and free of duplicates, so a block changed many times is listed once.
  // With {2, 5}, marking 5 changes nothing and marking 4 gives {2, 4, 5}.
  if (low < n && changedBlocks[low] == block) return;
  changedBlocks.insert(block, low);
}

void Ext2_Repertoire::setRecLen(u8* record, u32 length) { ext2SetRecLen(record, ext2Driver()->blockSize(), length); }
