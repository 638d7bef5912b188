// Linux device I/O: sectors move through an ordinary descriptor with 64-bit offsets, so
// the transfer buffer and the alignment of the interface are constants here.
#include "platform/deviceio.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "platform/linux/large_files_linux.h"
#include "platform/linux/positioned_io_linux.h"

namespace {
#if defined(__LP64__)
const u64 NO_MEMORY_LIMIT = 0x7FFFFFFFFFFFFFFFull;
#else
const u64 NO_MEMORY_LIMIT = 0xFFFFFFFFull;
#endif

u64 memoryLimit = 0x7FFFFFFFFFFFFFFFull;
size_t reservedMemory = 0;
u32 maxSectorsPerRequest = 127;
u32 transferBytes = 65024;

// The largest chunk one read or write call is asked for.
const u32 MAX_CALL_BYTES = 0x40000000;

// Calls read or write until n bytes moved, the end of the file, or an error other than an
// interruption; *done counts the bytes moved.
template <typename Bytes, typename Call>
bool transferFully(int fd, u32 n, Bytes* buffer, u32* done, Call call) {
  *done = 0;
  while (*done < n) {
    errno = 0;
    u32 chunk = n - *done < MAX_CALL_BYTES ? n - *done : MAX_CALL_BYTES;
    ssize_t moved = call(fd, buffer + *done, chunk);
    if (moved < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (moved == 0) return true;
    *done += (u32)moved;
  }
  return true;
}

#if !defined(__LP64__)
// What a 32-bit process can still map: its free memory is not the machine's but the holes
// left in its 4 GiB of addresses. A large buffer needs one hole of its size, so the budget
// is the largest hole (the one below the stack stays for the stack's growth), less room
// for the program's other allocations, and no more than an address-space limit leaves.
const u64 LOWEST_MAPPABLE_ADDRESS = 0x10000;
const u64 ADDRESS_SPACE_HEADROOM = 32ull << 20;

// One pass over /proc/self/maps ("start-end perms offset device inode [path]" lines, in
// address order), a byte at a time through a small buffer: no allocation.
struct MapsScan {
  u64 start = 0, end = 0;
  u32 field = 0;  // 0 start, 1 end, 2 the rest of the line
  char tail[8] = {};
  u32 tailLength = 0;
  u64 previousEnd = LOWEST_MAPPABLE_ADDRESS;
  u64 largestHole = 0;
  u64 mapped = 0;

  void endLine() {
    bool stack = tailLength == 7 && memcmp(tail, "[stack]", 7) == 0;
    if (field == 2 && end > start) {
      u64 hole = start > previousEnd ? start - previousEnd : 0;
      if (!stack && hole > largestHole) largestHole = hole;
      if (end > previousEnd) previousEnd = end;
      mapped += end - start;
    }
    start = end = 0;
    field = 0;
    tailLength = 0;
  }
  void take(char c) {
    if (c == '\n') return endLine();
    if (field < 2) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      u64& value = field == 0 ? start : end;
      if (digit >= 0 && value >> 60 == 0)
        value = value << 4 | (u64)digit;
      else
        field++;
      return;
    }
    if (c == ' ') {
      tailLength = 0;
    } else if (tailLength < sizeof tail) {
      tail[tailLength++] = c;
    }
  }
};

u64 mappableMemory() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  MapsScan scan;
  char chunk[1024];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) scan.take(chunk[i]);
  }
  close(fd);
  u64 room = scan.largestHole > ADDRESS_SPACE_HEADROOM ? scan.largestHole - ADDRESS_SPACE_HEADROOM : 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    u64 left = (u64)limit.rlim_cur > scan.mapped ? (u64)limit.rlim_cur - scan.mapped : 0;
    left = left > ADDRESS_SPACE_HEADROOM ? left - ADDRESS_SPACE_HEADROOM : 0;
    if (left < room) room = left;
  }
  return room;
}
#endif

}  // namespace

void closePlatformIo() {}

void initPlatformIo() {
#if !defined(__LP64__)
  memoryLimit = 0xFFFFFFFFull;
#endif
  registerExitHandler(closePlatformIo);
}

void freeTransferBuffer() {}

void initTransferLimits() {
  maxSectorsPerRequest = 128;
  transferBytes = 65536;
  registerExitHandler(freeTransferBuffer);
}

void syncAndWait() {
  sync();
  struct timeval pause;
  pause.tv_sec = 0;
  pause.tv_usec = 500000;
  select(0, 0, 0, 0, &pause);
}

// --- memory budget ----------------------------------------------------------------------

void setMemoryLimit(i64 bytes) {
#if defined(__LP64__)
  memoryLimit = bytes < 0 ? NO_MEMORY_LIMIT : (u64)bytes;
#else
  memoryLimit = ((u64)bytes >> 32) != 0 ? NO_MEMORY_LIMIT : (u64)bytes;
#endif
}

u64 getMemoryLimit() { return memoryLimit; }

void reserveMemory(size_t n) { reservedMemory += n; }

size_t releaseReservedMemory(size_t n) {
  reservedMemory = n >= reservedMemory ? 0 : reservedMemory - n;
  return reservedMemory;
}

u64 availableMemory() {
  u64 free = 0;
  struct sysinfo info;
  if (sysinfo(&info) == 0) free = (u64)info.freeram * (info.mem_unit ? info.mem_unit : 1);
  struct rlimit limit;
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != 0 &&
      limit.rlim_cur != RLIM_INFINITY && (u64)limit.rlim_cur < free)
    free = (u64)limit.rlim_cur;
  if (memoryLimit < free) free = memoryLimit;
#if !defined(__LP64__)
  u64 mappable = mappableMemory();
  if (mappable < free) free = mappable;
#endif
  return free > reservedMemory ? free - reservedMemory : 0;
}

u32 availableMemoryPerItem(u32 n) {
  u64 perItem = availableMemory() / (n ? n : 1);
  return perItem > MAX_ALLOCATION_SIZE ? (u32)MAX_ALLOCATION_SIZE : (u32)perItem;
}

u32 copyBufferSize(u32 wanted, u32 n) {
  u64 block = transferBytes ? transferBytes : 1;
  u64 perItem = availableMemoryPerItem(n);
  u64 result;
  if (wanted >= perItem) {
    u64 blocks = (wanted + block - 1) / block;
    result = blocks > MAX_ALLOCATION_SIZE / block ? wanted : blocks * block;
  } else {
    result = (perItem + block - 1) / block * block;
    u64 moderate = 0x400000 / block * block;
    if (result > moderate && wanted <= moderate) result = moderate;
  }
  // The caller allocates this: never more than the checked allocator hands out.
  u64 largest = MAX_ALLOCATION_SIZE / block * block;
#if !defined(__LP64__)
  // Nor, in a 32-bit process, more than a hole of its addresses holds (one block at least).
  u64 mappable = mappableMemory() / block * block;
  if (mappable < largest) largest = mappable > block ? mappable : block;
#endif
  if (result > largest) result = largest;
  return (u32)result;
}

// --- transfer limits --------------------------------------------------------------------

u32 transferBufferSize() { return transferBytes; }

u32 maxSectorsPerTransfer(u16 sectorSize) {
  u32 k = sectorSize > 0 && sectorSize < transferBytes ? transferBytes / sectorSize : 1;
  return k < maxSectorsPerRequest ? k : maxSectorsPerRequest;
}

u32 sectorBufferAlignment() { return 4096; }

// --- full loops -------------------------------------------------------------------------

bool readFileFully(int fd, u32 n, u8* buffer, u32* done) {
  return transferFully(fd, n, buffer, done, ::read);
}

bool writeFileFully(int fd, u32 n, const u8* buffer, u32* done) {
  return transferFully(fd, n, buffer, done, ::write);
}

// Checks the range of a sector transfer; its byte offset and byte count on success.
static bool sectorRange(int fd, u64 sector, u32 count, u16 sectorSize, off64_t* offset,
                        u32* bytes) {
  if (fd < 0 || sectorSize == 0) {
    errno = EINVAL;
    return false;
  }
  u64 limit = 0x7FFFFFFFFFFFFFFFull / sectorSize;
  u64 total = (u64)count * sectorSize;
  if (sector >= limit || sector > limit - count || total > MAX_ALLOCATION_SIZE) {
    errno = EINVAL;
    return false;
  }
  *offset = (off64_t)(sector * sectorSize);
  *bytes = (u32)total;
  return true;
}

bool transferFullyAt(int fd, bool writing, u8* buffer, size_t n, u64 offset, size_t* done) {
  *done = 0;
  while (*done < n) {
    errno = 0;
    size_t chunk = n - *done < MAX_CALL_BYTES ? n - *done : MAX_CALL_BYTES;
    ssize_t moved = writing ? pwrite64(fd, buffer + *done, chunk, (off64_t)(offset + *done))
                            : pread64(fd, buffer + *done, chunk, (off64_t)(offset + *done));
    if (moved < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (moved == 0) return true;
    *done += (size_t)moved;
  }
  return true;
}

// The whole sector range or nothing: a transfer that stops short, past the end of the
// medium, fails.
static bool transferAt(int fd, off64_t offset, u32 n, u8* buffer, bool writing) {
  size_t done = 0;
  return transferFullyAt(fd, writing, buffer, n, (u64)offset, &done) && done == n;
}

bool readSectorsFromHandle(int fd, u64 sector, u32 count, u16 sectorSize, u8* buffer) {
  off64_t offset = 0;
  u32 bytes = 0;
  if (!sectorRange(fd, sector, count, sectorSize, &offset, &bytes)) return false;
  return transferAt(fd, offset, bytes, buffer, false);
}

bool writeSectorsToHandle(int fd, u64 sector, u32 count, u16 sectorSize, const u8* buffer) {
  off64_t offset = 0;
  u32 bytes = 0;
  if (!sectorRange(fd, sector, count, sectorSize, &offset, &bytes)) return false;
  return transferAt(fd, offset, bytes, (u8*)buffer, true);
}

// --- device sector operations -----------------------------------------------------------

bool isValidHandle(T_DeviceHandle fd) { return fd >= 0; }

bool readDriveSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize, void* buffer) {
  if (readSectorsFromHandle(fd, sector, count, sectorSize, (u8*)buffer)) return true;
  // A single unreadable sector is shown as zeros, never as what the buffer held before.
  if (count == 1) {
    int saved = errno;
    memset(buffer, 0, sectorSize);
    errno = saved;
  }
  return false;
}

bool writeDriveSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize,
                       const void* buffer) {
  return writeSectorsToHandle(fd, sector, count, sectorSize, (const u8*)buffer);
}

bool readDiskSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize, void* buffer) {
  return readDriveSectors(fd, sector, count, sectorSize, buffer);
}

bool writeDiskSectors(T_DeviceHandle fd, u64 sector, u32 count, u16 sectorSize,
                      const void* buffer) {
  return writeSectorsToHandle(fd, sector, count, sectorSize, (const u8*)buffer);
}

bool readSectorsChs(T_DeviceHandle, const T_Chs*, u8 count, u16 sectorSize, void* buffer) {
  if (count == 1 && buffer) memset(buffer, 0, sectorSize);
  return false;
}

bool writeSectorsChs(T_DeviceHandle, const T_Chs*, u8, u16, const void*) { return false; }

void resetDiskBios(T_DeviceHandle) {}
