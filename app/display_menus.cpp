// The menus of a support display: the File menu of each state, the View and Info menus of
// each view, the GoTo menu of each kind with the history items, the status fields.
#include <string.h>

#include "app/support_display.h"
#include "platform/console.h"
#include "support/support_bloc.h"
#include "platform/inputevent.h"

namespace {

// Fills the menu bar of a display: the pull-downs of its File, View, GoTo and Info entries, and
// the two plain label fields for the marker and the status. Each pull-down is collected in an
// ItemList on the stack and installed whole, so a change of state means building the list again.
// What goes in depends on menuMode, position, support, driver and the configuration's
// detectionMode. The build methods for a raw, details or explorer view therefore set menuMode
// first and rebuild the pull-downs after it. The two set...Mode methods change the mode and
// refresh the Info menu alone.
const char kFileSeparator[] = "---------------------";
const char kInfoSeparator[] = "---------------";

// The bar entries of the menu bar.
enum : size_t {
  // These are slot indexes handed to setEntry, not command numbers, so a new entry in the middle
  // would shift the slots of those after it.
  BAR_FILE = 0,
  BAR_SUPPORT = 1,
  BAR_GOTO = 2,
  BAR_VIEW = 3,
  BAR_INFO = 4,
  BAR_MARKER = 5,
  BAR_STATUS = 6
};

// A growing list of items, installed as one pull-down (the menu keeps its own copy).
struct ItemList {
  // The adding methods do not test the count, so callers have to stay within 40 items. The longest
  // list built here is the Info menu of an NTFS driver in a shared display: 5 items plus a tail of
  // 14, 19 in all.
  MenuItem items[40];
  u64 count = 0;
  void add(const char* label, u32 command, u32 key = 0) {
    // The parameters come as command, key but the MenuItem holds key before command, so the two
    // are swapped here. Tables written out as initialisers must use the MenuItem order.
    items[count++] = MenuItem{label, key, command, 0, nullptr};
  }
  // A cascade has command 0 and a sub-table with its length, where a plain item has a command and
  // no sub-table.
  void cascade(const char* label, u64 n, const MenuItem* sub) {
    items[count++] = MenuItem{label, 0, 0, n, sub};
  }
  void addAll(const MenuItem* table, u64 n) {
    for (u64 i = 0; i < n; i++) items[count++] = table[i];
  }
  void install(Menu* menu, size_t entry) const {
    // The list becomes the children of one unlabelled item. An empty list is installed too, with a
    // count of 0, which replaces whatever the entry showed before.
    MenuItem pullDown = {nullptr, 0, 0, count, items};
    menu->setEntry(entry, pullDown);
  }
};

// Works on real arrays only: given a pointer, it would divide the pointer's size and return a
// wrong count.
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

// The third value of an item is the command it sends. These tables use the run from 90 to 129, and
// the same number in two tables means the same command.
const MenuItem kViewAsDisk[] = {{"Partition table", 0, 90, 0, nullptr},
                                {"GPT header", 0, 91, 0, nullptr},
                                {"GPT entries", 0, 92, 0, nullptr}};
// FAT12 and FAT16 share the boot sector (93) and directory (99) commands. Just the FAT item
// differs, 96 against 97, so the two tables cannot be merged.
const MenuItem kViewAsFat12[] = {{"Boot sector", 0, 93, 0, nullptr},
                                 {"FAT", 0, 96, 0, nullptr},
                                 {"Directory", 0, 99, 0, nullptr}};
const MenuItem kViewAsFat16[] = {{"Boot sector", 0, 93, 0, nullptr},
                                 {"FAT", 0, 97, 0, nullptr},
                                 {"Directory", 0, 99, 0, nullptr}};
// FAT32 has its own boot sector command (94) and FAT command (98), and adds the information sector
// (95), but still shares directory command 99 with FAT12 and FAT16.
const MenuItem kViewAsFat32[] = {{"Boot sector", 0, 94, 0, nullptr},
                                 {"Information sector", 0, 95, 0, nullptr},
                                 {"FAT", 0, 98, 0, nullptr},
                                 {"Directory", 0, 99, 0, nullptr}};
// The NTFS commands run from 100 to 118 without a gap. Its directory is 118, not the 99 of the FAT
// tables.
const MenuItem kViewAsNtfs[] = {{"Boot sector", 0, 100, 0, nullptr},
                                {"MFT", 0, 101, 0, nullptr},
                                {"Standard information", 0, 102, 0, nullptr},
                                {"Attributes list", 0, 103, 0, nullptr},
                                {"File name", 0, 104, 0, nullptr},
                                {"Object identifier", 0, 105, 0, nullptr},
                                {"Security descriptor", 0, 106, 0, nullptr},
                                {"Volume name", 0, 107, 0, nullptr},
                                {"Volume information", 0, 108, 0, nullptr},
                                {"Data", 0, 109, 0, nullptr},
                                {"Root index", 0, 110, 0, nullptr},
                                {"Index allocation", 0, 111, 0, nullptr},
                                {"Bitmap", 0, 112, 0, nullptr},
                                {"Reparse point", 0, 113, 0, nullptr},
                                {"Extended attributes information", 0, 114, 0, nullptr},
                                {"Extended attributes", 0, 115, 0, nullptr},
                                {"Property set", 0, 116, 0, nullptr},
                                {"Logged utility stream", 0, 117, 0, nullptr},
                                {"Directory", 0, 118, 0, nullptr}};
// Indexed and plain directories are separate commands here, 122 and 121, so the user picks the
// layout.
const MenuItem kViewAsExt2[] = {{"Superblock", 0, 119, 0, nullptr},
                                {"Indirect block list", 0, 120, 0, nullptr},
                                {"Directory", 0, 121, 0, nullptr},
                                {"Indexed directory", 0, 122, 0, nullptr},
                                {"Group descriptors", 0, 123, 0, nullptr},
                                {"Block bitmap", 0, 124, 0, nullptr},
                                {"Inode bitmap", 0, 125, 0, nullptr},
                                {"Inode table", 0, 126, 0, nullptr},
                                {"Extents block", 0, 127, 0, nullptr},
                                {"Multi-mount protection block", 0, 128, 0, nullptr},
                                {"Extended attributes block", 0, 129, 0, nullptr}};

// The six cascades are offered whatever the detected kind is, so the same bytes can be looked at
// under another file system's structures.
void addViewAsCascades(ItemList& list) {
  list.cascade("View as disk  ->", COUNT_OF(kViewAsDisk), kViewAsDisk);
  list.cascade("View as FAT12 ->", COUNT_OF(kViewAsFat12), kViewAsFat12);
  list.cascade("View as FAT16 ->", COUNT_OF(kViewAsFat16), kViewAsFat16);
  list.cascade("View as FAT32 ->", COUNT_OF(kViewAsFat32), kViewAsFat32);
  list.cascade("View as NTFS  ->", COUNT_OF(kViewAsNtfs), kViewAsNtfs);
  list.cascade("View as Ext2  ->", COUNT_OF(kViewAsExt2), kViewAsExt2);
}

// On a disk the boot sector commands are reused under other labels: "Partition table" sends
// CMD_GOTO_BOOT_SECTOR and "GPT header" sends its copy command. The command alone does not tell
// which label was chosen.
const MenuItem kGoToDisk[] = {{"Sector", 0, CMD_GOTO_SECTOR, 0, nullptr},
                              {"Partition table", 0, CMD_GOTO_BOOT_SECTOR, 0, nullptr},
                              {"GPT header", 0, CMD_GOTO_BOOT_SECTOR_COPY, 0, nullptr}};
// "Explore" has to stay the last row of this table and of the FAT32, NTFS and Ext2 ones:
// buildGoToMenu hides it by shortening the count by one.
const MenuItem kGoToFat1216[] = {{"Refresh driver", 0, CMD_REFRESH_DRIVER, 0, nullptr},
                                 {"Sector", 0, CMD_GOTO_SECTOR, 0, nullptr},
                                 {"Cluster", 0, CMD_GOTO_CLUSTER, 0, nullptr},
                                 {"Boot sector", 0, CMD_GOTO_BOOT_SECTOR, 0, nullptr},
                                 {"FAT table", 0, CMD_GOTO_FAT, 0, nullptr},
                                 {"FAT table copy", 0, CMD_GOTO_FAT_COPY, 0, nullptr},
                                 {"Root directory", 0, CMD_GOTO_ROOT_DIRECTORY, 0, nullptr},
                                 {"Directory", 0, CMD_GOTO_DIRECTORY, 0, nullptr},
                                 {"File", 0, CMD_GOTO_FILE, 0, nullptr},
                                 {"Explore", 0, CMD_EXPLORE, 0, nullptr}};
const MenuItem kGoToFat32[] = {{"Refresh driver", 0, CMD_REFRESH_DRIVER, 0, nullptr},
                               {"Sector", 0, CMD_GOTO_SECTOR, 0, nullptr},
                               {"Cluster", 0, CMD_GOTO_CLUSTER, 0, nullptr},
                               {"Boot sector", 0, CMD_GOTO_BOOT_SECTOR, 0, nullptr},
                               {"Boot sector copy", 0, CMD_GOTO_BOOT_SECTOR_COPY, 0, nullptr},
                               {"Information sector", 0, CMD_GOTO_INFORMATION_SECTOR, 0, nullptr},
                               {"Information sector copy", 0, CMD_GOTO_INFORMATION_SECTOR_COPY, 0, nullptr},
                               {"FAT table", 0, CMD_GOTO_FAT, 0, nullptr},
                               {"FAT table copy", 0, CMD_GOTO_FAT_COPY, 0, nullptr},
                               {"Root directory", 0, CMD_GOTO_ROOT_DIRECTORY, 0, nullptr},
                               {"Directory", 0, CMD_GOTO_DIRECTORY, 0, nullptr},
                               {"File", 0, CMD_GOTO_FILE, 0, nullptr},
                               {"Explore", 0, CMD_EXPLORE, 0, nullptr}};
const MenuItem kGoToNtfs[] = {{"Refresh driver", 0, CMD_REFRESH_DRIVER, 0, nullptr},
                              {"Sector", 0, CMD_GOTO_SECTOR, 0, nullptr},
                              {"Cluster", 0, CMD_GOTO_CLUSTER, 0, nullptr},
                              {"Boot sector", 0, CMD_GOTO_BOOT_SECTOR, 0, nullptr},
                              {"Boot sector copy", 0, CMD_GOTO_BOOT_SECTOR_COPY, 0, nullptr},
                              {"MFT table", 0, CMD_GOTO_MFT_TABLE, 0, nullptr},
                              {"MFT", 0, CMD_GOTO_MFT_RECORD, 0, nullptr},
                              {"Root directory", 0, CMD_GOTO_ROOT_DIRECTORY, 0, nullptr},
                              {"Directory", 0, CMD_GOTO_DIRECTORY, 0, nullptr},
                              {"File", 0, CMD_GOTO_FILE, 0, nullptr},
                              {"Explore", 0, CMD_EXPLORE, 0, nullptr}};
// Ext2 words are put on shared commands: "Block" sends the cluster command and "Superblock" the
// boot sector command.
const MenuItem kGoToExt2[] = {{"Refresh driver", 0, CMD_REFRESH_DRIVER, 0, nullptr},
                              {"Sector", 0, CMD_GOTO_SECTOR, 0, nullptr},
                              {"Block", 0, CMD_GOTO_CLUSTER, 0, nullptr},
                              {"Superblock", 0, CMD_GOTO_BOOT_SECTOR, 0, nullptr},
                              {"Group descriptors", 0, CMD_GOTO_GROUP_DESCRIPTORS, 0, nullptr},
                              {"Group", 0, CMD_GOTO_GROUP, 0, nullptr},
                              {"Superblock in group", 0, CMD_GOTO_GROUP_SUPERBLOCK, 0, nullptr},
                              {"Group descriptors in group", 0, CMD_GOTO_GROUP_DESCRIPTOR_COPY, 0, nullptr},
                              {"Inode table in group", 0, CMD_GOTO_GROUP_INODE_TABLE, 0, nullptr},
                              {"Inode bitmap in group", 0, CMD_GOTO_GROUP_INODE_BITMAP, 0, nullptr},
                              {"Block bitmap in group", 0, CMD_GOTO_GROUP_BLOCK_BITMAP, 0, nullptr},
                              {"Root directory", 0, CMD_GOTO_ROOT_DIRECTORY, 0, nullptr},
                              {"Directory", 0, CMD_GOTO_DIRECTORY, 0, nullptr},
                              {"File", 0, CMD_GOTO_FILE, 0, nullptr},
                              {"Explore", 0, CMD_EXPLORE, 0, nullptr}};
const MenuItem kGoToRaw[] = {{"Sector", 0, CMD_GOTO_SECTOR, 0, nullptr}};

// The per-kind GoTo items; *explore: the table ends with "Explore".
const MenuItem* goToTable(u32 mode, u64* count, bool* explore) {
  *explore = true;
  switch (mode) {
    case DETECTION_DISK:
      *explore = false;
      *count = COUNT_OF(kGoToDisk);
      return kGoToDisk;
    // Both kinds have the same places to go to, so one table serves them, unlike their "View as"
    // tables.
    case DETECTION_FAT12:
    case DETECTION_FAT16:
      *count = COUNT_OF(kGoToFat1216);
      return kGoToFat1216;
    case DETECTION_FAT32:
      *count = COUNT_OF(kGoToFat32);
      return kGoToFat32;
    case DETECTION_NTFS:
      *count = COUNT_OF(kGoToNtfs);
      return kGoToNtfs;
    case DETECTION_EXT2:
      *count = COUNT_OF(kGoToExt2);
      return kGoToExt2;
    // An unlisted mode still gets "Sector", which needs no file system. Explore is reported
    // absent, so the caller does not cut off that single row.
    default:
      *explore = false;
      *count = COUNT_OF(kGoToRaw);
      return kGoToRaw;
  }
}

// Ends the Info menu of a display that has a support. "Compare" and its own separator go in
// together when shared is true, so that no two separators meet when it is false.
void addInfoTail(ItemList& list, bool shared) {
  list.add(kInfoSeparator, 0);
  list.add("Test as disk", 131);
  list.add("Test as FAT12", 132);
  list.add("Test as FAT16", 133);
  list.add("Test as FAT32", 134);
  list.add("Test as NTFS", 135);
  list.add("Test as ext2", 136);
  list.add(kInfoSeparator, 0);
  if (shared) {
    list.add("Compare", CMD_COMPARE);
    list.add(kInfoSeparator, 0);
  }
  list.add("Unlock supports", CMD_UNLOCK_SUPPORTS);
  list.add(kInfoSeparator, 0);
  // The label names the key for the reader, while KC_F1 is what is stored as the item's key.
  // Change both together.
  list.add("Help (F1)", CMD_HELP, KC_F1);
  list.add("About", CMD_ABOUT);
}

}  // namespace

bool SupportDisplay::modifiedWritable() {
  return isContentModified() && currentConfiguration.readOnly == 0;
}

// Rebuilds the whole File menu from the current state. It has to run again whenever menuMode,
// position, the calculator or the modified state changes, since nothing is patched in place.
void SupportDisplay::updateFileMenu() {
  ItemList list;
  // The calculator counts as inside only when the display has the whole screen. In a shared screen
  // the calculator pointer does not alter the menu.
  bool calculatorInside = calculator != nullptr && position == DISPLAY_WHOLE;
  if (menuMode == MENU_MODE_RAW || menuMode == MENU_MODE_DETAILS) {
    // "Write changes" appears only while there is something to write and the configuration allows
    // it, which is why showModified and the write commands rebuild this menu.
    if (modifiedWritable()) {
      list.add("Write changes", CMD_WRITE_CHANGES);
      list.add(kFileSeparator, 0);
    }
    // Saving as text needs a structure view, so a raw view is offered the plain file transfer
    // alone.
    if (menuMode == MENU_MODE_DETAILS) list.add("Save as text", CMD_SAVE_AS_TEXT);
    list.add("Save to file", CMD_SAVE_TO_FILE);
    list.add("Load from file", CMD_LOAD_FROM_FILE);
    list.add(kFileSeparator, 0);
  }
  list.add("Configure", CMD_CONFIGURE);
  list.add("Current configuration", CMD_CURRENT_CONFIGURATION);
  list.add("Load configuration", CMD_LOAD_CONFIGURATION);
  if (menuMode != MENU_MODE_NOTHING || calculatorInside)
    list.add("Save configuration", CMD_SAVE_CONFIGURATION);
  list.add(kFileSeparator, 0);
  if (position == DISPLAY_WHOLE) {
    // A whole-screen display with nothing shown has nothing to close. With a calculator inside,
    // "Close calculator" takes the place of both "New display" and "Calculator".
    if (menuMode != MENU_MODE_NOTHING) list.add("Close display", CMD_CLOSE_DISPLAY);
    if (calculatorInside) {
      list.add("Close calculator", CMD_CLOSE_CALCULATOR);
    } else {
      list.add("New display", CMD_NEW_DISPLAY);
      list.add("Calculator", CMD_CALCULATOR);
    }
  } else {
    // The screen is already shared here, so "New display" is left out.
    list.add("Close display", CMD_CLOSE_DISPLAY);
    list.add("Calculator", CMD_CALCULATOR);
  }
  list.add(kFileSeparator, 0);
  list.add("Exit (Alt+X)", CMD_EXIT, KC_ALT('X'));
  list.install(menu, BAR_FILE);
}

// Writes the one-character field that tells a modified content ("*") from an unmodified one (" ").
// It has no pull-down, so it is set on topMenu directly and not through an ItemList.
void SupportDisplay::setMarker(const char* marker) {
  MenuBarEntry entry = {marker, 0, 0, ~u64(0), 1, 0, nullptr};
  menu->topMenu->setEntry(BAR_MARKER, entry);
}

void SupportDisplay::setStatusLabel(const char* label) {
  MenuBarEntry entry = {label, 0, 0, ~u64(0), 1, 0, nullptr};
  menu->topMenu->setEntry(BAR_STATUS, entry);
}

// Called when the content becomes modified. The cursor position is taken first and put back last,
// so that redrawing the bar does not move the cursor out of the view being edited.
void SupportDisplay::showModified() {
  u32 x = 0, y = 0;
  consoleWhereXY(&x, &y);
  // With a read-only configuration the File menu would come out the same, as modifiedWritable
  // stays false, so just the marker is drawn.
  if (currentConfiguration.readOnly == 0 &&
      (menuMode == MENU_MODE_RAW || menuMode == MENU_MODE_DETAILS))
    updateFileMenu();
  setMarker("*");
  consoleGotoXY(x, y);
}

// The counterpart of showModified: it blanks the marker and refreshes the File menu. It leaves
// menuMode as it is, so it serves a details view as well as a raw one.
void SupportDisplay::buildRawMenus() {
  u32 x = 0, y = 0;
  consoleWhereXY(&x, &y);
  if (menuMode == MENU_MODE_RAW || menuMode == MENU_MODE_DETAILS) updateFileMenu();
  setMarker(" ");
  consoleGotoXY(x, y);
}

// canSwitch is true when the content has a builder for a structure view. A failed load passes
// false, which leaves the "View as" cascades without the F9 item.
void SupportDisplay::buildRawSwitchMenus(bool canSwitch) {
  // Set before anything is rebuilt: the File, Info and GoTo menus below all read it.
  menuMode = MENU_MODE_RAW;
  updateFileMenu();
  ItemList view;
  if (canSwitch) view.add("Switch to details (F9)", CMD_SWITCH_VIEW, KC_F(9));
  addViewAsCascades(view);
  view.install(menu, BAR_VIEW);
  updateInfoMenu();
  buildGoToMenu();
}

void SupportDisplay::buildDetailsMenus() {
  menuMode = MENU_MODE_DETAILS;
  updateFileMenu();
  ItemList view;
  // The installed hook answers with the content's hasQuickAccess, which looks at its structure
  // view. That view must therefore be in place before this method is called.
  bool quick = content != nullptr && displayContentHooks.hasDetailedView != nullptr &&
               displayContentHooks.hasDetailedView(content);
  if (quick) view.add("Quick access (F8)", CMD_QUICK_ACCESS, KC_F(8));
  view.add("Switch to raw (F9)", CMD_SWITCH_VIEW, KC_F(9));
  addViewAsCascades(view);
  view.install(menu, BAR_VIEW);
  updateInfoMenu();
  buildGoToMenu();
}

void SupportDisplay::buildExplorerMenus() {
  menuMode = MENU_MODE_EXPLORER;
  updateFileMenu();
  // An explorer has no raw or details form, so an empty list clears the View entry.
  ItemList none;
  none.install(menu, BAR_VIEW);
  updateInfoMenu();
  buildGoToMenu();
}

// Changes the mode and the Info menu only; the File, View and GoTo entries keep the items they
// had.
void SupportDisplay::setExplorerMode() {
  menuMode = MENU_MODE_EXPLORER;
  updateInfoMenu();
}

void SupportDisplay::setFileWindowMode() {
  menuMode = MENU_MODE_FILE;
  updateInfoMenu();
}

void SupportDisplay::updateInfoMenu() {
  ItemList list;
  bool shared = position != DISPLAY_WHOLE;
  // Without a support there is nothing to describe or test, so just the general items remain.
  if (menuMode == MENU_MODE_NOTHING || support == nullptr) {
    list.add("Unlock supports", CMD_UNLOCK_SUPPORTS);
    list.add(kInfoSeparator, 0);
    list.add("Help (F1)", CMD_HELP, KC_F1);
    list.add("About", CMD_ABOUT);
  } else if (menuMode == MENU_MODE_EXPLORER) {
    list.add("Support info.", 130);
    // The explorer passes false even in a shared display, so "Compare" is not offered there.
    addInfoTail(list, false);
  } else {
    u32 mode = currentConfiguration.detectionMode;
    u32 kind = support->getKind();
    list.add("Support info.", 130);
    // The empty branch is deliberate in its effect: a file window gets "Support info." and skips
    // the sector and view items that the later branches would add.
    if (menuMode == MENU_MODE_FILE) {
    } else if (driver != nullptr &&
               (mode == DETECTION_FAT12 || mode == DETECTION_FAT16 || mode == DETECTION_FAT32)) {
      list.add("Sector info.", 137);
      list.add("Cluster info.", 138);
      list.add("View info.", 141);
    } else if (driver != nullptr && mode == DETECTION_EXT2) {
      list.add("Sector info.", 137);
      list.add("Cluster info.", 138);
      list.add("Inode path", 139);
      list.add("View info.", 141);
    } else if (driver != nullptr && mode == DETECTION_NTFS) {
      list.add("Sector info.", 137);
      list.add("Cluster info.", 138);
      list.add("MFT path", 140);
      list.add("View info.", 141);
    } else if (driver != nullptr || kind == SUPPORT_KIND_DISK ||
               kind == SUPPORT_KIND_DISK_RAW_FILE) {
      list.add("Sector info.", 137);
      list.add("View info.", 141);
    } else {
      // With no driver and a support that is not a disk, sector information is left out.
      list.add("View info.", 141);
    }
    addInfoTail(list, shared);
  }
  list.install(menu, BAR_INFO);
}

// Without a support the list stays empty and still replaces the old one, so no stale GoTo items
// remain.
void SupportDisplay::buildGoToMenu() {
  ItemList list;
  if (support != nullptr) {
    if (historyIndex != 0) list.add("Back", CMD_BACK_VIEW);
    u64 count = history.getCount();
    // The test for 0 must come first, because count - 1 would wrap on an empty history. With 3
    // entries and index 1, both "Back" and "Forward" are shown; at index 2, 2 < 2 fails and
    // "Forward" goes.
    if (count != 0 && historyIndex < count - 1) list.add("Forward", CMD_FORWARD_VIEW);
    if (count > 1) list.add("History", CMD_HISTORY);
    u64 n = 0;
    bool explore = false;
    const MenuItem* table = goToTable(currentConfiguration.detectionMode, &n, &explore);
    // Explorer and file windows already come from exploring, so the last row, "Explore", is cut
    // off. For NTFS the count goes from 11 to 10.
    if (explore && (menuMode == MENU_MODE_EXPLORER || menuMode == MENU_MODE_FILE)) n--;
    list.addAll(table, n);
  }
  list.install(menu, BAR_GOTO);
}

void SupportDisplay::setDualDisplayMenus(const Rectangle& area) {
  // position comes first since both menu updates read it: it removes "New display" and adds
  // "Compare". The display is taken off the screen before it is moved and drawn again at its new
  // height.
  position = DISPLAY_TOP;
  undisplay();
  setVerticalPlace(area.top, rectHeight(area));
  updateFileMenu();
  updateInfoMenu();
  display();
}

void SupportDisplay::setSingleDisplayMenus(const Rectangle& area) {
  // Going back to the whole screen restores "New display" and takes "Compare" out again, by the
  // same order of steps as for the dual display.
  position = DISPLAY_WHOLE;
  undisplay();
  setVerticalPlace(area.top, rectHeight(area));
  updateFileMenu();
  updateInfoMenu();
  display();
}
