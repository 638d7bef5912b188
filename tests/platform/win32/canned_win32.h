// Canned Win32 answers for the tests of the Windows bodies' logic: the table is saved,
// emptied and given back around each test, a small in-memory file stands for a device and
// a sparse one of any size for a host file.
#ifndef QV_TESTS_CANNED_WIN32_H
#define QV_TESTS_CANNED_WIN32_H

#include <gtest/gtest.h>
#include <string.h>

#include <map>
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

// A host file of any size as sparse bytes (a byte never written follows a pattern of its
// offset), with its size, its file pointer and a record of every call made on it:
// "read N at OFFSET" and "write N at OFFSET" (the positioned calls), "pointer OFFSET",
// "read N" and "write N" (at the pointer), "size", "end", "flush", "close". failNext makes
// the next read or write, positioned or not, fail with that system error.
struct CannedFile {
  static std::map<u64, u8>& written() {
    static std::map<u64, u8> w;
    return w;
  }
  static u64& size() {
    static u64 s = 0;
    return s;
  }
  static u64& pointer() {
    static u64 p = 0;
    return p;
  }
  static u32& failNext() {
    static u32 e = 0;
    return e;
  }
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static W32Handle handle() { return (W32Handle)(intptr_t)0x46; }
  static u8 pattern(u64 offset) { return (u8)(offset * 7 + offset / 512 + (offset >> 32) * 3); }
  static u8 at(u64 offset) {
    std::map<u64, u8>::const_iterator it = written().find(offset);
    return it != written().end() ? it->second : pattern(offset);
  }
  static bool failing() {
    if (failNext() == 0) return false;
    CannedWin32::lastError() = failNext();
    failNext() = 0;
    return true;
  }
  static u32 readAt(void* buffer, u32 n, u64 offset) {
    u64 have = offset < size() ? size() - offset : 0;
    u32 moved = (u32)(n < have ? n : have);
    for (u32 i = 0; i < moved; i++) ((u8*)buffer)[i] = at(offset + i);
    return moved;
  }
  static void writeAt(const void* buffer, u32 n, u64 offset) {
    for (u32 i = 0; i < n; i++) written()[offset + i] = ((const u8*)buffer)[i];
    if (offset + n > size()) size() = offset + n;
  }
  static void install(u64 bytes) {
    written().clear();
    size() = bytes;
    pointer() = 0;
    failNext() = 0;
    calls().clear();
    win32Api.ReadFileAt = [](W32Handle, void* buffer, u32 n, u64 offset, u32* done) -> W32Bool {
      calls().push_back("read " + std::to_string(n) + " at " + std::to_string(offset));
      *done = 0;
      if (failing()) return 0;
      *done = readAt(buffer, n, offset);
      return 1;
    };
    win32Api.WriteFileAt = [](W32Handle, const void* buffer, u32 n, u64 offset, u32* done) -> W32Bool {
      calls().push_back("write " + std::to_string(n) + " at " + std::to_string(offset));
      *done = 0;
      if (failing()) return 0;
      writeAt(buffer, n, offset);
      *done = n;
      return 1;
    };
    win32Api.SetFilePointer = [](W32Handle, i32 low, i32* high, u32) -> u32 {
      pointer() = (u64)(u32)*high << 32 | (u32)low;
      calls().push_back("pointer " + std::to_string(pointer()));
      return (u32)low;
    };
    win32Api.ReadFile = [](W32Handle, void* buffer, u32 n, u32* done) -> W32Bool {
      calls().push_back("read " + std::to_string(n));
      *done = 0;
      if (failing()) return 0;
      *done = readAt(buffer, n, pointer());
      pointer() += *done;
      return 1;
    };
    win32Api.WriteFile = [](W32Handle, const void* buffer, u32 n, u32* done) -> W32Bool {
      calls().push_back("write " + std::to_string(n));
      *done = 0;
      if (failing()) return 0;
      writeAt(buffer, n, pointer());
      pointer() += n;
      *done = n;
      return 1;
    };
    win32Api.GetFileSize = [](W32Handle, u32* high) -> u32 {
      calls().push_back("size");
      *high = (u32)(size() >> 32);
      return (u32)size();
    };
    win32Api.SetEndOfFile = [](W32Handle) -> W32Bool {
      calls().push_back("end");
      size() = pointer();
      for (std::map<u64, u8>::iterator it = written().lower_bound(size()); it != written().end();)
        it = written().erase(it);
      return 1;
    };
    win32Api.FlushFileBuffers = [](W32Handle) -> W32Bool {
      calls().push_back("flush");
      return 1;
    };
    win32Api.CloseHandle = [](W32Handle) -> W32Bool {
      calls().push_back("close");
      return 1;
    };
  }
};

#endif
