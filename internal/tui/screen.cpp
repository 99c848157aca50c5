/*
 * CellGrid stores cells row-major with bounds-checked access, and Canvas writes into it through a
 * clip rect while keeping wide characters as a left cell holding the character and a right filler
 * cell holding 0. ChangedCells compares a shown grid with the next one to pick the cells to send,
 * skipping fillers. MemoryScreen queues events under a mutex, signals an eventfd after releasing
 * the lock so the loop wakes, and holds some keys back until the next DropInput or Present.
 * Present stores a copy of the grid, which Line, Text, Find and CellAt then read.
 */
#include "internal/tui/screen.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

using platform::Fail;
using platform::Wrapped;

void CellGrid::Resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // Every cell is reset to blank, so a resize discards the contents; negative sizes become 0.
  cells_.assign(size_t(width_) * size_t(height_), Cell{});
}

const Cell& CellGrid::At(int x, int y) const {
  // Out-of-range reads get a reference to this shared blank cell rather than a grid cell.
  static const Cell blank{};
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return blank;
  // Row-major index: in a grid 6 wide, (2, 1) is cell 8.
  return cells_[size_t(y) * size_t(width_) + size_t(x)];
}

void CellGrid::Set(int x, int y, const Cell& c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[size_t(y) * size_t(width_) + size_t(x)] = c;
}

void CellGrid::Clear(Style style) { std::fill(cells_.begin(), cells_.end(), Cell{U' ', 0, style}); }

std::vector<CellPos> ChangedCells(const CellGrid& shown, const CellGrid& next, bool full) {
  // Different sizes force a full list, since positions in the two grids no longer line up.
  full = full || shown.Width() != next.Width() || shown.Height() != next.Height();
  std::vector<CellPos> out;
  for (int y = 0; y < next.Height(); ++y)
    for (int x = 0; x < next.Width(); ++x) {
      const Cell& c = next.At(x, y);
      // Filler cells are skipped; writing the left half draws the whole wide character.
      if (c.ch == 0) continue;
      // Equality covers the character, the combining mark and the style, so a style-only change is
      // sent.
      if (!full && c == shown.At(x, y)) continue;
      out.push_back(CellPos{x, y});
    }
  return out;
}

namespace {
Rect Intersect(Rect a, Rect b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  // Extents clamp at 0, so disjoint rects give an empty clip that Contains rejects everywhere.
  return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}
}  // namespace

// The clip starts as the whole grid.
Canvas::Canvas(CellGrid& grid) : grid_(grid), clip_{0, 0, grid.Width(), grid.Height()} {}

Rect Canvas::PushClip(Rect r) {
  Rect old = clip_;
  clip_ = Intersect(clip_, r);
  return old;
}

int Canvas::Put(int x, int y, char32_t ch, Style style) {
  int w = RuneWidth(ch);
  if (w == 0) {
    // Control characters are dropped; a combining mark joins the cell before it.
    if (!IsControl(ch)) {
      int px = x - 1;
      // When the previous cell is a filler, the mark goes onto the wide character's left cell:
      // with 日 at columns 1 and 2, a mark put at x 3 lands on column 1.
      if (grid_.At(px, y).ch == 0) --px;
      // A mark whose owner is outside the clip is dropped; 0 is returned so callers do not
      // advance.
      if (clip_.Contains(px, y)) {
        Cell c = grid_.At(px, y);
        c.combining = ch;
        grid_.Set(px, y, c);
      }
    }
    return 0;
  }
  // A clipped character still reports its width so callers advance as if it had been drawn.
  if (!clip_.Contains(x, y)) return w;
  // A wide character whose right half would fall outside the clip leaves a blank in its left cell
  // instead.
  if (w == 2 && !clip_.Contains(x + 1, y)) {
    grid_.Set(x, y, Cell{U' ', 0, style});
    return w;
  }
  // Never leave half of a wide character behind.
  if (grid_.At(x, y).ch == 0 && x > 0) grid_.Set(x - 1, y, Cell{U' ', 0, grid_.At(x - 1, y).style});
  int end = x + w;
  // Overwriting the left half of a wide character blanks its filler: with 日 at columns 2 and 3,
  // putting x at 2 gives end 3, sees 日 at 2 and blanks column 3.
  if (grid_.At(end - 1, y).ch != 0 && RuneWidth(grid_.At(end - 1, y).ch) == 2 && end < grid_.Width())
    grid_.Set(end, y, Cell{U' ', 0, grid_.At(end, y).style});
  grid_.Set(x, y, Cell{ch, 0, style});
  // The filler takes the same style as its left half.
  if (w == 2) grid_.Set(x + 1, y, Cell{0, 0, style});
  return w;
}

void Canvas::Fill(Rect r, char32_t ch, Style style) {
  // Intersecting with the clip keeps the fill inside it.
  Rect c = Intersect(r, clip_);
  Cell cell{ch, 0, style};
  for (int y = c.y; y < c.y + c.height; ++y)
    for (int x = c.x; x < c.x + c.width; ++x) grid_.Set(x, y, cell);
}

void Canvas::Restyle(Rect r, Color fg, Color bg, uint8_t attrs) {
  Rect c = Intersect(r, clip_);
  for (int y = c.y; y < c.y + c.height; ++y)
    for (int x = c.x; x < c.x + c.width; ++x) {
      Cell cell = grid_.At(x, y);
      // The whole style is replaced, attributes included; characters and marks stay.
      cell.style = Style{fg, bg, attrs};
      grid_.Set(x, y, cell);
    }
}

int Canvas::Print(int x, int y, int width, std::string_view text, Style base, bool tags, Align align) {
  if (width <= 0) return 0;
  // Text accepted by IsPlainAscii is put byte by byte, one column each.
  if (IsPlainAscii(text, tags)) {
    int total = int(text.size()), start = x;
    // Alignment applies only to text narrower than the row: width 10 and 4 bytes start at x + 3
    // centred or x + 6 right-aligned; longer text starts at x and is cut.
    if (total < width) {
      if (align == Align::Center)
        start = x + (width - total) / 2;
      else if (align == Align::Right)
        start = x + width - total;
    }
    // The clip is narrowed to the row so nothing lands past width.
    Rect old = PushClip(Rect{x, y, width, 1});
    int n = std::min(total, x + width - start);
    for (int i = 0; i < n; ++i) {
      Style st = base;
      // A default background takes the cell's current one, so text over a filled area keeps its
      // colour.
      if (st.bg.IsDefault()) st.bg = grid_.At(start + i, y).style.bg;
      Put(start + i, y, static_cast<unsigned char>(text[size_t(i)]), st);
    }
    SetClip(old);
    return n;
  }
  auto lines = ParseTagged(text, base, tags);
  // Only the first parsed line is printed; any further lines are ignored.
  const StyledLine& line = lines.front();
  int total = LineWidth(line);
  int start = x;
  if (total < width) {
    if (align == Align::Center)
      start = x + (width - total) / 2;
    else if (align == Align::Right)
      start = x + width - total;
  }
  Rect old = PushClip(Rect{x, y, width, 1});
  int cx = start;
  for (const auto& span : line) {
    for (char32_t r : span.text) {
      // Printing stops at the right edge; a wide character starting in the last column is blanked
      // by Put's clip check.
      if (cx >= x + width) break;
      Style st = span.style;
      if (st.bg.IsDefault()) st.bg = grid_.At(cx, y).style.bg;
      cx += Put(cx, y, r, st);
    }
  }
  SetClip(old);
  // The result counts columns from the aligned start, capped at the row's end.
  return std::min(cx, x + width) - start;
}

// ---- MemoryScreen ----

MemoryScreen::MemoryScreen(int width, int height) : size_{width, height} {
  shown_.Resize(width, height);
  // The eventfd is non-blocking; Signal skips a negative descriptor, so a failed eventfd only
  // loses wake-ups.
  wakeFd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

MemoryScreen::~MemoryScreen() = default;

namespace {
void Signal(int fd) {
  uint64_t one = 1;
  // A failed write loses only the wake-up; the event is already queued.
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}
}  // namespace

void MemoryScreen::InjectKey(Event ev) {
  {
    std::lock_guard lock(mu_);
    // The lock is released before signalling, so the woken loop can take it at once.
    events_.push_back(ScreenEvent{ScreenEvent::Type::Key, ev});
  }
  Signal(wakeFd_.get());
}

void MemoryScreen::InjectText(std::string_view text) {
  for (char32_t r : DecodeUtf8(text)) InjectKey(Event::Char(r));
}

void MemoryScreen::InjectKeys(const std::vector<Event>& keys) {
  {
    std::lock_guard lock(mu_);
    // The batch is queued under one lock and signalled once, so the loop reads all of it in one
    // go.
    for (const Event& ev : keys) events_.push_back(ScreenEvent{ScreenEvent::Type::Key, ev});
  }
  Signal(wakeFd_.get());
}

int MemoryScreen::PendingKeys() const {
  std::lock_guard lock(mu_);
  return int(std::count_if(events_.begin(), events_.end(),
                           [](const ScreenEvent& e) { return e.type == ScreenEvent::Type::Key; }));
}

void MemoryScreen::InjectAt(Moment when, std::vector<Event> keys) {
  std::lock_guard lock(mu_);
  // Held keys wait in their own list until DropInput or Present moves them into the queue.
  auto& held = when == Moment::NextDrop ? atDrop_ : atPresent_;
  held.insert(held.end(), keys.begin(), keys.end());
}

namespace {
// Moves held keys into the input; true when any came.
bool Arrive(std::vector<Event>& held, std::deque<ScreenEvent>& events) {
  for (const Event& ev : held) events.push_back(ScreenEvent{ScreenEvent::Type::Key, ev});
  bool any = !held.empty();
  held.clear();
  return any;
}
}  // namespace

void MemoryScreen::DropInput() {
  bool arrived;
  {
    std::lock_guard lock(mu_);
    // A size change is no input: it stays.
    std::erase_if(events_, [](const ScreenEvent& e) { return e.type == ScreenEvent::Type::Key; });
    // Held keys are added after the erase, so they survive the drop they were waiting for.
    arrived = Arrive(atDrop_, events_);
  }
  if (arrived) Signal(wakeFd_.get());
}

void MemoryScreen::Resize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    size_ = Size{width, height};
    events_.push_back(ScreenEvent{ScreenEvent::Type::Resize, {}});
  }
  Signal(wakeFd_.get());
}

std::string MemoryScreen::Line(int y) const {
  std::lock_guard lock(mu_);
  std::u32string out;
  for (int x = 0; x < shown_.Width(); ++x) {
    const Cell& c = shown_.At(x, y);
    if (c.ch == 0) continue;
    out.push_back(c.ch);
    // Since fillers are skipped, a wide character appears once; a combining mark follows its base.
    if (c.combining) out.push_back(c.combining);
  }
  return EncodeUtf8(out);
}

std::string MemoryScreen::Text() const {
  int h;
  {
    std::lock_guard lock(mu_);
    // Only the height is read under the lock; each Line locks again, and the mutex is not
    // recursive.
    h = shown_.Height();
  }
  std::string out;
  for (int y = 0; y < h; ++y) {
    if (y) out += '\n';
    out += Line(y);
  }
  return out;
}

std::optional<std::pair<int, int>> MemoryScreen::Find(std::string_view text) const {
  std::u32string needle = DecodeUtf8(text);
  // An empty needle never matches.
  if (needle.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  for (int y = 0; y < shown_.Height(); ++y) {
    // Columns of each code point, so the position is in cells.
    std::u32string row;
    std::vector<int> cols;
    for (int x = 0; x < shown_.Width(); ++x) {
      const Cell& c = shown_.At(x, y);
      if (c.ch == 0) continue;
      row.push_back(c.ch);
      cols.push_back(x);
    }
    auto pos = row.find(needle);
    // cols maps the code point index back to a column: for a row 日x, index 1 maps to column 2.
    // Marks are not in row, so a needle containing one never matches.
    if (pos != std::u32string::npos) return std::pair{cols[pos], y};
  }
  return std::nullopt;
}

Cell MemoryScreen::CellAt(int x, int y) const {
  std::lock_guard lock(mu_);
  return shown_.At(x, y);
}

int MemoryScreen::PresentCount() const {
  std::lock_guard lock(mu_);
  return presents_;
}
int MemoryScreen::FullPresentCount() const {
  std::lock_guard lock(mu_);
  return fullPresents_;
}
int MemoryScreen::SuspendCount() const {
  std::lock_guard lock(mu_);
  return suspends_;
}
bool MemoryScreen::Suspended() const {
  std::lock_guard lock(mu_);
  return suspended_;
}
void MemoryScreen::FailInit(std::string message) {
  std::lock_guard lock(mu_);
  initError_ = std::move(message);
}

Status MemoryScreen::Init() {
  std::lock_guard lock(mu_);
  // Once a message is set, Init keeps failing until FailInit is given an empty string.
  if (!initError_.empty()) return Fail(initError_);
  active_ = true;
  return {};
}
void MemoryScreen::Fini() {
  std::lock_guard lock(mu_);
  active_ = false;
}
bool MemoryScreen::Active() const {
  std::lock_guard lock(mu_);
  return active_;
}

Size MemoryScreen::GetSize() {
  std::lock_guard lock(mu_);
  return size_;
}

void MemoryScreen::Present(const CellGrid& grid, bool full) {
  bool arrived;
  {
    std::lock_guard lock(mu_);
    // Keys held for the next present are queued before the new frame is stored, as if they arrived
    // while it was going out.
    arrived = Arrive(atPresent_, events_);
    shown_ = grid;
    ++presents_;
    if (full) ++fullPresents_;
  }
  if (arrived) Signal(wakeFd_.get());
}

int MemoryScreen::InputFd() { return wakeFd_.get(); }

std::optional<ScreenEvent> MemoryScreen::ReadEvent() {
  std::lock_guard lock(mu_);
  // While suspended no event is handed out, but the queue is kept for after Resume.
  if (suspended_ || events_.empty()) {
    uint64_t v;
    // The eventfd counter is drained only when the queue is empty, so while events remain the
    // descriptor stays readable and the loop keeps reading.
    if (events_.empty()) (void)!::read(wakeFd_.get(), &v, sizeof v);
    return std::nullopt;
  }
  ScreenEvent ev = events_.front();
  events_.pop_front();
  return ev;
}

void MemoryScreen::Suspend() {
  std::lock_guard lock(mu_);
  suspended_ = true;
  ++suspends_;
}

Status MemoryScreen::Resume() {
  std::lock_guard lock(mu_);
  // Resume always succeeds.
  suspended_ = false;
  return {};
}

}  // namespace tarnwig::tui
