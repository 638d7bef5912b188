// Structure views of NTFS: the boot sector, runs of MFT records with their attributes and
// data runs, attribute contents shown inside a record or on their own, and index records
// with their entries. Records and index records are shown with their update sequence
// undone; one written back unedited goes back as stored, an edited one protected again.
#ifndef QV_STRUCTVIEWS_NTFSVIEWS_H
#define QV_STRUCTVIEWS_NTFSVIEWS_H

#include "structviews/view_builders.h"
#include "foundation/types.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"

class BlockList;
class IO_Driver;
class NTFS_Explore;

// What the NTFS views take from their display: whether it is configured in NTFS mode, the
// record sizes and the cluster size (any of them 0 when unknown), the cluster area, the
// volume's cluster count and the MFT's record count (0 without a driver).
struct T_NtfsViewGeometry {
  bool ntfsMode;
  u32 sectorSize;
  u64 recordSize;       // R
  u64 clusterSize;      // C
  u64 indexRecordSize;  // E
  u64 clusters;
  bool hasDriver;
  u64 mftRecords;
  u64 firstSectorOfArea;
  u64 firstClusterOfArea;
  u8 updateLinkedValues;
  u32 displayedMaxItems;  // the most elements of a chunk (0: as memory allows)
};

// The geometry of a display (null: the views' defaults, or the one below when set).
T_NtfsViewGeometry ntfsViewGeometry(DisplayHost* display);
// The geometry assumed by views without a display (tests and tools); null: nothing known.
extern const T_NtfsViewGeometry* ntfsDetachedGeometry;

// Factories.
FileSystemItem* createNtfsMftItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                  BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                  InFenetreGroupe* screenGroup, FileSystemWindow* window);
FileSystemItem* createNtfsAttrItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                   BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                   InFenetreGroupe* screenGroup, FileSystemWindow* window);
FileSystemItem* createNtfsDataRunItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                      BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                      InFenetreGroupe* screenGroup, FileSystemWindow* window);
FileSystemItem* createNtfsAttrTypeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                       InFenetreGroupe* screenGroup, FileSystemWindow* window);
FileSystemItem* createNtfsIndexRecordItemRegistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                    u64* offset, BasicArray<FileSystemItem*>* links,
                                                    u8* data, u64 end, InFenetreGroupe* screenGroup,
                                                    FileSystemWindow* window);
FileSystemItem* createNtfsIndexRecordItemUnregistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                      u64* offset, BasicArray<FileSystemItem*>* links,
                                                      u8* data, u64 end, InFenetreGroupe* screenGroup,
                                                      FileSystemWindow* window);
FileSystemItem* createNtfsIndexEntryItemRegistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                   u64* offset, BasicArray<FileSystemItem*>* links,
                                                   u8* data, u64 end, InFenetreGroupe* screenGroup,
                                                   FileSystemWindow* window);
FileSystemItem* createNtfsIndexEntryItemUnregistered(T_FileSystemItemDesc* record, u64* lineCounter,
                                                     u64* offset, BasicArray<FileSystemItem*>* links,
                                                     u8* data, u64 end, InFenetreGroupe* screenGroup,
                                                     FileSystemWindow* window);
FileSystemItem* createNtfsSidItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                  BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                  InFenetreGroupe* screenGroup, FileSystemWindow* window);

// Step functions of the paged views.
bool nextNtfsMftRecordOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);
bool nextNtfsIndexRecordOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);

// The update sequence: undone on a copy for display (`undo`), or applied to a record
// about to be written. Only strides inside the record's first `bytes` bytes and saved
// values inside them are touched.
void ntfsUndoUpdateSequence(u8* record, u64 bytes, u64 sequenceOffset, u64 sequenceSize);
void ntfsApplyUpdateSequence(u8* record, u64 bytes, u64 sequenceOffset, u64 sequenceSize);

// An MFT record or an index record: a group built over the record with its update sequence
// undone. Unedited it writes the bytes as stored (a torn record stays torn).
class NtfsProtectedRecordItem : public FileSystemItemGroup {
 public:
  NtfsProtectedRecordItem(T_FileSystemItemDesc* record, u64* lineCounter, bool registerQuickAccess,
                          u64* offset, BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                          InFenetreGroupe* screenGroup, FileSystemWindow* window, bool indexRecord,
                          u64 elementSize);
  ~NtfsProtectedRecordItem() override;
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u64 getSize() override;
  void place(u64* offset) override;
  // The stored bytes of the element (elementSize, or what the group took).
  void keepStored(const u8* bytes, u64 n);
  u8* stored;
  u64 storedSize;
  u64 elementSize;  // 0: the size of the children
  bool indexRecord;
};

// Builds an MFT record (index false) or an index record at *offset: over a copy with the
// update sequence undone when its header passes, else over the bytes as stored. The element
// takes elementSize bytes when that is not 0.
FileSystemItem* buildNtfsProtectedRecord(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                         InFenetreGroupe* screenGroup, FileSystemWindow* window,
                                         bool indexRecord, bool quickAccess, u64 elementSize);

// One data run of a non-resident attribute.
class NtfsDataRunItem : public FileSystemItemGroup {
 public:
  NtfsDataRunItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                  BasicArray<FileSystemItem*>* links, u8* data, u64 end, InFenetreGroupe* screenGroup,
                  FileSystemWindow* window, u64 base, bool terminator, bool unknown);
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u64 getSize() override;
  void place(u64* offset) override;
  bool isLastEntry() override { return terminator; }
  // The run as its fields say, against base b: count, first cluster, sparse type (0 plain,
  // 1 first cluster -1, 2 hole), and the minimal byte counts of the count and the offset.
  void decode(u64 b, u64* count, i64* first, u32* sparseType, u32* countBytes, u32* offsetBytes);
  bool isRun() const { return !terminator; }
  u64 base;       // the previous run's first cluster, against which the offset is encoded
  u64 builtBase;  // the base the stored bytes were encoded against
  bool terminator;
};

// The clusters of an attribute item's runs (holes as holes); null when it has none.
BlockList* ntfsAttributeBlockList(FileSystemItem* attribute, IO_Driver* driver);

// Enter actions.
u32 gotoNtfsMftTable(FileSystemItem* item);
u32 editNtfsMftRecordFlags(FileSystemItem* item);
u32 gotoNtfsMftRecord(FileSystemItem* item);
u32 gotoNtfsParentDirectory(FileSystemItem* item);
u32 gotoNtfsIndexedFile(FileSystemItem* item);
u32 editNtfsAttributeFlags(FileSystemItem* item);
u32 gotoNtfsRunClustersFromCount(FileSystemItem* item);
u32 gotoNtfsRunClustersFromFirst(FileSystemItem* item);
u32 editNtfsTime(FileSystemItem* item);
u32 editNtfsBitmap(FileSystemItem* item);
u32 editNtfsFileAttributes(FileSystemItem* item);
u32 editNtfsVolumeFlags(FileSystemItem* item);
u32 editNtfsAceFlags(FileSystemItem* item);
u32 editNtfsAccessMask(FileSystemItem* item);
u32 editNtfsSecurityDescriptorControl(FileSystemItem* item);
u32 editNtfsIndexEntryFlags(FileSystemItem* item);

// The location makers of the display's MFT commands.
ViewLocation* makeNtfsMftRecordView(DisplayHost* display, u64 n);
ViewLocation* makeNtfsMftContentView(DisplayHost* display, u64 n, bool asDirectory);
ViewLocation* makeNtfsMftDirectoryView(DisplayHost* display, u64 n);
ViewLocation* makeNtfsMftFileView(DisplayHost* display, u64 n);

// The resident-content tables by attribute type (used by the record view and the content
// views); *count receives the number of records. Null for a type shown as raw bytes.
const T_FileSystemItemDesc* ntfsContentTable(u32 type, u64 dataSize, bool i30, bool inRecord,
                                             u64* count);

// Puts the NTFS builders into the table the explore drivers read.
void registerNtfsViewBuilders();

#endif
