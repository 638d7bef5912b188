// A content too large to be held in memory, shown by a view of byte fields: its bytes come a
// piece at a time through the location's blocks (holes and never-written runs as zeros), its
// edits are kept page by page, refused over bytes that could not be read, and written as the
// sectors of the edited pages alone; a hole takes no byte that is not 0. The data attribute
// view over such a content holds one window of it, shows the support's bytes at its start,
// middle and end, and writes a typed byte back into its sector alone.
#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/displaycontent.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "app/windowed_content.h"
#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "fs/view_location.h"
#include "structviews/fswindow.h"
#include "structviews/hexfield.h"
#include "structviews/view_builders.h"
#include "support/blocklist.h"

namespace {

u8 patternByte(u64 sector, u64 i) { return u8(sector * 31 + i * 7 + (i >> 8)); }

qvtest::FakeSupport* patterned(u64 sectors) {
  qvtest::FakeSupport* s = qvtest::FakeSupport::inMemory(sectors);
  std::vector<u8> one(512);
  for (u64 n = 0; n < sectors; n++) {
    for (u64 i = 0; i < 512; i++) one[i] = patternByte(n, i);
    s->putSector(n, one.data());
  }
  s->setWritableFlag(true);
  s->setWriteWindow(0, sectors);
  return s;
}

std::vector<u8> sectorsOf(qvtest::FakeSupport* s, u64 first, u64 count) {
  std::vector<u8> out;
  for (u64 i = 0; i < count; i++) {
    std::vector<u8> one = s->sector(first + i);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

std::vector<u64> writtenSectors(qvtest::FakeSupport* s) {
  std::vector<u64> out;
  for (const qvtest::RawCall& c : s->calls())
    if (c.write)
      for (u64 i = 0; i < c.count; i++) out.push_back(c.sector + i);
  return out;
}

// Blocks of 1024 bytes (two sectors): 4 from block 10, a hole of 2, one never written at
// block 30, 2 from block 5.
struct RunListContent {
  qvtest::FakeSupport* support = patterned(64);
  ViewLocation* location = nullptr;
  WindowedContent* content = nullptr;
  std::vector<u8> expected;
  RunListContent() {
    BlockList* list = new BlockList(nullptr, 1000);
    list->addRun(10, 4);
    list->addHole(2);
    list->addUninitializedRun(30, 1);
    list->addRun(5, 2);
    location = new ViewLocation("Runs", 0, 0, list, 1024, "Cluster", nullptr, 0, VIEW_EXTRA_NONE,
                                0, 0, nullptr);
    content = new WindowedContent(support, location);
    std::vector<u8> a = sectorsOf(support, 20, 8), b = sectorsOf(support, 10, 4);
    expected = a;
    expected.resize(expected.size() + 3 * 1024, 0);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  ~RunListContent() {
    delete content;
    delete location;
    delete support;
  }
  std::vector<u8> read(u64 offset, u64 n, bool* ok = nullptr) {
    std::vector<u8> out(n, 0xEE);
    bool r = content->readContent(offset, out.data(), n);
    if (ok) *ok = r;
    return out;
  }
};

u64 allocatedBytes() {
  struct mallinfo2 m = mallinfo2();
  return u64(m.uordblks) + u64(m.hblkhd);
}

}  // namespace

TEST(WindowedContent, ReadsThroughTheRunListWithZerosForHolesAndUnwrittenRuns) {
  RunListContent c;
  ASSERT_EQ(c.content->contentSize(), 9u * 1024);
  ASSERT_EQ(c.expected.size(), 9u * 1024);
  struct { u64 offset, n; } cases[] = {
      {0, 9 * 1024},   // everything
      {100, 5000},     // from inside a sector across the hole
      {4095, 2},       // the last byte of the first run and the first of the hole
      {7000, 2000},    // the never-written block and into the last run
      {9 * 1024 - 3, 3}};
  for (auto& k : cases) {
    bool ok = false;
    std::vector<u8> got = c.read(k.offset, k.n, &ok);
    EXPECT_TRUE(ok) << k.offset;
    EXPECT_EQ(got, std::vector<u8>(c.expected.begin() + k.offset, c.expected.begin() + k.offset + k.n))
        << "bytes " << k.offset << " to " << k.offset + k.n;
  }
}

TEST(WindowedContent, EditsAreSeenAtOnceAndWrittenAsTheirPagesSectorsAlone) {
  RunListContent c;
  const u8 ab[2] = {0xAA, 0xBB};
  ASSERT_TRUE(c.content->editContent(1023, ab, 2));  // across two sectors of the first page
  c.expected[1023] = 0xAA;
  c.expected[1024] = 0xBB;
  EXPECT_EQ(c.read(0, 9 * 1024), c.expected);
  EXPECT_TRUE(writtenSectors(c.support).empty()) << "nothing is written before the save";
  ASSERT_TRUE(c.content->writeEdits());
  EXPECT_FALSE(c.content->hasEdits());
  EXPECT_EQ(writtenSectors(c.support), (std::vector<u64>{21, 22})) << "the two sectors edited";
  std::vector<u8> first = sectorsOf(c.support, 20, 8);
  EXPECT_EQ(first, std::vector<u8>(c.expected.begin(), c.expected.begin() + 4096));
  EXPECT_EQ(sectorsOf(c.support, 10, 4), std::vector<u8>(c.expected.end() - 2048, c.expected.end()));
}

TEST(WindowedContent, AHoleTakesOnlyZerosAndUnreadBytesTakeNoEdit) {
  RunListContent c;
  const u8 zero[1] = {0}, x[1] = {'x'};
  // A hole: a 0 goes nowhere, anything else fails and stays an edit.
  ASSERT_TRUE(c.content->editContent(4500, zero, 1));
  EXPECT_TRUE(c.content->writeEdits());
  ASSERT_TRUE(c.content->editContent(4500, x, 1));
  EXPECT_FALSE(c.content->writeEdits());
  EXPECT_EQ(c.read(4500, 1), std::vector<u8>{'x'}) << "and is still shown";
  EXPECT_TRUE(c.content->hasEdits()) << "the edit that could not be written is kept";
  EXPECT_TRUE(writtenSectors(c.support).empty());
  c.content->dropEdits();
  // The last run's second sector cannot be read: its page takes no edit, and reading it
  // says so.
  c.support->failRead(13);
  bool ok = true;
  c.read(8 * 1024, 1024, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(c.content->editContent(8200, x, 1));
  EXPECT_FALSE(c.content->hasEdits());
  EXPECT_TRUE(c.content->writeEdits());
  EXPECT_TRUE(writtenSectors(c.support).empty());
}

namespace {

class QuietUi : public TextUserInterface {
 public:
  QuietUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~QuietUi() override { userInterface = previous; }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  std::vector<std::string> errors;
  UserInterface* previous;
};

struct DataAttributeDisplay {
  qvtest::FakeConsole screen{100, 40};
  QuietUi ui;
  // The questions of the save, answered from its queue.
  qvtest::ScriptedUi answers;
  qvtest::FakeSupport* support;
  SupportDisplay* display = nullptr;
  DisplayContent* content = nullptr;
  u64 bytes;
  explicit DataAttributeDisplay(u64 sectors) : support(patterned(sectors)), bytes(sectors * 512) {
    display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
    ui.windows->add(display);
    display->setSupport(support, true);
    display->currentConfiguration.readOnly = 0;
    content = display->getContent();
  }
  ~DataAttributeDisplay() {
    ui.windows->remove(display);
    delete support;
  }
  // The whole support as the attribute's clusters, its content 100 bytes short of them.
  void open() {
    display->setPendingView(new ViewLocation("Data attribute", 0, 0, 0, bytes / 4096, 4096,
                                             "Cluster", createNtfsDataAttributeView, 0, bytes - 100,
                                             0, 0, nullptr));
    display->commitPendingView();
  }
  std::vector<FileSystemItemBinaryView*> byteFields() {
    std::vector<FileSystemItemBinaryView*> out;
    FileSystemWindow* w = content->structureView;
    for (u64 ln = 1; w && ln <= w->lineCounter; ln++)
      if (auto* it = dynamic_cast<FileSystemItemBinaryView*>(w->root->itemAtLine(ln - 1)))
        if (it->lineNumber == ln) out.push_back(it);
    return out;
  }
  // The line from `offset` of a field that ends at `end`, as a field holding the support's
  // bytes shows it.
  std::string shownFromSupport(u64 offset, u64 end) {
    std::vector<u8> line(16);
    u64 n = end - offset < 16 ? end - offset : 16;
    for (u64 i = 0; i < n; i++) line[i] = support->sector((offset + i) / 512)[(offset + i) % 512];
    HexFieldView reference(line.data(), n, false, 0, 1);
    return reference.getLine(0);
  }
};

}  // namespace

TEST(WindowedContent, TheDataAttributeViewOfALargeContentHoldsOneWindowOfIt) {
  if (!displayContentHooks.load) installDisplayContent();
  DataAttributeDisplay d(16384);  // 8 MiB
  u64 before = allocatedBytes();
  d.open();
  u64 held = allocatedBytes() - before;
  ASSERT_NE(d.content->structureView, nullptr);
  EXPECT_EQ(d.content->buffer, nullptr);
  ASSERT_NE(d.content->windowed, nullptr);
  std::vector<FileSystemItemBinaryView*> fields = d.byteFields();
  ASSERT_EQ(fields.size(), 2u) << "\"Data:\" and \"^Unused:\"";
  HexFieldView* data = fields[0]->hexView();
  ASSERT_TRUE(data->isWindowed());
  EXPECT_EQ(data->size, d.bytes - 100);
  EXPECT_EQ(fields[1]->hexView()->size, 100u);
  u64 end = d.bytes - 100;
  for (u64 offset : {u64(0), u64(16), d.bytes / 2 + 48, end / 16 * 16}) {
    std::string line = data->getLine(offset / 16);
    EXPECT_EQ(line, d.shownFromSupport(offset, end)) << "line at " << offset;
  }
  EXPECT_EQ(std::string(fields[1]->hexView()->getLine(0)), d.shownFromSupport(end, d.bytes));
  held = allocatedBytes() - before > held ? allocatedBytes() - before : held;
  EXPECT_LT(held, 2ull << 20) << "bytes held for a view of an 8 MiB content";

  // A digit typed in the middle of the content is one edit, written as its page alone.
  u64 at = d.bytes / 2 + 5;
  ASSERT_TRUE(d.content->structureView->setPosition(at));
  for (u32 key : {u32('4'), u32('1')}) {
    InputEvent e = qvtest::keyEvent(key);
    d.content->structureView->handleEvent(e);
  }
  EXPECT_TRUE(d.content->isModified());
  d.content->collectViewEdits(false);
  d.support->clearCalls();
  d.content->writeContiguous();
  EXPECT_TRUE(d.ui.errors.empty()) << d.ui.errors[0];
  EXPECT_FALSE(d.content->structureView->isModified()) << "the written edit is forgotten";
  EXPECT_EQ(d.support->sector(at / 512)[at % 512], 0x41);
  EXPECT_EQ(writtenSectors(d.support), std::vector<u64>{at / 512});
  EXPECT_EQ(d.support->sector(at / 512)[at % 512 + 1], patternByte(at / 512, at % 512 + 1));
}

TEST(WindowedContent, SwitchingToTheRawViewOffersTheEditsAndDropsThemOnNo) {
  if (!displayContentHooks.load) installDisplayContent();
  DataAttributeDisplay d(4096);  // 2 MiB
  d.open();
  ASSERT_NE(d.content->windowed, nullptr);
  u64 at = 300000;
  u8 was = patternByte(at / 512, at % 512);
  auto typeAt = [&](u64 offset) {
    ASSERT_TRUE(d.content->structureView->setPosition(offset));
    for (u32 key : {u32('0'), u32('0')}) {
      InputEvent e = qvtest::keyEvent(key);
      d.content->structureView->handleEvent(e);
    }
  };
  typeAt(at);
  d.support->clearCalls();
  d.answers.questionAnswers = {false};
  EXPECT_TRUE(d.content->handleCommand(CMD_SWITCH_VIEW));
  ASSERT_EQ(d.answers.questions, std::vector<std::string>{"Content was modified, do you want to save it?"});
  ASSERT_NE(d.content->hexWindow, nullptr);
  EXPECT_FALSE(d.content->isModified()) << "the edit declined is gone";
  EXPECT_TRUE(writtenSectors(d.support).empty());
  EXPECT_TRUE(d.content->handleCommand(CMD_SWITCH_VIEW));
  ASSERT_NE(d.content->structureView, nullptr) << "and F9 goes back to the details";
  EXPECT_EQ(d.byteFields()[0]->hexView()->byteAt(at), was);

  typeAt(at);
  d.answers.questionAnswers = {true};
  EXPECT_TRUE(d.content->handleCommand(CMD_SWITCH_VIEW));
  ASSERT_NE(d.content->hexWindow, nullptr);
  EXPECT_EQ(writtenSectors(d.support), std::vector<u64>{at / 512});
  EXPECT_EQ(d.support->sector(at / 512)[at % 512], 0);
  EXPECT_FALSE(d.content->isModified());
}
