/*
 * Checks Color::Parse, HexString and TerminalColor against tables of inputs and expected results,
 * printing the input beside each mismatch. The Parse cases cover case folding, an extra named
 * colour, a hex string and three rejections. The TerminalColor cases cover default, basic, direct,
 * exact RGB, palette and no-colour terminals.
 */
#include "internal/tui/color.hpp"

#include <gtest/gtest.h>

namespace tarnwig::tui {
namespace {

TEST(Color, ParseNames) {
  struct Case {
    const char* name;
    std::optional<Color> want;
  } cases[] = {
      {"default", Color::Default()},
      {"teal", colors::Teal},
      {"WHITE", colors::White},
      {"darkcyan", Color::Hex(0x008b8b)},
      {"#3B82F6", Color::Hex(0x3b82f6)},
      {"#3b82f", std::nullopt},
      {"AWS", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Color::Parse(c.name), c.want) << c.name;
  EXPECT_EQ(colors::Purple.HexString(), "#800080");
  // Palette 196 is the corner of the colour cube where red is at its top level and green and blue
  // are at zero.
  EXPECT_EQ(Color::Palette(196).HexString(), "#ff0000");
}

TEST(Color, TerminalColorPicksWhatTheTerminalOffers) {
  struct Case {
    Color c;
    int colors;
    bool direct;
    int want;
  } cases[] = {
      {Color::Default(), 256, false, -1},
      {colors::Yellow, 256, false, 11},  // basic colours follow the terminal palette
      {colors::Yellow, 8, false, 3},
      {Color::Hex(0x3b82f6), 1 << 24, true, 0x3b82f6},
      {Color::Hex(0xff0000), 256, false, 196},
      {Color::Hex(0xff0000), 16, false, 9},
      {Color::Hex(0x00008b), 256, false, 18},
      {Color::Hex(0xa9a9a9), 16, false, 7},
      {Color::Palette(42), 256, false, 42},
      {colors::Red, 0, false, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalColor(c.c, c.colors, c.direct), c.want) << c.c.HexString();
}

}  // namespace
}  // namespace tarnwig::tui
