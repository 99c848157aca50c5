/*
 * Keeps the list's items, the current index and the first shown item, and turns keys into moves of
 * the current item or into runs of an item's callback. SetCurrentItem clamps the index and reports
 * changes; HandleKey uses it for navigation and uses Run for Enter and shortcuts. DrawContent
 * first scrolls offset_ so the current item is visible, then prints each item's shortcut, main
 * text and optional secondary line, highlighting the current one.
 */
#include "internal/tui/list.hpp"

#include <algorithm>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

void List::AddItem(std::string mainText, std::string secondaryText, char32_t shortcut, std::function<void()> selected) {
  items_.push_back(Item{std::move(mainText), std::move(secondaryText), shortcut, std::move(selected)});
}

void List::SetItemText(int index, std::string mainText, std::string secondaryText) {
  if (index < 0 || index >= int(items_.size())) return;
  items_[size_t(index)].main = std::move(mainText);
  items_[size_t(index)].secondary = std::move(secondaryText);
}

void List::Clear() {
  items_.clear();
  // Resets the position without calling the changed function.
  current_ = 0;
  offset_ = 0;
}

void List::SetCurrentItem(int index) {
  if (items_.empty()) return;
  // Example: PgDn from item 8 of 10 with a page of 5 asks for 13 and lands on 9; an unchanged
  // index calls nothing.
  index = std::clamp(index, 0, int(items_.size()) - 1);
  if (index == current_) return;
  current_ = index;
  if (changed_) {
    // A copy is called, so the callback may replace changed_ while it runs.
    auto fn = changed_;
    fn(index);
  }
}

std::string List::GetItemText(int index) const {
  if (index < 0 || index >= int(items_.size())) return {};
  return items_[size_t(index)].main;
}

void List::Run(int index) {
  if (index < 0 || index >= int(items_.size())) return;
  // A copy: the callback may clear or rebuild the list.
  auto fn = items_[size_t(index)].selected;
  if (fn) fn();
}

bool List::HandleKey(const Event& ev) {
  if (items_.empty()) return false;
  int n = int(items_.size());
  // Items per screen: a height of 10 with secondary lines gives a page of 5.
  int page = std::max(1, InnerRect().height / (showSecondary_ ? 2 : 1));
  switch (ev.key) {
    case Key::Up: SetCurrentItem(current_ - 1); return true;
    case Key::Down: SetCurrentItem(current_ + 1); return true;
    case Key::PgUp: SetCurrentItem(current_ - page); return true;
    case Key::PgDn: SetCurrentItem(current_ + page); return true;
    case Key::Home: SetCurrentItem(0); return true;
    case Key::End: SetCurrentItem(n - 1); return true;
    case Key::Enter: Run(current_); return true;
    case Key::Rune:
      // Runes with Alt or Ctrl are left to other handlers.
      if (ev.mods & (ModAlt | ModCtrl)) return false;
      for (int i = 0; i < n; ++i)
        if (items_[size_t(i)].shortcut && items_[size_t(i)].shortcut == ev.rune) {
          // The item becomes current before its callback runs, so the callback sees it as current.
          SetCurrentItem(i);
          Run(i);
          return true;
        }
      return false;
    default: return false;
  }
}

void List::DrawContent(Canvas& canvas, Rect inner) {
  int per = showSecondary_ ? 2 : 1;
  int visible = std::max(1, inner.height / per);
  // Scrolls so the current item is visible: with 5 visible rows and current 7, offset goes from 0
  // to 3.
  if (current_ < offset_) offset_ = current_;
  if (current_ >= offset_ + visible) offset_ = current_ - visible + 1;
  // Keeps the last page full when items were removed or the area grew.
  offset_ = std::clamp(offset_, 0, std::max(0, int(items_.size()) - visible));
  bool highlight = !focusOnly_ || HasFocus();
  Color bg = GetBackgroundColor();
  int y = inner.y;
  for (int i = offset_; i < int(items_.size()) && y < inner.y + inner.height; ++i) {
    const Item& it = items_[size_t(i)];
    int x = inner.x;
    if (it.shortcut) {
      std::string sc = "(" + EncodeUtf8(std::u32string(1, it.shortcut)) + ") ";
      // Print returns the columns it used, so the main text starts after the shortcut.
      x += canvas.Print(x, y, inner.x + inner.width - x, sc, Style{shortcutColor_, {}, 0}, false);
    }
    int textX = x;
    // w is the printed width of the main text, which is what the highlight covers when the full
    // line is off.
    int w = canvas.Print(x, y, inner.x + inner.width - x, it.main, Style{mainColor_, {}, 0}, true);
    if (i == current_ && highlight) {
      if (fullLine_)
        canvas.Restyle(Rect{inner.x, y, inner.width, 1}, selectedText_, selectedBg_, 0);
      else
        canvas.Restyle(Rect{textX, y, w, 1}, selectedText_, selectedBg_, 0);
    }
    ++y;
    if (showSecondary_ && y < inner.y + inner.height) {
      // Indented 4 columns when there is a shortcut, the width of "(x) " for a one-column rune.
      canvas.Print(inner.x + (it.shortcut ? 4 : 0), y, inner.width - (it.shortcut ? 4 : 0), it.secondary,
                   Style{secondaryColor_, bg, 0}, true);
      ++y;
    }
  }
}

}  // namespace tarnwig::tui
