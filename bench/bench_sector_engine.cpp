// Two measures of the sector engine, each against dd in the same run (lower is better):
//  1. sequential read of a 1 GiB image file through the image support, against dd bs=1M
//     over the same file;
//  2. scattered single-sector writes, each after a read, into an image file opened as a
//     support (through the host file layer, as the program opens images), against
//     `dd conv=notrunc` of the same sectors, one dd per sector. The image must lie on a
//     disk-backed filesystem, not tmpfs: what is measured is what reaches the disk.
//
//   bench_sector_engine [image]     (without an image, the files are made in $TMPDIR or /tmp)
//
// Each reader of the first measure runs twice and the second time counts, so both read from a warm
// page cache.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/deviceio.h"
#include "hosts/hostfs.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"

namespace {

const u64 kImageBytes = 1ull << 30;
const u16 kSectorSize = 512;
// What one caller asks for at a time: 1 MiB, as dd does; the engine splits it itself.
const u32 kRequestSectors = (1u << 20) / kSectorSize;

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
  // The image support as a display opens it: the engine over the host file.
  char* error = nullptr;
  Support_Bloc* support = RawFileList::openRawFile(path.c_str(), nullptr, true, &error);
  if (support == nullptr || support->openOnce() != nullptr) {
    fprintf(stderr, "%s: %s\n", path.c_str(), error ? error : "the image does not open");
    free(error);
    if (support) support->release(SUPPORT_ACCESS_NONE);
    return -1;
  }
  u64 sectors = support->getSectorCount();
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
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
  *checksum = sum;
  return elapsed;
}

double readWithDd(const std::string& path, const char* blockSize) {
  std::string command = "dd if='" + path + "' of=/dev/null bs=" + blockSize + " status=none";
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) return -1;
  return seconds(start);
}

// --- the second measure: scattered single-sector writes into an image file ---

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

const u64 kWriteImageSectors = 131072;  // 64 MiB
const u32 kScatteredWrites = 2000;

// The sectors written, spread over the whole image in no order.
std::vector<u64> scatteredSectors() {
  std::vector<u64> sectors;
  u64 x = 12345;
  for (u32 i = 0; i < kScatteredWrites; i++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    sectors.push_back((x >> 20) % kWriteImageSectors);
  }
  return sectors;
}

bool makeFilledFile(const std::string& path, u64 bytes, u8 seed) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<u8> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = (u8)(i * 29 + seed);
  bool ok = true;
  for (u64 done = 0; ok && done < bytes; done += block.size())
    ok = write(fd, block.data(), block.size()) == (ssize_t)block.size();
  ok = fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

// Each write after a read of the same sector, as a driver's updates go; the image is then
// given back, which flushes it. -1 when the support cannot be made or a transfer fails.
double writeThroughImageSupport(const std::string& path, const std::vector<u64>& sectors) {
  char* error = nullptr;
  auto start = std::chrono::steady_clock::now();
  Support_Bloc* image = RawFileList::openRawFile(path.c_str(), nullptr, false, &error);
  if (image == nullptr || image->openOnce() != nullptr) {
    fprintf(stderr, "cannot open the image as a support: %s\n", error ? error : "");
    free(error);
    if (image) image->release(0);
    return -1;
  }
  u8 sector[512];
  bool ok = true;
  for (size_t i = 0; ok && i < sectors.size(); i++) {
    ok = image->readSectors(sectors[i], 1, sector, nullptr);
    sector[0] ^= 0xFF;
    ok = ok && image->writeSectors(sectors[i], 1, sector, nullptr);
  }
  char* message = image->forgetVolumeName();
  if (message) {
    fprintf(stderr, "%s\n", message);
    free(message);
  }
  image->release(1);
  image->release(0);
  double elapsed = seconds(start);
  if (!ok) fprintf(stderr, "an engine transfer failed\n");
  return ok ? elapsed : -1;
}

double writeWithDd(const std::string& source, const std::string& image, const std::vector<u64>& sectors) {
  std::string script = dirOf(image) + "/qv_bench_dd.sh";
  FILE* f = fopen(script.c_str(), "w");
  if (!f) return -1;
  for (u64 s : sectors)
    fprintf(f, "dd if='%s' of='%s' bs=512 skip=%llu seek=%llu count=1 conv=notrunc status=none || exit 1\n",
            source.c_str(), image.c_str(), (unsigned long long)s, (unsigned long long)s);
  fclose(f);
  auto start = std::chrono::steady_clock::now();
  int status = system(("sh '" + script + "'").c_str());
  double elapsed = seconds(start);
  unlink(script.c_str());
  return status == 0 ? elapsed : -1;
}

int scatteredWrites(const std::string& directory) {
  struct statfs fs;
  if (statfs(directory.c_str(), &fs) == 0 && fs.f_type == 0x01021994) {
    fprintf(stderr, "%s is on tmpfs: set TMPDIR to a directory on a disk\n", directory.c_str());
    return 1;
  }
  std::string image = directory + "/qv_bench_scattered.img";
  std::string source = directory + "/qv_bench_scattered.src";
  if (!makeFilledFile(image, kWriteImageSectors * 512, 7) || !makeFilledFile(source, kWriteImageSectors * 512, 91)) {
    fprintf(stderr, "cannot write the images in %s\n", directory.c_str());
    return 1;
  }
  std::vector<u64> sectors = scatteredSectors();
  double engine = writeThroughImageSupport(image, sectors);
  double dd = writeWithDd(source, image, sectors);
  IO_Wrapper::shutdown();
  unlink(image.c_str());
  unlink(source.c_str());
  if (engine < 0 || dd <= 0) {
    fprintf(stderr, "a writer failed\n");
    return 1;
  }
  printf("scattered writes: %u single sectors, each after a read, into a 64 MiB image in %s\n",
         kScatteredWrites, directory.c_str());
  printf("engine (image support, host file layer): %.3f s\n", engine);
  printf("dd conv=notrunc, one per sector: %.3f s\n", dd);
  printf("ratio engine / dd: %.3f\n", engine / dd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  initTransferLimits();
  IO_Standard::registerType();
  IO_Driver* host = DriverManager::defaultDriver();
  IO_Wrapper::init(host);
  DriverManager::release(host);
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
  return scatteredWrites(dirOf(path));
}
