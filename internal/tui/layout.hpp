// Containers that place other widgets: Flex (a row or a column of items) and Grid.
// Focusing a container hands the focus to its marked focus item. Loop thread only.
#pragma once

#include <memory>
#include <vector>

#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class Flex : public Widget {
 public:
  // Rows: items stacked top to bottom. Columns: items side by side.
  enum class Direction { Rows, Columns };
  static std::shared_ptr<Flex> New(Direction d = Direction::Columns) {
    auto f = std::make_shared<Flex>();
    f->SetDirection(d);
    return f;
  }

  void SetDirection(Direction d) { direction_ = d; }
  Direction GetDirection() const { return direction_; }
  // `fixed` > 0: that many lines/columns; else `proportion` shares of what is left.
  // A null item is a spacer painted with the flex background. `focus`: the item that
  // takes the focus when the flex is focused.
  void AddItem(WidgetPtr item, int fixed, int proportion, bool focus = false);
  void RemoveItem(const WidgetPtr& item);
  void ResizeItem(const WidgetPtr& item, int fixed, int proportion);
  // Lets the items fit a space too small for them: a fixed item may shrink down to `min`,
  // and for a proportional one `min` is room the fixed items make (see ShrinkToFit).
  // Without it a fixed item keeps its size.
  void SetItemMinSize(const WidgetPtr& item, int min);
  void Clear();
  int GetItemCount() const { return int(items_.size()); }
  WidgetPtr GetItem(int index) const;

  void Focus(const FocusDelegate& delegate) override;
  std::vector<WidgetPtr> Children() const override;
  std::string Kind() const override { return "Flex"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  struct Item {
    WidgetPtr widget;
    int fixed = 0;
    int proportion = 0;
    bool focus = false;
    int min = -1;  // none
  };
  Direction direction_ = Direction::Columns;
  std::vector<Item> items_;
};

// Split of `total` by the items' sizes (> 0 fixed, 0 one share of the rest, < 0 -n shares).
std::vector<int> DistributeSizes(const std::vector<int>& sizes, int total);
// The sizes with the fixed ones (> 0) shrunk so that they and the minimum of the others fit
// in `total`: each fixed item with a minimum (mins[i] >= 0; -1: none) gives up its share
// of the shortfall by how far it can shrink, never below its minimum nor below 1.
std::vector<int> ShrinkToFit(const std::vector<int>& sizes, const std::vector<int>& mins, int total);

class Grid : public Widget {
 public:
  static std::shared_ptr<Grid> New() { return std::make_shared<Grid>(); }

  // Row heights and column widths: > 0 fixed, 0 an equal share of the rest, < 0 -n shares.
  void SetRows(std::vector<int> rows) { rows_ = std::move(rows); }
  void SetColumns(std::vector<int> columns) { columns_ = std::move(columns); }
  // Places an item over rowSpan x colSpan cells; `focus` marks the focus item.
  void AddItem(WidgetPtr item, int row, int column, int rowSpan, int colSpan, bool focus = false);
  void RemoveItem(const WidgetPtr& item);
  void Clear() { items_.clear(); }

  void Focus(const FocusDelegate& delegate) override;
  std::vector<WidgetPtr> Children() const override;
  std::string Kind() const override { return "Grid"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  struct Item {
    WidgetPtr widget;
    int row = 0, column = 0, rowSpan = 1, colSpan = 1;
    bool focus = false;
  };
  std::vector<int> rows_, columns_;
  std::vector<Item> items_;
};

}  // namespace tarnwig::tui
