// The ext2 detection test on volumes made by mke2fs (e2fsck -fn as the independent judge),
// on volumes damaged in one field, and on crafted superblocks whose group counts or
// descriptor layouts would make a careless walk hang, crash or allocate without bound.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ext2_views_fixture.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/superblock.h"
#include "fuzz/fuzz_common.h"
#include "structviews/supporttest_ext2.h"
#include "structviews/supporttests.h"

namespace {

using qvtest::CommandResult;

// A plain copy of one result list, so the tests can still read titles, numbers and lines after the
// lists themselves have been deleted.
struct ListVerdict {
  std::string title;
  // The list's overall result. The tests below see 0 for a list that passes, 1 for a dirty file
  // system state alone and 2 for an invalid superblock or descriptor.
  u32 worst;
  bool hasData;
  u64 firstSector;
  u64 viewParameter;
  std::vector<std::string> lines;    // every check line
  std::vector<std::string> failing;  // the lines of checks that answer non-zero
};

// Takes ownership of the lists: everything needed is copied out first, then they are deleted, so
// no pointer taken from them may be used after this call. A null argument gives an empty vector.
std::vector<ListVerdict> verdicts(ExpectedValuesLists* lists) {
  std::vector<ListVerdict> out;
  for (size_t i = 0; lists && i < lists->getCount(); i++) {
    ExpectedValuesList* l = (*lists)[i];
    ListVerdict v;
    v.title = l->title() ? l->title() : "";
    v.worst = l->getWorstResult();
    v.hasData = l->getData() != nullptr;
    v.firstSector = l->getFirstSector();
    v.viewParameter = l->getViewParameter();
    for (size_t k = 0; k < l->getCount(); k++) {
      // format() hands over a buffer that is released with free(). push_back has copied it into a
      // string by then, and the failing entry must be added before the release as well.
      char* line = (*l)[k]->format();
      v.lines.push_back(line);
      if ((*l)[k]->check() != 0) v.failing.push_back(line);
      free(line);
    }
    out.push_back(v);
  }
  delete lists;
  return out;
}

// Runs the detection on an image file read in sectors of the given size, with no forced
// configuration. The results are copied by verdicts() while the support still exists. A support
// that could not be created gives an empty vector, so callers check the size before they index.
std::vector<ListVerdict> testImage(const std::string& image, u16 sectorSize = 512) {
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(image, sectorSize, true));
  EXPECT_TRUE(fake && fake.open());
  if (!fake) return {};
  return verdicts(testExt2DetectionOn(fake.get(), nullptr));
}

// Joins the failing lines as "title: line", one per row. An empty string means that every check in
// the lists answered zero, which makes it both the value to compare and the message to print.
std::string failingOf(const std::vector<ListVerdict>& v) {
  std::string s;
  for (const ListVerdict& l : v)
    for (const std::string& f : l.failing) s += l.title + ": " + f + "\n";
  return s;
}

// The expected number of groups comes from the fixture's dump of the image, not from the lists
// under test, so the two can be compared.
u64 groupCount(const std::string& image) {
  return ext2fix::dumpGroups(image).size();
}

bool patchByte(const std::string& image, u64 offset, u8 value) {
  return e2v::patch(image, offset, std::vector<u8>{value});
}

// Gives either all n bytes or an empty vector, when the file cannot be read or ends before offset
// + n; a shorter result is never returned.
std::vector<u8> readBytes(const std::string& image, u64 offset, u64 n) {
  std::vector<unsigned char> all;
  if (!qvtest::readFile(image, &all) || all.size() < offset + n) return {};
  return std::vector<u8>(all.begin() + offset, all.begin() + offset + n);
}

// --- clean volumes ------------------------------------------------------------------------

struct CleanCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  const char* size;
  const char* options;
  // The sector size the support is opened with, not a mke2fs option; it decides in which sector
  // the superblock is found.
  u16 sectorSize;
  u64 descriptorRanges;  // lists that carry descriptor blocks
};

const char* const kExt4 =
    "-O none,has_journal,extent,huge_file,flex_bg,metadata_csum,64bit,dir_nlink,extra_isize,"
    "sparse_super,filetype,resize_inode,dir_index,ext_attr";

// "-O none" clears the default features, so each row has just the features it names whatever the
// local mke2fs configuration says. Small groups keep the images small yet give several groups: 8M
// with 1024 blocks of 1 KiB per group makes 8 groups, and 32M with 1024 blocks of 4 KiB makes 8
// too.
const CleanCase kClean[] = {
    {"ext2_1k", "8M", "-b 1024 -g 1024 -O none,sparse_super,filetype,resize_inode,dir_index,ext_attr", 512, 1},
    {"ext3_4k", "32M", "-b 4096 -g 1024 -O none,has_journal,sparse_super,filetype,resize_inode,dir_index", 512,
     1},
    {"ext4_4k", "32M", "-b 4096 -g 1024 -O none,has_journal,extent,huge_file,flex_bg,metadata_csum,64bit,"
     "dir_nlink,extra_isize,sparse_super,filetype,resize_inode,dir_index,ext_attr", 512, 1},
    {"ext4_1k", "16M", "-b 1024 -g 1024 -O none,has_journal,extent,flex_bg,metadata_csum,64bit,"
     "sparse_super,filetype,resize_inode,dir_index", 512, 1},
    {"inode_128", "16M", "-b 1024 -g 1024 -I 128 -O none,extent,metadata_csum,64bit,sparse_super,filetype", 512,
     1},
    {"no_64bit", "16M", "-b 1024 -g 1024 -O none,has_journal,extent,flex_bg,metadata_csum,sparse_super,"
     "filetype,resize_inode,dir_index", 512, 1},
    {"uninit_bg", "16M", "-b 1024 -g 1024 -O none,has_journal,extent,flex_bg,uninit_bg,sparse_super,"
     "filetype,resize_inode,dir_index", 512, 1},
    // 64-byte descriptors, 16 a block: 64 groups in 4 meta groups, each its own range.
    {"meta_bg", "16M", "-b 1024 -g 256 -N 512 -O none,meta_bg,extent,metadata_csum,64bit,sparse_super,filetype",
     512, 4},
    {"revision_0", "8M", "-r 0 -b 1024 -g 1024", 512, 1},
    {"sector_4096", "32M", "-b 4096 -g 1024 -O none,has_journal,extent,flex_bg,metadata_csum,64bit,"
     "sparse_super,filetype,resize_inode,dir_index", 4096, 1},
};

class CleanVolume : public ::testing::TestWithParam<CleanCase> {};

// Builds the volume, lets e2fsck confirm it, and only then expects the detection to agree. With -f
// the check runs even on a volume marked clean, and with -n nothing is written, so the detection
// sees the image just as mke2fs left it.
TEST_P(CleanVolume, EveryListValidAsTheCheckerSays) {
  const CleanCase& c = GetParam();
  qvtest::TempDir dir;
  std::string image = dir.file("v.img");
  CommandResult made = ext2fix::makeExt(dir, image, c.size, c.options);
  ASSERT_EQ(made.status, 0) << made.output;
  CommandResult fsck = qvtest::run("e2fsck -fn " + qvtest::quote(image) + " 2>&1");
  ASSERT_EQ(fsck.status, 0) << fsck.output;

  std::vector<ListVerdict> v = testImage(image, c.sectorSize);
  u64 groups = groupCount(image);
  ASSERT_GT(groups, 1u);
  // One list for the superblock and one for each group. This has to be an ASSERT because the code
  // below indexes v[0] and v[1 + g] without further checks.
  ASSERT_EQ(v.size(), 1 + groups) << failingOf(v);
  EXPECT_EQ(failingOf(v), "");
  for (const ListVerdict& l : v) EXPECT_EQ(l.worst, 0u) << l.title;

  // The superblock where the sector size puts it, and its offset as the view's parameter.
  EXPECT_EQ(v[0].title, "Super block");
  // The superblock starts at byte 1024. With 512-byte sectors that is the start of sector 2,
  // offset 0; with 4096-byte sectors it lies inside sector 0, at offset 1024.
  EXPECT_EQ(v[0].firstSector, c.sectorSize == 512 ? 2u : 0u);
  EXPECT_EQ(v[0].viewParameter, c.sectorSize == 512 ? 0u : 1024u);
  // Groups in order, one list each; the first group of each descriptor range carries the
  // blocks, with its group number as view parameter.
  u64 ranges = 0;
  // List 0 is the superblock, so group g is found at index g + 1.
  for (u64 g = 0; g < groups; g++) {
    const ListVerdict& l = v[1 + g];
    EXPECT_EQ(l.title, "Group descriptor for group " + std::to_string(g));
    if (l.hasData) {
      ranges++;
      EXPECT_EQ(l.viewParameter, g);
    }
  }
  EXPECT_EQ(ranges, c.descriptorRanges);
}

INSTANTIATE_TEST_SUITE_P(Mke2fs, CleanVolume, ::testing::ValuesIn(kClean),
                         [](const ::testing::TestParamInfo<CleanCase>& i) { return std::string(i.param.name); });

// --- one field damaged --------------------------------------------------------------------

struct Volume {
  // Must stay declared before image: members are initialised in this order, and image gets its
  // path from dir.
  qvtest::TempDir dir;
  std::string image;
  // Reports a failed mke2fs with EXPECT, as gtest's ASSERT macros cannot be used in a constructor.
  // The test body therefore goes on after such a failure.
  explicit Volume(const char* options, const char* size = "8M") : image(dir.file("v.img")) {
    CommandResult made = ext2fix::makeExt(dir, image, size, options);
    EXPECT_EQ(made.status, 0) << made.output;
  }
  // With -n the checker only reads, so the damage is still there when the detection runs
  // afterwards. Error output is merged in, so it appears in failure messages too.
  CommandResult fsck() { return qvtest::run("e2fsck -fn " + qvtest::quote(image) + " 2>&1"); }
};

// The damage tests compute byte offsets from this layout: blocks of 1 KiB put the superblock at
// byte 1024 and the descriptor table in block 2, at byte 2048, and 64bit makes each descriptor 64
// bytes long.
const char* const kCsum1k = "-b 1024 -g 1024 -O none,sparse_super,filetype,metadata_csum,extent,64bit";

TEST(Ext2DetectionDamage, StateNotCleanIsReadOnlyAndNothingElse) {
  Volume vol(kCsum1k);
  // The superblock of this volume carries a checksum. The state is changed through debugfs, and
  // the single failing line expected below holds only if the checksum still matches afterwards.
  ASSERT_EQ(ext2fix::debugfs(vol.image, "ssv state 0", true).status, 0);
  // The checker finds nothing to mend in the structures.
  EXPECT_EQ(vol.fsck().status, 0);
  std::vector<ListVerdict> v = testImage(vol.image);
  ASSERT_GT(v.size(), 2u);
  EXPECT_EQ(v[0].worst, 1u);
  ASSERT_EQ(v[0].failing.size(), 1u);
  // The value found comes first, the accepted value follows in brackets.
  EXPECT_EQ(v[0].failing[0], "Dirty flag in file system state: 0 (1)");
  for (size_t i = 1; i < v.size(); i++) EXPECT_EQ(v[i].worst, 0u) << v[i].title;
}

// Damages one checksum and requires the detection to blame the same group as e2fsck does, and no
// other.
TEST(Ext2DetectionDamage, OneDescriptorChecksumFailsThatGroupOnly) {
  Volume vol(kCsum1k);
  // Group 3's checksum (byte 30 of its 64-byte descriptor, in block 2).
  u64 at = 2048 + 3 * 64 + 30;
  // The original bytes are kept because the expected failure line shows both the damaged and the
  // right checksum.
  std::vector<u8> old = readBytes(vol.image, at, 2);
  ASSERT_EQ(old.size(), 2u);
  // XOR with a non-zero constant changes the byte whatever it held; writing a fixed value could by
  // chance leave it as it was.
  ASSERT_TRUE(patchByte(vol.image, at, u8(old[0] ^ 0x5A)));
  CommandResult fsck = vol.fsck();
  // A set, so a group that the checker mentions more than once still counts once.
  std::set<u64> checkerGroups;
  qvtest::forEachMatchingLine(fsck.output, std::regex("Group descriptor ([0-9]+) checksum is .*"),
                              [&](const std::smatch& m) { checkerGroups.insert(std::stoull(m[1])); });
  EXPECT_EQ(checkerGroups, std::set<u64>{3}) << fsck.output;

  std::vector<ListVerdict> v = testImage(vol.image);
  std::set<u64> failed;
  // Index 0 is the superblock, so list i belongs to group i - 1.
  for (size_t i = 1; i < v.size(); i++)
    if (v[i].worst != 0) failed.insert(i - 1);
  EXPECT_EQ(failed, checkerGroups) << failingOf(v);
  EXPECT_EQ(v[0].worst, 0u);
  ASSERT_EQ(v[4].failing.size(), 1u);
  // The checksum is 16 bits, low byte first, and only the low byte was changed. If the right value
  // were 0x1234, the stored one would be 0x126E, and the line would end in "4718 (4660)".
  u32 stored = u32(old[0] ^ 0x5A) | u32(old[1]) << 8, right = u32(old[0]) | u32(old[1]) << 8;
  EXPECT_EQ(v[4].failing[0], "Group descriptor checksum       : " + std::to_string(stored) + " (" +
                                 std::to_string(right) + ")");
}

TEST(Ext2DetectionDamage, SuperblockChecksumByteFailsTheSuperblockAndStopsTheWalk) {
  Volume vol(kCsum1k);
  // The superblock checksum fills the last four bytes of the 1024-byte superblock, 1020 to 1023.
  // Changing byte 1021 leaves all other fields intact, so just the checksum line may fail.
  ASSERT_TRUE(patchByte(vol.image, 1024 + 1021, 0x55 ^ readBytes(vol.image, 1024 + 1021, 1)[0]));
  EXPECT_NE(vol.fsck().status, 0);
  std::vector<ListVerdict> v = testImage(vol.image);
  // One list for the superblock and a single one in place of all the groups, because an invalid
  // superblock gives no trustworthy table location or group count.
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(v[0].failing.size(), 1u) << failingOf(v);
  // rfind with position 0 tests for a prefix. Only the label is compared because the checksum
  // differs from one made volume to the next.
  EXPECT_EQ(v[0].failing[0].rfind("Checksum value                 : ", 0), 0u) << v[0].failing[0];
  EXPECT_EQ(v[1].title, "Group descriptors");
  EXPECT_EQ(v[1].lines, std::vector<std::string>{"Not checked as superblock is not valid."});
  EXPECT_FALSE(v[1].hasData);
}

TEST(Ext2DetectionDamage, UnreadableDescriptorsAreAFailingCheckNotAFailedTest) {
  Volume vol("-b 1024 -g 1024 -O none,sparse_super,filetype");
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(vol.image, 512, true));
  ASSERT_TRUE(fake.open());
  // The argument is a sector number: block 2 of 1 KiB starts at byte 2048, which is sector 4 of
  // 512 bytes.
  fake->failRead(4);  // block 2, the descriptor table
  std::vector<ListVerdict> v = verdicts(testExt2DetectionOn(fake.get(), nullptr));
  // The walk ends at the unreadable range: one list, titled with the range's first group, stands
  // for all of them.
  ASSERT_EQ(v.size(), 2u) << failingOf(v);
  EXPECT_EQ(v[0].worst, 0u);
  EXPECT_EQ(v[1].title, "Group descriptor for group 0");
  EXPECT_EQ(v[1].failing, std::vector<std::string>{"Unable to read group descriptors."});
}

// --- through the display -------------------------------------------------------------------

TEST(Ext2DetectionDisplay, TestsTheDisplaysSupportAndAForcedConfiguration) {
  qvtest::TempDir dir;
  std::string image = dir.file("v.img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kCsum1k).status, 0);
  // Declared outside the block because it is filled from the display's configuration and used
  // after the display is gone.
  SupportConfiguration forced;
  u64 groups = groupCount(image);
  {
    e2v::Display d(image);
    // The test holds these lists until verdicts() deletes them further down, so the checks that
    // use the list and data pointers have to come before that call.
    ExpectedValuesLists* lists = testExt2Detection(d.display);
    ASSERT_EQ(lists->getCount(), 1 + groups);
    // The lists' builders show their bytes: the superblock at its offset, the descriptors
    // numbered from the list's first group.
    ExpectedValuesList* super = (*lists)[0];
    ExpectedValuesList* descriptors = (*lists)[1];
    ASSERT_TRUE(super->getViewBuilder() && descriptors->getViewBuilder());
    u8* superData = super->getData();
    e2v::View sv(d, super->getViewBuilder(),
                 std::vector<u8>(superData, superData + super->getDataSize()), super->getViewParameter());
    EXPECT_EQ(e2v::number(sv.field("Blocks per group")), 1024u);
    u8* descData = descriptors->getData();
    e2v::View dv(d, descriptors->getViewBuilder(),
                 std::vector<u8>(descData, descData + descriptors->getDataSize()),
                 descriptors->getViewParameter());
    std::vector<ext2fix::GroupInfo> dumped = ext2fix::dumpGroups(image);
    ASSERT_GT(dumped.size(), 1u);
    // The second argument selects the descriptor in the list's data: 0 is the list's first group
    // and 1 the one after it, although both are shown from the single list for group 0.
    EXPECT_EQ(e2v::number(dv.field("Inode table block (low)", 0)), u64(dumped[0].inodeTable));
    EXPECT_EQ(e2v::number(dv.field("Inode table block (low)", 1)), u64(dumped[1].inodeTable));
    std::vector<ListVerdict> v = verdicts(lists);
    EXPECT_EQ(failingOf(v), "");
    forced = d.cfg();
  }
  // The signature gone from the medium: tested as it stores, the superblock is invalid; with
  // ext2 forced, the superblock built from the configuration passes, and the descriptors
  // still come from the medium.
  ASSERT_TRUE(patchByte(image, 1024 + 56, 0));
  // No configuration is passed here, so the superblock is judged by what the medium now holds.
  std::vector<ListVerdict> stored = testImage(image);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0].worst, 2u);
  forced.requestedMode = DETECTION_EXT2;
  forced.detectionMode = DETECTION_EXT2;
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(image, 512, true));
  ASSERT_TRUE(fake.open());
  std::vector<ListVerdict> v = verdicts(testExt2DetectionOn(fake.get(), &forced));
  ASSERT_GT(v.size(), 1u);
  // 61267 is 0xEF53, the ext2 signature. The medium now has a zero low byte there, so this value
  // can only come from the superblock built from the configuration.
  EXPECT_EQ(v[0].lines[0], "Superblock signature           : 61267 (61267)");
  EXPECT_EQ(v.size(), 1 + groups);
  EXPECT_EQ(failingOf(v), "");
}

// --- crafted superblocks --------------------------------------------------------------------

// A 1 KiB-block superblock of `groups` groups of 8 blocks and 8 inodes, 32-byte descriptors
// (or metaBg), the rest of the support zeros; the support claims the whole volume.
std::vector<u8> craftedVolume(u64 groups, u32 roCompat, u32 incompat = EXT2_INCOMPAT_FILETYPE) {
  // Bytes 0 to 1023 stay zero, the superblock follows at 1024, and from 2048 on come zero bytes
  // that are read as empty group descriptors.
  std::vector<u8> v(4096, 0);
  u8* sb = v.data() + 1024;
  // The extra block is block 0, which lies before the first data block and belongs to no group: 64
  // groups make 513 blocks and 512 inodes.
  u64 blocks = groups * 8 + 1;
  ext2Put32(sb + EXT2_SB_INODES_COUNT, u32(groups * 8));
  ext2Put32(sb + EXT2_SB_BLOCKS_COUNT, u32(blocks));
  ext2Put32(sb + EXT2_SB_FIRST_DATA_BLOCK, 1);
  ext2Put32(sb + EXT2_SB_BLOCKS_PER_GROUP, 8);
  ext2Put32(sb + EXT2_SB_FRAGMENTS_PER_GROUP, 8);
  ext2Put32(sb + EXT2_SB_INODES_PER_GROUP, 8);
  ext2Put16(sb + EXT2_SB_SIGNATURE, EXT2_SIGNATURE);
  // The value the dirty flag check accepts; with 0 the superblock list would report a failure in
  // every crafted case.
  ext2Put16(sb + EXT2_SB_STATE, 1);
  ext2Put32(sb + EXT2_SB_REVISION, 1);
  ext2Put16(sb + EXT2_SB_INODE_SIZE, 128);
  ext2Put32(sb + EXT2_SB_INCOMPAT, incompat);
  ext2Put32(sb + EXT2_SB_RO_COMPAT, roCompat);
  sb[EXT2_SB_CHECKSUM_TYPE] = 1;
  // Has to come last, since the checksum covers the fields set above. Code that changes a field
  // afterwards must store it again.
  ext2StoreSuperBlockChecksum(sb);
  return v;
}

// Tests crafted bytes on a support that claims the volume's full size although only the start is
// supplied. A layout function can be passed to replace the one the walk uses by default; nullptr
// keeps the default.
std::vector<ListVerdict> testCrafted(const std::vector<u8>& start, u64 groups, T_Ext2GroupLayout layout = nullptr) {
  // Two 512-byte sectors for each 1 KiB block, block 0 included. A million groups (2^20) give
  // 16777218 sectors, about 8 GiB, with only 4096 bytes supplied.
  u64 sectors = (groups * 8 + 1) * 2;
  MemorySupport* support = new MemorySupport(start.data(), start.size(), 512, sectors, false);
  qvtest::ScopedSupport scoped(support);
  EXPECT_TRUE(scoped.open());
  return verdicts(testExt2DetectionOn(support, nullptr, layout));
}

// A million groups: the first ext2TestListedGroups are listed one by one, the others are
// checked into one closing list that shows only what failed, at most a bounded number of
// lines.
struct HugeCase {
  const char* name;
  u32 roCompat;
  u32 incompat;
  bool allValid;  // zero descriptors pass without checksums and fail with them
};

// The same zero descriptors serve all rows: without a checksum feature nothing in them fails, with
// metadata_csum nearly every one does, and meta_bg spreads the table over many ranges instead of
// one.
const HugeCase kHuge[] = {
    {"no_checksums", 0, EXT2_INCOMPAT_FILETYPE, true},
    {"metadata_checksums_all_wrong", EXT2_RO_COMPAT_METADATA_CSUM, EXT2_INCOMPAT_FILETYPE, false},
    {"meta_bg", 0, EXT2_INCOMPAT_FILETYPE | EXT2_INCOMPAT_META_BG, true},
};

class HugeGroupCount : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeGroupCount, ListsStayBoundedAndEveryGroupIsCounted) {
  const HugeCase& c = GetParam();
  const u64 groups = 1u << 20;
  std::vector<ListVerdict> v = testCrafted(craftedVolume(groups, c.roCompat, c.incompat), groups);
  // The superblock, the groups listed one by one, and the closing list for the rest.
  ASSERT_EQ(v.size(), 1 + ext2TestListedGroups + 1);
  EXPECT_EQ(v[0].worst, 0u) << failingOf({v[0]});
  // The last group with a list of its own; its index equals the number of listed groups because
  // the superblock takes index 0.
  EXPECT_EQ(v[ext2TestListedGroups].title, "Group descriptor for group " + std::to_string(ext2TestListedGroups - 1));
  const ListVerdict& rest = v.back();
  EXPECT_EQ(rest.title, "Group descriptors for groups " + std::to_string(ext2TestListedGroups) + "-" +
                            std::to_string(groups - 1));
  std::string unlisted = std::to_string(groups - ext2TestListedGroups);
  if (c.allValid) {
    for (const ListVerdict& l : v) ASSERT_EQ(l.worst, 0u) << l.title;
    // With nothing wrong, the closing list holds only its count line.
    EXPECT_EQ(rest.lines.size(), 1u);
  } else {
    for (size_t i = 1; i < v.size(); i++) ASSERT_EQ(v[i].worst, 2u) << v[i].title;
    // The failures shown, then how many more, then the count (a few zero descriptors may
    // carry the right checksum by chance).
    ASSERT_EQ(rest.lines.size(), ext2TestListedFailures + 2);
    EXPECT_EQ(rest.lines[0].rfind("Group descriptor checksum " + std::to_string(ext2TestListedGroups) + ": 0 (", 0), 0u)
        << rest.lines[0];
    // These types match the %llu conversions; sscanf must report two converted numbers before
    // either is used.
    unsigned long long checked = 0, wrong = 0, further = 0;
    ASSERT_EQ(sscanf(rest.lines.back().c_str(), "%llu more group descriptors checked, %llu wrong.", &checked, &wrong), 2)
        << rest.lines.back();
    EXPECT_EQ(checked, groups - ext2TestListedGroups);
    // A 16-bit checksum matches by chance about once in 65536, so roughly 16 of the million groups
    // may pass; the margin of 100 leaves room for that.
    EXPECT_GT(wrong, checked - 100);
    ASSERT_EQ(sscanf(rest.lines[ext2TestListedFailures].c_str(), "%llu further failures not listed.", &further), 1);
    // Shown failures and further ones together must make up the total, so no failure is lost
    // between the lines.
    EXPECT_EQ(further, wrong - ext2TestListedFailures);
  }
  EXPECT_EQ(rest.lines.back().rfind(unlisted + " more group descriptors ", 0), 0u) << rest.lines.back();
}

INSTANTIATE_TEST_SUITE_P(Crafted, HugeGroupCount, ::testing::ValuesIn(kHuge),
                         [](const ::testing::TestParamInfo<HugeCase>& i) { return std::string(i.param.name); });

TEST(Ext2DetectionCrafted, DescriptorTableBeyondWhatTheDriverReadsFailsUnread) {
  // 2^26 groups of 32-byte descriptors: a 2 GiB table, within the superblock's own limit
  // but twice what the driver reads (and past what may be allocated at all).
  const u64 groups = 1ull << 26;
  // The table would take 2^26 * 32 = 2^31 bytes, against an upper limit of 2^30. The walk has to
  // refuse it on the computed size, before reading or allocating.
  std::vector<ListVerdict> v = testCrafted(craftedVolume(groups, 0), groups);
  ASSERT_EQ(v.size(), 2u) << failingOf(v);
  EXPECT_EQ(v[0].worst, 0u) << failingOf(v);
  EXPECT_FALSE(v[1].hasData);
  EXPECT_EQ(failingOf({v[1]}),
            "Group descriptor for group 0: Descriptor table bytes read     : 2147483648 (1024-1073741824)\n"
            "Group descriptor for group 0: Group descriptors not read      : invalid location\n");
}

// Layouts no real superblock gives: the walk still moves forward and ends.
bool layoutBackward(const u8*, u64 group, u64* first, u32* blocks, u32* reserved, u64* firstGroup,
                    u64* lastGroup) {
  *first = 2;
  *blocks = 1;
  *reserved = 0;
  *firstGroup = 0;
  *lastGroup = group == 0 ? 0 : group - 1;
  // The range ends before the group asked for: for group 5 it is 0 to 4. A walk that simply
  // resumed at the last group + 1 would ask for group 5 again without end.
  return true;
}
// One block is said to cover the groups up to the largest 64-bit number. The last group + 1 wraps
// to 0, so an unbounded walk would start over or count groups the volume does not have.
bool layoutToTheEnd(const u8*, u64 group, u64* first, u32* blocks, u32* reserved, u64* firstGroup,
                    u64* lastGroup) {
  *first = 2;
  *blocks = 1;
  *reserved = 0;
  *firstGroup = group;
  *lastGroup = ~0ull;
  return true;
}
// The range starts after the group asked for and ends before its own start: for group 0 it is 5 to
// 2. Computed unsigned, last - first + 1 would become a huge count.
bool layoutAhead(const u8*, u64 group, u64* first, u32* blocks, u32* reserved, u64* firstGroup,
                 u64* lastGroup) {
  *first = 2 + group;
  *blocks = 0 + 1;
  *reserved = 0;
  *firstGroup = group + 5;
  *lastGroup = group + 2;
  return true;
}

struct LayoutCase {
  const char* name;
  T_Ext2GroupLayout layout;
};

const LayoutCase kLayouts[] = {
    {"backward", layoutBackward}, {"to_the_end", layoutToTheEnd}, {"ahead", layoutAhead}};

class CraftedLayout : public ::testing::TestWithParam<LayoutCase> {};

// Asks only for progress, not for particular results: at least one descriptor list, no title
// twice, and no more lists than groups. An exact number would be wrong here, as these layouts may
// make the walk skip groups.
TEST_P(CraftedLayout, WalkAdvancesAndListsNoGroupTwice) {
  const u64 groups = 64;
  std::vector<ListVerdict> v = testCrafted(craftedVolume(groups, 0), groups, GetParam().layout);
  ASSERT_GE(v.size(), 2u);
  std::set<std::string> titles;
  // insert() returns false in second when the title is already in the set, which would mean that a
  // group was visited again.
  for (size_t i = 1; i < v.size(); i++) EXPECT_TRUE(titles.insert(v[i].title).second) << v[i].title;
  EXPECT_LE(v.size(), 1 + groups);
}

INSTANTIATE_TEST_SUITE_P(Ext2DetectionCrafted, CraftedLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(Ext2DetectionCrafted, SuperblockTableCases) {
  // Each case changes one field of a valid crafted superblock; the line it must fail.
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*change)(u8* sb);
    // The failing superblock lines in list order, each closed by "|". The whole text is compared,
    // so a missing line and an unexpected one both fail the case.
    const char* failing;
  };
  // Some numbers follow from the damaged field. For inode size 130, 130 & 129 is 128, so it is no
  // power of 2, and 1024 % 130 is 114. The two checksum flags together are 0x410, or 1040. The
  // limit of 8192 blocks per group is the number of bits in a 1 KiB block.
  const Case cases[] = {
      {"inode size 130", [](u8* sb) { ext2Put16(sb + EXT2_SB_INODE_SIZE, 130); },
       "Inode size                     : 130 (128, 132-4294967295)|Inode size power of 2          : 128 (0)|"
       "Block size % inode size        : 114 (0)|"},
      {"both checksum kinds",
       [](u8* sb) { ext2Put32(sb + EXT2_SB_RO_COMPAT, EXT2_RO_COMPAT_GDT_CSUM | EXT2_RO_COMPAT_METADATA_CSUM); },
       "At most one checksum kind      : 1040 (not 1040)|"},
      {"revision 0 with a feature", [](u8* sb) { ext2Put32(sb + EXT2_SB_REVISION, 0); },
       "Incompatibility flags          : 2 (0)|"},
      {"blocks per group 0", [](u8* sb) { ext2Put32(sb + EXT2_SB_BLOCKS_PER_GROUP, 0); },
       "Fragments per group            : 8 (0)|Blocks per group               : 0 (1-8192)|"
       "Number of groups               : not checked (invalid number of blocks per group)|"
       "Number of inodes               : not checked (invalid number of blocks per group)|"
       "Group descriptors total size   : not checked (invalid block/group/desc. size)|"},
      {"unknown incompatible feature", [](u8* sb) { ext2Put32(sb + EXT2_SB_INCOMPAT, 0x2 | 0x1); },
       "Incompatibility flags          : 0x3 & ~0x183d6 = 0x1 (0)|"},
      {"block log 22", [](u8* sb) {
         // 1024 << 22 is 2^32, which is 0 in 32 bits. The upper limits derived from the block size
         // then become 0, and no value fits a range of 1-0.
         ext2Put32(sb + EXT2_SB_LOG_BLOCK_SIZE, 22);
         // Kept equal to the block size so that no extra line about fragments fails.
         ext2Put32(sb + EXT2_SB_LOG_FRAGMENT_SIZE, 22);
       },
       "Block size                     : 0 (512-65536)|Blocks per group               : 8 (1-0)|"
       "Inodes per group               : 8 (1-0)|"
       "Group descriptors total size   : not checked (invalid block/group/desc. size)|"
       "Number of blocks               : not checked (invalid block size)|"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new valid volume, so changes do not add up.
    std::vector<u8> volume = craftedVolume(64, 0);
    c.change(volume.data() + 1024);
    // The change comes after the checksum was stored, so it is stored again. Otherwise the case
    // that turns on metadata_csum would also fail on the checksum.
    ext2StoreSuperBlockChecksum(volume.data() + 1024);
    std::vector<ListVerdict> v = testCrafted(volume, 64);
    ASSERT_FALSE(v.empty());
    std::string failing;
    for (const std::string& f : v[0].failing) failing += f + "|";
    EXPECT_EQ(failing, c.failing) << c.name;
    // Any of these faults keeps the walk from starting: the superblock's list is followed by one
    // list instead of 64.
    EXPECT_EQ(v.size(), 2u) << c.name;
  }
}

}  // namespace
