// Ext2_RepertoireIndexed: loading and checking the index, lookups by hash, index blocks
// written back.
#include "fs/ext2/ext2_htree.h"

#include <errno.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ext2/bytes.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/ext2_htree_hash.h"
#include "fs/ext2/inode.h"
#include "fs/ext2/superblock.h"
#include "support/blocklist.h"

namespace {

// The root's entries follow a 12-byte "." record, the first 12 bytes of the ".." record and 8
// bytes of index information.
const u32 ROOT_HEADER = 32;
const u32 NODE_HEADER = 8;
const u32 INDEX_TAIL = 8;
// Block numbers in entries take the low 28 bits; the upper four are masked off on reading.
const u32 BLOCK_MASK = 0x0FFFFFFF;
// Flags of the superblock: which hash the kernel uses for names of signed or unsigned bytes.
const u32 SB_FLAG_SIGNED_HASH = 0x1;
const u32 SB_FLAG_UNSIGNED_HASH = 0x2;

// Covers the header and the entries in use, not the free ones up to the limit, then the tail with
// its checksum field taken as zero. A node with 3 entries is summed over 8 + 24 = 32 bytes plus
// the 8 of the tail.
u32 indexChecksum(u32 seed, const u8* block, u32 headerOffset, u32 count, const u8* tail) {
  u32 crc = crc32c(seed, block, headerOffset + (u64)count * 8);
  u8 t[8];
  memcpy(t, tail, 4);
  memset(t + 4, 0, 4);
  return crc32c(crc, t, 8);
}

}  // namespace

Ext2_RepertoireIndexed::BlockEntries::BlockEntries(u32 reserve, u16 limitIn) : limit(limitIn), dirty(0) {
  entries.reserve(reserve);
}

Ext2_RepertoireIndexed::BlockEntries::~BlockEntries() {}

// Ends in one of three states: disabled, where hashes are 0; linear, with the hash version of the
// superblock; or indexed, with the tables loaded. An index that fails its checks makes the
// directory linear and is not reported as an error.
Ext2_RepertoireIndexed::Ext2_RepertoireIndexed(Ext2_Repertoire* ownerIn, bool inlineDirectory)
    : owner(ownerIn), dotInode(0), dotdotInode(0), levels(0), state(STATE_DISABLED), hashVersion(0) {
  memset(seed, 0, sizeof seed);
  const u8* sb = owner->ext2Driver()->superBlockBytes();
  u32 flags = ext2Get32(sb + EXT2_SB_FLAGS);
  if (!ext2IsV1(sb) || !ext2HasCompat(sb, EXT2_COMPAT_DIR_INDEX) ||
      !(flags & (SB_FLAG_SIGNED_HASH | SB_FLAG_UNSIGNED_HASH)))
    return;
  if (!inlineDirectory && owner->blockList && owner->blockList->getTotalBlocks() > BLOCK_MASK) return;
  bool any = false;
  for (u32 i = 0; i < 4; i++) {
    seed[i] = ext2Get32(sb + EXT2_SB_HASH_SEED + 4 * i);
    if (seed[i]) any = true;
  }
  if (!any) {
    seed[0] = 0x67452301;
    seed[1] = 0xEFCDAB89;
    seed[2] = 0x98BADCFE;
    seed[3] = 0x10325476;
  }
  state = STATE_LINEAR;
  if (inlineDirectory || !(owner->inodeFlags & EXT2_INDEX_FL)) {
    takeDefaultHash();
    return;
  }
  state = STATE_INDEXED;
  // drop() has to come first: takeDefaultHash() may disable the object, and drop() would set it
  // back to linear. The hash version is taken anew because the failed load may have set it from
  // the rejected root.
  if (!load()) {
    drop();
    takeDefaultHash();
  }
}

Ext2_RepertoireIndexed::~Ext2_RepertoireIndexed() {}

void Ext2_RepertoireIndexed::takeDefaultHash() {
  const u8* sb = owner->ext2Driver()->superBlockBytes();
  hashVersion = sb[EXT2_SB_HASH_VERSION];
  if (hashVersion > 2) {
    state = STATE_DISABLED;
    return;
  }
  // Versions 0 to 2 hash signed bytes and 3 to 5 are their unsigned forms, so a stored 1 becomes
  // 4.
  if (ext2Get32(sb + EXT2_SB_FLAGS) & SB_FLAG_UNSIGNED_HASH) hashVersion += 3;
}

void Ext2_RepertoireIndexed::drop() {
  clearBlocks();
  // The directory is read and changed as a linear one; the cleared flag reaches the disk at
  // the next flush even when no entry changes. No entry changed: the directory's times stay.
  owner->inodeFlags &= ~(u32)EXT2_INDEX_FL;
  owner->inodeChanged = 1;
  state = STATE_LINEAR;
}

void Ext2_RepertoireIndexed::clearBlocks() { blocks.clear(); }

// The array is indexed by the directory's own block number, and null marks a block that is not an
// index block; the gap up to the new block is filled with null.
void Ext2_RepertoireIndexed::setTableEntry(u32 block, BlockEntries* entries) {
  while (blocks.getCount() <= block) blocks.add(nullptr);
  blocks.set(entries, block);
}

u32 Ext2_RepertoireIndexed::usableBytes() const {
  Ext2_Driver* d = owner->ext2Driver();
  return d->blockSize() - (ext2HasMetadataCsum(d->superBlockBytes()) ? (u32)EXT2_DIR_TAIL_BYTES : 0u);
}

// With 4096-byte blocks a node holds (4096 - 8) / 8 = 511 entries, or 510 with the checksum tail.
// Entry 0 is included, although its hash slot stores limit and count.
u32 Ext2_RepertoireIndexed::nodeLimit() const {
  Ext2_Driver* d = owner->ext2Driver();
  return (d->blockSize() - NODE_HEADER - (ext2HasMetadataCsum(d->superBlockBytes()) ? INDEX_TAIL : 0)) / 8;
}

u32 Ext2_RepertoireIndexed::rootLimit() const {
  Ext2_Driver* d = owner->ext2Driver();
  return (d->blockSize() - ROOT_HEADER - (ext2HasMetadataCsum(d->superBlockBytes()) ? INDEX_TAIL : 0)) / 8;
}

// Checks one index block, keeps its entries in a table and queues its child index blocks as pairs
// of block and level. A false can leave tables behind, which the constructor discards through
// drop().
bool Ext2_RepertoireIndexed::readIndexBlock(u32 block, u32 level, BasicArray<u64>& queue, BasicArray<u8>& met,
                                            u32 blockCount) {
  Ext2_Driver* d = owner->ext2Driver();
  const u8* sb = d->superBlockBytes();
  u32 blockSize = d->blockSize();
  bool csum = ext2HasMetadataCsum(sb);
  u64 diskBlock = 0;
  bool isHole = false, isInitialized = true;
  if (owner->blockList->getRunAt(block, 1, &diskBlock, &isHole, &isInitialized) == 0 || isHole || !isInitialized)
    return false;
  u8* buffer = d->blockBufferBytes();
  if (!d->readBlocks(diskBlock, 1, buffer)) return false;
  u32 header;
  if (block == 0) {
    if (ext2RecLenFromDisk(buffer, blockSize) != 12) return false;
    if (ext2RecLenFromDisk(buffer + 12, blockSize) != blockSize - 12) return false;
    // The index information: four zero bytes, the hash version, its own length of 8, the number of
    // levels below the root and a byte that must be 0.
    const u8* info = buffer + 24;
    if (ext2Get32(info) != 0 || info[5] != 8 || info[7] != 0 || info[4] > 2) return false;
    // Two index levels below the root are all the lookup walks; deeper trees are treated
    // as damaged and the directory as a linear one.
    if (info[6] > 2) return false;
    dotInode = ext2Get32(buffer);
    dotdotInode = ext2Get32(buffer + 12);
    hashVersion = info[4];
    if (ext2Get32(sb + EXT2_SB_FLAGS) & SB_FLAG_UNSIGNED_HASH) hashVersion += 3;
    levels = info[6];
    level = levels;
    header = ROOT_HEADER;
  } else {
    // A node begins with an unused record as long as the block, so a reader of plain directory
    // records finds no names in it.
    if (ext2Get32(buffer) != 0 || ext2RecLenFromDisk(buffer, blockSize) != blockSize) return false;
    header = NODE_HEADER;
  }
  u32 limit = ext2Get16(buffer + header), count = ext2Get16(buffer + header + 2);
  if (limit != (blockSize - header - (csum ? INDEX_TAIL : 0)) / 8 || count < 1 || count > limit) return false;
  if (csum) {
    const u8* tail = buffer + header + limit * 8;
    if (ext2Get32(tail + 4) != indexChecksum(owner->checksumSeed, buffer, header, count, tail)) return false;
  }
  BlockEntries* table = new BlockEntries(count, (u16)limit);
  setTableEntry(block, table);
  for (u32 i = 0; i < count; i++) {
    const u8* e = buffer + header + 8 * i;
    T_IndexedEntry entry;
    // The hash slot of entry 0 holds limit and count, so the entry stands for the range from 0 up.
    entry.hash = i == 0 ? 0 : ext2Get32(e);
    entry.block = ext2Get32(e + 4) & BLOCK_MASK;
    // A block may be referenced only once, which rules out loops and shared children and so bounds
    // the queue. Block 0 is marked beforehand, so no entry can point back at the root.
    if (entry.block >= blockCount || met[entry.block]) return false;
    met[entry.block] = 1;
    table->entries.add(entry);
    if (level != 0) {
      queue.add(entry.block);
      queue.add(level - 1);
    }
  }
  return true;
}

bool Ext2_RepertoireIndexed::load() {
  u64 total = owner->blockList->getTotalBlocks();
  // Directories never grow to 2 GiB here; an inode claiming more is not trusted with an
  // index (and the per-block table it would need).
  if (total == 0 || total > BLOCK_MASK || total * owner->ext2Driver()->blockSize() >= 0x80000000ull) return false;
  u32 blockCount = (u32)total;
  BasicArray<u8> met;
  met.fill(0, blockCount, 0);
  met[0] = 1;
  BasicArray<u64> queue;
  queue.add(0);
  queue.add(0);
  for (size_t at = 0; at < queue.getCount(); at += 2)
    if (!readIndexBlock((u32)queue[at], (u32)queue[at + 1], queue, met, blockCount)) return false;
  // Names in a block that no entry leads to would be missed by hash lookups, so a single
  // unreferenced block rejects the index.
  for (u32 i = 0; i < blockCount; i++)
    if (!met[i]) return false;
  return true;
}

bool Ext2_RepertoireIndexed::isIndexBlock(u64 block) const {
  return state == STATE_INDEXED && block < blocks.getCount() && blocks[block] != nullptr;
}

u32 Ext2_RepertoireIndexed::hashOfLength(const u8* bytes, u32 length) const {
  if (state == STATE_DISABLED) return 0;
  return ext2NameHash(hashVersion, bytes, length, seed);
}

u32 Ext2_RepertoireIndexed::hash(const char* nameBytes) const {
  return hashOfLength((const u8*)nameBytes, (u32)strlen(nameBytes));
}

// Goes from the root down to the block for h and notes table and entry of each level in path and
// position, from where nextLeaf() continues. Without an index, depth stays 0 and block 0 is
// returned.
u32 Ext2_RepertoireIndexed::lookupLevel(u32 h, u32& depth, BlockEntries* path[3], u64 position[3]) const {
  u32 current = 0;
  depth = 0;
  while (depth < 3 && isIndexBlock(current)) {
    BlockEntries* table = blocks[current];
    path[depth] = table;
    u64 n = table->entries.getCount();
    // Last entry whose hash is not above h (entry 0 stands for hash 0).
    u64 low = 1, high = n;
    // With hashes 0, 100 and 200 and h = 150, low ends at 2 and entry 1 is chosen. Starting at 1
    // means that entry 0 is the lowest choice.
    while (low < high) {
      u64 mid = low + (high - low) / 2;
      if (table->entries[mid].hash <= h)
        low = mid + 1;
      else
        high = mid;
    }
    u64 chosen = low - 1;
    position[depth] = chosen;
    current = table->entries[chosen].block & BLOCK_MASK;
    depth++;
  }
  return current;
}

bool Ext2_RepertoireIndexed::nextLeaf(u32& depth, BlockEntries* path[3], u64 position[3], u32& leaf,
                                      u32& leafHash) const {
  // Climb to the deepest level with a following entry, then go down its first entries.
  i32 level = (i32)depth - 1;
  while (level >= 0 && position[level] + 1 >= path[level]->entries.getCount()) level--;
  if (level < 0) return false;
  position[level]++;
  const T_IndexedEntry& e = path[level]->entries[position[level]];
  // Taken at the level climbed to: the first entries further down are kept with hash 0 and would
  // not show where the leaf's range begins.
  leafHash = e.hash;
  u32 current = e.block & BLOCK_MASK;
  for (u32 l = (u32)level + 1; l < depth; l++) {
    if (!isIndexBlock(current)) return false;
    path[l] = blocks[current];
    position[l] = 0;
    current = path[l]->entries[0].block & BLOCK_MASK;
  }
  leaf = current;
  return !isIndexBlock(leaf);
}

// Writes changed tables back in the layout readIndexBlock() accepts. A block that fails makes the
// result false, but the remaining ones are still tried.
bool Ext2_RepertoireIndexed::writeIndexBlocks() {
  Ext2_Driver* d = owner->ext2Driver();
  const u8* sb = d->superBlockBytes();
  u32 blockSize = d->blockSize();
  bool csum = ext2HasMetadataCsum(sb);
  bool fileType = ext2HasIncompat(sb, EXT2_INCOMPAT_FILETYPE);
  bool result = true;
  for (size_t b = 0; b < blocks.getCount(); b++) {
    BlockEntries* table = blocks[b];
    if (!table || !table->dirty) continue;
    table->dirty = 0;
    u8* buffer = d->blockBufferBytes();
    memset(buffer, 0, blockSize);
    u32 header;
    if (b == 0) {
      ext2Put32(buffer, dotInode);
      ext2SetRecLen(buffer, blockSize, 12);
      buffer[EXT2_DIRENT_NAME_LEN] = 1;
      buffer[EXT2_DIRENT_FILE_TYPE] = fileType ? 2 : 0;
      buffer[8] = '.';
      ext2Put32(buffer + 12, dotdotInode);
      ext2SetRecLen(buffer + 12, blockSize, blockSize - 12);
      buffer[12 + EXT2_DIRENT_NAME_LEN] = 2;
      buffer[12 + EXT2_DIRENT_FILE_TYPE] = fileType ? 2 : 0;
      buffer[20] = '.';
      buffer[21] = '.';
      // The block stores only the signed version number: 4 goes back as 1, and the superblock flag
      // adds the 3 again on reading.
      buffer[28] = (u8)(hashVersion >= 3 ? hashVersion - 3 : hashVersion);
      buffer[29] = 8;
      buffer[30] = levels;
      header = ROOT_HEADER;
    } else {
      ext2SetRecLen(buffer, blockSize, blockSize);
      header = NODE_HEADER;
    }
    u32 count = (u32)table->entries.getCount();
    ext2Put16(buffer + header, table->limit);
    ext2Put16(buffer + header + 2, count);
    for (u32 i = 0; i < count; i++) {
      u8* e = buffer + header + 8 * i;
      // A hash written for entry 0 would overwrite limit and count.
      if (i != 0) ext2Put32(e, table->entries[i].hash);
      ext2Put32(e + 4, table->entries[i].block);
    }
    if (csum && header + (u32)table->limit * 8 + INDEX_TAIL <= blockSize) {
      u8* tail = buffer + header + table->limit * 8;
      // Comes after limit, count and entries, since it covers them; the first four tail bytes are
      // still zero from the memset.
      ext2Put32(tail + 4, indexChecksum(owner->checksumSeed, buffer, header, count, tail));
    }
    u64 diskBlock = 0;
    bool isHole = false, isInitialized = true;
    if (owner->blockList->getRunAt(b, 1, &diskBlock, &isHole, &isInitialized) == 0) {
      result = false;
      continue;
    }
    // Index blocks are written in place only; nothing is allocated here for a hole or an
    // uninitialised block.
    if (isHole || !isInitialized) {
      d->setError(isHole ? DRIVER_ERROR_SPARSE_DIRECTORY : DRIVER_ERROR_UNINITIALIZED_DIRECTORY);
      result = false;
      continue;
    }
    if (!d->writeBlocks(diskBlock, 1, buffer)) result = false;
  }
  return result;
}
