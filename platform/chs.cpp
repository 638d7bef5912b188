/*
 * Splits and joins the packed word; joining silently drops cylinder bits above 9.
 */
#include "platform/chs.h"

void unpackChs(u16 word, u16* sector, u16* cylinder) {
  if (sector) *sector = (u16)(word & 0x3F);
  // Times 4 moves bits 6-7 to 8-9: 0xC0 adds 768.
  if (cylinder) *cylinder = (u16)((word >> 8) + ((word & 0xC0) * 4));
}

u16 packChs(u16 sector, u16 cylinder) {
  return (u16)((cylinder << 8) + (sector & 0x3F) + ((cylinder & 0x300) >> 2));
}
