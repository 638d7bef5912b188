// Table-driven CRC-32C (eight bytes a step) and CRC-16; the tables are constant and follow
// from the polynomials.
#include "fs/ext2/checksums.h"

namespace {

template <class T, T polynomial>
struct CrcTable {
  T entries[256];
  constexpr CrcTable() : entries() {
    for (u32 i = 0; i < 256; i++) {
      T value = (T)i;
      for (int bit = 0; bit < 8; bit++) value = (value & 1) ? (T)((value >> 1) ^ polynomial) : (T)(value >> 1);
      entries[i] = value;
    }
  }
};

// CRC-32C eight bytes a step: table k gives the CRC of a byte followed by k zero bytes.
struct Crc32cSlices {
  u32 entries[8][256];
  constexpr Crc32cSlices() : entries() {
    constexpr CrcTable<u32, 0x82F63B78u> bytewise;
    for (u32 i = 0; i < 256; i++) entries[0][i] = bytewise.entries[i];
    for (int k = 1; k < 8; k++)
      for (u32 i = 0; i < 256; i++)
        entries[k][i] = (entries[k - 1][i] >> 8) ^ entries[0][entries[k - 1][i] & 0xFF];
  }
};

constexpr Crc32cSlices crc32cTable;
constexpr CrcTable<u16, 0xA001u> crc16Table;

}  // namespace

u32 crc32c(u32 value, const void* bytes, u64 length) {
  const u8* p = static_cast<const u8*>(bytes);
  const u32(*t)[256] = crc32cTable.entries;
  for (; length >= 8; p += 8, length -= 8) {
    // The two little-endian words, written out: a helper is a call in an unoptimised build.
    u32 low = value ^ (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
    u32 high = u32(p[4]) | u32(p[5]) << 8 | u32(p[6]) << 16 | u32(p[7]) << 24;
    value = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; length > 0; p++, length--) value = (value >> 8) ^ t[0][(value ^ *p) & 0xFF];
  return value;
}

u16 crc16(u16 value, const void* bytes, u64 length) {
  const u8* p = static_cast<const u8*>(bytes);
  for (u64 i = 0; i < length; i++)
    value = (u16)((value >> 8) ^ crc16Table.entries[(value ^ p[i]) & 0xFF]);
  return value;
}
