// Reading ext2/3/4 directories: linear, inline and hash-indexed listings against debugfs,
// lookups, and damaged records and index roots.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "fs/ext2/bytes.h"
#include "tests/fs/ext2/dir_fixtures.h"

using ext2fix::inodeOf;
using qvtest::run;

namespace {

// A folder for mke2fs -d: a small directory, one of several blocks with control, high and
// blank bytes in its names, and the empty one.
std::string populate(const qvtest::TempDir& dir, int files) {
  std::string root = dir.file("pop");
  run("mkdir -p " + qvtest::quote(root + "/big") + " " + qvtest::quote(root + "/small") + " " +
      qvtest::quote(root + "/empty"));
  for (int i = 0; i < files; i++) std::ofstream(root + "/big/file_number_" + std::to_string(i));
  for (const char* odd : {"ctl\x01\x1f", "hi\x80\xff\xe9t", "sp ace", "UPPER", "upper"})
    std::ofstream(root + "/big/" + odd);
  std::ofstream(root + "/small/a");
  std::ofstream(root + "/small/bb");
  return root;
}

// Block numbers of an inode's data, as debugfs lists them.
std::vector<unsigned long long> blocksOf(const std::string& image, u64 inode) {
  std::vector<unsigned long long> blocks;
  qvtest::CommandResult r = ext2fix::debugfs(image, "blocks <" + std::to_string(inode) + ">");
  const char* p = r.output.c_str();
  char* end;
  for (;;) {
    unsigned long long v = strtoull(p, &end, 10);
    if (end == p) break;
    blocks.push_back(v);
    p = end;
  }
  return blocks;
}

// "mtime ctime" of an inode in seconds, as debugfs stat shows them.
std::string timesOf(const std::string& image, const std::string& path) {
  std::string out = ext2fix::debugfs(image, "stat " + path).output;
  std::string times;
  for (const char* field : {"mtime: 0x", "ctime: 0x"}) {
    size_t at = out.find(field);
    if (at == std::string::npos) return "<no " + std::string(field) + ">";
    times += std::to_string(strtoull(out.c_str() + at + strlen(field), nullptr, 16)) + " ";
  }
  return times;
}

void patchBytes(const std::string& image, unsigned long long offset, const std::vector<unsigned char>& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((std::streamoff)offset);
  f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

struct Layout {
  const char* name;
  const char* options;
  bool reindex;       // e2fsck -fyD afterwards
  u32 bigState;       // index state of the big directory
};

const Layout layouts[] = {
    {"ext2_linear", "-t ext2 -O none,filetype -b 1024", false, Ext2_RepertoireIndexed::STATE_DISABLED},
    {"ext3_linear", "-t ext3 -O none,filetype,dir_index -b 1024", false, Ext2_RepertoireIndexed::STATE_LINEAR},
    {"ext4_indexed", "-t ext4 -O none,filetype,dir_index,extents,metadata_csum -b 1024", true,
     Ext2_RepertoireIndexed::STATE_INDEXED},
    {"ext4_indexed_4k", "-t ext4 -O none,filetype,dir_index,extents,64bit -b 4096", true,
     Ext2_RepertoireIndexed::STATE_INDEXED},
    {"ext4_inline", "-t ext4 -O none,filetype,extents,inline_data,ext_attr,metadata_csum -I 256 -b 1024", false,
     Ext2_RepertoireIndexed::STATE_DISABLED},
};

class Ext2DirLayouts : public ::testing::TestWithParam<Layout> {};

}  // namespace

TEST_P(Ext2DirLayouts, ListingsAndLookupsAgreeWithDebugfs) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  const Layout& layout = GetParam();
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  int files = strstr(layout.options, "4096") ? 700 : 300;
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", layout.options, populate(tmp, files)).status, 0);
  if (layout.reindex) run("e2fsck -fyD " + qvtest::quote(image) + " >/dev/null 2>&1");
  ASSERT_TRUE(qvtest::checkExt(image).ok);

  ext2fix::Mounted m(image);
  ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
  for (const char* path : {"/", "/big", "/small", "/empty"}) {
    u64 number = inodeOf(image, path);
    // The straight read of a search hands over what the open directory lists, in its order.
    bool straightOk = false, openedOk = false;
    size_t parsed = m->parsedDirectoryCount();
    std::vector<std::string> straight = dirfix::visits(m, number, true, &straightOk);
    if (std::string(path) == "/big") EXPECT_EQ(m->parsedDirectoryCount(), parsed);  // nothing was built
    std::vector<std::string> opened = dirfix::visits(m, number, false, &openedOk);
    EXPECT_TRUE(straightOk && openedOk) << path;
    EXPECT_EQ(straight, opened) << path;
    EXPECT_GE(straight.size(), 2u) << path;
    Ext2_Repertoire* dir = dirfix::open(m, number);
    ASSERT_NE(dir, nullptr) << path << " " << ext2fix::hex(m->getError());
    std::map<std::string, u64> mine = dirfix::listing(dir), theirs = dirfix::debugfsListing(image, path);
    EXPECT_EQ(mine, theirs) << path;
    EXPECT_EQ(dir->entryCount(), theirs.size()) << path;
    EXPECT_EQ(dir->isEmpty(), std::string(path) == "/empty") << path;
    if (std::string(path) == "/big") {
      EXPECT_EQ(dir->index->state, layout.bigState);
    }
    if (std::string(path) == "/small" && strstr(layout.options, "inline_data")) {
      EXPECT_TRUE(dir->isInline());
    }
    // Every name is found under its own spelling (byte for byte: "UPPER" is not "upper").
    for (const auto& kv : theirs) {
      IO_DirEntry* e = dir->findEntry(dirfix::escaped(kv.first).c_str());
      ASSERT_NE(e, nullptr) << kv.first;
      EXPECT_EQ(e->id, kv.second) << kv.first;
      delete e;
    }
    if (std::string(path) == "/big") {
      // What an entry tells of its inode, against debugfs.
      IO_DirEntry* e = dir->findEntry("UPPER");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->type, (u32)FILE_TYPE_REGULAR);
      EXPECT_EQ(e->size, 0u);
      EXPECT_EQ(e->longName, 0);  // a valid 8.3 name
      qvtest::CommandResult st = ext2fix::debugfs(image, "stat /big/UPPER");
      size_t mode = st.output.find("Mode:  ");
      ASSERT_NE(mode, std::string::npos);
      EXPECT_EQ(e->attributes.mode, strtoul(st.output.c_str() + mode + 7, nullptr, 8));
      size_t at = st.output.find("mtime: 0x");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(e->modificationTime, strtoull(st.output.c_str() + at + 9, nullptr, 16));
      delete e;
      e = dir->findEntry("upper");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->longName, 1);  // lower case is no 8.3 name
      delete e;
    }
    EXPECT_EQ(dir->findEntry("no such name"), nullptr);
    EXPECT_EQ(m->getError(), (u32)ENOENT);
    IO_DirEntry* dot = dir->findEntry("..");
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->type, (u32)FILE_TYPE_DIRECTORY);
    delete dot;
    dirfix::close(m, dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2DirLayouts, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(Ext2DirRead, DamagedRecordsAreRefused) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  struct Case {
    const char* what;
    u32 recordOffset;  // inside the directory's first block
    std::vector<unsigned char> bytes;  // written at recordOffset + 4 (rec_len, name_len)
  } cases[] = {
      {"name past its record", 24, {12, 0, 200}},
      {"record below 8 bytes", 24, {4, 0}},
      {"record crossing the block end", 24, {0xF0, 0x07}},
      {"record of length 0 (the block size) in the middle", 24, {0, 0}},
  };
  for (const Case& c : cases) {
    qvtest::TempDir tmp;
    std::string image = tmp.file("d.img");
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "2M", "-t ext2 -O none,filetype -b 1024", populate(tmp, 10)).status, 0);
    u64 number = inodeOf(image, "/big");
    std::vector<unsigned long long> blocks = blocksOf(image, number);
    ASSERT_FALSE(blocks.empty());
    patchBytes(image, blocks[0] * 1024 + c.recordOffset + 4, c.bytes);
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    bool ok = true;
    EXPECT_TRUE(dirfix::visits(m, number, true, &ok).empty()) << c.what;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_ENTRY_TWO_BLOCKS) << c.what;
    Ext2_Repertoire* dir = dirfix::open(m, number);
    EXPECT_EQ(dir, nullptr) << c.what;
    EXPECT_EQ(m->getError(), (u32)EXT2_ERROR_ENTRY_TWO_BLOCKS) << c.what;
    dirfix::close(m, dir);
  }
}

TEST(Ext2DirRead, DamagedIndexRootMakesTheDirectoryLinear) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  struct Case {
    const char* what;
    u32 offset;  // in the root block
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"information length 9", 29, {9}},
      {"three indirect levels without largedir", 30, {3}},
      {"limit of another block size", 32, {0x10, 0}},
      {"unknown hash version", 28, {7}},
  };
  for (const Case& c : cases) {
    qvtest::TempDir tmp;
    std::string image = tmp.file("d.img");
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", "-t ext3 -O none,filetype,dir_index -b 1024", populate(tmp, 300))
                  .status,
              0);
    run("e2fsck -fyD " + qvtest::quote(image) + " >/dev/null 2>&1");
    u64 number = inodeOf(image, "/big");
    ASSERT_NE(ext2fix::debugfs(image, "stat /big").output.find("Flags: 0x1000"), std::string::npos);
    // Times long past, which a change now could not leave as they are.
    ext2fix::debugfs(image, "sif /big mtime @1000000000", true);
    ext2fix::debugfs(image, "sif /big ctime @1000000007", true);
    const std::string times = timesOf(image, "/big");
    ASSERT_NE(times.find("1000000007"), std::string::npos) << times;
    std::map<std::string, u64> theirs = dirfix::debugfsListing(image, "/big");
    patchBytes(image, blocksOf(image, number)[0] * 1024 + c.offset, c.bytes);
    {
      ext2fix::Mounted m(image);
      ASSERT_TRUE(m.ok());
      bool straightOk = false, openedOk = false;
      std::vector<std::string> straight = dirfix::visits(m, number, true, &straightOk);
      EXPECT_TRUE(straightOk) << c.what;
      EXPECT_EQ(straight, dirfix::visits(m, number, false, &openedOk)) << c.what;
      Ext2_Repertoire* dir = dirfix::open(m, number);
      ASSERT_NE(dir, nullptr) << c.what << " " << ext2fix::hex(m->getError());
      EXPECT_EQ(dir->index->state, Ext2_RepertoireIndexed::STATE_LINEAR) << c.what;
      std::map<std::string, u64> mine = dirfix::listing(dir);
      // The old index blocks read as empty linear blocks; the root's "." and ".." stay.
      EXPECT_EQ(mine, theirs) << c.what;
      // Nothing changed but the flag, and the flag still reaches the disk.
      dirfix::close(m, dir);
      EXPECT_TRUE(m->flush());
    }
    EXPECT_EQ(ext2fix::debugfs(image, "stat /big").output.find("Flags: 0x1000"), std::string::npos) << c.what;
    // Only the flag: no entry changed, so neither did the directory's times.
    EXPECT_EQ(timesOf(image, "/big"), times) << c.what;
  }
}

// One inode that cannot be loaded (an unknown flag, a bad checksum) hides nothing: every
// name is listed, the damaged one with an unknown type, and opening it gives the inode's
// error.
TEST(Ext2DirRead, AnUnreadableInodeIsListedWithTheOthers) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  struct Case {
    const char* request;
    u32 error;
  } cases[] = {
      {"sif /small/a flags 0x400000", EXT2_ERROR_FLAGS},
      {"sif /small/a flags 0x100000", EXT2_ERROR_FLAGS},
      {"sif /small/a checksum 0x1234", EXT2_ERROR_INODE_CHECKSUM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    qvtest::TempDir tmp;
    std::string image = tmp.file("d.img");
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", "-O none,filetype,extents,metadata_csum -b 1024", populate(tmp, 3))
                  .status,
              0);
    ext2fix::debugfs(image, c.request, true);
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_Dir* dir = m->openDirectory("/small");
    ASSERT_NE(dir, nullptr) << ext2fix::hex(m->getError());
    IO_DirIterator* it = dir->createIterator();
    std::map<std::string, u32> types;
    for (IO_DirEntry* e = it->next(); e; e = it->next()) {
      types[e->name] = e->type;
      delete e;
    }
    delete it;
    EXPECT_TRUE(m->closeDirectory(dir));
    EXPECT_EQ(types.count("bb"), 1u);
    ASSERT_EQ(types.count("a"), 1u);
    EXPECT_EQ(types["a"], (u32)FILE_TYPE_UNKNOWN);
    EXPECT_EQ(types["bb"], (u32)FILE_TYPE_REGULAR);
    EXPECT_EQ(m->openFile("/small/a", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(c.error));
    IO_File* other = m->openFile("/small/bb", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_NE(other, nullptr) << ext2fix::hex(m->getError());
    if (other) EXPECT_TRUE(m->closeFile(other));
  }
}

// Lookups in an indexed directory find every listed name whatever the hash on disk says:
// with the superblock's hash seed changed, every name still opens and an existing name is
// refused with 17.
TEST(Ext2DirRead, IndexedLookupsFindEveryNameWhateverTheHash) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", "-O none,filetype,dir_index -b 1024", populate(tmp, 397)).status, 0);
  run("e2fsck -fyD " + qvtest::quote(image) + " >/dev/null 2>&1");
  ASSERT_NE(ext2fix::debugfs(image, "stat /big").output.find("Flags: 0x1000"), std::string::npos);
  ext2fix::debugfs(image, "ssv hash_seed fedcba98-7654-3210-fedc-ba9876543210", true);
  std::map<std::string, u64> theirs = dirfix::debugfsListing(image, "/big");
  ASSERT_EQ(theirs.size(), 404u);
  ext2fix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  Ext2_Repertoire* dir = dirfix::open(m, inodeOf(image, "/big"));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->index->state, Ext2_RepertoireIndexed::STATE_INDEXED);
  size_t missing = 0;
  for (auto& e : theirs) {
    IO_DirEntry* found = dir->findEntry(dirfix::escaped(e.first).c_str());
    if (!found || found->id != e.second) missing++;
    delete found;
  }
  EXPECT_EQ(missing, 0u);
  Ext2Inode* created = nullptr;
  for (const char* existing : {"file_number_0", "file_number_200", "UPPER"}) {
    EXPECT_FALSE(dir->createEntry(existing, FILE_TYPE_REGULAR, created)) << existing;
    EXPECT_EQ(m->getError(), 17u) << existing;
  }
  ASSERT_TRUE(dir->createEntry("a_new_name", FILE_TYPE_REGULAR, created)) << ext2fix::hex(m->getError());
  delete created;
  EXPECT_LT(dir->indexOfName("a_new_name"), dir->entryCount());
  dirfix::close(m, dir);
}

// A directory parsed for a path stays parsed after its close: the next open by path reads
// none of its blocks again; a write to one of its blocks by another writer drops it.
TEST(Ext2DirRead, ParsedDirectoriesAreKeptUntilTheirBlocksChange) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", "-O none,filetype -b 1024", populate(tmp, 3)).status, 0);
  u64 dirBlock = blocksOf(image, inodeOf(image, "/small"))[0];
  ext2fix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  auto opens = [&](const char* path) {
    IO_File* f = m->openFile(path, OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (!f) return false;
    EXPECT_TRUE(m->closeFile(f));
    return true;
  };
  ASSERT_TRUE(opens("/small/a"));
  EXPECT_GE(m->parsedDirectoryCount(), 1u);
  m.support->clearCalls();
  ASSERT_TRUE(opens("/small/bb"));
  for (const qvtest::RawCall& call : m.support->calls())
    EXPECT_FALSE(!call.write && call.sector <= dirBlock * 2 + 1 && call.sector + call.count > dirBlock * 2)
        << qvtest::toString(m.support->calls());
  // Another writer renames "a" to "z" in the directory's block.
  std::vector<u8> raw(1024);
  ASSERT_TRUE(m.support->readSectors(dirBlock * 2, 2, raw.data(), nullptr));
  size_t at = 0;
  while (at + 9 < raw.size() && !(raw[at + 6] == 1 && raw[at + 8] == 'a')) at += ext2Get16(raw.data() + at + 4);
  ASSERT_LT(at + 9, raw.size());
  raw[at + 8] = 'z';
  ASSERT_TRUE(m.support->writeSectors(dirBlock * 2, 2, raw.data(), nullptr));
  EXPECT_TRUE(opens("/small/z"));
  EXPECT_FALSE(opens("/small/a"));
  EXPECT_EQ(m->getError(), (u32)ENOENT);
}
