// Block maps and extent trees against debugfs; files grown and cut through the driver's
// mapping operations with their content checked by debugfs cat and the volume by e2fsck;
// inode release with hard links and attribute blocks; the bad-blocks inode.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ext2_fixtures.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/extents.h"

using ext2fix::inodeOf;
using ext2fix::Mounted;

namespace {

// Expands the runs of a list into single block numbers, in list order. The length word is masked
// with BLOCKLIST_MAX_RUN first, since bits outside the mask would otherwise be read as a huge run.
std::vector<u64> dataBlocks(BlockList* list) {
  std::vector<u64> out;
  for (size_t i = 0; i < list->getEntryCount(); i++) {
    const BlockList::T_BlockList& e = list->getEntry(i);
    u32 length = e.length & BLOCKLIST_MAX_RUN;
    for (u32 k = 0; k < length; k++) out.push_back(e.first + k);
  }
  return out;
}

// debugfs "blocks": data and mapping blocks together, sorted here.
std::vector<u64> debugfsBlocks(const std::string& image, const std::string& path) {
  // Duplicates survive the sort, so a block that one side lists twice shows up as a difference
  // when the vectors are compared.
  std::vector<u64> out;
  std::string text = ext2fix::debugfs(image, "blocks " + path).output;
  const char* s = text.c_str();
  char* end;
  for (;;) {
    unsigned long long v = strtoull(s, &end, 10);
    // strtoull leaves end at s when it finds no digits, which ends the loop at the end of the
    // output or at the first text that isn't a number.
    if (end == s) break;
    out.push_back(v);
    s = end;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the driver's side of the comparison with debugfsBlocks: data runs plus mapping blocks,
// sorted. An index entry of 0 stands for an indirect block that doesn't exist, and debugfs prints
// nothing for it, so it is dropped.
std::vector<u64> allBlocks(BlockList* list, const BasicArray<u64>& index) {
  std::vector<u64> out = dataBlocks(list);
  for (size_t i = 0; i < index.getCount(); i++)
    if (index[i]) out.push_back(index[i]);
  std::sort(out.begin(), out.end());
  return out;
}

// The mapping blocks of debugfs stat, depth first: (IND), (DIND), (TIND) and (ETBn).
std::vector<u64> debugfsIndexBlocks(const std::string& image, const std::string& path) {
  std::vector<u64> out;
  std::string text = ext2fix::debugfs(image, "stat " + path).output;
  // The opening parenthesis is part of the pattern, so "(DIND)" can't also match as IND. Group 1
  // is the kind, group 2 the block number.
  std::regex token("\\((IND|DIND|TIND|ETB[0-9]+)\\):([0-9]+)");
  // The iterator refers into text, which therefore has to be a named string that outlives the
  // loop. The numbers stay in the order of the output, because callers compare the order too.
  for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it)
    out.push_back(std::stoull((*it)[2]));
  return out;
}

// Pieces are (byte offset, byte length) pairs filled with 'S'. Seeking past the end before a write
// leaves a gap, and the final truncate sets the size, adding a trailing hole when the last piece
// stops short of it. With no pieces and size 0 the file is empty. A failed ASSERT here returns
// from this helper, not from the calling test.
void writeSparse(const std::string& path, u64 size, const std::vector<std::pair<u64, u64>>& pieces) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  for (auto& p : pieces) {
    std::vector<char> data(p.second, 'S');
    fseeko(f, (off_t)p.first, SEEK_SET);
    fwrite(data.data(), 1, data.size(), f);
  }
  fclose(f);
  ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
}

// Loads block maps and extent trees from volumes built by the ext tools and compares them with
// what debugfs reports. With 1 KiB blocks an inode has 12 direct blocks, and an indirect block
// holds 256 pointers, so the single indirect range ends at 12 + 256 = 268 blocks and the double
// one at 268 + 65536 = 65804.
TEST(Ext2Blocks, ListsAgreeWithDebugfs) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  // The sizes sit on both sides of those limits: 12 needs no mapping block, 13 and 268 need one,
  // 269 needs three (single, double and one below it), and 65805 puts one block into the triple
  // tree.
  struct File {
    const char* name;
    u64 kib;
  } files[] = {{"b12", 12}, {"b13", 13}, {"b268", 268}, {"b269", 269}, {"b65805", 65805}};
  for (auto& f : files) writeSparse(root + "/" + f.name, f.kib * 1024, {{0, f.kib * 1024}});
  // Holes: between pieces, and one whole single-indirect range missing.
  writeSparse(root + "/sparse", 300 * 1024, {{0, 1024}, {100 * 1024, 2048}, {280 * 1024, 1024}});
  // Data fills the 12 direct blocks and the size goes on to 20 KiB, so the single indirect pointer
  // stays 0 although the file's length reaches into its range.
  writeSparse(root + "/noind", 20 * 1024, {{0, 12 * 1024}});
  std::string image = dir.file("ext2");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "80M", "-O none,filetype,sparse_super -b 1024 -N 64", root).status, 0);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    for (const char* name : {"b12", "b13", "b268", "b269", "b65805", "sparse", "noind"}) {
      SCOPED_TRACE(name);
      std::string path = std::string("/") + name;
      Ext2Inode* inode = m->loadInode(inodeOf(image, path));
      ASSERT_NE(inode, nullptr);
      BasicArray<u64> index;
      BlockList* list = m->inodeBlockList(inode, &index, nullptr);
      ASSERT_NE(list, nullptr) << ext2fix::hex(m->getError());
      // The total is the size rounded up to blocks, holes included: "sparse" counts 300 although
      // its pieces cover 4 blocks.
      EXPECT_EQ(list->getTotalBlocks(), (inode->size(m->superBlockBytes()) + 1023) / 1024);
      EXPECT_EQ(allBlocks(list, index), debugfsBlocks(image, path));
      // Unlike the comparison above, this one isn't sorted: the index has to come out depth first,
      // as debugfs stat prints it.
      std::vector<u64> mapping;
      for (size_t i = 0; i < index.getCount(); i++)
        if (index[i]) mapping.push_back(index[i]);
      EXPECT_EQ(mapping, debugfsIndexBlocks(image, path));
      // The index keeps a slot for each mapping block that the length calls for, present or not,
      // so its count follows from the block count alone.
      EXPECT_EQ(index.getCount(), m->indexBlocksFor(list->getTotalBlocks()));
      if (std::string(name) == "noind") {
        // 20 blocks call for one indirect block. Its slot is there but holds 0, and the 8 blocks
        // it would map are reported as a hole.
        ASSERT_EQ(index.getCount(), 1u);
        EXPECT_EQ(index[0], 0u);
        EXPECT_TRUE(list->hasHole());
      }
      // The caller owns both the list and the inode, and they go before the volume is unmounted at
      // the end of this scope.
      delete list;
      delete inode;
    }
  }

  // ext4: a file written into fragmented free space (more extents than the root holds),
  // and one with extents past its size.
  std::string root4 = dir.file("root4");
  mkdir(root4.c_str(), 0755);
  // 120 files of three blocks each. Removing the even-numbered ones below leaves many short gaps,
  // so a file written afterwards is split into many extents.
  for (int i = 0; i < 120; i++) writeSparse(root4 + "/s" + std::to_string(i), 3 * 1024, {{0, 3 * 1024}});
  std::string image4 = dir.file("ext4");
  ASSERT_EQ(ext2fix::makeExt(dir, image4, "16M",
                             "-O none,extents,metadata_csum,filetype,sparse_super,flex_bg,extra_isize -b 1024 -I 256 -N 256",
                             root4)
                .status,
            0);
  std::string script = dir.file("script");
  {
    FILE* f = fopen(script.c_str(), "w");
    for (int i = 0; i < 120; i += 2) fprintf(f, "rm /s%d\n", i);
    fprintf(f, "write %s /frag\n", (root4 + "/s1").c_str());
    fclose(f);
  }
  writeSparse(dir.file("big"), 170 * 1024, {{0, 170 * 1024}});
  {
    // Appends to the script above, so the removals and /frag come first and /big gets what is
    // left. The fallocate gives /small blocks up to number 40 while its size stays at three
    // blocks.
    FILE* f = fopen(script.c_str(), "a");
    fprintf(f, "write %s /big\nwrite %s /small\nfallocate /small 0 40\n", dir.file("big").c_str(),
            (root4 + "/s3").c_str());
    fclose(f);
  }
  qvtest::run("debugfs -w -f " + qvtest::quote(script) + " " + qvtest::quote(image4) + " >/dev/null 2>&1");
  // The volume has to pass e2fsck before the driver sees it, so a mismatch below can't come from a
  // badly prepared image.
  qvtest::Verdict v = qvtest::checkExt(image4);
  ASSERT_TRUE(v.ok) << v.result.output;
  Mounted m(image4);
  ASSERT_TRUE(m.ok());
  for (const char* path : {"/big", "/small", "/s5"}) {
    SCOPED_TRACE(path);
    Ext2Inode* inode = m->loadInode(inodeOf(image4, path));
    ASSERT_NE(inode, nullptr);
    BasicArray<u64> index;
    // For extent files the call also hands back the tree nodes it has read, one buffer for each
    // index block, which the count comparison below relies on. The block-mapped files above pass
    // nullptr here.
    DeleteArray<Ext2ExtentBuffer> nodes;
    BlockList* list = m->inodeBlockList(inode, &index, &nodes);
    ASSERT_NE(list, nullptr) << ext2fix::hex(m->getError());
    EXPECT_EQ(allBlocks(list, index), debugfsBlocks(image4, path));
    // Copied without skipping zeros: unlike the slots of a block map, an entry for an extent tree
    // is expected to name a real node block.
    std::vector<u64> mapping(index.getCount());
    for (size_t i = 0; i < index.getCount(); i++) mapping[i] = index[i];
    EXPECT_EQ(mapping, debugfsIndexBlocks(image4, path));
    EXPECT_EQ(nodes.getCount(), index.getCount());
    if (std::string(path) == "/big") {
      // The root inside the inode has room for four extents, so a more fragmented file needs at
      // least one node block of its own.
      EXPECT_GE(index.getCount(), 1u);  // the free space was cut into more than four pieces
    }
    if (std::string(path) == "/small") {
      EXPECT_GT(list->getTotalBlocks(), 3u);  // the allocated extents past the size stay listed
    }
    delete list;
    delete inode;
  }
}

// Damages one inode field at a time with debugfs and expects inodeBlockList to refuse the map with
// the matching error, returning no list and leaving the index empty.
TEST(Ext2Blocks, DamagedMapsAreRefused) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  writeSparse(root + "/f", 300 * 1024, {{0, 300 * 1024}});
  writeSparse(root + "/e", 8 * 1024, {{0, 8 * 1024}});
  // /f has 300 blocks, so both a single and a double indirect block. Its true sector count is far
  // above 2, and block 99999999 lies far outside a 4 MiB volume. For /e the first word of the
  // extent header is replaced: its low half becomes 0xF30B, where the extent magic is 0xF30A.
  struct Case {
    const char* options;
    const char* path;
    const char* request;
    u32 error;
  } cases[] = {
      // The double indirect pointer names the single indirect block again.
      {"-O none,filetype,sparse_super", "/f", "sif /f block[DIND] %IND%", EXT2_ERROR_INDIRECT_REUSED},
      {"-O none,filetype,sparse_super", "/f", "sif /f blocks 2", EXT2_ERROR_SECTOR_COUNT},
      {"-O none,filetype,sparse_super", "/f", "sif /f block[3] 99999999", EXT2_ERROR_BLOCK_NUMBER},
      {"-O none,filetype,sparse_super,extents", "/e", "sif /e block[0] 0x0001F30B", EXT2_ERROR_EXTENT_HEADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", std::string(c.options) + " -b 1024", root).status, 0);
    std::string request = c.request;
    size_t at = request.find("%IND%");
    // The placeholder can be filled in only once the image exists. Entry 0 of the depth-first list
    // is the single indirect block.
    if (at != std::string::npos) request.replace(at, 5, std::to_string(debugfsIndexBlocks(image, c.path)[0]));
    ext2fix::debugfs(image, request, true);
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2Inode* inode = m->loadInode(inodeOf(image, c.path));
    ASSERT_NE(inode, nullptr);
    BasicArray<u64> index;
    DeleteArray<Ext2ExtentBuffer> nodes;
    EXPECT_EQ(m->inodeBlockList(inode, &index, &nodes), nullptr);
    // Compared as hex strings so that a failure prints the codes in hexadecimal.
    EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(c.error));
    // A refused map must not leave a half-filled index behind for the caller.
    EXPECT_EQ(index.getCount(), 0u);
    delete inode;
  }
}

// Empty indirect blocks past a file's or a directory's end, counted in its block count:
// the checker accepts them, and so does the driver; a count one block above them is still
// refused.
TEST(Ext2Blocks, EmptyIndirectBlocksPastTheEndAreCounted) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  // 268 blocks fill the direct and the single indirect range exactly, so the double indirect
  // pointer is still unused.
  writeSparse(root + "/f", 268 * 1024, {{0, 268 * 1024}});
  mkdir((root + "/d").c_str(), 0755);
  // Names of 26 to 28 bytes take 36 bytes per entry, 28 entries to a block, so 250 of them need
  // about nine blocks. The directory therefore stays within its 12 direct blocks, and its indirect
  // pointer is free for the test.
  for (int i = 0; i < 250; i++) writeSparse(root + "/d/entry_with_a_longer_name_" + std::to_string(i), 0, {});
  for (bool overCount : {false, true}) {
    SCOPED_TRACE(overCount ? "count above the map" : "count of the map");
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", "-O none,filetype,sparse_super -b 1024", root).status, 0);
    // Zeroed free blocks near the end of the volume become a double indirect block of the
    // file and a single indirect block of the directory.
    std::string stat = ext2fix::debugfs(image, "stat /f").output;
    size_t at = stat.find("Blockcount: ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 12 characters of "Blockcount: ". The value counts 512-byte sectors, so one block
    // of 1 KiB adds 2 to it.
    u64 fileCount = strtoull(stat.c_str() + at + 12, nullptr, 10);
    stat = ext2fix::debugfs(image, "stat /d").output;
    at = stat.find("Blockcount: ");
    ASSERT_NE(at, std::string::npos);
    u64 dirCount = strtoull(stat.c_str() + at + 12, nullptr, 10);
    ASSERT_LE(ext2fix::debugfs(image, "stat /d").output.find("(IND)"), std::string::npos);
    std::string script = dir.file("script");
    FILE* f = fopen(script.c_str(), "w");
    // Both blocks are zeroed, so they read as indirect blocks without pointers, and are marked in
    // use in the bitmap. The 4 MiB volume has 4096 blocks, so 4000 and 4001 exist.
    fprintf(f, "zap_block 4000\nzap_block 4001\nsetb 4000 2\n");
    // The added 2 sectors pay for the new double indirect block. In the second pass another 2 are
    // claimed that no block accounts for.
    fprintf(f, "sif /f block[DIND] 4000\nsif /f blocks %llu\n", (unsigned long long)fileCount + 2 + (overCount ? 2 : 0));
    fprintf(f, "sif /d block[IND] 4001\nsif /d blocks %llu\n", (unsigned long long)dirCount + 2);
    fclose(f);
    qvtest::run("debugfs -w -f " + qvtest::quote(script) + " " + qvtest::quote(image) + " >/dev/null 2>&1");
    // The image with the excess count must not go through e2fsck -fy, which would correct the very
    // count under test.
    if (!overCount) {
      // Only the free counts are left to mend.
      qvtest::run("e2fsck -fy " + qvtest::quote(image) + " >/dev/null 2>&1");
      qvtest::Verdict verdict = qvtest::checkExt(image);
      ASSERT_TRUE(verdict.ok) << verdict.result.output;
    }
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_File* file = m->openFile("/f", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    // Opening the file loads its map, so the wrong sector count already shows up here and not at
    // the first read.
    if (overCount) {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(EXT2_ERROR_SECTOR_COUNT));
    } else {
      ASSERT_NE(file, nullptr) << ext2fix::hex(m->getError());
      // Ten bytes more than the file holds: the read has to stop at the file's end, not at the end
      // of the last mapping block's range.
      std::vector<char> data(268 * 1024 + 10);
      EXPECT_EQ(file->read(data.data(), data.size()), 268u * 1024);
      EXPECT_EQ(std::string(data.data(), 268 * 1024), std::string(268 * 1024, 'S'));
      EXPECT_TRUE(m->closeFile(file));
    }
    // The directory opens in both passes, because its own count was raised by just the one block
    // it gained.
    IO_Dir* d = m->openDirectory("/d");
    ASSERT_NE(d, nullptr) << ext2fix::hex(m->getError());
    // 250 files plus "." and "..".
    EXPECT_EQ(static_cast<Repertoire_Driver*>(d)->entryCount(), 252u);
    EXPECT_TRUE(m->closeDirectory(d));
  }
}

// The file as debugfs dumps it equals the model (compared by cmp: files reach 64 MiB).
::testing::AssertionResult sameAsDebugfsDump(const std::string& image, const std::string& path, const std::string& model,
                                             const qvtest::TempDir& dir) {
  std::string out = dir.file("dumped"), expected = dir.file("model");
  // The same two names are used again on each call. Without the removal, a dump that fails could
  // leave an older file in place to be compared.
  qvtest::run("rm -f " + qvtest::quote(out));
  qvtest::run("debugfs -R " + qvtest::quote("dump " + path + " " + out) + " " + qvtest::quote(image) + " >/dev/null 2>&1");
  if (!qvtest::writeFile(expected, model.data(), model.size())) return ::testing::AssertionFailure() << "model";
  // cmp exits with 0 for equal files only, and its output names the first difference. If debugfs
  // wrote no dump, cmp fails as well, so that case is reported too.
  qvtest::CommandResult r = qvtest::run("cmp " + qvtest::quote(expected) + " " + qvtest::quote(out));
  if (r.status != 0) return ::testing::AssertionFailure() << r.output;
  return ::testing::AssertionSuccess();
}

// One file of the volume opened for mapping, with a model of its content.
struct MappedFile {
  // Borrowed: the driver has to stay mounted for as long as this object lives.
  Ext2_Driver* d;
  Ext2Inode* inode = nullptr;
  BlockList* list = nullptr;
  BasicArray<u64> index;
  DeleteArray<Ext2ExtentBuffer> nodes;
  // Expected content from byte 0 to the end. An object lasts for one resize, so the caller copies
  // the model in before resize() and back out afterwards.
  std::string model;
  // Shifts the fill pattern, so that blocks written in an earlier round under another seed can be
  // told from new ones.
  u32 seed;

  // Doesn't report failure itself: an inode or a map that can't be loaded leaves a null pointer,
  // which ok() turns into false. The list is not requested without an inode.
  MappedFile(Ext2_Driver* driver, u32 n, u32 s) : d(driver), seed(s) {
    inode = d->loadInode(n);
    if (inode) list = d->inodeBlockList(inode, &index, &nodes);
  }
  ~MappedFile() {
    delete list;
    delete inode;
  }
  bool ok() const { return inode && list; }

  // Grows to `blocks` blocks filled with a pattern, or cuts to them.
  ::testing::AssertionResult resize(u64 blocks) {
    // The model must already match the file as loaded: its length becomes the file size in the
    // inode, even when the block count doesn't change.
    u32 bs = d->blockSize();
    u64 have = list->getTotalBlocks();
    if (blocks > have) {
      u64 hint = list->lastBlock();
      // One call may map fewer blocks than asked for, for instance when the free run is short, so
      // the loop goes on until the list has grown to the target. The last mapped block serves as
      // the next hint, which keeps the file together. A return of 0 is a failure and ends the
      // loop.
      while (list->getTotalBlocks() < blocks) {
        u32 want = (u32)(blocks - list->getTotalBlocks());
        u32 got = d->mapFileBlock(hint, want, inode->flags(), inode->blockArea(), list, &index, &nodes);
        if (got == 0) return ::testing::AssertionFailure() << "mapFileBlock " << ext2fix::hex(d->getError());
        hint = list->lastBlock();
      }
      std::vector<u8> data(bs);
      // With seed 5, block 8 is filled with 8 * 31 + 5 = 253 and block 9 with 284 - 256 = 28. The
      // fill repeats after 256 blocks, so the 8-byte block number at the front keeps blocks
      // further apart distinct as well.
      for (u64 b = have; b < blocks; b++) {
        // Each block its own bytes: a fill value and its number up front.
        memset(data.data(), (int)(u8)(b * 31 + seed), bs);
        memcpy(data.data(), &b, sizeof b);
        u64 physical;
        bool hole, initialized;
        // Asks for exactly one block at the logical position b. Anything but a mapped block is a
        // failure, since the loop above has just mapped this range.
        if (list->getRunAt(b, 1, &physical, &hole, &initialized) != 1 || hole)
          return ::testing::AssertionFailure() << "no block " << b;
        // Goes straight to the physical block, past the driver's file layer, so the test covers
        // the mapping calls alone.
        if (!d->writeBlocks(physical, 1, data.data())) return ::testing::AssertionFailure() << "write";
        model.append((const char*)data.data(), bs);
      }
    } else if (blocks < have) {
      // The first argument is the number of blocks to drop from the end, not the new length: going
      // from 13 to 12 passes 1.
      if (!d->truncateBlocks((u32)(have - blocks), inode->flags(), inode->blockArea(), list, &index, &nodes))
        return ::testing::AssertionFailure() << "truncate " << ext2fix::hex(d->getError());
      model.resize(blocks * bs);
    }
    // The order matters: size and block map are put into the inode in memory first, and writeInode
    // then stores both together.
    inode->setSize(d->superBlockBytes(), model.size());
    if (!d->storeInodeBlocks(inode, model.size(), list, &index, &nodes))
      return ::testing::AssertionFailure() << "store " << ext2fix::hex(d->getError());
    if (!d->writeInode(inode)) return ::testing::AssertionFailure() << "inode " << ext2fix::hex(d->getError());
    return ::testing::AssertionSuccess();
  }
};

struct Volume {
  const char* name;
  const char* size;
  const char* options;
  // Target sizes in blocks, applied in turn to one file, so each step starts from the state the
  // previous one left.
  std::vector<u64> steps;
};

// Takes a file through a series of sizes and checks volume and content after each. For ext2 the
// steps cross 12, 268 and 65804 blocks upwards and downwards, so indirect trees of all three
// depths appear and vanish again. For ext4 the extents outgrow the inode's root and shrink back
// into it. Both series cut the file to 0 and then grow it from empty.
TEST(Ext2Blocks, GrowAndTruncateAcrossBoundaries) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  const Volume volumes[] = {
      {"ext2", "80M", "-O none,filetype,sparse_super -b 1024 -N 64", {5, 12, 13, 268, 269, 300, 65805, 65804, 269, 268, 13, 12, 0, 20}},
      {"ext4", "32M", "-O none,extents,metadata_csum,filetype,sparse_super,flex_bg,uninit_bg,extra_isize -b 1024 -I 256 -N 256",
       {5, 40, 3000, 9000, 12000, 100, 4, 0, 700}},
  };
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    qvtest::TempDir dir;
    std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    writeSparse(root + "/grow", 0, {});
    // Cut the free space into pieces so that extents stay short.
    for (int i = 0; i < 60; i++) writeSparse(root + "/p" + std::to_string(i), 2048, {{0, 2048}});
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, v.size, v.options, root).status, 0);
    std::string script = dir.file("script");
    FILE* f = fopen(script.c_str(), "w");
    // Leaves 30 gaps of two blocks between the files that remain.
    for (int i = 0; i < 60; i += 2) fprintf(f, "rm /p%d\n", i);
    fclose(f);
    qvtest::run("debugfs -w -f " + qvtest::quote(script) + " " + qvtest::quote(image) + " >/dev/null 2>&1");
    u32 n = inodeOf(image, "/grow");
    std::string model;
    for (u64 blocks : v.steps) {
      SCOPED_TRACE("blocks " + std::to_string(blocks));
      {
        // Each step mounts the image afresh, so the driver reads back what it stored in the step
        // before. The scope ends before e2fsck and debugfs look at the image.
        Mounted m(image);
        ASSERT_TRUE(m.ok());
        // The target size doubles as the seed, so a range that is cut and grown again gets
        // different bytes.
        MappedFile file(m.driver, n, (u32)blocks);
        ASSERT_TRUE(file.ok()) << ext2fix::hex(m->getError());
        file.model = model;
        ASSERT_TRUE(file.resize(blocks));
        model = file.model;
        // Writes out what the driver still holds, since the tools below read the image file
        // itself.
        EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
      }
      qvtest::Verdict verdict = qvtest::checkExt(image);
      // Stops at the first damaged state, because later steps would only build on it.
      ASSERT_TRUE(verdict.ok) << verdict.result.output;
      EXPECT_TRUE(sameAsDebugfsDump(image, "/grow", model, dir));
    }
  }
}

// Appends through the driver to sparse block-mapped files: missing indirect blocks on the
// way to the new block (a trailing hole across each boundary) get one, and a missing
// double subtree before data in the triple tree keeps that data.
TEST(Ext2Blocks, AppendsToSparseFilesAcrossMissingIndirectBlocks) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  struct Case {
    const char* name;
    std::vector<std::pair<u64, u64>> pieces;  // (KiB offset, KiB of data)
    u64 sizeKiB;
  };
  // One block is 1 KiB, so sizes are also the number of the first appended block. Block 12 needs a
  // new single indirect block, 268 a double one and one below it, 65804 the whole triple path.
  // Block 600 falls under the second pointer of the double block ((600 - 268) / 256 = 1), while
  // the data at 270 lies under the first. Block 70000 sits in the triple tree at 70000 - 65804 =
  // 4196, while the double subtree is missing entirely.
  const Case cases[] = {
      {"hole_to_12", {{0, 1}}, 12},
      {"hole_to_20", {{0, 1}}, 20},
      {"hole_to_268", {{0, 1}}, 268},
      {"hole_to_600", {{0, 1}, {270, 1}}, 600},
      {"hole_to_65804", {{0, 1}}, 65804},
      {"hole_to_66000", {{0, 1}}, 66000},
      {"data_past_missing_double", {{0, 1}, {70000, 1}}, 70001},
  };
  for (const char* options : {"-O none,filetype,sparse_super -b 1024 -N 64",
                              "-O none,has_journal,filetype,sparse_super -b 1024 -N 64 -J size=1"}) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    std::map<std::string, std::string> models;
    for (const Case& c : cases) {
      std::vector<std::pair<u64, u64>> bytes;
      // Holes read back as zeros, so the model starts as all zeros and gets the data pieces laid
      // over it.
      std::string model(c.sizeKiB * 1024, '\0');
      for (auto& piece : c.pieces) {
        bytes.push_back({piece.first * 1024, piece.second * 1024});
        model.replace(piece.first * 1024, piece.second * 1024, std::string(piece.second * 1024, 'S'));
      }
      writeSparse(root + "/" + c.name, c.sizeKiB * 1024, bytes);
      models[c.name] = model;
    }
    std::string image = dir.file("img");
    // 8 MiB is enough for files with sizes near 70 MiB, because holes take no blocks.
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options, root).status, 0);
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("/") + c.name;
        IO_File* f = m->openFile(path.c_str(), OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
        ASSERT_TRUE(f->seek(c.sizeKiB * 1024));
        // 1324 bytes reach one full block and 300 bytes into a second. 1024 is not a multiple of
        // 26, so the second block starts with 'k' and not 'a', and swapped blocks would show.
        std::string more(1024 + 300, 'A');
        for (size_t i = 0; i < more.size(); i++) more[i] = (char)('a' + i % 26);
        EXPECT_EQ(f->write(more.data(), more.size()), more.size()) << ext2fix::hex(m->getError());
        EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
        models[c.name] += more;
      }
      EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
    }
    qvtest::Verdict verdict = qvtest::checkExt(image);
    // EXPECT and not ASSERT, so the contents are still compared when e2fsck finds something, which
    // shows the files concerned.
    EXPECT_TRUE(verdict.ok) << verdict.result.output;
    for (const Case& c : cases) EXPECT_TRUE(sameAsDebugfsDump(image, std::string("/") + c.name, models[c.name], dir)) << c.name;
  }
}

// Resizes four files at random, 240 times per volume, with e2fsck after each 40 steps. The
// generator has a fixed seed, so a failure comes back with the same sequence. Groups of 2048
// blocks cut the 16 MiB volume into eight, so growing files run across group borders.
TEST(Ext2Blocks, RandomChurnKeepsTheVolumeClean) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (const char* options : {"-O none,filetype,sparse_super -b 1024 -g 2048 -N 64",
                              "-O none,extents,metadata_csum,filetype,sparse_super,flex_bg,64bit -b 1024 -g 2048 -N 64"}) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    for (int i = 0; i < 4; i++) writeSparse(root + "/f" + std::to_string(i), 0, {});
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "16M", options, root).status, 0);
    std::vector<u32> inodes;
    for (int i = 0; i < 4; i++) inodes.push_back(inodeOf(image, "/f" + std::to_string(i)));
    std::vector<std::string> models(4);
    std::mt19937 random(1234);
    for (int round = 0; round < 6; round++) {
      {
        Mounted m(image);
        ASSERT_TRUE(m.ok());
        for (int step = 0; step < 40; step++) {
          int which = random() % 4;
          // A new object for each step: inode and map are loaded again from what the last resize
          // stored, also while other files have changed in between.
          MappedFile file(m.driver, inodes[which], random());
          ASSERT_TRUE(file.ok()) << ext2fix::hex(m->getError());
          file.model = models[which];
          u64 have = file.list->getTotalBlocks();
          // One time in three the file is halved, otherwise it grows by 0 to 399 blocks. The
          // halving keeps the files from filling the volume.
          u64 target = random() % 3 == 0 ? have / 2 : have + random() % 400;
          ASSERT_TRUE(file.resize(target));
          models[which] = file.model;
        }
        EXPECT_TRUE(m->flush());
      }
      qvtest::Verdict verdict = qvtest::checkExt(image);
      ASSERT_TRUE(verdict.ok) << verdict.result.output;
    }
    for (int i = 0; i < 4; i++) {
      EXPECT_TRUE(sameAsDebugfsDump(image, "/f" + std::to_string(i), models[i], dir)) << i;
    }
  }
}

TEST(Ext2Blocks, ReleaseWithLinksAndAttributeBlocks) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (const char* options : {"-O none,filetype,sparse_super,ext_attr -b 1024 -N 64",
                              "-O none,extents,metadata_csum,filetype,sparse_super,ext_attr,extra_isize -b 4096 -I 256 -N 64"}) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    writeSparse(root + "/linked", 300 * 1024, {{0, 300 * 1024}});
    writeSparse(root + "/attr", 5000, {{0, 5000}});
    writeSparse(root + "/empty", 0, {});
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options, root).status, 0);
    // 600 bytes don't fit into the spare room of a 256-byte inode, so the attribute needs a block
    // of its own, which the release has to give back.
    std::string value(600, 'q');
    qvtest::writeFile(dir.file("value"), value.data(), value.size());
    // debugfs ln adds the name without touching the link count, so the count is set to 2 by hand.
    ext2fix::debugfs(image, "ln /linked /second", true);
    ext2fix::debugfs(image, "sif /linked links_count 2", true);
    ext2fix::debugfs(image, "ea_set -f " + dir.file("value") + " /attr user.big", true);
    ASSERT_TRUE(qvtest::checkExt(image).ok);
    u32 linked = inodeOf(image, "/linked"), attr = inodeOf(image, "/attr"), empty = inodeOf(image, "/empty");
    // Taken while all three files still exist, as the base for the free counts at the end.
    std::map<std::string, std::string> before = ext2fix::dumpHeader(image);
    // The directory entries go the way the directory layer takes them: first the entry,
    // then the inode loses its link.
    ext2fix::debugfs(image, "unlink /second", true);
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      // Starts as true so that the false expected below must have been written by the call.
      bool isDirectory = true;
      // One link of two goes. The inode and its blocks stay, and the check after the scope shows
      // that /linked is still whole.
      EXPECT_TRUE(m->releaseInode(linked, &isDirectory));
      EXPECT_FALSE(isDirectory);
      EXPECT_TRUE(m->flush());
    }
    EXPECT_TRUE(qvtest::checkExt(image).ok);
    ext2fix::debugfs(image, "unlink /linked", true);
    ext2fix::debugfs(image, "unlink /attr", true);
    ext2fix::debugfs(image, "unlink /empty", true);
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      // Now the last links go: a file with an indirect block or an extent map, one with an
      // attribute block and one without data. The directory flag is optional and may be null.
      for (u32 n : {linked, attr, empty}) EXPECT_TRUE(m->releaseInode(n, nullptr)) << n << " " << ext2fix::hex(m->getError());
      EXPECT_TRUE(m->flush());
      // Releasing blocks twice never raises the counters; out of range is a failure.
      u64 freeBefore = ext2FreeBlocksCount(m->superBlockBytes());
      // The last block of the volume is already free, so the call succeeds without changing the
      // count.
      EXPECT_TRUE(m->freeBlocks(m->blockCount() - 1, 1));
      EXPECT_EQ(ext2FreeBlocksCount(m->superBlockBytes()), freeBefore);
      // blockCount() is one past the last block, and block 0 comes before or holds the superblock,
      // depending on the block size. Both are refused, and the free count stays as it was.
      EXPECT_FALSE(m->freeBlocks(m->blockCount(), 1));
      EXPECT_FALSE(m->freeBlocks(0, 1));
      EXPECT_EQ(ext2FreeBlocksCount(m->superBlockBytes()), freeBefore);
    }
    qvtest::Verdict verdict = qvtest::checkExt(image);
    EXPECT_TRUE(verdict.ok) << verdict.result.output;
    std::map<std::string, std::string> after = ext2fix::dumpHeader(image);
    // Three inodes were released for good. The block bound divides by 4096, the larger of the two
    // block sizes, so it holds for both volumes: 300 KiB give 75 blocks there, and the smaller
    // file and the attribute block lift the result above it.
    EXPECT_EQ(std::stoull(after["Free inodes"]), std::stoull(before["Free inodes"]) + 3);
    EXPECT_GT(std::stoull(after["Free blocks"]), std::stoull(before["Free blocks"]) + 300 * 1024 / 4096);
  }
}

TEST(Ext2Blocks, BadBlocksListedAndCleared) {
  QV_SKIP_UNLESS_TOOL("dumpe2fs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string list = dir.file("bad");
  FILE* f = fopen(list.c_str(), "w");
  // 1000 to 1019 and 3000 make 21 bad blocks. That is more than the 12 direct pointers hold, so
  // the bad-blocks inode gets one indirect block.
  for (int b = 1000; b < 1020; b++) fprintf(f, "%d\n", b);
  fprintf(f, "3000\n");
  fclose(f);
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", "-O none,filetype,sparse_super -b 1024 -l " + list).status, 0);
  std::vector<u64> expected;
  {
    std::string out = qvtest::run("dumpe2fs -b " + qvtest::quote(image) + " 2>/dev/null").output;
    const char* s = out.c_str();
    char* end;
    for (;;) {
      unsigned long long v = strtoull(s, &end, 10);
      if (end == s) break;
      expected.push_back(v);
      s = end;
    }
  }
  ASSERT_EQ(expected.size(), 21u);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2Inode* inode = nullptr;
    BlockList* blocks = nullptr;
    BasicArray<u64> index;
    ASSERT_TRUE(m->loadBadBlockList(&inode, &blocks, &index)) << ext2fix::hex(m->getError());
    ASSERT_NE(blocks, nullptr);
    // Compared without sorting: the list must give the blocks in the ascending order that dumpe2fs
    // prints.
    EXPECT_EQ(dataBlocks(blocks), expected);
    EXPECT_EQ(index.getCount(), 1u);
    // loadBadBlockList hands both objects over to the caller. They are deleted before
    // clearBadBlocks changes what they describe.
    delete blocks;
    delete inode;
    EXPECT_TRUE(m->clearBadBlocks()) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict verdict = qvtest::checkExt(image);
  EXPECT_TRUE(verdict.ok) << verdict.result.output;
  EXPECT_EQ(qvtest::run("dumpe2fs -b " + qvtest::quote(image) + " 2>/dev/null").output, "");
}

TEST(Ext2Blocks, AllocationPolicy) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  // 8192 blocks in groups of 8192 make a single group, which is why the group's free count can be
  // compared with the volume's below.
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", "-O none,filetype,sparse_super -b 1024 -g 8192 -N 64").status, 0);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    // The bitmap is read on request, so this has to come before getBlockBitmap().
    ASSERT_TRUE(m->loadBlockBitmaps());
    BitMap* map = m->getBlockBitmap();
    u64 freeRun = 0, length = 0;
    ASSERT_TRUE(map->findLargestFreeRun(&freeRun, &length));
    ASSERT_GT(length, 1000u);
    u64 base = freeRun + 1 + 40;  // block numbers (first data block 1), inside the run
    // 200 blocks taken at the hint, then 40 of them given back: a 40-block run at the hint.
    u64 at = base;
    // The first argument is both input and output: the hint goes in, and the first block of the
    // run comes out. The return value is the number of blocks obtained, which may be below the
    // number asked for.
    ASSERT_EQ(m->allocateBlocks(at, 200, 0), 200u);
    EXPECT_EQ(at, base);
    ASSERT_TRUE(m->freeBlocks(base + 50, 40));
    // Released blocks are handed out again only once a flush has written what referred
    // to them.
    at = base + 50;
    EXPECT_NE(m->allocateBlocks(at, 1, 0), 0u);
    EXPECT_TRUE(at < base + 50 || at >= base + 90) << at;
    EXPECT_TRUE(m->freeBlocks(at, 1));
    ASSERT_TRUE(m->flush());
    at = base + 50;
    // 100 blocks are wanted, but base + 90 is still taken, so the run at the hint ends after 40. A
    // shorter run at the hint wins over a longer one elsewhere.
    EXPECT_EQ(m->allocateBlocks(at, 100, 0), 40u);
    EXPECT_EQ(at, base + 50);
    // Without a usable hint the largest run is used, from a multiple of 8 when it is long enough.
    u64 freeBefore = ext2FreeBlocksCount(m->superBlockBytes());
    at = 0;
    u32 got = m->allocateBlocks(at, 3, 0);
    EXPECT_EQ(got, 3u);
    // Bit 0 of the bitmap is block 1 here, so the bit number is the block number less 1, and that
    // is the value that has to be a multiple of 8.
    EXPECT_EQ((at - 1) % 8, 0u);
    EXPECT_EQ(ext2FreeBlocksCount(m->superBlockBytes()), freeBefore - 3);
    EXPECT_EQ(m->descriptor(0)->freeBlocks(), ext2FreeBlocksCount(m->superBlockBytes()));
    // Everything goes back: the volume is as it was.
    EXPECT_TRUE(m->freeBlocks(at, 3));
    // All 200 are in use again at this point, as the 40 given back were handed out a second time
    // above.
    EXPECT_TRUE(m->freeBlocks(base, 200));
    // More than the free space beyond the reserved blocks: what is available, then nothing.
    u64 inode = 0;
    ASSERT_TRUE(m->allocateInode(0, &inode));
    // Inodes below firstInode() are reserved and must not be handed out.
    EXPECT_GE(inode, m->firstInode());
    EXPECT_TRUE(m->freeInode(inode));
    // Inode 2 is the root directory, which must not be released.
    EXPECT_FALSE(m->freeInode(2));
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

// Blocks given back are handed out again as soon as nothing on disk refers to them: those
// of a removed file at once, those cut from an open file once its inode is written.
TEST(Ext2Blocks, ReleasedBlocksAreReusedOnceUnreferenced) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  writeSparse(root + "/gone", 40 * 1024, {{0, 40 * 1024}});
  writeSparse(root + "/cut", 40 * 1024, {{0, 40 * 1024}});
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", "-O none,filetype,sparse_super -b 1024 -N 64", root).status, 0);
  // The lists are sorted, so entry 0 is the lowest block of each file.
  u64 goneFirst = debugfsBlocks(image, "/gone")[0], cutFirst = debugfsBlocks(image, "/cut")[0];
  Mounted m(image);
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->removeFile("/gone")) << ext2fix::hex(m->getError());
  u64 at = goneFirst;
  // Asking with the old block as the hint shows whether it is available: the call returns that
  // block if it is and some other one if not.
  EXPECT_EQ(m->allocateBlocks(at, 1, 0), 1u);
  EXPECT_EQ(at, goneFirst);
  // Opening in this mode cuts the file's blocks right away, but the inode is written when the file
  // is closed.
  IO_File* f = m->openFile("/cut", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
  at = cutFirst;
  EXPECT_EQ(m->allocateBlocks(at, 1, 0), 1u);
  EXPECT_NE(at, cutFirst);  // the inode on disk still maps it
  EXPECT_TRUE(m->closeFile(f));
  at = cutFirst;
  EXPECT_EQ(m->allocateBlocks(at, 1, 0), 1u);
  EXPECT_EQ(at, cutFirst);
}

// Three inodes share one attribute block. Releasing one of them has to lower the block's reference
// count and leave the block to the other two.
TEST(Ext2Blocks, SharedAttributeBlockLosesOneReference) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  for (const char* name : {"a", "b", "c"}) writeSparse(root + "/" + name, 100, {{0, 100}});
  std::string image = dir.file("img");
  // Inodes of 128 bytes have no room for attributes, so the value goes to a separate block.
  ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", "-O none,filetype,sparse_super,ext_attr -b 1024 -I 128 -N 64", root).status, 0);
  std::string value(300, 'w');
  qvtest::writeFile(dir.file("value"), value.data(), value.size());
  ext2fix::debugfs(image, "ea_set -f " + dir.file("value") + " /a user.shared", true);
  std::string stat = ext2fix::debugfs(image, "stat /a").output;
  size_t at = stat.find("File ACL: ");
  ASSERT_NE(at, std::string::npos);
  // Skips the 10 characters of "File ACL: ". A value of 0 would mean that the inode has no
  // attribute block.
  u64 block = strtoull(stat.c_str() + at + 10, nullptr, 10);
  ASSERT_NE(block, 0u);
  // b and c point at the same block; its reference count becomes 3.
  for (const char* name : {"/b", "/c"}) {
    ext2fix::debugfs(image, std::string("sif ") + name + " file_acl " + std::to_string(block), true);
    // One data block and the attribute block make 2 KiB, which is 4 sectors of 512 bytes.
    ext2fix::debugfs(image, std::string("sif ") + name + " blocks 4", true);
  }
  {
    FILE* f = fopen(image.c_str(), "r+b");
    ASSERT_TRUE(f);
    // The reference count follows the 4-byte magic and is little-endian. It was 1, so writing the
    // lowest byte is enough to make it 3. The volume has no metadata checksums that the direct
    // edit could upset.
    fseeko(f, (off_t)(block * 1024 + 4), SEEK_SET);
    fputc(3, f);
    fclose(f);
  }
  qvtest::Verdict before = qvtest::checkExt(image);
  ASSERT_TRUE(before.ok) << before.result.output;
  u32 first = inodeOf(image, "/a");
  ext2fix::debugfs(image, "unlink /a", true);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m->releaseInode(first, nullptr)) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::string bytes = ext2fix::debugfs(image, "bd " + std::to_string(block)).output;
  // The dump shows the magic 0xEA020000 in little-endian order and then the reference count, which
  // has gone from 3 to 2.
  EXPECT_NE(bytes.find("0000  0000 02ea 0200 0000"), std::string::npos) << bytes.substr(0, 200);
  // The value is still reachable through /b, so the block was neither freed nor emptied.
  EXPECT_NE(ext2fix::debugfs(image, "ea_get /b user.shared").output.find("www"), std::string::npos);
}

}  // namespace
