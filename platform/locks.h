// Device locks. Before the program reads or writes a device it holds it exclusively: a
// logical lock opens a device path with the exclusive flag (the kernel then refuses a
// device that is mounted or held by another program) and sets a record lock over the
// whole device; a physical lock sets the record lock on the descriptor a disk support
// opened itself. Both are counted: the same path or descriptor locked twice needs two
// releases.
//
// The record locks belong to the open file, not to the process, so closing another
// descriptor of the same device (a geometry probe, a scan) never drops them.
#ifndef QV_PLATFORM_LOCKS_H
#define QV_PLATFORM_LOCKS_H

#include <stddef.h>

#include "foundation/types.h"

class LockManager {
 public:
  struct T_LogicalLock {
    u32 count;       // holders; the entry goes away at 0
    i32 fd;          // descriptor opened for the lock
    u8 secondFlag;   // part of the shared interface; always false on Linux
    u8 readOnly;     // the device could only be opened read-only
    char* path;      // owned by the entry
  };
  struct T_PhysicalLock {
    u32 count;
    u8 reservedFlag;  // always false on Linux
    u8 shared;        // a read lock
    i32 fd;           // owned by the disk support, never closed here
  };

  // Index of the entry, or the table's count when there is none.
  static size_t findLogicalLock(const char* path);
  static size_t findLogicalLockByAccess(int fd);
  // Null on success with *fd set; otherwise the text that tells the user why.
  static const char* lockLogical(const char* path, int* fd, bool* secondFlag, bool* readOnly);
  static void releaseLogicalLockAt(size_t index);
  static void releaseLogicalLock(int fd);
  static void releaseLogicalLockOf(const char* path);

  static size_t findPhysicalLock(int fd);
  static const char* lockPhysical(int fd, bool shared);
  // At the last holder the lock goes; the descriptor stays open.
  static void releasePhysicalLock(int fd);

  static size_t logicalLockCount();
  static const T_LogicalLock* logicalLockAt(size_t index);
  static size_t physicalLockCount();
  static const T_PhysicalLock* physicalLockAt(size_t index);
};

// Texts of the lock layer.
extern const char* const lockFailureText;
extern const char* const cannotReadDeviceText;
extern const char* const inUseByLinuxText;

// A path the lock layer locks: begins with '/' and not with "//" (a mount of the path
// layer). Declared with the supports as well.
bool isDrivePath(const char* path);

#ifndef _WIN32
// The device, its disk, or (for a whole disk) one of its partitions is in the system's
// mount table.
bool isDeviceMountedBySystem(const char* path);
// Another program holds a lock over the device that a reader of it would meet (a writer's).
bool isDeviceLockedByOther(int fd);
#endif

#endif
