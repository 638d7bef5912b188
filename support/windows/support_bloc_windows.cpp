// The Windows bodies of the supports' host volumes: the locks of the volumes recorded on a
// support and the volumes the system has on a disk.
#include "support/support_bloc.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/win32/drive_letters.h"
#include "platform/win32/os_services.h"
#include "platform/win32/volume_locks.h"
#include "platform/win32/win32_api.h"
#include "support/disque.h"
#include "support/partition.h"
#include "support/win32/disk_answers.h"

namespace {

// The probes share both reading and writing, because an open that refuses to share an access
// another program already holds on the volume fails.
const u32 SHARE_ALL = W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE;
const u32 PROBE_FLAGS = W32_FILE_FLAG_RANDOM_ACCESS | W32_FILE_ATTRIBUTE_NORMAL;

// Sends a request without input data. The returned size is zeroed first, so after a failed call
// the callers' size checks do not see the size left by an earlier one.
bool control(W32Handle h, u32 code, void* out, u32 outSize, u32* returned) {
  *returned = 0;
  return win32Api.DeviceIoControl(h, code, nullptr, 0, out, outSize, returned) != 0;
}

// The ranges of the volumes already given in one mapping.
struct T_SeenRanges {
  // Parallel arrays: first[i] and count[i] describe one range, so an entry has to be added to both
  // together.
  BasicArray<u64> first, count;
  bool contains(u64 f, u64 c) {
    for (size_t i = 0; i < first.getCount(); i++)
      if (first[i] == f && count[i] == c) return true;
    return false;
  }
};

// Needs the device type as well as the number, since Windows numbers each device type on its own:
// a CD drive 0 may exist beside disk 0. An answer shorter than the structure counts as no.
bool isOnDisk(W32Handle h, u32 diskNumber) {
  W32StorageDeviceNumber number;
  memset(&number, 0, sizeof number);
  u32 returned = 0;
  return control(h, W32_IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, sizeof number, &returned) &&
         returned >= sizeof number && number.DeviceType == W32_FILE_DEVICE_DISK && number.DeviceNumber == diskNumber;
}

// Records one volume of the disk under `path`, by its range when it has one.
void recordVolume(Disque& disk, BasicArray<Partition*>* list, const char* path, W32Handle h, T_SeenRanges& seen) {
  // The full answer is longer than the head used here, so the request gets a larger byte buffer
  // and the head is copied out by memcpy, which also avoids reading the structure at an unsuitable
  // alignment.
  u8 exBuffer[144];
  memset(exBuffer, 0, sizeof exBuffer);
  W32PartitionInformation plain;
  memset(&plain, 0, sizeof plain);
  u32 returned = 0;
  bool exOk = control(h, W32_IOCTL_DISK_GET_PARTITION_INFO_EX, exBuffer, sizeof exBuffer, &returned) &&
              returned >= sizeof(W32PartitionInformationExHead);
  // The older request is sent only when the extended one fails or answers too little, and
  // placement gets null for whichever has no answer.
  bool plainOk = !exOk && control(h, W32_IOCTL_DISK_GET_PARTITION_INFO, &plain, sizeof plain, &returned) &&
                 returned >= sizeof plain;
  W32PartitionInformationExHead exHead;
  memcpy(&exHead, exBuffer, sizeof exHead);
  u64 first = 0, count = 0;
  win32::decideVolumePlacement(exOk ? &exHead : nullptr, plainOk ? &plain : nullptr, disk.getSectorSize(), &first,
                               &count);
  // A count of zero means that no range is known. Such a volume skips the duplicate check,
  // otherwise all volumes without a range would pass for one.
  if (count) {
    // A range an earlier volume gave is that volume again.
    if (seen.contains(first, count)) return;
    seen.first.add(first);
    seen.count.add(count);
  }
  // Without a list the path goes to the disk itself, even when the range is unknown. With a list
  // it goes to each partition having exactly this first sector and count, and a volume without a
  // range is dropped.
  if (!list) {
    disk.addPath(path, true);
  } else if (count) {
    for (size_t i = 0; i < list->getCount(); i++) {
      Partition* p = (*list)[i];
      if (p->getFirstSector() == first && p->getSectorCount() == count) p->addPath(path, false);
    }
  }
}

// Folds ASCII letters only. A text shorter than the prefix stops at its own terminator, which
// differs from the prefix character there, so nothing beyond it is read.
bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++) {
    char a = *text >= 'a' && *text <= 'z' ? (char)(*text - 32) : *text;
    char b = *prefix >= 'a' && *prefix <= 'z' ? (char)(*prefix - 32) : *prefix;
    if (a != b) return false;
  }
  return true;
}

// The drive letters whose device is a partition or volume of this disk, as "X:".
void mapDriveLetters(Disque& disk, BasicArray<Partition*>* list, T_SeenRanges& seen) {
  const char* const harddisk = "\\Device\\Harddisk";
  for (u32 i = 0; i < win32::DRIVE_LETTER_COUNT; i++) {
    char letter = win32::driveLetterAt(i);
    char drive[3] = {letter, ':', 0};
    char target[512];
    memset(target, 0, sizeof target);
    // The buffer is zeroed and its last byte withheld from the call, so target stays terminated.
    // Zero means that the letter has no device or the query failed, and the letter is skipped.
    if (win32Api.QueryDosDeviceA(drive, target, sizeof target - 1) == 0) continue;
    if (!startsWithNoCase(target, harddisk)) continue;
    const char* rest = target + strlen(harddisk);
    // After the common prefix, "\Device\HarddiskVolume3" leaves "Volume3", whose 3 is no disk
    // number, while "\Device\Harddisk0\Partition1" leaves "0\Partition1", which names the disk
    // directly. From here on, a null rest means that the handle must be asked for its disk.
    if (*rest == 'V' || *rest == 'v') {
      rest = nullptr;  // a volume of the disk driver: its device number tells
    } else {
      u64 number = 0;
      // The digit loop stops once the number reaches 1000, so a long run of digits cannot overflow
      // it. No digit at all, or another disk's number, rules the letter out.
      const char* digits = rest;
      while (*rest >= '0' && *rest <= '9' && number < 1000) number = number * 10 + (u64)(*rest++ - '0');
      if (rest == digits || number != disk.getDiskNumber()) continue;
      if (startsWithNoCase(rest, "\\Partition")) {
        u64 partition = 0;
        const char* p = rest + 10;
        while (*p >= '0' && *p <= '9' && partition < 1000) partition = partition * 10 + (u64)(*p++ - '0');
        // Partition0 is the name of the whole disk, so numbering starts at 1. Anything after the
        // digits also refuses the name: "12345" stops at 1234 with '5' left over.
        if (partition < 1 || *p != 0) continue;
      } else {
        rest = nullptr;  // the disk itself or another element: its device number tells
      }
    }
    // A lock that is already held supplies its handle, and a new one is opened only without it.
    // Only the handle opened here is closed at the end of the pass; closing the other would take
    // it from the lock's owner.
    W32Handle h = win32::getLogicalLock(letter).handle;
    bool own = false;
    if (h == W32_INVALID_HANDLE) {
      char name[8];
      formatText(name, sizeof name, "\\\\.\\%c:", letter);
      h = win32Api.CreateFileA(name, W32_GENERIC_READ, SHARE_ALL, W32_OPEN_EXISTING, PROBE_FLAGS);
      own = h != W32_INVALID_HANDLE;
    }
    if (h == W32_INVALID_HANDLE) continue;
    if (rest != nullptr || isOnDisk(h, disk.getDiskNumber())) recordVolume(disk, list, drive, h, seen);
    if (own) win32Api.CloseHandle(h);
  }
}

// One of the volume's mount paths ("C:\\" as "C:", or a folder) is already on the disk.
bool mountedUnderRecordedPath(Disque& disk, char* volume) {
  // Changes the caller's text for the duration of the calls: the buffer needs room for one
  // character beyond the terminator, and the text is put back before the paths are examined.
  size_t n = strlen(volume);
  volume[n] = '\\';  // the name the call takes ends with a backslash
  volume[n + 1] = 0;
  u32 size = 512, needed = 0;
  char* names = (char*)allocateMemory(size);
  bool ok = win32Api.GetVolumePathNamesForVolumeNameA(volume, names, size, &needed) != 0;
  // One retry with the size the system asked for, provided that it is larger than the first and
  // below 0x10000. Any other failure counts as not mounted under a recorded path.
  if (!ok && win32Api.GetLastError() == W32_ERROR_MORE_DATA && needed > size && needed < 0x10000) {
    size = needed;
    names = (char*)reallocateMemory(names, size);
    ok = win32Api.GetVolumePathNamesForVolumeNameA(volume, names, size, &needed) != 0;
  }
  volume[n] = 0;
  bool found = false;
  if (ok) {
    // Two zero bytes at the end, at 510 and 511 for the first size, guarantee that the walk over
    // the names finds an empty string and stops inside the buffer.
    names[size - 1] = 0;
    if (size > 1) names[size - 2] = 0;
    for (char* p = names; *p && !found; p += strlen(p) + 1) {
      size_t m = strlen(p);
      // The system gives a drive root as "C:\", but mapDriveLetters records "C:", so the backslash
      // is dropped before the comparison. A folder is compared as the system wrote it.
      if (m == 3 && p[1] == ':' && p[2] == '\\') {
        char drive[3] = {p[0], ':', 0};
        found = disk.containsPath(drive);
      } else {
        found = disk.containsPath(p);
      }
    }
  }
  free(names);
  return found;
}

}  // namespace

// Names are tried in order of preference: drive letters, volume names, then bare partition names.
// A null list maps the disk itself, while an empty list leaves nothing to map. Without an options
// object the mapping is done.
void Disque::mapSystemPartitions(Disque& disk, BasicArray<Partition*>* list) {
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (options && !options->isVolumeMappingWanted()) return;
  if (list && list->getCount() == 0) return;
  if (!win32::isWindowsNT()) return;
  // Shared by the three passes, so the first name found for a range is kept and later names for
  // the same range are ignored.
  T_SeenRanges seen;
  mapDriveLetters(disk, list, seen);
  if (!win32::isWindows2000OrLater()) return;
  char volume[300];
  W32Handle find = win32Api.FindFirstVolumeA(volume, sizeof volume);
  if (find == W32_INVALID_HANDLE) return;
  do {
    volume[sizeof volume - 1] = 0;
    size_t n = strlen(volume);
    // With the final backslash CreateFileA would open the root folder of the volume instead of the
    // volume. Removing it also leaves the room mountedUnderRecordedPath needs to put it back.
    if (n > 0 && volume[n - 1] == '\\') volume[--n] = 0;
    W32Handle h = win32::getVolumeLockHandle(volume);
    bool own = false;
    if (h == W32_INVALID_HANDLE) {
      h = win32Api.CreateFileA(volume, W32_GENERIC_READ, SHARE_ALL, W32_OPEN_EXISTING, PROBE_FLAGS);
      own = h != W32_INVALID_HANDLE;
    }
    // In this do-while loop continue still evaluates the condition, so the search moves on to the
    // next volume.
    if (h == W32_INVALID_HANDLE) continue;
    if (isOnDisk(h, disk.getDiskNumber()) && !mountedUnderRecordedPath(disk, volume))
      recordVolume(disk, list, volume, h, seen);
    if (own) win32Api.CloseHandle(h);
  } while (win32Api.FindNextVolumeA(find, volume, sizeof volume));
  win32Api.FindVolumeClose(find);
  // Partitions the system names but mounts nowhere.
  char name[80];
  // A number that does not open is skipped rather than ending the loop, because partition numbers
  // can have gaps. The name already contains the disk number, so isOnDisk is not needed.
  for (u64 partition = 1; partition <= 128; partition++) {
    formatText(name, sizeof name, "\\\\?\\GLOBALROOT\\Device\\Harddisk%u\\Partition" PRINT_U64,
               (unsigned)disk.getDiskNumber(), partition);
    W32Handle h = win32Api.CreateFileA(name, W32_GENERIC_READ, SHARE_ALL, W32_OPEN_EXISTING, PROBE_FLAGS);
    if (h == W32_INVALID_HANDLE) continue;
    recordVolume(disk, list, name, h, seen);
    win32Api.CloseHandle(h);
  }
}

// --- the volumes that lie on a support ---------------------------------------------------

// The volumes recorded on a support: drive letters "X:" and volume names "\\\\?\\...".
bool isDrivePath(const char* path) {
  // Lower-case letters are refused. The cast to u8 makes characters below 'A' wrap to large
  // values, '1' giving 240, so one comparison checks both ends of the range.
  if (!path) return false;
  if (path[0] == '\\' && path[1] == '\\') return true;
  return (u8)(path[0] - 'A') < win32::DRIVE_LETTER_COUNT && path[1] == ':' && path[2] == 0;
}

namespace {

// Returns null on success, else the error text. The access details filled in by the lock calls are
// not needed here and are dropped.
const char* lockRecordedVolume(const char* path) {
  if (path[0] != '\\') {
    win32::DriveAccess access;
    u8 fat32 = 0, readOnly = 0;
    return win32::lockLogical(path[0], &access, &fat32, &readOnly);
  }
  W32Handle h;
  u8 readOnly;
  return win32::lockVolume(path, &h, &readOnly);
}

void releaseRecordedVolume(const char* path, bool written) {
  if (path[0] != '\\')
    win32::releaseLogicalLockAt(win32::findLogicalLock(path[0]), written);
  else
    win32::releaseVolumeLock(path, written);
}

}  // namespace

// All or nothing for the paths from fromIndex on: when one lock fails, those taken by this call
// are released and the error is returned. With fromIndex 1 and a failure at 3, paths 2 and 1 are
// released, in that order, as not written; path 0 is untouched.
const char* Support_Bloc::lockVolumes(u32 fromIndex) {
  size_t n = paths.getCount();
  for (size_t i = fromIndex; i < n; i++) {
    if (!isDrivePath(paths[i])) continue;
    const char* error = lockRecordedVolume(paths[i]);
    if (error) {
      for (size_t j = i; j > fromIndex; j--)
        if (isDrivePath(paths[j - 1])) releaseRecordedVolume(paths[j - 1], false);
      return error;
    }
  }
  return nullptr;
}

// While this pointer is null, unlockVolumes reports every volume as not written.
bool (*mediumWrittenQuery)(const Support_Bloc* support) = nullptr;

// The written state is asked once, before the first release, so all volumes of the support get the
// same answer. Locks go in the reverse order of lockVolumes, and i stays one above the index so
// that the unsigned count can end at zero.
void Support_Bloc::unlockVolumes(u32 fromIndex) {
  bool written = mediumWrittenQuery && mediumWrittenQuery(this);
  for (size_t i = paths.getCount(); i > fromIndex; i--)
    if (isDrivePath(paths[i - 1])) releaseRecordedVolume(paths[i - 1], written);
}
