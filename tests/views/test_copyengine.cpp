// The copy and remove engines over real images made by mke2fs, mkfs.fat and mkntfs, checked
// with the tools of each filesystem: trees copied out compared with debugfs rdump, files
// copied in read back with mtools and debugfs, every volume checked by its fsck after each
// change; the confirmations answered by a scripted user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/fake_driver.h"
#include "common/fake_support.h"
#include "common/path_layer.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "foundation/language.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_overlay.h"
#include "views/copyengine.h"

using qvtest::quote;
using qvtest::run;

namespace {

const std::string kMtools = "TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";

class Types : public ::testing::Environment {
 public:
  void SetUp() override {
    FAT12_Driver::registerType();
    FAT16_Driver::registerType();
    FAT32_Driver::registerType();
    NTFS_Driver::registerType();
    Ext2_Driver::registerType();
  }
};
::testing::Environment* const pathLayer =
    ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);
::testing::Environment* const types = ::testing::AddGlobalTestEnvironment(new Types);

// A driver on an image file, optionally mounted in the path layer; flushed and released at
// the end (or earlier with close(), before the image is checked).
struct Volume {
  qvtest::ScopedSupport support;
  Driver* driver = nullptr;
  u32 mountNumber = IOWRAP_NOT_A_MOUNT;

  explicit Volume(const std::string& image, bool mountIt = false) {
    support.reset(qvtest::FakeSupport::onFile(image, 512));
    if (!support || !support.open()) return;
    driver = static_cast<Driver*>(DriverManager::getDriver(support.get(), true, nullptr));
    if (driver && mountIt) mountNumber = IO_Wrapper::mount(driver, false);
  }
  ~Volume() { close(); }
  std::string prefix() const {
    char* n = IO_Wrapper::mountName(mountNumber);
    std::string s = n ? n : "";
    free(n);
    return s;
  }
  void close() {
    if (!driver) return;
    driver->flush();
    if (mountNumber != IOWRAP_NOT_A_MOUNT) IO_Wrapper::unmount(driver, nullptr);
    DriverManager::release(driver);
    driver = nullptr;
    support.reset();
  }
};

std::string slurp(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!qvtest::readFile(path, &bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, 0);
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = (char)(x >> 16);
  }
  return s;
}

void put(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(qvtest::writeFile(path, bytes.data(), bytes.size())) << path;
}

bool makeExt4(const qvtest::TempDir&, const std::string& image, const std::string& size,
              const std::string& tree, const std::string& options = "") {
  std::string cmd = "E2FSPROGS_FAKE_TIME=1700000000 mke2fs -q -F -t ext4 -b 1024 " + options + " ";
  if (!tree.empty()) cmd += "-d " + quote(tree) + " ";
  return run(cmd + quote(image) + " " + size).status == 0;
}

bool makeFat(const std::string& image, unsigned kib, const std::string& options = "") {
  run("rm -f " + quote(image));
  return run("mkfs.fat -C " + options + " " + quote(image) + " " + std::to_string(kib)).status == 0;
}

std::string mtype(const std::string& image, const std::string& path) {
  return run(kMtools + "mtype -i " + quote(image) + " " + quote("::" + path)).output;
}

// Free bytes mdir reports for the volume.
std::string fatFree(const std::string& image) {
  std::string out = run(kMtools + "mdir -i " + quote(image) + " ::/").output;
  size_t at = out.find("bytes free");
  if (at == std::string::npos) return out;
  size_t start = out.rfind('\n', at);
  return out.substr(start + 1, at - start - 1);
}

// The attribute letters mattrib shows for an entry (A, S, H, R), without its name.
std::string fatAttributeLetters(const std::string& image, const std::string& path) {
  std::string out = run(kMtools + "mattrib -i " + quote(image) + " " + quote("::" + path)).output;
  size_t name = out.find("::");
  std::string letters;
  for (size_t i = 0; i < name && i < out.size(); i++)
    if (out[i] != ' ') letters += out[i];
  return name == std::string::npos ? "<no entry>" : letters;
}

StringArray names(std::initializer_list<const char*> list) {
  StringArray a;
  for (const char* n : list) a.add(n);
  return a;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// ------------------------------------------------------------------ copy out

TEST(CopyOut, AnExt4TreeArrivesAsDebugfsDumpsIt) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_ROOT();
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir -p " + quote(tree + "/a/b/c") + " " + quote(tree + "/empty"));
  put(tree + "/a/b/c/deep.txt", "deep\n");
  put(tree + "/a/one.bin", pattern(70000, 1));
  put(tree + "/empty.txt", "");
  run("truncate -s 3M " + quote(tree + "/sparse") + " && printf tail | dd of=" + quote(tree + "/sparse") +
      " bs=1 seek=2000000 conv=notrunc 2>/dev/null");
  run("ln -s a/b " + quote(tree + "/link") + " && ln -s /nowhere/at/all " + quote(tree + "/dangling"));
  run("ln " + quote(tree + "/a/one.bin") + " " + quote(tree + "/hard.bin"));
  run("mkfifo " + quote(tree + "/fifo"));
  std::string image = t.file("ext4.img");
  ASSERT_TRUE(makeExt4(t, image, "16M", tree));
  run("debugfs -w -R " + quote("mknod chardev c 1 3") + " " + quote(image));

  std::string out = t.file("out");
  run("mkdir " + quote(out));
  qvtest::ScriptedUi ui;
  char* before = IO_Wrapper::getCurrentDirectory();
  {
    Volume v(image);
    ASSERT_NE(v.driver, nullptr);
    StringArray sel = names({"a", "empty", "empty.txt", "sparse", "link", "dangling", "hard.bin",
                             "fifo", "chardev", ".", ".."});
    EXPECT_TRUE(copySelectionWithOptions(v.driver, "/", nullptr, sel, out.c_str(), COPY_RECURSIVE))
        << joined(ui.transferErrors);
  }
  EXPECT_TRUE(ui.transferErrors.empty()) << joined(ui.transferErrors);
  // The path layer is back where it was.
  char* after = IO_Wrapper::getCurrentDirectory();
  EXPECT_STREQ(after, before);
  free(after);
  free(before);
  EXPECT_EQ(ui.transfersOpened, std::vector<bool>{true});
  EXPECT_EQ(ui.transfersClosed, std::vector<bool>{false});
  // Selected: 11 names; entered: a (2 entries + dots), a/b, a/b/c, empty.
  EXPECT_EQ(ui.directoriesToDo, 4u);
  EXPECT_EQ(ui.directoriesDone, 4u);
  EXPECT_EQ(ui.filesDone, ui.filesToDo);

  std::string ref = t.file("ref");
  run("mkdir " + quote(ref));
  for (const char* n : {"a", "empty", "empty.txt", "sparse", "link", "dangling", "hard.bin"})
    run("debugfs -R " + quote(std::string("rdump /") + n + " " + ref) + " " + quote(image));
  // rdump leaves the special files out; they are checked one by one below.
  qvtest::CommandResult diff =
      run("diff -r --no-dereference -x fifo -x chardev " + quote(ref) + " " + quote(out));
  EXPECT_EQ(diff.status, 0) << diff.output;
  EXPECT_EQ(run("readlink " + quote(out + "/link")).output, "a/b\n");
  EXPECT_EQ(run("readlink " + quote(out + "/dangling")).output, "/nowhere/at/all\n");
  EXPECT_EQ(run("stat -c %F " + quote(out + "/chardev")).output, "character special file\n");
  EXPECT_EQ(run("stat -c %F " + quote(out + "/fifo")).output, "fifo\n");
  EXPECT_TRUE(slurp(out + "/hard.bin") == pattern(70000, 1));
}

// A destination that already holds links where the copy puts a directory and a file: the
// copy never writes through them.
TEST(CopyOut, LinksAtTheDestinationAreNeverFollowed) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir -p " + quote(tree + "/sub"));
  put(tree + "/sub/x", "inner");
  put(tree + "/f", "outer");
  std::string image = t.file("ext4.img");
  ASSERT_TRUE(makeExt4(t, image, "4M", tree));
  std::string dest = t.file("dest"), outside = t.file("outside");
  run("mkdir " + quote(dest) + " " + quote(outside));
  put(outside + "/f", "keep me");
  run("ln -s " + quote(outside) + " " + quote(dest + "/sub") + " && ln -s " + quote(outside + "/f") +
      " " + quote(dest + "/f"));

  qvtest::ScriptedUi ui;
  ui.confirmationAnswers = {CONFIRM_ALL};
  {
    Volume v(image);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_FALSE(copySelectionWithOptions(v.driver, "/", nullptr, names({"sub", "f"}), dest.c_str(),
                                          COPY_RECURSIVE | COPY_OVERWRITE_ALL));
  }
  EXPECT_EQ(ui.transferErrors.size(), 2u) << joined(ui.transferErrors);
  EXPECT_EQ(run("ls -A " + quote(outside)).output, "f\n");
  EXPECT_EQ(slurp(outside + "/f"), "keep me");
  EXPECT_EQ(run("readlink " + quote(dest + "/f")).output, outside + "/f\n");
}

// The answers All and None, given on protected and ordinary targets, against which
// targets are replaced and how many questions are asked.
TEST(CopyOut, AllAndNoneCoverTheEntriesTheySay) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir " + quote(tree));
  for (const char* n : {"a", "b", "p", "q"}) put(tree + "/" + n, std::string("new ") + n);
  std::string image = t.file("ext4.img");
  ASSERT_TRUE(makeExt4(t, image, "4M", tree));

  struct Case {
    std::vector<const char*> order;
    std::vector<u32> answers;
    std::set<std::string> replaced;
    size_t questions;
  } cases[] = {
      {{"p", "a", "q", "b"}, {CONFIRM_ALL}, {"a", "b", "p", "q"}, 1},
      {{"p", "a", "q", "b"}, {CONFIRM_NONE, CONFIRM_YES, CONFIRM_NO}, {"a"}, 3},
      {{"a", "p", "b", "q"}, {CONFIRM_NONE}, {}, 1},
      {{"a", "p", "b", "q"}, {CONFIRM_ALL, CONFIRM_YES, CONFIRM_NO}, {"a", "b", "p"}, 3},
  };
  for (const Case& c : cases) {
    std::string dest = t.file("dest");
    run("rm -rf " + quote(dest) + " && mkdir " + quote(dest));
    for (const char* n : {"a", "b", "p", "q"}) put(dest + "/" + n, "old");
    chmod((dest + "/p").c_str(), 0444);
    chmod((dest + "/q").c_str(), 0444);
    qvtest::ScriptedUi ui;
    ui.confirmationAnswers.assign(c.answers.begin(), c.answers.end());
    StringArray sel;
    for (const char* n : c.order) sel.add(n);
    Volume v(image);
    ASSERT_NE(v.driver, nullptr);
    bool all = copySelectionWithOptions(v.driver, "/", nullptr, sel, dest.c_str(), 0);
    EXPECT_EQ(all, c.replaced.size() == 4) << c.questions;
    EXPECT_EQ(ui.confirmations.size(), c.questions) << joined(ui.confirmations);
    for (const char* n : {"a", "b", "p", "q"}) {
      bool replaced = slurp(dest + "/" + n) == std::string("new ") + n;
      EXPECT_EQ(replaced, c.replaced.count(n) == 1) << n << " after " << c.questions << " questions";
    }
    EXPECT_TRUE(ui.transferErrors.empty()) << joined(ui.transferErrors);
  }
}

// The option bits decide without asking; append mode joins every source into one target.
TEST(CopyOut, OptionBitsAndAppendMode) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir " + quote(tree));
  for (const char* n : {"a", "p"}) put(tree + "/" + n, std::string("new ") + n);
  std::string image = t.file("ext4.img");
  ASSERT_TRUE(makeExt4(t, image, "4M", tree));
  struct Case {
    u32 options;
    std::set<std::string> replaced;
  } cases[] = {
      {COPY_OVERWRITE_ALL, {"a", "p"}},
      {COPY_SKIP_EXISTING, {}},
      {COPY_OVERWRITE_ALL | COPY_SKIP_EXISTING, {}},  // skipping wins
      {COPY_OVERWRITE_ALL | COPY_SKIP_PROTECTED, {"a"}},
  };
  for (const Case& c : cases) {
    std::string dest = t.file("dest");
    run("rm -rf " + quote(dest) + " && mkdir " + quote(dest));
    for (const char* n : {"a", "p"}) put(dest + "/" + n, "old");
    chmod((dest + "/p").c_str(), 0444);
    qvtest::ScriptedUi ui;
    Volume v(image);
    ASSERT_NE(v.driver, nullptr);
    copySelectionWithOptions(v.driver, "/", nullptr, names({"a", "p"}), dest.c_str(), c.options);
    EXPECT_TRUE(ui.confirmations.empty()) << c.options;
    for (const char* n : {"a", "p"})
      EXPECT_EQ(slurp(dest + "/" + n) == std::string("new ") + n, c.replaced.count(n) == 1)
          << n << " with options " << c.options;
  }
  // Append: both sources end up one after the other in the one target named.
  qvtest::ScriptedUi ui;
  std::string joinedFile = t.file("joined");
  put(joinedFile, "start ");
  {
    Volume v(image);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(copySelectionWithOptions(v.driver, "/", nullptr, names({"a", "p"}), joinedFile.c_str(),
                                         COPY_APPEND))
        << joined(ui.transferErrors);
  }
  EXPECT_EQ(slurp(joinedFile), "start new anew p");
  EXPECT_TRUE(ui.confirmations.empty());
}

// A host file reached through a program mount of the very volume it is copied into: the
// copy refuses it instead of emptying it.
TEST(CopyIn, ASourceThatIsItsOwnTargetIsRefused) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 1024, "-F 12"));
  std::string f = t.file("f");
  put(f, "precious");
  run(kMtools + "mcopy -i " + quote(fat) + " " + quote(f) + " ::/SELF.TXT");
  qvtest::ScriptedUi ui;
  ui.confirmationAnswers = {CONFIRM_YES};
  {
    Volume v(fat, true);
    ASSERT_NE(v.driver, nullptr);
    std::string source = v.prefix() + "/SELF.TXT";
    EXPECT_FALSE(copyOneFile(source.c_str(), v.driver, "/", 0));
  }
  ASSERT_EQ(ui.transferErrors.size(), 1u) << joined(ui.transferErrors);
  EXPECT_NE(ui.transferErrors[0].find("recursive link"), std::string::npos) << ui.transferErrors[0];
  EXPECT_EQ(mtype(fat, "/SELF.TXT"), "precious");
}

// Out of ext4 into a FAT volume mounted without long names: valid 8.3 names stay, others
// get their "~N" aliases; the warning is asked first.
TEST(CopyOut, IntoAFatMountWithoutLongNamesGivesShortNames) {
  QV_SKIP_UNLESS_TOOL("mdir");
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir -p " + quote(tree + "/Long Directory Name"));
  put(tree + "/Long Directory Name/inner file.text", "inner");
  put(tree + "/LongFileName1.txt", "one");
  put(tree + "/LongFileName2.txt", "two");
  put(tree + "/SHORT.TXT", "short");
  std::string ext = t.file("ext4.img"), fat = t.file("fat.img");
  ASSERT_TRUE(makeExt4(t, ext, "4M", tree));
  ASSERT_TRUE(makeFat(fat, 2048));
  qvtest::ScriptedUi ui;
  ui.questionAnswers = {true};
  {
    Volume source(ext);
    Volume dest(fat, true);
    ASSERT_NE(source.driver, nullptr);
    ASSERT_NE(dest.driver, nullptr);
    dest.driver->setLongNames(false);
    std::string to = dest.prefix() + "/";
    EXPECT_TRUE(copySelectionWithOptions(source.driver, "/", nullptr,
                                         names({"LongFileName1.txt", "LongFileName2.txt", "SHORT.TXT",
                                                "Long Directory Name"}),
                                         to.c_str(), COPY_RECURSIVE))
        << joined(ui.transferErrors);
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_NE(ui.questions[0].find("Source driver uses long names"), std::string::npos);
  }
  EXPECT_TRUE(qvtest::checkFat(fat).ok) << qvtest::checkFat(fat).result.output;
  std::string listing = run(kMtools + "mdir -a -b -i " + quote(fat) + " ::/").output;
  EXPECT_NE(listing.find("LONGFI~1.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("LONGFI~2.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SHORT.TXT"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("LongFileName"), std::string::npos) << listing;
  EXPECT_EQ(mtype(fat, "/LONGFI~2.TXT"), "two");
  std::string inner = run(kMtools + "mdir -b -i " + quote(fat) + " ::/LONGDI~1").output;
  EXPECT_NE(inner.find("INNERF~1.TEX"), std::string::npos) << inner;
}

// A FAT directory whose cluster is its parent's: the walk refuses to go round.
TEST(CopyOut, AFatDirectoryPointingAtItsParentEndsCleanly) {
  QV_SKIP_UNLESS_TOOL("mmd");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 20480, "-F 16"));
  run(kMtools + "mmd -i " + quote(fat) + " ::/PARENT ::/PARENT/CHILD");
  // Find both entries and give CHILD the parent's first cluster.
  std::vector<unsigned char> img;
  ASSERT_TRUE(qvtest::readFile(fat, &img));
  auto findEntry = [&](const char* name11) -> size_t {
    for (size_t i = 0; i + 32 <= img.size(); i += 32)
      if (memcmp(&img[i], name11, 11) == 0 && img[i + 11] == 0x10) return i;
    return std::string::npos;
  };
  size_t parent = findEntry("PARENT     "), child = findEntry("CHILD      ");
  ASSERT_NE(parent, std::string::npos);
  ASSERT_NE(child, std::string::npos);
  img[child + 26] = img[parent + 26];
  img[child + 27] = img[parent + 27];
  ASSERT_TRUE(qvtest::writeFile(fat, img.data(), img.size()));

  std::string out = t.file("out");
  run("mkdir " + quote(out));
  qvtest::ScriptedUi ui;
  ui.questionAnswers = {true};  // the UTF-16 names warning
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_FALSE(copySelectionWithOptions(v.driver, "/", nullptr, names({"PARENT"}), out.c_str(),
                                          COPY_RECURSIVE));
  }
  ASSERT_EQ(ui.transferErrors.size(), 1u) << joined(ui.transferErrors);
  EXPECT_NE(ui.transferErrors[0].find("recursive link"), std::string::npos) << ui.transferErrors[0];
  EXPECT_EQ(run("cd " + quote(out) + " && find . | sort").output, ".\n./PARENT\n");
}

// A tree deeper than any stack would take: copied into an ext4 mount and removed again.
TEST(CopyAndRemove, ThreeThousandLevelsEndCleanly) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir t;
  std::string src = t.file("src.img"), dst = t.file("dst.img");
  ASSERT_TRUE(makeExt4(t, src, "8M", "", "-N 4096"));
  ASSERT_TRUE(makeExt4(t, dst, "8M", "", "-N 4096"));
  std::string script = t.file("deep.cmd");
  {
    std::string s;
    for (int i = 0; i < 3000; i++) s += "mkdir d\ncd d\n";
    s += "write /dev/null bottom\n";
    put(script, s);
  }
  ASSERT_EQ(run("debugfs -w -f " + quote(script) + " " + quote(src) + " >/dev/null 2>&1").status, 0);
  qvtest::ScriptedUi ui;
  {
    Volume source(src);
    Volume dest(dst, true);
    ASSERT_NE(source.driver, nullptr);
    ASSERT_NE(dest.driver, nullptr);
    std::string to = dest.prefix() + "/";
    EXPECT_TRUE(copySelectionWithOptions(source.driver, "/", nullptr, names({"d"}), to.c_str(),
                                         COPY_RECURSIVE))
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.directoriesDone, 3000u);
    ui.confirmationAnswers = {CONFIRM_ALL};
    EXPECT_TRUE(removeFiles(source.driver, "/", nullptr, names({"d"}), REMOVE_RECURSIVE))
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.confirmations.size(), 1u);
  }
  EXPECT_TRUE(qvtest::checkExt(src).ok) << qvtest::checkExt(src).result.output;
  EXPECT_TRUE(qvtest::checkExt(dst).ok) << qvtest::checkExt(dst).result.output;
  EXPECT_EQ(run("debugfs -R 'ls -p /' " + quote(src) + " 2>/dev/null | grep -c '/d/'").output, "0\n");
  std::string deepPath;
  for (int i = 0; i < 3000; i++) deepPath += "/d";
  EXPECT_NE(run("debugfs -R " + quote("stat " + deepPath + "/bottom") + " " + quote(dst) + " 2>&1").output.find("Type: regular"),
            std::string::npos);
}

// The directory walks of a copy into a mount and of a removal, per level of a chain of
// `depth` directories "d" with a file at the bottom (counted on fake drivers).
struct ChainWork {
  double copyPerLevel = 0, removePerLevel = 0;
};

ChainWork chainWork(unsigned depth) {
  ChainWork work;
  qvtest::ScopedSupport sourceSupport(qvtest::FakeSupport::inMemory(64));
  qvtest::ScopedSupport destinationSupport(qvtest::FakeSupport::inMemory(64));
  EXPECT_TRUE(sourceSupport.open() && destinationSupport.open());
  qvtest::FakeDriver* source = qvtest::FakeDriver::create(512, 256, sourceSupport.get());
  qvtest::FakeDriver* destination = qvtest::FakeDriver::create(512, 256, destinationSupport.get());
  u64 dir = source->rootId();
  std::string deepPath;
  for (unsigned i = 0; i < depth; i++) {
    dir = source->addDirectory(dir, "d");
    deepPath += "/d";
  }
  source->addFile(dir, "bottom", "end\n");
  u32 number = IO_Wrapper::mount(destination, false);
  EXPECT_NE(number, u32(IOWRAP_NOT_A_MOUNT));
  char* name = IO_Wrapper::mountName(number);
  std::string to = std::string(name ? name : "") + "/";
  free(name);
  char* layerBefore = IO_Wrapper::getCurrentDirectory();
  {
    qvtest::ScriptedUi ui;
    EXPECT_TRUE(copySelectionWithOptions(source, "/", nullptr, names({"d"}), to.c_str(), COPY_RECURSIVE))
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.directoriesDone, depth);
    u64 bottom = destination->lookup(deepPath + "/bottom");
    EXPECT_TRUE(bottom != 0 && destination->object(bottom).size == 4) << depth;
    work.copyPerLevel = double(source->directoryOpens + source->entryLookups +
                               destination->directoryOpens + destination->entryLookups) / depth;
  }
  {
    char* layerAfter = IO_Wrapper::getCurrentDirectory();
    EXPECT_STREQ(layerBefore, layerAfter);
    free(layerAfter);
    char* destinationCurrent = destination->getCurrentDirectory();
    EXPECT_STREQ(destinationCurrent, "/");
    free(destinationCurrent);
  }
  free(layerBefore);
  source->directoryOpens = source->entryLookups = 0;
  {
    qvtest::ScriptedUi ui;
    ui.confirmationAnswers = {CONFIRM_ALL};
    EXPECT_TRUE(removeFiles(source, "/", nullptr, names({"d"}), REMOVE_RECURSIVE))
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.directoriesDone, depth);
    EXPECT_EQ(source->lookup("/d"), 0u);
    char* current = source->getCurrentDirectory();
    EXPECT_STREQ(current, "/");
    free(current);
    work.removePerLevel = double(source->directoryOpens + source->entryLookups) / depth;
  }
  IO_Wrapper::unmount(destination, nullptr);
  DriverManager::release(destination);
  DriverManager::release(source);
  return work;
}

// Entering and leaving a level costs the same at any depth: four times the levels, four
// times the walking, for the copy and for the removal.
TEST(CopyAndRemove, WorkPerLevelDoesNotGrowWithDepth) {
  ChainWork shallow = chainWork(100), deep = chainWork(400);
  ASSERT_GT(shallow.copyPerLevel, 0);
  ASSERT_GT(shallow.removePerLevel, 0);
  EXPECT_LT(deep.copyPerLevel, shallow.copyPerLevel * 1.25)
      << shallow.copyPerLevel << " then " << deep.copyPerLevel;
  EXPECT_LT(deep.removePerLevel, shallow.removePerLevel * 1.25)
      << shallow.removePerLevel << " then " << deep.removePerLevel;
}

// ------------------------------------------------------------------ copy in, then remove

TEST(CopyIn, FilesInAndOutOfFatLeaveItAsBefore) {
  QV_SKIP_UNLESS_TOOL("mtype");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 20480, "-F 16"));
  std::string before = fatFree(fat);
  run(kMtools + "mmd -i " + quote(fat) + " ::/SUB");
  std::string host = t.file("A long host name.bin");
  put(host, pattern(150000, 7));
  qvtest::ScriptedUi ui;
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(copyOneFile(host.c_str(), v.driver, "/", 0)) << joined(ui.transferErrors);
    EXPECT_TRUE(copyOneFile(host.c_str(), v.driver, "/SUB/renamed.bin", 0)) << joined(ui.transferErrors);
    v.driver->flush();
    EXPECT_TRUE(qvtest::checkFat(fat).ok) << qvtest::checkFat(fat).result.output;
    EXPECT_TRUE(mtype(fat, "/A long host name.bin") == pattern(150000, 7));
    EXPECT_TRUE(mtype(fat, "/SUB/renamed.bin") == pattern(150000, 7));
    // Remove both, the directory with its content.
    ui.confirmationAnswers = {CONFIRM_YES, CONFIRM_YES, CONFIRM_YES};
    EXPECT_TRUE(removeFiles(v.driver, "/", nullptr, names({"A long host name.bin", "SUB"}),
                            REMOVE_RECURSIVE | 0x8))
        << joined(ui.transferErrors);
    // The file, the directory and the file inside it.
    EXPECT_EQ(ui.confirmations.size(), 3u);
  }
  EXPECT_TRUE(ui.transferErrors.empty()) << joined(ui.transferErrors);
  EXPECT_EQ(ui.transfersClosed, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(qvtest::checkFat(fat).ok) << qvtest::checkFat(fat).result.output;
  EXPECT_EQ(fatFree(fat), before);
  EXPECT_EQ(run(kMtools + "mdir -b -i " + quote(fat) + " ::/").output, "");
}

TEST(CopyIn, IntoExt4ThenRemovedGivesTheSpaceBack) {
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir t;
  std::string ext = t.file("ext4.img");
  ASSERT_TRUE(makeExt4(t, ext, "8M", ""));
  std::string host = t.file("data.bin");
  put(host, pattern(300000, 3));
  auto freeBlocks = [&] { return run("dumpe2fs -h " + quote(ext) + " 2>/dev/null | grep -E 'Free (blocks|inodes)'").output; };
  std::string before = freeBlocks();
  qvtest::ScriptedUi ui;
  {
    Volume v(ext);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(copyOneFile(host.c_str(), v.driver, "/", 0)) << joined(ui.transferErrors);
  }
  EXPECT_TRUE(qvtest::checkExt(ext).ok) << qvtest::checkExt(ext).result.output;
  std::string back = t.file("back.bin");
  run("debugfs -R " + quote("dump /data.bin " + back) + " " + quote(ext));
  EXPECT_TRUE(slurp(back) == pattern(300000, 3));
  {
    Volume v(ext);
    ASSERT_NE(v.driver, nullptr);
    ui.confirmationAnswers = {CONFIRM_YES};
    EXPECT_TRUE(removeFiles(v.driver, "/", nullptr, names({"data.bin"}), REMOVE_RECURSIVE))
        << joined(ui.transferErrors);
  }
  EXPECT_TRUE(qvtest::checkExt(ext).ok) << qvtest::checkExt(ext).result.output;
  EXPECT_EQ(freeBlocks(), before);
}

// The NTFS driver resizes files but neither creates nor removes them: an existing file is
// replaced in place of its old content, and a removal is refused with the driver's reason.
TEST(CopyIn, IntoNtfsReplacesAnExistingFile) {
  QV_SKIP_UNLESS_TOOL("ntfscp");
  qvtest::TempDir t;
  std::string ntfs = t.file("ntfs.img");
  ASSERT_TRUE(qvtest::makeZeroFile(ntfs, 16u << 20));
  ASSERT_EQ(run("mkntfs -q -F -f " + quote(ntfs) + " >/dev/null 2>&1").status, 0);
  std::string old = t.file("old.bin"), host = t.file("data.bin");
  put(old, pattern(5000, 9));
  ASSERT_EQ(run("ntfscp -q " + quote(ntfs) + " " + quote(old) + " data.bin").status, 0);
  put(host, pattern(300000, 3));
  qvtest::ScriptedUi ui;
  ui.confirmationAnswers = {CONFIRM_YES, CONFIRM_YES};
  {
    Volume v(ntfs);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(copyOneFile(host.c_str(), v.driver, "/", 0)) << joined(ui.transferErrors);
    EXPECT_FALSE(removeFiles(v.driver, "/", nullptr, names({"data.bin"}), REMOVE_RECURSIVE));
  }
  EXPECT_EQ(ui.confirmations.size(), 1u);
  EXPECT_EQ(ui.transferErrors, std::vector<std::string>{"Removing file is not supported by this driver."});
  EXPECT_TRUE(qvtest::checkNtfs(ntfs).ok) << qvtest::checkNtfs(ntfs).result.output;
  std::string back = t.file("back.bin");
  run("ntfscat " + quote(ntfs) + " data.bin > " + quote(back));
  EXPECT_TRUE(slurp(back) == pattern(300000, 3));
}

// A read-only destination directory is made writable for the copy and read-only again
// afterwards, on each driver that writes; the bit is read back from the disk by the
// filesystem's own tools.
enum ReadOnlyDestination { RO_FAT16, RO_EXT2, RO_NTFS };

// The read-only bit of the NTFS root directory, in its standard information and in the
// flags of its name (which its "." entry shows): true when both hold it. `set` sets both.
bool ntfsRootReadOnly(const std::string& image, bool set) {
  bool was = true;
  bool ok = ntfsfix::patchRecord(image, 5, 1024, [&](std::vector<unsigned char>& r) {
    for (uint32_t type : {0x10u, 0x30u}) {
      size_t at = ntfsfix::attributeOffset(r, type);
      if (at == 0) {
        was = false;
        continue;
      }
      size_t flags = at + (r[at + 20] | (r[at + 21] << 8)) + (type == 0x10 ? 32 : 56);
      if (!(r[flags] & 1)) was = false;
      if (set) r[flags] |= 1;
    }
  });
  return ok && was;
}

class CopyIntoReadOnly : public ::testing::TestWithParam<ReadOnlyDestination> {};

TEST_P(CopyIntoReadOnly, TheDirectoryIsReadOnlyAgainAfterwards) {
  QV_SKIP_UNLESS_TOOL("mattrib");
  QV_SKIP_UNLESS_TOOL("debugfs");
  QV_SKIP_UNLESS_TOOL("ntfscat");
  const ReadOnlyDestination kind = GetParam();
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir -p " + quote(tree));
  put(tree + "/data.bin", pattern(20000, 5));
  std::string source = t.file("source.img"), image = t.file("dest.img");
  ASSERT_TRUE(makeExt4(t, source, "4M", tree));
  std::string directory;  // the read-only directory, inside the volume
  if (kind == RO_FAT16) {
    ASSERT_TRUE(makeFat(image, 20480, "-F 16"));
    run(kMtools + "mmd -i " + quote(image) + " ::/RO");
    run(kMtools + "mattrib -i " + quote(image) + " +r ::/RO");
    ASSERT_EQ(fatAttributeLetters(image, "/RO"), "R");
    directory = "/RO";
  } else if (kind == RO_EXT2) {
    ASSERT_EQ(run("mke2fs -q -F -t ext2 -b 1024 " + quote(image) + " 4M").status, 0);
    run("debugfs -w -R 'mkdir RO' " + quote(image));
    run("debugfs -w -R 'sif RO mode 040555' " + quote(image));
    directory = "/RO";
  } else {
    // The NTFS driver replaces files but makes none: the target exists, in the root.
    ASSERT_TRUE(qvtest::makeZeroFile(image, 16u << 20));
    ASSERT_EQ(run("mkntfs -q -F -f " + quote(image) + " >/dev/null 2>&1").status, 0);
    std::string old = t.file("old.bin");
    put(old, pattern(5000, 9));
    ASSERT_EQ(run("ntfscp -q " + quote(image) + " " + quote(old) + " data.bin").status, 0);
    ntfsRootReadOnly(image, true);
    ASSERT_TRUE(ntfsRootReadOnly(image, false));
    // Named by its "." entry, whose attributes the driver checks (the bare root is always
    // accepted).
    directory = "/.";
  }
  auto extMode = [&] { return run("debugfs -R 'stat RO' " + quote(image) + " 2>/dev/null | grep -o 'Mode: *[0-7]*'").output; };
  std::string modeBefore = kind == RO_EXT2 ? extMode() : "";
  if (kind == RO_EXT2) ASSERT_NE(modeBefore.find("0555"), std::string::npos) << modeBefore;
  qvtest::ScriptedUi ui;
  ui.confirmationAnswers = {CONFIRM_YES, CONFIRM_YES};
  {
    Volume from(source);
    Volume to(image, true);
    ASSERT_NE(from.driver, nullptr);
    ASSERT_NE(to.driver, nullptr);
    // The driver sees it read-only: the copy has to make it writable first.
    EXPECT_FALSE(to.driver->checkAccess(directory.c_str(), ACCESS_WRITE));
    std::string target = to.prefix() + directory + "/";
    EXPECT_TRUE(copySelectionWithOptions(from.driver, "/", nullptr, names({"data.bin"}), target.c_str(), 0))
        << joined(ui.transferErrors);
  }
  EXPECT_TRUE(ui.transferErrors.empty()) << joined(ui.transferErrors);
  std::string back = t.file("back.bin");
  if (kind == RO_FAT16) {
    EXPECT_EQ(fatAttributeLetters(image, "/RO"), "R");
    EXPECT_TRUE(mtype(image, "/RO/data.bin") == pattern(20000, 5));
    EXPECT_TRUE(qvtest::checkFat(image).ok) << qvtest::checkFat(image).result.output;
  } else if (kind == RO_EXT2) {
    EXPECT_EQ(extMode(), modeBefore);
    run("debugfs -R " + quote("dump /RO/data.bin " + back) + " " + quote(image) + " 2>/dev/null");
    EXPECT_TRUE(slurp(back) == pattern(20000, 5));
    EXPECT_TRUE(qvtest::checkExt(image).ok) << qvtest::checkExt(image).result.output;
  } else {
    EXPECT_TRUE(ntfsRootReadOnly(image, false));
    run("ntfscat " + quote(image) + " data.bin > " + quote(back));
    EXPECT_TRUE(slurp(back) == pattern(20000, 5));
    EXPECT_TRUE(qvtest::checkNtfs(image).ok) << qvtest::checkNtfs(image).result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CopyIntoReadOnly, ::testing::Values(RO_FAT16, RO_EXT2, RO_NTFS),
                         [](const ::testing::TestParamInfo<ReadOnlyDestination>& i) {
                           return std::string(i.param == RO_FAT16 ? "fat16" : i.param == RO_EXT2 ? "ext2" : "ntfs");
                         });

// A nearly full volume: the free-space check counts the old target and refuses before
// anything empties it.
TEST(CopyIn, ANearlyFullFatRefusesAnOverwriteAndKeepsTheOldFile) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 1024, "-F 12"));
  std::string old = t.file("old.bin"), filler = t.file("filler.bin"), big = t.file("target.bin");
  put(old, pattern(100000, 1));
  run(kMtools + "mcopy -i " + quote(fat) + " " + quote(old) + " ::/target.bin");
  // Fill what is left but a few clusters.
  std::string freeText = fatFree(fat);
  unsigned long long freeBytes = strtoull(run("echo " + quote(freeText) + " | tr -dc 0-9").output.c_str(), nullptr, 10);
  ASSERT_GT(freeBytes, 20000u);
  put(filler, pattern((size_t)freeBytes - 8192, 2));
  ASSERT_EQ(run(kMtools + "mcopy -i " + quote(fat) + " " + quote(filler) + " ::/filler.bin").status, 0);
  put(big, pattern(200000, 3));
  qvtest::ScriptedUi ui;
  ui.confirmationAnswers = {CONFIRM_YES};
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_FALSE(copyOneFile(big.c_str(), v.driver, "/", 0));
  }
  EXPECT_EQ(ui.confirmations.size(), 1u);
  ASSERT_EQ(ui.transferErrors.size(), 1u) << joined(ui.transferErrors);
  EXPECT_NE(ui.transferErrors[0].find("There is not enough free size to copy"), std::string::npos);
  EXPECT_TRUE(mtype(fat, "/target.bin") == pattern(100000, 1));
  EXPECT_TRUE(qvtest::checkFat(fat).ok) << qvtest::checkFat(fat).result.output;
}

// A copy in that fails on a write is reported by that failure: the attributes of a target
// that was not copied are left alone, with no second error about them.
TEST(CopyIn, AFailedWriteIsTheOnlyFailureReported) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  qvtest::TempDir t;
  std::string image = t.file("v.img");
  ASSERT_TRUE(makeFat(image, 20 * 1024, "-F 16"));
  std::string first = t.file("first.bin"), host = t.file("host.bin");
  put(first, "copied before\n");
  put(host, pattern(1 << 20, 4));
  std::vector<unsigned char> boot;
  ASSERT_TRUE(qvtest::readFile(image, &boot));
  u64 reserved = boot[14] | boot[15] << 8, fatSectors = boot[22] | boot[23] << 8;
  qvtest::ScriptedUi ui;
  {
    Volume v(image);
    ASSERT_NE(v.driver, nullptr);
    // A first copy marks the volume dirty; then its FATs can no longer be written.
    ASSERT_TRUE(copyOneFile(first.c_str(), v.driver, "/", 0)) << joined(ui.transferErrors);
    for (u64 sector = reserved; sector < reserved + 2 * fatSectors; sector++)
      v.support->failWrite(sector);
    EXPECT_FALSE(copyOneFile(host.c_str(), v.driver, "/", 0));
  }
  ASSERT_EQ(ui.transferErrors.size(), 1u) << joined(ui.transferErrors);
  EXPECT_NE(ui.transferErrors[0].find("Error on closing file /host.bin"), std::string::npos);
  for (const std::string& e : ui.transferErrors)
    EXPECT_EQ(e.find("Error modifying mode"), std::string::npos) << joined(ui.transferErrors);
  EXPECT_EQ(ui.filesToDo, 2u);
  EXPECT_EQ(ui.filesDone, 1u);
}

// The counters count what the user sees: a directory of two files is two files and one
// directory; "." and ".." are no entries to copy and count for nothing.
TEST(CopyOut, TheCountersCountTheFilesAndDirectoriesCopied) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 4 * 1024, "-F 12"));
  std::string a = t.file("a.txt"), b = t.file("b.txt");
  put(a, "first\n");
  put(b, "second\n");
  ASSERT_EQ(run(kMtools + "mmd -i " + quote(fat) + " ::/DIR1").status, 0);
  ASSERT_EQ(run(kMtools + "mcopy -i " + quote(fat) + " " + quote(a) + " " + quote(b) + " ::/DIR1/").status, 0);
  std::string out = t.file("out");
  run("mkdir " + quote(out));
  {
    qvtest::ScriptedUi ui;
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(copySelectionWithOptions(v.driver, "/", nullptr, names({"DIR1"}), out.c_str(),
                                         COPY_RECURSIVE))
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.filesToDo, 2u);
    EXPECT_EQ(ui.filesDone, 2u);
    EXPECT_EQ(ui.directoriesToDo, 1u);
    EXPECT_EQ(ui.directoriesDone, 1u);
  }
  EXPECT_EQ(slurp(out + "/DIR1/a.txt"), "first\n");
  EXPECT_EQ(slurp(out + "/DIR1/b.txt"), "second\n");
  std::string dots = t.file("dots");
  run("mkdir " + quote(dots));
  {
    qvtest::ScriptedUi ui;
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    copySelectionWithOptions(v.driver, "/DIR1", nullptr, names({".", ".."}), dots.c_str(),
                             COPY_RECURSIVE);
    EXPECT_EQ(ui.filesToDo, 0u);
    EXPECT_EQ(ui.filesDone, 0u);
    EXPECT_EQ(ui.directoriesToDo, 0u);
  }
  EXPECT_EQ(run("ls -A " + quote(dots)).output, "");
}

// Esc during a long copy: the cancel is confirmed, the run says it did not end, the
// volume stays sound with a partial target.
TEST(CopyIn, CancelDuringALargeCopyLeavesASoundVolume) {
  QV_SKIP_UNLESS_TOOL("fsck.fat");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 300 * 1024, "-F 32"));
  std::string host = t.file("big.bin");
  ASSERT_TRUE(qvtest::makeZeroFile(host, 256ull << 20));
  qvtest::ScriptedUi ui;
  for (int i = 0; i < 20; i++) ui.cancelRequestAnswers.push_back(false);
  ui.cancelRequestAnswers.push_back(true);
  ui.questionAnswers = {true};
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_FALSE(copyOneFile(host.c_str(), v.driver, "/", 0));
  }
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_NE(ui.questions[0].find("Do you confirm cancel of execution?"), std::string::npos);
  EXPECT_EQ(ui.transfersClosed, std::vector<bool>{true});
  EXPECT_GT(ui.progressPosition, 0u);
  EXPECT_LT(ui.progressPosition, 256ull << 20);
  EXPECT_TRUE(qvtest::checkFat(fat).ok) << qvtest::checkFat(fat).result.output;
}

// A copy cut short, by the user's cancel or by an unreadable sector, leaves a target that
// holds exactly the source's first bytes, is named as incomplete with its size, and is not
// counted as copied.
namespace {

// The sector of the image that holds the 512 bytes of the file at fileOffset.
u64 sectorHolding(const std::string& image, const std::string& file, u64 fileOffset) {
  std::string bytes = slurp(image);
  size_t at = bytes.find(file.substr(fileOffset, 512));
  return at == std::string::npos || at % 512 != 0 ? ~0ull : at / 512;
}

u64 incompleteSize(const std::vector<std::string>& errors, const std::string& size) {
  for (const std::string& e : errors) {
    size_t at = e.find(" is incomplete: ");
    if (at == std::string::npos || e.find(" of " + size + " bytes copied.") == std::string::npos)
      continue;
    return strtoull(e.c_str() + at + 16, nullptr, 10);
  }
  return ~0ull;
}

}  // namespace

TEST(CopyCut, ATargetCutShortKeepsItsFirstBytesAndIsNamedIncomplete) {
  QV_SKIP_UNLESS_TOOL("mtype");
  QV_SKIP_UNLESS_TOOL("debugfs");
  struct Case {
    const char* what;
    bool fat, copyIn, badSector;
  } cases[] = {
      {"FAT copy in, cancelled", true, true, false},
      {"ext4 copy in, cancelled", false, true, false},
      {"FAT copy out, cancelled", true, false, false},
      {"ext4 copy out, cancelled", false, false, false},
      {"FAT copy out, one unreadable sector", true, false, true},
      {"ext4 copy out, one unreadable sector", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::TempDir t;
    // Large enough for several transfer buffers when cancelled; 300 kB with a bad sector.
    const size_t size = c.badSector ? 300000 : 12u << 20;
    std::string data = pattern(size, 7);
    std::string tree = t.file("tree");
    run("mkdir " + quote(tree));
    if (!c.copyIn) put(tree + "/big.bin", data);
    std::string image = t.file("v.img");
    if (c.fat) {
      ASSERT_TRUE(makeFat(image, 40 * 1024, "-F 32"));
      if (!c.copyIn)
        ASSERT_EQ(run(kMtools + "mcopy -i " + quote(image) + " " + quote(tree + "/big.bin") + " ::/").status, 0);
    } else {
      ASSERT_TRUE(makeExt4(t, image, "40M", tree));
    }
    std::string host = t.file("host.bin");
    if (c.copyIn) put(host, data);
    std::string out = t.file("out");
    run("mkdir " + quote(out));

    qvtest::ScriptedUi ui;
    if (!c.badSector) {
      // The poll after the second buffer asks to cancel; the cancel is confirmed.
      ui.cancelRequestAnswers = {false, true};
      ui.questionAnswers = {true};
    }
    u64 badOffset = 130048;
    u64 blockSize = 0;
    {
      Volume v(image);
      ASSERT_NE(v.driver, nullptr);
      blockSize = v.driver->blockSize();
      if (c.badSector) {
        u64 sector = sectorHolding(image, data, badOffset);
        ASSERT_NE(sector, ~0ull);
        v.support->failRead(sector);
      }
      bool ok = c.copyIn ? copyOneFile(host.c_str(), v.driver, "/", 0)
                         : copyNamedEntry(v.driver, "/", nullptr, "big.bin",
                                          (out + "/big.bin").c_str(),
                                          COPY_RECURSIVE | COPY_UNICODE_ACCEPTED);
      EXPECT_FALSE(ok);
    }
    std::string target = t.file("target.bin");
    if (!c.copyIn)
      run("cp " + quote(out + "/big.bin") + " " + quote(target));
    else if (c.fat)
      run(kMtools + "mcopy -n -i " + quote(image) + " ::/host.bin " + quote(target));
    else
      run("debugfs -R " + quote("dump /host.bin " + target) + " " + quote(image));
    std::string kept = slurp(target);
    ASSERT_NE(kept, "<missing>");
    ASSERT_LT(kept.size(), size);
    EXPECT_TRUE(kept == data.substr(0, kept.size())) << "the target is not the source's first bytes";
    if (c.badSector)
      EXPECT_EQ(kept.size(), badOffset / blockSize * blockSize) << "bytes before the bad block lost";
    else
      EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(incompleteSize(ui.transferErrors, std::to_string(size)), kept.size())
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.filesDone, 0u);
    EXPECT_EQ(ui.transfersClosed, std::vector<bool>{!c.badSector});
    if (c.copyIn) {
      qvtest::Verdict v = c.fat ? qvtest::checkFat(image) : qvtest::checkExt(image);
      EXPECT_TRUE(v.ok) << v.result.output;
    }
  }
}

// A bad sector in the middle of a file copied out: every filesystem keeps every byte of the
// blocks before the one that holds it, whether the file is one run or several, and says how
// many that is.
TEST(CopyCut, ABadSectorKeepsTheBytesBeforeItsBlockOnEveryFilesystem) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  QV_SKIP_UNLESS_TOOL("mkntfs");
  QV_SKIP_UNLESS_TOOL("ntfscp");
  enum Kind { FAT16, FAT32, EXT4, NTFS };
  const char* kindNames[] = {"FAT16", "FAT32", "ext4", "NTFS"};
  struct Case {
    const char* file;
    u64 badOffset;
  } cases[] = {
      {"old3.bin", 3145728},
      {"part.bin", 102400},
      {"part.bin", 184320},
      {"part.bin", 4096},
      {"part.bin", 208896},  // in the last, partial block
  };
  const std::map<std::string, std::string> files = {{"old3.bin", pattern(5000000, 31)},
                                                    {"part.bin", pattern(210123, 32)}};
  for (Kind kind : {FAT16, FAT32, EXT4, NTFS}) {
    SCOPED_TRACE(kindNames[kind]);
    qvtest::TempDir t;
    std::string tree = t.file("tree");
    run("mkdir " + quote(tree));
    for (const auto& f : files) put(tree + "/" + f.first, f.second);
    std::string image = t.file("v.img");
    if (kind == FAT16 || kind == FAT32) {
      ASSERT_TRUE(makeFat(image, 40 * 1024, kind == FAT16 ? "-F 16" : "-F 32"));
      for (const auto& f : files)
        ASSERT_EQ(run(kMtools + "mcopy -i " + quote(image) + " " + quote(tree + "/" + f.first) + " ::/").status, 0);
    } else if (kind == EXT4) {
      ASSERT_TRUE(makeExt4(t, image, "40M", tree));
    } else {
      ASSERT_TRUE(qvtest::makeZeroFile(image, 40u << 20));
      ASSERT_EQ(run("mkntfs -q -F -f " + quote(image) + " >/dev/null 2>&1").status, 0);
      for (const auto& f : files)
        ASSERT_EQ(run("ntfscp -q " + quote(image) + " " + quote(tree + "/" + f.first) + " " + f.first).status, 0);
    }
    // Copies out only read the image: where each file's bytes lie is found once.
    const std::string bytes = slurp(image);
    auto holding = [&](const std::string& data, u64 offset) {
      size_t at = bytes.find(data.substr(offset, 512));
      return at == std::string::npos || at % 512 != 0 ? ~0ull : (u64)at / 512;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + ", bad at " + std::to_string(c.badOffset));
      const std::string& data = files.at(c.file);
      std::string out = t.file("out");
      run("rm -rf " + quote(out) + " && mkdir " + quote(out));
      qvtest::ScriptedUi ui;
      u64 blockSize = 0;
      {
        Volume v(image);
        ASSERT_NE(v.driver, nullptr);
        blockSize = v.driver->blockSize();
        u64 sector = holding(data, c.badOffset);
        ASSERT_NE(sector, ~0ull);
        v.support->failRead(sector);
        EXPECT_FALSE(copyNamedEntry(v.driver, "/", nullptr, c.file, (out + "/" + c.file).c_str(),
                                    COPY_RECURSIVE | COPY_UNICODE_ACCEPTED));
      }
      std::string kept = slurp(out + "/" + c.file);
      ASSERT_NE(kept, "<missing>");
      u64 expected = c.badOffset / blockSize * blockSize;
      EXPECT_EQ(kept.size(), expected) << "bytes before the bad block lost";
      EXPECT_TRUE(kept == data.substr(0, kept.size())) << "the target is not the source's first bytes";
      EXPECT_EQ(incompleteSize(ui.transferErrors, std::to_string(data.size())), expected)
          << joined(ui.transferErrors);
      EXPECT_EQ(ui.filesDone, 0u);
    }
  }
}

// Long names with accents reach the host in its encoding: UTF-8 bytes in UTF-8 mode, else
// the Latin-1 bytes after the warning, which only such a name brings up.
TEST(CopyOut, AccentedFatNamesReachTheHostInItsEncoding) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  struct Case {
    const char* what;
    const char* name;  // UTF-8, as mcopy takes it
    bool utf8Mode;
    const char* hostName;  // bytes the host entry must have
    size_t questions;
  } cases[] = {
      {"plain ASCII, 8-bit mode", "plain.txt", false, "plain.txt", 0},
      {"accents, UTF-8 mode", "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt", true,
       "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt", 0},
      {"accents, 8-bit mode", "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt", false,
       "\xdcn\xef" "c\xf6" "d\xe9.txt", 1},
      {"a directory with an accent, UTF-8 mode", "\xc3\x87" "a", true, "\xc3\x87" "a", 0},
  };
  bool savedUtf8 = getUtf8();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::TempDir t;
    std::string tree = t.file("tree");
    run("mkdir " + quote(tree));
    bool directory = strchr(c.name, '.') == nullptr;
    std::string source = tree + "/" + c.name;
    if (directory) {
      run("mkdir " + quote(source));
      put(source + "/inner.txt", "inner\n");
    } else {
      put(source, "accents\n");
    }
    std::string image = t.file("fat.img");
    ASSERT_TRUE(makeFat(image, 8 * 1024));
    ASSERT_EQ(run(kMtools + "mcopy -s -i " + quote(image) + " " + quote(source) + " ::/").status, 0);
    std::string out = t.file("out");
    run("mkdir " + quote(out));
    setUtf8(c.utf8Mode);
    qvtest::ScriptedUi ui;
    ui.questionAnswers = {true};
    {
      Volume v(image);
      ASSERT_NE(v.driver, nullptr);
      IO_Dir* root = v.driver->openDirectory("/");
      ASSERT_NE(root, nullptr);
      IO_DirIterator* it = root->createIterator();
      StringArray sel;
      for (IO_DirEntry* e = it->next(); e; e = it->next()) {
        if (strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0) sel.add(e->name);
        delete e;
      }
      delete it;
      v.driver->closeDirectory(root);
      ASSERT_EQ(sel.getCount(), 1u);
      EXPECT_TRUE(copySelectionWithOptions(v.driver, "/", nullptr, sel, out.c_str(), COPY_RECURSIVE))
          << joined(ui.transferErrors);
    }
    setUtf8(savedUtf8);
    EXPECT_EQ(ui.questions.size(), c.questions) << (ui.questions.empty() ? "" : ui.questions[0]);
    if (c.questions != 0)
      EXPECT_NE(ui.questions[0].find("written as single bytes"), std::string::npos);
    std::string host = out + "/" + c.hostName;
    if (directory)
      EXPECT_EQ(slurp(host + "/inner.txt"), "inner\n");
    else
      EXPECT_EQ(slurp(host), "accents\n") << run("ls " + quote(out) + " | od -c").output;
    EXPECT_TRUE(ui.transferErrors.empty()) << joined(ui.transferErrors);
  }
}

// Names between ext4's bytes of UTF-8 text and FAT's 16-bit units keep their characters both
// ways, as mtype and debugfs read them: out of ext4 the UTF-8 becomes its characters (not one
// character a byte), into ext4 the characters become UTF-8 (not Latin-1 bytes, and a name
// already there is that entry, not a second one beside it); an ext4 name that is no UTF-8
// text is refused with the reason, never given other characters.
TEST(CopyNames, Ext4AndFatKeepTheCharactersBothWays) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  QV_SKIP_UNLESS_TOOL("debugfs");
  const std::string accented = "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt";  // Ünïcödé.txt
  const std::string directory = "D\xc3\xafr";                                     // Dïr
  const std::string deep = "\xe6\x97\xa5\xe6\x9c\xac.txt";                       // 日本.txt
  const std::string latin1 = "\xdc" "ber.txt";                                   // no UTF-8
  const std::string fresh = "\xc5\x9ctra\xc3\x9f" "e.txt";                        // Ŝtraße.txt
  qvtest::TempDir t;
  std::string tree = t.file("tree");
  run("mkdir -p " + quote(tree + "/" + directory));
  put(tree + "/" + accented, "accents\n");
  put(tree + "/" + directory + "/" + deep, "deep\n");
  put(tree + "/" + latin1, "latin\n");
  std::string ext = t.file("ext4.img"), fat = t.file("fat.img");
  ASSERT_TRUE(makeExt4(t, ext, "4M", tree));
  ASSERT_TRUE(makeFat(fat, 8 * 1024));
  put(t.file(fresh), "fresh\n");
  ASSERT_EQ(run(kMtools + "mcopy -i " + quote(fat) + " " + quote(t.file(fresh)) + " ::/").status, 0);
  qvtest::ScriptedUi ui;
  {
    Volume source(ext);
    Volume dest(fat, true);
    ASSERT_NE(source.driver, nullptr);
    ASSERT_NE(dest.driver, nullptr);
    std::string to = dest.prefix() + "/";
    EXPECT_FALSE(copySelectionWithOptions(
        source.driver, "/", nullptr,
        names({"<c3><9c>n<c3><af>c<c3><b6>d<c3><a9>.txt", "D<c3><af>r", "<dc>ber.txt"}),
        to.c_str(), COPY_RECURSIVE));
    ASSERT_EQ(ui.transferErrors.size(), 1u) << joined(ui.transferErrors);
    EXPECT_NE(ui.transferErrors[0].find("<dc>ber.txt: its name is not UTF-8 text"),
              std::string::npos)
        << ui.transferErrors[0];
    ui.transferErrors.clear();
    // Back in: a new name of FAT, and the one ext4 holds already (Yes to the overwrite).
    ui.confirmationAnswers = {CONFIRM_YES};
    EXPECT_TRUE(copyOneFile((to + "<015c>tra<df>e.txt").c_str(), source.driver, "/", 0))
        << joined(ui.transferErrors);
    EXPECT_TRUE(copyOneFile((to + "<dc>n<ef>c<f6>d<e9>.txt").c_str(), source.driver, "/", 0))
        << joined(ui.transferErrors);
    EXPECT_EQ(ui.confirmations.size(), 1u);
  }
  EXPECT_TRUE(ui.transferErrors.empty()) << joined(ui.transferErrors);
  EXPECT_TRUE(qvtest::checkFat(fat).ok) << qvtest::checkFat(fat).result.output;
  EXPECT_TRUE(qvtest::checkExt(ext).ok) << qvtest::checkExt(ext).result.output;
  EXPECT_EQ(mtype(fat, "/" + accented), "accents\n");
  EXPECT_EQ(mtype(fat, "/" + directory + "/" + deep), "deep\n");
  std::string listing = run(kMtools + "mdir -b -s -i " + quote(fat) + " ::/").output;
  EXPECT_EQ(listing.find("ber.txt"), std::string::npos) << listing;
  // debugfs's "ls -p" gives each entry as /inode/mode/uid/gid/name/size/, the name's bytes
  // as they stand.
  std::string root = run("debugfs -R 'ls -p /' " + quote(ext) + " 2>/dev/null").output;
  std::string back = t.file("back.txt");
  run("debugfs -R " + quote("dump /" + fresh + " " + back) + " " + quote(ext) + " 2>/dev/null");
  EXPECT_EQ(slurp(back), "fresh\n") << root;
  size_t first = root.find("/" + accented + "/");
  EXPECT_NE(first, std::string::npos) << root;
  EXPECT_EQ(root.find("/" + accented + "/", first + 1), std::string::npos) << root;
  EXPECT_EQ(root.find("n\xef" "c"), std::string::npos) << root;
  EXPECT_EQ(root.find("tra\xdf"), std::string::npos) << root;
}

// A long name of FAT holding half of a surrogate pair (its unit written over the image, as a
// damaged or foreign volume may hold it) has no UTF-8 form: copied into ext4, or out to a
// host in UTF-8 mode, it is refused with the reason and nothing is written for it.
TEST(CopyNames, HalfASurrogatePairHasNoUtf8Form) {
  QV_SKIP_UNLESS_TOOL("mcopy");
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img"), ext = t.file("ext4.img");
  ASSERT_TRUE(makeFat(fat, 8 * 1024));
  ASSERT_TRUE(makeExt4(t, ext, "4M", ""));
  put(t.file("\xc3\x9cn.txt"), "half\n");  // Ün.txt
  ASSERT_EQ(run(kMtools + "mcopy -i " + quote(fat) + " " + quote(t.file("\xc3\x9cn.txt")) + " ::/").status, 0);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(qvtest::readFile(fat, &bytes));
  const unsigned char unitsOfName[] = {0xdc, 0, 'n', 0, '.', 0};
  auto at = std::search(bytes.begin(), bytes.end(), unitsOfName, unitsOfName + 6);
  ASSERT_NE(at, bytes.end());
  at[0] = 0x00, at[1] = 0xd8;  // U+D800, a high half with no low half after it
  ASSERT_TRUE(qvtest::writeFile(fat, bytes.data(), bytes.size()));
  std::string out = t.file("out");
  run("mkdir " + quote(out));
  bool savedUtf8 = getUtf8();
  setUtf8(true);
  qvtest::ScriptedUi ui;
  {
    Volume source(fat, true);
    Volume dest(ext);
    ASSERT_NE(source.driver, nullptr);
    ASSERT_NE(dest.driver, nullptr);
    EXPECT_FALSE(copyOneFile((source.prefix() + "/<d800>n.txt").c_str(), dest.driver, "/", 0));
    EXPECT_FALSE(copySelectionWithOptions(source.driver, "/", nullptr, names({"<d800>n.txt"}),
                                          out.c_str(), COPY_RECURSIVE));
  }
  setUtf8(savedUtf8);
  ASSERT_EQ(ui.transferErrors.size(), 2u) << joined(ui.transferErrors);
  for (const std::string& e : ui.transferErrors)
    EXPECT_NE(e.find("<d800>n.txt: its name holds half of a UTF-16 surrogate pair"),
              std::string::npos)
        << e;
  EXPECT_EQ(run("ls -A " + quote(out)).output, "");
  EXPECT_EQ(run("debugfs -R 'ls -p /' " + quote(ext) + " 2>/dev/null | grep -c 'n.txt'").output, "0\n");
  EXPECT_TRUE(qvtest::checkExt(ext).ok) << qvtest::checkExt(ext).result.output;
}

// A read the user cancelled is named as such, never as a bad sector, and the next read,
// given no cancel, works.
TEST(CopyCancel, ACancelledReadIsNoBadSector) {
  QV_SKIP_UNLESS_TOOL("mmd");
  for (bool fat : {true, false}) {
    SCOPED_TRACE(fat ? "FAT" : "ext4");
    qvtest::TempDir t;
    std::string tree = t.file("tree");
    run("mkdir -p " + quote(tree + "/d1"));
    put(tree + "/d1/f.txt", "f\n");
    std::string image = t.file("v.img");
    if (fat) {
      ASSERT_TRUE(makeFat(image, 8 * 1024));
      ASSERT_EQ(run(kMtools + "mcopy -s -i " + quote(image) + " " + quote(tree + "/d1") + " ::/").status, 0);
    } else {
      ASSERT_TRUE(makeExt4(t, image, "8M", tree));
    }
    qvtest::ScopedSupport inner(qvtest::FakeSupport::onFile(image, 512));
    ASSERT_TRUE(inner.open());
    qvtest::ScopedSupport overlay(new SupportWithConfiguration(inner.get(), 0, 0, nullptr));
    ASSERT_TRUE(overlay.open());
    qvtest::ScriptedUi ui;
    Driver* driver = static_cast<Driver*>(DriverManager::getDriver(overlay.get(), true, nullptr));
    ASSERT_NE(driver, nullptr);
    ui.transferCancelAnswers.assign(64, true);
    IO_Dir* dir = driver->openDirectory("/d1");
    EXPECT_EQ(dir, nullptr);
    EXPECT_STREQ(driver->errorText(), "sector read canceled by user");
    ui.transferCancelAnswers.clear();
    dir = driver->openDirectory("/d1");
    EXPECT_NE(dir, nullptr) << driver->errorText();
    if (dir) driver->closeDirectory(dir);
    DriverManager::release(driver);
  }
}

// ------------------------------------------------------------------ remove

TEST(Remove, ProtectedEntriesAndKeptOnesFollowTheAnswers) {
  QV_SKIP_UNLESS_TOOL("mattrib");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 1024, "-F 12"));
  std::string f = t.file("f");
  put(f, "x");
  for (const char* n : {"A", "B", "P", "Q"})
    run(kMtools + "mcopy -i " + quote(fat) + " " + quote(f) + " ::/" + n);
  run(kMtools + "mattrib -i " + quote(fat) + " +r ::/P");
  run(kMtools + "mattrib -i " + quote(fat) + " +h +s ::/Q");
  qvtest::ScriptedUi ui;
  // None on an ordinary entry keeps every later one, protected or not.
  ui.confirmationAnswers = {CONFIRM_YES, CONFIRM_NONE};
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(removeFiles(v.driver, "/", nullptr, names({"A", "B", "P", "Q"}), REMOVE_RECURSIVE));
  }
  EXPECT_EQ(ui.confirmations.size(), 2u);
  EXPECT_EQ(run(kMtools + "mdir -a -b -i " + quote(fat) + " ::/ | sort").output, "::/B\n::/P\n::/Q\n");
  EXPECT_TRUE(qvtest::checkFat(fat).ok);
  // All on a protected entry removes the ordinary ones after it without asking.
  qvtest::ScriptedUi again;
  again.confirmationAnswers = {CONFIRM_ALL};
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_TRUE(removeFiles(v.driver, "/", nullptr, names({"P", "B", "Q"}), REMOVE_RECURSIVE));
  }
  EXPECT_EQ(again.confirmations.size(), 1u);
  EXPECT_EQ(run(kMtools + "mdir -a -b -i " + quote(fat) + " ::/").output, "");
  EXPECT_TRUE(qvtest::checkFat(fat).ok);
}

// A read-only directory is made writable for the removal and read-only again afterwards,
// also when the removal is cancelled.
TEST(Remove, AReadOnlyDirectoryStaysReadOnlyCancelledOrNot) {
  QV_SKIP_UNLESS_TOOL("mattrib");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 1024, "-F 12"));
  run(kMtools + "mmd -i " + quote(fat) + " ::/RO");
  std::string f = t.file("f");
  put(f, "x");
  for (const char* n : {"A", "B"}) run(kMtools + "mcopy -i " + quote(fat) + " " + quote(f) + " ::/RO/" + n);
  run(kMtools + "mattrib -i " + quote(fat) + " +r ::/RO");
  for (u32 answer : {CONFIRM_CANCEL, CONFIRM_YES}) {
    qvtest::ScriptedUi ui;
    ui.confirmationAnswers = {answer};
    {
      Volume v(fat);
      ASSERT_NE(v.driver, nullptr);
      EXPECT_EQ(removeFiles(v.driver, "/RO", nullptr, names({"A"}), REMOVE_RECURSIVE), answer == CONFIRM_YES);
    }
    EXPECT_EQ(ui.transfersClosed, std::vector<bool>{answer == CONFIRM_CANCEL});
    EXPECT_EQ(fatAttributeLetters(fat, "/RO"), "R") << "after answer " << answer;
    EXPECT_TRUE(qvtest::checkFat(fat).ok);
  }
  EXPECT_EQ(run(kMtools + "mdir -b -i " + quote(fat) + " ::/RO").output, "::/RO/B\n");
}

TEST(Remove, WithoutTheRecursiveBitANonEmptyDirectoryStays) {
  QV_SKIP_UNLESS_TOOL("mmd");
  qvtest::TempDir t;
  std::string fat = t.file("fat.img");
  ASSERT_TRUE(makeFat(fat, 1024, "-F 12"));
  run(kMtools + "mmd -i " + quote(fat) + " ::/D");
  std::string f = t.file("f");
  put(f, "x");
  run(kMtools + "mcopy -i " + quote(fat) + " " + quote(f) + " ::/D/IN");
  qvtest::ScriptedUi ui;
  ui.confirmationAnswers = {CONFIRM_YES};
  {
    Volume v(fat);
    ASSERT_NE(v.driver, nullptr);
    EXPECT_FALSE(removeFiles(v.driver, "/", nullptr, names({"D", ".", ".."}), 0));
  }
  ASSERT_EQ(ui.transferErrors.size(), 1u) << joined(ui.transferErrors);
  EXPECT_NE(ui.transferErrors[0].find("Error on removing directory"), std::string::npos);
  EXPECT_EQ(mtype(fat, "/D/IN"), "x");
  EXPECT_EQ(ui.confirmations.size(), 1u);
}

}  // namespace
