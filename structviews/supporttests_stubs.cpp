// Tests not yet built answer no result.
#include "structviews/supporttests.h"

ExpectedValuesLists* testDiskPartitions(SupportDisplay*) { return nullptr; }






ExpectedValuesLists* testNtfsDetection(SupportDisplay*) { return nullptr; }



ExpectedValuesLists* testExt2Detection(SupportDisplay*) { return nullptr; }
