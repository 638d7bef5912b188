// Benchmark of the explorer window's listing: a directory of 100 000 entries on an ext4
// image listed by FenetreExplorer (rows built, sorted by name, put in the table), beside
// debugfs "ls -l" of the same directory (ratio explorer / peer; below 1.0: faster). The
// listing runs in a process of its own, so that its peak RSS is the explorer's alone and
// sits beside the peer's.
// Usage: bench_explorer [work folder]   (default: a folder under /tmp; about 160 MB of disk)
//        bench_explorer --list IMAGE OUT (only the timed listing, for a profiler)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
#include "bench/bench_ext2.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/inode.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"
#include "ui/arrayliste.h"
#include "views/explorer.h"

namespace {

std::string nameOf(int i) {
  char name[64];
  snprintf(name, sizeof name, "entry_%06d_of_the_directory", (i * 7919) % 100000);
  return name;
}

// Peak RSS of a command, as a small launcher sees it: a process forked from this large one
// would count the pages it shares with it. `--peak FILE QUIET command...` runs the command
// (output dropped, standard error too when QUIET is 1) and writes its peak RSS in KiB to FILE.
int launch(char** argv) {
  const char* file = argv[0];
  bool quiet = argv[1][0] == '1';
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      if (quiet) dup2(fd, 2);
    }
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 1;
  FILE* f = fopen(file, "w");
  if (!f) return 1;
  fprintf(f, "%ld\n", usage.ru_maxrss);
  fclose(f);
  return 0;
}

// Runs the command through the launcher; its peak RSS in MiB, -1 when it fails.
double peakOf(const char* self, const std::string& file, bool quiet, const char* const* command) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const char* args[16] = {self, "--peak", file.c_str(), quiet ? "1" : "0"};
    int n = 4;
    for (; command[n - 4] && n < 15; n++) args[n] = command[n - 4];
    args[n] = nullptr;
    execv(self, const_cast<char* const*>(args));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  long kib = -1;
  FILE* f = fopen(file.c_str(), "r");
  if (f) {
    if (fscanf(f, "%ld", &kib) != 1) kib = -1;
    fclose(f);
  }
  return kib < 0 ? -1 : kib / 1024.0;
}

// The timed part: the explorer over the image, the best of three listings of /large; the
// time in seconds goes to `out`.
int listOnly(const char* img, const char* out) {
  int fd;
  Support_Bloc* support = openImage(img, false, fd);
  if (!support) return 1;
  Ext2_Driver* d = mountExt2(support, true);
  if (!d) return 1;
  bool explorerFailed = true;
  Rectangle area = {1, 1, 120, 40};
  FenetreExplorer* explorer = new FenetreExplorer(d, kExplorerDisplayKeys, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  area, &explorerFailed);
  if (explorerFailed) return 1;
  double best = 1e9;
  for (int round = 0; round < 3; round++) {
    double t0 = now();
    explorer->enterDirectory("/large");
    double t = now() - t0;
    if (t < best) best = t;
  }
  u64 rows = explorer->fileList->getRowCount();
  if (rows != 100001) {
    fprintf(stderr, "listed %llu rows\n", (unsigned long long)rows);
    return 1;
  }
  FILE* f = fopen(out, "w");
  if (!f) return 1;
  fprintf(f, "%.6f\n", best);
  fclose(f);
  delete explorer;
  d->release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--list") return listOnly(argv[2], argv[3]);
  if (argc > 5 && std::string(argv[1]) == "--peak") return launch(argv + 2);
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_explorer";
  std::string img = work + "/bench.img";
  sh("rm -rf " + work + " && mkdir -p " + work);
  printf("preparing an ext4 image with a directory of 100000 entries...\n");
  fflush(stdout);
  if (sh("mke2fs -q -F -t ext4 -O none,filetype,dir_index,extents,flex_bg -b 1024 -N 110000 " +
         img + " 160M") != 0)
    return 1;
  int fd;
  Support_Bloc* support = openImage(img, true, fd);
  if (!support) return 1;
  Ext2_Driver* d = mountExt2(support, false);
  if (!d) return 1;
  // Filled through the driver in a shuffled order; e2fsck checks the result before anything
  // is timed.
  if (!d->makeDirectory("/large", nullptr)) return 1;
  if (fillDirectory(d, "/large", 100000, nameOf) == 0) return 1;
  if (!d->flush()) return 1;
  printf("directory filled\n");
  fflush(stdout);
  d->release();
  closeImage(support, fd);
  if (sh("e2fsck -fn " + img + " > /dev/null 2>&1") != 0) {
    fprintf(stderr, "e2fsck finds damage in the prepared image\n");
    return 1;
  }

  std::string timeFile = work + "/listing.txt", rssFile = work + "/rss.txt";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  const char* listCommand[] = {self, "--list", img.c_str(), timeFile.c_str(), nullptr};
  double oursRss = peakOf(self, rssFile, false, listCommand);
  double best = -1;
  FILE* f = fopen(timeFile.c_str(), "r");
  if (f) {
    if (fscanf(f, "%lf", &best) != 1) best = -1;
    fclose(f);
  }
  if (oursRss < 0 || best < 0) {
    fprintf(stderr, "the listing failed\n");
    return 1;
  }
  std::string peerCommand = "debugfs -R 'ls -l /large' " + img + " > /dev/null 2>&1";
  double peer = timeCommand(peerCommand, 3);
  const char* peerArgs[] = {"debugfs", "-R", "ls -l /large", img.c_str(), nullptr};
  double peerRss = peakOf(self, rssFile, true, peerArgs);
  printf("explorer lists 100000 entries: %.3f s, debugfs ls -l %.3f s (ratio %.2f)\n", best, peer,
         best / peer);
  printf("peak RSS: explorer %.1f MiB, debugfs ls -l %.1f MiB\n", oursRss, peerRss);
  return 0;
}
