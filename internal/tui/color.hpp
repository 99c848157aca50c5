// Colours and cell styles of the widget layer.
// A Color is the terminal default, one of the 16 basic palette colours (drawn in the
// terminal's own palette), a 256-palette index or an exact RGB value. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwig::tui {

class Color {
 public:
  constexpr Color() = default;  // the terminal default
  static constexpr Color Default() { return Color(); }
  // 0..15: black maroon green olive navy purple teal silver gray red lime yellow blue fuchsia aqua white.
  static constexpr Color Basic(int index) { return Color(kBasic, uint32_t(index & 15)); }
  static constexpr Color Palette(int index) { return Color(kPalette, uint32_t(index & 255)); }
  static constexpr Color Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color(kRgb, (uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
  }
  static constexpr Color Hex(uint32_t rgb) { return Color(kRgb, rgb & 0xffffff); }

  // "default", a basic name, a few named RGB colours (darkblue, darkcyan, darkmagenta,
  // darkgray, darkorange, orange, ...) or "#rrggbb"; case-insensitive. nullopt when unknown.
  static std::optional<Color> Parse(std::string_view name);

  constexpr bool IsDefault() const { return kind() == kDefault; }
  constexpr bool IsBasic() const { return kind() == kBasic; }
  constexpr bool IsPalette() const { return kind() == kPalette; }
  constexpr bool IsRgb() const { return kind() == kRgb; }
  // Basic or palette index; -1 otherwise.
  constexpr int Index() const { return (IsBasic() || IsPalette()) ? int(value()) : -1; }
  // 0xRRGGBB: the exact value, or the standard value of a basic/palette colour; -1 for default.
  int32_t ToRgb() const;
  // "#rrggbb" (lower case) of ToRgb(); "default" for the default colour.
  std::string HexString() const;

  friend constexpr bool operator==(Color a, Color b) { return a.bits_ == b.bits_; }

 private:
  // Kind in the top byte, value below: four bytes, so big tables stay small.
  enum Kind : uint32_t { kDefault, kBasic, kPalette, kRgb };
  constexpr Color(Kind k, uint32_t v) : bits_((uint32_t(k) << 24) | (v & 0xffffff)) {}
  constexpr Kind kind() const { return Kind(bits_ >> 24); }
  constexpr uint32_t value() const { return bits_ & 0xffffff; }
  uint32_t bits_ = 0;
};

namespace colors {
inline constexpr Color Black = Color::Basic(0), Maroon = Color::Basic(1), Green = Color::Basic(2),
                       Olive = Color::Basic(3), Navy = Color::Basic(4), Purple = Color::Basic(5),
                       Teal = Color::Basic(6), Silver = Color::Basic(7), Gray = Color::Basic(8), Red = Color::Basic(9),
                       Lime = Color::Basic(10), Yellow = Color::Basic(11), Blue = Color::Basic(12),
                       Fuchsia = Color::Basic(13), Aqua = Color::Basic(14), White = Color::Basic(15);
}  // namespace colors

// The colour number to give a terminal with `colors` colours (0: none): -1 for the
// default, the exact 0xRRGGBB value with direct colour, else the nearest palette entry
// (256, then 16, then 8). Basic colours keep their index so they follow the palette.
int TerminalColor(Color c, int colors, bool direct);

enum Attr : uint8_t { AttrNone = 0, AttrBold = 1, AttrDim = 2, AttrReverse = 4, AttrUnderline = 8 };

struct Style {
  Color fg;
  Color bg;
  uint8_t attrs = AttrNone;
  friend bool operator==(const Style&, const Style&) = default;
};

enum class Align : uint8_t { Left, Center, Right };

}  // namespace tarnwig::tui
