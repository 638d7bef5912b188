// What the path layer asks of the host's own filesystem beyond the driver calls: its roots,
// the canonical form of a path, the device under it, its drive. The host-file driver
// installs its answers when it is made; until then the host has no roots and no devices.
#ifndef QV_SUPPORT_HOST_PATHS_H
#define QV_SUPPORT_HOST_PATHS_H

#include "foundation/stringarray.h"

struct T_HostPaths {
  // The host's roots: mount points on Linux ("/" first), drive letters "X:" on Windows.
  StringArray (*listRoots)();
  // New text: the canonical form of the host path, or a copy of it when it has none.
  char* (*canonicalHostPath)(const char* path);
  // New text: the device of the filesystem that holds the path, or null.
  char* (*deviceOfPath)(const char* path);
  // The host drive of the path exists; *removable (when not null) tells whether it is a
  // removable medium.
  bool (*getHostDriveKind)(const char* path, bool* removable);
  // Windows: the letter of the current directory's drive; 'A' when it has none.
  char (*currentDriveLetter)();
};

void installHostPaths(const T_HostPaths& paths);
const T_HostPaths& hostPaths();

#endif
