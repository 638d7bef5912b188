// The file-choice windows: the file chooser (FenetreFichier) with its file-name field, the
// files, directories and drives of the current directory, and the dialogs built on it (the
// create-directory question, the disk-image open and create dialogs). Paths go through the
// path layer, or through the one driver a chooser is given.
#ifndef QV_APP_FILE_CHOICE_H
#define QV_APP_FILE_CHOICE_H

#include "interfaces/userinterface.h"
#include "ui/fenetre.h"

class IO_Driver;
class IO_File;
class Ligne;
class SimpleListe;

// The commands of the chooser's lists and buttons.
enum : u32 {
  CMD_FILE_CHOSEN = 11,
  CMD_DIRECTORY_CHOSEN = 12,
  CMD_DRIVE_CHOSEN = 13,
  CMD_MOUNT = 14,
  CMD_CREATE_DIRECTORY = 15,
  CMD_VIEW_FILE = 16
};

class FenetreFichier : public Fenetre {
 public:
  // Lists the start path (a directory, or a file or pattern in a directory; the current
  // directory without one). When it cannot be entered the current directory is listed, the
  // start path is put into the file-name field and *enterFailed is set. Each has* flag adds
  // its button; a driver replaces the path layer and leaves out the drives list.
  FenetreFichier(bool* enterFailed, const char* title, const char* startPath, IO_Driver* driver,
                 bool hasMount, bool hasCreateDir, bool hasView, bool hasHelp, u32* colours);
  ~FenetreFichier() override;

  void handleEvent(InputEvent& event) override;

  // New text: the field's text made absolute (a plain copy when that cannot be done).
  char* getFilePath();
  // Lists the current directory filtered by a pattern. With enter, the path is a directory
  // to enter, or a directory part to enter followed by the pattern. False, with the listing
  // unchanged, when a directory could not be entered or read.
  bool readDirectory(const char* path, bool enter);
  // Enters the directory and lists it with the saved pattern.
  bool enterDirectory(const char* path);
  // The error box "Unable to enter directory" with the last error of the driver or the
  // path layer.
  void reportDirectoryError();
  // Adds a drive to the sorted drives list (nothing without one).
  void addDrive(const char* drive);
  // Makes the drive of the current directory the drives list's current item.
  void selectCurrentDrive();
  bool loadStart(const char* startPath);

  Ligne* nameField;
  SimpleListe* files;
  SimpleListe* directories;
  SimpleListe* drives;  // null with a fixed driver
  Ligne* currentLine;
  IO_Driver* driver;    // not owned
  char* savedPattern;
  // Why the start path could not be entered, until it is reported.
  char* startError;

 private:
  char* directoryErrorText();
  bool listedDirectory(const char* name);
  bool ignoresCase();
  // The names of the listed directory are 16-bit units; and those a typed path leads to.
  bool unicodeNames();
  bool unicodeNamesOf(const char* path);
  // New text: the name or path the field's text stands for.
  char* typedText();
  // The field shows the name as the console draws it.
  void showInField(const char* name);
};

// Start-up: registers the module's clean-up with the exit handlers.
void initFileChoice();

// Asks for a directory name and creates it in the directory (else the driver's, else the
// path layer's current directory). New text: the created path (relative when no directory
// was given), or null when cancelled or refused (the error is shown).
char* createDirectoryDialog(IO_Driver* driver, const char* directory);

// The raw-file support's dialogs: an existing disk-image file to open, and one to create
// (an existing one is overwritten after a question). New text: the path, with the file
// opened in *file; null when cancelled.
char* openRawFileDialog(IO_File** file);
char* createRawFileDialog(IO_File** file);

// New text: a drive-list line, the drive name and its free space.
char* driveLabelLine(const char* drive);

// The name ends in "." and three characters of which the last two are a decimal number
// (not 0 with nonZero), and that last "." is in its last component.
bool hasNumericExtension(const char* name, bool nonZero);

// The texts of the chooser's help and messages.
extern const char* const kMountHelpText;

#endif
