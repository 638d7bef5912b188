// The structure window headless, on the fake screen with scripted input and clock: chunks
// of a long repetition and the walk to an element, the go-to checks and their messages,
// type-to-search, quick access, many chunk changes in a row, and save as text with the line
// end of the filesystem written on.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/fake_driver.h"
#include "common/scripted_ui.h"
#include "support/textfile.h"
#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "sv_fixture.h"
#include "ui/console_port.h"
#include "ui/listwindows.h"

using namespace svtest;

namespace {

class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    IO_Driver* host = new IO_Standard(true);
    IO_Wrapper::init(host);
    DriverManager::release(host);
  }
  void TearDown() override { IO_Wrapper::shutdown(); }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

bool step4(FileSystemWindow*, u8* data, u64 size, u64* position) {
  return nextChunkStart(data, size, position, 4, 1000);
}
bool step1of4(FileSystemWindow*, u8* data, u64 size, u64* position) {
  return nextChunkStart(data, size, position, 1, 4);
}

std::vector<std::string> buttonLabels(ObjetEcran* row) {
  std::vector<std::string> out;
  Groupe* g = dynamic_cast<Groupe*>(row);
  if (!g) return out;
  for (size_t i = 0; i < g->getChildCount(); i++)
    if (Bouton* b = dynamic_cast<Bouton*>(g->getChild(i))) out.push_back(b->label);
  return out;
}

std::vector<D> thousandEntries() {
  return {rec("Entry", D::NumericLine, 4, 999, nullptr, 0, 0), rec("End", D::NumericLine, 4)};
}

std::vector<u8> thousandBytes() {
  std::vector<u8> data(4004);
  for (size_t i = 0; i < 1000; i++) data[4 * i] = u8(i), data[4 * i + 1] = u8(i >> 8);
  return data;
}

// Dialogs the window opens: their titles and list rows; each ends with `answer`.
struct Dialogs {
  static std::vector<std::string> titles;
  static std::vector<std::string> rows;
  static u32 answer;
  static u32 record(Fenetre* w) {
    titles.push_back(w->title ? w->title : "");
    if (FenetreListe* l = dynamic_cast<FenetreListe*>(w))
      for (size_t i = 0; l->list && i < l->list->getItemCount(); i++) rows.push_back(l->list->getItem(i));
    delete w;
    return answer;
  }
  Dialogs() {
    titles.clear();
    rows.clear();
    answer = CMD_CANCEL;
    structureDialogRunner = record;
  }
  ~Dialogs() { structureDialogRunner = saved; }
  T_DialogRunner saved = structureDialogRunner;
};
std::vector<std::string> Dialogs::titles;
std::vector<std::string> Dialogs::rows;
u32 Dialogs::answer;

}  // namespace

TEST(StructureWindow, ChunksOfALongRepetitionAndTheWalkToAnElement) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  std::vector<D> t = thousandEntries();
  View v(thousandBytes(), t, false, 100, step4, 0, 999, 1000);
  FileSystemWindow* w = v.w;
  EXPECT_EQ(w->chunkIndex, 2u);
  EXPECT_EQ(w->chunkStartOffset, 800u);
  ASSERT_GE(w->chunkElements.getCount(), 2u);
  EXPECT_EQ(w->chunkElements[0], 100u);
  EXPECT_EQ(w->chunkElements[1], 200u);
  EXPECT_EQ(w->chunkOffsets[0], 400u);
  EXPECT_EQ(w->chunkOffsets[1], 800u);
  EXPECT_EQ(w->root->children[0]->elementNumber, 200u);
  EXPECT_EQ(std::string(w->labelTexts[0]), "Entry 200:");
  EXPECT_EQ(w->root->children.getCount(), 100u);
  EXPECT_EQ(buttonLabels(w->scrolledGroup()->getChild(0)),
            (std::vector<std::string>{"Previous", "Go to item:", "Next"}));

  // The edited bytes of a chunk change only that chunk.
  FileSystemItem* e = w->root->children[5];
  typeInto(e, "7");
  std::vector<u8> out = v.edited();
  std::vector<u8> expected = thousandBytes();
  expected[820] = 7;
  expected[821] = 0;
  EXPECT_EQ(out, expected);

  // Next up to the last chunk, which holds the record after the repetition and no Next.
  FileSystemWindow* cur = w;
  v.w = nullptr;
  for (int i = 0; i < 7; i++) {
    FileSystemWindow* n = cur->nextWindow(v.bytes.data());
    ASSERT_NE(n, nullptr) << i;
    delete cur;
    cur = n;
  }
  EXPECT_EQ(cur->chunkStartOffset, 3600u);
  EXPECT_EQ(cur->root->children.getCount(), 101u);
  EXPECT_EQ(cur->nextWindow(v.bytes.data()), nullptr);
  EXPECT_EQ(buttonLabels(cur->scrolledGroup()->getChild(0)),
            (std::vector<std::string>{"Previous", "Go to item:"}));
  // And all the way back: the first chunk has no Previous.
  for (int i = 0; i < 9; i++) {
    FileSystemWindow* p = cur->previousWindow(v.bytes.data());
    ASSERT_NE(p, nullptr) << i;
    delete cur;
    cur = p;
  }
  EXPECT_EQ(cur->chunkIndex, 0u);
  EXPECT_EQ(cur->previousWindow(v.bytes.data()), nullptr);
  EXPECT_EQ(buttonLabels(cur->scrolledGroup()->getChild(0)),
            (std::vector<std::string>{"Go to item:", "Next"}));
  delete cur;
}

bool stepFromTwo(FileSystemWindow*, u8* data, u64 size, u64* position) {
  if (*position < 2) {
    *position = 2;
    return size > 2;
  }
  return nextChunkStart(data, size, position, 1, 30);
}

TEST(StructureWindow, ALinkedCountLessOneAcrossChunks) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  // 21 in the count, minus one: entries 0 to 19, five to a chunk, then a trailer.
  std::vector<D> t = {rec("Count", D::NumericLine, 1), rec("Pad", D::NumericLine, 1),
                      rec("Entry", D::NumericLine, 1, 0xFFFF0002u), rec("Trailer", D::NumericLine, 1)};
  std::vector<u8> data(2 + 20 + 1 + 5, 0x33);
  data[0] = 21;
  View v(data, t, false, 5, stepFromTwo, 0, 20, 0);
  FileSystemWindow* cur = v.w;
  v.w = nullptr;
  std::vector<u64> firsts, counts;
  for (;;) {
    FileSystemItemGroup* r = cur->root;
    size_t entries = 0;
    u64 first = ~0ull;
    for (size_t i = 0; i < r->children.getCount(); i++)
      if (r->labelTexte == nullptr && r->children[i]->labelTexte &&
          std::string(r->children[i]->labelTexte->text).rfind("Entry", 0) == 0) {
        if (first == ~0ull) first = r->children[i]->elementNumber;
        entries++;
      }
    firsts.push_back(first);
    counts.push_back(entries);
    FileSystemWindow* n = cur->nextWindow(v.bytes.data());
    if (!n) break;
    delete cur;
    cur = n;
  }
  EXPECT_EQ(firsts, (std::vector<u64>{0, 5, 10, 15}));
  EXPECT_EQ(counts, (std::vector<u64>{5, 5, 5, 5}));
  // The trailer follows the last entry, in the last chunk only.
  EXPECT_EQ(cur->root->children[cur->root->children.getCount() - 1]->offset, 22u);
  delete cur;
}

bool stepEntryOfTwo(FileSystemWindow*, u8* data, u64 size, u64* position) {
  return nextChunkStart(data, size, position, 2, 64);
}

TEST(StructureWindow, LinesOfEightEntriesShownFromALaterLine) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  // A FAT view from line 3: lines of eight 2-byte entries, numbered from entry 24.
  std::vector<D> t = {rec("*8%4I64u", D::BinaryView, 16, 0x80000000u, nullptr, 0, 3)};
  std::vector<u8> data(128, 0);
  View v(data, t, false, 2, stepEntryOfTwo, 24, 24 + 63);
  EXPECT_EQ(std::string(v.w->labelTexts[0]), "  24");
  u64 off = 0;
  // Entry 30 is the seventh from the view's start, in the first chunk (two lines).
  EXPECT_EQ(v.w->openAtItem(30, v.bytes.data(), &off), nullptr);
  EXPECT_EQ(off, 12u);
  EXPECT_TRUE(ui.errors.empty());
  // Entry 60 lies in the third chunk: two chunks of 2 x 8 entries before it.
  FileSystemWindow* n = v.w->openAtItem(60, v.bytes.data(), &off);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(off, 72u);
  EXPECT_EQ(n->chunkIndex, 2u);
  EXPECT_EQ(n->chunkStartOffset, 64u);
  EXPECT_EQ(std::string(n->labelTexts[0]), "  56");
  delete v.w;
  v.w = n;
}

TEST(StructureWindow, AHundredChunkChangesInARow) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  std::vector<D> t = thousandEntries();
  View v(thousandBytes(), t, true, 10, step4, 0, 999, 0);
  FileSystemWindow* cur = v.w;
  v.w = nullptr;
  unsigned seed = 7;
  u64 expectedChunk = 0;
  for (int i = 0; i < 100; i++) {
    seed = seed * 1103515245u + 12345u;
    bool forward = expectedChunk == 0 || (seed >> 16) % 3 != 0;
    FileSystemWindow* n = forward ? cur->nextWindow(v.bytes.data()) : cur->previousWindow(v.bytes.data());
    ASSERT_NE(n, nullptr);
    delete cur;
    cur = n;
    expectedChunk += forward ? 1 : -1;
    ASSERT_EQ(cur->chunkIndex, expectedChunk);
    ASSERT_EQ(cur->chunkStartOffset, 40 * expectedChunk);
  }
  u64 off = 0;
  FileSystemWindow* n = cur->openAtItem(3, v.bytes.data(), &off);
  ASSERT_NE(n, nullptr);
  delete cur;
  EXPECT_EQ(off, 12u);
  EXPECT_EQ(n->chunkIndex, 0u);
  delete n;
}

// Paging back and forth over many chunks of records with groups, labels and separators:
// every chunk of the same shape leaves as many screen objects alive as the first one did,
// and none stays once the window goes.
TEST(StructureWindow, PagingKeepsTheLiveObjectsOfOneChunk) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  static D fields[] = {rec("-Kind", D::NumericLine, 1), rec("Flags", D::NumericLine, 1),
                       rec("Name", D::TextLine, 2)};
  std::vector<D> t = {rec("Entry", D::ColumnGroup, 4, 999, fields, 3), rec("End", D::NumericLine, 4)};
  u64 before = ObjetEcran::liveObjects;
  View v(thousandBytes(), t, false, 10, step4, 0, 999, 0);
  FileSystemWindow* cur = v.w;
  v.w = nullptr;
  u64 oneChunk = ObjetEcran::liveObjects - before;
  EXPECT_GT(oneChunk, 10u * 4);
  for (int i = 0; i < 80; i++) {
    bool forward = i < 60 || i % 3 != 0;
    FileSystemWindow* n = forward ? cur->nextWindow(v.bytes.data()) : cur->previousWindow(v.bytes.data());
    ASSERT_NE(n, nullptr) << i;
    delete cur;
    cur = n;
    ASSERT_EQ(cur->root->children.getCount(), 10u) << i;
    // The first chunk has no Previous button.
    ASSERT_EQ(ObjetEcran::liveObjects - before, oneChunk + (cur->chunkIndex ? 2 : 0)) << "chunk " << cur->chunkIndex;
  }
  delete cur;
  EXPECT_EQ(ObjetEcran::liveObjects, before);
}

// An entry whose destruction is counted; when asked, it hangs a text from the heap in its
// screen group, which the chunk then owns.
int entriesDestroyed = 0;
bool entriesHoldHeapText = false;
class CountedEntry : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  ~CountedEntry() override { entriesDestroyed++; }
};
FileSystemItem* countedEntry(D* record, u64* lineCounter, u64* at, BasicArray<FileSystemItem*>* links,
                             u8* data, u64 end, InFenetreGroupe* group, FileSystemWindow* window) {
  CountedEntry* item = new (window ? window->pool : nullptr)
      CountedEntry(record, lineCounter, at, links, data, end, group, window, nullptr);
  if (entriesHoldHeapText && item->screenGroup) item->screenGroup->add(new Texte("heap", nullptr, nullptr));
  return item;
}

// A chunk left goes back whole with the pool, no item destroyed one by one, unless
// something in it holds memory from the heap: then every item is destroyed and that memory
// given back (the live screen objects come back to where they were either way).
TEST(StructureWindow, AChunkLeftGoesBackWithItsPoolUnlessItHoldsHeapMemory) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  for (bool heap : {false, true}) {
    SCOPED_TRACE(heap ? "with a heap text" : "all in the pool");
    entriesDestroyed = 0;
    entriesHoldHeapText = heap;
    D entry = rec("Entry", D::NumericLine, 4, 999);
    entry.factory = countedEntry;
    std::vector<D> t = {entry, rec("End", D::NumericLine, 4)};
    u64 before = ObjetEcran::liveObjects;
    View v(thousandBytes(), t, false, 10, step4, 0, 999, 0);
    FileSystemWindow* cur = v.w;
    v.w = nullptr;
    for (int i = 0; i < 30; i++) {
      FileSystemWindow* n = cur->nextWindow(v.bytes.data());
      ASSERT_NE(n, nullptr) << i;
      delete cur;
      cur = n;
      ASSERT_EQ(cur->root->children.getCount(), 10u) << i;
    }
    delete cur;
    EXPECT_EQ(entriesDestroyed, heap ? 31 * 10 : 0);
    EXPECT_EQ(ObjetEcran::liveObjects, before);
  }
  entriesHoldHeapText = false;
}

bool step36(FileSystemWindow*, u8* data, u64 size, u64* position) {
  return nextChunkStart(data, size, position, 36, 100);
}

// Records of a number, a 20-character name and 12 raw bytes, with their names.
std::vector<u8> namedRecords() {
  std::vector<u8> data(3600);
  for (size_t i = 0; i < 100; i++) {
    data[36 * i] = u8(i);
    char name[21];
    snprintf(name, sizeof name, "name-%03zu-abcdefghijk", i);
    memcpy(&data[36 * i + 4], name, 20);
    for (size_t k = 0; k < 12; k++) data[36 * i + 24 + k] = u8(0xA0 + i + k);
  }
  return data;
}

// What a chunk's items copy (their bytes, labels, line texts, hex bytes, layouts) comes from
// the window's pool, also in a later chunk built in the pool handed on; an edit that grows a
// line's text still writes the right bytes. A pool too small for the chunk gives the rest
// from the heap, and both go back as they came.
TEST(StructureWindow, AChunkTakesItsTextsAndBytesFromTheWindowPool) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  static D fields[] = {rec("Number", D::NumericLine, 4), rec("Name", D::AsciiLine, 20),
                       rec("Raw", D::BinaryView, 12)};
  std::vector<D> t = {rec("Entry", D::ColumnGroup, 36, 99, fields, 3)};
  View v(namedRecords(), t, false, 10, step36, 0, 99, 0);
  FileSystemWindow* cur = v.w;
  v.w = nullptr;
  for (int i = 0; i < 3; i++) {
    FileSystemWindow* n = cur->nextWindow(v.bytes.data());
    ASSERT_NE(n, nullptr);
    delete cur;
    cur = n;
  }
  ASSERT_EQ(cur->chunkIndex, 3u);
  MemPool* pool = cur->pool;
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(cur->root->children.getCount(), 10u);
  for (size_t e = 0; e < 10; e++) {
    SCOPED_TRACE(e);
    auto* entry = dynamic_cast<FileSystemItemGroup*>(cur->root->children[e]);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->children.getCount(), 3u);
    EXPECT_TRUE(pool->contains(entry->original));
    EXPECT_TRUE(pool->contains(entry->labelTexte->text));
    auto* number = dynamic_cast<FileSystemItemNumericLine*>(entry->children[0]);
    auto* name = dynamic_cast<FileSystemItemTextBase*>(entry->children[1]);
    auto* raw = dynamic_cast<FileSystemItemBinaryView*>(entry->children[2]);
    ASSERT_TRUE(number && name && raw);
    EXPECT_TRUE(pool->contains(number->original));
    EXPECT_TRUE(pool->contains(number->labelTexte->text));
    EXPECT_TRUE(pool->contains(number->screenGroup->layout));
    EXPECT_TRUE(pool->contains(name->original));
    Ligne* nameLine = static_cast<Ligne*>(name->line);
    EXPECT_TRUE(pool->contains(nameLine->buffer));
    char expected[21];
    snprintf(expected, sizeof expected, "name-%03zu-abcdefghijk", 30 + e);
    EXPECT_STREQ(nameLine->buffer, expected);
    EXPECT_EQ(shown(number), std::to_string(30 + e));
    EXPECT_TRUE(pool->contains(raw->original));
    EXPECT_TRUE(pool->contains(raw->hexView()->bytes));
    EXPECT_EQ(raw->hexView()->bytes[0], u8(0xA0 + 30 + e));
  }
  auto* entry = static_cast<FileSystemItemGroup*>(cur->root->children[4]);
  typeInto(entry->children[1], "a name longer than the field");
  u8* out = cur->getEditedContent();
  std::vector<u8> want = v.bytes;
  memcpy(&want[36 * 34 + 4], "a name longer than t", 20);
  EXPECT_EQ(std::vector<u8>(out, out + want.size()), want);
  free(out);
  delete cur;

  SizeCounter small{512, 4, 4};
  std::vector<u8> bytes = namedRecords();
  FileSystemWindow* w = new FileSystemWindow("View", bytes.size(), bytes.data(), t.size(), t.data(), 0,
                                             nullptr, false, 0, nullptr, 0, nullptr, nullptr, 0, 0, &small);
  ASSERT_EQ(w->root->children.getCount(), 100u);
  auto* last = static_cast<FileSystemItemGroup*>(w->root->children[99]);
  EXPECT_FALSE(w->pool->contains(last->original));
  typeInto(last->children[1], "the last name, edited");
  out = w->getEditedContent();
  want = bytes;
  memcpy(&want[36 * 99 + 4], "the last name, edite", 20);
  EXPECT_EQ(std::vector<u8>(out, out + want.size()), want);
  free(out);
  delete w;
}

// The cursor's offset is taken from the field holding it, a field nested in a group's row
// too, and kept while the focus is on a button above or below the items.
static bool stepEntryOfEight(FileSystemWindow*, u8* data, u64 size, u64* position) {
  return nextChunkStart(data, size, position, 8, 4);
}

TEST(StructureWindow, CursorTakenFromItsFieldAndKeptOnTheButtons) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScreenRoot root(100, 40);
  qvtest::ScriptedUi ui;
  static D entry[] = {rec("Tag", D::NumericLine, 1), rec("Raw", D::BinaryView, 7)};
  std::vector<D> t = {rec("E", D::LineGroup, 0, 3, entry, 2, 1)};
  std::vector<u8> bytes(32);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = u8(i);
  View v(bytes, t, false, 3, stepEntryOfEight, 1, 4);
  ASSERT_NE(v.w->topCounterLine, nullptr);
  ASSERT_NE(v.w->bottomCounterLine, nullptr);
  v.w->setPlace(Rectangle{1, 1, 100, 40});
  root.show(v.w);
  // The offset saved with the cursor put on the byte at position (the saved one cleared
  // first).
  auto savedAt = [&](u64 position) {
    EXPECT_TRUE(v.w->setPosition(position)) << position;
    v.w->cursorOffset = 0;
    v.w->saveCursorOffset();
    return v.w->cursorOffset;
  };
  // Byte 5 of the third entry's raw bytes.
  EXPECT_EQ(savedAt(2 * 8 + 1 + 4), 21u);
  v.w->cursorOffset = 0;
  free(v.w->getEditedContent());
  EXPECT_EQ(v.w->cursorOffset, 21u);
  EXPECT_EQ(savedAt(8), 8u);
  for (LigneNum* counter : {v.w->topCounterLine, v.w->bottomCounterLine}) {
    ASSERT_TRUE(v.w->activateObject(counter, ACTIVATE_FIRST));
    EXPECT_TRUE(counter->isActive());
    v.w->saveCursorOffset();
    EXPECT_EQ(v.w->cursorOffset, 8u);
    free(v.w->getEditedContent());
    EXPECT_EQ(v.w->cursorOffset, 8u);
  }
  EXPECT_EQ(savedAt(1), 1u);
  root.close(v.w);  // which deletes it
  v.w = nullptr;
}

TEST(StructureWindow, GoToChecksAndTheirMessages) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  std::vector<D> t = {rec("E", D::NumericLine, 1, 3, nullptr, 0, 1)};
  View v({1, 2, 3, 4}, t, false, 2, step1of4, 1, 4);
  u64 off = 0;
  v.w->topCounterLine->SetText("5");
  EXPECT_EQ(v.w->goToItemCommand(i32(FSW_GOTO_TOP), v.bytes.data(), &off), nullptr);
  v.w->bottomCounterLine->SetText("x");
  EXPECT_EQ(v.w->goToItemCommand(i32(FSW_GOTO_BOTTOM), v.bytes.data(), &off), nullptr);
  EXPECT_EQ(ui.errors, (std::vector<std::string>{
                           "Value of item to reach is not valid.\nIt shall be between 1 and 4.",
                           "Value of item to reach is not valid.\nIt shall be between 1 and 4."}));
  ui.errors.clear();
  EXPECT_EQ(v.w->openAtItem(0, v.bytes.data(), &off), nullptr);
  v.w->lastElementNumber = 10;
  EXPECT_EQ(v.w->openAtItem(9, v.bytes.data(), &off), nullptr);
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"Value shall be at least 1.",
                                                 "Value shall be between 1 and 4."}));
  // An element of the chunk shown: the cursor goes there, no new window.
  v.w->lastElementNumber = 4;
  EXPECT_EQ(v.w->openAtItem(2, v.bytes.data(), &off), nullptr);
  EXPECT_EQ(off, 1u);
  EXPECT_EQ(v.w->cursorOffset, 1u);
  // The number dialog of Alt+L's command.
  ui.numberAnswers.push_back(4);
  FileSystemWindow* n = v.w->goToItemCommand(i32(FSW_GOTO_ASK), v.bytes.data(), &off);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(off, 3u);
  EXPECT_EQ(ui.numberEntries, (std::vector<std::string>{"Please give item number."}));
  delete v.w;
  v.w = n;
  EXPECT_EQ(n->chunkIndex, 1u);
}

TEST(StructureWindow, TheItemNumberLinesHoldTheLastNumberWhole) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<D> t = {rec("E", D::NumericLine, 1, 3, nullptr, 0, 4294967290ull)};
  View v({1, 2, 3, 4}, t, false, 2, step1of4, 4294967290ull, 4294967293ull);
  for (LigneNum* line : {v.w->topCounterLine, v.w->bottomCounterLine}) {
    ASSERT_NE(line, nullptr);
    line->SetText("4294967293");
    for (const std::string& drawn : drawnLine(screen, line))
      EXPECT_EQ(drawn, wholeValue("4294967293", line->getPreferredWidth()));
  }
}

// A builder's last element is an estimate: the number dialog offers what the walk reaches.
TEST(StructureWindow, TheNumberDialogOffersTheLastItemTheWalkReaches) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  std::vector<D> t = {rec("E", D::NumericLine, 1, 3, nullptr, 0, 1)};
  View v({1, 2, 3, 4}, t, false, 2, step1of4, 1, 10);
  // 5 is refused by the dialog itself, 4 taken.
  ui.numberAnswers.push_back(5);
  ui.numberAnswers.push_back(4);
  u64 off = 0;
  FileSystemWindow* n = v.w->goToItemCommand(i32(FSW_GOTO_ASK), v.bytes.data(), &off);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Given number is not correct. It must be between 1 and 4."});
  EXPECT_EQ(off, 3u);
  if (n) {
    delete v.w;
    v.w = n;
  }
}

TEST(StructureWindow, AViewWithoutStepHasNoNavigation) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<D> t = {rec("E", D::NumericLine, 1, 3)};
  View v({1, 2, 3, 4}, t, false);
  EXPECT_EQ(v.w->topCounterLine, nullptr);
  for (u32 k : {KC_ALT('N'), KC_ALT('P'), KC_ALT('L')}) {
    InputEvent e = qvtest::keyEvent(k);
    v.w->activate(ACTIVATE_RESTORE);
    v.w->handleEvent(e);
    EXPECT_EQ(e.kind, u32(EVENT_NONE));
  }
}

TEST(StructureWindow, TypeToSearch) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScreenRoot root(100, 40);
  qvtest::ScriptedUi ui;
  Dialogs dialogs;
  std::vector<D> t = {rec("Alpha", D::NumericLine, 1), rec("Beta", D::NumericLine, 1),
                      rec("ALPHABET", D::NumericLine, 1), rec("Gamma", D::NumericLine, 1)};
  View v({1, 2, 3, 4}, t, false);
  root.show(v.w);
  // Three letters, each within a second of the one before, then a second of nothing.
  screen.input.key('l');
  screen.input.key('P');
  InputEvent e = qvtest::keyEvent('a');
  v.w->handleEvent(e);
  EXPECT_EQ(dialogs.titles, (std::vector<std::string>{"Searched fields"}));
  EXPECT_EQ(dialogs.rows, (std::vector<std::string>{"Alpha", "ALPHABET"}));
  EXPECT_EQ(screen.input.pauses, std::vector<u32>(20, 50));

  // A pause of a second ends the term: "al", and the 'z' typed later is left alone.
  dialogs.titles.clear();
  dialogs.rows.clear();
  screen.input.key('l');
  for (int i = 0; i < 20; i++) screen.input.release();
  screen.input.key('z');
  e = qvtest::keyEvent('a');
  v.w->handleEvent(e);
  EXPECT_EQ(dialogs.rows, (std::vector<std::string>{"Alpha", "ALPHABET"}));
  ASSERT_FALSE(screen.input.steps.empty());
  EXPECT_EQ(screen.input.steps.front().event.key, u32('z'));
  screen.input.steps.clear();

  // Nothing found.
  screen.input.key('q');
  e = qvtest::keyEvent('q');
  v.w->handleEvent(e);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"No field's name contains searched term:\n\"qq\""}));

  // An arrow abandons the search and is handed back to the loop, which moves the focus.
  ASSERT_TRUE(v.w->setPosition(0));
  dialogs.titles.clear();
  screen.input.key('l');
  screen.input.key(KC_DOWN);
  e = qvtest::keyEvent('a');
  v.w->handleEvent(e);
  EXPECT_TRUE(dialogs.titles.empty());
  EXPECT_EQ(e.pushedBack, 1u);
  ASSERT_TRUE(toolkitConsole.poll(e));
  EXPECT_EQ(e.key, u32(KC_DOWN));
  v.w->handleEvent(e);
  EXPECT_TRUE(v.item(3)->line->isActive());
  root.close(v.w);
  v.w = nullptr;
}

namespace {
FileSystemItem* namedGroup(T_FileSystemItemDesc* r, u64* lc, u64* off, BasicArray<FileSystemItem*>* l,
                           u8* data, u64 end, InFenetreGroupe* g, FileSystemWindow* w) {
  return new (w->pool) FileSystemItemGroup(r, lc, 0, true, off, l, data, end,
                                           getColumnLayoutGroup(g, w), w);
}
}  // namespace

TEST(StructureWindow, QuickAccessGoesToTheChosenRecord) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScreenRoot root(100, 40);
  qvtest::ScriptedUi ui;
  static D fields[] = {rec("Type", D::NumericLine, 1), rec("Start", D::NumericLine, 1)};
  std::vector<D> t = {rec("Partition", D::ColumnGroup, 0, 3, fields, 2)};
  t[0].factory = namedGroup;
  View v({1, 2, 3, 4, 5, 6, 7, 8}, t, false);
  std::vector<std::string> names;
  for (size_t i = 0; i < v.w->quickAccessNames.getCount(); i++) names.push_back(v.w->quickAccessNames[i]);
  EXPECT_EQ(names, (std::vector<std::string>{"Partition 0:", "Partition 1:", "Partition 2:", "Partition 3:"}));
  root.show(v.w);
  ASSERT_TRUE(v.w->setPosition(2));
  T_DialogRunner saved = structureDialogRunner;
  static qvtest::ScreenRoot* shownOn;
  shownOn = &root;
  structureDialogRunner = [](Fenetre* d) -> u32 { return shownOn->run(d); };
  screen.input.key(KC_DOWN);
  screen.input.key(KC_ENTER);
  u64 number = 0;
  EXPECT_EQ(v.w->quickAccessView(&number), 0u);
  structureDialogRunner = saved;
  // From the entry of the focused field (Partition 1) one row down.
  EXPECT_TRUE(static_cast<FileSystemItemGroup*>(v.w->root->children[2])->children[0]->line->isActive());
  root.close(v.w);
  v.w = nullptr;

  // Without entries the dialog says so.
  Dialogs dialogs;
  std::vector<D> plain = {rec("A", D::NumericLine, 1)};
  View p({1}, plain, false);
  EXPECT_EQ(p.w->quickAccessView(&number), 0u);
  EXPECT_EQ(dialogs.titles, (std::vector<std::string>{"Quick access view"}));
}

namespace {
class MemoryFile : public IO_File {
 public:
  MemoryFile(IO_Driver* d, std::string* out) : IO_File(d, OPEN_MODE_CREATE), data(out) {}
  size_t read(void*, size_t) override { return 0; }
  size_t modify(const void*, size_t) override { return 0; }
  size_t write(const void* b, size_t n) override {
    data->append((const char*)b, n);
    return n;
  }
  bool seek(u64) override { return true; }
  bool flush() override { return true; }
  bool truncate() override { return true; }
  u64 getSize() override { return data->size(); }
  u64 getPosition() override { return data->size(); }
  bool close() override {
    closed = 1;
    return true;
  }
  std::string* data;
};
}  // namespace

TEST(StructureWindow, SaveAsTextInTheLineEndOfTheFilesystem) {
  qvtest::FakeConsole screen(40, 20);
  qvtest::ScriptedUi ui;
  static D geometry[] = {rec("Heads", D::NumericLine, 1), rec("Sectors", D::NumericLine, 1)};
  std::vector<D> t = {rec("^Header", D::Empty, 0), rec("Name", D::TextLine, 4),
                      rec("Geometry", D::LineGroup, 0, 0, geometry, 2), rec("-Bytes", D::BinaryView, 2)};
  View v({'a', 'b', 'c', 'd', 16, 63, 0xAB, 0x41}, t, false);
  std::string lf, crlf;
  {
    BufferedWriter writer(new MemoryFile(IO_Wrapper::getHostDriver(), &lf));
    ASSERT_TRUE(v.w->saveAsText(&writer));
    ASSERT_TRUE(writer.close());
  }
  qvtest::FakeDriver* fat = qvtest::FakeDriver::create();
  {
    BufferedWriter writer(new MemoryFile(fat, &crlf));
    ASSERT_TRUE(v.w->saveAsText(&writer));
    writer.close();
  }
  DriverManager::release(fat);
  EXPECT_NE(lf.find("View\n"), std::string::npos) << lf;
  EXPECT_EQ(lf.substr(0, 23), std::string(18, ' ') + "View\n");
  EXPECT_NE(lf.find("\n\nHeader"), std::string::npos) << lf;
  EXPECT_NE(lf.find("Name abcd"), std::string::npos) << lf;
  EXPECT_NE(lf.find("Geometry Heads 16"), std::string::npos) << lf;
  EXPECT_NE(lf.find("Sectors 63"), std::string::npos) << lf;
  EXPECT_NE(lf.find(std::string(40, '-') + "\n"), std::string::npos) << lf;
  EXPECT_NE(lf.find("AB 41 "), std::string::npos) << lf;
  EXPECT_EQ(lf.find('\r'), std::string::npos);
  // The same text with CR LF.
  std::string expected;
  for (char c : lf) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(crlf, expected);
}

// Page Down and Page Up page the window when the focus is on a hex field with nothing of
// its own to page through, as the first field of a record (its magic number) is.
TEST(StructureWindow, PageKeysPageTheWindowFromAOneLineHexField) {
  qvtest::FakeConsole screen(100, 20);
  qvtest::ScreenRoot root(100, 20);
  std::vector<D> t = {rec("Magic", D::BinaryView, 4), rec("Entry", D::NumericLine, 4, 999, nullptr, 0, 0)};
  std::vector<u8> data(4004, 0x41);
  View v(data, t, false, 100, step4, 0, 1000);
  v.w->setPlace(Rectangle{1, 2, 100, 20});
  root.show(v.w);
  ASSERT_TRUE(v.w->setPosition(0));
  ScrolledGroup* g = v.w->scroll->getScrolledGroup();
  ASSERT_NE(dynamic_cast<HexFieldView*>(g->getActiveObject()), nullptr) << "the hex field has the focus";
  VertScrollBar* bar = v.w->scroll->scrollBar;
  ASSERT_EQ(bar->position, 0u);
  InputEvent e = qvtest::keyEvent(KC_PGDN);
  v.w->handleEvent(e);
  EXPECT_GT(bar->position, 0u);
  u64 paged = bar->position;
  e = qvtest::keyEvent(KC_PGUP);
  v.w->handleEvent(e);
  EXPECT_LT(bar->position, paged);
  root.close(v.w);  // which deletes it
  v.w = nullptr;
}
