// The Windows body of the operating-system environment: error mode, locale, the "-term"
// console re-creation, time and the DOS date words.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/crash.h"
#include "platform/osenv.h"
#include "platform/win32/dos_time.h"
#include "platform/win32/os_services.h"

// Answers questions about time, locale and system version, mostly by forwarding to the win32
// layer, and looks up the volume functions of kernel32 at run time. loadVolumeFunctions fills this
// table on first use, and the wrappers of the Win32 table call through its pointers.
// initOsEnvironment registers the exit handler that gives the module back.
win32::T_VolumeFunctions volumeFunctions = {false, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

HMODULE kernel32Module = nullptr;

// Answers null when the module did not load, so the lookups below need no check of their own.
void* entryPoint(const char* name) { return kernel32Module ? (void*)GetProcAddress(kernel32Module, name) : nullptr; }

void unloadKernel32() {
  if (kernel32Module) FreeLibrary(kernel32Module);
  kernel32Module = nullptr;
}

}  // namespace

BOOL WINAPI consoleControlHandler(DWORD event);

// Loads kernel32 by name on the first call only, whether that succeeds or not.
void loadVolumeFunctions() {
  if (volumeFunctions.loaded) return;
  volumeFunctions.loaded = true;
  kernel32Module = LoadLibraryA("kernel32.dll");
#ifndef _WIN64
  // Only the 32-bit build looks these up; the wrappers of the 64-bit build call the system
  // functions directly.
  volumeFunctions.findFirstVolumeA = entryPoint("FindFirstVolumeA");
  volumeFunctions.findNextVolumeA = entryPoint("FindNextVolumeA");
  volumeFunctions.findVolumeClose = entryPoint("FindVolumeClose");
  // The three functions stand or fall together, since a search that starts must also be continued
  // and closed. If only FindVolumeClose is missing, all three become null.
  if (!volumeFunctions.findFirstVolumeA || !volumeFunctions.findNextVolumeA || !volumeFunctions.findVolumeClose)
    volumeFunctions.findFirstVolumeA = volumeFunctions.findNextVolumeA = volumeFunctions.findVolumeClose = nullptr;
  volumeFunctions.getVolumePathNamesForVolumeNameA = entryPoint("GetVolumePathNamesForVolumeNameA");
#endif
  volumeFunctions.getDiskFreeSpaceExA = entryPoint("GetDiskFreeSpaceExA");
}

void initOsEnvironment() {
  // With these modes a critical error, such as a drive without a disk, goes back to the failing
  // call instead of raising a system message box.
  win32Api.SetErrorMode(W32_SEM_FAILCRITICALERRORS | W32_SEM_NOOPENFILEERRORBOX);
  registerExitHandler(unloadKernel32);
}

const char* checkKernelRelease(const char*) { return nullptr; }
const char* checkLibcVersion(const char*) { return nullptr; }

void parseVersion(const char* text, u32* major, u32* minor, u32* patch) {
  *major = *minor = *patch = 0;
  if (!text) return;
  char* end = nullptr;
  *major = (u32)strtoul(text, &end, 10);
  // strtoul leaves end at the first character it did not use, and the next part is read only if
  // that is a dot. "5.1.2600" gives 5, 1 and 2600; "10-rc" gives 10, 0 and 0.
  if (*end == '.') *minor = (u32)strtoul(end + 1, &end, 10);
  if (*end == '.') *patch = (u32)strtoul(end + 1, &end, 10);
}

bool isWindowsNT() { return win32::isWindowsNT(); }

void detectUserLocale(bool* french, bool* utf8) { win32::detectUserLocale(french, utf8); }
void setLocaleOptionGiven(u32) {}
void setTerminalLocale(u32, bool, bool) {}
// Returns a duplicate of the literal, which the caller owns.
char* chooseTerminalLocale(bool, bool) { return checkedStrdup("C"); }
void restoreTerminalLocale() {}

void initTerminal(const char* terminal, i32 argc, char** argv, i32 optionIndex, i32, char**) {
  win32::initTerminal(terminal, argc, argv, optionIndex, (W32CtrlHandler)(void*)consoleControlHandler);
}

void initTimeZoneOffset() { win32::initTimeZoneOffset(); }
i32 getTimeZoneOffset() { return win32::timeZoneOffset(); }
void setTimeZoneOffset(i32 seconds) { win32::setTimeZoneOffset(seconds); }
// The system counter has 32 bits, so the value returns to 0 after about 49.7 days although the
// result type is wider.
u64 tickCount() { return win32Api.GetTickCount(); }

T_TimeValue currentTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts steps of 100 ns from 1601. Dividing by 10000000 gives whole seconds, and
  // taking off 11644473600 moves the origin to 1970: 116444736010000000 steps give 11644473601
  // seconds, hence Unix time 1.
  u64 ticks = (u64)now.dwHighDateTime << 32 | now.dwLowDateTime;
  return (T_TimeValue)(ticks / 10000000ull) - (T_TimeValue)11644473600ll;
}

// A negative time is returned unchanged, because the cast to u64 would turn -1 into the largest
// 64-bit value.
T_TimeValue localToUtc(T_TimeValue t) { return t < 0 ? t : (T_TimeValue)win32::localToUtc((u64)t); }
T_TimeValue utcToLocal(T_TimeValue t) { return t < 0 ? t : (T_TimeValue)win32::utcToLocal((u64)t); }

T_TimeValue dosDateTimeToUnixTime(u16 time, u16 date) { return win32::dosDateTimeToUnixTime(time, date); }
bool unixTimeToDosDateTime(T_TimeValue t, u16* time, u16* date) {
  return win32::unixTimeToDosDateTime(t, time, date);
}
