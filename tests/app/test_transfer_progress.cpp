// The copy and remove progress window as the text interface shows it while an engine runs:
// names fitted to their line, counters, errors, the cancel poll and the end state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "platform/inputevent.h"
#include "views/fenetrecprm.h"
#include "views/progressline.h"

namespace {

class Ui : public TextUserInterface {
 public:
  Ui() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~Ui() override { userInterface = previous; }
  UserInterface* previous;
};

bool screenHas(qvtest::FakeConsole& screen, const std::string& text) {
  for (u32 y = 1; y <= screen.height; y++)
    if (screen.row(y).find(text) != std::string::npos) return true;
  return false;
}

TEST(TransferProgress, PathsAreFittedToTheirLine) {
  struct Case {
    const char* path;
    u32 width;
    const char* shown;
  } cases[] = {
      {"abcdefghij", 10, "abcdefghij"},   // fits
      {"abcdefghij", 2, "abcdefghij"},    // too narrow to shorten
      {"abcdefghij", 8, "abc...ij"},      // head w/2-1, the tail fills the rest
      {"abcdefghij", 9, "abc...hij"},
      {"abcdefghij", 3, "..."},
  };
  for (const Case& c : cases) {
    char* shown = FenetreCpRm::fitPath(c.path, c.width);
    EXPECT_STREQ(shown, c.shown) << c.path << " in " << c.width;
    free(shown);
  }
  EXPECT_EQ(FenetreCpRm::fitPath(nullptr, 10), nullptr);
}

TEST(TransferProgress, ACopyShowsNamesCountersAndErrorsThenItsEnd) {
  qvtest::FakeConsole screen(80, 25);
  Ui ui;
  ui.openTransferProgress(true);
  ASSERT_NE(ui.transferDialog, nullptr);
  EXPECT_TRUE(screenHas(screen, "Copying file"));
  EXPECT_TRUE(screenHas(screen, "Files: 0/0 - Directories: 0/0"));
  std::string longSource = "/source/" + std::string(200, 'x') + "/end.bin";
  ui.setTransferNames(longSource.c_str(), "//3/target.bin");
  ui.addFilesToDo(12345678901ull);
  ui.fileDone();
  ui.addDirectoryToDo();
  ui.setFileProgressSize(1000);
  ui.setFileProgressPosition(500);
  ui.addTransferError("Error on writing file /target.bin: no space left on device.");
  EXPECT_TRUE(screenHas(screen, "Files: 1/12345678901 - Directories: 0/1"));
  EXPECT_TRUE(screenHas(screen, "/source/xx"));
  EXPECT_TRUE(screenHas(screen, "x/end.bin"));
  EXPECT_TRUE(screenHas(screen, "//3/target.bin"));
  EXPECT_TRUE(screenHas(screen, "Error on writing file /target.bin"));
  EXPECT_EQ(ui.transferDialog->progressLine->position, 500u);
  // Esc while it runs is a cancel request; what was queued after it is dropped.
  EXPECT_FALSE(ui.pollCancelRequest());
  screen.input.key(KC_ESC);
  screen.input.key('x');
  EXPECT_TRUE(ui.pollCancelRequest());
  EXPECT_TRUE(screen.input.empty());
  // At the end Esc does nothing more; Enter on the focused Ok closes the window.
  screen.input.key(KC_ESC);
  screen.input.key(KC_ENTER);
  ui.closeTransferProgress(true);
  EXPECT_EQ(ui.transferDialog, nullptr);
  EXPECT_TRUE(screen.input.empty());
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  EXPECT_FALSE(screenHas(screen, "Copying file"));
}

TEST(TransferProgress, ARemovalHasNoProgressLineAndSaysItsEnd) {
  qvtest::FakeConsole screen(80, 25);
  Ui ui;
  ui.openTransferProgress(false);
  ASSERT_NE(ui.transferDialog, nullptr);
  EXPECT_EQ(ui.transferDialog->progressLine, nullptr);
  EXPECT_EQ(ui.transferDialog->destinationLine, nullptr);
  ui.setFileProgressSize(10);
  ui.setFileProgressPosition(5);
  ui.setTransferNames("dir/file", nullptr);
  EXPECT_TRUE(screenHas(screen, "Removing file"));
  EXPECT_TRUE(screenHas(screen, "dir/file"));
  ui.transferDialog->showEnd(false);
  EXPECT_TRUE(screenHas(screen, "Removing has ended."));
  screen.input.key(KC_ENTER);
  ui.closeTransferProgress(false);
  EXPECT_FALSE(screenHas(screen, "Removing"));
}

}  // namespace
