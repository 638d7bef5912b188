// The file chooser window and the dialogs built on it.
#include "app/file_choice.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "app/textuserinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/io_wrapper.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/liste.h"
#include "ui/shown_names.h"
#include "ui/textwindows.h"
#include "ui/widgets.h"

#ifdef _WIN32
// Builds the file chooser window from a name field, lists of files, directories and drives, and
// buttons, and turns what is typed or picked into a directory change, a new filter or an accepted
// name. The work centres on readDirectory, which splits a path, changes directory, lists "." and
// rewrites the field; handleEvent then reads the field again to decide whether the choice is
// finished. The current directory of the driver or of IO_Wrapper is shared state, so case and
// encoding questions must be asked after a change of directory, not before. A caller waits for
// CMD_OK and then takes the result from getFilePath. The dialogs at the end run through the global
// user interface and return heap paths, or null when nothing was chosen or made.
const char* const kMountHelpText =
    "To access filesystems OS is not able to manage (NTFS, ext2/ext3/ext4), you\n"
    "can mount a partition. Depending on filesystem state or type, a mount\n"
    "could fail, be in read only mode (in these cases check that filesystem\n"
    "is not damaged), disallow files creation (in this case you can create\n"
    "some dummy files from an OS managing this filesystem type for program\n"
    "to use them) or be with full access mode.\n"
    "\n"
    "When you mount a partition to write on it, always wait for program\n"
    "to exit to be sure it has flushed data back to disk.\n"
    "\n"
    "Mounting mechanism will ask you disk where partition to mount is, then\n"
    "partition itself. In case mounting is successful, it will give this\n"
    "partition a drive name that is composed of \"<number>:\" (example: 0:)\n"
    "for you to access it as other DOS drives.";
// Stands in for an empty pattern and is then shown in the field. It must contain a wildcard: the
// CMD_OK case takes a wildcard in the field as the sign that a directory was listed and no file is
// named yet.
static const char kAllFiles[] = "*.*";
#else
const char* const kMountHelpText =
    "If you do not want to use Linux functions to access a partition, you\n"
    "can mount a partition. Depending on filesystem state or type, a mount\n"
    "could fail, be in read only mode (in these cases check that filesystem\n"
    "is not damaged), disallow files creation (in this case you can create\n"
    "some dummy files from an OS managing this filesystem type for program\n"
    "to use them) or be with full access mode.\n"
    "\n"
    "When you mount a partition to write on it, always wait for program\n"
    "to exit to be sure it has flushed data back to disk.\n"
    "\n"
    "Mounting mechanism will ask you disk where partition to mount is, then\n"
    "partition itself. In case mounting is successful, it will give this\n"
    "partition a drive name that is composed of \"//<number>\" (example: //0)\n"
    "for you to access it as other Linux devices.";
static const char kAllFiles[] = "*";
#endif

namespace {

// a before b: without case first, then exactly (the order of the sorted string arrays).
bool sortsBefore(const char* a, const char* b) {
  // The exact compare only breaks ties, so "A" comes just before "a" and both before "b".
  // Identical names give false both ways, as a strict order needs.
  int c = strcasecmp(a, b);
  if (c == 0) c = strcmp(a, b);
  return c < 0;
}

// The array must already be in sortsBefore order. The scan stops at the first row the text
// precedes, so a duplicate goes after its equals and a text greater than all rows goes to the end.
void insertSorted(StringArray& array, const char* text) {
  size_t at = 0;
  while (at < array.getCount() && !sortsBefore(text, array[at])) at++;
  array.insert(text, at);
}

// The row of a listed name, as the console draws it, at its sorted place.
void insertShown(StringArray& array, const char* name, bool unicodeNames) {
  // Rows are sorted by their drawn form, and the array keeps that form, not the name on disk. Code
  // that takes a row back as a path must pass it through typedName first.
  char* shown = shownName(name, unicodeNames);
  insertSorted(array, shown);
  free(shown);
}

// An empty listing passes null instead of an array and leaves the current item alone, because
// there is no row 0 to select.
void setListItems(SimpleListe* list, const StringArray& rows) {
  list->setItems(rows.getCount(), rows.getCount() ? rows.getArray() : nullptr);
  if (rows.getCount()) list->setCurrentItem(0);
}

InFenetreGroupe* newRow() {
  InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  row->setMargins(0, 0, 0, 0);
  return row;
}

InFenetreGroupe* newColumn() {
  InFenetreGroupe* column = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  column->setMargins(0, 0, 0, 0);
  return column;
}

// A fixed-height label over a list that takes the rest.
InFenetreGroupe* labelledList(const char* label, SimpleListe* list) {
  InFenetreGroupe* column = newColumn();
  column->setMargins(0, 0, 0, 1);
  column->add(new Texte(label, nullptr, nullptr));
  list->setPreferredWidth(16);
  list->setPreferredHeight(10);
  column->add(list);
  return column;
}

// The parent directory part of a path: the path layer's split, or the text before the last
// separator for a driver's path.
char* parentPart(IO_Driver* driver, const char* path) {
  // Returns a heap string that the caller frees. With '/' as separator and a driver, "/a/b" gives
  // "/a", "/a" has length 0 raised to 1 and gives "/", and "a" gives ".", which readDirectory
  // takes as "stay where you are".
  if (driver == nullptr) return IO_Wrapper::splitLastComponent(path, nullptr, nullptr);
  const char* last = strrchr(path, pathSeparator);
  if (last == nullptr) return checkedStrdup(".");
  size_t length = size_t(last - path);
  if (length == 0) length = 1;  // the root keeps its separator
  char* parent = (char*)allocateMemory(length + 1);
  memcpy(parent, path, length);
  parent[length] = 0;
  return parent;
}

// Besides a leading separator, a prefix known to scanPrefix makes a name absolute. Only the kind
// of prefix matters here, so the length and number it fills in are dropped.
bool isAbsoluteName(IO_Driver* driver, const char* text) {
  if (driver != nullptr) return driver->isAbsolutePath(text);
  if (text[0] == pathSeparator) return true;
  size_t length = 0;
  u32 number = 0;
#ifdef _WIN32
  return IO_Wrapper::scanPrefix(text, true, &length, &number) != IO_Wrapper::PREFIX_NONE;
#else
  return IO_Wrapper::scanPrefix(text, false, &length, &number) != IO_Wrapper::PREFIX_NONE;
#endif
}

// The file-name field: whatever it holds when it gets the focus (a pattern, a proposed
// name) is marked, so that a typed name replaces it instead of running into it.
class NameField : public Ligne {
 public:
  NameField() : Ligne(1, nullptr, nullptr), markWhenShown(false) {}
  void activate(ActivationMode mode) override {
    Ligne::activate(mode);
    // Before the window is placed the field has no width to scroll the text in.
    if (isDisplayed())
      selectAll();
    else
      markWhenShown = true;
  }
  // A mark still pending is dropped with the focus, so a field that was left before its first
  // display is not selected when it is drawn later.
  void deactivate() override {
    markWhenShown = false;
    Ligne::deactivate();
  }
  void display() override {
    // The delayed selection happens once, at the first display with the focus; clearing the flag
    // keeps later redraws from selecting text the user is editing.
    if (markWhenShown && isActive()) {
      markWhenShown = false;
      selectAll();
      scrollToCursor();
    }
    Ligne::display();
  }

 private:
  bool markWhenShown;
};

}  // namespace

// ---------------------------------------------------------------- FenetreFichier

FenetreFichier::FenetreFichier(bool* enterFailed, const char* title, const char* startPath,
                               IO_Driver* fixedDriver, bool hasMount, bool hasCreateDir,
                               bool hasView, bool hasHelp, u32* table)
    : Fenetre(title, newColumn(), kAutoSizeRect, table),
      nameField(nullptr),
      files(nullptr),
      directories(nullptr),
      drives(nullptr),
      currentLine(nullptr),
      driver(fixedDriver),
      savedPattern(checkedStrdup(kAllFiles)),
      startError(nullptr) {
  if (enterFailed) *enterFailed = false;
  InFenetreGroupe* column = static_cast<InFenetreGroupe*>(content);
  column->setMargins(0, 1, 1, 1);

  InFenetreGroupe* nameRow = newRow();
  nameRow->vPolicy = 0;
  Texte* fileLabel = new Texte("File:", nullptr, nullptr);
  fileLabel->setMargins(0, 0, 0, 1);
  nameRow->add(fileLabel);
  nameField = new NameField();
  nameRow->add(nameField);
  column->add(nameRow);

  column->add(new Texte("Current directory:", nullptr, nullptr));
  // The current directory reads as a label: the field roles take the label colours.
  u32* lineColours = newColourTable();
  lineColours[CR_FIELD_TEXT] = lineColours[CR_LABEL_TEXT];
  lineColours[CR_FIELD_BACK] = lineColours[CR_LABEL_BACK];
  lineColours[CR_FIELD_BACK_DISABLED] = lineColours[CR_LABEL_TEXT_DISABLED];
  currentLine = new Ligne(0, nullptr, lineColours);
  column->add(currentLine);

  InFenetreGroupe* listsRow = newRow();
  files = new SimpleListe(CMD_FILE_CHOSEN, nullptr, kAutoSizeRect, nullptr);
  listsRow->add(labelledList("Files:", files));
  directories = new SimpleListe(CMD_DIRECTORY_CHOSEN, nullptr, kAutoSizeRect, nullptr);
  listsRow->add(labelledList("Directories:", directories));
  // With a fixed driver there is no choice of drive and drives stays null, so every use of the
  // list has to test it first.
  if (driver == nullptr) {
    drives = new SimpleListe(CMD_DRIVE_CHOSEN, nullptr, kAutoSizeRect, nullptr);
    listsRow->add(labelledList("Drives:", drives));
  }
  InFenetreGroupe* buttons = newColumn();
  buttons->hPolicy = 0;
  buttons->vPolicy = 0;
  buttons->add(MakeButtonOk());
  buttons->add(MakeButtonCancel());
  if (hasMount) buttons->add(new Bouton(CMD_MOUNT, "Mount", 1, KC_ALT('M'), 0, nullptr, nullptr));
  if (hasCreateDir)
    buttons->add(new Bouton(CMD_CREATE_DIRECTORY, "Create dir", 1, KC_ALT('D'), 7, nullptr, nullptr));
  if (hasView)
    buttons->add(new Bouton(CMD_VIEW_FILE, "View file", 1, KC_ALT('V'), 0, nullptr, nullptr));
  if (hasHelp) buttons->add(MakeButtonHelp());
  listsRow->add(buttons);
  column->add(listsRow);

  setKeyBinding(CMD_CANCEL, KC_ESC);
  // Enter that the field or a button left takes the typed name, as Ok does.
  setKeyBinding(CMD_OK, KC_ENTER);

  if (!loadStart(startPath)) {
    // The reason is kept before the current directory is listed in its place.
    startError = directoryErrorText();
    // An empty path without enter lists the current directory unfiltered and puts the catch-all
    // filter in the field. The path that failed is therefore shown afterwards, or it would be
    // overwritten. The window stays usable even though enterFailed is set.
    readDirectory("", false);
    showInField(startPath ? startPath : "");
    if (enterFailed) *enterFailed = true;
  }

  // The file-name field has the focus when the window is first activated.
  bool wasActive = isActive();
  // The focus is set from the outside in, row within column and then field within row, and is
  // taken back at once so that only the remembered choice stays. Whether the window was active is
  // read first, because these calls may change it.
  column->activateObject(nameRow, ACTIVATE_RESTORE);
  nameRow->activateObject(nameField, ACTIVATE_RESTORE);
  column->deactivate();
  if (!wasActive) deactivate();
}

FenetreFichier::~FenetreFichier() {
  // startError is still set here only if the failure was never reported, since
  // reportDirectoryError takes the text over. Otherwise it is null and free does nothing.
  free(savedPattern);
  free(startError);
}

// Without a driver the answer is that of the current directory, so it can change after each change
// of directory and is asked again rather than stored.
bool FenetreFichier::ignoresCase() {
  u32 capabilities = driver ? driver->getCapabilities() : IO_Wrapper::getCapabilities(".");
  return (capabilities & IO_CAP_CASE_INSENSITIVE) != 0;
}

bool FenetreFichier::unicodeNames() {
  return driver ? driver->hasUnicodeNames() : IO_Wrapper::hasUnicodeNames(".");
}

// Asks about the path itself, not ".", because a typed or shown path may lie on another file
// system than the current directory.
bool FenetreFichier::unicodeNamesOf(const char* path) {
  return driver ? driver->hasUnicodeNames() : IO_Wrapper::hasUnicodeNames(path);
}

// Gives a heap copy of the field converted from the drawn form to the encoding of the names on
// disk. A field without a buffer counts as empty text.
char* FenetreFichier::typedText() {
  const char* text = nameField->buffer ? nameField->buffer : "";
  return typedName(text, unicodeNamesOf(text));
}

void FenetreFichier::showInField(const char* name) {
  char* shown = shownName(name, unicodeNamesOf(name));
  nameField->SetText(shown);
  free(shown);
}

// The drives are added before any directory is read, since readDirectory selects the current drive
// among them. Without a start path the current directory is entered by its own name, which selects
// its drive too.
bool FenetreFichier::loadStart(const char* startPath) {
  if (drives != nullptr) {
    StringArray all = IO_Wrapper::listDrives();
    for (size_t i = 0; i < all.getCount(); i++) addDrive(all[i]);
  }
  if (startPath != nullptr && startPath[0] != 0) return readDirectory(startPath, true);
  char* current = driver ? driver->getCurrentDirectory() : IO_Wrapper::getCurrentDirectory();
  bool ok = current != nullptr && readDirectory(current, true);
  free(current);
  return ok;
}

// On Windows a fixed drive with a volume label gets both run together, so "C:" with label DATA
// becomes "C:DATA". selectCurrentDrive and the drive choice in handleEvent must therefore cope
// with rows longer than the drive name.
void FenetreFichier::addDrive(const char* drive) {
  if (drives == nullptr || drive == nullptr) return;
  char* line = nullptr;
#ifdef _WIN32
  bool removable = false;
  if (IO_Wrapper::driveExists(drive, &removable) && !removable) {
    char* label = IO_Wrapper::getVolumeLabel(drive);
    if (label != nullptr && label[0] != 0) line = formatHeapText("%s%s", drive, label);
    free(label);
  }
#endif
  if (line == nullptr) line = checkedStrdup(drive);
  size_t at = 0;
  while (at < drives->getItemCount() && !sortsBefore(line, drives->getItem(at))) at++;
  drives->insertItem(at, line);
  free(line);
}

void FenetreFichier::selectCurrentDrive() {
  if (drives == nullptr) return;
  char* current = IO_Wrapper::getCurrentDriveName();
  if (current == nullptr) return;
  // An index at or past the item count means not found. If neither the whole row nor its start
  // matches the drive name, the selection stays as it was.
  size_t n = drives->getItemCount(), found = drives->items.findNoCase(current);
  if (found >= n) {
    // A drive listed with its label: the item that starts with the drive's name.
    size_t length = strlen(current);
    for (size_t i = 0; i < n && found >= n; i++)
      if (strncasecmp(drives->getItem(i), current, length) == 0) found = i;
  }
  if (found < n) drives->setCurrentItem(found);
  free(current);
}

bool FenetreFichier::readDirectory(const char* path, bool enter) {
  bool filesFocused = files->isActive(), directoriesFocused = directories->isActive();
  if (path == nullptr) path = "";
  char* pattern = nullptr;
  if (!enter || path[0] == 0) {
    pattern = checkedStrdup(path);
  } else {
    bool entered = !hasWildcard(path) &&
                   (driver ? driver->changeDirectory(path) : IO_Wrapper::changeDirectory(path));
    if (entered) {
      pattern = checkedStrdup("");
      selectCurrentDrive();
    } else {
      char* last = nullptr;
      char* directory;
      if (driver == nullptr) {
        directory = IO_Wrapper::splitLastComponent(path, &last, nullptr);
      } else {
        directory = parentPart(driver, path);
        const char* separator = strrchr(path, pathSeparator);
        last = checkedStrdup(separator ? separator + 1 : path);
      }
      bool ok = true;
      // A directory part of "." means the path held only a last component, so no change of
      // directory is needed.
      if (strcmp(directory, ".") != 0)
        ok = driver ? driver->changeDirectory(directory) : IO_Wrapper::changeDirectory(directory);
      free(directory);
      if (!ok) {
        free(last);
        return false;
      }
      // pattern takes over the string in last, so whichever way it was obtained, one free(pattern)
      // on each later exit is enough.
      pattern = last ? last : checkedStrdup("");
    }
  }

  char* current = driver ? driver->getCurrentDirectory() : IO_Wrapper::getCurrentDirectory();
  bool atRoot = driver ? current != nullptr && current[0] == pathSeparator && current[1] == 0
                       : IO_Wrapper::isRootPath(current);
  bool ignoreCase = ignoresCase();
  bool unicode = unicodeNames();
  // The filter may point into pattern, so pattern is freed only after the field and savedPattern
  // have been set from it.
  const char* filter = pattern[0] ? pattern : kAllFiles;
#ifdef _WIN32
  const bool dosRule = true;
#else
  const bool dosRule = false;
#endif

  // The new listing is read whole before the old one is replaced: a directory that cannot
  // be read leaves the last good listing on the screen.
  IO_Dir* dir = driver ? driver->openDirectory(".") : IO_Wrapper::openDirectory(".");
  if (dir == nullptr) {
    free(current);
    free(pattern);
    return false;
  }
  StringArray fileRows, directoryRows;
  IO_DirIterator* iterator = dir->createIterator();
  bool readOk = iterator != nullptr;
  if (iterator != nullptr) {
    // Each entry belongs to this loop and is deleted even when its name is null and it is skipped.
    // A null iterator counts as a failed read, not as an empty directory.
    while (IO_DirEntry* entry = iterator->next()) {
      const char* name = entry->name;
      if (name != nullptr) {
        if (entry->type == FILE_TYPE_DIRECTORY) {
          // Directories are not matched against the filter, so the user can still move around
          // while only "*.txt" files are listed. "." is never listed, and ".." is dropped at the
          // root, where there is no parent to enter.
          if (strcmp(name, ".") != 0 && !(atRoot && strcmp(name, "..") == 0))
            insertShown(directoryRows, name, unicode);
        } else if (matchWildcard(name, filter, ignoreCase, dosRule)) {
          insertShown(fileRows, name, unicode);
        }
      }
      delete entry;
    }
    delete iterator;
  }
  // The directory is closed before the read is judged, so the failure exit below releases it as
  // well.
  if (driver)
    driver->closeDirectory(dir);
  else
    IO_Wrapper::closeDirectory(dir);
  if (!readOk) {
    free(current);
    free(pattern);
    return false;
  }

  char* shown = IO_Wrapper::shownPath(current);
  char* drawn = shownName(shown ? shown : "", unicode);
  currentLine->SetText(drawn);
  free(drawn);
  free(shown);
  free(current);
  setListItems(files, fileRows);
  setListItems(directories, directoryRows);
  // The focus noted on entry is given back once the lists are refilled, but only to a list that
  // has rows.
  if (filesFocused && files->getItemCount()) activateObject(files, ACTIVATE_RESTORE);
  if (directoriesFocused && directories->getItemCount())
    activateObject(directories, ACTIVATE_RESTORE);
  showInField(filter);
  if (nameField->isActive()) nameField->selectAll();
  // The filter is remembered for enterDirectory: after "*.txt" has been typed, picking a directory
  // lists its "*.txt" files too.
  if (strchr(filter, pathSeparator) == nullptr) {
    free(savedPattern);
    savedPattern = checkedStrdup(filter);
  }
  free(pattern);
  return true;
}

// Unlike readDirectory with enter set, this never splits off the last component: a picked
// directory or drive that cannot be entered is an error, not a filter.
bool FenetreFichier::enterDirectory(const char* path) {
  bool entered = driver ? driver->changeDirectory(path) : IO_Wrapper::changeDirectory(path);
  if (!entered) return false;
  selectCurrentDrive();
  // readDirectory frees and replaces savedPattern, so passing it directly would leave the argument
  // pointing at freed memory.
  char* pattern = checkedStrdup(savedPattern);
  readDirectory(pattern, false);
  free(pattern);
  return true;
}

char* FenetreFichier::directoryErrorText() {
  // Two columns are kept free, so a width of 80 gives 78. Widths of 2 or less give 1, because the
  // subtraction would otherwise reach zero or wrap round in a u32.
  u32 width = windowWidth() > 2 ? windowWidth() - 2 : 1;
  return driver ? driver->errorMessage("Unable to enter directory%s:%s.", nullptr, false, width)
                : IO_Wrapper::formatError("Unable to enter directory%s:%s.", nullptr, false, width);
}

void FenetreFichier::reportDirectoryError() {
  // The error kept by the constructor is reported first, and only once. Clearing the member hands
  // the text to this method, which frees it, so the destructor cannot free it again.
  char* text = startError ? startError : directoryErrorText();
  startError = nullptr;
  bool wasActive = isActive();
  // The window gives up the focus while the error box is up. It gets it back through its parent
  // when it has one, so that the parent also knows which child is active.
  if (wasActive) deactivate();
  ShowErrorBox(text);
  free(text);
  if (wasActive) {
    if (parent)
      parent->activateObject(this, ACTIVATE_RESTORE);
    else
      activate(ACTIVATE_RESTORE);
  }
}

// Returns a heap string that the caller frees. When the driver cannot build a full path, the typed
// text is returned as it stands.
char* FenetreFichier::getFilePath() {
  char* text = typedText();
  if (driver != nullptr) {
    char* full = driver->fullPath(text);
    if (full == nullptr) return text;
    free(text);
    return full;
  }
  IO_Wrapper::makeAbsolute(text);
  return text;
}

// Rows hold drawn names, so each is converted back before the compare, which follows the case rule
// of the current directory. The CMD_OK case uses this to enter a listed directory instead of
// accepting its name as a file.
bool FenetreFichier::listedDirectory(const char* name) {
  bool ignoreCase = ignoresCase();
  bool unicode = unicodeNames();
  bool listed = false;
  for (size_t i = 0; i < directories->getItemCount() && !listed; i++) {
    char* item = typedName(directories->getItem(i), unicode);
    listed = compareNames(item, name, ignoreCase);
    free(item);
  }
  return listed;
}

void FenetreFichier::handleEvent(InputEvent& event) {
  bool filesFocused = files->isActive();
  if (filesFocused && event.kind == EVENT_KEY && event.key == ' ') {
    event.setNone();
    return;
  }
  // The click is noted before the base class handles the event, since handling it may move the
  // focus into the list and hide that it came from elsewhere. The edges of the rectangle count as
  // inside.
  bool filesClicked = false;
  if (!filesFocused && event.kind == EVENT_MOUSE &&
      (event.buttons == MOUSE_LEFT || event.doubleClick)) {
    Rectangle r = files->getScreenRect();
    filesClicked = event.x >= r.left && event.x <= r.right && event.y >= r.top && event.y <= r.bottom;
  }
  bool drivesFocused = drives != nullptr && drives->isActive();
  u32 kindBefore = event.kind;

  Fenetre::handleEvent(event);

  // Moving the highlight does not change the drive. When the list loses the focus without a
  // choice, the highlight returns to the drive really in use.
  if (drivesFocused && !drives->isActive() && drives->getItemCount()) {
    char* current = IO_Wrapper::getCurrentDriveName();
    const char* item = drives->getItem(drives->current);
    if (current != nullptr && item != nullptr && strncasecmp(item, current, strlen(current)) != 0)
      selectCurrentDrive();
    free(current);
  }
  bool used = event.kind != kindBefore || event.kind == EVENT_NONE;
  // The highlighted file is copied to the field only after an event the list used while focused,
  // or a click on it. Merely tabbing into the list thus keeps a typed name.
  if (files->isActive() && (filesFocused || filesClicked) && used && files->getItemCount()) {
    const char* name = files->getItem(files->current);
    if (name) nameField->SetText(name);
  }
  if (event.kind != EVENT_COMMAND) return;

  switch (event.command) {
    // The row is already in drawn form and goes into the field unconverted. The event leaves as
    // CMD_OK without passing through the case below, so no directory is read again.
    case CMD_FILE_CHOSEN: {
      const char* name = files->getItem(files->current);
      if (name) nameField->SetText(name);
      event.setCommand(CMD_OK);
      return;
    }
    case CMD_DIRECTORY_CHOSEN: {
      const char* name = directories->getItem(directories->current);
      if (name) {
        // The copy is needed for its encoding and also because enterDirectory refills the list
        // that the row belongs to.
        char* copy = typedName(name, unicodeNames());
        if (!enterDirectory(copy)) reportDirectoryError();
        free(copy);
      }
      event.setNone();
      return;
    }
    case CMD_DRIVE_CHOSEN: {
      const char* item = drives ? drives->getItem(drives->current) : nullptr;
      if (item) {
        // The row may carry a volume label after the drive name, so only the drive part is
        // entered.
        char* drive = IO_Wrapper::getDrivePart(item, nullptr);
        if (drive == nullptr || !enterDirectory(drive)) reportDirectoryError();
        free(drive);
      }
      event.setNone();
      return;
    }
    case CMD_OK:
    case CMD_LIST_CHOICE: {
      char* text = typedText();
      if (text[0] == 0) {
        readDirectory(kAllFiles, false);
        event.setNone();
      } else {
        // A plain name that is neither a listed directory nor a pattern, such as "new.img", is
        // accepted at once. All else goes through readDirectory: "sub" in the list is entered and
        // "*.c" filters, both leaving a wildcard in the field, so the window stays open;
        // "/tmp/new.img" leaves "new.img", and the choice is accepted. "." and ".." are excluded
        // by name because the list may not hold them.
        bool plain = strchr(text, pathSeparator) == nullptr && strcmp(text, ".") != 0 &&
                     strcmp(text, "..") != 0 && !isAbsoluteName(driver, text);
        if (plain && !listedDirectory(text) && !hasWildcard(text)) {
          event.setCommand(CMD_OK);
        } else if (readDirectory(text, true)) {
          const char* now = nameField->buffer ? nameField->buffer : "";
          if (now[0] != 0 && !hasWildcard(now))
            event.setCommand(CMD_OK);
          else
            event.setNone();
        } else {
          reportDirectoryError();
          event.setNone();
        }
      }
      free(text);
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------- helpers and dialogs

char* driveLabelLine(const char* drive) {
  if (drive == nullptr) drive = "";
  char* size = formatSizeKbMb(IO_Wrapper::getFreeSpace(drive), true, true);
  size_t length = strlen(drive);
  // Keeps the sizes right-aligned at 29 columns: a 2-letter drive takes 11 + 1 + 17, a 20-letter
  // one 20 + 1 + 8. From 28 letters on the width is 1 and the line simply grows.
  int column = length <= 11 ? 17 : length <= 27 ? int(28 - length) : 1;
  char* line = formatHeapText("%-11s %*s", drive, column, size);
  free(size);
  return line;
}

// Only the last two of the three extension characters must be digits; the first may be anything.
// "disk.001" passes, while "disk.000" passes only without nonZero. A dot in a directory name is
// refused: in "a.b/c" the text after the dot has three characters but holds a separator.
bool hasNumericExtension(const char* name, bool nonZero) {
  if (name == nullptr) return false;
  const char* dot = strrchr(name, '.');
  if (dot == nullptr || strlen(dot + 1) != 3 || strchr(dot, pathSeparator) != nullptr) return false;
  char a = dot[2], b = dot[3];
  if (!isdigit((unsigned char)a) || !isdigit((unsigned char)b)) return false;
  return !nonZero || (a - '0') * 10 + (b - '0') != 0;
}

char* createDirectoryDialog(IO_Driver* driver, const char* directory) {
  if (userInterface == nullptr) return nullptr;
  char* parentDirectory = directory ? checkedStrdup(directory)
                          : driver  ? driver->getCurrentDirectory()
                                    : IO_Wrapper::getCurrentDirectory();
  if (parentDirectory == nullptr) return nullptr;
  // The names there as the console draws them, and the typed name in their encoding.
  bool unicode = driver ? driver->hasUnicodeNames() : IO_Wrapper::hasUnicodeNames(parentDirectory);
  char* shownParent = shownName(parentDirectory, unicode);
  char* prompt = formatHeapText("Please give name of directory to create into\n%s", shownParent);
  free(shownParent);
  free(parentDirectory);
  userInterface->openStringEntry("Directory creation", prompt, nullptr);
  // Null means that no name was entered, and the dialog then ends without an error message. The
  // prompt is freed only after the entry is closed.
  char* typed = userInterface->runStringEntry(false);
  userInterface->closeStringEntry();
  free(prompt);
  if (typed == nullptr) return nullptr;
  char* name = typedName(typed, unicode);
  free(typed);
  // Without a given directory the bare name is used, so the directory is made relative to the
  // current one and the returned path is relative too.
  char* path = directory ? joinPath(directory, name, false) : checkedStrdup(name);
  free(name);
  bool made = driver ? driver->makeDirectory(path, nullptr) : IO_Wrapper::makeDirectory(path, nullptr);
  if (!made) {
    u32 width = windowWidth() > 2 ? windowWidth() - 2 : 1;
    char* message =
        driver ? driver->errorMessage("Error creating directory%s:%s.", path, false, width)
               : IO_Wrapper::formatError("Error creating directory%s:%s.", path, false, width);
    printError(message);
    free(message);
    free(path);
    return nullptr;
  }
  return path;
}

namespace {

const char kRawOpenHelp[] =
    "This window asks you the file you want to open as a raw file.\n"
    "This one shall already exist and its content will be treated as a disk\n"
    "or a device depending on first sector content.";
const char kRawCreateHelp[] =
    "This window asks you the file you want to create as a raw file.\n"
    "In case it already exists, it will be overwritten.\n"
    "Be aware that as its content will be a byte to byte copy of the support you\n"
    "save, it will become as big as this one.";

// Null when there is no user interface or it is of another kind; both raw file dialogs then return
// null without asking anything.
TextUserInterface* textInterface() { return dynamic_cast<TextUserInterface*>(userInterface); }

// The Mount button reaches an image inside a partition no system function mounts.
T_MountCallback rawFileMount(TextUserInterface* ui) {
  return ui->isInteractive() ? reportMountCallback : nullptr;
}

}  // namespace

// The caller's file pointer is cleared before anything can fail, so it is null on the early return
// as well.
char* openRawFileDialog(IO_File** file) {
  if (file) *file = nullptr;
  TextUserInterface* ui = textInterface();
  if (ui == nullptr) return nullptr;
  ui->openFileChooser("Raw file", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                      nullptr, nullptr, rawFileMount(ui), nullptr, nullptr, kRawOpenHelp);
  // Read-only: the image is opened for writing only when a display writes it.
  char* path = ui->chooseFile(false, nullptr, OPEN_MODE_READ, true, nullptr, nullptr, file);
  ui->closeFileChooser();
  return path;
}

char* createRawFileDialog(IO_File** file) {
  if (file) *file = nullptr;
  TextUserInterface* ui = textInterface();
  if (ui == nullptr) return nullptr;
  StringArray items;
  StringArray all = IO_Wrapper::listDrives();
  for (size_t i = 0; i < all.getCount(); i++) {
    bool removable = false;
    // Drives that do not exist or are removable are left out, so their free space is never asked
    // for.
    if (!IO_Wrapper::driveExists(all[i], &removable) || removable) continue;
    char* line = driveLabelLine(all[i]);
    items.add(line);
    free(line);
  }
  // The chooser is given the address of items, a local array, so it is closed before this function
  // returns.
  ui->openFileChooser("Raw file", nullptr, &items, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                      nullptr, rawFileMount(ui), createDirectoryDialog, nullptr, kRawCreateHelp);
  char* path = ui->chooseFile(false, nullptr, OPEN_MODE_CREATE, false, nullptr, nullptr, file);
  ui->closeFileChooser();
  return path;
}
