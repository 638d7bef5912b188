// A user interface that shows dialogs as windows of the toolkit: what the windows built
// outside the text-mode user-interface object ask of it. The text-mode object implements it.
#ifndef QV_UI_DIALOG_HOST_H
#define QV_UI_DIALOG_HOST_H

#include "foundation/types.h"
#include "interfaces/userinterface.h"

class Fenetre;
class IO_File;

class DialogHost : public UserInterface {
 public:
  using UserInterface::UserInterface;

  // Puts a window in the screen group, makes it the active one and draws it. A window
  // without a place of its own is centred in the screen area, never larger than it.
  virtual void showDialog(Fenetre* window) = 0;
  // Takes the window off the screen and out of the group, which deletes it.
  virtual void removeDialog(Fenetre* window) = 0;
  // Runs the open file chooser until a usable file is chosen and opened in the open mode
  // (OPEN_MODE_*). New text: the path, with the open file in *file; null when cancelled.
  virtual char* chooseFile(bool exitOnCancel, const char* cancelConfirmation, u32 openMode,
                           bool readOnlyFallback, const char* autoName,
                           bool* const* optionStates, IO_File** file) = 0;
};

// The file chooser's Mount and Create-directory buttons, filled in by the application at
// start-up; a null one leaves its button out.
struct T_FileChooserCallbacks {
  T_MountCallback mount;
  T_CreateDirectoryCallback createDirectory;
};
extern T_FileChooserCallbacks fileChooserCallbacks;

#endif
