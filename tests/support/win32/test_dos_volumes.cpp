// Windows 9x decisions on what the DOS and BIOS services answer: the device parameters of
// a drive-letter volume, fed with boot sectors made by mkfs.fat and damaged copies, and
// the floppy format probes over scripted readable sectors. (It runs in the Linux build
// only: the boot sectors come from mkfs.fat.)
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/tools.h"
#include "hosts/disk_supports.h"
#include "support/win32/disk_answers.h"

using namespace win32;

namespace {

// The device-parameters block of a boot sector: device type, then the parameter block.
std::vector<u8> parametersOf(const std::vector<u8>& boot, u8 deviceType) {
  // Bytes 11 to 78 of the boot sector, 68 in all, land at DOS_PARAMETERS_BPB, so boot offset n
  // becomes DOS_PARAMETERS_BPB + n - 11. The boot vector must hold at least 79 bytes.
  std::vector<u8> p(DOS_PARAMETERS_BPB + 79 - 11, 0);
  p[0] = 5;
  p[1] = deviceType;
  memcpy(p.data() + DOS_PARAMETERS_BPB, boot.data() + 11, p.size() - DOS_PARAMETERS_BPB);
  return p;
}

TEST(DosVolumes, ParameterBlocksOfMkfsFatVolumes) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  qvtest::TempDir dir;
  // The sizes are given in KiB and the counts in sectors of the volume's own size: 262144 KiB in
  // sectors of 4096 bytes makes 65536. That count does not fit the 16-bit total at offset 19, so
  // the larger volumes exercise the 32-bit one at 32.
  struct Made {
    const char* options;
    u64 kib;
    u64 sectors;
    u32 sectorSize;
  } made[] = {{"-F 12", 1440, 2880, 512}, {"-F 16 -h 63", 32768, 65536, 512},
              {"-F 32 -S 4096", 262144, 65536, 4096}};
  for (const Made& m : made) {
    std::string image = dir.file("v.img");
    // Every case reuses the same name, and mkfs.fat -C refuses a file that already exists.
    unlink(image.c_str());
    ASSERT_EQ(qvtest::run("mkfs.fat -C " + std::string(m.options) + " " + qvtest::quote(image) + " " +
                          std::to_string(m.kib) + " >/dev/null").status,
              0)
        << m.options;
    std::vector<unsigned char> whole;
    ASSERT_TRUE(qvtest::readFile(image, &whole));
    // 512 bytes are enough even with 4096-byte sectors, because every field used lies below offset
    // 79.
    std::vector<u8> boot(whole.begin(), whole.begin() + 512);
    T_DosVolume v;
    std::vector<u8> p = parametersOf(boot, 5);
    ASSERT_TRUE(decideDosVolume(p.data(), (u32)p.size(), &v)) << m.options;
    EXPECT_EQ(v.sectorSize, m.sectorSize) << m.options;
    EXPECT_EQ(v.sectorCount, m.sectors) << m.options;
    EXPECT_EQ(v.mediaByte, boot[21]);
    EXPECT_EQ(v.firstSector, (u64)(boot[28] | boot[29] << 8));
    EXPECT_EQ(v.biosDrive, 0x80) << "a fixed disk";
    // Damaged copies: each is refused.
    struct Damage {
      const char* what;
      size_t at;
      // Little-endian bytes written over the boot sector at that offset: E8 03 is 1000, and 00 FE
      // is 65024, a multiple of 512 but not a power of two. 256 sectors per cluster wraps to 0 in
      // its single byte.
      std::vector<u8> bytes;
    } damages[] = {
        {"sector size 0", 11, {0, 0}},           {"sector size 1000", 11, {0xE8, 0x03}},
        {"sector size 65024", 11, {0x00, 0xFE}}, {"3 sectors per cluster", 13, {3}},
        {"256 sectors per cluster", 13, {0}},    {"no reserved sector", 14, {0, 0}},
        {"no FAT", 16, {0}},                     {"media byte 0xEF", 21, {0xEF}},
        {"64 sectors per track", 24, {64, 0}},   {"256 heads", 26, {0, 1}},
        {"no sector count", 19, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Damage& d : damages) {
      std::vector<u8> bad = boot;
      // Both totals are cleared by hand. Copying the 16 zero bytes from offset 19 would also wipe
      // the media byte, FAT size and geometry, and the refusal would no longer show that the
      // missing count was the cause.
      if (std::string(d.what) == "no sector count") {
        bad[19] = bad[20] = 0;
        bad[32] = bad[33] = bad[34] = bad[35] = 0;
      } else {
        memcpy(bad.data() + d.at, d.bytes.data(), d.bytes.size());
      }
      std::vector<u8> q = parametersOf(bad, 5);
      EXPECT_FALSE(decideDosVolume(q.data(), (u32)q.size(), &v)) << m.options << ": " << d.what;
    }
    // Two totals that disagree; a total that the FATs and the root directory fill.
    std::vector<u8> bad = boot;
    bad[19] = 1, bad[20] = 0, bad[32] = 2, bad[33] = bad[34] = bad[35] = 0;
    std::vector<u8> q = parametersOf(bad, 5);
    EXPECT_FALSE(decideDosVolume(q.data(), (u32)q.size(), &v)) << m.options;
    bad = boot;
    bad[19] = 0, bad[20] = 0;
    // A zero 16-bit FAT size means FAT32, which keeps its size at offset 36.
    u32 fat = boot[22] | boot[23] << 8;
    if (fat == 0) fat = boot[36] | boot[37] << 8 | boot[38] << 16;
    // Reserved sectors, FATs and the root directory rounded up to whole sectors. With 1 reserved
    // sector, two FATs of 9 and 224 entries of 32 bytes in 512-byte sectors, that is 1 + 18 + 14 =
    // 33, leaving no sector for data.
    u32 filled = (boot[14] | boot[15] << 8) + fat * boot[16] + ((boot[17] | boot[18] << 8) * 32 + (m.sectorSize - 1)) / m.sectorSize;
    bad[32] = (u8)filled, bad[33] = (u8)(filled >> 8), bad[34] = (u8)(filled >> 16), bad[35] = 0;
    q = parametersOf(bad, 5);
    EXPECT_FALSE(decideDosVolume(q.data(), (u32)q.size(), &v)) << m.options << ": no data area";
  }
  EXPECT_FALSE(decideDosVolume(nullptr, 0, nullptr));
}

TEST(DosVolumes, TheBiosDriveNumberOfARemovableVolume) {
  std::vector<u8> boot(512, 0);
  // A 1.44 MB floppy written by hand: 0x0B40 is 2880 sectors, with 18 per track and 2 heads.
  boot[11] = 0, boot[12] = 2, boot[13] = 1, boot[14] = 1, boot[16] = 2, boot[17] = 224, boot[19] = 0x40,
  boot[20] = 0x0B, boot[21] = 0xF0, boot[22] = 9, boot[24] = 18, boot[26] = 2;
  T_DosVolume v;
  std::vector<u8> p = parametersOf(boot, 7);
  ASSERT_TRUE(decideDosVolume(p.data(), (u32)p.size(), &v));
  EXPECT_EQ(v.biosDrive, 0);
  EXPECT_EQ(v.sectorCount, 2880u);
  // Only the media byte changes; the device type stays 7, yet the expected drive number moves from
  // 0 to 0x80.
  boot[21] = 0xF8;
  p = parametersOf(boot, 7);
  ASSERT_TRUE(decideDosVolume(p.data(), (u32)p.size(), &v));
  EXPECT_EQ(v.biosDrive, 0x80) << "media byte 0xF8";
  // The contents were accepted just above, so only the length can cause the refusal: 20 bytes end
  // at boot offset 30, before the 32-bit total.
  EXPECT_FALSE(decideDosVolume(p.data(), DOS_PARAMETERS_BPB + 20, &v)) << "a block too short";
}

// The sectors the medium holds: every sector of its format.
struct Medium {
  u32 format;
  std::vector<std::tuple<u8, u16, u16>> reads;
  static bool probe(void* context, u8 head, u16 sector, u16 cylinder) {
    Medium* m = (Medium*)context;
    m->reads.emplace_back(head, sector, cylinder);
    const T_FloppyFormat& f = floppyFormatTable[m->format];
    // Heads and cylinders count from 0 but sectors from 1, hence the one inclusive bound.
    return head < f.heads && sector <= f.sectorsPerTrack && cylinder < f.cylinders;
  }
};

TEST(DosVolumes, FloppyProbesFindTheMediumInTheDrive) {
  struct Case {
    u32 drive;
    u32 medium;
    bool readable;
    u32 found;
  } cases[] = {
      {3, 2, true, 2},   // 720 KB in a 1.44 MB drive
      {1, 0, true, 0},   // 360 KB in a 1.2 MB drive
      {3, 3, true, 3},   {4, 3, true, 3}, {4, 4, true, 4}, {1, 6, true, 6}, {0, 0, true, 0},
      {5, 7, true, 7},   {5, 5, true, 5},
      {3, 0, false, 3},  // a 360 KB medium in a 1.44 MB drive: its last sector does not read
  };
  for (const Case& c : cases) {
    Medium m{c.medium, {}};
    // Goes in as the drive's own format and comes back as the medium's.
    u32 format = c.drive;
    EXPECT_EQ(probeFloppyFormat(&format, Medium::probe, &m), c.readable) << c.drive << " " << c.medium;
    if (c.readable) {
      EXPECT_EQ(format, c.found) << c.drive << " " << c.medium;
    }
  }
  Medium m{2, {}};
  u32 format = 3;
  ASSERT_TRUE(probeFloppyFormat(&format, Medium::probe, &m));
  const T_FloppyFormat& f = floppyFormatTable[format];
  EXPECT_EQ((u64)f.sectorsPerTrack * f.heads * f.cylinders, 1440u);
  EXPECT_EQ(f.mediaDescriptor, 0xF9);
  // The last sector of the 720 KB format is tried first and reads; sector 18 then fails on a
  // 9-sector track, which rules out 1.44 MB. Reversing or dropping a probe breaks this check.
  EXPECT_EQ(m.reads, (std::vector<std::tuple<u8, u16, u16>>{{1, 9, 79}, {1, 18, 79}}));
  m = Medium{0, {}};
  format = 1;
  ASSERT_TRUE(probeFloppyFormat(&format, Medium::probe, &m));
  EXPECT_EQ(format, 0u);
  // 9 sectors, 2 heads and 40 cylinders.
  EXPECT_EQ((u64)floppyFormatTable[0].sectorsPerTrack * floppyFormatTable[0].heads * floppyFormatTable[0].cylinders,
            720u);
  format = 8;
  EXPECT_FALSE(probeFloppyFormat(&format, Medium::probe, &m)) << "format 8 is probed by its own geometry";
}

}  // namespace
