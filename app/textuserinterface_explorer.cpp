// The user-interface object's directory chooser and explorer: the open, run and close of
// the chooser, the modal explorer and the explorer callbacks that need no copy engine.
#include <stdlib.h>
#include <string.h>

#include "app/file_choice.h"
#include "app/textuserinterface.h"
#include "app/program.h"
#include "foundation/memory.h"
#include "support/driver.h"
#include "support/io_wrapper.h"
#include "ui/console_port.h"
#include "ui/groupe.h"
#include "platform/inputevent.h"
#include "views/dirchooser.h"
#include "views/explorer.h"
#include "views/fileview.h"

// Runs the directory chooser and the explorer as modal windows of the text interface. The chooser
// is split into open, run and close, which share directoryDialog and the help context, so each
// open needs its close. The explorer lives entirely inside runExplorer, which builds it, loops on
// its commands and removes it. Its keys call back into the static methods at the end, while
// copying and removal come from explorerCallbacks; these are read when the window is built, so
// they must be set before runExplorer is called.
T_ExplorerEngineCallbacks explorerCallbacks = {nullptr, nullptr, nullptr};

namespace {

const char kExplorerHelp[] =
    "This window allows exploring a partition.\n"
    "On left is directories tree and on right list of files into current\n"
    "directory whose name is printed on top.\n"
    "\n"
    "Into directory tree, click on '+' before a directory name or select it and\n"
    "hit the '+' key to display its sub-directories, click on '-' or hit the '-'\n"
    "key to hide them. You can double click on name or hit enter key to make this\n"
    "directory the current one.\n"
    "\n"
    "List of file gives file name, file extension, file type or file size for\n"
    "standard files and modification date. Type could be:\n"
    " - <DIR>: directory,\n"
    " - <LINK>: symbolic link,\n"
    " - <BLOCK>: block device,\n"
    " - <CHAR>: character device,\n"
    " - <PIPE>: pipe,\n"
    " - <SOCK>: socket,\n"
    " - <UNKNOWN>: unknown type.\n"
    "In case you double click on a directory name, you go into this directory,\n"
    "in case you double click on a standard file, you edit it. You can select\n"
    "several files with holding the ctrl key and hitting space key or click on\n"
    "files to select. You can select files per range with holding the shift key.\n"
    "Number of selected files is displayed at bottom of the list with total number\n"
    "of files in directory.\n"
    "\n"
    "Available commands are:\n"
    " - F1: get this help.\n"
    " - F2: sort file list per name, extension, size or modification date.\n"
    " - F3: select a set of files per matching pattern.\n"
    " - F4: binary view file content. Only one file shall be selected. In case\n"
    "file contains several streams, program will request for stream to view.\n"
    " - F5: edit a file. Only one file shall be selected. In case it contains\n"
    "some binary content or is too big to fit into memory, you get the binary\n"
    "view that do not allows any modification. In case file contains several\n"
    "streams, program will request for stream to edit.\n"
    " - F6: copy a set of files. In case only one file is selected you can change\n"
    "its name, else you will have to select a directory where to copy files.\n"
    " - F7: copy a file in the current directory.\n"
    " - F8: create a directory in the current directory.\n"
    " - F9, delete or backspace: remove currently selected files and directories.\n"
    " - F10: quit explorer.\n";

const char kBuilding[] =
    "Building explorer window...\nThis can take a moment in case you explore\ncompressed "
    "backup files and your computer has not a\nlot of memory or you are into DOS.";

// Trusts the flag of a Driver and otherwise looks at the capabilities, where a single one of the
// three bits makes the driver writable.
bool isReadOnlyDriver(IO_Driver* driver) {
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk) return onDisk->isReadOnly();
  return (driver->getCapabilities() & (IO_CAP_MODIFY | IO_CAP_WRITE | IO_CAP_CREATE)) == 0;
}

void openSelected(FenetreExplorer* explorer, bool edit) {
  // A directory (".." included) is no file to view or edit.
  BasicArray<IO_DirEntry::T_FileType> types = explorer->typeTag();
  // Both counts are tested, so types[0] is read only when exactly one type exists.
  if (explorer->getSelectedRowCount() != 1 || types.getCount() != 1 ||
      types[0] == FILE_TYPE_DIRECTORY) {
    printError("You shall select one file.");
    return;
  }
  StringArray names = explorer->getSelectedNames();
  char* directory = explorer->getCurrentPath();
  if (names.getCount() == 1 && directory) {
    // The explorer gives up the focus while the viewer or editor runs and takes it back only if it
    // had it before.
    bool active = explorer->isActive();
    if (active) explorer->deactivate();
    bool changed =
        viewOrEditFile(explorer->driver, IO_Wrapper::getMountNumber(explorer->driver), directory,
                       names[0], edit, explorer->getScreenRect());
    if (active) explorer->activate(ACTIVATE_RESTORE);
    // The directory is read again only when the file was changed, and after the focus is restored.
    if (changed) explorer->refresh();
  }
  free(directory);
}

}  // namespace

// ---------------------------------------------------------------- directory chooser

bool TextUserInterface::openDirectoryChooser(const char* title, const char* text,
                                             IO_Driver* driver, const char* startPath,
                                             const char* help) {
  bool failed = false;
  FenetreRepertoire* dialog =
      new FenetreRepertoire(&failed, driver ? nullptr : startPath, false, false, title, text,
                            nullptr, kAutoSizeRect, help != nullptr);
  if (driver) failed = !dialog->showDriver(driver, startPath);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (help) dialog->setKeyBinding(CMD_HELP, KC_F1);
  directoryDialog = dialog;
  // Pushed even when help is null, because closeDirectoryChooser pops without looking.
  pushHelpContext(help);
  showDialog(dialog);
  dialog->focusTree();
  // A false result still leaves the dialog open and shown, so the caller has to close it in this
  // case too.
  return !failed;
}

// Can be called again while the dialog is open, since neither OK nor a cancel removes it. The
// returned path belongs to the caller.
char* TextUserInterface::runDirectoryChooser(bool exitOnCancel) {
  if (!directoryDialog) return nullptr;
  for (;;) {
    u32 command = directoryDialog->run();
    if (command == CMD_OK) return directoryDialog->getSelectedPath();
    if (command == CMD_HELP) {
      // Help is shown over the chooser, and the loop then resumes with the same dialog and
      // selection.
      showHelp(currentHelp());
      continue;
    }
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) {
      // With exitOnCancel a cancel ends the program with code 2; otherwise the caller sees it as
      // null.
      if (exitOnCancel) exitProgram(2);
      return nullptr;
    }
  }
}

void TextUserInterface::closeDirectoryChooser() {
  if (directoryDialog) removeDialog(directoryDialog);
  // Cleared so that a later run returns null instead of using the deleted dialog. The pop below
  // happens even without a dialog, so one open must be matched by exactly one close.
  directoryDialog = nullptr;
  popHelpContext();
}

// ---------------------------------------------------------------- explorer

bool TextUserInterface::runExplorer(IO_Driver* driver) {
  if (!driver) return false;
  // The message does not wait for the user: it only stays on screen while the explorer is built,
  // which can take long, and is closed before any error is printed.
  openMessage("Information", kBuilding, false, nullptr);
  runMessage();
  bool failed = false;
  FenetreExplorer* explorer = new FenetreExplorer(
      driver, kExplorerAllKeys, showExplorerHelp, viewSelectedFile, editSelectedFile,
      explorerCallbacks.copySelection, explorerCallbacks.copyInto, createDirectoryInExplorer,
      explorerCallbacks.removeSelection, getScreenArea(), &failed);
  closeMessage();
  if (failed) {
    char* text = driver->errorMessage("Unable to enter directory%s:%s.", nullptr, true,
                                      satSub(windowWidth(), 2));
    printError(text);
    free(text);
    // The window has not been put in the screen group yet, so it is deleted directly. After
    // showDialog only removeDialog may do that, as it deletes the window itself.
    delete explorer;
    return false;
  }
  explorer->setKeyBinding(EXPLORER_CMD_QUIT, KC_ESC);
  showDialog(explorer);
  // The explorer's work is done by its callbacks during run; a command that does not mean quit
  // just starts the next round.
  for (;;) {
    u32 command = explorer->run();
    if (command == EXPLORER_CMD_QUIT || command == CMD_CLOSE_BOX || command == CMD_CANCEL) break;
  }
  removeDialog(explorer);
  return true;
}

void TextUserInterface::showExplorerHelp(FenetreExplorer*) {
  if (userInterface) userInterface->showHelp(kExplorerHelp);
}

void TextUserInterface::createDirectoryInExplorer(FenetreExplorer* explorer) {
  // Refused before the dialog opens, so the user does not type a name that could not be created.
  if (!explorer->driver || isReadOnlyDriver(explorer->driver)) {
    printError("Chosen destination is on a read-only drive.");
    return;
  }
  char* directory = explorer->getCurrentPath();
  bool active = explorer->isActive();
  if (active) explorer->deactivate();
  // Passing the driver makes the new directory relative to the explored one. A null result means
  // nothing was created, so the refresh is skipped; free accepts the null.
  char* created = createDirectoryDialog(explorer->driver, directory);
  if (active) explorer->activate(ACTIVATE_RESTORE);
  if (created) explorer->refresh();
  free(created);
  free(directory);
}

// Viewing and editing share the same selection checks and focus handling; only the edit flag
// differs.
void TextUserInterface::viewSelectedFile(FenetreExplorer* explorer) { openSelected(explorer, false); }

void TextUserInterface::editSelectedFile(FenetreExplorer* explorer) { openSelected(explorer, true); }
