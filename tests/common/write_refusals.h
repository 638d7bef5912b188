// The changes an on-disk driver offers through its name operations, each tried on a driver
// that refuses to write: the tests check the code every refusal leaves.
#ifndef QV_TESTS_COMMON_WRITE_REFUSALS_H
#define QV_TESTS_COMMON_WRITE_REFUSALS_H

#include <functional>
#include <string>
#include <vector>

#include "support/io_driver.h"

namespace qvtest {

struct WriteEntryPoint {
  const char* name;
  bool inPlace;  // changes only bytes of an existing file
  std::function<bool(IO_Driver*)> attempt;  // true when the driver took the change
};

// The changes, on a volume that holds the file `file` and the empty directory `dir`.
inline std::vector<WriteEntryPoint> writeEntryPoints(const char* file, const char* dir) {
  auto opens = [](IO_Driver* d, const char* path, u32 mode) {
    IO_File* f = d->openFile(path, mode, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (!f) return false;
    d->closeFile(f);
    return true;
  };
  std::string f = file, dr = dir;
  return {
      {"create", false, [=](IO_Driver* d) { return opens(d, "/new.txt", OPEN_MODE_CREATE); }},
      {"open to change in place", true, [=](IO_Driver* d) { return opens(d, f.c_str(), OPEN_MODE_MODIFY); }},
      {"open to append", false, [=](IO_Driver* d) { return opens(d, f.c_str(), OPEN_MODE_APPEND); }},
      {"open to truncate", false, [=](IO_Driver* d) { return opens(d, f.c_str(), OPEN_MODE_TRUNCATE); }},
      {"make a directory", false, [](IO_Driver* d) { return d->makeDirectory("/D", nullptr); }},
      {"remove a file", false, [=](IO_Driver* d) { return d->removeFile(f.c_str()); }},
      {"remove a directory", false, [=](IO_Driver* d) { return d->removeDirectory(dr.c_str()); }},
      {"set attributes", false,
       [=](IO_Driver* d) {
         T_FileAttributes* a = d->getAttributes(f.c_str());
         if (!a) return false;
         a->setReadOnly(true);
         bool ok = d->setAttributes(f.c_str(), *a);
         delete a;
         return ok;
       }},
  };
}

}  // namespace qvtest

#endif
