// The copy and remove progress window.
#include "views/fenetrecprm.h"

#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "platform/inputevent.h"
#include "ui/listwindows.h"
#include "ui/widgets.h"
#include "views/progressline.h"

namespace {

// Shows how a copy or a removal advances. The constructor creates the bar and the destination line
// only for a copy, so their pointers stay null for a removal and their uses depend on isCopy.
// During the run setNames replaces the paths, while the counting methods change one counter each
// and refresh the counter row at once. showEnd comes last: it reuses the source line for the
// closing message and swaps the usable button from Cancel to Ok.
Texte* growingLine() {
  Texte* t = new Texte("", nullptr, nullptr);
  t->setMaxWidth(SIZE_UNLIMITED);
  t->hPolicy = 128;
  t->vPolicy = 0;
  return t;
}

}  // namespace

FenetreCpRm::FenetreCpRm(bool copy, const Rectangle& area)
    : Dialogue(copy ? "Copying file" : "Removing file", newColourTable()),
      isCopy(copy),
      filesToDo(0),
      filesDone(0),
      directoriesToDo(0),
      directoriesDone(0),
      sourceLine(nullptr),
      progressLine(nullptr),
      destinationLine(nullptr),
      countersLine(nullptr),
      errorList(nullptr),
      okButton(nullptr),
      cancelButton(nullptr) {
  hPolicy = vPolicy = 128;
  setKeyBinding(CMD_CANCEL, KC_ESC);
  // Six is the copy's full count: source, bar, destination, counters, empty row and errors. A
  // removal uses four.
  ObjetEcran* body[6];
  size_t n = 0;
  sourceLine = growingLine();
  body[n++] = sourceLine;
  if (isCopy) {
    progressLine = new LigneAvancement(0, kAutoSizeRect, nullptr);
    body[n++] = progressLine;
    destinationLine = growingLine();
    body[n++] = destinationLine;
  }
  countersLine = growingLine();
  body[n++] = countersLine;
  // The empty row below the counters.
  body[n++] = growingLine();
  errorList = new ListErrors(8192);
  body[n++] = errorList;
  okButton = new Bouton(CMD_OK, "Ok", 1, 'o', 0, nullptr, nullptr);
  cancelButton = new Bouton(CMD_CANCEL, "Cancel", 1, 'c', 0, nullptr, nullptr);
  ObjetEcran* extras[2] = {okButton, cancelButton};
  Build(n, body, 0, 2, extras, NO_INDEX, area);
  // Ok stays disabled until showEnd, so the window cannot be confirmed during the run.
  okButton->disable();
  showCounters();
}

// After addFiles(3) and one fileDone the row reads "Files: 1/3 - Directories: 0/0".
void FenetreCpRm::showCounters() {
  char text[160];
  formatText(text, sizeof text, "%s " PRINT_U64 "/" PRINT_U64 " - %s " PRINT_U64 "/" PRINT_U64, "Files:",
             filesDone, filesToDo, "Directories:", directoriesDone, directoriesToDo);
  countersLine->setText(text);
  if (countersLine->isDisplayed()) countersLine->display();
}

char* FenetreCpRm::fitPath(const char* path, u32 w) {
  if (path == nullptr) return nullptr;
  // Below three columns the dots alone would not fit, so the whole path is returned. The test also
  // keeps the unsigned subtractions below from wrapping.
  if (displayLength(path) <= w || w < 3) return checkedStrdup(path);
  u32 h = w / 2 - 1;
  size_t length = strlen(path);
  // Longest head whose display length is at most h.
  size_t head = 0;
  while (head < length && displayLengthCapped(path, head + 1) <= h) head++;
  // The tail gets what the head really left over. For w = 20, h is 9 and a full head leaves 8
  // columns; a head stopped at 8 by a wide character leaves 9.
  u64 tailRoom = w - 3 - displayLengthCapped(path, head);
  // Longest tail that fits (a shorter one would leave the line emptier than it must be).
  size_t tail = length;
  while (tail > head && displayLength(path + tail - 1) <= tailRoom) tail--;
  // Never start the tail inside a character whose first byte did not fit.
  while (tail < length && charDisplayWidth(u8(path[tail])) == 0) tail++;
  size_t tailLength = length - tail;
  char* out = (char*)allocateMemory(head + 3 + tailLength + 1);
  memcpy(out, path, head);
  memcpy(out + head, "...", 3);
  memcpy(out + head + 3, path + tail, tailLength);
  out[head + 3 + tailLength] = 0;
  return out;
}

void FenetreCpRm::showPath(const char* path, Texte* line) {
  if (path == nullptr || line == nullptr) return;
  // The right edge is inclusive, hence the + 1: columns 0 to 19 are 20 wide. An empty rectangle
  // gives 0, for which fitPath returns the path uncut.
  u32 w = line->rect.right >= line->rect.left ? line->rect.right - line->rect.left + 1 : 0;
  char* shown = fitPath(path, w);
  line->setText(shown);
  free(shown);
  if (line->isDisplayed()) line->display();
}

void FenetreCpRm::setNames(const char* source, const char* destination) {
  // A missing name is shown as empty text because showPath ignores null and would leave the
  // previous entry's path standing.
  showPath(source ? source : "", sourceLine);
  if (isCopy) {
    showPath(destination ? destination : "", destinationLine);
    progressLine->setMaximum(0);
  }
}

void FenetreCpRm::addFiles(u64 count) {
  filesToDo += count;
  showCounters();
}

void FenetreCpRm::fileDone() {
  filesDone++;
  showCounters();
}

void FenetreCpRm::addDirectory() {
  directoriesToDo++;
  showCounters();
}

void FenetreCpRm::directoryDone() {
  directoriesDone++;
  showCounters();
}

void FenetreCpRm::showEnd(bool notComplete) {
  // Esc no longer sends the cancel command once the run is over.
  setKeyBinding(0, KC_ESC);
  cancelButton->disable();
  okButton->enable();
  // Ok takes the focus, as Cancel has just been disabled; it must be enabled before that.
  if (okButton->parent) okButton->parent->activateObject(okButton, ACTIVATE_RESTORE);
  if (isCopy) showPath("", destinationLine);
  const char* text = isCopy ? (notComplete ? "Copying does not have ended." : "Copying has ended.")
                            : (notComplete ? "Removing does not have ended." : "Removing has ended.");
  showPath(text, sourceLine);
  if (isDisplayed()) display();
}
