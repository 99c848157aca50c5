/*
 * Builds dialogs in the current theme's colours: a plain modal, a bordered form, and ScrollNotice.
 * ScrollNotice centres a bordered box sized to its text inside whatever rect it is given. Each
 * Draw refits the heading to the width available, measures the wrapped rows, places the box, the
 * scrolling text view and the "OK" button, and marks hidden text on the border. Keys reach the
 * notice through the focused button and are passed on to the text view, so scrolling works while
 * "OK" keeps the focus. Colours are read when each widget is built, so a later theme change leaves
 * existing dialogs as they are.
 */
#include "internal/ui/common/dialogs.hpp"

#include <algorithm>

#include "internal/tui/text.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

std::shared_ptr<tui::Modal> newDialog(std::string text, const std::vector<std::string>& buttons) {
  const ColorTheme& t = GetTheme();
  auto m = tui::Modal::New();
  m->SetText(std::move(text));
  m->AddButtons(buttons);
  m->SetBackgroundColor(t.DialogBackground);
  m->SetBorderColor(t.DialogBorder);
  m->SetTextColor(t.PrimaryText);
  m->SetButtonTextColor(t.ButtonText);
  m->SetButtonBackgroundColor(t.ButtonBackground);
  return m;
}

namespace {

// Two rows are kept whole and the third holds the shortened remainder.
constexpr int kHeadingRows = 3;

// The text with its first line cut after kHeadingRows rows of `width` columns when more
// lines follow. A cut heading is shown plain: its tags, if any, go with the cut.
std::string fitHeading(const std::string& text, int width) {
  // A single-line text is returned as it is, because the heading is only cut when a reason follows
  // it.
  auto nl = text.find('\n');
  if (nl == std::string::npos) return text;
  // The heading is parsed so that wrapping counts the visible columns and not the tag text.
  auto head = tui::ParseTagged(std::string_view(text).substr(0, nl), tui::Style{}, true);
  if (head.empty()) return text;
  auto rows = tui::WrapLine(head.front(), width);
  // A heading that wraps to three rows or fewer stays whole; four or more rows get cut.
  if (int(rows.size()) <= kHeadingRows) return text;
  auto plain = [](const tui::StyledLine& row) {
    std::u32string out;
    for (const auto& span : row) out += span.text;
    return out;
  };
  std::string out;
  // Rows 0 and 1 are taken as plain text and escaped again, since text pulled out of tagged spans
  // could otherwise read as tags.
  for (int i = 0; i + 1 < kHeadingRows; ++i) out += tui::Escape(tui::EncodeUtf8(plain(rows[size_t(i)]))) + "\n";
  std::u32string rest;
  // Rows from index 2 to the end are joined and shortened to one width, which becomes the third
  // row.
  for (std::size_t i = kHeadingRows - 1; i < rows.size(); ++i) rest += plain(rows[i]);
  // text.substr(nl) keeps the line feed and everything below the heading unchanged.
  return out + tui::Escape(tui::Shorten(tui::EncodeUtf8(rest), width)) + text.substr(nl);
}

}  // namespace

// source_ keeps the uncut text so each Draw refits from the original rather than from an already
// cut heading.
ScrollNotice::ScrollNotice(std::string text) : source_(text), shown_(text) {
  const ColorTheme& t = GetTheme();
  SetBorder(true);
  SetBackgroundColor(t.DialogBackground);
  SetBorderColor(t.DialogBorder);
  text_ = tui::TextView::New();
  text_->SetTags(true);
  text_->SetWrap(true);
  text_->SetScrollable(true);
  text_->SetTextColor(t.PrimaryText);
  text_->SetBackgroundColor(t.DialogBackground);
  text_->SetText(std::move(text));
  // The notice owns its button, so the raw pointer outlives every call.
  ok_ = tui::Button::New("OK", [this] { Done(); });
  ok_->SetStyle(tui::Style{t.ButtonText, t.ButtonBackground, 0});
  ok_->SetFocusedStyle(tui::Style{t.ButtonBackground, t.ButtonText, 0});
}

std::shared_ptr<ScrollNotice> newNotice(std::string text) { return std::make_shared<ScrollNotice>(std::move(text)); }

// A copy is called so that the callback can replace or clear done_ while it runs without
// destroying the function that is executing.
void ScrollNotice::Done() {
  if (done_) {
    auto fn = done_;
    fn();
  }
}

// Focus always lands on "OK", never on the text view.
void ScrollNotice::Focus(const tui::FocusDelegate& delegate) { delegate(ok_); }

bool ScrollNotice::HandleKey(const tui::Event& ev) {
  // Only Esc is handled; any other key returns false and is left to the caller.
  if (ev.key != tui::Key::Esc) return false;
  Done();
  return true;
}

bool ScrollNotice::HandleChildKey(const tui::Event& ev, tui::Widget&) {
  if (ev.key == tui::Key::Esc) return HandleKey(ev);
  // "OK" keeps the focus; the scroll keys it leaves move the text.
  return text_->HandleKey(ev);
}

// Only the button is listed; the text view is drawn and fed keys directly by the notice.
std::vector<tui::WidgetPtr> ScrollNotice::Children() const { return {ok_}; }

void ScrollNotice::Draw(tui::Canvas& canvas) {
  constexpr int kButtonWidth = 2 + 4;  // "OK" with its padding
  tui::Rect area = GetRect();
  // Border and one column of padding on each side.
  const int maxInner = std::max(1, area.width - 4);
  // The text view is only given new text when the fitted result differs, so redraws at the same
  // width leave it untouched.
  if (std::string shown = fitHeading(source_, maxInner); shown != shown_) {
    shown_ = std::move(shown);
    text_->SetText(shown_);
  }
  int widest = 0;
  auto parsed = tui::ParseTagged(shown_, tui::Style{}, true);
  for (const auto& l : parsed) widest = std::max(widest, tui::LineWidth(l));
  // At least the button width so "OK" fits, and at most the room available. For example widest 2
  // gives 6, and widest 40 with maxInner 30 gives 30.
  int innerW = std::clamp(std::max(widest, kButtonWidth), 1, maxInner);
  int rows = 0;
  // An empty line still takes one row.
  for (const auto& l : parsed) rows += std::max<int>(1, int(tui::WrapLine(l, innerW).size()));
  // A final empty parsed line, as after a closing line feed, takes no row of its own.
  if (rows > 1 && !parsed.empty() && parsed.back().empty()) --rows;
  // Border, a gap row and the button row around the text.
  int boxW = std::min(area.width, innerW + 4);
  // For example 5 text rows give a height of 9: top border, five text rows, a gap row, the button
  // row and the bottom border.
  int boxH = std::min(area.height, std::max(1, rows) + 4);
  tui::Rect box{area.x + (area.width - boxW) / 2, area.y + (area.height - boxH) / 2, boxW, boxH};

  // The rect is narrowed only while the border and background are drawn, then restored, so the
  // page outside the box stays visible and the next Draw centres again in the full area.
  SetRect(box);
  Widget::Draw(canvas);
  SetRect(area);
  // The inner area sits two columns in (border plus padding) but only one row down (border only).
  tui::Rect inner{box.x + 2, box.y + 1, std::max(0, box.width - 4), std::max(0, box.height - 2)};
  tui::Rect textRect{inner.x, inner.y, inner.width, std::max(0, inner.height - 2)};
  text_->SetRect(textRect);
  text_->Draw(canvas);
  // Marks on the right border while text lies above or below the visible part.
  if (rows > textRect.height && textRect.height > 0) {
    tui::Style mark{GetBorderColor(), GetBackgroundColor(), 0};
    int x = box.x + box.width - 1;
    if (text_->GetScrollOffset() > 0) canvas.Put(x, textRect.y, U'▲', mark);
    // With 12 rows, a height of 5 and offset 0 only ▼ shows; at offset 7 only ▲ shows.
    if (text_->GetScrollOffset() + textRect.height < rows) canvas.Put(x, textRect.y + textRect.height - 1, U'▼', mark);
  }
  // The button sits centred on the last inner row, below the gap row.
  ok_->SetRect(
      tui::Rect{inner.x + std::max(0, (inner.width - kButtonWidth) / 2), inner.y + inner.height - 1, kButtonWidth, 1});
  ok_->Draw(canvas);
}

std::shared_ptr<tui::Form> newDialogForm(const std::string& title) {
  const ColorTheme& theme = GetTheme();
  auto form = tui::Form::New();
  form->SetBorder(true);
  form->SetTitle(title);
  form->SetTitleAlign(tui::Align::Center);
  form->SetBackgroundColor(theme.DialogBackground);
  form->SetBorderColor(theme.DialogBorder);
  form->SetTitleColor(theme.PanelTitle);
  form->SetLabelColor(theme.FormLabel);
  form->SetFieldTextColor(theme.InputText);
  form->SetFieldBackgroundColor(theme.InputBackground);
  form->SetButtonTextColor(theme.ButtonText);
  form->SetButtonBackgroundColor(theme.ButtonBackground);
  return form;
}

}  // namespace tarnwig::ui
