// Feeds mutated sectors to the FAT and partition-table structure builders. An input is
//   u8 builder (modulo the table below), u16 first element number, u64 view extra word,
// then the bytes the view is built over. Every window must give back exactly the bytes it
// was built from while nothing is edited, and its chunks must page without leaving the data.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "structviews/view_builders.h"
#include "structviews/fswindow.h"

namespace {

ViewAsBuilder builders[] = {createMbrView,       createGptHeaderView,         createGptEntriesView,
                            createFat1216BootSectorView, createFat32BootSectorView,
                            createFat32InfoSectorView,   createFat12FatView,
                            createFat16FatView,          createFat32FatView,
                            createFatDirectoryView};

u64 get(const uint8_t* p, int n) {
  u64 v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void checkIdentity(FileSystemWindow* w, const u8* data, size_t size) {
  u8* out = w->getEditedContent();
  if (size && memcmp(out, data, size) != 0) abort();
  free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 11) return 0;
  ViewAsBuilder builder = builders[input[0] % (sizeof builders / sizeof builders[0])];
  u64 first = get(input + 1, 2);
  u64 extra = get(input + 3, 8);
  // A view extra word of all ones stands for none.
  if ((extra >> 32) == 0xFFFFFFFFu) extra = VIEW_EXTRA_NONE;
  size_t n = size - 11;
  u8* data = (u8*)malloc(n ? n : 1);
  memcpy(data, input + 11, n);
  FileSystemWindow* w = builder(n ? data : nullptr, n, nullptr, 0, first, extra, 0, "Fuzz", nullptr);
  for (int page = 0; w && page < 4; page++) {
    checkIdentity(w, input + 11, n);
    FileSystemWindow* next = w->nextWindow(data);
    if (!next) break;
    delete w;
    w = next;
  }
  delete w;
  free(data);
  return 0;
}
