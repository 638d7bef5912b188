// The host's own filesystem as a driver of filesystem type 0. The path layer installs one
// IO_Standard as its native driver and reaches every host path through it, so the copy
// engine and the file views see host files exactly as they see files of a mounted volume.
// Paths entering and leaving the driver are escaped names with the separators kept.
// One declaration, one body per system.
#ifndef QV_HOSTS_HOSTFS_H
#define QV_HOSTS_HOSTFS_H

#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "support/io_driver.h"

class IO_Standard : public IO_Driver {
 public:
  explicit IO_Standard(bool longNames);
  ~IO_Standard() override;

  // Filesystem type 0 of DriverManager: a new driver when asked without a support.
  static void registerType();

  // --- IO_Driver slots ---
#ifdef _WIN32
  // Windows: names go through the UTF-16 calls; setting long names changes nothing.
  bool hasUnicodeNames() override;
  void setLongNames(bool longNames) override;
#endif
  u32 getCapabilities() override;
  const char* lineEnd() override;
  bool setAttributes(const char* path, const T_FileAttributes& attributes) override;
  T_FileAttributes* getAttributes(const char* path) override;
  IO_File* openRegularFile(const char* path, u32 openMode, const char* streamName,
                           const char* shortName) override;
  IO_File* openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                            const char* shortName) override;
  IO_File* openDeviceFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                          const char* shortName) override;
  IO_File* openSpecialFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                           const char* shortName) override;
  bool closeFile(IO_File*& file) override;
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool checkAccess(const char* path, u32 accessBits) override;
  bool getFileType(const char* path, u32& fileType) override;
  bool makeDirectory(const char* path, const char* shortName) override;
  IO_Dir* openDirectory(const char* path) override;
  bool changeDirectory(const char* path) override;
  char* getCurrentDirectory() override;
  bool isAbsolutePath(const char* path) override;
  bool flush() override;
  u64 getFreeSpace(const char* path) override;
  u64 getTotalSpace(const char* path) override;
  u64 getClusterSize(const char* path) override;
  char* getVolumeLabel(const char* path) override;
  const char* errorText() override;
  void clearError() override;
  u32 getType(const char* path) override;

  // --- helpers of the path layer ---
  // The host's roots: mount points on Linux ("/" first), drive letters "X:" on Windows.
  static StringArray listRoots();
  // New text: the canonical form of the host path, or a copy of it when it has none.
  static char* canonicalHostPath(const char* path);
  // New text: the device of the filesystem that holds the path, or null.
  static char* deviceOfPath(const char* path);
  // The host drive of the path exists; *removable (when not null) tells whether it is a
  // removable medium.
  static bool getHostDriveKind(const char* path, bool* removable);
#ifdef _WIN32
  // The letter of the current directory's drive; 'A' when it has none.
  static char currentDriveLetter();
  // The upper-cased letter of a path that starts with one and a colon, else the current
  // drive's.
  static char driveLetterOfPath(const char* path);
#endif

  // Regular files opened by absolute path: a second open of one of them is refused.
  StringArray openFiles;
};

#ifdef _WIN32
// The host has a drive of that letter (either case).
bool driveExists(char drive);
#endif

#endif
