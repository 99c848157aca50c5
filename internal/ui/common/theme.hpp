// The two colour themes and the current-theme reference. Themes are fixed values; the
// current reference is replaced whole (never changed in place) and may be read from any
// thread.
#pragma once

#include <string>

#include "internal/platform/error.hpp"
#include "internal/tui/color.hpp"

namespace tarnwig::ui {

using tui::Color;

struct ColorTheme {
  Color PanelBackground, BaseText, HeaderBackground, FooterBackground, PanelBorder, PanelTitle, DialogBackground,
      DialogBorder, SelectionBackground, SelectionText, ButtonBackground, ButtonText, InputBackground, InputText,
      FormLabel, TableHeaderBackground, TableHeaderText, SortHeaderBackground, SortHeaderText, PrimaryText, MutedText,
      BrightText, AccentColor, HintText, HighlightColor, SuccessColor, WarningColor, ErrorColor, InfoColor,
      RunningColor, StoppedColor;
};

const ColorTheme& DarkTheme();
const ColorTheme& LightTheme();

// The current theme; on first use taken from the settings ("light" exactly, else dark).
const ColorTheme& GetTheme();
// Makes the named theme current ("light" exactly, else dark), then stores the name in the
// settings; the save's error is returned and the theme stays changed either way.
[[nodiscard]] Status SetTheme(const std::string& name);
// Makes the theme current without touching the settings (start of Run, tests).
void useTheme(const std::string& name);

// The name of a colour inside colour tags: a basic or well-known name, else "#rrggbb".
std::string colorToStyleTag(Color color);

}  // namespace tarnwig::ui
