// CRC-32C and CRC-16 against their published check values, and the extent node helpers:
// entry capacities, 48-bit block fields, lengths of extents never written, tail checksums.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fs/ext2/checksums.h"
#include "fs/ext2/extents.h"

TEST(Ext2Checksums, PublishedCheckValues) {
  const char* digits = "123456789";
  // No final inversion: the result is the inverse of the published CRC-32C 0xE3069283.
  EXPECT_EQ(crc32c(0xFFFFFFFFu, digits, 9), 0x1CF96D7Cu);
  EXPECT_EQ(~crc32c(0xFFFFFFFFu, digits, 9), 0xE3069283u);
  // CRC-16/ARC: reflected 0xA001 from 0.
  EXPECT_EQ(crc16(0, digits, 9), 0xBB3D);
  // Chaining pieces equals one pass; length 0 changes nothing.
  EXPECT_EQ(crc32c(crc32c(0xFFFFFFFFu, digits, 4), digits + 4, 5), crc32c(0xFFFFFFFFu, digits, 9));
  EXPECT_EQ(crc16(crc16(0xFFFF, digits, 2), digits + 2, 7), crc16(0xFFFF, digits, 9));
  EXPECT_EQ(crc32c(0x12345678u, digits, 0), 0x12345678u);
  // The 32-byte vectors of the iSCSI CRC (RFC 3720, B.4), from every start in a buffer and
  // in two pieces split anywhere: whole eight-byte steps, misaligned, and the bytes left.
  u8 zeros[32] = {}, ones[32], up[32], down[32];
  for (int i = 0; i < 32; i++) ones[i] = 0xFF, up[i] = u8(i), down[i] = u8(31 - i);
  struct {
    const u8* bytes;
    u32 crc;
  } vectors[] = {{zeros, 0x8A9136AAu}, {ones, 0x62A8AB43u}, {up, 0x46DD794Eu}, {down, 0x113FDB5Cu}};
  for (auto& v : vectors) {
    for (int start = 0; start < 8; start++) {
      u8 buffer[40];
      memcpy(buffer + start, v.bytes, 32);
      EXPECT_EQ(~crc32c(0xFFFFFFFFu, buffer + start, 32), v.crc) << start;
    }
    for (int split = 0; split <= 32; split++)
      EXPECT_EQ(~crc32c(crc32c(0xFFFFFFFFu, v.bytes, split), v.bytes + split, 32 - split), v.crc) << split;
  }
}

TEST(Ext2Extents, EntryCapacityAndAddresses) {
  struct {
    u32 size, max;
  } cases[] = {{0, 0}, {12, 0}, {13, 0}, {24, 1}, {60, 4}, {1024, 84}, {4096, 340}, {65536, 5460}, {0xFFFFFFF0u, 65535}};
  for (auto& c : cases) EXPECT_EQ(extentMaxEntries(c.size), c.max) << c.size;
  Ext2ExtentBuffer node(4096);
  EXPECT_EQ(extentEntryPointer(&node, 0), node.data + 12);
  EXPECT_EQ(extentTailPointer(&node, 340), node.data + 4092);
  u8 area[60];
  memset(area, 0xAA, sizeof area);
  initExtentHeader(area);
  const u8 expected[12] = {0x0A, 0xF3, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(area, expected, 12), 0);
  for (int i = 12; i < 60; i++) ASSERT_EQ(area[i], 0) << i;
  Ext2ExtentBuffer root(area, 60);
  EXPECT_FALSE(root.owned);
  EXPECT_FALSE(extentHasTail(&root));
  EXPECT_TRUE(checkExtentBlockChecksum(&root, 1));
}

TEST(Ext2Extents, LengthsAndBlockFields) {
  u8 entry[12] = {};
  struct {
    u16 field;
    u32 length;
    bool uninit;
  } lengths[] = {{0, 0, false}, {1, 1, false}, {32768, 32768, false}, {32769, 1, true}, {65535, 32767, true}};
  for (auto& c : lengths) {
    entry[4] = (u8)c.field;
    entry[5] = (u8)(c.field >> 8);
    EXPECT_EQ(extentLength(entry), c.length) << c.field;
    EXPECT_EQ(extentIsUninitialized(entry), c.uninit) << c.field;
  }
  setExtentStart(entry, 0x1234567890ABCDull);  // above 2^48: only bits 0-47 stay
  EXPECT_EQ(extentStart(entry), 0x34567890ABCDull);
  EXPECT_EQ(entry[4] | (entry[5] << 8), 65535);  // the length field is untouched
  u8 index[12] = {};
  setExtentIndexLeaf(index, 0xFFFF00000001ull);
  EXPECT_EQ(extentIndexLeaf(index), 0xFFFF00000001ull);
  EXPECT_EQ(index[10] | index[11], 0);
}

TEST(Ext2Extents, TailChecksum) {
  for (u32 size : {1024u, 4096u}) {
    Ext2ExtentBuffer node(size);
    u32 max = extentMaxEntries(size);
    node.data[0] = 0x0A;
    node.data[1] = 0xF3;
    node.data[2] = 1;
    node.data[4] = (u8)max;
    node.data[5] = (u8)(max >> 8);
    node.data[20] = 0x55;
    setExtentBlockChecksum(&node, 0xDEADBEEF);
    u32 expected = crc32c(0xDEADBEEF, node.data, 12 + 12 * max);
    u32 stored;
    memcpy(&stored, node.data + 12 + 12 * max, 4);
    EXPECT_EQ(stored, expected) << size;
    EXPECT_EQ(12 + 12 * max, size - 4) << size;
    EXPECT_TRUE(checkExtentBlockChecksum(&node, 0xDEADBEEF));
    EXPECT_FALSE(checkExtentBlockChecksum(&node, 0xDEADBEEE));
    node.data[30] ^= 1;
    EXPECT_FALSE(checkExtentBlockChecksum(&node, 0xDEADBEEF));
    // A damaged maximum places the tail outside: never checked, never written.
    node.data[4] = 0xFF;
    node.data[5] = 0xFF;
    std::vector<u8> before(node.data, node.data + size);
    setExtentBlockChecksum(&node, 1);
    EXPECT_EQ(std::vector<u8>(node.data, node.data + size), before);
    EXPECT_FALSE(checkExtentBlockChecksum(&node, 1));
    EXPECT_EQ(extentBlockChecksum(&node, 1), 0u);
  }
}
