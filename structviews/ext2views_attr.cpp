// The ext2 extended attribute block and the attribute entries an inode keeps, the inode and
// block bitmaps of a group and the multi-mount protection block.
#include <stdlib.h>
#include <string.h>

#include "views/display_host.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "structviews/bitfield.h"
#include "structviews/ext2views.h"

typedef T_FileSystemItemDesc D;

u32 extAttrEntryCount = 0;
extern T_FileSystemHelpEntry* ext2BlockBitmapHelp;
extern T_FileSystemHelpEntry* ext2InodeBitmapHelp;

namespace {

enum : u32 { NUM = D::NumericLine, BIN = D::BinaryView, ASC = D::AsciiLine, COL = D::ColumnGroup };

u32 clampSize(u64 n) { return u32(n < 0x3FFFFFFF ? n : 0x3FFFFFFF); }

T_FileSystemHelpEntry kAttrHelp[] = {
    {"This window displays the content of an extended attribute block.\n\n"
     "A header (magic 0xEA020000, use count, blocks, hash, checksum), the attribute entries\n"
     "(name length, name index, value offset, value block, value size, value hash, name)\n"
     "ended by a zero word, then the values. Enter on a hash or checksum recomputes it.\n",
     nullptr, 0, nullptr}};
T_FileSystemHelpEntry kMmpHelp[] = {
    {"This window displays the multi-mount protection block content:\n\n"
     "Magic, sequence number, last update time, node and device names of the last\n"
     "updater, check interval, and the checksum (Enter recomputes it).\n",
     nullptr, 0, nullptr}};

struct T_Value {
  u64 offset, size, recordIndex, entry;
};

FileSystemItem* createExt2ExtAttrBlockHashItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                               BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                               InFenetreGroupe* screenGroup, FileSystemWindow* window) {
  FileSystemItemExt2ExtAttrBlockHash* it = new (window ? window->pool : nullptr)
      FileSystemItemExt2ExtAttrBlockHash(record, lineCounter, offset, links, data, end, screenGroup, window, nullptr);
  it->entryCount = extAttrEntryCount;
  return it;
}

}  // namespace

void buildExt2ExtAttrEntryTable(BasicArray<T_FileSystemItemDesc>* out, const u8* data, u64 size, u64 first,
                                u64* end, bool* hasInlineData, StringArray* labels) {
  u64 o = first;
  *end = o;
  *hasInlineData = false;
  extAttrEntryCount = 0;
  if (o >= size || size - o < 4) return;
  BasicArray<T_Value> values;
  bool terminated = true;
  while (le32(data + o) != 0 && size - o >= 16) {
    u64 k = extAttrEntryCount;
    char title[48];
    formatText(title, sizeof title, "^Attribute entry %u:", u32(k));
    labels->add(title);
    u64 index = out->getCount();
    out->add(ext2Rec((*labels)[labels->getCount() - 1], D::Empty, 0));
    out->add(ext2Rec("Name length :", NUM, 1));
    out->add(ext2Rec("Name index  :", NUM, 1));
    out->add(ext2Rec("Value offset:", NUM, 2));
    out->add(ext2Rec("Value block :", NUM, 4));
    out->add(ext2Rec("Value size  :", NUM, 4));
    out->add(ext2Rec("Value hash  :", NUM, 4, updateExt2ExtAttrEntryHash));
    out->add(ext2Rec("Name        :", ASC, 0x80A000FFu));
    out->add(ext2Rec("Padding:", D::AlignPadding, 4));
    u64 nameLength = data[o];
    if (data[o + 1] == 7 && nameLength == 4 && size - o - 16 >= 4 && memcmp(data + o + 16, "data", 4) == 0)
      *hasInlineData = true;
    T_Value v = {le16(data + o + 2), le32(data + o + 8), index, k};
    u32 valueInode = le32(data + o + 4);
    if (v.offset < size && v.size <= size && v.offset + v.size <= size && valueInode == 0 && v.size != 0) {
      // In order of offset; a value inside the one before is left out, a placed value
      // removes the ones after it that begin before its end.
      size_t at = 0;
      while (at < values.getCount() && values[at].offset <= v.offset) at++;
      bool inside = at > 0 && values[at - 1].offset + values[at - 1].size > v.offset;
      if (!inside) {
        while (at < values.getCount() && values[at].offset < v.offset + v.size) values.remove(at);
        values.insert(v, at);
      }
    }
    o += 16 + ((nameLength + 3) & ~u64(3));
    extAttrEntryCount++;
    *end = o;
    if (o >= size || size - o < 4) {
      terminated = false;
      break;
    }
  }
  if (!terminated) return;
  out->add(ext2Rec("^End of entries:", NUM, 4));
  *end += 4;
  while (values.getCount() && values[0].offset < *end) values.remove(0);
  if (!values.getCount()) return;
  // Records more than 255 back cannot be linked: their sizes are fixed.
  auto linkedGap = [&](const T_Value& v, u64 from) {
    u64 here = out->getCount();
    u64 source = v.recordIndex + 3;  // the entry's "Value offset"
    if (here - source - 1 <= 254) {
      u32 adjust = u32(-i64(first)) & 0x1FFF;
      out->add(ext2Rec("Padding:", BIN, 0xC0000000u | u32(here - source - 1) << 21 | adjust << 8 | 0xFF));
    } else {
      out->add(ext2Rec("Padding:", BIN, clampSize(v.offset - from)));
    }
  };
  linkedGap(values[0], *end);
  for (size_t i = 0; i < values.getCount(); i++) {
    const T_Value& v = values[i];
    char title[48];
    formatText(title, sizeof title, "^Value of attribute " PRINT_U64 ":", v.entry);
    labels->add(title);
    u64 here = out->getCount();
    u64 source = v.recordIndex + 5;  // the entry's "Value size"
    if (here - source - 1 <= 254)
      out->add(ext2Rec((*labels)[labels->getCount() - 1], BIN, 0x80000000u | u32(here - source - 1) << 21 | 0x1FFFFF));
    else
      out->add(ext2Rec((*labels)[labels->getCount() - 1], BIN, clampSize(v.size)));
    if (i + 1 < values.getCount()) linkedGap(values[i + 1], v.offset + v.size);
  }
  out->add(ext2Rec("Padding:", D::AlignPadding, 4));
  const T_Value& last = values[values.getCount() - 1];
  u64 stop = (last.offset + last.size + 3) & ~u64(3);
  *end = stop < size ? stop : size;
}

FileSystemWindow* createExt2ExtAttrBlockView(u8* data, u64 size, DisplayHost* display, u8 links, u64, u64,
                                             u64 reach, const char* title, UserParameter* parameter) {
  extAttrEntryCount = 0;
  StringArray labels;
  BasicArray<D> entries;
  if (size > 32) {
    u64 end = 0;
    bool hasInline = false;
    buildExt2ExtAttrEntryTable(&entries, data, size, 32, &end, &hasInline, &labels);
  }
  BasicArray<D> records;
  records.add(ext2Rec("Magic    :", NUM, 4));
  records.add(ext2Rec("Nb use   :", NUM, 4));
  records.add(ext2Rec("Nb blocks:", NUM, 4));
  records.add(ext2Rec("Hash     :", NUM, 4, updateExt2ExtAttrBlockHash, createExt2ExtAttrBlockHashItem));
  records.add(ext2Rec("Checksum :", NUM, 4, updateExt2ExtAttrBlockChecksum));
  records.add(ext2Rec("Reserved:", BIN, 12));
  if (entries.getCount()) records.add(ext2Rec(nullptr, COL, 0, nullptr, nullptr, 0, &entries[0], entries.getCount()));
  records.add(ext2Rec("Padding:", D::UnusedAtEnd, 0));
  return ext2Window(title, data, size, display, links, reach, parameter, records.getCount(), &records[0], ~0ull, 0, 1,
                    kAttrHelp, nullptr, 0, 0);
}

// ---------------------------------------------------------------- bitmaps

u32 editExt2InodeBitmapByte(FileSystemItem* item) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  editBitmapValue(item, item->elementNumber, cfg ? cfg->inodeCount + 1 : 0, "inode");
  return 0;
}

u32 editExt2BlockBitmapByte(FileSystemItem* item) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  editBitmapValue(item, item->elementNumber, cfg ? cfg->clusterCount : 0, "block");
  return 0;
}

FileSystemWindow* createExt2InodeBitmapView(u8* data, u64 size, DisplayHost* display, u8 links, u64 first, u64,
                                            u64 reach, const char* title, UserParameter* parameter) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  D records[2];
  u32 bytes = cfg ? clampSize(cfg->inodesPerGroup / 8) : 0;
  records[0] = ext2Rec("Bitmap:", BIN, bytes, editExt2InodeBitmapByte, nullptr, 0, nullptr, 0, first);
  records[1] = ext2Rec("Unused:", D::UnusedAtEnd, 0);
  u64 skip = bytes == 0 ? 1 : 0;
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, 2 - skip, records + skip,
                                    ~0ull, 0, 1, ext2InodeBitmapHelp, nullptr, 0, 0),
                         reviewExt2InodeBitmap, first);
}

FileSystemWindow* createExt2BlockBitmapView(u8* data, u64 size, DisplayHost* display, u8 links, u64 first, u64,
                                            u64 reach, const char* title, UserParameter* parameter) {
  const SupportConfiguration* cfg = ext2DisplayConfiguration(display);
  D records[2];
  u64 bytes = 0;
  if (cfg) {
    bytes = cfg->blocksPerGroup / 8;
    if (first + cfg->blocksPerGroup > cfg->clusterCount)
      bytes = first < cfg->clusterCount ? (cfg->clusterCount - first + 7) / 8 : 0;
  }
  records[0] = ext2Rec("Bitmap:", BIN, clampSize(bytes), editExt2BlockBitmapByte, nullptr, 0, nullptr, 0, first);
  records[1] = ext2Rec("Unused:", D::UnusedAtEnd, 0);
  u64 skip = bytes == 0 ? 1 : 0;
  return ext2WithReview(ext2Window(title, data, size, display, links, reach, parameter, 2 - skip, records + skip,
                                    ~0ull, 0, 1, ext2BlockBitmapHelp, nullptr, 0, 0),
                         reviewExt2BlockBitmap, first);
}

// ---------------------------------------------------------------- multi-mount protection

FileSystemWindow* createExt2MmpView(u8* data, u64 size, DisplayHost* display, u8 links, u64, u64, u64 reach,
                                    const char* title, UserParameter* parameter) {
  D records[9];
  records[0] = ext2Rec("Magic           :", NUM, 4);
  records[1] = ext2Rec("Sequence number :", NUM, 4);
  records[2] = ext2Rec("Last update time:", NUM, 8);
  records[3] = ext2Rec("Node name       :", ASC, 64 | SIZE_PADDED);
  records[4] = ext2Rec("Device name     :", ASC, 32 | SIZE_PADDED);
  records[5] = ext2Rec("Check interval  :", NUM, 2);
  records[6] = ext2Rec("Unused:", BIN, 906);
  records[7] = ext2Rec("Checksum        :", NUM, 4, updateExt2MmpChecksum);
  records[8] = ext2Rec("Padding:", D::UnusedAtEnd, 0);
  return ext2Window(title, data, size, display, links, reach, parameter, 9, records, ~0ull, 0, 1, kMmpHelp, nullptr,
                    0, 0);
}
