// Fuzzes the ext2 structure-view builders: the input's first 16 bytes set the geometry of a
// display's configuration (block size, group sizes, inode size, descriptor width, mode), the
// rest is the bytes of the view. Every builder takes the bytes, and the window's unedited
// content must be exactly those bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/support_display.h"
#include "structviews/view_builders.h"
#include "structviews/fswindow.h"

namespace {

u32 get16(const uint8_t* p) { return u32(p[0]) | u32(p[1]) << 8; }

// Builds one display on the first call and keeps it for the life of the process, so its
// configuration carries over between inputs unless the caller sets it again.
SupportDisplay* theDisplay() {
  static SupportDisplay* display = nullptr;
  if (!display) {
    Rectangle area = {1, 1, 100, 40};
    display = new SupportDisplay(nullptr, nullptr, area, false);
  }
  return display;
}

ViewAsBuilder const kBuilders[] = {
    createExt2SuperblockView,  createExt2GroupDescriptorsView, createExt2BlockBitmapView,
    createExt2InodeBitmapView, createExt2InodeTableView,       createExt2DirectoryView,
    createExt2IndexedDirectoryView, createExt2ExtentView,      createExt2IndirectView,
    createExt2DoubleIndirectView, createExt2TripleIndirectView, createExt2MmpView,
    createExt2ExtAttrBlockView};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > (1 << 18)) return 0;
  SupportDisplay* display = theDisplay();
  SupportConfiguration& c = display->currentConfiguration;
  c.setDefaults(false);
  c.detectionMode = (data[0] & 1) ? DETECTION_EXT2 : DETECTION_RAW;
  // Gives a power of two from 1024 (remainder 0) to 65536 (remainder 6); the top bit of the same
  // byte then replaces it with 0.
  c.clusterSize = 1024u << (data[1] % 7);
  if (data[1] & 0x80) c.clusterSize = 0;
  c.blocksPerGroup = get16(data + 2) * 8;
  c.inodesPerGroup = get16(data + 4);
  static const u32 inodeSizes[4] = {128, 256, 512, 0};
  c.inodeSize = inodeSizes[data[6] & 3];
  c.has64BitDescriptors = data[7] & 1;
  // The shift binds before the mask, so bits 1 and 2 choose the size independently of the flag in
  // bit 0: a byte of 5 sets the flag and gives 32 << 2 = 128.
  c.groupDescriptorSize = u16(32u << (data[7] >> 1 & 3));
  c.indexedDirectories = 1;
  c.checksumKind = 2;
  c.clusterCount = get16(data + 8) * 64ull;
  c.inodeCount = u64(c.inodesPerGroup) * 4;
  c.ext2FirstDataBlock = data[10] & 1;
  c.displayedMaxItems = 1 + data[11];
  u64 first = get16(data + 12);
  const uint8_t* body = data + 16;
  size_t n = size - 16;
  for (size_t k = 0; k < sizeof kBuilders / sizeof kBuilders[0]; k++) {
    ViewAsBuilder b = kBuilders[k];
    // Each builder gets a fresh heap block of n bytes, so nothing one builder writes reaches the
    // next. An empty body still needs one byte for a usable pointer.
    u8* copy = (u8*)malloc(n ? n : 1);
    memcpy(copy, body, n);
    FileSystemWindow* w = b(copy, n, display, 1, first, VIEW_EXTRA_NONE, 0, "Fuzz", nullptr);
    if (w) {
      u8* back = w->getEditedContent();
      // Compares with the input rather than the copy, so a builder that altered its own bytes is
      // caught too.
      if (back && n && memcmp(back, body, n) != 0) {
        size_t at = 0;
        while (back[at] == body[at]) at++;
        fprintf(stderr, "builder %d changed byte %zu of %zu\n", int(k), at, n);
        abort();
      }
      free(back);
      delete w;
    }
    free(copy);
  }
  return 0;
}
