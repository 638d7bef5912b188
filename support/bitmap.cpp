// Allocation bitmaps and their searches.
#include "support/bitmap.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"

namespace {

// Zero bits of each 4-bit value.
const u8 zeroBitsOfNibble[16] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};

}  // namespace

// The map starts empty with null storage, so resize can do the first allocation, and a count of 0
// returns at once. The caller must set or clear the bits before relying on them.
BitMap::BitMap(u64 count, u32 value) : bitCount(0), userValue(value), bytes(nullptr) {
  resize(count);
}

BitMap::BitMap(const BitMap& other) : bitCount(other.bitCount), userValue(other.userValue), bytes(nullptr) {
  // Each map frees its own storage, so the copy needs its own bytes; an empty source leaves the
  // pointer null.
  if (bitCount > 0) {
    bytes = (u8*)allocateMemory(getByteCount());
    memcpy(bytes, other.bytes, getByteCount());
  }
}

BitMap::~BitMap() {
  if (!isCrashing()) free(bytes);
}

void BitMap::resize(u64 count) {
  if (count == bitCount) return;
  if (count == 0) {
    if (!isCrashing()) free(bytes);
    bytes = nullptr;
    bitCount = 0;
    return;
  }
  // Rounds up to whole bytes: 9 bits take 16 / 8 = 2 bytes.
  bytes = (u8*)reallocateMemory(bytes, (count + 7) / 8);
  bitCount = count;
}

bool BitMap::test(u64 bit) const {
  if (bit >= bitCount) return false;
  return (bytes[bit / 8] >> (bit % 8)) & 1;
}

void BitMap::setRange(u64 first, u64 count) {
  if (first >= bitCount) return;
  // Comparing count with the room left avoids first + count, which could wrap for a huge count
  // such as ~0.
  u64 end = count > bitCount - first ? bitCount : first + count;
  u64 i = first;
  // Single bits up to a byte boundary, then whole bytes, then the remaining bits, so bits outside
  // the range keep their value. For first 5 and count 16, bits 5 to 7 are set singly, 8 to 15 by
  // memset and 16 to 20 singly.
  while (i < end && i % 8) {
    bytes[i / 8] |= (u8)(1u << (i % 8));
    i++;
  }
  if (end - i >= 8) {
    u64 whole = (end - i) / 8;
    memset(bytes + i / 8, 0xFF, whole);
    i += whole * 8;
  }
  for (; i < end; i++) bytes[i / 8] |= (u8)(1u << (i % 8));
}

void BitMap::clearRange(u64 first, u64 count) {
  if (first >= bitCount) return;
  u64 end = count > bitCount - first ? bitCount : first + count;
  u64 i = first;
  // Same three steps as setRange, with the masks inverted.
  while (i < end && i % 8) {
    bytes[i / 8] &= (u8)~(1u << (i % 8));
    i++;
  }
  if (end - i >= 8) {
    u64 whole = (end - i) / 8;
    memset(bytes + i / 8, 0, whole);
    i += whole * 8;
  }
  for (; i < end; i++) bytes[i / 8] &= (u8)~(1u << (i % 8));
}

u64 BitMap::countFreeInRange(u64 first, u64 end) const {
  if (end > bitCount) end = bitCount;
  if (first >= end) return 0;
  u64 free = 0;
  u64 i = first;
  while (i < end && i % 8) {
    if (!((bytes[i / 8] >> (i % 8)) & 1)) free++;
    i++;
  }
  while (end - i >= 8) {
    u8 b = bytes[i / 8];
    // Each half of the byte is looked up: 0x5A has 2 zero bits in 0xA and 2 in 0x5, so 4 are
    // added.
    free += zeroBitsOfNibble[b & 0x0F] + zeroBitsOfNibble[b >> 4];
    i += 8;
  }
  for (; i < end; i++)
    if (!((bytes[i / 8] >> (i % 8)) & 1)) free++;
  return free;
}

u64 BitMap::findBit(u64 from, u64 limit, bool used) const {
  const u8 skipByte = used ? 0x00 : 0xFF;
  u64 i = from;
  while (i < limit) {
    // A byte is skipped only when aligned and wholly before limit; otherwise i could jump past
    // limit and the result would no longer mean "not found".
    if (i % 8 == 0 && limit - i >= 8 && bytes[i / 8] == skipByte) {
      i += 8;
      continue;
    }
    if (((bytes[i / 8] >> (i % 8)) & 1) == (used ? 1 : 0)) return i;
    i++;
  }
  return limit;
}

u64 BitMap::runLength(u64 from, u64 limit, u64 maximum, bool used) const {
  const u8 wholeByte = used ? 0xFF : 0x00;
  u64 length = 0;
  u64 i = from;
  while (i < limit && length < maximum) {
    // The third test keeps length within maximum. With a maximum of 10 on a run of 20 from bit 0,
    // one byte is taken whole and bits 8 and 9 singly.
    if (i % 8 == 0 && limit - i >= 8 && maximum - length >= 8 && bytes[i / 8] == wholeByte) {
      i += 8;
      length += 8;
      continue;
    }
    if (((bytes[i / 8] >> (i % 8)) & 1) != (used ? 1 : 0)) break;
    i++;
    length++;
  }
  return length;
}

bool BitMap::findFreeRunLimited(u64* position, u64* length, u64 end, u64 maximumLength) const {
  *length = 0;
  u64 limit = end < bitCount ? end : bitCount;
  if (*position >= limit) {
    *position = limit;
    return false;
  }
  u64 found = findBit(*position, limit, false);
  *position = found;
  if (found >= limit) return false;
  *length = runLength(found, limit, maximumLength, false);
  return true;
}

bool BitMap::findUsedRun(u64* position, u64* length, u64 maximumLength) const {
  *length = 0;
  if (*position >= bitCount) {
    *position = bitCount;
    return false;
  }
  u64 found = findBit(*position, bitCount, true);
  *position = found;
  if (found >= bitCount) return false;
  *length = runLength(found, bitCount, maximumLength, true);
  return true;
}

bool BitMap::findLargestFreeRunBefore(u64* position, u64 end, u64* length) const {
  u64 limit = end < bitCount ? end : bitCount;
  u64 at = *position;
  u64 bestPosition = 0;
  u64 bestLength = 0;
  u64 runLengthFound = 0;
  // The length is uncapped, so adding it to at lands on a used bit or on the limit, and the next
  // search starts past the whole run.
  while (findFreeRunLimited(&at, &runLengthFound, limit, ~0ull)) {
    if (runLengthFound > bestLength) {
      bestPosition = at;
      bestLength = runLengthFound;
    }
    at += runLengthFound;
  }
  if (bestLength == 0) {
    *length = 0;
    *position = limit;
    return false;
  }
  *position = bestPosition;
  *length = bestLength;
  return true;
}

// When no run is long enough *position keeps its value, unlike in the other searches, which move
// it to where they stopped.
bool BitMap::findFreeRunAtLeast(u64 minimumLength, u64* position, u64* length) const {
  u64 at = *position;
  u64 found = 0;
  while (findFreeRun(&at, &found, ~0ull)) {
    if (found >= minimumLength) {
      *position = at;
      *length = found;
      return true;
    }
    at += found;
  }
  *length = 0;
  return false;
}
