// The name index of an open ext2 directory: every entry by its escaped name, so that a
// lookup costs the same in a directory of any size and finds every name the directory
// holds, whatever its hashed index says.
#include <stdlib.h>
#include <string.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "fs/ext2/ext2_dir.h"

namespace {

// Run for every entry of every directory read: kept out of the call trace, as add is.
QV_NO_TRACE u32 nameHash(const char* name) {
  u32 h = 2166136261u;
  for (const u8* p = (const u8*)name; *p; p++) h = (h ^ *p) * 16777619u;
  return h;
}

}  // namespace

Ext2_NameIndex::~Ext2_NameIndex() { free(slots); }

void Ext2_NameIndex::grow() {
  size_t oldCapacity = capacity;
  Slot* old = slots;
  capacity = capacity ? capacity * 2 : 64;
  slots = static_cast<Slot*>(allocateMemory(capacity * sizeof *slots));
  memset(slots, 0, capacity * sizeof *slots);
  used = 0;
  for (size_t i = 0; i < oldCapacity; i++) {
    if (!old[i].entry) continue;
    size_t at = old[i].hash & (capacity - 1);
    while (slots[at].entry) at = (at + 1) & (capacity - 1);
    slots[at] = old[i];
    used++;
  }
  free(old);
}

void Ext2_NameIndex::reserve(size_t n) {
  while (capacity < 64 || n * 2 > capacity) {
    size_t before = capacity;
    grow();
    if (capacity <= before) return;
  }
}

QV_NO_TRACE void Ext2_NameIndex::add(Ext2_DirEntry* entry) {
  if ((used + 1) * 2 > capacity) grow();
  u32 h = nameHash(entry->name());
  size_t at = h & (capacity - 1);
  while (slots[at].entry) at = (at + 1) & (capacity - 1);
  slots[at].entry = entry;
  slots[at].hash = h;
  used++;
}

void Ext2_NameIndex::remove(const Ext2_DirEntry* entry) {
  if (!capacity) return;
  size_t mask = capacity - 1;
  size_t at = nameHash(entry->name()) & mask;
  while (slots[at].entry && slots[at].entry != entry) at = (at + 1) & mask;
  if (!slots[at].entry) return;
  // Backward shift: every later entry of the probe run that may move into the hole does.
  size_t hole = at;
  for (size_t next = (hole + 1) & mask; slots[next].entry; next = (next + 1) & mask) {
    size_t home = slots[next].hash & mask;
    bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (stays) continue;
    slots[hole] = slots[next];
    hole = next;
  }
  slots[hole].entry = nullptr;
  used--;
}

Ext2_DirEntry* Ext2_NameIndex::find(const char* name) const {
  if (!capacity) return nullptr;
  u32 h = nameHash(name);
  size_t mask = capacity - 1;
  for (size_t at = h & mask; slots[at].entry; at = (at + 1) & mask)
    if (slots[at].hash == h && strcmp(slots[at].entry->name(), name) == 0) return slots[at].entry;
  return nullptr;
}

u64 Ext2_Repertoire::positionOf(Ext2_DirEntry* entry) {
  u64 n = entries.getCount();
  // Where it was last found, while nothing moved it.
  if (entry->where < n && entries[entry->where] == entry) return entry->where;
  u64 found = n;
  if (!inlineDirectory) {
    u64 count = 0;
    u64 first = entriesOfBlock(entry->block, count);
    for (u64 i = first; i < first + count && found == n; i++)
      if (entries[i] == entry) found = i;
  }
  // "." and ".." of an inline directory, or a list out of block order.
  for (u64 i = 0; i < n && found == n; i++)
    if (entries[i] == entry) found = i;
  // A place past 32 bits is not kept: the search runs again.
  entry->where = found < 0xFFFFFFFFull ? (u32)found : ~0u;
  return found;
}
