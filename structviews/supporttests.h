// The support tests of the display's Test menu: each asks whether the display's support holds
// definitions the program would accept as a partitioned disk or as one of its filesystems,
// and answers its checks as lists of expected values (a new array the caller deletes).
#ifndef QV_STRUCTVIEWS_SUPPORTTESTS_H
#define QV_STRUCTVIEWS_SUPPORTTESTS_H

#include "foundation/types.h"
#include "structviews/expected_values.h"

class DisplayHost;
class IO_File;

ExpectedValuesLists* testDiskPartitions(DisplayHost* display);
ExpectedValuesLists* testFat12Detection(DisplayHost* display);
ExpectedValuesLists* testFat16Detection(DisplayHost* display);
ExpectedValuesLists* testFat32Detection(DisplayHost* display);
ExpectedValuesLists* testNtfsDetection(DisplayHost* display);
ExpectedValuesLists* testExt2Detection(DisplayHost* display);

// Runs the test of kind 0 (disk partitions) to 5 (ext2) on the display's support and shows
// its result window (commands 131 to 136 of the Test menu).
void testSupport(DisplayHost* display, u32 kind);

// The report's hex dump: 16 bytes a line, offsets from base; to the file with its line end,
// or to the console when file is null. False as soon as a write is short.
bool dumpHex(const u8* data, u64 size, u64 base, IO_File* file);

#endif
