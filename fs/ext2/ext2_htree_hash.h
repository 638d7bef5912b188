// The name hashes of hashed ext3/ext4 directories: legacy, half-MD4 and TEA, each over
// signed or unsigned name bytes. They must give the kernel's values bit for bit, or new
// names land in leaves where no lookup finds them.
#ifndef QV_FS_EXT2_HTREE_HASH_H
#define QV_FS_EXT2_HTREE_HASH_H

#include "foundation/types.h"

enum : u32 {
  EXT2_HASH_LEGACY = 0,
  EXT2_HASH_HALF_MD4 = 1,
  EXT2_HASH_TEA = 2,
  EXT2_HASH_LEGACY_UNSIGNED = 3,
  EXT2_HASH_HALF_MD4_UNSIGNED = 4,
  EXT2_HASH_TEA_UNSIGNED = 5
};

void ext2Str2HashBuf(const u8* bytes, i64 remaining, u32* words, u32 wordCount);
void ext2Str2HashBufSigned(const u8* bytes, i64 remaining, u32* words, u32 wordCount);
void ext2TeaTransform(u32 state[4], const u32 input[4]);
void ext2HalfMd4Transform(u32 state[4], const u32 input[8]);
u32 ext2LegacyHash(const u8* bytes, u32 length);
u32 ext2LegacyHashSigned(const u8* bytes, u32 length);
u32 ext2TeaHash(const u8* bytes, u32 length, const u32 seed[4]);
u32 ext2TeaHashSigned(const u8* bytes, u32 length, const u32 seed[4]);
u32 ext2HalfMd4Hash(const u8* bytes, u32 length, const u32 seed[4]);
u32 ext2HalfMd4HashSigned(const u8* bytes, u32 length, const u32 seed[4]);
// The index's hash of a name for version 0-5: bit 0 clear, 0xFFFFFFFE kept free for the
// end-of-directory mark.
u32 ext2NameHash(u32 version, const u8* bytes, u32 length, const u32 seed[4]);

#endif
