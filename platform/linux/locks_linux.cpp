// Linux device locks: exclusive opens, open-file record locks over the whole device, and
// the refusal of a device that the system has mounted.
#include "platform/locks.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/arrays.h"
#include "foundation/memory.h"
#include "foundation/stringarray.h"
#include "platform/devices.h"
#include "platform/linux/large_files_linux.h"
#include "platform/mounts.h"

// Takes and gives back the use of whole devices through two tables of counted locks. A logical
// lock starts from a path: the device is opened, locked and checked for mounted filesystems, and
// its descriptor stays in the table until the last release closes it. A physical lock is placed on
// a descriptor that the caller already has, and its release leaves that descriptor open. Both
// kinds go through setDeviceLock; the lock methods return null for no error and a message text
// otherwise.
const char* const lockFailureText =
    "Program cannot lock support access to avoid other program accessing it.\n"
    "This can be due to some files being used on this support, so you need\n"
    "to close programs that use these files. Then you need to unmount the\n"
    "device through the \"umount\" command or from your favorite file manager.\n"
    "If this support is the in use system partition, you need to use\n"
    "Keldrake from another system or from a bootable floppy or CD.";
const char* const cannotReadDeviceText = "Program cannot read device.";
const char* const inUseByLinuxText =
    "Support is currently in use through Linux access, unmount it before.";

namespace {
// Locks still held when the program ends go with the process; their paths go with the table.
struct LogicalLockTable : BasicArray<LockManager::T_LogicalLock> {
  ~LogicalLockTable() {
    for (size_t i = 0; i < getCount(); i++) free((*this)[i].path);
  }
};
LogicalLockTable logicalLocks;
BasicArray<LockManager::T_PhysicalLock> physicalLocks;

// A lock over the whole device held by the open file description, so that it survives
// the closing of any other descriptor of the same device in this process.
bool setDeviceLock(int fd, short type) {
  struct flock lock;
  // Clearing also sets l_pid to 0, which the kernel requires for F_OFD locks. The zero length set
  // below means up to the end, whatever the size of the device. The call does not wait: a
  // conflicting lock makes it fail at once.
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void flushDevice(int fd) {
  // Pending writes must reach the device before its cached blocks are dropped, so that later reads
  // come from the device itself. Both results are ignored: a failure here does not undo the lock.
  fsync(fd);
  ioctl(fd, BLKFLSBUF, 0);
}

// An empty string passes, so isDeviceMountedBySystem also accepts a mounted name equal to the bare
// prefix.
bool digitsOnly(const char* s) {
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

// Asks whether a read lock would be refused, so only a write lock held through another open file
// description is reported; shared locks do not count. A failed query gives false.
bool isDeviceLockedByOther(int fd) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// For a whole disk a mounted partition counts as use; for a partition only itself or its whole
// disk does, so a mounted neighbour does not block it. With the prefix /dev/sda, /dev/sda1 matches
// but /dev/sdab1 does not, since b is no digit.
bool isDeviceMountedBySystem(const char* path) {
  bool isPartition = false;
  char* disk = diskOfPartitionDevice(path, &isPartition);
  char* prefix = partitionDevicePrefix(disk);
  size_t prefixLength = prefix ? strlen(prefix) : 0;
  StringArray mounted = mountedDevices();
  bool inUse = false;
  for (size_t i = 0; i < mounted.getCount() && !inUse; i++) {
    const char* m = mounted[i];
    if (!m) continue;
    if (strcmp(m, path) == 0 || (disk && strcmp(m, disk) == 0))
      inUse = true;
    else if (!isPartition && prefix && strncmp(m, prefix, prefixLength) == 0 &&
             digitsOnly(m + prefixLength))
      inUse = true;
  }
  free(prefix);
  free(disk);
  return inUse;
}

bool isDrivePath(const char* path) { return path && path[0] == '/' && path[1] != '/'; }

// Not found is told by the table's size, one past the last index; callers compare the result with
// getCount().
size_t LockManager::findLogicalLock(const char* path) {
  size_t n = logicalLocks.getCount();
  if (!path || !*path) return n;
  for (size_t i = 0; i < n; i++)
    if (strcmp(logicalLocks[i].path, path) == 0) return i;
  return n;
}

size_t LockManager::findLogicalLockByAccess(int fd) {
  size_t n = logicalLocks.getCount();
  for (size_t i = 0; i < n; i++)
    if (logicalLocks[i].fd == fd) return i;
  return n;
}

const char* LockManager::lockLogical(const char* path, int* fd, bool* secondFlag,
                                     bool* readOnly) {
  *secondFlag = false;
  *readOnly = false;
  *fd = -1;
  // A null return does not promise a descriptor: a path that isDrivePath refuses gives neither
  // lock nor message and leaves *fd at -1.
  size_t index = findLogicalLock(path);
  if (index < logicalLocks.getCount()) {
    T_LogicalLock& entry = logicalLocks[index];
    *fd = entry.fd;
    *secondFlag = entry.secondFlag != 0;
    *readOnly = entry.readOnly != 0;
    // A second O_EXCL open would collide with the one already held, so the descriptor is shared
    // and each such call needs its own release. The entry keeps the access mode of its first lock.
    entry.count++;
    return 0;
  }
  if (!isDrivePath(path)) return 0;
  // Without O_CREAT, O_EXCL on a block device fails with EBUSY while a mounted filesystem or
  // another exclusive opener holds it.
  int device = openDeviceNode(path, O_RDWR | O_EXCL);
  if (device < 0) {
    device = openDeviceNode(path, O_RDONLY | O_EXCL);
    *readOnly = true;
  }
  if (device < 0) {
    *readOnly = false;
    if (errno != EBUSY) return cannotReadDeviceText;
    // A mounted filesystem holds the device exclusively too: say so when it is one.
    return isDeviceMountedBySystem(path) ? inUseByLinuxText : lockFailureText;
  }
  if (!setDeviceLock(device, *readOnly ? F_RDLCK : F_WRLCK)) {
    // close() may change errno, and the caller should see the reason the lock failed.
    int saved = errno;
    close(device);
    errno = saved;
    *readOnly = false;
    return lockFailureText;
  }
  T_LogicalLock entry;
  entry.count = 1;
  entry.fd = device;
  entry.secondFlag = 0;
  entry.readOnly = *readOnly ? 1 : 0;
  entry.path = checkedStrdup(path);
  logicalLocks.add(entry);
  // The entry is already in the table with a count of 1, so releaseLogicalLock finds it and does
  // the whole cleanup: unlock, close, free the path, remove.
  if (isDeviceMountedBySystem(path)) {
    releaseLogicalLock(device);
    *readOnly = false;
    return inUseByLinuxText;
  }
  flushDevice(device);
  *fd = device;
  return 0;
}

void LockManager::releaseLogicalLockAt(size_t index) {
  // A failed search passes the table's size, so releasing an unknown path or descriptor does
  // nothing.
  if (index >= logicalLocks.getCount()) return;
  T_LogicalLock& entry = logicalLocks[index];
  if (entry.count > 1) {
    entry.count--;
    return;
  }
  setDeviceLock(entry.fd, F_UNLCK);
  close(entry.fd);
  free(entry.path);
  // Removal comes last because entry refers into the table and its fields are used just above.
  logicalLocks.remove(index);
}

void LockManager::releaseLogicalLock(int fd) { releaseLogicalLockAt(findLogicalLockByAccess(fd)); }

void LockManager::releaseLogicalLockOf(const char* path) {
  releaseLogicalLockAt(findLogicalLock(path));
}

size_t LockManager::findPhysicalLock(int fd) {
  size_t n = physicalLocks.getCount();
  for (size_t i = 0; i < n; i++)
    if (physicalLocks[i].fd == fd) return i;
  return n;
}

const char* LockManager::lockPhysical(int fd, bool shared) {
  size_t index = findPhysicalLock(fd);
  if (index < physicalLocks.getCount()) {
    T_PhysicalLock& entry = physicalLocks[index];
    // An exclusive lock already covers a shared request, so only the count rises.
    if (shared || !entry.shared) {
      entry.count++;
      return 0;
    }
    // An exclusive request on a shared lock: the lock is raised and a second entry
    // counts the exclusive holders.
  }
  // A negative descriptor gets no entry, and its later release finds nothing to undo.
  if (fd < 0) return 0;
  if (!setDeviceLock(fd, shared ? F_RDLCK : F_WRLCK)) return lockFailureText;
  T_PhysicalLock entry;
  entry.count = 1;
  entry.reservedFlag = 0;
  entry.shared = shared ? 1 : 0;
  entry.fd = fd;
  physicalLocks.add(entry);
  flushDevice(fd);
  return 0;
}

void LockManager::releasePhysicalLock(int fd) {
  size_t index = findPhysicalLock(fd);
  if (index >= physicalLocks.getCount()) return;
  T_PhysicalLock& entry = physicalLocks[index];
  if (entry.count > 1) {
    entry.count--;
    return;
  }
  // After a shared and then an exclusive request there are two entries of count 1. The first
  // release removes the shared one and keeps the write lock for the other; the second unlocks the
  // device.
  physicalLocks.remove(index);
  // One lock covers every entry of the descriptor: when holders of another entry remain,
  // the lock they asked for is kept (an exclusive one falls back to shared).
  size_t other = findPhysicalLock(fd);
  if (other < physicalLocks.getCount())
    setDeviceLock(fd, physicalLocks[other].shared ? F_RDLCK : F_WRLCK);
  else
    setDeviceLock(fd, F_UNLCK);
}

size_t LockManager::logicalLockCount() { return logicalLocks.getCount(); }
// The pointer leads into the table itself, so it must not be kept across a lock or a release.
const LockManager::T_LogicalLock* LockManager::logicalLockAt(size_t index) {
  return index < logicalLocks.getCount() ? &logicalLocks[index] : 0;
}
size_t LockManager::physicalLockCount() { return physicalLocks.getCount(); }
const LockManager::T_PhysicalLock* LockManager::physicalLockAt(size_t index) {
  return index < physicalLocks.getCount() ? &physicalLocks[index] : 0;
}

