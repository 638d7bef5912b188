// Little-endian field access for the ext2/3/4 structures: every on-disk value of the driver
// is read and stored through these, whatever the host's byte order. Leaves of every loop
// over on-disk records: kept out of the call trace.
#ifndef QV_FS_EXT2_BYTES_H
#define QV_FS_EXT2_BYTES_H

#include "foundation/calltrace.h"
#include "foundation/types.h"

QV_NO_TRACE inline u16 ext2Get16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }
QV_NO_TRACE inline u32 ext2Get32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}
QV_NO_TRACE inline void ext2Put16(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
QV_NO_TRACE inline void ext2Put32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

#endif
