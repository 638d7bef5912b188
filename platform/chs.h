// Cylinder-head-sector addresses and the packed sector/cylinder word that MBR entries and
// the BIOS disk services share.
#ifndef QV_PLATFORM_CHS_H
#define QV_PLATFORM_CHS_H

#include "foundation/types.h"

// Cylinder, head, sector address.
struct __attribute__((packed)) T_Chs {
  u8 head;       // 0-based
  u16 sector;    // 1-based
  u16 cylinder;  // 0-based
};

// The sector/cylinder word of an MBR entry: sector in bits 0-5, cylinder bits 8-9 in bits
// 6-7, cylinder bits 0-7 in the high byte.
void unpackChs(u16 word, u16* sector, u16* cylinder);
u16 packChs(u16 sector, u16 cylinder);

#endif
