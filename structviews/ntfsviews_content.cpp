// NTFS attribute contents (inside a record or on their own), index records and entries,
// security descriptors, and the editors of their times and flag words.
#include <stdlib.h>
#include <string.h>

#include "support/support_config.h"
#include "views/display_host.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ntfs/ntfs_driver.h"
#include "structviews/bitfield.h"
#include "structviews/help_pages.h"
#include "structviews/hexfield.h"
#include "structviews/ntfsviews.h"

// Describes NTFS attribute contents, index records and index entries as tables of field
// descriptors, and builds view items and windows from them. A caller picks a table by attribute
// type through ntfsContentTable, or calls a view function that clips the content and wraps its
// table in a window. Item builders step in where the layout depends on the bytes, as for SIDs and
// index entries. Size words name other records of a table by distance, so inserting or moving a
// record changes what they refer to. The security tables are shared and filled during static
// initialisation, so nothing may ask for one earlier.
typedef T_FileSystemItemDesc D;

namespace {

// An offset-referenced size word: the field at `own` reaches the offset given by the field
// at `source` counted from the field at `reference`, plus `adjust`.
constexpr u32 upTo(u32 own, u32 source, u32 reference, i32 adjust) {
  // The bits from 21 up hold the number of records between this one and the source, bits 8 to 20
  // the adjustment in two's complement, and the low byte the number of records between this one
  // and the reference. upTo(5, 1, 0, -8) packs 3, 0x1FF8 and 4 into 0xC07FF804. Source and
  // reference must both precede `own`, and the adjustment must stay within -4096 to 4095 or the
  // mask cuts it.
  return 0xC0000000u | ((own - source - 1) << 21) | ((u32(adjust) & 0x1FFF) << 8) | (own - reference - 1);
}
// A plain link to the field at `source`, with a unit when not 0.
constexpr u32 linkTo(u32 own, u32 source, u32 unit) {
  // Bit 29 tells that the low bits carry a unit. linkTo(4, 2, 0) gives 0x80200000, a length in
  // bytes; linkTo(9, 2, 2) gives 0xA0C00002, a length counted in 2-byte words.
  return 0x80000000u | ((own - source - 1) << 21) | (unit ? (0x20000000u | unit) : 0);
}

// Builds the ordinary UTF-16 line, then adds the name it shows to the window's quick access text.
// Without a window the item is still built and nothing is added. The formatted text is heap memory
// that this function must free.
FileSystemItem* createNtfsFileNameItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                       InFenetreGroupe* group, FileSystemWindow* window) {
  FileSystemItemUtf16Line* item = new (window ? window->pool : nullptr)
      FileSystemItemUtf16Line(record, lineCounter, at, links, data, end, group, window);
  if (window) {
    char* text = formatHeapText(" %s", item->shownText() ? item->shownText() : "");
    window->appendQuickAccessText(text, nullptr, false);
    free(text);
  }
  return item;
}

// ---------------------------------------------------------------- tables

D si0[2] = {{0, 8, "Creation time  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime},
            {0, 8, "Mod. time  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime}};
D si1[2] = {{0, 8, "MFT time       :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime},
            {0, 8, "Read time  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime}};
D si2[2] = {{0, 4, "DOS permissions:", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsFileAttributes},
            {0, 4, "          Max nb ver :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D si3[2] = {{0, 4, "Version        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
            {0, 4, "          Class id.  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D si4[2] = {{0, 4, "Owner id.      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
            {0, 4, "          Secur. id. :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D si5[2] = {{0, 8, "Quota charged  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
            {0, 8, "Up. seq. nb:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// The first four lines take 16 + 16 + 8 + 8 = 48 bytes and the last two add 8 + 16, for 72.
// ntfsContentTable relies on this order: for a 48-byte content it returns the same table with a
// count of 4.
D standardInformation[6] = {
    {0, 0, nullptr, D::LineGroup, 0, si0, 2, nullptr, nullptr}, {0, 0, nullptr, D::LineGroup, 0, si1, 2, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, si2, 2, nullptr, nullptr}, {0, 0, nullptr, D::LineGroup, 0, si3, 2, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, si4, 2, nullptr, nullptr}, {0, 0, nullptr, D::LineGroup, 0, si5, 2, nullptr, nullptr}};

// The 8-byte file reference is split into a 6-byte record number, which Enter follows, and a
// 2-byte sequence number.
D alMft[3] = {{0, 8, "VCN:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
              {0, 6, "MFT:", D::NumericLine, 0, nullptr, 0, nullptr, gotoNtfsMftRecord},
              {0, 2, "     Seq. number:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// The literal size words follow the coding of upTo and linkTo. The first padding takes its target
// from the name offset (record 3), the name its length from record 2 in 2-byte characters, and the
// last padding reaches the length in record 1 counted from record 0. That last padding is what
// makes the next repetition start at the next entry. Moving a record means recoding these by hand.
D alEntry[9] = {
    {0, 4, "Type        :", D::NumericLine, 0, nullptr, 0, createNtfsAttrTypeItem, nullptr},
    {0, 2, "Length      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Name length :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Name offset :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, alMft, 3, nullptr, nullptr},
    {0, 2, "Attribute id:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC04000FF, "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xA0800002, "Attr name   :", D::Utf16Line, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC0C00007, "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
};
D attributeList[1] = {{0, 0, nullptr, D::ColumnGroup, REPEAT_TO_END, alEntry, 9, nullptr, nullptr}};

D fnDir[2] = {{0, 6, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoNtfsParentDirectory},
              {0, 2, "     Seq. number:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D fnTimes1[2] = {{0, 8, "Creation time  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime},
                 {0, 8, "Mod. time  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime}};
D fnTimes2[2] = {{0, 8, "MFT time       :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime},
                 {0, 8, "Read time  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsTime}};
D fnSizes[2] = {{0, 8, "Alloc. size    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, 8, "Size       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D fnFlags[2] = {{0, 4, "File flags     :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsFileAttributes},
                {0, 4, "          Ext. attr. :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// The records before the name add up to 8 + 16 + 16 + 16 + 8 + 1 + 1 = 66 bytes, the size
// indexEntryItem tests before it shows a key as a file name. The name's word 0xA0200002 points
// back two records to the name length and counts it in 2-byte characters. The factory is a
// parameter so that one layout serves both tables below.
#define QV_FILE_NAME_RECORDS(nameFactory)                                              \
  {0, 0, "Directory      :", D::LineGroup, 0, fnDir, 2, nullptr, nullptr},              \
      {0, 0, nullptr, D::LineGroup, 0, fnTimes1, 2, nullptr, nullptr},                  \
      {0, 0, nullptr, D::LineGroup, 0, fnTimes2, 2, nullptr, nullptr},                  \
      {0, 0, nullptr, D::LineGroup, 0, fnSizes, 2, nullptr, nullptr},                   \
      {0, 0, nullptr, D::LineGroup, 0, fnFlags, 2, nullptr, nullptr},                   \
      {0, 1, "Name length    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},      \
      {0, 1, "Namespace      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},      \
      {0, 0xA0200002, "Name           :", D::Utf16Line, 0, nullptr, 0, nameFactory, nullptr}
D fileName[8] = {QV_FILE_NAME_RECORDS(nullptr)};
// Differs from fileName just in the builder of the last record, which also puts the name into the
// quick access text.
D fileNameQuick[8] = {QV_FILE_NAME_RECORDS(createNtfsFileNameItem)};

D objectId[4] = {
    {0, 16, "GUID object identifier:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 16, "GUID birth volume identifier:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 16, "GUID birth object identifier:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 16, "GUID domain identifier:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
};

// Access-control entries and lists.
D aceHead[2] = {{0, 1, "Type       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, 1, "       Flags  :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsAceFlags}};
// The SID and the unused bytes carry the same target, the ACE's size counted from its first
// record. createNtfsSidItem narrows the SID to its own length, and the last record takes what
// remains. With a size of 24 and a 12-byte SID, the SID covers bytes 8 to 19 and 4 bytes are left
// as unused.
D ace[5] = {
    {0, 0, nullptr, D::LineGroup, 0, aceHead, 2, nullptr, nullptr},
    {0, 2, "Size       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Access mask:", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsAccessMask},
    {0, upTo(3, 1, 0, 0), "SID:", D::BinaryView, 0, nullptr, 0, createNtfsSidItem, nullptr},
    {0, upTo(4, 1, 0, 0), "Unused in ACE:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
};
D aclHead[2] = {{0, 1, "Revision :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, 1, "         Padding:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// The last record reaches the ACL's size counted from its revision byte, so bytes after the ACEs
// stay inside the ACL and what follows it in the descriptor starts at the right place.
D acl[6] = {
    {0, 0, nullptr, D::LineGroup, 0, aclHead, 2, nullptr, nullptr},
    {0, 2, "Size     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "ACE count:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Padding  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "ACE", D::ColumnGroup, 0x80000002u, ace, 5, nullptr, nullptr},
    {0, upTo(5, 1, 0, 0), "Unused in ACL:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
};
D sdHead[2] = {{0, 1, "Revision        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
               {0, 1, "       Padding:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};

// The descriptor's records: the header, then SACL and DACL when present, then the SIDs.
// Each padding reaches the offset its field gives, whichever records were left out.
struct SecurityTable {
  // Exactly the largest layout: 6 header records, 2 for a SACL, 2 for a DACL and 5 for the SIDs
  // with their paddings. Another record in buildSecurityTable needs a larger array.
  D records[15];
  u64 count;
};
// Indexed by presence bits: bit 0 for a SACL, bit 1 for a DACL.
SecurityTable securityTables[4];

// Fills one table for a given combination of lists. The six header records always come first, so
// the offset fields keep the indexes 2 to 5 that the calls of upTo name, while the records after
// them shift with the lists included. The order is fixed as SACL, DACL, user SID, group SID.
void buildSecurityTable(SecurityTable* t, bool sacl, bool dacl) {
  D* r = t->records;
  u32 n = 0;
  r[n++] = {0, 0, nullptr, D::LineGroup, 0, sdHead, 2, nullptr, nullptr};
  r[n++] = {0, 2, "Control flags   :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsSecurityDescriptorControl};
  r[n++] = {0, 4, "User SID offset :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr};
  r[n++] = {0, 4, "Group SID offset:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr};
  r[n++] = {0, 4, "SACL offset     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr};
  r[n++] = {0, 4, "DACL offset     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr};
  if (sacl) {
    // The index is advanced in a separate statement because upTo needs the slot being filled as
    // its `own`; an increment in the same expression would make the distances hard to keep right.
    r[n] = {0, upTo(n, 4, 0, 0), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
    n++;
    r[n++] = {0, 0, "SACL:", D::ColumnGroup, 0, acl, 6, nullptr, nullptr};
  }
  if (dacl) {
    r[n] = {0, upTo(n, 5, 0, 0), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
    n++;
    r[n++] = {0, 0, "DACL:", D::ColumnGroup, 0, acl, 6, nullptr, nullptr};
  }
  r[n] = {0, upTo(n, 2, 0, 0), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
  n++;
  // Its size word reaches the group SID offset, which serves as the bound when the bytes do not
  // look like a SID. When they do, the item is shortened to the SID and the next padding covers
  // the gap up to the same offset.
  r[n] = {0, upTo(n, 3, 0, 0), "User SID:", D::BinaryView, 0, nullptr, 0, createNtfsSidItem, nullptr};
  n++;
  r[n] = {0, upTo(n, 3, 0, 0), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
  n++;
  // No later offset field bounds this SID, so its size word is 0 and its length comes from
  // createNtfsSidItem. The record after it takes the rest of the content.
  r[n++] = {0, 0, "Group SID:", D::BinaryView, 0, nullptr, 0, createNtfsSidItem, nullptr};
  r[n++] = {0, 0, "Unused:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
  t->count = n;
}

// Its constructor builds the four combinations once, before main. The tables are read-only from
// then on, which lets ntfsContentTable hand out pointers into them.
struct SecurityTablesInit {
  SecurityTablesInit() {
    for (int i = 0; i < 4; i++) buildSecurityTable(&securityTables[i], (i & 1) != 0, (i & 2) != 0);
  }
} securityTablesInit;

// Turns the control word's SACL-present (0x10) and DACL-present (0x04) bits into the index used by
// the initialiser. 0x8004 gives index 2, the table with a DACL and no SACL, 13 records long.
const SecurityTable& securityTable(u16 control) {
  return securityTables[((control & 0x10) ? 1 : 0) | ((control & 0x04) ? 2 : 0)];
}

D volumeName[1] = {{0, 0, "Name:", D::Utf16Line, 0, nullptr, 0, nullptr, nullptr}};
D viVersion[2] = {{0, 1, "Major version:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                  {0, 1, "  Minor version:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D viFlags[2] = {{0, 2, "Flags        :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsVolumeFlags},
                {0, 4, "Unknown      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D volumeInformation[3] = {{0, 8, "Unknown      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                          {0, 0, nullptr, D::LineGroup, 0, viVersion, 2, nullptr, nullptr},
                          {0, 0, nullptr, D::LineGroup, 0, viFlags, 2, nullptr, nullptr}};
D dataContent[1] = {{0, 0, "Data:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};
D bitmapContent[1] = {{0, 0, "Bitmap:", D::BinaryView, 0, nullptr, 0, nullptr, editNtfsBitmap}};
D reparsePoint[4] = {{0, 4, "Type    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                     {0, 2, "Size    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                     {0, 2, "Reserved:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                     {0, linkTo(3, 1, 0), "Content:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};
D eaInformation[3] = {{0, 2, "Packed size  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                      {0, 2, "Nb ext. attr.:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                      {0, 4, "Unpacked size:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// Name and value take their lengths from records 2 and 3. The last record reaches the entry's size
// counted from its start, so that the repetition in extendedAttributes continues at the next
// entry.
D eaEntry[7] = {{0, 4, "Size        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, 1, "Flags       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, 1, "Name length :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, 2, "Value length:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
                {0, linkTo(4, 2, 0), "Name        :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
                {0, linkTo(5, 3, 0), "Value:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
                {0, upTo(6, 0, 0, 0), "Unused:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};
D extendedAttributes[1] = {{0, 0, nullptr, D::ColumnGroup, REPEAT_TO_END, eaEntry, 7, nullptr, nullptr}};
D contentOnly[1] = {{0, 0, "Content:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};
D rawData[1] = {{0, 0, "Data:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};

// Index entries.
D ieReference[2] = {{0, 6, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoNtfsIndexedFile},
                    {0, 2, "     Seq. number:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D ieFlags[2] = {{0, 2, "Entry flags    :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsIndexEntryFlags},
                {0, 2, "               Unused     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// A template that indexEntryItem copies and adapts to the flags and key length of one entry; it is
// const so that no entry alters the layout of the next. The first four records take 16 bytes, the
// least that must be present before the flags are read.
const D indexEntry[7] = {
    {0, 0, "^File reference :", D::LineGroup, 0, ieReference, 2, nullptr, nullptr},
    {0, 2, "Entry length   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Attribute size :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, ieFlags, 2, nullptr, nullptr},
    {0, linkTo(4, 2, 0), nullptr, D::ColumnGroup, 0, fileName, 8, nullptr, nullptr},
    {0, upTo(5, 1, 0, -8), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Sub-node VCN   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};

D irType[2] = {{0, 4, "Type             :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
               {0, 4, "Collation rule          :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D irSize[2] = {{0, 4, "Alloc. index size:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
               {0, 1, "Cluster per index record:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// The index header's offsets and sizes count from the entries offset field, which lies 16 bytes
// into the content, while upTo counts from record 0; hence the adjustment of 16. With an entries
// offset of 16 the padding reaches byte 32, and as the fields before it end at byte 29 it takes 3
// bytes. Content and empty space end at 16 plus the entries size and the allocated size.
#define QV_INDEX_ROOT_RECORDS(content)                                                            \
  {0, 0, nullptr, D::LineGroup, 0, irType, 2, nullptr, nullptr},                                  \
      {0, 0, nullptr, D::LineGroup, 0, irSize, 2, nullptr, nullptr},                              \
      {0, 3, "Padding          :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},              \
      {0, 4, "Entries offset   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},              \
      {0, 4, "Entries size     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},              \
      {0, 4, "Allocated size   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},              \
      {0, 1, "Uses index_alloc.:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},              \
      {0, upTo(7, 3, 0, 16), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}, content, \
      {0, upTo(9, 5, 0, 16), "Empty:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}
// The content record is wrapped in parentheses because the preprocessor would otherwise split its
// braces at the commas into several macro arguments.
D indexRootPlain[10] = {QV_INDEX_ROOT_RECORDS(
    (D{0, upTo(8, 4, 0, 16), "Content:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}))};
D indexRootEntries[10] = {QV_INDEX_ROOT_RECORDS(
    (D{0, upTo(8, 4, 0, 16), nullptr, D::ColumnGroup, REPEAT_TO_LAST_ENTRY, nullptr, 0,
       createNtfsIndexEntryItemUnregistered, nullptr}))};
D indexRootEntriesQuick[10] = {QV_INDEX_ROOT_RECORDS(
    (D{0, upTo(8, 4, 0, 16), nullptr, D::ColumnGroup, REPEAT_TO_LAST_ENTRY, nullptr, 0,
       createNtfsIndexEntryItemRegistered, nullptr}))};

D iaLsn[2] = {{0, 8, "$LogFile seq. number  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
              {0, 8, "VCN in sequence:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
// Here the entries offset field lies 24 bytes into the record, hence the adjustment of 24. The
// fixed fields end at byte 37: with an update sequence offset of 40 and a size of 9, the padding
// takes 3 bytes and the sequence 18, up to byte 58. An entries offset of 40 then puts the first
// entry at 64, after 6 more bytes of padding.
#define QV_INDEX_RECORD_RECORDS(magic, content, empty)                                             \
  {0, 4, magic, D::BinaryView, 0, nullptr, 0, nullptr, nullptr},                                   \
      {0, 2, "Update sequence offset:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},          \
      {0, 2, "Update sequence size  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},          \
      {0, 0, nullptr, D::LineGroup, 0, iaLsn, 2, nullptr, nullptr},                                \
      {0, 4, "Entries offset        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},          \
      {0, 4, "Entries size          :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},          \
      {0, 4, "Allocated size        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},          \
      {0, 1, "Has children          :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},          \
      {0, upTo(8, 1, 0, 0), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},           \
      {0, linkTo(9, 2, 2), "Update sequence:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},    \
      {0, upTo(10, 4, 0, 24), "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}, content, \
      {0, upTo(12, 6, 0, 24), empty, D::BinaryView, 0, nullptr, 0, nullptr, nullptr}
D indexRecordPlain[13] = {QV_INDEX_RECORD_RECORDS(
    "Magic number:", (D{0, upTo(11, 5, 0, 24), "Content:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}),
    "Empty:")};
D indexRecordEntries[13] = {QV_INDEX_RECORD_RECORDS(
    "Magic number:",
    (D{0, upTo(11, 5, 0, 24), nullptr, D::ColumnGroup, REPEAT_TO_LAST_ENTRY, nullptr, 0,
       createNtfsIndexEntryItemUnregistered, nullptr}),
    "Empty:")};
// Used by createNtfsIndexRecordView, which builds the records themselves without quick access; the
// names come in through the entries, whose builder here is the registering one.
D indexRecordDirectory[13] = {QV_INDEX_RECORD_RECORDS(
    "=Magic number:",
    (D{0, upTo(11, 5, 0, 24), nullptr, D::ColumnGroup, REPEAT_TO_LAST_ENTRY, nullptr, 0,
       createNtfsIndexEntryItemRegistered, nullptr}),
    "^Empty:")};
// Other indexes show their entries as one block of bytes, since indexEntryItem reads a key as a
// file name. The $I30 table below lists them entry by entry.
D indexAllocation[1] = {
    {0, 0, "=Index", D::ColumnGroup, REPEAT_TO_END, indexRecordPlain, 13, createNtfsIndexRecordItemRegistered, nullptr}};
D indexAllocationI30[1] = {
    {0, 0, "=Index", D::ColumnGroup, REPEAT_TO_END, indexRecordEntries, 13, createNtfsIndexRecordItemUnregistered, nullptr}};

// ---------------------------------------------------------------- index items

class NtfsIndexDirItem : public FileSystemItemGroup {
 public:
  NtfsIndexDirItem(T_FileSystemItemDesc* record, u64* lineCounter, bool quick, u64* at,
                   BasicArray<FileSystemItem*>* links, u8* data, u64 end, InFenetreGroupe* group,
                   FileSystemWindow* window, bool last)
      : FileSystemItemGroup(record, lineCounter, 0, quick, at, links, data, end,
                            getColumnLayoutGroup(group, window), window),
        lastEntry(last) {}
  // Ends the REPEAT_TO_LAST_ENTRY groups that hold these items. The answer is fixed at
  // construction from the flags then stored, so it does not follow a later edit of them.
  bool isLastEntry() override { return lastEntry; }
  bool lastEntry;
};

// Builds one entry at *at from a private copy of the template: the key becomes a file name, raw
// bytes or nothing, and the sub-node VCN stays just when its flag is set. Returns null at the end
// of the data, and otherwise moves *at past the entry.
FileSystemItem* indexEntryItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                               BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                               InFenetreGroupe* group, FileSystemWindow* window, bool quick) {
  u64 o = *at;
  if (o >= end) return nullptr;
  D layout[7];
  memcpy(layout, indexEntry, sizeof layout);
  u64 count = 7;
  // Starts as true so that a remainder shorter than the 16-byte header ends the list instead of
  // being followed by more entries.
  bool last = true;
  if (end - o >= 16) {
    u16 flags = ntfsGet16(data + o + 12);
    u16 keyLength = ntfsGet16(data + o + 10);
    last = (flags & 0x02) != 0;
    bool subNode = (flags & 0x01) != 0;
    // A key shorter than 66 bytes cannot hold the fixed part of a file name, so it is shown as
    // bytes of the same linked length.
    if (keyLength != 0 && keyLength < 66)
      layout[4] = {0, linkTo(4, 2, 0), nullptr, D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
    else if (quick)
      layout[4].children = fileNameQuick;
    u32 paddingAt = 5;
    // An entry without a key, normally the last one, loses record 4. Padding and VCN move down one
    // slot, so the padding's size word has to be coded again for its new position.
    if (keyLength == 0) {
      layout[4] = layout[5];
      layout[5] = layout[6];
      count = 6;
      paddingAt = 4;
    }
    // The padding ends where the entry does, or 8 bytes earlier to leave room for the VCN. A key
    // of 82 bytes in a 104-byte entry ends at 16 + 82 = 98 and gets 6 bytes of padding; with a
    // sub-node the same entry is 112 long and the padding still stops at 104. The VCN is the last
    // record in both layouts, so lowering the count drops it.
    layout[paddingAt].sizeWord = upTo(paddingAt, 1, 0, subNode ? -8 : 0);
    if (!subNode) count--;
  }
  // The caller's descriptor describes the whole repeated group. The copy stands for a single
  // entry, so its repeat word is cleared and the adapted layout takes the place of its children.
  D entry = *record;
  entry.label = nullptr;
  entry.children = layout;
  entry.nbChildren = count;
  entry.repeatWord = 0;
  // The last entry is kept out of quick access even in the registering variant, as it normally
  // names no file.
  FileSystemItem* item = new (window ? window->pool : nullptr) NtfsIndexDirItem(
      &entry, lineCounter, quick && !last, at, links, data, end, group, window, last);
  // Guarantees progress: an entry that took no bytes still moves the position by one, so a
  // repeated group cannot stay on the same offset.
  if (*at <= o) *at = o + 1 <= end ? o + 1 : end;
  return item;
}

}  // namespace

FileSystemItem* createNtfsIndexEntryItemRegistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                   u64* at, BasicArray<FileSystemItem*>* links,
                                                   u8* data, u64 end, InFenetreGroupe* group,
                                                   FileSystemWindow* window) {
  return indexEntryItem(record, lineCounter, at, links, data, end, group, window, true);
}

FileSystemItem* createNtfsIndexEntryItemUnregistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                     u64* at, BasicArray<FileSystemItem*>* links,
                                                     u8* data, u64 end, InFenetreGroupe* group,
                                                     FileSystemWindow* window) {
  return indexEntryItem(record, lineCounter, at, links, data, end, group, window, false);
}

namespace {

// One index record ("INDX") of E bytes, bounded by the record's size word when it has one.
FileSystemItem* indexRecordItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                InFenetreGroupe* group, FileSystemWindow* window, bool quick) {
  // The low 30 bits are used as an offset in `data`, not as a length from *at. This suits
  // createNtfsIndexRecordView, whose group starts at 0 and carries the content size there; the
  // index allocation tables leave it 0, meaning no bound.
  u64 bound = record->sizeWord & 0x3FFFFFFF;
  if (bound && bound < end) end = bound;
  if (*at >= end) return nullptr;
  T_NtfsViewGeometry g = ntfsViewGeometry(window ? window->ownerDisplay : nullptr);
  D copy = *record;
  // The size word described the whole run of records. Left in the copy it would be taken for the
  // size of this one record, which comes from the geometry's index record size instead.
  copy.sizeWord = 0;
  return buildNtfsProtectedRecord(&copy, lineCounter, at, links, data, end, group, window, true, quick,
                                  g.indexRecordSize);
}

}  // namespace

FileSystemItem* createNtfsIndexRecordItemRegistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                    u64* at, BasicArray<FileSystemItem*>* links,
                                                    u8* data, u64 end, InFenetreGroupe* group,
                                                    FileSystemWindow* window) {
  return indexRecordItem(record, lineCounter, at, links, data, end, group, window, true);
}

FileSystemItem* createNtfsIndexRecordItemUnregistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                      u64* at, BasicArray<FileSystemItem*>* links,
                                                      u8* data, u64 end, InFenetreGroupe* group,
                                                      FileSystemWindow* window) {
  return indexRecordItem(record, lineCounter, at, links, data, end, group, window, false);
}

// Shows a SID as bytes, cut to the length its own header gives; otherwise the record's size word
// stands as it is.
FileSystemItem* createNtfsSidItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                  BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                  InFenetreGroupe* group, FileSystemWindow* window) {
  u64 o = *at;
  T_FileSystemItemDesc copy = *record;
  BasicArray<FileSystemItem*>* given = links;
  // The order of the tests matters: the first makes sure that the revision and count bytes can be
  // read, the last that the sub-authorities fit. A count of 2 gives 8 + 4 * 2 = 16 bytes. The size
  // is then a plain number, so the links, needed to resolve a coded size, are not passed on.
  if (o + 8 <= end && data[o] == 1 && o + 8 + 4 * u64(data[o + 1]) <= end) {
    copy.sizeWord = u32(8 + 4 * u64(data[o + 1]));
    given = nullptr;
  }
  return new (window ? window->pool : nullptr)
      FileSystemItemBinaryView(&copy, lineCounter, at, given, data, end, group, window);
}

// The low 16 bits of `type` select the table; the upper bits carry hints from the caller, a
// security descriptor's control word or the plain-index flag. *count is left untouched when null
// is returned, so the result has to be tested first. The tables are shared and must not be changed
// or freed.
const T_FileSystemItemDesc* ntfsContentTable(u32 type, u64 dataSize, bool i30, bool, u64* count) {
  switch (type & 0xFFFF) {
    case 0x10: *count = dataSize == 48 ? 4 : 6; return standardInformation;
    case 0x20: *count = 1; return attributeList;
    case 0x30: *count = 8; return fileNameQuick;
    case 0x40: {
      u64 n = dataSize / 16;
      // Fewer than 16 bytes hold no whole identifier, so the content is left to be shown raw. From
      // 16 bytes on, whole identifiers are counted, up to 4: 40 bytes give 2.
      if (n == 0) return nullptr;
      *count = n < 4 ? n : 4;
      return objectId;
    }
    case 0x50: {
      // A type of 0x80040050 carries the control word 0x8004 and so selects the layout with a DACL
      // alone.
      const SecurityTable& t = securityTable(u16(type >> 16));
      *count = t.count;
      return t.records;
    }
    case 0x60: *count = 1; return volumeName;
    case 0x70: *count = 3; return volumeInformation;
    case 0x80: *count = 1; return dataContent;
    // Bit 31 asks for the entries as one block of bytes, for an index whose keys are not file
    // names. Inside a record the entries do not register their names; createNtfsIndexRootView uses
    // the registering table.
    case 0x90: *count = 10; return (type & 0x80000000u) ? indexRootPlain : indexRootEntries;
    case 0xA0: *count = 1; return i30 ? indexAllocationI30 : indexAllocation;
    case 0xB0: *count = 1; return bitmapContent;
    case 0xC0: *count = 4; return reparsePoint;
    case 0xD0: *count = 3; return eaInformation;
    case 0xE0: *count = 1; return extendedAttributes;
    case 0xF0: *count = 1; return contentOnly;
    case 0x100: *count = 1; return contentOnly;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- content views

namespace {

T_FileSystemHelpEntry contentHelp[1] = {
    {"The content of an attribute, field by field. \"^Unused:\" is what the clusters hold "
     "past the content.\n",
     nullptr, 0, nullptr}};
T_FileSystemHelpEntry indexHelp[3] = {
    {"An index record (INDX) holds the entries of a directory index, sorted by name. Each "
     "entry gives the MFT record of a file (Enter: go to it; Shift+Enter: its content) and a "
     "copy of its file name.\n\n",
     nullptr, 0, nullptr},
    {"The last entry of a record has the flag 0x2 and no key; an entry with the flag 0x1 "
     "points to the index record of the names before it (Sub-node VCN).\n\n",
     nullptr, 0, nullptr},
    {"The detailed view shows the record with the update sequence undone.\n", nullptr, 0, nullptr}};

// The length actually shown: the content size in viewExtra, held to the buffer's size. The cap at
// 0x3FFFFFFF keeps it out of the top two bits of a size word, which mark coded sizes.
u64 contentBytes(u64 size, u64 viewExtra) {
  u64 d = viewExtra < size ? viewExtra : size;
  return d > 0x3FFFFFFF ? 0x3FFFFFFF : d;
}

// Common frame of the content views: a group of exactly the content's bytes, then the rest of the
// buffer as unused. The counter passed to the window combines the table's estimate with an
// allowance for the bytes copied, and a fixed one when there is no buffer in memory.
FileSystemWindow* contentView(u8* data, u64 size, DisplayHost* display, u8 update, u64 viewExtra,
                              u64 reach, const char* title, UserParameter* parameter,
                              const T_FileSystemItemDesc* table, u64 count, bool help) {
  u64 d = contentBytes(size, viewExtra);
  D records[2];
  records[0] = {0, u32(d), nullptr, D::ColumnGroup, 0, const_cast<D*>(table), count, nullptr, nullptr};
  records[1] = {0, 0, "^Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr};
  SizeCounter counter = {0, 0, 0};
  estimateDescriptorSize(count, table, true, false, true, true, &counter.bytes, &counter.lines, &counter.items);
  // The items copy the bytes they show; over a windowed content they hold one window each.
  counter.bytes += data ? 16 * size + 8 * d + 8192 : 8192;
  // An empty content skips the first record, as a size word of 0 means no fixed size rather than
  // zero bytes; just the unused part is then shown.
  D* first = d ? records : records + 1;
  return new FileSystemWindow(title ? title : "Attribute", size, data, d ? 2 : 1, first, 0, display, update,
                              reach, parameter, help ? 1 : 0, help ? contentHelp : nullptr, nullptr, 0, 0,
                              &counter);
}

}  // namespace

// The pages other windows link to.
T_HelpPageRef ntfsAttributeContentHelpPage = QV_HELP_PAGE_REF(contentHelp);

// The unnamed u64 parameter is ignored; it is there because these views share one builder
// signature with the rest.
#define QV_NTFS_CONTENT_VIEW(name, table, count)                                                        \
  FileSystemWindow* name(u8* data, u64 size, DisplayHost* display, u8 update, u64, u64 viewExtra,    \
                         u64 reach, const char* title, UserParameter* parameter) {                      \
    return contentView(data, size, display, update, viewExtra, reach, title, parameter, table, count, true); \
  }

QV_NTFS_CONTENT_VIEW(createNtfsStandardInformationView, standardInformation, 6)
QV_NTFS_CONTENT_VIEW(createNtfsAttributeListView, attributeList, 1)
QV_NTFS_CONTENT_VIEW(createNtfsFileNameView, fileName, 8)
QV_NTFS_CONTENT_VIEW(createNtfsVolumeNameView, volumeName, 1)
QV_NTFS_CONTENT_VIEW(createNtfsVolumeInformationView, volumeInformation, 3)
QV_NTFS_CONTENT_VIEW(createNtfsDataAttributeView, dataContent, 1)
QV_NTFS_CONTENT_VIEW(createNtfsIndexAllocationView, indexAllocation, 1)
QV_NTFS_CONTENT_VIEW(createNtfsBitmapAttributeView, bitmapContent, 1)
QV_NTFS_CONTENT_VIEW(createNtfsReparsePointView, reparsePoint, 4)
QV_NTFS_CONTENT_VIEW(createNtfsEaInformationView, eaInformation, 3)
QV_NTFS_CONTENT_VIEW(createNtfsExtendedAttributesView, extendedAttributes, 1)
QV_NTFS_CONTENT_VIEW(createNtfsPropertySetView, contentOnly, 1)
QV_NTFS_CONTENT_VIEW(createNtfsLoggedUtilityStreamView, contentOnly, 1)

bool builderShowsWindowedContent(ViewAsBuilder builder) {
  // Recognises by address the builders whose table is a single plain binary record, with no field
  // to read while the view is being set up. A view that looks into `data` to choose its table does
  // not belong here.
  return builder == createNtfsDataAttributeView || builder == createNtfsRawAttributeView ||
         builder == createNtfsPropertySetView || builder == createNtfsLoggedUtilityStreamView;
}

FileSystemWindow* createNtfsRawAttributeView(u8* data, u64 size, DisplayHost* display, u8 update, u64,
                                             u64 viewExtra, u64 reach, const char* title,
                                             UserParameter* parameter) {
  return contentView(data, size, display, update, viewExtra, reach, title, parameter, rawData, 1, false);
}

FileSystemWindow* createNtfsObjectIdView(u8* data, u64 size, DisplayHost* display, u8 update, u64,
                                         u64 viewExtra, u64 reach, const char* title,
                                         UserParameter* parameter) {
  u64 d = contentBytes(size, viewExtra);
  u64 n = d / 16 < 4 ? d / 16 : 4;
  // Passing n * 16 as the content size sends an incomplete identifier to the unused part: 40 bytes
  // show two identifiers and leave 8. With none complete, the size of 0 drops the table from the
  // view, and the count of 1 serves just the estimate.
  return contentView(data, size, display, update, n * 16, reach, title, parameter, objectId, n ? n : 1, true);
}

FileSystemWindow* createNtfsSecurityDescriptorView(u8* data, u64 size, DisplayHost* display, u8 update,
                                                   u64, u64 viewExtra, u64 reach, const char* title,
                                                   UserParameter* parameter) {
  u64 d = contentBytes(size, viewExtra);
  // The control word is at byte 2, so 4 bytes must be present. A shorter content counts as having
  // neither list.
  u16 control = d >= 4 ? ntfsGet16(data + 2) : 0;
  const SecurityTable& t = securityTable(control);
  return contentView(data, size, display, update, viewExtra, reach, title, parameter, t.records, t.count, true);
}

FileSystemWindow* createNtfsIndexRootView(u8* data, u64 size, DisplayHost* display, u8 update, u64,
                                          u64 viewExtra, u64 reach, const char* title,
                                          UserParameter* parameter) {
  u64 d = contentBytes(size, viewExtra);
  // The first field is the type of the indexed attribute. Only 0x30, a file name, has keys that
  // indexEntryItem can lay out; other indexes are shown as a block of bytes.
  bool entries = d >= 4 && ntfsGet32(data) == 0x30;
  return contentView(data, size, display, update, viewExtra, reach, title, parameter,
                     entries ? indexRootEntriesQuick : indexRootPlain, 10, true);
}

// Moves *position to the start of the next chunk in whole index records. Without a window or a
// known record size there is no step, and it returns false.
bool nextNtfsIndexRecordOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position) {
  T_NtfsViewGeometry g = ntfsViewGeometry(window ? window->ownerDisplay : nullptr);
  u64 E = g.indexRecordSize;
  if (E == 0 || !window) return false;
  // The first record's size word is the content size set by createNtfsIndexRecordView, so 40960
  // bytes of 4096-byte records give 10; an incomplete one at the end is not counted.
  u64 count = window->nbRecords ? (window->records[0].sizeWord & 0x3FFFFFFF) / E : 0xFFFFFFFFull / E;
  if (count > 0xFFFFFFFFull) count = 0xFFFFFFFFull;
  return nextChunkStart(data, dataSize, position, E, u32(count));
}

// Shows a run of index records, in chunks when the record size is known. The counter describes the
// cost of one record, from which the number per chunk is computed; with an unknown size everything
// is one unpaged element.
FileSystemWindow* createNtfsIndexRecordView(u8* data, u64 size, DisplayHost* display, u8 update, u64,
                                            u64 viewExtra, u64 reach, const char* title,
                                            UserParameter* parameter) {
  u64 d = contentBytes(size, viewExtra);
  T_NtfsViewGeometry g = ntfsViewGeometry(display);
  u64 E = g.indexRecordSize;
  D records[2];
  // The size word has two more readers besides the group: indexRecordItem takes it as the end of
  // the data, and nextNtfsIndexRecordOffset derives the record count from it.
  records[0] = {0, u32(d), nullptr, D::ColumnGroup, REPEAT_TO_END, indexRecordDirectory, 13,
                createNtfsIndexRecordItemUnregistered, nullptr};
  records[1] = {0, 0, "^Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr};
  SizeCounter counter = {0, 0, 0};
  estimateDescriptorSize(13, indexRecordDirectory, true, true, false, true, &counter.bytes, &counter.lines,
                         &counter.items);
  u64 recordBytes = E ? E : (d < 4096 ? d : 4096);
  counter.bytes += 32 * recordBytes + 4096;
  counter.lines += recordBytes / 8;
  counter.items += recordBytes / 4;
  if (d == 0)
    return new FileSystemWindow(title ? title : "Index", size, data, 1, records + 1, 0, display, update, 0,
                                parameter, 3, indexHelp, nullptr, 0, 0, &counter);
  // 40960 bytes at 4096 each give 10 elements, and the window receives 9 as the index of the last.
  // A content shorter than one record gives 0, which is raised to 1 for the chunk computation and
  // leaves the last index at 0.
  u64 elements = E ? d / E : 1;
  u64 perChunk = 0;
  if (E) {
    SupportConfiguration limits;
    limits.setDefaults(true);
    // A limit of 0 in the geometry stands for no limit of its own, so it becomes the largest u32
    // and the other limits decide.
    limits.displayedMaxItems = g.displayedMaxItems ? g.displayedMaxItems : 0xFFFFFFFFu;
    perChunk = computeItemsPerChunk(&counter, elements ? elements : 1, &limits, true);
  } else
    counter.bytes += 8 * size;
  return new FileSystemWindow(title ? title : "Index", size, data, 2, records, u32(perChunk), display, update,
                              reach, parameter, 3, indexHelp, E ? nextNtfsIndexRecordOffset : nullptr, 0,
                              elements ? elements - 1 : 0, &counter);
}

// ---------------------------------------------------------------- editors

u32 editNtfsTime(FileSystemItem* item) {
  // Edits a FILETIME field through a date dialog that works in Unix seconds. Does nothing for an
  // item that is not a numeric line or has no line on screen, and returns 0 in either case.
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  if (!n || !n->line) return 0;
  char* label = FileSystemItem::findLabelTexte(item);
  u64 value = 0;
  // Reads the value as shown on the line, so an edit not yet written is the starting point. Text
  // that does not parse starts the dialog from FILETIME 0.
  bool parsed = n->shownValue(&value);
  i64 seconds = (i64)fileTimeToUnix(parsed ? value : 0);
  if (editDateTimeValue(label ? label : "Time", false, &seconds)) {
    u64 back = unixToFileTime((u64)seconds);
    // The comparison is made on FILETIME values after the conversion back. Unparsed text is
    // replaced whatever the result, as there is no earlier value to compare with. The line needs
    // both the new value and the changed flag.
    if (!parsed || back != value) {
      static_cast<Ligne*>(n->line)->SetValue(back);
      static_cast<Ligne*>(n->line)->fieldFlags |= LIGNE_CHANGED;
    }
  }
  free(label);
  return 0;
}

u32 editNtfsBitmap(FileSystemItem* item) {
  FileSystemItemBinaryView* b = dynamic_cast<FileSystemItemBinaryView*>(item);
  if (!b || !b->line) return 0;
  // The bits are numbered from 0 over the bytes of the item's hex view, so 512 bytes offer 4096
  // bits.
  editBitmapValue(item, 0, 8 * b->hexView()->size, "bit");
  return 0;
}

// Defines an Enter action that edits a flag word from a list of masks. The list is static, so it
// outlives the call, and its length is taken from the array, so a new flag needs no other change.
#define QV_NTFS_BITS(name, ...)                                        \
  u32 name(FileSystemItem* item) {                                     \
    static const T_BitFieldDesc bits[] = {__VA_ARGS__};                \
    editBitFieldValue(item, sizeof bits / sizeof bits[0], bits);       \
    return 0;                                                          \
  }

// A mask may span several bits: the access mask's entries 0xFFFF, 0xFF0000 and 0xE000000 are whole
// groups, and its eight masks cover all 32 bits without overlap. Some flags also steer the layout:
// bits 0x4 and 0x10 of the descriptor control select the security table, and bits 0x1 and 0x2 of
// an index entry decide its VCN record and the end of the list.
QV_NTFS_BITS(editNtfsFileAttributes, {0x1, "read only", nullptr}, {0x2, "hidden", nullptr},
             {0x4, "system", nullptr}, {0x20, "archive", nullptr}, {0x40, "device", nullptr},
             {0x80, "normal", nullptr}, {0x100, "temporary", nullptr}, {0x200, "sparse", nullptr},
             {0x400, "reparse point", nullptr}, {0x800, "compressed", nullptr}, {0x1000, "offline", nullptr},
             {0x2000, "not indexed", nullptr}, {0x4000, "encrypted", nullptr},
             {0x10000000, "directory", nullptr}, {0x20000000, "index view", nullptr})
QV_NTFS_BITS(editNtfsVolumeFlags, {0x1, "dirty", nullptr}, {0x2, "resize LogFile", nullptr},
             {0x4, "upgrade on mount", nullptr}, {0x8, "mounted on NT4", nullptr},
             {0x10, "delete USN underway", nullptr}, {0x20, "repair object ids", nullptr},
             {0x8000, "modified by chkdsk", nullptr})
QV_NTFS_BITS(editNtfsAceFlags, {0x1, "object inherits ACE", nullptr}, {0x2, "container inherits ACE", nullptr},
             {0x4, "do not propagate 'inherits ACE'", nullptr}, {0x8, "inherits only ACE", nullptr},
             {0x40, "audit on success", nullptr}, {0x80, "audit on failure", nullptr})
QV_NTFS_BITS(editNtfsAccessMask, {0xFFFF, "object specific access rights", nullptr},
             {0xFF0000, "standard access rights", nullptr}, {0x1000000, "can access security ACL", nullptr},
             {0xE000000, "reserved", nullptr}, {0x10000000, "generic all", nullptr},
             {0x20000000, "generic execute", nullptr}, {0x40000000, "generic write", nullptr},
             {0x80000000, "generic read", nullptr})
QV_NTFS_BITS(editNtfsSecurityDescriptorControl, {0x1, "owner defaulted", nullptr},
             {0x2, "group defaulted", nullptr}, {0x4, "DACL present", nullptr}, {0x8, "DACL defaulted", nullptr},
             {0x10, "SACL present", nullptr}, {0x20, "SACL defaulted", nullptr},
             {0x100, "DACL auto inherit req", nullptr}, {0x200, "SACL auto inherit req", nullptr},
             {0x400, "DACL auto inherited", nullptr}, {0x800, "SACL auto inherited", nullptr},
             {0x1000, "DACL protected", nullptr}, {0x2000, "SACL protected", nullptr},
             {0x4000, "RM control valid", nullptr}, {0x8000, "self relative", nullptr})
QV_NTFS_BITS(editNtfsIndexEntryFlags, {0x1, "has sub-node", nullptr}, {0x2, "is last entry", nullptr})
