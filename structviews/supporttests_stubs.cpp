// Tests not yet built answer no result.
#include "structviews/supporttests.h"

// Each of these answers null whatever the display; testSupport takes null as nothing to show and
// opens no result window.
ExpectedValuesLists* testDiskPartitions(SupportDisplay*) { return nullptr; }



ExpectedValuesLists* testFat12Detection(SupportDisplay*) { return nullptr; }
ExpectedValuesLists* testFat16Detection(SupportDisplay*) { return nullptr; }
ExpectedValuesLists* testFat32Detection(SupportDisplay*) { return nullptr; }



ExpectedValuesLists* testNtfsDetection(SupportDisplay*) { return nullptr; }



