// Benchmark of the ext2 structure views against e2fsck: on a sparse ext4 image of 32,768
// groups (1 KiB blocks, 256 blocks a group, 8 GiB) holding a directory of many names,
// the inode table of every group is opened in a display as a user's display opens it (read
// through the image's support, built, placed and shown; see bench_display.h), and the
// directory's view is paged from its first chunk to its last; beside them e2fsck -fn checks
// the same image. Then the inode table of one group of 8,192 inodes (an ext4 of 4 KiB
// blocks, as a large volume has them) is opened in a display and paged to its second chunk
// with Next, beside e2fsck -fn of that image. Prints each time and the ratio view / e2fsck.
// Usage: bench_ext2_views [work folder]   (default: a folder under /tmp; the image of a work
// folder given is kept and used again by the next run). QV_BENCH_GROUPS=N opens only the
// first N groups' tables, so that a profile of the large table is not drowned by them.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/support_display.h"
#include "structviews/view_builders.h"
#include "bench/bench_common.h"
#include "bench/bench_display.h"
#include "fs/ext2/superblock.h"
#include "structviews/fswindow.h"

namespace {

// Names of the big directory. mke2fs -d adds them one by one to a linear directory, which
// takes minutes past a few tens of thousands; QV_BENCH_NAMES asks for more (100000).
long kNames = getenv("QV_BENCH_NAMES") ? atol(getenv("QV_BENCH_NAMES")) : 20000;

std::vector<u8> readBlocks(int fd, u64 first, u64 count, u32 blockSize) {
  std::vector<u8> b(count * blockSize);
  if (pread(fd, b.data(), b.size(), (off_t)(first * blockSize)) != (ssize_t)b.size()) b.clear();
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_ext2_views";
  std::string image = work + "/views.img";
  sh("mkdir -p " + work);
  struct stat st;
  if (stat(image.c_str(), &st) != 0) {
    fprintf(stderr, "making the image (%ld names, 32,768 groups)...\n", kNames);
    std::string pop = work + "/pop";
    sh("rm -rf " + pop + " && mkdir -p " + pop + "/big && cd " + pop + "/big && seq -f 'name-%06g' 1 " + std::to_string(kNames) + " | xargs touch");
    if (sh("printf '[defaults]\\n[fs_types]\\n' > " + work + "/mke2fs.conf && MKE2FS_CONFIG=" + work +
           "/mke2fs.conf mke2fs -q -F -b 1024 -g 256 -N 600000 -I 256 -O none,extent,metadata_csum,dir_index,"
           "filetype,sparse_super,flex_bg,64bit -d " + pop + " " + image + " 8G") != 0)
      return 1;
    sh("e2fsck -fyD " + image + " >/dev/null 2>&1; true");
    sh("rm -rf " + pop);
  }
  int fd;
  Support_Bloc* support = openImage(image, false, fd);
  if (!support) return 1;
  Rectangle area = {1, 1, 120, 50};
  SupportDisplay* display = benchdisplay::newDisplay(area.right, area.bottom);
  SupportConfiguration& c = display->currentConfiguration;
  c.setDefaults(false);
  c.computeAutomatic(support, true);
  if (c.detectionMode != DETECTION_EXT2) {
    fprintf(stderr, "not detected as ext2\n");
    return 1;
  }
  std::vector<u64> tables;
  {
    std::istringstream in(commandOutput("dumpe2fs " + image + " 2>/dev/null | sed -n 's/^ *Inode table at \\([0-9]*\\)-.*/\\1/p'"));
    unsigned long long b;
    while (in >> b) tables.push_back(b);
  }
  std::vector<u64> dirBlocks;
  {
    std::istringstream in(commandOutput("debugfs -R 'blocks /big' " + image + " 2>/dev/null"));
    unsigned long long b;
    while (in >> b) dirBlocks.push_back(b);
  }
  u32 bs = c.clusterSize;
  u64 tableBlocks = (u64(c.inodeSize) * c.inodesPerGroup + bs - 1) / bs;
  printf("groups %zu, inode table blocks %llu each, directory blocks %zu\n", tables.size(),
         (unsigned long long)tableBlocks, dirBlocks.size());

  // QV_BENCH_GROUPS opens only that many of the groups' tables (to profile the rest).
  size_t groups = tables.size();
  if (getenv("QV_BENCH_GROUPS") && (size_t)atol(getenv("QV_BENCH_GROUPS")) < groups) groups = atol(getenv("QV_BENCH_GROUPS"));
  double t0 = now();
  for (size_t g = 0; g < groups; g++) {
    ViewLocation location("Inode table", 0, 0, tables[g], tableBlocks, bs, "Block", createExt2InodeTableView, 1,
                          VIEW_EXTRA_NONE, g * c.inodesPerGroup + 1, 0, nullptr);
    if (benchdisplay::pageToEnd(display, support, &location) == 0) {
      fprintf(stderr, "the inode table of group %zu does not open\n", g);
      return 1;
    }
  }
  double tables_s = now() - t0;

  t0 = now();
  std::vector<u8> dir;
  for (u64 b : dirBlocks) {
    std::vector<u8> one = readBlocks(fd, b, 1, bs);
    dir.insert(dir.end(), one.begin(), one.end());
  }
  u64 chunks = 1;
  FileSystemWindow* w = createExt2IndexedDirectoryView(dir.data(), dir.size(), display, 1, 0, VIEW_EXTRA_NONE, 0,
                                                       "Directory", nullptr);
  while (w && w->hasNextChunk()) {
    FileSystemWindow* next = w->nextWindow(dir.data());
    delete w;
    w = next;
    chunks++;
  }
  delete w;
  double dir_s = now() - t0;

  double fsck_s = timeCommand("e2fsck -fn " + image + " >/dev/null 2>&1", 1);

  // One group of 8,192 inodes: its table is two chunks of the display's default size.
  std::string large = work + "/large-group.img";
  if (stat(large.c_str(), &st) != 0 &&
      sh("printf '[defaults]\\n[fs_types]\\n' > " + work + "/mke2fs.conf && MKE2FS_CONFIG=" + work +
         "/mke2fs.conf mke2fs -q -F -b 4096 -N 8192 -I 256 -O none,extent,filetype,sparse_super,flex_bg " + large +
         " 128M") != 0)
    return 1;
  int largeFd = -1;
  Support_Bloc* largeSupport = openImage(large, false, largeFd);
  if (!largeSupport) return 1;
  SupportConfiguration& lc = display->currentConfiguration;
  lc.setDefaults(false);
  lc.computeAutomatic(largeSupport, true);
  u64 largeTable = 0;
  {
    std::istringstream in(commandOutput("dumpe2fs " + large + " 2>/dev/null | sed -n 's/^ *Inode table at \\([0-9]*\\)-.*/\\1/p'"));
    unsigned long long b = 0;
    in >> b;
    largeTable = b;
  }
  u64 largeBlocks = (u64(lc.inodeSize) * lc.inodesPerGroup + lc.clusterSize - 1) / lc.clusterSize;
  const int kRounds = 5;
  u64 largeChunks = 0;
  t0 = now();
  for (int r = 0; r < kRounds; r++) {
    ViewLocation location("Inode table", 0, 0, largeTable, largeBlocks, lc.clusterSize, "Block",
                          createExt2InodeTableView, 1, VIEW_EXTRA_NONE, 1, 0, nullptr);
    largeChunks = benchdisplay::pageToEnd(display, largeSupport, &location);
    if (largeChunks == 0) return 1;
  }
  double large_s = (now() - t0) / kRounds;
  double largeFsck_s = timeCommand("e2fsck -fn " + large + " >/dev/null 2>&1", 3);
  closeImage(largeSupport, largeFd);
  printf("inode tables of every group: %.3f s\n", tables_s);
  printf("directory paged (%llu chunks): %.3f s\n", (unsigned long long)chunks, dir_s);
  printf("e2fsck -fn: %.3f s\n", fsck_s);
  if (fsck_s > 0) {
    printf("ratio inode tables / e2fsck: %.3f (target <= 30)\n", tables_s / fsck_s);
    printf("ratio directory / e2fsck: %.3f\n", dir_s / fsck_s);
  }
  printf("inode table of %u inodes opened and paged to its end (%llu chunks): %.3f s\n", lc.inodesPerGroup,
         (unsigned long long)largeChunks, large_s);
  printf("e2fsck -fn of that image: %.3f s\n", largeFsck_s);
  if (largeFsck_s > 0) printf("ratio large inode table / e2fsck: %.2f\n", large_s / largeFsck_s);
  close(fd);
  return 0;
}
