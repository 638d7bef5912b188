/*
 * Models a whole disk whose partition table drives most of its behaviour. readPartitionTable
 * supplies the children, the entries from which a CHS geometry is guessed, and the partition ends
 * that show how far the disk should grow. Each list it returns carries uses that must be released
 * or passed on to the caller. The geometry lives twice, in the Support_Bloc base and in the disk's
 * own record, and the setters at the end keep both in step, so changes have to go through them.
 */
#include "support/disque.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "foundation/numbers.h"
#include "platform/deviceio.h"
#include "platform/devices.h"
#include "support/disk_text.h"
#include "support/partition.h"
#include "support/support_registry.h"

namespace {

const char* const diskHelpText =
    "This window requests you support where is element to save:\n\n"
    "* disk - all sectors: save all sectors of disk. It could only be\n"
    "restored on a disk with the same physical definition.\n\n"
    "* disk - master boot record: save code of first sector of disk. This\n"
    "code is used to boot your computer from disk. The saving part does not\n"
    "include partition table part that is declared on this sector.\n\n"
    "* disk - first sectors: save all sectors before first partition\n"
    "including master boot record. This option is only needed in some rare\n"
    "case of multiboot programs that use these sectors to store their code.\n\n"
    "* disk - partitions table: save description of partition organization\n"
    "on disk. It could only be restored on a disk with the same physical\n"
    "definition.\n\n"
    "* partitions: \"Main part.\" are main partitions and \"Extended\" are\n"
    "extended partition (also known as logical partitions). Partitions are\n"
    "given in disk order. In case filesystem on partition is not recognized\n"
    "or is not valid, all sectors of partition will be saved and it could be\n"
    "restored only on a partition with the same physical definition.\n"
#if defined(_WIN32)
    "  - \"Num\": gives you number as known from within Linux.\n"
    "  - \"D.\": gives you the drive name but as known from DOS (so\n"
    "recognising only FAT partitions).\n"
#else
    "  - \"Device\": gives you device name (without /dev prefix).\n"
#endif
    "  - \"Element type\": gives type of partition. Those marked as\n"
    "\"DOS/Win95/Linux extended part.\" are main partitions that group all\n"
    "following extended partitions (so not very useful to save).\n"
    "  - \"Name\": gives you volume name of the partition. If you do not\n"
    "know which partition is the one you want to save, go back to the\n"
    "corresponding OS and give it a name to easily identify it.\n\n"
    "If no partition or only one with GUID part. table type appears or last one\n"
    "is missing, it can mean the partition table seems invalid. You can use\n"
    "tabquery tool to check this. In case it is due to the disk size is wrongly\n"
    "recognized by BIOS or OS, you can use the -tds option to test if disk size\n"
    "can be increased to partitions size. Even in this case, using the\n"
    "Keldrake version that runs on OS used to create partitions is better.";

}  // namespace

// The record holds the last head and cylinder, the base wants counts, hence the + 1: a maxHead of
// 254 makes 255 heads.
Disque::Disque(u8 number, const T_DiskGeometry& g)
    : Support_Bloc(g.sectorSize, 0, g.sectorCount, g.sectorsPerTrack, g.maxHead + 1,
                   g.maxCylinder + 1, g.accessType, 0xF8, 0x80),
      diskNumber(number),
      geometry(g) {
  setIdentity(identityOfNumber(SUPPORT_KIND_DISK, number));
  // Only numbers of physical disks get a device path and host volumes; a number at or above the
  // count has neither on this machine.
  if (number < physicalDiskCount()) {
#if !defined(_WIN32)
    addPath(diskDevicePath(number), true);
#endif
    mapSystemPartitions(*this, nullptr);
  }
}

// Unlike the public constructor, this one adds no device path and maps no host volumes, whatever
// the number is.
Disque::Disque(u8 number, const T_DiskGeometry& g, const T_SupportIdentity& id)
    : Support_Bloc(g.sectorSize, 0, g.sectorCount, g.sectorsPerTrack, g.maxHead + 1,
                   g.maxCylinder + 1, g.accessType, 0xF8, 0x80),
      diskNumber(number),
      geometry(g) {
  setIdentity(id);
}

Disque::~Disque() {}

const Support_Bloc* Disque::acquireConst(u32 mode) const { return Support_Bloc::acquireConst(mode); }

Support_Bloc* Disque::acquire(u32 mode) { return Support_Bloc::acquire(mode); }

// A partition that ends on a cylinder boundary has the last sector of a track and the last head in
// its end address. If the entries share one such pair it is taken as the geometry: ends at head
// 254, sector 63 give 255 heads and 63 sectors. The out values are written only when the result is
// true.
bool Disque::geometryFromEntries(u64* sectorsPerTrack, u64* maxHead) {
  bool isGpt = false;
  BasicArray<Partition*> list = readPartitionTable(nullptr, nullptr, &isGpt, nullptr, false);
  bool agree = false;
  const Partition* first = nullptr;
  if (!isGpt) {
    agree = true;
    for (size_t i = 0; i < list.getCount() && agree; i++) {
      const Partition* p = list[i];
      // Partitions inside a container have no say; only the top-level entries are compared.
      if (p->getContainer()) continue;
      if (!first)
        first = p;
      else if (p->getMapping().endSector != first->getMapping().endSector ||
               p->getMapping().endHead != first->getMapping().endHead)
        agree = false;
    }
    // An empty table agrees on nothing, and first must not be null when it is read below.
    if (!first) agree = false;
  }
  if (agree) {
    *sectorsPerTrack = first->getMapping().endSector;
    *maxHead = first->getMapping().endHead;
  }
  // Released only after the values are copied out, because first points to a partition of this
  // list.
  releasePartitions(list);
  return agree;
}

// The first item is the geometry in use. The one guessed from the table follows only if the
// entries agree and it lies within 63 sectors and 256 heads.
BasicArray<Support_Bloc::T_HeadsSectorsNumber> Disque::getHeadsSectorsList() const {
  BasicArray<T_HeadsSectorsNumber> list;
  T_HeadsSectorsNumber own = {0, (u32)sectorsPerTrack, (u32)heads};
  list.add(own);
  u64 spt, maxHead;
  // Reading the table creates and releases partition objects only; the disk stays as it is.
  if (const_cast<Disque*>(this)->geometryFromEntries(&spt, &maxHead) && spt >= 1 && spt <= 63 &&
      maxHead + 1 <= 256) {
    T_HeadsSectorsNumber fromTable = {3, (u32)spt, (u32)(maxHead + 1)};
    list.add(fromTable);
  }
  return list;
}

// The partition entries come first, the options second; with neither, or with values out of range,
// the present geometry stays.
void Disque::adjustGeometry() {
  u64 spt, maxHead;
  if (!geometryFromEntries(&spt, &maxHead)) {
    OptionsSupportBloc* options = getOptionsSupportBloc();
    u32 kind, h, s;
    if (!options || !options->getHeadsSectors(&kind, &h, &s) || h == 0 || s == 0) return;
    spt = s;
    maxHead = h - 1;
  }
  if (spt < 1 || spt > 63 || maxHead > 255) return;
  setSectorsPerTrack(spt);
  setHeads(maxHead + 1);
  // Rounded up so that the last partial cylinder counts, then capped: with 255 heads and 63
  // sectors, 1000000 sectors give 63 cylinders, while 20000000 would give 1245 and are held at
  // 1024.
  u64 cylinders = ceilDivU64(sectorCount, spt * (maxHead + 1));
  setCylinders(cylinders < 1024 ? cylinders : 1024);
}

// True only if the size really changed. An equal count returns false, which is also what ends the
// loop in applyTestDiskSize.
bool Disque::resize(u64 newCount) {
  u64 oldCount = sectorCount;
  if (newCount == oldCount || crossesSizeLimit(oldCount, newCount)) return false;
  setSectorCount(newCount);
  if (newCount > oldCount) {
    // The new count is already set while the probes run and is put back if either fails. Growing
    // from 1000 to 1500 reads sectors 1000 and 1499; shrinking reads nothing.
    AlignedBuffer buffer(sectorSize ? sectorSize : 1, sectorBufferAlignment());
    if (!readRawSectors(oldCount, 1, buffer.aligned, nullptr) ||
        !readRawSectors(newCount - 1, 1, buffer.aligned, nullptr)) {
      setSectorCount(oldCount);
      return false;
    }
  }
  return true;
}

void Disque::applyTestDiskSize() {
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (!options || !options->isDiskSizeTested(diskNumber)) return;
  // A larger disk can bring further partitions within reach, so the table is read again after each
  // growth. The loop ends when no partition passes the end of the disk or resize refuses.
  for (;;) {
    BasicArray<Partition*> list = readPartitionTable(nullptr, nullptr, nullptr, nullptr, true);
    u64 wanted = sectorCount;
    for (size_t i = 0; i < list.getCount(); i++) {
      // First sector past the partition: one that starts at 2048 with 8192 sectors needs a disk of
      // at least 10240.
      u64 end = list[i]->getFirstSector() + list[i]->getSectorCount();
      if (end > wanted) wanted = end;
    }
    releasePartitions(list);
    if (!resize(wanted)) break;
  }
}

Partition* Disque::findPartition(u32 mainNumber, u32 logicalNumber, BasicArray<Partition*>* list) {
  BasicArray<Partition*> own;
  BasicArray<Partition*>* in = list;
  if (!in) {
    // The null argument matters: with a flag, getChildren would apply the options and call back
    // into this method. Partitions it drops for a conflict are not found here either.
    BasicArray<Support_Bloc*> children = getChildren(nullptr);
    for (size_t i = 0; i < children.getCount(); i++) own.add(static_cast<Partition*>(children[i]));
    in = &own;
  }
  Partition* found = nullptr;
  for (size_t i = 0; i < in->getCount(); i++) {
    Partition* p = (*in)[i];
    if (p->getMainNumber() == mainNumber && p->getLogicalNumber() == logicalNumber) {
      found = p;
      break;
    }
  }
  // Taken before the private list is released, or the partition found could be destroyed with it.
  // A list from the caller keeps its own uses.
  if (found) found->acquire(SUPPORT_ACCESS_NONE);
  if (!list) releasePartitions(own);
  return found;
}

// Returns the table's partitions, or only the one the options name. The flag is set even if that
// partition does not exist, and the list is then empty.
BasicArray<Support_Bloc*> Disque::getChildren(u8* selectedByOptions) {
  BasicArray<Partition*> list = readPartitionTable(nullptr, nullptr, nullptr, nullptr, false);
  // Partitions held for writing elsewhere, or overlapping one that is, are not offered.
  for (size_t i = list.getCount(); i > 0; i--) {
    // Walking backwards lets remove shift only entries that were already checked.
    if (!SupportBlocManager::findConflict(list[i - 1], false)) continue;
    list[i - 1]->release(SUPPORT_ACCESS_NONE);
    list.remove(i - 1);
  }
  BasicArray<Support_Bloc*> children;
  if (selectedByOptions) {
    *selectedByOptions = false;
    OptionsSupportBloc* options = getOptionsSupportBloc();
    u32 mainNumber;
    if (options && options->getMainPartNumber(&mainNumber)) {
      u8 logical = 0;
      // Without a logical number, 0 selects a primary or GPT partition.
      if (!options->getExtPartNumber(&logical)) logical = 0;
      *selectedByOptions = true;
      Partition* found = list.getCount() ? findPartition(mainNumber, logical, &list) : nullptr;
      // Drops the uses of the whole list; the partition found survives through the extra use
      // findPartition took.
      releasePartitions(list);
      if (found) children.add(found);
      return children;
    }
  }
  // The uses taken by readPartitionTable pass to the caller here, so the list is not released.
  for (size_t i = 0; i < list.getCount(); i++) children.add(list[i]);
  return children;
}

char* Disque::getText(u32 index) const {
  switch (index) {
    case 0:
      return diskText("Disk %u", (unsigned)diskNumber);
    case 2:
      return diskText("disk");
    // A u8 has at most three digits, so %3u keeps the columns of the rows aligned.
    case 4:
#if defined(_WIN32)
      return diskText("%3u | disk                   |     |   ", (unsigned)diskNumber);
#else
      return diskText("%3u | disk                   |         ", (unsigned)diskNumber);
#endif
    case 5:
    case 6:
      return diskText("Disk number: %3u.", (unsigned)diskNumber);
    case 7:
      return diskText("Source element choice");
    case 8:
      return diskText("Elements list:\n");
    case 9:
#if defined(_WIN32)
      return diskText("Support      | Num | D. | Element type         | Size (MB)  | Name");
#else
      return diskText("Support      | Device   | Element type         | Size (MB)  | Name");
#endif
    case 14:
      return diskText("Options file for a whole disk.\n");
    case 15:
      return nullptr;
    case 16:
      // Printed through %s, so that a percent sign in the help text could never be read as a
      // format.
      return diskText("%s", diskHelpText);
    default:
      return Support_Bloc::getText(index);
  }
}

// The geometry copied here holds last indexes for heads and cylinders, not counts.
void Disque::fillDescription(T_SupportDescription* description) const {
  Support_Bloc::fillDescription(description);
  description->diskNumber = diskNumber;
  description->geometry.maxHead = geometry.maxHead;
  description->geometry.maxCylinder = geometry.maxCylinder;
  description->geometry.sectorsPerTrack = geometry.sectorsPerTrack;
  description->geometry.sectorCount = geometry.sectorCount;
  description->geometry.sectorSize = geometry.sectorSize;
  description->geometry.accessType = geometry.accessType;
}

void Disque::selectInOptions() {
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (options) options->setDiskNumber(diskNumber);
}

void Disque::setSectorCount(u64 count) {
  Support_Bloc::setSectorCount(count);
  geometry.sectorCount = count;
}

void Disque::setSectorsPerTrack(u64 count) {
  Support_Bloc::setSectorsPerTrack(count);
  geometry.sectorsPerTrack = count;
}

void Disque::setHeads(u64 count) {
  Support_Bloc::setHeads(count);
  // The record keeps the last index: 256 heads are stored as 255, and 0 stays 0 instead of
  // wrapping around.
  geometry.maxHead = count ? count - 1 : 0;
}

void Disque::setCylinders(u64 count) {
  Support_Bloc::setCylinders(count);
  geometry.maxCylinder = count ? count - 1 : 0;
}

void Disque::setSectorSize(u16 size) {
  Support_Bloc::setSectorSize(size);
  geometry.sectorSize = size;
}
