// Labels, buttons, check boxes, radio groups and dialogs on the fake screen.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "ui/dialogue.h"
#include "ui/editmark.h"

namespace {

// Checks what labels, buttons, check boxes and dialogs draw on the fake screen and how they answer
// keys and clicks. Simple widgets are placed by hand and sent events directly; radio boxes sit in
// a window and dialogs are run on scripted input. A press uses both ways: the event passed to
// handleEvent starts it, and the widget then reads the held and released reports from the script.
// Where cases share a screen, leftover steps are cleared between them.
u32 defaultColour(u32 role) {
  u32 t[COLOUR_ROLE_COUNT];
  SetDefaultColors(t);
  return t[role];
}

TEST(Widgets, TextExtentCountsLinesAndWidestLine) {
  struct Case {
    const char* text;
    u64 widest, lines;
  } cases[] = {
      {"abcd\n0123456789\nxy", 10, 3}, {"abcd\n0123456789\nxy\n", 10, 3},
      {"\n", 0, 1},                     {"", 0, 0},
      {nullptr, 0, 0},                  {"a\x01", 3, 1},  // a control byte takes two columns
  };
  for (const Case& c : cases) {
    // Starting from 9 shows that zeros are really written for the empty and null texts. A final
    // newline ends a line without opening another: "\n" alone is one line of width 0.
    u64 w = 9, n = 9;
    TextExtent(c.text, &w, &n);
    EXPECT_EQ(w, c.widest) << (c.text ? c.text : "null");
    EXPECT_EQ(n, c.lines) << (c.text ? c.text : "null");
  }
}

TEST(Widgets, LabelsDrawTheirLinesCutAndPadded) {
  qvtest::FakeConsole screen(30, 8);
  Texte label("first line\nsecond", nullptr, nullptr);
  EXPECT_EQ(label.getPreferredWidth(), 10u);
  EXPECT_EQ(label.getPreferredHeight(), 2u);
  EXPECT_FALSE(label.isEnabled());
  // The place is 6 columns by 3 rows for a text of 10 by 2, so the first line is cut to "first "
  // and the spare third row must be blanked.
  label.setPlace(Rectangle{3, 2, 8, 4});
  label.display();
  EXPECT_EQ(screen.text(3, 2, 6), "first ");
  EXPECT_EQ(screen.text(3, 3, 6), "second");
  EXPECT_EQ(screen.text(3, 4, 6), "      ");
  EXPECT_EQ(screen.at(3, 2).background, defaultColour(CR_LABEL_BACK));
}

TEST(Widgets, SpinnerCycles) {
  qvtest::FakeConsole screen(30, 8);
  Texte spin("x", nullptr, nullptr);
  spinnerTexte = &spin;
  std::string seen;
  // The label starts as "x", which is none of the four signs, so the first advance gives "-"; the
  // fifth comes round to it again.
  for (int i = 0; i < 5; i++) {
    advanceSpinner();
    seen += spin.text;
  }
  // The pointer is global and `spin` is local: left set, it would point to a dead object after
  // this test.
  spinnerTexte = nullptr;
  EXPECT_EQ(seen, "-\\|/-");
}

TEST(Widgets, ButtonsShowFocusMarkersOnlyWhenTheyFit) {
  qvtest::FakeConsole screen(30, 8);
  // The button is 8 columns wide, 2 to 9. Six letters and two markers fill it exactly; seven
  // letters leave one column, so both markers are dropped although the button has the focus.
  struct Case {
    const char* label;
    const char* expected;
  } cases[] = {{"Seven77", "Seven77 "}, {"Six666", ">Six666<"}};
  for (const Case& c : cases) {
    Rectangle r = {2, 2, 9, 2};
    Bouton b(CMD_OK, c.label, 1, KC_ALT('S'), 0, &r, nullptr);
    b.activate(ACTIVATE_RESTORE);
    b.display();
    EXPECT_EQ(screen.text(2, 2, 8), c.expected);
    EXPECT_EQ(screen.at(5, 2).background, defaultColour(CR_BUTTON_FACE_FOCUSED));
  }
  Rectangle r = {2, 4, 9, 4};
  // "None" is centred with two blanks on each side, so N falls on column 4 and o on column 5. The
  // 1 before the rectangle is the index of the hot letter, o.
  Bouton plain(CMD_OK, "None", 1, KC_ALT('O'), 1, &r, nullptr);
  plain.display();
  EXPECT_EQ(screen.text(2, 4, 8), "  None  ");
  EXPECT_EQ(screen.at(5, 4).foreground, defaultColour(CR_BUTTON_HOTKEY));  // the o
  EXPECT_EQ(screen.at(4, 4).foreground, defaultColour(CR_BUTTON_TEXT));
  EXPECT_EQ(screen.at(4, 4).background, defaultColour(CR_BUTTON_FACE));
}

TEST(Widgets, ButtonsFireOnHotKeySpaceEnterAndAClickReleasedOnThem) {
  qvtest::FakeConsole screen(30, 8);
  Rectangle r = {2, 2, 9, 2};
  struct Case {
    const char* what;
    bool focused;
    // A script does two things: it fills in the event that starts the action and queues the
    // reports the button reads while it is held.
    void (*script)(qvtest::ScriptedInput&, InputEvent&);
    bool fires;
  } cases[] = {
      {"hot key unfocused", false, [](qvtest::ScriptedInput&, InputEvent& e) { e.kind = EVENT_KEY; e.key = KC_ALT('B'); }, true},
      {"Space unfocused", false, [](qvtest::ScriptedInput&, InputEvent& e) { e.kind = EVENT_KEY; e.key = ' '; }, false},
      {"Space", true, [](qvtest::ScriptedInput&, InputEvent& e) { e.kind = EVENT_KEY; e.key = ' '; }, true},
      {"Enter", true, [](qvtest::ScriptedInput&, InputEvent& e) { e.kind = EVENT_KEY; e.key = KC_ENTER; }, true},
      {"click", true,
       [](qvtest::ScriptedInput& in, InputEvent& e) {
         e.kind = EVENT_MOUSE; e.buttons = MOUSE_LEFT; e.x = 4; e.y = 2;
         // The press itself is the event above; these reports follow it, and the button fires on
         // the release because the pointer is still over it.
         in.mouse(4, 2);
         in.hold(3);
         in.release();
       },
       true},
      {"press moved out", true,
       [](qvtest::ScriptedInput& in, InputEvent& e) {
         e.kind = EVENT_MOUSE; e.buttons = MOUSE_LEFT; e.x = 4; e.y = 2;
         // The pointer has left the button before the release, so no command may come out.
         in.mouse(20, 5);
         in.release();
       },
       false},
      {"right button", true,
       [](qvtest::ScriptedInput&, InputEvent& e) { e.kind = EVENT_MOUSE; e.buttons = MOUSE_RIGHT; e.x = 4; e.y = 2; },
       false},
  };
  for (const Case& c : cases) {
    Bouton b(55, "Button", 1, KC_ALT('B'), 0, &r, nullptr);
    b.display();
    if (c.focused) b.activate(ACTIVATE_RESTORE);
    InputEvent e;
    e.reset();
    c.script(screen.input, e);
    b.handleEvent(e);
    // A button that fires turns the event it was given into its command, here 55.
    EXPECT_EQ(e.getCommand() == 55, c.fires) << c.what;
    // Whether or not it fired, the button must not be left drawn as pressed.
    EXPECT_EQ(b.pressed, 0) << c.what;
    screen.input.steps.clear();
  }
}

// A button held still repeats its report at every poll: each repeat comes after the pause of
// the platform's wait, so a held button keeps no processor busy.
TEST(Widgets, HeldPressesPauseBetweenPolls) {
  qvtest::FakeConsole screen(30, 8);
  Rectangle r = {2, 2, 9, 2};
  Bouton b(55, "Button", 1, KC_ALT('B'), 0, &r, nullptr);
  CaseACocher box("Keep", 0, nullptr, nullptr, nullptr);
  box.setPlace(Rectangle{2, 4, 12, 4});
  // The casts give both entries the same type, without which the list in braces could not be
  // deduced.
  for (ObjetEcran* o : {static_cast<ObjetEcran*>(&b), static_cast<ObjetEcran*>(&box)}) {
    o->display();
    o->activate(ACTIVATE_RESTORE);
    // Both widgets share the screen, so the pauses of the first must not count for the second.
    screen.input.pauses.clear();
    Rectangle at = o->getScreenRect();
    // Held still, then with a second button held too: six repeats in all.
    screen.input.mouse(at.left + 1, at.top);
    screen.input.hold(2);
    screen.input.mouse(at.left + 1, at.top, MOUSE_LEFT | MOUSE_RIGHT);
    screen.input.hold(3);
    screen.input.release();
    InputEvent e;
    e.reset();
    e.kind = EVENT_MOUSE;
    e.buttons = MOUSE_LEFT;
    e.x = at.left + 1;
    e.y = at.top;
    o->handleEvent(e);
    // A poll that came back without the wait would leave fewer than six pauses.
    EXPECT_EQ(screen.input.pauses.size(), 6u);
    EXPECT_TRUE(screen.input.empty());
    screen.input.steps.clear();
  }
}

TEST(Widgets, LoneCheckBoxToggles) {
  qvtest::FakeConsole screen(30, 8);
  CaseACocher box("Keep", 0, nullptr, nullptr, nullptr);
  box.setPlace(Rectangle{2, 2, 12, 2});
  box.display();
  box.activate(ACTIVATE_RESTORE);
  EXPECT_EQ(screen.text(2, 2, 8), "[ ] Keep");
  // The same box goes through both rounds: the first Space sets the mark and the second clears it,
  // unlike in a radio group.
  for (const char* expected : {"[X] Keep", "[ ] Keep"}) {
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = ' ';
    box.handleEvent(e);
    EXPECT_EQ(e.kind, u32(EVENT_NONE));
    EXPECT_EQ(screen.text(2, 2, 8), expected);
  }
  EXPECT_EQ(screen.at(2, 2).foreground, defaultColour(CR_CHECKBOX_TEXT_FOCUSED));
}

struct Radios {
  // createGroup returns the head of a chain linked by `next`, and addGroupTo puts the whole chain
  // into the group in order. Index i therefore means the same box for getChild and for
  // CheckedIndex.
  explicit Radios(u64 checkedIndex) {
    StringArray labels;
    for (const char* l : {"one", "two", "three"}) labels.add(l);
    group = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
    first = CaseACocher::createGroup(&labels, checkedIndex, 128, 0, 0, 0, 0, 0, nullptr);
    first->addGroupTo(group);
    win = new Fenetre("R", group, Rectangle{1, 1, 30, 10}, nullptr);
    win->display();
    win->activate(ACTIVATE_RESTORE);
  }
  ~Radios() { delete win; }
  // The cast holds only as long as the group contains nothing but check boxes.
  CaseACocher* box(size_t i) { return static_cast<CaseACocher*>(group->getChild(i)); }
  InFenetreGroupe* group;
  CaseACocher* first;
  Fenetre* win;
};

TEST(Widgets, RadioGroupsShowOneMark) {
  qvtest::FakeConsole screen(40, 12);
  Radios r(2);
  std::vector<std::string> rows;
  for (size_t i = 0; i < 3; i++) {
    Rectangle at = r.box(i)->getScreenRect();
    // Nine columns fit "(O) three" exactly; the shorter labels show that the rest of the row is
    // blank.
    rows.push_back(screen.text(at.left, at.top, 9));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"( ) one  ", "( ) two  ", "(O) three"}));
  r.group->activateObject(r.box(1), ACTIVATE_RESTORE);
  for (int i = 0; i < 2; i++) {  // the second Space changes nothing
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = ' ';
    r.win->handleEvent(e);
    // The chosen index is asked of the first box, which answers for the whole chain.
    EXPECT_EQ(r.first->CheckedIndex(), 1u);
  }
}

// A structure view builds thousands of boxes a chunk: their first states are no edits, so
// building them must not make the view walk its items to learn that nothing changed; a
// user's choice is one.
TEST(Widgets, BuildingBoxesIsNoEditAndChoosingOneIs) {
  qvtest::FakeConsole screen(40, 12);
  // The counter is global and other tests move it too, so only its change is compared.
  u64 before = editMarkChanges;
  StringArray labels;
  for (const char* l : {"no ", "1.2 ", "3.0"}) labels.add(l);
  CaseACocher* head = CaseACocher::createGroup(&labels, 0, 0, 0, 0, 1, 0, 0, nullptr);
  CaseACocher* single = new CaseACocher("Keep", 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(editMarkChanges, before);
  EXPECT_EQ(head->CheckedIndex(), 0u);
  EXPECT_TRUE(single->checked);
  head->CheckIndex(2);
  // Asks only that the counter moved, without fixing how many changes one choice makes.
  EXPECT_NE(editMarkChanges, before);
  EXPECT_EQ(head->CheckedIndex(), 2u);
  delete single;
  for (CaseACocher* b = head; b;) {
    // These boxes were never added to a window, so the test frees the chain itself and must read
    // the link before deleting the box that holds it.
    CaseACocher* next = b->next;
    delete b;
    b = next;
  }
}

TEST(Widgets, RandomRadioUseLeavesExactlyOneBoxChecked) {
  qvtest::FakeConsole screen(40, 16);
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    Radios r(rng() % 4);  // 3 is out of range: the head stays checked
    StringArray more;
    more.add("four");
    more.add("five");
    CaseACocher* added =
        CaseACocher::createGroup(&more, rng() % 6, 128, 0, 0, 0, 0, 0, r.first);
    added->addGroupTo(r.group);
    // The window is laid out again after it has grown, so that the added boxes have a place on the
    // screen; the clicks and the drawn mark below are found through it.
    r.win->undisplay();
    r.win->setPlace(Rectangle{1, 1, 30, 10});
    r.win->display();
    for (int step = 0; step < 20; step++) {
      size_t i = rng() % 5;
      switch (rng() % 3) {
        case 0: {
          r.group->activateObject(r.box(i), ACTIVATE_RESTORE);
          InputEvent e;
          e.reset();
          e.kind = EVENT_KEY;
          e.key = ' ';
          r.win->handleEvent(e);
          break;
        }
        case 1: {
          Rectangle at = r.box(i)->getScreenRect();
          InputEvent e;
          e.reset();
          e.kind = EVENT_MOUSE;
          e.buttons = MOUSE_LEFT;
          e.x = at.left + 1;
          e.y = at.top;
          // The press is the event itself, so the script needs only the release.
          screen.input.release();
          r.win->handleEvent(e);
          break;
        }
        default:
          // Indexes 5 and 6 lie outside the five boxes; even then exactly one mark must remain.
          r.first->CheckIndex(rng() % 7);
      }
      int marks = 0;
      for (size_t k = 0; k < 5; k++) marks += r.box(k)->checked;
      // An assertion that ends the test, since the next line uses the checked index to find a box.
      ASSERT_EQ(marks, 1) << "round " << round << " step " << step;
      Rectangle at = r.box(r.first->CheckedIndex())->getScreenRect();
      EXPECT_EQ(screen.text(at.left, at.top, 3), "(O)");
    }
  }
}

TEST(Widgets, ARadioGroupExtendedTwiceThroughItsFirstBoxKeepsEveryBox) {
  qvtest::FakeConsole screen(40, 12);
  Radios r(0);
  StringArray more, last;
  more.add("four");
  more.add("five");
  last.add("six");
  CaseACocher* added = CaseACocher::createGroup(&more, 0, 128, 0, 0, 0, 0, 0, r.first);
  // Again given the first box and not the last, so the call has to find the end of the chain:
  // linking straight behind the head would lose or reorder the earlier boxes.
  CaseACocher* single = CaseACocher::createGroup(&last, 0, 128, 0, 0, 0, 0, 0, r.first);
  added->addGroupTo(r.group);
  single->addGroupTo(r.group);
  std::string labels;
  for (CaseACocher* b = r.first; b; b = b->next) labels += std::string(b->label) + " ";
  EXPECT_EQ(labels, "one two three four five six ");
  // Index 4 is "five", the second box of the added pair, hence added->next.
  r.first->CheckIndex(4);
  EXPECT_EQ(r.first->CheckedIndex(), 4u);
  EXPECT_TRUE(added->next->checked);
  // Checking a box directly must clear the mark of one that was added by another call.
  single->Check();
  EXPECT_EQ(r.first->CheckedIndex(), 5u);
  EXPECT_FALSE(added->next->checked);
}

// Relies on the button row being the last child of the dialog's column. Do not use it on a dialog
// without buttons, where the last child is something else and the casts would be wrong.
std::vector<std::string> buttonRow(Dialogue& d) {
  std::vector<std::string> labels;
  Groupe* row = static_cast<Groupe*>(d.column()->getChild(d.column()->getChildCount() - 1));
  for (size_t i = 0; i < row->getChildCount(); i++)
    labels.push_back(static_cast<Bouton*>(row->getChild(i))->label);
  return labels;
}

// Walks down the active objects as far as they go and gives "-" if the last one is not a button.
std::string focusedButton(ObjetEcran* root) {
  ObjetEcran* at = root;
  for (;;) {
    ObjetEcran* next = at->getActiveObject();
    if (!next || next == at) break;
    at = next;
  }
  Bouton* b = dynamic_cast<Bouton*>(at);
  return b ? b->label : "-";
}

TEST(Dialogs, ButtonMasksExtrasAndDefaults) {
  qvtest::FakeConsole screen(80, 25);
  // Each bit of the mask is one button: 62 is 2 + 4 + 8 + 16 + 32, hence five. Extras stand before
  // Help. The default is named by its bit, as 4 for No, or as 0x80000000 plus the index of an
  // extra: 0x80000001 is X1. With only X0 present that index matches nothing, and the focus falls
  // on the first button, as it does for 0.
  struct Case {
    u32 mask;
    size_t extras;
    size_t defaultButton;
    std::vector<std::string> row;
    const char* focused;
  } cases[] = {
      {33, 0, 0, {"Ok", "Cancel"}, "Ok"},
      {62, 0, 0, {"Yes", "No", "All", "None", "Cancel"}, "Yes"},
      {6, 0, 4, {"Yes", "No"}, "No"},
      {129, 2, 0x80000001u, {"Ok", "X0", "X1", "Help"}, "X1"},
      {1, 1, 0x80000001u, {"Ok", "X0"}, "Ok"},
      {161, 0, 128, {"Ok", "Cancel", "Help"}, "Help"},
  };
  for (const Case& c : cases) {
    // Only the first c.extras entries are filled; the count passed to the dialog keeps it from
    // reading the others.
    ObjetEcran* extras[2];
    for (size_t i = 0; i < c.extras; i++)
      extras[i] = new Bouton(60 + u32(i), i ? "X1" : "X0", 0, 0, u64(-1), nullptr, nullptr);
    Dialogue* d = new Dialogue("Title", 0, nullptr, c.mask, c.extras, extras, c.defaultButton,
                               nullptr, kAutoSizeRect);
    EXPECT_EQ(buttonRow(*d), c.row) << c.mask;
    // Building the dialog chooses the default but takes no focus; the button gets it only with the
    // activation below.
    EXPECT_FALSE(d->isActive());
    d->activate(ACTIVATE_RESTORE);
    EXPECT_EQ(focusedButton(d), c.focused) << c.mask;
    delete d;
  }
}

TEST(Dialogs, ARunEndsOnDefaultButtonHotKeyAndBoundKeys) {
  qvtest::FakeConsole screen(80, 25);
  // No is the default and the last button, so Tab wraps round to Yes. The dialog has no Cancel
  // button: the Esc case rests on the key binding alone.
  struct Case {
    const char* what;
    void (*script)(qvtest::ScriptedInput&);
    u32 expected;
  } cases[] = {
      {"Enter on the default", [](qvtest::ScriptedInput& in) { in.key(KC_ENTER); }, CMD_NO},
      {"hot key", [](qvtest::ScriptedInput& in) { in.key('x'); in.key(KC_ALT('Y')); }, CMD_YES},
      {"Esc", [](qvtest::ScriptedInput& in) { in.key(KC_ESC); }, CMD_CANCEL},
      {"Tab then Space", [](qvtest::ScriptedInput& in) { in.key(KC_TAB); in.key(' '); }, CMD_YES},
  };
  for (const Case& c : cases) {
    InScreenGroupe* windows = new InScreenGroupe(new Layout(true), kAutoSizeRect, nullptr);
    ScreenGroupe root(windows, Rectangle{1, 1, 80, 25}, newColourTable());
    root.activate(ACTIVATE_RESTORE);
    ObjetEcran* text[1] = {new Texte("Really?", nullptr, nullptr)};
    Dialogue* d = new Dialogue("Question", 1, text, DIALOG_YES | DIALOG_NO, 0, nullptr,
                               DIALOG_NO, nullptr, Rectangle{1, 1, 80, 25});
    d->setKeyBinding(CMD_CANCEL, KC_ESC);
    windows->add(d);
    // The dialog is added, focused and displayed before it runs, so the keys of the script go to
    // its buttons.
    windows->activateObject(d, ACTIVATE_RESTORE);
    d->display();
    // Centred at its own size: title, frame, label, the gap of the button row's margin, row.
    Rectangle r = d->getScreenRect();
    EXPECT_EQ(rectHeight(r), 6u);
    // Compares the right margin with the left one. The dialog is 13 wide, leaving 67 columns: 33
    // on the left and 34 on the right give 1. The subtraction is unsigned, so a larger left margin
    // would wrap to a huge number and fail.
    EXPECT_LE(80u - r.right - (r.left - 1), 1u);
    EXPECT_EQ(screen.text(r.left, r.top, rectWidth(r)), "+ Question -+");
    c.script(screen.input);
    EXPECT_EQ(d->run(), c.expected) << c.what;
    // Taken out of the group while the root still exists; the root goes at the end of each round.
    windows->remove(d);
  }
}

TEST(Dialogs, ADialogOfLabelsWithoutTitleOrButtonsEndsAtOnce) {
  qvtest::FakeConsole screen(80, 25);
  ObjetEcran* text[1] = {new Texte("Just words", nullptr, nullptr)};
  Dialogue* d = new Dialogue(nullptr, 1, text, 0, 0, nullptr, 0, nullptr, kAutoSizeRect);
  // Without buttons no row is added, so the label is the only child.
  EXPECT_EQ(d->column()->getChildCount(), 1u);
  screen.input.key(KC_ENTER);
  EXPECT_EQ(d->run(), u32(CMD_CANCEL));
  // The Enter is still queued, so the run gave CMD_CANCEL before reading any input: a label cannot
  // take the focus.
  EXPECT_FALSE(screen.input.empty());
  delete d;
}

}  // namespace
