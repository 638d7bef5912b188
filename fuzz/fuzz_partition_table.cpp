// Feeds mutated disks to the partition-table reader. An input is a sparse disk:
//   u64 sector count the disk reports, u64 sectors the medium really holds (reads past them
//   fail, so growing the disk can fail), u8 flags (bit 0: the read may resize the disk,
//   bit 1: 4096-byte sectors, bit 2: CHS addressing), then records of a u64 sector number
//   and one sector of bytes. Sectors without a record read as zeros.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "support/disque.h"
#include "support/partition.h"
#include "support/partition_table.h"

namespace {

u64 get64(const uint8_t* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

class SparseDisk : public Disque {
 public:
  SparseDisk(const T_DiskGeometry& g, u64 medium) : Disque(250, g), mediumSectors(medium) {}
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    if (sector >= mediumSectors || count > mediumSectors - sector) return false;
    u8* out = (u8*)buffer;
    for (u32 i = 0; i < count; i++) {
      auto it = sectors.find(sector + i);
      if (it == sectors.end())
        memset(out + (size_t)i * sectorSize, 0, sectorSize);
      else
        memcpy(out + (size_t)i * sectorSize, it->second.data(), sectorSize);
    }
    return true;
  }
  bool writeRawSectors(u64, u32, const void*, T_SectorReporter) override { return false; }
  std::map<u64, std::vector<u8>> sectors;
  u64 mediumSectors;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  u64 claimed = get64(data);
  u64 medium = get64(data + 8);
  u8 flags = data[16];
  u16 sectorSize = (flags & 2) ? 4096 : 512;
  if (claimed == 0) return 0;
  T_DiskGeometry g = {254, 1023, 63, claimed, sectorSize, (u16)((flags & 4) ? 1 : 0)};
  SparseDisk* disk = new SparseDisk(g, medium);
  for (size_t at = 17; at + 8 + sectorSize <= size; at += 8 + sectorSize)
    disk->sectors[get64(data + at)].assign(data + at + 8, data + at + 8 + sectorSize);

  bool hasMbr, valid, isGpt;
  BasicArray<u64> used;
  BasicArray<Partition*> list = disk->readPartitionTable(&hasMbr, &valid, &isGpt, &used, flags & 1);
  for (size_t i = 0; i < list.getCount(); i++) {
    char* name = list[i]->typeName();
    free(name);
    list[i]->getMainNumber();
    list[i]->getLogicalNumber();
  }
  releasePartitions(list);
  disk->getHeadsSectorsList();
  disk->adjustGeometry();
  disk->release(SUPPORT_ACCESS_NONE);
  return 0;
}
