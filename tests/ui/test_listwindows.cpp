// List-choice dialogs, the value pop-up and the error list, run as a person uses them.
#include <gtest/gtest.h>

#include <string>

#include "common/fake_console.h"
#include "common/screen_root.h"
#include "common/string_list.h"
#include "ui/groupe.h"
#include "ui/listwindows.h"

namespace {

using qvtest::rows;

// Scripts keys and clicks on a fake console, lets the windows consume them, and checks the command
// that ends the run and the row left current. Where a window runs, its input is queued first,
// because run() takes events from that script until a command closes the window. A window shown by
// hand is added to the screen root's windows, activated and displayed before it runs, then
// undisplayed and removed. The error list has no run: lines are pushed in and read back from the
// list object and the screen.
TEST(FenetreListe, EnterOnARowAnswersItsCommandAndTheRowsAreCopied) {
  qvtest::FakeConsole screen(60, 20);
  qvtest::ScreenRoot s{60, 20};
  StringArray values = rows({"alpha", "beta", "gamma"});
  FenetreListe* w = new FenetreListe(CMD_OK, "Choose", "Pick one:", &values, DIALOG_OK | DIALOG_CANCEL,
                                     0, nullptr, nullptr, Rectangle{1, 1, 60, 20});
  w->setKeyBinding(CMD_CANCEL, KC_ESC);
  // The dialog holds its own copy.
  values.set("changed", 1);
  EXPECT_STREQ(w->list->getItem(1), "beta");
  w->AddItem("delta");
  EXPECT_EQ(w->list->getItemCount(), 4u);
  // The selection starts on row 0, so two Downs reach row 2, "gamma"; Enter then answers CMD_OK,
  // the constructor's first argument.
  screen.input.key(KC_DOWN);
  screen.input.key(KC_DOWN);
  screen.input.key(KC_ENTER);
  s.windows->add(w);
  s.windows->activateObject(w, ACTIVATE_RESTORE);
  w->display();
  Rectangle r = w->getScreenRect();
  EXPECT_NE(screen.row(r.top).find("Choose"), std::string::npos);
  EXPECT_EQ(w->run(), u32(CMD_OK));
  EXPECT_EQ(w->GetSelectedIndex(), 2u);
  EXPECT_STREQ(w->GetSelectedText(), "gamma");
  w->SetSelectedIndex(0);
  EXPECT_EQ(w->GetSelectedIndex(), 0u);
  w->undisplay();
  s.windows->remove(w);
}

TEST(FenetreListe, AnEmptyListAnswersNoRow) {
  qvtest::FakeConsole screen(60, 20);
  FenetreListe w("Empty", nullptr, nullptr, DIALOG_OK, 0, nullptr, nullptr, kAutoSizeRect);
  // NO_INDEX keeps an empty list apart from one whose row 0 is selected.
  EXPECT_EQ(w.GetSelectedIndex(), NO_INDEX);
  EXPECT_EQ(w.GetSelectedText(), nullptr);
  // Without an enter command, Enter is not the list's.
  EXPECT_FALSE(w.list->enterEnabled);
}

TEST(ValuesWindow, ClosesWithCancelOnAnythingItDoesNotUse) {
  qvtest::FakeConsole screen(60, 20);
  struct Case {
    const char* what;
    void (*script)(qvtest::ScriptedInput&);
    u32 expected;
    size_t current;
  } cases[] = {
      {"Esc", [](qvtest::ScriptedInput& in) { in.key(KC_DOWN); in.key(KC_ESC); }, CMD_CANCEL, 1},
      {"unbound function key", [](qvtest::ScriptedInput& in) { in.key(KC_F(5)); }, CMD_CANCEL, 0},
      {"click outside", [](qvtest::ScriptedInput& in) { in.click(50, 15); }, CMD_CANCEL, 0},
      {"Enter on a row", [](qvtest::ScriptedInput& in) { in.key(KC_DOWN); in.key(KC_DOWN); in.key(KC_ENTER); },
       CMD_OK, 2},
      {"double click on a row", [](qvtest::ScriptedInput& in) { in.doubleClick(12, 6); }, CMD_OK, 1},
  };
  for (const Case& c : cases) {
    qvtest::ScreenRoot s{60, 20};
    StringArray values = rows({"1234", "0x4D2", "02322"});
    ValuesWindow* w = new ValuesWindow(&values, Rectangle{10, 5, 17, 7});
    EXPECT_FALSE(w->framed);
    c.script(screen.input);
    s.windows->add(w);
    s.windows->activateObject(w, ACTIVATE_RESTORE);
    w->display();
    Rectangle r = w->getScreenRect();
    EXPECT_EQ(r.left, 10u) << c.what;
    EXPECT_EQ(r.top, 5u) << c.what;
    // No frame: the first row is on the window's first line.
    EXPECT_EQ(screen.text(10, 5, 4), "1234") << c.what;
    EXPECT_EQ(w->run(), c.expected) << c.what;
    EXPECT_EQ(w->GetSelectedIndex(), c.current) << c.what;
    w->undisplay();
    s.windows->remove(w);
    // The cases share one console, so events a closed window left unread must be drained or they
    // would run into the next case's script.
    while (!screen.input.empty()) {
      InputEvent e;
      screen.input.poll(e);
    }
  }
}

TEST(ValuesWindow, WithoutRowsEndsWithCancel) {
  qvtest::FakeConsole screen(60, 20);
  qvtest::ScreenRoot s{60, 20};
  ValuesWindow* w = new ValuesWindow(nullptr, Rectangle{10, 5, 17, 7});
  // With no row to choose, Enter must not answer CMD_OK.
  screen.input.key(KC_ENTER);
  EXPECT_EQ(s.run(w), u32(CMD_CANCEL));
}

TEST(ListErrors, KeepsTheLastLinesAndCountsThemAll) {
  qvtest::FakeConsole screen(60, 20);
  ListErrors errors(3);
  errors.setPlace(Rectangle{2, 2, 40, 8});
  errors.display();
  // The temporary string dies with this statement, so the later checks pass only if the list keeps
  // its own copy. Five lines into room for three push out "error 1" and "error 2".
  for (int i = 1; i <= 5; i++) errors.AddError(("error " + std::to_string(i)).c_str());
  EXPECT_STREQ(errors.counter->text, "5");
  ASSERT_EQ(errors.list->getItemCount(), 3u);
  EXPECT_STREQ(errors.list->getItem(0), "error 3");
  EXPECT_STREQ(errors.list->getItem(2), "error 5");
  EXPECT_EQ(errors.list->current, 2u);
  EXPECT_EQ(screen.text(2, 2, 14), "Errors list: 5");
  Rectangle lr = errors.list->getScreenRect();
  EXPECT_EQ(screen.text(lr.left, lr.top, 7), "error 3");
  EXPECT_EQ(screen.text(lr.left, lr.top + 2, 7), "error 5");
}

}  // namespace
