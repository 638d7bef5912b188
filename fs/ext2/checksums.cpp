// Table-driven CRC-32C and CRC-16; the tables are constant and follow from the polynomials.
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

constexpr CrcTable<u32, 0x82F63B78u> crc32cTable;
constexpr CrcTable<u16, 0xA001u> crc16Table;

}  // namespace

u32 crc32c(u32 value, const void* bytes, u64 length) {
  const u8* p = static_cast<const u8*>(bytes);
  for (u64 i = 0; i < length; i++) value = (value >> 8) ^ crc32cTable.entries[(value ^ p[i]) & 0xFF];
  return value;
}

u16 crc16(u16 value, const void* bytes, u64 length) {
  const u8* p = static_cast<const u8*>(bytes);
  for (u64 i = 0; i < length; i++)
    value = (u16)((value >> 8) ^ crc16Table.entries[(value ^ p[i]) & 0xFF]);
  return value;
}
