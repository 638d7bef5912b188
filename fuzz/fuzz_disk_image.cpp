// Feeds mutated image files to the image-file opener: classification by boot record,
// signature and floppy size, the geometry it derives, and for a disk image its partition
// table, then a read of every sector range the support claims at its ends. An input is a
// u32 sector count of the file (at least the sectors the data fills; sparse beyond), then
// the file's first bytes.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/arrays.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "hosts/hostfs.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/partition.h"

namespace {

char imagePath[64];

void setUp() {
  IO_Standard::registerType();
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  NTFS_Driver::registerType();
  Ext2_Driver::registerType();
  IO_Driver* host = DriverManager::defaultDriver();
  IO_Wrapper::init(host);
  DriverManager::release(host);
  snprintf(imagePath, sizeof imagePath, "/dev/shm/qv-fuzz-image-%d.img", (int)getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setUp();
    ready = true;
  }
  if (size < 4) return 0;
  u32 sectors;
  memcpy(&sectors, data, 4);
  data += 4;
  size -= 4;
  // At most 64 MiB of sparse file, at least what the data fills.
  sectors %= 131072;
  u64 fileSize = (u64)sectors * 512;
  if (fileSize < size) fileSize = size;
  int fd = open(imagePath, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  bool written = write(fd, data, size) == (ssize_t)size && ftruncate(fd, (off_t)fileSize) == 0;
  close(fd);
  if (!written) return 0;

  char* error = nullptr;
  Support_Bloc* support = RawFileList::openRawFile(imagePath, nullptr, true, &error);
  free(error);
  if (support != nullptr) {
    if (support->openOnce() == nullptr) {
      u64 count = support->getSectorCount();
      u16 sectorSize = support->getSectorSize();
      u8* sector = (u8*)malloc(sectorSize ? sectorSize : 1);
      if (count > 0 && sectorSize > 0) {
        support->readSectors(0, 1, sector, nullptr);
        support->readSectors(count - 1, 1, sector, nullptr);
      }
      free(sector);
      if (support->getKind() == SUPPORT_KIND_DISK_RAW_FILE) {
        Disque* disk = static_cast<Disque*>(support);
        bool valid = false;
        BasicArray<Partition*> parts = disk->readPartitionTable(nullptr, &valid, nullptr, nullptr, false);
        releasePartitions(parts);
      }
      support->release(SUPPORT_ACCESS_READ);
    }
    support->release(SUPPORT_ACCESS_NONE);
  }
  unlink(imagePath);
  return 0;
}
