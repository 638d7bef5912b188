// FAT views: boot sectors, FAT32 information sector, allocation tables, directories.
#include "structviews/fatviews.h"

#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "support/support_config.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/fat/fat_driver.h"
#include "fs/fat/fat_longname.h"
#include "fs/view_builders.h"
#include "platform/osenv.h"
#include "structviews/bitfield.h"
#include "structviews/help_pages.h"
#include "structviews/viewsupport.h"
#include "support/blocklist.h"
#include "support/support_bloc.h"

using namespace viewsupport;

// Presents FAT boot sectors, the FAT32 information sector, allocation tables and directories as
// windows whose fields can be read, edited and followed. A builder takes a fixed record table, or
// assembles one to suit the data, and passes it with the raw bytes to plainWindow or pagedWindow.
// Factories named in the records create the items whose layout depends on the data, and their
// writeValue methods pack the shown text back into bytes. Actions named in the records find
// neighbouring fields by counting items, so the order of the record tables and the distances in
// the actions must change together.
typedef T_FileSystemItemDesc D;

namespace {

// Size word for text filled up with blanks: the byte count sits in the low bits, a flag in bit 30,
// and the padding character from bit 21 up. With 0x20, the blank, kBlankPadded | 8 gives
// 0x44000008.
const u32 kBlankPadded = 0x40000000u | (0x20u << 21);
// The same layout with padding character 0, used for the UTF-16 parts of long names. The size
// still counts bytes, so 10 stands for five characters.
const u32 kZeroPadded = 0x40000000u;

// ---------------------------------------------------------------- boot sectors

D fat1216BootTable[23] = {
    {0, 3, "Jump code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, kBlankPadded | 8, "OEM name                 :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Bytes per sector         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Sectors per cluster      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Reserved sectors         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Number of FAT            :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Number of root entries   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Number of sectors (short):", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Media descriptor         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Number of sectors per FAT:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Sectors per track        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Heads per cylinder       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Number of sectors before :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Number of sectors (long) :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Disk number              :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Reserved                 :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Additional information   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Volume identifier:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, kBlankPadded | 11, "Volume label             :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, kBlankPadded | 8, "FAT name                 :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 448, "Boot code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Boot signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
};

// A record gives a size but no offset: a field starts where the previous one ends, so the sizes
// must add up to 512. The first fourteen rows cover bytes 0 to 35 as in the FAT12/FAT16 table.
// FAT32 then inserts 28 bytes of its own, which is why its boot code is 420 bytes instead of 448.
// Adding or removing a row also means changing the count 30 in createFat32BootSectorView.
D fat32BootTable[30] = {
    {0, 3, "Jump code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, kBlankPadded | 8, "OEM name                         :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Bytes per sector                 :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Sectors per cluster              :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Reserved sectors                 :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Number of FAT                    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Number of root entries           :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Number of sectors (short)        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Media descriptor                 :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Number of sectors per FAT (short):", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Sectors per track                :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Heads per cylinder               :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Number of sectors before         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Number of sectors (long)         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Number of sectors per FAT (long) :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Used FAT                         :", D::NumericLine, 0, nullptr, 0, nullptr, editFat32UsedFat},
    {0, 2, "FAT version                      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Root first cluster               :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Information sector               :", D::NumericLine, 0, nullptr, 0, nullptr,
     gotoFat32InformationSector},
    {0, 2, "Boot sector copy                 :", D::NumericLine, 0, nullptr, 0, nullptr,
     gotoFatBackupBootSector},
    {0, 12, "Reserved:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Disk number                      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Reserved                         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Additional information           :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Volume identifier:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, kBlankPadded | 11, "Volume label                     :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, kBlankPadded | 8, "FAT name                         :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 420, "Boot code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Boot signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
};

// The large reserved area is listed so that the later fields land in place: 4 + 480 puts the
// second signature at offset 484, the free cluster count at 488 and the third signature at 508,
// which ends at 512.
D fat32InfoTable[8] = {
    {0, 4, "First signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 480, "Reserved:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Second signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Free clusters number:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "First free cluster  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 12, "Reserved:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Third signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------- directory entries

D shortLine1[2] = {
    {0, kBlankPadded | 8, "Name            :", D::AsciiLine, 0, nullptr, 0, createFatDirShortNameItem,
     gotoFatFileFromName},
    {0, kBlankPadded | 3, "Extension     :", D::AsciiLine, 0, nullptr, 0, createFatDirExtensionItem,
     gotoFatFileFromExtension},
};
// The flags byte lies at offset 11 of the entry, right after the 8 + 3 name bytes. It is the byte
// createFatDirEntryItem tests to choose between the short and the long layout.
D shortLine2[2] = {
    {0, 1, "Flags           :", D::NumericLine, 0, nullptr, 0, nullptr, editFatAttributes},
    {0, 1, "     Unused        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
// The time must stay directly before the date: editFatDateTime goes from one to the other with a
// distance of one item.
D shortLine3[3] = {
    {0, 1, "Creation 1/10 s.:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "     Creation time :", D::NumericLine, 0, nullptr, 0, nullptr, editFatCreationTime},
    {0, 2, "Creation date:", D::NumericLine, 0, nullptr, 0, nullptr, editFatCreationDate},
};
// The first cluster is stored in two halves, this high word at offset 20 and the low word at
// offset 26. gotoFatFileOrDirectory joins them again.
D shortLine4[2] = {
    {0, 2, "Access date     :", D::NumericLine, 0, nullptr, 0, nullptr, editFatAccessDate},
    {0, 2, "   Cluster (high):", D::NumericLine, 0, nullptr, 0, nullptr, gotoFatFileFromClusterHigh},
};
// The same neighbour rule as for the creation fields holds here: write time first, write date next
// to it.
D shortLine5[2] = {
    {0, 2, "Write time      :", D::NumericLine, 0, nullptr, 0, nullptr, editFatWriteTime},
    {0, 2, "   Write date    :", D::NumericLine, 0, nullptr, 0, nullptr, editFatWriteDate},
};
D shortLine6[2] = {
    {0, 2, "Cluster (low)   :", D::NumericLine, 0, nullptr, 0, nullptr, gotoFatFileFromClusterLow},
    {0, 4, "   Size          :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
// Line groups count as items too, which fixes the distances used by gotoFatFileOrDirectory.
// Counting from Name as 0: Extension 1, the second group 2, Flags 3, and further on Cluster (high)
// 11 and Cluster (low) 16. A field or group added anywhere before those shifts them. The group
// sizes 11, 2, 5, 4, 4 and 6 add up to the 32 bytes of an entry.
D shortLayout[6] = {
    {0, 11, nullptr, D::LineGroup, 0, shortLine1, 2, nullptr, nullptr},
    {0, 2, nullptr, D::LineGroup, 0, shortLine2, 2, nullptr, nullptr},
    {0, 5, nullptr, D::LineGroup, 0, shortLine3, 3, nullptr, nullptr},
    {0, 4, nullptr, D::LineGroup, 0, shortLine4, 2, nullptr, nullptr},
    {0, 4, nullptr, D::LineGroup, 0, shortLine5, 2, nullptr, nullptr},
    {0, 6, nullptr, D::LineGroup, 0, shortLine6, 2, nullptr, nullptr},
};

// Part 1 starts at offset 1, right after the entry number. The offsets of the three name parts, 1,
// 14 and 28, are repeated in partStart in FatDirLongNameItem::writeValue and must agree with these
// tables.
D longLine1[2] = {
    {0, 1, "Long entry number:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, kZeroPadded | 10, "  Name (part1):", D::Utf16Line, 0, nullptr, 0, createFatDirLongNamePart1Item,
     nullptr},
};
D longLine2[2] = {
    {0, 1, "Flags            :", D::NumericLine, 0, nullptr, 0, nullptr, editFatAttributes},
    {0, 1, "  Zero (1)    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
// The checksum is at offset 13. In items it is the eighth after the entry's own group, the
// distance computeFatLongNameChecksum walks back.
D longLine3[2] = {
    {0, 1, "Checksum         :", D::NumericLine, 0, nullptr, 0, nullptr, computeFatLongNameChecksum},
    {0, kZeroPadded | 12, "  Name (part2):", D::Utf16Line, 0, nullptr, 0, createFatDirLongNamePart2Item,
     nullptr},
};
D longLine4[2] = {
    {0, 2, "Zero (2)         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, kZeroPadded | 4, "Name (part3):", D::Utf16Line, 0, nullptr, 0, createFatDirLongNamePart3Item,
     nullptr},
};
// One long entry makes 13 items: its own group, four line groups and eight fields.
// computeFatLongNameChecksum steps by 13 to reach the following entry, so a change of layout here
// must be carried over there. The sizes 11, 2, 13 and 6 give 32 bytes.
D longLayout[4] = {
    {0, 11, nullptr, D::LineGroup, 0, longLine1, 2, nullptr, nullptr},
    {0, 2, nullptr, D::LineGroup, 0, longLine2, 2, nullptr, nullptr},
    {0, 13, nullptr, D::LineGroup, 0, longLine3, 2, nullptr, nullptr},
    {0, 6, nullptr, D::LineGroup, 0, longLine4, 2, nullptr, nullptr},
};

// ---------------------------------------------------------------- FAT entries

D fat12PairChildren[2] = {
    {0, 2, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoFatCluster},
    {0, 1, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoFatCluster},
};
// Used for a last entry without a partner. The second field shows the four bits left over in its
// two bytes and has no action, since they are no cluster number.
D fat12SingleChildren[2] = {
    {0, 1, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoFatCluster},
    {0, 1, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
// The sizes 3 and 1 share out the four bytes so that each child has a place in the data. The real
// split is 28 and 4 bits, which Fat32FatEntryItem puts in after the children exist.
D fat32EntryChildren[2] = {
    {0, 3, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoFatCluster},
    {0, 1, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};

// The children are left empty because packedRecord fills them in when all three bytes are present.
// The repeat word is set by fatTableView on its own copy.
D fat12Pair = {0, 3, nullptr, D::LineGroup, 0, nullptr, 0, createFat12FatEntriesItem, nullptr};
// Two bytes for one 12-bit entry, placed at most once, at the end of a partial line.
D fat12Single = {0, 2, nullptr, D::LineGroup, 0, nullptr, 0, createFat12FatEntryWithUnusedItem, nullptr};
// The repeat word holds the number of repetitions after the first, so 7 gives eight entries a
// line. A 16-bit entry fills whole bytes, so no factory is needed.
D fat16Entry = {0, 2, nullptr, D::NumericLine, 7, nullptr, 0, nullptr, gotoFatCluster};
// Repeat word 3 gives four entries a line, 16 bytes.
D fat32Entry = {0, 4, nullptr, D::LineGroup, 3, nullptr, 0, createFat32FatEntryItem, nullptr};

// ---------------------------------------------------------------- help

T_FileSystemHelpEntry fatTableHelp[1] = {
    {"File allocation table\n\n"
     "One entry per cluster of the data area, eight (FAT12, FAT16) or four (FAT32) a line;\n"
     "the label of a line is the number of its first entry.\n\n"
     "Item name  Size           Description                             Key          Action\n"
     "Entry      12b, 16b, 28b  0: free cluster; 2 and more: next\n"
     "                          cluster of the chain; end-of-chain\n"
     "                          marks 0xFF8-0xFFF, 0xFFF8-0xFFFF,\n"
     "                          0x0FFFFFF8-0x0FFFFFFF; bad cluster\n"
     "                          0xFF7, 0xFFF7, 0x0FFFFFF7.              Enter        Go to cluster.\n"
     "                                                                  Shift+Enter  Follow FAT entry.\n"
     "High bits  4b             FAT32 only: kept as they are.\n\n"
     "The first two entries hold no cluster: entry 0 holds the media descriptor with the\n"
     "high bits set; entry 1 the end-of-chain mark (FAT12), and in FAT16 and FAT32 the\n"
     "clean-shutdown bit 0x8000 / 0x08000000 and the no-error bit 0x4000 / 0x04000000.\n",
     nullptr, 0, nullptr},
};

// The page is one running text cut at its links: a piece ends where a link begins, and the next
// piece goes on with the rest of the same line. This is why the second and third pieces start with
// a full stop and column blanks.
T_FileSystemHelpEntry fatDirectoryHelp[3] = {
    {"FAT directory entries\n\n"
     "A long name is split among several long entries, stored in reverse order and\n"
     "followed by its short entry; it is stored in UTF-16. The first name byte 0 marks the\n"
     "entry and all following as free; 5 is read as 229; 229 marks a free entry.\n\n"
     "Item name        Size  Description                       Key    Action\n"
     "Name             8     Short name, padded with blanks.   Enter  Go to file.\n"
     "Extension        3     Extension, padded with blanks.    Enter  Go to file.\n"
     "Flags            1     Attributes.                       Enter  Display flags detail.\n"
     "Unused           1     Case of name and extension.\n"
     "Creation 1/10 s. 1     Creation time, tenths of second.\n"
     "Creation time    2     Creation time (DOS).              Enter  Edit date.\n"
     "Creation date    2     Creation date (DOS).              Enter  Edit date.\n"
     "Access date      2     Last access date (DOS).           Enter  Edit date.\n"
     "Cluster (high)   2     High word of first ",
     "cluster", 1, fatTableHelp},
    {".          Enter  Go to file.\n"
     "Write time       2     Last write time (DOS).            Enter  Edit date.\n"
     "Write date       2     Last write date (DOS).            Enter  Edit date.\n"
     "Cluster (low)    2     Low word of first ",
     "cluster", 1, fatTableHelp},
    {".           Enter  Go to file.\n"
     "Size             4     Size of file in bytes.\n\n"
     "Long entry number  1     Part number, 0x40 on the last part.\n"
     "Name (part1)       10    Characters 1 to 5.\n"
     "Flags              1     0x0F.\n"
     "Zero (1)           1     0.\n"
     "Checksum           1     Checksum of the short name.     Enter  Compute checksum.\n"
     "Name (part2)       12    Characters 6 to 11.\n"
     "Zero (2)           2     0.\n"
     "Name (part3)       4     Characters 12 and 13.\n",
     nullptr, 0, nullptr},
};

T_FileSystemHelpEntry fat32InfoHelp[1] = {
    {"FAT32 information sector\n\n"
     "Item name             Size  Description\n"
     "First signature       4     \"RRaA\".\n"
     "Reserved              480   0.\n"
     "Second signature      4     \"rrAa\".\n"
     "Free clusters number  4     Free clusters, 0xFFFFFFFF when not known.\n"
     "First free cluster    4     Where to look for a free cluster.\n"
     "Reserved              12    0.\n"
     "Third signature       4     0xAA550000.\n",
     nullptr, 0, nullptr},
};

// Shared by both boot sector pages. It covers the fields up to the number of FATs, which have the
// same place and meaning in the two layouts.
const char kBootIntro[] =
    "Item name                  Size  Description                             Key    Action\n"
    "Jump code                  3     Jump to the boot code.\n"
    "OEM name                   8     Name of the formatting system.\n"
    "Bytes per sector           2     Sector size.\n"
    "Sectors per cluster        1     Cluster size in sectors.\n"
    "Reserved sectors           2     Sectors before the first FAT.\n"
    "Number of FAT              1     Copies of the FAT.\n";

T_FileSystemHelpEntry fat1216BootHelp[3] = {
    {"FAT12/FAT16 boot sector\n\n", nullptr, 0, nullptr},
    {kBootIntro, nullptr, 0, nullptr},
    {"Number of root entries     2     Entries of the root directory.\n"
     "Number of sectors (short)  2     Sectors of the volume (0: see long).\n"
     "Media descriptor           1     Kind of medium (0xF8: hard disk).\n"
     "Number of sectors per FAT  2     Size of one FAT.\n"
     "Sectors per track          2     Geometry.\n"
     "Heads per cylinder         2     Geometry.\n"
     "Number of sectors before   4     Sectors before the volume.\n"
     "Number of sectors (long)   4     Sectors of the volume.\n"
     "Disk number                1     BIOS drive number.\n"
     "Additional information     1     0x29: the next three fields are valid.\n"
     "Volume identifier          4     Serial number.\n"
     "Volume label               11    Name of the volume.\n"
     "FAT name                   8     \"FAT12   \" or \"FAT16   \".\n"
     "Boot signature             2     0xAA55 value to mark bootable sector.\n",
     nullptr, 0, nullptr},
};

// The six pieces form one page. Three links cut it, to the directory page and the information
// sector page among them, so the count 6 in createFat32BootSectorView must follow any split or
// merge made here.
T_FileSystemHelpEntry fat32BootHelp[6] = {
    {"FAT32 boot sector\n\n", nullptr, 0, nullptr},
    {kBootIntro, nullptr, 0, nullptr},
    {"Number of sectors per FAT  4     Size of one FAT.\n"
     "Used FAT                   2     Active FAT and mirroring.         Enter  Display flags detail.\n"
     "FAT version                2     0.\n"
     "Root first cluster         4     First cluster of the root ",
     "directory", 1, fatDirectoryHelp},
    {".\n"
     "Information sector         2     Sector of the ",
     "information sector", 1, fat32InfoHelp},
    {".     Enter  Go to sector.\n"
     "Boot sector copy           2     Sector of the boot sector copy.   Enter  Go to sector.\n"
     "Volume identifier          4     Serial number.\n"
     "Volume label               11    Name of the volume.\n"
     "FAT name                   8     \"FAT32   \".\n",
     nullptr, 0, nullptr},
    {"Boot signature             2     0xAA55 value to mark bootable sector.\n", nullptr, 0, nullptr},
};

// Bits 0x40 and 0x80 have no name here. The long-name mark 0x0F is not listed either, being the
// first four flags set together.
T_BitFieldDesc fatAttributes[6] = {
    {0x01, "read only", nullptr}, {0x02, "hidden", nullptr},
    {0x04, "system", nullptr},    {0x08, "volume identifier", nullptr},
    {0x10, "directory", nullptr}, {0x20, "archive", nullptr},
};
// The first mask covers four bits and so holds a number from 0 to 15, while the second is a single
// flag. A value of 0x82 reads as FAT 2 with one FAT active.
T_BitFieldDesc fat32UsedFat[2] = {
    {0x0F, "active FAT", nullptr},
    {0x80, "one FAT active", nullptr},
};

// Setting minimum, preferred and maximum to the same value pins the field, so columns stay aligned
// from line to line whatever the number of digits. A null line is accepted.
void fixWidth(ObjetEcran* l, u32 width) {
  if (!l) return;
  l->setMinWidth(width);
  l->setPreferredWidth(width);
  l->setMaxWidth(width);
  l->hPolicy = 0;
}

// The text of a child line as a number; 0 when it does not parse.
u64 childNumber(FileSystemItem* child) {
  // The cast needs the child's line to be a Ligne, which holds for the numeric children of the
  // packed entries. A missing child, line or buffer counts as 0.
  const char* t = child && child->line ? static_cast<Ligne*>(child->line)->buffer : nullptr;
  if (!t) return 0;
  while (*t == ' ') t++;
  // A field that is empty or holds blanks alone gives 0, so clearing an entry and saving it stores
  // a free cluster mark.
  if (!*t) return 0;
  bool error = false;
  u64 v = parseUnsignedDecimal(t, &error);
  return error ? 0 : v;
}

// The width comes from the largest value the bits can hold, not from the value shown, so entries 3
// and 4095 take the same room. Neither the child nor its line is tested for null: callers first
// check that both children exist.
void showChild(FileSystemItem* child, u64 value, u64 largest) {
  static_cast<Ligne*>(child->line)->SetValue(value);
  fixWidth(child->line, Ligne::widthForNumber(largest));
}

// The record with the item's own children when the data holds its bytes, else none.
D packedRecord(const T_FileSystemItemDesc* record, u64 at, u64 end, u64 bytes, D* children) {
  // Works on a copy because the record belongs to a table used again for other entries.
  D r = *record;
  // The comparison of at and end comes first, since end - at is unsigned and would wrap to a huge
  // number when at is past the end. With 2 bytes left and 3 wanted, the record keeps its size but
  // gets no children, and the item constructors then read no data.
  bool whole = at <= end && end - at >= bytes;
  r.children = whole ? children : nullptr;
  r.nbChildren = whole ? 2 : 0;
  r.sizeWord = u32(bytes);
  return r;
}

// The result can be null; the actions test it before they use it.
const SupportConfiguration* configurationOfItem(FileSystemItem* item) {
  return configurationOf(displayOf(item));
}

// A null configuration counts as not being in FAT mode, so callers may use the pointer freely once
// this has returned true.
bool fatMode(const SupportConfiguration* c) {
  return c && (c->detectionMode == DETECTION_FAT12 || c->detectionMode == DETECTION_FAT16 ||
               c->detectionMode == DETECTION_FAT32);
}

// Passes the setting of the current window on to the view being opened; an item without a window
// gives 0.
u8 updateLinkedOf(FileSystemItem* item) {
  return item->window ? u8(item->window->updateLinkedValues) : 0;
}

}  // namespace

// The pages other windows link to.
T_HelpPageRef fat1216BootHelpPage = QV_HELP_PAGE_REF(fat1216BootHelp);
// The help arrays sit in an unnamed namespace and cannot be named from elsewhere, so these
// references are what other windows link through.
T_HelpPageRef fat32BootHelpPage = QV_HELP_PAGE_REF(fat32BootHelp);
T_HelpPageRef fatTableHelpPage = QV_HELP_PAGE_REF(fatTableHelp);

// ---------------------------------------------------------------- packed FAT entries

Fat12FatEntriesItem::Fat12FatEntriesItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                         u64* at, BasicArray<FileSystemItem*>* links, u8* data,
                                         u64 end, InFenetreGroupe* group,
                                         FileSystemWindow* window)
    : FileSystemItemGroup(record, lineCounter, 0, false, at, links, data, end, group, window) {
  // Two children exist when packedRecord found all three bytes, so this test also guards the reads
  // below.
  if (children.getCount() != 2) return;
  // Two entries share the middle byte. The low 12 bits of bytes 0 and 1 are the first entry, the
  // high 12 bits of bytes 1 and 2 the second. Bytes 03 40 00 give w0 = 0x4003 and w1 = 0x0040,
  // thus entries 3 and 4.
  u16 w0 = u16(data[offset] | (data[offset + 1] << 8));
  u16 w1 = u16(data[offset + 1] | (data[offset + 2] << 8));
  showChild(children[0], w0 & 0xFFF, 0xFFF);
  showChild(children[1], w1 >> 4, 0xFFF);
}

// The base call comes first because it writes the children as separate numbers of 2 and 1 bytes,
// which is not the packed form. The three bytes are then overwritten as a whole.
void Fat12FatEntriesItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  FileSystemItemGroup::writeValue(at, buffer, bufferSize);
  // Testing at against bufferSize before subtracting keeps the unsigned difference from wrapping.
  // An entry that does not fit whole is not packed.
  if (children.getCount() != 2 || !isModified() || at >= bufferSize || bufferSize - at < 3) return;
  // Reverse of the constructor: 3 and 4 give 3 | 4 << 12 = 0x4003, stored as 03 40 00. The masks
  // drop higher bits, so a typed 4096 becomes 0 and cannot spill into the neighbouring entry.
  u32 v = u32(childNumber(children[0]) & 0xFFF) | u32((childNumber(children[1]) & 0xFFF) << 12);
  buffer[at] = u8(v);
  buffer[at + 1] = u8(v >> 8);
  buffer[at + 2] = u8(v >> 16);
}

Fat12FatEntryWithUnusedItem::Fat12FatEntryWithUnusedItem(T_FileSystemItemDesc* record,
                                                         u64* lineCounter, u64* at,
                                                         BasicArray<FileSystemItem*>* links,
                                                         u8* data, u64 end,
                                                         InFenetreGroupe* group,
                                                         FileSystemWindow* window)
    : FileSystemItemGroup(record, lineCounter, 0, false, at, links, data, end, group, window) {
  // No children means fewer than two bytes were left, and nothing may be read.
  if (children.getCount() != 2) return;
  // Bytes 05 A0 give w = 0xA005: entry 5, with 10 in the four spare bits.
  u16 w = u16(data[offset] | (data[offset + 1] << 8));
  showChild(children[0], w & 0xFFF, 0xFFF);
  showChild(children[1], w >> 12, 0xF);
}

void Fat12FatEntryWithUnusedItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  // As for the pair, the base writes one byte per child first, and the packed 16 bits must come
  // after it.
  FileSystemItemGroup::writeValue(at, buffer, bufferSize);
  if (children.getCount() != 2 || !isModified() || at >= bufferSize || bufferSize - at < 2) return;
  // The spare bits are written back from their own field, so editing the entry does not clear
  // them: 5 and 10 give 0xA005 again.
  u32 v = u32(childNumber(children[0]) & 0xFFF) | u32((childNumber(children[1]) & 0xF) << 12);
  buffer[at] = u8(v);
  buffer[at + 1] = u8(v >> 8);
}

Fat32FatEntryItem::Fat32FatEntryItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                     BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                     InFenetreGroupe* group, FileSystemWindow* window)
    : FileSystemItemGroup(record, lineCounter, 0, false, at, links, data, end, group, window) {
  if (children.getCount() != 2) return;
  // The low 28 bits are the cluster link and the high four are shown apart. A stored 0x1FFFFFFF
  // thus appears as 268435455 and 1, and the link can be compared with the end mark directly.
  u32 w = u32(readLittleEndian(data + offset, 4));
  showChild(children[0], w & 0x0FFFFFFF, 0x0FFFFFFF);
  showChild(children[1], w >> 28, 0xF);
}

void Fat32FatEntryItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  // The base writes 3 bytes and 1 byte for the children, so the entry has to be put together again
  // afterwards.
  FileSystemItemGroup::writeValue(at, buffer, bufferSize);
  if (children.getCount() != 2 || !isModified() || at >= bufferSize || bufferSize - at < 4) return;
  // The high bits are taken from the second field, so they survive an edit of the link. Masking
  // the link to 28 bits keeps an oversized number from changing them.
  u64 v = (childNumber(children[0]) & 0x0FFFFFFF) | ((childNumber(children[1]) & 0xF) << 28);
  writeLittleEndian(buffer + at, 4, v);
}

// The position is read through at before the item is built, since the constructor receives the
// same pointer. The item comes from the window's pool when there is a window, and the line layout
// group sets the two entries side by side.
FileSystemItem* createFat12FatEntriesItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                          u64* at, BasicArray<FileSystemItem*>* links, u8* data,
                                          u64 end, InFenetreGroupe* group,
                                          FileSystemWindow* window) {
  D r = packedRecord(record, *at, end, 3, fat12PairChildren);
  return new (window ? window->pool : nullptr) Fat12FatEntriesItem(
      &r, lineCounter, at, links, data, end, getLineLayoutGroup(group, window), window);
}

// Same steps as for the pair, but two bytes are enough, which lets the odd last entry be shown at
// the very end of the data.
FileSystemItem* createFat12FatEntryWithUnusedItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                                  u64* at, BasicArray<FileSystemItem*>* links,
                                                  u8* data, u64 end, InFenetreGroupe* group,
                                                  FileSystemWindow* window) {
  D r = packedRecord(record, *at, end, 2, fat12SingleChildren);
  return new (window ? window->pool : nullptr) Fat12FatEntryWithUnusedItem(
      &r, lineCounter, at, links, data, end, getLineLayoutGroup(group, window), window);
}

// Asks for four whole bytes; a shorter rest gives an item without children instead of a read past
// the end.
FileSystemItem* createFat32FatEntryItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                        BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                        InFenetreGroupe* group, FileSystemWindow* window) {
  D r = packedRecord(record, *at, end, 4, fat32EntryChildren);
  return new (window ? window->pool : nullptr) Fat32FatEntryItem(
      &r, lineCounter, at, links, data, end, getLineLayoutGroup(group, window), window);
}

// ---------------------------------------------------------------- names

namespace {

// The text without its trailing blanks, for the quick-access name.
char* trimmed(const char* t) {
  // The result is a heap copy the caller must free; a null text gives an empty one. Blanks inside
  // or before the text are kept.
  char* s = checkedStrdup(t ? t : "");
  size_t n = strlen(s);
  while (n && s[n - 1] == ' ') s[--n] = 0;
  return s;
}

}  // namespace

// Starts a new name in the quick-access text, tied to this line. The extension item, built right
// after it, adds its part without a line of its own, so README and TXT come out as " README.TXT".
// This relies on Name standing before Extension in shortLine1.
FatDirShortNameItem::FatDirShortNameItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                         InFenetreGroupe* group, FileSystemWindow* window)
    : FileSystemItemAsciiLine(record, lineCounter, at, links, data, end, group, window) {
  if (!window) return;
  char* name = trimmed(shownText());
  char* text = formatHeapText(" %s", name);
  window->appendQuickAccessText(text, line, false);
  free(text);
  free(name);
}

// Clearing the name is the way to free an entry: the first byte becomes 0xE5, the 229 that marks a
// free entry, and the rest of the name is filled with blanks. Other text goes through the normal
// blank-padded writing.
void FatDirShortNameItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  if (isModified() && *shownText() == 0 && at < bufferSize) {
    // At most eight bytes are touched, fewer when the buffer ends sooner, so the extension behind
    // the name keeps its value.
    u64 n = bufferSize - at < 8 ? bufferSize - at : 8;
    buffer[at] = 0xE5;
    if (n > 1) memset(buffer + at + 1, ' ', size_t(n - 1));
    return;
  }
  FileSystemItemAsciiLine::writeValue(at, buffer, bufferSize);
}

// Part 1 opens a piece of quick-access text with a blank and its line, and parts 2 and 3 continue
// it with no line. The part number is kept because writeValue needs it to find the start of the
// entry.
FatDirLongNameItem::FatDirLongNameItem(u8 number, T_FileSystemItemDesc* record, u64* lineCounter,
                                       u64* at, BasicArray<FileSystemItem*>* links, u8* data,
                                       u64 end, InFenetreGroupe* group, FileSystemWindow* window)
    : FileSystemItemUtf16Line(record, lineCounter, at, links, data, end, group, window),
      part(number) {
  if (!window) return;
  char* text = formatHeapText(part == 1 ? " %s" : "%s", shownText());
  window->appendQuickAccessText(text, part == 1 ? line : nullptr, false);
  free(text);
}

// The base pads a short part with zeros, but a VFAT long name has one zero unit as its end and
// 0xFFFF in the units behind it. The code after the base call puts those fillers in.
void FatDirLongNameItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  FileSystemItemUtf16Line::writeValue(at, buffer, bufferSize);
  if (!isModified()) return;
  // Indexed by part number from 1, with slot 0 as a dummy: the offsets of the parts in the 32-byte
  // entry and their lengths in UTF-16 units, 5 + 6 + 2 = 13.
  static const u64 partStart[4] = {0, 1, 14, 28};
  static const u64 partUnits[4] = {0, 5, 6, 2};
  // An unknown part number, or a position too small to leave room for the bytes before the part,
  // would make the subtraction below wrap.
  if (part < 1 || part > 3 || at < partStart[part]) return;
  // Where the zero falls depends on the whole name, so the start of the entry is worked out from
  // the part's position, and all 32 bytes must be in the buffer.
  u64 entry = at - partStart[part];
  if (entry >= bufferSize || bufferSize - entry < 32) return;
  // The units of the whole name in order; the first zero one ends it.
  u64 firstZero = 13;
  // Counts units across the three parts, giving each a position from 0 to 12. The value 13 in
  // firstZero means no zero has been found, and it is also what lets the outer loop go on after a
  // part without one.
  u64 unit = 0;
  for (u32 p = 1; p <= 3 && firstZero == 13; p++)
    for (u64 k = 0; k < partUnits[p]; k++, unit++) {
      // Earlier parts must already be in the buffer when this runs. What stands in later parts
      // does no harm: a zero there lies behind this part's units, so none of them is filled.
      const u8* q = buffer + entry + partStart[p] + 2 * k;
      if (q[0] == 0 && q[1] == 0) {
        firstZero = unit;
        break;
      }
    }
  // All 13 units are in use, and such an entry has neither an end mark nor fillers.
  if (firstZero == 13) return;
  // Position of this part's first unit in the name: 0, 5 or 11.
  u64 before = 0;
  for (u32 p = 1; p < part; p++) before += partUnits[p];
  // The comparison is strict so that the end mark itself stays zero. With part 1 full and one
  // character in part 2, firstZero is 6; for part 2, before is 5, so k = 1 is kept and k = 2 to 5
  // become 0xFFFF.
  for (u64 k = 0; k < partUnits[part]; k++)
    if (before + k > firstZero) {
      buffer[at + 2 * k] = 0xFF;
      buffer[at + 2 * k + 1] = 0xFF;
    }
}

FileSystemItem* createFatDirShortNameItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                          BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                          InFenetreGroupe* group, FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      FatDirShortNameItem(record, lineCounter, at, links, data, end, group, window);
}

FileSystemItem* createFatDirExtensionItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                          BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                          InFenetreGroupe* group, FileSystemWindow* window) {
  // Read before the item is built, because the constructor is handed the same position pointer. At
  // the end of the data it counts as 0.
  u8 first = *at < end ? data[*at] : 0;
  FileSystemItemAsciiLine* item = new (window ? window->pool : nullptr)
      FileSystemItemAsciiLine(record, lineCounter, at, links, data, end, group, window);
  // A blank or zero first byte means there is no extension, and the dot is left out: README stays
  // README, not "README.".
  if (window && first != ' ' && first != 0) {
    char* ext = trimmed(item->shownText());
    char* text = formatHeapText(".%s", ext);
    window->appendQuickAccessText(text, nullptr, false);
    free(text);
    free(ext);
  }
  return item;
}

// The record tables store a plain function pointer with a fixed signature, so the part number
// cannot be passed as an argument. The macro makes one factory per part instead, differing in that
// number alone.
#define QV_LONG_PART(name, number)                                                          \
  FileSystemItem* name(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,             \
                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,               \
                       InFenetreGroupe* group, FileSystemWindow* window) {                  \
    return new (window ? window->pool : nullptr)                                            \
        FatDirLongNameItem(number, record, lineCounter, at, links, data, end, group, window); \
  }
QV_LONG_PART(createFatDirLongNamePart1Item, 1)
QV_LONG_PART(createFatDirLongNamePart2Item, 2)
QV_LONG_PART(createFatDirLongNamePart3Item, 3)
#undef QV_LONG_PART

FileSystemItem* createFatDirEntryItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                      BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                      InFenetreGroupe* group, FileSystemWindow* window) {
  // Gives no item when fewer than 32 bytes are left, or when the first name byte is 0, which marks
  // this entry and those after it as free. The tests are ordered so that the subtraction cannot
  // wrap and the byte is read last.
  if (*at > end || end - *at < 32 || data[*at] == 0) return nullptr;
  // The shared record is copied, since the layout changes from entry to entry.
  D r = *record;
  r.sizeWord = 32;
  // A long-name part has read only, hidden, system and volume identifier set together and neither
  // directory nor archive. The mask 0x3F ignores the two top bits: 0x0F is long, while 0x08 (a
  // volume label) and 0x20 are short.
  bool isLong = (data[*at + 11] & 0x3F) == 0x0F;
  r.children = isLong ? longLayout : shortLayout;
  // These counts must match the lengths of longLayout and shortLayout.
  r.nbChildren = isLong ? 4 : 6;
  return new (window ? window->pool : nullptr)
      FileSystemItemGroup(&r, lineCounter, 0, true, at, links, data, end,
                          getColumnLayoutGroup(group, window), window);
}

// ---------------------------------------------------------------- builders

FileSystemWindow* createFat1216BootSectorView(u8* data, u64 size, DisplayHost* display,
                                              u8 updateLinked, u64, u64, u64, const char* title,
                                              UserParameter*) {
  // 23 and 3 are the lengths of the record table and of the help page. They are passed by hand and
  // must follow any change to either.
  return plainWindow(title, data, size, display, updateLinked, 23, fat1216BootTable, 3,
                     fat1216BootHelp);
}

FileSystemWindow* createFat32BootSectorView(u8* data, u64 size, DisplayHost* display,
                                            u8 updateLinked, u64, u64, u64, const char* title,
                                            UserParameter*) {
  return plainWindow(title, data, size, display, updateLinked, 30, fat32BootTable, 6,
                     fat32BootHelp);
}

// The unnamed parameters keep the signature shared by the builders in viewBuilders; this fixed
// layout needs no element numbers.
FileSystemWindow* createFat32InfoSectorView(u8* data, u64 size, DisplayHost* display,
                                            u8 updateLinked, u64, u64, u64, const char* title,
                                            UserParameter*) {
  return plainWindow(title, data, size, display, updateLinked, 8, fat32InfoTable, 1,
                     fat32InfoHelp);
}

// The entry record repeats to the end of the data, and createFatDirEntryItem replaces its layout
// for each entry. The first parameter numbers the entries, so a window opened in the middle of a
// directory continues the count.
FileSystemWindow* createFatDirectoryView(u8* data, u64 size, DisplayHost* display,
                                         u8 updateLinked, u64 first, u64, u64 elementToReach,
                                         const char* title, UserParameter*) {
  // The short layout is the larger one: it sizes the estimate.
  D table[2] = {
      {first, 32, "Entry", D::ColumnGroup, REPEAT_TO_END, shortLayout, 6, createFatDirEntryItem,
       nullptr},
      {0, 0, "^Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
  };
  // With 512 bytes and first = 16 there are 16 entries, numbered 16 to 31. When not even one entry
  // fits, last falls back to first, which avoids 0 - 1.
  u64 elements = size / 32;
  u64 last = elements ? first + elements - 1 : first;
  return pagedWindow(title, data, size, display, updateLinked, 2, table, 0, elements, 3,
                     fatDirectoryHelp, nextFatDirEntryOffset, first, last, elementToReach);
}

namespace {

// width: 12, 16 or 32.
FileSystemWindow* fatTableView(u32 width, u8* data, u64 size, DisplayHost* display,
                               u8 updateLinked, u64 L0, u64 elementToReach, const char* title) {
  const SupportConfiguration* c = configurationOf(display);
  u32 kind = width == 12 ? DETECTION_FAT12 : width == 16 ? DETECTION_FAT16 : DETECTION_FAT32;
  u64 perLine = width == 32 ? 4 : 8;
  u64 E0 = perLine * L0;
  // Whole entries the data can hold: 512 bytes give 341 of 12 bits, 256 of 16 bits or 128 of 32
  // bits.
  u64 held = width == 12 ? size * 2 / 3 : width == 16 ? size / 2 : size / 4;
  u64 N = held;
  D unused = {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr};
  // The configured cluster count is used when the configuration is of the same FAT width;
  // otherwise the window shows whatever the data holds.
  if (c && c->detectionMode == kind) {
    // Two more than the clusters, as entries 0 and 1 stand for no cluster.
    u64 whole = c->clusterCount + 2;
    if (L0 >= (whole + perLine - 1) / perLine) {
      D only[1] = {unused};
      return plainWindow(title, data, size, display, updateLinked, 1, only, 1, fatTableHelp);
    }
    N = whole - E0;
  }
  // Never more entries than the data holds.
  if (N > held) N = held;
  if (width == 12 && N && size < (3 * N + 1) / 2) N = size * 2 / 3;
  // Full lines become one repeated record and the rest a partial line of its own. The 341 FAT12
  // entries of a 512-byte sector give 42 full lines and 5 entries.
  u64 full = N / perLine, r = N % perLine;
  D lineChildren[1];
  D partialChildren[2];
  u64 nbPartialChildren = 0;
  // The repeated record is numbered by line, so its label carries a factor of 8 or 4 that turns
  // the line number into the number of the first entry.
  const char* fullLabel = width == 12 ? "*8%4I64u" : width == 16 ? "*8%5I64u" : "*4%10I64u";
  u32 lineBytes = width == 12 ? 12 : 16;
  if (width == 12) {
    lineChildren[0] = fat12Pair;
    // Four pairs make the eight entries and 12 bytes of a full FAT12 line.
    lineChildren[0].repeatWord = 3;
    // Pairs come first and an odd entry last. The test also keeps r / 2 - 1 from wrapping when r
    // is 0 or 1. With r = 5 there are two pairs (repeat word 1) and one single.
    if (r / 2) {
      partialChildren[nbPartialChildren] = fat12Pair;
      partialChildren[nbPartialChildren].repeatWord = u32(r / 2 - 1);
      nbPartialChildren++;
    }
    if (r % 2) partialChildren[nbPartialChildren++] = fat12Single;
  } else if (width == 16) {
    lineChildren[0] = fat16Entry;
    partialChildren[0] = fat16Entry;
    // The repeat word is one less than the number of entries; r = 0 is handled apart so that it
    // does not wrap, and the record is then left out.
    partialChildren[0].repeatWord = u32(r ? r - 1 : 0);
    nbPartialChildren = r ? 1 : 0;
  } else {
    lineChildren[0] = fat32Entry;
    partialChildren[0] = fat32Entry;
    partialChildren[0].repeatWord = u32(r ? r - 1 : 0);
    nbPartialChildren = r ? 1 : 0;
  }
  // The partial line is not part of the repeated record, so its label is worked out here in the
  // same width. Starting from entry 0, 42 full lines give 336.
  u64 firstPartial = E0 + full * perLine;
  char partialLabel[32];
  formatText(partialLabel, sizeof partialLabel,
             width == 12 ? "%4I64u" : width == 16 ? "%5I64u" : "%10I64u", firstPartial);
  // Odd counts round up to a whole byte: r = 5 takes (15 + 1) / 2 = 8 bytes, which with 42 lines
  // of 12 bytes fills exactly 512.
  u64 partialBytes = width == 12 ? (3 * r + 1) / 2 : width == 16 ? 2 * r : 4 * r;
  if (width == 12 && r % 2) partialBytes = 3 * (r / 2) + 2;
  D table[3];
  u64 count = 0;
  u64 paged = 0;
  if (full) {
    // The repeat word counts repetitions after the first and must stay below the special value
    // REPEAT_ONCE_NUMBERED, hence the cap.
    u64 w = full - 1;
    if (w >= REPEAT_ONCE_NUMBERED) w = REPEAT_ONCE_NUMBERED - 1;
    // A single full line would get repeat word 0, as plain records have, so the special value is
    // used to keep its label numbered.
    table[count++] = {L0, lineBytes, fullLabel, D::LineGroup, full == 1 ? REPEAT_ONCE_NUMBERED : u32(w),
                      lineChildren, 1, nullptr, nullptr};
  }
  if (r) {
    table[count++] = {0, u32(partialBytes), partialLabel, D::LineGroup, 0, partialChildren,
                      nbPartialChildren, nullptr, nullptr};
  }
  table[count++] = unused;
  T_StepFunction step = width == 12 ? nextFat12EntryOffset
                        : width == 16 ? nextFat16EntryOffset
                                      : nextFat32EntryOffset;
  // Last entry number that can be reached; without entries it equals E0.
  u64 last = N ? E0 + N - 1 : E0;
  // Paging works on the repeated record, which is absent when no line is full, so such a small
  // table goes into a plain window.
  if (!full) return plainWindow(title, data, size, display, updateLinked, count, table, 1, fatTableHelp);
  return pagedWindow(title, data, size, display, updateLinked, count, table, paged, full, 1,
                     fatTableHelp, step, E0, last, elementToReach);
}

// Entries of the FAT from the window's first entry on.
u64 fatEntryCount(FileSystemWindow* window, u32 kind, u64 held) {
  // Uses the same rule as fatTableView, so that stepping stops where the shown entries stop: the
  // cluster count plus two, less the entries before this window, and never more than the data
  // holds. With 1000 clusters and a window starting at entry 1000 the result is 2.
  const SupportConfiguration* c = configurationOf(window);
  if (!c || c->detectionMode != kind) return held;
  u64 whole = c->clusterCount + 2;
  u64 from = window ? window->firstElementNumber : 0;
  u64 n = whole > from ? whole - from : 0;
  return n < held ? n : held;
}

}  // namespace

// The first parameter is a line number, eight entries to a line, whereas elementToReach is passed
// on unchanged.
FileSystemWindow* createFat12FatView(u8* data, u64 size, DisplayHost* display, u8 updateLinked,
                                     u64 first, u64, u64 elementToReach, const char* title,
                                     UserParameter*) {
  return fatTableView(12, data, size, display, updateLinked, first, elementToReach, title);
}

FileSystemWindow* createFat16FatView(u8* data, u64 size, DisplayHost* display, u8 updateLinked,
                                     u64 first, u64, u64 elementToReach, const char* title,
                                     UserParameter*) {
  return fatTableView(16, data, size, display, updateLinked, first, elementToReach, title);
}

// Here the first parameter counts lines of four entries, so the same line number means half the
// entry number it has in the two other widths.
FileSystemWindow* createFat32FatView(u8* data, u64 size, DisplayHost* display, u8 updateLinked,
                                     u64 first, u64, u64 elementToReach, const char* title,
                                     UserParameter*) {
  return fatTableView(32, data, size, display, updateLinked, first, elementToReach, title);
}

bool nextFatDirEntryOffset(FileSystemWindow*, u8* data, u64 dataSize, u64* position) {
  // The count is cut to the largest 32-bit number before the cast, which would otherwise keep the
  // low bits alone and could give a tiny count.
  u64 count = dataSize / 32;
  return nextChunkStart(data, dataSize, position, 32, count > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(count));
}

bool nextFat16EntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position) {
  u64 count = fatEntryCount(window, DETECTION_FAT16, dataSize / 2);
  // At this cap, count times 2 bytes is 0xFFFFFFFE and still fits in 32 bits.
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  return nextChunkStart(data, dataSize, position, 2, u32(count));
}

bool nextFat32EntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position) {
  u64 count = fatEntryCount(window, DETECTION_FAT32, dataSize / 4);
  // Same reasoning with 4 bytes an entry: the cap gives 0xFFFFFFFC.
  if (count > 0x3FFFFFFF) count = 0x3FFFFFFF;
  return nextChunkStart(data, dataSize, position, 4, u32(count));
}

// FAT12 entries have no constant stride, so nextChunkStart cannot serve. The field offsets run 0,
// 2, 3, 5, 6 and so on, as the pair is laid out as 2 bytes and 1 byte.
bool nextFat12EntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position) {
  u64 c = fatEntryCount(window, DETECTION_FAT12, dataSize * 2 / 3);
  u64 o = *position;
  if (!data || o >= dataSize) return false;
  // From the start of a pair the next field is two bytes on; from offset 1 or 2 in the pair it is
  // one byte on.
  u64 next = o % 3 == 0 ? o + 2 : o + 1;
  // The second limit ends at the last entry in use: with c = 3 it is 5, so after offset 3 there is
  // no next one. On failure the position is left as it was.
  if (next >= dataSize || next >= (3 * c + 1) / 2) return false;
  *position = next;
  return true;
}

// ---------------------------------------------------------------- actions

u32 gotoFatCluster(FileSystemItem* item) {
  const SupportConfiguration* c = configurationOfItem(item);
  if (!fatMode(c)) {
    printError("Interface is not configured in FAT mode.");
    return 0;
  }
  if (!item->line) return 0;
  u64 cluster = 0;
  // Accepts 2 to clusterCount + 1, the numbers that stand for real clusters. Free entries,
  // end-of-chain marks and bad-cluster marks fall outside and are refused here.
  if (!checkNumberField(static_cast<Ligne*>(item->line), &cluster, 2, c->clusterCount + 1,
                        "cluster number"))
    return 0;
  NumLineItem* l = dynamic_cast<NumLineItem*>(item->line);
  FileSystemWindow* w = item->window;
  // Shift with the last key follows the chain inside the table instead of opening the cluster's
  // data.
  if (l && l->shiftOnLastKey && w) {
    u64 E0 = w->firstElementNumber;
    if (cluster >= E0) {
      u64 k = cluster - E0;
      // Offset of the entry's field in the window's data. For FAT12, k = 4 gives 6 and k = 5 gives
      // 8, the starts of the two fields of the third pair, in step with nextFat12EntryOffset.
      u64 off = c->detectionMode == DETECTION_FAT16   ? 2 * k
                : c->detectionMode == DETECTION_FAT32 ? 4 * k
                                                      : (3 * k + 1) / 2;
      // An entry in the chunk on display needs just a move of the position. The lower bound is
      // tested first because the difference is unsigned.
      if (off >= w->chunkStartOffset && off - w->chunkStartOffset < w->chunkSize) {
        w->setPosition(off);
        return 0;
      }
    }
    // Reached when the entry lies before this window or outside the displayed chunk: the number
    // goes into the window's counter, and the return code asks for a move to it.
    w->setCounterValue(u32(cluster));
    return FSW_GOTO_TOP;
  }
  DisplayHost* d = displayOf(item);
  if (!d) return 0;
  char* title = formatHeapText("Cluster " PRINT_U64, cluster);
  // Locates one cluster from the first data sector and the first cluster number. No builder is
  // named, as a FAT entry does not tell whether the cluster belongs to a file or a directory.
  ViewLocation* location =
      new ViewLocation(title, c->firstDataSector, c->firstClusterNumber, cluster, 1, c->clusterSize,
                       "Cluster", nullptr, updateLinkedOf(item), VIEW_EXTRA_NONE, 0, 0, nullptr);
  free(title);
  return pendWithDisplay(item, location);
}

namespace {

// The shift is the distance from the chosen field back to Name, so the same code serves four
// fields of the short entry.
u32 gotoFatFileOrDirectory(FileSystemItem* item, i64 shift) {
  const SupportConfiguration* c = configurationOfItem(item);
  if (!fatMode(c)) {
    printError("Interface is not configured in FAT mode.");
    return 0;
  }
  DisplayHost* d = displayOf(item);
  // The cluster chain comes from the driver, so a driver of another kind cannot be used.
  FAT_Driver* driver = d ? dynamic_cast<FAT_Driver*>(d->getDriver()) : nullptr;
  if (!driver) {
    printError("Driver was not correctly created, file cannot be reached.");
    return 0;
  }
  // Distances from Name in shortLayout, line groups included. From Cluster (high), with shift -11,
  // Flags is at -8 and the high word at 0, the item itself.
  FileSystemItem* flagsField = itemAtLineDistance(item, shift + 3);
  FileSystemItem* highField = itemAtLineDistance(item, shift + 11);
  FileSystemItem* lowField = itemAtLineDistance(item, shift + 16);
  u64 flags = 0, high = 0, low = 0;
  // The labels are checked because distances alone could land on a field of some other layout. The
  // null tests come first, so the later calls get real items.
  if (!flagsField || !highField || !lowField || !itemHasLabel(flagsField, "Flags") ||
      !itemHasLabel(highField, "Cluster (high)") || !itemHasLabel(lowField, "Cluster (low)") ||
      !numberOf(flagsField, &flags) || !numberOf(highField, &high) || !numberOf(lowField, &low)) {
    printError("Cannot get information to go to file.");
    return 0;
  }
  // A volume label has no file behind it.
  if (flags & 0x08) {
    printError("Cannot go to file when volume flag is set.");
    return 0;
  }
  bool directory = (flags & 0x10) != 0;
  // High word 1 and low word 5 give cluster 65541.
  u64 cluster = (high << 16) | low;
  // The root is dealt with before the chain is asked for. If the root's number is 0, the next line
  // would otherwise treat it as having no chain and report an error.
  if (cluster == driver->rootDirectoryId() && directory) return 74;
  // Cluster 0 means that nothing is allocated, as for an empty file, so the driver is not asked.
  BlockList* chain = cluster == 0 ? nullptr : driver->clusterChain(u32(cluster));
  if (!chain) {
    printError("Cannot build list of clusters to go to file.");
    return 0;
  }
  char* title = formatHeapText(directory ? "Directory starting at cluster %u"
                                         : "File starting at cluster %u",
                               u32(cluster));
  // Covers the whole chain, not one cluster. A directory gets the entry view; a file gets no
  // builder, since its contents are unknown here.
  ViewLocation* location = new ViewLocation(
      title, c->firstDataSector, c->firstClusterNumber, chain, c->clusterSize, "Cluster",
      directory ? createFatDirectoryView : nullptr, updateLinkedOf(item), VIEW_EXTRA_NONE, 0, 0,
      nullptr);
  free(title);
  return pendWithDisplay(item, location);
}

}  // namespace

u32 gotoFatFileFromName(FileSystemItem* item) { return gotoFatFileOrDirectory(item, 0); }
// Each shift is minus the field's own distance from Name: 1 here, 11 for Cluster (high) and 16 for
// Cluster (low). They must follow any change to the short entry tables.
u32 gotoFatFileFromExtension(FileSystemItem* item) { return gotoFatFileOrDirectory(item, -1); }
u32 gotoFatFileFromClusterHigh(FileSystemItem* item) { return gotoFatFileOrDirectory(item, -11); }
u32 gotoFatFileFromClusterLow(FileSystemItem* item) { return gotoFatFileOrDirectory(item, -16); }

// The edit is made in the field itself, so there is no place to go and 0 is returned. The 6 is the
// length of fatAttributes.
u32 editFatAttributes(FileSystemItem* item) {
  editBitFieldValue(item, 6, fatAttributes);
  return 0;
}

u32 editFat32UsedFat(FileSystemItem* item) {
  editBitFieldValue(item, 2, fat32UsedFat);
  return 0;
}

namespace {

// Edits time and date together from either field. A shift of 0 means the item is the time and the
// date follows it; otherwise the item is the date and the time precedes it. With dateOnly the item
// is the date and the shift is not used.
u32 editFatDateTime(FileSystemItem* item, const char* title, bool dateOnly, i64 shift) {
  FileSystemItem* timeField = nullptr;
  FileSystemItem* dateField = item;
  if (!dateOnly) {
    timeField = shift == 0 ? item : itemAtLineDistance(item, -1);
    dateField = shift == 0 ? itemAtLineDistance(item, 1) : item;
  }
  u64 time = 0, date = 0;
  // A field that does not parse is no reason to stop: its value stays 0 for the dialog, and parsed
  // records that the old text was not a valid number.
  bool parsed = numberOf(dateField, &date) && (dateOnly || numberOf(timeField, &time));
  // The neighbours must be numeric lines, since the new values are written into them as numbers.
  if (!dateField || (!dateOnly && !timeField) ||
      !dynamic_cast<FileSystemItemNumericLine*>(dateField) ||
      (!dateOnly && !dynamic_cast<FileSystemItemNumericLine*>(timeField))) {
    printError("Cannot get information to edit date.");
    return 0;
  }
  i64 t = dosDateTimeToUnixTime(u16(time), u16(date));
  if (!editDateTimeValue(title, dateOnly, &t)) return 0;
  u16 newTime = 0, newDate = 0;
  // A DOS date keeps the year in 7 bits counted from 1980, so the last one is 1980 + 127 = 2107.
  // Both fields are left alone when the conversion fails.
  if (!unixTimeToDosDateTime(t, &newTime, &newDate)) {
    printError("Date cannot be stored in a DOS date: the year shall be between 1980 and 2107.");
    return 0;
  }
  if (dateOnly) newTime = 0;
  // Confirming the same date leaves the fields untouched. When the old text did not parse, the
  // values are written even if they equal the 0 used in its place.
  if (parsed && newDate == date && (dateOnly || newTime == time)) return 0;
  if (!dateOnly) setNumber(timeField, newTime);
  setNumber(dateField, newDate);
  return 0;
}

}  // namespace

u32 editFatCreationTime(FileSystemItem* item) { return editFatDateTime(item, "Creation date", false, 0); }
u32 editFatCreationDate(FileSystemItem* item) { return editFatDateTime(item, "Creation date", false, -1); }
u32 editFatWriteTime(FileSystemItem* item) { return editFatDateTime(item, "Write date", false, 0); }
u32 editFatWriteDate(FileSystemItem* item) { return editFatDateTime(item, "Write date", false, -1); }
// The entry has an access date but no access time, hence dateOnly.
u32 editFatAccessDate(FileSystemItem* item) { return editFatDateTime(item, "Access date", true, 0); }

namespace {

// The 32 bytes of an entry group as the window would write them.
bool entryBytes(FileSystemItem* group, u8* out) {
  // The size test rejects groups that are not directory entries, such as the line groups inside
  // one.
  FileSystemItemGroup* g = dynamic_cast<FileSystemItemGroup*>(group);
  if (!g || g->getSize() != 32) return false;
  // Bytes that writeValue leaves alone read as 0. Going through writeValue takes in edits made in
  // the window and not yet saved.
  memset(out, 0, 32);
  g->writeValue(0, out, 32);
  return true;
}

}  // namespace

u32 computeFatLongNameChecksum(FileSystemItem* item) {
  // Eight items back from Checksum is the group of its own entry; see longLayout for the count.
  FileSystemItem* group = itemAtLineDistance(item, -8);
  u8 entry[32];
  if (!group || !entryBytes(group, entry)) {
    printError("Cannot get information to compute CRC.");
    return 0;
  }
  // Clears the 0x40 mark of the last part, so 0x43 becomes 3. Twenty parts of 13 characters cover
  // the longest VFAT name of 255. A freed entry, 0xE5, gives 165 and is refused.
  u32 n = entry[0] & 0xBF;
  if (n < 1 || n > 20) {
    printError("Invalid long entry number to compute CRC.");
    return 0;
  }
  FileSystemItem* at = group;
  // Parts are stored in falling order, so from part 3 the next two entries must be 2 and 1. The
  // number is compared without a mask: an entry with 0x40 set starts another name and breaks the
  // chain. Starting from a middle part works as well.
  for (u32 k = n; k >= 2; k--) {
    FileSystemItem* next = itemAtLineDistance(at, 13);
    u8 b[32];
    if (!next || !entryBytes(next, b) || b[0] != k - 1 || (b[11] & 0x3F) != 0x0F) {
      printError("Invalid long entry chain to compute CRC.");
      return 0;
    }
    at = next;
  }
  // Right after part 1 comes the short entry the name belongs to. If it is absent or is another
  // long part, the field is left as it is.
  FileSystemItem* shortEntry = itemAtLineDistance(at, 13);
  u8 s[32];
  if (!shortEntry || !entryBytes(shortEntry, s) || (s[11] & 0x3F) == 0x0F) return 0;
  // The VFAT checksum is computed over the 11 bytes of the short name. It goes into the chosen
  // entry's field; the other parts of the same name keep theirs.
  setNumber(item, vfatShortNameChecksum(s));
  return 0;
}

namespace {

u32 gotoFat32Sector(FileSystemItem* item, bool backup) {
  const SupportConfiguration* c = configurationOfItem(item);
  // A FAT12 or FAT16 configuration is refused too, because these two sectors belong to FAT32.
  if (!c || c->detectionMode != DETECTION_FAT32) {
    printError("Interface is not configured in FAT32 mode.");
    return 0;
  }
  Support_Bloc* s = supportOf(displayOf(item));
  u64 v = 0;
  // Sector 0 is the boot sector itself and cannot be the target, and a number at or past the
  // sector count does not exist. The support is tested before its sector count is asked for.
  if (!numberOf(item, &v) || v == 0 || !s || v >= s->getSectorCount()) {
    printError(backup ? "Invalid backup boot sector number to reach it."
                      : "Invalid sector information number to reach it.");
    return 0;
  }
  u32 ss = s->getSectorSize();
  // Both tables describe 512 bytes, so the view asks for as many sectors as that takes at the
  // current sector size. Title and builder are chosen by the same flag and must stay paired.
  ViewLocation* l = new ViewLocation(backup ? "Boot sector copy" : "FAT32 information sector", 0,
                                     0, v, sectorsFor(512, ss), ss, nullptr,
                                     backup ? createFat32BootSectorView : createFat32InfoSectorView,
                                     updateLinkedOf(item), VIEW_EXTRA_NONE, 0, 0, nullptr);
  return pendWithDisplay(item, l);
}

// The explore drivers name these builders in the locations they hand out.
struct RegisterFatViews {
  // Runs during static initialisation, before main, so viewBuilders must be ready to take writes
  // by then. A new builder has to be entered here to be reachable by its number.
  RegisterFatViews() {
    viewBuilders[VIEW_BUILDER_FAT1216_BOOT_SECTOR] = createFat1216BootSectorView;
    viewBuilders[VIEW_BUILDER_FAT32_BOOT_SECTOR] = createFat32BootSectorView;
    viewBuilders[VIEW_BUILDER_FAT32_INFO_SECTOR] = createFat32InfoSectorView;
    viewBuilders[VIEW_BUILDER_FAT12_FAT] = createFat12FatView;
    viewBuilders[VIEW_BUILDER_FAT16_FAT] = createFat16FatView;
    viewBuilders[VIEW_BUILDER_FAT32_FAT] = createFat32FatView;
    viewBuilders[VIEW_BUILDER_FAT_DIRECTORY] = createFatDirectoryView;
  }
} registerFatViews;

}  // namespace

// Named by the Boot sector copy row of fat32BootTable; the flag chooses the title, the builder and
// the error text.
u32 gotoFatBackupBootSector(FileSystemItem* item) { return gotoFat32Sector(item, true); }
u32 gotoFat32InformationSector(FileSystemItem* item) { return gotoFat32Sector(item, false); }
