// LZNT1, the compression of NTFS compressed units: chunks of at most 4096 output bytes,
// each a u16 header (bits 0-11: bytes after the header - 1; bit 15: compressed) followed by
// literals or by groups of a flag byte and eight tokens (literal bytes or two-byte
// back-references whose length field shrinks as the chunk fills).
#ifndef QV_FS_NTFS_NTFS_LZNT1_H
#define QV_FS_NTFS_NTFS_LZNT1_H

#include "foundation/types.h"

// Decodes one chunk from source[*position] on into out (at most outputLimit bytes);
// *error receives 0 or an NTFS code. Returns the bytes produced.
u32 lznt1DecompressChunk(const u8* source, u32 sourceBytes, u32* position, u8* out,
                         u64 outputLimit, u32* error);
// Exactly `wanted` bytes into out from a unit of sourceBytes; 0 or an NTFS code.
u32 lznt1Decompress(u32 sourceBytes, const u8* source, u64 wanted, u8* out);

#endif
