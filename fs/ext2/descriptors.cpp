// Group descriptor fields, counters and checksums.
#include "fs/ext2/descriptors.h"

#include <string.h>

#include "fs/ext2/bytes.h"
#include "fs/ext2/checksums.h"

namespace {
// Reads and edits one group descriptor in place in a buffer owned elsewhere, choosing between
// 16-bit and 32-bit counters, and 32-bit and 64-bit block numbers, by the descriptor's size. Field
// accessors go through get64, set64, get1632 and set1632, which touch the high halves of wide
// descriptors alone. The checksum kind decides whether the flags, the unused-inode count and the
// bitmap checksums mean anything. Edits change bytes but not the descriptor's own checksum, so
// storeChecksum must follow the last edit, with refreshFlags whenever the flag bytes change.
enum : u32 {
  DESC_BLOCK_BITMAP = 0,
  DESC_INODE_BITMAP = 4,
  DESC_INODE_TABLE = 8,
  DESC_FREE_BLOCKS = 12,
  DESC_FREE_INODES = 14,
  DESC_USED_DIRS = 16,
  DESC_FLAGS = 18,
  DESC_BLOCK_BITMAP_CSUM = 24,
  DESC_INODE_BITMAP_CSUM = 26,
  DESC_ITABLE_UNUSED = 28,
  DESC_CHECKSUM = 30,
  DESC_BLOCK_BITMAP_HI = 32,
  DESC_INODE_BITMAP_HI = 36,
  DESC_INODE_TABLE_HI = 40,
  DESC_FREE_BLOCKS_HI = 44,
  DESC_FREE_INODES_HI = 46,
  DESC_USED_DIRS_HI = 48,
  DESC_ITABLE_UNUSED_HI = 50,
  DESC_BLOCK_BITMAP_CSUM_HI = 56,
  DESC_INODE_BITMAP_CSUM_HI = 58
};
}  // namespace

Ext2Desc::Ext2Desc(u8* bytesIn, u32 sizeIn, u32 group, u32 seed, u32 kind)
    : inodeBitmapInitialised(1),
      blockBitmapInitialised(1),
      bytes(bytesIn),
      size(sizeIn),
      groupNumber(group),
      checksumSeed(seed),
      checksumKind(kind) {
  refreshFlags();
}

// The high half sits at a separate offset and is read only from a wide descriptor: in a 32-byte
// one that offset lies past its end.
u64 Ext2Desc::get64(u32 low, u32 high) const {
  u64 value = ext2Get32(bytes + low);
  if (isWide()) value |= (u64)ext2Get32(bytes + high) << 32;
  return value;
}

// In a narrow descriptor the upper 32 bits of the value are dropped without an error, so callers
// must pass a block number that fits.
void Ext2Desc::set64(u32 low, u32 high, u64 value) {
  ext2Put32(bytes + low, (u32)value);
  if (isWide()) ext2Put32(bytes + high, (u32)(value >> 32));
}

// Low 0x0001 and high 0x0002 give 0x00020001, or 131073, in a wide descriptor and 1 in a narrow
// one.
u32 Ext2Desc::get1632(u32 low, u32 high) const {
  u32 value = ext2Get16(bytes + low);
  if (isWide()) value |= (u32)ext2Get16(bytes + high) << 16;
  return value;
}

void Ext2Desc::set1632(u32 low, u32 high, u32 value) {
  ext2Put16(bytes + low, value & 0xFFFF);
  if (isWide()) ext2Put16(bytes + high, value >> 16);
}

u64 Ext2Desc::blockBitmap() const { return get64(DESC_BLOCK_BITMAP, DESC_BLOCK_BITMAP_HI); }
u64 Ext2Desc::inodeBitmap() const { return get64(DESC_INODE_BITMAP, DESC_INODE_BITMAP_HI); }
u64 Ext2Desc::inodeTable() const { return get64(DESC_INODE_TABLE, DESC_INODE_TABLE_HI); }
void Ext2Desc::setBlockBitmap(u64 block) { set64(DESC_BLOCK_BITMAP, DESC_BLOCK_BITMAP_HI, block); }
void Ext2Desc::setInodeBitmap(u64 block) { set64(DESC_INODE_BITMAP, DESC_INODE_BITMAP_HI, block); }
void Ext2Desc::setInodeTable(u64 block) { set64(DESC_INODE_TABLE, DESC_INODE_TABLE_HI, block); }

u32 Ext2Desc::freeBlocks() const { return get1632(DESC_FREE_BLOCKS, DESC_FREE_BLOCKS_HI); }
u32 Ext2Desc::freeInodes() const { return get1632(DESC_FREE_INODES, DESC_FREE_INODES_HI); }
u32 Ext2Desc::usedDirs() const { return get1632(DESC_USED_DIRS, DESC_USED_DIRS_HI); }
// Without descriptor checksums the field has no meaning, so every inode table entry counts as
// possibly used.
u32 Ext2Desc::itableUnused() const {
  return checksumKind == EXT2_DESC_CHECKSUM_NONE ? 0 : get1632(DESC_ITABLE_UNUSED, DESC_ITABLE_UNUSED_HI);
}
void Ext2Desc::setItableUnused(u32 value) {
  if (checksumKind != EXT2_DESC_CHECKSUM_NONE) set1632(DESC_ITABLE_UNUSED, DESC_ITABLE_UNUSED_HI, value);
}

// The 16-bit form wraps modulo 65536 by the store; the 32-bit form by the arithmetic.
void Ext2Desc::decFreeBlocks(u32 n) { set1632(DESC_FREE_BLOCKS, DESC_FREE_BLOCKS_HI, freeBlocks() - n); }
void Ext2Desc::incFreeBlocks(u32 n) { set1632(DESC_FREE_BLOCKS, DESC_FREE_BLOCKS_HI, freeBlocks() + n); }
void Ext2Desc::decFreeInodes(u32 n) { set1632(DESC_FREE_INODES, DESC_FREE_INODES_HI, freeInodes() - n); }
void Ext2Desc::incFreeInodes(u32 n) { set1632(DESC_FREE_INODES, DESC_FREE_INODES_HI, freeInodes() + n); }
void Ext2Desc::decUsedDirs(u32 n) { set1632(DESC_USED_DIRS, DESC_USED_DIRS_HI, usedDirs() - n); }
void Ext2Desc::incUsedDirs(u32 n) { set1632(DESC_USED_DIRS, DESC_USED_DIRS_HI, usedDirs() + n); }
void Ext2Desc::decItableUnused(u32 n) {
  if (checksumKind != EXT2_DESC_CHECKSUM_NONE) setItableUnused(itableUnused() - n);
}
void Ext2Desc::incItableUnused(u32 n) {
  if (checksumKind != EXT2_DESC_CHECKSUM_NONE) setItableUnused(itableUnused() + n);
}

u16 Ext2Desc::flags() const { return ext2Get16(bytes + DESC_FLAGS); }

// Only the flag bytes change; blockBitmapInitialised keeps its old value until refreshFlags runs.
void Ext2Desc::clearBlockUninit() {
  if (checksumKind != EXT2_DESC_CHECKSUM_NONE) ext2Put16(bytes + DESC_FLAGS, flags() & ~EXT2_BG_BLOCK_UNINIT);
}

void Ext2Desc::clearInodeUninit() {
  if (checksumKind != EXT2_DESC_CHECKSUM_NONE) ext2Put16(bytes + DESC_FLAGS, flags() & ~EXT2_BG_INODE_UNINIT);
}

// Without a checksum kind the UNINIT flags are ignored and the bitmap on disk counts as valid.
bool Ext2Desc::isBlockBitmapInitialised() const {
  return checksumKind == EXT2_DESC_CHECKSUM_NONE || !(flags() & EXT2_BG_BLOCK_UNINIT);
}

bool Ext2Desc::isInodeBitmapInitialised() const {
  return checksumKind == EXT2_DESC_CHECKSUM_NONE || !(flags() & EXT2_BG_INODE_UNINIT);
}

// A narrow descriptor has room for the low 16 bits of the CRC only; checkBlockBitmapChecksum
// compares just as much.
void Ext2Desc::setBlockBitmapChecksum(u32 crc) {
  if (checksumKind != EXT2_DESC_CHECKSUM_CRC32C) return;
  ext2Put16(bytes + DESC_BLOCK_BITMAP_CSUM, crc & 0xFFFF);
  if (isWide()) ext2Put16(bytes + DESC_BLOCK_BITMAP_CSUM_HI, crc >> 16);
}

void Ext2Desc::setInodeBitmapChecksum(u32 crc) {
  if (checksumKind != EXT2_DESC_CHECKSUM_CRC32C) return;
  ext2Put16(bytes + DESC_INODE_BITMAP_CSUM, crc & 0xFFFF);
  if (isWide()) ext2Put16(bytes + DESC_INODE_BITMAP_CSUM_HI, crc >> 16);
}

// Volumes without CRC-32C carry no bitmap checksum, so there is nothing to compare and the check
// passes.
bool Ext2Desc::checkBlockBitmapChecksum(u32 crc) const {
  if (checksumKind != EXT2_DESC_CHECKSUM_CRC32C) return true;
  if (ext2Get16(bytes + DESC_BLOCK_BITMAP_CSUM) != (crc & 0xFFFF)) return false;
  return !isWide() || ext2Get16(bytes + DESC_BLOCK_BITMAP_CSUM_HI) == (crc >> 16);
}

bool Ext2Desc::checkInodeBitmapChecksum(u32 crc) const {
  if (checksumKind != EXT2_DESC_CHECKSUM_CRC32C) return true;
  if (ext2Get16(bytes + DESC_INODE_BITMAP_CSUM) != (crc & 0xFFFF)) return false;
  return !isWide() || ext2Get16(bytes + DESC_INODE_BITMAP_CSUM_HI) == (crc >> 16);
}

// The group number is hashed first, as four little-endian bytes, so a descriptor copied to another
// group's place does not match. The method is not const because the CRC-32C branch writes to the
// buffer for a moment.
u16 Ext2Desc::checksum() {
  u8 number[4];
  ext2Put32(number, groupNumber);
  if (checksumKind == EXT2_DESC_CHECKSUM_CRC16) {
    u16 crc = crc16((u16)checksumSeed, number, 4);
    // The checksum field, bytes 30 and 31, is skipped: a 64-byte descriptor feeds bytes 0 to 29,
    // then 32 to 63.
    crc = crc16(crc, bytes, DESC_CHECKSUM);
    if (size > 32) crc = crc16(crc, bytes + 32, size - 32);
    return crc;
  }
  if (checksumKind == EXT2_DESC_CHECKSUM_CRC32C) {
    // CRC-32C covers the whole descriptor with its checksum field taken as zero, so the stored
    // value is set aside and put back afterwards.
    u16 saved = ext2Get16(bytes + DESC_CHECKSUM);
    ext2Put16(bytes + DESC_CHECKSUM, 0);
    u32 crc = crc32c(checksumSeed, number, 4);
    crc = crc32c(crc, bytes, size);
    ext2Put16(bytes + DESC_CHECKSUM, saved);
    return (u16)crc;
  }
  return 0;
}

void Ext2Desc::storeChecksum() {
  if (checksumKind != EXT2_DESC_CHECKSUM_NONE) ext2Put16(bytes + DESC_CHECKSUM, checksum());
}

bool Ext2Desc::verifyChecksum() {
  return checksumKind == EXT2_DESC_CHECKSUM_NONE || ext2Get16(bytes + DESC_CHECKSUM) == checksum();
}

void Ext2Desc::clear() {
  memset(bytes, 0, size);
  refreshFlags();
}

// Must run after the flag bytes change by any route, since the two public bytes are copies.
void Ext2Desc::refreshFlags() {
  inodeBitmapInitialised = isInodeBitmapInitialised() ? 1 : 0;
  blockBitmapInitialised = isBlockBitmapInitialised() ? 1 : 0;
}
