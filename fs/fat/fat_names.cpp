/*
 * Keeps two hash tables with linear probing: directory entries by case-folded name, and alias tail
 * hints by base. A null entry, or a hint whose next is 0, ends a probe, so both tables are rebuilt
 * before they pass half full. The index frees its tables but not the entries. An entry's name must
 * stay the same between add and remove, because remove hashes it again to find the slot.
 */
#include "fs/fat/fat_names.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/fat/fat_directory.h"

namespace {

// A marker address that is compared but never dereferenced.
FAT_DirEntry* const tombstone = reinterpret_cast<FAT_DirEntry*>(1);

// Directory order of an entry: its short slot, the long entry of a pair before its alias.
u64 orderOf(const FAT_DirEntry* e) { return e->shortSlot * 2 + (e->longEntry ? 0 : 1); }

u64 mix(u64 h, u64 v) {
  h ^= v;
  return h * 0x100000001B3ull;
}

u64 hashText(const char* s) {
  u64 h = 0xCBF29CE484222325ull;
  for (; *s; s++) h = mix(h, (unsigned char)*s);
  return h;
}

}  // namespace

bool fatNameHasHighCharacters(const char* bytes) {
  for (; *bytes; bytes++)
    if ((unsigned char)*bytes >= 0x80) return true;
  return false;
}

FAT_NameIndex::FAT_NameIndex()
    : slots(nullptr), capacity(0), used(0), live(0), hints(nullptr), hintCapacity(0), hintCount(0) {}

FAT_NameIndex::~FAT_NameIndex() {
  free(slots);
  free(hints);
}

// The hash of a name as the directory compares names: decoded to UTF-16, units up to 255
// folded as the name comparison folds them, so names that compare equal hash equal.
u64 FAT_NameIndex::hashOf(const char* name) {
  u64 h = 0xCBF29CE484222325ull;
  // Without '<' the bytes are hashed directly as units; only other names pay for the decoding.
  if (strchr(name, '<') == nullptr) {
    for (const char* p = name; *p; p++) h = mix(h, (u64)toupper((unsigned char)*p));
    return h;
  }
  size_t n = strlen(name);
  u16 local[256];
  u16* units = n < 256 ? local : (u16*)allocateMemory(sizeof(u16) * ((u64)n + 1));
  u64 count = nameToUtf16(name, units, nullptr, nullptr);
  for (u64 i = 0; i < count; i++) h = mix(h, units[i] <= 255 ? (u64)toupper(units[i]) : units[i]);
  if (units != local) free(units);
  return h;
}

void FAT_NameIndex::grow() {
  // Sized by the live entries alone, so removed ones (tombstones) never make it grow: a
  // quarter full after the rebuild.
  u64 newCapacity = 64;
  while ((live + 1) * 4 > newCapacity) newCapacity *= 2;
  // With 15 live entries the capacity is 64; with 16, 17 * 4 = 68 exceeds 64 and it becomes 128.
  // The stored hashes place the entries again without reading their names.
  Slot* old = slots;
  u64 oldCapacity = capacity;
  slots = (Slot*)allocateMemory(sizeof(Slot) * newCapacity);
  memset(slots, 0, sizeof(Slot) * newCapacity);
  capacity = newCapacity;
  used = 0;
  for (u64 i = 0; i < oldCapacity; i++) {
    if (old[i].entry == nullptr || old[i].entry == tombstone) continue;
    u64 at = old[i].hash & (capacity - 1);
    while (slots[at].entry != nullptr) at = (at + 1) & (capacity - 1);
    slots[at] = old[i];
    used++;
  }
  free(old);
}

void FAT_NameIndex::add(FAT_DirEntry* entry) {
  // Must come before the mask below, since capacity starts at 0. At 64 slots the table is rebuilt
  // when 32 are used, tombstones included, so a probe always meets a null.
  if ((used + 1) * 2 > capacity) grow();
  u64 h = hashOf(entry->name);
  u64 at = h & (capacity - 1);
  while (slots[at].entry != nullptr && slots[at].entry != tombstone) at = (at + 1) & (capacity - 1);
  // A reused tombstone is already counted in used.
  if (slots[at].entry == nullptr) used++;
  slots[at].hash = h;
  slots[at].entry = entry;
  live++;
}

void FAT_NameIndex::remove(FAT_DirEntry* entry) {
  forgetTailHints();
  if (capacity == 0) return;
  u64 h = hashOf(entry->name);
  for (u64 at = h & (capacity - 1), n = 0; n < capacity && slots[at].entry != nullptr;
       at = (at + 1) & (capacity - 1), n++) {
    // Compares the object, not the name, as two entries may carry equal names.
    if (slots[at].entry == entry) {
      // Null here would cut off entries placed further along the same probe run.
      slots[at].entry = tombstone;
      live--;
      return;
    }
  }
}

FAT_DirEntry* FAT_NameIndex::find(const char* normalisedName) const {
  if (capacity == 0) return nullptr;
  u64 h = hashOf(normalisedName);
  FAT_DirEntry* best = nullptr;
  for (u64 at = h & (capacity - 1), n = 0; n < capacity && slots[at].entry != nullptr;
       at = (at + 1) & (capacity - 1), n++) {
    FAT_DirEntry* e = slots[at].entry;
    if (e == tombstone || slots[at].hash != h) continue;
    // The probe order is not directory order, so the search goes on to the end of the run and
    // keeps the lowest. For short slot 7 the long entry ranks 14 and its alias 15.
    if (best != nullptr && orderOf(e) >= orderOf(best)) continue;
    if (fatSameName(e->name, normalisedName)) best = e;
  }
  return best;
}

u32 FAT_NameIndex::tailHint(const char* base) const {
  if (hintCapacity == 0) return 1;
  u64 at = hashText(base) & (hintCapacity - 1);
  for (u64 n = 0; n < hintCapacity && hints[at].next != 0; n++, at = (at + 1) & (hintCapacity - 1))
    if (strcmp(hints[at].base, base) == 0) return hints[at].next;
  return 1;
}

void FAT_NameIndex::setTailHint(const char* base, u32 next) {
  // base holds 12 characters and a terminator, and a next of 0 would mark the slot empty.
  if (strlen(base) > 12 || next == 0) return;
  if ((hintCount + 1) * 2 > hintCapacity) {
    Hint* old = hints;
    u64 oldCapacity = hintCapacity;
    hintCapacity = hintCapacity ? hintCapacity * 2 : 16;
    hints = (Hint*)allocateMemory(sizeof(Hint) * hintCapacity);
    memset(hints, 0, sizeof(Hint) * hintCapacity);
    // The recursive calls count the hints again. They cannot trigger another growth: 8 hints out
    // of 16 slots move into 32.
    hintCount = 0;
    for (u64 i = 0; i < oldCapacity; i++)
      if (old[i].next != 0) setTailHint(old[i].base, old[i].next);
    free(old);
  }
  u64 at = hashText(base) & (hintCapacity - 1);
  while (hints[at].next != 0 && strcmp(hints[at].base, base) != 0) at = (at + 1) & (hintCapacity - 1);
  if (hints[at].next == 0) {
    hintCount++;
    strcpy(hints[at].base, base);
  }
  hints[at].next = next;
}

void FAT_NameIndex::forgetTailHints() {
  if (hintCapacity) memset(hints, 0, sizeof(Hint) * hintCapacity);
  hintCount = 0;
}
