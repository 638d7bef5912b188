// The user-interface object: the one interface through which every engine reports errors,
// asks questions and lets the user choose. Engines never draw; they call the global
// userInterface, whose operations open, run and close the matching window. Every operation
// that needs an answer is an open, run and close triple, called in that order.
#ifndef QV_APP_USERINTERFACE_H
#define QV_APP_USERINTERFACE_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"

class IO_File;

class UserInterface {
 public:
  explicit UserInterface(u32 kind);
  virtual ~UserInterface();

  // List choice: OK, Cancel (Esc) when allowed, Back when allowed, Help (F1) with a help.
  virtual void openListChoice(const char* title, const char* text, const StringArray* items,
                              bool allowCancel, bool allowBack, const char* help) = 0;
  // Index of the chosen item; all ones when cancelled or gone back (the flag is set) or the
  // list is empty. Cancelling without a cancelled pointer ends the program with code 2.
  virtual u64 runListChoice(bool* cancelled, bool* back) = 0;
  virtual void closeListChoice() = 0;

  virtual void openError(const char* text) = 0;
  virtual void runError() = 0;
  virtual void closeError() = 0;

  virtual void openQuestion(const char* title, const char* text, const char* help) = 0;
  virtual bool runQuestion(bool defaultYes) = 0;
  virtual void closeQuestion() = 0;

  virtual void openMessage(const char* title, const char* text, bool waitForUser,
                           const char* help) = 0;
  virtual void runMessage() = 0;
  virtual void closeMessage() = 0;

  // Hands pending input to the screen without waiting; true when a Cancel command came.
  virtual bool pollCancelRequest() = 0;
  // Sector transfers ask this between chunks: true when the user wants to stop. The
  // explorer's object asks "Do you want to cancel read/write of sectors?" first; this
  // base never stops a transfer.
  virtual bool pollTransferCancel();
  virtual void beep() = 0;

  void showError(const char* text);
  bool askQuestion(const char* title, const char* text, const char* help, bool defaultYes);
  void showMessage(const char* title, const char* text, bool waitForUser, const char* help);

  // Help contexts: one entry per open dialog that takes a help text (null included).
  void pushHelpContext(const char* help);
  void popHelpContext();
  const char* currentHelp() const;

  u32 getKind() const { return kind; }

  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

 private:
  BasicArray<bool> helpGiven;
  StringArray helpTexts;
  u32 kind;
};

// The one user-interface object, or null before it exists and after shutdown.
extern UserInterface* userInterface;

// Shows the error box. An empty text is a fatal error; without a user-interface object the
// text ends the program as a fatal error.
void printError(const char* text);
void printErrorEx(const char* text, bool beepFirst);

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
