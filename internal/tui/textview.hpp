// TextView: a block of (optionally tagged) text with word wrap, alignment and scrolling
// (arrows, PgUp/PgDn, Home/End while focused). Appending makes the view follow the end
// until the user scrolls up. With a line limit it keeps only the newest lines, as a
// terminal keeps its scrollback. Loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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
    Reparse();
  }
  void SetText(std::string text);
  // Adds at the end and follows the end.
  void Append(std::string_view text);
  void Clear();
  // Keeps at most the newest n lines (0: every line); older lines and their rows go, the
  // tag state they leave carries over, and a view scrolled up keeps showing the same rows.
  void SetMaxLines(std::size_t n) {
    maxLines_ = n;
    DropOldLines();
  }
  // The text kept.
  const std::string& GetText() const { return text_; }
  // Text without tags, as shown.
  std::string GetPlainText() const { return tags_ ? StripTags(text_) : text_; }

  void SetAlign(Align a) { align_ = a; }
  void SetWrap(bool on) {
    wrap_ = on;
    cacheWidth_ = -1;
  }
  void SetScrollable(bool on) { scrollable_ = on; }
  void SetTextColor(Color c) {
    textColor_ = c;
    Reparse();
  }
  void ScrollToBeginning();
  void ScrollToEnd();
  int GetScrollOffset() const { return offset_; }

  bool HandleKey(const Event& ev) override;
  std::string Kind() const override { return "TextView"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  // The text or how it reads changed: parse it anew at the next draw.
  void Reparse() {
    parsed_ = false;
    ++rowsVersion_;
  }
  void Reflow(int width);
  void addWrapped(StyledLine line, int width, std::vector<StyledLine>& rows) const;
  std::size_t rowCount() const { return shownRows_ + tail_.size(); }
  // Up to count rows from row `from` on, made from the text.
  void RowsInView(std::size_t from, std::size_t count, std::vector<StyledLine>& out) const;
  void DropOldLines();
  Style BaseStyle() const { return Style{textColor_, {}, AttrNone}; }
  std::string text_;
  std::size_t lineEnds_ = 0;  // '\n' in text_
  std::size_t maxLines_ = 0;
  // The tag state dropped lines left at the start of text_, when it is not the base.
  std::optional<Style> startStyle_;
  bool tags_ = false, wrap_ = true, scrollable_ = true, follow_ = false;
  Align align_ = Align::Left;
  Color textColor_ = colors::White;
  int offset_ = 0;
  int pageHeight_ = 1;
  // A long log gets a line at a time: an append parses only what it added, and of its
  // whole lines only the row count and tag state are kept (their rows are made for the
  // draw, for the rows in view), so long lines cost no memory beyond their text.
  bool parsed_ = false;
  int cacheWidth_ = -1;
  std::size_t doneBytes_ = 0;   // text_ up to here is in shown_: whole lines
  Style doneStyle_;             // the tag state there
  std::size_t shownBytes_ = 0;  // text_.size() at the last reflow
  // One per line of text_ before doneBytes_: its rows, the tag state after it, its bytes
  // with the line end.
  struct Shown {
    std::size_t rows;
    Style end;
    std::size_t bytes;
  };
  std::deque<Shown> shown_;
  std::size_t shownRows_ = 0;     // rows of shown_'s lines
  std::vector<StyledLine> tail_;  // the rows of the text after doneBytes_
  // The rows last drawn: a draw for another widget's sake makes them again only when the
  // text, the width or the scroll moved.
  std::uint64_t rowsVersion_ = 0;  // bumped whenever the rows may change
  std::uint64_t viewVersion_ = ~std::uint64_t{0};
  std::size_t viewFrom_ = 0, viewCount_ = 0;
  std::vector<StyledLine> view_;
};

}  // namespace tarnwig::tui
