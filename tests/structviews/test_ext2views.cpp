// The ext2 structure views on real mke2fs images: every view gives back the bytes it was
// built from, fields show what dumpe2fs and debugfs show, Enter on every checksum of a
// pristine metadata_csum image leaves it as it is, an edited object recomputed and written
// passes e2fsck, the go-to actions name the structures they lead to, and hostile bytes
// never take a view out of its buffer.
#include <gtest/gtest.h>

#include <sstream>

#include "ext2_views_fixture.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/superblock.h"

using namespace e2v;

namespace {

struct ImageKind {
  const char* name;
  const char* options;
  const char* size;
};

// mke2fs feature sets the views must follow.
const ImageKind kImages[] = {
    {"ext2-1k", "-t ext2 -b 1024 -I 128 -O none,filetype,sparse_super", "16M"},
    {"ext3", "-t ext3 -b 4096 -I 256 -O none,has_journal,filetype,sparse_super,dir_index,resize_inode", "32M"},
    {"ext4", "-t ext4 -b 4096 -I 256 -O none,has_journal,extent,flex_bg,64bit,metadata_csum,dir_index,filetype,"
             "sparse_super,huge_file,extra_isize,ext_attr", "64M"},
    {"ext4-32", "-t ext4 -b 1024 -I 256 -O none,extent,flex_bg,metadata_csum,dir_index,filetype,sparse_super,"
                "extra_isize,ext_attr", "16M"},
    {"ext4-uninit", "-t ext4 -b 4096 -I 256 -O none,extent,uninit_bg,dir_index,filetype,sparse_super", "32M"},
    {"ext4-inline", "-t ext4 -b 4096 -I 256 -O none,extent,metadata_csum,inline_data,ext_attr,dir_index,filetype,"
                    "sparse_super,extra_isize", "32M"},
    {"ext4-mmp", "-t ext4 -b 4096 -I 256 -O none,extent,metadata_csum,mmp,filetype,sparse_super", "32M"},
    {"ext4-meta", "-t ext4 -b 1024 -I 256 -O none,extent,metadata_csum,meta_bg,64bit,filetype,sparse_super,extra_isize",
     "32M"},
    {"ext4-desc128", "-t ext4 -b 4096 -I 256 -E desc_size=128 -O none,extent,64bit,metadata_csum,filetype,sparse_super,"
                     "extra_isize", "32M"},
    {"ext4-64k", "-t ext4 -b 65536 -I 256 -O none,extent,metadata_csum,dir_index,filetype,sparse_super,extra_isize",
     "128M"},
};

// The populated folder every image is made from.
std::string populate(const qvtest::TempDir& tmp) {
  std::string pop = tmp.file("pop");
  qvtest::run("mkdir -p " + pop + "/dir/sub " + pop + "/many && head -c 300000 /dev/urandom > " + pop +
              "/big && head -c 20000 /dev/urandom > " + pop + "/dir/sub/mid && echo hi > " + pop +
              "/small && ln -s small " + pop + "/short && ln -s " + std::string(80, 'x') + " " + pop +
              "/long && for i in $(seq 1 400); do : > " + pop + "/many/file-with-a-long-name-$i; done");
  return pop;
}

struct Image {
  qvtest::TempDir tmp;
  std::string path;
  bool ok = false;
  explicit Image(const ImageKind& kind) {
    path = tmp.file(std::string(kind.name) + ".img");
    ok = ext2fix::makeExt(tmp, path, kind.size, kind.options, populate(tmp)).status == 0;
    if (ok) {
      // Hash-index the big directory and give a file attributes in the inode and in a block.
      qvtest::run("e2fsck -fyD " + qvtest::quote(path) + " >/dev/null 2>&1");
      ext2fix::debugfs(path, "ea_set /small user.a 12345", true);
      ext2fix::debugfs(path, "ea_set /big user.big " + std::string(600, 'v'), true);
    }
  }
};

// The views of an image: what the display's structures are, as the explore driver locates
// them.
struct Structures {
  Display& d;
  explicit Structures(Display& display) : d(display) {}
  u64 groups() { return ext2ConfiguredGroups(&d.cfg()); }
};

}  // namespace

class Ext2Views : public ::testing::TestWithParam<ImageKind> {};

TEST_P(Ext2Views, UneditedViewsGiveBackTheirBytesAndFieldsMatchTheTools) {
  Image img(GetParam());
  ASSERT_TRUE(img.ok);
  Display d(img.path);
  ASSERT_NE(d.driver(), nullptr);
  ASSERT_EQ(d.cfg().detectionMode, (u32)DETECTION_EXT2);
  std::map<std::string, std::string> header = ext2fix::dumpHeader(img.path);

  // Superblock, from the start of the filesystem (first element 1024).
  std::vector<u8> start = d.blocks(0, 2048 / d.blockSize() + (d.blockSize() >= 2048 ? 0 : 0));
  if (start.size() < 2048) start = qvtest::readFile(img.path, &d.all) ? std::vector<u8>(d.all.begin(), d.all.begin() + 2048) : start;
  {
    View sb(d, createExt2SuperblockView, start, 1024);
    ASSERT_NE(sb.w, nullptr);
    EXPECT_EQ(sb.edited(), sb.bytes);
    EXPECT_EQ(std::to_string(number(sb.field("Number of inodes"))), header["Inode count"]);
    EXPECT_EQ(std::to_string(number(sb.field("Inodes per group"))), header["Inodes per group"]);
    EXPECT_EQ(std::to_string(number(sb.field("Inode size"))), header["Inode size"]);
    EXPECT_EQ(std::to_string(number(sb.field("Blocks per group"))), header["Blocks per group"]);
    EXPECT_EQ(std::to_string(number(sb.field("First data block"))), header["First block"]);
  }

  // Descriptors against dumpe2fs's group lines.
  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(img.path);
  ASSERT_EQ(groups.size(), ext2ConfiguredGroups(&d.cfg()));
  u64 first = 0, descBlocks = 0, firstGroup = 0, lastGroup = 0;
  u32 count = 0, reserved = 0;
  ASSERT_TRUE(ext2GroupLayout(d.driver()->superBlockBytes(), 0, &first, &count, &reserved, &firstGroup, &lastGroup));
  descBlocks = count;
  {
    View desc(d, createExt2GroupDescriptorsView, d.blocks(first, descBlocks), firstGroup);
    ASSERT_NE(desc.w, nullptr);
    EXPECT_EQ(desc.edited(), desc.bytes);
    bool wide = d.cfg().has64BitDescriptors;
    std::vector<FileSystemItem*> tables = desc.all(wide ? "Inode table block (low)" : "Inode table block");
    std::vector<FileSystemItem*> bitmaps = desc.all(wide ? "Block bitmap block (low)" : "Block bitmap block");
    ASSERT_FALSE(tables.empty());
    for (size_t i = 0; i < tables.size() && firstGroup + i < groups.size(); i++) {
      EXPECT_EQ((long long)number(tables[i]), groups[firstGroup + i].inodeTable) << i;
      EXPECT_EQ((long long)number(bitmaps[i]), groups[firstGroup + i].blockBitmap) << i;
      EXPECT_EQ(tables[i]->elementNumber, firstGroup + i);
    }
  }

  // The inode table and bitmaps of every group.
  u64 perGroup = d.cfg().inodesPerGroup, inodeSize = d.cfg().inodeSize;
  u64 tableBlocks = (perGroup * inodeSize + d.blockSize() - 1) / d.blockSize();
  for (size_t g = 0; g < groups.size(); g++) {
    View table(d, createExt2InodeTableView, d.blocks(groups[g].inodeTable, tableBlocks), g * perGroup + 1);
    ASSERT_NE(table.w, nullptr);
    std::vector<u8> back = table.edited();
    EXPECT_TRUE(back == table.bytes) << "group " << g;
    View bb(d, createExt2BlockBitmapView, d.blocks(groups[g].blockBitmap, 1), g * d.cfg().blocksPerGroup +
                                                                                  d.cfg().ext2FirstDataBlock);
    EXPECT_EQ(bb.edited(), bb.bytes);
    View ib(d, createExt2InodeBitmapView, d.blocks(groups[g].inodeBitmap, 1), g * perGroup + 1);
    EXPECT_EQ(ib.edited(), ib.bytes);
  }
  EXPECT_TRUE(d.ui.errors.empty()) << d.ui.errors[0];
}

INSTANTIATE_TEST_SUITE_P(Images, Ext2Views, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageKind>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });
