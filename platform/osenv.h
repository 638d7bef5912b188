// The operating-system environment: the start-up check of the kernel and C-library
// versions, the whole-file reader for the system's configuration files, the user's
// language and character set, the terminal locale, the relaunch inside a terminal
// emulator, the local time-zone offset, the millisecond clock and the DOS date and time
// words. One set of declarations, one body per system.
#ifndef QV_PLATFORM_OSENV_H
#define QV_PLATFORM_OSENV_H

#include "foundation/types.h"

// Seconds since 1970-01-01 00:00 UTC (or, where a caller says so, of local time).
typedef i64 T_TimeValue;

// Start-up: ends the program with code 1 on an unsupported system, empties the
// configured-device list and registers restoreTerminalLocale at exit.
void initOsEnvironment();
// The kernel release and C-library version checks of initOsEnvironment, on given texts:
// null when the version is supported, else the fatal text.
const char* checkKernelRelease(const char* release);
const char* checkLibcVersion(const char* version);
void parseVersion(const char* text, u32* major, u32* minor, u32* patch);

// The whole file (symbolic links followed) in a new buffer with a NUL after its last
// byte; its size in *size when size is not null. Null on any failure. Caller frees.
char* readWholeFile(const char* path, u32* size);

bool isWindowsNT();

void detectUserLocale(bool* french, bool* utf8);
void setLocaleOptionGiven(u32 flag);
// Sets the process locale and, when enabled, exports it (LC_CTYPE, LC_ALL, LANG).
void setTerminalLocale(u32 enable, bool french, bool utf8);
// The locale name setTerminalLocale would choose, as a new heap string (the first
// candidate the C library accepts, else the first candidate).
char* chooseTerminalLocale(bool french, bool utf8);
void restoreTerminalLocale();

// "-term": relaunches the program inside a terminal emulator and ends the calling
// process, or returns when there is nothing to do (terminal "no", or no terminal given
// while standard input is a terminal or no display is set).
void initTerminal(const char* terminal, i32 argc, char** argv, i32 optionIndex, i32 extraCount,
                  char** extraWords);
// The argument vector of the relaunch (null-terminated, the words not copied); the
// caller frees the vector itself.
char** buildTerminalArguments(const char* terminal, i32 argc, char** argv, i32 optionIndex,
                              i32 extraCount, char** extraWords);

// Time.
void initTimeZoneOffset();
i32 getTimeZoneOffset();
void setTimeZoneOffset(i32 seconds);
u64 tickCount();
T_TimeValue currentTime();
T_TimeValue localToUtc(T_TimeValue t);
T_TimeValue utcToLocal(T_TimeValue t);

// DOS date and time words (local time): time = hours * 2048 + minutes * 32 + seconds / 2,
// date = (year - 1980) * 512 + month * 32 + day.
T_TimeValue dosDateTimeToUnixTime(u16 time, u16 date);
// t is local time. Years before 1980 give the first DOS instant, years after 2107 the last
// one; the result is false then.
bool unixTimeToDosDateTime(T_TimeValue t, u16* time, u16* date);

#endif
