// The ext2/ext3/ext4 structure views: what their builders, factories and Enter actions share
// (the display's configuration, the go-to locations, the record tables), the specific items
// of their fields, and the checksum options.
#ifndef QV_STRUCTVIEWS_EXT2VIEWS_H
#define QV_STRUCTVIEWS_EXT2VIEWS_H

#include "support/support_config.h"
#include "structviews/view_builders.h"
#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"

class Ext2_Explore;

// ---- configuration

// The configuration of the display that owns the item's window; null without one.
const SupportConfiguration* ext2Configuration(FileSystemItem* item);
const SupportConfiguration* ext2DisplayConfiguration(DisplayHost* display);
// The number of groups; 0 when the configuration leaves it unknown.
u64 ext2ConfiguredGroups(const SupportConfiguration* cfg);
// Detection mode ext2 with every size the views divide by set; else the message is shown.
bool ext2Ready(const SupportConfiguration* cfg);
// The display's explore driver when it is the ext2 one.
Ext2_Explore* ext2Driver(FileSystemItem* item);

// ---- field values

// The value the field would write (its edited value), n bytes at most 8.
u64 ext2FieldValue(FileSystemItem* item, u64 n);
// Sets the line of a numeric field to the value and marks it modified, unless it already
// shows that value.
void ext2SetFieldValue(FileSystemItem* item, u64 value);

// A new location over count blocks from first, pending in the item's display; 87.
u32 ext2PendingView(FileSystemItem* item, const char* title, u64 first, u64 count,
                    ViewAsBuilder builder, u8 updateLinked, u64 viewExtra, u64 firstElement,
                    u64 elementToReach, UserParameter* parameter);

// ---- record tables

inline T_FileSystemItemDesc ext2Rec(const char* label, u32 kind, u32 size,
                                    FileSystemItemEnterAction action = nullptr,
                                    FileSystemItemFactory factory = nullptr, u32 repeat = 0,
                                    T_FileSystemItemDesc* children = nullptr, u64 nbChildren = 0,
                                    u64 elementNumber = 0) {
  T_FileSystemItemDesc d;
  d.elementNumber = elementNumber;
  d.sizeWord = size;
  d.label = label;
  d.kind = kind;
  d.repeatWord = repeat;
  d.children = children;
  d.nbChildren = nbChildren;
  d.factory = factory;
  d.enterAction = action;
  return d;
}
// The repeat word of n elements.
u32 ext2RepeatWord(u64 n);
// The window over the records: the estimate of one element of record `paged` (or the table
// for unpaged views) gives the chunk size for nbElements.
FileSystemWindow* ext2Window(const char* title, u8* data, u64 size, DisplayHost* display,
                             u8 updateLinkedValues, u64 elementToReach, UserParameter* parameter,
                             u64 nbRecords, T_FileSystemItemDesc* records, u64 paged,
                             u64 nbElements, u64 nbHelp, T_FileSystemHelpEntry* help,
                             T_StepFunction step, u64 firstElement, u64 lastElement);
// A group item from the record in a column screen group, registered for quick access when
// asked.
FileSystemItem* ext2GroupItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                              BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                              InFenetreGroupe* screenGroup, FileSystemWindow* window,
                              bool quickAccess);

// ---- specific items

class FileSystemItemInodeChecksumLow : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~FileSystemItemInodeChecksumLow() override {}
  u64 inodeLine = ~0ull;
};
class FileSystemItemIndexExtentLowBlock : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~FileSystemItemIndexExtentLowBlock() override {}
  u64 inodeLine = ~0ull;
};
class FileSystemItemExt2DirEntrySize : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~FileSystemItemExt2DirEntrySize() override {}
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u32 getValue32() override;
  u32 setValue32(u32 value) override;
  FileSystemWindow* builtIn = nullptr;
  u32 blockSize = 0;
};
class FileSystemItemExt2DirChecksum : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~FileSystemItemExt2DirChecksum() override {}
  u64 blockLine = 0;
};
class FileSystemItemExt2IndexedDirChecksum : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~FileSystemItemExt2IndexedDirChecksum() override {}
  u64 blockLine = 0;
  u8 isRoot = 0;
};
class FileSystemItemExt2ExtAttrBlockHash : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~FileSystemItemExt2ExtAttrBlockHash() override {}
  u32 entryCount = 0;
};

// Module state of the builders.
extern u64 currentInodeLine;
extern u64 blockStartLine;
extern u8 rootBlockFlag;
extern u32 extAttrEntryCount;

// ---- pieces shared between the views

// The seven extent node records (header, entries, checksum) with the entry kind by depth.
void ext2ExtentNodeRecords(T_FileSystemItemDesc* out, bool index);
FileSystemItem* createExt2ExtentNodeItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                         u64* offset, BasicArray<FileSystemItem*>* links,
                                         u8* data, u64 end, InFenetreGroupe* screenGroup,
                                         FileSystemWindow* window);
void buildExt2ExtAttrEntryTable(BasicArray<T_FileSystemItemDesc>* out, const u8* data, u64 size,
                                u64 first, u64* end, bool* hasInlineData, StringArray* labels);
// The checksums each view checks before its bytes are written (see T_ChecksumScan).
inline FileSystemWindow* ext2WithReview(FileSystemWindow* w, T_ChecksumScan scan, u64 base = 0) {
  if (w) {
    w->checksumScan = scan;
    w->checksumBase = base;
  }
  return w;
}
bool reviewExt2Superblock(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
bool reviewExt2GroupDescriptors(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
bool reviewExt2Inodes(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
bool reviewExt2ExtentBlock(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
bool reviewExt2DirectoryBlocks(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
// A bitmap's checksum is kept in its group's descriptor, which is written after the bitmap.
bool reviewExt2BlockBitmap(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
bool reviewExt2InodeBitmap(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r);
// The time editor of every date field.
u32 editExt2Time(FileSystemItem* item);
// The view of what an inode holds, pending in the display; false after its message.
bool gotoExt2Inode(DisplayHost* display, Ext2_Explore* driver, u32 inode, u32 mode);

// The descriptor size the descriptor views step by.
u32 ext2DescriptorSizeOf(const SupportConfiguration* cfg);

// ---- checksums
bool editExt2ChecksumOptions(const SupportConfiguration* cfg, bool allowGroupDescriptorKind,
                             bool kindOnly, u32* kind, u32* seed);
u32 updateExt2SuperblockChecksum(FileSystemItem* item);
u32 updateExt2GroupDescriptorChecksum32(FileSystemItem* item);
u32 updateExt2GroupDescriptorChecksum64(FileSystemItem* item);
u32 updateExt2BlockBitmapChecksum(FileSystemItem* item);
u32 updateExt2InodeBitmapChecksum(FileSystemItem* item);
u32 updateExt2BlockBitmapChecksum64FromLow(FileSystemItem* item);
u32 updateExt2BlockBitmapChecksum64FromHigh(FileSystemItem* item);
u32 updateExt2InodeBitmapChecksum64FromLow(FileSystemItem* item);
u32 updateExt2InodeBitmapChecksum64FromHigh(FileSystemItem* item);
u32 updateExt2InodeChecksumFromLow(FileSystemItem* item);
u32 updateExt2InodeChecksumFromHigh(FileSystemItem* item);
u32 updateExt2ExtentBlockChecksum(FileSystemItem* item);
u32 updateExt2DirBlockChecksum(FileSystemItem* item);
u32 updateExt2IndexedDirChecksum(FileSystemItem* item);
u32 updateExt2ExtAttrBlockChecksum(FileSystemItem* item);
u32 updateExt2MmpChecksum(FileSystemItem* item);
u32 updateExt2ExtAttrBlockHash(FileSystemItem* item);
u32 updateExt2ExtAttrEntryHash(FileSystemItem* item);

#endif
