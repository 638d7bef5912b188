// The file search by identifier shared by the FAT and ext2 explorers, on the fake driver's
// directory model: a path found through the ".." entries, the root, a climb that loops, a
// missing file and a cancelled search, with the texts describeInode gives for each.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/fake_driver.h"
#include "common/scripted_ui.h"
#include "fs/explore.h"
#include "support/driver_manager.h"

namespace {

struct Search {
  std::string path;
  bool found = false;
  u32 type = 99;
  bool incomplete = false;
  std::string text;
};

Search search(Driver* d, u64 id, u64 limit = 64) {
  Search s;
  char* path = findFileById(d, d->rootDirectoryId(), id, limit, &s.type, &s.incomplete);
  s.found = path != nullptr;
  if (path) s.path = path;
  char* text = searchedFileText(path, s.type, s.incomplete);
  s.text = text;
  free(text);
  free(path);
  return s;
}

class ExploreSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    d = qvtest::FakeDriver::create();
    a = d->addDirectory(d->rootId(), "a");
    b = d->addDirectory(a, "b");
    f = d->addFile(b, "f.txt", "data");
    top = d->addFile(d->rootId(), "top", "x");
  }
  void TearDown() override { DriverManager::release(d); }
  qvtest::ScriptedUi ui;
  qvtest::FakeDriver* d = nullptr;
  u64 a = 0, b = 0, f = 0, top = 0;
};

TEST_F(ExploreSearch, PathsClimbToTheRootWithTheBuildSeparator) {
  Search s = search(d, f);
  EXPECT_EQ(s.path, "a/b/f.txt");
  EXPECT_EQ(s.type, 0u);
  EXPECT_FALSE(s.incomplete);
  EXPECT_EQ(s.text, "It is a file named:\n/a/b/f.txt");

  s = search(d, b);
  EXPECT_EQ(s.path, "a/b");
  EXPECT_EQ(s.text, "It is a directory named:\n/a/b");
  EXPECT_EQ(search(d, top).path, "top");

  s = search(d, d->rootId());
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.type, 1u);
}

TEST_F(ExploreSearch, AClimbThatLoopsEndsWithThePartialPath) {
  // b also lists a (as "x") and a's ".." names b: climbing from b goes b, a, b...
  d->addSlot(b, qvtest::FakeSlot{true, "x", a});
  d->object(a).slots[1].object = b;
  Search s = search(d, f);
  EXPECT_EQ(s.path, "x/b/f.txt");
  EXPECT_TRUE(s.incomplete);
  EXPECT_EQ(s.text,
            "Searching for its file did not allow going up to root directory.\n"
            "It is a file whose name ends with:\nx/b/f.txt.");
}

TEST_F(ExploreSearch, AParentThatDoesNotListItsChildStopsTheClimb) {
  // b's ".." names the root, which does not list b.
  d->object(b).slots[1].object = top;
  Search s = search(d, f);
  EXPECT_EQ(s.path, "f.txt");
  EXPECT_TRUE(s.incomplete);
}

TEST_F(ExploreSearch, MissingFilesAndCancelledSearches) {
  Search s = search(d, 1000, 2000);
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.type, 7u);
  EXPECT_EQ(s.text, "Corresponding file cannot be retrieved.");

  // The application's poll keeps answering true until the operation is over.
  ui.transferCancelAnswers = {true, true};
  s = search(d, f);
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.text, "Searching for corresponding file was canceled.");
}

TEST(ExploreTexts, FileTypeNames) {
  const char* names[] = {"a file", "a directory", "a symbolic link", "a block device",
                         "a character device", "a named pipe", "a socket",
                         "an unknown type of file", "an invalid type of file"};
  for (u32 t = 0; t < 9; t++) EXPECT_STREQ(fileTypeName(t), names[t]) << t;
  EXPECT_STREQ(fileTypeName(0xFFFFFFFF), "an invalid type of file");
}

}  // namespace
