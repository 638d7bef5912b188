// Runs the FAT12, FAT16 and FAT32 detection tests on mutated images. The first byte picks
// the sector size (fuzz_common.h), the rest is the start of the image; the support claims
// 8 GiB, so that boot sectors of every FAT kind fit it. Every test must answer lists it can
// report, and give back the configured support it built.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/fuzz_common.h"
#include "structviews/supporttest_fat.h"
#include "support/support_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  MemorySupport* support = memorySupportWithSectorByte(input, size, 8ull << 30);
  static const u32 widths[3] = {12, 16, 32};
  for (u32 width : widths) {
    size_t before = SupportBlocManager::getCount();
    ExpectedValuesLists* lists = testFatDetectionOn(width, support, nullptr);
    if (lists == nullptr || lists->getCount() == 0) abort();
    if (SupportBlocManager::getCount() != before) abort();
    for (size_t i = 0; i < lists->getCount(); i++) {
      ExpectedValuesList* list = (*lists)[i];
      if (list->getWorstResult() > 2) abort();
      if (list->getData() != nullptr && list->getDataSize() != support->getSectorSize()) abort();
      for (size_t j = 0; j < list->getCount(); j++) {
        char* line = (*list)[j]->format();
        if (line == nullptr) abort();
        free(line);
      }
    }
    // FAT12 has no FAT lists; the others at most the boot sector and one list a FAT.
    if (width == 12 && lists->getCount() != 1) abort();
    if (lists->getCount() > 256) abort();
    allChecksPassed(*lists);
    delete lists;
  }
  support->release(SUPPORT_ACCESS_NONE);
  return 0;
}
