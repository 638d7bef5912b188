// What the filesystem benchmarks share: an image file opened as the program opens one, a
// monotonic clock, running shell commands and reading their output, timing them against a peer tool, and timing the listing of a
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

#include "hosts/hostfs.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"

// The image at `path` as the program's own image support over the host file, opened once
// (one read use taken) as a display opens a support, so that every sector a benchmark reads
// or writes goes the program's way: the disk-image support, the host driver and its file.
// `writable` false leaves the image to be read only (the benchmark writes nothing through
// it). Null when the image does not open; `fd` is kept for the callers' closing call.
inline Support_Bloc* openImage(const std::string& path, bool writable, int& fd) {
  fd = -1;
  if (IO_Wrapper::getHostDriver() == nullptr) {
    IO_Standard::registerType();
    IO_Driver* host = DriverManager::defaultDriver();
    IO_Wrapper::init(host);
    DriverManager::release(host);
  }
  char* error = nullptr;
  Support_Bloc* support = RawFileList::openRawFile(path.c_str(), nullptr, !writable, &error);
  if (support == nullptr) {
    fprintf(stderr, "%s: %s\n", path.c_str(), error ? error : "the image does not open");
    free(error);
    return nullptr;
  }
  const char* refused = support->openOnce();
  if (refused != nullptr) {
    fprintf(stderr, "%s: %s\n", path.c_str(), refused);
    support->release(SUPPORT_ACCESS_NONE);
    return nullptr;
  }
  return support;
}
// Gives back what openImage took, once the drivers on the support are released.
inline void closeImage(Support_Bloc* support, int) {
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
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
