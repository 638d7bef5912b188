// Long names of FAT directories: the short-name checksum, the 13 name units of a long-name
// slot, building a slot, and assembling a name from the slots that precede a short entry.
#ifndef QV_FS_FAT_FAT_LONGNAME_H
#define QV_FS_FAT_FAT_LONGNAME_H

#include "foundation/types.h"

enum {
  FAT_SLOT_BYTES = 32,
  FAT_LONG_NAME_UNITS_PER_SLOT = 13,
  FAT_LONG_NAME_MAX_SLOTS = 20,
  FAT_LONG_NAME_MAX_UNITS = 255,
  FAT_ATTR_READ_ONLY = 0x01,
  FAT_ATTR_HIDDEN = 0x02,
  FAT_ATTR_SYSTEM = 0x04,
  FAT_ATTR_VOLUME = 0x08,
  FAT_ATTR_DIRECTORY = 0x10,
  FAT_ATTR_ARCHIVE = 0x20,
  FAT_ATTR_LONG_NAME = 0x0F
};

// Checksum of the 11 name and extension bytes of a short entry.
u8 vfatShortNameChecksum(const u8* name11);

// True when the slot is a long-name slot (attributes & 0x3F == 0x0F).
inline bool fatIsLongNameSlot(const u8* slot) { return (slot[11] & 0x3F) == FAT_ATTR_LONG_NAME; }

// Byte offset inside a slot of unit k (0 to 12) of its name part.
u32 fatLongNameUnitOffset(u32 k);

// Writes the 13 units of part `part` (1 for the start of the name) of a name of `length`
// units into the slot: the units present, then 0x0000 when the part ends inside the slot,
// then 0xFFFF.  A part wholly beyond the name is all 0xFFFF.
void fatLongNameChars(u8* slot, const u16* name, u32 length, u32 part);

// A whole long-name slot: ordinal byte (0x40 already added for the first slot in directory
// order), 0x0F at 11, 0 at 12 and 26, the checksum at 13 and the units of part `part`.
void fatBuildLongNameSlot(u8* slot, u8 ordinalByte, u8 checksum, const u16* name, u32 length,
                          u32 part);

// Slots a long name of `length` units takes, the short entry included.
inline u32 fatLongNameSlotCount(u32 length) {
  return (length + FAT_LONG_NAME_UNITS_PER_SLOT - 1) / FAT_LONG_NAME_UNITS_PER_SLOT + 1;
}

// State of the name being assembled while a directory is read; it carries over from one
// sector to the next within one read.
struct FAT_LongNameState {
  bool active;        // a sequence is being assembled
  u32 expected;       // ordinal the next slot must carry; 0 when the short entry is next
  u8 checksum;        // checksum the short entry must have
  u64 firstSlot;      // slot index of the first long-name slot
  u32 length;         // units assembled
  u16 units[FAT_LONG_NAME_MAX_SLOTS * FAT_LONG_NAME_UNITS_PER_SLOT];
};

void fatLongNameReset(FAT_LongNameState* state);
// Takes one long-name slot (fatIsLongNameSlot is true) at slot index `slotIndex`: it either
// continues the sequence, starts a new one, or ends the assembly.
void fatLongNameTakeSlot(FAT_LongNameState* state, const u8* slot, u64 slotIndex);
// True when the assembled name belongs to this short entry (sequence complete, checksum
// equal, and a non-empty name).
bool fatLongNameBelongsTo(const FAT_LongNameState* state, const u8* shortSlot);

#endif
