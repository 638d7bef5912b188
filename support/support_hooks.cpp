// Defaults of the calls the supports make to the layers above them.
#include "support/support_hooks.h"

#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "support/support_registry.h"

// Each function below tests its own pointer in this shared table at the moment of the call, then
// either passes its arguments on or gives a built-in answer. Hooks can therefore be installed one
// at a time and in any order, and a call made earlier simply gets the default. The table has
// static storage and starts zeroed, so even calls from static constructors find null pointers.
T_SupportHooks supportHooks;

void supportNotifyChange() {
  if (supportHooks.notifyChange != nullptr) supportHooks.notifyChange();
}

void supportSectorsWritten(const Support_Bloc* support, u64 sector, u64 count) {
  if (supportHooks.sectorsWritten != nullptr) supportHooks.sectorsWritten(support, sector, count);
}

bool supportIsSamePath(const char* a, const char* b) {
  if (supportHooks.isSamePath != nullptr) return supportHooks.isSamePath(a, b);
  // Two null paths count as the same and a null never equals a text; this also keeps null away
  // from strcmp.
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

char* supportGetDriveOfPath(const char* path) {
  if (supportHooks.getDriveOfPath != nullptr) return supportHooks.getDriveOfPath(path);
  return nullptr;
}

char* supportMountName(u32 mountNumber) {
  if (supportHooks.mountName != nullptr) return supportHooks.mountName(mountNumber);
  // The largest number, 4294967295, needs 13 bytes with the two slashes and the final zero.
  char name[16];
#ifdef _WIN32
  formatText(name, sizeof name, "%u:", mountNumber);
#else
  formatText(name, sizeof name, "%c%c%u", '/', '/', mountNumber);
#endif
  return checkedStrdup(name);
}

bool supportFindSameSupportMount(const Support_Bloc* support, IO_Driver** driver) {
  if (supportHooks.findSameSupportMount != nullptr) {
    return supportHooks.findSameSupportMount(support, driver);
  }
  // Cleared so that a caller never reads a stale driver after a false result.
  if (driver != nullptr) *driver = nullptr;
  return false;
}

bool supportIsSupportInUse(const Support_Bloc* support, bool skipSameIdentity) {
  if (supportHooks.isSupportInUse != nullptr) {
    return supportHooks.isSupportInUse(support, skipSameIdentity);
  }
  return SupportBlocManager::findConflict(support, skipSameIdentity);
}

IO_Driver* supportGetDriver(Support_Bloc* support, u32 type, void* parameters) {
  if (supportHooks.getDriver != nullptr) return supportHooks.getDriver(support, type, parameters);
  return nullptr;
}

char* supportGetVolumeLabel(IO_Driver* driver) {
  // A null driver, the default answer of supportGetDriver, never reaches the hook.
  if (supportHooks.getVolumeLabel != nullptr && driver != nullptr) {
    return supportHooks.getVolumeLabel(driver);
  }
  return nullptr;
}

void supportReleaseDriver(IO_Driver* driver) {
  if (supportHooks.releaseDriver != nullptr && driver != nullptr) supportHooks.releaseDriver(driver);
}
