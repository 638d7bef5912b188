#include "fs/fat/fat_file.h"

#include <errno.h>

#include "fs/fat/fat_driver.h"

// The largest size a FAT directory entry can record.
static const u64 FAT_MAX_FILE_SIZE = 0xFFFFFFFFull;

FAT_File::FAT_File(FAT_Driver* driverIn, u32 openMode, u64 sizeIn, BlockList* chainIn, u64 id)
    : Fichier_Generique(driverIn, openMode, sizeIn, chainIn), entryId(id) {}

FAT_Driver* FAT_File::fat() const { return static_cast<FAT_Driver*>(driver); }

size_t FAT_File::modify(const void* buffer, size_t count) {
  size_t n = Fichier_Generique::modify(buffer, count);
  // The entry takes the time of the change at the next flush.
  if (n) metadataPending = 1;
  return n;
}

size_t FAT_File::write(const void* buffer, size_t count) {
  DriverUpdate update(owner());
  FAT_Driver* d = fat();
  d->clearError();
  updateCounter++;
  size_t result = 0;
  if (closed || (openMode != 2 && openMode != 3 && openMode != 4)) {
    d->setErrorCode(IO_ERROR_OPEN_MODE);
  } else if (count == 0) {
  } else if (position + count <= size) {
    result = modify(buffer, count);
  } else if (position >= FAT_MAX_FILE_SIZE) {
    d->setErrorCode(EFBIG);
  } else {
    u64 wanted = count;
    bool cut = false;
    if (position + wanted > FAT_MAX_FILE_SIZE) {
      wanted = FAT_MAX_FILE_SIZE - position;
      cut = true;
    }
    u64 b = d->getClusterBytes();
    u64 needed = (position + wanted + b - 1) / b;
    u64 have = blocks->getTotalBlocks();
    if (needed > have) blocks->grow((u32)(needed - have));
    u64 room = blocks->getTotalBlocks() * b;
    bool full = false;
    if (room < position + wanted) {
      full = true;
      if (room <= position) {
        wanted = 0;
      } else {
        wanted = room - position;
      }
    }
    if (wanted > 0) {
      u64 start = position;
      u64 oldSize = size;
      size = position + wanted;
      metadataPending = 1;
      result = modify(buffer, (size_t)wanted);
      if (result < wanted) {
        // The old bytes past the place the write stopped are still the file's, and so
        // are their clusters: only the clusters beyond both are given back.
        u32 error = d->getErrorCode();
        size = start + result > oldSize ? start + result : oldSize;
        u64 keep = (size + b - 1) / b;
        u64 total = blocks->getTotalBlocks();
        if (total > keep) blocks->freeLast((u32)(total - keep));
        if (error) d->setErrorCode(error);
      }
    } else {
      // Clusters not used are given back at once.
      u64 keep = (size + b - 1) / b;
      u64 total = blocks->getTotalBlocks();
      if (total > keep) blocks->freeLast((u32)(total - keep));
      if (!d->getErrorCode()) d->setErrorCode(cut ? EFBIG : ENOSPC);
    }
    // A write the volume has no room for says so, short as it is.
    if (full && !d->getErrorCode()) d->setErrorCode(ENOSPC);
    if (cut && !d->getErrorCode()) d->setErrorCode(EFBIG);
  }
  updateCounter--;
  return result;
}

bool FAT_File::truncate() {
  DriverUpdate update(owner());
  FAT_Driver* d = fat();
  d->clearError();
  if (closed || (openMode != 2 && openMode != 3 && openMode != 4)) {
    d->setErrorCode(IO_ERROR_OPEN_MODE);
    return false;
  }
  u64 total = blocks->getTotalBlocks();
  if (total != 0) {
    // The entry lets go of the chain on disk before the chain is freed: a failure in
    // between leaves lost clusters, never an entry whose clusters are free.
    updateCounter++;
    BlockList none(d, 0xFFFFFFFF);
    bool ok = d->setFileChain(entryId >> 32, entryId & 0xFFFFFFFF, 0, &none) &&
              d->freeChain(blocks) && blocks->freeLast((u32)total);
    updateCounter--;
    if (!ok) return false;
  }
  size = 0;
  position = 0;
  metadataPending = 1;
  return true;
}

bool FAT_File::flush() {
  DriverUpdate update(owner());
  if (!Fichier_Driver::flush()) return false;
  if (metadataPending) {
    if (!fat()->setFileChain(entryId >> 32, entryId & 0xFFFFFFFF, size, blocks)) return false;
    metadataPending = 0;
  }
  return true;
}
