// The text-mode user-interface object: every operation of UserInterface shown with the
// windows of the toolkit. It owns the screen group in which all windows stack, shows each
// dialog as a modal window inside it and keeps the dialog of each open triple until the
// close operation removes it.
#ifndef QV_APP_TEXTUSERINTERFACE_H
#define QV_APP_TEXTUSERINTERFACE_H

#include "interfaces/userinterface.h"
#include "ui/dialog_host.h"
#include "ui/geometry.h"

class CaseACocher;
class Dialogue;
class Fenetre;
class FenetreExplorer;
class FenetreCpRm;
class FenetreFichier;
class FenetreRepertoire;
class FenetreLigne;
class FenetreListe;
class InScreenGroupe;
class ScreenGroupe;
class ScrollTexte;

// The explorer actions whose engines live elsewhere: copy of the selection out, copy of a
// host file in, removal of the selection. Null ones make the explorer's key beep.
struct T_ExplorerEngineCallbacks {
  void (*copySelection)(FenetreExplorer* explorer);
  void (*copyInto)(FenetreExplorer* explorer);
  void (*removeSelection)(FenetreExplorer* explorer);
};
extern T_ExplorerEngineCallbacks explorerCallbacks;

// The Mount button of the file chooser: asks for a partition, mounts it and tells how.
void reportMountCallback();

// The status lines given to the object, drawn on the first and the last console line.
extern const char* topStatusText;
extern const char* bottomStatusText;

class TextUserInterface : public DialogHost {
 public:
  TextUserInterface(const char* topStatus, const char* bottomStatus);
  ~TextUserInterface() override;

  Rectangle getScreenArea() override;

  void openListChoice(const char* title, const char* text, const StringArray* items,
                      bool allowCancel, bool allowBack, const char* help) override;
  u64 runListChoice(bool* cancelled, bool* back) override;
  void closeListChoice() override;

  void openError(const char* text) override;
  void runError() override;
  void closeError() override;

  void openQuestion(const char* title, const char* text, const char* help) override;
  bool runQuestion(bool defaultYes) override;
  void closeQuestion() override;

  void openMessage(const char* title, const char* text, bool waitForUser,
                   const char* help) override;
  void runMessage() override;
  void closeMessage() override;

  void openNumberEntry(const char* title, const char* text, u64 min, u64 max, const u64* initial,
                       const StringArray* values, const StringArray* labels,
                       const char* help) override;
  u64 runNumberEntry(bool* cancelled) override;
  void closeNumberEntry() override;

  void openStringEntry(const char* title, const char* text, const char* help) override;
  char* runStringEntry(bool exitOnCancel) override;
  void closeStringEntry() override;

  u64 openFileChooser(const char* title, IO_Driver* driver, const StringArray* infoItems,
                      const char* nextFileText, const char* infoHeader, const char* startPath,
                      u64 optionCount, const char* const* optionLabels, bool* const* optionInitial,
                      const char* const* optionHelps, T_MountCallback mount,
                      T_CreateDirectoryCallback createDirectory, T_ViewFileCallback view,
                      const char* help) override;
  char* runFileChooser(bool* const* optionStates, bool exitOnCancel,
                       const char* cancelConfirmation) override;
  void closeFileChooser() override;
  void reportMount(const char* mountName, const char* driveLine, bool canWrite, bool canResize,
                   bool canCreate) override;

  // Runs the open chooser until a usable file is chosen and opened in the open mode
  // (OPEN_MODE_*): a file to write is checked for an automatic-naming extension, asked
  // before it is overwritten and refused when its disk has no free space, all before it is
  // opened; a file to read must exist (readOnlyFallback opens a read-only one for reading).
  // New text: the path, with the open file in *file; null when cancelled.
  char* chooseFile(bool exitOnCancel, const char* cancelConfirmation, u32 openMode,
                   bool readOnlyFallback, const char* autoName, bool* const* optionStates,
                   IO_File** file) override;

  bool showText(const char* title, const char* text, u32 flag, bool allowCancel) override;
  void showHelp(const char* help) override;

  bool openDirectoryChooser(const char* title, const char* text, IO_Driver* driver,
                            const char* startPath, const char* help) override;
  char* runDirectoryChooser(bool exitOnCancel) override;
  void closeDirectoryChooser() override;
  bool runExplorer(IO_Driver* driver) override;

  // The explorer callbacks of the user-interface object.
  static void showExplorerHelp(FenetreExplorer* explorer);
  static void createDirectoryInExplorer(FenetreExplorer* explorer);
  static void viewSelectedFile(FenetreExplorer* explorer);
  static void editSelectedFile(FenetreExplorer* explorer);
  // Copy of a host file into the explorer's directory (F7), copy of the selection out (F6)
  // and removal of the selection (F9).
  static void copyFileIntoExplorer(FenetreExplorer* explorer);
  static void copySelectedFiles(FenetreExplorer* explorer);
  static void removeSelectedFiles(FenetreExplorer* explorer);
  // The file chooser of the copies: "Copy destination" from the source name, or "File to
  // copy" without one. A new text, or null when cancelled or refused.
  static char* chooseCopyDestination(const char* sourceName);

  bool pollCancelRequest() override;
  u32 askConfirmation(const char* text) override;

  void openTransferProgress(bool isCopy) override;
  void setTransferNames(const char* source, const char* destination, bool sourceUnicode = false,
                        bool destinationUnicode = false) override;
  void setFileProgressSize(u64 bytes) override;
  void setFileProgressPosition(u64 bytes) override;
  void addFilesToDo(u64 count) override;
  void addDirectoryToDo() override;
  void fileDone() override;
  void directoryDone() override;
  void addTransferError(const char* text) override;
  void closeTransferProgress(bool notComplete) override;

  // The progress window of the copy or removal that runs, or null.
  FenetreCpRm* transferDialog = nullptr;
  void idle() override;
  void beep() override;

  // Puts a window in the screen group, makes it the active one and draws it. A window
  // without a place of its own is centred in the screen area, never larger than it.
  void showDialog(Fenetre* window) override;
  // Takes the window off the screen and out of the group, which deletes it.
  void removeDialog(Fenetre* window) override;

  // The console changed size: the screen group takes the new area (less the status lines)
  // and is drawn again when it was shown.
  void onConsoleResize(u32 columns, u32 lines);

  // Every window lives in windows, the content of screen.
  ScreenGroupe* screen;
  InScreenGroupe* windows;

  // The dialogs of the open triples.
  char* errorText;
  char* questionTitle;
  char* questionText;
  FenetreListe* listDialog;
  Dialogue* messageDialog;
  bool messageWaits;
  FenetreLigne* entryDialog;
  u64 entryMin, entryMax;
  FenetreRepertoire* directoryDialog;

  // One open file chooser: its own screen group over the console, holding the chooser and
  // the column of its panes side by side.
  struct T_FileChooserLevel {
    ScreenGroupe* screen;
    FenetreFichier* chooser;
    bool ranBefore;
    IO_Driver* driver;
    T_MountCallback mount;
    T_CreateDirectoryCallback createDirectory;
    T_ViewFileCallback view;
    u64 optionCount;
    CaseACocher** options;
    FenetreListe* information;
  };
  T_FileChooserLevel fileLevels[2];
  u64 fileLevelCount;

 private:
  Rectangle groupArea(u32 columns, u32 lines) const;
  // The help text shown (its lines broken for the screen width) and the width it was
  // broken for, while the help window is open: a resize breaks it again.
  struct T_OpenHelp {
    const char* text;
    ScrollTexte* body;
    Dialogue* dialog;
    u32 width;
  };
  T_OpenHelp openHelp;
  void wrapOpenHelp();
};

#endif
