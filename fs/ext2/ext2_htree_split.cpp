// Ext2_RepertoireIndexed: placing a new name in its leaf (compaction, leaf split, index node
// split, a new level) and turning a one-block directory into an indexed one.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/ext2_htree.h"
#include "fs/ext2/inode.h"
#include "fs/ext2/superblock.h"
#include "support/blocklist.h"

namespace {

const u32 BLOCK_MASK = 0x0FFFFFFF;

struct Slot {
  u32 hash;
  u32 size;
  u64 order;  // list index of an entry; the new name sorts after every entry of its hash
  Ext2_DirEntry* entry;  // null for the new name
};

int compareSlots(const void* a, const void* b) {
  const Slot* x = static_cast<const Slot*>(a);
  const Slot* y = static_cast<const Slot*>(b);
  if (x->hash != y->hash) return x->hash < y->hash ? -1 : 1;
  if (x->order != y->order) return x->order < y->order ? -1 : 1;
  return 0;
}

u32 entryHash(const Ext2_RepertoireIndexed* index, const Ext2_DirEntry* e) {
  return index->hashOfLength(e->bytes(), e->nameLength);
}

}  // namespace

bool Ext2_RepertoireIndexed::appendBlock(u32& newBlock) {
  Ext2_Driver* d = owner->ext2Driver();
  BlockList* list = owner->blockList;
  u64 count = list->getTotalBlocks();
  if (count >= BLOCK_MASK) {
    d->setError(EFBIG);
    return false;
  }
  if (d->mapFileBlock(list->lastBlock(), 1, owner->inodeFlags, owner->blockMap, list, owner->mapBlocks,
                      owner->extentNodes) != 1 ||
      list->getTotalBlocks() != count + 1) {
    if (d->getError() == 0) d->setError(ENOSPC);
    return false;
  }
  newBlock = (u32)count;
  owner->setChanged();
  owner->blockListChanged = 1;
  return true;
}

bool Ext2_RepertoireIndexed::findRoom(const char* nameBytes, u64& index, u32& block, u32& offset) {
  Ext2_Driver* d = owner->ext2Driver();
  if (state != STATE_INDEXED) {
    d->setError(EINVAL);
    return false;
  }
  u32 h = hash(nameBytes);
  u32 need = ext2DirEntrySize(nameBytes);
  u32 usable = usableBytes();
  BlockEntries* path[3];
  u64 position[3];
  u32 depth = 0;
  u32 leaf = lookupLevel(h, depth, path, position);
  u64 count = 0;
  u64 first = owner->entriesOfBlock(leaf, count);
  DeleteArray<Ext2_DirEntry>& list = owner->entries;
  index = first < 2 ? 2 : first;
  block = leaf;
  if (count == 0) {
    if (index < list.getCount() && list[index]->block < leaf) index++;
    offset = 0;
    return true;
  }
  if (list[first]->offset >= need) {
    offset = 0;
    index = first;
    return true;
  }
  u64 freeSpace = list[first]->offset;
  for (u64 i = first; i + 1 < first + count; i++) {
    u32 end = list[i]->offset + ext2DirEntrySizeOfEntry(list[i]);
    u32 next = list[i + 1]->offset;
    u32 gap = next > end ? next - end : 0;
    freeSpace += gap;
    if (gap >= need) {
      offset = end;
      index = i + 1;
      return true;
    }
  }
  Ext2_DirEntry* last = list[first + count - 1];
  u32 lastEnd = last->offset + ext2DirEntrySizeOfEntry(last);
  if (usable >= lastEnd + need) {
    offset = lastEnd;
    index = first + count;
    return true;
  }
  if (usable > lastEnd) freeSpace += usable - lastEnd;
  if (freeSpace >= need) {
    u32 at = 0;
    for (u64 i = first; i < first + count; i++) {
      list[i]->offset = at;
      list[i]->dirty = 1;
      at += ext2DirEntrySizeOfEntry(list[i]);
    }
    offset = at;
    index = first + count;
    owner->setChanged();
    return true;
  }
  return splitLeaf(nameBytes, h, need, leaf, depth, path, position, index, block, offset);
}

bool Ext2_RepertoireIndexed::growIndex(u32 h, u32 leaf, u32& depth, BlockEntries* path[3], u64 position[3],
                                       u32& appended) {
  Ext2_Driver* d = owner->ext2Driver();
  const u8* sb = d->superBlockBytes();
  u32 limit = nodeLimit();
  while (path[depth - 1]->entries.getCount() >= path[depth - 1]->limit) {
    if (owner->blockList->getTotalBlocks() >= BLOCK_MASK) {
      d->setError(EFBIG);
      return false;
    }
    // The nearest block above the parent that is not full.
    i32 open = (i32)depth - 2;
    while (open >= 0 && path[open]->entries.getCount() >= path[open]->limit) open--;
    u32 newBlock;
    if (open >= 0) {
      BlockEntries* child = path[open + 1];
      if (!appendBlock(newBlock)) return false;
      appended = newBlock;
      BlockEntries* moved = new BlockEntries((u32)child->entries.getCount(), (u16)limit);
      moved->dirty = 1;
      size_t half = child->entries.getCount() / 2;
      for (size_t i = half; i < child->entries.getCount(); i++) moved->entries.add(child->entries[i]);
      u32 movedHash = child->entries[half].hash;
      while (child->entries.getCount() > half) child->entries.remove(child->entries.getCount() - 1);
      moved->entries[0].hash = 0;
      T_IndexedEntry entry;
      entry.hash = movedHash;
      entry.block = newBlock;
      path[open]->entries.insert(entry, (size_t)position[open] + 1);
      path[open]->dirty = 1;
      child->dirty = 1;
      setTableEntry(newBlock, moved);
    } else {
      // The kernel walks the root and one level of nodes, or two with largedir (as does the
      // lookup here); a deeper tree would be refused by it and by e2fsck.
      u32 deepest = ext2HasIncompat(sb, EXT2_INCOMPAT_LARGEDIR) ? 2 : 1;
      if (levels >= deepest) {
        d->setError(EFBIG);
        return false;
      }
      BlockEntries* root = blocks[0];
      if (!appendBlock(newBlock)) return false;
      appended = newBlock;
      BlockEntries* copy = new BlockEntries((u32)root->entries.getCount(), (u16)limit);
      copy->dirty = 1;
      copy->entries.addAll(root->entries);
      root->entries.clear();
      T_IndexedEntry entry;
      entry.hash = 0;
      entry.block = newBlock;
      root->entries.add(entry);
      root->dirty = 1;
      levels++;
      setTableEntry(newBlock, copy);
    }
    u32 again = lookupLevel(h, depth, path, position);
    if (again != leaf) {
      d->setError(EINVAL);
      return false;
    }
  }
  return true;
}

bool Ext2_RepertoireIndexed::splitLeaf(const char* nameBytes, u32 h, u32 need, u32 leaf, u32 depth,
                                       BlockEntries* path[3], u64 position[3], u64& index, u32& block,
                                       u32& offset) {
  Ext2_Driver* d = owner->ext2Driver();
  DeleteArray<Ext2_DirEntry>& list = owner->entries;
  u32 usable = usableBytes();
  (void)nameBytes;
  if (owner->blockList->getTotalBlocks() >= BLOCK_MASK) {
    d->setError(EFBIG);
    return false;
  }
  if (depth == 0) {
    d->setError(EINVAL);
    return false;
  }
  // A failed growth gives nothing back: every block appended by an earlier step is already
  // a linked, consistent index node, and a step that fails appends nothing.
  u32 appended = 0xFFFFFFFF;
  if (path[depth - 1]->entries.getCount() >= path[depth - 1]->limit &&
      !growIndex(h, leaf, depth, path, position, appended))
    return false;
  u32 newLeaf;
  if (!appendBlock(newLeaf)) return false;

  u64 count = 0;
  u64 first = owner->entriesOfBlock(leaf, count);
  u64 m = count + 1;
  Slot* slots = (Slot*)allocateMemory(m * sizeof(Slot));
  slots[0].hash = h;
  slots[0].size = need;
  slots[0].order = ~0ull;
  slots[0].entry = nullptr;
  u64 total = need;
  for (u64 i = 0; i < count; i++) {
    Ext2_DirEntry* e = list[first + i];
    slots[i + 1].hash = entryHash(this, e);
    slots[i + 1].size = ext2DirEntrySizeOfEntry(e);
    slots[i + 1].order = i;
    slots[i + 1].entry = e;
    total += slots[i + 1].size;
  }
  qsort(slots, m, sizeof(Slot), compareSlots);

  // Where the first half ends: at a change of hash once half the bytes are reached; a run
  // of equal hashes that would overflow the block is kept whole in the new leaf when it fits
  // there, else it is cut in the middle (the new leaf then continues the run).
  u64 half = total / 2, running = 0, runStart = 0, firstAtHalf = m;
  u64 splitAt = m;
  for (u64 k = 0; k < m; k++) {
    if (k > 0 && slots[k].hash != slots[k - 1].hash) runStart = k;
    running += slots[k].size;
    if (running > usable) {
      u64 fromRun = 0;
      for (u64 j = runStart; j < m; j++) fromRun += slots[j].size;
      if (runStart > 0 && fromRun <= usable)
        splitAt = runStart;
      else
        splitAt = (firstAtHalf < m ? firstAtHalf : k) + 1;
      break;
    }
    if (running >= half && firstAtHalf == m) firstAtHalf = k;
    if (running >= half && (k + 1 == m || slots[k + 1].hash != slots[k].hash)) {
      splitAt = k + 1;
      break;
    }
  }
  if (splitAt >= m) splitAt = m - 1;
  if (splitAt == 0) splitAt = 1;
  u32 leafHash = slots[splitAt].hash;
  if (leafHash == slots[splitAt - 1].hash) leafHash |= 1;

  T_IndexedEntry entry;
  entry.hash = leafHash;
  entry.block = newLeaf;
  path[depth - 1]->entries.insert(entry, (size_t)position[depth - 1] + 1);
  path[depth - 1]->dirty = 1;

  // The second half goes to the end of the list, in sorted order, laid out in the new leaf.
  u32 at = 0;
  u64 newIndex = 0;
  u32 newOffset = 0;
  bool newInSecond = false;
  for (u64 k = splitAt; k < m; k++) {
    if (!slots[k].entry) {
      newInSecond = true;
      newIndex = list.getCount() + 1;  // placeholder, fixed below
      newOffset = at;
      at += slots[k].size;
      continue;
    }
    Ext2_DirEntry* e = slots[k].entry;
    u64 from = first;
    while (from < first + count && list[from] != e) from++;
    u64 to = list.getCount();
    list.moveWithin((size_t)from, (size_t)to);
    owner->notifyEntryMoved(from, to);
    count--;
    e->block = newLeaf;
    e->offset = at;
    e->dirty = 1;
    at += slots[k].size;
  }
  // The first half, in sorted order, at the leaf's place in the list.
  at = 0;
  u64 target = first;
  for (u64 k = 0; k < splitAt; k++) {
    if (!slots[k].entry) {
      newIndex = target;
      newOffset = at;
      at += slots[k].size;
      continue;
    }
    Ext2_DirEntry* e = slots[k].entry;
    u64 from = target;
    while (from < first + count && list[from] != e) from++;
    if (from != target) {
      list.moveWithin((size_t)from, (size_t)target);
      owner->notifyEntryMoved(from, target);
    }
    e->offset = at;
    e->dirty = 1;
    at += slots[k].size;
    target++;
  }
  if (newInSecond) {
    // The new name's place among the moved entries at the end of the list.
    u64 before = 0;
    for (u64 k = splitAt; k < m && slots[k].entry; k++) before++;
    newIndex = list.getCount() - (m - splitAt - 1) + before;
    block = newLeaf;
  } else {
    block = leaf;
  }
  index = newIndex;
  offset = newOffset;
  free(slots);
  owner->setChanged();
  owner->blockListChanged = 1;
  if (offset == 0) owner->markBlockChanged(block);
  // A leaf whose entries all moved still needs its free record.
  u64 leftCount = 0;
  owner->entriesOfBlock(leaf, leftCount);
  if (leftCount == 0 && block != leaf) owner->markBlockChanged(leaf);
  return true;
}

bool Ext2_RepertoireIndexed::convertToIndexed(const char* nameBytes, u64& index, u32& block, u32& offset) {
  DeleteArray<Ext2_DirEntry>& list = owner->entries;
  if (state != STATE_LINEAR || owner->blockList->getTotalBlocks() != 1 || list.getCount() <= 2) return false;
  u32 newBlock;
  if (!appendBlock(newBlock)) return false;
  u32 at = 0;
  for (size_t i = 2; i < list.getCount(); i++) {
    list[i]->block = newBlock;
    list[i]->offset = at;
    list[i]->dirty = 1;
    at += ext2DirEntrySizeOfEntry(list[i]);
  }
  dotInode = (u32)list[0]->inode;
  dotdotInode = (u32)list[1]->inode;
  levels = 0;
  state = STATE_INDEXED;
  BlockEntries* root = new BlockEntries(1, (u16)rootLimit());
  T_IndexedEntry entry;
  entry.hash = 0;
  entry.block = newBlock;
  root->entries.add(entry);
  root->dirty = 1;
  setTableEntry(0, root);
  owner->setChanged();
  owner->blockListChanged = 1;
  if (findRoom(nameBytes, index, block, offset)) {
    owner->inodeFlags |= EXT2_INDEX_FL;
    owner->inodeChanged = 1;
    return true;
  }
  list[1]->dirty = 1;
  clearBlocks();
  state = STATE_LINEAR;
  return false;
}
