// A driver that holds nothing: every query answers "no", "none" or 0, paths starting with
// '/' are absolute and lines end with "\n". Tests derive from it and override only what
// they look at (capabilities, line ends, flush, the opens, the current directory).
#ifndef QV_TESTS_COMMON_NULL_DRIVER_H
#define QV_TESTS_COMMON_NULL_DRIVER_H

#include "support/io_driver.h"

namespace qvtest {

class NullDriver : public IO_Driver {
 public:
  explicit NullDriver(u32 type, u32 capabilities = 0)
      : IO_Driver(type, true), capabilities(capabilities) {}
  u32 getCapabilities() override { return capabilities; }
  const char* lineEnd() override { return "\n"; }
  bool checkAccess(const char*, u32) override { return false; }
  bool getFileType(const char*, u32&) override { return false; }
  bool makeDirectory(const char*, const char*) override { return false; }
  IO_Dir* openDirectory(const char*) override { return nullptr; }
  bool changeDirectory(const char*) override { return false; }
  char* getCurrentDirectory() override { return nullptr; }
  bool isAbsolutePath(const char* path) override { return path != nullptr && path[0] == '/'; }
  u64 getTotalSpace(const char*) override { return 0; }
  u64 getClusterSize(const char*) override { return 0; }

  u32 capabilities;
};

}  // namespace qvtest

#endif
