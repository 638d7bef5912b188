// Lists on the fake screen: rows and the current row, keys, type-ahead against the clock,
// the mouse loop, row colours, and the marks of a MultiListe against a model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/string_list.h"
#include "platform/clipboard.h"
#include "ui/console_port.h"
#include "ui/fenetre.h"
#include "ui/groupe.h"
#include "ui/liste.h"

namespace {

u32 defaultColour(u32 role) {
  u32 t[COLOUR_ROLE_COUNT];
  SetDefaultColors(t);
  return t[role];
}

using qvtest::rows;

StringArray numbered(size_t n) {
  StringArray a;
  for (size_t i = 0; i < n; i++) a.add(("row " + std::to_string(i)).c_str());
  return a;
}

// Every scripted event goes to the list, as its window would hand it on.
void feed(qvtest::FakeConsole& screen, ObjetEcran* target) {
  while (!screen.input.empty()) {
    InputEvent e;
    e.reset();
    if (!toolkitConsole.poll(e)) continue;
    target->handleEvent(e);
  }
}

void key(qvtest::FakeConsole& screen, ObjetEcran* target, u32 code, u32 modifiers = 0) {
  screen.input.key(code, modifiers);
  feed(screen, target);
}

TEST(Liste, AutoSizeFollowsTheRows) {
  qvtest::FakeConsole screen(40, 20);
  StringArray r = rows({"abc", "a longer row", "x"});
  SimpleListe list(&r, kAutoSizeRect, nullptr);
  EXPECT_EQ(list.getPreferredWidth(), 13u);
  EXPECT_EQ(list.getPreferredHeight(), 3u);
  EXPECT_EQ(list.getMinWidth(), 4u);
  EXPECT_EQ(list.marginBottom, 1u);
  EXPECT_EQ(list.marginRight, 1u);
  SimpleListe empty(nullptr, kAutoSizeRect, nullptr);
  EXPECT_EQ(empty.getPreferredWidth(), 10u);
  EXPECT_EQ(empty.getPreferredHeight(), 20u);
  EXPECT_FALSE(empty.isEnabled());
  EXPECT_TRUE(list.isEnabled());
  EXPECT_EQ(list.getItem(3), nullptr);
  size_t at = 0;
  EXPECT_TRUE(list.findItem("A LONGER ROW", true, &at));
  EXPECT_EQ(at, 1u);
  at = 0;
  EXPECT_FALSE(list.findItem("A LONGER ROW", false, &at));
}

TEST(Liste, InsertAndRemoveKeepTheCurrentRow) {
  qvtest::FakeConsole screen(40, 20);
  struct Case {
    size_t rows, current;
    bool insert;
    size_t index;
    size_t expectedCurrent, expectedCount;
  } cases[] = {
      {5, 2, true, 0, 3, 6},   // before the current row: it moves on
      {5, 2, true, 2, 3, 6},   // at the current row
      {5, 2, true, 3, 2, 6},   // after it
      {0, 0, true, 0, 0, 1},   // into an empty list
      {5, 2, true, 9, 2, 5},   // beyond the rows: nothing
      {5, 2, false, 2, 2, 4},  // the current row: the one that followed takes its place
      {5, 4, false, 4, 3, 4},  // the last row while current: the new last row
      {5, 2, false, 0, 1, 4},
      {5, 2, false, 3, 2, 4},
      {5, 2, false, 5, 2, 5},  // beyond the rows: nothing
      {1, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    StringArray r = numbered(c.rows);
    SimpleListe list(&r, Rectangle{1, 1, 20, 8}, nullptr);
    list.setCurrentItem(c.current);
    ASSERT_EQ(list.current, c.current);
    if (c.insert)
      list.insertItem(c.index, "new");
    else
      list.removeItem(c.index);
    EXPECT_EQ(list.current, c.expectedCurrent) << c.rows << " " << c.insert << " " << c.index;
    EXPECT_EQ(list.getItemCount(), c.expectedCount);
    EXPECT_EQ(list.contentLines, c.expectedCount);
  }
}

// The content width follows the widest row while rows are replaced: grown, kept while
// another row is as wide, measured again when the widest is cut. Wide rows are few, so that
// the widest keeps changing hands.
TEST(Liste, ReplacedRowsKeepTheWidthOfTheWidest) {
  qvtest::FakeConsole screen(40, 20);
  std::mt19937 random(7);
  auto length = [&]() { return random() % 8 == 0 ? 6 + random() % 10 : random() % 6; };
  StringArray r;
  std::vector<std::string> model;
  for (int i = 0; i < 60; i++) {
    model.push_back(std::string(length(), 'w'));
    r.add(model.back().c_str());
  }
  SimpleListe list(&r, Rectangle{1, 1, 20, 8}, nullptr);
  for (int step = 0; step < 3000; step++) {
    size_t at = random() % model.size();
    // Runs of rows cut one after the other, as a column of cells is, and scattered ones.
    if (step % 600 < 300) at = step % model.size();
    model[at] = std::string(length(), 'v');
    list.setItem(at, model[at].c_str());
    size_t widest = 0;
    for (const std::string& m : model) widest = m.size() > widest ? m.size() : widest;
    ASSERT_EQ(list.contentColumns, u64(widest)) << step;
  }
}

TEST(Liste, AnActiveListThatEmptiesHandsOnTheFocus) {
  qvtest::FakeConsole screen(60, 20);
  InFenetreGroupe* content = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  StringArray r = rows({"only"});
  SimpleListe* list = new SimpleListe(&r, kAutoSizeRect, nullptr);
  content->add(list);
  StringArray r2 = rows({"a", "b"});
  SimpleListe* other = new SimpleListe(&r2, kAutoSizeRect, nullptr);
  content->add(other);
  Fenetre window("Lists", content, Rectangle{2, 2, 40, 18}, nullptr);
  window.activate(ACTIVATE_FIRST);
  window.display();
  ASSERT_TRUE(list->isActive());
  list->removeItem(0);
  EXPECT_FALSE(list->isActive());
  EXPECT_FALSE(list->isEnabled());
  // The focus does not come back to the empty list.
  key(screen, &window, KC_TAB);
  EXPECT_TRUE(other->isActive());
  key(screen, &window, KC_TAB);
  EXPECT_TRUE(other->isActive());
  // setItems with nothing does the same.
  other->setItems(0, nullptr);
  EXPECT_FALSE(other->isActive());
  window.undisplay();
}

TEST(Liste, RowKeysAndPages) {
  qvtest::FakeConsole screen(40, 20);
  StringArray r = numbered(10);
  SimpleListe list(&r, Rectangle{1, 1, 20, 4}, nullptr);
  list.activate(ACTIVATE_KEEP);
  ASSERT_EQ(list.viewHeight(), 4u);
  struct Step {
    u32 key;
    size_t expected;
  } steps[] = {
      {KC_DOWN, 1}, {22, 2}, {21, 1}, {KC_UP, 0}, {KC_UP, 0}, {KC_PGDN, 4}, {KC_PGDN, 8},
      {KC_PGUP, 4}, {KC_PGUP, 0}, {KC_PGDN, 4}, {KC_DOWN, 5}, {KC_DOWN, 6}, {KC_DOWN, 7},
      {KC_PGDN, 9},  // 7 + 4 is not below 10 - 4: the last row
      {KC_DOWN, 9},
  };
  for (const Step& s : steps) {
    key(screen, &list, s.key);
    EXPECT_EQ(list.current, s.expected) << s.key;
    // The current row is always in view.
    EXPECT_LE(list.verticalBar.position, list.current);
    EXPECT_LT(list.current, list.verticalBar.position + list.viewHeight());
  }
  // Enter gives nothing without an enter command, the command with one.
  InputEvent e;
  e.reset();
  e.kind = EVENT_KEY;
  e.key = KC_ENTER;
  list.handleEvent(e);
  EXPECT_EQ(e.kind, u32(EVENT_KEY));
  list.setEnterCommand(77);
  list.handleEvent(e);
  EXPECT_EQ(e.getCommand(), 77u);
  // Ctrl+C copies the current row.
  key(screen, &list, 3);
  ASSERT_TRUE(ClipboardLoadText());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(clipboardState.buffer)), "row 9");
  ClipboardClear();
}

TEST(Liste, TypeAheadSearchesAgainstTheClock) {
  qvtest::FakeConsole screen(40, 20);
  StringArray r = rows({"Bad", "back", "Cab", "bake"});
  struct Step {
    u64 advanceMs;
    char key;
    size_t expected;
  } steps[] = {
      {0, 'b', 1},     // after Bad: back (case ignored)
      {500, 'a', 1},   // "ba" starts at the current row: back stays
      {999, 'k', 3},   // 999 ms later still one search: "bak" finds bake
      {1000, 'b', 0},  // more than 999 ms: a new search from after bake wraps to Bad
      {1, 'b', 0},     // "bb" matches nothing: the row stays and the key is consumed
  };
  SimpleListe list(&r, Rectangle{1, 1, 20, 6}, nullptr);
  list.activate(ACTIVATE_KEEP);
  typeAheadBuffer.length = 0;
  for (const Step& s : steps) {
    screen.input.clock += s.advanceMs;
    InputEvent e;
    e.reset();
    e.kind = EVENT_KEY;
    e.key = u32(u8(s.key));
    list.handleEvent(e);
    EXPECT_EQ(e.kind, u32(EVENT_NONE));
    EXPECT_EQ(list.current, s.expected) << s.key << " at +" << s.advanceMs;
  }
  // Any other key empties the buffer: the next b is a search of one letter again.
  key(screen, &list, KC_UP);
  EXPECT_EQ(typeAheadBuffer.length, 0u);
  // The same first letter over and over cycles through its rows.
  std::vector<size_t> seen;
  for (int i = 0; i < 4; i++) {
    screen.input.clock += 2000;
    key(screen, &list, 'b');
    seen.push_back(list.current);
  }
  EXPECT_EQ(seen, (std::vector<size_t>{1, 3, 0, 1}));
  typeAheadBuffer.length = 0;
}

TEST(Liste, TypeAheadBufferStopsAtItsLimit) {
  qvtest::FakeConsole screen(40, 20);
  std::string longRow(130, 'z');
  StringArray r = rows({"a", longRow.c_str()});
  SimpleListe list(&r, Rectangle{1, 1, 20, 6}, nullptr);
  list.activate(ACTIVATE_KEEP);
  typeAheadBuffer.length = 0;
  for (int i = 0; i < 140; i++) key(screen, &list, 'z');
  EXPECT_EQ(typeAheadBuffer.length, kTypeAheadMax);
  EXPECT_EQ(list.current, 1u);
  typeAheadBuffer.length = 0;
}

TEST(Liste, RowsAreDrawnInTheColoursOfTheirState) {
  qvtest::FakeConsole screen(40, 12);
  StringArray r = rows({"zero", "one", "two", "three"});
  MultiListe list(&r, Rectangle{3, 2, 12, 7}, nullptr);
  list.activate(ACTIVATE_KEEP);
  list.display();
  list.selectionMode = SELECT_TOGGLE_MOVE;
  list.setCurrentItem(2);  // row 2 marked and current, row 0 still marked
  list.selectionMode = SELECT_MOVE;
  list.setCurrentItem(3);  // current only
  struct Row {
    u32 y;
    const char* text;
    u32 fg, bg;
  } active[] = {
      {2, "zero      ", CR_LIST_SELECTED_TEXT, CR_LIST_SELECTED_BACK},
      {3, "one       ", CR_LIST_TEXT, CR_LIST_BACK},
      {4, "two       ", CR_LIST_SELECTED_TEXT, CR_LIST_SELECTED_BACK},
      {5, "three     ", CR_LIST_TEXT, CR_LIST_BAR_FOCUSED},
      {6, "          ", CR_LIST_BACK, CR_LIST_BACK},
  };
  for (const Row& row : active) {
    EXPECT_EQ(screen.text(3, row.y, 10), row.text);
    EXPECT_EQ(screen.at(3, row.y).foreground, defaultColour(row.fg)) << row.y;
    EXPECT_EQ(screen.at(12, row.y).background, defaultColour(row.bg)) << row.y;
  }
  list.deactivate();
  EXPECT_EQ(screen.at(3, 5).background, defaultColour(CR_LIST_BAR));
  list.disable();
  for (u32 y = 2; y <= 5; y++) {
    EXPECT_EQ(screen.at(3, y).foreground, defaultColour(CR_LIST_TEXT_DISABLED));
    EXPECT_EQ(screen.at(3, y).background, defaultColour(CR_LIST_BACK));
  }
}

TEST(Liste, AHeldButtonOnTheLastLineAdvancesOneRowPerPause) {
  qvtest::FakeConsole screen(40, 20);
  StringArray r = numbered(12);
  SimpleListe list(&r, Rectangle{1, 1, 20, 5}, nullptr);
  list.activate(ACTIVATE_KEEP);
  list.display();
  ASSERT_EQ(list.viewHeight(), 5u);
  screen.input.mouse(3, 3);  // row 2
  screen.input.mouse(3, 5);  // drag down to the last line: row 4
  screen.input.hold(10);
  screen.input.release();
  feed(screen, &list);
  // Row 4, then one more row for each held report, until the last row.
  EXPECT_EQ(list.current, 11u);
  EXPECT_EQ(list.verticalBar.position, 7u);
  // Every step made at the edge waited the repeat pause: 1 for reaching row 4, 7 advances.
  u32 repeat = 0;
  for (u32 p : screen.input.pauses) repeat += p == kRepeatPauseMs;
  EXPECT_EQ(repeat, 8u);
  // A double click with an enter command gives the command.
  list.setEnterCommand(42);
  screen.input.doubleClick(3, 2);
  InputEvent e;
  e.reset();
  while (!screen.input.empty()) {
    e.reset();
    if (toolkitConsole.poll(e)) list.handleEvent(e);
    if (e.kind == EVENT_COMMAND) break;
  }
  EXPECT_EQ(e.getCommand(), 42u);
  EXPECT_EQ(list.current, 8u);
}

TEST(Liste, AClickInAnEmptyListIsConsumed) {
  qvtest::FakeConsole screen(40, 20);
  SimpleListe list(nullptr, Rectangle{1, 1, 20, 5}, nullptr);
  list.activate(ACTIVATE_KEEP);
  list.display();
  InputEvent e;
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.x = 3;
  e.y = 2;
  screen.input.release();
  list.handleEvent(e);
  EXPECT_EQ(e.kind, u32(EVENT_NONE));
  key(screen, &list, KC_DOWN);
  EXPECT_EQ(list.current, 0u);
}

// ---------------------------------------------------------------- MultiListe

std::vector<size_t> marked(MultiListe& l) {
  BasicArray<size_t> a = l.getSelectedIndices();
  return std::vector<size_t>(a.getArray(), a.getArray() + a.getCount());
}

TEST(MultiListe, ShiftRangesGrowAndShrink) {
  qvtest::FakeConsole screen(40, 20);
  StringArray r = numbered(8);
  MultiListe list(&r, Rectangle{1, 1, 20, 10}, nullptr);
  list.activate(ACTIVATE_KEEP);
  key(screen, &list, KC_DOWN);
  key(screen, &list, KC_DOWN);
  EXPECT_EQ(marked(list), (std::vector<size_t>{2}));
  for (int i = 0; i < 3; i++) key(screen, &list, KC_DOWN, MOD_SHIFT);
  EXPECT_EQ(marked(list), (std::vector<size_t>{2, 3, 4, 5}));
  EXPECT_EQ(list.current, 5u);
  key(screen, &list, KC_UP, MOD_SHIFT);
  EXPECT_EQ(marked(list), (std::vector<size_t>{2, 3, 4}));
  for (int i = 0; i < 4; i++) key(screen, &list, KC_UP, MOD_SHIFT);
  EXPECT_EQ(marked(list), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(list.current, 0u);
  // Space inverts without moving, Ctrl+Down moves without marking.
  key(screen, &list, ' ');
  EXPECT_EQ(marked(list), (std::vector<size_t>{1, 2}));
  key(screen, &list, KC_DOWN, MOD_CTRL);
  key(screen, &list, KC_DOWN, MOD_CTRL);
  key(screen, &list, KC_DOWN, MOD_CTRL);
  EXPECT_EQ(list.current, 3u);
  EXPECT_EQ(marked(list), (std::vector<size_t>{1, 2}));
  // Ctrl+click inverts the clicked row and moves there.
  screen.input.mouse(2, 6, MOUSE_LEFT, MOD_CTRL);
  screen.input.release();
  feed(screen, &list);
  EXPECT_EQ(list.current, 5u);
  EXPECT_EQ(marked(list), (std::vector<size_t>{1, 2, 5}));
  // Ctrl+A after a Shift range marks every row, the last current.
  key(screen, &list, KC_UP, MOD_SHIFT);
  key(screen, &list, 1);
  EXPECT_EQ(list.getSelectedCount(), 8u);
  EXPECT_EQ(list.current, 7u);
  // A plain move makes a single selection again.
  key(screen, &list, KC_UP);
  EXPECT_EQ(marked(list), (std::vector<size_t>{6}));
}

// The marks and the current row as the rules of the list say, kept apart from the list.
struct MarksModel {
  std::vector<bool> m;
  size_t cur = 0;
  u32 last = 0;
  explicit MarksModel(size_t n) : m(n, false) {
    if (n) m[0] = true;
  }
  size_t count() const {
    size_t c = 0;
    for (bool b : m) c += b;
    return c;
  }
  void move(size_t index, u32 mode) {
    size_t n = m.size();
    if (index >= n) return;
    if (mode == 0) {
      if (!(count() == 1 && m[cur] && index == cur)) {
        m.assign(n, false);
        m[index] = true;
        cur = index;
      }
    } else if (mode == 1) {
      cur = index;
    } else if (mode == 2) {
      m[index] = !m[index];
    } else if (mode == 3) {
      m[index] = !m[index];
      cur = index;
    } else {
      size_t firstM = n, lastM = n;
      if (last != 4) {
        m.assign(n, false);
      } else {
        for (size_t i = 0; i < n; i++)
          if (m[i]) {
            if (firstM == n) firstM = i;
            lastM = i;
          }
      }
      for (size_t i = std::min(cur, index); i <= std::max(cur, index); i++) m[i] = !m[i];
      if (firstM != n && firstM > index)
        m[firstM] = true;
      else if (lastM != n && lastM < index)
        m[lastM] = true;
      m[index] = true;
      cur = index;
    }
    last = mode;
  }
};

TEST(MultiListe, MarksFollowTheModelOverSeededInput) {
  qvtest::FakeConsole screen(40, 30);
  const size_t n = 23;
  for (u32 seed = 1; seed <= 6; seed++) {
    std::mt19937 rng(seed);
    StringArray r = numbered(n);
    MultiListe list(&r, Rectangle{1, 1, 20, 7}, nullptr);
    list.activate(ACTIVATE_KEEP);
    list.display();
    MarksModel model(n);
    u32 height = 7;
    for (int step = 0; step < 400; step++) {
      u32 what = rng() % 11;
      u32 mods[] = {0, MOD_SHIFT, MOD_CTRL};
      u32 mod = mods[rng() % 3];
      u32 keyMode = mod == MOD_SHIFT ? 4 : mod == MOD_CTRL ? 1 : 0;
      size_t page = list.viewHeight();
      std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                          " action " + std::to_string(what) + " mod " + std::to_string(mod);
      if (what <= 1) {
        key(screen, &list, KC_UP, mod);
        if (model.cur > 0) model.move(model.cur - 1, keyMode);
      } else if (what <= 3) {
        key(screen, &list, KC_DOWN, mod);
        if (model.cur + 1 < n) model.move(model.cur + 1, keyMode);
      } else if (what == 4) {
        key(screen, &list, KC_PGUP, mod);
        model.move(model.cur > page ? model.cur - page : 0, keyMode);
      } else if (what == 5) {
        key(screen, &list, KC_PGDN, mod);
        model.move(n >= page && model.cur < n - page ? model.cur + page : n - 1, keyMode);
      } else if (what == 6) {
        key(screen, &list, ' ');
        model.move(model.cur, 2);
      } else if (what == 7 && rng() % 4 == 0) {
        key(screen, &list, 1);
        model.m.assign(n, true);
        model.cur = n - 1;
        model.last = 4;
      } else if (what <= 9) {
        u32 line = rng() % list.viewHeight();
        size_t row = size_t(list.verticalBar.position) + line;
        screen.input.mouse(2 + rng() % 5, 1 + line, MOUSE_LEFT, mod);
        screen.input.release();
        feed(screen, &list);
        model.move(row, mod == MOD_SHIFT ? 4 : mod == MOD_CTRL ? 3 : 0);
      } else {
        height = 3 + rng() % 10;
        list.setPlace(Rectangle{1, 1, 20, height});
      }
      ASSERT_EQ(list.current, model.cur) << label;
      for (size_t i = 0; i < n; i++) ASSERT_EQ(list.marks[i], model.m[i]) << label << " row " << i;
      ASSERT_EQ(list.marks.getCount(), n);
      ASSERT_LE(list.verticalBar.position, list.current) << label;
      ASSERT_LT(list.current, list.verticalBar.position + list.viewHeight()) << label;
      // What is on screen is what the marks say.
      for (u32 line = 0; line < list.viewHeight(); line++) {
        size_t row = size_t(list.verticalBar.position) + line;
        u32 bg = screen.at(3, 1 + line).background;
        u32 want = row == list.current ? defaultColour(CR_LIST_BAR_FOCUSED)
                   : list.marks[row]   ? defaultColour(CR_LIST_SELECTED_BACK)
                                       : defaultColour(CR_LIST_BACK);
        ASSERT_EQ(bg, want) << label << " line " << line;
      }
    }
  }
}

TEST(MultiListe, RowChangesKeepTheMarksInStep) {
  qvtest::FakeConsole screen(40, 20);
  StringArray r = numbered(4);
  MultiListe list(&r, Rectangle{1, 1, 20, 8}, nullptr);
  BasicArray<size_t> want;
  want.add(1);
  want.add(3);
  want.add(9);  // beyond the rows: ignored
  list.setSelectedIndices(want);
  EXPECT_EQ(marked(list), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(list.current, 3u);
  list.insertItem(0, "new");
  EXPECT_EQ(marked(list), (std::vector<size_t>{2, 4}));
  list.removeItem(2);
  EXPECT_EQ(marked(list), (std::vector<size_t>{3}));
  EXPECT_EQ(list.marks.getCount(), list.getItemCount());
  const char* texts[] = {"x", "y"};
  list.setItems(2, texts);
  EXPECT_EQ(marked(list), (std::vector<size_t>{0}));
  EXPECT_EQ(list.current, 0u);
}

}  // namespace
