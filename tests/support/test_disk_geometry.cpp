// The geometry of a Windows disk from the answer buffers of its two geometry requests.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/disk_geometry.h"

namespace {

// Stores the low byte first whatever the host's byte order, so 512 becomes 0x00, 0x02. There is no
// bounds check: the caller sizes the vector beforehand.
void put16(std::vector<u8>& b, size_t at, u32 v) { b[at] = (u8)v; b[at + 1] = (u8)(v >> 8); }
void put32(std::vector<u8>& b, size_t at, u32 v) { for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (8 * i)); }
void put64(std::vector<u8>& b, size_t at, u64 v) { for (int i = 0; i < 8; i++) b[at + i] = (u8)(v >> (8 * i)); }

// Cylinders and tracks go in as counts, while the expected geometry holds highest numbers: 1000
// cylinders and 16 tracks are expected back as 999 and 15.
std::vector<u8> plain(u64 cylinders, u32 tracks, u32 spt, u32 bytes) {
  std::vector<u8> b(PLAIN_GEOMETRY_ANSWER_SIZE, 0);
  put64(b, 0, cylinders);
  put32(b, 8, 12);  // fixed media
  put32(b, 12, tracks);
  put32(b, 16, spt);
  put32(b, 20, bytes);
  return b;
}

// An extended answer: the plain block, the disk size, an 8-byte partition information
// block and a detection block of the given type.
std::vector<u8> extended(const std::vector<u8>& p, u64 diskSize, u32 type, std::vector<u8> info) {
  std::vector<u8> b(EXTENDED_GEOMETRY_ANSWER_SIZE, 0);
  // Copied before the disk size is written at 24, so the plain block must end by there to survive
  // whole.
  memcpy(b.data(), p.data(), p.size());
  put64(b, 24, diskSize);
  put32(b, 32, 8);                       // partition information size
  // The detection block starts at 40, just after the 8 bytes at 32. Its size counts its own size
  // and type fields, so 32 bytes of values give 40.
  put32(b, 40, 8 + (u32)info.size());    // detection information size
  put32(b, 44, type);
  if (!info.empty()) memcpy(b.data() + 48, info.data(), info.size());
  return b;
}

// Takes highest numbers, not counts: 1023 and 254 are expected back unchanged.
std::vector<u8> int13(u32 maxCylinders, u16 spt, u16 maxHeads) {
  std::vector<u8> i(16, 0);
  put32(i, 4, maxCylinders);
  put16(i, 8, spt);
  put16(i, 10, maxHeads);
  return i;
}

// Takes counts, unlike int13: 16 heads give a highest head of 15. The buffer size is what the
// block claims, not the 32 bytes built here, so a case can claim 20 and be turned down.
std::vector<u8> exInt13(u16 bufferSize, u32 cylinders, u32 heads, u32 spt, u64 sectors, u16 sectorSize) {
  std::vector<u8> i(32, 0);
  put16(i, 0, bufferSize);
  put32(i, 4, cylinders);
  put32(i, 8, heads);
  put32(i, 12, spt);
  put64(i, 16, sectors);
  put16(i, 24, sectorSize);
  return i;
}

struct Case {
  const char* name;
  std::vector<u8> ext;
  // The length the request reports, set apart from the vector's size so that a case can cut the
  // answer short: 40 ends before the detection block, 60 inside it, as that block runs to 80.
  u32 extLength;
  std::vector<u8> plainAnswer;
  bool ok;
  T_DiskGeometry expect;  // maxHead, maxCylinder, spt, count, sector size
};

TEST(DiskGeometryAnswers, BiosValuesSizesAndClamps) {
  const std::vector<u8> p = plain(60801, 255, 63, 512);  // a 500 GB disk
  // Gives 976773168 sectors, 5103 more than the product of the plain values, so a case shows which
  // source the count came from. Clamping leaves the count alone: 300 heads of 100 sectors over 100
  // cylinders still give 3000000.
  const u64 bytes = 500107862016ull;
  const Case cases[] = {
      {"extension values", extended(p, bytes, 2, exInt13(30, 16383, 16, 63, 976773168, 512)), 632, p, true,
       {15, 1023, 63, 976773168, 512, 0}},
      {"extension values with 4096-byte sectors", extended(p, bytes, 2, exInt13(30, 16383, 16, 63, 122096646, 4096)),
       632, {}, true, {15, 1023, 63, 122096646, 4096, 0}},
      {"extension buffer too small: the plain geometry", extended(p, bytes, 2, exInt13(20, 16383, 16, 63, 0, 0)),
       632, {}, true, {254, 1023, 63, bytes / 512, 512, 0}},
      {"BIOS values without a count: the disk size gives it", extended(p, bytes, 1, int13(1023, 63, 254)), 632, {},
       true, {254, 1023, 63, bytes / 512, 512, 0}},
      {"no detection: the plain geometry and its product", extended(plain(1000, 16, 63, 512), 0, 0, {}), 632, {},
       true, {15, 999, 63, 1000 * 16 * 63, 512, 0}},
      {"short extended answer: only the plain request", extended(p, bytes, 2, exInt13(30, 10, 10, 10, 5, 512)), 40,
       plain(1000, 16, 63, 512), true, {15, 999, 63, 1000 * 16 * 63, 512, 0}},
      {"detection block larger than the answer", extended(p, bytes, 2, exInt13(30, 10, 10, 10, 5, 512)), 60,
       plain(1000, 16, 63, 512), true, {15, 999, 63, 1000 * 16 * 63, 512, 0}},
      {"plain request only, large disk clamped", {}, 0, plain(100000, 255, 63, 512), true,
       {254, 1023, 63, 100000ull * 255 * 63, 512, 0}},
      {"more than 63 sectors and 256 heads", {}, 0, plain(100, 300, 100, 512), true,
       {255, 99, 63, 100ull * 300 * 100, 512, 0}},
      {"520-byte sectors", {}, 0, plain(1000, 16, 63, 520), false, {15, 999, 63, 1000 * 16 * 63, 520, 0}},
      {"65536-byte sectors", {}, 0, plain(1000, 16, 63, 65536), false, {15, 999, 63, 1000 * 16 * 63, 32769, 0}},
      {"no answer at all", {}, 0, {}, false, {0, 0, 63, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T_GeometryAnswers a = {!c.ext.empty(), c.ext.empty() ? nullptr : c.ext.data(), c.extLength,
                           !c.plainAnswer.empty(), c.plainAnswer.empty() ? nullptr : c.plainAnswer.data()};
    T_DiskGeometry g;
    // The fields below are compared after a refusal too, so the geometry must be filled in even
    // when the result is false.
    EXPECT_EQ(parseDiskGeometryAnswers(a, &g), c.ok);
    EXPECT_EQ(g.maxHead, c.expect.maxHead);
    EXPECT_EQ(g.maxCylinder, c.expect.maxCylinder);
    EXPECT_EQ(g.sectorsPerTrack, c.expect.sectorsPerTrack);
    EXPECT_EQ(g.sectorCount, c.expect.sectorCount);
    EXPECT_EQ(g.sectorSize, c.expect.sectorSize);
    EXPECT_EQ(g.accessType, 0);
  }
}

}  // namespace
