// Benchmark of the explorer window's listing: a directory of 100 000 entries on an ext4
// image listed by FenetreExplorer (rows built, sorted by name, put in the table), beside
// debugfs "ls -l" of the same directory (ratio explorer / peer; below 1.0: faster).
// Usage: bench_explorer [work folder]   (default: a folder under /tmp; about 160 MB of disk)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_explorer";
  std::string img = work + "/bench.img";
  sh("rm -rf " + work + " && mkdir -p " + work);
  printf("preparing an ext4 image with a directory of 100000 entries...\n");
  fflush(stdout);
  if (sh("mke2fs -q -F -t ext4 -O none,filetype,dir_index,extents,flex_bg -b 1024 -N 110000 " +
         img + " 160M") != 0)
    return 1;
  int fd = ::open(img.c_str(), O_RDWR);
  struct stat st;
  fstat(fd, &st);
  FileSupport* support = new FileSupport(fd, (u64)st.st_size / 512);
  support->openOnce();
  u8 failed = 1;
  Ext2_Driver* d = new Ext2_Driver(support, failed, nullptr, false);
  if (failed) {
    fprintf(stderr, "mount failed: %s\n", d->errorText());
    return 1;
  }
  // Filled through the driver in a shuffled order (mke2fs -d takes minutes for this many
  // names in one directory); e2fsck checks the result before anything is timed.
  if (!d->makeDirectory("/large", nullptr)) return 1;
  IO_Dir* dir = d->openDirectory("/large");
  Ext2_Repertoire* e2 = dynamic_cast<Ext2_Repertoire*>(dir);
  if (!e2) return 1;
  for (int i = 0; i < 100000; i++) {
    Ext2Inode* inode = nullptr;
    if (!e2->createEntry(nameOf(i).c_str(), FILE_TYPE_REGULAR, inode)) {
      fprintf(stderr, "create failed: %s\n", d->errorText());
      return 1;
    }
    delete inode;
  }
  d->closeDirectory(dir);
  if (!d->flush()) return 1;
  printf("directory filled\n");
  fflush(stdout);
  d->release();
  support->closeIfUnused();
  support->release(0);
  ::close(fd);
  if (sh("e2fsck -fn " + img + " > /dev/null 2>&1") != 0) {
    fprintf(stderr, "e2fsck finds damage in the prepared image\n");
    return 1;
  }

  fd = ::open(img.c_str(), O_RDONLY);
  fstat(fd, &st);
  support = new FileSupport(fd, (u64)st.st_size / 512, false);
  support->openOnce();
  d = new Ext2_Driver(support, failed, nullptr, true);
  if (failed) return 1;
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
  if (rows != 100001) fprintf(stderr, "listed %llu rows\n", (unsigned long long)rows);
  double peer = timeCommand("debugfs -R 'ls -l /large' " + img + " > /dev/null 2>&1", 3);
  printf("explorer lists 100000 entries: %.3f s, debugfs ls -l %.3f s (ratio %.2f)\n", best, peer,
         best / peer);
  delete explorer;
  d->release();
  return 0;
}
