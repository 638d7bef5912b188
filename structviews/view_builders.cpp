// The structure builders until the structure views exist: each opens nothing, so a view
// location that names one is shown raw.
#include "app/view_builders.h"

// Expands to a whole function definition, body included, which is why its uses below take no
// semicolon. The signature is written once here and has to match the builders' declarations in the
// header: with other parameter types it would define a separate overload and leave the declared
// builder undefined. The parameters are unnamed because none is used. A null window is an answer
// callers must expect; the support test's structure view, for one, takes it as a request for the
// raw view.
#define QV_BUILDER_OPENING_NOTHING(name)                                                \
  FileSystemWindow* name(u8*, u64, SupportDisplay*, u8, u64, u64, u64, const char*,       \
                         UserParameter*) {                                                \
    return nullptr;                                                                       \
  }

// One line per builder. When a builder gets a real definition elsewhere, its line here must go,
// otherwise the program would define the same function twice and fail to link.
QV_BUILDER_OPENING_NOTHING(createNtfsBootSectorView)
QV_BUILDER_OPENING_NOTHING(createNtfsMftRecordView)
QV_BUILDER_OPENING_NOTHING(createNtfsRawAttributeView)
QV_BUILDER_OPENING_NOTHING(createNtfsStandardInformationView)
QV_BUILDER_OPENING_NOTHING(createNtfsAttributeListView)
QV_BUILDER_OPENING_NOTHING(createNtfsFileNameView)
QV_BUILDER_OPENING_NOTHING(createNtfsObjectIdView)
QV_BUILDER_OPENING_NOTHING(createNtfsSecurityDescriptorView)
QV_BUILDER_OPENING_NOTHING(createNtfsVolumeNameView)
QV_BUILDER_OPENING_NOTHING(createNtfsVolumeInformationView)
QV_BUILDER_OPENING_NOTHING(createNtfsDataAttributeView)
QV_BUILDER_OPENING_NOTHING(createNtfsIndexRootView)
QV_BUILDER_OPENING_NOTHING(createNtfsIndexAllocationView)
QV_BUILDER_OPENING_NOTHING(createNtfsIndexRecordView)
QV_BUILDER_OPENING_NOTHING(createNtfsBitmapAttributeView)
QV_BUILDER_OPENING_NOTHING(createNtfsReparsePointView)
QV_BUILDER_OPENING_NOTHING(createNtfsEaInformationView)
QV_BUILDER_OPENING_NOTHING(createNtfsExtendedAttributesView)
QV_BUILDER_OPENING_NOTHING(createNtfsPropertySetView)
QV_BUILDER_OPENING_NOTHING(createNtfsLoggedUtilityStreamView)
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
