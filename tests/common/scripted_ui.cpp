#include "tests/common/scripted_ui.h"

#include "foundation/memory.h"

namespace qvtest {

namespace {
std::string text(const char* s) { return s != nullptr ? s : ""; }

bool take(std::deque<bool>& queue) {
  if (queue.empty()) return false;
  bool answer = queue.front();
  queue.pop_front();
  return answer;
}
}  // namespace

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
  if (answer == kBack && back != nullptr && lists.back().allowBack) {
    *back = true;
    return ~(u64)0;
  }
  if (answer >= 0 && (size_t)answer < currentListSize) return (u64)answer;
  // Cancel (or an answer that fits nothing): as the real window, a caller that cannot do
  // without an answer ends the program with code 2.
  if (cancelled == nullptr) fatalError(nullptr, 0, 2);
  *cancelled = true;
  return ~(u64)0;
}

void ScriptedUi::closeListChoice() { popHelpContext(); }

void ScriptedUi::openError(const char* body) { pendingError = text(body); }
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

bool ScriptedUi::pollCancelRequest() { return take(cancelRequestAnswers); }

bool ScriptedUi::pollTransferCancel() {
  transferPolls++;
  return take(transferCancelAnswers);
}

void ScriptedUi::beep() { beeps++; }

}  // namespace qvtest
