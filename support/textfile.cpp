// The buffered writer and the text-file loader.
#include "support/textfile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/deviceio.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"

namespace {

size_t bufferAlignment() {
  u32 alignment = sectorBufferAlignment();
  return alignment != 0 && (alignment & (alignment - 1)) == 0 ? alignment : 1;
}

// Line ends and tabs normalised in place, one pass with a read and a write cursor: a CR or
// LF followed by the other one of the pair gives one LF, every other CR or LF gives one LF.
// False when a NUL, bell or backspace shows the text is binary.
bool normaliseText(char* text, size_t* length) {
  size_t n = *length;
  size_t w = 0;
  for (size_t r = 0; r < n; r++) {
    char c = text[r];
    if (c == '\n' || c == '\r') {
      char next = r + 1 < n ? text[r + 1] : 0;
      if ((next == '\n' || next == '\r') && next != c) r++;
      text[w++] = '\n';
    } else if (c == '\t') {
      text[w++] = ' ';
    } else if (c == 0 || c == 7 || c == 8) {
      return false;
    } else {
      text[w++] = c;
    }
  }
  text[w] = 0;
  *length = w;
  return true;
}

}  // namespace

// --- BufferedWriter ----------------------------------------------------------------------

BufferedWriter::BufferedWriter(IO_File* fileIn)
    : file(fileIn), failed(false), fill(0), buffer(BUFFERED_WRITER_BLOCK, bufferAlignment()), failedError(0) {
  memset(buffer.aligned, 0, BUFFERED_WRITER_BLOCK);
}

BufferedWriter::~BufferedWriter() { close(); }

IO_Driver* BufferedWriter::getDriver() const { return file ? file->getDriver() : nullptr; }

void BufferedWriter::fail() {
  failed = true;
  failedError = file->getDriver()->getError();
}

size_t BufferedWriter::write(const void* data, size_t n) {
  if (failed || file == nullptr) return 0;
  const u8* from = (const u8*)data;
  size_t accepted = 0;
  size_t room = BUFFERED_WRITER_BLOCK - fill;
  if (fill > 0 && n >= room) {
    memcpy(buffer.aligned + fill, from, room);
    if (file->write(buffer.aligned, BUFFERED_WRITER_BLOCK) != BUFFERED_WRITER_BLOCK) {
      fail();
      return 0;
    }
    accepted = room;
    fill = 0;
    n -= room;
  }
  if (n >= BUFFERED_WRITER_BLOCK) {
    // Whole blocks go straight from the caller's data.
    size_t whole = n & ~(size_t)(BUFFERED_WRITER_BLOCK - 1);
    size_t written = file->write(from + accepted, whole);
    if (written != whole) {
      fail();
      return accepted + written;
    }
    accepted += whole;
    n -= whole;
  }
  memcpy(buffer.aligned + fill, from + accepted, n);
  fill += n;
  accepted += n;
  return accepted;
}

bool BufferedWriter::close() {
  if (file == nullptr) return true;
  bool result = true;
  u32 writeError = 0;
  if (failed) {
    // The short count of that write may have gone unnoticed: the close says it again.
    result = false;
    writeError = failedError;
  } else if (fill > 0 && file->write(buffer.aligned, fill) != fill) {
    result = false;
    writeError = file->getDriver()->getError();
  }
  fill = 0;
  IO_File* closing = file;
  file = nullptr;
  IO_Driver* driver = closing->getDriver();
  if (!IO_Wrapper::close(closing)) {
    result = false;
    driver->setError(driver->effectiveError(writeError));
  } else if (!result) {
    driver->setError(writeError != 0 ? writeError : (u32)EIO);
  }
  return result;
}

// --- loadTextFile ------------------------------------------------------------------------

char* loadTextFile(const char* path, IO_File* file, u32 limit, bool* error) {
  bool ignored;
  if (error == nullptr) error = &ignored;
  *error = false;
  if (file == nullptr) {
    if (path != nullptr) file = IO_Wrapper::openFile(path, OPEN_MODE_READ, nullptr, nullptr);
    if (file == nullptr) {
      *error = true;
      return IO_Wrapper::formatError("Error opening/creating file%s:%s.", path, true, textMessageWidth());
    }
  }
  IO_Driver* driver = file->getDriver();
  driver->clearError();
  u64 size = file->getSize();
  char* text = nullptr;
  bool readFailed = driver->getError() != 0;
  if (readFailed) {
    // The size could not be known: the driver's code tells why.
  } else if (size >= limit) {
    driver->setError(EFBIG);
    readFailed = true;
  } else if (size > MAX_ALLOCATION_SIZE || (text = (char*)malloc((size_t)size + 1)) == nullptr) {
    driver->setError(ENOMEM);
    readFailed = true;
  } else if (file->read(text, (size_t)size) != size) {
    if (driver->getError() == 0) driver->setError(EIO);
    free(text);
    text = nullptr;
    readFailed = true;
  }
  char* result;
  if (readFailed) {
    *error = true;
    result = driver->errorMessage("Error on reading file%s:%s.", path, true, textMessageWidth());
  } else {
    size_t length = (size_t)size;
    text[length] = 0;
    if (normaliseText(text, &length)) {
      result = text;
    } else {
      free(text);
      *error = true;
      result = formatErrorMessage("Error on reading file%s:%s.", "file has binary content", path, true,
                                  textMessageWidth());
    }
  }
  driver->closeFile(file);
  return result;
}
