/*
 * Handles and draws form items, buttons and the Form that lays them out. A Form keeps items and
 * buttons in two lists that share one index space, items first, and At, IndexOf, Children and
 * focus handling all use that order. Focus and HandleChildKey pick a child, skipping read-only
 * FormText, and hand it to the delegate given to Focus. On each draw the Form sets every item's
 * label width, colours and rect before drawing it, and restyles its buttons. A DropDown records
 * its field rect while drawing so that DrawOverlay can place the open list next to it.
 */
#include "internal/tui/form.hpp"

#include <algorithm>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

namespace {
// A field holds only what it can show: no control the screen drops.
bool Printable(const Event& ev) {
  // Ctrl- or Alt-modified runes are shortcuts, not text, so the field lets them pass.
  if (ev.key != Key::Rune || (ev.mods & (ModCtrl | ModAlt))) return false;
  // Values past the last Unicode code point are refused as well.
  return !IsControl(ev.rune) && ev.rune <= 0x10ffff;
}
}  // namespace

Rect FormItem::DrawLabel(Canvas& canvas, Rect inner) {
  // A Form sets labelWidth_ to its widest label plus one so all fields line up. Outside a form,
  // the label's own width is used.
  int lw = labelWidth_ > 0 ? labelWidth_ : TaggedWidth(label_);
  lw = std::min(lw, inner.width);
  if (!label_.empty()) canvas.Print(inner.x, inner.y, lw, label_, Style{colors_.label, {}, 0}, true);
  int rest = inner.width - lw;
  // For example, inner width 30, label width 8 and field width 40 give a field 22 wide that starts
  // 8 columns in.
  int w = fieldWidth_ > 0 ? std::min(fieldWidth_, rest) : rest;
  return Rect{inner.x + lw, inner.y, std::max(0, w), 1};
}

// ---- InputField ----

void InputField::SetText(std::string text) {
  runes_.clear();
  // Control runes are dropped, so the stored text can be shorter than the argument.
  for (char32_t r : DecodeUtf8(text))
    if (!IsControl(r)) runes_.push_back(r);
  // cursor_ counts runes, not bytes or columns.
  cursor_ = runes_.size();
  Changed();
}

void InputField::Changed() {
  // text_ is rebuilt on every change, so GetText can return it without re-encoding.
  text_ = EncodeUtf8(runes_);
  if (changed_) {
    // The copy keeps the callback alive even if it replaces itself through SetChangedFunc.
    auto fn = changed_;
    fn(text_);
  }
}

namespace {
// A paste as one line: line ends and tabs are blanks (those ending the text go), other
// controls are dropped.
std::u32string PastedLine(std::string_view text) {
  std::u32string in = DecodeUtf8(text);
  while (!in.empty() && (in.back() == U'\n' || in.back() == U'\r')) in.pop_back();
  std::u32string out;
  for (char32_t r : in) {
    if (r == U'\n' || r == U'\r' || r == U'\t')
      out.push_back(U' ');
    else if (!IsControl(r))
      out.push_back(r);
  }
  return out;
}
}  // namespace

bool InputField::HandleKey(const Event& ev) {
  if (ev.key == Key::Paste) {
    std::u32string add = PastedLine(ev.text);
    // A paste that leaves nothing is still consumed, but no change callback runs.
    if (add.empty()) return true;
    runes_.insert(runes_.begin() + long(cursor_), add.begin(), add.end());
    cursor_ += add.size();
    // One change for the whole paste, as if it had been typed at once.
    Changed();
    return true;
  }
  if (Printable(ev)) {
    runes_.insert(runes_.begin() + long(cursor_), ev.rune);
    ++cursor_;
    Changed();
    return true;
  }
  // Editing keys are consumed even when they change nothing, such as Backspace at the start. Other
  // keys return false and stay unhandled here.
  switch (ev.key) {
    case Key::Backspace:
      if (cursor_ > 0) {
        runes_.erase(runes_.begin() + long(--cursor_));
        Changed();
      }
      return true;
    case Key::Delete:
      if (cursor_ < runes_.size()) {
        runes_.erase(runes_.begin() + long(cursor_));
        Changed();
      }
      return true;
    case Key::Left:
      if (cursor_ > 0) --cursor_;
      return true;
    case Key::Right:
      if (cursor_ < runes_.size()) ++cursor_;
      return true;
    case Key::Home: cursor_ = 0; return true;
    case Key::End: cursor_ = runes_.size(); return true;
    default: return false;
  }
}

void InputField::DrawContent(Canvas& canvas, Rect inner) {
  Rect f = DrawLabel(canvas, inner);
  if (f.width <= 0) return;
  Style fs{colors_.fieldText, colors_.fieldBackground, 0};
  canvas.Fill(f, U' ', fs);
  if (runes_.empty() && !placeholder_.empty()) {
    canvas.Print(f.x, f.y, f.width, placeholder_, Style{placeholderColor_, colors_.fieldBackground, 0}, false);
  } else {
    // Scroll so the cursor stays inside the field.
    int cursorCol = 0;
    for (size_t i = 0; i < cursor_; ++i) cursorCol += RuneWidth(runes_[i]);
    // For example, width 10, cursor at column 12 and scroll 0 give scroll 3, which puts the cursor
    // on the field's last column.
    if (cursorCol - scroll_ >= f.width) scroll_ = cursorCol - f.width + 1;
    if (cursorCol < scroll_) scroll_ = cursorCol;
    int col = 0, x = f.x;
    for (char32_t r : runes_) {
      int w = RuneWidth(r);
      if (col >= scroll_) {
        // A wide rune that would cross the right edge ends the line instead of being cut.
        if (x + w > f.x + f.width) break;
        x += canvas.Put(x, f.y, r, fs);
      }
      col += w;
    }
  }
  if (HasFocus()) {
    int cursorCol = 0;
    for (size_t i = 0; i < cursor_; ++i) cursorCol += RuneWidth(runes_[i]);
    int cx = f.x + cursorCol - scroll_;
    // scroll_ is not updated while the placeholder shows, so an empty field puts the cursor at its
    // left edge directly.
    if (runes_.empty()) cx = f.x;
    if (cx < f.x + f.width) {
      Cell c = canvas.Grid().At(cx, f.y);
      // The cursor is drawn by reversing the cell already printed under it, keeping that cell's
      // colours.
      canvas.Restyle(Rect{cx, f.y, 1, 1}, c.style.fg, c.style.bg, uint8_t(c.style.attrs | AttrReverse));
    }
  }
}

// ---- DropDown ----

void DropDown::SetOptions(std::vector<std::string> options, DropDownHandler handler) {
  options_.clear();
  // Entries from this list have no handler of their own, so the shared handler runs for them.
  for (auto& o : options) options_.push_back(Option{std::move(o), nullptr});
  handler_ = std::move(handler);
  current_ = -1;
  listIndex_ = 0;
  open_ = false;
}

void DropDown::AddOption(std::string text, DropDownHandler handler) {
  // Adding an option neither resets the current option nor closes the list.
  options_.push_back(Option{std::move(text), std::move(handler)});
}

void DropDown::SetCurrentOption(int index) {
  // An invalid index clears the selection without running any handler.
  if (index < 0 || index >= int(options_.size())) {
    current_ = -1;
    return;
  }
  Choose(index);
}

void DropDown::Choose(int index) {
  open_ = false;
  current_ = index;
  listIndex_ = index;
  // Copies: the handler may replace this drop-down's options and handler.
  std::string text = options_[size_t(index)].text;
  // An option's own handler takes precedence over the shared one. With neither, choosing only
  // updates the state.
  DropDownHandler fn = options_[size_t(index)].handler ? options_[size_t(index)].handler : handler_;
  if (fn) fn(text, index);
}

std::pair<int, std::string> DropDown::GetCurrentOption() const {
  if (current_ < 0 || current_ >= int(options_.size())) return {-1, ""};
  return {current_, options_[size_t(current_)].text};
}

bool DropDown::HandleKey(const Event& ev) {
  int n = int(options_.size());
  if (!open_) {
    if (ev.key == Key::Enter || ev.IsRune(U' ')) {
      // With no options the key is consumed, but the list stays closed.
      if (n == 0) return true;
      open_ = true;
      // The highlight starts on the current option, or on the first one when none is current.
      listIndex_ = current_ >= 0 ? current_ : 0;
      return true;
    }
    return false;
  }
  switch (ev.key) {
    case Key::Up: listIndex_ = std::max(0, listIndex_ - 1); return true;
    case Key::Down: listIndex_ = std::min(n - 1, listIndex_ + 1); return true;
    case Key::Home: listIndex_ = 0; return true;
    case Key::End: listIndex_ = n - 1; return true;
    // Page keys move ten entries, clamped to the ends of the list.
    case Key::PgUp: listIndex_ = std::max(0, listIndex_ - 10); return true;
    case Key::PgDn: listIndex_ = std::min(n - 1, listIndex_ + 10); return true;
    // Esc closes the list without choosing, so current_ is unchanged.
    case Key::Esc: open_ = false; return true;
    case Key::Enter:
      if (listIndex_ >= 0 && listIndex_ < n) Choose(listIndex_);
      return true;
    case Key::Tab:
    // Tab closes the list and returns false so the form can still move focus.
    case Key::Backtab: open_ = false; return false;
    default:
      if (ev.IsRune(U' ')) {
        if (listIndex_ >= 0 && listIndex_ < n) Choose(listIndex_);
        return true;
      }
      return false;
  }
}

void DropDown::DrawContent(Canvas& canvas, Rect inner) {
  Rect f = DrawLabel(canvas, inner);
  // Without a set field width, the field is the widest option plus one, at least 2, and never
  // wider than the space left.
  if (fieldWidth_ <= 0) {
    int widest = 1;
    for (const auto& o : options_) widest = std::max(widest, TaggedWidth(o.text));
    f.width = std::min(f.width, widest + 1);
  }
  // DrawOverlay places the list from this rect, so DrawContent must have run in the same frame.
  fieldRect_ = f;
  if (f.width <= 0) return;
  Style fs{colors_.fieldText, colors_.fieldBackground, 0};
  // A focused, closed drop-down swaps its text and background colours.
  if (HasFocus() && !open_) fs = Style{colors_.fieldBackground, colors_.fieldText, 0};
  canvas.Fill(f, U' ', fs);
  auto [idx, text] = GetCurrentOption();
  if (idx >= 0) canvas.Print(f.x, f.y, f.width, text, Style{fs.fg, {}, 0}, true);
}

void DropDown::DrawOverlay(Canvas& canvas) {
  if (!open_ || options_.empty()) return;
  int n = int(options_.size());
  // The list is at least as wide as the field and one column wider than its widest option.
  int widest = fieldRect_.width;
  for (const auto& o : options_) widest = std::max(widest, TaggedWidth(o.text) + 1);
  int screenH = canvas.Grid().Height(), screenW = canvas.Grid().Width();
  int below = screenH - (fieldRect_.y + 1), above = fieldRect_.y;
  int h, y0;
  // The list opens below when all options fit there or when below has at least as many rows as
  // above. For example, with 24 rows, the field on row 20 and 8 options, below is 3 and above is
  // 20, so the list takes rows 12..19.
  if (below >= n || below >= above) {
    h = std::min(n, below);
    y0 = fieldRect_.y + 1;
  } else {
    h = std::min(n, above);
    y0 = fieldRect_.y - h;
  }
  if (h <= 0) return;
  // The list is shifted left so it ends at the screen's right edge, but never past column 0.
  int x0 = std::max(0, std::min(fieldRect_.x, screenW - widest));
  // Once the highlight is past the first h entries, it becomes the last visible row. For example,
  // n 30, h 10 and listIndex 15 show entries 6..15.
  int first = std::clamp(listIndex_ - h + 1, 0, std::max(0, n - h));
  if (listIndex_ < first) first = listIndex_;
  for (int row = 0; row < h && first + row < n; ++row) {
    int i = first + row;
    Style st = i == listIndex_ ? listSelected_ : listStyle_;
    canvas.Fill(Rect{x0, y0 + row, widest, 1}, U' ', st);
    canvas.Print(x0, y0 + row, widest, options_[size_t(i)].text, Style{st.fg, {}, st.attrs}, true);
  }
}

// ---- FormText ----

void FormText::DrawContent(Canvas& canvas, Rect inner) {
  Rect f = DrawLabel(canvas, inner);
  // Each tagged line starts at the field's left edge, and lines beyond the item's height are not
  // drawn.
  auto lines = ParseTagged(text_, Style{colors_.fieldText, {}, 0}, true);
  for (int i = 0; i < inner.height && i < int(lines.size()); ++i) {
    int x = f.x;
    for (const auto& span : lines[size_t(i)])
      for (char32_t r : span.text) {
        if (x >= f.x + f.width) break;
        Style st = span.style;
        // Spans without a background keep the one already on the canvas, so the text sits on the
        // form's background.
        if (st.bg.IsDefault()) st.bg = canvas.Grid().At(x, inner.y + i).style.bg;
        x += canvas.Put(x, inner.y + i, r, st);
      }
  }
}

// ---- Button ----

std::shared_ptr<Button> Button::New(std::string label, std::function<void()> selected) {
  auto b = std::make_shared<Button>();
  b->SetLabel(std::move(label));
  b->SetSelectedFunc(std::move(selected));
  return b;
}

bool Button::HandleKey(const Event& ev) {
  // Only Enter presses a button, and the key is consumed even without a callback.
  if (ev.key != Key::Enter) return false;
  if (selected_) {
    // The copy lets the callback replace itself through SetSelectedFunc.
    auto fn = selected_;
    fn();
  }
  return true;
}

void Button::DrawContent(Canvas& canvas, Rect inner) {
  Style st = HasFocus() ? focusedStyle_ : style_;
  canvas.Fill(inner, U' ', st);
  // The label sits on the middle row of the button's rect.
  canvas.Print(inner.x, inner.y + inner.height / 2, inner.width, label_, Style{st.fg, {}, st.attrs}, true,
               Align::Center);
}

// ---- Form ----

std::shared_ptr<InputField> Form::AddInputField(std::string label, std::string text, int width,
                                                std::function<void(const std::string&)> changed) {
  auto f = InputField::New();
  f->SetLabel(std::move(label));
  // The text is set before the callback is attached, so the initial text does not trigger it.
  f->SetText(std::move(text));
  f->SetFieldWidth(width);
  f->SetChangedFunc(std::move(changed));
  AddFormItem(f);
  return f;
}

std::shared_ptr<DropDown> Form::AddDropDown(std::string label, std::vector<std::string> options, int initial,
                                            DropDownHandler handler) {
  auto d = DropDown::New();
  d->SetLabel(std::move(label));
  d->SetOptions(std::move(options), std::move(handler));
  AddFormItem(d);
  if (initial >= 0) d->SetCurrentOption(initial);
  return d;
}

std::shared_ptr<FormText> Form::AddTextView(std::string label, std::string text, int width, int height) {
  auto t = FormText::New();
  t->SetLabel(std::move(label));
  t->SetText(std::move(text));
  t->SetFieldWidth(width);
  t->SetHeight(height);
  AddFormItem(t);
  return t;
}

void Form::AddFormItem(std::shared_ptr<FormItem> item) {
  // Null items are ignored.
  if (item) items_.push_back(std::move(item));
}

std::shared_ptr<Button> Form::AddButton(std::string label, std::function<void()> selected) {
  auto b = Button::New(std::move(label), std::move(selected));
  // Buttons are stored apart from items and always take the index range after them.
  buttons_.push_back(b);
  return b;
}

std::shared_ptr<FormItem> Form::GetFormItem(int index) const {
  if (index < 0 || index >= int(items_.size())) return nullptr;
  return items_[size_t(index)];
}

std::shared_ptr<FormItem> Form::GetFormItemByLabel(const std::string& label) const {
  for (const auto& i : items_)
    if (i->GetLabel() == label) return i;
  return nullptr;
}

std::shared_ptr<Button> Form::GetButton(int index) const {
  if (index < 0 || index >= int(buttons_.size())) return nullptr;
  return buttons_[size_t(index)];
}

void Form::Clear(bool includeButtons) {
  items_.clear();
  if (includeButtons) buttons_.clear();
  // The remembered focus returns to the first entry.
  focusIndex_ = 0;
}

WidgetPtr Form::At(int index) const {
  int n = int(items_.size());
  if (index >= 0 && index < n) return items_[size_t(index)];
  // For example, with 3 items and 2 buttons, index 3 is the first button and index 5 gives null.
  if (index >= n && index < n + int(buttons_.size())) return buttons_[size_t(index - n)];
  return nullptr;
}

int Form::IndexOf(const Widget& w) const {
  int total = int(items_.size() + buttons_.size());
  for (int i = 0; i < total; ++i)
    if (At(i).get() == &w) return i;
  return -1;
}

void Form::SetFocus(int index) {
  int total = int(items_.size() + buttons_.size());
  if (total == 0) return;
  // Out-of-range indexes are clamped: with 5 entries, index 9 focuses the last button.
  focusIndex_ = std::clamp(index, 0, total - 1);
  // If the form itself lacks focus, the index is only remembered for the next Focus.
  if (delegate_ && HasFocus()) delegate_(At(focusIndex_));
}

int Form::GetFocusedIndex() const {
  int total = int(items_.size() + buttons_.size());
  for (int i = 0; i < total; ++i)
    if (At(i)->HasFocus()) return i;
  return -1;
}

void Form::Focus(const FocusDelegate& delegate) {
  delegate_ = delegate;
  int total = int(items_.size() + buttons_.size());
  if (total == 0) return;
  // The index is clamped because items or buttons may have been removed since it was set.
  focusIndex_ = std::clamp(focusIndex_, 0, total - 1);
  // Read-only text takes no focus.
  for (int k = 0; k < total; ++k) {
    // The search starts at the remembered entry and walks forward with wrap-around. If every entry
    // is a FormText, nothing gets focus.
    int i = (focusIndex_ + k) % total;
    if (!dynamic_cast<FormText*>(At(i).get())) {
      focusIndex_ = i;
      return delegate(At(i));
    }
  }
}

bool Form::HandleChildKey(const Event& ev, Widget& focused) {
  int idx = IndexOf(focused);
  // Keys from widgets that are not entries of this form, or keys arriving before Focus has
  // supplied a delegate, are left alone.
  if (idx < 0 || !delegate_) return false;
  int total = int(items_.size() + buttons_.size());
  bool isButton = idx >= int(items_.size());
  int step = 0;
  // Enter moves on only from text-entry items, and arrow keys move focus only among buttons.
  if (ev.key == Key::Tab || (ev.key == Key::Enter && focused.IsTextEntry()))
    step = 1;
  else if (ev.key == Key::Backtab)
    step = -1;
  else if (isButton && (ev.key == Key::Right || ev.key == Key::Down))
    step = 1;
  else if (isButton && (ev.key == Key::Left || ev.key == Key::Up))
    step = -1;
  if (!step) return false;
  int i = idx;
  for (int k = 0; k < total; ++k) {
    // Adding total keeps the index non-negative when stepping back from 0. For example, with items
    // Input, Text and DropDown, Tab from Input skips Text and lands on DropDown.
    i = (i + step + total) % total;
    if (!dynamic_cast<FormText*>(At(i).get())) break;
  }
  focusIndex_ = i;
  delegate_(At(i));
  return true;
}

std::vector<WidgetPtr> Form::Children() const {
  std::vector<WidgetPtr> out(items_.begin(), items_.end());
  out.insert(out.end(), buttons_.begin(), buttons_.end());
  return out;
}

void Form::DrawContent(Canvas& canvas, Rect inner) {
  int lw = 0;
  // The label column is the widest label plus one blank, shared by every item so their fields
  // align.
  for (const auto& i : items_) lw = std::max(lw, TaggedWidth(i->GetLabel()));
  if (lw > 0) ++lw;
  int y = inner.y;
  int bottom = inner.y + inner.height;
  // The loop runs over a copy so it stays valid if the list changes while an item draws.
  auto items = items_;
  for (const auto& item : items) {
    int h = item->GetHeight();
    item->SetLabelWidth(lw);
    item->SetFormColors(colors_);
    item->SetBackgroundColor(GetBackgroundColor());
    // Items past the bottom get a height of 0.
    item->SetRect(Rect{inner.x, y, inner.width, std::max(0, std::min(h, bottom - y))});
    item->Draw(canvas);
    // One blank line separates items, and the button row follows the last item.
    y += h + 1;
  }
  if (buttons_.empty()) return;
  int total = 0;
  // Each button is its label plus 4 columns, with 2 columns between buttons, and the trailing gap
  // is subtracted. For example, labels "OK" and "Cancel" give 6 + 10 + 2 = 18.
  for (const auto& b : buttons_) total += TaggedWidth(b->GetLabel()) + 4 + 2;
  total -= 2;
  int x = inner.x;
  if (buttonsAlign_ == Align::Center)
    x += std::max(0, (inner.width - total) / 2);
  else if (buttonsAlign_ == Align::Right)
    x += std::max(0, inner.width - total);
  auto buttons = buttons_;
  for (const auto& b : buttons) {
    int w = TaggedWidth(b->GetLabel()) + 4;
    // The form sets button styles on every draw, so styles set directly on its buttons are
    // overwritten.
    b->SetStyle(Style{buttonText_, buttonBg_, 0});
    b->SetFocusedStyle(Style{buttonBg_, buttonText_, 0});
    // A button row below the bottom gets zero height.
    b->SetRect(Rect{x, y, w, y < bottom ? 1 : 0});
    b->Draw(canvas);
    x += w + 2;
  }
}

}  // namespace tarnwig::tui
