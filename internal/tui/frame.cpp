/*
 * Frame draws its header lines down from the top of its inner area and its footer lines anchored
 * to the bottom, then gives the wrapped widget the rows between, clipped to them. Focus and
 * Children pass through to the wrapped widget when there is one.
 */
#include "internal/tui/frame.hpp"

namespace tarnwig::tui {

void Frame::AddText(std::string text, bool header, Align align, Color color) {
  lines_.push_back(Line{std::move(text), header, align, color});
}

void Frame::Focus(const FocusDelegate& delegate) {
  if (inner_) delegate(inner_);
}

std::vector<WidgetPtr> Frame::Children() const {
  if (!inner_) return {};
  return {inner_};
}

void Frame::DrawContent(Canvas& canvas, Rect inner) {
  int top = inner.y, bottom = inner.y + inner.height;
  int headers = 0, footers = 0;
  for (const auto& l : lines_) (l.header ? headers : footers)++;
  int y = top;
  for (const auto& l : lines_)
    if (l.header && y < bottom) canvas.Print(inner.x, y++, inner.width, l.text, Style{l.color, {}, 0}, true, l.align);
  int fy = bottom - footers;
  for (const auto& l : lines_)
    if (!l.header && fy < bottom) {
      // A footer that would overlap a header row is skipped, but fy still advances so later
      // footers keep their rows.
      if (fy >= y) canvas.Print(inner.x, fy, inner.width, l.text, Style{l.color, {}, 0}, true, l.align);
      ++fy;
    }
  if (!inner_) return;
  // max(0, ...) keeps the height from going negative; for example, height 3 with two headers and
  // two footers gives 0.
  Rect r{inner.x, top + headers, inner.width, std::max(0, inner.height - headers - footers)};
  inner_->SetRect(r);
  Rect old = canvas.PushClip(r);
  inner_->Draw(canvas);
  canvas.SetClip(old);
}

}  // namespace tarnwig::tui
