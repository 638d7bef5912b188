// What the ext2 benchmarks share: the driver on a support, and a large directory filled
// through it.
#ifndef QV_BENCH_EXT2_H
#define QV_BENCH_EXT2_H

#include <stdio.h>

#include <string>

#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/inode.h"
#include "support/driver_manager.h"

// The ext2 driver on the support, read-only or not; null when it does not mount (said on
// standard error).
inline Ext2_Driver* mountExt2(Support_Bloc* support, bool readOnly) {
  u8 failed = 1;
  Ext2_Driver* d = new Ext2_Driver(support, failed, nullptr, readOnly);
  if (!failed) return d;
  fprintf(stderr, "mount failed: %s\n", d->errorText());
  DriverManager::release(d);
  return nullptr;
}

// Puts `count` empty regular files, named name(0) to name(count - 1), in the directory at
// `path` through the driver (mke2fs -d takes minutes for this many names in one
// directory). The directory's inode number; 0 on a failure, said on standard error.
inline u64 fillDirectory(Ext2_Driver* d, const char* path, int count, std::string (*name)(int)) {
  IO_Dir* dir = d->openDirectory(path);
  Ext2_Repertoire* e2 = dynamic_cast<Ext2_Repertoire*>(dir);
  if (!e2) {
    fprintf(stderr, "opendir %s failed: %s\n", path, d->errorText());
    if (dir) d->closeDirectory(dir);
    return 0;
  }
  u64 id = e2->getId();
  for (int i = 0; i < count && id != 0; i++) {
    Ext2Inode* inode = nullptr;
    if (!e2->createEntry(name(i).c_str(), FILE_TYPE_REGULAR, inode)) {
      fprintf(stderr, "create failed: %s\n", d->errorText());
      id = 0;
    }
    delete inode;
  }
  d->closeDirectory(dir);
  return id;
}

#endif
