// What the supports ask of the path layer and of the driver manager. Those layers sit above
// the supports and install their answers here when they start; until they do, each call
// has a plain default that keeps the supports usable on their own (tests, early start-up).
#ifndef QV_SUPPORT_SUPPORT_HOOKS_H
#define QV_SUPPORT_SUPPORT_HOOKS_H

#include "foundation/types.h"

class IO_Driver;
class Support_Bloc;

struct T_SupportHooks {
  // After every sector write: the displays drop what they derived from old contents.
  // Default: nothing.
  void (*notifyChange)();
  // After every write that reached the transfer stage, successful or not: drivers drop
  // the on-disk bytes they cache for the range. Called once for every registered support
  // of the written medium that the range touches (the support written, its disk, the
  // partitions and partition devices of that disk), each time with the range in that
  // support's own sectors, clipped to it. Default: nothing.
  void (*sectorsWritten)(const Support_Bloc* support, u64 sector, u64 count);
  // Two paths that may use different prefixes for one file. Default: byte-equal.
  bool (*isSamePath)(const char* a, const char* b);
  // New heap text: the drive part of a path (drive letter, mount point, mount name), or
  // null. Default: null.
  char* (*getDriveOfPath)(const char* path);
  // New heap text: the name of a program mount. Default: "%u:" (Windows), "//%u" (Linux).
  char* (*mountName)(u32 mountNumber);
  // A mounted driver on a support of another identity that holds one of the support's
  // paths, handed out acquired through `driver` when that is not null. Default: false.
  bool (*findSameSupportMount)(const Support_Bloc* support, IO_Driver** driver);
  // Another user holds the support, or one overlapping it, for writing.
  // Default: SupportBlocManager::findConflict.
  bool (*isSupportInUse)(const Support_Bloc* support, bool skipSameIdentity);
  // Probes a filesystem on the support: an acquired driver or null. Default: null.
  IO_Driver* (*getDriver)(Support_Bloc* support, u32 type, void* parameters);
  // New heap text: the volume label of a driver, or null. Default: null.
  char* (*getVolumeLabel)(IO_Driver* driver);
  // Gives back a driver handed out by findSameSupportMount or getDriver. Default: nothing.
  void (*releaseDriver)(IO_Driver* driver);
};

// All null at start: null means the default.
extern T_SupportHooks supportHooks;

// The calls the supports make, each falling back to its default.
void supportNotifyChange();
void supportSectorsWritten(const Support_Bloc* support, u64 sector, u64 count);
bool supportIsSamePath(const char* a, const char* b);
char* supportGetDriveOfPath(const char* path);
char* supportMountName(u32 mountNumber);
bool supportFindSameSupportMount(const Support_Bloc* support, IO_Driver** driver);
bool supportIsSupportInUse(const Support_Bloc* support, bool skipSameIdentity);
IO_Driver* supportGetDriver(Support_Bloc* support, u32 type, void* parameters);
char* supportGetVolumeLabel(IO_Driver* driver);
void supportReleaseDriver(IO_Driver* driver);

#endif
