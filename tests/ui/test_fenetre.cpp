// Framed windows on the fake screen: title lines, saved cells, drags.
#include <gtest/gtest.h>

#include <string>

#include "common/fake_console.h"
#include "ui/fenetre.h"
#include "ui/groupe.h"

namespace {

// Draws windows on a fake character screen and compares the cells, colours and rectangles that
// result. Each window is built round an empty column group, with its close box and frame set
// before the first display. The drag tests queue their mouse events first, and the window reads
// them while it handles the press. Coordinates start at 1 and a Rectangle includes both its ends,
// so left 3 with width 20 ends at column 22.
Fenetre* window(const char* title, Rectangle r, bool closeBox = false, bool framed = true) {
  InFenetreGroupe* g = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  Fenetre* f = new Fenetre(title, g, r, nullptr);
  f->closeBox = closeBox;
  f->framed = framed;
  return f;
}

// In 20 columns the corners leave 18, and " Info " takes 6 of them, so six dashes stand on each
// side. The close box covers the last three columns without moving a title that fits. A title
// longer than the window is cut to its width and covers the corners too.
TEST(Fenetre, TitleLines) {
  struct Case {
    const char* title;
    u32 width;
    bool closeBox, framed;
    const char* expected;
  } cases[] = {
      {"Info", 20, false, true, "+------ Info ------+"},
      {"Info", 20, true, true, "+------ Info ----[X]"},
      {"Info", 20, true, false, "        Info     [X]"},
      // Centred, the title would reach the box: it moves left.
      {"Info", 10, true, true, "+Info -[X]"},
      {"A much longer title", 10, false, true, "A much lon"},
      {"Info", 2, false, true, "In"},
  };
  for (const Case& c : cases) {
    qvtest::FakeConsole screen(40, 10);
    Fenetre* f = window(c.title, Rectangle{3, 2, 2 + c.width, 6}, c.closeBox, c.framed);
    f->display();
    std::string expected = c.expected;
    expected.resize(c.width, ' ');
    EXPECT_EQ(screen.text(3, 2, c.width), expected) << c.title << " " << c.width;
    delete f;
  }
}

TEST(Fenetre, FramesAndTheirColours) {
  qvtest::FakeConsole screen(30, 10);
  Fenetre* f = window(nullptr, Rectangle{2, 2, 8, 5});
  f->display();
  EXPECT_EQ(screen.text(2, 2, 7), "+-----+");
  EXPECT_EQ(screen.text(2, 3, 7), "|     |");
  EXPECT_EQ(screen.text(2, 5, 7), "+-----+");
  u32 defaults[COLOUR_ROLE_COUNT];
  SetDefaultColors(defaults);
  // (4, 3) lies inside the frame and (2, 2) is its corner, so one cell shows the window's
  // background and the other the frame's colour.
  EXPECT_EQ(screen.at(4, 3).background, defaults[CR_WINDOW_BACK]);
  EXPECT_EQ(screen.at(2, 2).foreground, defaults[CR_WINDOW_FRAME]);
  delete f;
  // Two lines high: no frame at all.
  Fenetre* flat = window(nullptr, Rectangle{2, 2, 8, 3});
  flat->display();
  EXPECT_EQ(screen.text(2, 2, 7), "       ");
  delete flat;
}

TEST(Fenetre, TheTitleShowsTheFocus) {
  qvtest::FakeConsole screen(40, 10);
  Fenetre* f = window("Info", Rectangle{1, 1, 20, 5});
  f->display();
  u32 defaults[COLOUR_ROLE_COUNT];
  SetDefaultColors(defaults);
  // Column 10 is the "n" of the centred title. Activating and disabling must repaint it
  // themselves, as no display call follows.
  EXPECT_EQ(screen.at(10, 1).foreground, defaults[CR_TITLE_INACTIVE_TEXT]);
  f->activate(ACTIVATE_RESTORE);
  EXPECT_EQ(screen.at(10, 1).foreground, defaults[CR_WINDOW_FRAME]);
  EXPECT_EQ(screen.at(10, 1).background, defaults[CR_TITLE_BACK]);
  f->disable();
  EXPECT_EQ(screen.at(10, 1).background, defaults[CR_TITLE_DISABLED_BACK]);
  delete f;
}

TEST(Fenetre, UndisplayRestoresWhatLayBelowOverlappingWindowsToo) {
  qvtest::FakeConsole screen(40, 12);
  for (u32 y = 1; y <= 12; y++) {
    screen.gotoXY(1, y);
    screen.setColours(y % 8, (y + 3) % 8);
    screen.writeText("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
  }
  auto before = screen.snapshot();
  Fenetre* a = window("A", Rectangle{2, 2, 20, 8});
  Fenetre* b = window("B", Rectangle{10, 4, 30, 11});
  a->display();
  auto afterA = screen.snapshot();
  b->display();
  EXPECT_FALSE(screen.sameAs(afterA));
  // The cells b saved include part of a, so windows are erased in the reverse order of their
  // display; erasing a first would let b put pieces of a back.
  b->undisplay();
  EXPECT_TRUE(screen.sameAs(afterA));
  a->undisplay();
  EXPECT_TRUE(screen.sameAs(before));
  // A redisplay of a shown window keeps its first saving.
  a->display();
  // Saving again here would store the window's own cells, and erasing it would then leave it on
  // the screen.
  a->display();
  delete a;  // erases itself
  EXPECT_TRUE(screen.sameAs(before));
  delete b;
}

// A root over all 60 by 20 cells with one window of 16 by 6 in it. The fake screen must exist
// before a Desk is made, since the constructor already draws.
struct Desk {
  Desk() {
    windows = new InScreenGroupe(new Layout(false), kAutoSizeRect, nullptr);
    moving = window("Move", Rectangle{10, 5, 25, 10}, true);
    windows->add(moving);
    root = new ScreenGroupe(windows, Rectangle{1, 1, 60, 20}, newColourTable());
    root->activate(ACTIVATE_RESTORE);
    root->display();
  }
  ~Desk() { delete root; }
  InScreenGroupe* windows;
  Fenetre* moving;
  ScreenGroupe* root;
};

TEST(Fenetre, DragsMoveTheWindowInsideItsParentAndClampAtTheEdges) {
  qvtest::FakeConsole screen(60, 20);
  struct Case {
    const char* what;
    u32 toX, toY;
    Rectangle expected;
  } cases[] = {
      {"a move", 20, 8, Rectangle{18, 8, 33, 13}},
      {"against the left and top edges", 1, 1, Rectangle{1, 1, 16, 6}},
      {"against the right and bottom edges", 59, 20, Rectangle{45, 15, 60, 20}},
      {"back where it started", 12, 5, Rectangle{10, 5, 25, 10}},
  };
  for (const Case& c : cases) {
    Desk d;
    auto shown = screen.snapshot();
    // The press is 2 columns right of the window's left edge and on its top line, and the drag
    // keeps that distance: a drop at (20, 8) gives left 18, top 8. A drop at (59, 20) would give
    // left 57, so the edges hold it at 45 and 15.
    screen.input.mouse(12, 5);  // on the title
    screen.input.mouse(c.toX, c.toY);
    screen.input.hold(2);
    screen.input.release();
    screen.input.key(KC_ESC);
    // Esc is the last queued event; bound to a command, it ends run().
    d.moving->setKeyBinding(CMD_CANCEL, KC_ESC);
    EXPECT_EQ(d.moving->run(), u32(CMD_CANCEL)) << c.what;
    EXPECT_TRUE(rectEquals(d.moving->getScreenRect(), c.expected))
        << c.what << ": " << d.moving->getScreenRect().left << "," << d.moving->getScreenRect().top;
    if (rectEquals(c.expected, Rectangle{10, 5, 25, 10}))
      EXPECT_TRUE(screen.sameAs(shown)) << "the old place is drawn again as it was";
    else
      EXPECT_EQ(screen.text(c.expected.left, c.expected.bottom, 3), "+--");
  }
}

TEST(Fenetre, AWindowWithoutParentIsNotDragged) {
  qvtest::FakeConsole screen(60, 20);
  Fenetre* f = window("Alone", Rectangle{10, 5, 25, 10});
  f->display();
  f->movable = 1;
  InputEvent ev;
  ev.reset();
  ev.kind = EVENT_MOUSE;
  ev.buttons = MOUSE_LEFT;
  ev.x = 12;
  ev.y = 5;
  // This is where a drag would take the window; movable is set, so the missing parent alone has to
  // prevent it.
  screen.input.mouse(30, 12);
  f->handleEvent(ev);
  EXPECT_TRUE(rectEquals(f->getScreenRect(), Rectangle{10, 5, 25, 10}));
  delete f;
}

TEST(Fenetre, KeyBindingsAreReplacedAndRemoved) {
  qvtest::FakeConsole screen(40, 10);
  Fenetre* f = window("K", Rectangle{1, 1, 20, 5});
  u32 command = 0;
  f->setKeyBinding(3, KC_ENTER);
  f->setKeyBinding(5, KC_ENTER);
  ASSERT_TRUE(f->commandForKey(KC_ENTER, &command));
  EXPECT_EQ(command, 5u);
  // Command 0 removes the key's binding, so it can't be bound as a command itself.
  f->setKeyBinding(0, KC_ENTER);
  EXPECT_FALSE(f->commandForKey(KC_ENTER, &command));
  delete f;
}

}  // namespace
