#include "internal/ui/dashboard/box_table.hpp"

#include <algorithm>

#include "internal/ui/dashboard/box_list.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

std::shared_ptr<BoxTable> NewBoxTable() {
  auto t = std::make_shared<BoxTable>();
  t->SetBorders(true);
  t->SetSelectable(true, false);
  // A long name gives way (cut, with an ellipsis) before any other column leaves the
  // screen; the details page shows it whole.
  t->SetShrinkColumn(0, 10);
  t->SetTitle(" [::b]MY BOXES[::-] ");
  t->ApplyColors();
  return t;
}

void BoxTable::ApplyColors() {
  const ColorTheme& th = GetTheme();
  SetBackgroundColor(th.PanelBackground);
  // Its own frame stays off: the cell lines alone outline the table.
  SetBorderColor(th.PanelBorder);
  SetTitleColor(th.PanelTitle);
  SetSelectedStyle(tui::Style{th.SelectionText, th.SelectionBackground, tui::AttrNone});
}

BoxTable::BoxTable() : rows_(std::make_shared<Rows>()) { SetContent(rows_); }

void BoxTable::Update(std::vector<models::Box>& boxes) {
  auto [selRow, selCol] = GetSelection();
  std::pair<std::string, std::string> selected;
  bool hadBox = selRow >= 1 && static_cast<std::size_t>(selRow) <= rowKeys_.size();
  if (hadBox) selected = rowKeys_[static_cast<std::size_t>(selRow - 1)];

  sortBoxes(boxes);
  rows_->Show(&boxes);
  // Assigned in place: the keys' texts keep their room from the last update, so a list of
  // thousands costs no allocation per row.
  rowKeys_.resize(boxes.size());
  int newRow = -1;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    rowKeys_[i].first = boxes[i].Cloud;
    rowKeys_[i].second = boxes[i].ID;
    if (hadBox && newRow < 0 && rowKeys_[i] == selected) newRow = static_cast<int>(i) + 1;
  }
  // Keep the cursor on the box the user looked at, wherever the sort put it; when the
  // last rows went from under it, on the new last row.
  const int lastRow = static_cast<int>(std::max<std::size_t>(1, boxes.size()));
  if (newRow < 0 && selRow > lastRow) newRow = lastRow;
  if (newRow > 0 && newRow != selRow) Select(newRow, selCol);
}

void BoxTable::Follow(const std::pair<std::string, std::string>& from, const std::pair<std::string, std::string>& to) {
  for (auto& key : rowKeys_)
    if (key == from) key = to;
}

void BoxTable::Rows::Show(const std::vector<models::Box>* boxes) {
  boxes_ = boxes;
  cachedRow_ = -1;
}

int BoxTable::Rows::RowCount() const {
  // The header, then the boxes or the one row of the empty hint.
  return 1 + static_cast<int>(std::max<std::size_t>(1, boxes_ ? boxes_->size() : 0));
}

bool BoxTable::Rows::GetCell(int row, int column, tui::TableCell& out) const {
  if (row < 0 || column < 0 || column >= ColumnCount()) return false;
  const ColorTheme& th = GetTheme();
  out = tui::TableCell{};
  out.hasBackground = true;
  out.align = tui::Align::Center;
  if (row == 0) {
    out.text = kBoxColumns[static_cast<std::size_t>(column)];
    out.color = th.TableHeaderText;
    out.background = th.TableHeaderBackground;
    out.bold = true;
    return true;
  }
  out.background = th.PanelBackground;
  const std::size_t count = boxes_ ? boxes_->size() : 0;
  if (count == 0) {
    if (row != 1 || column != 0) return false;
    out.text = kEmptyBoxesHint;
    out.color = th.HintText;
    out.expansion = 1;
    return true;
  }
  if (static_cast<std::size_t>(row) > count) return false;
  if (row != cachedRow_) {
    cached_ = boxRowCells((*boxes_)[static_cast<std::size_t>(row - 1)], th);
    cachedRow_ = row;
  }
  const CellText& cell = cached_[static_cast<std::size_t>(column)];
  out.text = cell.text;
  out.color = cell.color;
  out.bold = cell.bold;
  return true;
}

}  // namespace tarnwig::ui
