// Feeds mutated supports to content detection. An input is: u8 sector size choice (512,
// 1024, 2048 or 4096 by its low two bits), u64 sector count the support claims, then the
// first bytes of the support (the rest reads as zeros). Detection runs at sector 0 and at
// sector 1, then every forced kind completes the detected record. Whatever detection keeps
// must pass the configuration reader's own checks, so that a written file loads back.
#include <stdint.h>
#include <stdlib.h>

#include "support/support_config.h"
#include "fuzz/fuzz_common.h"

namespace {

u64 get64(const uint8_t* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void checkLoadsBack(const SupportConfiguration& c) {
  u32 mode = c.detectionMode;
  if (mode < DETECTION_FAT12 || mode > DETECTION_EXT2) return;
  char* problem = c.checkGeometry(mode);
  if (problem != nullptr || !c.fitsRanges(mode)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  static const u16 sectorSizes[4] = {512, 1024, 2048, 4096};
  u16 sectorSize = sectorSizes[data[0] & 3];
  u64 claimed = get64(data + 1);
  MemorySupport* support = new MemorySupport(data + 9, size - 9, sectorSize, claimed, false);
  if (support->openOnce() != nullptr) {
    support->release(SUPPORT_ACCESS_NONE);
    return 0;
  }
  for (u64 sector = 0; sector < 2; sector++) {
    SupportConfiguration c;
    c.setDefaults(false);
    c.detect(support, sector);
    checkLoadsBack(c);
    for (u32 mode = DETECTION_RAW; mode <= DETECTION_EXT2 + 1; mode++) {
      SupportConfiguration forced = c;
      forced.requestedMode = mode;
      forced.computeAutomatic(support, true);
    }
  }
  SupportConfiguration automatic;
  automatic.setDefaults(true);
  automatic.computeAutomatic(support, false);
  checkLoadsBack(automatic);
  support->closeIfUnused();
  support->release(SUPPORT_ACCESS_NONE);
  return 0;
}
