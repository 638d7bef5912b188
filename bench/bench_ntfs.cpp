// Benchmark of the NTFS driver against ntfscat on the same image:
//  1. reading a 256 MiB plain file, and
//  2. reading a 64 MiB file of a compressed directory (LZNT1 units),
// each through the driver and with ntfscat to /dev/null, twice, the second run counting
// (both then read from a warm page cache). Prints the times and the ratio driver / ntfscat
// (below 1.0: the driver is faster).
// Then one byte written through the driver into the middle of a sparse compressed file of
// 1 GiB and of one of 1 TiB (made by truncate through the ntfs-3g mount), flush included:
// the write touches one compression unit whatever the file's size, so the 1 TiB / 1 GiB
// ratio should stay about 1.
// Usage: bench_ntfs [work folder]   (default: a folder under /tmp; about 400 MB of disk;
// the compressed file needs root for the ntfs-3g mount)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

namespace {

bool writeBlocks(const std::string& path, u64 bytes, bool compressible) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<u8> block(1 << 20);
  u32 x = 12345;
  const char* words[] = {"sector ", "cluster ", "record ", "index ", "stream\n"};
  for (u64 done = 0; done < bytes; done += block.size()) {
    for (size_t i = 0; i < block.size();) {
      x = x * 1103515245u + 12345u;
      if (compressible) {
        const char* w = words[(x >> 16) % 5];
        for (size_t k = 0; w[k] && i < block.size(); k++) block[i++] = (u8)w[k];
      } else {
        block[i++] = (u8)(x >> 16);
      }
    }
    if (fwrite(block.data(), 1, block.size(), f) != block.size()) {
      fclose(f);
      return false;
    }
  }
  return fclose(f) == 0;
}

// Seconds to read the whole file through the driver, or a negative value on failure.
double driverRead(NTFS_Driver* driver, const char* path, u64 expected) {
  std::vector<u8> buffer(1 << 20);
  double start = now();
  IO_File* f = driver->openRegularFile(path, OPEN_MODE_READ, nullptr, nullptr);
  if (!f) return -1;
  u64 total = 0;
  for (;;) {
    size_t n = f->read(buffer.data(), buffer.size());
    total += n;
    if (n < buffer.size()) break;
  }
  driver->closeFile(f);
  double t = now() - start;
  return total == expected ? t : -1;
}

// Seconds to write one byte into the middle of a file and flush, best of three (each on
// the next byte), or a negative value on failure.
double driverByteWrite(const std::string& image, const char* path, u64 size) {
  double best = 1e9;
  for (int round = 0; round < 3; round++) {
    int fd;
    Support_Bloc* support = openImage(image, true, fd);
    if (!support) return -1;
    u8 failed = 1;
    NTFS_Driver* driver = new NTFS_Driver(support, failed, false);
    bool ok = !failed;
    double start = now();
    if (ok) {
      IO_File* f = driver->openRegularFile(path, OPEN_MODE_MODIFY, nullptr, nullptr);
      u8 byte = (u8)(0x41 + round);
      ok = f && f->seek(size / 2 + round) && f->modify(&byte, 1) == 1;
      if (f) ok = driver->closeFile(f) && ok;
      ok = driver->flush() && ok;
    }
    double t = now() - start;
    driver->release();
    closeImage(support, fd);
    if (!ok) return -1;
    if (t < best) best = t;
  }
  return best;
}

double catRead(const std::string& image, const char* path) {
  double start = now();
  if (sh("ntfscat -f '" + image + "' '" + path + "' > /dev/null") != 0) return -1;
  return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/bench_ntfs";
  sh("mkdir -p '" + work + "'");
  std::string image = work + "/bench.img";
  const u64 plainBytes = 256ull << 20, compressedBytes = 64ull << 20;
  if (sh("truncate -s 0 '" + image + "' && truncate -s 450M '" + image + "'") != 0 ||
      sh("mkntfs -F -f -Q -q -c 4096 '" + image + "' >/dev/null 2>&1") != 0)
    return 1;
  if (!writeBlocks(work + "/plain.bin", plainBytes, false) ||
      !writeBlocks(work + "/text.bin", compressedBytes, true))
    return 1;
  if (sh("ntfscp -f '" + image + "' '" + work + "/plain.bin' /plain.bin") != 0) return 1;
  bool haveCompressed = false;
  std::string mnt = work + "/mnt";
  sh("mkdir -p '" + mnt + "'");
  if (geteuid() == 0 && sh("ntfs-3g -o compression '" + image + "' '" + mnt + "'") == 0) {
    u8 attributes[4] = {0, 0, 0x08, 0x10};  // directory, compressed (big-endian)
    haveCompressed = sh("mkdir '" + mnt + "/comp'") == 0 &&
                     setxattr((mnt + "/comp").c_str(), "system.ntfs_attrib_be", attributes, 4, 0) == 0 &&
                     sh("cp '" + work + "/text.bin' '" + mnt + "/comp/text.bin'") == 0;
    sh("umount '" + mnt + "'");
  }
  int fd;
  Support_Bloc* support = openImage(image, false, fd);
  if (!support) return 1;
  u8 failed = 1;
  NTFS_Driver* driver = new NTFS_Driver(support, failed, true);
  if (failed) {
    fprintf(stderr, "mount failed: %s\n", driver->errorText());
    return 1;
  }
  struct Case {
    const char* name;
    const char* path;
    u64 bytes;
    bool run;
  } cases[] = {{"256 MiB plain file", "/plain.bin", plainBytes, true},
               {"64 MiB compressed file", "/comp/text.bin", compressedBytes, haveCompressed}};
  int status = 0;
  for (const Case& c : cases) {
    if (!c.run) {
      printf("%-24s skipped (no ntfs-3g mount)\n", c.name);
      continue;
    }
    double ours = 0, theirs = 0;
    for (int round = 0; round < 2; round++) {
      ours = driverRead(driver, c.path, c.bytes);
      theirs = catRead(image, c.path);
    }
    if (ours < 0 || theirs < 0) {
      fprintf(stderr, "%s: a read failed\n", c.name);
      status = 1;
      continue;
    }
    printf("%-24s driver %.3f s  ntfscat %.3f s  ratio %.2f\n", c.name, ours, theirs, ours / theirs);
  }
  driver->release();
  closeImage(support, fd);

  // One byte into sparse compressed files of 1 GiB and 1 TiB.
  std::string sparse = work + "/sparse.img";
  bool haveSparse = false;
  if (geteuid() == 0 && sh("truncate -s 0 '" + sparse + "' && truncate -s 64M '" + sparse + "'") == 0 &&
      sh("mkntfs -F -f -Q -q -c 4096 '" + sparse + "' >/dev/null 2>&1") == 0 &&
      sh("ntfs-3g -o compression '" + sparse + "' '" + mnt + "'") == 0) {
    u8 attributes[4] = {0, 0, 0x08, 0x10};
    haveSparse = sh("mkdir '" + mnt + "/comp'") == 0 &&
                 setxattr((mnt + "/comp").c_str(), "system.ntfs_attrib_be", attributes, 4, 0) == 0 &&
                 sh("truncate -s 1G '" + mnt + "/comp/small.bin'") == 0 &&
                 sh("truncate -s 1T '" + mnt + "/comp/large.bin'") == 0;
    sh("umount '" + mnt + "'");
  }
  if (!haveSparse) {
    printf("%-24s skipped (no ntfs-3g mount)\n", "1-byte compressed writes");
  } else {
    double small = driverByteWrite(sparse, "/comp/small.bin", 1ull << 30);
    double large = driverByteWrite(sparse, "/comp/large.bin", 1ull << 40);
    if (small < 0 || large < 0) {
      fprintf(stderr, "1-byte compressed writes: a write failed\n");
      status = 1;
    } else {
      printf("%-24s 1 GiB %.3f ms  1 TiB %.3f ms  ratio %.2f\n", "1-byte compressed write",
             small * 1e3, large * 1e3, large / small);
    }
  }
  sh("rm -rf '" + work + "'");
  return status;
}
