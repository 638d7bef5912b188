// Sector I/O on image files and loop devices, checked against dd; transfer limits and the
// memory budget.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "common/tools.h"
#include "foundation/memory.h"
#include "loop_device.h"
#include "platform/deviceio.h"

using qvtest::quote;
using qvtest::run;

namespace {

// dd's view of count sectors from sector.
std::vector<u8> ddRead(const std::string& path, u64 sector, u32 count, u32 sectorSize) {
  qvtest::TempDir dir;
  std::string out = dir.file("out");
  run("dd if=" + quote(path) + " of=" + quote(out) + " bs=" + std::to_string(sectorSize) +
      " skip=" + std::to_string(sector) + " count=" + std::to_string(count) + " status=none");
  std::vector<u8> data;
  qvtest::readFile(out, &data);
  return data;
}

std::string randomImage(const qvtest::TempDir& dir, size_t bytes) {
  std::vector<u8> data(bytes);
  std::mt19937 generator(42);
  for (u8& b : data) b = (u8)generator();
  std::string path = dir.file("image.bin");
  qvtest::writeFile(path, data.data(), data.size());
  return path;
}

// Reads, writes and reads past the end of what the descriptor reaches, against dd.
void checkAgainstDd(const std::string& path, u64 sectors, u16 sectorSize) {
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << path;
  struct {
    u64 sector;
    u32 count;
  } reads[] = {{0, 1}, {3, 7}, {sectors - 2, 2}, {1, 128}};
  for (auto& r : reads) {
    std::vector<u8> buffer(r.count * sectorSize, 0xEE);
    ASSERT_TRUE(readSectorsFromHandle(fd, r.sector, r.count, sectorSize, buffer.data()))
        << r.sector;
    EXPECT_EQ(ddRead(path, r.sector, r.count, sectorSize), buffer) << "sector " << r.sector;
  }
  std::vector<u8> pattern(3 * sectorSize);
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = (u8)(i * 7 + 1);
  ASSERT_TRUE(writeDiskSectors(fd, 5, 3, sectorSize, pattern.data()));
  fsync(fd);
  EXPECT_EQ(pattern, ddRead(path, 5, 3, sectorSize));
  // Past the end: the part that exists is not enough.
  std::vector<u8> tail(4 * sectorSize);
  EXPECT_FALSE(readSectorsFromHandle(fd, sectors - 1, 4, sectorSize, tail.data()));
  EXPECT_EQ(ddRead(path, sectors - 1, 1, sectorSize),
            std::vector<u8>(tail.begin(), tail.begin() + sectorSize));
  close(fd);
}

TEST(SectorIo, ImageFileAgreesWithDd) {
  qvtest::TempDir dir;
  std::string path = randomImage(dir, 256 * 512);
  checkAgainstDd(path, 256, 512);
}

TEST(SectorIo, LoopDeviceAgreesWithDd) {
  QV_SKIP_UNLESS_ROOT();
  qvtest::TempDir dir;
  std::string path = randomImage(dir, 512 * 1024);
  qvtest::LoopDevice loop(path);
  ASSERT_TRUE(loop.ok());
  checkAgainstDd(loop.path(), 1024, 512);
  // The write went through the device to the image itself.
  run("sync");
  EXPECT_EQ(ddRead(loop.path(), 5, 3, 512), ddRead(path, 5, 3, 512));
}

TEST(SectorIo, FullLoopsStopAtEndOfFile) {
  qvtest::TempDir dir;
  std::string path = randomImage(dir, 1000);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<u8> buffer(4096);
  u32 done = 1;
  EXPECT_TRUE(readFileFully(fd, 4096, buffer.data(), &done));
  EXPECT_EQ(1000u, done);
  EXPECT_FALSE(readSectorsFromHandle(fd, 1, 2, 512, buffer.data()));
  close(fd);
  // A descriptor that refuses the write ends the loop with false.
  fd = open(path.c_str(), O_RDONLY);
  EXPECT_FALSE(writeFileFully(fd, 10, buffer.data(), &done));
  EXPECT_EQ(0u, done);
  close(fd);
}

TEST(SectorIo, RangesThatCannotBeAddressedFailBeforeAnyTransfer) {
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  u8 buffer[512];
  const u64 limit = 0x7FFFFFFFFFFFFFFFull / 512;
  struct {
    int fd;
    u64 sector;
    u32 count;
    u16 size;
  } refused[] = {
      {-1, 0, 1, 512},
      {pipeEnds[0], limit, 1, 512},
      {pipeEnds[0], limit - 1, 2, 512},
      {pipeEnds[0], 0, 1, 0},
      // larger than any buffer the program can hold: refused, never cut short
      {pipeEnds[0], 0, 0x80000, 4096},
  };
  for (auto& c : refused) {
    errno = 0;
    EXPECT_FALSE(readSectorsFromHandle(c.fd, c.sector, c.count, c.size, buffer));
    EXPECT_EQ(EINVAL, errno) << c.sector << " " << c.count;
    errno = 0;
    EXPECT_FALSE(writeSectorsToHandle(c.fd, c.sector, c.count, c.size, buffer));
    EXPECT_EQ(EINVAL, errno);
  }
  // One sector less is a valid range: the seek is attempted (and a pipe cannot seek).
  errno = 0;
  EXPECT_FALSE(readSectorsFromHandle(pipeEnds[0], limit - 1, 1, 512, buffer));
  EXPECT_EQ(ESPIPE, errno);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(SectorIo, FailedSingleSectorReadLeavesZeros) {
  std::vector<u8> buffer(1024, 0xAB);
  EXPECT_FALSE(readDiskSectors(-1, 0, 1, 512, buffer.data()));
  EXPECT_EQ(std::vector<u8>(512, 0), std::vector<u8>(buffer.begin(), buffer.begin() + 512));
  EXPECT_EQ(std::vector<u8>(512, 0xAB), std::vector<u8>(buffer.begin() + 512, buffer.end()));
  // Several sectors: the caller retries them one by one, nothing is cleared here.
  std::vector<u8> many(1024, 0xCD);
  EXPECT_FALSE(readDriveSectors(-1, 0, 2, 512, many.data()));
  EXPECT_EQ(std::vector<u8>(1024, 0xCD), many);
  std::vector<u8> chs(512, 0xAB);
  EXPECT_FALSE(readSectorsChs(3, nullptr, 1, 512, chs.data()));
  EXPECT_EQ(std::vector<u8>(512, 0), chs);
  EXPECT_FALSE(writeSectorsChs(3, nullptr, 1, 512, chs.data()));
}

TEST(TransferLimits, SectorsPerRequestFollowTheSectorSize) {
  initTransferLimits();
  EXPECT_EQ(65536u, transferBufferSize());
  struct {
    u16 size;
    u32 sectors;
  } cases[] = {{512, 128}, {1024, 64}, {4096, 16}, {32768, 2}, {65535, 1}, {0, 1}, {1, 128}};
  for (auto& c : cases) EXPECT_EQ(c.sectors, maxSectorsPerTransfer(c.size)) << c.size;
  EXPECT_EQ(4096u, sectorBufferAlignment());
}

TEST(MemoryBudget, LimitsAndCopyBuffers) {
  initTransferLimits();
  // No limit: the largest signed 64-bit count, or 4 GiB - 1 in a 32-bit build, which takes
  // every value with upper bits for that.
  const u64 unlimited = sizeof(void*) == 8 ? 0x7FFFFFFFFFFFFFFFull : 0xFFFFFFFFull;
  setMemoryLimit(-1);
  EXPECT_EQ(unlimited, getMemoryLimit());
  setMemoryLimit(0x100000000ll);
  EXPECT_EQ(sizeof(void*) == 8 ? 0x100000000ull : 0xFFFFFFFFull, getMemoryLimit());
  setMemoryLimit(-1);
  EXPECT_LE(availableMemoryPerItem(1), MAX_ALLOCATION_SIZE);

  // A buffer wanted beyond what one allocation can be is cut to the largest one there is.
  u32 huge = copyBufferSize(0xFFFFFFFFu, 1);
  EXPECT_LE(huge, MAX_ALLOCATION_SIZE);
  EXPECT_EQ(0u, huge % 65536);
  if (sizeof(void*) == 8) {
    EXPECT_GT(huge, 0x7F000000u);
  }

  setMemoryLimit(1 << 20);
  EXPECT_EQ(1u << 20, availableMemory());
  EXPECT_EQ(131072u, availableMemoryPerItem(8));
  // Less than the share: the share rounded up to whole transfer buffers.
  EXPECT_EQ(131072u, copyBufferSize(32768, 8));
  // More than the share: what was asked for, rounded up.
  EXPECT_EQ(196608u, copyBufferSize(131073, 8));
  // A large share is held to 4 MiB when that is enough.
  setMemoryLimit(64 << 20);
  EXPECT_EQ(4u << 20, copyBufferSize(32768, 1));
  EXPECT_EQ(64u << 20, copyBufferSize(5 << 20, 1));

  reserveMemory(1 << 20);
  EXPECT_EQ(63u << 20, availableMemory());
  EXPECT_EQ(0u, releaseReservedMemory(2 << 20));
  EXPECT_EQ(64u << 20, availableMemory());
  setMemoryLimit(-1);
}

// A 32-bit process has far less room for its buffers than the machine has memory: once its
// addresses are mostly taken, what the budget offers must still be allocatable.
TEST(MemoryBudget, ThirtyTwoBitBudgetFitsTheAddressSpaceLeft) {
  if (sizeof(void*) == 8) GTEST_SKIP() << "64-bit build: the address space is not the limit";
  initTransferLimits();
  setMemoryLimit(-1);
  // Take every hole of the address space (no memory behind it), largest pieces first, then
  // hand back one 64 MiB piece: the largest hole left is about that size.
  const size_t piece = 64u << 20;
  std::vector<std::pair<void*, size_t>> taken;
  taken.reserve(4096);
  for (size_t size = piece; size >= 4096; size /= 4)
    for (;;) {
      void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED || taken.size() == taken.capacity()) break;
      taken.push_back({p, size});
    }
  size_t given = 0;
  for (auto& t : taken)
    if (t.second == piece) {
      munmap(t.first, t.second);
      t.second = 0;
      given = piece;
      break;
    }
  // Nothing below may allocate until the holes are handed back.
  u64 available = availableMemory();
  u32 perItem = availableMemoryPerItem(1);
  u32 copy = copyBufferSize(0xFFFFFFFFu, 1);
  void* asBudgeted = malloc(perItem);
  bool perItemFits = asBudgeted != nullptr;
  free(asBudgeted);
  void* copyBuffer = malloc(copy);
  bool copyFits = copyBuffer != nullptr;
  free(copyBuffer);
  for (auto& t : taken)
    if (t.second) munmap(t.first, t.second);

  ASSERT_EQ(piece, given) << "no 64 MiB piece of address space to work with";
  EXPECT_LE(available, (u64)piece);
  EXPECT_GT(available, 0u);
  EXPECT_TRUE(perItemFits) << perItem;
  EXPECT_TRUE(copyFits) << copy;
  EXPECT_LE(copy, piece);
  EXPECT_EQ(0u, copy % 65536);
  // With the addresses back, the budget is larger than the one piece again (free memory
  // of a busy machine, not the address space, may bound it then).
  EXPECT_GT(availableMemory(), (u64)piece);
}

}  // namespace
