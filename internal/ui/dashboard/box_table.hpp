// BoxTable: the dashboard's MY BOXES table. Update sorts the App's list in place; the
// table then reads its rows from that list as they come into view, so row r (the header
// is row 0) shows element r - 1 and a refresh of thousands of boxes formats only the
// rows on screen. Loop thread only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/tui/table.hpp"
#include "internal/ui/dashboard/box_cells.hpp"

namespace tarnwig::ui {

class BoxTable : public tui::Table {
 public:
  BoxTable();
  // Sorts boxes in place and shows them from now on with the current theme. The list
  // must outlive the table and be passed here again after every change. The selection
  // stays on the same box (cloud and ID) while it is listed, else on the same row.
  void Update(std::vector<models::Box>& boxes);
  // The box `from` (cloud and ID) is listed as `to` from the next Update on: a cursor on it
  // stays with it.
  void Follow(const std::pair<std::string, std::string>& from, const std::pair<std::string, std::string>& to);
  // Sets the table's colours from the current theme.
  void ApplyColors();

 private:
  class Rows : public tui::TableContent {
   public:
    void Show(const std::vector<models::Box>* boxes);
    int RowCount() const override;
    int ColumnCount() const override { return static_cast<int>(kBoxColumns.size()); }
    bool GetCell(int row, int column, tui::TableCell& out) const override;

   private:
    const std::vector<models::Box>* boxes_ = nullptr;
    // The cells of the row read last: a row is drawn cell by cell.
    mutable int cachedRow_ = -1;
    mutable std::array<CellText, kBoxColumns.size()> cached_;
  };

  std::shared_ptr<Rows> rows_;
  std::vector<std::pair<std::string, std::string>> rowKeys_;  // (cloud, ID) of rows 1..n
};

// A new table showing the header and the empty hint.
std::shared_ptr<BoxTable> NewBoxTable();

}  // namespace tarnwig::ui
