// The Win32 services the Windows bodies call, as one table of entry points. The logic of
// the Windows bodies lives in portable files that include this header and never
// <windows.h>: the Windows build fills the table with the real functions
// (platform/windows/win32_api_windows.cpp, which checks every mirror below against the
// system's own declarations), and the native unit tests fill it with canned answers.
#ifndef QV_PLATFORM_WIN32_API_H
#define QV_PLATFORM_WIN32_API_H

#include "foundation/types.h"

typedef void* W32Handle;
typedef i32 W32Bool;

#define W32_INVALID_HANDLE ((W32Handle)(intptr_t)-1)

enum : u32 {
  W32_ERROR_INVALID_PARAMETER = 87,
  W32_VER_PLATFORM_WIN32_NT = 2,
  W32_STD_INPUT_HANDLE = (u32)-10,
  W32_STD_OUTPUT_HANDLE = (u32)-11,
  W32_FILE_BEGIN = 0,
  W32_INVALID_SET_FILE_POINTER = 0xFFFFFFFFu,
  W32_SEM_FAILCRITICALERRORS = 0x0001,
  W32_SEM_NOOPENFILEERRORBOX = 0x8000,
  W32_TIME_ZONE_ID_UNKNOWN = 0,
  W32_TIME_ZONE_ID_STANDARD = 1,
  W32_TIME_ZONE_ID_DAYLIGHT = 2,
  W32_TIME_ZONE_ID_INVALID = 0xFFFFFFFFu,
  W32_KEY_READ = 0x20019,
  W32_KEY_WRITE = 0x20006,
  W32_REG_DWORD = 4,
  W32_ERROR_SUCCESS = 0,
  W32_ENABLE_PROCESSED_OUTPUT = 1,
  W32_ENABLE_WRAP_AT_EOL_OUTPUT = 2,
  W32_ENABLE_WINDOW_INPUT = 8,
  W32_ENABLE_MOUSE_INPUT = 0x10,
  W32_KEY_EVENT = 1,
  W32_MOUSE_EVENT = 2,
  W32_WINDOW_BUFFER_SIZE_EVENT = 4,
  W32_MOUSE_MOVED = 1,
  W32_DOUBLE_CLICK = 2,
  W32_MOUSE_WHEELED = 4,
  W32_FROM_LEFT_1ST_BUTTON_PRESSED = 1,
  W32_RIGHTMOST_BUTTON_PRESSED = 2,
  W32_FROM_LEFT_2ND_BUTTON_PRESSED = 4,
  W32_INFINITE = 0xFFFFFFFFu,
  W32_LANG_FRENCH = 0x0C,
  W32_IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400,
  W32_STORAGE_ACCESS_ALIGNMENT_PROPERTY = 6,
  // Files and devices.
  W32_GENERIC_READ = 0x80000000u,
  W32_GENERIC_WRITE = 0x40000000u,
  W32_FILE_SHARE_READ = 1,
  W32_FILE_SHARE_WRITE = 2,
  W32_CREATE_ALWAYS = 2,
  W32_OPEN_EXISTING = 3,
  W32_TRUNCATE_EXISTING = 5,
  W32_FILE_ATTRIBUTE_READONLY = 0x01,
  W32_FILE_ATTRIBUTE_HIDDEN = 0x02,
  W32_FILE_ATTRIBUTE_SYSTEM = 0x04,
  W32_FILE_ATTRIBUTE_DIRECTORY = 0x10,
  W32_FILE_ATTRIBUTE_ARCHIVE = 0x20,
  W32_FILE_ATTRIBUTE_NORMAL = 0x80,
  W32_FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
  W32_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu,
  W32_INVALID_FILE_SIZE = 0xFFFFFFFFu,
  W32_FILE_FLAG_WRITE_THROUGH = 0x80000000u,
  W32_FILE_FLAG_NO_BUFFERING = 0x20000000u,
  W32_FILE_FLAG_RANDOM_ACCESS = 0x10000000u,
  W32_LOCKFILE_FAIL_IMMEDIATELY = 1,
  W32_LOCKFILE_EXCLUSIVE_LOCK = 2,
  W32_ERROR_FILE_NOT_FOUND = 2,
  W32_ERROR_NO_MORE_FILES = 18,
  W32_ERROR_MORE_DATA = 234,
  W32_DRIVE_UNKNOWN = 0,
  W32_DRIVE_NO_ROOT_DIR = 1,
  W32_DRIVE_REMOVABLE = 2,
  W32_DRIVE_FIXED = 3,
  W32_DRIVE_REMOTE = 4,
  W32_DRIVE_CDROM = 5,
  // Device-control requests of disks and volumes.
  W32_IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000,
  W32_IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0,
  W32_IOCTL_DISK_GET_PARTITION_INFO = 0x00074004,
  W32_IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048,
  W32_IOCTL_DISK_UPDATE_PROPERTIES = 0x00070140,
  W32_IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080,
  W32_FSCTL_LOCK_VOLUME = 0x00090018,
  W32_FSCTL_UNLOCK_VOLUME = 0x0009001C,
  W32_FSCTL_DISMOUNT_VOLUME = 0x00090020,
  W32_FSCTL_ALLOW_EXTENDED_DASD_IO = 0x00090083,
  W32_FILE_DEVICE_DISK = 7
};

// The system's records, field for field.
struct W32Coord {
  i16 X;
  i16 Y;
};
struct W32SmallRect {
  i16 Left;
  i16 Top;
  i16 Right;
  i16 Bottom;
};
struct W32CharInfo {
  u16 Char;         // the low byte is the character of the 8-bit calls
  u16 Attributes;
};
struct W32ConsoleScreenBufferInfo {
  W32Coord dwSize;
  W32Coord dwCursorPosition;
  u16 wAttributes;
  W32SmallRect srWindow;
  W32Coord dwMaximumWindowSize;
};
struct W32ConsoleCursorInfo {
  u32 dwSize;
  W32Bool bVisible;
};
struct W32KeyEventRecord {
  W32Bool bKeyDown;
  u16 wRepeatCount;
  u16 wVirtualKeyCode;
  u16 wVirtualScanCode;
  union {
    u16 UnicodeChar;
    char AsciiChar;
  } uChar;
  u32 dwControlKeyState;
};
struct W32MouseEventRecord {
  W32Coord dwMousePosition;
  u32 dwButtonState;   // the high word is the wheel movement, signed
  u32 dwControlKeyState;
  u32 dwEventFlags;
};
struct W32WindowBufferSizeRecord {
  W32Coord dwSize;
};
struct W32InputRecord {
  u16 EventType;
  union {
    W32KeyEventRecord KeyEvent;
    W32MouseEventRecord MouseEvent;
    W32WindowBufferSizeRecord WindowBufferSizeEvent;
    u8 padding[16];
  } Event;
};
struct W32SystemTime {
  u16 wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
struct W32TimeZoneInformation {
  i32 Bias;
  u16 StandardName[32];
  W32SystemTime StandardDate;
  i32 StandardBias;
  u16 DaylightName[32];
  W32SystemTime DaylightDate;
  i32 DaylightBias;
};
struct W32OsVersionInfoA {
  u32 dwOSVersionInfoSize;
  u32 dwMajorVersion;
  u32 dwMinorVersion;
  u32 dwBuildNumber;
  u32 dwPlatformId;
  char szCSDVersion[128];
};
struct W32MemoryStatus {
  u32 dwLength;
  u32 dwMemoryLoad;
  uintptr_t dwTotalPhys;
  uintptr_t dwAvailPhys;
  uintptr_t dwTotalPageFile;
  uintptr_t dwAvailPageFile;
  uintptr_t dwTotalVirtual;
  uintptr_t dwAvailVirtual;
};
// The access-alignment descriptor of a storage device (the answer to the property query).
struct W32StorageAccessAlignment {
  u32 Version;
  u32 Size;
  u32 BytesPerCacheLine;
  u32 BytesOffsetForCacheAlignment;
  u32 BytesPerLogicalSector;
  u32 BytesPerPhysicalSector;
  u32 BytesOffsetForSectorAlignment;
};
struct W32StoragePropertyQuery {
  u32 PropertyId;
  u32 QueryType;
  u8 AdditionalParameters[4];
};

// A file time: 100-nanosecond units since 1601-01-01, in two halves.
struct W32FileTime {
  u32 dwLowDateTime;
  u32 dwHighDateTime;
};
// A find record, UTF-16 form (592 bytes).
struct W32FindDataW {
  u32 dwFileAttributes;
  W32FileTime ftCreationTime;
  W32FileTime ftLastAccessTime;
  W32FileTime ftLastWriteTime;
  u32 nFileSizeHigh;
  u32 nFileSizeLow;
  u32 dwReserved0;
  u32 dwReserved1;
  u16 cFileName[260];
  u16 cAlternateFileName[14];
};
// A find record, 8-bit form (320 bytes).
struct W32FindDataA {
  u32 dwFileAttributes;
  W32FileTime ftCreationTime;
  W32FileTime ftLastAccessTime;
  W32FileTime ftLastWriteTime;
  u32 nFileSizeHigh;
  u32 nFileSizeLow;
  u32 dwReserved0;
  u32 dwReserved1;
  char cFileName[260];
  char cAlternateFileName[14];
};
// The plain geometry answer (24 bytes).
struct W32DiskGeometry {
  i64 Cylinders;
  u32 MediaType;
  u32 TracksPerCylinder;
  u32 SectorsPerTrack;
  u32 BytesPerSector;
};
// The plain partition answer (32 bytes).
struct W32PartitionInformation {
  i64 StartingOffset;
  i64 PartitionLength;
  u32 HiddenSectors;
  u32 PartitionNumber;
  u8 PartitionType;
  u8 BootIndicator;
  u8 RecognizedPartition;
  u8 RewritePartition;
};
// The head of the extended partition answer (the style-specific tail follows, 144 bytes
// in all).
struct W32PartitionInformationExHead {
  u32 PartitionStyle;
  i64 StartingOffset;
  i64 PartitionLength;
  u32 PartitionNumber;
  u8 RewritePartition;
};
struct W32StorageDeviceNumber {
  u32 DeviceType;
  u32 DeviceNumber;
  u32 PartitionNumber;
};

typedef W32Bool (*W32CtrlHandler)(u32 ctrlType);

// One entry per system call used; the names are the system's.
struct T_Win32Api {
  u32 (*GetLastError)();
  void (*SetLastError)(u32 error);
  W32Bool (*GetVersionExA)(W32OsVersionInfoA* info);
  W32Handle (*GetStdHandle)(u32 which);
  W32Handle (*CreateFileA)(const char* name, u32 access, u32 share, u32 creation, u32 flags);
  W32Bool (*CloseHandle)(W32Handle handle);
  u32 (*SetFilePointer)(W32Handle handle, i32 low, i32* high, u32 method);
  W32Bool (*ReadFile)(W32Handle handle, void* buffer, u32 n, u32* done);
  W32Bool (*WriteFile)(W32Handle handle, const void* buffer, u32 n, u32* done);
  W32Bool (*DeviceIoControl)(W32Handle handle, u32 code, void* in, u32 inSize, void* out,
                             u32 outSize, u32* returned);
  void (*GlobalMemoryStatus)(W32MemoryStatus* status);
  u32 (*GetTimeZoneInformation)(W32TimeZoneInformation* info);
  u32 (*SetErrorMode)(u32 mode);
  // File times are 100-nanosecond units since 1601-01-01.
  W32Bool (*DosDateTimeToFileTime)(u16 date, u16 time, u64* fileTime);
  W32Bool (*FileTimeToDosDateTime)(const u64* fileTime, u16* date, u16* time);
  u32 (*GetTickCount)();
  void (*Sleep)(u32 milliseconds);
  u16 (*GetUserDefaultLangID)();
  u16 (*GetUserDefaultUILanguage)();
  // The current user's registry: open a subkey, read, write and delete a value, close.
  i32 (*RegOpenCurrentUserKey)(const char* subkey, u32 access, W32Handle* key);
  i32 (*RegQueryValueExA)(W32Handle key, const char* name, u32* type, u8* data, u32* size);
  i32 (*RegSetValueExA)(W32Handle key, const char* name, u32 type, const u8* data, u32 size);
  i32 (*RegDeleteValueA)(W32Handle key, const char* name);
  i32 (*RegCloseKey)(W32Handle key);
  W32Bool (*FreeConsole)();
  W32Bool (*AllocConsole)();
  W32Bool (*SetConsoleCtrlHandler)(W32CtrlHandler handler, W32Bool add);
  // Console output.
  W32Coord (*GetLargestConsoleWindowSize)(W32Handle output);
  W32Bool (*GetConsoleScreenBufferInfo)(W32Handle output, W32ConsoleScreenBufferInfo* info);
  W32Bool (*SetConsoleScreenBufferSize)(W32Handle output, W32Coord size);
  W32Bool (*SetConsoleWindowInfo)(W32Handle output, W32Bool absolute, const W32SmallRect* window);
  W32Bool (*SetConsoleCursorPosition)(W32Handle output, W32Coord position);
  W32Bool (*SetConsoleCursorInfo)(W32Handle output, const W32ConsoleCursorInfo* info);
  W32Bool (*SetConsoleTextAttribute)(W32Handle output, u16 attribute);
  W32Bool (*WriteConsoleA)(W32Handle output, const char* text, u32 n, u32* written);
  W32Bool (*ReadConsoleOutputA)(W32Handle output, W32CharInfo* cells, W32Coord size,
                                W32Coord origin, W32SmallRect* region);
  W32Bool (*WriteConsoleOutputA)(W32Handle output, const W32CharInfo* cells, W32Coord size,
                                 W32Coord origin, W32SmallRect* region);
  W32Bool (*GetConsoleMode)(W32Handle handle, u32* mode);
  W32Bool (*SetConsoleMode)(W32Handle handle, u32 mode);
  W32Bool (*Beep)(u32 frequency, u32 duration);
  // Console input.
  W32Bool (*PeekConsoleInputA)(W32Handle input, W32InputRecord* records, u32 n, u32* read);
  W32Bool (*ReadConsoleInputA)(W32Handle input, W32InputRecord* records, u32 n, u32* read);
  W32Bool (*FlushConsoleInputBuffer)(W32Handle input);
  u32 (*WaitForSingleObject)(W32Handle handle, u32 milliseconds);
  // A message box without owner window.
  i32 (*MessageBoxA)(W32Handle owner, const char* text, const char* title, u32 style);
  W32Bool (*SetConsoleTitleA)(const char* title);
  // Host files and directories, UTF-16 names (the system's "W" calls).
  W32Handle (*CreateFileW)(const u16* name, u32 access, u32 share, u32 creation, u32 flags);
  u32 (*GetFileSize)(W32Handle handle, u32* high);
  W32Bool (*SetEndOfFile)(W32Handle handle);
  W32Bool (*FlushFileBuffers)(W32Handle handle);
  // A byte-range lock held by the handle until it is closed: LockFileEx with its flags
  // (the NT family), LockFile (exclusive, never waits; Windows 9x).
  W32Bool (*LockFileEx)(W32Handle handle, u32 flags, u64 offset, u64 length);
  W32Bool (*LockFile)(W32Handle handle, u64 offset, u64 length);
  // ReadFile and WriteFile at an offset of the file, which they take whole (an OVERLAPPED
  // offset on a handle opened without FILE_FLAG_OVERLAPPED: the call still waits for its
  // end, and no file pointer is set before it). A read at or past the end moves 0 bytes
  // and succeeds. The NT family only: Windows 9x takes no offset on files.
  W32Bool (*ReadFileAt)(W32Handle handle, void* buffer, u32 n, u64 offset, u32* done);
  W32Bool (*WriteFileAt)(W32Handle handle, const void* buffer, u32 n, u64 offset, u32* done);
  W32Handle (*FindFirstFileW)(const u16* pattern, W32FindDataW* record);
  W32Bool (*FindNextFileW)(W32Handle find, W32FindDataW* record);
  W32Bool (*FindClose)(W32Handle find);
  u32 (*GetFileAttributesW)(const u16* name);
  W32Bool (*SetFileAttributesW)(const u16* name, u32 attributes);
  W32Bool (*CreateDirectoryW)(const u16* name);
  W32Bool (*RemoveDirectoryW)(const u16* name);
  W32Bool (*DeleteFileW)(const u16* name);
  W32Bool (*SetCurrentDirectoryW)(const u16* name);
  u32 (*GetCurrentDirectoryW)(u32 size, u16* buffer);
  u32 (*GetFullPathNameW)(const u16* name, u32 size, u16* buffer);
  // The same in their 8-bit forms (Windows 9x).
  W32Handle (*FindFirstFileA)(const char* pattern, W32FindDataA* record);
  W32Bool (*FindNextFileA)(W32Handle find, W32FindDataA* record);
  u32 (*GetFileAttributesA)(const char* name);
  W32Bool (*SetFileAttributesA)(const char* name, u32 attributes);
  W32Bool (*CreateDirectoryA)(const char* name);
  W32Bool (*RemoveDirectoryA)(const char* name);
  W32Bool (*DeleteFileA)(const char* name);
  W32Bool (*SetCurrentDirectoryA)(const char* name);
  u32 (*GetCurrentDirectoryA)(u32 size, char* buffer);
  u32 (*GetFullPathNameA)(const char* name, u32 size, char* buffer);
  // Drives and volumes.
  u32 (*GetLogicalDrives)();
  u32 (*GetDriveTypeA)(const char* root);
  W32Bool (*GetVolumeInformationA)(const char* root, char* name, u32 nameSize, char* fsName,
                                   u32 fsNameSize);
  W32Bool (*GetDiskFreeSpaceA)(const char* root, u32* sectorsPerCluster, u32* bytesPerSector,
                               u32* freeClusters, u32* totalClusters);
  // Taken by name (false when the system lacks it).
  W32Bool (*GetDiskFreeSpaceExA)(const char* root, u64* freeToCaller, u64* total, u64* freeTotal);
  u32 (*QueryDosDeviceA)(const char* name, char* target, u32 size);
  // The volume enumeration: taken by name in the 32-bit build (then the invalid handle or
  // false when the system lacks it).
  W32Handle (*FindFirstVolumeA)(char* name, u32 size);
  W32Bool (*FindNextVolumeA)(W32Handle find, char* name, u32 size);
  W32Bool (*FindVolumeClose)(W32Handle find);
  W32Bool (*GetVolumePathNamesForVolumeNameA)(const char* volume, char* names, u32 size,
                                              u32* needed);
};
extern T_Win32Api win32Api;

#endif
