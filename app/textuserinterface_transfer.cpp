// The copy and remove progress of the text-mode user-interface object: one progress
// window per run, driven by the engines through the progress operations.
#include <stdlib.h>

#include "app/textuserinterface.h"
#include "ui/groupe.h"
#include "ui/listwindows.h"
#include "ui/shown_names.h"
#include "views/fenetrecprm.h"
#include "views/progressline.h"

// A window left from an earlier run is ended first, as not complete, which waits for the user's
// Ok. A cancel request still pending is dropped so that it does not stop the new run.
void TextUserInterface::openTransferProgress(bool isCopy) {
  if (transferDialog) closeTransferProgress(true);
  forgetTransferCancel();
  transferDialog = new FenetreCpRm(isCopy, getScreenArea());
  showDialog(transferDialog);
}

void TextUserInterface::setTransferNames(const char* source, const char* destination,
                                         bool sourceUnicode, bool destinationUnicode) {
  if (transferDialog == nullptr) return;
  // Both shown forms are heap strings made for this call and freed once the window has been given
  // them.
  char* shownSource = shownName(source, sourceUnicode);
  char* shownDestination = shownName(destination, destinationUnicode);
  transferDialog->setNames(shownSource, shownDestination);
  free(shownSource);
  free(shownDestination);
}

void TextUserInterface::setFileProgressSize(u64 bytes) {
  if (transferDialog && transferDialog->progressLine) transferDialog->progressLine->setMaximum(bytes);
}

void TextUserInterface::setFileProgressPosition(u64 bytes) {
  if (transferDialog && transferDialog->progressLine) transferDialog->progressLine->setPosition(bytes);
}

void TextUserInterface::addFilesToDo(u64 count) {
  if (transferDialog) transferDialog->addFiles(count);
}

void TextUserInterface::addDirectoryToDo() {
  if (transferDialog) transferDialog->addDirectory();
}

void TextUserInterface::fileDone() {
  if (transferDialog) transferDialog->fileDone();
}

void TextUserInterface::directoryDone() {
  if (transferDialog) transferDialog->directoryDone();
}

void TextUserInterface::addTransferError(const char* text) {
  if (transferDialog == nullptr) return;
  char* shown = shownName(text ? text : "", false);
  transferDialog->errorList->AddError(shown);
  free(shown);
}

// Shows the end state, waits for the user, then removes the window. The cancel request is dropped
// even when no window is open.
void TextUserInterface::closeTransferProgress(bool notComplete) {
  forgetTransferCancel();
  if (transferDialog == nullptr) return;
  FenetreCpRm* dialog = transferDialog;
  dialog->showEnd(notComplete);
  // Esc is unbound and Cancel disabled: the command that comes is the user's Ok.
  dialog->run();
  // Cleared before the window is removed, so the progress operations, which all test this pointer,
  // do nothing from then on.
  transferDialog = nullptr;
  removeDialog(dialog);
}
