// What the filesystem benchmarks share: an image file seen as a support of 512-byte
// sectors, a monotonic clock, running shell commands, and timing them against a peer tool.
#ifndef QV_BENCH_COMMON_H
#define QV_BENCH_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

#endif
