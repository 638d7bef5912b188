// The result of a support test on the screen and in a file: the full-screen result window
// with a row per checked structure, the details window of one structure, the structure and
// raw views of its bytes, and the text report.
#ifndef QV_STRUCTVIEWS_SUPPORTTEST_WINDOW_H
#define QV_STRUCTVIEWS_SUPPORTTEST_WINDOW_H

#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "structviews/expected_values.h"

class IO_File;
class DisplayHost;

// The report's header, one text a line: the four support-information lines and the title.
StringArray supportTestHeader(u32 sectorSize, u64 firstSector, u64 sectorCount,
                              const char* title);

// The report after the header: every line ends with the file's line end and is written at
// once. False as soon as a write is short (the report stops there).
bool writeSupportTestReport(IO_File* file, const StringArray& header, ExpectedValuesLists& lists);

// The result window of the lists over the header's texts until the user closes it (the lists
// stay the caller's). display: for the structure views, may be null.
void showSupportTestResult(DisplayHost* display, const StringArray& header,
                           ExpectedValuesLists& lists);

#endif
