// The user-interface object's shared behaviour, the error report with and without an
// object, and the casts of the options object to its interfaces.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "tests/common/fake_options.h"
#include "tests/common/scripted_ui.h"

namespace {

// Creating the ScriptedUi is enough for the free functions to reach it. Both texts arrive in call
// order, but the single beep shows that the two calls differ in sounding it.
TEST(UserInterface, PrintErrorShowsTheErrorBox) {
  qvtest::ScriptedUi ui;
  printError("Error when reading sector 7.");
  printErrorEx("second", true);
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"Error when reading sector 7.", "second"}));
  EXPECT_EQ(ui.beeps, 1);
}

TEST(UserInterface, FatalTextsReachTheTerminal) {
  // Without an object, and for an empty text, the report ends the program with code 1 on
  // the bare terminal: run it in a child and read what it printed.
  for (const char* text : {"Cannot go on without a screen.", ""}) {
    SCOPED_TRACE(text);
    char name[] = "/tmp/qv_ui_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The child may end the whole process inside printError, which is why it cannot run in the
    // test process itself. The parent learns the outcome from the exit status and the temporary
    // file.
    pid_t child = fork();
    if (child == 0) {
      // An empty standard input makes a read for a key meet the end of the file instead of
      // waiting, and standard output goes to the file the parent reads.
      freopen("/dev/null", "r", stdin);
      freopen(name, "w", stdout);
      // The empty text is tried with an object present and the other text without one, so each
      // pass covers one of the two fatal cases. The object is left to the end of the process.
      qvtest::ScriptedUi* ui = text[0] == 0 ? new qvtest::ScriptedUi : nullptr;
      (void)ui;
      printError(text);
      // Reached only if printError returns. Code 99 sets that apart from the expected 1, and _exit
      // keeps the child from going on with the remaining tests.
      _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    FILE* f = fopen(name, "r");
    std::string out;
    char line[512];
    while (f && fgets(line, sizeof line, f)) out += line;
    if (f) fclose(f);
    unlink(name);
    // The exit code has a meaning only after a normal end, so a child killed by a signal fails
    // here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const char* expected =
        text[0] ? text : "Program tries to print an error message, but this one is empty.";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
}

// Without an object the answer is false and nothing is asked, so the object created afterwards
// counts two polls for three calls.
TEST(UserInterface, TransferCancelNeedsAnObject) {
  EXPECT_FALSE(pollTransferCancel());
  qvtest::ScriptedUi ui;
  ui.transferCancelAnswers = {false, true};
  EXPECT_FALSE(pollTransferCancel());
  EXPECT_TRUE(pollTransferCancel());
  EXPECT_EQ(ui.transferPolls, 2);
}

// A null context is a level of its own: it hides the outer help and needs its own pop, after which
// the outer text is visible again.
TEST(UserInterface, HelpContextsNest) {
  qvtest::ScriptedUi ui;
  EXPECT_EQ(ui.currentHelp(), nullptr);
  ui.pushHelpContext("outer help");
  EXPECT_STREQ(ui.currentHelp(), "outer help");
  ui.pushHelpContext(nullptr);
  EXPECT_EQ(ui.currentHelp(), nullptr);
  ui.pushHelpContext("inner");
  EXPECT_STREQ(ui.currentHelp(), "inner");
  ui.popHelpContext();
  EXPECT_EQ(ui.currentHelp(), nullptr);
  ui.popHelpContext();
  EXPECT_STREQ(ui.currentHelp(), "outer help");
  ui.popHelpContext();
  ui.popHelpContext();  // nothing left: no effect
  EXPECT_EQ(ui.currentHelp(), nullptr);
}

// Back and cancel both return all ones, so only the flags tell them apart. Both flags start as
// true, which makes the first, ordinary answer prove that cancelled is cleared.
TEST(UserInterface, ListChoiceScript) {
  qvtest::ScriptedUi ui;
  StringArray items;
  items.add("Disk 0");
  items.add("Disk 1");
  ui.listAnswers = {1, qvtest::ScriptedUi::kBack, qvtest::ScriptedUi::kCancel};
  bool cancelled = true, back = true;
  ui.openListChoice("Support choice", "Supports list:", &items, true, true, "help");
  EXPECT_EQ(ui.runListChoice(&cancelled, &back), 1u);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(ui.runListChoice(&cancelled, &back), ~(u64)0);
  EXPECT_TRUE(back);
  EXPECT_EQ(ui.runListChoice(&cancelled, &back), ~(u64)0);
  EXPECT_TRUE(cancelled);
  ui.closeListChoice();
  ASSERT_EQ(ui.lists.size(), 1u);
  EXPECT_EQ(ui.lists[0].items, (std::vector<std::string>{"Disk 0", "Disk 1"}));
  // The list was opened with the context "help", so an empty help level here shows that closing
  // the list removed it.
  EXPECT_EQ(ui.currentHelp(), nullptr);
}

// An options object that provides the support interface only.
class SupportOnlyOptions : public qvtest::NoSupportOptions {
 public:
  bool getDiskNumber(u8* disk) override { *disk = 3; return true; }
};

// The inner scope matters: the options object is reachable through the global only while it lives,
// so the lookups give null before the scope and the global is null again after it.
TEST(OptionInterfaces, CastsFindOnlyWhatTheObjectProvides) {
  EXPECT_EQ(getOptionsSupportBloc(), nullptr);
  EXPECT_EQ(getOptionsIowrap(), nullptr);
  {
    SupportOnlyOptions options;
    OptionsSupportBloc* support = getOptionsSupportBloc();
    ASSERT_NE(support, nullptr);
    u8 disk = 0;
    EXPECT_TRUE(support->getDiskNumber(&disk));
    EXPECT_EQ(disk, 3);
    EXPECT_EQ(getOptionsIowrap(), nullptr);
    EXPECT_EQ(getOptionsCfgFile(), nullptr);
  }
  EXPECT_EQ(programOptions, nullptr);  // the destructor let go of the global
}

// The second value selects the comparison. With 0 the first value and the last one count; with 1
// the letter decides and the two numbers after it are ignored; with 2 even identical descriptions
// are not the same.
TEST(OptionInterfaces, MountDescriptionsCompareByKind) {
  typedef OptionsIowrap::T_DescriptionMount M;
  struct Case {
    M a, b;
    bool same;
  } cases[] = {
      {{1, 0, 2, 3, 0}, {1, 0, 2, 3, 0}, true},
      {{1, 0, 2, 3, 0}, {2, 0, 2, 3, 0}, false},
      {{1, 0, 2, 3, 0}, {1, 0, 2, 3, 5}, false},
      {{1, 1, 'C', 3, 0}, {1, 1, 'C', 9, 9}, true},  // a drive letter ignores the numbers
      {{1, 1, 'C', 0, 0}, {1, 1, 'D', 0, 0}, false},
      {{1, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionsIowrap::isSameMount(c.a, c.b), c.same);
}

}  // namespace
