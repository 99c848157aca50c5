#include "internal/tui/screen.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwig::tui {
namespace {

void PutText(CellGrid& g, int x, int y, std::u32string_view text, Style st = {}) {
  Canvas c(g);
  for (char32_t r : text) x += c.Put(x, y, r, st);
}

// What the terminal backend is sent for a frame: only what changed since the last one.
TEST(ChangedCells, ListsOnlyWhatDiffers) {
  using Edit = std::function<void(CellGrid&)>;
  const Edit hello = [](CellGrid& g) { PutText(g, 0, 0, U"hello"); };
  struct Case {
    const char* name;
    Edit before, after;
    bool full;
    std::vector<CellPos> want;
  };
  const Case cases[] = {
      {"same frame", hello, hello, false, {}},
      {"one letter", hello, [](CellGrid& g) { PutText(g, 0, 0, U"hallo"); }, false, {{1, 0}}},
      {"style only",
       hello,
       [](CellGrid& g) {
         PutText(g, 0, 0, U"hello");
         PutText(g, 4, 0, U"o", Style{colors::Red, {}, AttrBold});
       },
       false,
       {{4, 0}}},
      {"rows in order",
       hello,
       [](CellGrid& g) {
         PutText(g, 0, 0, U"hellO");
         PutText(g, 2, 2, U"x");
       },
       false,
       {{4, 0}, {2, 2}}},
      // A new wide character is sent once, by its left half.
      {"wide in", hello, [](CellGrid& g) { PutText(g, 0, 0, U"h日lo"); }, false, {{1, 0}}},
      // Replacing a wide character by two narrow ones rewrites both cells it covered.
      {"wide out",
       [](CellGrid& g) { PutText(g, 0, 0, U"a日b"); },
       [](CellGrid& g) { PutText(g, 0, 0, U"axyb"); },
       false,
       {{1, 0}, {2, 0}}},
      {"combining mark",
       hello,
       [](CellGrid& g) {
         PutText(g, 0, 0, U"hello");
         Canvas(g).Put(2, 0, U'\u0301', {});
       },
       false,
       {{1, 0}}},
  };
  for (const auto& tc : cases) {
    CellGrid before(6, 3), after(6, 3);
    tc.before(before);
    tc.after(after);
    EXPECT_EQ(ChangedCells(before, after, tc.full), tc.want) << tc.name;
  }
}

TEST(ChangedCells, FullOrResizedSendsEveryCellOnce) {
  CellGrid before(4, 2), after(4, 2);
  PutText(before, 0, 0, U"日本");
  PutText(after, 0, 0, U"日本");
  // Wide characters: their right halves are skipped.
  EXPECT_EQ(ChangedCells(before, after, true), (std::vector<CellPos>{{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  CellGrid bigger(5, 2);
  PutText(bigger, 0, 0, U"日本");
  EXPECT_EQ(ChangedCells(before, bigger, false).size(), 8u);
}

}  // namespace
}  // namespace tarnwig::tui
