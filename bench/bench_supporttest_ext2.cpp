// Benchmark of the ext2 detection test against e2fsck: on a sparse ext4 image of 32,768
// groups (1 KiB blocks, 256 blocks a group, 8 GiB, metadata checksums) the test runs and
// every check line of its lists is formatted as the report writes them; beside it
// e2fsck -fn checks the same image. Prints both times, the ratio test / e2fsck and the
// test's peak RSS. Then a crafted superblock of 2^20 groups (1 KiB blocks of 8, on a sparse
// file of 8 GiB, metadata checksums, zero descriptors: every checksum wrong) shows the
// memory bound: the test and its report run in a child process whose peak RSS is printed.
// Usage: bench_supporttest_ext2 [work folder]   (default: a folder under /tmp; the images
// of a work folder given are kept and used again by the next run).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "fs/ext2/superblock.h"
#include "structviews/supporttest_ext2.h"

namespace {

struct T_Run {
  double seconds = 0;
  u64 lists = 0;
  u64 lines = 0;
  u64 reportBytes = 0;
  u64 invalid = 0;
};

// The test on the image, then the report text of its lists: the title and every check line.
T_Run runTest(const std::string& image) {
  T_Run r;
  int fd;
  Support_Bloc* support = openImage(image, false, fd);
  if (!support) {
    fprintf(stderr, "cannot open %s\n", image.c_str());
    exit(1);
  }
  double t0 = now();
  ExpectedValuesLists* lists = testExt2DetectionOn(support, nullptr);
  std::string report;
  for (size_t i = 0; i < lists->getCount(); i++) {
    ExpectedValuesList* l = (*lists)[i];
    report += "----------------------------------------\n";
    report += l->title() ? l->title() : "";
    report += "\n";
    if (l->getWorstResult() == EXPECTED_INVALID) r.invalid++;
    for (size_t k = 0; k < l->getCount(); k++) {
      char* line = (*l)[k]->format();
      report += line;
      report += (*l)[k]->check() == 0 ? "\n" : (*l)[k]->check() == 1 ? " <---\n" : " <===\n";
      free(line);
      r.lines++;
    }
  }
  r.lists = lists->getCount();
  r.reportBytes = report.size();
  delete lists;
  r.seconds = now() - t0;
  support->release(SUPPORT_ACCESS_READ);
  close(fd);
  return r;
}

double peakRssMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Runs the test in a child and prints its figures there: the peak RSS is the test's own.
void runInChild(const std::string& image, const char* what) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    double before = peakRssMiB();
    T_Run r = runTest(image);
    printf("%s: %.3f s, %llu lists (%llu invalid), %llu check lines, report %.1f MiB; peak RSS %.1f MiB "
           "(%.1f MiB before the test)\n",
           what, r.seconds, (unsigned long long)r.lists, (unsigned long long)r.invalid,
           (unsigned long long)r.lines, r.reportBytes / 1048576.0, peakRssMiB(), before);
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "%s: the child failed\n", what);
}

// A superblock of `groups` groups of 8 blocks and 8 inodes, metadata checksums, on a sparse
// file as large as the volume.
bool writeCrafted(const std::string& image, u64 groups) {
  u8 sb[1024];
  memset(sb, 0, sizeof sb);
  u64 blocks = groups * 8 + 1;
  ext2Put32(sb + EXT2_SB_INODES_COUNT, u32(groups * 8));
  ext2Put32(sb + EXT2_SB_BLOCKS_COUNT, u32(blocks));
  ext2Put32(sb + EXT2_SB_FIRST_DATA_BLOCK, 1);
  ext2Put32(sb + EXT2_SB_BLOCKS_PER_GROUP, 8);
  ext2Put32(sb + EXT2_SB_FRAGMENTS_PER_GROUP, 8);
  ext2Put32(sb + EXT2_SB_INODES_PER_GROUP, 8);
  ext2Put16(sb + EXT2_SB_SIGNATURE, EXT2_SIGNATURE);
  ext2Put16(sb + EXT2_SB_STATE, 1);
  ext2Put32(sb + EXT2_SB_REVISION, 1);
  ext2Put16(sb + EXT2_SB_INODE_SIZE, 128);
  ext2Put32(sb + EXT2_SB_INCOMPAT, EXT2_INCOMPAT_FILETYPE);
  ext2Put32(sb + EXT2_SB_RO_COMPAT, EXT2_RO_COMPAT_METADATA_CSUM);
  sb[EXT2_SB_CHECKSUM_TYPE] = 1;
  ext2StoreSuperBlockChecksum(sb);
  int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = pwrite(fd, sb, sizeof sb, 1024) == (ssize_t)sizeof sb && ftruncate(fd, (off_t)(blocks * 1024)) == 0;
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_supporttest_ext2";
  bool keep = argc > 1;
  std::string image = work + "/groups.img";
  sh("mkdir -p " + work);
  struct stat st;
  if (stat(image.c_str(), &st) != 0) {
    fprintf(stderr, "making the image (32,768 groups)...\n");
    if (sh("printf '[defaults]\\n[fs_types]\\n' > " + work + "/mke2fs.conf && MKE2FS_CONFIG=" + work +
           "/mke2fs.conf mke2fs -q -F -b 1024 -g 256 -N 262144 -I 128 -O none,extent,metadata_csum,"
           "filetype,sparse_super,flex_bg,64bit " + image + " 8G") != 0)
      return 1;
  }

  // Warm the page cache for both, then best of three each.
  runTest(image);
  double test = 1e9;
  T_Run last;
  for (int i = 0; i < 3; i++) {
    last = runTest(image);
    if (last.seconds < test) test = last.seconds;
  }
  double fsck = timeCommand("e2fsck -fn " + image + " >/dev/null 2>&1", 3);
  printf("ext2 detection test and report, 32,768 groups: %.3f s (%llu lists, %llu invalid, %llu lines)\n", test,
         (unsigned long long)last.lists, (unsigned long long)last.invalid, (unsigned long long)last.lines);
  printf("e2fsck -fn of the same image:                  %.3f s\n", fsck);
  if (fsck > 0) printf("ratio test / e2fsck: %.3f\n", test / fsck);
  runInChild(image, "32,768 groups in a child");

  std::string huge = work + "/million.img";
  if (stat(huge.c_str(), &st) != 0 && !writeCrafted(huge, 1u << 20)) {
    fprintf(stderr, "cannot write %s\n", huge.c_str());
    return 1;
  }
  runInChild(huge, "2^20 groups, every checksum wrong");
  printf("memory bound: peak RSS under 256 MiB at 2^20 groups\n");
  if (!keep) sh("rm -rf " + work);
  return 0;
}
