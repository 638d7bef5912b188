// Volume and drive-letter locks on the Win32 table.
#include "platform/win32/volume_locks.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/win32/os_services.h"

namespace win32 {

const char* const lockFailureText =
    "Program cannot lock support access to avoid other program accessing it.\n"
    "This can be due to some files being used on this support, so you need\n"
    "to close programs that use these files.\n"
    "If this support is the in use system partition, you need to use\n"
    "Keldrake from another system or from a bootable floppy or CD.";
const char* const cannotReadDeviceText = "Program cannot read device.";

namespace {

// Unbuffered handles need sector-aligned memory and whole sectors, which the bounce buffer of the
// sector transfers provides for.
const u32 VOLUME_OPEN_FLAGS = W32_FILE_FLAG_WRITE_THROUGH | W32_FILE_FLAG_NO_BUFFERING |
                              W32_FILE_FLAG_RANDOM_ACCESS | W32_FILE_ATTRIBUTE_NORMAL;

// The tables live inside functions so that each is built at first use, whatever the order in which
// static objects of the program are initialized.
BasicArray<T_VolumeLock>& volumeLocks() {
  static BasicArray<T_VolumeLock> table;
  return table;
}
BasicArray<T_LogicalLock>& logicalLocks() {
  static BasicArray<T_LogicalLock> table;
  return table;
}
BasicArray<T_PhysicalLock>& physicalLocks() {
  static BasicArray<T_PhysicalLock> table;
  return table;
}
// Set by the first successful NT lock of a letter and kept after its release, until resetLocks. It
// tells lockLogical that a refused lock deserves a second try.
u8 lockedLetterFlags[32];

bool control(W32Handle h, u32 code) {
  u32 returned = 0;
  return win32Api.DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned) != 0;
}

// Read-write, else read-only; the invalid handle when neither opens.
W32Handle openVolume(const char* name, u8* readOnly) {
  *readOnly = 0;
  // Sharing is allowed both ways so that the open succeeds while others use the volume; exclusion
  // comes from the lock request that follows.
  W32Handle h = win32Api.CreateFileA(name, W32_GENERIC_READ | W32_GENERIC_WRITE,
                                     W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE, W32_OPEN_EXISTING,
                                     VOLUME_OPEN_FLAGS);
  if (h != W32_INVALID_HANDLE) return h;
  h = win32Api.CreateFileA(name, W32_GENERIC_READ, W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE,
                           W32_OPEN_EXISTING, VOLUME_OPEN_FLAGS);
  if (h != W32_INVALID_HANDLE) *readOnly = 1;
  return h;
}

// Flush and lock; once more after 3 s when the volume was locked before in this run. A
// failure closes the handle and keeps the system's error.
bool lockOpened(W32Handle* h, bool retry) {
  // Pending writes must reach the volume before it is locked and accessed directly.
  win32Api.FlushFileBuffers(*h);
  win32Api.SetLastError(0);
  bool locked = control(*h, W32_FSCTL_LOCK_VOLUME);
  if (!locked && retry) {
    win32Api.Sleep(3000);
    locked = control(*h, W32_FSCTL_LOCK_VOLUME);
  }
  if (!locked) {
    // CloseHandle may change the last error, so the reason for the refusal is saved around it.
    u32 error = win32Api.GetLastError();
    win32Api.CloseHandle(*h);
    *h = W32_INVALID_HANDLE;
    win32Api.SetLastError(error);
    return false;
  }
  // Lets transfers reach sectors past the end that the filesystem reports. A refusal is ignored,
  // as the lock itself holds.
  control(*h, W32_FSCTL_ALLOW_EXTENDED_DASD_IO);
  return true;
}

// The order matters: the dismount comes while the lock still holds, so that nobody uses the volume
// in between. It makes the filesystem read its structures afresh after sectors were written
// beneath it, and is left out when nothing was written.
void unlockHandle(W32Handle h, bool written) {
  win32Api.FlushFileBuffers(h);
  if (written) control(h, W32_FSCTL_DISMOUNT_VOLUME);
  control(h, W32_FSCTL_UNLOCK_VOLUME);
  win32Api.CloseHandle(h);
}

// Windows 9x: the lock of a logical (category 4Ah) or physical (4Bh) volume at a level
// and permission, in the FAT32 form (48h) or the older one (08h).
bool lock9x(u32 drive, u32 function, bool fat32, u32 permissions, u32* error) {
  DIOC_REGISTERS r;
  memset(&r, 0, sizeof r);
  // DOS generic device control: the drive goes in BL, the category in CH and the function in CL,
  // so a FAT32-form lock of a logical volume has CX = 484Ah. The mask on the drive leaves BH, the
  // lock level, at 0.
  r.reg_EAX = 0x440D;
  r.reg_EBX = drive & 0xFF;
  r.reg_ECX = (fat32 ? 0x4800u : 0x0800u) | function;
  r.reg_EDX = permissions;
  // A failure of the call itself ends the program, so the carry flag tested below reports a
  // refusal by the system.
  callInterrupt(0x21, &r);
  *error = r.reg_EAX & 0xFFFF;
  return !carrySet(r);
}

}  // namespace

StringArray& lockedVolumeNames() {
  static StringArray names;
  return names;
}

// Answers the entry count when nothing matches, as the other find functions here do, so callers
// must test the index against it. A null or empty path matches nothing, and the comparison is
// case-sensitive.
size_t findVolumeLock(const char* path) {
  BasicArray<T_VolumeLock>& t = volumeLocks();
  if (path == nullptr || path[0] == 0) return t.getCount();
  for (size_t i = 0; i < t.getCount(); i++)
    if (strcmp(t[i].path, path) == 0) return i;
  return t.getCount();
}

W32Handle getVolumeLockHandle(const char* path) {
  size_t i = findVolumeLock(path);
  return i < volumeLocks().getCount() ? volumeLocks()[i].handle : W32_INVALID_HANDLE;
}

const char* lockVolume(const char* path, W32Handle* handle, u8* readOnly) {
  *readOnly = 0;
  *handle = W32_INVALID_HANDLE;
  BasicArray<T_VolumeLock>& t = volumeLocks();
  size_t i = findVolumeLock(path);
  if (i < t.getCount()) {
    // Later callers share the first handle. Each successful lockVolume needs its own
    // releaseVolumeLock.
    t[i].referenceCount++;
    *handle = t[i].handle;
    *readOnly = t[i].readOnly;
    return nullptr;
  }
  W32Handle h = openVolume(path, readOnly);
  if (h == W32_INVALID_HANDLE) return cannotReadDeviceText;
  // Only a path locked earlier in this run gets the second try after the pause; a first refusal is
  // reported at once.
  if (!lockOpened(&h, lockedVolumeNames().find(path) < lockedVolumeNames().getCount())) {
    *readOnly = 0;
    return lockFailureText;
  }
  // The entry owns its copy of the path, which releaseVolumeLock or resetLocks frees.
  T_VolumeLock entry = {1, h, *readOnly, 0, checkedStrdup(path)};
  t.add(entry);
  // The name stays listed after the release, so a later lock of the path knows to retry.
  if (lockedVolumeNames().find(path) >= lockedVolumeNames().getCount()) lockedVolumeNames().add(path);
  *handle = h;
  return nullptr;
}

void releaseVolumeLock(const char* path, bool written) {
  BasicArray<T_VolumeLock>& t = volumeLocks();
  size_t i = findVolumeLock(path);
  if (i >= t.getCount()) return;
  // The mark stays until the last release: if one of several holders wrote, the volume is
  // dismounted even when the last holder did not.
  if (written) t[i].written = 1;
  if (--t[i].referenceCount > 0) return;
  unlockHandle(t[i].handle, t[i].written != 0);
  free(t[i].path);
  t.remove(i);
}

size_t findLogicalLock(char letter) {
  BasicArray<T_LogicalLock>& t = logicalLocks();
  for (size_t i = 0; i < t.getCount(); i++)
    if (t[i].letter == letter) return i;
  return t.getCount();
}

// On NT the handle identifies the lock, and an invalid one matches no entry. On Windows 9x there
// is no handle, so the letter held in the drive field is compared.
size_t findLogicalLockByAccess(const DriveAccess* a) {
  BasicArray<T_LogicalLock>& t = logicalLocks();
  bool nt = isWindowsNT();
  for (size_t i = 0; i < t.getCount(); i++) {
    if (nt ? t[i].access.handle == a->handle && a->handle != W32_INVALID_HANDLE
           : t[i].letter == (char)a->drive)
      return i;
  }
  return t.getCount();
}

DriveAccess getLogicalLock(char letter) {
  size_t i = findLogicalLock(letter);
  if (i < logicalLocks().getCount()) return logicalLocks()[i].access;
  DriveAccess none = {0, W32_INVALID_HANDLE};
  return none;
}

// Null means success, otherwise the text to show. A letter already locked is shared and counted; a
// new one is locked by handle on NT and by DOS calls on Windows 9x.
const char* lockLogical(char letter, DriveAccess* access, u8* fat32Form, u8* readOnly) {
  *fat32Form = 0;
  *readOnly = 0;
  access->drive = (u8)letter;
  access->handle = W32_INVALID_HANDLE;
  BasicArray<T_LogicalLock>& t = logicalLocks();
  size_t i = findLogicalLock(letter);
  if (i < t.getCount()) {
    t[i].referenceCount++;
    *access = t[i].access;
    *fat32Form = t[i].fat32Form;
    *readOnly = t[i].readOnly;
    return nullptr;
  }
  u8 index = (u8)(letter - 'A');
  // The difference wraps for characters below 'A', so both ends are covered. Such a character gets
  // null with the handle invalid and no entry in the table.
  if (index > 31) return nullptr;
  if (isWindowsNT()) {
    char name[8];
    formatText(name, sizeof name, "\\\\.\\%c:", letter);
    W32Handle h = openVolume(name, readOnly);
    if (h == W32_INVALID_HANDLE) return cannotReadDeviceText;
    if (!lockOpened(&h, lockedLetterFlags[index] != 0)) {
      *readOnly = 0;
      return lockFailureText;
    }
    access->handle = h;
    lockedLetterFlags[index] = 1;
  } else {
    // DOS numbers drives from 1: 'A' is 1 and 'C' is 3.
    u32 d = (u32)index + 1, error = 0;
    bool fat32 = true;
    // The FAT32 form is tried first and the older one when it is refused. The form that worked is
    // kept, because the second lock and the unlocks must use it too.
    if (!lock9x(d, 0x4A, true, 0, &error)) {
      fat32 = false;
      if (!lock9x(d, 0x4A, false, 0, &error)) {
        win32Api.SetLastError(error);
        return lockFailureText;
      }
    }
    // The lock is taken twice, first with permission 0 and then with 4. If the second is refused,
    // one unlock undoes the first, and its own result goes to a separate variable so that the
    // caller sees the error of the refused lock.
    if (!lock9x(d, 0x4A, fat32, 4, &error)) {
      u32 ignored = 0;
      lock9x(d, 0x6A, fat32, 0, &ignored);
      win32Api.SetLastError(error);
      return lockFailureText;
    }
    *fat32Form = fat32 ? 1 : 0;
  }
  T_LogicalLock entry = {1, *access, *fat32Form, *readOnly, 0, letter};
  t.add(entry);
  return nullptr;
}

void releaseLogicalLockAt(size_t i, bool written) {
  BasicArray<T_LogicalLock>& t = logicalLocks();
  if (i >= t.getCount()) return;
  if (written) t[i].written = 1;
  if (--t[i].referenceCount > 0) return;
  if (isWindowsNT()) {
    unlockHandle(t[i].access.handle, t[i].written != 0);
  } else {
    u32 d = (u32)(u8)(t[i].letter - 'A') + 1, ignored = 0;
    // Two unlocks answer the two locks taken by lockLogical.
    lock9x(d, 0x6A, t[i].fat32Form != 0, 0, &ignored);
    lock9x(d, 0x6A, t[i].fat32Form != 0, 0, &ignored);
  }
  t.remove(i);
}

void releaseLogicalLock(const DriveAccess* a, bool written) { releaseLogicalLockAt(findLogicalLockByAccess(a), written); }

size_t findPhysicalLock(const DriveAccess* a) {
  BasicArray<T_PhysicalLock>& t = physicalLocks();
  bool nt = isWindowsNT();
  for (size_t i = 0; i < t.getCount(); i++)
    if (nt ? t[i].access.handle == a->handle : t[i].access.drive == a->drive) return i;
  return t.getCount();
}

const char* lockPhysical(const DriveAccess* a, bool shared) {
  BasicArray<T_PhysicalLock>& t = physicalLocks();
  size_t i = findPhysicalLock(a);
  // A shared request joins any entry, an exclusive one only an exclusive entry.
  if (i < t.getCount() && (shared || !t[i].shared)) {
    t[i].referenceCount++;
    return nullptr;
  }
  // On NT no physical lock is taken: the call succeeds without an entry, and the matching release
  // finds nothing to do.
  if (isWindowsNT()) return nullptr;
  u32 error = 0;
  bool fat32 = true;
  // The same sequence as in lockLogical, with the physical functions 4Bh and 6Bh and the drive
  // number passed as it stands.
  if (!lock9x(a->drive, 0x4B, true, 0, &error)) {
    fat32 = false;
    if (!lock9x(a->drive, 0x4B, false, 0, &error)) {
      win32Api.SetLastError(error);
      return lockFailureText;
    }
  }
  if (!lock9x(a->drive, 0x4B, fat32, 4, &error)) {
    u32 ignored = 0;
    lock9x(a->drive, 0x6B, fat32, 0, &ignored);
    win32Api.SetLastError(error);
    return lockFailureText;
  }
  T_PhysicalLock entry = {1, (u8)(fat32 ? 1 : 0), (u8)(shared ? 1 : 0), *a};
  t.add(entry);
  return nullptr;
}

void releasePhysicalLock(const DriveAccess* a) {
  BasicArray<T_PhysicalLock>& t = physicalLocks();
  size_t i = findPhysicalLock(a);
  if (i >= t.getCount()) return;
  if (--t[i].referenceCount > 0) return;
  if (!isWindowsNT()) {
    u32 ignored = 0;
    // Once for each of the two locks that lockPhysical took.
    lock9x(t[i].access.drive, 0x6B, t[i].fat32Form != 0, 0, &ignored);
    lock9x(t[i].access.drive, 0x6B, t[i].fat32Form != 0, 0, &ignored);
  }
  t.remove(i);
}

size_t physicalLockCount() { return physicalLocks().getCount(); }

size_t volumeLockCount() { return volumeLocks().getCount(); }
size_t logicalLockCount() { return logicalLocks().getCount(); }
// The pointer leads into the table itself, so do not keep it across a lock or a release.
const T_LogicalLock* logicalLockAt(size_t i) { return i < logicalLocks().getCount() ? &logicalLocks()[i] : nullptr; }

// Clears the bookkeeping only: handles are not closed and system locks are not released.
// Forgetting the names and the letter flags also means that the next lock is treated as a first
// one, without the retry.
void resetLocks() {
  BasicArray<T_VolumeLock>& v = volumeLocks();
  for (size_t i = 0; i < v.getCount(); i++) free(v[i].path);
  v.clear();
  logicalLocks().clear();
  physicalLocks().clear();
  lockedVolumeNames().clear();
  memset(lockedLetterFlags, 0, sizeof lockedLetterFlags);
}

}  // namespace win32
