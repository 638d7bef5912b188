// The file viewer and editor over files of real FAT, ext2 and NTFS images and of the host:
// bytes typed in the viewer reach the file in place and nothing else changes, the editor's
// "Save as" writes in place or rewrites, refuses a read-only drive and a disk without room,
// and the line end a text is saved with follows its line ends.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/path_layer.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "ui/edittext.h"
#include "ui/ligne.h"
#include "ui/textwindows.h"
#include "views/fenetrebinview.h"
#include "views/fileview.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeSupport;
using qvtest::ScopedSupport;
using qvtest::ScriptedUi;
using qvtest::TempDir;
using qvtest::quote;
using qvtest::run;

const Rectangle kArea = {1, 1, 100, 30};
// Given as the mount number when a driver is opened directly, and the result that
// IO_Wrapper::mount() must not return in the read-only test.
const u32 kNotMounted = 0xFFFFFFFFu;

// Replaces each $IMG and then each $T by the quoted path, so $T/data.bin becomes a quoted
// directory followed by /data.bin, which the shell joins. $F is left for cat(). Each loop ends
// when its marker is gone, so a path must not contain the marker it replaces.
std::string expand(std::string command, const std::string& image, const std::string& tmp) {
  for (size_t at; (at = command.find("$IMG")) != std::string::npos;) command.replace(at, 4, quote(image));
  for (size_t at; (at = command.find("$T")) != std::string::npos;) command.replace(at, 2, quote(tmp));
  return command;
}

std::vector<unsigned char> bytesOf(const std::string& path) {
  std::vector<unsigned char> out;
  qvtest::readFile(path, &out);
  return out;
}

// Hands the key straight to the view, past the input queue of the fake screen and the window's own
// key bar.
void press(BinView* v, u32 key) {
  InputEvent e = qvtest::keyEvent(key);
  v->handleEvent(e);
}

// A view that is not active yet is first displayed and activated through its topmost parent. Two
// hex digits make one byte, so "abcd" changes two bytes.
void typeKeys(BinView* v, const char* keys) {
  if (!v->isActive()) {
    ObjetEcran* top = v;
    while (top->parent) top = top->parent;
    top->display();
    top->activate(ACTIVATE_RESTORE);
  }
  for (const char* p = keys; *p; p++) press(v, u8(*p));
}

// The mount name is copied into the string before its buffer is released with free().
std::string internalPath(const char* path) {
  char* mount = IO_Wrapper::mountName(0xFFFFFFFEu);
  std::string s = std::string(mount) + path;
  free(mount);
  return s;
}

// ---------------------------------------------------------------- line ends

TEST(FileLineEnds, PairsAndTheChoiceRule) {
  struct Case {
    const char* text;
    LineEndCounts counts;
    const char* chosen;
  };
  // Counts are in the order LF, CR, LF CR, CR LF. In the text LF CR LF the first two characters
  // pair up, so the last LF stays single: {1, 0, 1, 0}. A single end wins only with a higher count
  // than the pairs: two LF beat one LF CR, but one LF against one LF CR gives the pair.
  const Case cases[] = {
      {"", {0, 0, 0, 0}, "D"},
      {"no end at all", {0, 0, 0, 0}, "D"},
      {"a\nb\n", {2, 0, 0, 0}, "\n"},
      {"a\rb\r", {0, 2, 0, 0}, "\r"},
      // A pair takes only the character just before it, when that one is still unpaired.
      {"\r\n\r\n", {0, 0, 0, 2}, "\r\n"},
      {"\n\r\n", {1, 0, 1, 0}, "\n\r"},
      {"a\r\nb\r\nc\r\nd\n", {1, 0, 0, 3}, "\r\n"},
      {"a\n\rb\n\r", {0, 0, 2, 0}, "\n\r"},
      {"\n\n\r\n", {2, 0, 1, 0}, "\n"},
      // A tie of the single ends gives CR, which must still beat every pair.
      {"a\nb\rc\r\n", {1, 1, 0, 1}, "\r\n"},
      {"\r\r\n\n", {1, 1, 0, 1}, "\r\n"},
      {"x\n\r\n\r\r\n", {0, 0, 2, 1}, "\n\r"},
  };
  for (const Case& c : cases) {
    LineEndCounts n = countLineEnds(c.text, strlen(c.text));
    EXPECT_EQ(n.lf, c.counts.lf) << c.text;
    EXPECT_EQ(n.cr, c.counts.cr) << c.text;
    EXPECT_EQ(n.lfcr, c.counts.lfcr) << c.text;
    EXPECT_EQ(n.crlf, c.counts.crlf) << c.text;
    // "D" is the caller's default, which comes back only when all four counts are zero.
    EXPECT_STREQ(chooseLineEnd(n, "D"), c.chosen) << c.text;
  }
}

// ---------------------------------------------------------------- images

struct Kind {
  // Becomes the last part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* make;  // makes $IMG (an empty 48 MiB file) holding /data.bin and /notes.txt from $T
  const char* cat;   // prints the file named by $F of $IMG
  // With null, where() gives an empty text.
  const char* blocks;  // prints where /notes.txt lies, or null
  qvtest::Verdict (*check)(const std::string&);
};

// The commands fill the images with the file system tools and mount nothing, so they need no root.
// Steps are joined with &&, so the status checked in SetUp() covers them all.
// MKE2FS_CONFIG=/dev/null keeps the host's mke2fs settings out of the result. With 1024-byte
// blocks data.bin takes six blocks, with 4096-byte blocks two.
const Kind kKinds[] = {
    {"fat16",
     "mkfs.fat -F 16 $IMG >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i $IMG $T/data.bin ::/data.bin && "
     "MTOOLS_SKIP_CHECK=1 mcopy -i $IMG $T/notes.txt ::/notes.txt",
     "MTOOLS_SKIP_CHECK=1 mtype -i $IMG ::/$F", "MTOOLS_SKIP_CHECK=1 mshowfat -i $IMG ::/notes.txt",
     qvtest::checkFat},
    {"ext2",
     "mkdir -p $T/p && cp $T/data.bin $T/notes.txt $T/p/ && MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext2 "
     "-b 1024 -d $T/p $IMG >/dev/null 2>&1",
     "debugfs -R 'cat /$F' $IMG 2>/dev/null", "debugfs -R 'blocks /notes.txt' $IMG 2>/dev/null",
     qvtest::checkExt},
    {"ext4",
     "mkdir -p $T/p && cp $T/data.bin $T/notes.txt $T/p/ && MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 "
     "-b 4096 -d $T/p $IMG >/dev/null 2>&1",
     "debugfs -R 'cat /$F' $IMG 2>/dev/null", "debugfs -R 'blocks /notes.txt' $IMG 2>/dev/null",
     qvtest::checkExt},
    {"ntfs",
     "mkntfs -F -f -Q -q $IMG >/dev/null 2>&1 && ntfscp -f $IMG $T/data.bin data.bin >/dev/null && "
     "ntfscp -f $IMG $T/notes.txt notes.txt >/dev/null",
     "ntfscat $IMG $F", nullptr, qvtest::checkNtfs},
};

// The three lines take 12 + 13 + 7 = 32 bytes with their CR LF; the in-place save below depends on
// keeping this size.
const char kNotes[] = "first line\r\nsecond line\r\nthird\r\n";

class FileViewOnImage : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::vector<unsigned char> data(6000);
    // The pattern repeats every 251 bytes, which does not divide a sector, so data moved by a
    // sector would show. At 0x1001 and 0x1002 it gives 0x44 and 0x4B, which differ from the AB and
    // CD typed there, so both must appear as changed.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    data[5] = 0;  // binary
    ASSERT_TRUE(qvtest::writeFile(tmp.file("data.bin"), data.data(), data.size()));
    ASSERT_TRUE(qvtest::writeFile(tmp.file("notes.txt"), kNotes, strlen(kNotes)));
    image = tmp.file("volume.img");
    ASSERT_TRUE(qvtest::makeZeroFile(image, 48ull << 20));
    // A fatal failure here keeps GoogleTest from running the test body on a half-made image.
    ASSERT_EQ(run(expand(GetParam().make, image, tmp.path())).status, 0);
  }
  // Gives null when the support does not open or no driver is found for it. The caller hands the
  // driver back with DriverManager::release() while the support still exists.
  IO_Driver* openDriver(ScopedSupport& s) {
    if (!s.open()) return nullptr;
    return DriverManager::getDriver(s.get(), false, nullptr);
  }
  // Reads the file from the image with an outside tool, not with the driver under test, so changes
  // must be flushed before the call. The name goes in unquoted because the debugfs commands
  // already have $F inside quotes.
  std::vector<unsigned char> cat(const char* name) {
    std::string command = expand(GetParam().cat, image, tmp.path());
    for (size_t at; (at = command.find("$F")) != std::string::npos;) command.replace(at, 2, name);
    std::string out = tmp.file("out.bin");
    run(command + " > " + quote(out));
    return bytesOf(out);
  }
  std::string where() {
    return GetParam().blocks ? run(expand(GetParam().blocks, image, tmp.path())).output : "";
  }

  TempDir tmp;
  std::string image;
  FakeConsole screen{100, 30};
  ScriptedUi ui;
};

TEST_P(FileViewOnImage, TypedBytesAndSaveReachOnlyThoseBytesOfTheFile) {
  std::vector<unsigned char> before = cat("data.bin");
  ASSERT_EQ(before.size(), 6000u);
  {
    ScopedSupport s(FakeSupport::onFile(image, 512));
    IO_Driver* d = openDriver(s);
    ASSERT_NE(d, nullptr);
    ContentFile file;
    FenetreBinView* viewer = nullptr;
    FenetreEdit* editor = nullptr;
    openFileContent(d, kNotMounted, "/", "data.bin", true, kArea, kFileViewerKeyMask, &viewer,
                    kFileEditorKeyMask, &editor, file);
    ASSERT_NE(viewer, nullptr) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_EQ(editor, nullptr);
    EXPECT_TRUE(viewer->view->isEditable());
    EXPECT_EQ(file.fileSize, 6000u);
    // 0x1001 is 4097, one byte past a 4096 boundary, so the save has to keep the neighbouring
    // bytes of the same sector.
    viewer->goToOffset(0x1001);
    typeKeys(viewer->view, "abcd");  // bytes 0x1001 and 0x1002
    u32 command = BINWIN_CMD_SAVE;
    // False means that the window stays open. The command is set to 0 to mark it as handled, so it
    // has to be set again for the close below.
    EXPECT_FALSE(handleFileViewerCommand(command, viewer, file));
    EXPECT_EQ(command, 0u);
    EXPECT_TRUE(ui.questions.empty()) << "F2 writes without a question";
    command = BINWIN_CMD_CLOSE;
    EXPECT_TRUE(handleFileViewerCommand(command, viewer, file));
    EXPECT_TRUE(ui.questions.empty()) << "nothing left to ask about";
    EXPECT_EQ(file.written, 1);
    file.close();
    delete viewer;
    // The flush and the release come before cat() and the checker, which read the image file and
    // not the driver's memory.
    d->flush();
    DriverManager::release(d);
  }
  // The streamed message is evaluated only when the check fails, so errors[0] is read only when
  // there is an error.
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
  std::vector<unsigned char> after = cat("data.bin");
  ASSERT_EQ(after.size(), before.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); i++)
    if (after[i] != before[i]) changed.push_back(i);
  EXPECT_EQ(changed, (std::vector<size_t>{0x1001, 0x1002}));
  EXPECT_EQ(after[0x1001], 0xAB);
  EXPECT_EQ(after[0x1002], 0xCD);
  qvtest::Verdict v = GetParam().check(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

TEST_P(FileViewOnImage, ViewingOpensTheEditorForTextAndAReadOnlyViewerForBinary) {
  ScopedSupport s(FakeSupport::onFile(image, 512));
  IO_Driver* d = openDriver(s);
  ASSERT_NE(d, nullptr);
  ContentFile file;
  FenetreBinView* viewer = nullptr;
  FenetreEdit* editor = nullptr;
  // Editing is not asked for, yet text still opens in the editor: it holds its own copy of the
  // text, so the file need not stay open.
  openFileContent(d, kNotMounted, "/", "notes.txt", false, kArea, kFileViewerKeyMask, &viewer,
                  kFileEditorKeyMask, &editor, file);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(viewer, nullptr);
  EXPECT_STREQ(editor->editor->lineEnd, "\r\n");
  EXPECT_EQ(file.file, nullptr) << "the editor works on a copy";
  delete editor;
  file.close();

  // The editor pointer still holds the window deleted above. The call sets both pointers anew, as
  // the null checks after the missing file show.
  openFileContent(d, kNotMounted, "/", "data.bin", false, kArea, kFileViewerKeyMask, &viewer,
                  kFileEditorKeyMask, &editor, file);
  ASSERT_NE(viewer, nullptr);
  EXPECT_FALSE(viewer->view->isEditable());
  viewer->display();
  std::string all;
  for (u32 y = 1; y <= screen.height; y++) all += screen.row(y) + "\n";
  EXPECT_EQ(all.find("2 save"), std::string::npos);
  EXPECT_NE(all.find("10 close"), std::string::npos);
  EXPECT_NE(all.find("/data.bin"), std::string::npos) << "the name field";
  // The keys must be ignored by a view that is not editable; a change would make the close below
  // ask a question.
  typeKeys(viewer->view, "ff");
  u32 command = BINWIN_CMD_CLOSE;
  EXPECT_TRUE(handleFileViewerCommand(command, viewer, file));
  EXPECT_EQ(file.written, 0);
  file.close();
  delete viewer;

  openFileContent(d, kNotMounted, "/", "missing.txt", false, kArea, kFileViewerKeyMask, &viewer,
                  kFileEditorKeyMask, &editor, file);
  EXPECT_EQ(viewer, nullptr);
  EXPECT_EQ(editor, nullptr);
  ASSERT_EQ(ui.errors.size(), 1u);
  // rfind with position 0 tests that the message starts with this text; what follows it is left
  // open.
  EXPECT_EQ(ui.errors[0].rfind("Error opening/creating file", 0), 0u) << ui.errors[0];
  DriverManager::release(d);
}

TEST_P(FileViewOnImage, SaveAsOfTheSameSizeWritesInPlaceAndALongerTextRewrites) {
  std::string placeBefore = where();
  std::string target = internalPath("/notes.txt");
  {
    ScopedSupport s(FakeSupport::onFile(image, 512));
    IO_Driver* d = openDriver(s);
    ASSERT_NE(d, nullptr);
    ContentFile file;
    FenetreBinView* viewer = nullptr;
    FenetreEdit* editor = nullptr;
    openFileContent(d, kNotMounted, "/", "notes.txt", true, kArea, kFileViewerKeyMask, &viewer,
                    kFileEditorKeyMask, &editor, file);
    ASSERT_NE(editor, nullptr);
    // The same size: overwritten in place.
    editor->editor->removeText(0, 0, 0, 5);
    editor->editor->insertText("FIRST", 0, 0);
    ui.fileAnswers.push_back(target);
    EXPECT_TRUE(saveFileAs(editor, file)) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_TRUE(ui.questions.empty()) << "saving over itself asks nothing";
    EXPECT_EQ(file.written, 1);
    // Saved through the program's internal mount, the file keeps its path in the volume.
    EXPECT_STREQ(file.path, "/notes.txt");
    EXPECT_EQ(std::string(editor->headerLine->buffer), "/notes.txt");
    // A successful save clears the modified mark, so closing now would not ask to save.
    EXPECT_EQ(editor->editor->modified, 0);
    d->flush();
    EXPECT_EQ(where(), placeBefore) << "kept its blocks";
    std::vector<unsigned char> got = cat("notes.txt");
    EXPECT_EQ(std::string(got.begin(), got.end()), "FIRST line\r\nsecond line\r\nthird\r\n");

    // Longer: truncated and written again, with the file's CR LF after the new line.
    editor->editor->insertText("a new one\n", 1, 0);
    ui.fileAnswers.push_back(target);
    EXPECT_TRUE(saveFileAs(editor, file)) << (ui.errors.empty() ? "" : ui.errors[0]);
    delete editor;
    file.close();
    d->flush();
    DriverManager::release(d);
  }
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
  std::vector<unsigned char> got = cat("notes.txt");
  EXPECT_EQ(std::string(got.begin(), got.end()), "FIRST line\r\na new one\r\nsecond line\r\nthird\r\n");
  qvtest::Verdict v = GetParam().check(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

TEST_P(FileViewOnImage, AReadOnlyDriveEditsACopyAndSavesItOnlyElsewhere) {
  std::vector<unsigned char> imageBefore = bytesOf(image);
  std::string hostCopy = tmp.file("copy.txt");
  {
    // The third argument opens the support read-only.
    ScopedSupport s(FakeSupport::onFile(image, 512, true));
    IO_Driver* d = openDriver(s);
    ASSERT_NE(d, nullptr);
    ContentFile file;
    FenetreBinView* viewer = nullptr;
    FenetreEdit* editor = nullptr;
    openFileContent(d, kNotMounted, "/", "notes.txt", true, kArea, kFileViewerKeyMask, &viewer,
                    kFileEditorKeyMask, &editor, file);
    ASSERT_NE(editor, nullptr);
    // The text can be changed although the drive is read-only, because only the copy in the editor
    // changes until a save.
    EXPECT_TRUE(editor->editor->editable());
    editor->editor->insertText("added ", 2, 0);
    // Mounted, the drive is reachable by path, and refused.
    u32 number = IO_Wrapper::mount(d, false);
    ASSERT_NE(number, kNotMounted);
    char* mount = IO_Wrapper::mountName(number);
    ui.fileAnswers.push_back(std::string(mount) + "/notes.txt");
    free(mount);
    // The refusal leaves the editor and its change alone, so the same text can be saved on the
    // host just after.
    EXPECT_FALSE(saveFileAs(editor, file));
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Chosen destination is on a read-only drive."});
    char* message = nullptr;
    // The mount is removed before the driver is released, so no path leads to a driver that is
    // gone.
    IO_Wrapper::unmount(d, &message);
    free(message);
    // Cleared so that a message shown for the next save is its own and not the expected refusal.
    ui.errors.clear();
    ui.fileAnswers.push_back(hostCopy);
    EXPECT_TRUE(saveFileAs(editor, file)) << (ui.errors.empty() ? "" : ui.errors.back());
    EXPECT_EQ(file.written, 0) << "nothing went to the explored support";
    delete editor;
    file.close();

    openFileContent(d, kNotMounted, "/", "data.bin", true, kArea, kFileViewerKeyMask, &viewer,
                    kFileEditorKeyMask, &editor, file);
    ASSERT_NE(viewer, nullptr);
    // The viewer writes to the file itself and has no copy, so here the read-only drive overrides
    // the request to edit.
    EXPECT_FALSE(viewer->view->isEditable());
    delete viewer;
    file.close();
    DriverManager::release(d);
  }
  std::vector<unsigned char> copy = bytesOf(hostCopy);
  EXPECT_EQ(std::string(copy.begin(), copy.end()), "first line\r\nsecond line\r\nadded third\r\n");
  // Compared inside EXPECT_TRUE so that a failure does not print two images of 48 MiB.
  EXPECT_TRUE(bytesOf(image) == imageBefore);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileViewOnImage, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- host files

TEST(FileViewHost, ALargeSparseFileIsEditedWindowByWindow) {
  TempDir tmp;
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  // 2.5 GiB is 2684354560, more than a signed 32-bit offset can hold.
  const unsigned long long size = 3ull << 30, at = 5ull << 29;  // 3 GiB, 2.5 GiB
  ASSERT_TRUE(qvtest::makeZeroFile(tmp.file("big.bin"), size));
  IO_Driver* host = IO_Wrapper::getHostDriver();
  ContentFile file;
  FenetreBinView* viewer = nullptr;
  FenetreEdit* editor = nullptr;
  openFileContent(host, kNotMounted, tmp.path().c_str(), "big.bin", true, kArea, kFileViewerKeyMask,
                  &viewer, kFileEditorKeyMask, &editor, file);
  ASSERT_NE(viewer, nullptr) << (ui.errors.empty() ? "" : ui.errors[0]);
  // The file is not held whole: the view loads a window of it, which is why a distant jump has to
  // deal with unsaved changes.
  EXPECT_FALSE(viewer->view->isInMemory());
  viewer->goToOffset(at);
  typeKeys(viewer->view, "deadbeef");
  // A distant window replaces the changed one: asked, Yes writes it.
  ui.questionAnswers.push_back(true);
  // The answer is queued before the jump, because the question is asked inside goToOffset().
  viewer->goToOffset(0);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0],
            "Content was modified and will be swapped out from memory.\nDo you want to write "
            "changes (they will be lost else)?");
  typeKeys(viewer->view, "11");
  // Closing asks again; No drops the change at 0.
  ui.questionAnswers.push_back(false);
  u32 command = BINWIN_CMD_CLOSE;
  EXPECT_TRUE(handleFileViewerCommand(command, viewer, file));
  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(ui.questions[1],
            "File has been modified without being saved.\nDo you want to save it before exiting?");
  // The Yes at the jump is what counts as written; the No at the close adds nothing.
  EXPECT_EQ(file.written, 1);
  file.close();
  delete viewer;
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];

  std::string f = quote(tmp.file("big.bin"));
  EXPECT_EQ(run("stat -c %s " + f).output, std::to_string(size) + "\n");
  // Reads 8 bytes from two before the change: two zero bytes, the four typed ones and two zero
  // bytes again, so neighbours on both sides are covered.
  EXPECT_EQ(run("xxd -s " + std::to_string(at - 2) + " -l 8 -p " + f).output, "0000deadbeef0000\n");
  // The 11 typed at offset 0 was refused at the close and must not be in the file.
  EXPECT_EQ(run("xxd -l 2 -p " + f).output, "0000\n");
  // Only the changed bytes went out: the file stays sparse.
  EXPECT_LT(std::stoull(run("du -k " + f + " | cut -f1").output), 1024ull);
}

TEST(FileViewHost, SaveAsRefusesADiskWithoutRoomAndLeavesTheFileAsItWas) {
  TempDir tmp;
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  std::string image = tmp.file("small.img");
  // The volume is made with 200 KiB. This file takes 150 KiB, so less than 50 KiB is left for
  // everything else.
  std::string fill(150 * 1024, 'x');
  ASSERT_TRUE(qvtest::writeFile(tmp.file("fill.txt"), fill.data(), fill.size()));
  ASSERT_TRUE(qvtest::writeFile(tmp.file("notes.txt"), "short\n", 6));
  ASSERT_EQ(run("mkfs.fat -C " + quote(image) + " 200 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                quote(image) + " " + quote(tmp.file("notes.txt")) + " ::/notes.txt && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                quote(image) + " " + quote(tmp.file("fill.txt")) + " ::/fill.txt")
                .status,
            0);
  std::vector<unsigned char> before = bytesOf(image);
  {
    ScopedSupport s(FakeSupport::onFile(image, 512));
    ASSERT_TRUE(s.open());
    IO_Driver* d = DriverManager::getDriver(s.get(), false, nullptr);
    ASSERT_NE(d, nullptr);
    ContentFile file;
    FenetreBinView* viewer = nullptr;
    FenetreEdit* editor = nullptr;
    openFileContent(d, kNotMounted, "/", "notes.txt", true, kArea, kFileViewerKeyMask, &viewer,
                    kFileEditorKeyMask, &editor, file);
    ASSERT_NE(editor, nullptr);
    EXPECT_STREQ(editor->editor->lineEnd, "\n");
    // The text grows to 102400 + 6 bytes, far above the free space even if the old contents of
    // notes.txt were given back.
    editor->editor->insertText(std::string(100 * 1024, 'y').c_str(), 0, 0);
    ui.fileAnswers.push_back(internalPath("/notes.txt"));
    EXPECT_FALSE(saveFileAs(editor, file));
    EXPECT_EQ(ui.errors, std::vector<std::string>{"There was not enough free space on chosen disk."});
    EXPECT_EQ(file.written, 0);
    delete editor;
    file.close();
    d->flush();
    DriverManager::release(d);
  }
  // The whole image is compared after the flush, so the refusal must come before the old file is
  // truncated or any table is changed.
  EXPECT_TRUE(bytesOf(image) == before);
}

TEST(FileViewStreams, ANamedStreamIsChosenEditedAndSavedBackToItself) {
  // Root is needed because the image is mounted with ntfs-3g to create the stream.
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_TOOL("ntfs-3g");
  TempDir tmp;
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  std::string image = tmp.file("n.img"), mnt = tmp.file("m");
  // With streams_interface=windows the shell can write the stream as f.txt:alt. The status is kept
  // in s before umount, so the volume is unmounted even when a step failed and that failure is
  // still what the command returns.
  ASSERT_EQ(run("truncate -s 16M " + quote(image) + " && mkntfs -F -f -Q -q " + quote(image) +
                " >/dev/null 2>&1 && mkdir " + quote(mnt) + " && ntfs-3g -o streams_interface=windows " +
                quote(image) + " " + quote(mnt) + " && printf 'main\\n' > " + quote(mnt + "/f.txt") +
                " && printf 'stream text\\n' > " + quote(mnt + "/f.txt:alt") + "; s=$?; umount " +
                quote(mnt) + "; exit $s")
                .status,
            0);
  {
    ScopedSupport s(FakeSupport::onFile(image, 512));
    ASSERT_TRUE(s.open());
    IO_Driver* d = DriverManager::getDriver(s.get(), false, nullptr);
    ASSERT_NE(d, nullptr);
    ContentFile file;
    FenetreBinView* viewer = nullptr;
    FenetreEdit* editor = nullptr;
    // Picks the entry at index 1, "alt". Index 0 is the unnamed main stream, listed with an empty
    // name.
    ui.listAnswers.push_back(1);
    openFileContent(d, kNotMounted, "/", "f.txt", true, kArea, kFileViewerKeyMask, &viewer,
                    kFileEditorKeyMask, &editor, file);
    ASSERT_NE(editor, nullptr) << (ui.errors.empty() ? "" : ui.errors[0]);
    ASSERT_EQ(ui.lists.size(), 1u);
    EXPECT_EQ(ui.lists[0].title, "File stream choice");
    EXPECT_EQ(ui.lists[0].items, (std::vector<std::string>{"", "alt"}));
    EXPECT_STREQ(file.streamName, "alt");
    EXPECT_EQ(std::string(editor->headerLine->buffer), "/f.txt{alt}");
    editor->editor->insertText("edited ", 0, 0);
    // The path names only the file. The save must go to the stream that was opened, and the two
    // ntfscat checks below confirm that "alt" changed and the main stream did not.
    ui.fileAnswers.push_back(internalPath("/f.txt"));
    EXPECT_TRUE(saveFileAs(editor, file)) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_EQ(std::string(editor->headerLine->buffer), "/f.txt{alt}");
    delete editor;
    file.close();
    d->flush();
    DriverManager::release(d);
  }
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
  EXPECT_EQ(run("ntfscat -n alt " + quote(image) + " f.txt").output, "edited stream text\n");
  EXPECT_EQ(run("ntfscat " + quote(image) + " f.txt").output, "main\n");
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

// The whole run through the window's own keys: typed digits, F2, then F10.
TEST(FileViewRun, KeysTypedInTheViewerAndF2ChangeTheFileAndF10ClosesIt) {
  TempDir tmp;
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  std::vector<unsigned char> data(300, 0);
  ASSERT_TRUE(qvtest::writeFile(tmp.file("b.bin"), data.data(), data.size()));
  ASSERT_TRUE(qvtest::writeFile(tmp.file("t.txt"), "text\n", 5));
  // The window reads its keys inside viewOrEditFile(), so the digits, F2 and F10 are queued before
  // the call. Without a closing key at the end the run would have nothing to finish it.
  screen.input.keys("7e");
  screen.input.key(KC_F(2));
  screen.input.key(KC_F(10));
  EXPECT_TRUE(viewOrEditFile(IO_Wrapper::getHostDriver(), kNotMounted, tmp.path().c_str(), "b.bin",
                             true, kArea));
  EXPECT_TRUE(ui.questions.empty());
  std::vector<unsigned char> after = bytesOf(tmp.file("b.bin"));
  ASSERT_EQ(after.size(), 300u);
  EXPECT_EQ(after[0], 0x7E);
  // One byte became 7E, so 299 of the 300 zeros must be left.
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), 299);

  // An unchanged text closes with F10 and reports nothing written.
  screen.input.key(KC_F(10));
  // The result tells whether something was written, not whether the file was shown: the same call
  // gave true after F2.
  EXPECT_FALSE(viewOrEditFile(IO_Wrapper::getHostDriver(), kNotMounted, tmp.path().c_str(), "t.txt",
                              true, kArea));
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
}

TEST(FileViewRun, ClosingAModifiedEditorAsksAndSavesOnlyWhenSaveAsSaved) {
  struct Case {
    const char* name;
    bool yes;
    // When false, no path is queued, and the "Save as" dialog counts as cancelled.
    bool chooseFile;
    bool closes;
    const char* content;
  };
  const Case cases[] = {
      {"No discards the change", false, false, true, "one\ntwo\n"},
      {"Yes then a cancelled Save as keeps the editor", true, false, false, "one\ntwo\n"},
      {"Yes then Save as writes and closes", true, true, true, "new one\ntwo\n"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    FakeConsole screen(100, 30);
    ScriptedUi ui;
    ASSERT_TRUE(qvtest::writeFile(tmp.file("t.txt"), "one\ntwo\n", 8));
    ContentFile file;
    FenetreBinView* viewer = nullptr;
    FenetreEdit* editor = nullptr;
    openFileContent(IO_Wrapper::getHostDriver(), kNotMounted, tmp.path().c_str(), "t.txt", true,
                    kArea, kFileViewerKeyMask, &viewer, kFileEditorKeyMask, &editor, file);
    ASSERT_NE(editor, nullptr);
    editor->editor->insertText("new ", 0, 0);
    ui.questionAnswers.push_back(c.yes);
    if (c.chooseFile) ui.fileAnswers.push_back(tmp.path() + "/t.txt");
    u32 command = EDIT_CMD_CLOSE;
    EXPECT_EQ(handleFileEditorCommand(command, editor, file), c.closes) << c.name;
    // The command is cleared even when the editor stays open, so the close is not handled a second
    // time.
    EXPECT_EQ(command, 0u);
    EXPECT_EQ(ui.questions, std::vector<std::string>{"File has been modified without being saved.\nDo you "
                                                     "want to save it before exiting?"})
        << c.name;
    std::vector<unsigned char> now = bytesOf(tmp.file("t.txt"));
    EXPECT_EQ(std::string(now.begin(), now.end()), c.content) << c.name;
    EXPECT_TRUE(ui.errors.empty()) << c.name << ": " << ui.errors[0];
    // The test deletes the editor in all three cases, so a handler that returns true only allows
    // the close and leaves the window to its caller.
    delete editor;
    file.close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The file system types are registered before any test runs, since the tests get their drivers
  // through DriverManager::getDriver().
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  NTFS_Driver::registerType();
  Ext2_Driver::registerType();
  DriverManager::installSupportHooks();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);
  // GoogleTest owns the environment passed with new: it sets it up before the first test and
  // deletes it itself.
  return RUN_ALL_TESTS();
}
