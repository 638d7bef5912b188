// Windows operating-system services on the Win32 table: transfer limits, sector I/O on
// handles, memory budget, version tests, time zone and the console re-creation.
#include "platform/win32/os_services.h"

#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"

namespace win32 {

// The values in force before initTransferLimits: 127 sectors of 512 bytes make 65024. Without a
// buffer, transfers from unaligned memory are refused.
T_TransferLimits transferLimits = {127, 65024, 4096, nullptr};

namespace {

// The largest i64. It exceeds every 32-bit memory figure, so the smaller of the two is then the
// physical memory.
const u64 NO_MEMORY_LIMIT = 0x7FFFFFFFFFFFFFFFull;
const u64 LARGEST_ALLOCATION = 0x7FFFFFBFull;
// Keeps each request within the 32-bit byte count that the system calls take.
const u64 CHUNK_LIMIT = 0x40000000ull;

u64 memoryLimitBytes = NO_MEMORY_LIMIT;
i32 offsetSeconds = 0;

struct VersionCache {
  bool computed;
  bool value;
};
VersionCache ntCache, cache2000, cacheXP, cacheVista;

// Asks the system on the first call only. A failed query is stored as false too and stays so until
// resetVersionCaches.
bool cached(VersionCache& cache, u32 major, u32 minor) {
  if (!cache.computed) {
    cache.value = isWindowsVersionAtLeast(major, minor);
    cache.computed = true;
  }
  return cache.value;
}

bool askVersion(W32OsVersionInfoA* info) {
  memset(info, 0, sizeof *info);
  // GetVersionExA refuses a structure whose size field is not filled in beforehand.
  info->dwOSVersionInfoSize = sizeof *info;
  return win32Api.GetVersionExA(info) != 0;
}

// Set the size and the alignment before calling this. The old buffer goes first, with its
// contents, so no pointer into it may be kept across the call.
void replaceTransferBuffer() {
  delete transferLimits.buffer;
  transferLimits.buffer = new AlignedBuffer(transferLimits.bufferSize, transferLimits.alignment);
}

// The bounce buffer is needed when the caller's buffer is not aligned; then the request
// must fit it.
bool bounceNeeded(const void* buffer) {
  // The alignment is a power of two, so alignment - 1 masks the low address bits. With 4096, an
  // address ending in 0x200 leaves 0x200 and needs the bounce buffer, one ending in 0x000 does
  // not.
  return ((uintptr_t)buffer & (uintptr_t)(transferLimits.alignment - 1)) != 0;
}

// The checks and the positioning shared by the sector read and write.
bool prepareSectorTransfer(W32Handle handle, u64 first, u32 count, u16 size, const void* buffer,
                           bool* bounce) {
  *bounce = bounceNeeded(buffer);
  // A bounced request passes through the buffer in one piece, so one that does not fit is refused
  // rather than split. Aligned requests have no such limit here.
  if (*bounce && (!transferLimits.buffer || count > maxSectorsPerTransfer(size))) {
    win32Api.SetLastError(W32_ERROR_INVALID_PARAMETER);
    return false;
  }
  // A sector size of 0 is refused before the overflow guard divides by it.
  if (handle == W32_INVALID_HANDLE || !buffer || size == 0) {
    win32Api.SetLastError(W32_ERROR_INVALID_PARAMETER);
    return false;
  }
  // m is the number of whole sectors whose bytes fit 64 bits, 2^55 - 1 for 512-byte sectors.
  // Testing first < m beforehand keeps m - first from wrapping, and after both tests first * size
  // and count * size cannot overflow.
  u64 m = 0xFFFFFFFFFFFFFFFFull / size;
  if (first >= m || count > m - first) {
    win32Api.SetLastError(W32_ERROR_INVALID_PARAMETER);
    return false;
  }
  u64 offset = first * size;
  // SetFilePointer takes the offset in two halves: sector 0x1000000 of 512 bytes lies at
  // 0x200000000, so high is 2 and low is 0.
  i32 high = (i32)(u32)(offset >> 32);
  i32 askedHigh = high;
  // 0xFFFFFFFF is both the failure answer and a possible low half, so only the last error tells
  // them apart. It is cleared first so that an older error is not taken for this call's.
  win32Api.SetLastError(0);
  u32 low = win32Api.SetFilePointer(handle, (i32)(u32)offset, &high, W32_FILE_BEGIN);
  if (win32Api.GetLastError() != 0 || low != (u32)offset || high != askedHigh) return false;
  return true;
}

}  // namespace

bool isWindowsNT() {
  if (!ntCache.computed) {
    W32OsVersionInfoA info;
    ntCache.value = askVersion(&info) && info.dwPlatformId == W32_VER_PLATFORM_WIN32_NT;
    ntCache.computed = true;
  }
  return ntCache.value;
}

// Windows 9x answers false whatever its version number. The minor number counts only when the
// major ones are equal: 6.0 satisfies a request for 5.1, 5.0 does not.
bool isWindowsVersionAtLeast(u32 major, u32 minor) {
  W32OsVersionInfoA info;
  if (!askVersion(&info) || info.dwPlatformId != W32_VER_PLATFORM_WIN32_NT) return false;
  if (info.dwMajorVersion < major) return false;
  if (info.dwMajorVersion == major && info.dwMinorVersion < minor) return false;
  return true;
}

bool isWindows2000OrLater() { return cached(cache2000, 5, 0); }
bool isWindowsXPOrLater() { return cached(cacheXP, 5, 1); }
bool isWindowsVistaOrLater() { return cached(cacheVista, 6, 0); }

void resetVersionCaches() { ntCache = cache2000 = cacheXP = cacheVista = VersionCache{false, false}; }

// Fills in the limits of the system family, 128 sectors of 512 bytes on NT and 127 on Windows 9x,
// and allocates the bounce buffer. The alignment is left as it is.
void initTransferLimits() {
  if (isWindowsNT()) {
    transferLimits.maxSectorsPerRequest = 128;
    transferLimits.bufferSize = 65536;
  } else {
    transferLimits.maxSectorsPerRequest = 127;
    transferLimits.bufferSize = 127 * 512;
  }
  replaceTransferBuffer();
}

void freeTransferBuffer() {
  delete transferLimits.buffer;
  transferLimits.buffer = nullptr;
}

// The sectors that fit the bounce buffer, capped by the request limit. With 65536 bytes, 4096-byte
// sectors give 16 and 512-byte ones 128. A size of 0, or one as large as the buffer or larger,
// gives 1.
u32 maxSectorsPerTransfer(u32 size) {
  u32 n = (size != 0 && size < transferLimits.bufferSize) ? transferLimits.bufferSize / size : 1;
  return n < transferLimits.maxSectorsPerRequest ? n : transferLimits.maxSectorsPerRequest;
}

void adjustTransferAlignment(W32Handle device, u32 a) {
  if (isWindowsVistaOrLater()) {
    W32StoragePropertyQuery query;
    memset(&query, 0, sizeof query);
    query.PropertyId = W32_STORAGE_ACCESS_ALIGNMENT_PROPERTY;
    W32StorageAccessAlignment answer;
    memset(&answer, 0, sizeof answer);
    u32 returned = 0;
    // When the query fails, the caller's sector size stands. Otherwise the largest of the three
    // values is used, so a drive with 512-byte logical and 4096-byte physical sectors gets 4096.
    if (win32Api.DeviceIoControl(device, W32_IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                 &answer, sizeof answer, &returned)) {
      if (answer.BytesPerLogicalSector > a) a = answer.BytesPerLogicalSector;
      if (answer.BytesPerPhysicalSector > a) a = answer.BytesPerPhysicalSector;
    }
  }
  // More than one bit set means no power of two, which the mask in bounceNeeded requires. The
  // value is rounded up: 2352 becomes 4096.
  if ((a & (a - 1)) != 0) {
    // Keeps the doubling below finite: past 0x80000000 the shift would give 0 and the loop would
    // not end.
    if (a > 0x7FFFFFFEu) return;
    u32 p = 1;
    while (p < a) p <<= 1;
    a = p;
  }
  if (a > 0x7FFFFFBEu) return;
  // A buffer the aligned allocator refuses would end the program: such a device keeps the
  // limits in force (its transfers then fail on their own).
  u32 newSize = a > transferLimits.bufferSize ? a : transferLimits.bufferSize;
  u32 newAlignment = a > transferLimits.alignment ? a : transferLimits.alignment;
  if ((u64)newSize + newAlignment - 1 > 0x7FFFFFBFull) return;
  bool changed = false;
  // From 65536 bytes at 4096, a device of 4096 changes nothing, 8192 raises only the alignment,
  // and 131072 raises both.
  if (a > transferLimits.bufferSize) {
    transferLimits.bufferSize = a;
    if (a > transferLimits.alignment) transferLimits.alignment = a;
    changed = true;
  } else if (a > transferLimits.alignment) {
    transferLimits.alignment = a;
    changed = true;
  }
  if (changed) replaceTransferBuffer();
}

bool readFileFully(W32Handle handle, u64 n, u8* buffer, u64* done) {
  *done = 0;
  // A request of 2.5 GiB takes three calls, of 1, 1 and 0.5 GiB; n = 0 makes none and succeeds. A
  // call that moves nothing counts as short, so the loop cannot spin.
  while (*done < n) {
    u64 rest = n - *done;
    u32 asked = (u32)(rest < CHUNK_LIMIT ? rest : CHUNK_LIMIT);
    u32 moved = 0;
    if (!win32Api.ReadFile(handle, buffer + *done, asked, &moved)) return false;
    *done += moved;
    if (moved < asked) break;
  }
  return true;
}

bool writeFileFully(W32Handle handle, u64 n, const u8* buffer, u64* done) {
  *done = 0;
  while (*done < n) {
    u64 rest = n - *done;
    u32 asked = (u32)(rest < CHUNK_LIMIT ? rest : CHUNK_LIMIT);
    u32 moved = 0;
    if (!win32Api.WriteFile(handle, buffer + *done, asked, &moved)) return false;
    *done += moved;
    // A short write also ends in true, so callers must compare *done with n, as
    // writeSectorsToHandle does.
    if (moved < asked) break;
  }
  return true;
}

bool readFileFullyAt(W32Handle handle, u64 offset, u64 n, u8* buffer, u64* done) {
  *done = 0;
  while (*done < n) {
    u64 rest = n - *done;
    u32 asked = (u32)(rest < CHUNK_LIMIT ? rest : CHUNK_LIMIT);
    u32 moved = 0;
    // Each chunk carries its own position, offset plus what has moved so far, so no seek comes
    // before it.
    if (!win32Api.ReadFileAt(handle, buffer + *done, asked, offset + *done, &moved)) return false;
    *done += moved;
    if (moved < asked) break;
  }
  return true;
}

bool writeFileFullyAt(W32Handle handle, u64 offset, u64 n, const u8* buffer, u64* done) {
  *done = 0;
  while (*done < n) {
    u64 rest = n - *done;
    u32 asked = (u32)(rest < CHUNK_LIMIT ? rest : CHUNK_LIMIT);
    u32 moved = 0;
    if (!win32Api.WriteFileAt(handle, buffer + *done, asked, offset + *done, &moved)) return false;
    *done += moved;
    if (moved < asked) break;
  }
  return true;
}

bool readSectorsFromHandle(W32Handle handle, u64 first, u32 count, u16 size, u8* buffer) {
  bool bounce;
  if (!prepareSectorTransfer(handle, first, count, size, buffer, &bounce)) return false;
  u64 n = (u64)count * size;
  u64 done = 0;
  // A bounced read reaches the caller's buffer only once complete. A direct read that fails midway
  // may leave it partly filled.
  u8* target = bounce ? transferLimits.buffer->aligned : buffer;
  if (!readFileFully(handle, n, target, &done) || done != n) return false;
  if (bounce) memcpy(buffer, target, (size_t)n);
  return true;
}

bool writeSectorsToHandle(W32Handle handle, u64 first, u32 count, u16 size, const u8* buffer) {
  bool bounce;
  if (!prepareSectorTransfer(handle, first, count, size, buffer, &bounce)) return false;
  u64 n = (u64)count * size;
  const u8* source = buffer;
  if (bounce) {
    memcpy(transferLimits.buffer->aligned, buffer, (size_t)n);
    source = transferLimits.buffer->aligned;
  }
  u64 done = 0;
  return writeFileFully(handle, n, source, &done) && done == n;
}

// A negative value lifts the limit; 0 is a real limit and makes availableMemory answer 0.
void setMemoryLimit(i64 bytes) { memoryLimitBytes = bytes < 0 ? NO_MEMORY_LIMIT : (u64)bytes; }
u64 memoryLimit() { return memoryLimitBytes; }

u64 availableMemory() {
  W32MemoryStatus status;
  memset(&status, 0, sizeof status);
  status.dwLength = sizeof status;
  win32Api.GlobalMemoryStatus(&status);
  u64 physical = (u64)status.dwAvailPhys;
  return physical < memoryLimitBytes ? physical : memoryLimitBytes;
}

// n = 0 counts as one item. The cap keeps a share within the largest single allocation.
u64 availableMemoryPerItem(u32 n) {
  u64 share = availableMemory() / (n ? n : 1);
  return share < LARGEST_ALLOCATION ? share : LARGEST_ALLOCATION;
}

// Sizes a copy buffer in whole units of the bounce buffer size, from the memory share of each
// item. The minimum wins over the budget: with 65536-byte units, a minimum of 100000 and a share
// of 50000 give 131072.
u64 copyBufferSize(u64 minimum, u32 items) {
  u64 b = transferLimits.bufferSize;
  u64 p = availableMemoryPerItem(items);
  if (minimum >= p) {
    u64 units = (minimum + b - 1) / b;
    // Rounding up would pass the largest allocation, so the minimum is returned as it is.
    if (units > LARGEST_ALLOCATION / b) return minimum;
    return units * b;
  }
  u64 r = (p + b - 1) / b * b;
  // 4 MiB rounded down to whole units: 64 units of 65024 bytes make 4161536. The cap applies only
  // when the minimum fits it. With 65536-byte units and a share of 100 MiB, a minimum of 1 MiB
  // gives 4 MiB, but one of 8 MiB gives the full 100 MiB.
  u64 cap = 0x400000ull / b * b;
  if (r > cap && minimum <= cap) return cap;
  return r;
}

// Windows gives the bias in minutes to add to local time to reach UTC, the opposite sign of the
// offset kept here. A bias of -60 becomes 3600 seconds, and a daylight bias of -60 on top makes
// 7200. A failed call leaves UTC.
void initTimeZoneOffset() {
  W32TimeZoneInformation info;
  memset(&info, 0, sizeof info);
  u32 id = win32Api.GetTimeZoneInformation(&info);
  // A zone without daylight time answers "unknown" and still has its bias.
  if (id == W32_TIME_ZONE_ID_STANDARD || id == W32_TIME_ZONE_ID_UNKNOWN)
    offsetSeconds = -info.Bias * 60;
  else if (id == W32_TIME_ZONE_ID_DAYLIGHT)
    offsetSeconds = -(info.Bias + info.DaylightBias) * 60;
  else
    offsetSeconds = 0;
}

i32 timeZoneOffset() { return offsetSeconds; }
void setTimeZoneOffset(i32 seconds) { offsetSeconds = seconds; }

// A result below 0 or above 32 bits is not clamped; the stamp comes back unshifted. With an offset
// of -3600, 5000 becomes 1400 but 1000 stays 1000.
u64 utcToLocal(u64 t) {
  i64 offset = offsetSeconds;
  if (offset > 0) return (t <= 0xFFFFFFFFull && t + (u64)offset <= 0xFFFFFFFFull) ? t + (u64)offset : t;
  if (offset < 0) return t >= (u64)-offset ? t - (u64)-offset : t;
  return t;
}

// Undoes utcToLocal except near the ends of the range, where either function may leave its input
// unshifted. The offset is widened to 64 bits before it is negated, so the lowest i32 is handled
// too.
u64 localToUtc(u64 t) {
  i64 offset = offsetSeconds;
  if (offset > 0) return t >= (u64)offset ? t - (u64)offset : t;
  if (offset < 0)
    return (t <= 0xFFFFFFFFull && t + (u64)-offset <= 0xFFFFFFFFull) ? t + (u64)-offset : t;
  return t;
}

namespace {

[[noreturn]] void consoleFailure() { fatalError("Cannot initialize output console.", 0, 1); }

void recreateConsole() {
  // A process can have one console at a time, so the old one must go first. If it cannot be
  // released, the program keeps it and goes on.
  if (win32Api.FreeConsole() && !win32Api.AllocConsole()) consoleFailure();
}

}  // namespace

void initTerminal(const char* value, int, char** argv, int index, W32CtrlHandler ctrlHandler) {
  if (value) {
    if (strcmp(value, "no") == 0) return;
    char text[512];
    formatText(text, sizeof text, "Value \"%s\" is not allowed for option%s%s\n(%s).", value, " ",
               argv[index], "no");
    fatalError(text, 0, 1);
  }
  // On NT a new console takes its quick-edit setting from the user's registry key, so the value is
  // set to 0 just while the console is created.
  if (isWindowsNT()) {
    W32Handle key = nullptr;
    if (win32Api.RegOpenCurrentUserKey("Console", W32_KEY_READ | W32_KEY_WRITE, &key) !=
        (i32)W32_ERROR_SUCCESS) {
      // Without access to the key the present console stays, and only the handler is installed.
      win32Api.SetConsoleCtrlHandler(ctrlHandler, 1);
      return;
    }
    // The old value goes back as it was, type and all, or is deleted when it was absent.
    u8 old[8];
    u32 oldType = 0;
    u32 oldSize = sizeof old;
    bool hadValue =
        win32Api.RegQueryValueExA(key, "QuickEdit", &oldType, old, &oldSize) == (i32)W32_ERROR_SUCCESS;
    u32 zero = 0;
    if (win32Api.RegSetValueExA(key, "QuickEdit", W32_REG_DWORD, (const u8*)&zero, sizeof zero) ==
        (i32)W32_ERROR_SUCCESS) {
      if (win32Api.FreeConsole() && !win32Api.AllocConsole()) {
        // The user's setting must go back before consoleFailure, which does not return.
        if (hadValue) win32Api.RegSetValueExA(key, "QuickEdit", oldType, old, oldSize);
        else win32Api.RegDeleteValueA(key, "QuickEdit");
        win32Api.RegCloseKey(key);
        consoleFailure();
      }
      // AllocConsole may return before the new console host has read its settings; a
      // question to the new console is answered only after it has, so the value it reads
      // is still 0 when the user's own goes back.
      u32 mode = 0;
      win32Api.GetConsoleMode(win32Api.GetStdHandle(W32_STD_INPUT_HANDLE), &mode);
      if (hadValue) win32Api.RegSetValueExA(key, "QuickEdit", oldType, old, oldSize);
      else win32Api.RegDeleteValueA(key, "QuickEdit");
    }
    win32Api.RegCloseKey(key);
  } else {
    recreateConsole();
  }
  win32Api.SetConsoleCtrlHandler(ctrlHandler, 1);
}

// The low ten bits of a language identifier are its primary language, so 0x040C (France) and
// 0x0C0C (Canada) both match. French as either the regional or the interface language is enough.
void detectUserLocale(bool* french, bool* utf8) {
  *utf8 = false;
  *french = (win32Api.GetUserDefaultLangID() & 0x3FF) == W32_LANG_FRENCH ||
            (win32Api.GetUserDefaultUILanguage() & 0x3FF) == W32_LANG_FRENCH;
}

}  // namespace win32
