// Benchmark of the FAT structure view: a FAT32 volume of about 4 million clusters, its FAT
// read from the image through the image's support and paged in the FAT view of a display
// from the first chunk to the last with Next, as a display shows it (the display's default
// of 4096 lines a chunk; see bench_display.h), beside fsck.fat -n of the same image in the
// same run. Prints both times and the ratio view / fsck.fat (below 1.0: the view is faster).
// Usage: bench_fat_view [work folder]   (default: a folder under /tmp; a sparse image of
// about 2.1 GB, of which some 40 MB are written)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/support_display.h"
#include "structviews/view_builders.h"
#include "bench/bench_common.h"
#include "bench/bench_display.h"
#include "structviews/fswindow.h"

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_fat_view";
  sh("mkdir -p " + work);
  std::string img = work + "/fat32.img";
  // One sector a cluster: 2100 MiB hold about 4.27 million clusters.
  if (sh("rm -f " + img + " && truncate -s 2100M " + img + " && mkfs.fat -F 32 -s 1 -S 512 " + img +
         " >/dev/null") != 0)
    return 1;
  int fd = open(img.c_str(), O_RDONLY);
  if (fd < 0) return 1;
  unsigned char boot[512];
  if (pread(fd, boot, 512, 0) != 512) return 1;
  u64 reserved = boot[14] | boot[15] << 8;
  u64 perFat = u64(boot[36]) | u64(boot[37]) << 8 | u64(boot[38]) << 16 | u64(boot[39]) << 24;
  u64 total = u64(boot[32]) | u64(boot[33]) << 8 | u64(boot[34]) << 16 | u64(boot[35]) << 24;
  u64 dataStart = reserved + 2 * perFat;
  u64 clusters = total - dataStart;
  printf("FAT32 image: %llu clusters, FAT of %llu sectors\n", (unsigned long long)clusters,
         (unsigned long long)perFat);

  double fsck = timeCommand("fsck.fat -n " + img + " >/dev/null", 3);
  if (fsck < 0) return 1;

  close(fd);
  Support_Bloc* support = openImage(img, false, fd);
  if (!support) return 1;
  SupportDisplay* display = benchdisplay::newDisplay(80, 25);
  display->currentConfiguration.setDefaults(false);
  display->currentConfiguration.detectionMode = DETECTION_FAT32;
  display->currentConfiguration.clusterCount = clusters;
  display->currentConfiguration.clusterSize = 512;
  double best = 1e9;
  u64 chunks = 0, lastEntry = 0;
  for (int round = 0; round < 3; round++) {
    double t0 = now();
    ViewLocation location("FAT32", 0, 0, reserved, perFat, 512, "Sector", createFat32FatView, 0,
                          VIEW_EXTRA_NONE, 0, 0, nullptr);
    chunks = benchdisplay::pageToEnd(display, support, &location);
    if (chunks == 0) return 1;
    lastEntry = clusters + 1;
    double t = now() - t0;
    if (t < best) best = t;
  }
  printf("FAT view paged to entry %llu in %llu chunks: %.3f s\n", (unsigned long long)lastEntry,
         (unsigned long long)chunks, best);
  printf("fsck.fat -n:                                %.3f s\n", fsck);
  printf("ratio view / fsck.fat: %.2f\n", best / fsck);
  delete display;
  closeImage(support, fd);
  sh("rm -f " + img);
  return 0;
}
