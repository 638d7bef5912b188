// Mounting ext2/3/4 volumes made by mke2fs across a matrix of features and geometries: the
// superblock rules, the placement of superblock and descriptor copies, and every group
// descriptor agree with dumpe2fs; damaged and unsupported volumes give their error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext2_fixtures.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/superblock.h"

using ext2fix::GroupInfo;
using ext2fix::Mounted;

namespace {

// One mke2fs volume and the exact capability bits the driver must report for it.
struct Layout {
  const char* name;
  const char* size;
  const char* options;
  u32 capabilities;
};

// Covers both descriptor sizes, both checksum kinds, and the different rules for placing copies.
// Only the quota volume is expected to offer less than the others, 0x8C3 against 0x8FF.
const Layout kLayouts[] = {
    {"ext2_1k_128", "8M", "-t ext2 -O none,sparse_super,filetype,resize_inode,dir_index,ext_attr -b 1024 -I 128 -g 1024", 0x8FF},
    {"ext2_4k_nosparse", "16M", "-t ext2 -O none,filetype -b 4096 -I 256 -g 1024", 0x8FF},
    {"ext2_rev0", "4M", "-t ext2 -r 0 -b 1024 -g 512", 0x8FF},
    {"ext3_1k_256", "8M", "-t ext3 -O none,has_journal,sparse_super,filetype,resize_inode,dir_index,ext_attr,large_file -b 1024 -I 256 -g 512 -J size=1", 0x8FF},
    {"ext4_uninit_bg", "16M", "-t ext4 -O none,has_journal,extents,uninit_bg,flex_bg,sparse_super,filetype,huge_file,dir_nlink,extra_isize -b 1024 -I 256 -g 1024 -J size=1", 0x8FF},
    {"ext4_csum_4k", "32M", "-t ext4 -O none,has_journal,extents,metadata_csum,flex_bg,sparse_super,filetype,64bit,huge_file,dir_nlink,extra_isize,inline_data -b 4096 -I 256 -g 1024 -J size=4", 0x8FF},
    {"ext4_csum_1k_32", "16M", "-t ext4 -O none,extents,metadata_csum,sparse_super,filetype,resize_inode -b 1024 -I 128 -g 256", 0x8FF},
    {"ext4_sparse2", "16M", "-t ext4 -O none,extents,sparse_super2,filetype,metadata_csum -b 1024 -g 512 -E num_backup_sb=2", 0x8FF},
    {"ext4_sparse2_one", "16M", "-t ext4 -O none,extents,sparse_super2,filetype -b 1024 -g 512 -E num_backup_sb=1", 0x8FF},
    {"ext4_meta_bg", "40M", "-t ext4 -O none,meta_bg,extents,64bit,metadata_csum,sparse_super,filetype,flex_bg -b 1024 -g 256", 0x8FF},
    {"ext4_meta_bg_32", "24M", "-t ext4 -O none,meta_bg,extents,uninit_bg,sparse_super,filetype -b 1024 -g 256", 0x8FF},
    {"ext4_quota", "16M", "-t ext4 -O none,extents,sparse_super,filetype,quota -b 1024 -g 1024", 0x8C3},
};

// Every group descriptor of the driver agrees with dumpe2fs, and so does the placement of
// every superblock and descriptor copy.
void compareGroups(Ext2_Driver* d, const std::vector<GroupInfo>& groups) {
  const u8* sb = d->superBlockBytes();
  ASSERT_EQ(ext2GroupCount(sb), groups.size());
  // More descriptors than groups are allowed, fewer are not, since the loop asks for one for each
  // group.
  ASSERT_GE(d->descriptorCount(), groups.size());
  for (size_t g = 0; g < groups.size(); g++) {
    SCOPED_TRACE("group " + std::to_string(g));
    const GroupInfo& info = groups[g];
    Ext2Desc* desc = d->descriptor(g);
    EXPECT_EQ((long long)ext2GroupFirstBlock(sb, g), info.firstBlock);
    // Negative numbers in GroupInfo mean that dumpe2fs named no such block for the group, hence
    // the tests for >= 0 and the signed comparisons below.
    EXPECT_EQ(ext2GroupHasSuperBlock(sb, g), info.superblock >= 0);
    if (info.superblock >= 0) {
      EXPECT_EQ((long long)ext2GroupFirstBlock(sb, g), info.superblock);
    }
    u64 first, rangeFirst, rangeLast;
    u32 count, reserved;
    // The result tells whether the group holds a descriptor copy; the position and the range of
    // groups it describes come back through the pointers.
    bool holds = ext2GroupLayout(sb, g, &first, &count, &reserved, &rangeFirst, &rangeLast);
    EXPECT_EQ(holds, info.descFirst >= 0);
    // Positions are compared only when both sides see a copy. If they disagree, the line above has
    // already reported it.
    if (holds && info.descFirst >= 0) {
      EXPECT_EQ((long long)first, info.descFirst);
      // dumpe2fs gives the last block inclusive, so one is taken off: a table of 2 blocks from
      // block 2 ends at block 3.
      EXPECT_EQ((long long)(first + count - 1), info.descLast);
      EXPECT_LE(rangeFirst, g);
    }
    EXPECT_EQ((long long)desc->blockBitmap(), info.blockBitmap);
    EXPECT_EQ((long long)desc->inodeBitmap(), info.inodeBitmap);
    EXPECT_EQ((long long)desc->inodeTable(), info.inodeTable);
    EXPECT_EQ((long long)desc->freeBlocks(), info.freeBlocks);
    EXPECT_EQ((long long)desc->freeInodes(), info.freeInodes);
    EXPECT_EQ((long long)desc->usedDirs(), info.directories);
    EXPECT_EQ((long long)desc->itableUnused(), info.unusedInodes);
    // The driver answers "initialised" and dumpe2fs reports "uninit", so the sense is turned
    // round.
    EXPECT_EQ(!desc->isInodeBitmapInitialised(), info.inodeUninit);
    EXPECT_EQ(!desc->isBlockBitmapInitialised(), info.blockUninit);
    // Volumes without descriptor checksums print none. Where there is one, the first check
    // compares the stored value and the second has the driver verify it against the descriptor.
    if (info.checksum >= 0) {
      EXPECT_EQ((long long)desc->checksum(), info.checksum);
      EXPECT_TRUE(desc->verifyChecksum());
    }
  }
}

// Carries no state of its own; it only hands each entry of kLayouts to the test as GetParam().
class Ext2MountMatrix : public ::testing::TestWithParam<Layout> {};

TEST_P(Ext2MountMatrix, AgreesWithDumpe2fs) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  QV_SKIP_UNLESS_TOOL("dumpe2fs");
  const Layout& layout = GetParam();
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  qvtest::CommandResult made = ext2fix::makeExt(dir, image, layout.size, layout.options);
  ASSERT_EQ(made.status, 0) << made.output;
  Mounted m(image);
  ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
  const u8* sb = m->superBlockBytes();
  // Looking up a name that dumpe2fs did not print gives an empty text, so a missing field fails
  // its comparison and is not passed over.
  std::map<std::string, std::string> header = ext2fix::dumpHeader(image);
  EXPECT_EQ(std::to_string(ext2BlocksCount(sb)), header["Block count"]);
  EXPECT_EQ(std::to_string(ext2InodesCount(sb)), header["Inode count"]);
  EXPECT_EQ(std::to_string(m->blockSize()), header["Block size"]);
  EXPECT_EQ(std::to_string(ext2FreeBlocksCount(sb)), header["Free blocks"]);
  EXPECT_EQ(std::to_string(ext2ReservedBlocksCount(sb)), header["Reserved block count"]);
  EXPECT_EQ(std::to_string(ext2FirstDataBlock(sb)), header["First block"]);
  // The line is there only on volumes with a superblock checksum, so its presence decides whether
  // there is anything to verify.
  if (header.count("Checksum")) {
    EXPECT_EQ(ext2fix::hex(ext2SuperBlockChecksum(sb)), header["Checksum"]);
    EXPECT_TRUE(ext2VerifySuperBlockChecksum(sb));
  }
  EXPECT_EQ(m->getCapabilities(), layout.capabilities);
  compareGroups(m.driver, ext2fix::dumpGroups(image));
}

// The layout name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Layouts, Ext2MountMatrix, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// Bytes of the primary superblock of an image file, patched in place.
void patchSuperBlock(const std::string& image, u32 offset, const std::vector<u8>& bytes) {
  // "r+b" changes bytes inside the existing image, where "wb" would empty it first.
  FILE* f = fopen(image.c_str(), "r+b");
  ASSERT_TRUE(f);
  // The primary superblock starts at byte 1024 whatever the block size. Its checksum is not
  // recomputed after the patch, so the other patched cases use volumes without metadata_csum and
  // only bad_checksum has one.
  fseek(f, 1024 + offset, SEEK_SET);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Each case makes a volume, overwrites a few superblock bytes if it has a patch, and expects
// either an exact error or a mount with fewer capabilities.
TEST(Ext2Mount, RefusalsAndReducedCapabilities) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  // Offsets count from the start of the superblock and numbers are little-endian. A patch replaces
  // whole bytes, so "recover" writes 0x46 to offset 96: the recovery bit 0x4 along with filetype
  // 0x2 and extents 0x40, which the volume already had. In unknown_incompat, 0x10 at offset 98 is
  // the third byte of the same field, so it sets bit 0x100000.
  struct Case {
    const char* name;
    const char* options;
    u32 offset;
    std::vector<u8> patch;
    u32 error;        // 0: mounts
    u32 capabilities;
  } cases[] = {
      // Seeds from the superblock are known to the checksum rules but refused for mounting.
      {"csum_seed", "-O none,extents,metadata_csum,metadata_csum_seed,filetype,sparse_super", 0, {}, EXT2_ERROR_FEATURE, 0},
      // A compatible feature outside the writable set: files may change, nothing more.
      {"orphan_file", "-O none,extents,metadata_csum,filetype,sparse_super,orphan_file,has_journal -J size=1", 0, {}, 0, 0x883},
      {"bad_checksum", "-O none,extents,metadata_csum,filetype,sparse_super", 1020, {0x01, 0x02}, EXT2_ERROR_SUPERBLOCK_CHECKSUM, 0},
      {"log_block_7", "-O none,filetype,sparse_super", 24, {7, 0, 0, 0}, EXT2_ERROR_SUPERBLOCK, 0},
      {"revision_2", "-O none,filetype,sparse_super", 76, {2, 0, 0, 0}, EXT2_ERROR_SUPERBLOCK, 0},
      {"inode_count", "-O none,filetype,sparse_super", 0, {1, 0, 0, 0}, EXT2_ERROR_SUPERBLOCK, 0},
      {"recover", "-O none,filetype,sparse_super,extents", 96, {0x46, 0, 0, 0}, 0, 0x8C1},
      {"unknown_incompat", "-O none,filetype,sparse_super", 98, {0x10}, EXT2_ERROR_FEATURE, 0},
      {"not_clean", "-O none,filetype,sparse_super", 58, {0, 0}, 0, 0x8C3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::CommandResult made = ext2fix::makeExt(dir, image, "8M", std::string(c.options) + " -b 1024 -g 1024");
    ASSERT_EQ(made.status, 0) << made.output;
    if (!c.patch.empty()) patchSuperBlock(image, c.offset, c.patch);
    Mounted m(image);
    if (c.error) {
      EXPECT_TRUE(m.failed);
      EXPECT_EQ(ext2fix::hex(m.error), ext2fix::hex(c.error));
    } else {
      // For "recover" the bit 0x40 is left out of the comparison: 0x8C1 without it is 0x881.
      ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
      // "recover" is readable but nothing of it may change: 0x881 plus the read bits.
      if (c.capabilities == 0x8C1)
        EXPECT_EQ(m->getCapabilities() & ~0x40u, 0x881u);
      else
        EXPECT_EQ(m->getCapabilities(), c.capabilities);
    }
  }
}

// Changes one descriptor byte on disk. Both checksum features must make the mount fail; without
// either, the volume mounts and the driver shows the changed count.
TEST(Ext2Mount, DescriptorChecksums) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  for (const char* features : {"uninit_bg", "metadata_csum", ""}) {
    SCOPED_TRACE(features);
    // The comma is added only before a feature, so that the empty case does not end the list with
    // one.
    std::string options = std::string("-O none,filetype,sparse_super,extents") + (*features ? "," : "") + features +
                          " -b 1024 -g 1024";
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options).status, 0);
    std::vector<GroupInfo> groups = ext2fix::dumpGroups(image);
    // 8 MiB in groups of 1024 blocks of 1 KiB makes 8 groups, so group 2 exists and can be
    // patched.
    ASSERT_GT(groups.size(), 3u);
    // Group 2's free inode count, in the table right after the superblock (block 2).
    FILE* f = fopen(image.c_str(), "r+b");
    ASSERT_TRUE(f);
    // 2048 is the start of block 2, 2 * 32 skips the descriptors of groups 0 and 1, and 14 is the
    // count's place in the descriptor: byte 2126 of the image.
    fseek(f, 2048 + 2 * 32 + 14, SEEK_SET);
    fputc(0x77, f);
    fclose(f);
    Mounted m(image);
    if (*features) {
      EXPECT_TRUE(m.failed);
      EXPECT_EQ(ext2fix::hex(m.error), ext2fix::hex(EXT2_ERROR_DESCRIPTOR_CHECKSUM));
    } else {
      ASSERT_TRUE(m.ok());
      // Only the low byte of the 16-bit count was replaced, so the high byte is masked off.
      EXPECT_EQ(m->descriptor(2)->freeInodes() & 0xFF, 0x77u);
    }
  }
}

// Checks the placement rules on superblocks built in memory, setting only the fields the rules
// read.
TEST(Ext2Mount, GeometryRules) {
  u8 sb[1024] = {};
  // Revision 1 with sparse_super: copies in 0, 1 and the powers of 3, 5 and 7.
  ext2Put32(sb + EXT2_SB_REVISION, 1);
  ext2Put32(sb + EXT2_SB_RO_COMPAT, EXT2_RO_COMPAT_SPARSE_SUPER);
  std::vector<u64> with;
  for (u64 g = 0; g < 50; g++)
    if (ext2GroupHasSuperBlock(sb, g)) with.push_back(g);
  // Products of different primes do not count: group 15 is 3 * 5 and has no copy, while 9, 25, 27
  // and 49 are powers of a single one.
  EXPECT_EQ(with, (std::vector<u64>{0, 1, 3, 5, 7, 9, 25, 27, 49}));
  // sparse_super2 with backup fields 1 and 0: groups 0 and 1 only.
  ext2Put32(sb + EXT2_SB_COMPAT, EXT2_COMPAT_SPARSE_SUPER2);
  ext2Put32(sb + EXT2_SB_BACKUP_GROUP_1, 1);
  // The sparse_super bit is still set at this point, so the result also shows that sparse_super2
  // takes precedence: groups 3, 5 and 7 drop out.
  with.clear();
  for (u64 g = 0; g < 50; g++)
    if (ext2GroupHasSuperBlock(sb, g)) with.push_back(g);
  EXPECT_EQ(with, (std::vector<u64>{0, 1}));
  // meta_bg, 128 descriptors per block (4 KiB, 32-byte descriptors), first meta group 1.
  memset(sb, 0, sizeof sb);
  ext2Put32(sb + EXT2_SB_REVISION, 1);
  // The block size is 1024 shifted left by this value: 1024 << 2 is 4096, and 4096 / 32 gives the
  // 128 descriptors.
  ext2Put32(sb + EXT2_SB_LOG_BLOCK_SIZE, 2);
  ext2Put32(sb + EXT2_SB_BLOCKS_PER_GROUP, 32768);
  ext2Put32(sb + EXT2_SB_BLOCKS_COUNT, 300 * 32768);
  ext2Put32(sb + EXT2_SB_RO_COMPAT, EXT2_RO_COMPAT_SPARSE_SUPER);
  ext2Put32(sb + EXT2_SB_INCOMPAT, EXT2_INCOMPAT_META_BG);
  ext2Put32(sb + EXT2_SB_FIRST_META_BG, 1);
  // Below group 128 the old layout holds, so the table follows the superblock copy: block 1 in
  // group 0 and 32768 + 1 in group 1. From 128 on, the first, second and last group of each 128
  // hold one block. Groups 128, 129 and 255 have no superblock copy, so it is their very first
  // block.
  struct {
    u64 group;
    bool holds;
    u64 firstBlock, rangeFirst, rangeLast;
  } cases[] = {{0, true, 1, 0, 127},
               {1, true, 32769, 0, 127},
               {2, false, 65536, 0, 127},
               {128, true, 128 * 32768, 128, 255},
               {129, true, 129 * 32768, 128, 255},
               {255, true, 255 * 32768, 128, 255},
               {130, false, 130 * 32768, 128, 255}};
  for (auto& c : cases) {
    u64 first, rangeFirst, rangeLast;
    u32 count, reserved;
    EXPECT_EQ(ext2GroupLayout(sb, c.group, &first, &count, &reserved, &rangeFirst, &rangeLast), c.holds) << c.group;
    // The position, count and range are filled in even for groups 2 and 130, which hold no copy.
    EXPECT_EQ(first, c.firstBlock) << c.group;
    EXPECT_EQ(count, 1u) << c.group;
    EXPECT_EQ(rangeFirst, c.rangeFirst) << c.group;
    EXPECT_EQ(rangeLast, c.rangeLast) << c.group;
  }
}

TEST(Ext2Mount, LabelFeaturesAndTexts) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  // The 16-character label fills the name field completely, leaving no room for a terminating zero
  // on disk, so the driver has to end the text itself.
  struct Case {
    const char* options;
    const char* label;  // null: none
    bool ext4;
  } cases[] = {
      {"-O none,filetype,sparse_super -L sixteen_bytes_ok", "sixteen_bytes_ok", false},
      {"-O none,filetype,sparse_super,extents -L short", "short", true},
      {"-O none,filetype,sparse_super", nullptr, false},
      {"-r 0", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", std::string(c.options) + " -b 1024").status, 0);
    // Version 0 has no name field, whatever the bytes there hold.
    if (std::string(c.options) == "-r 0") patchSuperBlock(image, EXT2_SB_VOLUME_NAME, {'a', 'b', 'c'});
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    char* label = m->getVolumeLabel("/");
    if (c.label) {
      ASSERT_NE(label, nullptr);
      EXPECT_STREQ(label, c.label);
    } else {
      EXPECT_EQ(label, nullptr);
    }
    // The label belongs to the caller and is released with free(), which accepts the null of the
    // cases without one.
    free(label);
    EXPECT_EQ(m->hasExt4Features(), c.ext4);
  }
  // The image is the one left by the last case. Any volume that mounts would do, since only the
  // texts are checked from here on.
  Mounted m(image);
  ASSERT_TRUE(m.ok());
  m->setError(EXT2_ERROR_DESCRIPTOR_CHECKSUM);
  EXPECT_STREQ(m->errorText(), "group descriptor with wrong checksum");
  m->setError(EXT2_ERROR_DIRECTORY_CHECKSUM);
  EXPECT_STREQ(m->errorText(), "invalid directory block checksum");
  m->setError(DRIVER_ERROR_READ_ONLY);
  EXPECT_STREQ(m->errorText(), "driver is in read-only mode");
  EXPECT_STREQ(m->lineEnd(), "\n");
}

}  // namespace
