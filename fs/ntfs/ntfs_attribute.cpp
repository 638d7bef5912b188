// The attribute base and the resident attribute.
#include "fs/ntfs/ntfs_attribute.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"

namespace {
const u64 maxWholeValue = NTFS_MAX_WHOLE_VALUE;
}

// --- NTFS_Attribut ---------------------------------------------------------------------------

NTFS_Attribut::NTFS_Attribut(const u8* bytes, NTFS_MFT* record, bool* failed)
    : copy(nullptr), header(nullptr), copyBytes(0), owner(record) {
  *failed = false;
  u32 length = ntfsGet32(bytes + 4);
  // An unnamed attribute skips this check. With length 32 and a name at 24, 4 characters fit (24 +
  // 8 = 32); a fifth would end at 34 and fail.
  if (bytes[9] != 0 && (u64)ntfsGet16(bytes + 10) + 2ull * bytes[9] > length) {
    setError(NTFS_ERROR_ATTRIBUTE_DEFINITION);
    *failed = true;
    // Keep a valid header so that the destructor and the type queries stay safe.
    length = 16;
  }
  // The length field inside the copy stays as read, so after a failure recordLength() can exceed
  // copyBytes; encode() caps its copy for that reason.
  copyBytes = length;
  copy = (u8*)allocateMemory(length);
  memcpy(copy, bytes, length);
  header = copy;
}

NTFS_Attribut::~NTFS_Attribut() {
  if (!isCrashing()) free(copy);
  copy = header = nullptr;
}

NTFS_Driver* NTFS_Attribut::driver() const { return owner ? owner->getDriver() : nullptr; }

void NTFS_Attribut::setError(u32 code) const {
  NTFS_Driver* d = driver();
  if (d) d->setError(code);
}

u32 NTFS_Attribut::type() const { return ntfsGet32(header); }
u32 NTFS_Attribut::recordLength() const { return ntfsGet32(header + 4); }
u16 NTFS_Attribut::nameOffset() const { return ntfsGet16(header + 10); }
u16 NTFS_Attribut::flags() const { return ntfsGet16(header + 12); }
void NTFS_Attribut::setFlags(u16 value) { ntfsPut16(header + 12, value); }
u16 NTFS_Attribut::attributeId() const { return ntfsGet16(header + 14); }

bool NTFS_Attribut::isEncryptedData() const {
  return type() == NTFS_AT_DATA && (flags() & NTFS_ATTR_ENCRYPTED) != 0;
}

// The checks follow the order in which bytes are needed: 4 for the type, since the end marker may
// have nothing behind it, then 16 for the common header, then the whole record length, which the
// constructor copies. The caller owns the returned object.
NTFS_Attribut* NTFS_Attribut::create(const u8* bytes, u64 bytesLeft, NTFS_MFT* record,
                                     bool* end) {
  *end = false;
  NTFS_Driver* d = record->getDriver();
  if (bytesLeft < 4) {
    d->setError(NTFS_ERROR_ATTRIBUTE_SIZE);
    return nullptr;
  }
  if (ntfsGet32(bytes) == NTFS_AT_END) {
    *end = true;
    return nullptr;
  }
  if (bytesLeft > 15) {
    u32 length = ntfsGet32(bytes + 4);
    if (length <= bytesLeft && length > 15) {
      bool failed = false;
      NTFS_Attribut* attribute;
      if (bytes[8])
        attribute = new NTFS_AttributNonResident(bytes, record, &failed);
      else
        attribute = new NTFS_AttributResident(bytes, record, &failed);
      if (failed) {
        delete attribute;
        return nullptr;
      }
      return attribute;
    }
  }
  d->setError(NTFS_ERROR_ATTRIBUTE_SIZE);
  return nullptr;
}

// Compares raw UTF-16 bytes, so case matters, and nameBytes counts bytes: 4 characters need 8.
// With 0 only an unnamed attribute matches, and wantedName may be null.
bool NTFS_Attribut::matches(u32 wanted, const u8* wantedName, u64 nameBytes) const {
  if (type() != wanted) return false;
  if (2ull * nameLength() != nameBytes) return false;
  if (nameBytes == 0) return true;
  if (!wantedName) return false;
  return memcmp(header + nameOffset(), wantedName, nameBytes) == 0;
}

const u8* NTFS_Attribut::name(u64* byteCount) const {
  if (nameLength() == 0) {
    *byteCount = 0;
    return nullptr;
  }
  *byteCount = 2ull * nameLength();
  return header + nameOffset();
}

u8* NTFS_Attribut::readValue() {
  u64 size = dataSize();
  if (size > 0xFFFFFFFFull) {
    setError(27);
    return nullptr;
  }
  // An empty value also gives null but sets no error, so the caller must look at the size to tell
  // it from a failure.
  if (size == 0) return nullptr;
  if (size > maxWholeValue) {
    // Whole values are metadata (attribute lists, indexes, definitions); one this large
    // is a damaged record, and the allocator must not be asked for it.
    setError(27);
    return nullptr;
  }
  u8* value = (u8*)allocateMemory(size);
  if (read(0, size, value) != size) {
    free(value);
    return nullptr;
  }
  return value;
}

void NTFS_Attribut::clearCompression() { setFlags(flags() & 0x7FFE); }

void NTFS_Attribut::resizeHeader(u32 newLength) {
  // Rounds up to a multiple of 8, so 34 becomes 40; lengths above 0xFFFFFFF8 are left alone
  // because rounding would wrap to 0.
  if (newLength <= 0xFFFFFFF8u) newLength = (newLength + 7) & ~7u;
  // Shrinking changes just the length field. Growing may move the copy, so pointers taken earlier
  // from bytes(), name() or value() go stale.
  if (newLength > copyBytes) {
    copy = (u8*)reallocateMemory(copy, newLength);
    memset(copy + copyBytes, 0, newLength - copyBytes);
    copyBytes = newLength;
    header = copy;
  }
  ntfsPut32(header + 4, newLength);
}

// --- NTFS_AttributResident -------------------------------------------------------------------

NTFS_AttributResident::NTFS_AttributResident(const u8* bytes, NTFS_MFT* record, bool* failed)
    : NTFS_Attribut(bytes, record, failed), residentHeader(header) {
  // After a base failure the copy has 16 bytes, too few for the value fields at 16 to 23.
  if (*failed) return;
  u32 length = recordLength();
  if (length <= 23) {
    setError(NTFS_ERROR_ATTRIBUTE_SIZE);
    *failed = true;
    return;
  }
  u64 offset = valueOffset();
  u64 valueEnd = offset + valueLength();
  // The order kept is fixed header up to 24, then name, then value: the name must end at or before
  // the value offset, and the value within the record.
  bool bad = offset < 24 || valueEnd > length;
  if (!bad && nameLength() != 0)
    bad = nameOffset() <= 23 || (u64)nameOffset() + 2ull * nameLength() > offset;
  if (bad) {
    setError(NTFS_ERROR_ATTRIBUTE_DEFINITION);
    *failed = true;
  }
}

u32 NTFS_AttributResident::valueLength() const { return ntfsGet32(residentHeader + 16); }
u16 NTFS_AttributResident::valueOffset() const { return ntfsGet16(residentHeader + 20); }

u32 NTFS_AttributResident::encodedSize() { return valueOffset() + valueLength(); }

void NTFS_AttributResident::encode(u8* out) {
  u32 length = recordLength();
  if (length > copyBytes) length = copyBytes;
  memcpy(out, header, length);
}

// The second size is ignored, as a resident value counts as fully initialized. The record length
// does not change, so the room must already be there.
void NTFS_AttributResident::setSizes(u64 size, u64) { ntfsPut32(residentHeader + 16, (u32)size); }

u64 NTFS_AttributResident::read(u64 offset, u64 length, void* buffer) {
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return 0;
  }
  u64 v = valueLength();
  if (offset > v) {
    setError(IO_ERROR_READ_PAST_END);
    return 0;
  }
  u64 n = v - offset < length ? v - offset : length;
  if (n) memcpy(buffer, header + valueOffset() + offset, n);
  return n;
}

u64 NTFS_AttributResident::write(u64 offset, u64 length, const void* data) {
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return 0;
  }
  u64 v = valueLength();
  // All or nothing inside the present value: of 10 bytes, offset 8 takes at most 2. Subtracting
  // avoids an overflow of offset + length.
  if (offset < v && length <= v - offset) {
    memcpy(header + valueOffset() + offset, data, length);
    return length;
  }
  setError(IO_ERROR_MODIFY_PAST_END);
  return 0;
}

// The new value length is offset plus the bytes written, so older bytes behind them are dropped.
// When the record cannot grow enough, the part that fits is written, its count returned and an
// error set.
u64 NTFS_AttributResident::writeGrow(u64 offset, u64 length, const void* data) {
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return 0;
  }
  u64 v = valueLength();
  if (offset > v) {
    setError(IO_ERROR_WRITE_PAST_END);
    return 0;
  }
  u64 c = recordLength();
  u64 sum = (u64)valueOffset() + offset + length;
  u64 w;
  if (sum < offset || sum > 0xFFFFFFFFull)
    w = c > 0xFFFFFFF8ull ? c : 0xFFFFFFF8ull;
  else
    w = (sum + 7) & ~7ull;
  if (w > c) {
    u64 a = owner->allocatedBytes();
    u64 u = owner->bytesInUse(false);
    // Growth is limited to the bytes left in the MFT record. With 1024 allocated, 1000 in use, a
    // 32-byte attribute and w = 80, room is 1056 - 1000 = 56; w becomes 56, which at value offset
    // 24 and offset 0 leaves 32 bytes for data.
    if (a + c < u + w) {
      u64 capped = u > a ? a : u;
      u64 room = (a + c - capped) & ~7ull;
      w = c > room ? c : room;
    }
  }
  if (w < (u64)valueOffset() + offset) {
    setError(NTFS_ERROR_ATTRIBUTE_SIZE);
    return 0;
  }
  resizeHeader((u32)w);
  u64 room = w - valueOffset() - offset;
  u64 n = length < room ? length : room;
  ntfsPut32(residentHeader + 16, (u32)(offset + n));
  if (n) memcpy(header + valueOffset() + offset, data, n);
  if (n < length) setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
  return n;
}

void NTFS_AttributResident::resizeHeader(u32 newLength) {
  NTFS_Attribut::resizeHeader(newLength);
  // The base may have moved the copy; the old pointer would then refer to freed memory.
  residentHeader = header;
}

u8* NTFS_AttributResident::nonResidentHeader(u32* size) {
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return nullptr;
  }
  u32 h = 64;
  bool keep = false;
  if (flags() & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_SPARSE)) {
    // The compressed or sparse form, with a header 8 bytes longer, is kept only when the owner
    // lists more than one name for this type; otherwise both flags are dropped below.
    BasicArray<NTFS_MFT::T_AttributeName>* names = owner->listAttributeNames(type());
    if (names && names->getCount() > 1) {
      h = 72;
      keep = true;
    }
    delete names;
  }
  u32 oldValueOffset = valueOffset();
  // The name moves behind the longer header and the mapping pairs follow it, with at least one
  // zero byte to end the empty list. Value offset 32 and h = 64 put the pairs at 72 and make 80
  // bytes in all.
  u32 s = (h + oldValueOffset - 16) & ~7u;
  u8* out = (u8*)allocateMemory(s);
  memset(out, 0, s);
  ntfsPut32(out, type());
  ntfsPut32(out + 4, s);
  out[8] = 1;
  out[9] = nameLength();
  u16 oldNameOffset = nameOffset();
  ntfsPut16(out + 10, (u16)(oldNameOffset > 23 ? oldNameOffset + h - 24 : 0));
  ntfsPut16(out + 14, attributeId());
  if (keep) {
    ntfsPut16(out + 12, flags());
    ntfsPut16(out + 34, (u16)((flags() & NTFS_ATTR_COMPRESSED) ? 4 : 0));
  } else {
    ntfsPut16(out + 12, (u16)(flags() & 0x7FFE));
    ntfsPut16(out + 34, 0);
  }
  ntfsPut64(out + 16, 0);
  ntfsPut64(out + 24, ~0ull);
  u32 mappingPairs = oldValueOffset + h - 24;
  ntfsPut16(out + 32, (u16)mappingPairs);
  if (oldValueOffset > 24) memcpy(out + h, header + 24, oldValueOffset - 24);
  if (mappingPairs < s) memset(out + mappingPairs, 0, s - mappingPairs);
  *size = s;
  return out;
}
