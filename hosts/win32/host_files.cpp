// The Windows host-file driver's own logic: error numbers, names, times and entries.
#include "hosts/win32/host_files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "platform/win32/os_services.h"
#include "support/io_driver.h"
#include "support/shortnames.h"

namespace win32 {

namespace {

// Translates between Windows' view of host files and the program's: system errors become C
// run-time numbers through a table searched row by row, and escaped text becomes checked UTF-16
// names and back. Find records pass through the same helpers for name, type and time to become
// directory entries. The functions keep no shared state; those that return names, text or entries
// hand over new heap objects. Locking a file for one writer chooses its call and its offset by
// system family.
struct T_ErrorRow {
  u32 error;
  int number;
};

// The C run time's numbers by name: the values differ between run times, the names not.
const T_ErrorRow errorRows[] = {
    {1, ENOSYS},    {50, ENOSYS},   {120, ENOSYS},  {2, ENOENT},     {3, ENOENT},
    {110, ENOENT},  {161, ENOENT},  {4, EMFILE},    {5, EACCES},     {12, EACCES},
    {6, EBADF},     {9, EBADF},     {13, EBADF},    {8, ENOMEM},     {14, ENOMEM},
    {15, ENODEV},   {20, ENODEV},   {55, ENODEV},   {19, EROFS},     {21, EAGAIN},
    {25, ESPIPE},   {27, ESPIPE},   {131, ESPIPE},  {132, ESPIPE},   {29, EIO},
    {30, EIO},      {31, EIO},      {32, EBUSY},    {33, EBUSY},     {148, EBUSY},
    {170, EBUSY},   {39, ENOSPC},   {112, ENOSPC},  {80, EEXIST},    {183, EEXIST},
    {109, EPIPE},   {145, ENOTEMPTY}, {153, E2BIG}, {160, EDOM},     {191, ENOEXEC},
    {192, ENOEXEC}, {193, ENOEXEC}, {206, ENAMETOOLONG},
};

// An escape in the text that stands for a separator of Windows paths.
bool hasEscapedSeparator(const char* s) {
  for (; *s; s++) {
    if (*s != '<') continue;
    u16 value = 0;
    u8 byte = 0;
    // The characters are tested from left to right, so a short text stops at its terminator before
    // anything behind it is read. "<5C>" decodes to a backslash and is refused; a "<" that starts
    // no valid escape is passed over.
    if (s[1] && s[2] && s[3] == '>' && decodeHexPair(s[1], s[2], &byte))
      value = byte;
    else if (s[1] && s[2] && s[3] && s[4] && s[5] == '>' && decodeHexQuad(s + 1, &value))
      ;
    else
      continue;
    if (value == '\\' || value == '/' || value == ':') return true;
  }
  return false;
}

}  // namespace

u32 win32ErrorToErrno(u32 error, u32 fallback) {
  if (error == 0) return 0;
  for (const T_ErrorRow& row : errorRows)
    if (row.error == error) return (u32)row.number;
  return fallback;
}

u32 utf16Length(const u16* units) {
  u32 n = 0;
  while (units[n]) n++;
  return n;
}

u16* hostPathToUtf16(const char* escaped, bool stripTrailing, bool* stripped, u32* error) {
  if (stripped) *stripped = false;
  *error = 0;
  if (escaped == nullptr) {
    *error = IO_ERROR_NAME_LENGTH;
    return nullptr;
  }
  // This must look at the escaped text: once decoded, an escaped backslash can't be told from a
  // real separator.
  if (hasEscapedSeparator(escaped)) {
    *error = IO_ERROR_INVALID_NAME;
    return nullptr;
  }
  size_t room = strlen(escaped) + 1;
  u16* units = (u16*)allocateMemory(room * sizeof(u16));
  u64 count = 0;
  nameToUtf16(escaped, units, &count, nullptr);
  // An escape of 0 ends the name early.
  units[count] = 0;
  count = utf16Length(units);
  if (count == 0 || count > HOST_PATH_LIMIT) {
    *error = IO_ERROR_NAME_LENGTH;
  } else {
    for (u64 i = 0; i < count; i++)
      if (units[i] == '?' || units[i] == '*') *error = IO_ERROR_INVALID_NAME;
  }
  if (*error != 0) {
    free(units);
    return nullptr;
  }
  // With "C:\a\\", the count falls from 6 to 4 and "C:\a" is left.
  if (stripTrailing) {
    // A drive root ("X:\\") and a lone backslash keep theirs.
    while (count > 1 && units[count - 1] == '\\' && !(count == 3 && units[1] == ':')) {
      units[--count] = 0;
      if (stripped) *stripped = true;
    }
  }
  return units;
}

char* utf16ToEscaped(const u16* units, bool keepSeparators) {
  u32 n = utf16Length(units);
  // The longest escape of one unit is "<", four hex digits and ">", so six characters each plus
  // the terminator: 3 units get 19 bytes.
  char* out = (char*)allocateMemory(6 * (size_t)n + 1);
  escapeNameUtf16(units, n, keepSeparators, false, out);
  return out;
}

u32 hostFileTypeOf(u32 a) {
  // The link test comes first because a junction carries the directory attribute as well.
  if (a & W32_FILE_ATTRIBUTE_REPARSE_POINT) return FILE_TYPE_SYMLINK;
  return (a & W32_FILE_ATTRIBUTE_DIRECTORY) ? FILE_TYPE_DIRECTORY : FILE_TYPE_REGULAR;
}

u64 fileTimeToUnix(const W32FileTime& time) {
  u64 ticks = (u64)time.dwHighDateTime << 32 | time.dwLowDateTime;
  // File times count steps of 100 nanoseconds from 1601, ten million to the second.
  u64 seconds = ticks / 10000000ull;
  const u64 epoch = 11644473600ull;
  // Testing against the epoch first keeps the unsigned subtraction from wrapping. 11644473660
  // seconds give 60.
  if (seconds < epoch || seconds - epoch >= 0x100000000ull) return 0;
  return seconds - epoch;
}

IO_DirEntry* entryFromFindRecord(const W32FindDataW& record) {
  u16 name[261];
  memcpy(name, record.cFileName, sizeof record.cFileName);
  // A name that fills all 260 units has no terminator of its own.
  name[260] = 0;
  char* escaped = utf16ToEscaped(name, false);
  u32 a = record.dwFileAttributes;
  T_FileAttributes attributes;
  attributes.setDos((a & W32_FILE_ATTRIBUTE_READONLY) != 0, (a & W32_FILE_ATTRIBUTE_HIDDEN) != 0,
                    (a & W32_FILE_ATTRIBUTE_SYSTEM) != 0, (a & W32_FILE_ATTRIBUTE_ARCHIVE) != 0);
  u64 size = (u64)record.nFileSizeHigh << 32 | record.nFileSizeLow;
  u32 type = hostFileTypeOf(a);
  bool longName = !isValidShortName(escaped, false);
  IO_DirEntry* entry =
      new IO_DirEntry(0, size, fileTimeToUnix(record.ftLastWriteTime), type, attributes, escaped, longName);
  free(escaped);
  return entry;
}

u32 hostFilesystemType(const char* name, u64 clusters) {
  if (name == nullptr) return 0;
  // Only the prefix is compared, so "FAT32" also comes here and the cluster count alone decides:
  // 4084 is FAT12, 4085 is FAT16, and 0 matches no range.
  if (strncmp(name, "FAT", 3) == 0) {
    if (clusters >= 1 && clusters <= 4084) return FS_TYPE_FAT12;
    if (clusters >= 4085 && clusters <= 65524) return FS_TYPE_FAT16;
    if (clusters >= 65525 && clusters <= 268435444) return FS_TYPE_FAT32;
    return 0;
  }
  if (strncmp(name, "NTFS", 4) == 0) return FS_TYPE_NTFS;
  return 0;
}

bool lockForOneWriter(W32Handle handle) {
  if (!isWindowsNT()) return win32Api.LockFile(handle, WRITER_LOCK_OFFSET_9X, 1) != 0;
  return win32Api.LockFileEx(handle, W32_LOCKFILE_EXCLUSIVE_LOCK | W32_LOCKFILE_FAIL_IMMEDIATELY,
                             WRITER_LOCK_OFFSET, 1) != 0;
}

}  // namespace win32
