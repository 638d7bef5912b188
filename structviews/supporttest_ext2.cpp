// The ext2 detection test: the superblock against the support and the features the program
// handles, then every range of group descriptor blocks and, where the volume keeps them,
// every descriptor's checksum.
#include "structviews/supporttest_ext2.h"

#include <stdlib.h>
#include <string.h>

#include "support/support_config.h"
#include "views/display_host.h"
#include "structviews/view_builders.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/configured_support.h"
#include "fs/explore.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/descriptors.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/superblock.h"
#include "structviews/supporttests.h"
#include "support/support_bloc.h"
#include "support/support_overlay.h"

namespace {

// The incompatible features the program handles: file type in directory entries, needs
// recovery, meta block groups, extents, 64-bit, multiple-mount protection, flexible block
// groups, inline data and encryption (the driver's readable set).
const u64 INCOMPAT_ALLOWED = 99286;
// The build stops if this mask and the driver's differ, so a feature added to the driver's
// readable set has to be added to the test's constant in the same change.
static_assert(INCOMPAT_ALLOWED == EXT2_INCOMPAT_READABLE, "the test accepts what the driver reads");

// Descriptor blocks read at once past the part a list keeps.
const u64 READ_CHUNK_BYTES = 1u << 20;

// A check label padded to its column ("%-31s").
struct Label {
  // Holds the padded text only as long as the Label object lives. The callers build it as a
  // temporary, so the pointer it converts to is valid just until the end of that statement.
  char text[96];
  Label(const char* name, u32 width = 31) { formatPaddedLabel(width, text, sizeof text, "%s", name); }
  operator const char*() const { return text; }
};

// "<label>: not checked (<why>)".
void notChecked(ExpectedValuesList* list, const char* name, const char* why) {
  // The explicit cast on the label matters: a variadic call would not apply the conversion
  // operator by itself. The entry counts as EXPECTED_INVALID, so a check that cannot be made
  // blocks the descriptor walk just as a failed one does.
  char text[160];
  formatText(text, sizeof text, "%s: not checked (%s)", (const char*)Label(name), why);
  list->add(new MessageExpectedValue(text, EXPECTED_INVALID));
}

// Adds an equality check. With the default code a mismatch makes the whole list invalid; a caller
// passes another code when a mismatch should not stop the later reads.
void simple(ExpectedValuesList* list, const char* name, u64 value, u64 expected,
            u32 code = EXPECTED_INVALID) {
  list->add(new SimpleExpectedValue(Label(name), value, expected, code));
}

// Adds a check with both bounds included. The width is a parameter because the descriptor checks
// pad their labels to 32 columns and the superblock checks to 31.
void range(ExpectedValuesList* list, const char* name, u64 value, u64 min, u64 max, u32 width = 31) {
  list->add(new RangeExpectedValue(Label(name, width), value, min, max, EXPECTED_INVALID));
}

// Gives 0 for a power of two and the leftover bits otherwise: 256 & 255 is 0, while 192 & 191 is
// 128. Zero also gives 0, so each use stands beside a range check that refuses a size of 0.
u64 powerOfTwoTest(u64 size) { return (u16)((size - 1) & size); }

// --- superblock ----------------------------------------------------------------------------

struct T_SuperInfo {
  // The superblock bytes have to be in place before checkSuperblock() runs. That function derives
  // the other fields from them, and DescriptorWalk reads both.
  u8 sb[EXT2_SUPERBLOCK_BYTES];
  u32 blockSize;   // 1024 << (log mod 32), in 32 bits: 0 once it overflows
  u32 descriptorSize;
  u64 blockCount;
  u64 groups;
};

// Adds one entry per rule to the list and fills the derived sizes in info as it goes. It does not
// stop at the first failure, so a divisor taken from the disk is tested for zero before it is
// used. The caller decides from the worst result whether the derived sizes may be used for
// reading.
void checkSuperblock(ExpectedValuesList* list, T_SuperInfo& info, const Support_Bloc* support,
                     bool ownDirtyMark) {
  const u8* sb = info.sb;
  u32 sectorSize = support->getSectorSize();
  u32 logBlock = ext2LogBlockSize(sb);
  // The modulo keeps the shift count below the width of the type, as a larger shift is undefined
  // in C++. A log of 2 gives 4096; a log of 22 gives 2^32, which wraps to 0 and fails the range
  // check on the block size.
  u32 bs = 1024u << (logBlock % 32);
  info.blockSize = bs;
  u64 blockCount = ext2BlocksCount(sb);
  info.blockCount = blockCount;
  u32 bpg = ext2BlocksPerGroup(sb);
  u32 ipg = ext2InodesPerGroup(sb);
  u32 revision = ext2Revision(sb);
  u32 compat = ext2Compat(sb), incompat = ext2Incompat(sb), roCompat = ext2RoCompat(sb);
  bool metadataCsum = (roCompat & EXT2_RO_COMPAT_METADATA_CSUM) != 0;

  simple(list, "Superblock signature", ext2Get16(sb + EXT2_SB_SIGNATURE), EXT2_SIGNATURE);
  range(list, "Block size", bs, sectorSize, 65536);
  simple(list, "Block alignment % sector size", sectorSize ? bs % sectorSize : bs, 0);
  simple(list, "Fragment size", ext2Get32(sb + EXT2_SB_LOG_FRAGMENT_SIZE), logBlock);
  simple(list, "Fragments per group", ext2Get32(sb + EXT2_SB_FRAGMENTS_PER_GROUP), bpg);
  range(list, "Blocks per group", bpg, 1, (u64)bs * 8);
  simple(list, "Blocks per group % 8", bpg & 7, 0);
  range(list, "Inodes per group", ipg, 1, (u64)bs * 8);
  simple(list, "Inodes per group % 8", ipg & 7, 0);
  // With a block count of 0 the upper bound is held at 0. Subtracting 1 would wrap to the largest
  // 64-bit value and let every first data block pass.
  range(list, "First data block", ext2FirstDataBlock(sb), 0, blockCount ? blockCount - 1 : 0);

  u64 groups = ext2GroupCount(sb);
  info.groups = groups;
  if (bpg != 0) {
    range(list, "Number of groups", groups, 1, 4294967295ull);
    // A product past 64 bits can equal no 32-bit inode count.
    u64 inodes = groups <= ~0ull / (ipg ? ipg : 1) ? groups * ipg : ~0ull;
    simple(list, "Number of inodes", inodes, ext2InodesCount(sb));
  } else {
    notChecked(list, "Number of groups", "invalid number of blocks per group");
    notChecked(list, "Number of inodes", "invalid number of blocks per group");
  }

  range(list, "Version", revision, 0, 1);
  // 32 bytes is the descriptor size unless the 64-bit feature is set; only then is the size field
  // of the superblock used.
  u32 descriptorSize = 32;
  // Revision 0 has no feature flags and a fixed inode size of 128 bytes, hence the literal in the
  // last check of this branch.
  if (revision == 0) {
    simple(list, "Incompatibility flags", incompat, 0);
    simple(list, "Compatibility flags", compat, 0);
    simple(list, "Read compatibility flags", roCompat, 0);
    simple(list, "Block size % inode size", bs % 128, 0);
  } else if (revision == 1) {
    list->add(new MaskExpectedValue(Label("Incompatibility flags"), incompat, INCOMPAT_ALLOWED,
                                    EXPECTED_INVALID));
    // The mask covers all 32 bits, so unknown flags do not fail here or in the read compatibility
    // entry below. Only an unknown incompatible flag forbids reading the volume.
    list->add(new MaskExpectedValue(Label("Compatibility flags"), compat, 4294967295ull,
                                    EXPECTED_INVALID));
    list->add(new MaskExpectedValue(Label("Read compatibility flags"), roCompat, 4294967295ull,
                                    EXPECTED_INVALID));
    if (compat & EXT2_COMPAT_RESIZE_INODE) {
      // Comparing the masked value with 1 works because sparse superblocks are bit 0 of the read
      // compatibility flags. A flag at another bit would need its own value as the expected one.
      simple(list, "Resize inode needs sparsesuper", roCompat & EXT2_RO_COMPAT_SPARSE_SUPER, 1);
      simple(list, "Resize inode not with metaBG", incompat & EXT2_INCOMPAT_META_BG, 0);
      if (incompat & EXT2_INCOMPAT_64BIT)
        range(list, "Resize inode limit to 32 bits", blockCount, 0, 4294967295ull);
      else
        simple(list, "Resize inode not with 64 bits", incompat & EXT2_INCOMPAT_64BIT, 0);
    }
    if (incompat & EXT2_INCOMPAT_64BIT) {
      u32 size = ext2Get16(sb + EXT2_SB_DESCRIPTOR_SIZE);
      range(list, "Group descriptor size", size, 64, 1024);
      simple(list, "Group descriptor size pow. of 2", powerOfTwoTest(size), 0);
      // Stored even when the two checks above fail, so it can be 0 here. The divisions further
      // down test for that.
      descriptorSize = size;
    }
    u32 inodeSize = ext2Get16(sb + EXT2_SB_INODE_SIZE);
    // Two accepted ranges: exactly 128, or 132 and above. Together with the power of two check
    // below, 256 passes, 130 fails the ranges and 192 fails the power of two.
    BasicArray<u64> lower, upper;
    lower.add(128);
    upper.add(128);
    lower.add(132);
    upper.add(4294967295ull);
    list->add(new MultiRangeExpectedValue(Label("Inode size"), inodeSize, lower, upper, 0,
                                          EXPECTED_INVALID));
    simple(list, "Inode size power of 2", powerOfTwoTest(inodeSize), 0);
    if (inodeSize != 0)
      simple(list, "Block size % inode size", bs % inodeSize, 0);
    else
      notChecked(list, "Block size % inode size", "invalid inode size");
    // The value is masked down to the two checksum bits, so other read compatibility flags cannot
    // disturb the comparison with both bits set together.
    list->add(new NotExpectedValue(Label("At most one checksum kind"),
                                   roCompat & (EXT2_RO_COMPAT_METADATA_CSUM | EXT2_RO_COMPAT_GDT_CSUM),
                                   EXT2_RO_COMPAT_METADATA_CSUM | EXT2_RO_COMPAT_GDT_CSUM,
                                   EXPECTED_INVALID));
    if (incompat & EXT2_INCOMPAT_CSUM_SEED)
      simple(list, "Cksum seed needs metadata cksum", metadataCsum ? 1 : 0, 1);
    if (metadataCsum) {
      simple(list, "Metadata checksum on Linux only", ext2CreatorOs(sb), EXT2_OS_LINUX);
      simple(list, "Metadata checksum type", sb[EXT2_SB_CHECKSUM_TYPE], 1);
    }
    if (ext2CreatorOs(sb) == EXT2_OS_HURD) {
      simple(list, "Hurd unsup. incompatibility", incompat & (EXT2_INCOMPAT_FILETYPE | EXT2_INCOMPAT_64BIT), 0);
      simple(list, "Hurd unsup. read compatibility", roCompat & EXT2_RO_COMPAT_HUGE_FILE, 0);
    }
  }
  // An unknown revision leaves 0 here, as the default of 32 would claim a layout that was never
  // established.
  info.descriptorSize = revision > 1 ? 0 : descriptorSize;

  if (revision > 1 || descriptorSize == 0) {
    notChecked(list, "Block size % group desc. size", "invalid group descriptors size");
    notChecked(list, "Group descriptors total size", "invalid group descriptors size");
  } else {
    simple(list, "Block size % group desc. size", bs % descriptorSize, 0);
    // Descriptors per block, rounded down: 4096 / 64 is 64. With 130 groups the rounding up below
    // gives (130 + 63) / 64 = 3 blocks, which is 12288 bytes.
    u64 perBlock = bs / descriptorSize;
    if (bpg != 0 && perBlock != 0) {
      // The group count is below 2^64 / 1 and a block at most 2^31: no overflow in 64 bits
      // once the block count is divided by a non-zero group size.
      u64 blocks = (groups + perBlock - 1) / perBlock;
      // Saturates instead of wrapping, so a product too large for 64 bits still fails the upper
      // bound of the next line.
      u64 bytes = blocks <= ~0ull / bs ? blocks * bs : ~0ull;
      range(list, "Group descriptors total size", bytes, bs, 4294967295ull);
    } else {
      notChecked(list, "Group descriptors total size", "invalid block/group/desc. size");
    }
  }

  // Becomes 0 when the sector size is unknown or the block is smaller than a sector, and the block
  // count is then reported as not checked. With 4096-byte blocks on 512-byte sectors it is 8, so a
  // support of 8000 sectors holds at most 1000 blocks.
  u32 sectorsPerBlock = sectorSize ? bs / sectorSize : 0;
  if (sectorsPerBlock != 0)
    range(list, "Number of blocks", blockCount, 1, support->getSectorCount() / sectorsPerBlock);
  else
    notChecked(list, "Number of blocks", "invalid block size");
  // A missing clean bit is reported as valid when this program set the volume dirty itself.
  // Otherwise it gives EXPECTED_READ_ONLY, which is not EXPECTED_INVALID, so a dirty volume still
  // has its descriptors examined.
  if (ownDirtyMark && !(ext2State(sb) & EXT2_STATE_CLEAN))
    list->add(new MessageExpectedValue(
        "File system state is dirty as this program is writing the volume.", EXPECTED_VALID));
  else
    simple(list, "Dirty flag in file system state", ext2State(sb) & EXT2_STATE_CLEAN, 1, EXPECTED_READ_ONLY);
  if (metadataCsum)
    simple(list, "Checksum value", ext2Get32(sb + EXT2_SB_CHECKSUM), ext2SuperBlockChecksum(sb));
}

// --- group descriptors ---------------------------------------------------------------------

ExpectedValuesList* groupList(u64 group) {
  // The list starts without position or data. run() attaches the blocks to the list that opens a
  // listed range; the lists of the other groups in that range keep only their checks.
  char title[64];
  formatText(title, sizeof title, "Group descriptor for group %I64u", group);
  return new ExpectedValuesList(title, 0, nullptr, 0, nullptr, 0, 1);
}

// A wrong checksum found past the listed groups, kept until its range proved readable.
struct T_WrongChecksum {
  u64 group;
  u64 stored;
  u64 computed;
};

// Goes through the descriptor table range by range, as the layout function describes it. Groups
// get a list each while the budget of ext2TestListedGroups lasts, and the later ones share one
// summary list. It keeps references to the lists and to info, so both must outlive it, and it is
// meant for a superblock that passed its checks.
class DescriptorWalk {
 public:
  DescriptorWalk(ExpectedValuesLists* lists, T_SuperInfo& info, Support_Bloc* support,
                 T_Ext2GroupLayout layout)
      : lists(lists), info(info), support(support), layout(layout) {
    const u8* sb = info.sb;
    if (ext2RoCompat(sb) & EXT2_RO_COMPAT_METADATA_CSUM) {
      // The seed is computed once here because it depends only on the superblock; the group number
      // is mixed in for each descriptor by computed(). In the older scheme it is the CRC16 of the
      // 16 UUID bytes, started from 0xFFFF.
      kind = EXT2_DESC_CHECKSUM_CRC32C;
      seed = ext2ChecksumSeed(sb);
    } else if (ext2RoCompat(sb) & EXT2_RO_COMPAT_GDT_CSUM) {
      kind = EXT2_DESC_CHECKSUM_CRC16;
      seed = crc16(0xFFFF, sb + EXT2_SB_UUID, 16);
    }
    blockSize = info.blockSize;
    descriptorSize = info.descriptorSize;
    // The superblock checks passed: both divisions are by non-zero sizes of at most the block.
    perBlock = descriptorSize ? blockSize / descriptorSize : 0;
    sectorsPerBlock = support->getSectorSize() ? blockSize / support->getSectorSize() : 0;
  }
  ~DescriptorWalk() {
    // Frees only the read buffer. The summary list is handed over by finish(), which run() reaches
    // on every path out of its loop.
    free(chunk);
  }
  DescriptorWalk(const DescriptorWalk&) = delete;
  DescriptorWalk& operator=(const DescriptorWalk&) = delete;

  void run();

 private:
  bool listing() const { return listed < ext2TestListedGroups; }
  // Each list made here uses up one unit of the budget. Ranges past the budget call groupList()
  // directly so that they are not counted.
  ExpectedValuesList* newGroupList(u64 group) {
    listed++;
    return groupList(group);
  }
  ExpectedValuesList* summaryList();
  void keep(ExpectedValuesList* list) { if (list) lists->add(list); }
  bool readRange(u64 first, u64 number, u8* kept, u64 keptBlocks, u64 firstGroup, u64 from,
                 u64 to, BasicArray<T_WrongChecksum>* wrong, u64* wrongCount);
  // Narrowing the group to 32 bits loses nothing, since the superblock test limits the number of
  // groups to 4294967295.
  u16 computed(u8* descriptor, u64 group) {
    Ext2Desc d(descriptor, descriptorSize, (u32)group, seed, kind);
    return d.checksum();
  }
  // The checksum is the last 16-bit field of the 32-byte base descriptor, so the same offset
  // serves the larger descriptors too.
  static u16 stored(const u8* descriptor) { return ext2Get16(descriptor + 30); }
  void finish();

  ExpectedValuesLists* lists;
  T_SuperInfo& info;
  Support_Bloc* support;
  T_Ext2GroupLayout layout;
  u32 kind = EXT2_DESC_CHECKSUM_NONE;
  u32 seed = 0;
  u32 blockSize, descriptorSize, perBlock, sectorsPerBlock;
  u64 listed = 0;
  // The closing list of the groups past the listed ones.
  ExpectedValuesList* summary = nullptr;
  // Kept apart from the summary pointer: the first unlisted group is recorded as soon as it is
  // met, while the list itself is created only when there is something to put in it.
  bool summaryBegun = false;
  u64 summaryFirst = 0, summaryChecked = 0, summaryWrong = 0, summaryLines = 0;
  u8* chunk = nullptr;
  u64 chunkBytes = 0;
};

ExpectedValuesList* DescriptorWalk::summaryList() {
  // Created on first use. The title is built from summaryFirst, so that field must be set before
  // any call.
  if (summary == nullptr) {
    char title[96];
    formatText(title, sizeof title, "Group descriptors for groups %I64u-%I64u", summaryFirst,
               info.groups - 1);
    summary = new ExpectedValuesList(title, 0, nullptr, 0, nullptr, 0, 1);
  }
  return summary;
}

// Reads blocks [first, first + number) chunk by chunk: the first keptBlocks into `kept`,
// the others only to check the checksums of groups from..to (those past the listed ones)
// into `wrong`. False as soon as a read fails.
bool DescriptorWalk::readRange(u64 first, u64 number, u8* kept, u64 keptBlocks, u64 firstGroup,
                               u64 from, u64 to, BasicArray<T_WrongChecksum>* wrong,
                               u64* wrongCount) {
  if (keptBlocks > 0) {
    for (u64 done = 0; done < keptBlocks;) {
      u64 n = keptBlocks - done;
      // At least one block per read, otherwise the loop would not advance. With 4096-byte blocks a
      // read takes 256 blocks, so 600 kept blocks are read as 256, 256 and 88.
      u64 most = READ_CHUNK_BYTES / blockSize ? READ_CHUNK_BYTES / blockSize : 1;
      if (n > most) n = most;
      if (!support->readSectors((first + done) * sectorsPerBlock, (u32)(n * sectorsPerBlock),
                                kept + done * blockSize, nullptr))
        return false;
      done += n;
    }
  }
  if (keptBlocks >= number) return true;
  u64 most = READ_CHUNK_BYTES / blockSize ? READ_CHUNK_BYTES / blockSize : 1;
  // Allocated once and reused for later ranges, which works because the block size stays the same
  // throughout the walk.
  if (chunk == nullptr) {
    chunkBytes = most * blockSize;
    chunk = (u8*)allocateMemory(chunkBytes);
  }
  for (u64 block = keptBlocks; block < number;) {
    u64 n = number - block;
    if (n > most) n = most;
    if (!support->readSectors((first + block) * sectorsPerBlock, (u32)(n * sectorsPerBlock), chunk,
                              nullptr))
      return false;
    if (kind != EXT2_DESC_CHECKSUM_NONE) {
      // Turns a block index within the range into a group number. With 64 descriptors per block
      // and a range starting at group 0, block 256 begins at group 16384.
      u64 chunkFirst = firstGroup + block * perBlock;
      u64 chunkEnd = chunkFirst + n * perBlock;  // past the chunk's last group
      u64 d = from > chunkFirst ? from : chunkFirst;
      for (; d < chunkEnd && d <= to; d++) {
        u8* descriptor = chunk + (d - chunkFirst) * descriptorSize;
        u16 c = computed(descriptor, d);
        if (c != stored(descriptor)) {
          // Only the first failures are stored, which bounds the memory used on a badly damaged
          // table; the counter goes on so that the total stays exact.
          if (*wrongCount < ext2TestListedFailures) wrong->add(T_WrongChecksum{d, stored(descriptor), c});
          (*wrongCount)++;
        }
      }
    }
    block += n;
  }
  return true;
}

// For each range it asks the layout for the location, checks that location, reads the blocks, then
// reports. The order matters: nothing is read before the location proved to be inside the volume,
// and checksum results are reported only once the whole range was read.
void DescriptorWalk::run() {
  const u8* sb = info.sb;
  u64 groups = info.groups;
  u64 totalBlocks = ext2DescriptorBlockCount(sb);
  u64 firstDataBlock = ext2FirstDataBlock(sb);
  u64 blockCount = info.blockCount;
  u64 blocksDone = 0;
  u64 g = 0;
  // Without a usable block or sector ratio the loop is skipped, as the divisions and sector
  // addresses below depend on both.
  if (perBlock == 0 || sectorsPerBlock == 0) groups = 0;
  while (g < groups) {
    // Past the listed groups a range's checks go to a list of their own that is kept only
    // when they fail.
    bool listedRange = listing();
    if (!listedRange && !summaryBegun) {
      summaryBegun = true;
      summaryFirst = g;
    }
    ExpectedValuesList* list = listedRange ? newGroupList(g) : groupList(g);
    u64 first = 0, firstGroup = 0, lastGroup = 0;
    u32 number = 0, reserved = 0;
    // The layout receives group g and answers with the first block, the number of blocks and the
    // groups they describe. A refusal ends the walk, since there is then no known place to
    // continue from.
    if (!layout(sb, g, &first, &number, &reserved, &firstGroup, &lastGroup)) {
      list->add(new MessageExpectedValue("Group without group descriptors.", EXPECTED_INVALID));
      keep(list);
      break;
    }
    // The upper bound is what remains of the table after the ranges already passed, so the ranges
    // together cannot exceed the total. The minimum of 1 also covers the "number - 1" in the last
    // block check, which would otherwise step back before the first block.
    range(list, "Number of blocks for descriptors", number, 1, totalBlocks - blocksDone, 32);
    range(list, "First block for descriptors", first, firstDataBlock, blockCount - 1, 32);
    range(list, "Last block for descriptors", first + number - 1, firstDataBlock, blockCount - 1, 32);
    // The driver reads the whole table in one piece and refuses one larger than this.
    u64 table = (blocksDone + number) * (u64)blockSize;
    range(list, "Descriptor table bytes read", table, blockSize, EXT2_MAX_DESCRIPTOR_TABLE_BYTES, 32);
    if (list->getWorstResult() == EXPECTED_INVALID) {
      list->add(new MessageExpectedValue("Group descriptors not read      : invalid location",
                                         EXPECTED_INVALID));
      // Kept even for a range past the listed groups, because this failure ends the walk and has
      // to be shown.
      keep(list);
      break;
    }

    // The groups the range describes that the walk has not passed yet, bounded by what its
    // blocks hold and by the group count.
    u64 span = (u64)number * perBlock;
    // Last group the blocks have room for, saturated against overflow. One block of 64 descriptors
    // starting at group 0 gives 63; with only 40 groups on the volume the clamps below reduce the
    // end to 39.
    u64 holds = firstGroup > ~0ull - span ? ~0ull : firstGroup + span - 1;
    u64 to = lastGroup < holds ? lastGroup : holds;
    if (to > groups - 1) to = groups - 1;
    u64 from = firstGroup > g ? firstGroup : g;
    // The first of them get lists while the budget lasts (g's own is counted already).
    u64 listable = 0;
    if (listedRange) {
      listable = ext2TestListedGroups > listed ? ext2TestListedGroups - listed : 0;
      // newGroupList(g) has already taken g's unit from the budget, so it is given back here when
      // g is itself the first group to list.
      if (from == g) listable++;
    }
    bool anyListed = from <= to && listable > 0;
    // Written as a difference so that a large end cannot overflow. From group 10 with 3 listable
    // groups, an end of 73 gives 12 and an end of 11 gives 11.
    u64 listedTo = anyListed ? (to - from < listable ? to : from + listable - 1) : 0;
    u64 unlistedFrom = anyListed ? listedTo + 1 : from;
    if (unlistedFrom <= to && !summaryBegun) {
      summaryBegun = true;
      summaryFirst = unlistedFrom;
    }
    // A listed range keeps the blocks that hold its listed groups (at least its first).
    u64 keptBlocks = 0;
    if (listedRange) {
      // Counts blocks from the start of the range, not from the first listed group, because the
      // buffer begins at firstGroup. For group 99 in a range starting at 0 with 64 descriptors per
      // block, 99 / 64 + 1 gives 2 blocks.
      keptBlocks = anyListed ? (listedTo - firstGroup) / perBlock + 1 : 1;
      if (keptBlocks > number) keptBlocks = number;
      u64 bytes = keptBlocks * blockSize;
      // The buffer is attached before it is filled; readRange() then writes into it through
      // getData(). The position is given in sectors, hence the factor.
      list->setPosition(first * sectorsPerBlock, (u8*)allocateMemory(bytes), bytes, 1);
      list->setViewBuilder(createExt2GroupDescriptorsView, g);
    }
    BasicArray<T_WrongChecksum> wrong;
    u64 wrongCount = 0;
    // For an unlisted range keptBlocks is 0, so readRange() does not touch the destination pointer
    // and the list needs no buffer.
    bool read = readRange(first, number, list->getData(), keptBlocks, firstGroup, unlistedFrom, to,
                          &wrong, &wrongCount);
    if (!read) {
      if (listedRange) {
        list->add(new MessageExpectedValue("Unable to read group descriptors.", EXPECTED_INVALID));
        keep(list);
      } else {
        // The list of an unlisted range held only location checks that passed, so it is dropped
        // and the read failure goes to the shared summary instead.
        delete list;
        ExpectedValuesList* s = summaryList();
        char text[128];
        formatText(text, sizeof text, "Unable to read group descriptors of groups %I64u-%I64u.", from,
                   to);
        if (summaryLines < ext2TestListedFailures) s->add(new MessageExpectedValue(text, EXPECTED_INVALID));
        // Counted even when the line above was left out, so that finish() can tell that there were
        // more.
        summaryLines++;
      }
    } else {
      if (!listedRange) delete list;
      // The list that receives the next check. It starts as the range's own list and is handed
      // over each time the loop moves to another group.
      ExpectedValuesList* current = listedRange ? list : nullptr;
      if (anyListed) {
        for (u64 d = from; d <= listedTo; d++) {
          if (d != g) {
            keep(current);
            current = newGroupList(d);
          }
          if (kind != EXT2_DESC_CHECKSUM_NONE) {
            // Reads from the range's list even after that list was handed over, so adding it to
            // the result must leave it and its data alive. Group 70 in a range starting at 64 with
            // 32-byte descriptors lies at byte 192.
            u8* descriptor = list->getData() + (d - firstGroup) * descriptorSize;
            current->add(new SimpleExpectedValue(Label("Group descriptor checksum", 32), stored(descriptor),
                                                 computed(descriptor, d), EXPECTED_INVALID));
          } else {
            current->add(new MessageExpectedValue("No additional check.", EXPECTED_VALID));
          }
        }
      }
      keep(current);
      if (unlistedFrom <= to) {
        summaryChecked += to - unlistedFrom + 1;
        if (wrongCount > 0) {
          ExpectedValuesList* s = summaryList();
          for (size_t i = 0; i < wrong.getCount(); i++) {
            if (summaryLines >= ext2TestListedFailures) break;
            char name[64];
            formatText(name, sizeof name, "Group descriptor checksum %I64u", wrong[i].group);
            s->add(new SimpleExpectedValue(name, wrong[i].stored, wrong[i].computed, EXPECTED_INVALID));
            summaryLines++;
          }
          summaryLines += wrongCount - wrong.getCount();
          summaryWrong += wrongCount;
        }
      }
    }
    blocksDone += number;
    // Always forward, whatever the layout answered.
    u64 next = lastGroup + 1 > g + 1 ? lastGroup + 1 : g + 1;
    // When the last group is the largest 64-bit value, adding 1 wraps to 0 and the line above
    // would move only one group on; the walk ends instead.
    if (lastGroup == ~0ull) next = groups;
    g = next;
  }
  finish();
}

void DescriptorWalk::finish() {
  // Adds nothing when no group went past the listed ones. A summary that exists only because of
  // read failures still gets its closing line.
  if (summaryChecked == 0 && summary == nullptr) return;
  ExpectedValuesList* s = summaryList();
  char text[160];
  if (summaryLines > ext2TestListedFailures) {
    formatText(text, sizeof text, "%I64u further failures not listed.", summaryLines - ext2TestListedFailures);
    s->add(new MessageExpectedValue(text, EXPECTED_INVALID));
  }
  if (kind != EXT2_DESC_CHECKSUM_NONE)
    formatText(text, sizeof text, "%I64u more group descriptors checked, %I64u wrong.", summaryChecked,
               summaryWrong);
  else
    formatText(text, sizeof text, "%I64u more group descriptors read, no additional check.",
               summaryChecked);
  s->add(new MessageExpectedValue(text, EXPECTED_VALID));
  lists->add(s);
  // The result now holds the list, so the pointer is cleared to keep it from being filled or added
  // a second time.
  summary = nullptr;
}

}  // namespace

// Tests the superblock first and walks the descriptors only if no check was invalid. A null
// support or a failed read still gives a result with two lists that say so. A null layout selects
// ext2GroupLayout. The returned object is newly allocated and passes to the caller.
ExpectedValuesLists* testExt2DetectionOn(Support_Bloc* support,
                                         const SupportConfiguration* configuration,
                                         T_Ext2GroupLayout layout, bool ownDirtyMark) {
  ExpectedValuesLists* lists = new ExpectedValuesLists();
  SupportWithConfiguration* configured =
      support ? createExt2ConfiguredSupport(support, configuration) : nullptr;
  u32 sectorSize = configured ? configured->getSectorSize() : 0;
  T_SuperInfo info;
  memset(&info, 0, sizeof info);
  ExpectedValuesList* super = nullptr;
  if (sectorSize != 0) {
    // The superblock starts at byte 1024 and need not lie on a sector boundary. With 512-byte
    // sectors it is sector 2, offset 0, 2 sectors; with 4096-byte sectors it is sector 0, offset
    // 1024, 1 sector.
    u64 firstSector = EXT2_SUPERBLOCK_OFFSET / sectorSize;
    u32 offset = EXT2_SUPERBLOCK_OFFSET % sectorSize;
    u32 count = (offset + EXT2_SUPERBLOCK_BYTES + sectorSize - 1) / sectorSize;
    u64 bytes = (u64)count * sectorSize;
    u8* buffer = (u8*)allocateMemory(bytes);
    // Cleared first because the buffer is attached to the list even when the read fails, and it
    // must not show leftover memory.
    memset(buffer, 0, bytes);
    if (configured->readSectors(firstSector, count, buffer, nullptr)) {
      ext2CopySuperBlock(info.sb, buffer + offset);
      super = new ExpectedValuesList("Super block", firstSector, buffer, bytes, createExt2SuperblockView,
                                     offset, 1);
      checkSuperblock(super, info, configured, ownDirtyMark);
    } else {
      super = new ExpectedValuesList("Super block", firstSector, buffer, bytes, nullptr, 0, 1);
    }
  } else {
    super = new ExpectedValuesList("Super block", 0, nullptr, 0, nullptr, 0, 1);
  }
  // An empty list means that checkSuperblock() was not reached, either for lack of a sector size
  // or after a failed read. The invalid entry also keeps the descriptor walk below from starting.
  if (super->getCount() == 0)
    super->add(new MessageExpectedValue("Unable to read superblock.", EXPECTED_INVALID));
  lists->add(super);

  if (super->getWorstResult() != EXPECTED_INVALID) {
    DescriptorWalk walk(lists, info, configured, layout ? layout : ext2GroupLayout);
    walk.run();
  } else {
    ExpectedValuesList* none = new ExpectedValuesList("Group descriptors", 0, nullptr, 0, nullptr, 0, 1);
    none->add(new MessageExpectedValue("Not checked as superblock is not valid.", EXPECTED_INVALID));
    lists->add(none);
  }
  // Released last, because both the superblock read and the walk go through this configured
  // support.
  if (configured) exploreOverlayRelease(configured);
  return lists;
}

ExpectedValuesLists* testExt2Detection(DisplayHost* display) {
  // The display's own ext2 driver marks the volume dirty while it writes it; a mark found
  // at mount, or left by a write that failed, makes the driver inconsistent.
  Ext2_Driver* own = display ? dynamic_cast<Ext2_Driver*>(display->getDriver()) : nullptr;
  // The dirty mark is excused only for an ext2 driver that is dirty and still consistent; without
  // such a driver the normal check of the clean bit applies.
  bool ownDirtyMark = own && own->isDirty() && !own->isInconsistent();
  return testExt2DetectionOn(display ? display->getSupport() : nullptr,
                             display ? &display->getCurrentConfiguration() : nullptr, nullptr,
                             ownDirtyMark);
}
