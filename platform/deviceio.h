// Device I/O: whole sectors between an open device and memory, the number of sectors one
// request may move, the full read and write loops over a descriptor, and the memory budget
// of the large buffers. One set of declarations, one body per system.
//
// On Linux the device access record is the descriptor of the open device file (valid when
// not negative); there is no bounce buffer and no alignment requirement.
#ifndef QV_PLATFORM_DEVICEIO_H
#define QV_PLATFORM_DEVICEIO_H

#include <stddef.h>

#include "foundation/types.h"

// The device access record handed to the device sector operations: a descriptor on Linux,
// a system handle on Windows.
#ifdef _WIN32
typedef void* T_DeviceHandle;
#else
typedef int T_DeviceHandle;
#endif

// Start-up, exit and synchronisation.
void initPlatformIo();
void closePlatformIo();
void initTransferLimits();
void freeTransferBuffer();
// sync(), then half a second's pause.
void syncAndWait();

// Memory budget of the large buffers (copies, text loading).
// Negative: no limit.
void setMemoryLimit(i64 bytes);
u64 getMemoryLimit();
void reserveMemory(size_t n);
size_t releaseReservedMemory(size_t n);
u64 availableMemory();
// availableMemory() / n, at most the largest single allocation; n at least 1.
u32 availableMemoryPerItem(u32 n);
// The copy engine's buffer: a multiple of the transfer buffer size, never more than the
// checked allocator accepts.
u32 copyBufferSize(u32 wanted, u32 n);

// Transfer limits.
u32 transferBufferSize();
u32 maxSectorsPerTransfer(u16 sectorSize);
u32 sectorBufferAlignment();

// Full loops: *done receives the bytes moved; true when no error stopped the loop, also
// when end of file came first.
bool readFileFully(T_DeviceHandle fd, u32 n, u8* buffer, u32* done);
bool writeFileFully(T_DeviceHandle fd, u32 n, const u8* buffer, u32* done);
// count sectors from sector; true only when all of them moved. A bad descriptor, a range
// whose end does not fit a signed 64-bit offset, or a byte count larger than any buffer
// the program can hold fails with errno EINVAL before anything is read or written.
bool readSectorsFromHandle(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize, u8* buffer);
bool writeSectorsToHandle(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize, const u8* buffer);

// Device sector operations: the drive forms for partition and drive devices, the disk
// forms for whole disks and floppies. A failed one-sector read leaves a sector of zeros.
bool isValidHandle(T_DeviceHandle fd);
bool readDriveSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize, void* buffer);
bool writeDriveSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize,
                       const void* buffer);
bool readDiskSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize, void* buffer);
bool writeDiskSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize,
                      const void* buffer);

// Cylinder-head-sector access through the BIOS: only the Windows 9x build has it.
struct T_Chs;
bool readSectorsChs(T_DeviceHandle device, const T_Chs* address, u8 count, u16 sectorSize,
                    void* buffer);
bool writeSectorsChs(T_DeviceHandle device, const T_Chs* address, u8 count, u16 sectorSize,
                     const void* buffer);
void resetDiskBios(T_DeviceHandle device);

#endif
