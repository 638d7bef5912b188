// The directory chooser dialog.
#include "views/dirchooser.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "ui/console_port.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/liste.h"
#include "ui/shown_names.h"
#include "ui/textwindows.h"
#include "ui/widgets.h"
#include "views/dirtree.h"

namespace {

// Lets the user pick a directory from a drive list and a tree, with the chosen path shown on a
// line above them. The constructor assembles the widgets, fills the drive list and then shows the
// initial directory, because finding that directory's drive means searching the filled list. The
// tree alone holds the choice; the line is a drawn copy refreshed when the tree's path changes. To
// reach a drive's driver the code makes the drive's root the current directory and asks the path
// layer for the current driver, which the tree then acquires.
const char kUnableToEnter[] = "Unable to enter directory%s:%s.";

InFenetreGroupe* newGroup(Layout* layout) {
  InFenetreGroupe* g = new InFenetreGroupe(layout, kAutoSizeRect, nullptr);
  g->setMargins(0, 0, 0, 0);
  return g;
}

// An empty tree has a null path, so two nulls count as equal and a null beside a real path as
// different; strcmp gets neither.
bool samePath(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// A path of the drive: the drive part followed by the separator (a host root that is the
// separator itself is not doubled, which would name a mount).
char* drivePath(const char* drive) {
  char separator[2] = {pathSeparator, 0};
  return joinPath(drive, separator, false);
}

// The directory line's text for a path of the tree's driver, drawn as the console can.
char* shownDirectory(DirTree* tree, const char* path) {
  // Two conversions follow one another: the path layer's shown form, then what the console can
  // draw. The first text is freed here, the second belongs to the caller.
  char* shown = IO_Wrapper::shownPath(path);
  char* drawn = shownName(shown, tree->driver && tree->driver->hasUnicodeNames());
  free(shown);
  return drawn;
}

}  // namespace

FenetreRepertoire::FenetreRepertoire(bool* failed, const char* initialPath, bool withMount,
                                     bool withCreateDir, const char* title, const char* text,
                                     u32* table, const Rectangle& rect, bool withHelp)
    : Dialogue(title, table), tree(nullptr), drives(nullptr), directoryLine(nullptr) {
  // The directory line is only read, so its field colours are replaced by the label colours and it
  // looks like the text around it.
  u32* lineColours = newColourTable();
  lineColours[CR_FIELD_TEXT] = lineColours[CR_LABEL_TEXT];
  lineColours[CR_FIELD_BACK] = lineColours[CR_LABEL_BACK];
  lineColours[CR_FIELD_BACK_DISABLED] = lineColours[CR_LABEL_TEXT_DISABLED];
  directoryLine = new Ligne(CMD_OK, 0, nullptr, lineColours);
  directoryLine->hPolicy = 128;
  directoryLine->vPolicy = 0;
  Texte* current = new Texte("Current directory:", nullptr, nullptr);
  current->setMargins(0, 0, 0, 0);

  // The tree starts without a driver, for which its open succeeds and leaves an empty list;
  // setDirectory below gives it one.
  tree = new DirTree(CMD_OK, nullptr, nullptr, nullptr, nullptr, kAutoSizeRect, nullptr);
  tree->setPreferredWidth(4);
  tree->setPreferredHeight(4);
  tree->hPolicy = tree->vPolicy = 128;
  InFenetreGroupe* left = newGroup(new ColumnLayout());
  left->hPolicy = 128;
  left->vPolicy = 128;
  if (text) left->add(new Texte(text, nullptr, nullptr));
  left->add(tree);

  drives = new SimpleListe(DIRCHOOSER_CMD_DRIVE, nullptr, kAutoSizeRect, nullptr);
  drives->setPreferredWidth(13);
  drives->setPreferredHeight(4);
  drives->vPolicy = 128;
  InFenetreGroupe* right = newGroup(new ColumnLayout());
  right->hPolicy = 8;
  right->vPolicy = 128;
  right->add(new Texte("Drives:", nullptr, nullptr));
  right->add(drives);

  InFenetreGroupe* row = newGroup(new LineLayout());
  row->hPolicy = row->vPolicy = 128;
  row->add(left);
  row->add(right);

  ObjetEcran* extras[2];
  size_t extraCount = 0;
  if (withMount)
    extras[extraCount++] =
        new Bouton(DIRCHOOSER_CMD_MOUNT, "Mount", 1, KC_ALT('M'), 0, nullptr, nullptr);
  if (withCreateDir)
    extras[extraCount++] =
        new Bouton(DIRCHOOSER_CMD_CREATE_DIR, "Create dir", 1, KC_ALT('D'), 7, nullptr, nullptr);
  ObjetEcran* contents[3] = {current, directoryLine, row};
  hPolicy = vPolicy = 128;
  u32 mask = DIALOG_OK | DIALOG_CANCEL;
  if (withHelp) mask |= DIALOG_HELP;
  Build(3, contents, mask, extraCount, extras, NO_INDEX, kAutoSizeRect);

  // The drives go in before setDirectory, which looks for the path's drive among these rows. A
  // failure is passed on through the flag, but the dialog is still complete and usable for
  // choosing another drive.
  StringArray names = IO_Wrapper::listDrives();
  for (size_t i = 0; i < names.getCount(); i++) addDrive(names[i]);
  bool ok = setDirectory(initialPath);
  if (failed) *failed = !ok;
  // An empty list cannot take the focus: the tree is given it once it shows the directory.
  focusTree();
  column()->deactivate();
  deactivate();
  if (rectDiffers(rect, kAutoSizeRect)) {
    setHorizontalPlace(rect.left, rectWidth(rect));
    setVerticalPlace(rect.top, rectHeight(rect));
  }
}

// A row is the drive name directly followed by its label: "C:" and "DATA" give "C:DATA" in 2 + 4 +
// 1 = 7 bytes. Code that reads a row back must therefore separate the drive part again. The label
// is asked for only when the drive exists and is not removable; otherwise the row is the bare
// name.
void FenetreRepertoire::addDrive(const char* name) {
  if (!name) return;
  bool removable = false;
  char* label = nullptr;
  if (IO_Wrapper::driveExists(name, &removable) && !removable)
    label = IO_Wrapper::getVolumeLabel(name);
  if (label && label[0]) {
    u64 size = strlen(name) + strlen(label) + 1;
    char* line = static_cast<char*>(allocateMemory(size));
    formatText(line, size, "%s%s", name, label);
    drives->insertItem(drives->getItemCount(), line);
    free(line);
  } else {
    drives->insertItem(drives->getItemCount(), name);
  }
  free(label);
}

// The tree takes the focus: each group on the way to it makes it the active child.
void FenetreRepertoire::focusTree() {
  ObjetEcran* child = tree;
  // The climb starts at the tree's own group and ends once this dialog has made its child active,
  // so groups outside the dialog are not touched.
  for (ObjetEcran* group = tree->parent; group && child != this; group = group->parent) {
    group->activateObject(child, ACTIVATE_RESTORE);
    child = group;
  }
}

char* FenetreRepertoire::getSelectedPath() { return tree->getSelectedPath(); }

void FenetreRepertoire::showCurrentPath() {
  char* path = tree->getSelectedPath();
  char* shown = shownDirectory(tree, path);
  directoryLine->SetText(shown);
  free(shown);
  free(path);
}

// The dialog gives up its active state while the error box is up and takes it back only if it had
// it, so a call on an inactive dialog leaves it inactive.
void FenetreRepertoire::reportDriveFailure(const char* path) {
  char* text = IO_Wrapper::formatError(kUnableToEnter, path, true, satSub(windowWidth(), 2));
  bool active = isActive();
  if (active) deactivate();
  ShowErrorBox(text ? text : "Unable to enter directory.");
  free(text);
  if (active) activate(ACTIVATE_RESTORE);
}

// A null or empty path stands for the program's current directory. The result is false when the
// path has no drive part, the drive's root cannot be entered, or the tree cannot follow the path.
bool FenetreRepertoire::setDirectory(const char* path) {
  char* own = nullptr;
  if (!path || !path[0]) {
    own = IO_Wrapper::getCurrentDirectory();
    path = own;
  }
  char* rest = nullptr;
  char* drive = IO_Wrapper::getDrivePart(path, &rest);
  free(rest);
  bool result = false;
  // Showing a directory is no change of the program's current directory: the drive is
  // made current only to be looked at, then the one before comes back.
  char* saved = IO_Wrapper::getCurrentDirectory();
  if (drive) {
    char* root = drivePath(drive);
    if (IO_Wrapper::changeDirectory(root)) {
      // Rows may carry a label after the drive name, so only the first strlen(drive) characters
      // are compared, ignoring case: drive "C:" finds the row "c:DATA".
      size_t n = drives->getItemCount(), found = NO_INDEX;
      size_t length = strlen(drive);
      for (size_t i = 0; i < n && found == NO_INDEX; i++) {
        const char* line = drives->getItem(i);
        if (strlen(line) >= length && compareMemoryNoCase(reinterpret_cast<const u8*>(line),
                                                          reinterpret_cast<const u8*>(drive), length) == 0) found = i;
      }
      // A drive without a row leaves the tree and the list selection as they were, and the call
      // still answers true.
      if (found == NO_INDEX) {
        result = true;
      } else {
        drives->setCurrentItem(found);
        IO_Driver* driver = IO_Wrapper::getCurrentDriver();
        result = driver && tree->setDriver(driver, drive) && tree->setPath(path);
      }
    }
    free(root);
  }
  // This runs on failure too, so no way out of the block above leaves the program in the drive's
  // root.
  if (saved) IO_Wrapper::changeDirectory(saved);
  free(saved);
  showCurrentPath();
  free(drive);
  free(own);
  return result;
}

// The drive list's selection and the program's current directory stay as they are, unlike in
// setDirectory.
bool FenetreRepertoire::showDriver(IO_Driver* driver, const char* path) {
  bool ok = tree->setDriver(driver, nullptr) && tree->setPath(path);
  showCurrentPath();
  return ok;
}

void FenetreRepertoire::handleEvent(InputEvent& event) {
  // The path is taken before and after the event and compared, so the line follows the tree
  // whether a key, the mouse or a new drive moved it.
  char* before = tree->getSelectedPath();
  Dialogue::handleEvent(event);
  if (isActive() && event.getCommand() == DIRCHOOSER_CMD_DRIVE) {
    event.setNone();
    const char* line = drives->getItem(drives->current);
    char* rest = nullptr;
    char* drive = line ? IO_Wrapper::getDrivePart(line, &rest) : nullptr;
    free(rest);
    // If no drive part can be read from the row, the whole row is used instead; that path is never
    // entered and serves only for the error message.
    char* path = drivePath(drive ? drive : (line ? line : ""));
    bool ok = false;
    // Here the drive's root stays the current directory after a successful change; setDirectory
    // puts the former one back.
    if (drive && IO_Wrapper::changeDirectory(path)) {
      IO_Driver* driver = IO_Wrapper::getCurrentDriver();
      ok = driver && tree->setDriver(driver, drive);
    }
    if (!ok) reportDriveFailure(path);
    free(path);
    free(drive);
  }
  char* after = tree->getSelectedPath();
  if (!samePath(before, after)) {
    char* shown = shownDirectory(tree, after);
    directoryLine->SetText(shown);
    free(shown);
  }
  free(before);
  free(after);
}
