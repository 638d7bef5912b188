/*
 * Keeps one program-wide table of host path functions: the fallbacks below answer until
 * installHostPaths copies another table over it, and hostPaths hands out a reference to that same
 * table.
 */
#include "support/host_paths.h"

#include <stdlib.h>

#include "foundation/memory.h"

namespace {

StringArray noRoots() { return StringArray(); }
char* samePath(const char* path) { return path ? checkedStrdup(path) : nullptr; }
char* noDevice(const char*) { return nullptr; }
bool noDrive(const char*, bool* removable) {
  if (removable) *removable = false;
  return false;
}
char firstDrive() { return 'A'; }

T_HostPaths installed = {noRoots, samePath, noDevice, noDrive, firstDrive};

}  // namespace

void installHostPaths(const T_HostPaths& paths) { installed = paths; }

const T_HostPaths& hostPaths() { return installed; }
