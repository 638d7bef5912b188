// The program clipboard: text and data, emptying, the exit handler registered once, and
// content set from inside the clipboard's own buffer (the sanitizer build catches a read of
// freed memory there).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/memory.h"
#include "platform/clipboard.h"

namespace {
// Copies by the stored size, not up to a zero byte, so binary content that starts with 0 is
// compared whole.
std::string held() { return std::string((const char*)clipboardState.buffer, clipboardState.size); }
}  // namespace

TEST(Clipboard, HoldsTextAndData) {
  // The first byte is 0, so a size taken from the text length would come out as 0 instead of 16.
  const u8 bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
  ClipboardSetData(bytes, sizeof bytes);
  // ClipboardHasText is true for binary content too; it is ClipboardLoadText that tells text from
  // data.
  EXPECT_TRUE(ClipboardHasText());
  EXPECT_FALSE(ClipboardLoadText());
  EXPECT_TRUE(clipboardState.binary);
  EXPECT_EQ(std::string((const char*)bytes, 16), held());

  ClipboardSetText("hello");
  EXPECT_TRUE(ClipboardHasText());
  EXPECT_TRUE(ClipboardLoadText());
  EXPECT_FALSE(clipboardState.binary);
  EXPECT_EQ(5u, clipboardState.size);
  // Needs a zero byte behind the five that size counts.
  EXPECT_STREQ("hello", (const char*)clipboardState.buffer);

  // An empty text is still text.
  ClipboardSetText("");
  // The buffer that stays allocated is what sets an empty text apart from an emptied clipboard,
  // where the pointer is null.
  EXPECT_NE(nullptr, clipboardState.buffer);
  EXPECT_EQ(0u, clipboardState.size);
  EXPECT_TRUE(ClipboardHasText());
  EXPECT_TRUE(ClipboardLoadText());

  struct Empty {
    const char* what;
    void (*set)();
  } empties[] = {
      {"data of size 0", [] { ClipboardSetData((const u8*)"x", 0); }},
      {"null data", [] { ClipboardSetData(nullptr, 4); }},
      {"null text", [] { ClipboardSetText(nullptr); }},
      {"clear", [] { ClipboardClear(); }},
  };
  for (const Empty& e : empties) {
    // Filled again before each case, so that an empty clipboard can only come from the call under
    // test.
    ClipboardSetText("full");
    e.set();
    EXPECT_FALSE(ClipboardHasText()) << e.what;
    EXPECT_FALSE(ClipboardLoadText()) << e.what;
    EXPECT_EQ(nullptr, clipboardState.buffer) << e.what;
    EXPECT_EQ(0u, clipboardState.size) << e.what;
  }
}

TEST(Clipboard, ContentFromItsOwnBuffer) {
  ClipboardSetText("hello world");
  u8* before = clipboardState.buffer;
  // The source is the buffer being replaced. The unchanged address shows that the block is kept
  // when the same text comes back.
  ClipboardSetText((const char*)clipboardState.buffer);
  EXPECT_EQ(before, clipboardState.buffer);
  EXPECT_STREQ("hello world", (const char*)clipboardState.buffer);

  // Offset 6 is the "w" of "hello world": the source now lies inside the buffer that receives it.
  ClipboardSetText((const char*)clipboardState.buffer + 6);
  EXPECT_STREQ("world", (const char*)clipboardState.buffer);
  EXPECT_FALSE(clipboardState.binary);

  const u8 bytes[6] = {9, 8, 7, 6, 5, 4};
  ClipboardSetData(bytes, 6);
  ClipboardSetData(clipboardState.buffer, clipboardState.size);
  EXPECT_EQ(std::string("\x09\x08\x07\x06\x05\x04"), held());
  // Skips 9 and 8 and takes three bytes: 7, 6, 5.
  ClipboardSetData(clipboardState.buffer + 2, 3);
  EXPECT_EQ(std::string("\x07\x06\x05"), held());
  EXPECT_TRUE(clipboardState.binary);
  ClipboardClear();
}

TEST(Clipboard, ExitHandlerRegisteredOnceAndEmpties) {
  ClipboardSetText("a");
  // Read after the first set, which has registered the handler by then; the two sets below must
  // not raise the count.
  u64 count = exitHandlerCount;
  EXPECT_TRUE(clipboardState.exitHandlerRegistered);
  ClipboardSetText("b");
  ClipboardSetData((const u8*)"c", 1);
  EXPECT_EQ(count, exitHandlerCount);
  EXPECT_EQ((T_ExitHandler)ClipboardAtExit, exitHandlers[count - 1]);
  runExitHandlers();
  EXPECT_FALSE(ClipboardHasText());
}
