// The hex view and the sector hex view on the fake screen, over the fake support: line
// layout, editing keys, windows, write-back of changed sectors only, injected failures,
// swap-out, search.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "foundation/arrays.h"
#include "platform/clipboard.h"
#include "support/blocklist.h"
#include "views/binview.h"
#include "views/sectorbinview.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeSupport;
using qvtest::RawCall;
using qvtest::ScopedSupport;
using qvtest::ScriptedUi;

const Rectangle kArea = {1, 1, 80, 24};

// Builds one key event and hands it straight to the view, so a test drives the same entry point as
// the keyboard without going through the screen's input queue.
void press(BinView& v, u32 key, u32 modifiers = 0) {
  InputEvent e = qvtest::keyEvent(key, modifiers);
  v.handleEvent(e);
}

void type(BinView& v, const char* keys) {
  // The cast through u8 keeps a character above 0x7F from being sign-extended into a huge key
  // code.
  for (const char* p = keys; *p; p++) press(v, u8(*p));
}

// The cursor as offset, digit (0 first, 1 second) and column mode.
std::string where(BinView& v) {
  // Each byte takes three columns, two digits and a blank, so the remainder names the digit. With
  // an offset width of 5, column 9 gives (9 - 5) % 3 = 1, the second digit of byte 1, shown as
  // "1b". In the character column the remainder means nothing, which is why chars is tested first
  // below.
  u32 digit = (v.cursorColumn - v.offsetWidth) % 3;
  bool chars = (v.binFlags & BINVIEW_CHAR_COLUMN) != 0;
  return std::to_string(v.cursorOffset()) + (chars ? "c" : digit ? "b" : "a");
}

// Because 7 is odd, any 256 bytes in a row are all different, so an edit or a copy that lands on
// the wrong offset shows up. The first bytes are 3, 10 and 17.
std::vector<u8> pattern(size_t n) {
  std::vector<u8> d(n);
  for (size_t i = 0; i < n; i++) d[i] = u8(i * 7 + 3);
  return d;
}

// Keeps the writes in the order they were made and drops the reads, so a test can compare exact
// write sequences whatever the view had to read in between.
std::vector<RawCall> writesOf(const FakeSupport* s) {
  std::vector<RawCall> w;
  for (const RawCall& c : s->calls())
    if (c.write) w.push_back(c);
  return w;
}

// ---------------------------------------------------------------- layout

TEST(BinView, LinesOfA512ByteContent) {
  FakeConsole screen(80, 25);
  std::vector<u8> d(512, 0x41);
  d[0] = 0x00;
  d[1] = 0x1B;  // escape: must never reach the terminal
  d[2] = 0x07;
  d[3] = 0x7F;
  d[4] = 0x9B;  // C1 control introducer
  d[5] = 'z';
  d[6] = 0xAD;  // soft hyphen
  BinView v(512, d.data(), 1, &kArea, nullptr);
  // Three hex digits, a colon and a blank. The width follows the content size: the 18-byte view
  // below needs two digits and the empty one a single digit.
  EXPECT_EQ(v.offsetWidth, 5);
  // 512 / 16 gives 32 data lines. One more line holds the position just after the last byte, where
  // the cursor may stand although there is nothing to edit.
  EXPECT_EQ(v.contentLines, 33u);
  EXPECT_TRUE(v.isInMemory());
  EXPECT_EQ(std::string(v.getLine(0)),
            "000: 00 1B 07 7F 9B 7A AD 41 41 41 41 41 41 41 41 41 .....z.AAAAAAAAA");
  EXPECT_EQ(std::string(v.getLine(31)).substr(0, 5), "1F0: ");
  // The end line has no offset, only blanks as wide as the offset column. One line further,
  // getLine returns null instead of an empty string.
  EXPECT_EQ(std::string(v.getLine(32)), "     ");
  EXPECT_EQ(v.getLine(33), nullptr);
  // Empty content with a null data pointer is valid: the end position is then the sole line, and
  // it does show offset 0.
  BinView empty(0, nullptr, 1, &kArea, nullptr);
  EXPECT_EQ(std::string(empty.getLine(0)), "0: ");
  EXPECT_EQ(empty.contentLines, 1u);
  // A partial last line leaves its missing bytes blank.
  BinView odd(18, d.data(), 1, &kArea, nullptr);
  // Two bytes print as "41 41". The 14 missing ones take 3 blanks each, one more blank separates
  // the columns, and the character column is filled up to 16, so the line is as long as a full
  // one.
  EXPECT_EQ(std::string(odd.getLine(1)), "10: 41 41" + std::string(14 * 3 + 1, ' ') + "AA" +
                                             std::string(14, ' '));
}

TEST(BinView, DrawsTheMirrorOfTheCursorByte) {
  FakeConsole screen(80, 25);
  std::vector<u8> d = pattern(64);
  BinView v(64, d.data(), 1, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  // Without a modifier, Right moves by one digit, so two presses are needed to reach the first
  // digit of byte 1.
  press(v, KC_RIGHT);
  press(v, KC_RIGHT);  // byte 1
  // The character column starts after 16 bytes of 3 columns each. The further 1 added in the calls
  // below is the left edge of kArea.
  u32 chars = v.offsetWidth + 48;
  // The digits have the cursor here, so the character of byte 1 gets the second highlight and its
  // neighbour, byte 0, keeps the plain background. After Tab the roles change and the same cell
  // gets the first highlight.
  EXPECT_EQ(screen.at(1 + chars + 1, 1).background, v.colour(CR_TEXTVIEW_HIGHLIGHT2));
  EXPECT_EQ(screen.at(1 + chars, 1).background, v.colour(CR_TEXTVIEW_BACK));
  press(v, KC_TAB);
  EXPECT_EQ(screen.at(1 + chars + 1, 1).background, v.colour(CR_TEXTVIEW_HIGHLIGHT));
  // A marked block shows in both columns.
  press(v, KC_RIGHT, MOD_SHIFT);
  // The block was started on byte 1 and the cursor now stands on byte 3. The checks look at byte
  // 2, inside the block: character cell chars + 2, and digit cell 2 * 3 = 6.
  press(v, KC_RIGHT, MOD_SHIFT);
  EXPECT_EQ(screen.at(1 + chars + 2, 1).background, v.colour(CR_TEXTVIEW_HIGHLIGHT));
  EXPECT_EQ(screen.at(1 + v.offsetWidth + 6, 1).background, v.colour(CR_TEXTVIEW_HIGHLIGHT2));
  u64 n = 0;
  // The returned bytes belong to the caller and are released with free below. The count comes back
  // through the pointer.
  u8* bytes = v.selectedBytes(&n);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(n, 3u);  // bytes 1 to 3: the later end is included
  EXPECT_EQ(bytes[0], d[1]);
  free(bytes);
}

// ---------------------------------------------------------------- editing keys

TEST(BinView, EditingKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, u32>> keys;  // key, modifiers
    const char* cursor;                      // after the keys
    // Offset and new value of each byte that must differ from the pattern. An empty list also
    // means that the view must not count as modified.
    std::vector<std::pair<size_t, u8>> bytes;  // changed bytes
  };
  auto k = [](u32 key, u32 m = 0) { return std::make_pair(key, m); };
  const std::vector<Case> cases = {
      {"two digits write a byte", {k('4'), k('1')}, "1a", {{0, 0x41}}},
      {"one digit keeps the low half", {k('f')}, "0b", {{0, 0xF0 | (3 & 0x0F)}}},
      {"g is not a digit", {k('g')}, "0a", {}},
      {"right to the second digit", {k(KC_RIGHT)}, "0b", {}},
      {"right twice to the next byte", {k(KC_RIGHT), k(KC_RIGHT)}, "1a", {}},
      {"left from byte 5 to the second digit of 4",
       {k(KC_RIGHT), k(KC_RIGHT), k(KC_RIGHT), k(KC_RIGHT), k(KC_RIGHT), k(KC_RIGHT), k(KC_RIGHT),
        k(KC_RIGHT), k(KC_RIGHT), k(KC_RIGHT), k(KC_LEFT)},
       "4b", {}},
      {"left at byte 0 does nothing", {k(KC_LEFT)}, "0a", {}},
      {"left from the second digit of 0", {k(KC_RIGHT), k(KC_LEFT)}, "0a", {}},
      {"tab types characters", {k(KC_TAB), k('H'), k('i')}, "2c", {{0, 'H'}, {1, 'i'}}},
      {"shift tab goes back to digits", {k(KC_TAB), k(KC_SHIFT_TAB), k('a'), k('b')}, "1a",
       {{0, 0xAB}}},
      {"end of the first line", {k(KC_END)}, "15a", {}},
      {"end then home", {k(KC_END), k(KC_HOME)}, "0a", {}},
      {"end on the last byte line", {k(KC_PGDN), k(KC_PGDN), k(KC_UP), k(KC_END)}, "511a", {}},
      {"down to the line after the last byte", {k(KC_PGDN), k(KC_PGDN)}, "512a", {}},
      {"typing after the last byte does nothing", {k(KC_PGDN), k(KC_PGDN), k('1')}, "512a", {}},
      {"digit after the end of a line wraps to the next", {k(KC_END), k('1'), k('2')}, "16a",
       {{15, 0x12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole screen(80, 40);
    ScriptedUi ui;
    std::vector<u8> d = pattern(512);
    BinView v(512, d.data(), 1, &kArea, nullptr);
    v.display();
    v.activate(ACTIVATE_RESTORE);
    for (auto& key : c.keys) press(v, key.first, key.second);
    EXPECT_EQ(where(v), c.cursor);
    std::vector<u8> expected = d;
    for (auto& b : c.bytes) expected[b.first] = b.second;
    u64 n = 0;
    u8* now = v.contentBuffer(&n, false);
    ASSERT_EQ(n, 512u);
    EXPECT_EQ(std::vector<u8>(now, now + n), expected);
    // Moving the cursor or typing a refused key must leave the flag clear, since the flag decides
    // whether there is anything to write back.
    EXPECT_EQ(v.isWindowModified(), !c.bytes.empty());
  }
}

TEST(BinView, ANonEditableViewIgnoresTypingAndPaste) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  std::vector<u8> d = pattern(64);
  // The third argument, 0 here and 1 in the other tests, is what makes the view refuse edits.
  BinView v(64, d.data(), 0, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  type(v, "41");
  ClipboardSetData(reinterpret_cast<const u8*>("xyz"), 3);
  // Key code 22 pastes and key code 3 copies, as the next test shows. With a filled clipboard, an
  // unchanged buffer proves that the paste itself was refused.
  press(v, 22);
  u64 n = 0;
  u8* now = v.contentBuffer(&n, false);
  EXPECT_EQ(std::vector<u8>(now, now + n), d);
  EXPECT_FALSE(v.isWindowModified());
  // The clipboard is shared by the whole process, so it is emptied to keep this text out of the
  // tests that follow.
  ClipboardClear();
}

TEST(BinView, CopyAndPasteMarkedBytes) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  std::vector<u8> d = pattern(64);
  BinView v(64, d.data(), 1, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  // With Shift, Right moves by a whole byte even in the digit column: two presses go from byte 0
  // to byte 2, where two plain ones would reach byte 1.
  press(v, KC_RIGHT, MOD_SHIFT);
  press(v, KC_RIGHT, MOD_SHIFT);  // bytes 0 to 2: the byte under the later end is marked
  press(v, 3);
  ASSERT_TRUE(ClipboardHasText());
  EXPECT_EQ(clipboardState.size, 3u);
  v.moveCursorTo(40);
  press(v, 22);
  u64 n = 0;
  u8* now = v.contentBuffer(&n, false);
  EXPECT_EQ(now[40], d[0]);
  EXPECT_EQ(now[41], d[1]);
  EXPECT_EQ(now[42], d[2]);
  // The paste leaves the cursor after the last byte it wrote: 40 + 3 = 43.
  EXPECT_EQ(v.cursorOffset(), 43u);
  EXPECT_TRUE(v.isWindowModified());
  ClipboardClear();
  press(v, 22);
  // Pasting from an empty clipboard beeps. The counter runs from the start of the test, so a count
  // of 1 also shows that the copy and the first paste were silent.
  EXPECT_EQ(screen.beeps, 1u);
}

// ---------------------------------------------------------------- sector view layout

TEST(SectorBinView, HeaderLineGoldens) {
  FakeConsole screen(100, 30);
  ScopedSupport s(FakeSupport::inMemory(4096));
  Rectangle r = {1, 1, 100, 29};
  {
    // 4096-byte clusters from sector 2048, cluster 2 there.
    SectorBinView v(s.get(), nullptr, 2048, 2, 2, 3, 4096, "Cluster", 1, 0, &r, nullptr);
    // Offsets within a 4096-byte block go up to 0FFF, so they take four digits plus the colon and
    // the blank.
    EXPECT_EQ(v.offsetWidth, 6);
    std::string h = v.getLine(0);
    EXPECT_EQ(h.substr(0, 22), "Cluster 2/Sector 2048:");
    // A header is as wide as a data line: 6 for the offset, 48 for the digits and 16 for the
    // characters.
    EXPECT_EQ(h.size(), 70u);
    EXPECT_EQ(std::string(v.getLine(1)).substr(0, 6), "0000: ");
    EXPECT_EQ(std::string(v.getLine(256)).substr(0, 6), "0FF0: ");
    EXPECT_EQ(std::string(v.getLine(257)).substr(0, 23), "Cluster 3/Sector 2056: ");
    // Three blocks of 257 lines, and the line for the position after the last byte, which has no
    // header of its own.
    EXPECT_EQ(v.contentLines, 3u * 257 + 1);
    EXPECT_EQ(std::string(v.getLine(3 * 257)), "      ");
    EXPECT_EQ(v.cursorLine, 1u);
  }
  {
    SectorBinView v(s.get(), nullptr, 0, 0, 100, 2, 512, "Sector", 1, 0, &r, nullptr);
    EXPECT_EQ(v.offsetWidth, 5);
    EXPECT_EQ(std::string(v.getLine(0)), "Sector 100:" + std::string(69 - 11, ' '));
    EXPECT_EQ(std::string(v.getLine(33)).substr(0, 12), "Sector 101: ");
    // Offsets restart at 000 in each block and do not count from the start of the view.
    EXPECT_EQ(std::string(v.getLine(1)).substr(0, 5), "000: ");
  }
  {
    std::string label(60, 'L');
    SectorBinView v(s.get(), nullptr, 0, 0, 100, 1, 512, label.c_str(), 1, 0, &r, nullptr);
    // The long label is cut to 45 characters so that the block number still fits: 45 + 5 + 19 =
    // 69, the full line width.
    EXPECT_EQ(std::string(v.getLine(0)), std::string(45, 'L') + " 100:" + std::string(19, ' '));
    EXPECT_EQ(v.showSectorNumbers, 0);
  }
}

TEST(SectorBinView, CursorSkipsHeaderLines) {
  FakeConsole screen(80, 80);
  ScopedSupport s(FakeSupport::inMemory(64));
  std::vector<u8> d = pattern(1024);
  Rectangle r = {1, 1, 80, 79};
  SectorBinView v(s.get(), d.data(), 0, 0, 0, 2, 512, nullptr, 1, 0, &r, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  v.moveCursorTo(496);  // last data line of block 0
  EXPECT_EQ(v.cursorLine, 32u);
  press(v, KC_DOWN);
  EXPECT_EQ(v.cursorLine, 34u);  // over the header of block 1
  EXPECT_EQ(v.cursorOffset(), 512u);
  press(v, KC_UP);
  EXPECT_EQ(v.cursorLine, 32u);
  EXPECT_EQ(v.cursorOffset(), 496u);
  // Positions and offsets agree on every data line.
  for (u64 o : {0ull, 15ull, 16ull, 511ull, 512ull, 1023ull, 1024ull}) {
    u64 line = 0;
    u32 column = 0;
    // The two conversions must be inverse to each other. The offsets chosen are both sides of a
    // line change and of a block change, and 1024, the position after the last byte.
    v.offsetToPosition(o, &line, &column);
    EXPECT_EQ(v.positionToOffset(line, column), o) << o;
  }
}

// ---------------------------------------------------------------- write-back

struct Windowed {
  // Declared before support because members are destroyed in reverse order: the support goes
  // first, while the directory that holds its image still exists.
  qvtest::TempDir dir;
  ScopedSupport support;
  explicit Windowed(u64 bytes, u16 sectorSize = 512) {
    std::string image = dir.file("image");
    // The checks in this constructor are EXPECT, since the fatal ASSERT forms return from the
    // function and cannot be used in a constructor.
    EXPECT_TRUE(qvtest::makeZeroFile(image, bytes));
    support.reset(FakeSupport::onFile(image, sectorSize));
    EXPECT_TRUE(support.open());
  }
  FakeSupport* fake() { return support.as<FakeSupport>(); }
};

TEST(SectorBinView, OnlyChangedSectorsAreWritten) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "windowed");
    FakeConsole screen(80, 25);
    ScriptedUi ui;
    Windowed w(1 << 20);
    std::vector<u8> d(1 << 20, 0);
    // A data pointer puts the whole content in memory; a null one makes the view read windows from
    // the support. Write-back has to behave the same in both forms.
    SectorBinView v(w.support.get(), inMemory ? d.data() : nullptr, 0, 0, 0, 2048, 512, nullptr, 1,
                    0, &kArea, nullptr);
    EXPECT_EQ(v.isInMemory(), inMemory);
    v.display();
    v.activate(ACTIVATE_RESTORE);
    // Offset 3587 is byte 3 of sector 7, so the expected trace is a single write of one sector at
    // 7, not the window around it.
    v.moveCursorTo(512 * 7 + 3);
    w.fake()->clearCalls();
    type(v, "5A");
    EXPECT_TRUE(v.isWindowModified());
    EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
    EXPECT_EQ(qvtest::toString(writesOf(w.fake())), qvtest::toString({{true, 7, 1}}));
    EXPECT_EQ(w.fake()->sector(7)[3], 0x5A);
    EXPECT_FALSE(v.isWindowModified());
    // A byte typed over with its own value, then saved, writes nothing.
    w.fake()->clearCalls();
    v.moveCursorTo(100);
    type(v, "00");
    EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
    EXPECT_TRUE(writesOf(w.fake()).empty());
    // An explicit save does not ask. The question belongs to the swap-out of a modified window.
    EXPECT_TRUE(ui.questions.empty());
  }
}

TEST(SectorBinView, AFailedWriteKeepsTheEditsUntilItSucceeds) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  Windowed w(1 << 20);
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, 2048, 512, nullptr, 1, 0, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  v.moveCursorTo(512 * 9);
  type(v, "77");
  // The failure stays in force until clearFailures, so the later attempts on sector 9 fail as
  // well.
  w.fake()->failWrite(9);
  EXPECT_FALSE(v.writeBackContentWindow(BinView::REASON_SAVE));
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Error writing sectors (1 sectors from 9)."});
  EXPECT_TRUE(v.isWindowModified());
  // Moving far away asks, fails again once, and keeps the window and its edits.
  ui.questionAnswers.push_back(true);
  press(v, KC_PGDN);  // a key: a new attempt
  v.moveCursorTo(900000);
  // Drawing fetches many lines, and each fetch needs the window that cannot be swapped in. Five
  // fetches may add just one error to the first, or the user would be flooded with messages.
  for (int i = 0; i < 5; i++) v.getLine(v.cursorLine);
  EXPECT_EQ(ui.errors.size(), 2u);
  // The window must stay at 0 when its write fails, because loading another one would overwrite
  // the sole copy of the edits.
  EXPECT_EQ(v.windowStart, 0u);
  EXPECT_TRUE(v.isWindowModified());
  w.fake()->clearFailures();
  EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
  EXPECT_EQ(w.fake()->sector(9)[0], 0x77);
  EXPECT_FALSE(v.isWindowModified());
}

TEST(SectorBinView, SwapOutAsksAndNoDropsTheEdits) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    FakeConsole screen(80, 25);
    ScriptedUi ui;
    // 3 GiB, sparse, with a pattern at 2.5 GiB.
    Windowed w(3ull << 30);
    // 2.5 GiB lies above 2^31, so an offset squeezed into a signed 32-bit value on its way to the
    // support would miss the pattern.
    const u64 far = 5ull << 29;
    std::vector<u8> mark(512, 0xC3);
    w.fake()->putSector(far / 512, mark.data());
    u64 blocks = (3ull << 30) / 512;
    SectorBinView v(w.support.get(), nullptr, 0, 0, 0, blocks, 512, nullptr, 1, 0, &kArea,
                    nullptr);
    v.display();
    v.activate(ACTIVATE_RESTORE);
    EXPECT_FALSE(v.isInMemory());
    v.moveCursorTo(far + 1);
    EXPECT_EQ(std::string(v.getLine(v.cursorLine)).substr(5, 6), "C3 C3 ");
    type(v, "01");
    w.fake()->clearCalls();
    ui.questionAnswers.push_back(yes);
    v.moveCursorTo(1000);
    // Offset 1000 is far outside the window around 2.5 GiB, so fetching its line requires a swap,
    // and the modified window has to be settled first.
    v.getLine(v.cursorLine);
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0],
              "Content was modified and will be swapped out from memory.\nDo you want to write "
              "changes (they will be lost else)?");
    // Clean after either answer: yes has written the byte, no has dropped it. What tells the two
    // apart is the sector itself, checked next.
    EXPECT_FALSE(v.isWindowModified());
    EXPECT_EQ(w.fake()->sector(far / 512)[1], yes ? 0x01 : 0xC3);
    EXPECT_EQ(writesOf(w.fake()).size(), yes ? 1u : 0u);
  }
}

TEST(SectorBinView, AReadOnlyViewNeverWritesNorAsks) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  Windowed w(1 << 20);
  // The second 1 after the label makes the view read-only, although the 1 before it allows
  // editing.
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, 2048, 512, nullptr, 1, 1, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  type(v, "FF");
  w.fake()->clearCalls();
  // True here means that nothing failed, not that something was written; the empty list of writes
  // below shows the difference.
  EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
  v.moveCursorTo(900000);
  v.getLine(v.cursorLine);
  EXPECT_TRUE(writesOf(w.fake()).empty());
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(w.fake()->sector(0)[0], 0);
}

// Windows reached one 64 KiB step after the other, then far back and forth: every byte of
// each window is the image's own, only the bytes a window does not share with the one before
// are read, and an edit made after many steps reaches its own sector.
TEST(SectorBinView, SteppedWindowsHoldTheImageAndReadOnlyWhatIsNew) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  const u64 sectors = 4096;  // 2 MiB
  Windowed w(sectors * 512);
  for (u64 n = 0; n < sectors; n++) {
    u8 data[512];
    // The n >> 8 term matters: 13 * 256 is a multiple of 256, so without it sectors n and n + 256
    // would be equal. That is exactly one 128 KiB window apart, and a stale window would pass for
    // the right one.
    for (u32 i = 0; i < 512; i++) data[i] = u8(n * 13 + i * 7 + (n >> 8));
    w.fake()->putSector(n, data);
  }
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, sectors, 512, nullptr, 1, 0, &kArea, nullptr);
  ASSERT_FALSE(v.isInMemory());
  // Compares the start and the full current length of the window with the sectors of the image.
  // The length is taken from the view because the window at the end of the image is shorter.
  auto holdsImage = [&](u64 start) {
    std::vector<u8> expected;
    for (u64 n = start / 512; n < (start + v.windowLength) / 512; n++) {
      std::vector<u8> one = w.fake()->sector(n);
      expected.insert(expected.end(), one.begin(), one.end());
    }
    return v.windowStart == start && std::vector<u8>(v.window, v.window + v.windowLength) == expected;
  };
  v.loadContentWindow(0);
  ASSERT_TRUE(holdsImage(0));
  for (u64 start = 0x10000; start < sectors * 512; start += 0x10000) {
    w.fake()->clearCalls();
    v.loadContentWindow(start);
    ASSERT_TRUE(holdsImage(start)) << start;
    u64 read = 0;
    for (const RawCall& c : w.fake()->calls()) read += c.count;
    // A window is 0x20000 bytes and a step 0x10000, so half is shared and 128 sectors are new. The
    // last start, 0x1F0000, reaches the end of the image after 0x10000 bytes, which the window
    // before already held, so nothing is read.
    EXPECT_EQ(read, start + 0x20000 <= sectors * 512 ? 128u : 0u) << start;
  }
  // Jumps without any overlap, in both directions, and at the end one step that shares half a
  // window again.
  for (u64 start : {0x30000ull, 0x0ull, 0x1F0000ull, 0x100000ull, 0x110000ull}) {
    v.loadContentWindow(start);
    ASSERT_TRUE(holdsImage(start)) << start;
  }
  v.display();
  v.activate(ACTIVATE_RESTORE);
  // Nine steps from 0x110000 end at 0x1A0000, the window in which the edit is made. An edit placed
  // by a wrong window start would reach another sector.
  for (u64 step = 1; step <= 9; step++) v.loadContentWindow(0x110000 + step * 0x10000);
  v.moveCursorTo(0x1A0000 + 5);
  type(v, "E7");
  EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
  EXPECT_EQ(w.fake()->sector(0x1A0000 / 512)[5], 0xE7);
  // The neighbour byte keeps its pattern, which shows that the sector was written back with its
  // own content around the edit.
  EXPECT_EQ(w.fake()->sector(0x1A0000 / 512)[6], u8((0x1A0000 / 512) * 13 + 6 * 7 + (0x1A0000 / 512 >> 8)));
  EXPECT_TRUE(ui.errors.empty());
}

TEST(SectorBinView, AnUnreadableWindowIsFrozen) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  Windowed w(1 << 20);
  // Set before the view is built, so that its first window already meets the bad sector. The
  // message names the whole window, 256 sectors, and not sector 3 alone.
  w.fake()->failRead(3);
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, 2048, 512, nullptr, 1, 0, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], "Error reading sectors (256 sectors from 0).");
  type(v, "12");
  // Typing is refused because the buffer does not hold what is on the disk. Saving it would
  // replace sectors whose content was never read.
  EXPECT_FALSE(v.isWindowModified());
  EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
  EXPECT_TRUE(writesOf(w.fake()).empty());
  // Another window reads and takes edits.
  v.moveCursorTo(600000);
  v.getLine(v.cursorLine);
  type(v, "12");
  EXPECT_TRUE(v.isWindowModified());
  EXPECT_TRUE(v.writeBackContentWindow(BinView::REASON_SAVE));
  // Offset 600000 is byte 448 of sector 1171, in a window that does not include the bad sector.
  EXPECT_EQ(w.fake()->sector(600000 / 512)[600000 % 512], 0x12);
}

TEST(SectorBinView, LinesOfAnUnreadSectorShowNoBytes) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  Windowed w(8 * 512);
  std::vector<u8> bytes(4 * 512);
  // The four sectors are filled with 0x11, 0x22, 0x33 and 0x44, so each line tells which sector
  // its bytes came from.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = u8(0x11 * (i / 512 + 1));
  ASSERT_TRUE(w.fake()->writeSectors(0, 4, bytes.data(), nullptr));
  w.fake()->failRead(2);
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, 4, 512, nullptr, 1, 0, &kArea, nullptr);
  v.display();
  ASSERT_EQ(ui.errors.size(), 1u);
  const std::string unread = "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ????????????????";
  // Sector b's header is line 33 * b, its 32 data lines follow.
  for (u64 b = 0; b < 4; b++) {
    SCOPED_TRACE(b);
    // The first, a middle and the last data line of the block, so that the marking is checked up
    // to both edges of the sector.
    for (u64 k : {u64(1), u64(17), u64(32)}) {
      std::string line = v.getLine(33 * b + k);
      std::string hex = b == 2 ? unread.substr(0, 47) : "";
      if (b != 2)
        for (int i = 0; i < 16; i++) hex += (i ? " " : "") + std::string(2, "1234"[b]);
      // The offset column is 5 wide and 16 bytes take 47 columns without the last blank. The
      // characters start at 5 + 48.
      EXPECT_EQ(line.substr(5, 47), hex) << line;
      if (b == 2) EXPECT_EQ(line.substr(5 + 48, 16), std::string(16, '?'));
    }
  }
  // The sectors beside it were read one by one: only the unread one is marked.
  EXPECT_TRUE(v.isUnreadSector(2));
  EXPECT_FALSE(v.isUnreadSector(1));
  EXPECT_FALSE(v.isUnreadSector(3));
}

TEST(SectorBinView, ChainAndRunListForms) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  ScopedSupport s(FakeSupport::inMemory(64));
  for (u64 sector = 0; sector < 64; sector++) s->fillSector(sector, u8(sector));
  {
    BasicArray<u64> chain;
    for (u64 b : {7, 8, 9, 20}) chain.add(b);
    SectorBinView v(s.get(), nullptr, 0, 0, &chain, 512, nullptr, 1, 0, &kArea, nullptr);
    // Cleared after the constructor, so the reads expected below are the ones caused by the first
    // getLine.
    s->clearCalls();
    v.getLine(1);
    // A chain is read block by block, even where 7, 8 and 9 lie next to each other.
    EXPECT_EQ(qvtest::toString(s->calls()),
              qvtest::toString({{false, 7, 1}, {false, 8, 1}, {false, 9, 1}, {false, 20, 1}}));
    EXPECT_EQ(std::string(v.getLine(3 * 33)).substr(0, 10), "Sector 20:");
    EXPECT_EQ(std::string(v.getLine(3 * 33 + 1)).substr(5, 3), "14 ");
  }
  {
    // Positions in the list and sectors on the disk differ: blocks 0 and 1 are sectors 10 and 11,
    // blocks 2 and 3 are the hole, and block 4 is sector 30, filled with 0x1E.
    BlockList list(nullptr, 100);
    list.addRun(10, 2);
    list.addHole(2);
    list.addRun(30, 1);
    SectorBinView v(s.get(), nullptr, 0, 0, &list, 512, nullptr, 1, 0, &kArea, nullptr);
    v.display();
    v.activate(ACTIVATE_RESTORE);
    EXPECT_EQ(std::string(v.getLine(2 * 33)).substr(0, 13), "Sector sparse");
    EXPECT_EQ(std::string(v.getLine(2 * 33 + 1)).substr(5, 3), "00 ");
    EXPECT_EQ(std::string(v.getLine(4 * 33)).substr(0, 10), "Sector 30:");
    EXPECT_EQ(std::string(v.getLine(4 * 33 + 1)).substr(5, 3), "1E ");
    // A non-zero byte in the hole is refused and nothing is written over it.
    v.moveCursorTo(2 * 512 + 5);
    type(v, "AA");
    s->clearCalls();
    EXPECT_FALSE(v.writeBackContentWindow(BinView::REASON_SAVE));
    // The message counts in list positions and covers the whole hole, 2 blocks from block 2,
    // although a single byte was typed.
    EXPECT_EQ(ui.errors, std::vector<std::string>{
                             "Not 0 content for sparse sectors (2 sectors from 2)."});
    EXPECT_TRUE(writesOf(s.as<FakeSupport>()).empty());
  }
}

// ---------------------------------------------------------------- search

TEST(BinView, SearchAgreesWithAPlainScanAcrossWindowBoundaries) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  Windowed w(1 << 20);
  const char* needle = "QuIlL";
  // The places are chosen around boundaries: 0xFFFF and 0x1FFFE cross a multiple of 64 KiB, and
  // 0xFFFFB ends exactly with the last byte, since 0xFFFFB + 5 = 0x100000.
  std::vector<u64> planted = {0xFFFF, 0x1FFFE, 0x30000 - 1, 0x7FFFE, 0xFFFFB};
  for (u64 at : planted) {
    for (int i = 0; i < 5; i++) {
      u64 o = at + i;
      // Each byte is planted by its own read, change and write of a sector, because the five bytes
      // may lie in two sectors.
      std::vector<u8> sec = w.fake()->sector(o / 512);
      sec[o % 512] = u8(i % 2 ? tolower(needle[i]) : toupper(needle[i]));
      w.fake()->putSector(o / 512, sec.data());
    }
  }
  std::sort(planted.begin(), planted.end());
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, 2048, 512, nullptr, 1, 0, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  std::vector<u64> found;
  bool fromStart = true;
  while (v.search(reinterpret_cast<const u8*>("quill"), 5, true, fromStart, true, nullptr)) {
    found.push_back(v.cursorOffset());
    // The later searches go on from the last hit. With fromStart left true, the loop would find
    // the first place again and never end.
    fromStart = false;
  }
  EXPECT_EQ(found, planted);
  // Case counts without ignoring it.
  v.moveCursorTo(0);
  EXPECT_FALSE(v.search(reinterpret_cast<const u8*>("quill"), 5, false, true, false, nullptr));
  // A search that finds nothing leaves the cursor where it was.
  EXPECT_EQ(v.cursorOffset(), 0u);
  std::vector<u8> exact = {'Q', 'u', 'I', 'l', 'L'};
  EXPECT_TRUE(v.search(exact.data(), 5, false, true, false, nullptr));
  EXPECT_EQ(v.cursorOffset(), planted[0]);
}

TEST(BinView, EscStopsASearchWhereItReached) {
  FakeConsole screen(80, 25);
  ScriptedUi ui;
  Windowed w(1 << 20);
  SectorBinView v(w.support.get(), nullptr, 0, 0, 0, 2048, 512, nullptr, 1, 0, &kArea, nullptr);
  v.display();
  v.activate(ACTIVATE_RESTORE);
  // Queued before the search begins, so the key is already waiting when the search looks at the
  // input.
  screen.input.key(KC_ESC);
  bool cancelled = false;
  u32 beeps = screen.beeps;
  EXPECT_FALSE(v.search(reinterpret_cast<const u8*>("absent"), 6, false, true, false, &cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(screen.beeps, beeps + 1);
  // The first window (128 KiB) was scanned: the cursor stands where the next start lies.
  EXPECT_EQ(v.cursorOffset(), 0x20000u - 6 + 1);
}

}  // namespace
