// NTFS_Driver: filesystem type 4 on one support. It checks and keeps the boot sector, knows
// the size of an MFT record, holds the records of $MFT and $MFTMirr, reads and writes raw
// MFT records (records 0 to 15 straight from the MFT's first clusters until $MFT is
// loaded), keeps the cluster bitmap with an MFT zone that allocation leaves for last, reads
// the attribute definitions, and opens files and directories by MFT number.
#ifndef QV_FS_NTFS_NTFS_DRIVER_H
#define QV_FS_NTFS_NTFS_DRIVER_H

#include "foundation/types.h"
#include "fs/ntfs/ntfs_errors.h"
#include "support/bitmap.h"
#include "support/driver.h"
#include "support/driver_manager.h"

class NTFS_MFT;
class NTFS_Repertoire;

enum { NTFS_BOOT_SECTOR_BYTES = 512, NTFS_FIXUP_STRIDE = 512 };

// Records larger than this are refused at mount: no NTFS uses them, and a crafted boot
// sector must not make every record read allocate megabytes.
enum : u32 { NTFS_MAX_RECORD_BYTES = 0x100000 };
// Whole values are metadata (attribute lists, indexes, definitions); one larger than this
// is a damaged record, and the allocator must not be asked for it.
#define NTFS_MAX_WHOLE_VALUE 0x10000000ull

// Attribute types.
enum : u32 {
  NTFS_AT_STANDARD_INFORMATION = 0x10,
  NTFS_AT_ATTRIBUTE_LIST = 0x20,
  NTFS_AT_FILE_NAME = 0x30,
  NTFS_AT_VOLUME_NAME = 0x60,
  NTFS_AT_VOLUME_INFORMATION = 0x70,
  NTFS_AT_DATA = 0x80,
  NTFS_AT_INDEX_ROOT = 0x90,
  NTFS_AT_INDEX_ALLOCATION = 0xA0,
  NTFS_AT_BITMAP = 0xB0,
  NTFS_AT_END = 0xFFFFFFFFu
};

// Each 512-byte stride's last u16 must equal the number; it is replaced by its saved value.
bool ntfsApplyFixup(u8* record, u16 number, const u8* savedValues, u32 strideCount);
// Before a write: each stride's last u16 goes to the saved values and the number takes its
// place.
void ntfsCollectSectorEnds(u8* record, u16 number, u8* savedValues, u32 strideCount);
// The update sequence of a multi-sector record checked and undone in place: the offset and
// count must lie inside the record and the count must be strides + 1.
bool ntfsUndoUpdateSequence(u8* record, u32 recordBytes);

// 100-ns units since 1601 and seconds since 1970.
u64 fileTimeToUnix(u64 ntfsTime);
u64 unixToFileTime(u64 seconds);

// Little-endian accessors over on-disk bytes.
inline u16 ntfsGet16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }
inline u32 ntfsGet32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
inline u64 ntfsGet64(const u8* p) { return (u64)ntfsGet32(p) | ((u64)ntfsGet32(p + 4) << 32); }
inline void ntfsPut16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
inline void ntfsPut32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}
inline void ntfsPut64(u8* p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = (u8)(v >> (8 * i));
}

class NTFS_Driver : public Driver {
 public:
  struct T_AttrDef {
    u32 type;
    u8 residentOnly;
  };

  NTFS_Driver(Support_Bloc* support, u8& failed, bool readOnly);
  ~NTFS_Driver() override;

  static void registerType();

  // --- IO_Driver / Driver ---
  bool hasUnicodeNames() override { return true; }
  u32 getCapabilities() override;
  bool flush() override;
  u64 getFreeSpace(const char* path) override;
  char* getVolumeLabel(const char* path) override;
  const char* errorText() override;
  IO_File* createFileObject(u64 mftNumber, u64 size, u32 openMode, u64 entryId,
                            u32 fileType) override;
  Repertoire_Driver* openDirectoryById(u64 mftNumber) override;
  u64 rootDirectoryId() override { return 5; }
  bool readBlocks(u64 firstCluster, u32 count, void* buffer) override;
  bool writeBlocks(u64 firstCluster, u32 count, const void* buffer) override;
  u32 blockSize() override { return clusterBytes; }
  u64 blockCount() override;
  u32 allocateBlocks(u64& firstCluster, u32 count, u32 mode) override;
  bool freeBlocks(u64 firstCluster, u32 count) override;
  bool clearBadBlocks() override;
  void* readBootSector() override;
  bool writeBootSector(const void* buffer, bool alsoCopy) override;
  bool setVolumeDirty(bool dirty) override;
  void sectorsChanged(u64 firstSector, u64 count) override;

  // Closed directories stay parsed, a few of them, for the next walk through them: they go
  // when one of their records is written, and all of them when another writer writes to
  // the volume.
  bool closeDirectory(IO_Dir*& directory) override;
  size_t parsedDirectoryCount() const { return parsedDirs.getCount(); }
  // Directories parsed from the disk since the mount, the measure of the walks' work.
  u64 directoryParseCount() const { return directoryParses; }

  // --- raw records ---
  // New buffer of one record as it lies on disk (update sequence not undone), or null.
  u8* readMftRecord(u64 number, u32* size);
  // The buffer carries its update sequence already. A record the mirror holds is written
  // to $MFT and then to $MFTMirr, the clean mark of $Volume the other way round; a failed
  // first write leaves the second copy as it was.
  bool writeMftRecord(u64 number, const u8* buffer);

  // --- cluster bitmap and MFT zone ---
  // Clusters freed stay in use until the records that gave them up are on disk (the end
  // of a flush); allocated ones reach the $Bitmap on disk before any record that may
  // refer to them. A device that stops between two writes so leaves lost space at worst.
  struct T_ClusterRange {
    u64 first;
    u64 count;
  };
  bool ensureClusterBitmap(bool strict);
  // Writes the bits that allocation set since the last bitmap write, as the disk must
  // hold them before a record is written (clusters given up since the last flush still in
  // use); true when there is nothing to write.
  bool writeBitmapAhead();
  // Clusters freed since the last flush, not yet offered again.
  u64 pendingFreeClusters() const;
  NTFS_MFT* loadClusterBitmap(bool strict, BitMap** bitmap);
  void reserveMftZone();
  void releaseMftZone();
  bool isMftZoneReserved() const { return mftZoneLength != 0; }

  // Forgets the cluster bitmap with its record (unless it holds changes not yet written)
  // and the attribute definitions, so that they are read again from the disk.
  void releaseUsageCaches();

  // --- attribute definitions ---
  void loadAttrDef();
  bool canBeNonResident(u32 attributeType);

  u64 backupBootSectorNumber();
  // Record 8 with its "$Bad" stream checked, or null.
  NTFS_MFT* openBadClusFile();

  // --- geometry and state the record code reads ---
  const u8* bootSectorCopy() const { return bootSector; }
  u32 getMftRecordSectors() const { return mftRecordSectors; }
  u32 getMftRecordBytes() const { return mftRecordSectors * bytesPerSector; }
  u32 getBytesPerSector() const { return bytesPerSector; }
  u32 getSectorsPerCluster() const { return sectorsPerCluster; }
  u64 getTotalSectors() const { return totalSectors; }
  u8 getVersionMajor() const { return versionMajor; }
  u8 getVersionMinor() const { return versionMinor; }
  void setVersion(u8 major, u8 minor) {
    versionMajor = major;
    versionMinor = minor;
  }
  NTFS_MFT* getMftRecord() const { return mftRecord; }
  NTFS_MFT* getMftMirrRecord() const { return mftMirrRecord; }
  BitMap* getClusterBitmap() const { return clusterBitmap; }
  u64 getMftZoneStart() const { return mftZoneStart; }
  u64 getMftZoneLength() const { return mftZoneLength; }
  bool getUpdateTimes() const { return updateTimes != 0; }
  // The one-cluster aligned buffer of the driver.
  u8* clusterBuffer() { return blockBufferBytes(); }
  u32 getAttrDefCount() const { return attrDefCount; }
  const T_AttrDef* getAttrDefs() const { return attrDefs; }

 private:
  bool mount();
  bool checkBootSector(const u8* sector);
  bool readSectorsChecked(u64 sector, u64 count, void* buffer);
  bool writeSectorsChecked(u64 sector, u64 count, const void* buffer);
  // Drops the cluster bitmap and its record (unless changes are pending).
  void dropBitmapCache();
  u32 allocateFromBitmap(u64& firstCluster, u32 count, u32 mode);
  // Clears the bits of the clusters freed since the last flush (the zone grows down over
  // them as it may); with `early`, they stay in use in what is written before the flush.
  void releasePendingFrees(bool early);

  u8 bootSector[NTFS_BOOT_SECTOR_BYTES];
  u32 mftRecordSectors;
  u8 versionMajor;
  u8 versionMinor;
  NTFS_MFT* mftRecord;
  NTFS_MFT* mftMirrRecord;
  NTFS_MFT* bitmapRecord;
  BitMap* clusterBitmap;
  u8 bitmapChanged;
  u8 bitmapFailed;
  u64 mftZoneStart;
  u64 mftZoneLength;
  u32 attrDefCount;
  T_AttrDef* attrDefs;
  u8 attrDefLoaded;
  u8 updateTimes;
  u8 writingRecord;  // set while a record of ours is written: its own writes reload nothing
  // Set while the clean mark is written: the record goes to $MFTMirr first and to $MFT
  // last, so that $MFT, the copy that is trusted, says clean only once both say it.
  u8 mirrorFirst;
  u32 dirtyMarkError;  // the error of the last $Volume flag write that failed
  BasicArray<T_ClusterRange> pendingFrees;   // still set in the bitmap
  BasicArray<T_ClusterRange> releasedFrees;  // cleared in memory, in use on disk until flush
  u8 allocationsAhead;  // bits set by allocation not yet on disk, in bytes [aheadLow, aheadHigh)
  u64 aheadLow;
  u64 aheadHigh;
  u8 writingBitmap;
  u8 ownWrite;  // set while this driver writes through the support
  BasicArray<NTFS_Repertoire*> parsedDirs;  // owned, most recently closed last
  u64 directoryParses;
  void dropParsedDirs(u64 recordNumber);
  // Taken from the boot sector at mount.
  u32 bytesPerSector;
  u32 sectorsPerCluster;
  u32 clusterBytes;
  u64 totalSectors;
  u64 mftCluster;
  u64 mftMirrCluster;
};

// The driver-manager entries of type 4.
IO_Driver* createNtfsDriver(Support_Bloc* support, u8* notThisFilesystem,
                            IO_DriverCreateParam* parameters);
u32 ntfsProbeSectorCount(u32 sectorSize);
bool ntfsProbe(const u8* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
               u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
               u32* hiddenSectors, u8* partitionType);

#endif
