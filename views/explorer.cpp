// The explorer window: tree, file list, path line and key bar.
#include "views/explorer.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/language.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "platform/osenv.h"
#include "support/driver.h"
#include "ui/arrayliste.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/listwindows.h"
#include "ui/shown_names.h"
#include "ui/textwindows.h"
#include "ui/widgets.h"

// The last choices made in the select dialogue. They are globals, so every explorer window shares
// them, and selectByName updates them only when the dialogue ends with OK.
bool explorerSelectIgnoreCase = true;
bool explorerSelectConcatenate = false;

namespace {

const char kUnableToEnter[] = "Unable to enter directory%s:%s.";
const u64 kNoLetter = 0xFFFFFFFFull;
// The on-disk entry count only sizes the list in advance. It counts the entries the driver
// already holds, each far larger than a row's room, but the hint stops here all the same.
const u64 kRowHintCap = 1u << 20;
// The width of the size cells while sorting by size: every size then has the same length.
const u32 kSizeSortWidth = 23;
// Room for a date cell, and for a size or a time as digits.
const size_t kDateRoom = 48;

// One button of the key bar. Its position in the table is also its bit in the constructor's mask
// and, plus one, its function key.
struct KeyRow {
  const char* label;
  u32 command;
};
// Row 7, "8 mkdir", answers to mask bit 7 and to F8. The constructor clears bits 6, 7 and 8 by
// number, so moving a row means changing those tests too.
const KeyRow kKeyRows[10] = {
    {"1 help", EXPLORER_CMD_HELP},   {"2 sort", EXPLORER_CMD_ORDER},
    {"3 select", EXPLORER_CMD_SELECT}, {"4 view", EXPLORER_CMD_VIEW},
    {"5 edit", EXPLORER_CMD_EDIT},   {"6 copy", EXPLORER_CMD_COPY},
    {"7 add", EXPLORER_CMD_ADD},     {"8 mkdir", EXPLORER_CMD_MKDIR},
    {"9 del", EXPLORER_CMD_REMOVE},  {"10 quit", EXPLORER_CMD_QUIT},
};

// Indexed by file type. Slot 0 is null because a regular file shows its size instead of a tag, so
// loops that compare with these texts must start at 1.
const char* const kTags[8] = {nullptr,   "<DIR>",  "<LINK>", "<BLOCK>",
                              "<CHAR>",  "<PIPE>", "<SOCK>", "<UNKNOWN>"};

InFenetreGroupe* newGroup(Layout* layout, u8 h, u8 v) {
  InFenetreGroupe* g = new InFenetreGroupe(layout, kAutoSizeRect, nullptr);
  g->setMargins(0, 0, 0, 0);
  g->hPolicy = h;
  g->vPolicy = v;
  return g;
}

// Day, month and year of a count of days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(i64 z, i64* year, u32* month, u32* day) {
  // Moves day 0 to 1 March of year 0, which puts the leap day at the end of each counted year. For
  // z = 0 this gives 719468, then era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January
  // 1970.
  z += 719468;
  // The subtraction makes the division round down for negative days, so doe stays within 0 to
  // 146096. Without it z = -1 would fall in era 0 with a negative doe.
  i64 era = (z >= 0 ? z : z - 146096) / 146097;
  u64 doe = u64(z - era * 146097);
  u64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  i64 y = i64(yoe) + era * 400;
  u64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March here: 0 is March, 9 is December, 10 and 11 are January and
  // February. Those last two belong to the next calendar year, which is why the year gets one more
  // for them.
  u64 mp = (5 * doy + 2) / 153;
  *day = u32(doy - (153 * mp + 2) / 5 + 1);
  *month = u32(mp < 10 ? mp + 3 : mp - 9);
  *year = y + (*month <= 2 ? 1 : 0);
}

// "mm/dd/yy hh:mm" of a time in seconds since 1970 UTC, shown in local time, in out.
void formatLocalDate(u64 utc, char (&out)[kDateRoom]) {
  i64 t = utcToLocal(T_TimeValue(utc));
  // Entries of one directory often share their minute: the text of the last one is kept.
  static i64 lastMinute = 0;
  // An empty text means nothing is kept yet, so a first call whose minute happens to be 0 is still
  // formatted.
  static char lastText[kDateRoom] = "";
  // Rounds down for times before 1970 as well: -60 gives minute -1 and -61 gives -2. Plain
  // division would put the seconds on both sides of zero in the same minute.
  i64 minute = t >= 0 ? t / 60 : -((-t + 59) / 60);
  if (lastText[0] && minute == lastMinute) {
    memcpy(out, lastText, sizeof out);
    return;
  }
  // Rounding down keeps the rest within 0 to 86399. For t = -1 the day is -1 and the rest 86399,
  // shown as 23:59 of the day before.
  i64 days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  i64 seconds = t - days * 86400;
  i64 year = 0;
  u32 month = 0, day = 0;
  civilFromDays(days, &year, &month, &day);
  char* date = formatDate(i32(day), i32(month), i32(year % 10000), false);
  formatText(out, sizeof out, "%s %02d:%02d", date, int(seconds / 3600), int(seconds / 60 % 60));
  free(date);
  memcpy(lastText, out, sizeof out);
  lastMinute = minute;
}

// The date cell of an entry: none for a time of 0, which entries without a date carry (the
// ".." of an NTFS directory).
void dateCell(u64 utc, char (&out)[kDateRoom]) {
  if (utc)
    formatLocalDate(utc, out);
  else
    out[0] = 0;
}

// Tags begin with '<' and sizes with a space or a digit, so the first character is enough to tell
// them apart. A null cell is not a size.
bool isSizeCell(const char* cell) { return cell && cell[0] != '<'; }

// The cell cut to its last w characters, or right-aligned to w.
char* fitSize(const char* cell, u32 w) {
  // Callers pass a width no smaller than the number of digits, so the cut removes padding alone: "
  // 1234" at width 5 becomes " 1234". The n + 1 bytes copied include the terminator. The caller
  // frees the result.
  size_t n = strlen(cell);
  if (n > w) return checkedStrdup(cell + (n - w));
  char* out = static_cast<char*>(allocateMemory(u64(w) + 1));
  memset(out, ' ', w - n);
  memcpy(out + (w - n), cell, n + 1);
  return out;
}

// Length without the leading padding, so "   42" counts 2.
size_t digitsOf(const char* cell) {
  while (*cell == ' ') cell++;
  return strlen(cell);
}

// One row per order: name, extension, size, time. Each lists the column numbers to compare, the
// main one first, with name and extension settling ties. The third value of the first two rows is
// filler, since kOrderKeyCount gives them two keys.
const size_t kOrderKeys[4][3] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}};
const size_t kOrderKeyCount[4] = {2, 2, 3, 3};

}  // namespace

// Null tells the caller to show the size. A type of 8 or more gets the unknown tag, which keeps
// the index inside the table.
const char* explorerTypeTag(u32 type) {
  if (type == FILE_TYPE_REGULAR) return nullptr;
  return type < 8 ? kTags[type] : kTags[FILE_TYPE_UNKNOWN];
}

// Reverses explorerTypeTag from the text in the list. Whatever is not one of the tags, such as a
// padded size, counts as a regular file, and a null cell as unknown.
IO_DirEntry::T_FileType explorerTagType(const char* cell) {
  if (!cell) return FILE_TYPE_UNKNOWN;
  for (u32 t = 1; t < 8; t++)
    if (strcmp(cell, kTags[t]) == 0) return t;
  return FILE_TYPE_REGULAR;
}

// ---------------------------------------------------------------- the tree pane

FenetreExplorer::DirTreeFenetreExplorer::DirTreeFenetreExplorer(FenetreExplorer* owner,
                                                                IO_Driver* d, bool* failed,
                                                                const Rectangle& rect)
    : DirTree(EXPLORER_CMD_TREE_ENTER, d, failed, nullptr, nullptr, rect, nullptr),
      listedLine(0), explorer(owner), quiet(0) {}

// The highlight can wander in the tree without anything being entered. When the pane loses the
// focus it returns to the line whose files are listed, so both panes agree again.
void FenetreExplorer::DirTreeFenetreExplorer::deactivate() {
  DirTree::deactivate();
  if (listedLine != current && listedLine < items.getCount()) setCurrentItem(size_t(listedLine));
}

void FenetreExplorer::DirTreeFenetreExplorer::handleEvent(InputEvent& event) {
  if (isActive() && event.kind == EVENT_KEY && event.key == ' ' && enterEnabled) {
    event.setCommand(enterCommand);
  } else {
    // Cleared before the base class acts, so that a 2 found below can only come from a line
    // removed while this event was handled.
    quiet = 0;
    DirTree::handleEvent(event);
  }
  if (event.getCommand() == enterCommand) listedLine = current;
  // The listed line went away (a collapse above it): its parent is listed now.
  if (quiet == 2) {
    // The reading is done here and not in removeItem, which sets the mark before the line is
    // actually gone and may run several times during one collapse.
    quiet = 0;
    setCurrentItem(size_t(listedLine));
    explorer->readDirectory();
  }
}

void FenetreExplorer::DirTreeFenetreExplorer::insertItem(size_t index, const char* text) {
  DirTree::insertItem(index, text);
  if (index <= listedLine && items.getCount() > 1) listedLine++;
}

void FenetreExplorer::DirTreeFenetreExplorer::removeItem(size_t index) {
  if (index < listedLine) {
    listedLine--;
  } else if (index == listedLine && index > 0) {
    listedLine = index - 1;
    quiet = 2;
  }
  DirTree::removeItem(index);
}

void FenetreExplorer::DirTreeFenetreExplorer::setItems(size_t count, const char* const* texts) {
  DirTree::setItems(count, texts);
  // Line numbers of the former content mean nothing in the new one, so the listed line starts
  // again at the root.
  listedLine = 0;
}

void FenetreExplorer::DirTreeFenetreExplorer::selectParent() {
  DirTree::selectParent();
  listedLine = current;
}

// The listed line is taken from the tree even when entering fails, so it matches wherever the tree
// then stands. setPath does the same, and a readDirectory that follows lists that line.
bool FenetreExplorer::DirTreeFenetreExplorer::enterChild(const char* name) {
  bool ok = DirTree::enterChild(name);
  listedLine = current;
  return ok;
}

bool FenetreExplorer::DirTreeFenetreExplorer::setPath(const char* path) {
  bool ok = DirTree::setPath(path);
  listedLine = current;
  return ok;
}

// ---------------------------------------------------------------- the window

FenetreExplorer::FenetreExplorer(IO_Driver* d, u32 mask, ExplorerCallback help,
                                 ExplorerCallback view, ExplorerCallback edit,
                                 ExplorerCallback copy, ExplorerCallback add,
                                 ExplorerCallback makeDirectory, ExplorerCallback remove,
                                 const Rectangle& rect, bool* failed)
    : Fenetre(nullptr, newGroup(new ColumnLayout(), 128, 128), kAutoSizeRect, nullptr),
      driver(d ? d->acquire() : nullptr), pathLine(nullptr), tree(nullptr), fileList(nullptr),
      countText(nullptr), helpCallback(help), viewCallback(view), editCallback(edit),
      copyCallback(copy), addCallback(add), makeDirectoryCallback(makeDirectory),
      removeCallback(remove), order(EXPLORER_ORDER_NAME), sizeColumnWidth(10) {
  framed = 0;
  closeBox = 0;
  hPolicy = vPolicy = 128;
  Groupe* col = static_cast<Groupe*>(content);

  // The path line borrows the colours of a window title, including the disabled background. As
  // activate and deactivate also enable and disable the line, it shows whether this frameless
  // window has the focus.
  u32* lineColours = newColourTable();
  lineColours[CR_FIELD_TEXT] = lineColours[CR_WINDOW_FRAME];
  lineColours[CR_FIELD_BACK] = lineColours[CR_TITLE_BACK];
  lineColours[CR_FIELD_BACK_DISABLED] = lineColours[CR_TITLE_DISABLED_BACK];
  pathLine = new Ligne(EXPLORER_CMD_PATH_ENTER, 1, nullptr, lineColours);
  pathLine->hPolicy = 128;
  pathLine->vPolicy = 0;

  // Kept in a local because the caller may pass no failed pointer, while the result is needed
  // below in any case.
  bool treeFailed = false;
  tree = new DirTreeFenetreExplorer(this, driver, &treeFailed, kAutoSizeRect);
  tree->hPolicy = tree->vPolicy = 128;
  tree->homeEndRows = 1;
  InFenetreGroupe* left = newGroup(new ColumnLayout(), 85, 128);
  left->add(new Texte("Directories:", nullptr, nullptr));
  left->add(tree);

  // Column numbers used throughout: 0 is the name without extension, 1 the extension, 2 the tag or
  // size, 3 the date. The sort keys and each getCell call depend on this order.
  static const u32 widths[4] = {27, 5, 10, 14};
  StringArray headers;
  headers.add("Filename");
  headers.add("Ext.");
  headers.add("Type/Size");
  headers.add("Modif. date");
  fileList = new ArrayMultiListe(EXPLORER_CMD_LIST_ENTER, 4, widths, &headers, kAutoSizeRect,
                                 nullptr);
  static const u8 hPolicies[4] = {128, 64, 32, 0};
  static const u8 vPolicies[4] = {128, 128, 128, 128};
  fileList->setColumnPolicies(hPolicies, vPolicies);
  fileList->hPolicy = fileList->vPolicy = 128;
  // Home and End reach the first and the last entry in both panes.
  for (size_t c = 0; c < 4; c++) fileList->getColumnList(c)->homeEndRows = 1;
  countText = new Texte("0/0", nullptr, nullptr);
  countText->hPolicy = 128;
  countText->vPolicy = 0;
  InFenetreGroupe* right = newGroup(new ColumnLayout(), 128, 128);
  right->add(fileList);
  right->add(countText);

  InFenetreGroupe* panes = newGroup(new LineLayout(), 128, 128);
  panes->add(left);
  panes->add(right);

  // Buttons for what the driver cannot do are dropped. Without a driver the capabilities are 0, so
  // add, mkdir and delete all go; add stays when the driver can either modify or write.
  u32 caps = driver ? driver->getCapabilities() : 0;
  if (!(caps & IO_CAP_MAKE_DIRECTORY)) mask &= ~(1u << 7);
  if (!(caps & IO_CAP_REMOVE)) mask &= ~(1u << 8);
  if (!(caps & (IO_CAP_MODIFY | IO_CAP_WRITE))) mask &= ~(1u << 6);
  InFenetreGroupe* bar = newGroup(new LineLayout(), 128, 0);
  for (u32 bit = 0; bit < 10; bit++) {
    if (!(mask & (1u << bit))) continue;
    // The key comes from the bit and not from the place in the bar, so a missing button does not
    // renumber the others: bit 8 is F9 and reads "9 del" even when "8 mkdir" is absent.
    Bouton* b = new Bouton(kKeyRows[bit].command, kKeyRows[bit].label, 1, KC_F(bit + 1),
                           kNoLetter, nullptr, nullptr);
    b->hPolicy = 0;
    b->setMargins(0, 0, 0, 1);
    bar->add(b);
  }
  Texte* filler = new Texte("", nullptr, nullptr);
  filler->hPolicy = 128;
  filler->vPolicy = 0;
  bar->add(filler);
  // The extra keys are bound only if the delete button survived the mask. handleEvent further
  // limits them to the file list.
  if (mask & (1u << 8)) {
    setKeyBinding(EXPLORER_CMD_REMOVE, KC_DELETE);
    setKeyBinding(EXPLORER_CMD_REMOVE, KC_BACKSPACE);
  }

  col->add(pathLine);
  col->add(panes);
  col->add(bar);
  // Activating the tree and then deactivating the column leaves the tree as the object to restore,
  // so the first activation of the window puts the focus there.
  col->activateObject(tree, ACTIVATE_RESTORE);
  col->deactivate();
  deactivate();
  if (rectDiffers(rect, kAutoSizeRect)) {
    setHorizontalPlace(rect.left, rectWidth(rect));
    setVerticalPlace(rect.top, rectHeight(rect));
  }
  if (failed) *failed = treeFailed || !driver;
  // setOrder also makes the first reading of the directory, so it needs a driver and a tree that
  // could be opened. The count is written afterwards for the case where nothing was read.
  if (!treeFailed && driver) setOrder(EXPLORER_ORDER_NAME);
  updateCountText();
}

FenetreExplorer::~FenetreExplorer() {
  // The tree gives its own reference back with the window's content.
  if (driver) driver->release();
}

void FenetreExplorer::updateCountText() {
  char text[64];
  formatText(text, sizeof text, PRINT_U64 "/" PRINT_U64, u64(fileList->getSelectedRowCount()),
             u64(fileList->getRowCount()));
  countText->setText(text);
}

size_t FenetreExplorer::getSelectedRowCount() { return fileList->getSelectedRowCount(); }

void FenetreExplorer::activate(ActivationMode mode) {
  Fenetre::activate(mode);
  pathLine->enable();
}

void FenetreExplorer::deactivate() {
  if (pathLine) pathLine->disable();
  Fenetre::deactivate();
}

void FenetreExplorer::enable() {
  Fenetre::enable();
  pathLine->enable();
}

void FenetreExplorer::disable() {
  pathLine->disable();
  Fenetre::disable();
}

// Puts the highlight back on the listed directory, because getSelectedPath and enterChild work
// from the highlighted line, which the user may have moved without entering it.
void FenetreExplorer::syncTreeSelection() {
  if (tree->listedLine < tree->getItemCount() && tree->current != tree->listedLine)
    tree->setCurrentItem(size_t(tree->listedLine));
}

// Path of the directory whose files are listed, not of a line merely highlighted. The caller frees
// it and must expect null.
char* FenetreExplorer::getCurrentPath() {
  syncTreeSelection();
  return tree->getSelectedPath();
}

// Rebuilds the names that formatFileLine split over two cells, then turns the shown form back into
// the driver's form with typedName.
StringArray FenetreExplorer::getSelectedNames() {
  StringArray names;
  BasicArray<size_t> rows = fileList->getSelectedRows();
  for (size_t i = 0; i < rows.getCount(); i++) {
    const char* name = fileList->getCell(0, rows[i]);
    const char* ext = fileList->getCell(1, rows[i]);
    if (!name) continue;
    char* full;
    if (ext && ext[0]) {
      // The 2 is for the dot and the terminator: "a.tar" and "gz" need 5 + 2 + 2 = 9 bytes.
      u64 size = strlen(name) + strlen(ext) + 2;
      full = static_cast<char*>(allocateMemory(size));
      formatText(full, size, "%s.%s", name, ext);
    } else {
      full = checkedStrdup(name);
    }
    char* real = typedName(full, unicodeNames());
    names.add(real);
    free(real);
    free(full);
  }
  return names;
}

// Types of the selected rows in row order, recovered from the text of column 2, as the list keeps
// no entry objects.
BasicArray<IO_DirEntry::T_FileType> FenetreExplorer::typeTag() {
  BasicArray<IO_DirEntry::T_FileType> types;
  BasicArray<size_t> rows = fileList->getSelectedRows();
  for (size_t i = 0; i < rows.getCount(); i++) {
    const char* cell = fileList->getCell(2, rows[i]);
    types.add(explorerTagType(cell));
  }
  return types;
}

void FenetreExplorer::refresh() {
  char* path = getCurrentPath();
  enterDirectory(path);
  free(path);
}

// The window gives up the focus while the box is shown and takes it back only if it had it, so an
// error met in an inactive window does not activate it.
void FenetreExplorer::showDriverError(const char* format, const char* name) {
  char* text = driver ? driver->errorMessage(format, name, true, satSub(windowWidth(), 2))
                      : checkedStrdup("Unable to enter directory.");
  bool active = isActive();
  if (active) deactivate();
  ShowErrorBox(text);
  free(text);
  if (active) activate(ACTIVATE_RESTORE);
}

// The list is read again even after a failure: the tree may have stopped elsewhere, and the files
// shown must match its listed line.
void FenetreExplorer::enterDirectory(const char* path) {
  if (!tree->setPath(path) && driver) showDriverError(kUnableToEnter, path);
  readDirectory();
}

// Fills the cells of one row. The first two point into line.name, which the caller frees, so the
// row must be added before that. running carries the widest size or tag from entry to entry.
void FenetreExplorer::formatFileLine(IO_DirEntry* e, u32 sizeField, u32* running, FileLine& line) {
  line.name = shownName(e->name ? e->name : "", unicodeNames());
  // The name's text holds both cells, cut at the dot of the extension.
  char* dot = strrchr(line.name, '.');
  // A leading or a final dot does not start an extension: ".profile" and "name." stay whole, while
  // "a.tar.gz" becomes "a.tar" and "gz".
  if (dot && dot != line.name && dot[1] != 0) {
    *dot = 0;
    line.cells[1] = dot + 1;
  } else {
    line.cells[1] = "";
  }
  line.cells[0] = line.name;
  const char* tag = explorerTypeTag(e->type);
  if (!tag) {
    // With equal lengths, comparing the cells as text ranks 999 below 1000. The padding is
    // temporary, so only the digits count towards the width that readDirectory cuts to at the end.
    if (order == EXPLORER_ORDER_SIZE) {
      formatText(line.size, sizeof line.size, "%*" PRINT_64 "u", int(sizeField), e->size);
      u32 digits = u32(digitsOf(line.size));
      if (digits > *running) *running = digits >= sizeField ? sizeField : digits;
    } else {
      // The width is a minimum, so a longer size overflows it and widens the rows that follow:
      // with running at 10, a size of 12 digits sets it to 12.
      formatText(line.size, sizeof line.size, "%*" PRINT_64 "u", int(*running), e->size);
      u32 n = u32(strlen(line.size));
      if (n > *running) *running = n;
    }
    line.cells[2] = line.size;
  } else {
    line.cells[2] = tag;
    u32 n = u32(strlen(tag));
    if (n > *running) *running = n;
  }
  // A text starting with the month does not sort by time, so this order stores the seconds padded
  // with zeros. readDirectory replaces them with dates once the rows are in place.
  if (order == EXPLORER_ORDER_TIME)
    formatText(line.date, sizeof line.date, "%0*" PRINT_64 "u", int(kSizeSortWidth), e->modificationTime);
  else
    dateCell(e->modificationTime, line.date);
  line.cells[3] = line.date;
}

// Fills the list from the tree's listed line. The list is emptied, filled, has its size and date
// cells finished, and then gets its selection, focus and display back.
void FenetreExplorer::readDirectory() {
  if (!driver) return;
  bool shown = fileList->isDisplayed();
  bool focused = fileList->isActive();
  if (shown) fileList->setDisplayed(false);
  Groupe* panes = nullptr;
  if (focused) {
    panes = static_cast<Groupe*>(fileList->parent);
    if (panes) panes->deactivateObject(fileList, true);
  }
  fileList->clear();
  // Emptied first, so the path line stays blank if the directory cannot be opened.
  pathLine->SetText(nullptr);
  syncTreeSelection();
  char* path = tree->getSelectedPath();
  if (!path) {
    if (shown) fileList->display();
    updateCountText();
    return;
  }
  u32 sizeField = sizeColumnWidth > kSizeSortWidth ? sizeColumnWidth : kSizeSortWidth;
  u32 running = sizeColumnWidth;
  // Clears older errors, so that the check after the loop reports only what went wrong during this
  // reading.
  driver->clearError();
  IO_Dir* dir = driver->openDirectory(path);
  if (!dir) {
    showDriverError(kUnableToEnter, path);
    if (userInterface) userInterface->forgetTransferCancel();
  } else {
    char* shownPath = shownName(path, unicodeNames());
    pathLine->SetText(shownPath);
    free(shownPath);
    // Only this kind of directory offers an entry count; others are read without reserving rows.
    Repertoire_Driver* onDisk = dynamic_cast<Repertoire_Driver*>(dir);
    if (onDisk) {
      u64 hint = onDisk->entryCount();
      fileList->reserveRows(size_t(hint < kRowHintCap ? hint : kRowHintCap));
    }
    // The list is hidden and without the focus: the rows wait at its end and all go to
    // their sorted places together once it is read.
    IO_DirIterator* it = dir->createIterator();
    // The loop owns each entry and deletes it on both ways out. It skips "." but keeps "..", and a
    // null iterator simply yields no rows.
    for (IO_DirEntry* e = it ? it->next() : nullptr; e; e = it->next()) {
      if (e->name && strcmp(e->name, ".") == 0) {
        delete e;
        continue;
      }
      FileLine line;
      formatFileLine(e, sizeField, &running, line);
      fileList->addRow(line.cells);
      free(line.name);
      delete e;
    }
    // The rows read before the error stay listed; the message says that they are not complete.
    if (driver->getError() != 0) showDriverError("Directory%s is not fully analyzed:%s.", path);
    delete it;
    driver->closeDirectory(dir);
    // A cancel given during this reading must not stop the next operation.
    if (userInterface) userInterface->forgetTransferCancel();
  }
  free(path);
  // Sizes made before a longer one came keep their width; line them up now.
  size_t n = fileList->getRowCount();
  u32 w = running;
  for (size_t r = 0; r < n; r++) {
    const char* cell = fileList->getCell(2, r);
    if (!isSizeCell(cell)) continue;
    // By size, the cells are still sizeField wide and all are cut to w: 1234 goes from 23
    // characters to 10 if nothing is longer. In the other orders only cells of another length are
    // padded, for example from 10 to 12 after a size of 12 digits.
    bool change = order == EXPLORER_ORDER_SIZE ? w != sizeField
                                               : (w > 10 && strlen(cell) != w);
    if (!change) continue;
    char* fitted = fitSize(cell, w);
    fileList->setCell(2, r, fitted);
    free(fitted);
  }
  if (order == EXPLORER_ORDER_TIME) {
    for (size_t r = 0; r < n; r++) {
      bool error = false;
      u64 t = parseUnsignedDecimal(fileList->getCell(3, r), &error);
      // A value that does not parse or exceeds 32 bits becomes 0, which dateCell shows as an empty
      // cell.
      if (error || t > 0xFFFFFFFFull) t = 0;
      char date[kDateRoom];
      dateCell(t, date);
      fileList->setCell(3, r, date);
    }
  }
  BasicArray<size_t> first;
  first.add(0);
  if (n) fileList->setSelectedRows(first);
  if (focused && panes) panes->activateObject(fileList, ACTIVATE_RESTORE);
  if (shown) fileList->display();
  updateCountText();
}

// The directory is read again rather than just sorted, because the text of the size and time cells
// depends on the order in force. A number of 4 or more leaves the list without sort keys.
void FenetreExplorer::setOrder(u32 newOrder) {
  order = newOrder;
  if (order < 4)
    fileList->setColumnOrder(kOrderKeyCount[order], kOrderKeys[order]);
  else
    fileList->setColumnOrder(0, nullptr);
  readDirectory();
}

void FenetreExplorer::setHorizontalPlace(u32 x, u32 width) {
  Fenetre::setHorizontalPlace(x, width);
  // Placing can happen before the constructor has made the list.
  if (!fileList) return;
  BasicArray<u32> widths = fileList->getColumnWidths();
  if (widths.getCount() < 3 || widths[2] == 0) return;
  sizeColumnWidth = widths[2];
  size_t n = fileList->getRowCount();
  u32 w = sizeColumnWidth;
  // Measures digits without their padding, so the cells can shrink as well as grow with the
  // column. A number longer than the column widens w, so no digit is cut.
  for (size_t r = 0; r < n; r++) {
    const char* cell = fileList->getCell(2, r);
    if (!cell) continue;
    u32 length = u32(isSizeCell(cell) ? digitsOf(cell) : strlen(cell));
    if (length > w) w = length;
  }
  for (size_t r = 0; r < n; r++) {
    const char* cell = fileList->getCell(2, r);
    if (!isSizeCell(cell) || strlen(cell) == w) continue;
    char* fitted = fitSize(cell, w);
    fileList->setCell(2, r, fitted);
    free(fitted);
  }
}

void FenetreExplorer::chooseOrder() {
  // The window is inactive while the dialogue runs and active again before setOrder, so that
  // readDirectory can give the focus back to the list.
  deactivate();
  StringArray items;
  items.add("By name");
  items.add("By extension");
  items.add("By size");
  items.add("By modification time");
  FenetreListe* dialog = new FenetreListe(CMD_OK, "Files order", "Select displaying files order:",
                                          &items, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, nullptr,
                                          kAutoSizeRect);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  // The items stand in the order of the EXPLORER_ORDER values, since the chosen index goes
  // straight to setOrder.
  if (order < 4) dialog->SetSelectedIndex(order);
  Rectangle r = getScreenRect();
  Rectangle place;
  u32 w = dialog->getPreferredWidth(), h = dialog->getPreferredHeight();
  // Limits the dialogue to the window and centres it there. In a window 80 wide at column 0, a
  // width of 40 gives left 20 and right 59, the right edge being inclusive.
  if (w > rectWidth(r)) w = rectWidth(r);
  if (h > rectHeight(r)) h = rectHeight(r);
  place.left = r.left + (rectWidth(r) - w) / 2;
  place.top = r.top + (rectHeight(r) - h) / 2;
  place.right = place.left + w - 1;
  place.bottom = place.top + h - 1;
  dialog->setPlace(place);
  dialog->activate(ACTIVATE_RESTORE);
  dialog->display();
  u32 command = dialog->run();
  size_t chosen = dialog->GetSelectedIndex();
  dialog->undisplay();
  delete dialog;
  activate(ACTIVATE_RESTORE);
  if (command == CMD_OK && chosen < 4 && chosen != order) setOrder(u32(chosen));
}

void FenetreExplorer::selectByName() {
  deactivate();
  Ligne* field = new Ligne(1, nullptr, nullptr);
  field->setPreferredWidth(40);
  CaseACocher* noCase = new CaseACocher("Do not take case into account",
                                        explorerSelectIgnoreCase ? 1 : 0, nullptr, nullptr, nullptr);
  CaseACocher* concat =
      new CaseACocher("Concatenate selection with already selected files",
                      explorerSelectConcatenate ? 1 : 0, nullptr, nullptr, nullptr);
  ObjetEcran* body[4] = {new Texte("Select files named:", nullptr, nullptr), field, noCase, concat};
  Dialogue* dialog = new Dialogue("Select", 4, body, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, 0,
                                  nullptr, kAutoSizeRect);
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  dialog->column()->activateObject(field, ACTIVATE_RESTORE);
  dialog->column()->deactivate();
  dialog->deactivate();
  Rectangle r = getScreenRect();
  Rectangle place;
  u32 w = dialog->getPreferredWidth(), h = dialog->getPreferredHeight();
  if (w > rectWidth(r)) w = rectWidth(r);
  if (h > rectHeight(r)) h = rectHeight(r);
  place.left = r.left + (rectWidth(r) - w) / 2;
  place.top = r.top + (rectHeight(r) - h) / 2;
  place.right = place.left + w - 1;
  place.bottom = place.top + h - 1;
  dialog->setPlace(place);
  dialog->activate(ACTIVATE_RESTORE);
  dialog->display();
  u32 command = dialog->run();
  // The text and both boxes are read before the dialogue is deleted, as it takes its fields with
  // it.
  char* pattern = field->buffer ? checkedStrdup(field->buffer) : nullptr;
  bool ignoreCase = noCase->checked != 0, concatenate = concat->checked != 0;
  dialog->undisplay();
  delete dialog;
  activate(ACTIVATE_RESTORE);
  if (command == CMD_OK) {
    explorerSelectIgnoreCase = ignoreCase;
    explorerSelectConcatenate = concatenate;
    // An empty pattern leaves the selection alone, though the two options are still remembered.
    if (pattern && pattern[0]) selectMatching(pattern, ignoreCase, concatenate);
  }
  free(pattern);
}

// Marks rows in a table of flags, then replaces the whole selection with them. Without concatenate
// and without a match, the selection ends up empty.
void FenetreExplorer::selectMatching(const char* pattern, bool ignoreCase, bool concatenate) {
  size_t n = fileList->getRowCount();
  BasicArray<bool> chosen;
  chosen.fill(false, n, 0);
  if (concatenate) {
    BasicArray<size_t> rows = fileList->getSelectedRows();
    for (size_t i = 0; i < rows.getCount(); i++)
      if (rows[i] < n) chosen[rows[i]] = true;
  }
  for (size_t r = 0; r < n; r++) {
    if (chosen[r]) continue;
    const char* name = fileList->getCell(0, r);
    const char* ext = fileList->getCell(1, r);
    if (!name) continue;
    char* full;
    if (ext && ext[0]) {
      u64 size = strlen(name) + strlen(ext) + 2;
      full = static_cast<char*>(allocateMemory(size));
      formatText(full, size, "%s.%s", name, ext);
    } else {
      full = checkedStrdup(name);
    }
    // The pattern is compared with the name as shown, extension included, and not with the
    // driver's form that getSelectedNames returns.
    if (matchWildcard(full, pattern, ignoreCase, true)) chosen[r] = true;
    free(full);
  }
  BasicArray<size_t> selection;
  for (size_t r = 0; r < n; r++)
    if (chosen[r]) selection.add(r);
  fileList->setSelectedRows(selection);
  updateCountText();
}

void FenetreExplorer::callBack(ExplorerCallback callback) {
  if (callback) {
    callback(this);
    // A cancel given while the callback ran ends with it.
    if (userInterface) userInterface->forgetTransferCancel();
  } else if (userInterface) {
    userInterface->beep();
  }
}

void FenetreExplorer::handleEvent(InputEvent& event) {
  size_t selectedBefore = fileList->getSelectedRowCount();
  size_t rowsBefore = fileList->getRowCount();
  // Noted before the base class runs, since handling may turn the key event into a command.
  bool removeKey = event.kind == EVENT_KEY && (event.key == KC_DELETE || event.key == KC_BACKSPACE);
  Fenetre::handleEvent(event);
  // Delete and Backspace remove files only while the file list has the focus; in the tree or the
  // path line the command is dropped. F9 and the button are not affected.
  if (isActive() && removeKey && event.getCommand() == EXPLORER_CMD_REMOVE &&
      !isInActiveChain(fileList))
    event.setNone();
  u32 command = event.getCommand();
  switch (command) {
    case EXPLORER_CMD_HELP:
      event.setNone();
      callBack(helpCallback);
      break;
    case EXPLORER_CMD_TREE_ENTER: {
      event.setNone();
      // Must come before readDirectory, which would otherwise move the highlight back to the line
      // listed before.
      tree->listedLine = tree->current;
      readDirectory();
      // The directory entered takes the keys that follow (a page down goes through it).
      Groupe* panes = static_cast<Groupe*>(fileList->parent);
      if (isActive() && panes && fileList->getRowCount())
        panes->activateObject(fileList, ACTIVATE_RESTORE);
      break;
    }
    case EXPLORER_CMD_LIST_ENTER: {
      // With no row or several rows selected, the event is left as it is for the caller.
      if (fileList->getSelectedRowCount() != 1) break;
      event.setNone();
      BasicArray<size_t> rows = fileList->getSelectedRows();
      const char* type = fileList->getCell(2, rows[0]);
      // Only the directory tag leads into the tree. Files, links and the other tagged types go to
      // the edit callback.
      if (type && strcmp(type, "<DIR>") == 0) {
        StringArray names = getSelectedNames();
        if (names.getCount() == 1) {
          // enterChild goes down from the highlighted line, which must therefore be the directory
          // whose files are listed.
          syncTreeSelection();
          char* name = checkedStrdup(names[0]);
          if (!tree->enterChild(name)) {
            showDriverError(kUnableToEnter, name);
          } else {
            readDirectory();
          }
          free(name);
        }
      } else {
        callBack(editCallback);
      }
      break;
    }
    case EXPLORER_CMD_PATH_ENTER: {
      event.setNone();
      char* typed = typedName(pathLine->buffer ? pathLine->buffer : "", unicodeNames());
      char* path = nullptr;
      // An absolute path is used as typed; anything else is joined to the listed directory. path
      // stays null if that directory has no name to give.
      if (driver && driver->isAbsolutePath(typed)) {
        path = checkedStrdup(typed);
      } else {
        char* current = getCurrentPath();
        path = current ? joinPath(current, typed, true) : nullptr;
        free(current);
      }
      if (!path) {
        showDriverError("Unable to get name of current directory.%s%s", nullptr);
      } else {
        enterDirectory(path);
        free(path);
      }
      free(typed);
      Groupe* col = static_cast<Groupe*>(content);
      // The focus goes back to the path line, so another path can be typed at once.
      if (isActive()) col->activateObject(pathLine, ACTIVATE_RESTORE);
      break;
    }
    case EXPLORER_CMD_ORDER:
      event.setNone();
      chooseOrder();
      break;
    case EXPLORER_CMD_SELECT:
      event.setNone();
      selectByName();
      break;
    case EXPLORER_CMD_VIEW:
      event.setNone();
      callBack(viewCallback);
      break;
    case EXPLORER_CMD_EDIT:
      event.setNone();
      callBack(editCallback);
      break;
    case EXPLORER_CMD_COPY:
      event.setNone();
      callBack(copyCallback);
      break;
    case EXPLORER_CMD_ADD:
      event.setNone();
      callBack(addCallback);
      break;
    case EXPLORER_CMD_MKDIR:
      event.setNone();
      callBack(makeDirectoryCallback);
      break;
    case EXPLORER_CMD_REMOVE:
      event.setNone();
      callBack(removeCallback);
      break;
    default:
      break;
  }
  // Compared with the counts taken on entry, so the text is rewritten only when an event changed
  // the rows or the selection.
  if (fileList->getSelectedRowCount() != selectedBefore || fileList->getRowCount() != rowsBefore)
    updateCountText();
}
