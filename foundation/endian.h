// Little-endian readers of on-disk bytes: every structure of the supports and filesystems
// stores its numbers so, whatever the processor.
#ifndef QV_FOUNDATION_ENDIAN_H
#define QV_FOUNDATION_ENDIAN_H

#include "foundation/types.h"

inline u16 le16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
inline u32 le32(const u8* p) {
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
inline u64 le64(const u8* p) { return u64(le32(p)) | (u64(le32(p + 4)) << 32); }
// The n bytes at p (n at most 8) as one number.
inline u64 leBytes(const u8* p, u32 n) {
  u64 value = 0;
  for (u32 i = n; i > 0; i--) value = (value << 8) | p[i - 1];
  return value;
}

#endif
