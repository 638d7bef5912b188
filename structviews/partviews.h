// The structure views of partitioned disks: the MBR and extended partition sectors, the
// GPT header and the GPT entries, their fields that need their own items (the CHS address,
// the partition type with its name), the actions of their fields, and the answer of the
// sector information of a partitioned disk.
#ifndef QV_STRUCTVIEWS_PARTVIEWS_H
#define QV_STRUCTVIEWS_PARTVIEWS_H

#include "structviews/partition_info.h"
#include "structviews/view_builders.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"

class Disque;
class Support_Bloc;
struct SupportConfiguration;

// Head, sector and cylinder of an MBR entry on one line; the packed sector/cylinder word is
// written again only when the sector or the cylinder was edited.
class FileSystemItemChs : public FileSystemItemGroup {
 public:
  FileSystemItemChs(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                    InFenetreGroupe* screenGroup, FileSystemWindow* window);
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  u64 getSize() override;
};

FileSystemItem* createChsItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                              BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                              InFenetreGroupe* screenGroup, FileSystemWindow* window);
FileSystemItem* createPartitionTypeItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                        u64* offset, BasicArray<FileSystemItem*>* links,
                                        u8* data, u64 end, InFenetreGroupe* screenGroup,
                                        FileSystemWindow* window);
FileSystemItem* createGptEntryGroup(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                    InFenetreGroupe* screenGroup, FileSystemWindow* window);

u32 choosePartitionType(FileSystemItem* item);
u32 gotoPartitionBootSector(FileSystemItem* item);
u32 gotoGptEntriesFromSector(FileSystemItem* item);
u32 gotoGptEntriesFromNumber(FileSystemItem* item);
u32 computeGptHeaderCrc(FileSystemItem* item);
u32 computeGptEntriesCrc(FileSystemItem* item);
u32 editGptEntryFlags(FileSystemItem* item);
u32 gotoGptPartitionBootSector(FileSystemItem* item);

bool nextGptEntryOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);


// The location that opens the structure at an absolute sector as what detection finds
// there (a boot sector or a superblock), else as one raw sector.
ViewLocation* detectedStructureLocation(Support_Bloc* support, u64 sector, bool automatic,
                                        u8 updateLinkedValues);

#endif
