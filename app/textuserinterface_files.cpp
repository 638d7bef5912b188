// The text-mode user-interface object's file choosers: up to two levels, each with its own
// screen group holding the chooser and its panes, and the checks for opening or creating
// the chosen file.
#include <string.h>

#include "app/file_choice.h"
#include "interfaces/options_interfaces.h"
#include "app/program.h"
#include "app/textuserinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "support/io_wrapper.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/listwindows.h"
#include "ui/widgets.h"

namespace {

// Closes the help of a chooser that has an Options pane, so such a chooser has a help text, and
// with it F1, even when the caller gave none.
const char kOptionsKeysHint[] =
    "To be able to reach the options window without mouse,\n"
    "you have to use the \"Alt+Tab\" or \"Ctrl+Tab\" keys.";

// Appends a text to the help being built, a blank line between texts.
void appendHelp(char*& help, const char* text) {
  // A null text adds nothing, so optional helps can be passed unchecked. The first text starts the
  // help as a heap copy; later ones follow it, so A and then B give A, a blank line, B.
  if (text == nullptr) return;
  if (help == nullptr) {
    help = checkedStrdup(text);
    return;
  }
  // The old help is an argument of the format, so it is freed only after the joined text is built.
  char* joined = formatHeapText("%s\n\n%s", help, text);
  free(help);
  help = joined;
}

// Binds the keys on a pane beside the chooser, so that Esc and F1 send their commands to
// runFileChooser from there too. Without a help text F1 stays unbound, as there would be nothing
// to show.
void bindPaneKeys(Fenetre* pane, bool withHelp) {
  pane->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (withHelp) pane->setKeyBinding(CMD_HELP, KC_F1);
}

// The message of a failed check on the chosen file, with the last error of the driver or
// the path layer.
char* fileErrorMessage(IO_Driver* driver, const char* format, const char* path) {
  // Two columns less than the window: 80 gives 78. Windows of 2 columns or fewer give 1, because
  // the unsigned subtraction would otherwise yield 0 or wrap round to a huge width.
  u32 width = windowWidth() > 2 ? windowWidth() - 2 : 1;
  return driver ? driver->errorMessage(format, path, false, width)
                : IO_Wrapper::formatError(format, path, false, width);
}

// Call it straight after the failed operation: the text comes from the last error, which another
// call on the driver or the path layer may replace.
void showFileError(IO_Driver* driver, const char* format, const char* path) {
  char* message = fileErrorMessage(driver, format, path);
  printError(message);
  free(message);
}

// A null driver means that the path belongs to IO_Wrapper, otherwise to the driver. The other
// helpers here make the same choice, so one path is checked, opened and measured by the same side.
bool checkAccess(IO_Driver* driver, const char* path, u32 bits) {
  return driver ? driver->checkAccess(path, bits) : IO_Wrapper::checkAccess(path, bits);
}

// The file has to be closed on the side that opened it: the driver's closeFile with a driver,
// IO_Wrapper::close without one. chooseFile keeps to this pairing.
IO_File* openChosen(IO_Driver* driver, const char* path, u32 mode) {
  return driver ? driver->openRegularFile(path, mode, nullptr, nullptr)
                : IO_Wrapper::openFile(path, mode, nullptr, nullptr);
}

// Free space where the file is or will be: at the file itself when it exists, else in the
// directory that will hold it.
u64 freeSpaceFor(IO_Driver* driver, const char* path, bool exists) {
  char* place = nullptr;
  if (exists) {
    place = checkedStrdup(path);
  } else if (driver == nullptr) {
    place = IO_Wrapper::splitLastComponent(path, nullptr, nullptr);
  } else {
    const char* last = strrchr(path, pathSeparator);
    size_t length = last ? size_t(last - path) : 0;
    // The directory is what stands before the last separator. With '/' as separator, "/home/x"
    // gives "/home"; "/x" would give length 0, so 1 is used to keep the root "/"; a bare "x" gives
    // ".".
    if (last && length == 0) length = 1;
    place = last ? (char*)allocateMemory(length + 1) : checkedStrdup(".");
    if (last) {
      memcpy(place, path, length);
      place[length] = 0;
    }
  }
  u64 space = driver ? driver->getFreeSpace(place) : IO_Wrapper::getFreeSpace(place);
  free(place);
  return space;
}

}  // namespace

// Builds one chooser level and shows it without waiting for an answer. runFileChooser then waits,
// as many times as needed, and closeFileChooser takes the level down. The result is the new number
// of open levels, 1 or 2.
u64 TextUserInterface::openFileChooser(const char* title, IO_Driver* driver,
                                       const StringArray* infoItems, const char* nextFileText,
                                       const char* infoHeader, const char* startPath,
                                       u64 optionCount, const char* const* optionLabels,
                                       bool* const* optionInitial, const char* const* optionHelps,
                                       T_MountCallback mount,
                                       T_CreateDirectoryCallback createDirectory,
                                       T_ViewFileCallback view, const char* help) {
  // Tested before anything is built, since the count is used below as the index of the new level:
  // only indexes 0 and 1 are reached.
  if (fileLevelCount >= 2) fatalError("Error: operation not permitted", FATAL_CALL_TREE, 1);
  if (fileLevelCount > 0) {
    // A chooser opened from another one keeps to the plain choice of a file.
    infoItems = nullptr;
    nextFileText = nullptr;
    infoHeader = nullptr;
    // With a count of 0 the labels, start values and helps of the options are not read, so their
    // pointers can stay as they are.
    optionCount = 0;
    mount = nullptr;
    createDirectory = nullptr;
    view = nullptr;
  }

  // The help is put together in a fixed order: the caller's text, the mount text, the help of each
  // option, then the keys hint.
  char* fullHelp = help ? checkedStrdup(help) : nullptr;
  if (mount != nullptr) appendHelp(fullHelp, kMountHelpText);
  if (optionCount > 0) {
    for (u64 i = 0; i < optionCount; i++)
      if (optionHelps != nullptr) appendHelp(fullHelp, optionHelps[i]);
    appendHelp(fullHelp, kOptionsKeysHint);
  }
  // Pushed even when null, because closeFileChooser pops one context for each level, with or
  // without a help.
  pushHelpContext(fullHelp);
  // Taken before the string is freed; from here on the flag alone decides whether F1 is bound on
  // the chooser and its panes.
  bool hasHelp = fullHelp != nullptr;
  free(fullHelp);

  T_FileChooserLevel& level = fileLevels[fileLevelCount];
  // Parts that this call does not build must read as null or 0: reportMount tests information,
  // runFileChooser counts up to optionCount, and closeFileChooser frees options.
  memset(&level, 0, sizeof level);
  level.driver = driver;
  level.mount = mount;
  level.createDirectory = createDirectory;
  level.view = view;

  InScreenGroupe* inner = new InScreenGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  Rectangle area = getScreenArea();
  level.screen = new ScreenGroupe(inner, area, nullptr);
  // The constructor only sets this flag when the start directory fails. The error is reported at
  // the end, once the screen is displayed and the level counted.
  bool enterFailed = false;
  level.chooser = new FenetreFichier(&enterFailed, title, startPath, driver, mount != nullptr,
                                     createDirectory != nullptr, view != nullptr, hasHelp, nullptr);
  if (hasHelp) level.chooser->setKeyBinding(CMD_HELP, KC_F1);
  inner->add(level.chooser);

  bool panes = optionCount > 0 || nextFileText != nullptr || infoItems != nullptr ||
               infoHeader != nullptr;
  if (panes) {
    InScreenGroupe* column = new InScreenGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
    column->hPolicy = 0;
    if (optionCount > 0) {
      level.optionCount = optionCount;
      // The boxes are held in two arrays: this one lasts as long as the level, so that
      // runFileChooser can read the checked states, while the ObjetEcran one only serves to build
      // the dialogue.
      level.options = (CaseACocher**)allocateMemory(sizeof(CaseACocher*) * size_t(optionCount));
      ObjetEcran** boxes = (ObjetEcran**)allocateMemory(sizeof(ObjetEcran*) * size_t(optionCount));
      for (u64 i = 0; i < optionCount; i++) {
        // An option starts unchecked when the whole array of start values is missing, and also
        // when its own entry is null.
        bool checked = optionInitial != nullptr && optionInitial[i] != nullptr && *optionInitial[i];
        level.options[i] = new CaseACocher(optionLabels ? optionLabels[i] : "", checked ? 1 : 0,
                                           nullptr, nullptr, nullptr);
        boxes[i] = level.options[i];
      }
      Dialogue* options = new Dialogue("Options", size_t(optionCount), boxes, 0, 0, nullptr,
                                       NO_INDEX, nullptr, kAutoSizeRect);
      free(boxes);
      bindPaneKeys(options, hasHelp);
      column->add(options);
    }
    if (nextFileText != nullptr) {
      u32* colours = newColourTable();
      colours[CR_LABEL_BACK] = 4;
      ObjetEcran* body[1] = {new Texte(nextFileText, nullptr, colours)};
      Dialogue* next = new Dialogue("Next file", 1, body, 0, 0, nullptr, NO_INDEX, nullptr,
                                    kAutoSizeRect);
      bindPaneKeys(next, hasHelp);
      column->add(next);
    }
    if (infoItems != nullptr || infoHeader != nullptr) {
      // Stands in for missing items, so that a header given alone still gets its pane.
      StringArray none;
      level.information = new FenetreListe("Information", infoHeader, infoItems ? infoItems : &none,
                                           0, 0, nullptr, nullptr, kAutoSizeRect);
      level.information->hPolicy = 0;
      level.information->vPolicy = 128;
      level.information->maxHeight = SIZE_UNLIMITED;
      // The list scrolls sideways: a line longer than a third of the screen (a drive line
      // of a deep mount point) must not widen the panes and squeeze the chooser's lists to
      // a few columns. A drive line of a name that fits its column (29 characters, the
      // frame and the bar's column) always has its room.
      u32 third = rectWidth(area) / 3;
      // Two columns are taken off the third, and the width never falls below 30: a screen of 80
      // columns has a third of 26 and gives 30, one of 120 has a third of 40 and gives 38.
      if (level.information->list != nullptr)
        level.information->list->setMaxWidth(third > 32 ? third - 2 : 30);
      bindPaneKeys(level.information, hasHelp);
      column->add(level.information);
    }
    inner->add(column);
  }

  level.screen->setPlace(area);
  windows->add(level.screen);
  windows->activateObject(level.screen, ACTIVATE_RESTORE);
  level.screen->activateObject(level.chooser, ACTIVATE_RESTORE);
  level.screen->display();
  level.ranBefore = false;
  // From here on this level is the top one, which runFileChooser, chooseFile and reportMount work
  // on.
  fileLevelCount++;
  if (enterFailed) level.chooser->reportDirectoryError();
  return fileLevelCount;
}

// Runs the top level until a path is chosen or the choice is cancelled; the other commands are
// served inside the loop and the chooser goes on. The path returned is a heap string that the
// caller frees. Null means no level, a cancel, or an OK for which the chooser had no path.
char* TextUserInterface::runFileChooser(bool* const* optionStates, bool exitOnCancel,
                                        const char* cancelConfirmation) {
  if (fileLevelCount == 0) return nullptr;
  T_FileChooserLevel& level = fileLevels[fileLevelCount - 1];
  // Cleared before the run, so a cancel or an OK without a path leaves every state false, whatever
  // the boxes show.
  if (optionStates != nullptr)
    for (u64 i = 0; i < level.optionCount; i++)
      if (optionStates[i] != nullptr) *optionStates[i] = false;
  // A level that has already given an answer reads its directory again, as files may have been
  // created or removed since. A failure is reported, but the chooser still runs.
  if (level.ranBefore && !level.chooser->readDirectory("", false))
    level.chooser->reportDirectoryError();
  for (;;) {
    u32 command = runModal(level.screen);
    switch (command) {
      case CMD_OK: {
        char* path = level.chooser->getFilePath();
        if (path != nullptr && optionStates != nullptr)
          for (u64 i = 0; i < level.optionCount; i++)
            if (optionStates[i] != nullptr) *optionStates[i] = level.options[i]->checked != 0;
        level.ranBefore = true;
        return path;
      }
      case CMD_CANCEL:
        // Answering no leaves only the switch, so the loop shows the chooser again. Without a
        // confirmation text the cancel takes effect at once.
        if (cancelConfirmation != nullptr &&
            !askQuestion("Confirmation", cancelConfirmation, nullptr, false))
          break;
        if (exitOnCancel) exitProgram(2);
        level.ranBefore = true;
        return nullptr;
      case CMD_HELP:
        showHelp(currentHelp());
        break;
      case CMD_MOUNT:
        // The chooser is not updated here: a new drive gets into its list through reportMount,
        // which adds it to the top level.
        if (level.mount) level.mount();
        break;
      case CMD_CREATE_DIRECTORY:
        if (level.createDirectory) {
          // The callback returns the new directory as a heap string, freed below, or null when
          // there is none to enter; in that case the chooser stays where it was.
          char* created = level.createDirectory(level.driver, nullptr);
          if (created != nullptr) {
            if (!level.chooser->enterDirectory(created)) level.chooser->reportDirectoryError();
            free(created);
          }
        }
        break;
      case CMD_VIEW_FILE:
        if (level.view) {
          char* path = level.chooser->getFilePath();
          level.view(path);
          free(path);
        }
        break;
      default:
        break;
    }
  }
}

// Takes down the top level, so nested choosers close in the reverse order of opening. With no
// level open it returns before the pop, which would otherwise remove the help context of another
// dialog.
void TextUserInterface::closeFileChooser() {
  if (fileLevelCount == 0) return;
  fileLevelCount--;
  T_FileChooserLevel& level = fileLevels[fileLevelCount];
  level.screen->undisplay();
  windows->remove(level.screen);
  // Frees the array of pointers only, not the boxes it points to. It is null for a level without
  // options, which free accepts.
  free(level.options);
  memset(&level, 0, sizeof level);
  popHelpContext();
}

// The first right that is missing, in the order write, resize, create, picks the message. A
// partition that can be written and can create files but not resize them gets the text about
// modifying content.
void TextUserInterface::reportMount(const char* mountName, const char* driveLine, bool canWrite,
                                    bool canResize, bool canCreate) {
  const char* format;
  if (!canWrite)
    format = "Partition has been mounted as %s (read-only).";
  else if (!canResize)
    format = "Partition has been mounted as %s (modify file content without\nchanging their size).";
  else if (!canCreate)
    format = "Partition has been mounted as %s (overwrite existing files,\nno file creation).";
  else
    format = "Partition has been mounted as %s.";
  char* text = formatHeapText(format, mountName ? mountName : "");
  if (fileLevelCount > 0) {
    T_FileChooserLevel& level = fileLevels[fileLevelCount - 1];
    // The chooser and its Information pane are brought up to date before the message waits for the
    // user. With no chooser open, only the message is shown.
    level.chooser->addDrive(mountName);
    if (level.information != nullptr && driveLine != nullptr) level.information->AddItem(driveLine);
  }
  showMessage("Information", text, true, nullptr);
  free(text);
}

// Repeats runFileChooser until the chosen file passes its checks and opens, or the user cancels.
// Each refusal shows its error, frees the path and goes back to the chooser. With a null file
// argument the opened file is closed again at once, so the call then only proves that it opens,
// though a new file has been created or an old one truncated by then.
char* TextUserInterface::chooseFile(bool exitOnCancel, const char* cancelConfirmation,
                                    u32 openMode, bool readOnlyFallback, const char* autoName,
                                    bool* const* optionStates, IO_File** file) {
  if (file) *file = nullptr;
  // Every check and opening below goes through the driver of the top level, the one whose chooser
  // gives the path.
  IO_Driver* driver = fileLevelCount > 0 ? fileLevels[fileLevelCount - 1].driver : nullptr;
  for (;;) {
    char* path = runFileChooser(optionStates, exitOnCancel, cancelConfirmation);
    if (path == nullptr) return nullptr;
    IO_File* opened = nullptr;
    if (openMode == OPEN_MODE_TRUNCATE || openMode == OPEN_MODE_CREATE) {
      // Applies only when an automatic name is in use; otherwise a numeric extension is accepted.
      if (autoName != nullptr && autoName[0] != 0 && hasNumericExtension(path, true)) {
        printError("With automatic naming, extension of file\ncannot be a number greater than 0.");
        free(path);
        continue;
      }
      u32 mode = OPEN_MODE_CREATE;
      bool exists = checkAccess(driver, path, 0);
      if (exists) {
        if (!checkAccess(driver, path, ACCESS_WRITE)) {
          printError("This file already exist and cannot be overwritten.");
          free(path);
          continue;
        }
        // A file the program holds open (the image shown, for one) is refused before the
        // question whether to overwrite it.
        IO_File* probe = openChosen(driver, path, OPEN_MODE_READ);
        // The probe is closed before the real opening. A probe that fails for another reason than
        // being already open does not refuse the file: the opening below reports what is wrong.
        if (probe) {
          if (driver)
            driver->closeFile(probe);
          else
            IO_Wrapper::close(probe);
        } else if ((driver ? driver->getError() : IO_Wrapper::lastErrorCode()) ==
                   IO_ERROR_ALREADY_OPENED) {
          showFileError(driver, "Error opening/creating file%s:%s.", path);
          free(path);
          continue;
        }
        if (!askQuestion("!!!!! Warning !!!!!",
                         "This file already exist. Do you want to overwrite it?", nullptr, false)) {
          free(path);
          continue;
        }
        mode = OPEN_MODE_TRUNCATE;
      }
      // The free space is checked before the file is opened: opening truncates or creates
      // it, and a refusal must leave the disk as it was.
      OptionsIowrap* options = getOptionsIowrap();
      // Without an options object the check is made as if it were switched on. Only a free space
      // of exactly 0 refuses; a disk with little space left passes.
      if ((options == nullptr || options->getVerifyFreeSize()) &&
          freeSpaceFor(driver, path, exists) == 0) {
        printError("There was not enough free space on chosen disk.");
        free(path);
        continue;
      }
      opened = openChosen(driver, path, mode);
    } else {
      if (!checkAccess(driver, path, 0)) {
        showFileError(driver, "The file%s does not exist:%s.", path);
        free(path);
        continue;
      }
      u32 mode = openMode;
      // The fallback lowers the mode before the opening, on the result of the access check; an
      // opening that fails is not tried again as read-only.
      if (readOnlyFallback && !checkAccess(driver, path, ACCESS_WRITE)) mode = OPEN_MODE_READ;
      opened = openChosen(driver, path, mode);
    }
    // An image already open for another display is chosen by its path alone: the caller
    // finds the support that holds it.
    if (opened == nullptr && readOnlyFallback && file != nullptr && driver == nullptr &&
        IO_Wrapper::lastErrorCode() == IO_ERROR_ALREADY_OPENED) {
      *file = nullptr;
      // The caller tells this case from a cancel by the path: here it is set while *file is null,
      // after a cancel both are null.
      return path;
    }
    if (opened == nullptr) {
      showFileError(driver, "Error opening/creating file%s:%s.", path);
      free(path);
      continue;
    }
    if (file)
      *file = opened;
    else if (driver)
      driver->closeFile(opened);
    else
      IO_Wrapper::close(opened);
    return path;
  }
}
