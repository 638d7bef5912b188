// Tables of text: one list per column side by side, optional headers, a "|" between columns,
// one vertical bar shared by every column, rows that move together and stay sorted by an
// ordered set of key columns. ArraySimpleListe selects one row, ArrayMultiListe any set.
#ifndef QV_UI_ARRAYLISTE_H
#define QV_UI_ARRAYLISTE_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "ui/groupe.h"
#include "ui/liste.h"
#include "ui/scrollbar.h"

class ArrayListe : public InFenetreGroupe {
 public:
  ~ArrayListe() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  void display() override;
  void redisplay() override;
  void handleEvent(InputEvent& event) override;

  // cells: one text per column.
  virtual void insertRow(size_t row, const char* const* cells);
  virtual void removeRow(size_t row);
  virtual void setRow(size_t row, const char* const* cells);
  virtual void setCell(size_t column, size_t row, const char* text);
  virtual void clear();
  virtual void setCurrentRow(size_t row, Liste* source) = 0;

  void setColumnOrder(size_t count, const size_t* columns);
  // Inserts the row at its sorted place. While the table is neither shown nor active, the
  // rows added one after the other are appended and all put in place when the table is
  // next used (moving every row once for each row added makes large tables quadratic).
  // Rows equal in every key column keep the order they were added in.
  void addRow(const char* const* cells);
  void reserveRows(size_t n);
  const char* getCell(size_t column, size_t row);
  size_t getRowCount();
  Liste* getColumnList(size_t column);
  BasicArray<u32> getColumnWidths();
  void setColumnPolicies(const u8* horizontal, const u8* vertical);
  void updateRowLayout();
  // The row a new row of these cells takes.
  size_t sortedPosition(const char* const* cells);
  // Puts the rows added and not yet in place at their sorted places.
  void settleRows();

  size_t columnCount;
  size_t orderCount;
  size_t* columnOrder;
  VertScrollBar* sharedBar;
  u8 hasHeaders;

 protected:
  ArrayListe(size_t count, const u32* widths, const StringArray* headers, const Rectangle& rect,
             u32* colours);
  // Builds the columns with the lists the subclass makes.
  void build(const u32* widths, const StringArray* headers, u32 enterCommand,
             Liste* (*make)(ArrayListe*, u32 enterCommand));
  InFenetreGroupe* columnGroup(size_t column) {
    return static_cast<InFenetreGroupe*>(children[column]);
  }
  // The column's list as it stands, rows not yet in place included.
  Liste* columnAt(size_t column) {
    InFenetreGroupe* g = columnGroup(column);
    return static_cast<Liste*>(g->getChild(g->getChildCount() - 1));
  }
  void alignToBar();
  void followSharedBar();

  // The column lists are MultiListes, whose marks go with the rows.
  u8 markedColumns;

 private:
  void appendWaitingRow(const char* const* cells);
  void placeWaitingRows(size_t head, size_t count);
  // The cells of a row in one block, one after the other, in rowCells; the first cell's
  // text is the block. The column lists hold the cells without owning them: the table
  // frees a row's block when the row leaves.
  void packRow(const char* const* cells);
  char* rowBlock(size_t row) { return columnAt(0)->items[row]; }
  void freeRowBlocks();

  Rectangle givenRect;
  // Rows from this one on were appended by addRow and wait for their places; all ones when
  // none wait.
  size_t firstUnplaced;
  // The widest cell of each column among the waiting rows.
  u64* waitingWidths;
  // Every row is in the key order: only addRow has added rows since the table was emptied.
  u8 rowsInOrder;
  // Set while addRow inserts through insertRow.
  u8 appending;
  char** rowCells;
};

class ArraySimpleListe : public ArrayListe {
 public:
  class SimpleListeIntoArray : public SimpleListe {
   public:
    SimpleListeIntoArray(ArrayListe* table, u32 enterCommand);
    void setCurrentItem(size_t index) override;
    u8 inner;
    ArrayListe* owner;
  };
  ArraySimpleListe(u32 enterCommand, size_t count, const u32* widths, const StringArray* headers,
                   const Rectangle& rect, u32* colours);
  void setCurrentRow(size_t row, Liste* source) override;
  size_t getActiveChildIndex() override;
};

class ArrayMultiListe : public ArrayListe {
 public:
  class MultiListeIntoArray : public MultiListe {
   public:
    MultiListeIntoArray(ArrayListe* table, u32 enterCommand);
    void setCurrentItem(size_t index) override;
    u8 inner;
    ArrayListe* owner;
  };
  ArrayMultiListe(u32 enterCommand, size_t count, const u32* widths, const StringArray* headers,
                  const Rectangle& rect, u32* colours);
  void setCurrentRow(size_t row, Liste* source) override;

  BasicArray<size_t> getSelectedRows();
  size_t getSelectedRowCount();
  void setSelectedRows(const BasicArray<size_t>& rows);
};

#endif
