// Mounts mutated ext2/3/4 images and works their directories: every directory reached from
// the root (a bounded number) is read straight as a search reads it, opened, listed and
// searched name by name, then names are
// created and removed in a few of them and everything is flushed, all in memory. The first
// byte picks the sector size; the rest is the start of the image, and sectors past it read
// as zeros.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/inode.h"
#include "fuzz/fuzz_common.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

namespace {

const u64 kMaxBytes = 64ull << 20;
const u32 kMaxDirectories = 24;
const u32 kMaxEntries = 2000;

void workDirectory(Ext2_Driver* d, Ext2_Repertoire* dir, std::vector<u64>& pending, bool change) {
  u64 n = dir->entryCount();
  if (n > kMaxEntries) n = kMaxEntries;
  std::vector<std::string> names;
  for (u64 i = 0; i < n; i++) {
    u64 at = i;
    IO_DirEntry* e = dir->entryAt(at);
    if (!e) continue;
    if (e->name) names.push_back(e->name);
    if (e->type == FILE_TYPE_DIRECTORY && i >= 2) pending.push_back(e->id);
    delete e;
  }
  for (const std::string& name : names) delete dir->findEntry(name.c_str());
  dir->isEmpty();
  if (!change || d->isInconsistent()) return;
  for (int i = 0; i < 24; i++) {
    std::string name = "fuzz_" + std::to_string(i) + std::string(i * 7 % 60, 'n');
    Ext2Inode* inode = nullptr;
    if (i % 5 == 0) {
      dir->createDir(name.c_str(), nullptr);
    } else if (dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) {
      delete inode;
    }
  }
  for (int i = 0; i < 24; i += 3) {
    IO_DirEntry* e = dir->findEntry(("fuzz_" + std::to_string(i) + std::string(i * 7 % 60, 'n')).c_str());
    if (e) dir->removeEntry(e->id);
    delete e;
  }
  dir->flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemorySupport* support = memorySupportWithSectorByte(data, size, kMaxBytes);
  support->openOnce();
  u8 failed = 1;
  Ext2_Driver* d = new Ext2_Driver(support, failed, nullptr, false);
  if (!failed) {
    std::vector<u64> pending{d->rootDirectoryId()};
    std::map<u64, bool> seen;
    u32 opened = 0;
    while (!pending.empty() && opened < kMaxDirectories) {
      u64 id = pending.back();
      pending.pop_back();
      if (seen[id]) continue;
      seen[id] = true;
      opened++;
      // The straight read of a search first, while the directory is not held in memory.
      struct Visit : DirectoryVisitor {
        u64 names = 0;
        bool visitEntry(u64, u32, const char* name) override {
          names += name != nullptr;
          return names < kMaxEntries;
        }
      } visit;
      d->visitDirectoryById(id, &visit);
      Ext2_Repertoire* dir = dynamic_cast<Ext2_Repertoire*>(d->openDirectoryById(id));
      if (!dir) continue;
      workDirectory(d, dir, pending, opened <= 3);
      IO_Dir* closing = dir;
      d->closeDirectory(closing);
    }
    d->flush();
  }
  DriverManager::release(d);
  support->closeIfUnused();
  support->release(0);
  return 0;
}
