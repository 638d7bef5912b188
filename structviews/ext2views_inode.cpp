// The ext2 inode table view with its block-area variants and extra part, the extent node and
// block-list views, and the go-to actions from an inode down to its blocks.
#include <stdlib.h>
#include <string.h>

#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ext2/ext2_explore.h"
#include "structviews/bitfield.h"
#include "structviews/ext2views.h"
#include "support/io_driver.h"

// Turns raw ext2 bytes into trees of labelled fields and lets a selected field open the block it
// points to. The view functions fill record descriptors and hand them to ext2Window, where a
// record may carry an action to run on its field and a factory that builds a special item for it.
// The go-to actions take their numbers from displayed items, often neighbours at fixed line
// distances, so the order and grouping of records in the tables is part of the logic. While an
// inode is built, its line is kept in shared state for the low checksum and low index block items.
// A window on an extents block has no inode line, so inode number and generation travel in its
// parameter instead.
typedef T_FileSystemItemDesc D;

// Line of the inode being built, or ~0 when there is none. createExt2InodeItem sets it before its
// children are created, the two low-field factories copy it into their items, and
// createExt2ExtentView resets it so that no line from another window is picked up.
u64 currentInodeLine = ~0ull;
extern T_FileSystemHelpEntry ext2InodeTableHelp[];

namespace {

enum : u32 { NUM = D::NumericLine, BIN = D::BinaryView, ASC = D::AsciiLine, LINE = D::LineGroup,
             COL = D::ColumnGroup };

// Sizes share their word with flags such as SIZE_PADDED, and readers mask it with 0x3FFFFFFF.
// Capping here keeps a large byte count from spilling into the flag bits.
u32 clampSize(u64 n) { return u32(n < 0x3FFFFFFF ? n : 0x3FFFFFFF); }

}  // namespace

// ---------------------------------------------------------------- block lists and blocks

u32 gotoExt2Block(FileSystemItem* item);
u32 gotoExt2IndirectList(FileSystemItem* item);
u32 gotoExt2DoubleIndirectList(FileSystemItem* item);
u32 gotoExt2TripleIndirectList(FileSystemItem* item);

namespace {

T_FileSystemHelpEntry kIndirectHelp[] = {
    {"The indirect block list is composed of list of number of blocks containing\n"
     "data of the file, four numbers a line.   Enter: open the block\n",
     nullptr, 0, nullptr}};
T_FileSystemHelpEntry kDoubleHelp[] = {
    {"The double indirect block list is composed of list of number of blocks\ncontaining ", "Indirect blocks", 1,
     kIndirectHelp},
    {" lists.   Enter: open the list\n", nullptr, 0, nullptr}};
// The number before each nested table is its entry count: kDoubleHelp has two entries,
// kIndirectHelp one. The same counts are passed again as nbHelp by the view functions, so adding
// an entry means changing both places.
T_FileSystemHelpEntry kTripleHelp[] = {
    {"The triple indirect block list is composed of list of number of blocks\ncontaining ",
     "Double indirect blocks", 2, kDoubleHelp},
    {" lists.   Enter: open the list\n", nullptr, 0, nullptr}};
T_FileSystemHelpEntry kExtentHelp[] = {
    {"Extent definition is composed of:\n  a header (magic 0xF30A, number of entries, maximum, depth),\n"
     "  entries: leaves (logical block, number of blocks, physical block) at depth 0,\n"
     "  indexes (from logical block, index block) above,\n  a checksum after the last slot in a block.\n"
     "Enter on a physical or index block opens it; Enter on the checksum recomputes it.\n",
     nullptr, 0, nullptr}};

// Shared by the three list actions, which differ only in the builder for the next window and the
// name in its title. The selected item must be a 4-byte block number.
u32 gotoBlockList(FileSystemItem* item, ViewAsBuilder builder, const char* name) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  u64 block = ext2FieldValue(item, 4);
  // In ext2 a pointer of 0 means that no block is assigned, and valid numbers stop at clusterCount
  // - 1. Both cases end here with a message, before any view is requested.
  if (block == 0 || block >= cfg->clusterCount) {
    printError("Block number is not in allowed range to reach it.");
    return 0;
  }
  char title[96];
  formatText(title, sizeof title, "%s in block %u", name, u32(block));
  return ext2PendingView(item, title, block, 1, builder, item->window->updateLinkedValues, VIEW_EXTRA_NONE, 0, 0,
                         nullptr);
}

// Steps through the list in units of one 4-byte number. The count is capped before the cast to
// u32, which would otherwise drop its high bits.
bool stepBlockNumbers(FileSystemWindow*, u8* data, u64 size, u64* position) {
  u64 n = size / 4;
  return nextChunkStart(data, size, position, 4, u32(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n));
}

// Common layout of the three list views; only the action and the help differ. A repeat word of 3
// means four elements, so one line covers 4 * 4 = 16 bytes, and that line group repeats to the end
// of the data.
FileSystemWindow* blockListView(u8* data, u64 size, DisplayHost* display, u8 links, u64 reach, const char* title,
                                UserParameter* parameter, FileSystemItemEnterAction action, u64 nbHelp,
                                T_FileSystemHelpEntry* help) {
  D child = ext2Rec(nullptr, NUM, 4, action, nullptr, 3);
  D root = ext2Rec("*4%5I64u", LINE, 16, nullptr, nullptr, REPEAT_TO_END, &child, 1);
  u64 numbers = size / 4;
  // For a 4096-byte block there are 1024 numbers, shown on (1024 + 3) / 4 = 256 lines, with 1023
  // as the last index. The test on size gives 0 for very short data, where numbers may be 0 and
  // numbers - 1 would wrap around.
  return ext2Window(title, data, size, display, links, reach, parameter, 1, &root, 0, (numbers + 3) / 4, nbHelp,
                    help, stepBlockNumbers, 0, size < 5 ? 0 : numbers - 1);
}

}  // namespace

// Applies the same range check as gotoBlockList but passes no builder, since the target is a plain
// data block and not another list of numbers.
u32 gotoExt2Block(FileSystemItem* item) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  u64 block = ext2FieldValue(item, 4);
  if (block == 0 || block >= cfg->clusterCount) {
    printError("Block number is not in allowed range to reach it.");
    return 0;
  }
  char title[40];
  formatText(title, sizeof title, "Block %u", u32(block));
  return ext2PendingView(item, title, block, 1, nullptr, item->window->updateLinkedValues, VIEW_EXTRA_NONE, 0, 0,
                         nullptr);
}
// Each of these actions opens a list of the named level. The entries of that list then carry the
// action one level lower, so a triple list leads to double lists, then to indirect lists, then to
// data blocks.
u32 gotoExt2IndirectList(FileSystemItem* item) {
  return gotoBlockList(item, createExt2IndirectView, "Indirect block list");
}
u32 gotoExt2DoubleIndirectList(FileSystemItem* item) {
  return gotoBlockList(item, createExt2DoubleIndirectView, "Double indirect block list");
}
u32 gotoExt2TripleIndirectList(FileSystemItem* item) {
  return gotoBlockList(item, createExt2TripleIndirectView, "Triple indirect block list");
}

FileSystemWindow* createExt2IndirectView(u8* data, u64 size, DisplayHost* display, u8 links, u64, u64, u64 reach,
                                         const char* title, UserParameter* parameter) {
  return blockListView(data, size, display, links, reach, title, parameter, gotoExt2Block, 1, kIndirectHelp);
}
FileSystemWindow* createExt2DoubleIndirectView(u8* data, u64 size, DisplayHost* display, u8 links, u64, u64,
                                               u64 reach, const char* title, UserParameter* parameter) {
  return blockListView(data, size, display, links, reach, title, parameter, gotoExt2IndirectList, 2, kDoubleHelp);
}
FileSystemWindow* createExt2TripleIndirectView(u8* data, u64 size, DisplayHost* display, u8 links, u64, u64,
                                               u64 reach, const char* title, UserParameter* parameter) {
  return blockListView(data, size, display, links, reach, title, parameter, gotoExt2DoubleIndirectList, 2,
                       kTripleHelp);
}

// ---------------------------------------------------------------- extents

u32 gotoExt2ExtentBlocksFromHigh(FileSystemItem* item);
u32 gotoExt2ExtentBlocksFromLow(FileSystemItem* item);
u32 gotoExt2ExtentChildFromLow(FileSystemItem* item);
u32 gotoExt2ExtentChildFromHigh(FileSystemItem* item);

namespace {

// Builds the low half of an index block number as a special item that remembers its inode's line.
// gotoExtentChild recognises it by its class and uses that line to find the inode. Without a
// window there is no pool, and nullptr is passed to the allocation instead.
FileSystemItem* createIndexLowItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                   BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                   InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  FileSystemItemIndexExtentLowBlock* it = new (window ? window->pool : nullptr)
      FileSystemItemIndexExtentLowBlock(record, lineCounter, offset, links, data, end, screenGroup, window, nullptr);
  it->inodeLine = currentInodeLine;
  return it;
}

// Both entry kinds fill 12 bytes on two lines: a leaf is 4 + 2 then 2 + 4, an index is 4 + 4 then
// 2 + 2. The line records point to the pair arrays, so these must stay in static storage.
D kLeafPairs[2][2];
D kLeaf[2];
D kIndexPairs[2][2];
D kIndex[2];

void initEntryTables() {
  static bool done = false;
  if (done) return;
  done = true;
  kLeafPairs[0][0] = ext2Rec("Logical block        :", NUM, 4);
  kLeafPairs[0][1] = ext2Rec("Number of blocks    :", NUM, 2);
  // The high half comes before the low half in a leaf, while in an index entry the low half comes
  // first. The line distances used by gotoExtentBlocks and gotoExtentChild depend on this order.
  kLeafPairs[1][0] = ext2Rec("Physical block (high):", NUM, 2, gotoExt2ExtentBlocksFromHigh);
  kLeafPairs[1][1] = ext2Rec("     Physical block (low):", NUM, 4, gotoExt2ExtentBlocksFromLow);
  kLeaf[0] = ext2Rec(nullptr, LINE, 6, nullptr, nullptr, 0, kLeafPairs[0], 2);
  kLeaf[1] = ext2Rec(nullptr, LINE, 6, nullptr, nullptr, 0, kLeafPairs[1], 2);
  kIndexPairs[0][0] = ext2Rec("From logical block:", NUM, 4);
  kIndexPairs[0][1] = ext2Rec("Index block (low):", NUM, 4, gotoExt2ExtentChildFromLow, createIndexLowItem);
  kIndexPairs[1][0] = ext2Rec("Index block (high):", NUM, 2, gotoExt2ExtentChildFromHigh);
  kIndexPairs[1][1] = ext2Rec("     Unused           :", NUM, 2);
  kIndex[0] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0, kIndexPairs[0], 2);
  kIndex[1] = ext2Rec(nullptr, LINE, 4, nullptr, nullptr, 0, kIndexPairs[1], 2);
}

// The header and every slot are 12 bytes long, so one step size serves for both. At position 0,
// where the header stands, the count passed is 2 instead of the number of 12-byte units in the
// data.
bool stepExtent(FileSystemWindow*, u8* data, u64 size, u64* position) {
  if (*position == 0) return nextChunkStart(data, size, position, 12, 2);
  u64 n = size / 12;
  return nextChunkStart(data, size, position, 12, u32(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n));
}

}  // namespace

// Fills out[0] to out[6], so the caller must supply room for at least seven records. The five
// header fields add up to 12 bytes, then come the slots and the checksum. The index flag selects
// the slot layout and must match the depth in the data, where any non-zero depth means index
// entries.
void ext2ExtentNodeRecords(T_FileSystemItemDesc* out, bool index) {
  initEntryTables();
  out[0] = ext2Rec("Magic                    :", NUM, 2);
  out[1] = ext2Rec("Number of entries        :", NUM, 2);
  out[2] = ext2Rec("Maximum number of entries:", NUM, 2);
  out[3] = ext2Rec("Depth                    :", NUM, 2);
  out[4] = ext2Rec("Generation               :", NUM, 4);
  out[5] = ext2Rec(index ? "Extent index" : "Extent leaf", COL, 12, nullptr, nullptr, 0x80000003u,
                   index ? kIndex : kLeaf, 2, 1);
  out[6] = ext2Rec("Checksum                 :", NUM, 4, updateExt2ExtentBlockChecksum);
}

FileSystemWindow* createExt2ExtentView(u8* data, u64 size, DisplayHost* display, u8 links, u64, u64, u64 reach,
                                       const char* title, UserParameter* parameter) {
  // This window shows a block and not an inode table. With the line reset, gotoExtentChild can
  // only get the inode's number and generation from the window's parameter.
  currentInodeLine = ~0ull;
  D records[8];
  // The maximum and the depth are read at offsets 4 and 6, so data shorter than the 12-byte header
  // is shown as unused and never parsed.
  if (size < 12) {
    records[0] = ext2Rec("Unused:", D::UnusedAtEnd, 0);
    return ext2Window(title, data, size, display, links, reach, parameter, 1, records, ~0ull, 0, 1, kExtentHelp,
                      nullptr, 0, 0);
  }
  ext2ExtentNodeRecords(records, le16(data + 6) != 0);
  records[7] = ext2Rec("Unused:", D::UnusedAtEnd, 0);
  // Slots that fit after the header, limited by the node's own maximum. A 4096-byte block gives
  // (4096 - 12) / 12 = 340 slots and leaves 4 bytes, which is the room for the checksum.
  u64 n = (size - 12) / 12, m = le16(data + 4);
  if (m < n) n = m;
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, 8, records, 5, n, 1,
                                    kExtentHelp, stepExtent, 0, n),
                         reviewExt2ExtentBlock);
}

// Lays out the extent node held in the inode's own block area. It uses the same records as an
// extents block, but the checksum record is either replaced by the unused remainder or left out.
FileSystemItem* createExt2ExtentNodeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                         InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  u64 o = *offset;
  D children[7];
  D local = *record;
  // With fewer than 12 bytes left the header can't be read, so what remains is shown as binary, or
  // as size 0 when the offset is already at or past the end. The element number is carried over to
  // keep the item's numbering.
  if (o + 12 > end) {
    local = ext2Rec(record->label, BIN, clampSize(end > o ? end - o : 0));
    local.elementNumber = record->elementNumber;
    return new (window ? window->pool : nullptr)
        FileSystemItemBinaryView(&local, lineCounter, offset, links, data, end, screenGroup, window);
  }
  ext2ExtentNodeRecords(children, le16(data + o + 6) != 0);
  // A maximum of 0 still shows one slot (a count that reads 0 yields one element).
  u64 slots = le16(data + o + 4);
  u64 m = (slots ? slots : 1) * 12;
  u64 count = 7;
  u64 own = record->sizeWord & 0x3FFFFFFF;
  // With a 60-byte area and a maximum of 4, m is 48 and 12 + 48 fills the area, so six records are
  // enough. With a maximum of 3, m is 36 and 60 - 12 - 36 = 12 bytes are shown as unused.
  if (own > m + 12)
    children[6] = ext2Rec("Unused:", BIN, clampSize(own - 12 - m));
  else
    count = 6;
  local.kind = COL;
  local.children = children;
  local.nbChildren = count;
  // The copied record still names this function as its factory; the group is to be built from the
  // children instead.
  local.factory = nullptr;
  return ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, false);
}

namespace {

// Opens the run of blocks described by one leaf. shift leads from the selected item to the high
// half of the physical block, and the other fields are found from there.
u32 gotoExtentBlocks(FileSystemItem* item, i64 shift) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  FileSystemItem* high = itemAtLineDistance(item, shift);
  // Line groups count as lines too. A leaf reads group, logical block, count, group, high, low,
  // which puts the count at -2 from the high half and the low half at +1. Changing the leaf tables
  // means changing these distances.
  FileSystemItem* count = high ? itemAtLineDistance(high, -2) : nullptr;
  FileSystemItem* low = high ? itemAtLineDistance(high, 1) : nullptr;
  // Near the edges of a view a neighbour may be absent or of another kind. dynamic_cast yields
  // null in both cases, so no value is read from an unrelated line.
  if (!dynamic_cast<FileSystemItemNumericLine*>(high) || !dynamic_cast<FileSystemItemNumericLine*>(count) ||
      !dynamic_cast<FileSystemItemNumericLine*>(low)) {
    printError("Cannot get information to go to blocks.");
    return 0;
  }
  u64 len = ext2FieldValue(count, 2);
  u64 start = ext2FieldValue(high, 2) << 32 | ext2FieldValue(low, 4);
  // In ext4 a length above 32768 marks an extent that is allocated but not initialized, while
  // 32768 itself is still a normal length. Testing this before the range check gives the specific
  // message.
  if (len > 32768) {
    printError("Blocks are not initialized.");
    return 0;
  }
  // start is compared with clusterCount first, so the subtraction can't wrap, and start + len is
  // never formed before it is known to fit. With 1000 blocks and start 990, a length of 10 passes
  // and gives the title range 990 to 999; 11 is refused.
  if (start == 0 || start >= cfg->clusterCount || len == 0 || len > cfg->clusterCount - start) {
    printError("Block number or number of blocks are not in allowed range to reach blocks.");
    return 0;
  }
  char title[96];
  formatText(title, sizeof title, "Blocks " PRINT_U64 " to " PRINT_U64, start, start + len - 1);
  return ext2PendingView(item, title, start, len, nullptr, item->window->updateLinkedValues, VIEW_EXTRA_NONE, 0, 0,
                         nullptr);
}

// Opens the extents block that an index entry points to. shift leads to the low half, which must
// be the special item from createIndexLowItem because its inodeLine is needed below.
u32 gotoExtentChild(FileSystemItem* item, i64 shift) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  FileSystemItemIndexExtentLowBlock* low =
      dynamic_cast<FileSystemItemIndexExtentLowBlock*>(itemAtLineDistance(item, shift));
  // The line group between the two halves counts as a line, so the high half is at +2 from the low
  // one.
  FileSystemItem* high = low ? itemAtLineDistance(low, 2) : nullptr;
  if (!low || !dynamic_cast<FileSystemItemNumericLine*>(high)) {
    printError("Cannot get information to go to extents block.");
    return 0;
  }
  u64 block = ext2FieldValue(high, 2) << 32 | ext2FieldValue(low, 4);
  if (block == 0 || block >= cfg->clusterCount) {
    printError("Block number is not in allowed range to reach it.");
    return 0;
  }
  // The child view gets the owning inode's number and generation. From an extents block they are
  // copied into a new object from the window's parameter; from an inode table they are read from
  // the inode item. If neither source is available, the view is still requested with a null
  // parameter.
  UserParameter* parameter = nullptr;
  if (UserParameterExt2Inode* p = dynamic_cast<UserParameterExt2Inode*>(item->window->parameter)) {
    parameter = new UserParameterExt2Inode(p->inodeNumber, p->inodeGeneration);
  } else if (low->inodeLine != ~0ull && item->window->root) {
    FileSystemItem* inode = item->window->root->itemAtLine(low->inodeLine);
    // The element number serves as the inode number, so it must be non-zero and fit in 32 bits.
    // The generation occupies bytes 100 to 103, hence the minimum size of 104; the upper bound
    // limits the temporary buffer.
    if (inode && inode->elementNumber != 0 && inode->elementNumber <= 0xFFFFFFFFull && cfg->inodeSize >= 104 &&
        cfg->inodeSize <= 0x10000) {
      u8* bytes = (u8*)allocateMemory(cfg->inodeSize);
      // Any byte that writeValue does not fill then reads as 0 instead of leftover heap content.
      memset(bytes, 0, cfg->inodeSize);
      inode->writeValue(0, bytes, cfg->inodeSize);
      parameter = new UserParameterExt2Inode(u32(inode->elementNumber), le32(bytes + 100));
      free(bytes);
    }
  }
  char title[80];
  formatText(title, sizeof title, "Extents definition in block " PRINT_U64, block);
  return ext2PendingView(item, title, block, 1, createExt2ExtentView, item->window->updateLinkedValues,
                         VIEW_EXTRA_NONE, 0, 0, parameter);
}

}  // namespace

// The shift is the distance from the selected field to the high half: 0 when it is the high half
// itself, -1 from the low half on the next line.
u32 gotoExt2ExtentBlocksFromHigh(FileSystemItem* item) { return gotoExtentBlocks(item, 0); }
u32 gotoExt2ExtentBlocksFromLow(FileSystemItem* item) { return gotoExtentBlocks(item, -1); }
// Here the distance is to the low half: 0 from the low field, -2 from the high field, which has a
// line group in between.
u32 gotoExt2ExtentChildFromLow(FileSystemItem* item) { return gotoExtentChild(item, 0); }
u32 gotoExt2ExtentChildFromHigh(FileSystemItem* item) { return gotoExtentChild(item, -2); }

// ---------------------------------------------------------------- inode editors and go-to

u32 editExt2Mode(FileSystemItem* item) {
  // Indexed by the top four bits of the mode, so the position in the array is the value: 0x4000
  // gives 4, a directory, and 0xA000 gives 10, a symbolic link. The invalid entries keep the later
  // names at their right index.
  static const char* kTypes[13] = {"Invalid value (0)", "Pipe", "Character device", "Invalid value (3)",
                                   "Directory", "Invalid value (5)", "Block device", "Invalid value (7)", "File",
                                   "Invalid value (9)", "Symbolic link", "Invalid value (11)", "Socket"};
  // Entry i names bit i, from the lowest bit upwards: entry 8, user read, is mask 0x100, octal
  // 400.
  static const char* kBits[12] = {"other execute", "other write", "other read", "group execute",
                                  "group write",   "group read",  "user execute", "user write",
                                  "user read",     "sticky bit",  "set group id", "set user id"};
  StringArray* names = new StringArray();
  for (const char* t : kTypes) names->add(t);
  T_BitFieldDesc entries[13];
  for (u32 i = 0; i < 12; i++) entries[i] = {u64(1) << i, kBits[i], nullptr};
  entries[12] = {0xF000, "File type:", names};
  editBitFieldValue(item, 13, entries);
  // entries[12] points to this array, so it can be released only after the edit call has returned.
  delete names;
  return 0;
}

u32 editExt2InodeFlags(FileSystemItem* item) {
  static const struct {
    u64 mask;
    const char* name;
  } kFlags[] = {{0x1, "secure deletion"}, {0x2, "undelete"}, {0x4, "compress file"}, {0x8, "synchronous update"},
                {0x10, "immutable file"}, {0x20, "append to file"}, {0x40, "no dump"}, {0x80, "no update atime"},
                {0x100, "dirty"}, {0x200, "compressed clusters"}, {0x400, "access raw compressed data"},
                {0x800, "encrypted file"}, {0x1000, "hash-indexed directory"}, {0x2000, "imagic"},
                {0x4000, "journaled file data"}, {0x8000, "not merged tail"},
                {0x10000, "synchronous directory modification"}, {0x20000, "top of directory"},
                {0x40000, "huge file"}, {0x80000, "uses extents"}, {0x100000, "migrating inode"},
                {0x200000, "large extended attributes inode"}, {0x400000, "blocks allocated beyond EOF"},
                {0x10000000, "inline data"}, {0x20000000, "inherited project identifier"},
                {0x80000000u, "reserved"}};
  // The table has 26 flags and this number is repeated in the loop and in the call; all three must
  // change together with the table. Bits without a name in it get no entry.
  T_BitFieldDesc entries[26];
  for (u32 i = 0; i < 26; i++) entries[i] = {kFlags[i].mask, kFlags[i].name, nullptr};
  editBitFieldValue(item, 26, entries);
  return 0;
}

namespace {

// Opens the block of extended attributes of an inode. shift leads to the low half of its number;
// the high half is used only when the configuration has 64-bit descriptors, otherwise the low 32
// bits are the whole number.
u32 gotoExtAttrBlock(FileSystemItem* item, i64 shift) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  FileSystemItem* low = itemAtLineDistance(item, shift);
  FileSystemItem* high = nullptr;
  bool wide = cfg && cfg->has64BitDescriptors;
  // From "File ACL" to "File ACL (high)" the lines are directory ACL, group, fragment address,
  // sectors (high), group, then the high half, which makes six. The opposite action uses -6, and
  // both depend on the order of the tail records.
  if (low && wide) high = itemAtLineDistance(low, 6);
  if (!dynamic_cast<FileSystemItemNumericLine*>(low) || (wide && !dynamic_cast<FileSystemItemNumericLine*>(high))) {
    printError("Cannot get information to go to extended attributes block.");
    return 0;
  }
  u64 block = ext2FieldValue(low, 4);
  if (wide) block |= ext2FieldValue(high, 2) << 32;
  if (block == 0) {
    printError("No extended attributes block is defined.");
    return 0;
  }
  if (!cfg || cfg->clusterSize == 0) {
    printError("Interface is not configured in ext2 mode.");
    return 0;
  }
  return ext2PendingView(item, "Extended attribute block", block, 1, createExt2ExtAttrBlockView,
                         cfg->updateLinkedValues, VIEW_EXTRA_NONE, 0, 0, nullptr);
}

}  // namespace

u32 gotoExt2ExtAttrBlockFromLow(FileSystemItem* item) { return gotoExtAttrBlock(item, 0); }
u32 gotoExt2ExtAttrBlockFromHigh(FileSystemItem* item) { return gotoExtAttrBlock(item, -6); }

// Returns true only when a location was made and set as the display's pending view. A null
// display, a null driver or a failure to make the location gives false and leaves the display
// untouched.
bool gotoExt2Inode(DisplayHost* display, Ext2_Explore* driver, u32 inode, u32 mode) {
  if (!display || !driver) return false;
  ViewLocation* location = makeExt2InodeLocation(driver, inode, mode);
  if (!location) return false;
  display->setPendingView(location);
  return true;
}

// ---------------------------------------------------------------- inode table

namespace {

// Same scheme as createIndexLowItem: the checksum item keeps the line of its inode, taken while
// that inode is being built.
FileSystemItem* createChecksumLowItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                      BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                      InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  FileSystemItemInodeChecksumLow* it = new (window ? window->pool : nullptr)
      FileSystemItemInodeChecksumLow(record, lineCounter, offset, links, data, end, screenGroup, window, nullptr);
  it->inodeLine = currentInodeLine;
  return it;
}

// Descriptors shared by all inode items. Groups hold pointers to other members of the same object,
// so it must not be copied or moved; tables() therefore returns a reference to one static
// instance.
struct T_InodeTables {
  D mode[2], times1[2], times2[2], gid[2], sectors[2];
  D head[7];
  D direct[3][1], indirect[3];
  D blockMap[4];
  D acl[2], frag[2], aclHigh[2], gidHigh[2];
  D tail[6];
  D extraLine[2], t1[2], t2[2], t3[2];
};

// Fills the shared records on the first call. The head covers 40 bytes, the block map 60 and the
// tail 28, which gives the 128 bytes of a basic inode. A change in one field's size shifts every
// field after it.
T_InodeTables& tables() {
  static T_InodeTables t;
  static bool done = false;
  if (done) return t;
  done = true;
  t.mode[0] = ext2Rec("Mode               :", NUM, 2, editExt2Mode);
  t.mode[1] = ext2Rec("     User id            :", NUM, 2);
  t.times1[0] = ext2Rec("Access time        :", NUM, 4, editExt2Time);
  t.times1[1] = ext2Rec("Inode change time  :", NUM, 4, editExt2Time);
  t.times2[0] = ext2Rec("Modification time  :", NUM, 4, editExt2Time);
  t.times2[1] = ext2Rec("Deletion time      :", NUM, 4, editExt2Time);
  t.gid[0] = ext2Rec("Group id           :", NUM, 2);
  t.gid[1] = ext2Rec("     Number of links    :", NUM, 2);
  t.sectors[0] = ext2Rec("Number of sectors  :", NUM, 4);
  t.sectors[1] = ext2Rec("Flags              :", NUM, 4, editExt2InodeFlags);
  t.head[0] = ext2Rec(nullptr, LINE, 4, nullptr, nullptr, 0, t.mode, 2);
  t.head[1] = ext2Rec("Size               :", NUM, 4);
  t.head[2] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0, t.times1, 2);
  t.head[3] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0, t.times2, 2);
  t.head[4] = ext2Rec(nullptr, LINE, 4, nullptr, nullptr, 0, t.gid, 2);
  t.head[5] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0, t.sectors, 2);
  t.head[6] = ext2Rec("Version            :", NUM, 4);
  for (int i = 0; i < 3; i++) {
    // A repeat word of 3 gives four numbers a line, and three such lines make the 12 direct
    // blocks.
    t.direct[i][0] = ext2Rec(nullptr, NUM, 4, gotoExt2Block, nullptr, 3);
    t.blockMap[i] = ext2Rec(i == 0 ? "Direct blocks:" : "              ", LINE, 16, nullptr, nullptr, 0, t.direct[i], 1);
  }
  t.indirect[0] = ext2Rec(nullptr, NUM, 4, gotoExt2IndirectList);
  t.indirect[1] = ext2Rec(nullptr, NUM, 4, gotoExt2DoubleIndirectList);
  t.indirect[2] = ext2Rec(nullptr, NUM, 4, gotoExt2TripleIndirectList);
  t.blockMap[3] = ext2Rec("Indir. blocks:", LINE, 12, nullptr, nullptr, 0, t.indirect, 3);
  t.acl[0] = ext2Rec("File ACL           :", NUM, 4, gotoExt2ExtAttrBlockFromLow);
  t.acl[1] = ext2Rec("Directory ACL      :", NUM, 4);
  t.frag[0] = ext2Rec("Fragment address   :", NUM, 4);
  t.frag[1] = ext2Rec("Nb of sectors (hi) :", NUM, 2);
  t.aclHigh[0] = ext2Rec("File ACL (high)    :", NUM, 2, gotoExt2ExtAttrBlockFromHigh);
  t.aclHigh[1] = ext2Rec("     User id (high)     :", NUM, 2);
  t.gidHigh[0] = ext2Rec("Group id (high)    :", NUM, 2);
  // The factory ties this field to its inode's line; the high half of the checksum, in the extra
  // part, is a plain numeric field.
  t.gidHigh[1] = ext2Rec("     Checksum           :", NUM, 2, updateExt2InodeChecksumFromLow, createChecksumLowItem);
  t.tail[0] = ext2Rec("Generation         :", NUM, 4);
  t.tail[1] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0, t.acl, 2);
  t.tail[2] = ext2Rec(nullptr, LINE, 6, nullptr, nullptr, 0, t.frag, 2);
  t.tail[3] = ext2Rec(nullptr, LINE, 4, nullptr, nullptr, 0, t.aclHigh, 2);
  t.tail[4] = ext2Rec(nullptr, LINE, 4, nullptr, nullptr, 0, t.gidHigh, 2);
  t.tail[5] = ext2Rec("Reserved           :", NUM, 2);
  t.extraLine[0] = ext2Rec("Extra size         :", NUM, 2);
  t.extraLine[1] = ext2Rec("     Checksum (high)    :", NUM, 2, updateExt2InodeChecksumFromHigh);
  t.t1[0] = ext2Rec("Extra change time  :", NUM, 4);
  t.t1[1] = ext2Rec("Extra modification time:", NUM, 4);
  t.t2[0] = ext2Rec("Extra access time  :", NUM, 4);
  t.t2[1] = ext2Rec("Creation time          :", NUM, 4);
  t.t3[0] = ext2Rec("Extra creation time:", NUM, 4);
  t.t3[1] = ext2Rec("Version (high)         :", NUM, 4);
  return t;
}

u32 configuredInodeSize(FileSystemWindow* window) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(window ? window->ownerDisplay : nullptr);
  return cfg ? cfg->inodeSize : 0;
}

// Builds one inode from its own bytes: fixed head, 60 bytes of block area in the form that mode
// and flags call for, fixed tail, then whatever lies beyond byte 128. The records are chosen per
// inode, so neighbours in the same table can have different layouts.
FileSystemItem* createExt2InodeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                    InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  T_InodeTables& t = tables();
  const SupportConfiguration* cfg = ext2DisplayConfiguration(window ? window->ownerDisplay : nullptr);
  u64 inodeSize = record->sizeWord & 0x3FFFFFFF;
  // Must be set before ext2GroupItem creates the children, because their factories read it.
  currentInodeLine = *lineCounter;
  u64 o = *offset;
  u64 available = o < end ? end - o : 0;
  // Limits parsing to this inode, so that its extra part can't run on into the next one.
  if (available > inodeSize) available = inodeSize;
  BasicArray<D> records;
  for (const D& r : t.head) records.add(r);
  BasicArray<D> extra;
  StringArray labels;
  BasicArray<D> attrs;
  D attrGroup;
  const u8* p = data + o;
  bool inlineAttr = false;
  // The decisions below read fields up to byte 119. An inode cut short by the end of the data is
  // not inspected and gets the plain block map and no extra part.
  bool full = o < end && available >= 128;
  if (full) {
    u64 q = 128;
    if (inodeSize > 131) {
      extra.add(ext2Rec(nullptr, LINE, 4, nullptr, nullptr, 0, t.extraLine, 2));
      // "Extra size" is read only when the inode's bytes hold it.
      u64 x = available >= 130 ? 128 + u64(le16(p + 128)) : ~0ull;
      // x is where the declared extra part ends, counted from the inode's start. If it can't be
      // read or lies beyond the available bytes, only the first 4 bytes after 128 are described
      // and the rest goes to the closing record.
      if (available < 132 || x > available) {
        q = 132;
      } else {
        q = 132;
        // The six extra fields take bytes 132 to 155 and are shown all together or not at all. An
        // extra size of 32 gives x = 160: they are shown, and 4 unknown bytes follow. An extra
        // size of 24 gives x = 152, so bytes 132 to 151 are shown as 20 unknown bytes.
        if (x > 155) {
          extra.add(ext2Rec(nullptr, LINE, 0, nullptr, nullptr, 0, t.t1, 2));
          extra.add(ext2Rec(nullptr, LINE, 0, nullptr, nullptr, 0, t.t2, 2));
          extra.add(ext2Rec(nullptr, LINE, 0, nullptr, nullptr, 0, t.t3, 2));
          q = 156;
        }
        if (q < x) {
          extra.add(ext2Rec("Unknown:", BIN, clampSize(x - q)));
          q = x;
        }
        // Attributes inside the inode start with this magic number right after the extra part. The
        // bound is tested first so that the 4-byte read stays within the inode.
        if (q + 4 <= available && le32(p + q) == 0xEA020000u) {
          extra.add(ext2Rec("Extended attributes header:", NUM, 4));
          u64 endOffset = 0;
          buildExt2ExtAttrEntryTable(&attrs, p + q + 4, available - 4 - q, 0, &endOffset, &inlineAttr, &labels);
          // Taking the address of the first element requires at least one; a header with no
          // entries is shown alone.
          if (attrs.getCount()) {
            attrGroup = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, &attrs[0], attrs.getCount());
            extra.add(attrGroup);
          }
          // endOffset counts from just after the 4-byte header, so the header is added back to get
          // a position in the inode.
          q = q + 4 + endOffset;
        }
      }
    }
    if (q < inodeSize) extra.add(ext2Rec("Unknown:", D::AlignPadding, clampSize(inodeSize)));
    // The block area.
    u32 flags = le32(p + 32), mode = le16(p);
    u32 blockSize = cfg ? cfg->clusterSize : 0;
    // The number of the attribute block is split: low half at offset 104, high half at 118. Either
    // one being non-zero means that such a block exists.
    bool aclBlock = le32(p + 104) != 0 || le16(p + 118) != 0;
    u32 sectors = le32(p + 28);
    // The flag alone is not enough; the attribute parser must also have reported inline data. This
    // is why the extra part is analysed before the block area, although it is shown after it.
    if ((flags & 0x10000000u) && inlineAttr) {
      records.add(ext2Rec("Inline data:", BIN, 60));
    } else if ((mode & 0xF000) == 0xA000 && le32(p + 4) < 60 &&
               (sectors == 0 || (aclBlock && blockSize != 0 && sectors == blockSize / 512))) {
      // A short link name is stored in place of the block numbers. It must be under 60 bytes and
      // the inode must own no data block: either no sectors at all, or exactly those of the
      // attribute block, which is 8 for 4096-byte blocks.
      records.add(ext2Rec("Symbolic link name :", ASC, 60 | SIZE_PADDED | SIZE_TERMINATED));
    } else if (flags & 0x80000u) {
      records.add(ext2Rec("Extents definition:", COL, 60, nullptr, createExt2ExtentNodeItem));
    } else {
      for (const D& r : t.blockMap) records.add(r);
    }
  } else {
    for (const D& r : t.blockMap) records.add(r);
  }
  // Each form of the block area covers 60 bytes, so the tail starts at offset 100 whichever one
  // was chosen.
  for (const D& r : t.tail) records.add(r);
  for (size_t i = 0; i < extra.getCount(); i++) records.add(extra[i]);
  D local = *record;
  local.kind = COL;
  local.factory = nullptr;
  local.children = &records[0];
  local.nbChildren = records.getCount();
  return ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, true);
}

// Steps from inode to inode. With no configured inode size there is no step, and the function
// returns false.
bool stepInodes(FileSystemWindow* window, u8* data, u64 size, u64* position) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(window->ownerDisplay);
  u32 inodeSize = configuredInodeSize(window);
  if (inodeSize == 0) return false;
  u64 limit;
  // In ext2 mode a table ends after the inodes of one group, even if the data goes on; otherwise
  // the limit is derived from the data size.
  if (cfg && cfg->detectionMode == DETECTION_EXT2 && cfg->inodesPerGroup) {
    limit = cfg->inodesPerGroup;
  } else {
    u64 q = size / inodeSize;
    limit = q ? q - 1 : 0;
    if (q > 0xFFFFFFFFull) limit = 0xFFFFFFFFull / inodeSize - 1;
  }
  return nextChunkStart(data, size, position, inodeSize, u32(limit > 0xFFFFFFFFull ? 0xFFFFFFFFull : limit));
}

}  // namespace

FileSystemWindow* createExt2InodeTableView(u8* data, u64 size, DisplayHost* display, u8 links, u64 first, u64,
                                           u64 reach, const char* title, UserParameter* parameter) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  D records[2];
  // Without an inode size the data can't be divided into elements, so it is all shown as unused,
  // with no step function.
  if (!cfg || cfg->inodeSize == 0) {
    records[0] = ext2Rec("Unused:", D::UnusedAtEnd, 0);
    return ext2Window(title, data, size, display, links, reach, parameter, 1, records, ~0ull, 0, 6,
                      ext2InodeTableHelp, nullptr, 0, 0);
  }
  u64 inodeSize = cfg->inodeSize < 0x3FFFFFFF ? cfg->inodeSize : 0x3FFFFFFF;
  u64 n = size / inodeSize;
  u32 repeat = ext2RepeatWord(n);
  u64 elements = repeat == REPEAT_ONCE_NUMBERED ? 1 : u64(repeat) + 1;
  // The repeat word holds the number of elements minus one, except for the special value for a
  // single numbered element. More elements than one group holds are cut to inodesPerGroup, and
  // elements is then computed again from the new word.
  if (cfg->detectionMode == DETECTION_EXT2 && cfg->inodesPerGroup && elements > cfg->inodesPerGroup)
    repeat = ext2RepeatWord(cfg->inodesPerGroup);
  elements = repeat == REPEAT_ONCE_NUMBERED ? 1 : u64(repeat) + 1;
  records[0] = ext2Rec("-Inode", COL, u32(inodeSize), nullptr, createExt2InodeItem, repeat, nullptr, 0, first);
  records[1] = ext2Rec("^Unused:", D::UnusedAtEnd, 0);
  // first is the number of the first inode shown, so the last is first + repeat: with first 1 and
  // a repeat word of 15, the 16 elements are numbered 1 to 16.
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, 2, records, 0, elements, 6,
                                    ext2InodeTableHelp, stepInodes, first,
                                    repeat == REPEAT_ONCE_NUMBERED ? first : first + repeat),
                         reviewExt2Inodes);
}
