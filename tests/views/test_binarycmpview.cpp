// The compare view: the runs of differing bytes, copies of a run or a whole side with their
// undo, the modified sides, the command column, and the dialog's difference number line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/scripted_ui.h"
#include "ui/ligne.h"
#include "ui/widgets.h"
#include "views/binarycmpview.h"

namespace {

using qvtest::FakeConsole;
using Bytes = std::vector<u8>;

// Flattens the view's difference list into (offset, length) pairs, so a test can compare the whole
// list with a literal in one EXPECT_EQ.
std::vector<std::pair<u64, u64>> runs(const BinaryCmpView& v) {
  std::vector<std::pair<u64, u64>> out;
  for (size_t i = 0; i < v.differences.getCount(); i++)
    out.push_back({v.differences[i].offset, v.differences[i].length});
  return out;
}

// Returns a copy of the side's current bytes, so the result stays valid when a later copy or undo
// changes the view's buffer.
Bytes side(const BinaryCmpView& v, bool left) {
  const u8* p = left ? v.leftBytes : v.rightBytes;
  return Bytes(p, p + (left ? v.leftSize : v.rightSize));
}

// The runs cmp -l would list, grouped: maximal runs of differing bytes, then the tail.
std::vector<std::pair<u64, u64>> expectedRuns(const Bytes& a, const Bytes& b) {
  std::vector<std::pair<u64, u64>> out;
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // The loop header has no increment: an equal byte steps i by one, and a differing byte starts a
  // run whose inner loop moves i past its end.
  for (size_t i = 0; i < n;) {
    if (a[i] == b[i]) {
      i++;
      continue;
    }
    size_t s = i;
    while (i < n && a[i] != b[i]) i++;
    out.push_back({s, i - s});
  }
  // The tail is an entry of its own even when the last common byte differs too: {1,2,3} against
  // {1,FF,FF,4} gives {1,2} and {3,1}, not {1,3}. With one side empty n is 0, so the tail covers
  // the whole other side.
  if (a.size() != b.size()) out.push_back({n, (a.size() > b.size() ? a.size() : b.size()) - n});
  return out;
}

// The caller owns the view and must delete it.
BinaryCmpView* make(const Bytes& a, const Bytes& b) {
  return new BinaryCmpView(a.size(), a.data(), b.size(), b.data(), nullptr, nullptr);
}

TEST(BinaryCmpView, FindsEveryRunOfDifferingBytes) {
  FakeConsole screen(100, 30);
  struct Case {
    const char* name;
    Bytes left, right;
    std::vector<std::pair<u64, u64>> runs;
  };
  const Case cases[] = {
      {"a run and the tail", {1, 2, 3}, {1, 0xFF, 0xFF, 4}, {{1, 2}, {3, 1}}},
      {"one equal byte keeps two runs",
       {0, 0, 0, 0, 0, 1, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {{5, 1}, {7, 1}}},
      {"equal contents", {9, 8, 7}, {9, 8, 7}, {}},
      {"an empty side is all tail", {}, {1, 2}, {{0, 2}}},
      {"a longer left side", {1, 2, 3, 4}, {1, 2}, {{2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryCmpView* v = make(c.left, c.right);
    EXPECT_EQ(runs(*v), c.runs);
    // Index 0 is expected in each case: the first run at or after offset 0, or, for equal
    // contents, the count of an empty list.
    EXPECT_EQ(v->findDifference(0), 0u);
    delete v;
  }
}

TEST(BinaryCmpView, CopiesARunEitherWayAndUndoesIt) {
  FakeConsole screen(100, 30);
  Bytes a = {1, 2, 3, 4, 5, 6}, b = {1, 9, 9, 4, 7, 6};
  BinaryCmpView* v = make(a, b);
  ASSERT_EQ(runs(*v), (std::vector<std::pair<u64, u64>>{{1, 2}, {4, 1}}));
  // Run 0 is {1,2}, so the left bytes 2,3 replace 9,9 on the right. That run then vanishes and
  // {4,1} moves down to index 0, which is why the selection still reads 0 below.
  v->copyDifference(true);  // '>' : left to right
  EXPECT_EQ(side(*v, false), (Bytes{1, 2, 3, 4, 7, 6}));
  EXPECT_TRUE(v->isRightModified());
  EXPECT_FALSE(v->isLeftModified());
  // The next run is selected; copying it right to left changes the left side.
  EXPECT_EQ(v->selected, 0u);
  v->copyDifference(false);
  EXPECT_EQ(side(*v, true), (Bytes{1, 2, 3, 4, 7, 6}));
  EXPECT_EQ(v->differenceCount(), 0u);
  EXPECT_EQ(v->selected, 0u);  // none selected: the count
  // Undo goes backwards through the copies: this one gives the left side its 5 back at offset 4,
  // the next one gives the right side its 9,9. Both modified flags must be clear again after the
  // second.
  v->undoCopy();
  EXPECT_EQ(side(*v, true), a);
  EXPECT_EQ(runs(*v), (std::vector<std::pair<u64, u64>>{{4, 1}}));
  v->undoCopy();
  EXPECT_EQ(side(*v, false), b);
  EXPECT_FALSE(v->isLeftModified());
  EXPECT_FALSE(v->isRightModified());
  EXPECT_EQ(runs(*v), (std::vector<std::pair<u64, u64>>{{1, 2}, {4, 1}}));
  delete v;
}

TEST(BinaryCmpView, TheTailCutsOrExtendsAndComesBack) {
  FakeConsole screen(100, 30);
  Bytes a = {1, 2}, b = {1, 2, 3, 4};
  BinaryCmpView* v = make(a, b);
  // The only run is the tail {2,2}, so copying it changes a side's size and not just its bytes.
  v->copyDifference(true);  // the shorter left side cuts the right one
  EXPECT_EQ(side(*v, false), (Bytes{1, 2}));
  v->undoCopy();
  EXPECT_EQ(side(*v, false), b);
  v->copyDifference(false);  // the right tail extends the left side
  EXPECT_EQ(side(*v, true), b);
  v->undoCopy();
  EXPECT_EQ(side(*v, true), a);
  // Whole sides, sizes included.
  v->copyWholeBuffer(true);
  EXPECT_EQ(side(*v, false), a);
  EXPECT_EQ(v->differenceCount(), 0u);
  v->undoCopy();
  EXPECT_EQ(side(*v, false), b);
  EXPECT_EQ(runs(*v), (std::vector<std::pair<u64, u64>>{{2, 2}}));
  delete v;
}

TEST(BinaryCmpView, RandomCopiesThenUndoRestoreBothSides) {
  FakeConsole screen(100, 30);
  // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; round++) {
    // Sizes run from 0 to 199, so empty sides can occur. Byte values are only 0 to 2, which makes
    // equal and differing bytes both frequent and the runs short.
    Bytes a(rng() % 200), b(rng() % 200);
    for (u8& x : a) x = u8(rng() % 3);
    for (u8& x : b) x = u8(rng() % 3);
    BinaryCmpView* v = make(a, b);
    ASSERT_EQ(runs(*v), expectedRuns(a, b));
    int copies = 0;
    for (int step = 0; step < 12; step++) {
      u32 what = rng() % 4;
      // This check must come before the selection below, which takes a remainder by the count. A
      // whole-side copy leaves no differences, so the step after one ends here.
      if (v->differenceCount() == 0) break;
      v->selectDifference(rng() % v->differenceCount(), false);
      if (what == 0) v->copyDifference(true);
      if (what == 1) v->copyDifference(false);
      if (what == 2) v->copyWholeBuffer(true);
      if (what == 3) v->copyWholeBuffer(false);
      // Counts only the copies really made, since the loop may stop early and the undo loop below
      // needs exactly that many calls.
      copies++;
      ASSERT_EQ(runs(*v), expectedRuns(side(*v, true), side(*v, false)));
    }
    for (int i = 0; i < copies; i++) v->undoCopy();
    EXPECT_EQ(side(*v, true), a);
    EXPECT_EQ(side(*v, false), b);
    EXPECT_EQ(runs(*v), expectedRuns(a, b));
    EXPECT_FALSE(v->isLeftModified());
    EXPECT_FALSE(v->isRightModified());
    delete v;
  }
}

TEST(BinaryCmpView, CommandColumnRowsByHeight) {
  FakeConsole screen(100, 30);
  struct Case {
    u32 height;
    const char* rows;  // one character per visible row, '.' for none
  };
  // The character at index n is the command expected in row n. L and R appear from five rows on,
  // and nine rows leave room for blanks between commands. Spare rows go above first: 8 rows hold 5
  // commands with two blanks above and one below.
  const Case cases[] = {{1, "U"},     {2, "><"},       {3, ">U<"},       {4, ".>U<"},
                        {5, ">LUR<"}, {8, "..>LUR<."}, {9, ">.L.U.R.<"}, {12, "..>.L.U.R.<."}};
  Bytes a(400, 1), b(400, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Rectangle r = {1, 1, 90, c.height};
    BinaryCmpView v(a.size(), a.data(), b.size(), b.data(), &r, nullptr);
    v.setHorizontalPlace(1, 90);
    v.setVerticalPlace(1, c.height);
    // Makes sure the placement took effect, as the expected column depends on the view's height.
    ASSERT_EQ(v.viewHeight(), c.height);
    std::string got;
    for (u32 row = 0; row < c.height; row++) {
      char ch = v.commandAtRow(row);
      got += ch ? ch : '.';
    }
    EXPECT_EQ(got, c.rows);
  }
}

TEST(BinaryCmpView, LineLayout) {
  FakeConsole screen(100, 30);
  Bytes a = {0x41, 0x00, 0x0A, 0x7F, 0x42},
        b = {0x41, 0x00, 0x0A, 0x7F, 0x43, 0x44, 0x45, 0x46, 0x47};
  BinaryCmpView* v = make(a, b);
  // One digit is enough for the line offsets 0 and 8, and a space follows it.
  EXPECT_EQ(v->offsetWidth, 2u);
  const std::string blank8(8, ' ');
  // A line is 67 characters: 2 for the offset, 24 of hex and 8 of text for the left side, a space,
  // then 24 and 8 for the right. The left side has 5 bytes, so three hex cells (9 spaces) and
  // three text cells are blank. 00, 0A and 7F show as dots.
  EXPECT_EQ(std::string(v->getLine(0)), "0 " + std::string("41 00 0A 7F 42 ") +
                                            std::string(9, ' ') + "A...B   " + " " +
                                            "41 00 0A 7F 43 44 45 46 " + "A...CDEF");
  EXPECT_EQ(std::string(v->getLine(1)), "8 " + std::string(32, ' ') + " " + "47 " +
                                            std::string(21, ' ') + "G" + std::string(7, ' '));
  // Past both sides a line is blank.
  EXPECT_EQ(std::string(v->getLine(2)), std::string(67, ' '));
  delete v;
}

TEST(FenetreCmpView, NumberLineSelectsOrBeeps) {
  FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  Bytes a = {1, 2, 3, 4, 5, 6, 7, 8}, b = {1, 0, 3, 0, 5, 0, 7, 0};
  FenetreCmpView w("Compare", "Top", "Bottom", a.size(), a.data(), b.size(), b.data(), true,
                   Rectangle{1, 1, 100, 40}, nullptr);
  // The sides differ at offsets 1, 3, 5 and 7, four runs of one byte. The first is selected at the
  // start, so there is no previous one.
  EXPECT_FALSE(w.previous->isEnabled());
  EXPECT_TRUE(w.next->isEnabled());
  EXPECT_STREQ(w.number->buffer, "1");
  EXPECT_STREQ(w.countText->text, "/4");
  // Valid numbers are 1 to 4. Out of range, non-numeric and empty input must each beep once and
  // leave the selection alone.
  for (const char* typed : {"0", "5", "x1", ""}) {
    SCOPED_TRACE(typed);
    u32 before = screen.beeps;
    w.number->SetText(typed);
    InputEvent e;
    e.reset();
    e.setCommand(FenetreCmpView::CMP_CMD_NUMBER);
    w.handleEvent(e);
    EXPECT_EQ(screen.beeps, before + 1);
    EXPECT_EQ(w.view->selected, 0u);
  }
  // Leading spaces are accepted, and the typed number counts from one, so 3 selects index 2.
  w.number->SetText("  3");
  InputEvent e;
  e.reset();
  e.setCommand(FenetreCmpView::CMP_CMD_NUMBER);
  w.handleEvent(e);
  EXPECT_EQ(w.view->selected, 2u);
  EXPECT_TRUE(w.previous->isEnabled());
  // Copying the last two runs leaves none selected: the number line shows "_".
  w.view->selectDifference(3, false);
  // Index 3 is the last run. Copying it leaves three, so the selected index equals the count,
  // which means none is selected.
  InputEvent k = qvtest::keyEvent('>');
  w.view->handleEvent(k);
  // The key went straight to the view, so the window is given an event of its own before its
  // number line, count and buttons are checked.
  e.reset();
  e.setCommand(0);
  w.handleEvent(e);
  EXPECT_STREQ(w.number->buffer, "_");
  EXPECT_STREQ(w.countText->text, "/3");
  EXPECT_FALSE(w.next->isEnabled());
}

}  // namespace

namespace {

TEST(BinaryCmpView, ADoubleClickCopiesFromTheClickedSide) {
  FakeConsole screen(100, 30);
  Bytes a = {1, 2, 3, 4, 5, 6, 7, 8}, b = {1, 9, 3, 4, 5, 9, 7, 8};
  Rectangle r = {1, 1, 90, 10};
  BinaryCmpView v(a.size(), a.data(), b.size(), b.data(), &r, nullptr);
  v.setHorizontalPlace(1, 90);
  v.setVerticalPlace(1, 10);
  Rectangle s = v.getScreenRect();
  u32 w = v.offsetWidth;
  InputEvent e;
  // A single press on the right side's byte 5 selects its run and copies nothing.
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  // The right side's hex starts 33 columns after the offset: 24 of left hex, 8 of left text and a
  // space. Each byte takes 3 columns, so 3 * 5 reaches byte 5, which is run 1.
  e.x = s.left + w + 33 + 3 * 5;
  e.y = s.top;
  v.handleMouse(e);
  EXPECT_EQ(v.selected, 1u);
  EXPECT_EQ(side(v, true), a);
  // A double click there copies the run into the left side.
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.doubleClick = 1;
  // The extra column lands on the second digit of the same byte, which must count as that byte
  // too.
  e.x = s.left + w + 33 + 3 * 5 + 1;
  e.y = s.top;
  v.handleMouse(e);
  EXPECT_EQ(side(v, true), (Bytes{1, 2, 3, 4, 5, 9, 7, 8}));
  EXPECT_EQ(side(v, false), b);
  // A double click on the left character column copies left to right.
  e.kind = EVENT_MOUSE;
  // The event is not reset here, so the double click, button and row set above still apply. The
  // left text starts after 24 hex columns, and one more column is byte 1, the run that is left.
  e.x = s.left + w + 24 + 1;
  v.handleMouse(e);
  EXPECT_EQ(side(v, false), (Bytes{1, 2, 3, 4, 5, 9, 7, 8}));
  EXPECT_EQ(v.differenceCount(), 0u);
}

}  // namespace
