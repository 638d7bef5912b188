// The bytes a display gives to the compare and takes back: a hex content held whole, one
// shown in windows above 2 GiB (the loaded window goes out with offsets from 0 and comes back
// to that window), the size question, and what an empty display answers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "fs/view_location.h"
#include "views/binview.h"
#include "app/displaycontent.h"
#include "views/fenetrebinview.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeSupport;
using qvtest::ScopedSupport;
using qvtest::ScriptedUi;

// The location starts at sector first and spans count blocks of 512 bytes, so range(2, 1) is the
// 512 bytes of sector 2. The null builder leaves only the raw view. The caller owns the result and
// deletes it after clearing the content.
ViewLocation* range(u64 first, u64 count) {
  return new ViewLocation("Sectors", 0, 0, first, count, 512, nullptr, nullptr, 0, VIEW_EXTRA_NONE,
                          0, 0, nullptr);
}

TEST(ContentExchange, NothingShownGivesNothing) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  DisplayContent content(nullptr);
  // Starts at 7 so that the 0 expected below can only have been stored by copyBytes.
  u64 n = 7;
  const char* error = nullptr;
  EXPECT_EQ(content.copyBytes(&n, &error), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(error, "Content cannot be obtained if display is empty or in \"Explore\" mode.");
  u8 b = 1;
  content.replaceBytes(1, &b);
  // The display is still empty here, yet the other message is expected: a size of 0 is refused
  // before the state of the display matters.
  content.replaceBytes(0, &b);
  EXPECT_EQ(ui.errors, (std::vector<std::string>{
                           "Content cannot be updated if display is empty or in \"Explore\" mode.",
                           "An empty content cannot be set."}));
}

TEST(ContentExchange, AWholeContentOfOtherSizeAfterTheQuestion) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(8));
  // The flag and the write window cover all 8 sectors, because writeBackContentWindow further down
  // has to reach sector 2.
  s->setWritableFlag(true);
  s->setWriteWindow(0, 8);
  ViewLocation* where = range(2, 1);
  DisplayContent content(nullptr);
  ASSERT_TRUE(content.load(s.get(), where));
  u64 n = 0;
  const char* error = nullptr;
  u8* copy = content.copyBytes(&n, &error);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(n, 512u);
  free(copy);
  // 600 bytes against the 512 shown makes the sizes differ, which is what brings up the question.
  // The pattern starts with 1 while the sector holds 0, so the first byte alone tells whether the
  // replacement took place.
  std::vector<u8> bigger(600);
  for (size_t i = 0; i < bigger.size(); i++) bigger[i] = u8(i * 7 + 1);
  // No keeps the content.
  ui.questionAnswers = {false};
  content.replaceBytes(bigger.size(), bigger.data());
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(content.hexWindow->view->window[0], 0);
  EXPECT_FALSE(content.isModified());
  // Yes keeps 512 bytes: the first 512 of the new ones.
  ui.questionAnswers = {true};
  content.replaceBytes(bigger.size(), bigger.data());
  BinView* view = content.hexWindow->view;
  ASSERT_EQ(view->size, 512u);
  EXPECT_EQ(0, memcmp(view->window, bigger.data(), 512));
  EXPECT_TRUE(content.isModified());
  // Written back, the sector holds them.
  s->clearCalls();
  // Up to here the new bytes exist only in the view. This call moves them to the support, and the
  // view's error text is printed if it fails.
  ASSERT_TRUE(view->writeBackContentWindow(BinView::REASON_SAVE))
      << ui.errors.size() << (ui.errors.empty() ? std::string() : ui.errors.back());
  std::vector<u8> sector(512);
  // Reads sector 2 through the support and not through the view, so the comparison covers what was
  // really written.
  ASSERT_TRUE(s->readSectors(2, 1, sector.data(), nullptr));
  EXPECT_EQ(0, memcmp(sector.data(), bigger.data(), 512));
  // The content is emptied while its location still exists; the location is deleted only
  // afterwards.
  content.clear();
  delete where;
}

TEST(ContentExchange, AWindowedContentAbove2GiBGoesAndComesBackByItsWindow) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  char path[] = "/tmp/qv-exchange-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const u64 total = 3ull << 30;
  // Setting the length gives a 3 GiB file without writing its data, and the untouched parts read
  // as zeros.
  ASSERT_EQ(ftruncate(fd, off_t(total)), 0);
  // 5 * 2^29 + 4096 is 2684358656, beyond the 2147483647 a signed 32-bit offset can hold. It is
  // also a multiple of 512, so the mark begins exactly at sector 5242888.
  const u64 at = (5ull << 29) + 4096;  // 2.5 GiB and a bit
  const char mark[] = "MARK-AT-2.5-GiB";
  // sizeof mark counts the closing zero, so minus 1 leaves the 15 visible characters.
  ASSERT_EQ(pwrite(fd, mark, sizeof mark - 1, off_t(at)), ssize_t(sizeof mark - 1));
  close(fd);
  {
    // The support lives in this inner block so that its scope has ended before the file is opened
    // again by path to check the result.
    ScopedSupport s(FakeSupport::onFile(path));
    ASSERT_TRUE(s);
    s->setWritableFlag(true);
    s->setWriteWindow(0, total / 512);
    ViewLocation* where = range(0, total / 512);
    DisplayContent content(nullptr);
    ASSERT_TRUE(content.load(s.get(), where));
    BinView* view = content.hexWindow->view;
    // Without this the rest would prove nothing: a content held whole has no moving window.
    ASSERT_FALSE(view->isInMemory());
    view->loadContentWindow(at);
    // Kept from before the exchange, to check the copied length and to see that replaceBytes
    // leaves the window where it was.
    u64 start = view->windowStart, length = view->windowLength;
    ASSERT_LE(start, at);
    ASSERT_GT(start + length, at);
    u64 n = 0;
    const char* error = nullptr;
    u8* copy = content.copyBytes(&n, &error);
    ASSERT_NE(copy, nullptr);
    // The window, with offsets from 0.
    EXPECT_EQ(n, length);
    // Byte 0 of the copy is the byte at windowStart, so a content offset becomes a copy index by
    // subtracting start.
    EXPECT_EQ(0, memcmp(copy + (at - start), mark, sizeof mark - 1));
    // Only four letters change and the length stays n, which is why no question is expected from
    // replaceBytes.
    memcpy(copy + (at - start), "mark", 4);
    content.replaceBytes(n, copy);
    EXPECT_TRUE(ui.questions.empty());
    free(copy);
    EXPECT_EQ(view->windowStart, start);
    EXPECT_TRUE(view->isWindowModified());
    ASSERT_TRUE(view->writeBackContentWindow(BinView::REASON_SAVE))
        << (ui.errors.empty() ? std::string() : ui.errors.back());
    content.clear();
    delete where;
  }
  FILE* f = fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  char back[sizeof mark];
  ASSERT_EQ(fseeko(f, off_t(at), SEEK_SET), 0);
  // Reads the 15 characters only; the 16th place of back takes the closing zero that EXPECT_STREQ
  // needs.
  ASSERT_EQ(fread(back, 1, sizeof mark - 1, f), sizeof mark - 1);
  back[sizeof mark - 1] = 0;
  EXPECT_STREQ(back, "mark-AT-2.5-GiB");
  // Nothing was written at the start of the file.
  char head[16];
  // If the copy's offsets from 0 had been taken for offsets in the content, the window would have
  // landed here. Sixteen zeros show that the start is still untouched.
  ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
  ASSERT_EQ(fread(head, 1, sizeof head, f), sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), std::string(sizeof head, '\0'));
  fclose(f);
  unlink(path);
}

}  // namespace
