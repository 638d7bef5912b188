// The Linux bodies of the supports' host paths: the locks of their device paths, the mount
// check and the partition devices of a disk.
#include "support/support_bloc.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "platform/devices.h"
#include "platform/locks.h"
#include "platform/mounts.h"
#include "support/disk_text.h"
#include "support/disque.h"
#include "support/partition.h"

namespace {
// Supports whose volumes a listing did not lock (it only reads): their unlock gives back
// nothing.
BasicArray<const Support_Bloc*> unlockedByScan;
}  // namespace

const char* Support_Bloc::lockVolumes(u32 fromIndex) {
  if (deviceScanRunning()) {
    unlockedByScan.add(this);
    return nullptr;
  }
  size_t n = paths.getCount();
  for (size_t i = fromIndex; i < n; i++) {
    if (!isDrivePath(paths[i])) continue;
    int fd;
    bool secondFlag;
    bool readOnly;
    const char* error = LockManager::lockLogical(paths[i], &fd, &secondFlag, &readOnly);
    if (error) {
      for (size_t j = i; j > fromIndex; j--)
        if (isDrivePath(paths[j - 1])) LockManager::releaseLogicalLockOf(paths[j - 1]);
      return error;
    }
  }
  return 0;
}

void Support_Bloc::unlockVolumes(u32 fromIndex) {
  for (size_t i = unlockedByScan.getCount(); i > 0; i--) {
    if (unlockedByScan[i - 1] == this) {
      unlockedByScan.remove(i - 1);
      return;
    }
  }
  for (size_t i = paths.getCount(); i > fromIndex; i--)
    if (isDrivePath(paths[i - 1])) LockManager::releaseLogicalLockOf(paths[i - 1]);
}

const char* deviceBaseName(const Support_Bloc* support) {
  if (!support) return 0;
  const StringArray& paths = support->getPaths();
  if (paths.getCount() == 0 || !support->isPathOwn(0) || !isDrivePath(paths[0])) return 0;
  const char* slash = strrchr(paths[0], '/');
  return slash ? slash + 1 : paths[0];
}

bool isSupportPathMounted(const Support_Bloc& support) {
  const StringArray& paths = support.getPaths();
  if (paths.getCount() == 0) return false;
  StringArray mounted = mountedDevices();
  for (size_t i = 0; i < paths.getCount(); i++)
    if (paths[i] && mounted.find(paths[i]) < mounted.getCount()) return true;
  return false;
}

void Disque::mapSystemPartitions(Disque& disk, BasicArray<Partition*>* partitions) {
  // Whatever the options say: the partition devices are what the mount checks of open
  // look at, and a disk whose mounted partition went unseen would open for writing.
  if (partitions && partitions->getCount() == 0) return;
  if (disk.getKind() != SUPPORT_KIND_DISK || disk.getDiskNumber() >= physicalDiskCount()) return;
  const char* diskPath = diskDevicePath(disk.getDiskNumber());
  if (!diskPath) return;
  char* prefix = partitionDevicePrefix(diskPath);
  if (!prefix) return;
  if (partitions) {
    for (size_t i = 0; i < partitions->getCount(); i++) {
      Partition* p = (*partitions)[i];
      char* name = diskText("%s%u", prefix, (unsigned)p->getNumber());
      if (access(name, F_OK) == 0) p->addPath(name, true);
      free(name);
    }
  } else {
    // A listing of many disks reads the device directory once, not once per disk.
    StringArray nodes;
    deviceNodesAfterPrefix(prefix, nodes);
    for (size_t i = 0; i < nodes.getCount(); i++) disk.addPath(nodes[i], false);
  }
  free(prefix);
}
