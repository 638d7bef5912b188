// Benchmark of the MFT record view against ntfsfix -n on the same image: a volume whose MFT
// holds at least 100,000 records (files made through the ntfs-3g mount, so root is needed),
// then
//  1. the view: $MFT's data read through the driver, the MFT record view built over it
//     and paged chunk by chunk to its last record, every chunk built as the display builds
//     it (4096 records a chunk, the default of displayed_max_nb_items), and
//  2. ntfsfix -n of the image (which reads and checks the MFT and its mirror),
// each best of three runs. Prints both times and the ratio view / ntfsfix (below 1.0: the
// view pages faster than ntfsfix checks).
// Usage: bench_ntfs_mft_view [work folder]   (default: a folder under /tmp; about 600 MB)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support_config.h"
#include "bench/bench_common.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"
#include "structviews/fswindow.h"
#include "structviews/ntfsviews.h"

namespace {

const u64 kRecords = 100000;

// Seconds to read $MFT's data and page its view to the end; *records receives the number
// of records shown; -1 on failure.
double pageView(const std::string& image, u64* records, u64* chunks) {
  int fd = open(image.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  off_t size = lseek(fd, 0, SEEK_END);
  double start = now();
  FileSupport support(fd, (u64)size / 512, false);
  u8 failed = 0;
  NTFS_Driver* driver = new NTFS_Driver(&support, failed, true);
  double seconds = -1;
  if (!failed && driver->getMftRecord()) {
    NTFS_MFT* mft = driver->getMftRecord();
    u64 bytes = mft->attributeInitializedSize(0x80, nullptr, 0);
    std::vector<u8> data(bytes);
    if (mft->readAttribute(0x80, nullptr, 0, 0, bytes, data.data()) == bytes) {
      T_NtfsViewGeometry g;
      memset(&g, 0, sizeof g);
      g.sectorSize = 512;
      g.recordSize = driver->getMftRecordBytes();
      g.clusterSize = driver->blockSize();
      g.indexRecordSize = 4096;
      // The chunk a display builds by default.
      SupportConfiguration config;
      config.setDefaults(false);
      g.displayedMaxItems = config.displayedMaxItems;
      ntfsDetachedGeometry = &g;
      FileSystemWindow* w = createNtfsMftRecordView(data.data(), bytes, nullptr, 1, 0, VIEW_EXTRA_NONE, 0,
                                                    "MFT", nullptr);
      *chunks = 1;
      while (w && w->hasNextChunk()) {
        FileSystemWindow* next = w->nextWindow(data.data());
        delete w;
        w = next;
        (*chunks)++;
      }
      *records = w ? w->lastElementNumber + 1 : 0;
      delete w;
      ntfsDetachedGeometry = nullptr;
      seconds = now() - start;
    }
  }
  driver->release();
  close(fd);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::string dir = argc > 1 ? argv[1] : "/tmp/qv_bench_ntfs_mft";
  std::string image = dir + "/mft.img", mnt = dir + "/mnt";
  if (sh("mkdir -p '" + mnt + "'") != 0) return 1;
  if (getuid() != 0) {
    fprintf(stderr, "the ntfs-3g mount that makes the records needs root\n");
    return 1;
  }
  if (access(image.c_str(), R_OK) != 0) {
    printf("making a volume of %llu files...\n", (unsigned long long)kRecords);
    if (sh("truncate -s 600M '" + image + "' && mkntfs -F -f -Q -q -c 4096 '" + image + "' >/dev/null 2>&1") != 0 ||
        sh("ntfs-3g '" + image + "' '" + mnt + "'") != 0)
      return 1;
    std::string make = "python3 -c \"import os\nfor d in range(100):\n os.mkdir('" + mnt +
                       "/d%d' % d)\n for i in range(1000): open('" + mnt + "/d%d/f%05d' % (d, i), 'w').close()\"";
    int status = sh(make);
    sh("umount '" + mnt + "'");
    if (status != 0) return 1;
  }
  double view = 1e9;
  u64 records = 0, chunks = 0;
  for (int i = 0; i < 3; i++) {
    double t = pageView(image, &records, &chunks);
    if (t < 0) {
      fprintf(stderr, "the view could not be built\n");
      return 1;
    }
    if (t < view) view = t;
  }
  double fix = timeCommand("ntfsfix -n '" + image + "' >/dev/null 2>&1", 3);
  if (fix <= 0) return 1;
  printf("MFT record view paged to the end: %llu records in %llu chunks, %.3f s\n",
         (unsigned long long)records, (unsigned long long)chunks, view);
  printf("ntfsfix -n of the same image: %.3f s\n", fix);
  printf("ratio view / ntfsfix: %.2f\n", view / fix);
  return records >= kRecords ? 0 : 1;
}
