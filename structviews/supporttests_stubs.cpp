// Tests not yet built answer no result.
#include "structviews/supporttests.h"










ExpectedValuesLists* testExt2Detection(SupportDisplay*) { return nullptr; }
