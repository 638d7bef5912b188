// The ext2 structure views on real mke2fs images: every view gives back the bytes it was
// built from, fields show what dumpe2fs and debugfs show, Enter on every checksum of a
// pristine metadata_csum image leaves it as it is, an edited object recomputed and written
// passes e2fsck, the go-to actions name the structures they lead to, and hostile bytes
// never take a view out of its buffer.
#include <gtest/gtest.h>

#include <sstream>

#include "ext2_views_fixture.h"
#include "sv_fixture.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/superblock.h"
#include "structviews/checksum_review.h"
#include "structviews/hexfield.h"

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
    {"ext4-mmp", "-t ext4 -b 4096 -I 256 -E mmp_update_interval=1 -O none,extent,metadata_csum,mmp,filetype,"
                 "sparse_super", "32M"},
    {"ext4-meta", "-t ext4 -b 1024 -g 1024 -I 256 -O none,extent,metadata_csum,meta_bg,64bit,filetype,sparse_super,extra_isize",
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
              "/long && for i in $(seq 1 400); do : > " + pop + "/many/file-with-a-long-name-$i; done && mkdir " + pop + "/frag && for i in $(seq 1 40); do head -c 8192 /dev/urandom > " +
              pop + "/frag/f$i; done");
  return pop;
}

struct Image {
  qvtest::TempDir tmp;
  std::string path;
  bool ok = false;
  explicit Image(const ImageKind& kind) {
    path = tmp.file(std::string(kind.name) + ".img");
    ok = ext2fix::makeExt(tmp, path, kind.size, kind.options, populate(tmp)).status == 0;
    // (Writes to a protected image wait for the protection interval: it keeps what -d made.)
    if (ok && !strstr(kind.options, "mmp")) {
      // Hash-index the big directory and give a file attributes in the inode and in a block.
      qvtest::run("e2fsck -fyD " + qvtest::quote(path) + " >/dev/null 2>&1");
      ext2fix::debugfs(path, "ea_set /small user.a 12345", true);
      ext2fix::debugfs(path, "ea_set /big user.big " + std::string(600, 'v'), true);
      // A file in many pieces: written into the holes left by every second small file.
      std::string holes;
      for (int i = 1; i <= 40; i += 2) holes += "rm /frag/f" + std::to_string(i) + "\n";
      qvtest::writeFile(tmp.file("holes"), holes.data(), holes.size());
      qvtest::run("debugfs -w -f " + qvtest::quote(tmp.file("holes")) + " " + qvtest::quote(path) + " >/dev/null 2>&1");
      qvtest::run("head -c 200000 /dev/urandom > " + qvtest::quote(tmp.file("piece")));
      ext2fix::debugfs(path, "write " + tmp.file("piece") + " fragged", true);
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

namespace {

// Enter on every item: none may change, and each is reported by the count of items pressed.
size_t pressAll(const std::vector<FileSystemItem*>& items, std::vector<std::string>* changed, const char* what) {
  size_t n = 0;
  for (FileSystemItem* it : items) {
    EXPECT_EQ(enter(it), 0u) << what;
    if (modified(it)) changed->push_back(std::string(what) + " " + text(it) + " at " + std::to_string(it->offset));
    n++;
  }
  return n;
}

// The window's unedited content is the bytes the display read for it.
void expectIdentity(Display& d, FileSystemWindow* w, const char* what) {
  ASSERT_NE(w, nullptr) << what;
  DisplayContent* c = d.display->getContent();
  u8* out = w->getEditedContent();
  ASSERT_NE(out, nullptr) << what;
  EXPECT_EQ(memcmp(out, c->buffer, size_t(c->size)), 0) << what;
  free(out);
}

// The item labelled `label` whose element number is `element`.
FileSystemItem* ofElement(FileSystemWindow* w, const std::string& label, u64 element) {
  for (FileSystemItem* it : fields(w, label))
    if (it->elementNumber == element) return it;
  return nullptr;
}

bool isMetadataCsum(const ImageKind& k) { return strstr(k.options, "metadata_csum") != nullptr; }

}  // namespace

TEST_P(Ext2Views, EnterOnEveryChecksumOfAPristineImageLeavesItAsItIs) {
  const ImageKind& kind = GetParam();
  bool crc16Kind = strstr(kind.options, "uninit_bg") != nullptr;
  if (!isMetadataCsum(kind) && !crc16Kind) GTEST_SKIP() << "no checksums on this image";
  Image img(kind);
  ASSERT_TRUE(img.ok);
  Display d(img.path);
  ASSERT_NE(d.driver(), nullptr);
  std::vector<std::string> changed;
  std::map<std::string, size_t> pressed;

  FileSystemWindow* w = d.display->getContent()->structureView;
  ASSERT_NE(w, nullptr);
  if (!crc16Kind) pressed["superblock"] = pressAll(fields(w, "Superblock checksum"), &changed, "superblock");

  u64 first = 0, firstGroup = 0, lastGroup = 0;
  u32 count = 0, reserved = 0;
  ASSERT_TRUE(ext2GroupLayout(d.driver()->superBlockBytes(), 0, &first, &count, &reserved, &firstGroup, &lastGroup));
  w = show(d, blocksOf(d, "Descriptors", first, count, createExt2GroupDescriptorsView, firstGroup));
  ASSERT_NE(w, nullptr);
  pressed["descriptor"] = pressAll(fields(w, "Checksum"), &changed, "descriptor");
  if (!crc16Kind) {
    bool wide = d.cfg().has64BitDescriptors;
    std::vector<FileSystemItem*> flags = fields(w, "Flags");
    for (const char* label : {"Block bitmap checksum", "Inode bitmap checksum"}) {
      std::vector<FileSystemItem*> items = fields(w, std::string(label) + (wide ? " (low)" : ""));
      std::vector<FileSystemItem*> initialised;
      for (size_t i = 0; i < items.size() && i < flags.size(); i++)
        if ((number(flags[i]) & (label[0] == 'B' ? 2 : 1)) == 0) initialised.push_back(items[i]);
      pressed[label] = pressAll(initialised, &changed, label);
      if (wide) {
        for (FileSystemItem* it : initialised) {
          EXPECT_FALSE(modified(itemAtLineDistance(it, 12))) << label;
        }
      }
    }
  }
  // With meta block groups, the primary descriptors of the second meta group lie in its own
  // first group: their checksums are seeded with their own group numbers.
  if (strstr(kind.options, "meta_bg")) {
    u64 perBlock = d.blockSize() / (d.cfg().has64BitDescriptors ? d.cfg().groupDescriptorSize : 32);
    u64 mfirst = 0, mfirstGroup = 0, mlastGroup = 0;
    u32 mcount = 0, mreserved = 0;
    ASSERT_GT(ext2ConfiguredGroups(&d.cfg()), perBlock);
    ASSERT_TRUE(ext2GroupLayout(d.driver()->superBlockBytes(), perBlock, &mfirst, &mcount, &mreserved, &mfirstGroup,
                                &mlastGroup));
    ASSERT_EQ(mfirstGroup, perBlock);
    FileSystemWindow* m =
        show(d, blocksOf(d, "Descriptors", mfirst, mcount, createExt2GroupDescriptorsView, mfirstGroup));
    pressed["second meta group"] = pressAll(fields(m, "Checksum"), &changed, "second meta group");
    w = show(d, blocksOf(d, "Descriptors", first, count, createExt2GroupDescriptorsView, firstGroup));
  }
  if (crc16Kind) {
    EXPECT_GT(pressed["descriptor"], 0u);
    EXPECT_TRUE(changed.empty()) << changed[0];
    return;
  }

  // Inodes of group 0, from the descriptor's go-to.
  FileSystemItem* table = fields(w, d.cfg().has64BitDescriptors ? "Inode table block (low)" : "Inode table block")[0];
  ASSERT_EQ(enter(table), 87u);
  w = follow(d);
  ASSERT_NE(w, nullptr);
  std::vector<FileSystemItem*> modes = fields(w, "Mode"), sums = fields(w, "Checksum");
  ASSERT_EQ(modes.size(), sums.size());
  std::vector<FileSystemItem*> used;
  for (size_t i = 0; i < modes.size(); i++)
    if (number(modes[i]) != 0) used.push_back(sums[i]);
  pressed["inode"] = pressAll(used, &changed, "inode");

  // The root directory and the hash-indexed one.
  ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), 2, FILE_TYPE_DIRECTORY));
  w = follow(d);
  expectIdentity(d, w, "directory");
  pressed["directory"] = pressAll(fields(w, "Checksum"), &changed, "directory");
  u64 many = ext2fix::inodeOf(img.path, "/many");
  ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), u32(many), FILE_TYPE_DIRECTORY));
  w = follow(d);
  expectIdentity(d, w, "hash tree");
  pressed["hash tree"] = pressAll(fields(w, "Checksum"), &changed, "hash tree");
  if (strstr(kind.options, "dir_index") && d.blockSize() <= 4096) {
    EXPECT_FALSE(fields(w, "Hash version").empty()) << "the big directory opens as a hash-tree root";
  }

  // The extent block of the fragmented file, through its inode's extent root.
  u64 fragged = ext2fix::inodeOf(img.path, "/fragged");
  FileSystemItem* index = nullptr;
  if (fragged != 0) {
    ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), u32(fragged), FILE_TYPE_UNKNOWN));
    w = follow(d);
    index = ofElement(w, "Index block (low)", fragged);
  }
  if (index) {
    ASSERT_EQ(enter(index), 87u);
    w = follow(d);
    expectIdentity(d, w, "extent block");
    pressed["extent block"] = pressAll(fields(w, "Checksum"), &changed, "extent block");
  }

  // The attribute block of /big, from its inode's File ACL.
  u64 big = ext2fix::inodeOf(img.path, "/big");
  ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), u32(big), FILE_TYPE_UNKNOWN));
  w = follow(d);
  FileSystemItem* acl = ofElement(w, "File ACL", big);
  ASSERT_NE(acl, nullptr);
  if (number(acl) != 0) {
    ASSERT_EQ(enter(acl), 87u);
    w = follow(d);
    expectIdentity(d, w, "attribute block");
    pressed["attribute block"] = pressAll(fields(w, "Checksum"), &changed, "attribute block");
    // (The block hash is left out: debugfs stores 0 there, which nothing checks.)
    pressAll(fields(w, "Value hash"), &changed, "entry hash");
  }

  if (strstr(kind.options, "mmp")) {
    ViewLocation* sb = new ViewLocation("Superblock", 0, 0, 1024 / 512, 2, 512, nullptr, createExt2SuperblockView, 1,
                                        VIEW_EXTRA_NONE, 0, 0, nullptr);
    w = show(d, sb);
    ASSERT_EQ(enter(fields(w, "Multi mount protection block")[0]), 87u);
    w = follow(d);
    expectIdentity(d, w, "mmp");
    pressed["mmp"] = pressAll(fields(w, "Checksum"), &changed, "mmp");
    EXPECT_EQ(pressed["mmp"], 1u);
  }

  for (const auto& p : pressed) EXPECT_GT(p.second, 0u) << p.first;
  EXPECT_TRUE(changed.empty()) << changed.size() << " changed, first: " << changed[0];
  EXPECT_TRUE(d.ui.errors.empty()) << d.ui.errors[0];
}

namespace {

const ImageKind kCsumImage = kImages[2];

// How a case ends: the checksum recomputed by Enter before writing, or left as it was and the
// question before the write answered.
enum class Ending { Enter, Yes, No, Cancel };
const char* endingName(Ending e) {
  return e == Ending::Enter ? "Enter" : e == Ending::Yes ? "Yes" : e == Ending::No ? "No" : "Cancel";
}

// Opens the structure of the case on the display, edits it, presses Enter on its checksum
// fields when `recompute`, and writes; false when the structure is missing.
bool editAndWrite(Display& d, const std::string& image, const std::string& which, bool recompute) {
  FileSystemWindow* w = nullptr;
  if (which == "superblock") {
    ViewLocation* sb = new ViewLocation("Superblock", 0, 0, 1024 / 512, 2, 512, nullptr, createExt2SuperblockView, 1,
                                        VIEW_EXTRA_NONE, 0, 0, nullptr);
    if (!(w = show(d, sb))) return false;
    std::vector<FileSystemItem*> f = fields(w, "Maximum number of mount");
    if (f.empty()) return false;
    typeInto(f[0], "100");
    if (recompute) enter(fields(w, "Superblock checksum")[0]);
  } else if (which == "inode") {
    u64 n = ext2fix::inodeOf(image, "/small");
    if (!gotoExt2Inode(d.display, d.driver(), u32(n), FILE_TYPE_UNKNOWN) || !(w = follow(d))) return false;
    FileSystemItem* mtime = ofElement(w, "Modification time", n);
    if (!mtime) return false;
    typeInto(mtime, std::to_string(number(mtime) + 1000));
    if (recompute) enter(ofElement(w, "Checksum", n));
    if (recompute) enter(ofElement(w, "Checksum (high)", n));
  } else if (which == "extent block") {
    // The file's first extent tree block, opened as the driver opens it: with the inode.
    u64 n = ext2fix::inodeOf(image, "/fragged");
    std::string stat = ext2fix::debugfs(image, "stat /fragged").output;
    size_t etb = stat.find("(ETB0):"), gen = stat.find("Generation: ");
    if (n == 0 || etb == std::string::npos || gen == std::string::npos) return false;
    u64 block = strtoull(stat.c_str() + etb + 7, nullptr, 10);
    u32 generation = u32(strtoul(stat.c_str() + gen + 12, nullptr, 10));
    if (!(w = show(d, blocksOf(d, "Extents", block, 1, createExt2ExtentView, 0,
                               new UserParameterExt2Inode(u32(n), generation)))))
      return false;
    // The last slot is past the used entries: only the block checksum covers it.
    std::vector<FileSystemItem*> slots = fields(w, "Logical block");
    if (slots.size() < 2) return false;
    typeInto(slots.back(), "4242");
    if (recompute) enter(fields(w, "Checksum").back());
  } else if (which == "directory block") {
    if (!gotoExt2Inode(d.display, d.driver(), 2, FILE_TYPE_DIRECTORY) || !(w = follow(d))) return false;
    // A byte of the padding after the last entry: only the block checksum covers it.
    std::vector<FileSystemItem*> pads = fields(w, "Padding");
    if (pads.empty()) return false;
    FileSystemItemBinaryView* pad = dynamic_cast<FileSystemItemBinaryView*>(pads.back());
    if (!pad || pad->hexView()->size < 8) return false;
    pad->hexView()->bytes[pad->hexView()->size - 4] ^= 0x5A;
    pad->hexView()->modified = true;
    if (recompute) enter(fields(w, "Checksum").back());
  } else if (which == "attribute block") {
    u64 n = ext2fix::inodeOf(image, "/big");
    if (!gotoExt2Inode(d.display, d.driver(), u32(n), FILE_TYPE_UNKNOWN) || !(w = follow(d))) return false;
    FileSystemItem* acl = ofElement(w, "File ACL", n);
    if (!acl || enter(acl) != 87 || !(w = follow(d))) return false;
    FileSystemItemBinaryView* value = dynamic_cast<FileSystemItemBinaryView*>(fields(w, "Value of attribute 0")[0]);
    if (!value || value->hexView()->size == 0) return false;
    value->hexView()->bytes[0] = 'w';
    value->hexView()->modified = true;
    if (recompute) {
      enter(fields(w, "Value hash")[0]);
      enter(fields(w, "Checksum")[0]);
    }
  } else if (which == "block bitmap" || which == "inode bitmap") {
    u64 first = 0, fg = 0, lg = 0;
    u32 count = 0, reserved = 0;
    ext2GroupLayout(d.driver()->superBlockBytes(), 0, &first, &count, &reserved, &fg, &lg);
    if (!(w = show(d, blocksOf(d, "Descriptors", first, count, createExt2GroupDescriptorsView, fg)))) return false;
    bool wide = d.cfg().has64BitDescriptors;
    std::string field = std::string(which == "block bitmap" ? "Block" : "Inode") + " bitmap block" + (wide ? " (low)" : "");
    std::vector<FileSystemItem*> f = fields(w, field);
    if (f.empty() || enter(f[0]) != 87 || !(w = follow(d))) return false;
    FileSystemItemBinaryView* bits = dynamic_cast<FileSystemItemBinaryView*>(fields(w, "Bitmap")[0]);
    if (!bits || bits->hexView()->size < 128) return false;
    // A free block or inode marked used: the checker names the difference in any case.
    bits->hexView()->bytes[100] ^= 0x01;
    bits->hexView()->modified = true;
  } else if (which == "group descriptor") {
    u64 first = 0, fg = 0, lg = 0;
    u32 count = 0, reserved = 0;
    ext2GroupLayout(d.driver()->superBlockBytes(), 0, &first, &count, &reserved, &fg, &lg);
    if (!(w = show(d, blocksOf(d, "Descriptors", first, count, createExt2GroupDescriptorsView, fg)))) return false;
    // Fewer unused inodes than the group has is always allowed.
    std::vector<FileSystemItem*> all =
        fields(w, d.cfg().has64BitDescriptors ? "Number unused inodes (low)" : "Number unused inodes");
    FileSystemItem* unused = all.size() > 1 ? all[1] : nullptr;
    if (!unused || number(unused) == 0) return false;
    typeInto(unused, std::to_string(number(unused) - 1));
    if (recompute) enter(fields(w, "Checksum")[1]);
  } else {
    return false;
  }
  d.display->getContent()->saveChanges();
  return d.ui.errors.empty();
}

}  // namespace

// Every structure edited and written four ways: its checksum recomputed by Enter (nothing is
// asked), or left as it was and the question answered Yes (recomputed: the checker passes),
// No (written as shown: the checker fails) or Cancel (nothing written).
TEST(Ext2ViewEdits, AStaleChecksumIsAskedAboutBeforeTheWrite) {
  // (The file in many pieces has an extent block on the 4 KiB image. A bitmap's checksum lies
  // in its group's descriptor, and the checker names the edited bit whatever it holds: what
  // it says of the checksum tells.)
  Image small(kImages[3]), large(kImages[2]);
  ASSERT_TRUE(small.ok && large.ok);
  const struct {
    const char* name;
    const char* question;
    Image* image;
  } cases[] = {{"superblock", "superblock", &small},
               {"group descriptor", "group descriptor 1", &small},
               {"inode", "inode ", &small},
               {"extent block", "extents block", &large},
               {"directory block", "directory block 0", &small},
               {"block bitmap", "block bitmap of group 0", &small},
               {"inode bitmap", "inode bitmap of group 0", &small}};
  for (const auto& c : cases) {
    bool bitmap = strstr(c.name, "bitmap") != nullptr;
    const Image& master = *c.image;
    std::vector<unsigned char> original;
    ASSERT_TRUE(qvtest::readFile(master.path, &original));
    for (Ending ending : {Ending::Enter, Ending::Yes, Ending::No, Ending::Cancel}) {
      if (bitmap && ending == Ending::Enter) continue;  // no checksum field in its view
      SCOPED_TRACE(std::string(c.name) + ", " + endingName(ending));
      qvtest::TempDir tmp;
      std::string img = tmp.file("copy.img");
      ASSERT_EQ(qvtest::run("cp " + qvtest::quote(master.path) + " " + qvtest::quote(img)).status, 0);
      svtest::ChecksumQuestions q(ending == Ending::Yes ? CMD_YES : ending == Ending::No ? CMD_NO : CMD_CANCEL);
      {
        Display d(img, false);
        ASSERT_FALSE(d.cfg().readOnly);
        ASSERT_TRUE(editAndWrite(d, img, c.name, ending == Ending::Enter))
            << (d.ui.errors.empty() ? "" : d.ui.errors[0]);
      }
      if (ending == Ending::Enter) {
        EXPECT_TRUE(q.asked.empty()) << q.asked[0];
      } else {
        // (A cancelled write is offered again when the display closes.)
        ASSERT_EQ(q.asked.size(), ending == Ending::Cancel ? 2u : 1u);
        for (const std::string& t : q.asked) {
          EXPECT_EQ(t.rfind(std::string("Checksum of ") + c.question, 0), 0u) << t;
          EXPECT_NE(t.find(" does not match its content. Recompute it before writing?"), std::string::npos) << t;
        }
      }
      std::vector<unsigned char> now;
      ASSERT_TRUE(qvtest::readFile(img, &now));
      qvtest::Verdict v = qvtest::checkExt(img);
      if (ending == Ending::Cancel) {
        EXPECT_TRUE(now == original) << "Cancel wrote";
      } else if (bitmap) {
        EXPECT_FALSE(now == original);
        bool stale = v.result.output.find("bitmap does not match checksum") != std::string::npos;
        EXPECT_EQ(stale, ending == Ending::No) << v.result.output;
      } else if (ending == Ending::No) {
        EXPECT_FALSE(now == original);
        EXPECT_FALSE(v.ok) << "written without its checksum and still passed";
      } else {
        EXPECT_FALSE(now == original);
        EXPECT_TRUE(v.ok) << v.result.output;
      }
    }
  }
}

// An attribute block's entry hash is no checksum the write asks about: Enter recomputes it and
// the block's checksum, and without them the checker finds the block wrong.
TEST(Ext2ViewEdits, AnAttributeBlockEditedWithItsHashAndChecksumPassesTheChecker) {
  Image master(kImages[3]);
  ASSERT_TRUE(master.ok);
  for (bool recompute : {true, false}) {
    qvtest::TempDir tmp;
    std::string img = tmp.file("copy.img");
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(master.path) + " " + qvtest::quote(img)).status, 0);
    svtest::ChecksumQuestions q(CMD_NO);
    {
      Display d(img, false);
      ASSERT_TRUE(editAndWrite(d, img, "attribute block", recompute)) << (d.ui.errors.empty() ? "" : d.ui.errors[0]);
    }
    qvtest::Verdict v = qvtest::checkExt(img);
    EXPECT_EQ(v.ok, recompute) << v.result.output;
  }
}

TEST(Ext2ViewEdits, AVolumeNameEditedWithItsChecksumIsWhatTheLabelToolReads) {
  Image img(kCsumImage);
  ASSERT_TRUE(img.ok);
  {
    Display d(img.path, false);
    FileSystemWindow* w = d.display->getContent()->structureView;
    ASSERT_NE(w, nullptr);
    FileSystemItem* name = fields(w, "Volume name")[0];
    typeInto(name, "quill");
    FileSystemItem* sum = fields(w, "Superblock checksum")[0];
    std::string before = text(sum);
    EXPECT_EQ(enter(sum), 0u);
    EXPECT_NE(text(sum), before);
    d.display->getContent()->saveChanges();
    EXPECT_TRUE(d.ui.errors.empty()) << d.ui.errors[0];
  }
  EXPECT_EQ(qvtest::run("e2label " + qvtest::quote(img.path)).output, "quill\n");
  qvtest::Verdict v = qvtest::checkExt(img.path);
  EXPECT_TRUE(v.ok) << v.result.output;
}

namespace {

std::string statField(const std::string& stat, const std::string& name) {
  size_t at = stat.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  while (at < stat.size() && stat[at] == ' ') at++;
  size_t end = at;
  while (end < stat.size() && stat[end] != ' ' && stat[end] != '\n') end++;
  return stat.substr(at, end - at);
}

}  // namespace

// Inodes against debugfs stat and entries against ls -l, also on a support of 1024-byte
// sectors (the sector count of an inode stays in 512-byte units).
TEST(Ext2ViewFields, InodesAndEntriesShowWhatDebugfsShows) {
  Image img(kImages[3]);
  ASSERT_TRUE(img.ok);
  for (u16 sectorSize : {512, 1024}) {
    Display d(img.path, true, sectorSize);
    ASSERT_NE(d.driver(), nullptr) << sectorSize;
    for (const char* path : {"/big", "/small", "/short", "/long", "/dir", "/fragged"}) {
      u64 n = ext2fix::inodeOf(img.path, path);
      ASSERT_NE(n, 0u) << path;
      ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), u32(n), FILE_TYPE_UNKNOWN));
      FileSystemWindow* w = follow(d);
      ASSERT_NE(w, nullptr);
      std::string stat = ext2fix::debugfs(img.path, std::string("stat ") + path).output;
      FileSystemItem* mode = ofElement(w, "Mode", n);
      ASSERT_NE(mode, nullptr) << path;
      EXPECT_EQ(number(mode) & 07777, strtoull(statField(stat, "Mode:").c_str(), nullptr, 8)) << path;
      EXPECT_EQ(std::to_string(number(ofElement(w, "Size", n))), statField(stat, "Size:")) << path;
      EXPECT_EQ(std::to_string(number(ofElement(w, "Number of links", n))), statField(stat, "Links:")) << path;
      EXPECT_EQ(std::to_string(number(ofElement(w, "Number of sectors", n))), statField(stat, "Blockcount:")) << path;
      EXPECT_EQ(ext2fix::hex(number(ofElement(w, "Flags", n))), statField(stat, "Flags:")) << path;
      // The block area the inode's content calls for.
      std::string p = path;
      if (p == "/short") {
        EXPECT_EQ(text(ofElement(w, "Symbolic link name", n)), "small") << path;
      } else if (p == "/long") {
        EXPECT_EQ(ofElement(w, "Symbolic link name", n), nullptr) << path;
      } else {
        EXPECT_NE(ofElement(w, "Magic", n), nullptr) << path << " shows its extent root";
      }
    }
    // Entries of the root against ls -l.
    ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), 2, FILE_TYPE_DIRECTORY));
    FileSystemWindow* w = follow(d);
    std::vector<FileSystemItem*> names = fields(w, "Name"), inodes = fields(w, "Inode");
    ASSERT_EQ(names.size(), inodes.size());
    std::map<std::string, unsigned long long> shown;
    for (size_t i = 0; i < names.size(); i++) shown[text(names[i])] = number(inodes[i]);
    std::istringstream ls(ext2fix::debugfs(img.path, "ls -l /").output);
    std::string line;
    size_t listed = 0;
    while (std::getline(ls, line)) {
      std::istringstream f(line);
      unsigned long long ino;
      std::string mode, type, uid, gid, size, date, time, name;
      if (!(f >> ino >> mode >> type >> uid >> gid >> size >> date >> time >> name)) continue;
      EXPECT_EQ(shown[name], ino) << name;
      listed++;
    }
    EXPECT_GE(listed, 8u);
  }
}

// The fields an inode's builder makes are not in the view's table; the pool has room for
// them all the same: every number of the first group's inode table (files, links, extent
// roots) keeps its bytes in the window's pool, and the table writes back as it was.
TEST(Ext2ViewFields, AnInodeTableKeepsItsFieldsInTheWindowPool) {
  Image img(kImages[3]);
  ASSERT_TRUE(img.ok);
  Display d(img.path, true, 512);
  ASSERT_NE(d.driver(), nullptr);
  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(img.path);
  ASSERT_FALSE(groups.empty());
  u64 perGroup = d.cfg().inodesPerGroup, inodeSize = d.cfg().inodeSize;
  u64 tableBlocks = (perGroup * inodeSize + d.blockSize() - 1) / d.blockSize();
  View table(d, createExt2InodeTableView, d.blocks(groups[0].inodeTable, tableBlocks), 1);
  ASSERT_NE(table.w, nullptr);
  ASSERT_NE(table.w->pool, nullptr);
  size_t numbers = 0, outside = 0;
  for (u64 i = 0; i < table.w->lineCounter; i++) {
    auto* n = dynamic_cast<FileSystemItemNumericLine*>(table.w->root->itemAtLine(i));
    if (!n) continue;
    numbers++;
    if (!table.w->pool->contains(n->original)) outside++;
  }
  EXPECT_GT(numbers, 20 * table.w->root->children.getCount());
  EXPECT_EQ(outside, 0u) << "of " << numbers;
  EXPECT_EQ(table.edited(), table.bytes);
}

// Go to item in a directory view offers the last entry the walk reaches, not the builder's
// estimate of what the blocks could hold, and takes that entry.
TEST(Ext2ViewFields, GoToItemOffersTheLastEntryItTakes) {
  Image img(kImages[3]);
  ASSERT_TRUE(img.ok);
  Display d(img.path);
  ASSERT_NE(d.driver(), nullptr);
  ASSERT_TRUE(gotoExt2Inode(d.display, d.driver(), 2, FILE_TYPE_DIRECTORY));
  FileSystemWindow* w = follow(d);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->topCounterLine, nullptr);
  // Every entry, the block tails that hold the checksums included, is one item.
  u64 items = fields(w, "Inode").size() + fields(w, "Zero 1").size();
  ASSERT_GE(items, 8u);
  u64 last = items - 1;
  ASSERT_GT(w->lastElementNumber, last) << "the estimate is no larger than the entries";
  std::string refused = "Value of item to reach is not valid.\nIt shall be between 0 and " +
                        std::to_string(last) + ".";
  for (u64 asked : {w->lastElementNumber, last + 1}) {
    d.ui.errors.clear();
    w->topCounterLine->SetValue(asked);
    u64 offset = 0;
    EXPECT_EQ(w->goToItemCommand(i32(FSW_GOTO_TOP), w->data, &offset), nullptr);
    EXPECT_EQ(d.ui.errors, std::vector<std::string>{refused}) << asked;
  }
  d.ui.errors.clear();
  w->topCounterLine->SetValue(last);
  u64 offset = 0;
  EXPECT_EQ(w->goToItemCommand(i32(FSW_GOTO_TOP), w->data, &offset), nullptr);
  EXPECT_TRUE(d.ui.errors.empty()) << d.ui.errors[0];
  EXPECT_GT(offset, 0u);
}
