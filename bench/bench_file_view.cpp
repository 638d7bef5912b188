// The file viewer's text and hexadecimal searches over a 1 GiB file of an ext4 and of an
// NTFS image, the pattern only in the file's last MiB, each against LC_ALL=C grep -c -F -a
// over the same bytes in a host file, in the same run (lower is better; target 1.5), with
// the peak resident size of the process before and after the viewer opened the file.
//
//   bench_file_view            (the images are made in $TMPDIR or /tmp and removed after)
//
// Every measure is the best of three rounds after one round that warms the caches.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/driver_manager.h"
#include "ui/textwindows.h"
#include "views/fenetrebinview.h"
#include "views/fileview.h"

namespace {

const u64 kFileBytes = 1ull << 30;
const char kText[] = "QvTextNearTheEnd";
const u8 kHex[] = {0xF1, 0x00, 0xE2, 0x7F, 0x80, 0x9C, 0x51, 0x76, 0xA5, 0x00, 0x3C};

long peakKiB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double searchOnce(FenetreBinView* viewer, const u8* pattern, u64 length, u64* found) {
  viewer->view->moveCursorTo(0);
  bool cancelled = false;
  double t0 = now();
  viewer->search(pattern, length, false, true, false, &cancelled);
  double t = now() - t0;
  *found = viewer->view->cursorOffset();
  return t;
}

double best(FenetreBinView* viewer, const u8* pattern, u64 length, u64* found) {
  searchOnce(viewer, pattern, length, found);
  double b = 1e9;
  for (int i = 0; i < 3; i++) {
    double t = searchOnce(viewer, pattern, length, found);
    if (t < b) b = t;
  }
  return b;
}

int benchKind(const char* kind, const std::string& dir, const std::string& source,
              const std::string& textFile, const std::string& hexFile, u64 textAt, u64 hexAt) {
  std::string image = dir + "/" + kind + ".img";
  std::string make;
  if (std::string(kind) == "ext4")
    make = "mkdir -p '" + dir + "/p' && ln -f '" + source + "' '" + dir + "/p/big.bin' && " +
           "MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 -b 4096 -d '" + dir + "/p' '" + image +
           "' 1200M >/dev/null 2>&1";
  else
    make = "truncate -s 1200M '" + image + "' && mkntfs -F -f -Q -q '" + image +
           "' >/dev/null 2>&1 && ntfscp -f '" + image + "' '" + source + "' big.bin >/dev/null";
  if (sh(make) != 0) return 1;
  int fd = -1;
  Support_Bloc* support = openImage(image, false, fd);
  if (support == nullptr) return 1;
  IO_Driver* driver = DriverManager::getDriver(support, false, nullptr);
  if (!driver) {
    fprintf(stderr, "%s: no driver\n", kind);
    return 1;
  }
  long idle = peakKiB();
  ContentFile file;
  FenetreBinView* viewer = nullptr;
  FenetreEdit* editor = nullptr;
  Rectangle area = {1, 1, 80, 24};
  double t0 = now();
  openFileContent(driver, 0xFFFFFFFFu, "/", "big.bin", false, area, kFileViewerKeyMask, &viewer,
                  kFileEditorKeyMask, &editor, file);
  double opening = now() - t0;
  if (!viewer) {
    fprintf(stderr, "%s: the viewer did not open\n", kind);
    return 1;
  }
  u64 foundText = 0, foundHex = 0;
  double text = best(viewer, reinterpret_cast<const u8*>(kText), strlen(kText), &foundText);
  double hex = best(viewer, kHex, sizeof kHex, &foundHex);
  long peak = peakKiB();
  double grepText = timeCommand("LC_ALL=C grep -c -F -a -f '" + textFile + "' '" + source +
                                    "' >/dev/null; true", 4);
  double grepHex = timeCommand("LC_ALL=C grep -c -F -a -f '" + hexFile + "' '" + source +
                                   "' >/dev/null; true", 4);
  printf("%s: 1 GiB file opened in the viewer in %.3f s (%s)\n", kind, opening,
         viewer->view->isInMemory() ? "held in memory" : "read window by window");
  printf("%s: text search %.3f s%s, grep %.3f s, ratio %.2f (target <= 1.5)\n", kind, text,
         foundText == textAt ? "" : " (NOT FOUND)", grepText, text / grepText);
  printf("%s: hex search %.3f s%s, grep %.3f s, ratio %.2f (target <= 1.5)\n", kind, hex,
         foundHex == hexAt ? "" : " (NOT FOUND)", grepHex, hex / grepHex);
  printf("%s: peak RSS %ld KiB before the viewer, %ld KiB after (+%ld KiB)\n", kind, idle, peak,
         peak - idle);
  delete viewer;
  file.close();
  DriverManager::release(driver);
  closeImage(support, fd);
  unlink(image.c_str());
  return foundText == textAt && foundHex == hexAt ? 0 : 1;
}

}  // namespace

int main() {
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  NTFS_Driver::registerType();
  Ext2_Driver::registerType();
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-fileview-" + std::to_string(getpid());
  std::string source = dir + "/big.bin", textFile = dir + "/text.pat", hexFile = dir + "/hex.pat";
  const u64 textAt = kFileBytes - (700u << 10) + 5, hexAt = kFileBytes - (300u << 10) + 3;
  if (sh("mkdir -p '" + dir + "' && head -c " + std::to_string(kFileBytes) +
         " /dev/urandom > '" + source + "'") != 0)
    return 1;
  int fd = ::open(source.c_str(), O_WRONLY);
  if (fd < 0) return 1;
  if (pwrite(fd, kText, strlen(kText), off_t(textAt)) < 0 || pwrite(fd, kHex, sizeof kHex, off_t(hexAt)) < 0)
    return 1;
  close(fd);
  // grep -f reads the patterns from files: the hexadecimal one holds a NUL byte.
  fd = ::open(textFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, kText, strlen(kText)) < 0) return 1;
  close(fd);
  fd = ::open(hexFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, kHex, sizeof kHex) < 0) return 1;
  close(fd);
  int status = benchKind("ext4", dir, source, textFile, hexFile, textAt, hexAt);
  status |= benchKind("ntfs", dir, source, textFile, hexFile, textAt, hexAt);
  sh("rm -rf '" + dir + "'");
  return status;
}
