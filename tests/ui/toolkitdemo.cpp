// A window of the toolkit on the real terminal, for the shell tests that drive it under
// tmux: a dialog with a label, a text field, a number field, a check box, a radio group, a
// scrolled list and a row of buttons, over a second window. Not part of the product.
//
//   toolkitdemo [-wide] [-mouse] [-log FILE] [-edit FILE]
//
// -help shows a help viewer of three linked pages with its Back and Forward buttons; every
// page shown is logged ("PAGE first words").
// -edit FILE shows the editor window over the file instead: F2 saves it back ("SAVED"),
// F10 ends; the state cells are logged after every save ("CELLS MUR").
//
// Every command a run returns is logged ("CMD n") with the state of the widgets; a change
// of the list's position is logged as it happens ("POS n"). Cancel, Esc or the close box
// end the program.
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "platform/input.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/ligne.h"
#include "ui/scrollbar.h"
#include "ui/scrolltexte.h"
#include "ui/textwindows.h"

static FILE* logFile = 0;

static void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void logLine(const char* format, ...) {
  if (!logFile) return;
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  fputc('\n', logFile);
  fflush(logFile);
}

// Thirty numbered lines in a view with both bars.
class DemoList : public ScrollObject {
 public:
  DemoList() : ScrollObject(kAutoSizeRect, 0), lastLogged(0) {
    hPolicy = vPolicy = 0;
    setPreferredWidth(24);
    setPreferredHeight(6);
    relayout(30, 40, false);
  }
  u32 getBackgroundColour() override { return colour(CR_TEXTVIEW_BACK); }
  void redisplay() override {
    ScrollObject::redisplay();
    Rectangle r = getScreenRect();
    MouseDisable();
    for (u32 i = 0; i < viewHeight(); i++) {
      char text[64];
      snprintf(text, sizeof text, "line %02llu of the scrolled list",
               (unsigned long long)(verticalBar.position + i + 1));
      tkFillSpaces(r.left, r.top + i, viewWidth(), colour(CR_TEXTVIEW_TEXT),
                   colour(CR_TEXTVIEW_BACK));
      tkGoto(r.left, r.top + i);
      drawTextLine(text, 0);
    }
    MouseEnable();
    if (verticalBar.position != lastLogged) {
      lastLogged = verticalBar.position;
      logLine("POS %llu", (unsigned long long)lastLogged);
    }
  }
  u64 lastLogged;
};

// The editor window over a file, saved back to it with F2.
static void runEditorDemo(InScreenGroupe* windows, const Rectangle& screenRect, const char* path) {
  FILE* in = fopen(path, "rb");
  char* text = static_cast<char*>(allocateMemory(1 << 20));
  size_t n = in ? fread(text, 1, (1 << 20) - 1, in) : 0;
  if (in) fclose(in);
  text[n] = 0;
  const char* lineEnd = strstr(text, "\r\n") ? "\r\n" : "\n";
  FenetreEdit* editor = new FenetreEdit(path, text, lineEnd, 0, 1, 0x23, screenRect);
  free(text);
  windows->add(editor);
  windows->activateObject(editor, ACTIVATE_RESTORE);
  editor->display();
  logLine("READY");
  for (;;) {
    u32 command = editor->run();
    logLine("EDIT CMD %u", command);
    if (command == EDIT_CMD_SAVE_AS) {
      char* all = editor->editor->getText();
      FILE* out = all ? fopen(path, "wb") : 0;
      bool ok = out && fwrite(all, 1, strlen(all), out) == strlen(all);
      if (out && fclose(out) != 0) ok = false;
      free(all);
      if (ok) editor->markSaved();
      logLine(ok ? "SAVED" : "SAVE FAILED");
      logLine("CELLS %s%s%s", editor->modifiedCell->text, editor->undoCell->text,
              editor->redoCell->text);
    }
    if (command == EDIT_CMD_CLOSE || command == CMD_CLOSE_BOX) break;
  }
  windows->remove(editor);
}

// Three help pages: the start page links to the other two, both link back.
extern HyperSegment helpStart[3], helpDisks[2], helpKeys[2];
HyperSegment helpStart[3] = {
    {"Welcome to the help.\nRead about ", "disks and partitions", 2, helpDisks},
    {" or about the\n", "keys of the views", 2, helpKeys},
    {".\nUse + and - to choose a link, Enter to follow it.", 0, 0, 0},
};
HyperSegment helpDisks[2] = {
    {"Disks page.\nA disk holds partitions.\nBack to the ", "start page", 3, helpStart},
    {"", 0, 0, 0},
};
HyperSegment helpKeys[2] = {
    {"Keys page.\nArrows move, PgUp and PgDn page.\nBack to the ", "start page", 3, helpStart},
    {"", 0, 0, 0},
};

class DemoHelp : public HyperTexte {
 public:
  DemoHelp(Bouton* back, Bouton* forward)
      : HyperTexte(3, helpStart, back, forward, 0, 0), lastPage(0) {}
  void redisplay() override {
    HyperTexte::redisplay();
    if (page == lastPage) return;
    lastPage = page;
    logLine("PAGE %.10s", text ? text : "");
  }
  HyperSegment* lastPage;
};

static void runHelpDemo(InScreenGroupe* windows) {
  Bouton* back = new Bouton(1, "Back", 1, KC_ALT('B'), 0, 0, 0);
  Bouton* forward = new Bouton(2, "Forward", 1, KC_ALT('F'), 0, 0, 0);
  DemoHelp* help = new DemoHelp(back, forward);
  back->disable();
  forward->disable();
  ObjetEcran* contents[1] = {help};
  ObjetEcran* extras[2] = {back, forward};
  Dialogue* dialog = new Dialogue("Help", 1, contents, 0, 2, extras, 0, 0, kAutoSizeRect);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  Rectangle r;
  centredRect(r, dialog->getPreferredWidth(), dialog->getPreferredHeight());
  dialog->setPlace(r);
  windows->add(dialog);
  windows->activateObject(dialog, ACTIVATE_RESTORE);
  dialog->display();
  logLine("READY");
  for (;;) {
    u32 command = dialog->run();
    logLine("HELP CMD %u", command);
    if (command == 1) help->goBack();
    if (command == 2) help->goForward();
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) break;
  }
  windows->remove(dialog);
}

static void onResize(u32 columns, u32 lines) { consoleSetWindowSize(columns, lines, false); }

int main(int argc, char** argv) {
  bool wide = false, mouse = false;
  const char* editPath = 0;
  bool helpDemo = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-wide") == 0) wide = true;
    else if (strcmp(argv[i], "-mouse") == 0) mouse = true;
    else if (strcmp(argv[i], "-log") == 0 && i + 1 < argc) logFile = fopen(argv[++i], "a");
    else if (strcmp(argv[i], "-edit") == 0 && i + 1 < argc) editPath = argv[++i];
    else if (strcmp(argv[i], "-help") == 0) helpDemo = true;
  }
  setlocale(LC_ALL, "");
  atexit(runExitHandlers);
  consoleSetWideMode(wide);
  consoleInit(CONSOLE_MODE_EXTENDED);
  consoleSetCursorShape(CURSOR_HIDDEN);
  initConsoleInput(mouse, false, true, wide, onResize);

  Rectangle screenRect = {1, 1, textWindowRight, textWindowBottom};
  InScreenGroupe* windows = new InScreenGroupe(new Layout(false), kAutoSizeRect, 0);
  ScreenGroupe* root = new ScreenGroupe(windows, screenRect, newColourTable());
  root->activate(ACTIVATE_RESTORE);
  root->display();
  if (editPath || helpDemo) {
    if (editPath)
      runEditorDemo(windows, screenRect, editPath);
    else
      runHelpDemo(windows);
    delete root;
    consoleShutdown();
    logLine("EXIT");
    fatalError(0, 0, 0);
  }

  // The window behind.
  ObjetEcran* noteContents[1] = {new Texte("A window behind\nthe dialog.", 0, 0)};
  Dialogue* notes = new Dialogue("Notes", 1, noteContents, DIALOG_OK, 0, 0, 0, 0,
                                 Rectangle{2, 2, 24, 9});
  windows->add(notes);
  windows->activateObject(notes, ACTIVATE_RESTORE);
  notes->display();

  windowCloseBoxOn = true;
  Ligne* name = new Ligne(1, 0, 0);
  name->setPreferredWidth(24);
  LigneNum* number = new LigneNum(0, 0);
  CaseACocher* verbose = new CaseACocher("Verbose", 0, 0, 0, 0);
  StringArray colours;
  colours.add("Red");
  colours.add("Green");
  colours.add("Blue");
  CaseACocher* radio = CaseACocher::createGroup(&colours, 0, 128, 0, 0, 0, 0, 0, 0);
  DemoList* list = new DemoList();
  ObjetEcran* contents[] = {new Texte("Name and number:", 0, 0), name, number, verbose, radio,
                            radio->next, radio->next->next, list};
  ObjetEcran* extras[1] = {new Bouton(50, "Press", 1, KC_ALT('P'), 0, 0, 0)};
  Dialogue* dialog = new Dialogue("Demo", 8, contents, DIALOG_OK | DIALOG_CANCEL, 1, extras,
                                  DIALOG_OK, 0, screenRect);
  windowCloseBoxOn = false;
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  windows->add(dialog);
  windows->activateObject(dialog, ACTIVATE_RESTORE);
  dialog->display();
  logLine("READY");

  for (;;) {
    u32 command = dialog->run();
    logLine("CMD %u", command);
    logLine("NAME %s", name->buffer);
    logLine("NUMBER %s", number->buffer);
    logLine("CHECK %u RADIO %llu", u32(verbose->checked),
            (unsigned long long)radio->CheckedIndex());
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) break;
  }
  windows->remove(dialog);
  delete root;
  consoleShutdown();
  logLine("EXIT");
  fatalError(0, 0, 0);
}
