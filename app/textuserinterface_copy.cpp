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
#include "ui/console_port.h"
#include "views/copyengine.h"
#include "views/dirchooser.h"
#include "views/dirtree.h"
#include "views/explorer.h"
#include "views/partition_mount.h"

namespace {

// Carries out the copy and remove commands of an open explorer and asks the user for the paths
// they need. The selection becomes a directory path plus a list of names, which go to the copy
// engine together with the explorer's driver. A single entry that is no directory gets its
// destination from the file chooser, so its name can be changed, while several entries or a
// directory use the directory chooser run here. During a copy a writable explored driver is
// registered with IO_Wrapper, and the explorer is refreshed when its own files may have changed.
// Paths are passed around as heap texts that the receiver frees.
const char kReadOnly[] = "Chosen destination is on a read-only drive.";
const char kSelectOne[] = "You shall select at least one file.";
// The mask is always compared with 0, so one of the three bits is enough to count as writable: a
// driver offering only IO_CAP_MODIFY passes.
const u32 kWriteBits = IO_CAP_MODIFY | IO_CAP_WRITE | IO_CAP_CREATE;
const char kParentNotCopied[] =
    "\"..\" is the parent directory and is not copied from the list.\n"
    "To copy a directory, select it in the list or highlight it in the tree.";

// A Driver answers for itself through its own flag. Other kinds of IO_Driver have no such flag
// here and are judged by their capability bits.
bool isReadOnly(IO_Driver* driver) {
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk) return onDisk->isReadOnly();
  return (driver->getCapabilities() & kWriteBits) == 0;
}

// The path names a place on the explored driver or on its support.
bool liesOnExplored(IO_Driver* driver, const char* path) {
  // Required as an output of resolvePath but not used: only the identity of the driver found
  // matters here.
  const char* inside = nullptr;
  if (IO_Wrapper::resolvePath(path, &inside) == driver) return true;
  // Second test, for a path that does not resolve to this driver itself. Only the presence of a
  // text from checkCreateFile counts, so it is freed at once; a driver without support gives
  // false.
  Support_Bloc* support = driver->getSupport();
  char* text = support ? support->checkCreateFile(path) : nullptr;
  bool on = text != nullptr;
  free(text);
  return on;
}

// The directory highlighted in the explorer's tree as a selection: its parent's path (the
// result, a new text) and its name; the root's own entries for the root line. Null when the
// tree has no line or the root cannot be read.
char* highlightedDirectory(DirTree* tree, Driver* driver, StringArray* names,
                           BasicArray<IO_DirEntry::T_FileType>* types) {
  // This text is edited in place further down and becomes the result, so each failing exit has to
  // free it.
  char* path = tree->getSelectedPath();
  if (path == nullptr) return nullptr;
  if (tree->current == 0) {
    IO_Dir* root = driver->openDirectory(path);
    if (root == nullptr) {
      char* text = driver->errorMessage("Unable to enter directory%s:%s.", path, true,
                                        satSub(windowWidth(), 2));
      printError(text);
      free(text);
      free(path);
      return nullptr;
    }
    IO_DirIterator* it = root->createIterator();
    for (IO_DirEntry* entry = it->next(); entry; entry = it->next()) {
      const char* name = entry->name ? entry->name : "";
      if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
        names->add(name);
        types->add(entry->type);
      }
      // The loop owns each entry it receives; the iterator is then deleted before the directory it
      // reads from is closed.
      delete entry;
    }
    delete it;
    driver->closeDirectory(root);
    return path;
  }
  // The root's text sets the shortest parent path allowed. With the root "C:\" (length 3) and
  // "C:\dir", the last separator is at 2, so cut is raised to 3 and the parent stays "C:\" with
  // the name "dir". With "C:\dir\sub", cut is 6 and the parent is "C:\dir".
  const char* rootText = tree->getItem(0);
  size_t rootLength = rootText ? strlen(rootText) : 0;
  char* last = strrchr(path, pathSeparator);
  size_t cut = last ? size_t(last - path) : 0;
  // The parent of a child of the root is the root with its separator.
  if (cut < rootLength) cut = rootLength;
  // The name has to be added before the path is cut: for a child of the root, the terminator lands
  // on the first letter of that name.
  names->add(path + (last ? last - path + 1 : 0));
  types->add(FILE_TYPE_DIRECTORY);
  path[cut] = 0;
  return path;
}

// Registers the driver with the path layer for the time of a copy.
struct InternalUse {
  IO_Driver* driver;
  // When the registration is not wanted, driver stays null, and the destructor then knows there is
  // nothing to undo.
  explicit InternalUse(IO_Driver* d, bool wanted) : driver(wanted ? d : nullptr) {
    if (driver) IO_Wrapper::addInternal(driver);
  }
  // Runs on every return from the enclosing function, so an early exit after a cancelled chooser
  // cannot leave the driver registered.
  ~InternalUse() {
    if (driver) IO_Wrapper::removeInternal(driver);
  }
};

// Adds the new mount to the chooser that is still open, then tells the user what can be done with
// it. The mount name is owned here and freed on both paths.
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
  // The cast is unchecked, so this function may run only while userInterface really is a
  // TextUserInterface.
  TextUserInterface* ui = static_cast<TextUserInterface*>(userInterface);
  bool failed = false;
  FenetreRepertoire* chooser =
      new FenetreRepertoire(&failed, nullptr, ui->isInteractive(), true, "Copy destination",
                            "Destination directory:", nullptr, kAutoSizeRect);
  chooser->setKeyBinding(CMD_CANCEL, KC_ESC);
  // A start directory that cannot be entered is reported but does not end the choice: the chooser
  // is still shown, and the user can pick another place or mount a partition.
  if (failed) {
    char* text = IO_Wrapper::formatError("Unable to enter directory%s:%s.", nullptr, false, 0);
    printError(text);
    free(text);
  }
  ui->showDialog(chooser);
  char* result = nullptr;
  // Only an accepted path or a cancel leaves this loop. A refused path, a mount, a new directory
  // or an unknown command returns to the same chooser.
  for (;;) {
    u32 command = chooser->run();
    if (command == CMD_OK) {
      char* path = chooser->getSelectedPath();
      // The check is made on the chosen path, since the chooser can reach several drives with
      // different rights.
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
      // Moves the chooser to the directory just made, so that OK then selects it; a null result
      // leaves the position unchanged.
      if (created) chooser->setDirectory(created);
      free(created);
      free(selected);
      continue;
    }
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) break;
  }
  // Removing the dialog deletes it, so the selected path must have been fetched before this point.
  ui->removeDialog(chooser);
  return result;
}

}  // namespace

void reportMountCallback() {
  u32 number = choosePartitionToMount();
  if (number == IOWRAP_NOT_A_MOUNT) return;
  IO_Driver* driver = IO_Wrapper::getMountedDriver(number);
  char* name = IO_Wrapper::mountName(number);
  // Both lookups must succeed before anything is reported; the name is freed either way, as free
  // accepts null.
  if (driver && name) {
    char* line = driveLabelLine(name);
    u32 caps = driver->getCapabilities();
    userInterface->reportMount(name, line ? line : "", (caps & IO_CAP_MODIFY) != 0,
                               (caps & IO_CAP_WRITE) != 0, (caps & IO_CAP_CREATE) != 0);
    free(line);
  }
  free(name);
}

// With a source name the path chosen is a place to write and is checked for write capability.
// Without one it is a file to read, so that check is skipped.
char* TextUserInterface::chooseCopyDestination(const char* sourceName) {
  char* start = nullptr;
  if (sourceName) {
    start = checkedStrdup(sourceName);
    // A name that cannot be made absolute is dropped, and the chooser opens without a start path.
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
  // The destination is the explorer's own directory, so a read-only driver is refused before the
  // user is asked for a source.
  if (isReadOnly(driver)) {
    printError(kReadOnly);
    return;
  }
  InternalUse use(driver, true);
  char* source = chooseCopyDestination(nullptr);
  char* directory = explorer->getCurrentPath();
  // A cancelled chooser gives a null source and skips the copy; the cleanup and the refresh below
  // still run.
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
  // removeFiles works on a Driver, so an explorer over another kind of IO_Driver is turned away
  // here.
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
  IO_Driver* driver = explorer->driver;
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk == nullptr) return;
  // names and types run in parallel: entry i of one describes entry i of the other.
  StringArray names;
  BasicArray<IO_DirEntry::T_FileType> types;
  char* directory = nullptr;
  // The pane that has the focus decides what is copied: the highlighted directory of the tree, or
  // the rows selected in the list.
  if (explorer->tree && explorer->tree->isActive()) {
    // From the tree: the highlighted directory, whatever the list shows.
    directory = highlightedDirectory(explorer->tree, onDisk, &names, &types);
    if (directory == nullptr) return;
    if (names.getCount() == 0) {
      printError("Directory is empty: there is nothing to copy.");
      free(directory);
      return;
    }
  } else {
    if (explorer->getSelectedRowCount() == 0) {
      printError(kSelectOne);
      return;
    }
    StringArray selected = explorer->getSelectedNames();
    BasicArray<IO_DirEntry::T_FileType> selectedTypes = explorer->typeTag();
    bool parentNamed = false;
    for (size_t i = 0; i < selected.getCount(); i++) {
      if (strcmp(selected[i], ".") == 0 || strcmp(selected[i], "..") == 0) {
        parentNamed = true;
        continue;
      }
      names.add(selected[i]);
      // A missing type becomes FILE_TYPE_UNKNOWN, which keeps both arrays the same length after
      // "." and ".." are dropped. Selecting ".." and "a.txt" leaves one name and one type, so it
      // is handled as a single file.
      types.add(i < selectedTypes.getCount() ? selectedTypes[i] : IO_DirEntry::T_FileType(FILE_TYPE_UNKNOWN));
    }
    if (names.getCount() == 0) {
      printError(parentNamed ? kParentNotCopied : kSelectOne);
      return;
    }
    directory = explorer->getCurrentPath();
    if (directory == nullptr) return;
  }
  // A read-only driver is still a valid source. It is not registered, and only destinations lying
  // on it are refused below.
  bool readOnly = isReadOnly(driver);
  InternalUse use(driver, !readOnly);
  char* destination = nullptr;
  // One directory alone is not single: it takes the directory chooser, like a group of entries. An
  // entry of unknown type counts as a file.
  bool single = names.getCount() == 1 && types.getCount() == 1 && types[0] != FILE_TYPE_DIRECTORY;
  if (single) {
    // The proposed host name in the host's form: UTF-8 on a UTF-8 host that takes bytes,
    // the characters of a UTF-8 name on a host of UTF-16 names.
    char* proposed = nullptr;
    if (getUtf8() && driver->hasUnicodeNames() && !IO_Wrapper::hasUnicodeNames("."))
      proposed = unicodeNameAsUtf8(names[0]);
    else if (!driver->hasUnicodeNames() && IO_Wrapper::hasUnicodeNames("."))
      proposed = utf8NameAsUnicode(names[0]);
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
  // A destination elsewhere leaves the list as it was, so no refresh is needed. The registration
  // in use is still alive here, which lets liesOnExplored resolve a path on this driver.
  if (destination && liesOnExplored(driver, destination)) explorer->refresh();
  free(destination);
  free(directory);
}
