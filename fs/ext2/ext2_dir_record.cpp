// Directory record helpers.
#include "fs/ext2/ext2_dir_record.h"

#include <string.h>

#include "fs/ext2/bytes.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/superblock.h"

// Undoes `ext2SetRecLen`. Zero and 0xFFFF yield `defaultLength`; otherwise the low two bits, free
// because lengths are multiples of 4, carry bits 16 and 17. A stored 5 reads as 65540.
u32 ext2RecLenFromDisk(const u8* record, u32 defaultLength) {
  u32 v = ext2Get16(record + EXT2_DIRENT_REC_LEN);
  if (v == 0 || v == 0xFFFF) return defaultLength;
  return (v & 0xFFFC) | ((v & 3) << 16);
}

void ext2SetRecLen(u8* record, u32 blockSize, u32 length) {
  u32 stored;
  if (length <= 65535)
    stored = length;
  else if (length == blockSize)
    stored = blockSize == 65536 ? 0xFFFF : 0;
  else
    stored = (length & 0xFFFC) | ((length >> 16) & 3);
  ext2Put16(record + EXT2_DIRENT_REC_LEN, stored);
}

// The name is padded to a multiple of 4: 5 characters need 8 + 8 = 16 bytes.
u32 ext2DirEntrySizeOfLength(u32 nameLength) { return EXT2_DIRENT_HEADER + ((nameLength + 3) & ~3u); }

u32 ext2DirEntrySize(const char* nameBytes) { return ext2DirEntrySizeOfLength((u32)strlen(nameBytes)); }

bool ext2IsValidName(const char* nameBytes) {
  size_t n = strlen(nameBytes);
  return n >= 1 && n <= EXT2_NAME_MAX && !memchr(nameBytes, '/', n);
}

u8 ext2FileTypeToDirType(u32 fileType) {
  static const u8 table[7] = {1, 2, 7, 4, 3, 5, 6};
  return fileType < 7 ? table[fileType] : 0;
}

// Inverse of the table above; 7 stands for an unknown type.
u32 ext2DirTypeToFileType(u8 dirType) {
  static const u8 table[8] = {7, 0, 1, 4, 3, 5, 6, 2};
  return dirType < 8 ? table[dirType] : 7;
}

u32 ext2DirBlockChecksum(u32 seed, const u8* block, u32 blockSize) {
  return crc32c(seed, block, blockSize - EXT2_DIR_TAIL_BYTES);
}

// Call this once the records are final. If the last record cannot spare the tail's bytes, the
// block is left unchanged, without a checksum.
void ext2SetDirBlockChecksum(const u8* superBlock, u32 seed, u32 lastRecordOffset, u8* block) {
  if (!ext2HasMetadataCsum(superBlock)) return;
  u32 blockSize = ext2BlockSize(superBlock);
  if (lastRecordOffset + EXT2_DIRENT_HEADER > blockSize) return;
  u8* last = block + lastRecordOffset;
  u32 minimal = ext2DirEntrySizeOfLength(last[EXT2_DIRENT_NAME_LEN]);
  if (blockSize - lastRecordOffset < minimal + EXT2_DIR_TAIL_BYTES) return;
  // Shortened before the checksum is computed, because the sum covers this length too; only the
  // tail is excluded.
  ext2SetRecLen(last, blockSize, blockSize - lastRecordOffset - EXT2_DIR_TAIL_BYTES);
  u8* tail = block + blockSize - EXT2_DIR_TAIL_BYTES;
  memset(tail, 0, EXT2_DIR_TAIL_BYTES);
  ext2Put16(tail + EXT2_DIRENT_REC_LEN, EXT2_DIR_TAIL_BYTES);
  tail[EXT2_DIRENT_FILE_TYPE] = EXT2_DIR_TAIL_TYPE;
  ext2Put32(tail + 8, ext2DirBlockChecksum(seed, block, blockSize));
}
