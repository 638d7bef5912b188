// Device sector I/O on handles and through the VWIN32 device.
#include "platform/win32/dos_services.h"

#include <errno.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/chs.h"
#include "platform/win32/os_services.h"

namespace win32 {

// Reads and writes sectors by two roads. On Windows NT, drives go through their handle; on 9x,
// drives and cylinder/head/sector transfers become DOS and BIOS interrupts that callInterrupt
// sends through vwin32Handle, which must be open by then. The disk functions take the handle road
// on both systems. An interrupt reports its own failure in the carry flag, which the callers test,
// while a failure to issue it at all is fatal.
W32Handle vwin32Handle = W32_INVALID_HANDLE;

namespace {

const char* const interruptFailureText = "Error when calling interruption with WIN32 interface.";

// The 32-bit address of a buffer as the register block carries it (the 9x road is built
// into the 32-bit program only).
u32 address32(const void* p) { return (u32)(uintptr_t)p; }

// One-sector failure: the sector reads as zeros.
void zeroFailedSector(u32 count, u16 sectorSize, u8* buffer) {
  if (count == 1 && buffer) memset(buffer, 0, sectorSize);
}

bool driveTransfer9x(DriveAccess* a, u64 first, u32 count, u16 size, const u8* buffer, u32* mode,
                     bool writing) {
  // Sector numbers travel in 32 bits, so a range that does not fit is refused before any call.
  if (count > maxSectorsPerTransfer(size) || first > 0xFFFFFFFEull || first + count > 0xFFFFFFFFull)
    return false;
  T_DiskIo packet = {(u32)first, (u16)count, address32(buffer)};
  // Mode 0 passes the sector number in 16 bits. First 65530 with 6 sectors reaches 65536, so the
  // transfer starts in mode 1.
  if (*mode == 0 && (first > 65535 || first + count >= 0x10000)) *mode = 1;
  u32 letterIndex = a->drive - 'A';
  for (;;) {
    DIOC_REGISTERS r;
    memset(&r, 0, sizeof r);
    u32 interrupt;
    if (*mode == 0) {
      interrupt = writing ? 0x26 : 0x25;
      // Interrupts 0x25 and 0x26 count drives from 0 and function 0x7305 from 1: C is 2 here and 3
      // there.
      r.reg_EAX = letterIndex & 0xFF;
      r.reg_ECX = count;
      r.reg_EDX = (u32)first;
      r.reg_EBX = address32(buffer);
    } else if (*mode == 1) {
      interrupt = writing ? 0x26 : 0x25;
      r.reg_EAX = letterIndex & 0xFF;
      // A count of 0xFFFF tells the interrupt that EBX points to a packet holding the real sector,
      // count and buffer.
      r.reg_ECX = 0xFFFF;
      r.reg_EBX = address32(&packet);
    } else {
      interrupt = 0x21;
      r.reg_EAX = 0x7305;
      r.reg_EDX = (letterIndex + 1) & 0xFF;
      r.reg_ECX = 0xFFFF;
      r.reg_EBX = address32(&packet);
      r.reg_ESI = writing ? 1 : 0;
    }
    callInterrupt(interrupt, &r);
    if (!carrySet(r)) return true;
    // Error 0x0207 moves on to the next mode, and the loop ends since mode stops at 2. The
    // caller's variable keeps the mode reached, so the next transfer starts from it.
    if ((r.reg_EAX & 0xFFFF) == 0x0207 && *mode < 2) {
      (*mode)++;
      continue;
    }
    return false;
  }
}

bool chsTransfer(DriveAccess* a, const T_Chs* chs, u8 count, u16 size, u8* buffer, u32 function,
                 bool verify) {
  if (isWindowsNT() || count > maxSectorsPerTransfer(size)) return false;
  for (int attempt = 0; attempt < 3; attempt++) {
    DIOC_REGISTERS r;
    memset(&r, 0, sizeof r);
    // The function goes in AH and the count in AL: reading one sector gives 0x0201.
    r.reg_EAX = function << 8 | count;
    r.reg_ECX = packChs(chs->sector, chs->cylinder);
    r.reg_EDX = (u32)chs->head << 8 | (a->drive & 0xFF);
    r.reg_EBX = address32(buffer);
    // Copied before the call, because the interrupt overwrites r with its results and the verify
    // needs the same address.
    DIOC_REGISTERS again = r;
    callInterrupt(0x13, &r);
    bool ok = !carrySet(r);
    if (ok && verify) {
      again.reg_EAX = 0x04u << 8 | count;
      callInterrupt(0x13, &again);
      ok = !carrySet(again);
    }
    if (ok) return true;
    // The reset also follows the third failure, so a transfer that keeps failing spends at least
    // 1.5 seconds in the pauses.
    resetDiskBios(a);
  }
  return false;
}

}  // namespace

u32 interruptControlCode(u32 interrupt, u32 eax) {
  switch (interrupt) {
    case 0x13: return 4;
    case 0x21:
      // The unsigned subtraction tests both ends at once: 0x440E gives 0x0E and passes, while
      // anything below 0x4400 wraps to a huge value.
      if (eax - 0x4400 <= 0x11) return 1;
      if ((eax & ~0xFu) == 0x7300) return 6;
      // Zero means that no control code fits, which callInterrupt treats as fatal.
      return 0;
    case 0x25: return 2;
    case 0x26: return 3;
    default: return 0;
  }
}

void callInterrupt(u32 interrupt, DIOC_REGISTERS* r) {
#ifdef _WIN64
  // The register block carries 32-bit addresses: the 64-bit program has no 9x road.
  (void)interrupt;
  (void)r;
  fatalError(interruptFailureText, FATAL_CALL_TREE, 1);
#endif
  u32 code = interruptControlCode(interrupt, r->reg_EAX);
  if (code == 0 || vwin32Handle == W32_INVALID_HANDLE) fatalError(interruptFailureText, FATAL_CALL_TREE, 1);
  // Cleared so that a carry found afterwards comes from this interrupt; the same block serves as
  // input and output.
  r->reg_Flags = 0;
  u32 returned = 0;
  if (!win32Api.DeviceIoControl(vwin32Handle, code, r, sizeof *r, r, sizeof *r, &returned))
    fatalError(interruptFailureText, FATAL_CALL_TREE, 1);
}

bool isValidHandle(const DriveAccess* a) {
  if (isWindowsNT()) return a->handle != W32_INVALID_HANDLE;
  // On 9x the drive letter takes the place of the handle; the cast makes characters below 'A'
  // large, so they fail too.
  return (u8)(a->drive - 'A') < 32;
}

bool readDriveSectors(DriveAccess* a, u64 first, u32 count, u16 size, u8* buffer, u32* mode) {
  bool ok = isWindowsNT() ? readSectorsFromHandle(a->handle, first, count, size, buffer)
                          : driveTransfer9x(a, first, count, size, buffer, mode, false);
  // After a failed read of several sectors the buffer is not cleared, so its content must not be
  // used.
  if (!ok) zeroFailedSector(count, size, buffer);
  return ok;
}

bool writeDriveSectors(DriveAccess* a, u64 first, u32 count, u16 size, const u8* buffer, u32* mode) {
  if (isWindowsNT()) return writeSectorsToHandle(a->handle, first, count, size, buffer);
  return driveTransfer9x(a, first, count, size, buffer, mode, true);
}

bool readDiskSectors(DriveAccess* a, u64 first, u32 count, u16 size, u8* buffer) {
  if (readSectorsFromHandle(a->handle, first, count, size, buffer)) return true;
  zeroFailedSector(count, size, buffer);
  return false;
}

bool writeDiskSectors(DriveAccess* a, u64 first, u32 count, u16 size, const u8* buffer) {
  return writeSectorsToHandle(a->handle, first, count, size, buffer);
}

void resetDiskBios(DriveAccess* a) {
  if (isWindowsNT()) return;
  DIOC_REGISTERS r;
  // The cleared EAX is itself the request: function 0 of interrupt 0x13 resets the disk.
  memset(&r, 0, sizeof r);
  r.reg_EDX = a->drive & 0xFF;
  callInterrupt(0x13, &r);
  win32Api.Sleep(500);
}

bool readSectorsChs(DriveAccess* a, const T_Chs* chs, u8 count, u16 size, u8* buffer) {
  if (chsTransfer(a, chs, count, size, buffer, 0x02, false)) return true;
  zeroFailedSector(count, size, buffer);
  return false;
}

bool writeSectorsChs(DriveAccess* a, const T_Chs* chs, u8 count, u16 size, const u8* buffer,
                     bool verify) {
  // The cast only fits the shared signature: function 0x03 reads from the buffer.
  return chsTransfer(a, chs, count, size, (u8*)buffer, 0x03, verify);
}

void selectActiveDriveLetter(char letter) {
  if (isWindowsNT()) return;
  if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
  u32 d = (u32)(u8)(letter - 'A' + 1);
  DIOC_REGISTERS r;
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x440E;
  r.reg_EBX = d;
  callInterrupt(0x21, &r);
  // Function 0x440E asks which letter is active on the drive, with 0 when it has just one, and
  // 0x440F selects d. For A (1) while B (2) is active, one pass selects A and the next test stops.
  // The count bounds a drive that never changes.
  for (int i = 0; i < 32; i++) {
    u32 active = r.reg_EAX & 0xFF;
    if (carrySet(r) || active == 0 || active > 32 || d >= active) return;
    memset(&r, 0, sizeof r);
    r.reg_EAX = 0x440F;
    r.reg_EBX = d;
    callInterrupt(0x21, &r);
    memset(&r, 0, sizeof r);
    r.reg_EAX = 0x440E;
    r.reg_EBX = d;
    callInterrupt(0x21, &r);
  }
}

bool isAliasDriveLetter(char letter) {
  if (isWindowsNT()) return false;
  if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
  u32 d = (u32)(u8)(letter - 'A' + 1);
  DIOC_REGISTERS r;
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x440E;
  r.reg_EBX = d;
  callInterrupt(0x21, &r);
  u32 active = r.reg_EAX & 0xFF;
  // A letter is an alias when another one is active on the same drive: B (2) while A (1) is
  // active. On 9x errno tells the result as well, 0 for an alias and ENODEV otherwise.
  if (!carrySet(r) && active >= 1 && active <= 32 && active != d) {
    errno = 0;
    return true;
  }
  errno = ENODEV;
  return false;
}

}  // namespace win32
