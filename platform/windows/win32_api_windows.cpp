// The real Win32 table, and the checks that the portable mirrors of the system's records
// and constants are the system's own.
#include <windows.h>
#include <winioctl.h>

#include <stddef.h>
#include <string.h>

#include "platform/win32/win32_api.h"
#include "platform/win32/os_services.h"

// Connects the program's portable Win32 table to the system's functions. Compile-time checks first
// prove that the mirrored records and constants agree with the Windows headers, because the
// wrappers cast record pointers and pass constants without translating them. Each wrapper then
// adapts types, splits or joins 64-bit values and fills in the arguments the program does not use.
// The volume functions are special: they go through pointers that loadVolumeFunctions must have
// filled before they are read. The table at the end gathers the wrappers in a fixed order.
void loadVolumeFunctions();
extern win32::T_VolumeFunctions volumeFunctions;

// Size and alignment must both agree, since the wrappers hand the system a pointer to the mirror
// cast to the real type. A difference stops the build with the name of the real record as message.
#define SAME_RECORD(mirror, real) \
  static_assert(sizeof(mirror) == sizeof(real) && alignof(mirror) == alignof(real), #real)
// Equal size does not prove equal layout: two swapped fields of the same width would pass
// SAME_RECORD. The fields that matter are therefore compared by offset too.
#define SAME_FIELD(mirror, real, field) \
  static_assert(offsetof(mirror, field) == offsetof(real, field), #real "." #field)

SAME_RECORD(W32Coord, COORD);
SAME_RECORD(W32SmallRect, SMALL_RECT);
SAME_RECORD(W32CharInfo, CHAR_INFO);
SAME_RECORD(W32ConsoleScreenBufferInfo, CONSOLE_SCREEN_BUFFER_INFO);
SAME_FIELD(W32ConsoleScreenBufferInfo, CONSOLE_SCREEN_BUFFER_INFO, srWindow);
SAME_RECORD(W32ConsoleCursorInfo, CONSOLE_CURSOR_INFO);
SAME_RECORD(W32KeyEventRecord, KEY_EVENT_RECORD);
SAME_FIELD(W32KeyEventRecord, KEY_EVENT_RECORD, wVirtualKeyCode);
SAME_FIELD(W32KeyEventRecord, KEY_EVENT_RECORD, uChar);
SAME_FIELD(W32KeyEventRecord, KEY_EVENT_RECORD, dwControlKeyState);
SAME_RECORD(W32MouseEventRecord, MOUSE_EVENT_RECORD);
SAME_FIELD(W32MouseEventRecord, MOUSE_EVENT_RECORD, dwEventFlags);
SAME_RECORD(W32InputRecord, INPUT_RECORD);
// The event type is a 16-bit word, but the union after it starts at offset 4 because its members
// need that alignment.
SAME_FIELD(W32InputRecord, INPUT_RECORD, Event);
SAME_RECORD(W32SystemTime, SYSTEMTIME);
SAME_RECORD(W32TimeZoneInformation, TIME_ZONE_INFORMATION);
// DaylightBias is the last field, at offset 168 of 172, so a slip in the width of a name or date
// before it would show here.
SAME_FIELD(W32TimeZoneInformation, TIME_ZONE_INFORMATION, DaylightBias);
SAME_RECORD(W32OsVersionInfoA, OSVERSIONINFOA);
SAME_FIELD(W32OsVersionInfoA, OSVERSIONINFOA, dwPlatformId);
// The memory amounts are as wide as a pointer, so the real record has 32 bytes in the 32-bit build
// and 56 in the 64-bit one. The mirror has to follow in both.
SAME_RECORD(W32MemoryStatus, MEMORYSTATUS);
SAME_FIELD(W32MemoryStatus, MEMORYSTATUS, dwAvailPhys);
SAME_RECORD(W32StorageAccessAlignment, STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR);
SAME_FIELD(W32StorageAccessAlignment, STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR, BytesPerPhysicalSector);
SAME_RECORD(W32StoragePropertyQuery, STORAGE_PROPERTY_QUERY);
// The query is two 4-byte values and a 1-byte array, padded from 9 to 12; the answer is seven
// 4-byte values.
static_assert(sizeof(W32StoragePropertyQuery) == 12 && sizeof(W32StorageAccessAlignment) == 28,
              "the alignment query is 12 bytes in, 28 out");
SAME_RECORD(W32FileTime, FILETIME);
SAME_RECORD(W32FindDataW, WIN32_FIND_DATAW);
SAME_FIELD(W32FindDataW, WIN32_FIND_DATAW, nFileSizeLow);
SAME_FIELD(W32FindDataW, WIN32_FIND_DATAW, cFileName);
// The wide name takes 260 * 2 = 520 bytes from offset 44, and the short name 14 * 2 = 28 after it:
// 44 + 520 + 28 = 592.
static_assert(sizeof(W32FindDataW) == 592, "the find record is 592 bytes");
SAME_RECORD(W32FindDataA, WIN32_FIND_DATAA);
// With one-byte characters the name still starts at offset 44, but the short name follows at 304
// instead of 564, so the two find records cannot be exchanged.
SAME_FIELD(W32FindDataA, WIN32_FIND_DATAA, cFileName);
SAME_FIELD(W32FindDataA, WIN32_FIND_DATAA, cAlternateFileName);
SAME_RECORD(W32DiskGeometry, DISK_GEOMETRY);
SAME_FIELD(W32DiskGeometry, DISK_GEOMETRY, BytesPerSector);
SAME_RECORD(W32PartitionInformation, PARTITION_INFORMATION);
SAME_FIELD(W32PartitionInformation, PARTITION_INFORMATION, PartitionType);
// The mirror covers only the start of the real record, so the whole sizes are not compared, just
// the offsets of the fields it shares.
SAME_FIELD(W32PartitionInformationExHead, PARTITION_INFORMATION_EX, StartingOffset);
SAME_FIELD(W32PartitionInformationExHead, PARTITION_INFORMATION_EX, PartitionLength);
SAME_FIELD(W32PartitionInformationExHead, PARTITION_INFORMATION_EX, PartitionNumber);
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "the extended partition answer is 144 bytes");
SAME_RECORD(W32StorageDeviceNumber, STORAGE_DEVICE_NUMBER);
// The byte offsets the geometry parser reads in the extended geometry answer.
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == 24 && offsetof(DISK_GEOMETRY_EX, Data) == 32, "");
// Geometry takes 24 bytes and the disk size 8; the one-byte Data array at 32 is then padded to 40.
// Data marks where the variable part begins, so a real answer can be longer than this size.
static_assert(sizeof(DISK_GEOMETRY_EX) == 40, "");
// These offsets count from the start of the detection record, not from the start of the whole
// answer.
static_assert(offsetof(DISK_DETECTION_INFO, DetectionType) == 4 &&
              offsetof(DISK_DETECTION_INFO, Int13) == 8 && offsetof(DISK_DETECTION_INFO, ExInt13) == 24, "");
// Relative to the Int13 member: within the detection record MaxCylinders is at 8 + 4 = 12 and
// MaxHeads at 8 + 10 = 18.
static_assert(offsetof(DISK_INT13_INFO, MaxCylinders) == 4 && offsetof(DISK_INT13_INFO, SectorsPerTrack) == 8 &&
              offsetof(DISK_INT13_INFO, MaxHeads) == 10, "");
// Relative to the ExInt13 member: within the detection record ExCylinders is at 24 + 4 = 28 and
// ExSectorSize at 24 + 24 = 48.
static_assert(offsetof(DISK_EX_INT13_INFO, ExCylinders) == 4 && offsetof(DISK_EX_INT13_INFO, ExHeads) == 8 &&
              offsetof(DISK_EX_INT13_INFO, ExSectorsPerTrack) == 12 &&
              offsetof(DISK_EX_INT13_INFO, ExSectorsPerDrive) == 16 &&
              offsetof(DISK_EX_INT13_INFO, ExSectorSize) == 24, "");
// The open wrappers pass access, share and creation values straight to CreateFile, so each mirror
// must have the system's value.
static_assert(W32_GENERIC_READ == GENERIC_READ && W32_GENERIC_WRITE == GENERIC_WRITE &&
              W32_FILE_SHARE_READ == FILE_SHARE_READ && W32_FILE_SHARE_WRITE == FILE_SHARE_WRITE &&
              W32_CREATE_ALWAYS == CREATE_ALWAYS && W32_OPEN_EXISTING == OPEN_EXISTING &&
              W32_TRUNCATE_EXISTING == TRUNCATE_EXISTING, "");
static_assert(W32_FILE_ATTRIBUTE_READONLY == FILE_ATTRIBUTE_READONLY &&
              W32_FILE_ATTRIBUTE_HIDDEN == FILE_ATTRIBUTE_HIDDEN &&
              W32_FILE_ATTRIBUTE_SYSTEM == FILE_ATTRIBUTE_SYSTEM &&
              W32_FILE_ATTRIBUTE_DIRECTORY == FILE_ATTRIBUTE_DIRECTORY &&
              W32_FILE_ATTRIBUTE_ARCHIVE == FILE_ATTRIBUTE_ARCHIVE &&
              W32_FILE_ATTRIBUTE_NORMAL == FILE_ATTRIBUTE_NORMAL &&
              W32_FILE_ATTRIBUTE_REPARSE_POINT == FILE_ATTRIBUTE_REPARSE_POINT &&
              W32_INVALID_FILE_ATTRIBUTES == INVALID_FILE_ATTRIBUTES &&
              W32_INVALID_FILE_SIZE == INVALID_FILE_SIZE, "");
static_assert(W32_LOCKFILE_FAIL_IMMEDIATELY == LOCKFILE_FAIL_IMMEDIATELY &&
              W32_LOCKFILE_EXCLUSIVE_LOCK == LOCKFILE_EXCLUSIVE_LOCK, "");
static_assert(W32_FILE_FLAG_WRITE_THROUGH == FILE_FLAG_WRITE_THROUGH &&
              W32_FILE_FLAG_NO_BUFFERING == FILE_FLAG_NO_BUFFERING &&
              W32_FILE_FLAG_RANDOM_ACCESS == FILE_FLAG_RANDOM_ACCESS, "");
static_assert(W32_ERROR_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND && W32_ERROR_NO_MORE_FILES == ERROR_NO_MORE_FILES &&
              W32_ERROR_MORE_DATA == ERROR_MORE_DATA, "");
static_assert(W32_DRIVE_UNKNOWN == DRIVE_UNKNOWN && W32_DRIVE_NO_ROOT_DIR == DRIVE_NO_ROOT_DIR &&
              W32_DRIVE_REMOVABLE == DRIVE_REMOVABLE && W32_DRIVE_FIXED == DRIVE_FIXED &&
              W32_DRIVE_REMOTE == DRIVE_REMOTE && W32_DRIVE_CDROM == DRIVE_CDROM, "");
// Control codes reach DeviceIoControl untranslated; a wrong value would ask the driver for a
// different operation.
static_assert(W32_IOCTL_DISK_GET_DRIVE_GEOMETRY == IOCTL_DISK_GET_DRIVE_GEOMETRY &&
              W32_IOCTL_DISK_GET_DRIVE_GEOMETRY_EX == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX &&
              W32_IOCTL_DISK_GET_PARTITION_INFO == IOCTL_DISK_GET_PARTITION_INFO &&
              W32_IOCTL_DISK_GET_PARTITION_INFO_EX == IOCTL_DISK_GET_PARTITION_INFO_EX &&
              W32_IOCTL_DISK_UPDATE_PROPERTIES == IOCTL_DISK_UPDATE_PROPERTIES &&
              W32_IOCTL_STORAGE_GET_DEVICE_NUMBER == IOCTL_STORAGE_GET_DEVICE_NUMBER, "");
static_assert(W32_FSCTL_LOCK_VOLUME == FSCTL_LOCK_VOLUME && W32_FSCTL_UNLOCK_VOLUME == FSCTL_UNLOCK_VOLUME &&
              W32_FSCTL_DISMOUNT_VOLUME == FSCTL_DISMOUNT_VOLUME &&
              W32_FSCTL_ALLOW_EXTENDED_DASD_IO == FSCTL_ALLOW_EXTENDED_DASD_IO &&
              W32_FILE_DEVICE_DISK == FILE_DEVICE_DISK, "");
// Equal width is what lets the wrappers copy between u32 and DWORD without loss. Results still go
// through DWORD locals, so that the pointer given to the system has the type it expects.
static_assert(sizeof(DWORD) == sizeof(u32) && sizeof(WORD) == sizeof(u16), "DWORD and WORD");
// Only the size is compared. FILETIME is two 32-bit halves and may sit at an address that does not
// suit a u64, so the time wrappers join and split the halves by shifting.
static_assert(sizeof(FILETIME) == sizeof(u64), "FILETIME");

static_assert(W32_ERROR_INVALID_PARAMETER == ERROR_INVALID_PARAMETER, "");
static_assert(W32_VER_PLATFORM_WIN32_NT == VER_PLATFORM_WIN32_NT, "");
static_assert(W32_STD_INPUT_HANDLE == STD_INPUT_HANDLE && W32_STD_OUTPUT_HANDLE == STD_OUTPUT_HANDLE, "");
static_assert(W32_FILE_BEGIN == FILE_BEGIN && W32_INVALID_SET_FILE_POINTER == INVALID_SET_FILE_POINTER, "");
static_assert(W32_SEM_FAILCRITICALERRORS == SEM_FAILCRITICALERRORS &&
              W32_SEM_NOOPENFILEERRORBOX == SEM_NOOPENFILEERRORBOX, "");
static_assert(W32_TIME_ZONE_ID_UNKNOWN == TIME_ZONE_ID_UNKNOWN &&
              W32_TIME_ZONE_ID_STANDARD == TIME_ZONE_ID_STANDARD &&
              W32_TIME_ZONE_ID_DAYLIGHT == TIME_ZONE_ID_DAYLIGHT &&
              W32_TIME_ZONE_ID_INVALID == TIME_ZONE_ID_INVALID, "");
static_assert(W32_KEY_READ == KEY_READ && W32_KEY_WRITE == KEY_WRITE && W32_REG_DWORD == REG_DWORD, "");
static_assert(W32_ENABLE_PROCESSED_OUTPUT == ENABLE_PROCESSED_OUTPUT &&
              W32_ENABLE_WRAP_AT_EOL_OUTPUT == ENABLE_WRAP_AT_EOL_OUTPUT &&
              W32_ENABLE_WINDOW_INPUT == ENABLE_WINDOW_INPUT &&
              W32_ENABLE_MOUSE_INPUT == ENABLE_MOUSE_INPUT, "");
static_assert(W32_KEY_EVENT == KEY_EVENT && W32_MOUSE_EVENT == MOUSE_EVENT &&
              W32_WINDOW_BUFFER_SIZE_EVENT == WINDOW_BUFFER_SIZE_EVENT, "");
static_assert(W32_MOUSE_MOVED == MOUSE_MOVED && W32_DOUBLE_CLICK == DOUBLE_CLICK &&
              W32_MOUSE_WHEELED == MOUSE_WHEELED, "");
static_assert(W32_FROM_LEFT_1ST_BUTTON_PRESSED == FROM_LEFT_1ST_BUTTON_PRESSED &&
              W32_RIGHTMOST_BUTTON_PRESSED == RIGHTMOST_BUTTON_PRESSED &&
              W32_FROM_LEFT_2ND_BUTTON_PRESSED == FROM_LEFT_2ND_BUTTON_PRESSED, "");
static_assert(W32_INFINITE == INFINITE && W32_LANG_FRENCH == LANG_FRENCH, "");
// The property is an enumerator in the system header, hence the cast before it is compared with
// the mirror.
static_assert(W32_IOCTL_STORAGE_QUERY_PROPERTY == IOCTL_STORAGE_QUERY_PROPERTY &&
              W32_STORAGE_ACCESS_ALIGNMENT_PROPERTY == (u32)StorageAccessAlignmentProperty, "");

namespace {

u32 wGetLastError() { return GetLastError(); }
void wSetLastError(u32 e) { SetLastError(e); }
// The caller must have set the size field of the record; the system refuses a record whose size it
// does not know.
W32Bool wGetVersionExA(W32OsVersionInfoA* info) { return GetVersionExA((OSVERSIONINFOA*)info); }
W32Handle wGetStdHandle(u32 which) { return GetStdHandle((DWORD)which); }
// The two null arguments mean default security with a handle that child processes do not inherit,
// and no template file. Failure comes back as the invalid handle value, not as null.
W32Handle wCreateFileA(const char* name, u32 access, u32 share, u32 creation, u32 flags) {
  return CreateFileA(name, access, share, nullptr, creation, flags, nullptr);
}
W32Bool wCloseHandle(W32Handle h) { return CloseHandle(h); }
u32 wSetFilePointer(W32Handle h, i32 low, i32* high, u32 method) {
  // The high half goes in and comes out. To reach 0x100000010, low is 0x10 and *high is 1. With a
  // null high, low alone is a signed 32-bit distance.
  LONG hi = high ? *high : 0;
  DWORD r = SetFilePointer(h, low, high ? &hi : nullptr, method);
  // The upper half of the new position. As 0xFFFFFFFF can also be a valid low half, a caller that
  // passes high must check the last error to recognise a failure.
  if (high) *high = hi;
  return r;
}
W32Bool wReadFile(W32Handle h, void* b, u32 n, u32* done) {
  // *done is written whatever the result, and is 0 if nothing was read, so done must not be null.
  // Without an OVERLAPPED argument the read starts at the file pointer and moves it. Reading at
  // the end of a file succeeds with 0 bytes.
  DWORD d = 0;
  BOOL r = ReadFile(h, b, n, &d, nullptr);
  *done = d;
  return r;
}
W32Bool wWriteFile(W32Handle h, const void* b, u32 n, u32* done) {
  // Follows wReadFile: the write starts at the file pointer, and the count is stored on failure as
  // well.
  DWORD d = 0;
  BOOL r = WriteFile(h, b, n, &d, nullptr);
  *done = d;
  return r;
}
W32Bool wDeviceIoControl(W32Handle h, u32 code, void* in, u32 inSize, void* out, u32 outSize,
                         u32* returned) {
  // The count is stored even when the call fails, because a failure with ERROR_MORE_DATA still
  // leaves part of the answer in the buffer.
  DWORD d = 0;
  BOOL r = DeviceIoControl(h, code, in, inSize, out, outSize, &d, nullptr);
  *returned = d;
  return r;
}
void wGlobalMemoryStatus(W32MemoryStatus* s) { GlobalMemoryStatus((MEMORYSTATUS*)s); }
u32 wGetTimeZoneInformation(W32TimeZoneInformation* i) {
  return GetTimeZoneInformation((TIME_ZONE_INFORMATION*)i);
}
u32 wSetErrorMode(u32 mode) { return SetErrorMode(mode); }
W32Bool wDosDateTimeToFileTime(u16 date, u16 time, u64* ft) {
  FILETIME f;
  // The system takes the date word before the time word. The result must be checked before *ft is
  // used, since a refused date gives no time.
  BOOL r = DosDateTimeToFileTime(date, time, &f);
  *ft = (u64)f.dwHighDateTime << 32 | f.dwLowDateTime;
  return r;
}
W32Bool wFileTimeToDosDateTime(const u64* ft, u16* date, u16* time) {
  FILETIME f;
  // The cast keeps the low 32 bits and the shift brings down the high ones: 0x100000002 becomes
  // low 2 and high 1.
  f.dwLowDateTime = (DWORD)*ft;
  f.dwHighDateTime = (DWORD)(*ft >> 32);
  // Starting from 0 gives the caller date 0 and time 0 when the system refuses the conversion, as
  // it does for years that the DOS format cannot hold, those before 1980.
  WORD d = 0, t = 0;
  BOOL r = FileTimeToDosDateTime(&f, &d, &t);
  *date = d;
  *time = t;
  return r;
}
u32 wGetTickCount() { return GetTickCount(); }
void wSleep(u32 ms) { Sleep(ms); }
u16 wGetUserDefaultLangID() { return GetUserDefaultLangID(); }
u16 wGetUserDefaultUILanguage() { return GetUserDefaultUILanguage(); }
i32 wRegOpenCurrentUserKey(const char* subkey, u32 access, W32Handle* key) {
  // The registry wrappers return an error code, not a truth value: 0 is success. After a failed
  // open *key is null.
  HKEY k = nullptr;
  LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, access, &k);
  *key = k;
  return r;
}
i32 wRegQueryValueExA(W32Handle key, const char* name, u32* type, u8* data, u32* size) {
  // *size is read as well as written: it enters as the capacity of data in bytes and leaves as the
  // size of the value. If the buffer is too small, the error is ERROR_MORE_DATA and *size is the
  // size needed.
  DWORD t = 0, s = *size;
  LONG r = RegQueryValueExA((HKEY)key, name, nullptr, &t, data, &s);
  *type = t;
  *size = s;
  return r;
}
i32 wRegSetValueExA(W32Handle key, const char* name, u32 type, const u8* data, u32 size) {
  return RegSetValueExA((HKEY)key, name, 0, type, data, size);
}
i32 wRegDeleteValueA(W32Handle key, const char* name) { return RegDeleteValueA((HKEY)key, name); }
i32 wRegCloseKey(W32Handle key) { return RegCloseKey((HKEY)key); }
W32Bool wFreeConsole() { return FreeConsole(); }
W32Bool wAllocConsole() { return AllocConsole(); }
W32Bool wSetConsoleCtrlHandler(W32CtrlHandler handler, W32Bool add) {
  // The handler type of the table and that of the system are different function pointer types, so
  // the cast goes by way of void*. A nonzero add installs the handler and zero removes it.
  return SetConsoleCtrlHandler((PHANDLER_ROUTINE)(void*)handler, add);
}
W32Coord wGetLargestConsoleWindowSize(W32Handle h) {
  // A record returned by value cannot be reinterpreted through a pointer, so its fields are
  // copied. A failed call gives 0 by 0.
  COORD c = GetLargestConsoleWindowSize(h);
  W32Coord r = {c.X, c.Y};
  return r;
}
W32Bool wGetConsoleScreenBufferInfo(W32Handle h, W32ConsoleScreenBufferInfo* i) {
  return GetConsoleScreenBufferInfo(h, (CONSOLE_SCREEN_BUFFER_INFO*)i);
}
// The opposite copy, for the console calls that take a COORD by value.
COORD real(W32Coord c) {
  COORD r = {c.X, c.Y};
  return r;
}
W32Bool wSetConsoleScreenBufferSize(W32Handle h, W32Coord size) {
  return SetConsoleScreenBufferSize(h, real(size));
}
W32Bool wSetConsoleWindowInfo(W32Handle h, W32Bool absolute, const W32SmallRect* w) {
  // With a nonzero absolute the rectangle holds buffer coordinates; with zero its values are added
  // to the present window corners. Corners are inclusive: 0 to 79 is 80 columns.
  return SetConsoleWindowInfo(h, absolute, (const SMALL_RECT*)w);
}
W32Bool wSetConsoleCursorPosition(W32Handle h, W32Coord p) { return SetConsoleCursorPosition(h, real(p)); }
W32Bool wSetConsoleCursorInfo(W32Handle h, const W32ConsoleCursorInfo* i) {
  return SetConsoleCursorInfo(h, (const CONSOLE_CURSOR_INFO*)i);
}
W32Bool wSetConsoleTextAttribute(W32Handle h, u16 a) { return SetConsoleTextAttribute(h, a); }
W32Bool wWriteConsoleA(W32Handle h, const char* t, u32 n, u32* written) {
  DWORD d = 0;
  BOOL r = WriteConsoleA(h, t, n, &d, nullptr);
  *written = d;
  return r;
}
W32Bool wReadConsoleOutputA(W32Handle h, W32CharInfo* cells, W32Coord size, W32Coord origin,
                            W32SmallRect* region) {
  // size is the width and height of the cells array and origin the first cell to fill in it.
  // region enters as the wanted screen rectangle and leaves as the one actually read, which is
  // smaller if the request went past the buffer.
  return ReadConsoleOutputA(h, (CHAR_INFO*)cells, real(size), real(origin), (SMALL_RECT*)region);
}
W32Bool wWriteConsoleOutputA(W32Handle h, const W32CharInfo* cells, W32Coord size, W32Coord origin,
                             W32SmallRect* region) {
  // Takes its arguments like the read above; region leaves as the rectangle that was really
  // written.
  return WriteConsoleOutputA(h, (const CHAR_INFO*)cells, real(size), real(origin),
                             (SMALL_RECT*)region);
}
W32Bool wGetConsoleMode(W32Handle h, u32* mode) {
  DWORD m = 0;
  BOOL r = GetConsoleMode(h, &m);
  *mode = m;
  return r;
}
W32Bool wSetConsoleMode(W32Handle h, u32 mode) { return SetConsoleMode(h, mode); }
W32Bool wBeep(u32 f, u32 d) { return Beep(f, d); }
W32Bool wPeekConsoleInputA(W32Handle h, W32InputRecord* r, u32 n, u32* read) {
  // Peeking leaves the records in the queue and returns at once, with *read at 0 when the queue is
  // empty.
  DWORD d = 0;
  BOOL ok = PeekConsoleInputA(h, (INPUT_RECORD*)r, n, &d);
  *read = d;
  return ok;
}
W32Bool wReadConsoleInputA(W32Handle h, W32InputRecord* r, u32 n, u32* read) {
  // Reading removes the records and waits until at least one is there. A caller that must not
  // block has to peek first.
  DWORD d = 0;
  BOOL ok = ReadConsoleInputA(h, (INPUT_RECORD*)r, n, &d);
  *read = d;
  return ok;
}
W32Bool wFlushConsoleInputBuffer(W32Handle h) { return FlushConsoleInputBuffer(h); }
// ms may be W32_INFINITE, checked above to be the system's value; a wait of 0 only tests the state
// and returns.
u32 wWaitForSingleObject(W32Handle h, u32 ms) { return WaitForSingleObject(h, ms); }
i32 wMessageBoxA(W32Handle owner, const char* text, const char* title, u32 style) {
  return MessageBoxA((HWND)owner, text, title, style);
}
W32Bool wSetConsoleTitleA(const char* title) { return SetConsoleTitleA(title); }

// wchar_t has 16 bits on Windows, as u16 has, so the same zero-terminated text is passed on
// without a copy.
const wchar_t* wide(const u16* s) { return (const wchar_t*)s; }
W32Handle wCreateFileW(const u16* name, u32 access, u32 share, u32 creation, u32 flags) {
  return CreateFileW(wide(name), access, share, nullptr, creation, flags, nullptr);
}
u32 wGetFileSize(W32Handle h, u32* high) {
  // The size comes in two halves: 5368709120 bytes, or 5 GiB, gives 1 in *high and returns
  // 1073741824. A low half equal to W32_INVALID_FILE_SIZE is a failure only if the last error says
  // so.
  DWORD hi = 0;
  DWORD r = GetFileSize(h, &hi);
  *high = hi;
  return r;
}
W32Bool wSetEndOfFile(W32Handle h) { return SetEndOfFile(h); }
W32Bool wFlushFileBuffers(W32Handle h) { return FlushFileBuffers(h); }
W32Bool wLockFileEx(W32Handle h, u32 flags, u64 offset, u64 length) {
  // LockFileEx takes the start of the range from an OVERLAPPED and the length as two 32-bit
  // halves. Clearing the record leaves no event in it and no stray values in the fields the system
  // uses.
  OVERLAPPED place;
  memset(&place, 0, sizeof place);
  place.Offset = (DWORD)offset;
  place.OffsetHigh = (DWORD)(offset >> 32);
  return LockFileEx(h, flags, 0, (DWORD)length, (DWORD)(length >> 32), &place);
}
W32Bool wLockFile(W32Handle h, u64 offset, u64 length) {
  // This older call has no flags: the lock is exclusive, and a range that is already locked fails
  // at once instead of waiting.
  return LockFile(h, (DWORD)offset, (DWORD)(offset >> 32), (DWORD)length, (DWORD)(length >> 32));
}
// The offset of a positioned transfer in its two halves; no event: the handle is
// synchronous and the call returns once the bytes have moved.
OVERLAPPED at(u64 offset) {
  OVERLAPPED place;
  // Clears the event handle and the fields the system writes; only the offset is set afterwards.
  // Offset 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  memset(&place, 0, sizeof place);
  place.Offset = (DWORD)offset;
  place.OffsetHigh = (DWORD)(offset >> 32);
  return place;
}
W32Bool wReadFileAt(W32Handle h, void* b, u32 n, u64 offset, u32* done) {
  // The offset replaces the file pointer as the starting place, but on a synchronous handle the
  // pointer still moves to the end of the transfer. Code that mixes this with wReadFile must set
  // the pointer again.
  OVERLAPPED place = at(offset);
  DWORD d = 0;
  BOOL r = ReadFile(h, b, n, &d, &place);
  // A synchronous read from the end on says so by an error of its own: it is the end of
  // the file, as a read at the file pointer answers it.
  if (!r && GetLastError() == ERROR_HANDLE_EOF) {
    // The error is cleared along with the result, so that a caller looking at the last error
    // afterwards does not take the end of the file for a failure.
    SetLastError(0);
    r = TRUE;
    d = 0;
  }
  *done = d;
  return r;
}
W32Bool wWriteFileAt(W32Handle h, const void* b, u32 n, u64 offset, u32* done) {
  // As in wReadFileAt, the offset decides the place and the file pointer moves along. Writing past
  // the end extends the file.
  OVERLAPPED place = at(offset);
  DWORD d = 0;
  BOOL r = WriteFile(h, b, n, &d, &place);
  *done = d;
  return r;
}
W32Handle wFindFirstFileW(const u16* pattern, W32FindDataW* record) {
  // A failure, which includes a pattern that matches nothing, is the invalid handle value. A
  // successful call has already filled the record with the first match, before any call of
  // wFindNextFileW.
  return FindFirstFileW(wide(pattern), (WIN32_FIND_DATAW*)record);
}
// Zero ends the search; the last error is then ERROR_NO_MORE_FILES if the directory was read to
// its end, and another value after a real failure.
W32Bool wFindNextFileW(W32Handle h, W32FindDataW* record) { return FindNextFileW(h, (WIN32_FIND_DATAW*)record); }
// Closes searches begun by either the wide or the byte version. A search handle must not go to
// wCloseHandle.
W32Bool wFindClose(W32Handle h) { return FindClose(h); }
// A failure answers W32_INVALID_FILE_ATTRIBUTES, which has all bits set, so it must be compared
// before single attribute bits are tested.
u32 wGetFileAttributesW(const u16* name) { return GetFileAttributesW(wide(name)); }
W32Bool wSetFileAttributesW(const u16* name, u32 a) { return SetFileAttributesW(wide(name), a); }
W32Bool wCreateDirectoryW(const u16* name) { return CreateDirectoryW(wide(name), nullptr); }
W32Bool wRemoveDirectoryW(const u16* name) { return RemoveDirectoryW(wide(name)); }
W32Bool wDeleteFileW(const u16* name) { return DeleteFileW(wide(name)); }
W32Bool wSetCurrentDirectoryW(const u16* name) { return SetCurrentDirectoryW(wide(name)); }
// size counts characters, not bytes. The result is the length without the final zero if the path
// fits, and the required size including that zero if it does not; thus a result of size or more
// means the buffer was too small.
u32 wGetCurrentDirectoryW(u32 size, u16* buffer) { return GetCurrentDirectoryW(size, (wchar_t*)buffer); }
u32 wGetFullPathNameW(const u16* name, u32 size, u16* buffer) {
  // Works on the text and the current directory alone, so an answer does not show that the file
  // exists. The last argument would give the position of the file name and is not used.
  return GetFullPathNameW(wide(name), size, (wchar_t*)buffer, nullptr);
}
W32Handle wFindFirstFileA(const char* pattern, W32FindDataA* record) {
  return FindFirstFileA(pattern, (WIN32_FIND_DATAA*)record);
}
W32Bool wFindNextFileA(W32Handle h, W32FindDataA* record) { return FindNextFileA(h, (WIN32_FIND_DATAA*)record); }
u32 wGetFileAttributesA(const char* name) { return GetFileAttributesA(name); }
W32Bool wSetFileAttributesA(const char* name, u32 a) { return SetFileAttributesA(name, a); }
W32Bool wCreateDirectoryA(const char* name) { return CreateDirectoryA(name, nullptr); }
W32Bool wRemoveDirectoryA(const char* name) { return RemoveDirectoryA(name); }
W32Bool wDeleteFileA(const char* name) { return DeleteFileA(name); }
W32Bool wSetCurrentDirectoryA(const char* name) { return SetCurrentDirectoryA(name); }
u32 wGetCurrentDirectoryA(u32 size, char* buffer) { return GetCurrentDirectoryA(size, buffer); }
u32 wGetFullPathNameA(const char* name, u32 size, char* buffer) {
  return GetFullPathNameA(name, size, buffer, nullptr);
}
// One bit for each letter, with A in bit 0: a machine with only A: and C: gives 5.
u32 wGetLogicalDrives() { return GetLogicalDrives(); }
u32 wGetDriveTypeA(const char* root) { return GetDriveTypeA(root); }
W32Bool wGetVolumeInformationA(const char* root, char* name, u32 nameSize, char* fs, u32 fsSize) {
  // The three null arguments drop the serial number, the longest name length and the file system
  // flags; only the label and the file system name are fetched.
  return GetVolumeInformationA(root, name, nameSize, nullptr, nullptr, nullptr, fs, fsSize);
}
W32Bool wGetDiskFreeSpaceA(const char* root, u32* spc, u32* bps, u32* freeClusters, u32* total) {
  // The answers are counts, not bytes: 8 sectors per cluster, 512 bytes per sector and 1000 free
  // clusters make 4096000 free bytes. The product needs 64 bits on larger volumes. A failed call
  // stores zeros.
  DWORD a = 0, b = 0, c = 0, d = 0;
  BOOL r = GetDiskFreeSpaceA(root, &a, &b, &c, &d);
  *spc = a, *bps = b, *freeClusters = c, *total = d;
  return r;
}
W32Bool wGetDiskFreeSpaceExA(const char* root, u64* caller, u64* total, u64* freeTotal) {
  // Must come before the pointer is read, since the first call fills the table; later calls return
  // at once.
  loadVolumeFunctions();
  typedef BOOL(WINAPI * T_Function)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  T_Function f = (T_Function)volumeFunctions.getDiskFreeSpaceExA;
  if (!f) return 0;
  ULARGE_INTEGER a, b, c;
  // Unlike wGetDiskFreeSpaceA, a failure leaves the three results of the caller untouched, and so
  // does a missing function. The first value may be lower than the third where a quota limits the
  // user.
  if (!f(root, &a, &b, &c)) return 0;
  *caller = a.QuadPart, *total = b.QuadPart, *freeTotal = c.QuadPart;
  return 1;
}
// The result is the number of characters stored, or 0 on failure. With a null name the buffer
// receives a list of names, each ended by a zero, and one more zero at the end.
u32 wQueryDosDeviceA(const char* name, char* target, u32 size) { return QueryDosDeviceA(name, target, size); }
#ifdef _WIN64
// The 64-bit build calls the volume functions directly, so the pointers of the lookup table are
// not needed for them.
W32Handle wFindFirstVolumeA(char* name, u32 size) { return FindFirstVolumeA(name, size); }
W32Bool wFindNextVolumeA(W32Handle h, char* name, u32 size) { return FindNextVolumeA(h, name, size); }
W32Bool wFindVolumeClose(W32Handle h) { return FindVolumeClose(h); }
W32Bool wGetVolumePathNamesForVolumeNameA(const char* volume, char* names, u32 size, u32* needed) {
  DWORD n = 0;
  BOOL r = GetVolumePathNamesForVolumeNameA(volume, names, size, &n);
  *needed = n;
  return r;
}
#else
W32Handle wFindFirstVolumeA(char* name, u32 size) {
  loadVolumeFunctions();
  typedef HANDLE(WINAPI * T_Function)(LPSTR, DWORD);
  T_Function f = (T_Function)volumeFunctions.findFirstVolumeA;
  // A system without the function looks like a search that failed to start, so callers need only
  // one test, against the invalid handle value.
  return f ? f(name, size) : INVALID_HANDLE_VALUE;
}
W32Bool wFindNextVolumeA(W32Handle h, char* name, u32 size) {
  loadVolumeFunctions();
  typedef BOOL(WINAPI * T_Function)(HANDLE, LPSTR, DWORD);
  T_Function f = (T_Function)volumeFunctions.findNextVolumeA;
  // A missing function answers 0, the same as the end of the search, so a loop over the volumes
  // stops.
  return f ? f(h, name, size) : 0;
}
W32Bool wFindVolumeClose(W32Handle h) {
  loadVolumeFunctions();
  typedef BOOL(WINAPI * T_Function)(HANDLE);
  T_Function f = (T_Function)volumeFunctions.findVolumeClose;
  return f ? f(h) : 0;
}
W32Bool wGetVolumePathNamesForVolumeNameA(const char* volume, char* names, u32 size, u32* needed) {
  loadVolumeFunctions();
  typedef BOOL(WINAPI * T_Function)(LPCSTR, LPCH, DWORD, PDWORD);
  T_Function f = (T_Function)volumeFunctions.getVolumePathNamesForVolumeNameA;
  DWORD n = 0;
  // n stays 0 when the function is missing, so *needed then asks for no larger buffer. When names
  // is too small, the system stores the size it needs, which lets the caller try again.
  BOOL r = f ? f(volume, names, size, &n) : 0;
  *needed = n;
  return r;
}
#endif

}  // namespace

// The entries are matched to the members of T_Win32Api by position alone. Exchanging two of the
// same signature, such as wSetEndOfFile and wFlushFileBuffers, would compile and call the wrong
// function, so a new wrapper must be added at the same place here and in the type.
T_Win32Api win32Api = {
    wGetLastError,         wSetLastError,          wGetVersionExA,
    wGetStdHandle,         wCreateFileA,           wCloseHandle,
    wSetFilePointer,       wReadFile,              wWriteFile,
    wDeviceIoControl,      wGlobalMemoryStatus,    wGetTimeZoneInformation,
    wSetErrorMode,         wDosDateTimeToFileTime, wFileTimeToDosDateTime,
    wGetTickCount,         wSleep,                 wGetUserDefaultLangID,
    wGetUserDefaultUILanguage, wRegOpenCurrentUserKey, wRegQueryValueExA,
    wRegSetValueExA,       wRegDeleteValueA,       wRegCloseKey,
    wFreeConsole,          wAllocConsole,          wSetConsoleCtrlHandler,
    wGetLargestConsoleWindowSize, wGetConsoleScreenBufferInfo, wSetConsoleScreenBufferSize,
    wSetConsoleWindowInfo, wSetConsoleCursorPosition, wSetConsoleCursorInfo,
    wSetConsoleTextAttribute, wWriteConsoleA,      wReadConsoleOutputA,
    wWriteConsoleOutputA,  wGetConsoleMode,        wSetConsoleMode,
    wBeep,                 wPeekConsoleInputA,     wReadConsoleInputA,
    wFlushConsoleInputBuffer, wWaitForSingleObject, wMessageBoxA,
    wSetConsoleTitleA,
    wCreateFileW,          wGetFileSize,           wSetEndOfFile,
    wFlushFileBuffers,     wLockFileEx,            wLockFile,
    wReadFileAt,           wWriteFileAt,
    wFindFirstFileW,       wFindNextFileW,
    wFindClose,            wGetFileAttributesW,    wSetFileAttributesW,
    wCreateDirectoryW,     wRemoveDirectoryW,      wDeleteFileW,
    wSetCurrentDirectoryW, wGetCurrentDirectoryW,  wGetFullPathNameW,
    wFindFirstFileA,       wFindNextFileA,         wGetFileAttributesA,
    wSetFileAttributesA,   wCreateDirectoryA,      wRemoveDirectoryA,
    wDeleteFileA,          wSetCurrentDirectoryA,  wGetCurrentDirectoryA,
    wGetFullPathNameA,
    wGetLogicalDrives,     wGetDriveTypeA,         wGetVolumeInformationA,
    wGetDiskFreeSpaceA,    wGetDiskFreeSpaceExA,   wQueryDosDeviceA,
    wFindFirstVolumeA,     wFindNextVolumeA,       wFindVolumeClose,
    wGetVolumePathNamesForVolumeNameA,
};
