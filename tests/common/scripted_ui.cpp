/*
 * Plays the user for code that talks to the global userInterface. An open call records what is
 * shown and, for most dialogs, pushes a help context; the run call takes the next answer from the
 * front of that dialog's queue, and the close call pops the context. Open and close must therefore
 * be paired, with run between them, because run relies on the limits or list size that open
 * stored. When the answers run out, the dialogs that return a choice or a text treat it as a
 * cancel.
 */
#include "tests/common/scripted_ui.h"

#include "app/program.h"
#include "foundation/memory.h"

namespace qvtest {

namespace {
// Building a std::string from a null pointer is undefined, so null is recorded as "", the same as
// an empty text.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The emptiness test must come first: front() and pop_front() on an empty deque are undefined.
bool take(std::deque<bool>& queue) {
  if (queue.empty()) return false;
  bool answer = queue.front();
  queue.pop_front();
  return answer;
}
}  // namespace

// The old global is saved in the initialiser list, before the body replaces it. Nested objects
// must be destroyed in reverse order for each to put back the right one.
ScriptedUi::ScriptedUi() : UserInterface(1), previous(userInterface) { userInterface = this; }

ScriptedUi::~ScriptedUi() { userInterface = previous; }

void ScriptedUi::openListChoice(const char* title, const char* body, const StringArray* items,
                                bool allowCancel, bool allowBack, const char* help) {
  ListShown shown;
  shown.title = text(title);
  shown.text = text(body);
  shown.help = text(help);
  shown.allowCancel = allowCancel;
  shown.allowBack = allowBack;
  if (items != nullptr) {
    for (size_t i = 0; i < items->getCount(); i++) shown.items.push_back(text((*items)[i]));
  }
  // Kept for runListChoice, which checks the scripted index against it.
  currentListSize = shown.items.size();
  lists.push_back(shown);
  pushHelpContext(help);
}

u64 ScriptedUi::runListChoice(bool* cancelled, bool* back) {
  if (cancelled != nullptr) *cancelled = false;
  if (back != nullptr) *back = false;
  long long answer = kCancel;
  if (!listAnswers.empty()) {
    answer = listAnswers.front();
    listAnswers.pop_front();
  }
  // Back counts only if the caller passed a flag and the latest list allowed it; otherwise kBack
  // is negative, fails the index test below and ends as a cancel. Back and cancel return the same
  // all-ones value, so only the flags tell them apart.
  if (answer == kBack && back != nullptr && lists.back().allowBack) {
    *back = true;
    return ~(u64)0;
  }
  // With three items, answer 2 is returned, while 3 falls through to the cancel path.
  if (answer >= 0 && (size_t)answer < currentListSize) return (u64)answer;
  // Cancel (or an answer that fits nothing): as the real window, a caller that cannot do
  // without an answer ends the program with code 2.
  if (cancelled == nullptr) fatalError(nullptr, 0, 2);
  *cancelled = true;
  return ~(u64)0;
}

void ScriptedUi::closeListChoice() { popHelpContext(); }

void ScriptedUi::openError(const char* body) { pendingError = text(body); }
// An error is recorded when it is run, not when it is opened, so one that is opened and closed
// without a run leaves no trace in errors.
void ScriptedUi::runError() { errors.push_back(pendingError); }
void ScriptedUi::closeError() { pendingError.clear(); }

void ScriptedUi::openQuestion(const char*, const char* body, const char* help) {
  questions.push_back(text(body));
  pushHelpContext(help);
}
bool ScriptedUi::runQuestion(bool) { return take(questionAnswers); }
void ScriptedUi::closeQuestion() { popHelpContext(); }

void ScriptedUi::openMessage(const char*, const char* body, bool, const char* help) {
  messages.push_back(text(body));
  pushHelpContext(help);
}
void ScriptedUi::runMessage() {}
void ScriptedUi::closeMessage() { popHelpContext(); }

u64 ScriptedUi::openFileChooser(const char* title, IO_Driver*, const StringArray*, const char*,
                                const char*, const char*, u64, const char* const*, bool* const*,
                                const char* const*, T_MountCallback, T_CreateDirectoryCallback,
                                T_ViewFileCallback, const char* help) {
  fileChoosers.push_back(text(title));
  pushHelpContext(help);
  // Returns the nesting depth: 1 for a first chooser, 2 for one opened while that is still open.
  return ++openChoosers;
}

char* ScriptedUi::runFileChooser(bool* const*, bool exitOnCancel, const char*) {
  if (fileAnswers.empty()) {
    if (exitOnCancel) exitProgram(2);
    return nullptr;
  }
  // Copied before pop_front, which destroys the string that c_str() points into.
  char* path = checkedStrdup(fileAnswers.front().c_str());
  fileAnswers.pop_front();
  return path;
}

void ScriptedUi::closeFileChooser() {
  if (openChoosers > 0) openChoosers--;
  popHelpContext();
}

void ScriptedUi::reportMount(const char* mountName, const char*, bool, bool, bool) {
  mounts.push_back(text(mountName));
}

void ScriptedUi::openNumberEntry(const char*, const char* body, u64 min, u64 max, const u64*,
                                 const StringArray*, const StringArray*, const char* help) {
  numberEntries.push_back(text(body));
  numberMin = min;
  numberMax = max;
  pushHelpContext(help);
}

u64 ScriptedUi::runNumberEntry(bool* cancelled) {
  if (cancelled != nullptr) *cancelled = false;
  while (!numberAnswers.empty()) {
    long long answer = numberAnswers.front();
    numberAnswers.pop_front();
    if (answer == kCancel) break;
    // The sign is tested before the cast, as -2 would otherwise become a huge unsigned value. With
    // limits 1 to 10 and answers 0 then 5, the 0 adds an error and the 5 is returned.
    if (answer >= 0 && (u64)answer >= numberMin && (u64)answer <= numberMax) return (u64)answer;
    errors.push_back("Given number is not correct. It must be between " +
                     std::to_string(numberMin) + " and " + std::to_string(numberMax) + ".");
  }
  if (cancelled == nullptr) fatalError(nullptr, 0, 2);
  *cancelled = true;
  return 0;
}

void ScriptedUi::closeNumberEntry() { popHelpContext(); }

void ScriptedUi::openStringEntry(const char*, const char* body, const char* help) {
  stringEntries.push_back(text(body));
  pushHelpContext(help);
}

char* ScriptedUi::runStringEntry(bool exitOnCancel) {
  while (!stringAnswers.empty()) {
    std::string answer = stringAnswers.front();
    stringAnswers.pop_front();
    // Empty answers are used up and recorded as errors until a non-empty one is found or the queue
    // runs out.
    if (!answer.empty()) return checkedStrdup(answer.c_str());
    errors.push_back("Given string cannot be empty. Please enter a new string:");
  }
  if (exitOnCancel) fatalError(nullptr, 0, 2);
  return nullptr;
}

void ScriptedUi::closeStringEntry() { popHelpContext(); }

bool ScriptedUi::openDirectoryChooser(const char* title, const char*, IO_Driver*, const char*,
                                      const char* help) {
  directoryChoosers.push_back(text(title));
  pushHelpContext(help);
  return true;
}

char* ScriptedUi::runDirectoryChooser(bool exitOnCancel) {
  if (!directoryAnswers.empty()) {
    std::string answer = directoryAnswers.front();
    directoryAnswers.pop_front();
    // Unlike a string entry, an empty answer is handed back as it is.
    return checkedStrdup(answer.c_str());
  }
  if (exitOnCancel) fatalError(nullptr, 0, 2);
  return nullptr;
}

void ScriptedUi::closeDirectoryChooser() { popHelpContext(); }

bool ScriptedUi::runExplorer(IO_Driver*) {
  explorersRun.push_back("explorer");
  return true;
}

bool ScriptedUi::showText(const char* title, const char*, u32, bool) {
  textsShown.push_back(text(title));
  return false;
}

void ScriptedUi::showHelp(const char* help) {
  // Goes through showText, so help appears in textsShown under the title "Help"; null help records
  // nothing.
  if (help != nullptr) showText("Help", help, 1, true);
}

u32 ScriptedUi::askConfirmation(const char* body) {
  confirmations.push_back(text(body));
  if (confirmationAnswers.empty()) return CONFIRM_CANCEL;
  u32 answer = confirmationAnswers.front();
  confirmationAnswers.pop_front();
  return answer;
}

Rectangle ScriptedUi::getScreenArea() {
  Rectangle r = {1, 1, 80, 25};
  return r;
}

bool ScriptedUi::pollCancelRequest() { return take(cancelRequestAnswers); }

bool ScriptedUi::pollTransferCancel() {
  // Counted even when no answer is queued, so a test can check how often the code polled.
  transferPolls++;
  return take(transferCancelAnswers);
}

void ScriptedUi::beep() { beeps++; }

}  // namespace qvtest
