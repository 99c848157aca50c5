/*
 * Draws a bordered navy box centred in the modal's rect, sized to its wrapped text, its title and
 * its row of buttons, and sends both button choices and Esc to one done callback. Each button's
 * callback reports its index and label. Focus stores the delegate so that SetFocus and the arrow
 * keys can move the focus later. Draw sets the widget's rect to the box for the base draw, then
 * restores the full rect and places the text and the buttons inside the box.
 */
#include "internal/tui/modal.hpp"

#include <algorithm>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

Modal::Modal() {
  SetBorder(true);
  SetBackgroundColor(colors::Navy);
}

void Modal::AddButtons(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    int index = int(buttons_.size());
    // The modal owns its buttons, so the raw pointer outlives every call.
    auto b = Button::New(label, [this, index, label] {
      // done_ is read at press time, so a SetDoneFunc after AddButtons still applies; a copy is
      // called so the callback may replace done_.
      if (done_) {
        auto fn = done_;
        fn(index, label);
      }
    });
    buttons_.push_back(std::move(b));
  }
  // New buttons take the current colours.
  RestyleButtons();
}

void Modal::ClearButtons() {
  buttons_.clear();
  focusIndex_ = 0;
}

void Modal::SetFocus(int index) {
  if (buttons_.empty()) return;
  focusIndex_ = std::clamp(index, 0, int(buttons_.size()) - 1);
  // Focus moves now only if Focus stored a delegate and the modal has the focus; otherwise the
  // index waits for the next Focus.
  if (delegate_ && HasFocus()) delegate_(buttons_[size_t(focusIndex_)]);
}

void Modal::SetButtonTextColor(Color c) {
  buttonText_ = c;
  RestyleButtons();
}

void Modal::SetButtonBackgroundColor(Color c) {
  buttonBg_ = c;
  RestyleButtons();
}

void Modal::RestyleButtons() {
  for (auto& b : buttons_) {
    b->SetStyle(Style{buttonText_, buttonBg_, 0});
    // The focused style swaps the two colours.
    b->SetFocusedStyle(Style{buttonBg_, buttonText_, 0});
  }
}

void Modal::Focus(const FocusDelegate& delegate) {
  delegate_ = delegate;
  if (!buttons_.empty()) delegate(buttons_[size_t(std::clamp(focusIndex_, 0, int(buttons_.size()) - 1))]);
}

bool Modal::HandleKey(const Event& ev) {
  if (ev.key != Key::Esc) return false;
  if (done_) {
    auto fn = done_;
    // Esc reports (-1, "") even with no buttons, and is consumed even without a callback.
    fn(-1, "");
  }
  return true;
}

bool Modal::HandleChildKey(const Event& ev, Widget& focused) {
  int idx = -1;
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].get() == &focused) idx = int(i);
  if (idx < 0) return false;
  if (ev.key == Key::Esc) return HandleKey(ev);
  int n = int(buttons_.size()), step = 0;
  if (ev.key == Key::Right || ev.key == Key::Tab || ev.key == Key::Down)
    step = 1;
  else if (ev.key == Key::Left || ev.key == Key::Backtab || ev.key == Key::Up)
    step = -1;
  if (!step) return false;
  // Wraps around: with 3 buttons, Left on button 0 gives (0 - 1 + 3) % 3 = 2.
  focusIndex_ = (idx + step + n) % n;
  if (delegate_) delegate_(buttons_[size_t(focusIndex_)]);
  return true;
}

std::vector<WidgetPtr> Modal::Children() const { return {buttons_.begin(), buttons_.end()}; }

void Modal::Draw(Canvas& canvas) {
  Rect area = GetRect();
  int buttonsWidth = 0;
  // Each button is its label plus 4 columns wide, with a 2-column gap; the last gap is removed.
  // "OK" and "Cancel" give 8 + 12 - 2 = 18.
  for (const auto& b : buttons_) buttonsWidth += TaggedWidth(b->GetLabel()) + 4 + 2;
  if (buttonsWidth) buttonsWidth -= 2;
  auto parsed = ParseTagged(text_, Style{textColor_, {}, 0}, true);
  int widest = 0;
  for (const auto& l : parsed) widest = std::max(widest, LineWidth(l));
  // 4 columns go to the border and one column of padding on each side, since the inner area starts
  // at box.x + 2.
  int maxInner = std::max(1, area.width - 4);
  int innerW = std::clamp(std::max({widest, buttonsWidth, TaggedWidth(GetTitle())}), 1, maxInner);
  std::vector<StyledLine> lines;
  for (auto& l : parsed)
    for (auto& part : WrapLine(l, innerW)) lines.push_back(std::move(part));
  int boxW = std::min(area.width, innerW + 4);
  // 2 rows for the border, plus a blank row and the button row when there are buttons.
  int boxH = std::min(area.height, int(lines.size()) + (buttons_.empty() ? 2 : 4));
  // Centred; an odd leftover column or row goes to the right or the bottom.
  Rect box{area.x + (area.width - boxW) / 2, area.y + (area.height - boxH) / 2, boxW, boxH};

  SetRect(box);
  Widget::Draw(canvas);
  SetRect(area);
  Rect inner{box.x + 2, box.y + 1, std::max(0, box.width - 4), std::max(0, box.height - 2)};
  Rect old = canvas.PushClip(inner);
  // With buttons, the bottom two inner rows are kept for them, and text beyond the remaining rows
  // is not drawn.
  int textRows = std::max(0, inner.height - (buttons_.empty() ? 0 : 2));
  for (int i = 0; i < textRows && i < int(lines.size()); ++i) {
    const auto& l = lines[size_t(i)];
    int x = inner.x + std::max(0, (inner.width - LineWidth(l)) / 2);
    for (const auto& span : l) {
      Style st = span.style;
      // Spans with no background take the modal's, so the text does not punch holes in the box.
      if (st.bg.IsDefault()) st.bg = GetBackgroundColor();
      for (char32_t r : span.text) x += canvas.Put(x, inner.y + i, r, st);
    }
  }
  int x = inner.x + std::max(0, (inner.width - buttonsWidth) / 2);
  // Buttons sit on the inner area's last row.
  int y = inner.y + inner.height - 1;
  for (auto& b : buttons_) {
    int w = TaggedWidth(b->GetLabel()) + 4;
    b->SetRect(Rect{x, y, w, 1});
    b->Draw(canvas);
    x += w + 2;
  }
  canvas.SetClip(old);
}

}  // namespace tarnwig::tui
