// The explorer callbacks of the text-mode user-interface object that copy and remove, the
// destination choosers they use and the Mount button of the file chooser.
#include <stdlib.h>
#include <string.h>

#include "app/file_choice.h"
#include "app/textuserinterface.h"
#include "foundation/language.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "support/driver.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"
#include "platform/inputevent.h"
#include "views/copyengine.h"
#include "views/dirchooser.h"
#include "views/explorer.h"
#include "views/partition_mount.h"

namespace {

const char kReadOnly[] = "Chosen destination is on a read-only drive.";
const char kSelectOne[] = "You shall select at least one file.";
const u32 kWriteBits = IO_CAP_MODIFY | IO_CAP_WRITE | IO_CAP_CREATE;

bool isReadOnly(IO_Driver* driver) {
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk) return onDisk->isReadOnly();
  return (driver->getCapabilities() & kWriteBits) == 0;
}

// The path names a place on the explored driver or on its support.
bool liesOnExplored(IO_Driver* driver, const char* path) {
  const char* inside = nullptr;
  if (IO_Wrapper::resolvePath(path, &inside) == driver) return true;
  Support_Bloc* support = driver->getSupport();
  char* text = support ? support->checkCreateFile(path) : nullptr;
  bool on = text != nullptr;
  free(text);
  return on;
}

// Registers the driver with the path layer for the time of a copy.
struct InternalUse {
  IO_Driver* driver;
  explicit InternalUse(IO_Driver* d, bool wanted) : driver(wanted ? d : nullptr) {
    if (driver) IO_Wrapper::addInternal(driver);
  }
  ~InternalUse() {
    if (driver) IO_Wrapper::removeInternal(driver);
  }
};

void reportMounted(u32 number, FenetreRepertoire* chooser) {
  IO_Driver* driver = IO_Wrapper::getMountedDriver(number);
  char* name = IO_Wrapper::mountName(number);
  if (driver == nullptr || name == nullptr) {
    free(name);
    return;
  }
  u32 caps = driver->getCapabilities();
  if (chooser) chooser->addDrive(name);
  userInterface->reportMount(name, "", (caps & IO_CAP_MODIFY) != 0, (caps & IO_CAP_WRITE) != 0,
                             (caps & IO_CAP_CREATE) != 0);
  free(name);
}

// The destination directory of a copy of several entries or of a directory; null when
// cancelled.
char* chooseDestinationDirectory() {
  TextUserInterface* ui = static_cast<TextUserInterface*>(userInterface);
  bool failed = false;
  FenetreRepertoire* chooser =
      new FenetreRepertoire(&failed, nullptr, ui->isInteractive(), true, "Copy destination",
                            "Destination directory:", nullptr, kAutoSizeRect);
  chooser->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (failed) {
    char* text = IO_Wrapper::formatError("Unable to enter directory%s:%s.", nullptr, false, 0);
    printError(text);
    free(text);
  }
  ui->showDialog(chooser);
  char* result = nullptr;
  for (;;) {
    u32 command = chooser->run();
    if (command == CMD_OK) {
      char* path = chooser->getSelectedPath();
      if (path && (IO_Wrapper::getCapabilities(path) & kWriteBits) == 0) {
        printError(kReadOnly);
        free(path);
        continue;
      }
      if (path == nullptr) continue;
      result = path;
      break;
    }
    if (command == DIRCHOOSER_CMD_MOUNT) {
      u32 number = choosePartitionToMount();
      if (number != IOWRAP_NOT_A_MOUNT) reportMounted(number, chooser);
      continue;
    }
    if (command == DIRCHOOSER_CMD_CREATE_DIR) {
      char* selected = chooser->getSelectedPath();
      char* created = createDirectoryDialog(nullptr, selected);
      if (created) chooser->setDirectory(created);
      free(created);
      free(selected);
      continue;
    }
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) break;
  }
  ui->removeDialog(chooser);
  return result;
}

}  // namespace

void reportMountCallback() {
  u32 number = choosePartitionToMount();
  if (number == IOWRAP_NOT_A_MOUNT) return;
  IO_Driver* driver = IO_Wrapper::getMountedDriver(number);
  char* name = IO_Wrapper::mountName(number);
  if (driver && name) {
    char* line = driveLabelLine(name);
    u32 caps = driver->getCapabilities();
    userInterface->reportMount(name, line ? line : "", (caps & IO_CAP_MODIFY) != 0,
                               (caps & IO_CAP_WRITE) != 0, (caps & IO_CAP_CREATE) != 0);
    free(line);
  }
  free(name);
}

char* TextUserInterface::chooseCopyDestination(const char* sourceName) {
  char* start = nullptr;
  if (sourceName) {
    start = checkedStrdup(sourceName);
    if (!IO_Wrapper::makeAbsolute(start)) {
      free(start);
      start = nullptr;
    }
  }
  userInterface->openFileChooser(sourceName ? "Copy destination" : "File to copy", nullptr, nullptr,
                                 nullptr, nullptr, start, 0, nullptr, nullptr, nullptr,
                                 userInterface->isInteractive() ? reportMountCallback : nullptr,
                                 createDirectoryDialog, nullptr, nullptr);
  char* path = userInterface->runFileChooser(nullptr, false, nullptr);
  userInterface->closeFileChooser();
  free(start);
  if (sourceName && path && (IO_Wrapper::getCapabilities(path) & kWriteBits) == 0) {
    printError(kReadOnly);
    free(path);
    return nullptr;
  }
  return path;
}

void TextUserInterface::copyFileIntoExplorer(FenetreExplorer* explorer) {
  IO_Driver* driver = explorer->driver;
  if (isReadOnly(driver)) {
    printError(kReadOnly);
    return;
  }
  InternalUse use(driver, true);
  char* source = chooseCopyDestination(nullptr);
  char* directory = explorer->getCurrentPath();
  if (source && directory) copyOneFile(source, driver, directory, 0);
  free(source);
  free(directory);
  explorer->refresh();
}

void TextUserInterface::removeSelectedFiles(FenetreExplorer* explorer) {
  IO_Driver* driver = explorer->driver;
  if (isReadOnly(driver)) {
    printError(kReadOnly);
    return;
  }
  if (explorer->getSelectedRowCount() == 0) {
    printError(kSelectOne);
    return;
  }
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk == nullptr) {
    printError("Removing file is not supported by this driver.");
    return;
  }
  StringArray names = explorer->getSelectedNames();
  char* directory = explorer->getCurrentPath();
  if (directory) removeFiles(onDisk, directory, nullptr, names, REMOVE_RECURSIVE | 0x8);
  free(directory);
  explorer->refresh();
}

void TextUserInterface::copySelectedFiles(FenetreExplorer* explorer) {
  if (explorer->getSelectedRowCount() == 0) {
    printError(kSelectOne);
    return;
  }
  IO_Driver* driver = explorer->driver;
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk == nullptr) return;
  bool readOnly = isReadOnly(driver);
  InternalUse use(driver, !readOnly);
  StringArray names = explorer->getSelectedNames();
  BasicArray<IO_DirEntry::T_FileType> types = explorer->typeTag();
  char* directory = explorer->getCurrentPath();
  if (directory == nullptr) return;
  char* destination = nullptr;
  bool single = names.getCount() == 1 && types.getCount() == 1 && types[0] != FILE_TYPE_DIRECTORY;
  if (single) {
    // The proposed host name in the host's bytes: UTF-8 on a UTF-8 host that takes bytes.
    char* proposed = nullptr;
    if (getUtf8() && driver->hasUnicodeNames() && !IO_Wrapper::hasUnicodeNames("."))
      proposed = unicodeNameAsUtf8(names[0]);
    destination = chooseCopyDestination(proposed ? proposed : names[0]);
    free(proposed);
    if (destination && readOnly && liesOnExplored(driver, destination)) {
      printError(kReadOnly);
      free(destination);
      destination = nullptr;
    }
    if (destination) copySelection(onDisk, directory, nullptr, names[0], destination, COPY_RECURSIVE);
  } else {
    destination = chooseDestinationDirectory();
    if (destination && readOnly && liesOnExplored(driver, destination)) {
      printError(kReadOnly);
      free(destination);
      destination = nullptr;
    }
    if (destination)
      copySelectionWithOptions(onDisk, directory, nullptr, names, destination, COPY_RECURSIVE);
  }
  if (destination && liesOnExplored(driver, destination)) explorer->refresh();
  free(destination);
  free(directory);
}
