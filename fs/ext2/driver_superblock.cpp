// Superblock I/O of Ext2_Driver: the primary copy at byte 1024, the backups at the start of
// their groups, each written inside the sectors that hold it, and the clean/dirty mark.
#include <string.h>

#include "foundation/mempool.h"
#include "fs/ext2/driver.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"

namespace {

// The sectors that hold the copy of a group and the copy's offset in them.
void copyPlace(const u8* sb, u64 group, u32 sectorSize, u32 sectorsPerBlock, u64* sector, u32* offset,
               u32* sectors) {
  if (group == 0) {
    *sector = EXT2_SUPERBLOCK_OFFSET / sectorSize;
    *offset = EXT2_SUPERBLOCK_OFFSET % sectorSize;
  } else {
    *sector = ext2GroupFirstBlock(sb, group) * sectorsPerBlock;
    *offset = 0;
  }
  *sectors = (*offset + EXT2_SUPERBLOCK_BYTES + sectorSize - 1) / sectorSize;
}

}  // namespace

bool Ext2_Driver::readSuperBlock() {
  u32 sectorSize = support->getSectorSize();
  u32 offset = EXT2_SUPERBLOCK_OFFSET % sectorSize;
  u32 sectors = (offset + EXT2_SUPERBLOCK_BYTES + sectorSize - 1) / sectorSize;
  AlignedBuffer buffer((size_t)sectors * sectorSize, sectorBufferAlignment());
  if (!support->readSectors(EXT2_SUPERBLOCK_OFFSET / sectorSize, sectors, buffer.aligned, nullptr)) {
    errorCode = DRIVER_ERROR_READ;
    return false;
  }
  ext2CopySuperBlock(superBlock, buffer.aligned + offset);
  return true;
}

bool Ext2_Driver::writeSuperBlock(bool allCopies) {
  if (readOnly) {
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  if (!writesAllowed()) return false;
  raiseUpdate();
  u32 sectorSize = support->getSectorSize();
  u32 spb = ext2SectorsPerBlock(superBlock, support);
  bool v1 = ext2IsV1(superBlock);
  u64 groups = allCopies ? ext2GroupCount(superBlock) : (ext2GroupCount(superBlock) ? 1 : 0);
  // One copy never spans more than a block's worth of sectors, since the block size is a
  // multiple of the sector size and at least 1024.
  u32 bufferBytes = blockSize() > 2 * sectorSize ? blockSize() : 2 * sectorSize;
  // A buffer of its own: the dirty mark is written from inside block writes whose data
  // may sit in the driver's block buffer.
  AlignedBuffer* own = new AlignedBuffer(bufferBytes, sectorBufferAlignment());
  u8* buffer = own->aligned;
  bool ok = true;
  bool readFailed = false;
  for (u64 g = 0; g < groups; g++) {
    if (!ext2GroupHasSuperBlock(superBlock, g)) continue;
    if (v1) {
      ext2Put16(superBlock + EXT2_SB_GROUP_NUMBER, g >= 65536 ? 0xFFFF : (u32)g);
      ext2StoreSuperBlockChecksum(superBlock);
    }
    u64 sector;
    u32 offset, sectors;
    copyPlace(superBlock, g, sectorSize, spb, &sector, &offset, &sectors);
    if (offset != 0 || sectors * sectorSize != EXT2_SUPERBLOCK_BYTES) {
      if (!support->readSectors(sector, sectors, buffer, nullptr)) {
        if (!readFailed) errorCode = DRIVER_ERROR_READ;
        readFailed = true;
        ok = false;
        continue;
      }
    }
    memcpy(buffer + offset, superBlock, EXT2_SUPERBLOCK_BYTES);
    if (!support->writeSectors(sector, sectors, buffer, nullptr)) {
      errorCode = DRIVER_ERROR_WRITE;
      ok = false;
    }
  }
  if (v1) {
    ext2Put16(superBlock + EXT2_SB_GROUP_NUMBER, 0);
    ext2StoreSuperBlockChecksum(superBlock);
  }
  delete own;
  lowerUpdate();
  return ok;
}

bool Ext2_Driver::setVolumeDirty(bool dirtyFlag) {
  if (dirtyMarkBusy) return false;
  dirtyMarkBusy = 1;
  u32 savedError = errorCode;
  u64 freeBlocks = ext2FreeBlocksCount(superBlock);
  u32 freeInodes = ext2FreeInodesCount(superBlock);
  u16 state = ext2State(superBlock);
  ext2Put16(superBlock + EXT2_SB_STATE, dirtyFlag ? (state & ~EXT2_STATE_CLEAN) : (state | EXT2_STATE_CLEAN));
  // The disk never shows counters that were not flushed with their bitmaps.
  ext2SetFreeBlocksCount(superBlock, freeBlocksWritten);
  ext2Put32(superBlock + EXT2_SB_FREE_INODES, freeInodesWritten);
  bool ok = writeSuperBlock(false);
  ext2SetFreeBlocksCount(superBlock, freeBlocks);
  ext2Put32(superBlock + EXT2_SB_FREE_INODES, freeInodes);
  ext2StoreSuperBlockChecksum(superBlock);
  // A failed mark keeps the write's error for the caller.
  if (ok) errorCode = savedError;
  dirtyMarkBusy = 0;
  return ok;
}
