// Feeds every NTFS structure builder mutated bytes: MFT records with their attributes and
// runs, index records, security descriptors and the other contents. An unedited view must
// give back exactly its bytes; then every number field is edited and the edited bytes are
// collected (the update sequence re-applied), which must stay inside the buffer.
// The input: one byte of geometry (record, index record and cluster sizes), then the data.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "structviews/fsitem.h"
#include "structviews/fswindow.h"
#include "structviews/ntfsviews.h"
#include "ui/ligne.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2 || size > 65536) return 0;
  T_NtfsViewGeometry g;
  memset(&g, 0, sizeof g);
  u8 shape = input[0];
  g.sectorSize = 512;
  g.recordSize = (shape & 4) ? 0 : u64(512) << (shape & 3);
  g.indexRecordSize = (shape & 32) ? 0 : u64(512) << ((shape >> 3) & 3);
  g.clusterSize = u64(512) << ((shape >> 6) & 3);
  ntfsDetachedGeometry = &g;
  std::vector<u8> data(input + 1, input + size);
  static const ViewAsBuilder builders[] = {
      createNtfsMftRecordView, createNtfsIndexRecordView, createNtfsBootSectorView,
      createNtfsSecurityDescriptorView, createNtfsIndexRootView, createNtfsAttributeListView,
      createNtfsFileNameView, createNtfsStandardInformationView, createNtfsExtendedAttributesView,
      createNtfsObjectIdView, createNtfsReparsePointView, createNtfsIndexAllocationView,
      createNtfsVolumeInformationView, createNtfsVolumeNameView, createNtfsEaInformationView};
  for (ViewAsBuilder builder : builders) {
    std::vector<u8> bytes = data;
    FileSystemWindow* w = builder(bytes.data(), bytes.size(), nullptr, 1, 0, VIEW_EXTRA_NONE, 0, "fuzz", nullptr);
    if (!w) continue;
    u8* out = w->getEditedContent();
    if (memcmp(out, data.data(), data.size()) != 0) abort();
    free(out);
    for (u64 i = 0; i < w->lineCounter && w->root; i++) {
      FileSystemItem* it = w->root->itemAtLine(i);
      if (it && it->lineNumber == i + 1 && it->line)
        if (Ligne* l = dynamic_cast<Ligne*>(it->line)) {
          l->SetText((i & 1) ? "200" : "1");
          l->fieldFlags |= LIGNE_CHANGED;
        }
    }
    out = w->getEditedContent();
    free(out);
    delete w;
  }
  ntfsDetachedGeometry = nullptr;
  return 0;
}
