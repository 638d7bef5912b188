// Superblock and descriptor writes: every copy written in its place with its own group
// number and checksum, sectors around a copy kept on large-sector supports, the clean and
// dirty mark with the counters last flushed, block I/O bounds, and free space. e2fsck -fn
// and dumpe2fs on each backup check every write.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/write_refusals.h"
#include "ext2_fixtures.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"

using ext2fix::Mounted;

namespace {

// Returns only the bytes that were there: fewer than n at the end of the file, none if it cannot
// be opened. Callers notice a short read by the size or by a failed comparison.
std::vector<u8> readAt(const std::string& image, u64 offset, size_t n) {
  std::vector<u8> out(n);
  FILE* f = fopen(image.c_str(), "rb");
  if (!f) return {};
  fseeko(f, (off_t)offset, SEEK_SET);
  size_t got = fread(out.data(), 1, n, f);
  fclose(f);
  out.resize(got);
  return out;
}

// Overwrites bytes inside an existing image and leaves the rest alone. A failed ASSERT in here
// leaves only this function, not the test that called it.
void writeAt(const std::string& image, u64 offset, const std::vector<u8>& bytes) {
  FILE* f = fopen(image.c_str(), "r+b");
  ASSERT_TRUE(f);
  fseeko(f, (off_t)offset, SEEK_SET);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

struct Layout {
  const char* name;
  const char* size;
  const char* options;
};
// The layouts differ in where copies go and how they are protected: with and without checksums,
// 32-byte and 64-byte descriptors, meta_bg, and revision 0.
const Layout kLayouts[] = {
    {"ext2_1k_sparse", "8M", "-O none,filetype,sparse_super,resize_inode -b 1024 -g 512"},
    {"ext4_4k_csum", "48M", "-O none,extents,metadata_csum,filetype,sparse_super,flex_bg,64bit -b 4096 -g 1024"},
    {"ext4_meta_bg", "40M", "-O none,meta_bg,extents,metadata_csum,filetype,sparse_super,64bit -b 1024 -g 256"},
    {"ext3_gdt_csum", "8M", "-O none,has_journal,uninit_bg,filetype,sparse_super,resize_inode -b 1024 -g 512 -J size=1"},
    {"ext2_rev0", "4M", "-r 0 -b 1024 -g 512"},
};

class Ext2Writes : public ::testing::TestWithParam<Layout> {};

// Every superblock copy and every descriptor copy written, then each read back by dumpe2fs
// and the volume checked.
TEST_P(Ext2Writes, EveryCopyWritten) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  QV_SKIP_UNLESS_TOOL("dumpe2fs");
  const Layout& layout = GetParam();
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, layout.size, layout.options).status, 0);
  std::vector<ext2fix::GroupInfo> groups = ext2fix::dumpGroups(image);
  // Wipe every backup copy and every backup descriptor block, so only the driver can
  // have put them back.
  u32 blockSize;
  {
    // This first mount only asks for the block size. It is closed before the image is changed
    // underneath it.
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    blockSize = m->blockSize();
  }
  bool metaBg = std::string(layout.name) == "ext4_meta_bg";
  // The meta_bg volume has the 64bit feature, so a descriptor takes 64 bytes and a 1 KiB block
  // holds 16.
  const size_t perBlock = blockSize / 64;  // descriptors per block of the meta_bg layout
  // The group whose descriptors a copy must equal: group 0 in the plain layout, the first of its
  // 16 groups with meta_bg. Group 37 gives 37 / 16 * 16 = 32.
  auto primaryOf = [&](size_t g) { return metaBg ? g / perBlock * perBlock : 0; };
  for (size_t g = 1; g < groups.size(); g++) {
    // The first group of each meta group holds the descriptors the next mount reads, so it is not
    // wiped. Group 0 is left out by the loop's start for the same reason.
    if (primaryOf(g) == g) continue;
    // A superblock copy is 1024 bytes even where the block is larger.
    if (groups[g].superblock >= 0) writeAt(image, (u64)groups[g].superblock * blockSize, std::vector<u8>(1024, 0));
    if (groups[g].descFirst >= 0)
      writeAt(image, (u64)groups[g].descFirst * blockSize,
              std::vector<u8>((groups[g].descLast - groups[g].descFirst + 1) * blockSize, 0));
  }
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    // Without this mark a flush would have no superblock change to write, and the wiped copies
    // would stay zero.
    m->setSuperBlockModified();
    EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
    // The copy in memory describes group 0.
    EXPECT_EQ(ext2Get16(m->superBlockBytes() + EXT2_SB_GROUP_NUMBER), 0);
    EXPECT_FALSE(m->isInconsistent());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  // Revision 0 superblocks have no group number, so the copies of that layout are expected to hold
  // 0 there.
  bool v1 = std::string(layout.options).find("-r 0") == std::string::npos;
  bool csum = std::string(layout.options).find("metadata_csum") != std::string::npos;
  for (size_t g = 0; g < groups.size(); g++) {
    SCOPED_TRACE("group " + std::to_string(g));
    if (groups[g].superblock >= 0) {
      // The primary copy is at byte 1024 for all block sizes. With 4 KiB blocks, block number
      // times block size would give 0, which is the boot area.
      u64 at = g == 0 ? 1024 : (u64)groups[g].superblock * blockSize;
      std::vector<u8> copy = readAt(image, at, 1024);
      ASSERT_EQ(copy.size(), 1024u);
      EXPECT_EQ(ext2Get16(copy.data() + EXT2_SB_SIGNATURE), EXT2_SIGNATURE);
      EXPECT_EQ(ext2Get16(copy.data() + EXT2_SB_GROUP_NUMBER), v1 ? g : 0);
      if (csum) {
        // The checksum is the last four bytes of the 1024, so it covers the 1020 before it. As the
        // group number is among them, each copy has a different checksum.
        EXPECT_EQ(ext2Get32(copy.data() + EXT2_SB_CHECKSUM), crc32c(0xFFFFFFFFu, copy.data(), 1020));
      }
      // Has dumpe2fs open the volume through this backup alone. The block size must be given too,
      // since it cannot be taken from the primary superblock.
      if (g > 0) {
        std::map<std::string, std::string> h = ext2fix::dumpHeader(
            image, "-o superblock=" + std::to_string(groups[g].superblock) + " -o blocksize=" + std::to_string(blockSize));
        EXPECT_EQ(h["Filesystem UUID"], ext2fix::kUuid);
        EXPECT_EQ(h["Filesystem magic number"], "0xEF53");
      }
    }
    // Descriptor copies carry nothing of their own group, unlike superblock copies, so they must
    // equal the primary ones byte for byte.
    if (groups[g].descFirst >= 0 && primaryOf(g) != g) {
      const ext2fix::GroupInfo& primary = groups[primaryOf(g)];
      size_t bytes = (groups[g].descLast - groups[g].descFirst + 1) * blockSize;
      EXPECT_TRUE(readAt(image, (u64)groups[g].descFirst * blockSize, bytes) ==
                  readAt(image, (u64)primary.descFirst * blockSize, bytes));
    }
  }
  // dumpe2fs through the first backup reads the descriptors that follow it.
  for (size_t g = 1; g < groups.size(); g++) {
    if (groups[g].superblock < 0) continue;
    std::vector<ext2fix::GroupInfo> again = ext2fix::dumpGroups(
        image, "-o superblock=" + std::to_string(groups[g].superblock) + " -o blocksize=" + std::to_string(blockSize));
    // The loop below indexes both lists by the same number, so the sizes must agree first.
    ASSERT_EQ(again.size(), groups.size());
    for (size_t i = 0; i < groups.size(); i++) EXPECT_EQ(again[i].blockBitmap, groups[i].blockBitmap);
    // One backup is enough here, as the loop above has compared the descriptor copies with the
    // primary ones.
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2Writes, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// With 4096-byte sectors a 1024-byte superblock is only part of a sector, so the driver has to
// read the sector, replace its part and write it back. Patterns placed around the primary copy and
// the one in group 1 show whether anything else changed.
TEST(Ext2Writes, LargeSectorsKeepTheBytesAroundACopy) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "32M", "-O none,extents,metadata_csum,filetype,sparse_super -b 4096 -g 1024").status, 0);
  // 1024 bytes before the superblock and 2048 after it make up the rest of sector 0: 1024 + 1024 +
  // 2048 = 4096.
  std::vector<u8> head(1024), tail(2048);
  for (size_t i = 0; i < head.size(); i++) head[i] = (u8)(i * 13 + 1);
  for (size_t i = 0; i < tail.size(); i++) tail[i] = (u8)(i * 7 + 3);
  writeAt(image, 0, head);
  writeAt(image, 2048, tail);
  std::vector<u8> backupTail(3072);
  for (size_t i = 0; i < backupTail.size(); i++) backupTail[i] = (u8)(i * 5 + 9);
  writeAt(image, 1024ull * 4096 + 1024, backupTail);  // group 1's first block after its copy
  {
    qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image, 4096));
    ASSERT_TRUE(support.open());
    // Starts as failed, so the check below passes only if the constructor has cleared it.
    u8 failed = 1;
    Ext2_Driver* d = new Ext2_Driver(support.get(), failed, nullptr, false);
    ASSERT_FALSE(failed) << ext2fix::hex(d->getError());
    // Drops the reads made by mounting, so that the list starts with the superblock write.
    support->clearCalls();
    // With true the backup copies are written too; the call with false further down writes the
    // primary one alone.
    EXPECT_TRUE(d->writeSuperBlock(true));
    // The primary copy shares sector 0: read before it is written.
    const std::vector<qvtest::RawCall>& calls = support->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (qvtest::RawCall{false, 0, 1}));
    EXPECT_EQ(calls[1], (qvtest::RawCall{true, 0, 1}));
    DriverManager::release(d);
  }
  EXPECT_EQ(readAt(image, 0, 1024), head);
  EXPECT_EQ(readAt(image, 2048, 2048), tail);
  EXPECT_EQ(readAt(image, 1024ull * 4096 + 1024, 3072), backupTail);
  std::vector<u8> backup = readAt(image, 1024ull * 4096, 1024);
  EXPECT_EQ(ext2Get16(backup.data() + EXT2_SB_GROUP_NUMBER), 1);
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;

  // With 512-byte sectors the primary copy is sectors 2 and 3, written without a read.
  qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image, 512));
  ASSERT_TRUE(support.open());
  u8 failed = 1;
  Ext2_Driver* d = new Ext2_Driver(support.get(), failed, nullptr, false);
  ASSERT_FALSE(failed);
  support->clearCalls();
  EXPECT_TRUE(d->writeSuperBlock(false));
  // Byte 1024 is sector 2 and 1024 bytes are two sectors. Whole sectors are replaced, so nothing
  // has to be read first.
  EXPECT_EQ(qvtest::toString(support->calls()), qvtest::toString({{true, 2, 2}}));
  DriverManager::release(d);
}

// Separates the counters in memory from those on disk. The dirty mark goes out at once with the
// old counters, so that an interrupted session leaves a superblock that matches the bitmaps still
// on disk.
TEST(Ext2Writes, DirtyMarkShowsTheCountersLastFlushed) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", "-O none,extents,metadata_csum,filetype,sparse_super -b 1024").status, 0);
  std::vector<u8> original = readAt(image, 1024, 1024);
  u32 freeInodes = ext2Get32(original.data() + EXT2_SB_FREE_INODES);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    // A counter changed in memory and not flushed never reaches the disk with the mark.
    ext2Put32(m->superBlockBytes() + EXT2_SB_FREE_INODES, freeInodes - 5);
    m->markDirty();
    EXPECT_TRUE(m->isDirty());
    std::vector<u8> marked = readAt(image, 1024, 1024);
    // Bit 0 of the state field means "clean", so a dirty volume has it cleared.
    EXPECT_EQ(ext2Get16(marked.data() + EXT2_SB_STATE) & 1, 0);
    EXPECT_EQ(ext2Get32(marked.data() + EXT2_SB_FREE_INODES), freeInodes);
    // Marking must not throw away the pending value either: memory keeps freeInodes - 5 while the
    // disk shows freeInodes.
    EXPECT_EQ(ext2Get32(m->superBlockBytes() + EXT2_SB_FREE_INODES), freeInodes - 5);
    EXPECT_EQ(ext2Get32(marked.data() + EXT2_SB_CHECKSUM), crc32c(0xFFFFFFFFu, marked.data(), 1020));
    // The changed counter was made up for this test. It is put back before the flush, or e2fsck
    // would find a count that does not match the bitmap.
    ext2Put32(m->superBlockBytes() + EXT2_SB_FREE_INODES, freeInodes);
    EXPECT_TRUE(m->flush());
    EXPECT_FALSE(m->isDirty());
  }
  std::vector<u8> clean = readAt(image, 1024, 1024);
  EXPECT_EQ(ext2Get16(clean.data() + EXT2_SB_STATE) & 1, 1);
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;

  // A volume found dirty stays dirty: nothing the program does marks it clean.
  std::vector<u8> dirtySb = readAt(image, 1024, 1024);
  ext2Put16(dirtySb.data() + EXT2_SB_STATE, 0);
  // The state field is covered by the checksum, so it is computed again; with the old one the
  // mount would be refused for a wrong checksum.
  ext2Put32(dirtySb.data() + EXT2_SB_CHECKSUM, crc32c(0xFFFFFFFFu, dirtySb.data(), 1020));
  writeAt(image, 1024, dirtySb);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    // Dirty right after mounting, before any change: the state comes from the disk.
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->isInconsistent());
    EXPECT_EQ(m->getCapabilities(), 0x8C3u);
    // Asks for a superblock write on purpose, as that is the write that could set the clean bit.
    m->setSuperBlockModified();
    m->flush();
  }
  EXPECT_EQ(ext2Get16(readAt(image, 1024, 1024).data() + EXT2_SB_STATE) & 1, 0);
}

// Every kind of change marks the volume dirty before its first write: a copy of the image
// taken before the flush shows "not clean" (so the checker never skips it), the flush
// marks it clean again.
TEST(Ext2Writes, EveryChangeMarksTheVolumeDirtyFirst) {
  QV_SKIP_UNLESS_TOOL("dumpe2fs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  enum Change { MODIFY, APPEND, ATTRIBUTES };
  for (Change change : {MODIFY, APPEND, ATTRIBUTES}) {
    SCOPED_TRACE(change);
    qvtest::TempDir dir;
    std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    // 3000 bytes fill three 1 KiB blocks up to byte 3072, so the 7 appended bytes end at 3007 and
    // still fit in the last one.
    std::string data(3000, 'x');
    qvtest::writeFile(root + "/f", data.data(), data.size());
    std::string image = dir.file("img"), copy = dir.file("copy");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", "-O none,filetype,sparse_super -b 1024", root).status, 0);
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    if (change == ATTRIBUTES) {
      T_FileAttributes attributes(0600, 0, 1000, 1000, 0);
      ASSERT_TRUE(m->setAttributes("/f", attributes)) << ext2fix::hex(m->getError());
    } else {
      IO_File* f = m->openFile("/f", change == MODIFY ? OPEN_MODE_MODIFY : OPEN_MODE_APPEND, FILE_TYPE_REGULAR,
                               nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
      // Appending has to start at the end of the file, while the in-place change starts at 0.
      if (change == APPEND) ASSERT_TRUE(f->seek(3000));
      EXPECT_EQ(change == MODIFY ? f->modify("CHANGED", 7) : f->write("CHANGED", 7), 7u);
      ASSERT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    }
    // The copy is taken after the file is closed but before flush(), while the driver is still
    // mounted: the state a crash at this moment would leave.
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(copy)).status, 0);
    EXPECT_EQ(ext2fix::dumpHeader(copy)["Filesystem state"], "not clean");
    EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
    // Unmounted first, so that dumpe2fs and e2fsck see the final image and not one still in use.
    m.close();
    EXPECT_EQ(ext2fix::dumpHeader(image)["Filesystem state"], "clean");
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << v.result.output;
  }
}

// A flush whose last write, the clean mark, fails answers false with that write's error.
TEST(Ext2Writes, FailedCleanMarkFailsTheFlush) {
  qvtest::TempDir dir;
  std::string image = dir.file("img"), pristine = dir.file("pristine");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", "-O none,filetype,sparse_super -b 1024").status, 0);
  ASSERT_EQ(qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(pristine)).status, 0);
  // Creates a file of 4 bytes. closeFile() stands before ok, so the file is closed even after a
  // failed write.
  auto change = [](Mounted& m) {
    IO_File* f = m->openFile("/new", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (!f) return false;
    bool ok = f->write("data", 4) == 4;
    return m->closeFile(f) && ok;
  };
  u64 total;
  {
    // A limit of ~0 is out of reach, so this run only counts.
    Mounted m(image, ext2fix::FailAfter{~0ull});
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(change(m));
    ASSERT_TRUE(m->flush());
    // Taken after the flush and before the mount closes, so the total ends with the clean mark.
    total = m.failing->written;
  }
  // Both runs must start from the same bytes, or their number of writes could differ and the limit
  // would hit another write.
  ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
  // The clean mark is the primary superblock: two sectors.
  Mounted m(image, ext2fix::FailAfter{total - 2});
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(change(m));
  EXPECT_FALSE(m->flush());
  EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(DRIVER_ERROR_WRITE));
  EXPECT_TRUE(m->isInconsistent());
  // Everything up to the mark was written and nothing after the failure.
  EXPECT_EQ(m.failing->written, total - 2);
}

TEST(Ext2Writes, BlockBoundsAndReadOnly) {
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", "-O none,filetype,sparse_super -b 1024").status, 0);
  Mounted m(image, 512, true);
  ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
  std::vector<u8> buffer(2048);
  u64 blocks = m->blockCount();
  // Block 0 is refused because the first data block is 1 with 1 KiB blocks. The last block passes
  // alone but not with a second one after it. In the final case ~0 + 2 wraps round to 1, so a
  // check that simply adds the two numbers would let it through.
  struct {
    u64 block;
    u32 count;
    bool ok;
  } cases[] = {{0, 1, false}, {1, 1, true}, {blocks - 1, 1, true}, {blocks - 1, 2, false}, {blocks, 1, false},
               {~0ull, 2, false}};
  for (auto& c : cases) {
    m->clearError();
    EXPECT_EQ(m->readBlocks(c.block, c.count, buffer.data()), c.ok) << c.block;
    if (!c.ok) {
      EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_BLOCK_NUMBER) << c.block;
    }
  }
  m->clearError();
  // Block 1 is within bounds, as the table above shows, so the refusal comes from the read-only
  // mount.
  EXPECT_FALSE(m->writeBlocks(1, 1, buffer.data()));
  EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_READ_ONLY);
  EXPECT_FALSE(m->writeSuperBlock(true));
  // Version 1, every feature known, nothing may change.
  EXPECT_EQ(m->getCapabilities(), 0x8C1u);
}

TEST(Ext2Writes, FreeSpace) {
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", "-O none,filetype,sparse_super -b 1024 -m 5").status, 0);
  std::vector<u8> sb = readAt(image, 1024, 1024);
  // Blocks reserved for the superuser count as free on disk but are not offered, so they are taken
  // off: this is what a file and its pointer blocks can share.
  u64 available = ext2Get32(sb.data() + EXT2_SB_FREE_BLOCKS) - ext2Get32(sb.data() + EXT2_SB_RESERVED_BLOCKS);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    // 12 direct blocks, then one pointer block for each 256 blocks and the blocks above them.
    EXPECT_EQ(m->indexBlocksFor(12), 0u);
    EXPECT_EQ(m->indexBlocksFor(13), 1u);
    EXPECT_EQ(m->indexBlocksFor(12 + 256), 1u);
    EXPECT_EQ(m->indexBlocksFor(12 + 257), 3u);  // two leaves and the double-indirect block
    // 65536 is 256 * 256, all that one double-indirect block reaches: 1 single-indirect block, 1
    // double-indirect block and its 256 leaves, 258 in all.
    EXPECT_EQ(m->indexBlocksFor(12 + 256 + 65536), 1u + 1u + 256u);
    // One block more opens the triple-indirect tree, which needs a new block on each of its three
    // levels: 258 + 3 = 261.
    EXPECT_EQ(m->indexBlocksFor(12 + 256 + 65537), 1u + 1u + 256u + 3u);
    // From the available blocks the driver takes the pointer blocks a file of that size would need
    // and three more, then converts to bytes.
    EXPECT_EQ(m->getFreeSpace("/"), (available - m->indexBlocksFor(available) - 3) * 1024);
  }
  // Free count equal to the reserved count: nothing available.
  writeAt(image, 1024 + EXT2_SB_FREE_BLOCKS, std::vector<u8>(sb.begin() + EXT2_SB_RESERVED_BLOCKS, sb.begin() + EXT2_SB_RESERVED_BLOCKS + 4));
  Mounted m(image);
  ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
  // With 0 available blocks the three held back must not be subtracted, or the unsigned result
  // would wrap to a huge size.
  EXPECT_EQ(m->getFreeSpace("/"), 0u);
}

TEST(Ext2Writes, InodeTableCacheDropsForeignWrites) {
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", "-O none,filetype,sparse_super -b 1024").status, 0);
  Mounted m(image);
  ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
  // Loading the root inode also brings its table block into the driver's cache, which is what the
  // test is after.
  Ext2Inode* root = m->loadInode(2);
  ASSERT_NE(root, nullptr);
  u64 block = m->getCachedTableBlock();
  ASSERT_NE(block, 0u);
  // Another writer changes the table block under the cache: root's link count.
  std::vector<u8> raw(1024);
  ASSERT_TRUE(m.support->readSectors(block * 2, 2, raw.data(), nullptr));
  // Inode 2 is the second in the table, so with 128-byte inodes it starts at byte 128. Block
  // numbers are doubled in the calls around this line because a 1 KiB block is two 512-byte
  // sectors.
  ext2Put16(raw.data() + 128 + EXT2_INODE_LINKS, 77);
  ASSERT_TRUE(m.support->writeSectors(block * 2, 2, raw.data(), nullptr));
  // 0 means that nothing is cached. The write went through the support and not the driver, so the
  // driver must have been told of it.
  EXPECT_EQ(m->getCachedTableBlock(), 0u);
  Ext2Inode* again = m->loadInode(2);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->linkCount(), 77);
  delete root;
  delete again;
  // A usage map built from the disk goes when its bitmap block is written by another.
  ASSERT_TRUE(m->loadBlockBitmaps());
  u64 bitmapBlock = m->descriptor(0)->blockBitmap();
  // The same bytes are written back: the write itself must drop the map, whether or not the
  // content differs.
  ASSERT_TRUE(m.support->readSectors(bitmapBlock * 2, 2, raw.data(), nullptr));
  ASSERT_TRUE(m.support->writeSectors(bitmapBlock * 2, 2, raw.data(), nullptr));
  EXPECT_EQ(m->getBlockBitmap(), nullptr);
  // Dropping the map is no lasting failure, as it can be built from the disk again.
  EXPECT_TRUE(m->loadBlockBitmaps());
}

// A volume found not clean serves reading and changes in place only: every other change is
// refused with the reason, and none reaches the image.
TEST(Ext2NotClean, RefusedChangesSayWhy) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  // One layout without checksums and one with them, where debugfs has to leave a superblock that
  // still mounts.
  const Layout layouts[] = {kLayouts[0], kLayouts[1]};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    qvtest::TempDir dir;
    std::string tree = dir.file("tree"), image = dir.file("v.img");
    ASSERT_EQ(qvtest::run("mkdir -p " + qvtest::quote(tree + "/DIR") + " && echo kept > " +
                          qvtest::quote(tree + "/keep.txt")).status, 0);
    ASSERT_EQ(ext2fix::makeExt(dir, image, layout.size, layout.options, tree).status, 0);
    ASSERT_EQ(ext2fix::debugfs(image, "ssv state 0", true).status, 0);
    ASSERT_EQ(ext2fix::dumpHeader(image)["Filesystem state"], "not clean");
    std::vector<unsigned char> before;
    // The whole image is kept, so that a stray write anywhere shows and not only one to the files
    // touched.
    ASSERT_TRUE(qvtest::readFile(image, &before));
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
      for (const qvtest::WriteEntryPoint& e : qvtest::writeEntryPoints("/keep.txt", "/DIR")) {
        // Changes in place remain allowed on such a volume and would alter the image, so they are
        // left out.
        if (e.inPlace) continue;
        SCOPED_TRACE(e.name);
        EXPECT_FALSE(e.attempt(m.driver));
        EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_NOT_CLEAN);
        // rfind() with position 0 can match only at the start, so this checks how the text begins.
        EXPECT_EQ(std::string(m->errorText()).rfind("volume not clean", 0), 0u) << m->errorText();
      }
    }
    std::vector<unsigned char> after;
    // Read after the mount is closed, so a write put off until unmounting would be caught as well.
    ASSERT_TRUE(qvtest::readFile(image, &after));
    EXPECT_TRUE(after == before) << "a refused change wrote to the image";
  }
}

}  // namespace
