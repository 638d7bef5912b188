// What the device supports decide from the kernel's answers, kept apart from the requests
// themselves so that every rule can be checked without a device.
#include "hosts/disk_supports.h"

#include <string.h>

// Turns answers already gathered from a device into its sector size, capacity, geometry or media
// descriptor, working only from arguments and constant tables. A drive name gives a type through
// driveNames, and that type is the row index here, so rows must keep their order.
const T_FloppyFormat floppyFormatTable[FLOPPY_FORMAT_COUNT] = {
    {9, 2, 40, 512, 0xFD},  {15, 2, 80, 512, 0xF9}, {9, 2, 80, 512, 0xF9},
    {18, 2, 80, 512, 0xF0}, {36, 2, 80, 512, 0xF0}, {8, 2, 40, 512, 0xFF},
    {9, 1, 40, 512, 0xFC},  {8, 1, 40, 512, 0xFE},  {0, 0, 0, 0, 0xF0},
};

namespace {

struct T_DriveName {
  const char* name;
  u32 type;
};
const T_DriveName driveNames[] = {{"d360", 0}, {"h360", 0},  {"h1200", 1}, {"D720", 2},
                                  {"h720", 2}, {"H1440", 3}, {"E2880", 4}};

// The upper bound keeps an accepted size within the u16 it is later stored in.
bool isUsableSectorSize(u64 size) { return size >= 512 && size <= 32768 && size % 512 == 0; }

}  // namespace

// Both outputs are written only on success; a refused device leaves them untouched.
bool decideDeviceSize(i64 sectorSizeAnswer, bool size64Ok, u64 size64, bool sizeOk, u64 size512,
                      u16* sectorSize, u64* sectorCount) {
  u64 ss = 512;
  if (sectorSizeAnswer >= 0) {
    if (!isUsableSectorSize((u64)sectorSizeAnswer)) return false;
    ss = (u64)sectorSizeAnswer;
  }
  u64 bytes = 0;
  // The 64-bit byte size wins over the count of 512-byte units. If neither is usable, or the
  // multiplication would overflow, bytes stays 0 and the check below refuses the device.
  if (size64Ok)
    bytes = size64;
  else if (sizeOk && size512 <= ~0ull / 512)
    bytes = size512 * 512;
  if (bytes % ss != 0 || bytes / ss == 0) return false;
  *sectorSize = (u16)ss;
  *sectorCount = bytes / ss;
  return true;
}

T_DiskGeometry diskGeometryFromKernel(u32 heads, u32 sectorsPerTrack, u32 cylinders, u64 sectorCount,
                                      u16 sectorSize) {
  T_DiskGeometry g;
  memset(&g, 0, sizeof g);
  g.maxHead = heads ? heads - 1 : 255;
  g.sectorsPerTrack = (sectorsPerTrack == 0 || sectorsPerTrack > 63) ? 63 : sectorsPerTrack;
  g.maxCylinder = (cylinders == 0 || cylinders > 1024) ? 1023 : cylinders - 1;
  u64 perCylinder = (g.maxHead + 1) * g.sectorsPerTrack;
  u64 needed = (sectorCount + perCylinder - 1) / perCylinder;
  // Lowers the last cylinder to what the sector count fills: 1000000 sectors at 255 heads and 63
  // per track (16065 a cylinder) need 63 cylinders, so maxCylinder becomes 62. It is never raised.
  if (needed > 0 && needed - 1 < g.maxCylinder) g.maxCylinder = needed - 1;
  g.sectorCount = sectorCount;
  g.sectorSize = sectorSize;
  g.accessType = 0;
  return g;
}

// driveType and sectorSize are set even when the answer is false.
bool decideFloppyFormat(const T_FloppyAnswer& a, u32* driveType, u16* sectorSize) {
  *driveType = FLOPPY_TYPE_ANY;
  if (a.hasDriveName && a.driveName) {
    for (size_t i = 0; i < sizeof driveNames / sizeof driveNames[0]; i++)
      if (strcmp(a.driveName, driveNames[i].name) == 0) *driveType = driveNames[i].type;
  }
  // Without bit 2, bits 3 to 5 hold a size code rotated by two: code 0 gives 128 << 2 = 512, code
  // 1 gives 1024, code 6 wraps to 128.
  u32 ss = (a.rate & 0x04) ? 512 : (128u << ((((a.rate & 0x38) >> 3) + 2) % 8));
  *sectorSize = (u16)ss;
  if (*driveType == FLOPPY_TYPE_ANY) {
    if (a.sectorsPerTrack < 1 || a.sectorsPerTrack > 63 || a.heads < 1 || a.heads > 256 ||
        a.tracks < 1 || a.tracks > 1024 || !isUsableSectorSize(ss))
      return false;
  } else {
    const T_FloppyFormat& row = floppyFormatTable[*driveType];
    // A medium of another format in a named drive (a 720 KB disk in a 1.44 MB drive) is
    // refused: the drive's own format is the only one it is read with.
    if (a.sectorsPerTrack != row.sectorsPerTrack || a.heads != row.heads ||
        a.tracks != row.cylinders || ss != row.sectorSize)
      return false;
  }
  return a.totalSectors != 0 && (u64)a.totalSectors == (u64)a.sectorsPerTrack * a.heads * a.tracks;
}

// Each listed count is the product of a floppyFormatTable row, such as 15 * 2 * 80 = 2400, and
// gives that row's descriptor.
u8 floppyMediaDescriptor(u64 sectorCount, u8 fallback) {
  switch (sectorCount) {
    case 320:
      return 0xFE;
    case 360:
      return 0xFC;
    case 640:
      return 0xFF;
    case 720:
      return 0xFD;
    case 1440:
    case 2400:
      return 0xF9;
    case 2880:
    case 5760:
      return 0xF0;
    default:
      return fallback;
  }
}
