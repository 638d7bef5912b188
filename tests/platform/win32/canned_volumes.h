// Canned volumes for the lock layer and the device supports: each drive letter's volume
// answers opens, locks and the device requests as its table row says, and every call is
// recorded ("open D: rw", "lock D:", "dismount D:", ...).
#ifndef QV_TESTS_CANNED_VOLUMES_H
#define QV_TESTS_CANNED_VOLUMES_H

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "canned_win32.h"

// Replaces the volume and device entries of win32Api with answers drawn from in-memory rows. A
// test calls install(), then adds a row to table() under a one-character key. CreateFileA reduces
// its path to such a key and ties a new handle to it, and DeviceIoControl goes from the handle
// through the key back to the row. Rows, call log, open handles and slept time are shared statics
// that install() clears.
struct CannedVolume {
  bool writable = true;    // opens for reading and writing
  bool lockable = true;    // FSCTL_LOCK_VOLUME succeeds
  u32 mediaType = 12;      // fixed media
  u32 bytesPerSector = 512;
  // The default geometry spans 10 * 255 * 63 sectors of 512 bytes, 82252800 bytes, so the default
  // partition, which ends at 1048576 + 2097152 = 3145728, lies inside it.
  u64 cylinders = 10;
  u32 heads = 255;
  u32 sectors = 63;
  i64 start = 1048576;     // partition offset in bytes
  i64 length = 512 * 4096; // partition length in bytes
  u32 driveType = 3;
  u32 diskNumber = 99;      // the disk the volume lies on (storage device number)
};

struct CannedVolumes {
  static std::map<char, CannedVolume>& table() {
    static std::map<char, CannedVolume> t;
    return t;
  }
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static std::map<W32Handle, char>& handles() {
    static std::map<W32Handle, char> h;
    return h;
  }
  static u32& sleeps() {
    static u32 s = 0;
    return s;
  }
  static std::string name(W32Handle h) { return std::string(1, handles()[h]) + ":"; }
  // Opens that are still open.
  static size_t openCount() { return handles().size(); }
  static int count(const std::string& call) {
    int n = 0;
    for (const std::string& c : calls()) n += c == call;
    return n;
  }

  // Expects a CannedWin32 to be alive: its constructor supplies the GetLastError that reads the
  // errors set here, and its destructor puts back the entries replaced here. The table starts
  // empty, so opens fail until the test adds rows.
  static void install() {
    table().clear();
    calls().clear();
    handles().clear();
    sleeps() = 0;
    win32Api.CreateFileA = [](const char* n, u32 access, u32, u32, u32) -> W32Handle {
      // "\\\\.\\PHYSICALDRIVEn" stands in the table as the digit n.
      char diskKey[8] = "\\\\.\\0:";
      // Just one digit may follow, so PHYSICALDRIVE1 becomes the key '1', while PHYSICALDRIVE12 is
      // left as it is and then fails the six-character test below.
      if (strncmp(n, "\\\\.\\PHYSICALDRIVE", 17) == 0 && n[17] >= '0' && n[17] <= '9' && n[18] == 0) {
        diskKey[4] = n[17];
        n = diskKey;
      }
      // "\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition9" stands in the table as 'p'.
      if (strcmp(n, "\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition9") == 0) n = "\\\\.\\p:";
      // "\\\\?\\Volume{k}" stands in the table as the character k.
      char volumeKey[8] = "\\\\.\\v:";
      if (strncmp(n, "\\\\?\\Volume{", 11) == 0 && n[11] && strcmp(n + 12, "}") == 0) {
        volumeKey[4] = n[11];
        n = volumeKey;
      }
      // "\\\\.\\X:"
      if (strlen(n) != 6 || strncmp(n, "\\\\.\\", 4) != 0 || n[5] != ':' || !table().count(n[4])) {
        CannedWin32::lastError() = 2;
        return W32_INVALID_HANDLE;
      }
      CannedVolume& v = table()[n[4]];
      bool write = (access & W32_GENERIC_WRITE) != 0;
      // A row that isn't writable refuses a write open with error 5 but still grants a read-only
      // one. Refused opens leave no trace in calls().
      if (write && !v.writable) {
        CannedWin32::lastError() = 5;
        return W32_INVALID_HANDLE;
      }
      static intptr_t next = 0x100;
      W32Handle h = (W32Handle)(next++);
      handles()[h] = n[4];
      calls().push_back(std::string("open ") + n[4] + ": " + (write ? "rw" : "ro"));
      return h;
    };
    win32Api.CloseHandle = [](W32Handle h) -> W32Bool {
      // The record comes before the erase, since name() needs the letter and its operator[] would
      // put a missing handle back into the map, where openCount() would count it.
      calls().push_back("close " + name(h));
      handles().erase(h);
      return 1;
    };
    win32Api.FlushFileBuffers = [](W32Handle) -> W32Bool { return 1; };
    win32Api.Sleep = [](u32 ms) { sleeps() += ms; };
    win32Api.DeviceIoControl = [](W32Handle h, u32 code, void*, u32, void* out, u32 outSize,
                                  u32* returned) -> W32Bool {
      *returned = 0;
      if (!handles().count(h)) {
        CannedWin32::lastError() = 6;
        return 0;
      }
      // The row is looked up on each request, so a test can change it while the volume is open and
      // the next request sees the change.
      CannedVolume& v = table()[handles()[h]];
      switch (code) {
        case W32_FSCTL_LOCK_VOLUME:
          // Logged before the outcome is decided, so count() on this call counts attempts, refused
          // ones included.
          calls().push_back("lock " + name(h));
          if (!v.lockable) CannedWin32::lastError() = 5;
          return v.lockable;
        case W32_FSCTL_UNLOCK_VOLUME: calls().push_back("unlock " + name(h)); return 1;
        case W32_FSCTL_DISMOUNT_VOLUME: calls().push_back("dismount " + name(h)); return 1;
        case W32_FSCTL_ALLOW_EXTENDED_DASD_IO: return 1;
        case W32_IOCTL_STORAGE_GET_DEVICE_NUMBER: {
          if (v.diskNumber == 99 || outSize < sizeof(W32StorageDeviceNumber)) return 0;
          W32StorageDeviceNumber d = {W32_FILE_DEVICE_DISK, v.diskNumber, 1};
          memcpy(out, &d, sizeof d);
          *returned = sizeof d;
          return 1;
        }
        case W32_IOCTL_DISK_UPDATE_PROPERTIES: calls().push_back("update " + name(h)); return 1;
        case W32_IOCTL_DISK_GET_DRIVE_GEOMETRY: {
          if (outSize < sizeof(W32DiskGeometry)) return 0;
          W32DiskGeometry g = {(i64)v.cylinders, v.mediaType, v.heads, v.sectors, v.bytesPerSector};
          memcpy(out, &g, sizeof g);
          *returned = sizeof g;
          return 1;
        }
        case W32_IOCTL_DISK_GET_PARTITION_INFO_EX: {
          if (outSize < 144) return 0;
          memset(out, 0, 144);
          W32PartitionInformationExHead p = {0, v.start, v.length, 1, 0};
          memcpy(out, &p, sizeof p);
          *returned = 144;
          return 1;
        }
        default:
          CannedWin32::lastError() = 1;
          return 0;
      }
    };
    win32Api.FindFirstVolumeA = [](char*, u32) -> W32Handle { return W32_INVALID_HANDLE; };
    win32Api.QueryDosDeviceA = [](const char*, char*, u32) -> u32 { return 0; };
    win32Api.GetVolumePathNamesForVolumeNameA = [](const char*, char* names, u32 size, u32* needed) -> W32Bool {
      if (size < 2) return 0;
      names[0] = names[1] = 0;
      *needed = 2;
      return 1;
    };
    win32Api.GetDriveTypeA = [](const char* root) -> u32 {
      // Only the first character of the root counts, and count() keeps an unknown letter from
      // being added to the table by operator[].
      return table().count(root[0]) ? table()[root[0]].driveType : 1;
    };
  }
};

#endif
