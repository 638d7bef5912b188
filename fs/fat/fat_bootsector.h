// FAT boot sector: field access, the geometry every size is derived from, the checks that
// decide whether a sector holds a usable BIOS parameter block, and the three recognition
// probes (one FAT type per cluster count).
// Every value here comes from the medium: nothing is trusted before it is bounded.
#ifndef QV_FS_FAT_FAT_BOOTSECTOR_H
#define QV_FS_FAT_FAT_BOOTSECTOR_H

#include "foundation/types.h"

// Little-endian accessors for on-disk structures.
inline u16 fatLe16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }
inline u32 fatLe32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}
inline void fatPutLe16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
inline void fatPutLe32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

// Offsets of the boot sector fields (bytes from the start of sector 0).
enum {
  FAT_BS_BYTES_PER_SECTOR = 11,
  FAT_BS_SECTORS_PER_CLUSTER = 13,
  FAT_BS_RESERVED_SECTORS = 14,
  FAT_BS_FAT_COUNT = 16,
  FAT_BS_ROOT_ENTRIES = 17,
  FAT_BS_TOTAL16 = 19,
  FAT_BS_MEDIA = 21,
  FAT_BS_SECTORS_PER_FAT16 = 22,
  FAT_BS_SECTORS_PER_TRACK = 24,
  FAT_BS_HEADS = 26,
  FAT_BS_HIDDEN_SECTORS = 28,
  FAT_BS_TOTAL32 = 32,
  FAT_BS_SECTORS_PER_FAT32 = 36,
  FAT_BS_EXT_FLAGS = 40,
  FAT_BS_FS_VERSION = 42,
  FAT_BS_ROOT_CLUSTER = 44,
  FAT_BS_FSINFO_SECTOR = 48,
  FAT_BS_BACKUP_BOOT = 50,
  FAT_BS_SIGNATURE = 510,
  // FAT12 / FAT16 extended block
  FAT16_BS_DRIVE_NUMBER = 36,
  FAT16_BS_EXT_SIGNATURE = 38,
  FAT16_BS_LABEL = 43,
  // FAT32 extended block
  FAT32_BS_DRIVE_NUMBER = 64,
  FAT32_BS_EXT_SIGNATURE = 66,
  FAT32_BS_LABEL = 71,
  FAT_BOOT_SECTOR_BYTES = 512
};

// FS information sector (FAT32).
enum {
  FAT_FSINFO_LEAD_SIG_OFFSET = 0,
  FAT_FSINFO_STRUCT_SIG_OFFSET = 484,
  FAT_FSINFO_FREE_COUNT = 488,
  FAT_FSINFO_NEXT_FREE = 492,
  FAT_FSINFO_TRAIL_SIG_OFFSET = 508
};
#define FAT_FSINFO_LEAD_SIG 0x41615252u
#define FAT_FSINFO_STRUCT_SIG 0x61417272u
#define FAT_FSINFO_TRAIL_SIG 0xAA550000u

// Geometry helpers over a 512-byte boot sector copy.
u32 fatSectorsPerFat(const u8* bootSector);
u32 fatActiveFat(const u8* bootSector, u32 entryWidth);
u32 fatUsedFatCount(const u8* bootSector, u32 entryWidth);
u32 fatRootDirSectors(const u8* bootSector);
u64 fatFirstDataSector(const u8* bootSector);
// The 16-bit total when it is non-zero, else the 32-bit one.
u64 fatTotalSectors(const u8* bootSector);
// Data clusters of the volume; 0 when the data area would start past the end of the volume.
u32 fatClusterCount(const u8* bootSector);
u32 fatClusterBytes(const u8* bootSector);
// Bytes a FAT must hold for clusterCount + 2 entries of the given width.
u64 fatTableBytesNeeded(u32 entryWidth, u32 clusterCount);

// Exactly one of the two totals is non-zero, or both are and they are equal.
bool fatTotalsRule(const u8* bootSector);
// Sectors per cluster a power of two from 1 to 128, reserved sectors and FATs non-zero, the
// totals rule, and the 0xAA55 signature.  Bytes per sector is not examined.
bool fatBaseBootSectorValid(const u8* bootSector);
// The data area begins inside the volume: a geometry that places it past the end is refused.
bool fatDataAreaInside(const u8* bootSector);

// What is wrong with a boot sector for a volume of this entry width, as the text a refusal
// gives, or null when nothing is: the base rule first, then the extended block's fields.
const char* fatBaseBootSectorProblem(const u8* bootSector);
const char* fatVariantBootSectorProblem(const u8* bootSector, u32 entryWidth);

// Field rules of the two extended blocks (shared by the probes and the mount checks).
bool fat1216FieldsValid(const u8* bootSector);
bool fat32FieldsValid(const u8* bootSector);

// Common first step of the probes.  A support shorter than the volume passes when it holds
// everything up to the data area.
bool fatCheckBpb(const void* buffer, u32 bufferBytes, u64 supportBytes);
// Sectors to read before a probe: 512 bytes' worth, rounded up.
u32 fatProbeSectorCount(u32 sectorSize);

// Recognition probes: true when the buffer holds a boot sector of this FAT type; every out
// argument may be null.
bool fat12Probe(const void* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
                u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
                u32* hiddenSectors, u8* partitionType);
bool fat16Probe(const void* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
                u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
                u32* hiddenSectors, u8* partitionType);
bool fat32Probe(const void* buffer, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
                u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
                u32* hiddenSectors, u8* partitionType);

#endif
