// The path layer: where a path text of the user interface becomes a driver and a path
// inside that driver. The host driver sees the host's own files; the on-disk drivers that
// the program mounted on its supports are numbered and named by a prefix ("//3" on Linux,
// "3:" on Windows). Every operation checks the access rules first (so a device is never
// changed through two routes at once), then calls the driver, then records where it
// wrote. After every sector write and every host write the change callback tells the
// displays to refresh. One path layer per program: static functions over module state.
#ifndef QV_SUPPORT_IO_WRAPPER_H
#define QV_SUPPORT_IO_WRAPPER_H

#include <stddef.h>

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "support/io_driver.h"

class Support_Bloc;

// The path layer's own error codes.
enum : u32 {
  IOWRAP_NO_ERROR = 0,
  IOWRAP_NO_DRIVER = 1,            // "no driver is mounted"
  IOWRAP_NOT_MOUNTED = 2,          // "driver is not mounted"
  IOWRAP_NO_DRIVE = 3,             // "drive does not exist"
  IOWRAP_MODIFIED_BY_MOUNT = 4,    // host drive changed through a program mount
  IOWRAP_MODIFIED_BY_SYSTEM = 5,   // support mounted or changed through the system
  IOWRAP_SUPPORT_IN_USE = 6,       // "saved, restored or explored support"
  IOWRAP_INVALID_ARGUMENT = 7,     // "invalid argument"
  IOWRAP_SAME_SUPPORT_MOUNTED = 8, // "support already mounted by using another way"
  IOWRAP_MOUNT_NUMBER_USED = 9     // "mount value is already used for another support"
};

// Mount numbers with a meaning of their own.
#define IOWRAP_NOT_A_MOUNT 0xFFFFFFFFu
#define IOWRAP_INTERNAL_MOUNT 0xFFFFFFFEu

class IO_Wrapper {
 public:
  struct T_MountList {
    IO_Driver* driver;  // one reference held by the list
    u32 mountNumber;
    bool operator==(const T_MountList& other) const {
      return driver == other.driver && mountNumber == other.mountNumber;
    }
  };

  // What a path's prefix names, by the grammar alone (no look-up of drives or mounts).
  enum T_PrefixKind { PREFIX_NONE = 0, PREFIX_HOST = 1, PREFIX_MOUNT = 2 };
  // The grammar of one build's form: windowsForm selects "X:" / "N:", else "/" / "//N".
  // *length receives the prefix length; *number the mount number or the drive character.
  static T_PrefixKind scanPrefix(const char* path, bool windowsForm, size_t* length, u32* number);

  // --- set-up and error state ---
  static void resetDriveStates();
  // Installs the host driver (one reference taken) and the layer's answers to the
  // supports' questions.
  static void init(IO_Driver* hostDriver);
  static void releaseHostDriver();
  static IO_Driver* getHostDriver();
  // At exit: unmounts and flushes every listed driver (nothing is written while the
  // program is crashing), clears the change callback and releases the host driver.
  static void shutdown();

  static void clearError();
  static u32 lastErrorCode();
  // Static text of the last error; null for an own code above 9.
  static const char* errorText();
  static char* formatError(const char* format, const char* fileName, bool newLine, u32 width);
  static char* formatMessage(const char* format);
  // The error driver, or null when the last error is an own code.
  static IO_Driver* getErrorDriver();

  static void setChangeCallback(void (*callback)());
  static void notifyChange();

  // --- mount list ---
  static IO_Driver* getMountedDriver(u32 number);
  static size_t indexOfDriver(const IO_Driver* driver);
  static u32 getMountNumber(const IO_Driver* driver);
  static char* mountName(u32 number);
  static u32 mount(IO_Driver* driver, bool skipSameIdentity);
  static bool unmount(IO_Driver* driver, char** message);
  static void addInternal(IO_Driver* driver);
  static void removeInternal(IO_Driver* driver);
  static u32 mountAs(IO_Driver* driver, u32 number, bool skipSameIdentity, char** message);
  // The host roots, then the mounts in their order; the internal mount is never listed.
  static StringArray listDrives();
  // The path as the user is shown it (a new heap text): a path on the internal mount is
  // named by the explored support ("[name] /inside"), any other stays as it is.
  static char* shownPath(const char* path);
  static size_t getMountCount();
  static const T_MountList* getMountEntry(size_t index);

  // --- access rules ---
  static bool isSupportInUse(const Support_Bloc* support, bool skipSameIdentity);
  static bool findSameSupportMount(const Support_Bloc* support, IO_Driver** driver);
  static bool isSupportMountedBySystem(const Support_Bloc* support);
  static bool checkMountConflict(const Support_Bloc* support, bool skipSameIdentity);
  static void markMountedDrives(const Support_Bloc* support);
  static void markModified(IO_Driver* driver, const char* path);
  static bool hasDriveModifiedByMount();

  // --- current driver and paths ---
  static IO_Driver* getCurrentDriver();
  static char* getCurrentDriveName();
  static char* getCurrentDirectory();
  static bool parseDrivePrefix(const char* path, IO_Driver** driver, size_t* prefixLength);
  // *inside points into the path (or at a constant root for a bare mount prefix).
  static IO_Driver* resolvePath(const char* path, const char** inside);
  static IO_Driver* resolveDriver(const char* path, const char** inside);
  // Rewrites the caller's heap path in place; false (code 7) for a null path.
  static bool makeAbsolute(char*& path);
  static char* splitLastComponent(const char* path, char** lastComponent, bool* trailingSeparator);
  static char* getDrivePart(const char* path, char** copy);
  static char* getDriveOfPath(const char* path);
  static bool isRootPath(const char* path);
  static bool isSamePath(const char* a, const char* b);
  static bool driveExists(const char* path, bool* removable);

  // --- wrappers of the driver operations ---
  static u32 getCapabilities(const char* path);
  static bool hasLongNames(const char* path);
  static bool hasUnicodeNames(const char* path);
  static u32 getType(const char* path);
  static char* getVolumeLabel(const char* path);
  static u64 getClusterSize(const char* path);
  static u64 getFreeSpace(const char* path);
  static u64 getTotalSpace(const char* path);
  static bool changeDirectory(const char* path);
  static IO_Dir* openDirectory(const char* path);
  static bool checkAccess(const char* path, u32 accessBits);
  static bool getFileType(const char* path, u32* fileType);
  static T_FileAttributes* getAttributes(const char* path);
  static bool setAttributes(const char* path, const T_FileAttributes& attributes);
  static bool makeDirectory(const char* path, const char* shortName);
  static bool removeFile(const char* path);
  static bool removeDirectory(const char* path);
  static IO_File* openFile(const char* path, u32 openMode, const char* streamName,
                           const char* shortName);
  static IO_File* openFileEx(const char* path, u32 openMode, u32 fileType, const char* streamName,
                             const char* shortName, const T_FileAttributes* attributes);
  static IO_File* openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                                   const char* shortName);
  static IO_File* openDeviceFile(const char* path, u32 openMode, u32 fileType,
                                 const char* streamName, const char* shortName);
  static IO_File* openSpecialFile(const char* path, u32 openMode, u32 fileType,
                                  const char* streamName, const char* shortName);
  static bool close(IO_File*& file);
  static bool closeDirectory(IO_Dir*& directory);
};

#endif
