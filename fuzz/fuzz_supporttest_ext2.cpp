// Fuzzes the ext2 detection test: the input is the start of a support (its first byte picks
// the sector size, fuzz_common.h) that claims 64 MiB, the rest reading as zeros. The test
// must answer its lists whatever the superblock and the descriptors say, and every check
// must format its report line.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/fuzz_common.h"
#include "structviews/supporttest_ext2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  MemorySupport* support = memorySupportWithSectorByte(data, size, 64ull << 20);
  support->openOnce();
  ExpectedValuesLists* lists = testExt2DetectionOn(support, nullptr);
  if (lists == nullptr || lists->getCount() == 0) abort();
  for (size_t i = 0; i < lists->getCount(); i++) {
    ExpectedValuesList* l = (*lists)[i];
    l->getWorstResult();
    for (size_t k = 0; k < l->getCount(); k++) free((*l)[k]->format());
  }
  delete lists;
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
  return 0;
}
