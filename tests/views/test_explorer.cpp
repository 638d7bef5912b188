// The explorer window over the fake on-disk driver on the fake screen: rows and their
// cells, the key bar against the driver's capabilities, Enter and Delete, pattern
// selection, and the names and types handed to the callbacks.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_driver.h"
#include "common/scripted_ui.h"
#include "support/driver_manager.h"
#include "ui/arrayliste.h"
#include "views/explorer.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeDriver;
using qvtest::FakeRun;
using qvtest::ScriptedUi;

// Log shared by the three callbacks, which are plain functions and have no fixture to write to.
// SetUp empties it, so a test sees just its own calls, in order.
std::vector<std::string> calls;
void onView(FenetreExplorer*) { calls.push_back("view"); }
void onEdit(FenetreExplorer*) { calls.push_back("edit"); }
void onRemove(FenetreExplorer*) { calls.push_back("remove"); }

// Screen rows count from 1. The newline after each row keeps a search from matching text that runs
// across two rows.
std::string screenText(const FakeConsole& s) {
  std::string all;
  for (u32 y = 1; y <= s.height; y++) all += s.row(y) + "\n";
  return all;
}

// Cells are addressed column first, then row: column 0 is the name, 1 the extension, 2 the size.
std::vector<std::string> column(FenetreExplorer& e, size_t c) {
  std::vector<std::string> out;
  for (size_t r = 0; r < e.fileList->getRowCount(); r++) out.push_back(e.fileList->getCell(c, r));
  return out;
}

// The driver is created per test and released in TearDown, so a test deletes its explorer before
// it ends, while the driver it was given still exists.
struct ExplorerFixture : ::testing::Test {
  FakeConsole screen{120, 30};
  ScriptedUi ui;
  FakeDriver* d = FakeDriver::create();
  u64 sub = 0;
  void SetUp() override {
    calls.clear();
    sub = d->addDirectory(d->rootId(), "sub");
    d->addFile(d->rootId(), "b.TXT", "12345");
    d->addFile(d->rootId(), "a.txt", "1");
    d->addFile(d->rootId(), "Readme", "22");
    d->addFile(d->rootId(), ".profile", "333");
    d->addFile(d->rootId(), "ends.", "4444");
    d->addFile(d->rootId(), "x.tar.gz", "");
  }
  void TearDown() override { DriverManager::release(d); }
  // The caller owns the window. `failed` starts true, so the check passes just when the
  // constructor has cleared it.
  FenetreExplorer* make() {
    bool failed = true;
    FenetreExplorer* e = new FenetreExplorer(d, kExplorerAllKeys, nullptr, onView, onEdit,
                                             nullptr, nullptr, nullptr, onRemove,
                                             Rectangle{1, 1, 120, 30}, &failed);
    EXPECT_FALSE(failed);
    return e;
  }
  void send(FenetreExplorer& e, u32 key) {
    InputEvent ev = qvtest::keyEvent(key);
    e.handleEvent(ev);
  }
};

TEST_F(ExplorerFixture, RowsSplitNamesAtTheirLastInnerDot) {
  // Rows sort by name without regard to case, the directory among the files. A dot at the start or
  // end splits nothing, so ".profile" and "ends." keep an empty extension, while "x.tar.gz" splits
  // at its second dot.
  FenetreExplorer* e = make();
  EXPECT_EQ(column(*e, 0), (std::vector<std::string>{".profile", "a", "b", "ends.", "Readme",
                                                      "sub", "x.tar"}));
  EXPECT_EQ(column(*e, 1), (std::vector<std::string>{"", "txt", "TXT", "", "", "", "gz"}));
  std::vector<std::string> sizes = column(*e, 2);
  EXPECT_EQ(sizes[5], "<DIR>");
  // Sizes right-aligned to the laid-out width of their column.
  ASSERT_EQ(sizes[2].size(), e->sizeColumnWidth);
  EXPECT_EQ(sizes[2].substr(e->sizeColumnWidth - 2), " 5");
  e->fileList->setSelectedRows(BasicArray<size_t>());
  // The second argument ignores case, which is why "b.TXT" matches; the third keeps the earlier
  // selection.
  e->selectMatching("*.txt", true, false);
  StringArray names = e->getSelectedNames();
  ASSERT_EQ(names.getCount(), 2u);
  EXPECT_STREQ(names[0], "a.txt");
  EXPECT_STREQ(names[1], "b.TXT");
  // Concatenating keeps what was selected; without it rows that do not match go.
  e->selectMatching("sub", false, true);
  EXPECT_EQ(e->getSelectedRowCount(), 3u);
  // Types follow row order: "a.txt", "b.TXT", then "sub" at index 2.
  BasicArray<IO_DirEntry::T_FileType> types = e->typeTag();
  EXPECT_EQ(types[2], u32(FILE_TYPE_DIRECTORY));
  EXPECT_EQ(types[0], u32(FILE_TYPE_REGULAR));
  e->selectMatching("*.*", true, false);  // star-dot: names without a dot too
  EXPECT_EQ(e->getSelectedRowCount(), 7u);
  // Case counts here and nothing is kept, so the seven selected rows drop to none.
  e->selectMatching("SUB", false, false);
  EXPECT_EQ(e->getSelectedRowCount(), 0u);
  delete e;
}

TEST_F(ExplorerFixture, ElevenDigitSizeAlignsAllSizesOfTheListing) {
  // The size has 11 digits, one more than the width of 10 set below; a single hole stands for the
  // content.
  d->addFileWithRuns(d->rootId(), "huge", 12345678901ull, {FakeRun{FakeRun::HOLE, 0, 0}});
  FenetreExplorer* e = make();
  // Listed without a layout, in the built-in column width of 10: all sizes take 11.
  e->sizeColumnWidth = 10;
  e->readDirectory();
  for (const std::string& cell : column(*e, 2))
    if (cell[0] != '<') EXPECT_EQ(cell.size(), 11u) << cell;
  // By size every size has the same length, files before directories.
  e->setOrder(EXPLORER_ORDER_SIZE);
  std::vector<std::string> names = column(*e, 0);
  EXPECT_EQ(names.front(), "x.tar");
  EXPECT_EQ(names[names.size() - 2], "huge");
  EXPECT_EQ(names.back(), "sub");
  delete e;
}

TEST_F(ExplorerFixture, EnterOpensDirectoriesAndEditsFiles) {
  FenetreExplorer* e = make();
  e->display();
  e->activate(ACTIVATE_RESTORE);
  BasicArray<size_t> one;
  one.add(5);  // "sub"
  e->fileList->setSelectedRows(one);
  InputEvent enter;
  enter.reset();
  enter.setCommand(EXPLORER_CMD_LIST_ENTER);
  e->handleEvent(enter);
  char* path = e->getCurrentPath();
  EXPECT_STREQ(path, "/sub");
  free(path);
  // Only "." and "..": one row, "..", selected.
  EXPECT_EQ(column(*e, 0), std::vector<std::string>{".."});
  EXPECT_NE(screenText(screen).find("1/1"), std::string::npos);
  // The command is set again before each call because a handled event is consumed. The selected
  // ".." row leads back to the root.
  enter.setCommand(EXPLORER_CMD_LIST_ENTER);
  e->handleEvent(enter);
  path = e->getCurrentPath();
  EXPECT_STREQ(path, "/");
  free(path);
  // A file row calls the edit callback; two selected rows do nothing.
  BasicArray<size_t> file;
  file.add(1);
  e->fileList->setSelectedRows(file);
  enter.setCommand(EXPLORER_CMD_LIST_ENTER);
  e->handleEvent(enter);
  file.add(2);
  e->fileList->setSelectedRows(file);
  enter.setCommand(EXPLORER_CMD_LIST_ENTER);
  e->handleEvent(enter);
  // The command is still in the event, so with two rows selected the window left it unhandled.
  EXPECT_EQ(enter.getCommand(), u32(EXPLORER_CMD_LIST_ENTER));
  EXPECT_EQ(calls, std::vector<std::string>{"edit"});
  delete e;
}

TEST_F(ExplorerFixture, DeleteRemovesOnlyFromTheFileList) {
  FenetreExplorer* e = make();
  e->display();
  e->activate(ACTIVATE_RESTORE);
  send(*e, KC_DELETE);  // the tree has the focus
  EXPECT_TRUE(calls.empty());
  // F9 reaches the remove callback while the focus is still in the tree, unlike Delete.
  send(*e, KC_F(9));
  EXPECT_EQ(calls, std::vector<std::string>{"remove"});
  delete e;
}

TEST_F(ExplorerFixture, ReadOnlyDriverHasNoWritingKeys) {
  // The capabilities are reduced before the window is built, so its key bar starts from the
  // reduced set.
  d->setCapabilities(FakeDriver::kAllCapabilities &
                     ~u32(IO_CAP_MODIFY | IO_CAP_WRITE | IO_CAP_REMOVE | IO_CAP_MAKE_DIRECTORY));
  FenetreExplorer* e = make();
  e->display();
  std::string text = screenText(screen);
  for (const char* label : {"7 add", "8 mkdir", "9 del"})
    EXPECT_EQ(text.find(label), std::string::npos) << label;
  for (const char* label : {"1 help", "2 sort", "6 copy", "10 quit"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
  e->activate(ACTIVATE_RESTORE);
  // Tab takes the focus off the tree first; Delete in the tree removes nothing even with a
  // writable driver, so the check would prove nothing there.
  send(*e, KC_TAB);
  send(*e, KC_DELETE);
  EXPECT_TRUE(calls.empty());
  delete e;
}

}  // namespace
