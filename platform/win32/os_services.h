// The logic of the Windows operating-system services (transfer limits and the bounce
// buffer, sector I/O on handles, the memory budget, version tests, time zone and the
// console re-creation of "-term"), written on the Win32 table so that it also builds and
// is tested outside Windows. The Windows build's platform functions forward here.
#ifndef QV_PLATFORM_WIN32_OS_SERVICES_H
#define QV_PLATFORM_WIN32_OS_SERVICES_H

#include "foundation/mempool.h"
#include "platform/win32/win32_api.h"

namespace win32 {

struct T_TransferLimits {
  u32 maxSectorsPerRequest;   // 127 until set up
  u32 bufferSize;             // bytes, 65024 until set up
  u32 alignment;              // a power of two, 4096 until raised
  AlignedBuffer* buffer;      // bufferSize bytes at alignment; null outside the run
};
extern T_TransferLimits transferLimits;

// Version tests: GetVersionExA asked once for the family; a failing call counts as not NT
// and as older than every version asked.
bool isWindowsNT();
bool isWindowsVersionAtLeast(u32 major, u32 minor);
bool isWindows2000OrLater();
bool isWindowsXPOrLater();
bool isWindowsVistaOrLater();
// Forgets the cached answers (the tests change the canned system between cases).
void resetVersionCaches();

void initTransferLimits();
void freeTransferBuffer();
u32 maxSectorsPerTransfer(u32 sectorSize);
// Raises the alignment and the size of the bounce buffer for a device whose sectors are
// `alignment` bytes (or whose access-alignment descriptor asks for more); never lowers them.
void adjustTransferAlignment(W32Handle device, u32 alignment);

// Whole-buffer transfers in chunks of at most 1 GiB: false when a call failed; a short
// chunk (end of file) ends the loop with true, *done tells how much moved.
bool readFileFully(W32Handle handle, u64 n, u8* buffer, u64* done);
bool writeFileFully(W32Handle handle, u64 n, const u8* buffer, u64* done);
// The same at an offset of the file, each chunk one positioned call (the NT family).
bool readFileFullyAt(W32Handle handle, u64 offset, u64 n, u8* buffer, u64* done);
bool writeFileFullyAt(W32Handle handle, u64 offset, u64 n, const u8* buffer, u64* done);
// count sectors at first * sectorSize; true only when every byte moved. Bad arguments set
// the last error to 87 before any I/O.
bool readSectorsFromHandle(W32Handle handle, u64 first, u32 count, u16 sectorSize, u8* buffer);
bool writeSectorsToHandle(W32Handle handle, u64 first, u32 count, u16 sectorSize,
                          const u8* buffer);

// The memory budget of the large buffers.
void setMemoryLimit(i64 bytes);
u64 memoryLimit();
u64 availableMemory();
u64 availableMemoryPerItem(u32 n);
u64 copyBufferSize(u64 minimum, u32 items);

// Time: local = UTC + offset, inside the 32-bit range of on-disk stamps.
void initTimeZoneOffset();
i32 timeZoneOffset();
void setTimeZoneOffset(i32 seconds);
u64 utcToLocal(u64 t);
u64 localToUtc(u64 t);

// "-term": "no" leaves the console alone; no value gives the program a new console
// without quick-edit mode. ctrlHandler is installed again on the new console.
void initTerminal(const char* value, int argc, char** argv, int index, W32CtrlHandler ctrlHandler);
void detectUserLocale(bool* french, bool* utf8);

// The optional kernel32 entry points, taken by name once (the 64-bit build links the four
// volume functions directly and takes only the free-space one by name).
struct T_VolumeFunctions {
  bool loaded;
  void* findFirstVolumeA;   // kept only as a group of three: all null when one is missing
  void* findNextVolumeA;
  void* findVolumeClose;
  void* getVolumePathNamesForVolumeNameA;
  void* getDiskFreeSpaceExA;
};

}  // namespace win32

#endif
