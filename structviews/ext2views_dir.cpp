// The ext2 directory views: plain runs of directory entries and blocks recognised as
// hash-tree roots, nodes or entry blocks, with the go-to actions of their fields.
#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/endian.h"
#include "foundation/print.h"
#include "fs/ext2/ext2_dir_record.h"
#include "fs/ext2/ext2_explore.h"
#include "structviews/ext2views.h"

// Builds the windows that show ext2 directory data as editable fields, either entry by entry or
// block by block. The two view functions at the end describe their content with records whose
// factories are called back with an offset into the data; a factory picks the field table that
// fits the bytes and makes a group from it. The step functions move from one entry or block to the
// next. Factories share the two variables below: the block factory or entry factory sets them
// before the checksum items of that block are created, so that order must be kept.
typedef T_FileSystemItemDesc D;

// Line on which the block being built starts. The factories refresh it when the offset is a
// multiple of the block size, and the checksum items copy it, because the next block overwrites
// it.
u64 blockStartLine = 0;
// 1 while the items of a hash-tree root are being created, otherwise 0; read by the checksum item
// of indexed blocks.
u8 rootBlockFlag = 0;

namespace {

enum : u32 { NUM = D::NumericLine, BIN = D::BinaryView, ASC = D::AsciiLine, LINE = D::LineGroup,
             COL = D::ColumnGroup };

// Gives 0 when there is no window or no ext2 configuration, so callers test for 0 before dividing
// by the result.
u32 blockSizeOf(FileSystemWindow* window) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(window ? window->ownerDisplay : nullptr);
  return cfg ? cfg->clusterSize : 0;
}

// The record length stored at p for blocks of `blockSize` bytes (0 and 0xFFFF: a whole block).
u64 recordLength(const u8* p, u32 blockSize) { return ext2RecLenFromDisk(p, blockSize); }

T_FileSystemHelpEntry kIndexedHelp[] = {
    {"This window displays the ext2 directory entries when directory is indexed.\n\n"
     "Each block is a hash-tree root (the \".\" and \"..\" entries, the tree information and\n"
     "the hash entries), a hash-tree node (an empty entry and hash entries) or a block of\n"
     "directory entries. Enter on a relative block goes to that block; Enter on a checksum\n"
     "recomputes it.\n",
     nullptr, 0, nullptr}};

}  // namespace

extern T_FileSystemHelpEntry ext2InodeTableHelp[];
static T_FileSystemHelpEntry kDirectoryHelp[] = {
    {"This window displays the ext2 directory entries:\n\n"
     "Inode         4  the inode of the entry                  Enter: open the ", "Inode", 6,
     ext2InodeTableHelp},
    {"\nEntry length  2  bytes to the next entry\nName length   1  bytes of the name\n"
     "File type     1  1 file, 2 directory, 7 symbolic link ...\n"
     "Name             the name                                Enter: open what it names\n",
     nullptr, 0, nullptr}};

// ---------------------------------------------------------------- specific items

void FileSystemItemExt2DirEntrySize::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  // An unmodified field is written back from its original bytes. Encoding it again could change
  // the data, since 0 and 0xFFFF both stand for a whole block.
  if (at >= bufferSize) return;
  if (!isModified()) {
    u64 room = bufferSize - at;
    memcpy(buffer + at, original, size_t(originalSize < room ? originalSize : room));
    return;
  }
  u64 v = 0;
  // Text that yields no value is written as the largest value. The copy is then cut to the room
  // left in the buffer and to the 8 bytes of v.
  if (!shownValue(&v)) v = largestValue();
  u64 room = bufferSize - at, n = getSize() < room ? getSize() : room;
  writeLittleEndian(buffer + at, n < 8 ? n : 8, v);
}

// Returns the decoded length, not the stored number. The decoder expects a whole entry, so a dummy
// one is built with the value in bytes 4 and 5: 268 is 0x010C and becomes 0x0C, 0x01. Values over
// 65535 are capped first, as only two bytes are available.
u32 FileSystemItemExt2DirEntrySize::getValue32() {
  u64 v = 0;
  if (!shownValue(&v)) v = largestValue();
  if (v > 65535) v = 65535;
  u8 record[8] = {0, 0, 0, 0, u8(v), u8(v >> 8), 0, 0};
  return ext2RecLenFromDisk(record, blockSize);
}

// Takes a length in bytes. When the window updates linked values, the length is encoded into a
// dummy entry and its two stored bytes become the shown number; otherwise the number is shown as
// given. The caller gets back the length it passed, not the encoded form.
u32 FileSystemItemExt2DirEntrySize::setValue32(u32 value) {
  u32 stored = value;
  if (builtIn && builtIn->updateLinkedValues) {
    u8 record[8] = {0};
    ext2SetRecLen(record, blockSize, value);
    stored = le16(record + 4);
  }
  FileSystemItemNumericLine::setValue32(stored);
  return value;
}

namespace {

FileSystemItem* createExt2DirEntrySizeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                           BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                           InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  FileSystemItemExt2DirEntrySize* it = new (window ? window->pool : nullptr)
      FileSystemItemExt2DirEntrySize(record, lineCounter, offset, links, data, end, screenGroup, window, nullptr);
  // Both fields are set after construction. getValue32 and setValue32 need the block size to
  // convert lengths, and setValue32 asks the window whether linked values are updated.
  it->builtIn = window;
  it->blockSize = blockSizeOf(window);
  return it;
}

FileSystemItem* createExt2DirChecksumItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                          BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                          InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  FileSystemItemExt2DirChecksum* it = new (window ? window->pool : nullptr)
      FileSystemItemExt2DirChecksum(record, lineCounter, offset, links, data, end, screenGroup, window, nullptr);
  it->blockLine = blockStartLine;
  return it;
}

FileSystemItem* createExt2IndexedDirChecksumItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                                 BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                                 InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  FileSystemItemExt2IndexedDirChecksum* it = new (window ? window->pool : nullptr)
      FileSystemItemExt2IndexedDirChecksum(record, lineCounter, offset, links, data, end, screenGroup, window,
                                           nullptr);
  it->blockLine = blockStartLine;
  // The flag must be copied now, because createExt2DirBlockItem clears it when it starts on
  // another block.
  it->isRoot = rootBlockFlag;
  return it;
}

}  // namespace

// ---------------------------------------------------------------- go-to actions

u32 gotoExt2InodeFromEntry(FileSystemItem* item);
u32 gotoExt2EntryFile(FileSystemItem* item);
u32 gotoExt2RelativeBlock(FileSystemItem* item);

// Opens the inode table of the group that holds the inode, positioned on that inode. Returns 0
// after an error message if the driver is missing or the number is out of range.
u32 gotoExt2InodeFromEntry(FileSystemItem* item) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  Ext2_Explore* driver = ext2Driver(item);
  if (!driver) {
    printError("Driver was not correctly created, inode cannot be reached.");
    return 0;
  }
  u64 inode = ext2FieldValue(item, 4);
  u64 groups = ext2GroupCount(driver->superBlockBytes());
  // Inode numbers start at 1, so 0, which marks an unused entry, leads nowhere, and the last valid
  // number is the group count times the inodes per group.
  if (inode == 0 || inode > groups * cfg->inodesPerGroup) {
    printError("Inode number is not in allowed range to reach it.");
    return 0;
  }
  u32 group = driver->groupOfInode(inode);
  u64 bytes = u64(cfg->inodeSize) * cfg->inodesPerGroup;
  char title[40];
  formatText(title, sizeof title, "Inode %u", u32(inode));
  // The table size is rounded up to whole blocks. With 8192 inodes of 256 bytes per group, inode
  // 8195 lies in group 1: the table takes 512 blocks of 4096 bytes, its first inode is 8193 and
  // the wanted one is at offset 2 * 256 = 512.
  return ext2PendingView(item, title, driver->groupInodeTable(group), (bytes + cfg->clusterSize - 1) / cfg->clusterSize,
                         createExt2InodeTableView, item->window->updateLinkedValues, bytes,
                         u64(group) * cfg->inodesPerGroup + 1, ((inode - 1) % cfg->inodesPerGroup) * cfg->inodeSize,
                         nullptr);
}

u32 gotoExt2EntryFile(FileSystemItem* item) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!ext2Ready(cfg)) return 0;
  Ext2_Explore* driver = ext2Driver(item);
  if (!driver) {
    printError("Driver was not correctly created, file cannot be reached.");
    return 0;
  }
  // Started from the name line, this counts back over the order of the entry table: type is one
  // line up, inode four. Adding or moving a field in that table means changing these distances.
  FileSystemItem* inode = itemAtLineDistance(item, -4);
  FileSystemItem* type = itemAtLineDistance(item, -1);
  // The cast also yields null for a null pointer, so a missing line and a line of another kind
  // both end here.
  if (!dynamic_cast<FileSystemItemNumericLine*>(inode) || !dynamic_cast<FileSystemItemNumericLine*>(type)) {
    printError("Cannot get information to go to file.");
    return 0;
  }
  u32 mode = ext2DirTypeToFileType(u8(ext2FieldValue(type, 1)));
  return gotoExt2Inode(item->window->ownerDisplay, driver, u32(ext2FieldValue(inode, 4)), mode) ? 87 : 0;
}

u32 gotoExt2RelativeBlock(FileSystemItem* item) {
  FileSystemWindow* w = item->window;
  u32 b = blockSizeOf(w);
  if (!w || b == 0) {
    printError("Interface is not configured in ext2 mode.");
    return 0;
  }
  // Only whole blocks count, so with 4096-byte blocks and 10000 bytes of data the accepted numbers
  // are 0 and 1.
  u64 nb = w->dataSize / b;
  u64 value = 0;
  if (nb == 0 || !checkNumberField(static_cast<Ligne*>(item->line), &value, 0, nb - 1, "relative block number"))
    return 0;
  u64 offset = value * b;
  // A block already in the loaded chunk only needs a move of the position. For one outside it, the
  // counter is set to the block number and a special code is returned instead of 0.
  if (offset >= w->chunkStartOffset && offset < w->chunkStartOffset + w->chunkSize) {
    w->setPosition(offset);
    return 0;
  }
  w->setCounterValue(u32(value));
  return 0xFFFFFFFCu;
}

// ---------------------------------------------------------------- records

namespace {

// Field tables for the block layouts. Several hold pointers to others in the same structure, so it
// has to stay at one address: a copy would still point into the original.
struct T_DirTables {
  D entry[6];
  D checksum[5];
  D hashPair[2], hashRepeat[2], tailPair[2];
  D hashWithTail[5], hashNoTail[4];
  D zeroLine[2];
  D rootTail[9], rootNoTail[9];
  D nodeTail[2], nodeNoTail[2];
};

// Fills the tables on the first call and returns the same object afterwards. Child tables are
// reached by pointer, but the element copies further down need their source filled first.
T_DirTables& dirTables() {
  static T_DirTables t;
  static bool done = false;
  if (done) return t;
  done = true;
  // The order matters beyond the display: createExt2DirEntryItem takes the name from index 4, and
  // gotoExt2EntryFile relies on the line distances. Users of the table pass 4, 5 or 6 as the count
  // to stop before the name, before the padding or after it.
  t.entry[0] = ext2Rec("Inode       :", NUM, 4, gotoExt2InodeFromEntry);
  t.entry[1] = ext2Rec("Entry length:", NUM, 2, nullptr, createExt2DirEntrySizeItem);
  t.entry[2] = ext2Rec("Name length :", NUM, 1);
  t.entry[3] = ext2Rec("File type   :", NUM, 1);
  t.entry[4] = ext2Rec("Name        :", ASC, 0x802000FFu, gotoExt2EntryFile);
  t.entry[5] = ext2Rec("Padding:", BIN, 0xC0600004u);
  t.checksum[0] = ext2Rec("Zero 1         :", NUM, 4);
  t.checksum[1] = ext2Rec("Entry length   :", NUM, 2);
  t.checksum[2] = ext2Rec("Zero 2         :", NUM, 1);
  t.checksum[3] = ext2Rec("Checksum marker:", NUM, 1);
  t.checksum[4] = ext2Rec("Checksum       :", NUM, 4, updateExt2DirBlockChecksum, createExt2DirChecksumItem);
  t.hashPair[0] = ext2Rec("Nb entries    :", NUM, 2);
  t.hashPair[1] = ext2Rec(" Relative block:", NUM, 4, gotoExt2RelativeBlock);
  t.hashRepeat[0] = ext2Rec("Hash value:", NUM, 4);
  t.hashRepeat[1] = ext2Rec("Relative block:", NUM, 4, gotoExt2RelativeBlock);
  t.tailPair[0] = ext2Rec("Reserved:", NUM, 4);
  t.tailPair[1] = ext2Rec("Checksum:", NUM, 4, updateExt2IndexedDirChecksum, createExt2IndexedDirChecksumItem);
  t.hashWithTail[0] = ext2Rec("^Max nb entries:", NUM, 2);
  t.hashWithTail[1] = ext2Rec(nullptr, LINE, 6, nullptr, nullptr, 0, t.hashPair, 2);
  t.hashWithTail[2] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0xFFFF0002u, t.hashRepeat, 2);
  t.hashWithTail[3] = ext2Rec("Padding:", D::AlignPadding, 8);
  t.hashWithTail[4] = ext2Rec(nullptr, LINE, 8, nullptr, nullptr, 0, t.tailPair, 2);
  // The variant without a checksum drops just the last group; the copied records share the same
  // child tables.
  for (int i = 0; i < 4; i++) t.hashNoTail[i] = t.hashWithTail[i];
  t.zeroLine[0] = ext2Rec("^Zero          :", NUM, 4);
  t.zeroLine[1] = ext2Rec("Hash version:", NUM, 1);
  D* roots[2] = {t.rootTail, t.rootNoTail};
  for (int k = 0; k < 2; k++) {
    D* r = roots[k];
    // The root follows its disk layout: "." and ".." take 8 header bytes plus the name, padded to
    // 12 bytes, so the tree information starts at byte 24 and its length is at byte 29. The two
    // variants differ only in whether the hash entries end with a checksum.
    r[0] = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, t.entry, 5);
    r[1] = ext2Rec("Padding:", D::AlignPadding, 4);
    r[2] = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, t.entry, 5);
    r[3] = ext2Rec("Padding:", D::AlignPadding, 4);
    r[4] = ext2Rec(nullptr, LINE, 0, nullptr, nullptr, 0, t.zeroLine, 2);
    r[5] = ext2Rec("Info. length  :", NUM, 1);
    r[6] = ext2Rec("Nb levels     :", NUM, 1);
    r[7] = ext2Rec("Unused        :", BIN, 0xC0200002u);
    r[8] = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, k == 0 ? t.hashWithTail : t.hashNoTail, k == 0 ? 5 : 4);
  }
  // A node starts with an empty entry that has no name, hence 4 fields and 8 bytes, and the hash
  // entries follow directly.
  t.nodeTail[0] = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, t.entry, 4);
  t.nodeTail[1] = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, t.hashWithTail, 5);
  t.nodeNoTail[0] = t.nodeTail[0];
  t.nodeNoTail[1] = ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, t.hashNoTail, 4);
  return t;
}

// Factory for one directory entry, or for the 12-byte checksum entry that ends a block.
FileSystemItem* createExt2DirEntryItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                       InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  T_DirTables& t = dirTables();
  u32 b = blockSizeOf(window);
  u64 o = *offset;
  if (b && o % b == 0) blockStartLine = *lineCounter;
  const u8* p = data + o;
  // All the conditions must hold for a checksum entry: it fills the last 12 bytes of the block
  // (offset 4084 for 4096), has inode 0, length 12, no name and the marker type. Otherwise it is
  // shown as an ordinary entry.
  if (b >= 12 && end >= o + 12 && o % b == b - 12 && le32(p) == 0 && le16(p + 4) == 12 && p[6] == 0 &&
      p[7] == EXT2_DIR_TAIL_TYPE) {
    D local = ext2Rec("Checksum entry", COL, 12, nullptr, nullptr, 0, t.checksum, 5, record->elementNumber);
    return ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, false);
  }
  D local = *record;
  local.factory = nullptr;
  local.children = t.entry;
  local.nbChildren = 6;
  FileSystemItem* group = ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, true);
  if (window) {
    FileSystemItemGroup* g = static_cast<FileSystemItemGroup*>(group);
    // A group cut short by the end of the data may lack the name, so the count is checked before
    // index 4 is used.
    if (g->children.getCount() > 4) {
      FileSystemItemTextBase* name = dynamic_cast<FileSystemItemTextBase*>(g->children[4]);
      if (name && name->line) window->appendQuickAccessText(name->shownText(), name->line, false);
    }
  }
  return group;
}

// Moves position to the next entry by its record length, for example from 24 to 40 for a length of
// 16. On false the position is unchanged.
bool stepEntries(FileSystemWindow* window, u8* data, u64 size, u64* position) {
  u32 b = blockSizeOf(window);
  // The length occupies bytes 4 and 5 of the entry, so 6 bytes must be present before it is read.
  if (!data || *position >= size || *position + 6 > size || b == 0) return false;
  u64 next = *position + recordLength(data + *position, b);
  // A length that does not advance would make a caller loop forever, and one that reaches the end
  // leaves no further entry.
  if (next <= *position || next >= size) return false;
  *position = next;
  return true;
}

bool stepBlocks(FileSystemWindow* window, u8* data, u64 size, u64* position) {
  u32 b = blockSizeOf(window);
  if (!data || *position >= size || b == 0) return false;
  u64 next = *position + b;
  if (next >= size) return false;
  *position = next;
  return true;
}

// Classifies a block from its content: root first, then node, and plain entries when neither fits.
// The tests are strict because a wrong match would show names as hash values.
FileSystemItem* createExt2DirBlockItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                       InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  T_DirTables& t = dirTables();
  u32 b = blockSizeOf(window);
  u64 o = *offset;
  if (b && o % b == 0) blockStartLine = *lineCounter;
  rootBlockFlag = 0;
  D local = *record;
  local.factory = nullptr;
  local.kind = COL;
  const u8* p = data + o;
  // A root is looked for only at the start of the data. The 40 bytes checked here cover the fixed
  // fields read below.
  if (b >= 40 && o == 0 && end > 39 && end - o >= 40) {
    u32 il = p[29];
    // "." must be 12 bytes long and ".." must span the rest of the block, which hides the tree
    // from code that reads entries in sequence. The last test keeps the limit and count, placed
    // after the information of il bytes, inside the block and the data.
    bool root = le32(p + 24) == 0 && recordLength(p, b) == 12 && recordLength(p + 12, b) == u64(b) - 12 &&
                il >= 8 && u64(24) + il + 4 <= (end - o < b ? end - o : b);
    if (root) {
      u32 limit = le16(p + 24 + il), count = le16(p + 26 + il);
      // The limit tells whether 8 bytes are kept for a checksum: with 4096-byte blocks and il of 8
      // it is 507 with one and 508 without. The size comparisons prevent the unsigned subtraction
      // from wrapping.
      bool tail = b >= il + 32 && limit == (b - il - 32) / 8;
      bool noTail = b >= il + 24 && limit == (b - il - 24) / 8;
      if (count != 0 && count <= limit && (tail || noTail)) {
        // Must be set before the group is created, since the checksum item reads it during that
        // call.
        rootBlockFlag = 1;
        local.children = tail ? t.rootTail : t.rootNoTail;
        local.nbChildren = 9;
        local.sizeWord = 0;
        return ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, true);
      }
    }
  }
  if (b >= 16 && o + 16 <= end) {
    u32 limit = le16(p + 8), count = le16(p + 10);
    // Same reasoning for a node, whose hash entries start at byte 8: for 4096-byte blocks the
    // limit is 510 with a checksum and 511 without.
    bool tail = limit == (b - 16) / 8, noTail = limit == (b - 8) / 8;
    if (le32(p) == 0 && recordLength(p, b) == b && count != 0 && count <= limit && (tail || noTail)) {
      local.children = tail ? t.nodeTail : t.nodeNoTail;
      local.nbChildren = 2;
      local.sizeWord = 0;
      return ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, true);
    }
  }
  D entries = ext2Rec("Entry", COL, 0, nullptr, createExt2DirEntryItem, REPEAT_TO_END, t.entry, 6, 0);
  local.children = &entries;
  local.nbChildren = 1;
  local.sizeWord = u32(b < 0x3FFFFFFF ? b : 0x3FFFFFFF);
  return ext2GroupItem(&local, lineCounter, offset, links, data, end, screenGroup, window, true);
}

}  // namespace

// Without a configuration the block size is unknown and lengths cannot be decoded, so all the data
// is shown as unused.
FileSystemWindow* createExt2DirectoryView(u8* data, u64 size, DisplayHost* display, u8 links, u64 first, u64,
                                          u64 reach, const char* title, UserParameter* parameter) {
  T_DirTables& t = dirTables();
  blockStartLine = 0;
  D records[2];
  records[0] = ext2Rec("Entry", COL, 0, nullptr, createExt2DirEntryItem, REPEAT_TO_END, t.entry, 6, first);
  records[1] = ext2Rec("^Unused:", D::UnusedAtEnd, 0);
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  if (!cfg || cfg->clusterSize == 0) {
    records[0] = records[1];
    return ext2Window(title, data, size, display, links, reach, parameter, 1, records, ~0ull, 0, 2, kDirectoryHelp,
                      nullptr, first, first);
  }
  // An entry with a name takes at least 12 bytes, 8 of header and a name padded to 4, so this is
  // an upper bound used for the counter range: 4096 bytes give 341.
  u64 n = size / 12;
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, 2, records, 0, n, 2,
                                    kDirectoryHelp, stepEntries, first, n ? first + n - 1 : first),
                         reviewExt2DirectoryBlocks);
}

FileSystemWindow* createExt2IndexedDirectoryView(u8* data, u64 size, DisplayHost* display, u8 links, u64 first,
                                                 u64, u64 reach, const char* title, UserParameter* parameter) {
  blockStartLine = 0;
  D records[2];
  records[0] = ext2Rec("=Block", COL, 0, nullptr, createExt2DirBlockItem, REPEAT_TO_END, nullptr, 0, first);
  records[1] = ext2Rec("^Unused:", D::UnusedAtEnd, 0);
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  if (!cfg || cfg->clusterSize == 0) {
    records[0] = records[1];
    return ext2Window(title, data, size, display, links, reach, parameter, 1, records, ~0ull, 0, 1, kIndexedHelp,
                      nullptr, first, first);
  }
  u64 nb = size / cfg->clusterSize;
  // The chunk holds at most displayedMaxItems blocks, while the counter range still covers all of
  // them.
  u64 perChunk = nb <= cfg->displayedMaxItems ? nb : cfg->displayedMaxItems;
  // Estimate given to the window, growing with the blocks per chunk. For two blocks of 4096 bytes
  // it is 131072 + 65536 = 196608, and the line count is 64 + 2 * 512 = 1088, one line per 8 bytes
  // as in a hash entry. With no whole block, 1 is used in the product.
  SizeCounter counter = {u64(cfg->clusterSize) * 16 * (perChunk ? perChunk : 1) + (1 << 16), 64, 64};
  counter.lines += cfg->clusterSize / 8 * perChunk;
  return ext2WithReview(new FileSystemWindow(title, size, data, 2, records, u32(perChunk), display, links != 0, reach,
                                            parameter, 1, kIndexedHelp, stepBlocks, first,
                                            nb ? first + nb - 1 : first, &counter),
                         reviewExt2DirectoryBlocks);
}
