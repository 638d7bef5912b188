// Support displays and the application object on the fake console: the view history, the
// menus of each state, the size labels of the Support menu and the rules by which a chosen
// support is opened read-only or read-write, over fake supports.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/explore_ui.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "common/fake_driver.h"
#include "common/fake_options.h"
#include "common/fake_support.h"
#include "common/path_layer.h"
#include "common/tools.h"
#include "fs/fat/fat_explore.h"
#include "support/io_driver.h"
#include "foundation/clock.h"
#include "foundation/memory.h"
#include "support/driver_manager.h"
#include "support/support_registry.h"
#include "ui/dialogue.h"
#include "ui/widgets.h"

namespace {

// Makes itself the global userInterface for its lifetime and puts the saved pointer back when
// destroyed, so such objects must be destroyed in the reverse order of their creation. runError
// stores the error text instead of showing it; a null errorText is stored as an empty string,
// since a std::string cannot be built from null.
class SpyTextUi : public TextUserInterface {
 public:
  SpyTextUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) {
    userInterface = this;
  }
  ~SpyTextUi() override { userInterface = previous; }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  std::vector<std::string> errors;
  UserInterface* previous;
};

// Records errors like SpyTextUi and swallows messages, so that neither waits for a key. The
// destructor closes both slots itself: once the base destructor runs, virtual calls no longer
// reach these overrides, and an error raised while closing would go to the base version.
class SpyApplication : public ExploreUserInterface {
 public:
  SpyApplication() : ExploreUserInterface(true, true, false, false, false, false) {}
  ~SpyApplication() override {
    for (u64 slot = 0; slot < 2; slot++) closeDisplay(slot, false);
  }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  void runMessage() override {}
  std::vector<std::string> errors;
};

// Reads the labels from the menu objects, not from the screen, so no drawing is needed. The tests
// use entry 0 for File, 2 for GoTo, 3 for View and 4 for Info. An entry without a submenu gives an
// empty list, which is how a missing menu is checked.
std::vector<std::string> pullDown(SupportDisplay* display, size_t entry) {
  std::vector<std::string> labels;
  SubMenu* menu = display->menu->topMenu->getSubMenu(entry);
  if (menu == nullptr) return labels;
  for (size_t i = 0; i < menu->itemList->getItemCount(); i++)
    labels.push_back(menu->itemList->getItem(i));
  return labels;
}

// Gives the text of the bar button itself rather than of its pull-down. The tests use it for entry
// 6, the status field that says "Read-only" or "Read/write".
std::string barLabel(SupportDisplay* display, size_t entry) {
  return display->menu->topMenu->button(entry)->label;
}

// Builds the smallest useful view, one block of 512 bytes from block 0 with no builder, as the
// history tests look at titles alone. The caller gets a raw pointer and is expected to hand it to
// setPendingView.
ViewLocation* titled(const std::string& title) {
  return new ViewLocation(title.c_str(), 0, 0, 0, 1, 512, nullptr, nullptr, 1, VIEW_EXTRA_NONE,
                          0, 0, nullptr);
}

// Lists the titles from the oldest entry (index 0) to the newest, so front() is the next one to be
// dropped when the history is full. It includes entries ahead of the current index, which
// goForward can still reach.
std::vector<std::string> historyTitles(SupportDisplay* d) {
  std::vector<std::string> titles;
  for (u64 i = 0; i < d->getHistoryCount(); i++) titles.push_back(d->getHistoryEntry(i)->getTitle());
  return titles;
}

// A display in the screen group of a text interface, showing a blank fake support.
struct DisplayFixture {
  // The declaration order matters: the console must exist before the interface that draws on it,
  // and members are destroyed in reverse, so the support goes first, then the interface, then the
  // console. The destructor body runs before all of that and takes the display out of the window
  // group while everything it refers to still exists.
  qvtest::FakeConsole screen{80, 25};
  SpyTextUi ui;
  qvtest::ScopedSupport fake{qvtest::FakeSupport::inMemory(1000)};
  SupportDisplay* display = nullptr;

  // The display joins the window group and becomes active before it gets a support. The history
  // size goes into editedConfiguration before setSupport, because the first view is already made
  // by that call and has to fall under the requested limit.
  explicit DisplayFixture(u32 historySize = 16, bool isBottom = false) {
    display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), isBottom);
    ui.windows->add(display);
    ui.windows->activateObject(display, ACTIVATE_RESTORE);
    display->editedConfiguration.historySize = historySize;
    display->setSupport(fake.get(), true);
  }
  ~DisplayFixture() { ui.windows->remove(display); }
  // Goes through the same two steps as any change of view: a pending view is set first, then
  // committed into the history. Setting it alone does not move the history.
  void commit(const std::string& title) {
    display->setPendingView(titled(title));
    display->commitPendingView();
  }
};

// Traces the limit of size + 1 = 17 entries. The first view and v1 to v19 make 20, so the three
// oldest (the sector view, v1 and v2) are dropped, leaving v3 at index 0 and v19 at index 16.
TEST(ViewHistory, KeepsHistorySizePlusTheCurrentViewAndDropsTheForwardPartOnCommit) {
  DisplayFixture f(16);
  // The first view of a blank support: raw sectors, limited by view_as_max_nb_sectors.
  ASSERT_EQ(historyTitles(f.display), std::vector<std::string>{"Sectors 0 to 127"});
  for (int i = 1; i < 20; i++) f.commit("v" + std::to_string(i));
  std::vector<std::string> titles = historyTitles(f.display);
  ASSERT_EQ(titles.size(), 17u);
  EXPECT_EQ(titles.front(), "v3");
  EXPECT_EQ(titles.back(), "v19");
  EXPECT_EQ(f.display->getHistoryIndex(), 16u);

  // Three steps back from index 16 give index 13, which is v16. The commit then drops v17 to v19,
  // keeps the 14 entries up to v16 and adds one, which makes 15.
  for (int i = 0; i < 3; i++) f.display->goBack();
  EXPECT_EQ(std::string(f.display->getCurrentView()->getTitle()), "v16");
  f.commit("after back");
  titles = historyTitles(f.display);
  ASSERT_EQ(titles.size(), 15u);
  EXPECT_EQ(titles[13], "v16");
  EXPECT_EQ(titles.back(), "after back");
  // From 15 entries the count grows to 16 and 17, then stays at 17 because the third commit pushes
  // out v3. That is why entry 0 is v4 afterwards.
  const size_t expected[] = {16, 17, 17};
  for (int i = 0; i < 3; i++) {
    f.commit("more" + std::to_string(i));
    EXPECT_EQ(f.display->getHistoryCount(), expected[i]);
    EXPECT_EQ(std::string(f.display->getCurrentView()->getTitle()), "more" + std::to_string(i));
  }
  EXPECT_EQ(std::string(f.display->getHistoryEntry(0)->getTitle()), "v4");
}

// Moving past either end must leave the index where it is rather than wrap or fail. Moving never
// changes the number of entries: the first view, "a" and "b" stay three throughout.
TEST(ViewHistory, BackAndForwardReachTheExactEntriesAndStopAtTheEnds) {
  DisplayFixture f(16);
  f.commit("a");
  f.commit("b");
  f.display->goForward();  // already the newest
  EXPECT_STREQ(f.display->getCurrentView()->getTitle(), "b");
  f.display->goBack();
  f.display->goBack();
  EXPECT_STREQ(f.display->getCurrentView()->getTitle(), "Sectors 0 to 127");
  f.display->goBack();  // already the oldest
  EXPECT_EQ(f.display->getHistoryIndex(), 0u);
  f.display->goForward();
  EXPECT_STREQ(f.display->getCurrentView()->getTitle(), "a");
  EXPECT_EQ(f.display->getHistoryCount(), 3u);
  // Committing with nothing pending changes nothing.
  f.display->commitPendingView();
  EXPECT_EQ(f.display->getHistoryCount(), 3u);
  EXPECT_STREQ(f.display->getCurrentView()->getTitle(), "a");
}

// With size 0 the limit is 0 + 1 entries, so each commit replaces the previous view. GoTo then has
// nothing to go back or forward to and is left with "Sector".
TEST(ViewHistory, SizeZeroKeepsOnlyTheCurrentViewAndOffersNoNavigation) {
  DisplayFixture f(0);
  for (int i = 0; i < 5; i++) f.commit("v" + std::to_string(i));
  EXPECT_EQ(historyTitles(f.display), std::vector<std::string>{"v4"});
  EXPECT_EQ(pullDown(f.display, 2), std::vector<std::string>{"Sector"});
}

// The list is modal and reads its keys from the fake input, so the keys are queued before
// showHistory is called. In the second round the list opens on "a" and Up moves to the first view,
// so the Esc that follows proves that a moved selection is not applied.
TEST(ViewHistory, HistoryListChoosesTheEntryAndCancelChangesNothing) {
  DisplayFixture f(16);
  f.commit("a");
  f.commit("b");
  // The list opens on the current entry ("b"); one row up is "a".
  f.screen.input.key(KC_UP);
  f.screen.input.key(KC_ENTER);
  f.display->showHistory();
  EXPECT_STREQ(f.display->getCurrentView()->getTitle(), "a");
  EXPECT_EQ(f.display->getHistoryCount(), 3u);
  f.screen.input.key(KC_UP);
  f.screen.input.key(KC_ESC);
  f.display->showHistory();
  EXPECT_STREQ(f.display->getCurrentView()->getTitle(), "a");
  EXPECT_TRUE(f.ui.errors.empty());
}

// Builds its display by hand instead of using DisplayFixture, which sets a support and so already
// has a first view in its history. Without a support the history is empty and showHistory must
// report that instead of opening an empty list.
TEST(ViewHistory, EmptyHistoryListIsAnError) {
  qvtest::FakeConsole screen(80, 25);
  SpyTextUi ui;
  SupportDisplay* display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(display);
  display->showHistory();
  EXPECT_EQ(ui.errors, std::vector<std::string>{"There is no available history."});
  ui.windows->remove(display);
}

// Back appears when an older entry exists, Forward when a newer one does, and History as soon as
// there are two entries. "fourth" followed by one step back puts the display on the middle of
// three entries, the case in which Back and Forward are both offered.
TEST(DisplayMenus, GoToOffersBackForwardAndHistoryAsTheHistoryAllows) {
  DisplayFixture f(16);
  EXPECT_EQ(pullDown(f.display, 2), std::vector<std::string>{"Sector"});
  f.commit("second");
  EXPECT_EQ(pullDown(f.display, 2), (std::vector<std::string>{"Back", "History", "Sector"}));
  f.display->goBack();
  EXPECT_EQ(pullDown(f.display, 2), (std::vector<std::string>{"Forward", "History", "Sector"}));
  f.commit("third");  // replaces "second"
  EXPECT_EQ(historyTitles(f.display), (std::vector<std::string>{"Sectors 0 to 127", "third"}));
  f.commit("fourth");
  f.display->goBack();
  EXPECT_EQ(pullDown(f.display, 2),
            (std::vector<std::string>{"Back", "Forward", "History", "Sector"}));
}

// Checks the start and the end of the GoTo menu rather than the whole list, so the rows do not
// depend on the items between. For a file system the last item is "Explore" in the raw and details
// menus, and "File" in the explorer and file modes, where exploring is already going on.
TEST(DisplayMenus, GoToOfEachDetectionModeAndTheExplorerLeavesOutExplore) {
  DisplayFixture f(16);
  struct Case {
    u32 mode;
    u32 menuMode;
    std::vector<std::string> first;
    std::string last;
  } cases[] = {
      {DETECTION_DISK, MENU_MODE_RAW, {"Sector", "Partition table", "GPT header"}, "GPT header"},
      {DETECTION_FAT16, MENU_MODE_RAW, {"Refresh driver", "Sector", "Cluster"}, "Explore"},
      {DETECTION_FAT32, MENU_MODE_DETAILS, {"Refresh driver", "Sector", "Cluster"}, "Explore"},
      {DETECTION_NTFS, MENU_MODE_EXPLORER, {"Refresh driver", "Sector", "Cluster"}, "File"},
      {DETECTION_EXT2, MENU_MODE_FILE, {"Refresh driver", "Sector", "Block"}, "File"},
      {DETECTION_RAW, MENU_MODE_EXPLORER, {"Sector"}, "Sector"},
  };
  // One display serves every row, so state from the row before is still there. The detection mode
  // is therefore written first, then the menus of the row's mode are built, and GoTo is rebuilt
  // last so that it reflects both.
  for (const Case& c : cases) {
    f.display->currentConfiguration.detectionMode = c.mode;
    if (c.menuMode == MENU_MODE_RAW) f.display->buildRawSwitchMenus(false);
    if (c.menuMode == MENU_MODE_DETAILS) f.display->buildDetailsMenus();
    if (c.menuMode == MENU_MODE_EXPLORER) f.display->buildExplorerMenus();
    if (c.menuMode == MENU_MODE_FILE) f.display->setFileWindowMode();
    f.display->buildGoToMenu();
    std::vector<std::string> items = pullDown(f.display, 2);
    // Guards the next line: without it, begin() + first.size() could lie past the end of a menu
    // that came out too short.
    ASSERT_GE(items.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + c.first.size()), c.first)
        << c.mode;
    EXPECT_EQ(items.back(), c.last) << c.mode;
  }
}

// A content record that only answers whether it is modified.
bool fakeModified = false;
// Supplies nothing but a valid non-null address. It is not a DisplayContent object, so a hook used
// with it must not read through the pointer, as fakeIsModified does not.
int fakeContentRecord = 0;
bool fakeIsModified(DisplayContent*) { return fakeModified; }
DisplayContent* fakeCreate(SupportDisplay*) {
  return reinterpret_cast<DisplayContent*>(&fakeContentRecord);
}

// Puts the expected menus together from shared parts. "Write changes" needs three things at once:
// a mode that shows content (raw or details), a modified content and a read-write display. "Save
// as text" belongs to the details mode, and "New display" is missing from a display at the bottom.
TEST(DisplayMenus, FileMenusByModePositionAndModification) {
  const std::vector<std::string> empty = {"Configure", "Current configuration",
                                          "Load configuration", "---------------------",
                                          "New display", "Calculator", "---------------------",
                                          "Exit (Alt+X)"};
  const std::vector<std::string> emptyBottom = {
      "Configure",   "Current configuration", "Load configuration", "---------------------",
      "Close display", "Calculator",          "---------------------", "Exit (Alt+X)"};
  const std::vector<std::string> config = {"Configure", "Current configuration",
                                           "Load configuration", "Save configuration",
                                           "---------------------"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> content = {"Save to file", "Load from file",
                                            "---------------------"};
  const std::vector<std::string> write = {"Write changes", "---------------------"};
  const std::vector<std::string> wholeTail = {"Close display", "New display", "Calculator",
                                              "---------------------", "Exit (Alt+X)"};
  const std::vector<std::string> sharedTail = {"Close display", "Calculator",
                                               "---------------------", "Exit (Alt+X)"};
  // The second and third rows differ only in readOnly, which isolates its effect on "Write
  // changes". The explorer row is modified and read-write, yet expects no write item, because that
  // mode offers no content commands.
  struct Case {
    u32 mode;
    bool bottom;
    bool modified;
    bool readOnly;
    std::vector<std::string> expected;
  } cases[] = {
      {MENU_MODE_RAW, false, false, true, join(join(content, config), wholeTail)},
      {MENU_MODE_RAW, false, true, true, join(join(content, config), wholeTail)},
      {MENU_MODE_RAW, false, true, false, join(join(join(write, content), config), wholeTail)},
      {MENU_MODE_DETAILS, true, true, false,
       join(join(join(write, join({"Save as text"}, content)), config), sharedTail)},
      {MENU_MODE_DETAILS, false, false, false,
       join(join(join({"Save as text"}, content), config), wholeTail)},
      {MENU_MODE_EXPLORER, true, true, false, join(config, sharedTail)},
      {MENU_MODE_FILE, false, false, false, join(config, wholeTail)},
  };
  // The hooks are global, so they are set for this loop and cleared after it; other tests would
  // otherwise be told about a content record that does not exist. The loop uses no fatal
  // assertion, so the clearing below is reached when an expectation fails.
  displayContentHooks.isModified = fakeIsModified;
  displayContentHooks.create = fakeCreate;
  for (const Case& c : cases) {
    qvtest::FakeConsole screen(80, 25);
    SpyTextUi ui;
    SupportDisplay* d = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), c.bottom);
    ui.windows->add(d);
    // Checks the menu of a display without a support before a mode is chosen. Here the position
    // alone decides: the whole-screen display offers "New display" where the bottom one offers
    // "Close display".
    EXPECT_EQ(pullDown(d, 0), c.bottom ? emptyBottom : empty);
    // The modified flag and the read-only setting must be in place before the menus are built,
    // since the File menu is put together from them at that moment.
    fakeModified = c.modified;
    d->currentConfiguration.readOnly = c.readOnly ? 1 : 0;
    if (c.mode == MENU_MODE_RAW) d->buildRawSwitchMenus(false);
    if (c.mode == MENU_MODE_DETAILS) d->buildDetailsMenus();
    if (c.mode == MENU_MODE_EXPLORER) d->buildExplorerMenus();
    // File mode is entered from the explorer, so the explorer menus are built first. The File menu
    // is then refreshed explicitly, and is expected to hold the same items as in the explorer.
    if (c.mode == MENU_MODE_FILE) {
      d->buildExplorerMenus();
      d->setFileWindowMode();
      d->updateFileMenu();
    }
    EXPECT_EQ(pullDown(d, 0), c.expected) << c.mode << c.bottom << c.modified << c.readOnly;
    ui.windows->remove(d);
  }
  displayContentHooks.isModified = nullptr;
  displayContentHooks.create = nullptr;
  fakeModified = false;
}

// Follows one display through several states. "View info." becomes "Sector info." once the support
// is a disk, "Compare" comes with a shared screen, and the explorer has neither of them, so its
// second item is already a separator.
TEST(DisplayMenus, InfoMenuFollowsTheViewTheSupportKindAndTheScreenShare) {
  DisplayFixture f(16);
  EXPECT_EQ(pullDown(f.display, 4),
            (std::vector<std::string>{"Support info.", "View info.", "---------------",
                                      "Test as disk", "Test as FAT12", "Test as FAT16",
                                      "Test as FAT32", "Test as NTFS", "Test as ext2",
                                      "---------------", "Unlock supports", "---------------",
                                      "Help (F1)", "About"}));
  // Changing the identity of the fake does not touch the menus already built, so the Info menu is
  // rebuilt by hand before it is read again.
  f.fake->setFakeIdentity(SUPPORT_KIND_DISK, 40);
  f.display->updateInfoMenu();
  EXPECT_EQ(pullDown(f.display, 4)[1], "Sector info.");
  // Gives the display one half of the screen. "Compare" is looked up from the end of the list:
  // five items follow it (separator, "Unlock supports", separator, "Help (F1)" and "About"), hence
  // size() - 6.
  f.display->setDualDisplayMenus(ExploreUserInterface::halfOf(f.ui.getScreenArea(), true));
  std::vector<std::string> shared = pullDown(f.display, 4);
  EXPECT_EQ(shared[shared.size() - 6], "Compare");
  f.display->buildExplorerMenus();
  std::vector<std::string> explorer = pullDown(f.display, 4);
  EXPECT_EQ(explorer[1], "---------------");
  EXPECT_EQ(std::count(explorer.begin(), explorer.end(), "Compare"), 0);
  EXPECT_TRUE(pullDown(f.display, 3).empty());  // no View menu in the explorer
}

// Starts from a display with no support, where GoTo and View have no pull-down at all and Info
// keeps the entries that need no support. The default status is read-only.
TEST(DisplayMenus, StatusFieldsAndTheEmptyDisplay) {
  qvtest::FakeConsole screen(80, 25);
  SpyTextUi ui;
  SupportDisplay* d = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(d);
  ui.windows->activateObject(d, ACTIVATE_RESTORE);
  d->display();
  EXPECT_EQ(barLabel(d, 6), "Read-only");
  EXPECT_TRUE(pullDown(d, 2).empty());
  EXPECT_TRUE(pullDown(d, 3).empty());
  EXPECT_EQ(pullDown(d, 4),
            (std::vector<std::string>{"Unlock supports", "---------------", "Help (F1)", "About"}));
  // Row 1 is the menu bar of an 80-column screen. The status field is aligned to the right edge:
  // "Read-only " takes 10 columns and starts at 70, while "Read/write " takes 11 and has to start
  // at 69.
  std::string bar = screen.row(1);
  EXPECT_EQ(bar.substr(1, 32), "File< Support  GoTo  View  Info ");
  EXPECT_EQ(bar.substr(70), "Read-only ");
  qvtest::ScopedSupport fake(qvtest::FakeSupport::inMemory(10));
  d->editedConfiguration.readOnly = 0;
  d->setSupport(fake.get(), false);
  EXPECT_EQ(barLabel(d, 6), "Read/write");
  EXPECT_EQ(screen.row(1).substr(69), "Read/write ");
  ui.windows->remove(d);
}

// The ext2 superblock lies at byte 1024 and is 1024 bytes long. With 512-byte sectors that is
// blocks 2 and 3; with 2048 or 4096 bytes it lies inside block 0, so the view takes one block and
// starts at element 1024. A boot sector of 512 bytes needs two sectors of 256 bytes. In the raw
// rows a limit of 128 ends the view at sector 127, and a limit of 0 means no limit.
TEST(FirstView, TableOfDetectionModesAndSectorSizes) {
  qvtest::FakeConsole screen(80, 25);
  SpyTextUi ui;
  SupportDisplay* d = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(d);
  struct Case {
    u32 mode;
    u16 sectorSize;
    u64 sectors;
    u32 maxSectors;
    const char* title;
    u64 firstBlock, blockCount, firstElement;
    bool builder;
  } cases[] = {
      {DETECTION_EXT2, 512, 100, 128, "Ext2 superblock", 2, 2, 0, true},
      {DETECTION_EXT2, 4096, 100, 128, "Ext2 superblock", 0, 1, 1024, true},
      {DETECTION_EXT2, 2048, 100, 128, "Ext2 superblock", 0, 1, 1024, true},
      {DETECTION_FAT12, 256, 100, 128, "FAT12 boot sector", 0, 2, 0, true},
      {DETECTION_NTFS, 4096, 100, 128, "NTFS boot sector", 0, 1, 0, true},
      {DETECTION_DISK, 512, 100, 128, "Partition sector", 0, 1, 0, true},
      {DETECTION_RAW, 512, 10000000, 128, "Sectors 0 to 127", 0, 128, 0, false},
      {DETECTION_RAW, 512, 10000000, 0, "Sectors 0 to 9999999", 0, 10000000, 0, false},
  };
  for (const Case& c : cases) {
    // A sparse image of the size: nothing on it is recognised.
    std::string image = testing::TempDir() + "first_view.img";
    // ftruncate extends the empty file without writing data, so the rows of 10,000,000 sectors
    // have an apparent size of 5.12 GB but take almost no disk space. The hole reads as zeros.
    FILE* file = fopen(image.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), off_t(c.sectors * c.sectorSize)), 0);
    fclose(file);
    qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(image, c.sectorSize, true));
    ASSERT_TRUE(fake);
    // setSupport runs its own detection on the blank image. The row's mode and limit are written
    // over the result afterwards, and createDriver is called directly, so that each row tests its
    // own mode and not the detected one.
    d->setSupport(fake.get(), true);
    d->currentConfiguration.detectionMode = c.mode;
    d->currentConfiguration.viewAsMaxSectors = c.maxSectors;
    // Starts with a text that is neither null nor a real reason. createDriver must replace it with
    // null for the disk and raw modes, so a call that leaves it alone fails those rows.
    const char* error = "unset";
    // Nothing is on the zeroed image: a filesystem driver fails with its reason, and the
    // first view is there all the same.
    EXPECT_EQ(d->createDriver(true, false, &error), nullptr);
    // Relies on the file system modes being numbered without a gap from DETECTION_FAT12 to
    // DETECTION_EXT2. A mode added inside that range would be taken for a file system here.
    bool filesystem = c.mode >= DETECTION_FAT12 && c.mode <= DETECTION_EXT2;
    EXPECT_EQ(error != nullptr, filesystem) << c.title << c.sectorSize;
    const ViewLocation* v = d->getPendingView();
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->getTitle(), c.title);
    EXPECT_EQ(v->firstBlock(), c.firstBlock) << c.title << c.sectorSize;
    EXPECT_EQ(v->getBlockCount(), c.blockCount) << c.title << c.sectorSize;
    EXPECT_EQ(v->getFirstElementNumber(), c.firstElement) << c.title << c.sectorSize;
    EXPECT_EQ(v->getBlockSize(), c.sectorSize);
    EXPECT_EQ(v->getBuilder() != nullptr, c.builder);
    if (!c.builder) {
      EXPECT_EQ(d->currentConfiguration.detectionMode, u32(DETECTION_RAW));
    }
    // The display is used again for the next row, so its pending and current views are dropped
    // before the support they describe is released.
    d->deletePendingView();
    d->leaveCurrentView();
    fake.reset();
  }
  ui.windows->remove(d);
}

// A unit is used below 100 of itself, then the next one takes over: 199 sectors are 99.50 kB,
// while 200 sectors are exactly 100 kB and become 100 / 1024 = 0.0977, shown as 0.10 MB. One byte
// below the limit still shows the smaller unit, rounded up to "100.00". PB is the last unit, so
// the largest u64 gives 2^64 / 2^50 = 16384.
TEST(SupportMenuLabels, SizeUnitsByTheirLimits) {
  struct Case {
    u64 bytes;
    const char* size;
    const char* unit;
  } cases[] = {
      {199 * 512, "99.50", "kB"},
      {200 * 512, "0.10", "MB"},
      {50 * 1024, "50.00", "kB"},
      {200 * 1024, "0.20", "MB"},
      {0x63FFFFFull, "100.00", "MB"},
      {100ull << 20, "0.10", "GB"},
      {150ull << 20, "0.15", "GB"},
      {(100ull << 30) - 1, "100.00", "GB"},
      {100ull << 30, "0.10", "TB"},
      {(100ull << 40) - 1, "100.00", "TB"},
      {100ull << 40, "0.10", "PB"},
      {~0ull, "16384.00", "PB"},
  };
  for (const Case& c : cases) {
    const char* unit = nullptr;
    // The size text is allocated for the caller, who frees it; the unit is returned through the
    // pointer and is not freed.
    char* size = ExploreUserInterface::sizeWithUnit(c.bytes, &unit);
    EXPECT_STREQ(size, c.size) << c.bytes;
    EXPECT_STREQ(unit, c.unit) << c.bytes;
    free(size);
  }
}

// Image files are reached through the path layer over the host files.
::testing::Environment* const pathLayer =
    ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);

// --- the application object over fake media ---------------------------------------------

Support_Bloc* fakeDisk = nullptr;
// The kind listers are plain functions without a context argument for the fixture, so the current
// media are passed to them through these two globals. A null pointer makes the lister add nothing.
Support_Bloc* fakeFloppy = nullptr;
// Adds a use acquired for the list rather than the bare pointer, so the listing holds a use of its
// own besides that of the fixture. SUPPORT_ACCESS_NONE asks for neither read nor write access,
// which lets a listed medium count as not locked.
void listFakeDisk(BasicArray<Support_Bloc*>& out, u8*) {
  if (fakeDisk) out.add(fakeDisk->acquire(SUPPORT_ACCESS_NONE));
}
void listFakeFloppy(BasicArray<Support_Bloc*>& out, u8*) {
  if (fakeFloppy) out.add(fakeFloppy->acquire(SUPPORT_ACCESS_NONE));
}

// An application that lists two fake media: 2048 sectors as a disk at index 0 and 2880 sectors as
// a floppy at index 1. The globals and the listers must be set before the application object is
// created, so that it finds these media and not those of the machine.
struct ApplicationFixture {
  qvtest::FakeConsole screen{80, 25};
  qvtest::ScopedSupport disk{qvtest::FakeSupport::inMemory(2048)};
  qvtest::ScopedSupport floppy{qvtest::FakeSupport::inMemory(2880)};
  SpyApplication* app = nullptr;
  u64 diskIndex = 0, floppyIndex = 1;

  ApplicationFixture() {
    // The application keeps its uses of the listed media until the program ends: each
    // test's media are new ones.
    static u8 number = 30;
    // The counter is static and goes up by two for each fixture: the first gets 30 and 31, the
    // next 32 and 33. Locks are looked up by identity, so a repeated number could meet a hold left
    // by an earlier test. Being a u8, it would wrap after 113 fixtures.
    disk->setFakeIdentity(SUPPORT_KIND_DISK, number++);
    floppy->setFakeIdentity(SUPPORT_KIND_FLOPPY, number++);
    fakeDisk = disk.get();
    fakeFloppy = floppy.get();
    Support_Bloc::registerKindLister(SUPPORT_KIND_DISK, listFakeDisk);
    Support_Bloc::registerKindLister(SUPPORT_KIND_FLOPPY, listFakeFloppy);
    app = new SpyApplication();
  }
  ~ApplicationFixture() {
    // The application goes first, while its media and listers still exist, because its destructor
    // closes the displays that show them. The listers are unregistered before the globals are
    // cleared and the fakes destroyed.
    delete app;
    Support_Bloc::registerKindLister(SUPPORT_KIND_DISK, nullptr);
    Support_Bloc::registerKindLister(SUPPORT_KIND_FLOPPY, nullptr);
    fakeDisk = fakeFloppy = nullptr;
  }
  SupportDisplay* display(u64 slot) { return app->getDisplay(slot); }
  // Writes the wanted access into editedConfiguration, as the configuration dialog would, and then
  // chooses the support. The access really given is found in currentConfiguration, and may be
  // read-only although read-write was asked for.
  void choose(u64 slot, u64 index, bool readOnly) {
    SupportDisplay* d = display(slot);
    d->editedConfiguration.readOnly = readOnly ? 1 : 0;
    d->chooseSupport(index);
  }
  // Asks the lock manager by identity instead of looking at the application's own state, so the
  // tests can check the two against each other.
  bool writeHeld(Support_Bloc* s) { return SupportBlocManager::isLocked(s->getIdentity(), 2); }
};

// The menu shows three entries while the application counts four supports: the two raw-file slots
// share the single entry "Raw file". A command is the support's index combined with
// SUPPORT_CHOICE_BIT. The disk's 2048 sectors of 512 bytes give the "1.00 MB" in its label.
TEST(Application, SupportMenuListsTheMediaThenRawFile) {
  ApplicationFixture f;
  const MenuItem& menu = f.app->getSupportMenu();
  ASSERT_EQ(menu.cascadeCount, 3u);
  EXPECT_EQ(menu.cascadeItems[0].command, SUPPORT_CHOICE_BIT | 0);
  EXPECT_EQ(menu.cascadeItems[1].command, SUPPORT_CHOICE_BIT | 1);
  EXPECT_STREQ(menu.cascadeItems[2].label, "Raw file");
  EXPECT_EQ(menu.cascadeItems[2].command, SUPPORT_CHOICE_BIT | 2);
  // Two listed media and the two raw-file slots.
  EXPECT_EQ(f.app->getSupportCount(), 4u);
  std::string label = menu.cascadeItems[0].label;
  EXPECT_NE(label.find("(1.00 MB"), std::string::npos) << label;
  // findSupportLabel returns an allocated copy that the caller frees, and null for an index that
  // is not in the menu, such as 7.
  char* found = ExploreUserInterface::findSupportLabel(&menu, 1);
  EXPECT_EQ(std::string(found), menu.cascadeItems[1].label);
  free(found);
  EXPECT_EQ(ExploreUserInterface::findSupportLabel(&menu, 7), nullptr);
}

TEST(Application, ReadOnlyLocksNothingAndReadWriteLocksUntilUnlocked) {
  ApplicationFixture f;
  f.choose(0, f.diskIndex, true);
  EXPECT_EQ(f.display(0)->getSupport(), f.disk.get());
  EXPECT_EQ(f.app->getSupportState(f.diskIndex), u32(SUPPORT_LISTED));
  EXPECT_FALSE(f.writeHeld(f.disk.get()));

  // Choosing the support already shown, now read-write, must upgrade it: the state goes from
  // listed to held for writing, and the lock manager agrees.
  f.choose(0, f.diskIndex, false);
  EXPECT_EQ(f.app->getSupportState(f.diskIndex), u32(SUPPORT_HELD_WRITE));
  EXPECT_TRUE(f.writeHeld(f.disk.get()));
  EXPECT_EQ(f.display(0)->currentConfiguration.readOnly, 0);
  // A disk stays locked after the display moves on and is then listed for unlocking.
  f.choose(0, f.floppyIndex, true);
  EXPECT_TRUE(f.writeHeld(f.disk.get()));
  u64 count = 0;
  // The floppy is in use as well, but a display shows it, so it is left out. The disk is the one
  // support that is locked and no longer shown, hence a count of 1.
  StringArray unlockable = f.app->listUnlockableSupports(&count);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(f.app->errors.empty());
}

// Covers both sides of the rule that a shown support cannot be unlocked. The first call comes
// while the disk is on the display and must leave the lock alone; the second comes after the
// display has moved to the floppy, and must both release the lock and close the disk.
TEST(Application, UnlockSupportsClosesTheChosenSupportsAndListsNothingShown) {
  ApplicationFixture f;
  f.choose(0, f.diskIndex, false);
  // Nothing to unlock while the display shows the locked disk.
  f.app->unlockSupports();
  EXPECT_TRUE(f.writeHeld(f.disk.get()));
  f.choose(0, f.floppyIndex, true);
  ASSERT_TRUE(f.disk->isOpened());
  // The dialog opens on Ok: back to the list, whose current line is marked, then Ok.
  f.screen.input.key(KC_SHIFT_TAB);
  f.screen.input.key(KC_TAB);
  f.screen.input.key(KC_ENTER);
  f.app->unlockSupports();
  EXPECT_FALSE(f.writeHeld(f.disk.get()));
  EXPECT_FALSE(f.disk->isOpened());
  EXPECT_EQ(f.app->getSupportState(f.diskIndex), u32(SUPPORT_LISTED));
  // Starts at 9 so that a call that does not write the count is noticed; an initial 0 would pass
  // by accident.
  u64 count = 9;
  f.app->listUnlockableSupports(&count);
  EXPECT_EQ(count, 0u);
}

// The floppy is asked for read-only and is held for writing all the same, unlike the disk. It also
// needs no unlock command: moving the display to another support is enough to give the hold back.
TEST(Application, FloppyIsAlwaysLockedAndUnlockedOnceNoDisplayShowsIt) {
  ApplicationFixture f;
  f.choose(0, f.floppyIndex, true);
  EXPECT_EQ(f.app->getSupportState(f.floppyIndex), u32(SUPPORT_HELD_WRITE));
  EXPECT_TRUE(f.writeHeld(f.floppy.get()));
  // The opening's read use is given back: only the application's hold remains.
  f.choose(0, f.diskIndex, true);
  EXPECT_EQ(f.app->getSupportState(f.floppyIndex), u32(SUPPORT_LISTED));
  EXPECT_FALSE(f.writeHeld(f.floppy.get()));
  EXPECT_TRUE(f.app->errors.empty());
}

// The lock taken by the first display belongs to the application itself, so it must not block the
// second display completely. The support is shown there too, but turned to read-only, so that two
// displays never write to the same medium.
TEST(Application, SameSupportReadWriteInBothDisplaysIsReadOnlyInTheSecond) {
  ApplicationFixture f;
  f.choose(0, f.diskIndex, false);
  EXPECT_EQ(f.app->newDisplay(), 1u);
  ASSERT_NE(f.display(1), nullptr);
  EXPECT_EQ(f.display(0)->getPosition(), u32(DISPLAY_TOP));
  EXPECT_EQ(f.display(1)->getPosition(), u32(DISPLAY_BOTTOM));
  f.choose(1, f.diskIndex, false);
  EXPECT_EQ(f.app->errors,
            std::vector<std::string>{"This support is already used in read/write mode in other "
                                     "display.\nIt is set in read-only mode in this display."});
  EXPECT_EQ(f.display(1)->currentConfiguration.readOnly, 1);
  EXPECT_EQ(f.display(1)->getSupport(), f.disk.get());
  // A third display is refused.
  f.app->errors.clear();
  // The returned 0 cannot be told from slot 0 on its own, since newDisplay also returns 0 when it
  // really uses that slot. The recorded error is what shows that the request was refused.
  EXPECT_EQ(f.app->newDisplay(), 0u);
  EXPECT_EQ(f.app->errors, std::vector<std::string>{"This command is not expected."});
}

// A driver that the program itself has on the disk stands in the way of write access. The choice
// is not dropped: the error is reported, the disk is shown read-only, and no lock is left behind
// from the attempt.
TEST(Application, ProgramMountRefusesWriteModeAndOpensReadOnly) {
  ApplicationFixture f;
  ASSERT_TRUE(f.disk.open());
  qvtest::FakeDriver* driver = qvtest::FakeDriver::create(512, 256, f.disk.get());
  f.choose(0, f.diskIndex, false);
  EXPECT_EQ(f.app->errors, std::vector<std::string>{
                               "Support cannot be explored in write mode.\nSupport is already "
                               "used in read/write mode by software."});
  EXPECT_EQ(f.display(0)->getSupport(), f.disk.get());
  EXPECT_EQ(f.display(0)->currentConfiguration.readOnly, 1);
  EXPECT_EQ(f.app->getSupportState(f.diskIndex), u32(SUPPORT_LISTED));
  EXPECT_FALSE(f.writeHeld(f.disk.get()));
  // The display moves to the floppy before the driver is released, so it no longer shows the disk
  // when the driver goes.
  f.choose(0, f.floppyIndex, true);
  DriverManager::release(driver);
}

// A disk that cannot be opened for writing falls back to read-only. The failure must not be
// remembered: after failOpen(nullptr) clears the fault, the same choice gets its write hold
// without an error.
TEST(Application, FailedOpenOpensReadOnlyAndIsTriedAgainNextTime) {
  ApplicationFixture f;
  f.disk->failOpen("device is busy");
  f.choose(0, f.diskIndex, false);
  EXPECT_EQ(f.app->errors, std::vector<std::string>{
                               "Support cannot be explored in write mode.\ndevice is busy"});
  EXPECT_EQ(f.display(0)->getSupport(), f.disk.get());
  EXPECT_EQ(f.display(0)->currentConfiguration.readOnly, 1);
  f.app->errors.clear();
  f.disk->failOpen(nullptr);
  f.choose(0, f.diskIndex, false);
  EXPECT_TRUE(f.app->errors.empty());
  EXPECT_EQ(f.app->getSupportState(f.diskIndex), u32(SUPPORT_HELD_WRITE));

  // A floppy whose open fails is not shown at all.
  f.app->errors.clear();
  f.floppy->failOpen("no medium");
  // A floppy has no such fallback, because its type has to be read from the medium. The display is
  // left without a support, and getShownSupport answers with the number of supports, an index one
  // past the last, to say "none".
  f.choose(0, f.floppyIndex, true);
  EXPECT_EQ(f.app->errors,
            std::vector<std::string>{"Floppy type cannot be determined.\nno medium"});
  EXPECT_EQ(f.display(0)->getSupport(), nullptr);
  EXPECT_EQ(f.app->getShownSupport(0), f.app->getSupportCount());
}

// There is always a display after the user closes one. Closing slot 0 puts the replacement into
// slot 1 with the edited settings kept (history size 3) but without a support, so the slot number
// says nothing about the position on the screen.
TEST(Application, ClosingTheOnlyDisplayGivesAnEmptyOneWithTheSameSettings) {
  ApplicationFixture f;
  f.display(0)->editedConfiguration.historySize = 3;
  f.choose(0, f.diskIndex, true);
  EXPECT_EQ(f.app->closeCommandOf(f.display(0)), u32(CMD_CLOSE_FIRST_DISPLAY));
  f.app->closeDisplay(0, true);
  ASSERT_NE(f.display(1), nullptr);
  EXPECT_EQ(f.display(0), nullptr);
  EXPECT_EQ(f.display(1)->getSupport(), nullptr);
  EXPECT_EQ(f.display(1)->editedConfiguration.historySize, 3u);
  EXPECT_EQ(f.display(1)->getPosition(), u32(DISPLAY_WHOLE));
  // The display in slot 1 is the whole-screen one; its close command names its slot.
  EXPECT_EQ(f.app->closeCommandOf(f.display(1)), u32(CMD_CLOSE_SECOND_DISPLAY));
  // A new display then goes to slot 0 as the bottom one, and closing that one leaves the
  // one in slot 1 whole again.
  EXPECT_EQ(f.app->newDisplay(), 0u);
  EXPECT_EQ(f.display(0)->getPosition(), u32(DISPLAY_BOTTOM));
  EXPECT_EQ(f.display(1)->getPosition(), u32(DISPLAY_TOP));
  EXPECT_EQ(f.app->closeCommandOf(f.display(0)), u32(CMD_CLOSE_FIRST_DISPLAY));
  f.app->closeDisplay(0, true);
  EXPECT_EQ(f.display(0), nullptr);
  EXPECT_EQ(f.display(1)->getPosition(), u32(DISPLAY_WHOLE));
}

// The console is read at most once in a short interval: a sector loop or a search polls
// for every read or step. Each poll below that must read comes after that pause.
void afterPollInterval() { pauseMilliseconds(15); }

// The question opens on No, so Esc and Enter alone mean "go on", and both keys must be consumed.
// After Yes the answer is kept in cancelRequested: the second poll is true without another key,
// until the flag is cleared by hand.
TEST(Application, CancelPollAsksOnEscAndKeepsAnsweringUntilCleared) {
  ApplicationFixture f;
  // Esc, then No to the question: the transfer goes on.
  f.screen.input.key(KC_ESC);
  f.screen.input.key(KC_ENTER);
  afterPollInterval();
  EXPECT_FALSE(f.app->pollTransferCancel());
  EXPECT_TRUE(f.screen.input.empty());
  // Esc, then Yes (Tab to Yes from the No button, Enter): heard at the next poll after an
  // answer, whatever the interval.
  f.screen.input.key(KC_ESC);
  f.screen.input.key(KC_SHIFT_TAB);
  f.screen.input.key(KC_ENTER);
  EXPECT_TRUE(f.app->pollTransferCancel());
  EXPECT_TRUE(f.app->pollTransferCancel());
  f.app->cancelRequested = false;
  // Waits so that the last poll really reads the console. Within the interval it would answer
  // false without looking, and the check would prove less.
  afterPollInterval();
  EXPECT_FALSE(f.app->pollTransferCancel());
}

// The hook is passed as a plain function, so its counter has to be global. It is set back to 0 in
// each pass, just before the loop that is measured.
u32 progressHookCalls = 0;
void countProgressHook() { progressHookCalls++; }

// A tight loop of polls reads the console about once an interval, also while a search's
// waiting dialog is attached, whose progress hook (the spinner, which redraws itself) turns
// only when the console is read; an Esc given in the loop is still heard, once the interval
// is over.
TEST(Application, CancelPollReadsTheConsoleOnceAnInterval) {
  // Runs the same measurement twice, as the waiting dialog gives the poll a second path to the
  // keyboard. Each pass has a fresh fixture, so neither the poll timer's owner nor the dialog is
  // carried over.
  for (bool window : {false, true}) {
    SCOPED_TRACE(window ? "with a waiting dialog" : "without a progress window");
    ApplicationFixture f;
    if (window) {
      ObjetEcran* contents[1] = {new Texte("Searching could take some time.", nullptr, nullptr)};
      Dialogue* waiting = new Dialogue("Searching ...", 1, contents, DIALOG_CANCEL, 0, nullptr, DIALOG_CANCEL,
                                       nullptr, kAutoSizeRect);
      waiting->setKeyBinding(CMD_CANCEL, KC_ESC);
      f.app->attachSectorProgress(waiting, countProgressHook);
    }
    // Lets the interval run out first, so that at least one poll of the loop is due to read and
    // the lower bound of 1 holds even on a very fast machine.
    afterPollInterval();
    u32 before = f.screen.input.polls;
    progressHookCalls = 0;
    u64 start = clockMilliseconds();
    for (int i = 0; i < 20000; i++) EXPECT_FALSE(f.app->pollTransferCancel());
    u64 elapsed = clockMilliseconds() - start;
    u32 reads = f.screen.input.polls - before;
    EXPECT_GE(reads, 1u);
    // Allows one read per 5 ms and two more for the edges. If the 20,000 polls take 40 ms, at most
    // 40 / 5 + 2 = 10 reads are accepted. The limit follows the measured time, so a slow machine
    // does not fail the test.
    EXPECT_LE(u64(reads), elapsed / 5 + 2) << reads << " console reads in " << elapsed << " ms";
    if (window) {
      EXPECT_GE(progressHookCalls, 1u);
      EXPECT_LE(progressHookCalls, reads);
    }
    // The keys come right after the loop, when the interval may not be over yet, so the first
    // polls may rightly miss them. The loop below tries again every millisecond, at most 1000
    // times.
    f.screen.input.key(KC_ESC);
    f.screen.input.key(KC_SHIFT_TAB);
    f.screen.input.key(KC_ENTER);
    bool heard = false;
    for (int i = 0; i < 1000 && !heard; i++) {
      heard = f.app->pollTransferCancel();
      if (!heard) pauseMilliseconds(1);
    }
    EXPECT_TRUE(heard);
    if (window) f.app->detachSectorProgress();
    f.app->cancelRequested = false;
  }
}

// A search's waiting dialog with its Cancel button and Esc bound to it, as the Info
// commands open it: Esc in the dialog asks the question too, and Yes cancels.
TEST(Application, CancelPollHearsEscInTheWaitingDialog) {
  ApplicationFixture f;
  ObjetEcran* contents[1] = {new Texte("Searching could take some time.", nullptr, nullptr)};
  Dialogue* waiting = new Dialogue("Searching ...", 1, contents, DIALOG_CANCEL, 0, nullptr, DIALOG_CANCEL,
                                   nullptr, kAutoSizeRect);
  // Binds Esc to the Cancel command of the dialog. While the dialog is attached, Esc reaches it
  // first, so without this binding this way of cancelling would not be tested.
  waiting->setKeyBinding(CMD_CANCEL, KC_ESC);
  f.app->attachSectorProgress(waiting, nullptr);
  // With no key waiting the poll must answer false. It may also have just read the console, which
  // is why the test pauses before the poll that has to hear Esc.
  EXPECT_FALSE(f.app->pollTransferCancel());
  f.screen.input.key(KC_ESC);
  f.screen.input.key(KC_SHIFT_TAB);
  f.screen.input.key(KC_ENTER);
  afterPollInterval();
  EXPECT_TRUE(f.app->pollTransferCancel());
  f.app->detachSectorProgress();
  f.app->cancelRequested = false;
}

// The options name a disk-image file, as "raw_file=" does.
class RawFileOptions : public qvtest::NoSupportOptions {
 public:
  explicit RawFileOptions(const std::string& path) : path(path) {}
  // Both outputs are optional and may be null. The name is a new copy on each call, which the
  // caller owns, and isNew is 0 because the image already exists and must not be created.
  bool getRawFile(char** name, u8* isNew) override {
    if (name) *name = checkedStrdup(path.c_str());
    if (isNew) *isNew = 0;
    return true;
  }
  std::string path;
};

// Descriptors of this process open on the file.
int descriptorsOn(const std::string& path) {
  // The links in /proc/self/fd hold resolved absolute paths, so the path is resolved in the same
  // way before comparing. If the file does not exist, realpath gives null and the count is 0.
  char* real = realpath(path.c_str(), nullptr);
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  // A failed opendir gives a null entry at once, so the loop ends without a separate check.
  while (struct dirent* e = dir ? readdir(dir) : nullptr) {
    char link[4096];
    std::string fd = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not terminate its result, so one byte is kept free for the zero written below.
    // Entries that are not links, such as "." and "..", fail here and are skipped.
    ssize_t k = readlink(fd.c_str(), link, sizeof link - 1);
    if (k <= 0) continue;
    link[k] = 0;
    if (real && strcmp(link, real) == 0) n++;
  }
  if (dir) closedir(dir);
  free(real);
  return n;
}

// The count of open descriptors shows whether the file is really closed, which the list of
// supports alone would not. It must be 0 both after a cancelled choice and after the display has
// moved to another support.
TEST(Application, RawFileOfAPartitionedImageOffersItsPartsAndCancelClosesTheFile) {
  if (!qvtest::haveTool("sfdisk")) GTEST_SKIP() << "sfdisk not installed";
  qvtest::TempDir dir;
  std::string image = dir.file("disk.img");
  ASSERT_TRUE(qvtest::makeZeroFile(image, 8 << 20));
  ASSERT_EQ(qvtest::run("printf 'label: dos\\n,2M,6\\n,,83\\n' | sfdisk -q " +
                        qvtest::quote(image)).status,
            0);
  RawFileOptions options(image);
  ApplicationFixture f;
  // The two raw-file slots are the last supports, so count - 2 is the first of them, the index
  // behind the "Raw file" entry.
  u64 raw = f.app->getSupportCount() - 2;
  // Cancel: the display stays empty and the file is closed.
  f.screen.input.key(KC_ESC);
  f.choose(0, raw, true);
  ASSERT_EQ(f.app->errors, std::vector<std::string>{});
  EXPECT_EQ(f.display(0)->getSupport(), nullptr);
  EXPECT_EQ(f.app->getListedSupport(raw), nullptr);
  EXPECT_EQ(descriptorsOn(image), 0);
  // The second part: the list's lines are the whole file, then each partition.
  f.screen.input.key(KC_DOWN);
  f.screen.input.key(KC_DOWN);
  f.screen.input.key(KC_ENTER);
  f.choose(0, raw, true);
  ASSERT_NE(f.display(0)->getSupport(), nullptr);
  // The image has 8 MiB / 512 = 16384 sectors. The first partition starts at sector 2048 and takes
  // 2 MiB, or 4096 sectors; the second has the rest, 16384 - 4096 - 2048 = 10240.
  EXPECT_EQ(f.display(0)->getSupport()->getSectorCount(), (8u << 20) / 512 - 4096 - 2048);
  EXPECT_EQ(f.app->getShownSupport(0), raw);
  // Another choice gives the file back.
  f.choose(0, f.diskIndex, true);
  EXPECT_EQ(f.app->getListedSupport(raw), nullptr);
  EXPECT_EQ(descriptorsOn(image), 0);
  // The options object is local to the test, so the global is cleared before it goes out of scope
  // and later tests start without a raw file.
  programOptions = nullptr;
}

// The first number of a command's output, 0 when there is none.
unsigned long long firstNumber(const std::string& command) {
  // Conversion stops at the first character that is not a digit, so "1234 1235" gives 1234. As 0
  // also stands for "no number", the caller checks for it.
  std::string out = qvtest::run(command).output;
  size_t at = out.find_first_of("0123456789");
  return at == std::string::npos ? 0 : strtoull(out.c_str() + at, nullptr, 10);
}

// Cluster info. of an ext4 of 8,000 files as the display searches it, under its waiting
// dialog: each block names the file debugfs finds for it (icheck, then ncheck), and the
// console work of the search does not grow with the inodes it passes. The cancel poll reads
// the console (and turns the spinner, which draws itself) at most once an interval: the
// block of the last file, found after all the others, costs no more polls than the time
// allows, where a poll for each inode passed took thousands.
TEST(Application, ClusterInfoOfExt4BlocksNamesTheirFilesAndPollsOnceAnInterval) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string image = dir.file("ext4.img"), tree = dir.file("tree");
  // Each of the 8,000 files holds a few bytes, so that each owns a data block to search for. The
  // feature list starts from "none" and the mke2fs configuration is replaced by an empty one,
  // which keeps the layout independent of the machine's defaults.
  ASSERT_EQ(qvtest::run("mkdir -p " + qvtest::quote(tree) + " && cd " + qvtest::quote(tree) +
                        " && for d in 0 1 2 3 4 5 6 7; do mkdir d$d; for f in $(seq 1 1000); do printf '%s' "
                        "$d-$f > d$d/f$f; done; done && MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 -O "
                        "none,filetype,extent,flex_bg,sparse_super,dir_index -b 4096 -N 9000 -d . " +
                        qvtest::quote(image) + " 64M")
                .status,
            0);
  RawFileOptions options(image);
  ApplicationFixture f;
  // The image holds a file system and no partition table, so no list of parts has to be answered
  // and no key is queued.
  f.choose(0, f.app->getSupportCount() - 2, true);
  ASSERT_EQ(f.app->errors, std::vector<std::string>{});
  SupportDisplay* d = f.display(0);
  ASSERT_NE(d->getExploreDriver(), nullptr);
  const SupportConfiguration& c = d->currentConfiguration;
  // Sectors in one block of the file system: 4096 / 512 = 8 for an image read in 512-byte sectors.
  u64 perBlock = c.clusterSize / d->getSupport()->getSectorSize();
  std::string debugfs = "debugfs -R ";
  struct Case {
    const char* path;
    const char* kind;
  } cases[] = {{"/d0/f1", "file"}, {"/d5", "directory"}, {"/d7/f1000", "file"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    unsigned long long block =
        firstNumber(debugfs + qvtest::quote(std::string("blocks ") + k.path) + " " + qvtest::quote(image) + " 2>/dev/null");
    ASSERT_NE(block, 0u);
    // The inode that uses the block and its name, as debugfs finds them.
    std::string icheck = qvtest::run(debugfs + qvtest::quote("icheck " + std::to_string(block)) + " " +
                                     qvtest::quote(image) + " 2>/dev/null")
                             .output;
    unsigned long long inode = 0;
    ASSERT_EQ(sscanf(icheck.c_str() + icheck.find('\n') + 1, "%*u %llu", &inode), 1) << icheck;
    std::string ncheck = qvtest::run(debugfs + qvtest::quote("ncheck " + std::to_string(inode)) + " " +
                                     qvtest::quote(image) + " 2>/dev/null")
                             .output;
    // Cuts the name out of the second line of the output: the header goes first, then the inode
    // number, then the blanks up to the name, and the name ends at the newline.
    std::string named = ncheck.substr(ncheck.find('\n') + 1);
    named = named.substr(named.find_first_of(" \t") + 1);
    named = named.substr(named.find_first_not_of(" \t"), named.find('\n') - named.find_first_not_of(" \t"));
    for (size_t twice; (twice = named.find("//")) != std::string::npos;) named.erase(twice, 1);  // a directory's "//d5"
    EXPECT_EQ(named, k.path);

    afterPollInterval();
    u32 polls = f.screen.input.polls;
    u64 start = clockMilliseconds();
    ViewLocation* location = nullptr;
    // Turns the block number into a sector of the support. With a first cluster number and a first
    // data sector of 0, for example, block 1000 is sector 1000 * 8 = 8000. The answer and the
    // location both belong to the caller, who frees the first and deletes the second.
    char* answer = d->describeSectorWaiting((block - c.firstClusterNumber) * perBlock + c.firstDataSector, true,
                                            &location);
    u64 elapsed = clockMilliseconds() - start;
    // The variable held the counter before the search and now becomes the difference, the number
    // of console reads made by this search alone.
    polls = f.screen.input.polls - polls;
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer),
              std::string("It is used by a ") + k.kind + " named:\n" + named + "\nthat uses it as a data block.");
    EXPECT_NE(location, nullptr);
    EXPECT_LE(u64(polls), elapsed / 5 + 2) << polls << " console reads in " << elapsed << " ms";
    free(answer);
    delete location;
  }
  EXPECT_EQ(f.app->errors, std::vector<std::string>{});
  programOptions = nullptr;
}

}  // namespace

namespace {

// The entry found is an object of the caller's own and is deleted before its directory is closed.
// A root that cannot be opened counts as not listing the name.
bool rootLists(IO_Driver* driver, const char* wanted) {
  IO_Dir* root = driver->openDirectory("/");
  if (root == nullptr) return false;
  IO_DirEntry* entry = root->findEntry(wanted);
  bool found = entry != nullptr;
  delete entry;
  driver->closeDirectory(root);
  return found;
}

}  // namespace

// Uses two images with the same FAT16 contents, one of them with its first 512 bytes zeroed. The
// first shows normal detection; the second can be read only because the saved configuration
// replaces the missing boot sector.
TEST(ExploreDriver, BuiltForTheDetectedKindAndReadOnlyWhenForcedOnSynthesisedBytes) {
  qvtest::FakeConsole screen(80, 25);
  SpyTextUi ui;
  std::string image = testing::TempDir() + "explore_f16.img";
  std::string zeroed = testing::TempDir() + "explore_z16.img";
  std::string file = testing::TempDir() + "explore_a.txt";
  ASSERT_EQ(qvtest::run("rm -f " + qvtest::quote(image) + " && truncate -s 20M " + qvtest::quote(image) +
                        " && mkfs.fat -F 16 " + qvtest::quote(image) + " >/dev/null && echo x >" +
                        qvtest::quote(file) + " && mcopy -i " + qvtest::quote(image) + " " +
                        qvtest::quote(file) + " ::/A.TXT && cp " + qvtest::quote(image) + " " +
                        qvtest::quote(zeroed) + " && dd if=/dev/zero of=" + qvtest::quote(zeroed) +
                        " bs=512 count=1 conv=notrunc 2>/dev/null")
                .status,
            0);
  SupportDisplay* d = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(d);
  // Lives outside the two blocks below, because it carries the configuration detected on the
  // intact image over to the zeroed one.
  SupportConfiguration detected;
  {
    qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(image, 512));
    ASSERT_TRUE(fake);
    d->setSupport(fake.get(), true);
    EXPECT_EQ(d->currentConfiguration.detectionMode, u32(DETECTION_FAT16));
    ASSERT_NE(dynamic_cast<FAT16_Explore*>(d->getDriver()), nullptr);
    EXPECT_NE(d->getExploreDriver(), nullptr);
    EXPECT_TRUE(dynamic_cast<Driver*>(d->getDriver())->isReadOnly());
    EXPECT_TRUE(rootLists(d->getDriver(), "A.TXT"));
    ASSERT_NE(d->getCurrentView(), nullptr);
    EXPECT_STREQ(d->getCurrentView()->getTitle(), "FAT16 boot sector");
    EXPECT_TRUE(ui.errors.empty());
    // The explorer: its location instead of the first view, with a driver of its own.
    const char* error = "unset";
    // Asks for the explorer while the display still has its own driver. The result is a separate
    // driver that the caller must release, and the pending view is then a bare "Explorer" title
    // instead of a range of sectors.
    IO_Driver* explorer = d->createDriver(true, true, &error);
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(error, nullptr);
    ASSERT_NE(d->getPendingView(), nullptr);
    EXPECT_TRUE(d->getPendingView()->isTitleOnly());
    EXPECT_STREQ(d->getPendingView()->getTitle(), "Explorer");
    DriverManager::release(explorer);
    d->deletePendingView();
    detected = d->currentConfiguration;
    // The view and the driver refer to the support, so both are dropped before the scoped support
    // ends with this block.
    d->leaveCurrentView();
    d->deleteDriver();
  }
  {
    // The saved configuration forces FAT16 on the image without a boot sector: the driver
    // reads the synthesised one and refuses to write, even when asked read-write.
    detected.requestedMode = DETECTION_FAT16;
    detected.readOnly = 0;
    // The forced configuration has to be in place before setSupport, which picks the mode from it.
    // Detection alone could not find FAT16 in a boot sector full of zeros.
    d->editedConfiguration = detected;
    qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(zeroed, 512));
    ASSERT_TRUE(fake);
    d->setSupport(fake.get(), false);
    EXPECT_EQ(d->currentConfiguration.detectionMode, u32(DETECTION_FAT16));
    ASSERT_NE(dynamic_cast<FAT16_Explore*>(d->getDriver()), nullptr) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_TRUE(rootLists(d->getDriver(), "A.TXT"));
    const char* error = "unset";
    // Asks for a writable driver explicitly. It must still come back read-only, since writing on
    // the basis of a synthesised boot sector could damage the image.
    IO_Driver* writable = d->createDriver(false, true, &error);
    ASSERT_NE(writable, nullptr);
    EXPECT_TRUE(dynamic_cast<Driver*>(writable)->isReadOnly());
    DriverManager::release(writable);
    d->deletePendingView();
    d->leaveCurrentView();
    d->deleteDriver();
  }
  // Removes the zero bytes from the first sector and counts what is left. A result of 0 proves
  // that the synthesised boot sector stayed in memory and was not written to the image.
  EXPECT_EQ(qvtest::run("dd if=" + qvtest::quote(zeroed) + " bs=512 count=1 2>/dev/null | tr -d '\\0' | wc -c")
                .output,
            "0\n");
  ui.windows->remove(d);
}

// Records are taken whole: 10 sectors hold two MFT records of 4, giving 8, and a limit of 3
// sectors leaves none. For the superblock, a view from block 0 must skip 1024 bytes, so it takes 2
// + 2 sectors and starts at element 1024, while a view from block 5 takes just 2. The last row
// shows the limit cutting 300 sectors to 128.
TEST(ViewAs, SectorsTakenFromTheCurrentView) {
  SupportConfiguration c;
  c.setDefaults(false);
  c.clusterSize = 4096;
  c.sectorsPerMftRecord = 4;
  c.sectorsPerIndexRecord = 8;
  struct Case {
    u32 command;
    u64 viewFirst, viewCount;
    u32 maxSectors;
    u64 sectors, firstElement;
  } cases[] = {
      {101, 0, 10, 128, 8, 0},   // MFT: whole records of 4 sectors
      {101, 0, 10, 3, 0, 0},     // fewer sectors than one record
      {111, 0, 20, 128, 16, 0},  // index records of 8
      {119, 0, 10, 128, 4, 1024},  // the superblock from byte 1024 of a view at block 0
      {119, 5, 10, 128, 2, 0},
      {90, 7, 10, 128, 1, 0},
      {124, 0, 10, 128, 8, 0},   // one block
      {126, 0, 10, 128, 10, 1},  // the inode table starts at inode 1
      {99, 0, 300, 128, 128, 0},
  };
  for (const Case& k : cases) {
    c.viewAsMaxSectors = k.maxSectors;
    ViewLocation view("view", 0, 0, k.viewFirst, k.viewCount, 512, nullptr, nullptr, 0,
                      VIEW_EXTRA_NONE, 0, 0, nullptr);
    // Starts at a value that no row expects, so a call that does not set the first element is
    // caught.
    u64 first = 99;
    EXPECT_EQ(viewAsSectorCount(k.command, view, 512, c, &first), k.sectors) << k.command;
    EXPECT_EQ(first, k.firstElement) << k.command;
  }
}

// For FAT16, 2048-byte clusters are 4 sectors. Two tables of 200 sectors from sector 4 end at 403,
// the root directory takes 404 to 435, and 50000 clusters take 436 to 200435. A support of 200500
// sectors leaves 64 unused; one of exactly 200436 leaves none.
TEST(SupportInfo, LayoutInSectorsPerKind) {
  SupportConfiguration fat;
  fat.setDefaults(true);
  fat.detectionMode = DETECTION_FAT16;
  fat.clusterSize = 2048;
  fat.firstFatSector = 4;
  fat.fatCount = 2;
  fat.sectorsPerFat = 200;
  fat.rootDirSectors = 32;
  fat.clusterCount = 50000;
  SupportConfiguration ext2;
  // Blocks of 1024 bytes are 2 sectors, and the first data block 1 starts at sector 2. A group has
  // 8192 * 2 = 16384 sectors, so group 0 ends at 16385 and group 2 starts at 2 + 2 * 16384 =
  // 32770. That last group is cut off at the end of the support, 39999.
  ext2.setDefaults(true);
  ext2.detectionMode = DETECTION_EXT2;
  ext2.clusterSize = 1024;
  ext2.ext2FirstDataBlock = 1;
  ext2.clusterCount = 20000;
  ext2.blocksPerGroup = 8192;
  struct Case {
    const char* name;
    u64 sectors;
    const SupportConfiguration* c;
    std::vector<std::string> lines;
    const char* absent;  // a line the layout must not hold
  } cases[] = {
      {"FAT16 with a tail", 200500, &fat,
       {"FAT 0         :                    4 -                  203",
        "FAT 1         :                  204 -                  403",
        "Root directory:                  404 -                  435",
        "Clusters      :                  436 -               200435",
        "Unused        :               200436 -               200499"},
       "Group"},
      {"FAT16 filling its support", 200436, &fat,
       {"Clusters      :                  436 -               200435"}, "Unused"},
      {"ext2 of 1024-byte blocks", 40000, &ext2,
       {"Unused        :                    0 -                    1",
        "Superblock    :                    2 -                    3",
        "Group 0       :                    2 -                16385",
        "Group 2       :                32770 -                39999"},
       "Unused        :                40000"},
  };
  for (const Case& k : cases) {
    qvtest::ScopedSupport fake(qvtest::FakeSupport::inMemory(k.sectors));
    char* text = supportInfoText(fake.get(), *k.c);
    ASSERT_NE(text, nullptr);
    std::string t = text;
    free(text);
    EXPECT_NE(t.find("Nb sectors    : " + std::to_string(k.sectors)), std::string::npos) << k.name;
    // The newline is part of the search, so a line with the right start but extra text after it
    // does not match.
    for (const std::string& l : k.lines) EXPECT_NE(t.find(l + "\n"), std::string::npos) << k.name << "\n" << l << "\n" << t;
    EXPECT_EQ(t.find(k.absent), std::string::npos) << k.name << "\n" << t;
  }
  // Without a support the function still returns an allocated text, which the caller frees as
  // usual, and the configuration passed with it has no effect on the answer.
  char* none = supportInfoText(nullptr, fat);
  EXPECT_STREQ(none, "No support is currently selected.");
  free(none);
}
