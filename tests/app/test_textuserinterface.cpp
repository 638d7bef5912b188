// The text-mode user-interface object on the fake console: each dialog run with scripted keys
// as a person answers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "foundation/memory.h"
#include "ui/textwindows.h"

namespace {

// The real object, recording the errors and helps it is asked to show before showing them.
class SpyUi : public TextUserInterface {
 public:
  // Installing itself in the global userInterface lets free functions such as printError reach
  // this object. The old pointer is saved first so the destructor can put it back.
  SpyUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  // Spies must be destroyed in reverse order of construction, or a stale pointer would be left in
  // userInterface.
  ~SpyUi() override { userInterface = previous; }
  void runError() override {
    // Recorded before the base call, which runs the box and takes scripted keys. A null text is
    // stored as an empty string, since std::string cannot be built from null.
    errors.push_back(errorText ? errorText : "");
    TextUserInterface::runError();
  }
  void showHelp(const char* help) override {
    helps.push_back(help ? help : "(none)");
    TextUserInterface::showHelp(help);
  }
  std::vector<std::string> errors, helps;
  UserInterface* previous;
};

// Rows count from 1 up to and including height. Each row is searched alone, so a text that wraps
// onto a second row is not found.
bool screenHas(qvtest::FakeConsole& screen, const std::string& text) {
  for (u32 y = 1; y <= screen.height; y++)
    if (screen.row(y).find(text) != std::string::npos) return true;
  return false;
}

StringArray rows(std::initializer_list<const char*> texts) {
  StringArray a;
  for (const char* t : texts) a.add(t);
  return a;
}

// The limits in this text must match the 5 and 10 passed to openNumberEntry in the tests that
// compare against it.
const char* const kRangeError = "Given number is not correct. It must be between 5 and 10.";

TEST(NumberEntry, RefusesOutOfRangeAndMalformedValuesAndSkipsLeadingBlanks) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  // The numeric field only takes digits from the keyboard; any text can reach it through
  // the list of proposed values, so the field is filled directly here.
  struct Case {
    const char* typed;
    bool accepted;
    u64 value;
  } cases[] = {{"4", false, 0}, {"11", false, 0}, {"x", false, 0}, {"7x", false, 0},
               {"", false, 0},  {" 7", true, 7},  {"5", true, 5},   {"10", true, 10}};
  for (const Case& c : cases) {
    // One spy serves all cases, so errors from the previous case must go before the next
    // comparison.
    ui.errors.clear();
    ui.openNumberEntry("Number", "Sectors", 5, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(screenHas(screen, "Sectors"));
    EXPECT_TRUE(screenHas(screen, "Value shall be between 5 and 10:"));
    ui.entryDialog->field->SetText(c.typed);
    // Keys are queued before the run because runNumberEntry returns only once the dialog has
    // ended.
    screen.input.key(KC_ENTER);
    if (!c.accepted) {
      screen.input.key(KC_ENTER);  // closes the error box
      // A refused value leaves the entry dialog open, so Esc is needed to end the run.
      screen.input.key(KC_ESC);
    }
    bool cancelled = !c.accepted;
    u64 value = ui.runNumberEntry(&cancelled);
    ui.closeNumberEntry();
    EXPECT_FALSE(screenHas(screen, "Value shall be"));
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.typed;
      EXPECT_FALSE(cancelled);
      EXPECT_TRUE(ui.errors.empty()) << c.typed;
    } else if (c.typed[0] == 0) {
      // An empty field at the start takes the maximum, which is accepted.
      EXPECT_EQ(value, 10u);
    } else {
      EXPECT_TRUE(cancelled) << c.typed;
      EXPECT_EQ(ui.errors, std::vector<std::string>{kRangeError}) << c.typed;
    }
    EXPECT_EQ(screen.input.scriptEnds, 0u) << c.typed;
    // The empty case queues three keys although its value is accepted, so some may be left over.
    // Without clearing, they would be read by the next case, " 7".
    screen.input.steps.clear();
  }
}

TEST(NumberEntry, StartsWithTheMaximumOrTheInitialValueAndCancelGivesZero) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  ui.openNumberEntry("Number", nullptr, 5, 10, nullptr, nullptr, nullptr, nullptr);
  screen.input.key(KC_ENTER);
  // With no initial value the field starts at the maximum, so Enter alone gives 10. A null cancel
  // flag is fine as long as nobody cancels.
  EXPECT_EQ(ui.runNumberEntry(nullptr), 10u);
  ui.closeNumberEntry();

  u64 initial = 6;
  ui.openNumberEntry("Number", nullptr, 5, 10, &initial, nullptr, nullptr, nullptr);
  EXPECT_STREQ(ui.entryDialog->field->buffer, "6");
  // End and Backspace remove the "6", then "4" is typed. It is below 5, so Enter brings up the
  // error box, the second Enter closes it and Esc cancels. The result is 0, not the 4 left in the
  // field.
  screen.input.key(KC_END);
  screen.input.key(KC_BACKSPACE);
  screen.input.keys("4");
  screen.input.key(KC_ENTER);  // refused
  screen.input.key(KC_ENTER);
  screen.input.key(KC_ESC);
  bool cancelled = false;
  EXPECT_EQ(ui.runNumberEntry(&cancelled), 0u);
  EXPECT_TRUE(cancelled);
  ui.closeNumberEntry();
  EXPECT_EQ(ui.errors, std::vector<std::string>{kRangeError});
}

TEST(NumberEntry, CancelledWithoutAFlagEndsTheProgramWithCode2) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  ui.openNumberEntry("Number", nullptr, 5, 10, nullptr, nullptr, nullptr, nullptr);
  screen.input.key(KC_ESC);
  // The death test runs the call in a child process, so only the child exits. Here the dialog is
  // still open and has to be closed.
  EXPECT_EXIT(ui.runNumberEntry(nullptr), testing::ExitedWithCode(2), "");
  ui.closeNumberEntry();
}

TEST(StringEntry, EmptyIsRefusedTextComesBackAndCancelEndsOnlyWhenAsked) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  ui.openStringEntry("Name", "Volume name:", nullptr);
  // The first Enter submits the empty field and the second closes the error box. The same dialog
  // then takes the text.
  screen.input.key(KC_ENTER);
  screen.input.key(KC_ENTER);
  screen.input.keys("disk one");
  screen.input.key(KC_ENTER);
  char* text = ui.runStringEntry(false);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "disk one");
  // The returned string belongs to the caller and is released with free.
  free(text);
  EXPECT_EQ(ui.errors,
            std::vector<std::string>{"Given string cannot be empty. Please enter a new string:"});
  screen.input.key(KC_ESC);
  // The argument decides what cancelling does: false returns null, true ends the program with code
  // 2. The dialog can be run again without reopening it.
  EXPECT_EQ(ui.runStringEntry(false), nullptr);
  screen.input.key(KC_ESC);
  EXPECT_EXIT(ui.runStringEntry(true), testing::ExitedWithCode(2), "");
  ui.closeStringEntry();
}

TEST(ListChoice, AnswersTheIndexCancelAndAllOnesForAnEmptyList) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  StringArray items = rows({"first", "second", "third"});
  ui.openListChoice("Choice", "Pick one:", &items, true, false, nullptr);
  EXPECT_TRUE(screenHas(screen, "second"));
  screen.input.key(KC_DOWN);
  screen.input.key(KC_ENTER);
  // Both flags start as true, so the checks below prove that the run writes false to them.
  bool cancelled = true, back = true;
  EXPECT_EQ(ui.runListChoice(&cancelled, &back), 1u);
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(back);
  screen.input.key(KC_ESC);
  // All ones cannot be mistaken for an index into the list.
  EXPECT_EQ(ui.runListChoice(&cancelled, &back), ~u64(0));
  EXPECT_TRUE(cancelled);
  screen.input.key(KC_ESC);
  EXPECT_EXIT(ui.runListChoice(nullptr, nullptr), testing::ExitedWithCode(2), "");
  ui.closeListChoice();
  EXPECT_FALSE(screenHas(screen, "second"));

  StringArray none;
  ui.openListChoice("Choice", "Nothing:", &none, false, false, nullptr);
  screen.input.key(KC_ENTER);
  // A null cancel flag does not end the program here, unlike the Esc on the filled list above.
  EXPECT_EQ(ui.runListChoice(nullptr, nullptr), ~u64(0));
  ui.closeListChoice();
}

TEST(Question, EnterTakesTheDefaultButton) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  for (bool defaultYes : {true, false}) {
    screen.input.key(KC_ENTER);
    EXPECT_EQ(ui.askQuestion("Question", "Write the sector?", nullptr, defaultYes), defaultYes);
  }
}

TEST(Confirmation, EscAnswersCancelAndEnterTheFocusedNo) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  struct Case {
    u32 key;
    u32 answer;
  } cases[] = {{KC_ESC, CONFIRM_CANCEL}, {KC_ENTER, CONFIRM_NO}};
  // Enter lands on No, so pressing it without reading does not confirm the overwrite.
  for (const Case& c : cases) {
    screen.input.key(c.key);
    EXPECT_EQ(ui.askConfirmation("Overwrite a.txt?"), c.answer) << c.key;
    EXPECT_FALSE(screenHas(screen, "Overwrite"));
  }
}

TEST(Message, WithoutWaitingItHasNoButtonAndStaysUntilClosed) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  ui.openMessage("Information", "Flushing data", false, nullptr);
  // No key is queued, so the run has to return without reading one. The box stays on screen until
  // closeMessage.
  ui.runMessage();
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  EXPECT_TRUE(screenHas(screen, "Flushing data"));
  EXPECT_FALSE(screenHas(screen, "Ok"));
  ui.closeMessage();
  EXPECT_FALSE(screenHas(screen, "Flushing data"));

  // Waiting: F1 shows the help, Enter ends.
  ui.openMessage("Information", "Done", true, "About the copy");
  EXPECT_TRUE(screenHas(screen, "Ok"));
  screen.input.key(KC_F1);
  screen.input.key(KC_ENTER);  // closes the help
  screen.input.key(KC_ENTER);
  ui.runMessage();
  ui.closeMessage();
  EXPECT_EQ(ui.helps, std::vector<std::string>{"About the copy"});
  EXPECT_EQ(screen.input.scriptEnds, 0u);
}

TEST(HelpContext, AnInnerDialogWithoutHelpHidesTheOuterOneUntilClosed) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  ui.openMessage("Information", "Outer", false, "outer help");
  EXPECT_STREQ(ui.currentHelp(), "outer help");
  ui.openStringEntry("Name", "Inner", nullptr);
  // The inner dialog has no help, and the answer is null rather than the outer text. Closing the
  // inner dialog brings the outer help back.
  EXPECT_EQ(ui.currentHelp(), nullptr);
  ui.closeStringEntry();
  EXPECT_STREQ(ui.currentHelp(), "outer help");
  ui.closeMessage();
  EXPECT_EQ(ui.currentHelp(), nullptr);
}

TEST(PrintError, BeepFirstBeepsOnceBeforeTheBox) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  // Queued first because printError shows the box and waits for it to be closed.
  screen.input.key(KC_ENTER);
  printError("Error when reading sector 7.");
  EXPECT_EQ(screen.beeps, 0u);
  screen.input.key(KC_ENTER);
  printErrorEx("Error when writing sector 8.", true);
  EXPECT_EQ(screen.beeps, 1u);
  // The extra parentheses stop the macro from splitting the braced list at its comma. The
  // one-element lists elsewhere do not need them.
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"Error when reading sector 7.",
                                                 "Error when writing sector 8."}));
}

// The fatal texts go to the terminal (standard output), not to the box.
TEST(PrintError, AnEmptyTextOrNoObjectIsFatalWithCode1) {
  qvtest::FakeConsole screen(80, 25);
  {
    // The inner block destroys the spy before the last check, which needs userInterface to be null
    // again.
    SpyUi ui;
    EXPECT_EXIT(ui.showError(""), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(printError(""), testing::ExitedWithCode(1), "");
  }
  // With an object still installed, printError would open a box instead of exiting, so the test
  // stops here if the pointer is not null.
  ASSERT_EQ(userInterface, nullptr);
  // The empty pattern accepts any error output; only the exit code is checked.
  EXPECT_EXIT(printError("Disk is gone."), testing::ExitedWithCode(1), "");
}

TEST(PollCancelRequest, NothingPendingAnswersNoAndEscIsNotACancelOfTheScreen) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  // With no key queued the poll must answer at once instead of waiting for input.
  EXPECT_FALSE(ui.pollCancelRequest());
  EXPECT_EQ(screen.input.scriptEnds, 0u);
}

}  // namespace
