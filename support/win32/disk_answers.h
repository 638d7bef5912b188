// What the Windows disk and volume supports decide from the system's answers, as pure
// functions over the answer bytes: the disk geometry from the extended and plain geometry
// answers, the placement of a volume, and the media byte of a media type.
#ifndef QV_SUPPORT_WIN32_DISK_ANSWERS_H
#define QV_SUPPORT_WIN32_DISK_ANSWERS_H

#include "foundation/types.h"
#include "platform/win32/win32_api.h"
#include "support/disque.h"

namespace win32 {

// Size of the buffer the extended geometry request is made with.
const u32 GEOMETRY_EX_BUFFER = 632;

// The geometry of a disk from the extended answer (`ex`, `exSize` bytes returned, or null
// when the request failed) and the plain one (null when it failed). False when no usable
// sector size (512 to 32768, a multiple of 512) or no sector count came out. Every size
// inside the extended answer is checked against the bytes returned.
bool decideDiskGeometry(const u8* ex, u32 exSize, const W32DiskGeometry* plain, T_DiskGeometry* out);

// Size of the buffer the extended geometry request is made with for the candidates.
const u32 CANDIDATES_EX_BUFFER = 248;
// The system's candidate geometries of a disk after its own, from the extended answer
// (null when it failed) and the plain one (null when it failed): at most one BIOS
// (source 1) and one other (source 2) candidate, source 1 first. Returns the count.
u32 diskGeometryCandidates(const u8* ex, u32 exSize, const W32DiskGeometry* plain,
                           Support_Bloc::T_HeadsSectorsNumber out[2]);

// Media byte and BIOS drive number byte of a system media type; false for a type that is
// not a usable device.
bool mediaTypeBytes(u32 mediaType, u8* mediaByte, u8* biosDrive);

// First sector and count of a volume from the extended partition answer (null when it
// failed) or the plain one; 0 and 0 when neither gives a count.
void decideVolumePlacement(const W32PartitionInformationExHead* ex, const W32PartitionInformation* plain,
                           u16 sectorSize, u64* first, u64* count);

// The sector size of a volume: the extended answer's unless it failed or gave 0, else the
// plain one's; capped at 32769. False unless 512 to 32768 and a multiple of 512.
bool decideVolumeSectorSize(const u8* ex, u32 exSize, const W32DiskGeometry* plain, u16* sectorSize,
                            W32DiskGeometry* geometry);

// Windows 9x: a drive-letter volume described by the device-parameters call (a block of
// `size` bytes: the special-functions byte, the device type, attributes, cylinders, the
// media type, then the BIOS parameter block as a boot sector holds it from byte 11).
struct T_DosVolume {
  u16 sectorSize;
  u64 firstSector;  // the hidden sectors
  u64 sectorCount;
  u32 sectorsPerTrack;
  u32 heads;
  u8 mediaByte;
  u8 biosDrive;  // 0x80 for a fixed disk (device type 5) or media byte 0xF8
};
const u32 DOS_PARAMETERS_BPB = 7;
// False when the parameter block is not one of a usable FAT volume.
bool decideDosVolume(const u8* parameters, u32 size, T_DosVolume* out);

// Windows 9x: the format of the floppy medium in a drive of `format` (a row of the floppy
// format table), by reading the last sector of each format it could be. canRead reads one
// sector at (head, sector, cylinder). False when a sector that must read does not.
typedef bool (*T_SectorProbe)(void* context, u8 head, u16 sector, u16 cylinder);
bool probeFloppyFormat(u32* format, T_SectorProbe canRead, void* context);

}  // namespace win32

#endif
