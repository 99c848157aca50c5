/*
 * Builds and refreshes the dashboard's box table. NewBoxTable sets borders, whole-row selection,
 * the title and the theme colours, then runs Update on an empty list so the header and the
 * empty-list hint show from the start. Update notes the (cloud, ID) of the selected row, sorts the
 * caller's boxes, rebuilds the header and one row per box from boxRowCells, and moves the cursor
 * to wherever that box now sits.
 */
#include "internal/ui/table.hpp"

#include "internal/ui/boxlist.hpp"
#include "internal/ui/cells.hpp"
#include "internal/ui/theme.hpp"

namespace tarnwig::ui {

std::shared_ptr<BoxTable> NewBoxTable() {
  auto t = std::make_shared<BoxTable>();
  t->SetBorders(true);
  t->SetSelectable(true, false);
  t->SetTitle(" [::b]MY BOXES[::-] ");
  t->ApplyColors();
  std::vector<models::Box> none;
  t->Update(none);
  return t;
}

// Reads the theme afresh on each call, so calling it again after a theme change recolours the
// frame, title and selection. Cell colours are set only in Update.
void BoxTable::ApplyColors() {
  const ColorTheme& th = GetTheme();
  SetBackgroundColor(th.PanelBackground);
  // Its own frame stays off: the cell lines alone outline the table.
  SetBorderColor(th.PanelBorder);
  SetTitleColor(th.PanelTitle);
  SetSelectedStyle(tui::Style{th.SelectionText, th.SelectionBackground, tui::AttrNone});
}

void BoxTable::Update(std::vector<models::Box>& boxes) {
  auto [selRow, selCol] = GetSelection();
  std::pair<std::string, std::string> selected;
  // Row 0 is the header, so only rows 1 to rowKeys_.size() map to a box. A selection on the header
  // or past the old rows leaves hadBox false.
  bool hadBox = selRow >= 1 && static_cast<std::size_t>(selRow) <= rowKeys_.size();
  if (hadBox) selected = rowKeys_[static_cast<std::size_t>(selRow - 1)];

  Clear();
  const ColorTheme& th = GetTheme();
  for (int c = 0; c < static_cast<int>(kBoxColumns.size()); ++c) {
    tui::TableCell cell;
    cell.text = kBoxColumns[static_cast<std::size_t>(c)];
    cell.color = th.TableHeaderText;
    cell.background = th.TableHeaderBackground;
    cell.hasBackground = true;
    cell.align = tui::Align::Center;
    cell.bold = true;
    SetCell(0, c, std::move(cell));
  }
  sortBoxes(boxes);
  rowKeys_.clear();
  rowKeys_.reserve(boxes.size());
  int newRow = -1;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const models::Box& b = boxes[i];
    rowKeys_.emplace_back(b.Cloud, b.ID);
    // Only the first match counts, so if two boxes share a cloud and ID, the cursor goes to the
    // earlier one.
    if (hadBox && newRow < 0 && rowKeys_.back() == selected) newRow = static_cast<int>(i) + 1;
    auto cells = boxRowCells(b, th);
    // Each row takes the first eight cells from boxRowCells.
    for (int c = 0; c < 8; ++c) {
      tui::TableCell cell;
      cell.text = std::move(cells[static_cast<std::size_t>(c)].text);
      cell.color = cells[static_cast<std::size_t>(c)].color;
      cell.bold = cells[static_cast<std::size_t>(c)].bold;
      cell.background = th.PanelBackground;
      cell.hasBackground = true;
      cell.align = tui::Align::Center;
      SetCell(static_cast<int>(i) + 1, c, std::move(cell));
    }
  }
  // With no boxes, row 1 holds one expanding hint cell in column 0 instead of box rows.
  if (boxes.empty()) {
    tui::TableCell hint;
    hint.text = kEmptyBoxesHint;
    hint.color = th.HintText;
    hint.background = th.PanelBackground;
    hint.hasBackground = true;
    hint.align = tui::Align::Center;
    hint.expansion = 1;
    SetCell(1, 0, std::move(hint));
  }
  // Keep the cursor on the box the user looked at, wherever the sort put it.
  if (newRow > 0 && newRow != selRow) Select(newRow, selCol);
}

}  // namespace tarnwig::ui
