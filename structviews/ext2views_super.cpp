// The ext2 superblock and group-descriptor views, what every ext2 view shares (the display's
// configuration, go-to locations, the time editor), the go-to actions of the descriptors and
// the bit-field editors of the superblock and descriptor flags.
#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/view_builders.h"
#include "structviews/bitfield.h"
#include "structviews/ext2views.h"
#include "structviews/help_pages.h"

// Builds the superblock and group-descriptor windows from tables of labelled fields, and supplies
// the actions that run when Enter is pressed on a field. An action either edits the field in a
// dialog or checks a block number against the display's configuration and leaves a pending
// ViewLocation on the display, which the value 87 reports. Such actions call ext2Ready first,
// since the code after it dereferences the configuration and divides by its sizes. The window
// helper sizes the memory pool from the same records that describe the fields. A global object
// enters the view builders in the shared viewBuilders table during static initialization.
typedef T_FileSystemItemDesc D;

// ---------------------------------------------------------------- shared

const SupportConfiguration* ext2DisplayConfiguration(DisplayHost* display) {
  // The pointer refers to the display's own configuration; the caller neither owns nor frees it.
  return display ? &display->getCurrentConfiguration() : nullptr;
}

const SupportConfiguration* ext2Configuration(FileSystemItem* item) {
  return item && item->window ? ext2DisplayConfiguration(item->window->ownerDisplay) : nullptr;
}

// Counts a partial last group as a group. With 20481 clusters, first data block 1 and 8192 blocks
// per group, the span is 20480, giving 2 full groups and 1 more. The remainder is tested instead
// of adding before the division, so the sum cannot overflow. Zero means that the configuration
// gives no usable count.
u64 ext2ConfiguredGroups(const SupportConfiguration* cfg) {
  if (!cfg || cfg->blocksPerGroup == 0 || cfg->clusterCount <= cfg->ext2FirstDataBlock) return 0;
  u64 span = cfg->clusterCount - cfg->ext2FirstDataBlock;
  return span / cfg->blocksPerGroup + (span % cfg->blocksPerGroup ? 1 : 0);
}

static bool ext2Mode(const SupportConfiguration* cfg) {
  return cfg && cfg->detectionMode == DETECTION_EXT2;
}

// These sizes serve as divisors and factors in the go-to actions, so a zero in one of them makes
// the configuration unusable.
static bool ext2Sized(const SupportConfiguration* cfg) {
  return cfg && cfg->clusterSize != 0 && cfg->blocksPerGroup != 0 && cfg->inodesPerGroup != 0 &&
         cfg->inodeSize != 0;
}

// The gate of the go-to actions: it accepts a configuration in ext2 mode with its sizes set, and
// otherwise prints the error itself, so callers just return. A null configuration fails too, which
// is why callers may dereference theirs after a true result.
bool ext2Ready(const SupportConfiguration* cfg) {
  if (ext2Mode(cfg) && ext2Sized(cfg)) return true;
  printError("Interface is not configured in ext2 mode.");
  return false;
}

// Gives null when the display's driver is of another kind, so callers must test the result.
Ext2_Explore* ext2Driver(FileSystemItem* item) {
  if (!item || !item->window || !item->window->ownerDisplay) return nullptr;
  return dynamic_cast<Ext2_Explore*>(item->window->ownerDisplay->getDriver());
}

// Reads the item's value through writeValue into a zeroed buffer and decodes it as little-endian.
// The width is capped at the 8 bytes of the buffer, and a null item gives 0.
u64 ext2FieldValue(FileSystemItem* item, u64 n) {
  u8 buffer[8];
  memset(buffer, 0, sizeof buffer);
  if (n > 8) n = 8;
  if (item) item->writeValue(0, buffer, n);
  return readLittleEndian(buffer, n);
}

void ext2SetFieldValue(FileSystemItem* item, u64 value) {
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  if (!n || !n->line) return;
  u64 shown = 0;
  // Setting the value already shown would mark the line as changed without an edit, so it is
  // skipped.
  if (n->shownValue(&shown) && shown == value) return;
  Ligne* l = static_cast<Ligne*>(n->line);
  l->SetValue(value);
  l->fieldFlags |= LIGNE_CHANGED;
}

// Takes over parameter: it is deleted here when there is no display, and otherwise goes into the
// ViewLocation. Callers must not use it afterwards. The block range is not checked here, so
// callers do that before the call.
u32 ext2PendingView(FileSystemItem* item, const char* title, u64 first, u64 count,
                    ViewAsBuilder builder, u8 updateLinked, u64 viewExtra, u64 firstElement,
                    u64 elementToReach, UserParameter* parameter) {
  DisplayHost* display = item && item->window ? item->window->ownerDisplay : nullptr;
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  if (!display || !cfg) {
    delete parameter;
    return 0;
  }
  display->setPendingView(new ViewLocation(title, cfg->firstDataSector, cfg->firstClusterNumber,
                                           first, count, cfg->clusterSize, "Block", builder,
                                           updateLinked, viewExtra, firstElement, elementToReach,
                                           parameter));
  // The Enter actions pass this value on when a view is pending; they return 0 when there is
  // nothing to open.
  return 87;
}

// Encodes how often a record repeats. The word counts the repetitions after the first, so 3
// records give 2, while a single record has its own constant. Counts above 0x7FFFFFFF are capped
// one below that constant, so that they are not mistaken for it.
u32 ext2RepeatWord(u64 n) {
  if (n <= 1) return REPEAT_ONCE_NUMBERED;
  if (n <= 0x7FFFFFFFull) return u32(n - 1);
  return REPEAT_ONCE_NUMBERED - 1;
}

// Creates the window with a pool estimated from the records. The argument paged is the index of
// the record shown in chunks; an index beyond the table, such as ~0, or a null step means that
// nothing is paged and the records are estimated together.
FileSystemWindow* ext2Window(const char* title, u8* data, u64 size, DisplayHost* display,
                             u8 updateLinkedValues, u64 elementToReach, UserParameter* parameter,
                             u64 nbRecords, T_FileSystemItemDesc* records, u64 paged,
                             u64 nbElements, u64 nbHelp, T_FileSystemHelpEntry* help,
                             T_StepFunction step, u64 firstElement, u64 lastElement) {
  SizeCounter counter = {0, 0, 0};
  u32 perChunk = 0;
  if (step && paged < nbRecords) {
    SizeCounter one = {0, 0, 0};
    // One occurrence of the paged record is measured alone, because the number of items per chunk
    // is computed from the cost of a single one.
    estimateDescriptorSize(1, &records[paged], true, true, true, true, &one.bytes, &one.lines,
                           &one.items);
    one.bytes += 256;
    one.items += 1;
    // A count of 0 is replaced by 1, so the computation is given at least one element.
    u64 n = computeItemsPerChunk(&one, nbElements ? nbElements : 1,
                                 ext2DisplayConfiguration(display), true);
    // perChunk has 32 bits, so a larger count is clamped instead of losing its high bits.
    perChunk = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(n);
    counter.add(one);
    // A record its factory builds has fields the table does not list (an inode: some 80
    // bytes of objects a byte): the pool gets room for them, the chunk stays as counted.
    u64 perRecord = records[paged].factory ? 80 * u64(records[paged].sizeWord & 0x3FFFFFFF) : 0;
    // The division tests for overflow before the product is formed, and the added room is capped
    // at 2^40 bytes. A 256-byte inode asks for 80 * 256 = 20480 bytes; 16 of them in a chunk add
    // 327680.
    if (perRecord) counter.bytes += n > (u64(1) << 40) / perRecord ? u64(1) << 40 : n * perRecord;
    for (u64 i = 0; i < nbRecords; i++) {
      // The paged record is already in the counter through one; counting it again here would add
      // its full repetition and defeat the paging.
      if (i == paged) continue;
      estimateDescriptorSize(1, &records[i], true, false, true, true, &counter.bytes,
                             &counter.lines, &counter.items);
    }
  } else {
    estimateDescriptorSize(nbRecords, records, true, false, true, true, &counter.bytes,
                           &counter.lines, &counter.items);
  }
  // The floors give small views a pool of at least 64 KiB and room for 64 lines and 64 items,
  // whatever the estimate says.
  if (counter.bytes < (1 << 16)) counter.bytes = 1 << 16;
  if (counter.lines < 64) counter.lines = 64;
  if (counter.items < 64) counter.items = 64;
  return new FileSystemWindow(title, size, data, nbRecords, records, perChunk, display,
                              updateLinkedValues != 0, elementToReach, parameter, nbHelp, help,
                              step, firstElement, lastElement, &counter);
}

// Builds a group item in the window's pool when there is a window. The record's nested fields take
// their column layout from screenGroup and the window.
FileSystemItem* ext2GroupItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                              BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                              InFenetreGroupe* screenGroup, FileSystemWindow* window,
                              bool quickAccess) {
  return new (window ? window->pool : nullptr)
      FileSystemItemGroup(record, lineCounter, 0, quickAccess, offset, links, data, end,
                          getColumnLayoutGroup(screenGroup, window), window);
}

// Edits a date held as a count of seconds. It starts from the text in the line's buffer, so a
// value typed but not yet written is the one the dialog shows.
u32 editExt2Time(FileSystemItem* item) {
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  if (!n || !n->line) return 0;
  const char* t = static_cast<Ligne*>(n->line)->buffer;
  if (!t) return 0;
  while (*t == ' ') t++;
  bool error = false;
  u64 v = parseUnsignedDecimal(t, &error);
  // A blank or unreadable field ends the action here and keeps its content.
  if (error || !*t) return 0;
  char* title = FileSystemItem::findLabelTexte(item);
  i64 value = i64(v);
  // The result is stored when the dialog is accepted, the date differs and it fits 32 unsigned
  // bits, since the date fields of the superblock are 4 bytes wide. A date before 1970 is negative
  // and is dropped.
  if (editDateTimeValue(title ? title : "Time", false, &value) && u64(value) != v && value >= 0 &&
      u64(value) <= 0xFFFFFFFFull)
    ext2SetFieldValue(item, u64(value));
  // The label was allocated for this call; free also accepts the null that means no label was
  // found.
  free(title);
  return 0;
}

// ---------------------------------------------------------------- bit-field editors

namespace {

// Pairs the mask of a flag with the text shown for it in the bit editor.
struct T_BitName {
  u64 mask;
  const char* name;
};

// Turns a table of names into the entries the bit-field dialog expects. The table must have at
// least one row, because the address of the first entry is taken. The entries live until this call
// returns. The result is always 0, as no view is opened.
u32 editBits(FileSystemItem* item, const T_BitName* names, u64 n) {
  BasicArray<T_BitFieldDesc> entries;
  for (u64 i = 0; i < n; i++) {
    T_BitFieldDesc d = {names[i].mask, names[i].name, nullptr};
    entries.add(d);
  }
  editBitFieldValue(item, n, &entries[0]);
  return 0;
}

// Defines an Enter action for one table and takes the row count from the array itself, so a new
// row needs no other change. The argument must be an array: with a pointer the division would give
// a wrong count.
#define QV_BITS(fn, table) \
  u32 fn(FileSystemItem* item) { return editBits(item, table, sizeof table / sizeof table[0]); }

const T_BitName kState[] = {{0x1, "valid filesystem"}, {0x2, "errors detected"}, {0x4, "orphans recovered"}};
const T_BitName kCompat[] = {{0x1, "preallocate directory"}, {0x2, "magic inodes"}, {0x4, "has journal"},
                             {0x8, "extended attributes"},   {0x10, "resize inode"}, {0x20, "directory index"},
                             {0x40, "lazy block groups"},    {0x80, "exclude inode"}, {0x100, "exclude bitmap"},
                             {0x200, "sparse superblock 2"}};
// The masks are not a plain run of bits: 0x20 and 0x800 have no row here. A bit must therefore be
// found by its mask, not by its position in the table.
const T_BitName kIncompat[] = {{0x1, "compression"},          {0x2, "file type in directory"},
                               {0x4, "recover"},              {0x8, "journal device"},
                               {0x10, "meta block group"},    {0x40, "extents"},
                               {0x80, "64 bits blocks"},      {0x100, "multi mount protection"},
                               {0x200, "flexible group"},     {0x400, "inode's extended attributes"},
                               {0x1000, "data in directory"}, {0x2000, "checksum seed"},
                               {0x4000, "large directory"},   {0x8000, "inline data"},
                               {0x10000, "encryption"}};
const T_BitName kRoCompat[] = {{0x1, "sparse superblock"},      {0x2, "64 bits files"},
                               {0x4, "binary tree directory"},  {0x8, "big files"},
                               {0x10, "group checksum"},        {0x20, "nb links in directory"},
                               {0x40, "inode size"},            {0x80, "has snapshot"},
                               {0x100, "has quota"},            {0x200, "use big allocation"},
                               {0x400, "has metadata checksum"}, {0x800, "replica"},
                               {0x1000, "read-only"},           {0x2000, "has project quota"}};
const T_BitName kMount[] = {{0x1, "debug"}, {0x2, "BSD groups"}, {0x4, "user extended attributes"},
                            {0x8, "ACL"},   {0x10, "16 bits UID"}, {0x20, "journal data"},
                            {0x40, "journal data ordered"}};
const T_BitName kSbFlags[] = {{0x1, "signed hash"}, {0x2, "unsigned hash"}, {0x4, "test filesystem"}};
const T_BitName kGroupFlags[] = {{0x1, "inode table/bitmap not initialized"},
                                 {0x2, "block bitmap not initialized"},
                                 {0x4, "inode table initialized to 0"}};

}  // namespace

// The generated functions stand outside the unnamed namespace, so other files can link to them,
// while the tables stay local.
QV_BITS(editExt2State, kState)
QV_BITS(editExt2CompatFeatures, kCompat)
QV_BITS(editExt2IncompatFeatures, kIncompat)
QV_BITS(editExt2RoCompatFeatures, kRoCompat)
QV_BITS(editExt2DefaultMountOptions, kMount)
QV_BITS(editExt2SuperblockFlags, kSbFlags)
QV_BITS(editExt2GroupFlags, kGroupFlags)

// ---------------------------------------------------------------- help pages

namespace {

// A help entry holds a text, the label of the link after it, the number of entries in the linked
// page and that page. The last entry of a page has no link and ends with nulls.
T_FileSystemHelpEntry kBlockBitmapHelp[] = {
    {"The block bitmap gives for each block of current group if it is occupied or\n"
     "not: one bit a block, the first bit for the first block of the group.\n\n"
     "Bitmap  the bits of the group's blocks   Enter: edit the bits of a byte\n",
     nullptr, 0, nullptr}};
T_FileSystemHelpEntry kInodeBitmapHelp[] = {
    {"The inode bitmap gives for each inode of current group if it is occupied or\n"
     "not: one bit an inode, the first bit for the first inode of the group.\n\n"
     "Bitmap  the bits of the group's inodes   Enter: edit the bits of a byte\n",
     nullptr, 0, nullptr}};

}  // namespace

// This page has six entries, and the descriptor pages below repeat that 6 by hand in their links.
// Adding or removing an entry means changing the number there too. The links in this page carry a
// label but no target in this initializer.
T_FileSystemHelpEntry ext2InodeTableHelp[] = {
    {"This window displays the inode table.\n\nMode, sizes, times, links and flags of each "
     "inode, then its block area: ", "Indirect blocks", 0, nullptr},
    {", ", "Double indirect blocks", 0, nullptr},
    {", ", "Triple indirect blocks", 0, nullptr},
    {", or an ", "extent definition", 0, nullptr},
    {"; the File ACL names the ", "extended attributes definition", 0, nullptr},
    {" block.\nEnter on a block number opens it; Enter on a checksum recomputes it.\n", nullptr, 0,
     nullptr}};

namespace {

T_FileSystemHelpEntry kSuperblockHelp[] = {
    {"This window displays the ext2/ext3/ext4 superblock.\n\n"
     "Name                 Size  Description                       Key    Action\n"
     "Number of inodes     4     inodes of the filesystem\n"
     "Number of blocks     4     blocks of the filesystem (low part)\n"
     "Dates                4     seconds since 1970-01-01 UTC      Enter  edit the date\n"
     "Flags and features   4     bit fields                        Enter  edit the bits\n"
     "Multi mount block    8     block of the protection block     Enter  open it\n"
     "Superblock checksum  4     CRC-32C of the first 1020 bytes   Enter  recompute it\n",
     nullptr, 0, nullptr}};
// Four entries; createExt2GroupDescriptorsView passes that number when it shows 32-byte
// descriptors, so the two must stay equal.
T_FileSystemHelpEntry kDesc32Help[] = {
    {"This window displays the group descriptors table for 32 bits version.\n\n", "Block bitmap block", 1,
     kBlockBitmapHelp},
    {"  the group's block bitmap             Enter: open it\n", "Inode bitmap block", 1, kInodeBitmapHelp},
    {"  the group's inode bitmap             Enter: open it\n", "Inode table block", 6, ext2InodeTableHelp},
    {"  the group's inode table              Enter: open it\n"
     "Checksum            CRC-16 or CRC-32C of the descriptor   Enter: recompute it\n",
     nullptr, 0, nullptr}};
// Seven entries, the number createExt2GroupDescriptorsView passes for wide descriptors. The low
// and high halves of a block number link to the same page, since both lead to the same structure.
T_FileSystemHelpEntry kDesc64Help[] = {
    {"This window displays the group descriptors table for 64 bits version.\n\n", "Block bitmap block (low)", 1,
     kBlockBitmapHelp},
    {"\n", "Inode bitmap block (low)", 1, kInodeBitmapHelp},
    {"\n", "Inode table block (low)", 6, ext2InodeTableHelp},
    {"\n", "Block bitmap block (high)", 1, kBlockBitmapHelp},
    {"\n", "Inode bitmap block (high)", 1, kInodeBitmapHelp},
    {"\n", "Inode table block (high)", 6, ext2InodeTableHelp},
    {"\nEnter on a block number opens the structure; Enter on a checksum recomputes it.\n", nullptr, 0,
     nullptr}};

}  // namespace

// The pages other windows link to.
T_HelpPageRef ext2SuperblockHelpPage = QV_HELP_PAGE_REF(kSuperblockHelp);
T_HelpPageRef ext2Descriptors32HelpPage = QV_HELP_PAGE_REF(kDesc32Help);
T_HelpPageRef ext2Descriptors64HelpPage = QV_HELP_PAGE_REF(kDesc64Help);

// The arrays have internal linkage; these pointers make the two bitmap pages reachable from other
// files. A pointer does not carry the entry count, which is 1 for both.
T_FileSystemHelpEntry* ext2BlockBitmapHelp = kBlockBitmapHelp;
T_FileSystemHelpEntry* ext2InodeBitmapHelp = kInodeBitmapHelp;

// ---------------------------------------------------------------- go-to actions

u32 gotoExt2MmpBlock(FileSystemItem* item);
// Declared ahead because gotoWide calls it before its definition.
static u32 gotoGroupStructure(FileSystemItem* item, u32 which, u64 block);

namespace {

// Selects which of a group's three structures gotoGroupStructure opens.
enum : u32 { BLOCK_BITMAP = 0, INODE_BITMAP = 1, INODE_TABLE = 2 };

// Opens a structure whose block number is split over two fields. The shift is the line distance
// from the selected field to the low half: 0 from the low field, -12 from the high one. The high
// half is then 12 lines below the low half, as in the order of kDesc64.
u32 gotoWide(FileSystemItem* item, i64 shift, u32 which, const char* message) {
  if (!ext2Ready(ext2Configuration(item))) return 0;
  FileSystemItem* low = itemAtLineDistance(item, shift);
  FileSystemItem* high = low ? itemAtLineDistance(low, 12) : nullptr;
  // The cast of a null pointer gives null, so this one test covers a neighbour that is absent as
  // well as one that is not numeric.
  if (!dynamic_cast<FileSystemItemNumericLine*>(low) || !dynamic_cast<FileSystemItemNumericLine*>(high)) {
    printError(message);
    return 0;
  }
  // The high half supplies bits 32 and up: high 1 and low 0x10 give block 0x100000010.
  return gotoGroupStructure(low, which, ext2FieldValue(high, 4) << 32 | ext2FieldValue(low, 4));
}

}  // namespace

// Common end of the narrow and wide actions: checks the range, makes the title and leaves the view
// pending. The caller must have passed ext2Ready, because cfg is dereferenced here without a test.
// The group is the item's element number, so the numbering set when the window was built must be
// that of the groups.
static u32 gotoGroupStructure(FileSystemItem* item, u32 which, u64 block) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  u64 group = item->elementNumber;
  char title[80];
  if (which == INODE_TABLE) {
    u64 bytes = u64(cfg->inodeSize) * cfg->inodesPerGroup;
    // Rounds up to whole blocks: 8192 inodes of 256 bytes take 2097152 bytes, or 512 blocks of
    // 4096.
    u64 blocks = (bytes + cfg->clusterSize - 1) / cfg->clusterSize;
    // The order matters: block is known to be below clusterCount before it is subtracted, so the
    // subtraction cannot wrap. Comparing the length with the remaining blocks also avoids the
    // overflow that block + blocks could have. Block 0 is refused as a target.
    if (block == 0 || block >= cfg->clusterCount || blocks == 0 || blocks > cfg->clusterCount - block) {
      printError("Block number or number of blocks are not in allowed range to reach blocks.");
      return 0;
    }
    formatText(title, sizeof title, "Inode table of group " PRINT_U64, group);
    // Inodes are numbered from 1: with 8192 per group, the table of group 2 starts at inode 16385.
    // The exact byte length is passed along because the last block may be only partly used by the
    // table.
    return ext2PendingView(item, title, block, blocks, createExt2InodeTableView,
                           item->window->updateLinkedValues, bytes, group * cfg->inodesPerGroup + 1, 0,
                           nullptr);
  }
  if (block == 0 || block >= cfg->clusterCount) {
    printError("Block number is not in allowed range to reach it.");
    return 0;
  }
  if (which == BLOCK_BITMAP) {
    formatText(title, sizeof title, "Block bitmap of group " PRINT_U64, group);
    // The first bit stands for the group's first block: with 8192 blocks per group and first data
    // block 1, group 1 starts at block 8193.
    return ext2PendingView(item, title, block, 1, createExt2BlockBitmapView, item->window->updateLinkedValues,
                           cfg->clusterSize, group * cfg->blocksPerGroup + cfg->ext2FirstDataBlock, 0,
                           nullptr);
  }
  formatText(title, sizeof title, "Inode bitmap of group " PRINT_U64, group);
  // As for the inode table, the numbering starts at 1, so the first bit of group 0 stands for
  // inode 1.
  return ext2PendingView(item, title, block, 1, createExt2InodeBitmapView, item->window->updateLinkedValues,
                         cfg->clusterSize, group * cfg->inodesPerGroup + 1, 0, nullptr);
}

// Serves 32-byte descriptors, where the selected field holds the entire block number in 4 bytes.
static u32 gotoNarrow(FileSystemItem* item, u32 which) {
  if (!ext2Ready(ext2Configuration(item))) return 0;
  return gotoGroupStructure(item, which, ext2FieldValue(item, 4));
}

u32 gotoExt2BlockBitmap(FileSystemItem* item) { return gotoNarrow(item, BLOCK_BITMAP); }
u32 gotoExt2InodeBitmap(FileSystemItem* item) { return gotoNarrow(item, INODE_BITMAP); }
u32 gotoExt2InodeTable(FileSystemItem* item) { return gotoNarrow(item, INODE_TABLE); }
// The wide actions come in pairs, so Enter works on either half. The pair differs in the shift
// alone, and both build the number starting from the low field.
u32 gotoExt2BlockBitmap64FromLow(FileSystemItem* item) {
  return gotoWide(item, 0, BLOCK_BITMAP, "Cannot get information to go to 64 bits blocks bitmap.");
}
u32 gotoExt2BlockBitmap64FromHigh(FileSystemItem* item) {
  return gotoWide(item, -12, BLOCK_BITMAP, "Cannot get information to go to 64 bits blocks bitmap.");
}
u32 gotoExt2InodeBitmap64FromLow(FileSystemItem* item) {
  return gotoWide(item, 0, INODE_BITMAP, "Cannot get information to go to 64 bits inodes bitmap.");
}
u32 gotoExt2InodeBitmap64FromHigh(FileSystemItem* item) {
  return gotoWide(item, -12, INODE_BITMAP, "Cannot get information to go to 64 bits inodes bitmap.");
}
u32 gotoExt2InodeTable64FromLow(FileSystemItem* item) {
  return gotoWide(item, 0, INODE_TABLE, "Cannot get information to go to 64 bits inodes table.");
}
u32 gotoExt2InodeTable64FromHigh(FileSystemItem* item) {
  return gotoWide(item, -12, INODE_TABLE, "Cannot get information to go to 64 bits inodes table.");
}

// This block number is a single 8-byte field, so no neighbouring line is needed. It must be
// nonzero and below the cluster count, as for the group structures, but it belongs to no group and
// its element numbers are 0.
u32 gotoExt2MmpBlock(FileSystemItem* item) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  u64 block = ext2FieldValue(item, 8);
  if (block == 0 || block >= cfg->clusterCount) {
    printError("Block number is not in allowed range to reach it.");
    return 0;
  }
  return ext2PendingView(item, "Multi-mount protection block", block, 1, createExt2MmpView,
                         item->window->updateLinkedValues, VIEW_EXTRA_NONE, 0, 0, nullptr);
}

// ---------------------------------------------------------------- superblock view

namespace {

enum : u32 { NUM = D::NumericLine, BIN = D::BinaryView, ASC = D::AsciiLine };
const u32 kNulPadded = SIZE_PADDED;  // padded with byte 0

// A row of the superblock table. The size may also carry the SIZE_PADDED flag, so it is not always
// a plain byte count. A null action leaves Enter without a special effect for the field.
struct T_SbField {
  u32 size;
  const char* label;
  u32 kind;
  FileSystemItemEnterAction action;
};

// The rows hold no offsets: a field's place is the sum of the sizes before it, so order and sizes
// must match the disk exactly. They add up to 1024 bytes. The read compatibility flags fall at
// offset 100 and the checksum at 1020, where reviewExt2Superblock looks for them. Splitting the
// padding for a new field must keep its total of 392.
const T_SbField kSuperblock[] = {
    {4, "Number of inodes               :", NUM, nullptr},
    {4, "Number of blocks               :", NUM, nullptr},
    {4, "Number of reserved blocks      :", NUM, nullptr},
    {4, "Number of free blocks          :", NUM, nullptr},
    {4, "Number of free inodes          :", NUM, nullptr},
    {4, "First data block               :", NUM, nullptr},
    {4, "Block size                     :", NUM, nullptr},
    {4, "Fragment size                  :", NUM, nullptr},
    {4, "Blocks per group               :", NUM, nullptr},
    {4, "Fragments per group            :", NUM, nullptr},
    {4, "Inodes per group               :", NUM, nullptr},
    {4, "Mount date                     :", NUM, editExt2Time},
    {4, "Write date                     :", NUM, editExt2Time},
    {2, "Number of mount                :", NUM, nullptr},
    {2, "Maximum number of mount        :", NUM, nullptr},
    {2, "Superblock signature:", BIN, nullptr},
    {2, "File system state              :", NUM, editExt2State},
    {2, "Error treatment                :", NUM, nullptr},
    {2, "Unused                         :", NUM, nullptr},
    {4, "Last check date                :", NUM, editExt2Time},
    {4, "Time between checks            :", NUM, nullptr},
    {4, "OS                             :", NUM, nullptr},
    {4, "Version number                 :", NUM, nullptr},
    {2, "Reserved blocks uid            :", NUM, nullptr},
    {2, "Reserved blocks gid            :", NUM, nullptr},
    {4, "First not reserved inode       :", NUM, nullptr},
    {2, "Inode size                     :", NUM, nullptr},
    {2, "Group number                   :", NUM, nullptr},
    {4, "Compatibility flags            :", NUM, editExt2CompatFeatures},
    {4, "Incompatibility flags          :", NUM, editExt2IncompatFeatures},
    {4, "Read compatibility flags       :", NUM, editExt2RoCompatFeatures},
    {16, "Volume identifier:", BIN, nullptr},
    {16 | kNulPadded, "Volume name                    :", ASC, nullptr},
    {64 | kNulPadded, "Last mount point               :", ASC, nullptr},
    {4, "Allocation algorithm           :", NUM, nullptr},
    {1, "Preallocated blocks number     :", NUM, nullptr},
    {1, "Preallocated directories number:", NUM, nullptr},
    {2, "Reserved blocks in group table :", NUM, nullptr},
    {16, "Journal identifier:", BIN, nullptr},
    {4, "Journal inode                  :", NUM, nullptr},
    {4, "Journal device                 :", NUM, nullptr},
    {4, "First inode to delete          :", NUM, nullptr},
    {16, "Hash seed:", BIN, nullptr},
    {1, "Hash version                   :", NUM, nullptr},
    {1, "Journal backup type            :", NUM, nullptr},
    {2, "Group descriptor size          :", NUM, nullptr},
    {4, "Default mount options          :", NUM, editExt2DefaultMountOptions},
    {4, "First meta block group         :", NUM, nullptr},
    {4, "File system creation time      :", NUM, editExt2Time},
    {68, "Journal blocks backup:", BIN, nullptr},
    {4, "Number of blocks (hi)          :", NUM, nullptr},
    {4, "Number of reserved blocks (hi) :", NUM, nullptr},
    {4, "Number of free blocks (hi)     :", NUM, nullptr},
    {2, "Minimum inode extra size       :", NUM, nullptr},
    {2, "New inode extra size           :", NUM, nullptr},
    {4, "Flags                          :", NUM, editExt2SuperblockFlags},
    {2, "RAID stride                    :", NUM, nullptr},
    {2, "Multi mount protection interval:", NUM, nullptr},
    {8, "Multi mount protection block   :", NUM, gotoExt2MmpBlock},
    {4, "RAID stripe width              :", NUM, nullptr},
    {1, "Flexible block group size      :", NUM, nullptr},
    {1, "Checksum type                  :", NUM, nullptr},
    {1, "Encryption level               :", NUM, nullptr},
    {1, "Reserved                       :", NUM, nullptr},
    {8, "Number of kilobytes written    :", NUM, nullptr},
    {4, "Snapshot inode                 :", NUM, nullptr},
    {4, "Snapshot identifier            :", NUM, nullptr},
    {8, "Snapshot reserved blocks       :", NUM, nullptr},
    {4, "Snapshot head inode            :", NUM, nullptr},
    {4, "Number of filesystem errors    :", NUM, nullptr},
    {4, "Time of first error            :", NUM, editExt2Time},
    {4, "Inode of first error           :", NUM, nullptr},
    {8, "Block of first error           :", NUM, nullptr},
    {32 | kNulPadded, "Function of first error        :", ASC, nullptr},
    {4, "Line of first error            :", NUM, nullptr},
    {4, "Time of last error             :", NUM, editExt2Time},
    {4, "Inode of last error            :", NUM, nullptr},
    {4, "Line of last error             :", NUM, nullptr},
    {8, "Block of last error            :", NUM, nullptr},
    {32 | kNulPadded, "Function of last error         :", ASC, nullptr},
    {64 | kNulPadded, "Mount options                  :", ASC, nullptr},
    {4, "User quota inode               :", NUM, nullptr},
    {4, "Group quota inode              :", NUM, nullptr},
    {4, "Overhead blocks                :", NUM, nullptr},
    {4, "First backup block group       :", NUM, nullptr},
    {4, "Second backup block group      :", NUM, nullptr},
    {4, "Encryption algorithm:", BIN, nullptr},
    {16, "Encryption salt:", BIN, nullptr},
    {4, "Lost+found inode               :", NUM, nullptr},
    {4, "Project quota inode            :", NUM, nullptr},
    {4, "Checksum seed                  :", NUM, nullptr},
    {392, "Padding:", BIN, nullptr},
    {4, "Superblock checksum            :", NUM, updateExt2SuperblockChecksum},
};
const u64 kSuperblockFields = sizeof kSuperblock / sizeof kSuperblock[0];

}  // namespace

// Shows the superblock, which may start some way into the data: first is the number of bytes
// before it, for example 1024 when the view begins at the start of the volume.
FileSystemWindow* createExt2SuperblockView(u8* data, u64 size, DisplayHost* display, u8 links,
                                           u64 first, u64, u64 reach, const char* title,
                                           UserParameter* parameter) {
  BasicArray<D> records;
  // Those leading bytes get a record of their own, so that the fields after it fall on the right
  // offsets. The size is capped at 0x3FFFFFFF because the upper bits of a record's size word hold
  // flags.
  if (first != 0) records.add(ext2Rec("Unused:", BIN, u32(first < 0x3FFFFFFF ? first : 0x3FFFFFFF)));
  for (u64 i = 0; i < kSuperblockFields; i++)
    records.add(ext2Rec(kSuperblock[i].label, kSuperblock[i].kind, kSuperblock[i].size, kSuperblock[i].action));
  // Takes whatever follows the superblock in the data, so its size is left at 0.
  records.add(ext2Rec("Unused:", D::UnusedAtEnd, 0));
  // No record is paged, hence the index ~0 and the null step. The offset given with the review is
  // capped in the same way as the leading record, so both agree on where the superblock begins.
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, records.getCount(),
                                    &records[0], ~0ull, 0, 1, kSuperblockHelp, nullptr, 0, 0),
                         reviewExt2Superblock, first < 0x3FFFFFFF ? first : 0x3FFFFFFF);
}

// ---------------------------------------------------------------- group descriptors

namespace {

// A row of a descriptor table. It has no display kind; createExt2GroupDescriptorsView derives that
// from the row.
struct T_DescField {
  u32 size;
  const char* label;
  FileSystemItemEnterAction action;
};

// The sizes add up to 32 bytes, with the checksum at offset 30, where reviewExt2GroupDescriptors
// compares it.
const T_DescField kDesc32[] = {
    {4, "Block bitmap block     :", gotoExt2BlockBitmap},
    {4, "Inode bitmap block     :", gotoExt2InodeBitmap},
    {4, "Inode table block      :", gotoExt2InodeTable},
    {2, "Free blocks count      :", nullptr},
    {2, "Free inodes count      :", nullptr},
    {2, "Used directories count :", nullptr},
    {2, "Flags                  :", editExt2GroupFlags},
    {4, "Snapshot exclude bitmap:", nullptr},
    {2, "Block bitmap checksum  :", updateExt2BlockBitmapChecksum},
    {2, "Inode bitmap checksum  :", updateExt2InodeBitmapChecksum},
    {2, "Number unused inodes   :", nullptr},
    {2, "Checksum               :", updateExt2GroupDescriptorChecksum32},
};
// The first twelve rows have the 32-byte layout, and the rest bring the total to 64. The high half
// of a block number stands exactly twelve rows below its low half. The FromLow and FromHigh go-to
// actions count on that distance, so a row added between the halves must be matched by a new shift
// in them.
const T_DescField kDesc64[] = {
    {4, "Block bitmap block (low)      :", gotoExt2BlockBitmap64FromLow},
    {4, "Inode bitmap block (low)      :", gotoExt2InodeBitmap64FromLow},
    {4, "Inode table block (low)       :", gotoExt2InodeTable64FromLow},
    {2, "Free blocks count (low)       :", nullptr},
    {2, "Free inodes count (low)       :", nullptr},
    {2, "Used directories count (low)  :", nullptr},
    {2, "Flags                         :", editExt2GroupFlags},
    {4, "Snapshot exclude bitmap (low) :", nullptr},
    {2, "Block bitmap checksum (low)   :", updateExt2BlockBitmapChecksum64FromLow},
    {2, "Inode bitmap checksum (low)   :", updateExt2InodeBitmapChecksum64FromLow},
    {2, "Number unused inodes (low)    :", nullptr},
    {2, "Checksum                      :", updateExt2GroupDescriptorChecksum64},
    {4, "Block bitmap block (high)     :", gotoExt2BlockBitmap64FromHigh},
    {4, "Inode bitmap block (high)     :", gotoExt2InodeBitmap64FromHigh},
    {4, "Inode table block (high)      :", gotoExt2InodeTable64FromHigh},
    {2, "Free blocks count (high)      :", nullptr},
    {2, "Free inodes count (high)      :", nullptr},
    {2, "Used directories count (high) :", nullptr},
    {2, "Number unused inodes (high)   :", nullptr},
    {4, "Snapshot exclude bitmap (high):", nullptr},
    {2, "Block bitmap checksum (high)  :", updateExt2BlockBitmapChecksum64FromHigh},
    {2, "Inode bitmap checksum (high)  :", updateExt2InodeBitmapChecksum64FromHigh},
    {4, "Reserved:", nullptr},
};

// The factory for a group's record; it has the signature the record needs and adds just the quick
// access setting.
FileSystemItem* createExt2GroupItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                    InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  return ext2GroupItem(record, lineCounter, offset, links, data, end, screenGroup, window, true);
}

// The descriptor size the views step by: 32, or the configured size of 64 bytes and more.
u32 descriptorSize(const SupportConfiguration* cfg) {
  // Without a configuration, or without 64-bit descriptors in it, the classic 32-byte size
  // applies.
  if (!cfg || !cfg->has64BitDescriptors) return 32;
  u32 s = cfg->groupDescriptorSize;
  // A larger size must be a power of two up to 1024: 128 is kept, while 96 falls back to 64
  // because 96 & 95 is not 0.
  return s > 64 && s <= 1024 && (s & (s - 1)) == 0 ? s : 64;
}

// Moves the position to the next chunk of descriptors. It must step by the size the view was built
// with, so both take it from descriptorSize.
bool stepDescriptors(FileSystemWindow* window, u8* data, u64 size, u64* position) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(window->ownerDisplay);
  u32 d = descriptorSize(cfg);
  // The caps keep the product of count and size below 4 GiB for the two usual sizes: 0x7FFFFFF *
  // 32 and 0x3FFFFFF * 64. They also let the limit fit the 32-bit argument below.
  u64 cap = d == 32 ? 0x7FFFFFF : 0x3FFFFFF;
  u64 limit = cap;
  if (ext2Mode(cfg)) {
    u64 groups = ext2ConfiguredGroups(cfg);
    // In ext2 mode the configured number of groups lowers the limit, as the bytes after the last
    // descriptor describe no group.
    if (groups < limit) limit = groups;
  }
  return nextChunkStart(data, size, position, d, u32(limit));
}

}  // namespace

// Gives other files the size used here, so that the checksum review walks the descriptors with the
// same step as the view.
u32 ext2DescriptorSizeOf(const SupportConfiguration* cfg) { return descriptorSize(cfg); }

// Shows one group record repeated over the data. The argument first is the number of the first
// group, and the numbering of the items continues from it.
FileSystemWindow* createExt2GroupDescriptorsView(u8* data, u64 size, DisplayHost* display, u8 links,
                                                 u64 first, u64, u64 reach, const char* title,
                                                 UserParameter* parameter) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  u32 d = descriptorSize(cfg);
  bool wide = d >= 64;
  BasicArray<D> fields;
  if (wide) {
    // The test picks out the row labelled "Reserved:", the one 4-byte row without an action whose
    // label begins with R, and shows it as bytes. The other rows are numbers. A new row of that
    // form would become binary too.
    for (const T_DescField& f : kDesc64)
      fields.add(ext2Rec(f.label, f.action == nullptr && f.size == 4 && f.label[0] == 'R' ? BIN : NUM,
                         f.size, f.action));
    // Descriptors longer than 64 bytes end in bytes without a known layout: 128 leaves 64 of them.
    // The extra field keeps the sum of the fields equal to d.
    if (d > 64) fields.add(ext2Rec("Descriptor end:", BIN, d - 64));
  } else {
    for (const T_DescField& f : kDesc32) fields.add(ext2Rec(f.label, NUM, f.size, f.action));
  }
  u64 n = size / d;
  u32 repeat = n == 0 ? 0 : ext2RepeatWord(n);
  // Cuts the repetition at the last configured group, so that spare bytes are not shown as groups.
  // With 4096 bytes of 32-byte descriptors, n is 128 and repeat 127; for 10 groups and first = 0,
  // left is 9, so repeat becomes 9. When first is the last group, left is 0 and the constant for a
  // single record is needed instead.
  if (ext2Mode(cfg) && repeat != REPEAT_ONCE_NUMBERED && n > 0) {
    u64 groups = ext2ConfiguredGroups(cfg);
    if (first < groups) {
      u64 left = groups - 1 - first;
      if (left < repeat) repeat = left == 0 ? REPEAT_ONCE_NUMBERED : u32(left);
    }
  }
  // Turns the repeat word back into a count of elements: 9 gives 10, and the single-record
  // constant gives 1.
  u64 m = repeat == REPEAT_ONCE_NUMBERED ? 1 : u64(repeat) + 1;
  D records[2];
  records[0] = ext2Rec("Group", D::ColumnGroup, d, nullptr, createExt2GroupItem, repeat, &fields[0],
                       fields.getCount(), first);
  records[1] = ext2Rec("^Unused:", D::UnusedAtEnd, 0);
  if (n == 0) {
    // Nothing holds a whole descriptor: the bytes are all unused.
    records[0] = records[1];
    return ext2Window(title, data, size, display, links, reach, parameter, 1, records, ~0ull, 0, 0,
                      nullptr, nullptr, first, first);
  }
  // Record 0, the group, is the paged one, and stepDescriptors moves through it. The last element
  // is inclusive, so it equals first when one group is shown. The help counts 7 and 4 are the
  // lengths of the two pages.
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, 2, records, 0, m,
                                    wide ? 7 : 4, wide ? kDesc64Help : kDesc32Help, stepDescriptors, first,
                                    repeat == REPEAT_ONCE_NUMBERED ? first : first + repeat),
                         reviewExt2GroupDescriptors);
}

// ---------------------------------------------------------------- registration

namespace {

// The explore driver names the ext2 builders through the table of the filesystem layer.
struct Ext2BuilderRegistration {
  // Runs when the global object below is constructed, so the entries are set without an explicit
  // call. A builder that the driver must reach by its index needs a line here. The multi-mount
  // view has none: gotoExt2MmpBlock passes its builder directly.
  Ext2BuilderRegistration() {
    viewBuilders[VIEW_BUILDER_EXT2_SUPERBLOCK] = createExt2SuperblockView;
    viewBuilders[VIEW_BUILDER_EXT2_GROUP_DESCRIPTORS] = createExt2GroupDescriptorsView;
    viewBuilders[VIEW_BUILDER_EXT2_BLOCK_BITMAP] = createExt2BlockBitmapView;
    viewBuilders[VIEW_BUILDER_EXT2_INODE_BITMAP] = createExt2InodeBitmapView;
    viewBuilders[VIEW_BUILDER_EXT2_EXTENT] = createExt2ExtentView;
    viewBuilders[VIEW_BUILDER_EXT2_INDIRECT] = createExt2IndirectView;
    viewBuilders[VIEW_BUILDER_EXT2_DOUBLE_INDIRECT] = createExt2DoubleIndirectView;
    viewBuilders[VIEW_BUILDER_EXT2_TRIPLE_INDIRECT] = createExt2TripleIndirectView;
    viewBuilders[VIEW_BUILDER_EXT2_INODE_TABLE] = createExt2InodeTableView;
    viewBuilders[VIEW_BUILDER_EXT2_DIRECTORY] = createExt2DirectoryView;
    viewBuilders[VIEW_BUILDER_EXT2_INDEXED_DIRECTORY] = createExt2IndexedDirectoryView;
  }
} ext2BuilderRegistration;

}  // namespace
