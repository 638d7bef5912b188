// The file chooser and the checks around it, run on the fake console over the host files of
// a folder made for each test, with scripted keys as a person answers.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/file_choice.h"
#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "common/fake_driver.h"
#include "common/path_layer.h"
#include "common/tools.h"
#include "foundation/memory.h"
#include "ui/liste.h"
#include "ui/ligne.h"
#include "ui/listwindows.h"
#include "support/driver_manager.h"

namespace {

::testing::Environment* const pathLayer =
    ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);

// The real object, recording the errors and helps it shows before showing them.
class SpyUi : public TextUserInterface {
 public:
  // previous is read before the body puts this object in the global userInterface, so code that
  // reaches the interface through the global arrives at the overrides below. The destructor puts
  // the old pointer back, so spies must end in the reverse order of their creation.
  SpyUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~SpyUi() override { userInterface = previous; }
  // A null errorText is recorded as an empty string, because a std::string must not be built from
  // a null pointer. The base call still draws the box, so a test has to queue a key that closes
  // it.
  void runError() override {
    errors.push_back(errorText ? errorText : "");
    TextUserInterface::runError();
  }
  // A missing help is recorded as "(none)", which keeps it apart from a help whose text is empty.
  void showHelp(const char* help) override {
    helps.push_back(help ? help : "(none)");
    TextUserInterface::showHelp(help);
  }
  // Only the text is recorded; title, wait and help go on to the real box unchanged.
  void openMessage(const char* title, const char* text, bool wait, const char* help) override {
    messages.push_back(text ? text : "");
    TextUserInterface::openMessage(title, text, wait, help);
  }
  std::vector<std::string> errors, helps, messages;
  UserInterface* previous;
};

const u32 kCtrlA = 1;  // marks the whole field; the next character replaces it

// Rows are numbered from 1 to height inclusive. Each row is searched alone, so a text that runs
// over two rows is not found.
bool screenHas(qvtest::FakeConsole& screen, const std::string& text) {
  for (u32 y = 1; y <= screen.height; y++)
    if (screen.row(y).find(text) != std::string::npos) return true;
  return false;
}

// The chooser changes the process's current directory: each test gets it back.
class FileChoice : public ::testing::Test {
 protected:
  // With a null buffer getcwd allocates the string itself, hence the free after the copy. If it
  // fails, "/" is used, so that TearDown still has a directory to go to.
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    saved = cwd ? cwd : "/";
    ::free(cwd);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved.c_str()), 0); }
  std::string saved;
};

// The second argument set to true also refuses a number of zero, and only the last two characters
// make that number: ".x12" counts as 12 and passes, while ".100" counts as 00 and is refused just
// as ".000" is.
TEST(NumericExtension, ThreeCharactersAfterTheLastDotEndingInTwoDigits) {
  struct Case {
    const char* name;
    bool any, nonZero;
  } cases[] = {
      {"backup.001", true, true}, {"backup.000", true, false}, {"backup.x12", true, true},
      {"backup.1", false, false}, {"backup.0001", false, false}, {"backup.cfg", false, false},
      {"backup.c1x", false, false}, {"backup", false, false},   {"dir.001/backup", false, false},
      {"a.b.099", true, true},    {".100", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasNumericExtension(c.name, false), c.any) << c.name;
    EXPECT_EQ(hasNumericExtension(c.name, true), c.nonZero) << c.name;
  }
}

// A short name gives a line of 29 characters: "q", 21 blanks and the 7 characters of "0.00 kB".
// From 27 characters on there is no room left for the alignment, but one blank still separates
// name and size, so the line grows to 27 + 1 + 7 = 35.
TEST(DriveLabelLine, NamePaddedToElevenAndTheSizeRightAlignedToColumn29) {
  // Names that are not drives have no free space: the size is "0.00 kB".
  struct Case {
    std::string name;
    std::string line;
  } cases[] = {
      {"q", "q" + std::string(21, ' ') + "0.00 kB"},
      {std::string(11, 'n'), std::string(11, 'n') + "           0.00 kB"},
      {std::string(20, 'n'), std::string(20, 'n') + "  0.00 kB"},
      {std::string(27, 'n'), std::string(27, 'n') + " 0.00 kB"},
      {std::string(35, 'n'), std::string(35, 'n') + " 0.00 kB"},
  };
  for (const Case& c : cases) {
    // The line is allocated for the caller, who frees it after the comparison.
    char* line = driveLabelLine(c.name.c_str());
    EXPECT_EQ(std::string(line), c.line) << c.name.size();
    free(line);
  }
}

TEST_F(FileChoice, MountReportTellsTheAccessAndAddsTheDriveToTheOpenChooser) {
  qvtest::TempDir dir;
  qvtest::FakeConsole screen(100, 30);
  SpyUi ui;
  StringArray info;
  // This first line makes the information list start at one item, which counts in the totals
  // checked at the end.
  info.add("/ line");
  ui.openFileChooser("Choose", nullptr, &info, nullptr, nullptr, dir.path().c_str(), 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Each of the first three cases clears a single flag, and the last one clears none. A cleared
  // write flag gives "read-only" even with resize and create set.
  struct Case {
    bool write, resize, create;
    const char* text;
  } cases[] = {
      {false, true, true, "Partition has been mounted as //7 (read-only)."},
      {true, false, true,
       "Partition has been mounted as //7 (modify file content without\nchanging their size)."},
      {true, true, false,
       "Partition has been mounted as //7 (overwrite existing files,\nno file creation)."},
      {true, true, true, "Partition has been mounted as //7."},
  };
  for (const Case& c : cases) {
    ui.messages.clear();
    // The key is queued before the call because the message box opens and waits inside
    // reportMount.
    screen.input.key(KC_ENTER);
    ui.reportMount("//7", "//7 line", c.write, c.resize, c.create);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], c.text);
  }
  FenetreFichier* chooser = ui.fileLevels[0].chooser;
  size_t listed = 0;
  for (size_t i = 0; i < chooser->drives->getItemCount(); i++)
    if (std::string(chooser->drives->getItem(i)) == "//7") listed++;
  // Reports are added without looking for an equal entry: four reports of "//7" give four drives.
  // The information list holds its first line plus one for each report, 1 + 4 = 5, so index 4 is
  // the last one added.
  EXPECT_EQ(listed, 4u);
  EXPECT_EQ(ui.fileLevels[0].information->list->getItemCount(), 5u);
  EXPECT_STREQ(ui.fileLevels[0].information->list->getItem(4), "//7 line");
  ui.closeFileChooser();
}

TEST_F(FileChoice, CancelAskedWithNoKeepsTheChooserAndItsHelpWorks) {
  qvtest::TempDir dir;
  qvtest::FakeConsole screen(100, 30);
  SpyUi ui;
  ui.openFileChooser("Choose", nullptr, nullptr, nullptr, nullptr, dir.path().c_str(), 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, "Chooser help.");
  screen.input.key(KC_ESC);            // Cancel...
  screen.input.key(KC_ENTER);          // ...No, the default answer
  screen.input.key(KC_F1);             // the help still comes
  screen.input.key(KC_ENTER);          // closes it
  screen.input.key(KC_ESC);            // Cancel again...
  screen.input.key(KC_ALT('Y'));       // ...Yes
  // The third argument is the question asked on Cancel. Answering No returns to the same loop, and
  // Yes makes the call return null. Where that argument is null, as in the next test, a single
  // Escape leaves at once.
  char* path = ui.runFileChooser(nullptr, false, "Do you want to stop?");
  EXPECT_EQ(path, nullptr);
  // The whole vector is compared, so the help must have been shown exactly once and with the
  // chooser's own text.
  EXPECT_EQ(ui.helps, std::vector<std::string>{"Chooser help."});
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  ui.closeFileChooser();
  // Closing the chooser must also withdraw its help, otherwise F1 would go on showing the text of
  // a window that is gone.
  EXPECT_EQ(ui.currentHelp(), nullptr);
}

TEST_F(FileChoice, CreateDirButtonMakesTheDirectoryAndEntersIt) {
  qvtest::TempDir dir;
  qvtest::FakeConsole screen(100, 30);
  SpyUi ui;
  ui.openFileChooser("Choose", nullptr, nullptr, nullptr, nullptr, dir.path().c_str(), 0, nullptr,
                     nullptr, nullptr, nullptr, createDirectoryDialog, nullptr, nullptr);
  // createDirectoryDialog was passed to openFileChooser, so its button is drawn. The neighbouring
  // arguments are null, and neither Mount nor View file appears.
  EXPECT_TRUE(screenHas(screen, "Create dir"));
  EXPECT_FALSE(screenHas(screen, "Mount"));
  EXPECT_FALSE(screenHas(screen, "View file"));
  // Alt+D presses the button, the typed name goes to the dialog and Enter confirms it. The Escape
  // that follows is for the chooser, which is back by then.
  screen.input.key(KC_ALT('D'));
  screen.input.keys("made");
  screen.input.key(KC_ENTER);
  screen.input.key(KC_ESC);
  EXPECT_EQ(ui.runFileChooser(nullptr, false, nullptr), nullptr);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_TRUE(qvtest::run("test -d " + qvtest::quote(dir.file("made"))).status == 0);
  // Only the last five characters, the length of "/made", are compared, so the test does not
  // depend on how the path of the temporary folder is written.
  std::string current = ui.fileLevels[0].chooser->currentLine->buffer;
  EXPECT_EQ(current.substr(current.size() - 5), "/made");
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  ui.closeFileChooser();
}

TEST_F(FileChoice, AChooserOverADriverBrowsesItAloneWithoutDrives) {
  qvtest::FakeDriver* d = qvtest::FakeDriver::create();
  u64 docs = d->addDirectory(d->rootId(), "docs");
  d->addFile(docs, "a.txt", "hello");
  d->addFile(docs, "b.cfg", "x");
  d->addFile(d->rootId(), "top.txt", "top");
  // The root gets a ".." entry on purpose, to show below that the chooser filters it out there.
  d->addRootDotDot();
  qvtest::FakeConsole screen(100, 30);
  SpyUi ui;
  // The driver is given and the start path is null, so browsing begins at the root "/" of that
  // driver.
  ui.openFileChooser("On disk", d, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
  FenetreFichier* chooser = ui.fileLevels[0].chooser;
  EXPECT_EQ(chooser->drives, nullptr);
  EXPECT_FALSE(screenHas(screen, "Drives:"));
  EXPECT_STREQ(chooser->currentLine->buffer, "/");
  // The root lists no "..", even when its directory holds one.
  ASSERT_EQ(chooser->directories->getItemCount(), 1u);
  EXPECT_STREQ(chooser->directories->getItem(0), "docs");
  ASSERT_EQ(chooser->files->getItemCount(), 1u);
  EXPECT_STREQ(chooser->files->getItem(0), "top.txt");

  // The path is typed relative to the current directory "/", so the chosen path becomes
  // "/docs/a.txt" and the chooser itself moves on to "/docs".
  screen.input.key(kCtrlA);
  screen.input.keys("docs/a.txt");
  screen.input.key(KC_ENTER);
  IO_File* file = nullptr;
  // On success the caller owns two things: the returned path, to be freed, and the opened file
  // stored through the last argument, to be closed by its driver.
  char* path = ui.chooseFile(false, nullptr, OPEN_MODE_READ, false, nullptr, nullptr, &file);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/docs/a.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->getSize(), 5u);
  EXPECT_EQ(file->getDriver(), d);
  d->closeFile(file);
  free(path);
  EXPECT_STREQ(chooser->currentLine->buffer, "/docs");
  EXPECT_EQ(chooser->directories->getItemCount(), 1u);  // ".." below the root
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  ui.closeFileChooser();
  // The driver is released last, after the file and the chooser that use it are closed.
  DriverManager::release(d);
}

TEST_F(FileChoice, AThirdNestedChooserIsAFatalError) {
  qvtest::TempDir dir;
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program. Two
  // levels may be open together; the third openFileChooser ends the process with status 1.
  EXPECT_EXIT(
      {
        qvtest::FakeConsole screen(100, 30);
        SpyUi ui;
        for (int i = 0; i < 3; i++)
          ui.openFileChooser("Choose", nullptr, nullptr, nullptr, nullptr, dir.path().c_str(), 0,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}

// A loop-mounted ext4 volume filled by root into its reserved blocks: ordinary users see no
// free space, and emptying a small file does not give them any.
class FullVolume : public FileChoice {
 protected:
  void SetUp() override {
    // The base part comes first because TearDown runs even after a skip or a failure here, and it
    // needs the saved directory.
    FileChoice::SetUp();
    if (!qvtest::isRoot() || !qvtest::haveTool("mkfs.ext4")) GTEST_SKIP() << "needs root and mkfs.ext4";
    image = dir.file("vol.img");
    mnt = dir.file("mnt");
    // The option -m 20 reserves 20 percent of the blocks for root, which is what later separates
    // the space ordinary users see from the space that is really free.
    ASSERT_EQ(qvtest::run("truncate -s 16M " + qvtest::quote(image) + " && mkfs.ext4 -q -m 20 " +
                          qvtest::quote(image) + " && mkdir " + qvtest::quote(mnt))
                  .status,
              0);
    if (qvtest::run("mount -o loop " + qvtest::quote(image) + " " + qvtest::quote(mnt)).status != 0)
      GTEST_SKIP() << "loop mounts are not available";
    // Set only once the mount has succeeded, so that TearDown does not unmount a volume that a
    // skipped test never had.
    mounted = true;
    // The reference copy of keep.bin lies outside the volume, where filling the volume cannot
    // touch it.
    keep = mnt + "/keep.bin";
    // dd stops when the disk is full, reserved blocks included (root writes into them).
    ASSERT_EQ(qvtest::run("head -c 65536 /dev/urandom > " + qvtest::quote(keep) + " && cp " +
                          qvtest::quote(keep) + " " + qvtest::quote(dir.file("copy.bin")) +
                          " && { dd if=/dev/zero of=" + qvtest::quote(mnt + "/fill") +
                          " bs=64k 2>/dev/null; sync; }")
                  .status,
              0);
    struct statvfs fs;
    // f_bavail counts the blocks open to ordinary users and f_bfree all the free ones. The tests
    // need the first at zero and the second above it, so that a space check reading f_bfree would
    // wrongly find room.
    ASSERT_EQ(statvfs(mnt.c_str(), &fs), 0);
    ASSERT_EQ(fs.f_bavail, 0u) << "the volume was not filled";
    ASSERT_GT(fs.f_bfree, 0u) << "the reserved blocks are all used";
  }
  // The current directory goes back first: the chooser left it inside the volume.
  void TearDown() override {
    FileChoice::TearDown();
    if (mounted) EXPECT_EQ(qvtest::run("umount " + qvtest::quote(mnt)).status, 0);
  }
  // cmp compares every byte with the copy outside the volume, so an emptied, shortened or altered
  // file is noticed.
  bool keptWhole() {
    return qvtest::run("cmp " + qvtest::quote(keep) + " " + qvtest::quote(dir.file("copy.bin")))
               .status == 0;
  }
  // Members are destroyed after TearDown, so the volume is unmounted before the destructor of its
  // folder runs.
  qvtest::TempDir dir;
  std::string image, mnt, keep;
  bool mounted = false;
};

TEST_F(FullVolume, RefusedOverwriteForWantOfSpaceKeepsTheFile) {
  qvtest::FakeConsole screen(100, 30);
  SpyUi ui;
  // The start path names a file: its directory is opened and its name goes into the name field, so
  // Enter alone chooses it.
  ui.openFileChooser("Choose", nullptr, nullptr, nullptr, nullptr, keep.c_str(), 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_STREQ(ui.fileLevels[0].chooser->nameField->buffer, "keep.bin");
  screen.input.key(KC_ENTER);       // Ok on keep.bin
  screen.input.key(KC_ALT('Y'));    // overwrite it: yes
  screen.input.key(KC_ENTER);       // closes the error box
  screen.input.key(KC_ESC);         // the chooser is back: cancel
  IO_File* file = nullptr;
  // The space check must come before the file is truncated. Had the file been emptied first, the
  // refusal would come too late and keptWhole would fail.
  char* path = ui.chooseFile(false, nullptr, OPEN_MODE_TRUNCATE, false, nullptr, nullptr, &file);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"There was not enough free space on chosen disk."});
  EXPECT_TRUE(keptWhole());
  EXPECT_TRUE(qvtest::run("test -e " + qvtest::quote(mnt + "/new.bin")).status != 0);

  // A new file is refused the same way, and never created.
  // The chooser lists its directory again when it comes back: the name is typed anew.
  ui.errors.clear();
  screen.input.key(kCtrlA);
  screen.input.keys("new.bin");
  // The first Enter takes the name and the second closes the error box. No overwrite question
  // comes between them, since new.bin does not exist.
  screen.input.key(KC_ENTER);
  screen.input.key(KC_ENTER);
  screen.input.key(KC_ESC);
  EXPECT_EQ(ui.chooseFile(false, nullptr, OPEN_MODE_CREATE, false, nullptr, nullptr, &file), nullptr);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"There was not enough free space on chosen disk."});
  EXPECT_TRUE(qvtest::run("test -e " + qvtest::quote(mnt + "/new.bin")).status != 0);

  // With room again the same choice is taken and the file opened emptied.
  ASSERT_EQ(qvtest::run("rm " + qvtest::quote(mnt + "/fill") + " && sync").status, 0);
  ui.errors.clear();
  screen.input.key(kCtrlA);
  screen.input.keys("keep.bin");
  screen.input.key(KC_ENTER);
  screen.input.key(KC_ALT('Y'));
  path = ui.chooseFile(false, nullptr, OPEN_MODE_TRUNCATE, false, nullptr, nullptr, &file);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), keep);
  ASSERT_NE(file, nullptr);
  // A size of 0 shows that the truncation was carried out this time, on the same file that was
  // left whole before.
  EXPECT_EQ(file->getSize(), 0u);
  IO_Wrapper::close(file);
  free(path);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  ui.closeFileChooser();
}

}  // namespace
