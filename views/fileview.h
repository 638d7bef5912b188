// The file viewer and editor opened from an explorer: a text file in the text editor, a
// binary, special or very large one in the hex viewer over the open file.
#ifndef QV_VIEWS_FILEVIEW_H
#define QV_VIEWS_FILEVIEW_H

#include "foundation/types.h"
#include "ui/geometry.h"

class IO_Driver;

// Shows the file `name` of `directory` on the driver (mount number 0xFFFFFFFF when the
// driver is not mounted) in the viewer, or in the editor when `edit` is set, over the
// rectangle, and runs it until it is closed. True when something was written to the file
// or saved on the explored support (the caller re-reads its directory then).
bool viewOrEditFile(IO_Driver* driver, u32 mountNumber, const char* directory, const char* name,
                    bool edit, const Rectangle& rect);

#endif
