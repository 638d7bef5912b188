// The directory tree of one driver.
#include "views/dirtree.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "foundation/stringarray.h"
#include "support/driver.h"
#include "support/io_driver.h"
#include "ui/console_port.h"
#include "ui/shown_names.h"
#include "ui/textwindows.h"

namespace {

const char kUnableToEnter[] = "Unable to enter directory%s:%s.";

bool isDotName(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Column of the marker of a tree line: the prefix is made of three-column groups whose
// middle column is a blank, so the first group followed by "- " holds the marker.
bool markerColumn(const char* text, size_t* column) {
  // In "+- src" the marker is at column 0; in "|  +- src" the first group holds two blanks after
  // its bar, so the scan steps on and finds it at column 3. A group that fits neither form ends
  // the search, which keeps a "- " inside a name from being taken for a marker.
  size_t n = strlen(text);
  for (size_t m = 0; m + 2 < n; m += 3) {
    if (text[m + 1] == '-' && text[m + 2] == ' ') {
      *column = m;
      return true;
    }
    if (text[m + 1] != ' ' || text[m + 2] != ' ') return false;
  }
  return false;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Only the letters A to Z are folded. A name shorter than the typed text does not match.
bool nameStartsWith(const char* name, const char* typed, u32 n) {
  for (u32 i = 0; i < n; i++) {
    if (name[i] == 0) return false;
    if (lowerAscii(name[i]) != lowerAscii(typed[i])) return false;
  }
  return true;
}

bool namesIgnoreCase(IO_Driver* driver) {
  return driver && (driver->getCapabilities() & IO_CAP_CASE_INSENSITIVE) != 0;
}

// A line shows its name as the console draws it; the name it stands for comes back from it.
char* nameOfLine(IO_Driver* driver, const char* shown) {
  return typedName(shown, driver && driver->hasUnicodeNames());
}

}  // namespace

DirTree::DirTree(u32 command, IO_Driver* d, bool* failed, const char* path, const char* root,
                 const Rectangle& rect, u32* table)
    : SimpleListe(command, nullptr, rect, table), driver(nullptr), rootName(nullptr),
      typedUnmatched(0), typedDirectory(0) {
  // The driver and root name must already be null here, since open frees the old name and releases
  // the old driver.
  bool ok = open(d, path, root);
  if (failed) *failed = !ok;
}

DirTree::~DirTree() {
  if (driver) driver->release();
  free(rootName);
}

bool DirTree::open(IO_Driver* d, const char* path, const char* root) {
  free(rootName);
  rootName = root ? checkedStrdup(root) : nullptr;
  if (!d) return true;
  // The tree keeps one reference to its driver, given back in the destructor or on a change;
  // reopening the same driver takes no second one.
  if (driver != d) {
    if (driver) driver->release();
    driver = d->acquire();
  }
  if (!setRoot()) return false;
  if (path) return setPath(path);
  return true;
}

bool DirTree::setDriver(IO_Driver* d, const char* root) {
  bool sameRoot = (!root && !rootName) || (root && rootName && compareNames(root, rootName, false));
  if (d == driver && sameRoot) return true;
  bool shown = hideWhileChanging();
  if (d != driver && driver) {
    driver->release();
    driver = nullptr;
  }
  clearLines();
  if (!sameRoot) {
    free(rootName);
    rootName = root ? checkedStrdup(root) : nullptr;
  }
  if (d && d != driver) driver = d->acquire();
  bool ok = setRoot();
  showAgain(shown);
  return ok;
}

// The answer must go to showAgain. Calls nest, as when setPath reaches buildLevel: the inner one
// finds the list already hidden and gets false, so only the outermost call displays it again.
bool DirTree::hideWhileChanging() {
  bool shown = isDisplayed();
  if (shown) setDisplayed(false);
  return shown;
}

void DirTree::showAgain(bool wasShown) {
  if (wasShown) display();
}

void DirTree::clearLines() {
  ids.clear();
  setItems(0, nullptr);
}

// The identifier goes in at the same index as the line, keeping both arrays parallel. The caller
// passes the mode because identifierMode is false between the two insertions, while the counts
// differ.
void DirTree::insertLine(size_t index, const char* text, u64 id, bool withId) {
  if (withId) ids.insert(id, index);
  insertItem(index, text);
}

void DirTree::removeLine(size_t index) {
  // The mode is read before anything is removed, since taking out the identifier alone already
  // makes the counts unequal.
  bool withId = identifierMode();
  if (withId && index < ids.getCount()) ids.remove(index);
  removeItem(index);
}

// The depth is the marker's column plus one: 1 for the root's children, 4 for theirs, 7 below
// that. The name starts two columns after the depth.
bool DirTree::lineDepth(size_t index, size_t* column) {
  if (index == 0 || index >= items.getCount()) return false;
  size_t marker = 0;
  if (!markerColumn(items[index], &marker)) return false;
  *column = marker + 1;
  return true;
}

// The nearest line above with a smaller depth is the parent. Children of the root find none and
// get 0, as does the root itself.
size_t DirTree::parentOf(size_t index) {
  size_t depth = 0;
  if (!lineDepth(index, &depth)) return 0;
  for (size_t i = index; i-- > 1;) {
    size_t d = 0;
    if (lineDepth(i, &d) && d < depth) return i;
  }
  return 0;
}

bool DirTree::setRoot() {
  if (!driver) return true;
  char separator[2] = {pathSeparator, 0};
  char* root = joinPath(rootName, separator, false);
  ids.clear();
  setItems(0, nullptr);
  insertItem(0, root);
  free(root);
  setCurrentItem(0);
  if (driver->getCapabilities() & IO_CAP_ON_DISK) {
    IO_Dir* dir = driver->openDirectory(separator);
    if (!dir) return false;
    ids.add(dir->getId());
    driver->closeDirectory(dir);
  }
  return buildLevel();
}

char* DirTree::getSelectedPath() {
  size_t n = items.getCount();
  if (n == 0) return nullptr;
  size_t at = current < n ? current : 0;
  char* path = nullptr;
  while (at != 0) {
    size_t depth = 0;
    if (!lineDepth(at, &depth)) break;
    char* name = nameOfLine(driver, items[at] + depth + 2);
    if (!path) {
      path = name;
    } else {
      u64 size = strlen(name) + strlen(path) + 2;
      char* joined = static_cast<char*>(allocateMemory(size));
      formatText(joined, size, "%s%c%s", name, pathSeparator, path);
      free(path);
      free(name);
      path = joined;
    }
    at = parentOf(at);
  }
  const char* root = items[0];
  if (!path) return checkedStrdup(root);
  u64 size = strlen(root) + strlen(path) + 1;
  char* full = static_cast<char*>(allocateMemory(size));
  formatText(full, size, "%s%s", root, path);
  free(path);
  return full;
}

// The tree's path starts with the root name, which the driver itself does not know unless it is
// the host's: with root name "img:", "img:/a" becomes "/a". If nothing is left after the cut, the
// separator stands for the driver's root.
char* DirTree::driverPathOfCurrent() {
  char* path = getSelectedPath();
  if (!path || !rootName || !driver || driver->getStoredType() == FS_TYPE_HOST) return path;
  size_t cut = strlen(rootName);
  if (strlen(path) < cut) return path;
  char* inside = checkedStrdup(path + cut);
  free(path);
  if (!inside[0]) {
    free(inside);
    char separator[2] = {pathSeparator, 0};
    inside = checkedStrdup(separator);
  }
  return inside;
}

// Opens the directory of a line (the current one for the path form); *pathOut receives
// the driver's path in path mode.
IO_Dir* DirTree::openLineDirectory(size_t index, char** pathOut) {
  *pathOut = nullptr;
  // Opening by identifier belongs to Driver and not to IO_Driver, hence the cast. In path mode the
  // text is handed out even if the directory did not open, so the caller frees it in both cases.
  if (identifierMode()) {
    Driver* onDisk = dynamic_cast<Driver*>(driver);
    if (!onDisk) return nullptr;
    return onDisk->openDirectoryById(ids[index]);
  }
  char* path = driverPathOfCurrent();
  if (!path) return nullptr;
  IO_Dir* dir = driver->openDirectory(path);
  *pathOut = path;
  return dir;
}

// Reads the sub-directories of the current line and inserts them below it. A line that is not
// collapsed, or a root that already has lines below it, needs no reading and answers true; false
// means that the directory could not be opened, and then the lines are unchanged.
bool DirTree::buildLevel() {
  size_t n = items.getCount();
  if (!driver || n == 0) return true;
  size_t at = current < n ? current : 0;
  size_t marker = 0;
  bool root = at == 0;
  if (root) {
    if (n != 1) return true;
  } else {
    if (!markerColumn(items[at], &marker) || items[at][marker] != '+') return true;
  }
  // The children's prefix: the parent's, a continuation mark when a sibling follows it,
  // and two blanks.
  char* prefix;
  if (root) {
    prefix = checkedStrdup("");
  } else {
    size_t nextDepth = 0;
    // The line is collapsed, so a sibling can only be the very next line. For "|  +- src" with a
    // sibling the prefix becomes "|  |  ", otherwise "|" and five blanks; at marker 3 that is 6
    // characters and the final zero, the marker + 4 bytes allocated. The children's marker thus
    // lands three columns further right.
    bool sibling = lineDepth(at + 1, &nextDepth) && nextDepth == marker + 1;
    prefix = static_cast<char*>(allocateMemory(marker + 4));
    memcpy(prefix, items[at], marker);
    prefix[marker] = sibling ? '|' : ' ';
    prefix[marker + 1] = ' ';
    prefix[marker + 2] = ' ';
    prefix[marker + 3] = 0;
  }
  bool shown = hideWhileChanging();
  // The mode is fixed once for the whole level, before insertions start to change the counts.
  bool withIds = identifierMode();
  Driver* onDisk = withIds ? dynamic_cast<Driver*>(driver) : nullptr;
  char* path = nullptr;
  IO_Dir* dir = openLineDirectory(at, &path);
  if (!dir) {
    free(prefix);
    free(path);
    showAgain(shown);
    return false;
  }
  StringArray inserted;
  // The level's directories: by the brief entries where the directory has them (no entry's
  // file is read for a type the directory records), else by its iterator.
  const bool brief = dir->hasBriefEntries();
  IO_DirIterator* it = brief ? nullptr : dir->createIterator();
  u64 position = 0;
  for (;;) {
    u64 id = 0;
    u32 type = FILE_TYPE_UNKNOWN;
    const char* name = nullptr;
    IO_DirEntry* e = nullptr;
    if (brief) {
      if (!dir->briefEntry(position, &id, &type, &name)) break;
    } else {
      e = it ? it->next() : nullptr;
      if (!e) break;
      id = e->id;
      type = e->type;
      name = e->name;
    }
    if (type != FILE_TYPE_DIRECTORY || !name || isDotName(name)) {
      delete e;
      continue;
    }
    // Whether it holds a sub-directory: a directory that cannot be opened counts as one.
    bool hasChildren = true;
    IO_Dir* child = nullptr;
    char* childName = checkedStrdup(name);
    if (withIds) {
      child = onDisk ? onDisk->openDirectoryById(id) : nullptr;
    } else {
      char* childPath = joinPath(path, childName, true);
      child = driver->openDirectory(childPath);
      free(childPath);
    }
    bool listed = true;
    if (child) {
      hasChildren = child->holdsSubdirectory();
      driver->closeDirectory(child);
    } else if (brief) {
      // The record said directory; the entry's own file has the last word.
      IO_DirEntry* checked = dir->findEntry(childName);
      listed = checked == nullptr || checked->type == FILE_TYPE_DIRECTORY;
      delete checked;
    }
    // A child that could not be opened is no failure of this level, so an error it left behind
    // must not show up in a later report.
    driver->clearError();
    if (listed) {
      // Entries arrive in the directory's order and are sorted as they come. The place counts
      // within this level, whose lines lie together right after the parent: "b" goes to at + 1,
      // then "a" takes at + 1 and moves "b" to at + 2. This holds because the new lines are still
      // collapsed.
      size_t place = inserted.findSorted(childName);
      inserted.insert(childName, place);
      char* shownAs = shownName(childName, driver->hasUnicodeNames());
      // The 4 extra bytes are the marker, the two characters of "- " and the final zero.
      u64 size = strlen(prefix) + strlen(shownAs) + 4;
      char* line = static_cast<char*>(allocateMemory(size));
      formatText(line, size, "%s%c- %s", prefix, hasChildren ? '+' : '|', shownAs);
      insertLine(at + 1 + place, line, id, withIds);
      free(line);
      free(shownAs);
    }
    free(childName);
    delete e;
  }
  delete it;
  driver->closeDirectory(dir);
  size_t count = inserted.getCount();
  // Which child comes last is known only after the loop. Its mark changes only if it is a leaf; a
  // '+' stays, since it still has to say that the line can be expanded.
  if (count > 0) {
    size_t last = at + count;
    size_t m = 0;
    if (markerColumn(items[last], &m) && items[last][m] == '|') {
      char* text = checkedStrdup(items[last]);
      text[m] = '`';
      setItem(last, text);
      free(text);
    }
  }
  // The parent is marked expanded even if no child was listed; enterChild puts the leaf mark back
  // in that case.
  if (!root) {
    char* text = checkedStrdup(items[at]);
    text[marker] = '-';
    setItem(at, text);
    free(text);
  }
  free(prefix);
  free(path);
  showAgain(shown);
  return true;
}

// Removes the whole subtree, nested levels included, by deleting the next line as long as it is
// deeper than this one. The removed lines all follow the current one, so its index stays valid.
// The root is not collapsed, and expanding again reads the directory afresh.
void DirTree::collapse() {
  size_t n = items.getCount();
  if (current >= n || current == 0) return;
  size_t at = current, marker = 0;
  if (!markerColumn(items[at], &marker) || items[at][marker] != '-') return;
  bool shown = hideWhileChanging();
  size_t depth = marker + 1;
  for (;;) {
    size_t d = 0;
    if (!lineDepth(at + 1, &d) || d <= depth) break;
    removeLine(at + 1);
  }
  char* text = checkedStrdup(items[at]);
  text[marker] = '+';
  setItem(at, text);
  free(text);
  showAgain(shown);
}

void DirTree::selectParent() {
  size_t depth = 0;
  if (!lineDepth(current, &depth)) return;
  setCurrentItem(parentOf(current));
}

bool DirTree::enterChild(const char* name) {
  if (!name) return false;
  // At the root this moves nowhere and still answers true.
  if (strcmp(name, "..") == 0) {
    selectParent();
    return true;
  }
  size_t n = items.getCount();
  if (!driver || n == 0) return false;
  size_t at = current < n ? current : 0;
  size_t marker = 0;
  bool root = at == 0;
  char leafMarker = 0;
  // This test also fills in the marker for a line that is no leaf, and the depths below depend on
  // it. The '+' is needed because buildLevel ignores any other mark.
  if (!root && markerColumn(items[at], &marker) &&
      (items[at][marker] == '|' || items[at][marker] == '`')) {
    // Read again a directory shown without sub-directories: one may have been made since.
    leafMarker = items[at][marker];
    char* text = checkedStrdup(items[at]);
    text[marker] = '+';
    setItem(at, text);
    free(text);
  }
  bool built = buildLevel();
  size_t depth = root ? 0 : marker + 1;
  // Deeper lines of already expanded children lie in between, so only those exactly one level down
  // are compared: depth 1 under the root, the parent's depth plus 3 elsewhere.
  size_t childDepth = root ? 1 : depth + 3;
  bool found = false;
  size_t match = 0;
  bool noCase = namesIgnoreCase(driver);
  size_t children = 0;
  for (size_t i = at + 1; i < items.getCount(); i++) {
    size_t d = 0;
    if (!lineDepth(i, &d) || d <= depth) break;
    if (d != childDepth) continue;
    children++;
    if (found) continue;
    char* childName = nameOfLine(driver, items[i] + d + 2);
    if (compareNames(childName, name, noCase)) {
      found = true;
      match = i;
    }
    free(childName);
  }
  // The loop above counts on after a match for this test: with no child found, or the directory
  // unreadable, the line gets its old leaf mark back.
  if (leafMarker && children == 0) {
    char* text = checkedStrdup(items[at]);
    text[marker] = leafMarker;
    setItem(at, text);
    free(text);
  }
  if (!built) return false;
  // The failure is recorded in the driver, where an error report for the user is read from. The
  // current line has not moved.
  if (!found) {
    driver->setError(20);
    return false;
  }
  setCurrentItem(match);
  return true;
}

bool DirTree::setPath(const char* path) {
  bool shown = hideWhileChanging();
  char* own = nullptr;
  if (!path || !path[0]) {
    own = driver ? driver->getCurrentDirectory() : nullptr;
    if (!own || !own[0]) {
      free(own);
      clearLines();
      showAgain(shown);
      return false;
    }
    path = own;
  }
  clearLines();
  if (!setRoot()) {
    free(own);
    showAgain(shown);
    return false;
  }
  const char* rest = nullptr;
  const char* rootText = items.getCount() ? items[0] : "";
  // Trailing separators are dropped so that the root also matches a path without them: "img:/"
  // becomes "img:", and "img:/a" leaves "/a". A root that is just "/" keeps its one character.
  size_t rootLength = strlen(rootText);
  while (rootLength > 1 && rootText[rootLength - 1] == pathSeparator) rootLength--;
  if (rootLength && strncmp(path, rootText, rootLength) == 0) {
    rest = path + rootLength;
  } else {
    // A path that does not begin with the root text is followed from its first separator; if it
    // has none, the root stays selected and the call succeeds.
    rest = strchr(path, pathSeparator);
  }
  bool result = true;
  if (rest) {
    const char* at = rest;
    while (*at) {
      while (*at == pathSeparator) at++;
      if (!*at) break;
      const char* end = strchr(at, pathSeparator);
      size_t length = end ? size_t(end - at) : strlen(at);
      char* piece = static_cast<char*>(allocateMemory(length + 1));
      memcpy(piece, at, length);
      piece[length] = 0;
      // Each step starts from the line the one before it selected. When a name fails, the walk
      // stops and the deepest directory reached stays current.
      result = enterChild(piece);
      free(piece);
      if (!result) break;
      at += length;
    }
  }
  free(own);
  showAgain(shown);
  return result;
}

void DirTree::reportExpansionFailure() {
  if (!driver) return;
  char* text = driver->errorMessage(kUnableToEnter, nullptr, true, satSub(windowWidth(), 2));
  deactivate();
  ShowErrorBox(text);
  free(text);
  activate(ACTIVATE_RESTORE);
}

// The directory shown is the current line: a typed character moves among its
// sub-directories by the start of their names, as a list matches its rows (the directory is
// read first when it was not). The characters typed together search the same directory; the
// root, another level or another drive is never reached this way.
bool DirTree::typeAmongEntries(u32 key) {
  T_TypeAhead& t = typeAheadTake(key);
  size_t n = items.getCount();
  if (n == 0) return false;
  // A first character, or a remembered line beyond the end of a shortened list, makes the current
  // line the directory to search. Later characters keep it, although the selection has moved to a
  // match by then.
  if (t.length == 1 || typedDirectory >= n) {
    typedDirectory = current;
    size_t marker = 0;
    if (current != 0 && markerColumn(items[current], &marker) && items[current][marker] == '+' &&
        !buildLevel())
      return false;
    n = items.getCount();
  }
  size_t parentDepth = 0;
  bool below = lineDepth(typedDirectory, &parentDepth);
  size_t depth = below ? parentDepth + 3 : 1;
  size_t first = typedDirectory + 1, end = first;
  // The range covers everything below the searched directory, nested levels too; the test in the
  // loop below passes over lines that are not its direct children.
  for (size_t d = 0; end < n && lineDepth(end, &d) && d > (below ? parentDepth : 0);) end++;
  if (end <= first) return false;
  size_t count = end - first;
  // One character looks from the entry after the current one; more stay on an entry that
  // still matches.
  size_t start = t.length == 1 ? current + 1 : current;
  size_t offset = start >= first && start < end ? start - first : 0;
  for (size_t k = 0; k < count; k++) {
    size_t i = first + (offset + k) % count;
    size_t d = 0, marker = 0;
    if (!lineDepth(i, &d) || d != depth || !markerColumn(items[i], &marker)) continue;
    if (nameStartsWith(items[i] + marker + 3, t.text, t.length)) {
      if (i != current) setCurrentItem(i);
      return true;
    }
  }
  return false;
}

void DirTree::handleEvent(InputEvent& event) {
  if (!isActive()) return;
  // '+' and '-' are kept out of the search because they expand and collapse the current line
  // below.
  if (event.kind == EVENT_KEY && event.key >= 32 && event.key <= 255 && event.key != '+' &&
      event.key != '-' && typeAhead) {
    event.setNone();
    if (typeAmongEntries(event.key)) {
      typedUnmatched = 0;
    } else {
      typedUnmatched = 1;
      toolkitConsole.beep();
    }
    return;
  }
  if (event.kind == EVENT_KEY && event.key == KC_ENTER && typedUnmatched) {
    // What was typed named no entry: Enter would take a directory the user did not choose.
    event.setNone();
    toolkitConsole.beep();
    return;
  }
  // This has to come after the Enter test, which would otherwise find the flag already cleared.
  // Any other key or a mouse event lifts the block on Enter.
  if (event.kind == EVENT_KEY || event.kind == EVENT_MOUSE) typedUnmatched = 0;
  if (event.kind == EVENT_KEY && (event.key == '+' || event.key == '-')) {
    bool expand = event.key == '+';
    event.setNone();
    if (expand) {
      if (!buildLevel()) reportExpansionFailure();
    } else {
      collapse();
    }
    return;
  }
  if (event.kind == EVENT_KEY || event.kind == EVENT_MOUSE) Liste::handleEvent(event);
}

void DirTree::handleMouse(InputEvent& event) {
  if (event.kind != EVENT_MOUSE || event.buttons != MOUSE_LEFT || event.isDoubleClick()) {
    Liste::handleMouse(event);
    return;
  }
  // The row and the column are taken before the list handles the event. If the click is above the
  // list the subtraction is meaningless, which is why the y test comes first in the condition
  // below.
  Rectangle r = getScreenRect();
  u64 row = u64(event.y - r.top) + verticalBar.position;
  u32 x = event.x;
  if (event.y < r.top || row >= items.getCount()) {
    Liste::handleMouse(event);
    return;
  }
  // The list goes first so that the clicked row becomes the current one, which is the line
  // buildLevel and collapse work on. If it did not, nothing is toggled.
  Liste::handleMouse(event);
  size_t marker = 0;
  if (row != current || row == 0 || !markerColumn(items[row], &marker)) return;
  u64 hpos = horizontalBar.position;
  // The marker moves left with horizontal scrolling: at column 3 with a scroll of 1 it is hit at
  // screen column 2. Once it is scrolled out of sight it cannot be hit.
  if (marker < hpos || u64(x - r.left) != marker - hpos) return;
  char m = items[row][marker];
  if (m == '+') {
    if (!buildLevel()) {
      reportExpansionFailure();
      return;
    }
  } else if (m == '-') {
    collapse();
  } else {
    return;
  }
  toolkitConsole.pause(300);
}
