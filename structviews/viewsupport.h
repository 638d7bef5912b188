// What the structure builders and their Enter actions share: the window made over a static
// table (with its size estimate and, for a paged view, the elements a chunk holds), the
// display's configuration and support, and the location handed to the display as its
// pending view.
#ifndef QV_STRUCTVIEWS_VIEWSUPPORT_H
#define QV_STRUCTVIEWS_VIEWSUPPORT_H

#include "foundation/types.h"
#include "fs/view_location.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"

class Support_Bloc;
struct SupportConfiguration;

namespace viewsupport {

// A window over the table, not paged.
FileSystemWindow* plainWindow(const char* title, u8* data, u64 size, DisplayHost* display,
                              u8 updateLinkedValues, u64 nbRecords, T_FileSystemItemDesc* table,
                              u64 nbHelp, T_FileSystemHelpEntry* help);
// A window paged on the record `paged` of the table (its elements counted `elements` in the
// data), each element estimated on its own.
FileSystemWindow* pagedWindow(const char* title, u8* data, u64 size, DisplayHost* display,
                              u8 updateLinkedValues, u64 nbRecords, T_FileSystemItemDesc* table,
                              u64 paged, u64 elements, u64 nbHelp, T_FileSystemHelpEntry* help,
                              T_StepFunction step, u64 first, u64 last, u64 elementToReach);

// The window's display, its configuration and support (null without a display).
DisplayHost* displayOf(FileSystemItem* item);
const SupportConfiguration* configurationOf(DisplayHost* display);
const SupportConfiguration* configurationOf(FileSystemWindow* window);
Support_Bloc* supportOf(DisplayHost* display);

// Hands the location to the display as its pending view: 87, or 0 (location deleted)
// without a display.
u32 pendWithDisplay(FileSystemItem* item, ViewLocation* location);

// The shown number of a numeric field: false when it does not parse.
bool numberOf(FileSystemItem* item, u64* value);
// Sets a numeric field's value as an edit when it differs from what it shows.
void setNumber(FileSystemItem* item, u64 value);

u64 sectorsFor(u64 bytes, u32 sectorSize);

}  // namespace viewsupport

#endif
