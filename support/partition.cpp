/*
 * Presents a partition as a support whose reads, writes and opening go through the disk it lies
 * on. The base class holds what both table kinds share, while the MBR kind answers type questions
 * from its table entry and the GPT kind probes for a filesystem and remembers the result. Uses of
 * the disk and of the containing extended partition are counted along with those of the partition,
 * so neither goes away under it. Objects come from getOrCreate, which looks for one with the same
 * identity before it builds another. Between open() and close() the volumes are locked and write
 * access to the disk is held.
 */
#include "support/partition.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "platform/devices.h"
#include "support/disk_text.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/partition_table.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"

namespace {

const char* const partitionHelpText =
    "This window requests what to save on element:\n\n"
    "* all sectors: save all sectors. In this case element could only be\n"
    "restored on an element with same physical definition.\n\n"
    "* occupied sectors: save only sectors declared as used by\n"
    "filesystem. In this case element could be restored on an element with a\n"
    "different physical definition but with some size constraints (depending\n"
    "on filesystem).\n\n"
    "* element on itself: save occupied sectors only with allowing creating\n"
    "backup file on saved element. This shall be used only in case you can\n"
    "not create backup file elsewhere. Even when you use this option, you\n"
    "should not create directory on the saved element and unless saved\n"
    "element is a NTFS partition, you shall not overwrite a not empty file.\n\n"
    "* occupied sectors without swap files: save occupied sectors only with\n"
    "excluding those occupied by Windows swap files. This option appears for\n"
    "FAT and NTFS partitions only.\n\n"
    "* element on itself without swap files: combination of two previous\n"
    "options.\n\n"
    "* boot sector or super bloc: save first sector of a FAT/NTFS partition\n"
    "or all sectors until end of super bloc of an ext2/ext3/ext4 partition.";

// The identity is made of the kind, the disk's identity and the number. The sectors play no part,
// so a partition is found again by its number alone on a given disk.
T_SupportIdentity partitionIdentity(Disque* disk, u32 kind, u32 number) {
  return identityOfPartition(kind, &disk->getIdentity(), number);
}

// The disk's text of this index cut at its first '|'.
char* diskColumnText(const Disque* disk, u32 index) {
  // The text is cut in place, so the pointer returned is still the one to free: "ab|cd" comes back
  // as "ab" in the same allocation.
  char* text = disk->getTextOrEmpty(index);
  char* bar = strchr(text, '|');
  if (bar) *bar = 0;
  return text;
}

}  // namespace

// --- Partition ---

Partition::Partition(Disque* d, u32 kind, u32 n, const Disque::T_MappingRecord& m, Partition* c)
    : Support_Bloc(d->getSectorSize(), m.firstSector, m.sectorCount, d->getSectorsPerTrack(),
                   d->getHeads(), d->getCylinders(), d->getAccessType(), d->getMediaDescriptor(),
                   d->getBiosDriveNumber()),
      disk(d),
      mapping(m),
      endCylinderShift(0),
      number(n),
      container(c) {
  // These uses of the disk and container last as long as the object and are given back by the
  // destructor. They are separate from the pair that each acquire() adds.
  disk->acquire(SUPPORT_ACCESS_NONE);
  setIdentity(partitionIdentity(disk, kind, number));
  if (container) container->acquire(SUPPORT_ACCESS_NONE);
}

Partition::~Partition() {
  // This has to come before the releases: a virtual close() called from here still reaches
  // Partition's version, which works through the disk. Once this destructor is over, neither that
  // version nor the use of the disk is left.
  closeIfUnused();
  if (container) container->release(SUPPORT_ACCESS_NONE);
  disk->release(SUPPORT_ACCESS_NONE);
}

// Counting a use changes the object, so the const form goes through acquire() and takes the same
// uses of disk and container.
const Support_Bloc* Partition::acquireConst(u32 mode) const {
  return const_cast<Partition*>(this)->acquire(mode);
}

// The mode counts for the partition itself; the disk and the container are merely kept alive, with
// no access asked of them.
Support_Bloc* Partition::acquire(u32 mode) {
  Support_Bloc::acquire(mode);
  disk->acquire(SUPPORT_ACCESS_NONE);
  if (container) container->acquire(SUPPORT_ACCESS_NONE);
  return this;
}

bool Partition::release(u32 mode) {
  // Copied first because the release below may destroy this object, and its members cannot be read
  // after that.
  Disque* d = disk;
  Partition* c = container;
  // True means the object is gone and its destructor has already given back the constructor's
  // uses. Releasing them here as well would count them twice.
  if (SupportBlocManager::release(this, mode)) return true;
  // Still alive: give back the uses that the matching acquire took.
  if (c) c->release(SUPPORT_ACCESS_NONE);
  d->release(SUPPORT_ACCESS_NONE);
  return false;
}

// A partition counts as lying on itself, on its disk, on whatever the disk reports to lie on, and,
// if logical, on its extended partition. Null gives false.
bool Partition::isOnSupport(const Support_Bloc* other) const {
  if (!other) return false;
  if (identitiesEqual(identity, other->getIdentity())) return true;
  if (disk->isOnSupport(other)) return true;
  return container && container->isOnSupport(other);
}

BasicArray<Support_Bloc::T_HeadsSectorsNumber> Partition::getHeadsSectorsList() const {
  return disk->getHeadsSectorsList();
}

// A write ends on the disk, so a writable partition on a read-only disk is still not writable.
bool Partition::isWritable() const { return writable && disk->isWritable(); }

// The partition's own objection comes first. The disk is asked only when there is none and it
// cannot be written, so there is at most one message to hand to the caller.
char* Partition::checkCreateFile(const char* path) const {
  char* message = Support_Bloc::checkCreateFile(path);
  if (!message && !disk->isWritable()) message = disk->checkCreateFile(path);
  return message;
}

void Partition::fillDescription(T_SupportDescription* description) const {
  // The disk has to fill the description first: the assignments after it replace the disk's kind,
  // range and numbers with the partition's. In the other order the disk could overwrite them.
  disk->fillDescription(description);
  description->kind = (u8)identity.kind;
  description->firstSector = mapping.firstSector;
  description->sectorCount = mapping.sectorCount;
  description->mainNumber = mapping.mainNumber;
  description->logicalNumber = mapping.logicalNumber;
  description->partitionType = mapping.type;
  description->endCylinderCorrection = endCylinderShift;
}

void Partition::selectInOptions() {
  disk->selectInOptions();
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (!options) return;
  // A logical partition is stored as the pair of its extended partition's number and its place in
  // the chain, a primary or GPT one with 0 as the second number.
  options->setMainPartNumber(getMainNumber());
  options->setExtPartNumber(getLogicalNumber());
}

// `out` must point to an OptionsIowrap::T_DescriptionMount. It is written only when the result is
// true, so callers with an uninitialised record must test the result before they use it.
bool Partition::mountDescription(u32 mountNumber, void* out) const {
  // Only partitions of a physical disk are remembered in the options: an image's disk
  // number means nothing in the next run.
  if (disk->getKind() != SUPPORT_KIND_DISK || disk->getDiskNumber() >= physicalDiskCount())
    return false;
  OptionsIowrap::T_DescriptionMount* d = (OptionsIowrap::T_DescriptionMount*)out;
  // Cleared as a whole so that fields not set below hold zeros and not what was on the caller's
  // stack.
  memset(d, 0, sizeof *d);
  d->mountNumber = mountNumber;
  d->kind = 0;
  d->diskOrLetter = disk->getDiskNumber();
  d->mainNumber = getMainNumber();
  d->logicalNumber = (u8)getLogicalNumber();
  return true;
}

void Partition::addMount(u32 mountNumber) {
  Support_Bloc::addMount(mountNumber);
  OptionsIowrap* options = getOptionsIowrap();
  OptionsIowrap::T_DescriptionMount d;
  if (options && mountDescription(mountNumber, &d)) options->addMount(d);
}

// The record is built anew from the mount number and the disk and partition numbers, the same
// values addMount passed, so no copy is kept in between.
void Partition::removeMount(u32 mountNumber) {
  Support_Bloc::removeMount(mountNumber);
  OptionsIowrap* options = getOptionsIowrap();
  OptionsIowrap::T_DescriptionMount d;
  if (options && mountDescription(mountNumber, &d)) options->removeMount(d);
}

// The disk and the container get the path marked as not their own, since it belongs to a volume
// inside them. getDriveLetter relies on this mark to tell an extended partition's or enclosing
// volume's paths from those of the volume itself.
void Partition::addPath(const char* path, bool own) {
  disk->addPath(path, false);
  if (container) container->addPath(path, false);
  Support_Bloc::addPath(path, own);
}

void Partition::removePath(const char* path) {
  disk->removePath(path);
  if (container) container->removePath(path);
  Support_Bloc::removePath(path);
}

// The caller owns the message. For an extended partition two may arrive, its own and the disk's;
// the first is returned and the other freed here, which is harmless when it is null.
char* Partition::forgetVolumeName() {
  char* message = Support_Bloc::forgetVolumeName();
  if (isExtended()) {
    char* diskMessage = disk->forgetVolumeName();
    if (message == nullptr) {
      message = diskMessage;
    } else {
      free(diskMessage);
    }
  }
  return message;
}

const Support_Bloc* Partition::lowerSupport() const { return disk; }

bool Partition::canRetrySectorBySector() const { return false; }

// `sector` counts from the start of the partition: with firstSector 2048, sector 10 is sector 2058
// of the disk. The partition's length is not looked at here, so the caller has to keep the range
// inside it.
bool Partition::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) {
  return disk->readSectors(firstSector + sector, count, buffer, reporter);
}

bool Partition::writeRawSectors(u64 sector, u32 count, const void* buffer,
                                T_SectorReporter reporter) {
  // The last argument is the partition's own open state, not the disk's.
  return disk->writeSectorsChecked(firstSector + sector, count, buffer, reporter, isOpen);
}

// Null means success, a text says why not. The volumes are locked before the disk is taken for
// writing, and the lock is given back if the disk refuses.
const char* Partition::open() {
  const char* message = Support_Bloc::open();
  if (message) return message;
  message = lockVolumes(0);
  if (message) return message;
  // Its sectors are written through the disk, which is open for writing from now on.
  message = disk->takeWriteAccess();
  if (message) unlockVolumes(0);
  return message;
}

// Its sectors are read through the disk: the disk's device is what stays open.
void Partition::keepDeviceOpen(bool keep) { disk->keepDeviceOpen(keep); }

// Undoes open() in reverse order, so the volumes stay locked until the write access to the disk
// has been given back.
void Partition::close() {
  disk->giveWriteAccess();
  unlockVolumes(0);
  Support_Bloc::close();
}

// The second logical partition of extended partition 2 may have number 6: it gives main number 2
// here and logical number 2 below. Primary partition 3 gives 3 and 0. An extended partition has no
// container, so the call goes one level at most.
u32 Partition::getMainNumber() const { return container ? container->getMainNumber() : number; }

u32 Partition::getLogicalNumber() const { return container ? mapping.logicalNumber : 0; }

// Gives a letter only when there is no doubt: one own drive path and no path of an inner volume.
// Two drive paths give null, as does an extended partition, which holds other volumes.
const char* Partition::getDriveLetter() const {
  if (const_cast<Partition*>(this)->isExtended()) return nullptr;
  const char* found = nullptr;
  for (size_t i = 0; i < paths.getCount(); i++) {
    if (!isPathOwn(i)) return nullptr;  // a volume of its own lies inside this one
    const char* p = paths[i];
    // Paths that are not of the form "X:" are passed over without spoiling the result. p[0] is
    // tested before p[1], so an empty path is not read past its end.
    if (!isDrivePath(p) || p[0] == 0 || p[1] != ':') continue;
    if (found) return nullptr;
    found = p;
  }
  return found;
}

// The delta is kept beside the changed cylinder so that the table's value can be worked out again:
// 1023 with delta 1 becomes 1024 and shift 1. A further call would add to the cylinder but replace
// the shift, so the two agree after a single call.
void Partition::adjustEndCylinder(u8 delta) {
  endCylinderShift = delta;
  mapping.endCylinder = (u16)(mapping.endCylinder + delta);
}

// Even the blank column is a new heap text, so getText can free the result without a test.
char* Partition::deviceColumn(bool numberWhenNone) const {
#if defined(_WIN32)
  (void)numberWhenNone;
  return diskText("%3u", (unsigned)number);
#else
  const char* base = deviceBaseName(this);
  if (base) return diskText("%s", base);
  return numberWhenNone ? diskText("%u", (unsigned)number) : diskText("%s", "");
#endif
}

char* Partition::getText(u32 index) const {
  // typeName and getVolumeName are not const, and for a GPT partition typeName may probe the disk.
  // Asking for a text can therefore read sectors and change the remembered filesystem type.
  Partition* self = const_cast<Partition*>(this);
  switch (index) {
    case 0:
      return diskText("Partition %u", (unsigned)number);
    case 1: {
      char* type = self->typeName();
      // Multiplied in 64 bits: 8388608 sectors of 512 bytes make 4 GiB, one more than 32 bits can
      // hold.
      char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, false);
      char* name = self->getTextOrEmpty(15);
      // The formats pad and cut to keep list lines in columns: %-20.20s adds 16 blanks to "NTFS"
      // and cuts a longer type name at 20 characters. The name comes last, so it is only cut, at
      // 14.
      char* text;
#if defined(_WIN32)
      const char* letter = getDriveLetter();
      if (!letter) letter = "";
      if (container)
        text = diskText("Extended n %u | %3u | %-2.2s | %-20.20s | %10.10s | %-.14s",
                        (unsigned)getMainNumber(), (unsigned)number, letter, type, size, name);
      else
        text = diskText("Main part.   | %3u | %-2.2s | %-20.20s | %10.10s | %-.14s",
                        (unsigned)number, letter, type, size, name);
#else
      char* device = deviceColumn(true);
      if (container)
        text = diskText("Extended n %u | %-8.8s | %-20.20s | %10.10s | %-.14s",
                        (unsigned)getMainNumber(), device, type, size, name);
      else
        text = diskText("Main part.   | %-8.8s | %-20.20s | %10.10s | %-.14s", device, type, size,
                        name);
      free(device);
#endif
      free(type);
      free(size);
      free(name);
      return text;
    }
    case 4: {
      char* cut = diskColumnText(disk, 4);
      char* text;
#if defined(_WIN32)
      const char* letter = getDriveLetter();
      if (!letter) letter = "";
      if (container)
        text = diskText("%-4.4s| n %3u of extended n %u  | %3u | %-2.2s", cut,
                        (unsigned)getLogicalNumber(), (unsigned)getMainNumber(), (unsigned)number,
                        letter);
      else
        text = diskText("%-4.4s| main number %-10u | %3u | %-2.2s", cut, (unsigned)getMainNumber(),
                        (unsigned)number, letter);
#else
      // Without a device name the column stays blank here, where text 1 shows the number instead;
      // this line already carries the main or logical number.
      char* device = deviceColumn(false);
      if (container)
        text = diskText("%-4.4s| n %3u of extended n %u  | %-8.8s", cut,
                        (unsigned)getLogicalNumber(), (unsigned)getMainNumber(), device);
      else
        text = diskText("%-4.4s| main number %-10u | %-8.8s", cut, (unsigned)getMainNumber(), device);
      free(device);
#endif
      free(cut);
      return text;
    }
    case 5:
    case 6: {
      // Both indexes build on the disk's text 6 and add a second line with the place in the table.
      char* diskLine = disk->getTextOrEmpty(6);
      char* text;
      if (container)
        text = diskText("%s\nPartition number: number %u of extended partition number %u.", diskLine,
                        (unsigned)getLogicalNumber(), (unsigned)getMainNumber());
      else
        text = diskText("%s\nPartition number: main number %u.", diskLine, (unsigned)getMainNumber());
      free(diskLine);
      return text;
    }
    case 7:
      return diskText("Part to save");
    case 8:
      return diskText("What do you want to save?");
    case 14: {
      char* type = self->typeName();
      char* size = formatSizeKbMb((u64)sectorSize * sectorCount, true, true);
#if defined(_WIN32)
      const char* drive = getDriveLetter();
#else
      const char* drive = deviceBaseName(this);
#endif
      // `drive` is borrowed, so unlike `type` and `size` it is not freed below.
      char* text;
      if (drive)
        text = diskText("Options file for a partition of type %s\nand of size %s (%s drive).\n",
                        type, size, drive);
      else
        text = diskText("Options file for a partition of type %s\nand of size %s.\n", type, size);
      free(type);
      free(size);
      return text;
    }
    case 15:
      return self->getVolumeName();
    case 16:
      return diskText("%s", partitionHelpText);
    default:
      return Support_Bloc::getText(index);
  }
}

// --- Partition_MBR ---

Partition* Partition_MBR::getOrCreate(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                                      Partition* container) {
  // An object found keeps its own mapping and container; the arguments count only for a new one.
  // The cast holds because the kind is part of the identity and only this class is built with the
  // MBR kind.
  Support_Bloc* found =
      SupportBlocManager::findSupport(partitionIdentity(disk, SUPPORT_KIND_MBR_PARTITION, number));
  if (found) return static_cast<Partition*>(found);
  return new Partition_MBR(disk, number, mapping, container);
}

Partition_MBR::Partition_MBR(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                             Partition* container)
    : Partition(disk, SUPPORT_KIND_MBR_PARTITION, number, mapping, container) {}

Partition_MBR::~Partition_MBR() {}

const Support_Bloc* Partition_MBR::acquireConst(u32 mode) const { return Partition::acquireConst(mode); }
Support_Bloc* Partition_MBR::acquire(u32 mode) { return Partition::acquire(mode); }

bool Partition_MBR::isFatType() { return isFatPartitionType(mapping.type); }
bool Partition_MBR::isVisibleFatType() { return isVisibleFatPartitionType(mapping.type); }
bool Partition_MBR::isNtfsType() { return isNtfsPartitionType(mapping.type); }
bool Partition_MBR::isLinuxType() { return isLinuxPartitionType(mapping.type); }
bool Partition_MBR::isExtended() const { return isExtendedPartitionType(mapping.type); }
bool Partition_MBR::isDosExtended() const { return isDosExtendedPartitionType(mapping.type); }
char* Partition_MBR::typeName() { return partitionTypeName(mapping.type); }

// --- Partition_GPT ---

Partition* Partition_GPT::getOrCreate(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                                      u64 attributes, const u8* typeGuid, const u8* uniqueGuid) {
  // As for MBR partitions, a found object keeps the mapping, attributes and GUIDs it was built
  // with.
  Support_Bloc* found =
      SupportBlocManager::findSupport(partitionIdentity(disk, SUPPORT_KIND_GPT_PARTITION, number));
  if (found) return static_cast<Partition*>(found);
  return new Partition_GPT(disk, number, mapping, attributes, typeGuid, uniqueGuid);
}

Partition_GPT::Partition_GPT(Disque* disk, u32 number, const Disque::T_MappingRecord& mapping,
                             u64 a, const u8* type, const u8* unique)
    : Partition(disk, SUPPORT_KIND_GPT_PARTITION, number, mapping, nullptr),
      attributes(a),
      detectedFsType(0),
      fsTypeKnown(false) {
  // Copied because the pointers lead into the table reader's entry buffer, which is gone once the
  // table has been read.
  memcpy(typeGuid, type, 16);
  memcpy(uniqueGuid, unique, 16);
}

Partition_GPT::~Partition_GPT() {}

const Support_Bloc* Partition_GPT::acquireConst(u32 mode) const { return Partition::acquireConst(mode); }
Support_Bloc* Partition_GPT::acquire(u32 mode) { return Partition::acquire(mode); }

void Partition_GPT::fillDescription(T_SupportDescription* description) const {
  Partition::fillDescription(description);
  memcpy(description->typeGuid, typeGuid, 16);
}

// The remembered type goes together with the name, so the next type question probes the partition
// again.
char* Partition_GPT::forgetVolumeName() {
  detectedFsType = 0;
  fsTypeKnown = false;
  return Partition::forgetVolumeName();
}

void Partition_GPT::sectorsWrittenHere(u64 sector, u64 count) {
  Partition::sectorsWrittenHere(sector, count);
  // The sectors the probes of the known filesystems read first, at least the boot sector.
  u64 probed = 1;
  for (u32 type = FS_TYPE_FAT12; type <= FS_TYPE_EXT2; type++) {
    u64 needed = DriverManager::bootSectorsNeeded(type, sectorSize);
    if (needed > probed) probed = needed;
  }
  // Looking at the first sector written is enough, since a range that starts at or past the probed
  // ones cannot reach back into them. If the probes need 3 sectors, a write at sector 2 resets the
  // type and one at sector 3 does not.
  if (count == 0 || sector >= probed) return;
  detectedFsType = 0;
  fsTypeKnown = false;
}

// Uses the driver of an existing mount of this support if there is one, and otherwise probes with
// a new driver, unless the support is in use. The type stays 0 when nothing is recognised.
void Partition_GPT::detectFilesystem() {
  if (fsTypeKnown) return;
  // The probe must not write: the support is read-only while a driver looks at it.
  bool savedWritable = writable;
  writable = false;
  IO_Driver* driver = nullptr;
  if (!supportFindSameSupportMount(this, &driver)) {
    driver = nullptr;
    if (supportIsSupportInUse(this, true)) {
      // Someone writes on it now: what it holds may change, so ask again next time.
      writable = savedWritable;
      return;
    }
    driver = supportGetDriver(this, 0, nullptr);
    // Set even when no driver was found, so that an unrecognised partition is not probed again for
    // each question.
    fsTypeKnown = true;
  }
  // Whether it came from a mount or from the probe, the driver is given back here.
  if (driver) {
    detectedFsType = driver->getType(nullptr);
    fsTypeKnown = true;
    supportReleaseDriver(driver);
  }
  // Each way out after the flag was cleared has to restore it, the early return above included;
  // otherwise the partition would stay read-only.
  writable = savedWritable;
}

bool Partition_GPT::isFatType() {
  detectFilesystem();
  return detectedFsType >= 1 && detectedFsType <= 3;
}

bool Partition_GPT::isVisibleFatType() {
  // The mask covers bits 62 and 63, which Windows uses on basic data partitions for "hidden" and
  // "no drive letter". Either one makes the partition not visible.
  return isFatType() && (attributes & (3ull << 62)) == 0;
}

bool Partition_GPT::isNtfsType() {
  detectFilesystem();
  return detectedFsType == 4;
}

bool Partition_GPT::isLinuxType() {
  detectFilesystem();
  return detectedFsType == 5;
}

bool Partition_GPT::isExtended() const { return false; }
bool Partition_GPT::isDosExtended() const { return false; }

char* Partition_GPT::typeName() {
  char* name = gptTypeName(typeGuid);
  // A name known from the type GUID is used as it is, with no read of the partition. An empty one
  // is freed and the probed filesystem decides, with "Data" when none was recognised.
  if (name[0]) return name;
  free(name);
  detectFilesystem();
  switch (detectedFsType) {
    case 1:
      return diskText("DOS FAT-12");
    case 2:
      return diskText("Win95 VFAT-16");
    case 3:
      return diskText("Win95 FAT-32");
    case 4:
      return diskText("NTFS");
    case 5:
      return diskText("Linux ext2fs");
    default:
      return diskText("Data");
  }
}
