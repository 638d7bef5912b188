// An open regular host file of the Windows host driver, on the Win32 table. Every transfer
// is one positioned ReadFile or WriteFile at the file's own position (the handle's file
// pointer is never used for it), split at the file's block size so that every piece after
// the first starts on a block boundary. Windows 9x takes no offset on files: there a
// transfer sets the file pointer first and moves from it, one SetFilePointer per transfer.
// A seek inside the size known to the file (its size at open, grown by its writes,
// refreshed by getSize) makes no call at all; the system's size is asked only for a seek,
// or a change in place, that goes past it. Written on the mirrors so that the calls it
// makes are also counted outside Windows.
#ifndef QV_HOSTS_WIN32_POSITIONED_FILE_H
#define QV_HOSTS_WIN32_POSITIONED_FILE_H

#include "platform/win32/win32_api.h"
#include "support/io_driver.h"

namespace win32 {

class PositionedFile : public IO_File {
 public:
  // Takes the handle over; `size` is the file's size at open, `blockSize` a multiple of
  // 512 (0 counts as 512).
  PositionedFile(IO_Driver* driver, u32 openMode, W32Handle handle, u64 size, u32 blockSize);
  // A file that was not closed is flushed and closed.
  ~PositionedFile() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;
  u64 getPosition() override;
  bool close() override;
  // The writer's lock (one byte far past the end of the file, see host_files.h): a second
  // program that opens the file for writing fails to take it and goes on read-only, while
  // reading handles, which the share mode allows, keep reading.
  bool lockForWriting() override;

 protected:
  // Puts `replacement` in place of the handle, which is flushed and closed: the position
  // goes back to 0 (the end of the file in append mode), the known size is the system's,
  // and the writer's lock, where one was held, is taken again on the new handle.
  void replaceHandle(W32Handle replacement);

 private:
  bool setPointer(u64 to);
  bool askSize();
  size_t transfer(bool writing, u8* buffer, size_t size);
  void failWith(u32 fallback);

  W32Handle handle;
  u64 position;
  u64 knownSize;
  u32 blockSize;
  bool locked;  // the writer's lock is held by the handle
};

}  // namespace win32

#endif
