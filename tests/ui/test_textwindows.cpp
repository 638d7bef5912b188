// Entry windows, the editor window with its state cells, and the message boxes, run with
// scripted keys as a person uses them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/fake_console.h"
#include "common/screen_root.h"
#include "common/string_list.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/groupe.h"
#include "ui/textwindows.h"

namespace {

using qvtest::rows;

// Drives the entry, text and edit windows and the modal boxes on a 70 by 22 fake console. Keys go
// either straight to handleEvent, to check one step at a time, or into the scripted input that run
// and the boxes read. Results come back from the windows' own fields, from the console's rows and,
// for boxes already gone, from its log of writes. Each test creates its console before the windows
// that draw on it, and a window shown through a ScreenRoot is closed through it too.
bool screenHas(qvtest::FakeConsole& screen, const std::string& text) {
  for (u32 y = 1; y <= screen.height; y++)
    if (screen.row(y).find(text) != std::string::npos) return true;
  return false;
}

TEST(FenetreLigneAvecListe, ArrowsInTheListCopyValuesAndEnterEndsLikeOk) {
  qvtest::FakeConsole screen(70, 22);
  qvtest::ScreenRoot s{70, 22};
  StringArray items = rows({"first", "second", "third"});
  StringArray values = rows({"value 1", ""});  // shorter than the list, with an empty entry
  FenetreLigneAvecListe* w = new FenetreLigneAvecListe(
      "Entry", "Type a value:", 0, &items, &values, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, nullptr,
      kAutoSizeRect);
  // The last Enter is pressed while the list has the focus, and must still come out of run as
  // CMD_OK.
  w->setKeyBinding(CMD_OK, KC_ENTER);
  w->setKeyBinding(CMD_CANCEL, KC_ESC);
  values.set("changed", 0);  // the window keeps its own copy
  s.show(w);
  // Reading "changed" here would mean that the window still looks at the caller's array.
  EXPECT_STREQ(w->field->buffer, "value 1");
  EXPECT_TRUE(screenHas(screen, "or choose some default value into below list:"));
  // The field takes the value of the chosen row, or the list's own text when that value is empty
  // or absent: row 0 gives "value 1", row 1 holds "" and gives "second", row 2 is past the end of
  // the values and gives "third". Tab only moves the focus, so the field stays as it was.
  struct Step {
    u32 key;
    const char* field;
  } steps[] = {{KC_TAB, "value 1"}, {KC_DOWN, "second"}, {KC_DOWN, "third"}, {KC_UP, "second"},
               {KC_UP, "value 1"},  {' ', "value 1"}};
  for (const Step& st : steps) {
    InputEvent e = qvtest::keyEvent(st.key);
    w->handleEvent(e);
    EXPECT_STREQ(w->field->buffer, st.field) << st.key;
  }
  EXPECT_TRUE(w->list->isActive());
  // The steps above left the list on row 0, so one Down chooses "second" before Enter ends the
  // run.
  screen.input.key(KC_DOWN);
  screen.input.key(KC_ENTER);
  EXPECT_EQ(w->run(), u32(CMD_OK));
  EXPECT_STREQ(w->field->buffer, "second");
  s.close(w);
}

// These windows are never shown; only what their constructors set up is checked. The numeric field
// is 16 wide with a zero hPolicy, while the text field takes the 40 passed as last argument for
// its minimum width.
TEST(FenetreLigne, NumericFieldsKeepTheirSizeAndAWidthIsHonoured) {
  qvtest::FakeConsole screen(70, 22);
  FenetreLigne numeric("Number", "Sector:", 1, DIALOG_OK, 0, nullptr, nullptr, kAutoSizeRect, 0);
  EXPECT_EQ(numeric.field->getPreferredWidth(), 16u);
  EXPECT_EQ(numeric.field->hPolicy, 0u);
  FenetreLigne text("Name", nullptr, 0, DIALOG_OK, 0, nullptr, nullptr, kAutoSizeRect, 40);
  EXPECT_EQ(text.field->getMinWidth(), 40u);
  EXPECT_TRUE(text.field->editable());
}

TEST(FenetreTexte, EditorAndCheckBox) {
  qvtest::FakeConsole screen(70, 22);
  qvtest::ScreenRoot s{70, 22};
  FenetreTexte* w = new FenetreTexte("Note", "Write:", "line one\nline two", "Keep it", 1,
                                     DIALOG_OK, 0, nullptr, nullptr, kAutoSizeRect);
  EXPECT_TRUE(w->isChecked());
  EXPECT_EQ(w->editor->tabMovesFocus, 1u);
  // With null for the prompt, text and box label, isChecked must still answer, and the editor
  // still asks for 68 by 10.
  FenetreTexte bare("Empty", nullptr, nullptr, nullptr, 0, DIALOG_OK, 0, nullptr, nullptr,
                    kAutoSizeRect);
  EXPECT_FALSE(bare.isChecked());
  EXPECT_EQ(bare.editor->getPreferredWidth(), 68u);
  EXPECT_EQ(bare.editor->getPreferredHeight(), 10u);
  // This window was never given to a ScreenRoot, so the test deletes it itself.
  delete w;
}

// The console and the root are members declared before the window pointer, so both exist when the
// constructor body shows the window and are still there when the destructor closes it.
struct EditWindow {
  qvtest::FakeConsole screen{70, 22};
  qvtest::ScreenRoot s{70, 22};
  FenetreEdit* w;
  EditWindow(const char* text, u8 editable, u32 buttons = 0x3F) {
    w = new FenetreEdit("file.txt", text, "\n", 0, editable, buttons, kAutoSizeRect);
    // The window fills the whole screen, which puts its button bar on row 22, where the tests look
    // for it.
    w->setPlace(Rectangle{1, 1, 70, 22});
    s.show(w);
  }
  ~EditWindow() { s.close(w); }
  // Joins the modified, undo and redo cells in that order, with "-" for a state that is off: "MU-"
  // means modified, something to undo, nothing to redo.
  std::string cells() {
    return std::string(w->modifiedCell->text) + w->undoCell->text + w->redoCell->text;
  }
  void key(u32 k, u32 mods = 0) {
    InputEvent e = qvtest::keyEvent(k, mods);
    w->handleEvent(e);
  }
};

TEST(FenetreEdit, ButtonBarFollowsTheMaskAndTheEditableFlag) {
  for (u8 editable : {u8(0), u8(1)}) {
    EditWindow f("text", editable);
    std::string bottom = f.screen.row(22);
    EXPECT_NE(bottom.find("1 help"), std::string::npos);
    EXPECT_NE(bottom.find("10 close"), std::string::npos);
    // The button mask is the same in both rounds, so only the editable flag can add or remove this
    // label.
    EXPECT_EQ(bottom.find("2 save as") != std::string::npos, editable != 0) << bottom;
    EXPECT_NE(bottom.find("L1:C1"), std::string::npos) << bottom;
  }
}

TEST(FenetreEdit, CellsShowPositionModeAndUndoState) {
  EditWindow f("abc\ndef", 1);
  EXPECT_EQ(f.cells(), "---");
  EXPECT_FALSE(f.w->modifiedCell->enabledBit());
  f.key('x');
  EXPECT_EQ(f.cells(), "MU-");
  EXPECT_TRUE(f.w->modifiedCell->enabledBit());
  EXPECT_STREQ(f.w->statusLine->text, "L1:C2");
  f.key(KC_DOWN);
  f.key(KC_END);
  // End stands after the last character: "def" has three, hence column 4.
  EXPECT_STREQ(f.w->statusLine->text, "L2:C4");
  f.key(KC_INSERT);
  EXPECT_STREQ(f.w->insertCell->text, "O");
  // This key takes back the only edit, the typed x, so the modified and undo marks go and redo
  // appears.
  f.key(21);
  EXPECT_EQ(f.cells(), "--R");
  // A new text drops both histories, so the R left by the previous key must vanish.
  f.w->setText("new", 0);
  EXPECT_EQ(f.cells(), "---");
  u8 cancelled = 0;
  EXPECT_TRUE(f.w->find("w", 0, 1, &cancelled));
  // The match is the third character of "new", and the cursor ends just after it.
  EXPECT_STREQ(f.w->statusLine->text, "L1:C4");
  EXPECT_NE(f.screen.row(1).find("file.txt"), std::string::npos);
}

TEST(FenetreEdit, PredictedCellsMatchTheEditorAfterSeededEdits) {
  EditWindow f("some text\nto edit\n", 1);
  // Sets known contents, so that a paste does not depend on what another test left in the
  // clipboard.
  ClipboardSetText("pasted\ntext");
  std::mt19937 rng(7);
  // 21 and 18 stand twice among the 14 entries, so each comes up about twice as often as a key
  // listed once.
  const u32 keys[] = {'a', 'b', KC_ENTER, KC_BACKSPACE, KC_DELETE, KC_LEFT, KC_RIGHT,
                      KC_UP, 21, 21, 18, 18, 22, 24};
  for (int i = 0; i < 400; i++) {
    u32 k = keys[rng() % (sizeof keys / sizeof keys[0])];
    // The second random draw happens only for KC_LEFT; changing this condition shifts every later
    // key of the sequence.
    f.key(k, (k == KC_LEFT && rng() % 2) ? u32(MOD_SHIFT) : 0u);
    // From here the modified mark is judged against a text in the middle of the edits instead of
    // the first one.
    if (i == 150) f.w->markSaved();
    FullEdit* ed = f.w->editor;
    std::string expect = std::string(ed->modified ? "M" : "-") +
                         (ed->undoList.getCount() ? "U" : "-") +
                         (ed->redoList.getCount() ? "R" : "-");
    // Stops at the first mismatch; with the fixed seed, the step and key printed are enough to
    // find it again.
    ASSERT_EQ(f.cells(), expect) << "step " << i << " key " << k;
  }
}

TEST(MessageBoxes, AnswersAndHelp) {
  // Esc answers no even when yes is the default, and Enter takes the default. With a help text, F1
  // opens a box that the next Enter closes, so only the third key answers the question.
  struct Case {
    std::vector<u32> keys;
    const char* help;
    u8 defaultYes;
    bool answer;
  } cases[] = {
      {{KC_ESC}, nullptr, 1, false},
      {{KC_ENTER}, nullptr, 1, true},
      {{KC_ENTER}, nullptr, 0, false},
      {{KC_ALT('y')}, nullptr, 0, true},
      {{KC_F1, KC_ENTER, KC_ALT('y')}, "Some help.", 0, true},
      {{KC_F1, KC_ENTER, KC_ESC}, "Some help.", 1, false},
  };
  for (const Case& c : cases) {
    qvtest::FakeConsole screen(70, 22);
    toolkitConsole.setCursorShape(CURSOR_NORMAL);
    // A known cursor place and shape, which the box must have restored when it returns.
    toolkitConsole.gotoXY(5, 6);
    for (u32 k : c.keys) screen.input.key(k);
    EXPECT_EQ(AskYesNo("Question", "Really?", c.help, c.defaultYes), c.answer);
    // Keys left over would mean the box answered too early; a counted script end would mean it
    // asked for more than it was given.
    EXPECT_TRUE(screen.input.empty());
    EXPECT_EQ(screen.input.scriptEnds, 0u);
    EXPECT_EQ(toolkitConsole.cursorShape(), u8(CURSOR_NORMAL));
    EXPECT_EQ(screen.cursorX, 5u);
    EXPECT_EQ(screen.cursorY, 6u);
    if (c.help) {
      bool drawn = false;
      std::string seen;
      // The help box is gone by now, so its text is sought in the characters written, joined in
      // the order of writing.
      for (auto& wr : screen.log) seen += char(wr.ch);
      drawn = seen.find("Some help.") != std::string::npos;
      EXPECT_TRUE(drawn);
    }
  }
}

TEST(MessageBoxes, ErrorBoxWaitsForOk) {
  qvtest::FakeConsole screen(70, 22);
  // A key the box has no use for: if it closed the box, the Enter would stay in the script.
  screen.input.key('x');
  screen.input.key(KC_ENTER);
  ShowErrorBox("It failed.");
  EXPECT_TRUE(screen.input.empty());
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  std::string seen;
  for (auto& wr : screen.log) seen += char(wr.ch);
  EXPECT_NE(seen.find("It failed."), std::string::npos);
  EXPECT_NE(seen.find("Error"), std::string::npos);
}

}  // namespace
