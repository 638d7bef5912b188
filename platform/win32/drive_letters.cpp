// Drive letters and their volumes on the Win32 table.
#include "platform/win32/drive_letters.h"

#include <errno.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/win32/dos_services.h"
#include "platform/win32/win32_api.h"

namespace win32 {

namespace {

// "X:\\" of a letter.
void rootOf(char letter, char* root) {
  root[0] = letter;
  root[1] = ':';
  root[2] = '\\';
  root[3] = 0;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The difference is taken as unsigned, so characters below 'A' wrap to large values and one
// comparison bounds both ends. Lower case is refused ('a' - 'A' is 32), which is why callers pass
// the letter through upper() first.
bool isLetter(char c) { return (u8)(c - 'A') < DRIVE_LETTER_COUNT; }

// Asks the 64-bit call first and falls back to the cluster counts when the entry point is absent
// or the call fails. The free figure is what the calling user may use, which a disk quota can make
// smaller than the free space of the volume.
bool freeSpace(char letter, u64* bytes, bool total) {
  char root[4];
  rootOf(letter, root);
  u64 caller = 0, all = 0, free = 0;
  if (win32Api.GetDiskFreeSpaceExA && win32Api.GetDiskFreeSpaceExA(root, &caller, &all, &free)) {
    *bytes = total ? all : caller;
    return true;
  }
  // The older call answers in clusters. The count is widened to 64 bits before the two
  // multiplications, so drives of 4 GiB and more do not wrap.
  u32 spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!win32Api.GetDiskFreeSpaceA(root, &spc, &bps, &freeClusters, &totalClusters)) return false;
  *bytes = (u64)(total ? totalClusters : freeClusters) * spc * bps;
  return true;
}

}  // namespace

u32 driveLetterCount() { return DRIVE_LETTER_COUNT; }

char driveLetterAt(u32 i) { return i < DRIVE_LETTER_COUNT ? (char)('A' + i) : 0; }

StringArray listDriveLetters() {
  StringArray list;
  u32 drives = win32Api.GetLogicalDrives();
  for (u32 i = 0; i < DRIVE_LETTER_COUNT; i++) {
    // Bit 0 stands for 'A', bit 1 for 'B' and so on: a mask of 0x0C lists "C:" and "D:".
    if (!(drives & (1u << i))) continue;
    char name[3] = {driveLetterAt(i), ':', 0};
    list.add(name);
  }
  return list;
}

bool isCdromDrive(char letter) {
  letter = upper(letter);
  if (!isLetter(letter)) return false;
  char root[4];
  rootOf(letter, root);
  return win32Api.GetDriveTypeA(root) == W32_DRIVE_CDROM;
}

bool getDriveKind(char letter, bool* removable) {
  letter = upper(letter);
  selectActiveDriveLetter(letter);
  if (isCdromDrive(letter)) {
    if (removable) *removable = true;
    return true;
  }
  if (!isLetter(letter)) {
    errno = ENOENT;
    return false;
  }
  // errno already holds ENODEV here, set by the alias test.
  if (isAliasDriveLetter(letter)) return false;
  char root[4];
  rootOf(letter, root);
  u32 type = win32Api.GetDriveTypeA(root);
  if (type == W32_DRIVE_UNKNOWN || type == W32_DRIVE_NO_ROOT_DIR) {
    errno = ENOENT;
    return false;
  }
  if (removable) *removable = type == W32_DRIVE_CDROM || type == W32_DRIVE_REMOVABLE;
  errno = 0;
  return true;
}

bool driveExists(char letter) { return getDriveKind(letter, nullptr); }

bool driveFreeSize(char letter, u64* bytes) { return freeSpace(letter, bytes, false); }

bool driveTotalSize(char letter, u64* bytes) { return freeSpace(letter, bytes, true); }

u64 driveClusterCount(char letter) {
  char root[4];
  rootOf(letter, root);
  u32 spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!win32Api.GetDiskFreeSpaceA(root, &spc, &bps, &freeClusters, &totalClusters)) return 0;
  return totalClusters;
}

u32 driveClusterSize(char letter) {
  char root[4];
  rootOf(letter, root);
  u32 spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!win32Api.GetDiskFreeSpaceA(root, &spc, &bps, &freeClusters, &totalClusters)) return 0;
  // 8 sectors of 512 bytes give 4096.
  return spc * bps;
}

char* driveVolumeLabel(char letter) {
  char root[4];
  rootOf(letter, root);
  char name[256] = {0};
  char fs[64] = {0};
  if (!win32Api.GetVolumeInformationA(root, name, sizeof name, fs, sizeof fs)) return nullptr;
  name[sizeof name - 1] = 0;
  return name[0] ? checkedStrdup(name) : nullptr;
}

// size must be at least 1, since the first and the last byte of out are written whatever the call
// answers.
void driveFilesystemName(char letter, char* out, u32 size) {
  char root[4];
  rootOf(letter, root);
  char name[256] = {0};
  out[0] = 0;
  if (!win32Api.GetVolumeInformationA(root, name, sizeof name, out, size)) out[0] = 0;
  out[size - 1] = 0;
}

}  // namespace win32
