// The path grammar of the path layer, the current driver, and what it computes on paths:
// absolute forms, the last component, drive parts, root tests and the same-file test.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "platform/mounts.h"
#include "support/host_paths.h"
#include "support/io_wrapper.h"
#include "support/io_wrapper_state.h"
#include "support/support_bloc.h"
#include "support/support_registry.h"

#ifdef _WIN32
#include "platform/win32/drive_letters.h"
#endif

using namespace iowrap;

namespace {

// The root handed to a mounted driver for a bare mount prefix ("//3" is the root of 3).
const char kDriverRoot[] = {pathSeparator, 0};

// Copies exactly length bytes and adds the terminator; text must hold at least that many. The
// result belongs to the caller, who releases it with free. For example, "//3/a" with length 3
// gives "//3".
char* copyPart(const char* text, size_t length) {
  char* out = (char*)allocateMemory(length + 1);
  memcpy(out, text, length);
  out[length] = 0;
  return out;
}

// Decimal digits from text on that fit 32 bits; false when there are none or too many.
bool scanNumber(const char* text, size_t* digits, u32* value) {
  // Held in 64 bits so that the range check can come after the multiplication: v is at most
  // 0xFFFFFFFF before each step, and ten times that plus 9 still fits.
  u64 v = 0;
  size_t n = 0;
  while (text[n] >= '0' && text[n] <= '9') {
    v = v * 10 + (u64)(text[n] - '0');
    // "4294967295" is accepted and "4294967296" is not. On failure the outputs stay untouched, so
    // callers must test the result first.
    if (v > 0xFFFFFFFFull) return false;
    n++;
  }
  if (n == 0) return false;
  *digits = n;
  *value = (u32)v;
  return true;
}

// Tells a driver in the mount list from one that merely exists. The host driver is ruled out
// before the list is asked.
bool isMounted(const IO_Driver* driver) {
  return driver != nullptr && driver != hostDriver &&
         IO_Wrapper::getMountNumber(driver) != IOWRAP_NOT_A_MOUNT;
}

// What driver a path belongs to, without touching the last error.
IO_Driver* driverOfPath(const char* path, size_t* prefixLength) {
  // parseDrivePrefix can clear or set the last error, so both halves of it are put back after the
  // call. Path computations can then use this between an operation and the reading of its error.
  IO_Driver* savedDriver = lastErrorDriver;
  u32 savedCode = iowrap::lastErrorCode;
  IO_Driver* driver = nullptr;
  size_t length = 0;
  // Length 0 does not mean the host: a path without a usable prefix yields the current driver,
  // which may be a mount. Callers can add the length to the path in either case.
  if (!IO_Wrapper::parseDrivePrefix(path, &driver, &length)) length = 0;
  lastErrorDriver = savedDriver;
  iowrap::lastErrorCode = savedCode;
  if (prefixLength) *prefixLength = length;
  return driver;
}

const char* skipSeparators(const char* p) {
  while (*p == pathSeparator) p++;
  return p;
}

}  // namespace

// --- grammar -----------------------------------------------------------------------------

IO_Wrapper::T_PrefixKind IO_Wrapper::scanPrefix(const char* path, bool windowsForm, size_t* length,
                                                u32* number) {
  // Works on the text alone and looks up no driver, so PREFIX_MOUNT says only that the path is
  // written like a mount. Both outputs are optional and are zeroed first, which gives null and
  // empty paths defined values.
  if (length) *length = 0;
  if (number) *number = 0;
  if (path == nullptr || path[0] == 0) return PREFIX_NONE;
  size_t digits = 0;
  u32 value = 0;
  if (windowsForm) {
    u32 letter = (u32)toupper((unsigned char)path[0]);
    // The range spans 32 codes from 'A', the size of driveLetterStates, so letter - 'A' stays a
    // valid index there. "c:\x" gives length 2 and number 67, the code of the capital letter.
    if (letter >= 'A' && letter < 'A' + 32 && path[1] == ':') {
      if (length) *length = 2;
      if (number) *number = letter;
      return PREFIX_HOST;
    }
    // The colon is part of the prefix: "12:\a" gives length 3 and number 12. Digits lie below 'A',
    // so a one-digit mount cannot be taken for a drive letter above.
    if (scanNumber(path, &digits, &value) && path[digits] == ':') {
      if (length) *length = digits + 1;
      if (number) *number = value;
      return PREFIX_MOUNT;
    }
    return PREFIX_NONE;
  }
  if (path[0] != '/') return PREFIX_NONE;
  size_t slashes = 0;
  while (path[slashes] == '/') slashes++;
  // Needs two or more slashes, and a number that fills the whole component. "//3/a" gives length 3
  // and "///12" gives 5, while "/3/a" and "//3a" remain host paths.
  if (slashes >= 2 && scanNumber(path + slashes, &digits, &value) &&
      (path[slashes + digits] == '/' || path[slashes + digits] == 0)) {
    if (length) *length = slashes + digits;
    if (number) *number = value;
    return PREFIX_MOUNT;
  }
  // For the host only the first slash is the prefix, so "/usr/x" leaves "usr/x" behind it.
  if (length) *length = 1;
  return PREFIX_HOST;
}

// Returns true only if the path itself names a driver that exists. On false, driver still receives
// the current driver, or null when there is none, and the length stays 0. Callers must therefore
// use the result, not the driver, to tell whether there was a prefix.
bool IO_Wrapper::parseDrivePrefix(const char* path, IO_Driver** driver, size_t* prefixLength) {
  if (driver) *driver = nullptr;
  if (prefixLength) *prefixLength = 0;
  size_t length = 0;
  u32 number = 0;
#ifdef _WIN32
  const bool windowsForm = true;
#else
  const bool windowsForm = false;
#endif
  T_PrefixKind kind = scanPrefix(path, windowsForm, &length, &number);
  IO_Driver* found = nullptr;
  if (kind == PREFIX_MOUNT) {
    found = getMountedDriver(number);
#ifndef _WIN32
    // A mount number that is not listed names a host path.
    if (found == nullptr) {
      // Drops any code the failed lookup left, since the path is valid after all. The length must
      // shrink too: with no mount 7, "//7/a" is a host path with prefix length 1, not 3.
      clearError();
      kind = PREFIX_HOST;
      length = 1;
    }
#endif
  }
  // Tested after the mount case and not as its alternative, because that case can turn kind into
  // PREFIX_HOST.
  if (kind == PREFIX_HOST) {
#ifdef _WIN32
    if (hostDriver && win32::driveExists((char)number))
      found = hostDriver;
    else
      setOwnError(IOWRAP_NO_DRIVE);
#else
    found = hostDriver;
#endif
  }
  if (found == nullptr) {
    // A drive or mount that does not exist keeps its code past the current-driver query.
    IO_Driver* savedDriver = lastErrorDriver;
    // getCurrentDriver begins by clearing the last error, which would erase a code set above.
    u32 savedCode = iowrap::lastErrorCode;
    if (driver) *driver = getCurrentDriver();
    lastErrorDriver = savedDriver;
    iowrap::lastErrorCode = savedCode;
    return false;
  }
  if (driver) *driver = found;
  if (prefixLength) *prefixLength = length;
  return true;
}

// --- current driver ----------------------------------------------------------------------

IO_Driver* IO_Wrapper::getCurrentDriver() {
  // Falls back from the current driver to the host driver and then to the first mount. This clears
  // the last error even on success, so callers that must keep it save lastErrorDriver and
  // lastErrorCode around the call.
  clearError();
  IO_Driver* driver = currentDriver;
  if (driver == nullptr) driver = hostDriver;
  if (driver == nullptr && mountList().getCount() > 0) driver = mountList()[0].driver;
  if (driver == nullptr) {
    setOwnError(IOWRAP_NO_DRIVER);
    return nullptr;
  }
  // The fallback is stored, so a driver chosen once stays current until something changes it.
  currentDriver = driver;
  lastErrorDriver = driver;
  return driver;
}

char* IO_Wrapper::getCurrentDriveName() {
  // Returns a string the caller frees, or null when there is no driver or the current one is no
  // longer in the mount list.
  IO_Driver* driver = getCurrentDriver();
  if (driver == nullptr) return nullptr;
  if (driver != hostDriver) {
    u32 number = getMountNumber(driver);
    return number == IOWRAP_NOT_A_MOUNT ? nullptr : mountName(number);
  }
#ifdef _WIN32
  char name[3] = {(char)hostPaths().currentDriveLetter(), ':', 0};
  return checkedStrdup(name);
#else
  char* directory = driver->getCurrentDirectory();
  char* copy = nullptr;
  // Reduces the current directory to the root it lies under. A null directory gives a null drive,
  // which becomes "/" below; the copy is of no use here and is released.
  char* drive = getDrivePart(directory, &copy);
  free(copy);
  free(directory);
  return drive ? drive : checkedStrdup("/");
#endif
}

char* IO_Wrapper::getCurrentDirectory() {
  // The host's directory is already complete and is returned as it is. A mount's driver knows only
  // its inner path, so its mount name is put in front to make a path the layer can resolve again.
  IO_Driver* driver = getCurrentDriver();
  if (driver == nullptr) return nullptr;
  char* directory = driver->getCurrentDirectory();
  if (driver == hostDriver || directory == nullptr) return directory;
  u32 number = getMountNumber(driver);
  // Without a mount number there is no name that would lead back to this driver, so the directory
  // is released and null returned.
  if (number == IOWRAP_NOT_A_MOUNT) {
    free(directory);
    return nullptr;
  }
  char* name = mountName(number);
  char* full = joinPath(name, directory, false);
  free(name);
  free(directory);
  return full;
}

// --- resolution --------------------------------------------------------------------------

IO_Driver* IO_Wrapper::resolvePath(const char* path, const char** inside) {
  // Finds the driver without any access check; operations on files go through resolveDriver.
  clearError();
  if (inside) *inside = path;
  IO_Driver* driver = nullptr;
  size_t length = 0;
  bool prefixed = parseDrivePrefix(path, &driver, &length);
  if (driver == nullptr) {
    setOwnError(IOWRAP_NO_DRIVER);
    return nullptr;
  }
  // Only mount prefixes are cut. With mount 3 listed, "//3/a" becomes "/a" and "//3" becomes the
  // root, since a driver would otherwise get an empty string. Host paths and paths without a
  // prefix pass whole.
  if (prefixed && driver != hostDriver && inside) *inside = path[length] ? path + length : kDriverRoot;
  // A drive or mount that does not exist keeps its code for the caller.
  if (prefixed || iowrap::lastErrorCode == 0) lastErrorDriver = driver;
  return driver;
}

IO_Driver* IO_Wrapper::resolveDriver(const char* path, const char** inside) {
  // Adds the access check to resolvePath. Host paths are checked against the program's mounts and
  // the supports in use, and mounted drivers against mounts made by the system; a null return
  // means the operation must not run.
  IO_Driver* driver = resolvePath(path, inside);
  if (driver == nullptr) return nullptr;
  if (driver == hostDriver) {
#ifdef _WIN32
    // A path without its own letter is judged by the host's current drive, the one it would reach.
    u32 letter = path && path[0] && path[1] == ':' ? (u32)toupper((unsigned char)path[0])
                                                   : (u32)hostPaths().currentDriveLetter();
    if (letter >= 'A' && letter < 'A' + 32) {
      // State 2 means changed through a program mount, so the host driver is kept off that letter.
      // The range test above bounds the index.
      if (driveLetterStates[letter - 'A'] == 2) {
        setOwnError(IOWRAP_MODIFIED_BY_MOUNT);
        return nullptr;
      }
      char drive[3] = {(char)letter, ':', 0};
      if (SupportBlocManager::isDriveInUse(drive)) {
        setOwnError(IOWRAP_SUPPORT_IN_USE);
        return nullptr;
      }
    }
#else
    // Only a mount of the program or a support held for writing can refuse a host path;
    // without either the mount table need not be read.
    bool anyMount = false;
    for (size_t i = 0; i < mountList().getCount() && !anyMount; i++)
      anyMount = mountList()[i].driver->getSupport() != nullptr;
    if (anyMount || anySupportHeldForWriting()) {
      // The name of the device behind the path, not the path itself, since supports are compared
      // by device. Null means the device is unknown, and then neither check refuses the path.
      char* drive = getDriveOfPath(path);
      bool refused = false;
      if (drive != nullptr) {
        // Mounts are checked before supports in use, so a device that is both reports
        // IOWRAP_MODIFIED_BY_MOUNT.
        for (size_t i = 0; i < mountList().getCount() && !refused; i++) {
          Support_Bloc* support = mountList()[i].driver->getSupport();
          if (support && support->containsPath(drive)) {
            setOwnError(IOWRAP_MODIFIED_BY_MOUNT);
            refused = true;
          }
        }
        if (!refused && SupportBlocManager::isDriveInUse(drive)) {
          setOwnError(IOWRAP_SUPPORT_IN_USE);
          refused = true;
        }
      }
      free(drive);
      if (refused) return nullptr;
    }
#endif
  } else if (isSupportMountedBySystem(driver->getSupport())) {
    return nullptr;
  }
  lastErrorDriver = driver;
  return driver;
}

// --- path computations -------------------------------------------------------------------

bool IO_Wrapper::makeAbsolute(char*& path) {
  // Rewrites the caller's string in place: it must come from the heap, and pointers into it are
  // invalid afterwards because it may be freed and replaced. Only a null path fails and sets an
  // error; otherwise the last error is restored.
  if (path == nullptr) {
    clearError();
    setOwnError(IOWRAP_INVALID_ARGUMENT);
    return false;
  }
  IO_Driver* driver = nullptr;
  size_t length = 0;
  IO_Driver* savedDriver = lastErrorDriver;
  u32 savedCode = iowrap::lastErrorCode;
  bool prefixed = parseDrivePrefix(path, &driver, &length);
  if (prefixed) {
#ifdef _WIN32
    // Length 2 also fits a one-digit mount such as "3:", which toupper leaves unchanged.
    if (length == 2) path[0] = (char)toupper((unsigned char)path[0]);
#endif
  } else {
    // A leading separator already fixes the directory, so only the drive is missing: "\a" with C:
    // current becomes a path on C:. Other paths need the whole current directory. If no base can
    // be had, the path stays as it is.
    char* base = path[0] == pathSeparator ? getCurrentDriveName() : getCurrentDirectory();
    if (base != nullptr) {
      char* joined = joinPath(base, path, false);
      free(base);
      free(path);
      path = joined;
      // Looked up again on the joined path, so that the host step below applies only if the result
      // really is a host path.
      driver = driverOfPath(path, nullptr);
    }
  }
#ifndef _WIN32
  if (driver != nullptr && driver == hostDriver) {
    // Only host paths are made canonical; a path on a mount keeps its spelling after the prefix.
    char* canonical = hostPaths().canonicalHostPath(path);
    free(path);
    path = canonical;
  }
#endif
  lastErrorDriver = savedDriver;
  iowrap::lastErrorCode = savedCode;
  return true;
}

char* IO_Wrapper::splitLastComponent(const char* path, char** lastComponent,
                                     bool* trailingSeparator) {
  // Returns the directory and hands out the last component, both owned by the caller. On a
  // non-Windows host "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b".
  if (lastComponent) *lastComponent = nullptr;
  if (trailingSeparator) *trailingSeparator = false;
  if (path == nullptr) return nullptr;
  char* copy = checkedStrdup(path);
  size_t prefix = 0;
  driverOfPath(copy, &prefix);
  // The search starts behind the prefix, so the slashes of "//3" are never taken for the separator
  // before a last component.
  char* rest = copy + prefix;
  size_t restLength = strlen(rest);
  // Trailing separators are stripped only if the caller asks about them. "/a/b/" then gives "b"
  // and sets the flag; without the pointer it gives an empty component and the directory "/a/b".
  if (trailingSeparator && restLength > 0) {
    size_t end = restLength;
    while (end > 0 && rest[end - 1] == pathSeparator) end--;
    if (end == 0) {
      // Nothing but separators: the first one is the root and stays.
      rest[1] = 0;
      restLength = 1;
    } else if (end < restLength) {
      rest[end] = 0;
      restLength = end;
      *trailingSeparator = true;
    }
  }
  char* last = strrchr(rest, pathSeparator);
  char* directory;
  if (last != nullptr) {
    if (lastComponent) *lastComponent = checkedStrdup(last + 1);
    size_t end = (size_t)(last - rest);
    while (end > 0 && rest[end - 1] == pathSeparator) end--;
    // With mount 3 listed, "//3/b" leaves "/b" and end is 0; keeping one character gives "//3/",
    // the root, instead of the bare prefix.
    if (end == 0) end = 1;  // the root separator stays
    directory = copyPart(copy, prefix + end);
  } else if (prefix > 0) {
    if (lastComponent) *lastComponent = checkedStrdup(rest);
    directory = copyPart(copy, prefix);
  } else {
    if (lastComponent) *lastComponent = checkedStrdup(copy);
    directory = checkedStrdup(".");
  }
  free(copy);
  return directory;
}

// Returns the leading part that names the drive or root. The returned length applies to copy and
// not to path, because a host path may have been made canonical first, so callers that want the
// rest must ask for copy. Both strings are the caller's to free.
char* IO_Wrapper::getDrivePart(const char* path, char** copy) {
  if (copy) *copy = nullptr;
  if (path == nullptr) return nullptr;
  size_t prefix = 0;
  IO_Driver* driver = driverOfPath(path, &prefix);
#ifdef _WIN32
  (void)driver;
  if (prefix == 0) return nullptr;
  char* drive = copyPart(path, prefix);
  if (prefix == 2) drive[0] = (char)toupper((unsigned char)drive[0]);
  if (copy) *copy = checkedStrdup(path);
  return drive;
#else
  if (driver == nullptr) return nullptr;
  if (driver != hostDriver) {
    // A path without a prefix can still belong to a mount that is current, but it has no drive
    // part of its own.
    if (prefix == 0) return nullptr;
    if (copy) *copy = checkedStrdup(path);
    return copyPart(path, prefix);
  }
  char* canonical = hostPaths().canonicalHostPath(path);
  char* best = nullptr;
  StringArray roots = hostPaths().listRoots();
  // Every listed root is offered in turn and best carries the match from one call to the next; "/"
  // is used only when none fits an absolute path.
  for (size_t i = 0; i < roots.getCount(); i++) matchMountPoint(canonical, roots[i], &best);
  if (best == nullptr && canonical[0] == '/') best = checkedStrdup("/");
  // The canonical path has one owner: it goes to the caller together with a drive, and in the
  // other cases it is freed here.
  if (best == nullptr || copy == nullptr)
    free(canonical);
  else
    *copy = canonical;
  return best;
#endif
}

char* IO_Wrapper::getDriveOfPath(const char* path) {
  // Unlike getDrivePart, which cuts text from the path, the non-Windows branch names what lies
  // beneath: the device of a host path, or the first path of the support behind a mount.
  if (path == nullptr) return nullptr;
#ifdef _WIN32
  char* absolute = checkedStrdup(path);
  makeAbsolute(absolute);
  char* drive = getDrivePart(absolute, nullptr);
  free(absolute);
  return drive;
#else
  IO_Driver* driver = driverOfPath(path, nullptr);
  if (driver == nullptr) return nullptr;
  if (driver == hostDriver) {
    // makeAbsolute frees and replaces its argument, so it needs a copy of its own.
    char* absolute = checkedStrdup(path);
    makeAbsolute(absolute);
    char* device = hostPaths().deviceOfPath(absolute);
    free(absolute);
    return device;
  }
  Support_Bloc* support = driver->getSupport();
  // A mount without a support, or with one that lists no path, has no device to name.
  if (support == nullptr || support->getPaths().getCount() == 0) return nullptr;
  const char* first = support->getPaths()[0];
  return first ? checkedStrdup(first) : nullptr;
#endif
}

bool IO_Wrapper::isRootPath(const char* path) {
  // A path is a root if only separators follow its drive part. With a root at "/mnt", "/mnt/"
  // leaves "/" and passes, while "/mnt/a" leaves "/a" and does not. An empty path is not a root.
  if (path == nullptr || path[0] == 0) return false;
  char* copy = nullptr;
  char* drive = getDrivePart(path, &copy);
  const char* p = copy ? copy : path;
  // Measured on copy when there is one, since the drive was cut from that text. The smaller length
  // keeps p within the string.
  if (drive) p += strlen(drive) <= strlen(p) ? strlen(drive) : strlen(p);
  bool root = *skipSeparators(p) == 0;
  free(drive);
  free(copy);
  return root;
}

bool IO_Wrapper::isSamePath(const char* a, const char* b) {
  // Compares the absolute forms first. If they differ, it still recognises one file reached both
  // through the host and through a mount of the same device.
  if (a == nullptr || b == nullptr) return false;
  IO_Driver* savedDriver = lastErrorDriver;
  u32 savedCode = iowrap::lastErrorCode;
  char* absA = checkedStrdup(a);
  char* absB = checkedStrdup(b);
  makeAbsolute(absA);
  makeAbsolute(absB);
  IO_Driver* driverA = driverOfPath(absA, nullptr);
  IO_Driver* driverB = driverOfPath(absB, nullptr);
  // One driver that ignores case is enough to ignore it for the whole comparison.
  bool ignoreCase = (driverA && (driverA->getCapabilities() & IO_CAP_CASE_INSENSITIVE)) ||
                    (driverB && (driverB->getCapabilities() & IO_CAP_CASE_INSENSITIVE));
  bool same = compareNames(absA, absB, ignoreCase);
  if (!same && driverA && driverB && driverA != driverB &&
      (driverA == hostDriver || driverB == hostDriver)) {
    const char* hostPath = driverA == hostDriver ? absA : absB;
    const char* diskPath = driverA == hostDriver ? absB : absA;
    IO_Driver* disk = driverA == hostDriver ? driverB : driverA;
    Support_Bloc* support = disk->getSupport();
    // The second test makes sense only for a listed mount whose driver works on a disk with a
    // support; otherwise no device can be shared with the host.
    if (support != nullptr && (disk->getCapabilities() & IO_CAP_ON_DISK) != 0 && isMounted(disk)) {
      char* device = getDriveOfPath(hostPath);
      if (device && support->containsPath(device)) {
        char* hostCopy = nullptr;
        char* diskCopy = nullptr;
        char* hostDrive = getDrivePart(hostPath, &hostCopy);
        char* diskDrive = getDrivePart(diskPath, &diskCopy);
        if (hostDrive && diskDrive && hostCopy && diskCopy) {
          // Separators are skipped on both sides because the drive parts end differently. With a
          // root at "/mnt", "/mnt/a/b" and "//3/a/b" both come down to "a/b".
          const char* restHost = skipSeparators(hostCopy + strlen(hostDrive));
          const char* restDisk = skipSeparators(diskCopy + strlen(diskDrive));
          same = compareNames(restHost, restDisk, ignoreCase);
        }
        free(hostDrive);
        free(diskDrive);
        free(hostCopy);
        free(diskCopy);
      }
      free(device);
    }
  }
  free(absA);
  free(absB);
  lastErrorDriver = savedDriver;
  iowrap::lastErrorCode = savedCode;
  return same;
}

bool IO_Wrapper::driveExists(const char* path, bool* removable) {
  if (removable) *removable = false;
  IO_Driver* savedDriver = lastErrorDriver;
  u32 savedCode = iowrap::lastErrorCode;
  // The driver keeps an error code of its own that the query may overwrite, so it is saved along
  // with the layer's two values.
  u32 savedDriverCode = savedDriver ? savedDriver->getError() : 0;
  bool exists = false;
  // Goes through the access check, so a drive that exists but is refused counts as absent. A path
  // without a prefix asks about the current driver.
  IO_Driver* driver = resolveDriver(path, nullptr);
  if (driver != nullptr) {
    if (driver != hostDriver)
      exists = true;
    else
      exists = hostPaths().getHostDriveKind(path, removable);
  }
  lastErrorDriver = savedDriver;
  iowrap::lastErrorCode = savedCode;
  // Goes to the driver that held the last error before, which need not be the one just asked.
  if (savedDriver) savedDriver->setError(savedDriverCode);
  return exists;
}

// Replaces the internal mount's prefix by a readable name, for display only: the result cannot be
// resolved as a path. Other paths come back as a plain copy, so the caller frees the result either
// way.
char* IO_Wrapper::shownPath(const char* path) {
  if (path == nullptr) return nullptr;
  char* internal = mountName(IOWRAP_INTERNAL_MOUNT);
  size_t n = internal ? strlen(internal) : 0;
  // The match must end at a component boundary, or a prefix "//4" would also claim "//42/a". A
  // prefix ending in a colon is its own boundary. Testing n first keeps internal[n - 1] from being
  // read on an empty or null name.
  bool onInternal = n != 0 && strncmp(path, internal, n) == 0 &&
                    (path[n] == 0 || path[n] == pathSeparator || internal[n - 1] == ':');
  free(internal);
  IO_Driver* driver = onInternal ? getMountedDriver(IOWRAP_INTERNAL_MOUNT) : nullptr;
  if (driver == nullptr) return checkedStrdup(path);
  Support_Bloc* support = driver->getSupport();
  char* name = support ? support->getText(0) : nullptr;
  // A bare prefix is shown with the root behind it, so the brackets are always followed by a path.
  const char* inside = path[n] ? path + n : kDriverRoot;
  char* shown = formatHeapText("[%s] %s", name ? name : "explored volume", inside);
  free(name);
  return shown;
}
