// The system's mount table: which devices are mounted, where, and which device holds a
// given host path; and the canonical form of a path that may not exist yet. The tables are
// read again at every call, except for the mounted devices while a device scan runs.
#ifndef QV_PLATFORM_MOUNTS_H
#define QV_PLATFORM_MOUNTS_H

#include <stdio.h>

#include "foundation/stringarray.h"
#include "foundation/types.h"

// When set, the only mount table read (tests point it at a fixture file).
extern const char* mountTableOverride;

// "/etc/mtab", else "/var/run/mtab", else "/proc/mounts"; null when none opens. Close it
// with endmntent.
FILE* openMountTable();
// How many times a mount table was opened in this run (tests count them).
extern u64 mountTableOpenCount;

// While a device scan runs, mountedDevices answers from one reading of the table, made at
// its first call: a listing of many devices reads it once, not once per device.
void beginMountTableSnapshot();
void endMountTableSnapshot();

// Canonical device paths of the mounted filesystems (a device mounted twice is listed
// twice); empty without a mount table.
StringArray mountedDevices();
// Canonical mount points without duplicates; "/" is always among them.
StringArray mountPoints();
// True when mountPoint holds path and is longer than *best, which it then replaces (a new
// heap copy; the old one is freed).
bool matchMountPoint(const char* path, const char* mountPoint, char** best);
// Device of the filesystem that holds path (the longest mount point), or null. Caller frees.
char* mountedDeviceOf(const char* path);
// The canonical form of path, also of a path whose last component does not exist yet;
// null only for null. Caller frees.
char* canonicalPath(const char* path);

// True when the host file is attached to a loop device (one of /sys/block/loop*) whose disk
// or one of its partitions is mounted: writing the file writes under that filesystem.
bool backsMountedLoopDevice(const char* path);

#endif
