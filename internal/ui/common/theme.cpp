/*
 * Holds the two fixed themes and an atomic pointer to the current one. The pointer stays null
 * until the first GetTheme reads the settings or useTheme sets it. SetTheme switches the pointer
 * first and then saves the name, so a failed save still leaves the new theme showing.
 * colorToStyleTag turns a theme colour into a name that colour tags can carry.
 */
#include "internal/ui/common/theme.hpp"

#include <atomic>

#include "internal/startup/settings.hpp"

namespace tarnwig::ui {
namespace {

namespace c = tui::colors;
constexpr Color H(uint32_t v) { return Color::Hex(v); }

// The values are positional in ColorTheme's member order, so reordering the struct's members would
// silently reassign these colours.
const ColorTheme kDark{
    c::Black,    c::White,    H(0x00008b), c::Black, H(0x008b8b), H(0x008b8b), c::Black,  H(0x008b8b),
    H(0x00008b), c::White,    H(0x00008b), c::White, c::Black,    c::White,    c::Yellow, H(0xffa500),
    c::Black,    H(0xff8c00), c::White,    c::White, H(0xa9a9a9), c::White,    c::Yellow, H(0xa9a9a9),
    c::Aqua,     c::Green,    H(0xff8c00), c::Red,   H(0x008b8b), c::Green,    c::Gray,
};

const ColorTheme kLight{
    H(0xc8d7e6), H(0x141e32), H(0xaabed2), H(0xaabed2), H(0x0096b4), H(0xc80064), H(0xdce6f0), H(0x0096b4),
    H(0x0078a0), c::White,    H(0xd7e1eb), H(0x141e32), H(0xe6f0fa), H(0x141e32), H(0xc83278), H(0x55697d),
    H(0xf5f8fc), H(0x0078a0), c::White,    H(0x141e32), H(0x325078), c::White,    H(0xc80064), H(0x506482),
    H(0x008cc8), H(0x00a050), H(0xa05f00), H(0xc83232), H(0x0082c8), H(0x00b464), H(0x647896),
};

std::atomic<const ColorTheme*> gCurrent{nullptr};

// Any other name, including "" and "Light", gives the dark theme.
const ColorTheme* byName(const std::string& name) { return name == "light" ? &kLight : &kDark; }

}  // namespace

const ColorTheme& DarkTheme() { return kDark; }
const ColorTheme& LightTheme() { return kLight; }

const ColorTheme& GetTheme() {
  if (const ColorTheme* t = gCurrent.load(std::memory_order_acquire)) return *t;
  auto s = startup::LoadSettings();
  // A settings file that fails to load gives an empty name, and so the dark theme.
  const ColorTheme* t = byName(s ? s->Theme : std::string());
  const ColorTheme* expected = nullptr;
  // A theme set meanwhile by another thread wins.
  if (!gCurrent.compare_exchange_strong(expected, t)) return *expected;
  return *t;
}

void useTheme(const std::string& name) { gCurrent.store(byName(name), std::memory_order_release); }

[[nodiscard]] Status SetTheme(const std::string& name) {
  useTheme(name);
  auto s = startup::LoadSettings();
  // A load failure starts from default settings, so a broken file is replaced by the save rather
  // than blocking it.
  startup::Settings settings = s ? *s : startup::Settings{};
  settings.Theme = name;
  return startup::SaveSettings(settings);
}

std::string colorToStyleTag(Color color) {
  // Basic palette indexes without a case here, such as Maroon, fall through to the hex form, for
  // example "#800000".
  if (color.IsBasic()) {
    switch (color.Index()) {
      case 0: return "black";
      case 2: return "green";
      case 5: return "purple";
      case 6: return "teal";
      case 8: return "gray";
      case 9: return "red";
      case 11: return "yellow";
      case 12: return "blue";
      case 14: return "aqua";
      case 15: return "white";
      default: break;
    }
  }
  if (color.IsRgb()) {
    // Only these RGB values have names; any other, for example 0x506482, becomes "#506482".
    switch (color.ToRgb()) {
      case 0x00008b: return "darkblue";
      case 0x008b8b: return "darkcyan";
      case 0x8b008b: return "darkmagenta";
      case 0xa9a9a9: return "darkgray";
      case 0xff8c00: return "darkorange";
      case 0xffa500: return "orange";
      default: break;
    }
  }
  return color.HexString();
}

}  // namespace tarnwig::ui
