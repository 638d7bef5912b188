// A structure window on the real terminal, for the shell test that drives it under tmux:
// a name holding control bytes, a length and its text, a paged repetition of fifty
// one-byte entries ten to a chunk, and a hex field. Not part of the product.
//
//   structdemo -log FILE
//
// The owner's part is played here: Next, Previous and the go-to commands replace the window
// ("CHUNK k" logged with the first element shown); F2 logs the edited bytes ("BYTES hex");
// Esc ends the program.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "platform/input.h"
#include "structviews/dialogs.h"
#include "structviews/fswindow.h"
#include "ui/console_port.h"

static FILE* logFile = 0;

static void logText(const char* text) {
  if (!logFile) return;
  fprintf(logFile, "%s\n", text);
  fflush(logFile);
}

static bool stepEntries(FileSystemWindow*, u8* data, u64 size, u64* position) {
  // The entries start at byte 16; before them the header counts as one element.
  if (*position < 16) {
    *position = 16;
    return size > 16;
  }
  return nextChunkStart(data, size, position, 1, 66);
}

static void onResize(u32, u32) {}

static InScreenGroupe* windows = 0;

// The dialogs of the window open on the demo's screen, centred.
static u32 runOnScreen(Fenetre* dialog) {
  Rectangle r;
  u32 width = dialog->getPreferredWidth(), height = dialog->getPreferredHeight();
  if (width > textWindowRight) width = textWindowRight;
  if (height > textWindowBottom) height = textWindowBottom;
  centredRect(r, width, height);
  dialog->setPlace(r);
  char line[120];
  snprintf(line, sizeof line, "DIALOG %s", dialog->title ? dialog->title : "");
  logText(line);
  windows->add(dialog);
  windows->activateObject(dialog, ACTIVATE_RESTORE);
  dialog->display();
  u32 c = dialog->run();
  dialog->undisplay();
  windows->remove(dialog);
  return c;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-log") == 0 && i + 1 < argc) logFile = fopen(argv[++i], "a");
  setlocale(LC_ALL, "");
  atexit(runExitHandlers);
  consoleInit(CONSOLE_MODE_EXTENDED);
  consoleSetCursorShape(CURSOR_HIDDEN);
  initConsoleInput(false, false, true, false, onResize);

  static u8 data[16 + 50 + 8];
  memcpy(data, "A\x1b[31mB\x9b", 8);
  data[8] = 3;
  memcpy(data + 9, "abc", 3);
  memset(data + 12, 0, 4);
  for (int i = 0; i < 50; i++) data[16 + i] = u8(i * 3);
  for (int i = 0; i < 8; i++) data[66 + i] = u8(0xA0 + i);
  static T_FileSystemItemDesc table[6];
  memset(table, 0, sizeof table);
  table[0] = {0, 8, "Name", T_FileSystemItemDesc::TextLine, 0, 0, 0, 0, 0};
  table[1] = {0, 1, "Length", T_FileSystemItemDesc::NumericLine, 0, 0, 0, 0, 0};
  table[2] = {0, 0x80000000u, "Text", T_FileSystemItemDesc::TextLine, 0, 0, 0, 0, 0};
  table[3] = {0, 0x44000004u, "Pad", T_FileSystemItemDesc::TextLine, 0, 0, 0, 0, 0};
  table[4] = {0, 1, "Entry", T_FileSystemItemDesc::NumericLine, 49, 0, 0, 0, 0};
  table[5] = {0, 8, "Bytes", T_FileSystemItemDesc::BinaryView, 0, 0, 0, 0, 0};

  Rectangle screenRect = {1, 1, textWindowRight, textWindowBottom};
  structureDialogRunner = runOnScreen;
  windows = new InScreenGroupe(new Layout(false), kAutoSizeRect, 0);
  ScreenGroupe* root = new ScreenGroupe(windows, screenRect, newColourTable());
  root->activate(ACTIVATE_RESTORE);
  root->display();
  SizeCounter counter = {1 << 16, 200, 200};
  FileSystemWindow* w =
      new FileSystemWindow("Structure demo", sizeof data, data, 6, table, 10, 0, true, 0, 0, 0, 0,
                           stepEntries, 0, 49, &counter);
  const u32 kSave = 200, kQuit = 201;
  for (;;) {
    w->setKeyBinding(kSave, KC_F(2));
    w->setKeyBinding(kQuit, KC_ESC);
    w->setPlace(screenRect);
    windows->add(w);
    windows->activateObject(w, ACTIVATE_RESTORE);
    w->display();
    logText("READY");
    FileSystemWindow* next = 0;
    while (!next) {
      u32 c = w->run();
      char line[300];
      snprintf(line, sizeof line, "CMD %d", (int)c);
      logText(line);
      u64 offset = 0;
      if (c == FSW_NEXT || c == FSW_PREVIOUS || c == FSW_GOTO_TOP || c == FSW_GOTO_BOTTOM ||
          c == FSW_GOTO_ASK) {
        // The owner keeps the edits of the chunk it leaves.
        u8* bytes = w->getEditedContent();
        memcpy(data, bytes, sizeof data);
        free(bytes);
      }
      if (c == FSW_NEXT) next = w->nextWindow(data);
      else if (c == FSW_PREVIOUS) next = w->previousWindow(data);
      else if (c == FSW_GOTO_TOP || c == FSW_GOTO_BOTTOM || c == FSW_GOTO_ASK)
        next = w->goToItemCommand(i32(c), data, &offset);
      else if (c == kSave) {
        u8* bytes = w->getEditedContent();
        char* p = line + snprintf(line, sizeof line, "BYTES");
        for (size_t i = 0; i < sizeof data; i++) p += snprintf(p, 4, " %02X", bytes[i]);
        free(bytes);
        logText(line);
      } else if (c == kQuit || c == CMD_CLOSE_BOX) {
        windows->remove(w);
        delete root;
        consoleShutdown();
        logText("EXIT");
        fatalError(0, 0, 0);
      }
    }
    windows->remove(w);
    w = next;
    char line[64];
    snprintf(line, sizeof line, "CHUNK %u FIRST %u", (unsigned)w->chunkIndex,
             (unsigned)w->root->children[0]->elementNumber);
    logText(line);
  }
}
