// Changing ext2/3/4 directories: churn of creations and removals on linear, indexed and
// inline directories, checked with e2fsck and debugfs after every flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "fs/ext2/inode.h"
#include "tests/fs/ext2/dir_fixtures.h"

using ext2fix::inodeOf;
using qvtest::run;

namespace {

// Returns the number after the first occurrence of the field in the output of debugfs stat, or -1
// if the field is absent. Base 0 lets the text choose the radix: "0751" is read as octal because
// of its leading zero, "1000" as decimal.
long statField(const std::string& image, const std::string& path, const std::string& field) {
  qvtest::CommandResult r = ext2fix::debugfs(image, "stat " + path);
  size_t at = r.output.find(field);
  return at == std::string::npos ? -1 : strtol(r.output.c_str() + at + field.size(), nullptr, 0);
}

// Draws a length, then that many characters; about one name in eight also gets a byte from 0x80 to
// 0xFE, which has to be escaped and which hashes differently when bytes are taken as signed or
// unsigned.
std::string randomName(std::mt19937& rng) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  // Records are padded to 4 bytes after an 8-byte header, so lengths 4 and 5 give records of 12
  // and 16 bytes, and 12 and 13 give 20 and 24. Lengths 31 to 33 lie around the 32-byte pieces in
  // which the half-MD4 hash takes a name, and 255 is the longest name allowed.
  int lengths[] = {1, 3, 4, 5, 8, 12, 13, 31, 32, 33, 60, 100, 255};
  int n = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
  std::string s;
  // The size of the array includes its terminating zero, which must not get into a name.
  for (int i = 0; i < n; i++) s += alphabet[rng() % (sizeof alphabet - 1)];
  if (rng() % 8 == 0) s[rng() % n] = (char)(0x80 + rng() % 0x7F);
  return s;
}

// One kind of volume for the churn test: the name becomes the suffix of the test's name and the
// options go to mke2fs.
struct Layout {
  const char* name;
  const char* options;
  const char* directory;  // the directory churned
  bool unsignedHash = false;  // names hashed over unsigned bytes (flags of the superblock)
};

// The two layouts that churn "/small" start with an inline directory and force it to move into
// blocks, once mapped by extents and once by the older block map. The inode count of 2048 is
// ample, since the test performs at most 40 + 3 * 150 = 490 operations.
const Layout layouts[] = {
    {"ext2_1k", "-t ext2 -O none,filetype -b 1024 -N 2048", "/big"},
    {"ext3_indexed_1k", "-t ext3 -O none,filetype,dir_index -b 1024 -N 2048", "/big"},
    {"ext4_csum_1k", "-t ext4 -O none,filetype,dir_index,extents,metadata_csum,flex_bg -b 1024 -N 2048", "/big"},
    {"ext4_inline_1k",
     "-t ext4 -O none,filetype,dir_index,extents,inline_data,ext_attr,metadata_csum -I 256 -b 1024 -N 2048",
     "/small"},
    {"inline_block_map_1k", "-t ext4 -O none,filetype,inline_data,ext_attr -I 256 -b 1024 -N 2048", "/small"},
    {"ext4_nocsum_4k", "-t ext4 -O none,filetype,dir_index,extents,64bit -b 4096 -N 2048", "/big"},
    {"ext4_unsigned_1k", "-t ext4 -O none,filetype,dir_index,extents,metadata_csum -b 1024 -N 2048", "/big", true},
};

class Ext2DirChurn : public ::testing::TestWithParam<Layout> {};

}  // namespace

// Random creations and removals are mirrored in a map from name to inode number. Each of the four
// rounds mounts the image anew, so later rounds start from what the earlier ones wrote, and after
// each round the map must match both the driver's listing and that of debugfs.
TEST_P(Ext2DirChurn, CreatesAndRemovesStayConsistent) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  const Layout& layout = GetParam();
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  std::string pop = tmp.file("pop");
  run("mkdir -p " + qvtest::quote(pop + "/big") + " " + qvtest::quote(pop + "/small"));
  for (int i = 0; i < 30; i++) std::ofstream(pop + "/big/seed_" + std::to_string(i));
  std::ofstream(pop + "/small/a");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "16M", layout.options, pop).status, 0);
  // The flag can be switched here because 30 records of 16 bytes fit in one block, so the
  // directory has no index yet and no hash of the old kind is stored in it.
  if (layout.unsignedHash) ext2fix::debugfs(image, "ssv flags 2", true);
  u64 number = inodeOf(image, layout.directory);
  std::map<std::string, u64> model = dirfix::debugfsListing(image, layout.directory);
  // Holds only the names this test created, with true for directories. Removals choose from it, so
  // ".", ".." and the populated files are never removed.
  std::map<std::string, bool> isDir;
  // A fixed seed repeats the same operations on every run, so a failing round can be reproduced.
  std::mt19937 rng(1234);
  int subdirs = 0;

  for (int round = 0; round < 4; round++) {
    {
      ext2fix::Mounted m(image);
      ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
      Ext2_Repertoire* dir = dirfix::open(m, number);
      ASSERT_NE(dir, nullptr) << ext2fix::hex(m->getError());
      int operations = round == 0 ? 40 : 150;
      for (int op = 0; op < operations; op++) {
        // The test for emptiness comes first because the choice below takes a remainder by the
        // map's size, which must not be 0.
        bool remove = !isDir.empty() && rng() % 3 == 0;
        if (remove) {
          auto it = isDir.begin();
          std::advance(it, rng() % isDir.size());
          u64 inode = model[it->first];
          // Subdirectories can be removed like files here because nothing is ever put into them.
          ASSERT_TRUE(dir->removeEntry(inode)) << it->first << " " << ext2fix::hex(m->getError());
          if (it->second) subdirs--;
          // The name is read through the iterator, so this entry has to go first; erasing from
          // isDir invalidates the iterator.
          model.erase(it->first);
          isDir.erase(it);
          continue;
        }
        std::string name = randomName(rng);
        // One-character names repeat often, and the model also holds ".", which the generator can
        // produce. Such names are skipped, since creating them would rightly fail.
        if (model.count(name)) continue;
        bool directory = rng() % 4 == 0;
        if (directory) {
          ASSERT_TRUE(dir->createDir(dirfix::escaped(name).c_str(), nullptr)) << ext2fix::hex(m->getError());
          subdirs++;
        } else {
          Ext2Inode* inode = nullptr;
          ASSERT_TRUE(dir->createEntry(dirfix::escaped(name).c_str(), FILE_TYPE_REGULAR, inode))
              << ext2fix::hex(m->getError());
          delete inode;
        }
        // Looking the new name up at once shows that it can be found in the directory's current
        // form, and gives the inode number for the model.
        IO_DirEntry* e = dir->findEntry(dirfix::escaped(name).c_str());
        ASSERT_NE(e, nullptr) << name;
        model[name] = e->id;
        isDir[name] = directory;
        delete e;
      }
      // This compares the state in memory before the flush; the same model is compared with the
      // disk once the mount is gone.
      EXPECT_EQ(dirfix::listing(dir), model);
      dirfix::close(m, dir);
      ASSERT_TRUE(m->flush()) << ext2fix::hex(m->getError());
    }
    qvtest::Verdict v = qvtest::checkExt(image);
    if (!v.ok) run("cp " + qvtest::quote(image) + " /tmp/e2d/fail.img");
    ASSERT_TRUE(v.ok) << layout.name << " round " << round << "\n" << v.result.output;
    EXPECT_EQ(dirfix::debugfsListing(image, layout.directory), model) << "round " << round;
    // A directory has one link from its parent and one from its own ".", and each subdirectory
    // adds one through its "..". With 5 subdirectories the count must be 7.
    EXPECT_EQ(statField(image, layout.directory, "Links: "), 2 + subdirs);
  }
  if (std::string(layout.directory) == "/small") {
    // Grown out of the inode into blocks.
    EXPECT_EQ(statField(image, "/small", "Size of inline data: "), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2DirChurn, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// Runs the path-based calls of the driver next to an entry made directly in the root, then checks
// inherited permissions, owners and link counts with debugfs.
TEST(Ext2DirPaths, DirectoriesThroughTheDriverPaths) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", "-t ext4 -O none,filetype,dir_index,extents,metadata_csum -b 1024")
                .status,
            0);
  // New inodes take their parent's permission bits and owner.
  ext2fix::debugfs(image, "sif / mode 040751", true);
  ext2fix::debugfs(image, "sif / uid 1000", true);
  ext2fix::debugfs(image, "sif / gid 1001", true);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m->makeDirectory("/top", nullptr)) << ext2fix::hex(m->getError());
    Ext2_Repertoire* root = dirfix::open(m, 2);
    ASSERT_NE(root, nullptr);
    Ext2Inode* file = nullptr;
    ASSERT_TRUE(root->createEntry("plain", FILE_TYPE_REGULAR, file));
    delete file;
    // The root is given back before the driver walks paths through it again.
    dirfix::close(m, root);
    ASSERT_TRUE(m->makeDirectory("/top/inner", nullptr)) << ext2fix::hex(m->getError());
    ASSERT_TRUE(m->makeDirectory("/top/gone", nullptr));
    // A starting value that is not the expected type shows that the call really filled it in.
    u32 type = 99;
    ASSERT_TRUE(m->getFileType("/top/inner", type));
    EXPECT_EQ(type, (u32)FILE_TYPE_DIRECTORY);
    // At this point "/top" still holds "inner" and "gone", so its removal is refused, while the
    // empty "gone" can be removed.
    EXPECT_FALSE(m->removeDirectory("/top"));
    EXPECT_EQ(m->getError(), (u32)ENOTEMPTY);
    EXPECT_TRUE(m->removeDirectory("/top/gone")) << ext2fix::hex(m->getError());
    // The iterator walks what the directory holds.
    IO_Dir* dir = m->openDirectory("/top");
    ASSERT_NE(dir, nullptr);
    IO_DirIterator* it = dir->createIterator();
    std::vector<std::string> names;
    // The iterator ends with null, and each entry it returns belongs to the caller. The iterator
    // itself is deleted before its directory is closed.
    while (IO_DirEntry* e = it->next()) {
      names.push_back(e->name);
      delete e;
    }
    delete it;
    m->closeDirectory(dir);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "inner"}));
    ASSERT_TRUE(m->flush()) << ext2fix::hex(m->getError());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::map<std::string, u64> top = dirfix::debugfsListing(image, "/top");
  EXPECT_EQ(top.size(), 3u);
  EXPECT_EQ(top.count("inner"), 1u);
  // The three links are the name in the root, the directory's own "." and the ".." of "inner"; the
  // removed "gone" must have given its link back.
  EXPECT_EQ(statField(image, "/top", "Links: "), 3);
  EXPECT_EQ(statField(image, "/top", "Mode:  "), 0751);
  // Taking the execute bits 0111 from the parent's 0751 leaves 0640.
  EXPECT_EQ(statField(image, "/plain", "Mode:  "), 0640);  // no execute bits for a file
  EXPECT_EQ(statField(image, "/top", "User: "), 1000);
  EXPECT_EQ(statField(image, "/plain", "Group: "), 1001);
}

// The records of a block must reach its end, so in a directory with only "." and "..", the second
// may run for 65536 - 12 = 65524 bytes, near the top of the 16-bit length field. Adding and
// removing "inner" splits that space and releases it again.
TEST(Ext2DirPaths, SixtyFourKilobyteBlocks) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  // Record lengths of 64 KiB blocks carry their high bits in the low two bits.
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "32M", "-t ext4 -O none,filetype,dir_index,extents -b 65536 -N 64").status,
            0);
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok()) << ext2fix::hex(m.error);
    ASSERT_TRUE(m->makeDirectory("/sub", nullptr)) << ext2fix::hex(m->getError());
    ASSERT_TRUE(m->makeDirectory("/sub/inner", nullptr)) << ext2fix::hex(m->getError());
    ASSERT_TRUE(m->removeDirectory("/sub/inner")) << ext2fix::hex(m->getError());
    ASSERT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  EXPECT_EQ(dirfix::debugfsListing(image, "/sub").size(), 2u);
}

// The driver's escaped strings end at a zero byte, so a move that rebuilt the name from such a
// string would cut it after "marker". The test damages one name, makes its record move and
// searches the raw image for the original bytes.
TEST(Ext2DirPaths, MovedRecordsKeepTheirNameBytes) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  // A name with a zero byte inside (damage that e2fsck would report) cannot be carried by
  // the escaped form; when its record moves, the bytes on disk must still be its own.
  qvtest::TempDir tmp;
  std::string image = tmp.file("d.img");
  std::string pop = tmp.file("pop");
  run("mkdir -p " + qvtest::quote(pop + "/d"));
  std::ofstream(pop + "/d/markerQtail_of_the_name");
  ASSERT_EQ(ext2fix::makeExt(tmp, image, "4M", "-t ext3 -O none,filetype,dir_index -b 1024", pop).status, 0);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(qvtest::readFile(image, &bytes));
  const std::string marker = "markerQtail_of_the_name";
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  // Index 6 is the "Q" after "marker". The name keeps its length, so the record stays well formed,
  // and this volume has no metadata checksums that would have to be renewed.
  at[6] = 0;
  ASSERT_TRUE(qvtest::writeFile(image, bytes.data(), bytes.size()));
  std::string damaged = marker;
  damaged[6] = 0;
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    Ext2_Repertoire* dir = dirfix::open(m, inodeOf(image, "/d"));
    ASSERT_NE(dir, nullptr);
    // Enough names to turn the one-block directory into an indexed one: every record moves.
    for (int i = 0; dir->index->state != Ext2_RepertoireIndexed::STATE_INDEXED && i < 100; i++) {
      Ext2Inode* inode = nullptr;
      ASSERT_TRUE(dir->createEntry(("filler_name_" + std::to_string(i)).c_str(), FILE_TYPE_REGULAR, inode));
      delete inode;
    }
    ASSERT_EQ(dir->index->state, Ext2_RepertoireIndexed::STATE_INDEXED);
    dirfix::close(m, dir);
    ASSERT_TRUE(m->flush());
  }
  ASSERT_TRUE(qvtest::readFile(image, &bytes));
  // The comparison uses memcmp because the name contains a zero. Stopping one name length before
  // the end keeps it from reading past the buffer. A count of 0 would mean the name was cut or
  // altered in the move, and more than 1 that an old copy was left behind.
  EXPECT_EQ(std::count_if(bytes.begin(), bytes.end() - (long)damaged.size(),
                          [&](const unsigned char& c) { return memcmp(&c, damaged.data(), damaged.size()) == 0; }),
            1);
}

// The same steps run on a plain ext2 volume and on an ext4 one with inline data, where a short
// file or directory can live inside its inode.
TEST(Ext2DirPaths, FilesCreatedThroughTheDriver) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (const char* options : {"-t ext2 -O none,filetype -b 1024",
                              "-t ext4 -O none,filetype,dir_index,extents,metadata_csum,inline_data,ext_attr -I 256 "
                              "-b 1024"}) {
    qvtest::TempDir tmp;
    std::string image = tmp.file("d.img");
    ASSERT_EQ(ext2fix::makeExt(tmp, image, "8M", options).status, 0);
    const std::string text = "contents written through a new file\n";
    {
      ext2fix::Mounted m(image);
      ASSERT_TRUE(m.ok());
      ASSERT_TRUE(m->makeDirectory("/docs", nullptr));
      IO_File* f = m->openFile("/docs/note.txt", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << options << " " << ext2fix::hex(m->getError());
      EXPECT_EQ(f->write(text.data(), text.size()), text.size());
      ASSERT_TRUE(m->closeFile(f));
      IO_File* again = m->openFile("/docs/note.txt", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(again, nullptr) << ext2fix::hex(m->getError());  // emptied, not created twice
      EXPECT_EQ(again->write(text.data(), text.size()), text.size());
      ASSERT_TRUE(m->closeFile(again));
      // A named pipe goes through the same create call but holds no data. It is closed before the
      // removal, so no open file object still refers to its inode.
      IO_File* fifo = m->openFile("/docs/pipe", OPEN_MODE_CREATE, FILE_TYPE_FIFO, nullptr, nullptr, nullptr);
      ASSERT_NE(fifo, nullptr) << ext2fix::hex(m->getError());
      ASSERT_TRUE(m->closeFile(fifo));
      EXPECT_TRUE(m->removeFile("/docs/pipe")) << ext2fix::hex(m->getError());
      ASSERT_TRUE(m->flush());
    }
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << options << "\n" << v.result.output;
    EXPECT_EQ(ext2fix::debugfs(image, "cat /docs/note.txt").output, text) << options;
    std::map<std::string, u64> docs = dirfix::debugfsListing(image, "/docs");
    // The listing holds ".", ".." and "note.txt": the second create added no duplicate, and the
    // pipe is gone.
    EXPECT_EQ(docs.size(), 3u) << options;
  }
}
