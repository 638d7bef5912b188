// Directory records of ext2/3/4 as they lie in a directory block: the encoded record
// length, the minimal record size, the name rule, the two file-type mappings and the
// 12-byte checksum tail of metadata_csum volumes. The structure views share these with the
// directory layer, so a record is read and written one way everywhere.
#ifndef QV_FS_EXT2_DIR_RECORD_H
#define QV_FS_EXT2_DIR_RECORD_H

#include "foundation/types.h"

enum : u32 {
  EXT2_DIRENT_INODE = 0,
  EXT2_DIRENT_REC_LEN = 4,
  EXT2_DIRENT_NAME_LEN = 6,
  EXT2_DIRENT_FILE_TYPE = 7,
  EXT2_DIRENT_NAME = 8,
  EXT2_DIRENT_HEADER = 8,
  EXT2_DIR_TAIL_BYTES = 12,
  EXT2_DIR_TAIL_TYPE = 0xDE,
  EXT2_NAME_MAX = 255
};

// The stored rec_len of a record: 0 and 0xFFFF stand for `defaultLength` (the block size),
// the two low bits carry bits 16-17 of lengths of 64 KiB blocks and more.
u32 ext2RecLenFromDisk(const u8* record, u32 defaultLength);
void ext2SetRecLen(u8* record, u32 blockSize, u32 length);
// 8 + the name rounded up to 4 bytes.
u32 ext2DirEntrySizeOfLength(u32 nameLength);
u32 ext2DirEntrySize(const char* nameBytes);
// 1 to 255 bytes without "/".
bool ext2IsValidName(const char* nameBytes);
// File types of the interface against the record's file-type byte.
u8 ext2FileTypeToDirType(u32 fileType);
u32 ext2DirTypeToFileType(u8 dirType);
// CRC-32C from the directory's seed over the first blockSize - 12 bytes.
u32 ext2DirBlockChecksum(u32 seed, const u8* block, u32 blockSize);
// With metadata_csum: stretches the record at lastRecordOffset up to the tail and writes
// the tail with its checksum, when the block leaves room for it; otherwise the block stays
// without a tail. Nothing without metadata_csum.
void ext2SetDirBlockChecksum(const u8* superBlock, u32 seed, u32 lastRecordOffset, u8* block);

#endif
