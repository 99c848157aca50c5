/*
 * Splits a length among items and places child widgets in it. DistributeSizes keeps fixed sizes
 * and spreads what is left over the share entries with cumulative rounding. In Flex, ShrinkToFit
 * runs first and trims fixed items that have a minimum when the space is too small.
 * Flex::DrawContent lays its items along one axis and draws each child clipped to its rect.
 * Grid::DrawContent turns row and column sizes into edge positions and clips each item to the
 * cells it spans.
 */
#include "internal/tui/layout.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnwig::tui {

std::vector<int> DistributeSizes(const std::vector<int>& sizes, int total) {
  std::vector<int> out(sizes.size(), 0);
  int fixed = 0, shares = 0;
  for (int s : sizes) {
    // A 0 entry counts as one share, -n as n shares.
    if (s > 0)
      fixed += s;
    else
      shares += s == 0 ? 1 : -s;
  }
  // Fixed sizes over the total leave shares 0 and stay as they are, so the result can add up to
  // more than total.
  int rest = std::max(0, total - fixed);
  int given = 0, seen = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    int s = sizes[i];
    if (s > 0) {
      out[i] = s;
      continue;
    }
    // Cumulative rounding so the shares add up to exactly `rest`.
    seen += s == 0 ? 1 : -s;
    // Example: rest 10 and three single shares give upto 3, 6, 10, so sizes 3, 3, 4. The int64_t
    // keeps rest * seen from overflowing.
    int upto = shares ? int(int64_t(rest) * seen / shares) : 0;
    out[i] = upto - given;
    given = upto;
  }
  return out;
}

std::vector<int> ShrinkToFit(const std::vector<int>& sizes, const std::vector<int>& mins, int total) {
  // A mins vector shorter than sizes leaves the missing entries at none (-1).
  auto minOf = [&](size_t i) { return i < mins.size() ? mins[i] : -1; };
  // A fixed size never reaches 0: DistributeSizes would read that as a share.
  auto floorOf = [&](size_t i) { return std::max(1, minOf(i)); };
  // need is every fixed size plus the positive minimums of the share items; room is how far the
  // fixed items with a minimum can shrink before reaching their floor.
  int64_t need = 0, room = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > 0) {
      need += sizes[i];
      if (minOf(i) >= 0) room += std::max(0, sizes[i] - floorOf(i));
    } else if (minOf(i) > 0) {
      need += minOf(i);
    }
  }
  std::vector<int> out = sizes;
  // A shortfall larger than room shrinks those items only to their floors, and the rest still
  // overflows. Example: sizes {10, -1}, mins {4, 3}, total 8 give need 13, room 6 and cut 5.
  int64_t cut = std::min(need - total, room);
  if (cut <= 0) return out;
  int64_t seen = 0, given = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Items without a minimum, share items and items already at their floor keep their size.
    if (sizes[i] <= 0 || minOf(i) < 0 || sizes[i] <= floorOf(i)) continue;
    // Cumulative rounding so the cuts add up to exactly `cut`.
    seen += sizes[i] - floorOf(i);
    // The example's only item has seen 6, so upto is 5 * 6 / 6 = 5 and it shrinks to 5, leaving 3
    // for the share item.
    int64_t upto = cut * seen / room;
    out[i] -= int(upto - given);
    given = upto;
  }
  return out;
}

void Flex::AddItem(WidgetPtr item, int fixed, int proportion, bool focus) {
  items_.push_back(Item{std::move(item), fixed, proportion, focus});
}

void Flex::RemoveItem(const WidgetPtr& item) {
  // Removes every entry holding this widget; a null argument removes all spacers.
  std::erase_if(items_, [&](const Item& i) { return i.widget == item; });
}

void Flex::ResizeItem(const WidgetPtr& item, int fixed, int proportion) {
  // Updates every entry of the widget and keeps its min.
  for (auto& i : items_)
    if (i.widget == item) i.fixed = fixed, i.proportion = proportion;
}

void Flex::SetItemMinSize(const WidgetPtr& item, int min) {
  for (auto& i : items_)
    if (i.widget == item) i.min = min;
}

void Flex::Clear() { items_.clear(); }

WidgetPtr Flex::GetItem(int index) const {
  if (index < 0 || index >= int(items_.size())) return nullptr;
  return items_[size_t(index)].widget;
}

void Flex::Focus(const FocusDelegate& delegate) {
  // The first marked item with a widget takes the focus; with none, nothing happens.
  for (const auto& i : items_)
    if (i.focus && i.widget) return delegate(i.widget);
}

std::vector<WidgetPtr> Flex::Children() const {
  std::vector<WidgetPtr> out;
  for (const auto& i : items_)
    if (i.widget) out.push_back(i.widget);
  return out;
}

void Flex::DrawContent(Canvas& canvas, Rect inner) {
  std::vector<int> sizes, mins;
  for (const auto& i : items_) {
    // fixed wins over proportion; with neither set, the item gets one share (-1).
    sizes.push_back(i.fixed > 0 ? i.fixed : (i.proportion > 0 ? -i.proportion : -1));
    mins.push_back(i.min);
  }
  bool rows = direction_ == Direction::Rows;
  int total = rows ? inner.height : inner.width;
  auto given = DistributeSizes(ShrinkToFit(sizes, mins, total), total);
  // Iterating a copy keeps the loop valid, and the widgets alive, if a child's Draw changes
  // items_.
  auto items = items_;
  int pos = rows ? inner.y : inner.x;
  int end = rows ? inner.y + inner.height : inner.x + inner.width;
  for (size_t k = 0; k < items.size(); ++k) {
    // Clamped to the space left, so items after an overflow get cut or get size 0.
    int size = std::min(given[k], std::max(0, end - pos));
    // Spacers still take their size, since pos advances before the null check.
    Rect r = rows ? Rect{inner.x, pos, inner.width, size} : Rect{pos, inner.y, size, inner.height};
    pos += size;
    if (!items[k].widget) continue;
    items[k].widget->SetRect(r);
    Rect old = canvas.PushClip(r);
    items[k].widget->Draw(canvas);
    canvas.SetClip(old);
  }
}

void Grid::AddItem(WidgetPtr item, int row, int column, int rowSpan, int colSpan, bool focus) {
  items_.push_back(Item{std::move(item), row, column, std::max(1, rowSpan), std::max(1, colSpan), focus});
}

void Grid::RemoveItem(const WidgetPtr& item) {
  std::erase_if(items_, [&](const Item& i) { return i.widget == item; });
}

void Grid::Focus(const FocusDelegate& delegate) {
  for (const auto& i : items_)
    if (i.focus && i.widget) return delegate(i.widget);
}

std::vector<WidgetPtr> Grid::Children() const {
  std::vector<WidgetPtr> out;
  for (const auto& i : items_)
    if (i.widget) out.push_back(i.widget);
  return out;
}

void Grid::DrawContent(Canvas& canvas, Rect inner) {
  // No rows given means one row filling the height; the same holds for columns.
  auto rowSpecs = rows_.empty() ? std::vector<int>{0} : rows_;
  auto colSpecs = columns_.empty() ? std::vector<int>{0} : columns_;
  auto heights = DistributeSizes(rowSpecs, inner.height);
  auto widths = DistributeSizes(colSpecs, inner.width);
  // Edges: n sizes give n + 1 positions, so the end index r1 or c1 is always valid.
  std::vector<int> ys{inner.y}, xs{inner.x};
  for (int h : heights) ys.push_back(ys.back() + h);
  for (int w : widths) xs.push_back(xs.back() + w);
  auto items = items_;
  for (const auto& i : items) {
    // Items placed outside the grid are skipped.
    if (!i.widget || i.row < 0 || i.column < 0 || i.row >= int(heights.size()) || i.column >= int(widths.size()))
      continue;
    // Spans past the last row or column end there.
    int r1 = std::min(int(heights.size()), i.row + i.rowSpan), c1 = std::min(int(widths.size()), i.column + i.colSpan);
    Rect r{xs[size_t(i.column)], ys[size_t(i.row)], xs[size_t(c1)] - xs[size_t(i.column)],
           ys[size_t(r1)] - ys[size_t(i.row)]};
    // Fixed rows or columns can run past the inner area, so the rect is trimmed to it.
    r.width = std::min(r.width, inner.x + inner.width - r.x);
    r.height = std::min(r.height, inner.y + inner.height - r.y);
    i.widget->SetRect(r);
    Rect old = canvas.PushClip(r);
    i.widget->Draw(canvas);
    canvas.SetClip(old);
  }
}

}  // namespace tarnwig::tui
