// The logic of the Windows host-file driver that needs no system call of its own: the
// error numbers of the system's errors, the conversion of the program's escaped paths to
// the system's UTF-16 names, file times, the entries of a listing and the filesystem type
// of a host volume. Written on the Win32 mirrors so that it is also tested outside Windows.
#ifndef QV_HOSTS_WIN32_HOST_FILES_H
#define QV_HOSTS_WIN32_HOST_FILES_H

#include "foundation/types.h"
#include "platform/win32/win32_api.h"

class IO_DirEntry;

namespace win32 {

// Longest host path, in decoded characters.
const u32 HOST_PATH_LIMIT = 260;

// The C run time's error number for a system error; 0 stays 0, an error the table does
// not list gives `fallback`.
u32 win32ErrorToErrno(u32 error, u32 fallback);

// The escaped path as a new NUL-terminated UTF-16 name, or null with *error set:
// 0x10008 when an escape stands for a separator ("\\", "/", ":") or the path holds "?" or
// "*", 0x1000B when it is empty or longer than 260 characters. With stripTrailing the
// trailing backslashes go (not the one of a drive root "X:\\" nor a lone "\\"), and
// *stripped says whether any went.
u16* hostPathToUtf16(const char* escaped, bool stripTrailing, bool* stripped, u32* error);
u32 utf16Length(const u16* units);
// New heap text: UTF-16 units in the escaped form (separators kept or escaped).
char* utf16ToEscaped(const u16* units, bool keepSeparators);

// The file type of host attributes: a reparse point (a link or a junction) is a link,
// whatever it points at, so that nothing is written or entered through it.
u32 hostFileTypeOf(u32 attributes);
// Seconds since 1970 of a file time; 0 before 1970-01-01 and from 2^32 seconds on.
u64 fileTimeToUnix(const W32FileTime& time);
// New entry for a find record: id 0, size, last-write time, the type of its attributes,
// the four DOS attributes, the escaped name, long-name flag unless it is an upper-case 8.3
// name.
IO_DirEntry* entryFromFindRecord(const W32FindDataW& record);

// The filesystem type (0 to 5) of a host volume by the name its volume information gives
// and its cluster count: FAT by clusters, NTFS; anything else is 0.
u32 hostFilesystemType(const char* filesystemName, u64 clusterCount);

// The writer's lock of a host file open for writing: one byte far past the end of any
// image, so that no read or write of the file ever meets it and reading handles go on
// (the share mode stays read and write). The NT family locks at 2^63 - 2^32; Windows 9x,
// whose files end below 4 GiB, just below 4 GiB.
const u64 WRITER_LOCK_OFFSET = 0x7FFFFFFF00000000ull;
const u64 WRITER_LOCK_OFFSET_9X = 0xFFFFFFFEull;
// Takes that lock exclusively without waiting (LockFileEx on the NT family, LockFile on
// Windows 9x); false when another handle, another program's or this one's, holds it, or
// the system refuses it. The lock goes with the handle's close.
bool lockForOneWriter(W32Handle handle);

}  // namespace win32

#endif
