// Frame: wraps a widget and adds header and footer lines (tagged text, aligned,
// coloured) inside its border, without margins. Loop thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class Frame : public Widget {
 public:
  static std::shared_ptr<Frame> New(WidgetPtr inner) {
    auto f = std::make_shared<Frame>();
    f->SetInner(std::move(inner));
    return f;
  }

  void SetInner(WidgetPtr inner) { inner_ = std::move(inner); }
  WidgetPtr GetInner() const { return inner_; }
  // Adds a line above (header) or below (footer) the wrapped widget.
  void AddText(std::string text, bool header, Align align, Color color);
  void ClearText() { lines_.clear(); }

  void Focus(const FocusDelegate& delegate) override;
  std::vector<WidgetPtr> Children() const override;
  std::string Kind() const override { return "Frame"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  struct Line {
    std::string text;
    bool header;
    Align align;
    Color color;
  };
  WidgetPtr inner_;
  std::vector<Line> lines_;
};

}  // namespace tarnwig::tui
