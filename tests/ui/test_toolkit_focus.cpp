// Focus moves, groups of windows and the modal loop, over trees of small probe objects on
// the fake screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "ui/fenetre.h"
#include "ui/groupe.h"

namespace {

// A leaf that takes the focus, logs the keys it sees and consumes the letters of `takes`.
class Probe : public ObjetEcran {
 public:
  // The log is borrowed and may be null, which turns logging off. With the default empty `t` the
  // probe consumes nothing.
  Probe(const char* n, std::vector<std::string>* l, const char* t = "")
      : ObjetEcran(kAutoSizeRect, nullptr), name(n), log(l), takes(t) {
    setPreferredWidth(4);
    setPreferredHeight(1);
  }
  // A key is logged before the probe decides whether to take it, so the log also shows offers that
  // were refused. Taking it means turning the event into EVENT_NONE, which is what the tests look
  // for. Mouse events pass untouched.
  void handleEvent(InputEvent& e) override {
    if (e.kind != EVENT_KEY) return;
    if (log) log->push_back(name + ":" + std::to_string(e.key));
    // The range test comes first because the cast to char would fold a larger code onto a letter:
    // 0x178 would pass for 'x' (0x78).
    if (e.key < 256 && takes.find(char(e.key)) != std::string::npos) e.setNone();
  }
  std::string name;
  std::vector<std::string>* log;
  std::string takes;
};

// Follows getActiveObject down from the root to the last focused object. An object that names
// itself ends the walk, which would otherwise never stop. The answer is "-" when the walk ends on
// something other than a Probe, such as a window whose content has no focus.
std::string focusedName(ObjetEcran* root) {
  ObjetEcran* at = root;
  for (;;) {
    ObjetEcran* next = at->getActiveObject();
    if (!next || next == at) break;
    at = next;
  }
  Probe* p = dynamic_cast<Probe*>(at);
  return p ? p->name : "-";
}

// window( a, group(b, c), d(disabled), e )
struct Tree {
  Tree() {
    content = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
    content->add(a = new Probe("a", &log));
    nested = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
    nested->add(b = new Probe("b", &log));
    nested->add(c = new Probe("c", &log));
    content->add(nested);
    content->add(d = new Probe("d", &log));
    content->add(e = new Probe("e", &log, "xyz"));
    // Disabled before the window is activated, so d is out of the running from the first focus
    // move.
    d->disable();
    window = new Fenetre("Focus", content, Rectangle{5, 3, 40, 14}, nullptr);
    window->activate(ACTIVATE_RESTORE);
  }
  // Only the window is deleted; the tree below is left to it. The log, being a member, outlives
  // this body.
  ~Tree() { delete window; }
  std::vector<std::string> log;
  InFenetreGroupe* content;
  InFenetreGroupe* nested;
  Probe *a, *b, *c, *d, *e;
  Fenetre* window;
};

TEST(ToolkitFocus, KeysMoveTheFocusThroughNestedGroupsAndWrapInTheWindow) {
  qvtest::FakeConsole screen(60, 20);
  struct Step {
    u32 key;
    const char* expected;
  } steps[] = {
      {KC_TAB, "b"},        // into the nested group at its start
      {KC_TAB, "c"},        {KC_TAB, "e"},  // d is disabled
      {KC_TAB, "a"},                        // the window wraps
      {KC_SHIFT_TAB, "e"},  {KC_SHIFT_TAB, "c"},  // into the nested group at its end
      {KC_UP, "b"},         {KC_LEFT, "a"},  {KC_UP, "e"},
      {KC_DOWN, "a"},       {KC_RIGHT, "b"},
  };
  Tree t;
  EXPECT_EQ(focusedName(t.window), "a");
  // One tree serves all steps, so each starts where the one before ended and their order matters.
  // The arrows cross group borders as Tab does: Left on b leaves the nested group for a, and Up on
  // a wraps to e.
  for (const Step& s : steps) {
    InputEvent ev;
    ev.reset();
    ev.kind = EVENT_KEY;
    ev.key = s.key;
    t.window->handleEvent(ev);
    EXPECT_EQ(ev.kind, u32(EVENT_NONE)) << s.key;
    EXPECT_EQ(focusedName(t.window), s.expected) << "after key " << s.key;
  }
}

TEST(ToolkitFocus, UnusedKeysAreOfferedToEveryOtherChildButTypedLettersStopAtTheTaker) {
  qvtest::FakeConsole screen(60, 20);
  Tree t;
  InputEvent ev;
  ev.reset();
  ev.kind = EVENT_KEY;
  ev.key = 'x';  // e takes it
  t.window->handleEvent(ev);
  EXPECT_EQ(ev.kind, u32(EVENT_NONE));
  // a (focused) first, then every child in order; the nested group hands it to b and c.
  std::vector<std::string> expected = {"a:120", "b:120", "c:120", "d:120", "e:120"};
  // 120 is the code of 'x'. The disabled d is asked too, and a, which was asked first as the
  // focused child, is not asked a second time.
  EXPECT_EQ(t.log, expected);
  t.log.clear();
  ev.reset();
  ev.kind = EVENT_KEY;
  // No probe has q in its letters, since e takes only x, y and z.
  ev.key = 'q';  // nobody takes it: left for the window's bindings
  t.window->handleEvent(ev);
  EXPECT_EQ(ev.kind, u32(EVENT_KEY));
}

TEST(ToolkitFocus, ClicksFocusTheChildUnderThePointerButNotADisabledOne) {
  qvtest::FakeConsole screen(60, 20);
  Tree t;
  t.window->display();
  // The click positions are taken from the displayed objects, so the test does not depend on where
  // the layout puts them.
  Rectangle rc = t.c->getScreenRect(), rd = t.d->getScreenRect();
  InputEvent ev;
  ev.reset();
  ev.kind = EVENT_MOUSE;
  ev.buttons = MOUSE_LEFT;
  ev.x = rc.left;
  ev.y = rc.top;
  t.window->handleEvent(ev);
  EXPECT_EQ(focusedName(t.window), "c");
  ev.reset();
  ev.kind = EVENT_MOUSE;
  ev.buttons = MOUSE_LEFT;
  ev.x = rd.left;
  ev.y = rd.top;
  t.window->handleEvent(ev);
  // The click on d takes the focus away from c without giving it to anybody.
  EXPECT_EQ(focusedName(t.window), "-");
  // The group remembers c: a window regaining the focus gives it back.
  t.window->deactivate();
  t.window->activate(ACTIVATE_RESTORE);
  EXPECT_EQ(focusedName(t.window), "c");
}

TEST(ToolkitFocus, AClickOnTheFrameDropsTheFocusOfTheContent) {
  qvtest::FakeConsole screen(60, 20);
  Tree t;
  t.window->display();
  InputEvent ev;
  ev.reset();
  ev.kind = EVENT_MOUSE;
  ev.buttons = MOUSE_LEFT;
  ev.x = 5;  // the left frame column
  ev.y = 8;
  t.window->handleEvent(ev);
  // The window itself stays active while its content is not, so the walk in focusedName ends on
  // the window and gives "-".
  EXPECT_TRUE(t.window->isActive());
  EXPECT_FALSE(t.content->isActive());
  EXPECT_EQ(focusedName(t.window), "-");
  Rectangle rb = t.b->getScreenRect();
  ev.reset();
  ev.kind = EVENT_MOUSE;
  ev.buttons = MOUSE_LEFT;
  ev.x = rb.left;
  ev.y = rb.top;
  // One click inside b must bring back the whole path: content, nested group and b.
  t.window->handleEvent(ev);
  EXPECT_EQ(focusedName(t.window), "b");
}

TEST(ToolkitFocus, RemovingTheFocusedChildFocusesTheNextOrThePrevious) {
  qvtest::FakeConsole screen(60, 20);
  Tree t;
  t.content->activateObject(t.a, ACTIVATE_RESTORE);
  t.content->remove(t.a);
  // The next child after a is the nested group, which passes the focus on to its first probe.
  EXPECT_EQ(focusedName(t.window), "b");
  t.content->activateObject(t.e, ACTIVATE_RESTORE);
  t.content->remove(t.e);  // the last one: the previous enabled child
  // Going back from e skips the disabled d and reaches the nested group. Its last focused probe
  // was b, so c shows that the group is entered at its end.
  EXPECT_EQ(focusedName(t.window), "c");
}

// Three windows on a screen root.
struct Desk {
  // The windows stand side by side on columns 2 to 10, 12 to 20 and 22 to 30, each with one probe,
  // named p, q and r, that keeps no log.
  Desk() {
    windows = new InScreenGroupe(new Layout(true), kAutoSizeRect, nullptr);
    for (int i = 0; i < 3; i++) {
      InFenetreGroupe* g = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
      // The temporary string lives until the end of this statement, and the probe copies the
      // characters into its own name, so the pointer does not dangle.
      g->add(probe[i] = new Probe(std::string(1, char('p' + i)).c_str(), nullptr));
      win[i] = new Fenetre("W", g, Rectangle{u32(2 + 10 * i), 2, u32(10 + 10 * i), 8}, nullptr);
      windows->add(win[i]);
    }
    screen = new ScreenGroupe(windows, Rectangle{1, 1, 60, 20}, newColourTable());
    screen->activate(ACTIVATE_RESTORE);
  }
  // Only the root is deleted; the groups and windows below are left to it.
  ~Desk() { delete screen; }
  InScreenGroupe* windows;
  ScreenGroupe* screen;
  Fenetre* win[3];
  Probe* probe[3];
};

TEST(ToolkitWindows, CtrlTabAndAltTabCycleTheWindowsAndWrapAtTheScreen) {
  qvtest::FakeConsole fake(60, 20);
  Desk d;
  EXPECT_EQ(focusedName(d.screen), "p");
  // The steps share one desk. Ctrl+Tab goes forward p, q, r and round to p; from there Alt+Tab
  // goes backward, wrapping at once to r and then to q.
  struct {
    u32 key;
    const char* expected;
  } steps[] = {{KC_CTRL_TAB, "q"}, {KC_CTRL_TAB, "r"}, {KC_CTRL_TAB, "p"},
               {KC_ALT_TAB, "r"},  {KC_ALT_TAB, "q"}};
  for (auto& s : steps) {
    InputEvent ev;
    ev.reset();
    ev.kind = EVENT_KEY;
    ev.key = s.key;
    d.screen->handleEvent(ev);
    EXPECT_EQ(ev.kind, u32(EVENT_NONE));
    EXPECT_EQ(focusedName(d.screen), s.expected);
  }
}

TEST(ToolkitWindows, ClosingTheFocusedWindowGivesTheFocusToTheOneFocusedBefore) {
  qvtest::FakeConsole fake(60, 20);
  Desk d;
  // Focus order: p, r, q; closing q returns to r, not to its neighbour p.
  d.windows->activateObject(d.win[2], ACTIVATE_RESTORE);
  d.windows->activateObject(d.win[1], ACTIVATE_RESTORE);
  d.windows->remove(d.win[1]);
  EXPECT_EQ(focusedName(d.screen), "r");
  // The third window has moved from index 2 to index 1, which is why getChild(1) below is r.
  EXPECT_EQ(d.windows->getChildCount(), 2u);
  // The history follows the shifted indexes: closing r now returns to p.
  d.windows->remove(d.windows->getChild(1));
  EXPECT_EQ(focusedName(d.screen), "p");
}

TEST(ToolkitModal, RunsEndOnBindingsEscCloseBoxAndTheGuard) {
  qvtest::FakeConsole screen(60, 20);
  // The scripts capture nothing, which lets the lambdas convert to plain function pointers.
  struct Case {
    const char* what;
    void (*script)(qvtest::ScriptedInput&);
    u32 expected;
  } cases[] = {
      {"a bound key", [](qvtest::ScriptedInput& in) { in.keys("q?"); in.key(KC_F1); }, 8},
      {"Esc bound to Cancel", [](qvtest::ScriptedInput& in) { in.key(KC_ESC); }, 4},
      {"the close box", [](qvtest::ScriptedInput& in) { in.click(40, 3); }, 9},
      {"a double click on the close box", [](qvtest::ScriptedInput& in) { in.doubleClick(38, 3); }, 9},
      {"the close box released outside",
       [](qvtest::ScriptedInput& in) {
         // Pressed on the box but released elsewhere, the press must not close the window; the run
         // goes on and ends with the Esc, hence 4.
         in.mouse(40, 3);
         in.mouse(30, 8);
         in.release();
         in.key(KC_ESC);
       },
       4},
      {"a key while the box is held fires it",
       [](qvtest::ScriptedInput& in) {
         in.mouse(40, 3);
         in.key('z');
       },
       9},
  };
  for (const Case& c : cases) {
    // The switch is on only while the tree is built, and the window keeps its close box
    // afterwards. Turning it off at once keeps the box out of the windows of other tests.
    windowCloseBoxOn = true;
    Tree t;
    windowCloseBoxOn = false;
    t.window->display();
    t.window->setKeyBinding(CMD_CANCEL, KC_ESC);
    t.window->setKeyBinding(CMD_HELP, KC_F1);
    c.script(screen.input);
    EXPECT_EQ(runModal(t.window), c.expected) << c.what;
    // Zero shows that the scripted event ended the run, not the script running dry.
    EXPECT_EQ(screen.input.scriptEnds, 0u) << c.what;
    // The cases share one screen, so steps a run left unread must not reach the next case.
    screen.input.steps.clear();
  }
}

TEST(ToolkitModal, AnObjectThatCannotTakeTheFocusEndsAtOnce) {
  qvtest::FakeConsole screen(60, 20);
  Probe* only = new Probe("x", nullptr);
  only->disable();
  InFenetreGroupe* g = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  g->add(only);
  Fenetre untitled(nullptr, g, Rectangle{1, 1, 20, 5}, nullptr);
  // This Esc must stay unread: the zero count of polls below shows that CMD_CANCEL comes from the
  // run itself, before it asks for input.
  screen.input.key(KC_ESC);
  EXPECT_EQ(runModal(&untitled), u32(CMD_CANCEL));
  EXPECT_EQ(screen.input.polls, 0u);
}

TEST(ToolkitModal, AfterANestedRunTheOuterWindowRegainsItsChild) {
  qvtest::FakeConsole fake(60, 20);
  Desk d;
  d.windows->activateObject(d.win[2], ACTIVATE_RESTORE);
  // A dialog shown the way callers show one: added, focused, run, removed.
  InFenetreGroupe* g = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  Probe* inner = new Probe("inner", nullptr);
  g->add(inner);
  Fenetre* dialog = new Fenetre("Dialog", g, Rectangle{20, 5, 40, 10}, nullptr);
  d.windows->add(dialog);
  d.windows->activateObject(dialog, ACTIVATE_RESTORE);
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  fake.input.keys("ab");  // unbound: dropped
  fake.input.key(KC_ENTER);
  // The focus is already inside the dialog before the run begins, given by activateObject.
  EXPECT_EQ(focusedName(d.screen), "inner");
  EXPECT_EQ(dialog->run(), u32(CMD_OK));
  EXPECT_TRUE(fake.input.empty());
  d.windows->remove(dialog);
  // Removing the dialog returns the focus to r, which had it before, and not to the first window.
  EXPECT_EQ(focusedName(d.screen), "r");
  // Any number can serve as a command: run hands back the 77 bound here unchanged.
  d.win[2]->setKeyBinding(77, 'k');
  fake.input.key('k');
  EXPECT_EQ(d.win[2]->run(), 77u);
  EXPECT_EQ(focusedName(d.screen), "r");
}

}  // namespace
