// The on-disk driver base over the fake driver: paths and their errors, the open tables,
// reading and in-place change over block lists, the dirty and inconsistent marks, and the
// directory iterators under inserts, removes and moves.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_driver.h"
#include "support/driver_manager.h"

using qvtest::FakeDir;
using qvtest::FakeDriver;
using qvtest::FakeRun;
using qvtest::FakeSlot;

namespace {

// Text returned by the driver is heap memory that the caller must free, so this copies it into a
// string first and then releases it. A null pointer becomes "<null>", which makes a comparison
// fail with a readable message instead of crashing, and free accepts null.
std::string take(char* text) {
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

// root: a.txt "hello", ro.txt (read-only), docs/{b.txt, sub/{c.txt}}, empty/, a/{b/, x/}
class DriverPaths : public ::testing::Test {
 protected:
  // The directory shape matters to the tests: /docs must not be empty, /empty must be, and /a/b
  // must have a sibling x so that "../x" can be followed.
  void SetUp() override {
    d = FakeDriver::create(512, 128);
    aTxt = d->addFile(d->rootId(), "a.txt", "hello");
    u64 ro = d->addFile(d->rootId(), "ro.txt", "r");
    d->object(ro).attributes = T_FileAttributes(0444, 0, 0, 0, 0);
    docs = d->addDirectory(d->rootId(), "docs");
    // 700 bytes need two blocks of 512, and RemoveFile relies on that count when it compares the
    // free blocks.
    d->addFile(docs, "b.txt", std::string(700, 'b'));
    sub = d->addDirectory(docs, "sub");
    d->addFile(sub, "c.txt", "c");
    empty = d->addDirectory(d->rootId(), "empty");
    u64 a = d->addDirectory(d->rootId(), "a");
    d->addDirectory(a, "b");
    d->addDirectory(a, "x");
  }
  // The check must come before the release, because the release destroys whatever is still open. A
  // test that forgets to close something is reported here.
  void TearDown() override {
    EXPECT_FALSE(d->hasOpenObjects());
    DriverManager::release(d);
  }
  // Every operation on names gives back every directory it opened.
  void expectNothingOpen(const std::string& what) {
    // The current directory does not count as open: this passes while it is /docs/sub. The driver
    // keeps it as an id and a text, and holds no open directory object for it.
    EXPECT_EQ(0u, d->openedDirCount()) << what << ": a directory stayed open";
    EXPECT_EQ(0u, d->openedFileCount()) << what << ": a file stayed open";
  }
  std::string current() { return take(d->getCurrentDirectory()); }

  FakeDriver* d;
  // Ids handed out while SetUp builds the tree. The root is 1 and can be written into a table as a
  // constant; the others are known only at run time.
  u64 aTxt, docs, sub, empty;
};

TEST_F(DriverPaths, OpenDirectoryWalksFromRootOrCurrent) {
  struct {
    const char* path;
    u64 id;  // 0: fails
    u32 error;
  } cases[] = {
      {"/", 1, 0},
      {"", 1, 0},  // the current directory
      {"/docs", 0, 0},
      {"/docs/", 0, 0},
      {"//docs//sub/", 0, 0},
      {"docs/sub", 0, 0},
      {"/docs/./sub", 0, 0},
      {"/docs/sub/..", 0, 0},
      {"/nope", 0, ENOENT},
      {"/nope/sub", 0, ENOENT},
      {"/a.txt", 0, ENOTDIR},
      {"/a.txt/x", 0, ENOTDIR},
  };
  // Parallel to the rows above, index by index: a nonzero entry is the directory that must be
  // opened, and 0 selects the failure branch. A new row needs its entry here at the same position,
  // since the loop bound comes from the table alone.
  const u64 ids[] = {1, 1, docs, docs, sub, sub, sub, docs, 0, 0, 0, 0};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    IO_Dir* dir = d->openDirectory(cases[i].path);
    if (ids[i]) {
      ASSERT_NE(nullptr, dir) << cases[i].path << ": " << d->errorText();
      EXPECT_EQ(ids[i], dir->getId()) << cases[i].path;
      // A count of one also for "docs/sub" shows that the directories walked through on the way
      // were closed again.
      EXPECT_EQ(1u, d->openedDirCount()) << cases[i].path;
      EXPECT_TRUE(d->closeDirectory(dir));
      // closeDirectory takes the pointer by reference and nulls it, so the caller is not left with
      // a dangling one.
      EXPECT_EQ(nullptr, dir);
    } else {
      EXPECT_EQ(nullptr, dir) << cases[i].path;
      EXPECT_EQ(cases[i].error, d->getError()) << cases[i].path << ": " << d->errorText();
    }
    expectNothingOpen(cases[i].path);
  }
  IO_Dir* none = nullptr;
  EXPECT_FALSE(d->closeDirectory(none));
  EXPECT_EQ((u32)EINVAL, d->getError());
}

TEST_F(DriverPaths, ParentDirectoryAndLastComponent) {
  struct {
    const char* path;
    const char* parent;
    const char* last;
    bool trailing;
    // Expected id of the opened parent. The root is 1, and 0 stands for docs, whose id is not a
    // constant.
    u64 id;
  } cases[] = {
      {"/docs/b.txt", "/docs", "b.txt", false, 0},
      {"/docs/sub/", "/docs", "sub", true, 0},
      {"/docs//sub//", "/docs", "sub", true, 0},
      {"/b.txt", "/", "b.txt", false, 1},
      {"b.txt", ".", "b.txt", false, 1},
      {"docs/b.txt", "docs", "b.txt", false, 0},
      {"/", "/", "", false, 1},
      {"///", "/", "", false, 1},
      {"", ".", "", false, 1},
  };
  for (auto& c : cases) {
    char* parent = nullptr;
    char* last = nullptr;
    // Starts as true so that the rows expecting false prove that the call writes the flag.
    bool trailing = true;
    Repertoire_Driver* dir = d->openParentDirectory(c.path, &parent, &last, &trailing);
    ASSERT_NE(nullptr, dir) << c.path;
    // The driver allocates parent and last for the caller, and take frees them while comparing.
    // For "/docs//sub//" they are "/docs" and "sub": repeated slashes vanish from both parts and
    // survive only as the trailing flag.
    EXPECT_EQ(c.parent, take(parent)) << c.path;
    EXPECT_EQ(c.last, take(last)) << c.path;
    EXPECT_EQ(c.trailing, trailing) << c.path;
    EXPECT_EQ(c.id ? c.id : docs, dir->getId()) << c.path;
    // closeDirectory needs an IO_Dir* variable it can null, and a Repertoire_Driver* variable
    // cannot bind to that reference, hence the copy.
    IO_Dir* asDir = dir;
    d->closeDirectory(asDir);
  }
  // Null output pointers are passed along with the null path, and the path is what gets reported,
  // with EINVAL.
  EXPECT_EQ(nullptr, d->openParentDirectory(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((u32)EINVAL, d->getError());
  // Without any capability even "/" is refused, with EPERM. The full set is put back afterwards.
  d->setCapabilities(0);
  EXPECT_EQ(nullptr, d->openParentDirectory("/", nullptr, nullptr, nullptr));
  EXPECT_EQ((u32)EPERM, d->getError());
  d->setCapabilities(FakeDriver::kAllCapabilities);
  expectNothingOpen("parents");
}

TEST_F(DriverPaths, ChangeDirectoryRewritesThePathText) {
  EXPECT_EQ("/", current());
  // The text is rebuilt from components, not joined: "/" plus "a//b/" gives "/a/b", and "../x"
  // from there drops b and appends x, giving "/a/x".
  EXPECT_TRUE(d->changeDirectory("a//b/"));
  EXPECT_EQ("/a/b", current());
  EXPECT_TRUE(d->changeDirectory("../x"));
  EXPECT_EQ("/a/x", current());
  EXPECT_TRUE(d->changeDirectory("./."));
  EXPECT_EQ("/a/x", current());
  EXPECT_TRUE(d->changeDirectory("/docs/sub"));
  EXPECT_EQ("/docs/sub", current());
  // Relative paths now start here.
  u32 type = 99;
  EXPECT_TRUE(d->getFileType("c.txt", type));
  EXPECT_EQ((u32)FILE_TYPE_REGULAR, type);
  EXPECT_TRUE(d->changeDirectory("../.."));
  EXPECT_EQ("/", current());
  EXPECT_EQ(1u, d->getCurrentDirectoryId());
  // The root has no "..": nothing changes.
  EXPECT_FALSE(d->changeDirectory(".."));
  EXPECT_EQ((u32)ENOENT, d->getError());
  EXPECT_EQ("/", current());
  // A refused change must leave both the text and the id as they were, so the next relative path
  // still starts at the root.
  EXPECT_FALSE(d->changeDirectory("/a.txt"));
  EXPECT_EQ((u32)ENOTDIR, d->getError());
  EXPECT_EQ("/", current());
  expectNothingOpen("cd");
}

// Absolute and relative changes in any order land where a walk by names from the root
// lands, however the previous change got there; a path through "." or ".." keeps looking
// those entries up (here a damaged ".." of /a/b that names docs).
TEST_F(DriverPaths, ChangeDirectoryLandsWhereTheNamesLead) {
  // Slot 1 of a directory is its ".." entry. Pointing it at docs makes a lookup of ".."
  // distinguishable from simply cutting the last name off the text, which would lead to /a.
  d->object(d->lookup("/a/b")).slots[1].object = docs;
  d->setCapabilities(FakeDriver::kAllCapabilities | IO_CAP_CASE_INSENSITIVE);
  struct {
    const char* path;
    bool ok;
    u32 error;
    const char* text;
    u64 id;  // 0: the directory the text names
  } steps[] = {
      {"/docs/sub", true, 0, "/docs/sub", 0},
      {"/docs", true, 0, "/docs", 0},
      {"sub", true, 0, "/docs/sub", 0},
      {"/docs/nope", false, ENOENT, "/docs/sub", 0},
      {"/docs/b.txt", false, ENOTDIR, "/docs/sub", 0},
      {"/docs/sub/c.txt/x", false, ENOTDIR, "/docs/sub", 0},
      {"/a//x/", true, 0, "/a/x", 0},
      {"/DOCS/Sub", true, 0, "/DOCS/Sub", sub},
      {"/docs", true, 0, "/docs", 0},
      {"/a/b", true, 0, "/a/b", 0},
      {"..", true, 0, "/a", docs},
      {"sub", true, 0, "/a/sub", sub},
      {"/a", true, 0, "/a", 0},
      {"x", true, 0, "/a/x", 0},
      {"/", true, 0, "/", 1},
      {"a/b", true, 0, "/a/b", 0},
      {"", true, 0, "/a/b", 0},
      // The damaged ".." of /a/b leads to docs, which holds no x.
      {"/a/b/../x", false, ENOENT, "/a/b", 0},
      {"/a/b", true, 0, "/a/b", 0},
  };
  // The rows depend on each other: each starts where the one before ended, so inserting or
  // reordering rows changes the meaning of those after it. Rows that fail repeat the text of the
  // row before.
  for (auto& s : steps) {
    EXPECT_EQ(s.ok, d->changeDirectory(s.path)) << s.path;
    if (!s.ok) {
      EXPECT_EQ(s.error, d->getError()) << s.path;
    }
    EXPECT_EQ(s.text, current()) << s.path;
    // Text and id are checked separately because they can part. From /a/b the damaged ".." gives
    // the text "/a" but the id of docs, and "sub" is then found in docs under the text "/a/sub".
    // The next step, the absolute "/a", must land in the real /a again, so the driver may not take
    // a directory it reached by ".." for the one its text names.
    EXPECT_EQ(s.id ? s.id : d->lookup(s.text), d->getCurrentDirectoryId()) << s.path;
    expectNothingOpen(s.path);
  }
}

// Down a chain one name at a time, then back up by absolute paths: four times the levels
// cost four times the lookups, not sixteen.
TEST(DriverPathDepth, WorkPerLevelDoesNotGrowWithDepth) {
  // Runs the whole walk, down and up, on a new driver and returns the directory opens plus entry
  // lookups divided by the depth, so results for different depths can be compared directly.
  auto perLevel = [](unsigned depth) {
    FakeDriver* d = FakeDriver::create(512, 16);
    u64 dir = d->rootId();
    // Each directory is created inside the one before it, all with the same name, so dir ends as
    // the id of the deepest level.
    for (unsigned i = 0; i < depth; i++) dir = d->addDirectory(dir, "d");
    std::vector<std::string> paths{"/"};
    for (unsigned i = 0; i < depth; i++) {
      EXPECT_TRUE(d->changeDirectory("d"));
      // The first level starts from an empty string because paths[0] is "/", and appending to that
      // would give "//d". Afterwards paths[i] holds i times "/d", for example "/d/d" for i = 2.
      paths.push_back((i ? paths.back() : std::string()) + "/d");
    }
    EXPECT_EQ(dir, d->getCurrentDirectoryId());
    // The decrement happens in the condition, so i runs from depth - 1 to 0: with depth 100 the
    // steps go from level 99 up to paths[0], the root. An unsigned counter tested with >= 0 would
    // not end.
    for (unsigned i = depth; i-- > 0;) {
      EXPECT_TRUE(d->changeDirectory(paths[i].c_str()));
      EXPECT_EQ(d->lookup(paths[i]), d->getCurrentDirectoryId()) << paths[i];
    }
    EXPECT_EQ(0u, d->openedDirCount());
    double work = double(d->directoryOpens + d->entryLookups) / depth;
    DriverManager::release(d);
    return work;
  };
  double shallow = perLevel(100), deep = perLevel(400);
  // Zero would mean that the counters recorded nothing, and the ratio below would then say
  // nothing.
  ASSERT_GT(shallow, 0);
  // Work proportional to the depth gives about equal values per level. If each change walked again
  // from the root, the value per level would be about four times larger at 400 than at 100; the
  // quarter of slack covers fixed costs without hiding that.
  EXPECT_LT(deep, shallow * 1.25) << shallow << " then " << deep;
}

// Several rows have more than one thing to object to, and the expected code fixes which one is
// reported. A trailing slash gives EINVAL whether the name is a file or a directory, and
// FILE_TYPE_DIRECTORY is refused with EINVAL although /docs is one. Truncating does not create a
// missing file, and creating does not make a missing parent.
TEST_F(DriverPaths, OpenFileModesAndErrors) {
  struct {
    const char* path;
    u32 mode;
    u32 type;
    const char* stream;
    u32 error;  // 0: opens
  } cases[] = {
      {"/a.txt", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, 0},
      {"/docs/b.txt", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, 0},
      {"docs/sub/c.txt", OPEN_MODE_APPEND, FILE_TYPE_REGULAR, nullptr, 0},
      {"/docs/", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, EINVAL},
      {"/a.txt/", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, EINVAL},
      {"/", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, EINVAL},
      {"/docs", OPEN_MODE_READ, FILE_TYPE_DIRECTORY, nullptr, EINVAL},
      {"/docs", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, IO_ERROR_WRONG_TYPE},
      {"/a.txt", OPEN_MODE_READ, FILE_TYPE_SYMLINK, nullptr, IO_ERROR_WRONG_TYPE},
      {"/missing", OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, ENOENT},
      {"/missing", OPEN_MODE_TRUNCATE, FILE_TYPE_REGULAR, nullptr, ENOENT},
      {"/nodir/missing", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, ENOENT},
      {"/a.txt", 5, FILE_TYPE_REGULAR, nullptr, IO_ERROR_OPEN_MODE},
      {"/a.txt", OPEN_MODE_READ, FILE_TYPE_REGULAR, "stream", IO_ERROR_NO_STREAM},
  };
  for (auto& c : cases) {
    IO_File* f = d->openFile(c.path, c.mode, c.type, c.stream, nullptr, nullptr);
    if (c.error == 0) {
      ASSERT_NE(nullptr, f) << c.path << ": " << d->errorText();
      // Append starts at the end of the existing content: c.txt holds one byte, so the position is
      // 1. The other modes start at 0.
      EXPECT_EQ(c.mode == OPEN_MODE_APPEND ? f->getSize() : 0u, f->getPosition()) << c.path;
      EXPECT_EQ(1u, d->openedFileCount());
      EXPECT_TRUE(d->closeFile(f));
      EXPECT_EQ(nullptr, f);
    } else {
      EXPECT_EQ(nullptr, f) << c.path;
      EXPECT_EQ(c.error, d->getError()) << c.path << " mode " << c.mode << ": " << d->errorText();
    }
    expectNothingOpen(c.path);
  }
  // The rows that succeed open for reading, modifying or appending, and the opening alone does not
  // mark the volume. Neither do the truncate and create rows, which fail.
  EXPECT_TRUE(d->dirtyMarks().empty()) << "nothing written, nothing marked";
}

TEST_F(DriverPaths, OpenModesNeedTheirCapabilities) {
  struct {
    u32 mode;
    u32 missing;
  } cases[] = {{OPEN_MODE_READ, IO_CAP_READ},
               {OPEN_MODE_MODIFY, IO_CAP_MODIFY},
               {OPEN_MODE_APPEND, IO_CAP_WRITE},
               {OPEN_MODE_TRUNCATE, IO_CAP_WRITE},
               {OPEN_MODE_CREATE, IO_CAP_CREATE}};
  for (auto& c : cases) {
    // Built from the full set in each round, so the bit withheld in the round before is back and
    // just one capability is lacking.
    d->setCapabilities(FakeDriver::kAllCapabilities & ~c.missing);
    EXPECT_EQ(nullptr, d->openRegularFile("/a.txt", c.mode, nullptr, nullptr)) << c.mode;
    EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError()) << c.mode;
  }
  d->setCapabilities(FakeDriver::kAllCapabilities | IO_CAP_STREAMS);
  IO_File* f = d->openRegularFile("/a.txt", OPEN_MODE_READ, "s", nullptr);
  EXPECT_EQ(nullptr, f);  // allowed by the driver, but the file has no such stream
  EXPECT_EQ((u32)IO_ERROR_NO_STREAM, d->getError());
  expectNothingOpen("stream open closes the file again");
  // The file exists, yet the answer is EINVAL and not IO_ERROR_WRONG_TYPE, which openFile gives
  // when the entry has a different type than the one asked for.
  EXPECT_EQ(nullptr, d->openDeviceFile("/a.txt", 0, FILE_TYPE_FIFO, nullptr, nullptr));
  EXPECT_EQ((u32)EINVAL, d->getError());
  EXPECT_EQ(nullptr, d->openSpecialFile("/a.txt", 0, FILE_TYPE_CHAR_DEVICE, nullptr, nullptr));
  EXPECT_EQ((u32)EINVAL, d->getError());
}

TEST_F(DriverPaths, CreateAndTruncateEmptyTheFileAndMarkTheVolume) {
  // Creating over an existing name empties that file and keeps its object: after the close, the id
  // taken in SetUp has size 0.
  IO_File* f = d->openRegularFile("/a.txt", OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(nullptr, f) << d->errorText();
  EXPECT_EQ(0u, f->getSize());
  // dirtyMarks is the log of marks sent to the volume, true for dirty and false for clean. One
  // entry means that emptying the file marked the volume once.
  EXPECT_EQ(std::vector<bool>{true}, d->dirtyMarks());
  // A second open of an open file is refused.
  EXPECT_EQ(nullptr, d->openRegularFile("/a.txt", OPEN_MODE_READ, nullptr, nullptr));
  EXPECT_STREQ("file is already opened", d->errorText());
  EXPECT_FALSE(d->removeFile("/a.txt"));
  EXPECT_EQ((u32)IO_ERROR_ALREADY_OPENED, d->getError());
  EXPECT_TRUE(d->closeFile(f));
  EXPECT_EQ(0u, d->object(aTxt).size);

  // A new file is created in its directory and registered as open.
  f = d->openRegularFile("/docs/new.bin", OPEN_MODE_CREATE, nullptr, "NEW.BIN");
  ASSERT_NE(nullptr, f) << d->errorText();
  // The counter is above zero while a change is in progress. Back at 0, the creation has finished
  // its update, and a flush may treat the state as whole.
  EXPECT_EQ(0u, d->getUpdateCounter());
  EXPECT_EQ(1u, d->openedFileCount());
  EXPECT_EQ(3u, f->write("xyz", 3));
  EXPECT_TRUE(d->closeFile(f));
  u64 created = d->lookup("/docs/new.bin");
  ASSERT_NE(0u, created);
  // The size is read from the object on the volume after the close, so it shows that the three
  // bytes were recorded there and not just in the file object.
  EXPECT_EQ(3u, d->object(created).size);

  // Creation refused without the capability.
  d->setCapabilities(FakeDriver::kAllCapabilities & ~IO_CAP_CREATE);
  EXPECT_EQ(nullptr, d->openRegularFile("/docs/other", OPEN_MODE_CREATE, nullptr, nullptr));
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
}

TEST_F(DriverPaths, RemoveAndMakeDirectories) {
  // Held open across the table so that /docs/sub is refused as already opened. /docs itself is
  // refused for its content, with ENOTEMPTY.
  IO_Dir* open = d->openDirectory("/docs/sub");
  struct {
    const char* path;
    u32 error;
  } cases[] = {
      {"..", EINVAL},
      {"/docs/..", EINVAL},
      {"/docs/.", EINVAL},
      {"/", EINVAL},
      {"/nope", ENOENT},
      {"/a.txt", ENOTDIR},
      {"/docs/sub", IO_ERROR_ALREADY_OPENED},
      {"/docs", ENOTEMPTY},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(d->removeDirectory(c.path)) << c.path;
    EXPECT_EQ(c.error, d->getError()) << c.path << ": " << d->errorText();
  }
  d->closeDirectory(open);
  // Being the current directory protects /a/b by its own check: nothing has it open, so the code
  // is EBUSY and not IO_ERROR_ALREADY_OPENED. Moving back to the root ends that protection.
  EXPECT_TRUE(d->changeDirectory("/a/b"));
  EXPECT_FALSE(d->removeDirectory("/a/b"));
  EXPECT_EQ((u32)EBUSY, d->getError());
  EXPECT_TRUE(d->changeDirectory("/"));
  // The refusals come before the volume is marked. A request that changes nothing must not leave
  // it dirty.
  EXPECT_TRUE(d->dirtyMarks().empty());

  // A trailing slash is accepted where the name is a directory, while removeFile and openFile
  // refuse it.
  EXPECT_TRUE(d->removeDirectory("/empty/")) << d->errorText();
  EXPECT_EQ(0u, d->lookup("/empty"));
  EXPECT_EQ(std::vector<bool>{true}, d->dirtyMarks());

  EXPECT_TRUE(d->makeDirectory("/docs/made", nullptr)) << d->errorText();
  u32 type = 99;
  EXPECT_TRUE(d->getFileType("/docs/made/", type));
  EXPECT_EQ((u32)FILE_TYPE_DIRECTORY, type);
  EXPECT_FALSE(d->makeDirectory("/docs/made", nullptr));
  EXPECT_EQ((u32)EEXIST, d->getError());
  // The root has no last component, so there is no name to create, and the answer is EINVAL and
  // not EEXIST.
  EXPECT_FALSE(d->makeDirectory("/", nullptr));
  EXPECT_EQ((u32)EINVAL, d->getError());
  EXPECT_EQ(0u, d->getUpdateCounter());
  // An operation on names that lacks its capability answers ENOSYS, unlike opening a file, which
  // answers IO_ERROR_OPEN_MODE. Removing files and removing directories depend on the same
  // capability.
  d->setCapabilities(FakeDriver::kAllCapabilities & ~(IO_CAP_MAKE_DIRECTORY | IO_CAP_REMOVE));
  EXPECT_FALSE(d->makeDirectory("/docs/other", nullptr));
  EXPECT_EQ((u32)ENOSYS, d->getError());
  EXPECT_FALSE(d->removeDirectory("/docs/made"));
  EXPECT_EQ((u32)ENOSYS, d->getError());
  EXPECT_FALSE(d->removeFile("/a.txt"));
  EXPECT_EQ((u32)ENOSYS, d->getError());
  expectNothingOpen("directories");
}

TEST_F(DriverPaths, RemoveFile) {
  // Taken before the refused removals, so the final comparison also shows that those freed
  // nothing.
  u64 before = d->freeBlockCount();
  struct {
    const char* path;
    u32 error;
  } cases[] = {{"/docs", EISDIR}, {"/a.txt/", EINVAL}, {"/nope", ENOENT}, {"/docs/", EINVAL}};
  for (auto& c : cases) {
    EXPECT_FALSE(d->removeFile(c.path)) << c.path;
    EXPECT_EQ(c.error, d->getError()) << c.path;
  }
  EXPECT_TRUE(d->removeFile("/docs/b.txt"));
  EXPECT_EQ(0u, d->lookup("/docs/b.txt"));
  // The 700 bytes of b.txt filled two blocks of 512, and both come back.
  EXPECT_EQ(before + 2, d->freeBlockCount());
  expectNothingOpen("remove");
}

TEST_F(DriverPaths, TypesAttributesAndAccess) {
  u32 type = 99;
  EXPECT_TRUE(d->getFileType("/", type));
  EXPECT_EQ((u32)FILE_TYPE_DIRECTORY, type);
  EXPECT_TRUE(d->getFileType("/a.txt", type));
  EXPECT_EQ((u32)FILE_TYPE_REGULAR, type);
  EXPECT_FALSE(d->getFileType("/a.txt/", type));
  EXPECT_EQ((u32)ENOTDIR, d->getError());
  // The failed call overwrites the FILE_TYPE_REGULAR left by the one before, so a caller that
  // ignores the result does not go on with an old type.
  EXPECT_EQ((u32)FILE_TYPE_UNKNOWN, type);
  EXPECT_FALSE(d->getFileType("/nope", type));
  EXPECT_EQ((u32)ENOENT, d->getError());

  // The bits are requirements that must hold together. ACCESS_DIRECTORY asks that the path be a
  // directory, so a file fails it with ENOTDIR, while a permission that is lacking gives EACCES,
  // as writing does for ro.txt with mode 0444.
  struct {
    const char* path;
    u32 bits;
    u32 error;  // 0: allowed
  } access[] = {
      {"/a.txt", ACCESS_READ, 0},
      {"/a.txt", ACCESS_READ | ACCESS_WRITE, 0},
      {"/ro.txt", ACCESS_READ, 0},
      {"/ro.txt", ACCESS_WRITE, EACCES},
      {"/a.txt", ACCESS_EXECUTE, EACCES},
      {"/a.txt", ACCESS_DIRECTORY, ENOTDIR},
      {"/a.txt/", ACCESS_READ, ENOTDIR},
      {"/docs", ACCESS_DIRECTORY | ACCESS_READ, 0},
      {"/", ACCESS_DIRECTORY | ACCESS_WRITE, 0},
      {"/nope", ACCESS_READ, ENOENT},
  };
  for (auto& c : access) {
    EXPECT_EQ(c.error == 0, d->checkAccess(c.path, c.bits)) << c.path << " " << c.bits;
    if (c.error) {
      EXPECT_EQ(c.error, d->getError()) << c.path << " " << c.bits;
    }
  }
  // The file's own mode allows writing, as the table showed, but a driver without write capability
  // still denies it. Reading is not affected.
  d->setCapabilities(IO_CAP_READ | IO_CAP_ON_DISK);
  EXPECT_FALSE(d->checkAccess("/a.txt", ACCESS_WRITE));
  EXPECT_EQ((u32)EACCES, d->getError());
  EXPECT_TRUE(d->checkAccess("/a.txt", ACCESS_READ));

  // Attributes: setting needs write capability.
  T_FileAttributes ro(0400, 0, 5, 6, 0);
  EXPECT_FALSE(d->setAttributes("/a.txt", ro));
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
  d->setCapabilities(FakeDriver::kAllCapabilities);
  EXPECT_TRUE(d->setAttributes("/a.txt", ro)) << d->errorText();
  EXPECT_EQ(0u, d->getUpdateCounter());
  // The attributes come back as a new object that the caller deletes.
  T_FileAttributes* got = d->getAttributes("/a.txt");
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0400u, got->mode);
  EXPECT_EQ(5u, got->uid);
  delete got;
  EXPECT_FALSE(d->setAttributes("/a.txt/", ro));
  EXPECT_EQ((u32)ENOTDIR, d->getError());
  EXPECT_EQ(nullptr, d->getAttributes("/a.txt/"));
  EXPECT_EQ((u32)ENOTDIR, d->getError());
  // The start directory itself is its "." entry.
  EXPECT_TRUE(d->setAttributes("/", T_FileAttributes(0700, 0, 0, 0, 0)));
  got = d->getAttributes("/");
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0700u, got->mode);
  delete got;
  EXPECT_EQ(nullptr, d->getAttributes("/nope"));
  EXPECT_EQ((u32)ENOENT, d->getError());
  expectNothingOpen("attributes");
}

TEST_F(DriverPaths, OpenDirectoriesAreSharedAndCounted) {
  // Opening the same id twice gives the same object with two references, which is why the table
  // counts one directory. Callers must still close once per open.
  Repertoire_Driver* one = d->openDirectoryById(docs);
  Repertoire_Driver* two = d->openDirectoryById(docs);
  EXPECT_EQ(one, two);
  EXPECT_EQ(1u, d->openedDirCount());
  // Two variables for one object: the first close nulls only the variable it was given, so b still
  // points to the live directory and can give back the second reference.
  IO_Dir* a = one;
  IO_Dir* b = two;
  EXPECT_TRUE(d->closeDirectoryObject(a));
  EXPECT_EQ(nullptr, a);
  EXPECT_EQ(1u, d->openedDirCount());  // one reference left
  EXPECT_TRUE(d->hasOpenObjects());
  EXPECT_TRUE(d->closeDirectoryObject(b));
  EXPECT_FALSE(d->hasOpenObjects());
  // A directory outside the table is closed and deleted at once.
  IO_Dir* loose = new FakeDir(d, docs);
  EXPECT_TRUE(d->closeDirectory(loose));
  EXPECT_EQ(nullptr, loose);
}

TEST(DriverLife, DestructionDeletesWhatWasNeverClosed) {
  FakeDriver* d = FakeDriver::create(512, 16);
  u64 dir = d->addDirectory(d->rootId(), "dir");
  d->addFile(dir, "f", "data");
  IO_File* f = d->openRegularFile("/dir/f", OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  IO_Dir* open = d->openDirectory("/dir");
  ASSERT_NE(nullptr, open);
  // The iterator belongs to the caller and may outlive its directory. After the release f and open
  // are dangling, but it can still be asked for an entry, answers with the end, and must be
  // deleted here.
  IO_DirIterator* it = open->createIterator();
  EXPECT_TRUE(d->hasOpenObjects());
  DriverManager::release(d);  // file and directory go; the iterator loses its directory
  EXPECT_EQ(nullptr, it->next());
  delete it;
}

TEST(DriverLife, ReferencesAndSupportUses) {
  FakeDriver* d = FakeDriver::create(512, 16);
  // create hands out one reference and acquire adds a second. The first release therefore answers
  // false and the last one true, after which d must not be used.
  EXPECT_EQ(d, d->acquire());
  EXPECT_FALSE(d->release());
  EXPECT_STREQ("\r\n", d->lineEnd());
  EXPECT_EQ(512u, d->getClusterSize("/"));
  EXPECT_TRUE(d->release());
}

TEST(DriverLife, ErrorTextsOfTheBase) {
  struct {
    u32 code;
    const char* text;
  } cases[] = {
      {0x20000, "bad sector on read"},
      {0x20001, "bad sector on write"},
      {0x20002, "file read does not complete"},
      {0x20003, "file modification does not complete"},
      {0x20004, "file write does not complete"},
      {0x20005, "not 0 value found on sparse data initialization"},
      {0x20006, "directory with sparse content"},
      {0x20007, "directory with uninitialized content"},
      {0x20008, "invalid sector size"},
      {0x20009, "driver is in read-only mode"},
      // Other families go to the interface's table.
      {ENOTEMPTY, "directory not empty"},
      {0x1000C, "file is already opened"},
      {0, "no error"},
  };
  FakeDriver* d = FakeDriver::create(512, 16);
  // One driver serves all rows, so errorText has to follow the code set last. The last row returns
  // to 0, which must give "no error" and not the text of the row before.
  for (auto& c : cases) {
    d->setError(c.code);
    EXPECT_STREQ(c.text, d->errorText()) << std::hex << c.code;
  }
  d->setError(0x2000A);  // past the family: the C library's text of the number
  // Asked from the C library at run time because the wording for an unknown number differs between
  // platforms.
  EXPECT_EQ(std::string(strerror(0x2000A)), d->errorText());
  DriverManager::release(d);
}

// --- dirty and inconsistent marks -----------------------------------------------------------

TEST(DriverMarks, DirtyAndInconsistentStateMachine) {
  FakeDriver* d = FakeDriver::create(512, 16);
  d->clearDirty();  // clean: nothing to write
  EXPECT_TRUE(d->dirtyMarks().empty());
  d->markDirty();
  // The second call finds the driver dirty and sends no mark: the log below holds a single true
  // before the false of clearDirty.
  d->markDirty();  // once only
  EXPECT_TRUE(d->isDirty());
  d->clearDirty();
  EXPECT_FALSE(d->isDirty());
  EXPECT_EQ((std::vector<bool>{true, false}), d->dirtyMarks());

  // The mark cannot be written: the change is refused, the driver is inconsistent, and
  // stays dirty for good; every later mark and flush answers the failure.
  d->setDirtyMarkFails(true);
  EXPECT_FALSE(d->markDirty());
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE, d->getError());
  EXPECT_TRUE(d->isDirty());
  EXPECT_TRUE(d->isInconsistent());
  d->setDirtyMarkFails(false);
  // Cleared so that the code checked after the next call was set by that call and is not left
  // over.
  d->clearError();
  EXPECT_FALSE(d->markDirty());
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE, d->getError());
  d->clearError();
  EXPECT_FALSE(d->clearDirty());
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE, d->getError());
  EXPECT_TRUE(d->isDirty());
  // The three refused calls together added a single true. Once the mark has failed, later calls
  // answer from the remembered error without touching the volume, and no clean mark is sent
  // although writing would work again.
  EXPECT_EQ((std::vector<bool>{true, false, true}), d->dirtyMarks());
  DriverManager::release(d);

  // Clearing the mark fails: both flags stay.
  d = FakeDriver::create(512, 16);
  d->markDirty();
  d->setDirtyMarkFails(true);
  // The volume still carries its dirty mark when the clean one cannot be written, so the flag in
  // memory has to stay set to match it.
  d->clearDirty();
  EXPECT_TRUE(d->isDirty());
  EXPECT_TRUE(d->isInconsistent());
  DriverManager::release(d);

  // markInconsistent marks the volume first.
  d = FakeDriver::create(512, 16);
  d->markInconsistent();
  EXPECT_TRUE(d->isDirty());
  EXPECT_TRUE(d->isInconsistent());
  EXPECT_EQ(std::vector<bool>{true}, d->dirtyMarks());
  DriverManager::release(d);
}

TEST(DriverMarks, FlushDuringAnUpdateMakesTheDriverInconsistent) {
  FakeDriver* d = FakeDriver::create(512, 16);
  d->addFile(d->rootId(), "f", "abc");
  IO_File* f = d->openRegularFile("/f", OPEN_MODE_MODIFY, nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_TRUE(d->flush());
  EXPECT_FALSE(d->isInconsistent());
  // Stands in for a change that is half done: flushing now puts a state on the volume that may not
  // fit together.
  d->raiseUpdateCounter();
  EXPECT_TRUE(d->flush());  // every flush succeeded...
  EXPECT_TRUE(d->isInconsistent());  // ...but the state was not whole
  d->lowerUpdateCounter();
  d->closeFile(f);
  DriverManager::release(d);

  // A failing flush of an open object gives its code and false.
  d = FakeDriver::create(512, 16);
  d->addFile(d->rootId(), "f", "abc");
  f = d->openRegularFile("/f", OPEN_MODE_MODIFY, nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  IO_File* closedAlready = f;
  // Closes the file object itself without taking it out of the driver's table. The driver's flush
  // still reaches it, and the closed file refuses with IO_ERROR_OPEN_MODE.
  ASSERT_TRUE(f->close());
  EXPECT_FALSE(d->flush());
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
  EXPECT_TRUE(d->isInconsistent());
  (void)closedAlready;
  DriverManager::release(d);  // deletes the file left in the table
}

TEST(DriverMarks, TheCleanMarkWaitsForTheChangeInProgress) {
  // The exit flush of a signal that came in the middle of a change.
  FakeDriver* d = FakeDriver::create(512, 16);
  EXPECT_TRUE(d->markDirty());
  d->raiseUpdateCounter();
  // A clean mark sent now would declare a half-changed volume whole, so the request is refused and
  // the driver becomes inconsistent.
  EXPECT_FALSE(d->clearDirty());
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE_INCOMPLETE, d->getError());
  EXPECT_TRUE(d->isDirty());
  EXPECT_TRUE(d->isInconsistent());
  d->lowerUpdateCounter();
  // The change never finished: the volume keeps its mark for good.
  EXPECT_FALSE(d->clearDirty());
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE_INCOMPLETE, d->getError());
  EXPECT_EQ(std::vector<bool>{true}, d->dirtyMarks());
  DriverManager::release(d);
}

TEST(DriverMarks, FileFlushDuringItsOwnUpdate) {
  // A file in the middle of changing its own metadata (a FAT entry, an inode).
  class BusyFile : public qvtest::FakeFile {
   public:
    using FakeFile::FakeFile;
    // updateCounter cannot be reached from the test, so the subclass raises it, leaving the file
    // in the state it has midway through its own change.
    void beginUpdate() { updateCounter++; }
  };
  FakeDriver* d = FakeDriver::create(512, 16);
  u64 id = d->addFile(d->rootId(), "f", "abc");
  // Built by hand with size 3 for "abc" and not entered in the driver's table, so the test flushes
  // and closes it directly.
  BusyFile f(d, OPEN_MODE_MODIFY, id, 3, d->blockListOf(id));
  EXPECT_TRUE(f.flush());
  EXPECT_FALSE(d->isInconsistent());
  f.beginUpdate();
  // The flush itself works, so it answers true. The damage is reported through the driver, because
  // the metadata just written may be half changed.
  EXPECT_TRUE(f.flush());
  EXPECT_TRUE(d->isInconsistent());
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(f.isClosed());
  EXPECT_FALSE(f.flush());
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
  DriverManager::release(d);
}

// --- reading and changing files over block lists --------------------------------------------

class GenericFile : public ::testing::Test {
 protected:
  static constexpr u64 B = 512;
  void SetUp() override {
    d = FakeDriver::create(B, 64);
    // logical 0-1 data (10, 11), 2-3 hole, 4 never written (20), 5 data (30); 100 bytes in 5.
    for (u64 b : {10, 11, 20, 30})
      for (u32 i = 0; i < B; i++) pattern[b].push_back((u8)(b * 7 + i * 13));
    // Block 20 gets nonzero content although its run counts as never written. If a read returned
    // what is on the disk there instead of zeros, the comparison would fail.
    for (u64 b : {10, 11, 20, 30}) d->putBlock(b, std::string(pattern[b].begin(), pattern[b].end()));
    // 5 * 512 + 100 = 2660 bytes, so the last block is used in part.
    size = 5 * B + 100;
    d->addFileWithRuns(d->rootId(), "f", size,
                       {{FakeRun::DATA, 10, 2}, {FakeRun::HOLE, 0, 2},
                        {FakeRun::UNINITIALIZED, 20, 1}, {FakeRun::DATA, 30, 1}});
    for (u64 i = 0; i < size; i++) {
      u64 logical = i / B, off = i % B;
      // Stays zero for logical blocks 2 to 4, that is bytes 1024 to 2559: the hole and the
      // never-written run both read as zeros.
      u8 v = 0;
      if (logical == 0) v = pattern[10][off];
      if (logical == 1) v = pattern[11][off];
      if (logical == 5) v = pattern[30][off];
      expected.push_back(v);
    }
  }
  void TearDown() override { DriverManager::release(d); }
  IO_File* open(u32 mode) {
    IO_File* f = d->openRegularFile("/f", mode, nullptr, nullptr);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_NE(nullptr, f) << d->errorText();
    return f;
  }

  FakeDriver* d;
  std::map<u64, std::vector<u8>> pattern;
  std::vector<u8> expected;
  u64 size;
};

TEST_F(GenericFile, ReadsDataHolesAndNeverWrittenRuns) {
  IO_File* f = open(OPEN_MODE_READ);
  struct {
    u64 position;
    u64 length;
  } cases[] = {{0, 5 * B + 100}, {0, 1}, {511, 2}, {100, 1500}, {1024, 1024}, {2000, 700},
               {2048, 512},      {2559, 1}, {2600, 5000}, {0, 1024}, {700, 324}};
  for (auto& c : cases) {
    ASSERT_TRUE(f->seek(c.position));
    // The 16 extra bytes keep the filler 0xAA, so got[n] is a valid element even when the whole
    // length was read, and it shows any write past the end.
    std::vector<u8> got(c.length + 16, 0xAA);
    size_t n = f->read(got.data(), c.length);
    // Reading is cut at the file's end: 2600+5000 gives 60 bytes. Such a short read is not an
    // error, so the error code must stay 0.
    u64 want = std::min<u64>(c.length, size - c.position);
    ASSERT_EQ(want, n) << c.position << "+" << c.length << ": " << d->errorText();
    EXPECT_EQ(0u, d->getError());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + (long)n, expected.begin() + (long)c.position))
        << c.position << "+" << c.length;
    EXPECT_EQ(0xAA, got[n]) << "wrote past what it returned";
    EXPECT_EQ(c.position + n, f->getPosition());
  }
  // Whole blocks go in one transfer straight into the buffer.
  d->clearCalls();
  ASSERT_TRUE(f->seek(0));
  std::vector<u8> two(2 * B);
  EXPECT_EQ(2 * B, f->read(two.data(), 2 * B));
  // Logical blocks 0 and 1 lie side by side on the disk as 10 and 11, so a single call with count
  // 2 covers them.
  ASSERT_EQ(1u, d->calls().size());
  EXPECT_EQ(10u, d->calls()[0].first);
  EXPECT_EQ(2u, d->calls()[0].count);

  // At the end: nothing, and no error; past it the seek fails.
  ASSERT_TRUE(f->seek(size));
  EXPECT_EQ(0u, f->read(two.data(), 10));
  EXPECT_EQ(0u, d->getError());
  // The position may equal the size but not exceed it.
  EXPECT_FALSE(f->seek(size + 1));
  EXPECT_STREQ("try to seek after end of file", d->errorText());
  EXPECT_EQ(0u, f->read(two.data(), 0));
  d->closeFile(f);
}

TEST_F(GenericFile, ReadStopsAtTheFirstFailure) {
  IO_File* f = open(OPEN_MODE_READ);
  d->failReadBlock(11);
  std::vector<u8> buf(B + 88);
  // A failure after some progress gives both a short count and an error, so a caller must look at
  // the error as well. The position moves by what was delivered: 512 of the 600 bytes.
  EXPECT_EQ(B, f->read(buf.data(), B + 88));  // block 10 whole, then block 11 fails
  EXPECT_EQ((u32)DRIVER_ERROR_READ, d->getError());
  EXPECT_EQ(B, f->getPosition());
  d->closeFile(f);

  // A list shorter than the size: the read stops where the blocks end.
  d->addFileWithRuns(d->rootId(), "short", 3 * B, {{FakeRun::DATA, 10, 1}});
  f = d->openRegularFile("/short", OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  std::vector<u8> all(3 * B);
  EXPECT_EQ(B, f->read(all.data(), 3 * B));
  EXPECT_STREQ("file read does not complete", d->errorText());
  // The seek is checked against the size, not the blocks, and so it succeeds. A read that starts
  // beyond the blocks delivers nothing and gives IO_ERROR_READ_PAST_END, not the incomplete code
  // of the read above.
  ASSERT_TRUE(f->seek(B + 5));
  EXPECT_EQ(0u, f->read(all.data(), 10));
  EXPECT_EQ((u32)IO_ERROR_READ_PAST_END, d->getError());
  d->closeFile(f);
}

TEST_F(GenericFile, ModifyChangesBytesInPlace) {
  IO_File* f = open(OPEN_MODE_MODIFY);
  // A partial block: read, changed, written back.
  ASSERT_TRUE(f->seek(B - 2));
  d->clearCalls();
  EXPECT_EQ(4u, f->modify("WXYZ", 4));
  EXPECT_EQ(B + 2, f->getPosition());
  // Bytes 510 to 513 touch two blocks, and each is read and then written, which makes four calls.
  // Without the read the untouched bytes would be lost, which the check of the third byte of block
  // 11 guards.
  ASSERT_EQ(4u, d->calls().size());
  EXPECT_EQ('r', d->calls()[0].kind);
  EXPECT_EQ('w', d->calls()[1].kind);
  memcpy(expected.data() + B - 2, "WXYZ", 4);
  EXPECT_EQ('W', d->block(10)[B - 2]);
  EXPECT_EQ('Z', d->block(11)[1]);
  EXPECT_EQ(pattern[11][2], d->block(11)[2]);

  // Whole blocks in one write.
  std::vector<u8> whole(2 * B, 0x5A);
  ASSERT_TRUE(f->seek(0));
  d->clearCalls();
  EXPECT_EQ(2 * B, f->modify(whole.data(), 2 * B));
  // Blocks that are replaced entirely need no read first, and the two neighbours go out in one
  // write.
  ASSERT_EQ(1u, d->calls().size());
  EXPECT_EQ('w', d->calls()[0].kind);
  EXPECT_EQ(2u, d->calls()[0].count);
  EXPECT_EQ(std::vector<u8>(B, 0x5A), d->block(11));

  // Zeros into the hole and the never-written run: accepted, nothing written.
  std::vector<u8> zeros(3 * B, 0);
  ASSERT_TRUE(f->seek(2 * B));
  d->clearCalls();
  // Bytes 1024 to 2559 already read as zeros, so writing zeros there changes nothing and needs no
  // block. The run must remain a hole.
  EXPECT_EQ(3 * B, f->modify(zeros.data(), 3 * B));
  EXPECT_TRUE(d->calls().empty());
  EXPECT_EQ(FakeRun::HOLE, d->object(d->lookup("/f")).runs[1].kind);

  // Anything else there fails.
  ASSERT_TRUE(f->seek(2 * B + 10));
  EXPECT_EQ(0u, f->modify("x", 1));
  EXPECT_EQ((u32)DRIVER_ERROR_SPARSE_NOT_ZERO, d->getError());
  ASSERT_TRUE(f->seek(4 * B));
  EXPECT_EQ(0u, f->modify("x", 1));
  EXPECT_EQ((u32)DRIVER_ERROR_SPARSE_NOT_ZERO, d->getError());
  EXPECT_EQ(pattern[20], d->block(20));  // never written stays never written

  // Across data and hole: the data part is changed, then the hole refuses.
  ASSERT_TRUE(f->seek(2 * B - 1));
  // Position 1023 is the last byte of block 11. One q fits there, the second meets the hole, and
  // the return value 1 tells the caller where it stopped.
  EXPECT_EQ(1u, f->modify("qq", 2));
  EXPECT_EQ('q', d->block(11)[B - 1]);
  EXPECT_EQ(2 * B, f->getPosition());

  // Past the end: refused, nothing changed.
  ASSERT_TRUE(f->seek(size - 1));
  std::vector<u8> last = d->block(30);
  // modify cannot extend the file, and it refuses the whole request instead of shortening it. The
  // position stays too, so the single byte below goes to offset 2659, which is byte 99 of block
  // 30.
  EXPECT_EQ(0u, f->modify("ab", 2));
  EXPECT_STREQ("try to modify file after end of file", d->errorText());
  EXPECT_EQ(last, d->block(30));
  EXPECT_EQ(1u, f->modify("a", 1));
  EXPECT_EQ('a', d->block(30)[99]);
  d->closeFile(f);

  // Read-only files and closed files do not change.
  f = open(OPEN_MODE_READ);
  EXPECT_EQ(0u, f->modify("a", 1));
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
  EXPECT_EQ(0u, f->write("a", 1));
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
  // Closing the object leaves it in the driver's table, so f can still be called, and its
  // operations answer with failure.
  ASSERT_TRUE(f->close());
  EXPECT_FALSE(f->close());
  EXPECT_EQ(0u, f->read(whole.data(), 1));
  EXPECT_EQ((u32)IO_ERROR_OPEN_MODE, d->getError());
  EXPECT_FALSE(f->seek(0));
  d->closeFile(f);  // close already ran: the result is false, the object still goes
}

TEST_F(GenericFile, ModifyStopsAtAFailedWrite) {
  IO_File* f = open(OPEN_MODE_MODIFY);
  d->failWriteBlock(11);
  std::vector<u8> data(B + 10, 1);
  ASSERT_TRUE(f->seek(0));
  // Block 10 is replaced whole and counts. The remaining 10 bytes need block 11, whose write
  // fails, so the count and the position both stop at 512.
  EXPECT_EQ(B, f->modify(data.data(), B + 10));
  EXPECT_EQ((u32)DRIVER_ERROR_WRITE, d->getError());
  EXPECT_EQ(B, f->getPosition());
  d->closeFile(f);
}

// --- directory iterators --------------------------------------------------------------------

std::vector<std::string> drain(IO_DirIterator* it) {
  std::vector<std::string> names;
  while (IO_DirEntry* e = it->next()) {
    names.push_back(e->name);
    delete e;
  }
  return names;
}

std::string nextName(IO_DirIterator* it) {
  IO_DirEntry* e = it->next();
  // The end gets a name of its own so that a test can compare it like any entry, and deleting the
  // null entry does nothing.
  std::string s = e ? e->name : "<end>";
  delete e;
  return s;
}

class DirIterators : public ::testing::Test {
 protected:
  void SetUp() override {
    d = FakeDriver::create(512, 16);
    dirId = d->addDirectory(d->rootId(), "d");
    // Drops the slots a new directory starts with, so that slot i is the file "e" plus i and the
    // tests can use plain indexes.
    d->object(dirId).slots.clear();
    for (const char* n : {"e0", "e1", "e2", "e3", "e4", "e5"}) d->addFile(dirId, n, "");
    fileObject = d->lookup("/d/e0");
    dir = d->openFakeDir(dirId);
  }
  void TearDown() override {
    IO_Dir* asDir = dir;
    d->closeDirectory(asDir);
    DriverManager::release(d);
  }
  // Slots made during a test all name the object of "e0".
  FakeSlot slot(const std::string& name) {
    FakeSlot s;
    s.used = true;
    s.name = name;
    s.object = fileObject;
    return s;
  }
  FakeDriver* d;
  u64 dirId;
  u64 fileObject;
  FakeDir* dir;
};

TEST_F(DirIterators, ChangesDuringTheIteration) {
  IO_DirIterator* it = dir->createIterator();
  // The directory keeps track of its iterators so that inserts, removes and moves can adjust them.
  // Deleting one takes it off again, as the count at the end shows.
  EXPECT_EQ(1u, dir->iteratorCount());
  EXPECT_EQ("e0", nextName(it));
  EXPECT_EQ("e1", nextName(it));
  // Made ahead of the cursor during the iteration: not returned.
  dir->insertSlot(4, slot("new"));
  // Made behind the cursor: not returned either, and nothing is returned twice.
  dir->insertSlot(0, slot("early"));
  // Moved from behind to ahead: not again.
  dir->moveSlot(1, 7);  // e0 goes just before e5
  // Moved from ahead to behind: still returned.
  dir->moveSlot(5, 0);  // e4 (at 5 after the inserts and the move) to the front
  // The slots are now e4, early, e1, e2, e3, new, e0, e5. e4 sits behind the cursor but was not
  // returned yet, so it comes next. After it the iterator goes on and passes over new and e0.
  EXPECT_EQ("e4", nextName(it));
  std::vector<std::string> rest = drain(it);
  EXPECT_EQ((std::vector<std::string>{"e2", "e3", "e5"}), rest);
  delete it;
  EXPECT_EQ(0u, dir->iteratorCount());
}

TEST_F(DirIterators, EmptySlotsAreSkippedAndRemovedEntriesForgotten) {
  IO_DirIterator* it = dir->createIterator();
  // clearSlot empties a slot but keeps its place, so e1 is still at index 1. removeSlot closes the
  // gap, which is why index 1 names e2 in the second call.
  dir->clearSlot(0);
  dir->clearSlot(3);
  EXPECT_EQ("e1", nextName(it));
  dir->removeSlot(1);  // e1, already returned
  dir->removeSlot(1);  // e2, not yet
  EXPECT_EQ((std::vector<std::string>{"e4", "e5"}), drain(it));
  // Asking again after the end keeps giving the end.
  EXPECT_EQ("<end>", nextName(it));
  delete it;
}

TEST_F(DirIterators, AliasesAndLongNamesAreFiltered) {
  std::vector<FakeSlot>& slots = dir->slots();
  slots[1].longName = true;  // "e1" has a long name...
  slots[2].alias = true;     // ...and "e2" is its 8.3 alias
  // Without the alias capability nothing is filtered.
  EXPECT_EQ(6u, dir->visibleEntryCount());
  IO_DirIterator* it = dir->createIterator();
  EXPECT_EQ(6u, drain(it).size());
  delete it;

  d->setCapabilities(FakeDriver::kAllCapabilities | IO_CAP_SHORT_ALIASES);
  // The alias e2 is hidden because e1 stands for the same entry under its long name.
  EXPECT_EQ(5u, dir->visibleEntryCount());
  it = dir->createIterator();
  EXPECT_EQ((std::vector<std::string>{"e0", "e1", "e3", "e4", "e5"}), drain(it));
  delete it;

  d->setLongNames(false);  // 8.3 names only: the long-name entries go
  // Again five entries, but the other member of the pair is left out: e1 goes and its alias e2
  // takes its place. The names below tell the two cases apart.
  EXPECT_EQ(5u, dir->visibleEntryCount());
  it = dir->createIterator();
  EXPECT_EQ((std::vector<std::string>{"e0", "e2", "e3", "e4", "e5"}), drain(it));
  delete it;
}

// Random inserts, removes, moves and emptied slots between the reads of two iterators: no
// entry comes twice, and every entry that stays in the directory the whole time comes once.
TEST_F(DirIterators, RandomChangesNeverRepeatOrLoseEntries) {
  for (u32 seed = 1; seed <= 300; seed++) {
    std::mt19937 random(seed);
    // This edits the slots directly, without the methods that adjust iterators, so no iterator may
    // exist here. The deletes at the end of each round see to that.
    dir->slots().clear();
    int counter = 0;
    // The counter makes names unique within a round, so a name identifies one entry even after it
    // has moved.
    auto fresh = [&]() { return slot("n" + std::to_string(counter++)); };
    u32 initial = random() % 12;
    for (u32 i = 0; i < initial; i++) dir->slots().push_back(fresh());
    // Names present from the start and not taken out since. Entries inserted later are left out,
    // because the test requires just that they do not come twice; moved entries stay in.
    std::set<std::string> stayed;
    for (const FakeSlot& s : dir->slots()) stayed.insert(s.name);

    IO_DirIterator* its[2] = {dir->createIterator(), dir->createIterator()};
    std::multiset<std::string> seen[2];
    bool done[2] = {false, false};
    // Changes go on until both iterators have reached their end, so one may finish while the other
    // is still being disturbed.
    while (!done[0] || !done[1]) {
      u32 which = random() % 2;
      // An unfinished iterator is read in about one turn of three. The other turns change the
      // directory, so several changes can fall between two reads.
      if (!done[which] && random() % 3 == 0) {
        IO_DirEntry* e = its[which]->next();
        if (!e) {
          done[which] = true;
        } else {
          seen[which].insert(e->name);
          delete e;
        }
        continue;
      }
      std::vector<FakeSlot>& slots = dir->slots();
      u64 n = slots.size();
      switch (random() % 4) {
        case 0:
          dir->insertSlot(random() % (n + 1), fresh());
          break;
        case 1:
          if (n > 0) {
            u64 p = random() % n;
            // The name must be taken before the slot goes, as the index then points to another
            // entry. Erasing a name that is no longer in the set does nothing.
            stayed.erase(slots[p].name);
            dir->removeSlot(p);
          }
          break;
        case 2:
          if (n > 0) dir->moveSlot(random() % n, random() % (n + 1));
          break;
        case 3:
          // Emptied slots stay in the list, so this case is made rarer than the others.
          if (n > 0 && random() % 4 == 0) {
            u64 p = random() % n;
            stayed.erase(slots[p].name);
            dir->clearSlot(p);
          }
          break;
      }
    }
    for (int k = 0; k < 2; k++) {
      for (const std::string& name : seen[k])
        ASSERT_EQ(1u, seen[k].count(name)) << "seed " << seed << ": " << name << " returned twice";
      // Checked against the final set, so an entry taken out at any time is excused, even if an
      // iterator had already returned it.
      for (const std::string& name : stayed)
        ASSERT_EQ(1u, seen[k].count(name)) << "seed " << seed << ": " << name << " never returned";
      delete its[k];
    }
  }
}

}  // namespace
