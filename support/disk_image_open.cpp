// Opening an image file: what its first sectors say it is, the geometry it gets, and the
// support-tree entry and lister through which image files are chosen.
#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "platform/devices.h"
#include "support/disk_image.h"
#include "support/disk_image_lookup.h"
#include "support/disk_text.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_registry.h"

// Turns an image file's path into a support object, either a whole disk or a single partition.
// openRawFile does the work: it checks the file, reads its leading sectors, lets classify pick the
// kind and geometry, applies the options and builds the support. Paths reach it from the chooser
// entry, which asks through a callback, or from the options, which need no dialog. The busy flag
// below is set while that callback runs, and meanwhile the entry counts as disabled and lists no
// children.
bool rawFileDialogBusy = false;

namespace {

// Recognition never needs more than this many leading sectors.
const u32 kMostHeadSectors = 256;

struct T_FloppyFormat {
  u64 sectors;
  u32 sectorsPerTrack;
  u32 heads;
  u8 media;
};
// Keyed by the total sector count, which must match exactly. The cylinder count follows from the
// other columns: 2880 sectors with 18 per track and 2 heads make 2880 / 36 = 80 cylinders.
const T_FloppyFormat kFloppyFormats[] = {
    {320, 8, 1, 0xFE},  {360, 9, 1, 0xFC},   {640, 8, 2, 0xFF},   {720, 9, 2, 0xFD},
    {1440, 9, 2, 0xF9}, {2400, 15, 2, 0xF9}, {2880, 18, 2, 0xF0}, {5760, 36, 2, 0xF0},
};

const T_FloppyFormat* floppyFormat(u64 sectors) {
  for (const T_FloppyFormat& f : kFloppyFormats)
    if (f.sectors == sectors) return &f;
  return nullptr;
}

char* readingError(const char* text, const char* path) {
  return formatErrorMessage("Error on reading file%s:%s.", text, path, true, textMessageWidth());
}

// Filled by classify, then adjusted by applyOptions. The disk flag selects the class that is
// built; media, biosDrive and partitionType reach only a DriveRawFile.
struct T_ImageShape {
  bool disk;
  u16 sectorSize;
  u64 sectorCount;
  u32 sectorsPerTrack;
  u32 heads;
  u8 media;
  u8 biosDrive;
  u32 hidden;
  u8 partitionType;
};

// Steps of recognition: a filesystem's boot record, else the 0xAA55 signature, else raw.
void classify(const u8* head, u32 headBytes, u64 fileSize, T_ImageShape* shape) {
  shape->disk = false;
  shape->sectorSize = 512;
  shape->sectorsPerTrack = 63;
  shape->heads = 256;
  shape->media = 0;
  shape->biosDrive = 0;
  shape->hidden = 0;
  shape->partitionType = 0;
  bool consultFloppies = false;
  u32 recognised = 0;
  // The first type accepted ends the loop, so the order of the FS_TYPE values is the order of
  // preference.
  for (u32 type = FS_TYPE_FAT12; type <= FS_TYPE_EXT2 && recognised == 0; type++) {
    // Each probe writes to a copy, so a refused one cannot leave some of its fields in the result.
    T_ImageShape found = *shape;
    if (!DriverManager::readBootGeometry(type, head, headBytes, fileSize, &found.sectorSize,
                                         &found.sectorsPerTrack, &found.heads, &found.media,
                                         &found.biosDrive, &found.hidden, &found.partitionType))
      continue;
    // A sector size no medium has would make every offset of the image wrong.
    if (found.sectorSize < 512 || (found.sectorSize & (found.sectorSize - 1)) != 0) continue;
    *shape = found;
    recognised = type;
  }
  // Rounds down: a 10240-byte file with 4096-byte sectors counts 2, and its last 2048 bytes fall
  // outside the image.
  shape->sectorCount = fileSize / shape->sectorSize;
  if (recognised != 0) {
    // The ext2 superblock carries no geometry: a floppy-sized one gets a floppy's.
    consultFloppies = recognised == FS_TYPE_EXT2;
  } else if (headBytes >= 512 && head[510] == 0x55 && head[511] == 0xAA) {
    // The signature alone suggests a partitioned disk, but a floppy's sector count turns it back
    // into a single volume below.
    shape->disk = true;
    consultFloppies = true;
  }
  // Other filesystems keep the geometry their boot record gave; a file with no mark at all keeps
  // the defaults as a raw partition image.
  if (!consultFloppies) return;
  if (const T_FloppyFormat* f = floppyFormat(shape->sectorCount)) {
    shape->disk = false;
    shape->sectorsPerTrack = f->sectorsPerTrack;
    shape->heads = f->heads;
    shape->media = f->media;
  } else {
    shape->media = 0xF8;
    shape->biosDrive = 0x80;
  }
}

// Heads and sectors from the options count only as a nonzero pair, and apply to disks and
// partitions alike. Hidden sectors and the BIOS drive are replaced for partition images alone, and
// only when the option's kind is 2.
void applyOptions(T_ImageShape* shape, bool* headsSectorsGiven) {
  *headsSectorsGiven = false;
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (options == nullptr) return;
  u32 kind = 0, heads = 0, sectors = 0;
  if (options->getHeadsSectors(&kind, &heads, &sectors) && heads != 0 && sectors != 0) {
    shape->heads = heads;
    shape->sectorsPerTrack = sectors;
    *headsSectorsGiven = true;
  }
  if (shape->disk) return;
  u32 value = 0;
  if (options->getFixFirstSector(&kind, &value) && kind == 2) shape->hidden = value;
  u8 drive = 0;
  if (options->getFixDiskNumber(&kind, &drive) && kind == 2) shape->biosDrive = drive;
}

void markOptionsFailed() {
  if (programOptions) programOptions->modified = 1;
}

RawFileList* rawFileListSupport = nullptr;

}  // namespace

// Takes over file: a failure closes it, and so does finding the image already open. path stays the
// caller's, since the work is done on an absolute copy.
Support_Bloc* RawFileList::openRawFile(const char* path, IO_File* file, bool allowReadOnly,
                                       char** errorText) {
  if (errorText) *errorText = nullptr;
  if (path == nullptr) {
    if (file) IO_Wrapper::close(file);
    handOverError(errorText, formatErrorMessage("Error opening/creating file%s:%s.", "invalid argument", nullptr,
                                                true, textMessageWidth()));
    return nullptr;
  }
  char* absolute = checkedStrdup(path);
  IO_Wrapper::makeAbsolute(absolute);

  // Tested before findImage, so an image held for writing is refused even if a support for it
  // exists.
  if (imageHeldForWriting(absolute)) {
    if (file) IO_Wrapper::close(file);
    free(absolute);
    handOverError(errorText, checkedStrdup(kImageOpenForWritingText));
    return nullptr;
  }
  if (Support_Bloc* existing = findImage(absolute)) {
    // The image is open already: a file handed in for it is not needed.
    if (file) IO_Wrapper::close(file);
    free(absolute);
    return existing;
  }

  // Opened for reading: the file is opened for writing only when a display writes it.
  bool writable = (file != nullptr && file->getOpenMode() != OPEN_MODE_READ) ||
                  IO_Wrapper::checkAccess(absolute, ACCESS_WRITE);
  if (file != nullptr && file->getOpenMode() != OPEN_MODE_READ) IO_Wrapper::close(file);
  if (file == nullptr) {
    file = IO_Wrapper::openFile(absolute, OPEN_MODE_READ, nullptr, nullptr);
    if (file == nullptr) {
      handOverError(errorText, IO_Wrapper::formatError("Error opening/creating file%s:%s.", path, true, textMessageWidth()));
      free(absolute);
      return nullptr;
    }
  }
  char* failure = nullptr;
  u64 fileSize = file->getSize();
  u8* head = nullptr;
  u32 headBytes = 0;
  if (!writable && !allowReadOnly) {
    failure = readingError("read-only filesystem", path);
  } else if (fileSize == 0 || fileSize % 512 != 0) {
    failure = readingError("bad file size", path);
  } else {
    // Starts at 1 so that the signature test has a sector to look at. The largest need of any type
    // wins, then the cap and the file's length limit it: a need of 8 on a 5-sector file reads 5
    // sectors, 2560 bytes.
    u32 sectors = 1;
    for (u32 type = FS_TYPE_FAT12; type <= FS_TYPE_EXT2; type++) {
      u32 n = DriverManager::bootSectorsNeeded(type, 512);
      if (n > sectors) sectors = n;
    }
    if (sectors > kMostHeadSectors) sectors = kMostHeadSectors;
    if ((u64)sectors * 512 > fileSize) sectors = (u32)(fileSize / 512);
    headBytes = sectors * 512;
    head = (u8*)allocateMemory(headBytes);
    if (!file->seek(0) || file->read(head, headBytes) != headBytes)
      failure = file->getDriver()->errorMessage("Error on reading file%s:%s.", path, true, textMessageWidth());
  }
  // Common exit for the checks above. head is still null if the file was refused before reading,
  // which free accepts.
  if (failure != nullptr) {
    free(head);
    IO_Wrapper::close(file);
    free(absolute);
    handOverError(errorText, failure);
    return nullptr;
  }

  T_ImageShape shape;
  classify(head, headBytes, fileSize, &shape);
  free(head);
  bool headsSectorsGiven = false;
  applyOptions(&shape, &headsSectorsGiven);
  u64 perCylinder = (u64)shape.heads * shape.sectorsPerTrack;
  // Hidden sectors count too: with 63 * 256 = 16128 sectors per cylinder, 63 hidden and 16128
  // image sectors need 2 cylinders, not 1. A zero product cannot be divided by and gets 1024.
  u64 cylinders = perCylinder == 0 ? 1024 : ceilDivU64(shape.hidden + shape.sectorCount, perCylinder);

  T_RawFile* record = new T_RawFile(absolute, file, (u64)shape.sectorSize * shape.sectorCount, false);
  free(absolute);
  Support_Bloc* support;
  if (shape.disk) {
    T_DiskGeometry geometry;
    // The geometry record holds the last index, not the count, so a count of zero stays 0 instead
    // of wrapping around.
    geometry.maxHead = shape.heads ? shape.heads - 1 : 0;
    geometry.maxCylinder = cylinders ? cylinders - 1 : 0;
    geometry.sectorsPerTrack = shape.sectorsPerTrack;
    geometry.sectorCount = shape.sectorCount;
    geometry.sectorSize = shape.sectorSize;
    geometry.accessType = 0;
    DiskRawFile* disk = new DiskRawFile(record, physicalDiskCount(), geometry, writable);
    // adjustGeometry prefers what the partition entries say, so it is skipped when the options
    // gave heads and sectors, which it could overwrite.
    if (!record->isNew && !headsSectorsGiven) disk->adjustGeometry();
    support = disk;
  } else {
    support = new DriveRawFile(record, shape.sectorSize, shape.hidden, shape.sectorCount,
                               shape.sectorsPerTrack, shape.heads, cylinders, shape.media,
                               shape.biosDrive, shape.partitionType, writable);
  }
  return support;
}

// --- the list entry ----------------------------------------------------------------------

RawFileList::RawFileList() : Support_Bloc() {
  T_SupportIdentity id = getIdentity();
  id.kind = SUPPORT_KIND_RAW_FILE_LIST;
  setIdentity(id);
}

// Clears the shared pointer, so that getInstance makes a new entry rather than handing out a
// deleted one.
RawFileList::~RawFileList() {
  if (rawFileListSupport == this) rawFileListSupport = nullptr;
}

const Support_Bloc* RawFileList::acquireConst(u32 mode) const { return Support_Bloc::acquireConst(mode); }

Support_Bloc* RawFileList::acquire(u32 mode) { return Support_Bloc::acquire(mode); }

char* RawFileList::getText(u32 index) const {
  switch (index) {
    case 0:
    case 1:
      return diskText("Raw file");
    case 8:
      return nullptr;
    case 9:
      return diskText("Raw file content:");
    default:
      return Support_Bloc::getText(index);
  }
}

// Gives at most one child: the image named in the options, or else the one chosen through the open
// callback. The list is empty if nothing was chosen or the opening failed.
BasicArray<Support_Bloc*> RawFileList::getChildren(u8* selectedByOptions) {
  BasicArray<Support_Bloc*> children;
  if (rawFileOpenCallback == nullptr || rawFileDialogBusy) return children;
  char* path = nullptr;
  IO_File* file = nullptr;
  bool fromOptions = false;
  if (selectedByOptions) {
    *selectedByOptions = 0;
    OptionsSupportBloc* options = getOptionsSupportBloc();
    if (options && options->getRawFile(&path, nullptr) && path != nullptr) {
      *selectedByOptions = 1;
      fromOptions = true;
    }
  }
  if (!fromOptions) {
    // Set around the callback so that a call nested in it gets an empty list instead of opening a
    // second dialog.
    rawFileDialogBusy = true;
    path = rawFileOpenCallback(&file);
    rawFileDialogBusy = false;
  }
  if (path != nullptr) {
    char* errorText = nullptr;
    Support_Bloc* support = openRawFile(path, file, true, &errorText);
    if (support)
      children.add(support);
    else if (errorText && rawFileErrorCallback)
      rawFileErrorCallback(errorText);
    // Freed once the callback has returned, so a callback that wants to keep the text must copy
    // it.
    free(errorText);
    free(path);
  } else if (file != nullptr) {
    IO_Wrapper::close(file);
  }
  if (fromOptions && children.getCount() == 0) markOptionsFailed();
  return children;
}

bool RawFileList::isEnabled() {
  return !rawFileDialogBusy && rawFileCreateCallback != nullptr && rawFileOpenCallback != nullptr;
}

// Null while the open callback runs or if either callback is not set; otherwise the one shared
// entry, with a use taken for the caller.
Support_Bloc* RawFileList::getInstance() {
  if (!isEnabled()) return nullptr;
  // The creator's use keeps the entry alive until the program ends.
  if (rawFileListSupport == nullptr) rawFileListSupport = new RawFileList();
  return rawFileListSupport->acquire(SUPPORT_ACCESS_NONE);
}

// Without selectedByOptions this offers the chooser entry. With it, only the image named in the
// options is opened, without a dialog, and the flag is set even if opening fails.
void listRawFiles(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  if (selectedByOptions == nullptr) {
    if (Support_Bloc* list = RawFileList::getInstance()) out.add(list);
    return;
  }
  OptionsSupportBloc* options = getOptionsSupportBloc();
  char* path = nullptr;
  if (options == nullptr || !options->getRawFile(&path, nullptr) || path == nullptr) return;
  *selectedByOptions = 1;
  IO_Wrapper::makeAbsolute(path);
  if (Support_Bloc* support = RawFileList::openRawFile(path, nullptr, true, nullptr))
    out.add(support);
  else
    markOptionsFailed();
  free(path);
}

void registerRawFileSupport() { Support_Bloc::registerKindLister(SUPPORT_KIND_RAW_FILE_LIST, listRawFiles); }
