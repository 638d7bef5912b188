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
