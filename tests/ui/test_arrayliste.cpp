// Tables: sorted rows, columns that move together, the shared bar, headers and separators.
#include <gtest/gtest.h>

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "ui/arrayliste.h"

namespace {

std::vector<std::string> column(ArrayListe& t, size_t c) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.getRowCount(); r++) out.push_back(t.getCell(c, r));
  return out;
}

void press(ObjetEcran* target, u32 key, u32 modifiers = 0) {
  InputEvent e = qvtest::keyEvent(key, modifiers);
  target->handleEvent(e);
}

TEST(ArrayListe, RowsStaySortedByTheKeyColumns) {
  qvtest::FakeConsole screen(60, 20);
  const u32 widths[] = {8, 6};
  ArraySimpleListe t(0, 2, widths, nullptr, Rectangle{1, 1, 20, 10}, nullptr);
  const char* rows[][2] = {{"b", "1"}, {"A", "2"}, {"a", "3"}, {"a", "0"}, {"B", "9"}, {"A", "1"}};
  for (auto& r : rows) t.addRow(r);
  // Case-insensitive on the first key column, then the second among rows equal but for case.
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"a", "A", "A", "a", "b", "B"}));
  EXPECT_EQ(column(t, 1), (std::vector<std::string>{"0", "1", "2", "3", "1", "9"}));
  // One key column: b, A, a end up as A, a, b.
  const u32 one[] = {8};
  ArraySimpleListe single(0, 1, one, nullptr, Rectangle{1, 1, 12, 10}, nullptr);
  for (const char* cell : {"b", "A", "a"}) single.addRow(&cell);
  EXPECT_EQ(column(single, 0), (std::vector<std::string>{"A", "a", "b"}));
  // Ordered by the second column only; an entry beyond the columns keys by its own place.
  // The two rows keyed "1" keep the order they came in.
  ArraySimpleListe u(0, 2, widths, nullptr, Rectangle{1, 1, 20, 10}, nullptr);
  const size_t order[] = {1, 7};
  u.setColumnOrder(2, order);
  for (auto& r : rows) u.addRow(r);
  EXPECT_EQ(column(u, 1), (std::vector<std::string>{"0", "1", "1", "2", "3", "9"}));
  EXPECT_EQ(column(u, 0), (std::vector<std::string>{"a", "b", "A", "A", "a", "B"}));
  // Without key columns rows go at the end.
  ArraySimpleListe v(0, 2, widths, nullptr, Rectangle{1, 1, 20, 10}, nullptr);
  v.setColumnOrder(0, nullptr);
  for (auto& r : rows) v.addRow(r);
  EXPECT_EQ(column(v, 0), (std::vector<std::string>{"b", "A", "a", "a", "B", "A"}));
  EXPECT_EQ(t.getCell(2, 0), nullptr);
  EXPECT_EQ(t.getCell(0, 6), nullptr);
  ArraySimpleListe none(0, 0, nullptr, nullptr, kAutoSizeRect, nullptr);
  EXPECT_EQ(none.getRowCount(), 0u);
  EXPECT_EQ(none.getColumnList(0), nullptr);
}

// Rows added to a hidden table wait and are put in place together; a shown table places
// each at once. Both give one order: keys without case, then exactly, then the order the
// rows came in.
TEST(ArrayListe, HiddenAndShownTablesSortAlike) {
  qvtest::FakeConsole screen(60, 20);
  const u32 widths[] = {8, 6};
  ArraySimpleListe hidden(0, 2, widths, nullptr, Rectangle{1, 1, 20, 10}, nullptr);
  ArraySimpleListe shown(0, 2, widths, nullptr, Rectangle{21, 1, 40, 10}, nullptr);
  const size_t key[] = {0};
  hidden.setColumnOrder(1, key);
  shown.setColumnOrder(1, key);
  shown.display();
  // Short names, names alike for 16 and 32 bytes and beyond, differing only in case past
  // those, and names alike for 300 bytes.
  std::string longA(300, 'q'), longB(300, 'Q');
  std::vector<std::string> names = {"ab", "AB", "Ab", "b", "B", "a", "", "abc", "A", "ab",
                                    "sixteen_bytes_ab", "sixteen_bytes_AB", "sixteen_bytes_ab_",
                                    "sixteen_bytes_a", "thirty_two_bytes_of_one_name_xyz",
                                    "thirty_two_bytes_of_one_name_XYZ", "thirty_two_bytes_of_one_name_xy",
                                    longA + "b", longB + "a", longA + "B", longA};
  u32 seed = 12345;
  const int kRows = 600;
  for (int i = 0; i < kRows; i++) {
    seed = seed * 1103515245u + 12345u;
    std::string when = std::to_string(i);
    const char* cells[] = {names[(seed >> 16) % names.size()].c_str(), when.c_str()};
    hidden.addRow(cells);
    shown.addRow(cells);
    if (i == 200 || i == kRows - 3) {
      // Read on the way: the rows so far are placed, the later ones still merge in.
      EXPECT_STREQ(hidden.getCell(1, 0), shown.getCell(1, 0));
    }
  }
  ASSERT_EQ(hidden.getRowCount(), size_t(kRows));
  EXPECT_EQ(column(hidden, 0), column(shown, 0));
  // The extent and the shared bar follow the rows as if each had been placed at once.
  for (size_t c = 0; c < 2; c++) {
    EXPECT_EQ(hidden.getColumnList(c)->contentLines, u64(kRows)) << c;
    EXPECT_EQ(hidden.getColumnList(c)->contentColumns, shown.getColumnList(c)->contentColumns) << c;
  }
  EXPECT_EQ(hidden.sharedBar->total, shown.sharedBar->total);
  EXPECT_EQ(column(hidden, 1), column(shown, 1));
  for (size_t r = 1; r < size_t(kRows); r++) {
    std::string a = hidden.getCell(0, r - 1), b = hidden.getCell(0, r);
    int noCase = strcasecmp(a.c_str(), b.c_str());
    ASSERT_LE(noCase, 0) << r;
    if (noCase == 0) {
      ASSERT_LE(strcmp(a.c_str(), b.c_str()), 0) << r;
    }
    if (a == b) {
      ASSERT_LT(std::stoi(hidden.getCell(1, r - 1)), std::stoi(hidden.getCell(1, r))) << r;
    }
  }
  // The first row added stays the current one wherever it went.
  EXPECT_STREQ(hidden.getCell(1, hidden.getColumnList(0)->current), "0");
  EXPECT_STREQ(shown.getCell(1, shown.getColumnList(1)->current), "0");
}

// Marks and the current row go with their rows when waiting rows are put in place.
TEST(ArrayMultiListe, MarksFollowTheirRowsIntoPlace) {
  qvtest::FakeConsole screen(60, 20);
  const u32 widths[] = {6, 4};
  ArrayMultiListe t(0, 2, widths, nullptr, Rectangle{1, 1, 14, 8}, nullptr);
  for (const char* name : {"m", "c", "x"}) {
    const char* cells[] = {name, "old"};
    t.addRow(cells);
  }
  BasicArray<size_t> pick;
  pick.add(1);  // "m"
  t.setSelectedRows(pick);
  for (const char* name : {"a", "z", "b", "n"}) {
    const char* cells[] = {name, "new"};
    t.addRow(cells);
  }
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"a", "b", "c", "m", "n", "x", "z"}));
  BasicArray<size_t> rows = t.getSelectedRows();
  ASSERT_EQ(rows.getCount(), 1u);
  EXPECT_EQ(rows[0], 3u);
  for (size_t c = 0; c < 2; c++) {
    MultiListe* l = static_cast<MultiListe*>(t.getColumnList(c));
    EXPECT_EQ(l->current, 3u) << c;
    EXPECT_EQ(l->getSelectedCount(), 1u) << c;
  }
}

TEST(ArrayListe, ColumnsMoveAndScrollTogether) {
  qvtest::FakeConsole screen(60, 20);
  const u32 widths[] = {6, 4, 5};
  StringArray headers;
  headers.add("Name");
  headers.add("Ext");  // the third column has no header text
  ArraySimpleListe t(0, 3, widths, &headers, Rectangle{1, 1, 18, 6}, nullptr);
  for (int i = 0; i < 12; i++) {
    std::string a = "n" + std::to_string(100 + i), b = "e" + std::to_string(i), c = std::to_string(i * 7);
    const char* cells[] = {a.c_str(), b.c_str(), c.c_str()};
    t.insertRow(t.getRowCount(), cells);
  }
  t.activate(ACTIVATE_FIRST);
  t.display();
  // A header line and 5 rows; the bar covers the 12 rows.
  EXPECT_EQ(screen.text(1, 1, 11), "Name  |Ext ");
  EXPECT_EQ(screen.text(13, 1, 1), " ");
  EXPECT_EQ(screen.text(1, 2, 15), "n100  |e0  |0  ");
  EXPECT_EQ(t.sharedBar->getLength(), 5u);
  EXPECT_EQ(t.sharedBar->total, 8u);
  // Row 5 made current from the third column.
  t.getColumnList(2)->setCurrentItem(5);
  for (size_t c = 0; c < 3; c++) {
    EXPECT_EQ(t.getColumnList(c)->current, 5u) << c;
    EXPECT_EQ(t.getColumnList(c)->verticalBar.position, 1u) << c;
  }
  EXPECT_EQ(t.sharedBar->position, 1u);
  EXPECT_EQ(screen.text(1, 6, 15), "n105  |e5  |35 ");
  // Keys in one column move every column.
  press(&t, KC_PGDN);
  EXPECT_EQ(t.getColumnList(1)->current, 10u);
  EXPECT_EQ(t.getColumnList(2)->current, 10u);
  EXPECT_EQ(t.sharedBar->position, t.getColumnList(0)->verticalBar.position);
  // The shared bar scrolls every column.
  t.sharedBar->setPosition(0, true);
  EXPECT_EQ(t.getColumnList(2)->verticalBar.position, 0u);
  EXPECT_EQ(screen.text(1, 2, 15), "n100  |e0  |0  ");
  // A cell wider than its column: every column shows its horizontal bar, the rows lose a line.
  t.setCell(1, 0, "a much wider cell");
  for (size_t c = 0; c < 3; c++) EXPECT_TRUE(t.getColumnList(c)->isHorizontalBarShown()) << c;
  EXPECT_EQ(t.sharedBar->getLength(), 4u);
  EXPECT_EQ(t.sharedBar->total, 9u);
  t.removeRow(0);
  EXPECT_EQ(t.getRowCount(), 11u);
  EXPECT_FALSE(t.getColumnList(1)->isHorizontalBarShown());
  EXPECT_EQ(t.sharedBar->getLength(), 5u);
  t.clear();
  EXPECT_EQ(t.getRowCount(), 0u);
  EXPECT_EQ(t.sharedBar->total, 0u);
}

TEST(ArrayMultiListe, MarksAreTheSameInEveryColumn) {
  qvtest::FakeConsole screen(60, 20);
  const u32 widths[] = {6, 4};
  ArrayMultiListe t(0, 2, widths, nullptr, Rectangle{1, 1, 14, 8}, nullptr);
  for (int i = 0; i < 6; i++) {
    std::string a = "r" + std::to_string(i), b = std::to_string(i);
    const char* cells[] = {a.c_str(), b.c_str()};
    t.insertRow(t.getRowCount(), cells);
  }
  t.activate(ACTIVATE_FIRST);
  t.display();
  press(&t, KC_TAB);  // into the second column
  ASSERT_TRUE(t.getColumnList(1)->isActive());
  press(&t, KC_DOWN);
  press(&t, KC_DOWN, MOD_SHIFT);
  press(&t, KC_DOWN, MOD_SHIFT);
  BasicArray<size_t> rows = t.getSelectedRows();
  ASSERT_EQ(rows.getCount(), 3u);
  EXPECT_EQ(rows[0], 1u);
  EXPECT_EQ(rows[2], 3u);
  for (size_t c = 0; c < 2; c++) {
    MultiListe* l = static_cast<MultiListe*>(t.getColumnList(c));
    EXPECT_EQ(l->getSelectedCount(), 3u) << c;
    EXPECT_EQ(l->current, 3u) << c;
  }
  press(&t, 1);  // Ctrl+A
  EXPECT_EQ(t.getSelectedRowCount(), 6u);
  EXPECT_EQ(static_cast<MultiListe*>(t.getColumnList(0))->getSelectedCount(), 6u);
  BasicArray<size_t> want;
  want.add(4);
  t.setSelectedRows(want);
  EXPECT_EQ(t.getSelectedRowCount(), 1u);
  EXPECT_EQ(t.getColumnList(0)->current, 4u);
  EXPECT_EQ(t.getColumnList(1)->current, 4u);
}

}  // namespace

// A row's cells live together: changing, adding or removing one row leaves every other
// cell, of that row and of the others, as it was (a cell handed back from the table too).
TEST(ArrayListe, RowChangesKeepTheOtherCells) {
  qvtest::FakeConsole screen(60, 20);
  const u32 widths[] = {6, 4, 5};
  ArraySimpleListe t(0, 3, widths, nullptr, Rectangle{1, 1, 18, 8}, nullptr);
  t.setColumnOrder(0, nullptr);
  for (int i = 0; i < 4; i++) {
    std::string a = "n" + std::to_string(i), b = "e" + std::to_string(i), c = std::to_string(i * 7);
    const char* cells[] = {a.c_str(), b.c_str(), c.c_str()};
    t.addRow(cells);
  }
  auto rows = [&]() {
    std::string out;
    for (size_t r = 0; r < t.getRowCount(); r++)
      out += std::string(t.getCell(0, r)) + "," + t.getCell(1, r) + "," + t.getCell(2, r) + ";";
    return out;
  };
  EXPECT_EQ(rows(), "n0,e0,0;n1,e1,7;n2,e2,14;n3,e3,21;");
  t.setCell(1, 1, "a longer extension");
  t.setCell(2, 1, t.getCell(2, 1));
  t.setCell(0, 2, "");
  t.setCell(2, 9, "past the end");
  EXPECT_EQ(rows(), "n0,e0,0;n1,a longer extension,7;,e2,14;n3,e3,21;");
  const char* replaced[] = {"x", nullptr, t.getCell(0, 0)};
  t.setRow(3, replaced);
  const char* inserted[] = {"i", "j", "k"};
  t.insertRow(1, inserted);
  t.insertRow(99, inserted);
  EXPECT_EQ(rows(), "n0,e0,0;i,j,k;n1,a longer extension,7;,e2,14;x,,n0;");
  t.removeRow(2);
  t.removeRow(99);
  t.display();
  EXPECT_EQ(screen.text(1, 3, 15), "      |e2  |14 ");
  EXPECT_EQ(rows(), "n0,e0,0;i,j,k;,e2,14;x,,n0;");
  t.clear();
  t.addRow(inserted);
  EXPECT_EQ(rows(), "i,j,k;");
}
