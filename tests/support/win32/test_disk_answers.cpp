// The decisions of the Windows disk supports on canned system answers: the disk geometry
// from the extended and plain answers (hostile sizes inside the extended one included),
// the media bytes of media types and the placement of a volume.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/win32/disk_answers.h"

using namespace win32;

namespace {

void put16(std::vector<u8>& b, size_t at, u16 v) {
  b[at] = (u8)v;
  b[at + 1] = (u8)(v >> 8);
}
void put32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (8 * i));
}
void put64(std::vector<u8>& b, size_t at, u64 v) {
  put32(b, at, (u32)v);
  put32(b, at + 4, (u32)(v >> 32));
}

// An extended answer: plain geometry, disk size, partition information of `partSize`
// bytes, then a detection record of `type`.
struct ExAnswer {
  std::vector<u8> bytes = std::vector<u8>(GEOMETRY_EX_BUFFER, 0);
  u32 size = 0;
  ExAnswer(u64 cylinders, u32 heads, u32 sectors, u32 bytesPerSector, u64 diskSize) {
    put64(bytes, 0, cylinders);
    put32(bytes, 8, 12);  // fixed media
    put32(bytes, 12, heads);
    put32(bytes, 16, sectors);
    put32(bytes, 20, bytesPerSector);
    put64(bytes, 24, diskSize);
    size = 40;  // what wine answers: no partition and detection information
  }
  // Returns the offset of the detection record.
  size_t detection(u32 partSize, u32 type) {
    put32(bytes, 32, partSize);
    size_t d = 32 + partSize;
    put32(bytes, d, 56);
    put32(bytes, d + 4, type);
    size = (u32)(d + 56);
    return d;
  }
};

TEST(DiskAnswers, GeometryFromTheExtendedAnswer) {
  // Wine's 40-byte answer (the plain part and the disk size only) does not count: the
  // plain request gives the geometry.
  ExAnswer wine(10000, 255, 63, 512, 10000ull * 255 * 63 * 512);
  T_DiskGeometry g;
  EXPECT_FALSE(decideDiskGeometry(wine.bytes.data(), wine.size, nullptr, &g));
  W32DiskGeometry winePlain = {10000, 12, 255, 63, 512};
  ASSERT_TRUE(decideDiskGeometry(wine.bytes.data(), wine.size, &winePlain, &g));
  EXPECT_EQ(g.sectorSize, 512);
  EXPECT_EQ(g.sectorCount, 10000ull * 255 * 63);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.maxHead, 254u);
  EXPECT_EQ(g.maxCylinder, 1023u);
  EXPECT_EQ(g.accessType, 0);

  // Detection type 1: the BIOS values, the count from the disk size.
  ExAnswer bios(500, 16, 63, 512, 1000000ull * 512);
  size_t d = bios.detection(24, 1);
  put32(bios.bytes, d + 12, 99);  // maximum cylinder
  put16(bios.bytes, d + 16, 32);  // sectors per track
  put16(bios.bytes, d + 18, 7);   // maximum head
  ASSERT_TRUE(decideDiskGeometry(bios.bytes.data(), bios.size, nullptr, &g));
  EXPECT_EQ(g.sectorsPerTrack, 32u);
  EXPECT_EQ(g.maxHead, 7u);
  EXPECT_EQ(g.maxCylinder, 99u);
  EXPECT_EQ(g.sectorCount, 1000000u);

  // Detection type 2: the extension values, its count and its sector size.
  ExAnswer ext(500, 16, 63, 512, 0);
  d = ext.detection(24, 2);
  put16(ext.bytes, d + 24, 30);        // extension buffer size
  put32(ext.bytes, d + 28, 100);       // cylinders
  put32(ext.bytes, d + 32, 4);         // heads
  put32(ext.bytes, d + 36, 20);        // sectors per track
  put64(ext.bytes, d + 40, 12345);     // sectors of the drive
  put16(ext.bytes, d + 48, 4096);      // sector size
  ASSERT_TRUE(decideDiskGeometry(ext.bytes.data(), ext.size, nullptr, &g));
  EXPECT_EQ(g.sectorSize, 4096);
  EXPECT_EQ(g.sectorCount, 12345u);
  EXPECT_EQ(g.sectorsPerTrack, 20u);
  EXPECT_EQ(g.maxHead, 3u);
  EXPECT_EQ(g.maxCylinder, 99u);  // the count would allow 155 cylinders: at most the extension's

  // Type 2 with a short extension buffer: the plain part without a count, then the
  // extension count.
  put16(ext.bytes, d + 24, 25);
  ASSERT_TRUE(decideDiskGeometry(ext.bytes.data(), ext.size, nullptr, &g));
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.maxHead, 15u);
  EXPECT_EQ(g.sectorCount, 12345u);

  // Any other type: the plain part with its product.
  ExAnswer other(20, 2, 10, 512, 0);
  other.detection(8, 7);
  ASSERT_TRUE(decideDiskGeometry(other.bytes.data(), other.size, nullptr, &g));
  EXPECT_EQ(g.sectorCount, 400u);
  EXPECT_EQ(g.maxCylinder, 19u);
}

TEST(DiskAnswers, HostileSizesInsideTheAnswerAreNotFollowed) {
  ExAnswer a(20, 2, 10, 512, 400ull * 512);
  size_t d = a.detection(24, 1);
  put16(a.bytes, d + 16, 9);
  // A partition-information size that runs past what came back (or wraps) is ignored,
  // and so is the detection record behind it.
  for (u32 partSize : {0xFFFFFFF0u, 600u, 0x80000000u}) {
    put32(a.bytes, 32, partSize);
    T_DiskGeometry g;
    ASSERT_TRUE(decideDiskGeometry(a.bytes.data(), a.size, nullptr, &g)) << partSize;
    EXPECT_EQ(g.sectorsPerTrack, 63u) << "the BIOS record was not read: " << partSize;
    EXPECT_EQ(g.sectorCount, 400u);
  }
  // A returned size beyond the buffer is not believed.
  T_DiskGeometry g;
  EXPECT_FALSE(decideDiskGeometry(a.bytes.data(), GEOMETRY_EX_BUFFER + 1, nullptr, &g));
  // Out-of-range values are clamped to the CHS limits.
  ExAnswer big(5000000, 1000, 200, 512, 5000000ull * 1000 * 200 * 512);
  big.detection(8, 7);
  ASSERT_TRUE(decideDiskGeometry(big.bytes.data(), big.size, nullptr, &g));
  EXPECT_EQ(g.maxHead, 255u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.maxCylinder, 1023u);
}

TEST(DiskAnswers, SectorSizesAndThePlainAnswer) {
  struct Case {
    u32 bytesPerSector;
    bool ok;
  } cases[] = {{512, true}, {4096, true}, {32768, true}, {0, false}, {256, false}, {1000, false},
               {33280, false}, {65536, false}};
  for (const Case& c : cases) {
    ExAnswer a(20, 2, 10, c.bytesPerSector, 400ull * 512);
    a.detection(8, 7);
    T_DiskGeometry g;
    EXPECT_EQ(decideDiskGeometry(a.bytes.data(), a.size, nullptr, &g), c.ok) << c.bytesPerSector;
  }
  // Without the extended answer the plain one gives everything.
  W32DiskGeometry plain = {30, 12, 4, 17, 512};
  T_DiskGeometry g;
  ASSERT_TRUE(decideDiskGeometry(nullptr, 0, &plain, &g));
  EXPECT_EQ(g.sectorCount, 30u * 4 * 17);
  EXPECT_EQ(g.maxHead, 3u);
  EXPECT_EQ(g.maxCylinder, 29u);
  // Neither: no disk.
  EXPECT_FALSE(decideDiskGeometry(nullptr, 0, nullptr, &g));
  W32DiskGeometry empty = {0, 12, 0, 0, 512};
  EXPECT_FALSE(decideDiskGeometry(nullptr, 0, &empty, &g));
}

TEST(DiskAnswers, MediaTypesGiveTheMediaByte) {
  struct Case {
    u32 type;
    bool usable;
    u8 media;
    u8 bios;
  } cases[] = {{1, true, 0xF9, 0},  {5, true, 0xF9, 0},  {2, true, 0xF0, 0},    {8, true, 0xF0, 0},
               {13, true, 0xF0, 0}, {25, true, 0xF0, 0}, {6, true, 0xFD, 0},    {7, true, 0xFF, 0},
               {9, true, 0xFC, 0},  {10, true, 0xFE, 0}, {11, true, 0xF8, 0x80}, {12, true, 0xF8, 0x80},
               {0, false, 0, 0},    {26, false, 0, 0},   {0x100, false, 0, 0}};
  for (const Case& c : cases) {
    u8 media = 0, bios = 0;
    EXPECT_EQ(mediaTypeBytes(c.type, &media, &bios), c.usable) << c.type;
    if (c.usable) {
      EXPECT_EQ(media, c.media) << c.type;
      EXPECT_EQ(bios, c.bios) << c.type;
    }
  }
}

TEST(DiskAnswers, VolumePlacement) {
  W32PartitionInformationExHead ex = {0, 1048576, 512 * 1000, 1, 0};
  W32PartitionInformation plain = {2048 * 512, 512 * 77, 0, 1, 7, 0, 1, 0};
  u64 first = 9, count = 9;
  decideVolumePlacement(&ex, &plain, 512, &first, &count);
  EXPECT_EQ(first, 2048u);
  EXPECT_EQ(count, 1000u);
  ex.PartitionLength = 0;  // a count of 0 falls back to the plain answer
  decideVolumePlacement(&ex, &plain, 512, &first, &count);
  EXPECT_EQ(first, 2048u);
  EXPECT_EQ(count, 77u);
  decideVolumePlacement(nullptr, nullptr, 512, &first, &count);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 0u);
  ex.PartitionLength = -512;  // a negative length is no placement
  decideVolumePlacement(&ex, nullptr, 512, &first, &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace

namespace {

TEST(DiskAnswers, TheSystemsCandidateGeometries) {
  typedef Support_Bloc::T_HeadsSectorsNumber C;
  auto same = [](const C* got, u32 n, std::vector<C> want) {
    if (n != want.size()) return false;
    for (u32 i = 0; i < n; i++)
      if (got[i].source != want[i].source || got[i].sectorsPerTrack != want[i].sectorsPerTrack ||
          got[i].heads != want[i].heads)
        return false;
    return true;
  };
  C out[2];
  W32DiskGeometry plain = {1000, 12, 16, 32, 512};
  // The BIOS record first, then the plain answer as the other.
  ExAnswer bios(1000, 255, 63, 512, 0);
  size_t d = bios.detection(24, 1);
  put16(bios.bytes, d + 16, 17);
  put16(bios.bytes, d + 18, 15);
  EXPECT_TRUE(same(out, diskGeometryCandidates(bios.bytes.data(), bios.size, &plain, out), {{1, 17, 16}, {2, 32, 16}}));
  // An extension record is held back behind the plain answer, which takes source 1.
  ExAnswer ext(1000, 255, 63, 512, 0);
  d = ext.detection(24, 2);
  put16(ext.bytes, d + 24, 26);
  put32(ext.bytes, d + 32, 240);
  put32(ext.bytes, d + 36, 63);
  EXPECT_TRUE(same(out, diskGeometryCandidates(ext.bytes.data(), ext.size, &plain, out), {{1, 32, 16}, {2, 63, 240}}));
  // A short extension buffer, values out of range, wine's 40 bytes: the plain one alone.
  put16(ext.bytes, d + 24, 25);
  EXPECT_TRUE(same(out, diskGeometryCandidates(ext.bytes.data(), ext.size, &plain, out), {{1, 32, 16}}));
  d = bios.detection(24, 1);
  put16(bios.bytes, d + 16, 64);  // 64 sectors per track: no BIOS candidate
  put16(bios.bytes, d + 18, 15);
  EXPECT_TRUE(same(out, diskGeometryCandidates(bios.bytes.data(), bios.size, &plain, out), {{1, 32, 16}}));
  ExAnswer wine(1000, 255, 63, 512, 0);
  EXPECT_TRUE(same(out, diskGeometryCandidates(wine.bytes.data(), wine.size, &plain, out), {{1, 32, 16}}));
  // Another type gives the extended answer's own geometry.
  ExAnswer other(1000, 200, 50, 512, 0);
  other.detection(8, 0);
  EXPECT_TRUE(same(out, diskGeometryCandidates(other.bytes.data(), other.size, nullptr, out), {{2, 50, 200}}));
  // A hostile partition-information size is not followed.
  put32(other.bytes, 32, 0xFFFFFFF0u);
  EXPECT_EQ(diskGeometryCandidates(other.bytes.data(), other.size, nullptr, out), 0u);
  put32(other.bytes, 32, 8);
  put32(other.bytes, 40, 0x7FFFFFFF);  // a detection size beyond the answer
  EXPECT_EQ(diskGeometryCandidates(other.bytes.data(), other.size, nullptr, out), 0u);
  EXPECT_EQ(diskGeometryCandidates(other.bytes.data(), CANDIDATES_EX_BUFFER + 1, nullptr, out), 0u);
}

}  // namespace
