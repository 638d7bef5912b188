// MFT records: parsing with the update sequence undone, the attribute list and its
// extension records, the registration of attributes and the lookups by type and name.
#include "fs/ntfs/ntfs_mft.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_nonresident.h"

// Runs first in both constructors. With raw null from the start, an object whose loading failed
// can still be destroyed, and the header accessors return 0 for it.
void NTFS_MFT::init(u64 numberIn, NTFS_Driver* driverIn) {
  dataChanged = dosChanged = compressionChanged = 0;
  number = numberIn;
  raw = nullptr;
  recordSize = 0;
  driver = driverIn;
  base = nullptr;
  dosAttributes = 0;
}

NTFS_MFT::NTFS_MFT(u64 numberIn, NTFS_Driver* driverIn, bool* failed, bool standalone) {
  init(numberIn, driverIn);
  *failed = true;
  u32 size = 0;
  raw = driver->readMftRecord(number, &size);
  if (!raw) return;
  recordSize = size;
  *failed = !parse(size, standalone);
}

NTFS_MFT::NTFS_MFT(u64 numberIn, NTFS_MFT* baseIn, u32 size, NTFS_Driver* driverIn,
                   bool* failed) {
  init(numberIn, driverIn);
  base = baseIn;
  *failed = true;
  // Extension records of record 0, the MFT itself, are first read through the part of its $DATA
  // registered so far. Record 30 of 1024 bytes lies at offset 30720; the division keeps that
  // product from overflowing.
  if (base->number == 0 && size > 0 && numberIn <= ~0ull / size) {
    u8* buffer = (u8*)allocateMemory(size);
    u32 kept = driver->getError();
    if (base->readAttribute(NTFS_AT_DATA, nullptr, 0, numberIn * size, size, buffer) == size) {
      raw = buffer;
    } else {
      free(buffer);
      // readAttribute clears and may set the driver's error, so the earlier one is put back before
      // the driver's own record read is tried.
      driver->setError(kept);
    }
  }
  if (!raw) {
    u32 readSize = 0;
    raw = driver->readMftRecord(number, &readSize);
    if (!raw) return;
    size = readSize;
  }
  recordSize = size;
  *failed = !parse(size, false);
}

NTFS_MFT::~NTFS_MFT() {
  // The list all merely borrows attributes owned by own here and by own in the extension records,
  // so clearing it frees none of them.
  extensions.clear();
  all.clear();
  own.clear();
  if (!isCrashing()) free(raw);
  raw = nullptr;
}

u16 NTFS_MFT::recordFlags() const { return raw ? ntfsGet16(raw + 22) : 0; }
u32 NTFS_MFT::allocatedBytes() const { return raw ? ntfsGet32(raw + 28) : 0; }
u16 NTFS_MFT::firstAttributeOffset() const { return raw ? ntfsGet16(raw + 20) : 0; }
// The low 48 bits are the record number of the base record. Zero means that this record names no
// other base.
u64 NTFS_MFT::baseReference() const { return raw ? ntfsGet64(raw + 32) & 0xFFFFFFFFFFFFull : 0; }

// Checks the header, undoes the update sequence, builds the attributes of this record and then,
// for a base record, gathers those of the whole file in all. On false the object is partly filled
// and can just be destroyed.
bool NTFS_MFT::parse(u32 size, bool standalone) {
  u8* r = raw;
  if (size < 512 || memcmp(r, "FILE", 4) != 0) {
    driver->setError(NTFS_ERROR_MFT_HEADER);
    return false;
  }
  u32 usaOffset = ntfsGet16(r + 4);
  u32 usaCount = ntfsGet16(r + 6);
  u32 firstAttribute = ntfsGet16(r + 20);
  u32 inUse = ntfsGet32(r + 24);
  u32 allocated = ntfsGet32(r + 28);
  u32 strides = size / NTFS_FIXUP_STRIDE;
  // The update sequence must lie between the 42-byte header and the first attribute. With two
  // strides usaCount is 3, so an array at 48 ends at 54 and a first attribute at 56 passes.
  // Records not marked in use are refused too.
  bool bad = usaOffset + 2 * usaCount > firstAttribute || usaOffset < 42 ||
             usaCount != strides + 1 || inUse > allocated || inUse < 42 || allocated != size ||
             !(ntfsGet16(r + 22) & NTFS_MFT_IN_USE) || firstAttribute < 42 ||
             firstAttribute >= inUse;
  if (bad) {
    driver->setError(NTFS_ERROR_MFT_HEADER);
    return false;
  }
  // Attributes may cross a stride end, so the original bytes must be back before any attribute is
  // created.
  if (!ntfsApplyFixup(r, ntfsGet16(r + usaOffset), r + usaOffset + 2, strides)) {
    driver->setError(NTFS_ERROR_FIXUP);
    return false;
  }
  u64 at = firstAttribute;
  bool listSeen = false;
  for (;;) {
    bool end = false;
    NTFS_Attribut* attribute = NTFS_Attribut::create(r + at, inUse - at, this, &end);
    if (!attribute) {
      // A null attribute with end set is the regular finish; without it the record is malformed.
      if (end) break;
      return false;
    }
    // Ownership passes to own at once, so the failure returns below leak nothing.
    own.add(attribute);
    at += attribute->recordLength();
    if (attribute->type() == NTFS_AT_ATTRIBUTE_LIST) {
      bool refused = false;
      // The list is registered ahead of the other attributes because loadAttributeList looks it up
      // in all. A second list, one in an extension record, or one not starting at VCN 0 is
      // refused.
      if (listSeen || base || attribute->startVcn() != 0 ||
          !registerAttribute(attribute, 0, standalone, &refused) || refused) {
        driver->setError(NTFS_ERROR_MFT_CONTENT);
        return false;
      }
      listSeen = true;
    }
  }
  if (listSeen && !loadAttributeList(size)) return false;
  // An extension record stops here with own filled; its base registers those attributes.
  if (!base) {
    bool refused = false;
    for (size_t i = 0; i < own.getCount(); i++) {
      // Attributes already placed by the attribute list return false without refused and are
      // passed over, so this adds what the list did not name.
      registerAttribute(own[i], all.getCount(), standalone, &refused);
      if (refused) return false;
    }
    for (size_t e = 0; e < extensions.getCount(); e++) {
      const DeleteArray<NTFS_Attribut>& list = extensions[e]->own;
      for (size_t i = 0; i < list.getCount(); i++) {
        registerAttribute(list[i], all.getCount(), standalone, &refused);
        if (refused) return false;
      }
    }
    NTFS_Attribut* information = findAttribute(NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    u8 flagsBytes[4];
    // The DOS attributes are the four bytes at offset 32 of a value of at least 48 bytes; with a
    // shorter value they stay 0.
    if (information && information->dataSize() > 47 &&
        information->read(32, 4, flagsBytes) == 4)
      dosAttributes = ntfsGet32(flagsBytes);
  }
  return true;
}

bool NTFS_MFT::loadAttributeList(u32 size) {
  u64 valueSize = attributeDataSize(NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
  u8* value = valueSize ? readAttributeValue(NTFS_AT_ATTRIBUTE_LIST, nullptr, 0) : nullptr;
  if (!value) {
    driver->setError(NTFS_ERROR_ATTRIBUTE_LIST);
    return false;
  }
  size_t c0 = all.getCount();
  bool ok = true;
  // The first pass takes the unnamed $DATA entries and the second all others. For the MFT itself
  // the order matters, since its further extension records are read through the $DATA pieces
  // already chained.
  for (int pass = 0; pass < 2 && ok; pass++) {
    u64 at = 0;
    // Fewer than 26 bytes left cannot hold an entry and are ignored. The index i also counts
    // entries the current pass skips, so it is the entry's place in the list.
    for (size_t i = 0; ok && valueSize - at >= 26; i++) {
      const u8* entry = value + at;
      u32 entryLength = ntfsGet16(entry + 4);
      u32 nameLength = entry[6];
      u32 nameOffset = entry[7];
      // The fixed part is 26 bytes, and a name must lie between it and the end of the entry: 4
      // units at offset 26 need a length of at least 34.
      if (entryLength < 26 || entryLength > valueSize - at ||
          (nameLength && (nameOffset < 26 || nameOffset + 2 * nameLength > entryLength))) {
        driver->setError(NTFS_ERROR_ATTRIBUTE_LIST);
        ok = false;
        break;
      }
      at += entryLength;
      u32 type = ntfsGet32(entry);
      bool unnamedData = type == NTFS_AT_DATA && nameLength == 0;
      if (unnamedData != (pass == 0)) continue;
      u64 reference = ntfsGet64(entry + 16) & 0xFFFFFFFFFFFFull;
      NTFS_MFT* holder = nullptr;
      if (reference == number) {
        holder = this;
      } else {
        // Several entries may name the same extension record; it is loaded once and reused.
        for (size_t e = 0; e < extensions.getCount(); e++)
          if (extensions[e]->number == reference) holder = extensions[e];
        if (!holder) {
          bool failed = false;
          NTFS_MFT* extension = new NTFS_MFT(reference, this, size, driver, &failed);
          if (failed) {
            // Not yet in extensions, so a failed record has to be deleted here.
            delete extension;
            ok = false;
            break;
          }
          extensions.add(extension);
          holder = extension;
        }
      }
      u64 vcn = ntfsGet64(entry + 8);
      u16 id = ntfsGet16(entry + 24);
      NTFS_Attribut* found = nullptr;
      for (size_t k = 0; k < holder->own.getCount() && !found; k++) {
        NTFS_Attribut* candidate = holder->own[k];
        // An entry must agree with an attribute of its record in id, start VCN, type and name; an
        // entry without a counterpart fails the whole load.
        if (candidate->attributeId() == id && candidate->startVcn() == vcn &&
            candidate->matches(type, nameLength ? entry + nameOffset : nullptr, 2ull * nameLength))
          found = candidate;
      }
      if (!found) {
        driver->setError(NTFS_ERROR_ATTRIBUTE_LIST);
        ok = false;
        break;
      }
      bool refused = false;
      // Restores list order across the passes. With c0 = 1 and entries A, B and an unnamed $DATA,
      // the first pass puts $DATA at 1, then A goes in at 1 and B at 2, which moves $DATA to 3.
      size_t position = c0 + i < all.getCount() ? c0 + i : all.getCount();
      if (!registerAttribute(found, position, false, &refused)) {
        // Unlike in parse, an attribute that is already registered is an error here, as it means
        // that the list names it twice.
        driver->setError(refused ? NTFS_ERROR_MFT_CONTENT : NTFS_ERROR_ATTRIBUTE_LIST);
        ok = false;
      }
    }
  }
  free(value);
  return ok;
}

// Adds an attribute to the file's list, chaining it to its first piece where there is one. False
// without *failed means nothing was done, because this is an extension record or x is already
// listed; *failed reports a conflict.
bool NTFS_MFT::registerAttribute(NTFS_Attribut* x, size_t position, bool standalone,
                                 bool* failed) {
  *failed = false;
  if (base) return false;
  if (findIndex(all, x) < all.getCount()) return false;
  u64 nameBytes = 0;
  const u8* name = x->name(&nameBytes);
  bool refuse = false;
  if (x->type() == NTFS_AT_FILE_NAME) {
    // A file has one $FILE_NAME per name (long, short, hard links): all resident.
    refuse = nameBytes == 0 && x->isNonResident();
  } else {
    NTFS_Attribut* existing = findAttribute(x->type(), name, nameBytes);
    if (existing) {
      // A second attribute of the same type and name is accepted only as a further piece: both
      // must be non-resident and linkPiece must take it.
      refuse = !existing->isNonResident() || !x->isNonResident() ||
               !static_cast<NTFS_AttributNonResident*>(existing)->linkPiece(
                   static_cast<NTFS_AttributNonResident*>(x));
    } else if (x->startVcn() != 0) {
      // With no earlier piece known, x must start at VCN 0. The exception is a standalone record
      // that names another record as its base, where the first piece can lie elsewhere.
      u64 reference = baseReference();
      refuse = !(standalone && reference != 0 && reference != number);
    }
  }
  if (refuse) {
    driver->setError(NTFS_ERROR_MFT_CONTENT);
    *failed = true;
    return false;
  }
  all.insert(x, position < all.getCount() ? position : all.getCount());
  return true;
}

// --- lookups -----------------------------------------------------------------------------------

NTFS_Attribut* NTFS_MFT::findAttribute(u32 type, const u8* name, u64 nameBytes) {
  if (base) return base->findAttribute(type, name, nameBytes);
  if (type == NTFS_AT_END) {
    driver->setError(NTFS_ERROR_ATTRIBUTE_TYPE);
    return nullptr;
  }
  for (size_t i = 0; i < all.getCount(); i++)
    if (all[i]->matches(type, name, nameBytes)) return all[i];
  return nullptr;
}

// No match gives an empty array, not null. Pieces of a split attribute are listed one by one, as
// each of them is in all.
BasicArray<NTFS_Attribut*>* NTFS_MFT::findAttributes(u32 type, const u8* name, u64 nameBytes) {
  if (base) return base->findAttributes(type, name, nameBytes);
  if (type == NTFS_AT_END) {
    driver->setError(NTFS_ERROR_ATTRIBUTE_TYPE);
    return nullptr;
  }
  BasicArray<NTFS_Attribut*>* found = new BasicArray<NTFS_Attribut*>();
  for (size_t i = 0; i < all.getCount(); i++)
    if (all[i]->matches(type, name, nameBytes)) found->add(all[i]);
  return found;
}

// Each name appears once, however many attributes or pieces carry it, and an unnamed attribute
// appears with 0 bytes. The name pointers are borrowed and must not outlive this file's records.
BasicArray<NTFS_MFT::T_AttributeName>* NTFS_MFT::listAttributeNames(u32 type) {
  if (base) return base->listAttributeNames(type);
  if (type == NTFS_AT_END) {
    driver->setError(NTFS_ERROR_ATTRIBUTE_TYPE);
    return nullptr;
  }
  BasicArray<T_AttributeName>* names = new BasicArray<T_AttributeName>();
  for (size_t i = 0; i < all.getCount(); i++) {
    if (all[i]->type() != type) continue;
    T_AttributeName entry;
    entry.name = all[i]->name(&entry.bytes);
    bool seen = false;
    for (size_t k = 0; k < names->getCount() && !seen; k++) {
      const T_AttributeName& other = (*names)[k];
      seen = other.bytes == entry.bytes &&
             (entry.bytes == 0 || memcmp(other.name, entry.name, entry.bytes) == 0);
    }
    if (!seen) names->add(entry);
  }
  return names;
}

// Compares bytes, so case matters. In the $FILE_NAME value, byte 64 counts UTF-16 units and the
// name starts at 66; names that run past the value are skipped.
bool NTFS_MFT::hasFileName(const u8* name, u64 nameBytes) {
  if (base) return base->hasFileName(name, nameBytes);
  for (size_t i = 0; i < all.getCount(); i++) {
    NTFS_Attribut* a = all[i];
    if (a->type() != NTFS_AT_FILE_NAME || a->isNonResident()) continue;
    NTFS_AttributResident* resident = static_cast<NTFS_AttributResident*>(a);
    if (resident->valueLength() < 66) continue;
    const u8* value = resident->value();
    if (2ull * value[64] != nameBytes) continue;
    if (2ull * value[64] + 66 > resident->valueLength()) continue;
    if (nameBytes == 0 || memcmp(value + 66, name, nameBytes) == 0) return true;
  }
  return false;
}

bool NTFS_MFT::hasFileNameAscii(const char* name) {
  u8 units[128];
  size_t n = strlen(name);
  // 64 characters fill the 128-byte buffer. A longer name is reported as absent without a search.
  if (n > 64) return false;
  for (size_t i = 0; i < n; i++) {
    units[2 * i] = (u8)name[i];
    units[2 * i + 1] = 0;
  }
  return hasFileName(units, 2 * n);
}

// Searches the attributes of this record alone, so each extension record has to be asked
// separately. The run list from dataRuns() belongs to this method and is deleted on every round.
NTFS_Attribut* NTFS_MFT::attributeOfCluster(u64 cluster, u64* vcn) {
  for (size_t i = 0; i < own.getCount(); i++) {
    NTFS_RunList* list = own[i]->dataRuns();
    if (!list) continue;
    bool found = NTFS_DataRun::vcnOfLcn(*list, cluster, vcn);
    delete list;
    if (found) return own[i];
  }
  return nullptr;
}

u32 NTFS_MFT::bytesInUse(bool cap) const {
  u64 sum = firstAttributeOffset();
  for (size_t i = 0; i < own.getCount(); i++) sum += own[i]->recordLength();
  // Adds 8 bytes for the end marker and rounds up to 8: attributes ending at 256 give 264. Without
  // cap the sum may exceed the record's allocated size.
  sum = (sum + 8 + 7) & ~7ull;
  u64 allocated = allocatedBytes();
  if (cap && sum > allocated) sum = allocated;
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)sum;
}

// --- value accessors ---------------------------------------------------------------------------

NTFS_Attribut* NTFS_MFT::valueAttribute(u32 type, const u8* name, u64 nameBytes,
                                        bool missingIsError) {
  // A file can have several $FILE_NAME attributes, and a lookup by type and name would return just
  // the first.
  if (type == NTFS_AT_FILE_NAME || type == NTFS_AT_END) {
    driver->setError(NTFS_ERROR_ATTRIBUTE_TYPE);
    return nullptr;
  }
  NTFS_Attribut* attribute = findAttribute(type, name, nameBytes);
  if (!attribute && missingIsError) driver->setError(NTFS_ERROR_ATTRIBUTE_NOT_FOUND);
  return attribute;
}

// A missing attribute gives 0 with no error set, so it looks the same as an empty one.
u64 NTFS_MFT::attributeDataSize(u32 type, const u8* name, u64 nameBytes) {
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, false);
  return a ? a->dataSize() : 0;
}

u64 NTFS_MFT::attributeInitializedSize(u32 type, const u8* name, u64 nameBytes) {
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, false);
  return a ? a->initializedSize() : 0;
}

u64 NTFS_MFT::attributeAllocatedSize(u32 type, const u8* name, u64 nameBytes) {
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, false);
  return a ? a->compressedSize() : 0;
}

// Clears the driver's error first, so an error found afterwards comes from this call. The caller
// frees the returned buffer, as loadAttributeList does.
u8* NTFS_MFT::readAttributeValue(u32 type, const u8* name, u64 nameBytes) {
  driver->clearError();
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, true);
  return a ? a->readValue() : nullptr;
}

u64 NTFS_MFT::readAttribute(u32 type, const u8* name, u64 nameBytes, u64 offset, u64 length,
                            void* buffer) {
  driver->clearError();
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, true);
  return a ? a->read(offset, length, buffer) : 0;
}

// Leaves an earlier driver error in place, unlike the reads. The change flag goes to the base
// record even when the call is made on an extension, and just for the unnamed $DATA.
u64 NTFS_MFT::writeAttribute(u32 type, const u8* name, u64 nameBytes, u64 offset, u64 length,
                             const void* data) {
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, true);
  u64 n = a ? a->write(offset, length, data) : 0;
  // A change of the file's contents carries its times and archive bit over at write-back.
  if (n && type == NTFS_AT_DATA && nameBytes == 0) root()->dataChanged = 1;
  return n;
}

u64 NTFS_MFT::setAttributeValue(u32 type, const u8* name, u64 nameBytes, u64 length,
                                const void* data) {
  return writeAttributeGrow(type, name, nameBytes, 0, length, data);
}
