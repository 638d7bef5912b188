// A scripted user-interface object for the tests: it records every error, question, message
// and list it is shown and answers from queues the test fills. While it exists it is the
// global userInterface.
//
//   qvtest::ScriptedUi ui;
//   ui.listAnswers.push_back(1);                  // choose the second item of the next list
//   ui.listAnswers.push_back(qvtest::ScriptedUi::kCancel);
//   ... code under test ...
//   EXPECT_EQ(ui.errors, std::vector<std::string>{"Error when reading sector 7."});
#ifndef QV_TESTS_COMMON_SCRIPTED_UI_H
#define QV_TESTS_COMMON_SCRIPTED_UI_H

#include <deque>
#include <string>
#include <vector>

#include "interfaces/userinterface.h"
#include "ui/geometry.h"

namespace qvtest {

class ScriptedUi : public UserInterface {
 public:
  // List answers besides an index.
  static constexpr long long kCancel = -1;
  static constexpr long long kBack = -2;

  struct ListShown {
    std::string title, text, help;
    std::vector<std::string> items;
    bool allowCancel = false, allowBack = false;
  };

  ScriptedUi();
  ~ScriptedUi() override;

  // What the code under test showed.
  std::vector<std::string> errors;
  std::vector<std::string> questions;  // texts
  std::vector<std::string> messages;   // texts
  std::vector<ListShown> lists;
  std::vector<std::string> numberEntries;  // texts
  std::vector<std::string> stringEntries;  // texts
  std::vector<std::string> textsShown;     // titles of showText, "Help" for showHelp
  std::vector<std::string> confirmations;  // texts
  std::vector<std::string> fileChoosers;   // titles
  std::vector<std::string> directoryChoosers;  // titles
  std::vector<std::string> explorersRun;       // "explorer" for each runExplorer
  std::vector<std::string> mounts;         // texts told by reportMount
  int beeps = 0;
  int transferPolls = 0;

  // The progress of copies and removals: every open (true for a copy), the names shown
  // ("source -> destination"), the errors, the counters and every close's notComplete.
  std::vector<bool> transfersOpened;
  std::vector<std::string> transferNames;
  std::vector<std::string> transferErrors;
  std::vector<bool> transfersClosed;
  u64 filesToDo = 0, filesDone = 0, directoriesToDo = 0, directoriesDone = 0;
  u64 progressSize = 0, progressPosition = 0;

  // The answers, taken front first. An empty queue answers: list kCancel, question No,
  // transfer cancel No, cancel request No.
  std::deque<long long> listAnswers;
  std::deque<bool> questionAnswers;
  std::deque<bool> transferCancelAnswers;
  std::deque<bool> cancelRequestAnswers;
  // Number answers: kCancel cancels; a value outside the range is refused as the window
  // refuses it (recorded in errors) and the next answer is taken. Empty: cancel.
  std::deque<long long> numberAnswers;
  // String answers; an empty queue cancels.
  std::deque<std::string> stringAnswers;
  // Confirmation answers (CONFIRM_*); empty: Cancel.
  std::deque<u32> confirmationAnswers;
  // File-chooser answers (the path returned); an empty queue cancels.
  std::deque<std::string> fileAnswers;
  // Directory-chooser answers (the directory returned); an empty queue cancels.
  std::deque<std::string> directoryAnswers;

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
  void openNumberEntry(const char* title, const char* text, u64 min, u64 max, const u64* initial,
                       const StringArray* values, const StringArray* labels,
                       const char* help) override;
  u64 runNumberEntry(bool* cancelled) override;
  void closeNumberEntry() override;
  void openStringEntry(const char* title, const char* text, const char* help) override;
  char* runStringEntry(bool exitOnCancel) override;
  void closeStringEntry() override;
  bool openDirectoryChooser(const char* title, const char* text, IO_Driver* driver,
                            const char* startPath, const char* help) override;
  char* runDirectoryChooser(bool exitOnCancel) override;
  void closeDirectoryChooser() override;
  bool runExplorer(IO_Driver* driver) override;
  bool showText(const char* title, const char* text, u32 flag, bool allowCancel) override;
  void showHelp(const char* help) override;
  u32 askConfirmation(const char* text) override;
  void idle() override {}
  Rectangle getScreenArea() override;
  bool pollCancelRequest() override;
  bool pollTransferCancel() override;
  void beep() override;
  void openTransferProgress(bool isCopy) override { transfersOpened.push_back(isCopy); }
  void setTransferNames(const char* source, const char* destination, bool = false,
                        bool = false) override {
    transferNames.push_back(std::string(source ? source : "") + " -> " +
                            (destination ? destination : ""));
  }
  void setFileProgressSize(u64 bytes) override {
    progressSize = bytes;
    progressPosition = 0;
  }
  void setFileProgressPosition(u64 bytes) override { progressPosition = bytes; }
  void addFilesToDo(u64 count) override { filesToDo += count; }
  void addDirectoryToDo() override { directoriesToDo++; }
  void fileDone() override { filesDone++; }
  void directoryDone() override { directoriesDone++; }
  void addTransferError(const char* text) override { transferErrors.push_back(text ? text : ""); }
  void closeTransferProgress(bool notComplete) override { transfersClosed.push_back(notComplete); }

 private:
  UserInterface* previous;
  std::string pendingError;
  size_t currentListSize = 0;
  u64 numberMin = 0, numberMax = 0;
  u64 openChoosers = 0;
};

}  // namespace qvtest

#endif
