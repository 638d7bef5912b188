/*
 * Converts between a long name and the directory slots that hold it. Slots are read in directory
 * order, highest ordinal first, into a FAT_LongNameState the caller keeps, and the result is then
 * matched to the short entry behind them. A slot that does not fit clears active, and the state
 * then matches nothing until a new sequence starts.
 */
#include "fs/fat/fat_longname.h"

#include <string.h>

#include "fs/fat/fat_bootsector.h"

u8 vfatShortNameChecksum(const u8* name11) {
  u8 sum = 0;
  // Rotates the sum right by one bit, then adds the byte modulo 256: a sum of 0x01 becomes 0x80
  // before the addition.
  for (u32 i = 0; i < 11; i++) sum = (u8)(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

u32 fatLongNameUnitOffset(u32 k) {
  // The units lie in runs of 5, 6 and 2 around bytes 11 to 13 and 26 to 27: unit 5 is at 14, unit
  // 12 at 30.
  if (k < 5) return 1 + 2 * k;
  if (k < 11) return 14 + 2 * (k - 5);
  return 28 + 2 * (k - 11);
}

void fatLongNameChars(u8* slot, const u16* name, u32 length, u32 part) {
  u64 start = (u64)(part - 1) * FAT_LONG_NAME_UNITS_PER_SLOT;
  for (u32 k = 0; k < FAT_LONG_NAME_UNITS_PER_SLOT; k++) {
    u64 pos = start + k;
    u16 unit;
    if (pos < length)
      unit = name[pos];
    else if (pos == length)
      unit = 0x0000;
    else
      unit = 0xFFFF;
    fatPutLe16(slot + fatLongNameUnitOffset(k), unit);
  }
}

void fatBuildLongNameSlot(u8* slot, u8 ordinalByte, u8 checksum, const u16* name, u32 length,
                          u32 part) {
  memset(slot, 0, FAT_SLOT_BYTES);
  slot[0] = ordinalByte;
  slot[11] = FAT_ATTR_LONG_NAME;
  slot[12] = 0;
  slot[13] = checksum;
  fatPutLe16(slot + 26, 0);
  fatLongNameChars(slot, name, length, part);
}

void fatLongNameReset(FAT_LongNameState* state) {
  state->active = false;
  state->expected = 0;
  state->checksum = 0;
  state->firstSlot = 0;
  state->length = 0;
}

void fatLongNameTakeSlot(FAT_LongNameState* state, const u8* slot, u64 slotIndex) {
  u8 first = slot[0];
  bool reservedClear = slot[12] == 0 && fatLe16(slot + 26) == 0;
  bool isFirstOfSequence;
  if (state->active && state->expected != 0 && state->expected == first &&
      slot[13] == state->checksum && reservedClear) {
    isFirstOfSequence = false;
  } else if ((first & 0x40) != 0 && first >= 0x41 && first <= 0x54 && reservedClear) {
    isFirstOfSequence = true;
    state->active = true;
    state->expected = (u32)(first - 0x40);
    state->checksum = slot[13];
    state->firstSlot = slotIndex;
    state->length = 0;
  } else {
    state->active = false;
    return;
  }
  u32 ordinal = state->expected;  // 1 to 20 in both cases
  state->expected = ordinal - 1;
  u16* dest = state->units + (ordinal - 1) * FAT_LONG_NAME_UNITS_PER_SLOT;
  u32 copied = 0;
  bool ended = false;
  for (u32 k = 0; k < FAT_LONG_NAME_UNITS_PER_SLOT; k++) {
    u16 unit = fatLe16(slot + fatLongNameUnitOffset(k));
    if (ended) {
      if (unit != 0xFFFF) {
        state->active = false;
        return;
      }
      continue;
    }
    if (unit == 0x0000) {
      // The name ends in the slot that opens the sequence; a terminator in a later slot would
      // leave a gap in units.
      if (!isFirstOfSequence) {
        state->active = false;
        return;
      }
      ended = true;
      continue;
    }
    dest[k] = unit;
    copied++;
  }
  // A 20-unit name adds 7 units from ordinal 2, then 13 from ordinal 1.
  state->length += copied;
}

bool fatLongNameBelongsTo(const FAT_LongNameState* state, const u8* shortSlot) {
  return state->active && state->expected == 0 && state->length != 0 &&
         vfatShortNameChecksum(shortSlot) == state->checksum;
}
