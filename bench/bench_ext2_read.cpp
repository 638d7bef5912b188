// Benchmark of the ext2/3/4 driver: reading a 256 MiB file out of an ext4 image through the
// driver, against debugfs "dump" and The Sleuth Kit's icat on the same image (best of three
// runs each). Prints each time and the ratios driver / peer (below 1.0: the driver is faster).
// Usage: bench_ext2_read [work folder]   (default: a folder under /tmp; about 600 MB of disk)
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
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/bench_ext2_read";
  sh("rm -rf '" + work + "' && mkdir -p '" + work + "/root'");
  std::string image = work + "/ext4.img";
  printf("making the image...\n");
  fflush(stdout);
  if (sh("head -c 268435456 /dev/urandom > '" + work + "/root/big'") != 0) return 1;
  if (sh("printf '[defaults]\\n[fs_types]\\n' > '" + work + "/mke2fs.conf' && MKE2FS_CONFIG='" + work +
         "/mke2fs.conf' mke2fs -q -F -O none,extents,flex_bg,64bit,metadata_csum,filetype,sparse_super,huge_file "
         "-b 4096 -d '" + work + "/root' '" + image + "' 320M >/dev/null 2>&1") != 0)
    return 1;
  sh("sync");
  int fd;
  Support_Bloc* support = openImage(image, false, fd);
  if (!support) return 1;
  std::vector<char> buffer(1 << 20);
  double best = 1e9;
  u64 total = 0;
  for (int round = 0; round < 3; round++) {
    double t0 = now();
    Ext2_Driver* d = mountExt2(support, true);
    if (!d) return 1;
    IO_File* f = d->openFile("/big", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (!f) {
      fprintf(stderr, "open failed: %s\n", d->errorText());
      return 1;
    }
    total = 0;
    for (;;) {
      size_t n = f->read(buffer.data(), buffer.size());
      total += n;
      if (n < buffer.size()) break;
    }
    d->closeFile(f);
    DriverManager::release(d);
    double t = now() - t0;
    if (t < best) best = t;
  }
  if (total != 268435456ull) {
    fprintf(stderr, "read %llu bytes\n", (unsigned long long)total);
    return 1;
  }
  double dump = timeCommand("debugfs -R 'dump /big /dev/null' '" + image + "' >/dev/null 2>&1", 3);
  double icat = timeCommand("icat '" + image + "' 12 > /dev/null", 3);
  printf("driver read of 256 MiB:  %.3f s\n", best);
  printf("debugfs dump:            %.3f s   ratio %.2f\n", dump, dump > 0 ? best / dump : 0.0);
  printf("icat:                    %.3f s   ratio %.2f\n", icat, icat > 0 ? best / icat : 0.0);
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
  close(fd);
  sh("rm -rf '" + work + "'");
  return 0;
}
