// Benchmark of the NTFS detection test against ntfsfix -n on the same image: a large
// volume made by mkntfs -f -F on a sparse file (1 TiB by default, a few hundred MB of real
// disk). The test reads the boot sector and the records it checks; ntfsfix -n reads its
// own. Each is run once to warm the page cache, then best of five. Prints both times and
// the ratio test / ntfsfix (below 1.0: the test is faster), and fails when the test does
// not find the volume valid.
// Usage: bench_supporttest_ntfs [work folder] [size in GiB]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/bench_common.h"
#include "structviews/supporttest_ntfs.h"

namespace {

// Seconds of one run of the test; *valid tells whether every list passed.
double runTest(Support_Bloc* support, bool* valid) {
  double start = now();
  ExpectedValuesLists* lists = testNtfsSupport(support, nullptr);
  double t = now() - start;
  *valid = lists && lists->getCount() == 9;
  for (size_t i = 0; *valid && i < lists->getCount(); i++)
    if ((*lists)[i]->getWorstResult() != 0) *valid = false;
  delete lists;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_supporttest_ntfs";
  unsigned long long gib = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1024;
  if (sh("mkdir -p '" + work + "'") != 0) return 1;
  std::string image = work + "/large.img";
  sh("rm -f '" + image + "'");
  if (sh("truncate -s " + std::to_string(gib) + "G '" + image + "'") != 0) return 1;
  if (sh("mkntfs -f -F -q '" + image + "' >/dev/null 2>&1") != 0) return 1;

  int fd;
  Support_Bloc* support = openImage(image, false, fd);
  if (!support) return 1;
  bool valid = false;
  runTest(support, &valid);
  double ours = 1e9;
  for (int i = 0; i < 5; i++) {
    double t = runTest(support, &valid);
    if (t < ours) ours = t;
  }
  closeImage(support, fd);
  if (!valid) {
    fprintf(stderr, "the test did not find the volume valid\n");
    return 1;
  }
  std::string peer = "ntfsfix -n '" + image + "' >/dev/null 2>&1";
  if (timeCommand(peer, 1) < 0) return 1;
  double theirs = timeCommand(peer, 5);
  printf("NTFS test of a %llu GiB volume: test %.3f ms  ntfsfix -n %.3f ms  ratio %.4f\n", gib, ours * 1e3, theirs * 1e3,
         ours / theirs);
  sh("rm -rf '" + work + "'");
  return 0;
}
