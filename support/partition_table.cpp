// Reading MBR chains and GPTs into partition mappings, and the checked, sorted list that a
// disk's readPartitionTable returns.
#include "support/partition_table.h"

#include <string.h>
#include <zlib.h>

#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "foundation/numbers.h"
#include "platform/deviceio.h"
#include "support/partition.h"

namespace {

// a + b, or false when the sum does not fit.
bool addU64(u64 a, u64 b, u64* sum) {
  *sum = a + b;
  // An unsigned sum that wrapped is smaller than either addend: the largest u64 plus 2 gives 1, so
  // the result is false. `sum` is written in both cases.
  return *sum >= a;
}

// One sector of the disk into a buffer of the platform's alignment.
class SectorBuffer {
 public:
  // A GPT with no entries asks for 0 bytes; at least one is allocated so that there is a buffer to
  // point to.
  SectorBuffer(u64 bytes) : buffer((size_t)(bytes ? bytes : 1), sectorBufferAlignment()) {}
  u8* data() { return buffer.aligned; }

 private:
  AlignedBuffer buffer;
};

bool readOne(Disque& disk, u64 sector, u8* buffer) {
  return disk.readSectors(sector, 1, buffer, nullptr);
}

bool isZero(const u8* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

void recordUsed(BasicArray<u64>* used, u64 sector) {
  if (used) used->add(sector);
}

void recordUsedRange(BasicArray<u64>* used, u64 first, u64 last) {
  if (!used) return;
  for (u64 s = first; s <= last; s++) {
    used->add(s);
    if (s == last) break;  // last may be the largest value
  }
}

// The first sector is passed in because an entry's own value is relative for logical partitions.
// The CHS fields are copied as the table gives them, even where they disagree with the sector
// numbers.
void mappingFromEntry(const T_MbrEntry& entry, u8 mainNumber, u8 logicalNumber, u64 firstSector,
                      Disque::T_MappingRecord* record) {
  memset(record, 0, sizeof *record);
  record->mainNumber = mainNumber;
  record->logicalNumber = logicalNumber;
  record->type = entry.type;
  u16 sector, cylinder;
  unpackChs(entry.startSectorCylinder, &sector, &cylinder);
  record->startSector = sector;
  record->startCylinder = cylinder;
  record->startHead = entry.startHead;
  unpackChs(entry.endSectorCylinder, &sector, &cylinder);
  record->endSector = sector;
  record->endCylinder = cylinder;
  record->endHead = entry.endHead;
  record->firstSector = firstSector;
  record->sectorCount = entry.sectorCount;
}

// Where an extended boot record lies: through the entry's start CHS on a disk addressed by
// CHS, at `position` otherwise. False when the CHS address is not valid.
bool locateRecord(Disque& disk, const T_MbrEntry& entry, u64 position, u64* sector) {
  if (disk.getAccessType() == 0) {
    *sector = position;
    return true;
  }
  T_Chs chs;
  chs.head = entry.startHead;
  u16 s, c;
  unpackChs(entry.startSectorCylinder, &s, &c);
  chs.sector = s;
  chs.cylinder = c;
  if (!disk.isValidChs(&chs)) return false;
  *sector = disk.chsToLba(&chs);
  return true;
}

// Relies on findIndex giving an index not below the count for a value that is missing.
bool contains(const BasicArray<u64>& list, u64 value) { return findIndex(list, value) < list.getCount(); }

}  // namespace

void decodeMbrEntry(const u8* sector, u32 i, T_MbrEntry* entry) {
  // `i` must be 0 to 3. Entries are 16 bytes each, so entry 2 begins 32 bytes after entry 0.
  const u8* p = sector + MBR_ENTRIES_OFFSET + 16 * i;
  entry->bootFlag = p[0];
  entry->startHead = p[1];
  // Sector and cylinder share this word: 0x02C1 holds sector 1 in its low six bits and cylinder
  // 770 (0x302), whose two top bits are bits 6 and 7 and whose low byte is the high byte.
  entry->startSectorCylinder = le16(p + 2);
  entry->type = p[4];
  entry->endHead = p[5];
  entry->endSectorCylinder = le16(p + 6);
  entry->firstSector = le32(p + 8);
  entry->sectorCount = le32(p + 12);
}

// The signature ends the first 512 bytes, so callers check the sector size before they ask.
bool hasMbrSignature(const u8* sector) { return le16(sector + MBR_SIGNATURE_OFFSET) == MBR_SIGNATURE; }

// Fields are taken at fixed offsets, so struct padding and the host's byte order play no part. The
// last one ends at byte 92, which the sector must hold. Nothing is judged here; isValidGptHeader
// does that.
void decodeGptHeader(const u8* s, T_GptHeader* h) {
  memcpy(h->signature, s, 8);
  h->revision = le32(s + 8);
  h->headerSize = le32(s + 12);
  h->headerCrc = le32(s + 16);
  h->reserved = le32(s + 20);
  h->ownLba = le64(s + 24);
  h->alternateLba = le64(s + 32);
  h->firstUsableLba = le64(s + 40);
  h->lastUsableLba = le64(s + 48);
  memcpy(h->diskGuid, s + 56, 16);
  h->entryArrayLba = le64(s + 72);
  h->entryCount = le32(s + 80);
  h->entrySize = le32(s + 84);
  h->entryArrayCrc = le32(s + 88);
}

u32 gptCrc32(const u8* bytes, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  while (n > 0) {
    // Each call goes on from the CRC of the one before, so the pieces give the same result as one
    // pass: 2.5 GiB takes three calls.
    uInt piece = n > 0x40000000u ? 0x40000000u : (uInt)n;
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    n -= piece;
  }
  return (u32)crc;
}

namespace {

// Sectors of an entry array of `count` entries of 128 bytes.
u64 arraySectors(u32 count, u16 sectorSize) {
  // The count is widened first because 128 times a large u32 does not fit 32 bits. Part sectors
  // are rounded up: 128 entries fill 32 sectors of 512 bytes, and 5 entries (640 bytes) take 2.
  return ceilDivU64((u64)count * GPT_ENTRY_SIZE, sectorSize);
}

}  // namespace

// With `primary` null the header is judged as the primary one. Otherwise it is judged as the
// backup, which must agree with the primary on size, usable range, disk GUID and entry array.
bool isValidGptHeader(const u8* sector, u16 sectorSize, u64 expectedLba,
                      const T_GptHeader* primary) {
  if (sectorSize < GPT_HEADER_MIN_SIZE) return false;
  T_GptHeader h;
  decodeGptHeader(sector, &h);
  // The header size is held to the sector size because the CRC below runs over that many bytes of
  // the buffer.
  if (memcmp(h.signature, "EFI PART", 8) != 0 || h.revision != 0x00010000 || h.reserved != 0 ||
      h.headerSize < GPT_HEADER_MIN_SIZE || h.headerSize > sectorSize ||
      h.firstUsableLba > h.lastUsableLba || h.ownLba != expectedLba ||
      h.entrySize != GPT_ENTRY_SIZE)
    return false;
  u64 sectors = arraySectors(h.entryCount, sectorSize);
  u64 arrayEnd;
  // An array position near the top of the range could wrap to a small end and then pass the
  // comparisons below.
  if (!addU64(h.entryArrayLba, sectors, &arrayEnd)) return false;
  if (primary) {
    // The backup lies in the order usable area, array, header. On a disk of 1000 sectors with 128
    // entries, the header is at 999, the array at 967 to 998 and the last usable sector at most
    // 966.
    if (h.headerSize != primary->headerSize || h.firstUsableLba != primary->firstUsableLba ||
        h.lastUsableLba != primary->lastUsableLba ||
        memcmp(h.diskGuid, primary->diskGuid, 16) != 0 || h.entryCount != primary->entryCount ||
        h.entryArrayCrc != primary->entryArrayCrc || h.entryArrayLba <= h.lastUsableLba ||
        h.alternateLba != 1 || h.ownLba < arrayEnd)
      return false;
  } else {
    // The primary array follows the header in sector 1 and ends before the usable area: 32 sectors
    // from sector 2 end at 34, so the first usable sector must be 34 or more.
    if (h.entryArrayLba < 2 || h.firstUsableLba < arrayEnd) return false;
  }
  // The CRC is taken with its own field as zeros, on a copy so that the sector stays as read.
  u8 copy[GPT_HEADER_MIN_SIZE];
  uLong crc = crc32(0L, Z_NULL, 0);
  memcpy(copy, sector, GPT_HEADER_MIN_SIZE);
  memset(copy + 16, 0, 4);
  crc = crc32(crc, copy, GPT_HEADER_MIN_SIZE);
  // Only the first part needed a changed copy; a longer header's remaining bytes are added
  // straight from the sector.
  if (h.headerSize > GPT_HEADER_MIN_SIZE)
    crc = crc32(crc, sector + GPT_HEADER_MIN_SIZE, h.headerSize - GPT_HEADER_MIN_SIZE);
  return (u32)crc == h.headerCrc;
}

// Lists the primary entries, then follows the chain of each extended one. Every mapping listed
// holds a use of its partition that the caller must release. That is also so when a loop makes the
// table not valid, since what was read until then stays in the list.
BasicArray<Disque::T_PartitionMapping> readMbrPartitions(Disque& disk, bool* hasMbrOut,
                                                         bool* validOut,
                                                         BasicArray<u64>* usedSectors) {
  BasicArray<Disque::T_PartitionMapping> list;
  if (usedSectors) usedSectors->clear();
  bool hasMbr = true, valid = true;
  u16 sectorSize = disk.getSectorSize();
  SectorBuffer buffer(sectorSize);
  u8* sector = buffer.data();
  // The size is tested first because the signature check reads the first 512 bytes.
  if (sectorSize < 512 || !readOne(disk, 0, sector) || !hasMbrSignature(sector)) {
    if (hasMbrOut) *hasMbrOut = false;
    if (validOut) *validOut = false;
    return list;
  }
  recordUsed(usedSectors, 0);

  // All four are decoded before any chain is followed, since the same buffer is reused for the
  // chain's records.
  T_MbrEntry primaries[4];
  for (u32 i = 0; i < 4; i++) {
    decodeMbrEntry(sector, i, &primaries[i]);
    const T_MbrEntry& entry = primaries[i];
    // An unused entry still takes up its number: if entry 2 is empty, entry 3 remains partition 3.
    if (entry.type == 0 || entry.sectorCount == 0) continue;
    Disque::T_PartitionMapping mapping;
    mappingFromEntry(entry, (u8)(i + 1), 0, entry.firstSector, &mapping.record);
    mapping.partition = Partition_MBR::getOrCreate(&disk, i + 1, mapping.record, nullptr);
    list.add(mapping);
  }

  // Every record of every chain, sector 0 included: a link back to any of them is a loop.
  BasicArray<u64> visited;
  visited.add(0);
  // Logical partitions count from 5 because 1 to 4 belong to the primary entries, used or not.
  // This counter runs on through all chains, while logicalNumber restarts at 1 in each.
  u32 nextNumber = 5;
  // Taken before the chains append their logical partitions, so the loop visits the primaries
  // alone.
  size_t primaryCount = list.getCount();
  for (size_t p = 0; p < primaryCount && valid; p++) {
    Disque::T_PartitionMapping extended = list[p];
    if (!isExtendedPartitionType(extended.record.type)) continue;
    // Found by main number, not by list index, as unused entries are missing from the list. With
    // entries 1 and 3 in use, list[1] belongs to primaries[2].
    const T_MbrEntry& entry = primaries[extended.record.mainNumber - 1];
    u64 base = extended.record.firstSector;
    u64 position = base;
    u64 recordSector;
    if (!locateRecord(disk, entry, position, &recordSector)) continue;
    if (contains(visited, recordSector)) {
      valid = false;
      break;
    }
    // An extended partition whose first record cannot be read, or has no signature, stays in the
    // list without logical partitions; the table as a whole remains valid.
    if (!readOne(disk, recordSector, sector) || !hasMbrSignature(sector)) continue;
    visited.add(recordSector);
    recordUsed(usedSectors, recordSector);
    u8 logicalNumber = 1;
    u64 recordSize = extended.record.sectorCount;  // the range the current record describes
    const u64 extendedEnd = base + extended.record.sectorCount;
    while (list.getCount() < MAX_TABLE_PARTITIONS) {
      // Every used entry that is not extended is a logical partition, the first extended one
      // the link, wherever the record's writer put them. Entries 2 and 3 often hold garbage:
      // they count only when they lie inside this record's range and the extended partition.
      T_MbrEntry link;
      bool hasLink = false;
      for (u32 i = 0; i < 4 && list.getCount() < MAX_TABLE_PARTITIONS; i++) {
        T_MbrEntry data;
        decodeMbrEntry(sector, i, &data);
        if (data.sectorCount == 0) continue;
        if (isExtendedPartitionType(data.type)) {
          if (!hasLink) link = data;
          hasLink = true;
          continue;
        }
        if (data.type == 0) continue;
        // Sums of u32 values: no overflow. A record never lies before the extended partition's
        // start, so neither does what it describes.
        u64 first = position + data.firstSector;
        if (i >= 2 && ((u64)data.firstSector + data.sectorCount > recordSize ||
                       first + data.sectorCount > extendedEnd))
          continue;
        Disque::T_PartitionMapping logical;
        mappingFromEntry(data, extended.record.mainNumber, logicalNumber, first, &logical.record);
        // The logical partitions of a chain all get the extended partition of the main table as
        // container, however far down the chain they are.
        logical.partition =
            Partition_MBR::getOrCreate(&disk, nextNumber, logical.record, extended.partition);
        list.add(logical);
        nextNumber++;
        logicalNumber++;
      }
      if (!hasLink) break;
      // A link counts from the start of the extended partition, not from the current record. With
      // base 1000, a link value of 500 leads to 1500 from wherever in the chain it is read.
      position = base + link.firstSector;
      recordSize = link.sectorCount;
      // A bad address, too many records or an unreadable record just end the chain and keep what
      // was found. Only a loop makes the table not valid.
      if (!locateRecord(disk, link, position, &recordSector)) break;
      if (contains(visited, recordSector)) {
        valid = false;
        break;
      }
      // `visited` holds sector 0 and the records of earlier chains too, so the limit is for the
      // whole disk and not for one chain.
      if (visited.getCount() > MAX_EXTENDED_RECORDS) break;
      if (!readOne(disk, recordSector, sector) || !hasMbrSignature(sector)) break;
      visited.add(recordSector);
      recordUsed(usedSectors, recordSector);
    }
  }
  if (hasMbrOut) *hasMbrOut = hasMbr;
  if (validOut) *validOut = valid;
  return list;
}

// Takes the table only when both headers and both entry arrays agree. On failure the list comes
// back empty, with no uses left for the caller to release.
BasicArray<Disque::T_PartitionMapping> readGptPartitions(Disque& disk, bool* validOut,
                                                         BasicArray<u64>* usedSectors,
                                                         bool allowResize) {
  BasicArray<Disque::T_PartitionMapping> list;
  if (usedSectors) usedSectors->clear();
  u16 sectorSize = disk.getSectorSize();
  const u64 oldCount = disk.getSectorCount();
  bool resized = false;
  bool valid = true;
  SectorBuffer headerBuffer(sectorSize ? sectorSize : 1);
  u8* sector = headerBuffer.data();
  T_GptHeader primary, backup;
  if (sectorSize < GPT_HEADER_MIN_SIZE || !readOne(disk, 1, sector) ||
      !isValidGptHeader(sector, sectorSize, 1, nullptr)) {
    if (validOut) *validOut = false;
    return list;
  }
  decodeGptHeader(sector, &primary);

  // Only ever grow here: a backup header that lies before the end of a larger disk (an
  // image copied onto a bigger disk) must not shrink the disk.
  if (allowResize && primary.alternateLba != ~0ull && primary.alternateLba + 1 > oldCount)
    resized = disk.resize(primary.alternateLba + 1);

  u64 arrayBytes = (u64)primary.entryCount * GPT_ENTRY_SIZE;
  u64 sectors = arraySectors(primary.entryCount, sectorSize);
  u64 primaryEnd = primary.entryArrayLba + sectors;  // bounded by the header checks
  // Read after the possible growth, since the backup header may lie past the disk's former end.
  if (!readOne(disk, primary.alternateLba, sector) ||
      !isValidGptHeader(sector, sectorSize, primary.alternateLba, &primary)) {
    valid = false;
  } else {
    // The check has placed the backup array before its header, so the span cannot go below zero.
    // Header 999 and array 967 give 33 sectors.
    decodeGptHeader(sector, &backup);
    // Both arrays must lie on the disk and stay within what the reader takes; the used
    // sectors are listed one by one, so their number is bounded as well.
    u64 backupSpan = primary.alternateLba - backup.entryArrayLba + 1;
    if (arrayBytes > MAX_GPT_ARRAY_BYTES || primaryEnd > disk.getSectorCount() ||
        primaryEnd > MAX_GPT_USED_SECTORS || backupSpan > MAX_GPT_USED_SECTORS) {
      valid = false;
    } else {
      recordUsedRange(usedSectors, 0, primaryEnd - 1);
      recordUsedRange(usedSectors, backup.entryArrayLba, primary.alternateLba);
    }
  }

  if (valid) {
    // Whole sectors are read, but only arrayBytes of them are compared: for 5 entries, 640 bytes
    // out of two 512-byte sectors. What follows the last entry may differ between the copies.
    u64 bytes = sectors * sectorSize;
    SectorBuffer primaryArray(bytes), backupArray(bytes);
    // The CRC is taken of the primary copy alone, as the two have just been found equal.
    if (!disk.readSectors(primary.entryArrayLba, (u32)sectors, primaryArray.data(), nullptr) ||
        !disk.readSectors(backup.entryArrayLba, (u32)sectors, backupArray.data(), nullptr) ||
        memcmp(primaryArray.data(), backupArray.data(), (size_t)arrayBytes) != 0 ||
        gptCrc32(primaryArray.data(), (size_t)arrayBytes) != primary.entryArrayCrc) {
      valid = false;
    } else {
      const u8* entries = primaryArray.data();
      for (u32 i = 0; i < primary.entryCount && valid; i++) {
        const u8* e = entries + (size_t)i * GPT_ENTRY_SIZE;
        if (isZero(e + 16, 16)) continue;
        u64 first = le64(e + 32), last = le64(e + 40);
        // An entry with a reversed range or one outside the usable area is left out, and the
        // remaining entries are still taken.
        if (first > last || first < primary.firstUsableLba || last > primary.lastUsableLba)
          continue;
        if (list.getCount() >= MAX_TABLE_PARTITIONS) {
          // More partitions than any table may hold: the GPT is not taken at all.
          valid = false;
          break;
        }
        Disque::T_PartitionMapping mapping;
        memset(&mapping.record, 0, sizeof mapping.record);
        // The number is that of the slot, so entries left out do not renumber those after them.
        mapping.record.mainNumber = (u8)(i + 1);
        T_Chs chs;
        // A GPT entry has no CHS fields; they are worked out from the sectors so that the record
        // is filled as for an MBR partition.
        disk.lbaToChs(&chs, first);
        mapping.record.startSector = chs.sector;
        mapping.record.startCylinder = chs.cylinder;
        mapping.record.startHead = chs.head;
        disk.lbaToChs(&chs, last);
        mapping.record.endSector = chs.sector;
        mapping.record.endCylinder = chs.cylinder;
        mapping.record.endHead = chs.head;
        mapping.record.firstSector = first;
        // `last` belongs to the partition: 2048 to 4095 makes 2048 sectors.
        mapping.record.sectorCount = last - first + 1;
        // The GUID pointers lead into the local array and have to last only for this call, because
        // the constructor copies the bytes.
        mapping.partition =
            Partition_GPT::getOrCreate(&disk, i + 1, mapping.record, le64(e + 48), e, e + 16);
        list.add(mapping);
      }
    }
  }

  if (!valid) {
    if (usedSectors) usedSectors->clear();
    for (size_t i = 0; i < list.getCount(); i++) list[i].partition->release(SUPPORT_ACCESS_NONE);
    list.clear();
    // A disk grown for a backup header that proved unusable gets its old size back.
    if (resized) disk.setSectorCount(oldCount);
  }
  if (validOut) *validOut = valid;
  return list;
}

namespace {

// The end is the first sector after the partition, so 100 with 50 sectors gives 150. A sum that
// does not fit becomes the largest value and fails the comparisons that need a small end.
u64 endOf(const Partition* p) {
  u64 end;
  if (!addU64(p->getFirstSector(), p->getSectorCount(), &end)) return ~0ull;
  return end;
}

// The layout rules of a table, on the list sorted by first sector.
bool isLayoutValid(Disque& disk, BasicArray<Partition*>& list, bool allowResize) {
  size_t n = list.getCount();
  if (n == 0) return true;
  // Sector 0 holds the table itself. The list is sorted, so looking at its first partition is
  // enough.
  if (list[0]->getFirstSector() == 0) return false;
  Partition* lastExtended = nullptr;
  for (size_t i = 0; i < n; i++) {
    Partition* p = list[i];
    bool logical = p->getContainer() != nullptr;
    if (i > 0) {
      Partition* before = list[i - 1];
      // What follows an extended partition may start inside it, so its start is the limit; after
      // other partitions it is their end. Behind a primary at 100 with 50 sectors, 149 is refused
      // and 150 accepted.
      u64 limit = before->isExtended() ? before->getFirstSector() : endOf(before);
      if (p->getFirstSector() < limit) return false;
    }
    // The check above sees only the neighbour. With an extended partition from 1000 to 1999 and a
    // logical one ending at 1499, a primary at 1600 passes it and is caught here.
    if (!logical && lastExtended && p->getFirstSector() < endOf(lastExtended)) return false;
    if (logical && endOf(p) > endOf(p->getContainer())) return false;
    if (p->isExtended()) lastExtended = p;
  }
  Partition* last = list[n - 1];
  // An extended partition that comes last needs only its start within the disk. With allowResize
  // the disk's size is not held against the table.
  u64 lastEnd = last->isExtended() ? last->getFirstSector() : endOf(last);
  return allowResize || lastEnd <= disk.getSectorCount();
}

// A plain selection sort will do, since the readers stop adding logical and GPT partitions at
// MAX_TABLE_PARTITIONS. Moving the pointers leaves the counted uses as they are.
void sortByFirstSector(BasicArray<Partition*>& list) {
  size_t n = list.getCount();
  for (size_t i = 0; i + 1 < n; i++) {
    size_t smallest = i;
    for (size_t j = i + 1; j < n; j++)
      if (list[j]->getFirstSector() < list[smallest]->getFirstSector()) smallest = j;
    if (smallest != i) {
      Partition* t = list[i];
      list[i] = list[smallest];
      list[smallest] = t;
    }
  }
}

}  // namespace

// Reads the MBR first and turns to the GPT only when the MBR is a protective one. The returned
// list is sorted and each partition in it carries a use, which releasePartitions gives back.
BasicArray<Partition*> Disque::readPartitionTable(bool* hasMbrOut, bool* validOut, bool* isGptOut,
                                                  BasicArray<u64>* usedSectors,
                                                  bool allowResize) {
  BasicArray<Partition*> result;
  bool hasMbr = false, valid = false, isGpt = false;
  BasicArray<Disque::T_PartitionMapping> mbr = readMbrPartitions(*this, &hasMbr, &valid, usedSectors);
  bool useMbr = true;
  // A protective MBR has a single entry of type 0xEE starting at sector 1. With further entries
  // beside it the MBR is used and the GPT not looked at.
  if (hasMbr && valid && mbr.getCount() == 1 && mbr[0].record.type == 0xEE &&
      mbr[0].record.firstSector == 1) {
    bool gptValid = false;
    BasicArray<u64> gptUsed;
    BasicArray<Disque::T_PartitionMapping> gpt =
        readGptPartitions(*this, &gptValid, usedSectors ? &gptUsed : nullptr, allowResize);
    if (gptValid) {
      useMbr = false;
      isGpt = true;
      // The GPT's sectors were gathered apart, so the MBR's list is still there when the GPT is
      // refused.
      if (usedSectors) *usedSectors = gptUsed;
      // The protective partition does not go into the result, so its use has to be given back
      // here.
      mbr[0].partition->release(SUPPORT_ACCESS_NONE);
      for (size_t i = 0; i < gpt.getCount(); i++) result.add(gpt[i].partition);
    } else {
      for (size_t i = 0; i < gpt.getCount(); i++) gpt[i].partition->release(SUPPORT_ACCESS_NONE);
    }
  }
  // After a refused GPT this leaves the 0xEE entry in the result as an ordinary MBR partition.
  if (useMbr)
    for (size_t i = 0; i < mbr.getCount(); i++) result.add(mbr[i].partition);

  // A table whose chain loops is not trusted at all.
  if (hasMbr && !valid) releasePartitions(result);
  if (result.getCount() > 0) {
    // Comes before the sort and the layout check, so that both work on the list as this call
    // leaves it.
    mapSystemPartitions(*this, &result);
    sortByFirstSector(result);
    if (!isLayoutValid(*this, result, allowResize)) {
      // One broken rule drops the whole table. hasMbr stays true, which lets the caller tell a bad
      // table from a missing one.
      releasePartitions(result);
      valid = false;
      isGpt = false;
    }
  }
  // A valid table without partitions keeps its used sectors, sector 0 among them.
  if (!valid && usedSectors) usedSectors->clear();
  if (hasMbrOut) *hasMbrOut = hasMbr;
  if (validOut) *validOut = valid;
  if (isGptOut) *isGptOut = isGpt;
  return result;
}

// The list is emptied as well because a release may destroy the partition behind a pointer.
void releasePartitions(BasicArray<Partition*>& partitions) {
  for (size_t i = 0; i < partitions.getCount(); i++) partitions[i]->release(SUPPORT_ACCESS_NONE);
  partitions.clear();
}

// `signature` is written only when the result is true.
bool diskSignature(Disque& disk, u32* signature) {
  if (disk.getSectorSize() < 512) return false;
  SectorBuffer buffer(disk.getSectorSize());
  if (!readOne(disk, 0, buffer.data()) || !hasMbrSignature(buffer.data())) return false;
  *signature = le32(buffer.data() + 440);
  return true;
}

bool diskGuid(Disque& disk, u8* guid) {
  // Cleared first, so a false result leaves zeros and not the caller's old bytes.
  memset(guid, 0, 16);
  u16 sectorSize = disk.getSectorSize();
  if (sectorSize < GPT_HEADER_MIN_SIZE) return false;
  SectorBuffer buffer(sectorSize);
  if (!readOne(disk, 1, buffer.data()) || !isValidGptHeader(buffer.data(), sectorSize, 1, nullptr))
    return false;
  // Offset 56 is the disk GUID's place in the header; the bytes are handed over in their stored
  // order.
  memcpy(guid, buffer.data() + 56, 16);
  return true;
}
