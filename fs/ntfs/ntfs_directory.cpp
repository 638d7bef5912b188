// NTFS directories: opening, the root and the index records, listing, lookups, DOS
// aliases, attribute changes and the write-back of updated entries.
#include "fs/ntfs/ntfs_directory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_file.h"
#include "fs/ntfs/ntfs_mft.h"

namespace {

// The name $I30 as UTF-16LE bytes without a terminator; calls pass its length as 8 bytes, not 4
// characters.
const u8 indexName[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};

// The index bitmap may be a little longer than the records need; far longer is damage.
const u64 indexBitmapSlack = 4096;

}  // namespace

NTFS_Driver* NTFS_Repertoire::ntfsDriver() const { return static_cast<NTFS_Driver*>(driver); }

// Until a directory object exists, each early exit must free the record and the root buffer
// itself. Once built, the object owns the record, so a later failure deletes just the directory;
// the root buffer is temporary either way.
NTFS_Repertoire* NTFS_Repertoire::open(u64 mftNumber, NTFS_Driver* driver) {
  bool failed = false;
  NTFS_MFT* record = new NTFS_MFT(mftNumber, driver, &failed, false);
  if (failed) {
    delete record;
    return nullptr;
  }
  if (!record->isDirectory()) {
    delete record;
    driver->setError(ENOTDIR);
    return nullptr;
  }
  u64 rootBytes = record->attributeDataSize(NTFS_AT_INDEX_ROOT, indexName, 8);
  u8* root = record->readAttributeValue(NTFS_AT_INDEX_ROOT, indexName, 8);
  if (!root) {
    delete record;
    return nullptr;
  }
  // The 16-byte root header and the 16-byte index header must be present before the fields up to
  // byte 28 are read.
  if (rootBytes < 32) {
    free(root);
    delete record;
    driver->setError(NTFS_ERROR_INDEX_DEFINITION_SIZE);
    return nullptr;
  }
  if (ntfsGet32(root) != NTFS_AT_FILE_NAME) {
    free(root);
    delete record;
    driver->setError(ENOTDIR);
    return nullptr;
  }
  NTFS_Repertoire* directory;
  // Byte 28 is the index header's flag for an index that continues in the index allocation; offset
  // 8 gives the size of the index records there.
  if (root[28] != 0)
    directory = new NTFS_RepertoireNonResident(mftNumber, driver, record, root, rootBytes,
                                               ntfsGet32(root + 8), &failed);
  else
    directory = new NTFS_RepertoireResident(mftNumber, driver, record, root, rootBytes, &failed);
  free(root);
  if (failed) {
    u32 code = driver->getError();
    delete directory;
    driver->setError(code);
    return nullptr;
  }
  return directory;
}

NTFS_Repertoire::NTFS_Repertoire(u64 mftNumber, NTFS_Driver* driverIn, NTFS_MFT* recordIn,
                                 const u8* root, u64 rootBytes, bool* failed)
    : Repertoire_Driver(driverIn, mftNumber), record(recordIn), modified(0) {
  *failed = false;
  // Both values count from the index header at byte 16. With first = 16 and indexLength = 120, the
  // root must hold 136 bytes and the entries are the 104 bytes from byte 32.
  u32 first = ntfsGet32(root + 16);
  u32 indexLength = ntfsGet32(root + 20);
  if (rootBytes <= 31 || rootBytes < (u64)indexLength + 16 || indexLength < first) {
    driverIn->setError(NTFS_ERROR_INDEX_ROOT_SIZE);
    *failed = true;
    return;
  }
  if (!ntfsReadIndexEntries(root + 16 + first, (u64)indexLength - first, rootEntries, driverIn)) {
    *failed = true;
    return;
  }
  // rootEntries keeps the stored order, end entry included, for the write-back; entries is the
  // working list of pointers to the same objects, sorted by MFT number.
  for (size_t i = 0; i < rootEntries.getCount(); i++)
    if (!rootEntries[i]->isLast()) insertSorted(rootEntries[i], entries);
}

NTFS_Repertoire::~NTFS_Repertoire() {
  entries.clear();
  rootEntries.clear();
  delete record;
  record = nullptr;
}

NTFS_RepertoireNonResident::NTFS_RepertoireNonResident(u64 mftNumber, NTFS_Driver* driverIn,
                                                       NTFS_MFT* recordIn, const u8* root,
                                                       u64 rootBytes, u32 indexRecordSize,
                                                       bool* failed)
    : NTFS_Repertoire(mftNumber, driverIn, recordIn, root, rootBytes, failed) {
  if (*failed) return;
  u32 sectorBytes = driverIn->getBytesPerSector();
  if (indexRecordSize == 0 || sectorBytes == 0 || indexRecordSize % sectorBytes != 0 ||
      indexRecordSize > 0x100000) {
    driverIn->setError(NTFS_ERROR_INDEX_RECORD_SIZE);
    *failed = true;
    return;
  }
  u64 allocationBytes = record->attributeDataSize(NTFS_AT_INDEX_ALLOCATION, indexName, 8);
  u64 bitmapBytes = record->attributeDataSize(NTFS_AT_BITMAP, indexName, 8);
  u64 recordCount = allocationBytes / indexRecordSize;
  // The bitmap has one bit per index record. An allocation of 40960 bytes in records of 4096 has
  // 10 of them, so the upper limit is 10 / 8 + 4096 = 4097 bytes.
  if (bitmapBytes < 1 || bitmapBytes > 0xFFFFFFFFull ||
      bitmapBytes > recordCount / 8 + indexBitmapSlack) {
    driverIn->setError(NTFS_ERROR_INDEX_BITMAP_SIZE);
    *failed = true;
    return;
  }
  BitMap inUse(bitmapBytes * 8, 0);
  // Cleared so that an error of 0 after a short read means none was reported, and the general code
  // below does not hide a more precise one.
  driverIn->clearError();
  if (record->readAttribute(NTFS_AT_BITMAP, indexName, 8, 0, bitmapBytes, inUse.getBytes()) !=
      bitmapBytes) {
    if (driverIn->getError() == 0) driverIn->setError(NTFS_ERROR_INDEX_BITMAP_SIZE);
    *failed = true;
    return;
  }
  u8* allocation = record->readAttributeValue(NTFS_AT_INDEX_ALLOCATION, indexName, 8);
  if (!allocation) {
    if (driverIn->getError() == 0) driverIn->setError(NTFS_ERROR_INDEX_LIST_SIZE);
    *failed = true;
    return;
  }
  if (!loadIndexRecords(allocation, allocationBytes, indexRecordSize, inUse)) *failed = true;
  free(allocation);
}

NTFS_RepertoireNonResident::~NTFS_RepertoireNonResident() {
  // entries also points to objects held by the index records, so it is emptied before they are;
  // the base destructor runs afterwards.
  entries.clear();
  indexRecords.clear();
}

bool NTFS_RepertoireNonResident::loadIndexRecords(const u8* allocation, u64 bytes,
                                                  u32 recordSize, const BitMap& inUse) {
  NTFS_Driver* d = ntfsDriver();
  if (bytes % recordSize != 0) {
    d->setError(NTFS_ERROR_INDEX_LIST_SIZE);
    return false;
  }
  // Record i belongs to bit i of the bitmap. A record that fails is deleted here, while those
  // already added stay in indexRecords for the destructor.
  for (u64 i = 0; i < bytes / recordSize; i++) {
    bool failed = false;
    NTFS_IndexRecord* node =
        new NTFS_IndexRecord(allocation + i * recordSize, recordSize, inUse.test(i), d, &failed);
    if (failed) {
      delete node;
      return false;
    }
    indexRecords.add(node);
    const DeleteArray<NTFS_EntreeIndex>& nodeEntries = node->getEntries();
    for (size_t k = 0; k < nodeEntries.getCount(); k++)
      if (!nodeEntries[k]->isLast()) insertSorted(nodeEntries[k], entries);
  }
  return true;
}

// Binary search for the slot behind equal numbers: 40 goes into 30, 40, 40, 52 at index 3. All
// names of one file thus lie side by side, which the loops starting at findByMft() rely on.
void NTFS_Repertoire::insertSorted(NTFS_EntreeIndex* entry, BasicArray<NTFS_EntreeIndex*>& list) {
  u64 number = entry->mftNumber();
  size_t low = 0, high = list.getCount();
  // After every entry whose number is not greater: equal numbers keep their reading order.
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (list[middle]->mftNumber() <= number)
      low = middle + 1;
    else
      high = middle;
  }
  list.insert(entry, low);
}

// Finds the first entry with this number, where insertSorted() looks past the last: 40 in 30, 40,
// 40, 52 gives 1. A missing number gives the entry count, so a loop from the result simply does
// not run.
size_t NTFS_Repertoire::findByMft(u64 mftNumber) const {
  size_t low = 0, high = entries.getCount();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (entries[middle]->mftNumber() < mftNumber)
      low = middle + 1;
    else
      high = middle;
  }
  if (low < entries.getCount() && entries[low]->mftNumber() == mftNumber) return low;
  return entries.getCount();
}

// --- listing -----------------------------------------------------------------------------------

u64 NTFS_Repertoire::entryCount() {
  // Starts at 2 for "." and "..". MFT records 0 to 15 are reserved for NTFS itself and left out.
  // Names are counted, not files, so a file with a separate DOS name counts twice.
  u64 count = 2;
  for (size_t i = 0; i < entries.getCount(); i++)
    if (entries[i]->mftNumber() >= 16) count++;
  return count;
}

IO_DirEntry* NTFS_Repertoire::dotEntry(bool dot) {
  NTFS_Attribut* name = record->findAttribute(NTFS_AT_FILE_NAME, nullptr, 0);
  u8 value[66];
  // These 66 bytes are the fixed part of a file name attribute: parent reference at 0,
  // modification time at 16, flags at 56. A failure here sets no error of its own; findEntry()
  // adds ENOENT.
  if (!name || name->read(0, 66, value) != 66) return nullptr;
  T_FileAttributes attributes;
  if (dot) {
    u32 a = ntfsGet32(value + 56);
    attributes.setDos((a & 0x01) != 0, (a & 0x02) != 0, (a & 0x04) != 0, (a & 0x20) != 0);
    return new IO_DirEntry(directoryId, 0, fileTimeToUnix(ntfsGet64(value + 16)),
                           FILE_TYPE_DIRECTORY, attributes, ".", false);
  }
  // The low 48 bits of the reference are the parent's record number, the upper 16 a sequence
  // number: 0x0003000000000005 gives 5. The parent's record is not opened, so time and attributes
  // are left unset.
  return new IO_DirEntry(ntfsGet64(value) & 0xFFFFFFFFFFFFull, 0, 0, FILE_TYPE_DIRECTORY,
                         attributes, "..", false);
}

IO_DirEntry* NTFS_Repertoire::entryAt(u64& position) {
  if (position == 0) return dotEntry(true);
  if (position == 1) return dotEntry(false);
  // Position p stands for entries[p - 2] and is moved to the entry returned, not past it, so the
  // caller adds 1 to go on. From position 2 with numbers 5, 9 and 40 it becomes 4.
  for (u64 i = position - 2; i < entries.getCount(); i++) {
    const NTFS_EntreeIndex* e = entries[i];
    if (!e->hasKey() || e->mftNumber() <= 15) continue;
    position = i + 2;
    return e->toDirEntry();
  }
  position = entries.getCount() + 2;
  return nullptr;
}

// --- lookups -----------------------------------------------------------------------------------

IO_DirEntry* NTFS_Repertoire::findEntry(const char* name) {
  if (!name) {
    driver->setError(ENOENT);
    return nullptr;
  }
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    IO_DirEntry* dot = dotEntry(name[1] == 0);
    if (!dot) driver->setError(ENOENT);
    return dot;
  }
  char* wanted = (char*)allocateMemory(4 * strlen(name) + 1);
  normaliseName(name, wanted);
  const NTFS_EntreeIndex* result = nullptr;
  const NTFS_EntreeIndex* candidate = nullptr;
  bool ambiguous = false;
  // Reserved records can be found here, unlike in the listing. A name outside the POSIX name space
  // needs just the first comparison; a POSIX name must also pass the second or is kept as a
  // candidate. A lone candidate is accepted, while several give ENOENT unless a full match turns
  // up later.
  for (size_t i = 0; i < entries.getCount() && !result; i++) {
    const NTFS_EntreeIndex* e = entries[i];
    char* entryName = e->name();
    if (entryName && compareNames(entryName, wanted, true)) {
      if (e->nameSpace() != NTFS_NAMESPACE_POSIX || compareNames(entryName, wanted, false))
        result = e;
      else if (!candidate)
        candidate = e;
      else
        ambiguous = true;
    }
    free(entryName);
  }
  free(wanted);
  if (!result && !ambiguous) result = candidate;
  if (!result) {
    driver->setError(ENOENT);
    return nullptr;
  }
  return result->toDirEntry();
}

// Tells whether the entry is a DOS name whose file has another entry here in a different name
// space. A DOS name standing alone gives false. Positions count as in entryAt().
bool NTFS_Repertoire::isShortAliasEntry(u64 position) {
  if (position < 2 || position - 2 >= entries.getCount()) return false;
  const NTFS_EntreeIndex* e = entries[position - 2];
  if (!e->hasKey() || e->nameSpace() != NTFS_NAMESPACE_DOS) return false;
  u64 number = e->mftNumber();
  for (size_t i = findByMft(number); i < entries.getCount() && entries[i]->mftNumber() == number;
       i++) {
    const NTFS_EntreeIndex* other = entries[i];
    if (!other->hasKey() || other->nameSpace() != NTFS_NAMESPACE_DOS) return true;
  }
  return false;
}

char* NTFS_Repertoire::getShortName(IO_DirEntry* e) {
  if (!e || !e->longName) return nullptr;
  size_t first = findByMft(e->id);
  const NTFS_EntreeIndex* candidate = nullptr;
  bool confirmed = false;
  bool exactCandidate = false;
  for (size_t i = first; i < entries.getCount() && entries[i]->mftNumber() == e->id; i++) {
    const NTFS_EntreeIndex* other = entries[i];
    char* otherName = other->name();
    if (other->hasKey() && other->nameSpace() == NTFS_NAMESPACE_DOS) {
      // A DOS name that matches the entry's own name is preferred, otherwise the first one found
      // is taken. A non-DOS entry must also match e->name, so a name that is not in this directory
      // gets null.
      if (!exactCandidate && otherName && e->name && compareNames(otherName, e->name, true)) {
        candidate = other;
        exactCandidate = true;
      } else if (!candidate) {
        candidate = other;
      }
    } else if (otherName && e->name && compareNames(otherName, e->name, false)) {
      confirmed = true;
    }
    free(otherName);
  }
  if (!confirmed || !candidate) return nullptr;
  return candidate->name();
}

// --- changes -----------------------------------------------------------------------------------

bool NTFS_Repertoire::setChildDosAttributes(const T_FileAttributes& attributes) {
  if (!record->setDosAttributes(attributes)) return false;
  modified = 1;
  return true;
}

bool NTFS_Repertoire::setEntryAttributes(const char* name, const T_FileAttributes& attributes) {
  IO_DirEntry* found = findEntry(name);
  if (!found) return false;
  NTFS_Driver* d = ntfsDriver();
  u64 id = found->id;
  bool isDirectory = found->type == FILE_TYPE_DIRECTORY;
  u64 entryId = found->getId();
  delete found;
  // The volume is marked as being changed before the first record is written.
  if (!d->markDirty()) return false;
  bool ok = false;
  u32 dos = 0;
  if (isDirectory) {
    Repertoire_Driver* opened = d->openDirectoryById(id);
    if (!opened) return false;
    NTFS_Repertoire* child = static_cast<NTFS_Repertoire*>(opened);
    ok = child->setChildDosAttributes(attributes);
    dos = child->record->getDosAttributes();
    // The attributes and the error are read before closing, which may destroy the child and change
    // the error. If only the close fails, its own error stays.
    u32 code = d->getError();
    IO_Dir* closing = opened;
    bool closed = d->closeDirectory(closing);
    if (!ok) d->setError(code);
    ok = ok && closed;
  } else {
    // A file already open is changed through its existing object, so that two objects do not hold
    // differing copies of one record, and it is left open.
    IO_File* file = d->findOpenedFile(entryId);
    bool openedHere = false;
    if (!file) {
      file = d->createFileObject(id, 0, OPEN_MODE_READ, entryId, FILE_TYPE_REGULAR);
      openedHere = file != nullptr;
    }
    if (!file) return false;
    NTFS_Fichier* ntfsFile = static_cast<NTFS_Fichier*>(file);
    ok = ntfsFile->setDosAttributes(attributes);
    dos = ntfsFile->getRecord()->getDosAttributes();
    if (openedHere) {
      u32 code = d->getError();
      bool closed = d->closeFile(file);
      if (!ok) d->setError(code);
      ok = ok && closed;
    }
  }
  if (!ok) return false;
  // Index entries repeat the attributes of the MFT record, so each name of the child here, a DOS
  // alias included, gets the value read back from that record. The entries reach the disk with
  // flush().
  for (size_t i = findByMft(id); i < entries.getCount() && entries[i]->mftNumber() == id; i++)
    entries[i]->setDosAttributes(dos);
  modified = 1;
  return true;
}

bool NTFS_Repertoire::updateChildEntries(u64 childMft, bool dataChanged, u64 dataSize,
                                         u64 allocatedSize, bool dosChanged, u32 dosAttributes,
                                         bool compressionChanged, u64 ntfsTime) {
  size_t first = findByMft(childMft);
  if (first >= entries.getCount()) {
    driver->setError(NTFS_ERROR_CHILD_MISSING);
    return false;
  }
  // All names of the child in this directory change together. The time is set in every case, sizes
  // and attributes only when flagged.
  for (size_t i = first; i < entries.getCount() && entries[i]->mftNumber() == childMft; i++) {
    NTFS_EntreeIndex* e = entries[i];
    if (dataChanged) e->setSizes(dataSize, allocatedSize);
    if (compressionChanged) e->clearSparseCompressed();
    e->touch(ntfsTime);
    if (dosChanged) e->setDosAttributes(dosAttributes);
  }
  modified = 1;
  return true;
}

// Rebuilds the root value from its old headers and from rootEntries, whose objects carry the
// changes made through entries. It never grows the value: a result larger than the old one is
// refused before anything is written.
bool NTFS_Repertoire::rebuildIndexRoot() {
  u64 oldSize = record->attributeDataSize(NTFS_AT_INDEX_ROOT, indexName, 8);
  u8* old = record->readAttributeValue(NTFS_AT_INDEX_ROOT, indexName, 8);
  if (!old) return false;
  u32 first = oldSize >= 32 ? ntfsGet32(old + 16) : 0;
  u64 indexLength = first;
  // With first = 16 and entries of 112 and 16 bytes, indexLength is 144 and size 160, because the
  // 16 bytes before the index header are not counted in indexLength.
  for (size_t i = 0; i < rootEntries.getCount(); i++) indexLength += rootEntries[i]->length();
  u64 allocated = (indexLength + 7) & ~7ull;
  u64 size = allocated + 16;
  if (oldSize < 32 || 16ull + first > oldSize || size > oldSize) {
    free(old);
    driver->setError(NTFS_ERROR_DIRECTORY_WRITE_SIZE);
    return false;
  }
  u8* value = (u8*)allocateMemory(size);
  memset(value, 0, size);
  memcpy(value, old, 16 + first);
  ntfsPut32(value + 20, (u32)indexLength);
  ntfsPut32(value + 24, (u32)allocated);
  u64 at = 16 + first;
  for (size_t i = 0; i < rootEntries.getCount(); i++) {
    const NTFS_EntreeIndex* e = rootEntries[i];
    u32 n = ntfsGet16(e->bytes() + 8);
    memcpy(value + at, e->bytes(), n);
    at += e->length();
  }
  bool ok = record->writeAttribute(NTFS_AT_INDEX_ROOT, indexName, 8, 0, size, value) == size;
  free(value);
  free(old);
  return ok;
}

bool NTFS_RepertoireNonResident::flushIndexRecords() {
  u32 capacity = ntfsIndexRecordsCapacity(indexRecords);
  u8* bytes = (u8*)allocateMemory(capacity);
  // The whole allocation is rewritten from offset 0, whichever entry changed.
  bool ok = ntfsEncodeIndexRecords(indexRecords, bytes) &&
            record->writeAttribute(NTFS_AT_INDEX_ALLOCATION, indexName, 8, 0, capacity, bytes) ==
                capacity;
  free(bytes);
  return ok;
}

bool NTFS_Repertoire::flush() {
  if (!modified) return true;
  // The steps stop at the first failure. modified then stays set, so a later flush() tries again,
  // and the volume is marked inconsistent because earlier steps may already have changed the
  // index.
  bool ok = rebuildIndexRoot() && flushIndexRecords() && record->write();
  if (ok) {
    modified = 0;
    return true;
  }
  ntfsDriver()->markInconsistent();
  return false;
}
