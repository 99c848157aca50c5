/*
 * Checks colorToStyleTag against a fixed table, then checks that every colour of both themes
 * yields a tag that Color::Parse reads back to the same RGB. A table of member pointers covers
 * every theme field, and two static_asserts fail the build if the table and ColorTheme drift
 * apart. A fixture with a temporary settings location tests that SetTheme saves the name while
 * keeping other keys, and that it replaces a broken settings file.
 */
#include "internal/ui/common/theme.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "internal/platform/testing.hpp"
#include "internal/startup/settings.hpp"

namespace tarnwig::ui {
namespace {

TEST(ColorToStyleTag, Table) {
  struct Case {
    Color color;
    std::string want;
  } cases[] = {
      {tui::colors::White, "white"},        {tui::colors::Black, "black"},      {tui::colors::Gray, "gray"},
      {tui::colors::Aqua, "aqua"},          {tui::colors::Maroon, "#800000"},   {tui::colors::Lime, "#00ff00"},
      {Color::Hex(0x00008b), "darkblue"},   {Color::Hex(0xa9a9a9), "darkgray"}, {Color::Hex(0xffa500), "orange"},
      {Color::Hex(0xff8c00), "darkorange"}, {Color::Hex(0x506482), "#506482"},  {Color::Hex(0x0000ff), "#0000ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(colorToStyleTag(c.color), c.want);
  // The light hint colour has no name and comes out as hex, while the dark hint colour is 0xa9a9a9
  // and comes out as "darkgray".
  EXPECT_EQ(colorToStyleTag(LightTheme().HintText), "#506482");
  EXPECT_EQ(colorToStyleTag(DarkTheme().HintText), "darkgray");
}

// Every colour of a theme, by name.
struct ThemeField {
  const char* name;
  // A pointer to member, so one loop can read the same field from either theme.
  Color ColorTheme::*member;
};
constexpr ThemeField kThemeFields[] = {
    {"PanelBackground", &ColorTheme::PanelBackground},
    {"BaseText", &ColorTheme::BaseText},
    {"HeaderBackground", &ColorTheme::HeaderBackground},
    {"FooterBackground", &ColorTheme::FooterBackground},
    {"PanelBorder", &ColorTheme::PanelBorder},
    {"PanelTitle", &ColorTheme::PanelTitle},
    {"DialogBackground", &ColorTheme::DialogBackground},
    {"DialogBorder", &ColorTheme::DialogBorder},
    {"SelectionBackground", &ColorTheme::SelectionBackground},
    {"SelectionText", &ColorTheme::SelectionText},
    {"ButtonBackground", &ColorTheme::ButtonBackground},
    {"ButtonText", &ColorTheme::ButtonText},
    {"InputBackground", &ColorTheme::InputBackground},
    {"InputText", &ColorTheme::InputText},
    {"FormLabel", &ColorTheme::FormLabel},
    {"TableHeaderBackground", &ColorTheme::TableHeaderBackground},
    {"TableHeaderText", &ColorTheme::TableHeaderText},
    {"SortHeaderBackground", &ColorTheme::SortHeaderBackground},
    {"SortHeaderText", &ColorTheme::SortHeaderText},
    {"PrimaryText", &ColorTheme::PrimaryText},
    {"MutedText", &ColorTheme::MutedText},
    {"BrightText", &ColorTheme::BrightText},
    {"AccentColor", &ColorTheme::AccentColor},
    {"HintText", &ColorTheme::HintText},
    {"HighlightColor", &ColorTheme::HighlightColor},
    {"SuccessColor", &ColorTheme::SuccessColor},
    {"WarningColor", &ColorTheme::WarningColor},
    {"ErrorColor", &ColorTheme::ErrorColor},
    {"InfoColor", &ColorTheme::InfoColor},
    {"RunningColor", &ColorTheme::RunningColor},
    {"StoppedColor", &ColorTheme::StoppedColor},
};

// Compares every pair at compile time; it runs in constant evaluation through the static_assert
// below.
constexpr bool distinctMembers() {
  for (std::size_t i = 0; i < std::size(kThemeFields); ++i)
    for (std::size_t j = i + 1; j < std::size(kThemeFields); ++j)
      if (kThemeFields[i].member == kThemeFields[j].member) return false;
  return true;
}
// A theme holds colours only, so its size counts them: a colour added to the theme and not
// to the table above fails here.
static_assert(sizeof(ColorTheme) == std::size(kThemeFields) * sizeof(Color),
              "a theme colour is missing from the table");
// Together with the size check above, this means every theme colour appears in the table exactly
// once.
static_assert(distinctMembers(), "a theme colour is listed twice");

TEST(ColorToStyleTag, EveryThemeTagParsesBack) {
  // The tags end up in tagged text; one the widget layer cannot read would show literally.
  for (const auto& [themeName, theme] : {std::pair{"dark", &DarkTheme()}, std::pair{"light", &LightTheme()}}) {
    for (const ThemeField& f : kThemeFields) {
      SCOPED_TRACE(std::string(themeName) + " " + f.name);
      const Color color = theme->*f.member;
      std::string tag = colorToStyleTag(color);
      auto parsed = Color::Parse(tag);
      ASSERT_TRUE(parsed.has_value()) << tag;
      // The RGB values are compared, so a basic colour written as a word must parse back to the
      // same RGB value.
      EXPECT_EQ(parsed->ToRgb(), color.ToRgb()) << tag;
    }
  }
}

class ThemeSettings : public ::testing::Test {
 protected:
  // Restores the dark theme, because the current-theme pointer is process-wide and would otherwise
  // carry over into later tests.
  void TearDown() override { useTheme("dark"); }
  platform::TempDir tmp_{"ui-theme"};
  std::filesystem::path dir_ = tmp_.path();
  // APPDATA points at the temporary folder for the fixture's lifetime.
  platform::ScopedEnv appData_{"APPDATA", dir_.string()};
};

TEST_F(ThemeSettings, SetThemeSavesNameAndKeepsOtherKeys) {
  startup::Settings s;
  // An unrelated key that must survive SetTheme's load, change and save.
  s.SkipInstall["skip_hcloud_install"] = true;
  ASSERT_TRUE(startup::SaveSettings(s));
  ASSERT_TRUE(SetTheme("light"));
  EXPECT_EQ(&GetTheme(), &LightTheme());
  auto back = startup::LoadSettings();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Theme, "light");
  EXPECT_TRUE(back->Skips("skip_hcloud_install"));
  // The name is compared case-sensitively, so "Light" selects dark, yet it is still saved without
  // error.
  ASSERT_TRUE(SetTheme("Light"));  // only exactly "light" is the light theme
  EXPECT_EQ(&GetTheme(), &DarkTheme());
}

TEST_F(ThemeSettings, BrokenFileIsReplacedOnSave) {
  auto cfg = dir_ / "murvane" / "tarnwig";
  std::filesystem::create_directories(cfg);
  // Invalid JSON, so LoadSettings fails before the save.
  std::ofstream(cfg / "settings.json") << "{ not json";
  // The save succeeds over the broken file, and the file then loads with the new name.
  ASSERT_TRUE(SetTheme("dark"));
  auto back = startup::LoadSettings();
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(back->Theme, "dark");
}

}  // namespace
}  // namespace tarnwig::ui
