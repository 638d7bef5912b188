// What the filesystem benchmarks share: an image file seen as a support of 512-byte
// sectors and opened as the program opens one, a monotonic clock, running shell commands
// and reading their output, timing them against a peer tool, and timing the listing of a
// directory through a driver.
#ifndef QV_BENCH_COMMON_H
#define QV_BENCH_COMMON_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/io_driver.h"
#include "support/support_bloc.h"

// An image file opened by the benchmark; `writable` false refuses every write, for a run
// that must leave the image as the peer tools see it.
class FileSupport : public Support_Bloc {
 public:
  FileSupport(int fd, u64 sectors, bool writable = true)
      : Support_Bloc(512, 0, sectors, 63, 255, 0, 0, 0xF8, 0x80), fd(fd), writable(writable) {}
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    return pread(fd, buffer, 512ull * count, (off_t)(sector * 512)) == (ssize_t)(512ull * count);
  }
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) override {
    if (!writable) return false;
    return pwrite(fd, buffer, 512ull * count, (off_t)(sector * 512)) == (ssize_t)(512ull * count);
  }
  const char* open() override { return nullptr; }

 private:
  int fd;
  bool writable;
};

// The image at `path` as a support of its whole sectors, opened once (one read use taken)
// as the program opens a support; writes are refused unless `writable`. Null when the file
// does not open; else `fd` is its descriptor, to be closed once the support is released.
inline FileSupport* openImage(const std::string& path, bool writable, int& fd) {
  fd = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    return nullptr;
  }
  FileSupport* support = new FileSupport(fd, (u64)st.st_size / 512, writable);
  support->openOnce();  // cannot fail: the file is open already
  return support;
}
// Gives back what openImage took, once the drivers on the support are released.
inline void closeImage(FileSupport* support, int fd) {
  support->closeIfUnused();
  support->release(0);
  ::close(fd);
}

inline double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

inline int sh(const std::string& command) {
  int status = system(command.c_str());
  if (status != 0) fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
  return status;
}

// What a shell command writes on its standard output; empty when it does not start.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Best of `rounds` runs of a shell command, in seconds; -1 when one fails.
inline double timeCommand(const std::string& command, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    double t0 = now();
    if (sh(command) != 0) return -1;
    double t = now() - t0;
    if (t < best) best = t;
  }
  return best;
}

// Best of three listings of the directory at `path` through the driver, in seconds, the
// directory opened afresh each round (a directory is read whole on open); -1 when it does
// not open. A count other than `expected` entries is reported.
inline double timeListing(IO_Driver* d, const char* path, u64 expected) {
  double best = 1e9;
  for (int round = 0; round < 3; round++) {
    double t0 = now();
    IO_Dir* dir = d->openDirectory(path);
    if (!dir) {
      fprintf(stderr, "opendir failed: %s\n", d->errorText());
      return -1;
    }
    IO_DirIterator* it = dir->createIterator();
    u64 count = 0;
    while (IO_DirEntry* e = it->next()) {
      count++;
      delete e;
    }
    delete it;
    d->closeDirectory(dir);
    double t = now() - t0;
    if (count != expected) fprintf(stderr, "listed %llu entries\n", (unsigned long long)count);
    if (t < best) best = t;
  }
  return best;
}

#endif
