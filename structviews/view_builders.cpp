// The structure builders until the structure views exist: each opens nothing, so a view
// location that names one is shown raw.
#include "app/view_builders.h"

#define QV_BUILDER_OPENING_NOTHING(name)                                                \
  FileSystemWindow* name(u8*, u64, SupportDisplay*, u8, u64, u64, u64, const char*,       \
                         UserParameter*) {                                                \
    return nullptr;                                                                       \
  }

QV_BUILDER_OPENING_NOTHING(createMbrView)
QV_BUILDER_OPENING_NOTHING(createGptHeaderView)
QV_BUILDER_OPENING_NOTHING(createGptEntriesView)
QV_BUILDER_OPENING_NOTHING(createFat1216BootSectorView)
QV_BUILDER_OPENING_NOTHING(createFat32BootSectorView)
QV_BUILDER_OPENING_NOTHING(createFat32InfoSectorView)
QV_BUILDER_OPENING_NOTHING(createFat12FatView)
QV_BUILDER_OPENING_NOTHING(createFat16FatView)
QV_BUILDER_OPENING_NOTHING(createFat32FatView)
QV_BUILDER_OPENING_NOTHING(createFatDirectoryView)
QV_BUILDER_OPENING_NOTHING(createExt2SuperblockView)
QV_BUILDER_OPENING_NOTHING(createExt2GroupDescriptorsView)
QV_BUILDER_OPENING_NOTHING(createExt2BlockBitmapView)
QV_BUILDER_OPENING_NOTHING(createExt2InodeBitmapView)
QV_BUILDER_OPENING_NOTHING(createExt2InodeTableView)
QV_BUILDER_OPENING_NOTHING(createExt2DirectoryView)
QV_BUILDER_OPENING_NOTHING(createExt2IndexedDirectoryView)
QV_BUILDER_OPENING_NOTHING(createExt2ExtentView)
QV_BUILDER_OPENING_NOTHING(createExt2IndirectView)
QV_BUILDER_OPENING_NOTHING(createExt2DoubleIndirectView)
QV_BUILDER_OPENING_NOTHING(createExt2TripleIndirectView)
QV_BUILDER_OPENING_NOTHING(createExt2MmpView)
QV_BUILDER_OPENING_NOTHING(createExt2ExtAttrBlockView)
