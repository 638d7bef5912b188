// The host driver in a temporary directory, every result checked against coreutils (stat,
// readlink, ls) rather than against the driver itself.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/host_file_cases.h"
#include "common/tools.h"
#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"

using qvtest::quote;
using qvtest::run;
using qvtest::trim;

// Every fsync of this program passes here and is counted.
static int fsyncCalls = 0;
extern "C" int fsync(int fd) {
  static int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  fsyncCalls++;
  return real ? real(fd) : 0;
}

namespace {

std::string sh(const std::string& command) { return trim(run(command).output); }
std::string statOf(const std::string& format, const std::string& path) {
  return sh("stat -c " + quote(format) + " " + quote(path));
}

class HostDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { driver = new IO_Standard(true); }
  void TearDown() override { DriverManager::release(driver); }

  std::string path(const std::string& name) { return dir.file(name); }
  std::string errorText() { return driver->errorText(); }

  // Whole content through the driver.
  std::string readAll(const std::string& p, u32 type = FILE_TYPE_REGULAR) {
    IO_File* f = driver->openFile(p.c_str(), OPEN_MODE_READ, type, nullptr, nullptr, nullptr);
    if (!f) return "<open failed: " + errorText() + ">";
    std::string out;
    char buffer[7000];
    size_t n;
    while ((n = f->read(buffer, sizeof buffer)) > 0) out.append(buffer, n);
    driver->closeFile(f);
    return out;
  }

  qvtest::TempDir dir;
  IO_Standard* driver = nullptr;
};

TEST_F(HostDriverTest, CreatedFileHasOwnerOnlyPermissionsAndTheBytesWritten) {
  std::string p = path("new.bin");
  IO_File* f = driver->openRegularFile(p.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << errorText();
  // Writes that straddle block boundaries, in odd sizes.
  std::string data;
  for (int i = 0; i < 100000; i++) data.push_back((char)(i * 7 + i / 251));
  size_t at = 0;
  for (size_t piece : {1u, 4095u, 4097u, 50000u, 41807u}) {
    ASSERT_EQ(f->write(data.data() + at, piece), piece) << errorText();
    at += piece;
  }
  ASSERT_EQ(at, data.size());
  EXPECT_EQ(f->getSize(), data.size());
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(statOf("%a %s %F", p), "600 100000 regular file");
  std::vector<unsigned char> disk;
  ASSERT_TRUE(qvtest::readFile(p, &disk));
  EXPECT_TRUE(std::string(disk.begin(), disk.end()) == data);
  EXPECT_TRUE(readAll(p) == data);
}

TEST_F(HostDriverTest, OpenModesAppendTruncateAndModifyInPlace) {
  std::string p = path("modes.txt");
  ASSERT_TRUE(qvtest::writeFile(p, "hello world", 11));

  IO_File* f = driver->openRegularFile(p.c_str(), OPEN_MODE_APPEND, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << errorText();
  EXPECT_EQ(f->getPosition(), 11u);
  EXPECT_EQ(f->write("!!", 2), 2u);
  driver->closeFile(f);
  EXPECT_EQ(readAll(p), "hello world!!");

  f = driver->openRegularFile(p.c_str(), OPEN_MODE_MODIFY, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->seek(6));
  EXPECT_EQ(f->modify("WORLD", 5), 5u);
  // A change that would grow the file is refused and writes nothing.
  EXPECT_EQ(f->modify("xyz", 3), 0u);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_MODIFY_PAST_END);
  EXPECT_EQ(f->getPosition(), 11u);
  EXPECT_FALSE(f->seek(14));
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_SEEK_PAST_END);
  // Mode 1 may not grow the file at all.
  EXPECT_EQ(f->write("x", 1), 0u);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_OPEN_MODE);
  // A read after a change sees the change.
  ASSERT_TRUE(f->seek(0));
  char buffer[32] = {};
  EXPECT_EQ(f->read(buffer, sizeof buffer), 13u);
  EXPECT_STREQ(buffer, "hello WORLD!!");
  driver->closeFile(f);

  f = driver->openRegularFile(p.c_str(), OPEN_MODE_TRUNCATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getSize(), 0u);
  driver->closeFile(f);
  EXPECT_EQ(statOf("%s", p), "0");

  // Without mode 4 a missing file is not created.
  EXPECT_EQ(driver->openRegularFile(path("none").c_str(), OPEN_MODE_MODIFY, nullptr, nullptr), nullptr);
  EXPECT_EQ(errorText(), "no such file or directory");
  EXPECT_NE(access(path("none").c_str(), F_OK), 0);
}

// Reads, in-place changes and writes alternate without forcing anything to the disk (the
// bytes read are those last written); flush and close of a changed file do, once each.
TEST_F(HostDriverTest, OnlyFlushAndCloseForceTheDataToTheDisk) {
  std::string p = path("image.bin");
  ASSERT_TRUE(qvtest::makeZeroFile(p, 64 * 512));
  IO_File* f = driver->openRegularFile(p.c_str(), OPEN_MODE_APPEND, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << errorText();
  fsyncCalls = 0;
  char sector[512], back[512];
  for (int i = 0; i < 20; i++) {
    memset(sector, 'a' + i, sizeof sector);
    u64 at = (u64)((i * 37) % 64) * 512;
    ASSERT_TRUE(f->seek(at));
    ASSERT_EQ(f->read(back, sizeof back), sizeof back);
    ASSERT_TRUE(f->seek(at));
    ASSERT_EQ(f->modify(sector, sizeof sector), sizeof sector) << errorText();
    ASSERT_TRUE(f->seek(at));
    ASSERT_EQ(f->read(back, sizeof back), sizeof back);
    EXPECT_EQ(memcmp(back, sector, sizeof back), 0) << "sector " << at / 512;
  }
  ASSERT_TRUE(f->seek(f->getSize()));
  ASSERT_EQ(f->write(sector, sizeof sector), sizeof sector);
  ASSERT_TRUE(f->seek(0));
  ASSERT_EQ(f->read(back, sizeof back), sizeof back);
  EXPECT_EQ(f->getSize(), 65u * 512);
  EXPECT_EQ(fsyncCalls, 0) << "no sync while transferring";
  EXPECT_TRUE(f->flush());
  EXPECT_EQ(fsyncCalls, 1);
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(fsyncCalls, 2);
  EXPECT_EQ(statOf("%s", p), std::to_string(65 * 512));
  // A file only read has nothing to force at close.
  f = driver->openRegularFile(p.c_str(), OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->read(back, sizeof back), sizeof back);
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(fsyncCalls, 2);
}

TEST_F(HostDriverTest, AnAbsolutePathIsOpenedOnceAtATime) {
  std::string p = path("once");
  ASSERT_TRUE(qvtest::writeFile(p, "x", 1));
  IO_File* first = driver->openRegularFile(p.c_str(), OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  for (u32 mode : {0u, 1u, 2u, 3u, 4u}) {
    EXPECT_EQ(driver->openRegularFile(p.c_str(), mode, nullptr, nullptr), nullptr) << mode;
    EXPECT_EQ(errorText(), "file is already opened");
  }
  // A relative path is not recorded: the same file opens again under it.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  IO_File* relative = driver->openRegularFile("once", OPEN_MODE_READ, nullptr, nullptr);
  IO_File* relative2 = driver->openRegularFile("once", OPEN_MODE_READ, nullptr, nullptr);
  EXPECT_NE(relative, nullptr);
  EXPECT_NE(relative2, nullptr);
  driver->closeFile(relative);
  driver->closeFile(relative2);
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  driver->closeFile(first);
  IO_File* again = driver->openRegularFile(p.c_str(), OPEN_MODE_READ, nullptr, nullptr);
  EXPECT_NE(again, nullptr);
  driver->closeFile(again);
}

TEST_F(HostDriverTest, PathsThatCannotBeDecodedAreRefused) {
  struct Case {
    std::string path;
    u32 code;
    const char* text;
  } cases[] = {
      {path("a<0100>b"), IO_ERROR_UNICODE_NAME, "name with Unicode characters"},
      {path("a<2f>b"), IO_ERROR_INVALID_NAME, nullptr},
      {"", IO_ERROR_NAME_LENGTH, nullptr},
      {"/" + std::string(4096, 'a'), IO_ERROR_NAME_LENGTH, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver->openRegularFile(c.path.c_str(), OPEN_MODE_CREATE, nullptr, nullptr), nullptr);
    EXPECT_EQ(driver->getError(), c.code) << c.path.substr(0, 40);
    if (c.text) {
      EXPECT_EQ(errorText(), c.text);
    }
    u32 type;
    EXPECT_FALSE(driver->getFileType(c.path.c_str(), type));
    EXPECT_EQ(driver->getError(), c.code);
  }
  // Nothing was created by any of them.
  EXPECT_EQ(sh("ls -A " + quote(dir.path()) + " | wc -l"), "0");
  // An escaped byte reaches the host as that byte.
  IO_File* f = driver->openRegularFile(path("caf<e9> x").c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  driver->closeFile(f);
  EXPECT_EQ(access(path("caf\xe9 x").c_str(), F_OK), 0);
}

TEST_F(HostDriverTest, FileTypesAgreeWithStat) {
  ASSERT_EQ(run("cd " + quote(dir.path()) +
                " && mkdir d && : > f && ln -s f l && mkfifo p && "
                "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"s\")'")
                .status,
            0);
  struct Case {
    std::string name;
    u32 type;
    const char* statName;
  } cases[] = {
      {path("f"), FILE_TYPE_REGULAR, "regular empty file"},
      {path("d"), FILE_TYPE_DIRECTORY, "directory"},
      {path("d/"), FILE_TYPE_DIRECTORY, "directory"},
      {path("l"), FILE_TYPE_SYMLINK, "symbolic link"},
      {path("p"), FILE_TYPE_FIFO, "fifo"},
      {path("s"), FILE_TYPE_SOCKET, "socket"},
      {"/dev/null", FILE_TYPE_CHAR_DEVICE, "character special file"},
  };
  for (const Case& c : cases) {
    u32 type = 99;
    EXPECT_TRUE(driver->getFileType(c.name.c_str(), type)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(sh("stat -c %F " + quote(c.name)), c.statName);
  }
  u32 type;
  EXPECT_FALSE(driver->getFileType(path("f/").c_str(), type));
  EXPECT_EQ(errorText(), "not a directory");
  EXPECT_FALSE(driver->checkAccess(path("f/").c_str(), ACCESS_READ));
  EXPECT_EQ(driver->getError(), (u32)ENOTDIR);
  EXPECT_TRUE(driver->checkAccess(path("d/").c_str(), ACCESS_READ | ACCESS_WRITE));
  // A file of another kind than asked is refused; a link is not followed.
  EXPECT_EQ(driver->openRegularFile(path("l").c_str(), OPEN_MODE_READ, nullptr, nullptr), nullptr);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_WRONG_TYPE);
  EXPECT_EQ(driver->openSpecialFile(path("p").c_str(), OPEN_MODE_READ, FILE_TYPE_SOCKET, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_WRONG_TYPE);
  EXPECT_EQ(driver->removeFile(path("f/").c_str()), false);
  EXPECT_EQ(driver->getError(), (u32)EINVAL);
  EXPECT_EQ(driver->openDirectory(path("l").c_str()), nullptr);
  EXPECT_EQ(driver->getError(), (u32)ENOTDIR);
  // A link to a directory is not a directory to change into.
  ASSERT_EQ(symlink("d", path("ld").c_str()), 0);
  EXPECT_FALSE(driver->changeDirectory(path("ld").c_str()));
  EXPECT_EQ(driver->getError(), (u32)ENOTDIR);
}

TEST_F(HostDriverTest, SymbolicLinksAreMadeOnCloseAndUntouchedByAReadOnlyOpen) {
  std::string link = path("link");
  IO_File* f = driver->openSymbolicLink(link.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("tar", 3), 3u);
  EXPECT_EQ(f->write("get", 3), 3u);
  EXPECT_NE(access(link.c_str(), F_OK), 0);  // nothing on the host before close
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(sh("readlink " + quote(link)), "target");
  EXPECT_EQ(readAll(link, FILE_TYPE_SYMLINK), "target");

  // A read-only open and close leaves the very same entry.
  std::string inode = statOf("%i", link);
  f = driver->openSymbolicLink(link.c_str(), OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(statOf("%i", link), inode);

  // Rewriting replaces the link; a NUL stops the copy with "improper link".
  f = driver->openSymbolicLink(link.c_str(), OPEN_MODE_TRUNCATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("new\0tail", 8), 3u);
  EXPECT_EQ(errorText(), "improper link");
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(sh("readlink " + quote(link)), "new");

  // An empty target cannot be made and the old entry stays.
  f = driver->openSymbolicLink(link.c_str(), OPEN_MODE_TRUNCATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(driver->closeFile(f));
  EXPECT_EQ(sh("readlink " + quote(link)), "new");
  // Nothing temporary is left beside it.
  EXPECT_EQ(sh("ls -A " + quote(dir.path())), "link");
}

TEST_F(HostDriverTest, ANodeThatCannotReplaceADirectoryLeavesItInPlace) {
  ASSERT_EQ(mkdir(path("busy").c_str(), 0700), 0);
  IO_File* f = driver->openSymbolicLink(path("busy").c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  // The directory is no link: refused at open.
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_WRONG_TYPE);
  EXPECT_EQ(statOf("%F", path("busy")), "directory");
}

TEST_F(HostDriverTest, DeviceNodesFromTheirNumber) {
  // Content that is neither form is refused at close and nothing is made.
  IO_File* f = driver->openDeviceFile(path("bad").c_str(), OPEN_MODE_CREATE, FILE_TYPE_BLOCK_DEVICE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("abc", 3), 3u);
  EXPECT_FALSE(driver->closeFile(f));
  EXPECT_EQ(driver->getError(), (u32)EILSEQ);
  EXPECT_NE(access(path("bad").c_str(), F_OK), 0);

  // Thirteen bytes do not fit: twelve are taken.
  f = driver->openDeviceFile(path("big").c_str(), OPEN_MODE_CREATE, FILE_TYPE_CHAR_DEVICE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  u8 thirteen[13] = {};
  EXPECT_EQ(f->write(thirteen, 13), 12u);
  EXPECT_EQ(errorText(), "file too large");
  EXPECT_EQ(f->write(thirteen, 1), 0u);
  EXPECT_EQ(driver->getError(), (u32)EFBIG);
  f->truncate();
  driver->closeFile(f);

  QV_SKIP_UNLESS_ROOT();
  f = driver->openDeviceFile(path("sda1").c_str(), OPEN_MODE_CREATE, FILE_TYPE_BLOCK_DEVICE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("\x08\x01", 2), 2u);
  EXPECT_TRUE(driver->closeFile(f)) << errorText();
  EXPECT_EQ(statOf("%t %T %a %F", path("sda1")), "8 1 600 block special file");

  // An existing node reads back as major, minor; a read-only open leaves the entry alone.
  std::string inode = statOf("%i", path("sda1"));
  f = driver->openDeviceFile(path("sda1").c_str(), OPEN_MODE_READ, FILE_TYPE_BLOCK_DEVICE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  u8 content[16] = {};
  EXPECT_EQ(f->read(content, sizeof content), 2u);
  EXPECT_EQ(content[0], 8);
  EXPECT_EQ(content[1], 1);
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(statOf("%i", path("sda1")), inode);
  EXPECT_EQ(driver->openDeviceFile(path("sda1").c_str(), OPEN_MODE_READ, FILE_TYPE_CHAR_DEVICE, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_WRONG_TYPE);

  // The long form: a zero word, then the device number.
  f = driver->openDeviceFile(path("sda1").c_str(), OPEN_MODE_TRUNCATE, FILE_TYPE_BLOCK_DEVICE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  u8 longForm[12] = {};
  u64 number = makedev(259, 300);
  memcpy(longForm + 4, &number, 8);
  EXPECT_EQ(f->write(longForm, 12), 12u);
  EXPECT_TRUE(driver->closeFile(f));
  EXPECT_EQ(statOf("%Hr %Lr", path("sda1")), "259 300");
}

TEST_F(HostDriverTest, FifosAndSocketsAreMadeAtOpen) {
  IO_File* f = driver->openSpecialFile(path("fifo").c_str(), OPEN_MODE_CREATE, FILE_TYPE_FIFO, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("x", 1), 0u);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_WRITE_PAST_END);
  EXPECT_EQ(f->getSize(), 0u);
  driver->closeFile(f);
  EXPECT_EQ(statOf("%a %F", path("fifo")), "600 fifo");

  f = driver->openSpecialFile(path("sock").c_str(), OPEN_MODE_CREATE, FILE_TYPE_SOCKET, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << errorText();
  driver->closeFile(f);
  EXPECT_EQ(statOf("%F", path("sock")), "socket");

  // A name longer than a socket address holds would be cut to another path: refused.
  std::string longName = path(std::string(120, 's'));
  EXPECT_EQ(driver->openSpecialFile(longName.c_str(), OPEN_MODE_CREATE, FILE_TYPE_SOCKET, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(driver->getError(), (u32)ENAMETOOLONG);
  EXPECT_EQ(sh("ls -A " + quote(dir.path()) + " | wc -l"), "2");
}

TEST_F(HostDriverTest, ListingGivesEveryNameOfLsEscaped) {
  ASSERT_EQ(run("cd " + quote(dir.path()) + " && mkdir sub && printf abc > 'caf\xc3\xa9' && "
                "printf 12345 > 'two words' && : > 'a:b' && : > 'q?'")
                .status,
            0);
  IO_Dir* d = driver->openDirectory(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  IO_DirIterator* it = d->createIterator();
  std::set<std::string> names;
  std::map<std::string, u64> sizes;
  while (IO_DirEntry* e = it->next()) {
    names.insert(e->name);
    sizes[e->name] = e->size;
    if (std::string(e->name) == "sub") {
      EXPECT_EQ(e->type, (u32)FILE_TYPE_DIRECTORY);
    }
    delete e;
  }
  delete it;
  std::set<std::string> expected = {".", "..", "sub", "caf<c3><a9>", "two words", "a<3a>b", "q<3f>"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sh("ls -f " + quote(dir.path()) + " | wc -l"), std::to_string(expected.size()));
  EXPECT_EQ(sizes["two words"], 5u);

  // A listed name finds its entry; a name holding a separator reaches nothing.
  IO_DirEntry* e = d->findEntry("caf<c3><a9>");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 3u);
  EXPECT_EQ(std::to_string(e->id), statOf("%i", path("caf\xc3\xa9")));
  EXPECT_STREQ(e->name, "caf<c3><a9>");
  delete e;
  EXPECT_EQ(d->findEntry("sub<2f>..<2f>two words"), nullptr);
  EXPECT_EQ(driver->getError(), (u32)IO_ERROR_INVALID_NAME);
  driver->closeDirectory(d);

  // A listing whose directory vanished reports it at the first entry.
  d = driver->openDirectory(path("sub").c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(rmdir(path("sub").c_str()), 0);
  it = d->createIterator();
  EXPECT_EQ(it->next(), nullptr);
  EXPECT_EQ(driver->getError(), (u32)ENOENT);
  delete it;
  driver->closeDirectory(d);
}

// Names removed while a listing runs (other programs' files in a shared folder) are left
// out, and the listing goes on to every name still there.
TEST_F(HostDriverTest, AListingGoesOnPastNamesRemovedWhileItRuns) {
  std::string folder = path("busy");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (int i = 0; i < 60; i++) ASSERT_TRUE(qvtest::writeFile(folder + "/f" + std::to_string(i), "x", 1));
  IO_Dir* d = driver->openDirectory(folder.c_str());
  ASSERT_NE(d, nullptr);
  IO_DirIterator* it = d->createIterator();
  std::set<std::string> seen;
  IO_DirEntry* first = it->next();
  ASSERT_NE(first, nullptr);
  seen.insert(first->name);
  delete first;
  // The names not seen yet: the even ones go, the odd ones stay.
  std::set<std::string> kept;
  for (int i = 0; i < 60; i++) {
    std::string name = "f" + std::to_string(i);
    if (seen.count(name)) continue;
    if (i % 2 == 0)
      ASSERT_EQ(unlink((folder + "/" + name).c_str()), 0);
    else
      kept.insert(name);
  }
  while (IO_DirEntry* e = it->next()) {
    seen.insert(e->name);
    delete e;
  }
  EXPECT_EQ(driver->getError(), 0u);
  for (const std::string& name : kept) EXPECT_TRUE(seen.count(name)) << name << " was not listed";
  delete it;
  driver->closeDirectory(d);
}

TEST_F(HostDriverTest, AttributesAgainstStat) {
  std::string p = path("attr");
  ASSERT_TRUE(qvtest::writeFile(p, "x", 1));
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  T_FileAttributes* a = driver->getAttributes(p.c_str());
  ASSERT_NE(a, nullptr);
  std::ostringstream seen;
  seen << std::oct << a->mode << std::dec << " " << a->uid << " " << a->gid;
  EXPECT_EQ(seen.str(), statOf("%a %u %g", p));
  EXPECT_TRUE(a->hasUnixAttributes);
  delete a;

  T_FileAttributes unix(04751, 0, getuid(), getgid(), 0);
  EXPECT_TRUE(driver->setAttributes(p.c_str(), unix));
  EXPECT_EQ(statOf("%a", p), "4751");
  // A record without Unix attributes only takes the write bits away.
  T_FileAttributes dos;
  dos.setDos(true, false, false, false);
  EXPECT_TRUE(driver->setAttributes(p.c_str(), dos));
  EXPECT_EQ(statOf("%a", p), "4551");
  EXPECT_FALSE(driver->setAttributes(path("missing").c_str(), dos));
  EXPECT_EQ(driver->getError(), (u32)ENOENT);
}

TEST_F(HostDriverTest, DirectoriesAndTheCurrentDirectory) {
  EXPECT_TRUE(driver->makeDirectory(path("made/").c_str(), nullptr));
  EXPECT_EQ(statOf("%a %F", path("made")), "700 directory");
  EXPECT_FALSE(driver->makeDirectory(path("made").c_str(), nullptr));
  EXPECT_EQ(driver->getError(), (u32)EEXIST);

  char* before = getcwd(nullptr, 0);
  EXPECT_TRUE(driver->changeDirectory(path("made").c_str()));
  char* current = driver->getCurrentDirectory();
  EXPECT_EQ(std::string(current), sh("realpath " + quote(path("made"))));
  free(current);
  ASSERT_EQ(chdir(before), 0);
  free(before);

  EXPECT_TRUE(driver->removeDirectory(path("made/").c_str()));
  EXPECT_NE(access(path("made").c_str(), F_OK), 0);
}

TEST_F(HostDriverTest, SpaceQueriesAgreeWithStatF) {
  std::string out = sh("stat -f -c '%S %a %b' " + quote(dir.path()));
  unsigned long long block = 0, available = 0, total = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%llu %llu %llu", &block, &available, &total), 3);
  EXPECT_EQ(driver->getClusterSize(dir.path().c_str()), block);
  EXPECT_EQ(driver->getTotalSpace(dir.path().c_str()), block * total);
  // Free space moves while the suite runs: within a few megabytes.
  u64 free = driver->getFreeSpace(dir.path().c_str());
  EXPECT_LT((free > block * available ? free - block * available : block * available - free), 64ull << 20);
  EXPECT_EQ(driver->getFreeSpace(path("missing/x").c_str()), 0u);
  EXPECT_EQ(driver->getVolumeLabel(dir.path().c_str()), nullptr);
  EXPECT_EQ(driver->getError(), (u32)ENOSYS);
  EXPECT_EQ(driver->getCapabilities(), 0x3Fu);
}

// Volumes the host mounted tell their filesystem type; FAT ones their variant by cluster
// count. A kernel without one of the filesystems skips that case.
TEST_F(HostDriverTest, FilesystemTypeOfAHostMountedVolume) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mke2fs");
  struct Case {
    const char* mkfs;
    u32 type;
  } cases[] = {
      {"mkfs.fat -F 12 -s 1 -C IMG 2000", FS_TYPE_FAT12},   // about 3950 clusters
      {"mkfs.fat -F 32 -s 1 -C IMG 36000", FS_TYPE_FAT32},  // about 70000 clusters
      {"truncate -s 2M IMG && mke2fs -q -F IMG", FS_TYPE_EXT2},
  };
  int mounted = 0;
  for (const Case& c : cases) {
    std::string image = path("vol.img");
    std::string mnt = path("mnt");
    std::string mkfs = c.mkfs;
    for (size_t at; (at = mkfs.find("IMG")) != std::string::npos;) mkfs.replace(at, 3, quote(image));
    ASSERT_EQ(run("rm -f " + quote(image) + " && " + mkfs).status, 0) << mkfs;
    mkdir(mnt.c_str(), 0700);
    if (run("mount -o loop " + quote(image) + " " + quote(mnt)).status != 0) {
      std::cout << "kernel cannot mount: " << c.mkfs << "\n";
      continue;
    }
    mounted++;
    EXPECT_EQ(driver->getType(mnt.c_str()), c.type) << c.mkfs;
    // Owners cannot change on FAT: not a failure there.
    std::string f = mnt + "/x";
    ASSERT_TRUE(qvtest::writeFile(f, "x", 1));
    T_FileAttributes someone(0644, 0, 1234, 1234, 0);
    EXPECT_TRUE(driver->setAttributes(f.c_str(), someone)) << errorText();
    if (c.type == FS_TYPE_EXT2) {
      EXPECT_EQ(statOf("%u %g %a", f), "1234 1234 644");
    }
    run("umount " + quote(mnt));
  }
  if (mounted == 0) GTEST_SKIP() << "the kernel mounts none of the filesystems";
}

TEST(HostDriverRegistration, TheHostTypeAppliesOnlyWithoutASupport) {
  IO_Standard::registerType();
  const T_DriverType* type = DriverManager::getType(FS_TYPE_HOST);
  ASSERT_NE(type, nullptr);
  u8 notThis = 0;
  IO_Driver* d = type->create(nullptr, &notThis, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(notThis, 0);
  EXPECT_EQ(d->getStoredType(), (u32)FS_TYPE_HOST);
  EXPECT_STREQ(d->lineEnd(), "\n");
  IO_Driver* same = DriverManager::defaultDriver();
  EXPECT_EQ(same, d);
  DriverManager::release(same);
  DriverManager::release(d);
  EXPECT_EQ(DriverManager::indexOf(d), DriverManager::getCount());
}

}  // namespace

// The case table the Windows host driver runs under wine as well.
TEST_F(HostDriverTest, TheSharedHostFileCases) { hostcases::runAll(driver, dir.path()); }
