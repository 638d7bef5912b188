// Benchmark of the copy engine against each filesystem's own tools: a 1 GiB file copied out
// of FAT32, ext4 and NTFS images to a host folder (mcopy, debugfs dump, ntfscat) and into
// them from the host (mcopy, debugfs write, ntfscp; the NTFS driver replaces an existing
// file, so both sides overwrite one of the same size). Prints each time, the ratio engine /
// tool (below 1.0: the engine is faster) and the peak resident size of this process.
// Usage: bench_copy [work folder [fat|ext4|ntfs]]   (default: a folder under /tmp, every
// filesystem; about 5 GB of disk)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "hosts/hostfs.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "views/copyengine.h"

namespace {

const u64 kFileBytes = 1ull << 30;

struct Opened {
  int fd = -1;
  Support_Bloc* support = nullptr;
  Driver* driver = nullptr;
  bool open(const std::string& image) {
    support = openImage(image, true, fd);
    if (support == nullptr) return false;
    driver = static_cast<Driver*>(DriverManager::getDriver(support, true, nullptr));
    return driver != nullptr;
  }
  void close() {
    if (driver) {
      driver->flush();
      DriverManager::release(driver);
    }
    driver = nullptr;
    if (support) closeImage(support, fd);
    support = nullptr;
  }
};

double timeCopyOut(const std::string& image, const std::string& out) {
  sh("rm -rf " + out + " && mkdir -p " + out + " && sync");
  Opened o;
  if (!o.open(image)) return -1;
  StringArray selection;
  selection.add("big.bin");
  double t0 = now();
  bool ok = copySelectionWithOptions(o.driver, "/", nullptr, selection, out.c_str(),
                                     COPY_RECURSIVE | COPY_UNICODE_ACCEPTED);
  double t = now() - t0;
  o.close();
  return ok ? t : -1;
}

double timeCopyIn(const std::string& image, const std::string& source) {
  Opened o;
  if (!o.open(image)) return -1;
  double t0 = now();
  bool ok = copyOneFile(source.c_str(), o.driver, "/", COPY_OVERWRITE_ALL);
  o.driver->flush();
  double t = now() - t0;
  o.close();
  return ok ? t : -1;
}

// The smaller of two times, a failed one (-1) never chosen over a success.
double best(double a, double b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

void line(const char* what, double engine, double peer) {
  if (engine < 0 || peer < 0) {
    printf("%-34s failed (engine %.2f s, peer %.2f s)\n", what, engine, peer);
    return;
  }
  printf("%-34s engine %7.2f s  peer %7.2f s  ratio %.2f\n", what, engine, peer, engine / peer);
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/bench_copy." + std::to_string(getpid());
  std::string only = argc > 2 ? argv[2] : "";
  sh("mkdir -p " + work);
  IO_Standard::registerType();
  FAT32_Driver::registerType();
  NTFS_Driver::registerType();
  Ext2_Driver::registerType();
  IO_Driver* host = DriverManager::defaultDriver();
  IO_Wrapper::init(host);
  DriverManager::release(host);

  std::string big = work + "/big.bin";
  if (sh("head -c " + std::to_string(kFileBytes) + " /dev/urandom > " + big) != 0) return 1;
  std::string env = "TZ=UTC MTOOLS_SKIP_CHECK=1 ";
  std::string fat = work + "/fat.img", ext = work + "/ext.img", ntfs = work + "/ntfs.img";
  std::string out = work + "/out", peerOut = work + "/peer.bin";
  double e = -1, p = -1;

  // FAT32
  if (only.empty() || only == "fat") {
  sh("rm -f " + fat + " && mkfs.fat -C -F 32 " + fat + " 1200000 >/dev/null");
  sh(env + "mcopy -i " + fat + " " + big + " ::/big.bin");
  // Each copy out is timed twice, alternating with its peer, and the better time kept: the
  // first run of either side may meet a colder page cache.
  e = -1, p = -1;
  for (int round = 0; round < 2; round++) {
    e = best(e, timeCopyOut(fat, out));
    p = best(p, timeCommand("rm -f " + peerOut + " && sync && " + env + "mcopy -n -i " + fat + " ::/big.bin " + peerOut, 1));
  }
  line("FAT32 out (mcopy)", e, p);
  sh("rm -f " + fat + " && mkfs.fat -C -F 32 " + fat + " 1200000 >/dev/null");
  e = timeCopyIn(fat, big);
  sh("rm -f " + fat + " && mkfs.fat -C -F 32 " + fat + " 1200000 >/dev/null");
  p = timeCommand(env + "mcopy -i " + fat + " " + big + " ::/big.bin", 1);
  line("FAT32 in (mcopy)", e, p);
  sh("rm -f " + fat);
  }

  // ext4
  if (only.empty() || only == "ext4") {
  sh("rm -f " + ext + " && truncate -s 1200M " + ext + " && mke2fs -q -F -t ext4 " + ext);
  sh("debugfs -w -R 'write " + big + " big.bin' " + ext + " >/dev/null 2>&1");
  e = p = -1;
  for (int round = 0; round < 2; round++) {
    e = best(e, timeCopyOut(ext, out));
    p = best(p, timeCommand("rm -f " + peerOut + " && sync && debugfs -R 'dump /big.bin " + peerOut + "' " + ext + " >/dev/null 2>&1", 1));
  }
  line("ext4 out (debugfs dump)", e, p);
  sh("rm -f " + ext + " && truncate -s 1200M " + ext + " && mke2fs -q -F -t ext4 " + ext);
  e = timeCopyIn(ext, big);
  sh("rm -f " + ext + " && truncate -s 1200M " + ext + " && mke2fs -q -F -t ext4 " + ext);
  p = timeCommand("debugfs -w -R 'write " + big + " big.bin' " + ext + " >/dev/null 2>&1", 1);
  line("ext4 in (debugfs write)", e, p);
  sh("rm -f " + ext);
  }

  // NTFS: the driver overwrites an existing file, so does ntfscp here.
  if (only.empty() || only == "ntfs") {
  sh("rm -f " + ntfs + " && truncate -s 1200M " + ntfs + " && mkntfs -q -F -f " + ntfs + " >/dev/null 2>&1");
  sh("ntfscp -q " + ntfs + " " + big + " big.bin");
  e = p = -1;
  for (int round = 0; round < 2; round++) {
    e = best(e, timeCopyOut(ntfs, out));
    p = best(p, timeCommand("rm -f " + peerOut + " && sync && ntfscat " + ntfs + " big.bin > " + peerOut, 1));
  }
  line("NTFS out (ntfscat)", e, p);
  e = timeCopyIn(ntfs, big);
  p = timeCommand("ntfscp -q -f " + ntfs + " " + big + " big.bin", 1);
  line("NTFS in (ntfscp, overwrite)", e, p);
  sh("rm -f " + ntfs);
  }

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("peak RSS of the engine's process: %.1f MiB (limit 64 MiB)\n", usage.ru_maxrss / 1024.0);
  sh("rm -rf " + work);
  IO_Wrapper::shutdown();
  return 0;
}
