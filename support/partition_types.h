// What an MBR entry says on its own: the names of the type bytes and
// the families of types the rest of the program cares about (FAT, NTFS, Linux, extended).
#ifndef QV_SUPPORT_PARTITION_TYPES_H
#define QV_SUPPORT_PARTITION_TYPES_H

#include "foundation/types.h"
#include "platform/chs.h"

// New heap text of at most 20 characters.
char* partitionTypeName(u8 type);

bool isFatPartitionType(u8 type);
bool isVisibleFatPartitionType(u8 type);
bool isNtfsPartitionType(u8 type);
bool isLinuxPartitionType(u8 type);
bool isExtendedPartitionType(u8 type);
bool isDosExtendedPartitionType(u8 type);

// Growing from oldCount to newCount crosses one of the sizes at which old BIOS and system
// limits cut a disk (0xFC0000, 0x3F00000 and 0x10000000 sectors).
bool crossesSizeLimit(u64 oldCount, u64 newCount);

#endif
