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
  W32_STORAGE_ACCESS_ALIGNMENT_PROPERTY = 6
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
};
extern T_Win32Api win32Api;

#endif
