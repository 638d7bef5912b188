// Benchmark of the MFT record view against ils -e (which reads every MFT record of the
// image) and ntfsfix -n on the same image: a volume whose MFT holds at least 100,000 records
// (files made through the ntfs-3g mount, so root is needed), then
//  1. the view: $MFT's data (the content of record 0) viewed as MFT records in a display over
//     the image's support, as View as MFT does it (its sectors read by the display content),
//     and paged with Next to its last record as the display shows it (4096 records a chunk,
//     the default of displayed_max_nb_items; see bench_display.h), and
//  2. ils -e and ntfsfix -n of the image,
// each best of three runs. Prints the times, the ratios view / ils and view / ntfsfix (below
// 1.0: the view is faster), and the peak resident memory of the process once the first chunk
// is built and after ten chunks paged, against that of ils -e.
// Usage: bench_ntfs_mft_view [work folder]   (default: a folder under /tmp; about 600 MB)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support_config.h"
#include "bench/bench_common.h"
#include "bench/bench_display.h"
#include "fs/ntfs/ntfs_explore.h"
#include "structviews/ntfsviews.h"
#include "structviews/fswindow.h"

namespace {

const u64 kRecords = 100000;

// Peak resident memory of this process so far, in MiB.
double peakMiB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Peak resident memory of the process before the view opens, at the first chunk built and
// at ten chunks paged (first round), and the bytes of $MFT's data the display holds.
double peakBeforeView = 0, peakFirstChunk = 0, peakTenChunks = 0, contentMiB = 0;

// Seconds to open $MFT's data as MFT records in a display and page the view to the end with
// Next; *records receives the number of records shown; -1 on failure.
double pageView(const std::string& image, u64* records, u64* chunks) {
  double start = now();
  int fd = -1;
  Support_Bloc* support = openImage(image, false, fd);
  if (support == nullptr) return -1;
  SupportDisplay* display = benchdisplay::newDisplay(120, 50);
  display->setSupport(support, true);
  double seconds = -1;
  if (display->currentConfiguration.detectionMode == DETECTION_NTFS) {
    if (!peakBeforeView) peakBeforeView = peakMiB();
    // $MFT's data (the content of record 0), viewed as MFT records as View as does it:
    // the sectors of the data in a location of the MFT record view's builder.
    NTFS_Explore* explore = dynamic_cast<NTFS_Explore*>(display->getDriver());
    ViewLocation* data = explore ? makeNtfsMftContentLocation(explore, &display->currentConfiguration, 0, false)
                                 : nullptr;
    BasicArray<u64>* sectors = data ? data->sectorList(data->nbSectors(512), 512) : nullptr;
    delete data;
    if (sectors) {
      display->setPendingView(new ViewLocation("MFT", 0, 0, sectors, 512, "Sector", createNtfsMftRecordView, 0,
                                               VIEW_EXTRA_NONE, 0, 0, nullptr));
      display->commitPendingView();
    }
    DisplayContent* content = display->getContent();
    if (content && content->structureView) {
      if (!contentMiB) contentMiB = content->size / 1048576.0;
      *chunks = 1;
      if (!peakFirstChunk) peakFirstChunk = peakMiB();
      while (content->structureView && content->structureView->hasNextChunk()) {
        benchdisplay::command(display, content, FSW_NEXT);
        (*chunks)++;
        if (*chunks == 11 && !peakTenChunks) peakTenChunks = peakMiB();
      }
      *records = content->structureView ? content->structureView->lastElementNumber + 1 : 0;
      seconds = now() - start;
    }
  }
  delete display;
  closeImage(support, fd);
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
  std::string ilsCommand = "ils -e '" + image + "' >/dev/null";
  double ils = timeCommand(ilsCommand, 3);
  if (ils <= 0) return 1;
  // The peer's peak memory, as /usr/bin/time reports it: a child forked from this process
  // would count this process's memory in its own peak.
  double ilsPeak = 0;
  std::string peakFile = dir + "/ils.peak";
  if (sh("/usr/bin/time -f %M -o '" + peakFile + "' " + ilsCommand) == 0) {
    FILE* f = fopen(peakFile.c_str(), "r");
    long kib = 0;
    if (f && fscanf(f, "%ld", &kib) == 1) ilsPeak = kib / 1024.0;
    if (f) fclose(f);
  }
  printf("MFT record view paged to the end: %llu records in %llu chunks, %.3f s\n",
         (unsigned long long)records, (unsigned long long)chunks, view);
  printf("ils -e of the same image: %.3f s\n", ils);
  printf("ntfsfix -n of the same image: %.3f s\n", fix);
  printf("ratio view / ils -e: %.2f (target <= 30)\n", view / ils);
  printf("ratio view / ntfsfix: %.2f\n", view / fix);
  printf("peak resident memory: %.1f MiB before the view, %.1f MiB at the first chunk, %.1f MiB "
         "after ten chunks ($MFT's %.1f MiB held by the display included); ils -e %.1f MiB\n",
         peakBeforeView, peakFirstChunk, peakTenChunks, contentMiB, ilsPeak);
  printf("memory of the view: %.1f MiB for one chunk, %.1f MiB after ten chunks (target <= 64, flat)\n",
         peakFirstChunk - peakBeforeView - contentMiB, peakTenChunks - peakBeforeView - contentMiB);
  return records >= kRecords ? 0 : 1;
}
