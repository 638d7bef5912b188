// Refusals and failures of ext2 directory changes: bad names, existing names, link limits,
// a file object that cannot be made, damaged block checksums, two names of one inode.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fs/ext2/bytes.h"
#include "fs/ext2/inode.h"
#include "tests/fs/ext2/dir_fixtures.h"

using ext2fix::inodeOf;
using qvtest::run;

namespace {

// A file object that does nothing; it only holds a place in the open-file table.
class PlaceHolder : public IO_File {
 public:
  // Modifying, writing and seeking fail, and the reported size is 0, because the test needs
  // nothing but an object of type IO_File that can be registered under an inode number.
  explicit PlaceHolder(IO_Driver* d) : IO_File(d, OPEN_MODE_READ) {}
  size_t read(void*, size_t) override { return 0; }
  size_t modify(const void*, size_t) override { return 0; }
  size_t write(const void*, size_t) override { return 0; }
  bool seek(u64) override { return false; }
  bool flush() override { return true; }
  bool truncate() override { return false; }
  u64 getSize() override { return 0; }
  u64 getPosition() override { return 0; }
  bool close() override { return true; }
};

// With "none" first, mke2fs drops its default features and takes just the ones listed after it.
// The metadata_csum feature gives directory blocks a checksum, and 1024-byte blocks let a
// directory outgrow its first block after a few names.
const char* const kExt4 = "-t ext4 -O none,filetype,dir_index,extents,metadata_csum -b 1024";

}  // namespace

// Each bad name must be refused with its own error and leave the directory as it was. Names are
// given in an escaped form where <xx> stands for one byte, so "a<2f>b" means a name with a slash,
// and "N<61>me" becomes "Name" and collides with the entry made first. Four digits, as in
// "wide<0100>", stand for a character that does not fit in a byte.
TEST(Ext2DirErrors, NamesAreCheckedBeforeAnythingChanges) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", kExt4).status, 0);
  ext2fix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  Ext2_Repertoire* root = dirfix::open(m, 2);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->createDir("Name", nullptr));
  struct Case {
    std::string name;
    u32 error;
  } cases[] = {
      {std::string(256, 'n'), IO_ERROR_INVALID_NAME},
      {"", IO_ERROR_INVALID_NAME},
      {"a<2f>b", IO_ERROR_INVALID_NAME},
      {"wide<0100>", IO_ERROR_UNICODE_NAME},
      {"Name", EEXIST},
      {"N<61>me", EEXIST},  // another spelling of the same bytes
  };
  // The count is taken after "Name" was made, so it already includes that entry and only a wrongly
  // accepted case could raise it.
  u64 before = root->entryCount();
  for (const Case& c : cases) {
    EXPECT_FALSE(root->createDir(c.name.c_str(), nullptr)) << c.name;
    EXPECT_EQ(m->getError(), c.error) << c.name;
  }
  EXPECT_EQ(root->entryCount(), before);
  // Names compare byte for byte.
  EXPECT_TRUE(root->createDir("name", nullptr));
  // A name of 255 bytes is the longest that the one-byte length of a directory record can hold;
  // the first case above, with 256, is one byte over.
  EXPECT_TRUE(root->createDir(std::string(255, 'n').c_str(), nullptr));
  u64 id = 0;
  // Directories have to go through createDir, so createFile turns this type down with EINVAL,
  // while a type it cannot map at all gets an error of its own.
  EXPECT_EQ(root->createFile("d", FILE_TYPE_DIRECTORY, id, nullptr), nullptr);
  EXPECT_EQ(m->getError(), (u32)EINVAL);
  EXPECT_EQ(root->createFile("u", FILE_TYPE_UNKNOWN, id, nullptr), nullptr);
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_TYPE_NOT_SUPPORTED);
  // The directory is closed before the flush and the mount before the check, because e2fsck and
  // debugfs read the image file and not the driver's memory.
  dirfix::close(m, root);
  ASSERT_TRUE(m->flush());
  m.close();
  EXPECT_TRUE(qvtest::checkExt(image).ok);
  std::map<std::string, u64> listing = dirfix::debugfsListing(image, "/");
  // A map holds a key at most once, so the sum reaches 3 only if all three names are on disk as
  // separate entries.
  EXPECT_EQ(listing.count("Name") + listing.count("name") + listing.count(std::string(255, 'n')), 3u);
}

// The link count is set by hand in memory, which reaches the limits without making tens of
// thousands of directories. The first half uses a volume without ext4 features, the second an ext4
// one, where the result also depends on whether the directory is indexed.
TEST(Ext2DirErrors, SubdirectoryLinkLimits) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", "-t ext3 -O none,filetype,dir_index -b 1024").status, 0);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2_Repertoire* root = dirfix::open(m, 2);
    ASSERT_NE(root, nullptr);
    // Without ext4 features a directory holds at most 32000 links.
    root->linksCount = 32000;
    EXPECT_FALSE(root->createDir("one_too_many", nullptr));
    EXPECT_EQ(m->getError(), (u32)EMLINK);
    // This is the true count of a fresh root: its own two links and the ".." of lost+found. One
    // more subdirectory makes it 4.
    root->linksCount = 3;
    EXPECT_TRUE(root->createDir("fine", nullptr));
    EXPECT_EQ(root->linksCount, 4u);
    dirfix::close(m, root);
  }
  qvtest::TempDir tmp4;
  std::string image4 = tmp4.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp4, image4, "4M", kExt4).status, 0);
  ext2fix::Mounted m(image4);
  ASSERT_TRUE(m.ok());
  Ext2_Repertoire* root = dirfix::open(m, 2);
  ASSERT_NE(root, nullptr);
  // A linear directory stops at 65000 links; an indexed one counts "many" as 1.
  root->linksCount = 65000;
  EXPECT_FALSE(root->createDir("linear", nullptr));
  EXPECT_EQ(m->getError(), (u32)EMLINK);
  // Regular files add no link to their parent, so the count stays at 65000 while the directory
  // grows. The names are 48 to 50 bytes long, which makes records of 56 to 60 bytes; fewer than 20
  // fit in a block, so the bound of 200 is reached only if the directory never becomes indexed.
  for (int i = 0; root->index->state != Ext2_RepertoireIndexed::STATE_INDEXED && i < 200; i++) {
    Ext2Inode* inode = nullptr;
    ASSERT_TRUE(root->createEntry(("filler_" + std::to_string(i) + std::string(40, 'f')).c_str(), FILE_TYPE_REGULAR,
                                  inode));
    // The caller owns the inode object that createEntry hands out.
    delete inode;
  }
  ASSERT_EQ(root->index->state, Ext2_RepertoireIndexed::STATE_INDEXED);
  // The same count that was refused above is accepted now that the directory is indexed: going
  // past the limit turns it into 1, and later subdirectories leave it at 1.
  EXPECT_TRUE(root->createDir("indexed", nullptr)) << ext2fix::hex(m->getError());
  EXPECT_EQ(root->linksCount, 1u);
  EXPECT_TRUE(root->createDir("again", nullptr));
  EXPECT_EQ(root->linksCount, 1u);
  root->linksCount = 5;  // what the volume really has: lost+found and the two new ones
  dirfix::close(m, root);
  ASSERT_TRUE(m->flush());
  m.close();
  EXPECT_TRUE(qvtest::checkExt(image4).ok);
}

// Making a file takes an inode, then a directory entry, then a file object. When the last step
// fails, the earlier ones have to be undone, or the directory would keep a name whose creation was
// reported as failed.
TEST(Ext2DirErrors, FailedFileObjectLeavesNoEntry) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", kExt4).status, 0);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2_Repertoire* root = dirfix::open(m, 2);
    ASSERT_NE(root, nullptr);
    // The inode the new file will get is already held open, so no file object can be made.
    u64 next = 0;
    // Allocating an inode and giving it straight back reveals the number that the next creation
    // will receive.
    ASSERT_TRUE(m->allocateInode(0, &next));
    ASSERT_TRUE(m->freeInode(next));
    // A released inode is handed out again after a flush.
    ASSERT_TRUE(m->flush());
    // With this number already in the open-file table, createFile cannot register a second object
    // for it and fails with EINVAL.
    m->addOpenedFile(next, new PlaceHolder(m.driver));
    u64 id = 0;
    EXPECT_EQ(root->createFile("lost", FILE_TYPE_REGULAR, id, nullptr), nullptr);
    EXPECT_EQ(m->getError(), (u32)EINVAL);
    // A name that is not found yields the entry count, one past the last valid index.
    EXPECT_EQ(root->indexOfName("lost"), root->entryCount());
    dirfix::close(m, root);
    ASSERT_TRUE(m->flush());
  }
  // Besides the missing name, e2fsck checks that the inode is not left marked as used and that the
  // counts still agree.
  EXPECT_TRUE(qvtest::checkExt(image).ok);
  EXPECT_EQ(dirfix::debugfsListing(image, "/").count("lost"), 0u);
}

TEST(Ext2DirErrors, DirectoryBlockChecksumIsVerified) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  std::string pop = tmp.file("pop");
  run("mkdir -p " + qvtest::quote(pop + "/sub"));
  std::ofstream(pop + "/sub/some_file");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", kExt4, pop).status, 0);
  u64 number = inodeOf(image, "/sub");
  // debugfs prints the block numbers of the inode in order, and strtoull stops after the first. It
  // gives 0 if the output does not start with a number, which the assertion below catches.
  qvtest::CommandResult r = ext2fix::debugfs(image, "blocks <" + std::to_string(number) + ">");
  unsigned long long block = strtoull(r.output.c_str(), nullptr, 10);
  ASSERT_GT(block, 0u);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    // The records of "." and ".." take 12 bytes each, so the third starts at 24, and its name
    // follows 8 bytes of header. Changing one letter leaves a well-formed record, so only the
    // checksum can reveal the damage.
    f.seekp((std::streamoff)(block * 1024 + 24 + 8));  // a byte of "some_file"
    f.put('S');
  }
  ext2fix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  Ext2_Repertoire* dir = dirfix::open(m, number);
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_DIRECTORY_CHECKSUM);
  dirfix::close(m, dir);
}

// Both names lead to the same inode, so the removal has to hit the right entry, lower the link
// count to 1 and keep the inode for the name that stays.
TEST(Ext2DirErrors, RemovingOneOfTwoNamesOfAnInode) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  std::string pop = tmp.file("pop");
  run("mkdir -p " + qvtest::quote(pop));
  std::ofstream(pop + "/first");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", kExt4, pop).status, 0);
  ext2fix::debugfs(image, "ln /first /second", true);
  // The ln command of debugfs adds a name without touching the link count, so it is raised to 2 by
  // hand; otherwise the volume would fail the check that follows.
  ext2fix::debugfs(image, "sif /first links_count 2", true);
  ASSERT_TRUE(qvtest::checkExt(image).ok);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2_Repertoire* root = dirfix::open(m, 2);
    ASSERT_NE(root, nullptr);
    IO_DirEntry* e = root->findEntry("second");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(root->removeEntry(e->id));
    delete e;
    dirfix::close(m, root);
    ASSERT_TRUE(m->flush());
  }
  EXPECT_TRUE(qvtest::checkExt(image).ok);
  std::map<std::string, u64> listing = dirfix::debugfsListing(image, "/");
  EXPECT_EQ(listing.count("first"), 1u);
  EXPECT_EQ(listing.count("second"), 0u);
}

// An inline directory keeps its entries inside the inode and needs a block once they no longer
// fit. If no block can be had, the creation must fail and the directory must stay inline with all
// its earlier entries.
TEST(Ext2DirErrors, InlineDirectoryStaysWhenNoBlockCanBeHad) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  std::string pop = tmp.file("pop");
  run("mkdir -p " + qvtest::quote(pop + "/small"));
  std::ofstream(pop + "/small/a");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M",
                             "-t ext4 -O none,filetype,dir_index,extents,inline_data,ext_attr,metadata_csum -I 256 "
                             "-b 1024",
                             pop)
                .status,
            0);
  u64 number = inodeOf(image, "/small");
  int made = 0;
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2_Repertoire* dir = dirfix::open(m, number);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->isInline());
    // The volume has no block left to give.
    u8* sb = m->superBlockBytes();
    // The real count is kept for later. Setting the free count to the reserved count leaves
    // nothing for ordinary allocation, though the block bitmaps still show free blocks.
    u64 freeBlocks = ext2FreeBlocksCount(sb);
    ext2SetFreeBlocksCount(sb, ext2ReservedBlocksCount(sb));
    // Only successful creations are counted, so after the break "made" is the number of entries
    // that fitted. A record for these names takes 24 bytes, and 40 of them would need 960, far
    // more than a 256-byte inode can hold.
    for (; made < 40; made++) {
      Ext2Inode* inode = nullptr;
      std::string name = "inline_name_" + std::to_string(made);
      if (!dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) break;
      delete inode;
    }
    EXPECT_LT(made, 40);
    EXPECT_EQ(m->getError(), (u32)ENOSPC);
    EXPECT_TRUE(dir->isInline());
    // The 3 are ".", ".." and the file "a" from the populated folder.
    EXPECT_EQ(dir->entryCount(), 3u + made);
    // The true count has to be back before the flush, or the superblock would disagree with the
    // bitmaps and e2fsck would report it.
    ext2SetFreeBlocksCount(sb, freeBlocks);
    dirfix::close(m, dir);
    ASSERT_TRUE(m->flush()) << ext2fix::hex(m->getError());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  EXPECT_NE(ext2fix::debugfs(image, "stat /small").output.find("Size of inline data"), std::string::npos);
  EXPECT_EQ(dirfix::debugfsListing(image, "/small").size(), 3u + made);
}
