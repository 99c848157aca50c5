/*
 * Paints a widget's box. Drawing is clipped to the widget's rect, which is filled with the
 * background. An optional border is drawn next, with the tagged title on its top edge. DrawContent
 * then draws inside a clip set to the inner rect.
 */
#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

Rect Widget::InnerRect() const {
  if (!border_) return rect_;
  // The border takes one cell on each side, clamped at 0, so a rect 1 wide gives an inner rect 0
  // wide.
  return Rect{rect_.x + 1, rect_.y + 1, std::max(0, rect_.width - 2), std::max(0, rect_.height - 2)};
}

bool Widget::HasFocus() const {
  if (focused_) return true;
  for (const auto& c : Children())
    if (c && c->HasFocus()) return true;
  return false;
}

void Widget::Draw(Canvas& canvas) {
  Rect r = rect_;
  if (r.width <= 0 || r.height <= 0) return;
  Rect oldClip = canvas.PushClip(r);
  canvas.Fill(r, U' ', Style{colors::White, background_, AttrNone});
  // Below 2x2 no border is drawn, but InnerRect still shrinks the area.
  if (border_ && r.width >= 2 && r.height >= 2) {
    Style bs{borderColor_, background_, AttrNone};
    int x1 = r.x + r.width - 1, y1 = r.y + r.height - 1;
    for (int x = r.x + 1; x < x1; ++x) {
      canvas.Put(x, r.y, U'─', bs);
      canvas.Put(x, y1, U'─', bs);
    }
    for (int y = r.y + 1; y < y1; ++y) {
      canvas.Put(r.x, y, U'│', bs);
      canvas.Put(x1, y, U'│', bs);
    }
    canvas.Put(r.x, r.y, U'┌', bs);
    canvas.Put(x1, r.y, U'┐', bs);
    canvas.Put(r.x, y1, U'└', bs);
    canvas.Put(x1, y1, U'┘', bs);
    if (!title_.empty() && r.width > 2)
      canvas.Print(r.x + 1, r.y, r.width - 2, title_, Style{titleColor_, {}, AttrNone}, true, titleAlign_);
  }
  Rect inner = InnerRect();
  canvas.PushClip(inner);
  DrawContent(canvas, inner);
  // This restores the clip from before both pushes.
  canvas.SetClip(oldClip);
}

}  // namespace tarnwig::tui
