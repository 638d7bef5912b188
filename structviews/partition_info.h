// What a sector of a partitioned disk belongs to. The structure views define it (they
// know the tables and the views that open them).
#ifndef QV_STRUCTVIEWS_PARTITION_INFO_H
#define QV_STRUCTVIEWS_PARTITION_INFO_H

#include "foundation/types.h"
#include "fs/view_location.h"

class Disque;
struct SupportConfiguration;

// A new text, or null; *location is always set (a raw sector when nothing better is known).
char* describePartitionSector(Disque* disk, u64 sector, const SupportConfiguration* configuration,
                              ViewLocation** location);

#endif
