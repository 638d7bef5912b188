// Directory name hashes against debugfs dx_hash, and the record helpers' encodings.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fs/ext2/ext2_dir_record.h"
#include "fs/ext2/ext2_htree_hash.h"
#include "tests/common/tools.h"

using qvtest::run;

namespace {

// debugfs takes the version numbers as the superblock stores them.
const char* const hashNames[6] = {"0", "1", "2", "3", "4", "5"};

// An all-zero seed stands for the MD4 initial words (the directory code substitutes them);
// any other seed's words are the UUID's bytes read as little-endian words.
const char* const seedTexts[2] = {"00000000-0000-0000-0000-000000000000",
                                  "01234567-89ab-cdef-fedc-ba9876543210"};
const u32 defaultSeed[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// The hash debugfs prints for the name, or -1 when it printed none.
long long oracleHash(const std::string& image, const char* algorithm, const char* uuid,
                       const std::string& name) {
  std::string command = "debugfs -R " + qvtest::quote(std::string("dx_hash -h ") + algorithm + " -s " + uuid +
                                                      " \"" + name + "\"") +
                        " " + qvtest::quote(image) + " 2>/dev/null";
  qvtest::CommandResult r = run(command);
  size_t at = r.output.find(" is 0x");
  if (at == std::string::npos) return -1;
  return strtoll(r.output.c_str() + at + 4, nullptr, 16);
}

}  // namespace

TEST(Ext2Hash, AllVersionsAgreeWithDebugfs) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string image = dir.file("h.img");
  ASSERT_EQ(run("mke2fs -q -F -b 1024 " + qvtest::quote(image) + " 1M").status, 0);

  std::vector<std::string> names = {"", "a", ".", "..", "lost+found", std::string(31, 'x'), std::string(32, 'y'),
                                    std::string(33, 'z'), std::string(255, 'n'), "\x80", "\xff\xfe\xc3\xa9t\xe9",
                                    std::string(40, '\x90') + "tail", "ctl\x01\x1f\x7f"};
  for (int s = 0; s < 2; s++) {
    for (const std::string& name : names) {
      for (u32 v = 0; v < 6; v++) {
        u32 seedWords[4];
        if (s == 0) {
          memcpy(seedWords, defaultSeed, sizeof seedWords);
        } else {
          unsigned char b[16];
          const char* hex = "0123456789abcdeffedcba9876543210";
          for (int i = 0; i < 16; i++) sscanf(hex + 2 * i, "%2hhx", &b[i]);
          for (int i = 0; i < 4; i++)
            seedWords[i] = b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) | ((u32)b[4 * i + 3] << 24);
        }
        u32 mine = ext2NameHash(v, (const u8*)name.data(), (u32)name.size(), seedWords);
        EXPECT_EQ(oracleHash(image, hashNames[v], seedTexts[s], name), (long long)mine)
            << "version " << v << " seed " << s << " name length " << name.size();
        EXPECT_EQ(mine & 1, 0u);
      }
    }
  }
}

TEST(Ext2Hash, EndOfDirectoryValueIsNeverProduced) {
  // TEA of an empty name is the first seed word, so the seed picks the raw hash.
  const u8 none = 0;
  for (u32 raw : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
    u32 seed[4] = {raw, 1, 2, 3};
    EXPECT_EQ(ext2TeaHash(&none, 0, seed), raw);
    EXPECT_EQ(ext2NameHash(EXT2_HASH_TEA, &none, 0, seed), 0xFFFFFFFCu);
  }
  u32 seed[4] = {0xFFFFFFFDu, 0, 0, 0};
  EXPECT_EQ(ext2NameHash(EXT2_HASH_TEA_UNSIGNED, &none, 0, seed), 0xFFFFFFFCu);
  EXPECT_EQ(ext2NameHash(6, &none, 0, seed), 0u);
}

TEST(Ext2DirRecord, RecordLengthEncoding) {
  struct Case {
    u32 blockSize, length, stored;
  } cases[] = {
      {1024, 12, 12}, {4096, 4084, 4084}, {65536, 65536, 0xFFFF}, {131072, 131072, 0},
      {131072, 0x10004, 0x0005}, {262144, 0x20008, 0x000A},
  };
  for (const Case& c : cases) {
    u8 record[8] = {};
    ext2SetRecLen(record, c.blockSize, c.length);
    EXPECT_EQ(record[4] | (record[5] << 8), (int)c.stored) << c.length;
    EXPECT_EQ(ext2RecLenFromDisk(record, c.blockSize), c.length) << c.length;
  }
  u8 zero[8] = {}, ones[8] = {0, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(ext2RecLenFromDisk(zero, 4096), 4096u);
  EXPECT_EQ(ext2RecLenFromDisk(ones, 4096), 4096u);
}

TEST(Ext2DirRecord, NamesSizesAndTypes) {
  EXPECT_EQ(ext2DirEntrySize("."), 12u);
  EXPECT_EQ(ext2DirEntrySize(".."), 12u);
  EXPECT_EQ(ext2DirEntrySize("abcde"), 16u);
  EXPECT_EQ(ext2DirEntrySize(std::string(255, 'a').c_str()), 264u);
  EXPECT_TRUE(ext2IsValidName(std::string(255, 'a').c_str()));
  EXPECT_FALSE(ext2IsValidName(std::string(256, 'a').c_str()));
  EXPECT_FALSE(ext2IsValidName(""));
  EXPECT_FALSE(ext2IsValidName("a/b"));
  // Every interface type goes to its byte and back; unknown bytes are the unknown type.
  for (u32 t = 0; t < 7; t++) EXPECT_EQ(ext2DirTypeToFileType(ext2FileTypeToDirType(t)), t);
  EXPECT_EQ(ext2FileTypeToDirType(1), 2);
  EXPECT_EQ(ext2FileTypeToDirType(2), 7);
  EXPECT_EQ(ext2FileTypeToDirType(3), 4);
  EXPECT_EQ(ext2FileTypeToDirType(7), 0);
  EXPECT_EQ(ext2DirTypeToFileType(0), 7u);
  EXPECT_EQ(ext2DirTypeToFileType(8), 7u);
  EXPECT_EQ(ext2DirTypeToFileType(0xDE), 7u);
}
