#include "internal/tui/textview.hpp"

#include <algorithm>

namespace tarnwig::tui {

void TextView::SetText(std::string text) {
  text_ = std::move(text);
  lineEnds_ = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
  startStyle_.reset();
  follow_ = false;
  Reparse();
  DropOldLines();
}

void TextView::Append(std::string_view text) {
  text_.append(text);
  lineEnds_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  follow_ = true;
  DropOldLines();
}

void TextView::Clear() {
  text_.clear();
  lineEnds_ = 0;
  startStyle_.reset();
  offset_ = 0;
  follow_ = false;
  Reparse();
}

void TextView::ScrollToBeginning() {
  follow_ = false;
  offset_ = 0;
}

void TextView::ScrollToEnd() { follow_ = true; }

void TextView::DropOldLines() {
  ++rowsVersion_;
  const std::size_t lines = lineEnds_ + (!text_.empty() && text_.back() != '\n' ? 1 : 0);
  if (maxLines_ == 0 || lines <= maxLines_) return;
  // Every line but the last ends in a line feed, and the last one always stays.
  const std::size_t drop = lines - maxLines_;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < drop; ++i) cut = text_.find('\n', cut) + 1;
  const Style base = BaseStyle();
  Style style = startStyle_.value_or(base);
  if (parsed_ && cut <= doneBytes_) {
    // Shown lines only: their rows go and the rows after them stay as they are.
    std::size_t rows = 0;
    for (std::size_t i = 0; i < drop; ++i) rows += shown_[i].rows;
    style = shown_[drop - 1].end;
    shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(drop));
    shownRows_ -= rows;
    offset_ = std::max(0, offset_ - static_cast<int>(rows));
    doneBytes_ -= cut;
    shownBytes_ -= cut;
  } else {
    // Lines never shown go too: only the tag state they leave is needed.
    std::size_t from = 0;
    if (parsed_) {
      from = doneBytes_;
      style = doneStyle_;
    }
    if (tags_) (void)ParseTaggedFrom(std::string_view(text_).substr(from, cut - from), base, tags_, style);
    Reparse();
    offset_ = 0;
  }
  if (style == base)
    startStyle_.reset();
  else
    startStyle_ = style;
  text_.erase(0, cut);
  lineEnds_ -= drop;
}

void TextView::addWrapped(StyledLine line, int width, std::vector<StyledLine>& rows) const {
  if (wrap_ && width > 0 && LineWidth(line) > width) {
    for (auto& part : WrapLine(line, width)) rows.push_back(std::move(part));
    return;
  }
  rows.push_back(std::move(line));
}

void TextView::Reflow(int width) {
  if (parsed_ && cacheWidth_ == width && shownBytes_ == text_.size()) return;
  ++rowsVersion_;
  const Style base = BaseStyle();
  if (!parsed_ || cacheWidth_ != width) {
    // A new text, look or width: all of it is read again.
    parsed_ = true;
    cacheWidth_ = width;
    shown_.clear();
    shownRows_ = 0;
    doneBytes_ = 0;
    doneStyle_ = startStyle_.value_or(base);
  }
  tail_.clear();
  // Whole lines added since the last reflow; no tag spans a line end, so each line reads
  // the same as in the whole text once the tag state before it is known.
  const std::size_t lastEnd = text_.rfind('\n');
  // Line by line, to know the tag state after each one for when older lines are dropped.
  // Only the count of its rows is kept: a long log's rows are made again for those in view.
  std::vector<StyledLine> rows;
  while (lastEnd != std::string::npos && doneBytes_ <= lastEnd) {
    const std::size_t end = text_.find('\n', doneBytes_);
    auto parsed =
        ParseTaggedFrom(std::string_view(text_).substr(doneBytes_, end - doneBytes_), base, tags_, doneStyle_);
    rows.clear();
    addWrapped(std::move(parsed.front()), width, rows);
    shown_.push_back({rows.size(), doneStyle_, end + 1 - doneBytes_});
    shownRows_ += rows.size();
    doneBytes_ = end + 1;
  }
  Style style = doneStyle_;
  for (auto& line : ParseTaggedFrom(std::string_view(text_).substr(doneBytes_), base, tags_, style))
    addWrapped(std::move(line), width, tail_);
  // A text ending in a line break has no empty last line to show.
  if (shownRows_ + tail_.size() > 1 && !tail_.empty() && tail_.back().empty()) tail_.pop_back();
  shownBytes_ = text_.size();
}

void TextView::RowsInView(std::size_t from, std::size_t count, std::vector<StyledLine>& out) const {
  // The whole line that holds row `from`, its first row and where it starts in text_.
  std::size_t line = 0, row = 0, at = 0;
  while (line < shown_.size() && row + shown_[line].rows <= from) {
    row += shown_[line].rows;
    at += shown_[line].bytes;
    ++line;
  }
  Style style = line == 0 ? startStyle_.value_or(BaseStyle()) : shown_[line - 1].end;
  std::vector<StyledLine> rows;
  for (; line < shown_.size() && out.size() < count; ++line) {
    const std::size_t bytes = shown_[line].bytes;
    auto parsed = ParseTaggedFrom(std::string_view(text_).substr(at, bytes - 1), BaseStyle(), tags_, style);
    rows.clear();
    addWrapped(std::move(parsed.front()), cacheWidth_, rows);
    for (std::size_t r = from > row ? from - row : 0; r < rows.size() && out.size() < count; ++r)
      out.push_back(std::move(rows[r]));
    row += rows.size();
    at += bytes;
  }
  for (std::size_t r = from > row ? from - row : 0; r < tail_.size() && out.size() < count; ++r)
    out.push_back(tail_[r]);
}

bool TextView::HandleKey(const Event& ev) {
  if (!scrollable_) return false;
  int maxOffset = std::max(0, int(rowCount()) - pageHeight_);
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
  int maxOffset = std::max(0, int(rowCount()) - inner.height);
  if (follow_) offset_ = maxOffset;
  offset_ = std::clamp(offset_, 0, maxOffset);
  const auto from = std::size_t(offset_), count = std::size_t(std::max(0, inner.height));
  if (viewVersion_ != rowsVersion_ || viewFrom_ != from || viewCount_ != count) {
    view_.clear();
    RowsInView(from, count, view_);
    viewVersion_ = rowsVersion_;
    viewFrom_ = from;
    viewCount_ = count;
  }
  for (int row = 0; row < int(view_.size()); ++row) {
    const auto& line = view_[size_t(row)];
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
