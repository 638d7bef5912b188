// Sequential read of a 1 GiB image file through the sector engine, against dd bs=1M over
// the same file in the same run. Prints the time ratio engine / dd (lower is better).
//
//   bench_sector_engine [image]     (without an image, a 1 GiB file is made in $TMPDIR)
//
// Each reader runs twice and the second time counts, so both read from a warm page cache.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/deviceio.h"
#include "support/support_bloc.h"

namespace {

const u64 kImageBytes = 1ull << 30;
const u16 kSectorSize = 512;
// What one caller asks for at a time: 1 MiB, as dd does; the engine splits it itself.
const u32 kRequestSectors = (1u << 20) / kSectorSize;

// A support over a host file, read with the platform's sector I/O (the disk-image support
// takes this place once it exists).
class FileSupport : public Support_Bloc {
 public:
  FileSupport(int fd, u64 sectors) : Support_Bloc(kSectorSize, 0, sectors, 0, 0, 0, 0, 0xF8, 0x80), fd(fd) {}
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    return readSectorsFromHandle(fd, sector, count, kSectorSize, static_cast<u8*>(buffer));
  }

 private:
  int fd;
};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool makeImage(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  // Real bytes, not a sparse file: a hole would be read without touching the page cache.
  std::vector<u8> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = (u8)(i * 131 + 7);
  for (u64 done = 0; done < kImageBytes; done += block.size()) {
    block[0] = (u8)(done >> 20);
    if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

double readThroughEngine(const std::string& path, u64* checksum) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  fstat(fd, &st);
  u64 sectors = (u64)st.st_size / kSectorSize;
  FileSupport* support = new FileSupport(fd, sectors);
  std::vector<u8> buffer((size_t)kRequestSectors * kSectorSize);
  auto start = std::chrono::steady_clock::now();
  u64 sum = 0;
  for (u64 sector = 0; sector < sectors; sector += kRequestSectors) {
    u32 count = sectors - sector < kRequestSectors ? (u32)(sectors - sector) : kRequestSectors;
    if (!support->readSectors(sector, count, buffer.data(), nullptr)) {
      fprintf(stderr, "engine read failed at sector %llu\n", (unsigned long long)sector);
      break;
    }
    sum += buffer[0];
  }
  double elapsed = seconds(start);
  support->release(0);
  ::close(fd);
  *checksum = sum;
  return elapsed;
}

double readWithDd(const std::string& path, const char* blockSize) {
  std::string command = "dd if='" + path + "' of=/dev/null bs=" + blockSize + " status=none";
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) return -1;
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  initTransferLimits();
  std::string path;
  bool made = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv_bench_sector_engine.img";
    printf("making a 1 GiB image in %s\n", path.c_str());
    if (!makeImage(path)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    made = true;
  }
  u64 checksum = 0;
  double engine = 0, dd = 0, ddChunk = 0;
  // dd with the engine's own chunk size shows what the platform's fixed transfer limit costs.
  char chunkSize[32];
  snprintf(chunkSize, sizeof chunkSize, "%u", maxSectorsPerTransfer(kSectorSize) * kSectorSize);
  for (int round = 0; round < 2; round++) {
    engine = readThroughEngine(path, &checksum);
    dd = readWithDd(path, "1M");
    ddChunk = readWithDd(path, chunkSize);
  }
  if (made) unlink(path.c_str());
  if (engine < 0 || dd <= 0 || ddChunk <= 0) {
    fprintf(stderr, "a reader failed\n");
    return 1;
  }
  printf("engine: %.3f s (%u-sector chunks, checksum %llu)\n", engine,
         maxSectorsPerTransfer(kSectorSize), (unsigned long long)checksum);
  printf("dd bs=1M: %.3f s\n", dd);
  printf("dd bs=%s: %.3f s\n", chunkSize, ddChunk);
  printf("ratio engine / dd: %.2f\n", engine / dd);
  printf("ratio engine / dd at the engine's chunk size: %.2f\n", engine / ddChunk);
  return 0;
}
