// Packing of FAT entries inside a window of the allocation table.  The index is the entry's
// place in the window (cluster minus the window's first cluster); the caller keeps it inside
// the window.
#ifndef QV_FS_FAT_FAT_ENTRIES_H
#define QV_FS_FAT_FAT_ENTRIES_H

#include "foundation/types.h"

// FAT12: the 16-bit word at byte i + i/2; odd entries use its high 12 bits, even ones its
// low 12 bits, and a write keeps the neighbour's nibble.
u32 fat12GetEntry(const u8* window, u32 index);
void fat12SetEntry(u8* window, u32 index, u32 value);
u32 fat16GetEntry(const u8* window, u32 index);
void fat16SetEntry(u8* window, u32 index, u32 value);
// FAT32: 28 bits are used; a write keeps the four high bits found on disk.
u32 fat32GetEntry(const u8* window, u32 index);
void fat32SetEntry(u8* window, u32 index, u32 value);

// Bytes of the window that hold entries 0 .. index (the end of the entry).
u32 fatEntryEndByte(u32 entryWidth, u32 index);

#endif
