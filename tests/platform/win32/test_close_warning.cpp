// The close warning box on a canned Win32: headless systems refuse the real box, so its
// text, title and style are checked on what the program asks for.
#include <gtest/gtest.h>

#include <string>

#include "canned_win32.h"
#include "platform/win32/close_warning.h"

namespace {

struct Box {
  bool owner;
  std::string text, title;
  u32 style;
};
Box& box() {
  static Box b;
  return b;
}

TEST(CloseWarning, AnOwnerlessModalWarningWithTheCloseText) {
  CannedWin32 canned;
  win32Api.MessageBoxA = [](W32Handle owner, const char* text, const char* title, u32 style) -> i32 {
    box() = Box{owner != nullptr, text, title, style};
    return 1;
  };
  win32::showCloseWarning(nullptr);
  EXPECT_FALSE(box().owner);
  EXPECT_EQ(box().title, "!!!!! Warning !!!!!");
  EXPECT_EQ(box().style, 0x12030u);  // OK, warning icon, system modal, foreground
  EXPECT_EQ(box().text.rfind("It is better that you close the program with using the standard way to end it.\n", 0), 0u);
  EXPECT_NE(box().text.find("Ctrl+V to get this report) and you can terminate program now (then run chkdsk\n"
                            "on mounted partitions to check them)."),
            std::string::npos);
  win32::showCloseWarning("copy");
  EXPECT_EQ(box().text, "copy");
}

}  // namespace
