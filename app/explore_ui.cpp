// The application object: screen set-up, the Support menu, the two display slots, the
// command loop, the opening rules of a chosen support, unlocking, and the cancel poll.
#include "app/explore_ui.h"

#include <stdlib.h>
#include <string.h>

#include "app/file_choice.h"
#include "app/support_display.h"
#include "foundation/clock.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "platform/devices.h"
#include "platform/input.h"
#include "support/disk_image.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"
#include "support/support_registry.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/fenetre.h"
#include "ui/groupe.h"
#include "ui/liste.h"
#include "ui/widgets.h"

namespace {

// Row value that openSupport treats like a cancelled list choice; with all bits set it cannot be
// mistaken for the index of a real row.
const u64 kNoChoice = ~u64(0);

// A plain function, since the console input takes a callback, so it finds the interface through
// the global userInterface. While that is null or of another type, as when input starts during
// construction, the dynamic_cast gives null and the resize is ignored.
void resizeHandler(u32 columns, u32 lines) {
  TextUserInterface* ui = dynamic_cast<TextUserInterface*>(userInterface);
  if (ui != nullptr) ui->onConsoleResize(columns, lines);
}

// The drivers of the program's own mounts that may be unmounted now.
bool isIdleOnDiskDriver(IO_Driver* driver) {
  // A null driver, or one of another class, fails the cast and so never counts as idle.
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  return onDisk != nullptr && !onDisk->hasOpenObjects();
}

}  // namespace

// ---------------------------------------------------------------- labels

char* ExploreUserInterface::sizeWithUnit(u64 bytes, const char** unit) {
  // Each unit runs to just under 100 of itself, so 102399 bytes are still kB and 102400 become
  // "0.10" MB. Rounding can still reach the limit: 102399 gives "100.00". The unit is a string
  // literal that is not to be freed, while the returned number is heap text owned by the caller.
  u64 divisor;
  if (bytes < 102400u) {
    *unit = "kB";
    divisor = 1024;
  } else if (bytes <= 0x63FFFFFu) {
    *unit = "MB";
    divisor = 0x100000;
  } else if (bytes < 100ull * 0x40000000ull) {
    *unit = "GB";
    divisor = 0x40000000ull;
  } else if (bytes < 100ull * 0x10000000000ull) {
    *unit = "TB";
    divisor = 0x10000000000ull;
  } else {
    *unit = "PB";
    divisor = 0x4000000000000ull;
  }
  // Hundredths of the unit, rounded; the whole part and the remainder are scaled apart so
  // that no byte count overflows (every divisor is below 2^57 / 100).
  u64 hundredths = bytes / divisor * 100 + (bytes % divisor * 100 + divisor / 2) / divisor;
  // The two-digit field keeps the leading zero of the fraction, so 105 hundredths print as 1.05.
  // For 1536 bytes the sum is 100 + (51200 + 512) / 1024 = 150, printed as 1.50.
  return formatHeapText(PRINT_U64 ".%02u", hundredths / 100, u32(hundredths % 100));
}

// Returns heap text that the caller frees. The volume part appears only if the support gives one,
// and a missing name becomes "Unknown".
char* ExploreUserInterface::supportLabel(Support_Bloc* support) {
  char* name = support->getText(0);
  char* volume = support->getText(15);
  // A byte count that does not fit 64 bits is shown as the largest one.
  u64 sectors = support->getSectorCount(), sectorSize = support->getSectorSize();
  // The zero test comes first because the overflow check divides by the sector size.
  u64 bytes = sectorSize != 0 && sectors > ~u64(0) / sectorSize ? ~u64(0) : sectors * sectorSize;
  const char* unit = "";
  char* size = sizeWithUnit(bytes, &unit);
  char* label;
  if (volume != nullptr) {
    // The text is freed below, so it can be cut in place; this bounds the volume's share of the
    // menu width.
    if (strlen(volume) > 20) volume[20] = 0;
    label = formatHeapText("%s (%s %s - %s)", name ? name : "Unknown", size, unit, volume);
  } else {
    label = formatHeapText("%s (%s %s)", name ? name : "Unknown", size, unit);
  }
  free(name);
  free(volume);
  free(size);
  return label;
}

// ---------------------------------------------------------------- Support menu

bool ExploreUserInterface::buildItem(Support_Bloc* node, MenuItem* item) {
  *item = MenuItem{nullptr, 0, 0, 0, nullptr};
  // Kinds below SUPPORT_KIND_GENERIC can be chosen and get an entry of their own. Other nodes only
  // group their children in a submenu.
  bool medium = node->getKind() < SUPPORT_KIND_GENERIC;
  char* ownLabel = nullptr;
  u32 ownCommand = 0;
  if (medium) {
    ownLabel = supportLabel(node);
    // The count is taken before the add, so it is the index the support is about to get: the third
    // one added gets 2 | SUPPORT_CHOICE_BIT. supports and states must grow together, since one
    // index serves both.
    ownCommand = u32(supports.getCount()) | SUPPORT_CHOICE_BIT;
    // The list takes a hold of its own, because the caller releases the node once its item is
    // built.
    supports.add(node->acquire(SUPPORT_ACCESS_NONE));
    states.add(SUPPORT_LISTED);
  }
  BasicArray<Support_Bloc*> children = node->getChildren(nullptr);
  BasicArray<MenuItem> subItems;
  bool stop = false;
  for (size_t i = 0; i < children.getCount(); i++) {
    // The first child is never preceded by a poll. A confirmed cancel stays set, so the enclosing
    // levels stop at their next child too, and the menu keeps the items gathered so far.
    if (i != 0 && !stop && pollTransferCancel()) stop = true;
    if (!stop) {
      MenuItem child;
      if (buildItem(children[i], &child)) subItems.add(child);
    }
    // Done for skipped children as well: getChildren handed over all of them, and a cancel must
    // not leave any held.
    children[i]->release(SUPPORT_ACCESS_NONE);
  }
  if (subItems.getCount() != 0) {
    // One element more than the sub-items, for the medium's own entry; n counts the elements
    // really filled.
    MenuItem* array = (MenuItem*)allocateMemory(sizeof(MenuItem) * (subItems.getCount() + 1));
    size_t n = 0;
    // The header of a submenu carries command 0, so a medium with parts could not be chosen whole.
    // Its own entry therefore comes first inside its submenu, with a separate copy of the label
    // because each item frees its own.
    if (medium) array[n++] = MenuItem{checkedStrdup(ownLabel), 0, ownCommand, 0, nullptr};
    for (size_t i = 0; i < subItems.getCount(); i++) array[n++] = subItems[i];
    char* header;
    if (medium) {
      header = formatHeapText("%s ->", ownLabel);
    } else {
      char* name = node->getText(0);
      header = formatHeapText("%s ->", name ? name : "Unknown");
      free(name);
    }
    free(ownLabel);
    *item = MenuItem{header, 0, 0, n, array};
    return true;
  }
  // A grouping node under which nothing can be chosen gets no menu line at all.
  if (!medium) return false;
  *item = MenuItem{ownLabel, 0, ownCommand, 0, nullptr};
  // The label now belongs to the item and is freed by freeItems.
  return true;
}

// Fills supportMenu, whose sub-items form the pull-down. Without a root, or with nothing to list,
// the menu is left empty and the constructor still adds "Raw file" to it.
void ExploreUserInterface::buildSupportMenu(Support_Bloc* root) {
  MenuItem rootItem;
  if (root != nullptr && buildItem(root, &rootItem)) {
    // The root's own label is not used; its sub-items are the pull-down.
    free((void*)rootItem.label);
    // Cleared because supportMenu goes through freeItems later, which would free the label a
    // second time.
    rootItem.label = nullptr;
    supportMenu = rootItem;
  } else {
    supportMenu = MenuItem{nullptr, 0, 0, 0, nullptr};
  }
}

// Frees the labels and arrays of the whole tree, children before the array that holds them. Labels
// must therefore be heap text, never literals. The fields are reset, so a second call on the same
// item does nothing.
void ExploreUserInterface::freeItems(MenuItem* item) {
  free((void*)item->label);
  item->label = nullptr;
  MenuItem* sub = const_cast<MenuItem*>(item->cascadeItems);
  for (u64 i = 0; i < item->cascadeCount; i++) freeItems(&sub[i]);
  free(sub);
  item->cascadeItems = nullptr;
  item->cascadeCount = 0;
}

// Searches depth first for the entry whose command carries this index and returns its path as heap
// text, or null if there is none. Headers already end in "->", so "Disk ->" and "Part" give "Disk
// -> Part". A medium with a submenu is found through its own entry there, so its name appears
// twice.
char* ExploreUserInterface::findSupportLabel(const MenuItem* item, u64 index) {
  for (u64 i = 0; i < item->cascadeCount; i++) {
    const MenuItem& sub = item->cascadeItems[i];
    if (sub.cascadeCount == 0) {
      // Only entries without a submenu are compared, since headers have command 0.
      if (sub.command == (u32(index) | SUPPORT_CHOICE_BIT) && sub.label != nullptr)
        return checkedStrdup(sub.label);
      continue;
    }
    char* inner = findSupportLabel(&sub, index);
    if (inner == nullptr) continue;
    char* label = formatHeapText("%s %s", sub.label ? sub.label : "", inner);
    free(inner);
    return label;
  }
  return nullptr;
}

// ---------------------------------------------------------------- construction

ExploreUserInterface::ExploreUserInterface(bool directOutput, bool extendedSize, bool utf8,
                                           bool mouseOn, bool mouseByInterruption,
                                           bool setUpConsole)
    : TextUserInterface(nullptr, nullptr),
      cancelRequested(false),
      lastConsolePoll(0),
      progressWindow(nullptr),
      progressHook(nullptr),
      displays{nullptr, nullptr},
      shown{0, 0},
      supportMenu{nullptr, 0, 0, 0, nullptr},
      exiting(false),
      exitError(false) {
  // Without setUpConsole neither the console mode nor the input is touched; the windows and the
  // menu are still built.
  if (setUpConsole) {
    consoleSetBiosOutput(directOutput);
    consoleSetColours(15, 0);
    consoleSetWideMode(utf8);
    consoleInit(extendedSize ? CONSOLE_MODE_EXTENDED : CONSOLE_MODE_80);
    consoleSetCursorShape(CURSOR_HIDDEN);
  }
  windowFramesOn = true;
  windowCloseBoxOn = false;
  movableWindowsOn = true;
  if (setUpConsole)
    initConsoleInput(mouseOn, mouseByInterruption, !directOutput, utf8, resizeHandler);
  // The current text window size goes through the same path as a later resize, before the screen
  // is first drawn.
  onConsoleResize(textWindowRight, textWindowBottom);
  screen->display();
  // From here on resizeHandler and onSupportsChanged can reach this object.
  userInterface = this;

  openMessage("Information", "Getting list of support ...", false, nullptr);
  // One scan for the whole menu: each device is opened once and nothing stays open after.
  beginDeviceScan();
  Support_Bloc* root = getRootSupport();
  buildSupportMenu(root);
  // The menu's supports have holds of their own, so the root can go as soon as the tree is read.
  if (root != nullptr) root->release(SUPPORT_ACCESS_NONE);
  endDeviceScan();
  // A cancel of the scan would otherwise stay set, and pollTransferCancel would report the next
  // operation as cancelled at its first poll.
  cancelRequested = false;

  rawFileErrorCallback = printError;
  rawFileOpenCallback = openRawFileDialog;
  rawFileCreateCallback = createRawFileDialog;

  // "Raw file" and the two raw-file slots.
  u64 n = supportMenu.cascadeCount;
  // The array was allocated to size, so a longer one replaces it. The items are copied as they
  // are: their labels and sub-arrays move along, and only the old array is freed.
  MenuItem* items = (MenuItem*)allocateMemory(sizeof(MenuItem) * (n + 1));
  for (u64 i = 0; i < n; i++) items[i] = supportMenu.cascadeItems[i];
  free(const_cast<MenuItem*>(supportMenu.cascadeItems));
  // The count here is the index of the first of the two empty entries added below. Once they are
  // in, that is n - 2, the index by which openSupport recognises a request for a raw file.
  items[n] = MenuItem{checkedStrdup("Raw file"), 0,
                      u32(supports.getCount()) | SUPPORT_CHOICE_BIT, 0, nullptr};
  supportMenu.cascadeItems = items;
  supportMenu.cascadeCount = n + 1;
  // The last two entries are reserved, one for each display's raw file, and hold null while
  // unused. Other methods find them as n - 2 and n - 1, so nothing may be added to supports after
  // them.
  supports.add(nullptr);
  states.add(SUPPORT_LISTED);
  supports.add(nullptr);
  states.add(SUPPORT_LISTED);
  closeMessage();

  // An index equal to the count means that the slot shows no support.
  shown[0] = shown[1] = supports.getCount();
  displays[0] = createDisplay(getScreenArea(), false);
  windows->add(displays[0]);
  windows->activateObject(displays[0], ACTIVATE_RESTORE);
  displays[0]->display();

  IO_Wrapper::setChangeCallback(onSupportsChanged);
  static bool hookRegistered = false;
  // The static flag keeps the handler from being registered again if another interface object is
  // constructed in the same process.
  if (!hookRegistered) registerExitHandler(removeSupportsChangedHook);
  hookRegistered = true;
}

// The change callback goes first, so that a mount change during the teardown no longer reaches the
// displays.
ExploreUserInterface::~ExploreUserInterface() {
  IO_Wrapper::setChangeCallback(nullptr);
  freeItems(&supportMenu);
  if (calculatorHooks.freeMemory != nullptr) calculatorHooks.freeMemory();
  // Displays still shown go with the screen group; the supports are ended by the exit
  // handlers.
  supports.clear();
  states.clear();
  // The global is cleared only if it still points here, as another interface may have taken its
  // place.
  if (userInterface == this) userInterface = nullptr;
}

// Both displays get the address of the same menu, which therefore has to be complete before the
// first display is created and must stay where it is.
SupportDisplay* ExploreUserInterface::createDisplay(const Rectangle& area, bool isBottom) {
  return new SupportDisplay(this, &supportMenu, area, isBottom);
}

// Static, to serve as a plain callback. closeDisplay empties a slot before it takes its display
// down, so a display being closed is not notified.
void ExploreUserInterface::onSupportsChanged() {
  ExploreUserInterface* ui = dynamic_cast<ExploreUserInterface*>(userInterface);
  if (ui == nullptr) return;
  for (SupportDisplay* d : ui->displays)
    if (d != nullptr) d->notifyDriverChanged();
}

void ExploreUserInterface::removeSupportsChangedHook() { IO_Wrapper::setChangeCallback(nullptr); }

// ---------------------------------------------------------------- screen halves

Rectangle ExploreUserInterface::halfOf(const Rectangle& screen, bool top) {
  // The rows are inclusive, hence the - 1 for the upper half. With top 0 and 25 rows, the upper
  // half is rows 0 to 11 and the lower one rows 12 to 24: they never overlap, and an odd row goes
  // to the lower half.
  u32 h = rectHeight(screen);
  Rectangle r = screen;
  if (top) {
    r.bottom = screen.top + h / 2 - 1;
  } else {
    r.top = screen.top + h / 2;
  }
  return r;
}

Rectangle ExploreUserInterface::halfScreenArea(bool top) { return halfOf(getScreenArea(), top); }

// ---------------------------------------------------------------- run loop

u32 ExploreUserInterface::run() {
  for (;;) {
    u32 command = runModal(screen);
    if (command == CMD_EXIT) {
      // A failed save keeps the program open with its content still modified.
      bool saved = true;
      // Stops at the first failed save, so the second display is not asked once the first has
      // failed.
      for (u64 slot = 0; slot < 2 && saved; slot++)
        if (displays[slot] != nullptr) saved = displays[slot]->saveBeforeExit();
      if (saved) break;
      // Both displays are told, including one that has just saved successfully, since the program
      // goes on with both.
      for (u64 slot = 0; slot < 2; slot++)
        if (displays[slot] != nullptr) displays[slot]->exitCalledOff();
      continue;
    }
    switch (command) {
      case CMD_NEW_DISPLAY:
        newDisplay();
        break;
      case CMD_CLOSE_FIRST_DISPLAY:
        closeDisplay(0, true);
        break;
      case CMD_CLOSE_SECOND_DISPLAY:
        closeDisplay(1, true);
        break;
      case CMD_UNLOCK_SUPPORTS:
        unlockSupports();
        break;
      case CMD_COMPARE:
        compareDisplays();
        break;
      case CMD_ABOUT:
        showInformation("About",
                        "Quillmap V1.20\n\n(c) the Quillmap developers. Explores disks, "
                        "partitions and disk images\nbelow the operating system's file "
                        "access.");
        break;
      default:
        printError("This command was not expected.");
        break;
    }
  }
  exiting = true;
  // keepOther is false here; otherwise closing the last display would open a fresh one.
  closeDisplay(0, false);
  closeDisplay(1, false);
  // Supports that are merely listed, and empty raw slots, are skipped. An error is shown and
  // remembered in exitError, but the remaining supports are still handled.
  for (size_t i = 0; i < supports.getCount(); i++) {
    if (states[i] == SUPPORT_LISTED || supports[i] == nullptr) continue;
    char* error = supports[i]->forgetVolumeName();
    if (error != nullptr) {
      exitError = true;
      showError(error);
      free(error);
    }
  }
  exiting = false;
  return CMD_EXIT;
}

// ---------------------------------------------------------------- displays

u64 ExploreUserInterface::slotOf(SupportDisplay* display) const {
  // Gives 2 for a display in neither slot, so callers must check the result before using it as an
  // index.
  return displays[0] == display ? 0 : displays[1] == display ? 1 : 2;
}

// The command follows the slot and not the place on screen: if slot 0 is closed and filled again
// by newDisplay, it holds the lower display.
u32 ExploreUserInterface::closeCommandOf(SupportDisplay* display) {
  return slotOf(display) == 0 ? CMD_CLOSE_FIRST_DISPLAY : CMD_CLOSE_SECOND_DISPLAY;
}

// Fills the free slot and returns its number. With one display open, that one shrinks to the upper
// half and the new one takes the lower half. With none open, slot 1 is used and the display gets
// the full screen.
u64 ExploreUserInterface::newDisplay() {
  u64 existing, slot;
  if (displays[1] != nullptr) {
    if (displays[0] != nullptr) {
      printError("This command is not expected.");
      return 0;
    }
    existing = 1;
    slot = 0;
  } else {
    existing = 0;
    slot = 1;
  }
  SupportDisplay* other = displays[existing];
  SupportDisplay* created;
  if (other != nullptr) {
    other->setDualDisplayMenus(halfScreenArea(true));
    created = createDisplay(halfScreenArea(false), true);
    created->editedConfiguration = other->editedConfiguration;
  } else {
    created = createDisplay(getScreenArea(), false);
  }
  displays[slot] = created;
  // Nothing is shown yet, so a release of this slot has no support to let go.
  shown[slot] = supports.getCount();
  windows->add(created);
  windows->activateObject(created, ACTIVATE_RESTORE);
  created->display();
  return slot;
}

// With keepOther the user is never left without a display: the remaining one gets the full screen,
// or a new one replaces the last. An empty slot is ignored.
void ExploreUserInterface::closeDisplay(u64 slot, bool keepOther) {
  if (slot > 1 || displays[slot] == nullptr) return;
  SupportDisplay* display = displays[slot];
  // Copied before the display is removed, as a replacement created at the end inherits it.
  SupportConfiguration saved = display->editedConfiguration;
  displays[slot] = nullptr;
  display->undisplay();
  windows->remove(display);
  // Relies on shown[slot] still naming the support, so it must come before that entry is reset.
  releaseDisplaySupport(slot);
  shown[slot] = supports.getCount();
  if (!keepOther) return;
  SupportDisplay* other = displays[1 - slot];
  if (other != nullptr) {
    windows->activateObject(other, ACTIVATE_RESTORE);
    other->setSingleDisplayMenus(getScreenArea());
  } else {
    u64 created = newDisplay();
    if (displays[created] != nullptr) displays[created]->editedConfiguration = saved;
  }
}

// The range test also keeps 1 - slot from wrapping when slotOf has returned 2.
bool ExploreUserInterface::shownByOtherDisplay(u64 index, u64 slot) const {
  return slot < 2 && shown[1 - slot] == index;
}

// The new hold is taken before the old one is given back, so the support is never without a holder
// in between. acquire may return another pointer, which replaces the entry: callers must read
// supports again afterwards. The entry must not be null.
void ExploreUserInterface::changeHold(u64 index, u32 mode) {
  Support_Bloc* support = supports[size_t(index)];
  Support_Bloc* held = support->acquire(mode);
  support->release(states[size_t(index)]);
  supports[size_t(index)] = held;
  states[size_t(index)] = mode;
}

// Ends a display's use of its support and marks the slot as showing nothing. A slot that already
// shows nothing has index n, which matches neither branch.
void ExploreUserInterface::releaseDisplaySupport(u64 slot) {
  if (slot > 1) return;
  u64 n = supports.getCount();
  u64 i = shown[slot];
  if (i == n - 2 || i == n - 1) {
    // A raw file belongs to one display alone, so it is released completely and its entry becomes
    // free for the next choice.
    if (i == rawSlotOf(slot) && supports[size_t(i)] != nullptr) {
      supports[size_t(i)]->release(states[size_t(i)]);
      supports[size_t(i)] = nullptr;
      states[size_t(i)] = SUPPORT_LISTED;
    }
  } else if (i < n - 2) {
    Support_Bloc* support = supports[size_t(i)];
    // Only a floppy falls back to being listed, and only if the other display does not show it.
    // Other supports keep their hold after the display has left them, until unlockSupports gives
    // it back.
    if (support->getKind() == SUPPORT_KIND_FLOPPY && states[size_t(i)] != SUPPORT_LISTED &&
        !shownByOtherDisplay(i, slot))
      changeHold(i, SUPPORT_LISTED);
  }
  shown[slot] = n;
}

// ---------------------------------------------------------------- opening rules

void ExploreUserInterface::openSupport(SupportDisplay* display, u64 index, bool readOnly) {
  u64 own = slotOf(display);
  if (own > 1) return;
  u64 other = 1 - own;
  u64 n = supports.getCount();
  u64 rawSlot = rawSlotOf(own);
  // Comes first so that this display's raw slot is empty before a new file is stored there. It
  // also leaves shown[own] at n, so any path below that picks nothing ends at the range check.
  releaseDisplaySupport(own);

  const char* sameSupportRule =
      "This support is already used in read/write mode in other display.\n"
      "It is set in read-only mode in this display.";
  SupportDisplay* otherDisplay = displays[other];
  bool otherReadWrite =
      otherDisplay != nullptr && otherDisplay->currentConfiguration.readOnly == 0;

  if (index < n - 2) {
    // Only the display that opens the support second is limited: the other keeps its write mode,
    // and this one continues read-only.
    if (shown[other] == index && !readOnly && otherReadWrite) {
      readOnly = true;
      printError(sameSupportRule);
    }
    shown[own] = index;
  } else if (index == n - 2) {
    // The menu has a single "Raw file" entry for both displays, but the chosen file goes into the
    // raw slot of the display that asked.
    Support_Bloc* list = RawFileList::getInstance();
    if (list != nullptr) {
      u8 selected = 0;
      BasicArray<Support_Bloc*> files = list->getChildren(&selected);
      list->release(SUPPORT_ACCESS_NONE);
      size_t taken = NO_INDEX;
      // Anything but exactly one file counts as no choice: the files are released and the raw slot
      // stays null.
      if (files.getCount() == 1) {
        Support_Bloc* file = files[0];
        u64 otherRaw = rawSlotOf(other);
        // Raw files of the two displays sit in different slots, so comparing indices cannot show
        // that they overlap; the supports themselves are compared.
        if (shown[other] == otherRaw && supports[size_t(otherRaw)] != nullptr &&
            file->isOnSupport(supports[size_t(otherRaw)]) && !readOnly && otherReadWrite) {
          readOnly = true;
          printError(sameSupportRule);
        }
        // The hold from getChildren passes to the list, and taken keeps the loop below from
        // releasing it.
        supports[size_t(rawSlot)] = file;
        states[size_t(rawSlot)] = SUPPORT_LISTED;
        taken = 0;
      }
      for (size_t i = 0; i < files.getCount(); i++)
        if (i != taken) files[i]->release(SUPPORT_ACCESS_NONE);
    }
    Support_Bloc* file = supports[size_t(rawSlot)];
    if (file != nullptr) {
      shown[own] = rawSlot;
      BasicArray<Support_Bloc*> parts = file->getChildren(nullptr);
      if (parts.getCount() != 0) {
        char* header = file->getText(9);
        char* text = header != nullptr
                         ? formatHeapText("Which part of the file do you want to see ?\n\n%s", header)
                         : checkedStrdup("Which part of the file do you want to see ?");
        free(header);
        StringArray lines;
        char* kindName = file->getText(2);
        if (kindName != nullptr) {
          u64 bytes = u64(file->getSectorCount()) * file->getSectorSize();
          char* size = formatSizeKbMb(bytes, true, false);
          char* line = formatHeapText("%-12.12s |     |    | %-20.20s | %10.10s |", kindName,
                                      "all sectors", size);
          lines.add(line);
          free(line);
          free(size);
          free(kindName);
        } else {
          lines.add("all sectors");
        }
        // Row 0 stands for the whole file, so the parts start at row 1.
        for (size_t i = 0; i < parts.getCount(); i++) {
          char* line = parts[i]->getTextOrEmpty(1);
          lines.add(line);
          free(line);
        }
        openListChoice("Raw file", text, &lines, true, false, nullptr);
        bool cancelled = false;
        u64 chosen = runListChoice(&cancelled, nullptr);
        closeListChoice();
        free(text);
        size_t keep = NO_INDEX;
        // A cancel drops the file as well, and the display is left without a support. Row 0 enters
        // neither branch and keeps the whole file.
        if (cancelled || chosen == kNoChoice) {
          file->release(SUPPORT_ACCESS_NONE);
          supports[size_t(rawSlot)] = nullptr;
          shown[own] = n;
        } else if (chosen != 0 && chosen - 1 < parts.getCount()) {
          // Row 3, for example, is parts[2]. That part replaces the file in the raw slot and takes
          // over its place as the held support.
          keep = size_t(chosen - 1);
          file->release(SUPPORT_ACCESS_NONE);
          supports[size_t(rawSlot)] = parts[keep];
        }
        for (size_t i = 0; i < parts.getCount(); i++)
          if (i != keep) parts[i]->release(SUPPORT_ACCESS_NONE);
      }
    }
  } else {
    printError("This support does not exist.");
  }

  u64 i = shown[own];
  // Reached with n when no file or part was chosen, or the index does not exist.
  if (i >= n) return;
  Support_Bloc* support = supports[size_t(i)];
  // The support already has a stronger hold from an earlier opening, so it goes straight to the
  // display without the checks and the change of hold below.
  if ((states[size_t(i)] & 2) != 0) {
    display->setSupport(support, readOnly);
    return;
  }
  bool floppy = support->getKind() == SUPPORT_KIND_FLOPPY;
  // Reading needs no write hold. A floppy goes on even when read-only, because its type is found
  // by opening it.
  if (readOnly && !floppy) {
    display->setSupport(support, true);
    return;
  }

  const char* reason = nullptr;
  IO_Driver* sameMount = nullptr;
  // The tests stop at the first hit, so sameMount is set only if the last one is reached.
  if (SupportBlocManager::findConflict(support, false) ||
      DriverManager::findDriverOfSupport(support) != DriverManager::getCount() ||
      IO_Wrapper::findSameSupportMount(support, &sameMount)) {
    reason = "Support is already used in read/write mode by software.";
  } else if (IO_Wrapper::isSupportMountedBySystem(support)) {
    reason = "Support has been modified through standard OS access.";
  }
  // Only the existence of such a mount matters here, so the driver is given back at once.
  if (sameMount != nullptr) DriverManager::release(sameMount);

  // A conflict does not refuse the support: it is shown read-only and its hold stays as it was.
  if (reason != nullptr) {
    char* message = formatHeapText("Support cannot be explored in write mode.\n%s", reason);
    printError(message);
    free(message);
    readOnly = true;
  } else {
    const char* error = support->openOnce();
    if (error != nullptr) {
      char* message = formatHeapText(floppy ? "Floppy type cannot be determined.\n%s"
                                            : "Support cannot be explored in write mode.\n%s",
                                     error);
      printError(message);
      free(message);
      support->forgetOpenError();
      readOnly = true;
      // Without its type a floppy cannot be shown even for reading, so the slot is marked empty
      // and setSupport below is skipped. Other supports are still opened read-only.
      if (floppy) shown[own] = n;
    } else {
      changeHold(i, SUPPORT_HELD_WRITE);
      // Read again because changeHold may have replaced the pointer.
      support = supports[size_t(i)];
      support->closeIfUnused();
    }
  }
  if (shown[own] < n) display->setSupport(supports[size_t(shown[own])], readOnly);
}

// ---------------------------------------------------------------- unlocking

StringArray ExploreUserInterface::listUnlockableSupports(u64* supportCount) {
  // The lines of supports come first and then those of idle mounts; supportCount is the boundary
  // by which unlockSupports tells them apart.
  StringArray labels;
  *supportCount = 0;
  u64 n = supports.getCount();
  // Written as i + 2 < n to leave out the two raw slots without a subtraction that could wrap.
  for (u64 i = 0; i + 2 < n; i++) {
    // A support on display, or one without a write hold, is not offered.
    if (shown[0] == i || shown[1] == i || (states[size_t(i)] & 2) == 0) continue;
    char* label = findSupportLabel(&supportMenu, i);
    labels.add(label ? label : "Unknown");
    free(label);
    (*supportCount)++;
  }
  StringArray drives = IO_Wrapper::listDrives();
  for (size_t d = 0; d < drives.getCount(); d++) {
    const char* inside = nullptr;
    IO_Driver* driver = IO_Wrapper::resolveDriver(drives[d], &inside);
    if (driver != nullptr && isIdleOnDiskDriver(driver)) labels.add(drives[d]);
  }
  return labels;
}

void ExploreUserInterface::unlockSupports() {
  u64 supportCount = 0;
  StringArray labels = listUnlockableSupports(&supportCount);
  if (supportCount == 0) {
    showInformation("Information", "There is no support to unlock.");
    return;
  }
  MultiListe* list = new MultiListe(&labels, kAutoSizeRect, nullptr);
  ObjetEcran* body[2] = {new Texte("Select the supports or mounts you want to unlock:", nullptr,
                                   nullptr),
                         list};
  Dialogue* dialog = new Dialogue("Unlock supports or umount drivers", 2, body,
                                  DIALOG_OK | DIALOG_CANCEL, 0, nullptr, DIALOG_OK,
                                  newColourTable(), kAutoSizeRect);
  // Esc closes the dialogue like its Cancel button, so nothing is unlocked.
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  showDialog(dialog);
  u32 command = dialog->run();
  if (command == CMD_OK) {
    BasicArray<size_t> selected = list->getSelectedIndices();
    for (size_t s = 0; s < selected.getCount(); s++) {
      size_t line = selected[s];
      if (line < supportCount) {
        u64 counted = 0, index = supports.getCount();
        for (u64 i = 0; i + 2 < supports.getCount(); i++) {
          if (shown[0] == i || shown[1] == i || (states[size_t(i)] & 2) == 0) continue;
          if (counted++ == line) {
            index = i;
            break;
          }
        }
        if (index >= supports.getCount()) continue;
        Support_Bloc* support = supports[size_t(index)];
        char* error = support->forgetVolumeName();
        // The error is only reported; the support is still unlocked.
        if (error != nullptr) {
          showError(error);
          free(error);
        }
        IO_Wrapper::markMountedDrives(support);
        // A plain use: the device is closed as its last reader leaves, which gives its
        // lock back (a device held open for reading keeps it locked for the system).
        changeHold(index, SUPPORT_LISTED);
      } else {
        const char* inside = nullptr;
        IO_Driver* driver = IO_Wrapper::resolveDriver(labels[line], &inside);
        // Looked up again by name, as the list keeps only labels; a name that no longer leads to
        // such a driver is passed over.
        if (driver == nullptr || dynamic_cast<Driver*>(driver) == nullptr) continue;
        char* message = nullptr;
        if (!IO_Wrapper::unmount(driver, &message) && message != nullptr) showError(message);
        // Freed whether or not the unmount succeeded; the text is shown only on failure.
        free(message);
      }
    }
  }
  // The list is part of the dialogue, so its selection has to be read before this.
  removeDialog(dialog);
}

// Null until other code fills them in; without copyBytes or run, compareDisplays only shows its
// message.
T_CompareHooks compareHooks = {nullptr, nullptr, nullptr};

namespace {

const char* const kCompareHelp =
    "This window displays a comparison of the two displayed contents.\n"
    "Buffer on left is top displayed content, buffer on right is bottom displayed\n"
    "content.\n"
    "\n"
    "In this comparison view, area with green background is currently selected\n"
    "difference and areas with black background are other differences.\n"
    "You can navigate from one difference to the other with the arrow keys or\n"
    "with the \"Previous\" and  \"Next\" buttons or by entering difference\n"
    "number in the input line.\n"
    "\n"
    "You can copy content of selected difference from right buffer to left one\n"
    "with the \"<\" key or the corresponding button and perform the copy in the\n"
    "reverse way with the \">\" key or button. Double-clicking on a difference\n"
    "will also copy its content to the other buffer.\n"
    "You can copy whole buffer from left to right with the \"L\" key or button\n"
    "and the reverse with the \"R\" key or button.\n"
    "You can cancel last copy with using the \"U\" key or button (unless there\n"
    "was not enough memory to keep it).\n"
    "\n"
    "If you use the \"Ok\" button after having copied some differences:\n"
    " * if you modified one of the displayed content before comparison, program\n"
    "   asks if you want to first save these modifications,\n"
    " * the copies you performed during comparison will be set in displayed\n"
    "   content.\n";

}  // namespace

void ExploreUserInterface::compareDisplays() {
  SupportDisplay* top = nullptr;
  SupportDisplay* bottom = nullptr;
  // The sides are found by screen position, not by slot, because slot 0 can hold the lower
  // display. Left always stands for the upper one.
  for (u32 i = 0; i < 2; i++) {
    if (displays[i] == nullptr) continue;
    if (displays[i]->getPosition() == DISPLAY_TOP) top = displays[i];
    if (displays[i]->getPosition() == DISPLAY_BOTTOM) bottom = displays[i];
  }
  if (top == nullptr || bottom == nullptr || top->getContent() == nullptr ||
      bottom->getContent() == nullptr || compareHooks.copyBytes == nullptr ||
      compareHooks.run == nullptr) {
    printError("To be able to use comparison both displays shall be active\n"
               "and not be empty or in \"Explore\" mode.");
    return;
  }
  u64 leftSize = 0, rightSize = 0;
  const char* error = nullptr;
  // The comparison works on copies, so the displayed contents stay untouched until the user
  // accepts. Both buffers are owned here.
  u8* left = compareHooks.copyBytes(top->getContent(), &leftSize, &error);
  if (left == nullptr) {
    printError(error);
    return;
  }
  u8* right = compareHooks.copyBytes(bottom->getContent(), &rightSize, &error);
  if (right == nullptr) {
    free(left);
    printError(error);
    return;
  }
  u8* newLeft = nullptr;
  u8* newRight = nullptr;
  u64 newLeftSize = 0, newRightSize = 0;
  bool noLeft = false, noRight = false;
  bool ok = compareHooks.run(getScreenArea(), leftSize, left, rightSize, right, kCompareHelp,
                             &newLeft, &newLeftSize, &newRight, &newRightSize, &noLeft,
                             &noRight);
  free(left);
  free(right);
  if (ok) {
    if (noLeft) printError("There is not enough memory to update top displayed content.");
    if (noRight) printError("There is not enough memory to update bottom displayed content.");
    // A null result leaves that content as it is. The buffers are freed below, so replaceBytes
    // must not keep the pointer it is given.
    if (newLeft != nullptr) compareHooks.replaceBytes(top->getContent(), newLeftSize, newLeft);
    if (newRight != nullptr)
      compareHooks.replaceBytes(bottom->getContent(), newRightSize, newRight);
    // The displays learn of the change here: it came from outside their own events.
    SupportDisplay* both[2] = {top, bottom};
    for (SupportDisplay* d : both)
      if (d->isContentModified()) d->showModified();
  }
  // Freed outside the test of ok, so buffers returned by a cancelled comparison are covered too.
  free(newLeft);
  free(newRight);
}

// ---------------------------------------------------------------- cancel poll

void ExploreUserInterface::attachSectorProgress(Fenetre* window, void (*hook)()) {
  // The window is shown before it is recorded, so polls send their events to it only once it is on
  // screen. The hook may be null.
  showDialog(window);
  progressWindow = window;
  progressHook = hook;
  lastConsolePoll = 0;  // the window's first poll reads the console and turns the hook
}

// Can be called with no window attached. cancelRequested is left alone, so the outcome can still
// be read afterwards.
void ExploreUserInterface::detachSectorProgress() {
  if (progressWindow != nullptr) removeDialog(progressWindow);
  progressWindow = nullptr;
  progressHook = nullptr;
}

// Returns true once the user has confirmed a cancel, and goes on doing so until cancelRequested is
// cleared. Long operations call it between steps.
bool ExploreUserInterface::pollTransferCancel() {
  // While a copy or removal shows its window, Esc and Cancel are its own: the engine
  // polls between buffers and entries and asks its own question.
  if (transferDialog != nullptr) return cancelRequested;
  // The console is read, and the progress window's hook turned, at most once every few
  // milliseconds, not once for each sector read or inode looked at: a search polls for each
  // of its steps, and a hook that redraws its label wrote to the terminal each time (an Esc
  // still ends the operation at once, the question comes with the next poll after it).
  if (!cancelRequested) {
    u64 now = clockMilliseconds();
    // The first comparison covers a clock that went back: with a last poll at 1000 and now at 990
    // the console is read, instead of staying silent until the clock catches up.
    if (now >= lastConsolePoll && now - lastConsolePoll < kConsolePollInterval) return false;
    lastConsolePoll = now;
  }
  // Reads all waiting events, not just one, and leaves when the console is empty or a cancel is
  // confirmed.
  for (;;) {
    if (cancelRequested) return true;
    InputEvent event;
    event.reset();
    if (!toolkitConsole.poll(event)) break;
    if (progressWindow != nullptr) {
      // The window may turn a key or click into a command within the same event, so CMD_CANCEL is
      // tested only after it has handled it.
      progressWindow->handleEvent(event);
      if (event.kind == EVENT_COMMAND && event.command == CMD_CANCEL) cancelRequested = true;
    } else if (event.kind == EVENT_KEY && event.key == KC_ESC) {
      cancelRequested = true;
    }
    if (cancelRequested) {
      // Refusing clears the request and the reading goes on; confirming leaves it set, and the top
      // of the loop returns true.
      if (!askQuestion("Confirmation", "Do you want to cancel read/write of sectors?", nullptr,
                       false))
        cancelRequested = false;
      lastConsolePoll = 0;  // what comes after an answer is read at the next poll
    }
  }
  // Reached only after the interval has passed, so the hook is limited to the same pace as the
  // console.
  if (!cancelRequested && progressHook != nullptr) progressHook();
  return cancelRequested;
}
