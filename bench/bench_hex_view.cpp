// The raw hex view over a warm 4 GiB sparse image, each measure against a peer in the same
// run (lower is better; targets 1.2 for reading and 1.5 for searching):
//  1. reading every window of the view (128 KiB windows on 64 KiB boundaries, the way the
//     view pages through a support), against dd bs=128K of the same image;
//  2. a search for a pattern the image does not hold, against LC_ALL=C grep -c -F -a;
//  3. a search for a pattern near the end of the image, against the same grep.
//
//   bench_hex_view [image]     (without an image, one is made in $TMPDIR or /tmp)
//
// Every measure is the best of three rounds after one round that warms the page cache.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
#include "platform/deviceio.h"
#include "views/sectorbinview.h"

namespace {

const u64 kImageBytes = 4ull << 30;
const char kNear[] = "QvNearTheEndPattern";
const char kAbsent[] = "QvAbsentFromTheImage";

double best(int rounds, double (*run)(SectorBinView&, const char*), SectorBinView& view,
            const char* pattern) {
  double b = 1e9;
  run(view, pattern);
  for (int i = 0; i < rounds; i++) {
    double t = run(view, pattern);
    if (t < b) b = t;
  }
  return b;
}

// Windows one 64 KiB step apart, as scrolling reaches them (each keeps the half it shares
// with the one before), or one whole window apart.
double readWindowsStep(SectorBinView& view, u64 step) {
  view.loadContentWindow(view.size);
  double t0 = now();
  for (u64 offset = 0; offset < view.size; offset += step) view.loadContentWindow(offset);
  return now() - t0;
}
double readWindows(SectorBinView& view, const char*) { return readWindowsStep(view, 0x10000); }
double readWholeWindows(SectorBinView& view, const char*) {
  return readWindowsStep(view, view.windowCapacity);
}

double searchFromStart(SectorBinView& view, const char* pattern) {
  view.moveCursorTo(0);
  double t0 = now();
  view.search(reinterpret_cast<const u8*>(pattern), strlen(pattern), false, true, false, nullptr);
  return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  // The transfer limits the program sets at its start.
  initTransferLimits();
  std::string image;
  bool made = false;
  if (argc > 1) {
    image = argv[1];
  } else {
    const char* dir = getenv("TMPDIR");
    image = std::string(dir && *dir ? dir : "/tmp") + "/qv-bench-hexview-" + std::to_string(getpid());
    std::string cmd = "truncate -s " + std::to_string(kImageBytes) + " '" + image + "'";
    if (sh(cmd) != 0) return 1;
    made = true;
    int fd = ::open(image.c_str(), O_WRONLY);
    if (fd < 0) return 1;
    if (pwrite(fd, kNear, strlen(kNear), off_t(kImageBytes - (1 << 20) - 3)) < 0) return 1;
    close(fd);
  }
  int fd = -1;
  Support_Bloc* support = openImage(image, false, fd);
  if (support == nullptr) {
    fprintf(stderr, "cannot open %s\n", image.c_str());
    return 1;
  }
  u64 bytes = support->getSectorCount() * 512;
  Rectangle area = {1, 1, 80, 24};
  SectorBinView view(support, nullptr, 0, 0, 0, u64(bytes) / 512, 512, nullptr, 0, 1, &area,
                     nullptr);

  double ours = best(3, readWindows, view, nullptr);
  double whole = best(3, readWholeWindows, view, nullptr);
  double dd = timeCommand("dd if='" + image + "' of=/dev/null bs=128K status=none", 4);
  double absent = best(3, searchFromStart, view, kAbsent);
  double grepAbsent = timeCommand("LC_ALL=C grep -c -F -a '" + std::string(kAbsent) + "' '" +
                                      image + "' >/dev/null; true",
                                  4);
  double near = best(3, searchFromStart, view, kNear);
  bool found = view.cursorOffset() == u64(bytes) - (1 << 20) - 3;
  double grepNear = timeCommand("LC_ALL=C grep -c -F -a '" + std::string(kNear) + "' '" + image +
                                    "' >/dev/null; true",
                                4);
  printf("image: %s, %.2f GiB\n", image.c_str(), double(bytes) / (1 << 30));
  printf("read every window, 64 KiB steps: %.3f s, dd bs=128K %.3f s, ratio %.2f (target <= 1.2)\n",
         ours, dd, ours / dd);
  printf("read every window, whole windows: %.3f s, ratio %.2f\n", whole, whole / dd);
  printf("search, absent pattern: %.3f s, grep %.3f s, ratio %.2f (target <= 1.5)\n", absent,
         grepAbsent, absent / grepAbsent);
  printf("search, pattern near the end: %.3f s%s, grep %.3f s, ratio %.2f (target <= 1.5)\n", near,
         found ? "" : " (NOT FOUND)", grepNear, near / grepNear);
  closeImage(support, fd);
  if (made) unlink(image.c_str());
  return found ? 0 : 1;
}
