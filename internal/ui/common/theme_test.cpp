#include "internal/ui/common/theme.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(colorToStyleTag(LightTheme().HintText), "#506482");
  EXPECT_EQ(colorToStyleTag(DarkTheme().HintText), "darkgray");
}

TEST(ColorToStyleTag, EveryThemeTagParsesBack) {
  // The tags end up in tagged text; one the widget layer cannot read would show literally.
  for (const ColorTheme* t : {&DarkTheme(), &LightTheme()}) {
    const Color* first = &t->PanelBackground;
    for (int i = 0; i < 31; ++i) {
      std::string tag = colorToStyleTag(first[i]);
      auto parsed = Color::Parse(tag);
      ASSERT_TRUE(parsed.has_value()) << tag;
      EXPECT_EQ(parsed->ToRgb(), first[i].ToRgb()) << tag;
    }
  }
}

class ThemeSettings : public ::testing::Test {
 protected:
  void TearDown() override { useTheme("dark"); }
  platform::TempDir tmp_{"ui-theme"};
  std::filesystem::path dir_ = tmp_.path();
  platform::ScopedEnv appData_{"APPDATA", dir_.string()};
};

TEST_F(ThemeSettings, SetThemeSavesNameAndKeepsOtherKeys) {
  startup::Settings s;
  s.SkipInstall["skip_hcloud_install"] = true;
  ASSERT_TRUE(startup::SaveSettings(s));
  ASSERT_TRUE(SetTheme("light"));
  EXPECT_EQ(&GetTheme(), &LightTheme());
  auto back = startup::LoadSettings();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Theme, "light");
  EXPECT_TRUE(back->Skips("skip_hcloud_install"));
  ASSERT_TRUE(SetTheme("Light"));  // only exactly "light" is the light theme
  EXPECT_EQ(&GetTheme(), &DarkTheme());
}

TEST_F(ThemeSettings, BrokenFileIsReplacedOnSave) {
  auto cfg = dir_ / "murvane" / "tarnwig";
  std::filesystem::create_directories(cfg);
  std::ofstream(cfg / "settings.json") << "{ not json";
  ASSERT_TRUE(SetTheme("dark"));
  auto back = startup::LoadSettings();
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(back->Theme, "dark");
}

}  // namespace
}  // namespace tarnwig::ui
