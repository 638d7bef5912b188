// Mounts mutated FAT images with each of the three drivers, walks every directory, reads
// every file, then makes a few changes (create, write, mkdir, remove, flush) in memory.
// The input is the start of the image; sectors past it read as zeros, so a seed needs only
// the boot sector, the FATs and the first directories of a volume.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fs/fat/fat_variants.h"
#include "fuzz/fuzz_common.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

namespace {

const u64 kMaxSectors = 1u << 17;  // 64 MiB of 512-byte sectors

int budget;

void walk(IO_Driver* d, const std::string& path, int depth) {
  IO_Dir* dir = d->openDirectory(path.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, u32>> children;
  IO_DirIterator* it = dir->createIterator();
  while (IO_DirEntry* e = it->next()) {
    if (budget-- <= 0) {
      delete e;
      break;
    }
    char* alias = dir->getShortName(e);
    free(alias);
    if (e->name && strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0)
      children.push_back({e->name, e->type});
    delete e;
  }
  delete it;
  d->closeDirectory(dir);
  std::vector<u8> buffer(1 << 16);
  for (auto& c : children) {
    std::string child = path == "\\" ? "\\" + c.first : path + "\\" + c.first;
    if (c.second == FILE_TYPE_DIRECTORY) {
      if (depth < 6) walk(d, child, depth + 1);
      continue;
    }
    IO_File* f = d->openFile(child.c_str(), OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (!f) continue;
    for (int rounds = 0; rounds < 64 && f->read(buffer.data(), buffer.size()) == buffer.size(); rounds++) {
    }
    d->closeFile(f);
  }
}

void exercise(FAT_Driver* d) {
  budget = 2000;
  walk(d, "\\", 0);
  d->getFreeSpace(nullptr);
  free(d->getVolumeLabel(nullptr));
  if ((d->getCapabilities() & IO_CAP_CREATE) == 0) return;
  std::vector<u8> data(3000, 0x5A);
  IO_File* f = d->openFile("\\a fuzzed file.txt", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (f) {
    f->write(data.data(), data.size());
    d->closeFile(f);
  }
  d->makeDirectory("\\NEWDIR", nullptr);
  d->removeFile("\\a fuzzed file.txt");
  d->removeDirectory("\\NEWDIR");
  d->flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512) return 0;
  u64 total = data[19] | (data[20] << 8);
  if (total == 0) total = (u64)data[32] | ((u64)data[33] << 8) | ((u64)data[34] << 16) | ((u64)data[35] << 24);
  u64 sectors = (size + 511) / 512;
  if (total > sectors) sectors = total;
  if (sectors > kMaxSectors) sectors = kMaxSectors;
  for (int type : {32, 16, 12}) {
    MemorySupport* s = new MemorySupport(data, size, 512, sectors, false);
    if (s->openOnce() == nullptr) {
      u8 failed = 1;
      FAT_Driver* d = type == 32 ? createFat32Driver(s, failed)
                    : type == 16 ? createFat16Driver(s, failed)
                                 : createFat12Driver(s, failed);
      if (d && !failed) exercise(d);
      if (d) d->release();
      s->closeIfUnused();
    }
    s->release(0);
  }
  return 0;
}
