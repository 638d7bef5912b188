// The choice of a partition (or a device or drive image) whose filesystem the path layer
// mounts, so that copies can reach it by its mount name.
#ifndef QV_VIEWS_PARTITION_MOUNT_H
#define QV_VIEWS_PARTITION_MOUNT_H

#include "foundation/types.h"

// The new mount number, or 0xFFFFFFFF when nothing was mounted (cancelled, refused,
// already mounted or failed; the user was told why).
u32 choosePartitionToMount();

#endif
