// Feeds mutated disks to the partition-table test of the Test menu. An input is the sparse
// disk of the partition-table reader's target:
//   u64 sector count the disk reports, u64 sectors the medium really holds (reads past them
//   fail, so reaching a backup header past the end can fail), u8 flags (bit 1: 4096-byte
//   sectors, bit 2: CHS addressing, bit 3: 256-byte sectors), then records of a u64 sector
//   number and one sector of bytes. Sectors without a record read as zeros.
// Every check must answer and print, every list's view must give back its bytes, no list may
// hold more than the reader takes, and the disk must keep the size it had.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "structviews/fswindow.h"
#include "structviews/supporttest_partitions.h"
#include "support/disque.h"
#include "support/partition_table.h"

namespace {

u64 get64(const uint8_t* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

class SparseDisk : public Disque {
 public:
  SparseDisk(const T_DiskGeometry& g, u64 medium) : Disque(251, g), mediumSectors(medium) {}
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
  bool writeRawSectors(u64, u32, const void*, T_SectorReporter) override { abort(); }
  std::map<u64, std::vector<u8>> sectors;
  u64 mediumSectors;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  u64 claimed = get64(data);
  u64 medium = get64(data + 8);
  u8 flags = data[16];
  u16 sectorSize = (flags & 8) ? 256 : (flags & 2) ? 4096 : 512;
  T_DiskGeometry g = {254, 1023, 63, claimed, sectorSize, (u16)((flags & 4) ? 1 : 0)};
  SparseDisk* disk = new SparseDisk(g, medium);
  for (size_t at = 17; at + 8 + sectorSize <= size; at += 8 + sectorSize)
    disk->sectors[get64(data + at)].assign(data + at + 8, data + at + 8 + sectorSize);

  ExpectedValuesLists* lists = testSupportPartitions(disk);
  if (!lists || lists->getCount() == 0 || disk->getSectorCount() != claimed) abort();
  for (size_t i = 0; i < lists->getCount(); i++) {
    ExpectedValuesList* list = (*lists)[i];
    list->getWorstResult();
    for (size_t k = 0; k < list->getCount(); k++) {
      char* line = (*list)[k]->format();
      free(line);
    }
    if (list->getDataSize() > MAX_GPT_ARRAY_BYTES) abort();
    // As the result window opens it, with the data size as view word (arrays larger than a
    // few sectors only slow the run down).
    if (!list->getData() || !list->getViewBuilder() || list->getDataSize() > 65536) continue;
    FileSystemWindow* w = list->getViewBuilder()(list->getData(), list->getDataSize(), nullptr, 0,
                                                 list->getViewParameter(), list->getDataSize(),
                                                 0, list->title(), nullptr);
    if (w) {
      u8* out = w->getEditedContent();
      if (memcmp(out, list->getData(), (size_t)list->getDataSize()) != 0) abort();
      free(out);
      delete w;
    }
  }
  allChecksPassed(*lists);
  delete lists;
  disk->release(SUPPORT_ACCESS_NONE);
  return 0;
}
