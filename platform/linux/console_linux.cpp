// The Linux screen driver, on the wide-character build of curses. The driver keeps its own
// idea of the text window, the cursor and the colours, writes text with its own handling of
// control characters and of the window's right edge (so that the screen never scrolls by
// accident), saves and restores rectangles of cells, and follows terminal size changes.
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "platform/linux/large_files_linux.h"

// Curses last: its terminal database header defines macros with everyday names (columns,
// lines, buttons), which are dropped again right after it.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#undef columns
#undef lines
#undef buttons

T_ConsoleGeometry consoleGeometry = {
    80, 24,    // screen
    1, 1,      // cursor
    7, 0,      // white on black
    1,         // normal cursor
    false, false, false, false, false,
    false, false,
    0,
    true,      // not wider until the first size check says otherwise
};

u8 consoleCursorShape = 1;

namespace {

T_ConsoleGeometry& g = consoleGeometry;

const char kTooSmall[] = "Terminal is too small (%u*%u). It must be at least %u*%u.";
const char kNoColours[] = "Terminal must support at least 8 colors.";
const int kEscapeDelayMs = 25;
const char kUnknownTerminal[] = "Error opening terminal: %s.\nThe terminal database has no description of it (TERM).";

char outputBuffer[4096];

// The glyph consolePutChar hands to consolePrintf.
bool glyphPending = false;
u32 pendingGlyph = 0;
cchar_t pendingWideGlyph;

bool curses() { return g.initialised; }

// TIOCGWINSZ on standard input; 0 x 0 when it cannot be asked.
void askTerminalSize(u32* columns, u32* lines) {
  struct winsize ws;
  if (ioctl(0, TIOCGWINSZ, &ws) == 0) {
    *columns = ws.ws_col;
    *lines = ws.ws_row;
  } else {
    *columns = 0;
    *lines = 0;
  }
}

short colourPair() { return short((g.foreground & 7) + 8 * (g.background & 7)); }

void applyBold() {
  if (g.foreground > 7) wattr_on(stdscr, A_BOLD, 0);
  else wattr_off(stdscr, A_BOLD, 0);
}

void applyPair() {
  if (g.coloursUsed) wcolor_set(stdscr, colourPair(), 0);
}

void setWindow(u32 columns, u32 lines) {
  g.screenColumns = columns;
  g.screenRows = lines;
  textWindowLeft = 1;
  textWindowTop = 1;
  textWindowRight = columns;
  textWindowBottom = lines;
}

// The printable form of a byte as curses shows it: "^A" for a control byte and the like.
// Answers its length (at most 7), or 0 when curses has no form for it.
u32 printableForm(u8 byte, char* form) {
  if (g.wideMode) {
    cchar_t cell;
    wchar_t wc[2] = {wchar_t(byte), 0};
    setcchar(&cell, wc, 0, 0, 0);
    const wchar_t* w = wunctrl(&cell);
    u32 n = 0;
    if (w) {
      while (w[n] && n < 7) {
        form[n] = char(w[n] & 0xFF);
        n++;
      }
    }
    // C1 control codes (0x80 to 0x9F) written as wide characters would reach the terminal
    // as controls when curses keeps them as they are; they get the 8-bit printable form.
    if (byte >= 0x80 && byte < 0xA0 && n == 1 && u8(form[0]) == byte) {
      const char* s = unctrl(byte);
      if (s && strlen(s) > 1) {
        n = 0;
        while (s[n] && n < 7) {
          form[n] = s[n];
          n++;
        }
      }
    }
    form[n] = 0;
    return n;
  }
  const char* s = unctrl(byte);
  u32 n = 0;
  if (s) {
    while (s[n] && n < 7) {
      form[n] = s[n];
      n++;
    }
  }
  form[n] = 0;
  return n;
}

// The columns each byte takes, for the mode the table was filled in: filled at console
// start and whenever the mode changes (or at first use before the console starts), so that
// measuring a text costs a lookup per byte rather than a curses call.
struct WidthTable {
  u8 columns[256];
  bool filled;
  bool wide;
} widths;

void fillWidthTable() {
  for (u32 b = 0; b < 256; b++) {
    char form[8];
    u32 n = printableForm(u8(b), form);
    widths.columns[b] = u8(n ? n : 1);
  }
  widths.wide = g.wideMode;
  widths.filled = true;
}

// Writes len bytes at the curses cursor, each byte as the character with the same number
// in wide mode. No refresh.
void writeBytes(const char* text, size_t len) {
  if (g.wideMode) {
    wchar_t chunk[256];
    while (len) {
      size_t n = len < 256 ? len : 256;
      for (size_t i = 0; i < n; i++) chunk[i] = wchar_t(u8(text[i]));
      waddnwstr(stdscr, chunk, int(n));
      text += n;
      len -= n;
    }
  } else {
    waddnstr(stdscr, text, int(len));
  }
}

// Inserts one byte at the cursor: at the terminal's last column this neither wraps nor
// scrolls.
void insertByte(u8 byte) {
  if (g.wideMode) {
    wchar_t wc = wchar_t(byte);
    wins_nwstr(stdscr, &wc, 1);
  } else {
    winsch(stdscr, chtype(byte) | (getattrs(stdscr) & ~A_CHARTEXT));
  }
}

chtype narrowGlyph(u32 glyph) {
  if (glyph & GLYPH_ALTCHARSET) return NCURSES_ACS(glyph & 0x7F);
  return chtype(glyph & 0xFF);
}

void writeGlyph() {
  u32 right = textWindowRight;
  if (g.cursorX >= right && g.terminalNotWider) {
    if (g.wideMode) wins_wch(stdscr, &pendingWideGlyph);
    else winsch(stdscr, narrowGlyph(pendingGlyph));
    g.cursorX = textWindowLeft;
    if (g.cursorY < textWindowBottom) g.cursorY++;
    wmove(stdscr, int(g.cursorY) - 1, int(g.cursorX) - 1);
  } else {
    if (g.wideMode) wadd_wch(stdscr, &pendingWideGlyph);
    else waddch(stdscr, narrowGlyph(pendingGlyph));
    g.cursorX++;
  }
  wrefresh(stdscr);
}

// The text walk of consolePrintf outside wrap mode.
struct TextWalk {
  char* text;
  size_t runStart;
  u32 column;
  u32 line;

  void flushRun(size_t end) {
    if (end > runStart) writeBytes(text + runStart, end - runStart);
    runStart = end;
  }
  void moveCurses() { wmove(stdscr, int(line) - 1, int(column) - 1); }

  // One displayed character at the cursor, with the window's right edge handled. The
  // character is either part of the run ending at `end` or written here (inRun false).
  void advance(size_t end, bool inRun, u8 c) {
    if (column >= textWindowRight) {
      if (g.terminalNotWider) {
        flushRun(inRun ? end - 1 : end);
        insertByte(c);
        if (inRun) runStart = end;
        column = textWindowLeft;
        if (line < textWindowBottom) line++;
        moveCurses();
      } else {
        if (inRun) flushRun(end);
        else writeBytes(reinterpret_cast<const char*>(&c), 1);
        column = textWindowLeft;
        if (line < textWindowBottom) line++;
        moveCurses();
      }
      return;
    }
    if (!inRun) writeBytes(reinterpret_cast<const char*>(&c), 1);
    column++;
  }
};

void walkText(char* text, size_t len) {
  TextWalk w = {text, 0, g.cursorX, g.cursorY};
  for (size_t i = 0; i < len; i++) {
    u8 c = u8(text[i]);
    switch (c) {
      case 7:
        w.flushRun(i);
        w.runStart = i + 1;
        beep();
        continue;
      case 8:
        w.flushRun(i);
        w.runStart = i + 1;
        if (w.column > textWindowLeft) w.column--;
        w.moveCurses();
        continue;
      case 13:
        w.column = textWindowLeft;
        continue;
      case 10:
        w.column = textWindowLeft;
        if (w.line < textWindowBottom) w.line++;
        else text[i] = 13;  // the bottom line: back to its start, never a scroll
        continue;
      default:
        break;
    }
    char form[8];
    u32 n = printableForm(c, form);
    if (n > 1) {
      w.flushRun(i);
      w.runStart = i + 1;
      for (u32 k = 0; k < n; k++) w.advance(i + 1, false, u8(form[k]));
      continue;
    }
    w.advance(i + 1, true, c);
  }
  w.flushRun(len);
  g.cursorX = w.column;
  g.cursorY = w.line;
  wrefresh(stdscr);
}

void installResizeHandler() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = consolePollResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, 0);
}

u32 displayWidthHook(u8 byte) { return charDisplayWidth(byte); }

}  // namespace

void consoleSetWideMode(bool wide) {
  g.wideMode = wide;
  fillWidthTable();
}

void consoleInit(u32 mode) {
  if (!g.initialised) {
    const char* term = getenv("TERM");
    if (term && strcmp(term, "xterm") == 0) {
      // The entry with button-event mouse tracking, where the terminal database has it.
      setenv("TERM", "xterm-1002", 1);
      int status = 0;
      if (setupterm("xterm-1002", 1, &status) != OK || status != 1) setenv("TERM", "xterm", 1);
      if (cur_term) del_curterm(cur_term);
    }
    // Curses ends the process itself on a terminal it cannot describe, past every exit
    // handler: the terminal is asked for first, so the program ends its own way.
    int status = 0;
    if (setupterm(nullptr, 1, &status) != OK || status != 1) {
      if (cur_term) del_curterm(cur_term);
      const char* name = getenv("TERM");
      char message[256];
      formatText(message, sizeof message, kUnknownTerminal, name && *name ? name : "(none)");
      fatalError(message, 0, 1);
    }
    if (cur_term) del_curterm(cur_term);
    initscr();
    // A lone Esc is told from the start of a key's sequence by the silence after it; curses
    // waits a whole second unless the user's environment names another delay.
    if (getenv("ESCDELAY") == nullptr) set_escdelay(kEscapeDelayMs);
    g.initialised = true;
    registerExitHandler(consoleShutdown);
    raw();
    nodelay(stdscr, TRUE);
    nonl();
    noecho();
    keypad(stdscr, TRUE);
    idcok(stdscr, FALSE);
    glyphPending = false;
    fillWidthTable();
    charDisplayWidthHook = displayWidthHook;
  }

  consoleGotoXY(1, 1);
  u32 termColumns, termLines;
  askTerminalSize(&termColumns, &termLines);
  bool known = termColumns != 0 && termLines != 0;

  u32 columns = g.screenColumns, lines = g.screenRows;
  bool colours = false;
  switch (mode) {
    case 1: columns = 40; lines = 25; break;
    case 2: columns = 40; lines = 25; colours = true; break;
    case 3: columns = 80; lines = 25; break;
    case 4: columns = 80; lines = 25; colours = true; break;
    case 5: break;
    case 6:
      if (known) {
        columns = termColumns >= 80 ? termColumns : 80;
        lines = termLines >= 25 ? termLines : 24;
      } else {
        columns = 80;
        lines = 50;
      }
      colours = true;
      break;
    default: break;
  }
  if (mode >= 1 && mode <= 6) g.extended = mode == 6;
  if (known && lines == 25 && termLines == 24) lines = 24;
  if (columns > 1024) columns = 1024;
  if (lines > 1024) lines = 1024;
  setWindow(columns, lines);

  g.coloursUsed = colours;
  if (colours) {
    if (!has_colors() || start_color() != OK || COLORS < 8 || COLOR_PAIRS < 64)
      fatalError(kNoColours, 0, 1);
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (short p = 1; p < 64; p++) init_pair(p, short(p & 7), short(p >> 3));
  }

  askTerminalSize(&termColumns, &termLines);
  if (termColumns != 0 && termLines != 0 && (termColumns < columns || termLines < lines)) {
    char message[128];
    formatText(message, sizeof message, kTooSmall, termColumns, termLines, columns, lines);
    fatalError(message, 0, 1);
  }

  installResizeHandler();

  if (colours) consoleSetColours(g.foreground, g.background);
  consoleApplyResize();
  consoleClearWindow();
  consoleSetWrap(g.wrap);
  consoleGotoXY(1, 1);
}

void consoleShutdown() {
  if (!g.initialised) return;
  consoleSetColours(7, 0);
  consoleSetCursorShape(1);
  consoleSetWrap(true);
  // The last screen stays visible above an empty last line on which the shell continues.
  consoleGotoXY(textWindowLeft, textWindowBottom);
  consolePrintf("\n");
  consoleSetWrap(false);
  static char blanks[1025];
  u32 width = textWindowRight + 1 - textWindowLeft;
  if (width > 1024) width = 1024;
  memset(blanks, ' ', width);
  blanks[width] = 0;
  consolePrintf("%s", blanks);
  consoleGotoXY(textWindowLeft, textWindowBottom);
  consoleSetWrap(true);
  signal(SIGWINCH, SIG_DFL);
  endwin();
  g.initialised = false;
}

bool consoleSetWindowSize(u32 columns, u32 lines, bool forced) {
  if (!forced) {
    if (columns < 80) columns = 80;
    if (columns > 1024) columns = 1024;
    if (lines < 24) lines = 24;
    if (lines > 1024) lines = 1024;
  }
  if (columns < 10) columns = 10;
  if (columns > 223) columns = 223;
  if (lines < 10) lines = 10;
  if (lines > 223) lines = 223;
  setWindow(columns, lines);
  return true;
}

void consoleSetForeground(u32 colour) {
  g.foreground = colour & 15;
  if (!curses()) return;
  applyBold();
  applyPair();
}

void consoleSetBackground(u32 colour) {
  g.background = colour & 15;
  if (!curses()) return;
  applyPair();
}

void consoleSetColours(u32 foreground, u32 background) {
  g.foreground = foreground & 15;
  g.background = background & 15;
  if (!curses()) return;
  applyBold();
  applyPair();
}

void consoleSetBiosOutput(bool) {}

void consoleGotoXY(u32 x, u32 y) {
  consoleApplyResize();
  g.cursorX = x;
  g.cursorY = y;
  if (!curses()) return;
  wmove(stdscr, int(y) - 1, int(x) - 1);
  if (g.cursorShape != 0) wrefresh(stdscr);
}

void consoleWhereXY(u32* x, u32* y) {
  *x = g.cursorX;
  *y = g.cursorY;
}

void consoleSetCursorShape(u8 shape) {
  if (curses() && curs_set(shape) == ERR && shape == 2) {
    curs_set(1);
    shape = 1;
  }
  g.cursorShape = shape;
  consoleCursorShape = shape;
}

void consoleReadRegion(u32 x1, u32 y1, u32 x2, u32 y2, void* cells) {
  if (y1 > y2 || x1 > x2 || !curses()) return;
  size_t i = 0;
  for (u32 y = y1; y <= y2; y++) {
    for (u32 x = x1; x <= x2; x++, i++) {
      if (g.wideMode) {
        cchar_t* c = static_cast<cchar_t*>(cells) + i;
        if (mvwin_wch(stdscr, int(y) - 1, int(x) - 1, c) == ERR) {
          wchar_t blank[2] = {L' ', 0};
          setcchar(c, blank, 0, 0, 0);
        }
      } else {
        chtype* c = static_cast<chtype*>(cells) + i;
        chtype v = mvwinch(stdscr, int(y) - 1, int(x) - 1);
        *c = v == chtype(ERR) ? chtype(' ') : v;
      }
    }
  }
  wmove(stdscr, int(g.cursorY) - 1, int(g.cursorX) - 1);
}

void consoleWriteRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* cells) {
  consoleApplyResize();
  if (y1 > y2 || x1 > x2 || !curses()) return;
  attr_t attrs = 0;
  short pair = 0;
  wattr_get(stdscr, &attrs, &pair, 0);
  int width = int(x2 - x1 + 1);
  size_t row = 0;
  // Whole rows go in one call that neither moves the cursor nor wraps nor scrolls, so a
  // rectangle that touches the bottom-right cell comes back without moving the screen.
  for (u32 y = y1; y <= y2; y++, row++) {
    if (g.wideMode) {
      const cchar_t* c = static_cast<const cchar_t*>(cells) + row * size_t(width);
      mvwadd_wchnstr(stdscr, int(y) - 1, int(x1) - 1, c, width);
    } else {
      const chtype* c = static_cast<const chtype*>(cells) + row * size_t(width);
      mvwaddchnstr(stdscr, int(y) - 1, int(x1) - 1, c, width);
    }
  }
  wattr_set(stdscr, attrs, pair, 0);
  wmove(stdscr, int(g.cursorY) - 1, int(g.cursorX) - 1);
  wrefresh(stdscr);
}

bool consoleMoveRegion(u32 x1, u32 y1, u32 x2, u32 y2, i32 dx, i32 dy) {
  if (x1 > x2 || y1 > y2) return false;
  size_t size = size_t(x2 - x1 + 1) * size_t(y2 - y1 + 1) * screenCellSize();
  void* buffer = malloc(size);
  if (!buffer) return false;
  i64 left = textWindowLeft, right = textWindowRight, top = textWindowTop,
      bottom = textWindowBottom;
  bool refused = (dx < 0 && i64(x1) - left < -i64(dx)) || (dx >= 0 && i64(x2) + dx > right) ||
                 (dy < 0 && i64(y1) - top < -i64(dy)) || (dy >= 0 && i64(y2) + dy > bottom);
  if (!refused) {
    consoleReadRegion(x1, y1, x2, y2, buffer);
    consoleWriteRegion(u32(i64(x1) + dx), u32(i64(y1) + dy), u32(i64(x2) + dx),
                       u32(i64(y2) + dy), buffer);
  }
  free(buffer);
  return !refused;
}

void consoleSetWrap(bool wrap) {
  g.wrap = wrap;
  if (!curses()) return;
  scrollok(stdscr, wrap);
  idlok(stdscr, wrap);
}

void consoleWriteString(const char* text) {
  if (!curses() || !text) return;
  writeBytes(text, strlen(text));
  wrefresh(stdscr);
}

void consolePrintf(const char* format, ...) {
  bool glyph = glyphPending;
  glyphPending = false;
  consoleApplyResize();
  if (!curses()) return;
  if (glyph) {
    writeGlyph();
    return;
  }
  va_list args;
  va_start(args, format);
  i64 length = formatTextV(outputBuffer, sizeof outputBuffer, format, args);
  va_end(args);
  if (length <= 0) return;
  size_t len = length > 4095 ? 4095 : size_t(length);
  if (g.wrap) {
    // Curses wraps at the screen edge, scrolls at the bottom and moves on the control
    // characters itself; the cursor is then where curses left it.
    consoleWriteString(outputBuffer);
    int cy = 0, cx = 0;
    getyx(stdscr, cy, cx);
    g.cursorX = u32(cx) + 1;
    g.cursorY = u32(cy) + 1;
    return;
  }
  walkText(outputBuffer, len);
}

void consolePutChar(u32 glyph) {
  glyphPending = true;
  pendingGlyph = glyph;
  if (g.wideMode && curses()) {
    const cchar_t* cell = 0;
    switch (glyph) {
      case GLYPH_ARROW_RIGHT: cell = WACS_RARROW; break;
      case GLYPH_ARROW_LEFT: cell = WACS_LARROW; break;
      case GLYPH_ARROW_UP: cell = WACS_UARROW; break;
      case GLYPH_ARROW_DOWN: cell = WACS_DARROW; break;
      default: break;
    }
    if (cell) {
      pendingWideGlyph = *cell;
    } else {
      wchar_t wc[2] = {wchar_t(glyph & 0xFF), 0};
      setcchar(&pendingWideGlyph, wc, 0, 0, 0);
    }
  }
  consolePrintf("%s", "");
}

void consoleClearWindow() {
  if (!curses()) return;
  chtype blank = ' ';
  if (g.foreground > 7) blank |= A_BOLD;
  if (g.coloursUsed) blank |= COLOR_PAIR(colourPair());
  int width = int(textWindowRight + 1 - textWindowLeft);
  // A line drawn without moving the cursor neither wraps nor scrolls at the last cell.
  for (u32 y = textWindowTop; y <= textWindowBottom; y++)
    mvwhline(stdscr, int(y) - 1, int(textWindowLeft) - 1, blank, width);
  wmove(stdscr, int(g.cursorY) - 1, int(g.cursorX) - 1);
  wrefresh(stdscr);
}

void consoleBeep() {
  if (curses()) beep();
}

QV_NO_TRACE u32 charDisplayWidth(u32 character) {
  if (!widths.filled || widths.wide != g.wideMode) fillWidthTable();
  return widths.columns[u8(character)];
}

u64 displayLength(const char* text) {
  if (!text) return 0;
  u64 n = 0;
  for (; *text; text++) n += charDisplayWidth(u8(*text));
  return n;
}

u64 displayLengthCapped(const char* text, u64 n) {
  if (!text) return 0;
  u64 total = 0;
  for (u64 i = 0; i < n && text[i]; i++) total += charDisplayWidth(u8(text[i]));
  return total;
}

void copyLine(const char* text, u64 max, bool terminate, char* out) {
  u64 o = 0;
  if (text) {
    for (; *text && *text != '\n' && o < max; text++) {
      char form[8];
      u32 n = printableForm(u8(*text), form);
      if (n == 0) {
        out[o++] = *text;
        continue;
      }
      for (u32 k = 0; k < n && o < max; k++) out[o++] = form[k];
    }
  }
  if (terminate) out[o] = 0;
}

u32 screenCellSize() { return g.wideMode ? u32(sizeof(cchar_t)) : u32(sizeof(chtype)); }

void consoleSetResizeCallback(ConsoleResizeProc callback) { g.resizeCallback = callback; }

void consoleResizeCheck() {
  if (!curses()) return;
  g.resizePending = true;
  consoleApplyResize();
}

// The signal only records that the size changed; the program's own path looks at the new
// size in consoleApplyResize, where curses may safely be used.
void consolePollResize(int) { g.resizePending = true; }

void consoleHandleResize(u32 columns, u32 lines) {
  bool useMinimum = g.extended && g.resizeCallback;
  u32 minColumns = useMinimum ? 80 : g.screenColumns;
  u32 minLines = useMinimum ? 24 : g.screenRows;
  if (columns == 0 || lines == 0) {
    columns = minColumns;
    lines = minLines;
  }
  if (columns < minColumns || lines < minLines) {
    u32 savedX = g.cursorX, savedY = g.cursorY;
    u32 savedFg = g.foreground, savedBg = g.background;
    attr_t attrs = 0;
    short pair = 0;
    wattr_get(stdscr, &attrs, &pair, 0);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGWINCH);
    sigprocmask(SIG_BLOCK, &block, &old);
    // The message stands alone on the terminal: curses is told the terminal's real size so
    // that it clears and draws for the lines the terminal now has (it may have moved or cut
    // the old ones while it shrank). The screen as it was is kept whole and comes back once
    // the terminal is large enough again.
    u32 keptColumns = u32(getmaxx(stdscr)), keptRows = u32(getmaxy(stdscr));
    void* kept = keptColumns && keptRows
                     ? allocateMemory(u64(keptColumns) * keptRows * screenCellSize())
                     : nullptr;
    if (kept) consoleReadRegion(1, 1, keptColumns, keptRows, kept);
    while (columns < minColumns || lines < minLines) {
      char message[100];
      formatText(message, sizeof message, kTooSmall, columns, lines, minColumns, minLines);
      // The message goes on the last lines the terminal shows, broken at blanks to its width
      // so that the size it needs shows too.
      u32 bottom = lines < textWindowBottom ? lines : textWindowBottom;
      u32 limit = columns < g.screenColumns ? columns : g.screenColumns;
      if (limit > 100) limit = 100;
      const u32 kMaxPieces = 8;
      u32 starts[kMaxPieces], lengths[kMaxPieces], pieces = 0;
      u32 length = u32(strlen(message)), at = 0;
      while (limit > 0 && at < length && pieces < kMaxPieces) {
        while (message[at] == ' ') at++;
        if (at >= length) break;
        u32 n = length - at;
        if (n > limit) {
          u32 b = limit;
          while (b > 0 && message[at + b] != ' ') b--;
          n = b > 0 ? b : limit;
        }
        starts[pieces] = at;
        lengths[pieces++] = n;
        at += n;
      }
      u32 top = bottom >= pieces ? bottom - pieces + 1 : 1;
      if (pieces > bottom) pieces = bottom;
      resizeterm(int(lines), int(columns));
      wattr_set(stdscr, A_NORMAL, g.coloursUsed ? short(7) : short(0), 0);
      werase(stdscr);
      for (u32 i = 0; i < pieces; i++)
        mvwaddnstr(stdscr, int(top + i) - 1, int(textWindowLeft) - 1, message + starts[i], int(lengths[i]));
      clearok(curscr, TRUE);
      wrefresh(stdscr);
      g.resizePending = false;
      while (!g.resizePending) sigsuspend(&old);
      askTerminalSize(&columns, &lines);
      if (columns == 0 || lines == 0) {
        columns = minColumns;
        lines = minLines;
      }
    }
    resizeterm(int(lines), int(columns));
    wattr_set(stdscr, attrs, pair, 0);
    werase(stdscr);
    if (kept) {
      bool wasInProgress = g.resizeInProgress;
      g.resizeInProgress = true;  // restoring must not start another size check
      // Only what the terminal now shows: a longer row would wrap on it.
      u32 restoreColumns = columns < keptColumns ? columns : keptColumns;
      u32 restoreRows = lines < keptRows ? lines : keptRows;
      u64 rowBytes = u64(keptColumns) * screenCellSize();
      for (u32 y = 1; y <= restoreRows; y++)
        consoleWriteRegion(1, y, restoreColumns, y, static_cast<u8*>(kept) + (y - 1) * rowBytes);
      g.resizeInProgress = wasInProgress;
      free(kept);
    }
    clearok(curscr, TRUE);
    g.resizePending = false;
    sigprocmask(SIG_SETMASK, &old, 0);
    g.foreground = savedFg;
    g.background = savedBg;
    wattr_set(stdscr, attrs, pair, 0);
    g.cursorX = savedX;
    g.cursorY = savedY;
    wmove(stdscr, int(savedY) - 1, int(savedX) - 1);
  }
  g.terminalNotWider = columns <= g.screenColumns;
  if (g.extended && g.resizeCallback) g.resizeCallback(columns, lines);
}

void consoleApplyResize() {
  if (!g.initialised || !g.resizePending || g.resizeInProgress) return;
  g.resizeInProgress = true;
  g.resizePending = false;
  u32 columns, lines;
  askTerminalSize(&columns, &lines);
  consoleHandleResize(columns, lines);
  askTerminalSize(&columns, &lines);
  if (columns == 0 || lines == 0) {
    columns = g.screenColumns;
    lines = g.screenRows;
  }
  resizeterm(int(lines), int(columns));
  clearok(curscr, TRUE);
  wrefresh(stdscr);
  g.resizeInProgress = false;
}

void terminalSize(u32* columns, u32* lines) {
  *columns = g.screenColumns;
  *lines = g.screenRows;
  u32 c, l;
  askTerminalSize(&c, &l);
  if (c && l) {
    *columns = c;
    *lines = l;
  }
}
