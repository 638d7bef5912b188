// Benchmark of Info > Cluster info. against the tools that find the owner of a block: on
// warm images (ext4 with 100,000 files, NTFS with 20,000, a fragmented FAT32), random used
// blocks or clusters are looked up as the program's display looks them up (the image shown
// in the application's display, whose explore driver describes the cluster under the
// search's waiting dialog, its spinner turned and Esc polled by the application's cancel
// poll; on a console that draws nowhere, see bench_display.h) and with debugfs
// -R "icheck B", ntfscluster -c C and ifind -f fat -d S for the same ones. Prints the mean
// time per lookup of each and the ratio program / tool (target 1.0 or less).
// Usage: bench_describe [work folder [ext4|ntfs|fat32]]   (default: a folder under /tmp; about 1 GB of disk;
// the NTFS image is filled through an ntfs-3g mount, which needs root). The ext4 image of
// a work folder given is kept and used again by the next run.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "app/support_display.h"
#include "bench/bench_common.h"
#include "bench/bench_display.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/fat/fat_explore.h"
#include "fs/ntfs/ntfs_explore.h"
#include "fs/view_location.h"
#include "support/driver_manager.h"

namespace {

const int kLookups = 12;

// The program's application object on a terminal of its own (see bench_display.h), and
// where the results go.
ExploreUserInterface* application = nullptr;
FILE* results = stdout;

// Creates `count` files of `bytes` bytes each in `dir`, in subfolders of 1000.
bool makeTree(const std::string& dir, int count, int bytes) {
  std::string script = "set -e; mkdir -p '" + dir + "'; cd '" + dir + "'; head -c " + std::to_string(bytes) +
                       " /dev/urandom > seed; for d in $(seq 0 " + std::to_string((count - 1) / 1000) +
                       "); do mkdir -p d$d; for f in $(seq 1 1000); do cp seed d$d/f$f; done; done; rm seed";
  return sh(script) == 0;
}

struct Result {
  double driver = 0, tool = 0;
  int lookups = 0;
};

// Times one lookup: the description as the display searches it, then the tool's command.
void lookup(SupportDisplay* display, u64 sector, const std::string& command, Result* r) {
  double t0 = now();
  ViewLocation* location = nullptr;
  char* text = display->describeSectorWaiting(sector, true, &location);
  double t = now() - t0;
  free(text);
  delete location;
  double tool = timeCommand(command + " >/dev/null 2>&1", 1);
  if (tool < 0) return;
  r->driver += t;
  r->tool += tool;
  r->lookups++;
}

void print(const char* name, const Result& r) {
  if (r.lookups == 0) {
    fprintf(results, "%-8s skipped\n", name);
    fflush(results);
    return;
  }
  fprintf(results, "%-8s %2d lookups: program %8.4f s, tool %8.4f s each, ratio %.2f\n", name, r.lookups,
         r.driver / r.lookups, r.tool / r.lookups, r.driver / r.tool);
  fflush(results);
}

// Gives the image back once the display's driver is released.
void closeShown(Support_Bloc* support, SupportDisplay* display) {
  display->deleteDriver();
  closeImage(support, -1);
}

// The image shown in the application's display, as the program opens a raw file: the
// display's configuration found from the image and its explore driver built by the display.
// Null when the display's driver is not of the class asked for.
template <class Explore>
Explore* open(const std::string& image, Support_Bloc** support, SupportDisplay** display) {
  int fd;
  *support = openImage(image, false, fd);
  if (!*support) return nullptr;
  if (application == nullptr) return nullptr;
  *display = application->getDisplay(0);
  (*display)->setSupport(*support, true);
  Explore* e = dynamic_cast<Explore*>((*display)->getDriver());
  if (e == nullptr) {
    fprintf(stderr, "%s: the display has no driver of the file system\n", image.c_str());
    closeShown(*support, *display);
    return nullptr;
  }
  return e;
}

Result benchExt4(const std::string& work) {
  Result r;
  std::string tree = work + "/ext4-tree", image = work + "/ext4.img";
  if (access(image.c_str(), F_OK) != 0 && !makeTree(tree, 100000, 3000)) return r;
  if (access(image.c_str(), F_OK) != 0 && sh("MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 -O none,filetype,extent,flex_bg,sparse_super,dir_index "
         "-b 4096 -N 120000 -d '" + tree + "' '" + image + "' 1G >/dev/null 2>&1") != 0)
    return r;
  Support_Bloc* support = nullptr;
  SupportDisplay* display = nullptr;
  Ext2_Explore* e = open<Ext2_Explore>(image, &support, &display);
  if (!e) return r;
  srand(1);
  for (int i = 0; i < kLookups; i++) {
    std::string path = "/d" + std::to_string(rand() % 100) + "/f" + std::to_string(1 + rand() % 1000);
    u64 block = strtoull(commandOutput("debugfs -R 'blocks " + path + "' '" + image + "' 2>/dev/null").c_str(), nullptr, 10);
    if (block == 0) continue;
    lookup(display, block * 8, "debugfs -R 'icheck " + std::to_string(block) + "' '" + image + "'", &r);
  }
  closeShown(support, display);
  return r;
}

Result benchNtfs(const std::string& work) {
  Result r;
  std::string image = work + "/ntfs.img", mnt = work + "/ntfs-mnt";
  if (geteuid() != 0) return r;
  if (sh("rm -f '" + image + "' && truncate -s 1G '" + image + "' && mkntfs -F -f -Q -q -c 4096 '" + image +
         "' >/dev/null 2>&1 && mkdir -p '" + mnt + "'") != 0)
    return r;
  if (sh("ntfs-3g '" + image + "' '" + mnt + "'") != 0) return r;
  bool made = makeTree(mnt + "/t", 20000, 3000);
  sh("umount '" + mnt + "'");
  if (!made) return r;
  Support_Bloc* support = nullptr;
  SupportDisplay* display = nullptr;
  NTFS_Explore* e = open<NTFS_Explore>(image, &support, &display);
  if (!e) return r;
  srand(2);
  for (int i = 0; i < kLookups; i++) {
    std::string path = "/t/d" + std::to_string(rand() % 20) + "/f" + std::to_string(1 + rand() % 1000);
    std::string info = commandOutput("ntfsinfo -v -F '" + path + "' '" + image + "' 2>/dev/null");
    size_t at = info.find("Runlist:");
    if (at == std::string::npos) continue;
    unsigned long long vcn, lcn, length;
    size_t line = info.find('\n', at);
    if (line == std::string::npos || sscanf(info.c_str() + line, " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &length) != 3)
      continue;
    lookup(display, lcn * 8, "ntfscluster -c " + std::to_string(lcn) + " '" + image + "'", &r);
  }
  closeShown(support, display);
  return r;
}

Result benchFat32(const std::string& work) {
  Result r;
  std::string tree = work + "/fat-tree", image = work + "/fat32.img", env = "MTOOLS_SKIP_CHECK=1 ";
  if (!makeTree(tree, 6000, 3000)) return r;
  // Half of the files removed, then large files written over the holes: fragmented chains.
  std::string fill = "rm -f '" + image + "' && mkfs.fat -C -F 32 '" + image + "' 524288 >/dev/null && " + env +
                     "mcopy -s -i '" + image + "' '" + tree + "'/d* ::/ && for d in 0 1 2 3 4 5; do for f in $(seq 1 2 1000); do echo ::/d$d/f$f; done; done | xargs env " +
                     env + "mdel -i '" + image + "' && head -c 4000000 /dev/urandom > '" + work +
                     "/large' && for i in 1 2 3 4; do " + env + "mcopy -i '" + image + "' '" + work +
                     "/large' ::/large$i; done";
  if (sh(fill) != 0) return r;
  Support_Bloc* support = nullptr;
  SupportDisplay* display = nullptr;
  FAT32_Explore* e = open<FAT32_Explore>(image, &support, &display);
  if (!e) return r;
  srand(3);
  for (int i = 0; i < kLookups; i++) {
    std::string path = i % 2 ? "::/large" + std::to_string(1 + rand() % 4)
                             : "::/d" + std::to_string(rand() % 6) + "/f" + std::to_string(2 * (1 + rand() % 500));
    std::string chain = commandOutput(env + "mshowfat -i '" + image + "' '" + path + "' 2>/dev/null");
    size_t open = chain.rfind('<');
    if (open == std::string::npos) continue;
    u64 cluster = strtoull(chain.c_str() + open + 1, nullptr, 10);
    u64 sector = e->clusterToSector((u32)cluster);
    if (sector == 0) continue;
    lookup(display, sector, "ifind -f fat -d " + std::to_string(sector) + " '" + image + "'", &r);
  }
  closeShown(support, display);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/bench-describe-" + std::to_string(getpid());
  if (sh("mkdir -p '" + work + "'") != 0) return 1;
  std::string only = argc > 2 ? argv[2] : "";
  application = benchdisplay::newApplicationOnTerminal(120, 40, &results);
  if (application == nullptr) {
    fprintf(stderr, "no pseudo-terminal for the program's console\n");
    return 1;
  }
  if (only.empty() || only == "ext4") print("ext4", benchExt4(work));
  if (only.empty() || only == "ntfs") print("ntfs", benchNtfs(work));
  if (only.empty() || only == "fat32") print("fat32", benchFat32(work));
  if (argc <= 1) sh("rm -rf '" + work + "'");
  return 0;
}
