// Device sector I/O of Windows: on the NT family transfers go to an open device handle; on
// Windows 9x they become BIOS and DOS interrupts that the VWIN32 device runs for the
// program. Written on the Win32 table so that both roads are tested outside Windows.
#ifndef QV_PLATFORM_WIN32_DOS_SERVICES_H
#define QV_PLATFORM_WIN32_DOS_SERVICES_H

#include "foundation/types.h"
#include "platform/chs.h"
#include "platform/win32/win32_api.h"


namespace win32 {

// The VWIN32 device; invalid until opened on Windows 9x, and for good on the NT family.
extern W32Handle vwin32Handle;

// The register block exchanged with VWIN32 (seven u32 in this order; carry is bit 0 of
// Flags).
struct DIOC_REGISTERS {
  u32 reg_EBX;
  u32 reg_EDX;
  u32 reg_ECX;
  u32 reg_EAX;
  u32 reg_EDI;
  u32 reg_ESI;
  u32 reg_Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 28, "the register block is 28 bytes");

#pragma pack(push, 1)
struct T_DiskIo {
  u32 firstSector;
  u16 count;
  u32 buffer;
};
#pragma pack(pop)
static_assert(sizeof(T_DiskIo) == 10, "the DISKIO packet is 10 bytes");

// The access record of a device support: a drive letter or BIOS drive number, and the
// device handle (invalid on Windows 9x).
struct DriveAccess {
  u32 drive;
  W32Handle handle;
};

inline bool carrySet(const DIOC_REGISTERS& r) { return (r.reg_Flags & 1) != 0; }
// The VWIN32 control code of an interrupt request, or 0 when there is none.
u32 interruptControlCode(u32 interrupt, u32 eax);
// Runs the interrupt through VWIN32; a failure of the call itself (no device, no control
// code, DeviceIoControl failing) ends the program.
void callInterrupt(u32 interrupt, DIOC_REGISTERS* registers);

bool isValidHandle(const DriveAccess* access);
// mode: the Windows 9x transfer form of the drive (0 int 25h/26h, 1 with a DISKIO packet,
// 2 function 7305h), raised for good when the system asks for the next one.
bool readDriveSectors(DriveAccess* access, u64 first, u32 count, u16 sectorSize, u8* buffer,
                      u32* mode);
bool writeDriveSectors(DriveAccess* access, u64 first, u32 count, u16 sectorSize,
                       const u8* buffer, u32* mode);
bool readDiskSectors(DriveAccess* access, u64 first, u32 count, u16 sectorSize, u8* buffer);
bool writeDiskSectors(DriveAccess* access, u64 first, u32 count, u16 sectorSize, const u8* buffer);
void resetDiskBios(DriveAccess* access);
bool readSectorsChs(DriveAccess* access, const T_Chs* address, u8 count, u16 sectorSize, u8* buffer);
// verify: check every written sector with the BIOS verify function.
bool writeSectorsChs(DriveAccess* access, const T_Chs* address, u8 count, u16 sectorSize,
                     const u8* buffer, bool verify);
void selectActiveDriveLetter(char letter);
// Windows 9x: another letter is the active one of the same drive (errno 0); otherwise
// false with errno ENODEV. The NT family: false, errno untouched.
bool isAliasDriveLetter(char letter);

}  // namespace win32

#endif
