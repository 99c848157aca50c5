// Cell grids and the Screen seam the application draws to.
// A Screen is used by one loop thread; MemoryScreen additionally lets a test thread
// inject keys and read what was presented (it locks internally).
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"
#include "internal/platform/unique_fd.hpp"
#include "internal/tui/color.hpp"
#include "internal/tui/event.hpp"

namespace tarnwig::tui {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One screen cell. A wide character occupies its cell and the next, which holds ch == 0.
struct Cell {
  char32_t ch = U' ';
  char32_t combining = 0;  // one combining mark drawn over ch, 0 for none
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class CellGrid {
 public:
  CellGrid() = default;
  CellGrid(int width, int height) { Resize(width, height); }
  void Resize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Out-of-range coordinates are ignored or give a blank cell.
  const Cell& At(int x, int y) const;
  void Set(int x, int y, const Cell& c);
  void Clear(Style style = {});

 private:
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

struct CellPos {
  int x = 0, y = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

// The cells of `next` a terminal showing `shown` must be sent, row by row: those that
// differ, or all of them when `full` or the sizes differ. The right half of a wide
// character is never listed (writing its left half draws both).
std::vector<CellPos> ChangedCells(const CellGrid& shown, const CellGrid& next, bool full);

// Drawing surface handed to widgets: a grid with a clip rectangle. Writes outside the
// clip are dropped; control characters are never stored.
class Canvas {
 public:
  explicit Canvas(CellGrid& grid);
  CellGrid& Grid() { return grid_; }
  Rect Clip() const { return clip_; }
  // Narrows the clip to its intersection with r; returns the previous clip.
  Rect PushClip(Rect r);
  void SetClip(Rect r) { clip_ = r; }

  // Puts one code point (width by wcwidth); returns its width.
  int Put(int x, int y, char32_t ch, Style style);
  void Fill(Rect r, char32_t ch, Style style);
  // Keeps the characters, changes the colours (used for selection highlights).
  void Restyle(Rect r, Color fg, Color bg, uint8_t attrs);
  // Prints text in a row of `width` columns starting at x with the alignment; with `tags`
  // the text is tagged, else literal. A span's default background keeps the cell's one.
  // Returns the columns printed.
  int Print(int x, int y, int width, std::string_view text, Style base, bool tags = true, Align align = Align::Left);

 private:
  CellGrid& grid_;
  Rect clip_;
};

// What a Screen reports to the loop.
struct ScreenEvent {
  enum class Type { Key, Resize };
  Type type = Type::Key;
  Event key;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Takes the terminal. Fails with a clear error when there is none or it is unusable.
  [[nodiscard]] virtual Status Init() = 0;
  // Gives the terminal back as it was. Safe to call twice.
  virtual void Fini() = 0;
  virtual Size GetSize() = 0;
  // Shows the grid; only changed cells are written unless `full`.
  virtual void Present(const CellGrid& grid, bool full) = 0;
  // Descriptor readable when events may be waiting (polled by the loop), -1 for none.
  virtual int InputFd() = 0;
  // The next waiting event, without blocking.
  virtual std::optional<ScreenEvent> ReadEvent() = 0;
  // When ReadEvent must be called though InputFd did not become readable (the time alone
  // completes an event: a lone ESC, a paste whose end never came), or nullopt.
  virtual std::optional<std::chrono::steady_clock::time_point> InputDeadline() = 0;
  // Drops every key and paste not yet read (typed or pasted before now).
  virtual void DropInput() = 0;
  // Hands the real terminal to a child (cooked mode, cursor on) and takes it back.
  virtual void Suspend() = 0;
  [[nodiscard]] virtual Status Resume() = 0;
};

// The real terminal through ncursesw (TERM, locale from the environment).
std::shared_ptr<Screen> NewTerminalScreen();

// A screen in memory for tests: injected events in, last presented grid out.
class MemoryScreen : public Screen {
 public:
  MemoryScreen(int width, int height);
  ~MemoryScreen() override;

  // Test side (any thread).
  void InjectKey(Event ev);
  // One rune event per code point of the UTF-8 text.
  void InjectText(std::string_view text);
  // Several keys arriving at once (one write to the terminal: keys typed ahead, an
  // unmarked paste); the loop reads them all in one go.
  void InjectKeys(const std::vector<Event>& keys);
  // Text the terminal marked as pasted.
  void InjectPaste(std::string text) { InjectKey(Event::Pasted(std::move(text))); }
  // Keys held back to arrive at once at a later moment: right after the next DropInput
  // (a question has just opened), or as the next Present begins (its frame is not out).
  enum class Moment { NextDrop, NextPresent };
  void InjectAt(Moment when, std::vector<Event> keys);
  // Key and paste events waiting unread.
  int PendingKeys() const;
  // Changes the size and queues a resize event.
  void Resize(int width, int height);
  // The last presented grid, lines joined by '\n', trailing blanks kept.
  std::string Text() const;
  // Row y of the last presented grid (wide characters once, their filler skipped).
  std::string Line(int y) const;
  // Position of the first occurrence of text (by columns), or nullopt.
  std::optional<std::pair<int, int>> Find(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }
  Cell CellAt(int x, int y) const;
  Style StyleAt(int x, int y) const { return CellAt(x, y).style; }
  int PresentCount() const;      // Present calls so far
  int FullPresentCount() const;  // of which full repaints
  int SuspendCount() const;
  bool Suspended() const;
  // True between Init and Fini (the terminal is taken).
  bool Active() const;
  // Makes Init fail, to test start-up errors.
  void FailInit(std::string message);

  // Screen.
  [[nodiscard]] Status Init() override;
  void Fini() override;
  Size GetSize() override;
  void Present(const CellGrid& grid, bool full) override;
  int InputFd() override;
  std::optional<ScreenEvent> ReadEvent() override;
  // Injected events are whole: the time completes none.
  std::optional<std::chrono::steady_clock::time_point> InputDeadline() override { return std::nullopt; }
  void DropInput() override;
  void Suspend() override;
  [[nodiscard]] Status Resume() override;

 private:
  mutable std::mutex mu_;
  Size size_;
  CellGrid shown_;
  std::deque<ScreenEvent> events_;
  std::vector<Event> atDrop_, atPresent_;
  platform::UniqueFd wakeFd_;
  int presents_ = 0, fullPresents_ = 0, suspends_ = 0;
  bool suspended_ = false, active_ = false;
  std::string initError_;
};

}  // namespace tarnwig::tui
