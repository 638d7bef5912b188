// The structure views of FAT volumes: boot sectors, the FAT32 information sector, the
// allocation tables of the three widths and directory entries, with the items that pack
// FAT entries and name parts, and the actions of their fields.
#ifndef QV_STRUCTVIEWS_FATVIEWS_H
#define QV_STRUCTVIEWS_FATVIEWS_H

#include "structviews/view_builders.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"

// Two FAT12 entries packed in 3 bytes.
class Fat12FatEntriesItem : public FileSystemItemGroup {
 public:
  Fat12FatEntriesItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                      BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                      InFenetreGroupe* screenGroup, FileSystemWindow* window);
  // The two 12-bit values share the middle byte: its low half ends the first entry and its high
  // half starts the second. Bytes 03 40 00 hold 0x003 and 0x004, so changing one entry must keep
  // the other's half byte.
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u64 getSize() override { return 3; }
};
// The last FAT12 entry of an odd count, with the half byte after it.
class Fat12FatEntryWithUnusedItem : public FileSystemItemGroup {
 public:
  Fat12FatEntryWithUnusedItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                              BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                              InFenetreGroupe* screenGroup, FileSystemWindow* window);
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  // Five entries take 60 bits: two 3-byte groups, then this 2-byte item, whose last 4 bits belong
  // to no entry.
  u64 getSize() override { return 2; }
};
// A FAT32 entry: 28 bits of cluster number and 4 high bits.
class Fat32FatEntryItem : public FileSystemItemGroup {
 public:
  Fat32FatEntryItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                    InFenetreGroupe* screenGroup, FileSystemWindow* window);
  // The 4 high bits are reserved in FAT32 and sit in the upper half of the last byte, so a new
  // cluster number has to leave them as they were.
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u64 getSize() override { return 4; }
};

class FatDirShortNameItem : public FileSystemItemAsciiLine {
 public:
  FatDirShortNameItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                      BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                      InFenetreGroupe* screenGroup, FileSystemWindow* window);
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
};
// A long name entry stores 13 UTF-16 units in three separate runs of 5, 6 and 2, with other fields
// between them, so one entry needs several of these items.
class FatDirLongNameItem : public FileSystemItemUtf16Line {
 public:
  FatDirLongNameItem(u8 part, T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                     BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                     InFenetreGroupe* screenGroup, FileSystemWindow* window);
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u8 part;
};

// Keeps the nine factories on one signature. It has no part argument, which is why each run of a
// long name has its own factory.
#define QV_FAT_FACTORY(name)                                                                 \
  FileSystemItem* name(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,          \
                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,                \
                       InFenetreGroupe* screenGroup, FileSystemWindow* window)
QV_FAT_FACTORY(createFatDirEntryItem);
QV_FAT_FACTORY(createFatDirShortNameItem);
QV_FAT_FACTORY(createFatDirExtensionItem);
QV_FAT_FACTORY(createFatDirLongNamePart1Item);
QV_FAT_FACTORY(createFatDirLongNamePart2Item);
QV_FAT_FACTORY(createFatDirLongNamePart3Item);
QV_FAT_FACTORY(createFat12FatEntriesItem);
QV_FAT_FACTORY(createFat12FatEntryWithUnusedItem);
QV_FAT_FACTORY(createFat32FatEntryItem);
#undef QV_FAT_FACTORY

u32 gotoFatCluster(FileSystemItem* item);
u32 gotoFatFileFromName(FileSystemItem* item);
u32 gotoFatFileFromExtension(FileSystemItem* item);
// The first cluster is split into two 16-bit fields: high 0x0001 and low 0x0203 give cluster
// 0x00010203.
u32 gotoFatFileFromClusterHigh(FileSystemItem* item);
u32 gotoFatFileFromClusterLow(FileSystemItem* item);
u32 editFatAttributes(FileSystemItem* item);
u32 editFat32UsedFat(FileSystemItem* item);
// FAT times pack hours, minutes and two-second units in 5, 6 and 5 bits: 13:30:20 is 0x6BCA.
u32 editFatCreationTime(FileSystemItem* item);
// FAT dates pack years since 1980, month and day in 7, 4 and 5 bits: 15 March 2020 is 0x506F.
u32 editFatCreationDate(FileSystemItem* item);
u32 editFatAccessDate(FileSystemItem* item);
u32 editFatWriteTime(FileSystemItem* item);
u32 editFatWriteDate(FileSystemItem* item);
// The FAT checksum covers the 11 bytes of the short name, so renaming that makes the value in its
// long name entries stale.
u32 computeFatLongNameChecksum(FileSystemItem* item);
u32 gotoFatBackupBootSector(FileSystemItem* item);
u32 gotoFat32InformationSector(FileSystemItem* item);

bool nextFatDirEntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);
// FAT12 entries can start in mid-byte: entry 3 begins at bit 36, halfway through byte 4.
bool nextFat12EntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);
bool nextFat16EntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);
bool nextFat32EntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);

#endif
