// Benchmark of the ext2 directory layer on one ext4 image with 1 KiB blocks:
//  1. 10 000 lookups by name in a hash-indexed directory of 100 000 entries and in one of
//     10 000 entries: the time per lookup should stay nearly flat (ratio near 1.0);
//  2. listing the 100 000-entry directory through the driver, beside debugfs "ls -l" and
//     fls of The Sleuth Kit (ratios driver / peer; below 1.0: the driver is faster);
//  3. opening every file of the 100 000-entry directory by its path through the driver,
//     beside debugfs "cat" of the same files in one run (ratio driver / peer).
// Usage: bench_ext2_dir [work folder]   (default: a folder under /tmp; about 200 MB of disk)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_ext2.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/ext2_htree.h"
#include "fs/ext2/inode.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

namespace {

std::string nameOf(int i) {
  char name[64];
  snprintf(name, sizeof name, "entry_%06d_of_the_directory", i);
  return name;
}

// Seconds per lookup of `lookups` names spread over the directory, best of three rounds;
// `full` asks for the whole entry (its inode read), otherwise only the place in the list.
double lookups(Ext2_Repertoire* dir, int entries, int count, bool full) {
  double best = 1e9;
  for (int round = 0; round < 3; round++) {
    double t0 = now();
    for (int i = 0; i < count; i++) {
      std::string name = nameOf((int)((long long)i * 7919 % entries));
      if (full) {
        IO_DirEntry* e = dir->findEntry(name.c_str());
        if (!e) fprintf(stderr, "missing %s\n", name.c_str());
        delete e;
      } else if (dir->indexOfName(name.c_str()) >= dir->entryCount()) {
        fprintf(stderr, "missing %s\n", name.c_str());
      }
    }
    double t = (now() - t0) / count;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_ext2_dir";
  std::string img = work + "/bench.img";
  sh("rm -rf " + work + " && mkdir -p " + work);
  printf("preparing an ext4 image with indexed directories of 100000 and 10000 entries...\n");
  fflush(stdout);
  if (sh("mke2fs -q -F -t ext4 -O none,filetype,dir_index,extents,metadata_csum,flex_bg -b 1024 -N 120000 " + img +
         " 160M") != 0)
    return 1;

  int fd;
  Support_Bloc* support = openImage(img, true, fd);
  if (!support) return 1;
  Ext2_Driver* d = mountExt2(support, false);
  if (!d) return 1;
  // The directories are filled through the driver; e2fsck checks the result before anything
  // is timed.
  u64 large = 0, small = 0;
  {
    double t0 = now();
    if (!d->makeDirectory("/large", nullptr) || !d->makeDirectory("/small", nullptr)) {
      fprintf(stderr, "mkdir failed: %s\n", d->errorText());
      return 1;
    }
    large = fillDirectory(d, "/large", 100000, nameOf);
    small = large != 0 ? fillDirectory(d, "/small", 10000, nameOf) : 0;
    if (small == 0) return 1;
    if (!d->flush()) {
      fprintf(stderr, "flush failed: %s\n", d->errorText());
      return 1;
    }
    printf("110000 names created through the driver in %.2f s\n", now() - t0);
  }
  d->release();
  closeImage(support, fd);
  if (sh("e2fsck -fn " + img + " > /dev/null 2>&1") != 0) {
    fprintf(stderr, "e2fsck finds damage in the prepared image\n");
    return 1;
  }

  support = openImage(img, false, fd);
  if (!support) return 1;
  d = mountExt2(support, true);
  if (!d) return 1;

  // 1. Lookups.
  Ext2_Repertoire* dirLarge = dynamic_cast<Ext2_Repertoire*>(d->openDirectoryById(large));
  Ext2_Repertoire* dirSmall = dynamic_cast<Ext2_Repertoire*>(d->openDirectoryById(small));
  if (!dirLarge || !dirSmall) {
    fprintf(stderr, "opendir failed: %s\n", d->errorText());
    return 1;
  }
  printf("index levels: %u (100000 entries), %u (10000 entries)\n", dirLarge->index->levels, dirSmall->index->levels);
  for (int full = 0; full < 2; full++) {
    double tLarge = lookups(dirLarge, 100000, 10000, full != 0), tSmall = lookups(dirSmall, 10000, 10000, full != 0);
    printf("10000 lookups%s: %.2f us each in 100000 entries, %.2f us each in 10000, ratio %.2f\n",
           full ? " with the entry's inode" : " of the name", tLarge * 1e6, tSmall * 1e6, tLarge / tSmall);
    fflush(stdout);
  }
  IO_Dir* closing = dirLarge;
  d->closeDirectory(closing);
  closing = dirSmall;
  d->closeDirectory(closing);

  // 2. Listing the large directory.
  double driverList = timeListing(d, "/large", 100002);
  if (driverList < 0) return 1;
  double debugfsList = timeCommand("debugfs -R 'ls -l /large' " + img + " > /dev/null 2>&1", 3);
  double flsList = timeCommand("fls -f ext4 " + img + " " + std::to_string(large) + " > /dev/null", 3);
  printf("list 100000 entries: driver %.3f s, debugfs ls -l %.3f s (ratio %.2f), fls %.3f s (ratio %.2f)\n",
         driverList, debugfsList, driverList / debugfsList, flsList, driverList / flsList);
  fflush(stdout);

  // 3. Every file of the large directory opened by its path.
  {
    std::string script = work + "/cat.script";
    FILE* f = fopen(script.c_str(), "w");
    for (int i = 0; i < 100000; i++) fprintf(f, "cat /large/%s\n", nameOf(i).c_str());
    fclose(f);
    double best = 1e9;
    for (int round = 0; round < 3; round++) {
      double t0 = now();
      for (int i = 0; i < 100000; i++) {
        std::string path = "/large/" + nameOf(i);
        IO_File* file = d->openFile(path.c_str(), OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        if (!file) {
          fprintf(stderr, "open %s failed: %s\n", path.c_str(), d->errorText());
          return 1;
        }
        char byte;
        file->read(&byte, 1);
        d->closeFile(file);
      }
      double t = now() - t0;
      if (t < best) best = t;
    }
    printf("open 100000 files by path: driver %.3f s\n", best);
    fflush(stdout);
    // One run of the peer: its lookups take minutes here.
    double debugfsCat = timeCommand("debugfs -f " + script + " " + img + " > /dev/null 2>&1", 1);
    printf("debugfs cat of the same files: %.3f s (ratio driver / debugfs %.4f)\n", debugfsCat, best / debugfsCat);
    fflush(stdout);
  }

  d->release();
  closeImage(support, fd);
  sh("rm -rf " + work);
  return 0;
}
