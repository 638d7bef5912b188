// The partition-table test of the Test menu. It reads the support itself, sector by sector,
// and turns everything it finds into checks: the MBR, the chain of extended MBR sectors
// behind every extended entry, the GPT behind a single protective entry (both headers, both
// entry arrays and their CRC-32), then the layout of every partition found. Every count,
// offset and size it reads is bounded before it reads, allocates or loops with it, so a
// damaged or crafted table gives failing checks, never a hang or an oversized allocation.
#include "structviews/supporttest_partitions.h"

#include <stdlib.h>
#include <string.h>

#include "views/display_host.h"
#include "structviews/view_builders.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "structviews/supporttests.h"
#include "support/disque.h"
#include "support/partition_table.h"
#include "support/partition_types.h"

namespace {

const u64 kGptSignature = 6075990659671082565ull;  // "EFI PART"
const u32 kGptRevision = 65536;
const u8 kGptProtectiveType = 238;
const u64 kLastSector = ~(u64)0;

u64 addSaturated(u64 a, u64 b) {
  u64 sum = a + b;
  return sum < a ? kLastSector : sum;
}

// Two byte runs as a check value: 0 when equal, 1 when they differ.
u64 comparison(const void* a, const void* b, u64 n) {
  return n && memcmp(a, b, (size_t)n) != 0 ? 1 : 0;
}

// How many entries of entrySize bytes differ between two arrays of n bytes (a last partial
// entry counts as one).
u64 differingEntries(const u8* a, const u8* b, u64 n, u32 entrySize) {
  if (entrySize == 0) return memcmp(a, b, (size_t)n) != 0;
  u64 count = 0;
  for (u64 at = 0; at < n; at += entrySize) {
    u64 piece = n - at < entrySize ? n - at : entrySize;
    if (memcmp(a + at, b + at, (size_t)piece) != 0) count++;
  }
  return count;
}

// Adds the check; true when it passes.
bool addCheck(ExpectedValuesList* list, ExpectedValue* value) {
  list->add(value);
  return value->check() == 0;
}

void addMessage(ExpectedValuesList* list, const char* text, u32 code) {
  list->add(new MessageExpectedValue(text, code));
}

// The most a range may reach below a count (count - 1), 0 for no count at all: a range
// whose minimum is at least 1 then fails, as nothing lies on an empty support.
u64 lastOf(u64 count) { return count ? count - 1 : 0; }

// The GPT entries view shows as many 128-byte entries as the data holds, whatever view
// word the result window passes.
FileSystemWindow* gptEntriesOfTest(u8* data, u64 size, DisplayHost* display, u8 updateLinked,
                                   u64 firstElement, u64, u64 elementToReach, const char* title,
                                   UserParameter* parameter) {
  return createGptEntriesView(data, size, display, updateLinked, firstElement, GPT_ENTRY_SIZE,
                              elementToReach, title, parameter);
}

ExpectedValuesList* newSectorList(ExpectedValuesLists* lists, const char* title, u64 sector,
                                  ViewAsBuilder builder) {
  ExpectedValuesList* list = new ExpectedValuesList(title, sector, nullptr, 0, builder, 0, 1);
  lists->add(list);
  return list;
}

// Reads count sectors from `sector` as the list's data; false, the list left without data,
// when they cannot all be read.
bool readInto(Support_Bloc* support, ExpectedValuesList* list, u64 sector, u32 count) {
  u64 bytes = (u64)count * support->getSectorSize();
  if (count == 0) return true;
  u8* data = (u8*)allocateMemory(bytes);
  if (!support->readSectors(sector, count, data, nullptr)) {
    free(data);
    return false;
  }
  list->setPosition(sector, data, bytes, 1);
  return true;
}

bool isExtended(u8 type) { return isExtendedPartitionType(type); }

T_Chs startOf(const T_MbrEntry& entry) {
  T_Chs chs;
  chs.head = entry.startHead;
  u16 sector, cylinder;
  unpackChs(entry.startSectorCylinder, &sector, &cylinder);
  chs.sector = sector;
  chs.cylinder = cylinder;
  return chs;
}

T_PartitionInfo infoOfEntry(const T_MbrEntry& entry, u32 mainNumber, u32 logicalNumber,
                            u64 firstSector) {
  T_PartitionInfo info;
  memset(&info, 0, sizeof info);
  info.mainNumber = mainNumber;
  info.logicalNumber = logicalNumber;
  info.type = entry.type;
  info.startHead = entry.startHead;
  unpackChs(entry.startSectorCylinder, &info.startSector, &info.startCylinder);
  info.endHead = entry.endHead;
  unpackChs(entry.endSectorCylinder, &info.endSector, &info.endCylinder);
  info.firstSector = firstSector;
  info.sectorCount = entry.sectorCount;
  info.mainFlag = logicalNumber == 0;
  return info;
}

// The lines of one MBR entry; true when it defines a partition.
bool describeEntry(ExpectedValuesList* list, const T_MbrEntry& entry) {
  if (entry.type == 0) {
    addMessage(list, "No partition type", 0);
    return false;
  }
  if (entry.sectorCount == 0) {
    addMessage(list, "Empty partition", 0);
    return false;
  }
  addMessage(list, "Defined partition", 0);
  return true;
}

bool contains(const BasicArray<u64>& list, u64 value) {
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i] == value) return true;
  return false;
}

struct TestState {
  Support_Bloc* support;
  u16 sectorSize;
  ExpectedValuesLists* lists;
  BasicArray<T_PartitionInfo> partitions;
  // The MBR and every extended MBR sector read, all chains together: a link back to any of
  // them is a loop.
  BasicArray<u64> visited;
};

// Where an extended MBR sector lies: `position`, or on a support addressed by CHS the start
// address of the entry, checked in `list` first. False when that address is not valid.
bool locateExtendedSector(TestState& t, ExpectedValuesList* list, const T_MbrEntry& entry,
                          u64 position, u64* sector) {
  if (t.support->getAccessType() == 0) {
    *sector = position;
    return true;
  }
  T_Chs chs = startOf(entry);
  if (!checkChsAddress(list, &chs, t.support)) return false;
  *sector = t.support->chsToLba(&chs);
  return true;
}

// A new "Extended MBR sector" list for the sector, read; false when the chain cannot go on:
// the sector was read already, the chain is longer than any table may be, or the sector
// cannot be read. `from` takes the message of a loop or an overlong chain.
bool openExtendedSector(TestState& t, ExpectedValuesList* from, u64 sector,
                        ExpectedValuesList** out, u8* data) {
  if (contains(t.visited, sector)) {
    char text[96];
    formatText(text, sizeof text, "Extended MBR sector " PRINT_U64 " is already in the chain.",
               sector);
    addMessage(from, text, 2);
    return false;
  }
  // Sector 0 is in the list, hence the + 1.
  if (t.visited.getCount() >= MAX_EXTENDED_RECORDS + 1) {
    addMessage(from, "Too many extended MBR sectors.", 2);
    return false;
  }
  t.visited.add(sector);
  ExpectedValuesList* list = newSectorList(t.lists, "Extended MBR sector", sector, createMbrView);
  *out = list;
  if (!readInto(t.support, list, sector, 1)) {
    addMessage(list, "Unable to read extended MBR sector.", 2);
    return false;
  }
  memcpy(data, list->getData(), t.sectorSize);
  return true;
}

void walkExtendedChain(TestState& t, ExpectedValuesList* mbrList, const T_MbrEntry& mainEntry,
                       const T_PartitionInfo& extended, u8* data) {
  char text[64];
  formatText(text, sizeof text, "Extended definition of main partition %u", extended.mainNumber);
  addMessage(mbrList, text, 0);
  u64 sector;
  if (!locateExtendedSector(t, mbrList, mainEntry, extended.firstSector, &sector)) return;
  ExpectedValuesList* list = nullptr;
  if (!openExtendedSector(t, mbrList, sector, &list, data)) return;
  // The first record's marker is reported but does not stop the walk.
  list->add(new SimpleExpectedValue("Boot marker", le16(data + MBR_SIGNATURE_OFFSET),
                                    MBR_SIGNATURE, 2));
  const u64 chainBase = extended.firstSector;
  u64 base = chainBase;
  u32 logical = 1;
  while (t.partitions.getCount() <= 254) {
    T_MbrEntry first, second, link;
    decodeMbrEntry(data, 0, &first);
    decodeMbrEntry(data, 1, &second);
    if (isExtended(first.type)) {
      link = first;
    } else {
      addMessage(list, "Partition 0 definition", 0);
      if (describeEntry(list, first))
        t.partitions.add(infoOfEntry(first, extended.mainNumber, logical++, base + first.firstSector));
      if (!isExtended(second.type)) {
        addMessage(list, "No additional partition in extended chain", 0);
        return;
      }
      link = second;
    }
    base = chainBase + link.firstSector;
    if (!locateExtendedSector(t, list, link, base, &sector)) return;
    ExpectedValuesList* next = nullptr;
    if (!openExtendedSector(t, list, sector, &next, data)) return;
    list = next;
    if (!addCheck(list, new SimpleExpectedValue("Boot marker", le16(data + MBR_SIGNATURE_OFFSET),
                                                MBR_SIGNATURE, 2)))
      return;
  }
}

// The entry array of a header into its list: false when it is larger than the partition
// reader takes (a failing check, nothing read) or cannot be read.
bool readEntryArray(TestState& t, ExpectedValuesList* list, const u8* header,
                    const char* failure) {
  u64 bytes = (u64)le32(header + 84) * le32(header + 80);
  if (!addCheck(list, new RangeExpectedValue("Partition entries size", bytes, 0,
                                             MAX_GPT_ARRAY_BYTES, 2)))
    return false;
  u32 sectors = (u32)ceilDivU64(bytes, t.sectorSize);
  if (!readInto(t.support, list, le64(header + 72), sectors)) {
    addMessage(list, failure, 2);
    return false;
  }
  return true;
}

// The "Partition entries CRC" check of an array read into its list; true when it passes.
bool entriesCrcPasses(ExpectedValuesList* list, const u8* header, u64 bytes) {
  u64 read = list->getDataSize();
  if (bytes > read) bytes = read;
  return addCheck(list, new SimpleExpectedValue("Partition entries CRC", le32(header + 88),
                                                gptCrc32(list->getData(), (size_t)bytes), 2));
}

void checkGpt(TestState& t, ExpectedValuesList* mbrList) {
  const T_PartitionInfo only = t.partitions[0];
  addMessage(mbrList, "Check if GPT definition", 0);
  bool isGpt = addCheck(mbrList, new SimpleExpectedValue("Partition type is GPT one     ",
                                                         only.type, kGptProtectiveType, 0)) &&
               only.type == kGptProtectiveType;
  mbrList->add(new SimpleExpectedValue("First sector is GPT header one", only.firstSector, 1, 0));
  if (!isGpt || only.firstSector != 1) return;

  ExpectedValuesList* headerList = newSectorList(t.lists, "GPT header", 1, createGptHeaderView);
  if (!readInto(t.support, headerList, 1, 1)) {
    addMessage(headerList, "Unable to read GPT header sector.", 2);
    return;
  }
  const u8* mainHeader = headerList->getData();
  if (!checkGptHeader(headerList, mainHeader, t.sectorSize, 1, nullptr)) return;

  // The support must reach the backup header; a sector number at the very end of the
  // numbering has no count after it and asks nothing.
  u64 backupSector = le64(mainHeader + 32);
  if (backupSector != kLastSector && t.support->getSectorCount() != backupSector + 1 &&
      !forceSupportSize(t.support, backupSector + 1, false))
    addMessage(headerList, "Unable to force support size to reach GPT header backup", 1);

  ExpectedValuesList* backupList =
      newSectorList(t.lists, "GPT header backup", backupSector, createGptHeaderView);
  if (!readInto(t.support, backupList, backupSector, 1)) {
    addMessage(backupList, "Unable to read GPT header backup sector.", 2);
    return;
  }
  const u8* backupHeader = backupList->getData();
  if (!checkGptHeader(backupList, backupHeader, t.sectorSize, backupSector, mainHeader)) return;

  ExpectedValuesList* entries = newSectorList(t.lists, "Partition entries sectors",
                                              le64(mainHeader + 72), gptEntriesOfTest);
  ExpectedValuesList* backupEntries = newSectorList(t.lists, "Partition entries backup sectors",
                                                    le64(backupHeader + 72), gptEntriesOfTest);
  bool mainRead = readEntryArray(t, entries, mainHeader, "Unable to read partition entries sectors.");
  bool backupRead = readEntryArray(t, backupEntries, backupHeader,
                                   "Unable to read partition entries backup sectors.");
  if (!mainRead && !backupRead) return;
  // Both headers name the same count and size (checked above), so both arrays are as large.
  u64 bytes = (u64)le32(mainHeader + 84) * le32(mainHeader + 80);
  // Each array against its own header's CRC first: a damaged copy must not condemn the
  // good one, and the partitions come from a copy that passes.
  bool mainGood = mainRead && entriesCrcPasses(entries, mainHeader, bytes);
  bool backupGood = backupRead && entriesCrcPasses(backupEntries, backupHeader, bytes);
  if (mainRead && backupRead) {
    // The difference goes to the main copy only when it alone is at fault.
    ExpectedValuesList* to = !mainGood && backupGood ? entries : backupEntries;
    to->add(new SimpleExpectedValue(
        "Same partition entries and backup",
        differingEntries(entries->getData(), backupEntries->getData(), bytes, le32(mainHeader + 84)),
        0, 2));
  }
  bool useMain = mainGood || (!backupGood && mainRead);
  ExpectedValuesList* used = useMain ? entries : backupEntries;
  const u8* header = useMain ? mainHeader : backupHeader;
  const u8* array = used->getData();
  u64 read = used->getDataSize();

  // The protective entry is not a partition of the disk.
  t.partitions.clear();
  u32 count = le32(header + 80);
  u64 firstUsable = le64(header + 40), lastUsable = le64(header + 48);
  static const u8 zeroGuid[16] = {0};
  for (u32 i = 0; i < count && (u64)(i + 1) * GPT_ENTRY_SIZE <= read; i++) {
    const u8* e = array + (u64)i * GPT_ENTRY_SIZE;
    char text[32];
    formatText(text, sizeof text, "Partition %u", i);
    addMessage(used, text, 0);
    if (memcmp(e + 16, zeroGuid, 16) == 0) {
      addMessage(used, "No partition type", 0);
      continue;
    }
    u64 first = le64(e + 32), last = le64(e + 40);
    bool ok = addCheck(used, new RangeExpectedValue("First partition sector", first, firstUsable,
                                                    last, 2));
    ok = addCheck(used, new RangeExpectedValue("Last partition sector ", last, first, lastUsable,
                                               2)) &&
         ok;
    if (!ok) continue;
    // No table holds more partitions than the partition reader takes.
    if (t.partitions.getCount() >= MAX_TABLE_PARTITIONS) {
      addMessage(used, "Too many partitions defined.", 2);
      return;
    }
    T_PartitionInfo info;
    memset(&info, 0, sizeof info);
    info.mainNumber = i + 1;
    T_Chs chs;
    t.support->lbaToChs(&chs, first);
    info.startHead = chs.head, info.startSector = chs.sector, info.startCylinder = chs.cylinder;
    t.support->lbaToChs(&chs, last);
    info.endHead = chs.head, info.endSector = chs.sector, info.endCylinder = chs.cylinder;
    info.firstSector = first;
    info.sectorCount = last - first == kLastSector ? kLastSector : last - first + 1;
    info.mainFlag = 1;
    t.partitions.add(info);
  }
}

// By first sector, equal first sectors kept in the order they were found.
void sortByFirstSector(BasicArray<T_PartitionInfo>& list) {
  size_t n = list.getCount();
  for (size_t i = 0; i + 1 < n; i++) {
    size_t smallest = i;
    for (size_t j = i + 1; j < n; j++)
      if (list[j].firstSector < list[smallest].firstSector) smallest = j;
    if (smallest == i) continue;
    T_PartitionInfo moved = list[smallest];
    memmove(&list[i + 1], &list[i], (smallest - i) * sizeof(T_PartitionInfo));
    list[i] = moved;
  }
}

void checkLayout(TestState& t) {
  sortByFirstSector(t.partitions);
  ExpectedValuesList* list = new ExpectedValuesList("No overlapping partitions", 0, nullptr, 0,
                                                    nullptr, 0, 0);
  t.lists->add(list);
  u64 sectors = t.support->getSectorCount();
  u64 nextAllowed = 1;
  u64 extendedEnd = 0;  // none open
  bool extendedOpen = false;
  for (size_t i = 0; i < t.partitions.getCount(); i++) {
    const T_PartitionInfo& p = t.partitions[i];
    char text[48];
    formatText(text, sizeof text, "Part. %3u-%3u after prev.", p.mainNumber, p.logicalNumber);
    list->add(new RangeExpectedValue(text, p.firstSector, nextAllowed, lastOf(sectors), 2));
    u64 end = addSaturated(p.firstSector, p.sectorCount);
    if (p.mainFlag) {
      if (extendedOpen)
        list->add(new RangeExpectedValue("Part. after previous ext.", p.firstSector, extendedEnd,
                                         lastOf(sectors), 2));
      if (isExtended(p.type)) {
        nextAllowed = p.firstSector;
        extendedEnd = end;
        extendedOpen = true;
      } else {
        nextAllowed = end;
        extendedOpen = false;
        extendedEnd = 0;
      }
    } else {
      nextAllowed = end;
      list->add(new RangeExpectedValue("Part. inside extended    ", end, p.firstSector,
                                       extendedEnd, 2));
    }
  }
  list->add(new RangeExpectedValue("Part. inside support     ", nextAllowed, 1, sectors, 2));
}

}  // namespace

bool checkChsAddress(ExpectedValuesList* list, const T_Chs* start, const Support_Bloc* support) {
  // No address fits a geometry with no heads or no cylinders: the ranges then fail.
  u64 heads = support->getHeads(), cylinders = support->getCylinders();
  bool ok = addCheck(list, new RangeExpectedValue("Start sector head    ", start->head,
                                                  heads ? 0 : 1, lastOf(heads), 2));
  ok = addCheck(list, new RangeExpectedValue("Start sector in track", start->sector, 1,
                                             support->getSectorsPerTrack(), 2)) &&
       ok;
  ok = addCheck(list, new RangeExpectedValue("Start sector track   ", start->cylinder,
                                             cylinders ? 0 : 1, lastOf(cylinders), 2)) &&
       ok;
  return ok;
}

bool checkGptHeader(ExpectedValuesList* list, const u8* header, u16 sectorSize, u64 sector,
                    const u8* mainHeader) {
  u32 headerSize = le32(header + 12);
  u64 firstUsable = le64(header + 40), lastUsable = le64(header + 48);
  u64 entriesStart = le64(header + 72);
  u64 entriesEnd = addSaturated(
      entriesStart, ceilDivU64((u64)le32(header + 84) * le32(header + 80), sectorSize));
  bool ok = addCheck(list, new SimpleExpectedValue("Signature            ", le64(header),
                                                   kGptSignature, 2));
  ok = addCheck(list, new SimpleExpectedValue("Revision             ", le32(header + 8),
                                              kGptRevision, 2)) && ok;
  ok = addCheck(list, new SimpleExpectedValue("Reserved             ", le32(header + 20), 0, 2)) &&
       ok;
  bool sizeOk = addCheck(list, new RangeExpectedValue("Size                 ", headerSize,
                                                      GPT_HEADER_MIN_SIZE, sectorSize, 2));
  ok = sizeOk && ok;
  ok = addCheck(list, new RangeExpectedValue("Last data sector     ", lastUsable, firstUsable,
                                             kLastSector, 2)) && ok;
  ok = addCheck(list, new SimpleExpectedValue("Current header sector", le64(header + 24), sector,
                                              2)) && ok;
  ok = addCheck(list, new SimpleExpectedValue("Part. entry size     ", le32(header + 84),
                                              GPT_ENTRY_SIZE, 2)) && ok;
  if (!mainHeader) {
    // Entries start below the first usable sector: none do when it is 0 or 1.
    ok = addCheck(list, new RangeExpectedValue("Part. entries start  ", entriesStart, 2,
                                               firstUsable ? firstUsable - 1 : 0, 2)) && ok;
    ok = addCheck(list, new RangeExpectedValue("Part. entries end    ", entriesEnd, 2,
                                               firstUsable, 2)) && ok;
  } else {
    // Nothing lies after the last sector of the numbering.
    u64 after = lastUsable == kLastSector ? kLastSector : lastUsable + 1;
    u64 afterLimit = lastUsable == kLastSector ? kLastSector - 1 : kLastSector;
    ok = addCheck(list, new SimpleExpectedValue("Other header sector  ", le64(header + 32), 1,
                                                2)) && ok;
    ok = addCheck(list, new RangeExpectedValue("Part. entries start  ", entriesStart, after,
                                               afterLimit, 2)) && ok;
    ok = addCheck(list, new RangeExpectedValue("Part. entries end    ", entriesEnd, after,
                                               lastUsable == kLastSector ? 0 : sector, 2)) && ok;
    addMessage(list, "Checking backup definitions against main ones", 0);
    ok = addCheck(list, new SimpleExpectedValue("Size                 ", headerSize,
                                                le32(mainHeader + 12), 2)) && ok;
    ok = addCheck(list, new SimpleExpectedValue("First data sector    ", firstUsable,
                                                le64(mainHeader + 40), 2)) && ok;
    ok = addCheck(list, new SimpleExpectedValue("Last data sector     ", lastUsable,
                                                le64(mainHeader + 48), 2)) && ok;
    ok = addCheck(list, new SimpleExpectedValue("Disk GUID            ",
                                                comparison(header + 56, mainHeader + 56, 16), 0,
                                                2)) && ok;
    ok = addCheck(list, new SimpleExpectedValue("Part. entries number ", le32(header + 80),
                                                le32(mainHeader + 80), 2)) && ok;
    ok = addCheck(list, new SimpleExpectedValue("Part. entry size     ", le32(header + 84),
                                                le32(mainHeader + 84), 2)) && ok;
    ok = addCheck(list, new SimpleExpectedValue("Part. entries CRC    ", le32(header + 88),
                                                le32(mainHeader + 88), 2)) && ok;
  }
  // The CRC covers header-size bytes, which must lie inside the sector read.
  if (!sizeOk) {
    addMessage(list, "Checksum             : not checked, the size is not valid", 2);
    return false;
  }
  u8* copy = (u8*)allocateMemory(headerSize);
  memcpy(copy, header, headerSize);
  memset(copy + 16, 0, 4);
  u32 crc = gptCrc32(copy, headerSize);
  free(copy);
  return addCheck(list, new SimpleExpectedValue("Checksum             ", le32(header + 16), crc, 2)) &&
         ok;
}

bool forceSupportSize(Support_Bloc* support, u64 sectorCount, bool restore) {
  if (restore) {
    support->setSectorCount(sectorCount);
    return true;
  }
  Disque* disk = dynamic_cast<Disque*>(support);
  return disk ? disk->resize(sectorCount) : true;
}

ExpectedValuesLists* testSupportPartitions(Support_Bloc* support) {
  ExpectedValuesLists* lists = new ExpectedValuesLists();
  TestState t;
  t.support = support;
  t.sectorSize = support->getSectorSize();
  t.lists = lists;
  ExpectedValuesList* mbrList = newSectorList(lists, "MBR sector", 0, createMbrView);
  // The MBR's four entries and its marker need 512 bytes.
  if (t.sectorSize < 512) {
    mbrList->setViewBuilder(nullptr, 0);
    addMessage(mbrList, "Too small sector size.", 2);
    return lists;
  }
  const u64 countAtStart = support->getSectorCount();
  u8* data = (u8*)allocateMemory(t.sectorSize);

  if (!readInto(support, mbrList, 0, 1)) {
    addMessage(mbrList, "Unable to read MBR sector.", 2);
  } else {
    t.visited.add(0);
    const u8* mbr = mbrList->getData();
    mbrList->add(new SimpleExpectedValue("Boot marker", le16(mbr + MBR_SIGNATURE_OFFSET),
                                         MBR_SIGNATURE, 2));
    T_MbrEntry entries[4];
    for (u32 i = 0; i < 4; i++) {
      decodeMbrEntry(mbr, i, &entries[i]);
      char text[32];
      formatText(text, sizeof text, "Main partition %u", i + 1);
      addMessage(mbrList, text, 0);
      if (describeEntry(mbrList, entries[i]))
        t.partitions.add(infoOfEntry(entries[i], i + 1, 0, entries[i].firstSector));
    }
    size_t mainCount = t.partitions.getCount();
    for (size_t p = 0; p < mainCount; p++) {
      T_PartitionInfo main = t.partitions[p];
      if (isExtended(main.type))
        walkExtendedChain(t, mbrList, entries[main.mainNumber - 1], main, data);
    }
    if (t.partitions.getCount() == 1 && allChecksPassed(*lists)) checkGpt(t, mbrList);
  }

  if (t.partitions.getCount() > 0) checkLayout(t);
  if (support->getSectorCount() != countAtStart) forceSupportSize(support, countAtStart, true);
  free(data);
  return lists;
}

ExpectedValuesLists* testDiskPartitions(DisplayHost* display) {
  Support_Bloc* support = display ? display->getSupport() : nullptr;
  if (!support) return nullptr;
  return testSupportPartitions(support);
}
