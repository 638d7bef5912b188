// The path layer's state, error reporting, change callback, mount list and access rules.
#include "support/io_wrapper.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "platform/mounts.h"
#include "support/exit_flush.h"
#include "support/host_paths.h"
#include "support/io_wrapper_state.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"

namespace iowrap {

// Keeps the list of mounted drivers and decides whether a further driver may join it. Mounting
// runs the conflict checks, takes a reference, lists the driver and tells its support the number;
// unmounting takes these steps back and flushes the driver before dropping the reference. A
// failure is kept either as a driver to be asked or as an own code, and the error functions look
// at the driver first. On Windows a table of drive letters also records through which route a
// letter was last marked as changed.
IO_Driver* hostDriver = nullptr;
// Holds no reference: the functions below clear it without a release(), and do so before they
// release the driver it points to.
IO_Driver* currentDriver = nullptr;
IO_Driver* lastErrorDriver = nullptr;
// Inside the class the plain name finds the method IO_Wrapper::lastErrorCode(), so the variable
// has to be written with iowrap:: there.
u32 lastErrorCode = 0;
// The number the next mount() will give. It only rises: mount() adds one, and mountAs() with 7
// moves it to 8 unless it is already higher.
u32 nextMountNumber = 0;
void (*changeCallback)() = nullptr;
#ifdef _WIN32
// Indexed by letter minus 'A', so D is entry 3. 0 means no mark, 1 a change through the host
// driver, 2 a mark made for a program mount; a later mark replaces the earlier one.
u32 driveLetterStates[32];
#endif

// Never destroyed: the exit handlers flush and unmount through it, also when the process
// ends inside a library's exit (after the static destructors ran).
BasicArray<IO_Wrapper::T_MountList>& mountList() {
  static BasicArray<IO_Wrapper::T_MountList>* list = new BasicArray<IO_Wrapper::T_MountList>();
  return *list;
}

bool anySupportHeldForWriting() {
  for (size_t i = 0; i < SupportBlocManager::getCount(); i++)
    if (SupportBlocManager::getEntry(i)->writeCount != 0) return true;
  return false;
}

}  // namespace iowrap

using namespace iowrap;

namespace {

// The index is the IOWRAP_ code itself, so the rows must keep the order of that enum, and a new
// code needs its row at the same position.
const char* const kOwnErrorTexts[] = {
    "no error",
    "no driver is mounted",
    "driver is not mounted",
    "drive does not exist",
    "drive modified through a mounted partition, use it instead",
#ifdef _WIN32
    "support modified with using Windows drive, use it instead",
#else
    "support modified with using Linux drive, use it instead",
#endif
    "saved, restored or explored support",
    "invalid argument",
    "support already mounted by using another way",
    "mount value is already used for another support",
};

const char* ownErrorText(u32 code) {
  return code < sizeof kOwnErrorTexts / sizeof kOwnErrorTexts[0] ? kOwnErrorTexts[code] : nullptr;
}

// The supports' questions, answered by this layer once it is installed.
bool hookFindSameSupportMount(const Support_Bloc* support, IO_Driver** driver) {
  return IO_Wrapper::findSameSupportMount(support, driver);
}

// Runs at each init(); a repeated run only stores the same pointers again.
void installHooks() {
  supportHooks.notifyChange = IO_Wrapper::notifyChange;
  supportHooks.isSamePath = IO_Wrapper::isSamePath;
  supportHooks.getDriveOfPath = IO_Wrapper::getDriveOfPath;
  supportHooks.mountName = IO_Wrapper::mountName;
  supportHooks.findSameSupportMount = hookFindSameSupportMount;
  supportHooks.isSupportInUse = IO_Wrapper::isSupportInUse;
}

// First of two formatting passes. The "%s" takes the mount name, while "%%s" comes out as "%s" for
// the caller's second pass. The size counts the placeholders as well, so it is a little larger
// than needed. The caller frees the text.
char* formatMountMessage(const char* format, u32 number) {
  char* name = IO_Wrapper::mountName(number);
  size_t size = strlen(format) + strlen(name) + 1;
  char* text = (char*)allocateMemory(size);
  formatText(text, size, format, name);
  free(name);
  return text;
}

// Does no checks; callers must have ruled out a duplicate driver or number. The acquire() and
// addMount() here are balanced by release() and removeMount() in unmount() and removeInternal().
void appendMount(IO_Driver* driver, u32 number) {
  IO_Wrapper::T_MountList entry;
  entry.driver = driver->acquire();
  entry.mountNumber = number;
  mountList().add(entry);
  if (Support_Bloc* support = driver->getSupport()) support->addMount(number);
}

}  // namespace

// --- set-up and error state --------------------------------------------------------------

void IO_Wrapper::resetDriveStates() {
#ifdef _WIN32
  memset(driveLetterStates, 0, sizeof driveLetterStates);
#endif
}

void IO_Wrapper::init(IO_Driver* driver) {
  clearError();
  // Only the first host driver is taken. A later call with another one leaves it in place, without
  // a second reference, until releaseHostDriver().
  if (hostDriver == nullptr && driver != nullptr) hostDriver = driver->acquire();
  installHooks();
}

void IO_Wrapper::releaseHostDriver() {
  // The host driver may be the error driver, so the error state must let go of it before the
  // release below.
  clearError();
  if (currentDriver == hostDriver) currentDriver = nullptr;
  IO_Driver* driver = hostDriver;
  // Emptied before the release, so that nothing reached from release() can still find the driver
  // through getHostDriver().
  hostDriver = nullptr;
  if (driver) driver->release();
}

IO_Driver* IO_Wrapper::getHostDriver() { return hostDriver; }

void IO_Wrapper::shutdown() {
  flushAllDrivers(nullptr);
  // This also clears the error state, so an error left by the flush cannot be read after shutdown.
  releaseHostDriver();
}

// Both parts must be reset: a driver left here would hide any own code stored later.
void IO_Wrapper::clearError() {
  lastErrorDriver = nullptr;
  iowrap::lastErrorCode = 0;
}

u32 IO_Wrapper::lastErrorCode() {
  return lastErrorDriver ? lastErrorDriver->getError() : iowrap::lastErrorCode;
}

const char* IO_Wrapper::errorText() {
  return lastErrorDriver ? lastErrorDriver->errorText() : ownErrorText(iowrap::lastErrorCode);
}

IO_Driver* IO_Wrapper::getErrorDriver() { return lastErrorDriver; }

char* IO_Wrapper::formatError(const char* format, const char* fileName, bool newLine, u32 width) {
  if (lastErrorDriver) return lastErrorDriver->errorMessage(format, fileName, newLine, width);
  // Code 0 would give "no error" from the table, which makes no sense in a failure message, so it
  // is replaced.
  const char* text = iowrap::lastErrorCode == 0 ? "unknown error code" : ownErrorText(iowrap::lastErrorCode);
  return formatErrorMessage(format, text, fileName, newLine, width);
}

// Can return null: a driver whose code is IO_ERROR_NONE gives no message. The own-code way does
// give a text, since a null error text becomes "unknown error code".
char* IO_Wrapper::formatMessage(const char* format) {
  if (lastErrorDriver) return lastErrorDriver->formatError(format);
  return formatMessageWithText(format, iowrap::lastErrorCode == 0 ? nullptr : ownErrorText(iowrap::lastErrorCode));
}

void IO_Wrapper::setChangeCallback(void (*callback)()) { changeCallback = callback; }

void IO_Wrapper::notifyChange() {
  if (changeCallback) changeCallback();
}

// --- mount list --------------------------------------------------------------------------

IO_Driver* IO_Wrapper::getMountedDriver(u32 number) {
  clearError();
  // The not-a-mount value skips the search and ends as "drive does not exist". A driver that is
  // found is returned without a new reference, so the list still owns it.
  if (number != IOWRAP_NOT_A_MOUNT) {
    BasicArray<T_MountList>& list = mountList();
    for (size_t i = 0; i < list.getCount(); i++)
      if (list[i].mountNumber == number) return list[i].driver;
  }
  setOwnError(IOWRAP_NO_DRIVE);
  return nullptr;
}

// Not found is told by an index equal to the count, together with an error code. getMountNumber()
// makes the same search but leaves the error state alone, which lets mount() use it as a plain
// test.
size_t IO_Wrapper::indexOfDriver(const IO_Driver* driver) {
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i].driver == driver) return i;
  setOwnError(IOWRAP_NOT_MOUNTED);
  return list.getCount();
}

u32 IO_Wrapper::getMountNumber(const IO_Driver* driver) {
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i].driver == driver) return list[i].mountNumber;
  return IOWRAP_NOT_A_MOUNT;
}

char* IO_Wrapper::mountName(u32 number) {
  // Large enough for any number: two separators, ten digits for 4294967295 and the terminator make
  // 13 bytes.
  char name[16];
#ifdef _WIN32
  formatText(name, sizeof name, "%u:", number);
#else
  formatText(name, sizeof name, "%c%c%u", pathSeparator, pathSeparator, number);
#endif
  return checkedStrdup(name);
}

size_t IO_Wrapper::getMountCount() { return mountList().getCount(); }

const IO_Wrapper::T_MountList* IO_Wrapper::getMountEntry(size_t index) {
  return index < mountList().getCount() ? mountList().getElement(index) : nullptr;
}

u32 IO_Wrapper::mount(IO_Driver* driver, bool skipSameIdentity) {
  clearError();
  if (driver == nullptr) {
    setOwnError(IOWRAP_INVALID_ARGUMENT);
    return IOWRAP_NOT_A_MOUNT;
  }
  u32 existing = getMountNumber(driver);
  // Mounting a listed driver again gives its present number and takes no further reference, so a
  // single unmount() still removes it.
  if (existing != IOWRAP_NOT_A_MOUNT) return existing;
  // The two highest values are reserved, so automatic numbers end at 0xFFFFFFFD.
  if (nextMountNumber >= IOWRAP_INTERNAL_MOUNT) {
    setOwnError(IOWRAP_MOUNT_NUMBER_USED);
    return IOWRAP_NOT_A_MOUNT;
  }
  if (checkMountConflict(driver->getSupport(), skipSameIdentity)) return IOWRAP_NOT_A_MOUNT;
  // The number is used up only after the conflict checks have passed; a refused mount leaves the
  // counter as it was.
  u32 number = nextMountNumber++;
  appendMount(driver, number);
  return number;
}

// On refusal *message receives a heap text for the caller to free, except for an invalid argument,
// where it stays null and only the error code tells the reason.
u32 IO_Wrapper::mountAs(IO_Driver* driver, u32 number, bool skipSameIdentity, char** message) {
  clearError();
  if (message) *message = nullptr;
  if (driver == nullptr || number >= IOWRAP_INTERNAL_MOUNT) {
    setOwnError(IOWRAP_INVALID_ARGUMENT);
    return IOWRAP_NOT_A_MOUNT;
  }
  u32 existing = getMountNumber(driver);
  if (existing == number) return number;
  if (existing != IOWRAP_NOT_A_MOUNT) {
    if (message) {
      char* wanted = mountName(number);
      char* old = mountName(existing);
      const char* format = "Partition to mount as %s\nis already mounted as %s.";
      size_t size = strlen(format) + strlen(wanted) + strlen(old) + 1;
      *message = (char*)allocateMemory(size);
      formatText(*message, size, format, wanted, old);
      free(wanted);
      free(old);
    }
    return IOWRAP_NOT_A_MOUNT;
  }
  bool refused = false;
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i].mountNumber == number) {
      setOwnError(IOWRAP_MOUNT_NUMBER_USED);
      refused = true;
    }
  }
  // Skipped after a number clash, so that a second conflict cannot replace the reason already
  // stored.
  if (!refused) refused = checkMountConflict(driver->getSupport(), skipSameIdentity);
  if (refused) {
    if (message) {
      // For mount 3 on Linux this pass leaves "Drive to mount on //3 cannot be mounted:%s%s."; the
      // second pass fills in a line break and the error text.
      char* format = formatMountMessage("Drive to mount on %s cannot be mounted:%%s%%s.", number);
      const char* text = errorText();
      // The 2 covers the line break and the terminator.
      size_t size = strlen(format) + (text ? strlen(text) : 0) + 2;
      *message = (char*)allocateMemory(size);
      formatText(*message, size, format, "\n", text ? text : "");
      free(format);
    }
    return IOWRAP_NOT_A_MOUNT;
  }
  appendMount(driver, number);
  // Numbers are never given twice: the next automatic one comes after this one.
  if (number >= nextMountNumber) nextMountNumber = number + 1;
  return number;
}

bool IO_Wrapper::unmount(IO_Driver* driver, char** message) {
  clearError();
  if (message) *message = nullptr;
  if (driver != nullptr && driver == currentDriver) currentDriver = nullptr;
  // A null driver is given the count as its index and so falls into the not-mounted branch below.
  size_t index = driver ? indexOfDriver(driver) : mountList().getCount();
  if (index >= mountList().getCount()) {
    setOwnError(IOWRAP_NOT_MOUNTED);
    if (message) *message = checkedStrdup(errorText());
    return false;
  }
  u32 number = mountList()[index].mountNumber;
  // The entry goes before the flush, so false from a failed flush still means that the driver is
  // unmounted. The list's reference is kept until release(), which keeps the driver usable in
  // between.
  mountList().remove(index);
  if (Support_Bloc* support = driver->getSupport()) support->removeMount(number);
  bool ok = driver->flush();
  if (!ok && message) {
    char* format = formatMountMessage("Update of filesystem of %s has generated an error:\n%%s.", number);
    *message = driver->formatError(format);
    free(format);
  }
  // The driver stays the error driver only while someone else still holds it.
  bool deleted = driver->release();
  if (!ok && !deleted) lastErrorDriver = driver;
  return ok;
}

// Does nothing, and reports nothing, when the driver already has a number or another driver holds
// the internal one. No conflict check is made here.
void IO_Wrapper::addInternal(IO_Driver* driver) {
  clearError();
  if (driver == nullptr || getMountNumber(driver) != IOWRAP_NOT_A_MOUNT) return;
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i].mountNumber == IOWRAP_INTERNAL_MOUNT) return;
  appendMount(driver, IOWRAP_INTERNAL_MOUNT);
}

void IO_Wrapper::removeInternal(IO_Driver* driver) {
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++) {
    // Both fields must match, so a driver mounted under an ordinary number is left alone. Unlike
    // unmount(), this way does not flush.
    if (list[i].driver != driver || list[i].mountNumber != IOWRAP_INTERNAL_MOUNT) continue;
    if (currentDriver == driver) currentDriver = nullptr;
    list.remove(i);
    if (Support_Bloc* support = driver->getSupport()) support->removeMount(IOWRAP_INTERNAL_MOUNT);
    driver->release();
    return;
  }
}

StringArray IO_Wrapper::listDrives() {
  StringArray drives;
  if (hostDriver) drives = hostPaths().listRoots();
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++) {
    // The internal mount is the program's own way to reach the explored volume: no drive
    // the user can choose.
    if (list[i].mountNumber == IOWRAP_INTERNAL_MOUNT) continue;
    char* name = mountName(list[i].mountNumber);
    drives.add(name);
    free(name);
  }
  return drives;
}

// --- access rules ------------------------------------------------------------------------

bool IO_Wrapper::isSupportInUse(const Support_Bloc* support, bool skipSameIdentity) {
  // The error code is written on a hit only; a miss leaves an earlier error standing.
  if (!SupportBlocManager::findConflict(support, skipSameIdentity)) return false;
  setOwnError(IOWRAP_SUPPORT_IN_USE);
  return true;
}

bool IO_Wrapper::findSameSupportMount(const Support_Bloc* support, IO_Driver** driver) {
  if (driver) *driver = nullptr;
  if (support == nullptr) return false;
  const StringArray& paths = support->getPaths();
  BasicArray<T_MountList>& list = mountList();
  for (size_t i = 0; i < list.getCount(); i++) {
    Support_Bloc* other = list[i].driver->getSupport();
    // Supports with an equal identity are passed over: the search is for one path reached through
    // supports of different identities.
    if (other == nullptr || identitiesEqual(other->getIdentity(), support->getIdentity())) continue;
    for (size_t p = 0; p < paths.getCount(); p++) {
      if (paths[p] != nullptr && other->containsPath(paths[p])) {
        setOwnError(IOWRAP_SAME_SUPPORT_MOUNTED);
        // The caller gets a reference of its own and must release it; with a null argument none is
        // taken.
        if (driver) *driver = list[i].driver->acquire();
        return true;
      }
    }
  }
  return false;
}

bool IO_Wrapper::isSupportMountedBySystem(const Support_Bloc* support) {
  if (support == nullptr) return false;
  bool mounted = false;
#ifdef _WIN32
  const StringArray& paths = support->getPaths();
  for (size_t i = 0; i < paths.getCount() && !mounted; i++) {
    const char* p = paths[i];
    // Only a bare drive name such as "d:" counts; a longer path is ignored.
    if (p && p[0] && p[1] == ':' && p[2] == 0) {
      u32 letter = (u32)toupper((unsigned char)p[0]);
      // "d:" becomes 'D' and entry 3. The limit of 32 matches the table size, and only state 1
      // counts, so marks from program mounts do not block a mount here.
      mounted = letter >= 'A' && letter < 'A' + 32 && driveLetterStates[letter - 'A'] == 1;
    }
  }
#else
  mounted = isSupportPathMounted(*support);
#endif
  if (mounted) setOwnError(IOWRAP_MODIFIED_BY_SYSTEM);
  return mounted;
}

// The first hit ends the checks, so their order decides which error code the user sees.
bool IO_Wrapper::checkMountConflict(const Support_Bloc* support, bool skipSameIdentity) {
  if (isSupportInUse(support, skipSameIdentity)) return true;
  if (findSameSupportMount(support, nullptr)) return true;
  return isSupportMountedBySystem(support);
}

void IO_Wrapper::markMountedDrives(const Support_Bloc* support) {
#ifdef _WIN32
  if (support == nullptr) return;
  const StringArray& paths = support->getPaths();
  for (size_t i = 0; i < paths.getCount(); i++) {
    const char* p = paths[i];
    if (!p || !p[0] || p[1] != ':' || p[2] != 0) continue;
    u32 letter = (u32)toupper((unsigned char)p[0]);
    // Replaces a state of 1, after which isSupportMountedBySystem() no longer reports this letter
    // until the host driver marks it again.
    if (letter >= 'A' && letter < 'A' + 32) driveLetterStates[letter - 'A'] = 2;
  }
#else
  (void)support;
#endif
}

void IO_Wrapper::markModified(IO_Driver* driver, const char* path) {
#ifdef _WIN32
  if (driver == nullptr) return;
  if (driver == hostDriver) {
    // A path without a drive letter, or a null one, counts as a change on the host's current
    // drive.
    u32 letter = path && path[0] && path[1] == ':' ? (u32)toupper((unsigned char)path[0])
                                                   : (u32)hostPaths().currentDriveLetter();
    if (letter >= 'A' && letter < 'A' + 32) driveLetterStates[letter - 'A'] = 1;
  } else if (getMountNumber(driver) != IOWRAP_NOT_A_MOUNT && driver->getSupport()) {
    // Reached only for a listed driver with a support; others leave no mark.
    markMountedDrives(driver->getSupport());
  }
#else
  (void)driver;
  (void)path;
#endif
}

bool IO_Wrapper::hasDriveModifiedByMount() {
#ifdef _WIN32
  // One marked letter is enough. On other systems no letters are tracked and the answer is always
  // false.
  for (u32 state : driveLetterStates)
    if (state == 2) return true;
#endif
  return false;
}
