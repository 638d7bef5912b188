// The entry point's services: the definition block of this program, the start-up in its
// order, the shutdown and the exit services.
#include "app/program.h"

#include <stdlib.h>
#include <string.h>

#include "app/file_choice.h"
#include "app/options.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "platform/console.h"
#include "platform/crash.h"
#include "platform/deviceio.h"
#include "platform/devices.h"
#include "hosts/disk_supports.h"
#include "hosts/hostfs.h"
#include "platform/osenv.h"
#include "support/disk_image.h"
#include "support/disque.h"
#include "support/driver_manager.h"
#include "support/exit_flush.h"
#include "support/io_wrapper.h"

// The product name padded to column 40, then the maker's notice.
const char* const programBanner =
    "Quillmap V1.20                          (c) the Quillmap developers";

const char* const programHint = "Type \"quilview.exe -h\" to get more help.";

const char* const programUsage =
    "quilview.exe [-h|-?|-help] \\\n"
    "             [-tui|-bui|-tuix|-buix] [-cm|-nm|-pm] \\\n"
    "             [-utf8|-noutf8] [-f <options file>] [-cfg <configuration file>] \\\n"
    "             [-ncd] [-ncs] [-nvd|-vd] [-nvf|-vf] [-tds] [-term <terminal>]\n"
    "-h|-?|-help: get this help.\n"
    "-tui|-bui|-tuix|-buix: user interface to use:\n"
    "    -tui: text user interface,\n"
    "    -bui: same as -tui but using BIOS call (better compatibility but slower),\n"
    "    -tuix: same as -tui but with extended size (43/50 lines) (default value),\n"
    "    -buix: same as -bui but with extended size (43/50 lines).\n"
    "-cm: use mouse with interruption method (default value).\n"
    "-nm: do not use mouse.\n"
    "-pm: use mouse with poll method (default value with Windows NT/XP).\n"
    "-utf8|-noutf8: force using or not using UTF-8 terminal capability in Linux.\n"
    "-f <options file>: use options described in the file. Options are equivalent\n"
    "    to what can be provided on command line with allowing also to mount some\n"
    "    partitions or reduce number of scanned devices.\n"
    "    Read README.TXT file to get more information about this options files.\n"
    "-cfg <configuration file>: use configuration described in the file.\n"
    "    Configuration sets how to treat and display filesystem on a support when\n"
    "    this one is chosen (kind of filesystem and definitions of filesystem).\n"
    "-ncd: do not check that used file is on explored element.\n"
    "-ncs: do not check free size on drive where a file is created.\n"
    "-nvd|-vd: do not verify/verify that sectors are correctly written on disk.\n"
    "-nvf|-vf: do not verify/verify that files are correctly written.\n"
    "-tds: test disk size with relying on partitions table content.\n"
    "-term <terminal>: this option can be used on Linux to create a new X terminal\n"
    "    in which running Quillmap. <terminal> can be \"no\" to mean no\n"
    "    terminal shall be created. On Windows, using this option with \"no\" avoid\n"
    "    program to allocate a new terminal to disable quick edit mode.";

namespace {

// The command-line keywords and options-file keys this program accepts.
const char* const allowedKeywords[] = {"?",   "h",    "help",  "f",
                                       "utf8", "noutf8",
                                       "nm",  "cm",   "pm",   "bui",  "tui",  "buix",
                                       "tuix", "ncd", "ncs",  "tds",  "nvd",  "vd",
                                       "nvf", "vf",   "term", "cfg"};
const char* const allowedFileKeys[] = {
    "utf8=",         "disk=",           "stdaccess=",        "floppy=",
    "device=",       "raw_file=",       "main_part=",        "ext_part=",
    "mouse=",        "check_drive=",    "verify_disk_write=", "verify_file_write=",
    "verify_free_size=", "test_disk_size=", "user_interface=", "mount=",
    "gmt=",          "max_mem_size=",   "heads_sectors=",    "cfg_file="};

// Sets the flag of every listed word of a "|"-separated list.
void flagWords(const char* list, const char* const* words, size_t wordCount, u8* flags) {
  u32 index = 0;
  for (const char* word = list; word != nullptr; index++) {
    const char* bar = strchr(word, '|');
    size_t n = bar ? (size_t)(bar - word) : strlen(word);
    for (size_t i = 0; i < wordCount; i++)
      if (strlen(words[i]) == n && memcmp(words[i], word, n) == 0) flags[index] = 1;
    word = bar ? bar + 1 : nullptr;
  }
}

// Without a user-interface object the texts go to the terminal.
void printOnTerminal(const char* text) { printConsole("%s\n", text); }

}  // namespace

void fillOptionsDefinition(T_OptionsDefinition* block) {
  memset(block, 0, sizeof *block);
  flagWords(commandLineKeywords, allowedKeywords,
            sizeof allowedKeywords / sizeof allowedKeywords[0], block->allowedKeywords);
  for (u32 k = 0; k < OPTION_FILE_KEY_COUNT; k++) {
    for (const char* key : allowedFileKeys)
      if (strcmp(key, optionsFileKeys[k]) == 0) block->allowedFileKeys[k] = 1;
  }
  // Every text kind; the console kind is refused.
  static const u8 kinds[USER_INTERFACE_KIND_COUNT] = {0, 1, 1, 1, 1};
  memcpy(block->allowedInterfaceKinds, kinds, sizeof kinds);
  block->defaultAction = 12;
  block->actionChooser = nullptr;
  block->defaultInterfaceKind = UI_KIND_TEXT_EXTENDED;
  block->interfaceHook = nullptr;
  block->banner = programBanner;
  block->hint = programHint;
  block->usage = programUsage;
}

OptionsFull* startProgram() {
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

  // The crash signals, the exit handlers on every way out and the memory reserve that
  // clean-up may need.
  installCrashHandlers();
  initPlatformIo();

  T_OptionsDefinition definition;
  fillOptionsDefinition(&definition);
  OptionsFull* options = new OptionsFull(definition);

  // The platform: transfer limits and buffer, device lists, version checks, time zone;
  // every mount is flushed and released at exit (nothing is written after a crash).
  initTransferLimits();
  initDeviceLists();
  initOsEnvironment();
  initTimeZoneOffset();
  registerFlushAtExit();
  IO_Wrapper::resetDriveStates();
  initFileChoice();

#ifdef _WIN32
  consoleSetTitle("Quillmap");
#endif
  // The host-file driver is the native driver of the path layer.
  IO_Driver* host = DriverManager::defaultDriver();
  IO_Wrapper::init(dynamic_cast<IO_Standard*>(host));
  if (host) DriverManager::release(host);

  syncAndWait();
  return options;
}

bool flushAllData() {
  T_FlushErrorReporter reporter = userInterface != nullptr ? printError : printOnTerminal;
  if (IO_Wrapper::getMountCount() == 0 || userInterface == nullptr) return flushAllDrivers(reporter);
  userInterface->openMessage(
      "Information",
      "Flushing data to disk, please wait.\n"
      "This can take a long time, moreover if you saved partition on itself\n"
      "or created a raw file.",
      false, nullptr);
  userInterface->runMessage();
  bool flushed = flushAllDrivers(reporter);
  userInterface->closeMessage();
  return flushed;
}

void exitProgram(u32 code) {
  flushAllData();
  fatalError(nullptr, 0, code);
}

void fatalExit(const char* text, u32 flags) {
  if (flags != 0) fatalError(text, flags, 1);
  // Fatal texts are shown in a window while there is one.
  if (userInterface != nullptr && userInterface->fatalTextsInWindow()) {
    printError(text);
    text = nullptr;
  }
  flushAllData();
  fatalError(text, 0, 1);
}

void shutdownProgram(UserInterface* application, bool failed) {
  bool flushed = flushAllData();
  rawFileCreateCallback = nullptr;
  rawFileOpenCallback = nullptr;
  rawFileErrorCallback = nullptr;
  userInterface = nullptr;
  delete application;
  delete programOptions;
  fatalError(nullptr, 0, flushed && !failed ? 0 : 1);
}
