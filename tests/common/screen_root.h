// A screen root with its group of windows, as the program has, for the toolkit tests that
// open windows on it. Draws into whatever console is current (a FakeConsole, say).
//
//   qvtest::FakeConsole screen(60, 20);
//   qvtest::ScreenRoot s(60, 20);
//   EXPECT_EQ(s.run(window), u32(CMD_OK));
#pragma once

#include "ui/fenetre.h"
#include "ui/geometry.h"
#include "ui/groupe.h"

namespace qvtest {

struct ScreenRoot {
  ScreenRoot(u32 width, u32 height) {
    windows = new InScreenGroupe(new Layout(true), kAutoSizeRect, nullptr);
    root = new ScreenGroupe(windows, Rectangle{1, 1, width, height}, newColourTable());
    root->activate(ACTIVATE_RESTORE);
  }
  ~ScreenRoot() { delete root; }
  ScreenRoot(const ScreenRoot&) = delete;
  ScreenRoot& operator=(const ScreenRoot&) = delete;

  // Opens the window on the root, centred at its preferred size when it has no place yet.
  void show(Fenetre* w) {
    if (!rectDiffers(w->rect, kAutoSizeRect)) {
      Rectangle r;
      centredRect(r, w->getPreferredWidth(), w->getPreferredHeight());
      w->setPlace(r);
    }
    windows->add(w);
    windows->activateObject(w, ACTIVATE_RESTORE);
    w->display();
  }
  // Takes the window off the root; it stays the caller's.
  void close(Fenetre* w) {
    w->undisplay();
    windows->remove(w);
  }
  // Opens the window where it stands, runs its modal loop and takes it off; the command
  // that ended the loop.
  u32 run(Fenetre* w) {
    windows->add(w);
    windows->activateObject(w, ACTIVATE_RESTORE);
    w->display();
    u32 c = w->run();
    close(w);
    return c;
  }

  InScreenGroupe* windows;
  ScreenGroupe* root;
};

}  // namespace qvtest
