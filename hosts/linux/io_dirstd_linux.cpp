// Host directories and their listings. A listing hands out every name the system returns
// ("." and ".." included) in the escaped form with separators escaped, so that a listed
// name given back to the driver names the same entry.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "hosts/linux/io_standard_linux.h"
#include "platform/linux/large_files_linux.h"

namespace {

// New text: directory, one '/', name.
char* joinHost(const char* directory, const char* name) {
  size_t d = strlen(directory);
  size_t size = d + strlen(name) + 2;
  char* out = (char*)allocateMemory(size);
  bool slash = d == 0 || directory[d - 1] != '/';
  formatText(out, size, slash ? "%s/%s" : "%s%s", directory, name);
  return out;
}

}  // namespace

IO_DirStd::IO_DirStd(IO_Driver* driverIn, const char* decodedPath)
    : IO_Dir(driverIn), path(checkedStrdup(decodedPath)) {}

IO_DirStd::~IO_DirStd() { free(path); }

IO_DirIterator* IO_DirStd::createIterator() {
  driver->clearError();
  return new IO_DirIteratorStd(this);
}

bool IO_DirStd::flush() {
  driver->clearError();
  return true;
}

bool IO_DirStd::close() {
  driver->clearError();
  return true;
}

IO_DirEntry* IO_DirStd::findEntry(const char* name) {
  driver->clearError();
  if (name == nullptr) {
    driver->setError(EINVAL);
    return nullptr;
  }
  char* normal = (char*)allocateMemory(4 * strlen(name) + 1);
  normaliseName(name, normal);
  char* decoded = (char*)allocateMemory(strlen(normal) + 1);
  bool separator = false;
  bool fits = unescapeName(normal, decoded, &separator);
  IO_DirEntry* entry = nullptr;
  if (!fits) {
    driver->setError(IO_ERROR_UNICODE_NAME);
  } else if (separator || decoded[0] == 0) {
    // A name is one component: a separator in it would reach another directory.
    driver->setError(IO_ERROR_INVALID_NAME);
  } else {
    char* full = joinHost(path, decoded);
    struct stat st;
    if (lstat(full, &st) == 0)
      entry = makeHostEntry(st, normal);
    else
      driver->setError((u32)errno);
    free(full);
  }
  free(decoded);
  free(normal);
  return entry;
}

IO_DirIteratorStd::IO_DirIteratorStd(IO_DirStd* dir) : directory(dir), stream(nullptr), openError(0) {
  if (dir->getPath()[0] == 0) {
    openError = EINVAL;
    return;
  }
  stream = opendir(dir->getPath());
  if (stream == nullptr) openError = errno != 0 ? errno : EIO;
}

IO_DirIteratorStd::~IO_DirIteratorStd() {
  if (stream) closedir(stream);
}

IO_DirEntry* IO_DirIteratorStd::next() {
  IO_Driver* driver = directory->getDriver();
  driver->clearError();
  if (stream == nullptr) {
    driver->setError((u32)openError);
    return nullptr;
  }
  for (;;) {
    errno = 0;
    struct dirent* item = readdir(stream);
    if (item == nullptr) {
      driver->setError((u32)errno);
      return nullptr;
    }
    char* full = joinHost(directory->getPath(), item->d_name);
    struct stat st;
    if (lstat(full, &st) == 0) {
      free(full);
      char* escaped = (char*)allocateMemory(4 * strlen(item->d_name) + 1);
      escapeName(item->d_name, false, false, escaped);
      IO_DirEntry* entry = makeHostEntry(st, escaped);
      free(escaped);
      return entry;
    }
    int failure = errno;
    free(full);
    // A name removed between readdir() and lstat() is no longer in the directory: the
    // listing goes on with the names after it (other programs' files come and go in
    // shared folders). Any other failure ends the listing with its error.
    if (failure == ENOENT) continue;
    driver->setError((u32)failure);
    return nullptr;
  }
}
