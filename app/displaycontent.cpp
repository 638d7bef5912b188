// The display content record: load, the three readers and writers, the hex window, the
// save question and the content's commands.
#include "app/displaycontent.h"

#include <stdlib.h>
#include <string.h>

#include "app/explore_ui.h"
#include "app/support_display.h"
#include "app/windowed_content.h"
#include "app/textuserinterface.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "fs/view_location.h"
#include "support/blocklist.h"
#include "structviews/checksum_review.h"
#include "structviews/fswindow.h"
#include "structviews/view_builders.h"
#include "support/support_bloc.h"
#include "ui/console_port.h"
#include "ui/groupe.h"
#include "ui/textwindows.h"
#include "views/explorer.h"
#include "views/fenetrebinview.h"
#include "views/sectorbinview.h"

namespace {

// Holds what one display shows: reads the blocks a ViewLocation describes into one buffer, or
// leaves them to a windowed reader, and shows them as a structure view, a hex view or an explorer.
// load clears the old content, picks the reader and then the view. While a view is open, edits
// live in the view; collectViewEdits brings them back to the shared buffer before a save or a
// switch of view. saveChanges asks the user and picks the writer that mirrors the reader. The
// display reaches the content through the hooks set by installDisplayContent.
const u64 kContentLimit = 0x7FFFFFBFull;
// In bytes, just under 1 GiB, while the limit above is just under 2 GiB. With 4096-byte blocks a
// structure view may cover 262143 blocks and a plain content 524287.
const u64 kStructureLimit = 0x3FFFFFFFull;
// From this size on, a content whose structure view shows only byte fields is read a window
// at a time rather than whole.
const u64 kWindowedFrom = 0x100000ull;

DisplayContent* createContent(SupportDisplay* display) { return new DisplayContent(display); }
// clear comes before delete because it offers to save and removes the windows, which the
// destructor does not do.
void destroyContent(DisplayContent* content) {
  content->clear();
  delete content;
}
void clearContent(DisplayContent* content) { content->clear(); }
bool loadContent(DisplayContent* content, Support_Bloc* support, ViewLocation* location) {
  return content->load(support, location);
}
bool contentCommand(DisplayContent* content, u32 command) {
  return content->handleCommand(command);
}
bool contentModified(DisplayContent* content) { return content->isModified(); }
bool contentHasDetails(DisplayContent* content) { return content->hasQuickAccess(); }
// A declined save counts as success: the caller may go on, and only a failed one holds it back.
bool contentSavedForExit(DisplayContent* content) {
  return content->saveBeforeExit() != DisplayContent::SAVE_FAILED;
}
void contentKeptForLater(DisplayContent* content) { content->keepForLater(); }
ContentSource* contentWindowed(DisplayContent* content) { return content->windowed; }

}  // namespace

// Must run before a display tries to create a content, since the hooks are the way in. The menu
// code tolerates a null hasDetailedView hook.
void installDisplayContent() {
  displayContentHooks.create = createContent;
  displayContentHooks.destroy = destroyContent;
  displayContentHooks.clear = clearContent;
  displayContentHooks.load = loadContent;
  displayContentHooks.handleCommand = contentCommand;
  displayContentHooks.isModified = contentModified;
  displayContentHooks.hasDetailedView = contentHasDetails;
  displayContentHooks.saveBeforeExit = contentSavedForExit;
  displayContentHooks.keepForLater = contentKeptForLater;
  displayContentHooks.windowedContent = contentWindowed;
  installContentExchange();
}

// Starts empty; load supplies the support and definition. Both search options begin switched on.
DisplayContent::DisplayContent(SupportDisplay* owner)
    : support(nullptr), display(owner), structureView(nullptr), hexWindow(nullptr),
      explorer(nullptr), fileEditor(nullptr), fileViewer(nullptr), definition(nullptr),
      sectorSize(0), buffer(nullptr), size(0), windowed(nullptr), modified(0), dropOnClear(0),
      lastGoToOffset(0), searchIgnoreCase(1), searchFromStart(1), searchText(nullptr),
      searchPattern(nullptr), searchPatternLength(0) {}

// Frees memory only. Windows still open would be left behind, so clear has to run first, as
// destroyContent makes sure.
DisplayContent::~DisplayContent() {
  free(buffer);
  delete windowed;
  free(searchText);
  free(searchPattern);
}

// ---------------------------------------------------------------- life cycle

void DisplayContent::freeBuffer() {
  free(buffer);
  // The null matters: the pointer also tells the rest of the class whether the content is in
  // memory.
  buffer = nullptr;
}

// Accepts null. Callers set their own field to null before calling, so code reached while the
// window goes away does not find it through the content.
void DisplayContent::removeWindow(ObjetEcran* window) {
  if (!window) return;
  window->undisplay();
  // The view group owns its windows: taking one off deletes it.
  if (window->parent)
    static_cast<Container*>(window->parent)->remove(window);
  else
    delete window;
}

// Brings the content back to empty. Saving comes first, while the windows, the definition and the
// support still exist. The windows go next, and the buffer and the windowed reader after them,
// because the views work on those bytes.
void DisplayContent::clear() {
  // The flag set by saveBeforeExit works once: it skips the question for this clear and is then
  // reset for the next content.
  if (dropOnClear)
    dropOnClear = 0;
  else
    saveChanges();
  FenetreBinView* viewer = fileViewer;
  fileViewer = nullptr;
  removeWindow(viewer);
  FenetreEdit* editor = fileEditor;
  fileEditor = nullptr;
  removeWindow(editor);
  FenetreExplorer* shownExplorer = explorer;
  explorer = nullptr;
  removeWindow(shownExplorer);
  FileSystemWindow* structure = structureView;
  structureView = nullptr;
  removeWindow(structure);
  FenetreBinView* hex = hexWindow;
  hexWindow = nullptr;
  removeWindow(hex);
  support = nullptr;
  definition = nullptr;
  freeBuffer();
  delete windowed;
  windowed = nullptr;
  size = 0;
  modified = 0;
  lastGoToOffset = 0;
  // The windows over the file are gone: its handle can go too.
  file.close();
  file.driver = nullptr;
  file.written = 0;
}

// A cancel request belongs to one transfer. Left set, it would still be there when the next read
// or write starts.
void DisplayContent::clearTransferCancel() {
  ExploreUserInterface* ui = display ? display->getUserInterface() : nullptr;
  if (ui) ui->cancelRequested = false;
}

// With 4096-byte blocks, 512-byte sectors, first block 2 and first sector 100, block 5 gives (5 -
// 2) * 8 + 100 = 124. A block below the first one would wrap in the unsigned subtraction, so
// callers test for that before calling.
u64 DisplayContent::sectorOfBlock(u64 block) const {
  u64 spb = definition->getBlockSize() / sectorSize;
  return (block - definition->getFirstBlockOfArea()) * spb + definition->getFirstSectorOfArea();
}

bool DisplayContent::load(Support_Bloc* newSupport, ViewLocation* newDefinition) {
  // Has to come before the new fields are set: clear may still write the old content, using the
  // old support and definition.
  clear();
  support = newSupport;
  definition = newDefinition;
  sectorSize = support ? support->getSectorSize() : 0;
  u64 blockSize = definition ? definition->getBlockSize() : 0;
  // A title-only definition stands for the explorer, which reads through the driver, so the block
  // checks below do not apply to it.
  bool explore = definition && definition->isTitleOnly();
  // A block that is not a whole number of sectors cannot be read either.
  if (!definition ||
      (!explore && (definition->getBlockCount() == 0 || blockSize == 0 || sectorSize == 0 ||
                    blockSize % sectorSize != 0))) {
    printError("Trying to read empty list of sectors.");
    // Run again to drop the rejected support and definition, so that later commands do not meet
    // them.
    clear();
    if (display) display->buildRawSwitchMenus(false);
    return false;
  }
  if (!explore) {
    u64 count = definition->getBlockCount();
    // Dividing the limit avoids a product that could overflow. The tighter limit applies only when
    // a structure view is wanted.
    bool tooBig = count > kContentLimit / blockSize ||
                  (definition->getBuilder() && count > kStructureLimit / blockSize);
    // From 0x100000 bytes (1 MiB) on, a builder that accepts it gets a windowed content and no
    // buffer. Smaller contents, or other builders, are read whole.
    ViewAsBuilder builder = definition->getBuilder();
    if (!tooBig && blockSize * count >= kWindowedFrom && builder &&
        builderShowsWindowedContent(builder) && display) {
      size = blockSize * count;
      windowed = new WindowedContent(support, definition);
    } else if (!tooBig) {
      size = blockSize * count;
      // Refused memory leaves the content windowed.
      buffer = static_cast<u8*>(malloc(size_t(size)));
    }
    if (buffer) {
      // A chain wins over a block list, and the contiguous range is the last resort.
      // readSupportCopy, saveChanges and showHexView choose in this same order, which they must
      // for offsets in the buffer to mean the same blocks.
      bool ok = definition->getChain()       ? readSectorRuns()
                : definition->getBlockList() ? readBlockList()
                                             : readContiguous();
      // A partly read buffer is thrown away, not shown.
      if (!ok) freeBuffer();
      clearTransferCancel();
    }
    // Without bytes no structure can be built. Dropping the builder makes showView take the hex
    // view, which is given the support as well, and also removes the F9 item.
    if (!buffer && !windowed) {
      definition->dropBuilder();
      size = 0;
    }
  }
  bool shown = showView();
  // showView fails here when the explorer could not be opened; the menus then fall back to the raw
  // ones without a switch.
  if (!shown && display) display->buildRawSwitchMenus(false);
  return shown;
}

// ---------------------------------------------------------------- readers and writers

bool DisplayContent::readSectorRuns() {
  // Neighbouring blocks of the chain are joined into one transfer. A chain of 10, 11, 12, 20
  // becomes a run of 3 and a run of 1, stored at offsets 0 and 3 * bs.
  const BasicArray<u64>* chain = definition->getChain();
  u32 bs = definition->getBlockSize();
  u64 spb = bs / sectorSize, offset = 0;
  size_t n = chain->getCount();
  for (size_t i = 0; i < n;) {
    u64 first = (*chain)[i];
    // j ends one past the run. The run also stops growing where run * spb would no longer fit the
    // 32-bit sector count.
    size_t j = i + 1;
    while (j < n && (*chain)[j] == (*chain)[j - 1] + 1 && j - i < 0xFFFFFFFFu / spb) j++;
    u64 run = j - i;
    // The range test guards sectorOfBlock and so has to stand on the left of the ||.
    if (first < definition->getFirstBlockOfArea() ||
        !support->readSectors(sectorOfBlock(first), u32(run * spb), buffer + offset, nullptr)) {
      printError("Error reading sectors.");
      return false;
    }
    offset += run * bs;
    i = j;
  }
  return true;
}

bool DisplayContent::readBlockList() {
  // Walking the list moves its position, so this is done on a local copy.
  BlockList list(*definition->getBlockList());
  u32 bs = definition->getBlockSize();
  u64 spb = bs / sectorSize;
  u64 total = list.getTotalBlocks();
  if (total > 0xFFFFFFFFull / bs) {
    printError("Too many blocks to read.");
    return false;
  }
  u64 wanted = definition->getBlockCount(), offset = 0;
  list.seek(0);
  while (wanted > 0) {
    u64 first = 0;
    bool hole = false, initialised = true;
    // getNextRun takes a 32-bit maximum, so a larger remainder is clamped and the loop asks again.
    u32 maximum = wanted > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(wanted);
    u32 run = list.getNextRun(maximum, &first, &hole, &initialised);
    // An empty run means the list gave out before the wanted blocks were reached. Failing here
    // also keeps the loop from spinning, as wanted would not go down.
    if (run == 0) {
      printError("Error reading sectors.");
      return false;
    }
    u64 bytes = u64(run) * spb * sectorSize;
    // A hole or an uninitialised extent reads as zeros without touching the support; first is not
    // used for it.
    if (hole || !initialised) {
      memset(buffer + offset, 0, size_t(bytes));
    } else if (first < definition->getFirstBlockOfArea() ||
               !support->readSectors(sectorOfBlock(first), u32(run * spb), buffer + offset,
                                     nullptr)) {
      printError("Error reading sectors.");
      return false;
    }
    offset += bytes;
    wanted -= run;
  }
  return true;
}

bool DisplayContent::readContiguous() {
  u64 spb = definition->getBlockSize() / sectorSize;
  u64 first = definition->firstBlock();
  // The cast to u32 holds because load lets at most 0x7FFFFFBF bytes into a buffer, so the sector
  // count is smaller still.
  if (first < definition->getFirstBlockOfArea() ||
      !support->readSectors(sectorOfBlock(first), u32(definition->getBlockCount() * spb), buffer,
                            nullptr)) {
    printError("Error reading sectors.");
    return false;
  }
  return true;
}

// The content's bytes as the support holds them now, in a new buffer; null when they cannot
// be read.
u8* DisplayContent::readSupportCopy() {
  if (!buffer || !definition || size == 0) return nullptr;
  u8* copy = static_cast<u8*>(malloc(size_t(size)));
  if (!copy) return nullptr;
  // The readers fill the member buffer, so it points at the copy while they run and is put back
  // right after, whether they succeeded or not. The edited bytes are not touched.
  u8* edited = buffer;
  buffer = copy;
  bool ok = definition->getChain()       ? readSectorRuns()
            : definition->getBlockList() ? readBlockList()
                                         : readContiguous();
  buffer = edited;
  clearTransferCancel();
  if (ok) return copy;
  free(copy);
  return nullptr;
}

// The hex window writes its own changed sectors; else the buffer is written, when there is
// one. False when the caller has nothing more to do.
bool DisplayContent::startWrite() {
  // The hex window comes first, even for a windowed content, because it holds its own changes.
  if (hexWindow) {
    hexWindow->view->writeBackContentWindow(BinView::REASON_SAVE);
    return false;
  }
  // The edited pages of a windowed content, through the same blocks.
  if (windowed) {
    // The windowed reader's result is inverted here: it reports success, while finishWrite takes
    // failure.
    finishWrite(!windowed->writeEdits());
    return false;
  }
  return buffer != nullptr;
}

// On failure the structure view keeps its modified mark. saveChanges reads that mark afterwards to
// tell SAVE_FAILED from SAVE_DONE.
void DisplayContent::finishWrite(bool failed) {
  if (failed)
    printError("Error writing sectors.");
  else if (structureView)
    structureView->clearModified();
}

void DisplayContent::writeSectorRuns() {
  if (!startWrite()) return;
  // Splits the chain exactly as readSectorRuns does, so each run is written from the offset it was
  // read to.
  const BasicArray<u64>* chain = definition->getChain();
  u32 bs = definition->getBlockSize();
  u64 spb = bs / sectorSize, offset = 0;
  size_t n = chain->getCount();
  bool failed = false;
  for (size_t i = 0; i < n;) {
    u64 first = (*chain)[i];
    size_t j = i + 1;
    while (j < n && (*chain)[j] == (*chain)[j - 1] + 1 && j - i < 0xFFFFFFFFu / spb) j++;
    u64 run = j - i;
    // A run that fails does not stop the others: the offset still moves on, the remaining runs are
    // written, and one error is shown at the end.
    if (first < definition->getFirstBlockOfArea() ||
        !support->writeSectors(sectorOfBlock(first), u32(run * spb), buffer + offset, nullptr))
      failed = true;
    offset += run * bs;
    i = j;
  }
  finishWrite(failed);
}

void DisplayContent::writeBlockList() {
  if (!startWrite()) return;
  BlockList list(*definition->getBlockList());
  u32 bs = definition->getBlockSize();
  u64 spb = bs / sectorSize;
  // Leaves without finishWrite, so the structure view stays marked as modified and the save counts
  // as failed.
  if (list.getTotalBlocks() > 0xFFFFFFFFull / bs) {
    printError("Too many blocks to write.");
    return;
  }
  u64 wanted = definition->getBlockCount(), offset = 0;
  bool failed = false;
  list.seek(0);
  while (wanted > 0) {
    u64 first = 0;
    bool hole = false, initialised = true;
    u32 maximum = wanted > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(wanted);
    u32 run = list.getNextRun(maximum, &first, &hole, &initialised);
    if (run == 0) {
      failed = true;
      break;
    }
    // A hole has no block on the support to write to, so its bytes are passed over while the
    // offset still moves past them.
    if (!hole && (first < definition->getFirstBlockOfArea() ||
                  !support->writeSectors(sectorOfBlock(first), u32(run * spb), buffer + offset,
                                         nullptr)))
      failed = true;
    offset += u64(run) * spb * sectorSize;
    wanted -= run;
  }
  finishWrite(failed);
}

void DisplayContent::writeContiguous() {
  if (!startWrite()) return;
  u64 spb = definition->getBlockSize() / sectorSize;
  u64 first = definition->firstBlock();
  finishWrite(first < definition->getFirstBlockOfArea() ||
              !support->writeSectors(sectorOfBlock(first), u32(definition->getBlockCount() * spb),
                                     buffer, nullptr));
}

// ---------------------------------------------------------------- windows

bool DisplayContent::showView() {
  if (!definition) return false;
  if (definition->isTitleOnly()) return showExplorer();
  bool raw = display && display->currentConfiguration.openRawView != 0;
  // A structure view needs bytes to read, a builder, and a configuration that does not ask for
  // raw. If the builder gives no window, control falls through to the hex view.
  if ((buffer || windowed) && definition->getBuilder() && !raw) {
    showStructureView();
    if (structureView) return true;
  }
  showHexView();
  return true;
}

void DisplayContent::showStructureView() {
  ViewAsBuilder builder = definition->getBuilder();
  FileSystemWindow* w = builder(buffer, size, display, definition->getUpdateLinkedValues(),
                                definition->getFirstElementNumber(), definition->getViewExtra(),
                                definition->getElementToReach(), definition->getTitle(),
                                definition->getParameter());
  // structureView stays null in this case, and callers test it to open the hex view instead.
  if (!w) return;
  // Set before buildDetailsMenus, which asks through the hook whether this view has quick access
  // names.
  structureView = w;
  Rectangle area = display ? display->getViewArea() : Rectangle{1, 1, 80, 24};
  w->setPlace(area);
  w->hPolicy = w->vPolicy = 128;
  w->setPosition(definition->getElementToReach());
  if (display) {
    display->buildDetailsMenus();
    display->setView(w);
  }
}

// The explorer of a display fills the display's view area, without the help and quit keys;
// the copy, add and remove keys stay silent until the user interface gives their engines.
bool DisplayContent::showExplorer() {
  IO_Driver* driver = display ? display->getDriver() : nullptr;
  // The explorer works on a driver, so without one the load reports failure.
  if (!driver) return false;
  const char* building =
      "Building explorer window...\nThis can take a moment in case you explore\ncompressed "
      "backup files and your computer has not a\nlot of memory or you are into DOS.";
  // The message goes up before the constructor runs, because that is the slow part, and comes down
  // before an error is shown.
  if (userInterface) {
    userInterface->openMessage("Information", building, false, nullptr);
    userInterface->runMessage();
  }
  Rectangle area = display->getViewArea();
  bool failed = false;
  FenetreExplorer* w = new FenetreExplorer(
      driver, kExplorerDisplayKeys, TextUserInterface::showExplorerHelp,
      explorerViewFileCallback, explorerEditFileCallback,
      explorerCallbacks.copySelection, explorerCallbacks.copyInto,
      TextUserInterface::createDirectoryInExplorer, explorerCallbacks.removeSelection, area,
      &failed);
  if (userInterface) userInterface->closeMessage();
  // The constructor reports through the flag, not by its result. The window has not been given to
  // the view group yet, so it is deleted directly here, and the driver's message text is freed by
  // this caller.
  if (failed) {
    char* text = driver->errorMessage("Unable to enter directory%s:%s.", nullptr, true,
                                      satSub(windowWidth(), 2));
    printError(text);
    free(text);
    delete w;
    return false;
  }
  explorer = w;
  w->hPolicy = w->vPolicy = 128;
  display->buildExplorerMenus();
  display->setView(w);
  return true;
}

bool DisplayContent::hasQuickAccess() {
  return structureView && structureView->quickAccessNames.getCount() > 0;
}

// Paging drops the window that held the edits and clears the mark: edits the user declined
// to write go with it, never left in the buffer, where the next save of another chunk
// would write them as well.
void DisplayContent::saveBeforePaging() {
  // The copy has to be taken before saveChanges, because that puts the view's edits into the
  // buffer before it asks the question.
  u8* before = nullptr;
  if (structureView && buffer && structureView->isModified()) {
    before = static_cast<u8*>(malloc(size_t(size)));
    if (before) memcpy(before, buffer, size_t(size));
  }
  if (saveChanges() == SAVE_DECLINED && before) memcpy(buffer, before, size_t(size));
  free(before);
}

void DisplayContent::replaceStructureView(FileSystemWindow* next, bool moveCursor, u64 offset) {
  // The caller has already made next from the old window, so the old one can go now. The field is
  // null in between, so nothing finds a window being deleted.
  FileSystemWindow* old = structureView;
  structureView = nullptr;
  removeWindow(old);
  structureView = next;
  // The edits of the old chunk were saved or declined by saveBeforePaging, so the new one starts
  // unmarked.
  modified = 0;
  Rectangle area = display ? display->getViewArea() : Rectangle{1, 1, 80, 24};
  next->setPlace(area);
  next->hPolicy = next->vPolicy = 128;
  if (moveCursor) next->setPosition(offset);
  if (display) {
    display->buildDetailsMenus();
    display->setView(next);
  }
}

void DisplayContent::showPreviousChunk() {
  if (!structureView) return;
  saveBeforePaging();
  // No result means there is no window to move to, and the present one stays open with its cursor.
  FileSystemWindow* n = structureView->previousWindow(buffer);
  if (n) replaceStructureView(n, false, 0);
}

void DisplayContent::showNextChunk() {
  if (!structureView) return;
  saveBeforePaging();
  FileSystemWindow* n = structureView->nextWindow(buffer);
  if (n) replaceStructureView(n, false, 0);
}

// Unlike plain paging, this also gets the item's offset from openAtItem, and the new window's
// cursor is placed there.
void DisplayContent::showChunkAt(u64 item) {
  if (!structureView) return;
  saveBeforePaging();
  u64 offset = 0;
  FileSystemWindow* n = structureView->openAtItem(item, buffer, &offset);
  if (n) replaceStructureView(n, true, offset);
}

void DisplayContent::goToItem(u32 command) {
  if (!structureView) return;
  saveBeforePaging();
  u64 offset = 0;
  FileSystemWindow* n = structureView->goToItemCommand(i32(command), buffer, &offset);
  if (n) replaceStructureView(n, true, offset);
}

void DisplayContent::quickAccess() {
  // structureView is read again on each pass because a choice may have replaced it. A code of 0
  // closes quick access; paging reopens it over the new chunk.
  while (structureView) {
    u64 item = 0;
    u32 c = structureView->quickAccessView(&item);
    if (c == 0) return;
    if (c == FSW_NEXT)
      showNextChunk();
    else if (c == FSW_PREVIOUS)
      showPreviousChunk();
    else if (c == FSW_GOTO_ASK)
      showChunkAt(item);
  }
}

void DisplayContent::showHexView() {
  bool readOnly = display && display->currentConfiguration.readOnly != 0;
  const char* label = definition->getUnitName();
  u64 fsa = definition->getFirstSectorOfArea(), fba = definition->getFirstBlockOfArea();
  u32 bs = definition->getBlockSize();
  SectorBinView* view;
  // The same order as in load. The three views differ in how they map offsets to blocks; the
  // buffer may be null for a content that was not read whole.
  if (definition->getChain())
    view = new SectorBinView(support, buffer, fsa, fba, definition->getChain(), bs, label, 1,
                             readOnly, nullptr, nullptr);
  else if (definition->getBlockList())
    view = new SectorBinView(support, buffer, fsa, fba, definition->getBlockList(), bs, label, 1,
                             readOnly, nullptr, nullptr);
  else
    view = new SectorBinView(support, buffer, fsa, fba, definition->firstBlock(),
                             definition->getBlockCount(), bs, label, 1, readOnly, nullptr,
                             nullptr);
  view->setHorizontalBarPolicy(BAR_WHEN_NEEDED);
  Rectangle area = display ? display->getViewArea() : Rectangle{1, 1, 80, 24};
  // A read-only configuration gets the smaller key mask here, besides the flag given to the view
  // above.
  hexWindow = new FenetreBinView(definition->getTitle(), view,
                                 readOnly ? kRawViewReadOnlyKeyMask : kRawViewKeyMask, area);
  hexWindow->hPolicy = hexWindow->vPolicy = 128;
  view->moveCursorTo(definition->getElementToReach());
  // Edits made in a structure view reach this window through the buffer, without a record of which
  // sectors they touched. Marking everything as changed makes the next save write them.
  if (modified && view->isEditable()) view->markAllChanged();
  if (display) {
    display->buildRawSwitchMenus(definition->getBuilder() != nullptr);
    display->setView(hexWindow);
  }
}

// Gives the focus back to the first window found. File windows are tested before the explorer, so
// one opened from it gets the focus.
void DisplayContent::activateView() {
  if (!display) return;
  if (structureView)
    display->activateObject(structureView, ACTIVATE_RESTORE);
  else if (hexWindow)
    display->activateObject(hexWindow, ACTIVATE_RESTORE);
  else if (fileEditor)
    display->activateObject(fileEditor, ACTIVATE_RESTORE);
  else if (fileViewer)
    display->activateObject(fileViewer, ACTIVATE_RESTORE);
  else if (explorer)
    display->activateObject(explorer, ACTIVATE_RESTORE);
}

// Used with activateView around dialogs. The two must test the windows in the same order, or
// another window would be restored than the one put aside.
void DisplayContent::deactivateView() {
  if (!display) return;
  if (structureView)
    display->deactivateObject(structureView, true);
  else if (hexWindow)
    display->deactivateObject(hexWindow, true);
  else if (fileEditor)
    display->deactivateObject(fileEditor, true);
  else if (fileViewer)
    display->deactivateObject(fileViewer, true);
  else if (explorer)
    display->deactivateObject(explorer, true);
}

// ---------------------------------------------------------------- edits and saving

bool DisplayContent::isModified() {
  // The mark outlives the windows: after a switch of view or a load from a file, the new window
  // may not know about the earlier edits.
  if (modified) return true;
  if (structureView) return structureView->isModified();
  if (hexWindow) return hexWindow->view->isWindowModified();
  if (fileEditor) return fileEditor->editor->modified != 0;
  return fileViewer && fileViewer->view->isWindowModified();
}

// Brings the open view's edits into the buffer, its cursor into the definition and its state into
// modified, which is raised here but not lowered. warn allows the message about cut bytes.
void DisplayContent::collectViewEdits(bool warn) {
  // A windowed content keeps its edits itself: only the cursor and the mark are taken.
  if (structureView && windowed) {
    structureView->saveCursorOffset();
    if (definition) definition->setElementToReach(structureView->cursorOffset);
    if (!modified) modified = structureView->isModified() ? 1 : 0;
  }
  if (structureView && buffer) {
    FileSystemWindow* w = structureView;
    u64 start = w->chunkStartOffset, old = w->chunkSize;
    // A view over this buffer with no field changed gives back the very bytes it was built
    // from, its chunk's size kept: only its cursor is taken.
    bool unchanged = w->data == buffer && start < size && old <= size - start && !w->isModified();
    // now is the chunk's size after the edits and old the size it had in the buffer. They differ
    // when a field changed its length.
    u64 now = unchanged ? old : w->root ? w->root->getSize() : 0;
    u8* edited = nullptr;
    if (unchanged)
      w->saveCursorOffset();
    else
      edited = w->getEditedContent();
    bool overflow = start >= size;
    if (!overflow && !unchanged) {
      u64 room = size - start;
      // Bytes are moved only when some follow the chunk and the new chunk leaves room for them.
      // With size 100, start 20, old 30 and now 40, the 40 bytes at 50 move to 60 and the last 10
      // are lost.
      if (old < room && room > now) {
        if (old < now) {
          // The bytes after the chunk move right; their last now - old bytes are lost.
          u64 shift = now - old, from = start + old;
          if (from + shift < size) memmove(buffer + from + shift, buffer + from, size_t(size - from - shift));
          overflow = true;
        } else if (now < old) {
          // With old 30 and now 25 in the same content, the 50 bytes at 50 move down to 45 and the
          // last 5 bytes are zeroed, so the content keeps its size.
          u64 shift = old - now, from = start + old;
          memmove(buffer + from - shift, buffer + from, size_t(size - from));
          memset(buffer + size - shift, 0, size_t(shift));
        }
        w->chunkSize = now;
      } else if (old == now) {
        w->chunkSize = now;
      }
      u64 n = now;
      // With size 100, start 20 and now 90, room is 80: 80 bytes are copied and 10 are cut.
      if (now > room) {
        overflow = true;
        n = room;
      }
      // edited is laid out by content offset, not from the start of the chunk, so both sides use
      // start.
      memcpy(buffer + start, edited + start, size_t(n));
    }
    free(edited);
    if (definition) definition->setElementToReach(w->cursorOffset);
    if (!modified) modified = w->isModified() ? 1 : 0;
    if (overflow && warn) {
      u32 position = display ? display->getPosition() : DISPLAY_WHOLE;
      const char* text =
          position == DISPLAY_TOP
              ? "Content description of top display overflows content size.\nEnd is cut to match content size."
          : position == DISPLAY_BOTTOM
              ? "Content description of bottom display overflows content size.\nEnd is cut to match content size."
              : "Content description overflows content size.\nEnd is cut to match content size.";
      // The view gives up the focus while the message is open and takes it back after.
      deactivateView();
      showInformation("Warning", text);
      activateView();
    }
  }
  if (hexWindow) {
    BinView* view = hexWindow->view;
    u64 n = 0;
    u8* bytes = view->contentBuffer(&n, false);
    // The copy is made only when the hex view holds the whole content at the same size. Otherwise
    // the buffer stays as it was.
    if (buffer && view->isInMemory() && bytes && n == size) memcpy(buffer, bytes, size_t(size));
    if (definition) definition->setElementToReach(view->cursorOffset());
    if (!modified) modified = view->isWindowModified() ? 1 : 0;
  }
  // Cutting or shrinking can leave the cursor past the end. Size itself is allowed, one past the
  // last byte.
  if (definition && size && definition->getElementToReach() > size)
    definition->setElementToReach(size);
}

// A failed save leaves the flag unset, so the question comes up again at the next clear.
DisplayContent::SaveOutcome DisplayContent::saveBeforeExit() {
  SaveOutcome outcome = saveChanges();
  // What was saved needs no second offer, what was declined gets none.
  if (outcome != SAVE_FAILED) dropOnClear = 1;
  return outcome;
}

DisplayContent::SaveOutcome DisplayContent::saveChanges() {
  // Comes first because it sets modified, tested below, and fills the buffer that the writers and
  // the checksum review use.
  collectViewEdits(true);
  u32 position = display ? display->getPosition() : DISPLAY_WHOLE;
  const char* title = position == DISPLAY_TOP      ? "Save change for top displayed support"
                      : position == DISPLAY_BOTTOM ? "Save change for bottom displayed support"
                                                   : "Save change";
  // A content without a display is treated as read-only, so nothing is written for it.
  bool readOnly = !display || display->currentConfiguration.readOnly != 0;
  // With no content view open, the file editor or viewer may hold edits of its own, and
  // saveFileWindow deals with those.
  if (!hexWindow && !structureView) {
    saveFileWindow(title, readOnly);
    return SAVE_DONE;
  }
  if (readOnly || !modified) return SAVE_DONE;
  if (!userInterface ||
      !userInterface->askQuestion(title, "Content was modified, do you want to save it?", nullptr,
                                  false))
    return SAVE_DECLINED;
  // The checksums the structure view knows, over the bytes about to be written.
  ChecksumReview review(title);
  // The review needs a structure view that covers the whole buffer, so a partial or windowed one
  // skips it. before holds the support's present bytes, or null when they could not be read.
  if (structureView && buffer && structureView->dataSize == size) {
    u8* before = readSupportCopy();
    bool go = structureView->reviewChecksums(before, buffer, &review);
    free(before);
    // Turning back at the review counts as declining, and nothing has been written yet.
    if (!go) return SAVE_DECLINED;
  }
  if (definition->getChain())
    writeSectorRuns();
  else if (definition->getBlockList())
    writeBlockList();
  else
    writeContiguous();
  clearTransferCancel();
  // Checksums kept in other sectors follow the bytes they cover.
  if (review.hasPendingWrites() && !(structureView && structureView->isModified()) &&
      !review.writePending())
    printError("Error writing sectors.");
  // A successful write clears the window's own mark, so asking the window again tells whether the
  // save worked.
  if (structureView)
    modified = structureView->isModified() ? 1 : 0;
  else
    modified = hexWindow->view->isWindowModified() ? 1 : 0;
  return modified ? SAVE_FAILED : SAVE_DONE;
}

// ---------------------------------------------------------------- commands

bool DisplayContent::saveBeforeSwitch() {
  // The question takes the cursor's position too.
  if (saveChanges() == SAVE_FAILED) return false;
  // Declined edits go with the view that held them.
  windowed->dropEdits();
  // With the edits saved or dropped, the next view starts unmarked. Callers use this method for a
  // windowed content only, since it relies on windowed being set.
  modified = 0;
  return true;
}

// Does nothing without a pattern or a hex window. Starting from the top needs both the caller's
// permission and the user's option, so "next", which passes false, goes on from the cursor.
void DisplayContent::search(bool fromStartAllowed, bool skipCurrent) {
  if (!searchPattern || !hexWindow) return;
  bool cancelled = false;
  hexWindow->search(searchPattern, searchPatternLength, searchIgnoreCase != 0,
                    fromStartAllowed && searchFromStart != 0, skipCurrent, &cancelled);
}

// True means the command was recognised, even when it was refused with an error, so the caller
// does not look any further.
bool DisplayContent::fileCommand(u32 command) {
  switch (command) {
    case CMD_SAVE_AS_TEXT:
      if ((!buffer && !windowed) || !structureView)
        printError("Content is too big to be saved in a text file or is not detailed.");
      else
        saveOrLoadFile(false, false);
      return true;
    case CMD_SAVE_TO_FILE:
      // A windowed content can be saved through its structure view, though it has no buffer.
      // Loading, below, does need the buffer.
      if (!buffer && !(windowed && structureView))
        printError("Content is too big to be saved in a file.");
      else
        saveOrLoadFile(false, true);
      return true;
    case CMD_LOAD_FROM_FILE:
      if (!buffer) {
        printError("Content is too big to be loaded from a file.");
      } else if (saveOrLoadFile(true, true)) {
        // The buffer now differs from the support. Set before the view is rebuilt, so that
        // showHexView marks the new window as changed.
        modified = 1;
        if (structureView) {
          FileSystemWindow* old = structureView;
          // The view was built from the old bytes and has to be made again. If the builder refuses
          // the loaded ones, the hex view takes over.
          structureView = nullptr;
          removeWindow(old);
          showStructureView();
          if (!structureView) showHexView();
        } else if (hexWindow) {
          FenetreBinView* old = hexWindow;
          hexWindow = nullptr;
          removeWindow(old);
          showHexView();
        }
      }
      return true;
    default:
      return false;
  }
}

bool DisplayContent::handleCommand(u32 command) {
  // While a file window is active, its handler alone looks at the command.
  if (fileWindowCommand(command)) return true;
  if ((structureView || hexWindow) && fileCommand(command)) return true;
  if (structureView) {
    switch (command) {
      case FSW_NEXT:
        showNextChunk();
        return true;
      case FSW_PREVIOUS:
        showPreviousChunk();
        return true;
      case FSW_GOTO_BOTTOM:
      case FSW_GOTO_TOP:
      case FSW_GOTO_ASK:
        goToItem(command);
        return true;
      case CMD_SWITCH_VIEW: {
        // An in-memory content carries its edits to the next view through the buffer. A windowed
        // one has no buffer to carry them, so they are saved or dropped first, and a failed save
        // keeps this view open.
        if (!windowed)
          collectViewEdits(true);
        else if (!saveBeforeSwitch())
          return true;
        FileSystemWindow* old = structureView;
        structureView = nullptr;
        removeWindow(old);
        showHexView();
        return true;
      }
      case CMD_QUICK_ACCESS:
        quickAccess();
        return true;
      case CMD_WRITE_CHANGES:
        saveChanges();
        // Once nothing is left to write, the rebuilt menu loses its "Write changes" item.
        if (!isModified() && display) display->updateFileMenu();
        return true;
      default:
        return false;
    }
  }
  // With just an explorer open there is nothing here to act on, and the command is handed back.
  if (!hexWindow) return false;
  BinView* view = hexWindow->view;
  switch (command) {
    case BINWIN_CMD_SAVE:
      saveChanges();
      return true;
    case BINWIN_CMD_POSITION: {
      deactivateView();
      u64 offset = 0;
      bool answered = askByteOffset(lastGoToOffset, view->size, &offset);
      activateView();
      if (answered) {
        // Kept in the definition too, so that a view built later opens at this place;
        // lastGoToOffset is the value handed to the next question.
        definition->setElementToReach(offset);
        lastGoToOffset = offset;
        hexWindow->goToOffset(offset);
      }
      return true;
    }
    case BINWIN_CMD_SEARCH: {
      deactivateView();
      bool answered = askTextSearch(searchText, searchIgnoreCase, searchFromStart);
      activateView();
      if (answered) {
        free(searchPattern);
        // The pattern holds the characters without the closing zero, so its length travels with
        // it. A cancelled dialog keeps the former pattern.
        searchPatternLength = strlen(searchText);
        searchPattern = static_cast<u8*>(allocateMemory(searchPatternLength));
        memcpy(searchPattern, searchText, size_t(searchPatternLength));
        search(true, true);
      }
      return true;
    }
    case BINWIN_CMD_NEXT:
      search(false, true);
      return true;
    // This dialog works on the pattern itself, so unlike the text search nothing has to be
    // converted afterwards.
    case BINWIN_CMD_SEARCH_HEX: {
      deactivateView();
      bool answered =
          askHexSearch(searchPattern, searchPatternLength, searchIgnoreCase, searchFromStart);
      activateView();
      if (answered) search(true, true);
      return true;
    }
    case CMD_SWITCH_VIEW:
      if (!windowed)
        collectViewEdits(true);
      else if (!saveBeforeSwitch())
        return true;
      // Without a builder the hex view stays open, and the command still counts as handled.
      if ((buffer || windowed) && definition && definition->getBuilder()) {
        FenetreBinView* old = hexWindow;
        hexWindow = nullptr;
        removeWindow(old);
        showStructureView();
        if (!structureView) showHexView();
      }
      return true;
    case 54:
      view->copySelection();
      return true;
    case 55:
      view->paste();
      return true;
    case CMD_WRITE_CHANGES:
      saveChanges();
      if (!isModified() && display) display->updateFileMenu();
      return true;
    default:
      return false;
  }
}
