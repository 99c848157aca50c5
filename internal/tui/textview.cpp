#include "internal/tui/textview.hpp"

#include <algorithm>

namespace tarnwig::tui {

void TextView::SetText(std::string text) {
  text_ = std::move(text);
  follow_ = false;
  Reparse();
}

void TextView::Append(std::string_view text) {
  text_.append(text);
  follow_ = true;
}

void TextView::Clear() {
  text_.clear();
  offset_ = 0;
  follow_ = false;
  Reparse();
}

void TextView::ScrollToBeginning() {
  follow_ = false;
  offset_ = 0;
}

void TextView::ScrollToEnd() { follow_ = true; }

void TextView::addWrapped(StyledLine line, int width) {
  if (wrap_ && width > 0 && LineWidth(line) > width) {
    for (auto& part : WrapLine(line, width)) lines_.push_back(std::move(part));
  } else {
    lines_.push_back(std::move(line));
  }
}

void TextView::Reflow(int width) {
  if (parsed_ && cacheWidth_ == width && shownBytes_ == text_.size()) return;
  const Style base{textColor_, {}, AttrNone};
  if (!parsed_ || cacheWidth_ != width) {
    // A new text, look or width: all of it is read again.
    parsed_ = true;
    cacheWidth_ = width;
    lines_.clear();
    doneBytes_ = 0;
    doneStyle_ = base;
    tailLines_ = 0;
  }
  lines_.resize(lines_.size() - tailLines_);
  // Whole lines added since the last reflow; no tag spans a line end, so each line reads
  // the same as in the whole text once the tag state before it is known.
  const std::size_t lastEnd = text_.rfind('\n');
  if (lastEnd != std::string::npos && lastEnd + 1 > doneBytes_) {
    auto more =
        ParseTaggedFrom(std::string_view(text_).substr(doneBytes_, lastEnd + 1 - doneBytes_), base, tags_, doneStyle_);
    more.pop_back();  // the empty line after the last line end
    for (auto& line : more) addWrapped(std::move(line), width);
    doneBytes_ = lastEnd + 1;
  }
  const std::size_t before = lines_.size();
  Style style = doneStyle_;
  for (auto& line : ParseTaggedFrom(std::string_view(text_).substr(doneBytes_), base, tags_, style))
    addWrapped(std::move(line), width);
  // A text ending in a line break has no empty last line to show.
  if (lines_.size() > 1 && lines_.back().empty()) lines_.pop_back();
  tailLines_ = lines_.size() - before;
  shownBytes_ = text_.size();
}

bool TextView::HandleKey(const Event& ev) {
  if (!scrollable_) return false;
  int maxOffset = std::max(0, int(lines_.size()) - pageHeight_);
  switch (ev.key) {
    case Key::Up: offset_ = std::max(0, offset_ - 1); break;
    case Key::Down: offset_ = std::min(maxOffset, offset_ + 1); break;
    case Key::PgUp: offset_ = std::max(0, offset_ - pageHeight_); break;
    case Key::PgDn: offset_ = std::min(maxOffset, offset_ + pageHeight_); break;
    case Key::Home: offset_ = 0; break;
    case Key::End: offset_ = maxOffset; break;
    default: return false;
  }
  // Scrolling back down to the end resumes following appended text.
  follow_ = offset_ >= maxOffset && (ev.key == Key::Down || ev.key == Key::PgDn || ev.key == Key::End);
  return true;
}

void TextView::DrawContent(Canvas& canvas, Rect inner) {
  Reflow(inner.width);
  pageHeight_ = std::max(1, inner.height);
  int maxOffset = std::max(0, int(lines_.size()) - inner.height);
  if (follow_) offset_ = maxOffset;
  offset_ = std::clamp(offset_, 0, maxOffset);
  for (int row = 0; row < inner.height; ++row) {
    size_t idx = size_t(offset_ + row);
    if (idx >= lines_.size()) break;
    const auto& line = lines_[idx];
    int w = LineWidth(line);
    int x = inner.x;
    if (w < inner.width) {
      if (align_ == Align::Center)
        x += (inner.width - w) / 2;
      else if (align_ == Align::Right)
        x += inner.width - w;
    }
    int y = inner.y + row;
    for (const auto& span : line) {
      Style st = span.style;
      if (st.bg.IsDefault()) st.bg = GetBackgroundColor();
      for (char32_t r : span.text) {
        if (x >= inner.x + inner.width) break;
        x += canvas.Put(x, y, r, st);
      }
    }
  }
}

}  // namespace tarnwig::tui
