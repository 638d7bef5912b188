// Canned Win32 answers for the tests of the Windows bodies' logic: the table is saved,
// emptied and given back around each test, and a small in-memory file stands for a device.
#ifndef QV_TESTS_CANNED_WIN32_H
#define QV_TESTS_CANNED_WIN32_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

struct CannedWin32 {
  T_Win32Api saved;
  CannedWin32() {
    saved = win32Api;
    memset(&win32Api, 0, sizeof win32Api);
    win32Api.GetLastError = [] { return lastError(); };
    win32Api.SetLastError = [](u32 e) { lastError() = e; };
    lastError() = 0;
  }
  ~CannedWin32() { win32Api = saved; }
  static u32& lastError() {
    static u32 e = 0;
    return e;
  }
};

// A version answer: platform 2 is the NT family.
struct CannedVersion {
  static W32Bool fails;
  static u32 platform, major, minor;
  static void install(u32 p, u32 ma, u32 mi, bool fail = false) {
    platform = p, major = ma, minor = mi, fails = fail;
    win32Api.GetVersionExA = [](W32OsVersionInfoA* info) -> W32Bool {
      if (fails) return 0;
      info->dwPlatformId = platform;
      info->dwMajorVersion = major;
      info->dwMinorVersion = minor;
      return 1;
    };
  }
};
inline W32Bool CannedVersion::fails = 0;
inline u32 CannedVersion::platform = 2, CannedVersion::major = 6, CannedVersion::minor = 1;

// A device as bytes in memory, with a record of the calls made on it.
struct CannedDevice {
  static std::vector<u8>& bytes() {
    static std::vector<u8> b;
    return b;
  }
  static u64& position() {
    static u64 p = 0;
    return p;
  }
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static W32Handle handle() { return (W32Handle)(intptr_t)0x44; }
  static void install(size_t size) {
    bytes().assign(size, 0);
    for (size_t i = 0; i < size; i++) bytes()[i] = (u8)(i * 7 + i / 512);
    position() = 0;
    calls().clear();
    win32Api.SetFilePointer = [](W32Handle, i32 low, i32* high, u32) -> u32 {
      calls().push_back("seek");
      position() = (u64)(u32)*high << 32 | (u32)low;
      return (u32)low;
    };
    win32Api.ReadFile = [](W32Handle, void* buffer, u32 n, u32* done) -> W32Bool {
      calls().push_back("read " + std::to_string(n));
      u64 have = position() < bytes().size() ? bytes().size() - position() : 0;
      u32 moved = (u32)(n < have ? n : have);
      memcpy(buffer, bytes().data() + position(), moved);
      position() += moved;
      *done = moved;
      return 1;
    };
    win32Api.WriteFile = [](W32Handle, const void* buffer, u32 n, u32* done) -> W32Bool {
      calls().push_back("write " + std::to_string(n));
      if (position() + n > bytes().size()) bytes().resize(position() + n);
      memcpy(bytes().data() + position(), buffer, n);
      position() += n;
      *done = n;
      return 1;
    };
  }
};

#endif
