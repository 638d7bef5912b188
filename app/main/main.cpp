// Entry point of quilview. It runs the start-up of the subsystems that exist, in the order
// the program needs them, and leaves through the one exit routine. The user-interface object
// and the command line join here when the application shell lands.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "platform/crash.h"
#include "platform/deviceio.h"
#include "platform/devices.h"
#include "platform/disk_supports.h"
#include "platform/hostfs.h"
#include "platform/osenv.h"
#include "support/disk_image.h"
#include "support/disque.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"

static void startUp() {
  // Before anything else: the call-trace base, the crash signals, the exit handlers on every
  // way out of the program and the memory reserve that clean-up may need.
  installCrashHandlers();

#ifdef _WIN32
  // The Windows build has its OS services, console and crash handling; its devices, host
  // files and the path layer join when their Windows bodies are there.
  initPlatformIo();
  initTransferLimits();
  initOsEnvironment();
  initTimeZoneOffset();
  syncAndWait();
#else
  // Support kinds, in the order the support tree lists them.
  Disque::registerKind();
  Disquette::registerKind();
  Liste_Peripherique_Dos::registerKind();
  registerRawFileSupport();

  // Filesystem types 0 to 5: host files, FAT12, FAT16, FAT32, NTFS, ext2/3/4.
  IO_Standard::registerType();
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  NTFS_Driver::registerType();
  Ext2_Driver::registerType();
  DriverManager::installSupportHooks();

  // The platform: transfer limits and buffer, device lists, version checks, time zone.
  initPlatformIo();
  initTransferLimits();
  initDeviceLists();
  initOsEnvironment();
  initTimeZoneOffset();

  // The host-file driver is the native driver of the path layer; every mount is flushed and
  // released at exit (nothing is written after a crash).
  IO_Driver* host = DriverManager::defaultDriver();
  IO_Wrapper::resetDriveStates();
  IO_Wrapper::init(host);
  if (host) DriverManager::release(host);
  registerExitHandler(IO_Wrapper::shutdown);
  syncAndWait();
#endif
}

#ifdef _WIN32
// The one option read before the application shell exists: "-term" and its value.
static void readTerminalOption(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-term") == 0) {
      initTerminal(i + 1 < argc ? argv[i + 1] : nullptr, argc, argv, i, 0, nullptr);
      return;
    }
}
#endif

int main(int argc, char** argv) {
  startUp();
#ifdef _WIN32
  readTerminalOption(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  printConsole("Quillmap\n");
  fatalError(nullptr, 0, 0);
}
