// The support tests on the screen: the run of one test, its result window, the details of
// one checked structure with the structure and raw views of its bytes, the report file and
// the help pages.
#include "structviews/supporttest_window.h"

#include <stdlib.h>
#include <string.h>

#include "structviews/help_pages.h"
#include "ui/dialog_fields.h"
#include "ui/dialog_host.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "structviews/view_builders.h"
#include "foundation/language.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/configured_support.h"
#include "structviews/fswindow.h"
#include "structviews/supporttests.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/scrollgroup.h"
#include "ui/widgets.h"
#include "views/binview.h"
#include "views/fenetrebinview.h"

namespace {

// Commands of the result, details and view windows.
enum : u32 {
  // Answered by the result window's Save button; its loop writes the report and then keeps the
  // window open.
  CMD_SAVE_REPORT = 10,
  // Used in two places: the details window's View button opens the structure view with it, and the
  // raw view's Details button goes back to the structure view with it.
  CMD_VIEW = 11,
  CMD_RAW = 12,
  // Open-ended: row i of the result window answers this value plus i, so row 2 answers 15. It has
  // to stay the highest command here, or a row would collide with another button.
  CMD_FIRST_DETAILS = 13
};

// Commands a structure view's Enter actions give to the display; the test's views leave them.
const u32 kDisplayRootCommand = 74;

// GPT entries are shown 128 bytes each whatever the size of the bytes held.
const u64 kGptEntrySize = 128;

// The read-only verdict in blue, the invalid one in red: the Windows console numbers them 1
// and 4, curses 4 and 1.
#ifdef _WIN32
const u32 kReadOnlyColour = 1;
const u32 kInvalidColour = 4;
#else
const u32 kReadOnlyColour = 4;
const u32 kInvalidColour = 1;
#endif

// Indexed by a check result: 0, 1 or 2. All three words are padded to nine characters so that the
// Details buttons after them line up.
const char* const kVerdictWords[3] = {"valid    ", "read-only", "invalid  "};

// One entry of the Test menu: the function that runs the test and the text that ends the report
// header, which also becomes the result window's title.
struct T_TestKind {
  ExpectedValuesLists* (*run)(DisplayHost* display);
  const char* title;
};

// The index is the kind given to testSupport, so the order must follow the menu's order of kinds,
// 0 for partitions to 5 for ext2.
const T_TestKind kTests[6] = {
    {testDiskPartitions, "Disk partitions"}, {testFat12Detection, "FAT12 detection"},
    {testFat16Detection, "FAT16 detection"}, {testFat32Detection, "FAT32 detection"},
    {testNtfsDetection, "NTFS detection"},   {testExt2Detection, "Ext2 detection"}};

// Null when the current user interface is not a DialogHost; showSupportTestResult then returns
// without showing anything.
DialogHost* textInterface() { return dynamic_cast<DialogHost*>(userInterface); }

// ---------------------------------------------------------------- help pages

HyperSegment viewMenuHelp[1] = {
    {"View menu\n"
     "\n"
     "A detailed view shows the bytes of a structure field by field: each line gives\n"
     "the name of a field and its value, and Enter on a field does what the help of\n"
     "the structure says (go to a linked structure, edit bits or a date, compute a\n"
     "checksum). A long structure is shown by parts: \"Previous\", \"Next\" and\n"
     "\"Go to item:\" move between them. The raw view shows the same bytes in\n"
     "hexadecimal and as characters; 'F9' switches between the two views keeping the\n"
     "position of the cursor.\n",
     nullptr, 0, nullptr},
};

// The number of segments is repeated by hand where the page is opened: in the "details" link of
// resultsHelp and in runDetails. Adding a segment means changing both.
HyperSegment detailsHelp[2] = {
    {"The details window displays each part of a definition that is checked to\nknow if "
     "content of a support will be recognized by program for the used\nkind of filesystem.\n\n"
     "The window is composed of a list of items with giving for each of them:\n * its name,\n"
     " * the value that is currently stored,\n * the values that are considered as valid, "
     "either as a simple value or\n   a masked value (any bit set to 1 outside of the mask is "
     "not valid) or\n   a range or set of values.\n\nIn case the value is correct, the text is "
     "displayed in black, if it\nwrong, it is displayed in red and if it is correct but will "
     "disallow\nusing the filesystem in read/write mode, it is displayed in blue.\nIn some "
     "cases, the item could be a simple message telling it cannot be\nchecked because some "
     "previous definition is wrong.\n\nIf the content of the structure could be displayed a "
     "\"View\" button is\navailable in order to display the whole content of the structure "
     "as\nthis is done through the ",
     "\"View\" menu", 1, viewMenuHelp},
    {".\n", nullptr, 0, nullptr},
};

// The structure pages are linked when the page is first shown: they live with their views.
HyperSegment resultsHelp[16] = {
    {"Result of tests is displayed as a list of definitions that are checked with\nfor each of "
     "them the result of this check. If it is valid, it is printed in\nblack; if it is "
     "read-only, it is printed in blue; if it is invalid, it is\nprinted in red. Next to this "
     "result, there is a button that allows\ndisplaying the ",
     "details", 2, detailsHelp},
    {" of the checks that are done for this definition.\n\nA \"Save\" button is available if "
     "you want to save this result to a file.\nThis file will contain the raw content of the "
     "read sectors and the details\nof each checked definition with a \"<===\" suffix for "
     "invalid check and\n\"<---\" for those leading to a read-only access.\n\nThe check that "
     "are done are the following:\n * disk: content of the ",
     "Master Boot Record", 0, nullptr},
    {", of ", "GPT headers", 0, nullptr},
    {" and ", "definitions", 0, nullptr},
    {",\n * FAT12: content of the ", "boot sector", 0, nullptr},
    {",\n * FAT16: content of the ", "boot sector", 0, nullptr},
    {" and dirty flag value in second entry of\n   ", "FAT", 0, nullptr},
    {",\n * FAT32: content of the ", "boot sector", 0, nullptr},
    {" and dirty flag value in second entry of\n   ", "FAT", 0, nullptr},
    {",\n * NTFS: content of the ", "boot sector", 0, nullptr},
    {", ", "Volume information", 0, nullptr},
    {", ", "MFT", 0, nullptr},
    {" and MFT Mirror\n   (a partial copy of MFT) files,\n * ext2: content of the ", "superblock",
     0, nullptr},
    {", ", "group descriptors", 0, nullptr},
    {" or their\n   ", "64 bits version", 0, nullptr},
    {".\n", nullptr, 0, nullptr},
};

// The first link carries its target and the size of resultsHelp, 16; the second is empty here and
// filled by linkResultsHelp before the page is shown.
HyperSegment resultWindowHelp[3] = {
    {"The test menu entries allow to check if a support contain a certain kind\nof definitions "
     "and to ",
     "display result", 16, resultsHelp},
    {" of these checks.\nPerformed tests are not a deep scan of the support, they are only "
     "those the\nprogram performs to know if a support has a certain kind of definitions\n(so "
     "they are valid and coherent with the support).\n\nYou can get 3 results:\n * the "
     "filesystem is valid: the program will consider this support has this\n   kind of "
     "filesystem (but that does not mean there is no error on it),\n * the filesystem is "
     "read-only: the program will consider this support has\n   this kind of filesystem, but "
     "there is some definition that is not\n   supported by program so it will not try to "
     "write on it. A specific case\n   is if the filesystem has a \"dirty flag\" notion (some "
     "way to signal the\n   filesystem is damaged) and this one is set: if the support is not\n"
     "   currently in use, that means you will have to check it (with scandisk,\n   chkdsk or "
     "e2fsck depending on your OS and filesystem type),\n * the filesystem is not valid: the "
     "program does not recognize the content\n   or this one uses some specific options not "
     "supported by the program (so\n   it does not necessarily mean that the filesystem is "
     "damaged).\n\nIf you forced the detection mode of filesystem in ",
     "configuration", 0, nullptr},
    {" and choose\nthis kind of filesystem to test, program will use the definition you set "
     "in\nconfiguration. If you set configuration in automatic mode or the kind of\nfilesystem "
     "to test is not the forced one, program will use the content that\nis stored on "
     "support.\n",
     nullptr, 0, nullptr},
};

// A target without a page gets a count of 0, so the count and the pointer always agree.
void linkSegment(HyperSegment& segment, const T_HelpPageRef& target) {
  segment.targetCount = target.page ? target.count : 0;
  segment.targetPage = target.page;
}

// Fills in the links that could not be written in the static tables. Running it again just stores
// the same values, so showHelpPage can call it each time.
void linkResultsHelp() {
  // The targets of the results page's segments 2 to 15, in order.
  const T_HelpPageRef* targets[14] = {
      &mbrHelpPage,       &gptHeaderHelpPage,   &gptEntriesHelpPage,
      &fat1216BootHelpPage, &fat1216BootHelpPage, &fatTableHelpPage,
      &fat32BootHelpPage, &fatTableHelpPage,    &ntfsBootHelpPage,
      &ntfsAttributeContentHelpPage, &ntfsMftHelpPage, &ext2SuperblockHelpPage,
      &ext2Descriptors32HelpPage, &ext2Descriptors64HelpPage};
  // Shifted by one because segment 0 already leads to the details page: target 0 goes to
  // resultsHelp[1] and target 13 to resultsHelp[14]. The last segment, resultsHelp[15], has no
  // link. A segment inserted in the table needs its target inserted at the same rank.
  for (size_t i = 0; i < 14; i++) linkSegment(resultsHelp[i + 1], *targets[i]);
  linkSegment(resultWindowHelp[1], supportTestConfigurationHelp);
}

// Every help page of these windows is opened through here, so that the links are in place before
// the page is built.
void showHelpPage(DialogHost* ui, u64 count, HyperSegment* page) {
  linkResultsHelp();
  buildHelpWindow(ui, count, page);
}

// ---------------------------------------------------------------- windows

// A text in the colour of a check result: the window's own for 0.
Texte* resultText(const char* text, u32 result) {
  // A null table leaves the text in the window's own colours.
  u32* colours = nullptr;
  if (result != EXPECTED_VALID) {
    colours = newColourTable();
    // Any result other than valid and read-only takes the invalid colour, including values above
    // the invalid one.
    colours[CR_LABEL_TEXT] = result == EXPECTED_READ_ONLY ? kReadOnlyColour : kInvalidColour;
  }
  return new Texte(text, nullptr, colours);
}

ScrollGroup* newBody() {
  ScrollGroup* body = new ScrollGroup(kAutoSizeRect, nullptr);
  body->hPolicy = body->vPolicy = 128;
  return body;
}

// A dialog over the whole screen with Ok (focused), the extras and Help.
Dialogue* fullScreenDialog(DialogHost* ui, const char* title, ScrollGroup* body,
                           size_t extraCount, ObjetEcran** extras) {
  // The body is the only content; the extras are buttons the caller has already built. With
  // extraCount 0 the array may hold a null, as runDetails passes when there is nothing to view.
  ObjetEcran* contents[1] = {body};
  Dialogue* dialog = new Dialogue(title ? title : "", 1, contents, DIALOG_OK | DIALOG_HELP,
                                  extraCount, extras, DIALOG_OK, nullptr, kAutoSizeRect);
  Rectangle area = ui->getScreenArea();
  dialog->setPreferredWidth(rectWidth(area));
  dialog->setPreferredHeight(rectHeight(area));
  dialog->setHorizontalPlace(area.left, rectWidth(area));
  dialog->setVerticalPlace(area.top, rectHeight(area));
  // Enter and Esc both answer Ok. The callers' loops handle the commands they know and close on
  // anything else, so both keys close the window.
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  dialog->setKeyBinding(CMD_OK, KC_ESC);
  dialog->setKeyBinding(CMD_HELP, KC_F1);
  return dialog;
}

// The button answers the command when clicked or on Alt with the given letter; letters must differ
// within one row.
Bouton* rowButton(u32 command, const char* label, u32 letter) {
  return new Bouton(command, label, 1, KC_ALT(letter), 0, nullptr, nullptr);
}

void placeFullScreen(DialogHost* ui, Fenetre* window) {
  Rectangle area = ui->getScreenArea();
  window->hPolicy = window->vPolicy = 128;
  window->setPreferredWidth(rectWidth(area));
  window->setPreferredHeight(rectHeight(area));
  window->setHorizontalPlace(area.left, rectWidth(area));
  window->setVerticalPlace(area.top, rectHeight(area));
}

// Puts the structure window's scrolling column above a centred row of Ok and Raw.
void addViewButtons(DialogHost* ui, FileSystemWindow* window) {
  // The builders and the paging calls return windows without these buttons, so this has to run on
  // each new window before it is shown.
  InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
  row->setMargins(1, 1, 1, 1);
  row->setAlignment(OBJ_CENTRE_H);
  row->hPolicy = row->vPolicy = 0;
  Bouton* ok = rowButton(CMD_OK, "Ok", 'O');
  ok->setMargins(0, 1, 0, 1);
  row->add(ok);
  Bouton* raw = rowButton(CMD_RAW, "Raw", 'R');
  raw->setMargins(0, 1, 0, 1);
  row->add(raw);
  InFenetreGroupe* column = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  column->hPolicy = column->vPolicy = 128;
  // Inside the frame, below the title line.
  column->setMargins(0, 1, 1, 1);
  // The scrolling content is taken before window->content is overwritten, since it is then added
  // back as the column's first child. The column is assigned directly rather than through add,
  // hence its explicit setParent.
  ObjetEcran* scroll = window->content;
  window->content = column;
  column->setParent(window);
  column->add(scroll);
  column->add(row);
  window->setKeyBinding(CMD_OK, KC_ENTER);
  window->setKeyBinding(CMD_OK, KC_ESC);
  // F9 answers Raw here and Details in the raw view, so the same key switches back and forth.
  window->setKeyBinding(CMD_RAW, KC_F(9));
  placeFullScreen(ui, window);
}

// The structure view of the list from the byte offset; null when the builder gives none.
FileSystemWindow* buildStructureView(DialogHost* ui, DisplayHost* display,
                                     ExpectedValuesList* list, u64 offset) {
  // Called without a null check: runDetails offers the View button only when the list has a
  // builder.
  ViewAsBuilder builder = list->getViewBuilder();
  u64 size = list->getDataSize();
  // For GPT entries the builder receives the size of one entry; for the other structures it
  // receives the size of all the bytes held.
  u64 extra = builder == createGptEntriesView ? kGptEntrySize : size;
  // Without a display there is no configuration to read, and linked values are not updated.
  u8 update = display ? display->getCurrentConfiguration().updateLinkedValues : 0;
  FileSystemWindow* window = builder(list->getData(), size, display, update,
                                     list->getViewParameter(), extra, offset, list->title(),
                                     nullptr);
  if (window) addViewButtons(ui, window);
  return window;
}

// Used for the first window and for each one that replaces it while paging. The position is set
// after the window has been shown.
void showStructureWindow(DialogHost* ui, FileSystemWindow* window, u64 offset) {
  ui->showDialog(window);
  window->setPosition(offset);
}

// The structure view until Ok (false) or Raw (true, *offset: the cursor's byte offset).
bool runStructureView(DialogHost* ui, DisplayHost* display, ExpectedValuesList* list,
                      u64* offset) {
  FileSystemWindow* window = buildStructureView(ui, display, list, *offset);
  // No structure view is treated as if Raw had been chosen: runListView goes on to the raw view
  // with the offset unchanged. Choosing Details there comes back here and opens the raw view
  // again, until the user presses Ok.
  if (!window) return true;
  showStructureWindow(ui, window, *offset);
  u8* data = list->getData();
  // Each pass runs the current window until it answers a command. Paging commands replace the
  // window and go round again; Ok and Raw leave the loop.
  for (;;) {
    u32 command = window->run();
    FileSystemWindow* next = nullptr;
    // Byte offset at which the replacing window is positioned: the start of its part for Next and
    // Previous, the item's place as set by goToItemCommand otherwise.
    u64 at = 0;
    if (command == FSW_NEXT || command == FSW_PREVIOUS) {
      // The new window is built over the list's own bytes, so every part shows the same buffer.
      next = command == FSW_NEXT ? window->nextWindow(data) : window->previousWindow(data);
      if (next) at = next->chunkStartOffset;
    } else if (command == FSW_GOTO_BOTTOM || command == FSW_GOTO_TOP || command == FSW_GOTO_ASK) {
      next = window->goToItemCommand(i32(command), data, &at);
    } else if (command == kDisplayRootCommand || command == CMD_COMMIT_VIEW) {
      // The test's views lead nowhere else: a view an Enter action left is dropped.
      if (display && command == CMD_COMMIT_VIEW) display->deletePendingView();
      // The same window runs again, with its position unchanged.
      continue;
    } else {
      // The cursor is read before the window is removed, so that the raw view can open on the same
      // byte.
      window->saveCursorOffset();
      *offset = window->cursorOffset;
      ui->removeDialog(window);
      // Anything that is not Raw counts as Ok and ends the viewing.
      return command == CMD_RAW;
    }
    // No part in that direction or no item chosen: the current window stays and runs again.
    if (!next) continue;
    // The old window is taken down only once its replacement exists, so a failed move never leaves
    // the screen without a view.
    ui->removeDialog(window);
    window = next;
    addViewButtons(ui, window);
    showStructureWindow(ui, window, at);
  }
}

// The read-only hex view until Ok (false) or Details (true, *offset: the cursor's offset).
bool runRawView(DialogHost* ui, ExpectedValuesList* list, u64* offset) {
  // The raw view covers all the bytes of the list even when the structure view was showing one
  // part, so the offset passed between them counts from the start of the data.
  BinView* view = new BinView(list->getDataSize(), list->getData(), 0, nullptr, nullptr);
  FenetreBinView* window =
      new FenetreBinView(list->title() ? list->title() : "", view, 0, kAutoSizeRect);
  Groupe* column = static_cast<Groupe*>(window->content);
  // Relies on FenetreBinView's layout: its content is a group whose last child is the row of
  // buttons. That row is emptied and refilled with the two buttons needed here.
  Groupe* row = static_cast<Groupe*>(column->getChild(column->getChildCount() - 1));
  while (row->getChildCount()) row->remove(row->getChild(row->getChildCount() - 1));
  // Cleared once the row is emptied, so the window does not keep pointing to a text that was taken
  // out of it.
  window->statusText = nullptr;
  row->hPolicy = 0;
  row->setAlignment(OBJ_CENTRE_H);
  Bouton* ok = rowButton(CMD_OK, "Ok", 'O');
  ok->setMargins(0, 1, 0, 1);
  row->add(ok);
  Bouton* details = rowButton(CMD_VIEW, "Details", 'D');
  details->setMargins(0, 1, 0, 1);
  row->add(details);
  window->setKeyBinding(CMD_OK, KC_ENTER);
  window->setKeyBinding(CMD_OK, KC_ESC);
  window->setKeyBinding(CMD_VIEW, KC_F(9));
  placeFullScreen(ui, window);
  ui->showDialog(window);
  window->goToOffset(*offset);
  // A single run is enough, as the raw view has no command that keeps it open: Details returns
  // true, anything else false.
  u32 command = window->run();
  *offset = view->cursorOffset();
  ui->removeDialog(window);
  return command == CMD_VIEW;
}

// Alternates between the two views over one shared offset. With the cursor on byte 446 in the
// structure view, F9 opens the raw view on byte 446, and F9 again returns to the place the raw
// cursor has reached. Ok in either view goes back to the details window.
void runListView(DialogHost* ui, DisplayHost* display, ExpectedValuesList* list) {
  u64 offset = 0;
  for (;;) {
    if (!runStructureView(ui, display, list, &offset)) return;
    if (!runRawView(ui, list, &offset)) return;
  }
}

// A list may hold checks without any bytes behind them; it then has no View button and no dump in
// the report.
bool hasData(ExpectedValuesList* list) {
  return list->getData() != nullptr && list->getDataSize() > 0;
}

// Shows one line per check, coloured by that check's own result, whereas the result window colours
// a row by the worst result of its list.
void runDetails(DialogHost* ui, DisplayHost* display, ExpectedValuesList* list) {
  ScrollGroup* body = newBody();
  for (size_t i = 0; i < list->getCount(); i++) {
    ExpectedValue* check = (*list)[i];
    // format returns a heap text that the caller frees.
    char* line = check->format();
    body->add(resultText(line, check->check()));
    free(line);
  }
  // Needs both bytes to show and a builder: without a builder the raw view is not offered either.
  bool viewable = hasData(list) && list->getViewBuilder() != nullptr;
  ObjetEcran* extras[1] = {viewable ? rowButton(CMD_VIEW, "View", 'V') : nullptr};
  Dialogue* dialog = fullScreenDialog(ui, list->title(), body, viewable ? 1 : 0, extras);
  ui->showDialog(dialog);
  for (;;) {
    u32 command = dialog->run();
    if (command == CMD_HELP) {
      showHelpPage(ui, 2, detailsHelp);
    } else if (command == CMD_VIEW && viewable) {
      runListView(ui, display, list);
    } else {
      // Ok, and any command not handled above, closes the window.
      break;
    }
  }
  ui->removeDialog(dialog);
}

// ---------------------------------------------------------------- report

bool writeLine(IO_File* file, const char* text, const char* lineEnd) {
  // The text and its line end are joined first so that they go out in one write. A null text gives
  // an empty line.
  char* line = checkedStrdup(text ? text : "");
  appendString(&line, lineEnd);
  size_t length = strlen(line);
  bool written = file->write(line, length) == length;
  free(line);
  return written;
}

void saveReport(DialogHost* ui, const StringArray& header, ExpectedValuesLists& lists) {
  ui->openFileChooser("Save test result to file", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr, nullptr, nullptr, ui->isInteractive() ? fileChooserCallbacks.mount : nullptr,
                      fileChooserCallbacks.createDirectory, nullptr, nullptr);
  IO_File* file = nullptr;
  char* name = ui->chooseFile(false, nullptr, OPEN_MODE_CREATE, false, nullptr, nullptr, &file);
  ui->closeFileChooser();
  // No name or no file means nothing to write. Either may still have been returned, so each is
  // released; free accepts null.
  if (!name || !file) {
    if (file) IO_Wrapper::close(file);
    free(name);
    return;
  }
  u32 width = satSub(windowWidth(), 2);
  IO_Driver* driver = file->getDriver();
  // Drops any earlier error, so that the message below is about this report.
  driver->clearError();
  char* error = nullptr;
  if (!writeSupportTestReport(file, header, lists)) {
    // The message is built before the file is closed, since closing could change the error kept by
    // the driver. The result of that close is ignored: the write error is the one to tell.
    error = driver->errorMessage("Error on writing file%s:%s.", name, true, width);
    IO_Wrapper::close(file);
  } else if (!IO_Wrapper::close(file)) {
    // A close that fails is reported as well, because data still buffered may be lost at that
    // point even though each write succeeded.
    error = IO_Wrapper::formatError("Error on closing file%s:%s.", name, true, width);
  }
  if (error) {
    printError(error);
    free(error);
  } else {
    showInformation("Information", "File has been successfully written.");
  }
  free(name);
}

}  // namespace

// ---------------------------------------------------------------- interfaces

StringArray supportTestHeader(u32 sectorSize, u64 firstSector, u64 sectorCount,
                              const char* title) {
  // The title must remain the last text: showSupportTestResult takes the last one as the window's
  // title and gives it a margin. A null title is added as an empty text to keep that place.
  StringArray header;
  header.add("Support information:");
  char* line = formatHeapText("- sector size: %u bytes", sectorSize);
  header.add(line);
  free(line);
  line = formatHeapText("- first sector: " PRINT_U64, firstSector);
  header.add(line);
  free(line);
  line = formatHeapText("- number of sectors: " PRINT_U64, sectorCount);
  header.add(line);
  free(line);
  header.add(title ? title : "");
  return header;
}

namespace {

// A dump line in the host's text encoding: on a UTF-8 host the characters from 0xA0 to 0xFF
// of the character column become their UTF-8 sequences and the C1 controls dots, so the
// report is valid text; elsewhere the bytes are the host's own characters already.
u64 encodeDumpLine(const char* line, u64 length, char* out) {
  // The output is not terminated; the length returned is the only end mark. The buffer needs room
  // for twice the length, as one byte can become two.
  if (!getUtf8()) {
    memcpy(out, line, length);
    return length;
  }
  u64 n = 0;
  for (u64 i = 0; i < length; i++) {
    u8 c = u8(line[i]);
    if (c < 0x80) {
      out[n++] = char(c);
    } else if (c < 0xA0) {
      // One dot per control byte keeps the character column at its width on screen.
      out[n++] = '.';
    } else {
      // The shift is done before the or. For 0xE9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is
      // 0x29, giving 0xA9: the UTF-8 form of U+00E9.
      out[n++] = char(0xC0 | c >> 6);
      out[n++] = char(0x80 | (c & 0x3F));
    }
  }
  return n;
}

}  // namespace

bool dumpHex(const u8* data, u64 size, u64 base, IO_File* file) {
  // Nothing to dump counts as success, so the caller need not test for it.
  if (!data || size == 0) return true;
  const char* lineEnd = file ? file->getDriver()->lineEnd() : "\n";
  size_t endLength = strlen(lineEnd);
  // The length is computed once for a full line of 16 bytes and used for each line, including a
  // shorter last one.
  u64 length = hexDumpLineLength(8, ':', 0, 16);
  char* line = static_cast<char*>(allocateMemory(length + 1));
  // Worst case: every character doubled by encodeDumpLine, then the line end and its terminator.
  char* encoded = static_cast<char*>(allocateMemory(2 * length + endLength + 1));
  bool written = true;
  for (u64 at = 0; at < size; at += 16) {
    // The formatter gets the number of bytes left, not 16: for 20 bytes the second line starts at
    // 16 and is told that 4 remain.
    formatHexDumpLine(8, ':', 0, base + at, data + at, size - at, 16, line);
    if (!file) {
      printConsole("%s\n", line);
      continue;
    }
    u64 n = encodeDumpLine(line, length, encoded);
    // The terminator is copied along but not counted in n, so it is not written to the file.
    memcpy(encoded + n, lineEnd, endLength + 1);
    n += endLength;
    if (file->write(encoded, size_t(n)) != size_t(n)) {
      // Leaves the loop rather than the function, so both buffers are freed.
      written = false;
      break;
    }
  }
  free(encoded);
  free(line);
  return written;
}

// Each list gives an empty line, a separator, its title if it has one, the dump of its bytes if it
// holds some, then one line per check. Each write is tested and the first failure ends the report.
bool writeSupportTestReport(IO_File* file, const StringArray& header, ExpectedValuesLists& lists) {
  const char* lineEnd = file->getDriver()->lineEnd();
  for (size_t i = 0; i < header.getCount(); i++)
    if (!writeLine(file, header[i], lineEnd)) return false;
  // 79 signs and the terminator.
  char separator[80];
  memset(separator, '=', 79);
  separator[79] = 0;
  for (size_t i = 0; i < lists.getCount(); i++) {
    ExpectedValuesList* list = lists[i];
    if (!writeLine(file, "", lineEnd) || !writeLine(file, separator, lineEnd)) return false;
    if (list->title() && !writeLine(file, list->title(), lineEnd)) return false;
    if (hasData(list)) {
      if (list->isFirstSectorKnown()) {
        // The line end is part of the format, so this text is written directly and not through
        // writeLine. The sector is printed only when known; the dump's offsets start at 0 in
        // either case.
        char* from = formatHeapText("From sector " PRINT_U64 ":%s", list->getFirstSector(), lineEnd);
        size_t length = strlen(from);
        bool written = file->write(from, length) == length;
        free(from);
        if (!written) return false;
      }
      if (!dumpHex(list->getData(), list->getDataSize(), 0, file)) return false;
      if (!writeLine(file, "", lineEnd)) return false;
    }
    for (size_t k = 0; k < list->getCount(); k++) {
      ExpectedValue* check = (*list)[k];
      char* line = check->format();
      u32 result = check->check();
      // The marks stand in for the colours of the details window, which a text file cannot show. A
      // valid check has none.
      if (result == EXPECTED_READ_ONLY) appendString(&line, " <---");
      if (result >= EXPECTED_INVALID) appendString(&line, " <===");
      bool written = writeLine(file, line, lineEnd);
      free(line);
      if (!written) return false;
    }
  }
  return true;
}

void showSupportTestResult(DisplayHost* display, const StringArray& header,
                           ExpectedValuesLists& lists) {
  // Without a text interface nothing is shown and the caller still owns the lists.
  DialogHost* ui = textInterface();
  if (!ui) return;
  ScrollGroup* body = newBody();
  for (size_t i = 0; i < header.getCount(); i++) {
    Texte* text = new Texte(header[i], nullptr, nullptr);
    if (i + 1 == header.getCount()) text->setMargins(1, 0, 0, 0);
    body->add(text);
  }
  // First pass over the lists: the longest title sets the width to which the others are padded.
  int widest = 0;
  for (size_t i = 0; i < lists.getCount(); i++) {
    const char* title = lists[i]->title();
    int length = title ? int(strlen(title)) : 0;
    if (length > widest) widest = length;
  }
  for (size_t i = 0; i < lists.getCount(); i++) {
    ExpectedValuesList* list = lists[i];
    u32 result = list->getWorstResult();
    // A result above 2 is shown as invalid instead of reading past the three words.
    const char* word = kVerdictWords[result < 3 ? result : 2];
    // With a widest title of 11 characters, "MFT" is padded to 11 before the colon. A list without
    // a title gets 13 blanks, the 2 more standing for the colon and space, so its verdict falls in
    // the same column.
    char* text = list->title() ? formatHeapText("%-*s: %s", widest, list->title(), word)
                               : formatHeapText("%*s%s", widest + 2, "", word);
    InFenetreGroupe* row = new InFenetreGroupe(new LineLayout(), kAutoSizeRect, nullptr);
    row->setMargins(0, 0, 0, 0);
    row->hPolicy = row->vPolicy = 0;
    Texte* verdict = resultText(text, result);
    verdict->hPolicy = 0;
    row->add(verdict);
    free(text);
    // The command carries the row's index, which the loop below turns back into a list.
    Bouton* details = new Bouton(u32(CMD_FIRST_DETAILS + i), "Details", 0, 0, ~u64(0), nullptr,
                                 nullptr);
    details->setMargins(0, 1, 0, 1);
    row->add(details);
    body->add(row);
  }
  ObjetEcran* extras[1] = {new Bouton(CMD_SAVE_REPORT, "Save", 1, KC_ALT('S'), 0, nullptr, nullptr)};
  const char* title = header.getCount() ? header[header.getCount() - 1] : "";
  Dialogue* dialog = fullScreenDialog(ui, title, body, 1, extras);
  ui->showDialog(dialog);
  for (;;) {
    u32 command = dialog->run();
    if (command == CMD_HELP) {
      showHelpPage(ui, 3, resultWindowHelp);
    } else if (command == CMD_SAVE_REPORT) {
      // The window stays open after saving, whether the report was written, failed or was
      // cancelled.
      saveReport(ui, header, lists);
    } else if (command >= CMD_FIRST_DETAILS && command - CMD_FIRST_DETAILS < lists.getCount()) {
      // The lower bound is tested first, since the unsigned subtraction would wrap for a smaller
      // command. Command 15 opens lists[2].
      runDetails(ui, display, lists[command - CMD_FIRST_DETAILS]);
    } else {
      break;
    }
  }
  ui->removeDialog(dialog);
}

void testSupport(DisplayHost* display, u32 kind) {
  // A global that the test may set while it runs; it is cleared first so that a warning left by an
  // earlier use is not shown for this one.
  configuredSupportWarning = nullptr;
  // kind is unsigned, so this one comparison keeps the index inside the table.
  if (kind >= sizeof kTests / sizeof kTests[0]) {
    printError("Unexpected kind of driver.");
    return;
  }
  ExpectedValuesLists* lists = kTests[kind].run(display);
  // Shown before the result window, and also when the test returns no lists, as it may be the only
  // thing to tell the user.
  if (configuredSupportWarning) {
    showInformation("Information", configuredSupportWarning);
    configuredSupportWarning = nullptr;
  }
  // A test that returns null has nothing to display, so no window opens.
  if (!lists) return;
  Support_Bloc* support = display ? display->getSupport() : nullptr;
  // Without a display or a support the header shows zeros for the sizes and the first sector.
  StringArray header =
      supportTestHeader(support ? support->getSectorSize() : 0, support ? support->getFirstSector() : 0,
                        support ? support->getSectorCount() : 0, kTests[kind].title);
  showSupportTestResult(display, header, *lists);
  // Deleted only after the result window has closed, because the details and views opened from it
  // read the lists and their bytes.
  delete lists;
}
