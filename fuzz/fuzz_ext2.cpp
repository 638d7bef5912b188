// Mounts mutated ext2/3/4 images, reads the superblock and every descriptor, loads every
// inode (inline data included) and writes a few back, then flushes the superblock and
// descriptor copies, all in memory. The first byte picks the sector size; the rest is the
// start of the image, and sectors past it read as zeros.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "fs/ext2/driver.h"
#include "fuzz/fuzz_common.h"
#include "support/io_driver.h"
#include "support/driver_manager.h"
#include "support/support_bloc.h"

namespace {

const u64 kMaxBytes = 64ull << 20;
const u32 kMaxInodes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemorySupport* support = memorySupportWithSectorByte(data, size, kMaxBytes);
  support->openOnce();
  u8 buffer[2048];
  if (size > 1) {
    size_t n = size - 1 < sizeof buffer ? size - 1 : sizeof buffer;
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, data + 1, n);
    ext2Probe(buffer, sizeof buffer, kMaxBytes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  u8 failed = 1;
  Ext2_Driver* d = new Ext2_Driver(support, failed, nullptr, false);
  if (!failed) {
    d->getCapabilities();
    char* label = d->getVolumeLabel("/");
    free(label);
    d->getFreeSpace("/");
    d->hasExt4Features();
    for (size_t g = 0; g < d->descriptorCount(); g++) {
      Ext2Desc* desc = d->descriptor(g);
      desc->blockBitmap();
      desc->inodeTable();
      desc->verifyChecksum();
    }
    u32 inodes = ext2InodesCount(d->superBlockBytes());
    u32 written = 0, opened = 0;
    std::vector<u8> content(70000);
    for (u32 n = 1; n <= inodes && n <= kMaxInodes; n++) {
      d->clearError();
      Ext2Inode* inode = d->loadInode(n);
      if (!inode) continue;
      u64 fileSize = inode->size(d->superBlockBytes());
      if (inode->hasInlineData()) {
        inode->readInlineData(content.data(), fileSize < content.size() ? (u32)fileSize : (u32)content.size());
        if (written < 8) {
          u32 shorter = inode->getInlineStored() / 2;
          inode->writeInlineData(content.data(), shorter);
          inode->writeInlineData(content.data(), inode->getInlineCapacity());
          inode->removeInlineData(written & 1);
        }
      }
      inode->blockCount(d->superBlockBytes(), d->getSupport());
      u32 type = ext2ModeToFileType(inode->mode());
      if (written < 8 && d->writeInode(inode)) written++;
      delete inode;
      // Through the file objects: read a little of everything, and change a few files.
      if (type == FILE_TYPE_DIRECTORY || type == FILE_TYPE_UNKNOWN) continue;
      u32 mode = opened < 6 ? (opened % 3 == 0 ? OPEN_MODE_APPEND : opened % 3 == 1 ? OPEN_MODE_MODIFY : OPEN_MODE_TRUNCATE)
                            : OPEN_MODE_READ;
      IO_File* f = d->createFileObject(n, 0, mode, n, type);
      if (!f) continue;
      opened++;
      if (mode == OPEN_MODE_TRUNCATE) f->truncate();
      for (int round = 0; round < 4 && f->read(content.data(), 16384) == 16384; round++) {
      }
      if (mode != OPEN_MODE_READ) {
        f->seek(0);
        f->modify(content.data(), 100);
        f->seek(f->getSize());
        f->write(content.data(), 5000 + 997 * opened);
      }
      d->closeFile(f);
    }
    d->setSuperBlockModified();
    d->flush();
  }
  DriverManager::release(d);
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
  return 0;
}
