// Table: rows of cells drawn from a content model, so only the visible rows cost
// anything. Rows are selectable (the header row too: there are no fixed rows); Enter
// runs the selected callback with (row, column). Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

struct TableCell {
  std::string text;             // tagged text
  Color color = colors::White;  // text colour
  Color background;             // used when hasBackground
  bool hasBackground = false;   // else the table's background shows
  Align align = Align::Left;
  bool bold = false;
  bool selectable = true;
  uint8_t expansion = 0;  // share of the spare width (largest of the column counts)
};

// Where a table reads its cells. Implement it for large or computed tables.
class TableContent {
 public:
  virtual ~TableContent() = default;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  // Fills `out`; false when there is no cell.
  virtual bool GetCell(int row, int column, TableCell& out) const = 0;
};

// The default content: cells kept in memory, rows grown as cells are set.
class TableStore : public TableContent {
 public:
  void SetCell(int row, int column, TableCell cell);
  void Clear() {
    rows_.clear();
    columns_ = 0;
  }
  void RemoveRow(int row);
  int RowCount() const override { return int(rows_.size()); }
  int ColumnCount() const override { return columns_; }
  bool GetCell(int row, int column, TableCell& out) const override;
  const TableCell* Peek(int row, int column) const;

 private:
  std::vector<std::vector<TableCell>> rows_;
  int columns_ = 0;
};

class Table : public Widget {
 public:
  static std::shared_ptr<Table> New() { return std::make_shared<Table>(); }
  Table();

  // Cells of the built-in store (REQUIRES: no custom content set).
  void SetCell(int row, int column, TableCell cell);
  // A copy of the cell; an empty cell when there is none.
  TableCell GetCell(int row, int column) const;
  void RemoveRow(int row);
  // Removes every cell; the selection index stays as it was.
  void Clear();
  // Replaces the content model (null: back to an empty built-in store).
  void SetContent(std::shared_ptr<TableContent> content);
  int GetRowCount() const { return content_->RowCount(); }
  int GetColumnCount() const { return content_->ColumnCount(); }

  // Lines around every cell, U+2502 between columns.
  void SetBorders(bool on) { borders_ = on; }
  void SetBordersColor(Color c) { bordersColor_ = c; }
  void SetSelectable(bool rows, bool columns) {
    selectRows_ = rows;
    selectColumns_ = columns;
  }
  void SetSelectedStyle(Style s) { selectedStyle_ = s; }
  // When the rows in view are wider than the table, `column` gives up the excess, down to
  // `minWidth` columns; a text cut there ends in "…". -1: no column shrinks.
  void SetShrinkColumn(int column, int minWidth) {
    shrinkColumn_ = column;
    shrinkMin_ = minWidth;
  }

  void Select(int row, int column);
  // (row, column) of the selection.
  std::pair<int, int> GetSelection() const { return {selRow_, selCol_}; }
  void ScrollToBeginning() { rowOffset_ = 0; }
  int GetRowOffset() const { return rowOffset_; }

  void SetSelectedFunc(std::function<void(int row, int column)> fn) { selected_ = std::move(fn); }
  void SetSelectionChangedFunc(std::function<void(int row, int column)> fn) { changed_ = std::move(fn); }

  bool HandleKey(const Event& ev) override;
  std::string Kind() const override { return "Table"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  bool RowSelectable(int row) const;
  void MoveSelection(int delta);
  std::shared_ptr<TableContent> content_;
  std::shared_ptr<TableStore> store_;  // set while the built-in store is the content
  bool borders_ = false, selectRows_ = false, selectColumns_ = false;
  Color bordersColor_ = colors::White;
  Style selectedStyle_{colors::Black, colors::White, AttrNone};
  int selRow_ = 0, selCol_ = 0, rowOffset_ = 0, visibleRows_ = 1;
  int shrinkColumn_ = -1, shrinkMin_ = 0;
  std::function<void(int, int)> selected_, changed_;
};

}  // namespace tarnwig::tui
