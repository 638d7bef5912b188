// The hex view of an open file.
#include "views/filebinview.h"

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "support/io_driver.h"

// Ties the content window of a hex view to an open file: one override fills the window from the
// file, the other brings changes back. Both report a failure as a heap text from the file's driver
// and success as null. Writing back may first ask the user, then joins neighbouring changed units
// and hands each run to writeRange. The view only borrows the file, which must stay open as long
// as the view uses it.
FileBinView::FileBinView(IO_File* f, u64 n, const u8* data, u8 isEditable, const Rectangle* r,
                         ObjetEcran* parent)
    : BinView(n, data, isEditable, r, parent), file(f) {}

namespace {

char* fileError(IO_File* file, const char* format) {
  return file->getDriver()->errorMessage(format, nullptr, true, 0);
}

}  // namespace

char* FileBinView::internalUpdateContent(uint8_t* buffer, uint64_t offset, size_t length) {
  if (!file)
    unexpectedCall("virtual char* FileBinView::internalUpdateContent(uint8_t*, uint64_t, size_t)");
  if (!file->seek(offset)) return fileError(file, "Error on seeking into file%s:%s.");
  // A short read is an error too, so the requested range must lie inside the file.
  if (file->read(buffer, length) != length) return fileError(file, "Error on reading file%s:%s.");
  return nullptr;
}

bool FileBinView::writeRange(const uint8_t* buffer, uint64_t offset, size_t length,
                             char** error) {
  if (!file->seek(offset)) {
    *error = fileError(file, "Error on seeking into file%s:%s.");
    return false;
  }
  // From here the explorer re-reads the directory, even when the write fails.
  markWritten();
  if (file->modify(buffer, length) != length) {
    *error = fileError(file, "Error on writing file%s:%s.");
    return false;
  }
  return true;
}

char* FileBinView::internalWriteContentBack(const uint8_t* buffer, uint64_t offset, size_t length,
                                            T_WriteContentReason reason) {
  // A read-only view reports success without writing anything.
  if (!editable) return nullptr;
  if (!file)
    unexpectedCall(
        "virtual char* FileBinView::internalWriteContentBack(const uint8_t*, uint64_t, size_t, "
        "BinView::T_WriteContentReason)");
  // The question stays null for an explicit save, which is therefore written without asking.
  const char* question = nullptr;
  if (reason == REASON_SWAP_OUT)
    question =
        "Content was modified and will be swapped out from memory.\nDo you want to write "
        "changes (they will be lost else)?";
  else if (reason == REASON_EXIT)
    question = "File has been modified without being saved.\nDo you want to save it before exiting?";
  // A refusal, or no interface to ask through, drops the changes and still returns null: it is not
  // an error.
  if (question && !(userInterface && userInterface->askQuestion("Information", question, nullptr, true)))
    return nullptr;
  // Only the 16-byte units that changed are written: the bytes around them stay untouched
  // on the medium (a hole of a sparse file stays a hole).
  char* error = nullptr;
  const u64 unit = 16;
  u64 pos = 0;
  // With length 40 and changes at bytes 3 and 20, the first two units are joined into one write of
  // 32 bytes at position 0, and the last unit, 8 bytes long, is skipped.
  while (pos < length) {
    u64 n = length - pos < unit ? length - pos : unit;
    if (!isRangeChanged(offset + pos, n)) {
      pos += n;
      continue;
    }
    u64 end = pos + n;
    while (end < length) {
      u64 m = length - end < unit ? length - end : unit;
      if (!isRangeChanged(offset + end, m)) break;
      end += m;
    }
    // The first failure ends the loop; runs before it are already in the file.
    if (!writeRange(buffer + pos, offset + pos, size_t(end - pos), &error)) return error;
    pos = end;
  }
  return nullptr;
}
