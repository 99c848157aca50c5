// BoxTable: the dashboard's MY BOXES table. Update sorts the App's list in place and
// redraws every row, so row r (the header is row 0) shows element r - 1. Loop thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/tui/table.hpp"

namespace tarnwig::ui {

class BoxTable : public tui::Table {
 public:
  // Sorts boxes in place and rebuilds all rows from the current theme. The selection
  // stays on the same box (cloud and ID) while it is listed, else on the same row.
  void Update(std::vector<models::Box>& boxes);
  // Sets the table's colours from the current theme.
  void ApplyColors();

 private:
  std::vector<std::pair<std::string, std::string>> rowKeys_;  // (cloud, ID) of rows 1..n
};

// A new table showing the header and the empty hint.
std::shared_ptr<BoxTable> NewBoxTable();

}  // namespace tarnwig::ui
