/*
 * Shows a box's details as a dialog page named "box-details". detailRows' label and value pairs
 * fill a borderless, unselectable two-column table in the dialog colours. The table sits in a
 * titled, bordered frame, and flexible spacers on each side centre it at 60 columns wide and
 * detailsHeight rows high. The page is added visible over whatever page is shown.
 */
#include "internal/ui/details.hpp"

#include <algorithm>

#include <fmt/printf.h>

#include "internal/tui/frame.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/table.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/cells.hpp"
#include "internal/ui/theme.hpp"

namespace tarnwig::ui {

// The dialog is four rows taller than its row count but never under 16: 10 rows give 16, 14 rows
// give 18.
int detailsHeight(int rows) { return std::max(16, rows + 4); }

void BoxDetailsView::Show() {
  const ColorTheme& t = GetTheme();
  auto table = tui::Table::New();
  table->SetBorders(false);
  table->SetSelectable(false, false);
  table->SetBackgroundColor(t.DialogBackground);
  auto rows = detailRows(box, t);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tui::TableCell label;
    label.text = rows[i].label;
    label.color = t.HintText;
    label.bold = true;
    label.align = tui::Align::Right;
    label.selectable = false;
    tui::TableCell value;
    // Two leading blanks keep the left-aligned value clear of the right-aligned label beside it.
    value.text = "  " + rows[i].value.text;
    value.color = rows[i].value.color;
    value.align = tui::Align::Left;
    value.selectable = false;
    table->SetCell(static_cast<int>(i), 0, std::move(label));
    table->SetCell(static_cast<int>(i), 1, std::move(value));
  }

  auto frame = tui::Frame::New(table);
  // The box name is escaped so colour tags in it show as text; the hint's "[Esc[]" is the escaped
  // form that shows "[Esc]".
  frame->AddText(fmt::sprintf(" Details: %s ", tui::Escape(box.Name)), true, tui::Align::Center, t.PanelTitle);
  frame->AddText(" [Esc[] Close ", false, tui::Align::Center, t.HintText);
  frame->SetBorder(true);
  frame->SetBorderColor(t.DialogBorder);
  frame->SetBackgroundColor(t.DialogBackground);

  auto spacer = [&] {
    auto b = tui::Box::New();
    b->SetBackgroundColor(t.PanelBackground);
    return b;
  };
  // The zero-size spacers with proportion 1 share the free width equally, centring the fixed
  // 60-column frame; outer does the same with the height.
  auto row = tui::Flex::New(tui::Flex::Direction::Columns);
  row->SetBackgroundColor(t.PanelBackground);
  row->AddItem(spacer(), 0, 1);
  row->AddItem(frame, 60, 0, true);
  row->AddItem(spacer(), 0, 1);
  auto outer = tui::Flex::New(tui::Flex::Direction::Rows);
  outer->SetBackgroundColor(t.PanelBackground);
  outer->AddItem(spacer(), 0, 1);
  // As high as the rows need: a fully known box must keep its last row.
  outer->AddItem(row, detailsHeight(static_cast<int>(rows.size())), 0, true);
  outer->AddItem(spacer(), 0, 1);
  pages->AddPage("box-details", outer, true, true);
}

}  // namespace tarnwig::ui
