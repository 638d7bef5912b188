// The structure builders a view location names: each opens the structure window of the
// bytes it is given in a display. The structure views define them.
#ifndef QV_STRUCTVIEWS_VIEW_BUILDERS_H
#define QV_STRUCTVIEWS_VIEW_BUILDERS_H

#include "fs/view_location.h"

#define QV_DECLARE_VIEW_BUILDER(name)                                                    \
  FileSystemWindow* name(u8* data, u64 size, DisplayHost* display, u8 updateLinkedValues, \
                         u64 firstElementNumber, u64 viewExtra, u64 elementToReach,       \
                         const char* title, UserParameter* parameter)

QV_DECLARE_VIEW_BUILDER(createMbrView);
QV_DECLARE_VIEW_BUILDER(createGptHeaderView);
QV_DECLARE_VIEW_BUILDER(createGptEntriesView);
QV_DECLARE_VIEW_BUILDER(createFat1216BootSectorView);
QV_DECLARE_VIEW_BUILDER(createFat32BootSectorView);
QV_DECLARE_VIEW_BUILDER(createFat32InfoSectorView);
QV_DECLARE_VIEW_BUILDER(createFat12FatView);
QV_DECLARE_VIEW_BUILDER(createFat16FatView);
QV_DECLARE_VIEW_BUILDER(createFat32FatView);
QV_DECLARE_VIEW_BUILDER(createFatDirectoryView);
QV_DECLARE_VIEW_BUILDER(createNtfsBootSectorView);
QV_DECLARE_VIEW_BUILDER(createNtfsMftRecordView);
QV_DECLARE_VIEW_BUILDER(createNtfsRawAttributeView);
QV_DECLARE_VIEW_BUILDER(createNtfsStandardInformationView);
QV_DECLARE_VIEW_BUILDER(createNtfsAttributeListView);
QV_DECLARE_VIEW_BUILDER(createNtfsFileNameView);
QV_DECLARE_VIEW_BUILDER(createNtfsObjectIdView);
QV_DECLARE_VIEW_BUILDER(createNtfsSecurityDescriptorView);
QV_DECLARE_VIEW_BUILDER(createNtfsVolumeNameView);
QV_DECLARE_VIEW_BUILDER(createNtfsVolumeInformationView);
QV_DECLARE_VIEW_BUILDER(createNtfsDataAttributeView);
QV_DECLARE_VIEW_BUILDER(createNtfsIndexRootView);
QV_DECLARE_VIEW_BUILDER(createNtfsIndexAllocationView);
QV_DECLARE_VIEW_BUILDER(createNtfsIndexRecordView);
QV_DECLARE_VIEW_BUILDER(createNtfsBitmapAttributeView);
QV_DECLARE_VIEW_BUILDER(createNtfsReparsePointView);
QV_DECLARE_VIEW_BUILDER(createNtfsEaInformationView);
QV_DECLARE_VIEW_BUILDER(createNtfsExtendedAttributesView);
QV_DECLARE_VIEW_BUILDER(createNtfsPropertySetView);
QV_DECLARE_VIEW_BUILDER(createNtfsLoggedUtilityStreamView);
QV_DECLARE_VIEW_BUILDER(createExt2SuperblockView);
QV_DECLARE_VIEW_BUILDER(createExt2GroupDescriptorsView);
QV_DECLARE_VIEW_BUILDER(createExt2BlockBitmapView);
QV_DECLARE_VIEW_BUILDER(createExt2InodeBitmapView);
QV_DECLARE_VIEW_BUILDER(createExt2InodeTableView);
QV_DECLARE_VIEW_BUILDER(createExt2DirectoryView);
QV_DECLARE_VIEW_BUILDER(createExt2IndexedDirectoryView);
QV_DECLARE_VIEW_BUILDER(createExt2ExtentView);
QV_DECLARE_VIEW_BUILDER(createExt2IndirectView);
QV_DECLARE_VIEW_BUILDER(createExt2DoubleIndirectView);
QV_DECLARE_VIEW_BUILDER(createExt2TripleIndirectView);
QV_DECLARE_VIEW_BUILDER(createExt2MmpView);
QV_DECLARE_VIEW_BUILDER(createExt2ExtAttrBlockView);

// The builders whose view shows its content through fields of bytes alone: given no data, they
// show a content too large for memory through the display's windowed content (see
// DisplayHost::windowedContent), as the fields are drawn.
bool builderShowsWindowedContent(ViewAsBuilder builder);

#endif
