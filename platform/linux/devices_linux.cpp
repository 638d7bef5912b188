// Linux block-device discovery: the walk of the device directories, the classification of
// each node by its device numbers, the kernel's own list of block devices for the disks
// the fixed families do not know, and the naming of partition devices.
#include "platform/devices.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "platform/linux/large_files_linux.h"
#include "platform/mounts.h"

// Walks a fixed set of device directories and turns the block nodes found there into a list,
// steered by a mode for floppies, whole disks or partitions. A node's major and minor numbers give
// it a fixed slot, a partition class or nothing, and sysfs is asked about nodes those rules do not
// settle. Listed nodes can then be opened and asked for their geometry, through descriptors kept
// between beginDeviceScan and endDeviceScan. The naming functions go from disk to partition path
// and back with a prefix table. The disk and floppy lists keep their first scan until
// freeDeviceLists.
const char* const blockDeviceDirectories[BLOCK_DEVICE_DIRECTORY_COUNT] = {
    "/dev", "/dev/rd", "/dev/cciss", "/dev/ataraid", "/dev/iseries", "/dev/sx8", "/dev/mapper",
    "/dev/md"};

// The first matching prefix wins, so longer prefixes must stand before shorter ones: with "/dev"
// first, /dev/cciss/c0d0 would never reach its own row. FIRST_GENERIC_ROW counts the rows before
// "/dev" and has to move when a row is added or taken out.
const T_PartitionName partitionNameTable[PARTITION_NAME_ROWS] = {
    {"/dev/ataraid", "p"}, {"/dev/iseries", ""}, {"/dev/cciss", "p"}, {"/dev/mapper", ""},
    {"/dev/md/md_d", "p"}, {"/dev/md/d", "p"},   {"/dev/md_d", "p"},  {"/dev/sx8", "p"},
    {"/dev/md", "p"},      {"/dev/rd", "p"},     {"/dev", ""},        {"", ""}};

// The two generic rows of the table: names under them follow the kernel's own rule, a
// separator "p" after a name that ends in a digit (nvme0n1p1, loop0p1, mmcblk0p2).
static const u32 FIRST_GENERIC_ROW = 10;

// The scan puts its root directory in front of this path, while the geometry and whole-disk
// lookups use it alone.
const char* sysfsRoot = "/sys";

// These values are positions in blockDeviceDirectories. The scan passes its loop index as the
// directory index, so both must keep the same order.
enum {
  DIR_DEV = 0,
  DIR_RD = 1,
  DIR_CCISS = 2,
  DIR_ATARAID = 3,
  DIR_ISERIES = 4,
  DIR_SX8 = 5,
  DIR_MAPPER = 6,
  DIR_MD = 7
};

// The order matters: a major's position here, doubled, is the slot of its first disk.
static const u32 ideMajors[10] = {3, 22, 33, 34, 56, 57, 88, 89, 90, 91};
static const u32 EXTENDED_MAJOR = 259;  // dynamic numbers: NVMe, loop partitions, ...

// The library macros do the splitting because a Linux device number does not keep major and minor
// in two plain adjacent fields; a minor above 255 has its high bits elsewhere.
u32 deviceMajor(u64 deviceNumber) { return (u32)major((dev_t)deviceNumber); }
u32 deviceMinor(u64 deviceNumber) { return (u32)minor((dev_t)deviceNumber); }
u64 makeDeviceNumber(u32 maj, u32 min) { return (u64)makedev(maj, min); }

// --- small text helpers -------------------------------------------------------------

static char* joinText(const char* a, const char* b, const char* c) {
  // The first call has no buffer and only measures; the second writes into a block of that length
  // plus the terminator. The caller frees the result.
  i32 n = formatText(0, 0, "%s%s%s", a, b, c);
  char* text = (char*)allocateMemory((u64)n + 1);
  formatText(text, (u64)n + 1, "%s%s%s", a, b, c);
  return text;
}

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An empty string passes, so callers that need at least one digit must check for that themselves.
static bool onlyDigits(const char* s) {
  for (; *s; s++)
    if (!isDigit(*s)) return false;
  return true;
}

static bool beginsWith(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// --- the fixed families ---------------------------------------------------------------

static int ideIndex(u32 maj) {
  for (int i = 0; i < 10; i++)
    if (ideMajors[i] == maj) return i;
  return -1;
}

// Sixteen majors in three ranges, with 16 whole disks each; wholeDiskSlot gives each range its own
// formula.
static bool isScsiMajor(u32 maj) {
  return maj == 8 || (maj >= 65 && maj <= 71) || (maj >= 128 && maj <= 135);
}

static bool isRdMajor(u32 maj) { return (maj >= 48 && maj <= 55) || (maj >= 136 && maj <= 143); }

// The bound of 256 keeps the quotient small enough for the slot formulas: with step 16 the last
// whole disk is minor 240, which gives 15.
static bool wholeMultiple(u32 min, u32 step) { return min < 256 && min % step == 0; }

// Majors that some row of the whole-disk table gives to /dev nodes.
static bool isDevFamilyMajor(u32 maj) {
  return maj == 2 || ideIndex(maj) >= 0 || isScsiMajor(maj) || maj == 13;
}

// The md-style family: partitionable software RAID. Plain md devices (major 9) are
// partition devices, never disks.
static bool isMdStyle(u32 directoryIndex, const char* path, u32 maj) {
  // This test must come before the directory test, since plain md nodes can also stand in /dev/md.
  if (maj == 9) return false;
  if (directoryIndex == DIR_MD) return true;
  return directoryIndex == DIR_DEV && beginsWith(path, "/dev/md") && !isDevFamilyMajor(maj);
}

// Gives each whole disk a position computed from its numbers alone, so the list order does not
// depend on the order in which readdir returns the nodes. The slot is written only when the answer
// is true.
static bool wholeDiskSlot(u32 directoryIndex, const char* path, u32 maj, u32 min, u32* slot) {
  switch (directoryIndex) {
    case DIR_DEV: {
      int ide = ideIndex(maj);
      // Two disks per major, at minors 0 and 64. Major 22 is entry 1 of the table, so its minor 64
      // gives 2 * 1 + 1 = slot 3; the ten majors fill slots 0 to 19.
      if (ide >= 0) {
        if (min != 0 && min != 64) return false;
        *slot = 2 * (u32)ide + (min == 64 ? 1 : 0);
        return true;
      }
      if (isScsiMajor(maj)) {
        if (!wholeMultiple(min, 16)) return false;
        // The constants join the three ranges without a gap: major 8 takes 20 to 35, major 65
        // starts at 16 * 65 - 1004 = 36, major 71 ends at 147, and major 128 starts at 16 * 128 -
        // 1900 = 148.
        if (maj == 8)
          *slot = 20 + min / 16;
        else if (maj <= 71)
          *slot = 16 * maj - 1004 + min / 16;
        else
          *slot = 16 * maj - 1900 + min / 16;
        return true;
      }
      if (maj == 13) {
        if (min != 0 && min != 64) return false;
        *slot = min == 64 ? 277 : 276;
        return true;
      }
      // Other majors in /dev leave the switch and may still be taken by the md-style test below.
      break;
    }
    case DIR_RD:
      if (!isRdMajor(maj) || !wholeMultiple(min, 8)) return false;
      *slot = (maj <= 55 ? 8 * maj - 106 : 8 * maj - 746) + min / 8;
      return true;
    case DIR_CCISS:
      // Major 104 starts at 16 * 104 - 874 = 790 and major 111 ends at 917, just before the 918 of
      // the next directory.
      if (maj < 104 || maj > 111 || !wholeMultiple(min, 16)) return false;
      *slot = 16 * maj - 874 + min / 16;
      return true;
    case DIR_ATARAID:
      if (maj != 114 || !wholeMultiple(min, 16)) return false;
      *slot = 918 + min / 16;
      return true;
    case DIR_ISERIES:
      if (maj != 112 || !wholeMultiple(min, 8)) return false;
      *slot = 934 + min / 8;
      return true;
    case DIR_SX8:
      if (maj != 160 && maj != 161) return false;
      if (!wholeMultiple(min, 32)) return false;
      *slot = 32 * maj - 4154 + min / 32;
      return true;
    default:
      break;
  }
  if (isMdStyle(directoryIndex, path, maj)) {
    // Each array takes 64 minors, so the limit 16320 = 255 * 64 allows 256 disks, at slots 1030 to
    // 1285.
    if (min % 64 != 0 || min > 16320) return false;
    *slot = 1030 + min / 64;
    return true;
  }
  return false;
}

// Sorts a node for partition mode. A whole IDE or SCSI disk becomes a candidate, which the scan
// lists only if no partition of it turns up; other families ignore their whole disks here.
static T_BlockDeviceClass partitionClass(u32 directoryIndex, const char* path, u32 maj,
                                         u32 min) {
  switch (directoryIndex) {
    case DIR_DEV:
      if (ideIndex(maj) >= 0) {
        if (min == 0 || min == 64) return DEVICE_DISK_CANDIDATE;
        // The low six bits are the partition number within a disk. Minor 65 gives 1 and is a
        // partition; minor 128 gives 0 but is no disk of this family, so it is ignored.
        return (min & 63) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
      }
      if (isScsiMajor(maj)) {
        if (wholeMultiple(min, 16)) return DEVICE_DISK_CANDIDATE;
        return (min & 15) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
      }
      if (maj == 13) return (min & 63) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
      // The numbers of this major do not tell a disk from a partition, so this answer is
      // provisional; the scan lets sysfs correct it.
      if (maj == EXTENDED_MAJOR) return DEVICE_PARTITION;
      if (maj == 9) return min <= 255 ? DEVICE_PARTITION : DEVICE_IGNORED;
      if (beginsWith(path, "/dev/md"))
        return (min & 63) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
      return DEVICE_IGNORED;
    case DIR_RD:
      return isRdMajor(maj) && (min & 7) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
    case DIR_CCISS:
      return maj >= 104 && maj <= 111 && (min & 15) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
    case DIR_ATARAID:
      return maj == 114 && (min & 15) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
    case DIR_ISERIES:
      return maj == 112 && (min & 7) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
    case DIR_SX8:
      return (maj == 160 || maj == 161) && (min & 31) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
    case DIR_MAPPER:
      // Majors 1 and 7 are RAM disks and loop devices, which are not offered from this directory.
      return maj != 1 && maj != 7 ? DEVICE_PARTITION : DEVICE_IGNORED;
    case DIR_MD:
      if (maj == 9) return min <= 255 ? DEVICE_PARTITION : DEVICE_IGNORED;
      return (min & 63) != 0 ? DEVICE_PARTITION : DEVICE_IGNORED;
    default:
      return DEVICE_IGNORED;
  }
}

// Decides from its arguments alone, without touching the device. The slot has a meaning only with
// DEVICE_AT_SLOT; a null slot or path is accepted and replaced by a local variable or an empty
// text.
T_BlockDeviceClass classifyBlockDevice(u32 mode, u32 directoryIndex, const char* path,
                                       u64 deviceNumber, u32* slot) {
  u32 maj = deviceMajor(deviceNumber);
  u32 min = deviceMinor(deviceNumber);
  u32 ignored;
  if (!slot) slot = &ignored;
  if (!path) path = "";
  switch (mode) {
    case SCAN_FLOPPIES:
      // The mask lets through bits 0, 1 and 7 only, so the minors 0 to 3 and 128 to 131 remain.
      // Minor 129 becomes 1 + 4 = slot 5.
      if (directoryIndex != DIR_DEV || maj != 2 || (min & ~0x83u) != 0) return DEVICE_IGNORED;
      *slot = (min & 3) + ((min & 0x80) ? 4 : 0);
      return DEVICE_AT_SLOT;
    case SCAN_DISKS:
      return wholeDiskSlot(directoryIndex, path, maj, min, slot) ? DEVICE_AT_SLOT
                                                                 : DEVICE_IGNORED;
    case SCAN_PARTITIONS:
      return partitionClass(directoryIndex, path, maj, min);
    default:
      return DEVICE_IGNORED;
  }
}

// --- the kernel's list of block devices -------------------------------------------------

// Reads a small attribute file of /sys into buffer (NUL-terminated, trailing blanks off).
static bool readAttribute(const char* path, char* buffer, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte is held back for the terminator, so size must be at least 1. A longer value is cut
  // off without notice.
  ssize_t n = read(fd, buffer, size - 1);
  close(fd);
  if (n < 0) return false;
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) n--;
  buffer[n] = 0;
  return true;
}

static bool pathExists(const char* path) {
  struct stat st;
  // lstat does not follow links, so a link counts as existing even when its target is gone.
  return lstat(path, &st) == 0;
}

// A whole device of /sys/block that the extra family takes: not memory, not optical, not
// a device-mapper or RAID node (those are offered as partition devices), not a name of the
// fixed families, and a loop device only while a file is attached to it.
static bool isExtraDiskName(const char* sysBlock, const char* name) {
  // These are prefixes, not whole names: "sd" also refuses sda and sdaa.
  static const char* const refused[] = {"dm-", "md", "ram", "zram", "sr", "fd", "hd", "sd"};
  for (const char* prefix : refused)
    if (beginsWith(name, prefix)) return false;
  if (beginsWith(name, "loop")) {
    // The backing_file entry is present in sysfs only while a file is attached, so its existence
    // is enough and its content is not read.
    char* backing = joinText(sysBlock, "/", name);
    char* file = joinText(backing, "/loop/backing_file", "");
    bool attached = pathExists(file);
    free(file);
    free(backing);
    return attached;
  }
  return true;
}

static char* sysPath(const char* root, const char* rest) {
  return joinText(root, sysfsRoot, rest);
}

// The kernel's name of the device with this number, whether it is a partition, and the
// name of the disk it belongs to (itself for a whole disk). Heap strings; false when the
// kernel does not know the number.
static bool sysfsDeviceOf(const char* root, u64 deviceNumber, char** name, char** diskName,
                          bool* isPartition) {
  // The entry is a link named after the numbers. For 8:1 its target ends in a path such as
  // block/sda/sda1: the last component is the device and, for a partition, the one before it is
  // the disk.
  char number[48];
  formatText(number, sizeof number, "/dev/block/%u:%u", deviceMajor(deviceNumber),
             deviceMinor(deviceNumber));
  char* link = sysPath(root, number);
  char target[4096];
  // readlink writes no terminator, so one byte is kept free and the end is set by hand below.
  ssize_t n = readlink(link, target, sizeof target - 1);
  bool found = false;
  if (n > 0) {
    target[n] = 0;
    char* last = strrchr(target, '/');
    if (last && last[1]) {
      *last = 0;
      // The last slash has just been overwritten with a terminator, so this search finds the one
      // before it and parent + 1 is the name of the enclosing directory.
      const char* parent = strrchr(target, '/');
      char* partitionFile = joinText(link, "/partition", "");
      *isPartition = pathExists(partitionFile);
      free(partitionFile);
      *name = checkedStrdup(last + 1);
      *diskName = checkedStrdup(*isPartition && parent ? parent + 1 : last + 1);
      found = true;
    }
  }
  free(link);
  return found;
}

static bool sameBlockNode(const char* path, u64 deviceNumber) {
  struct stat st;
  // The number is compared as well as the type, so a stale node that carries the right name but
  // belongs to another device is turned down.
  return lstat(path, &st) == 0 && S_ISBLK(st.st_mode) && (u64)st.st_rdev == deviceNumber;
}

// Appends the whole devices of /sys/block that no fixed family knows, in name order.
static void addExtraDisks(StringArray& list, const char* root) {
  char* sysBlock = sysPath(root, "/block");
  DIR* dir = opendir(sysBlock);
  if (!dir) {
    free(sysBlock);
    return;
  }
  StringArray names;
  while (struct dirent* entry = readdir(dir)) {
    // Skips "." and ".." together with hidden names.
    if (entry->d_name[0] == '.') continue;
    // readdir promises no order, so each name goes in at its sorted place.
    names.insert(entry->d_name, names.findSorted(entry->d_name));
  }
  closedir(dir);
  char* devDir = joinText(root, "/dev/", "");
  for (size_t i = 0; i < names.getCount(); i++) {
    const char* name = names[i];
    if (!isExtraDiskName(sysBlock, name)) continue;
    char* devFile = joinText(sysBlock, "/", name);
    char* devAttr = joinText(devFile, "/dev", "");
    char value[64];
    unsigned maj = 0, min = 0;
    bool known = readAttribute(devAttr, value, sizeof value) &&
                 sscanf(value, "%u:%u", &maj, &min) == 2;
    free(devAttr);
    free(devFile);
    if (!known) continue;
    u64 number = makeDeviceNumber(maj, min);
    char* path = joinText(devDir, name, "");
    // A device is added only if the number rules do not already give it a slot, its path is not
    // listed yet, and the node under /dev has the number sysfs reported. The root is cut off first
    // because the rules look at paths that begin with /dev.
    if (classifyBlockDevice(SCAN_DISKS, DIR_DEV, path + strlen(root), number, 0) ==
            DEVICE_IGNORED &&
        list.find(path) == list.getCount() && sameBlockNode(path, number))
      list.add(path);
    free(path);
  }
  free(devDir);
  free(sysBlock);
}

// Partition mode: what the kernel's list says of a /dev node the fixed families ignore
// (or, for the extended major, take for a partition although it is a whole disk).
static T_BlockDeviceClass extraPartitionClass(const char* root, u64 deviceNumber) {
  char* name = 0;
  char* diskName = 0;
  bool isPartition = false;
  T_BlockDeviceClass result = DEVICE_IGNORED;
  // On failure both names stay null, which free accepts, and the answer remains DEVICE_IGNORED.
  if (sysfsDeviceOf(root, deviceNumber, &name, &diskName, &isPartition)) {
    char* sysBlock = sysPath(root, "/block");
    // The disk's name is tested, not the partition's, so partitions of a refused disk or of a
    // detached loop device are refused too.
    if (isExtraDiskName(sysBlock, diskName))
      result = isPartition ? DEVICE_PARTITION : DEVICE_DISK_CANDIDATE;
    free(sysBlock);
  }
  free(name);
  free(diskName);
  return result;
}

// --- the scan session --------------------------------------------------------------------

void (*deviceOpenObserver)(const char* path, int flags) = nullptr;

int openDeviceNode(const char* path, int flags) {
  // The observer is told before the open, so it also hears of attempts that fail; it sees the
  // caller's flags without O_CLOEXEC.
  if (deviceOpenObserver) deviceOpenObserver(path, flags);
  return open(path, flags | O_CLOEXEC);
}

namespace {
// One entry per path asked for in the session. The session owns the descriptor, and
// closeScannedDevices is where it is closed.
struct T_ScannedDevice {
  char* path;  // owned
  int fd;      // -1: the open failed (not tried again in this scan)
};
u32 scanDepth = 0;
BasicArray<T_ScannedDevice> scannedDevices;
StringArray scannedDirectories;  // the directories read by this scan
StringArray scannedNodes;        // their entries, as directory '/' name

void closeScannedDevices() {
  for (size_t i = 0; i < scannedDevices.getCount(); i++) {
    if (scannedDevices[i].fd >= 0) close(scannedDevices[i].fd);
    free(scannedDevices[i].path);
  }
  scannedDevices.clear();
  scannedDirectories.clear();
  scannedNodes.clear();
}

void readDirectoryNodes(const char* directory, StringArray& out) {
  DIR* dir = opendir(directory);
  if (!dir) return;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    char* path = joinText(directory, "/", entry->d_name);
    out.add(path);
    free(path);
  }
  closedir(dir);
}
}  // namespace

void beginDeviceScan() {
  // Sessions nest: only the outermost call clears the caches and takes the mount table snapshot,
  // and only its matching end releases them.
  if (scanDepth++ == 0) {
    closeScannedDevices();
    beginMountTableSnapshot();
  }
}

void endDeviceScan() {
  // An end without a begin is ignored; otherwise the unsigned depth would wrap around and the
  // session would seem to run for good.
  if (scanDepth == 0) return;
  if (--scanDepth == 0) {
    closeScannedDevices();
    endMountTableSnapshot();
  }
}

bool deviceScanRunning() { return scanDepth != 0; }

// Opens a path at most once per session and hands the same descriptor to everyone who asks.
// Callers must not close it, and they share its file position, so they cannot rely on where an
// earlier read left it. Without a session the answer is -1.
int scannedDeviceDescriptor(const char* path) {
  if (scanDepth == 0 || !path) return -1;
  for (size_t i = 0; i < scannedDevices.getCount(); i++)
    if (strcmp(scannedDevices[i].path, path) == 0) return scannedDevices[i].fd;
  T_ScannedDevice device;
  device.path = checkedStrdup(path);
  // Read-only and shared: the scan only asks and reads, and leaves others free to mount or
  // claim the device meanwhile.
  device.fd = openDeviceNode(path, O_RDONLY);
  scannedDevices.add(device);
  return device.fd;
}

// Appends the nodes whose path is the prefix followed by digits only. For /dev/nvme0n1p that takes
// /dev/nvme0n1p2 but neither the bare prefix nor /dev/nvme0n1p2x.
void deviceNodesAfterPrefix(const char* prefix, StringArray& out) {
  if (!prefix) return;
  const char* slash = strrchr(prefix, '/');
  if (!slash) return;
  size_t directoryLength = (size_t)(slash - prefix);
  char* directory = (char*)allocateMemory(directoryLength + 2);
  memcpy(directory, prefix, directoryLength);
  directory[directoryLength] = 0;
  if (directoryLength == 0) strcpy(directory, "/");
  StringArray own;
  StringArray* nodes = &own;
  if (scanDepth != 0) {
    // The directory is recorded before it is read, so one that cannot be opened is not tried again
    // in this session.
    if (scannedDirectories.find(directory) == scannedDirectories.getCount()) {
      scannedDirectories.add(directory);
      readDirectoryNodes(directory, scannedNodes);
    }
    nodes = &scannedNodes;
  } else {
    readDirectoryNodes(directory, own);
  }
  size_t prefixLength = strlen(prefix);
  for (size_t i = 0; i < nodes->getCount(); i++) {
    const char* node = (*nodes)[i];
    // scannedNodes mixes entries of several directories; comparing the full path keeps the others
    // out.
    if (node && strncmp(node, prefix, prefixLength) == 0 && node[prefixLength] &&
        onlyDigits(node + prefixLength))
      out.add(node);
  }
  free(directory);
}

// --- geometry ---------------------------------------------------------------------------

// The start of a partition device in 512-byte units as the kernel's device list gives it;
// false when the list has no such value.
static bool sysfsStartSector(const struct stat& st, u64* start512) {
  char path[96];
  char value[64];
  formatText(path, sizeof path, "%s/dev/block/%u:%u/start", sysfsRoot, deviceMajor(st.st_rdev),
             deviceMinor(st.st_rdev));
  if (!readAttribute(path, value, sizeof value)) return false;
  char* end = 0;
  unsigned long long start = strtoull(value, &end, 10);
  // Text left after the number makes the whole value invalid.
  if (!end || *end != 0) return false;
  *start512 = start;
  return true;
}

bool queryDeviceGeometry(int fd, T_DeviceGeometry* geometry) {
  struct hd_geometry answer;
  // Cleared first, so fields that no source fills stay zero and fromKernelRequest stays false on
  // the fallback path.
  memset(geometry, 0, sizeof *geometry);
  if (ioctl(fd, HDIO_GETGEO, &answer) == 0) {
    geometry->heads = answer.heads;
    geometry->sectorsPerTrack = answer.sectors;
    geometry->cylinders = answer.cylinders;
    geometry->start512 = answer.start;
    geometry->fromKernelRequest = true;
    // The request's start field is a long: a 32-bit process gets the low half of a start
    // past 2 TiB. The kernel's device list has the whole value.
    if (sizeof answer.start < sizeof(u64)) {
      struct stat st;
      u64 start = 0;
      // The sysfs value is taken only when its low 32 bits agree with the request: 4294969344 fits
      // an answer of 2048, since it is 2^32 + 2048. If they differ, the request's own value stays.
      if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && sysfsStartSector(st, &start) &&
          (u32)start == (u32)answer.start)
        geometry->start512 = start;
    }
    return true;
  }
  // These four codes are taken to mean that the request is not supported. Another error is treated
  // as a failure of the device itself and ends the query.
  if (errno != ENOTTY && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return false;
  // A driver without the request: a block device with a size still is a device.
  struct stat st;
  u64 bytes = 0;
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // A size of zero, as from a drive without a medium, counts as no device.
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes == 0) return false;
  u64 start = 0;
  if (sysfsStartSector(st, &start)) geometry->start512 = start;
  return true;
}

u64 geometryStartSector(const T_DeviceGeometry& geometry, u16 sectorSize) {
  // Sizes up to 512 leave the start as it is, which also keeps the divisor below at 1 or more.
  // With 4096-byte sectors, 2048 becomes 2048 / 8 = 256.
  if (sectorSize <= 512) return geometry.start512;
  return geometry.start512 / (sectorSize / 512);
}

static bool answersGeometry(const char* path) {
  T_DeviceGeometry geometry;
  if (deviceScanRunning()) {
    // The scan's descriptor stays for the supports that list the device next.
    int fd = scannedDeviceDescriptor(path);
    return fd >= 0 && queryDeviceGeometry(fd, &geometry);
  }
  int fd = openDeviceNode(path, O_RDONLY);
  if (fd < 0) return false;
  bool ok = queryDeviceGeometry(fd, &geometry);
  close(fd);
  return ok;
}

// --- the scan ---------------------------------------------------------------------------

void scanBlockDevicesAt(u32 mode, StringArray& list, const char* root, bool probe) {
  if (!root) root = "";
  size_t rootLength = strlen(root);
  // Slots count from here, so entries the caller already had in the list are not overwritten.
  size_t base = list.getCount();
  StringArray candidates;
  for (u32 d = 0; d < BLOCK_DEVICE_DIRECTORY_COUNT; d++) {
    char* directory = joinText(root, blockDeviceDirectories[d], "");
    DIR* dir = opendir(directory);
    if (!dir) {
      free(directory);
      continue;
    }
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      char* path = joinText(directory, "/", entry->d_name);
      const char* logical = path + rootLength;
      struct stat st;
      // Since lstat does not follow links, a symbolic link to a block device is skipped and the
      // device is not listed a second time under that name.
      if (list.find(path) != list.getCount() || lstat(path, &st) != 0 ||
          !S_ISBLK(st.st_mode)) {
        free(path);
        continue;
      }
      u64 number = (u64)st.st_rdev;
      u32 slot = 0;
      T_BlockDeviceClass kind = classifyBlockDevice(mode, d, logical, number, &slot);
      if (mode == SCAN_PARTITIONS && d == DIR_DEV &&
          (kind == DEVICE_IGNORED ||
           (kind == DEVICE_PARTITION && deviceMajor(number) == EXTENDED_MAJOR))) {
        // An answer of DEVICE_IGNORED changes nothing, so a node of the extended major stays a
        // partition when sysfs does not know it. A whole disk such as nvme0n1 turns from partition
        // into candidate here.
        T_BlockDeviceClass extra = extraPartitionClass(root, number);
        if (extra != DEVICE_IGNORED) kind = extra;
      }
      if (kind == DEVICE_AT_SLOT)
        list.set(path, base + slot);
      else if (kind == DEVICE_PARTITION)
        list.add(path);
      else if (kind == DEVICE_DISK_CANDIDATE && candidates.find(path) == candidates.getCount())
        candidates.add(path);
      free(path);
    }
    closedir(dir);
    free(directory);
  }
  // This has to follow the walk: the extra disks are appended at the end, and a disk appended
  // earlier could sit at an index that a slot needs.
  if (mode == SCAN_DISKS) addExtraDisks(list, root);
  if (mode == SCAN_PARTITIONS) {
    // Runs after all directories are read, because only then is it known which candidates have
    // partitions. A disk without any, perhaps holding a file system directly, is listed itself.
    for (size_t c = 0; c < candidates.getCount(); c++) {
      char* prefix = partitionDevicePrefix(candidates[c] + rootLength);
      bool hasPartition = false;
      size_t prefixLength = prefix ? strlen(prefix) : 0;
      for (size_t i = 0; prefix && i < list.getCount() && !hasPartition; i++) {
        const char* entry = list[i];
        if (!entry || strlen(entry) < rootLength || strncmp(entry, root, rootLength) != 0)
          continue;
        entry += rootLength;
        // For the candidate /dev/nvme0n1 the prefix is /dev/nvme0n1p, so a listed /dev/nvme0n1p1
        // keeps the whole disk out.
        hasPartition = strncmp(entry, prefix, prefixLength) == 0 && onlyDigits(entry + prefixLength);
      }
      if (!hasPartition && list.find(candidates[c]) == list.getCount()) list.add(candidates[c]);
      free(prefix);
    }
  }
  if (probe && mode != SCAN_FLOPPIES) {
    // A device that gives no geometry is set to null rather than removed, so the indexes hold
    // during the loop. Entries the caller brought along are checked as well.
    for (size_t i = 0; i < list.getCount(); i++)
      if (list[i] && !answersGeometry(list[i])) list.set(0, i);
  }
  // Closes the gaps left by unused slots and failed probes. Going backwards means a removal shifts
  // only entries already looked at.
  for (size_t i = list.getCount(); i > 0; i--)
    if (!list[i - 1]) list.remove(i - 1);
}

void scanBlockDevices(u32 mode, StringArray& list) { scanBlockDevicesAt(mode, list, "", true); }

// --- naming -----------------------------------------------------------------------------

static int partitionRowOf(const char* path) {
  for (u32 row = 0; row < PARTITION_NAME_ROWS; row++)
    if (beginsWith(path, partitionNameTable[row].prefix)) return (int)row;
  return -1;
}

// Returns the text to which a partition number is appended, as a heap string the caller frees.
// /dev/nvme0n1 ends in a digit and gives /dev/nvme0n1p; without the separator, partition 1 would
// read as nvme0n11.
char* partitionDevicePrefix(const char* diskPath) {
  if (!diskPath) return 0;
  int row = partitionRowOf(diskPath);
  if (row < 0) return 0;
  const char* separator = partitionNameTable[row].separator;
  size_t length = strlen(diskPath);
  if ((u32)row >= FIRST_GENERIC_ROW && length > 0 && isDigit(diskPath[length - 1]))
    separator = "p";
  return joinText(diskPath, separator, "");
}

// True when the kernel lists the last component of path as a whole disk.
static bool kernelSaysWholeDisk(const char* path) {
  const char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  if (!*name) return false;
  char* entry = joinText(sysfsRoot, "/class/block/", name);
  char* partition = joinText(entry, "/partition", "");
  // The class directory lists disks and partitions alike; only partitions have a "partition"
  // entry.
  bool whole = pathExists(entry) && !pathExists(partition);
  free(partition);
  free(entry);
  return whole;
}

// Undoes partitionDevicePrefix: takes off the trailing number and then the separator. The result
// is a heap string for the caller to free, null only for a null path; a path that is no partition
// comes back unchanged with the flag false.
char* diskOfPartitionDevice(const char* path, bool* isPartition) {
  bool partitionFlag = false;
  if (!isPartition) isPartition = &partitionFlag;
  *isPartition = false;
  if (!path) return 0;
  char* copy = checkedStrdup(path);
  size_t length = strlen(copy);
  if (length == 0 || !isDigit(copy[length - 1])) return copy;
  while (length > 0 && isDigit(copy[length - 1])) length--;
  copy[length] = 0;
  *isPartition = true;
  int row = partitionRowOf(path);
  if (row >= 0 && (u32)row >= FIRST_GENERIC_ROW) {
    // nvme0n1p1 is partition 1 of nvme0n1; a name ending in digits that the kernel lists
    // as a whole disk (nvme0n1, loop0, mmcblk0) is no partition at all.
    if (length >= 2 && copy[length - 1] == 'p' && isDigit(copy[length - 2])) {
      copy[length - 1] = 0;
      return copy;
    }
    // The name alone cannot decide here: sda1 and loop0 both end in a digit. If the kernel lists
    // no such whole disk, the shortened name is the answer.
    if (kernelSaysWholeDisk(path)) {
      free(copy);
      *isPartition = false;
      return checkedStrdup(path);
    }
    return copy;
  }
  if (row < 0) return copy;
  const char* separator = partitionNameTable[row].separator;
  size_t separatorLength = strlen(separator);
  if (separatorLength == 0 || separatorLength > length) return copy;
  // In a family with a separator the digits count as a partition number only after it:
  // /dev/cciss/c0d0p1 gives /dev/cciss/c0d0, while /dev/cciss/c0d0 has no "p" before its last
  // digit and is returned whole below.
  if (strcmp(copy + length - separatorLength, separator) == 0) {
    copy[length - separatorLength] = 0;
    return copy;
  }
  free(copy);
  *isPartition = false;
  return checkedStrdup(path);
}

// --- disk and floppy lists --------------------------------------------------------------

namespace {
// Both lists are globals and so start zeroed, which makes scanned false before the first use.
struct T_DeviceList {
  StringArray paths;
  bool scanned;
  u8 count;
};
T_DeviceList diskList;
T_DeviceList floppyList;

u8 scanList(T_DeviceList& list, u32 mode) {
  if (!list.scanned) {
    list.paths.clear();
    scanBlockDevices(mode, list.paths);
    // The count is a u8, so at most 255 devices can be reached by index even if the scan found
    // more.
    list.count = list.paths.getCount() > 255 ? 255 : (u8)list.paths.getCount();
    list.scanned = true;
  }
  return list.count;
}
}  // namespace

u8 physicalDiskCount() { return scanList(diskList, SCAN_DISKS); }
u8 floppyCount() { return scanList(floppyList, SCAN_FLOPPIES); }

// Asking for the count first runs the scan when needed, so the list is filled before it is
// indexed. The string belongs to the list and must not be used after freeDeviceLists.
const char* diskDevicePath(u8 i) { return i < physicalDiskCount() ? diskList.paths[i] : 0; }
const char* floppyDevicePath(u8 i) { return i < floppyCount() ? floppyList.paths[i] : 0; }

// Clearing the scanned flag makes the next count or path request search the system again, which is
// how a changed set of devices is picked up.
void freeDeviceLists() {
  diskList.paths.clear();
  diskList.scanned = false;
  diskList.count = 0;
  floppyList.paths.clear();
  floppyList.scanned = false;
  floppyList.count = 0;
}

void initDeviceLists() {
  registerExitHandler(freeDeviceLists);
  freeDeviceLists();
}
