// Whole contents in and out of a display: a copy of what it shows for the compare window,
// the compared bytes put back, and the content saved to or loaded from a host file.
#include <stdlib.h>
#include <string.h>

#include "app/explore_ui.h"
#include "app/file_choice.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "app/windowed_content.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "support/textfile.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "ui/textwindows.h"
#include "views/binarycmpview.h"
#include "views/calculator.h"
#include "app/displaycontent.h"
#include "views/fenetrebinview.h"
#include "views/sectorbinview.h"

namespace {

// A copy of this many bytes or more is refused.
const u64 kCopyLimit = 0x7FFFFFBFull;

// A null display counts as a whole-screen one, so a content without a display still gets a
// message. A position that is neither top nor bottom gives the third text.
const char* byPosition(const SupportDisplay* display, const char* top, const char* bottom,
                       const char* whole) {
  u32 position = display ? display->getPosition() : DISPLAY_WHOLE;
  return position == DISPLAY_TOP ? top : position == DISPLAY_BOTTOM ? bottom : whole;
}

// Returns a new block that the caller releases with free. An empty input still allocates one byte,
// so null means only that the size was refused or that malloc failed.
u8* copyOf(const u8* bytes, u64 n) {
  if (n >= kCopyLimit) return nullptr;
  u8* out = static_cast<u8*>(malloc(size_t(n ? n : 1)));
  if (out && n) memcpy(out, bytes, size_t(n));
  return out;
}

// The cast yields null both when there is no interface and when it is not the text-mode one, so
// callers need a single test.
TextUserInterface* textInterface() { return dynamic_cast<TextUserInterface*>(::userInterface); }

// Takes over the message and frees it once shown, so a freshly formatted heap string can be passed
// directly. A null message shows nothing.
void showAndFree(char* message) {
  if (!message) return;
  printError(message);
  free(message);
}

}  // namespace

// ---------------------------------------------------------------- copy for compare

u8* DisplayContent::copyBytes(u64* length, const char** error) {
  *length = 0;
  *error = nullptr;
  const char* noMemory =
      byPosition(display, "There is not enough memory to get content of top display.",
                 "There is not enough memory to get content of bottom display.",
                 "There is not enough memory to get content of display.");
  // A content read a window at a time is never copied whole.
  if (structureView && windowed) {
    *error = byPosition(
        display, "The content of top display is empty or\nthere is not enough memory to get it.",
        "The content of bottom display is empty or\nthere is not enough memory to get it.",
        "The content of display is empty or\nthere is not enough memory to get it.");
    return nullptr;
  }
  // The displayed item starts at chunkStartOffset and is as long as its root. The result is that
  // stretch of the edited content, cut where the data ends, so edits not yet written to the buffer
  // are included.
  if (structureView) {
    FileSystemWindow* w = structureView;
    u64 start = w->chunkStartOffset, n = w->root ? w->root->getSize() : 0, d = w->dataSize;
    // This buffer is released at the end of the branch on each outcome, so the returned bytes have
    // to be a separate copy.
    u8* edited = w->getEditedContent();
    u8* out = nullptr;
    if (!edited || n == 0) {
      *error = byPosition(
          display, "The content of top display is empty or\nthere is not enough memory to get it.",
          "The content of bottom display is empty or\nthere is not enough memory to get it.",
          "The content of display is empty or\nthere is not enough memory to get it.");
    } else if (start >= d) {
      *error =
          byPosition(display, " Content of top display is not valid (cursor out of the content).",
                     " Content of bottom display is not valid (cursor out of the content).",
                     " Content of display is not valid (cursor out of the content).");
    } else {
      // start is below d here, so the subtraction cannot wrap. An item of 1024 bytes at offset 512
      // in 1024 bytes of data gives a count of 512.
      u64 count = n < d - start ? n : d - start;
      out = copyOf(edited + start, count);
      if (out)
        *length = count;
      else
        *error = noMemory;
    }
    free(edited);
    return out;
  }
  // The hex window wins over the file viewer when both exist. replaceBytes follows the same order,
  // so the compared bytes go back to the control they came from.
  if (hexWindow || fileViewer) {
    u64 n = 0;
    u8* bytes = (hexWindow ? hexWindow : fileViewer)->view->contentBuffer(&n, true);
    u8* out = bytes && n ? copyOf(bytes, n) : nullptr;
    if (out)
      *length = n;
    else
      *error = noMemory;
    return out;
  }
  // strlen gives the length, so the terminating zero is not among the compared bytes.
  if (fileEditor) {
    char* text = fileEditor->editor->getText();
    u64 n = text ? strlen(text) : 0;
    u8* out = n ? copyOf(reinterpret_cast<const u8*>(text), n) : nullptr;
    free(text);
    // n separates the two failures: with a non-zero length only the copy can have failed, while
    // zero means an empty or unobtainable text.
    if (out)
      *length = n;
    else
      *error = n ? noMemory
                 : byPosition(display,
                              "The content of top display is empty or\nthere is not enough "
                              "memory to get it.",
                              "The content of bottom display is empty or\nthere is not enough "
                              "memory to get it.",
                              "The content of display is empty or\nthere is not enough memory "
                              "to get it.");
    return out;
  }
  *error = byPosition(
      display, "Content cannot be obtained if top display is empty or in \"Explore\" mode.",
      "Content cannot be obtained if bottom display is empty or in \"Explore\" mode.",
      "Content cannot be obtained if display is empty or in \"Explore\" mode.");
  return nullptr;
}

// ---------------------------------------------------------------- replace after compare

void DisplayContent::replaceBytes(u64 count, const u8* bytes) {
  // Pending changes are handled before the arguments are looked at, so this step happens even when
  // the replacement is then refused.
  saveChanges();
  if (count == 0 || !bytes) {
    printError(byPosition(display, "An empty content cannot be set in top display.",
                          "An empty content cannot be set in bottom display.",
                          "An empty content cannot be set."));
    return;
  }
  const char* title = byPosition(display, "Not same size for top display",
                                 "Not same size for bottom display", "Not same size");
  const char* question =
      "Size of new buffer is not the same than currently displayed one.\n"
      "In excess bytes will be ignored or missing bytes will keep their\n"
      "previous value.\nDo you want to continue?";
  // The bytes go into the shared buffer at the item's offset, and the structure view is then
  // rebuilt from it, because its rows were made from the old values.
  if (structureView && buffer) {
    FileSystemWindow* w = structureView;
    u64 n = w->root ? w->root->getSize() : 0, start = w->chunkStartOffset;
    // start is compared with size first so that size - start cannot wrap. With size 1024, start
    // 512 and an item of 512 bytes, 512 new bytes just fit and are copied without a question.
    if (count == n && start < size && count <= size - start) {
      memcpy(buffer + start, bytes, size_t(count));
    } else {
      // The view is inactive while the question is on screen and is activated again whatever the
      // answer, before any return.
      deactivateView();
      bool yes = userInterface && userInterface->askQuestion(title, question, nullptr, false);
      activateView();
      if (!yes || start >= size) return;
      // The copy stops at the smallest of three limits: the bytes given, the room left in the
      // buffer and the item's size. For count 600, size 1024, start 512 and an item of 256 bytes,
      // k goes from 512 to 256.
      u64 k = count < size - start ? count : size - start;
      if (n < k) k = n;
      memcpy(buffer + start, bytes, size_t(k));
    }
    modified = 1;
    FileSystemWindow* old = structureView;
    // Cleared before the rebuild so that the test below tells whether showStructureView made a new
    // view. When it did not, the hex view takes its place and the user still sees the content.
    structureView = nullptr;
    removeWindow(old);
    showStructureView();
    if (!structureView) showHexView();
    return;
  }
  const char* noMemory =
      byPosition(display, "There is not enough memory to update content of top display.",
                 "There is not enough memory to update content of bottom display.",
                 "There is not enough memory to update content of display.");
  if (!hexWindow && fileViewer) {
    replaceViewerBytes(count, bytes, title, question, noMemory);
    return;
  }
  if (!hexWindow && fileEditor) {
    replaceEditorText(count, bytes, noMemory);
    return;
  }
  if (hexWindow) {
    BinView* view = hexWindow->view;
    u64 w = 0;
    // Called for the length alone: w receives the number of bytes the window holds now.
    view->contentBuffer(&w, true);
    bool ok;
    if (w != count) {
      deactivateView();
      bool yes = userInterface && userInterface->askQuestion(title, question, nullptr, false);
      activateView();
      if (!yes) return;
      // With a buffer the new bytes cover its beginning and the view is given the full size again.
      // For size 512 and count 300, bytes 300 to 511 keep their value; for count 700, the last 188
      // are dropped.
      if (buffer) {
        memcpy(buffer, bytes, size_t(count < size ? count : size));
        ok = view->setContent(size, buffer, true);
      } else {
        ok = view->setContent(count, bytes, true);
      }
    } else {
      ok = view->setContent(count, bytes, true);
    }
    if (!ok) {
      printError(noMemory);
      return;
    }
    // The bytes came from elsewhere: every byte of the window is offered for writing (the
    // unchanged ones are written with their own value).
    if (view->isEditable()) view->markAllChanged();
    return;
  }
  printError(byPosition(
      display, "Content cannot be updated if top display is empty or in \"Explore\" mode.",
      "Content cannot be updated if bottom display is empty or in \"Explore\" mode.",
      "Content cannot be updated if display is empty or in \"Explore\" mode."));
}

// The file viewer takes the bytes like the hex window; a file held whole in memory takes
// them without a question, whatever their count. When the count is the one shown, only the
// bytes that differ count as changed, so that saving writes nothing else into the file.
void DisplayContent::replaceViewerBytes(u64 count, const u8* bytes, const char* title,
                                        const char* question, const char* noMemory) {
  BinView* view = fileViewer->view;
  u64 w = 0;
  view->contentBuffer(&w, true);
  bool inMemory = view->isInMemory();
  // An in-memory file can change length freely, so only a file shown through a window needs the
  // user's agreement to a different count.
  if (w != count && !inMemory) {
    deactivateView();
    bool yes = userInterface && userInterface->askQuestion(title, question, nullptr, false);
    activateView();
    if (!yes) return;
  }
  if (w == count && view->isEditable()) {
    // The destination is a position in the file: an in-memory file starts at 0, whereas a windowed
    // one starts where its window currently lies.
    view->writeBytes(inMemory ? 0 : view->windowStart, count, bytes, false);
    return;
  }
  if (!view->setContent(count, bytes, true)) {
    printError(noMemory);
    return;
  }
  // Reached after a whole replacement, where no byte-by-byte comparison was made, so all bytes are
  // offered for writing as in the hex window.
  if (view->isEditable()) view->markAllChanged();
}

// The text is replaced as a whole or not at all: the bytes are checked and the copy is allocated
// before the editor is touched.
void DisplayContent::replaceEditorText(u64 count, const u8* bytes, const char* noMemory) {
  // A zero byte would end the string early. It is refused together with 0x07 and 0x08, and one
  // such byte anywhere rejects the whole replacement.
  for (u64 i = 0; i < count; i++) {
    if (bytes[i] == 0x00 || bytes[i] == 0x07 || bytes[i] == 0x08) {
      printError(byPosition(display,
                            "The type of editor of top display cannot handle\nbinary characters.",
                            "The type of editor of bottom display cannot handle\nbinary characters.",
                            "The type of editor cannot handle binary characters."));
      return;
    }
  }
  // One byte more than count is needed for the terminator; the limit test comes first so that
  // count + 1 stays a reasonable size.
  char* text = count < kCopyLimit ? static_cast<char*>(malloc(size_t(count) + 1)) : nullptr;
  if (!text) {
    printError(noMemory);
    return;
  }
  memcpy(text, bytes, size_t(count));
  text[size_t(count)] = 0;
  // The editor is told the number of lines, which is one more than the number of line ends of all
  // four kinds: three line ends make four lines.
  LineEndCounts ends = countLineEnds(text, count);
  fileEditor->setText(text, ends.lf + ends.cr + ends.lfcr + ends.crlf + 1);
  fileEditor->markModified();
  free(text);
}

// ---------------------------------------------------------------- host files

bool DisplayContent::saveOrLoadFile(bool load, bool raw) {
  // Loading overwrites the buffer, so pending changes are dealt with first. Saving needs the edits
  // still held by the view, which are collected before any byte is written.
  if (load)
    saveChanges();
  else
    collectViewEdits(true);
  deactivateView();
  TextUserInterface* ui = textInterface();
  // The view was deactivated just above, so this early exit has to activate it again as the normal
  // end does.
  if (!ui) {
    activateView();
    return false;
  }
  const char* title = load  ? "Load file content"
                      : raw ? "Save content to file"
                            : "Save content as text";
  // Creating a directory is offered only when saving, and the mount report only in an interactive
  // session. The chooser stays open during the transfer and is closed at the end of the method.
  ui->openFileChooser(title, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                      nullptr, ui->isInteractive() ? reportMountCallback : nullptr,
                      load ? nullptr : createDirectoryDialog, nullptr, nullptr);
  IO_File* file = nullptr;
  char* name = ui->chooseFile(false, nullptr, load ? OPEN_MODE_READ : OPEN_MODE_CREATE, false,
                              nullptr, nullptr, &file);
  bool result = false;
  if (name && file) {
    u32 width = textMessageWidth();
    if (load) {
      u64 s = file->getSize();
      bool go = true;
      // s becomes the number of bytes to read. A file of 700 bytes for a content of 512 is cut to
      // 512; one of 300 leaves s at 300, and bytes 300 to 511 stay as they are.
      if (s > size) {
        go = ui->askQuestion("Information",
                             "File is bigger than content size.\nDo you want to load it despite "
                             "this\n(only needed size will be loaded)?",
                             nullptr, true);
        s = size;
      } else if (s < size) {
        go = ui->askQuestion("Information",
                             "File is smaller than content size.\nDo you want to load it despite "
                             "this\n(bytes not present in file will keep their current value)?",
                             nullptr, true);
      }
      if (go) {
        IO_Driver* driver = file->getDriver();
        // Cleared before the transfer so that an older error is not reported as the cause of a
        // short read.
        driver->clearError();
        u64 done = 0;
        // A read may deliver less than asked, so the loop goes on from where it stopped; zero
        // bytes means the end or an error.
        while (done < s) {
          size_t got = file->read(buffer + done, size_t(s - done));
          if (got == 0) break;
          done += got;
        }
        if (done < s)
          showAndFree(
              driver->errorMessage("Not whole content was read in file%s:%s.", name, true, width));
        // True as soon as the user agreed, even after a short read, because part of the buffer may
        // already have changed.
        result = true;
      }
      IO_Wrapper::close(file);
    } else if (raw) {
      IO_Driver* driver = file->getDriver();
      driver->clearError();
      // A windowed content goes out a piece at a time, its edits included.
      const u64 kPiece = 0x100000;
      u64 done = 0, pieceStart = 0, pieceLength = 0;
      bool unread = false;
      u8* piece = windowed ? static_cast<u8*>(allocateMemory(kPiece)) : nullptr;
      while (done < size) {
        const u8* from = nullptr;
        u64 want = size - done;
        if (windowed) {
          // A new piece is read only when the previous one is used up. If a write takes 0x40000
          // bytes of a 0x100000 piece, the next turn offers the remaining 0xC0000 from memory.
          if (done >= pieceStart + pieceLength) {
            pieceStart = done;
            pieceLength = want < kPiece ? want : kPiece;
            if (!windowed->readContent(pieceStart, piece, pieceLength)) {
              unread = true;
              break;
            }
          }
          from = piece + (done - pieceStart);
          want = pieceStart + pieceLength - done;
        } else {
          from = buffer + done;
        }
        size_t put = file->write(from, size_t(want));
        if (put == 0) break;
        done += put;
      }
      free(piece);
      // A failed read of the content is told apart from a failed write, since the file's driver
      // can only explain the latter.
      if (unread)
        printError("Error reading sectors.");
      else if (done < size)
        showAndFree(
            driver->errorMessage("Not whole content was written in file%s:%s.", name, true, width));
      if (!IO_Wrapper::close(file))
        showAndFree(IO_Wrapper::formatError("Error on closing file%s:%s.", name, true, width));
      result = true;
    } else {
      IO_Driver* driver = file->getDriver();
      // From here on the file is closed through the writer, which both branches below do before it
      // is deleted.
      BufferedWriter* writer = new BufferedWriter(file);
      if (!structureView) {
        printError("Trying to save displayed content as text\nwhen this one is not detailed.");
        writer->close();
      } else {
        result = true;
        bool written = structureView->saveAsText(writer);
        if (!written) {
          // A save stopped by the user fails like any other, so the cancel flag decides which
          // message is shown.
          ExploreUserInterface* explore = display ? display->getUserInterface() : nullptr;
          if (explore && explore->cancelRequested)
            printError("Not whole content was written due to cancel request.");
          else
            showAndFree(driver->errorMessage("Not whole content was written in file%s:%s.", name,
                                             true, width));
          clearTransferCancel();
        }
        // A failed write already said so; the close then fails for the same reason.
        if (!writer->close() && written)
          showAndFree(driver->errorMessage("Error on closing file%s:%s.", name, true, width));
      }
      delete writer;
    }
  }
  free(name);
  ui->closeFileChooser();
  activateView();
  return result;
}

// ---------------------------------------------------------------- the compare window

namespace {

// The compare hooks take plain functions, so this one and the next only pass the call on to the
// content.
u8* contentCopy(DisplayContent* content, u64* length, const char** error) {
  return content->copyBytes(length, error);
}

void contentReplace(DisplayContent* content, u64 count, const u8* bytes) {
  content->replaceBytes(count, bytes);
}

// A plain copy of a changed side: null with *noMemory when it cannot be had.
u8* sideCopy(const u8* bytes, u64 n, bool* noMemory) {
  u8* out = n < kCopyLimit ? static_cast<u8*>(malloc(size_t(n ? n : 1))) : nullptr;
  if (!out) {
    *noMemory = true;
    return nullptr;
  }
  if (n) memcpy(out, bytes, size_t(n));
  return out;
}

// The output arguments are written only after OK and only for a side that was modified, so the
// caller must set them beforehand. Returned copies are malloc blocks, and a failed copy sets that
// side's flag while the result stays true.
bool runCompare(const Rectangle& area, u64 leftSize, const u8* left, u64 rightSize, const u8* right,
                const char* help, u8** newLeft, u64* newLeftSize, u8** newRight, u64* newRightSize,
                bool* noMemoryLeft, bool* noMemoryRight) {
  TextUserInterface* ui = textInterface();
  if (!ui) return false;
  FenetreCmpView* window = new FenetreCmpView("Compare", "Top", "Bottom", leftSize, left, rightSize,
                                              right, true, area, nullptr);
  window->setKeyBinding(CMD_OK, KC_ENTER);
  window->setKeyBinding(CMD_CANCEL, KC_ESC);
  window->setKeyBinding(CMD_HELP, KC_F1);
  ui->showDialog(window);
  u32 command;
  // Help returns to the same window with its edits intact; any other command ends the loop, and
  // only CMD_OK keeps the changes.
  for (;;) {
    command = window->run();
    if (command != CMD_HELP) break;
    ui->showHelp(help);
  }
  bool ok = command == CMD_OK;
  if (ok) {
    BinaryCmpView* view = window->view;
    if (view->isLeftModified()) {
      *newLeft = sideCopy(view->leftBytes, view->leftSize, noMemoryLeft);
      *newLeftSize = view->leftSize;
    }
    if (view->isRightModified()) {
      *newRight = sideCopy(view->rightBytes, view->rightSize, noMemoryRight);
      *newRightSize = view->rightSize;
    }
  }
  // Removed last, because the modified bytes are copied out of the window's view above.
  ui->removeDialog(window);
  return ok;
}

}  // namespace

// Fills the hooks through which the compare command reaches this code, and installs the
// calculator's as well. It has to run before either is used.
void installContentExchange() {
  compareHooks.copyBytes = contentCopy;
  compareHooks.replaceBytes = contentReplace;
  compareHooks.run = runCompare;
  installCalculator();
}
