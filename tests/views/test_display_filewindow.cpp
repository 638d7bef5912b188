// The file window of a display as the compare and the clearing of the display meet it: the
// editor gives its text and takes only text back, the viewer takes bytes of the shown size
// as changes of just the bytes that differ (a hole of the file stays a hole when it is
// saved), and clearing a display with a modified editor asks before dropping it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/path_layer.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "support/io_wrapper.h"
#include "ui/edittext.h"
#include "ui/textwindows.h"
#include "views/binview.h"
#include "app/displaycontent.h"
#include "views/fenetrebinview.h"
#include "views/fileview.h"

namespace {

using qvtest::FakeConsole;
using qvtest::ScriptedUi;
using qvtest::TempDir;

const Rectangle kArea = {1, 1, 100, 30};
const u32 kNotMounted = 0xFFFFFFFFu;

// Opens the host file in the content's file window, as the explorer's View or Edit does.
void openIn(DisplayContent& content, const TempDir& tmp, const char* name) {
  openFileContent(IO_Wrapper::getHostDriver(), kNotMounted, tmp.path().c_str(), name, true, kArea,
                  kFileViewerKeyMask, &content.fileViewer, kFileEditorKeyMask, &content.fileEditor,
                  content.file);
}

std::string copied(DisplayContent& content, const char** error) {
  u64 n = 0;
  u8* bytes = content.copyBytes(&n, error);
  std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), size_t(n)) : "";
  free(bytes);
  return out;
}

std::string fileText(const std::string& path) {
  std::vector<unsigned char> out;
  qvtest::readFile(path, &out);
  return std::string(out.begin(), out.end());
}

TEST(DisplayFileWindow, TheEditorGivesItsTextAndTakesOnlyTextBack) {
  TempDir tmp;
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  ASSERT_TRUE(qvtest::writeFile(tmp.file("t.txt"), "one\r\ntwo\r\n", 10));
  DisplayContent content(nullptr);
  openIn(content, tmp, "t.txt");
  ASSERT_NE(content.fileEditor, nullptr);
  const char* error = nullptr;
  EXPECT_EQ(copied(content, &error), "one\r\ntwo\r\n");
  EXPECT_EQ(error, nullptr);

  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"NUL", std::string("a\0b", 3)}, Case{"bell", "a\ab"},
                        Case{"backspace", "a\bb"}}) {
    SCOPED_TRACE(c.name);
    ui.errors.clear();
    content.replaceBytes(c.bytes.size(), reinterpret_cast<const u8*>(c.bytes.data()));
    EXPECT_EQ(ui.errors, std::vector<std::string>{"The type of editor cannot handle binary characters."});
    EXPECT_EQ(copied(content, &error), "one\r\ntwo\r\n");
    EXPECT_FALSE(content.isModified());
  }

  const char text[] = "x\r\ny\nz";
  content.replaceBytes(sizeof text - 1, reinterpret_cast<const u8*>(text));
  EXPECT_EQ(copied(content, &error), text);
  EXPECT_EQ(content.fileEditor->editor->lineCount(), 3u);
  EXPECT_TRUE(content.isModified());

  // Clearing the display asks first; No drops the text and writes nothing.
  ui.questionAnswers = {false};
  content.clear();
  EXPECT_EQ(ui.questions, std::vector<std::string>{"File has been modified without being saved.\n"
                                                   "Do you want to save it before exiting?"});
  EXPECT_EQ(content.fileEditor, nullptr);
  EXPECT_EQ(fileText(tmp.file("t.txt")), "one\r\ntwo\r\n");
  EXPECT_EQ(copied(content, &error), "");
  EXPECT_STREQ(error, "Content cannot be obtained if display is empty or in \"Explore\" mode.");
}

TEST(DisplayFileWindow, TheViewerTakesBytesOfItsSizeAsChangesOfOnlyTheBytesThatDiffer) {
  TempDir tmp;
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  const u64 kSize = 1u << 20;
  std::string path = tmp.file("sparse.bin");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(kSize)), 0);
  ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (u64(st.st_blocks) * 512 >= kSize / 4) GTEST_SKIP() << "the temporary directory keeps no holes";

  DisplayContent content(nullptr);
  openIn(content, tmp, "sparse.bin");
  ASSERT_NE(content.fileViewer, nullptr);
  BinView* view = content.fileViewer->view;
  ASSERT_TRUE(view->isInMemory());
  const char* error = nullptr;
  std::string bytes = copied(content, &error);
  ASSERT_EQ(bytes.size(), kSize);
  bytes[0] = 'Y';
  bytes[kSize / 2] = 'Z';
  content.replaceBytes(bytes.size(), reinterpret_cast<const u8*>(bytes.data()));
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_TRUE(content.isModified());
  ASSERT_TRUE(view->writeBackContentWindow(BinView::REASON_SAVE));
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];

  std::string now = fileText(path);
  ASSERT_EQ(now.size(), kSize);
  EXPECT_EQ(now[0], 'Y');
  EXPECT_EQ(now[kSize / 2], 'Z');
  EXPECT_EQ(now, bytes);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LT(u64(st.st_blocks) * 512, kSize / 4) << "the unchanged zeros were written";

  // A file held whole takes another count without a question.
  content.replaceBytes(1000, reinterpret_cast<const u8*>(bytes.data()));
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(view->size, 1000u);
  // Without a display the content counts as read-only: clearing writes nothing.
  content.clear();
  EXPECT_EQ(content.fileViewer, nullptr);
  EXPECT_EQ(fileText(path), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);
  return RUN_ALL_TESTS();
}
