// Tables of text over one list per column.
#include "ui/arrayliste.h"

#include <string.h>
#include <strings.h>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/widgets.h"

namespace {

// Lowers A to Z only; bytes outside that range pass unchanged, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Both texts are walked in step. When one ends first, its zero differs from the other's character,
// so neither is read past its end.
bool sameNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    if (lower(*a) != lower(*b)) return false;
    if (*a == 0) return true;
  }
}

// A null matches only another null, not an empty text.
bool same(const char* a, const char* b, bool ignoreCase) {
  if (!a || !b) return a == b;
  return ignoreCase ? sameNoCase(a, b) : strcmp(a, b) == 0;
}

// Minimum and maximum both become the preferred width, so a layout that respects them has no room
// to stretch or shrink the object.
void freezeWidth(ObjetEcran* o) {
  u32 w = o->getPreferredWidth();
  o->setMinWidth(w);
  o->setMaxWidth(w);
}

// Stands for "no row is waiting" in firstUnplaced. It is the largest size_t, so it cannot be
// mistaken for a row index.
const size_t kNoneUnplaced = ~size_t(0);

void freezeHeight(ObjetEcran* o) {
  u32 h = o->getPreferredHeight();
  o->setMinHeight(h);
  o->setMaxHeight(h);
}

}  // namespace

// ---------------------------------------------------------------- ArrayListe

ArrayListe::ArrayListe(size_t count, const u32*, const StringArray* headers, const Rectangle& rect,
                       u32* table)
    : InFenetreGroupe(new LineLayout(), kAutoSizeRect, table), columnCount(count), orderCount(count),
      columnOrder(nullptr), sharedBar(nullptr), hasHeaders(headers != nullptr), markedColumns(0), givenRect(rect),
      firstUnplaced(kNoneUnplaced), waitingWidths(nullptr), rowsInOrder(1), appending(0),
      rowCells(nullptr) {
  setMargins(0, 0, 0, 0);
  // A table with no columns still asks for one element, so the allocations are never of size zero.
  columnOrder = static_cast<size_t*>(allocateMemory(u64(count ? count : 1) * sizeof(size_t)));
  waitingWidths = static_cast<u64*>(allocateMemory(u64(count ? count : 1) * sizeof(u64)));
  rowCells = static_cast<char**>(allocateMemory(u64(count ? count : 1) * sizeof(char*)));
  // Until setColumnOrder() is called, every column is a sort key, from left to right.
  for (size_t i = 0; i < count; i++) columnOrder[i] = i;
}

ArrayListe::~ArrayListe() {
  // The column lists go with the children, after this.
  if (!isCrashing() && children.getCount() >= columnCount) freeRowBlocks();
  // These three arrays hold no texts of their own: the pointers in rowCells lead into row blocks,
  // which are freed separately.
  free(columnOrder);
  free(waitingWidths);
  free(rowCells);
}

// Copies a row into a single block and leaves a pointer to each cell in rowCells. Cell 0 starts
// the block, so freeing column 0's text frees the whole row. For "ab", null and "c" the block has
// 3 + 1 + 2 = 6 bytes and the cells start at 0, 3 and 4. The caller may pass rowCells itself, as
// setCell() does: all sizes are taken first, and each entry is read before it is overwritten.
void ArrayListe::packRow(const char* const* cells) {
  u64 size = 0;
  for (size_t c = 0; c < columnCount; c++) size += strlen(cells[c] ? cells[c] : "") + 1;
  char* at = static_cast<char*>(allocateMemory(size ? size : 1));
  for (size_t c = 0; c < columnCount; c++) {
    const char* text = cells[c] ? cells[c] : "";
    size_t n = strlen(text) + 1;
    memcpy(at, text, n);
    rowCells[c] = at;
    at += n;
  }
}

// Frees through column 0 alone, whose texts are the block starts; freeing another column's text
// would pass free() a pointer into the middle of a block. Waiting rows are included, as they are
// already in the items. The lists keep dangling pointers afterwards, so they must be emptied or
// destroyed next.
void ArrayListe::freeRowBlocks() {
  if (!columnCount) return;
  StringArray& first = columnAt(0)->items;
  for (size_t r = 0; r < first.getCount(); r++) free(first[r]);
}

// Makes the child lists, one group per column and then the bar's group. The derived constructors
// call it with a factory for their own list type. The order of the children matters:
// setColumnPolicies() finds the bar's group at index columnCount.
void ArrayListe::build(const u32* widths, const StringArray* headers, u32 enterCommand,
                       Liste* (*make)(ArrayListe*, u32)) {
  u64 sum = 0;
  for (size_t i = 0; i < columnCount; i++) {
    u32 w = widths ? widths[i] : 10;
    sum += w;
    InFenetreGroupe* column = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
    // The margin of one cell leaves the gap in which display() draws the separator.
    column->setMargins(0, 1, 0, 0);
    if (hasHeaders) {
      // A column without a header text gets a blank one, so that its list starts on the same line
      // as the others.
      const char* h = headers && i < headers->getCount() ? (*headers)[i] : " ";
      Texte* header = new Texte(h, nullptr, nullptr);
      header->hPolicy = 128;
      header->setMaxWidth(SIZE_UNLIMITED);
      column->add(header);
    }
    Liste* list = make(this, enterCommand);
    // The texts belong to the row blocks, which this class frees; a list must not free them one by
    // one.
    list->items.borrowed = 1;
    list->setMargins(0, 0, 0, 0);
    // The lists show no vertical bar of their own: the shared one at the right scrolls them all.
    list->setVerticalBarPolicy(BAR_NEVER);
    list->setMinWidth(w);
    list->setPreferredWidth(w);
    column->add(list);
    add(column);
  }
  InFenetreGroupe* barColumn = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  barColumn->setMargins(0, 0, 0, 0);
  if (hasHeaders) barColumn->add(new Texte(" ", nullptr, nullptr));
  sharedBar = new VertScrollBar(this, 0, 0, false, kAutoSizeRect, nullptr);
  sharedBar->setMargins(0, 0, 0, 0);
  barColumn->add(sharedBar);
  barColumn->hPolicy = 0;
  barColumn->vPolicy = 128;
  freezeWidth(barColumn);
  barColumn->setPreferredWidth(barColumn->getMinWidth());
  add(barColumn);
  setAlignment(0);
  hPolicy = vPolicy = 128;
  if (columnCount) {
    // One cell is added per column for its margin: widths 10 and 20 give 30 + 2 = 32. The sum is
    // kept in 64 bits and capped before it is narrowed.
    u32 w = u32(sum + columnCount > 0x7FFFFFFF ? 0x7FFFFFFF : sum + columnCount);
    setMinWidth(w);
    setPreferredWidth(w);
  } else {
    setMinWidth(1);
  }
  setMinHeight(4);
  if (rectDiffers(givenRect, kAutoSizeRect)) setPlace(givenRect);
}

// Changes the keys without sorting rows already there. Indexes out of range are replaced by their
// own position: with three columns, {2, 9} becomes {2, 1}. Keys beyond the number of columns are
// dropped.
void ArrayListe::setColumnOrder(size_t count, const size_t* columns) {
  // Rows still waiting were accepted under the old keys and are merged by them, before the keys
  // change.
  settleRows();
  size_t before = orderCount;
  bool same = true;
  size_t newCount = count < columnCount ? count : columnCount;
  for (size_t i = 0; i < newCount; i++) {
    size_t key = columns[i] < columnCount ? columns[i] : i;
    if (i >= before || columnOrder[i] != key) same = false;
    columnOrder[i] = key;
  }
  orderCount = newCount;
  // Rows sorted by other keys cannot be merged into, so addRow() stops deferring unless the table
  // is empty.
  if (newCount != before || !same) rowsInOrder = getRowCount() == 0;
}

Liste* ArrayListe::getColumnList(size_t column) {
  if (column >= columnCount) return nullptr;
  settleRows();
  return columnAt(column);
}

// Waiting rows count too, since they are already in the lists. Their order does not affect the
// number, so nothing is settled here.
size_t ArrayListe::getRowCount() { return columnCount ? columnAt(0)->getItemCount() : 0; }

const char* ArrayListe::getCell(size_t column, size_t row) {
  Liste* l = getColumnList(column);
  return l ? l->getItem(row) : nullptr;
}

// Goes to the columns directly, without settling, so room can be reserved while rows wait.
void ArrayListe::reserveRows(size_t n) {
  for (size_t i = 0; i < columnCount; i++) columnAt(i)->items.reserve(n);
}

BasicArray<u32> ArrayListe::getColumnWidths() {
  BasicArray<u32> out;
  for (size_t i = 0; i < columnCount; i++) out.add(columnAt(i)->width());
  return out;
}

namespace {

QV_NO_TRACE char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// A waiting row in the sort: eight bytes of its first key from some offset on, without
// case, packed so that comparing them compares those bytes (zeros past the end). Most
// comparisons end there, without reading the texts. Twelve bytes an entry: the sort holds
// two for every row while the whole table is in memory.
struct SortEntry {
  // The first four bytes of the piece, the earliest in the highest bits.
  u32 high;
  u32 low;
  // The row's index in the whole table, not its place among the waiting rows.
  u32 row;
};

// The sort's leaves run millions of times for a large table: kept out of the call trace.
QV_NO_TRACE u32 packedBytes(const char* text, size_t* i) {
  // "Ab" gives 0x61620000. The index stops on the terminator, so a second call on a finished text
  // yields zero without reading further. The zeros put a text before any longer one it begins, and
  // the cast to u8 puts bytes from 0x80 up after ASCII.
  u32 v = 0;
  for (int k = 0; k < 4; k++) {
    u8 c = 0;
    if (text[*i]) c = u8(lowerAscii(text[(*i)++]));
    v = (v << 8) | c;
  }
  return v;
}

// The orders below are total: entries equal in what they compare go by their row, which
// keeps rows equal in every key in the order they came.
struct HeadBefore {
  QV_NO_TRACE bool operator()(const SortEntry& x, const SortEntry& y) const {
    if (x.high != y.high) return x.high < y.high;
    return x.low != y.low ? x.low < y.low : x.row < y.row;
  }
};

QV_NO_TRACE bool sameHead(const SortEntry& x, const SortEntry& y) {
  return x.high == y.high && x.low == y.low;
}

// Sorts count entries in place (a heap sort: no room beyond the entries, no worst case);
// short ranges by insertion.
template <class Less>
QV_NO_TRACE void sortEntries(SortEntry* e, size_t count, Less less) {
  if (count <= 16) {
    for (size_t i = 1; i < count; i++) {
      SortEntry x = e[i];
      size_t j = i;
      for (; j > 0 && less(x, e[j - 1]); j--) e[j] = e[j - 1];
      e[j] = x;
    }
    return;
  }
  // Moves the entry at root down until neither child comes after it, which puts the last entry in
  // sort order at the top.
  auto siftDown = [&](size_t root, size_t end) QV_NO_TRACE {
    SortEntry x = e[root];
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= end) break;
      if (child + 1 < end && less(e[child], e[child + 1])) child++;
      if (!less(x, e[child])) break;
      e[root] = e[child];
      root = child;
    }
    e[root] = x;
  };
  // Starts at the last entry that has a child and goes back to the root, so both subtrees are
  // heaps when their parent is sifted.
  for (size_t i = count / 2; i-- > 0;) siftDown(i, count);
  // Each top taken out leaves a hole that goes down the larger children to a leaf, where
  // the last entry comes in and rises to its place: one comparison a level on the way down.
  for (size_t end = count - 1; end > 0; end--) {
    SortEntry last = e[end];
    e[end] = e[0];
    size_t hole = 0;
    for (;;) {
      size_t child = 2 * hole + 1;
      if (child >= end) break;
      if (child + 1 < end && less(e[child], e[child + 1])) child++;
      e[hole] = e[child];
      hole = child;
    }
    while (hole > 0) {
      size_t parent = (hole - 1) / 2;
      if (!less(e[parent], last)) break;
      e[hole] = e[parent];
      hole = parent;
    }
    e[hole] = last;
  }
}

// The key order of two rows: every key column without case first, then every one exactly.
QV_NO_TRACE int compareRows(char* const* const* keys, size_t orderCount, size_t a, size_t b) {
  for (size_t k = 0; k < orderCount; k++) {
    const char* x = keys[k][a] ? keys[k][a] : "";
    const char* y = keys[k][b] ? keys[k][b] : "";
    int c = strcasecmp(x, y);
    if (c) return c;
  }
  for (size_t k = 0; k < orderCount; k++) {
    const char* x = keys[k][a] ? keys[k][a] : "";
    const char* y = keys[k][b] ? keys[k][b] : "";
    int c = strcmp(x, y);
    if (c) return c;
  }
  return 0;
}

// Used where the packed bytes can no longer decide.
struct RowsBefore {
  char* const* const* keys;
  size_t orderCount;
  QV_NO_TRACE bool operator()(const SortEntry& x, const SortEntry& y) const {
    int c = compareRows(keys, orderCount, x.row, y.row);
    return c != 0 ? c < 0 : x.row < y.row;
  }
};

// Rows whose first keys reach past this without a difference are ordered by the whole
// comparison.
const size_t kHeadDepth = 256;
// Must equal the bytes packed into high and low, as it is how far each further round moves on.
// With a depth of 256 there are at most 32 packed rounds.
const size_t kHeadBytes = 8;

// A stable sort of the waiting rows: by eight bytes of the first key, then each run of
// rows equal so far by the next eight, down to the whole comparison.
void sortWaiting(char* const* const* keys, size_t orderCount, SortEntry* e, size_t count, size_t offset) {
  if (count < 2) return;
  if (offset >= kHeadDepth) {
    sortEntries(e, count, RowsBefore{keys, orderCount});
    return;
  }
  char* const* first = keys[0];
  for (size_t i = 0; i < count; i++) {
    // The offset cannot pass the end of a text: a run only goes deeper when its eighth byte was
    // not zero, so each text in it has at least offset characters.
    const char* text = first[e[i].row] ? first[e[i].row] + offset : "";
    size_t at = 0;
    e[i].high = packedBytes(text, &at);
    e[i].low = packedBytes(text, &at);
  }
  sortEntries(e, count, HeadBefore());
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && sameHead(e[j], e[i])) j++;
    if (j - i > 1) {
      // A last byte that is not zero means the texts may go on. Zero means they ended within these
      // eight bytes, so the first keys are equal without case.
      if (e[i].low & 0xFF) {
        sortWaiting(keys, orderCount, e + i, j - i, offset + kHeadBytes);
      } else {
        // First keys equal without case: the other keys and the exact texts decide.
        sortEntries(e + i, j - i, RowsBefore{keys, orderCount});
      }
    }
    i = j;
  }
}

}  // namespace

// Adds the row at the end of each list without sorting or laying out, so filling a hidden table
// costs one sort instead of a search and a shift per row. firstUnplaced marks where the waiting
// rows begin; settleRows() must run before anything relies on row positions.
void ArrayListe::appendWaitingRow(const char* const* cells) {
  size_t n = getRowCount();
  if (firstUnplaced == kNoneUnplaced) {
    firstUnplaced = n;
    for (size_t c = 0; c < columnCount; c++) waitingWidths[c] = 0;
  }
  // What inserting at the end does to a hidden list, but its extent, which follows once
  // the rows are in place.
  packRow(cells);
  for (size_t c = 0; c < columnCount; c++) {
    Liste* l = columnAt(c);
    const char* text = rowCells[c];
    l->items.add(text);
    // Marks must stay as many as the items: placeWaitingRows() moves them only when the counts
    // agree.
    if (markedColumns) static_cast<MultiListe*>(l)->marks.add(false);
    u64 length = displayLength(text);
    if (length > waitingWidths[c]) waitingWidths[c] = length;
  }
}

// Brings the waiting rows into order and then does the layout that was put off. Methods that use a
// row's position, or show the rows, call it first; with nothing waiting it returns at once.
void ArrayListe::settleRows() {
  if (firstUnplaced == kNoneUnplaced) return;
  size_t n = getRowCount(), head = firstUnplaced;
  // Cleared before the work, so a call that comes back here from one of the steps below finds
  // nothing to do.
  firstUnplaced = kNoneUnplaced;
  // Without sort keys the rows stay in the order they were added, which is where they already are.
  if (head < n && orderCount != 0) placeWaitingRows(head, n);
  for (size_t c = 0; c < columnCount; c++) {
    Liste* l = columnAt(c);
    if (waitingWidths[c])
      l->updateExtent(waitingWidths[c]);
    else
      l->relayout(l->items.getCount(), l->contentColumns, true);
  }
  updateRowLayout();
  alignToBar();
}

// Sorts the rows from head on and merges them into those before it, which must already be in
// order. placed[i] is the old index of the row that goes to place i. With "a", "c", "e" in place
// and "c", "b" waiting as rows 3 and 4, placed becomes 0, 4, 1, 3, 2.
void ArrayListe::placeWaitingRows(size_t head, size_t n) {
  size_t waiting = n - head;
  char* const** keys = static_cast<char* const**>(allocateMemory(u64(orderCount) * sizeof(char**)));
  // These point at the lists' own arrays, so no item may be added or moved until the merge is
  // done.
  for (size_t k = 0; k < orderCount; k++) keys[k] = columnAt(columnOrder[k])->items.getArray();
  // The extra pointer's size covers the rounding up to eight bytes when the cells share this
  // block.
  u64 room = u64(waiting) * sizeof(SortEntry) + sizeof(char*);
  SortEntry* order = static_cast<SortEntry*>(allocateMemory(room));
  for (size_t i = 0; i < waiting; i++) order[i].row = u32(head + i);
  sortWaiting(keys, orderCount, order, waiting, 0);
  // When every row waited, the new order of the rows is written over the sorted entries as
  // they are read (four bytes behind every twelve).
  bool inPlace = head == 0;
  // Writing cannot overtake reading: entry j has its row at byte 12j + 8, while its result goes to
  // byte 4j.
  u32* placed = inPlace ? reinterpret_cast<u32*>(order) : static_cast<u32*>(allocateMemory(u64(n) * sizeof(u32)));
  // Each waiting row goes after the rows in place that do not come after it.
  size_t out = 0, from = 0;
  for (size_t j = 0; j < waiting; j++) {
    // The waiting rows are sorted, so none goes before the place found for the previous one, and
    // the search starts there.
    size_t lo = from, hi = head;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      // Equal rows count as before the waiting one, so a new row lands after its equals.
      if (compareRows(keys, orderCount, mid, order[j].row) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    while (from < lo) placed[out++] = u32(from++);
    placed[out++] = order[j].row;
  }
  while (from < head) placed[out++] = u32(from++);
  free(keys);
  // Every column takes the new order; marks and the current row go with their rows. One
  // column's cells at a time are kept past the new order, when there is room.
  u64 cellsAt = inPlace ? (u64(n) * sizeof(u32) + 7) & ~u64(7) : 0;
  // For 5 rows that all waited, the cells start at byte 24 and end at 64, within a room of 68 with
  // 8-byte pointers. With 10 rows in place and 2 waiting, 96 bytes are needed but the room is 32,
  // so a separate array is taken.
  bool cellsFit = cellsAt + u64(n) * sizeof(char*) <= room;
  char** cells = cellsFit ? reinterpret_cast<char**>(reinterpret_cast<char*>(order) + cellsAt)
                          : static_cast<char**>(allocateMemory(u64(n) * sizeof(char*)));
  bool* marks = nullptr;
  for (size_t c = 0; c < columnCount; c++) {
    Liste* l = columnAt(c);
    char** items = l->items.getArray();
    memcpy(cells, items, n * sizeof(char*));
    // Read from the copy, as the list's array is overwritten in the same pass.
    for (size_t i = 0; i < n; i++) items[i] = cells[placed[i]];
    MultiListe* multi = markedColumns ? static_cast<MultiListe*>(l) : nullptr;
    if (multi && multi->marks.getCount() == n) {
      if (!marks) marks = static_cast<bool*>(allocateMemory(u64(n) * sizeof(bool)));
      bool* m = multi->marks.getArray();
      memcpy(marks, m, n * sizeof(bool));
      for (size_t i = 0; i < n; i++) m[i] = marks[placed[i]];
    }
    for (size_t i = 0; i < n; i++) {
      if (placed[i] == l->current) {
        l->current = i;
        // Stops after the first match: current now holds a new index, and a later entry of placed
        // could equal it by chance and move it again.
        break;
      }
    }
  }
  free(marks);
  if (!cellsFit) free(cells);
  if (!inPlace) free(placed);
  free(order);
}

// Finds where a new row belongs by narrowing a range one key at a time. With first keys "a", "b",
// "b", "d" and a cell "b", the range becomes 1 to 3, and the next key is searched only there. The
// first pass ignores case and the second is exact, as in compareRows(). Once the range is empty,
// the last position found is the answer.
size_t ArrayListe::sortedPosition(const char* const* cells) {
  settleRows();
  size_t n = getRowCount();
  if (orderCount == 0) return n;
  size_t lo = 0, hi = n, p = n;
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 1 && lo >= hi) break;
    bool ignoreCase = pass == 0;
    for (size_t k = 0; k < orderCount && lo < hi; k++) {
      size_t c = columnOrder[k];
      Liste* list = columnAt(c);
      char* const* rows = list->items.getArray();
      const char* cell = cells[c] ? cells[c] : "";
      // The search runs on part of the array and returns a position within it, so lo is added
      // back.
      p = lo + findSortedPosition(hi - lo, rows + lo, cell);
      size_t newHi = p, newLo = p;
      while (newHi < hi && same(rows[newHi], cell, ignoreCase)) newHi++;
      while (newLo > lo && same(rows[newLo - 1], cell, ignoreCase)) newLo--;
      lo = newLo;
      hi = newHi;
    }
  }
  // Rows equal in every key: after them, in the order they came.
  return lo < hi ? hi : p;
}

// Rows wait while the table is neither shown nor active and, if it has keys, those in place are in
// order. Otherwise the row is inserted at its sorted place at once.
void ArrayListe::addRow(const char* const* cells) {
  // The sort numbers the waiting rows in 32 bits.
  if ((orderCount == 0 || rowsInOrder) && !isDisplayed() && !isActive() &&
      getRowCount() < 0xFFFFFFFFu) {
    appendWaitingRow(cells);
    return;
  }
  settleRows();
  size_t at = orderCount ? sortedPosition(cells) : getRowCount();
  // Tells insertRow() that the place was chosen by the keys, so an order that held still holds and
  // rowsInOrder is left alone.
  appending = 1;
  insertRow(at, cells);
  appending = 0;
}

// Works out how many rows fit, from the table's height less the header line and the line of the
// horizontal bars, and sizes the shared bar to match.
void ArrayListe::updateRowLayout() {
  // Placing can happen before build() has made the bar.
  if (!sharedBar) return;
  u32 visible = hasHeaders ? satSub(height(), 1) : height();
  bool anyBar = false;
  for (size_t i = 0; i < columnCount; i++) anyBar = anyBar || columnAt(i)->isHorizontalBarShown();
  if (anyBar) {
    for (size_t i = 0; i < columnCount; i++) {
      Liste* l = columnAt(i);
      // When one list loses its last line to a horizontal bar, the others get one too, so that all
      // show the same number of rows. Methods that change rows set the policy back to
      // BAR_WHEN_NEEDED, or the bars would stay for good.
      if (!l->isHorizontalBarShown()) l->setHorizontalBarPolicy(BAR_ALWAYS);
    }
    visible = satSub(visible, 1);
  }
  sharedBar->setLength(visible);
  size_t rows = getRowCount();
  // The total is the number of possible top rows: 50 rows with 20 visible give 31 positions, 0 to
  // 30. Zero means everything fits.
  sharedBar->setTotal(rows > visible ? u64(rows) + 1 - visible : 0);
}

void ArrayListe::setHorizontalPlace(u32 x, u32 w) {
  settleRows();
  InFenetreGroupe::setHorizontalPlace(x, w);
  // Done after the base class has placed the children, because it reads their new sizes.
  updateRowLayout();
}

void ArrayListe::setVerticalPlace(u32 y, u32 h) {
  settleRows();
  InFenetreGroupe::setVerticalPlace(y, h);
  updateRowLayout();
}

// The bar takes its position from column 0; followSharedBar() goes the other way and moves the
// lists to the bar.
void ArrayListe::alignToBar() {
  if (columnCount && sharedBar) sharedBar->setPosition(columnAt(0)->verticalBar.position, false);
}

void ArrayListe::followSharedBar() {
  for (size_t i = 0; i < columnCount; i++) columnAt(i)->setVerticalPosition(sharedBar->position, false);
}

void ArrayListe::insertRow(size_t row, const char* const* cells) {
  if (!appending) settleRows();
  // Checked before packRow(), so a refused row leaves no block behind.
  if (!columnCount || row > getRowCount()) return;
  bool was = isDisplayed();
  if (was) undisplay();
  packRow(cells);
  for (size_t i = 0; i < columnCount; i++) columnAt(i)->insertItem(row, rowCells[i]);
  // A row put at a place the caller chose may break the order; only a table of at most one row is
  // still surely sorted.
  if (!appending) rowsInOrder = getRowCount() <= 1;
  updateRowLayout();
  alignToBar();
  if (was) display();
}

void ArrayListe::removeRow(size_t row) {
  settleRows();
  // Taken while the row is still in the lists, and freed only after every column has dropped its
  // pointer into it.
  char* block = columnCount && row < getRowCount() ? rowBlock(row) : nullptr;
  bool was = isDisplayed();
  if (was) undisplay();
  for (size_t i = 0; i < columnCount; i++) {
    Liste* l = columnAt(i);
    l->setHorizontalBarPolicy(BAR_WHEN_NEEDED);
    l->removeItem(row);
  }
  free(block);
  // Taking a row out leaves the others in order, so the flag changes only when the table becomes
  // empty and any earlier disorder is gone.
  if (getRowCount() == 0) rowsInOrder = 1;
  updateRowLayout();
  alignToBar();
  if (was) display();
}

void ArrayListe::setRow(size_t row, const char* const* cells) {
  settleRows();
  bool was = isDisplayed();
  if (was) undisplay();
  if (columnCount && row < getRowCount()) {
    // The old block lives until the new one is in every list, so the given cells may be texts of
    // this same row.
    char* old = rowBlock(row);
    packRow(cells);
    for (size_t i = 0; i < columnCount; i++) {
      Liste* l = columnAt(i);
      l->setHorizontalBarPolicy(BAR_WHEN_NEEDED);
      l->setItem(row, rowCells[i]);
    }
    free(old);
  }
  rowsInOrder = getRowCount() <= 1;
  updateRowLayout();
  if (was) display();
}

void ArrayListe::clear() {
  // The waiting rows are dropped with the rest, so sorting them first would be wasted work.
  firstUnplaced = kNoneUnplaced;
  rowsInOrder = 1;
  bool was = isDisplayed();
  if (was) undisplay();
  // Must come before the lists are emptied, as the blocks are found through column 0's items.
  freeRowBlocks();
  for (size_t i = 0; i < columnCount; i++) {
    Liste* l = columnAt(i);
    l->setHorizontalBarPolicy(BAR_WHEN_NEEDED);
    l->setItems(0, nullptr);
  }
  updateRowLayout();
  alignToBar();
  if (was) display();
}

void ArrayListe::setCell(size_t column, size_t row, const char* text) {
  if (column >= columnCount) return;
  settleRows();
  Liste* l = columnAt(column);
  bool before = l->isHorizontalBarShown();
  if (row < getRowCount()) {
    // The row's block is made again; the other cells keep their texts.
    char* old = rowBlock(row);
    for (size_t i = 0; i < columnCount; i++) rowCells[i] = columnAt(i)->items[row];
    rowCells[column] = const_cast<char*>(text);
    packRow(rowCells);
    // The other columns only get new addresses for equal texts, so they need no setItem(). Column
    // 0 in particular must point at the new block's start, for the block to be freed later.
    for (size_t i = 0; i < columnCount; i++)
      if (i != column) columnAt(i)->items.getArray()[row] = rowCells[i];
    l->setItem(row, rowCells[column]);
    free(old);
  }
  rowsInOrder = getRowCount() <= 1;
  // The table's layout changes only if the edited list gained or lost its horizontal bar.
  if (before == l->isHorizontalBarShown()) return;
  bool was = isDisplayed();
  if (was) undisplay();
  for (size_t i = 0; i < columnCount; i++) columnAt(i)->setHorizontalBarPolicy(BAR_WHEN_NEEDED);
  updateRowLayout();
  if (was) display();
}

// Zero fixes a column at its preferred size in that direction; any other value lets it stretch.
// Both arrays need an entry for each column.
void ArrayListe::setColumnPolicies(const u8* horizontal, const u8* vertical) {
  bool anyV = false, anyH = false;
  for (size_t i = 0; i < columnCount; i++) {
    InFenetreGroupe* g = columnGroup(i);
    Liste* l = columnAt(i);
    g->hPolicy = horizontal[i];
    g->vPolicy = vertical[i];
    l->hPolicy = horizontal[i] ? 128 : 0;
    l->vPolicy = vertical[i] ? 128 : 0;
    if (!horizontal[i]) {
      freezeWidth(g);
      g->setPreferredWidth(g->getMinWidth());
      freezeWidth(l);
    }
    if (!vertical[i]) {
      freezeHeight(g);
      freezeHeight(l);
    }
    anyV = anyV || vertical[i];
    anyH = anyH || horizontal[i];
  }
  ObjetEcran* barColumn = children[columnCount];
  ObjetEcran* targets[2] = {barColumn, sharedBar};
  for (ObjetEcran* o : targets) {
    o->hPolicy = 0;
    // The bar stretches in height only if some column does, so that it keeps to the lists' height.
    o->vPolicy = anyV ? 128 : 0;
    freezeWidth(o);
    if (!anyV) freezeHeight(o);
  }
  if (!anyV) vPolicy = 0;
  if (!anyH) hPolicy = 0;
}

void ArrayListe::display() {
  settleRows();
  // The lists take the bar's position before they are drawn, so all columns show the same rows.
  followSharedBar();
  InFenetreGroupe::display();
  Rectangle r = getScreenRect();
  bool disabled = !enabledBit();
  MouseDisable();
  u32 x = r.left;
  for (size_t i = 0; i + 1 < columnCount; i++) {
    // With the table at 5 and a first column 10 wide, the separator stands at 15 and the next
    // column starts at 16. The last column gets none.
    x += columnAt(i)->width();
    u32 y = r.top;
    if (hasHeaders) {
      tkColours(colour(CR_LABEL_TEXT), colour(CR_LABEL_BACK));
      tkGoto(x, y);
      tkWrite("|");
      y++;
    }
    tkColours(colour(disabled ? CR_LIST_TEXT_DISABLED : CR_LIST_TEXT), colour(CR_LIST_BACK));
    for (; y <= r.bottom; y++) {
      tkGoto(x, y);
      tkWrite("|");
    }
    x++;
  }
  // The shared bar is one line shorter when horizontal bars show, which leaves the corner below it
  // to be cleared here.
  if (columnCount && columnAt(0)->isHorizontalBarShown())
    tkFillSpaces(r.right, r.bottom, 1, colour(CR_LIST_BACK), colour(CR_LIST_BACK));
  MouseEnable();
}

void ArrayListe::redisplay() {
  settleRows();
  // Set by hand because the base class's display() is not called: only the lists are drawn, not
  // the headers or separators.
  flags |= OBJ_DISPLAYED;
  followSharedBar();
  for (size_t i = 0; i < columnCount; i++) columnAt(i)->display();
}

void ArrayListe::handleEvent(InputEvent& event) {
  // The lists act on row indexes, so the rows must be in their final places before a key or click
  // reaches them.
  settleRows();
  InFenetreGroupe::handleEvent(event);
}

// ---------------------------------------------------------------- ArraySimpleListe

ArraySimpleListe::SimpleListeIntoArray::SimpleListeIntoArray(ArrayListe* table, u32 enterCommand)
    : SimpleListe(enterCommand, nullptr, kAutoSizeRect, nullptr), inner(0), owner(table) {
  if (!enterCommand) setEnterCommand(0);
}

// A move in one column goes to the table, which then sets every column, this one included, with
// inner raised. The flag sends that second call to the base class; without it the two would call
// each other endlessly.
void ArraySimpleListe::SimpleListeIntoArray::setCurrentItem(size_t index) {
  if (inner)
    SimpleListe::setCurrentItem(index);
  else
    owner->setCurrentRow(index, this);
}

namespace {
Liste* makeSimple(ArrayListe* t, u32 command) { return new ArraySimpleListe::SimpleListeIntoArray(t, command); }
Liste* makeMulti(ArrayListe* t, u32 command) { return new ArrayMultiListe::MultiListeIntoArray(t, command); }
}  // namespace

ArraySimpleListe::ArraySimpleListe(u32 enterCommand, size_t count, const u32* widths,
                                   const StringArray* headers, const Rectangle& rect, u32* table)
    : ArrayListe(count, widths, headers, rect, table) {
  build(widths, headers, enterCommand, makeSimple);
}

void ArraySimpleListe::setCurrentRow(size_t row, Liste*) {
  settleRows();
  for (size_t i = 0; i < columnCount; i++) {
    SimpleListeIntoArray* l = static_cast<SimpleListeIntoArray*>(columnAt(i));
    l->inner = 1;
    l->setCurrentItem(row);
    l->inner = 0;
  }
  alignToBar();
}

// Gives the current row, read from column 0, as setCurrentRow() moves all columns together.
// Settling comes first because it may change that row's index.
size_t ArraySimpleListe::getActiveChildIndex() {
  settleRows();
  return columnCount ? columnAt(0)->current : 0;
}

// ---------------------------------------------------------------- ArrayMultiListe

ArrayMultiListe::MultiListeIntoArray::MultiListeIntoArray(ArrayListe* table, u32 enterCommand)
    : MultiListe(enterCommand, nullptr, kAutoSizeRect, nullptr), inner(0), owner(table) {
  if (!enterCommand) setEnterCommand(0);
}

void ArrayMultiListe::MultiListeIntoArray::setCurrentItem(size_t index) {
  if (inner)
    MultiListe::setCurrentItem(index);
  else
    owner->setCurrentRow(index, this);
}

ArrayMultiListe::ArrayMultiListe(u32 enterCommand, size_t count, const u32* widths,
                                 const StringArray* headers, const Rectangle& rect, u32* table)
    : ArrayListe(count, widths, headers, rect, table) {
  // This flag is what allows the waiting-row code to cast the columns to MultiListe, so it must
  // only be set where the factory makes such lists.
  markedColumns = 1;
  build(widths, headers, enterCommand, makeMulti);
}

void ArrayMultiListe::setCurrentRow(size_t row, Liste* source) {
  settleRows();
  MultiListe* from = dynamic_cast<MultiListe*>(source);
  // The mode of the list where the move began is copied to all columns, so that they treat their
  // marks alike. A null source, or one that is no MultiListe, gives mode 0.
  u32 mode = from ? from->selectionMode : 0;
  for (size_t i = 0; i < columnCount; i++) {
    MultiListeIntoArray* l = static_cast<MultiListeIntoArray*>(columnAt(i));
    l->inner = 1;
    l->selectionMode = mode;
    l->MultiListe::setCurrentItem(row);
    l->inner = 0;
  }
  alignToBar();
}

BasicArray<size_t> ArrayMultiListe::getSelectedRows() {
  settleRows();
  if (!columnCount) return BasicArray<size_t>();
  // Column 0 answers for the table, since selections are applied to every column alike.
  return static_cast<MultiListe*>(columnAt(0))->getSelectedIndices();
}

size_t ArrayMultiListe::getSelectedRowCount() {
  // The number of marks does not depend on row order, so waiting rows need not be settled.
  return columnCount ? static_cast<MultiListe*>(columnAt(0))->getSelectedCount() : 0;
}

void ArrayMultiListe::setSelectedRows(const BasicArray<size_t>& rows) {
  settleRows();
  for (size_t i = 0; i < columnCount; i++) {
    MultiListeIntoArray* l = static_cast<MultiListeIntoArray*>(columnAt(i));
    // With inner raised, a call to setCurrentItem() made while the selection is set stays in this
    // list instead of going back to the table.
    l->inner = 1;
    l->setSelectedIndices(rows);
    l->inner = 0;
  }
  alignToBar();
}
