// The file viewer and editor: opening a file of an explored filesystem or of the host,
// its two command handlers, "Save as" and the choice of a data stream.
#include "views/fileview.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ui/dialog_host.h"
#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/stringarray.h"
#include "platform/deviceio.h"
#include "support/disk_image.h"
#include "support/driver.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"
#include "ui/console_port.h"
#include "ui/edittext.h"
#include "ui/shown_names.h"
#include "ui/textwindows.h"
#include "views/fenetrebinview.h"
#include "views/filebinview.h"

namespace {

// Opens a file in a hex viewer or a text editor and runs that window until it closes.
// openFileContent fills a ContentFile and creates at most one window; viewOrEditFile then passes
// each command to the handler of that window. A binary file stays open beneath the viewer, whereas
// a text is read whole and its file closed, so saveFileAs opens its target again by path. The
// ContentFile keeps path, stream and last search between commands, and its written flag becomes
// the result of the whole run.
const u32 kNotMounted = 0xFFFFFFFFu;
// A larger file is not loaded as text but goes to the hex viewer. The text built for saving is
// held below the same limit.
const u64 kTextLimit = 0x7FFFFFBFull;

u32 messageWidth() {
  u32 w = windowWidth();
  // The test keeps the unsigned subtraction from wrapping in a very narrow window.
  return w > 2 ? w - 2 : 0;
}

void showDriverError(IO_Driver* driver, const char* format, const char* name) {
  char* text = driver ? driver->errorMessage(format, name, true, messageWidth())
                      : formatErrorMessage(format, "unknown error code", name, true, messageWidth());
  printError(text);
  free(text);
}

void showPathError(const char* format, const char* name) {
  char* text = IO_Wrapper::formatError(format, name, true, messageWidth());
  printError(text);
  free(text);
}

// A driver without a support counts as writable here, since no medium forbids it.
bool supportIsWritable(IO_Driver* driver) {
  Support_Bloc* support = driver->getSupport();
  return support == nullptr || support->isWritable();
}

// A driver whose support cannot be written counts as read-only too: nothing it is asked to
// write could reach the medium.
bool driverIsReadOnly(IO_Driver* driver) {
  // The cast is null for a driver that is not a Driver; then the support alone decides.
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  return (onDisk != nullptr && onDisk->isReadOnly()) || !supportIsWritable(driver);
}

// Relies on the numeric order of the type constants: everything from the block device upwards
// counts as special.
bool isSpecialType(u32 type) { return type == FILE_TYPE_DIRECTORY || type >= FILE_TYPE_BLOCK_DEVICE; }

// The window title of a file: its path and stream, drawn as the console can.
char* titleOf(const char* path, const char* stream, bool unicodeNames) {
  if (!stream) return shownName(path ? path : "", unicodeNames);
  size_t a = strlen(path ? path : ""), b = strlen(stream);
  // The three extra bytes are the two braces and the terminator: path "a/b" with stream "s"
  // becomes "a/b{s}", 7 bytes in all.
  char* t = static_cast<char*>(allocateMemory(u64(a) + b + 3));
  memcpy(t, path ? path : "", a);
  t[a] = '{';
  memcpy(t + a + 1, stream, b);
  t[a + 1 + b] = '}';
  t[a + 2 + b] = 0;
  char* shown = shownName(t, unicodeNames);
  free(t);
  return shown;
}

// mount name + path, the path's own leading separator kept once.
char* prefixMount(u32 number, const char* path) {
  char* mount = IO_Wrapper::mountName(number);
  char* joined = joinPath(mount, path, true);
  free(mount);
  return joined;
}

// A dialog-like window shown over the rectangle, through the text user interface when it
// is there; removed (and deleted) when this goes.
class ShownWindow {
 public:
  explicit ShownWindow(Fenetre* w) : window(w), text(dynamic_cast<DialogHost*>(userInterface)) {
    if (text) {
      text->showDialog(window);
    } else {
      window->activate(ACTIVATE_RESTORE);
      window->display();
    }
  }
  ~ShownWindow() {
    if (text) {
      text->removeDialog(window);
    } else {
      window->undisplay();
      delete window;
    }
  }

 private:
  Fenetre* window;
  DialogHost* text;
};

const char kViewerHelp[] =
    "This window allows viewing a file.\nAvailable commands are:\n - F1: get this help.\n - F2: "
    "save the file (if available).\n - F3: go to a byte offset.\n - F4: search for ASCII text.\n"
    " - F5: search next occurrence of text (either ASCII or binary depending\non last used "
    "option).\n - F6: search for binary text. Binary text shall be entered as hexadecimal\n"
    "characters separated by spaces as in \"48 45 4C 4c 4f 0A 0c\".\n - F10: quit viewer.\nWhen "
    "performing search, \"Searching ...\" is displayed at bottom right\nand it can be canceled "
    "by hitting the 'Esc' key.";

const char kEditorHelp[] =
    "This window allows editing a file.\nAvailable commands are:\n - F1: get this help.\n - F2: "
    "save file (can save to another name).\n - F3: go to a line.\n - F4: search for text.\n - "
    "F5: search next occurrence of text.\n - F10: quit editor.\n - Ctrl+C or Ctrl+Insert: copy "
    "selected text to clipboard.\n - Ctrl+X or Shift+Delete: cut selected text to clipboard.\n"
    " - Ctrl+V or Shift+Insert: paste text from clipboard.\n - Ctrl+U: cancel last change.\n - "
    "Ctrl+R: cancel last undo.\n - Insert: change from insertion to overwrite mode and "
    "reverse.\nInformation displayed at bottom right are:\n - 'I'/'O': editor is in insert or "
    "overwrite mode.\n - 'M': file has been modified ('-' if it has not been modified or\nhas "
    "been saved).\n - 'U': last change could be canceled ('-' if it is not available).\n - 'R': "
    "last undo could be canceled ('-' if it is not available).\n - LiCj: cursor position.\nWhen "
    "performing search, cursor position is replaced by \"Searching ...\"\nand searching can be "
    "canceled by hitting 'Esc' key.";

const char kExitQuestion[] =
    "File has been modified without being saved.\nDo you want to save it before exiting?";

// The editor's text, every line ended by the editor's line end (the last line as it is).
char* editorTextWithLineEnd(FenetreEdit* editor, u64* length) {
  // Works in two passes over the lines, the first measuring and the second copying. Null means
  // that the text is too long or that memory ran out.
  EditText* e = editor->editor;
  const char* end = e->lineEnd ? e->lineEnd : "\n";
  size_t endLength = strlen(end);
  u64 total = 0;
  size_t count = e->lines.getCount();
  for (size_t i = 0; i < count; i++) {
    const char* line = e->lines[i];
    size_t n = strlen(line);
    // body is the line without its own end, at most two characters of it. "ab\r\n" gives body 2,
    // and with "\n" as the editor's line end it counts for 3 bytes.
    size_t body = n;
    while (body > 0 && (line[body - 1] == '\r' || line[body - 1] == '\n') && n - body < 2) body--;
    total += body;
    // A line that had no end gets none, so saving does not add a line end after the last line.
    if (body != n) total += endLength;
  }
  if (total >= kTextLimit) return nullptr;
  char* out = static_cast<char*>(malloc(size_t(total) + 1));
  if (!out) return nullptr;
  size_t at = 0;
  for (size_t i = 0; i < count; i++) {
    const char* line = e->lines[i];
    size_t n = strlen(line);
    // The trimming must stay identical to the first pass, or the copy would run past the size
    // measured there.
    size_t body = n;
    while (body > 0 && (line[body - 1] == '\r' || line[body - 1] == '\n') && n - body < 2) body--;
    memcpy(out + at, line, body);
    at += body;
    if (body != n) {
      memcpy(out + at, end, endLength);
      at += endLength;
    }
  }
  out[at] = 0;
  *length = at;
  return out;
}

bool namesEqual(const char* a, const char* b, bool ignoreCase) {
  return compareNames(a, b, ignoreCase);
}

}  // namespace

// ---------------------------------------------------------------- ContentFile

ContentFile::ContentFile()
    : driver(nullptr), written(0), searchText(nullptr), searchIgnoreCase(1), searchFromStart(1),
      path(nullptr), pathIsMounted(0), lastPosition(0), streamName(nullptr),
      fileType(FILE_TYPE_UNKNOWN), fileSize(0), searchPattern(nullptr), searchPatternLength(0),
      file(nullptr) {}

ContentFile::~ContentFile() {
  // Closes without any message, for paths that never reached close(). The driver must still exist
  // at this point.
  if (file && driver) driver->closeFile(file);
  free(searchText);
  free(path);
  free(streamName);
  free(searchPattern);
}

// Ends the use of the file but leaves the search settings and the written flag, which
// viewOrEditFile reads afterwards.
void ContentFile::close() {
  if (file && driver && !driver->closeFile(file)) showDriverError(driver, "Error on closing file%s:%s.", path);
  // Cleared even when closing failed, so that the destructor does not close the file a second
  // time.
  file = nullptr;
  free(path);
  path = nullptr;
  free(streamName);
  streamName = nullptr;
}

// ---------------------------------------------------------------- line ends

LineEndCounts countLineEnds(const char* text, u64 size) {
  LineEndCounts c = {0, 0, 0, 0};
  // The unpaired line-end character just before, if any.
  char pending = 0;
  // A line-end character is held back until the next one shows whether the two form a pair.
  // "\r\n\r\n" counts as two crlf, "\n\n" as two lf, and "\n\r\n" as one lfcr followed by one lf.
  for (u64 i = 0; i < size; i++) {
    char ch = text[i];
    if (ch == '\n') {
      if (pending == '\r') {
        c.crlf++;
        pending = 0;
      } else {
        // Two equal characters are no pair: the first is counted alone and the second becomes the
        // pending one.
        if (pending == '\n') c.lf++;
        pending = '\n';
      }
    } else if (ch == '\r') {
      if (pending == '\n') {
        c.lfcr++;
        pending = 0;
      } else {
        if (pending == '\r') c.cr++;
        pending = '\r';
      }
    } else if (pending) {
      if (pending == '\n') c.lf++; else c.cr++;
      pending = 0;
    }
  }
  // A single line end at the very end of the text has no successor to settle it, so it is counted
  // here.
  if (pending == '\n') c.lf++;
  if (pending == '\r') c.cr++;
  return c;
}

// The most frequent kind wins, and a tie goes to the pair: with 3 lf and 3 crlf the result is
// "\r\n". Between equal lf and cr counts cr is taken, and between equal lfcr and crlf counts crlf.
// The fallback is returned only when the text has no line end at all.
const char* chooseLineEnd(const LineEndCounts& n, const char* fallback) {
  bool lfWins = n.lf > n.cr;
  u64 single = lfWins ? n.lf : n.cr;
  if (single > n.lfcr && single > n.crlf) return lfWins ? "\n" : "\r";
  if (n.lfcr >= single && n.lfcr > n.crlf) return "\n\r";
  if (n.crlf > 0) return "\r\n";
  return fallback;
}

// ---------------------------------------------------------------- streams and text

bool chooseFileStream(const char* fileName, IO_File* file, char** streamName) {
  *streamName = nullptr;
  u64 count = file->getStreamCount();
  // With a single stream nothing is asked, and the null name stands for the default stream.
  if (count <= 1) return true;
  StringArray names;
  for (u64 i = 0; i < count; i++) {
    char* n = file->getStreamName(i);
    // An unnamed stream is still added, as empty text, so that the index chosen in the list is
    // also the index of the stream.
    names.add(n ? n : "");
    free(n);
  }
  // Several streams and nobody to ask: the caller gets the same false as for a cancel, with no
  // message.
  if (!userInterface) return false;
  userInterface->openListChoice(
      "File stream choice",
      "Chosen file has several stream. First one (without name) is the\ndefault one. Which one do "
      "you want to use?",
      &names, true, false, nullptr);
  bool cancelled = false;
  u64 chosen = userInterface->runListChoice(&cancelled, nullptr);
  userInterface->closeListChoice();
  if (cancelled || chosen >= count) return false;
  char* name = file->getStreamName(chosen);
  // The default stream is expressed by null, which the callers and openStream get instead of an
  // empty name.
  if (name && !name[0]) {
    free(name);
    name = nullptr;
  }
  // This switches the open file itself, so sizes and reads asked for afterwards concern the chosen
  // stream.
  if (!file->openStream(name)) {
    showDriverError(file->getDriver(), "Error changing stream to use of file%s:%s.", fileName);
    free(name);
    return false;
  }
  *streamName = name;
  return true;
}

// False means that the choice of stream was cancelled or that an error occurred. A file unsuitable
// as text is a success with isBinary set; text is then null if nothing was loaded, or holds the
// whole content if a byte of it decided.
bool readTextFileLines(const char* fileName, IO_File* file, char** streamName, u64* size,
                       char** text, const char** lineEnd, u64* lineCount, bool* isBinary) {
  *size = 0;
  *text = nullptr;
  *lineCount = 0;
  *isBinary = false;
  *lineEnd = file->getDriver()->lineEnd();
  if (!chooseFileStream(fileName, file, streamName)) {
    free(*streamName);
    *streamName = nullptr;
    return false;
  }
  // Asked only after the stream was chosen, since the size is that of the current stream.
  u64 n = file->getSize();
  *size = n;
  if (n > kTextLimit) {
    *isBinary = true;
    return true;
  }
  // n is at most 0x7FFFFFBF here: (n + 1) x 10 cannot overflow.
  if (availableMemory() <= (n + 1) * 10) {
    *isBinary = true;
    return true;
  }
  char* buffer = static_cast<char*>(malloc(size_t(n) + 1));
  // Lack of memory is not a failure either: without a loaded text the viewer reads the file piece
  // by piece.
  if (!buffer) {
    *isBinary = true;
    return true;
  }
  buffer[n] = 0;
  // An empty file is a text of one line and keeps the driver's usual line end.
  if (n == 0) {
    *text = buffer;
    *lineCount = 1;
    return true;
  }
  if (!file->seek(0) || file->read(buffer, size_t(n)) != size_t(n)) {
    free(buffer);
    showDriverError(file->getDriver(), "Error on reading file%s:%s.", fileName);
    free(*streamName);
    *streamName = nullptr;
    return false;
  }
  *text = buffer;
  // One byte 0x00, 0x07 or 0x08 anywhere makes the file binary; other control characters do not.
  // The buffer is kept, as the viewer can use it as the file's data.
  for (u64 i = 0; i < n; i++) {
    u8 b = u8(buffer[i]);
    if (b == 0x00 || b == 0x07 || b == 0x08) {
      *isBinary = true;
      return true;
    }
  }
  // There is one line more than there are line ends, so "a\nb" has 2 lines, and so has "a\n".
  LineEndCounts c = countLineEnds(buffer, n);
  *lineCount = c.lf + c.cr + c.lfcr + c.crlf + 1;
  *lineEnd = chooseLineEnd(c, *lineEnd);
  return true;
}

// ---------------------------------------------------------------- opening

void openFileContent(IO_Driver* driver, u32 mountNumber, const char* directory, const char* name,
                     bool edit, const Rectangle& rect, u32 viewerKeyMask, FenetreBinView** viewer,
                     u32 editorKeyMask, FenetreEdit** editor, ContentFile& file) {
  *viewer = nullptr;
  *editor = nullptr;
  // The structure may come from an earlier use: its file is closed through the driver that opened
  // it, before that driver is replaced. The search text and options are not reset.
  if (file.file && file.driver) file.driver->closeFile(file.file);
  file.file = nullptr;
  file.driver = driver;
  file.written = 0;
  free(file.path);
  file.path = nullptr;
  free(file.streamName);
  file.streamName = nullptr;
  file.lastPosition = 0;
  if (!driver || !name) return;

  IO_Dir* dir = driver->openDirectory(directory);
  if (!dir) {
    showDriverError(driver, "Unable to enter directory%s:%s.", directory);
    return;
  }
  // The directory is searched for the entry because its type decides how the file may be opened
  // and shown.
  IO_DirEntry* entry = dir->findEntry(name);
  if (!entry) {
    showDriverError(driver, "Error opening/creating file%s:%s.", name);
    driver->closeDirectory(dir);
    return;
  }
  u32 type = entry->type;
  bool special = isSpecialType(type);
  // A special file is never opened for writing.
  bool writable = edit && !special && !driverIsReadOnly(driver) && supportIsWritable(driver);
  char* full = joinPath(directory, name, true);
  IO_File* f = driver->openFile(full, writable ? OPEN_MODE_MODIFY : OPEN_MODE_READ, type, nullptr,
                                nullptr, nullptr);
  free(full);
  if (!f) {
    showDriverError(driver, "Error opening/creating file%s:%s.", name);
    delete entry;
    driver->closeDirectory(dir);
    return;
  }
  // From here the ContentFile holds the open file, so whoever closes it early must also clear the
  // pointer, or its destructor would close it again.
  file.file = f;
  file.fileType = type;

  char* stream = nullptr;
  u64 size = 0;
  char* text = nullptr;
  const char* lineEnd = nullptr;
  u64 lineCount = 0;
  bool binary = false;
  if (!readTextFileLines(name, f, &stream, &size, &text, &lineEnd, &lineCount, &binary)) {
    driver->closeFile(file.file);
    file.file = nullptr;
    delete entry;
    driver->closeDirectory(dir);
    return;
  }
  file.streamName = stream;
  file.fileSize = size;
  // A special file goes to the hex viewer even when its content looked like text.
  if (special) {
    binary = true;
    writable = false;
  }
  // A mounted volume's path starts with the name of its mount. pathIsMounted records this, so that
  // saveFileAs does not add a prefix again.
  if (mountNumber != kNotMounted) {
    char* mount = IO_Wrapper::mountName(mountNumber);
    char* inMount = joinPath(mount, directory, true);
    file.path = joinPath(inMount, name, true);
    free(mount);
    free(inMount);
    file.pathIsMounted = 1;
  } else {
    file.path = joinPath(directory, name, true);
    file.pathIsMounted = 0;
  }
  char* title = titleOf(file.path, file.streamName, driver->hasUnicodeNames());
  if (binary) {
    // No window is created for a binary file beyond this size; the caller then finds both pointers
    // null.
    if (size > kFileViewMaxSize) {
      driver->closeFile(file.file);
      file.file = nullptr;
      printError("File cannot be edited: it is too big.");
    } else {
      *viewer = new FenetreBinView(title, file.file, size, reinterpret_cast<const u8*>(text),
                                   writable ? 1 : 0, viewerKeyMask, rect);
    }
  } else {
    // The editor works on the text in memory and needs no open file. The pointer is cleared before
    // closing, and if closing fails no editor is opened.
    IO_File* closing = file.file;
    file.file = nullptr;
    if (!driver->closeFile(closing)) {
      showDriverError(driver, "Error on closing file%s:%s.", file.path);
    } else {
      *editor = new FenetreEdit(title, text, lineEnd, lineCount, edit ? 1 : 0, editorKeyMask, rect);
    }
  }
  free(text);
  free(title);
  delete entry;
  driver->closeDirectory(dir);
}

// ---------------------------------------------------------------- viewer commands

bool handleFileViewerCommand(u32& command, FenetreBinView* viewer, ContentFile& file) {
  // A command outside the key bar's range is left untouched for others. A handled one is set to 0,
  // and true is returned only when the window is to close.
  if (command < BINWIN_CMD_HELP || command > BINWIN_CMD_CLOSE) return false;
  u32 c = command;
  command = 0;
  bool cancelled = false;
  switch (c) {
    case BINWIN_CMD_HELP:
      if (userInterface) userInterface->showHelp(kViewerHelp);
      break;
    case BINWIN_CMD_SAVE:
      viewer->view->writeBackContentWindow(BinView::REASON_SAVE);
      // The view's flag is set as soon as a write to the file begins, so a write that failed
      // counts as well.
      if (viewer->view->binFlags & BINVIEW_WRITTEN) file.written = 1;
      break;
    case BINWIN_CMD_POSITION: {
      // The last valid offset is one below the size: 99 for a file of 100 bytes, and 0 for an
      // empty one.
      u64 maximum = file.fileSize ? file.fileSize - 1 : 0;
      u64 offset = 0;
      if (askByteOffset(file.lastPosition, maximum, &offset)) {
        viewer->goToOffset(offset);
        file.lastPosition = offset;
      }
      break;
    }
    case BINWIN_CMD_SEARCH:
      if (askTextSearch(file.searchText, file.searchIgnoreCase, file.searchFromStart)) {
        free(file.searchPattern);
        file.searchPatternLength = strlen(file.searchText);
        // The bytes of the text become the pattern, so F5 repeats whichever search came last and
        // F6 proposes them in hexadecimal: "AB" appears as 41 42. The terminator is copied but not
        // counted in the length.
        file.searchPattern = static_cast<u8*>(allocateMemory(file.searchPatternLength + 1));
        memcpy(file.searchPattern, file.searchText, size_t(file.searchPatternLength) + 1);
        viewer->search(file.searchPattern, file.searchPatternLength, file.searchIgnoreCase,
                       file.searchFromStart, false, &cancelled);
      }
      break;
    case BINWIN_CMD_NEXT:
      // The repeated search goes on from the cursor and skips the match it stands on; otherwise it
      // would find the same place again.
      if (file.searchPattern && file.searchPatternLength)
        viewer->search(file.searchPattern, file.searchPatternLength, file.searchIgnoreCase, false,
                       true, &cancelled);
      break;
    case BINWIN_CMD_SEARCH_HEX:
      // This replaces only the pattern, not searchText, so the next F4 still proposes the last
      // text.
      if (askHexSearch(file.searchPattern, file.searchPatternLength, file.searchIgnoreCase,
                       file.searchFromStart))
        viewer->search(file.searchPattern, file.searchPatternLength, file.searchIgnoreCase,
                       file.searchFromStart, false, &cancelled);
      break;
    case BINWIN_CMD_CLOSE:
      // The view asks about unsaved changes itself during this call. The window closes afterwards
      // whatever the answer was.
      viewer->view->writeBackContentWindow(BinView::REASON_EXIT);
      if (viewer->view->binFlags & BINVIEW_WRITTEN) file.written = 1;
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- editor commands

bool handleFileEditorCommand(u32& command, FenetreEdit* editor, ContentFile& file) {
  // Follows the same contract as the viewer's handler: foreign commands pass unchanged, handled
  // ones become 0, and true closes the window.
  if (command < EDIT_CMD_HELP || command > EDIT_CMD_CLOSE) return false;
  u32 c = command;
  command = 0;
  u8 cancelled = 0;
  switch (c) {
    case EDIT_CMD_HELP:
      if (userInterface) userInterface->showHelp(kEditorHelp);
      break;
    case EDIT_CMD_SAVE_AS:
      saveFileAs(editor, file);
      break;
    case EDIT_CMD_LINE: {
      if (!userInterface) break;
      u64 lines = editor->editor->lineCount();
      // Keeps the allowed range at least 1 to 1 when the editor reports no lines.
      if (lines == 0) lines = 1;
      // In the editor lastPosition is a line number counted from 1, so 0 means that no line was
      // asked for yet and the entry gets no initial value.
      u64 previous = file.lastPosition;
      userInterface->openNumberEntry("Go to line number", "Please give line number where you want to go.",
                                     1, lines, previous ? &previous : nullptr, nullptr, nullptr,
                                     nullptr);
      bool no = false;
      u64 n = userInterface->runNumberEntry(&no);
      userInterface->closeNumberEntry();
      if (!no && n >= 1) {
        // The user counts lines from 1 and the editor from 0: entry 12 goes to line index 11.
        editor->editor->gotoPosition(n - 1, 0);
        file.lastPosition = n;
      }
      break;
    }
    case EDIT_CMD_SEARCH:
      if (askTextSearch(file.searchText, file.searchIgnoreCase, file.searchFromStart))
        editor->find(file.searchText, file.searchIgnoreCase, file.searchFromStart, &cancelled);
      break;
    case EDIT_CMD_NEXT:
      // The editor searches for the text itself and has no use for the byte pattern. The 0 makes
      // it continue from the cursor.
      if (file.searchText) editor->find(file.searchText, file.searchIgnoreCase, 0, &cancelled);
      break;
    case EDIT_CMD_CLOSE:
      if (!editor->editor->modified) return true;
      // After a yes the window closes only if the save succeeded; a cancelled or failed save keeps
      // the editor and its text. After a no it closes without the changes.
      if (userInterface && userInterface->askQuestion("Confirmation", kExitQuestion, nullptr, true))
        return saveFileAs(editor, file);
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- save as

namespace {

// Writes the text to the chosen path: in place when the old file has its size, else
// truncated or created. False after the error was shown.
bool writeChosen(const char* chosen, bool replace, u64 oldSize, u32 fileType, const char* stream,
                 const char* text, u64 length, bool* opened) {
  *opened = false;
  // Equal length allows overwriting without truncation. If opening, writing or closing fails here,
  // no message is shown and the code below tries again with truncation.
  if (replace && length == oldSize) {
    IO_File* f = IO_Wrapper::openFile(chosen, OPEN_MODE_MODIFY, stream, nullptr);
    if (f) {
      *opened = true;
      IO_Driver* d = f->getDriver();
      // An empty text needs no write, only a successful seek.
      bool ok = f->seek(0) && (length == 0 || f->modify(text, size_t(length)) == size_t(length));
      bool closed = d->closeFile(f);
      if (ok && closed) return true;
    }
  }
  IO_File* f = IO_Wrapper::openFileEx(chosen, replace ? OPEN_MODE_TRUNCATE : OPEN_MODE_CREATE,
                                      fileType, stream, nullptr, nullptr);
  if (!f) {
    showPathError("Error opening/creating file%s:%s.", chosen);
    return false;
  }
  *opened = true;
  IO_Driver* d = f->getDriver();
  // The error is shown before the file is closed, so the driver's message is still about the
  // write. opened stays true, which tells the caller that the target may have changed.
  if (length && f->write(text, size_t(length)) != size_t(length)) {
    showDriverError(d, "Error on writing file%s:%s.", chosen);
    d->closeFile(f);
    return false;
  }
  if (!d->closeFile(f)) {
    showDriverError(d, "Error on closing file%s:%s.", chosen);
    return false;
  }
  return true;
}

// Whether the volume of the chosen path has room for `length` bytes once a file of oldSize
// bytes there is emptied.
bool hasRoomFor(const char* chosen, bool exists, u64 oldSize, u64 length) {
  OptionsIowrap* options = getOptionsIowrap();
  if (options && !options->getVerifyFreeSize()) return true;
  // Content that does not grow fits in the space the old file gives back.
  if (length <= oldSize) return true;
  // A new file has no place of its own yet, so its parent directory is used to find the volume.
  char* place = exists ? checkedStrdup(chosen) : IO_Wrapper::splitLastComponent(chosen, nullptr, nullptr);
  // The driver is asked with the path inside it, without the mount prefix.
  const char* inside = nullptr;
  IO_Driver* driver = place ? IO_Wrapper::resolveDriver(place, &inside) : nullptr;
  u64 cluster = driver ? driver->getClusterSize(inside) : 0;
  u64 free_ = driver ? driver->getFreeSpace(inside) : 0;
  free(place);
  // An unknown cluster size is treated as 1, which makes the calculation count bytes and avoids a
  // division by zero.
  if (cluster == 0) cluster = 1;
  // Both sizes are rounded up to whole clusters. With 4096-byte clusters, 5000 old bytes hold 2
  // and 9000 new ones need 3, so one free cluster is enough.
  u64 held = oldSize / cluster + (oldSize % cluster != 0);
  u64 needed = length / cluster + (length % cluster != 0);
  if (needed <= held) return true;
  return (needed - held) <= free_ / cluster;
}

}  // namespace

// The path names the image file the support lies in, or a place on the support itself.
bool liesOnSupport(const Support_Bloc* support, const char* path) {
  // Only whether a text comes back matters here; its content is released unread.
  char* onIt = support ? support->checkCreateFile(path) : nullptr;
  free(onIt);
  if (onIt != nullptr) return true;
  // makeAbsolute changes its argument in place, so it works on a copy. If it fails, the walk below
  // is skipped and the result is false.
  char* absolute = checkedStrdup(path);
  bool known = IO_Wrapper::makeAbsolute(absolute);
  bool same = false;
  // Walks down through the supports lying beneath this one and compares the path with each raw
  // file met on the way. The depth limit of 16 ends the walk even if the chain were circular.
  for (int depth = 0; known && support != nullptr && depth < 16 && !same; depth++) {
    const T_RawFile* raw = nullptr;
    if (const DriveRawFile* drive = dynamic_cast<const DriveRawFile*>(support)) raw = drive->getRawFile();
    if (const DiskRawFile* disk = dynamic_cast<const DiskRawFile*>(support)) raw = disk->getRawFile();
    if (raw != nullptr && raw->path != nullptr) same = supportIsSamePath(absolute, raw->path);
    const Support_Bloc* lower = support->lowerSupport();
    // A support that names itself as its lower one is the bottom of the chain.
    support = lower == support ? nullptr : lower;
  }
  free(absolute);
  return same;
}

// Makes the volume reachable by path, lets the user choose a target, does the checks that can
// refuse it, and only then writes. True means that the text was written and that the editor and
// the ContentFile now refer to the new place. Each break in the loop, which runs once, leads to
// the common cleanup at the end.
bool saveFileAs(FenetreEdit* editor, ContentFile& file) {
  IO_Driver* driver = file.driver;
  if (!driver || !userInterface) return false;
  bool added = false;
  if (!driverIsReadOnly(driver)) {
    // Whether the driver was reachable is noted before it is added, so that a mount which existed
    // already is not removed at the end.
    bool wasReachable = IO_Wrapper::getMountNumber(driver) != kNotMounted;
    IO_Wrapper::addInternal(driver);
    added = !wasReachable;
    // The path gets the name of the mount the driver is reached by: the internal one when
    // it was added here, its own when it was mounted already. The host's own driver is
    // reached by plain paths.
    u32 number = IO_Wrapper::getMountNumber(driver);
    if (!file.pathIsMounted && driver != IO_Wrapper::getHostDriver() && number != kNotMounted) {
      char* prefixed = prefixMount(number, file.path ? file.path : "");
      free(file.path);
      file.path = prefixed;
      file.pathIsMounted = 1;
    }
  }
  // A path inside a volume the path layer cannot reach names no place of it: read as a
  // path of the host it would be a host file the user never chose. The chooser then opens
  // in the current directory and the user names the place.
  bool reachable = file.pathIsMounted || driver == IO_Wrapper::getHostDriver();
  char* start = reachable ? nullptr : IO_Wrapper::getCurrentDirectory();
  bool saved = false;
  char* chosen = nullptr;
  char* stream = nullptr;
  char* text = nullptr;
  do {
    userInterface->openFileChooser("Save as", nullptr, nullptr, nullptr, nullptr,
                                   reachable ? file.path : start, 0,
                                   nullptr, nullptr, nullptr,
                                   userInterface->isInteractive() ? fileChooserCallbacks.mount : nullptr,
                                   fileChooserCallbacks.createDirectory, nullptr, nullptr);
    chosen = userInterface->runFileChooser(nullptr, false, nullptr);
    userInterface->closeFileChooser();
    // No path means that the chooser was cancelled: nothing is changed and false is returned.
    if (!chosen) break;
    const char* inside = nullptr;
    IO_Driver* target = IO_Wrapper::resolveDriver(chosen, &inside);
    // The image or device of a read-only volume is that volume too.
    if (driverIsReadOnly(driver) && (target == driver || liesOnSupport(driver->getSupport(), chosen))) {
      printError("Chosen destination is on a read-only drive.");
      break;
    }
    bool exists = IO_Wrapper::checkAccess(chosen, 0);
    bool replace = false;
    u64 oldSize = 0;
    if (exists) {
      // Tested before any question, so the user is not asked to confirm an overwrite that cannot
      // happen.
      if (!IO_Wrapper::checkAccess(chosen, ACCESS_WRITE)) {
        printError("This file already exist and cannot be overwritten.");
        break;
      }
      // The chosen volume decides whether names differing only in case are the same file.
      bool ignoreCase = (IO_Wrapper::getCapabilities(chosen) & IO_CAP_CASE_INSENSITIVE) != 0;
      // Saving to the file being edited needs no confirmation and keeps its stream. If it cannot
      // be opened to read its size, oldSize stays 0 and the room check counts the whole text as
      // new.
      if (file.path && namesEqual(chosen, file.path, ignoreCase)) {
        IO_File* f = IO_Wrapper::openFile(chosen, OPEN_MODE_READ, file.streamName, nullptr);
        if (f) {
          oldSize = f->getSize();
          f->getDriver()->closeFile(f);
        }
        stream = file.streamName ? checkedStrdup(file.streamName) : nullptr;
      } else {
        if (!userInterface->askQuestion("!!!!! Warning !!!!!",
                                        "This file already exist. Do you want to overwrite it?",
                                        nullptr, false))
          break;
        IO_File* f = IO_Wrapper::openFile(chosen, OPEN_MODE_READ, nullptr, nullptr);
        if (!f) {
          showPathError("Error opening/creating file%s:%s.", chosen);
          break;
        }
        bool go = true;
        // The target has only its default stream, so the user must accept losing the stream's
        // name. stream then stays null.
        if (file.streamName && f->getStreamCount() <= 1) {
          const char* format =
              "Chosen file does not have a stream named\n%s.\nContent will be saved to default "
              "stream. Do you want to continue?";
          size_t n = strlen(format) + strlen(file.streamName) + 1;
          char* q = static_cast<char*>(allocateMemory(n));
          snprintf(q, n, format, file.streamName);
          go = userInterface->askQuestion("!!!!! Warning !!!!!", q, nullptr, false);
          free(q);
        } else {
          go = chooseFileStream(chosen, f, &stream);
        }
        // Read after the choice of stream, because the size to compare with is that of the stream
        // about to be replaced.
        if (go) oldSize = f->getSize();
        f->getDriver()->closeFile(f);
        if (!go) break;
      }
      replace = true;
    }
    u64 length = 0;
    // Built in full before the target is touched, so a lack of memory leaves the old file as it
    // was.
    text = editorTextWithLineEnd(editor, &length);
    if (!text) {
      printError("File cannot be saved: not enough memory.");
      break;
    }
    // Checked before anything is truncated: a refusal leaves the old file as it was.
    if (!(replace && length == oldSize) && !hasRoomFor(chosen, exists, oldSize, length)) {
      printError("There was not enough free space on chosen disk.");
      break;
    }
    bool opened = false;
    bool ok = writeChosen(chosen, replace, oldSize, file.fileType, stream, text, length, &opened);
    Support_Bloc* support = driver->getSupport();
    // The flag reports a change to the viewed volume, even through a write that failed halfway. A
    // copy saved to some other place does not set it.
    if (opened && (target == driver || (support && support->containsPath(chosen)))) file.written = 1;
    if (!ok) break;
    // The editor counts as unmodified only after a complete write; a failure above leaves its text
    // marked as changed.
    editor->markSaved();
    free(file.path);
    file.pathIsMounted = 1;
    if (target == driver && IO_Wrapper::getMountNumber(driver) == IOWRAP_INTERNAL_MOUNT) {
      // The internal mount is the program's own: the file is named by its path inside.
      file.path = checkedStrdup(inside ? inside : chosen);
      file.pathIsMounted = 0;
    } else {
      // The path's ownership moves to the ContentFile. Clearing the local pointer keeps the common
      // cleanup from freeing it; the stream name is handed over in the same way below.
      file.path = chosen;
      chosen = nullptr;
    }
    // How the name is drawn depends on who reaches it: the path layer answers for a mounted path,
    // the driver itself for a path inside its volume.
    char* title = titleOf(file.path, stream,
                          file.pathIsMounted ? IO_Wrapper::hasUnicodeNames(file.path)
                                             : driver->hasUnicodeNames());
    editor->setHeaderText(title);
    free(title);
    free(file.streamName);
    file.streamName = stream;
    stream = nullptr;
    saved = true;
  } while (false);
  // Each pointer is either null, which free accepts, or still owned by this function.
  free(text);
  free(chosen);
  free(stream);
  free(start);
  if (added) IO_Wrapper::removeInternal(driver);
  return saved;
}

// ---------------------------------------------------------------- entry

bool viewOrEditFile(IO_Driver* driver, u32 mountNumber, const char* directory, const char* name,
                    bool edit, const Rectangle& rect) {
  ContentFile file;
  FenetreBinView* viewer = nullptr;
  FenetreEdit* editor = nullptr;
  openFileContent(driver, mountNumber, directory, name, edit, rect, kFileViewerKeyMask, &viewer,
                  kFileEditorKeyMask, &editor, file);
  Fenetre* window = viewer ? static_cast<Fenetre*>(viewer) : static_cast<Fenetre*>(editor);
  // No window means that opening failed or that the choice of stream was cancelled; a message, if
  // due, was already shown.
  if (!window) return file.written != 0;
  {
    // The inner block makes the window go before the file is closed below, since the viewer works
    // through that open file.
    ShownWindow shown(window);
    for (;;) {
      u32 command = window->run();
      // Nothing in the window can take the keys any more: it closes as F10 closes it.
      if (command == CMD_CANCEL) command = viewer ? u32(BINWIN_CMD_CLOSE) : u32(EDIT_CMD_CLOSE);
      bool close = viewer ? handleFileViewerCommand(command, viewer, file)
                          : handleFileEditorCommand(command, editor, file);
      if (close) break;
    }
  }
  // Closing here rather than in the destructor lets an error be shown.
  file.close();
  return file.written != 0;
}
