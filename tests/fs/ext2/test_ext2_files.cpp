// Files, symbolic links, devices and FIFOs opened through the driver's paths: content
// read against debugfs, writes in place, appends that leave inline data, truncation and
// rewriting, links that turn slow, writes into extents never written; e2fsck -fn after
// every change.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ext2_fixtures.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/file.h"

using ext2fix::Mounted;

namespace {

// The step of 7 shares no factor with 26, so the text runs through the whole alphabet every 26
// bytes, and the seed only shifts where it starts. Seed 60 starts at 'i', as 60 % 26 is 8. No byte
// is zero, so a block wrongly read as a hole shows up in a comparison.
std::string content(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = (char)('a' + (i * 7 + seed) % 26);
  return s;
}

// Builds the host directory that the images are filled from. Each file is named after its size and
// uses that size as its seed, so a test can compute the expected bytes from the name alone: /f5000
// holds content(5000, 5000).
std::string populate(const qvtest::TempDir& dir) {
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  // 59 and 60 lie at the edge of an inode's 60-byte block area. 300000 bytes take 293 blocks of
  // 1024, more than the 12 direct and 256 single indirect ones, so a block-mapped file needs its
  // double indirect block too.
  for (size_t size : {0, 10, 59, 60, 100, 5000, 300000}) {
    std::string data = content(size, (unsigned)size);
    qvtest::writeFile(root + "/f" + std::to_string(size), data.data(), data.size());
  }
  symlink("f10", (root + "/fast").c_str());
  // 200 bytes cannot fit the 60-byte block area. The target names nothing, which does no harm
  // because only the link's text is read.
  symlink(std::string(200, 'T').c_str(), (root + "/slow").c_str());
  return root;
}

// Returns the whole content as the driver reads it. A failed open gives a text with the error code
// instead, which then appears in the caller's failed comparison.
std::string readAll(IO_Driver* d, const std::string& path, u32 type = FILE_TYPE_REGULAR) {
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_READ, type, nullptr, nullptr, nullptr);
  if (!f) return "<open failed " + ext2fix::hex(d->getError()) + ">";
  std::string out;
  // 7000 is no multiple of 1024 or 4096, so reads begin and end in the middle of blocks.
  std::vector<char> buffer(7000);
  for (;;) {
    size_t n = f->read(buffer.data(), buffer.size());
    out.append(buffer.data(), n);
    // A short read ends the loop. A file of an exact multiple of 7000 bytes takes one more read,
    // which returns 0.
    if (n < buffer.size()) break;
  }
  EXPECT_TRUE(d->closeFile(f));
  return out;
}

// Returns the content as debugfs sees it, independent of the driver under test. It reads the image
// file itself, so changes made through a mount must be flushed before the call.
std::string debugfsCat(const std::string& image, const std::string& path, const qvtest::TempDir& dir) {
  std::string out = dir.file("cat.out");
  // Calls with the same directory share this output file, so without the removal a failed dump
  // would hand back the bytes of the previous one.
  qvtest::run("rm -f " + out);
  qvtest::run("debugfs -R " + qvtest::quote("dump " + path + " " + out) + " " + qvtest::quote(image) + " >/dev/null 2>&1");
  std::vector<unsigned char> bytes;
  qvtest::readFile(out, &bytes);
  // debugfs dumps at least the 60 bytes of an inline file's block area: keep the size.
  std::string stat = ext2fix::debugfs(image, "stat " + path).output;
  // The number starts 6 characters on, after "Size: ". If stat prints no size, the dump is kept
  // whole.
  size_t at = stat.find("Size: ");
  size_t size = at == std::string::npos ? bytes.size() : strtoull(stat.c_str() + at + 6, nullptr, 10);
  // The size only ever cuts. A dump that came out too short stays short and fails the comparison.
  if (size < bytes.size()) bytes.resize(size);
  return std::string(bytes.begin(), bytes.end());
}

// Tests also pick these by index, so their order matters: 0 maps blocks through indirect blocks, 1
// has extents, checksums and inline data, 2 has extents in 4096-byte blocks without inline data.
const char* const kVolumes[] = {
    "-O none,filetype,sparse_super,ext_attr -b 1024 -I 128 -N 64",
    "-O none,extents,metadata_csum,filetype,sparse_super,inline_data,ext_attr,extra_isize,64bit -b 1024 -I 256 -N 64",
    "-O none,extents,filetype,sparse_super,flex_bg,huge_file -b 4096 -I 256 -N 64",
};

TEST(Ext2Files, ReadAgreesWithDebugfs) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  for (const char* options : kVolumes) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options, populate(dir)).status, 0);
    ext2fix::debugfs(image, "mknod blk b 8 1", true);
    ext2fix::debugfs(image, "mknod chr c 4 64", true);
    ext2fix::debugfs(image, "mknod fifo p", true);
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    for (size_t size : {0, 10, 59, 60, 100, 5000, 300000})
      EXPECT_TRUE(readAll(m.driver, "/f" + std::to_string(size)) == content(size, (unsigned)size)) << size;
    EXPECT_EQ(readAll(m.driver, "/fast", FILE_TYPE_SYMLINK), "f10");
    EXPECT_EQ(readAll(m.driver, "/slow", FILE_TYPE_SYMLINK), std::string(200, 'T'));
    // Device numbers as the inode holds them: old form (major, minor in two bytes).
    EXPECT_EQ(readAll(m.driver, "/blk", FILE_TYPE_BLOCK_DEVICE), std::string("\x01\x08", 2));
    // Minor 64 is 0x40 and major 4 is 0x04; the minor is the low byte and comes first.
    EXPECT_EQ(readAll(m.driver, "/chr", FILE_TYPE_CHAR_DEVICE), std::string("\x40\x04", 2));
    EXPECT_EQ(readAll(m.driver, "/fifo", FILE_TYPE_FIFO), "");
    // A file opened as what it is not.
    EXPECT_EQ(m->openFile("/f10", OPEN_MODE_READ, FILE_TYPE_SYMLINK, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_WRONG_TYPE);
    // Inode 2 is the root directory, so asking for it as a regular file is a mismatch of type,
    // found here by inode number instead of by path.
    EXPECT_EQ(m->createFileObject(2, 0, OPEN_MODE_READ, 999, FILE_TYPE_REGULAR), nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_WRONG_TYPE);
    // A request for a directory object is expected to fail with EINVAL, not with the wrong-type
    // error of the mismatches above.
    EXPECT_EQ(m->createFileObject(12, 0, OPEN_MODE_READ, 998, FILE_TYPE_DIRECTORY), nullptr);
    EXPECT_EQ(m->getError(), (u32)EINVAL);
  }
}

TEST(Ext2Files, WritesAgreeWithDebugfsAndStayClean) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (const char* options : kVolumes) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options, populate(dir)).status, 0);
    std::map<std::string, std::string> expected;
    {
      // The inner block ends this mount before e2fsck and debugfs read the image.
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      // In place.
      IO_File* f = m->openFile("/f5000", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
      ASSERT_TRUE(f->seek(1000));
      EXPECT_EQ(f->modify("CHANGED", 7), 7u);
      // The position is now 1007, well inside the 5000 bytes, so the 0 shows that write() is
      // refused because of the mode and not because of where it would land.
      EXPECT_EQ(f->write("x", 1), 0u);  // modify mode does not grow
      EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
      expected["/f5000"] = content(5000, 5000).replace(1000, 7, "CHANGED");
      // Appends: an inline file grows past the inode, a small one grows across indirect blocks.
      for (const char* path : {"/f60", "/f10"}) {
        f = m->openFile(path, OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
        std::string base = path == std::string("/f60") ? content(60, 60) : content(10, 10);
        // /f60 reaches 90 bytes, past the 60-byte block area but within the 128 that a 256-byte
        // inode can hold inline. /f10 reaches 300010 bytes, which is 293 blocks of 1024 and so
        // needs double indirect blocks on the first volume.
        std::string more = content(path == std::string("/f60") ? 30 : 300000, 3);
        EXPECT_EQ(f->write(more.data(), more.size()), more.size()) << ext2fix::hex(m->getError());
        EXPECT_EQ(f->getSize(), base.size() + more.size());
        EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
        expected[path] = base + more;
      }
      // Truncated and written again.
      f = m->openFile("/f300000", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
      EXPECT_EQ(f->getSize(), 0u);
      // Shorter than the 300000 bytes it replaces, so old content left past the new end, or blocks
      // not given back, would show in the checks below.
      std::string again = content(70000, 9);
      EXPECT_EQ(f->write(again.data(), again.size()), again.size());
      EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
      expected["/f300000"] = again;
      // Emptied.
      f = m->openFile("/f100", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      // Nothing is written between open and close: opening with OPEN_MODE_TRUNCATE is enough to
      // empty the file.
      EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
      expected["/f100"] = "";
      EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
    }
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << v.result.output;
    for (auto& e : expected) EXPECT_TRUE(debugfsCat(image, e.first, dir) == e.second) << e.first;
    // A new mount holds nothing from the first one, so these reads show what really reached the
    // image.
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    for (auto& e : expected) EXPECT_TRUE(readAll(m.driver, e.first) == e.second) << e.first;
  }
}

TEST(Ext2Files, InlineFileLeavesTheInodeOnlyWhenFull) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  // Volume 1 is the only one with inline_data.
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kVolumes[1], populate(dir)).status, 0);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openFile("/f59", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    Ext2_File* file = static_cast<Ext2_File*>(f);
    ASSERT_TRUE(file->isInline());
    // 256-byte inodes leave room for 60 + 68 bytes.
    std::string fill(128 - 59, 'i');
    // 59 bytes plus these 69 make 128, which fills the inode exactly; the next single byte is the
    // one that must move the file out.
    EXPECT_EQ(f->write(fill.data(), fill.size()), fill.size());
    EXPECT_TRUE(file->isInline());
    EXPECT_EQ(f->write("!", 1), 1u);
    EXPECT_FALSE(file->isInline());
    // Once the data has left, the block area holds the root of an extent tree, and this flag is
    // what tells a reader to take it as one.
    EXPECT_TRUE(file->getInodeFlags() & EXT2_EXTENTS_FL);
    EXPECT_EQ(f->getSize(), 129u);
    EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  // The first 128 bytes were written while the file was inline, so this also proves that they were
  // carried over into the block.
  EXPECT_EQ(debugfsCat(image, "/f59", dir), content(59, 59) + std::string(69, 'i') + "!");
}

TEST(Ext2Files, LinksTurnSlowPastFiftyNineBytes) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  // Neither volume has inline_data, so a target lies either in the 60-byte block area or in a
  // block of its own.
  for (const char* options : {kVolumes[0], kVolumes[2]}) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options, populate(dir)).status, 0);
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      // 59 characters and a closing zero fill the 60-byte area; 60 characters leave no room for
      // the zero and need a block. The second round therefore turns the link from fast to slow
      // within one mount.
      for (size_t length : {59, 60}) {
        std::string path = "/fast";
        IO_File* f = m->openFile(path.c_str(), OPEN_MODE_TRUNCATE, FILE_TYPE_SYMLINK, nullptr, nullptr, nullptr);
        ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
        std::string target(length, 'L');
        EXPECT_EQ(f->write(target.data(), target.size()), target.size()) << ext2fix::hex(m->getError());
        EXPECT_EQ(f->getSize(), length);
        EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
        // debugfs and e2fsck read the image below while the volume is still mounted, so the change
        // must be on it by now.
        EXPECT_TRUE(m->flush());
        std::string stat = ext2fix::debugfs(image, "stat /fast").output;
        if (length == 59)
          EXPECT_NE(stat.find("Fast link dest: \"" + target + "\""), std::string::npos) << stat;
        else
          EXPECT_NE(stat.find("Size: 60"), std::string::npos) << stat;
        qvtest::Verdict v = qvtest::checkExt(image);
        EXPECT_TRUE(v.ok) << v.result.output;
        EXPECT_EQ(readAll(m.driver, "/fast", FILE_TYPE_SYMLINK), target);
      }
    }
  }
}

TEST(Ext2Files, WriteIntoExtentNeverWritten) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kVolumes[2], populate(dir)).status, 0);
  // 8 blocks allocated and never written, inside the size.
  ext2fix::debugfs(image, "fallocate /f0 0 7", true);
  // Eight blocks of 4096 bytes make 32768.
  ext2fix::debugfs(image, "sif /f0 size 32768", true);
  ASSERT_TRUE(qvtest::checkExt(image).ok);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    // An extent marked as never written must read as zeros, whatever its blocks hold on the
    // device.
    EXPECT_EQ(readAll(m.driver, "/f0"), std::string(32768, '\0'));
    IO_File* f = m->openFile("/f0", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
    // Byte 5000 is offset 904 of the second block, so the write touches neither the start nor the
    // end of that block, nor any of the other seven.
    ASSERT_TRUE(f->seek(5000));
    EXPECT_EQ(f->modify("DATA", 4), 4u) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::string expected(32768, '\0');
  expected.replace(5000, 4, "DATA");
  EXPECT_TRUE(debugfsCat(image, "/f0", dir) == expected);
  std::string extents = ext2fix::debugfs(image, "dump_extents /f0").output;
  // No part of the extent may stay marked as never written, so the blocks around the write must
  // really hold zeros on the image; the comparison above checks that they do.
  EXPECT_EQ(extents.find("Uninit"), std::string::npos) << extents;
}

TEST(Ext2Files, HolesTakeOnlyZeros) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string root = populate(dir);
  // 12 blocks written, then a hole where the single indirect block is missing.
  std::string head = content(12 * 1024, 1);
  qvtest::writeFile(root + "/sparse", head.data(), head.size());
  // Extends the file from 12 to 20 KiB without writing, which leaves blocks 12 to 19 as the hole.
  ASSERT_EQ(truncate((root + "/sparse").c_str(), 20 * 1024), 0);
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kVolumes[0], root).status, 0);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openFile("/sparse", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // 3000 zeros from here run through blocks 14 and 15 into block 16, all in the hole. They
    // already match what a hole reads as, so the call reports them all as written.
    ASSERT_TRUE(f->seek(14 * 1024));
    std::string zeros(3000, '\0');
    EXPECT_EQ(f->modify(zeros.data(), zeros.size()), zeros.size());
    ASSERT_TRUE(f->seek(15 * 1024));
    // Block 15 was covered by the zeros just accepted and is still a hole, so other data is
    // refused there. Only a short count is required, not a particular one.
    EXPECT_LT(f->modify("data", 4), 4u);
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_SPARSE_NOT_ZERO);
    EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  // The 8 KiB of zeros are the hole, 20 less the 12 written.
  EXPECT_TRUE(debugfsCat(image, "/sparse", dir) == head + std::string(8 * 1024, '\0'));
}

TEST(Ext2Files, DeviceNumberWrittenReadByDebugfs) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
  ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", kVolumes[1], populate(dir)).status, 0);
  ext2fix::debugfs(image, "mknod blk b 8 1", true);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openFile("/blk", OPEN_MODE_MODIFY, FILE_TYPE_BLOCK_DEVICE, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getSize(), 2u);
    // Low byte first: minor 3, then major 9. debugfs prints the major first, hence 09:03 below.
    EXPECT_EQ(f->modify("\x03\x09", 2), 2u);
    EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    f = m->openFile("/blk", OPEN_MODE_APPEND, FILE_TYPE_BLOCK_DEVICE, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    std::string tooMuch(11, 'x');
    // The file already holds 2 bytes, so 10 of the 11 fit and the last is refused with EFBIG.
    EXPECT_EQ(f->write(tooMuch.data(), tooMuch.size()), 10u);  // 12 bytes at most
    EXPECT_EQ(m->getError(), (u32)EFBIG);
    // Drops all 12 bytes, so that the next write starts again from an empty file and leaves a
    // plain two-byte number.
    EXPECT_TRUE(f->truncate());
    EXPECT_EQ(f->write("\x03\x09", 2), 2u);
    EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    EXPECT_TRUE(m->flush());
  }
  EXPECT_NE(ext2fix::debugfs(image, "stat /blk").output.find("(hex 09:03)"), std::string::npos);
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

// A seeded run of writes, appends and truncations on several files, each flush checked
// against the model and by e2fsck.
TEST(Ext2Files, RandomWritesAgainstAModel) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (const char* options : kVolumes) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "16M", options, populate(dir)).status, 0);
    std::vector<std::string> paths = {"/f0", "/f10", "/f100", "/f5000"};
    std::map<std::string, std::string> model;
    // The model starts from what debugfs reads, not from what the driver reads.
    for (const std::string& p : paths) model[p] = debugfsCat(image, p, dir);
    // The generator outlives the rounds, so each round goes on with new operations, while the
    // fixed seed repeats the same run every time.
    std::mt19937 random(77);
    for (int round = 0; round < 5; round++) {
      {
        Mounted m(image);
        ASSERT_TRUE(m.ok());
        for (int step = 0; step < 60; step++) {
          const std::string& path = paths[random() % paths.size()];
          std::string& expected = model[path];
          int kind = random() % 4;
          u32 mode = kind == 0 ? OPEN_MODE_TRUNCATE : kind == 1 ? OPEN_MODE_APPEND : OPEN_MODE_MODIFY;
          if (kind == 3) mode = OPEN_MODE_CREATE;
          // Modify mode refuses write(), so an overwrite that may also run past the end opens the
          // file for appending and then seeks back.
          IO_File* f = m->openFile(path.c_str(), mode == OPEN_MODE_MODIFY ? (u32)OPEN_MODE_APPEND : mode, FILE_TYPE_REGULAR,
                                   nullptr, nullptr, nullptr);
          ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
          if (mode == OPEN_MODE_TRUNCATE || mode == OPEN_MODE_CREATE) expected.clear();
          // Only an overwrite picks a place inside the file. The others start at the end, which is
          // 0 once the file has been emptied.
          u64 at = mode == OPEN_MODE_MODIFY && !expected.empty() ? random() % expected.size() : expected.size();
          ASSERT_TRUE(f->seek(at));
          // About a third of the lengths stay below 70, so that small files stay around the inline
          // limits; the rest reach up to 29999 bytes over many blocks.
          size_t length = random() % 3 == 0 ? random() % 70 : random() % 30000;
          std::string data = content(length, (unsigned)random());
          ASSERT_EQ(f->write(data.data(), data.size()), data.size()) << ext2fix::hex(m->getError());
          // Writing 300 bytes at 4900 in a file of 5000 makes the model 5200 long.
          if (at + length > expected.size()) expected.resize(at + length);
          expected.replace(at, length, data);
          ASSERT_EQ(f->getSize(), expected.size());
          EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
        }
        EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
      }
      qvtest::Verdict v = qvtest::checkExt(image);
      // Later rounds build on this same image, so a damaged one ends the test here.
      ASSERT_TRUE(v.ok) << v.result.output;
      for (const std::string& p : paths) EXPECT_TRUE(debugfsCat(image, p, dir) == model[p]) << p << " round " << round;
    }
  }
}

TEST(Ext2Files, HighSizeWordNeedsTheLargeFileFeature) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  for (bool largeFile : {true, false}) {
    SCOPED_TRACE(largeFile);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    std::string options = std::string("-O none,filetype,sparse_super") + (largeFile ? ",large_file" : "") + " -b 1024 -N 64";
    ASSERT_EQ(ext2fix::makeExt(dir, image, "4M", options, populate(dir)).status, 0);
    // Sets only the upper 32 bits of the size. The lower ones are 0 for /f0, so the file claims
    // exactly 1 << 32 bytes with no blocks behind them.
    ext2fix::debugfs(image, "sif /f0 size_hi 1", true);
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openFile("/f0", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (largeFile) {
      ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
      EXPECT_EQ(f->getSize(), 1ull << 32);
      EXPECT_TRUE(m->closeFile(f)) << ext2fix::hex(m->getError());
    } else {
      // Without the feature the size is not cut down to its low word, which would make it 0; the
      // open itself fails.
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(ext2fix::hex(m->getError()), ext2fix::hex(EXT2_ERROR_SIZE));
    }
  }
}

}  // namespace
