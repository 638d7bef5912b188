// Files, symbolic links, devices and FIFOs opened through the driver's paths: content
// read against debugfs, writes in place, appends that leave inline data, truncation and
// rewriting, links that turn slow, writes into extents never written; e2fsck -fn after
// every change.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ext2_fixtures.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/file.h"

using ext2fix::Mounted;

namespace {

std::string content(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = (char)('a' + (i * 7 + seed) % 26);
  return s;
}

std::string populate(const qvtest::TempDir& dir) {
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  for (size_t size : {0, 10, 59, 60, 100, 5000, 300000}) {
    std::string data = content(size, (unsigned)size);
    qvtest::writeFile(root + "/f" + std::to_string(size), data.data(), data.size());
  }
  symlink("f10", (root + "/fast").c_str());
  symlink(std::string(200, 'T').c_str(), (root + "/slow").c_str());
  return root;
}

std::string readAll(IO_Driver* d, const std::string& path, u32 type = FILE_TYPE_REGULAR) {
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_READ, type, nullptr, nullptr, nullptr);
  if (!f) return "<open failed " + ext2fix::hex(d->getError()) + ">";
  std::string out;
  std::vector<char> buffer(7000);
  for (;;) {
    size_t n = f->read(buffer.data(), buffer.size());
    out.append(buffer.data(), n);
    if (n < buffer.size()) break;
  }
  d->closeFile(f);
  return out;
}

std::string debugfsCat(const std::string& image, const std::string& path, const qvtest::TempDir& dir) {
  std::string out = dir.file("cat.out");
  qvtest::run("rm -f " + out);
  qvtest::run("debugfs -R " + qvtest::quote("dump " + path + " " + out) + " " + qvtest::quote(image) + " >/dev/null 2>&1");
  std::vector<unsigned char> bytes;
  qvtest::readFile(out, &bytes);
  // debugfs dumps at least the 60 bytes of an inline file's block area: keep the size.
  std::string stat = ext2fix::debugfs(image, "stat " + path).output;
  size_t at = stat.find("Size: ");
  size_t size = at == std::string::npos ? bytes.size() : strtoull(stat.c_str() + at + 6, nullptr, 10);
  if (size < bytes.size()) bytes.resize(size);
  return std::string(bytes.begin(), bytes.end());
}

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
    EXPECT_EQ(readAll(m.driver, "/chr", FILE_TYPE_CHAR_DEVICE), std::string("\x40\x04", 2));
    EXPECT_EQ(readAll(m.driver, "/fifo", FILE_TYPE_FIFO), "");
    // A file opened as what it is not.
    EXPECT_EQ(m->openFile("/f10", OPEN_MODE_READ, FILE_TYPE_SYMLINK, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_WRONG_TYPE);
    EXPECT_EQ(m->createFileObject(2, 0, OPEN_MODE_READ, 999, FILE_TYPE_REGULAR), nullptr);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_WRONG_TYPE);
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
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      // In place.
      IO_File* f = m->openFile("/f5000", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
      ASSERT_TRUE(f->seek(1000));
      EXPECT_EQ(f->modify("CHANGED", 7), 7u);
      EXPECT_EQ(f->write("x", 1), 0u);  // modify mode does not grow
      m->closeFile(f);
      expected["/f5000"] = content(5000, 5000).replace(1000, 7, "CHANGED");
      // Appends: an inline file grows past the inode, a small one grows across indirect blocks.
      for (const char* path : {"/f60", "/f10"}) {
        f = m->openFile(path, OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
        ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
        std::string base = path == std::string("/f60") ? content(60, 60) : content(10, 10);
        std::string more = content(path == std::string("/f60") ? 30 : 300000, 3);
        EXPECT_EQ(f->write(more.data(), more.size()), more.size()) << ext2fix::hex(m->getError());
        EXPECT_EQ(f->getSize(), base.size() + more.size());
        m->closeFile(f);
        expected[path] = base + more;
      }
      // Truncated and written again.
      f = m->openFile("/f300000", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
      EXPECT_EQ(f->getSize(), 0u);
      std::string again = content(70000, 9);
      EXPECT_EQ(f->write(again.data(), again.size()), again.size());
      m->closeFile(f);
      expected["/f300000"] = again;
      // Emptied.
      f = m->openFile("/f100", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      m->closeFile(f);
      expected["/f100"] = "";
      EXPECT_TRUE(m->flush()) << ext2fix::hex(m->getError());
    }
    qvtest::Verdict v = qvtest::checkExt(image);
    EXPECT_TRUE(v.ok) << v.result.output;
    for (auto& e : expected) EXPECT_TRUE(debugfsCat(image, e.first, dir) == e.second) << e.first;
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    for (auto& e : expected) EXPECT_TRUE(readAll(m.driver, e.first) == e.second) << e.first;
  }
}

TEST(Ext2Files, InlineFileLeavesTheInodeOnlyWhenFull) {
  QV_SKIP_UNLESS_TOOL("e2fsck");
  qvtest::TempDir dir;
  std::string image = dir.file("img");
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
    EXPECT_EQ(f->write(fill.data(), fill.size()), fill.size());
    EXPECT_TRUE(file->isInline());
    EXPECT_EQ(f->write("!", 1), 1u);
    EXPECT_FALSE(file->isInline());
    EXPECT_TRUE(file->getInodeFlags() & EXT2_EXTENTS_FL);
    EXPECT_EQ(f->getSize(), 129u);
    m->closeFile(f);
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  EXPECT_EQ(debugfsCat(image, "/f59", dir), content(59, 59) + std::string(69, 'i') + "!");
}

TEST(Ext2Files, LinksTurnSlowPastFiftyNineBytes) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("e2fsck");
  for (const char* options : {kVolumes[0], kVolumes[2]}) {
    SCOPED_TRACE(options);
    qvtest::TempDir dir;
    std::string image = dir.file("img");
    ASSERT_EQ(ext2fix::makeExt(dir, image, "8M", options, populate(dir)).status, 0);
    {
      Mounted m(image);
      ASSERT_TRUE(m.ok());
      for (size_t length : {59, 60}) {
        std::string path = "/fast";
        IO_File* f = m->openFile(path.c_str(), OPEN_MODE_TRUNCATE, FILE_TYPE_SYMLINK, nullptr, nullptr, nullptr);
        ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
        std::string target(length, 'L');
        EXPECT_EQ(f->write(target.data(), target.size()), target.size()) << ext2fix::hex(m->getError());
        EXPECT_EQ(f->getSize(), length);
        m->closeFile(f);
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
  ext2fix::debugfs(image, "sif /f0 size 32768", true);
  ASSERT_TRUE(qvtest::checkExt(image).ok);
  {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(readAll(m.driver, "/f0"), std::string(32768, '\0'));
    IO_File* f = m->openFile("/f0", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << ext2fix::hex(m->getError());
    ASSERT_TRUE(f->seek(5000));
    EXPECT_EQ(f->modify("DATA", 4), 4u) << ext2fix::hex(m->getError());
    m->closeFile(f);
    EXPECT_TRUE(m->flush());
  }
  qvtest::Verdict v = qvtest::checkExt(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::string expected(32768, '\0');
  expected.replace(5000, 4, "DATA");
  EXPECT_TRUE(debugfsCat(image, "/f0", dir) == expected);
  std::string extents = ext2fix::debugfs(image, "dump_extents /f0").output;
  EXPECT_EQ(extents.find("Uninit"), std::string::npos) << extents;
}

}  // namespace
