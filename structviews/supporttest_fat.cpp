// The FAT12, FAT16 and FAT32 detection tests: the boot sector checked field by field against
// the support's geometry and the limits of the FAT kind, then (FAT16, FAT32) the first sector
// of every FAT in use compared with the first one read and its clean-shutdown bit read.
// Every derived value comes from the FAT driver's own helpers, so that the test accepts what
// the driver accepts; sector numbers and sizes stay 64-bit.
#include "structviews/supporttest_fat.h"

#include <stdlib.h>
#include <string.h>

#include "views/display_host.h"
#include "structviews/view_builders.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/configured_support.h"
#include "fs/explore.h"
#include "fs/fat/fat_bootsector.h"
#include "structviews/supporttests.h"
#include "support/support_bloc.h"
#include "support/support_overlay.h"

namespace {

// These are the powers of two that fit in the one-byte field. Zero is not among them, so a cluster
// size that passes can be used as a divisor.
const u64 sectorsPerClusterValues[] = {1, 2, 4, 8, 16, 32, 64, 128};
// 240 and then 248 to 255; 241 to 247 are refused.
const u64 mediaValues[] = {240, 248, 249, 250, 251, 252, 253, 254, 255};

// The label texts of one kind: FAT12 and FAT16 pad them to 25 columns, FAT32 to 32.
class Labels {
 public:
  explicit Labels(u32 width) : width(width) {}
  // The name padded with blanks; valid until the next call.
  const char* operator()(const char* name) {
    // The buffer is overwritten by the next label, so a returned pointer must not be kept across
    // two calls.
    formatPaddedLabel(width, text, sizeof text, "%s", name);
    return text;
  }
  // "<label>: not checked (<why>)."
  const char* notChecked(const char* name, const char* why) {
    // The name is padded in a buffer of its own because text is the destination of the second
    // formatting and cannot also be its source.
    char padded[64];
    formatPaddedLabel(width, padded, sizeof padded, "%s", name);
    formatText(text, sizeof text, "%s: not checked (%s).", padded, why);
    return text;
  }

 private:
  u32 width;
  char text[128];
};

// Builds the support that reads through the layout of the given FAT kind. Widths other than 12 and
// 16 fall to FAT32, so the caller has to pass 12, 16 or 32. The caller releases the result.
SupportWithConfiguration* configuredSupport(u32 entryWidth, Support_Bloc* support,
                                            const SupportConfiguration* configuration) {
  switch (entryWidth) {
    case 12: return createFat12ConfiguredSupport(support, configuration);
    case 16: return createFat16ConfiguredSupport(support, configuration);
    default: return createFat32ConfiguredSupport(support, configuration);
  }
}

// The boot-sector checks, in the order the report lists them.
void checkBootSector(u32 entryWidth, const u8* bs, const Support_Bloc* support,
                     ExpectedValuesList* list) {
  bool fat32 = entryWidth == 32;
  Labels label(fat32 ? 32 : 25);
  u64 sectorSize = support->getSectorSize();
  u64 supportSectors = support->getSectorCount();

  u64 bytesPerSector = fatLe16(bs + FAT_BS_BYTES_PER_SECTOR);
  // The driver's sector size is the reference: a volume made for 4096-byte sectors fails on a
  // support of 512-byte sectors.
  list->add(new SimpleExpectedValue(label("Bytes per sector"), bytesPerSector, sectorSize,
                                    EXPECTED_INVALID));

  BasicArray<u64> clusterSizes(sizeof sectorsPerClusterValues / sizeof(u64),
                               sectorsPerClusterValues);
  // Kept in a variable because its result decides further down whether the cluster count can be
  // worked out.
  SetExpectedValue* sectorsPerCluster = new SetExpectedValue(
      label("Sectors per cluster"), bs[FAT_BS_SECTORS_PER_CLUSTER], clusterSizes,
      EXPECTED_INVALID);
  list->add(sectorsPerCluster);

  u64 reserved = fatLe16(bs + FAT_BS_RESERVED_SECTORS);
  // At least one reserved sector is needed, since sector 0 is the boot sector itself.
  list->add(new RangeExpectedValue(label("Reserved sectors"), reserved, 1, 65535,
                                   EXPECTED_INVALID));
  u64 fatCount = bs[FAT_BS_FAT_COUNT];
  list->add(new RangeExpectedValue(label("Number of FAT"), fatCount, 1, 255, EXPECTED_INVALID));
  if (fat32)
    list->add(new SimpleExpectedValue(label("FAT version"), fatLe16(bs + FAT_BS_FS_VERSION), 0,
                                      EXPECTED_INVALID));

  BasicArray<u64> media(sizeof mediaValues / sizeof(u64), mediaValues);
  list->add(new SetExpectedValue(label("Media descriptor"), bs[FAT_BS_MEDIA], media,
                                 EXPECTED_INVALID));

  // Track and head numbers are compared only when the support's access type is not 0; otherwise
  // the report has no line for them.
  if (support->getAccessType() != 0) {
    list->add(new SimpleExpectedValue(label("Sectors per track"),
                                      fatLe16(bs + FAT_BS_SECTORS_PER_TRACK),
                                      support->getSectorsPerTrack(), EXPECTED_INVALID));
    list->add(new SimpleExpectedValue(label("Heads per cylinder"), fatLe16(bs + FAT_BS_HEADS),
                                      support->getHeads(), EXPECTED_INVALID));
  }

  u64 shortCount = fatLe16(bs + FAT_BS_TOTAL16);
  u64 longCount = fatLe32(bs + FAT_BS_TOTAL32);
  // A 16-bit count that is not 0 takes precedence, and the 32-bit one must then be 0 or repeat it.
  // With a short count of 2880, a long count of 0 or 2880 passes and 5000 fails.
  if (shortCount != 0) {
    list->add(new RangeExpectedValue(label("Number of sectors (short)"), shortCount, 1,
                                     supportSectors, EXPECTED_INVALID));
    if (longCount != 0)
      list->add(new SimpleExpectedValue(label("Number of sectors (long)"), longCount, shortCount,
                                        EXPECTED_INVALID));
  } else {
    // The range starts at 1, so a boot sector with both counts at 0 fails here.
    list->add(new RangeExpectedValue(label("Number of sectors (long)"), longCount, 1,
                                     supportSectors, EXPECTED_INVALID));
  }

  // 41 is 0x29, the extended boot signature. FAT32 keeps it at another offset because its longer
  // parameter block pushes the field back.
  list->add(new SimpleExpectedValue(label("Additional information"),
                                    bs[fat32 ? FAT32_BS_EXT_SIGNATURE : FAT16_BS_EXT_SIGNATURE],
                                    41, EXPECTED_INVALID));
  u64 rootEntries = fatLe16(bs + FAT_BS_ROOT_ENTRIES);
  if (fat32) {
    // The FAT32 root directory is an ordinary cluster chain, so the fixed root entry count and the
    // 16-bit FAT size must both be 0. The real FAT size is checked further down from the 32-bit
    // field.
    list->add(new SimpleExpectedValue(label("Number of root entries"), rootEntries, 0,
                                      EXPECTED_INVALID));
    list->add(new SimpleExpectedValue(label("Number of sectors per FAT"),
                                      fatLe16(bs + FAT_BS_SECTORS_PER_FAT16), 0,
                                      EXPECTED_INVALID));
    // Without mirroring one FAT is active: the driver refuses one that is not there.
    if (fatLe16(bs + FAT_BS_EXT_FLAGS) & 0x80)
      list->add(new RangeExpectedValue(label("Active FAT"), fatActiveFat(bs, 32), 0,
                                       fatCount == 0 ? 0 : fatCount - 1, EXPECTED_INVALID));
  } else {
    list->add(new RangeExpectedValue(label("Number of root entries"), rootEntries, 1, 65535,
                                     EXPECTED_INVALID));
  }

  // The cluster count needs a valid cluster size, and a sector size for the root directory.
  const char* why = nullptr;
  // An invalid cluster size is named first; the sector size is looked at only when the cluster
  // size passed.
  if (sectorsPerCluster->check() == EXPECTED_INVALID)
    why = "wrong sectors per cluster";
  else if (bytesPerSector == 0)
    why = "wrong bytes per sector";
  // The checks that depend on the cluster count are replaced by messages of the same severity. The
  // list therefore stays invalid, and checkFatSectors will not use the sizes.
  if (why != nullptr) {
    list->add(new MessageExpectedValue(label.notChecked("Number of clusters", why),
                                       EXPECTED_INVALID));
    if (fat32)
      list->add(new MessageExpectedValue(label.notChecked("Root first cluster", why),
                                         EXPECTED_INVALID));
    list->add(new MessageExpectedValue(
        label.notChecked(fat32 ? "Number of sectors per FAT (long)" : "Number of sectors per FAT",
                         why),
        EXPECTED_INVALID));
  } else {
    // 0 when the data area starts past the end of the volume.
    u64 clusters = fatClusterCount(bs);
    // The three ranges follow one another without overlap, so the cluster count alone tells the
    // kinds apart. A volume of 5000 clusters fails as FAT12 (at most 4084), passes as FAT16 (4085
    // to 65524) and fails as FAT32 (at least 65525).
    u64 low = entryWidth == 12 ? 1 : entryWidth == 16 ? 4085 : 65525;
    u64 high = entryWidth == 12 ? 4084 : entryWidth == 16 ? 65524 : 268435444;
    list->add(new RangeExpectedValue(label("Number of clusters"), clusters, low, high,
                                     EXPECTED_INVALID));
    // Data clusters are numbered from 2, so the last one is the count plus 1: with 100000 clusters
    // the root may start at 2 to 100001.
    if (fat32)
      list->add(new RangeExpectedValue(label("Root first cluster"),
                                       fatLe32(bs + FAT_BS_ROOT_CLUSTER), 2, clusters + 1,
                                       EXPECTED_INVALID));
    // The table's bytes are rounded up to whole sectors: 10004 bytes need 20 sectors of 512. This
    // is a lower bound only, as a FAT may be larger than its clusters require.
    u64 needed = ceilDivU64(fatTableBytesNeeded(entryWidth, (u32)clusters), sectorSize);
    if (fat32)
      list->add(new RangeExpectedValue(label("Number of sectors per FAT (long)"),
                                       fatLe32(bs + FAT_BS_SECTORS_PER_FAT32), needed,
                                       4294967295u, EXPECTED_INVALID));
    else
      list->add(new RangeExpectedValue(label("Number of sectors per FAT"),
                                       fatLe16(bs + FAT_BS_SECTORS_PER_FAT16), needed, 65535,
                                       EXPECTED_INVALID));
  }

  // 43605 is 0xAA55, stored as the bytes 0x55 and 0xAA.
  list->add(new SimpleExpectedValue(label("Boot signature"), fatLe16(bs + FAT_BS_SIGNATURE),
                                    43605, EXPECTED_INVALID));
}

// The clean-shutdown bit of FAT entry 1 in the first sector of a FAT.
ExpectedValue* dirtyFlag(u32 entryWidth, const u8* sector) {
  // FAT16 entry 1 is bytes 2 and 3, with the flag in its bit 15, hence bit 7 of byte 3. FAT32
  // entry 1 is bytes 4 to 7, with the flag in bit 27, hence bit 3 of byte 7. A set bit means a
  // clean shutdown, so the expected value is the mask itself.
  u64 value = entryWidth == 16 ? (sector[3] & 128) : (sector[7] & 8);
  return new SimpleExpectedValue("Dirty flag value", value, entryWidth == 16 ? 128 : 8,
                                 EXPECTED_READ_ONLY);
}

// The first sector of every FAT in use, after the boot sector's list.
void checkFatSectors(u32 entryWidth, const u8* bs, Support_Bloc* support,
                     ExpectedValuesList* bootList, ExpectedValuesLists* lists) {
  // Where the FATs lie comes from the boot sector, so nothing is read once one of its checks
  // failed. A boot sector that could not be read ends here too, because its message is invalid as
  // well.
  if (bootList->getWorstResult() == EXPECTED_INVALID) {
    ExpectedValuesList* list =
        new ExpectedValuesList("First sector of FAT", 0, nullptr, 0, nullptr, 0, 0);
    list->add(new MessageExpectedValue("Not checked as boot sector is not valid.",
                                       EXPECTED_INVALID));
    lists->add(list);
    return;
  }
  u32 sectorSize = support->getSectorSize();
  u64 reserved = fatLe16(bs + FAT_BS_RESERVED_SECTORS);
  u64 sectorsPerFat = fatSectorsPerFat(bs);
  // The driver's helpers choose the FATs to look at: a first of 1 with one in use means that only
  // the second FAT is read.
  u32 first = fatActiveFat(bs, entryWidth);
  u32 used = fatUsedFatCount(bs, entryWidth);
  // Widths other than 16 mean FAT32 here, as the caller leaves FAT12 out.
  ViewAsBuilder builder = entryWidth == 16 ? createFat16FatView : createFat32FatView;
  // The first sector successfully read, against which the later ones are compared. It points into
  // a buffer already handed to a list and must not be freed here.
  const u8* reference = nullptr;
  u8* buffer = nullptr;
  for (u32 i = 0; i < used; i++) {
    // Widened before the multiplication so that a large FAT size cannot wrap. With 32 reserved
    // sectors and 1000 sectors per FAT, the second FAT starts at 32 + 1 * 1000 = 1032.
    u64 sector = reserved + (u64)(first + i) * sectorsPerFat;
    // A new buffer is needed only after the previous one went to a list; after a failed read the
    // same one is used again.
    if (buffer == nullptr) buffer = (u8*)allocateMemory(sectorSize);
    // An unreadable FAT gets no list of its own. The closing list after the loop speaks up when
    // none could be read.
    if (!support->readSectors(sector, 1, buffer, nullptr)) continue;
    char title[48];
    formatText(title, sizeof title, "First sector of FAT %u", first + i + 1);
    ExpectedValuesList* list =
        new ExpectedValuesList(title, sector, buffer, sectorSize, builder, 0, 1);
    u8* read = buffer;
    // The list holds the buffer from now on. Clearing the pointer keeps the next read and the
    // final free away from it.
    buffer = nullptr;
    if (reference == nullptr) {
      list->add(dirtyFlag(entryWidth, read));
      reference = read;
    } else if (memcmp(read, reference, sectorSize) != 0) {
      // The dirty flag is not added for a copy that differs from the reference.
      list->add(new MessageExpectedValue("FAT differs.", EXPECTED_INVALID));
    } else {
      list->add(dirtyFlag(entryWidth, read));
    }
    lists->add(list);
  }
  // Not null only when the last read failed; freeing null does nothing.
  free(buffer);
  if (reference == nullptr) {
    ExpectedValuesList* list =
        new ExpectedValuesList("First sector of FAT", 0, nullptr, 0, nullptr, 0, 0);
    list->add(new MessageExpectedValue("Cannot read first sector of FAT for all FATs.",
                                       EXPECTED_INVALID));
    lists->add(list);
  }
}

}  // namespace

// Builds the configured support, reads its first sector, checks the fields, then for FAT16 and
// FAT32 goes on to the FAT sectors. Each failure on the way becomes a message in a list, so the
// caller gets a result to show in every case.
ExpectedValuesLists* testFatDetectionOn(u32 entryWidth, Support_Bloc* support,
                                        const SupportConfiguration* configuration) {
  ExpectedValuesLists* lists = new ExpectedValuesLists();
  SupportWithConfiguration* configured =
      support != nullptr ? configuredSupport(entryWidth, support, configuration) : nullptr;
  // 0 when there is no configured support, so one test covers both early exits and the message
  // then tells them apart.
  u32 sectorSize = configured != nullptr ? configured->getSectorSize() : 0;
  // A boot sector spans one sector of at least 512 bytes.
  if (sectorSize < 512) {
    ExpectedValuesList* list = new ExpectedValuesList("Boot sector", 0, nullptr, 0, nullptr, 0, 0);
    list->add(new MessageExpectedValue(configured != nullptr ? "Too small sector size."
                                                             : "Unable to read boot sector.",
                                       EXPECTED_INVALID));
    lists->add(list);
    exploreOverlayRelease(configured);
    return lists;
  }
  u8* bs = (u8*)allocateMemory(sectorSize);
  // Gives the view defined bytes even when the read fails.
  memset(bs, 0, sectorSize);
  ExpectedValuesList* bootList = new ExpectedValuesList(
      "Boot sector", 0, bs, sectorSize,
      entryWidth == 32 ? createFat32BootSectorView : createFat1216BootSectorView, 0, 1);
  // Added before it is filled: the checks below go on writing to it through bootList.
  lists->add(bootList);
  if (!configured->readSectors(0, 1, bs, nullptr)) {
    bootList->add(new MessageExpectedValue("Unable to read boot sector.", EXPECTED_INVALID));
  } else {
    // The configured support is passed on, not the caller's, so the sector size and count compared
    // are those the driver sees.
    checkBootSector(entryWidth, bs, configured, bootList);
  }
  // A FAT12 test ends with the boot sector.
  if (entryWidth != 12) checkFatSectors(entryWidth, bs, configured, bootList, lists);
  exploreOverlayRelease(configured);
  return lists;
}

namespace {

// Without a display the test runs on a null support, which gives the list saying that the boot
// sector cannot be read instead of a null result.
ExpectedValuesLists* onDisplay(u32 entryWidth, DisplayHost* display) {
  if (display == nullptr) return testFatDetectionOn(entryWidth, nullptr, nullptr);
  return testFatDetectionOn(entryWidth, display->getSupport(), &display->getCurrentConfiguration());
}

}  // namespace

ExpectedValuesLists* testFat12Detection(DisplayHost* display) { return onDisplay(12, display); }
ExpectedValuesLists* testFat16Detection(DisplayHost* display) { return onDisplay(16, display); }
ExpectedValuesLists* testFat32Detection(DisplayHost* display) { return onDisplay(32, display); }
