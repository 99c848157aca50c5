/*
 * Turns colour names and "#rrggbb" strings into Color values, converts a Color to a 0xRRGGBB
 * number, and picks the colour number a terminal can show. Parse, ToRgb and HexString work on the
 * packed kind and value of Color. TerminalColor uses ToRgb and, when the terminal lacks direct
 * colour, calls Nearest, which converts each palette candidate through Palette(i).ToRgb(). The
 * tables are constant, so each function depends only on its arguments.
 */
#include "internal/tui/color.hpp"

#include <array>
#include <fmt/format.h>

#include "internal/platform/strings.hpp"

namespace tarnwig::tui {
namespace {

// A name's position is its Basic index, and kBasicRgb holds the RGB for the same index.
constexpr std::array<std::string_view, 16> kBasicNames = {"black", "maroon",  "green", "olive", "navy", "purple",
                                                          "teal",  "silver",  "gray",  "red",   "lime", "yellow",
                                                          "blue",  "fuchsia", "aqua",  "white"};

constexpr std::array<uint32_t, 16> kBasicRgb = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                0x008080, 0xc0c0c0, 0x808080, 0xff0000, 0x00ff00, 0xffff00,
                                                0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

// These colours are reachable only by name through Parse, and they parse to Hex values, not
// palette indexes.
struct Named {
  std::string_view name;
  uint32_t rgb;
};
constexpr std::array<Named, 6> kNamedRgb = {{{"darkblue", 0x00008b},
                                             {"darkcyan", 0x008b8b},
                                             {"darkmagenta", 0x8b008b},
                                             {"darkgray", 0xa9a9a9},
                                             {"darkorange", 0xff8c00},
                                             {"orange", 0xffa500}}};

// Returns the value of one hex digit of either case, or -1 so that Parse rejects the string.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color> Color::Parse(std::string_view name) {
  // Only '#' plus exactly six characters takes this path. "#3b82f" is six characters long, so it
  // falls through to the name lookup and fails there.
  if (name.size() == 7 && name[0] == '#') {
    uint32_t v = 0;
    for (size_t i = 1; i < 7; ++i) {
      int d = HexDigit(name[i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + uint32_t(d);
    }
    return Color::Hex(v);
  }
  // Longer strings cannot match any name, so they are rejected before the lower-case copy is made.
  if (name.empty() || name.size() > 16) return std::nullopt;
  const std::string lower = platform::Lower(name);
  // The names are tried in order: default, the basic names, then the extra named colours. The
  // first match wins.
  if (lower == "default") return Color::Default();
  for (size_t i = 0; i < kBasicNames.size(); ++i)
    if (kBasicNames[i] == lower) return Color::Basic(int(i));
  for (const auto& n : kNamedRgb)
    if (n.name == lower) return Color::Hex(n.rgb);
  return std::nullopt;
}

int32_t Color::ToRgb() const {
  switch (kind()) {
    case kDefault: return -1;
    case kRgb: return int32_t(value());
    // Basic colours report the fixed RGB of their index, not the colour the terminal's palette may
    // show.
    case kBasic: return int32_t(kBasicRgb[value() & 15]);
    case kPalette: {
      if (value() < 16) return int32_t(kBasicRgb[value()]);
      // Entries 232..255 are a grey ramp in steps of 10: 232 gives 8 per channel and 255 gives
      // 238.
      if (value() >= 232) {
        uint32_t g = 8 + 10 * (value() - 232);
        return int32_t((g << 16) | (g << 8) | g);
      }
      // Entries 16..231 form a 6x6x6 cube, where i/36, (i/6)%6 and i%6 pick the red, green and
      // blue levels. For example, 196 gives i=180 and levels 5,0,0, which is #ff0000.
      static constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
      uint32_t i = value() - 16;
      return int32_t((kLevels[i / 36] << 16) | (kLevels[(i / 6) % 6] << 8) | kLevels[i % 6]);
    }
  }
  return -1;
}

std::string Color::HexString() const {
  int32_t v = ToRgb();
  // Only the default colour gives a negative ToRgb.
  if (v < 0) return "default";
  return fmt::format("#{:06x}", uint32_t(v));
}

namespace {
// Returns the index in [first, first+count) closest to rgb by weighted squared distance. Only a
// strictly smaller distance replaces the best, so ties keep the lower index.
int Nearest(int32_t rgb, int first, int count) {
  int best = first;
  long bestD = -1;
  for (int i = first; i < first + count; ++i) {
    int32_t c = Color::Palette(i).ToRgb();
    long dr = ((rgb >> 16) & 255) - ((c >> 16) & 255), dg = ((rgb >> 8) & 255) - ((c >> 8) & 255),
         db = (rgb & 255) - (c & 255);
    // Weighted distance: the eye is most sensitive to green, least to blue.
    long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
    if (bestD < 0 || d < bestD) bestD = d, best = i;
  }
  return best;
}
}  // namespace

int TerminalColor(Color c, int colors, bool direct) {
  // A terminal with no colours (colors <= 0) gets nothing set, the same as the default colour.
  if (c.IsDefault() || colors <= 0) return -1;
  // Basic colours keep their index so the terminal's own palette draws them. Below 16 colours the
  // bright half folds onto the dark half, so Yellow (11) becomes 3.
  if (c.IsBasic()) return colors >= 16 ? c.Index() : c.Index() & 7;
  int32_t rgb = c.ToRgb();
  if (direct) return rgb;
  // A palette colour passes through unchanged only when the terminal has all 256 entries.
  if (c.IsPalette() && colors >= 256) return c.Index();
  // With 256 colours the search skips 0..15, so a match does not depend on the terminal's palette.
  // For example, #ff0000 finds 196.
  if (colors >= 256) return Nearest(rgb, 16, 240);
  // With fewer colours only the basic entries are searched: 16 of them, or 8 below that.
  return Nearest(rgb, 0, colors >= 16 ? 16 : 8);
}

}  // namespace tarnwig::tui
