// The Windows device supports of the NT family: physical disks, floppy drives and
// drive-letter volumes, their locks, the disk factory and the host volumes of a disk.
// Everything goes through the Win32 table; the decisions on the system's answers are in
// support/win32.
#include <errno.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/devices.h"
#include "hosts/disk_supports.h"
#include "platform/locks.h"
#include "support/win32/disk_answers.h"
#include "platform/win32/dos_services.h"
#include "platform/win32/drive_letters.h"
#include "platform/win32/os_services.h"
#include "platform/win32/volume_locks.h"
#include "support/disk_text.h"
#include "support/numbered_supports.h"
#include "support/partition.h"
#include "support/partition_types.h"
#include "support/support_registry.h"

namespace {

// Finds, opens and serves raw storage: each factory looks for an existing support by identity,
// queries the system or the BIOS for a geometry, checks it, and builds the object. Opening takes
// the locks that the matching close releases, and sector calls go through the handle held, or
// through BIOS calls for floppies on Windows 9x. A written flag, set before each write, tells the
// release or the destructor whether the system must be told of changes. Volumes and floppies are
// locked or opened only briefly while being listed, whereas an NT disk keeps its handle for its
// whole life.
const u32 SHARE_ALL = W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE;
// Unbuffered access needs sector-aligned transfers, which is why the geometry queries adjust the
// transfer alignment once the sector size is known.
const u32 DEVICE_FLAGS = W32_FILE_FLAG_WRITE_THROUGH | W32_FILE_FLAG_NO_BUFFERING | W32_FILE_FLAG_RANDOM_ACCESS |
                         W32_FILE_ATTRIBUTE_NORMAL;

// For requests without input data. The returned size is cleared first, so a caller that compares
// it with a structure size never sees a value from an earlier request.
bool control(W32Handle h, u32 code, void* out, u32 outSize, u32* returned) {
  *returned = 0;
  return win32Api.DeviceIoControl(h, code, nullptr, 0, out, outSize, returned) != 0;
}

// The one shared device list: instance() creates it on demand and its destructor clears this
// pointer.
Liste_Peripherique_Dos* deviceList = nullptr;

// Floppy formats by system media type (-1: not a floppy format).
int floppyFormatOfMedia(u32 type) {
  switch (type) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    case 5: return 2;
    case 6: return 0;
    case 7: return 5;
    case 9: return 6;
    case 10: return 7;
    case 4: case 8: return 8;
    // Types 0, 11, 12 and those above 25 are refused; 13 to 25 count as floppies without a row of
    // their own to compare with.
    default: return type >= 13 && type <= 25 ? 8 : -1;
  }
}

// Accepts a drive only when its geometry agrees with its media type. Formats below 8 must match
// their table row exactly; format 8 has no fixed geometry and is only held to limits. On false,
// *format may already have been changed, so callers use it only after true.
bool detectFloppyParameters(W32Handle h, W32DiskGeometry* g, u32* format) {
  u32 returned = 0;
  memset(g, 0, sizeof *g);
  if (!control(h, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY, g, sizeof *g, &returned) || g->MediaType >= 26) return false;
  int f = floppyFormatOfMedia(g->MediaType);
  if (f < 0) return false;
  *format = (u32)f;
  if (f < 8) {
    const T_FloppyFormat& row = floppyFormatTable[f];
    if ((u64)g->Cylinders != row.cylinders || g->TracksPerCylinder != row.heads ||
        g->SectorsPerTrack != row.sectorsPerTrack || g->BytesPerSector != row.sectorSize)
      return false;
  } else {
    u32 s = g->BytesPerSector;
    // Beyond the addressing limits, a whole track must fit in one transfer, since the sectors per
    // track are compared with the transfer maximum for this sector size.
    if (g->Cylinders > 1024 || g->TracksPerCylinder > 256 || g->SectorsPerTrack > 63 || s < 512 || s > 32768 ||
        s % 512 != 0 || g->SectorsPerTrack > win32::maxSectorsPerTransfer(s))
      return false;
  }
  // Done last, when the sector size has passed the checks.
  win32::adjustTransferAlignment(h, g->BytesPerSector);
  return true;
}

}  // namespace

// --- disks -------------------------------------------------------------------------------

bool getDiskGeometry(W32Handle h, T_DiskGeometry* geometry) {
  // Both geometry requests are always made, because either may be refused by a given system or
  // driver. A refused one is handed on as null, and decideDiskGeometry picks from what is left.
  u8 ex[win32::GEOMETRY_EX_BUFFER];
  memset(ex, 0, sizeof ex);
  u32 exSize = 0;
  bool exOk = control(h, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, ex, sizeof ex, &exSize);
  W32DiskGeometry plain;
  memset(&plain, 0, sizeof plain);
  u32 plainSize = 0;
  // A successful call that returned less than the whole structure counts as no answer.
  bool plainOk = control(h, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY, &plain, sizeof plain, &plainSize) &&
                 plainSize >= sizeof plain;
  if (!win32::decideDiskGeometry(exOk ? ex : nullptr, exSize, plainOk ? &plain : nullptr, geometry)) return false;
  win32::adjustTransferAlignment(h, geometry->sectorSize);
  return true;
}

namespace {

// Windows 9x: a fixed disk by the BIOS disk service, with its extensions when it has them.
Disque* createDiskThroughBios(u8 number) {
  // The BIOS numbers fixed disks from 0x80: disk 1 is drive 0x81.
  u8 drive = (u8)(0x80 + number);
  win32::DIOC_REGISTERS r;
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x0800;
  r.reg_EDX = drive;
  win32::callInterrupt(0x13, &r);
  // The low byte of EDX is the number of drives the BIOS counts, so a number at or above it names
  // no disk.
  if (win32::carrySet(r) || number >= (u8)r.reg_EDX) return nullptr;
  T_DiskGeometry g;
  memset(&g, 0, sizeof g);
  u16 sector = 0, cylinder = 0;
  unpackChs((u16)r.reg_ECX, &sector, &cylinder);
  g.maxCylinder = cylinder;
  g.maxHead = (r.reg_EDX >> 8) & 0xFF;
  g.sectorsPerTrack = sector;
  g.sectorSize = 512;
  g.accessType = 1;
  // The service reports the highest cylinder and head, counted from 0, hence the additions. With
  // 1023, 254 and 63 the result is 1024 * 255 * 63 = 16450560 sectors.
  g.sectorCount = (g.maxCylinder + 1) * (g.maxHead + 1) * g.sectorsPerTrack;
  // The disk type: only a fixed disk (3); "no such function" (1) only for a counted disk.
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x1500;
  r.reg_EDX = drive;
  win32::callInterrupt(0x13, &r);
  bool extensionsOnly = false;
  if (win32::carrySet(r)) {
    // A disk the system counts may still be usable when the BIOS lacks this function, but then
    // only through the extensions: the flag rules out standard access below, and without a good
    // extended answer the result is null.
    if ((r.reg_EAX >> 8 & 0xFF) != 1 || number >= physicalDiskCount()) return nullptr;
    extensionsOnly = true;
  } else if ((r.reg_EAX >> 8 & 0xFF) != 3) {
    return nullptr;
  }
  // The extensions: presence, then the drive parameters in a 26-byte buffer.
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x4100;
  r.reg_EBX = 0x55AA;
  r.reg_EDX = drive;
  win32::callInterrupt(0x13, &r);
  // The service confirms itself by swapping the signature to 0xAA55. Bit 0 of ECX must also be set
  // before the parameter call is tried.
  if (!win32::carrySet(r) && (r.reg_EBX & 0xFFFF) == 0xAA55 && (r.reg_ECX & 1)) {
    u8 version = (u8)(r.reg_EAX >> 8);
    u8 parameters[26];
    memset(parameters, 0, sizeof parameters);
    // The caller states the buffer size in the first word, and the service writes back how much it
    // filled. The sector size sits in bytes 24 and 25, so an answer of 25 bytes or fewer is not
    // used.
    parameters[0] = 26;
    memset(&r, 0, sizeof r);
    r.reg_EAX = 0x4800;
    r.reg_EDX = drive;
    r.reg_ESI = (u32)(uintptr_t)parameters;
    win32::callInterrupt(0x13, &r);
    u32 size = parameters[0] | parameters[1] << 8;
    u64 count = 0;
    // The sector count is little-endian in bytes 16 to 23, so the loop starts at the highest byte.
    for (int i = 7; i >= 0; i--) count = count << 8 | parameters[16 + i];
    u32 bytes = parameters[24] | parameters[25] << 8;
    if (!win32::carrySet(r) && size > 25 && bytes >= 512 && bytes <= 32768 && bytes % 512 == 0 && count != 0) {
      u32 cylinders = parameters[4] | parameters[5] << 8 | parameters[6] << 16 | (u32)parameters[7] << 24;
      u32 heads = parameters[8] | parameters[9] << 8 | parameters[10] << 16 | (u32)parameters[11] << 24;
      u32 spt = parameters[12] | parameters[13] << 8 | parameters[14] << 16 | (u32)parameters[15] << 24;
      // Only a missing CHS geometry is replaced. The sector count computed above is 0 in that
      // case, so the test for standard access fails and the disk becomes an extended one.
      if (g.sectorsPerTrack == 0 && spt != 0 && spt <= 63 && heads != 0 && heads <= 256 && cylinders != 0) {
        g.sectorsPerTrack = spt;
        g.maxHead = heads - 1;
        g.maxCylinder = cylinders - 1;
      }
      OptionsSupportBloc* options = getOptionsSupportBloc();
      // Standard access has to be asked for in the options and must reach the whole disk: geometry
      // within the CHS limits, 512-byte sectors, and a CHS sector count no smaller than the
      // extended one.
      bool standard = options && options->isStandardAccessDisk(number) && !extensionsOnly && g.maxHead < 256 &&
                      g.sectorsPerTrack <= 63 && g.maxCylinder < 1024 && bytes == 512 && g.sectorCount >= count;
      if (!standard) {
        g.accessType = 0;
        g.sectorCount = count;
        g.sectorSize = (u16)bytes;
        return new Disque_Etendu(number, version, W32_INVALID_HANDLE, g);
      }
    }
  }
  // Reached when the extensions gave nothing usable or standard access was chosen. An empty
  // geometry gives no disk.
  if (extensionsOnly || g.sectorCount == 0) return nullptr;
  return new Disque_Standard(number, g);
}

}  // namespace

// Returns null for a disk that is locked for writing, the existing object if there is one, or else
// a new support. Null also covers a device that can't be opened or has no usable geometry.
Disque* Disque::create(u8 number) {
  T_SupportIdentity id = identityOfNumber(SUPPORT_KIND_DISK, number);
  if (SupportBlocManager::isLocked(id, SUPPORT_ACCESS_WRITE)) return nullptr;
  // The identity includes the kind, which is what the cast relies on. Reusing the object also
  // avoids a second handle on the same disk.
  if (Support_Bloc* found = SupportBlocManager::findSupport(id)) return static_cast<Disque*>(found);
  if (!win32::isWindowsNT()) return createDiskThroughBios(number);
  char name[32];
  formatText(name, sizeof name, "\\\\.\\PHYSICALDRIVE%u", (unsigned)number);
  bool readOnly = false;
  W32Handle h = win32Api.CreateFileA(name, W32_GENERIC_READ | W32_GENERIC_WRITE, SHARE_ALL, W32_OPEN_EXISTING,
                                     DEVICE_FLAGS);
  if (h == W32_INVALID_HANDLE) {
    // When writing is refused, the disk is opened again for reading only, and the support is
    // marked as not writable further down.
    h = win32Api.CreateFileA(name, W32_GENERIC_READ, SHARE_ALL, W32_OPEN_EXISTING, DEVICE_FLAGS);
    readOnly = true;
  }
  if (h == W32_INVALID_HANDLE) return nullptr;
  T_DiskGeometry g;
  if (!getDiskGeometry(h, &g)) {
    // No object owns the handle yet. From the construction below onwards, the disk's destructor
    // closes it.
    win32Api.CloseHandle(h);
    return nullptr;
  }
  win32Api.FlushFileBuffers(h);
  Disque_Etendu* disk = new Disque_Etendu(number, 0, h, g);
  if (readOnly) disk->setWritable(false);
  return disk;
}

namespace {

// Written through this support or, for a partition, through its disk.
bool writtenThroughDisk(const Support_Bloc* support) {
  const Support_Bloc* below = support;
  // The walk ends at the first extended disk, at null, or at a support that names itself as its
  // lower one; without that last test it would never end there.
  while (below && !dynamic_cast<const Disque_Etendu*>(below) && below->lowerSupport() != below)
    below = below->lowerSupport();
  const Disque_Etendu* disk = dynamic_cast<const Disque_Etendu*>(below);
  return disk && disk->wasWritten();
}

}  // namespace

Disque_Etendu::Disque_Etendu(u8 number, u8 version, W32Handle h, const T_DiskGeometry& g)
    : Disque(number, g), handle(h), written(false), extensionVersion(version) {
  // Registered as a plain function so that the question can be asked of any support, including a
  // partition lying on this disk.
  mediumWrittenQuery = writtenThroughDisk;
  // A disk found through the BIOS has no handle and keeps the geometry it was given.
  if (handle != W32_INVALID_HANDLE) {
    applyTestDiskSize();
    adjustGeometry();
  }
}

Disque_Etendu::~Disque_Etendu() {
  // This has to come first: close() unlocks the volumes only while the handle is valid, and the
  // steps below invalidate it.
  closeIfUnused();
  if (handle != W32_INVALID_HANDLE) {
    // Pending data goes out before the system is asked to read the partition table again.
    win32Api.FlushFileBuffers(handle);
    if (written && win32::isWindowsXPOrLater()) {
      // The system reads the partition table again.
      u32 returned = 0;
      control(handle, W32_IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, &returned);
      written = false;
    }
    win32Api.CloseHandle(handle);
    handle = W32_INVALID_HANDLE;
  }
}

// Adds the geometries reported by the system to the list of the base class. Without a handle, or
// outside the NT family, the base list is returned unchanged.
BasicArray<Support_Bloc::T_HeadsSectorsNumber> Disque_Etendu::getHeadsSectorsList() const {
  BasicArray<T_HeadsSectorsNumber> list = Disque::getHeadsSectorsList();
  if (handle == W32_INVALID_HANDLE || !win32::isWindowsNT()) return list;
  u8 ex[win32::CANDIDATES_EX_BUFFER];
  memset(ex, 0, sizeof ex);
  u32 exSize = 0, returned = 0;
  bool exOk = control(handle, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, ex, sizeof ex, &exSize);
  W32DiskGeometry plain;
  memset(&plain, 0, sizeof plain);
  bool plainOk = control(handle, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY, &plain, sizeof plain, &returned) &&
                 returned >= sizeof plain;
  // diskGeometryCandidates fills this array, so it must never deliver more than two entries.
  T_HeadsSectorsNumber found[2];
  u32 n = win32::diskGeometryCandidates(exOk ? ex : nullptr, exSize, plainOk ? &plain : nullptr, found);
  for (u32 i = 0; i < n; i++) list.add(found[i]);
  return list;
}

char* Disque_Etendu::getText(u32 index) const {
  if (index != 1) return Disque::getText(index);
  char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, true);
  char* text = diskText("Disk number %u (%s, extended access)", (unsigned)diskNumber, size);
  // The size text is a separate heap string, needed only until the line has been formatted.
  free(size);
  return text;
}

char* Disque_Etendu::forgetVolumeName() {
  // Counts as a write although no sector is sent here, so the destructor will have the system
  // refresh its view of the disk.
  written = true;
  return Disque::forgetVolumeName();
}

bool Disque_Etendu::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  if (handle == W32_INVALID_HANDLE) return false;
  // The disk is chosen by the handle; the drive field stays 0.
  win32::DriveAccess a = {0, handle};
  return win32::readDiskSectors(&a, sector, count, sectorSize, (u8*)buffer);
}

bool Disque_Etendu::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  if (handle == W32_INVALID_HANDLE) return false;
  // Set before the transfer, because a write that fails halfway may already have changed the disk.
  written = true;
  win32::DriveAccess a = {0, handle};
  return win32::writeDiskSectors(&a, sector, count, sectorSize, (const u8*)buffer);
}

// Null means success and a text is the reason for failure. After the base class has opened, a disk
// with a handle must also get its volumes locked; before Windows XP that isn't attempted and the
// lock failure text is returned.
const char* Disque_Etendu::open() {
  const char* message = Disque::open();
  if (message || handle == W32_INVALID_HANDLE) return message;
  if (!win32::isWindowsXPOrLater()) return win32::lockFailureText;
  return lockVolumes(0);
}

void Disque_Etendu::close() {
  // Volumes are unlocked before the base class closes, the reverse of the order in open().
  if (handle != W32_INVALID_HANDLE && win32::isWindowsXPOrLater()) unlockVolumes(0);
  Disque::close();
}

Disque_Standard::Disque_Standard(u8 number, const T_DiskGeometry& g) : Disque(number, g) {}

Disque_Standard::~Disque_Standard() { closeIfUnused(); }

char* Disque_Standard::getText(u32 index) const {
  if (index != 1) return Disque::getText(index);
  char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, true);
  char* text = diskText("Disk number %u (%s, standard access)", (unsigned)diskNumber, size);
  free(size);
  return text;
}

char* Disque_Standard::sectorNumberText(u64 sector) const {
  T_Chs chs;
  lbaToChs(&chs, sector);
  return diskText("%u/%u/%u", (unsigned)chs.cylinder, (unsigned)chs.head, (unsigned)chs.sector);
}

bool Disque_Standard::readRawSectors(u64, u32, void*, T_SectorReporter) { return false; }

bool Disque_Standard::writeRawSectors(u64, u32, const void*, T_SectorReporter) { return false; }

// Accepts a new size only if its last sector can be addressed by cylinder, head and sector. That
// sector is converted to CHS and back, and both must agree. With 16 heads and 63 sectors, a count
// of 1008 has last sector 1007, which is 0/15/63, and (0 * 16 + 15) * 63 + 63 - 1 is 1007 again.
bool Disque_Standard::resize(u64 newCount) {
  // An empty disk is refused, which also keeps newCount - 1 from wrapping.
  if (newCount == 0) return false;
  T_Chs chs;
  lbaToChs(&chs, newCount - 1);
  u64 back = ((u64)chs.cylinder * heads + chs.head) * sectorsPerTrack + chs.sector - 1;
  if (chs.cylinder >= 1024 || back != newCount - 1) return false;
  return Disque::resize(newCount);
}

// --- floppies ----------------------------------------------------------------------------

namespace {

// Windows 9x: the drive's parameters from the BIOS.
Disquette* createThroughBios(u8 number) {
  win32::DIOC_REGISTERS r;
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x0800;
  // Floppy drives are numbered from 0, without the 0x80 that marks fixed disks.
  r.reg_EDX = number;
  win32::callInterrupt(0x13, &r);
  if (win32::carrySet(r) || number >= (u8)r.reg_EDX) return nullptr;
  u32 format;
  // The low byte of EBX is the drive type, mapped here to a row of the format table. Unlisted
  // types give no drive.
  switch (r.reg_EBX & 0xFF) {
    case 1: format = 0; break;
    case 2: format = 1; break;
    case 3: format = 2; break;
    case 4: format = 3; break;
    case 5: case 6: format = 4; break;
    case 16: format = 8; break;
    default: return nullptr;
  }
  u16 sector = 0, cylinder = 0;
  unpackChs((u16)r.reg_ECX, &sector, &cylinder);
  // The highest head and cylinder become counts: 79 gives 80 cylinders.
  u64 heads = ((r.reg_EDX >> 8) & 0xFF) + 1, cylinders = (u64)cylinder + 1;
  if (format < 8) {
    const T_FloppyFormat& row = floppyFormatTable[format];
    // A drive whose reported geometry contradicts the row for its type is dropped.
    if (heads != row.heads || sector != row.sectorsPerTrack || cylinders != row.cylinders) return nullptr;
  } else if (sector == 0) {
    return nullptr;
  }
  return new Disquette(number, 512, sector, heads, cylinders, format);
}

// Carries what probeSector needs through the untyped context pointer of probeFloppyFormat. The
// buffer must hold one 512-byte sector.
struct T_ProbeContext {
  win32::DriveAccess* access;
  u8* buffer;
};

// Answers whether a medium has the given sector by reading it. The data itself is not used, only
// the success of the read.
bool probeSector(void* context, u8 head, u16 sector, u16 cylinder) {
  T_ProbeContext* c = (T_ProbeContext*)context;
  T_Chs chs = {head, sector, cylinder};
  return win32::readSectorsChs(c->access, &chs, 1, 512, c->buffer);
}

}  // namespace

Disquette* Disquette::create(u8 number) {
  char path[3] = {(char)('A' + number), ':', 0};
  // Only A: and B: can be floppy drives, and one already in use by another support isn't offered
  // again.
  if (number >= 2 || SupportBlocManager::isDriveInUse(path)) return nullptr;
  T_SupportIdentity id = identityOfNumber(SUPPORT_KIND_FLOPPY, number);
  if (Support_Bloc* found = SupportBlocManager::findSupport(id)) return static_cast<Disquette*>(found);
  if (!win32::isWindowsNT()) return createThroughBios(number);
  char name[8];
  formatText(name, sizeof name, "\\\\.\\%c:", 'A' + number);
  // An access of 0 is enough to ask for the geometry and doesn't claim the right to read or write
  // the drive.
  W32Handle h = win32Api.CreateFileA(name, 0, SHARE_ALL, W32_OPEN_EXISTING, W32_FILE_ATTRIBUTE_NORMAL);
  if (h == W32_INVALID_HANDLE) return nullptr;
  W32DiskGeometry g;
  u32 format = 8;
  Disquette* floppy;
  if (detectFloppyParameters(h, &g, &format))
    floppy = new Disquette(number, (u16)g.BytesPerSector, g.SectorsPerTrack, g.TracksPerCylinder, (u64)g.Cylinders,
                           format);
  else
    floppy = new Disquette(number, 512, 1, 1, 1, 8);
  // The handle served the query only; open() gets its own from the lock.
  win32Api.CloseHandle(h);
  return floppy;
}

void Disquette::registerKind() { Support_Bloc::registerKindLister(SUPPORT_KIND_FLOPPY, listFloppies); }

void Disquette::listFloppies(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  listNumberedSupports(out, selectedByOptions, &OptionsSupportBloc::getFloppyNumber, floppyCount,
                       [](u8 number) -> Support_Bloc* { return Disquette::create(number); });
}

// The sector count is the product of the geometry, and the first sector is 0 because a floppy has
// no partitions. A format outside the table falls back to FLOPPY_TYPE_ANY, both for the media byte
// and for the stored format, so later table lookups stay in range.
Disquette::Disquette(u8 number, u16 ss, u64 spt, u64 h, u64 c, u32 formatIn)
    : Support_Bloc(ss, 0, spt * h * c, spt, h, c, 1,
                   floppyFormatTable[formatIn < FLOPPY_FORMAT_COUNT ? formatIn : FLOPPY_TYPE_ANY].mediaDescriptor, 0),
      handle(W32_INVALID_HANDLE),
      floppyNumber(number),
      format(formatIn < FLOPPY_FORMAT_COUNT ? formatIn : FLOPPY_TYPE_ANY),
      written(false) {
  setIdentity(identityOfNumber(SUPPORT_KIND_FLOPPY, number));
  // The drive letter becomes a path only for a drive the system counts.
  if (number < floppyCount()) {
    char path[3] = {(char)('A' + number), ':', 0};
    addPath(path, true);
  }
}

Disquette::~Disquette() { closeIfUnused(); }

char* Disquette::getText(u32 index) const {
  char letter[3] = {(char)('A' + floppyNumber), ':', 0};
  switch (index) {
    case 0: return diskText("Floppy %u", (unsigned)floppyNumber);
    case 1:
      if (format == 8) return diskText("Floppy drive number %u", (unsigned)floppyNumber);
      if (format >= 2 && format <= 4) return diskText("Floppy drive number %u (3\"1/2)", (unsigned)floppyNumber);
      return diskText("Floppy drive number %u (5\"1/4)", (unsigned)floppyNumber);
    case 4: return diskText("%3u | floppy                 |     | %-2.2s", (unsigned)floppyNumber, letter);
    case 5:
    case 6: return diskText("Floppy number: %3u.", (unsigned)floppyNumber);
    // The const_cast is needed because getVolumeName is not a const method.
    case 15: return const_cast<Disquette*>(this)->getVolumeName();
    default: return Support_Bloc::getText(index);
  }
}

void Disquette::selectInOptions() {
  Support_Bloc::selectInOptions();
  if (OptionsSupportBloc* options = getOptionsSupportBloc()) options->setFloppyNumber(floppyNumber);
}

// Locks the drive and takes the geometry from the medium now in it, since the one known at
// creation may belong to another disk. Windows 9x locks through the BIOS and probes sectors; the
// NT family locks the drive letter and asks the system. Each failure after a lock releases that
// lock before returning its text.
const char* Disquette::open() {
  const char* message = Support_Bloc::open();
  if (message) return message;
  if (!win32::isWindowsNT()) {
    win32::DriveAccess bios = {floppyNumber, W32_INVALID_HANDLE};
    message = win32::lockPhysical(&bios, false);
    if (message) return message;
    // The medium in the drive, probed by the last sectors of the formats it could have.
    u8 buffer[512];
    T_ProbeContext context = {&bios, buffer};
    bool readable;
    u32 f = format;
    // For a table format the probe may change f to another format that the drive can hold. Format
    // 8 has no alternatives, so only the last sector of the known geometry is tried.
    if (f < 8) {
      readable = win32::probeFloppyFormat(&f, probeSector, &context);
    } else {
      readable = heads >= 1 && cylinders >= 1 &&
                 probeSector(&context, (u8)(heads - 1), (u16)sectorsPerTrack, (u16)(cylinders - 1));
    }
    if (!readable) {
      win32::releasePhysicalLock(&bios);
      return win32::cannotReadDeviceText;
    }
    format = f;
    if (format < 8) {
      const T_FloppyFormat& row = floppyFormatTable[format];
      setSectorsPerTrack(row.sectorsPerTrack);
      setHeads(row.heads);
      setCylinders(row.cylinders);
      setSectorSize(512);
    }
    // Computed after the setters above, so it follows the medium found: 80 cylinders, 2 heads and
    // 18 sectors give 2880.
    setSectorCount(cylinders * heads * sectorsPerTrack);
    mediaDescriptor = floppyFormatTable[format].mediaDescriptor;
    return nullptr;
  }
  win32::DriveAccess access;
  u8 fat32 = 0, readOnly = 0;
  char letter = (char)('A' + floppyNumber);
  message = win32::lockLogical(letter, &access, &fat32, &readOnly);
  if (message) return message;
  if (readOnly) setWritable(false);
  W32DiskGeometry g;
  u32 f = 8;
  if (!detectFloppyParameters(access.handle, &g, &f)) {
    // False because nothing has been written under this lock.
    win32::releaseLogicalLock(&access, false);
    return "Program cannot get device format.";
  }
  format = f;
  setSectorsPerTrack(g.SectorsPerTrack);
  setHeads(g.TracksPerCylinder);
  setCylinders((u64)g.Cylinders);
  setSectorSize((u16)g.BytesPerSector);
  setSectorCount((u64)g.Cylinders * g.TracksPerCylinder * g.SectorsPerTrack);
  mediaDescriptor = floppyFormatTable[format].mediaDescriptor;
  // The handle is kept only after every check has passed, so after a failed open it is still
  // invalid and sector calls fail.
  handle = access.handle;
  written = false;
  return nullptr;
}

void Disquette::close() {
  // On Windows 9x the lock belongs to the drive number and no handle is stored, so the block below
  // doesn't run there.
  if (!win32::isWindowsNT() && floppyNumber < floppyCount()) {
    win32::DriveAccess bios = {floppyNumber, W32_INVALID_HANDLE};
    win32::releasePhysicalLock(&bios);
  }
  if (handle != W32_INVALID_HANDLE) {
    win32::DriveAccess access = {0, handle};
    // The written flag tells the release whether the medium changed while it was locked.
    win32::releaseLogicalLock(&access, written);
    handle = W32_INVALID_HANDLE;
  }
  Support_Bloc::close();
}

// Windows 9x converts the linear sector to CHS for the BIOS; the NT family reads through the
// handle, which exists only between open() and close().
bool Disquette::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  if (!win32::isWindowsNT()) {
    if (floppyNumber >= floppyCount()) return false;
    T_Chs chs;
    lbaToChs(&chs, sector);
    win32::DriveAccess bios = {floppyNumber, W32_INVALID_HANDLE};
    return win32::readSectorsChs(&bios, &chs, (u8)count, sectorSize, (u8*)buffer);
  }
  if (handle == W32_INVALID_HANDLE) return false;
  win32::DriveAccess a = {0, handle};
  return win32::readDiskSectors(&a, sector, count, sectorSize, (u8*)buffer);
}

bool Disquette::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  if (!win32::isWindowsNT()) {
    if (floppyNumber >= floppyCount()) return false;
    T_Chs chs;
    lbaToChs(&chs, sector);
    win32::DriveAccess bios = {floppyNumber, W32_INVALID_HANDLE};
    OptionsSupportBloc* options = getOptionsSupportBloc();
    // Verification is passed on only for BIOS writes, and without options it is off.
    bool verify = options && options->getVerifyDiskWrite();
    written = true;
    return win32::writeSectorsChs(&bios, &chs, (u8)count, sectorSize, (const u8*)buffer, verify);
  }
  if (handle == W32_INVALID_HANDLE) return false;
  written = true;
  win32::DriveAccess a = {0, handle};
  return win32::writeDiskSectors(&a, sector, count, sectorSize, (const u8*)buffer);
}

// --- drive-letter volumes ----------------------------------------------------------------

namespace {

// Windows 9x: a local, not substituted volume whose DOS parameter block describes a FAT
// volume. The lock is held for the queries only, as on the NT family.
Peripherique_Dos* createThroughDos(char letter) {
  // A letter below 'A' wraps to a large value, so the single upper limit test rejects it as well.
  u8 index = (u8)(letter - 'A');
  if (index >= win32::DRIVE_LETTER_COUNT || !win32::driveExists(letter)) return nullptr;
  win32::DIOC_REGISTERS r;
  memset(&r, 0, sizeof r);
  r.reg_EAX = 0x4409;
  // DOS counts drives from 1 here: 'C' has index 2 and is passed as 3.
  r.reg_EBX = index + 1u;
  win32::callInterrupt(0x21, &r);
  if (win32::carrySet(r) || (r.reg_EDX & 0x9000) != 0) return nullptr;
  win32::DriveAccess access;
  u8 fat32 = 0, readOnly = 0;
  if (win32::lockLogical(letter, &access, &fat32, &readOnly) != nullptr) return nullptr;
  u8 parameters[256];
  bool answered = false;
  // The two request categories are tried in order and the first one answered is used. The buffer
  // is cleared each time so that a refused request leaves nothing behind for the next.
  for (u32 category : {0x4860u, 0x0860u}) {
    memset(parameters, 0, sizeof parameters);
    parameters[0] = 5;
    memset(&r, 0, sizeof r);
    r.reg_EAX = 0x440D;
    r.reg_EBX = index + 1u;
    r.reg_ECX = category;
    r.reg_EDX = (u32)(uintptr_t)parameters;
    win32::callInterrupt(0x21, &r);
    if (!win32::carrySet(r)) {
      answered = true;
      break;
    }
  }
  win32::T_DosVolume v;
  Peripherique_Dos* device = nullptr;
  if (answered && win32::decideDosVolume(parameters, sizeof parameters, &v)) {
    device = new Peripherique_Dos(letter, v.sectorSize, v.firstSector, v.sectorCount, v.sectorsPerTrack, v.heads,
                                  v.mediaByte, v.biosDrive, true);
    // Replaces the constructor's starting mode of 2 with 0 when the lock did not report FAT32.
    device->setTransferMode(fat32 ? 2 : 0);
  }
  // Reached whether or not a device was built, so the lock never outlives the query.
  win32::releaseLogicalLock(&access, false);
  return device;
}

}  // namespace

// Builds a volume from several system answers, each with a fallback: sector size from either
// geometry, then position and length from the extended partition information, the older form, or
// the geometry. Null means that the drive is in use, can't be locked, or has no usable layout.
Peripherique_Dos* Peripherique_Dos::create(char letter) {
  char path[3] = {letter, ':', 0};
  if (SupportBlocManager::isDriveInUse(path)) return nullptr;
  T_SupportIdentity id = identityOfNumber(SUPPORT_KIND_DEVICE, (u8)letter);
  if (Support_Bloc* found = SupportBlocManager::findSupport(id)) return static_cast<Peripherique_Dos*>(found);
  if (!win32::isWindowsNT()) return createThroughDos(letter);
  // The lock is held for the queries only: browsing the list leaves every volume as it was.
  win32::DriveAccess access;
  u8 fat32 = 0, readOnly = 0;
  if (win32::lockLogical(letter, &access, &fat32, &readOnly) != nullptr) return nullptr;
  if (access.handle == W32_INVALID_HANDLE) return nullptr;
  u8 ex[win32::GEOMETRY_EX_BUFFER];
  memset(ex, 0, sizeof ex);
  u32 exSize = 0, returned = 0;
  bool exOk = control(access.handle, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, ex, sizeof ex, &exSize);
  W32DiskGeometry plain;
  memset(&plain, 0, sizeof plain);
  bool plainOk = control(access.handle, W32_IOCTL_DISK_GET_DRIVE_GEOMETRY, &plain, sizeof plain, &returned) &&
                 returned >= sizeof plain;
  u16 sectorSize = 0;
  W32DiskGeometry g;
  Peripherique_Dos* device = nullptr;
  if (win32::decideVolumeSectorSize(exOk ? ex : nullptr, exSize, plainOk ? &plain : nullptr, &sectorSize, &g)) {
    u8 exPart[144];
    memset(exPart, 0, sizeof exPart);
    W32PartitionInformation part;
    memset(&part, 0, sizeof part);
    // Only the head of the answer is used, so a reply at least that long is sufficient.
    bool partExOk = control(access.handle, W32_IOCTL_DISK_GET_PARTITION_INFO_EX, exPart, sizeof exPart, &returned) &&
                    returned >= sizeof(W32PartitionInformationExHead);
    W32PartitionInformationExHead head;
    // Copied because a byte array needn't have the alignment the structure requires.
    memcpy(&head, exPart, sizeof head);
    u64 first = 0, count = 0;
    win32::decideVolumePlacement(partExOk ? &head : nullptr, nullptr, sectorSize, &first, &count);
    // A count of 0 means that the extended information was refused or gave no length, so the older
    // request is tried.
    if (count == 0) {
      bool partOk = control(access.handle, W32_IOCTL_DISK_GET_PARTITION_INFO, &part, sizeof part, &returned) &&
                    returned >= sizeof part;
      win32::decideVolumePlacement(nullptr, partOk ? &part : nullptr, sectorSize, &first, &count);
    }
    u8 media = 0, bios = 0;
    if (win32::mediaTypeBytes(g.MediaType, &media, &bios)) {
      // The last resort is the size by geometry: 80 cylinders, 2 heads and 18 sectors give 2880.
      if (count == 0 && g.Cylinders > 0) count = (u64)g.Cylinders * g.TracksPerCylinder * g.SectorsPerTrack;
      if (count != 0 && g.TracksPerCylinder >= 1 && g.TracksPerCylinder <= 256 && g.SectorsPerTrack >= 1 &&
          g.SectorsPerTrack <= 63) {
        win32::adjustTransferAlignment(access.handle, sectorSize);
        device = new Peripherique_Dos(letter, sectorSize, first, count, g.SectorsPerTrack, g.TracksPerCylinder,
                                      media, bios, !readOnly);
      }
    }
  }
  // Every path after a successful lock with a valid handle comes through here, including those
  // that found no volume.
  win32::releaseLogicalLock(&access, false);
  return device;
}

// The device starts without a handle, so sector calls need an open() first. The transfer mode is
// passed by address to the read and write routines, which can therefore change it for later calls.
Peripherique_Dos::Peripherique_Dos(char letterIn, u16 ss, u64 first, u64 count, u32 spt, u32 h, u8 media,
                                   u8 drive, bool writableIn)
    : Support_Bloc(ss, first, count, spt, h, 1, 0, media, drive), letter(letterIn), transferMode(2), written(false) {
  access.drive = (u8)letter;
  access.handle = W32_INVALID_HANDLE;
  // Rounds up so that the last, partly used cylinder counts, and skips a division by zero. With
  // 255 heads and 63 sectors a cylinder has 16065 sectors: an end at 16065 gives 1, one at 16066
  // gives 2.
  if ((u64)h * spt != 0) setCylinders((first + count + (u64)h * spt - 1) / ((u64)h * spt));
  char path[3] = {letter, ':', 0};
  addPath(path, true);
  setIdentity(identityOfNumber(SUPPORT_KIND_DEVICE, (u8)letter));
  if (!writableIn) setWritable(false);
}

Peripherique_Dos::~Peripherique_Dos() {
  closeIfUnused();
  // Catches a lock still held after closeIfUnused, so that the handle isn't left behind.
  if (access.handle != W32_INVALID_HANDLE) win32::releaseLogicalLock(&access, written);
  access.handle = W32_INVALID_HANDLE;
}

const char* Peripherique_Dos::open() {
  const char* message = Support_Bloc::open();
  if (message) return message;
  u8 fat32 = 0, readOnly = 0;
  // Fills in access, whose handle the sector calls use until close().
  message = win32::lockLogical(letter, &access, &fat32, &readOnly);
  if (message) return message;
  // A volume that turned out to be read-only loses its writable state. Nothing here sets it back
  // on a later open.
  if (readOnly) setWritable(false);
  written = false;
  return nullptr;
}

void Peripherique_Dos::close() {
  // The flag must be handed over before the next open() clears it.
  if (access.handle != W32_INVALID_HANDLE) win32::releaseLogicalLock(&access, written);
  access.handle = W32_INVALID_HANDLE;
  // Brings access back to the state the constructor gave it.
  access.drive = (u8)letter;
  Support_Bloc::close();
}

bool Peripherique_Dos::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  if (!win32::isValidHandle(&access)) return false;
  return win32::readDriveSectors(&access, sector, count, sectorSize, (u8*)buffer, &transferMode);
}

bool Peripherique_Dos::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  if (!win32::isValidHandle(&access)) return false;
  // Set even if the write then fails, because part of it may have reached the volume.
  written = true;
  return win32::writeDriveSectors(&access, sector, count, sectorSize, (const u8*)buffer, &transferMode);
}

// The mount is recorded in the base class and, where options exist, in the options too.
// removeMount builds the same description, so both must change together for the entry to be found
// again.
void Peripherique_Dos::addMount(u32 n) {
  Support_Bloc::addMount(n);
  if (OptionsIowrap* options = getOptionsIowrap()) {
    OptionsIowrap::T_DescriptionMount d = {n, 1, (u8)letter, 0, 0};
    options->addMount(d);
  }
}

void Peripherique_Dos::removeMount(u32 n) {
  Support_Bloc::removeMount(n);
  if (OptionsIowrap* options = getOptionsIowrap()) {
    OptionsIowrap::T_DescriptionMount d = {n, 1, (u8)letter, 0, 0};
    options->removeMount(d);
  }
}

void Peripherique_Dos::selectInOptions() {
  Support_Bloc::selectInOptions();
  if (OptionsSupportBloc* options = getOptionsSupportBloc()) options->setDeviceLetter((u8)letter);
}

char* Peripherique_Dos::getText(u32 index) const {
  char name[3] = {letter, ':', 0};
  switch (index) {
    case 0: return diskText("Device %s", name);
    case 1: {
      char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, false);
      char* volume = const_cast<Peripherique_Dos*>(this)->getTextOrEmpty(15);
      // The column widths match the heading that the device list returns for index 9; names are
      // cut after 14 characters.
      char* text = diskText(" %-2.2s | %10.10s | %-.14s", name, size, volume);
      free(size);
      free(volume);
      return text;
    }
    case 4: return diskText("    | device                 |     | %-2.2s", name);
    case 5:
    case 6: return diskText("Device: %-2.2s", name);
    case 15: return const_cast<Peripherique_Dos*>(this)->getVolumeName();
    default: return Support_Bloc::getText(index);
  }
}

// Each call acquires the list, a newly created one included, so the caller receives it already
// acquired.
Liste_Peripherique_Dos* Liste_Peripherique_Dos::instance() {
  if (!deviceList) deviceList = new Liste_Peripherique_Dos();
  deviceList->acquire(SUPPORT_ACCESS_NONE);
  return deviceList;
}

void Liste_Peripherique_Dos::registerKind() { Support_Bloc::registerKindLister(SUPPORT_KIND_DEVICE_LIST, listDevices); }

// With a flag pointer, only the device named by the options is wanted; without one, the list
// object itself is added and its volumes appear through getChildren. The flag is set as soon as
// the options name a letter, even if that device can't be created.
void Liste_Peripherique_Dos::listDevices(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  if (selectedByOptions) {
    OptionsSupportBloc* options = getOptionsSupportBloc();
    u8 letter = 0;
    if (!options || !options->getDeviceLetter(&letter, nullptr)) return;
    *selectedByOptions = 1;
    if (Peripherique_Dos* device = Peripherique_Dos::create((char)letter)) out.add(device);
    return;
  }
  out.add(instance());
}

Liste_Peripherique_Dos::Liste_Peripherique_Dos() {
  setIdentity(identityOfSerial(SUPPORT_KIND_DEVICE_LIST, getSerialNumber()));
}

Liste_Peripherique_Dos::~Liste_Peripherique_Dos() {
  // Makes the next instance() call build a new list instead of using a deleted one.
  if (deviceList == this) deviceList = nullptr;
}

const Support_Bloc* Liste_Peripherique_Dos::acquireConst(u32 mode) const { return Support_Bloc::acquireConst(mode); }

Support_Bloc* Liste_Peripherique_Dos::acquire(u32 mode) { return Support_Bloc::acquire(mode); }

// A device chosen in the options is returned alone, or as an empty list if it can't be created.
// With no choice, or no flag pointer, every drive letter is tried.
BasicArray<Support_Bloc*> Liste_Peripherique_Dos::getChildren(u8* selectedByOptions) {
  BasicArray<Support_Bloc*> children;
  if (selectedByOptions) {
    *selectedByOptions = 0;
    OptionsSupportBloc* options = getOptionsSupportBloc();
    u8 letter = 0;
    if (options && options->getDeviceLetter(&letter, nullptr)) {
      *selectedByOptions = 1;
      if (Peripherique_Dos* device = Peripherique_Dos::create((char)letter)) children.add(device);
      return children;
    }
  }
  for (u32 i = 0; i < win32::DRIVE_LETTER_COUNT; i++)
    if (Peripherique_Dos* device = Peripherique_Dos::create(win32::driveLetterAt(i))) children.add(device);
  return children;
}

char* Liste_Peripherique_Dos::getText(u32 index) const {
  switch (index) {
    case 0: return diskText("Devices");
    case 1: return diskText("Windows devices");
    case 8: return diskText("Elements list:\n");
    case 9: return diskText(" D. | Size (MB)  | Name");
    default: return Support_Bloc::getText(index);
  }
}
