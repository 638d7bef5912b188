// The FAT detection tests on a support and a configuration, without a display: the Test
// menu's entry points call them with the display's support and its configuration in
// effect; the fuzzing and speed programs call them on image files.
#ifndef QV_STRUCTVIEWS_SUPPORTTEST_FAT_H
#define QV_STRUCTVIEWS_SUPPORTTEST_FAT_H

#include "foundation/types.h"
#include "structviews/expected_values.h"

class Support_Bloc;
struct SupportConfiguration;

// entryWidth 12, 16 or 32. The test reads through the configured support of that FAT kind
// built over `support` (configuration may be null: the support's own sectors) and releases
// it before returning. Never null.
ExpectedValuesLists* testFatDetectionOn(u32 entryWidth, Support_Bloc* support,
                                        const SupportConfiguration* configuration);

#endif
