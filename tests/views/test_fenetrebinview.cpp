// The hex window's key bar and the search and offset dialogs, driven by keys on the fake
// screen.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_support.h"
#include "app/textuserinterface.h"
#include "common/scripted_ui.h"
#include "views/fenetrebinview.h"
#include "views/sectorbinview.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeSupport;
using qvtest::ScopedSupport;
using qvtest::ScriptedUi;

// Rows are numbered from 1 and each ends in a newline, so a label is found only when it lies whole
// on one row.
std::string screenText(const FakeConsole& s) {
  std::string all;
  for (u32 y = 1; y <= s.height; y++) all += s.row(y) + "\n";
  return all;
}

TEST(FenetreBinView, KeyBarFollowsTheMaskAndTheReadOnlyFlag) {
  struct Case {
    u32 mask;
    u8 editable;
    std::vector<const char*> shown, absent;
  };
  const std::vector<Case> cases = {
      {kRawViewKeyMask, 1, {"2 save", "3 position", "4 search", "5 next", "6 search (bin)"},
       {"1 help", "10 close"}},
      {kRawViewReadOnlyKeyMask, 1, {"3 position", "4 search", "5 next", "6 search (bin)"},
       {"2 save", "1 help", "10 close"}},
      // A view that cannot be edited has no save key, whatever the mask.
      {127, 0, {"1 help", "3 position", "10 close"}, {"2 save"}},
  };
  for (const Case& c : cases) {
    // Locals are destroyed in reverse order, so the window goes before the support, the scripted
    // answers and the screen it was drawn on.
    FakeConsole screen(100, 30);
    ScriptedUi ui;
    ScopedSupport s(FakeSupport::inMemory(8));
    SectorBinView* v = new SectorBinView(s.get(), nullptr, 0, 0, 0, 8, 512, nullptr, c.editable, 0,
                                         nullptr, nullptr);
    Rectangle r = {1, 1, 100, 30};
    FenetreBinView w("Raw", v, c.mask, r);
    w.display();
    std::string text = screenText(screen);
    for (const char* label : c.shown) EXPECT_NE(text.find(label), std::string::npos) << label;
    for (const char* label : c.absent) EXPECT_EQ(text.find(label), std::string::npos) << label;
    // The view itself must be on the screen too, otherwise the absent labels would also pass on a
    // blank one.
    EXPECT_NE(text.find("Sector 0:"), std::string::npos);
  }
}

TEST(FenetreBinView, SearchShowsItsStatusOnlyWhileItRuns) {
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(8));
  // Sector 5 is filled with x throughout, so the first match for "xx" is its first byte, at 5 *
  // 512 = 2560.
  std::vector<u8> mark(512, 'x');
  s->putSector(5, mark.data());
  SectorBinView* v = new SectorBinView(s.get(), nullptr, 0, 0, 0, 8, 512, nullptr, 1, 0, nullptr,
                                       nullptr);
  Rectangle r = {1, 1, 100, 30};
  FenetreBinView w("Raw", v, kRawViewKeyMask, r);
  w.display();
  bool cancelled = false;
  EXPECT_TRUE(w.search(reinterpret_cast<const u8*>("xx"), 2, false, true, false, &cancelled));
  EXPECT_EQ(v->cursorOffset(), 5u * 512);
  // The status must be wiped by the time search() returns, whether or not it was drawn meanwhile.
  EXPECT_EQ(screenText(screen).find("Searching"), std::string::npos);
  w.goToOffset(100);
  EXPECT_EQ(v->cursorOffset(), 100u);
}

TEST(SearchDialogs, HexPatternIsCheckedAndCancelKeepsThePrevious) {
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  // The block has one byte here and bytes[2] is read after the answer, so the dialog replaces or
  // resizes it. Whatever block is there at the end is released with free().
  u8* bytes = static_cast<u8*>(malloc(1));
  bytes[0] = 0x99;
  u64 length = 1;
  u8 ignoreCase = 0, fromStart = 1;
  // The field holds "99": erase it, refuse a token above FF and a non-digit, accept the rest.
  screen.input.key(KC_END);
  // Four backspaces cover the longest entry typed before a retry, the three characters of "484";
  // the surplus ones have nothing to erase.
  for (int i = 0; i < 4; i++) screen.input.key(KC_BACKSPACE);
  screen.input.keys("484");
  screen.input.key(KC_ENTER);
  screen.input.key(KC_END);
  for (int i = 0; i < 4; i++) screen.input.key(KC_BACKSPACE);
  screen.input.keys("4G");
  screen.input.key(KC_ENTER);
  screen.input.key(KC_END);
  for (int i = 0; i < 4; i++) screen.input.key(KC_BACKSPACE);
  screen.input.keys("48 45 4c");
  screen.input.key(KC_ENTER);
  // The dialog reads its keys inside this call, so all three attempts are queued beforehand. The
  // two refusals do not end it: the third entry, with spaces and a lower case digit, gives 48 45
  // 4C.
  ASSERT_TRUE(askHexSearch(bytes, length, ignoreCase, fromStart));
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(bytes[0], 0x48);
  EXPECT_EQ(bytes[2], 0x4C);
  ASSERT_EQ(ui.errors.size(), 2u);
  EXPECT_EQ(ui.errors[0].substr(0, 49), "The given value is not a valid hexadecimal value.");
  // Escape returns false and leaves the three accepted bytes and their length as they were.
  screen.input.key(KC_ESC);
  EXPECT_FALSE(askHexSearch(bytes, length, ignoreCase, fromStart));
  EXPECT_EQ(length, 3u);
  free(bytes);
}

TEST(SearchDialogs, TextSearchTakesTheTextAndTheBoxes) {
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  char* text = nullptr;
  // Both boxes open ticked. Tab moves from the text to the first box and the space clears it, so
  // ignoreCase comes back 0 while the untouched fromStart stays 1.
  u8 ignoreCase = 1, fromStart = 1;
  // Ok on an empty field is a cancel.
  screen.input.key(KC_ENTER);
  EXPECT_FALSE(askTextSearch(text, ignoreCase, fromStart));
  EXPECT_EQ(text, nullptr);
  screen.input.keys("boot");
  screen.input.key(KC_TAB);
  screen.input.key(' ');  // clears "Do not take case into account"
  screen.input.key(KC_ENTER);
  ASSERT_TRUE(askTextSearch(text, ignoreCase, fromStart));
  EXPECT_STREQ(text, "boot");
  EXPECT_EQ(ignoreCase, 0);
  EXPECT_EQ(fromStart, 1);
  free(text);
}

TEST(SearchDialogs, ByteOffsetOffersThePreviousAnswer) {
  ScriptedUi ui;
  ui.numberAnswers.push_back(77);
  u64 offset = 0;
  ASSERT_TRUE(askByteOffset(5, 1000, &offset));
  EXPECT_EQ(offset, 77u);
  EXPECT_EQ(ui.numberEntries, std::vector<std::string>{"Please give byte number where you want to go."});
  // The one scripted number is used up, and an entry without an answer counts as cancelled.
  EXPECT_FALSE(askByteOffset(0, 1000, &offset));
}

// The program's own number entry, on the fake screen: Enter at once takes what the field
// was opened with.
TEST(SearchDialogs, ByteOffsetStartsAtThePreviousAnswerNeverAtTheEnd) {
  FakeConsole screen(100, 30);
  // Puts itself in the global userInterface for the length of the test. The old pointer is saved
  // in the initializer list, before the body overwrites it, and the destructor puts it back.
  struct Ui : TextUserInterface {
    Ui() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
    ~Ui() override { userInterface = previous; }
    UserInterface* previous;
  } ui;
  // A previous answer of 0 must stay 0 and not turn into the maximum; 1000 of 1000 shows that the
  // maximum itself is allowed, and the last row has 0 as its whole range.
  struct Case {
    u64 previous, maximum, taken;
  } cases[] = {{0, 1000, 0}, {5, 1000, 5}, {1000, 1000, 1000}, {0, 0, 0}};
  for (const Case& c : cases) {
    screen.input.key(KC_ENTER);
    // 12345 is above every maximum here, so a call that returned true without setting the offset
    // would be noticed.
    u64 offset = 12345;
    ASSERT_TRUE(askByteOffset(c.previous, c.maximum, &offset)) << c.previous;
    EXPECT_EQ(offset, c.taken) << c.previous << " of " << c.maximum;
  }
  screen.input.key(KC_ESC);
  u64 offset = 12345;
  EXPECT_FALSE(askByteOffset(0, 1000, &offset));
}

}  // namespace
