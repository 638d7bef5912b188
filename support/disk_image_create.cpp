// A new image file shaped after a support description: the file is created empty and grows
// as sectors are written; closing it (or dropping its volume name) pads it to full size.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/devices.h"
#include "support/disk_image.h"
#include "support/disk_image_lookup.h"
#include "support/io_wrapper.h"

// Takes over the file when one is given: it ends up in the new record or is closed on the other
// paths, including when an existing support is returned. The error text is set only when the
// result is null.
Support_Bloc* RawFileList::createRawFile(const char* path, IO_File* file,
                                         const T_SupportDescription& description, char** errorText) {
  if (errorText) *errorText = nullptr;
  const bool disk = description.kind == SUPPORT_KIND_DISK;
  const T_DescriptionGeometry& g = description.geometry;
  u64 sectors = disk ? g.sectorCount : description.sectorCount;
  // The zero test must stand before the division, which in turn makes sure that the image size
  // computed later fits 64 bits.
  if (path == nullptr || g.sectorSize == 0 || sectors == 0 || sectors > ~(u64)0 / g.sectorSize) {
    if (file) IO_Wrapper::close(file);
    handOverError(errorText, formatErrorMessage("Error opening/creating file%s:%s.", "invalid argument", path,
                                                true, textMessageWidth()));
    return nullptr;
  }
  char* absolute = checkedStrdup(path);
  IO_Wrapper::makeAbsolute(absolute);
  // Asked before the search for an existing support, so that an image held for writing is refused
  // instead of being handed out again.
  if (imageHeldForWriting(absolute)) {
    if (file) IO_Wrapper::close(file);
    free(absolute);
    handOverError(errorText, checkedStrdup(kImageHeldForWritingText));
    return nullptr;
  }
  if (Support_Bloc* existing = findImage(absolute)) {
    if (file) IO_Wrapper::close(file);
    free(absolute);
    return existing;
  }
  // Remembers who made the file, because the failure path below must not delete one that the
  // caller supplied.
  bool created = file == nullptr;
  if (created) {
    file = IO_Wrapper::openFile(absolute, OPEN_MODE_CREATE, nullptr, nullptr);
    if (file == nullptr) {
      handOverError(errorText, IO_Wrapper::formatError("Error opening/creating file%s:%s.", path, true, textMessageWidth()));
      free(absolute);
      return nullptr;
    }
  }
  u64 imageSize = (u64)g.sectorSize * sectors;
  if (IO_Wrapper::getFreeSpace(absolute) < imageSize) {
    IO_Wrapper::close(file);
    // Only a file made here is taken away again.
    if (created) IO_Wrapper::removeFile(absolute);
    free(absolute);
    handOverError(errorText, checkedStrdup("There was not enough free space on chosen disk."));
    return nullptr;
  }
  // The record copies the path, so the local string can go, and it owns the file from here on.
  T_RawFile* record = new T_RawFile(absolute, file, imageSize, true);
  free(absolute);
  if (disk) {
    T_DiskGeometry geometry;
    geometry.maxHead = g.maxHead;
    geometry.maxCylinder = g.maxCylinder;
    geometry.sectorsPerTrack = g.sectorsPerTrack;
    geometry.sectorCount = g.sectorCount;
    geometry.sectorSize = g.sectorSize;
    geometry.accessType = g.accessType;
    return new DiskRawFile(record, physicalDiskCount(), geometry, true);
  }
  // The description holds highest numbers but the constructor wants counts: maxHead 254 is passed
  // as 255 heads.
  return new DriveRawFile(record, g.sectorSize, description.firstSector, description.sectorCount,
                          g.sectorsPerTrack, g.maxHead + 1, g.maxCylinder + 1, 0xF8, 0x80,
                          description.partitionType, true);
}
