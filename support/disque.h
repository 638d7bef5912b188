// Whole disks. A disk keeps its number and geometry, lists the partitions of its table as
// its children, guesses a CHS geometry from its partition entries, can grow to the size its
// partitions need, and records the host volumes that lie on it. The platform disk classes
// and the disk-image support derive from it and supply the raw transfer, open and close.
#ifndef QV_SUPPORT_DISQUE_H
#define QV_SUPPORT_DISQUE_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "support/support_bloc.h"

class Partition;

// The geometry record a disk factory fills before it builds the disk.
struct T_DiskGeometry {
  u64 maxHead;      // heads - 1
  u64 maxCylinder;  // cylinders - 1
  u64 sectorsPerTrack;
  u64 sectorCount;
  u16 sectorSize;
  u16 accessType;
};

class Disque : public Support_Bloc {
 public:
  // One partition as the table describes it; copied whole into the partition object.
  struct __attribute__((packed)) T_MappingRecord {
    u8 mainNumber;     // MBR entry 1-4 (the extended one's for a logical); GPT entry number
    u8 logicalNumber;  // 0 for a primary or GPT partition; 1, 2, ... in an extended one
    u8 type;           // MBR type byte; 0 for GPT
    u16 startSector;   // 1-based CHS sector
    u16 startCylinder;
    u8 startHead;
    u16 endSector;
    u16 endCylinder;
    u8 endHead;
    u64 firstSector;   // LBA on the disk
    u64 sectorCount;
  };
  struct T_PartitionMapping {
    Partition* partition;
    T_MappingRecord record;
  };

  Disque(u8 diskNumber, const T_DiskGeometry& geometry);
  ~Disque() override;


  // The platform's disk of this number, acquired, or null (one name, one body per system).
  static Disque* create(u8 diskNumber);
  // Registers listDisks as the lister of kind 1.
  static void registerKind();
  static void listDisks(BasicArray<Support_Bloc*>& out, u8* selectedByOptions);
  // Records the host volumes of the disk on it (no list) or on its partitions (one body per
  // system).
  static void mapSystemPartitions(Disque& disk, BasicArray<Partition*>* partitions);

  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  BasicArray<T_HeadsSectorsNumber> getHeadsSectorsList() const override;
  BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions) override;
  char* getText(u32 index) const override;
  void fillDescription(T_SupportDescription* description) const override;
  void selectInOptions() override;
  void setSectorCount(u64 count) override;
  void setSectorsPerTrack(u64 count) override;
  void setHeads(u64 count) override;
  void setCylinders(u64 count) override;
  void setSectorSize(u16 size) override;

  // The partitions of the table, sorted and checked, each acquired for the caller. Every
  // out pointer may be null.
  virtual BasicArray<Partition*> readPartitionTable(bool* hasMbr, bool* valid, bool* isGpt,
                                                    BasicArray<u64>* usedSectors,
                                                    bool allowResize);
  // Changes the sector count; growing is checked by reading the new first and last sectors.
  virtual bool resize(u64 newCount);

  void adjustGeometry();
  void applyTestDiskSize();
  // The partition of these numbers in the list, or in a freshly read one; acquired.
  Partition* findPartition(u32 mainNumber, u32 logicalNumber, BasicArray<Partition*>* list);

  u8 getDiskNumber() const { return diskNumber; }
  const T_DiskGeometry& getGeometry() const { return geometry; }

 protected:
  // For the image supports of partitioned disks: the disk takes `identity` at once (never
  // the disk identity of its number, which several images may share).
  Disque(u8 diskNumber, const T_DiskGeometry& geometry, const T_SupportIdentity& identity);

  u8 diskNumber;
  T_DiskGeometry geometry;

 private:
  // The sectors per track and last head the partition entries agree on, or false.
  bool geometryFromEntries(u64* sectorsPerTrack, u64* maxHead);
};

// Releases every partition of the list with mode 0 and empties it.
void releasePartitions(BasicArray<Partition*>& partitions);

#endif
