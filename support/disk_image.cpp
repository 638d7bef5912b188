// The access record of an image file and the two image supports over it.
#include "support/disk_image.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "foundation/names.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/deviceio.h"
#ifndef _WIN32
#include "platform/locks.h"
#include "platform/mounts.h"
#endif
#include "support/disk_text.h"
#include "support/io_wrapper.h"

namespace {

// Bytes of count sectors from sector, or false when the range does not fit 64 bits.
bool byteRange(u64 sector, u32 count, u16 sectorSize, u64* offset, u64* length) {
  // Dividing first keeps sector * sectorSize from wrapping. With 512-byte sectors, sector 2^55 is
  // refused here, while 2^55 - 1 passes with offset 2^64 - 512.
  if (sectorSize == 0 || sector > ~(u64)0 / sectorSize) return false;
  *offset = sector * sectorSize;
  *length = (u64)count * sectorSize;
  // The product of a 32-bit count and a 16-bit size cannot overflow, so only the end needs a
  // check. At offset 2^64 - 512 there is room for 511 bytes, so even one 512-byte sector is
  // refused.
  return *length <= ~(u64)0 - *offset;
}

// Heap text, freed by the caller. The cast makes the product 64 bits wide before it is formatted.
char* sizeText(const Support_Bloc* support) {
  u64 size = (u64)support->getSectorSize() * support->getSectorCount();
  return formatSizeKbMb(size, true, true);
}

// The format must hold exactly one %s, which receives the size. The result is a new heap text.
char* withSize(const char* format, const Support_Bloc* support) {
  char* size = sizeText(support);
  char* text = diskText(format, size);
  free(size);
  return text;
}

// The texts both image kinds share: 5, 6 and 14. Null for other indexes.
char* sharedText(u32 index, const Support_Bloc* support, const T_RawFile* rawFile) {
  // A missing record or path gives an empty name, so the formats below do not receive a null
  // string.
  const char* path = rawFile && rawFile->path ? rawFile->path : "";
  switch (index) {
    case 5:
    case 6:
      return diskText("Raw file %s", path);
    case 14: {
      char* size = sizeText(support);
      char* text = diskText("Options file for %s raw file (%s).\n", path, size);
      free(size);
      return text;
    }
    default:
      return nullptr;
  }
}

// The host routes to the image file: its drive part and, on Linux, the device that holds
// it (what the device supports record as their paths).
void imageDrives(const T_RawFile* rawFile, char** drive, char** device) {
  *drive = nullptr;
  *device = nullptr;
  // Both results are already null here, so callers can free them without a check. When set, they
  // are heap strings the caller owns.
  if (rawFile == nullptr || rawFile->path == nullptr) return;
  *drive = IO_Wrapper::getDrivePart(rawFile->path, nullptr);
#ifndef _WIN32
  *device = IO_Wrapper::getDriveOfPath(rawFile->path);
#endif
}

// Either route is enough: the image counts as lying on the other support when that contains its
// drive part or the device under it.
bool imageLiesOn(const T_RawFile* rawFile, const Support_Bloc* other) {
  if (other == nullptr) return false;
  char* drive;
  char* device;
  imageDrives(rawFile, &drive, &device);
  bool on = (drive && other->containsPath(drive)) || (device && other->containsPath(device));
  free(drive);
  free(device);
  return on;
}

// Null means no conflict. The names are those of the elements to restore onto, and findNameInList
// signals a miss by an index that is not below count.
char* restoreConflict(const T_RawFile* rawFile, const StringArray* names) {
  if (names == nullptr || names->getCount() == 0) return nullptr;
  char* drive;
  char* device;
  imageDrives(rawFile, &drive, &device);
  u64 count = names->getCount();
  const char* const* list = names->getArray();
  bool hit = (drive && findNameInList(drive, list, count, false) < count) ||
             (device && findNameInList(device, list, count, false) < count);
  free(drive);
  free(device);
  if (!hit) return nullptr;
  return checkedStrdup(
      "You cannot restore this element because saved file is on it and\n"
      "this will generate an error with data into file and on element lost.");
}

// Null when the image is whole (or has nothing to complete), else the heap message.
char* completeImageMessage(T_RawFile* rawFile) {
  // The evaluation order matters: completeImage runs only when there is an open file, and it does
  // the padding and flushing as a side effect of this test.
  if (rawFile == nullptr || rawFile->file == nullptr || rawFile->completeImage()) return nullptr;
  char* message = rawFile->driver->formatError("Raw file cannot be completed: %s.");
  // The fixed text stands in when the driver yields no message, because a null result would tell
  // the caller that completion succeeded.
  return message ? message : checkedStrdup("Raw file cannot be completed: unknown error code.");
}

// Takes ownership of message. Completion runs even when there is already a message, so the image
// gets padded either way, but the earlier message wins and the completion text is dropped.
char* withCompletion(char* message, T_RawFile* rawFile) {
  char* completion = completeImageMessage(rawFile);
  if (message == nullptr) return completion;
  free(completion);
  return message;
}

void selectRawFile(const T_RawFile* rawFile) {
  OptionsSupportBloc* options = getOptionsSupportBloc();
  if (options && rawFile && rawFile->path) options->setRawFile(rawFile->path, rawFile->isNew ? 1 : 0);
}

T_SupportIdentity imageIdentity(u32 kind, const T_RawFile* rawFile) {
  return identityOfPath(kind, rawFile->path);
}

}  // namespace

// --- T_RawFile ---------------------------------------------------------------------------

T_RawFile::T_RawFile(const char* pathIn, IO_File* fileIn, u64 imageSizeIn, bool isNewIn)
    : imageSize(imageSizeIn),
      fileSize(fileIn ? fileIn->getSize() : 0),
      path(checkedStrdup(pathIn)),
      file(fileIn),
      driver(fileIn ? fileIn->getDriver()->acquire() : nullptr),
      isNew(isNewIn),
      busy(false),
      writing(fileIn != nullptr && fileIn->getOpenMode() != OPEN_MODE_READ),
      message(nullptr) {
  // Only a file that arrives open in a mode other than reading is reported as modified. The driver
  // reference taken above is the record's own and lasts until closeImage, so the driver can still
  // format errors after the file is closed.
  if (driver && writing) IO_Wrapper::markModified(driver, path);
}

namespace {
const char kImageLockedText[] =
    "Program cannot lock raw file access to avoid other program accessing it.\n"
    "Another program (or another session of this one) uses this file in write mode.";
const char kImageNotOpenText[] = "Raw file is not open.";
}  // namespace

// Returns null at once when the file is already open for writing. Otherwise the read handle is
// swapped for a write handle, and a refusal swaps it back. The caller must not free the result,
// and a text kept in the record is lost at the next call.
const char* T_RawFile::beginWriting() {
  free(message);
  message = nullptr;
  if (writing) return nullptr;
  if (file == nullptr || path == nullptr) return kImageNotOpenText;
#ifndef _WIN32
  if (backsMountedLoopDevice(path)) return inUseByLinuxText;
#endif
  // The host driver opens a path once: the file for reading goes first.
  IO_Wrapper::close(file);
  // From here until the reopening below, the record depends on this call: a null file means that
  // no handle is open at all.
  file = IO_Wrapper::openFile(path, OPEN_MODE_MODIFY, nullptr, nullptr);
  const char* refusal = nullptr;
  if (file == nullptr) {
    // The error is formatted before the file is reopened for reading, so that it describes this
    // failure and not the outcome of the later call.
    message = IO_Wrapper::formatError("Error opening/creating file%s:%s.", path, true, textMessageWidth());
    refusal = message ? message : kImageNotOpenText;
  } else if (!file->lockForWriting()) {
    // Without the lock the write handle is given up, which leaves the path free for the read
    // handle opened below.
    IO_Wrapper::close(file);
    refusal = kImageLockedText;
  } else {
    writing = true;
    // The size is taken again because the file may have changed since the record was made.
    fileSize = file->getSize();
    return nullptr;
  }
  // Reached only on refusal. If this opening fails too, file stays null, and later reads, writes
  // and calls of beginWriting fail cleanly on their null checks.
  file = IO_Wrapper::openFile(path, OPEN_MODE_READ, nullptr, nullptr);
  return refusal;
}

// A new image keeps its write handle, since it is still being filled and is completed only later.
// For the others this undoes beginWriting.
void T_RawFile::endWriting() {
  if (!writing || isNew || file == nullptr) return;
  // A failed flush goes to the error callback because this method has no result. The text still
  // belongs to this method afterwards and is freed here.
  if (!file->flush() && rawFileErrorCallback) {
    char* text = driver->errorMessage("Error on closing file%s:%s.", path, true, textMessageWidth());
    if (text) rawFileErrorCallback(text);
    free(text);
  }
  IO_Wrapper::close(file);
  writing = false;
  file = IO_Wrapper::openFile(path, OPEN_MODE_READ, nullptr, nullptr);
}

T_RawFile::~T_RawFile() { closeImage(); }

// True only when the whole length was delivered. An image that is not new has no explicit range
// check: reading past its end shows up as a short read.
bool T_RawFile::readAt(u64 offset, u64 length, void* buffer) {
  if (file == nullptr) return false;
  u64 stored = length;
  if (isNew) {
    // What lies past the bytes written so far is what completing the image will put
    // there: zeros.
    if (offset > imageSize || length > imageSize - offset) return false;
    // Splits the request at fileSize. With 600 bytes written, a read of 200 bytes at 500 takes 100
    // from the file and zeros the last 100. A read at 700 has stored = 0 and returns without
    // touching the file.
    stored = offset >= fileSize ? 0 : (fileSize - offset < length ? fileSize - offset : length);
    memset((u8*)buffer + stored, 0, (size_t)(length - stored));
    if (stored == 0) return true;
  }
  if (!file->seek(offset)) return false;
  return file->read(buffer, (size_t)stored) == stored;
}

// False when called again while a write is in progress, when the file is not open, when the range
// leaves the image or when fewer bytes were written than asked.
bool T_RawFile::writeAt(u64 offset, u64 length, const void* buffer) {
  if (busy || file == nullptr) return false;
  busy = true;
  bool ok = true;
  if (fileSize < offset && isNew && offset <= imageSize) {
    // A new image is filled with zeros up to where this write starts.
    u32 piece = transferBufferSize();
    // A piece of 0 would make the fill loop write nothing, count that as success and never end.
    if (piece == 0) piece = 0x10000;
    AlignedBuffer zeros(piece, sectorBufferAlignment());
    memset(zeros.aligned, 0, piece);
    ok = file->seek(fileSize);
    // With fileSize 1000, offset 150000 and pieces of 65536, this writes 65536, 65536 and 17928
    // bytes. fileSize grows by what was really written, so it stays right after a short write,
    // which also ends the loop.
    while (ok && fileSize < offset) {
      u64 n = offset - fileSize < piece ? offset - fileSize : piece;
      size_t written = file->write(zeros.aligned, (size_t)n);
      fileSize += written;
      ok = written == n;
    }
  }
  // Subtracting instead of adding avoids overflow. A length of 0 at offset imageSize passes, which
  // completeImage relies on.
  if (ok) ok = offset <= imageSize && length <= imageSize - offset;
  if (ok && length > 0) {
    ok = file->seek(offset);
    if (ok) {
      // Bytes that already exist are modified, and a write that reaches past fileSize extends the
      // file. With fileSize 1000, 200 bytes at 900 use write and move fileSize to 1100, while 50
      // bytes at 900 use modify.
      const bool inPlace = !isNew || offset + length <= fileSize;
      size_t written = inPlace ? file->modify(buffer, (size_t)length) : file->write(buffer, (size_t)length);
      if (isNew && offset <= fileSize && offset + written > fileSize) fileSize = offset + written;
      ok = written == length;
    }
  }
  // Every path since busy was set leads here. An early return added above would block all later
  // writes.
  busy = false;
  return ok;
}

bool T_RawFile::completeImage() {
  if (file == nullptr) return false;
  bool ok = true;
  // A write of no bytes at the very end makes writeAt fill the gap with zeros. An image that has
  // received nothing yet is left empty.
  if (isNew && fileSize > 0 && fileSize < imageSize) ok = writeAt(imageSize, 0, nullptr);
  // The flush is done even when the padding failed, so that what was written still reaches the
  // file. Both must succeed.
  bool flushed = file->flush();
  return ok && flushed;
}

// Can be called twice: each resource is set to null once released. The image supports call it from
// their destructors, and the record's own destructor then finds nothing left to do.
void T_RawFile::closeImage() {
  if (file != nullptr) {
    // This local hides the member of the same name, which is freed separately further down.
    char* message = nullptr;
    if (!completeImage()) message = driver->errorMessage("Error on closing file%s:%s.", path, true, textMessageWidth());
    // The file is closed whatever completion gave, but a close error is formatted only when there
    // is no earlier one, so at most one message is reported.
    if (!IO_Wrapper::close(file) && message == nullptr)
      message = IO_Wrapper::formatError("Error on closing file%s:%s.", path, true, textMessageWidth());
    file = nullptr;
    if (message && rawFileErrorCallback) rawFileErrorCallback(message);
    free(message);
  }
  free(path);
  path = nullptr;
  free(message);
  message = nullptr;
  if (driver) driver->release();
  driver = nullptr;
}

// --- DriveRawFile ------------------------------------------------------------------------

DriveRawFile::DriveRawFile(T_RawFile* record, u16 sectorSizeIn, u64 first, u64 count, u64 spt,
                           u64 headCount, u64 cylinderCount, u8 media, u8 bios, u8 type, bool canWrite)
    : Support_Bloc(sectorSizeIn, first, count, spt, headCount, cylinderCount, 0, media, bios),
      rawFile(record),
      partitionType(type) {
  // The parameters are counts while the description holds highest numbers: 255 heads become
  // maxHead 254. A count of 0 stays 0 instead of wrapping around.
  geometryCopy.maxHead = headCount ? headCount - 1 : 0;
  geometryCopy.maxCylinder = cylinderCount ? cylinderCount - 1 : 0;
  geometryCopy.sectorsPerTrack = spt;
  geometryCopy.sectorCount = count;
  geometryCopy.sectorSize = sectorSizeIn;
  geometryCopy.accessType = 0;
  setIdentity(imageIdentity(SUPPORT_KIND_DRIVE_RAW_FILE, rawFile));
  setWritable(canWrite);
}

DriveRawFile::~DriveRawFile() {
  // The identity names the record's path: it must not outlive it.
  rawFile->closeImage();
  identity.value.path = nullptr;
  delete rawFile;
}

// Each further reference to the support also takes one on the driver. release gives it back, so
// the two counts move together.
const Support_Bloc* DriveRawFile::acquireConst(u32 mode) const {
  const Support_Bloc* s = Support_Bloc::acquireConst(mode);
  if (rawFile->driver) rawFile->driver->acquire();
  return s;
}

Support_Bloc* DriveRawFile::acquire(u32 mode) {
  Support_Bloc* s = Support_Bloc::acquire(mode);
  if (rawFile->driver) rawFile->driver->acquire();
  return s;
}

bool DriveRawFile::release(u32 mode) {
  // The driver is read first because the base release may delete this object and its record.
  IO_Driver* driver = rawFile->driver;
  bool deleted = Support_Bloc::release(mode);
  // When the object was deleted, closeImage has already given back the record's own driver
  // reference, so releasing here as well would be one too many.
  if (!deleted && driver) driver->release();
  return deleted;
}

bool DriveRawFile::isOnSupport(const Support_Bloc* other) const {
  return Support_Bloc::isOnSupport(other) || imageLiesOn(rawFile, other);
}

char* DriveRawFile::getText(u32 index) const {
  switch (index) {
    case 0:
    case 1:
      return withSize("Drive raw file (%s)", this);
    case 4:
#ifdef _WIN32
      return diskText("    | drive raw file         |     |   ");
#else
      return diskText("    | drive raw file         |         ");
#endif
    case 5:
    case 6:
    case 14:
      return sharedText(index, this, rawFile);
    default:
      return Support_Bloc::getText(index);
  }
}

// The base class's objection comes first. The image's location is examined only when there is
// none.
char* DriveRawFile::checkRestoreTarget(const StringArray* names) const {
  char* message = Support_Bloc::checkRestoreTarget(names);
  return message ? message : restoreConflict(rawFile, names);
}

void DriveRawFile::fillDescription(T_SupportDescription* description) const {
  Support_Bloc::fillDescription(description);
  if (description == nullptr) return;
  // These values replace whatever the base class put in the same fields, so the base call has to
  // come first.
  description->geometry = geometryCopy;
  description->firstSector = firstSector;
  description->sectorCount = sectorCount;
  description->partitionType = partitionType;
}

void DriveRawFile::selectInOptions() { selectRawFile(rawFile); }

char* DriveRawFile::forgetVolumeName() {
  return withCompletion(Support_Bloc::forgetVolumeName(), rawFile);
}

// A range that does not fit 64 bits is refused before the file is touched. The reporter is not
// used for images.
bool DriveRawFile::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  u64 offset, length;
  return byteRange(sector, count, sectorSize, &offset, &length) && rawFile->readAt(offset, length, buffer);
}

bool DriveRawFile::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  u64 offset, length;
  return byteRange(sector, count, sectorSize, &offset, &length) && rawFile->writeAt(offset, length, buffer);
}

// The file stays open from construction to deletion, for writing while the support is.
const char* DriveRawFile::open() { return takeWriteAccess(); }
void DriveRawFile::close() { giveWriteAccess(); }
// Switching off reports no failure through the result, as endWriting sends flush errors to the
// callback. When switching on, the text returned is not the caller's to free.
const char* DriveRawFile::openForWriting(bool on) {
  if (!on) {
    rawFile->endWriting();
    return nullptr;
  }
  return rawFile->beginWriting();
}

// --- DiskRawFile -------------------------------------------------------------------------

DiskRawFile::DiskRawFile(T_RawFile* record, u8 number, const T_DiskGeometry& g, bool canWrite)
    // The image's own identity from the start: its number lies past the disks listed when
    // it was opened, and a disk that comes or goes meanwhile may own that number now.
    : Disque(number, g, imageIdentity(SUPPORT_KIND_DISK_RAW_FILE, record)),
      rawFile(record),
      emptyMbr(record->isNew) {
  setWritable(canWrite);
}

DiskRawFile::~DiskRawFile() {
  rawFile->closeImage();
  identity.value.path = nullptr;
  delete rawFile;
}

const Support_Bloc* DiskRawFile::acquireConst(u32 mode) const {
  const Support_Bloc* s = Disque::acquireConst(mode);
  if (rawFile->driver) rawFile->driver->acquire();
  return s;
}

Support_Bloc* DiskRawFile::acquire(u32 mode) {
  Support_Bloc* s = Disque::acquire(mode);
  if (rawFile->driver) rawFile->driver->acquire();
  return s;
}

// Same pairing as in DriveRawFile: the driver pointer is saved before the object can vanish, and
// its reference is dropped only if the object survives.
bool DiskRawFile::release(u32 mode) {
  IO_Driver* driver = rawFile->driver;
  bool deleted = Disque::release(mode);
  if (!deleted && driver) driver->release();
  return deleted;
}

bool DiskRawFile::isOnSupport(const Support_Bloc* other) const {
  return Disque::isOnSupport(other) || imageLiesOn(rawFile, other);
}

char* DiskRawFile::getText(u32 index) const {
  switch (index) {
    case 0:
    case 1:
      return withSize("Disk raw file (%s)", this);
    case 2:
      return diskText("Raw file");
    case 4:
#ifdef _WIN32
      return diskText("    | disk raw file          |     |   ");
#else
      return diskText("    | disk raw file          |         ");
#endif
    case 5:
    case 6:
    case 14:
      return sharedText(index, this, rawFile);
    default:
      return Disque::getText(index);
  }
}

char* DiskRawFile::checkRestoreTarget(const StringArray* names) const {
  char* message = Disque::checkRestoreTarget(names);
  return message ? message : restoreConflict(rawFile, names);
}

void DiskRawFile::selectInOptions() { selectRawFile(rawFile); }

char* DiskRawFile::forgetVolumeName() {
  return withCompletion(Disque::forgetVolumeName(), rawFile);
}

bool DiskRawFile::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  u64 offset, length;
  if (!byteRange(sector, count, sectorSize, &offset, &length)) return false;
  // Only a read that starts at sector 0 can include that sector, so other reads go straight to the
  // record.
  if (!emptyMbr || sector != 0 || count == 0) return rawFile->readAt(offset, length, buffer);
  // A new disk image has no table yet: sector 0 reads as an empty one; the sectors after
  // it read as they are.
  u8* bytes = (u8*)buffer;
  memset(bytes, 0, sectorSize);
  // The boot signature occupies bytes 510 and 511, so a smaller sector has no room for it and
  // stays all zeros.
  if (sectorSize >= 512) {
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
  // A single sector is answered without the file. For 8 sectors of 512 bytes, the other 3584 bytes
  // are read from offset 512 and placed after the made-up sector.
  return count == 1 || rawFile->readAt(sectorSize, length - sectorSize, bytes + sectorSize);
}

bool DiskRawFile::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  u64 offset, length;
  if (!byteRange(sector, count, sectorSize, &offset, &length)) return false;
  // Cleared before the write and whatever its outcome: from now on sector 0 is read from the image
  // itself.
  if (sector == 0 && count > 0) emptyMbr = false;
  return rawFile->writeAt(offset, length, buffer);
}

const char* DiskRawFile::open() { return takeWriteAccess(); }
void DiskRawFile::close() { giveWriteAccess(); }
const char* DiskRawFile::openForWriting(bool on) {
  if (!on) {
    rawFile->endWriting();
    return nullptr;
  }
  return rawFile->beginWriting();
}
