// What the filesystem fuzz targets share: the fuzzed bytes seen as the start of a disk
// image. Sectors past the input read as zeros, and writes land in an overlay in memory,
// so a target may change the volume as much as it likes without touching the input.
#ifndef QV_FUZZ_COMMON_H
#define QV_FUZZ_COMMON_H

#include <stdint.h>
#include <string.h>

#include <map>
#include <vector>

#include "support/support_bloc.h"

class MemorySupport : public Support_Bloc {
 public:
  // `sectors` is the size the support claims, whatever the input holds; `writable` marks
  // the support as one that accepts writes.
  MemorySupport(const uint8_t* data, size_t size, u16 sectorSize, u64 sectors, bool writable)
      : Support_Bloc(sectorSize, 0, sectors, 63, 255, 0, 0, 0xF8, 0x80),
        image(data, data + size),
        bytesPerSector(sectorSize) {
    if (writable) setWritable(true);
  }
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    for (u32 i = 0; i < count; i++) fill((u8*)buffer + (u64)bytesPerSector * i, sector + i);
    return true;
  }
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) override {
    for (u32 i = 0; i < count; i++)
      overlay[sector + i].assign((const u8*)buffer + (u64)bytesPerSector * i,
                                 (const u8*)buffer + (u64)bytesPerSector * (i + 1));
    return true;
  }
  const char* open() override { return nullptr; }

 private:
  void fill(u8* out, u64 sector) {
    auto it = overlay.find(sector);
    if (it != overlay.end()) {
      memcpy(out, it->second.data(), bytesPerSector);
      return;
    }
    memset(out, 0, bytesPerSector);
    u64 at = sector * bytesPerSector;
    if (at < image.size())
      memcpy(out, image.data() + at, image.size() - at < bytesPerSector ? image.size() - at : bytesPerSector);
  }
  std::vector<u8> image;
  std::map<u64, std::vector<u8>> overlay;
  u16 bytesPerSector;
};

// The convention of the targets that try every sector size: the first byte picks 512, 1024,
// 2048 or 4096 bytes, the rest is the image, and the support claims `maxBytes`. The input
// must hold at least the first byte.
inline MemorySupport* memorySupportWithSectorByte(const uint8_t* data, size_t size, u64 maxBytes) {
  static const u16 sectorSizes[4] = {512, 1024, 2048, 4096};
  u16 sectorSize = sectorSizes[data[0] & 3];
  return new MemorySupport(data + 1, size - 1, sectorSize, maxBytes / sectorSize, true);
}

#endif
