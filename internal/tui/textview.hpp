// TextView: a block of (optionally tagged) text with word wrap, alignment and scrolling
// (arrows, PgUp/PgDn, Home/End while focused). Appending makes the view follow the end
// until the user scrolls up. Loop thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/text.hpp"
#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class TextView : public Widget {
 public:
  static std::shared_ptr<TextView> New() { return std::make_shared<TextView>(); }

  // Colour tags on or off (off: brackets are shown as they are).
  void SetTags(bool on) {
    tags_ = on;
    Invalidate();
  }
  void SetText(std::string text);
  // Adds at the end and follows the end.
  void Append(std::string_view text);
  void Clear();
  const std::string& GetText() const { return text_; }
  // Text without tags, as shown.
  std::string GetPlainText() const { return tags_ ? StripTags(text_) : text_; }

  void SetAlign(Align a) { align_ = a; }
  void SetWrap(bool on) {
    wrap_ = on;
    Invalidate();
  }
  void SetScrollable(bool on) { scrollable_ = on; }
  void SetTextColor(Color c) {
    textColor_ = c;
    Invalidate();
  }
  void ScrollToBeginning();
  void ScrollToEnd();
  int GetScrollOffset() const { return offset_; }

  bool HandleKey(const Event& ev) override;
  std::string Kind() const override { return "TextView"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  void Invalidate() { cacheWidth_ = -1; }
  void Reflow(int width);
  std::string text_;
  bool tags_ = false, wrap_ = true, scrollable_ = true, follow_ = false;
  Align align_ = Align::Left;
  Color textColor_ = colors::White;
  int offset_ = 0;
  int pageHeight_ = 1;
  int cacheWidth_ = -1;
  std::vector<StyledLine> lines_;
};

}  // namespace tarnwig::tui
