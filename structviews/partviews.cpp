// Partition-table views: MBR and extended sectors, GPT header and entries.
#include "structviews/partviews.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "ui/dialog_fields.h"
#include "support/support_config.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "foundation/stringarray.h"
#include "structviews/bitfield.h"
#include "structviews/checksum_review.h"
#include "structviews/dialogs.h"
#include "structviews/help_pages.h"
#include "structviews/viewsupport.h"
#include "support/disque.h"
#include "support/partition.h"
#include "support/partition_types.h"
#include "support/support_bloc.h"

using namespace viewsupport;

typedef T_FileSystemItemDesc D;

// Both scans are defined at the end of the file but are hung on windows by the builders further
// up, so they are declared here, outside the unnamed namespace.
bool reviewGptHeader(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
bool reviewGptEntries(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);

namespace {

// ---------------------------------------------------------------- tables

D chsChildren[3] = {
    {0, 1, "Head:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Sector:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Cylinder:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};

// The sizes add up to the 16 bytes of a partition entry: 1 + 3 + 1 + 3 + 4 + 4. The order of the
// lines matters as well: gotoPartitionBootSector, started from "First sector", finds the type five
// lines above it (three CHS lines, the "End sector" line, then the type). A line added between
// them must change that distance.
D mbrPartition[6] = {
    {0, 1, "Active flag      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 3, "Start sector     :", D::LineGroup, 0, chsChildren, 3, createChsItem, nullptr},
    {0, 1, "Partition type   :", D::NumericLine, 0, nullptr, 0, createPartitionTypeItem,
     choosePartitionType},
    {0, 3, "End sector       :", D::LineGroup, 0, chsChildren, 3, createChsItem, nullptr},
    {0, 4, "First sector     :", D::NumericLine, 0, nullptr, 0, nullptr, gotoPartitionBootSector},
    {0, 4, "Number of sectors:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};

// The layout covers 512 bytes: 440 + 4 + 2 + 4 * 16 + 2. The repeat word 3 means three more after
// the first, so four entries. They start at byte 446 and the boot marker at byte 510, the same
// offsets describePartitionSector uses when it reads the sector directly.
D mbrTable[6] = {
    {0, 440, "Boot code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Windows disk signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Unused           :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {1, 16, "Partition", D::ColumnGroup, 3, mbrPartition, 6, nullptr, nullptr},
    {0, 2, "^Boot marker:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
};

// The offsets that the rest of the file writes as numbers follow from these sizes: CRC at 16,
// other header at 32, entries sector at 72, their number at 80, their size at 84, their CRC at 88,
// end at 92. The actions find their neighbours by line distance and mostly check the labels, so
// moving or renaming a line here must be matched in them.
D gptHeaderTable[15] = {
    {0, 8, "Signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Revision                :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Size                    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "CRC                     :", D::NumericLine, 0, nullptr, 0, nullptr, computeGptHeaderCrc},
    {0, 4, "Reserved                :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Current header sector   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Other header sector     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "First usable sector     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Last usable sector      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 16, "Disk GUID:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Partition entries sector:", D::NumericLine, 0, nullptr, 0, nullptr,
     gotoGptEntriesFromSector},
    {0, 4, "Partition entries number:", D::NumericLine, 0, nullptr, 0, nullptr,
     gotoGptEntriesFromNumber},
    {0, 4, "Partition entry size    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Partition entries CRC   :", D::NumericLine, 0, nullptr, 0, nullptr, computeGptEntriesCrc},
    {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
};

// Bit 30 lies just above the 30 bits that hold a size, the ones gptEntryShape keeps with
// 0x3FFFFFFF. For the name, 72 with this flag becomes 0x40000048.
const u32 kZeroPadded = 0x40000000u;

// The first six fields fill the 128 bytes of a standard entry: 16 + 16 + 8 + 8 + 8 + 72. The
// seventh is a template of size zero; createGptEntriesView works on a copy, gives that field its
// size when entries are larger, and leaves it out otherwise.
D gptEntryFields[7] = {
    {0, 16, "Type GUID:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 16, "Partition GUID:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "First sector:", D::NumericLine, 0, nullptr, 0, nullptr, gotoGptPartitionBootSector},
    {0, 8, "Last sector :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Flags       :", D::NumericLine, 0, nullptr, 0, nullptr, editGptEntryFlags},
    {0, kZeroPadded | 72, "Name        :", D::Utf16Line, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Unused:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------- help

T_FileSystemHelpEntry mbrHelp[1] = {
    {"Master boot record and extended partition sectors\n\n"
     "Item name               Size  Description                              Key    Action\n"
     "Boot code               440   Code run by the BIOS at start.\n"
     "Windows disk signature  4     Identifier of the disk.\n"
     "Unused                  2     Usually 0.\n"
     "Partition 1 to 4        16    Partition entries (see below).\n"
     "Boot marker             2     0xAA55 value to mark bootable sector.\n\n"
     "Partition entry:\n"
     "Active flag             1     0x80 for the partition that boots.\n"
     "Start sector            3     CHS address of the first sector.\n"
     "  Head                  1     Head number.\n"
     "  Sector                6b    Sector number (1 to 63).\n"
     "  Cylinder              10b   Cylinder number (0 to 1023).\n"
     "Partition type          1     Kind of partition.               Enter  Select partition type in list.\n"
     "End sector              3     CHS address of the last sector.\n"
     "First sector            4     LBA of the first sector (relative\n"
     "                              in an extended partition sector). Enter  Go to partition.\n"
     "Number of sectors       4     Size of the partition in sectors.\n",
     nullptr, 0, nullptr},
};

// Placed before the header's help because that page links to this one.
T_FileSystemHelpEntry gptEntriesHelp[1] = {
    {"GPT partition entries\n\n"
     "Item name       Size  Description                         Key    Action\n"
     "Type GUID       16    Kind of partition (0 when unused).\n"
     "Partition GUID  16    Unique identifier of the partition.\n"
     "First sector    8     First sector of the partition.      Enter  Go to partition.\n"
     "Last sector     8     Last sector of the partition.\n"
     "Flags           8     Attribute bits.                     Enter  Display flags detail.\n"
     "Name            72    Name of partition in UTF-16.\n"
     "Unused          Var.  Rest of an entry larger than 128 bytes.\n",
     nullptr, 0, nullptr},
};

// The text is cut in the middle of a table row so that the words "partition entries" can carry the
// link to the entries page; the second piece continues the same row. Its length, 2, is repeated in
// createGptHeaderView.
T_FileSystemHelpEntry gptHeaderHelp[2] = {
    {"GPT header\n\n"
     "Item name                 Size  Description                       Key    Action\n"
     "Signature                 8     \"EFI PART\".\n"
     "Revision                  4     Version of the format (0x10000).\n"
     "Size                      4     Size of this header (92).\n"
     "CRC                       4     Checksum of this header.          Enter  Compute checksum.\n"
     "Reserved                  4     0.\n"
     "Current header sector     8     Sector of this header.\n"
     "Other header sector       8     Sector of the other header.\n"
     "First usable sector       8     First sector partitions may use.\n"
     "Last usable sector        8     Last sector partitions may use.\n"
     "Disk GUID                 16    Identifier of the disk.\n"
     "Partition entries sector  8     First sector of the ",
     "partition entries", 1, gptEntriesHelp},
    {".                                                  Enter  Go to partition entries.\n"
     "Partition entries number  4     Number of entries.                Enter  Go to partition entries.\n"
     "Partition entry size      4     Size of an entry (128).\n"
     "Partition entries CRC     4     Checksum of the entries.          Enter  Compute checksum.\n",
     nullptr, 0, nullptr},
};

// The masks need 64-bit constants, since bits 60 to 63 would not fit in an int. The number of rows
// is repeated as 4 in editGptEntryFlags.
T_BitFieldDesc gptFlags[4] = {
    {0x1ull, "keep", nullptr},
    {1ull << 60, "read only", nullptr},
    {1ull << 62, "hidden", nullptr},
    {1ull << 63, "no mount", nullptr},
};

u64 le(const u8* p, u32 n) { return readLittleEndian(p, n); }

// What the window's table says of the entry record: element size and fixed count (0: to the
// end of the data).
void gptEntryShape(FileSystemWindow* window, u64 dataSize, u64* elementSize, u64* count) {
  *elementSize = 128;
  *count = dataSize / 128;
  // Without a record to read, the standard shape set above stands: 128-byte entries filling the
  // data.
  if (!window || !window->records || window->nbRecords == 0) return;
  const D& r = window->records[0];
  // Seven children mean that createGptEntriesView added the rest of a larger entry. With 128 in
  // the last field the element is 256 bytes; the mask drops the flag bits above the size.
  if (r.nbChildren == 7) *elementSize = 128 + (r.children[6].sizeWord & 0x3FFFFFFF);
  // The count is worked out again here because the first one assumed 128 bytes: 16384 bytes hold
  // 128 standard entries but 64 of 256 bytes. A fixed repeat word counts the entries after the
  // first, so 127 gives 128.
  if (r.repeatWord == REPEAT_TO_END || r.repeatWord == REPEAT_TO_LAST_ENTRY)
    *count = dataSize / *elementSize;
  else if (r.repeatWord == REPEAT_ONCE_NUMBERED || r.repeatWord == 0)
    *count = 1;
  else
    *count = u64(r.repeatWord) + 1;
}

// Looks at the mode that was requested, not at the one detection arrived at. With no configuration
// the answer is false, and the go-to actions then open a partition's first sector raw.
bool automaticDetection(DisplayHost* d) {
  const SupportConfiguration* c = configurationOf(d);
  return c && c->requestedMode == DETECTION_AUTOMATIC;
}

// The location counts in blocks from the area, so the sector is shifted by the area's origin: with
// an area at sector 2048 whose first block is 0, sector 2050 becomes block 2. With the default
// zeros the block is the sector itself. The null builder means no structure view is attached.
ViewLocation* rawSector(u64 sector, u32 sectorSize, u8 updateLinked, u64 firstSectorOfArea = 0,
                        u64 firstBlockOfArea = 0) {
  char* title = formatHeapText("Sector " PRINT_U64, sector);
  ViewLocation* l = new ViewLocation(title, firstSectorOfArea, firstBlockOfArea,
                                     sector + firstBlockOfArea - firstSectorOfArea, 1, sectorSize,
                                     nullptr, nullptr, updateLinked, VIEW_EXTRA_NONE, 0, 0,
                                     nullptr);
  free(title);
  return l;
}

// Reads `count` sectors; false on failure or when they lie beyond the support.
bool readRange(Support_Bloc* s, u64 sector, u32 count, u8* buffer) {
  if (!s || count == 0) return false;
  u64 n = s->getSectorCount();
  // The count is compared with what remains after the sector, not added to it, so a huge sector
  // number read from a damaged table cannot wrap round. With 1000 sectors, 3 from sector 998 are
  // refused because 2 remain.
  if (sector >= n || count > n - sector) return false;
  return s->readSectors(sector, count, buffer, nullptr);
}

}  // namespace

// The pages other windows link to.
T_HelpPageRef mbrHelpPage = QV_HELP_PAGE_REF(mbrHelp);
T_HelpPageRef gptHeaderHelpPage = QV_HELP_PAGE_REF(gptHeaderHelp);
T_HelpPageRef gptEntriesHelpPage = QV_HELP_PAGE_REF(gptEntriesHelp);

// ---------------------------------------------------------------- items

FileSystemItemChs::FileSystemItemChs(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                     BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                     InFenetreGroupe* group, FileSystemWindow* window)
    : FileSystemItemGroup(record, lineCounter, 0, false, at, links, data,
                          (*at <= end && end - *at >= 3) ? end : *at,
                          getLineGroupForItem(group, record, window), window) {
  // When fewer than three bytes were left, the base class was given *at as its end. Unless three
  // children came out of it there are no lines to fill, and the two bytes read below might lie
  // past the data.
  if (children.getCount() != 3) return;
  u16 sector = 0, cylinder = 0;
  // Sector and cylinder share two bytes, six bits and ten bits, so the lines built from single
  // bytes would show the wrong numbers and are overwritten here. Bytes FF FF give sector 63 and
  // cylinder 1023. The head has a byte of its own and needs no correction.
  unpackChs(u16(data[offset + 1] | (data[offset + 2] << 8)), &sector, &cylinder);
  static_cast<Ligne*>(children[1]->line)->SetValue(sector);
  static_cast<Ligne*>(children[2]->line)->SetValue(cylinder);
  // The cylinder takes ten bits.
  u32 width = Ligne::widthForNumber(1023);
  // The line was made for a one-byte field, whose largest number is 255, so its widths are all set
  // again to leave room for four digits.
  children[2]->line->setMinWidth(width);
  children[2]->line->setPreferredWidth(width);
  children[2]->line->setMaxWidth(width);
}

// With one byte to a child, the number of children is also the size in bytes: 3 for a full
// address.
u64 FileSystemItemChs::getSize() { return children.getCount(); }

// Undoes the unpacking of the constructor. The base class writes first, then the two bytes shared
// by sector and cylinder are replaced with the packed word; the other order would let the base
// class overwrite it. The head byte stays as the base class wrote it.
void FileSystemItemChs::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  FileSystemItemGroup::writeValue(at, buffer, bufferSize);
  if (children.getCount() != 3 || at >= bufferSize || bufferSize - at < 3) return;
  // If neither number was edited, the clamping below must not run, or an untouched sector 0 would
  // turn into 1 on disk.
  if (!children[1]->isModified() && !children[2]->isModified()) return;
  bool error = false;
  const char* t = static_cast<Ligne*>(children[1]->line)->buffer;
  u64 sector = t && *t ? parseUnsignedDecimal(t, &error) : 63;
  // Text that is empty, unreadable or above 63 becomes 63, the most six bits can hold, so 80 is
  // stored as 63. Sectors count from 1, so 0 is raised to 1.
  if (error || !t || !*t || sector > 63) sector = 63;
  if (sector == 0) sector = 1;
  error = false;
  t = static_cast<Ligne*>(children[2]->line)->buffer;
  u64 cylinder = t && *t ? parseUnsignedDecimal(t, &error) : 1023;
  // The same rule applies with ten bits: 2000 is stored as 1023. Cylinder 0 is a valid number and
  // is kept.
  if (error || !t || !*t || cylinder > 1023) cylinder = 1023;
  u16 word = packChs(u16(sector), u16(cylinder));
  // Low byte first, as the constructor reads it. Sector 63 with cylinder 1023 packs to 0xFFFF, so
  // both bytes become 0xFF.
  buffer[at + 1] = u8(word);
  buffer[at + 2] = u8(word >> 8);
}

FileSystemItem* createChsItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                              BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                              InFenetreGroupe* group, FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      FileSystemItemChs(record, lineCounter, at, links, data, end, group, window);
}

FileSystemItem* createPartitionTypeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                        BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                        InFenetreGroupe* group, FileSystemWindow* window) {
  // The type byte is read before the item is built, because the constructor gets the position by
  // pointer and may move it. At the end of the data an empty heap string stands in for the name,
  // so that the free below fits both branches.
  char* name = *at < end ? partitionTypeName(data[*at]) : checkedStrdup("");
  FileSystemItem* item = new (window ? window->pool : nullptr) FileSystemItemNumericLineWithText(
      record, lineCounter, at, links, data, end, group, window, name, 34);
  free(name);
  return item;
}

FileSystemItem* createGptEntryGroup(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                    InFenetreGroupe* group, FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      FileSystemItemGroup(record, lineCounter, 0, true, at, links, data, end,
                          getColumnLayoutGroup(group, window), window);
}

// ---------------------------------------------------------------- builders

FileSystemWindow* createMbrView(u8* data, u64 size, DisplayHost* display, u8 updateLinked,
                                u64, u64, u64, const char* title, UserParameter*) {
  // One layout serves the MBR and the extended sectors alike. The 6 and the 1 are the lengths of
  // mbrTable and mbrHelp and must change with them.
  return plainWindow(title, data, size, display, updateLinked, 6, mbrTable, 1, mbrHelp);
}

FileSystemWindow* createGptHeaderView(u8* data, u64 size, DisplayHost* display,
                                      u8 updateLinked, u64, u64, u64, const char* title,
                                      UserParameter*) {
  FileSystemWindow* w =
      plainWindow(title, data, size, display, updateLinked, 15, gptHeaderTable, 2, gptHeaderHelp);
  // Hooks the scan that compares the header's two checksums with its edited content. A window that
  // could not be made is passed on as null.
  if (w) w->checksumScan = reviewGptHeader;
  return w;
}

FileSystemWindow* createGptEntriesView(u8* data, u64 size, DisplayHost* display,
                                       u8 updateLinked, u64, u64 viewExtra, u64 elementToReach,
                                       const char* title, UserParameter*) {
  // viewExtra packs the entry size in the low 32 bits and the number of entries in the high 32, as
  // gotoGptEntries and entriesLocation build it: 128 entries of 128 bytes are 0x0000008000000080.
  // VIEW_EXTRA_NONE stands for standard entries up to the end of the data, which n = 0 expresses
  // below.
  u64 s = viewExtra == VIEW_EXTRA_NONE ? 128 : (viewExtra & 0xFFFFFFFFu);
  u64 n = viewExtra == VIEW_EXTRA_NONE ? 0 : (viewExtra >> 32);
  D fields[7];
  // A local copy, because the size of the last field differs between disks and the shared table
  // must keep its zero.
  memcpy(fields, gptEntryFields, sizeof fields);
  u64 nbFields = 6;
  if (s > 128) {
    // The whole entry must stay a plain size word: bit 30 would read as a padded size.
    u64 rest = s - 128;
    if (rest > 0x3FFFFFFF - 128) rest = 0x3FFFFFFF - 128;
    // For 256-byte entries the rest is 128, all seven fields are shown, and s comes back to 256.
    // When the rest was capped, s shrinks with it, so the record size and the sum of its fields
    // stay equal.
    fields[6].sizeWord = u32(rest);
    nbFields = 7;
    s = 128 + rest;
  } else {
    // A smaller size cannot hold the six fields, so the entry is shown as 128 bytes whatever the
    // header says.
    s = 128;
  }
  D table[2] = {
      {0, u32(s), "Entry", D::ColumnGroup, REPEAT_TO_END, fields, nbFields, createGptEntryGroup,
       nullptr},
      {0, 0, "^Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
  };
  u64 last = 0;
  u64 elements = 0;
  T_StepFunction step = nextGptEntryOffset;
  if (n == 0) {
    // With no number given, the data decides: 16384 bytes of 128-byte entries make 128 elements,
    // the last being 127. If not even one entry fits there is nothing to step to, and the step
    // function is dropped.
    elements = size / s;
    last = elements ? elements - 1 : 0;
    if (elements == 0) step = nullptr;
  } else {
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    // The repeat word counts the entries after the first, so 128 entries are written as 127 and
    // gptEntryShape adds the one back. A single entry would give 0, the value of items that do not
    // repeat, hence the separate constant. The cap above keeps n - 1 within 31 bits.
    table[0].repeatWord = n == 1 ? REPEAT_ONCE_NUMBERED : u32(n - 1);
    elements = n;
    last = n - 1;
  }
  FileSystemWindow* w = pagedWindow(title, data, size, display, updateLinked, 2, table, 0, elements,
                                    1, gptEntriesHelp, step, 0, last, elementToReach);
  if (w) w->checksumScan = reviewGptEntries;
  return w;
}

// Step function of the entries window. It is handed nothing but the window and its data, so it
// reads the entry size and count back from the table that createGptEntriesView built.
bool nextGptEntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position) {
  u64 size = 128, count = 0;
  gptEntryShape(window, dataSize, &size, &count);
  // nextChunkStart receives a 32-bit count; without the cap, a count of 2^32 would be cut to 0.
  if (count > 0xFFFFFFFFull) count = 0xFFFFFFFFull;
  return nextChunkStart(data, dataSize, position, size, u32(count));
}

// ---------------------------------------------------------------- actions

u32 choosePartitionType(FileSystemItem* item) {
  FileSystemItemNumericLineWithText* field = dynamic_cast<FileSystemItemNumericLineWithText*>(item);
  if (!field || !field->line) return 0;
  u64 current = 0;
  // An edited line may hold text that is no number from 0 to 255; the list then opens on type 0.
  if (!checkNumberField(static_cast<Ligne*>(field->line), &current, 0, 255,
                        "current partition type"))
    current = 0;
  StringArray rows;
  // One row for each value of a byte, in order, so that a row's index is the partition type
  // itself. Both the selection made below and the use of the chosen index rely on this.
  for (u32 i = 0; i < 256; i++) {
    char* name = partitionTypeName(u8(i));
    rows.add(name);
    free(name);
  }
  ChoiceList* list = new ChoiceList("Partition type", "Please choose partition type:", &rows);
  size_t chosen = NO_INDEX;
  // The list reports its selection through this pointer, so the local must outlive the dialog. It
  // starts as NO_INDEX, and the test against 256 further down keeps anything that is not a type
  // out of the field.
  list->chosen = &chosen;
  list->SetSelectedIndex(size_t(current));
  u32 c = runStructureDialog(list);
  if (c == CMD_OK && chosen < 256) {
    char* name = partitionTypeName(u8(chosen));
    setNumericItemValue(field, chosen, name);
    free(name);
  }
  return 0;
}

// Chooses the view for the first sector of a partition from what is found there. Detection runs
// when the caller asks for it and the target lies within the support; in the other cases, and for
// modes the switch does not list, the result is a raw sector.
ViewLocation* detectedStructureLocation(Support_Bloc* support, u64 target, bool automatic,
                                        u8 updateLinked) {
  u32 ss = support ? support->getSectorSize() : 512;
  if (ss == 0) ss = 512;
  u32 mode = DETECTION_RAW;
  if (automatic && support && target < support->getSectorCount()) {
    // Detection works on a configuration of its own, so the one in use by the display is not
    // changed. It starts in raw mode, which leads to the default case if nothing is recognised.
    SupportConfiguration probe;
    memset(&probe, 0, sizeof probe);
    probe.detectionMode = DETECTION_RAW;
    probe.detect(support, target);
    mode = probe.detectionMode;
  }
  const char* title = nullptr;
  ViewAsBuilder builder = nullptr;
  u64 first = target, count = sectorsFor(512, ss), element = 0;
  switch (mode) {
    case DETECTION_FAT12: title = "FAT12 boot sector"; builder = createFat1216BootSectorView; break;
    case DETECTION_FAT16: title = "FAT16 boot sector"; builder = createFat1216BootSectorView; break;
    case DETECTION_FAT32: title = "FAT32 boot sector"; builder = createFat32BootSectorView; break;
    case DETECTION_NTFS: title = "NTFS boot sector"; builder = createNtfsBootSectorView; break;
    case DETECTION_EXT2:
      title = "Ext2 superblock";
      builder = createExt2SuperblockView;
      // The superblock starts 1024 bytes into the partition, which may fall inside a sector. With
      // 512-byte sectors the view starts two sectors further, takes two and begins at offset 0.
      // With 4096-byte sectors it starts at the target itself, takes one, and the superblock is at
      // offset 1024.
      first = target + 1024 / ss;
      count = sectorsFor(1024 % ss + 1024, ss);
      element = 1024 % ss;
      break;
    default: return rawSector(target, ss, updateLinked);
  }
  return new ViewLocation(title, 0, 0, first, count, ss, nullptr, builder, updateLinked,
                          VIEW_EXTRA_NONE, element, 0, nullptr);
}

u32 gotoPartitionBootSector(FileSystemItem* item) {
  DisplayHost* d = displayOf(item);
  u64 v = 0;
  if (!numberOf(item, &v)) {
    printError("Cannot get information to go to partition.");
    return 0;
  }
  // Goes from the first-sector line up over the three CHS lines and the "End sector" line to the
  // partition type. The type decides how the sector number is to be understood.
  FileSystemItem* typeField = itemAtLineDistance(item, -5);
  u64 type = 0;
  if (!typeField || !numberOf(typeField, &type)) {
    printError("Cannot get information to go to partition.");
    return 0;
  }
  if (!d || !d->getSupport()) return 0;
  Support_Bloc* s = d->getSupport();
  u32 ss = s->getSectorSize();
  const ViewLocation* current = d->getCurrentView();
  // The area start is zero in the MBR and is the first sector of the extended partition in the
  // sectors chained from it; that is how the code below tells the two apart.
  u64 areaStart = current ? current->getFirstSectorOfArea() : 0;
  u64 tableSector = current ? current->firstSector(ss) : 0;
  u8 updateLinked = item->window ? u8(item->window->updateLinkedValues) : 0;
  ViewLocation* l = nullptr;
  if (isExtendedPartitionType(u8(type))) {
    // In the MBR the number is absolute and the extended partition found there becomes the area.
    // In an extended sector, links count from that area, which is kept. An MBR entry at 2048 opens
    // sector 2048 with area 2048; a link of 10000 found there opens 12048, still with area 2048.
    u64 target = areaStart ? areaStart + v : v;
    u64 area = areaStart ? areaStart : target;
    l = new ViewLocation("Partition table sector", area, area, target, 1, ss, nullptr,
                         createMbrView, updateLinked, VIEW_EXTRA_NONE, 0, 0, nullptr);
  } else if (type == 0xEE) {
    // Type 0xEE marks a disk described by a GPT and leads to its header when it is met in the MBR.
    // Inside an extended partition it gets no structure view.
    if (areaStart == 0)
      l = new ViewLocation("GPT header sector", 0, 0, v, 1, ss, nullptr, createGptHeaderView,
                           updateLinked, VIEW_EXTRA_NONE, 0, 0, nullptr);
    else
      l = rawSector(v, ss, updateLinked);
  } else {
    // An ordinary partition counts from the sector holding its table, not from the area: 63 in a
    // table at sector 12048 gives 12111. The MBR is sector 0, so there the number is already
    // absolute.
    l = detectedStructureLocation(s, v + tableSector, automaticDetection(d), updateLinked);
  }
  return pendWithDisplay(item, l);
}

// GPT entries hold absolute sector numbers, so the value goes to detection as it is, with no table
// or area added.
u32 gotoGptPartitionBootSector(FileSystemItem* item) {
  DisplayHost* d = displayOf(item);
  u64 v = 0;
  if (!numberOf(item, &v)) {
    printError("Cannot get information to go to partition.");
    return 0;
  }
  if (!d || !d->getSupport()) return 0;
  u8 updateLinked = item->window ? u8(item->window->updateLinkedValues) : 0;
  return pendWithDisplay(item, detectedStructureLocation(d->getSupport(), v,
                                                         automaticDetection(d), updateLinked));
}

namespace {

// The entries sector, number and size from the three fields starting at `first` lines
// after the field; false when one cannot be read.
bool gptEntriesFields(FileSystemItem* item, i64 first, u64* e, u64* n, u64* s) {
  FileSystemItem* a = itemAtLineDistance(item, first);
  FileSystemItem* b = itemAtLineDistance(item, first + 1);
  FileSystemItem* c = itemAtLineDistance(item, first + 2);
  // The labels are checked along with the positions, so that a wrong distance makes the call fail
  // instead of taking some other number for the sector, count or size.
  return a && b && c && itemHasLabel(a, "Partition entries sector") &&
         itemHasLabel(b, "Partition entries number") && itemHasLabel(c, "Partition entry size") &&
         numberOf(a, e) && numberOf(b, n) && numberOf(c, s);
}

// Sectors of an array of n entries of s bytes from sector e, or 0 when the partition reader
// would refuse it (empty, or beyond the support).
u64 gptArraySectors(Support_Bloc* support, u64 e, u64 n, u64 s, u32 ss) {
  if (ss == 0) return 0;
  u64 bytes = n * s;  // both below 2^32: no overflow
  // Rounds up to whole sectors: 128 entries of 128 bytes are 16384 bytes, or 32 sectors of 512;
  // 130 entries are 16640 bytes and take 33.
  u64 c = (bytes + ss - 1) / ss;
  // The upper limit keeps c * ss below 2^32, so the byte counts fit the 32-bit lengths given to
  // zlib. With 512-byte sectors, c must stay below 8388607.
  if (c == 0 || c >= 0xFFFFFFFFull / ss) return 0;
  if (support) {
    u64 total = support->getSectorCount();
    if (e >= total || c > total - e) return 0;
  }
  return c;
}

u32 gotoGptEntries(FileSystemItem* item, i64 shift) {
  u64 e = 0, n = 0, s = 0;
  DisplayHost* d = displayOf(item);
  Support_Bloc* support = supportOf(d);
  u32 ss = support ? support->getSectorSize() : 512;
  u64 c = 0;
  // The order inside the condition matters: the three fields must be read before the number of
  // sectors is worked out from them. A result of zero covers both an empty array and one beyond
  // the support.
  if (!gptEntriesFields(item, shift, &e, &n, &s) ||
      (c = gptArraySectors(support, e, n, s, ss)) == 0) {
    printError("Cannot get information to go to GPT entries.");
    return 0;
  }
  u8 updateLinked = item->window ? u8(item->window->updateLinkedValues) : 0;
  ViewLocation* l = new ViewLocation("GPT entries", 0, 0, e, c, ss, nullptr, createGptEntriesView,
                                     updateLinked, s | (n << 32), 0, 0, nullptr);
  return pendWithDisplay(item, l);
}

}  // namespace

// The shift is the distance from the line the user is on to the "Partition entries sector" line: 0
// on that line itself, -1 from the number just below it.
u32 gotoGptEntriesFromSector(FileSystemItem* item) { return gotoGptEntries(item, 0); }
u32 gotoGptEntriesFromNumber(FileSystemItem* item) { return gotoGptEntries(item, -1); }

// Computes the CRC over the header as edited in the window and puts it in the CRC line. The length
// comes from the "Size" line just above, which must lie between the 92 bytes of the defined fields
// and one sector.
u32 computeGptHeaderCrc(FileSystemItem* item) {
  FileSystemItem* sizeField = itemAtLineDistance(item, -1);
  DisplayHost* d = displayOf(item);
  Support_Bloc* support = supportOf(d);
  u64 ss = support ? support->getSectorSize() : 512;
  u64 h = 0;
  if (!sizeField || !itemHasLabel(sizeField, "Size") || !numberOf(sizeField, &h) ||
      h < 92 || h > ss) {
    printError("Invalid size to compute CRC.");
    return 0;
  }
  // Above the CRC line come size, revision and signature, then the group of the whole header. Its
  // offset tells where the header starts in the window's data.
  FileSystemItem* root = itemAtLineDistance(item, -4);
  FileSystemItemGroup* group = dynamic_cast<FileSystemItemGroup*>(root);
  if (!group || !item->window) {
    printError("Cannot get information to compute CRC.");
    return 0;
  }
  // The edited header, as the window would write it, from its own start.
  u8* edited = item->window->getEditedContent();
  u64 start = group->offset;
  u64 avail = item->window->dataSize > start ? item->window->dataSize - start : 0;
  u8* header = (u8*)allocateMemory(h);
  // Cleared first, so that bytes the size claims but the window does not hold count as zero.
  memset(header, 0, size_t(h));
  memcpy(header, edited + start, size_t(avail < h ? avail : h));
  free(edited);
  // The checksum is defined with its own field, bytes 16 to 19, set to zero; leaving the old value
  // in would give a different result each time it is recomputed.
  memset(header + 16, 0, 4);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, header, uInt(h));
  free(header);
  setNumber(item, u32(crc));
  return 0;
}

// Unlike the header's checksum, this one is taken from the sectors on the support, since the
// entries are not part of this window. Changes still pending in an entries window are therefore
// not counted. The sector, number and size lines start three lines above the CRC line.
u32 computeGptEntriesCrc(FileSystemItem* item) {
  u64 e = 0, n = 0, s = 0;
  if (!gptEntriesFields(item, -3, &e, &n, &s)) {
    printError("Cannot get information to compute CRC.");
    return 0;
  }
  DisplayHost* d = displayOf(item);
  Support_Bloc* support = supportOf(d);
  u32 ss = support ? support->getSectorSize() : 512;
  u64 c = gptArraySectors(support, e, n, s, ss);
  if (c == 0) {
    printError("Invalid number of sectors to read to compute entries CRC.");
    return 0;
  }
  if (!support) {
    printError("Unable to read sectors to compute entries CRC.");
    return 0;
  }
  // Read in pieces: the array may be large.
  const u32 piece = 256;
  u8* buffer = (u8*)allocateMemory(u64(piece) * ss);
  // Counts bytes, not sectors, because the checksum ends with the last entry and not with the last
  // sector. For 130 entries of 128 bytes, 33 sectors are read (16896 bytes) but 16640 bytes are
  // summed.
  u64 left = n * s;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (u64 done = 0; done < c && left; done += piece) {
    // The last piece may be shorter than 256 sectors; reading a full one could run past the end of
    // the support and fail.
    u32 k = c - done < piece ? u32(c - done) : piece;
    if (!readRange(support, e + done, k, buffer)) {
      free(buffer);
      printError("Unable to read sectors to compute entries CRC.");
      return 0;
    }
    u64 take = u64(k) * ss < left ? u64(k) * ss : left;
    crc = crc32(crc, buffer, uInt(take));
    left -= take;
  }
  free(buffer);
  setNumber(item, u32(crc));
  return 0;
}

u32 editGptEntryFlags(FileSystemItem* item) {
  editBitFieldValue(item, 4, gptFlags);
  return 0;
}

// ---------------------------------------------------------------- sector information

namespace {

struct GptHeaderFacts {
  u64 other, entries, count, size;
};

// Reads as many sectors as the 92 bytes of defined fields need, which is more than one if sectors
// are very small. The facts are filled in when the read succeeds and are left untouched otherwise,
// so callers must test the result first.
bool readGptHeader(Support_Bloc* disk, u64 sector, GptHeaderFacts* f) {
  u32 ss = disk->getSectorSize();
  u64 k = sectorsFor(92, ss);
  u8* b = (u8*)allocateMemory(k * ss);
  bool ok = readRange(disk, sector, u32(k), b);
  if (ok) {
    f->other = le(b + 32, 8);
    f->entries = le(b + 72, 8);
    f->count = le(b + 80, 4);
    f->size = le(b + 84, 4);
  }
  free(b);
  return ok;
}

// The comparison comes before the subtraction, which would wrap for a sector below the array.
// Entries at sector 2, 128 of 128 bytes, cover sectors 2 to 33 of 512 bytes.
bool withinEntries(const GptHeaderFacts& f, u64 sector, u32 ss) {
  u64 c = sectorsFor(f.count * f.size, ss);
  return sector >= f.entries && sector - f.entries < c;
}

// The sector must already have passed withinEntries, or the byte offset would wrap. Sector 5 of an
// array starting at sector 2 gives 3 * 512 = 1536, where entry 12 begins when entries take 128
// bytes.
ViewLocation* entriesLocation(const char* title, const GptHeaderFacts& f, u64 sector, u32 ss,
                              u8 updateLinked) {
  u64 c = sectorsFor(f.count * f.size, ss);
  return new ViewLocation(title, 0, 0, f.entries, c, ss, nullptr, createGptEntriesView,
                          updateLinked, f.size | (f.count << 32), 0,
                          (sector - f.entries) * ss, nullptr);
}

}  // namespace

// Goes from the most precise answer to the least: MBR, GPT structures, extended partition sectors,
// then the partitions themselves, and finally an unused sector. The first match sets the text and
// the later stages are skipped. The caller frees the text and owns the location.
char* describePartitionSector(Disque* disk, u64 sector, const SupportConfiguration* configuration,
                              ViewLocation** location) {
  *location = nullptr;
  u8 updateLinked = configuration ? configuration->updateLinkedValues : 0;
  u32 ss = disk ? disk->getSectorSize() : 512;
  if (ss == 0) ss = 512;
  char* text = nullptr;
  if (!disk) {
    *location = rawSector(sector, ss, updateLinked);
    return nullptr;
  }
  // Sector 0 needs no reading of the tables, so it is answered before the partitions, which must
  // be released, are fetched.
  if (sector == 0) {
    *location = new ViewLocation("Partition table sector", 0, 0, 0, sectorsFor(512, ss), ss,
                                 nullptr, createMbrView, updateLinked, VIEW_EXTRA_NONE, 0, 0,
                                 nullptr);
    return checkedStrdup("It is MBR sector.");
  }
  bool isGpt = false;
  BasicArray<u64> tableSectors;
  BasicArray<Partition*> partitions =
      disk->readPartitionTable(nullptr, nullptr, &isGpt, &tableSectors, false);
  if (isGpt) {
    GptHeaderFacts primary;
    if (sector == 1) {
      text = checkedStrdup("It is the GPT header sector.");
      *location = new ViewLocation("GPT header sector", 0, 0, 1, sectorsFor(92, ss), ss, nullptr,
                                   createGptHeaderView, updateLinked, VIEW_EXTRA_NONE, 0, 0,
                                   nullptr);
    } else if (readGptHeader(disk, 1, &primary)) {
      GptHeaderFacts backup;
      // The primary header gives both the sector of the backup header and the place of the primary
      // entries. The backup header is read last, and just when the sector matches neither. If the
      // primary cannot be read, text stays null and the more general stages below take over.
      if (sector == primary.other) {
        text = checkedStrdup("It is the backup GPT header sector.");
        *location = new ViewLocation("Backup GPT header sector", 0, 0, sector, sectorsFor(92, ss),
                                     ss, nullptr, createGptHeaderView, updateLinked,
                                     VIEW_EXTRA_NONE, 0, 0, nullptr);
      } else if (withinEntries(primary, sector, ss)) {
        text = checkedStrdup("It is a sector of primary GPT.");
        *location = entriesLocation("GPT entries", primary, sector, ss, updateLinked);
      } else if (readGptHeader(disk, primary.other, &backup) && withinEntries(backup, sector, ss)) {
        text = checkedStrdup("It is a sector of backup GPT.");
        *location = entriesLocation("Backup GPT entries", backup, sector, ss, updateLinked);
      }
    }
  }
  if (!text) {
    bool inTable = false;
    for (size_t i = 0; i < tableSectors.getCount(); i++)
      if (tableSectors[i] == sector) inTable = true;
    // The first extended sector is the extended partition's first one, also when the
    // reader refused the chain that follows it.
    if (!isGpt && !inTable && ss >= 512) {
      u8* mbr = (u8*)allocateMemory(ss);
      if (readRange(disk, 0, 1, mbr) && mbr[510] == 0x55 && mbr[511] == 0xAA)
        for (u32 i = 0; i < 4; i++) {
          // Entries follow each other from byte 446: 446, 462, 478 and 494. In an entry the type
          // is byte 4, the first sector bytes 8 to 11 and the number of sectors bytes 12 to 15.
          const u8* e = mbr + 446 + 16 * i;
          if (isExtendedPartitionType(e[4]) && le(e + 8, 4) == sector && sector) inTable = true;
        }
      free(mbr);
    }
    if (inTable && !isGpt) {
      text = checkedStrdup("It is an extended partition sector.");
      // The extended partition of the MBR gives the area its links are relative to.
      u64 area = sector;
      u8* mbr = (u8*)allocateMemory(ss);
      if (ss >= 512 && readRange(disk, 0, 1, mbr))
        for (u32 i = 0; i < 4; i++) {
          const u8* e = mbr + 446 + 16 * i;
          u64 f = le(e + 8, 4), n = le(e + 12, 4);
          // With an extended partition at 2048 of 100000 sectors, table sector 12048 gets area
          // 2048, the base gotoPartitionBootSector adds to the links found there. If no entry
          // contains the sector, it serves as its own area.
          if (isExtendedPartitionType(e[4]) && sector >= f && sector - f < n) area = f;
        }
      free(mbr);
      *location = new ViewLocation("Partition table sector", area, area, sector,
                                   sectorsFor(512, ss), ss, nullptr, createMbrView, updateLinked,
                                   VIEW_EXTRA_NONE, 0, 0, nullptr);
    } else if (inTable) {
      text = checkedStrdup("It is a GPT sector.");
    }
  }
  if (!text) {
    for (size_t i = 0; i < partitions.getCount() && !text; i++) {
      Partition* p = partitions[i];
      // An extended partition is a container: counting it would hide the logical partitions inside
      // it, and gaps between them would not be reported as unused.
      if (p->isExtended()) continue;
      u64 f = p->getFirstSector();
      // Sectors are numbered from 0 within the partition: sector 2050 of a partition starting at
      // 2048 is its sector 2.
      if (sector >= f && sector - f < p->getSectorCount())
        text = formatHeapText("It is sector " PRINT_U64 " of partition number %u.", sector - f,
                              p->getNumber());
    }
    if (!text) text = checkedStrdup("It is an unused sector.");
  }
  releasePartitions(partitions);
  // Covers sectors inside a partition and unused ones, for which no stage above has set a
  // location.
  if (!*location) *location = rawSector(sector, ss, updateLinked);
  return text;
}

// ---------------------------------------------------------------- checksums before writing

namespace {

u32 zlibCrc(const u8* bytes, u64 n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  return u32(crc32(crc, bytes, uInt(n)));
}

u32 le32At(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u64 le64At(const u8* p) { return u64(le32At(p)) | u64(le32At(p + 4)) << 32; }

// The CRC of a header of h bytes, its own CRC counted as zero.
u32 gptHeaderCrcOf(const u8* header, u64 h) {
  // Works on a copy, so that clearing the CRC field does not alter the caller's header, which may
  // be the very buffer about to be written.
  u8* copy = (u8*)allocateMemory(h);
  memcpy(copy, header, size_t(h));
  memset(copy + 16, 0, 4);
  u32 crc = zlibCrc(copy, h);
  free(copy);
  return crc;
}

// The CRC of the entries the header names, read from the support; false when they cannot
// be read.
bool gptEntriesCrcOnSupport(Support_Bloc* support, const u8* header, u32* crc) {
  u64 e = le64At(header + 72), n = le32At(header + 80), s = le32At(header + 84);
  // Without a support the sector size is 0, which makes gptArraySectors return 0 before it
  // divides; the test below then gives up.
  u32 ss = support ? support->getSectorSize() : 0;
  u64 c = gptArraySectors(support, e, n, s, ss);
  if (!support || c == 0) return false;
  const u32 piece = 256;
  u8* buffer = (u8*)allocateMemory(u64(piece) * ss);
  u64 left = n * s;
  uLong value = crc32(0L, Z_NULL, 0);
  for (u64 done = 0; done < c && left; done += piece) {
    u32 k = c - done < piece ? u32(c - done) : piece;
    if (!readRange(support, e + done, k, buffer)) {
      free(buffer);
      return false;
    }
    u64 take = u64(k) * ss < left ? u64(k) * ss : left;
    value = crc32(value, buffer, uInt(take));
    left -= take;
  }
  free(buffer);
  *crc = u32(value);
  return true;
}

}  // namespace

// Returns false when the write is to be abandoned, and true in the other cases, also when there is
// nothing to compare: data without the signature, a size out of range, or a header whose bytes did
// not change.
bool reviewGptHeader(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  if (w->dataSize < 92 || memcmp(after, "EFI PART", 8) != 0) return true;
  u64 h = le32At(after + 12);
  if (h < 92 || h > w->dataSize) return true;
  if (!ChecksumReview::changed(before, after, 0, h)) return true;
  // The entries the edited header names, as the support holds them: a header that now names
  // other entries (another sector, number or size) no longer matches their CRC.
  u32 entries = 0;
  // If the entries cannot be read, their CRC is left alone and the header's own is still reviewed.
  if (gptEntriesCrcOnSupport(supportOf(w->ownerDisplay), after, &entries) &&
      !r->check(w, before, after, 0, h, 88, 4, entries, "GPT partition entries"))
    return false;
  // This check has to come second: the entries CRC at bytes 88 to 91 is part of what the header
  // CRC covers, so a value corrected by the first check must already be in place when this one is
  // computed.
  return r->check(w, before, after, 0, h, 16, 4, gptHeaderCrcOf(after, h), "GPT header");
}

// The CRC of the entries is kept in another sector, the header, so editing entries may call for a
// second write. The header is looked up on the support, its two checksums are renewed if the user
// agrees, and the sector is queued with the review. False means the user cancelled.
bool reviewGptEntries(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  DisplayHost* d = w->ownerDisplay;
  Support_Bloc* support = supportOf(d);
  ViewLocation* here = d ? d->getCurrentView() : nullptr;
  u32 ss = support ? support->getSectorSize() : 0;
  // The header is read as one sector, which must hold at least its 92 defined bytes.
  if (!support || !here || ss < 92) return true;
  u64 first = here->firstSector(ss);
  // The header whose entries these are: the primary one, or the backup it names.
  u8* header = (u8*)allocateMemory(ss);
  u64 at = 1;
  bool found = false;
  // The first pass tries sector 1, the second the sector it names as the other header. A header
  // that fails a test ends the search, so the backup is reached through a valid primary header.
  for (int pass = 0; pass < 2 && !found; pass++) {
    if (!readRange(support, at, 1, header) || memcmp(header, "EFI PART", 8) != 0) break;
    u64 h = le32At(header + 12);
    // The size is tested before the CRC is computed, because gptHeaderCrcOf copies h bytes out of
    // a buffer of one sector.
    if (h < 92 || h > ss || le32At(header + 16) != gptHeaderCrcOf(header, h)) break;
    if (le64At(header + 72) == first) {
      // Leaving the loop here keeps "at" on the sector this header was read from, which is where
      // the corrected header will be written.
      found = true;
      break;
    }
    at = le64At(header + 32);
  }
  u64 n = found ? le32At(header + 80) : 0, s = found ? le32At(header + 84) : 0;
  bool go = true;
  // The checksum spans the whole array, so it can be computed from the window just when all n * s
  // bytes are in it. If none of those bytes changed, nothing is asked.
  if (found && n && s >= 128 && n * s <= w->dataSize && ChecksumReview::changed(before, after, 0, n * s)) {
    u32 crc = zlibCrc(after, n * s);
    if (crc != le32At(header + 88)) {
      ChecksumReview::Answer a = r->ask("GPT partition entries");
      // Any answer but cancel lets the write go on; without a recompute the header keeps its old
      // CRC.
      go = a != ChecksumReview::CANCEL;
      if (a == ChecksumReview::RECOMPUTE) {
        u64 h = le32At(header + 12);
        // The entries CRC is stored first because the header CRC on the next line covers it.
        writeLittleEndian(header + 88, 4, crc);
        writeLittleEndian(header + 16, 4, gptHeaderCrcOf(header, h));
        r->addWrite(support, at, 1, header);
        // The buffer now belongs to the queued write. Clearing the pointer turns the free below
        // into a no-op for it, while the other paths still release their buffer there.
        header = nullptr;
      }
    }
  }
  free(header);
  return go;
}
