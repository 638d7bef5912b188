// Volume and device locks of Windows: every volume the program opens for sector access is
// locked against other programs and the system's filesystem for as long as a support uses
// it. Locks are counted; the last release flushes, dismounts when something was written
// through the lock (so that the system reads the volume afresh) and unlocks. After
// read-only use nothing is dismounted.
#ifndef QV_PLATFORM_WIN32_VOLUME_LOCKS_H
#define QV_PLATFORM_WIN32_VOLUME_LOCKS_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "platform/win32/dos_services.h"

namespace win32 {

struct T_VolumeLock {
  u32 referenceCount;
  W32Handle handle;
  u8 readOnly;
  u8 written;  // a holder released it after writing
  char* path;  // owned
};

struct T_LogicalLock {
  u32 referenceCount;
  DriveAccess access;
  u8 fat32Form;
  u8 readOnly;
  u8 written;
  char letter;
};

struct T_PhysicalLock {
  u32 referenceCount;
  u8 fat32Form;
  u8 shared;  // the mode asked when the entry was made
  DriveAccess access;
};

extern const char* const lockFailureText;
extern const char* const cannotReadDeviceText;

// Volume paths (NT family).
const char* lockVolume(const char* path, W32Handle* handle, u8* readOnly);
size_t findVolumeLock(const char* path);
W32Handle getVolumeLockHandle(const char* path);
// written: the holder wrote through the volume.
void releaseVolumeLock(const char* path, bool written);

// Drive letters (both families).
const char* lockLogical(char letter, DriveAccess* access, u8* fat32Form, u8* readOnly);
size_t findLogicalLock(char letter);
size_t findLogicalLockByAccess(const DriveAccess* access);
DriveAccess getLogicalLock(char letter);
void releaseLogicalLockAt(size_t index, bool written);
void releaseLogicalLock(const DriveAccess* access, bool written);

// BIOS drive numbers (Windows 9x; nothing is locked or recorded on the NT family).
const char* lockPhysical(const DriveAccess* access, bool shared);
size_t findPhysicalLock(const DriveAccess* access);
void releasePhysicalLock(const DriveAccess* access);
size_t physicalLockCount();

size_t volumeLockCount();
size_t logicalLockCount();
const T_LogicalLock* logicalLockAt(size_t index);
// The volumes locked at least once in this run (a failed lock of one of them is retried
// once after 3 s); emptied at exit.
StringArray& lockedVolumeNames();
// Forgets every table (tests).
void resetLocks();

}  // namespace win32

#endif
