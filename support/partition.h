// Partitions: supports that are windows on their disk (sector n of the partition is sector
// firstSector + n of the disk). Partition_MBR stands for a primary, extended or logical
// partition of an MBR table, Partition_GPT for an entry of a GUID partition table. Only the
// partition-table reader builds them, through getOrCreate, which hands out the object of a
// partition that is still in use so that a partition keeps its identity across re-reads.
#ifndef QV_SUPPORT_PARTITION_H
#define QV_SUPPORT_PARTITION_H

#include "foundation/types.h"
#include "support/disque.h"
#include "support/partition_types.h"
#include "support/support_bloc.h"

class Partition : public Support_Bloc {
 public:
  Partition(Disque* disk, u32 kind, u32 number, const Disque::T_MappingRecord& mapping,
            Partition* container);
  ~Partition() override;

  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  bool release(u32 mode) override;
  bool isOnSupport(const Support_Bloc* other) const override;
  BasicArray<T_HeadsSectorsNumber> getHeadsSectorsList() const override;
  char* getText(u32 index) const override;
  bool isWritable() const override;
  char* checkCreateFile(const char* path) const override;
  void fillDescription(T_SupportDescription* description) const override;
  void selectInOptions() override;
  void addMount(u32 mountNumber) override;
  void removeMount(u32 mountNumber) override;
  void addPath(const char* path, bool own) override;
  void removePath(const char* path) override;
  char* forgetVolumeName() override;
  bool canRetrySectorBySector() const override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;
  void keepDeviceOpen(bool keep) override;
  const Support_Bloc* lowerSupport() const override;

  virtual bool isFatType() = 0;
  virtual bool isVisibleFatType() = 0;
  virtual bool isNtfsType() = 0;
  virtual bool isLinuxType() = 0;
  virtual bool isExtended() const = 0;
  virtual bool isDosExtended() const = 0;
  // New heap text.
  virtual char* typeName() = 0;

  u32 getMainNumber() const;
  u32 getLogicalNumber() const;
  // The drive letter recorded on the partition ("X:"), or null; points into the paths.
  const char* getDriveLetter() const;
  void adjustEndCylinder(u8 delta);

  Disque* getDisk() const { return disk; }
  Partition* getContainer() const { return container; }
  u32 getNumber() const { return number; }
  const Disque::T_MappingRecord& getMapping() const { return mapping; }
  u8 getEndCylinderShift() const { return endCylinderShift; }

 protected:
  Disque* disk;
  Disque::T_MappingRecord mapping;
  u8 endCylinderShift;
  u32 number;
  Partition* container;

 private:
  bool mountDescription(u32 mountNumber, void* description) const;
  // The device name column of the list lines: the base name of the partition device, or
  // the partition number. New heap text.
  char* deviceColumn(bool numberWhenNone) const;
};

class Partition_MBR : public Partition {
 public:
  // The partition of this number on the disk, acquired: the one in use, else a new one.
  static Partition* getOrCreate(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                                Partition* container);

  Partition_MBR(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                Partition* container);
  ~Partition_MBR() override;
  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;

  bool isFatType() override;
  bool isVisibleFatType() override;
  bool isNtfsType() override;
  bool isLinuxType() override;
  bool isExtended() const override;
  bool isDosExtended() const override;
  char* typeName() override;
};

class Partition_GPT : public Partition {
 public:
  static Partition* getOrCreate(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                                u64 attributes, const u8* typeGuid, const u8* uniqueGuid);

  Partition_GPT(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping, u64 attributes,
                const u8* typeGuid, const u8* uniqueGuid);
  ~Partition_GPT() override;
  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  void fillDescription(T_SupportDescription* description) const override;
  char* forgetVolumeName() override;
  // A write over the first sectors, where a filesystem is recognised, makes the type
  // unknown again.
  void sectorsWrittenHere(u64 sector, u64 count) override;

  bool isFatType() override;
  bool isVisibleFatType() override;
  bool isNtfsType() override;
  bool isLinuxType() override;
  bool isExtended() const override;
  bool isDosExtended() const override;
  char* typeName() override;

  // Finds which filesystem the partition holds (once; again after a write).
  void detectFilesystem();

  u64 getAttributes() const { return attributes; }
  const u8* getTypeGuid() const { return typeGuid; }
  const u8* getUniqueGuid() const { return uniqueGuid; }

 protected:
  u64 attributes;
  u8 typeGuid[16];
  u8 uniqueGuid[16];
  u32 detectedFsType;  // filesystem type numbers of the driver manager (1 FAT12 ... 5 ext2)
  bool fsTypeKnown;
};

#endif
