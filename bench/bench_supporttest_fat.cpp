// Benchmark of the FAT32 detection test on a large volume against fsck.fat -n of the same
// image, in the same run: a sparse image of several GiB made by mkfs.fat, tested through a
// support of its 512-byte sectors. The test reads the boot sector and the first sector of
// each FAT, the checker the whole FATs and the directories, so the ratio shows what the
// test costs beside a full check.
// Prints each time and the ratio test / fsck.fat (below 1.0: the test is faster).
// Usage: bench_supporttest_fat [work folder] [GiB]   (default: a folder under /tmp, 8 GiB;
// the image is sparse and takes a few MiB of disk)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
#include "structviews/supporttest_fat.h"

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_supporttest_fat";
  unsigned long long gib = argc > 2 ? strtoull(argv[2], nullptr, 10) : 8;
  if (gib == 0) gib = 8;
  std::string img = work + "/fat32.img";
  sh("rm -rf " + work + " && mkdir -p " + work);
  printf("preparing a sparse FAT32 image of %llu GiB...\n", gib);
  fflush(stdout);
  if (sh("truncate -s " + std::to_string(gib) + "G " + img) != 0) return 1;
  if (sh("mkfs.fat -F 32 " + img + " >/dev/null") != 0) return 1;

  int fd;
  Support_Bloc* support = openImage(img, false, fd);
  if (!support) return 1;

  // Best of many rounds: one round takes far less than the clock's noise.
  const int rounds = 200;
  double best = 1e9;
  bool passed = true;
  for (int i = 0; i < rounds; i++) {
    double t0 = now();
    ExpectedValuesLists* lists = testFatDetectionOn(32, support, nullptr);
    double t = now() - t0;
    passed = passed && allChecksPassed(*lists) && lists->getCount() == 3;
    delete lists;
    if (t < best) best = t;
  }
  if (!passed) {
    fprintf(stderr, "the FAT32 test did not accept the volume mkfs.fat made\n");
    return 1;
  }
  double fsck = timeCommand("fsck.fat -n " + img + " >/dev/null", 3);
  if (fsck < 0) return 1;
  printf("FAT32 test of a %llu GiB volume: %.6f s (best of %d)\n", gib, best, rounds);
  printf("fsck.fat -n of the same image:    %.6f s (best of 3)\n", fsck);
  printf("ratio test / fsck.fat: %.6f\n", best / fsck);
  closeImage(support, fd);
  sh("rm -rf " + work);
  return 0;
}
