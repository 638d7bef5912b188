// A support display: construction and placement, taking a support, the pending view, the
// history with Back, Forward and History, leaving a view, re-applying a configuration, the
// first view of each kind and the dispatch of the commands it receives.
#include "app/support_display.h"

#include <stdlib.h>
#include <string.h>

#include "app/explore_ui.h"
#include "interfaces/options_interfaces.h"
#include "app/textuserinterface.h"
#include "interfaces/userinterface.h"
#include "structviews/view_builders.h"
#include "fs/configured_support.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/fat/fat_explore.h"
#include "fs/ntfs/ntfs_explore.h"
#include "structviews/supporttests.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"
#include "ui/layout.h"
#include "ui/listwindows.h"

// Runs one display of a support, from choosing it to showing and leaving its views. chooseSupport
// drops the old state and asks the user interface to open a support; setSupport then has
// createDriver build the driver and a pending view, which commitPendingView moves into the history
// and updateView shows. Back, Forward and History only move historyIndex, after leaveCurrentView
// has cleared the content and flushed a writable explorer driver. What is drawn and edited goes
// through these hooks; they start null, so their callers test them and fall back on a default.
T_DisplayContentHooks displayContentHooks = {nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr,
                                             nullptr};

namespace {

// The bar: File, Support, GoTo, View, Info and the two status fields. The pull-downs are
// installed by the display once it exists.
const MenuBarEntry kMenuBar[7] = {
    {"File", 1, KC_ALT_BASE + 'F', 0, 0, 0, nullptr},
    {"Support", 1, KC_ALT_BASE + 'S', 0, 0, 0, nullptr},
    {"GoTo", 1, KC_ALT_BASE + 'G', 0, 0, 0, nullptr},
    {"View", 1, KC_ALT_BASE + 'V', 0, 0, 0, nullptr},
    {"Info", 1, KC_ALT_BASE + 'I', 0, 0, 0, nullptr},
    {" ", 0, 0, ~u64(0), 1, 0, nullptr},
    {"Read-only", 0, 0, ~u64(0), 1, 0, nullptr}};

const char kDisplayHelp[] =
    "This is the help of Quillmap.\n"
    "\n"
    "Sectors of the chosen support are shown either raw (hexadecimal and characters)\n"
    "or as a detailed view of the structure they hold; 'F9' switches between the two\n"
    "views keeping the cursor position. A detailed view may be split into parts\n"
    "('Alt+L' enters a part); quick access ('F8') reaches entries directly and typing\n"
    "part of a field name lists the matching fields.\n"
    "\n"
    "The screen may be split into two independent displays (File, New display) that\n"
    "can be compared (Info, Compare). The configuration (File, Configure) can force\n"
    "the filesystem kind of a damaged support.\n"
    "\n"
    "Menus:\n"
    " File: write changes, save or load the shown bytes, the configuration of the\n"
    "   display, new and close display, calculator, exit.\n"
    " Support: the disks, partitions, devices and raw files that can be shown.\n"
    " Goto: Back, Forward and History of the views visited (history entries are not\n"
    "   updated when sectors are written), Refresh driver, Sector and the structures\n"
    "   of the shown filesystem.\n"
    " View: quick access, the switch between raw and detailed view, and the View as\n"
    "   cascades; a View as item reads the sectors again, so unsaved modifications\n"
    "   are offered for saving first.\n"
    " Info: information on the support, a sector, a cluster or the view, the tests,\n"
    "   Compare, Unlock supports, this help and About.\n"
    "The two fields at the right of the bar show the read/write state and '*' after a\n"
    "modification.";

// The label colour of a disabled button becomes black: the status fields read plainly.
void giveOwnStatusColours(Bouton* button) {
  // The table may be shared with other objects, so the colour is changed in a copy that this
  // button alone receives.
  if (button == nullptr) return;
  u32* inherited = button->getColours();
  u32* own = newColourTable();
  if (inherited != nullptr) memcpy(own, inherited, COLOUR_TABLE_BYTES);
  own[CR_BUTTON_TEXT_DISABLED] = 0;
  button->setColours(own);
}

// Takes the area of the explorer interface first, then that of the global interface, and last the
// whole text window, so a display can be placed before either object exists.
Rectangle displayScreenArea(ExploreUserInterface* ui) {
  if (ui != nullptr) return ui->getScreenArea();
  if (userInterface != nullptr) return userInterface->getScreenArea();
  Rectangle r = {1, 1, textWindowRight, textWindowBottom};
  return r;
}

}  // namespace

// calculator starts null and position is set before the placing calls in the body, because
// setVerticalPlace reads both. The view group is also added first, so that it exists when the
// display receives its size.
SupportDisplay::SupportDisplay(ExploreUserInterface* ui, const MenuItem* supportMenu,
                               const Rectangle& area, bool isBottom)
    : ScreenGroupWithMenu(7, kMenuBar, new InScreenGroupe(new ColumnLayout(), kAutoSizeRect, nullptr),
                          kAutoSizeRect, newColourTable()),
      userInterface(ui),
      content(nullptr),
      viewGroup(nullptr),
      calculator(nullptr),
      support(nullptr),
      driver(nullptr),
      historyIndex(0),
      pendingView(nullptr),
      menuMode(MENU_MODE_NOTHING),
      position(isBottom ? DISPLAY_BOTTOM : DISPLAY_WHOLE) {
  // Two configurations are kept: the edited one holds the settings for the next support or driver
  // refresh, the current one those in force for the support being shown.
  editedConfiguration.setDefaults(false);
  currentConfiguration.setDefaults(true);
  viewGroup = new InScreenGroupe(new Layout(true), kAutoSizeRect, nullptr);
  // Buttons 5 and 6 are the last two entries of kMenuBar, counted from 0: the status fields.
  giveOwnStatusColours(menu->topMenu->button(5));
  giveOwnStatusColours(menu->topMenu->button(6));
  hPolicy = vPolicy = 128;
  viewGroup->hPolicy = viewGroup->vPolicy = 128;
  add(viewGroup);
  setHorizontalPlace(area.left, rectWidth(area));
  setVerticalPlace(area.top, rectHeight(area));

  // Only the first display ever built reads the file named on the command line.
  OptionsCfgFile* options = getOptionsCfgFile();
  if (options != nullptr && options->getCfgFile(nullptr)) {
    editedConfiguration.readOptionsFile();
    options->setCfgFile(nullptr);
  }
  updateFileMenu();
  if (supportMenu != nullptr) menu->setEntry(1, *supportMenu);
  updateInfoMenu();
  // Comes last because the hook receives this display and may use its groups and menus.
  if (displayContentHooks.create != nullptr) content = displayContentHooks.create(this);
}

SupportDisplay::~SupportDisplay() {
  // Must come first: it needs the content, the history and the driver, all released below, to
  // clear what is shown and flush a writable explorer driver.
  leaveCurrentView();
  if (content != nullptr && displayContentHooks.destroy != nullptr)
    displayContentHooks.destroy(content);
  content = nullptr;
  deletePendingView();
  deleteDriver();
  history.clear();
}

// ---------------------------------------------------------------- placement

void SupportDisplay::setHorizontalPlace(u32, u32) {
  // The arguments are ignored here and in setVerticalPlace: the place follows from the screen and
  // from position, so a caller cannot move a display by passing other numbers.
  Rectangle screen = displayScreenArea(userInterface);
  Groupe::setHorizontalPlace(1, rectWidth(screen));
}

void SupportDisplay::setVerticalPlace(u32, u32) {
  Rectangle screen = displayScreenArea(userInterface);
  Rectangle r = screen;
  if (position == DISPLAY_TOP || position == DISPLAY_BOTTOM) {
    r = ExploreUserInterface::halfOf(screen, position == DISPLAY_TOP);
  } else if (position != DISPLAY_WHOLE) {
    // Bottom below top marks an empty rectangle, which the call below turns into height 0.
    // Rectangles include both their edges, hence the + 1 in the heights.
    r.top = 1;
    r.bottom = 0;
  }
  Groupe::setVerticalPlace(r.top, r.bottom >= r.top ? r.bottom + 1 - r.top : 0);
  if (position != DISPLAY_WHOLE || calculator == nullptr) return;
  // The calculator inside takes its preferred height when that leaves the view three
  // quarters of the body, else half of it.
  u32 h = body->rect.bottom + 1 - body->rect.top;
  // With a body of 40 lines the limit is 30: a preferred height of 20 is kept and leaves 20 for
  // the view, while 32 is over the limit and is cut to 20. The view thus keeps at least a quarter
  // of the body.
  u32 preferred = calculator->getPreferredHeight();
  u32 c = preferred < (h * 3) / 4 ? preferred : h / 2;
  viewGroup->setVerticalPlace(1, h - c);
  Rectangle place = {1, h - c + 1, rectWidth(body->rect), h};
  if (calculatorHooks.placeAt != nullptr) {
    calculatorHooks.placeAt(calculator, place);
  } else {
    calculator->setHorizontalPlace(1, rectWidth(body->rect));
    calculator->setVerticalPlace(h - c + 1, c);
  }
}

// The area left for a view inside the body, above the calculator if there is one. The subtraction
// is guarded because the heights are unsigned; a calculator as high as the body leaves bottom at
// 0.
Rectangle SupportDisplay::getViewArea() {
  Rectangle r = {1, 1, rectWidth(body->rect), rectHeight(body->rect)};
  if (calculator != nullptr) {
    u32 c = rectHeight(calculator->rect);
    r.bottom = r.bottom > c ? r.bottom - c : 0;
  }
  return r;
}

void SupportDisplay::setView(ObjetEcran* window) {
  viewGroup->add(window);
  activateObject(window, ACTIVATE_RESTORE);
  window->display();
}

// Null when the history is empty, and also when historyIndex equals the count, the state
// updateView leaves after a view failed to load. Callers must test the result.
ViewLocation* SupportDisplay::getCurrentView() {
  return historyIndex < history.getCount() ? history[size_t(historyIndex)] : nullptr;
}

// ---------------------------------------------------------------- content record

bool SupportDisplay::isContentModified() {
  return content != nullptr && displayContentHooks.isModified != nullptr &&
         displayContentHooks.isModified(content);
}

bool SupportDisplay::saveBeforeExit() {
  // True lets the exit go on, so a missing record or hook counts as nothing left to save.
  return content == nullptr || displayContentHooks.saveBeforeExit == nullptr ||
         displayContentHooks.saveBeforeExit(content);
}

void SupportDisplay::exitCalledOff() {
  if (content != nullptr && displayContentHooks.keepForLater != nullptr)
    displayContentHooks.keepForLater(content);
}

void SupportDisplay::clearContent() {
  if (content != nullptr && displayContentHooks.clear != nullptr) displayContentHooks.clear(content);
}

// The content shows the current view. Without a content record the view stays current,
// unshown, with the menus of the raw view that will show it.
bool SupportDisplay::loadCurrentView() {
  // location is used below without a test: updateView calls this only after checking that there is
  // a current view.
  ViewLocation* location = getCurrentView();
  if (content != nullptr && displayContentHooks.load != nullptr)
    return displayContentHooks.load(content, support, location);
  if (location->isTitleOnly())
    buildExplorerMenus();
  else
    buildRawSwitchMenus(false);
  return true;
}

// ---------------------------------------------------------------- support and views

void SupportDisplay::setSupport(Support_Bloc* newSupport, bool readOnly) {
  // Creates a read-only driver and the first view. A driver that fails is reported but does not
  // stop the display: createDriver has set a pending view all the same, and the commit at the end
  // shows it.
  support = newSupport;
  // Works on a copy, so that what is detected for this support does not replace the user's
  // settings, which serve again for the next one.
  currentConfiguration = editedConfiguration;
  currentConfiguration.computeAutomatic(support, readOnly);
  const char* errorText = nullptr;
  driver = createDriver(true, false, &errorText);
  if (errorText != nullptr) {
    char* message = formatHeapText(
        "Driver cannot be created:\n%s.\nView is created but access to some definitions "
        "could be disabled.",
        errorText);
    printError(message);
    free(message);
  }
  commitPendingView();
}

void SupportDisplay::setPendingView(ViewLocation* location) {
  // The display owns the pending view until it is committed, so one that was never shown is
  // deleted when another takes its place.
  delete pendingView;
  pendingView = location;
}

void SupportDisplay::deletePendingView() {
  delete pendingView;
  pendingView = nullptr;
}

ContentSource* SupportDisplay::windowedContent() {
  return content && displayContentHooks.windowedContent ? displayContentHooks.windowedContent(content)
                                                       : nullptr;
}

void SupportDisplay::commitPendingView() {
  // Runs even when nothing is pending, so a commit clears the content in every case.
  leaveCurrentView();
  if (pendingView == nullptr) return;
  // Drops the entries after the current one, as a new view starts a new way forward: with 5
  // entries and index 2, entries 4 and 3 go. The test for an empty history comes first because
  // count - 1 would wrap.
  while (history.getCount() != 0 && history.getCount() - 1 > historyIndex)
    history.remove(history.getCount() - 1);
  while (history.getCount() > currentConfiguration.historySize) history.remove(0);
  historyIndex = history.getCount();
  history.add(pendingView);
  // The history now holds this view; a pointer left here would let the next setPendingView delete
  // it while still listed.
  pendingView = nullptr;
  updateView(currentConfiguration, false);
}

void SupportDisplay::goBack() {
  if (historyIndex == 0) return;
  // Must run while historyIndex still names the old view, since that view's kind decides whether
  // the driver is flushed.
  leaveCurrentView();
  // A view that failed to load left no current view: Back leads to the one before it.
  if (historyIndex > history.getCount()) historyIndex = history.getCount();
  historyIndex--;
  updateView(currentConfiguration, false);
}

void SupportDisplay::goForward() {
  u64 count = history.getCount();
  // The empty case is tested first because count - 1 is unsigned and would wrap. An index equal to
  // the count, after a failed load, also ends here.
  if (count == 0 || historyIndex >= count - 1) return;
  leaveCurrentView();
  historyIndex++;
  updateView(currentConfiguration, false);
}

void SupportDisplay::showHistory() {
  if (history.getCount() == 0) {
    printError("There is no available history.");
    return;
  }
  // The member userInterface hides the global of the same name, so the :: is needed to reach the
  // one that can show dialogs.
  TextUserInterface* ui = dynamic_cast<TextUserInterface*>(::userInterface);
  if (ui == nullptr) return;
  StringArray titles;
  for (size_t i = 0; i < history.getCount(); i++)
    titles.add(history[i]->getTitle() ? history[i]->getTitle() : "");
  FenetreListe* window = new FenetreListe(CMD_OK, "View history", "Choose view to reach:", &titles,
                                          DIALOG_OK | DIALOG_CANCEL, 0, nullptr, nullptr,
                                          kAutoSizeRect);
  window->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (historyIndex < history.getCount()) window->SetSelectedIndex(size_t(historyIndex));
  ui->showDialog(window);
  u32 command = window->run();
  // The selection is read before the dialog is removed; window is not used after that.
  size_t chosen = window->GetSelectedIndex();
  ui->removeDialog(window);
  if (command != CMD_OK || chosen == NO_INDEX || chosen >= history.getCount()) return;
  leaveCurrentView();
  // Only the index moves: later entries stay reachable with Forward until commitPendingView adds a
  // new view.
  historyIndex = chosen;
  updateView(currentConfiguration, false);
}

// Clears the content, then flushes the driver only if the view left is the explorer and the driver
// is writable. It relies on the history and the driver still being those of the old view, so
// callers run it before changing either.
void SupportDisplay::leaveCurrentView() {
  clearContent();
  ViewLocation* current = getCurrentView();
  if (current == nullptr || !current->isTitleOnly() || driver == nullptr) return;
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (onDisk == nullptr || onDisk->isReadOnly()) return;
  if (driver->flush()) return;
  const char* which = position == DISPLAY_TOP      ? "top displayed driver"
                      : position == DISPLAY_BOTTOM ? "bottom displayed driver"
                                                   : "displayed driver";
  // The text is filled in two steps: this one inserts the place and turns %%s into %s, which
  // formatError then fills with the driver's own error.
  char* format = formatHeapText("Update of filesystem of %s has generated an error:\n%%s.", which);
  char* message = driver->formatError(format);
  free(format);
  // The error is noted even if no message could be built.
  if (userInterface != nullptr) userInterface->noteError();
  if (message != nullptr) {
    printError(message);
    free(message);
  }
}

// Shows the current history entry, first rebuilding the driver on a refresh, or when the explorer
// is entered with automatic detection and writing allowed. The new driver is created while the old
// one still exists and replaces it only on success, so a failure leaves the old driver and history
// in use.
void SupportDisplay::updateView(const SupportConfiguration& configuration, bool refreshDriver) {
  // Noted now, because a successful rebuild clears the history and the kind of the view could no
  // longer be asked.
  ViewLocation* current = getCurrentView();
  bool currentIsExplorer = current != nullptr && current->isTitleOnly();
  bool rebuild = false;
  bool readOnlyToPass = currentConfiguration.readOnly != 0;
  bool oldDriverReadOnly = true;
  if (driver != nullptr) {
    Driver* onDisk = dynamic_cast<Driver*>(driver);
    oldDriverReadOnly = onDisk == nullptr || onDisk->isReadOnly();
  }
  if (refreshDriver) {
    rebuild = true;
  } else if (currentIsExplorer && driver != nullptr && currentConfiguration.readOnly == 0 &&
             currentConfiguration.requestedMode == DETECTION_AUTOMATIC) {
    rebuild = true;
    readOnlyToPass = false;
  }
  const char* status = currentConfiguration.readOnly ? "Read-only" : "Read/write";
  bool explorerReadOnly = false;
  if (rebuild) {
    SupportConfiguration saved = currentConfiguration;
    // Flushes what the old explorer driver holds before the new driver reads the same support.
    leaveCurrentView();
    currentConfiguration = configuration;
    currentConfiguration.computeAutomatic(support, readOnlyToPass);
    // Tested again after the automatic settings were computed, as these may differ from the ones
    // that led here. A writable driver is asked for only when all three conditions hold.
    bool readWriteExplorer = currentConfiguration.requestedMode == DETECTION_AUTOMATIC &&
                             currentConfiguration.readOnly == 0 && currentIsExplorer;
    const char* errorText = nullptr;
    IO_Driver* fresh = createDriver(!readWriteExplorer, currentIsExplorer, &errorText);
    if (fresh != nullptr) {
      deleteDriver();
      driver = fresh;
      // The earlier views were made for the old driver, so the history restarts with one entry.
      // createDriver sets a pending view whenever it returns a driver, so the one added here is
      // not null.
      history.clear();
      historyIndex = 0;
      history.add(pendingView);
      pendingView = nullptr;
      if (refreshDriver) showInformation("Information", "Driver has been successfully refreshed.");
      // A driver asked for writing that mounted its volume read-only (a volume larger than
      // its support, FAT copies that differ) says why the explorer cannot write.
      Driver* mounted = dynamic_cast<Driver*>(fresh);
      if (readWriteExplorer && mounted != nullptr && mounted->isReadOnly()) {
        explorerReadOnly = true;
        char* message = mounted->formatError("Explore is done in read-only mode:\n%s.");
        showInformation("Information", message != nullptr ? message : "Explore is done in read-only mode.");
        free(message);
      }
    } else {
      // Undoes the attempt: the view prepared for the new driver goes and the saved configuration
      // returns. The history was not touched, so the old view is loaded again below.
      deletePendingView();
      currentConfiguration = saved;
      currentConfiguration.readOnly = readOnlyToPass ? 1 : 0;
      bool keptReadOnly = true;
      if (driver != nullptr) {
        Driver* onDisk = dynamic_cast<Driver*>(driver);
        keptReadOnly = onDisk == nullptr || onDisk->isReadOnly();
      }
      (void)oldDriverReadOnly;
      char* message;
      if (currentIsExplorer && keptReadOnly) {
        // errorText stays null when the detection mode has no filesystem driver, so the message
        // must also work without a reason.
        message = errorText != nullptr
                      ? formatHeapText("Driver cannot be created with new definitions:\n%s.\n"
                                       "Explore is done in read-only mode with old definitions.",
                                       errorText)
                      : formatHeapText("Driver cannot be created with new definitions.\n"
                                       "Explore is done in read-only mode with old definitions.");
      } else {
        message = errorText != nullptr
                      ? formatHeapText("Driver cannot be created with new definitions:\n%s.\n"
                                       "The old definitions are used.",
                                       errorText)
                      : formatHeapText("Driver cannot be created with new definitions.\n"
                                       "The old definitions are used.");
      }
      printError(message);
      free(message);
    }
    // Computed again, since the configuration may have changed and the volume may have been
    // mounted read-only despite the request.
    status = currentConfiguration.readOnly || explorerReadOnly ? "Read-only" : "Read/write";
  }
  setStatusLabel(status);
  if (getCurrentView() != nullptr) {
    // A view that cannot be loaded is removed and the index put past the end: with 3 entries and
    // index 2, two remain and the index stays 2, so there is no current view and Back leads to
    // entry 1.
    if (loadCurrentView()) return;
    history.remove(size_t(historyIndex));
    historyIndex = history.getCount();
  }
  buildGoToMenu();
}

void SupportDisplay::notifyDriverChanged() {
  // The explore driver drops the sector-to-file maps it derived from the old contents.
  DriverExploreInterface* explore = getExploreDriver();
  if (explore != nullptr) explore->releaseUsageMap();
}

// Null both without a driver and for a driver that has no explore functions, as dynamic_cast
// passes null through; callers need just one test.
DriverExploreInterface* SupportDisplay::getExploreDriver() const {
  return dynamic_cast<DriverExploreInterface*>(driver);
}

void SupportDisplay::deleteDriver() {
  IO_Driver* old = driver;
  // Cleared before the release, so that nothing reached from it finds a driver on its way out.
  driver = nullptr;
  if (old != nullptr) DriverManager::release(old);
}

// ---------------------------------------------------------------- first view

IO_Driver* SupportDisplay::createDriver(bool readOnly, bool explorer, const char** errorText) {
  *errorText = nullptr;
  deletePendingView();
  // A global that building a driver may set. It is cleared first, so that a warning found
  // afterwards belongs to this driver.
  configuredSupportWarning = nullptr;
  Driver* built = nullptr;
  u8 failed = 0;
  if (support != nullptr) {
    switch (currentConfiguration.detectionMode) {
      case DETECTION_FAT12:
        built = new FAT12_Explore(support, &currentConfiguration, readOnly, failed);
        break;
      case DETECTION_FAT16:
        built = new FAT16_Explore(support, &currentConfiguration, readOnly, failed);
        break;
      case DETECTION_FAT32:
        built = new FAT32_Explore(support, &currentConfiguration, readOnly, failed);
        break;
      case DETECTION_NTFS:
        built = new NTFS_Explore(support, &currentConfiguration, readOnly, failed);
        break;
      case DETECTION_EXT2:
        built = new Ext2_Explore(support, &currentConfiguration, readOnly, failed);
        break;
      default:
        break;
    }
  }
  // The constructors report failure through failed, so the object exists and must be released.
  // Callers format the error text after that release, so it has to outlive the driver.
  if (built != nullptr && failed) {
    *errorText = built->errorText();
    DriverManager::release(built);
    built = nullptr;
  }
  IO_Driver* result = built;
  // A cancel asked while the driver read its structures must not fail later transfers.
  if (userInterface != nullptr) userInterface->cancelRequested = false;
  if (configuredSupportWarning != nullptr) {
    showInformation("Information", configuredSupportWarning);
    configuredSupportWarning = nullptr;
  }
  if (explorer) {
    if (result != nullptr) setPendingView(new ViewLocation("Explorer"));
    return result;
  }

  u32 s = support != nullptr ? support->getSectorSize() : 512;
  // The size is a divisor below, so 0 is replaced.
  if (s == 0) s = 512;
  u64 n = support != nullptr ? support->getSectorCount() : 0;
  u8 linked = currentConfiguration.updateLinkedValues;
  const char* title = nullptr;
  ViewAsBuilder builder = nullptr;
  u64 firstBlock = 0;
  // The sectors needed for 512 bytes, rounded up: 1 for sectors of 512 or 4096 bytes, 4 for
  // sectors of 128.
  u64 blockCount = (512 + s - 1) / s;
  u64 firstElement = 0;
  char* rawTitle = nullptr;
  switch (currentConfiguration.detectionMode) {
    case DETECTION_DISK:
      title = "Partition sector";
      builder = createMbrView;
      break;
    case DETECTION_FAT12:
      title = "FAT12 boot sector";
      builder = createFat1216BootSectorView;
      break;
    case DETECTION_FAT16:
      title = "FAT16 boot sector";
      builder = createFat1216BootSectorView;
      break;
    case DETECTION_FAT32:
      title = "FAT32 boot sector";
      builder = createFat32BootSectorView;
      break;
    case DETECTION_NTFS:
      title = "NTFS boot sector";
      builder = createNtfsBootSectorView;
      break;
    case DETECTION_EXT2:
      title = "Ext2 superblock";
      builder = createExt2SuperblockView;
      // The superblock takes 1024 bytes from byte 1024. Sectors of 512 give first sector 2, two
      // sectors and offset 0; sectors of 4096 give sector 0, one sector and offset 1024 inside it.
      firstBlock = 1024 / s;
      blockCount = (1024 % s + 1024 + s - 1) / s;
      firstElement = 1024 % s;
      break;
    default: {
      u64 m = n;
      // A limit of 0 means no limit. With 1000 sectors and a limit of 64 the view covers sectors 0
      // to 63.
      u32 limit = currentConfiguration.viewAsMaxSectors;
      if (limit != 0 && limit < n) m = limit;
      rawTitle = formatHeapText("Sectors 0 to " PRINT_U64, m - 1);
      title = rawTitle;
      blockCount = m;
      // Any mode without a case above is recorded as raw, so later readers of the configuration
      // see what is really shown.
      currentConfiguration.detectionMode = DETECTION_RAW;
      break;
    }
  }
  setPendingView(new ViewLocation(title, 0, 0, firstBlock, blockCount, s, nullptr, builder, linked,
                                  VIEW_EXTRA_NONE, firstElement, 0, nullptr));
  // Freed while the view lives on, so ViewLocation has to keep its own copy of the title.
  free(rawTitle);
  return result;
}

// ---------------------------------------------------------------- commands

void SupportDisplay::emptyHistory() {
  history.clear();
  historyIndex = 0;
}

void SupportDisplay::chooseSupport(u64 index) {
  // The order matters: leaving the view needs the history and the driver, so these are dropped
  // only afterwards.
  leaveCurrentView();
  emptyHistory();
  deleteDriver();
  bool readOnly = editedConfiguration.readOnly != 0;
  // Null before the call and tested after it: this is how a failed opening is noticed, as
  // openSupport's result is not used.
  support = nullptr;
  menuMode = MENU_MODE_NOTHING;
  if (userInterface != nullptr) userInterface->openSupport(this, index, readOnly);
  if (support == nullptr) {
    // Nothing could be opened: the display is empty.
    currentConfiguration.setDefaults(true);
    updateFileMenu();
    menu->setEntry(3, MenuItem{nullptr, 0, 0, 0, nullptr});
    updateInfoMenu();
    buildGoToMenu();
    setStatusLabel("Read-only");
  }
}

// True means the command is used up and handleEvent erases the event; false lets it go on to the
// objects outside this display.
bool SupportDisplay::handleCommand(InputEvent& event) {
  u32 command = event.command;
  // Commands with the top bit set are negative numbers: -1 and -2 ask for the next and previous
  // chunk, -3 to -5 go to an item. This must precede the support test, because such small negative
  // numbers have nearly all their high bits set and would pass for a support choice.
  if ((command & 0x80000000u) != 0) {
    i32 paging = i32(command);
    if (paging < -5) return false;
    if (content != nullptr) {
      if (paging == -1 && displayContentHooks.showNextChunk)
        displayContentHooks.showNextChunk(content);
      else if (paging == -2 && displayContentHooks.showPreviousChunk)
        displayContentHooks.showPreviousChunk(content);
      else if (paging <= -3 && displayContentHooks.goToItem)
        displayContentHooks.goToItem(content, paging);
    }
    return true;
  }
  if ((command & SUPPORT_CHOICE_BIT) != 0) {
    chooseSupport(command & ~SUPPORT_CHOICE_BIT);
    return true;
  }
  switch (command) {
    case CMD_HELP:
      if (::userInterface != nullptr) ::userInterface->showHelp(kDisplayHelp);
      return true;
    case CMD_CLOSE_DISPLAY:
      // The event is rewritten as the command closing this particular display and left unhandled,
      // since the display cannot remove itself; an outer object acts on it.
      event.setCommand(userInterface != nullptr ? userInterface->closeCommandOf(this)
                                                : u32(CMD_CLOSE_FIRST_DISPLAY));
      return false;
    case CMD_BACK_VIEW:
      goBack();
      return true;
    case CMD_FORWARD_VIEW:
      goForward();
      return true;
    case CMD_HISTORY:
      showHistory();
      return true;
    case CMD_COMMIT_VIEW:
      commitPendingView();
      return true;
    case CMD_CALCULATOR:
      openCalculator();
      return true;
    case CMD_CLOSE_CALCULATOR:
      closeCalculator();
      return true;
    case CMD_CONFIGURE:
      configure();
      return true;
    case CMD_CURRENT_CONFIGURATION:
      showCurrentConfiguration();
      return true;
    case CMD_LOAD_CONFIGURATION:
      loadConfiguration();
      return true;
    case CMD_SAVE_CONFIGURATION:
      saveConfiguration();
      return true;
    case CMD_REFRESH_DRIVER:
      // Uses the edited configuration, so this is also how changed settings reach a support
      // already open.
      if (support != nullptr) updateView(editedConfiguration, true);
      return true;
    case CMD_GOTO_SECTOR:
      goToSectors();
      return true;
    case CMD_GOTO_CLUSTER:
      goToClusters();
      return true;
    case 130:
      showSupportInfo();
      return true;
    case 137:
      getSectorInfo();
      return true;
    case 138:
      getClusterInfo();
      return true;
    case 139:
      getInodePath();
      return true;
    case 140:
      getMftPath();
      return true;
    case 141:
      showViewInfo();
      return true;
    case 131:
    case 132:
    case 133:
    case 134:
    case 135:
    case 136:
      // Commands 131 to 136 become test numbers 0 to 5.
      testSupport(this, command - 131);
      return true;
    case CMD_GOTO_DIRECTORY:
    case CMD_GOTO_FILE:
      goToDirectoryOrFile(command == CMD_GOTO_DIRECTORY);
      return true;
    default:
      // Two ranges are passed on whole, 68 to 88 for structures and 90 to 129 for the View as
      // choices. A command with its own case above never gets here.
      if (command >= 68 && command <= 88 && command != CMD_COMMIT_VIEW) {
        goToStructure(command);
        return true;
      }
      if (command >= 90 && command <= 129) {
        viewAs(command);
        return true;
      }
      return false;
  }
}

void SupportDisplay::handleEvent(InputEvent& event) {
  bool wasModified = isContentModified();
  // The base class goes first because it may turn a key or a menu choice into a command, which the
  // test below then finds in the same event.
  ScreenGroupWithMenu::handleEvent(event);
  if (isActive() && event.kind == EVENT_COMMAND) {
    bool taken = content != nullptr && displayContentHooks.handleCommand != nullptr &&
                 displayContentHooks.handleCommand(content, event.command);
    // The content has the first say; the display handles only what it leaves.
    if (taken || handleCommand(event)) event.setNone();
  }
  bool nowModified = isContentModified();
  // The menus are touched only when the modified state changes, whichever of the steps above
  // changed it.
  if (nowModified != wasModified) {
    if (nowModified)
      showModified();
    else
      buildRawMenus();
  }
}
