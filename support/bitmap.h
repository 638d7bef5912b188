// An in-memory allocation bitmap with the searches the drivers use to pick free clusters or
// blocks. Bit i is bit (i mod 8) of byte i / 8, least significant first; set = used.
#ifndef QV_SUPPORT_BITMAP_H
#define QV_SUPPORT_BITMAP_H

#include "foundation/types.h"

class BitMap {
 public:
  // userValue is kept for the owner and means nothing here.
  BitMap(u64 bitCount, u32 userValue);
  BitMap(const BitMap& other);
  ~BitMap();

  // Nothing when unchanged; 0 frees the storage; new bytes are not cleared.
  void resize(u64 bitCount);
  // False at or beyond the bit count.
  bool test(u64 bit) const;
  // [first, first + count) clipped to the bit count.
  void setRange(u64 first, u64 count);
  void clearRange(u64 first, u64 count);
  // Clear bits in [first, min(end, bit count)).
  u64 countFreeInRange(u64 first, u64 end) const;
  u64 countFree() const { return countFreeInRange(0, bitCount); }

  // The first free run at or after *position before min(end, bit count), its length capped
  // at maximumLength. Not found: *position is where the search stopped, false.
  bool findFreeRunLimited(u64* position, u64* length, u64 end, u64 maximumLength) const;
  bool findFreeRun(u64* position, u64* length, u64 maximumLength) const {
    return findFreeRunLimited(position, length, bitCount, maximumLength);
  }
  // The same for set bits, up to the bit count.
  bool findUsedRun(u64* position, u64* length, u64 maximumLength) const;
  // The longest free run from *position before min(end, bit count), the first on ties.
  bool findLargestFreeRunBefore(u64* position, u64 end, u64* length) const;
  bool findLargestFreeRun(u64* position, u64* length) const {
    return findLargestFreeRunBefore(position, bitCount, length);
  }
  // The first free run from *position that is at least minimumLength long.
  bool findFreeRunAtLeast(u64 minimumLength, u64* position, u64* length) const;

  u64 getBitCount() const { return bitCount; }
  u32 getUserValue() const { return userValue; }
  void setUserValue(u32 value) { userValue = value; }
  // ceil(bit count / 8) bytes; null for an empty map.
  u8* getBytes() const { return bytes; }
  u64 getByteCount() const { return (bitCount + 7) / 8; }

 private:
  BitMap& operator=(const BitMap&) = delete;
  // The first bit at or after `from` before `limit` whose value is `used`, or limit.
  u64 findBit(u64 from, u64 limit, bool used) const;
  // Length of the run of `used` bits from `from`, up to limit and maximum.
  u64 runLength(u64 from, u64 limit, u64 maximum, bool used) const;

  u64 bitCount;
  u32 userValue;
  u8* bytes;
};

#endif
