// The command line of the Windows build on the real Win32 under wine (an NT system): the
// interface kind chosen and the mouse mode the parse leaves, polling replacing the
// interruption method. Every case passes "-term no" or turns the mouse off, so the console
// the tests run in is never re-created.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "app/program.h"
#include "platform/osenv.h"

namespace {

struct Case {
  std::vector<std::string> words;
  u32 kind;
  u32 mouse;
};

TEST(WindowsCommandLine, MouseIsPolledOnTheNtFamily) {
  ASSERT_TRUE(isWindowsNT()) << "wine answers as an NT system";
  const Case cases[] = {
      {{"-term", "no"}, UI_KIND_TEXT_EXTENDED, MOUSE_POLLING},
      {{"-cm", "-term", "no"}, UI_KIND_TEXT_EXTENDED, MOUSE_POLLING},
      {{"-pm", "-term", "no"}, UI_KIND_TEXT_EXTENDED, MOUSE_POLLING},
      {{"-tui", "/cm", "-term", "no"}, UI_KIND_TEXT, MOUSE_POLLING},
      {{"/buix", "-term", "no"}, UI_KIND_TEXT_BIOS_EXTENDED, MOUSE_POLLING},
      // Without a mouse the terminal defaults to "no": the console stays as it is.
      {{"-nm"}, UI_KIND_TEXT_EXTENDED, MOUSE_NONE},
      {{"-bui", "-nm", "-term", "no"}, UI_KIND_TEXT_BIOS, MOUSE_NONE},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += " " + w;
    SCOPED_TRACE(line);
    T_OptionsDefinition block;
    fillOptionsDefinition(&block);
    OptionsFull options(block);
    std::vector<std::string> keep = c.words;
    keep.insert(keep.begin(), "quilview.exe");
    std::vector<char*> argv;
    for (std::string& w : keep) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    options.parseCommandLine((i32)keep.size(), argv.data());
    EXPECT_EQ(options.getUserInterfaceKind(), c.kind);
    EXPECT_EQ(options.getMouseMode(), c.mouse);
  }
}

}  // namespace
