// Inodes read through the driver against debugfs stat, the validity check on crafted
// inodes, inline data rewritten shorter and longer, and an extended attribute block whose
// count survives a write; e2fsck -fn stays clean after every write.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ext2_fixtures.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/inode.h"

using ext2fix::inodeOf;
using ext2fix::Mounted;

namespace {

// A field of debugfs stat: the token after `label` (an exact "Label:" match).
std::string statField(const std::string& stat, const std::string& label) {
  // A label that is not found gives an empty text, which number() turns into 0, so a field debugfs
  // leaves out compares as zero.
  size_t at = 0;
  for (;;) {
    at = stat.find(label, at);
    if (at == std::string::npos) return "";
    // "Blockcount:" must not match inside another word.
    if (at == 0 || stat[at - 1] == ' ' || stat[at - 1] == '\n') break;
    // Moves past the rejected match, since find() from the same place would return it again
    // forever.
    at += label.size();
  }
  // Newlines are not skipped here, so a label with nothing after it on its line gives an empty
  // text and not the first word of the next line.
  at = stat.find_first_not_of(" \t", at + label.size());
  size_t end = stat.find_first_of(" \t\n", at);
  return stat.substr(at, end - at);
}

// Base 0 takes the notation from the prefix: "0x80000" is read as hexadecimal, "12" as decimal.
// Reading stops at the first character that is not a digit, and an empty text gives 0.
unsigned long long number(const std::string& text) { return strtoull(text.c_str(), nullptr, 0); }

// Builds the tree the volumes are filled from and returns its path. The sizes lie on both sides of
// the inline data limits: 59, 60 and 61 around the 60-byte block area, 100 and 150 around what
// also fits in the attribute space. The letters depend on position and size, so f1 starts with 'b'
// and f60 with 'i', and shifted or swapped data shows up.
std::string populate(const qvtest::TempDir& dir) {
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0750);
  for (size_t size : {0, 1, 59, 60, 61, 100, 150, 5000, 70000}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = (char)('a' + (i * 7 + size) % 26);
    qvtest::writeFile(root + "/f" + std::to_string(size), data.data(), data.size());
  }
  chmod((root + "/f5000").c_str(), 0600);
  // The 4-character target fits in the inode's 60-byte block area and the 90-character one does
  // not, so both ways of storing a target are covered.
  symlink("f100", (root + "/short").c_str());
  symlink(std::string(90, 'L').c_str(), (root + "/long").c_str());
  mkfifo((root + "/fifo").c_str(), 0640);
  // A second name for f1 raises its link count to 2, so the link counts compared later are not 1
  // for each regular file.
  link((root + "/f1").c_str(), (root + "/hard").c_str());
  return root;
}

struct Volume {
  const char* name;
  const char* options;
};
// "-O none" drops the default features of mke2fs, so each list is the whole feature set whatever
// the local configuration says. The small -N values matter too: the test below starts debugfs once
// for each inode number.
const Volume kVolumes[] = {
    {"ext2_1k_128", "-O none,filetype,sparse_super,ext_attr -b 1024 -I 128 -N 64"},
    {"ext4_csum_inline", "-O none,extents,metadata_csum,filetype,sparse_super,inline_data,ext_attr,extra_isize,huge_file,64bit -b 1024 -I 256 -N 64"},
    {"ext4_4k_uninit", "-O none,extents,uninit_bg,filetype,sparse_super,ext_attr,extra_isize,flex_bg -b 4096 -I 256 -g 1024 -N 256"},
};

// Walks all inode numbers, reserved ones included, and holds each inode the driver loads against
// the text of debugfs stat. Empty inodes must be refused with their own error, and numbers outside
// the table with another.
TEST(Ext2Inodes, AgreeWithDebugfsStat) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  for (const Volume& v : kVolumes) {
    SCOPED_TRACE(v.name);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    qvtest::CommandResult made = ext2fix::makeExt(dir, image, "8M", v.options, populate(dir));
    ASSERT_EQ(made.status, 0) << made.output;
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    const u8* sb = m->superBlockBytes();
    u32 inodes = ext2InodesCount(sb);
    int compared = 0;
    for (u32 n = 1; n <= inodes; n++) {
      std::string stat = ext2fix::debugfs(image, "stat <" + std::to_string(n) + ">").output;
      unsigned long long links = number(statField(stat, "Links:"));
      // The mode is printed in octal, so the base is given and does not depend on a leading zero.
      unsigned long long mode = strtoull(statField(stat, "Mode:").c_str(), nullptr, 8);
      // An error left by the inode before would otherwise be taken for this one's in the
      // EMPTY_INODE check.
      m->clearError();
      Ext2Inode* inode = m->loadInode(n);
      if (n >= m->firstInode() && links == 0) {
        // Never used: zeros on disk, or an uninitialised table read as zeros.
        EXPECT_EQ(inode, nullptr) << n;
        EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(EXT2_ERROR_EMPTY_INODE)) << n;
        delete inode;
        continue;
      }
      // A reserved inode that is unused has neither links nor mode. Either answer of the driver is
      // accepted for it, so the loop only frees what it got.
      if (links == 0 && mode == 0) {
        delete inode;
        continue;
      }
      ASSERT_NE(inode, nullptr) << n << " " << ext2fix::hex(m->getError());
      SCOPED_TRACE("inode " + std::to_string(n));
      // debugfs prints the file type apart from the mode, so the type bits are masked off: 0100644
      // & 07777 is 0644.
      EXPECT_EQ(inode->mode() & 07777u, mode);
      EXPECT_EQ(inode->linkCount(), links);
      EXPECT_EQ(inode->size(sb), number(statField(stat, "Size:")));
      EXPECT_EQ(inode->flags(), number(statField(stat, "Flags:")));
      u64 xattr = number(statField(stat, "ACL:"));
      EXPECT_EQ(inode->xattrBlock(sb), xattr);
      // The driver's count leaves out the attribute block while the field shown by debugfs
      // includes it, in units of 512 bytes: 2 more with 1 KiB blocks, 8 more with 4 KiB blocks.
      EXPECT_EQ(inode->blockCount(sb, m->getSupport()) + (xattr ? m->blockSize() / 512 : 0),
                number(statField(stat, "Blockcount:")));
      const u8* b = inode->getBytes();
      // The first ten characters are "0x" and eight digits, the 32-bit seconds field; what debugfs
      // prints after them is not compared.
      EXPECT_EQ(ext2Get32(b + EXT2_INODE_MTIME), number(statField(stat, "mtime:").substr(0, 10)));
      EXPECT_EQ(ext2Get32(b + EXT2_INODE_CTIME), number(statField(stat, "ctime:").substr(0, 10)));
      EXPECT_EQ(ext2Get32(b + EXT2_INODE_ATIME), number(statField(stat, "atime:").substr(0, 10)));
      std::string type = statField(stat, "Type:");
      const char* expected[] = {"regular", "directory", "symlink", "block", "character", "FIFO", "socket"};
      // The type is the index into the names above. A mode without a known type gives no name to
      // compare, and the bound also keeps the index inside the seven entries.
      u32 t = ext2ModeToFileType(inode->mode());
      if (t < 7) {
        EXPECT_EQ(type, expected[t]);
      }
      // debugfs lists inline data as the attribute system.data, so its output decides which of the
      // two answers the driver has to give.
      if (stat.find("system.data") != std::string::npos) {
        EXPECT_TRUE(inode->hasInlineData());
        u64 size = inode->size(sb);
        std::vector<u8> data(size);
        EXPECT_TRUE(inode->readInlineData(data.data(), (u32)size));
        if (t == FILE_TYPE_REGULAR) {
          // debugfs prints at least the 60 bytes of the block area.
          std::string cat = ext2fix::debugfs(image, "cat <" + std::to_string(n) + ">").output;
          EXPECT_EQ(std::string(data.begin(), data.end()), cat.substr(0, size));
        }
      } else {
        EXPECT_FALSE(inode->hasInlineData());
      }
      compared++;
      delete inode;
    }
    // Keeps the test from passing with nearly everything skipped. The tree alone gives 15 inodes:
    // the root, lost+found, sub, nine files, two symlinks and the fifo; /hard shares the inode of
    // f1.
    EXPECT_GE(compared, 15);
    m->clearError();
    // Inode numbers start at 1, so 0 and count + 1 are the nearest numbers outside the table.
    EXPECT_EQ(m->loadInode(0), nullptr);
    EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_INODE_NUMBER);
    m->clearError();
    EXPECT_EQ(m->loadInode(inodes + 1), nullptr);
    EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_INODE_NUMBER);
  }
}

// A small ext4 volume with inline data and room for extended attributes in the inode.
const char* const kInlineVolume =
    "-O none,extents,metadata_csum,filetype,sparse_super,inline_data,ext_attr,extra_isize -b 1024 -I 256 -N 64";

// Changes one field of a valid inode with debugfs and checks that loadInode() refuses it with the
// error that belongs to that field, or still takes it. The extent flag 0x80000 shows that the file
// type counts: it is an error on the fifo and accepted on the symlink.
TEST(Ext2Inodes, CheckRefusesCraftedInodes) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  std::string root = populate(dir);
  struct Case {
    const char* path;
    const char* field;
    const char* value;
    u32 error;  // 0: still valid
  } cases[] = {
      {"/f5000", "faddr", "5", EXT2_ERROR_FRAGMENTS},
      {"/fifo", "flags", "0x80000", EXT2_ERROR_FLAGS},
      {"/short", "flags", "0x80000", 0},
      {"/f5000", "flags", "0x100", EXT2_ERROR_FLAGS},
      {"/f100", "flags", "0x10080000", EXT2_ERROR_FLAGS},
      {"/f5000", "links_count", "0", 0},  // a mode and no deletion time: not empty
      {"/f5000", "dtime", "1", 0},
      {"/f60", "checksum", "0x1234", EXT2_ERROR_INODE_CHECKSUM},
      {"/f0", "file_acl", "7", EXT2_ERROR_SIZE},  // an attribute block beyond the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.field + "=" + c.value);
    // A fresh volume for each case, so that no inode carries the damage of an earlier one.
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kInlineVolume, root).status, 0);
    u32 n = inodeOf(image, c.path);
    // The files of the tree come after the reserved inodes and lost+found, so a lower number means
    // that the path was not found or that sif would hit the wrong inode.
    ASSERT_GT(n, 11u);
    ext2fix::debugfs(image, std::string("sif <") + std::to_string(n) + "> " + c.field + " " + c.value, true);
    // A deletion time alone does not make an inode empty, nor do zero links alone, as the
    // links_count case shows. This case needs both.
    if (std::string(c.field) == "dtime") ext2fix::debugfs(image, "sif <" + std::to_string(n) + "> links_count 0", true);
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2Inode* inode = m->loadInode(n);
    if (c.error) {
      EXPECT_EQ(inode, nullptr);
      EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(c.error));
    } else if (std::string(c.field) == "dtime") {
      EXPECT_EQ(inode, nullptr);
      EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(EXT2_ERROR_EMPTY_INODE));
    } else {
      EXPECT_NE(inode, nullptr) << ext2fix::hex(m->getError());
    }
    // The pointer is null in the refused cases, where delete does nothing.
    delete inode;
  }
}

// Rewrites inline data to sizes around the 60-byte block area and the full capacity, then reads it
// back through a freshly loaded inode, debugfs and e2fsck. At 64 bytes, 4 go into the attribute
// space; at 100 it is full; 101 is one too many.
TEST(Ext2Inodes, InlineDataRewrittenShorterAndLonger) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  std::string root = populate(dir);
  struct Case {
    const char* path;
    u32 newSize;
  } cases[] = {{"/f100", 10}, {"/f100", 100}, {"/f61", 0}, {"/f0", 1}, {"/f1", 77}, {"/f60", 59}, {"/f59", 100},
               {"/f100", 64}, {"/f61", 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + std::to_string(c.newSize));
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kInlineVolume, root).status, 0);
    u32 n = inodeOf(image, c.path);
    // A second attribute beside the inline data, so that values move.
    ext2fix::debugfs(image, std::string("ea_set ") + c.path + " user.note abcdefg", true);
    std::string content(c.newSize, '\0');
    for (u32 i = 0; i < c.newSize; i++) content[i] = (char)('A' + i % 23);
    {
      // The inner scope closes the mount before e2fsck and debugfs open the image.
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      Ext2Inode* inode = m->loadInode(n);
      ASSERT_NE(inode, nullptr) << ext2fix::hex(m->getError());
      ASSERT_TRUE(inode->hasInlineData());
      // 60 + the 96 bytes after the header, less the magic, two entries, the list end and
      // the note's value.
      EXPECT_EQ(inode->getInlineCapacity(), 100u);
      // In the capacity above, each entry takes 16 bytes and a 4-letter name, and the 7-byte value
      // is padded to 8: 96 - 4 - 2 * 20 - 4 - 8 = 40, and 60 + 40 = 100.
      if (c.newSize > 100) {
        // Too long: the inline data is gone entirely and the caller stores the file in blocks.
        EXPECT_FALSE(inode->writeInlineData(content.data(), c.newSize));
        EXPECT_FALSE(inode->hasInlineData());
        EXPECT_EQ(inode->flags() & EXT2_INLINE_DATA_FL, 0u);
        delete inode;
        // The changed inode exists in memory only and was not written, so there is nothing on disk
        // to check for this case.
        continue;
      }
      ASSERT_TRUE(inode->writeInlineData(content.data(), c.newSize));
      // writeInlineData() is given the bytes and the size field is set apart from it. Both have to
      // be done before writeInode(), or the inode on disk would hold new data under the old
      // length.
      inode->setSize(m->superBlockBytes(), c.newSize);
      EXPECT_TRUE(m->writeInode(inode));
      delete inode;
      // Loaded anew, so that the comparison sees what was stored and not the object that was just
      // changed.
      Ext2Inode* again = m->loadInode(n);
      ASSERT_NE(again, nullptr);
      std::vector<u8> back(c.newSize);
      EXPECT_TRUE(again->readInlineData(back.data(), c.newSize));
      EXPECT_EQ(std::string(back.begin(), back.end()), content);
      delete again;
    }
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << v.result.output;
    EXPECT_EQ(ext2fix::debugfs(image, std::string("cat ") + c.path).output.substr(0, c.newSize), content);
    EXPECT_NE(ext2fix::debugfs(image, std::string("ea_get ") + c.path + " user.note").output.find("abcdefg"),
              std::string::npos);
  }
}

TEST(Ext2Inodes, AttributeBlockKeepsItsCount) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (u32 blockSize : {1024u, 4096u}) {
    SCOPED_TRACE(blockSize);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    std::string root = populate(dir);
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M",
                               "-O none,extents,metadata_csum,filetype,sparse_super,ext_attr,extra_isize -I 256 -N 64 -b " +
                                   std::to_string(blockSize),
                               root)
                  .status,
              0);
    // 300 bytes cannot fit in the attribute space of a 256-byte inode, so the value needs an
    // attribute block of its own.
    std::string big(300, 'v');
    ASSERT_TRUE(qvtest::writeFile(dir.file("value"), big.data(), big.size()));
    ext2fix::debugfs(image, "ea_set -f " + dir.file("value") + " /f0 user.big", true);
    u32 n = inodeOf(image, "/f0");
    std::string before = ext2fix::debugfs(image, "stat /f0").output;
    u64 acl = number(statField(before, "ACL:"));
    ASSERT_NE(acl, 0u) << before;
    // /f0 has no data, so the attribute block is all that is counted: 2 sectors with 1 KiB blocks,
    // 8 with 4 KiB.
    ASSERT_EQ(number(statField(before, "Blockcount:")), blockSize / 512);
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      Ext2Inode* inode = m->loadInode(n);
      ASSERT_NE(inode, nullptr) << ext2fix::hex(m->getError());
      EXPECT_EQ(inode->blockCount(m->superBlockBytes(), m->getSupport()), 0u);
      inode->touch();
      EXPECT_TRUE(m->writeInode(inode));
      // The driver's view must still be 0 after the write, while the field on disk, read below,
      // keeps the sectors of the attribute block. Mixing the two would lose them or count them
      // twice.
      EXPECT_EQ(inode->blockCount(m->superBlockBytes(), m->getSupport()), 0u);
      delete inode;
    }
    std::string after = ext2fix::debugfs(image, "stat /f0").output;
    EXPECT_EQ(number(statField(after, "Blockcount:")), blockSize / 512);
    EXPECT_EQ(number(statField(after, "ACL:")), acl);
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << v.result.output;
  }
}

// Needs no image: inodes and the superblock are built in memory. Each row gives the flags before,
// the flags asked for and the flags expected after setAttributes(), which keeps some old bits and
// drops some new ones. A directory asked for 0x11008 gets 0x10008, without 0x1000.
TEST(Ext2Inodes, AttributeMasks) {
  u8 sbBytes[1024] = {};
  ext2Put32(sbBytes + EXT2_SB_REVISION, 1);
  struct Case {
    u16 type;
    u32 oldFlags, asked, expected;
  } cases[] = {
      // Directories never change immutable or append-only; files keep the directory-sync flag.
      {EXT2_S_IFDIR, 0x30, 0x0, 0x30},
      {EXT2_S_IFDIR, 0x0, 0x11008, 0x10008},   // the index flag is the directory layer's
      {EXT2_S_IFREG, 0x10000, 0x0, 0x10000},
      {EXT2_S_IFREG, 0x0, 0x30, 0x0},
      {EXT2_S_IFREG, 0x0, 0x80CB, 0x80CB},
      {EXT2_S_IFREG, 0x80000, 0x0, 0x80000},   // the extent flag is not the caller's
      {EXT2_S_IFIFO, 0x0, 0xFF, 0xC0},
      {EXT2_S_IFREG, 0x0, 0x4000, 0x0},        // journaled data only with a journal
  };
  for (const Case& c : cases) {
    u8 raw[128] = {};
    ext2Put16(raw + EXT2_INODE_MODE, c.type | 0755);
    ext2Put32(raw + EXT2_INODE_FLAGS, c.oldFlags);
    Ext2Inode inode(12, raw, 128);
    T_FileAttributes a(0640, c.asked, 1000, 70000, 0);
    inode.setAttributes(sbBytes, a);
    EXPECT_EQ(inode.flags(), c.expected) << std::hex << c.type << " " << c.asked;
    // The type bits come from the old mode and only the permissions from the caller: 0755 becomes
    // 0640.
    EXPECT_EQ(inode.mode(), c.type | 0640);
    EXPECT_EQ(ext2Get16(inode.getBytes() + EXT2_INODE_UID), 1000);
    // A group number above 65535 is split over two 16-bit fields: 70000 is 1 * 65536 + 4464, so
    // the high half holds 1 and the low half 4464.
    EXPECT_EQ(ext2Get16(inode.getBytes() + EXT2_INODE_GID) | (ext2Get16(inode.getBytes() + EXT2_INODE_GID_HI) << 16),
              70000);
  }
  // With the journal feature set, the flag 0x4000 that the last row above saw dropped is accepted
  // at the end of this test.
  ext2Put32(sbBytes + EXT2_SB_COMPAT, EXT2_COMPAT_HAS_JOURNAL);
  u8 raw[128] = {};
  ext2Put16(raw + EXT2_INODE_MODE, EXT2_S_IFREG | 0644);
  Ext2Inode inode(12, raw, 128);
  T_FileAttributes dos;
  dos.setDos(true, false, false, false);
  inode.setAttributes(sbBytes, dos);
  EXPECT_EQ(inode.mode(), EXT2_S_IFREG | 0444);  // without Unix values only the write bits go
  inode.setAttributes(sbBytes, T_FileAttributes(0644, 0x4000, 0, 0, 0));
  EXPECT_EQ(inode.flags(), 0x4000u);
}

}  // namespace
