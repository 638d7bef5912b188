// One group descriptor seen inside the driver's descriptor buffer (it owns nothing): the
// block numbers of the group's bitmaps and inode table, its counters, its UNINIT flags and
// the checksum it carries (none, CRC-16 for gdt_csum, CRC-32C for metadata_csum).
// Descriptors of 64 bytes or more hold the high halves of every field.
#ifndef QV_FS_EXT2_DESCRIPTORS_H
#define QV_FS_EXT2_DESCRIPTORS_H

#include "foundation/types.h"

enum : u32 {
  EXT2_BG_INODE_UNINIT = 0x1,
  EXT2_BG_BLOCK_UNINIT = 0x2,

  EXT2_DESC_CHECKSUM_NONE = 0,
  EXT2_DESC_CHECKSUM_CRC16 = 1,
  EXT2_DESC_CHECKSUM_CRC32C = 2
};

class Ext2Desc {
 public:
  Ext2Desc(u8* bytes, u32 descriptorSize, u32 groupNumber, u32 checksumSeed, u32 checksumKind);

  u64 blockBitmap() const;
  u64 inodeBitmap() const;
  u64 inodeTable() const;
  void setBlockBitmap(u64 block);
  void setInodeBitmap(u64 block);
  void setInodeTable(u64 block);

  u32 freeBlocks() const;
  u32 freeInodes() const;
  u32 usedDirs() const;
  u32 itableUnused() const;
  void setItableUnused(u32 value);
  void decFreeBlocks(u32 n);
  void incFreeBlocks(u32 n);
  void decFreeInodes(u32 n);
  void incFreeInodes(u32 n);
  void decUsedDirs(u32 n);
  void incUsedDirs(u32 n);
  void decItableUnused(u32 n);
  void incItableUnused(u32 n);

  u16 flags() const;
  void clearBlockUninit();
  void clearInodeUninit();
  bool isBlockBitmapInitialised() const;
  bool isInodeBitmapInitialised() const;

  void setBlockBitmapChecksum(u32 crc);
  void setInodeBitmapChecksum(u32 crc);
  bool checkBlockBitmapChecksum(u32 crc) const;
  bool checkInodeBitmapChecksum(u32 crc) const;

  u16 checksum();
  void storeChecksum();
  bool verifyChecksum();
  void clear();
  void refreshFlags();

  u8* getBytes() const { return bytes; }
  u32 getSize() const { return size; }
  u32 getGroupNumber() const { return groupNumber; }
  u32 getChecksumKind() const { return checksumKind; }

  u8 inodeBitmapInitialised;  // caches of the UNINIT flags (refreshFlags)
  u8 blockBitmapInitialised;

 private:
  bool isWide() const { return size >= 64; }
  u64 get64(u32 low, u32 high) const;
  void set64(u32 low, u32 high, u64 value);
  u32 get1632(u32 low, u32 high) const;
  void set1632(u32 low, u32 high, u32 value);

  u8* bytes;
  u32 size;
  u32 groupNumber;
  u32 checksumSeed;
  u32 checksumKind;
};

#endif
