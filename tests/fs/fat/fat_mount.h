// Mounting FAT images through the fake support in the driver tests, and the walks the
// tests compare with mtools: listing a directory, reading and writing a whole file.
#ifndef QV_TESTS_FS_FAT_FAT_MOUNT_H
#define QV_TESTS_FS_FAT_FAT_MOUNT_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "common/fake_support.h"
#include "fs/fat/fat_variants.h"
#include "support/io_driver.h"

namespace fatfix {

// A FAT driver of the given type (12, 16, 32) on an image file, released at the end.
struct Mounted {
  qvtest::ScopedSupport support;
  FAT_Driver* driver = nullptr;
  u8 failed = 1;

  Mounted() {}
  Mounted(const std::string& image, int type, u16 sectorSize = 512) { mount(image, type, sectorSize); }
  ~Mounted() { unmount(); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  // True when the driver mounted; the driver (if any) stays for its error code.
  bool mount(const std::string& image, int type, u16 sectorSize = 512) {
    unmount();
    support.reset(qvtest::FakeSupport::onFile(image, sectorSize));
    if (!support || !support.open()) return false;
    return mountOn(type);
  }
  bool mountOn(int type) {
    failed = 1;
    if (type == 12) driver = createFat12Driver(support.get(), failed);
    if (type == 16) driver = createFat16Driver(support.get(), failed);
    if (type == 32) driver = createFat32Driver(support.get(), failed);
    return driver != nullptr && !failed;
  }
  void unmount() {
    if (driver) driver->release();
    driver = nullptr;
  }
  FAT_Driver* operator->() const { return driver; }
  qvtest::FakeSupport* fake() const { return support.as<qvtest::FakeSupport>(); }
};

struct Listed {
  std::string name;
  std::string shortName;  // alias of a long name, empty for a short entry
  u64 size = 0;
  u32 type = 0;
  u64 time = 0;
  bool hidden = false, system = false, archive = false, readOnly = false;
};

inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Every entry iteration shows (long names with their aliases), in directory order.
inline bool listDir(IO_Driver* d, const std::string& path, std::vector<Listed>* out) {
  out->clear();
  IO_Dir* dir = d->openDirectory(path.c_str());
  if (!dir) return false;
  IO_DirIterator* it = dir->createIterator();
  while (IO_DirEntry* e = it->next()) {
    Listed l;
    l.name = text(e->name);
    char* alias = dir->getShortName(e);
    l.shortName = text(alias);
    free(alias);
    l.size = e->size;
    l.type = e->type;
    l.time = e->modificationTime;
    e->attributes.getDos(&l.readOnly, &l.hidden, &l.system, &l.archive);
    out->push_back(l);
    delete e;
  }
  delete it;
  return d->closeDirectory(dir);
}

inline bool readWhole(IO_Driver* d, const std::string& path, std::vector<unsigned char>* out) {
  out->clear();
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (!f) return false;
  out->resize((size_t)f->getSize());
  size_t got = out->empty() ? 0 : f->read(out->data(), out->size());
  bool ok = got == out->size();
  return d->closeFile(f) && ok;
}

// Creates (or empties) the file and writes the bytes in pieces of `piece` bytes.
inline bool writeWhole(IO_Driver* d, const std::string& path, const std::vector<unsigned char>& data,
                       size_t piece = 0, const char* shortName = nullptr) {
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, shortName, nullptr);
  if (!f) return false;
  bool ok = true;
  size_t step = piece ? piece : (data.empty() ? 1 : data.size());
  for (size_t at = 0; ok && at < data.size(); at += step) {
    size_t n = data.size() - at < step ? data.size() - at : step;
    ok = f->write(data.data() + at, n) == n;
  }
  return d->closeFile(f) && ok;
}

}  // namespace fatfix

#endif
