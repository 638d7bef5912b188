// Growing hash-indexed directories: tens of thousands of names on 1 KiB blocks force leaf
// splits, index node splits and a second index level; e2fsck checks the tree and debugfs
// finds every name.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>
#include <string>

#include "fs/ext2/inode.h"
#include "tests/fs/ext2/dir_fixtures.h"

using qvtest::run;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const int kNames = 8000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const int kNames = 8000;
#else
const int kNames = 20000;
#endif
#else
const int kNames = 20000;
#endif

struct Layout {
  const char* name;
  const char* options;
};

const Layout layouts[] = {
    {"ext3_1k", "-t ext3 -O none,filetype,dir_index -b 1024 -N 24000"},
    {"ext4_csum_1k", "-t ext4 -O none,filetype,dir_index,extents,metadata_csum,flex_bg -b 1024 -N 24000"},
};

class Ext2HtreeGrowth : public ::testing::TestWithParam<Layout> {};

}  // namespace

TEST_P(Ext2HtreeGrowth, ManyNamesSplitLeavesAndNodes) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "48M", GetParam().options).status, 0);
  std::map<std::string, u64> model;
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    Ext2_Repertoire* root = dirfix::open(m, 2);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->createDir("many", nullptr)) << ext2fix::hex(m->getError());
    IO_DirEntry* e = root->findEntry("many");
    ASSERT_NE(e, nullptr);
    u64 number = e->id;
    delete e;
    dirfix::close(m, root);
    Ext2_Repertoire* dir = dirfix::open(m, number);
    ASSERT_NE(dir, nullptr);
    model["."] = number;
    model[".."] = 2;
    for (int i = 0; i < kNames; i++) {
      // Lengths vary so that records of many sizes share the leaves.
      std::string name = "entry_" + std::to_string(i * 7919 % 1000003) + std::string(i % 23, 'x');
      Ext2Inode* inode = nullptr;
      ASSERT_TRUE(dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) << i << " " << ext2fix::hex(m->getError());
      model[name] = inode->getNumber();
      delete inode;
    }
    EXPECT_EQ(dir->index->state, Ext2_RepertoireIndexed::STATE_INDEXED);
    EXPECT_GE(dir->index->levels, 1);
    // Every name is found again through the index.
    for (const auto& kv : model) {
      u64 at = dir->indexOfName(kv.first.c_str());
      ASSERT_LT(at, dir->entryCount()) << kv.first;
      EXPECT_EQ(dir->entries[at]->inode, kv.second);
    }
    dirfix::close(m, dir);
    ASSERT_TRUE(m->flush()) << ext2fix::hex(m->getError());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  ASSERT_TRUE(v.ok) << v.result.output.substr(0, 3000);
  std::string dump = ext2fix::debugfs(image, "htree_dump /many").output;
  EXPECT_NE(dump.find("Indirect levels: 1"), std::string::npos);
  EXPECT_EQ(dirfix::debugfsListing(image, "/many"), model);
  // debugfs looks a few names up by path as well.
  for (const char* name : {"entry_0", "entry_7919x", "no_such"}) {
    bool expected = model.count(name) != 0;
    std::string out = ext2fix::debugfs(image, std::string("stat /many/") + name).output;
    EXPECT_EQ(out.find("Inode: ") != std::string::npos, expected) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2HtreeGrowth, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

namespace {

// An indexed directory of `count` names on a fresh 1 KiB ext4 volume; the caller flushes.
Ext2_Repertoire* indexedDirectory(ext2fix::Mounted& m, int count, std::map<std::string, u64>& model) {
  Ext2_Repertoire* root = dirfix::open(m, 2);
  if (!root || !root->createDir("d", nullptr)) return nullptr;
  IO_DirEntry* e = root->findEntry("d");
  u64 number = e->id;
  delete e;
  dirfix::close(m, root);
  Ext2_Repertoire* dir = dirfix::open(m, number);
  for (int i = 0; dir && i < count; i++) {
    std::string name = "n" + std::to_string(i * 31) + std::string(i % 9, 'q');
    Ext2Inode* inode = nullptr;
    if (!dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) return nullptr;
    model[name] = inode->getNumber();
    delete inode;
  }
  return dir;
}

}  // namespace

TEST(Ext2Htree, FullLeafWithScatteredRoomIsCompacted) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", "-t ext4 -O none,filetype,dir_index,extents -b 1024").status, 0);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    std::map<std::string, u64> model;
    Ext2_Repertoire* dir = indexedDirectory(m, 600, model);
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(dir->index->state, Ext2_RepertoireIndexed::STATE_INDEXED);
    // Fill the leaf of a probe name, then free every other record in it.
    Ext2_RepertoireIndexed::BlockEntries* path[3];
    u64 position[3];
    u32 depth = 0;
    u32 leaf = dir->index->lookupLevel(dir->index->hash("probe"), depth, path, position);
    u64 count = 0, first = dir->entriesOfBlock(leaf, count);
    ASSERT_GT(count, 4u);
    std::vector<u64> victims;
    for (u64 i = first + 1; i < first + count; i += 2) victims.push_back(dir->entries[i]->inode);
    for (u64 inode : victims) ASSERT_TRUE(dir->removeEntry(inode));
    // The room left: gaps between records, the tail, and their sum.
    dir->entriesOfBlock(leaf, count);
    u32 maxGap = dir->entries[first]->offset, end = 0, total = maxGap;
    for (u64 i = first; i < first + count; i++) {
      if (i > first) {
        u32 gap = dir->entries[i]->offset - end;
        maxGap = std::max(maxGap, gap);
        total += gap;
      }
      end = dir->entries[i]->offset + ext2DirEntrySizeOfEntry(dir->entries[i]);
    }
    u32 tail = 1024 - end;
    total += tail;
    u32 need = (std::max(maxGap, tail) + 4) & ~3u;
    if (need < 12) need = 12;
    if (need > 264 || need > total) GTEST_SKIP() << "this leaf leaves no case for compaction";
    // A name of that size that goes to that leaf.
    std::string name;
    for (int i = 0; i < 200000 && name.empty(); i++) {
      std::string candidate = "c" + std::to_string(i);
      candidate += std::string(need - 8 - candidate.size(), 'L');
      if (dir->index->lookupLevel(dir->index->hash(candidate.c_str()), depth, path, position) == leaf)
        name = candidate;
    }
    ASSERT_FALSE(name.empty());
    u64 blocksBefore = dir->blockList->getTotalBlocks();
    u64 index = 0;
    u32 block = 0, offset = 0;
    ASSERT_TRUE(dir->findRoom(name.c_str(), index, block, offset));
    EXPECT_EQ(block, leaf);
    EXPECT_EQ(dir->blockList->getTotalBlocks(), blocksBefore);  // no split
    EXPECT_EQ(dir->entries[first]->offset, 0u);                 // laid out again from 0
    EXPECT_EQ(index, first + count);
    u32 used = 0;
    for (u64 i = first; i < first + count; i++) used += ext2DirEntrySizeOfEntry(dir->entries[i]);
    EXPECT_EQ(offset, used);
    // Placing it for real: the directory stays sound either way.
    Ext2Inode* inode = nullptr;
    ASSERT_TRUE(dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode));
    delete inode;
    dirfix::close(m, dir);
    ASSERT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

TEST(Ext2Htree, IteratorSeesEveryEntryOnceAcrossSplits) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "16M", "-t ext4 -O none,filetype,dir_index,extents -b 1024 -N 8000").status,
            0);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    std::map<std::string, u64> model;
    Ext2_Repertoire* dir = indexedDirectory(m, 300, model);
    ASSERT_NE(dir, nullptr);
    IO_DirIterator* it = dir->createIterator();
    std::map<std::string, int> seen;
    for (int i = 0; i < 100; i++) {
      IO_DirEntry* e = it->next();
      ASSERT_NE(e, nullptr);
      seen[dirfix::bytesOf(e->name)]++;
      delete e;
    }
    // Thousands more names: leaves split and entries move under the iterator.
    for (int i = 0; i < 3000; i++) {
      Ext2Inode* inode = nullptr;
      ASSERT_TRUE(dir->createEntry(("late_" + std::to_string(i)).c_str(), FILE_TYPE_REGULAR, inode));
      delete inode;
    }
    while (IO_DirEntry* e = it->next()) {
      seen[dirfix::bytesOf(e->name)]++;
      delete e;
    }
    delete it;
    model["."] = 0;
    model[".."] = 0;
    for (const auto& kv : model) EXPECT_EQ(seen[kv.first], 1) << kv.first;
    for (const auto& kv : seen) EXPECT_LE(kv.second, 1) << kv.first;
    dirfix::close(m, dir);
    ASSERT_TRUE(m->flush());
  }
  EXPECT_TRUE(qvtest::checkExt(image).ok);
}

TEST(Ext2Htree, GrowthWithoutFreeBlocksLeavesASoundTree) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "16M", "-t ext4 -O none,filetype,dir_index,extents -b 1024 -N 8000").status,
            0);
  std::map<std::string, u64> model;
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2_Repertoire* dir = indexedDirectory(m, 3000, model);
    ASSERT_NE(dir, nullptr);
    u8* sb = m->superBlockBytes();
    u64 freeBlocks = ext2FreeBlocksCount(sb);
    ext2SetFreeBlocksCount(sb, ext2ReservedBlocksCount(sb));
    // Names go in while leaves have room; the first that needs a block is refused.
    int refused = 0;
    for (int i = 0; i < 2000 && refused == 0; i++) {
      std::string name = "more_" + std::to_string(i);
      Ext2Inode* inode = nullptr;
      if (dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) {
        model[name] = inode->getNumber();
        delete inode;
      } else {
        EXPECT_EQ(m->getError(), (u32)ENOSPC);
        refused++;
      }
    }
    EXPECT_EQ(refused, 1);
    ext2SetFreeBlocksCount(sb, freeBlocks);
    dirfix::close(m, dir);
    ASSERT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::map<std::string, u64> listing = dirfix::debugfsListing(image, "/d");
  listing.erase(".");
  listing.erase("..");
  EXPECT_EQ(listing, model);
}

TEST(Ext2Htree, IndexDepthStopsWhereTheKernelDoes) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  // Names of 200 bytes leave room for four records per 1 KiB leaf, so a few tens of
  // thousands of them fill the root and one level of index nodes.
  if (kNames != 20000) GTEST_SKIP() << "too slow under the sanitizer build";
  struct Case {
    const char* features;
    u8 deepest;
  } cases[] = {{"none,filetype,dir_index,extents", 1}};  // large_dir volumes are not mounted
  for (const Case& c : cases) {
    qvtest::TempDir tmp;
    std::string image = tmp.file("d.img");
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "96M", std::string("-t ext4 -b 1024 -N 70000 -O ") + c.features).status, 0);
    int created = 0;
    {
      ext2fix::Mounted m(image);
      ASSERT_TRUE(m.ok());
      std::map<std::string, u64> model;
      Ext2_Repertoire* dir = indexedDirectory(m, 0, model);
      ASSERT_NE(dir, nullptr);
      for (; created < 65000; created++) {
        std::string name = std::to_string(created) + std::string(200, 'w');
        Ext2Inode* inode = nullptr;
        if (!dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) {
          EXPECT_EQ(m->getError(), (u32)EFBIG) << c.features;
          break;
        }
        delete inode;
        if (dir->index->levels == 2) break;
      }
      EXPECT_EQ(dir->index->levels, c.deepest) << c.features;
      dirfix::close(m, dir);
      ASSERT_TRUE(m->flush());
    }
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << c.features << "\n" << v.result.output.substr(0, 2000);
    std::string levels = "Indirect levels: " + std::to_string(c.deepest);
    EXPECT_NE(ext2fix::debugfs(image, "htree_dump /d").output.find(levels), std::string::npos) << c.features;
  }
}

TEST(Ext2Htree, RunOfEqualHashesIsCutWithAContinuation) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", "-t ext4 -O none,filetype,dir_index,extents -b 1024").status, 0);
  ext2fix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  std::map<std::string, u64> model;
  Ext2_Repertoire* dir = indexedDirectory(m, 100, model);
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(dir->index->state, Ext2_RepertoireIndexed::STATE_INDEXED);
  // No real hash gives one value to a leaf full of names: a version without a hash
  // function makes every name hash to 0 (the image is thrown away afterwards).
  dir->index->hashVersion = 99;
  ASSERT_EQ(dir->index->hash("anything"), 0u);
  std::vector<std::string> same;
  for (int i = 0; i < 150; i++) {
    std::string name = "same_hash_" + std::to_string(i);
    Ext2Inode* inode = nullptr;
    ASSERT_TRUE(dir->createEntry(name.c_str(), FILE_TYPE_REGULAR, inode)) << i;
    delete inode;
    same.push_back(name);
  }
  // The run fills several leaves; each one after the first continues it (hash 0 with bit 0).
  Ext2_RepertoireIndexed::BlockEntries* root = dir->index->blocks[0];
  ASSERT_NE(root, nullptr);
  int continuations = 0;
  for (size_t i = 1; i < root->entries.getCount(); i++)
    if (root->entries[i].hash == 1) continuations++;
  EXPECT_GE(continuations, 2);
  // Lookups follow the run through every continuation leaf.
  for (const std::string& name : same) EXPECT_LT(dir->indexOfName(name.c_str()), dir->entryCount()) << name;
  dirfix::close(m, dir);
}
