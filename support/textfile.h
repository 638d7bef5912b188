// Whole texts between memory and files of any driver (host files or files inside an
// explored volume): a writer that hands the file whole 64 KiB blocks, and a loader that
// reads a text file of bounded size into one string with its line ends normalised.
#ifndef QV_SUPPORT_TEXTFILE_H
#define QV_SUPPORT_TEXTFILE_H

#include <stddef.h>

#include "foundation/mempool.h"
#include "foundation/types.h"

class IO_File;
class IO_Driver;

// The unit in which the writer hands data to its file.
#define BUFFERED_WRITER_BLOCK 0x10000

class BufferedWriter {
 public:
  // Takes the file (null is allowed: nothing is then written).
  explicit BufferedWriter(IO_File* file);
  ~BufferedWriter();

  // The file's driver, whose line-end text callers format with; null without file.
  IO_Driver* getDriver() const;
  // The caller's bytes accepted (buffered or written); fewer than n after a short write,
  // 0 once a write has failed.
  size_t write(const void* data, size_t n);
  // Writes what is buffered and closes the file through the path layer. false when the
  // final write, an earlier write or the close failed; the driver then holds the error.
  bool close();

  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

 private:
  void fail();

  IO_File* file;
  bool failed;
  size_t fill;
  AlignedBuffer buffer;
  u32 failedError;  // the driver's code when a write fell short
};

// The text of a file, NUL-terminated, with CR LF, LF CR and lone CR turned into LF and
// tabs into blanks, in a block of the C library's malloc; *error false. On failure a heap
// message for the user and *error true. A file given is closed before the call returns;
// without one the path is opened read-only. limit: files of this size or more are refused.
char* loadTextFile(const char* path, IO_File* file, u32 limit, bool* error);

#endif
