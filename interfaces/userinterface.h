// The user-interface object: the one interface through which every engine reports errors,
// asks questions and lets the user choose. Engines never draw; they call the global
// userInterface, whose operations open, run and close the matching window. Every operation
// that needs an answer is an open, run and close triple, called in that order; a run may
// open other dialogs, each closed before it returns.
#ifndef QV_INTERFACES_USERINTERFACE_H
#define QV_INTERFACES_USERINTERFACE_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"

class IO_Driver;
class IO_File;
struct Rectangle;

// The file chooser's optional buttons. Mount: asks for a partition and mounts it. Create
// dir: (driver or null, directory or null) -> the new directory's path (a new text) or
// null. View file: shows the file at the path.
typedef void (*T_MountCallback)();
typedef char* (*T_CreateDirectoryCallback)(IO_Driver* driver, const char* directory);
typedef void (*T_ViewFileCallback)(const char* path);

// The answers of askConfirmation.
enum : u32 {
  CONFIRM_YES = 0,
  CONFIRM_NO = 1,
  CONFIRM_ALL = 2,
  CONFIRM_NONE = 3,
  CONFIRM_CANCEL = 4
};

class UserInterface {
 public:
  // kind: 1 for the text-mode object.
  explicit UserInterface(u32 kind);
  virtual ~UserInterface();

  // The whole area dialogs are placed in: (1, 1, width, height).
  virtual Rectangle getScreenArea() = 0;

  // List choice: OK, Cancel (Esc) when allowed, Back when allowed, Help (F1) with a help.
  virtual void openListChoice(const char* title, const char* text, const StringArray* items,
                              bool allowCancel, bool allowBack, const char* help) = 0;
  // Index of the chosen item; all ones when cancelled or gone back (the flag is set) or the
  // list is empty. Cancelling without a cancelled pointer ends the program with code 2; Back
  // without a back pointer is ignored.
  virtual u64 runListChoice(bool* cancelled, bool* back) = 0;
  virtual void closeListChoice() = 0;

  // The error box; the text is copied at open.
  virtual void openError(const char* text) = 0;
  virtual void runError() = 0;
  virtual void closeError() = 0;

  virtual void openQuestion(const char* title, const char* text, const char* help) = 0;
  // True for Yes; the Yes button has the focus when defaultYes.
  virtual bool runQuestion(bool defaultYes) = 0;
  virtual void closeQuestion() = 0;

  // Without waitForUser the window has no button and stays shown until closed.
  virtual void openMessage(const char* title, const char* text, bool waitForUser,
                           const char* help) = 0;
  virtual void runMessage() = 0;
  virtual void closeMessage() = 0;

  // The file chooser: browses the driver, or the path layer without one, from the start
  // path (the current directory without one). Information items, the next-file text and
  // the header fill the panes on its right; options are check boxes (labels, initial
  // states, help texts) in the "Options" pane; each callback given adds its button. At most
  // two choosers are open at once; the new count of open choosers is returned.
  virtual u64 openFileChooser(const char* title, IO_Driver* driver, const StringArray* infoItems,
                              const char* nextFileText, const char* infoHeader,
                              const char* startPath, u64 optionCount,
                              const char* const* optionLabels, bool* const* optionInitial,
                              const char* const* optionHelps, T_MountCallback mount,
                              T_CreateDirectoryCallback createDirectory, T_ViewFileCallback view,
                              const char* help) = 0;
  // The absolute path of the chosen file (a new text), the options' states copied into
  // optionStates; null when cancelled. A confirmation text is asked before a cancel is
  // taken; exitOnCancel ends the program with code 2 on cancel.
  virtual char* runFileChooser(bool* const* optionStates, bool exitOnCancel,
                               const char* cancelConfirmation) = 0;
  virtual void closeFileChooser() = 0;
  // Tells how a partition was mounted and adds the mount to the open chooser.
  virtual void reportMount(const char* mountName, const char* driveLine, bool canWrite,
                           bool canResize, bool canCreate) = 0;

  // One-line number entry of a value within min..max. initial may be null (the field then
  // starts with the maximum); values, when given, are offered in a list (labels: the texts
  // the field takes for each, may be null).
  virtual void openNumberEntry(const char* title, const char* text, u64 min, u64 max,
                               const u64* initial, const StringArray* values,
                               const StringArray* labels, const char* help) = 0;
  // The number, always within min..max; 0 with the flag set when cancelled. Cancelling
  // without a flag pointer ends the program with code 2.
  virtual u64 runNumberEntry(bool* cancelled) = 0;
  virtual void closeNumberEntry() = 0;

  virtual void openStringEntry(const char* title, const char* text, const char* help) = 0;
  // A new non-empty text, or null when cancelled; cancelling with exitOnCancel ends the
  // program with code 2.
  virtual char* runStringEntry(bool exitOnCancel) = 0;
  virtual void closeStringEntry() = 0;

  // The directory chooser over a driver (the path layer's drives without one), from the
  // start path; a Help button when help is given. True when it could enter the start
  // directory.
  virtual bool openDirectoryChooser(const char* title, const char* text, IO_Driver* driver,
                                    const char* startPath, const char* help) = 0;
  // The chosen directory (a new text); null on Cancel, or the program ends with code 2
  // when exitOnCancel.
  virtual char* runDirectoryChooser(bool exitOnCancel) = 0;
  virtual void closeDirectoryChooser() = 0;

  // A modal explorer over the driver, run until it is closed; false when its first
  // directory could not be entered (reported).
  virtual bool runExplorer(IO_Driver* driver) = 0;

  // A scrollable text, waited on; true when the user cancelled. flag: callers pass 1.
  virtual bool showText(const char* title, const char* text, u32 flag, bool allowCancel) = 0;
  // The help text in a "Help" window; nothing when null.
  virtual void showHelp(const char* help) = 0;

  // Hands pending input to the screen without waiting; true when a Cancel command came.
  virtual bool pollCancelRequest() = 0;

  // Progress of a copy or a removal, between an open and a close: names of the entry being
  // transferred (with whether each names 16-bit units), the bytes of the current file, the counts of files and directories to do
  // and done, and the errors met. The close shows the end of the run and waits for the
  // user. This base shows nothing.
  virtual void openTransferProgress(bool isCopy);
  virtual void setTransferNames(const char* source, const char* destination,
                                bool sourceUnicode = false, bool destinationUnicode = false);
  virtual void setFileProgressSize(u64 bytes);
  virtual void setFileProgressPosition(u64 bytes);
  virtual void addFilesToDo(u64 count);
  virtual void addDirectoryToDo();
  virtual void fileDone();
  virtual void directoryDone();
  virtual void addTransferError(const char* text);
  virtual void closeTransferProgress(bool notComplete);

  // Yes, No, All, None or Cancel (CONFIRM_*).
  virtual u32 askConfirmation(const char* text) = 0;
  virtual void idle() = 0;
  virtual void beep() = 0;

  // Sector transfers ask this between chunks: true when the user wants to stop. The
  // explorer's object asks "Do you want to cancel read/write of sectors?" first; this
  // base never stops a transfer.
  virtual bool pollTransferCancel();
  // A cancel answers the run it was given in: every run forgets it when it ends.
  virtual void forgetTransferCancel();

  void showError(const char* text);
  bool askQuestion(const char* title, const char* text, const char* help, bool defaultYes);
  void showMessage(const char* title, const char* text, bool waitForUser, const char* help);

  // Beeps at most once a second while beeps are pending.
  void throttledBeep();
  bool isBeepPending() const { return beepPending; }
  void setBeepPending(bool pending) { beepPending = pending; }

  // Help contexts: one entry per open dialog that takes a help text (null included).
  void pushHelpContext(const char* help);
  void popHelpContext();
  const char* currentHelp() const;

  // nonInteractive clears the interactive mode for good.
  void setModes(bool beepOnErrors, bool nonInteractive, u32 fatalInWindow);
  bool isInteractive() const { return interactive; }
  bool beepsOnErrors() const { return beepOnErrors; }
  bool fatalTextsInWindow() const { return fatalInWindow != 0; }

  u32 getKind() const { return kind; }

  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

 private:
  BasicArray<bool> helpGiven;
  StringArray helpTexts;
  bool beepPending;
  u64 lastBeep;
  u32 kind;
  bool interactive;
  bool beepOnErrors;
  u32 fatalInWindow;
};

// The one user-interface object, or null before it exists and after shutdown.
extern UserInterface* userInterface;

// Shows the error box. An empty text is a fatal error; without a user-interface object the
// text ends the program as a fatal error. beepFirst beeps once before the box.
void printError(const char* text);
void printErrorEx(const char* text, bool beepFirst);
// The information window, waited on, on the global object.
void showInformation(const char* title, const char* text);

// false without a user-interface object.
bool pollTransferCancel();

// Raw-file hooks, set by the user-interface object and cleared at exit.
// Runs the raw-file dialog: a new heap path or null; a file the dialog opened itself comes
// back through `file`.
typedef char* (*T_RawFileOpenCallback)(IO_File** file);
typedef char* (*T_RawFileCreateCallback)(IO_File** file);
typedef void (*T_RawFileErrorCallback)(const char* text);
extern T_RawFileOpenCallback rawFileOpenCallback;
extern T_RawFileCreateCallback rawFileCreateCallback;
extern T_RawFileErrorCallback rawFileErrorCallback;

#endif
