// The names of one open FAT directory, for lookups that do not walk the whole directory:
// every entry (long names and aliases alike) by its name compared without regard to case,
// and, for alias generation, the lowest "~N" tail that may still be free for a base.
#ifndef QV_FS_FAT_FAT_NAMES_H
#define QV_FS_FAT_FAT_NAMES_H

#include "foundation/types.h"

class FAT_DirEntry;

class FAT_NameIndex {
 public:
  FAT_NameIndex();
  ~FAT_NameIndex();
  FAT_NameIndex(const FAT_NameIndex&) = delete;
  FAT_NameIndex& operator=(const FAT_NameIndex&) = delete;

  void add(FAT_DirEntry* entry);
  // Forgets the entry (the object itself, found by its name).
  void remove(FAT_DirEntry* entry);
  // The first entry in directory order whose name equals the normalised name ignoring case,
  // or null.
  FAT_DirEntry* find(const char* normalisedName) const;

  // Tails below the hint of a base (the 8.3 alias without its tail) are all taken; 1 when
  // nothing is known.  Forgotten on every removal, which may free a tail.
  u32 tailHint(const char* base) const;
  void setTailHint(const char* base, u32 next);
  void forgetTailHints();

 private:
  struct Slot {
    u64 hash;
    FAT_DirEntry* entry;  // null: empty; tombstone: removed
  };
  struct Hint {
    char base[13];
    u32 next;  // 0: empty
  };
  static u64 hashOf(const char* name);
  void grow();
  Slot* slots;
  u64 capacity;  // a power of two
  u64 used;      // entries and tombstones
  u64 live;
  Hint* hints;
  u64 hintCapacity;
  u64 hintCount;
};

// 8.3 names may hold only ASCII: other systems read short names through an OEM code page.
bool fatNameHasHighCharacters(const char* bytes);

#endif
