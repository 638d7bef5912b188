// Configured block devices: the partitions and volumes the system itself knows by name,
// from the blkid cache, fstab, the automounter maps and, where FUSE is present, every
// partition device found by the scan. The list is built once per run; the host files are
// only read, never written.
#ifndef QV_PLATFORM_CONFIGURED_DEVICES_H
#define QV_PLATFORM_CONFIGURED_DEVICES_H

#include "foundation/types.h"

class StringArray;

// Where the list comes from. defaultConfiguredDeviceSources fills it from the environment
// and the system's own places; tests point the members at fixture files.
struct T_ConfiguredDeviceSources {
  const char* blkidFile;         // $BLKID_FILE: the only cache read when set
  const char* blkidConf;         // read for CACHE_FILE= when blkidFile is null
  const char* defaultCaches[2];  // tried in order without a cache name
  const char* fstab;
  const char* autoMasters[2];    // the first readable one is the master map
  const char* fuseDevice;        // a character device here starts the partition scan
  const char* scanRoot;          // root of that scan ("" for the system's own /dev)
};
void defaultConfiguredDeviceSources(T_ConfiguredDeviceSources* sources);

// Appends the configured devices the sources name to list (which it empties first).
void readConfiguredBlockDevices(const T_ConfiguredDeviceSources& sources, StringArray& list);

// The process-wide list, built from the default sources on the first call.
i32 configuredBlockDevices();
// Entry i, or null; owned by the list.
const char* configuredBlockDevice(u32 i);
// Start-up and exit: forgets the list (the next count builds it again).
void emptyConfiguredBlockDevices();

// The check of a "device=" value: the canonical path of a block device as a new heap
// string; otherwise null, or, when mustExist, the end of the program through the options
// object's exitWithHint (the fatal exit with code 1 when there is no options object).
char* parseBlockDeviceOption(const char* optionName, const char* value, bool mustExist);

#endif
