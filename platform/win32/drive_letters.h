// The drive letters of Windows: which exist, what kind of drive each is, their sizes and
// labels, and the volume enumeration, on the Win32 table. 32 letters count: 'A' to 'Z'
// and the six characters after 'Z'.
#ifndef QV_PLATFORM_WIN32_DRIVE_LETTERS_H
#define QV_PLATFORM_WIN32_DRIVE_LETTERS_H

#include "foundation/stringarray.h"
#include "foundation/types.h"

namespace win32 {

const u32 DRIVE_LETTER_COUNT = 32;

u32 driveLetterCount();
// 'A' + i, or 0 from 32 on.
char driveLetterAt(u32 i);
// "X:" for every drive the system reports, in letter order.
StringArray listDriveLetters();
bool isCdromDrive(char letter);
// The drive exists (errno 0); *removable (may be null) for CD-ROM and removable drives.
// An unknown drive or one without root gives false with errno ENOENT; an alias letter of
// Windows 9x false with ENODEV.
bool getDriveKind(char letter, bool* removable);
bool driveExists(char letter);
bool driveFreeSize(char letter, u64* bytes);
bool driveTotalSize(char letter, u64* bytes);
u64 driveClusterCount(char letter);
u32 driveClusterSize(char letter);
// New heap text, or null when the call fails or the label is empty.
char* driveVolumeLabel(char letter);
// The name of the filesystem on the drive ("" when the call fails), into out.
void driveFilesystemName(char letter, char* out, u32 size);

}  // namespace win32

#endif
