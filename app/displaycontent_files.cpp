// The file window of a display: a file of the display's explorer opened in the viewer or
// the editor over the explorer, its commands, its save question and the way back to the
// explorer.
#include <stdlib.h>

#include "app/support_display.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/stringarray.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "ui/console_port.h"
#include "ui/textwindows.h"
#include "app/displaycontent.h"
#include "views/explorer.h"
#include "views/fenetrebinview.h"
#include "views/fileview.h"

void explorerViewFileCallback(FenetreExplorer* explorerWindow) {
  DisplayContent::openExplorerSelection(explorerWindow, false);
}

void explorerEditFileCallback(FenetreExplorer* explorerWindow) {
  DisplayContent::openExplorerSelection(explorerWindow, true);
}

void DisplayContent::openExplorerSelection(FenetreExplorer* explorerWindow, bool edit) {
  // A directory (".." included) is no file to view or edit.
  BasicArray<IO_DirEntry::T_FileType> types = explorerWindow->typeTag();
  if (explorerWindow->getSelectedRowCount() != 1 || types.getCount() != 1 ||
      types[0] == FILE_TYPE_DIRECTORY) {
    printError("You shall select one file.");
    return;
  }
  SupportDisplay* holder = nullptr;
  for (ObjetEcran* p = explorerWindow->parent; p && !holder; p = p->parent)
    holder = dynamic_cast<SupportDisplay*>(p);
  if (!holder) fatalError("Unable to retrieve display of explore window.", 0, 2);
  DisplayContent* content = holder->getContent();
  if (content) content->openExplorerFile(edit);
}

Fenetre* DisplayContent::fileWindow() const {
  if (fileEditor) return fileEditor;
  return fileViewer;
}

void DisplayContent::openExplorerFile(bool edit) {
  IO_Driver* driver = display ? display->getDriver() : nullptr;
  if (!explorer || !driver || fileWindow()) return;
  StringArray names = explorer->getSelectedNames();
  char* directory = explorer->getCurrentPath();
  if (names.getCount() == 0 || !directory) {
    free(directory);
    return;
  }
  // The questions and errors of the opening are shown over an explorer that does not take
  // the keys.
  bool active = explorer->isActive();
  if (active) display->deactivateObject(explorer, true);
  FenetreBinView* viewer = nullptr;
  FenetreEdit* editor = nullptr;
  openFileContent(driver, IO_Wrapper::getMountNumber(driver), directory, names[0], edit,
                  display->getViewArea(), kFileViewerKeyMask, &viewer, kFileEditorKeyMask,
                  &editor, file);
  free(directory);
  Fenetre* window = viewer ? static_cast<Fenetre*>(viewer) : static_cast<Fenetre*>(editor);
  if (!window) {
    if (active) display->activateObject(explorer, ACTIVATE_RESTORE);
    return;
  }
  fileViewer = viewer;
  fileEditor = editor;
  display->disableObject(explorer);
  display->setFileWindowMode();
  window->hPolicy = window->vPolicy = 128;
  display->setView(window);
}

bool DisplayContent::fileWindowCommand(u32 command) {
  u32 c = command;
  bool close;
  if (fileEditor && fileEditor->isActive())
    close = handleFileEditorCommand(c, fileEditor, file);
  else if (fileViewer && fileViewer->isActive())
    close = handleFileViewerCommand(c, fileViewer, file);
  else
    return false;
  if (close) closeFileWindow();
  return c == 0;
}

void DisplayContent::closeFileWindow() {
  if (display) display->setExplorerMode();
  Fenetre* window = fileWindow();
  fileViewer = nullptr;
  fileEditor = nullptr;
  removeWindow(window);
  if (file.file && file.driver && !file.driver->closeFile(file.file)) {
    char* text = file.driver->errorMessage("Error on closing file%s:%s.", nullptr, true,
                                           satSub(windowWidth(), 2));
    printError(text);
    free(text);
  }
  file.file = nullptr;
  file.close();
  if (!explorer || !display) return;
  // A window's enabling leaves its content as it is, while its disabling took the tree,
  // the list and the buttons with it: they come back too.
  display->enableObject(explorer);
  if (explorer->content) explorer->content->enable();
  if (file.written) explorer->refresh();
  display->activateObject(explorer, ACTIVATE_RESTORE);
  // The file window gave back the cells of the explorer as they were while it was disabled.
  explorer->display();
}

void DisplayContent::saveFileWindow(const char* title, bool readOnly) {
  if (fileEditor) {
    if (fileEditor->editor->modified && userInterface &&
        userInterface->askQuestion(
            title,
            "File has been modified without being saved.\nDo you want to save it before exiting?",
            nullptr, true))
      saveFileAs(fileEditor, file);
  } else if (fileViewer && fileViewer->view->isWindowModified() && !readOnly) {
    deactivateView();
    fileViewer->view->writeBackContentWindow(BinView::REASON_EXIT);
    if (fileViewer->view->binFlags & BINVIEW_WRITTEN) file.written = 1;
    activateView();
  }
}
