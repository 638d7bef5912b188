// The structure window: chunks of a long repetition, navigation, quick access, search,
// text output and the edited bytes.
#include "structviews/fswindow.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/textfile.h"
#include "ui/dialog_fields.h"
#include "structviews/dialogs.h"
#include "structviews/hexfield.h"
#include "support/io_driver.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/layout.h"
#include "ui/listwindows.h"
#include "ui/widgets.h"
#include "views/display_host.h"

namespace {

// The pool request stays below what the checked allocator accepts.
const u64 kPoolLimit = 0x7FFFFF00ull;

// The estimate counts the objects; the bytes and texts they copy come from the pool too:
// room for twice the estimate, of which only the pages used are ever touched.
u64 poolSizeFor(u64 estimate) {
  // The comparison comes before the doubling, so the product never exceeds the limit: an estimate
  // of 1,000,000 asks for 2,000,000, and one of half the limit or more asks for the limit itself.
  return estimate < kPoolLimit / 2 ? 2 * estimate : kPoolLimit;
}

// An item number line: room for the last element's number, never narrower than 12.
u32 counterWidth(u64 lastElement) {
  u32 w = Ligne::widthForNumber(lastElement);
  return w < 12 ? 12 : w;
}

ScrollGroup* newScroll() {
  ScrollGroup* g = new ScrollGroup(kAutoSizeRect, nullptr);
  return g;
}

// The index of the scrolled group's child that holds the object, or NO_INDEX.
size_t childIndexOf(ScrolledGroup* group, ObjetEcran* object) {
  while (object && object->parent && object->parent != group) object = object->parent;
  // The climb ends either on a direct child of the group or on an object with no parent. The
  // second case, like a null object, has no index here.
  if (!object || object->parent != group) return NO_INDEX;
  return group->indexOf(object);
}

}  // namespace

// The chosen pointer starts null and is set by the caller once the list is built. The answer goes
// through it, so that it outlives the dialog.
ChoiceList::ChoiceList(const char* title, const char* text, const StringArray* rows)
    : FenetreListe(CMD_OK, title, text, rows, 0, 0, nullptr, nullptr, kAutoSizeRect),
      chosen(nullptr) {
  setKeyBinding(CMD_OK, KC_ENTER);
  setKeyBinding(CMD_CANCEL, KC_ESC);
}

// The base class handles the event first, and the test reads the event as it was left. A null
// pointer means that nobody waits for the index.
void ChoiceList::handleEvent(InputEvent& event) {
  FenetreListe::handleEvent(event);
  if (event.kind == EVENT_COMMAND && event.command == CMD_OK && chosen)
    *chosen = GetSelectedIndex();
}

// A step over elements of equal size. The position is written only on success. With 3 elements of
// 16 bytes in 100 bytes of data it goes 0, 16, 32, 48 and then refuses 64, so the end of the last
// element can be reached but not passed.
bool nextChunkStart(u8* data, u64 dataSize, u64* position, u64 elementSize, u32 count) {
  if (!data || *position >= dataSize) return false;
  u64 next = *position + elementSize;
  // A sum smaller than the position has wrapped around 64 bits, so it is refused like one that
  // reaches the end of the data.
  if (next < *position || next >= dataSize) return false;
  if (next > u64(count) * elementSize) return false;
  *position = next;
  return true;
}

// Opens the window on the chunk that holds a given data offset. An offset of 0, or a window
// without records, step function or chunk size, opens the first chunk without any walk.
FileSystemWindow::FileSystemWindow(const char* title, u64 size, u8* bytes, u64 count,
                                   T_FileSystemItemDesc* table, u32 perChunk,
                                   DisplayHost* owner, bool updateLinks, u64 elementToReach,
                                   UserParameter* param, u64 helpCount,
                                   T_FileSystemHelpEntry* helpPage, T_StepFunction step,
                                   u64 first, u64 last, SizeCounter* counter)
    : Fenetre(title, newScroll(), kAutoSizeRect, newColourTable()) {
  init(title, size, bytes, count, table, perChunk, owner, updateLinks, param, helpCount,
       helpPage, step, first, last, counter);
  // The size comes from sizeCounter, which init fills and which is all zeros when no counter is
  // given. The creation has to follow init also because init sets the pool to null.
  pool = MemPool::create(size_t(poolSizeFor(sizeCounter.bytes)));
  if (nbRecords && stepFunction && elementToReach != 0 && elementsPerChunk != 0) {
    u64 position = 0, reached = 0;
    // The target of all ones sets no limit on the steps: the offset or a failed step ends the
    // walk. What matters is the chunk lists it leaves. With 16-byte elements, 4 per chunk and
    // offset 100, the only start recorded is 64, so the window opens on bytes 64 to 127.
    walkTo(~u64(0), elementToReach, true, &position, &reached);
  }
  buildContent();
}

// Opens the chunk named by the last entry of the lists, which are copied. The window takes over
// the given pool, which it resets for its own items and deletes in its destructor.
FileSystemWindow::FileSystemWindow(const char* title, u64 size, u8* bytes, u64 count,
                                   T_FileSystemItemDesc* table,
                                   const VirtualArray<u64>& elements,
                                   const VirtualArray<u64>& offsets, u32 perChunk,
                                   DisplayHost* owner, bool updateLinks,
                                   UserParameter* param, u64 helpCount,
                                   T_FileSystemHelpEntry* helpPage, T_StepFunction step,
                                   u64 first, u64 last, SizeCounter* counter,
                                   MemPool* givenPool)
    : Fenetre(title, newScroll(), kAutoSizeRect, newColourTable()) {
  init(title, size, bytes, count, table, perChunk, owner, updateLinks, param, helpCount,
       helpPage, step, first, last, counter);
  chunkElements.addAll(elements);
  chunkOffsets.addAll(offsets);
  pool = MemPool::reset(givenPool);
  buildContent();
}

// Sets the members without building anything. Both constructors call it first, then fill the chunk
// lists and the pool, and call buildContent last, since that reads all of them.
void FileSystemWindow::init(const char*, u64 size, u8* bytes, u64 count,
                            T_FileSystemItemDesc* table, u32 perChunk, DisplayHost* owner,
                            bool updateLinks, UserParameter* param, u64 helpCount,
                            T_FileSystemHelpEntry* helpPage, T_StepFunction step, u64 first,
                            u64 last, SizeCounter* counter) {
  // The cast holds because both constructors pass the result of newScroll to the base class as its
  // content.
  scroll = static_cast<ScrollGroup*>(content);
  root = nullptr;
  // No item yet, none edited: the items built from here on start unmarked, and every mark
  // set while building is counted.
  modifiedMark = false;
  modifiedMarkAt = editMarkChanges;
  ownerDisplay = owner;
  parameter = param;
  chunkIndex = 0;
  topCounterLine = bottomCounterLine = nullptr;
  stepFunction = step;
  checksumScan = nullptr;
  checksumBase = 0;
  firstElementNumber = first;
  lastElementNumber = last;
  chunkStartOffset = chunkSize = 0;
  dataSize = size;
  data = bytes;
  // The owner's windowed content is asked for only when no bytes were given, so data and
  // contentSource are not both set here.
  contentSource = !bytes && owner ? owner->windowedContent() : nullptr;
  cursorOffset = 0;
  firstRootObject = endRootObject = 0;
  lineCounter = 0;
  // The window keeps its own copy of the table, which the destructor frees. The windows opened
  // from this one copy it again.
  copyDescriptorTable(&nbRecords, &records, count, table);
  pagedRecordIndex = 0;
  // Finds the record that is cut into chunks: the first repeated one when record 0 is not
  // repeated. Repeat words 0, 0, 5 give index 2, and records 0 and 1 then appear in the first
  // chunk only. Without a repeated record the index stays 0.
  if (stepFunction && nbRecords && records[0].repeatWord == 0)
    for (u64 i = 0; i < nbRecords; i++)
      if (records[i].repeatWord != 0) {
        pagedRecordIndex = i;
        break;
      }
  nbHelpEntries = helpCount;
  help = helpPage;
  pool = nullptr;
  sizeCounter.bytes = sizeCounter.lines = sizeCounter.items = 0;
  if (counter) sizeCounter = *counter;
  elementsPerChunk = perChunk;
  updateLinkedValues = updateLinks;
  lineEnd = "\n";
}

// The content goes first, because detachContent asks the pool which objects it holds. The pool can
// be deleted only after that.
FileSystemWindow::~FileSystemWindow() {
  detachContent();
  freeDescriptorTable(nbRecords, records);
  delete pool;
  pool = nullptr;
}

// Empties the window of its items, lines and registrations, for the destructor and for
// windowForLists. It can run twice: the second time it finds no root and no children.
void FileSystemWindow::detachContent() {
  ScrolledGroup* g = scrolledGroup();
  // Taken apart inactive: removing the active line of a live group would make it look for
  // the next line to activate, over every line left, at each removal.
  if (g && g->isActive()) g->deactivate();
  // The items and their screen objects live in the pool: when none of them owns anything
  // else, they go back whole with it when it is reset or destroyed, untouched: touching each
  // of them again to destroy it would cost more than building the chunk did.
  bool whole = pool && !pool->destroyEach && (!root || pool->contains(root));
  // One child outside the pool is enough to give up the shortcut, since that child has to be
  // destroyed by itself.
  for (size_t i = 0; g && whole && i < g->getChildCount(); i++) whole = pool->contains(g->getChild(i));
  if (whole) {
    root = nullptr;
    // The children are forgotten, not removed one by one, because their memory goes back with the
    // pool and nothing may touch them afterwards.
    if (g) g->forgetChildren();
    // No destructor runs on this path, so the count of live screen objects is lowered here by the
    // number placed in the pool. Without this it would grow with every chunk visited.
    ObjetEcran::liveObjects -= pool->placedScreenObjects;
    pool->placedScreenObjects = 0;
  }
  // On the shortcut root is already null and this does nothing. Otherwise the items are destroyed
  // here, and the loop below then removes the remaining children from the last one back.
  delete root;
  root = nullptr;
  modifiedMark = false;
  modifiedMarkAt = editMarkChanges;
  while (g && g->getChildCount()) g->remove(g->getChild(g->getChildCount() - 1));
  topCounterLine = bottomCounterLine = nullptr;
  // These arrays hold pointers to the items and lines that have just gone, so they must be emptied
  // before anything searches them again.
  labelTexts.clear();
  labelItems.clear();
  quickAccessNames.clear();
  quickAccessLines.clear();
  quickAccessPositions.clear();
}

// Reads how many steps make one numbered element from a label that starts with a star, digits and
// a percent sign: "*12%" gives 12. "*%", "*0%", "*12" and any other label give 1, so the result is
// never 0.
u64 FileSystemWindow::labelMultiplier() {
  if (pagedRecordIndex >= nbRecords) return 1;
  const char* label = records[pagedRecordIndex].label;
  if (!label || *label != '*') return 1;
  u64 n = 0;
  const char* p = label + 1;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + u64(*p - '0');
    p++;
    digits = true;
  }
  if (!digits || n == 0 || *p != '%') return 1;
  return n;
}

// Walks from offset 0 with the step function and rebuilds the chunk lists on the way, so a caller
// that may stay in its chunk has to save them first. True means that the target or the offset was
// reached. False means that the steps ran out, and reached then counts those done. When the offset
// ends the walk, reached is left unset.
bool FileSystemWindow::walkTo(u64 target, u64 stopOffset, bool stopAtOffset, u64* position,
                              u64* reached) {
  chunkElements.clear();
  chunkOffsets.clear();
  u64 N = labelMultiplier();
  u64 first = pagedRecordIndex < nbRecords ? records[pagedRecordIndex].elementNumber : 0;
  u64 firstScaled = first * N;
  // Elements numbered before the paged record are stepped over without counting towards a chunk.
  // With window numbers from 0, a paged record that starts at 2 and a multiplier of 1, two steps
  // are skipped.
  u64 skip = firstScaled > firstElementNumber ? firstScaled - firstElementNumber : 0;
  *position = 0;
  u64 steps = 0;
  while (steps < skip && steps < target) {
    if (!stepFunction(this, data, dataSize, position)) {
      *reached = steps;
      return false;
    }
    steps++;
    if (stopAtOffset && *position > stopOffset) return true;
  }
  // The offset lies in the part before the paged elements or right at its end. No start is
  // recorded, so the first chunk is the one to show.
  if (stopAtOffset && stopOffset <= *position) return true;
  // Steps and elements differ by the multiplier: with 2 steps per element and 100 elements per
  // chunk, a start is recorded every 200 steps while the element number grows by 100.
  u64 perChunk = N * u64(elementsPerChunk ? elementsPerChunk : 1);
  u64 lastStart = first;
  u64 counted = 0;
  while (steps < target) {
    u64 before = *position;
    if (!stepFunction(this, data, dataSize, position)) {
      *reached = steps;
      return false;
    }
    if (*position <= before) {  // a step that does not advance ends the walk
      *position = before;
      *reached = steps;
      return false;
    }
    // Tested before a start is recorded, so that the last start in the list is never beyond the
    // wanted offset.
    if (stopAtOffset && *position > stopOffset) return true;
    steps++;
    counted++;
    if (elementsPerChunk && counted % perChunk == 0) {
      lastStart += elementsPerChunk;
      // Both lists grow together: entry i holds the first element and the data offset of chunk i +
      // 1. The first chunk has no entry.
      chunkElements.add(lastStart);
      chunkOffsets.add(*position);
    }
  }
  *reached = steps;
  return true;
}

// Builds the navigation rows and the items of one chunk. It expects the chunk lists to end with
// the start of the chunk to show, and adds the start of the next one when there is more.
void FileSystemWindow::buildContent() {
  PoolFillScope arraysFromPool(pool);
  // Nearly every item registers its label: one block for the chunk, not a regrowth per 16.
  size_t expectedLabels = sizeCounter.items < 65536 ? size_t(sizeCounter.items) : 65536;
  labelTexts.reserve(expectedLabels);
  labelItems.reserve(expectedLabels);
  ScrolledGroup* g = scrolledGroup();
  // The number of recorded starts is the index of this chunk, and the last start is its offset. An
  // entry too many in the lists would open the wrong chunk.
  chunkIndex = chunkOffsets.getCount();
  chunkStartOffset = chunkIndex ? chunkOffsets[size_t(chunkIndex - 1)] : 0;
  T_FileSystemItemDesc rootRecord;
  memset(&rootRecord, 0, sizeof rootRecord);
  rootRecord.kind = T_FileSystemItemDesc::ColumnGroup;
  BasicArray<T_FileSystemItemDesc> later;
  // The first chunk takes the whole table. A later one takes a copy of the records from the paged
  // one on, so that changing the repeat count below leaves the window's own table as it was for
  // the next windows.
  if (chunkIndex == 0 || pagedRecordIndex >= nbRecords) {
    rootRecord.children = records;
    rootRecord.nbChildren = nbRecords;
  } else {
    u64 E = chunkElements[size_t(chunkIndex - 1)];
    u64 from = pagedRecordIndex;
    // The chunk starts after the last element, so it shows what follows the repetition: the first
    // record past the paged one that is not repeated. If there is none, the last record is shown
    // once, with its repetition cleared.
    if (E > lastElementNumber) {
      while (from < nbRecords && (from == pagedRecordIndex || records[from].repeatWord != 0)) from++;
      if (from >= nbRecords) from = nbRecords - 1;
      for (u64 i = from; i < nbRecords; i++) later.add(records[i]);
      if (later[0].repeatWord != 0) later[0].repeatWord = 0;
    } else {
      for (u64 i = from; i < nbRecords; i++) later.add(records[i]);
      T_FileSystemItemDesc& r = later[0];
      // A repeat word of n stands for n + 1 elements, and 0 for a record that is not repeated. A
      // single element left over therefore needs REPEAT_ONCE_NUMBERED to keep its number.
      u32 w = r.repeatWord;
      if (w > REPEAT_TO_END && w < REPEAT_TO_LAST_ENTRY) {
        u64 remaining = lastElementNumber + 1 > E ? lastElementNumber + 1 - E : 0;
        // Bits 16 to 30 hold a signed 15-bit number: 0x7FFE reads as -2. A negative one leaves
        // that many elements off the end, so 10 remaining elements become 8 and the repeat word 7.
        i64 a = i64((w >> 16) & 0x7FFF);
        if (a & 0x4000) a -= 0x8000;
        if (a < 0 && remaining >= u64(-a)) remaining -= u64(-a);
        if (remaining <= 1)
          r.repeatWord = REPEAT_ONCE_NUMBERED;
        else if (remaining - 1 >= REPEAT_ONCE_NUMBERED)
          r.repeatWord = REPEAT_ONCE_NUMBERED - 1;
        else
          r.repeatWord = u32(remaining - 1);
      } else if (w >= 1 && w < REPEAT_ONCE_NUMBERED) {
        // Counts the elements shown in earlier chunks. For a word of 9, ten elements from 0, a
        // chunk starting at 4 gets 5, which covers elements 4 to 9. One starting at 9 gets the
        // single numbered form, and one starting beyond that gets 0.
        u64 done = E - records[pagedRecordIndex].elementNumber;
        if (done <= w)
          r.repeatWord = done == w ? REPEAT_ONCE_NUMBERED : u32(w - done);
        else
          r.repeatWord = 0;
      }
      // The numbering goes on from the earlier chunks instead of starting again at the record's
      // first number.
      r.elementNumber = E;
    }
    // The root points into the local array, which therefore has to stay unchanged until the root
    // has been built.
    rootRecord.children = &later[0];
    rootRecord.nbChildren = later.getCount();
  }
  InFenetreGroupe* topRow = nullptr;
  if (stepFunction) {
    topRow = new (pool) InFenetreGroupe(new (pool) LineLayout(), kAutoSizeRect, nullptr);
    topRow->setMargins(1, 1, 1, 1);
    topRow->setAlignment(OBJ_CENTRE_H);
    topRow->vPolicy = 0;
    if (chunkIndex > 0)
      topRow->add(new (pool) Bouton(FSW_PREVIOUS, "Previous", 0, 0, ~u64(0), nullptr, nullptr));
    // The two rows use different commands, so that goToItemCommand knows which of the two number
    // fields to read.
    topRow->add(new (pool) Bouton(FSW_GOTO_TOP, "Go to item:", 0, 0, ~u64(0), nullptr, nullptr));
    topCounterLine = new (pool) LigneNum(FSW_GOTO_TOP, &kAutoSizeRect, nullptr);
    topCounterLine->setMinWidth(counterWidth(lastElementNumber));
    topCounterLine->setPreferredWidth(counterWidth(lastElementNumber));
    topRow->add(topCounterLine);
    g->add(topRow);
  }
  // Together with endRootObject this brackets the children added by the items and leaves out the
  // navigation rows. cursorInItems relies on it, so no row may be added between the two.
  firstRootObject = g->getChildCount();
  u64 at = chunkStartOffset;
  // Building the items moves the position from the start of the chunk to its end. The chunk's size
  // and the start of the next chunk both come from it.
  root = new (pool) FileSystemItemGroup(&rootRecord, &lineCounter, elementsPerChunk, false, &at,
                                 nullptr, data, dataSize, g, this);
  endRootObject = g->getChildCount();
  cursorOffset = chunkStartOffset;
  chunkSize = at - chunkStartOffset;
  bool recorded = false;
  // Another chunk exists only if the items were cut by the chunk size and data remains. In a first
  // chunk of 100 elements numbered from 0, the start recorded is element 100 at the offset where
  // building stopped.
  if (stepFunction && elementsPerChunk && root->cutByChunk && at < dataSize) {
    u64 base = chunkIndex ? chunkElements[size_t(chunkIndex - 1)]
                          : (pagedRecordIndex < nbRecords ? records[pagedRecordIndex].elementNumber : 0);
    chunkElements.add(base + elementsPerChunk);
    chunkOffsets.add(at);
    recorded = true;
    // The top row is already in the group, but whether a next chunk exists is known only now that
    // the items are built.
    topRow->add(new (pool) Bouton(FSW_NEXT, "Next", 0, 0, ~u64(0), nullptr, nullptr));
  }
  if (stepFunction) {
    InFenetreGroupe* bottomRow = new (pool) InFenetreGroupe(new (pool) LineLayout(), kAutoSizeRect, nullptr);
    bottomRow->setMargins(1, 1, 1, 1);
    bottomRow->setAlignment(OBJ_CENTRE_H);
    bottomRow->vPolicy = 0;
    if (chunkIndex > 0)
      bottomRow->add(new (pool) Bouton(FSW_PREVIOUS, "Previous", 0, 0, ~u64(0), nullptr, nullptr));
    bottomRow->add(new (pool) Bouton(FSW_GOTO_BOTTOM, "Go to item:", 0, 0, ~u64(0), nullptr, nullptr));
    bottomCounterLine = new (pool) LigneNum(FSW_GOTO_BOTTOM, &kAutoSizeRect, nullptr);
    bottomCounterLine->setMinWidth(counterWidth(lastElementNumber));
    bottomCounterLine->setPreferredWidth(counterWidth(lastElementNumber));
    bottomRow->add(bottomCounterLine);
    if (hasNextChunk())
      bottomRow->add(new (pool) Bouton(FSW_NEXT, "Next", 0, 0, ~u64(0), nullptr, nullptr));
    g->add(bottomRow);
  }
  if (chunkIndex > 0) g->marginTop = 1;
  if (recorded) g->marginBottom = 1;
  g->hPolicy = g->vPolicy = 128;
  if (help && nbHelpEntries) setKeyBinding(CMD_HELP, KC_F1);
  dropIncompleteQuickAccessEntries(true);
  // Every row of the new window's group was built here, none yet placed, shown or measured.
  g->markChildrenNew();
}

// ---------------------------------------------------------------- navigation

FileSystemWindow* FileSystemWindow::windowForLists() {
  // Ends this window's content and opens a window on the chunk that the lists name. The items must
  // be detached before the pool is handed on, because the new window resets it. Afterwards this
  // window has neither root nor pool.
  detachContent();
  MemPool* handed = pool;
  pool = nullptr;
  // The estimate leaves out what factories build: a chunk that found the pool full passes
  // on a pool twice as large, so that the next one fits and can be given back whole.
  if (handed && handed->overflowed && handed->size <= kPoolLimit / 2) {
    // The old pool is empty by now, so nothing has to be copied. The test against half the limit
    // keeps the doubled size within it.
    size_t larger = handed->size * 2;
    delete handed;
    handed = MemPool::create(larger);
  }
  FileSystemWindow* next =
      new FileSystemWindow(title, dataSize, data, nbRecords, records, chunkElements,
                           chunkOffsets, elementsPerChunk, ownerDisplay, updateLinkedValues,
                           parameter, nbHelpEntries, help, stepFunction, firstElementNumber,
                           lastElementNumber, &sizeCounter, handed);
  // init clears the checksum members of a new window, so they have to be carried over after
  // construction.
  next->checksumScan = checksumScan;
  next->checksumBase = checksumBase;
  return next;
}

// Keeps one start more than the current index, the one recorded while building. From chunk 2 the
// lists keep 3 entries and chunk 3 opens. The new window reads the bytes given here.
FileSystemWindow* FileSystemWindow::nextWindow(u8* bytes) {
  if (!hasNextChunk()) return nullptr;
  data = bytes;
  while (chunkOffsets.getCount() > chunkIndex + 1) {
    chunkOffsets.remove(chunkOffsets.getCount() - 1);
    chunkElements.remove(chunkElements.getCount() - 1);
  }
  return windowForLists();
}

FileSystemWindow* FileSystemWindow::previousWindow(u8* bytes) {
  if (chunkIndex == 0) return nullptr;
  data = bytes;
  // Both the next chunk's start and this chunk's own have to go: from chunk 2 one entry is left,
  // which opens chunk 1.
  while (chunkOffsets.getCount() > chunkIndex - 1) {
    chunkOffsets.remove(chunkOffsets.getCount() - 1);
    chunkElements.remove(chunkElements.getCount() - 1);
  }
  return windowForLists();
}

// Returns a new window when the item is in another chunk. Null means either a refusal, with a
// message shown, or an item of the current chunk, to which the cursor has been moved. The offset
// is written in both cases of success.
FileSystemWindow* FileSystemWindow::openAtItem(u64 n, u8* bytes, u64* offsetOut) {
  if (!nbRecords || !stepFunction) return nullptr;
  data = bytes;
  // Besides giving the message, this test keeps the subtraction in the walk's target from
  // wrapping.
  if (n < firstElementNumber) {
    char* m = formatHeapText("Value shall be at least " PRINT_U64 ".", firstElementNumber);
    printError(m);
    free(m);
    return nullptr;
  }
  // The walk clears and refills the lists. They are put back whenever this window stays open, as
  // they describe the chunk it shows.
  BasicArray<u64> savedElements(chunkElements), savedOffsets(chunkOffsets);
  u64 position = 0, reached = 0;
  if (!walkTo(n - firstElementNumber, 0, false, &position, &reached)) {
    chunkElements = savedElements;
    chunkOffsets = savedOffsets;
    char* m = formatHeapText("Value shall be between " PRINT_U64 " and " PRINT_U64 ".",
                             firstElementNumber, firstElementNumber + reached);
    printError(m);
    free(m);
    return nullptr;
  }
  if (offsetOut) *offsetOut = position;
  // The difference is compared with the size, rather than adding start and size, and the first
  // test keeps that difference from wrapping.
  if (position >= chunkStartOffset && position - chunkStartOffset < chunkSize) {
    chunkElements = savedElements;
    chunkOffsets = savedOffsets;
    setPosition(position);
    return nullptr;
  }
  // The walk stopped at the item, so the last start it recorded is that of the chunk holding it.
  return windowForLists();
}

// Walks the data to learn how far the elements really go, then restores the lists. If the last
// number is 500 but the steps from 0 fail after 120, the answer is 120. It steps over every
// element up to there, so it is not free on long data.
u64 FileSystemWindow::reachableLastElement() {
  if (!nbRecords || !stepFunction || lastElementNumber <= firstElementNumber)
    return lastElementNumber;
  BasicArray<u64> savedElements(chunkElements), savedOffsets(chunkOffsets);
  u64 position = 0, reached = 0;
  bool all = walkTo(lastElementNumber - firstElementNumber, 0, false, &position, &reached);
  chunkElements = savedElements;
  chunkOffsets = savedOffsets;
  return all ? lastElementNumber : firstElementNumber + reached;
}

FileSystemWindow* FileSystemWindow::goToItemCommand(i32 command, u8* bytes, u64* offsetOut) {
  u64 n = 0;
  // The range offered is the one the walk enforces, not the builder's estimate.
  if (bytes) data = bytes;
  // The number comes from the field in the row whose button was pressed. A field that does not
  // exist, or a number refused by the check, ends the command with null.
  if (u32(command) == FSW_GOTO_TOP || u32(command) == FSW_GOTO_BOTTOM) {
    LigneNum* l = u32(command) == FSW_GOTO_TOP ? topCounterLine : bottomCounterLine;
    if (!l) return nullptr;
    if (!checkNumberField(l, &n, firstElementNumber, reachableLastElement(), "item to reach"))
      return nullptr;
  } else if (u32(command) == FSW_GOTO_ASK) {
    if (!userInterface) return nullptr;
    bool cancelled = false;
    userInterface->openNumberEntry("Go to item", "Please give item number.", firstElementNumber,
                                   reachableLastElement(), nullptr, nullptr, nullptr, nullptr);
    n = userInterface->runNumberEntry(&cancelled);
    userInterface->closeNumberEntry();
    if (cancelled) return nullptr;
  } else {
    return nullptr;
  }
  return openAtItem(n, bytes, offsetOut);
}

// ---------------------------------------------------------------- positions and bytes

bool FileSystemWindow::setPosition(u64 at) {
  // Moves the cursor to a data offset, brought into the chunk first: for a start of 64 and a size
  // of 48, anything above 111 becomes 111. False means that no item took the focus, and
  // cursorOffset is then unchanged.
  if (!root) return false;
  u64 size = root->getSize();
  u64 last = size ? chunkStartOffset + size - 1 : chunkStartOffset;
  if (at < chunkStartOffset) at = chunkStartOffset;
  if (at > last) at = last;
  u64 p = chunkStartOffset;
  // The items are placed again from the chunk's start before the search, so that it works on
  // current offsets.
  root->place(&p);
  if (!root->focusIfContains(at)) return false;
  cursorOffset = at;
  return true;
}

// Returns a new buffer that the caller has to free. It starts as a copy of the data, so bytes
// outside this chunk stay as they were, and the items then write their values over it.
u8* FileSystemWindow::getEditedContent() {
  u8* out = (u8*)allocateMemory(dataSize);
  if (data && dataSize) memcpy(out, data, size_t(dataSize));
  if (!root) return out;
  u64 p = chunkStartOffset;
  root->place(&p);
  saveCursorOffset();
  root->writeValue(chunkStartOffset, out, dataSize);
  return out;
}

void FileSystemWindow::setCounterValue(u32 value) {
  if (topCounterLine) topCounterLine->SetValue(value);
}

// Asking every item is costly, so the answer is kept until editMarkChanges moves. An edit that
// changed a mark without changing that counter would go unnoticed here.
bool FileSystemWindow::isModified() {
  if (modifiedMarkAt != editMarkChanges) {
    modifiedMark = itemsModified();
    modifiedMarkAt = editMarkChanges;
  }
  return modifiedMark;
}

bool FileSystemWindow::cursorInItems() {
  // The lines of the items sit in the scrolled group's children built with the root, and an
  // active line is held through the active child of each group above it: when that child
  // of the scrolled group is none of the root's, no field holds the cursor and the walk over
  // every item (thousands a chunk) is spared.
  ScrolledGroup* g = scrolledGroup();
  if (!g) return false;
  size_t active = g->activeIndex;
  return active < g->getChildCount() && active >= firstRootObject && active < endRootObject;
}

void FileSystemWindow::saveCursorOffset() {
  if (!root || !cursorInItems()) return;
  u64 c = root->getCursorOffset();
  // This value is no offset: it is dropped and the last real offset stays.
  if (c != 0xFFFFFFFFull) cursorOffset = c;
}

void FileSystemWindow::deactivate() {
  // Saved before the base class deactivates the window, since the offset is found through the
  // active line, which is lost afterwards.
  if (isActive()) saveCursorOffset();
  Fenetre::deactivate();
}

// ---------------------------------------------------------------- registration

void FileSystemWindow::addQuickAccessEntry(const char* name, ObjetEcran* l) {
  quickAccessNames.add(name ? name : "");
  quickAccessLines.add(l);
  // The number of children at this moment marks where the entry belongs. The search and the quick
  // access view fall back on it when the entry has no line.
  quickAccessPositions.add(scrolledGroup()->getChildCount());
  if (l) {
    // Entries registered before any line existed take this one, back to the nearest entry that has
    // a line. After two entries without a line, a third with line L gives L to all three.
    for (size_t i = quickAccessLines.getCount() - 1; i > 0; i--) {
      if (quickAccessLines[i - 1]) break;
      quickAccessLines[i - 1] = l;
    }
  }
}

// Completes the last entry. Without fillOnly the line replaces that entry's own line. With it,
// only entries still lacking a line receive it, back to the nearest one that has a line.
void FileSystemWindow::appendQuickAccessText(const char* text, ObjetEcran* l, bool fillOnly) {
  size_t n = quickAccessNames.getCount();
  if (n == 0) return;
  if (text) {
    const char* old = quickAccessNames[n - 1];
    // The space would separate this text from an earlier part, and there is none yet.
    if (!*old && *text == ' ') text++;
    char* joined = formatHeapText("%s%s", old, text);
    quickAccessNames.set(joined, n - 1);
    free(joined);
  }
  if (l) {
    size_t from = n;
    if (!fillOnly) {
      quickAccessLines[n - 1] = l;
      from = n - 1;
    }
    for (size_t i = from; i > 0; i--) {
      if (quickAccessLines[i - 1]) break;
      quickAccessLines[i - 1] = l;
    }
  }
}

// With all false, the removal stops at the first complete entry from the end. With all true, the
// whole list is checked. Going backwards keeps the indexes still to visit valid, and the three
// arrays are cut together because they share their indexes.
void FileSystemWindow::dropIncompleteQuickAccessEntries(bool all) {
  for (size_t i = quickAccessNames.getCount(); i > 0; i--) {
    bool complete = quickAccessLines[i - 1] && *quickAccessNames[i - 1];
    if (complete) {
      if (!all) break;
      continue;
    }
    quickAccessNames.remove(i - 1);
    quickAccessLines.remove(i - 1);
    quickAccessPositions.remove(i - 1);
  }
}

// A text and its item share one index, which searchFieldName uses to get from a matching label to
// its field.
void FileSystemWindow::registerLabel(const char* text, FileSystemItem* item) {
  labelTexts.add(text);
  labelItems.add(item);
}

// ---------------------------------------------------------------- events

ObjetEcran* FileSystemWindow::focusedLine() {
  // Follows the active child down from the scrolled group. An object that has no active object, or
  // names itself, ends the descent, so the result can also be a group.
  ObjetEcran* o = scrolledGroup();
  while (o) {
    ObjetEcran* a = o->getActiveObject();
    if (!a || a == o) break;
    o = a;
  }
  return o;
}

// Tries the given item line and the ten after it, so that a label without a field of its own leads
// to a field just below it.
ObjetEcran* FileSystemWindow::lineNear(u64 itemIndex) {
  if (!root) return nullptr;
  for (u64 k = 0; k <= 10; k++) {
    FileSystemItem* it = root->itemAtLine(itemIndex + k);
    if (it && it->line) return it->line;
  }
  return nullptr;
}

void FileSystemWindow::handleEvent(InputEvent& event) {
  // Saved first, because handling the event may move the focus off the field.
  saveCursorOffset();
  if (isActive() && event.kind == EVENT_KEY) {
    u32 k = event.key;
    // These keys are taken before any field sees them. When the move is not possible the event is
    // cleared, so the key has no other effect.
    if (k == KC_ALT('N') || k == KC_ALT('P') || k == KC_ALT('L')) {
      if (k == KC_ALT('N') && isPaged() && hasNextChunk())
        event.setCommand(FSW_NEXT);
      else if (k == KC_ALT('P') && isPaged() && chunkIndex > 0)
        event.setCommand(FSW_PREVIOUS);
      else if (k == KC_ALT('L') && isPaged())
        event.setCommand(FSW_GOTO_ASK);
      else
        event.setNone();
      return;
    }
  }
  // The kind is noted beforehand, since handling the key may turn the event into a command or
  // clear it.
  bool key = event.kind == EVENT_KEY;
  if (key) keepFocusOnField();
  Fenetre::handleEvent(event);
  if (key) keepFocusOnField();
  if (event.kind == EVENT_COMMAND) {
    u32 c = event.command;
    if (c >= FIELD_COMMAND && c <= FIELD_COMMAND_LAST && root) {
      u32 command = c;
      // The items may replace the command: what they leave is passed on, and 0 means that it is
      // used up. The items are then placed again, so that the cursor offset saved next matches
      // their current layout.
      if (root->handleCommand(&command)) {
        if (command)
          event.setCommand(command);
        else
          event.setNone();
      }
      u64 p = chunkStartOffset;
      root->place(&p);
      saveCursorOffset();
    } else if (c == CMD_HELP && help && nbHelpEntries) {
      event.setNone();
      if (userInterface) {
        char* text = checkedStrdup("");
        for (u64 i = 0; i < nbHelpEntries; i++) {
          if (help[i].text) appendString(&text, help[i].text);
          if (help[i].linkLabel) appendString(&text, help[i].linkLabel);
        }
        userInterface->showHelp(text);
        free(text);
      }
    }
    return;
  }
  // Only a character that nothing above has used gets here. It becomes the first letter of a
  // search among the labels.
  if (event.kind == EVENT_KEY && event.key >= 32 && event.key <= 255 && labelTexts.getCount()) {
    u32 k = event.key;
    event.setNone();
    searchFieldName(k, event);
  }
}

bool FileSystemWindow::reviewChecksums(const u8* before, u8* after, ChecksumReview* review) {
  // Without a scan or a buffer there is nothing to review, and the result is true.
  if (!checksumScan || !after) return true;
  u64 p = chunkStartOffset;
  if (root) root->place(&p);
  return checksumScan(this, before, after, review);
}

// Goes down from the root, at each level into the first child whose bytes include the offset.
// Children of size 0 are passed over, as they contain no byte. A result that is not a numeric line
// gives null. The offsets are those of the last placement of the items.
FileSystemItem* FileSystemWindow::fieldAt(u64 offset) {
  FileSystemItem* item = root;
  while (item) {
    FileSystemItemGroup* group = dynamic_cast<FileSystemItemGroup*>(item);
    if (!group) break;
    FileSystemItem* inside = nullptr;
    for (size_t i = 0; i < group->children.getCount() && !inside; i++) {
      FileSystemItem* child = group->children[i];
      u64 n = child->getSize();
      if (n && offset >= child->offset && offset - child->offset < n) inside = child;
    }
    item = inside;
  }
  return dynamic_cast<FileSystemItemNumericLine*>(item) ? item : nullptr;
}

// PgUp and PgDn hand the focus to the scroll bar, and so do a Down or a Tab past the last
// field and a click on the bar. The bar shows no cursor and takes only its own keys: Enter
// on the field still drawn under the eye, or a digit typed into it, would be lost without a
// sign. Around every key the focus goes back into the fields: to the field that had it when
// the page still shows it, else to the first field the page shows.
void FileSystemWindow::keepFocusOnField() {
  if (!scroll || !isActive() || !scroll->isActive()) return;
  ScrolledGroup* g = scrolledGroup();
  // From here on the focus is moved only if the scroll bar itself holds it. Any other active
  // object is left alone.
  if (g->isActive() || !scroll->scrollBar || scroll->getActiveObject() == nullptr) return;
  if (scroll->activeIndex >= scroll->getChildCount() ||
      scroll->getChild(scroll->activeIndex) != scroll->scrollBar)
    return;
  size_t remembered = g->rememberedIndex;
  if (remembered < g->getChildCount() && g->getChild(remembered)->isEnabled() &&
      scroll->activateObject(g->getChild(remembered), ACTIVATE_RESTORE))
    return;
  // The remembered child could not take the focus, so it is forgotten before the group is
  // activated and the next field looked for. If the group has no field to offer, the focus goes
  // back to the bar.
  g->rememberedIndex = NO_INDEX;
  if (scroll->activateObject(g, ACTIVATE_KEEP) && !g->activateNext(true))
    scroll->activateObject(scroll->scrollBar, ACTIVATE_KEEP);
}

void FileSystemWindow::searchFieldName(u32 firstKey) {
  InputEvent e;
  e.reset();
  searchFieldName(firstKey, e);
}

// Gathers the term from keys typed in quick succession, then lists the labels that contain it in
// any case of letters. The field picked in the list becomes the active one.
void FileSystemWindow::searchFieldName(u32 firstKey, InputEvent& event) {
  char term[128];
  u32 len = 0;
  term[len++] = char(firstKey);
  term[len] = 0;
  u32 polls = 0;
  // The term is complete after 20 polls in a row without an event, and each further character
  // starts that count again.
  while (polls < 20) {
    if (toolkitConsole.poll(event) && event.kind != EVENT_NONE) {
      if (event.kind == EVENT_KEY && event.key >= 32 && event.key <= 255) {
        // The array holds 127 characters and the final zero. Further characters are swallowed but
        // still prolong the wait.
        if (len < 127) {
          term[len++] = char(event.key);
          term[len] = 0;
        }
        event.setNone();
        polls = 0;
        continue;
      }
      // Any other event gives up the search and is put back for the normal handling.
      event.pushBack();
      return;
    }
    toolkitConsole.pause(50);
    polls++;
  }
  event.setNone();
  StringArray rows;
  BasicArray<ObjetEcran*> targets;
  for (size_t i = 0; i < labelTexts.getCount(); i++) {
    const char* label = labelTexts[i];
    if (!label || !findSubstringNoCase(label, term)) continue;
    FileSystemItem* item = labelItems[i];
    // The field's own line is preferred. When the item has none, or only its label, a line just
    // below is looked for, and the label remains as the last resort.
    ObjetEcran* l = item->line && item->line != item->labelTexte ? item->line
                                                                   : lineNear(item->lineNumber);
    if (!l) l = item->line;
    const char* entry = nullptr;
    size_t at = childIndexOf(scrolledGroup(), l);
    // The last entry at or before the field's place wins and is put in front of the label, which
    // tells apart fields of the same name in different parts.
    for (size_t q = 0; q < quickAccessNames.getCount(); q++) {
      size_t pos = quickAccessLines[q] ? childIndexOf(scrolledGroup(), quickAccessLines[q])
                                       : size_t(quickAccessPositions[q]);
      if (pos != NO_INDEX && at != NO_INDEX && pos <= at) entry = quickAccessNames[q];
    }
    char* row = entry ? formatHeapText("%s %s", entry, label) : checkedStrdup(label);
    rows.add(row);
    free(row);
    // Added even when null, so that the index chosen in the list fits both arrays. A null target
    // is tested before it is activated.
    targets.add(l);
  }
  if (rows.getCount() == 0) {
    char* m = formatHeapText("No field's name contains searched term:\n\"%s\"", term);
    showInformation("Searched fields", m);
    free(m);
    return;
  }
  ChoiceList* list = new ChoiceList("Searched fields", nullptr, &rows);
  size_t chosen = NO_INDEX;
  list->chosen = &chosen;
  u32 c = runStructureDialog(list);
  if (c == CMD_OK && chosen < targets.getCount() && targets[chosen])
    activateObject(targets[chosen], ACTIVATE_FIRST);
}

// ---------------------------------------------------------------- quick access

namespace {

// The dialog is deleted once it has run: what it answers goes to the caller's variables.
class QuickAccessDialog : public Dialogue {
 public:
  QuickAccessDialog(size_t* chosenOut, u64* numberOut)
      : Dialogue("Quick access view", nullptr), list(nullptr), number(nullptr),
        chosen(chosenOut), itemNumber(numberOut) {}
  void handleEvent(InputEvent& event) override {
    Dialogue::handleEvent(event);
    if (event.kind != EVENT_COMMAND) return;
    if (event.command == FSW_GOTO_ASK) {
      bool error = false;
      const char* t = number && number->buffer ? number->buffer : "";
      u64 v = *t ? parseUnsignedDecimal(t, &error) : 0;
      // An empty or invalid number clears the event, so the command goes no further and the number
      // can be corrected.
      if (!*t || error) {
        event.setNone();
        printError("Invalid value set in requested item number.");
        return;
      }
      *itemNumber = v;
    } else if (event.command == CMD_OK && list) {
      *chosen = list->current;
    }
  }
  // The list and the number field are filled in by quickAccessView and stay null when they are not
  // shown, hence the tests above.
  SimpleListe* list;
  LigneNum* number;
  size_t* chosen;
  u64* itemNumber;
};

}  // namespace

// A jump inside the chunk is done here and gives 0, as does leaving the dialog. Next, previous and
// go to item are returned for the caller to carry out, the last one with its number.
u32 FileSystemWindow::quickAccessView(u64* itemNumberOut) {
  size_t chosen = NO_INDEX;
  u64 number = 0;
  QuickAccessDialog* d = new QuickAccessDialog(&chosen, &number);
  ObjetEcran* contents[3];
  size_t n = 0;
  if (isPaged()) {
    // These objects are created outside the chunk's pool, because they go with the dialog while
    // the pool stays with the window.
    InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
    row->setAlignment(OBJ_CENTRE_H);
    if (chunkIndex > 0)
      row->add(new Bouton(FSW_PREVIOUS, "Previous", 0, 0, ~u64(0), nullptr, nullptr));
    row->add(new Bouton(FSW_GOTO_ASK, "Go to item:", 1, KC_ALT('G'), 0, nullptr, nullptr));
    d->number = new LigneNum(FSW_GOTO_ASK, &kAutoSizeRect, nullptr);
    d->number->setMinWidth(counterWidth(lastElementNumber));
    d->number->setPreferredWidth(counterWidth(lastElementNumber));
    row->add(d->number);
    if (hasNextChunk()) row->add(new Bouton(FSW_NEXT, "Next", 0, 0, ~u64(0), nullptr, nullptr));
    contents[n++] = row;
  }
  // Copied in the order of the names, so the index answered by the dialog also finds the line to
  // activate.
  BasicArray<ObjetEcran*> lines(quickAccessLines);
  if (quickAccessNames.getCount()) {
    contents[n++] = new Texte("Item to reach in current window:", nullptr, nullptr);
    d->list = new SimpleListe(CMD_OK, &quickAccessNames, kAutoSizeRect, nullptr);
    // The last entry at or before the focused line is preselected, or the first one when the focus
    // comes before every entry.
    size_t at = childIndexOf(scrolledGroup(), focusedLine());
    size_t pick = 0;
    for (size_t q = 0; q < quickAccessNames.getCount(); q++) {
      size_t pos = quickAccessLines[q] ? childIndexOf(scrolledGroup(), quickAccessLines[q])
                                       : size_t(quickAccessPositions[q]);
      if (at != NO_INDEX && pos != NO_INDEX && pos <= at) pick = q;
    }
    d->list->setCurrentItem(pick);
    contents[n++] = d->list;
  } else {
    contents[n++] = new Texte("No quick access definition is available.", nullptr, nullptr);
  }
  d->Build(n, contents, 0, 0, nullptr, 0, kAutoSizeRect);
  d->setKeyBinding(CMD_CANCEL, KC_ESC);
  u32 c = runStructureDialog(d);
  if (c == CMD_OK) {
    if (chosen < lines.getCount() && lines[chosen]) activateObject(lines[chosen], ACTIVATE_FIRST);
    return 0;
  }
  if (c == FSW_NEXT || c == FSW_PREVIOUS) return c;
  if (c == FSW_GOTO_ASK) {
    if (itemNumberOut) *itemNumberOut = number;
    return FSW_GOTO_ASK;
  }
  return 0;
}

// ---------------------------------------------------------------- text output

namespace {

// State shared by the writing functions. Once ok is false, put writes nothing more, so a failure
// needs no test after each call.
struct TextOut {
  BufferedWriter* writer;
  const char* lineEnd;
  ObjetEcran* skip1;
  ObjetEcran* skip2;
  bool ok;
  bool atLineStart;
  void put(const char* t) {
    if (!ok) return;
    size_t n = strlen(t);
    if (writer->write(t, n) != n) ok = false;
    // An empty text leaves the line state as it was, so it does not cause an empty line later.
    if (n) atLineStart = false;
  }
  void endLine() {
    put(lineEnd);
    // Set after the call to put, which has just cleared it for the line end's own characters.
    atLineStart = true;
  }
};

void writeObject(TextOut& out, ObjetEcran* o, bool inLine, bool first);

// Children of a line layout share one line of text. Those of any other layout get a line each,
// closed only if something was written on it, so silent children leave no blank lines.
void writeGroup(TextOut& out, Groupe* g) {
  bool line = g->layout && g->layout->isLine();
  for (size_t i = 0; i < g->getChildCount() && out.ok; i++) {
    ObjetEcran* c = g->getChild(i);
    if (c == out.skip1 || c == out.skip2) continue;
    writeObject(out, c, line, i == 0);
    if (!line && !out.atLineStart) out.endLine();
    // A cancel is treated like a failed write: it stops the loops, and saveAsText returns false.
    if (pollTransferCancel()) out.ok = false;
  }
  if (line && !out.atLineStart) out.endLine();
}

void writeObject(TextOut& out, ObjetEcran* o, bool inLine, bool first) {
  if (Groupe* g = dynamic_cast<Groupe*>(o)) {
    writeGroup(out, g);
    return;
  }
  if (HexFieldView* h = dynamic_cast<HexFieldView*>(o)) {
    // The bytes start on a line of their own, even when text before them has left a line open.
    if (!out.atLineStart) out.endLine();
    for (u64 l = 0; l * HexFieldView::kBytesPerLine < h->size && out.ok; l++) {
      out.put(h->getLine(l));
      out.endLine();
      if (pollTransferCancel()) out.ok = false;
    }
    return;
  }
  const char* text = nullptr;
  if (Ligne* l = dynamic_cast<Ligne*>(o))
    text = l->buffer;
  else if (Texte* t = dynamic_cast<Texte*>(o))
    text = t->text;
  // Objects that are neither a line nor a text write nothing.
  if (!text) return;
  // A top margin becomes an empty line. Inside a line only the first child may ask for one, as a
  // break further on would split the line in two.
  if (o->marginTop && (!inLine || first)) {
    if (!out.atLineStart) out.endLine();
    out.endLine();
  }
  out.put(text);
  if (inLine) {
    // An input line is filled up to its preferred width to keep columns aligned: "42" in a width
    // of 12 gets 10 spaces, then the one that separates it from its neighbour.
    u64 w = o->getPreferredWidth(), n = strlen(text);
    if (dynamic_cast<Ligne*>(o) && n < w)
      for (u64 i = n; i < w && out.ok; i++) out.put(" ");
    out.put(" ");
  }
}

}  // namespace

// Writes the title and the current chunk. A null writer makes ok false from the start, so nothing
// is written and the result is false.
bool FileSystemWindow::saveAsText(BufferedWriter* writer) {
  IO_Driver* driver = writer ? writer->getDriver() : nullptr;
  lineEnd = driver ? driver->lineEnd() : "\n";
  TextOut out;
  out.writer = writer;
  out.lineEnd = lineEnd;
  out.ok = writer != nullptr;
  out.atLineStart = true;
  ScrolledGroup* g = scrolledGroup();
  // The navigation rows are not part of the structure.
  out.skip1 = (stepFunction && g->getChildCount()) ? g->getChild(0) : nullptr;
  // With a step function, buildContent adds one row before the items and one after them, so the
  // first and last children are the ones to leave out.
  out.skip2 = (stepFunction && g->getChildCount() > 1) ? g->getChild(g->getChildCount() - 1) : nullptr;
  u64 width = windowWidth();
  u64 tl = title ? strlen(title) : 0;
  // Centres the title: 20 characters in a width of 80 get 30 spaces before them. A title at least
  // as wide as the window starts at the margin, and the test keeps the subtraction from wrapping.
  if (tl < width)
    for (u64 i = 0; i < (width - tl) / 2; i++) out.put(" ");
  if (title) out.put(title);
  out.endLine();
  writeGroup(out, g);
  return out.ok;
}
