// The changing side of MFT records: DOS attributes, change marks, the attribute list,
// times, sizes and attributes carried to $STANDARD_INFORMATION, every $FILE_NAME and the
// parents' index entries, and the write-back with the update sequence applied.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"
#include "platform/osenv.h"

namespace {

// The bits of the file attributes that the DOS attributes set.
const u32 dosBits = 0x27;

// Keeps the first error and ignores zero and later codes, so the caller learns which step went
// wrong first although the steps after it still run.
void keep(u32* first, u32 code) {
  if (*first == 0 && code != 0) *first = code;
}

}  // namespace

// The bits go into $STANDARD_INFORMATION at once. The $FILE_NAME copies and the parents' index
// entries follow only when updateTimes runs, which takes them from dosAttributes and dosChanged on
// the root record.
bool NTFS_MFT::setDosAttributes(const T_FileAttributes& attributes) {
  NTFS_MFT* r = root();
  NTFS_Attribut* information = r->findAttribute(NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
  if (!information || information->dataSize() < 48) {
    driver->setError(information ? NTFS_ERROR_ATTRIBUTE_SIZE : NTFS_ERROR_ATTRIBUTE_NOT_FOUND);
    return false;
  }
  u8 value[48];
  if (information->read(0, 48, value) != 48) return false;
  bool readOnly = false, hidden = false, system = false, archive = false;
  attributes.getDos(&readOnly, &hidden, &system, &archive);
  // Bits outside the mask survive. With 0x821 stored and only hidden asked for, the mask leaves
  // 0x800 and the result is 0x802.
  u32 a = ntfsGet32(value + 32) & ~dosBits;
  // A directory keeps the read-only bit as asked: a bit taken away for a change inside it
  // must be given back on the disk.
  if (readOnly) a |= 0x01;
  if (hidden) a |= 0x02;
  if (system) a |= 0x04;
  if (archive) a |= 0x20;
  ntfsPut32(value + 32, a);
  if (information->write(32, 4, value + 32) != 4) return false;
  r->dosAttributes = a & dosBits;
  r->dosChanged = 1;
  return true;
}

u64 NTFS_MFT::writeAttributeGrow(u32 type, const u8* name, u64 nameBytes, u64 offset,
                                 u64 length, const void* data) {
  NTFS_Attribut* a = valueAttribute(type, name, nameBytes, true);
  if (!a) return 0;
  NTFS_MFT* r = root();
  bool unnamedData = type == NTFS_AT_DATA && nameBytes == 0;
  if (unnamedData) r->dataChanged = 1;
  if (offset == 0 && a->isCompressedOrSparse()) {
    BasicArray<T_AttributeName>* names = r->listAttributeNames(type);
    bool single = names && names->getCount() == 1;
    delete names;
    if (single) {
      // Rewritten from its start, a single stream is stored plain.
      if (!driver->ensureClusterBitmap(true)) return 0;
      a->clearCompression();
      if (unnamedData) r->compressionChanged = 1;
    }
  }
  // The error code tested after the write has to come from this write, not from an earlier step.
  driver->clearError();
  u64 n = a->writeGrow(offset, length, data);
  if (n < length && !a->isNonResident() && driver->getError() == NTFS_ERROR_ATTRIBUTE_TOO_BIG) {
    // On success the old attribute has been deleted and a points to the new one, so the whole
    // write is repeated through a.
    if (a->getRecord()->makeNonResident(&a)) {
      driver->clearError();
      n = a->writeGrow(offset, length, data);
    } else if (driver->getError() != 28) {
      driver->setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
    }
  }
  return n;
}

// Replaces a resident attribute by a non-resident one with the same value. On success the old
// object is gone and *attribute holds the new one, so any other pointer to the old one is dead. On
// failure *attribute and both lists are as before.
bool NTFS_MFT::makeNonResident(NTFS_Attribut** attribute) {
  NTFS_Attribut* x = *attribute;
  if (x->getRecord() != this) return x->getRecord()->makeNonResident(attribute);
  if (x->isNonResident() || !driver->canBeNonResident(x->type())) return false;
  size_t i = findIndex(own, x);
  NTFS_MFT* r = root();
  size_t j = findIndex(r->all, x);
  if (i >= own.getCount() || j >= r->all.getCount()) return false;
  u32 size = 0;
  u8* h = static_cast<NTFS_AttributResident*>(x)->nonResidentHeader(&size);
  if (!h) return false;
  u64 allocated = allocatedBytes();
  // The new header takes the place of X's bytes in the sum. With 1024 bytes allocated, 400 for X
  // and a header of 72, bytesInUse(true) may be at most 1351.
  bool fits = bytesInUse(false) >= allocated &&
              allocated + x->recordLength() > (u64)bytesInUse(true) + size;
  NTFS_Attribut* y = nullptr;
  if (fits) {
    bool end = false;
    y = NTFS_Attribut::create(h, size, this, &end);
    if (y && !y->isNonResident()) {
      delete y;
      y = nullptr;
    }
  }
  free(h);
  if (!y) return false;
  // Y takes X's place in both lists; X stays alive until the value has moved.
  own.getArray()[i] = y;
  r->all.getArray()[j] = y;
  u64 v = x->dataSize();
  bool moved = true;
  if (v != 0) {
    u8* value = x->readValue();
    moved = value && y->writeGrow(0, v, value) == v;
    free(value);
  }
  if (!moved) {
    // The cause is read first because the writeGrow below may set a code of its own.
    u32 kept = driver->getError();
    y->writeGrow(0, 0, nullptr);
    driver->setError(kept);
    own.getArray()[i] = x;
    r->all.getArray()[j] = x;
    delete y;
    return false;
  }
  if (x->isCompressedOrSparse() && !y->isCompressedOrSparse() &&
      x->matches(NTFS_AT_DATA, nullptr, 0))
    r->compressionChanged = 1;
  delete x;
  *attribute = y;
  return true;
}

// The delta is added to the compressed size and may be negative. A zero delta leaves dataChanged
// alone. An extension record forwards to its base, where updateTimes looks for the marks.
bool NTFS_MFT::markDataChanged(NTFS_Attribut* attribute, i64 delta) {
  if (base) return base->markDataChanged(attribute, delta);
  bool ok = true;
  if (attribute->isNonResident())
    ok = static_cast<NTFS_AttributNonResident*>(attribute)->addCompressedSize(delta);
  if (ok && delta != 0 && attribute->matches(NTFS_AT_DATA, nullptr, 0)) dataChanged = 1;
  return ok;
}

// Searches from *position on and leaves the offset of the matching entry there. Without a match,
// *position ends where fewer than the 26 bytes of a fixed entry part remain, possibly beyond the
// end, so callers have to check it.
void ntfsFindAttributeListEntry(u32 type, const u8* name, u64 nameBytes, u16 attributeId,
                                u64 recordNumber, const u8* list, u64 listSize, u64* position) {
  u64 at = *position;
  while (at <= listSize && listSize - at >= 26) {
    const u8* e = list + at;
    u32 length = ntfsGet16(e + 4);
    u32 units = e[6];
    u32 nameOffset = e[7];
    // The entry counts its name in UTF-16 units: 4 units match a nameBytes of 8. The bounds are
    // tested before memcmp so that it stays inside both the entry and the list.
    bool nameOk = 2ull * units == nameBytes &&
                  (nameBytes == 0 ||
                   (name && nameOffset + nameBytes <= length && at + nameOffset + nameBytes <= listSize &&
                    memcmp(e + nameOffset, name, nameBytes) == 0));
    if (ntfsGet32(e) == type && ntfsGet16(e + 24) == attributeId &&
        (ntfsGet64(e + 16) & 0xFFFFFFFFFFFFull) == recordNumber && nameOk)
      break;
    // An entry of length zero would hold the loop at the same place for ever.
    if (length == 0) {
      at = listSize;
      break;
    }
    at += length;
  }
  *position = at;
}

// Copies each attribute's starting VCN into its list entry. The entries must come in the same
// order as the attributes in all; the list itself is passed over.
bool NTFS_MFT::updateAttributeList() {
  if (base) return true;
  u64 size = attributeDataSize(NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
  if (size == 0) return true;
  u8* list = readAttributeValue(NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
  if (!list) return false;
  u64 expected = 0;
  bool ok = true;
  for (size_t i = 0; i < all.getCount() && ok; i++) {
    NTFS_Attribut* a = all[i];
    if (a->type() == NTFS_AT_ATTRIBUTE_LIST) continue;
    if (size - expected < 26) break;
    u64 nameBytes = 0;
    const u8* name = a->name(&nameBytes);
    u64 position = expected;
    ntfsFindAttributeListEntry(a->type(), name, nameBytes, a->attributeId(),
                               a->getRecord()->getNumber(), list, size, &position);
    // The search began where the previous entry ended, so any other position means a missing entry
    // or a different order. The list is then not written at all.
    if (position != expected) {
      driver->setError(NTFS_ERROR_ATTRIBUTE_LIST);
      ok = false;
      break;
    }
    ntfsPut64(list + position + 8, a->startVcn());
    expected = position + ntfsGet16(list + position + 4);
  }
  if (ok) ok = writeAttribute(NTFS_AT_ATTRIBUTE_LIST, nullptr, 0, 0, size, list) == size;
  free(list);
  return ok;
}

// Works on the base record, and only when a mark is set. An error in one name does not stop the
// others.
bool NTFS_MFT::updateTimes() {
  if (base || !(dataChanged || dosChanged || compressionChanged)) return true;
  u64 now = unixToFileTime((u64)currentTime());
  bool times = driver->getUpdateTimes();
  u32 first = 0;
  bool systemOrDirectory = number < 16 || isDirectory();
  // Gives the new file attributes for every copy. 0xA00 is the sparse and compressed bits. DOS
  // bits that were set on purpose win; otherwise an ordinary file gets the archive bit. With
  // compressionChanged alone, 0x801 becomes 0x21 for such a file.
  auto carry = [&](u32 a) {
    if (compressionChanged) a &= ~0xA00u;
    if (dosChanged)
      a = (a & ~dosBits) | (dosAttributes & dosBits);
    else if (!systemOrDirectory)
      a |= 0x20;
    return a;
  };
  if (times || dosChanged || compressionChanged) {
    NTFS_Attribut* information = findAttribute(NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    u8 value[48];
    if (information && information->dataSize() >= 48 && information->read(0, 48, value) == 48) {
      if (times) {
        // Offsets 8, 16 and 24 hold the modification, record change and access times; the creation
        // time at 0 is left alone.
        ntfsPut64(value + 8, now);
        ntfsPut64(value + 16, now);
        ntfsPut64(value + 24, now);
      }
      ntfsPut32(value + 32, carry(ntfsGet32(value + 32)));
      if (information->write(0, 48, value) != 48) keep(&first, driver->getError());
    }
  }
  u64 dataSize = 0, allocated = 0;
  if (dataChanged) {
    dataSize = attributeDataSize(NTFS_AT_DATA, nullptr, 0);
    allocated = attributeAllocatedSize(NTFS_AT_DATA, nullptr, 0);
  }
  BasicArray<NTFS_Attribut*>* names = findAttributes(NTFS_AT_FILE_NAME, nullptr, 0);
  if (!names || names->getCount() == 0) {
    delete names;
    driver->setError(NTFS_ERROR_NO_FILE_NAME);
    return false;
  }
  BasicArray<u64> parents;
  for (size_t i = 0; i < names->getCount(); i++) {
    NTFS_Attribut* fileName = (*names)[i];
    u8 value[66];
    if (fileName->dataSize() < 66 || fileName->read(0, 66, value) != 66) {
      keep(&first, driver->getError() ? driver->getError() : NTFS_ERROR_ATTRIBUTE_SIZE);
      continue;
    }
    if (dataChanged) {
      ntfsPut64(value + 40, allocated);
      ntfsPut64(value + 48, dataSize);
    }
    if (times) {
      ntfsPut64(value + 16, now);
      ntfsPut64(value + 24, now);
      ntfsPut64(value + 32, now);
    }
    ntfsPut32(value + 56, carry(ntfsGet32(value + 56)));
    if (fileName->write(0, 66, value) != 66) keep(&first, driver->getError());
    u64 parent = ntfsGet64(value) & 0xFFFFFFFFFFFFull;
    // The root directory is its own parent and is not opened here. A file with several names in
    // one directory, such as a long and a short one, updates that directory once.
    if (parent == number || findIndex(parents, parent) < parents.getCount()) continue;
    parents.add(parent);
    Repertoire_Driver* opened = driver->openDirectoryById(parent);
    if (!opened) {
      keep(&first, driver->getError() ? driver->getError() : NTFS_ERROR_CHILD_MISSING);
      continue;
    }
    NTFS_Repertoire* directory = static_cast<NTFS_Repertoire*>(opened);
    if (!directory->updateChildEntries(number, dataChanged, dataSize, allocated, dosChanged,
                                       dosAttributes, compressionChanged, times ? now : 0))
      keep(&first, driver->getError());
    IO_Dir* closing = opened;
    if (!driver->closeDirectoryObject(closing)) keep(&first, driver->getError());
  }
  delete names;
  if (first) {
    driver->setError(first);
    return false;
  }
  // Reached only without an error. After a failure the marks stay set, so that the next write
  // tries again.
  dataChanged = dosChanged = compressionChanged = 0;
  return true;
}

// The attribute list and the times come first because they can change values that lie in this
// record or in an extension. A failed step does not stop the later ones; the first error is
// reported at the end and the volume is marked inconsistent.
bool NTFS_MFT::write() {
  u32 allocated = allocatedBytes();
  if (bytesInUse(false) > allocated) {
    driver->setError(NTFS_ERROR_MFT_WRITE_SIZE);
    driver->markInconsistent();
    return false;
  }
  u32 first = 0;
  if (!updateAttributeList()) keep(&first, driver->getError());
  if (!updateTimes()) keep(&first, driver->getError());
  for (size_t i = 0; i < extensions.getCount(); i++)
    if (!extensions[i]->write()) keep(&first, driver->getError());
  u32 used = bytesInUse(false);
  if (used > allocated) {
    keep(&first, NTFS_ERROR_MFT_WRITE_SIZE);
  } else {
    u32 firstAttribute = firstAttributeOffset();
    ntfsPut32(raw + 24, used);
    // Encoding goes to a separate zeroed buffer, so the attributes in raw stay as they were if one
    // turns out not to fit.
    u8* buffer = (u8*)allocateMemory(allocated);
    memset(buffer, 0, allocated);
    memcpy(buffer, raw, firstAttribute);
    u64 at = firstAttribute;
    bool fits = true;
    for (size_t i = 0; i < own.getCount() && fits; i++) {
      // An attribute whose bytes outgrew its record length would overwrite the next one.
      fits = own[i]->encodedSize() <= own[i]->recordLength();
      if (fits) own[i]->encode(buffer + at);
      at += own[i]->recordLength();
    }
    if (!fits) {
      keep(&first, NTFS_ERROR_MFT_WRITE_SIZE);
      free(buffer);
      driver->markInconsistent();
      driver->setError(first);
      return false;
    }
    ntfsPut32(buffer + at, NTFS_AT_END);
    // The record in memory follows what is written, so that a later write starts from it.
    memcpy(raw, buffer, allocated);
    // Done after the copy to raw, so the record in memory keeps its real sector ends. The array
    // begins with the sequence number and the saved ends follow it, hence the + 2. A record of
    // 1024 bytes with a stride of 512 has two of them.
    u32 usaOffset = ntfsGet16(buffer + 4);
    ntfsCollectSectorEnds(buffer, ntfsGet16(buffer + usaOffset), buffer + usaOffset + 2,
                          allocated / NTFS_FIXUP_STRIDE);
    if (!driver->writeMftRecord(number, buffer))
      keep(&first, driver->getError() ? driver->getError() : DRIVER_ERROR_WRITE);
    free(buffer);
  }
  if (first) {
    driver->markInconsistent();
    driver->setError(first);
    return false;
  }
  return true;
}
