// What the box table and the details page show for one box, as plain values: the texts
// are already escaped for tagged widgets, the colours come from the given theme.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

struct CellText {
  std::string text;
  Color color;
  bool bold = false;
};

inline constexpr std::array<const char*, 8> kBoxColumns = {"BOX",   "CLOUD", "GEO",     "STATE",
                                                           "CHIPS", "RAM",   "COST/MO", "POWER"};
inline constexpr const char* kEmptyBoxesHint = "[gray](no BOXes found - press R to RENT one)[-]";

// The eight cells of a box's table row.
std::array<CellText, 8> boxRowCells(const models::Box& box, const ColorTheme& theme);

// "16G", "3.8G" or "--".
std::string formatRAM(double gb);
// "$12.50", or "~$12.50" when estimated.
std::string formatCost(double perMonth, bool estimated);

struct DetailRow {
  std::string label;  // "ID:", "Name:", ...
  CellText value;     // without the two leading blanks
};
// The rows of the details page; rows without a value to show are left out.
std::vector<DetailRow> detailRows(const models::Box& box, const ColorTheme& theme);

// The footer text for the list.
std::string footerText(const std::vector<models::Box>& boxes, const ColorTheme& theme);

}  // namespace tarnwig::ui
