// List: items with a main text, an optional secondary text under it, a shortcut rune
// and a callback. Enter or the shortcut runs the current item. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class List : public Widget {
 public:
  static std::shared_ptr<List> New() { return std::make_shared<List>(); }

  // shortcut 0: none. Texts are tagged.
  void AddItem(std::string mainText, std::string secondaryText, char32_t shortcut, std::function<void()> selected);
  void SetItemText(int index, std::string mainText, std::string secondaryText);
  void Clear();
  int GetItemCount() const { return int(items_.size()); }
  int GetCurrentItem() const { return current_; }
  void SetCurrentItem(int index);
  std::string GetItemText(int index) const;

  void SetShowSecondaryText(bool on) { showSecondary_ = on; }
  // Highlight across the full width (else the main text only).
  void SetHighlightFullLine(bool on) { fullLine_ = on; }
  // Show the highlight only while focused.
  void SetSelectedFocusOnly(bool on) { focusOnly_ = on; }
  void SetMainTextColor(Color c) { mainColor_ = c; }
  void SetSecondaryTextColor(Color c) { secondaryColor_ = c; }
  void SetShortcutColor(Color c) { shortcutColor_ = c; }
  void SetSelectedTextColor(Color c) { selectedText_ = c; }
  void SetSelectedBackgroundColor(Color c) { selectedBg_ = c; }
  void SetChangedFunc(std::function<void(int index)> fn) { changed_ = std::move(fn); }

  bool HandleKey(const Event& ev) override;
  std::string Kind() const override { return "List"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  struct Item {
    std::string main, secondary;
    char32_t shortcut = 0;
    std::function<void()> selected;
  };
  void Run(int index);
  std::vector<Item> items_;
  int current_ = 0, offset_ = 0;
  bool showSecondary_ = true, fullLine_ = false, focusOnly_ = false;
  Color mainColor_ = colors::White, secondaryColor_ = colors::Lime, shortcutColor_ = colors::Yellow;
  Color selectedText_ = colors::Black, selectedBg_ = colors::White;
  std::function<void(int)> changed_;
};

}  // namespace tarnwig::tui
