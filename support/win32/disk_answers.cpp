// Decisions of the Windows disk supports on the system's answers.
#include "support/win32/disk_answers.h"
#include "foundation/endian.h"

#include <string.h>

namespace win32 {

namespace {

// A multiple of 512 is enough, a power of two is not asked for: 1536 passes. 32769, the value that
// oversized answers are capped to, fails here.
bool usableSectorSize(u64 s) { return s >= 512 && s <= 32768 && s % 512 == 0; }

// Offsets in the extended answer: the plain geometry, the disk size, then the partition
// information (its size first) and the detection information after it.
const u32 EX_DISK_SIZE = 24;
const u32 EX_DATA = 32;
// Inside the detection information.
const u32 DETECT_TYPE = 4;
// The legacy block starts at byte 8 of the detection record, hence the sums. Its cylinder and head
// fields are last numbers, not counts, so they go into maxCylinder and maxHead unchanged.
const u32 INT13_MAX_CYLINDERS = 8 + 4;
const u32 INT13_SECTORS = 8 + 8;
const u32 INT13_MAX_HEADS = 8 + 10;
const u32 EXINT13 = 24;
// End of the span that must have been returned before any detection field is read; the furthest
// field used here, at EXINT13 + 24, ends at byte 50.
const u32 DETECT_END = 56;

}  // namespace

// Collects the values in a zeroed local, where zero means not yet known. The extended answer is
// used first, the plain one fills what is still zero, then the result is clamped. *out is written
// only on success.
bool decideDiskGeometry(const u8* ex, u32 exSize, const W32DiskGeometry* plain, T_DiskGeometry* out) {
  T_DiskGeometry g;
  memset(&g, 0, sizeof g);
  // More than 40 bytes guarantees that the disk size at 24 and the partition length at 32 can be
  // read. If this test fails, the plain answer alone decides.
  if (ex != nullptr && exSize > 40 && exSize <= GEOMETRY_EX_BUFFER) {
    // The partition information begins with its own length, which locates the detection record:
    // 144 puts it at byte 176 and asks for at least 232 returned bytes. When it does not fit, the
    // disk and sector sizes below are still used.
    u32 partitionSize = le32(ex + EX_DATA);
    // The detection information must lie whole inside what came back.
    if (partitionSize <= exSize && (u64)EX_DATA + partitionSize + DETECT_END <= exSize) {
      const u8* d = ex + EX_DATA + partitionSize;
      u32 type = le32(d + DETECT_TYPE);
      u64 cylinders = le64(ex), tracks = le32(ex + 12), sectors = le32(ex + 16);
      // This type gives no sector total; the count then comes from the disk size below or from the
      // plain answer.
      if (type == 1) {
        g.maxCylinder = le32(d + INT13_MAX_CYLINDERS);
        g.sectorsPerTrack = le16(d + INT13_SECTORS);
        g.maxHead = le16(d + INT13_MAX_HEADS);
      } else {
        const u8* x = d + EXINT13;
        u64 xc = le32(x + 4), xh = le32(x + 8), xs = le32(x + 12);
        // These three are counts, so the cylinder and head values lose one to become last numbers.
        // A zero in any of them would wrap there, so the whole set is refused.
        if (type == 2 && le16(x) > 25 && xc && xh && xs) {
          g.maxCylinder = xc - 1;
          g.maxHead = xh - 1;
          g.sectorsPerTrack = xs;
          g.sectorCount = xc * xh * xs;
        } else if (cylinders && tracks && sectors && cylinders < 0x100000000ull) {
          g.maxCylinder = cylinders - 1;
          g.maxHead = tracks - 1;
          g.sectorsPerTrack = sectors;
          // For type 2 the total is left to the record's own count or to the disk size, not to
          // this product.
          if (type != 2) g.sectorCount = cylinders * tracks * sectors;
        }
        if (type == 2) {
          u64 xCount = le64(x + 16);
          if (xCount) g.sectorCount = xCount;
          u16 xSize = le16(x + 24);
          if (xSize) g.sectorSize = xSize;
        }
      }
    }
    if (g.sectorSize == 0) {
      u32 bytes = le32(ex + 20);
      // The cap keeps the cast from turning a bad size into a plausible one: 66048 would become
      // 512, whereas 32769 is refused at the end.
      g.sectorSize = bytes > 32768 ? 32769 : (u16)bytes;
    }
    if (g.sectorSize != 0) {
      // The larger total wins, as cylinders times heads times sectors leaves out a partial last
      // cylinder: 1000 x 16 x 63 gives 1008000, while 524288000 bytes of 512 give 1024000.
      u64 bySize = le64(ex + EX_DISK_SIZE) / g.sectorSize;
      if (bySize > g.sectorCount) g.sectorCount = bySize;
    }
  }
  if (plain != nullptr && plain->Cylinders > 0 && plain->TracksPerCylinder && plain->SectorsPerTrack) {
    u64 c = (u64)plain->Cylinders;
    // Cylinder, head and sector values are taken as one set, never mixed between the two answers.
    if (g.sectorsPerTrack == 0 && c < 0x100000000ull) {
      g.maxCylinder = c - 1;
      g.maxHead = plain->TracksPerCylinder - 1;
      g.sectorsPerTrack = plain->SectorsPerTrack;
    }
    if (g.sectorSize == 0) g.sectorSize = plain->BytesPerSector > 32768 ? 32769 : (u16)plain->BytesPerSector;
    if (g.sectorCount == 0) {
      if (g.sectorsPerTrack)
        g.sectorCount = (g.maxCylinder + 1) * (g.maxHead + 1) * g.sectorsPerTrack;
      else if (c < 0x100000000ull)
        g.sectorCount = c * plain->TracksPerCylinder * plain->SectorsPerTrack;
    }
  }
  if (g.maxHead > 255) g.maxHead = 255;
  // Replacing zero by 63 also keeps perCylinder, the divisor below, from being zero.
  if (g.sectorsPerTrack == 0 || g.sectorsPerTrack > 63) g.sectorsPerTrack = 63;
  if (g.maxCylinder > 1023) g.maxCylinder = 1023;
  u64 perCylinder = g.sectorsPerTrack * (g.maxHead + 1);
  // Rounded up to whole cylinders, and only ever lowering the limit: 1024000 sectors with 256
  // heads and 63 sectors need 64 cylinders, so a maxCylinder of 1023 becomes 63. A count of zero
  // gives needed 0, which must not be decremented.
  u64 needed = (g.sectorCount + perCylinder - 1) / perCylinder;
  if (needed > 0 && needed - 1 < g.maxCylinder) g.maxCylinder = needed - 1;
  if (!usableSectorSize(g.sectorSize) || g.sectorCount == 0) return false;
  g.accessType = 0;
  *out = g;
  return true;
}

// Unlike decideDiskGeometry, this clamps nothing: a candidate outside 1 to 63 sectors or 1 to 256
// heads is dropped.
u32 diskGeometryCandidates(const u8* ex, u32 exSize, const W32DiskGeometry* plain,
                           Support_Bloc::T_HeadsSectorsNumber out[2]) {
  bool haveEx = false;
  Support_Bloc::T_HeadsSectorsNumber fromEx = {0, 0, 0};
  if (ex != nullptr && exSize > 40 && exSize <= CANDIDATES_EX_BUFFER) {
    u64 partitionSize = le32(ex + EX_DATA);
    u64 d = EX_DATA + partitionSize;
    // The detection record must lie whole inside what came back.
    if (exSize > partitionSize + 40 && d + DETECT_END <= exSize && exSize >= partitionSize + le32(ex + d) + 32) {
      const u8* r = ex + d;
      u32 type = le32(r + DETECT_TYPE);
      if (type == 1) {
        u32 spt = le16(r + INT13_SECTORS), lastHead = le16(r + INT13_MAX_HEADS);
        // The answer holds the last head number, so 254 becomes 255 heads. A rejected set leaves
        // source at 0, which haveEx reads as no candidate.
        if (spt >= 1 && spt <= 63 && lastHead <= 255) fromEx = {1, spt, lastHead + 1};
      } else if (type == 2) {
        const u8* x = r + EXINT13;
        u32 spt = le32(x + 12), heads = le32(x + 8);
        if (le16(x) >= 26 && spt >= 1 && spt <= 63 && heads >= 1 && heads <= 256) fromEx = {2, spt, heads};
      } else {
        // Without a known detection type, the geometry at the head of the extended answer serves
        // as the source 2 candidate.
        u32 spt = le32(ex + 16), heads = le32(ex + 12);
        if (spt >= 1 && spt <= 63 && heads >= 1 && heads <= 256) fromEx = {2, spt, heads};
      }
      haveEx = fromEx.source != 0;
    }
  }
  u32 n = 0;
  // The plain answer takes source 1 unless the extended one already did, which keeps the sources
  // distinct and in order. Both entries may still hold equal numbers.
  u32 nextSource = 1;
  if (haveEx && fromEx.source == 1) {
    out[n++] = fromEx;
    nextSource = 2;
  }
  if (plain != nullptr && plain->SectorsPerTrack >= 1 && plain->SectorsPerTrack <= 63 &&
      plain->TracksPerCylinder >= 1 && plain->TracksPerCylinder <= 256 && n < 2)
    out[n++] = {nextSource, plain->SectorsPerTrack, plain->TracksPerCylinder};
  if (haveEx && fromEx.source == 2 && n < 2) out[n++] = fromEx;
  return n;
}

// On false *mediaByte is left untouched, while *biosDrive is already 0.
bool mediaTypeBytes(u32 type, u8* mediaByte, u8* biosDrive) {
  *biosDrive = 0;
  switch (type) {
    case 1: case 5: *mediaByte = 0xF9; return true;
    case 2: case 3: case 4: case 8: *mediaByte = 0xF0; return true;
    case 6: *mediaByte = 0xFD; return true;
    case 7: *mediaByte = 0xFF; return true;
    case 9: *mediaByte = 0xFC; return true;
    case 10: *mediaByte = 0xFE; return true;
    case 11: case 12: *mediaByte = 0xF8; *biosDrive = 0x80; return true;
    default:
      if (type >= 13 && type <= 25) {
        *mediaByte = 0xF0;
        return true;
      }
      return false;
  }
}

// size is a divisor and must not be zero. Offsets and lengths are rounded down to whole sectors.
void decideVolumePlacement(const W32PartitionInformationExHead* ex, const W32PartitionInformation* plain,
                           u16 size, u64* first, u64* count) {
  *first = 0;
  *count = 0;
  if (ex != nullptr && ex->StartingOffset >= 0 && ex->PartitionLength > 0) {
    *first = (u64)ex->StartingOffset / size;
    *count = (u64)ex->PartitionLength / size;
  }
  if (*count == 0 && plain != nullptr && plain->StartingOffset >= 0 && plain->PartitionLength > 0) {
    *first = (u64)plain->StartingOffset / size;
    *count = (u64)plain->PartitionLength / size;
  }
  // A plain length below one sector, such as 300 bytes with size 512, sets *first but gives no
  // count; the pair is then cleared together.
  if (*count == 0) *first = 0;
}

bool decideVolumeSectorSize(const u8* ex, u32 exSize, const W32DiskGeometry* plain, u16* sectorSize,
                            W32DiskGeometry* geometry) {
  memset(geometry, 0, sizeof *geometry);
  // The extended answer starts with the plain geometry layout, its sector size at byte 20, so it
  // can be copied as one. A nonzero but unusable size here fails the call without trying the plain
  // answer.
  if (ex != nullptr && exSize >= sizeof(W32DiskGeometry) && le32(ex + 20) != 0) {
    memcpy(geometry, ex, sizeof *geometry);
  } else if (plain != nullptr) {
    *geometry = *plain;
  } else {
    return false;
  }
  u32 s = geometry->BytesPerSector > 32768 ? 32769 : geometry->BytesPerSector;
  if (!usableSectorSize(s)) return false;
  *sectorSize = (u16)s;
  return true;
}

bool decideDosVolume(const u8* p, u32 size, T_DosVolume* out) {
  // The parameter block reaches the 32-bit FAT size (boot sector bytes 36 to 39).
  if (p == nullptr || size < DOS_PARAMETERS_BPB + 40 - 11) return false;
  // This points 4 bytes into the block, so that b + 11 is p + 7. Fields below index 11 are not
  // parameter block data.
  const u8* b = p + DOS_PARAMETERS_BPB - 11;  // indexed as a boot sector
  u32 bps = le16(b + 11), spc = b[13], reserved = le16(b + 14), fats = b[16];
  u32 rootEntries = le16(b + 17), total16 = le16(b + 19), media = b[21];
  u32 fat16 = le16(b + 22), spt = le16(b + 24), heads = le16(b + 26);
  u32 hidden = le32(b + 28), total32 = le32(b + 32), fat32 = le32(b + 36);
  if (!usableSectorSize(bps) || spt < 1 || spt > 63 || heads >= 256) return false;
  if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return false;
  // A zero 16-bit FAT size selects the 32-bit one.
  u64 fatSize = fat16 ? fat16 : fat32;
  if (reserved == 0 || fats == 0 || fatSize == 0 || media < 0xF0) return false;
  if (total16 == 0 && total32 == 0) return false;
  // Either total may be zero, but two nonzero totals must agree.
  if (total16 != 0 && total32 != 0 && total16 != total32) return false;
  u64 total = total16 ? total16 : total32;
  u64 rootSectors = ((u64)rootEntries * 32 + bps - 1) / bps;
  // At least one sector must remain for data. With 2880 sectors, two FATs of 9, one reserved and
  // 224 root entries (14 sectors), 33 are taken and the volume passes.
  if (total <= fatSize * fats + reserved + rootSectors) return false;
  out->sectorSize = (u16)bps;
  out->firstSector = hidden;
  out->sectorCount = total;
  out->sectorsPerTrack = spt;
  out->heads = heads;
  out->mediaByte = (u8)media;
  out->biosDrive = (p[1] == 5 || media == 0xF8) ? 0x80 : 0;
  return true;
}

// *format enters as the drive's format and can only change to a lesser one of the same group; it
// is unchanged on false.
bool probeFloppyFormat(u32* format, T_SectorProbe canRead, void* context) {
  switch (*format) {
    case 0: case 1: case 6:
      if (!canRead(context, 0, 9, 39)) return false;
      if (*format == 6) return true;
      // A failed read on head 1 means a single-sided medium. Otherwise format 1 is kept only if
      // sector 15 of cylinder 79 reads, and becomes 0 if not.
      if (!canRead(context, 1, 9, 39))
        *format = 6;
      else if (*format == 1 && !canRead(context, 1, 15, 79))
        *format = 0;
      return true;
    case 2: case 3: case 4:
      if (!canRead(context, 1, 9, 79)) return false;
      if (*format == 2) return true;
      // Tried from the lowest density up: a drive of format 4 whose medium reads sector 18 but not
      // 36 ends as 3, and one that fails at 18 ends as 2.
      if (!canRead(context, 1, 18, 79))
        *format = 2;
      else if (*format == 4 && !canRead(context, 1, 36, 79))
        *format = 3;
      return true;
    case 5: case 7:
      if (!canRead(context, 0, 8, 39)) return false;
      if (*format == 5 && !canRead(context, 1, 8, 39)) *format = 7;
      return true;
    default:
      return false;
  }
}

}  // namespace win32
