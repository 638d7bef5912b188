// The display content's load on the fake support: what it refuses, how it reads the three
// forms of a location, and the windowed view it falls back to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "foundation/arrays.h"
#include "fs/view_location.h"
#include "support/blocklist.h"
#include "app/displaycontent.h"
#include "views/fenetrebinview.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeSupport;
using qvtest::RawCall;
using qvtest::ScopedSupport;
using qvtest::ScriptedUi;

// Only its address matters: a non-null builder makes the location one with a structure view, so
// the failed-read test can see load reset it to null.
FileSystemWindow* unusedBuilder(u8*, u64, DisplayHost*, u8, u64, u64, u64, const char*,
                                UserParameter*) {
  return nullptr;
}

ViewLocation* range(u64 first, u64 count, u32 blockSize, ViewAsBuilder builder = nullptr) {
  return new ViewLocation("Sectors", 0, 0, first, count, blockSize, nullptr, builder, 0,
                          VIEW_EXTRA_NONE, 0, 0, nullptr);
}

TEST(DisplayContent, RefusesLocationsWithoutWholeSectors) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(64));
  struct Case {
    const char* name;
    u64 count;
    u32 blockSize;
  };
  // The three cases are 0 blocks, blocks of 0 bytes, and 520 bytes, which is one sector of 512
  // plus 8. All of them must end in the same message.
  for (const Case& c : {Case{"no block", 0, 512}, Case{"block size 0", 4, 0},
                        Case{"a block is not a whole number of sectors", 4, 520}}) {
    SCOPED_TRACE(c.name);
    ui.errors.clear();
    ViewLocation* where = range(0, c.count, c.blockSize);
    DisplayContent content(nullptr);
    // Empties the call record just before load, so that the check for no calls speaks of load
    // alone: the refusal comes before the support is touched.
    s->clearCalls();
    EXPECT_FALSE(content.load(s.get(), where));
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Trying to read empty list of sectors."});
    EXPECT_EQ(content.hexWindow, nullptr);
    EXPECT_EQ(content.buffer, nullptr);
    EXPECT_TRUE(s->calls().empty());
    delete where;
  }
}

TEST(DisplayContent, ReadsAChainRunByRun) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(64));
  // Each sector is filled with its own number, so one byte of the buffer tells which sector it
  // came from.
  for (u64 sector = 0; sector < 64; sector++) s->fillSector(sector, u8(sector));
  BasicArray<u64>* chain = new BasicArray<u64>();
  for (u64 b : {7, 8, 9, 20}) chain->add(b);
  // Declared before content, so the location is destroyed after it.
  ViewLocation where("Chain", 0, 0, chain, 512, nullptr, nullptr, 0, VIEW_EXTRA_NONE, 0, 0,
                     nullptr);
  DisplayContent content(nullptr);
  s->clearCalls();
  ASSERT_TRUE(content.load(s.get(), &where));
  // Blocks 7, 8 and 9 follow each other and are fetched as one run of 3; 20 breaks the sequence
  // and needs a second call.
  EXPECT_EQ(qvtest::toString(s->calls()), qvtest::toString({{false, 7, 3}, {false, 20, 1}}));
  ASSERT_NE(content.buffer, nullptr);
  EXPECT_EQ(content.size, 4u * 512);
  // The fourth block of the buffer starts at 1536 and holds sector 20: the chain's blocks are
  // packed together, without the gap between 9 and 20.
  EXPECT_EQ(content.buffer[3 * 512], 20);
  ASSERT_NE(content.hexWindow, nullptr);
  EXPECT_TRUE(content.hexWindow->view->isInMemory());
  content.clear();
}

TEST(DisplayContent, ARunListReadsHolesAsZeros) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(64));
  // Every sector gets a non-zero value, so zeros in the buffer cannot have come from the support.
  for (u64 sector = 0; sector < 64; sector++) s->fillSector(sector, 0xEE);
  BlockList* list = new BlockList(nullptr, 63);
  list->addRun(10, 1);
  // The hole takes its place in the content: run 10 fills bytes 0 to 511, the hole 512 to 1535,
  // and run 30 starts at 1536.
  list->addHole(2);
  list->addRun(30, 1);
  ViewLocation where("List", 0, 0, list, 512, nullptr, nullptr, 0, VIEW_EXTRA_NONE, 0, 0, nullptr);
  DisplayContent content(nullptr);
  s->clearCalls();
  ASSERT_TRUE(content.load(s.get(), &where));
  // Two calls for three entries: the hole is filled without reading anything.
  EXPECT_EQ(qvtest::toString(s->calls()), qvtest::toString({{false, 10, 1}, {false, 30, 1}}));
  ASSERT_NE(content.buffer, nullptr);
  EXPECT_EQ(content.buffer[0], 0xEE);
  EXPECT_EQ(content.buffer[512], 0);
  EXPECT_EQ(content.buffer[3 * 512 - 1], 0);
  EXPECT_EQ(content.buffer[3 * 512], 0xEE);
  content.clear();
}

TEST(DisplayContent, AFailedReadShowsTheContentWindowed) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(64));
  s->setRetrySectorBySector(false);
  // Sector 5 lies inside the range 0 to 15, so reading the whole range meets the failure. The
  // sector by sector retry is switched off first.
  s->failRead(5);
  ViewLocation* where = range(0, 16, 512, unusedBuilder);
  DisplayContent content(nullptr);
  // The read error is reported but load still succeeds, since the windowed view can show the
  // location without a buffer.
  ASSERT_TRUE(content.load(s.get(), where));
  ASSERT_FALSE(ui.errors.empty());
  EXPECT_EQ(ui.errors[0], "Error reading sectors.");
  EXPECT_EQ(content.buffer, nullptr);
  EXPECT_EQ(content.size, 0u);
  // The location became raw-only, and the view still reads every sector it can.
  EXPECT_EQ(where->getBuilder(), nullptr);
  ASSERT_NE(content.hexWindow, nullptr);
  EXPECT_FALSE(content.hexWindow->view->isInMemory());
  // The content's own size is 0 here, while the view spans 16 * 512 = 8192 bytes, the full extent
  // of the location.
  EXPECT_EQ(content.hexWindow->view->size, 16u * 512);
  content.clear();
  delete where;
}

TEST(DisplayContent, NextWithoutASearchDoesNothingAndUnknownCommandsClimb) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(64));
  ViewLocation* where = range(0, 4, 512);
  DisplayContent content(nullptr);
  EXPECT_FALSE(content.handleCommand(BINWIN_CMD_NEXT));  // nothing shown yet
  ASSERT_TRUE(content.load(s.get(), where));
  // A cursor away from 0 makes a jump to the start visible as well as a move forward.
  content.hexWindow->view->moveCursorTo(100);
  // With a hex view open the command counts as handled even though there is nothing to search for;
  // before the load the same command returned false.
  EXPECT_TRUE(content.handleCommand(BINWIN_CMD_NEXT));
  EXPECT_EQ(content.hexWindow->view->cursorOffset(), 100u);
  // False tells the caller that the command was not consumed here and may be handled further up.
  EXPECT_FALSE(content.handleCommand(52));
  EXPECT_FALSE(content.handleCommand(9999));
  content.clear();
  delete where;
}

}  // namespace
