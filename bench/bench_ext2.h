// What the ext2 benchmarks share: a large directory filled through the driver.
#ifndef QV_BENCH_EXT2_H
#define QV_BENCH_EXT2_H

#include <stdio.h>

#include <string>

#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/inode.h"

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
