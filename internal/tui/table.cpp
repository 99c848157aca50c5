/*
 * TableStore keeps ragged rows of cells, and Table reads through content_, which is either its own
 * store or outside content given to SetContent; with outside content SetCell, RemoveRow and Clear
 * do nothing. HandleKey scrolls when rows are not selectable and otherwise moves the selection,
 * skipping rows with no selectable cell. DrawContent sets visibleRows_, which page keys use until
 * the next draw, scrolls the selection into view, sizes columns from the rows in view, shrinks one
 * column and shares spare width by expansion weights before drawing.
 */
#include "internal/tui/table.hpp"

#include <algorithm>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

void TableStore::SetCell(int row, int column, TableCell cell) {
  // Negative positions are dropped without effect.
  if (row < 0 || column < 0) return;
  // Rows skipped over become empty rows; their cells read as absent.
  if (row >= int(rows_.size())) rows_.resize(size_t(row) + 1);
  auto& r = rows_[size_t(row)];
  if (column >= int(r.size())) {
    // Rows are filled cell by cell: size them to the widest row at once instead of
    // letting the vector double past it (that alone cost half again the memory).
    if (r.capacity() < size_t(column) + 1) r.reserve(size_t(std::max(column + 1, columns_)));
    // Cells before column that were never set become default TableCells, and Peek reports them as
    // present.
    r.resize(size_t(column) + 1);
  }
  r[size_t(column)] = std::move(cell);
  // The column count only grows; removing rows never lowers it.
  columns_ = std::max(columns_, column + 1);
}

void TableStore::RemoveRow(int row) {
  if (row < 0 || row >= int(rows_.size())) return;
  // Later rows move up by one; the column count is unchanged.
  rows_.erase(rows_.begin() + row);
}

const TableCell* TableStore::Peek(int row, int column) const {
  if (row < 0 || row >= int(rows_.size())) return nullptr;
  const auto& r = rows_[size_t(row)];
  if (column < 0 || column >= int(r.size())) return nullptr;
  return &r[size_t(column)];
}

bool TableStore::GetCell(int row, int column, TableCell& out) const {
  const TableCell* c = Peek(row, column);
  if (!c) return false;
  out = *c;
  return true;
}

Table::Table() : store_(std::make_shared<TableStore>()) { content_ = store_; }

void Table::SetCell(int row, int column, TableCell cell) {
  // With outside content store_ is null and edits are ignored.
  if (store_) store_->SetCell(row, column, std::move(cell));
}

TableCell Table::GetCell(int row, int column) const {
  TableCell c;
  // A missing cell reads as a default TableCell.
  if (!content_->GetCell(row, column, c)) return TableCell{};
  return c;
}

void Table::RemoveRow(int row) {
  if (store_) store_->RemoveRow(row);
}

void Table::Clear() {
  if (store_) store_->Clear();
}

void Table::SetContent(std::shared_ptr<TableContent> content) {
  if (content) {
    content_ = std::move(content);
    // A null content restores a fresh empty store; the earlier store's cells are gone.
    store_.reset();
  } else {
    store_ = std::make_shared<TableStore>();
    content_ = store_;
  }
}

bool Table::RowSelectable(int row) const {
  if (row < 0 || row >= content_->RowCount()) return false;
  int cols = content_->ColumnCount();
  // The own store is read by pointer, so no cell is copied.
  if (store_) {
    for (int c = 0; c < cols; ++c)
      if (const TableCell* cell = store_->Peek(row, c); cell && cell->selectable) return true;
    return false;
  }
  TableCell cell;
  for (int c = 0; c < cols; ++c)
    if (content_->GetCell(row, c, cell) && cell.selectable) return true;
  return false;
}

void Table::Select(int row, int column) {
  // The callback fires only when the position changes; selecting the same cell again is silent.
  bool changed = row != selRow_ || column != selCol_;
  selRow_ = row;
  selCol_ = column;
  if (changed && changed_) {
    // The callback is copied before the call so the handler may replace changed_ meanwhile.
    auto fn = changed_;
    fn(row, column);
  }
}

void Table::MoveSelection(int delta) {
  int rows = content_->RowCount();
  if (rows == 0) return;
  // Example: selRow_ 2, delta -10, 8 rows gives target 0.
  int target = std::clamp(selRow_ + delta, 0, rows - 1);
  int dir = delta >= 0 ? 1 : -1;
  int found = -1;
  // The search first runs from target in the direction of motion to the end of the table.
  for (int r = target; r >= 0 && r < rows; r += dir)
    if (RowSelectable(r)) {
      found = r;
      break;
    }
  // Then it turns back from just before target toward the current row, stopping before it.
  // Example: five rows, only row 1 selectable and selected, Down: target 2, rows 2 to 4 fail, back
  // search stops at row 1, so nothing changes.
  if (found < 0)
    for (int r = target - dir; r >= 0 && r < rows && r != selRow_; r -= dir)
      if (RowSelectable(r)) {
        found = r;
        break;
      }
  // The column is kept across row moves.
  if (found >= 0) Select(found, selCol_);
}

bool Table::HandleKey(const Event& ev) {
  int rows = content_->RowCount();
  if (!selectRows_) {
    switch (ev.key) {
      case Key::Up: rowOffset_ = std::max(0, rowOffset_ - 1); break;
      // Down and End may run past the last row; DrawContent clamps the offset.
      case Key::Down: rowOffset_ += 1; break;
      case Key::PgUp: rowOffset_ = std::max(0, rowOffset_ - visibleRows_); break;
      case Key::PgDn: rowOffset_ += visibleRows_; break;
      case Key::Home: rowOffset_ = 0; break;
      case Key::End: rowOffset_ = rows; break;
      default: return false;
    }
    return true;
  }
  switch (ev.key) {
    case Key::Up: MoveSelection(-1); return true;
    case Key::Down: MoveSelection(1); return true;
    // Page keys use visibleRows_ from the last draw.
    case Key::PgUp: MoveSelection(-visibleRows_); return true;
    case Key::PgDn: MoveSelection(visibleRows_); return true;
    case Key::Home: MoveSelection(-rows); return true;
    case Key::End: MoveSelection(rows); return true;
    case Key::Enter:
      // Enter is consumed even when there is no handler or no valid selection.
      if (selected_ && selRow_ >= 0 && selRow_ < rows) {
        auto fn = selected_;
        fn(selRow_, selCol_);
      }
      return true;
    default: return false;
  }
}

void Table::DrawContent(Canvas& canvas, Rect inner) {
  if (inner.width <= 0 || inner.height <= 0) return;
  int rows = content_->RowCount(), cols = content_->ColumnCount();
  // With borders each row takes its own line plus the one below, after one top line: height 7
  // gives 3 rows; at least 1.
  visibleRows_ = std::max(1, borders_ ? (inner.height - 1) / 2 : inner.height);
  if (selectRows_ && selRow_ >= 0 && selRow_ < rows) {
    // The offset moves just enough to bring the selected row into view.
    if (selRow_ < rowOffset_) rowOffset_ = selRow_;
    if (selRow_ >= rowOffset_ + visibleRows_) rowOffset_ = selRow_ - visibleRows_ + 1;
  }
  // The clamp keeps the last page full: 10 rows, 4 visible gives an offset of at most 6.
  rowOffset_ = std::clamp(rowOffset_, 0, std::max(0, rows - visibleRows_));
  int last = std::min(rows, rowOffset_ + visibleRows_);

  // Column widths and expansions follow the rows in view only.
  std::vector<TableCell> cells(size_t(std::max(0, last - rowOffset_)) * size_t(cols));
  std::vector<char> present(cells.size(), 0);
  std::vector<int> widths(size_t(cols), 0), expand(size_t(cols), 0);
  for (int r = rowOffset_; r < last; ++r)
    for (int c = 0; c < cols; ++c) {
      size_t k = size_t(r - rowOffset_) * size_t(cols) + size_t(c);
      // Absent cells keep width 0 and are marked not present, so they draw blank.
      if (!content_->GetCell(r, c, cells[k])) continue;
      present[k] = 1;
      widths[size_t(c)] = std::max(widths[size_t(c)], TaggedWidth(cells[k].text));
      expand[size_t(c)] = std::max(expand[size_t(c)], int(cells[k].expansion));
    }
  const int sep = 1;
  int total = borders_ ? 1 : 0;
  // Example with borders and widths 4, 5, 6: 1 + 5 + 6 + 7 = 19.
  for (int c = 0; c < cols; ++c) total += widths[size_t(c)] + (c + 1 < cols || borders_ ? sep : 0);
  const bool shrinks = shrinkColumn_ >= 0 && shrinkColumn_ < cols;
  if (shrinks && total > inner.width) {
    int& w = widths[size_t(shrinkColumn_)];
    // Only the overflow is taken, never below max(1, shrinkMin_): total 30, width 25, column 12,
    // minimum 4 gives 5, leaving 7.
    int give = std::clamp(total - inner.width, 0, std::max(0, w - std::max(1, shrinkMin_)));
    w -= give;
    total -= give;
  }
  int spare = inner.width - total;
  int shares = 0;
  for (int e : expand) shares += e;
  if (spare > 0 && shares > 0) {
    int given = 0, seen = 0;
    for (int c = 0; c < cols; ++c) {
      if (!expand[size_t(c)]) continue;
      seen += expand[size_t(c)];
      // Cumulative rounding makes the additions sum to spare: spare 10, weights 1 and 2 give +3
      // then +7.
      int upto = int(int64_t(spare) * seen / shares);
      widths[size_t(c)] += upto - given;
      given = upto;
    }
  }

  Color bg = GetBackgroundColor();
  Style lineStyle{bordersColor_, bg, AttrNone};
  // Lines span every column plus its separator, starting at inner.x.
  auto horizontal = [&](int y, char32_t left, char32_t mid, char32_t right) {
    int x = inner.x;
    canvas.Put(x++, y, left, lineStyle);
    for (int c = 0; c < cols; ++c) {
      for (int k = 0; k < widths[size_t(c)]; ++k) canvas.Put(x++, y, U'─', lineStyle);
      canvas.Put(x++, y, c + 1 < cols ? mid : right, lineStyle);
    }
  };
  int y = inner.y;
  if (borders_ && cols > 0) horizontal(y++, U'┌', U'┬', U'┐');
  for (int r = rowOffset_; r < last; ++r) {
    bool selected = selectRows_ && r == selRow_;
    int x = inner.x;
    if (borders_) canvas.Put(x++, y, U'│', lineStyle);
    for (int c = 0; c < cols; ++c) {
      int w = widths[size_t(c)];
      size_t k = size_t(r - rowOffset_) * size_t(cols) + size_t(c);
      const TableCell& cell = cells[k];
      // A missing cell draws white on the table background.
      Color cellBg = present[k] && cell.hasBackground ? cell.background : bg;
      Style base{present[k] ? cell.color : colors::White, cellBg, uint8_t(present[k] && cell.bold ? AttrBold : 0)};
      // A selected row takes the selection colours and merges attributes.
      if (selected) base = Style{selectedStyle_.fg, selectedStyle_.bg, uint8_t(base.attrs | selectedStyle_.attrs)};
      canvas.Fill(Rect{x, y, w, 1}, U' ', base);
      // An overlong cell in the shrink column prints w - 1 columns, then an ellipsis right after
      // what was printed.
      if (present[k] && shrinks && c == shrinkColumn_ && w > 0 && TaggedWidth(cell.text) > w) {
        // A default background lets Print keep the fill just drawn.
        int shown = canvas.Print(x, y, w - 1, cell.text, Style{base.fg, {}, base.attrs}, true, Align::Left);
        canvas.Put(x + shown, y, U'…', base);
      } else if (present[k]) {
        canvas.Print(x, y, w, cell.text, Style{base.fg, {}, base.attrs}, true, cell.align);
      }
      // Restyle runs after printing so tag colours cannot break the selection highlight.
      if (selected) canvas.Restyle(Rect{x, y, w, 1}, selectedStyle_.fg, selectedStyle_.bg, base.attrs);
      x += w;
      if (c + 1 < cols || borders_) {
        if (borders_)
          canvas.Put(x, y, U'│', lineStyle);
        else
          canvas.Put(x, y, U' ',
                     selected ? Style{selectedStyle_.fg, selectedStyle_.bg, 0} : Style{colors::White, bg, 0});
        ++x;
      }
    }
    ++y;
    // A tee line follows each row but the last, which gets the bottom line.
    if (borders_ && cols > 0)
      horizontal(y++, r + 1 < last ? U'├' : U'└', r + 1 < last ? U'┼' : U'┴', r + 1 < last ? U'┤' : U'┘');
  }
}

}  // namespace tarnwig::tui
