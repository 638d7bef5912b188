// Linux bodies of the device supports: disks, floppies and partition or volume devices made
// from their device paths with the sizes and geometry the kernel reports, the matching of a
// disk's partitions with their device paths, and the device list.
#include <errno.h>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interfaces/options_interfaces.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/configured_devices.h"
#include "platform/devices.h"
#include "hosts/disk_supports.h"
#include "platform/linux/large_files_linux.h"
#include "platform/locks.h"
#include "support/disk_text.h"
#include "support/numbered_supports.h"
#include "support/partition.h"
#include "support/support_registry.h"

namespace {

const char* const cannotGetFormatText = "Program cannot get device format.";

// Sector size and sector count of an open block device; false refuses it.
bool deviceSize(int fd, u16* sectorSize, u64* sectorCount) {
  int ss = 0;
  // A negative answer is no usable size either: it is refused like any other.
  i64 ssAnswer = ioctl(fd, BLKSSZGET, &ss) == 0 ? (ss < 0 ? 1 : (i64)ss) : -1;
  u64 size64 = 0;
  bool size64Ok = ioctl(fd, BLKGETSIZE64, &size64) == 0;
  unsigned long size512 = 0;
  bool sizeOk = !size64Ok && ioctl(fd, BLKGETSIZE, &size512) == 0;
  return decideDeviceSize(ssAnswer, size64Ok, size64, sizeOk, size512, sectorSize, sectorCount);
}

// The path without its "/dev/" prefix.
const char* shortDeviceName(const char* path) {
  if (path && strncmp(path, "/dev/", 5) == 0) return path + 5;
  return path ? path : "";
}

// The device could be opened for writing: write permission, and the kernel does not hold
// it read-only.
bool deviceCanBeWritten(const char* path, int fd) {
  if (access(path, W_OK) != 0) return false;
  int readOnly = 0;
  return ioctl(fd, BLKROGET, &readOnly) != 0 || readOnly == 0;
}

// The descriptor's open file is replaced by the same device opened again with the flags,
// under the same number: every holder of the number keeps it.
bool reopenDevice(int fd, int flags) {
  char self[48];
  formatText(self, sizeof self, "/proc/self/fd/%d", fd);
  int fresh = ::open(self, flags | O_CLOEXEC);
  if (fresh < 0) return false;
  bool ok = dup3(fresh, fd, O_CLOEXEC) == fd;
  ::close(fresh);
  return ok;
}

}  // namespace

// --- disks ---

Disque* Disque::create(u8 diskNumber) {
  T_SupportIdentity id = identityOfNumber(SUPPORT_KIND_DISK, diskNumber);
  if (SupportBlocManager::isLocked(id, SUPPORT_ACCESS_WRITE)) return nullptr;
  Support_Bloc* found = SupportBlocManager::findSupport(id);
  if (found) return static_cast<Disque*>(found);

  const char* path = diskDevicePath(diskNumber);
  if (!path) return nullptr;
  // Listed read-only: the disk is opened for writing only while something writes it. A scan
  // has the device open already: the disk reads its table through a copy of that
  // descriptor (no second open), which goes once it is made.
  int fd = -1;
  if (deviceScanRunning()) {
    int scanned = scannedDeviceDescriptor(path);
    fd = scanned >= 0 ? fcntl(scanned, F_DUPFD_CLOEXEC, 0) : -1;
  } else {
    fd = openDeviceNode(path, O_RDONLY);
  }
  if (fd < 0) return nullptr;
  bool readOnly = !deviceCanBeWritten(path, fd);
  u16 sectorSize;
  u64 sectorCount;
  T_DeviceGeometry kernel;
  // A node with a non-zero start is a partition listed as a disk: not a disk. Listing a
  // disk takes no lock (its queries only read), so another program holding it does not hide
  // it; opening it takes the lock.
  bool isDisk = deviceSize(fd, &sectorSize, &sectorCount) && queryDeviceGeometry(fd, &kernel) &&
                geometryStartSector(kernel, sectorSize) == 0;
  if (!isDisk) {
    ::close(fd);
    return nullptr;
  }
  T_DiskGeometry geometry = diskGeometryFromKernel(kernel.heads, kernel.sectorsPerTrack,
                                                   kernel.cylinders, sectorCount, sectorSize);
  Disque_Etendu* disk = new Disque_Etendu(diskNumber, 0, fd, geometry);
  if (readOnly) disk->setReadOnly();
  disk->dropIdleDevice();
  return disk;
}

Disque_Etendu::Disque_Etendu(u8 diskNumber, u8 kind, T_DeviceHandle device, const T_DiskGeometry& g)
    : Disque(diskNumber, g), fd(device), accessKind(kind), written(false) {
  if (fd >= 0) {
    applyTestDiskSize();
    adjustGeometry();
  }
}

Disque_Etendu::~Disque_Etendu() {
  closeIfUnused();
  const char* path = diskDevicePath(diskNumber);
  // A written disk whose descriptor went meanwhile is opened again for the table re-read.
  if (fd < 0 && written && path) fd = openDeviceNode(path, O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    ioctl(fd, BLKFLSBUF, 0);
    if (written) {
      // Give the device a moment after the flush, then let the kernel see the new table.
      sleep(1);
      ioctl(fd, BLKRRPART, 0);
      written = false;
    }
    ::close(fd);
    fd = -1;
  }
}

void Disque_Etendu::dropIdleDevice() {
  // A disk made without a device path of the list (tests) keeps what it was given.
  if (fd < 0 || !diskDevicePath(diskNumber)) return;
  if (deviceHolds || physicalLockHeld || getWriteAccessCount() || isOpened()) return;
  if (written) {
    fsync(fd);
    ioctl(fd, BLKFLSBUF, 0);
  }
  ::close(fd);
  fd = -1;
}

const char* Disque_Etendu::ownDevice(int flags) {
  if (fd >= 0) return nullptr;
  const char* path = diskDevicePath(diskNumber);
  if (!path) return cannotReadDeviceText;
  fd = openDeviceNode(path, flags);
  return fd >= 0 ? nullptr : cannotReadDeviceText;
}

int Disque_Etendu::readDescriptor(bool* temporary) const {
  *temporary = false;
  if (fd >= 0) return fd;
  const char* path = diskDevicePath(diskNumber);
  if (!path) return -1;
  if (deviceScanRunning()) return scannedDeviceDescriptor(path);
  // Nothing holds the device: it is open for this transfer only.
  *temporary = true;
  return openDeviceNode(path, O_RDONLY);
}

void Disque_Etendu::keepDeviceOpen(bool keep) {
  if (keep) {
    // A listing's drivers read through the scan's descriptor: nothing more is opened.
    if (deviceHolds++ == 0 && !deviceScanRunning()) ownDevice(O_RDONLY);
    return;
  }
  if (deviceHolds == 0) return;
  if (--deviceHolds == 0) dropIdleDevice();
}

BasicArray<Support_Bloc::T_HeadsSectorsNumber> Disque_Etendu::getHeadsSectorsList() const {
  BasicArray<T_HeadsSectorsNumber> list = Disque::getHeadsSectorsList();
  T_DeviceGeometry kernel;
  bool temporary = false;
  int device = readDescriptor(&temporary);
  bool answered = device >= 0 && queryDeviceGeometry(device, &kernel);
  if (temporary && device >= 0) ::close(device);
  if (answered && kernel.fromKernelRequest) {
    T_HeadsSectorsNumber bios = {
        1, (kernel.sectorsPerTrack == 0 || kernel.sectorsPerTrack > 63) ? 63u : kernel.sectorsPerTrack,
        kernel.heads == 0 ? 254u : kernel.heads};
    list.add(bios);
  }
  return list;
}

char* Disque_Etendu::getText(u32 index) const {
  if (index != 1) return Disque::getText(index);
  const char* base = deviceBaseName(this);
  char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, true);
  char* text = diskText("Disk number %u (%s) (%s, extended access)", (unsigned)diskNumber,
                        base ? base : "", size);
  free(size);
  return text;
}

char* Disque_Etendu::forgetVolumeName() {
  written = true;
  return Disque::forgetVolumeName();
}

bool Disque_Etendu::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  bool temporary = false;
  int device = readDescriptor(&temporary);
  if (device < 0) {
    if (count == 1 && buffer) memset(buffer, 0, sectorSize);
    return false;
  }
  bool ok = readDiskSectors(device, sector, count, sectorSize, buffer);
  if (temporary) ::close(device);
  return ok;
}

bool Disque_Etendu::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  if (fd < 0) return false;
  written = true;
  return writeDiskSectors(fd, sector, count, sectorSize, buffer);
}

const char* Disque_Etendu::openForWriting(bool writing) {
  if (writing) {
    // A listing that reads a partition's volume name writes nothing: the scan's
    // read-only descriptor is all it needs.
    if (fd < 0 && deviceScanRunning()) return nullptr;
    if (fd < 0) return ownDevice(O_RDWR);
    return reopenDevice(fd, O_RDWR) ? nullptr : cannotReadDeviceText;
  }
  if (fd < 0) return nullptr;
  // What was written reaches the device before its writing open goes.
  fsync(fd);
  ioctl(fd, BLKFLSBUF, 0);
  reopenDevice(fd, O_RDONLY);
  return nullptr;
}

const char* Disque_Etendu::open() {
  const char* message = Disque::open();
  if (message) return message;
  if (fd < 0 && deviceScanRunning()) {
    // A listing reads the disk's volume name: the scan's descriptor serves, nothing is
    // locked or opened for writing.
    const char* path = diskDevicePath(diskNumber);
    return path && scannedDeviceDescriptor(path) >= 0 ? nullptr : cannotReadDeviceText;
  }
  message = ownDevice(O_RDONLY);
  if (message) return message;
  message = takeWriteAccess();
  if (message) {
    dropIdleDevice();
    return message;
  }
  // Locked from open to close: exclusively when it may be written, else shared. While
  // another program holds it, it stays listed but does not open.
  if (LockManager::lockPhysical(fd, !isWritable())) {
    giveWriteAccess();
    dropIdleDevice();
    return lockFailureText;
  }
  physicalLockHeld = true;
  // The partition devices recorded after the disk's own path: none may be in use.
  message = lockVolumes(1);
  if (message) {
    releaseOpenLock();
    giveWriteAccess();
    dropIdleDevice();
  }
  return message;
}

void Disque_Etendu::releaseOpenLock() {
  if (physicalLockHeld) LockManager::releasePhysicalLock(fd);
  physicalLockHeld = false;
}

void Disque_Etendu::close() {
  // What was written reaches the device now: the kernel writes a device's cache back on
  // its last close only, and another program (or another listing of this disk) may hold it.
  if (fd >= 0 && written) {
    fsync(fd);
    ioctl(fd, BLKFLSBUF, 0);
  }
  if (fd >= 0 && physicalLockHeld) {
    unlockVolumes(1);
    releaseOpenLock();
    giveWriteAccess();
  }
  Disque::close();
  dropIdleDevice();
}

// --- floppies ---

bool detectFloppyParameters(int fd, floppy_struct* params, u32* driveType) {
  T_FloppyAnswer answer;
  memset(&answer, 0, sizeof answer);
  floppy_drive_name name;
  memset(name, 0, sizeof name);
  if (ioctl(fd, FDGETDRVTYP, name) == 0) {
    name[sizeof name - 1] = 0;
    answer.hasDriveName = true;
    answer.driveName = name;
  }
  *driveType = FLOPPY_TYPE_ANY;
  memset(params, 0, sizeof *params);
  if (ioctl(fd, FDGETPRM, params) != 0) return false;
  answer.totalSectors = params->size;
  answer.sectorsPerTrack = params->sect;
  answer.heads = params->head;
  answer.tracks = params->track;
  answer.rate = params->rate;
  u16 sectorSize;
  bool ok = decideFloppyFormat(answer, driveType, &sectorSize);
  if (!ok) params->size = 0;
  return ok;
}

namespace {

u16 floppySectorSize(const floppy_struct& p) {
  return (p.rate & 0x04) ? 512 : (u16)(128u << ((((p.rate & 0x38) >> 3) + 2) % 8));
}

}  // namespace

Disquette* Disquette::create(u8 floppyNumber) {
  const char* path = floppyDevicePath(floppyNumber);
  if (!path) return nullptr;
  if (SupportBlocManager::isDriveInUse(path)) return nullptr;
  T_SupportIdentity id = identityOfNumber(SUPPORT_KIND_FLOPPY, floppyNumber);
  Support_Bloc* found = SupportBlocManager::findSupport(id);
  if (found) return static_cast<Disquette*>(found);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  floppy_struct params;
  u32 type;
  Disquette* floppy = nullptr;
  if (detectFloppyParameters(fd, &params, &type))
    floppy = new Disquette(floppyNumber, floppySectorSize(params), params.sect, params.head,
                           params.track, type);
  ::close(fd);
  return floppy;
}

void Disquette::registerKind() { Support_Bloc::registerKindLister(SUPPORT_KIND_FLOPPY, listFloppies); }

void Disquette::listFloppies(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  listNumberedSupports(out, selectedByOptions, &OptionsSupportBloc::getFloppyNumber, floppyCount,
                       [](u8 number) -> Support_Bloc* { return Disquette::create(number); });
}

Disquette::Disquette(u8 number, u16 ss, u64 spt, u64 h, u64 c, u32 type)
    : Support_Bloc(ss, 0, spt * h * c, spt, h, c, 0,
                   floppyFormatTable[type < FLOPPY_FORMAT_COUNT ? type : FLOPPY_TYPE_ANY].mediaDescriptor, 0),
      fd(-1),
      floppyNumber(number),
      driveType(type < FLOPPY_FORMAT_COUNT ? type : FLOPPY_TYPE_ANY) {
  setIdentity(identityOfNumber(SUPPORT_KIND_FLOPPY, number));
  addPath(floppyDevicePath(number), true);
}

Disquette::~Disquette() { closeIfUnused(); }

char* Disquette::getText(u32 index) const {
  switch (index) {
    case 0:
      return diskText("Floppy %u", (unsigned)floppyNumber);
    case 1:
      if (driveType == FLOPPY_TYPE_ANY) return diskText("Floppy drive number %u", (unsigned)floppyNumber);
      if (driveType == 2 || driveType == 3 || driveType == 4)
        return diskText("Floppy drive number %u (3\"1/2)", (unsigned)floppyNumber);
      return diskText("Floppy drive number %u (5\"1/4)", (unsigned)floppyNumber);
    case 4: {
      const char* base = deviceBaseName(this);
      return diskText("%3u | floppy                 | %-8.8s", (unsigned)floppyNumber, base ? base : "");
    }
    case 5:
    case 6:
      return diskText("Floppy number: %3u.", (unsigned)floppyNumber);
    case 15:
      return const_cast<Disquette*>(this)->getVolumeName();
    default:
      return Support_Bloc::getText(index);
  }
}

void Disquette::selectInOptions() {
  Support_Bloc::selectInOptions();
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (options) options->setFloppyNumber(floppyNumber);
}

bool Disquette::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  if (fd < 0) return false;
  return readDiskSectors(fd, sector, count, sectorSize, buffer);
}

bool Disquette::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  if (fd < 0) return false;
  return writeDiskSectors(fd, sector, count, sectorSize, buffer);
}

const char* Disquette::open() {
  const char* message = Support_Bloc::open();
  if (message) return message;
  const char* path = floppyDevicePath(floppyNumber);
  int lockFd = -1;
  bool second = false, readOnly = false;
  message = LockManager::lockLogical(path, &lockFd, &second, &readOnly);
  if (message) return message;
  fsync(lockFd);
  ioctl(lockFd, FDFLUSH, 0);
  floppy_struct params;
  u32 type;
  // The diskette may have changed since the drive was listed: its format is read again.
  if (!detectFloppyParameters(lockFd, &params, &type)) {
    LockManager::releaseLogicalLock(lockFd);
    return cannotGetFormatText;
  }
  setSectorsPerTrack(params.sect);
  setHeads(params.head);
  setCylinders(params.track);
  setSectorSize(floppySectorSize(params));
  fd = lockFd;
  if (readOnly) setWritable(false);
  setSectorCount((u64)params.track * params.head * params.sect);
  driveType = type;
  setMediaDescriptor(floppyFormatTable[type].mediaDescriptor);
  return nullptr;
}

void Disquette::close() {
  if (fd >= 0) {
    fsync(fd);
    ioctl(fd, FDFLUSH, 0);
    LockManager::releaseLogicalLock(fd);
    fd = -1;
  }
  Support_Bloc::close();
}

// --- partition and volume devices ---

Peripherique_Dos* Peripherique_Dos::create(const char* devicePath) {
  if (!devicePath || SupportBlocManager::isDriveInUse(devicePath)) return nullptr;
  T_SupportIdentity id = identityOfPath(SUPPORT_KIND_DEVICE, devicePath);
  Support_Bloc* found = SupportBlocManager::findSupport(id);
  if (found) return static_cast<Peripherique_Dos*>(found);
  struct stat st;
  if (lstat(devicePath, &st) != 0 || !S_ISBLK(st.st_mode)) return nullptr;
  int fd = -1;
  bool second = false, readOnly = false;
  bool scanning = deviceScanRunning();
  if (scanning) {
    // A scan asks through its own read-only descriptor, opened once for every query of
    // the listing: a device mounted by the system, or written by another holder, is left
    // out as the lock would refuse it (one this program locks itself stays).
    fd = scannedDeviceDescriptor(devicePath);
    if (fd < 0) return nullptr;
    bool ownLock = LockManager::findLogicalLock(devicePath) < LockManager::logicalLockCount();
    if (!ownLock && (isDeviceLockedByOther(fd) || isDeviceMountedBySystem(devicePath))) return nullptr;
    readOnly = !deviceCanBeWritten(devicePath, fd);
  } else if (LockManager::lockLogical(devicePath, &fd, &second, &readOnly)) {
    return nullptr;
  }
  u16 sectorSize;
  u64 sectorCount;
  T_DeviceGeometry kernel;
  bool answered = deviceSize(fd, &sectorSize, &sectorCount) && queryDeviceGeometry(fd, &kernel);
  // Listing a device holds nothing: the lock taken for the queries goes at once, so the
  // system may mount what the user never chose. Opening the device takes it again.
  if (!scanning) LockManager::releaseLogicalLock(fd);
  if (!answered) return nullptr;
  u32 heads = kernel.heads ? kernel.heads : 255;
  u32 spt = (kernel.sectorsPerTrack == 0 || kernel.sectorsPerTrack > 63) ? 63 : kernel.sectorsPerTrack;
  u64 start = geometryStartSector(kernel, sectorSize);
  u8 media = 0xF8, drive = 0x80;
  if (start == 0) {
    // A device formatted whole (a memory stick) is treated as a large floppy.
    media = floppyMediaDescriptor(sectorCount, 0xF0);
    drive = 0;
  }
  Peripherique_Dos* device =
      new Peripherique_Dos(devicePath, -1, 2, sectorSize, start, sectorCount, spt, heads, media, drive);
  if (readOnly) device->setReadOnly();
  return device;
}

Peripherique_Dos::Peripherique_Dos(const char* path, T_DeviceHandle device, u32 kind, u16 ss,
                                   u64 first, u64 count, u32 spt, u32 h, u8 media, u8 drive)
    : Support_Bloc(ss, first, count, spt, h, (spt && h) ? ceilDivU64(count, (u64)spt * h) : 0, kind,
                   media, drive),
      devicePath(checkedStrdup(path)),
      fd(device),
      accessKind(kind),
      countCopy(count) {
  setIdentity(identityOfPath(SUPPORT_KIND_DEVICE, devicePath));
  addPath(devicePath, true);
}

Peripherique_Dos::~Peripherique_Dos() {
  closeIfUnused();
  releaseDevice();
  free(devicePath);
}

const char* Peripherique_Dos::open() {
  const char* message = Support_Bloc::open();
  if (message) return message;
  if (deviceScanRunning() && !isValidHandle(fd)) {
    // A listing reads the volume name: a copy of the scan's read-only descriptor does,
    // without a second open or a lock.
    int scanned = scannedDeviceDescriptor(devicePath);
    if (scanned < 0) return cannotReadDeviceText;
    fd = fcntl(scanned, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return cannotReadDeviceText;
    scanCopy = true;
    return nullptr;
  }
  int lockFd = -1;
  bool second = false, readOnly = false;
  message = LockManager::lockLogical(devicePath, &lockFd, &second, &readOnly);
  if (message) return message;
  if (!isValidHandle(lockFd)) return cannotReadDeviceText;
  fd = lockFd;
  if (readOnly) setReadOnly();
  return nullptr;
}

void Peripherique_Dos::close() {
  releaseDevice();
  Support_Bloc::close();
}

void Peripherique_Dos::releaseDevice() {
  if (!isValidHandle(fd)) return;
  if (scanCopy) {
    ::close(fd);
    fd = -1;
    scanCopy = false;
    return;
  }
  fsync(fd);
  ioctl(fd, BLKFLSBUF, 0);
  LockManager::releaseLogicalLock(fd);
  fd = -1;
}

char* Peripherique_Dos::getText(u32 index) const {
  const char* name = shortDeviceName(devicePath);
  switch (index) {
    case 0:
      return diskText("Device %s", name);
    case 1: {
      char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, false);
      char* volume = const_cast<Peripherique_Dos*>(this)->getTextOrEmpty(15);
      char* text = diskText(" %-20.20s | %10.10s | %-.14s", name, size, volume);
      free(size);
      free(volume);
      return text;
    }
    case 4: {
      const char* base = deviceBaseName(this);
      return diskText("    | device                 | %-8.8s", base ? base : "");
    }
    case 5:
    case 6:
      return diskText("Device: %-20.20s", name);
    case 14: {
      char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, true);
      char* text = diskText("Options file for %s device (%s).\n", name, size);
      free(size);
      return text;
    }
    case 15:
      return const_cast<Peripherique_Dos*>(this)->getVolumeName();
    default:
      return Support_Bloc::getText(index);
  }
}

void Peripherique_Dos::fillDescription(T_SupportDescription* description) const {
  Support_Bloc::fillDescription(description);
  // The drive-letter byte takes the first character of the first recorded path.
  description->diskNumber = paths.getCount() && paths[0] ? (u8)paths[0][0] : 0;
  description->geometry.maxHead = heads ? heads - 1 : 0;
  description->geometry.maxCylinder = cylinders ? cylinders - 1 : 0;
  description->geometry.sectorsPerTrack = sectorsPerTrack;
  description->geometry.sectorCount = sectorCount;
  description->geometry.sectorSize = sectorSize;
  description->geometry.accessType = (u16)accessType;
  description->firstSector = firstSector;
  description->sectorCount = sectorCount;
}

void Peripherique_Dos::setSectorCount(u64 count) {
  Support_Bloc::setSectorCount(count);
  countCopy = count;
}

const Support_Bloc* Peripherique_Dos::lowerSupport() const {
  // A partition device lies on the disk that records its path; its first sector is its
  // start there.
  for (size_t i = 0; i < SupportBlocManager::getCount(); i++) {
    const Support_Bloc* disk = SupportBlocManager::getEntry(i)->support;
    if (disk != this && disk->getKind() == SUPPORT_KIND_DISK && disk->containsPath(devicePath))
      return disk;
  }
  return nullptr;
}

bool Peripherique_Dos::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  if (!isValidHandle(fd)) return false;
  return readDriveSectors(fd, sector, count, sectorSize, buffer);
}

bool Peripherique_Dos::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  if (!isValidHandle(fd)) return false;
  return writeDriveSectors(fd, sector, count, sectorSize, buffer);
}

// --- the device list ---

namespace {
Liste_Peripherique_Dos* deviceList = nullptr;
}

Liste_Peripherique_Dos* Liste_Peripherique_Dos::instance() {
  if (!deviceList) deviceList = new Liste_Peripherique_Dos();
  deviceList->acquire(SUPPORT_ACCESS_NONE);
  return deviceList;
}

void Liste_Peripherique_Dos::registerKind() {
  Support_Bloc::registerKindLister(SUPPORT_KIND_DEVICE_LIST, listDevices);
}

void Liste_Peripherique_Dos::listDevices(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  if (selectedByOptions) {
    OptionsSupportBloc* options = getOptionsSupportBloc();
    if (!options || !options->getDeviceLetter(nullptr, nullptr)) return;
    *selectedByOptions = true;
  }
  out.add(instance());
}

Liste_Peripherique_Dos::Liste_Peripherique_Dos() {
  setIdentity(identityOfSerial(SUPPORT_KIND_DEVICE_LIST, getSerialNumber()));
}

Liste_Peripherique_Dos::~Liste_Peripherique_Dos() {
  if (deviceList == this) deviceList = nullptr;
}

const Support_Bloc* Liste_Peripherique_Dos::acquireConst(u32 mode) const {
  return Support_Bloc::acquireConst(mode);
}

Support_Bloc* Liste_Peripherique_Dos::acquire(u32 mode) { return Support_Bloc::acquire(mode); }

BasicArray<Support_Bloc*> Liste_Peripherique_Dos::getChildren(u8* selectedByOptions) {
  BasicArray<Support_Bloc*> children;
  if (selectedByOptions) {
    *selectedByOptions = false;
    OptionsSupportBloc* options = getOptionsSupportBloc();
    char* path = nullptr;
    // The options reader has already made the path canonical (and so absolute).
    if (options && options->getDeviceLetter(nullptr, &path) && path) {
      *selectedByOptions = true;
      Peripherique_Dos* device = Peripherique_Dos::create(path);
      if (device) children.add(device);
      free(path);
      return children;
    }
    free(path);
  }
  i32 count = configuredBlockDevices();
  for (i32 i = 0; i < count; i++) {
    Peripherique_Dos* device = Peripherique_Dos::create(configuredBlockDevice((u32)i));
    if (device) children.add(device);
  }
  return children;
}

char* Liste_Peripherique_Dos::getText(u32 index) const {
  switch (index) {
    case 0:
      return diskText("Devices");
    case 1:
      return diskText("Linux devices");
    case 7:
      return diskText("Source element choice");
    case 8:
      return diskText("Elements list:\n");
    case 9:
      return diskText(" Device               | Size (MB)  | Name");
    case 16:
      return diskText(
          "This window lists the block devices that the system configuration\n"
          "names (blkid cache, fstab and automounter maps):\n\n"
          "* \"Device\": gives you device name (without /dev prefix).\n\n"
          "* \"Name\": gives you volume name of the filesystem on the device.");
    default:
      return Support_Bloc::getText(index);
  }
}
