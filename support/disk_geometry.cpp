/*
 * Turns a disk's raw geometry answers into one T_DiskGeometry. The result is cleared first, the
 * extended answer fills what it can, and the plain answer then supplies only what is still zero,
 * so zero means "not known yet" and the order matters. Last, the geometry is clamped to 256 heads,
 * 63 sectors per track and 1024 cylinders, and the return value tells whether sector size and
 * count are usable.
 */
#include "support/disk_geometry.h"
#include "foundation/endian.h"

#include <string.h>

namespace {

// The plain geometry block that both answers begin with.
struct T_Plain {
  u64 cylinders;
  u32 tracksPerCylinder;
  u32 sectorsPerTrack;
  u32 bytesPerSector;
  bool complete() const { return cylinders && tracksPerCylinder && sectorsPerTrack; }
};

// Reads 24 bytes without a length check, so the caller must supply that many.
T_Plain plainOf(const u8* p) {
  T_Plain g;
  g.cylinders = le64(p);
  g.tracksPerCylinder = le32(p + 12);
  g.sectorsPerTrack = le32(p + 16);
  g.bytesPerSector = le32(p + 20);
  return g;
}

// Turns counts into highest numbers. Call it only for a complete geometry, as a count of 0 would
// wrap.
void takePlain(const T_Plain& g, T_DiskGeometry* out) {
  out->maxCylinder = g.cylinders - 1;
  out->maxHead = (u64)g.tracksPerCylinder - 1;
  out->sectorsPerTrack = g.sectorsPerTrack;
}

// a * b * c, saturated.
u64 product(u64 a, u64 b, u64 c) {
  if (a == 0 || b == 0 || c == 0) return 0;
  // Dividing first detects an overflow before it happens; the zero test above keeps the divisors
  // non-zero.
  if (a > ~0ull / b) return ~0ull;
  u64 ab = a * b;
  return ab > ~0ull / c ? ~0ull : ab * c;
}

// What the extended answer adds: geometry, count and sector size from its detection block.
void parseExtended(const u8* answer, u32 length, T_DiskGeometry* out) {
  if (length > EXTENDED_GEOMETRY_ANSWER_SIZE) length = EXTENDED_GEOMETRY_ANSWER_SIZE;
  // Past this test the plain block, the disk size at 24 and the size field at 32 all lie within
  // the answer.
  if (length <= 40) return;
  u32 partitionInfoSize = le32(answer + 32);
  u64 detection = 32 + (u64)partitionInfoSize;
  if (detection + 8 > length) return;
  u32 detectionSize = le32(answer + detection);
  if (detectionSize < 8 || detection + detectionSize > length) return;
  u32 type = le32(answer + detection + 4);
  const u8* info = answer + detection + 8;
  u64 infoSize = detectionSize - 8;
  T_Plain plain = plainOf(answer);
  if (type == 1) {
    if (infoSize < 14) return;
    // These values are stored as they are, while the counts of type 2 are reduced by one.
    out->maxCylinder = le32(info + 4);
    out->sectorsPerTrack = le16(info + 8);
    out->maxHead = le16(info + 10);
  } else if (type == 2) {
    if (infoSize < 28) return;
    u16 bufferSize = le16(info);
    u32 cylinders = le32(info + 4), heads = le32(info + 8), spt = le32(info + 12);
    if (bufferSize > 25 && cylinders && heads && spt) {
      out->maxCylinder = cylinders - 1;
      out->maxHead = heads - 1;
      out->sectorsPerTrack = spt;
      out->sectorCount = product(cylinders, heads, spt);
    } else if (plain.complete()) {
      takePlain(plain, out);
    }
    u64 sectors = le64(info + 16);
    // A non-zero total replaces the product of the geometry.
    if (sectors) out->sectorCount = sectors;
    out->sectorSize = le16(info + 24);
  } else if (plain.complete()) {
    takePlain(plain, out);
    out->sectorCount = product(plain.cylinders, plain.tracksPerCylinder, plain.sectorsPerTrack);
  }
  // An answer of more than 32768 bytes per sector is kept out of range, so that it fails.
  if (out->sectorSize == 0) out->sectorSize = plain.bytesPerSector > 32768 ? 32769 : (u16)plain.bytesPerSector;
  // The disk size can only raise the count: 1000000000 bytes in sectors of 512 make 1953125.
  u64 diskSize = le64(answer + 24);
  if (out->sectorSize && diskSize / out->sectorSize > out->sectorCount)
    out->sectorCount = diskSize / out->sectorSize;
}

}  // namespace

bool parseDiskGeometryAnswers(const T_GeometryAnswers& a, T_DiskGeometry* out) {
  memset(out, 0, sizeof *out);
  if (a.extendedOk && a.extended) parseExtended(a.extended, a.extendedLength, out);
  if (a.plainOk && a.plain) {
    T_Plain plain = plainOf(a.plain);
    // Zero sectors per track shows that the extended answer gave no geometry.
    if (plain.complete() && out->sectorsPerTrack == 0) takePlain(plain, out);
    if (out->sectorSize == 0) out->sectorSize = plain.bytesPerSector > 32768 ? 32769 : (u16)plain.bytesPerSector;
    if (out->sectorCount == 0)
      out->sectorCount = plain.complete()
                             ? product(plain.cylinders, plain.tracksPerCylinder, plain.sectorsPerTrack)
                             : product(out->maxCylinder + 1, out->maxHead + 1, out->sectorsPerTrack);
  }
  if (out->maxHead > 255) out->maxHead = 255;
  if (out->sectorsPerTrack == 0 || out->sectorsPerTrack > 63) out->sectorsPerTrack = 63;
  if (out->maxCylinder > 1023) {
    out->maxCylinder = 1023;
    // The clamps above come first, so this is not zero. With 255 heads and 63 sectors it is 16065;
    // 1000000 sectors then need 63 cylinders, and the highest is 62.
    u64 perCylinder = out->sectorsPerTrack * (out->maxHead + 1);
    u64 needed = out->sectorCount / perCylinder + (out->sectorCount % perCylinder ? 1 : 0);
    if (needed > 0 && needed - 1 < out->maxCylinder) out->maxCylinder = needed - 1;
  }
  out->accessType = 0;
  u32 ss = out->sectorSize;
  return ss >= 512 && ss <= 32768 && ss % 512 == 0 && out->sectorCount != 0;
}
