/*
 * Keeps a directory as an array of parsed entries and carries each change to both the disk slots
 * and that array. The constructors of the two directory kinds, a fixed run of sectors and a
 * cluster chain, feed sectors to parseSector. A long name becomes an entry directly before its
 * short one, sharing its id and slot number, and much of the code relies on that adjacency. The
 * shared base creates, changes and removes entries, while reserveEntries and entryLocations hide
 * where slots lie. Slot numbers start at 1, so 0 can mean failure. Sector updates share the
 * driver's transfer buffer.
 */
#include "fs/fat/fat_directory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/fat/fat_bootsector.h"
#include "fs/fat/fat_driver.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_names.h"
#include "platform/osenv.h"
#include "support/shortnames.h"

// --- entries ---------------------------------------------------------------------------

FAT_DirEntry::FAT_DirEntry(u64 firstCluster, u64 size, u64 time, u32 type,
                           const T_FileAttributes& attributes, const char* name, bool longNameFlag)
    : IO_DirEntry(firstCluster, size, time, type, attributes, name, longNameFlag),
      entryId(0),
      sector(0),
      offset(0),
      firstSlot(0),
      shortSlot(0),
      longEntry(0),
      dosAttributes(0) {}

FAT_DirEntry::FAT_DirEntry(const FAT_DirEntry& o)
    : IO_DirEntry(o),
      entryId(o.entryId),
      sector(o.sector),
      offset(o.offset),
      firstSlot(o.firstSlot),
      shortSlot(o.shortSlot),
      longEntry(o.longEntry),
      dosAttributes(o.dosAttributes) {}

IO_DirEntry* FAT_DirEntry::clone() const { return new FAT_DirEntry(*this); }

// Carries over just the four user-visible bits. The directory and volume bits stay out, so callers
// that need them read dosAttributes or the slot itself.
static T_FileAttributes attributesOfDos(u8 dos) {
  T_FileAttributes a;
  a.setDos((dos & FAT_ATTR_READ_ONLY) != 0, (dos & FAT_ATTR_HIDDEN) != 0,
           (dos & FAT_ATTR_SYSTEM) != 0, (dos & FAT_ATTR_ARCHIVE) != 0);
  return a;
}

// --- directory base --------------------------------------------------------------------

FAT_Repertoire::FAT_Repertoire(FAT_Driver* driverIn, u64 id)
    : Repertoire_Driver(driverIn, id),
      labelSlot(0),
      labelText(nullptr),
      nameIndex(nullptr),
      packedEntries(0) {}

FAT_Repertoire::~FAT_Repertoire() {
  free(labelText);
  delete nameIndex;
}

// The index is built on first use from the entries already parsed. From then on insertEntry and
// removeEntryAt must keep it in step, and clearEntries drops it, so entries added or removed by
// another route would make lookups wrong.
FAT_NameIndex& FAT_Repertoire::names() {
  if (nameIndex == nullptr) {
    nameIndex = new FAT_NameIndex();
    for (size_t i = 0; i < entries.getCount(); i++) nameIndex->add(entries[i]);
  }
  return *nameIndex;
}

// For a long name this is called twice, the long entry first and the short one at position + 1,
// since the pair must stay adjacent in the array.
void FAT_Repertoire::insertEntry(FAT_DirEntry* e, size_t position) {
  entries.insert(e, position);
  if (nameIndex) nameIndex->add(e);
  notifyEntryInserted(position);
}

void FAT_Repertoire::removeEntryAt(size_t position) {
  // The packed prefix can't reach past a removed entry, because its slots are now free. With
  // packedEntries at 10, removing position 4 lowers it to 4 and the next search for slots starts
  // there.
  if (packedEntries > position) packedEntries = position;
  // The index is told first, while the entry can still be fetched from the array by its position.
  if (nameIndex) nameIndex->remove(entries[position]);
  entries.remove(position);
  notifyEntryRemoved(position);
}

FAT_Driver* FAT_Repertoire::fat() const { return static_cast<FAT_Driver*>(driver); }

// Brings the object back to its state before parsing. The constructors use it when a read fails,
// so that a half-read directory shows no entries. The index goes before the entries it was built
// from.
void FAT_Repertoire::clearEntries() {
  packedEntries = 0;
  delete nameIndex;
  nameIndex = nullptr;
  entries.clear();
  free(labelText);
  labelText = nullptr;
  labelSlot = 0;
}

// The escaped form of 8-bit name bytes.  Bytes go through the 16-bit escaper so that a NUL
// inside a damaged name cannot cut it short.
static char* escapeBytes(const u8* bytes, u32 n) {
  // Callers pass at most 12 bytes (8 + dot + 3), which fits the 16 units. The output allows six
  // characters for each byte and the terminator.
  u16 units[16];
  for (u32 i = 0; i < n; i++) units[i] = bytes[i];
  char* out = (char*)allocateMemory(6 * (u64)n + 1);
  escapeNameUtf16(units, n, false, false, out);
  return out;
}

// Byte 12 of a short entry: the name or the extension is shown in lower case.
enum { FAT_LOWER_CASE_BASE = 0x08, FAT_LOWER_CASE_EXTENSION = 0x10 };

static u8 lowerIf(u8 c, bool lower) { return lower && c >= 'A' && c <= 'Z' ? (u8)(c + 32) : c; }

// Turns the padded 11-byte field into a name with a dot. "README  TXT" gives "README.TXT", or
// "readme.TXT" when byte 12 has only the 0x08 bit. With no extension the dot is left out.
static char* shortNameText(const u8* slot) {
  u8 bytes[12];
  u32 n = 0;
  bool lowerBase = (slot[12] & FAT_LOWER_CASE_BASE) != 0;
  bool lowerExtension = (slot[12] & FAT_LOWER_CASE_EXTENSION) != 0;
  for (u32 i = 0; i < 8 && slot[i] != ' '; i++) bytes[n++] = lowerIf(slot[i], lowerBase);
  // A first byte of 0xE5 would mark the slot as free, so a name that really starts with that
  // character is stored with 0x05 and turned back here.
  if (n > 0 && bytes[0] == 0x05) bytes[0] = 0xE5;
  if (slot[8] != ' ') {
    bytes[n++] = '.';
    for (u32 i = 8; i < 11 && slot[i] != ' '; i++) bytes[n++] = lowerIf(slot[i], lowerExtension);
  }
  return escapeBytes(bytes, n);
}

// The modification time of an entry.  The entries of one directory often share their
// date and time words, and the conversion goes through the C library's calendar, so the
// last conversion is kept (with the time-zone offset it was made with).
static u64 entryTime(u16 timeWord, u16 dateWord) {
  static u32 lastWords = 0;
  static i32 lastOffset = 0;
  static u64 lastTime = 0;
  // Without this flag the zero-initialised cache would look like a hit for an entry whose time and
  // date words are both 0 when the zone offset is 0 too.
  static bool known = false;
  u32 words = ((u32)dateWord << 16) | timeWord;
  i32 offset = getTimeZoneOffset();
  if (known && words == lastWords && offset == lastOffset) return lastTime;
  // Times outside what 32 bits of seconds hold read as 0.
  T_TimeValue stamp = dosDateTimeToUnixTime(timeWord, dateWord);
  lastTime = (stamp < 0 || stamp > (T_TimeValue)0xFFFFFFFF) ? 0 : (u64)stamp;
  lastWords = words;
  lastOffset = offset;
  known = true;
  return lastTime;
}

static bool isDotDot(const u8* slot) { return memcmp(slot, "..         ", 11) == 0; }

// Parses one sector, adding what it finds to entries. It returns true when the next sector should
// follow, false at the end of the directory. The state and the counter belong to the caller
// because a long name may begin in one sector and end in the next, and slot numbers run through
// the whole directory.
bool FAT_Repertoire::parseSector(const u8* sector, u64 sectorNumber, FAT_LongNameState* state,
                                 u64& slotCounter) {
  u32 slots = fat()->getSectorSize() / FAT_SLOT_BYTES;
  for (u32 s = 0; s < slots; s++) {
    const u8* slot = sector + (size_t)s * FAT_SLOT_BYTES;
    // A directory holds at most 65536 slots; what lies beyond is not part of it.
    if (slotCounter >= 65536) {
      state->active = false;
      return false;
    }
    // Counted before use, so the first slot of the directory is number 1. Free and label slots
    // count as well, which keeps the number equal to the position on disk.
    slotCounter++;
    // A zero first byte ends the directory: whatever the later slots hold is old data and must not
    // be parsed.
    if (slot[0] == 0x00) {
      state->active = false;
      return false;
    }
    // A free slot breaks a long name in progress. Its parts have to stand directly before their
    // short slot, so the collected state is dropped.
    if (slot[0] == 0xE5) {
      state->active = false;
      continue;
    }
    if (fatIsLongNameSlot(slot)) {
      fatLongNameTakeSlot(state, slot, slotCounter);
      continue;
    }
    u8 attributes = slot[11];
    if (attributes & FAT_ATTR_VOLUME) {
      // The mask covers the volume and directory bits, so a slot with both set is not taken as a
      // label. When several labels exist the last one wins, and labelSlot tells the allocator
      // which slot it must not reuse, since a label has no place in entries.
      if ((attributes & 0x18) == FAT_ATTR_VOLUME) {
        u8 bytes[11];
        memcpy(bytes, slot, 11);
        if (bytes[0] == 0x05) bytes[0] = 0xE5;
        u32 n = 11;
        while (n > 0 && bytes[n - 1] == ' ') n--;
        if (n > 0) {
          free(labelText);
          labelText = escapeBytes(bytes, n);
          labelSlot = slotCounter;
        }
      }
      state->active = false;
      continue;
    }
    // The first cluster is split in two words, the high one at 20 and the low one at 26: 0x0001
    // and 0x2345 give cluster 0x12345.
    u64 firstCluster = fatLe16(slot + 26) + ((u64)fatLe16(slot + 20) << 16);
    u64 size = fatLe32(slot + 28);
    u64 time = entryTime(fatLe16(slot + 22), fatLe16(slot + 24));
    u32 type = (attributes & FAT_ATTR_DIRECTORY) ? 1 : 0;
    T_FileAttributes attr = attributesOfDos(attributes);
    u32 offset = (u32)(s * FAT_SLOT_BYTES);
    // The ".." entry gets an id made from the cluster it points to, not from its own slot as the
    // others do.
    u64 id = isDotDot(slot) ? (firstCluster << 32) : fatEntryId(getId(), slotCounter);
    // The collected long name is used only if it belongs to this short slot. It then gets an entry
    // of its own, added just before the short one. Both carry the same id, sector, offset and
    // shortSlot; only firstSlot differs, reaching back to the first long-name slot.
    if (fatLongNameBelongsTo(state, slot)) {
      char* longName = (char*)allocateMemory(6 * (u64)state->length + 1);
      escapeNameUtf16(state->units, state->length, false, false, longName);
      FAT_DirEntry* e = new FAT_DirEntry(firstCluster, size, time, type, attr, longName,
                                         !isValidShortName(longName, false));
      free(longName);
      e->entryId = id;
      e->sector = sectorNumber;
      e->offset = offset;
      e->firstSlot = state->firstSlot;
      e->shortSlot = slotCounter;
      e->longEntry = 1;
      e->dosAttributes = attributes;
      entries.add(e);
    }
    char* name = shortNameText(slot);
    FAT_DirEntry* e = new FAT_DirEntry(firstCluster, size, time, type, attr, name,
                                       !isValidShortName(name, false));
    free(name);
    e->entryId = id;
    e->sector = sectorNumber;
    e->offset = offset;
    e->firstSlot = slotCounter;
    e->shortSlot = slotCounter;
    e->dosAttributes = attributes;
    entries.add(e);
    // The long name, used or orphaned, ends with this short slot and must not attach itself to the
    // next one.
    state->active = false;
  }
  return true;
}

// Names compared without regard to case.  Both sides are in the canonical escaped form,
// so names without escapes compare with ASCII case folding alone; only names with escapes
// need the full decoding comparison.
bool fatSameName(const char* a, const char* b) {
  bool escapes = false;
  const char* p = a;
  const char* q = b;
  for (;; p++, q++) {
    // An escape on either side means that a byte-wise match or mismatch proves nothing, so the
    // answer is left to compareNames.
    if (*p == '<' || *q == '<') escapes = true;
    unsigned char x = (unsigned char)*p, y = (unsigned char)*q;
    if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
    if (x != y) break;
    if (x == 0) return !escapes || compareNames(a, b, true);
  }
  // The loop stopped at the first difference, but an escape may still come later in either string.
  // Only when neither remainder holds one is the mismatch final.
  if (!escapes) {
    for (; *p && !escapes; p++) escapes = *p == '<';
    for (; *q && !escapes; q++) escapes = *q == '<';
  }
  return escapes && compareNames(a, b, true);
}

// The name must already be in normalised form, as normalised() returns it; callers holding a raw
// name convert it first.
FAT_DirEntry* FAT_Repertoire::findNamed(const char* normalised) { return names().find(normalised); }

static char* normalised(const char* name) {
  // Sized for a result of up to four characters for each input character. The caller frees it.
  char* out = (char*)allocateMemory(4 * (u64)strlen(name) + 1);
  normaliseName(name, out);
  return out;
}

// Returns a clone, so what the caller holds is separate from the entry in the array. The root may
// have no "." or ".." slots of its own, so both are made up there as directories with cluster 0.
IO_DirEntry* FAT_Repertoire::findEntry(const char* name) {
  fat()->clearError();
  if (name == nullptr) {
    fat()->setErrorCode(EINVAL);
    return nullptr;
  }
  char* norm = normalised(name);
  FAT_DirEntry* found = findNamed(norm);
  free(norm);
  if (found) return found->clone();
  if (isRoot() && (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) {
    T_FileAttributes none;
    FAT_DirEntry* e = new FAT_DirEntry(0, 0, 0, 1, none, name, false);
    return e;
  }
  fat()->setErrorCode(ENOENT);
  return nullptr;
}

char* FAT_Repertoire::getShortName(IO_DirEntry* entry) {
  if (entry == nullptr) return nullptr;
  FAT_DirEntry* e = static_cast<FAT_DirEntry*>(entry);
  if (!e->longEntry) return nullptr;
  // The caller may hold a clone, so the long entry is found by id and not by address. Its short
  // name is the next element, and the bound i + 1 < n keeps that access inside the array. The
  // result is a fresh copy.
  size_t n = entries.getCount();
  for (size_t i = 0; i + 1 < n; i++)
    if (entries[i]->longEntry && entries[i]->entryId == e->entryId)
      return checkedStrdup(entries[i + 1]->name);
  return nullptr;
}

IO_DirEntry* FAT_Repertoire::entryAt(u64& position) {
  if (position >= entries.getCount()) return nullptr;
  return entries[(size_t)position]->clone();
}

// A directory holding just "." and ".." counts as empty, as does one with no entries at all. The
// two must stand in that order.
bool FAT_Repertoire::isEmpty() {
  size_t n = entries.getCount();
  if (n == 0) return true;
  return n == 2 && strcmp(entries[0]->name, ".") == 0 && strcmp(entries[1]->name, "..") == 0;
}

// A short entry is an alias exactly when the element before it is a long entry. Position 0 has
// nothing before it, so it can't be one.
bool FAT_Repertoire::isShortAliasEntry(u64 position) {
  if (position == 0 || position >= entries.getCount()) return false;
  return !entries[(size_t)position]->longEntry && entries[(size_t)position - 1]->longEntry;
}

// Returns the entry count when the id is not found, so callers compare the result with getCount().
// Long entries are skipped because they share the id of their short one. An id found twice is an
// error too: picking either could change the wrong file.
size_t FAT_Repertoire::indexOfId(u64 id) {
  size_t n = entries.getCount();
  size_t found = n;
  for (size_t i = 0; i < n; i++) {
    if (!entries[i]->longEntry && entries[i]->entryId == id) {
      if (found != n) {
        fat()->setErrorCode(ENOENT);
        return n;
      }
      found = i;
    }
  }
  if (found == n) fat()->setErrorCode(ENOENT);
  return found;
}

// Finds the entry through which a parent names a subdirectory. "." and ".." are skipped since they
// point at directories without being their entry in the parent. Two entries claiming one cluster
// are refused, as there is no telling which is meant.
bool FAT_Repertoire::findShortEntryOfCluster(u32 cluster, size_t* position) {
  size_t n = entries.getCount();
  size_t found = n;
  for (size_t i = 0; i < n; i++) {
    const FAT_DirEntry* e = entries[i];
    if (e->longEntry || e->firstCluster() != cluster) continue;
    if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0) continue;
    if (found != n) {
      fat()->setErrorCode(ENOENT);
      return false;
    }
    found = i;
  }
  if (found == n) {
    fat()->setErrorCode(ENOENT);
    return false;
  }
  *position = found;
  return true;
}

// --- writing slots ---------------------------------------------------------------------

bool FAT_Repertoire::rewriteSlot(u64 sector, u32 offset, const u8* slot32) {
  // The disk is written in whole sectors, so the sector is read first and the other slots in it go
  // back unchanged.
  FAT_Driver* d = fat();
  u8* buffer = d->transferBuffer();
  if (!d->readSectors(sector, 1, buffer)) return false;
  memcpy(buffer + offset, slot32, FAT_SLOT_BYTES);
  return d->writeSectors(sector, 1, buffer);
}

// Every sector is tried, so that one bad sector does not leave the others unmarked.
bool FAT_Repertoire::markSlots(const u64* sectors, const u32* offsets, u32 count, u8 mark) {
  FAT_Driver* d = fat();
  u8* buffer = d->transferBuffer();
  bool ok = true;
  u32 i = 0;
  while (i < count) {
    u64 sector = sectors[i];
    u32 first = i;
    while (i < count && sectors[i] == sector) i++;
    if (!d->readSectors(sector, 1, buffer)) {
      ok = false;
      continue;
    }
    for (u32 j = first; j < i; j++) buffer[offsets[j]] = mark;
    if (!d->writeSectors(sector, 1, buffer)) ok = false;
  }
  return ok;
}

// The slots from firstSlot on become free slots (0xE5, the rest zero); the last one an end
// marker when zeroLast is set.
bool FAT_Repertoire::prepareSlots(u64 firstSlot, u32 count, bool zeroLast) {
  if (count == 0) return true;
  u64* sectors = (u64*)allocateMemory(sizeof(u64) * (u64)count);
  u32* offsets = (u32*)allocateMemory(sizeof(u32) * (u64)count);
  bool ok = entryLocations(firstSlot, count, sectors, offsets);
  FAT_Driver* d = fat();
  u8* buffer = d->transferBuffer();
  u32 i = 0;
  while (ok && i < count) {
    u64 sector = sectors[i];
    if (!d->readSectors(sector, 1, buffer)) {
      ok = false;
      break;
    }
    for (; i < count && sectors[i] == sector; i++) {
      memset(buffer + offsets[i], 0, FAT_SLOT_BYTES);
      buffer[offsets[i]] = (zeroLast && i == count - 1) ? 0x00 : 0xE5;
    }
    if (!d->writeSectors(sector, 1, buffer)) ok = false;
  }
  free(sectors);
  free(offsets);
  return ok;
}

// Finds n consecutive slots, first in gaps between entries, then at the end through
// reserveEntries. It returns the first slot number, or 0 with the driver's error set, and fills in
// the disk location of each slot. *position is the array index at which the new entries keep the
// array in slot order.
u64 FAT_Repertoire::allocateSlots(u32 n, size_t* position, u64* sectors, u32* offsets) {
  size_t count = entries.getCount();
  // The entries before packedEntries leave no free slot between them: the walk starts
  // after them.
  if (packedEntries > count) packedEntries = count;
  size_t from = packedEntries;
  u64 used = from > 0 ? entries[from - 1]->shortSlot : 0;
  u64 first = 0;
  size_t at = count;
  for (size_t i = from; i < count && first == 0; i++) {
    const FAT_DirEntry* e = entries[i];
    u64 start = e->firstSlot;
    if (i == packedEntries && start == used + 1) packedEntries = i + 1;
    // Free slots between two entries number start - used - 1, so a gap fits when start - used > n:
    // used 5 and start 9 leave 6, 7 and 8, enough for n = 3. The short entry of a pair starts
    // where its long entry's shortSlot already is, so it shows no gap.
    if (start > used && start - used > n) {
      // The label is not in entries, so an apparent gap may contain it. The slots before and after
      // it are then tried separately. With used 0, the label in slot 1 and start 2, neither side
      // has room for even one slot.
      if (labelSlot > used && labelSlot < start) {
        if (n < labelSlot - used)
          first = used + 1;
        else if (n < start - labelSlot)
          first = labelSlot + 1;
      } else {
        first = used + 1;
      }
      if (first != 0) at = i;
    }
    used = e->shortSlot;
  }
  if (first == 0) {
    bool endMarker = false;
    first = reserveEntries(n, endMarker);
    if (first == 0) return 0;
    // One slot more is prepared when an end marker has to follow the new entries. If a label lies
    // further on, no slot is zeroed, because a marker before the label would cut it off from the
    // directory.
    u32 prepared = n + (endMarker ? 1 : 0);
    if (!prepareSlots(first, prepared, !labelBeyond(first + prepared - 1))) return 0;
    at = count;
  }
  if (!entryLocations(first, n, sectors, offsets)) return 0;
  *position = at;
  return first;
}

// Writes the long-name slots that stand before the short slot. The parts are stored last one
// first: with slotCount 2 the slots get 0x42 and then 0x01, where 0x40 flags the final part of the
// name. A failure may leave some slots written, so the caller has to mark them free.
bool FAT_Repertoire::writeLongNameSlots(u8 checksum, u32 slotCount, const u64* sectors,
                                        const u32* offsets, u32 length, const u16* name) {
  FAT_Driver* d = fat();
  u8* buffer = d->transferBuffer();
  u32 j = 0;
  while (j < slotCount) {
    u64 sector = sectors[j];
    if (!d->readSectors(sector, 1, buffer)) return false;
    for (; j < slotCount && sectors[j] == sector; j++) {
      u32 part = slotCount - j;  // j = 0 is the first slot in directory order
      fatBuildLongNameSlot(buffer + offsets[j], (u8)(part | (j == 0 ? 0x40 : 0)), checksum, name,
                           length, part);
    }
    if (!d->writeSectors(sector, 1, buffer)) return false;
  }
  return true;
}

// Fills the date fields from a time already converted to local time. The access and modification
// fields are set on each call; the creation fields only for a new slot, so that later updates keep
// them.
static void putDosTime(u8* slot, u64 localTime, bool creation) {
  u16 time = 0, date = 0;
  unixTimeToDosDateTime((T_TimeValue)localTime, &time, &date);
  if (creation) {
    slot[13] = 0;
    fatPutLe16(slot + 14, time);
    fatPutLe16(slot + 16, date);
  }
  fatPutLe16(slot + 18, date);
  fatPutLe16(slot + 22, time);
  fatPutLe16(slot + 24, date);
}

static void putFirstCluster(u8* slot, u32 cluster) {
  fatPutLe16(slot + 20, (u16)(cluster >> 16));
  fatPutLe16(slot + 26, (u16)cluster);
}

// Builds a complete 32-byte slot in memory with size 0. The name is split at its dot and padded
// with spaces, "README.TXT" becoming "README  TXT".
static void makeShortSlot(u8* slot, const char* name83, u8 attributes, u32 cluster, u64 local) {
  memset(slot, 0, FAT_SLOT_BYTES);
  memset(slot, ' ', 11);
  const char* dot = strchr(name83, '.');
  // In "." and ".." the dots are the name itself. Splitting there would leave the base empty.
  if (strcmp(name83, ".") == 0 || strcmp(name83, "..") == 0) dot = nullptr;
  size_t baseLength = dot ? (size_t)(dot - name83) : strlen(name83);
  for (size_t i = 0; i < baseLength && i < 8; i++) slot[i] = (u8)name83[i];
  if (dot)
    for (size_t i = 0; i < 3 && dot[1 + i]; i++) slot[8 + i] = (u8)dot[1 + i];
  // Stored unchanged, 0xE5 would make the new entry read as a free slot; shortNameText reverses
  // this.
  if (slot[0] == 0xE5) slot[0] = 0x05;
  slot[11] = attributes;
  putDosTime(slot, local, true);
  putFirstCluster(slot, cluster);
}

// Makes the first cluster of a new directory: takes it, marks it as the end of its chain, and
// writes "." and "..". On failure the cluster is given back and *cluster is left alone.
bool FAT_Repertoire::newDirCluster(u64 local, u32* cluster) {
  FAT_Driver* d = fat();
  u64 first = 0;
  if (d->allocateBlocks(first, 1, 0) != 1) return false;
  u32 c = (u32)first;
  if (!d->setFatEntry(c, d->endOfChainMark())) {
    d->freeBlocks(c, 1);
    return false;
  }
  u32 bytes = d->getClusterBytes();
  u8* buffer = (u8*)allocateMemory(bytes);
  // Zeroing the whole cluster makes the slot after ".." an end marker and keeps old data from
  // being parsed as entries.
  memset(buffer, 0, bytes);
  makeShortSlot(buffer, ".", FAT_ATTR_DIRECTORY, c, local);
  // The parent is named by its directory id. A directory of id 0 is the root, and 0 is also what
  // ".." holds for a parent that is the root.
  makeShortSlot(buffer + FAT_SLOT_BYTES, "..", FAT_ATTR_DIRECTORY, (u32)getId(), local);
  // The cluster's contents and its FAT entry reach the disk before an entry names it.
  bool ok = d->writeBlocks(c, 1, buffer) && d->commitFat();
  free(buffer);
  if (!ok) {
    releaseDirCluster(c);
    return false;
  }
  *cluster = c;
  return true;
}

void FAT_Repertoire::releaseDirCluster(u32 cluster) {
  FAT_Driver* d = fat();
  // This runs while another failure is being handled. That error is put back at the end so the
  // caller sees the cause and not the outcome of the clean-up.
  u32 error = d->getErrorCode();
  if (!d->setFatEntry(cluster, 0) || !d->freeBlocks(cluster, 1)) d->markInconsistent();
  d->setErrorCode(error);
}

// Checks a name made of 8-bit characters: a valid short name or one that meets the long-name
// rules. Reserved device names are refused in both cases.
bool fatIsValidName(const char* name) {
  if (name == nullptr) return false;
  bool valid = isValidShortName(name, true);
  if (!valid) {
    size_t n = strlen(name);
    // The length test comes first and so guards the accesses to name[n - 1] when the name is
    // empty.
    valid = n >= 1 && n <= 255 && name[0] != ' ' && name[n - 1] != ' ' && name[n - 1] != '.';
    for (size_t i = 0; valid && i < n; i++)
      if (!isValidLongNameChar(name[i])) valid = false;
  }
  return valid && !isReservedDeviceName(name);
}

// The same rules for UTF-16 names, with the length counted in units, so that a surrogate pair uses
// two of the 255.
bool fatIsValidLongName(const u16* name, u64 length) {
  if (length < 1 || length > 255) return false;
  if (name[0] == ' ' || name[length - 1] == ' ' || name[length - 1] == '.') return false;
  for (u64 i = 0; i < length; i++) {
    u16 u = name[i];
    // Surrogates must come as a high one followed by a low one. D83D DE00 passes and is stepped
    // over as a pair; either unit alone is refused.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= length || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      i++;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    // The character rules apply to units below 256 only; higher ones are accepted as they are.
    if (u < 256 && !isValidLongNameChar((char)u)) return false;
  }
  return true;
}

// The character as an alias holds it: ASCII valid in 8.3 names upper-cased, anything else
// '_' (and the name is then not kept as it was).
static char aliasForm(u16 unit, bool* lossy) {
  if (unit < 0x80 && isValidShortNameChar((char)unit, true)) {
    return unit >= 'a' && unit <= 'z' ? (char)(unit - 32) : (char)unit;
  }
  *lossy = true;
  return '_';
}

// Derives a short name that no entry here uses yet. The base is what stands before the first dot,
// the extension what follows the last one, with spaces removed: "archive.tar.gz" gives ARCHIVE and
// .GZ. The buffer must hold 13 bytes: 8 + dot + 3 + terminator.
bool FAT_Repertoire::makeAlias(const char* norm, char* alias) {
  memset(alias, 0, 13);
  size_t length = strlen(norm);
  u16* units = (u16*)allocateMemory(sizeof(u16) * ((u64)length + 1));
  u64 n = nameToUtf16(norm, units, nullptr, nullptr);
  bool lossy = false;
  // The name as it stands serves when it is an ASCII 8.3 name.
  char* bytes = (char*)allocateMemory(length + 1);
  bool plain = unescapeName(norm, bytes, nullptr) && !fatNameHasHighCharacters(bytes) &&
               isValidShortName(bytes, true);
  free(bytes);
  // Leading dots and spaces are skipped, otherwise ".profile" would have an empty base. Here the
  // base is PROFILE with no extension.
  u64 i = 0;
  while (i < n && (units[i] == ' ' || units[i] == '.')) i++;
  char base[9] = {0};
  size_t baseLength = 0;
  for (; i < n && units[i] != '.'; i++) {
    if (units[i] == ' ') continue;
    if (baseLength < 8)
      base[baseLength++] = aliasForm(units[i], &lossy);
    else
      lossy = true;
  }
  char extension[5] = {0};
  u64 dot = n;
  for (u64 k = i; k < n; k++)
    if (units[k] == '.') dot = k;
  if (dot < n) {
    size_t e = 0;
    for (u64 k = dot + 1; k < n; k++) {
      if (units[k] == ' ') continue;
      if (e < 3)
        extension[1 + e++] = aliasForm(units[k], &lossy);
      else
        lossy = true;
    }
    if (e > 0) extension[0] = '.';
  }
  free(units);

  char candidate[13];
  FAT_NameIndex& index = names();
  // Both conditions are needed: spaces and inner parts between dots drop out above without setting
  // lossy. If the plain name is already taken, the numbered forms below are tried.
  if (plain && !lossy) {
    formatText(candidate, sizeof candidate, "%s%s", base, extension);
    if (!index.find(candidate)) {
      memcpy(alias, candidate, strlen(candidate) + 1);
      return true;
    }
  }
  // Tails below the hint of this base were taken when it was set, and nothing was removed
  // since: the search starts there.
  char key[13];
  formatText(key, sizeof key, "%s%s", base, extension);
  u32 first = index.tailHint(key);
  for (u32 k = first; k <= 999999; k++) {
    char tail[8];
    i32 tailLength = formatText(tail, sizeof tail, "~%u", k);
    // The tail takes its room from the base, so the two together stay within 8 characters.
    // LONGFILE keeps 6 characters for "LONGFI~1" and 5 for "LONGF~10". The upper limit of 999999
    // still leaves one character of the base and just fills tail[8].
    size_t keep = baseLength + (size_t)tailLength > 8 ? 8 - (size_t)tailLength : baseLength;
    char cut[9];
    memcpy(cut, base, keep);
    cut[keep] = 0;
    formatText(candidate, sizeof candidate, "%s%s%s", cut, tail, extension);
    if (!index.find(candidate)) {
      memcpy(alias, candidate, strlen(candidate) + 1);
      // The next name with the same base and extension starts behind this number and skips
      // candidates known to be taken.
      index.setTailHint(key, k + 1);
      return true;
    }
  }
  fat()->setErrorCode(IO_ERROR_NO_SHORT_NAME);
  return false;
}

// Creates a file entry (type 0) or a directory entry (type 1) and returns the number of its short
// slot, or 0 on failure. Checks that can refuse the name come first, then the volume is marked
// dirty, slots are reserved and written, and the array changes last. Failures leave through
// slotsDone or done, which free the buffers.
u64 FAT_Repertoire::createEntry(const char* name, u32 type, const char* shortName) {
  FAT_Driver* d = fat();
  d->clearError();
  if (name == nullptr) {
    d->setErrorCode(EINVAL);
    return 0;
  }
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    d->setErrorCode(IO_ERROR_INVALID_NAME);
    return 0;
  }
  char* norm = normalised(name);
  size_t normLength = strlen(norm);
  char* bytes = (char*)allocateMemory(normLength + 1);
  bool eightBit = unescapeName(norm, bytes, nullptr);
  u16* units = nullptr;
  u64 unitCount = 0;
  bool longName = false;
  u64 result = 0;
  // Names that can't be expressed in 8-bit characters are judged by the UTF-16 rules and need a
  // long name in any case.
  if (!eightBit) {
    units = (u16*)allocateMemory(sizeof(u16) * ((u64)normLength + 1));
    unitCount = nameToUtf16(norm, units, &unitCount, nullptr);
    if (!fatIsValidLongName(units, unitCount)) {
      d->setErrorCode(IO_ERROR_INVALID_NAME);
      goto done;
    }
    longName = true;
  } else {
    if (!fatIsValidName(bytes)) {
      d->setErrorCode(IO_ERROR_INVALID_NAME);
      goto done;
    }
    // A name outside ASCII always gets its long name: a short entry alone would be read
    // through another system's code page.
    if (!isValidShortName(bytes, false) || fatNameHasHighCharacters(bytes)) {
      longName = true;
      units = (u16*)allocateMemory(sizeof(u16) * ((u64)normLength + 1));
      unitCount = nameToUtf16(norm, units, &unitCount, nullptr);
    }
  }
  if (findNamed(norm)) {
    d->setErrorCode(EEXIST);
    goto done;
  }
  // The name is sound and free: the volume is about to change.
  if (!d->markDirty()) goto done;
  {
    // For a long name the count includes the short slot, which comes last: three slots starting at
    // 10 are two for the long name, 10 and 11, and the short one at 12.
    u32 slotCount = longName ? fatLongNameSlotCount((u32)unitCount) : 1;
    u64* sectors = (u64*)allocateMemory(sizeof(u64) * slotCount);
    u32* offsets = (u32*)allocateMemory(sizeof(u32) * slotCount);
    size_t position = 0;
    u64 firstSlot = allocateSlots(slotCount, &position, sectors, offsets);
    u64 now = (u64)currentTime();
    u64 local = (u64)utcToLocal((T_TimeValue)now);
    char alias[13];
    memset(alias, 0, sizeof alias);
    bool haveAlias = false;
    u32 cluster = 0;
    u8 slot[FAT_SLOT_BYTES];
    u64 shortSlotIndex = firstSlot + slotCount - 1;
    if (firstSlot == 0) goto slotsDone;
    if (!longName) {
      strcpy(alias, bytes);
      haveAlias = true;
    } else {
      // The caller's short name is only a wish. If it is invalid, longer than 12 characters,
      // outside ASCII or already taken, an alias is generated instead of failing the call.
      if (shortName != nullptr && isValidShortName(shortName, true) && strlen(shortName) <= 12 &&
          !fatNameHasHighCharacters(shortName)) {
        char* sn = normalised(shortName);
        if (!findNamed(sn)) {
          strcpy(alias, shortName);
          haveAlias = true;
        }
        free(sn);
      }
      if (!haveAlias) {
        if (!makeAlias(norm, alias)) {
          d->setErrorCode(IO_ERROR_NO_SHORT_NAME);
          goto slotsDone;
        }
        haveAlias = true;
      }
    }
    upperCaseString(alias);
    // The directory's cluster is complete on disk before the slot naming it is written, so the
    // entry can't point to unprepared contents. From here on each failure must also give the
    // cluster back.
    if (type == 1 && !newDirCluster(local, &cluster)) goto slotsDone;
    makeShortSlot(slot, alias, type == 1 ? FAT_ATTR_DIRECTORY : 0, cluster, local);
    if (!rewriteSlot(sectors[slotCount - 1], offsets[slotCount - 1], slot)) {
      if (cluster) releaseDirCluster(cluster);
      goto slotsDone;
    }
    {
      T_FileAttributes attr = attributesOfDos(type == 1 ? 0 : FAT_ATTR_ARCHIVE);
      char* aliasText = escapeBytes((const u8*)alias, (u32)strlen(alias));
      FAT_DirEntry* e = new FAT_DirEntry(cluster, 0, now, type, attr, aliasText, false);
      free(aliasText);
      e->entryId = fatEntryId(getId(), shortSlotIndex);
      e->sector = sectors[slotCount - 1];
      e->offset = offsets[slotCount - 1];
      e->firstSlot = shortSlotIndex;
      e->shortSlot = shortSlotIndex;
      e->dosAttributes = type == 1 ? FAT_ATTR_DIRECTORY : FAT_ATTR_ARCHIVE;
      if (longName) {
        // The alias is not kept without its long name: a name the user did not ask for
        // would otherwise stand in the directory.
        if (!writeLongNameSlots(vfatShortNameChecksum(slot), slotCount - 1, sectors, offsets,
                                (u32)unitCount, units)) {
          u32 error = d->getErrorCode();
          if (!markSlots(sectors, offsets, slotCount, 0xE5)) d->markInconsistent();
          if (cluster) releaseDirCluster(cluster);
          d->setErrorCode(error);
          delete e;
          goto slotsDone;
        }
        // The long entry is a copy of the short one, so both lead to the same slot, cluster and
        // id. Only the name, the longName flag, firstSlot and longEntry differ.
        FAT_DirEntry* l = new FAT_DirEntry(*e);
        free(l->name);
        l->name = checkedStrdup(norm);
        l->longName = !isValidShortName(norm, false);
        l->firstSlot = firstSlot;
        l->longEntry = 1;
        insertEntry(l, position);
        insertEntry(e, position + 1);
      } else {
        insertEntry(e, position);
      }
      result = shortSlotIndex;
    }
  slotsDone:
    free(sectors);
    free(offsets);
  }
done:
  free(norm);
  free(bytes);
  free(units);
  return result;
}

// Only type 0 is created here; directories go through createDir. No cluster is taken: the entry
// starts with cluster 0 and size 0, and the returned file with an empty block list. entryId stays
// 0 on failure.
IO_File* FAT_Repertoire::createFile(const char* name, u32 fileType, u64& entryId,
                                    const char* shortName) {
  FAT_Driver* d = fat();
  entryId = 0;
  if (fileType == 1) {
    d->setErrorCode(EINVAL);
    return nullptr;
  }
  if (fileType != 0) {
    d->setErrorCode(IO_ERROR_TYPE_NOT_SUPPORTED);
    return nullptr;
  }
  u64 slot = createEntry(name, 0, shortName);
  if (slot == 0) return nullptr;
  entryId = fatEntryId(getId(), slot);
  return new FAT_File(d, 4, 0, new BlockList(d, 0xFFFFFFFF), entryId);
}

bool FAT_Repertoire::createDir(const char* name, const char* shortName) {
  return createEntry(name, 1, shortName) != 0;
}

// Finds the short entry of a slot number and loads its sector. The returned pointer lies inside
// the transfer buffer, so the caller must change the slot and write the buffer before anything
// else uses it. The volume is marked dirty ahead of that read.
u8* FAT_Repertoire::readShortSlot(u64 slotIndex, size_t* position) {
  FAT_Driver* d = fat();
  size_t n = entries.getCount();
  size_t at = n;
  // Entries stand in slot order: the search halves the array, and falls back to a walk of
  // every entry should the order ever not hold.
  size_t low = 0, high = n;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (entries[middle]->shortSlot < slotIndex)
      low = middle + 1;
    else
      high = middle;
  }
  // A long entry and its short one have the same shortSlot, so the search may land on the long
  // one; the walk over equal numbers settles on the short one.
  for (size_t i = low; i < n && entries[i]->shortSlot == slotIndex; i++)
    if (!entries[i]->longEntry) at = i;
  if (at == n)
    for (size_t i = 0; i < n; i++)
      if (!entries[i]->longEntry && entries[i]->shortSlot == slotIndex) at = i;
  if (at == n) {
    d->setErrorCode(ENOENT);
    return nullptr;
  }
  FAT_DirEntry* e = entries[at];
  if (!d->markDirty()) return nullptr;
  u8* buffer = d->transferBuffer();
  if (!d->readSectors(e->sector, 1, buffer)) return nullptr;
  *position = at;
  return buffer + e->offset;
}

// Records a new first cluster and size, along with the modification time. The size must fit in 32
// bits, which is all the field on disk holds. A file also gets its archive bit set; a directory's
// attributes are left as they are.
bool FAT_Repertoire::updateEntry(u64 slotIndex, u32 firstCluster, u64 size) {
  FAT_Driver* d = fat();
  size_t at = 0;
  u8* slot = readShortSlot(slotIndex, &at);
  if (slot == nullptr) return false;
  FAT_DirEntry* e = entries[at];
  u8* buffer = d->transferBuffer();
  putFirstCluster(slot, firstCluster);
  fatPutLe32(slot + 28, (u32)size);
  bool isDir = (slot[11] & FAT_ATTR_DIRECTORY) != 0;
  if (!isDir) slot[11] |= FAT_ATTR_ARCHIVE;
  u64 now = (u64)currentTime();
  putDosTime(slot, (u64)utcToLocal((T_TimeValue)now), false);
  u8 newAttributes = slot[11];
  if (!d->writeSectors(e->sector, 1, buffer)) return false;
  // The cached entries change only after the write succeeded, and the long entry along with the
  // short one, since a lookup may return either.
  for (size_t i = pairStart(at); i <= at; i++) {
    FAT_DirEntry* x = entries[i];
    x->id = firstCluster;
    x->size = size;
    x->modificationTime = now;
    x->dosAttributes = newAttributes;
    if (!isDir) x->attributes = attributesOfDos(newAttributes);
  }
  return true;
}

// Replaces the four DOS bits and keeps the rest of the byte, above all the directory bit. As in
// updateEntry, the cached pair follows once the disk write has succeeded.
bool FAT_Repertoire::writeAttributes(u64 slotIndex, const T_FileAttributes& attributes) {
  FAT_Driver* d = fat();
  size_t at = 0;
  u8* slot = readShortSlot(slotIndex, &at);
  if (slot == nullptr) return false;
  FAT_DirEntry* e = entries[at];
  u8* buffer = d->transferBuffer();
  bool readOnly = false, hidden = false, system = false, archive = false;
  attributes.getDos(&readOnly, &hidden, &system, &archive);
  // A directory keeps its read-only bit as asked, as it is read: a bit taken away for a
  // change inside it must be given back on the disk.
  u8 a = slot[11] & ~(FAT_ATTR_READ_ONLY | FAT_ATTR_HIDDEN | FAT_ATTR_SYSTEM | FAT_ATTR_ARCHIVE);
  if (readOnly) a |= FAT_ATTR_READ_ONLY;
  if (hidden) a |= FAT_ATTR_HIDDEN;
  if (system) a |= FAT_ATTR_SYSTEM;
  if (archive) a |= FAT_ATTR_ARCHIVE;
  slot[11] = a;
  if (!d->writeSectors(e->sector, 1, buffer)) return false;
  for (size_t i = pairStart(at); i <= at; i++) {
    entries[i]->dosAttributes = a;
    entries[i]->attributes = attributesOfDos(a);
  }
  return true;
}

bool FAT_Repertoire::setEntryAttributes(const char* name, const T_FileAttributes& attributes) {
  FAT_Driver* d = fat();
  d->clearError();
  if (name == nullptr) {
    d->setErrorCode(EINVAL);
    return false;
  }
  bool dot = strcmp(name, ".") == 0, dotDot = strcmp(name, "..") == 0;
  // The root has no entry in any parent that could hold attributes, so the request succeeds
  // without changing anything.
  if (dot && isRoot()) return true;
  // The attributes of a directory are kept in its parent's entry for it. For "." the parent is
  // opened through ".." and the entry pointing to this cluster is changed. For ".." the parent is
  // asked to do the same for itself, which leads one level further up.
  if (dot || dotDot) {
    if (entries.getCount() < 2 || strcmp(entries[1]->name, "..") != 0) {
      d->setErrorCode(ENOENT);
      return false;
    }
    Repertoire_Driver* p = d->openDirectoryById(entries[1]->firstCluster());
    if (p == nullptr) return false;
    FAT_Repertoire* parent = static_cast<FAT_Repertoire*>(p);
    bool ok;
    if (dot) {
      size_t at = 0;
      ok = parent->findShortEntryOfCluster((u32)getId(), &at) &&
           parent->writeAttributes(parent->entries[at]->shortSlot, attributes);
    } else {
      ok = parent->setEntryAttributes(".", attributes);
    }
    // The error is saved around the close, so that closing the parent can't replace the result of
    // the change.
    u32 error = d->getErrorCode();
    IO_Dir* asDir = parent;
    d->closeDirectoryObject(asDir);
    d->setErrorCode(error);
    return ok;
  }
  char* norm = normalised(name);
  FAT_DirEntry* found = findNamed(norm);
  free(norm);
  if (!found) {
    d->setErrorCode(ENOENT);
    return false;
  }
  return writeAttributes(found->shortSlot, attributes);
}

// Removes one file or directory with its long name. The order is: read the chain, erase the slots,
// free the clusters, drop the cached entries. If reading the chain or erasing the slots fails, the
// clusters stay allocated and the array stays as it was.
bool FAT_Repertoire::removeEntry(u64 entryId) {
  FAT_Driver* d = fat();
  d->clearError();
  size_t at = indexOfId(entryId);
  if (at >= entries.getCount()) return false;
  FAT_DirEntry* e = entries[at];
  if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0) {
    d->setErrorCode(EINVAL);
    return false;
  }
  if (!d->markDirty()) return false;
  u64 first = e->firstCluster();
  bool isDir = e->type == 1;
  BlockList* chain = nullptr;
  // A file of size 0 may still own a chain (a crash between the two writes): it goes too.
  // The chain is read whole before anything changes.
  if (isDir || e->size != 0 || first != 0) {
    // A directory without a cluster, a file with a size but no cluster, and an entry pointing at
    // the root's cluster are all refused: there is no chain to free, or it belongs to the root.
    if (first == 0 || first == d->rootDirCluster()) {
      d->setErrorCode(EINVAL);
      return false;
    }
    u64 limit = isDir ? d->maxDirectoryClusters() : d->maxFileClusters();
    chain = d->clusterChain((u32)(first > 0xFFFFFFFF ? 0 : first), limit);
    if (chain == nullptr) return false;
  }
  // The entry leaves the disk before its clusters are freed: a failure in between leaves
  // lost clusters, never an entry whose clusters are free.
  bool hasLong = at > 0 && entries[at - 1]->longEntry;
  // When nothing follows, neither an entry nor a label, the slots become 0x00 and the directory
  // ends earlier. Otherwise they must be 0xE5, because a zero would hide everything behind them.
  bool last = at + 1 == entries.getCount() && !labelBeyond(e->shortSlot);
  u8 mark = last ? 0x00 : 0xE5;
  u64 slotFirst = hasLong ? entries[at - 1]->firstSlot : e->shortSlot;
  u64 slotCount = e->shortSlot - slotFirst + 1;
  bool ok;
  // The count is bounded before it sizes the arrays. Without a long name, or with a span longer
  // than one long name can take, only the short slot is marked, and its location is already in the
  // entry.
  if (hasLong && slotCount <= FAT_LONG_NAME_MAX_SLOTS + 1) {
    u64* sectors = (u64*)allocateMemory(sizeof(u64) * slotCount);
    u32* offsets = (u32*)allocateMemory(sizeof(u32) * slotCount);
    ok = entryLocations(slotFirst, (u32)slotCount, sectors, offsets) &&
         markSlots(sectors, offsets, (u32)slotCount, mark);
    free(sectors);
    free(offsets);
  } else {
    ok = markSlots(&e->sector, &e->offset, 1, mark);
  }
  if (!ok) {
    delete chain;
    return false;
  }
  // A directory kept parsed since its close is gone with its entry.
  if (isDir) d->dropParsedDir(first);
  if (chain) {
    bool freed = d->freeChain(chain) && chain->freeLast((u32)chain->getTotalBlocks());
    u32 error = d->getErrorCode();
    delete chain;
    if (!freed) {
      // The entry is gone; its clusters stay taken.
      d->markInconsistent();
      d->setErrorCode(error);
      // The slots are already erased on disk, so the cached entries must go even though the call
      // reports failure.
      removeEntryAt(at);
      if (hasLong) removeEntryAt(at - 1);
      return false;
    }
  }
  // The short entry goes first: removing at - 1 before it would shift it to another index.
  removeEntryAt(at);
  if (hasLong) removeEntryAt(at - 1);
  return true;
}

// --- the fixed root of FAT12 and FAT16 --------------------------------------------------

FAT_RepertoireSecteur::FAT_RepertoireSecteur(FAT_Driver* driverIn, u64 first, u32 count,
                                             u8& failed)
    : FAT_Repertoire(driverIn, driverIn->rootDirectoryId()), firstSector(first), sectorCount(count) {
  failed = 0;
  // Shared by all sectors of the loop, since a long name may cross from one sector into the next.
  FAT_LongNameState state;
  fatLongNameReset(&state);
  u64 slotCounter = 0;
  u8* buffer = driverIn->transferBuffer();
  for (u32 s = 0; s < sectorCount; s++) {
    if (!driverIn->readSectors(firstSector + s, 1, buffer)) {
      failed = 1;
      // A read error makes the whole directory unusable; no partial list is left behind, and
      // failed tells the creator.
      clearEntries();
      return;
    }
    driverIn->countParsedSlots(driverIn->getSectorSize() / FAT_SLOT_BYTES);
    if (!parseSector(buffer, firstSector + s, &state, slotCounter)) break;
  }
}

// Tests whether two sector ranges overlap, with both ends exclusive. For a root in sectors 19 to
// 32, a write to sector 32 touches it and one to sector 33 does not.
bool FAT_RepertoireSecteur::holdsSectors(u64 first, u64 count) const {
  return first < firstSector + sectorCount && first + count > firstSector;
}

// Finds the last slot in use when entries are to be appended, counting a label that lies behind
// the last entry. With the last entry in slot 4 and the label in slot 8, n = 2 goes before the
// label, while n = 3 goes behind slot 8. Slot numbers above 65535 are refused with EFBIG.
bool FAT_Repertoire::slotsFollow(u32 n, u64* last, bool* beforeLabel) {
  size_t count = entries.getCount();
  *last = count ? entries[count - 1]->shortSlot : 0;
  *beforeLabel = false;
  if (labelSlot > *last) {
    if (labelSlot - *last - 1 > n) {
      *beforeLabel = true;
      return true;
    }
    *last = labelSlot;
  }
  if (*last + n > 65535) {
    fat()->setErrorCode(EFBIG);
    return false;
  }
  return true;
}

// The fixed root can't grow, so a request beyond its capacity fails with ENOSPC. Fourteen sectors
// of 512 bytes hold 224 slots: with 220 used, n = 3 leaves slot 224 for the end marker, and n = 4
// fills the area, which then needs none.
u64 FAT_RepertoireSecteur::reserveEntries(u32 n, bool& endMarker) {
  FAT_Driver* d = fat();
  endMarker = false;
  u64 last = 0;
  bool beforeLabel = false;
  if (!slotsFollow(n, &last, &beforeLabel)) return 0;
  if (beforeLabel) return last + 1;
  u64 capacity = (u64)sectorCount * d->getSectorSize() / FAT_SLOT_BYTES;
  u64 room = capacity > last ? capacity - last : 0;
  if (n > room) {
    d->setErrorCode(ENOSPC);
    return 0;
  }
  endMarker = n < room;
  return last + 1;
}

// Turns slot numbers into sector and byte offset. With 512-byte sectors slot 16 is at offset 480
// of the first sector and slot 17 at offset 0 of the second. On failure the arrays may be partly
// filled.
bool FAT_RepertoireSecteur::entryLocations(u64 firstSlot, u32 count, u64* sectors, u32* offsets) {
  FAT_Driver* d = fat();
  if (firstSlot == 0) {
    d->setErrorCode(EINVAL);
    return false;
  }
  u32 ss = d->getSectorSize();
  for (u32 i = 0; i < count; i++) {
    u64 position = (firstSlot - 1 + i) * FAT_SLOT_BYTES;
    if (position / ss >= sectorCount) {
      d->setErrorCode(ENOSPC);
      return false;
    }
    sectors[i] = firstSector + position / ss;
    offsets[i] = (u32)(position % ss);
  }
  return true;
}

// --- directories in a cluster chain ----------------------------------------------------

// The cluster of the directory's cluster `index`: 0 with it in `*cluster`, or the error of a
// chain too short for it, a hole or a run never written.
static u32 directoryCluster(BlockList* chain, u64 index, u64* cluster) {
  bool hole, init;
  // The hole is tested before the initialised flag, so a run that is both is reported as a sparse
  // directory.
  if (chain->getRunAt(index, 1, cluster, &hole, &init) == 0) return FAT_ERROR_CHAIN;
  if (hole) return DRIVER_ERROR_SPARSE_DIRECTORY;
  if (!init) return DRIVER_ERROR_UNINITIALIZED_DIRECTORY;
  return 0;
}

FAT_RepertoireBloc::FAT_RepertoireBloc(FAT_Driver* driverIn, u64 id, BlockList* chainIn,
                                       u8& failed)
    : FAT_Repertoire(driverIn, id), chain(chainIn), chainChanged(0) {
  // Assumed failed until the last line, so each early return reports failure. The object owns the
  // chain it is given and deletes it on these paths too; the caller must not use it afterwards.
  failed = 1;
  u64 b;
  bool hole, init;
  if (chain == nullptr || chain->getRunAt(0, 1, &b, &hole, &init) == 0) {
    driverIn->setErrorCode(EINVAL);
    delete chain;
    chain = nullptr;
    return;
  }
  FAT_LongNameState state;
  fatLongNameReset(&state);
  u64 slotCounter = 0;
  u8* buffer = driverIn->transferBuffer();
  u32 spc = driverIn->getSectorsPerCluster();
  u32 ss = driverIn->getSectorSize();
  u32 error = 0;
  bool more = true;
  chain->seek(0);
  u32 n;
  // One cluster is read at a time, and its sectors are then parsed from the buffer. The loop ends
  // with the chain, at an end marker, or on an error.
  while (more && (n = chain->getNextRun(1, &b, &hole, &init)) != 0) {
    if (hole) {
      error = DRIVER_ERROR_SPARSE_DIRECTORY;
      break;
    }
    if (!init) {
      error = DRIVER_ERROR_UNINITIALIZED_DIRECTORY;
      break;
    }
    if (!driverIn->readBlocks(b, 1, buffer)) {
      error = driverIn->getErrorCode();
      break;
    }
    u64 sector = driverIn->clusterToSector((u32)b);
    for (u32 s = 0; s < spc && more; s++) {
      driverIn->countParsedSlots(ss / FAT_SLOT_BYTES);
      more = parseSector(buffer + (size_t)s * ss, sector + s, &state, slotCounter);
    }
  }
  if (error != 0) {
    clearEntries();
    delete chain;
    chain = nullptr;
    // Set after the clean-up, so the cause of the failure is what remains in the driver.
    driverIn->setErrorCode(error);
    return;
  }
  chain->seek(0);
  noteRanges();
  failed = 0;
}

FAT_RepertoireBloc::~FAT_RepertoireBloc() { delete chain; }

namespace {
int compareRanges(const void* a, const void* b) {
  u64 x = static_cast<const FAT_RepertoireBloc::T_SectorRange*>(a)->start;
  u64 y = static_cast<const FAT_RepertoireBloc::T_SectorRange*>(b)->start;
  // Compared and not subtracted, because the difference of two 64-bit sector numbers may not fit
  // in an int.
  return x < y ? -1 : x > y ? 1 : 0;
}
}  // namespace

// A directory grown among files has about as many runs as clusters: writes are checked
// against its runs sorted, not walked.
void FAT_RepertoireBloc::noteRanges() {
  ranges.clear();
  if (chain == nullptr) return;
  FAT_Driver* d = fat();
  u64 spc = d->getSectorsPerCluster();
  for (size_t r = 0; r < chain->getEntryCount(); r++) {
    const BlockList::T_BlockList& run = chain->getEntry(r);
    // The stored length is masked to get the block count. A run of 3 clusters with 4 sectors each
    // becomes a range of 12 sectors, its end exclusive. Runs that map to no sector are left out.
    u64 length = run.length & BLOCKLIST_MAX_RUN;
    if (length == 0 || run.first > 0xFFFFFFFFu) continue;
    u64 start = d->clusterToSector((u32)run.first);
    if (start != 0) ranges.add({start, start + length * spc});
  }
  if (ranges.getCount() > 1) qsort(ranges.getElement(0), ranges.getCount(), sizeof(T_SectorRange), compareRanges);
}

// New clusters mostly lie past the others: they are placed from the end.
void FAT_RepertoireBloc::noteCluster(u64 cluster) {
  FAT_Driver* d = fat();
  u64 start = cluster > 0xFFFFFFFFu ? 0 : d->clusterToSector((u32)cluster);
  if (start == 0) return;
  T_SectorRange range = {start, start + d->getSectorsPerCluster()};
  // The array is first made one longer, then larger starts move up until the new range finds its
  // place. holdsSectors searches by halves and depends on this order.
  ranges.add(range);
  size_t i = ranges.getCount() - 1;
  for (; i > 0 && ranges[i - 1].start > start; i--) ranges[i] = ranges[i - 1];
  ranges[i] = range;
}

bool FAT_RepertoireBloc::holdsSectors(u64 first, u64 count) const {
  // The chain's clusters are distinct, so its ranges are too: only the last one starting
  // before the end of the written sectors can reach into them.
  u64 end = first + count;
  // Finds how many ranges start before the end of the write, then looks at the last of them. With
  // ranges 100-104 and 200-204, ends exclusive, a write of sectors 103 and 104 meets the first;
  // one of 104 to 199 meets none.
  size_t low = 0, high = ranges.getCount();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (ranges[middle].start < end)
      low = middle + 1;
    else
      high = middle;
  }
  return low > 0 && ranges[low - 1].end > first;
}

// Unlike the fixed root, this directory grows when the slots behind the last entry don't suffice.
// It returns the first new slot number or 0. Growth changes only the chain; the entry or root
// record naming the chain is updated later by flush().
u64 FAT_RepertoireBloc::reserveEntries(u32 n, bool& endMarker) {
  FAT_Driver* d = fat();
  endMarker = false;
  u64 last = 0;
  bool beforeLabel = false;
  if (!slotsFollow(n, &last, &beforeLabel)) return 0;
  if (beforeLabel) return last + 1;
  u32 cb = d->getClusterBytes();
  u64 capacity = chain->getTotalBlocks() * cb / FAT_SLOT_BYTES;
  u64 room = capacity > last ? capacity - last : 0;
  if (n <= room) {
    endMarker = n < room;
    return last + 1;
  }
  // Rounds the missing bytes up to whole clusters. With 4096-byte clusters, capacity 128, 127
  // slots used and n = 3, two slots are missing: (64 + 4095) / 4096 = 1 cluster.
  u64 needed = ((last + n - capacity) * FAT_SLOT_BYTES + cb - 1) / cb;
  // 65536 slots of 32 bytes make 2 MiB, and the directory has to stay below that size after
  // growing.
  if ((chain->getTotalBlocks() + needed) * cb > 0x1FFFFF) {
    d->setErrorCode(EFBIG);
    return 0;
  }
  u64 before = chain->getTotalBlocks();
  u32 got = chain->grow((u32)needed);
  // Part of the growth is no use: the clusters obtained are returned, and ENOSPC is set only if
  // the driver gave no more precise error.
  if (got < needed) {
    if (got) chain->freeLast(got);
    if (!d->getErrorCode()) d->setErrorCode(ENOSPC);
    return 0;
  }
  for (u64 i = before; i < before + needed; i++) {
    u64 b;
    if (directoryCluster(chain, i, &b) == 0) noteCluster(b);
  }
  chainChanged = 1;
  u8* zeros = (u8*)allocateMemory(cb);
  // New clusters are written as zeros so that the first slot behind the new entries reads as an
  // end marker. That is why endMarker stays false on this path.
  memset(zeros, 0, cb);
  bool ok = true;
  for (u64 i = before; ok && i < before + needed; i++) {
    u64 b;
    u32 error = directoryCluster(chain, i, &b);
    if (error != 0) {
      d->setErrorCode(error);
      ok = false;
    } else {
      ok = d->writeBlocks(b, 1, zeros);
    }
  }
  free(zeros);
  if (!ok) return 0;
  return last + 1;
}

// The chain is consulted only when the cluster changes, as neighbouring slots mostly share one.
// With 512-byte sectors and 8 sectors to a cluster, slot 130 is at byte 4128: cluster index 1, its
// first sector, offset 32.
bool FAT_RepertoireBloc::entryLocations(u64 firstSlot, u32 count, u64* sectors, u32* offsets) {
  FAT_Driver* d = fat();
  if (firstSlot == 0) {
    d->setErrorCode(EINVAL);
    return false;
  }
  u32 ss = d->getSectorSize();
  u32 spc = d->getSectorsPerCluster();
  // No slot yields this index, so the first pass has to look its cluster up.
  u64 currentIndex = (u64)-1;
  u64 clusterFirstSector = 0;
  for (u32 i = 0; i < count; i++) {
    u64 position = (firstSlot - 1 + i) * FAT_SLOT_BYTES;
    u64 dirSector = position / ss;
    u64 clusterIndex = dirSector / spc;
    if (clusterIndex != currentIndex) {
      u64 b;
      u32 error = directoryCluster(chain, clusterIndex, &b);
      if (error != 0) {
        d->setErrorCode(error);
        return false;
      }
      if (b > 0xFFFFFFFF || d->clusterToSector((u32)b) == 0) {
        d->setErrorCode(FAT_ERROR_CLUSTER);
        return false;
      }
      clusterFirstSector = d->clusterToSector((u32)b);
      currentIndex = clusterIndex;
    }
    sectors[i] = clusterFirstSector + dirSector % spc;
    offsets[i] = (u32)(position % ss);
  }
  return true;
}

// After growth the new chain has to be recorded where the directory itself is named: in the driver
// for the root (id 0), otherwise in the parent's entry, found through "..". Without a change there
// is nothing to do.
bool FAT_RepertoireBloc::flush() {
  if (!chainChanged) return true;
  FAT_Driver* d = fat();
  bool ok;
  if (getId() == 0) {
    ok = d->setRootDirChain(chain);
  } else if (entries.getCount() < 2 || strcmp(entries[1]->name, "..") != 0) {
    d->setErrorCode(ENOENT);
    ok = false;
  } else {
    u64 parentId = entries[1]->firstCluster();
    // A ".." that names the root by its real cluster is mapped to id 0, the id under which the
    // root is handled here.
    if (parentId == d->rootDirCluster()) parentId = 0;
    Repertoire_Driver* p = d->openDirectoryById(parentId);
    ok = p != nullptr;
    if (ok) {
      FAT_Repertoire* parent = static_cast<FAT_Repertoire*>(p);
      size_t at = 0;
      ok = parent->findShortEntryOfCluster((u32)getId(), &at);
      // The slot number is copied before the parent is closed, since the entry belongs to the
      // parent object. The size passed below is 0, as FAT directories record no length in their
      // entry.
      u64 slot = ok ? parent->entryIn(at)->shortSlot : 0;
      u32 error = d->getErrorCode();
      IO_Dir* asDir = parent;
      d->closeDirectoryObject(asDir);
      d->setErrorCode(error);
      if (ok) ok = d->setFileChain(parentId, slot, 0, chain);
    }
  }
  // Cleared on failure as well, so a later flush does not try again; the volume is marked
  // inconsistent instead.
  chainChanged = 0;
  if (!ok) d->markInconsistent();
  return ok;
}
