// Growing hash-indexed directories: tens of thousands of names on 1 KiB blocks force leaf
// splits, index node splits and a second index level; e2fsck checks the tree and debugfs
// finds every name.
#include <gtest/gtest.h>

#include <map>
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
