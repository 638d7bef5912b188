// The two checksums of ext2/3/4 metadata. Both continue a running value and never invert
// it, on entry or on exit: callers pass the starting value (0xFFFFFFFF, 0xFFFF or a seed),
// chain pieces by passing the previous result, and store the result as it comes.
#ifndef QV_FS_EXT2_CHECKSUMS_H
#define QV_FS_EXT2_CHECKSUMS_H

#include "foundation/types.h"

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), one byte at a time.
u32 crc32c(u32 value, const void* bytes, u64 length);
// CRC-16 over the reflected polynomial 0xA001 (descriptor checksums of gdt_csum volumes).
u16 crc16(u16 value, const void* bytes, u64 length);

#endif
