// Changing FAT volumes through the driver: files of every boundary size, names and their
// aliases, truncation, directories made and removed, a full fixed root, the dirty bit and
// the FS information sector.  After each change fsck.fat -n must find the volume clean and
// mtools must read back what was written.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "fat_fixtures.h"
#include "fat_mount.h"

using namespace fatfix;

namespace {

class FatWrite : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a machine without the tools
  // reports skipped tests, not failures.
  void SetUp() override {
    if (!qvtest::haveTool("mkfs.fat") || !qvtest::haveTool("mcopy") || !qvtest::haveTool("fsck.fat"))
      GTEST_SKIP() << "dosfstools and mtools needed";
  }
  void expectClean(const std::string& img) {
    qvtest::Verdict v = qvtest::checkFat(img);
    EXPECT_TRUE(v.ok) << v.result.output;
  }
  // The ASSERT leaves only this helper when the file can't be read; the calling test goes on to
  // its next check. A mismatch prints just the two sizes, since dumping the bytes would swamp the
  // log.
  void expectMtoolsReads(const std::string& img, const std::string& path,
                         const std::vector<unsigned char>& want) {
    std::vector<unsigned char> got;
    ASSERT_TRUE(typeFile(img, path, &got, dir.path())) << path;
    EXPECT_TRUE(got == want) << path << ": " << got.size() << " bytes, " << want.size() << " written";
  }
  // Byte offset of the root directory: the fixed root, or the first cluster of the FAT32 one.
  uint64_t rootOffset(const std::string& img) {
    unsigned char bs[512];
    EXPECT_TRUE(readAt(img, 0, bs, 512));
    // A nonzero 16-bit FAT size at offset 22 means FAT12 or FAT16, where the root follows the
    // reserved sectors (offset 14) and all FAT copies (count in bs[16]). Sectors are taken to be
    // 512 bytes.
    if (le16(bs + 22) != 0) return 512ull * (le16(bs + 14) + bs[16] * le16(bs + 22));
    // On FAT32 the FAT size is at offset 36 and the root's first cluster at 44. Clusters are
    // numbered from 2, so root cluster 2 gives the first data sector. Later clusters of a longer
    // root need not follow this one on disk.
    return 512ull * (le16(bs + 14) + bs[16] * le32(bs + 36) + (le32(bs + 44) - 2) * bs[13]);
  }
  // Holds the images, and is also handed to putFile and typeFile as their working directory.
  qvtest::TempDir dir;
};

// One volume for each FAT width: type, mkfs.fat options, size in KiB, cluster bytes. The last
// column must agree with the options (-s 4 is 4 * 512 = 2048), because the tests derive file sizes
// and free space from it. 40960 KiB in 512-byte clusters gives enough clusters for a genuine
// FAT32.
const Volume kVolumes[] = {
    {12, "-F 12", 1440, 512},
    {16, "-F 16 -s 4", 16384, 2048},
    {32, "-F 32 -s 1", 40960, 512},
};

TEST_F(FatWrite, FilesOfBoundarySizesReadBackThroughMtools) {
  for (const Volume& v : kVolumes) {
    SCOPED_TRACE(v.options);
    std::string img = dir.file("w.img");
    ASSERT_TRUE(makeFat(img, v.kib, v.options));
    // File sizes follow the cluster size, so each volume meets the same edges: nothing, one byte,
    // and one byte below, at and above a full cluster. With 512-byte clusters, 37 * 512 + 5 =
    // 18949 bytes need 38 clusters. The 1000-byte piece doesn't divide the cluster size, so piece
    // borders fall inside clusters.
    size_t cb = v.clusterBytes;
    struct File {
      std::string name;
      size_t size;
      size_t piece;
    } files[] = {
        {"EMPTY.BIN", 0, 0},         {"ONE.BIN", 1, 0},
        {"CMINUS.BIN", cb - 1, 0},   {"CLUSTER.BIN", cb, 0},
        {"CPLUS.BIN", cb + 1, 0},    {"many clusters.bin", 37 * cb + 5, 0},
        {"pieces.bin", 9 * cb + 3, 1000},
    };
    {
      // The mount has a block of its own, so it is gone before the outside tools open the image.
      Mounted m(img, v.type);
      ASSERT_FALSE(m.failed) << m->errorText();
      // The index doubles as the pattern seed, so files differ in content and one file's clusters
      // turning up in another would show.
      for (size_t i = 0; i < sizeof files / sizeof files[0]; i++)
        ASSERT_TRUE(writeWhole(m.driver, "/" + files[i].name, pattern(files[i].size, (unsigned)i),
                               files[i].piece))
            << files[i].name << ": " << m->errorText();
      // Read back through the driver before the volume is flushed.
      std::vector<unsigned char> back;
      ASSERT_TRUE(readWhole(m.driver, "/many clusters.bin", &back));
      // Seed 5 is this file's index in the table above.
      EXPECT_TRUE(back == pattern(37 * cb + 5, 5));
      ASSERT_TRUE(m->flush()) << m->errorText();
      EXPECT_EQ(m->getCapabilities(), 0xBFFu);
    }
    expectClean(img);
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++)
      expectMtoolsReads(img, "/" + files[i].name, pattern(files[i].size, (unsigned)i));
  }
}

TEST_F(FatWrite, AppendAndTruncateKeepTheChainRight) {
  for (const Volume& v : kVolumes) {
    SCOPED_TRACE(v.options);
    std::string img = dir.file("t.img");
    ASSERT_TRUE(makeFat(img, v.kib, v.options));
    ASSERT_TRUE(putFile(img, "/OLD.BIN", pattern(5 * v.clusterBytes, 1), dir.path()));
    // 700 bytes end inside a cluster: the second of two 512-byte clusters, or the only 2048-byte
    // one. The append must therefore fill a partly used cluster before it links new ones.
    ASSERT_TRUE(putFile(img, "/GROW.BIN", pattern(700, 2), dir.path()));
    std::vector<unsigned char> grown = pattern(700, 2);
    // With 512-byte clusters the tail is 1553 bytes, so the file reaches 2253 bytes and its chain
    // grows from two clusters to five.
    std::vector<unsigned char> tail = pattern(3 * v.clusterBytes + 17, 3);
    grown.insert(grown.end(), tail.begin(), tail.end());
    {
      Mounted m(img, v.type);
      ASSERT_FALSE(m.failed) << m->errorText();
      // Truncate mode empties the old file; the new content is shorter.
      IO_File* f = m->openFile("/OLD.BIN", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << m->errorText();
      EXPECT_EQ(f->getSize(), 0u);
      ASSERT_EQ(f->write("abc", 3), 3u);
      ASSERT_TRUE(m->closeFile(f));
      f = m->openFile("/GROW.BIN", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << m->errorText();
      // Append mode starts at the old end, so the write below needs no seek.
      EXPECT_EQ(f->getPosition(), 700u);
      ASSERT_EQ(f->write(tail.data(), tail.size()), tail.size());
      ASSERT_TRUE(m->closeFile(f));
      // Changing bytes in place does not grow the file.
      f = m->openFile("/GROW.BIN", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->seek(10));
      // The bytes are replaced through modify() after a seek, not through write().
      ASSERT_EQ(f->modify("XYZ", 3), 3u);
      ASSERT_TRUE(m->closeFile(f));
      // The expected copy gets the same change; its length stays, so the mtools comparison also
      // catches a file that grew.
      memcpy(&grown[10], "XYZ", 3);
      ASSERT_TRUE(m->flush()) << m->errorText();
    }
    // OLD.BIN now has 3 bytes where it had five clusters, and fsck.fat would object to a chain
    // longer than the size calls for.
    expectClean(img);
    expectMtoolsReads(img, "/OLD.BIN", {'a', 'b', 'c'});
    expectMtoolsReads(img, "/GROW.BIN", grown);
  }
}

// A zero-size entry that still owns a chain (a damaged volume, or one another tool wrote)
// gives that chain back when the file is emptied on opening, instead of leaking it.
TEST_F(FatWrite, EmptyingAZeroSizeFileFreesTheChainItStillOwns) {
  for (const Volume& v : kVolumes) {
    // Append belongs here too: with a size of 0 there is no content to keep, so the old chain has
    // to go in that mode as well.
    for (u32 mode : {(u32)OPEN_MODE_TRUNCATE, (u32)OPEN_MODE_CREATE, (u32)OPEN_MODE_APPEND}) {
      SCOPED_TRACE(std::string(v.options) + ", mode " + std::to_string(mode));
      std::string img = dir.file("z.img");
      ASSERT_TRUE(makeFat(img, v.kib, v.options));
      ASSERT_TRUE(putFile(img, "/ZERO.BIN", pattern(5 * v.clusterBytes, 1), dir.path()));
      // ZERO.BIN is the first file put on a fresh volume, so its entry is expected in the first
      // root slot; the memcmp below confirms that before the slot is edited.
      uint64_t root = rootOffset(img);
      unsigned char slot[32];
      ASSERT_TRUE(readAt(img, root, slot, 32));
      ASSERT_EQ(memcmp(slot, "ZERO    BIN", 11), 0);
      ASSERT_NE(le16(slot + 26), 0) << "the chain start stays";
      // Only the size at offset 28 is cleared. The first cluster, whose low half is at offset 26,
      // still leads to the five-cluster chain.
      put32(slot + 28, 0);
      ASSERT_TRUE(writeAt(img, root, slot, 32));
      {
        Mounted m(img, v.type);
        ASSERT_FALSE(m.failed) << m->errorText();
        // Taken while the five clusters still count as used, since the FAT marks them so whatever
        // the entry's size says.
        uint64_t before = m->getFreeSpace(nullptr);
        IO_File* f = m->openFile("/ZERO.BIN", mode, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        ASSERT_NE(f, nullptr) << m->errorText();
        EXPECT_EQ(f->getSize(), 0u);
        ASSERT_EQ(f->write("abc", 3), 3u);
        ASSERT_TRUE(m->closeFile(f)) << m->errorText();
        ASSERT_TRUE(m->flush()) << m->errorText();
        // Three bytes need one cluster, so the net gain is 5 - 1 = 4 clusters, or 2048 bytes where
        // a cluster is 512.
        EXPECT_EQ(m->getFreeSpace(nullptr), before + 4 * v.clusterBytes)
            << "five old clusters back, one new one taken";
      }
      expectClean(img);
      expectMtoolsReads(img, "/ZERO.BIN", {'a', 'b', 'c'});
    }
  }
  // The chain of such an entry must still be sound before anything is freed: one that
  // starts at the FAT32 root directory, or one that loops, is refused and nothing changes.
  std::string img = dir.file("r.img");
  ASSERT_TRUE(makeFat(img, 40960, "-F 32 -s 1"));
  ASSERT_TRUE(putFile(img, "/ROOT.BIN", pattern(10, 1), dir.path()));
  // 1000 bytes take two 512-byte clusters, the shortest chain whose second cluster can point back
  // to the first.
  ASSERT_TRUE(putFile(img, "/LOOP.BIN", pattern(1000, 2), dir.path()));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  uint64_t root = rootOffset(img);
  unsigned char slots[64];
  // Two 32-byte slots, one for each file, in the order they were put there.
  ASSERT_TRUE(readAt(img, root, slots, 64));
  ASSERT_EQ(memcmp(slots, "ROOT    BIN", 11), 0);
  ASSERT_EQ(memcmp(slots + 32, "LOOP    BIN", 11), 0);
  put16(slots + 20, 0);
  // The first cluster is stored in two halves, high at offset 20 and low at 26. Together they now
  // name the cluster at boot sector offset 44, where the root directory starts.
  put16(slots + 26, (uint16_t)le32(bs + 44));
  put32(slots + 28, 0);
  // LOOP.BIN needs size 0 as well, otherwise it would not be the zero-size case under test.
  put32(slots + 32 + 28, 0);
  ASSERT_TRUE(writeAt(img, root, slots, 64));
  // LOOP.BIN's second cluster leads back to its first, in both FATs.
  uint32_t loopFirst = le16(slots + 32 + 26) | ((uint32_t)le16(slots + 32 + 20) << 16);
  unsigned char link[4];
  put32(link, loopFirst);
  // A FAT32 entry is 4 bytes, so cluster n has its link at 4 * n, and the second FAT starts one
  // FAT size (offset 36) after the first. Taking loopFirst + 1 as the second cluster relies on the
  // file lying in consecutive clusters, as expected on a fresh volume.
  for (unsigned copy = 0; copy < 2; copy++)
    ASSERT_TRUE(writeAt(img, 512ull * (le16(bs + 14) + copy * le32(bs + 36)) + 4ull * (loopFirst + 1),
                        link, 4));
  const struct {
    const char* path;
    u32 error;
  } refused[] = {{"/ROOT.BIN", (u32)EINVAL}, {"/LOOP.BIN", (u32)FAT_ERROR_LOOP}};
  // Mounted only after all raw edits, so the driver meets the damage from the start.
  Mounted m(img, 32);
  ASSERT_FALSE(m.failed) << m->errorText();
  uint64_t before = m->getFreeSpace(nullptr);
  for (const auto& r : refused) {
    EXPECT_EQ(m->openFile(r.path, OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr),
              nullptr) << r.path;
    EXPECT_EQ(m->getError(), r.error) << r.path << ": " << m->errorText();
  }
  // Free space is compared after both refusals, so a chain freed in part before its fault was
  // noticed would show here.
  EXPECT_EQ(m->getFreeSpace(nullptr), before);
  std::vector<Listed> listed;
  ASSERT_TRUE(listDir(m.driver, "/", &listed));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "ROOT.BIN");
}

TEST_F(FatWrite, NamesAliasesAndTheirSlots) {
  std::string img = dir.file("n.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  {
    Mounted m(img, 12);
    ASSERT_FALSE(m.failed);
    ASSERT_TRUE(writeWhole(m.driver, "/README.TXT", pattern(3, 1)));  // slot 1, short only
    // Matches README.TXT and so reuses its entry. That is why nine files are listed below after
    // ten successful writes.
    ASSERT_TRUE(writeWhole(m.driver, "/readme.txt", pattern(3, 2))) << "case-insensitive names";
    ASSERT_TRUE(writeWhole(m.driver, "/notes.txt", pattern(4, 3)));  // slots 2-3
    ASSERT_TRUE(writeWhole(m.driver, "/Long Name One.txt", pattern(5, 4)));
    ASSERT_TRUE(writeWhole(m.driver, "/Long Name Two.txt", pattern(6, 5)));
    // A long-name slot holds 13 characters. This name fills one exactly and the next needs a
    // second slot for its last character, the two sides of that border.
    ASSERT_TRUE(writeWhole(m.driver, "/abcdefghijklm", pattern(7, 6)));     // 13 units
    ASSERT_TRUE(writeWhole(m.driver, "/abcdefghijklmn", pattern(8, 7)));    // 14 units
    // The angle brackets hold a character code in hex, so this name is the one mdir is expected to
    // print below as UTF-8 c3 a9, t, c3 a9.
    ASSERT_TRUE(writeWhole(m.driver, "/<e9>t<e9>.txt", pattern(9, 8)));     // 8-bit long name
    ASSERT_TRUE(writeWhole(m.driver, "/<4e2d>.txt", pattern(10, 9)));       // 16-bit long name
    // The last argument asks for a particular alias; the listing and the read through mtools below
    // both expect MINE.TXT.
    ASSERT_TRUE(writeWhole(m.driver, "/wanted alias.txt", pattern(11, 10), 0, "mine.txt"));
    IO_File* f = m->openFile("/bad|name", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_INVALID_NAME);
    f = m->openFile("/com1.txt", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr) << "reserved device name";
    f = m->openFile("/trailing ", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    std::vector<Listed> got;
    ASSERT_TRUE(listDir(m.driver, "/", &got));
    // The three refused opens must have left no entry behind, or the count would be higher.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].name, "README.TXT");
    EXPECT_EQ(got[1].name, "notes.txt");
    EXPECT_EQ(got[1].shortName, "NOTES.TXT");
    EXPECT_EQ(got[2].shortName, "LONGNA~1.TXT");
    EXPECT_EQ(got[3].shortName, "LONGNA~2.TXT");
    EXPECT_EQ(got[8].shortName, "MINE.TXT");
    ASSERT_TRUE(m->flush());
  }
  expectClean(img);
  unsigned char root[32 * 40];
  // Raw slots show what a listing hides: README.TXT in slot 1 without a long name, then the
  // long-name slot of notes.txt (attribute byte 0x0F at offset 11), then its short entry at byte
  // 64.
  ASSERT_TRUE(readAt(img, rootOffset(img), root, sizeof root));
  EXPECT_EQ(memcmp(root, "README  TXT", 11), 0);
  EXPECT_EQ(root[32 + 11], 0x0F) << "readme.txt-style names take one long-name slot";
  EXPECT_EQ(memcmp(root + 64, "NOTES   TXT", 11), 0);
  qvtest::CommandResult r = mtools("mdir", img, "-a ::/");
  for (const char* want : {"Long Name One.txt", "Long Name Two.txt", "abcdefghijklm", "abcdefghijklmn",
                           "\xc3\xa9t\xc3\xa9.txt", "\xe4\xb8\xad.txt", "wanted alias.txt", "notes.txt"})
    EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
  std::vector<unsigned char> got;
  // Read by alias, which shows that the alias leads to the data by itself.
  ASSERT_TRUE(typeFile(img, "/MINE.TXT", &got, dir.path()));
  EXPECT_TRUE(got == pattern(11, 10));
  ASSERT_TRUE(typeFile(img, "/README.TXT", &got, dir.path()));
  EXPECT_TRUE(got == pattern(3, 2)) << "the second create emptied and rewrote the first file";
}

// Other systems read short names through an OEM code page: a name with a character above
// 127 always gets its long name, and its alias holds ASCII only ('_' in place, with a tail).
TEST_F(FatWrite, NamesOutsideAsciiGetLongNamesAndAsciiAliases) {
  std::string img = dir.file("a.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  // The alias column has 8 name and 3 extension bytes, space-padded, without a dot. In the last
  // case the space is dropped and each accented letter becomes '_', leaving NA_VER before the
  // tail. The second CAF name gets ~2 because CAF_~1 is taken. The first UTF-8 string is split in
  // two because a hex escape would otherwise swallow the digits 62.
  const struct {
    const char* driverName;  // escaped
    const char* utf8;
    const char* alias;       // 11 bytes as stored
  } cases[] = {
      {"<fc>62", "\xc3\xbc" "62", "_62~1      "},
      {"caf<e9>.txt", "caf\xc3\xa9.txt", "CAF_~1  TXT"},
      {"CAF<c8>.TXT", "CAF\xc3\x88.TXT", "CAF_~2  TXT"},
      {"<4e2d>.txt", "\xe4\xb8\xad.txt", "_~1     TXT"},
      {"na<ef>ve r<e9>sum<e9>.doc", "na\xc3\xafve r\xc3\xa9sum\xc3\xa9.doc", "NA_VER~1DOC"},
  };
  {
    Mounted m(img, 12);
    ASSERT_FALSE(m.failed);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
      ASSERT_TRUE(writeWhole(m.driver, std::string("/") + cases[i].driverName, pattern(600, (unsigned)i)))
          << cases[i].driverName << ": " << m->errorText();
    ASSERT_TRUE(m->flush());
  }
  expectClean(img);
  // The short entries, in the order created, each after its long-name slots.
  unsigned char root[32 * 64];
  ASSERT_TRUE(readAt(img, rootOffset(img), root, sizeof root));
  std::vector<std::string> aliases;
  // A first byte of 0 ends the directory. The five names need 11 slots, well inside the 64 read.
  for (size_t at = 0; at < sizeof root && root[at] != 0; at += 32) {
    // Long-name slots and deleted entries (0xE5) are passed over, leaving just the short entries.
    if ((root[at + 11] & 0x3F) == 0x0F || root[at] == 0xE5) continue;
    EXPECT_GT(at, 0u);
    EXPECT_EQ(root[at - 32 + 11], 0x0F) << "a long-name slot before " << std::string((char*)root + at, 11);
    aliases.push_back(std::string((char*)root + at, 11));
  }
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(aliases.size(), sizeof cases / sizeof cases[0]);
  qvtest::CommandResult listing = mtools("mdir", img, "-a ::/");
  for (size_t i = 0; i < aliases.size(); i++) {
    EXPECT_EQ(aliases[i], cases[i].alias);
    for (char c : aliases[i]) EXPECT_LT((unsigned char)c, 128u) << aliases[i];
    EXPECT_NE(listing.output.find(cases[i].utf8), std::string::npos) << cases[i].utf8 << "\n" << listing.output;
    qvtest::CommandResult chain = mtools("mshowfat", img, qvtest::quote(std::string("::/") + cases[i].utf8));
    EXPECT_EQ(chain.status, 0) << chain.output;
    // mshowfat prints cluster runs in angle brackets, so a '<' shows that the name led to a file
    // with a chain.
    EXPECT_NE(chain.output.find("<"), std::string::npos) << chain.output;
    expectMtoolsReads(img, std::string("/") + cases[i].utf8, pattern(600, (unsigned)i));
  }
}

// The lowest free "~N" is taken, also after removals free one, and names are found whatever
// their case while the directory stays open through many creations.
TEST_F(FatWrite, AliasTailsStayTheLowestFree) {
  std::string img = dir.file("t.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  Mounted m(img, 12);
  ASSERT_FALSE(m.failed);
  // Kept open through all the changes, so the creations and removals below work on a directory
  // that is already in use.
  IO_Dir* held = m->openDirectory("/");
  ASSERT_NE(held, nullptr);
  // Files 0 to 11 take tails 1 to 12, one more than their number. From 10 on the stem loses a
  // letter, LONGF~10, to stay within 8 characters.
  for (int i = 0; i < 12; i++)
    ASSERT_TRUE(writeWhole(m.driver, "/Long file name " + std::to_string(i) + ".txt", pattern(1, i)));
  // File 3 had tail 4 and the alias with tail 8 belongs to file 7, so 4 and 8 are the free tails.
  // The next three creations must take 4, 8 and then 13.
  ASSERT_TRUE(m->removeFile("/long FILE name 3.txt"));
  ASSERT_TRUE(m->removeFile("/LONGFI~8.TXT")) << "the alias names the same file";
  ASSERT_TRUE(writeWhole(m.driver, "/Long file name x.txt", pattern(1, 20)));
  ASSERT_TRUE(writeWhole(m.driver, "/Long file name y.txt", pattern(1, 21)));
  ASSERT_TRUE(writeWhole(m.driver, "/Long file name z.txt", pattern(1, 22)));
  IO_File* f = m->openFile("/LONG FILE NAME 11.TXT", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << "an existing name is opened, not made twice";
  ASSERT_TRUE(m->closeFile(f));
  m->closeDirectory(held);
  std::vector<Listed> got;
  ASSERT_TRUE(listDir(m.driver, "/", &got));
  std::map<std::string, std::string> alias;
  for (const Listed& l : got) alias[l.name] = l.shortName;
  // 12 made, 2 removed and 3 added give 13; the open of file 11 in other letter case must not add
  // one.
  EXPECT_EQ(got.size(), 13u);
  EXPECT_EQ(alias["Long file name x.txt"], "LONGFI~4.TXT");
  EXPECT_EQ(alias["Long file name y.txt"], "LONGFI~8.TXT");
  EXPECT_EQ(alias["Long file name z.txt"], "LONGF~13.TXT");
  ASSERT_TRUE(m->flush());
  // The mount belongs to the whole test body here, so it is ended by hand before fsck.fat looks.
  m.unmount();
  expectClean(img);
}

// Allocation without a hint takes the longest free run (the first of equal ones); the
// driver remembers it between allocations, and must give what a fresh search gives.
TEST_F(FatWrite, AllocationTakesTheLongestFreeRun) {
  std::string img = dir.file("runs.img");
  ASSERT_TRUE(makeFat(img, 8192, "-F 16 -s 1"));
  // Free runs of several lengths: files kept and removed in turn.
  for (int i = 0; i < 24; i++)
    ASSERT_TRUE(putFile(img, "/F" + std::to_string(i) + ".BIN", pattern(512 * (1 + (i * 7) % 11), i), dir.path()));
  std::string del;
  for (int i = 0; i < 24; i += 2) del += " ::/F" + std::to_string(i) + ".BIN";
  ASSERT_EQ(mtools("mdel", img, del).status, 0);
  Mounted m(img, 16);
  ASSERT_FALSE(m.failed);
  u32 clusters = m->getClusterCount();
  // The test's own map of used clusters, indexed by cluster number. Entries 0 and 1 stay marked as
  // used because data clusters start at 2.
  std::vector<bool> used(clusters + 2, true);
  for (u32 c = 2; c < clusters + 2; c++) used[c] = m->fatEntry(c) != 0;
  // The fresh search that the driver's answers are held against: it walks the whole map each time
  // and remembers nothing between calls.
  auto longest = [&](u64* start, u64* length) {
    *start = 0;
    *length = 0;
    for (u32 c = 2; c < clusters + 2;) {
      if (used[c]) {
        c++;
        continue;
      }
      u32 e = c;
      while (e < clusters + 2 && !used[e]) e++;
      // The strict comparison keeps the first of equally long runs, which is the tie rule the
      // driver must follow.
      if (e - c > *length) *start = c, *length = e - c;
      c = e;
    }
  };
  // A fixed seed makes every run take the same steps, so a failing step number can be reproduced.
  uint32_t x = 12345;
  std::vector<std::pair<u64, u32>> taken;
  for (int step = 0; step < 400; step++) {
    x = x * 1103515245u + 12345u;
    // Out of ten values, 0 to 5 allocate without a hint, 6 and 7 free something and 8 and 9
    // allocate with a hint.
    u32 r = (x >> 16) % 10;
    // Also allocates whatever r is when nothing has been taken yet, because the branch that frees
    // divides by taken.size().
    if (r < 6 || taken.empty()) {
      u32 want = 1 + (x >> 8) % 40;
      u64 start = 0, length = 0;
      longest(&start, &length);
      // Goes in as 0 for "no hint" and comes back as the start of the run that was given.
      u64 first = 0;
      u32 got = m->allocateBlocks(first, want, 0);
      // One call gives one run: if the longest has 25 clusters and 40 are wanted, 25 are returned.
      ASSERT_EQ(got, (u32)std::min<u64>(want, length)) << "step " << step;
      ASSERT_EQ(first, start) << "step " << step;
      for (u32 k = 0; k < got; k++) used[first + k] = true;
      taken.push_back({first, got});
    } else if (r < 8) {
      size_t i = (x >> 4) % taken.size();
      // Freed clusters may join free neighbours into a new longest run, which a remembered one has
      // to give way to.
      ASSERT_TRUE(m->freeBlocks(taken[i].first, taken[i].second));
      for (u32 k = 0; k < taken[i].second; k++) used[taken[i].first + k] = false;
      taken.erase(taken.begin() + (long)i);
    } else {
      // A hint inside the longest run takes clusters from its middle.
      u64 start = 0, length = 0;
      longest(&start, &length);
      // Two clusters must fit from the midpoint on. With length 4 the hint is start + 2 and takes
      // the last two; with length 2 it would run past the end.
      if (length < 4) continue;
      u64 first = start + length / 2;
      u32 got = m->allocateBlocks(first, 2, 0);
      ASSERT_EQ(got, 2u);
      // A free hint must be taken exactly as given, not moved to the start of the run.
      ASSERT_EQ(first, start + length / 2);
      used[first] = used[first + 1] = true;
      taken.push_back({first, got});
    }
  }
}

TEST_F(FatWrite, DirectoriesMadeFilledAndRemoved) {
  for (const Volume& v : kVolumes) {
    SCOPED_TRACE(v.options);
    std::string img = dir.file("d.img");
    ASSERT_TRUE(makeFat(img, v.kib, v.options));
    {
      Mounted m(img, v.type);
      ASSERT_FALSE(m.failed);
      ASSERT_TRUE(m->makeDirectory("/Projects", nullptr)) << m->errorText();
      ASSERT_TRUE(m->makeDirectory("/Projects/deep", nullptr)) << m->errorText();
      ASSERT_TRUE(m->makeDirectory("/GONE", nullptr));
      // Differs from GONE only in letter case, so it counts as the same name.
      EXPECT_FALSE(m->makeDirectory("/gone", nullptr));
      EXPECT_EQ(m->getError(), (u32)EEXIST);
      // A subdirectory grows by zeroed clusters: more entries than one cluster holds.
      size_t count = v.clusterBytes / 32 * 2 + 3;
      for (size_t i = 0; i < count; i++)
        ASSERT_TRUE(writeWhole(m.driver, "/Projects/deep/file number " + std::to_string(i) + ".txt",
                               pattern(i % 50, (unsigned)i)))
            << i << ": " << m->errorText();
      ASSERT_TRUE(writeWhole(m.driver, "/GONE/X.BIN", pattern(10, 1)));
      // Refused while X.BIN is inside; removing that one file is enough for the same call to
      // succeed.
      EXPECT_FALSE(m->removeDirectory("/GONE"));
      EXPECT_EQ(m->getError(), (u32)ENOTEMPTY);
      ASSERT_TRUE(m->removeFile("/GONE/X.BIN")) << m->errorText();
      ASSERT_TRUE(m->removeDirectory("/GONE")) << m->errorText();
      ASSERT_TRUE(m->removeFile("/Projects/deep/file number 7.txt")) << m->errorText();
      ASSERT_TRUE(m->flush()) << m->errorText();
    }
    expectClean(img);
    qvtest::CommandResult r = mtools("mdir", img, "-a ::/Projects/deep");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("file number 12.txt"), std::string::npos);
    // "file number 17.txt" doesn't contain this text, because the 7 must follow the space
    // directly.
    EXPECT_EQ(r.output.find("file number 7.txt"), std::string::npos);
    EXPECT_NE(mtools("mdir", img, "::/GONE").status, 0) << "the directory is gone";
    expectMtoolsReads(img, "/Projects/deep/file number 33.txt", pattern(33, 33));
  }
}

// Files created one by one by path, in a directory no caller holds open: the directory is
// parsed once, not once a file, so the parsing work per file does not grow with the
// directory (four times the files: per-file work well below twice as much).
TEST_F(FatWrite, CreatesByPathDoNotParseTheDirectoryAgain) {
  struct Case {
    const Volume volume;
    const char* folder;  // "" for the root
    size_t fewer;        // the larger run creates four times as many
  };
  // The fixed root limits its case: 4 * 40 = 160 files of three slots each take 480 of the 512
  // slots.
  const Case cases[] = {
      {kVolumes[0], "/many", 50},
      {kVolumes[1], "", 40},  // the fixed root: 512 slots
      {kVolumes[2], "/many", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume.options);
    double perFile[2] = {0, 0};
    for (int run = 0; run < 2; run++) {
      size_t count = run == 0 ? c.fewer : 4 * c.fewer;
      std::string img = dir.file("many.img");
      ASSERT_TRUE(makeFat(img, c.volume.kib, c.volume.options));
      if (*c.folder) {
        // Made with mtools, so the driver first meets the folder as something already on disk.
        ASSERT_EQ(mtools("mmd", img, std::string("::") + c.folder).status, 0);
      }
      std::set<std::string> names;
      {
        Mounted m(img, c.volume.type);
        ASSERT_FALSE(m.failed);
        // Read after mounting, so slots parsed during the mount are not charged to the files.
        u64 before = m->parsedSlotCount();
        for (size_t i = 0; i < count; i++) {
          char name[40];
          // Three digits cover even the largest run, 800 files, so every name has the same length
          // and takes the same number of slots in both runs.
          snprintf(name, sizeof name, "%03zu file number.txt", i);
          names.insert(name);
          ASSERT_TRUE(writeWhole(m.driver, std::string(c.folder) + "/" + name, pattern(i % 70, (unsigned)i)))
              << name << ": " << m->errorText();
        }
        perFile[run] = (double)(m->parsedSlotCount() - before) / (double)count;
        ASSERT_TRUE(m->flush()) << m->errorText();
      }
      expectClean(img);
      qvtest::CommandResult r = mtools("mdir", img, std::string("-a -b ::") + c.folder + "/");
      ASSERT_EQ(r.status, 0) << r.output;
      std::set<std::string> listed;
      // With -b mdir prints one full path on each line; the group keeps the name alone, ready to
      // compare with the set of names created.
      std::regex line("^::" + std::string(c.folder) + "/(.*)$");
      qvtest::forEachMatchingLine(r.output, line, [&](const std::smatch& m) { listed.insert(m[1]); });
      EXPECT_EQ(listed, names);
    }
    // If every creation parsed the whole directory again, four times the files would cost about
    // four times as much per file. With one parse the figure stays nearly level, so a factor of 2
    // tells the two apart.
    EXPECT_LT(perFile[1], 2 * perFile[0]) << "slots parsed per file: " << perFile[0] << " then " << perFile[1];
  }
}

// A directory kept parsed after its close follows what another writer puts in its sectors
// and in the FAT.
TEST_F(FatWrite, KeptDirectoriesFollowOtherWriters) {
  std::string img = dir.file("kept.img");
  ASSERT_TRUE(makeFat(img, 16384, "-F 16 -s 4"));
  ASSERT_EQ(mtools("mmd", img, "::/DIR").status, 0);
  ASSERT_TRUE(putFile(img, "/DIR/A.TXT", pattern(10, 1), dir.path()));
  Mounted m(img, 16);
  ASSERT_FALSE(m.failed);
  std::vector<Listed> got;
  ASSERT_TRUE(listDir(m.driver, "/DIR", &got));
  // "." and ".." come first in a subdirectory, so A.TXT is at index 2, and its slot is at byte 64
  // of the first sector.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].name, "A.TXT");
  // The listing is over, yet a parsed directory is still held, which is the state this test needs.
  ASSERT_GE(m->parsedDirectoryCount(), 1u);
  // Another writer renames the entry in the directory's first sector.
  qvtest::CommandResult r = mtools("mshowfat", img, "::/DIR");
  // The first number mshowfat prints after '<' is the directory's first cluster.
  std::smatch cluster;
  ASSERT_TRUE(std::regex_search(r.output, cluster, std::regex("<([0-9]+)"))) << r.output;
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  // Data starts after the reserved sectors, the FATs and the fixed root, whose entry count at
  // offset 17 is turned into sectors at 32 bytes an entry.
  u64 dataStart = le16(bs + 14) + bs[16] * le16(bs + 22) + le16(bs + 17) * 32 / 512;
  u64 sector = dataStart + (std::stoul(cluster[1]) - 2) * bs[13];
  std::vector<unsigned char> raw(512);
  // These calls go to the support object beneath the driver, so they stand for a writer that the
  // driver's own file functions know nothing of.
  ASSERT_TRUE(m.support->readSectors(sector, 1, raw.data(), nullptr));
  ASSERT_EQ(memcmp(raw.data() + 64, "A       TXT", 11), 0);
  // One changed byte is a complete rename here, as the slot is a short entry with no long name
  // before it.
  raw[64] = 'B';
  ASSERT_TRUE(m.support->writeSectors(sector, 1, raw.data(), nullptr));
  ASSERT_TRUE(listDir(m.driver, "/DIR", &got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].name, "B.TXT");
  // Another writer writes the FAT: the chains of kept directories are read again.
  ASSERT_GE(m->parsedDirectoryCount(), 1u);
  ASSERT_TRUE(m.support->readSectors(le16(bs + 14), 1, raw.data(), nullptr));
  // The same bytes go back, so the FAT doesn't change. The write alone must be enough to drop the
  // kept directories.
  ASSERT_TRUE(m.support->writeSectors(le16(bs + 14), 1, raw.data(), nullptr));
  EXPECT_EQ(m->parsedDirectoryCount(), 0u);
  u64 before = m->parsedSlotCount();
  ASSERT_TRUE(listDir(m.driver, "/DIR", &got));
  // The slot counter must rise, which shows that the listing came from a new parse.
  EXPECT_GT(m->parsedSlotCount(), before);
}

TEST_F(FatWrite, TheFixedRootFillsUpAndRefuses) {
  std::string img = dir.file("f.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12 -r 16"));
  {
    Mounted m(img, 12);
    ASSERT_FALSE(m.failed);
    // Uppercase 8.3 names take one slot each, so 16 files fill the 16-entry root exactly.
    for (int i = 0; i < 16; i++)
      ASSERT_TRUE(writeWhole(m.driver, "/F" + std::to_string(i) + ".BIN", pattern(1, i))) << i;
    IO_File* f = m->openFile("/ONEMORE.BIN", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    // The volume has plenty of free clusters; the error is about directory slots, as a fixed root
    // can't grow.
    EXPECT_EQ(m->getError(), (u32)ENOSPC);
    ASSERT_TRUE(m->removeFile("/F3.BIN"));
    ASSERT_TRUE(writeWhole(m.driver, "/AGAIN.BIN", pattern(2, 99))) << "a freed slot is used again";
    ASSERT_TRUE(m->flush());
  }
  expectClean(img);
  expectMtoolsReads(img, "/AGAIN.BIN", pattern(2, 99));
}

TEST_F(FatWrite, RemovalMarksEndOrFreeSlots) {
  std::string img = dir.file("m.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  ASSERT_TRUE(putFile(img, "/A long name.txt", pattern(600, 1), dir.path()));  // slots 1-3
  ASSERT_TRUE(putFile(img, "/LAST.BIN", pattern(10, 2), dir.path()));         // slot 4
  // A zero-size entry that still owns a cluster (a crash between two writes).
  ASSERT_TRUE(putFile(img, "/ZERO.BIN", pattern(100, 3), dir.path()));        // slot 5
  uint64_t root = rootOffset(img);
  unsigned char slots[32 * 5];
  ASSERT_TRUE(readAt(img, root, slots, sizeof slots));
  ASSERT_EQ(slots[32 * 2 + 11] & 0x3F, 0x20) << "the long name takes slots 1 and 2";
  ASSERT_EQ(memcmp(slots + 32 * 4, "ZERO    BIN", 11), 0);
  // Slot 5 keeps its first cluster while its size becomes 0, so removal has to go by the chain and
  // not by the size.
  put32(slots + 32 * 4 + 28, 0);
  ASSERT_TRUE(writeAt(img, root, slots, sizeof slots));
  {
    Mounted m(img, 12);
    ASSERT_FALSE(m.failed);
    uint64_t before = m->getFreeSpace(nullptr);
    // ZERO.BIN goes first, while it is the last entry, and the long name afterwards with LAST.BIN
    // still behind it. That gives both ways of marking a removed slot.
    ASSERT_TRUE(m->removeFile("/ZERO.BIN")) << m->errorText();
    EXPECT_EQ(m->getFreeSpace(nullptr), before + 512) << "its cluster came back";
    ASSERT_TRUE(m->removeFile("/a long name.txt"));
    ASSERT_TRUE(m->flush());
  }
  ASSERT_TRUE(readAt(img, root, slots, sizeof slots));
  EXPECT_EQ(slots[0], 0xE5) << "an entry before another one leaves free slots";
  EXPECT_EQ(slots[32], 0xE5);
  EXPECT_EQ(slots[64], 0xE5);
  EXPECT_EQ(memcmp(slots + 96, "LAST    BIN", 11), 0);
  EXPECT_EQ(slots[128], 0x00) << "the last entry ends the directory";
  expectClean(img);
}

TEST_F(FatWrite, DirtyBitWhileChangingAndFsInfoAfterFlush) {
  // The clean-shutdown bit is in FAT entry 1: the top bit of a 16-bit entry is in byte 3, mask
  // 0x80, and bit 27 of a 32-bit entry is in byte 7, mask 0x08. FAT12 entries have no such bit, so
  // that type is left out.
  struct Case {
    int type;
    const char* options;
    unsigned kib;
    unsigned byteIndex;
    unsigned char mask;
  } cases[] = {{16, "-F 16", 16384, 3, 0x80}, {32, "-F 32 -s 1", 40960, 7, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string img = dir.file("b.img");
    ASSERT_TRUE(makeFat(img, c.kib, c.options));
    unsigned char bs[512];
    ASSERT_TRUE(readAt(img, 0, bs, 512));
    uint64_t fat0 = 512ull * le16(bs + 14);
    uint64_t fatBytes = 512ull * (le16(bs + 22) ? le16(bs + 22) : le32(bs + 36));
    // Reads the image itself, past the mounted driver, so it sees what has reached the disk at
    // that moment.
    auto cleanBit = [&](int copy) {
      unsigned char b[8];
      EXPECT_TRUE(readAt(img, fat0 + copy * fatBytes, b, 8));
      return (b[c.byteIndex] & c.mask) != 0;
    };
    ASSERT_TRUE(cleanBit(0));
    {
      Mounted m(img, c.type);
      ASSERT_FALSE(m.failed);
      ASSERT_TRUE(writeWhole(m.driver, "/data.bin", pattern(70000, 1)));
      // Checked before any flush: the mark must be on disk as soon as changes are, or a crash in
      // between would leave a volume that claims to be in order.
      EXPECT_FALSE(cleanBit(0)) << "the first change clears the clean-shutdown bit";
      EXPECT_FALSE(cleanBit(1)) << "in every FAT";
      ASSERT_TRUE(m->flush());
      EXPECT_TRUE(cleanBit(0));
      EXPECT_TRUE(cleanBit(1));
      // Changes again after a flush, so the free count checked below has to follow a removal and a
      // new file as well.
      ASSERT_TRUE(m->removeFile("/data.bin"));
      ASSERT_TRUE(writeWhole(m.driver, "/small.bin", pattern(1000, 2)));
      ASSERT_TRUE(m->flush());
    }
    expectClean(img);
    if (c.type == 32) {
      qvtest::CommandResult r = qvtest::run("fsck.fat -n -v " + qvtest::quote(img));
      std::smatch mt;
      ASSERT_TRUE(std::regex_search(r.output, mt, std::regex("([0-9]+)/([0-9]+) clusters"))) << r.output;
      // fsck.fat prints used/total clusters, so the difference is an independent count of the free
      // ones.
      uint64_t freeClusters = std::stoull(mt[2].str()) - std::stoull(mt[1].str());
      unsigned char info[512];
      // Boot sector offset 48 holds the information sector's number. In that sector the free count
      // is at 488 and the next-free hint at 492.
      ASSERT_TRUE(readAt(img, 512ull * le16(bs + 48), info, 512));
      EXPECT_EQ(le32(info + 488), freeClusters);
      unsigned char backup[512];
      // The backup boot area starts at the sector given at offset 50 and keeps the same layout, so
      // sectors 1 and 6 put the copy at 7.
      ASSERT_TRUE(readAt(img, 512ull * (le16(bs + 48) + le16(bs + 50)), backup, 512));
      EXPECT_EQ(le32(backup + 488), freeClusters) << "the backup copy follows";
      // Data clusters are numbered from 2, so a smaller hint could not be a cluster.
      EXPECT_GE(le32(info + 492), 2u);
    }
  }
}

// A change refused before it touches the disk (a name that exists, an invalid name) leaves
// the clean-shutdown bit set on disk.
TEST_F(FatWrite, RefusedNamesLeaveTheCleanMark) {
  struct Case {
    int type;
    const char* options;
    unsigned kib;
    unsigned byteIndex;
    unsigned char mask;
  } cases[] = {{16, "-F 16", 16384, 3, 0x80}, {32, "-F 32 -s 1", 40960, 7, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string img = dir.file("c.img");
    ASSERT_TRUE(makeFat(img, c.kib, c.options));
    // File and folder are made with mtools before the mount, so any cleared bit seen later comes
    // from the driver's work.
    ASSERT_TRUE(putFile(img, "/THERE.TXT", pattern(10, 1), dir.path()));
    ASSERT_EQ(mtools("mmd", img, "::/SUB").status, 0);
    unsigned char bs[512];
    ASSERT_TRUE(readAt(img, 0, bs, 512));
    uint64_t fat0 = 512ull * le16(bs + 14);
    uint64_t fatBytes = 512ull * (le16(bs + 22) ? le16(bs + 22) : le32(bs + 36));
    // True only if the bit is set in both FATs, so one cleared copy is enough to fail the "nothing
    // was written" check.
    auto clean = [&]() {
      bool all = true;
      for (int copy = 0; copy < 2; copy++) {
        unsigned char b[8];
        EXPECT_TRUE(readAt(img, fat0 + copy * fatBytes, b, 8));
        all = all && (b[c.byteIndex] & c.mask) != 0;
      }
      return all;
    };
    Mounted m(img, c.type);
    ASSERT_FALSE(m.failed) << m->errorText();
    // The existing name belongs to a file, not a directory: files and directories share one set of
    // names.
    EXPECT_FALSE(m->makeDirectory("/there.txt", nullptr));
    EXPECT_EQ(m->getError(), (u32)EEXIST);
    EXPECT_FALSE(m->makeDirectory("/sub", nullptr));
    EXPECT_EQ(m->getError(), (u32)EEXIST);
    EXPECT_FALSE(m->makeDirectory("/bad|name", nullptr));
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_INVALID_NAME);
    IO_File* f = m->openFile("/bad*name", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_INVALID_NAME);
    EXPECT_TRUE(clean()) << "nothing was written";
    ASSERT_TRUE(m->makeDirectory("/NEW", nullptr));
    EXPECT_FALSE(clean()) << "a change that reaches the disk clears it first";
    ASSERT_TRUE(m->flush());
    EXPECT_TRUE(clean());
    m.unmount();
    expectClean(img);
  }
}

// A write that runs out of room says so: a short count with "no space left on drive".
TEST_F(FatWrite, WriteOnAFullVolumeReportsNoSpace) {
  std::string img = dir.file("full.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  // 2 MiB can't fit on a 1440 KiB volume, so the write is bound to run out.
  std::vector<unsigned char> data = pattern(2 * 1024 * 1024, 7);
  size_t written = 0;
  {
    Mounted m(img, 12);
    ASSERT_FALSE(m.failed);
    // Creating the file takes no data cluster, since its entry goes into the fixed root. The whole
    // of this figure is left for the content.
    u64 room = m->getFreeSpace(nullptr);
    IO_File* f = m->openFile("/BIG.BIN", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    written = f->write(data.data(), data.size());
    EXPECT_EQ(written, room) << "every free cluster is used";
    EXPECT_EQ(m->getError(), (u32)ENOSPC);
    EXPECT_STREQ(m->errorText(), "no space left on drive");
    EXPECT_EQ(f->write(data.data(), 10), 0u) << "nothing more fits";
    EXPECT_EQ(m->getError(), (u32)ENOSPC);
    // Closing must still succeed, because the part that fitted is a valid file, read back below.
    ASSERT_TRUE(m->closeFile(f)) << m->errorText();
    ASSERT_TRUE(m->flush()) << m->errorText();
  }
  expectClean(img);
  // Cut to the count that write() returned, so the file on disk must match exactly what was
  // reported as written.
  data.resize(written);
  expectMtoolsReads(img, "/BIG.BIN", data);
}

TEST_F(FatWrite, Fat32InformationSectorAfterAFailureSaysUnknown) {
  std::string img = dir.file("u.img");
  ASSERT_TRUE(makeFat(img, 40960, "-F 32 -s 1"));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  {
    Mounted m(img, 32);
    ASSERT_FALSE(m.failed);
    ASSERT_TRUE(writeWhole(m.driver, "/file.bin", pattern(3000, 1)));
    m->markInconsistent();
    // The result is left unchecked; what matters is what the information sectors say afterwards.
    m->flush();
    // Differs from the 0xBFF of an ordinary mount in the four bits 0x3C, which are gone once the
    // volume is marked.
    EXPECT_EQ(m->getCapabilities(), 0xBC3u);
  }
  // Offset 0 is the main information sector; the value at boot sector offset 50 leads to its
  // backup.
  for (unsigned copy : {0u, (unsigned)le16(bs + 50)}) {
    unsigned char info[512];
    ASSERT_TRUE(readAt(img, 512ull * (le16(bs + 48) + copy), info, 512));
    EXPECT_EQ(le32(info + 488), 0xFFFFFFFFu) << "free count unknown";
    EXPECT_EQ(le32(info + 492), 0xFFFFFFFFu) << "next free unknown";
  }
}

TEST_F(FatWrite, Fat32RootGrowsAndKeepsItsId) {
  std::string img = dir.file("r.img");
  ASSERT_TRUE(makeFat(img, 40960, "-F 32 -s 1"));
  {
    Mounted m(img, 32);
    ASSERT_FALSE(m.failed);
    // Three slots a name make 120 slots, while a 512-byte cluster holds 16, so the root has to
    // grow to eight clusters.
    for (int i = 0; i < 40; i++)
      ASSERT_TRUE(writeWhole(m.driver, "/root file " + std::to_string(i) + ".txt", pattern(i, i))) << i;
    ASSERT_TRUE(m->makeDirectory("/sub", nullptr));
    ASSERT_TRUE(m->changeDirectory("/sub"));
    // By FAT convention a ".." entry that leads to the root stores cluster 0, though a FAT32 root
    // has a real first cluster. The driver must recognise both as the same directory to report "/"
    // below.
    ASSERT_TRUE(m->changeDirectory(".."));
    char* cwd = m->getCurrentDirectory();
    EXPECT_STREQ(cwd, "/");
    // The returned string belongs to the caller and is released with free().
    free(cwd);
    ASSERT_TRUE(m->flush()) << m->errorText();
  }
  expectClean(img);
  qvtest::CommandResult r = mtools("mdir", img, "-a ::/");
  EXPECT_NE(r.output.find("root file 39.txt"), std::string::npos) << r.output;
  expectMtoolsReads(img, "/root file 39.txt", pattern(39, 39));
}

}  // namespace
