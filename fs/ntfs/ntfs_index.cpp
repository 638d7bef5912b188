// Index entries and index records.
#include "fs/ntfs/ntfs_index.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ntfs/ntfs_driver.h"

// --- NTFS_EntreeIndex --------------------------------------------------------------------------

NTFS_EntreeIndex::NTFS_EntreeIndex(const u8* bytes, u32 lengthIn, NTFS_Driver* driverIn)
    : copy(nullptr), entry(nullptr), bytesHeld(lengthIn), driver(driverIn) {
  // A length of 0 asks for one byte and skips the copy, so bytes is not read in that case.
  copy = (u8*)allocateMemory(lengthIn ? lengthIn : 1);
  if (lengthIn) memcpy(copy, bytes, lengthIn);
  entry = copy;
}

NTFS_EntreeIndex::~NTFS_EntreeIndex() {
  if (!isCrashing()) free(copy);
}

// Rounds the length field at offset 8 up to a multiple of 8, so 82 becomes 88. The result can
// exceed bytesHeld, which ntfsReadIndexEntries sets to the unrounded length, so it must not serve
// as a bound for reading entry.
u32 NTFS_EntreeIndex::length() const {
  if (!entry || bytesHeld < 16) return 0;
  return (ntfsGet16(entry + 8) + 7u) & ~7u;
}

u64 NTFS_EntreeIndex::mftNumber() const {
  if (!entry || bytesHeld < 8) return 0;
  // The low 48 bits are the record number; the upper 16 hold the sequence number of the file
  // reference.
  return ntfsGet64(entry) & 0xFFFFFFFFFFFFull;
}

// Writes bytesHeld bytes, not the rounded length(), and out must have room for them.
void NTFS_EntreeIndex::copyTo(u8* out) const {
  if (entry) memcpy(out, entry, bytesHeld);
}

bool NTFS_EntreeIndex::isLast() const { return entry && bytesHeld >= 16 && (entry[12] & NTFS_INDEX_LAST); }

bool NTFS_EntreeIndex::hasKey() const {
  // The 16-byte entry header and the 66 fixed bytes of $FILE_NAME end at 82, where the name
  // starts. Byte 80 counts UTF-16 units, so a name of 5 units needs 92 bytes. The key accessors
  // and setters below rely on this check for their fixed offsets.
  return entry && !isLast() && bytesHeld >= 82 && 82u + 2u * entry[80] <= bytesHeld;
}

char* NTFS_EntreeIndex::name() const {
  if (!hasKey() || entry[80] == 0) return nullptr;
  u32 units = entry[80];
  // The length is a single byte, so 255 units hold the longest name. The text buffer takes six
  // bytes a unit and a terminator, 1531 bytes at most.
  u16 name[255];
  for (u32 i = 0; i < units; i++) name[i] = ntfsGet16(entry + 82 + 2 * i);
  char* text = (char*)allocateMemory(6ull * units + 1);
  escapeNameUtf16(name, units, false, false, text);
  return text;
}

u8 NTFS_EntreeIndex::nameSpace() const { return hasKey() ? entry[81] : 0; }
u64 NTFS_EntreeIndex::dataSize() const { return hasKey() ? ntfsGet64(entry + 64) : 0; }
u32 NTFS_EntreeIndex::fileAttributes() const { return hasKey() ? ntfsGet32(entry + 72) : 0; }
bool NTFS_EntreeIndex::isDirectory() const {
  return (fileAttributes() & NTFS_FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void NTFS_EntreeIndex::sizes(u64* data, u64* allocated) const {
  *data = hasKey() ? ntfsGet64(entry + 64) : 0;
  *allocated = hasKey() ? ntfsGet64(entry + 56) : 0;
}

void NTFS_EntreeIndex::setSizes(u64 data, u64 allocated) {
  if (!hasKey()) return;
  ntfsPut64(entry + 64, data);
  ntfsPut64(entry + 56, allocated);
}

void NTFS_EntreeIndex::setDosAttributes(u32 value) {
  if (!hasKey()) return;
  u32 a = ntfsGet32(entry + 72);
  // Replaces just the read-only, hidden, system and archive bits. With 0x10000020 stored and a
  // value of 0x01 the result is 0x10000001, so the directory bit survives.
  ntfsPut32(entry + 72, (value & 0x27) | (a & ~0x27u));
}

void NTFS_EntreeIndex::clearSparseCompressed() {
  if (!hasKey()) return;
  ntfsPut32(entry + 72, ntfsGet32(entry + 72) & ~0xA00u);
}

// Sets the modification, record change and access times; the creation time at offset 24 stays.
// Nothing happens when the driver has time updates turned off.
void NTFS_EntreeIndex::touch(u64 ntfsTime) {
  if (!hasKey() || !driver || !driver->getUpdateTimes()) return;
  ntfsPut64(entry + 32, ntfsTime);
  ntfsPut64(entry + 40, ntfsTime);
  ntfsPut64(entry + 48, ntfsTime);
  // The archive bit is for ordinary files: directories and the reserved records 0 to 15 do not get
  // it.
  if (!isDirectory() && mftNumber() > 15) ntfsPut32(entry + 72, ntfsGet32(entry + 72) | 0x20);
}

IO_DirEntry* NTFS_EntreeIndex::toDirEntry() const {
  if (!hasKey()) return nullptr;
  u32 a = fileAttributes();
  T_FileAttributes attributes;
  attributes.setDos((a & 0x01) != 0, (a & 0x02) != 0, (a & 0x04) != 0, (a & 0x20) != 0);
  char* text = name();
  u8 space = nameSpace();
  IO_DirEntry* result =
      new IO_DirEntry(mftNumber(), dataSize(), fileTimeToUnix(ntfsGet64(entry + 32)),
                      isDirectory() ? FILE_TYPE_DIRECTORY : FILE_TYPE_REGULAR, attributes, text,
                      space == NTFS_NAMESPACE_POSIX || space == NTFS_NAMESPACE_WIN32);
  // The text is released as soon as the entry is built, so IO_DirEntry must not keep this pointer.
  // It is null for an empty name.
  free(text);
  return result;
}

bool ntfsReadIndexEntries(const u8* bytes, u64 left, DeleteArray<NTFS_EntreeIndex>& into,
                          NTFS_Driver* driver) {
  for (;;) {
    // An entry needs its 16-byte header; a length below it would never move the walk.
    if (left <= 15) break;
    u32 length = ntfsGet16(bytes + 8);
    bool last = (bytes[12] & NTFS_INDEX_LAST) != 0;
    // The last entry may be a bare 16-byte header, while the others must reach the end of the
    // fixed key part at 82. Entries added before a malformed one stay in the array.
    if (length < 16 || length > left || (!last && length < 82)) break;
    into.add(new NTFS_EntreeIndex(bytes, length, driver));
    if (last) return true;
    u64 step = (length + 7ull) & ~7ull;
    // Entries start on multiples of 8. Using up the node without meeting a last entry counts as
    // malformed, so this leaves the loop for the error.
    if (step >= left) break;
    bytes += step;
    left -= step;
  }
  driver->setError(NTFS_ERROR_INDEX_ENTRY_SIZE);
  return false;
}

// --- NTFS_IndexRecord --------------------------------------------------------------------------

NTFS_IndexRecord::NTFS_IndexRecord(const u8* bytes, u32 sizeIn, bool inUse, NTFS_Driver* driverIn,
                                   bool* failed)
    : raw(nullptr), header(nullptr), driver(driverIn), size(sizeIn), parsed(0) {
  *failed = false;
  raw = (u8*)allocateMemory(size ? size : 1);
  memcpy(raw, bytes, size);
  header = raw;
  if (!inUse) return;
  // Set before the checks, so isParsed() is also true for a rejected record; *failed is what tells
  // them apart.
  parsed = 1;
  u32 usaOffset = size >= 40 ? ntfsGet16(raw + 4) : 0;
  u32 usaCount = size >= 40 ? ntfsGet16(raw + 6) : 0;
  u32 first = size >= 40 ? ntfsGet32(raw + 24) : 0;
  u32 indexLength = size >= 40 ? ntfsGet32(raw + 28) : 0;
  u32 allocated = size >= 40 ? ntfsGet32(raw + 32) : 0;
  u32 strides = size / NTFS_FIXUP_STRIDE;
  // Offsets in the index header count from byte 24, hence a 4096-byte record must state 4072
  // allocated bytes. The update sequence has one check number plus one word per stride and must
  // end before the first entry.
  bool bad = size < 512 || memcmp(raw, "INDX", 4) != 0 ||
             (u64)usaOffset + 2ull * usaCount > (u64)first + 24 || usaOffset == 0 ||
             usaCount != strides + 1 || indexLength > allocated || indexLength == 0 ||
             (u64)allocated + 24 != size || first >= indexLength;
  if (bad) {
    driver->setError(NTFS_ERROR_INDEX_HEADER);
    *failed = true;
    return;
  }
  // Must precede the reading of entries, because on disk the last two bytes of each stride hold
  // the check number instead of entry data.
  if (!ntfsApplyFixup(raw, ntfsGet16(raw + usaOffset), raw + usaOffset + 2, strides)) {
    driver->setError(NTFS_ERROR_FIXUP);
    *failed = true;
    return;
  }
  // The entries lie inside the index length, which lies inside the record.
  if (!ntfsReadIndexEntries(raw + 24 + first, (u64)indexLength - first, entries, driver))
    *failed = true;
}

NTFS_IndexRecord::~NTFS_IndexRecord() {
  entries.clear();
  if (!isCrashing()) free(raw);
}

// Computed from the entries in memory, not from the stored index length. With the first entry at
// 40 + 24 = 64 and entries of 96 and 16 bytes, the result is 176.
u32 NTFS_IndexRecord::usedSize() const {
  if (!parsed) return (size + 7) & ~7u;
  u64 used = (u64)ntfsGet32(header + 24) + 24;
  for (size_t i = 0; i < entries.getCount(); i++) used += entries[i]->length();
  used = (used + 7) & ~7ull;
  return used > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)used;
}

u32 NTFS_IndexRecord::capacity() const {
  if (!parsed) return size;
  return ntfsGet32(header + 32) + 24;
}

bool NTFS_IndexRecord::encode(u8* out) {
  if (!parsed) {
    memcpy(out, raw, size);
    return true;
  }
  u32 used = usedSize();
  if (used > capacity() || used > size) {
    driver->setError(NTFS_ERROR_INDEX_FILL);
    return false;
  }
  memcpy(out, raw, size);
  u32 first = ntfsGet32(header + 24) + 24;
  // The stored index length counts from byte 24, so 176 used bytes are written as 152.
  ntfsPut32(out + 28, used - 24);
  u64 at = first;
  for (size_t i = 0; i < entries.getCount(); i++) {
    const NTFS_EntreeIndex* e = entries[i];
    u32 n = e->length();
    // Clearing the rounded slot first leaves zero padding: an 82-byte entry fills an 88-byte slot
    // with six zero bytes behind it.
    memset(out + at, 0, n);
    u32 copyBytes = ntfsGet16(e->bytes() + 8);
    memcpy(out + at, e->bytes(), copyBytes < n ? copyBytes : n);
    at += n;
  }
  u32 usaOffset = ntfsGet16(out + 4);
  // Has to come after the entries are laid out, since it works on the final bytes at the stride
  // ends.
  ntfsCollectSectorEnds(out, ntfsGet16(out + usaOffset), out + usaOffset + 2,
                        size / NTFS_FIXUP_STRIDE);
  return true;
}

u32 ntfsIndexRecordsCapacity(const DeleteArray<NTFS_IndexRecord>& list) {
  u64 sum = 0;
  for (size_t i = 0; i < list.getCount(); i++) sum += list[i]->capacity();
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)sum;
}

// The buffer needs ntfsIndexRecordsCapacity(list) bytes, free records included. On failure the
// records before the failing one have already been written to it.
bool ntfsEncodeIndexRecords(DeleteArray<NTFS_IndexRecord>& list, u8* out) {
  u64 at = 0;
  for (size_t i = 0; i < list.getCount(); i++) {
    if (!list[i]->encode(out + at)) return false;
    at += list[i]->capacity();
  }
  return true;
}
