#include "internal/platform/format.hpp"
#include "internal/ui/dashboard/box_details.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "internal/tui/frame.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/table.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/dashboard/box_cells.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

int detailsHeight(int rows) { return std::max(16, rows + 4); }

namespace {

constexpr int kDetailsWidth = 60;

// A tagged value in pieces of at most `width` columns, each escaped again: the box
// table cuts a long name, so this page shows all of it, over as many rows as it takes.
std::vector<std::string> wrapValue(const std::string& tagged, int width) {
  std::vector<std::string> out;
  for (const auto& line : tui::ParseTagged(tagged, tui::Style{}, true))
    for (const auto& row : tui::WrapLine(line, width)) {
      std::u32string plain;
      for (const auto& span : row) plain += span.text;
      out.push_back(tui::Escape(tui::EncodeUtf8(plain)));
    }
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace

void BoxDetailsView::Show() {
  const ColorTheme& t = GetTheme();
  auto table = tui::Table::New();
  table->SetBorders(false);
  table->SetSelectable(false, false);
  table->SetBackgroundColor(t.DialogBackground);
  auto rows = detailRows(box, t);
  int labelWidth = 0;
  for (const auto& r : rows) labelWidth = std::max(labelWidth, tui::StringWidth(r.label));
  // The frame's border, the label column, the gap after it and the value's two blanks.
  const int valueWidth = std::max(1, kDetailsWidth - 2 - labelWidth - 1 - 2);
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->label != "Name:") continue;
    auto pieces = wrapValue(it->value.text, valueWidth);
    it->value.text = pieces.front();
    std::vector<DetailRow> more;
    for (std::size_t k = 1; k < pieces.size(); ++k) more.push_back({"", {pieces[k], it->value.color}});
    rows.insert(std::next(it), more.begin(), more.end());
    break;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tui::TableCell label;
    label.text = rows[i].label;
    label.color = t.HintText;
    label.bold = true;
    label.align = tui::Align::Right;
    label.selectable = false;
    tui::TableCell value;
    value.text = "  " + rows[i].value.text;
    value.color = rows[i].value.color;
    value.align = tui::Align::Left;
    value.selectable = false;
    table->SetCell(static_cast<int>(i), 0, std::move(label));
    table->SetCell(static_cast<int>(i), 1, std::move(value));
  }

  auto frame = tui::Frame::New(table);
  frame->AddText(platform::Sprintf(" Details: %s ", tui::Escape(box.Name)), true, tui::Align::Center, t.PanelTitle);
  frame->AddText(" [Esc[] Close ", false, tui::Align::Center, t.HintText);
  frame->SetBorder(true);
  frame->SetBorderColor(t.DialogBorder);
  frame->SetBackgroundColor(t.DialogBackground);

  auto spacer = [&] {
    auto b = tui::Box::New();
    b->SetBackgroundColor(t.PanelBackground);
    return b;
  };
  auto row = tui::Flex::New(tui::Flex::Direction::Columns);
  row->SetBackgroundColor(t.PanelBackground);
  row->AddItem(spacer(), 0, 1);
  row->AddItem(frame, kDetailsWidth, 0, true);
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
