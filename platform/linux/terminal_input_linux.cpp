// What the Linux input layer asks of the terminal: curses reads, the curses mouse, gpm,
// the console shift state and the X keyboard state.
#include <dlfcn.h>
#include <gpm.h>
#include <linux/tiocl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include "platform/input.h"
#include "platform/linux/large_files_linux.h"
#include "platform/linux/xkb_linux.h"

// Curses last: its terminal database header defines macros with everyday names (columns,
// lines, buttons), which are dropped again right after it.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#undef columns
#undef lines
#undef buttons

namespace {

// The mouse reports are read here, not by curses: curses merges the reports it finds
// waiting together whatever cells they name (two clicks on two rows become one double
// click) and hands them back out of order. Curses still knows the report's prefix (the
// terminal database's mouse key) and answers it as the mouse key code; the bytes after it
// are taken at once, so none of them is ever read as a key, and kept for the mouse layer.
enum { REPORTS_NONE, REPORTS_X10, REPORTS_SGR };
int reportFormat = REPORTS_NONE;
bool reportsOn = false;
bool reportWaiting = false;
T_CursesMouseEvent waitingReport;

int mouseKeyFormat() {
  char name[] = "kmous";
  const char* s = tigetstr(name);
  if (s == 0 || s == reinterpret_cast<char*>(-1)) return REPORTS_NONE;
  if (strcmp(s, "\033[<") == 0) return REPORTS_SGR;
  if (strcmp(s, "\033[M") == 0) return REPORTS_X10;
  return REPORTS_NONE;
}

void takeMouseReport() {
  u8 bytes[24];
  u32 count = 0;
  bool sgr = reportFormat == REPORTS_SGR;
  while (count < sizeof bytes) {
    int c = wgetch(stdscr);
    if (c == ERR || c > 0xFF) break;
    bytes[count++] = u8(c);
    if (sgr ? (c == 'M' || c == 'm') : count == 3) break;
  }
  reportWaiting = decodeMouseReport(sgr, bytes, count, &waitingReport);
}

int cursesReadKey(bool wide, u32* code) {
  int result;
  if (wide) {
    wint_t wc = 0;
    result = wget_wch(stdscr, &wc);
    *code = u32(wc);
    if (result == ERR) return -1;
    if (result == KEY_CODE_YES && wc == KEY_MOUSE && reportFormat != REPORTS_NONE)
      takeMouseReport();
    return result;
  }
  int c = wgetch(stdscr);
  *code = c == ERR ? 0 : u32(c);
  if (c == KEY_MOUSE && reportFormat != REPORTS_NONE) takeMouseReport();
  return c == ERR ? -1 : c;
}

bool cursesUngetKey(bool wide, u32 code) {
  if (wide) return unget_wch(wchar_t(code)) == OK;
  return ungetch(int(code)) == OK;
}

bool cursesGetMouse(T_CursesMouseEvent* event) {
  if (!reportWaiting) return false;
  reportWaiting = false;
  *event = waitingReport;
  return true;
}

// The Linux console answers its shift state (TIOCLINUX, subcode 6); elsewhere X may.
bool liveModifierState(u32* modifiers) {
  char request = TIOCL_GETSHIFTSTATE;
  if (ioctl(0, TIOCLINUX, &request) == 0) {
    u8 state = u8(request);
    u32 m = 0;
    if (state & 0x31) m |= MOD_SHIFT;
    if (state & 0x0A) m |= MOD_ALT;
    if (state & 0xC4) m |= MOD_CTRL;
    *modifiers = m;
    return true;
  }
  return xkbModifiers(modifiers);
}

void sendReportMode(bool on) {
  char name[] = "XM";
  const char* xm = tigetstr(name);
  const char* s = 0;
  if (xm != 0 && xm != reinterpret_cast<char*>(-1) && xm[0] != 0) {
    s = tiparm(xm, on ? 1 : 0);
  } else {
    s = on ? (reportFormat == REPORTS_SGR ? "\033[?1000h\033[?1006h" : "\033[?1000h")
           : (reportFormat == REPORTS_SGR ? "\033[?1006l\033[?1000l" : "\033[?1000l");
  }
  if (!s) return;
  putp(s);
  fflush(stdout);
}

// Grants every event the mouse layer asks for when the terminal database knows the
// terminal's mouse reports, and switches their sending on; 0 switches it off again.
u32 cursesMouseMask(u32 wanted) {
  if (!wanted) {
    if (reportsOn) sendReportMode(false);
    reportsOn = false;
    reportWaiting = false;
    return 0;
  }
  reportFormat = mouseKeyFormat();
  if (reportFormat == REPORTS_NONE) return 0;
  sendReportMode(true);
  reportsOn = true;
  return wanted;
}

bool cursesHasMouseModeString() {
  char name[] = "XM";
  char* s = tigetstr(name);
  return s != 0 && s != reinterpret_cast<char*>(-1) && s[0] != 0;
}

void cursesSendParamString(const char* capability, int parameter) {
  const char* s = tiparm(capability, parameter);
  if (!s) return;
  putp(s);
  fflush(stdout);
}

int gpmOpenConnection(int virtualConsole) {
  Gpm_Connect request;
  memset(&request, 0, sizeof request);
  request.eventMask = 0x00BE;
  request.defaultMask = 0xFEC3;
  request.minMod = 0;
  request.maxMod = 0xFFFF;
  return Gpm_Open(&request, virtualConsole);
}

void gpmCloseConnection() { Gpm_Close(); }

bool gpmReadEvent(T_GpmMouseEvent* event) {
  if (gpm_fd < 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(gpm_fd, &set);
  struct timeval zero = {0, 0};
  if (select(gpm_fd + 1, &set, 0, 0, &zero) <= 0) return false;
  Gpm_Event e;
  if (Gpm_GetEvent(&e) <= 0) return false;
  event->buttons = e.buttons;
  event->modifiers = e.modifiers;
  event->x = e.x;
  event->y = e.y;
  event->type = u32(e.type);
  return true;
}

bool gpmCountsFromZero() { return gpm_zerobased != 0; }

// The X keyboard access: three entry points of libX11 and the open display.
struct XkbStateLite {
  unsigned char group, locked_group;
  unsigned short base_group, latched_group;
  unsigned char mods, base_mods, latched_mods, locked_mods, compat_state;
  unsigned char grab_mods, compat_grab_mods, lookup_mods, compat_lookup_mods;
  unsigned short ptr_buttons;
};
typedef void* (*XkbOpenDisplayProc)(const char*, int*, int*, int*, int*, int*);
typedef int (*XkbGetStateProc)(void*, unsigned int, XkbStateLite*);
typedef int (*XCloseDisplayProc)(void*);

void* xLibrary = 0;
XkbOpenDisplayProc xOpenDisplay = 0;
XkbGetStateProc xGetState = 0;
XCloseDisplayProc xCloseDisplay = 0;
void* xDisplay = 0;

void xForget() {
  if (xLibrary) dlclose(xLibrary);
  xLibrary = 0;
  xOpenDisplay = 0;
  xGetState = 0;
  xCloseDisplay = 0;
  xDisplay = 0;
}

}  // namespace

bool xkbOpen() {
  if (xDisplay) return true;
  if (!getenv("DISPLAY")) return false;
  // The development link name is often absent where only the run-time library is installed.
  static const char* const names[] = {"libX11.so", "libX11.so.6", "/usr/X11R6/lib/libX11.so"};
  for (const char* name : names) {
    xLibrary = dlopen(name, RTLD_LAZY);
    if (xLibrary) break;
  }
  if (!xLibrary) return false;
  xOpenDisplay = reinterpret_cast<XkbOpenDisplayProc>(dlsym(xLibrary, "XkbOpenDisplay"));
  xGetState = reinterpret_cast<XkbGetStateProc>(dlsym(xLibrary, "XkbGetState"));
  xCloseDisplay = reinterpret_cast<XCloseDisplayProc>(dlsym(xLibrary, "XCloseDisplay"));
  if (xOpenDisplay && xGetState && xCloseDisplay) xDisplay = xOpenDisplay(0, 0, 0, 0, 0, 0);
  if (!xDisplay) {
    xForget();
    return false;
  }
  return true;
}

void xkbClose() {
  if (xDisplay && xCloseDisplay) xCloseDisplay(xDisplay);
  xForget();
}

bool xkbModifiers(u32* modifiers) {
  if (!xDisplay) return false;
  XkbStateLite state;
  memset(&state, 0, sizeof state);
  // 0x100: the core keyboard; 0: success.
  if (xGetState(xDisplay, 0x100, &state) != 0) return false;
  u32 m = 0;
  if (state.mods & 0x01) m |= MOD_SHIFT;
  if (state.mods & 0x04) m |= MOD_CTRL;
  if (state.mods & 0x88) m |= MOD_ALT;
  *modifiers = m;
  return true;
}

// Both tables are constant-initialised, so no static constructor can find them empty.
#define QV_CURSES_TERMINAL_INPUT                                                      \
  {cursesReadKey,         cursesUngetKey,    cursesGetMouse,     liveModifierState,  \
   cursesMouseMask,       cursesHasMouseModeString, cursesSendParamString,           \
   gpmOpenConnection,     gpmCloseConnection, gpmReadEvent,      gpmCountsFromZero}

const T_TerminalInput defaultTerminalInput = QV_CURSES_TERMINAL_INPUT;
T_TerminalInput terminalInput = QV_CURSES_TERMINAL_INPUT;
