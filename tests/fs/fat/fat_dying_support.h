// A support on an image file that dies while writing: the first `budget` sectors written
// reach the file, every write after them fails.  A transfer that crosses the budget writes
// its sectors up to it and fails, as a device that stops in the middle of a transfer does.
#ifndef QV_TESTS_FS_FAT_FAT_DYING_SUPPORT_H
#define QV_TESTS_FS_FAT_FAT_DYING_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/support_bloc.h"

namespace fatfix {

class DyingSupport : public Support_Bloc {
 public:
  // Null when the image cannot be opened.
  static DyingSupport* onFile(const std::string& path, unsigned long long budget) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      ::close(fd);
      return nullptr;
    }
    return new DyingSupport(fd, (u64)st.st_size / 512, budget);
  }
  ~DyingSupport() override { ::close(fd); }

  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    if (sector >= getSectorCount() || count > getSectorCount() - sector) return false;
    return pread(fd, buffer, (size_t)count * 512, (off_t)(sector * 512)) == (ssize_t)count * 512;
  }
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) override {
    if (sector >= getSectorCount() || count > getSectorCount() - sector) return false;
    u64 left = budget > written ? budget - written : 0;
    u32 now = count < left ? count : (u32)left;
    if (now > 0 &&
        pwrite(fd, buffer, (size_t)now * 512, (off_t)(sector * 512)) != (ssize_t)now * 512)
      return false;
    written += now;
    return now == count;
  }
  bool canRetrySectorBySector() const override { return true; }
  const char* open() override { return nullptr; }
  void close() override {}

  // The writes of the driver ran out of budget.
  bool died() const { return written >= budget; }
  unsigned long long writtenSectors() const { return written; }

 private:
  DyingSupport(int fileDescriptor, u64 sectors, u64 writeBudget)
      : Support_Bloc(512, 0, sectors, 0, 0, 0, 0, 0xF8, 0x80),
        fd(fileDescriptor),
        budget(writeBudget) {}
  int fd;
  u64 budget;
  u64 written = 0;
};

}  // namespace fatfix

#endif
