// The ext2 detection test on a support and a configuration, without a display: the Test
// menu's entry point hands it the display's support and current configuration; the fuzz
// target and the benchmark call it directly.
#ifndef QV_STRUCTVIEWS_SUPPORTTEST_EXT2_H
#define QV_STRUCTVIEWS_SUPPORTTEST_EXT2_H

#include "foundation/types.h"
#include "structviews/expected_values.h"

class Support_Bloc;
struct SupportConfiguration;

// Groups listed one by one at most: each listed group is a list of its own. The groups past
// them are checked as well, but gathered in one closing list that shows only what failed
// (at most ext2TestListedFailures lines, then a count), so that a volume of millions of
// groups keeps the result to what can be shown.
const u64 ext2TestListedGroups = 65536;
const u64 ext2TestListedFailures = 4096;

// Where the descriptors of a group lie (the driver's ext2GroupLayout, or a stand-in).
typedef bool (*T_Ext2GroupLayout)(const u8* sb, u64 group, u64* firstDescriptorBlock,
                                  u32* descriptorBlocks, u32* reservedBlocks, u64* firstGroup,
                                  u64* lastGroup);

// The test on `support` read through the ext2 configured support of `configuration` (null:
// what the support stores). layout null takes the driver's. ownDirtyMark: the volume is
// being written by this program, whose driver set the state's dirty flag itself. Never null.
ExpectedValuesLists* testExt2DetectionOn(Support_Bloc* support,
                                         const SupportConfiguration* configuration,
                                         T_Ext2GroupLayout layout = nullptr,
                                         bool ownDirtyMark = false);

#endif
