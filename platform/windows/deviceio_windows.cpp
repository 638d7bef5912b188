// The Windows body of device I/O: the VWIN32 device of Windows 9x, the transfer limits and
// the bounce buffer, whole-buffer and sector transfers on handles and the memory budget.
#include <windows.h>

#include <stdio.h>

#include "foundation/memory.h"
#include "platform/deviceio.h"
#include "platform/win32/dos_services.h"
#include "platform/win32/os_services.h"

using win32::vwin32Handle;

// Runs as the exit handler that initPlatformIo registers. Resetting the handle to the invalid
// value makes a second call do nothing, so the same handle is not closed twice.
void closePlatformIo() {
  if (vwin32Handle != W32_INVALID_HANDLE) win32Api.CloseHandle(vwin32Handle);
  vwin32Handle = W32_INVALID_HANDLE;
}

void initPlatformIo() {
  // The device is opened on Windows 9x only. If the open fails, CreateFileA gives the invalid
  // handle value, which closePlatformIo skips.
  if (!win32::isWindowsNT())
    vwin32Handle = win32Api.CreateFileA("\\\\.\\vwin32", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  registerExitHandler(closePlatformIo);
}

// A plain function without arguments, in the form registerExitHandler takes.
void freeTransferBuffer() { win32::freeTransferBuffer(); }

void initTransferLimits() {
  win32::initTransferLimits();
  registerExitHandler(freeTransferBuffer);
}

void syncAndWait() {
  _flushall();
  // _flushall only hands the C library's stream buffers to the system; the half second that
  // follows blocks the calling thread.
  win32Api.Sleep(500);
}

void setMemoryLimit(i64 bytes) { win32::setMemoryLimit(bytes); }
u64 getMemoryLimit() { return win32::memoryLimit(); }
u64 availableMemory() { return win32::availableMemory(); }
u32 availableMemoryPerItem(u32 n) { return (u32)win32::availableMemoryPerItem(n); }
u32 copyBufferSize(u32 wanted, u32 n) { return (u32)win32::copyBufferSize(wanted, n); }

u32 transferBufferSize() { return win32::transferLimits.bufferSize; }
u32 maxSectorsPerTransfer(u16 sectorSize) { return win32::maxSectorsPerTransfer(sectorSize); }
u32 sectorBufferAlignment() { return win32::transferLimits.alignment; }

bool readFileFully(T_DeviceHandle handle, u32 n, u8* buffer, u32* done) {
  u64 moved = 0;
  // The count passes through a 64-bit local because the win32 function reports a u64. *done is
  // written on failure too, so the caller must read both the result and the count.
  bool ok = win32::readFileFully(handle, n, buffer, &moved);
  *done = (u32)moved;
  return ok;
}

bool writeFileFully(T_DeviceHandle handle, u32 n, const u8* buffer, u32* done) {
  u64 moved = 0;
  bool ok = win32::writeFileFully(handle, n, buffer, &moved);
  *done = (u32)moved;
  return ok;
}

bool readSectorsFromHandle(T_DeviceHandle handle, u64 sector, u32 count, u16 sectorSize, u8* buffer) {
  return win32::readSectorsFromHandle(handle, sector, count, sectorSize, buffer);
}

bool writeSectorsToHandle(T_DeviceHandle handle, u64 sector, u32 count, u16 sectorSize,
                          const u8* buffer) {
  return win32::writeSectorsToHandle(handle, sector, count, sectorSize, buffer);
}

// Both values are refused because Win32 has two failure conventions: CreateFile answers the
// invalid handle value, while calls such as CreateThread answer null.
bool isValidHandle(T_DeviceHandle handle) { return handle != W32_INVALID_HANDLE && handle != nullptr; }
