// The partition-table test: whether a support holds an MBR, its extended chains and, behind a
// single protective entry, a GPT that the program would use, and whether the partitions
// found lie inside the support without overlapping. Its pieces are open to the tests.
#ifndef QV_STRUCTVIEWS_SUPPORTTEST_PARTITIONS_H
#define QV_STRUCTVIEWS_SUPPORTTEST_PARTITIONS_H

#include "foundation/types.h"
#include "structviews/expected_values.h"
#include "support/support_bloc.h"

// One partition the test found, kept for the overlap checks.
struct T_PartitionInfo {
  u32 mainNumber;     // MBR entry 1-4 (of the extended container for a logical); GPT index + 1
  u32 logicalNumber;  // 0 for a main or GPT partition; 1, 2, ... along an extended chain
  u8 type;            // MBR type; 0 for GPT
  u16 startSector;
  u16 startCylinder;
  u8 startHead;
  u16 endSector;
  u16 endCylinder;
  u8 endHead;
  u64 firstSector;    // absolute on the support
  u64 sectorCount;
  u8 mainFlag;        // main MBR and GPT partitions
};

// The test on a support; the display's entry point runs it on the display's support.
ExpectedValuesLists* testSupportPartitions(Support_Bloc* support);

// Adds the three checks of a start address against the support's geometry (always all
// three); true when they pass.
bool checkChsAddress(ExpectedValuesList* list, const T_Chs* start, const Support_Bloc* support);

// Adds the checks of the GPT header read from `sector` (sectorSize bytes); with a main header
// the header is checked as its backup. The bytes are left as read. True when all pass.
bool checkGptHeader(ExpectedValuesList* list, const u8* header, u16 sectorSize, u64 sector,
                    const u8* mainHeader);

// With restore, sets the support's sector count. Otherwise asks a disk to take that count
// (false when it cannot); any other support is left as it is (true).
bool forceSupportSize(Support_Bloc* support, u64 sectorCount, bool restore);

#endif
