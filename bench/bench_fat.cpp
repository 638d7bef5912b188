// Benchmark of the FAT driver against mtools on the same FAT32 image:
//  1. reading a 256 MiB file fragmented into a few hundred pieces (driver read vs mcopy to
//     /dev/null), and
//  2. listing a directory of 20 000 entries with long names (driver iteration vs mdir), and
//  3. creating 2 000 and 8 000 files with long names in one directory (driver vs mcopy of
//     the same files), with the growth of the driver's time per file from 2 000 to 8 000,
//     once with the directory held open (as a copy into it does) and once by path alone,
//     with no caller holding the directory.
//     The names begin with their number, so every alias is its own "~1": mcopy scans the
//     directory once per tail it tries, and names sharing a stem keep it busy for hours.
// Prints each time and the ratio driver / mtools (below 1.0: the driver is faster).
// Usage: bench_fat [work folder] [create]   (default: a folder under /tmp; about 400 MB of
// disk; "create" runs only the third part)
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
#include "fs/fat/fat_variants.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

namespace {

// Seconds to create `count` files of 100 bytes by path in the directory /many of a fresh
// FAT32 image through the driver, holding the directory open meanwhile or not; false when
// a step fails. fsck.fat checks the result.
bool timeDriverCreates(const std::string& work, int count, bool holdOpen, double* driverTime) {
  std::string env = "TZ=UTC MTOOLS_SKIP_CHECK=1 ";
  std::string img = work + "/create.img";
  std::vector<unsigned char> data(100, 'x');
  sh("rm -f " + img);
  if (sh("mkfs.fat -C -F 32 -s 1 " + img + " 131072 >/dev/null") != 0) return false;
  if (sh(env + "mmd -i " + img + " ::/many") != 0) return false;
  int fd;
  Support_Bloc* support = openImage(img, true, fd);
  if (!support) return false;
  u8 failed = 1;
  FAT_Driver* d = createFat32Driver(support, failed);
  bool ok = !failed;
  if (ok) {
    double t0 = now();
    IO_Dir* dir = holdOpen ? d->openDirectory("/many") : nullptr;
    ok = !holdOpen || dir != nullptr;
    for (int i = 0; ok && i < count; i++) {
      char name[64];
      snprintf(name, sizeof name, "/many/%05d file number.txt", i);
      IO_File* f = d->openFile(name, OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ok = f != nullptr && f->write(data.data(), data.size()) == data.size();
      if (f) ok = d->closeFile(f) && ok;
      if (!ok) fprintf(stderr, "create %s failed: %s\n", name, d->errorText());
    }
    if (dir) d->closeDirectory(dir);
    ok = ok && d->flush();
    *driverTime = now() - t0;
  } else {
    fprintf(stderr, "mount failed: %s\n", d ? d->errorText() : "no driver");
  }
  if (d) d->release();
  closeImage(support, fd);
  if (ok && sh("fsck.fat -n " + img + " >/dev/null") != 0) {
    fprintf(stderr, "fsck.fat finds the created volume damaged\n");
    ok = false;
  }
  sh("rm -f " + img);
  return ok;
}

// Seconds mcopy takes to copy the same `count` files into the same fresh layout.
bool timeMtoolsCreates(const std::string& work, int count, double* mtoolsTime) {
  std::string env = "TZ=UTC MTOOLS_SKIP_CHECK=1 ";
  std::string img = work + "/create.img";
  std::string names = work + "/create";
  sh("rm -rf " + names + " && mkdir -p " + names);
  std::vector<unsigned char> data(100, 'x');
  for (int i = 0; i < count; i++) {
    char name[96];
    snprintf(name, sizeof name, "%s/%05d file number.txt", names.c_str(), i);
    int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
    if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size()) return false;
    ::close(fd);
  }
  sh("rm -f " + img);
  if (sh("mkfs.fat -C -F 32 -s 1 " + img + " 131072 >/dev/null") != 0) return false;
  if (sh(env + "mmd -i " + img + " ::/many") != 0) return false;
  *mtoolsTime = timeCommand(env + "mcopy -i " + img + " " + names + "/* ::/many/", 1);
  sh("rm -rf " + names + " " + img);
  return *mtoolsTime >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/qv_bench_fat";
  std::string img = work + "/bench.img";
  std::string env = "TZ=UTC MTOOLS_SKIP_CHECK=1 ";
  bool createOnly = argc > 2 && strcmp(argv[2], "create") == 0;
  sh("rm -rf " + work + " && mkdir -p " + work + "/many");
  if (!createOnly) {
    printf("preparing a FAT32 image with a fragmented 256 MiB file and a 20000-entry directory...\n");
    fflush(stdout);
    if (sh("mkfs.fat -C -F 32 -s 8 " + img + " 409600 >/dev/null") != 0) return 1;
    // 600 files of 128 KiB, every other one removed: 300 holes the big file fills first.
    sh("head -c 131072 /dev/urandom > " + work + "/chunk");
    std::string list;
    for (int i = 0; i < 600; i++) {
      std::string name = work + "/many/c" + std::to_string(i);
      sh("ln -f " + work + "/chunk " + name);
    }
    if (sh(env + "mcopy -i " + img + " " + work + "/many/* ::/") != 0) return 1;
    std::string del;
    for (int i = 0; i < 600; i += 2) del += " ::/C" + std::to_string(i);
    if (sh(env + "mdel -i " + img + del) != 0) return 1;
    // The FS information sector's next-free hint would send the big file past the holes.
    {
      int fd = ::open(img.c_str(), O_RDWR);
      unsigned char boot[512];
      if (fd < 0 || pread(fd, boot, 512, 0) != 512) return 1;
      unsigned info = boot[48] | (boot[49] << 8);
      unsigned char unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      if (pwrite(fd, unknown, 4, (off_t)info * 512 + 492) != 4) return 1;
      ::close(fd);
    }
    sh("head -c 268435456 /dev/urandom > " + work + "/big.bin");
    if (sh(env + "mcopy -i " + img + " " + work + "/big.bin ::/big.bin") != 0) return 1;
    sh("rm -rf " + work + "/many " + work + "/big.bin && mkdir -p " + work + "/names");
    for (int i = 0; i < 20000; i++) {
      char name[64];
      snprintf(name, sizeof name, "%s/names/%05d entry number.txt", work.c_str(), i);
      int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
    if (sh(env + "mmd -i " + img + " ::/listing") != 0) return 1;
    if (sh(env + "mcopy -i " + img + " " + work + "/names/* ::/listing/") != 0) return 1;
    sh("rm -rf " + work + "/names");
    sh(env + "mshowfat -i " + img + " ::/big.bin | tr -cd '<' | wc -c | sed 's/^/pieces of big.bin: /'");

    int fd;
    Support_Bloc* support = openImage(img, true, fd);
    if (!support) return 1;
    u8 failed = 1;
    FAT_Driver* d = createFat32Driver(support, failed);
    if (failed) {
      fprintf(stderr, "mount failed: %s\n", d ? d->errorText() : "no driver");
      return 1;
    }

    // 1. The fragmented file.
    std::vector<unsigned char> buffer(1 << 20);
    double driverRead = 1e9;
    for (int round = 0; round < 3; round++) {
      double t0 = now();
      IO_File* f = d->openFile("/big.bin", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      if (!f) {
        fprintf(stderr, "open failed: %s\n", d->errorText());
        return 1;
      }
      u64 total = 0;
      size_t n;
      while ((n = f->read(buffer.data(), buffer.size())) > 0) total += n;
      d->closeFile(f);
      double t = now() - t0;
      if (total != 268435456ull) fprintf(stderr, "read %llu bytes\n", (unsigned long long)total);
      if (t < driverRead) driverRead = t;
    }
    double mtoolsRead = timeCommand(env + "mcopy -n -i " + img + " ::/big.bin - > /dev/null", 3);
    printf("read 256 MiB fragmented: driver %.3f s, mcopy %.3f s, ratio %.2f\n", driverRead,
           mtoolsRead, driverRead / mtoolsRead);
    fflush(stdout);

    // 2. The large directory.
    double driverList = timeListing(d, "/listing", 20002);
    if (driverList < 0) return 1;
    double mtoolsList = timeCommand(env + "mdir -i " + img + " ::/listing > /dev/null", 3);
    printf("list 20000 entries: driver %.3f s, mdir %.3f s, ratio %.2f\n", driverList, mtoolsList,
           driverList / mtoolsList);

    d->release();
    closeImage(support, fd);
    sh("rm -f " + img);
  }

  // 3. Creation in one large directory, with the directory held open and by path alone.
  const int counts[2] = {2000, 8000};
  double mtoolsCreate[2];
  for (int k = 0; k < 2; k++)
    if (!timeMtoolsCreates(work, counts[k], &mtoolsCreate[k])) return 1;
  for (int held = 1; held >= 0; held--) {
    const char* how = held ? "in one directory held open" : "by path in one directory not held open";
    double perFile[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
      double driverCreate = 0;
      if (!timeDriverCreates(work, counts[k], held != 0, &driverCreate)) return 1;
      perFile[k] = driverCreate / counts[k];
      printf("create %d files %s: driver %.3f s, mcopy %.3f s, ratio %.2f\n", counts[k], how, driverCreate,
             mtoolsCreate[k], driverCreate / mtoolsCreate[k]);
      fflush(stdout);
    }
    printf("driver time per file %s, 8000 against 2000 files: ratio %.2f (target 2 at most)\n", how,
           perFile[1] / perFile[0]);
    fflush(stdout);
  }
  sh("rm -rf " + work);
  return 0;
}
