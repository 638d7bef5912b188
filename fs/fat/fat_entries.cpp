/*
 * Reads and writes single FAT12, FAT16 and FAT32 entries in a caller's buffer through the
 * little-endian helpers, keeping no state and checking no bounds.
 */
#include "fs/fat/fat_entries.h"

#include "fs/fat/fat_bootsector.h"

u32 fat12GetEntry(const u8* window, u32 index) {
  // Entries 2 and 3 share bytes 3 to 5: entry 2 is the low 12 bits of the word at byte 3, entry 3
  // the high 12 bits of the word at byte 4.
  u16 word = fatLe16(window + index + index / 2);
  return (index & 1) ? (u32)(word >> 4) : (u32)(word & 0x0FFF);
}

void fat12SetEntry(u8* window, u32 index, u32 value) {
  u8* p = window + index + index / 2;
  u16 word = fatLe16(p);
  if (index & 1)
    word = (u16)((word & 0x000F) | ((value & 0x0FFF) << 4));
  else
    word = (u16)((word & 0xF000) | (value & 0x0FFF));
  fatPutLe16(p, word);
}

u32 fat16GetEntry(const u8* window, u32 index) { return fatLe16(window + 2 * index); }

void fat16SetEntry(u8* window, u32 index, u32 value) {
  fatPutLe16(window + 2 * index, (u16)value);
}

u32 fat32GetEntry(const u8* window, u32 index) {
  return fatLe32(window + 4 * index) & 0x0FFFFFFF;
}

void fat32SetEntry(u8* window, u32 index, u32 value) {
  u8* p = window + 4 * index;
  fatPutLe32(p, (fatLe32(p) & 0xF0000000u) | (value & 0x0FFFFFFF));
}

u32 fatEntryEndByte(u32 entryWidth, u32 index) {
  switch (entryWidth) {
    // Index 3 gives 3 + 1 + 2 = 6.
    case 12: return index + index / 2 + 2;
    case 16: return 2 * index + 2;
    default: return 4 * index + 4;
  }
}
