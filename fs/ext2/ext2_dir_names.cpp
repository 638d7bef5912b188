// The name index of an open ext2 directory: every entry by its escaped name, so that a
// lookup costs the same in a directory of any size and finds every name the directory
// holds, whatever its hashed index says.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/ext2_dir.h"

namespace {

u32 nameHash(const char* name) {
  u32 h = 2166136261u;
  for (const u8* p = (const u8*)name; *p; p++) h = (h ^ *p) * 16777619u;
  return h;
}

}  // namespace

Ext2_NameIndex::~Ext2_NameIndex() {
  free(slots);
  free(hashes);
}

void Ext2_NameIndex::grow() {
  size_t oldCapacity = capacity;
  Ext2_DirEntry** oldSlots = slots;
  u32* oldHashes = hashes;
  capacity = capacity ? capacity * 2 : 64;
  slots = static_cast<Ext2_DirEntry**>(allocateMemory(capacity * sizeof *slots));
  hashes = static_cast<u32*>(allocateMemory(capacity * sizeof *hashes));
  memset(slots, 0, capacity * sizeof *slots);
  used = 0;
  for (size_t i = 0; i < oldCapacity; i++) {
    if (!oldSlots[i]) continue;
    size_t at = oldHashes[i] & (capacity - 1);
    while (slots[at]) at = (at + 1) & (capacity - 1);
    slots[at] = oldSlots[i];
    hashes[at] = oldHashes[i];
    used++;
  }
  free(oldSlots);
  free(oldHashes);
}

void Ext2_NameIndex::add(Ext2_DirEntry* entry) {
  if ((used + 1) * 2 > capacity) grow();
  u32 h = nameHash(entry->name);
  size_t at = h & (capacity - 1);
  while (slots[at]) at = (at + 1) & (capacity - 1);
  slots[at] = entry;
  hashes[at] = h;
  used++;
}

void Ext2_NameIndex::remove(const Ext2_DirEntry* entry) {
  if (!capacity) return;
  size_t mask = capacity - 1;
  size_t at = nameHash(entry->name) & mask;
  while (slots[at] && slots[at] != entry) at = (at + 1) & mask;
  if (!slots[at]) return;
  // Backward shift: every later entry of the probe run that may move into the hole does.
  size_t hole = at;
  for (size_t next = (hole + 1) & mask; slots[next]; next = (next + 1) & mask) {
    size_t home = hashes[next] & mask;
    bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (stays) continue;
    slots[hole] = slots[next];
    hashes[hole] = hashes[next];
    hole = next;
  }
  slots[hole] = nullptr;
  used--;
}

Ext2_DirEntry* Ext2_NameIndex::find(const char* name) const {
  if (!capacity) return nullptr;
  u32 h = nameHash(name);
  size_t mask = capacity - 1;
  for (size_t at = h & mask; slots[at]; at = (at + 1) & mask)
    if (hashes[at] == h && strcmp(slots[at]->name, name) == 0) return slots[at];
  return nullptr;
}

u64 Ext2_Repertoire::positionOf(const Ext2_DirEntry* entry) {
  u64 n = entries.getCount();
  if (!inlineDirectory) {
    u64 count = 0;
    u64 first = entriesOfBlock(entry->block, count);
    for (u64 i = first; i < first + count; i++)
      if (entries[i] == entry) return i;
  }
  // "." and ".." of an inline directory, or a list out of block order.
  for (u64 i = 0; i < n; i++)
    if (entries[i] == entry) return i;
  return n;
}
