// A structure view timed the way a user's display shows it: the location read into a
// display content through the image's support, its view built, placed, activated and drawn
// in the display (on a console that draws nowhere, so that the terminal's own time is left
// out), and its chunks stepped by the commands a key gives the display, the content asked
// before and after each whether it holds an edit as the display asks around every event.
#ifndef QV_BENCH_DISPLAY_H
#define QV_BENCH_DISPLAY_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/displaycontent.h"
#include "app/explore_ui.h"
#include "app/support_display.h"
#include "foundation/memory.h"
#include "fs/view_location.h"
#include "structviews/fswindow.h"
#include "ui/console_port.h"

namespace benchdisplay {

inline void noPosition(u32, u32) {}
inline void noWhere(u32* x, u32* y) { *x = *y = 1; }
inline void noColours(u32, u32) {}
inline void noText(const char*) {}
inline void noGlyph(u32) {}
inline void noShape(u8) {}
inline u8 hiddenShape() { return 0; }
inline u32 cellBytes() { return 4; }
inline void noRegion(u32, u32, u32, u32, void*) {}
inline void noRegionWrite(u32, u32, u32, u32, const void*) {}
inline void noBeep() {}
inline bool noEvent(InputEvent& event) {
  event.reset();
  return false;
}
inline void noWait(InputEvent& event) { event.reset(); }
inline void noPause(u32) {}
inline u64 noClock() { return 0; }

// A text window of width x height that draws nowhere.
inline void useSilentConsole(u32 width, u32 height) {
  textWindowLeft = textWindowTop = 1;
  textWindowRight = width;
  textWindowBottom = height;
  toolkitConsole = T_ToolkitConsole{noPosition, noWhere,   noColours,   noText, noGlyph,
                                    noShape,    hiddenShape, cellBytes, noRegion, noRegionWrite,
                                    noBeep,     noEvent,   noWait,      noPause, noClock};
}

// The display a view is shown in, over the whole silent console.
inline SupportDisplay* newDisplay(u32 width, u32 height) {
  useSilentConsole(width, height);
  installDisplayContent();
  return new SupportDisplay(nullptr, nullptr, Rectangle{1, 1, width, height}, false);
}

// The application object over the whole silent console, as the program's: its first
// display, the cancel poll of its searches and their waiting dialogs.
inline ExploreUserInterface* newApplication(u32 width, u32 height) {
  useSilentConsole(width, height);
  installDisplayContent();
  return new ExploreUserInterface(true, true, false, false, false, false);
}

// The application object as the program builds it, drawing through the program's own
// console on a pseudo-terminal of width x height whose output a child process reads and
// drops, as a terminal takes it: the drawing and the terminal writes of what is timed are
// in its time. The process's standard input and output become the terminal's; *results is
// the standard output it had. Null when no pseudo-terminal can be had.
inline ExploreUserInterface* newApplicationOnTerminal(u32 width, u32 height, FILE** results) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return nullptr;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return nullptr;
  struct winsize size = {(unsigned short)height, (unsigned short)width, 0, 0};
  ioctl(slave, TIOCSWINSZ, &size);
  fflush(stdout);
  pid_t reader = fork();
  if (reader < 0) return nullptr;
  if (reader == 0) {
    close(slave);
    static char buffer[65536];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    _exit(0);
  }
  close(master);
  *results = fdopen(dup(STDOUT_FILENO), "w");
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  close(slave);
  const char* term = getenv("TERM");
  if (term == nullptr || *term == 0 || strcmp(term, "dumb") == 0) setenv("TERM", "xterm", 1);
  installDisplayContent();
  return new ExploreUserInterface(false, true, true, false, false);
}

// One command as the display takes it from a key: the content is asked whether it holds
// an edit before and after (the display redraws its menus when the answer changes).
inline void command(SupportDisplay* display, DisplayContent* content, u32 code) {
  bool before = content->isModified();
  content->handleCommand(code);
  bool after = content->isModified();
  if (before != after) display->updateFileMenu();
}

// Opens the location in a content of the display and pages it to its last chunk with Next;
// the chunks shown. 0 when the view does not open.
inline u64 pageToEnd(SupportDisplay* display, Support_Bloc* support, ViewLocation* location) {
  DisplayContent* content = new DisplayContent(display);
  u64 chunks = 0;
  if (content->load(support, location) && content->structureView) {
    chunks = 1;
    while (content->structureView && content->structureView->hasNextChunk()) {
      command(display, content, FSW_NEXT);
      chunks++;
    }
  }
  content->clear();
  delete content;
  return chunks;
}

}  // namespace benchdisplay

#endif
