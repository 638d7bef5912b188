// The user-interface object's shared behaviour: the help-context stack, the open-run-close
// helpers, the throttled beep, and the error report that works with or without an object.
#include "interfaces/userinterface.h"

#include "foundation/memory.h"
#include "foundation/clock.h"

UserInterface* userInterface = nullptr;
T_RawFileOpenCallback rawFileOpenCallback = nullptr;
T_RawFileCreateCallback rawFileCreateCallback = nullptr;
T_RawFileErrorCallback rawFileErrorCallback = nullptr;

// With no beep pending the first beep does not wait, although lastBeep already holds the time of
// construction.
UserInterface::UserInterface(u32 kind_)
    : beepPending(false),
      lastBeep(clockMilliseconds()),
      kind(kind_),
      interactive(true),
      beepOnErrors(false),
      fatalInWindow(1) {}

UserInterface::~UserInterface() {}

// These base bodies do nothing and report no cancel request, so transfer code can call them on an
// object that has no progress display.
bool UserInterface::pollTransferCancel() { return false; }
void UserInterface::forgetTransferCancel() {}

void UserInterface::openTransferProgress(bool) {}
void UserInterface::setTransferNames(const char*, const char*, bool, bool) {}
void UserInterface::setFileProgressSize(u64) {}
void UserInterface::setFileProgressPosition(u64) {}
void UserInterface::addFilesToDo(u64) {}
void UserInterface::addDirectoryToDo() {}
void UserInterface::fileDone() {}
void UserInterface::directoryDone() {}
void UserInterface::addTransferError(const char*) {}
void UserInterface::closeTransferProgress(bool) {}

void UserInterface::showError(const char* text) {
  openError(text);
  runError();
  closeError();
}

bool UserInterface::askQuestion(const char* title, const char* text, const char* help,
                                bool defaultYes) {
  openQuestion(title, text, help);
  // The answer is kept in a local because the question must still be closed before returning.
  bool answer = runQuestion(defaultYes);
  closeQuestion();
  return answer;
}

void UserInterface::showMessage(const char* title, const char* text, bool waitForUser,
                                const char* help) {
  openMessage(title, text, waitForUser, help);
  runMessage();
  closeMessage();
}

// A pending beep keeps one second of distance from the last one: with lastBeep at 5000 and now at
// 5300 it pauses 700 ms. The test now >= lastBeep protects the unsigned subtraction if the clock
// has gone back.
void UserInterface::throttledBeep() {
  u64 now = clockMilliseconds();
  if (beepPending && now >= lastBeep && now - lastBeep <= 999)
    pauseMilliseconds(u32(1000 - (now - lastBeep)));
  beepPending = false;
  // The clock is read again because the pause has made now outdated.
  lastBeep = clockMilliseconds();
  beep();
}

// Each push adds a flag, but only a real text goes into helpTexts. A null push therefore hides the
// outer help until it is popped: after "A" and then null, currentHelp gives null, and one pop
// brings "A" back.
void UserInterface::pushHelpContext(const char* help) {
  helpGiven.add(help != nullptr);
  if (help != nullptr) helpTexts.add(help);
}

void UserInterface::popHelpContext() {
  size_t count = helpGiven.getCount();
  if (count == 0) return;
  // The flag decides whether a text belongs to this level, so it must be read before it is
  // removed. A pop on an empty stack does nothing.
  if (helpGiven[count - 1] && helpTexts.getCount() != 0) helpTexts.remove(helpTexts.getCount() - 1);
  helpGiven.remove(count - 1);
}

const char* UserInterface::currentHelp() const {
  size_t count = helpGiven.getCount();
  if (count == 0 || !helpGiven[count - 1] || helpTexts.getCount() == 0) return nullptr;
  return helpTexts[helpTexts.getCount() - 1];
}

void UserInterface::setModes(bool beepOnErrors_, bool nonInteractive, u32 fatalInWindow_) {
  beepOnErrors = beepOnErrors_;
  // Interaction can only be switched off here; passing false leaves the current state alone.
  if (nonInteractive) interactive = false;
  fatalInWindow = fatalInWindow_;
}

// An empty text, or the lack of an object, ends the program through fatalError, so the lines below
// can rely on both.
void printErrorEx(const char* text, bool beepFirst) {
  if (text == nullptr || text[0] == 0) {
    fatalError("Program tries to print an error message, but this one is empty.",
               FATAL_CALL_TREE, 1);
  }
  if (userInterface == nullptr) fatalError(text, FATAL_CALL_TREE, 1);
  if (userInterface->beepsOnErrors()) {
    // Marking the beep as pending before throttledBeep makes it keep its distance from the
    // previous one. A beep wanted only by beepFirst does not set the mark.
    userInterface->setBeepPending(true);
  } else if (!beepFirst) {
    userInterface->showError(text);
    return;
  }
  userInterface->throttledBeep();
  // throttledBeep has cleared the mark, so it is set again for the next error.
  if (userInterface->beepsOnErrors()) userInterface->setBeepPending(true);
  userInterface->showError(text);
}

void printError(const char* text) { printErrorEx(text, false); }

void showInformation(const char* title, const char* text) {
  // Without an object the information is dropped silently, unlike an error.
  if (userInterface != nullptr) userInterface->showMessage(title, text, true, nullptr);
}

bool pollTransferCancel() {
  return userInterface != nullptr && userInterface->pollTransferCancel();
}
